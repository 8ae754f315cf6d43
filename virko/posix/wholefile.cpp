// Output files written whole: a temporary file renamed onto a regular
// target, or the target itself when it is a device or a FIFO.
#include "virko/wholefile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> TempCounter{0};

// The file a missing name is to be created as: a dangling symbolic link
// names it (the link stays and leads to the new file).
int FollowDanglingLinks(std::string& Path)
{
    for (int Hop = 0; Hop < 40; ++Hop) {
        struct stat St;
        if (::lstat(Path.c_str(), &St) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(St.st_mode))
            return 0;
        char Buf[PATH_MAX];
        ssize_t N = ::readlink(Path.c_str(), Buf, sizeof Buf - 1);
        if (N < 0)
            return errno;
        std::string To(Buf, static_cast<size_t>(N));
        if (!To.empty() && To[0] != '/') {
            size_t Slash = Path.rfind('/');
            To = (Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1)) + To;
        }
        Path = To;
    }
    return ELOOP;
}

// True when Name leads through a link to an open descriptor (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N): the file behind it is in use under that
// descriptor, and replacing it would hide what the process writes there.
bool ThroughOpenDescriptor(std::string Path)
{
    for (int Hop = 0; Hop < 40; ++Hop) {
        if (Path.rfind("/proc/", 0) == 0 || Path.rfind("/dev/fd/", 0) == 0)
            return true;
        struct stat St;
        if (::lstat(Path.c_str(), &St) != 0 || !S_ISLNK(St.st_mode))
            return false;
        char Buf[PATH_MAX];
        ssize_t N = ::readlink(Path.c_str(), Buf, sizeof Buf - 1);
        if (N < 0)
            return false;
        std::string To(Buf, static_cast<size_t>(N));
        if (!To.empty() && To[0] != '/') {
            size_t Slash = Path.rfind('/');
            To = (Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1)) + To;
        }
        Path = To;
    }
    return false;
}

// A new file with a fresh name beside Final, created exclusively with mode
// Mode (the umask applies); its descriptor, or -1 with errno set.
int CreateTemp(const std::string& Final, std::string& Temp, mode_t Mode)
{
    // The target's name with a tail shows what a left-over file was for; a
    // name that is already as long as names may be gets a short one instead.
    bool Short = false;
    for (unsigned Try = 0; Try < 100; ++Try) {
        char Tail[64];
        std::snprintf(Tail, sizeof Tail, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                      TempCounter.fetch_add(1));
        size_t Slash = Final.rfind('/');
        Temp = Short ? Final.substr(0, Slash == std::string::npos ? 0 : Slash + 1) + Tail : Final + Tail;
        int Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
        if (Fd < 0 && errno == ENAMETOOLONG && !Short) {
            Short = true;
            continue;
        }
        if (Fd >= 0 || errno != EEXIST)
            return Fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

int IsReadableRegularFile(const char* Name)
{
    struct stat St;
    if (Name == nullptr || ::stat(Name, &St) != 0 || !S_ISREG(St.st_mode))
        return 0;
    return ::access(Name, R_OK) == 0 ? 1 : 0;
}

WholeFileWriter::WholeFileWriter(std::string Target, int NewFileMode)
    : Name(std::move(Target)), NewMode(NewFileMode)
{
}

WholeFileWriter::~WholeFileWriter() { Discard(); }

int WholeFileWriter::Open()
{
    Discard();
    Failed = 0;
    Direct = false;
    Final = Name;
    if (Name.empty())
        return ENOENT;
    struct stat Old;
    bool Exists = false;
    if (::stat(Name.c_str(), &Old) == 0) {
        if (S_ISDIR(Old.st_mode))
            return EISDIR;
        if (S_ISREG(Old.st_mode) && !ThroughOpenDescriptor(Name)) {
            // The file behind any links; one that has no name of its own any
            // more is written in place.
            std::unique_ptr<char, void (*)(void*)> Real(::realpath(Name.c_str(), nullptr), std::free);
            struct stat At;
            if (Real && ::stat(Real.get(), &At) == 0 && At.st_dev == Old.st_dev && At.st_ino == Old.st_ino) {
                Final = Real.get();
                Exists = true;
            } else {
                Direct = true;
            }
        } else {
            Direct = true;
        }
    } else if (errno == ENOENT) {
        if (int Err = FollowDanglingLinks(Final))
            return Err;
    } else {
        return errno;
    }

    if (Direct) {
        // A regular file reached this way is written as the descriptor behind
        // it would be: after what is there (a shell has truncated it if asked).
        Handle = ::open(Name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(Old.st_mode) ? O_APPEND : 0));
        return Handle < 0 ? errno : 0;
    }
    // A new file with an asked mode is created with at most those bits, so it
    // is never wider than asked, not even while empty, and then given exactly
    // them, as the umask may have taken some.
    bool Asked = !Exists && NewMode >= 0;
    Handle = CreateTemp(Final, Temp, Asked ? static_cast<mode_t>(NewMode & 0777) : 0666);
    if (Handle < 0) {
        Temp.clear();
        return errno;
    }
    if (Asked && ::fchmod(Handle, static_cast<mode_t>(NewMode & 0777)) != 0) {
        int Err = errno;
        Discard();
        return Err;
    }
    if (Exists) {
        // The replacement keeps the old file's owner where this process may
        // give it, and its permissions; set-id bits are not carried over to
        // new content.
        if (Old.st_uid != ::geteuid() || Old.st_gid != ::getegid())
            (void)::fchown(Handle, Old.st_uid, Old.st_gid);
        if (::fchmod(Handle, Old.st_mode & 01777) != 0) {
            int Err = errno;
            Discard();
            return Err;
        }
    }
    return 0;
}

int WholeFileWriter::Write(const void* Data, size_t Size)
{
    if (Handle < 0)
        return Failed ? Failed : EBADF;
    const char* P = static_cast<const char*>(Data);
    while (Size > 0 && Failed == 0) {
        ssize_t N = ::write(Handle, P, Size);
        if (N < 0) {
            if (errno != EINTR)
                Failed = errno;
            continue;
        }
        if (N == 0) {
            Failed = EIO;
            continue;
        }
        P += N;
        Size -= static_cast<size_t>(N);
    }
    return Failed;
}

int WholeFileWriter::WriteFrom(const char* Source)
{
    int In = ::open(Source, O_RDONLY | O_CLOEXEC);
    if (In < 0)
        return errno;
    std::unique_ptr<char[]> Buf(new char[65536]);
    int Err = 0;
    for (;;) {
        ssize_t Got = ::read(In, Buf.get(), 65536);
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got <= 0) {
            if (Got < 0)
                Err = errno;
            break;
        }
        if ((Err = Write(Buf.get(), static_cast<size_t>(Got))) != 0)
            break;
    }
    ::close(In);
    return Err;
}

