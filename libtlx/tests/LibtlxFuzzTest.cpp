// Damaged and hostile TLX files: each one must give an error code (or load
// consistently), never a crash, a hang, a read outside a buffer or a failed
// check. Run under the ASan/UBSan build to see the memory faults.
#include "libtlx/libtlx.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tlx_builder.h"

using namespace tlxtest;

namespace {

// Strings 0 "a.tlc", 1 "b.tli", 2 "pk.tlp", 3 "m"; sources "x := 1;\n" and
// "y := 2;\n"; one package module; three line records.
TLXImage Valid(unsigned M)
{
    Bytes Str = StringPoolBytes({"a.tlc", "b.tli", "pk.tlp", "m"});
    while (Str.size() % 4)
        Str.push_back(0);
    Bytes Src = ToBytes("x := 1;\ny := 2;\n");
    std::vector<FileRec> Files = {
        {0, 8, 1000, 8, 8, 0, 0, 0, 0},
        {8, 16, 2000, 8, 8, 8, 1, 0, 0},
        {-1, -1, 3000, 50, 50, 0, 3, 1, 2},
    };
    TLXImage T;
    T.Code = {1, 0, 0, 0, 2, 0, 0, 0};
    T.Strings = Coded(Str, M);
    T.Lines = Coded(LineTableBytes({{0, 1, 0}, {8, 2, 1}, {16, 1, 0}}), M);
    T.Sources = Coded(Src, M);
    T.Files = Coded(FileTableBytes(Files), M);
    return T;
}

class HostileTLX : public testing::Test {
protected:
    TempDir Dir;

    void TearDown() override { TLXFree(); }

    int Load(const Bytes& B)
    {
        std::string P = Dir / "h.tlx";
        WriteFile(P, B);
        return TLXLoad(P.c_str());
    }

    // Whatever loaded must answer every query without harm.
    void Exercise()
    {
        TLXFileList* L = nullptr;
        int R = TLXGetFileList(&L);
        ASSERT_TRUE(R == TLX_OK || R == TLX_STRUCTURE_ERROR) << R;
        if (L == nullptr)
            return;
        std::string Out = Dir / "unpacked";
        for (uint32_t i = 0; i < L->Count; i++) {
            R = TLXUnpackFile(L, i, Out.c_str());
            EXPECT_TRUE(R == TLX_OK || R == TLX_NO_SOURCE) << R;
        }
        for (uint32_t A : {0u, 5u, 17u, 0x7FFFFFFFu, 0x80000000u}) {
            uint32_t Res[2];
            R = TLXFindAddr(L, A, Res);
            ASSERT_TRUE(R == TLX_OK || R == TLX_ADDR_NOT_FOUND) << R;
            if (R == TLX_OK) {
                EXPECT_LT(Res[0], L->Count);
            }
        }
        TLXFreeFileList(L);
    }
};

// Byte offset of header word W.
size_t W(size_t Word)
{
    return Word * 4;
}

TEST_F(HostileTLX, ValidSeedsLoad)
{
    for (unsigned M = 0; M <= 4; M++) {
        ASSERT_EQ(Load(Valid(M).Build()), TLX_OK) << M;
        Exercise();
    }
}

// A file-table record cut short used to leave the stream where it was, so
// the table loop read the same bytes for ever.
TEST_F(HostileTLX, TruncatedFileTableRecordEndsTheLoad)
{
    for (unsigned M : {0u, 4u}) {
        TLXImage T = Valid(M);
        Bytes Files = FileTableBytes({{0, 8, 1000, 8, 8, 0, 0, 0, 0}});
        Files.resize(Files.size() + 9, 0);   // a second record of 9 bytes
        T.Files = Coded(Files, M);
        EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);
        // A package flag on the last record asks for one more word than there is.
        Bytes Pkg = FileTableBytes({{0, 8, 1000, 8, 8, 0, 0, 1, 0}});
        Pkg.resize(Pkg.size() - 4);
        T.Files = Coded(Pkg, M);
        EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);
    }
}

