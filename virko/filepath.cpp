// Path names and file operations on Linux paths.
#include "virko/filepath.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "virko/check.h"
#include "virko/tempfiles.h"
#include "virko/wholefile.h"

// Takes path names apart and rebuilds them as text, and copies, moves, creates and removes files.
// A directory is handed on with its trailing separator, so that a name can be appended directly;
// MakeAbsPath, GetCurrentDir and the SplitPath functions rely on this. The operations that change
// files return 0 or an errno value, while queries report failure with -1 or an empty string.
// FileMove falls back on FileCopy, and a name from GetTempName should be given up through
// RemoveFile, which also ends its registration.
char PathSep = '/';
char ListSep = ';';
// FileMove renames through this pointer, so a replacement that returns nonzero leads it into the
// copying branch.
int (*FileMoveRename)(const char* From, const char* To) = std::rename;

namespace {

int LastSep(const String& Path) { return Path.FindLastChar(PathSep); }

bool EndsWithSep(const String& Path)
{
    uint32_t N = Path.GetLength();
    return N > 0 && Path[N - 1] == PathSep;
}

// Removes every "/./" (down to one separator) and every "name/../".
void Normalise(String& P)
{
    const char Dot[] = {PathSep, '.', PathSep, '\0'};
    const char DotDot[] = {PathSep, '.', '.', PathSep, '\0'};
    // Must run before the ".." pass, which would otherwise take "." for a name: "/a/./../" would
    // become "/a/" instead of "/". Each deletion shortens P, so the loop ends.
    for (int I; (I = P.FindStr(Dot)) >= 0;)
        P.Delete(static_cast<uint32_t>(I), 2);
    for (int I; (I = P.FindStr(DotDot)) >= 0;) {
        int Before = -1;
        for (int J = I - 1; J >= 0; --J)
            if (P[static_cast<uint32_t>(J)] == PathSep) {
                Before = J;
                break;
            }
        if (Before >= 0)
            P.Delete(static_cast<uint32_t>(Before), static_cast<uint32_t>(I + 3 - Before));
        else
            P.Delete(static_cast<uint32_t>(I), 3);
    }
}

bool StatOf(const String& Name, struct stat& St) { return ::stat(Name.c_str(), &St) == 0; }

// True when both names lead to one file: copying it onto itself would
// truncate it, and moving it would first remove it.
bool SameFile(const String& A, const String& B)
{
    struct stat SA, SB;
    // An inode number is unique only within its device, so both are compared. Hard links and
    // symbolic links to one file count as the same; a missing file equals nothing.
    return StatOf(A, SA) && StatOf(B, SB) && SA.st_dev == SB.st_dev && SA.st_ino == SB.st_ino;
}

}  // namespace

int IsUNCPath(const String&) { return 0; }
int HasDrive(const String&) { return 0; }

int IsAbsPath(const String& Path) { return Path.GetLength() > 0 && Path[0] == PathSep ? 1 : 0; }

void AddPathSep(String& Path)
{
    // An empty path stays empty, because a separator would turn it into the root.
    if (Path.GetLength() > 0 && !EndsWithSep(Path))
        Path += PathSep;
}

void DelPathSep(String& Path)
{
    // The root stays; two separators alone become the root.
    if (Path.GetLength() > 1 && EndsWithSep(Path))
        Path.Truncate(Path.GetLength() - 1);
}

void SplitPath(const String& Path, String& Dir, String& Name)
{
    int P = LastSep(Path);
    if (P >= 0) {
        // Dir + Name is again Path: "/usr/lib/x" gives "/usr/lib/" and "x". Dir must not be the
        // same object as Path, which is read once more after this assignment.
        Dir = Path.SubStr(0, static_cast<uint32_t>(P + 1));
        Name = Path.SubStr(static_cast<uint32_t>(P + 1), Path.GetLength());
    } else {
        Dir = "";
        Name = Path;
    }
}

void SplitPath(const String& Path, String& Dir, String& Name, String& Ext)
{
    String Whole;
    SplitPath(Path, Dir, Whole);
    // Searching only the last part keeps dots in directory names out of it. The extension includes
    // its dot and starts at the last one: "a.tar.gz" gives "a.tar" and ".gz", ".profile" an empty
    // name and ".profile".
    int E = Whole.FindLastChar('.');
    if (E < 0) {
        Name = Whole;
        Ext = "";
    } else {
        Name = Whole.SubStr(0, static_cast<uint32_t>(E));
        Ext = Whole.SubStr(static_cast<uint32_t>(E), Whole.GetLength());
    }
}

