// File status records and directory reading, in private temporary folders.
#include "virko/filecoll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tempdir.h"
#include "test_util.h"
#include "virko/filepath.h"
#include "virko/memstream.h"

namespace {

// Entries carry their folder in the name, so Strip cuts that prefix off. It must not exceed the
// length of a name, or substr throws. The collection's order is kept, so comparing the result also
// checks the sorting.
std::vector<std::string> Names(const FileInfoColl& C, size_t Strip)
{
    std::vector<std::string> Out;
    for (int I = 0; I < C.GetCount(); ++I)
        Out.push_back(std::string(C.At(I)->Name.c_str()).substr(Strip));
    return Out;
}

TEST(FileInfo, StatusAndModeString)
{
    TempDir Dir;
    std::string F = Dir.Write("f.txt", "hello");
    // The mode is set explicitly because the permissions of a new file depend on the umask. 0754
    // reads as rwx, r-x, r--.
    ASSERT_EQ(chmod(F.c_str(), 0754), 0);
    FileInfo Info(F.c_str());
    EXPECT_EQ(Info.Error, 0);
    EXPECT_EQ(Info.Size, 5u);
    EXPECT_EQ(Info.ModeString(), "-rwxr-xr--");
    struct stat St;
    ASSERT_EQ(stat(F.c_str(), &St), 0);
    EXPECT_EQ(Info.ModTime, static_cast<uint32_t>(St.st_mtime));

    // The permission digits give three letters each, and the bits above them replace an x
    // position: 0x800 puts an s in the owner's, 0x400 an s in the group's, 0x200 a t in the last
    // one.
    struct { unsigned Mode; const char* Text; } Modes[] = {
        {0x8000 | 0644, "-rw-r--r--"},
        {0x4000 | 0755, "drwxr-xr-x"},
        {0x2000 | 0620, "crw--w----"},
        {0x8000 | 0x800 | 0755, "-rwsr-xr-x"},
        {0x8000 | 0x400 | 0755, "-rwxr-sr-x"},
        {0x4000 | 0x200 | 0777, "drwxrwxrwt"},
        {0x4000 | 0x200 | 0776, "drwxrwxrwt"},  // the mark replaces the position
    };
    for (const auto& M : Modes) {
        // Overwriting Mode in a record whose Error is 0 lets ModeString run on modes that would be
        // hard to give to a real file.
        Info.Mode = static_cast<uint16_t>(M.Mode);
        EXPECT_EQ(Info.ModeString(), M.Text) << std::oct << M.Mode;
    }

    FileInfo Dirs(Dir.Path().c_str());
    EXPECT_EQ(Dirs.ModeString()[0], 'd');

    FileInfo Missing((Dir / "none").c_str());
    EXPECT_EQ(Missing.Error, ENOENT);
    // The recorder has to exist before the call, since it collects the failed check that
    // ModeString raises for a record without a valid status.
    CheckRecorder Rec;
    Missing.ModeString();
    EXPECT_TRUE(Rec.Has("Error == 0"));
}

TEST(FileInfo, FailedUpdateKeepsTheOldStatus)
{
    TempDir Dir;
    std::string F = Dir.Write("f", "abc");
    FileInfo Info(F.c_str());
    // The file goes away only after the constructor has read its status, so Update is the call
    // that fails. Error then reports the failure while Size still holds the 3 bytes of "abc".
    ASSERT_EQ(unlink(F.c_str()), 0);
    Info.Update();
    EXPECT_EQ(Info.Error, ENOENT);
    EXPECT_EQ(Info.Size, 3u);
}

TEST(FileInfo, PersistentForm)
{
    FileInfo Info(StreamableInit);
    Info.Name = "ab";
    Info.Error = 0x0102;
    Info.Mode = 0x81A4;
    Info.Size = 0x11223344;
    Info.ChangeTime = 0xA0B0C0D0;
    MemoryStream M(64);
    M.Put(&Info);
    // Numbers are stored low byte first, so 0x11223344 becomes 44 33 22 11. The name's length, 2,
    // does not count the zero byte after it. Fields the test never set are expected as zeros.
    const unsigned char Expected[] = {
        0x00, 0x01,                          // class ID 256
        0x02, 0x00, 'a', 'b', 0x00,          // the name as a String
        0x02, 0x01, 0, 0, 0, 0, 0xA4, 0x81,  // error, device, inode, mode
        0, 0, 0, 0, 0, 0, 0, 0,              // links, user, group, device type
        0x44, 0x33, 0x22, 0x11,              // size
        0, 0, 0, 0, 0, 0, 0, 0,              // access and modification times
        0xD0, 0xC0, 0xB0, 0xA0,              // status-change time
    };
    // The size must match before memcmp runs, which would otherwise read past the shorter of the
    // two.
    ASSERT_EQ(M.GetSize(), sizeof Expected);
    EXPECT_EQ(std::memcmp(M.GetBuf(), Expected, sizeof Expected), 0);
    M.Seek(0);
    // Get creates the object from the class ID in the stream, and the caller owns it. The cast
    // gives null if another class came back.
    Streamable* Back = M.Get();
    auto* F = dynamic_cast<FileInfo*>(Back);
    ASSERT_NE(F, nullptr);
    EXPECT_EQ(F->Name, "ab");
    EXPECT_EQ(F->Mode, 0x81A4);
    EXPECT_EQ(F->ChangeTime, 0xA0B0C0D0u);
    delete Back;
}

// Each test gets a new folder with these entries. "b.tlc" and "B.TLC" differ only in case, so the
// file system must tell them apart. The contents have different lengths, which makes a size point
// to one file.
class Tree : public testing::Test {
protected:
    void SetUp() override
    {
        Dir.Write("b.tlc", "1");
        Dir.Write("a.tlc", "22");
        Dir.Write("B.TLC", "333");
        Dir.Write("notes.txt", "4444");
        ASSERT_EQ(mkdir((Dir / "sub").c_str(), 0700), 0);
        Base = Dir.Path() + "/";
    }
    TempDir Dir;
    std::string Base;
};

TEST_F(Tree, EntriesByPatternAndMode)
{
    FileInfoColl C(100, 50, 1, 0);
    String D(Dir.Path().c_str());
    // With Attr 0 and a full mask, (mode ^ 0) & 0xFFFF is nonzero for every existing file, so only
    // the pattern selects.
    EXPECT_EQ(ReadDirEntries(C, D, "*.tlc", 0xFFFF, 0), 0);
    EXPECT_EQ(D, Base.c_str());  // the directory gets its separator
    EXPECT_EQ(Names(C, Base.size()), (std::vector<std::string>{"a.tlc", "b.tlc"}));
    EXPECT_EQ(C.At(0)->Size, 2u);

    // Mask on the type bits with Attr "regular file": ((mode ^ Attr) & Mask)
    // is 0 for regular files, so only the others stay.
    D = Dir.Path().c_str();
    // A folder with mode 0x41C0 gives (0x41C0 ^ 0x8000) & 0xF000 = 0xC000 and stays. The two names
    // of the first call are gone, so a read replaces the old contents.
    EXPECT_EQ(ReadDirEntries(C, D, "*", 0xF000, 0x8000), 0);
    EXPECT_EQ(Names(C, Base.size()), (std::vector<std::string>{".", "..", "sub"}));

    D = (Dir / "none").c_str();
    EXPECT_EQ(ReadDirEntries(C, D, "*", 0xFFFF, 0), ENOENT);
    // The three entries of the previous read are gone too: a failed read leaves the collection
    // empty.
    EXPECT_EQ(C.GetCount(), 0);
}

TEST_F(Tree, WholeDirectory)
{
    FileInfoColl C(10, 10);
    // The names are expected to start with Base, so "sub/.." has to be resolved before the entries
    // are named. Sorting goes by byte value, which puts "B.TLC" before "a.tlc".
    EXPECT_EQ(ReadDir(C, (Dir.Path() + "/sub/..").c_str()), 0);
    EXPECT_EQ(Names(C, Base.size()),
              (std::vector<std::string>{".", "..", "B.TLC", "a.tlc", "b.tlc", "notes.txt", "sub"}));
    FileInfoColl Root(10, 10);
    EXPECT_EQ(ReadDir(Root, "/"), 0);
    for (int I = 0; I < Root.GetCount(); ++I)
        EXPECT_STRNE(Root.At(I)->Name.c_str(), "/..");
}

TEST_F(Tree, CollectionStoresAndLoads)
{
    FileInfoColl C(10, 5);
    String D(Dir.Path().c_str());
    ASSERT_EQ(ReadDirEntries(C, D, "*.t*", 0xFFFF, 0), 0);
    ASSERT_EQ(C.GetCount(), 3);  // B.TLC does not match: names are case-sensitive
    MemoryStream M(256);
    M.Put(&C);
    // Put leaves the position behind the stored collection, so reading has to start again from 0.
    M.Seek(0);
    Streamable* Back = M.Get();
    auto* L = dynamic_cast<FileInfoColl*>(Back);
    ASSERT_NE(L, nullptr);
    EXPECT_EQ(M.GetStatus(), 0);
    EXPECT_EQ(Names(*L, Base.size()), Names(C, Base.size()));
    delete Back;
}

}  // namespace
