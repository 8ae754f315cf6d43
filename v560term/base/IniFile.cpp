#include "v560term/base/IniFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "v560term/base/check.h"
#include "v560term/base/format.h"

namespace {
bool IsHeader(const WString& l) { return l.GetLength() >= 1 && l[0] == '[' && l[l.size() - 1] == ']'; }
}  // namespace

IniFile::IniFile(const WString& fileName) : FileName(fileName) {}

IniFile::~IniFile() { Close(); }

bool IniFile::Exists() const { return access(FileName.c_str(), F_OK) == 0; }

namespace {
// Waits for the lock on the open file fd (LOCK_SH or LOCK_EX): 0 or an errno
// value. An exclusive lock needs fd open for writing, as NFS makes it a lock
// on the file's bytes. A file system that keeps no such locks (some network
// and FUSE mounts) has the file read without one, and written under a lock
// file beside it (LockFile). *held (when given) tells whether the lock is
// held.
int Lock(int fd, int how, bool* held = nullptr)
{
    if (held) *held = false;
    while (flock(fd, how) != 0) {
        if (errno == EINTR) continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP) return 0;
        return errno;
    }
    if (held) *held = true;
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

// Reads the whole open file fd from its start into bytes: 0 or an errno
// value (bytes then empty: half a file read is no file read, a later write
// would lose the rest).
int ReadAll(int fd, std::string& bytes)
{
    bytes.clear();
    if (lseek(fd, 0, SEEK_SET) < 0) return errno;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            bytes.clear();
            return err;
        }
        if (n == 0) return 0;
        bytes.append(buf, static_cast<size_t>(n));
    }
}

