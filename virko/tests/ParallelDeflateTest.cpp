#include "virko/ParallelDeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Pieces = std::vector<uint32_t>;

// The oracle: the system zlib given the same writes, then a sync flush.
Bytes ZlibBytes(const Bytes& In, int Level, const Pieces& Cuts)
{
    z_stream Z{};
    EXPECT_EQ(deflateInit(&Z, Level), Z_OK);
    Bytes Out(In.size() + In.size() / 8 + 4096);
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    size_t Done = 0;
    auto Feed = [&](size_t Len) {
        Z.next_in = const_cast<uint8_t*>(In.data() + Done);
        Z.avail_in = uInt(Len);
        Done += Len;
        EXPECT_EQ(deflate(&Z, Z_NO_FLUSH), Z_OK);
        EXPECT_EQ(Z.avail_in, 0u);
    };
    if (Cuts.empty()) {
        if (!In.empty())
            Feed(In.size());
    } else {
        for (uint32_t C : Cuts)
            if (C)
                Feed(C);
    }
    EXPECT_EQ(deflate(&Z, Z_SYNC_FLUSH), Z_OK);
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    return Out;
}

// Compares with zlib; returns whether the threads made the bytes.
bool Check(const Bytes& In, int Level, const Pieces& Cuts, size_t ChunkSize, const std::string& What)
{
    virko::ParallelDeflateOptions Opt;
    Opt.MinSize = 0;
    Opt.ChunkSize = ChunkSize;
    Opt.Threads = 3;
    Bytes Got = {0xAA};   // the result is appended
    if (Level == 0) {
        EXPECT_FALSE(virko::ParallelDeflate(In.data(), In.size(), Level, Got, Cuts, &Opt)) << What;
        EXPECT_EQ(Got, Bytes{0xAA}) << What;
        return false;
    }
    EXPECT_TRUE(virko::ParallelDeflate(In.data(), In.size(), Level, Got, Cuts, &Opt)) << What;
    Bytes Want = ZlibBytes(In, Level, Cuts);
    Want.insert(Want.begin(), 0xAA);
    if (Got != Want) {
        size_t I = 0;
        while (I < Got.size() && I < Want.size() && Got[I] == Want[I])
            ++I;
        ADD_FAILURE() << What << " level " << Level << " chunk " << ChunkSize << " pieces " << Cuts.size()
                      << ": " << Got.size() << " bytes instead of " << Want.size() << ", first difference at " << I;
    }
    return Opt.Parallel;
}

// Program text: words, names, numbers, indentation, repeated lines.
void AddText(Bytes& B, size_t Size, std::mt19937& Rng)
{
    static const char* Words[] = {"BEGIN", "END;", "IF", "THEN", "ELSE", "WHILE", "DO", ":=", "+", "counter",
                                  "index", "(* note *)", "PROCEDURE", "VAR", "INTEGER", "RETURN", "x", "y", "0"};
    size_t End = B.size() + Size;
    while (B.size() < End) {
        std::string Line(Rng() % 8, ' ');
        for (unsigned W = Rng() % 7 + 1; W > 0; --W) {
            Line += Words[Rng() % (sizeof(Words) / sizeof(*Words))];
            if (Rng() % 4 == 0)
                Line += std::to_string(Rng() % 1000);
            Line += ' ';
        }
        Line += '\n';
        for (char C : Line)
            if (B.size() < End)
                B.push_back(uint8_t(C));
    }
}

// Records of three little-endian words (address, line, file) with small steps, as a line
// table is written.
void AddRecords(Bytes& B, size_t Size, std::mt19937& Rng)
{
    uint32_t Addr = 0x1000, Line = 1, File = 0;
    size_t End = B.size() + Size;
    while (B.size() < End) {
        Addr += 2 + Rng() % 12;
        Line += Rng() % 3;
        if (Rng() % 500 == 0)
            ++File;
        for (uint32_t W : {Addr, Line, File})
            for (int K = 0; K < 4 && B.size() < End; ++K)
                B.push_back(uint8_t(W >> (8 * K)));
    }
}

// Random bytes over an alphabet of Span values: 256 gives incompressible data, small
// alphabets short matches at every distance (3-byte ones far back among them).
void AddRandom(Bytes& B, size_t Size, std::mt19937& Rng, unsigned Span = 256)
{
    for (size_t I = 0; I < Size; ++I)
        B.push_back(uint8_t(Rng() % Span));
}

