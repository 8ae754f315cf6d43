#include "libtlx/libtlx.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <vector>

#include "expect_files.h"
#include "filelist_layout.h"
#include "tlx_builder.h"
#include "virko/huffman.h"
#include "virko/memstream.h"
#include "virko/zfilter.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

using namespace tlxtest;

namespace {

const std::string MainText = "PROGRAM demo;\nBEGIN\n  x := 1;\nEND.\n";
const std::string UtilText = "MODULE util;\n(* helpers *)\nEND util.\n";

// Strings: 0 main.tlc, 1 util.tli, 2 io.tlp, 3 serial, 4 empty.tli.
// Files: two sources, a module of the package io.tlp, an empty source.
struct Sample {
    std::vector<std::string> Strings = {"main.tlc", "util.tli", "io.tlp", "serial", "empty.tli"};
    std::vector<FileRec> Files;
    std::vector<LineRec> Lines = {{0, 3, 0}, {8, 4, 0}, {12, 2, 1}, {20, 5, 1}, {28, 9, 0}};
    Bytes SourceBytes;

    Sample()
    {
        SourceBytes = ToBytes(MainText + UtilText);
        FileRec Main{0, 40, 1700000000, uint32_t(MainText.size()), uint32_t(MainText.size()), 0, 0, 0, 0};
        FileRec Util{12, 28, 1600000000, uint32_t(UtilText.size()), uint32_t(UtilText.size()),
                     uint32_t(MainText.size()), 1, 0, 0};
        FileRec Pkg{-1, -1, 1500000000, 1234, 1234, 0, 3, 1, 2};
        FileRec Empty{28, 28, 1400000000, 0, 0, uint32_t(SourceBytes.size()), 4, 0, 0};
        Files = {Main, Util, Pkg, Empty};
    }

    // Methods 1 and 2 work on whole words: the string pool gets trailing
    // NULs (empty strings after the last name) and the sources trailing
    // blanks that no file covers.
    TLXImage Build(unsigned StrM, unsigned LineM, unsigned SrcM, unsigned FileM, bool NoSources = false) const
    {
        Bytes Str = StringPoolBytes(Strings);
        while (Str.size() % 4)
            Str.push_back(0);
        Bytes Src = SourceBytes;
        while (Src.size() % 4)
            Src.push_back(' ');
        TLXImage T;
        T.Data = {1, 0, 0, 0, 2, 0, 0, 0};
        T.Code = {7, 0, 0, 0};
        T.Strings = Coded(Str, StrM);
        T.Lines = Coded(LineTableBytes(Lines), LineM);
        T.Files = Coded(FileTableBytes(NoSources ? WithoutOffsets() : Files), FileM);
        if (NoSources)
            T.NoSources = true;
        else
            T.Sources = Coded(Src, SrcM);
        return T;
    }

    std::vector<FileRec> WithoutOffsets() const
    {
        std::vector<FileRec> F = Files;
        for (auto& E : F)
            E.Offset = 0;
        return F;
    }
};

class TLXTest : public testing::Test {
protected:
    TempDir Dir;
    TLXFileList* List = nullptr;

    void TearDown() override
    {
        TLXFreeFileList(List);
        TLXFree();
    }

    std::string Save(const Bytes& B, const std::string& Name = "prog.tlx")
    {
        std::string P = Dir / Name;
        WriteFile(P, B);
        return P;
    }

    int LoadBytes(const Bytes& B) { return TLXLoad(Save(B).c_str()); }

