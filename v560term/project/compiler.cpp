// The compiler's command line of a project and the compiler runs.
#include "v560term/project/compiler.h"

#include "cifbridge/cmdtoken.h"
#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/base/savefile.h"
#include "v560term/base/settings.h"
#include "v560term/project/CmdInterface.h"
#include "v560term/project/ProjectSingle.h"

// Builds the compiler's command lines from a project's settings and runs them through
// CmdInterface. Make and the two listing methods differ in their flags and in whether a makefile
// is written first. All three go through RunCompiler, which expands the project's options and then
// hands flags, options, include folders and source to a CompilerCall. When a step before the call
// fails, output carries the reason in place of the compiler's text.
bool (*ProjectSingle::IsNextGen)() = nullptr;

namespace {
// A project without Setup gets default settings. They are static, so the returned reference stays
// valid.
const Settings& SettingsOf(const Settings* s)
{
    static const Settings defaults;
    return s ? *s : defaults;
}
}  // namespace

WString ProjectSingle::GetCompilerFlags() const
{
    const Settings& s = SettingsOf(Setup);
    WString f;
    // The hook may be unset, so it is tested before it is asked. Without it --ng is left out.
    if (IsNextGen && IsNextGen()) f += " --ng";
    f += " -l- -q -S -c";
    WString letters;
    if (s.ComprCodeSegment) letters += "c";
    if (s.ComprDataSegment) letters += "d";
    if (s.ComprFurtherData) letters += "m";
    if (s.ComprSources) letters += "s";
    // The letters join the "-c" already in f: code segment and sources give "-ccs", and no letter
    // at all gives "-c-".
    f += letters.IsEmpty() ? WString("-") : letters;
    f += " -s";
    if (!s.IncludeSources) f += "-";
    f += FormatStr(" -w%d ", s.WarningLevel);
    return f;
}

WString ProjectSingle::GetAsmListingFlags() const
{
    const Settings& s = SettingsOf(Setup);
    WString letters;
    if (s.ListDumpData) letters += "d";
    if (s.ListInterlistSource) letters += "i";
    if (s.ListDumpSignal) letters += "s";
    return "-q- -S -a" + (letters.IsEmpty() ? WString("-") : letters) + FormatStr(" -w%d ", s.WarningLevel);
}

WString ProjectSingle::GetCodeListingFlags() const
{
    return FormatStr("-q- -S -l -w%d", SettingsOf(Setup).WarningLevel);
}

WString ProjectSingle::GetCompilerIncludes() const
{
    WString list;
    // The project's own paths come before the includes. Each entry ends with ';', the last one
    // too.
    for (const WString& p : Paths) list += p + ";";
    for (int i = 0; i < GetIncludeCount(); ++i) list += GetInclude(i) + ";";
    // Quoted so that a folder's name reaches the compiler whole, a '"' in it included.
    return "-I" + WString(cif::QuoteArgument(list.str()));
}

// Cuts the options at paired backquotes: "-a `cmd` -b" gives fmt {"-a ", " -b"} and cmds {"cmd"}.
// fmt keeps one piece more than cmds, possibly an empty one, and EvaluateOptions relies on that to
// interleave them.
void ProjectSingle::SplitOptions(WVector<WString>& fmt, WVector<WString>& cmds) const
{
    const std::string text = GetOptionsText().str();
    fmt.assign(1, WString());
    cmds.clear();
    size_t pos = 0;
    for (;;) {
        size_t open = text.find('`', pos);
        if (open == std::string::npos) {
            fmt.back() += WString(text.substr(pos));
            return;
        }
        fmt.back() += WString(text.substr(pos, open - pos));
        size_t close = text.find('`', open + 1);
        if (close == std::string::npos) {   // an unpaired backquote stays as it is
            // Joins the current piece and adds no command, so the piece count still holds.
            fmt.back() += WString(text.substr(open));
            return;
        }
        cmds.push_back(WString(text.substr(open + 1, close - open - 1)).Trim());
        fmt.emplace_back();
        pos = close + 1;
    }
}

// Replaces each backquoted command with the first line it prints, running it in the main source's
// folder. On false, text holds an error message and must not be used as options.
bool ProjectSingle::EvaluateOptions(WString& text) const
{
    WFilePath source;
    GetTarget(source, ID_tlc, true);
    WFilePath folder(project::FolderOf(source.GetPath()));
    WVector<WString> fmt, cmds;
    SplitOptions(fmt, cmds);
    TERM_CHECK(fmt.size() == cmds.size() + 1, "ProjectSingle", __LINE__);
    text = fmt[0];
    for (size_t i = 1; i < fmt.size(); ++i) {
        CmdInterface cmd(cmds[i - 1], folder);
        WString output;
        int exitCode = -1;
        if (!cmd.Run(output, exitCode) || exitCode != 0) {
            text = "Invalid compiler options: " + GetOptionsText() + "\n" + output;
            return false;
        }
        std::vector<std::string> lines = cif::SplitCommandLine(output.str(), "\r\n");
        // A command that succeeds but prints nothing adds nothing.
        if (!lines.empty()) text += WString(lines[0]);
        text += fmt[i];
    }
    return true;
}

bool ProjectSingle::RunCompiler(const WString& flags, bool withMakefile, WString& output, int& exitCode)
{
    exitCode = -1;
    output = WString();
    WString options;
    // Options come before the makefile, so a failing command leaves the makefile unwritten.
    if (!EvaluateOptions(options)) {
        output = options;
        return false;
    }
    if (withMakefile) {
        WString message;
        int error = 0;
        if (!WriteMakefile(message, &error)) {
            // Said as Make Makefile's box says it: the file and the reason.
            output = "Failed to create makefile: " + message;
            if (error) output += "\nError: " + ErrorText(error);
            return false;
        }
    }
    WFilePath source;
    GetTarget(source, ID_tlc, true);
    // The blanks are needed here because the code listing flags end without one.
    CompilerCall call(GetCompiler(), flags + " " + options + " " + GetCompilerIncludes(), source);
    return call.Run(output, exitCode);
}

bool ProjectSingle::Make(WString& output, int& exitCode)
{
    return RunCompiler(GetCompilerFlags(), true, output, exitCode);
}

bool ProjectSingle::MakeAsmListing(WString& output, int& exitCode)
{
    return RunCompiler(GetAsmListingFlags(), false, output, exitCode);
}

bool ProjectSingle::MakeCodeListing(WString& output, int& exitCode)
{
    return RunCompiler(GetCodeListingFlags(), false, output, exitCode);
}

CompilerCall::CompilerCall(const WFilePath& compiler, const WString& flags, const WFilePath& source)
    : Compiler(compiler), Flags(flags), Source(source)
{
}

// Flags goes in unquoted because it holds several arguments. Whoever builds it must quote the
// parts that need it, as GetCompilerIncludes does.
WString CompilerCall::GetCommandLine() const
{
    // Every path goes through the bridge whole, whatever characters its names hold.
    return WString(cif::QuoteArgument(Compiler.GetPath().str(), true)) + " " + Flags + " " +
           WString(cif::QuoteArgument(Source.GetPath().str()));
}

bool CompilerCall::Run(WString& output, int& exitCode)
{
    // The exit code is passed on as it is: the compiler's 255 (a bad option
    // argument) is a failure like any other code but 0.
    CmdInterface cmd(GetCommandLine(), WFilePath());
    return cmd.Run(output, exitCode);
}