void AddDefaultExt(String& Path, const String& Ext)
{
    String Dir, Name, OldExt;
    SplitPath(Path, Dir, Name, OldExt);
    // Ext must bring its own dot. A name ending in a dot has the extension "." and is left alone.
    if (OldExt.IsEmpty())
        Path += Ext;
}

void ChangeExt(String& Path, const String& Ext)
{
    String Dir, Name, OldExt;
    SplitPath(Path, Dir, Name, OldExt);
    Path = Dir + Name + Ext;
}

int HasWildcards(const String& S) { return std::strpbrk(S.c_str(), "*?[]{}") != nullptr ? 1 : 0; }

String MakeAbsPath(const String& Dir)
{
    if (Dir.IsEmpty())
        return GetCurrentDir();
    String P = IsAbsPath(Dir) ? Dir : GetCurrentDir() + Dir;
    // Normalise finds "." and ".." only between two separators, so one must be added first for a
    // path ending in "..".
    AddPathSep(P);
    Normalise(P);
    return P;
}

String MakeAbsName(const String& Path)
{
    String Dir, Name;
    SplitPath(Path, Dir, Name);
    // Only the directory part is normalised; a last part of ".." stays in the result.
    return MakeAbsPath(Dir) + Name;
}

String ShortPath(String& Path, unsigned MaxLen)
{
    int A = Path.FindChar(PathSep);
    if (Path.GetLength() <= MaxLen || A < 0)
        return Path;
    // Replaces as few leading directories as possible, keeping the text up to the first separator.
    // "/usr/share/doc/x" with MaxLen 12 is tried as "/.../share/doc/x" (16 characters), then
    // becomes "/.../doc/x" (10). When nothing fits, Path stays longer than MaxLen.
    for (uint32_t Q = static_cast<uint32_t>(A) + 1; Q < Path.GetLength(); ++Q) {
        if (Path[Q] != PathSep)
            continue;
        String Candidate = Path.SubStr(0, static_cast<uint32_t>(A) + 1) + "..." +
                           Path.SubStr(Q, Path.GetLength());
        if (Candidate.GetLength() <= MaxLen) {
            Path = Candidate;
            return Path;
        }
    }
    return Path;
}

String SearchPathList(String& PathList, const String& Name, int AccessMode)
{
    // Entries are removed from PathList as they are tried, so after a hit the caller can call
    // again to search the rest. Empty entries are skipped and do not mean the current directory.
    while (!PathList.IsEmpty()) {
        String Dir;
        int Cut = PathList.FindChar(ListSep);
        if (Cut >= 0) {
            Dir = PathList.SubStr(0, static_cast<uint32_t>(Cut));
            PathList.Delete(0, static_cast<uint32_t>(Cut) + 1);
        } else {
            Dir = PathList;
            PathList = "";
        }
        if (Dir.IsEmpty())
            continue;
        String Full = MakeAbsPath(Dir) + Name;
        if (FileExists(Full, AccessMode))
            return Full;
    }
    return String();
}

int FileExists(const String& Name, int AccessMode)
{
    return ::access(Name.c_str(), AccessMode) == 0 ? 1 : 0;
}

int32_t FileSize(const String& Name)
{
    struct stat St;
    // -1 stands for a missing file, for anything but a regular file and for sizes above
    // 2147483647.
    if (!StatOf(Name, St) || !S_ISREG(St.st_mode) || St.st_size > INT32_MAX)
        return -1;
    return static_cast<int32_t>(St.st_size);
}

int FileNameMatch(String& Name, String& Pattern)
{
    // Linux names are case-sensitive, so no case is folded.
    return WildMatch(Name, Pattern);
}