    void ExpectSampleContents()
    {
        ASSERT_EQ(TLXGetFileList(&List), TLX_OK);
        ASSERT_NO_FATAL_FAILURE(ExpectFiles(List, {{1, 1700000000, uint32_t(MainText.size()), "main.tlc"},
                                                   {1, 1600000000, uint32_t(UtilText.size()), "util.tli"},
                                                   {0, 1500000000, 1234, "io.tlp(serial)"},
                                                   {1, 1400000000, 0, "empty.tli"}}));
        EXPECT_EQ(List->SourcesPresent, 1u);
        std::string Out = Dir / "out.txt";
        ASSERT_EQ(TLXUnpackFile(List, 0, Out.c_str()), TLX_OK);
        EXPECT_EQ(ReadFile(Out), ToBytes(MainText));
        ASSERT_EQ(TLXUnpackFile(List, 1, Out.c_str()), TLX_OK);
        struct stat St;
        ASSERT_EQ(stat(Out.c_str(), &St), 0);
        EXPECT_EQ(St.st_mtime, 1600000000);
        EXPECT_EQ(St.st_atime, 1600000000);
        EXPECT_EQ(ReadFile(Out), ToBytes(UtilText));
        EXPECT_EQ(TLXUnpackFile(List, 2, Out.c_str()), TLX_NO_SOURCE);
        ASSERT_EQ(TLXUnpackFile(List, 3, Out.c_str()), TLX_OK);
        EXPECT_TRUE(ReadFile(Out).empty());
        ExpectLineMapping();
    }

    void ExpectLineMapping()
    {
        // Records at 0, 8, 12, 20, 28: the last record at or below the
        // address; below the first or beyond the last, the nearest end.
        struct { uint32_t Addr, File, Line; } Cases[] = {
            {0, 0, 3}, {7, 0, 3}, {8, 0, 4}, {11, 0, 4}, {12, 1, 2}, {27, 1, 5},
            {28, 0, 9}, {5000, 0, 9}, {0x80000000u, 0, 3}, {0xFFFFFFFFu, 0, 3},
        };
        for (auto& C : Cases) {
            SCOPED_TRACE(C.Addr);
            uint32_t R[2] = {99, 99};
            ASSERT_EQ(TLXFindAddr(List, C.Addr, R), TLX_OK);
            EXPECT_EQ(R[0], C.File);
            EXPECT_EQ(R[1], C.Line);
        }
    }
};

TEST_F(TLXTest, ReadsEveryMethod)
{
    Sample S;
    for (unsigned M = 0; M <= 4; M++) {
        SCOPED_TRACE(M);
        TLXFreeFileList(List);
        List = nullptr;
        ASSERT_EQ(LoadBytes(S.Build(M, M, M, M).Build()), TLX_OK);
        ExpectSampleContents();
    }
    TLXFreeFileList(List);
    List = nullptr;
    ASSERT_EQ(LoadBytes(S.Build(3, 1, 4, 2).Build()), TLX_OK);
    ExpectSampleContents();
}

TEST_F(TLXTest, ImageIsTheFileAsRead)
{
    Bytes B = Sample().Build(4, 4, 4, 4).Build();
    ASSERT_EQ(LoadBytes(B), TLX_OK);
    const void* Data = nullptr;
    uint32_t Size = 0;
    ASSERT_EQ(TLXGetData(&Data, &Size), TLX_OK);
    ASSERT_EQ(Size, B.size());
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Size), B);
    EXPECT_EQ(TLXFree(), TLX_OK);
    EXPECT_EQ(TLXGetData(&Data, &Size), TLX_NOT_LOADED);
}