// Splits a file's bytes into its lines.
void ParseLines(const std::string& bytes, WVector<WString>& lines)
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
    for (const char c : bytes) {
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
    if (holds) store();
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
    std::string bytes;
    err = Lock(fd, LOCK_SH);
    if (err == 0) err = ReadAll(fd, bytes);
    close(fd);
    if (err == 0) ParseLines(bytes, Lines);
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
// end not being part of it: 0 or an errno value. A step is one write, and the
// system ends a write cut off by a kill only between pages: a file of up to
// a page is written whole at any kill, a longer one may be cut between two
// pages (lines of both texts then stand in the file), and a power cut before
// a sync may keep any of its pages. Only a new file that takes the name is
// whole at every moment, which is why this is the last resort.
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

// Where a write puts its text: the folder that holds the file the ini's name
// leads to (links followed hop by hop from the folder that holds each), that
// file's name in it, and what stands there now.
struct Place {
    int Folder = -1;
    bool Syncable = false;  // the folder was opened for reading, so it can be synced
    std::string Base;
    // The file's path as the user knows it: the ini's name, or where the
    // links from it lead (a relative target read from the link's folder).
    std::string Shown;
    bool Exists = false;
    struct stat Now {};

    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { Drop(); }
    void Drop()
    {
        if (Folder >= 0) close(Folder);
        Folder = -1;
    }

    // Finds the place of name: 0 or an errno value. The full path is never
    // formed, so a folder deeper than the path limit works.
    int Find(const std::string& name)
    {
        Drop();
        std::string path = name;
        Shown = name;
        int at = AT_FDCWD;
        for (int hop = 0; hop < 40; ++hop) {
            const size_t slash = path.rfind('/');
            Base = slash == std::string::npos ? path : path.substr(slash + 1);
            if (Base.empty()) return EISDIR;
            const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
            int fd = openat(at, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            Syncable = fd >= 0;
            // A folder this process may pass through but not list.
            if (fd < 0 && errno == EACCES) fd = openat(at, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return errno;
            Drop();
            Folder = at = fd;
            if (fstatat(Folder, Base.c_str(), &Now, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) return errno;
                Exists = false;
                return 0;
            }
            Exists = true;
            if (!S_ISLNK(Now.st_mode)) return 0;
            char buf[PATH_MAX];
            const ssize_t n = readlinkat(Folder, Base.c_str(), buf, sizeof buf);
            if (n < 0) return errno;
            if (static_cast<size_t>(n) >= sizeof buf) return ENAMETOOLONG;
            if (n == 0) return ENOENT;
            path.assign(buf, static_cast<size_t>(n));
            const size_t shownSlash = Shown.rfind('/');
            Shown = path[0] == '/' || shownSlash == std::string::npos ? path : Shown.substr(0, shownSlash + 1) + path;
        }
        return ELOOP;
    }

    // The path, as the user knows it, of the file name in the same folder.
    std::string ShownBeside(const std::string& name) const
    {
        const size_t slash = Shown.rfind('/');
        return slash == std::string::npos ? name : Shown.substr(0, slash + 1) + name;
    }

    // True when the name stands for the open file held.
    bool Holds(const struct stat& held) const
    {
        return Exists && S_ISREG(Now.st_mode) && Now.st_dev == held.st_dev && Now.st_ino == held.st_ino;
    }
};

// True when the name still leads to the open file fd (held: its fstat) and fd
// holds exactly bytes: nobody replaced it or wrote into it since it was read.
bool Unchanged(const std::string& name, int fd, const struct stat& held, const std::string& bytes)
{
    Place now;
    if (now.Find(name) != 0 || !now.Holds(held)) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != bytes.size()) return false;
    std::string again(bytes.size() + 1, '\0');
    size_t got = 0;
    while (got < again.size()) {
        const ssize_t n = pread(fd, again.data() + got, again.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got == bytes.size() && again.compare(0, got, bytes) == 0;
}

std::atomic<unsigned> TempCounter{0};

// Makes a new empty file of a name of its own, base.PID.N.tmp, in folder,
// open for writing: the descriptor and its name, or -1 with *err set.
int CreateTemp(int folder, const std::string& base, std::string* tempName, int* err)
{
    tempName->clear();
    bool shortName = false;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char tail[64];
        std::snprintf(tail, sizeof tail, ".%ld.%u.tmp", static_cast<long>(getpid()), TempCounter.fetch_add(1));
        const std::string name = shortName ? std::string(tail) : base + tail;
        const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *tempName = name;
            return fd;
        }
        if (errno == ENAMETOOLONG && !shortName) shortName = true;
        else if (errno != EEXIST) {
            *err = errno;
            return -1;
        }
    }
    *err = EEXIST;
    return -1;
}

// Writes all of text at fd's position: 0 or an errno value.
int WriteWhole(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Makes a new file in the place's folder that holds text, synced: 0 or an
// errno value; *tempName is its name in the folder (empty when none was made).
// It takes the mode of the file held (held non-null), else 0666 less the umask.
int WriteTemp(const Place& place, const struct stat* held, const std::string& text, std::string* tempName)
{
    int err = 0;
    const int fd = CreateTemp(place.Folder, place.Base, tempName, &err);
    if (fd < 0) return err;
    if (held != nullptr) {
        // The old file's owner where this process may give it, and its
        // permissions; set-id bits are not carried over to new content.
        if (held->st_uid != geteuid() || held->st_gid != getegid()) (void)fchown(fd, held->st_uid, held->st_gid);
        if (fchmod(fd, held->st_mode & 01777) != 0) err = errno;
    }
    if (err == 0) err = WriteWhole(fd, text);
    if (err == 0 && fsync(fd) != 0) err = errno;
    if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
    if (err != 0) {
        unlinkat(place.Folder, tempName->c_str(), 0);
        tempName->clear();
    }
    return err;
}

// Gives the new file temp the name of a file that did not exist when it was
// read, unless one was made there since: 0, EEXIST, or another errno value.
int PutNew(const Place& place, const std::string& temp)
{
    if (renameat2(place.Folder, temp.c_str(), place.Folder, place.Base.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system that cannot rename without replacing: a link fails the
    // same way where a file appeared; one that keeps no links either simply
    // has the new file take the name.
    if (linkat(place.Folder, temp.c_str(), place.Folder, place.Base.c_str(), 0) == 0) {
        unlinkat(place.Folder, temp.c_str(), 0);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    return renameat(place.Folder, temp.c_str(), place.Folder, place.Base.c_str()) == 0 ? 0 : errno;
}

// True when name is that of a new file a write of the file base makes beside
// it: base.PID.N.tmp.
bool IsTempOf(const std::string& name, const std::string& base)
{
    const std::string tail = ".tmp";
    if (name.size() <= base.size() + 1 + tail.size() || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '.' || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string middle = name.substr(base.size() + 1, name.size() - base.size() - 1 - tail.size());
    const size_t dot = middle.find('.');
    auto digits = [](const std::string& d) { return !d.empty() && d.find_first_not_of("0123456789") == std::string::npos; };
    return dot != std::string::npos && digits(middle.substr(0, dot)) && digits(middle.substr(dot + 1));
}

// A new file beside the ini untouched for this long belongs to no write still
// at work: its writer was killed before it could take it away.
constexpr time_t LeftBehindAfter = 10 * 60;

// Removes the new files that writes of the place's file killed on their way
// left beside it. Called with the file's lock held, so no other write of an
// existing file is at work; a write that makes a missing file takes no lock,
// which is why only files left untouched for a while go.
void RemoveLeftBehind(const Place& place)
{
    const int fd = openat(place.Folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return;
    }
    const time_t now = std::time(nullptr);
    while (const dirent* e = readdir(dir)) {
        if (!IsTempOf(e->d_name, place.Base)) continue;
        struct stat st {};
        if (fstatat(place.Folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now - st.st_mtime >= LeftBehindAfter) (void)unlinkat(place.Folder, e->d_name, 0);
    }
    closedir(dir);
}

// An attempt of a write that found the file changed under it, to be made again.
constexpr int Again = -1;
// How long a write that keeps finding the file changed, or another writer's
// lock file in place, tries again.
constexpr auto RetryFor = std::chrono::seconds(10);

// Opens the ini file fileName (a link followed) for a write without ever
// waiting on it: only a regular file is taken, open for reading and writing,
// so that also a file system that makes the exclusive lock a lock on the
// file's bytes (NFS) grants it. The descriptor and its fstat, or -1 with *err
// set: a folder gives EISDIR, anything else that is no regular file EINVAL.
int OpenForWrite(const char* fileName, struct stat* st, int* err)
{
    int fd = open(fileName, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    if (fstat(fd, st) != 0) {
        *err = errno;
        close(fd);
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {
        *err = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Closes fd on leaving; the lock taken on it goes with it.
struct Closer {
    int Fd;
    ~Closer()
    {
        if (Fd >= 0) close(Fd);
    }
};

// ---- a lock file, where the file system keeps no locks ----------------------
//
// Where flock is refused, a write holds the lock file NAME.lock beside the ini
// instead, from reading the file again to the end of the write. The lock file
// is made whole under a name of its own and then linked to its name, which
// fails where one stands already (one step also over NFS). It holds one line:
//   PID HOST BOOT-ID PID-NAMESPACE START
// the writer's process number, host name, the running system's boot id, the
// process number space it counts in, and its start in clock ticks after boot;
// "-" (0 for START) where unknown. The host name is for people; BOOT-ID and
// PID-NAMESPACE say whether PID means a process that this process can see.
//
// A lock file stays when its writer is killed on its way. The next writer
// takes it over:
// - at once when its writer is provably gone: the lock was made in this
//   running system and number space, and no process has that number, or it
//   has ended and not yet been reaped, or it started at another time (the
//   number has been given to another process since);
// - when its writer is provably still at work (the same process, started at
//   the same time), never: a save waits for it and fails when it is not let
//   go within the wait;
// - otherwise (another host or system, a number space of its own, or a line
//   nobody can read) once it is StaleAfter old by its time stamp. A write
//   holds the lock for a few calls; a writer that stalled for longer loses it,
//   finds so before its new text takes the file's place, and starts again.
// The taker renames the lock file to a name of its own and goes on only when
// the file it got is the one it judged, where it lay and what it held;
// another (a writer that took the lock in the meantime, also one whose file
// was given the judged one's number) is put back at once.
constexpr time_t StaleAfter = 2 * 60;

// Up to 4 KB of the small file path (a /proc entry): empty when unreadable.
std::string ReadSmall(const char* path)
{
    std::string text;
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    if (n > 0) text.assign(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// text as one word of a lock file's line: blanks at its ends dropped, other
// bytes that are no visible ASCII as "?"; "-" when nothing is left.
std::string Word(std::string text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "-";
    text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    for (char& c : text)
        if (c <= ' ' || c >= 0x7f) c = '?';
    return text;
}

// The state letter and the start (clock ticks after boot) of process pid:
// false when they cannot be read. The fields after the name, which may hold
// blanks and parentheses itself, follow its last ")".
bool ProcessState(long pid, char* state, unsigned long long* start)
{
    const std::string stat = ReadSmall(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return false;
    // Field 3 is the state, field 22 the start.
    int field = 2;
    size_t at = end + 1;
    while (at < stat.size()) {
        while (at < stat.size() && stat[at] == ' ') ++at;
        const size_t to = std::min(stat.find(' ', at), stat.size());
        if (to == at) break;
        ++field;
        if (field == 3) *state = stat[at];
        if (field == 22) {
            char* stop = nullptr;
            *start = std::strtoull(stat.c_str() + at, &stop, 10);
            return stop == stat.c_str() + to;
        }
        at = to;
    }
    return false;
}

// Who holds a lock file: the fields of its line.
struct Owner {
    long Pid = 0;
    std::string Host = "-", Boot = "-", Space = "-";
    unsigned long long Start = 0;

    // This process.
    static Owner This()
    {
        Owner o;
        o.Pid = static_cast<long>(getpid());
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0) o.Host = Word(host);
        o.Boot = Word(ReadSmall("/proc/sys/kernel/random/boot_id"));
        char space[128];
        const ssize_t n = readlink("/proc/self/ns/pid", space, sizeof space - 1);
        if (n > 0) o.Space = Word(std::string(space, static_cast<size_t>(n)));
        char state = 0;
        if (!ProcessState(o.Pid, &state, &o.Start)) o.Start = 0;
        return o;
    }

    std::string Line() const
    {
        return std::to_string(Pid) + " " + Host + " " + Boot + " " + Space + " " + std::to_string(Start) + "\n";
    }

    // Reads a lock file's line: false when it is no such line (a lock file
    // whose writer was cut off before its line was in it, or anything else).
    bool Parse(const std::string& text)
    {
        if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) return false;
        std::string words[5];
        size_t at = 0;
        for (std::string& w : words) {
            const size_t to = std::min(text.find_first_of(" \n", at), text.size());
            if (to == at) return false;
            w = text.substr(at, to - at);
            at = to + 1;
        }
        if (at != text.size()) return false;
        auto number = [](const std::string& w, unsigned long long* value) {
            if (w.find_first_not_of("0123456789") != std::string::npos || w.size() > 19) return false;
            *value = std::strtoull(w.c_str(), nullptr, 10);
            return true;
        };
        unsigned long long pid = 0;
        if (!number(words[0], &pid) || pid == 0 || pid > INT_MAX || !number(words[4], &Start)) return false;
        Pid = static_cast<long>(pid);
        Host = words[1];
        Boot = words[2];
        Space = words[3];
        return true;
    }
};

// What stands at a lock file's name.
enum class Verdict {
    Free,   // nothing now
    Held,   // a lock whose writer may be at work
    Stale,  // a lock whose writer is gone, or that is older than StaleAfter
};

// A lock file as judged: what stood at its name and what it held then. A
// file that lies where the judged one lay is the same only where it also
// holds the same: a file system gives a freed file's number to the next new
// file at once, so another writer's lock made just after the judged one was
// taken away may lie at the very same number.
struct Judged {
    struct stat St {};
    std::string Text;  // its first bytes (up to MaxText)
    std::string Told;  // what a save that ends on it tells the user
    static constexpr size_t MaxText = 512;

    // Reads the first bytes of the open file fd: 0 or an errno value.
    int ReadText(int fd)
    {
        char buf[MaxText];
        ssize_t n;
        while ((n = pread(fd, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
        }
        if (n < 0) return errno;
        Text.assign(buf, static_cast<size_t>(n));
        return 0;
    }

    // True when the open file fd is this one, untouched since.
    bool Is(int fd) const
    {
        Judged now;
        return fstat(fd, &now.St) == 0 && Lies(now.St) && now.ReadText(fd) == 0 && now.Text == Text;
    }

    // True when st may be this file: the same number, size and last change.
    bool Lies(const struct stat& st) const
    {
        return st.st_dev == St.st_dev && st.st_ino == St.st_ino && st.st_size == St.st_size &&
               st.st_mtim.tv_sec == St.st_mtim.tv_sec && st.st_mtim.tv_nsec == St.st_mtim.tv_nsec;
    }
};

// "user NAME (uid N)", or "uid N" where the name is unknown.
std::string UserOf(uid_t uid)
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_name != nullptr)
        return "user " + Word(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

// What stands at a lock file's name that is no regular file: EINVAL, the
// user told what it is.
int NoLockFile(const struct stat& st, const std::string& shown, Judged* judged)
{
    const char* kind = S_ISFIFO(st.st_mode)  ? "a FIFO"
                       : S_ISDIR(st.st_mode) ? "a folder"
                       : S_ISLNK(st.st_mode) ? "a symbolic link"
                       : S_ISCHR(st.st_mode) ? "a character device"
                       : S_ISBLK(st.st_mode) ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "no regular file";
    judged->Told = "Lock file: \"" + shown + "\" is " + kind + ", no lock file; saves go on once it is moved away.";
    return EINVAL;
}

// Judges what stands at name in folder (shown: its path as the user knows
// it), a lock file of this process's kind (self): 0 or an errno value;
// *judged is what was judged. Anything but a regular file (a FIFO, a device,
// a link, a folder) is no lock file and never taken over or waited on:
// EINVAL.
int Judge(int folder, const std::string& name, const std::string& shown, const Owner& self, Verdict* verdict,
          Judged* judged)
{
    *verdict = Verdict::Free;
    judged->Text.clear();
    const std::string lock = "Lock file: \"" + shown + "\" ";
    judged->Told = lock + "was let go and taken again by other saves all the while.";
    struct stat& st = judged->St;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err == ENOENT) return 0;
        judged->Told = lock + "cannot be looked at.";
        return err;
    }
    if (!S_ISREG(st.st_mode)) return NoLockFile(st, shown, judged);
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return 0;
        if (err == ELOOP) {
            st.st_mode = S_IFLNK;
            return NoLockFile(st, shown, judged);
        }
        const bool own = st.st_uid == geteuid();
        judged->Told = lock + "is owned by " + (own ? "this user" : UserOf(st.st_uid)) +
                       (err != EACCES ? " and cannot be read."
                        : own         ? ", who may not read it."
                                      : ", and this user may not read it.");
        return err;
    }
    Closer closer{fd};
    judged->Told = lock + "cannot be read.";
    if (fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return NoLockFile(st, shown, judged);
    if (int err = judged->ReadText(fd)) return err;
    Owner owner;
    *verdict = Verdict::Held;
    const bool line = owner.Parse(judged->Text);
    const std::string writer =
        line ? "is held by process " + std::to_string(owner.Pid) + " on host " + owner.Host : std::string();
    const bool here =
        line && self.Boot != "-" && owner.Boot == self.Boot && self.Space != "-" && owner.Space == self.Space;
    if (here) {
        // A process this one can see, or none.
        const std::string gone = lock + writer + ", which is gone, and could not be taken over.";
        if (kill(static_cast<pid_t>(owner.Pid), 0) != 0 && errno == ESRCH) {
            *verdict = Verdict::Stale;
            judged->Told = gone;
            return 0;
        }
        char state = 0;
        unsigned long long start = 0;
        if (ProcessState(owner.Pid, &state, &start)) {
            if (state == 'Z' || state == 'X' || (owner.Start != 0 && start != owner.Start)) {
                *verdict = Verdict::Stale;
                judged->Told = gone;
                return 0;
            }
            if (owner.Start != 0) {
                judged->Told = lock + writer + ", which is still at work on it.";
                return 0;
            }
        }
    }
    const long long age = static_cast<long long>(std::time(nullptr) - st.st_mtime);
    if (age >= StaleAfter) {
        *verdict = Verdict::Stale;
        judged->Told = lock + "is older than two minutes, and could not be taken over.";
        return 0;
    }
    // Its age is not told: it changes while the message is shown. A date
    // ahead of this clock (another host's) is.
    judged->Told = lock +
                   (!line ? std::string("holds no line of a writer")
                          : writer + (here ? ", which cannot be seen from here" : ", of another system")) +
                   "; it is taken over once two minutes old" +
                   (age >= 0 ? "." : ", and it is dated " + std::to_string(-age) + " s ahead of this clock.");
    return 0;
}

// Takes the lock file at name in folder away, when it is still the file
// judged: renamed to a name of its own (made first, so that nothing else is
// replaced), and removed when it is the one judged, by where it lies and by
// what it holds. Another file got that way (a lock taken in the meantime) is
// put back; where that cannot be done its writer finds its lock gone before
// it puts its text in place, and starts again. True when the file judged
// went. The name of its own is that of a new file of the ini base, so that
// one left by a taker killed on its way goes as those do.
bool TakeAway(int folder, const std::string& name, const std::string& base, const Judged& judged)
{
    struct stat now {};
    if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !judged.Lies(now)) return false;
    std::string mine;
    int err = 0;
    const int fd = CreateTemp(folder, base, &mine, &err);
    // No new file to be had (a full disk): removed by its name, just after
    // a look at what it holds, rather than left to hold up every later save.
    if (fd < 0) {
        const int at = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const bool same = at >= 0 && judged.Is(at);
        if (at >= 0) close(at);
        return same && unlinkat(folder, name.c_str(), 0) == 0;
    }
    close(fd);
    if (renameat(folder, name.c_str(), folder, mine.c_str()) != 0) {
        unlinkat(folder, mine.c_str(), 0);
        return false;
    }
    const int got = openat(folder, mine.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const bool same = got >= 0 && judged.Is(got);
    if (got >= 0) close(got);
    if (same) {
        unlinkat(folder, mine.c_str(), 0);
        return true;
    }
    (void)linkat(folder, mine.c_str(), folder, name.c_str(), 0);
    unlinkat(folder, mine.c_str(), 0);
    return false;
}

// The name of the lock file of the ini file base: base.lock, base cut where
// the name would not fit a folder entry (the same cut for every writer).
std::string LockName(const std::string& base) { return base.substr(0, NAME_MAX - 5) + ".lock"; }

// A lock file held beside the ini, let go when this ends.
class LockFile {
public:
    LockFile() = default;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile()
    {
        if (Folder < 0) return;
        (void)TakeAway(Folder, Name, Base, Own);
        close(Fd);
        close(Folder);
    }

    bool Held() const { return Folder >= 0; }

    // Takes the lock file of the place's file, waiting for another writer's
    // until until: 0, or an errno value: EAGAIN when it was not let go in
    // time, EINVAL when something that is no lock file stands at its name,
    // ENOLCK when the folder takes no new file. On failure *told names the
    // lock file and what stands there, for the user.
    int Take(const Place& place, std::chrono::steady_clock::time_point until, std::string* told)
    {
        const std::string name = LockName(place.Base), shown = place.ShownBeside(name);
        const Owner self = Owner::This();
        std::string temp;
        int err = 0;
        Closer file{CreateTemp(place.Folder, place.Base, &temp, &err)};
        if (file.Fd < 0) {
            if (err == EACCES || err == EPERM) err = ENOLCK;
        } else if ((err = WriteWhole(file.Fd, self.Line())) == 0) {
            for (int attempt = 1; (err = Put(place, temp, name, self, file)) == EEXIST; ++attempt) {
                Verdict verdict = Verdict::Free;
                Judged judged;
                if ((err = Judge(place.Folder, name, shown, self, &verdict, &judged)) != 0) {
                    *told = judged.Told;
                    break;
                }
                if (verdict == Verdict::Stale) (void)TakeAway(place.Folder, name, place.Base, judged);
                if (std::chrono::steady_clock::now() >= until) {
                    *told = judged.Told;
                    err = EAGAIN;
                    break;
                }
                if (verdict == Verdict::Held)
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(attempt, 20)));
            }
        }
        if (!temp.empty()) unlinkat(place.Folder, temp.c_str(), 0);
        if (err == 0 && (err = Hold(place, name, self.Line(), file)) == 0) return 0;
        if (told->empty())
            *told = "Lock file: \"" + shown + "\" cannot be made" +
                    (err == ENOLCK ? ": the file system keeps no locks, and its folder takes no new file." : ".");
        return err;
    }

    // True when the lock file is still this writer's: nobody took it over.
    // Its number is this one's as long as it is held open.
    bool StillHeld() const
    {
        struct stat now {};
        return Folder >= 0 && fstatat(Folder, Name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               now.st_dev == Own.St.st_dev && now.st_ino == Own.St.st_ino;
    }

private:
    // Puts the lock file, made whole as the new file temp (open as file), at
    // name: 0 (file is then the lock file), EEXIST when one stands there, or
    // another errno value.
    static int Put(const Place& place, const std::string& temp, const std::string& name, const Owner& self,
                   Closer& file)
    {
        const int linked = linkat(place.Folder, temp.c_str(), place.Folder, name.c_str(), 0) == 0 ? 0 : errno;
        struct stat st {};
        if (fstat(file.Fd, &st) != 0) return errno;
        // Two names: linked, also where the answer to a link that went
        // through was lost (NFS) and it was made again.
        if (linked == 0 || st.st_nlink >= 2) return 0;
        if (linked != EPERM && linked != EOPNOTSUPP && linked != ENOSYS) return linked;
        // A file system without links: the lock file is made under its own
        // name and its line written after. One whose writer was cut off in
        // between holds no line, and goes by its age.
        const int made =
            openat(place.Folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (made < 0) return errno == EACCES ? ENOLCK : errno;
        close(file.Fd);
        file.Fd = made;
        (void)WriteWhole(made, self.Line());
        return 0;
    }

    // Keeps the lock file just made, open as file, with what it holds (its
    // line, as far as it cannot be read back).
    int Hold(const Place& place, const std::string& name, const std::string& line, Closer& file)
    {
        if (fstat(file.Fd, &Own.St) != 0) return errno;
        if (Own.ReadText(file.Fd) != 0) Own.Text = line;
        const int folder = fcntl(place.Folder, F_DUPFD_CLOEXEC, 0);
        if (folder < 0) {
            const int err = errno;
            (void)TakeAway(place.Folder, name, place.Base, Own);
            return err;
        }
        Folder = folder;
        Name = name;
        Base = place.Base;
        Fd = file.Fd;
        file.Fd = -1;
        return 0;
    }

    int Folder = -1;  // the folder that holds it
    std::string Name, Base;
    Judged Own;   // the lock file, as made
    int Fd = -1;  // open, so that its number is not given to another file
};
}  // namespace

int IniFile::WriteLocked()
{
    // A writer that waited for the lock while another replaced the file
    // tries again on the new one; it steps back a moment, longer each time,
    // so that a writer that keeps losing that race to a busy one gets its
    // turn.
    const auto end = std::chrono::steady_clock::now() + RetryFor;
    for (int attempt = 1;; ++attempt) {
        const int err = WriteAttempt(end);
        if (err != Again) return err;
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(attempt, 20)));
    }
    // Another writer at work on the file all along.
    return EAGAIN;
}

int IniFile::WriteAttempt(std::chrono::steady_clock::time_point until)
{
    // The file is opened once (twice where a lock file is waited for), never
    // waiting, and everything after goes through what that open gave: what
    // stands at the name is then only ever looked at, never opened again, so
    // nothing renamed into it in the meantime (a FIFO) is waited on or
    // written into. Only a regular file is written: anything else (a FIFO,
    // a device) is refused at once.
    struct stat held {};
    int err = 0;
    Closer file{OpenForWrite(FileName.c_str(), &held, &err)};
    // Gone since it was read: written anew from the lines held.
    if (file.Fd < 0 && err != ENOENT) return err;
    // The file is locked and read again, and this object's changes made on
    // what it holds now: another writer that read it at the same time and
    // wrote first keeps its keys. A writer that replaced the file while this
    // one waited for its lock leaves the lock on a file no longer there: the
    // new one is locked instead.
    bool locked = false;
    if (file.Fd >= 0 && (err = Lock(file.Fd, LOCK_EX, &locked)) != 0) return err;
    Place place;
    if ((err = place.Find(FileName.str())) != 0) return err;
    // Where the file system keeps no locks, the lock file beside the file
    // stands in for the lock, and the file is opened again under it: the one
    // opened may have been replaced while this writer waited. A save that
    // gets neither fails and says why, rather than lose another's keys.
    LockFile beside;
    if (file.Fd >= 0 && !locked) {
        std::string told;
        if ((err = beside.Take(place, until, &told)) != 0) {
            ErrorCause = told;
            return err;
        }
        close(file.Fd);
        file.Fd = OpenForWrite(FileName.c_str(), &held, &err);
        if (file.Fd < 0 && err != ENOENT) return err;
        if ((err = place.Find(FileName.str())) != 0) return err;
    }
    if (file.Fd >= 0 ? !place.Holds(held) : place.Exists) return Again;
    // What a write killed on its way left beside the file goes, once nobody
    // else can be writing it.
    if (locked || beside.Held()) RemoveLeftBehind(place);
    std::string old;
    if (file.Fd >= 0) {
        if ((err = ReadAll(file.Fd, old)) != 0) return err;
        ParseLines(old, Lines);
        for (const Change& c : Changes) Apply(c);
    }
    std::string text;
    for (const WString& l : Lines) {
        text.append(l.c_str(), l.size());
        text += '\n';
    }
    // Written to a new file beside it that then takes its name, so that a
    // failure leaves the old file whole.
    std::string temp;
    err = WriteTemp(place, file.Fd >= 0 ? &held : nullptr, text, &temp);
    if ((err == EACCES || err == EPERM) && file.Fd >= 0) {
        // A folder that refuses a new file beside a writable one: the file is
        // written in place as the last resort rather than the settings lost.
        if (!Unchanged(FileName.str(), file.Fd, held, old) || (beside.Held() && !beside.StillHeld())) return Again;
        err = PutText(file.Fd, text);
        if (err != 0) (void)PutText(file.Fd, old);
        return err;
    }
    if (err != 0) return err;
    // Just before the new file takes the name, the name must still lead to
    // the file read, holding what was read: another program may have written
    // into it or replaced it, and the write is then made again on what that
    // one left. A lock file must still be this writer's: one that stalled so
    // long that its lock was taken over starts again. A file that was
    // missing only takes a name still free.
    if (file.Fd >= 0 && (!Unchanged(FileName.str(), file.Fd, held, old) || (beside.Held() && !beside.StillHeld()))) {
        unlinkat(place.Folder, temp.c_str(), 0);
        return Again;
    }
    if (file.Fd >= 0) err = renameat(place.Folder, temp.c_str(), place.Folder, place.Base.c_str()) == 0 ? 0 : errno;
    else err = PutNew(place, temp);
    if (err != 0) {
        unlinkat(place.Folder, temp.c_str(), 0);
        return err == EEXIST && file.Fd < 0 ? Again : err;
    }
    // The new name lasts through a power cut only once its folder is on the
    // disk too; the file is in place by now whatever this says.
    if (place.Syncable) (void)fsync(place.Folder);
    return 0;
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
    ErrorCause = WString();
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
