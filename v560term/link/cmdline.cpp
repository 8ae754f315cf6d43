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
        if (w == "-I") {
            if (hasNext) IniSetPath(words[++i]);
        } else if (StartsWith(w, "-I")) {
            IniSetPath(w.Substring(2));
        } else if (w == "-tlc") {
            if (hasNext) CmdTLCFile = words[++i];
        } else if (StartsWith(w, "-tlc")) {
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
            return;
        }
    }
}

void ResetCommandLineSettings()
{
    CmdTLCFile = WString();
    CmdTLXFile = WString();
    LibBasePath = WString();
    ServiceMode = IniInProgramDir = MultiInstance = NoFlushOnClose = false;
}