// The Huffman section of the sources, worked out by hand: counters 5, 5, 10
// for 'a', 'b', 'c' give 'a' the bits 0 1, 'b' 0 0 and 'c' 1 (root first).
TEST_F(TLXTest, HandCodedHuffmanSection)
{
    const std::string Text = "aaaaabbbbbcccccccccc";
    BitWriter B;
    B.Out = {0x00, 0x01};
    for (int s = 0; s < 256; s++) {
        if (s == 'a' || s == 'b') {
            B.Put(1, 3);
            B.Put(5, 4);
        } else if (s == 'c') {
            B.Put(1, 3);
            B.Put(10, 4);
        } else {
            B.Put(0, 3);
        }
    }
    B.Flush();
    for (char C : Text) {
        if (C == 'a') { B.Put(0, 1); B.Put(1, 1); }
        if (C == 'b') { B.Put(0, 1); B.Put(0, 1); }
        if (C == 'c') B.Put(1, 1);
    }
    B.Flush();
    EXPECT_EQ(EncodeHuffman(ToBytes(Text)), B.Out) << "the test's encoder follows the hand-worked codes";

    Sample S;
    TLXImage T = S.Build(0, 0, 0, 0);
    FileRec F{0, 0, 1000, uint32_t(Text.size()), uint32_t(Text.size()), 0, 0, 0, 0};
    T.Files = Coded(FileTableBytes({F}), 0);
    T.Lines = Coded(LineTableBytes({{0, 1, 0}}), 0);
    T.Sources.Size = uint32_t(Text.size());
    T.Sources.Method = 3;
    T.Sources.Stored = B.Out;
    ASSERT_EQ(LoadBytes(T.Build()), TLX_OK);
    ASSERT_EQ(TLXGetFileList(&List), TLX_OK);
    std::string Out = Dir / "abc.txt";
    ASSERT_EQ(TLXUnpackFile(List, 0, Out.c_str()), TLX_OK);
    EXPECT_EQ(ReadFile(Out), ToBytes(Text));
}

// Sections coded the way the compiler's writer codes them, with the
// foundation's Huffman coder and zlib filter, read back by the library.
TEST_F(TLXTest, ReadsSectionsOfTheFoundationCoders)
{
    Sample S;
    Bytes Src = S.SourceBytes;
    auto Contents = [](MemoryStream& M) {
        return Bytes(M.GetBuf(), M.GetBuf() + M.GetSize());
    };
    MemoryStream Z(4096);
    {
        StreamFilter F(&Z, nullptr, new ZCompressPlugin(-1, 8192));
        F.Write(Src.data(), uint32_t(Src.size()));
        F.Flush();
    }
    MemoryStream H(4096);
    HuffmanTree T(256);
    for (uint8_t B : Src)
        T.IncCounter(B);
    T.MakeTree();
    T.Store(H);
    for (uint8_t B : Src)
        T.Encode(H, B);
    H.FlushBits();

    for (auto [Method, Stored] : {std::pair<unsigned, Bytes>{4, Contents(Z)}, {3, Contents(H)}}) {
        SCOPED_TRACE(Method);
        TLXImage Img = S.Build(0, 0, 0, 0);
        Img.Sources.Size = uint32_t(Src.size());
        Img.Sources.Method = Method;
        Img.Sources.Stored = Stored;
        TLXFreeFileList(List);
        List = nullptr;
        ASSERT_EQ(LoadBytes(Img.Build()), TLX_OK);
        ExpectSampleContents();
    }
}

TEST_F(TLXTest, WithoutSources)
{
    ASSERT_EQ(LoadBytes(Sample().Build(4, 4, 4, 4, true).Build()), TLX_OK);
    ASSERT_EQ(TLXGetFileList(&List), TLX_OK);
    EXPECT_EQ(List->SourcesPresent, 0u);
    EXPECT_EQ(List->Count, 4u);
    std::string Out = Dir / "x";
    for (uint32_t i = 0; i < List->Count; i++)
        EXPECT_EQ(TLXUnpackFile(List, i, Out.c_str()), TLX_NO_SOURCE) << i;
    ExpectLineMapping();
}