String GetTempName()
{
    // A name the C library would merely propose can be taken by someone else
    // before we open it; this one is created, empty and private, at once. It
    // is kept for removal should INT, TERM or HUP end the process before
    // RemoveFile does (made here rather than by mkstemp, so that it is kept
    // before it exists).
    const char* Base = std::getenv("TMPDIR");
    String Folder(Base != nullptr && *Base != '\0' ? Base : "/tmp");
    AddPathSep(Folder);
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int Try = 0; Try < 100; ++Try) {
        unsigned char Random[6];
        if (::getrandom(Random, sizeof Random, 0) != ssize_t(sizeof Random))
            return String();
        char Tail[16] = "virko";
        // Takes one of 62 characters for each byte; the - 1 leaves out the terminator of Letters.
        // Five letters and six more fill 11 of 16 places, and the zeros behind them end the
        // string.
        for (size_t I = 0; I < sizeof Random; ++I)
            Tail[5 + I] = Letters[Random[I] % (sizeof Letters - 1)];
        String Name = Folder + Tail;
        // Each attempt's registration is settled by TemporaryMade or ForgetTemporary, so a name
        // that belongs to another file does not stay registered.
        int Token = KeepTemporary(AT_FDCWD, Name.c_str());
        // O_EXCL makes the call fail if the name exists, even as a symbolic link.
        int Fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (Fd >= 0) {
            TemporaryMade(Token);
            ::close(Fd);
            return Name;
        }
        // Saved first, since ForgetTemporary may change errno. Only a name already taken is worth
        // another try; other errors would recur.
        const int Err = errno;
        ForgetTemporary(Token);
        if (Err != EEXIST) {
            errno = Err;
            return String();
        }
    }
    errno = EEXIST;
    return String();
}

int RemoveFile(const String& Name)
{
    const int Err = std::remove(Name.c_str()) == 0 ? 0 : errno;
    // A temporary file of GetTempName's is no longer removed on a signal.
    ForgetTemporaryName(Name.c_str());
    return Err;
}

int FileCopy(const String& Src, const String& Dst, int Flags)
{
    struct stat St;
    if ((Flags & fcNoReplace) && ::access(Dst.c_str(), F_OK) == 0)
        return EEXIST;
    // Taken before the copy, because reading Src can change its access time.
    if (!StatOf(Src, St))
        return errno;
    if (SameFile(Src, Dst))
        return EINVAL;
    // The copy replaces Dst only when it is complete, so a failure leaves an
    // existing Dst as it was.
    WholeFileWriter Out(Dst.c_str());
    int Err = Out.Open();
    if (Err == 0)
        Err = Out.WriteFrom(Src.c_str());
    if (Err == 0)
        Err = Out.Commit();
    if (Err != 0)
        return Err;
    if (Flags & (fcModTime | fcAccessTime)) {
        // UTIME_OMIT keeps Dst's own time where Src's is not asked for.
        struct timespec Times[2];
        Times[0] = St.st_atim;
        Times[1] = St.st_mtim;
        if (!(Flags & fcAccessTime))
            Times[0].tv_nsec = UTIME_OMIT;
        if (!(Flags & fcModTime))
            Times[1].tv_nsec = UTIME_OMIT;
        if (::utimensat(AT_FDCWD, Dst.c_str(), Times, 0) != 0)
            return errno;
    }
    // Comes last, so a failure in any earlier step leaves Src in place.
    if ((Flags & fcRemoveSrc) && std::remove(Src.c_str()) != 0)
        return errno;
    return 0;
}

int FileMove(const String& Src, const String& Dst, int Flags)
{
    if (SameFile(Src, Dst))
        return (Flags & fcNoReplace) ? EEXIST : 0;  // already where it should be
    if (Flags & fcNoReplace) {
        if (::access(Dst.c_str(), F_OK) == 0)
            return EEXIST;
        Flags &= ~fcNoReplace;
    } else if (::access(Dst.c_str(), F_OK) == 0 && std::remove(Dst.c_str()) != 0) {
        return errno;
    }
    // Any failure of the rename leads to the copy, whatever its errno.
    if (FileMoveRename(Src.c_str(), Dst.c_str()) == 0)
        return 0;
    // Renaming fails across file systems: copy, then remove the source.
    return FileCopy(Src, Dst, Flags | fcRemoveSrc);
}

