/*
 * Splits a path string into directory, name and extension, queries the file system about it, and
 * finds the running program's own path. Every split starts from LastSeparator, and the directory
 * keeps its trailing separator, so directory, name and extension can be joined again by plain
 * concatenation.
 */
#include "wlib/WFilePath.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

static int LastSeparator(const std::string& p)
{
    for (int i = static_cast<int>(p.size()) - 1; i >= 0; --i) {
        char c = p[static_cast<size_t>(i)];
        // A colon counts only at index 1, as after a drive letter: "C:a.txt" splits into "C:" and
        // "a.txt".
        if (c == '/' || c == '\\' || (c == ':' && i == 1)) return i;
    }
    return -1;
}

WString WFilePath::GetDirectory() const
{
    int s = LastSeparator(Path.str());
    return s < 0 ? WString() : Path.Substring(0, s + 1);
}

WString WFilePath::GetFileName() const { return Path.Substring(LastSeparator(Path.str()) + 1); }

WString WFilePath::GetName() const
{
    WString f = GetFileName();
    size_t dot = f.str().rfind('.');
    // A dot in first place belongs to the name, so ".profile" has no extension; "a.tar.gz" gives
    // "a.tar".
    return (dot == std::string::npos || dot == 0) ? f : f.Substring(0, static_cast<int>(dot));
}

WString WFilePath::GetExtension() const
{
    WString f = GetFileName();
    size_t dot = f.str().rfind('.');
    return (dot == std::string::npos || dot == 0) ? WString() : f.Substring(static_cast<int>(dot));
}

void WFilePath::SetExtension(const WString& ext)
{
    WString e = ext;
    if (!e.IsEmpty() && e[0] != '.') e = "." + e;
    Path = GetDirectory() + GetName() + e;
}

bool WFilePath::Exists() const { return !Path.IsEmpty() && access(Path.c_str(), F_OK) == 0; }

bool WFilePath::IsDirectory() const
{
    struct stat st;
    return !Path.IsEmpty() && stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace wlib {
WString GetProgramPath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return WString();
    // readlink writes no terminating null, so the length must be passed along.
    return WString(buf, static_cast<size_t>(n));
}

WString GetProgramFolder() { return WFilePath(GetProgramPath()).GetDirectory(); }
}  // namespace wlib