TEST_F(TLXTest, EmptySections)
{
    Sample S;
    // No line records: every address lookup reports 5.
    TLXImage T = S.Build(0, 0, 0, 0);
    T.Lines = Section{};
    ASSERT_EQ(LoadBytes(T.Build()), TLX_OK);
    ASSERT_EQ(TLXGetFileList(&List), TLX_OK);
    uint32_t R[2] = {7, 7};
    EXPECT_EQ(TLXFindAddr(List, 0, R), TLX_ADDR_NOT_FOUND);
    EXPECT_EQ(R[0], 0u);
    EXPECT_EQ(R[1], 0u);
    TLXFreeFileList(List);
    List = nullptr;

    // Nothing at all: loads, and the empty file table is reported by 8.
    TLXImage E;
    ASSERT_EQ(LoadBytes(E.Build()), TLX_OK);
    List = reinterpret_cast<TLXFileList*>(1);
    EXPECT_EQ(TLXGetFileList(&List), TLX_STRUCTURE_ERROR);
    EXPECT_EQ(List, nullptr);

    // One line record maps every address to it.
    TLXImage One = S.Build(0, 0, 0, 0);
    One.Lines = Coded(LineTableBytes({{100, 42, 1}}), 0);
    ASSERT_EQ(LoadBytes(One.Build()), TLX_OK);
    ASSERT_EQ(TLXGetFileList(&List), TLX_OK);
    for (uint32_t A : {0u, 100u, 101u, 0xFFFFFFFFu}) {
        ASSERT_EQ(TLXFindAddr(List, A, R), TLX_OK);
        EXPECT_EQ(R[0], 1u);
        EXPECT_EQ(R[1], 42u);
    }
}

TEST_F(TLXTest, HeaderChecks)
{
    Bytes Good = Sample().Build(0, 0, 0, 0).Build();
    EXPECT_EQ(TLXLoad((Dir / "missing.tlx").c_str()), TLX_CANNOT_ACCESS);
    EXPECT_EQ(TLXLoad(Dir.Path.c_str()), TLX_CANNOT_ACCESS) << "a folder";
    // A FIFO without a writer is refused at once, never waited on.
    const std::string Fifo = Dir / "pipe.tlx";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    EXPECT_EQ(TLXLoad(Fifo.c_str()), TLX_CANNOT_ACCESS) << "a FIFO";

    Bytes B = Good;
    B[3] = '?';
    EXPECT_EQ(LoadBytes(B), TLX_NOT_TLX);
    B = Good;
    B[7] = 'x';   // the fourth version byte is not looked at
    EXPECT_EQ(LoadBytes(B), TLX_OK);
    B = Good;
    B[6] = '4';   // "104"
    EXPECT_EQ(LoadBytes(B), TLX_WRONG_VERSION);
    EXPECT_EQ(LoadBytes(Bytes(Good.begin(), Good.begin() + 100)), TLX_NOT_TLX) << "shorter than its header";
    EXPECT_EQ(LoadBytes({}), TLX_NOT_TLX);

    // The size limit: exactly 0x50000 bytes load, one more is too big.
    B = Good;
    B.resize(TLX_MAX_FILE_SIZE, 0);
    EXPECT_EQ(LoadBytes(B), TLX_OK);
    B.push_back(0);
    EXPECT_EQ(LoadBytes(B), TLX_TOO_BIG);
    const void* D;
    uint32_t Size;
    EXPECT_EQ(TLXGetData(&D, &Size), TLX_NOT_LOADED) << "a failed load leaves nothing loaded";
}

// A program written in C against the header reads the list at the offsets
// the interface gives: the entry pointers follow the two counts inline.
TEST_F(TLXTest, FileListLayoutAsCReadsIt)
{
    const LayoutWant Want[] = {
        {1, 1700000000, uint32_t(MainText.size()), "main.tlc"},
        {1, 1600000000, uint32_t(UtilText.size()), "util.tli"},
        {0, 1500000000, 1234, "io.tlp(serial)"},
        {1, 1400000000, 0, "empty.tli"},
    };
    char Buf[128];
    for (bool NoSources : {false, true}) {
        SCOPED_TRACE(NoSources);
        ASSERT_EQ(LoadBytes(Sample().Build(0, 0, 0, 0, NoSources).Build()), TLX_OK);
        ASSERT_EQ(TLXGetFileList(&List), TLX_OK);
        const char* Err = CheckFileListBytes(List, Want, 4, NoSources ? 0 : 1, Buf, sizeof Buf);
        EXPECT_EQ(Err, nullptr) << (Err ? Err : "");
        TLXFreeFileList(List);
        List = nullptr;
    }
}

