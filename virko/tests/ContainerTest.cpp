// Containers of raw bytes and the registered forms of the small classes.
#include "virko/Container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tempdir.h"
#include "virko/CharSet.h"
#include "virko/memstream.h"

namespace {

// A copy has its own block. RetrieveData hands the block to the caller and leaves the container
// empty, and PutData takes that same block back without copying it, which is why the test never
// frees Block itself.
TEST(Container, OwnsCopiesAndHandsOver)
{
    Container A;
    EXPECT_EQ(A.GetSize(), 0u);
    A.CopyData("abc", 3);
    Container B(A);
    EXPECT_NE(B.GetData(), A.GetData());
    EXPECT_EQ(std::memcmp(B.GetData(), "abc", 3), 0);
    auto* Block = static_cast<char*>(B.RetrieveData());
    EXPECT_EQ(B.GetSize(), 0u);
    EXPECT_EQ(B.GetData(), nullptr);
    B.PutData(Block, 3);
    EXPECT_EQ(B.GetData(), Block);
    B = A;
    EXPECT_EQ(B.GetSize(), 3u);
    B.FreeData();
    EXPECT_EQ(B.GetSize(), 0u);
}

TEST(Container, StoredFormAndHostileSize)
{
    Container A;
    A.CopyData("xyz", 3);
    MemoryStream M(64);
    M.Put(&A);
    // Put writes two leading bytes, then the size as four bytes with the low byte first (3, 0, 0,
    // 0), then the data: 2 + 4 + 3 = 9 bytes.
    const unsigned char Expected[] = {176, 0, 3, 0, 0, 0, 'x', 'y', 'z'};
    ASSERT_EQ(M.GetSize(), sizeof Expected);
    EXPECT_EQ(std::memcmp(M.GetBuf(), Expected, sizeof Expected), 0);
    M.Seek(0);
    Streamable* Back = M.Get();
    auto* C = dynamic_cast<Container*>(Back);
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(C->GetSize(), 3u);
    delete Back;

    // A size far beyond the stream is refused before anything is allocated.
    const unsigned char Huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a'};
    MemoryStream H(64);
    H.Write(Huge, sizeof Huge);
    H.Seek(0);
    Container Loaded(StreamableInit);
    // Load is called directly and not through Get, so the stream starts at the size: FF FF FF 7F
    // reads as 0x7FFFFFFF with a single byte behind it. The refusal shows only in the stream's
    // status.
    Loaded.Load(H);
    EXPECT_NE(H.GetStatus(), 0);
    EXPECT_EQ(Loaded.GetSize(), 0u);
}

TEST(Container, Files)
{
    TempDir Dir;
    Container A;
    A.CopyData("data", 4);
    String Name((Dir / "c.bin").c_str());
    EXPECT_EQ(A.StoreFile(Name), 1);
    EXPECT_EQ(A.StoreFile(Name), 0);  // only a new file is written
    Container B;
    B.CopyData("keep", 4);
    // A load that fails must leave the old contents in place, so B still holds "keep" afterwards.
    EXPECT_EQ(B.LoadFile((Dir / "none").c_str()), 0);
    EXPECT_EQ(std::memcmp(B.GetData(), "keep", 4), 0);
    EXPECT_EQ(B.LoadFile(Name), 1);
    EXPECT_EQ(B.GetSize(), 4u);
    EXPECT_EQ(std::memcmp(B.GetData(), "data", 4), 0);
}

TEST(CharSet, RegisteredForGet)
{
    CharSet S("\x01\xFF");
    MemoryStream M(64);
    M.Put(&S);
    EXPECT_EQ(M.GetSize(), 34u);
    M.Seek(0);
    Streamable* Back = M.Get();
    // Get returns the base type; the cast succeeds only if the stored form led it to build a
    // CharSet.
    auto* C = dynamic_cast<CharSet*>(Back);
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(*C, S);
    delete Back;
}

}  // namespace