// Runs of one byte, of every length around the longest match.
void AddRuns(Bytes& B, size_t Size, std::mt19937& Rng)
{
    size_t End = B.size() + Size;
    while (B.size() < End) {
        uint8_t C = uint8_t(Rng() % 4);
        size_t Len = Rng() % 2 ? 250 + Rng() % 20 : 1 + Rng() % 2000;
        for (size_t I = 0; I < Len && B.size() < End; ++I)
            B.push_back(C);
    }
}

// Copies of earlier stretches from far back, near the window's limits among them.
void AddCopies(Bytes& B, size_t Size, std::mt19937& Rng)
{
    size_t End = B.size() + Size;
    static const size_t Dists[] = {4095, 4096, 4097, 32506, 32507, 32505, 32768, 40000};
    while (B.size() < End) {
        size_t Dist = Rng() % 3 ? Dists[Rng() % 8] : 1 + Rng() % 32768;
        size_t Len = 3 + Rng() % 40;
        if (Dist > B.size()) {
            AddRandom(B, std::min<size_t>(Len, End - B.size()), Rng);
            continue;
        }
        for (size_t I = 0; I < Len && B.size() < End; ++I)
            B.push_back(B[B.size() - Dist]);
        AddRandom(B, std::min<size_t>(Rng() % 30, End - B.size()), Rng, 64);
    }
}

// Lines from a few long ones, each with one character changed somewhere: many earlier
// strings share a beginning of every length with the current one, so the longest match
// lies anywhere along the chain, before and behind the point where the search gives up.
void AddVariants(Bytes& B, size_t Size, std::mt19937& Rng)
{
    std::vector<std::string> Lines;
    for (int I = 0; I < 24; ++I) {
        std::string L;
        for (int K = 0; K < 70; ++K)
            L += char('a' + Rng() % 3);
        Lines.push_back(L + '\n');
    }
    size_t End = B.size() + Size;
    while (B.size() < End) {
        std::string L = Lines[Rng() % Lines.size()];
        L[Rng() % (L.size() - 1)] = char('a' + Rng() % 4);
        for (char C : L)
            if (B.size() < End)
                B.push_back(uint8_t(C));
    }
}

enum Kind { TEXT, RECORDS, RANDOM, SMALL_ALPHABET, RUNS, COPIES, MIXED, TWO_LETTERS, VARIANTS };
constexpr unsigned KINDS = 9;

Bytes Make(Kind K, size_t Size, unsigned Seed)
{
    std::mt19937 Rng(Seed);
    Bytes B;
    switch (K) {
    case TEXT: AddText(B, Size, Rng); break;
    case RECORDS: AddRecords(B, Size, Rng); break;
    case RANDOM: AddRandom(B, Size, Rng); break;
    case SMALL_ALPHABET: AddRandom(B, Size, Rng, 48); break;
    case TWO_LETTERS: AddRandom(B, Size, Rng, 2); break;
    case VARIANTS: AddVariants(B, Size, Rng); break;
    case RUNS: AddRuns(B, Size, Rng); break;
    case COPIES: AddRandom(B, 1000, Rng, 64); AddCopies(B, Size - 1000, Rng); break;
    case MIXED:
        while (B.size() < Size) {
            size_t Part = std::min<size_t>(Size - B.size(), 5000 + Rng() % 60000);
            switch (Rng() % 5) {
            case 0: AddText(B, Part, Rng); break;
            case 1: AddRandom(B, Part, Rng); break;
            case 2: AddRuns(B, Part, Rng); break;
            case 3: AddRecords(B, Part, Rng); break;
            default: AddCopies(B, Part, Rng); break;
            }
        }
        break;
    }
    B.resize(Size);
    return B;
}

// Writes of the given size, the last one shorter.
Pieces Even(size_t Total, size_t Size)
{
    Pieces P;
    for (size_t Off = 0; Off < Total; Off += Size)
        P.push_back(uint32_t(std::min(Size, Total - Off)));
    return P;
}

Pieces RandomCuts(size_t Total, unsigned Seed, size_t Max)
{
    std::mt19937 Rng(Seed);
    Pieces P;
    for (size_t Off = 0; Off < Total;) {
        size_t N = std::min<size_t>(Total - Off, Rng() % 3 ? 1 + Rng() % Max : 1 + Rng() % 3);
        P.push_back(uint32_t(N));
        Off += N;
    }
    return P;
}