TEST_F(TLXTest, QueriesWithoutAFile)
{
    TLXFree();
    uint32_t R[2] = {5, 5};
    TLXFileList Bogus{};
    EXPECT_EQ(TLXFindAddr(&Bogus, 0, R), TLX_NOT_LOADED);
    EXPECT_EQ(TLXFindAddr(nullptr, 0, R), TLX_NOT_LOADED);
    EXPECT_EQ(R[0], 0u);
    EXPECT_EQ(TLXGetFileList(&List), TLX_NOT_LOADED);
    EXPECT_EQ(List, nullptr);
    EXPECT_EQ(TLXFreeFileList(nullptr), TLX_OK);
    EXPECT_EQ(TLXGetLibVersion(), 0x0A00);
}

TEST_F(TLXTest, ErrorTexts)
{
    const char* Want[] = {"No error", "No TLX file loaded", "TLX file has wrong version",
                          "Cannot open/access/read the file", "Requested source file not found",
                          "Target address not found", "TLX is too big", "Probably not an TLX file",
                          "TLX internal structure error"};
    for (int i = 0; i <= 8; i++)
        EXPECT_STREQ(TLXErrorText(i), Want[i]);
    EXPECT_STREQ(TLXErrorText(9), "Unknown error");
    EXPECT_STREQ(TLXErrorText(-1), "Unknown error");
}

TEST_F(TLXTest, UnpackFailureLeavesTargetAlone)
{
    ASSERT_EQ(LoadBytes(Sample().Build(0, 0, 0, 0).Build()), TLX_OK);
    ASSERT_EQ(TLXGetFileList(&List), TLX_OK);
    EXPECT_EQ(TLXUnpackFile(List, 0, (Dir / "no/such/folder/x").c_str()), TLX_CANNOT_ACCESS);
    std::string Old = Dir / "old.txt";
    WriteFile(Old, ToBytes("keep"));
    ASSERT_EQ(TLXUnpackFile(List, 2, Old.c_str()), TLX_NO_SOURCE);
    EXPECT_EQ(ReadFile(Old), ToBytes("keep"));

    // A write that fails, though the bytes fit in any buffer, is never success.
    EXPECT_EQ(TLXUnpackFile(List, 0, "/dev/full"), TLX_CANNOT_ACCESS);
    // A disk that fills up (a file size limit in a child): the old file stays.
    pid_t Pid = testkit::Fork({}, [&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit L = {10, 10};
        setrlimit(RLIMIT_FSIZE, &L);
        _exit(TLXUnpackFile(List, 0, Old.c_str()));
    });
    ASSERT_GT(Pid, 0);
    EXPECT_EQ(testkit::WaitEnd(Pid, 60), "exit " + std::to_string(TLX_CANNOT_ACCESS));
    EXPECT_EQ(ReadFile(Old), ToBytes("keep"));
    EXPECT_EQ(TLXUnpackFile(List, 0, Old.c_str()), TLX_OK);
    EXPECT_EQ(ReadFile(Old), ToBytes(MainText));
}

