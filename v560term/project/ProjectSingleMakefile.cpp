// The command script that repeats a make outside the terminal.
#include <cerrno>
#include <string>

#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/base/savefile.h"
#include "v560term/project/ProjectSingle.h"

namespace {

// Each name appears in its "set" line and again between percent signs in the final command, so
// both must use these constants.
const char* const ENV_COMPILER = "TLC_COMPILER";
const char* const ENV_FLAGS = "TLC_FLAGS";
const char* const ENV_INCLUDE = "TLC_INCLUDE";
const char* const ENV_SOURCE = "TLC_SOURCE";

}  // namespace

WFilePath ProjectSingle::GetMakefilePath() const
{
    WFilePath name, named;
    GetProjectName(name, false);
    GetProjectName(named, true);
    // For "main.tlc" in "/p" this is "/p/make_main.cmd".
    return WFilePath(project::FolderOf(named.GetPath()) + "make_" + name.GetPath() + ".cmd");
}

bool ProjectSingle::WriteMakefile(WString& message, int* error) const
{
    WFilePath path = GetMakefilePath();
    WFilePath name;
    GetProjectName(name, false);
    // The script is for the command interpreter: every line ends with CR LF.
    std::string text;
    auto line = [&text](const WString& l) { text += l.str() + "\r\n"; };
    line("@echo off");
    line("");
    line("rem *** Makefile for V560-project: \"" + name.GetPath() + "\" ***");
    line("");
    line("setlocal");
    line("");
    WVector<WString> opts, cmds;
    SplitOptions(opts, cmds);
    // The options are cut at their embedded commands, so n commands leave n + 1 pieces. This
    // guarantees opts[0] and puts cmds[i - 1] just before opts[i].
    TERM_CHECK(opts.size() == cmds.size() + 1, "ProjectSingle", __LINE__);
    WString options = opts[0];
    for (size_t i = 1; i < opts.size(); ++i) {
        // The double percent signs outside FormatStr reach the script as they are, which a loop
        // variable in a script file needs. Pieces "-a " and " -b" around one command give the
        // options "-a %CMD0% -b".
        line("for /F %%f in ('" + cmds[i - 1] + "') do set CMD" + FormatStr("%d", static_cast<int>(i - 1)) + "=%%f");
        options += FormatStr("%%CMD%d%%", static_cast<int>(i - 1)) + opts[i];
    }
    WFilePath source;
    GetTarget(source, ID_tlc, true);
    line("");
    line(WString("set ") + ENV_COMPILER + "=\"" + GetCompiler().GetPath() + "\"");
    line(WString("set ") + ENV_FLAGS + "=" + options + GetCompilerFlags());
    line(WString("set ") + ENV_INCLUDE + "=" + GetCompilerIncludes());
    line(WString("set ") + ENV_SOURCE + "=\"" + source.GetPath() + "\"");
    line("");
    // Here FormatStr halves the percent signs, so the line begins "%TLC_COMPILER% %TLC_FLAGS%".
    line(FormatStr("%%%s%% %%%s%% %%%s%% %%%s%%", ENV_COMPILER, ENV_FLAGS, ENV_INCLUDE, ENV_SOURCE));
    line("");
    line("endlocal");
    // Replaced whole, so a failed write leaves the old makefile as it was.
    const int err = name.IsEmpty() ? ENOENT : SaveWholeFile(path.GetPath(), text);
    // Set on success too, so the caller reads 0 and not a stale value.
    if (error) *error = err;
    if (err != 0) {
        message = FormatStr("Cannot create makefile: \"%s\"", path.c_str());
        return false;
    }
    message = FormatStr("Makefile: \"%s\" created successfully", path.c_str());
    return true;
}
