/*
 * Turns a topic number into the address of a manual page and has the desktop open it.
 * ShowContextHelp picks language and base folder, makes sure the manual's folder exists, builds
 * the address and, if opening fails, words the error by whether xdg-open can be found.
 */
#include "v560term/base/help.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/settings.h"
#include "wlib/WFilePath.h"
#include "wlib/window.h"

namespace {
// Indexed by topic number. Entries 0 and 1 are null because GetHelpTarget sends those topics to
// the first page; a null must not become a WString there.
const char* const Anchors[33] = {
    nullptr, nullptr, "Build", "Exec", "Config", "SystemMsg", "UserMsg", "CommMsg", "Graph", "NetConfig",
    "NetConfigGlobal", "NetConfigRouting", "NetConfigSyslog", "NetConfigHTTP", "GlobalSettings",
    "GlobalSettingsEditor", "GlobalSettingsInclude", "GlobalSettingsCompiler", "GlobalSettingsListing",
    "GlobalSettingsComm", "GlobalSettingsLink", "GlobalSettingsManual", "GlobalSettingsGraph", "GlobalSettingsGraph",
    "GlobalSettingsMisc", "AnalogPortCalibrationWizard", "SignalRange", "SetPoint_Input", "SetPoint_Output",
    "CalibrationResult", "Grep", "TestIO", "Launchpad"};

WString HelpBase;

// Percent-encodes what a file address cannot carry as it is.
WString FileUrl(const WString& path)
{
    static const char hex[] = "0123456789ABCDEF";
    WString r = "file://";
    // The byte has to be unsigned: as a negative char, c >> 4 would index before the table. A
    // blank becomes %20, the byte 0xC3 becomes %C3.
    for (unsigned char c : path.str()) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            r += static_cast<char>(c);
        } else {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 15];
        }
    }
    return r;
}

bool ViewerInstalled()
{
    const char* path = std::getenv("PATH");
    // Without a PATH the usual system folders are searched.
    std::string p = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        size_t colon = p.find(':', from);
        std::string dir = p.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        if (!dir.empty() && access((dir + "/xdg-open").c_str(), X_OK) == 0) return true;
        if (colon == std::string::npos) return false;
        from = colon + 1;
    }
}
}  // namespace

HelpTarget GetHelpTarget(int topic)
{
    if (topic >= 2 && topic <= 32) return {"handbuch/minh3", Anchors[topic]};
    return {"handbuch/minh1", WString()};
}

// The name is appended directly, so base must end with a slash: "/opt/v560/" gives
// "/opt/v560/v560hlpe".
WString GetHelpFolder(const WString& base, int language) { return base + (language == 1 ? "v560hlpd" : "v560hlpe"); }

WString GetHelpAddress(const WString& base, int language, int topic)
{
    HelpTarget t = GetHelpTarget(topic);
    char letter = language == 1 ? 'd' : 'e';
    // "#" and the anchor are added after the encoding, which would turn "#" into %23. Topic 3 in
    // English ends in "/handbuch/minh3e.html#Exec".
    return FileUrl(FormatStr("%s/%s%c.html", GetHelpFolder(base, language).c_str(), t.Page.c_str(), letter)) + "#" +
           t.Anchor;
}

void SetHelpBaseFolder(const WString& folder) { HelpBase = folder; }

void ShowContextHelp(int topic)
{
    int language = GlobalSettings ? GlobalSettings->GetHelpLanguage() : 0;
    WString base = HelpBase.IsEmpty() ? wlib::GetProgramFolder() : HelpBase;
    WString folder = GetHelpFolder(base, language);
    struct stat st;
    // Just the folder is tested; a missing page is left to the viewer.
    if (stat(folder.c_str(), &st) != 0) {
        ShowError(FormatStr("Help file %s not found!", folder.c_str()));
        return;
    }
    // The desktop's opener gets the address as one argument; no shell is involved.
    if (wlib::OpenUrl(GetHelpAddress(base, language, topic))) return;
    if (ViewerInstalled()) ShowError("Cannot open context help.");
    else ShowError("No html help installed (included in Microsoft Explorer (> vers 4)!\nSorry, cannot open context help.");
}
