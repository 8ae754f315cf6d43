#include "v560term/base/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "virko/wholefile.h"

namespace {
bool IsHeader(const WString& l) { return l.GetLength() >= 1 && l[0] == '[' && l[l.size() - 1] == ']'; }
}  // namespace

IniFile::IniFile(const WString& fileName) : FileName(fileName) {}

IniFile::~IniFile() { Close(); }

bool IniFile::Exists() const { return access(FileName.c_str(), F_OK) == 0; }

namespace {
// Waits for the lock on the open file fd (LOCK_SH or LOCK_EX): 0 or an errno
// value. A file system that keeps no such locks (some network and FUSE
// mounts) has the file read and written without one, as nothing else could
// be done with it there.
int Lock(int fd, int how)
{
    while (flock(fd, how) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP) return 0;
        return errno;
    }
    return 0;
}

// Opens the ini file fileName (a link followed) for reading without ever
// waiting on it: only a regular file is taken. The descriptor, or -1 with
// *err set: a folder gives EISDIR, anything else that is no regular file (a
// FIFO, a device) EINVAL.
int OpenRegular(const char* fileName, int* err)
{
    int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *err = errno;
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads the lines of the open file fd from its start into lines: 0 or an
// errno value (lines then empty).
int ReadLines(int fd, WVector<WString>& lines)
{
    lines.clear();
    std::string line;
    bool holds = false;      // the line holds characters (a stored NUL counts)
    bool truncated = false;  // the rest of an over-long line is being skipped
    auto store = [&] {
        // A NUL stored at the line's start leaves it empty.
        size_t nul = line.find('\0');
        if (nul != std::string::npos) line.resize(nul);
        lines.push_back(WString(line).Trim());
        line.clear();
        holds = false;
        truncated = false;
    };
    char buf[65536];
    if (lseek(fd, 0, SEEK_SET) < 0) {
        const int err = errno;
        lines.clear();
        return err;
    }
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Half a file read is no file read: a later write would lose the rest.
            const int err = errno;
            lines.clear();
            return err;
        }
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\r') continue;
            if (c == '\n') {
                store();
                continue;
            }
            if (c == 0 || c == 0x1A) {
                if (holds) {
                    store();
                    continue;
                }
            }
            if (truncated) continue;
            if (line.size() >= static_cast<size_t>(IniFile::MaxLineLength)) {
                // A line longer than the limit keeps its first characters; the
                // rest up to the line end is dropped rather than overrunning.
                truncated = true;
                continue;
            }
            line += c;
            holds = true;
        }
    }
    if (holds) store();
    return 0;
}
}  // namespace

bool IniFile::Read()
{
    if (Open) {
        TermCheckFailed("Check failed: ", "IniFile == 0", 0, "inifile", 112);
        return false;
    }
    // Opened for reading only, so that a file the user made read-only is
    // still read; a missing file is created empty first (never opened for
    // writing where something stands already: a FIFO would hold the open).
    int err = 0;
    int fd = OpenRegular(FileName.c_str(), &err);
    if (fd < 0 && err == ENOENT) {
        int made = open(FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (made < 0 && errno != EEXIST) {
            LastError = errno;
            return false;
        }
        if (made >= 0) close(made);
        fd = OpenRegular(FileName.c_str(), &err);
    }
    if (fd < 0) {
        LastError = err;
        return false;
    }
    // Not read while another writes it in place.
    err = Lock(fd, LOCK_SH);
    if (err == 0) err = ReadLines(fd, Lines);
    close(fd);
    if (err != 0) {
        LastError = err;
        return false;
    }
    Changes.clear();
    Open = true;
    return true;
}

namespace {
// Writes all of s at offset at: 0 or an errno value.
int WriteAt(int fd, const char* s, size_t size, off_t at)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, s + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Makes text the file's whole content in steps each of which leaves a file
// that reads as the lines before or the lines of text, blanks at a line's
// end not being part of it: 0 or an errno value.
// - A longer text first makes room: blanks after the file's last line (in
//   place of its line end), synced; a full disk stops it there, with the old
//   lines still whole. Then the text goes over the file in one go.
// - A text of the file's length goes over it in one go.
// - A shorter one first goes over the file padded with blanks in its last
//   line (in place of its line end) to the file's length, is synced, and only
//   then cut to its length; the line end goes back last.
int PutText(int fd, const std::string& text)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) return errno;
    size_t size = static_cast<size_t>(st.st_size);
    const size_t length = text.size();
    if (length > size) {
        char last = 0;
        size_t from = size;
        if (size > 0 && pread(fd, &last, 1, static_cast<off_t>(size - 1)) == 1 && last == '\n') from = size - 1;
        const std::string blanks(length - from, ' ');
        if (int err = WriteAt(fd, blanks.data(), blanks.size(), static_cast<off_t>(from))) return err;
        if (fsync(fd) != 0) return errno;
        size = length;
    }
    if (length == size) {
        if (int err = WriteAt(fd, text.data(), length, 0)) return err;
        return fsync(fd) == 0 ? 0 : errno;
    }
    std::string padded = text;
    const bool lineEnd = !padded.empty() && padded.back() == '\n';
    if (lineEnd) padded.back() = ' ';
    padded.append(size - length, ' ');
    if (int err = WriteAt(fd, padded.data(), padded.size(), 0)) return err;
    if (fsync(fd) != 0) return errno;
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) return errno;
    if (lineEnd)
        if (int err = WriteAt(fd, "\n", 1, static_cast<off_t>(length - 1))) return err;
    return fsync(fd) == 0 ? 0 : errno;
}

