/*
 * Cuts function-button scripts into lines, runs them through the caller's hooks, and moves sets
 * between memory and ini sections. SplitScript serves both RunScript and WriteSet, so running and
 * saving agree on where a line ends. Nothing is kept between calls.
 */
#include "v560term/commterm/fbuttons.h"

#include "v560term/base/format.h"
#include "v560term/base/IniFile.h"

namespace fbuttons {

std::vector<std::string> SplitScript(const std::string& script)
{
    std::vector<std::string> lines;
    std::string cur;
    bool have = false;
    char quote = 0;
    for (size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        if (quote) {
            // Taking the escaped character here keeps an escaped quote from ending the stretch.
            if (c == '\\' && i + 1 < script.size() && (script[i + 1] == quote || script[i + 1] == '\\')) {
                cur += script[++i];
                continue;
            }
            if (c == quote) quote = 0;
            cur += c;
            continue;
        }
        if (c == '\r' || c == '\n') {
            // Only a line with a character in it is stored: "a\r\n\r\nb" gives two lines, not
            // three.
            if (have) lines.push_back(cur);
            cur.clear();
            have = false;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        cur += c;
        have = true;
    }
    // The last line needs no line end; an unclosed quote carries it to the end of the script.
    if (have) lines.push_back(cur);
    return lines;
}

namespace {
std::string Trim(const std::string& s)
{
    const char* ws = " \t\r\n\v\f";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}
}  // namespace

bool RunScript(const std::string& script, int delayMs, const ScriptHooks& hooks)
{
    std::vector<std::string> lines = SplitScript(script);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = Trim(lines[i]);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] != '!') {
            hooks.SyntaxError(int(i) + 1);
            return false;
        }
        std::string command = t.substr(1);
        // Echoed first, so a command whose Send fails has still been shown.
        hooks.Echo(command + "\r\n");
        if (!hooks.Send(command)) return false;
        if (delayMs > 0) hooks.Sleep(delayMs);
    }
    return true;
}

void ReadSet(const IniFile& ini, Set& set)
{
    for (int k = 0; k < Count; ++k) {
        WString section = FormatStr("%s%d", "CommF", k);
        set.Name[k] = ini.GetString(section, "Name", WString(set.Name[k])).str();
        long n = ini.GetInt(section, "Count", 0);
        std::string cmds;
        // The size is tested before each line, so the one that reaches 1024 is kept whole. Missing
        // lines still add CR LF, which ends a huge Count after 512 rounds.
        for (long i = 0; i < n && cmds.size() < MaxScript; ++i)
            cmds += ini.GetString(section, FormatStr("Line_%d", int(i)), "").str() + "\r\n";
        set.Cmds[k] = cmds;
    }
}

void WriteSet(IniFile& ini, const Set& set)
{
    for (int k = 0; k < Count; ++k) {
        WString section = FormatStr("%s%d", "CommF", k);
        std::vector<std::string> lines = SplitScript(set.Cmds[k]);
        // Without this a shorter script would leave the old one's higher Line_ entries behind.
        ini.ClearSection(section);
        ini.SetString(section, "Name", WString(set.Name[k]));
        ini.SetInt(section, "Count", long(lines.size()));
        for (size_t i = 0; i < lines.size(); ++i)
            ini.SetString(section, FormatStr("Line_%d", int(i)), WString(lines[i]));
    }
}

}  // namespace fbuttons