int WholeFileWriter::Sync()
{
    if (Handle < 0)
        return Failed ? Failed : EBADF;
    // A terminal or a pipe cannot be synced, and says so.
    if (Failed == 0 && ::fsync(Handle) != 0 && !(Direct && (errno == EINVAL || errno == EROFS)))
        Failed = errno;
    return Failed;
}

int WholeFileWriter::Commit(const time_t* ModTime)
{
    if (Handle < 0)
        return Failed ? Failed : EBADF;
    int Err = Failed;
    if (Err == 0 && ModTime != nullptr && !Direct) {
        struct timespec Times[2];
        Times[0].tv_sec = Times[1].tv_sec = *ModTime;
        Times[0].tv_nsec = Times[1].tv_nsec = 0;
        if (::futimens(Handle, Times) != 0)
            Err = errno;
    }
    // A terminal or a pipe cannot be synced, and says so.
    if (Err == 0 && ::fsync(Handle) != 0 && !(Direct && (errno == EINVAL || errno == EROFS)))
        Err = errno;
    // Linux closes the descriptor even when close reports EINTR.
    if (::close(Handle) != 0 && Err == 0 && errno != EINTR)
        Err = errno;
    Handle = -1;
    if (!Direct) {
        if (Err == 0 && std::rename(Temp.c_str(), Final.c_str()) != 0)
            Err = errno;
        if (Err != 0)
            ::unlink(Temp.c_str());
        Temp.clear();
    }
    Failed = Err;
    return Err;
}

void WholeFileWriter::Discard()
{
    if (Handle >= 0)
        ::close(Handle);
    Handle = -1;
    if (!Temp.empty())
        ::unlink(Temp.c_str());
    Temp.clear();
}

int WriteWholeFile(const char* Target, const void* Data, size_t Size, const time_t* ModTime, int NewFileMode)
{
    WholeFileWriter Out(Target ? Target : "", NewFileMode);
    int Err = Out.Open();
    if (Err == 0)
        Err = Out.Write(Data, Size);
    if (Err == 0)
        Err = Out.Commit(ModTime);
    return Err;
}