// Source ranges are checked when loading: unpacking never copies from
// outside the sources.
TEST_F(HostileTLX, SourceRangeOutsideTheSources)
{
    struct { uint32_t Offset, Size; } Cases[] = {{0, 17}, {9, 8}, {16, 1}, {0xFFFFFFF0u, 0x20}, {1, 0xFFFFFFFFu}};
    for (auto& C : Cases) {
        TLXImage T = Valid(0);
        T.Files = Coded(FileTableBytes({{0, 8, 1000, C.Size, C.Size, C.Offset, 0, 0, 0}}), 0);
        T.Lines = Coded(LineTableBytes({{0, 1, 0}}), 0);
        EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR) << C.Offset << "+" << C.Size;
    }
    // The end of a range may touch the end of the sources.
    TLXImage T = Valid(0);
    T.Files = Coded(FileTableBytes({{0, 8, 1000, 8, 8, 8, 0, 0, 0}}), 0);
    T.Lines = Coded(LineTableBytes({{0, 1, 0}}), 0);
    EXPECT_EQ(Load(T.Build()), TLX_OK);
}

TEST_F(HostileTLX, StringPoolProblems)
{
    // Empty pool: fine while nothing names a string, malformed otherwise.
    TLXImage T = Valid(0);
    T.Strings = Section{};
    EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);
    T.Files = Section{};
    T.Lines = Section{};
    EXPECT_EQ(Load(T.Build()), TLX_OK);
    TLXFileList* L = nullptr;
    EXPECT_EQ(TLXGetFileList(&L), TLX_STRUCTURE_ERROR);

    // The last text without its NUL would be walked past the buffer's end.
    T = Valid(0);
    T.Strings = Coded(ToBytes(std::string("a.tlc\0b.tli\0pk.tlp\0mmmm", 23)), 0);
    EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);

    // A name or package index beyond the pool.
    for (FileRec F : {FileRec{0, 8, 1, 8, 8, 0, 99, 0, 0}, FileRec{0, 8, 1, 8, 8, 0, 3, 1, 99}}) {
        T = Valid(0);
        T.Files = Coded(FileTableBytes({F}), 0);
        T.Lines = Coded(LineTableBytes({{0, 1, 0}}), 0);
        EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);
    }
}

TEST_F(HostileTLX, LineRecordNamesAMissingFile)
{
    TLXImage T = Valid(0);
    T.Lines = Coded(LineTableBytes({{0, 1, 0}, {4, 2, 3}}), 0);
    EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);
}

// A file shorter than its header says its sections are is refused as one
// that cannot be read, wherever it was cut: by its last one to five bytes
// (a zlib section's end marker, which carries no data, so that the sections
// still unpacked in full) and inside each section. The executables: one that
// tlc made (all sections packed, the file table last with zlib), and hand-made
// ones with zlib and with raw sections.
TEST_F(HostileTLX, FileCutShortOfItsSectionsIsRefused)
{
    const struct {
        const char* Name;
        Bytes Image;
    } Images[] = {
        {"compiled", ReadFile(TLX_COMPILED_SAMPLE)},
        {"zlib", Valid(4).Build()},
        {"raw", Valid(0).Build()},
    };
    // Header words of each section's file offset and stored size: data,
    // code, string pool, line info, sources, file table.
    const std::pair<size_t, size_t> Sections[] = {{6, 8}, {3, 5}, {27, 29}, {18, 20}, {24, 26}, {21, 23}};
    for (const auto& Img : Images) {
        SCOPED_TRACE(Img.Name);
        const Bytes& Whole = Img.Image;
        ASSERT_GT(Whole.size(), 192u);
        ASSERT_EQ(Load(Whole), TLX_OK);
        Exercise();
        std::vector<size_t> Cuts;
        for (size_t K = 1; K <= 5; K++)
            Cuts.push_back(Whole.size() - K);
        for (auto [Off, Stored] : Sections) {
            uint32_t Start = GetWord(Whole, Off), Len = GetWord(Whole, Stored);
            if (Len == 0)
                continue;
            Cuts.push_back(Start + 1);
            Cuts.push_back(Start + Len - 1);
        }
        for (size_t Keep : Cuts) {
            EXPECT_EQ(Load(Bytes(Whole.begin(), Whole.begin() + long(Keep))), TLX_CANNOT_ACCESS)
                << Keep << " of " << Whole.size() << " bytes";
            const void* D = nullptr;
            uint32_t N = 0;
            EXPECT_EQ(TLXGetData(&D, &N), TLX_NOT_LOADED);
        }
        // Bytes after the last section are no harm.
        Bytes Longer = Whole;
        Longer.push_back(0);
        EXPECT_EQ(Load(Longer), TLX_OK);
    }
}