int CreatePath(const String& Path)
{
    String P(Path);
    DelPathSep(P);
    struct stat St;
    if (StatOf(P, St))
        return S_ISDIR(St.st_mode) ? 0 : EACCES;
    // Enough when only the last directory is missing; otherwise the loop below builds the path
    // from the front.
    if (::mkdir(P.c_str(), 0777) == 0)
        return 0;
    int I = 0;
    if (IsAbsPath(P)) {
        I = P.FindChar(PathSep);
        CHECK(I >= 0);
        ++I;
    }
    // End runs up to the length itself so that the last part is handled too, and the length test
    // keeps P[End] within the string. "/a/b" starts at 1 and creates "/a" at 2 and "/a/b" at 4.
    // After a failure, directories already made remain.
    for (uint32_t End = static_cast<uint32_t>(I); End <= P.GetLength(); ++End) {
        if (End < P.GetLength() && P[End] != PathSep)
            continue;
        String Part = P.SubStr(0, End);
        if (Part.IsEmpty())
            continue;
        if (!StatOf(Part, St)) {
            if (::mkdir(Part.c_str(), 0777) != 0)
                return errno;
        } else if (!S_ISDIR(St.st_mode)) {
            return EACCES;
        }
    }
    return 0;
}

// Drive 0 stands for the whole file system; the functions that take a drive and check it treat
// other numbers as missing.
int GetCurrentDrive() { return 0; }
int SetCurrentDrive(int Drive) { return Drive == 0 ? 0 : -1; }
char GetCurrentDriveLetter() { return PathSep; }
int GetDrive(const String&) { return 0; }

String GetDriveDir(int, int Drive)
{
    if (Drive != 0)
        return String();
    // With a null buffer glibc allocates the result by malloc, so free must release it.
    std::unique_ptr<char, void (*)(void*)> Cwd(::getcwd(nullptr, 0), std::free);
    if (!Cwd)
        return String();
    String Dir(Cwd.get());
    AddPathSep(Dir);
    return Dir;
}

String GetCurrentDir() { return GetDriveDir(1, 0); }
String RootName(int)
{
    const char Root[] = {PathSep, '\0'};
    return String(Root);
}
int FileSysPreservesCase(int) { return 1; }
int FileSysIgnoresCase(int) { return 0; }

int IsValidNameChar(char C)
{
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from counting as negative and being
    // refused. It also rules out the zero byte, which strchr would find at the end of its list.
    if (static_cast<unsigned char>(C) <= ' ')
        return 0;
    return std::strchr("<>|+=:;,\"/\\[]", C) == nullptr ? 1 : 0;
}

int IsValidName(const String& Name)
{
    for (uint32_t I = 0; I < Name.GetLength(); ++I)
        if (!IsValidNameChar(Name[I]))
            return 0;
    // An empty name passes, as no character fails.
    return 1;
}

double DiskFreeOfPath(const String& Path)
{
    struct statvfs V;
    const char* P = Path.IsEmpty() ? "." : Path.c_str();
    if (::statvfs(P, &V) != 0)
        return -1.0;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Multiplying as
    // double avoids integer overflow on large disks.
    return static_cast<double>(V.f_frsize) * static_cast<double>(V.f_bavail);
}

double DiskFree(int Drive) { return Drive == 0 ? DiskFreeOfPath(".") : -1.0; }

int FileSysGetInfo(FileSysInfo& Info, int Drive)
{
    std::memset(Info.Name, 0, sizeof Info.Name);
    Info.AlwaysOne = 1;
    struct statfs Fs;
    if (Drive != 0 || ::statfs(".", &Fs) != 0) {
        // A drive that does not exist is an answer, not a reason to end.
        Info.MaxPath = Info.MaxName = Info.MaxBaseName = Info.MaxExt = 0;
        Info.LongNames = 0;
        Info.CurrentDir = RootName(0);
        return -1;
    }
    std::snprintf(Info.Name, sizeof Info.Name, "0x%lX", static_cast<unsigned long>(Fs.f_type));
    long MaxName = ::pathconf(".", _PC_NAME_MAX);
    long MaxPath = ::pathconf(".", _PC_PATH_MAX);
    // pathconf gives -1 both on failure and when there is no fixed limit; the usual Linux values
    // then stand in.
    Info.MaxName = MaxName > 0 ? static_cast<unsigned>(MaxName) : 255;
    // The system's path limit includes the terminating zero, so 4096 gives 4095 usable characters.
    Info.MaxPath = MaxPath > 0 ? static_cast<unsigned>(MaxPath) - 1 : 4095;
    Info.MaxBaseName = Info.MaxName;
    Info.MaxExt = Info.MaxName;
    Info.LongNames = 1;
    Info.CurrentDir = GetCurrentDir();
    return 0;
}
