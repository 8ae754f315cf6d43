// The function buttons' scripts and their sets: splitting a script into
// lines, running it, and the sections CommF0 to CommF9 of the commdata.ini
// format in which both the local and the controller's set are kept.
#pragma once

#include <functional>
#include <string>
#include <vector>

class IniFile;

namespace fbuttons {

enum { Count = 10, MaxScript = 1024 };

// Line ends (runs of CR and LF) separate lines; quoted stretches ("..." or
// '...') keep theirs, and inside them a backslash before the stretch's own
// quote or another backslash stands for that character alone.
std::vector<std::string> SplitScript(const std::string& script);

struct ScriptHooks {
    std::function<void(const std::string& line)> Echo;        // the command and CR LF
    std::function<bool(const std::string& command)> Send;     // false: stop
    std::function<void(int line)> SyntaxError;                 // 1-based
    std::function<void(int ms)> Sleep;
};
// Runs a script: "#" lines and empty ones are skipped, "!" lines sent, any
// other line stops with a syntax error. False when it stopped early.
bool RunScript(const std::string& script, int delayMs, const ScriptHooks& hooks);

struct Set {
    std::string Name[Count];
    std::string Cmds[Count];
};
// Reads the ten sections into the set; a missing name keeps the set's name,
// a missing section empties the script; a script stops growing at MaxScript
// characters, whatever the file's Count says.
void ReadSet(const IniFile& ini, Set& set);
void WriteSet(IniFile& ini, const Set& set);

}  // namespace fbuttons
