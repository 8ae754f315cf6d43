// The string pool.
#include "virko/StringPool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "test_util.h"
#include "virko/memstream.h"
#include "virko/nls.h"

namespace {

std::string Block(const StringPool& P) { return std::string(P.GetBlock(), P.GetBlockSize()); }

char* NewBlock(const std::string& Bytes)
{
    char* B = new char[Bytes.size()];
    std::memcpy(B, Bytes.data(), Bytes.size());
    return B;
}

TEST(StringPool, AddKeepsOneCopyOfEachText)
{
    StringPool P(64);
    EXPECT_EQ(P.Contains("a"), 0);
    EXPECT_EQ(P.Add("a"), 0u);
    EXPECT_EQ(P.Add("b"), 1u);
    EXPECT_EQ(P.Add("a"), 0u);
    EXPECT_EQ(P.Add(""), 2u);
    EXPECT_EQ(Block(P), std::string("a\0b\0\0", 5));
    EXPECT_STREQ(P.GetString(1), "b");
    EXPECT_STREQ(P[2], "");
    EXPECT_EQ(P.GetIndex("b"), 1u);
    EXPECT_EQ(P.Contains("b"), 1);
    EXPECT_EQ(P.GetCount(), 3u);
}

TEST(StringPool, GrowsPastItsBlockSize)
{
    StringPool P(20);
    for (int I = 0; I < 500; ++I)
        EXPECT_EQ(P.Add(("text" + std::to_string(I)).c_str()), static_cast<uint32_t>(I));
    for (int I = 0; I < 500; I += 37)
        EXPECT_EQ(P.GetString(static_cast<uint32_t>(I)), "text" + std::to_string(I));
    EXPECT_EQ(P.GetIndex("text250"), 250u);
}

TEST(StringPool, AdoptedBlockIsIndexedInOrder)
{
    StringPool P(NewBlock(std::string("x\0yy\0x\0", 7)), 7, 64);
    EXPECT_EQ(P.GetCount(), 3u);
    EXPECT_STREQ(P.GetString(2), "x");
    EXPECT_EQ(P.Add("x"), 0u);  // the first of the two
    EXPECT_EQ(P.Add("z"), 3u);
    EXPECT_EQ(Block(P), std::string("x\0yy\0x\0z\0", 9));
    EXPECT_TRUE(P.IsWellFormed());

    P.SetData(NewBlock(std::string("q\0", 2)), 2);
    EXPECT_EQ(P.GetCount(), 1u);
    EXPECT_EQ(P.Contains("x"), 0);
}

TEST(StringPool, AdoptedBlockFromOutsideIsBounded)
{
    // The last text lacks its NUL: it is not indexed and nothing reads past
    // the block.
    StringPool P(NewBlock(std::string("ab\0cd", 5)), 5, 64);
    EXPECT_EQ(P.GetCount(), 1u);
    EXPECT_FALSE(P.IsWellFormed());
    // More texts than a collection can number (every byte a NUL): the block
    // is refused as malformed, where it used to end in a failed check.
    const uint32_t Many = uint32_t(MaxCollectionSize) + 1;
    char* Nuls = new char[Many]();
    StringPool M(Nuls, Many, 64);
    EXPECT_FALSE(M.IsWellFormed());
    EXPECT_GT(M.GetCount(), 0u);
    // An empty block is an empty pool.
    StringPool E(new char[1], 0, 64);
    EXPECT_EQ(E.GetCount(), 0u);
    EXPECT_EQ(E.Add("a"), 0u);
}

TEST(StringPool, IndexErrors)
{
    StringPool P(64);
    P.Add("a");
    CheckRecorder Rec;
    EXPECT_EQ(P.GetString(1), nullptr);
    EXPECT_TRUE(Rec.Has("_Collection::At: Index out of bounds"));
    P.GetIndex("missing");
    EXPECT_TRUE(Rec.Has("Result != 0"));
    StringPool Small(19);  // indexes of size 0
    EXPECT_TRUE(Rec.Has("_Collection::_Collection: Overflow error"));
}

TEST(StringPool, StoredForm)
{
    StringPool P(40);
    P.Add("a");
    P.Add("bc");
    MemoryStream M(64);
    P.Store(M);
    ASSERT_EQ(M.GetSize(), 12u + 5u + 4u);
    const unsigned char* B = static_cast<const unsigned char*>(M.GetBuf());
    uint32_t Delta, Limit, Top, Count;
    std::memcpy(&Delta, B, 4);
    std::memcpy(&Limit, B + 4, 4);
    std::memcpy(&Top, B + 8, 4);
    std::memcpy(&Count, B + 17, 4);
    EXPECT_EQ(Delta, 40u);
    EXPECT_EQ(Limit, 40u);
    EXPECT_EQ(Top, 5u);
    EXPECT_EQ(std::memcmp(B + 12, "a\0bc\0", 5), 0);
    EXPECT_EQ(Count, 2u);

    M.Seek(0);
    StringPool Back(StreamableInit);
    Back.Load(M);
    EXPECT_EQ(M.GetStatus(), 0);
    EXPECT_EQ(Back.GetCount(), 2u);
    EXPECT_STREQ(Back.GetString(1), "bc");
    EXPECT_EQ(Back.Add("a"), 0u);
    EXPECT_EQ(Back.Add("d"), 2u);
}

TEST(StringPool, StoredFormAfterMuchGrowth)
{
    // However the block grows inside, the stored form records the room of
    // steps of the block size: the smallest multiple that holds the texts.
    StringPool P(40);
    std::string Texts;
    for (int I = 0; I < 3000; ++I) {
        std::string T = "name" + std::to_string(I);
        P.Add(T.c_str());
        Texts += T + std::string(1, '\0');
    }
    MemoryStream M(1024);
    P.Store(M);
    ASSERT_EQ(M.GetSize(), 12u + Texts.size() + 4u);
    const unsigned char* B = static_cast<const unsigned char*>(M.GetBuf());
    uint32_t Delta, Limit, Top, Count;
    std::memcpy(&Delta, B, 4);
    std::memcpy(&Limit, B + 4, 4);
    std::memcpy(&Top, B + 8, 4);
    std::memcpy(&Count, B + 12 + Texts.size(), 4);
    EXPECT_EQ(Delta, 40u);
    EXPECT_EQ(Top, Texts.size());
    EXPECT_EQ(Limit, (Top + 39) / 40 * 40);
    EXPECT_EQ(std::memcmp(B + 12, Texts.data(), Texts.size()), 0);
    EXPECT_EQ(Count, 3000u);

    // A loaded pool keeps the stored room until it grows past it.
    M.Seek(0);
    StringPool Back(StreamableInit);
    Back.Load(M);
    EXPECT_EQ(M.GetStatus(), 0);
    EXPECT_EQ(Back.Add("name2999"), 2999u);
    std::string More(Limit - Top, 'x');  // with its NUL one byte beyond the room
    EXPECT_EQ(Back.Add(More.c_str()), 3000u);
    MemoryStream M2(1024);
    Back.Store(M2);
    uint32_t Limit2, Top2;
    std::memcpy(&Limit2, static_cast<const unsigned char*>(M2.GetBuf()) + 4, 4);
    std::memcpy(&Top2, static_cast<const unsigned char*>(M2.GetBuf()) + 8, 4);
    EXPECT_EQ(Top2, Limit + 1);
    EXPECT_EQ(Limit2, Limit + 40);
}

TEST(StringPool, LoadOfEmptyAndBadForms)
{
    StringPool Empty(40);
    MemoryStream M(64);
    Empty.Store(M);
    M.Seek(0);
    StringPool Back(StreamableInit);
    Back.Load(M);
    EXPECT_EQ(M.GetStatus(), 0);
    EXPECT_EQ(Back.GetCount(), 0u);
    EXPECT_EQ(Back.Add("x"), 0u);

    // A count larger than the block holds is a load error, not an over-read.
    const unsigned char Bad[] = {16, 0, 0, 0, 16, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 9, 0, 0, 0};
    MemoryStream B(64);
    B.Write(Bad, sizeof Bad);
    B.Seek(0);
    StringPool Broken(StreamableInit);
    Broken.Load(B);
    EXPECT_NE(B.GetStatus(), 0);
    EXPECT_EQ(Broken.GetCount(), 1u);
}

TEST(StringPool, ManyTextsInSortedAndReverseOrder)
{
    // Numbers are handed out in order of first appearance whatever the order
    // of the texts, and every text is found again.
    const int N = 20000;
    auto Name = [](int I) {
        char B[16];
        std::snprintf(B, sizeof B, "N%06d", I);
        return std::string(B);
    };
    StringPool Up(1024), Down(1024);
    for (int I = 0; I < N; ++I) {
        ASSERT_EQ(Up.Add(Name(I).c_str()), static_cast<uint32_t>(I));
        ASSERT_EQ(Down.Add(Name(N - 1 - I).c_str()), static_cast<uint32_t>(I));
    }
    for (int I = 0; I < N; I += 7) {
        EXPECT_EQ(Up.Add(Name(I).c_str()), static_cast<uint32_t>(I));
        EXPECT_EQ(Down.GetIndex(Name(I).c_str()), static_cast<uint32_t>(N - 1 - I));
        EXPECT_EQ(Down.GetString(static_cast<uint32_t>(I)), Name(N - 1 - I));
    }
    EXPECT_EQ(Up.Contains("N"), 0);
    EXPECT_EQ(Up.Contains("N0000000"), 0);
    EXPECT_EQ(Up.GetCount(), static_cast<uint32_t>(N));
    // The block holds the texts in number order.
    std::string Expected;
    for (int I = 0; I < N; ++I)
        Expected += Name(I) + std::string(1, '\0');
    EXPECT_EQ(Block(Up), Expected);
}

TEST(StringPool, TextsEqualThroughTheCollatingTable)
{
    // A national table that collates upper and lower case alike makes "abc"
    // and "ABC" one text; the first spelling is kept.
    ResetNLS();
    for (int C = 'a'; C <= 'z'; ++C)
        NLSCollateTable[C] = NLSCollateTable[C - 'a' + 'A'];
    StringPool P(64);
    EXPECT_EQ(P.Add("abc"), 0u);
    EXPECT_EQ(P.Add("ABC"), 0u);
    EXPECT_EQ(P.Add("AbD"), 1u);
    EXPECT_EQ(P.GetIndex("abd"), 1u);
    EXPECT_STREQ(P.GetString(0), "abc");
    // Back to the built-in table: the spellings differ again.
    ResetNLS();
    EXPECT_EQ(P.Contains("ABC"), 0);
    EXPECT_EQ(P.Add("ABC"), 2u);
    EXPECT_EQ(P.Add("abc"), 0u);
    // And the other way round: texts that become equal are found as the first.
    for (int C = 'a'; C <= 'z'; ++C)
        NLSCollateTable[C] = NLSCollateTable[C - 'a' + 'A'];
    EXPECT_EQ(P.Add("ABC"), 0u);
    EXPECT_EQ(P.GetIndex("aBc"), 0u);
    ResetNLS();
}

}  // namespace
