// Path names and file operations, in private temporary folders.
#include "virko/filepath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "envfixture.h"
#include "tempdir.h"
#include "test_util.h"

namespace {

// Changes the working folder for one test.
class InDir {
public:
    // Old is initialised before the body runs, so it holds the folder in force before chdir. With
    // a null buffer, getcwd allocates the string itself.
    explicit InDir(const std::string& Dir) : Old(getcwd(nullptr, 0)) { EXPECT_EQ(chdir(Dir.c_str()), 0); }
    // The old folder is restored first, because chdir still needs the string that free releases.
    ~InDir()
    {
        EXPECT_EQ(chdir(Old), 0);
        free(Old);
    }

private:
    // Owned by this object: allocated by getcwd and released with free, not delete.
    char* Old;
};

// The number of names in a folder besides "." and "..".
struct FileInfoCount {
    int Entries = 0;
    // A folder that cannot be opened counts as 0 entries, the same as an empty one.
    explicit FileInfoCount(const std::string& Dir)
    {
        if (DIR* D = opendir(Dir.c_str())) {
            // The comparison yields 1 or 0, so adding it counts just the names that are neither
            // "." nor "..".
            while (struct dirent* E = readdir(D))
                Entries += std::string(E->d_name) != "." && std::string(E->d_name) != "..";
            closedir(D);
        }
    }
};

// Binary mode keeps the bytes unchanged. A missing file gives an empty string, so a test that must
// tell missing from empty has to ask FileExists.
std::string ReadAll(const std::string& Name)
{
    std::ifstream In(Name, std::ios::binary);
    std::stringstream S;
    S << In.rdbuf();
    return S.str();
}

TEST(FilePath, Predicates)
{
    EXPECT_EQ(IsAbsPath(""), 0);
    EXPECT_EQ(IsAbsPath("/"), 1);
    EXPECT_EQ(IsAbsPath("/a"), 1);
    EXPECT_EQ(IsAbsPath("a/b"), 0);
    EXPECT_EQ(IsAbsPath("C:\\a"), 0);  // no drives on this platform
    EXPECT_EQ(HasDrive("C:x"), 0);
    EXPECT_EQ(IsUNCPath("//server/share"), 0);
    EXPECT_EQ(HasWildcards("a*"), 1);
    EXPECT_EQ(HasWildcards("{x}"), 1);
    EXPECT_EQ(HasWildcards("plain.txt"), 0);
}

TEST(FilePath, AddAndDeleteSeparators)
{
    // An empty path stays empty when a separator is added, as "/" would turn "no folder" into the
    // root. Deleting keeps a lone "/" for the same reason: without it the root would become an
    // empty path.
    struct { const char* In; const char* Added; const char* Deleted; } Cases[] = {
        {"", "", ""},
        {"/", "/", "/"},
        {"//", "//", "/"},
        {"/a/", "/a/", "/a"},
        {"a", "a/", "a"},
        {"a//", "a//", "a/"},  // only one separator goes
    };
    for (const auto& C : Cases) {
        // Both functions edit their argument in place, so each needs a copy of its own.
        String A(C.In), D(C.In);
        AddPathSep(A);
        DelPathSep(D);
        EXPECT_EQ(A, C.Added) << C.In;
        EXPECT_EQ(D, C.Deleted) << C.In;
    }
}

TEST(FilePath, Splitting)
{
    // The folder ends after the last slash and keeps it, and the extension starts at the last dot
    // of the remaining name and keeps that. Joining the three parts therefore gives the path back.
    // With ".profile" the last dot is the first character, so the name part is empty.
    struct { const char* Path; const char* Dir; const char* Name; const char* Ext; } Cases[] = {
        {"/a/b.txt", "/a/", "b", ".txt"},
        {"b.tar.gz", "", "b.tar", ".gz"},
        {"plain", "", "plain", ""},
        {".profile", "", "", ".profile"},
        {"/a.d/b", "/a.d/", "b", ""},   // a dot in the folder is no extension
        {"/a/", "/a/", "", ""},
        {"/", "/", "", ""},
        {"a\\b.c", "", "a\\b", ".c"},   // a backslash is part of a Linux name
    };
    for (const auto& C : Cases) {
        String Dir, Name, Ext, Dir2, Whole;
        SplitPath(C.Path, Dir, Name, Ext);
        EXPECT_EQ(Dir, C.Dir) << C.Path;
        EXPECT_EQ(Name, C.Name) << C.Path;
        EXPECT_EQ(Ext, C.Ext) << C.Path;
        // The form with two results leaves the extension on the name.
        SplitPath(C.Path, Dir2, Whole);
        EXPECT_EQ(Dir2, C.Dir);
        EXPECT_EQ(Whole, String(C.Name) + C.Ext);
    }
    String P("/x/prog");
    AddDefaultExt(P, ".tlc");
    EXPECT_EQ(P, "/x/prog.tlc");
    // The path already has an extension, so the default is ignored. ChangeExt replaces it in any
    // case, and an empty extension takes the dot away as well.
    AddDefaultExt(P, ".tlx");
    EXPECT_EQ(P, "/x/prog.tlc");
    ChangeExt(P, ".tlx");
    EXPECT_EQ(P, "/x/prog.tlx");
    ChangeExt(P, "");
    EXPECT_EQ(P, "/x/prog");
}

TEST(FilePath, AbsolutePaths)
{
    TempDir Dir;
    // Declared after Dir, so it is destroyed first and the old working folder is back before Dir
    // ends.
    InDir Here(Dir.Path());
    std::string Cwd = Dir.Path() + "/";
    // Every result ends in a separator. "." vanishes, ".." takes the name before it along, and at
    // the root ".." has nothing to remove. In "/a/b/../../c/" the first ".." removes b and the
    // second a, leaving "/c/". A doubled slash is not merged, and a relative path is first put
    // behind the working folder.
    struct { const char* In; std::string Out; } Cases[] = {
        {"/a/./b/../c", "/a/c/"},
        {"/a/b/../../c/", "/c/"},
        {"/./././a", "/a/"},
        {"/a/.//b", "/a//b/"},
        {"/../x", "/x/"},
        {"/a/b/..", "/a/"},
        {"x", Cwd + "x/"},
        {"", Cwd},
        {"x/../y", Cwd + "y/"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(MakeAbsPath(C.In), C.Out.c_str()) << C.In;
    // Resolved by the same steps as a folder path, but the last part is a file name and gets no
    // separator.
    EXPECT_EQ(MakeAbsName("sub/../f.txt"), (Cwd + "f.txt").c_str());
    EXPECT_EQ(MakeAbsName("/q/./f"), "/q/f");
    EXPECT_EQ(GetCurrentDir(), Cwd.c_str());
}

TEST(FilePath, ShortenedForDisplay)
{
    String P("/home/user/projects/v560/src/main.tlc");  // 37 characters
    // Folders are dropped from the middle until the text fits. "/.../src/main.tlc" has 17
    // characters; keeping "/v560" would make 22, over the limit of 20. The argument itself is
    // changed, as the next check shows.
    EXPECT_EQ(ShortPath(P, 20), "/.../src/main.tlc");
    EXPECT_EQ(P, "/.../src/main.tlc");
    String Q("/home/user/projects/v560/src/main.tlc");
    // Here the 22 characters with "/v560" fit, while "/projects" would add 9 and make 31.
    EXPECT_EQ(ShortPath(Q, 30), "/.../v560/src/main.tlc");
    String Fits("/a/b");
    // The path is exactly 4 characters long, so a length equal to the limit still counts as
    // fitting.
    EXPECT_EQ(ShortPath(Fits, 4), "/a/b");
    String NoSep("averyveryverylongname");
    EXPECT_EQ(ShortPath(NoSep, 5), "averyveryverylongname");
    String Never("/abcdefghij/klmnopqrstuvwxyz");
    // Even "/.../klmnopqrstuvwxyz" would have 21 characters, so the path is returned unchanged
    // rather than shortened to something that still does not fit.
    EXPECT_EQ(ShortPath(Never, 5), "/abcdefghij/klmnopqrstuvwxyz");  // the last name is never cut
    String Rel("ab/cdefgh/ijklmn/o");
    // A relative path keeps its first folder. "ab/.../o" has 8 characters, and "/ijklmn" would
    // bring it to 15, over 12.
    EXPECT_EQ(ShortPath(Rel, 12), "ab/.../o");
}

TEST(FilePath, SearchPathListReturnsTheFullName)
{
    TempDir Dir;
    ASSERT_EQ(mkdir((Dir / "a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((Dir / "b").c_str(), 0700), 0);
    Dir.Write("b/inc.tlh", "x");
    Dir.Write("a/other", "x");
    // The list holds empty entries, a missing folder and a folder without the file ahead of the
    // hit, all of which must be passed over. "b/" already ends in a separator, and the result must
    // not get a second one. The last entry is there to be left over.
    String List(String(";") + (Dir / "missing").c_str() + ";;" + (Dir / "a").c_str() + ";" +
                (Dir / "b/").c_str() + ";" + (Dir / "a").c_str());
    EXPECT_EQ(SearchPathList(List, "inc.tlh", 4), (Dir / "b/inc.tlh").c_str());
    EXPECT_EQ(List, (Dir / "a").c_str());  // consumed up to the hit
    // The second call goes on with the rest of the list. That is how a caller finds further hits,
    // and an empty result with an empty list means the search is over.
    EXPECT_TRUE(SearchPathList(List, "inc.tlh", 4).IsEmpty());
    EXPECT_TRUE(List.IsEmpty());
}

TEST(FilePath, FileQueries)
{
    TempDir Dir;
    std::string F = Dir.Write("f.bin", "12345");
    EXPECT_EQ(FileExists(F.c_str(), 0), 1);
    EXPECT_EQ(FileExists(F.c_str(), 4), 1);
    EXPECT_EQ(FileExists((Dir / "none").c_str(), 0), 0);
    EXPECT_EQ(FileSize(F.c_str()), 5);
    // -1 stands for a folder as well as a missing file, which keeps 0 free for an empty file.
    EXPECT_EQ(FileSize(Dir.Path().c_str()), -1);
    EXPECT_EQ(FileSize((Dir / "none").c_str()), -1);
    EXPECT_EQ(RemoveFile(F.c_str()), 0);
    // The error code is the return value itself, so callers need not look at errno.
    EXPECT_EQ(RemoveFile(F.c_str()), ENOENT);

    String N("Main.TLC"), Pat("*.tlc"), Pat2("*.TLC"), Empty(""), EmptyName("");
    EXPECT_EQ(FileNameMatch(N, Pat), 0);  // case-sensitive names
    EXPECT_EQ(FileNameMatch(N, Pat2), 1);
    // An empty pattern does not mean "everything": it matches nothing but the empty name.
    EXPECT_EQ(FileNameMatch(N, Empty), 0);
    EXPECT_EQ(FileNameMatch(EmptyName, Empty), 1);
}

TEST(FilePath, TempNamesAreFreshPrivateFiles)
{
    TempDir Dir;
    EnvFixture Env;
    // This has to come before the first GetTempName, which takes its folder from the variable.
    Env.Set("TMPDIR", Dir.Path().c_str());
    // Each call creates its file as well as naming it, which is why stat finds A below and the two
    // names cannot be equal.
    String A = GetTempName(), B = GetTempName();
    ASSERT_FALSE(A.IsEmpty());
    EXPECT_FALSE(A == B);
    // rfind with position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(std::string(A.c_str()).rfind(Dir.Path() + "/", 0), 0u);
    struct stat St;
    ASSERT_EQ(stat(A.c_str(), &St), 0);
    EXPECT_EQ(St.st_size, 0);
    // 077 covers the permission bits of group and others; none of them may be set.
    EXPECT_EQ(St.st_mode & 077, 0u);
}

TEST(FilePath, CreatePath)
{
    TempDir Dir;
    std::string File = Dir.Write("file", "x");
    // A regular file blocks the path with the same code whether it is the last part or one in the
    // middle. A folder that already exists counts as success.
    EXPECT_EQ(CreatePath(File.c_str()), EACCES);
    EXPECT_EQ(CreatePath((File + "/below").c_str()), EACCES);
    EXPECT_EQ(CreatePath(Dir.Path().c_str()), 0);
    EXPECT_EQ(CreatePath((Dir / "a/b/c/").c_str()), 0);
    struct stat St;
    EXPECT_EQ(stat((Dir / "a/b/c").c_str(), &St), 0);
    EXPECT_TRUE(S_ISDIR(St.st_mode));
    InDir Here(Dir.Path());
    EXPECT_EQ(CreatePath("r/s"), 0);  // relative, through a missing folder
    EXPECT_EQ(stat((Dir / "r/s").c_str(), &St), 0);
}

TEST(FilePath, CopyFlags)
{
    TempDir Dir;
    // Every seventh byte is overwritten with the low byte of its position, starting with a zero at
    // 0. A copy that stops at a zero byte or moves a block would not compare equal.
    std::string Big(100000, 'x');
    for (size_t I = 0; I < Big.size(); I += 7)
        Big[I] = static_cast<char>(I);
    std::string Src = Dir.Write("src", Big);
    std::string Dst = Dir.Write("dst", "old");
    // The refusal has to come before the target is opened for writing, or "old" would be lost.
    EXPECT_EQ(FileCopy(Src.c_str(), Dst.c_str(), fcNoReplace), EEXIST);
    EXPECT_EQ(ReadAll(Dst), "old");
    EXPECT_EQ(FileCopy((Dir / "none").c_str(), Dst.c_str(), 0), ENOENT);

    // Both times lie far in the past, so a copy that simply got the current time cannot match them
    // by accident. They also differ from each other, which shows up a mix-up of the two.
    struct timespec Times[2] = {{1000000000, 0}, {1100000000, 0}};  // access, modification
    struct { int Flags; bool Access; bool Mod; } Cases[] = {
        {0, false, false}, {fcModTime, false, true}, {fcAccessTime, true, false},
        {fcModTime | fcAccessTime, true, true},
    };
    for (const auto& C : Cases) {
        // The flag value in the name gives each case a new target, so no times are left over from
        // an earlier copy.
        std::string Out = Dir / ("copy" + std::to_string(C.Flags));
        // Reading the source may touch its access time, so set both each time.
        ASSERT_EQ(utimensat(AT_FDCWD, Src.c_str(), Times, 0), 0);
        EXPECT_EQ(FileCopy(Src.c_str(), Out.c_str(), C.Flags), 0);
        struct stat St;  // before reading the copy, which may touch its access time
        ASSERT_EQ(stat(Out.c_str(), &St), 0);
        EXPECT_EQ(St.st_atim.tv_sec == 1000000000, C.Access) << C.Flags;
        EXPECT_EQ(St.st_mtim.tv_sec == 1100000000, C.Mod) << C.Flags;
        EXPECT_EQ(ReadAll(Out), Big);
    }
    // This comes last because it removes the source that the cases above copy from.
    EXPECT_EQ(FileCopy(Src.c_str(), (Dir / "moved").c_str(), fcRemoveSrc), 0);
    EXPECT_EQ(FileExists(Src.c_str()), 0);
    EXPECT_EQ(ReadAll(Dir / "moved"), Big);
}

TEST(FilePath, FailedCopyLeavesTheOldFile)
{
    TempDir Dir;
    std::string Dst = Dir.Write("dst", "old");
    // A folder can be queried but not read: the copy fails after opening.
    EXPECT_EQ(FileCopy(Dir.Path().c_str(), Dst.c_str(), 0), EISDIR);
    EXPECT_EQ(ReadAll(Dst), "old");
    EXPECT_EQ(FileCopy(Dst.c_str(), (Dir / "no/such/folder").c_str(), 0), ENOENT);
    // Counted after both failed copies, as either could have left something. The one entry is
    // "dst".
    FileInfoCount Count(Dir.Path());
    EXPECT_EQ(Count.Entries, 1);  // no temporary file left behind
}

TEST(FilePath, CopyOrMoveOntoItselfLosesNothing)
{
    TempDir Dir;
    std::string A = Dir.Write("a", "alpha");
    // A hard link is a second name for the same file, so comparing the paths, even resolved ones,
    // would not reveal it. Copying onto it could empty the source, and fcRemoveSrc makes no
    // difference to the refusal.
    ASSERT_EQ(link(A.c_str(), (Dir / "hard").c_str()), 0);
    EXPECT_EQ(FileCopy(A.c_str(), A.c_str(), 0), EINVAL);
    EXPECT_EQ(FileCopy(A.c_str(), (Dir / "hard").c_str(), fcRemoveSrc), EINVAL);
    // Moving a file onto itself succeeds without doing anything, unlike copying. With fcNoReplace
    // the existing target decides first and gives EEXIST.
    EXPECT_EQ(FileMove(A.c_str(), (Dir / "./a").c_str(), 0), 0);
    EXPECT_EQ(FileMove(A.c_str(), A.c_str(), fcNoReplace), EEXIST);
    EXPECT_EQ(ReadAll(A), "alpha");
}

// Fails the way rename does between two file systems, so the fallback can be tested inside one
// folder.
int FailingRename(const char*, const char*)
{
    errno = EXDEV;
    return -1;
}

TEST(FilePath, MoveRenamesOrCopies)
{
    TempDir Dir;
    std::string A = Dir.Write("a", "alpha");
    std::string B = Dir.Write("b", "beta");
    EXPECT_EQ(FileMove(A.c_str(), B.c_str(), fcNoReplace), EEXIST);
    EXPECT_EQ(ReadAll(B), "beta");
    EXPECT_EQ(FileMove(A.c_str(), B.c_str(), 0), 0);  // replaces
    EXPECT_EQ(ReadAll(B), "alpha");
    EXPECT_EQ(FileExists(A.c_str()), 0);

    // Across file systems the rename fails: copy and remove the source.
    auto Saved = FileMoveRename;
    // The pointer is shared by the whole program, so it is put back right after the call. The
    // check in between is an EXPECT, which lets the restoring line run even when it fails.
    FileMoveRename = FailingRename;
    EXPECT_EQ(FileMove(B.c_str(), (Dir / "c").c_str(), fcNoReplace), 0);
    FileMoveRename = Saved;
    EXPECT_EQ(ReadAll(Dir / "c"), "alpha");
    EXPECT_EQ(FileExists(B.c_str()), 0);
}

TEST(FilePath, NameCharacters)
{
    // The cast makes a failure print the character's number, which is readable for a tab or a byte
    // above 127 too.
    for (char C : std::string("<>|+=:;,\"/\\[] \t"))
        EXPECT_EQ(IsValidNameChar(C), 0) << static_cast<int>(C);
    // The byte 0x80 is negative where char is signed, and it still has to be accepted.
    for (char C : std::string("aZ09._-!~#\x80"))
        EXPECT_EQ(IsValidNameChar(C), 1) << static_cast<int>(C);
    EXPECT_EQ(IsValidName(""), 1);
    EXPECT_EQ(IsValidName("main.tlc"), 1);
    EXPECT_EQ(IsValidName("a b"), 0);
}

TEST(FilePath, DrivesAndVolume)
{
    // Drive 0 is the only one here: another number is refused, and a drive letter in a path still
    // gives 0.
    EXPECT_EQ(GetCurrentDrive(), 0);
    EXPECT_EQ(SetCurrentDrive(0), 0);
    EXPECT_EQ(SetCurrentDrive(3), -1);
    EXPECT_EQ(GetDrive("c:/x"), 0);
    EXPECT_EQ(RootName(0), "/");
    EXPECT_EQ(FileSysIgnoresCase(), 0);
    EXPECT_EQ(FileSysPreservesCase(0), 1);
    EXPECT_GT(DiskFree(0), 0.0);
    // -1.0 marks a failed query, so it cannot be confused with a full disk, which has 0 bytes
    // free.
    EXPECT_EQ(DiskFreeOfPath("/no/such/folder"), -1.0);
    FileSysInfo Info;
    EXPECT_EQ(FileSysGetInfo(Info, 0), 0);
    EXPECT_EQ(Info.CurrentDir, GetCurrentDir());
    EXPECT_GE(Info.MaxName, 14u);
    EXPECT_EQ(Info.AlwaysOne, 1);
    EXPECT_EQ(FileSysGetInfo(Info, 4), -1);  // no such drive: an answer, not an abort
    // Info still held the working folder from the first call, so this shows that the failing call
    // fills the field as well.
    EXPECT_EQ(Info.CurrentDir, "/");
}

}  // namespace
