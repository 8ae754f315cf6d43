/*
 * Turns the program's start options into program-wide settings. A raw command line is first split
 * into words and then takes the same path as words already split by the system. One walk over the
 * words stores values in the globals and passes the settings file choices on to the settings
 * module. A second walk, which changes nothing, looks for a help request and must step over the
 * words exactly as the first does.
 */
#include "v560term/link/cmdline.h"

#include "v560term/base/settings.h"
#include "wlib/WTokenizer.h"

WString CmdTLCFile;
WString CmdTLXFile;
WString LibBasePath;
bool ServiceMode = false;
bool IniInProgramDir = false;
bool MultiInstance = false;
bool NoFlushOnClose = false;

namespace {
bool StartsWith(const WString& w, const char* prefix)
{
    // Searching backwards from position 0 can match only at the start of the word. A word equal to
    // the prefix matches too.
    return w.str().rfind(prefix, 0) == 0;
}
}  // namespace

WVector<WString> SplitCommandLine(const WString& cmdLine)
{
    WTokenizer t;
    t.Separators = " \t\r\n";
    t.Quotes = "\"'";
    return t.Split(cmdLine);
}

void ParseCommandLine(const WString& cmdLine) { ParseCommandLine(SplitCommandLine(cmdLine)); }

void ParseCommandLine(const WVector<WString>& words)
{
    const size_t n = words.size();
    for (size_t i = 0; i < n; ++i) {
        const WString& w = words[i];
        const bool hasNext = i + 1 < n;
        // The exact word is tested before the prefix, since "-I" also starts with "-I" and would
        // otherwise set an empty path. As the last word it has no value and changes nothing.
        if (w == "-I") {
            if (hasNext) IniSetPath(words[++i]);
        } else if (StartsWith(w, "-I")) {
            IniSetPath(w.Substring(2));
        } else if (w == "-tlc") {
            if (hasNext) CmdTLCFile = words[++i];
        } else if (StartsWith(w, "-tlc")) {
            // The value may be joined to the option: "-tlcmain.tlc" gives "main.tlc" after the
            // four characters are dropped.
            CmdTLCFile = w.Substring(4);
        } else if (w == "-tlx") {
            if (hasNext) CmdTLXFile = words[++i];
        } else if (StartsWith(w, "-tlx")) {
            CmdTLXFile = w.Substring(4);
        } else if (w == "-l") {
            if (hasNext) LibBasePath = words[++i];
        } else if (StartsWith(w, "-l")) {
            LibBasePath = w.Substring(2);
        } else if (w == "-WESNU") {
            ServiceMode = true;
        } else if (StartsWith(w, "-CD")) {
            IniInProgramDir = true;
            IniSetInProgramDir(true);
        } else if (StartsWith(w, "-m")) {
            MultiInstance = true;
        } else if (StartsWith(w, "-u")) {
            NoFlushOnClose = true;
        } else {
            // Settings made by earlier words stay in force.
            return;
        }
    }
}

bool CommandLineAsksForHelp(const WVector<WString>& words)
{
    const size_t n = words.size();
    for (size_t i = 0; i < n; ++i) {
        const WString& w = words[i];
        if (w == "--help" || w == "-h" || w == "-?") return true;
        // The walk of the parser: a value in a word of its own is skipped.
        if (w == "-I" || w == "-tlc" || w == "-tlx" || w == "-l") {
            // With "-tlc --help" this moves past index 1, so the loop ends and the result is
            // false.
            ++i;
        } else if (!StartsWith(w, "-I") && !StartsWith(w, "-tlc") && !StartsWith(w, "-tlx") &&
                   !StartsWith(w, "-l") && w != "-WESNU" && !StartsWith(w, "-CD") && !StartsWith(w, "-m") &&
                   !StartsWith(w, "-u")) {
            // A new option in the parser must be added here too, or a help request after it is
            // missed.
            return false;
        }
    }
    return false;
}

const char* const TerminalUsage =
    "Usage: v560term [options]\n"
    "The V560 controller terminal: one window per install (the program's folder)\n"
    "unless -m is given. Options are read up to the first word that is none.\n"
    "\n"
    "  -I FILE     the settings file (default: v560term.ini in the user's settings\n"
    "              folder, or in the program's folder with -CD)\n"
    "  -CD         the settings file in the program's folder\n"
    "  -tlc FILE   open the project of this TALIX main source\n"
    "  -tlx FILE   open this executable when no -tlc is given\n"
    "  -l FOLDER   the folder that holds the library folders (lib3 ... lib10)\n"
    "  -m          start another window even when this install's is open\n"
    "  -u          the file browser does not flush the controller when it closes\n"
    "  -WESNU      service mode\n"
    "  --help      print this text and end\n";

void ResetCommandLineSettings()
{
    CmdTLCFile = WString();
    CmdTLXFile = WString();
    LibBasePath = WString();
    ServiceMode = IniInProgramDir = MultiInstance = NoFlushOnClose = false;
}
