// The library's build for each controller interface version, loaded from its
// folder as the terminal loads it (dlopen, entries bound by name): which
// folder holds it, its version, its entries, and the older executable
// format that the interface-3 build reads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "libtlx/libtlx.h"
#include "expect_files.h"
#include "tlx_builder.h"
#include "tlx_format100.h"

using namespace tlxtest;

namespace {

// The interface versions of the TALIX version table, each with its folder.
const unsigned Versions[] = {3, 6, 7, 8, 9, 10};

std::string Folder(unsigned V) { return std::string(V560_LIB_ROOT) + "/lib" + std::to_string(V); }

bool Exists(const std::string& Path)
{
    struct stat St;
    return stat(Path.c_str(), &St) == 0;
}

// The entries of one loaded build, bound by name.
struct Tlx {
    void* H = nullptr;
    int (*GetLibVersion)() = nullptr;
    int (*Load)(const char*) = nullptr;
    int (*Free)() = nullptr;
    int (*GetData)(const void**, uint32_t*) = nullptr;
    int (*GetFileList)(TLXFileList**) = nullptr;
    int (*FreeFileList)(TLXFileList*) = nullptr;
    int (*UnpackFile)(const TLXFileList*, uint32_t, const char*) = nullptr;
    int (*FindAddr)(const TLXFileList*, uint32_t, uint32_t*) = nullptr;

    template <class F>
    void Bind(F& Fn, const char* Name)
    {
        Fn = reinterpret_cast<F>(dlsym(H, Name));
    }

