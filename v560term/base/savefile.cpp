#include "v560term/base/savefile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "v560term/base/format.h"
#include "virko/readfile.h"
#include "virko/wholefile.h"

namespace {
// The access error of an existing target this process may not write, else 0.
int RefuseProtected(const char* target)
{
    if (access(target, F_OK) != 0) return 0;   // a new file (or a dangling link) is the writer's business
    return access(target, W_OK) == 0 ? 0 : errno;
}
}  // namespace

int SaveWholeFile(const WString& target, const std::string& text)
{
    if (int err = RefuseProtected(target.c_str())) return err;
    return WriteWholeFile(target.c_str(), text.data(), text.size());
}

int CopyWholeFile(const WString& source, const WString& target)
{
    struct stat st {};
    if (stat(source.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (int err = RefuseProtected(target.c_str())) return err;
    WholeFileWriter out(target.str());
    if (int err = out.Open()) return err;
    if (int err = out.WriteFrom(source.c_str())) return err;   // the writer discards its output
    const time_t modified = st.st_mtime;
    return out.Commit(&modified);
}

WString ErrorText(int error)
{
    if (error == NotRegularFile) return ReadErrorText(error);
    return FormatStr("%s (%d)", std::strerror(error), error);
}

WString ReadProblem(const WString& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return ErrorText(errno);
    if (S_ISDIR(st.st_mode)) return ErrorText(EISDIR);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return access(path.c_str(), R_OK) == 0 ? WString() : ErrorText(errno);
}