// No memory for a section: the entry answers with a result instead of
// letting the allocation's exception out through the C interface (which
// ends the process), and nothing stays loaded. The child process runs under
// an address-space limit that leaves no room for the 16 MB section.
TEST_F(TLXTest, ExceptionsStopAtTheInterface)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
    TLXImage T = Sample().Build(0, 0, 0, 0);
    T.Strings.Size = TLX_MAX_SECTION_SIZE;
    std::string P = Save(T.Build());
    EXPECT_EXIT(
        {
            long Pages = 0;
            if (FILE* F = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(F, "%ld", &Pages) != 1)
                    Pages = 0;
                std::fclose(F);
            }
            struct rlimit L;
            L.rlim_cur = L.rlim_max = rlim_t(Pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (8u << 20);
            if (Pages == 0 || setrlimit(RLIMIT_AS, &L) != 0)
                _exit(3);
            int R = TLXLoad(P.c_str());
            const void* D;
            uint32_t N;
            _exit(R == TLX_CANNOT_ACCESS && TLXGetData(&D, &N) == TLX_NOT_LOADED ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

void PrintingCallback(const char* Text)
{
    std::fprintf(stderr, "\ncallback: %s\n", Text);
}

TEST_F(TLXTest, FailedCheckReachesTheCallback)
{
    EXPECT_EXIT(
        {
            TLXInit(PrintingCallback);
            TLXUnpackFile(nullptr, 0, "x");
        },
        testing::ExitedWithCode(255),
        "callback: Precondition violated: L != 0 && Index < L->Count && Target != 0 \\(= 1\\), file libtlx.cpp, line");
    // Without a callback the check goes to the routine that was there before.
    EXPECT_EXIT(
        {
            TLXInit(nullptr);
            TLXUnpackFile(nullptr, 0, "x");
        },
        testing::ExitedWithCode(255), "Precondition violated: L != 0.*ABNORMAL TERMINATION");
    EXPECT_EXIT(
        {
            TLXInit(PrintingCallback);
            TLXDone();
            TLXUnpackFile(nullptr, 0, "x");
        },
        testing::ExitedWithCode(255), "ABNORMAL TERMINATION");
}

// The shared library exports exactly the ten entries, under their names
// with a leading underscore, and keeps its state to itself.
TEST_F(TLXTest, SharedLibraryExports)
{
    void* H = dlopen(TLX_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(H, nullptr) << dlerror();
    const char* Names[] = {"_TLXGetLibVersion", "_TLXInit", "_TLXDone", "_TLXLoad", "_TLXFree",
                           "_TLXGetData", "_TLXGetFileList", "_TLXFreeFileList", "_TLXUnpackFile", "_TLXFindAddr"};
    for (const char* N : Names)
        EXPECT_NE(dlsym(H, N), nullptr) << N;
    EXPECT_EQ(dlsym(H, "TLXLoad"), nullptr);
    EXPECT_EQ(dlsym(H, "CheckFailed"), nullptr);
    EXPECT_EQ(dlsym(H, "TLXErrorText"), nullptr);

    auto Version = reinterpret_cast<int (*)()>(dlsym(H, "_TLXGetLibVersion"));
    auto Load = reinterpret_cast<int (*)(const char*)>(dlsym(H, "_TLXLoad"));
    auto GetList = reinterpret_cast<int (*)(TLXFileList**)>(dlsym(H, "_TLXGetFileList"));
    auto FreeList = reinterpret_cast<int (*)(TLXFileList*)>(dlsym(H, "_TLXFreeFileList"));
    auto Free = reinterpret_cast<int (*)()>(dlsym(H, "_TLXFree"));
    ASSERT_TRUE(Version && Load && GetList && FreeList && Free);
    EXPECT_EQ(Version(), 0x0A00);
    ASSERT_EQ(Load(Save(Sample().Build(4, 4, 4, 4).Build()).c_str()), TLX_OK);
    TLXFileList* L = nullptr;
    ASSERT_EQ(GetList(&L), TLX_OK);
    EXPECT_EQ(L->Count, 4u);
    EXPECT_STREQ(L->List[2]->Name, "io.tlp(serial)");
    // The library's state is its own: nothing is loaded on this side.
    EXPECT_EQ(TLXGetFileList(&List), TLX_NOT_LOADED);
    FreeList(L);
    Free();
    // Left loaded, as a host keeps it: the foundation's class registry
    // inside it lives for the whole life of the library.
}

} // namespace
