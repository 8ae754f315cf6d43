// Output files written whole: a temporary file renamed onto a regular
// target, or the target itself when it is a device or a FIFO.
#include "virko/wholefile.h"

#include "virko/tempfiles.h"
#include "virko/readfile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

std::atomic<unsigned> TempCounter{0};

// Set by a program for which a target that is no regular file is refused.
std::atomic<bool> SpecialTargetsRefused{false};

// Opens a target that is written in place. A program that refuses special
// files opens without waiting (what was a regular file when looked at may be
// a FIFO by now) and writes with a blocking descriptor afterwards.
int OpenInPlace(int Folder, const char* Base, int Flags)
{
    const bool Refusing = SpecialTargetsRefused.load();
    const int Fd = ::openat(Folder, Base, Flags | (Refusing ? O_NONBLOCK : 0));
    if (Fd < 0 || !Refusing)
        return Fd;
    struct stat St;
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
        ::close(Fd);
        errno = NotRegularFile;
        return -1;
    }
    const int Now = ::fcntl(Fd, F_GETFL);
    if (Now != -1)
        (void)::fcntl(Fd, F_SETFL, Now & ~O_NONBLOCK);
    return Fd;
}

// Opens the folder Dir (relative to At) for the writer: readable, so that it
// can be synced after the rename; a folder this process may pass through but
// not list is still opened, as a path only. -1 with errno set on failure.
int OpenFolder(int At, const std::string& Dir, bool& Syncable)
{
    int Fd = ::openat(At, Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Syncable = Fd >= 0;
    if (Fd < 0 && errno == EACCES)
        Fd = ::openat(At, Dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return Fd;
}

// True when the folder is a descriptor table (/proc/self/fd, /dev/fd): a name
// there is an open descriptor, and the file behind it is in use under that
// descriptor; replacing it would hide what the process writes there.
bool IsDescriptorFolder(int Fd)
{
    struct statfs Fs;
    return ::fstatfs(Fd, &Fs) == 0 && Fs.f_type == PROC_SUPER_MAGIC;
}

// True when Name in the descriptor folder Fd is a descriptor of this
// process that is not open for writing, such as a standard stream that the
// program was started without and holds read-only: a write through it fails
// with EBADF, and so does its reopening for writing, which would otherwise
// reach the file it is held on and lose what is written there unsaid.
bool IsOwnUnwritableDescriptor(int Fd, const std::string& Name)
{
    if (Name.empty() || Name.find_first_not_of("0123456789") != std::string::npos || Name.size() > 9)
        return false;
    struct stat Folder, Own;
    if (::fstat(Fd, &Folder) != 0)
        return false;
    bool Ours = false;
    for (const char* Table : {"/proc/self/fd", "/proc/thread-self/fd"})
        if (::stat(Table, &Own) == 0 && Own.st_dev == Folder.st_dev && Own.st_ino == Folder.st_ino)
            Ours = true;
    if (!Ours)
        return false;
    const int Flags = ::fcntl(std::atoi(Name.c_str()), F_GETFL);
    return Flags != -1 && (Flags & O_ACCMODE) == O_RDONLY;
}

// Writes the whole buffer at the descriptor's position: 0 or an errno value.
int WriteAll(int Fd, const char* P, size_t Size)
{
    while (Size > 0) {
        ssize_t N = ::write(Fd, P, Size);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (N == 0)
            return EIO;
        P += N;
        Size -= static_cast<size_t>(N);
    }
    return 0;
}

}  // namespace

void RefuseSpecialTargets(bool On) { SpecialTargetsRefused = On; }

int CheckOutputTarget(const char* Name)
{
    struct stat St;
    if (Name == nullptr || *Name == 0)
        return ENOENT;
    if (::stat(Name, &St) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(St.st_mode))
        return EISDIR;
    return S_ISREG(St.st_mode) ? 0 : NotRegularFile;
}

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

void WholeFileWriter::CloseFolder()
{
    if (Folder >= 0)
        ::close(Folder);
    Folder = -1;
    FolderSyncable = false;
}

int WholeFileWriter::Open()
{
    Discard();
    Failed = 0;
    Direct = false;
    if (Name.empty())
        return ENOENT;
    // The target is reached from its folder, which is opened by the name as
    // given: nothing here needs the full path, so a folder deeper than the
    // path limit works, and what is replaced is exactly what the name leads
    // to when this runs. Links are followed hop by hop from the folder that
    // holds them.
    std::string Path = Name;  // the current hop, relative to the folder At
    std::string Shown;        // the text of the current folder, for TempName
    int At = AT_FDCWD;
    struct stat Old = {};
    bool Exists = false;
    for (int Hop = 0;; ++Hop) {
        if (Hop == 40) {
            CloseFolder();
            return ELOOP;
        }
        size_t Slash = Path.rfind('/');
        Base = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
        // A name that ends with a separator can only be a folder.
        if (Base.empty()) {
            CloseFolder();
            return EISDIR;
        }
        std::string Dir = Slash == std::string::npos ? std::string(".") : Path.substr(0, Slash == 0 ? 1 : Slash);
        bool Syncable = false;
        int Fd = OpenFolder(At, Dir, Syncable);
        if (Fd < 0) {
            int Err = errno;
            CloseFolder();
            return Err;
        }
        if (Slash != std::string::npos)
            Shown = (Path[0] == '/' ? std::string() : Shown) + Path.substr(0, Slash + 1);
        CloseFolder();
        Folder = Fd;
        FolderSyncable = Syncable;
        At = Folder;
        if (IsDescriptorFolder(Folder)) {
            // Written through the descriptor, after what is there, as the
            // descriptor's own writes would be (a shell has truncated it if asked).
            if (IsOwnUnwritableDescriptor(Folder, Base)) {
                CloseFolder();
                return EBADF;
            }
            struct stat St;
            bool Regular = ::fstatat(Folder, Base.c_str(), &St, 0) == 0 && S_ISREG(St.st_mode);
            if (!Regular && SpecialTargetsRefused.load()) {
                CloseFolder();
                return NotRegularFile;
            }
            Handle = OpenInPlace(Folder, Base.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (Regular ? O_APPEND : 0));
            int Err = Handle < 0 ? errno : 0;
            Direct = Handle >= 0;
            CloseFolder();
            return Err;
        }
        if (::fstatat(Folder, Base.c_str(), &Old, AT_SYMLINK_NOFOLLOW) != 0) {
            int Err = errno;
            if (Err == ENOENT)
                break;  // a new file
            CloseFolder();
            return Err;
        }
        if (S_ISLNK(Old.st_mode)) {
            // Followed: the file it names is replaced (or made) and the link stays.
            char Buf[PATH_MAX];
            ssize_t N = ::readlinkat(Folder, Base.c_str(), Buf, sizeof Buf);
            if (N < 0 || size_t(N) >= sizeof Buf) {
                int Err = N < 0 ? errno : ENAMETOOLONG;
                CloseFolder();
                return Err;
            }
            Path.assign(Buf, static_cast<size_t>(N));
            if (Path.empty()) {
                CloseFolder();
                return ENOENT;
            }
            continue;
        }
        if (S_ISDIR(Old.st_mode)) {
            CloseFolder();
            return EISDIR;
        }
        if (!S_ISREG(Old.st_mode)) {
            if (SpecialTargetsRefused.load()) {
                CloseFolder();
                return NotRegularFile;
            }
            // A device, a FIFO: nothing to rename onto it; written in place.
            Handle = ::openat(Folder, Base.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            int Err = Handle < 0 ? errno : 0;
            Direct = Handle >= 0;
            CloseFolder();
            return Err;
        }
        // A file the user made read-only (or may not write for any other
        // reason) is refused, whoever could rename over it.
        if (::faccessat(Folder, Base.c_str(), W_OK, AT_EACCESS) != 0) {
            int Err = errno;
            CloseFolder();
            return Err;
        }
        Exists = true;
        break;
    }

    // A new file with an asked mode is created with at most those bits, so it
    // is never wider than asked, not even while empty, and then given exactly
    // them, as the umask may have taken some.
    bool Asked = !Exists && NewMode >= 0;
    const mode_t Mode = Asked ? static_cast<mode_t>(NewMode & 0777) : 0666;
    // The target's name with a tail shows what a left-over file was for; a
    // name that is already as long as names may be gets a short one instead.
    bool Short = false;
    for (unsigned Try = 0; Handle < 0 && Try < 100; ++Try) {
        char Tail[64];
        std::snprintf(Tail, sizeof Tail, ".%ld.%u.tmp", static_cast<long>(::getpid()),
                      TempCounter.fetch_add(1));
        TempBase = Short ? std::string(Tail) : Base + Tail;
        // Kept before it exists, so that INT, TERM or HUP at any moment from
        // here on removes it.
        Token = KeepTemporary(Folder, TempBase.c_str());
        Handle = ::openat(Folder, TempBase.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
        if (Handle >= 0)
            TemporaryMade(Token);
        if (Handle < 0) {
            int Err = errno;
            ForgetTemporary(Token);
            Token = -1;
            TempBase.clear();
            if (Err == ENAMETOOLONG && !Short) {
                Short = true;
                continue;
            }
            if (Err != EEXIST) {
                CloseFolder();
                return Err;
            }
        }
    }
    if (Handle < 0) {
        CloseFolder();
        return EEXIST;
    }
    // The name a caller opens the temporary file by: beside the target as
    // given, or through the folder's descriptor when that text is too long.
    Temp = Shown + TempBase;
    if (Temp.size() >= PATH_MAX)
        Temp = "/proc/self/fd/" + std::to_string(Folder) + "/" + TempBase;
    if (Asked && ::fchmod(Handle, Mode) != 0) {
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
    if (Failed == 0)
        Failed = WriteAll(Handle, static_cast<const char*>(Data), Size);
    return Failed;
}

int WholeFileWriter::WriteFrom(const char* Source)
{
    int Err = 0;
    const int In = OpenRegularFile(Source, &Err);
    if (In < 0)
        return Err;
    std::unique_ptr<char[]> Buf(new char[65536]);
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
        if (Err == 0 && ::renameat(Folder, TempBase.c_str(), Folder, Base.c_str()) != 0) {
            Err = errno;
            // A signal that removes the temporaries took this one away: the
            // process ends by it, with nothing more to say.
            HoldIfEnding();
        }
        if (Err != 0)
            ::unlinkat(Folder, TempBase.c_str(), 0);
        // The new name lasts through a power cut only once its folder is on
        // the disk too. The file is in place by now whatever this says: a
        // folder that cannot be synced does not make the write a failure.
        else if (FolderSyncable)
            (void)::fsync(Folder);
        ForgetTemporary(Token);
        Token = -1;
        Temp.clear();
        TempBase.clear();
        CloseFolder();
    }
    Failed = Err;
    return Err;
}

void WholeFileWriter::Discard()
{
    if (Handle >= 0)
        ::close(Handle);
    Handle = -1;
    if (!TempBase.empty() && Folder >= 0)
        ::unlinkat(Folder, TempBase.c_str(), 0);
    ForgetTemporary(Token);
    Token = -1;
    Temp.clear();
    TempBase.clear();
    CloseFolder();
}

int WriteWholeFile(const char* Target, const void* Data, size_t Size, const time_t* ModTime, int NewFileMode)
{
    WholeFileWriter Out(Target ? Target : "", NewFileMode);
    int Err = Out.Open();
    if (Err == 0)
        Err = Out.Write(Data, Size);
    if (Err == 0)
        Err = Out.Commit(ModTime);
    Out.Discard();
    if (Err != 0)
        errno = Err;
    return Err;
}