// Compressed data that ends early must not leave bytes of the buffer
// unwritten and report success.
TEST_F(HostileTLX, TruncatedAndCorruptZlib)
{
    // The sources are the last section but one; cut the file inside them.
    Bytes B = Valid(4).Build();
    uint32_t SrcOff = GetWord(B, 24);
    uint32_t SrcStored = GetWord(B, 26);
    for (uint32_t Keep = 0; Keep < SrcStored; Keep++) {
        Bytes Cut(B.begin(), B.begin() + SrcOff + Keep);
        int R = Load(Cut);
        EXPECT_TRUE(R == TLX_CANNOT_ACCESS || R == TLX_STRUCTURE_ERROR) << Keep << ": " << R;
    }

    TLXImage T = Valid(4);
    T.Sources.Stored[0] ^= 0xFF;   // not a zlib header
    EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);

    // A complete zlib stream that ends before the announced size.
    T = Valid(4);
    Bytes Src = ToBytes("x := 1;\ny := 2;\n");
    uLongf Len = compressBound(uLong(Src.size()));
    Bytes Full(Len);
    ASSERT_EQ(compress2(Full.data(), &Len, Src.data(), uLong(Src.size()), 6), Z_OK);
    Full.resize(Len);
    T.Sources.Stored = Full;
    T.Sources.Size = uint32_t(Src.size() + 10);
    EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);

    // A zlib header asking for a preset dictionary (FDICT set: 48 6A, then
    // the dictionary id), in every zlib section in turn: refused, not read
    // again and again.
    for (Section TLXImage::*S : {&TLXImage::Strings, &TLXImage::Lines, &TLXImage::Files, &TLXImage::Sources}) {
        T = Valid(4);
        Bytes& Stored = (T.*S).Stored;
        Bytes Dict = {0x48, 0x6A, 0x00, 0x00, 0x00, 0x01};
        Dict.insert(Dict.end(), Stored.begin() + 2, Stored.end());
        Stored = Dict;
        EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);
    }
}

TEST_F(HostileTLX, BadMethodsAndSizes)
{
    Bytes Good = Valid(0).Build();
    for (unsigned Shift : {14u, 17u, 20u, 23u})
        for (uint32_t M = 5; M <= 7; M++) {
            Bytes B = Good;
            SetWord(B, 2, GetWord(B, 2) | (M << Shift));
            EXPECT_EQ(Load(B), TLX_STRUCTURE_ERROR) << Shift << " " << M;
        }
    // An unpacked size no file of this limit can hold is refused before
    // anything is allocated; a size that is no whole number of words cannot
    // come from the word methods.
    for (size_t SizeWord : {19u, 22u, 25u, 28u}) {
        Bytes B = Good;
        SetWord(B, SizeWord, 0xFFFFFFF0u);
        int R = Load(B);
        EXPECT_TRUE(R == TLX_STRUCTURE_ERROR || R == TLX_CANNOT_ACCESS) << SizeWord;
    }
    TLXImage T = Valid(1);
    T.Lines.Size += 2;
    EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);
    // Section offsets beyond the end of the file.
    Bytes B = Good;
    SetWord(B, 27, 0x40000);
    EXPECT_EQ(Load(B), TLX_CANNOT_ACCESS);
    B = Good;
    SetWord(B, 21, uint32_t(Good.size()) - 2);
    EXPECT_EQ(Load(B), TLX_CANNOT_ACCESS);
}

