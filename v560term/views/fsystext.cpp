/*
 * Turns sizes, times and paths into the browser's display texts, vets names that come from the
 * controller, and orders the rows of both lists. A clicked column is first mapped to a sort key,
 * the side's sort state then decides whether that key and direction call for a new sort, and the
 * compare functions order two records by the key. Those results are ascending, so the stored
 * direction has to be applied by the caller. Apart from the two sort states, nothing is kept
 * between calls.
 */
#include "v560term/views/fsystext.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "v560term/base/check.h"
#include "v560term/base/format.h"

WString FSysSizeText(uint32_t n)
{
    // The factor is 1/1024, so 512 gives "0.500 KB". The shifts below truncate: 1536 gives "1 KB"
    // and 1048575 gives "1023 KB".
    if (n < 1024) return FormatStr("%1.3f KB", n * 0.0009765625);
    if (n < 1024u * 1024u) return FormatStr("%ld KB", long(n >> 10));
    return FormatStr("%ld MB", long(n >> 20));
}

WString FSysHostTimeText(const timespec& t)
{
    time_t s = t.tv_sec;
    tm parts{};
    if (!localtime_r(&s, &parts)) return WString();
    return FormatStr("%02hu.%02hu.%02hu %02hu:%02hu", (unsigned short)parts.tm_mday, (unsigned short)(parts.tm_mon + 1),
                     (unsigned short)(parts.tm_year + 1900), (unsigned short)parts.tm_hour,
                     (unsigned short)parts.tm_min);
}

WString FSysV560TimeText(uint32_t seconds)
{
    time_t s = time_t(seconds);
    tm parts{};
    if (!localtime_r(&s, &parts)) return WString();
    char buf[32];
    // strftime returns 0 when the text does not fit, and buf is then unspecified, so it must not
    // be returned.
    if (std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M", &parts) == 0) return WString();
    return buf;
}

WString FSysShortHostDir(const WString& folder)
{
    std::vector<std::string> parts;
    const std::string& s = folder.str();
    for (size_t at = 0; at < s.size();) {
        size_t end = s.find('/', at);
        if (end == std::string::npos) end = s.size();
        // Empty parts are skipped, so leading, doubled and trailing slashes do not count towards
        // the limit of five.
        if (end > at) parts.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    if (parts.size() <= 5) return folder;
    std::string out = s.empty() || s[0] != '/' ? "" : "/";
    // With at least six parts the last four never overlap the first: "/a/b/c/d/e/f/" becomes
    // "/a/.../c/d/e/f/".
    out += parts[0] + "/.../";
    for (size_t i = parts.size() - 4; i < parts.size(); ++i) out += parts[i] + "/";
    return WString(out);
}

WString FSysExtension(const WString& name)
{
    const std::string& s = name.str();
    size_t slash = s.find_last_of('/');
    size_t from = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = s.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
    if (dot == std::string::npos || dot < from) return WString();
    return WString(s.substr(dot + 1));
}

WString FSysBaseName(const WString& entryName)
{
    const std::string& s = entryName.str();
    size_t slash = s.find_last_of('/');
    return slash == std::string::npos ? entryName : WString(s.substr(slash + 1));
}

WString FSysRefuseHostName(const WString& base)
{
    const std::string& s = base.str();
    if (s.empty()) return "Filename is empty";
    // A control character (a line end, an escape) has no place in a host file name: it
    // breaks lists of names and reaches the terminal of whoever lists the folder.
    const bool control = std::any_of(s.begin(), s.end(), [](char c) {
        // Without the cast, bytes above 127 would be negative where char is signed and count as
        // control characters.
        return static_cast<unsigned char>(c) < 32 || c == 127;
    });
    if (s == "." || s == ".." || s.find('\\') != std::string::npos || control)
        return FormatStr("Filename \"%s\" cannot be used on this computer", std::string(s.c_str()).c_str());
    return WString();
}

int FSysClampEdge(long mainEdge, long offset, int screenExtent)
{
    long v = std::max(0L, mainEdge + offset);
    // On a screen 1920 wide, edge 1800 plus offset 100 gives 1900, which is cut to 1720.
    return int(std::min(v, long(screenExtent) - 200));
}

bool FSysSortState::Take(int key, int direction, bool force)
{
    // With force on, the caller is told to sort even though nothing changed, as is needed after
    // the rows themselves were replaced.
    if (!force && key == Key && direction == Direction[key]) return false;
    Key = key;
    // The key is used as an index here, so the -1 of an unknown column must be filtered out before
    // the call.
    Direction[key] = direction;
    return true;
}

FSysSortState& FSysHostSort()
{
    static FSysSortState s;
    return s;
}

FSysSortState& FSysV560Sort()
{
    static FSysSortState s;
    return s;
}

int FSysHostColumnKey(int column)
{
    // The entries stand in the order of the list's columns and must change with them.
    static const int Keys[] = {FSysByName, FSysBySize, FSysByModified, FSysByCreated};
    return column >= 0 && column < int(std::size(Keys)) ? Keys[column] : -1;
}

int FSysV560ColumnKey(int column)
{
    static const int Keys[] = {FSysByName, FSysByLocation, FSysBySize, FSysByModified, FSysByCreated};
    return column >= 0 && column < int(std::size(Keys)) ? Keys[column] : -1;
}

namespace {
template <class T>
int Order(const T& a, const T& b)
{
    // Comparing instead of subtracting keeps unsigned sizes and times from wrapping round.
    return a < b ? -1 : b < a ? 1 : 0;
}
int Order(const timespec& a, const timespec& b)
{
    if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec ? -1 : 1;
    return Order(a.tv_nsec, b.tv_nsec);
}
int Bytes(const WString& a, const WString& b)
{
    // Compares byte values, so case counts and "Z" sorts before "a".
    int c = a.str().compare(b.str());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
[[noreturn]] void BadKey()
{
    TermCheckFailed("Check failed: ", "Invalid SortType", 0, __FILE__, __LINE__);
    _exit(255);
}
}  // namespace

// The Folder flag is not read, so folders and files mix unless the caller separates them.
// FSysByLocation has no meaning for host rows and ends in BadKey.
int FSysCompareHost(const FSysHostRecord& a, const FSysHostRecord& b, int key)
{
    switch (key) {
    case FSysByName: return Bytes(a.Name, b.Name);
    case FSysByType: return Bytes(FSysExtension(a.Name), FSysExtension(b.Name));
    case FSysBySize: return Order(a.Size, b.Size);
    case FSysByModified: return Order(a.Modified, b.Modified);
    case FSysByCreated: return Order(a.Created, b.Created);
    default: BadKey();
    }
}

int FSysCompareV560(const FSysV560Record& a, const FSysV560Record& b, int key)
{
    switch (key) {
    case FSysByName: return Bytes(a.Name, b.Name);
    case FSysByType: return Bytes(FSysExtension(a.Name), FSysExtension(b.Name));
    // RAM (bit 0 set) before ROM.
    case FSysByLocation: return Order((b.Attributes & 1u), (a.Attributes & 1u));
    case FSysBySize: return Order(a.Size, b.Size);
    case FSysByModified: return Order(a.Time1, b.Time1);
    case FSysByCreated: return Order(a.Time2, b.Time2);
    default: BadKey();
    }
}