// Writes text over the file in place, for a folder that takes no new file
// beside it: 0 or an errno value. Cut off at any point, the file holds the
// old lines or the new ones (see PutText); when the new text cannot be
// written whole, the old one is put back the same way.
int WriteInPlace(const char* name, const std::string& text)
{
    int fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    std::string old;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            close(fd);
            return err;
        }
        old.append(buf, static_cast<size_t>(n));
    }
    int err = PutText(fd, text);
    if (err != 0) (void)PutText(fd, old);
    if (close(fd) != 0 && err == 0) err = errno;
    return err;
}
}  // namespace

int IniFile::WriteLocked()
{
    // The file is locked and read again, and this object's changes made on
    // what it holds now: another writer that read it at the same time and
    // wrote first keeps its keys. A writer that replaced the file while this
    // one waited for its lock leaves the lock on a file no longer there: the
    // new one is locked instead.
    // Only a regular file is written: anything else standing in its place
    // (a FIFO, a device) is refused at once, never waited on.
    int fd = -1;
    for (;;) {
        int err = 0;
        fd = OpenRegular(FileName.c_str(), &err);
        if (fd < 0) {
            // Gone since it was read: written anew from the lines held.
            if (err == ENOENT) break;
            return err;
        }
        struct stat held {}, now {};
        if (fstat(fd, &held) != 0) {
            err = errno;
            close(fd);
            return err;
        }
        if ((err = Lock(fd, LOCK_EX)) != 0) {
            close(fd);
            return err;
        }
        if (stat(FileName.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) break;
        close(fd);
    }
    if (fd >= 0) {
        WVector<WString> lines;
        if (int err = ReadLines(fd, lines)) {
            close(fd);
            return err;
        }
        Lines = std::move(lines);
        for (const Change& c : Changes) Apply(c);
    }
    std::string text;
    for (const WString& l : Lines) {
        text.append(l.c_str(), l.size());
        text += '\n';
    }
    int err = WriteWholeFile(FileName.c_str(), text.data(), text.size());
    // A folder that refuses a new file beside a writable one: the file is
    // written in place as the last resort rather than the settings lost.
    if ((err == EACCES || err == EPERM) && fd >= 0) err = WriteInPlace(FileName.c_str(), text);
    // The lock goes with the last handle.
    if (fd >= 0) close(fd);
    return err;
}

bool IniFile::Write()
{
    if (!Open) {
        // Never write a file that was not read: it would replace it with nothing.
        TermCheckFailed("Check failed: ", "IniFile != 0", 0, "inifile", 330);
        return false;
    }
    // Written whole, so that a full disk or a failed write never leaves a
    // truncated settings file behind. A file the user made read-only stays as
    // it is.
    int err = 0;
    if (access(FileName.c_str(), F_OK) == 0 && access(FileName.c_str(), W_OK) != 0) err = errno;
    else err = WriteLocked();
    if (err != 0) LastError = err;
    if (Observer) Observer(*this, err == 0);
    return err == 0;
}

bool IniFile::Close()
{
    Open = false;
    Lines.clear();
    Changes.clear();
    return true;
}

WString IniFile::GetErrorText() const { return FormatStr("%s (%d)", std::strerror(LastError), LastError); }

int IniFile::FindSection(const WString& section) const
{
    WString header = ("[" + section + "]").ToUpper();
    for (size_t i = 0; i < Lines.size(); ++i)
        if (Lines[i].ToUpper() == header) return static_cast<int>(i) + 1;
    return -1;
}

int IniFile::SectionEnd(int start) const
{
    for (size_t i = static_cast<size_t>(start); i < Lines.size(); ++i)
        if (IsHeader(Lines[i])) {
            // The line before the next header (normally the separating empty
            // line) does not belong to the section.
            int end = static_cast<int>(i) - 1;
            return end < start ? start : end;
        }
    return static_cast<int>(Lines.size());
}

int IniFile::FindKey(int start, const WString& key) const
{
    WString k = key.ToUpper();
    for (size_t i = static_cast<size_t>(start); i < Lines.size(); ++i) {
        const WString& l = Lines[i];
        if (l.IsEmpty() || l[0] == ';') continue;
        if (l[0] == '[') break;
        int eq = l.Position("=");
        if (eq < 0) continue;
        if (l.Substring(0, eq).TrimRight().ToUpper() == k) return static_cast<int>(i);
    }
    return -1;
}

bool IniFile::HasSection(const WString& section) const { return FindSection(section) >= 0; }

bool IniFile::HasKey(const WString& section, const WString& key) const
{
    int s = FindSection(section);
    return s >= 0 && FindKey(s, key) >= 0;
}

WString IniFile::GetIniValue(const WString& section, const WString& key) const
{
    int s = FindSection(section);
    if (s < 0) return WString();
    int k = FindKey(s, key);
    if (k < 0) return WString();
    const WString& l = Lines[static_cast<size_t>(k)];
    return l.Substring(l.Position("=") + 1).TrimLeft();
}

void IniFile::ReportMissing(const WString& section, const WString& key) const
{
    // Outside data: reported, never a failed check (FormatStr bounds the text).
    WString msg = FormatStr("File: %s Section: %s Key: %s not found", FileName.c_str(), section.c_str(), key.c_str());
    TermReport("Internal error: ", msg.c_str(), 0, "inifile", 246);
}

WString IniFile::GetIniValue(const WString& section, const WString& key, bool mustExist) const
{
    WString v = GetIniValue(section, key);
    if (mustExist && v.IsEmpty()) ReportMissing(section, key);
    return v;
}

void IniFile::SetIniValue(const WString& section, const WString& key, const WString& value)
{
    Make({Change::Set, section, key, value});
}

void IniFile::Make(const Change& c)
{
    Changes.push_back(c);
    Apply(c);
}

void IniFile::Apply(const Change& c)
{
    switch (c.What) {
    case Change::Set: SetLine(c.Section, c.Key, c.Value); break;
    case Change::Clear: ClearLines(c.Section); break;
    case Change::RemoveSection: RemoveSectionLines(c.Section); break;
    case Change::RemoveKey: RemoveKeyLine(c.Section, c.Key); break;
    }
}

void IniFile::SetLine(const WString& section, const WString& key, const WString& value)
{
    int Start = FindSection(section);
    if (Start < 0) {
        Lines.push_back(WString());
        Lines.push_back("[" + section + "]");
        Start = FindSection(section);
        TERM_CHECK(Start >= 0, "inifile", 280);
    }
    WString line = key + " = " + value;
    int k = FindKey(Start, key);
    if (k >= 0) {
        Lines[static_cast<size_t>(k)] = line;
        return;
    }
    int at = SectionEnd(Start);
    Lines.insert(Lines.begin() + at, line);
}

// ---- typed reads ----------------------------------------------------------

namespace {
// Decimal, "0x" hexadecimal or leading-"0" octal, text after the number
// ignored; a number beyond a long is no number (never cut to one).
bool ParseInt(const WString& v, long& out)
{
    if (v.IsEmpty()) return false;
    errno = 0;
    char* end = nullptr;
    long x = std::strtol(v.c_str(), &end, 0);
    if (end == v.c_str() || errno == ERANGE) return false;
    out = x;
    return true;
}
bool ParseHex(const WString& v, unsigned long& out)
{
    unsigned int x;
    if (v.IsEmpty() || std::sscanf(v.c_str(), "%08x", &x) != 1) return false;
    out = x;
    return true;
}
bool ParseDouble(const WString& v, double& out)
{
    double x;
    if (v.IsEmpty() || std::sscanf(v.c_str(), "%lE", &x) != 1) return false;
    out = x;
    return true;
}
bool ParseString(const WString& v, WString& out)
{
    if (v.IsEmpty() || v[0] != '"' || v[v.size() - 1] != '"') return false;
    out = v.GetLength() == 1 ? WString() : v.Substring(1, v.GetLength() - 2);
    return true;
}
bool ParseBool(const WString& v, bool& out)
{
    WString u = v.ToUpper();
    if (u == "1" || u == "TRUE" || u == "ON" || u == "YES") out = true;
    else if (u == "0" || u == "FALSE" || u == "OFF" || u == "NO") out = false;
    else return false;
    return true;
}
}  // namespace

#define INI_TYPED_READS(Type, Name, Parser, Zero) \
    Type IniFile::Name(const WString& s, const WString& k, Type def, bool mustExist) const \
    { \
        Type v; \
        if (Parser(GetIniValue(s, k), v)) return v; \
        if (mustExist) ReportMissing(s, k); \
        return def; \
    } \
    Type IniFile::Name(const WString& s, const WString& k) const { return Name(s, k, Zero, true); }

INI_TYPED_READS(long, GetInt, ParseInt, 0L)
INI_TYPED_READS(unsigned long, GetHex, ParseHex, 0UL)
INI_TYPED_READS(double, GetDouble, ParseDouble, 0.0)
INI_TYPED_READS(WString, GetString, ParseString, WString())
INI_TYPED_READS(bool, GetBool, ParseBool, false)

long IniFile::GetInt(const WString& s, const WString& k, long def) const { return GetInt(s, k, def, false); }
unsigned long IniFile::GetHex(const WString& s, const WString& k, unsigned long def) const
{
    return GetHex(s, k, def, false);
}
double IniFile::GetDouble(const WString& s, const WString& k, double def) const { return GetDouble(s, k, def, false); }
WString IniFile::GetString(const WString& s, const WString& k, const WString& def) const
{
    return GetString(s, k, def, false);
}
WString IniFile::GetString(const WString& s, const WString& k, const char* def) const
{
    return GetString(s, k, WString(def), false);
}
bool IniFile::GetBool(const WString& s, const WString& k, bool def) const { return GetBool(s, k, def, false); }

// ---- typed writes ---------------------------------------------------------

void IniFile::SetInt(const WString& s, const WString& k, long v) { SetIniValue(s, k, FormatStr("%ld", v)); }
void IniFile::SetHex(const WString& s, const WString& k, unsigned long v)
{
    SetIniValue(s, k, FormatStr("%08x", static_cast<unsigned>(v)));
}
void IniFile::SetDouble(const WString& s, const WString& k, double v) { SetIniValue(s, k, FormatStr("%1.8lE", v)); }
void IniFile::SetString(const WString& s, const WString& k, const WString& v) { SetIniValue(s, k, "\"" + v + "\""); }
void IniFile::SetString(const WString& s, const WString& k, const char* v) { SetString(s, k, WString(v)); }
void IniFile::SetBool(const WString& s, const WString& k, bool v) { SetIniValue(s, k, v ? "true" : "false"); }

// ---- removing lines -------------------------------------------------------

void IniFile::ClearSection(const WString& section) { Make({Change::Clear, section, WString(), WString()}); }

void IniFile::DeleteSection(const WString& section)
{
    Make({Change::RemoveSection, section, WString(), WString()});
}

void IniFile::DeleteKey(const WString& section, const WString& key)
{
    Make({Change::RemoveKey, section, key, WString()});
}

void IniFile::ClearLines(const WString& section)
{
    int s = FindSection(section);
    if (s < 0) return;
    int e = SectionEnd(s);
    Lines.erase(Lines.begin() + s, Lines.begin() + e);
}

void IniFile::RemoveSectionLines(const WString& section)
{
    int Start = FindSection(section);
    if (Start < 0) return;
    TERM_CHECK(Start > 0, "inifile", 362);
    int e = SectionEnd(Start);
    Lines.erase(Lines.begin() + (Start - 1), Lines.begin() + e);
}

void IniFile::RemoveKeyLine(const WString& section, const WString& key)
{
    int s = FindSection(section);
    if (s < 0) return;
    int k = FindKey(s, key);
    if (k >= 0) Lines.erase(Lines.begin() + k);
}