TEST(ParallelDeflate, EveryLevelGivesZlibsBytes)
{
    struct Case {
        Kind K;
        size_t Size;
        bool Joins;   // the chunks' parses must meet
    } Cases[] = {{TEXT, 150000, true},         {RECORDS, 120000, true},       {RANDOM, 100000, true},
                 {SMALL_ALPHABET, 100000, true}, {COPIES, 120000, true},        {MIXED, 200000, false},
                 {RUNS, 80000, false},         {TWO_LETTERS, 90000, true},    {VARIANTS, 150000, true}};
    for (const Case& C : Cases) {
        Bytes In = Make(C.K, C.Size, unsigned(C.K) + 1);
        for (int Level = -1; Level <= 9; ++Level) {
            std::string What = "kind " + std::to_string(C.K);
            bool Parallel = Check(In, Level, {}, 40000, What);
            // The threads did the work where they can, so that the comparison means something.
            if (C.Joins && (Level >= 4 || Level == -1)) {
                EXPECT_TRUE(Parallel) << What << " level " << Level;
            }
            if (Level >= 0 && Level < 4) {
                EXPECT_FALSE(Parallel) << What << " level " << Level;
            }
        }
    }
}

// zlib ends blocks every 16383 symbols, moves its window every 32 KiB and works on the last
// 262 bytes only at the flush: sizes and chunk bounds at and around those places.
TEST(ParallelDeflate, SizesAroundBlockWindowAndChunkBounds)
{
    const size_t Sizes[] = {16384 * 4,     16383 * 4,     16383 * 4 + 1, 65536 - 262, 65536 - 261,
                            65536,         65536 + 1,     98304,         98304 + 262, 131072 - 1,
                            131072 + 3,    16383 * 9 - 2, 163840 + 258};
    for (size_t Size : Sizes)
        for (Kind K : {RANDOM, MIXED}) {
            Bytes In = Make(K, Size, unsigned(Size));
            for (size_t Chunk : {size_t(16384), size_t(32506)})
                Check(In, 6, {}, Chunk, "size " + std::to_string(Size) + " kind " + std::to_string(K));
        }
}

// The writes' sizes decide when zlib moves its window, and with that whether a block may be
// stored: pieces of every size, from single bytes to more than the window.
TEST(ParallelDeflate, InputInPiecesOfEverySize)
{
    for (Kind K : {RANDOM, MIXED, TEXT, COPIES}) {
        Bytes In = Make(K, 230000, 77 + unsigned(K));
        std::vector<Pieces> Cutting = {Even(In.size(), 65536), Even(In.size(), 1000), Even(In.size(), 70000),
                                       RandomCuts(In.size(), 5, 9000), RandomCuts(In.size(), 6, 80000),
                                       Pieces{1, 2, uint32_t(In.size() - 3)}};
        for (const Pieces& P : Cutting)
            EXPECT_TRUE(Check(In, 6, P, 45000, "pieces, kind " + std::to_string(K)) || K == MIXED);
    }
}

// Many generated inputs, every part of the matcher and the coder against zlib.
TEST(ParallelDeflate, RandomisedAgainstZlib)
{
    std::mt19937 Rng(20261213);
    for (int Round = 0; Round < 40; ++Round) {
        Kind K = Kind(Rng() % KINDS);
        size_t Size = 20000 + Rng() % 200000;
        Bytes In = Make(K, Size, Rng());
        int Level = 4 + int(Rng() % 6);
        size_t Chunk = 16384 + Rng() % 60000;
        Pieces P;
        if (Rng() % 2)
            P = RandomCuts(Size, Rng(), 1 + Rng() % 100000);
        Check(In, Level, P, Chunk, "round " + std::to_string(Round) + " kind " + std::to_string(K));
    }
}

TEST(ParallelDeflate, SmallAndEmptyInputsGoToZlib)
{
    for (size_t Size : {size_t(0), size_t(1), size_t(300), size_t(70000)}) {
        Bytes In = Make(TEXT, Size, 3);
        virko::ParallelDeflateOptions Opt;   // the default threshold
        Bytes Got;
        ASSERT_TRUE(virko::ParallelDeflate(In.data(), In.size(), 6, Got, {}, &Opt));
        EXPECT_FALSE(Opt.Parallel);
        EXPECT_EQ(Got, ZlibBytes(In, 6, {}));
    }
}

} // namespace
