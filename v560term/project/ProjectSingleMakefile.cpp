// The command script that repeats a make outside the terminal.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/project/ProjectSingle.h"

namespace {

const char* const ENV_COMPILER = "TLC_COMPILER";
const char* const ENV_FLAGS = "TLC_FLAGS";
const char* const ENV_INCLUDE = "TLC_INCLUDE";
const char* const ENV_SOURCE = "TLC_SOURCE";

bool WriteAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file as a whole: a regular file (or a new one) is written under
// a temporary name beside it and renamed when complete, so a failed write
// leaves the old file; a link is followed; a device is written in place.
bool ReplaceFile(const std::string& path, const std::string& content)
{
    std::string target = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (realpath(path.c_str(), real)) target = real;
    }
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = WriteAll(fd, content);
        return close(fd) == 0 && ok;
    }
    std::string temp;
    int fd = -1;
    for (int i = 0; i < 100 && fd < 0; ++i) {
        temp = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(i);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);   // the umask applies
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = (!exists || fchmod(fd, st.st_mode & 07777) == 0) && WriteAll(fd, content) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

}  // namespace

WFilePath ProjectSingle::GetMakefilePath() const
{
    WFilePath name, named;
    GetProjectName(name, false);
    GetProjectName(named, true);
    return WFilePath(project::FolderOf(named.GetPath()) + "make_" + name.GetPath() + ".cmd");
}

bool ProjectSingle::WriteMakefile(WString& message) const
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
    TERM_CHECK(opts.size() == cmds.size() + 1, "ProjectSingle", __LINE__);
    WString options = opts[0];
    for (size_t i = 1; i < opts.size(); ++i) {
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
    line(FormatStr("%%%s%% %%%s%% %%%s%% %%%s%%", ENV_COMPILER, ENV_FLAGS, ENV_INCLUDE, ENV_SOURCE));
    line("");
    line("endlocal");
    if (name.IsEmpty() || !ReplaceFile(path.GetPath().str(), text)) {
        message = FormatStr("Cannot create makefile: \"%s\"", path.c_str());
        return false;
    }
    message = FormatStr("Makefile: \"%s\" created successfully", path.c_str());
    return true;
}
