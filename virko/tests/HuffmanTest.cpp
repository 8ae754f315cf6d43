#include "virko/huffman.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "virko/memstream.h"

namespace {

std::vector<uint8_t> Contents(MemoryStream& M)
{
    const uint8_t* P = static_cast<const uint8_t*>(M.GetBuf());
    return std::vector<uint8_t>(P, P + M.GetSize());
}

std::string DumpText(const HuffmanTree& T)
{
    std::FILE* F = std::tmpfile();
    T.Dump(F);
    std::rewind(F);
    std::string Out;
    char Buf[256];
    while (std::fgets(Buf, sizeof Buf, F))
        Out += Buf;
    std::fclose(F);
    return Out;
}

// Counters 5, 5, 10: symbols 0 and 1 merge first (0 the rarer, inserted
// first, goes right), the pair then joins symbol 2 on the left.
TEST(Huffman, WorkedExampleCodes)
{
    HuffmanTree T(3);
    T.SetCounter(0, 5);
    T.SetCounter(1, 5);
    T.SetCounter(2, 10);
    T.MakeTree();
    struct { unsigned Sym, Code, Bits; } Want[] = {{0, 2, 2}, {1, 0, 2}, {2, 1, 1}};
    for (auto& W : Want) {
        SCOPED_TRACE(W.Sym);
        EXPECT_EQ(T.GetCode(W.Sym)->Code, W.Code);
        EXPECT_EQ(T.GetCode(W.Sym)->BitCount, W.Bits);
    }
    EXPECT_EQ(DumpText(T), "    0          5 10\n"
                           "    1          5 00\n"
                           "    2         10 1\n");

    // Symbols 2, 1, 0 give the bits 1 | 0 0 | 0 1, least significant first.
    MemoryStream M(64);
    T.Store(M);
    size_t Header = M.GetSize();
    T.Encode(M, 2);
    T.Encode(M, 1);
    T.Encode(M, 0);
    M.FlushBits();
    std::vector<uint8_t> B = Contents(M);
    ASSERT_EQ(B.size(), Header + 1);
    EXPECT_EQ(B.back(), 0x11);
}

TEST(Huffman, StoredCounterBits)
{
    // Counter 0 is 000; 255 is 010 and eight bits; the count comes first.
    HuffmanTree T(2);
    T.SetCounter(1, 255);
    MemoryStream M(64);
    T.Store(M);
    EXPECT_EQ(Contents(M), (std::vector<uint8_t>{0x02, 0x00, 0xD0, 0x3F}));

    // Seven groups for the largest storable counter, then a byte boundary.
    HuffmanTree Big(1);
    Big.SetCounter(0, 0x0FFFFFFF);
    MemoryStream M2(64);
    Big.Store(M2);
    // 3 bits of 7 (111) and 28 one bits: 31 ones, flushed into four bytes.
    EXPECT_EQ(Contents(M2), (std::vector<uint8_t>{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}));
}

TEST(Huffman, SingleSymbolHasEmptyCode)
{
    HuffmanTree T(4);
    T.SetCounter(3, 7);
    T.MakeTree();
    EXPECT_EQ(T.GetCode(3)->BitCount, 0u);
    MemoryStream M(16);
    uint8_t Marker = 0xA5;
    M.Write(&Marker, 1);
    M.Seek(0);
    EXPECT_EQ(T.Decode(M), 3);
    EXPECT_EQ(M.GetPos(), 0u) << "decoding a lone symbol reads no bit";
    EXPECT_EXIT(T.Encode(M, 3), testing::ExitedWithCode(255), "BitCount > 0");
}

TEST(Huffman, NoTreeWithoutCounts)
{
    HuffmanTree T(8);
    T.MakeTree();
    EXPECT_EQ(T.GetTree(), nullptr);
    MemoryStream M(16);
    EXPECT_EXIT(T.Decode(M), testing::ExitedWithCode(255), "Tree != 0");
}

TEST(Huffman, StoreLoadGivesSameCodes)
{
    std::mt19937 Rng(7);
    HuffmanTree T(300);
    for (unsigned i = 0; i < 300; i++)
        T.SetCounter(i, Rng() % 4 == 0 ? 0 : Rng() % 100000);
    T.MakeTree();
    MemoryStream M(1024);
    T.Store(M);
    M.Seek(0);
    HuffmanTree R(StreamableInit);
    R.Load(M);
    ASSERT_EQ(M.GetStatus(), stOk);
    ASSERT_EQ(R.GetCount(), 300);
    R.MakeTree();
    for (unsigned i = 0; i < 300; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(R.GetCounter(i), T.GetCounter(i));
        EXPECT_EQ(R.GetCode(i)->BitCount, T.GetCode(i)->BitCount);
        EXPECT_EQ(R.GetCode(i)->Code, T.GetCode(i)->Code);
    }
}

// Bytes coded as the TLX writer does (counts, tree, stored counters, codes)
// and decoded as its reader does; a marker after the data checks that the
// reader ends on the right byte boundary.
void RoundTrip(const std::vector<uint8_t>& In)
{
    MemoryStream M(1 << 22);
    {
        HuffmanTree T(256);
        for (uint8_t B : In)
            T.IncCounter(B);
        T.MakeTree();
        T.Store(M);
        for (uint8_t B : In)
            T.Encode(M, B);
        M.FlushBits();
        M << uint8_t(0x5A);
    }
    ASSERT_EQ(M.GetStatus(), stOk);
    M.Seek(0);
    HuffmanTree R(StreamableInit);
    R.Load(M);
    R.MakeTree();
    std::vector<uint8_t> Out(In.size());
    for (auto& B : Out)
        B = uint8_t(R.Decode(M));
    DiscardBits(M);
    uint8_t Marker = 0;
    M >> Marker;
    ASSERT_EQ(M.GetStatus(), stOk);
    EXPECT_EQ(Marker, 0x5A);
    EXPECT_TRUE(Out == In);
}

TEST(Huffman, RoundTrips)
{
    std::mt19937 Rng(1);
    RoundTrip({});
    RoundTrip({'a', 'b'});
    RoundTrip({'x', 'y', 'x', 'x', 0, 255});

    std::vector<uint8_t> Random(1 << 16);
    for (auto& B : Random)
        B = uint8_t(Rng());
    RoundTrip(Random);

    // More than 10 MB of skewed text.
    std::vector<uint8_t> Large(11 << 20);
    std::geometric_distribution<int> Skew(0.15);
    for (auto& B : Large)
        B = uint8_t(' ' + Skew(Rng) % 90);
    RoundTrip(Large);
}

TEST(Huffman, HostileCountersGiveDeepTreeSafely)
{
    // Fibonacci counters make a tree one level deeper per symbol; past 32
    // levels the codes cannot be held, yet building, decoding and deleting
    // must stay sound.
    HuffmanTree T(45);
    uint32_t A = 1, B = 1;
    for (unsigned i = 0; i < 45; i++) {
        T.SetCounter(i, A);
        uint32_t C = A + B;
        A = B;
        B = C;
    }
    T.MakeTree();
    EXPECT_GT(T.GetDepth(), 32u);
    MemoryStream M(16);
    uint8_t Zero[8] = {};
    M.Write(Zero, sizeof Zero);
    M.Seek(0);
    EXPECT_LT(T.Decode(M), 45);
}

} // namespace