    explicit Tlx(unsigned V)
    {
        // Left loaded, as a host keeps it: the foundation's class registry
        // inside it lives for the whole life of the library.
        H = dlopen((Folder(V) + "/libtlx.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!H)
            return;
        Bind(GetLibVersion, "_TLXGetLibVersion");
        Bind(Load, "_TLXLoad");
        Bind(Free, "_TLXFree");
        Bind(GetData, "_TLXGetData");
        Bind(GetFileList, "_TLXGetFileList");
        Bind(FreeFileList, "_TLXFreeFileList");
        Bind(UnpackFile, "_TLXUnpackFile");
        Bind(FindAddr, "_TLXFindAddr");
    }
    bool Ready() const
    {
        return H && GetLibVersion && Load && Free && GetData && GetFileList && FreeFileList && UnpackFile && FindAddr;
    }
};

TEST(TlxBuild, EveryFolderHoldsItsBuild)
{
    const char* Entries[] = {"_TLXGetLibVersion", "_TLXInit", "_TLXDone", "_TLXLoad", "_TLXFree",
                             "_TLXGetData", "_TLXGetFileList", "_TLXFreeFileList", "_TLXUnpackFile", "_TLXFindAddr"};
    for (unsigned V : Versions) {
        SCOPED_TRACE("lib" + std::to_string(V));
        Tlx L(V);
        ASSERT_NE(L.H, nullptr) << dlerror();
        for (const char* N : Entries)
            EXPECT_NE(dlsym(L.H, N), nullptr) << N;
        EXPECT_EQ(dlsym(L.H, "TLXLoad"), nullptr);
        ASSERT_NE(L.GetLibVersion, nullptr);
        const int Version = L.GetLibVersion();
        // Major 1 at interface 3 (version 1.2), else the interface version.
        if (V == 3)
            EXPECT_EQ(Version, 0x0102);
        else if (V == 10)
            EXPECT_EQ(Version, 0x0A00);
        else
            EXPECT_EQ((Version >> 8) & 0xFF, int(V));
#if V560_MSGFILES
        for (const char* F : {"TlxErrorMsg.txt", "RunTimeErrorMsg.txt"})
            EXPECT_TRUE(Exists(Folder(V) + "/" + F)) << F;
#endif
    }
}

const std::string MainText = "PROGRAM demo;\nBEGIN\n  x := 1;\nEND.\n";
const std::string UtilText = "MODULE util;\nEND util.\n";

// A "103" executable: two sources and a module of the package io.tlp, line
// records at 0, 8, 12 and 20. Strings: 0 main.tlc, 1 util.tli, 2 io.tlp, 3 serial.
Bytes Sample103(unsigned Method)
{
    FileRec Main{0, 20, 1700000000, uint32_t(MainText.size()), uint32_t(MainText.size()), 0, 0, 0, 0};
    FileRec Util{12, 20, 1600000000, uint32_t(UtilText.size()), uint32_t(UtilText.size()),
                 uint32_t(MainText.size()), 1, 0, 0};
    FileRec Pkg{-1, -1, 1500000000, 99, 99, 0, 3, 1, 2};
    TLXImage T;
    T.Data = {1, 0, 0, 0};
    T.Code = {7, 0, 0, 0, 9, 0, 0, 0};
    T.Strings = Coded(StringPoolBytes({"main.tlc", "util.tli", "io.tlp", "serial"}), Method);
    T.Lines = Coded(LineTableBytes({{0, 3, 0}, {8, 4, 0}, {12, 2, 1}, {20, 7, 0}}), Method);
    T.Sources = Coded(ToBytes(MainText + UtilText), Method);
    T.Files = Coded(FileTableBytes({Main, Util, Pkg}), Method);
    return T.Build();
}

class TlxInterface3 : public testing::Test {
protected:
    TempDir Dir;
    Tlx L{3};
    Tlx L10{10};

    void SetUp() override
    {
        ASSERT_TRUE(L.Ready()) << dlerror();
        ASSERT_TRUE(L10.Ready()) << dlerror();
    }
    void TearDown() override
    {
        L.Free();
        L10.Free();
    }

    std::string Save(const Bytes& B, const std::string& Name = "prog.tlx")
    {
        std::string P = Dir / Name;
        WriteFile(P, B);
        return P;
    }
};

// The file list, the unpacked sources and the address lookup of a "100"
// executable; the expected values are the sample's, as built.
TEST_F(TlxInterface3, ReadsFormat100)
{
    for (unsigned Method : {0u, 4u}) {
        SCOPED_TRACE(Method);
        const Bytes Older = ToFormat100(Sample103(Method));
        ASSERT_EQ(L.Load(Save(Older).c_str()), TLX_OK);
        const void* Data = nullptr;
        uint32_t Size = 0;
        ASSERT_EQ(L.GetData(&Data, &Size), TLX_OK);
        EXPECT_EQ(Bytes(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + Size), Older);

        TLXFileList* List = nullptr;
        ASSERT_EQ(L.GetFileList(&List), TLX_OK);
        ASSERT_NO_FATAL_FAILURE(ExpectFiles(List, {{1, 1700000000, uint32_t(MainText.size()), "main.tlc"},
                                                   {1, 1600000000, uint32_t(UtilText.size()), "util.tli"},
                                                   {0, 1500000000, 99, "io.tlp(serial)"}}));
        EXPECT_EQ(List->SourcesPresent, 1u);
        std::string Out = Dir / "out.txt";
        ASSERT_EQ(L.UnpackFile(List, 1, Out.c_str()), TLX_OK);
        EXPECT_EQ(ReadFile(Out), ToBytes(UtilText));
        struct stat St;
        ASSERT_EQ(stat(Out.c_str(), &St), 0);
        EXPECT_EQ(St.st_mtime, 1600000000);
        ASSERT_EQ(L.UnpackFile(List, 0, Out.c_str()), TLX_OK);
        EXPECT_EQ(ReadFile(Out), ToBytes(MainText));
        EXPECT_EQ(L.UnpackFile(List, 2, Out.c_str()), TLX_NO_SOURCE);

        struct { uint32_t Addr, File, Line; } Cases[] = {
            {0, 0, 3}, {7, 0, 3}, {8, 0, 4}, {12, 1, 2}, {19, 1, 2}, {20, 0, 7}, {900, 0, 7}, {0x80000000u, 0, 3},
        };
        for (auto& C : Cases) {
            SCOPED_TRACE(C.Addr);
            uint32_t R[2] = {99, 99};
            ASSERT_EQ(L.FindAddr(List, C.Addr, R), TLX_OK);
            EXPECT_EQ(R[0], C.File);
            EXPECT_EQ(R[1], C.Line);
        }
        L.FreeFileList(List);
    }
}

// "100" and "099" are read, "103" is refused with 2; the interface-10 build
// refuses the older format the same way.
TEST_F(TlxInterface3, FormatVersions)
{
    const Bytes New = Sample103(4);
    struct { const char* What; Bytes File; int At3, At10; } Cases[] = {
        {"100", ToFormat100(New, "100"), TLX_OK, TLX_WRONG_VERSION},
        {"099", ToFormat100(New, "099"), TLX_OK, TLX_WRONG_VERSION},
        {"103", New, TLX_WRONG_VERSION, TLX_OK},
        {"101", ToFormat100(New, "101"), TLX_WRONG_VERSION, TLX_WRONG_VERSION},
    };
    for (auto& C : Cases) {
        SCOPED_TRACE(C.What);
        std::string P = Save(C.File);
        EXPECT_EQ(L.Load(P.c_str()), C.At3);
        EXPECT_EQ(L10.Load(P.c_str()), C.At10);
    }
    // The fourth byte of the version is not looked at.
    Bytes B = ToFormat100(New);
    B[7] = 'z';
    EXPECT_EQ(L.Load(Save(B).c_str()), TLX_OK);
    // Shorter than the 184-byte header: not an executable.
    B.resize(180);
    EXPECT_EQ(L.Load(Save(B).c_str()), TLX_NOT_TLX);
}

// The older format's header is 46 words (184 bytes), two fewer than the
// "103" one: an executable whose sections are all empty ends where that
// header ends, and is read; one byte less is no executable.
TEST_F(TlxInterface3, TheOlderHeaderIs46Words)
{
    for (const char* Version : {"100", "099"}) {
        SCOPED_TRACE(Version);
        TLXImage Empty;
        Bytes B = ToFormat100(Empty.Build(), Version);
        ASSERT_EQ(B.size(), 46u * 4);
        ASSERT_EQ(L.Load(Save(B).c_str()), TLX_OK);
        const void* Data = nullptr;
        uint32_t Size = 0;
        ASSERT_EQ(L.GetData(&Data, &Size), TLX_OK);
        EXPECT_EQ(Size, 46u * 4);
        B.pop_back();
        EXPECT_EQ(L.Load(Save(B).c_str()), TLX_NOT_TLX);
    }
}

// The interface-3 build reads at most 0x30000 bytes.
TEST_F(TlxInterface3, SizeLimit)
{
    Bytes B = ToFormat100(Sample103(0));
    B.resize(0x30000, 0);
    EXPECT_EQ(L.Load(Save(B).c_str()), TLX_OK);
    B.push_back(0);
    EXPECT_EQ(L.Load(Save(B).c_str()), TLX_TOO_BIG);
    const void* D;
    uint32_t N;
    EXPECT_EQ(L.GetData(&D, &N), TLX_NOT_LOADED);
}

// A section as the "103" format stores it, unpacked by zlib itself (the
// compiler's methods 0 and 4 for these sections).
Bytes Section103(const Bytes& File, size_t Word, unsigned MethodShift)
{
    const uint32_t At = GetWord(File, Word), Size = GetWord(File, Word + 1), Stored = GetWord(File, Word + 2);
    const unsigned Method = (GetWord(File, 2) >> MethodShift) & 7;
    Bytes In(File.begin() + At, File.begin() + At + Stored);
    if (Method == 0 || Size == 0)
        return In;
    if (Method != 4)
        throw std::logic_error("the test decodes methods 0 and 4");
    Bytes Out(Size);
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK)
        throw std::runtime_error("inflateInit");
    Z.next_in = In.data();
    Z.avail_in = uInt(In.size());
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    int R = inflate(&Z, Z_SYNC_FLUSH);
    inflateEnd(&Z);
    if ((R != Z_OK && R != Z_STREAM_END) || Z.avail_out != 0)
        throw std::runtime_error("inflate");
    return Out;
}

// An executable the compiler wrote, turned into the older format: its file
// list, sources and line records as a zlib decoding of the original's
// sections gives them.
TEST_F(TlxInterface3, ReadsACompiledExecutableInTheOlderFormat)
{
    const Bytes New = ReadFile(TLX_COMPILED_SAMPLE);
    ASSERT_GT(New.size(), 192u);
    const Bytes Pool = Section103(New, 27, 20), Lines = Section103(New, 18, 17);
    const Bytes Sources = Section103(New, 24, 23), Files = Section103(New, 21, 14);
    auto Name = [&](uint32_t Index) {
        size_t At = 0;
        for (uint32_t i = 0; i < Index; i++)
            At += std::strlen(reinterpret_cast<const char*>(Pool.data() + At)) + 1;
        return std::string(reinterpret_cast<const char*>(Pool.data() + At));
    };
    struct Entry { uint32_t Time, Size, Offset, Name, Flags, Package; };
    std::vector<Entry> Want;
    for (size_t W = 0; W * 4 < Files.size();) {
        Entry E{GetWord(Files, W + 2), GetWord(Files, W + 3), GetWord(Files, W + 5), GetWord(Files, W + 6),
                GetWord(Files, W + 7), 0};
        W += 8;
        if (E.Flags & 1)
            E.Package = GetWord(Files, W++);
        Want.push_back(E);
    }
    ASSERT_GE(Want.size(), 2u);

    ASSERT_EQ(L.Load(Save(ToFormat100(New)).c_str()), TLX_OK);
    TLXFileList* List = nullptr;
    ASSERT_EQ(L.GetFileList(&List), TLX_OK);
    ASSERT_EQ(List->Count, Want.size());
    std::string Out = Dir / "src.txt";
    for (uint32_t i = 0; i < List->Count; i++) {
        SCOPED_TRACE(i);
        const Entry& E = Want[i];
        const bool Source = !(E.Flags & 1);
        EXPECT_EQ(List->List[i]->IsSource, Source ? 1u : 0u);
        EXPECT_EQ(List->List[i]->Time, E.Time);
        EXPECT_EQ(List->List[i]->Size, E.Size);
        EXPECT_EQ(List->List[i]->Name, Source ? Name(E.Name) : Name(E.Package) + "(" + Name(E.Name) + ")");
        if (Source) {
            ASSERT_EQ(L.UnpackFile(List, i, Out.c_str()), TLX_OK);
            EXPECT_EQ(ReadFile(Out), Bytes(Sources.begin() + E.Offset, Sources.begin() + E.Offset + E.Size));
        }
    }
    // Each record's address maps to the last record at or below it.
    const size_t N = Lines.size() / 12;
    ASSERT_GT(N, 0u);
    for (size_t k = 0; k < N; k++) {
        const int32_t A = int32_t(GetWord(Lines, 3 * k));
        size_t Last = 0;
        for (size_t j = 0; j < N; j++)
            if (int32_t(GetWord(Lines, 3 * j)) <= A)
                Last = j;
        uint32_t R[2] = {99, 99};
        ASSERT_EQ(L.FindAddr(List, uint32_t(A), R), TLX_OK);
        EXPECT_EQ(R[0], GetWord(Lines, 3 * Last + 2)) << k;
        EXPECT_EQ(R[1], GetWord(Lines, 3 * Last + 1)) << k;
    }
    L.FreeFileList(List);
}

} // namespace
