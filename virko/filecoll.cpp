// File status records and directory reading.
#include "virko/filecoll.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>

#include "virko/check.h"
#include "virko/filepath.h"

namespace {

// Takes the status of files and gathers the entries of a directory into a collection sorted by
// name. Both readers empty the collection, walk the directory, build a FileInfo for each wanted
// entry, whose constructor queries the status, and pass it to Keep. An entry whose status cannot
// be read is left out and reading goes on, so a nonzero result can come with a filled collection.
StreamableClass FileInfoClass(FileInfo::Build, FileInfo::ClassID);
StreamableClass FileInfoCollClass(FileInfoColl::Build, FileInfoColl::ClassID);

// The directory, open for reading, closed with the scope.
struct DirHandle {
    // Null when the directory could not be opened; callers test it before readdir.
    DIR* D;
    explicit DirHandle(const char* Name) : D(::opendir(Name)) {}
    ~DirHandle()
    {
        if (D != nullptr)
            ::closedir(D);
    }
};

// Inserts F into C, or drops it when C already holds that name.
void Keep(FileInfoColl& C, FileInfo* F)
{
    // Takes ownership of F. An unchanged count is the sign that Insert refused it, so F may be
    // gone afterwards and callers must not touch it.
    int Before = C.GetCount();
    C.Insert(F);
    if (C.GetCount() == Before)
        delete F;
}

}  // namespace

FileInfo::FileInfo(const String& N) : Name(N) { Update(); }

Streamable* FileInfo::Build() { return new FileInfo(StreamableInit); }

void FileInfo::Update()
{
    struct stat St;
    // stat follows symbolic links, so the data describes the target, and a link without a target
    // gives an error.
    if (::stat(Name.c_str(), &St) != 0) {
        Error = static_cast<uint16_t>(errno);
        return;
    }
    Error = 0;
    Device = static_cast<uint16_t>(St.st_dev);
    // Only the low 16 bits are kept: inode 65537 is stored as 1, so equal Inode values do not
    // prove that two names are one file.
    Inode = static_cast<uint16_t>(St.st_ino);
    Mode = static_cast<uint16_t>(St.st_mode);
    Links = static_cast<uint16_t>(St.st_nlink);
    User = static_cast<uint16_t>(St.st_uid);
    Group = static_cast<uint16_t>(St.st_gid);
    DeviceType = static_cast<uint16_t>(St.st_rdev);
    Size = static_cast<uint32_t>(St.st_size);
    AccessTime = static_cast<uint32_t>(St.st_atime);
    ModTime = static_cast<uint32_t>(St.st_mtime);
    ChangeTime = static_cast<uint32_t>(St.st_ctime);
}

String FileInfo::ModeString() const
{
    PRECONDITION(Error == 0);
    char M[11];
    // The top four bits hold the file type, the low nine the permissions: 0x81A4 (octal 100644)
    // gives "-rw-r--r--".
    switch (Mode & 0xF000) {
    case 0x8000: M[0] = '-'; break;
    case 0x4000: M[0] = 'd'; break;
    case 0x2000: M[0] = 'c'; break;
    case 0xA000: M[0] = 'l'; break;
    case 0x6000: M[0] = 'b'; break;
    case 0x1000: M[0] = 'p'; break;
    case 0xC000: M[0] = 's'; break;
    default: M[0] = '?'; break;
    }
    const char Letters[] = "rwxrwxrwx";
    for (int I = 0; I < 9; ++I)
        M[1 + I] = (Mode & (0400 >> I)) ? Letters[I] : '-';
    // These marks replace an execute letter, so they must follow the loop: octal 4755 on a regular
    // file gives "-rwsr-xr-x".
    if (Mode & 0x800)
        M[3] = 's';
    if (Mode & 0x400)
        M[6] = 's';
    if (Mode & 0x200)
        M[9] = 't';
    M[10] = '\0';
    return String(M);
}

void FileInfo::Store(Stream& S) const
{
    // Load must read in exactly this order.
    Name.Store(S);
    S << Error << Device << Inode << Mode << Links << User << Group << DeviceType;
    S << Size << AccessTime << ModTime << ChangeTime;
}

void FileInfo::Load(Stream& S)
{
    Name.Load(S);
    S >> Error >> Device >> Inode >> Mode >> Links >> User >> Group >> DeviceType;
    S >> Size >> AccessTime >> ModTime >> ChangeTime;
}

FileInfoColl::FileInfoColl(int Limit, int Delta, int ShouldDelete, int AllowDuplicates)
    : SortedCollection<FileInfo, String>(Limit, Delta, ShouldDelete)
{
    Duplicates = static_cast<unsigned short>(AllowDuplicates);
}

// Upper case sorts before lower case, and "file10" before "file9".
int FileInfoColl::Compare(const String* A, const String* B) const { return std::strcmp(A->c_str(), B->c_str()); }

Streamable* FileInfoColl::Build() { return new FileInfoColl(StreamableInit); }

int ReadDirEntries(FileInfoColl& C, String& Dir, const String& Pattern, int Mask, int Attr)
{
    C.FreeAll();
    if (Dir.IsEmpty())
        Dir = GetCurrentDir();
    DelPathSep(Dir);
    DirHandle D(Dir.c_str());
    if (D.D == nullptr)
        return errno;
    // From here on Dir is the prefix to which each entry's name is appended.
    AddPathSep(Dir);
    int Result = 0;
    while (struct dirent* E = ::readdir(D.D)) {
        if (!WildMatch(E->d_name, Pattern))
            continue;
        auto* F = new FileInfo(Dir + E->d_name);
        if (F->Error != 0) {
            Result = F->Error;
            delete F;
            continue;
        }
        // An entry stays when at least one bit of Mask differs between its mode and Attr. With
        // Mask 0x4000, Attr 0x4000 drops directories and Attr 0 keeps only them; Mask 0 drops
        // everything.
        if (((F->Mode ^ Attr) & Mask) == 0) {
            delete F;
            continue;
        }
        Keep(C, F);  // names keep their case: Linux file systems preserve it
    }
    return Result;
}

int ReadDir(FileInfoColl& C, const String& Path)
{
    C.FreeAll();
    String Dir = MakeAbsPath(Path);
    DelPathSep(Dir);
    DirHandle D(Dir.c_str());
    if (D.D == nullptr)
        return errno;
    // DelPathSep leaves a lone "/" as it is, so the root can be recognised by this comparison.
    bool Root = Dir == "/";
    String Prefix = Dir;
    AddPathSep(Prefix);
    int Result = 0;
    while (struct dirent* E = ::readdir(D.D)) {
        if (std::strcmp(E->d_name, "..") == 0 && Root)
            continue;  // the root has no parent
        auto* F = new FileInfo(Prefix + E->d_name);
        if (F->Error != 0) {
            Result = F->Error;
            delete F;
            continue;
        }
        Keep(C, F);
    }
    return Result;
}
