// The string pool.
#include "virko/strpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_util.h"
#include "virko/memstream.h"

namespace {

std::string Block(const StringPool& P) { return std::string(P.GetBlock(), P.GetBlockSize()); }

char* NewBlock(const std::string& Bytes)
{
    // The bytes are copied by count because they can contain NULs. The tests pass the array to a
    // StringPool and do not delete it themselves.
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
    // The length is given because the text holds NULs; the last of the five bytes is the empty
    // string at index 2.
    EXPECT_EQ(Block(P), std::string("a\0b\0\0", 5));
    EXPECT_STREQ(P.GetString(1), "b");
    EXPECT_STREQ(P[2], "");
    EXPECT_EQ(P.GetIndex("b"), 1u);
    EXPECT_EQ(P.Contains("b"), 1);
    EXPECT_EQ(P.GetCount(), 3u);
}

TEST(StringPool, GrowsPastItsBlockSize)
{
    // Each text takes 6 to 8 bytes with its NUL, so the fourth one ("text3") already brings the
    // total to 24 and passes 20.
    StringPool P(20);
    for (int I = 0; I < 500; ++I)
        EXPECT_EQ(P.Add(("text" + std::to_string(I)).c_str()), static_cast<uint32_t>(I));
    for (int I = 0; I < 500; I += 37)
        EXPECT_EQ(P.GetString(static_cast<uint32_t>(I)), "text" + std::to_string(I));
    EXPECT_EQ(P.GetIndex("text250"), 250u);
}

TEST(StringPool, AdoptedBlockIsIndexedInOrder)
{
    // Adopting keeps the repeated "x", so the count is 3, whereas Add would have stored it once.
    StringPool P(NewBlock(std::string("x\0yy\0x\0", 7)), 7, 64);
    EXPECT_EQ(P.GetCount(), 3u);
    EXPECT_STREQ(P.GetString(2), "x");
    EXPECT_EQ(P.Add("x"), 0u);  // the first of the two
    EXPECT_EQ(P.Add("z"), 3u);
    EXPECT_EQ(Block(P), std::string("x\0yy\0x\0z\0", 9));
    EXPECT_TRUE(P.IsWellFormed());

    // SetData replaces the texts and their lookup, so the old "x" must no longer be found.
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
    // An empty block is an empty pool.
    StringPool E(new char[1], 0, 64);
    EXPECT_EQ(E.GetCount(), 0u);
    EXPECT_EQ(E.Add("a"), 0u);
}

TEST(StringPool, IndexErrors)
{
    StringPool P(64);
    P.Add("a");
    // Has to exist before the failing calls: it makes a failed check return, so the test can go on
    // and read the reports.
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
    // Three 32-bit numbers (12 bytes), the block "a\0bc\0" (5) and a 32-bit count (4).
    ASSERT_EQ(M.GetSize(), 12u + 5u + 4u);
    const unsigned char* B = static_cast<const unsigned char*>(M.GetBuf());
    uint32_t Delta, Limit, Top, Count;
    // The numbers are copied out with memcpy because the count starts at offset 12 + 5 = 17, which
    // is not aligned for a 32-bit read.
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
    // Index 0 for "a" shows that Load rebuilt the lookup as well as the texts; otherwise a second
    // copy would be added.
    EXPECT_EQ(Back.Add("a"), 0u);
    EXPECT_EQ(Back.Add("d"), 2u);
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
    // The third number in Bad gives 2 block bytes, which hold the one text "a", but the count
    // after them says 9.
    MemoryStream B(64);
    B.Write(Bad, sizeof Bad);
    B.Seek(0);
    StringPool Broken(StreamableInit);
    Broken.Load(B);
    EXPECT_NE(B.GetStatus(), 0);
    EXPECT_EQ(Broken.GetCount(), 1u);
}

}  // namespace