TEST_F(HostileTLX, HostileHuffmanTables)
{
    // All counters 0 while bytes are announced: there is no tree to decode with.
    Bytes Zero = {0x00, 0x01};
    Zero.resize(2 + 96, 0);
    TLXImage T = Valid(0);
    T.Sources.Method = 3;
    T.Sources.Stored = Zero;
    EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);

    // 65535 symbols cannot be bytes.
    BitWriter B;
    B.Out = {0xFF, 0xFF};
    for (int i = 0; i < 65535; i++) {
        B.Put(1, 3);
        B.Put(1 + i % 15, 4);
    }
    T.Sources.Stored = B.Out;
    EXPECT_EQ(Load(T.Build()), TLX_STRUCTURE_ERROR);

    // Fibonacci counters make a tree deeper than 32 levels: decodes safely.
    BitWriter F;
    F.Out = {0x00, 0x01};
    uint32_t A = 1, C = 1;
    for (int s = 0; s < 256; s++) {
        uint32_t V = s < 38 ? A : 0;
        if (s < 38) {
            uint32_t N = A + C;
            A = C;
            C = N;
        }
        unsigned G = 0;
        while ((V >> (4 * G)) != 0)
            G++;
        F.Put(G, 3);
        F.Put(V, 4 * G);
    }
    F.Flush();
    F.Put(0, 16);
    T.Sources.Stored = F.Out;
    int R = Load(T.Build());
    EXPECT_TRUE(R == TLX_OK || R == TLX_STRUCTURE_ERROR || R == TLX_CANNOT_ACCESS) << R;
    if (R == TLX_OK)
        Exercise();
}

// Seeded mutations of valid files of every method: bit flips, random bytes,
// header words set to edge values, cuts and insertions.
TEST_F(HostileTLX, SeededMutations)
{
    std::vector<Bytes> Seeds;
    for (unsigned M = 0; M <= 4; M++)
        Seeds.push_back(Valid(M).Build());
    std::mt19937 Rng(20261212);
    const uint32_t Edge[] = {0, 1, 3, 4, 12, 191, 192, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x50000, 0x1000000};
    int Counts[9] = {};
    for (int Iter = 0; Iter < 4000; Iter++) {
        Bytes B = Seeds[Rng() % Seeds.size()];
        int Mutations = 1 + int(Rng() % 4);
        for (int m = 0; m < Mutations && !B.empty(); m++) {
            switch (Rng() % 6) {
            case 0: B[Rng() % B.size()] ^= uint8_t(1u << (Rng() % 8)); break;
            case 1: B[Rng() % B.size()] = uint8_t(Rng()); break;
            case 2: {
                // A header word: flags, a section offset or size.
                static const size_t Words[] = {2, 18, 19, 21, 22, 24, 25, 27, 28};
                size_t Wd = Words[Rng() % 9];
                if (B.size() >= W(Wd) + 4)
                    SetWord(B, Wd, Rng() % 2 ? Edge[Rng() % 12] : uint32_t(Rng()));
                break;
            }
            case 3: B.resize(Rng() % B.size()); break;
            case 4: {
                size_t At = Rng() % B.size();
                B.insert(B.begin() + long(At), 1 + Rng() % 8, uint8_t(Rng()));
                break;
            }
            default: {
                // A byte inside the sections, past the header.
                if (B.size() > 192)
                    B[192 + Rng() % (B.size() - 192)] = uint8_t(Rng());
                break;
            }
            }
        }
        int R = Load(B);
        ASSERT_GE(R, 0) << "iteration " << Iter;
        ASSERT_LE(R, 8) << "iteration " << Iter;
        Counts[R]++;
        if (R == TLX_OK)
            Exercise();
    }
    std::printf("results 0..8:");
    for (int C : Counts)
        std::printf(" %d", C);
    std::printf("\n");
    // The mutations reach both the accepting and the rejecting paths.
    EXPECT_GT(Counts[TLX_OK], 0);
    EXPECT_GT(Counts[TLX_STRUCTURE_ERROR] + Counts[TLX_CANNOT_ACCESS], 0);
}

} // namespace
