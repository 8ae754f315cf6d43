/*
 * Exercises a growable pool of plain records: how its room grows, how records are given back, and
 * how the pool is stored and loaded. Top counts the records in use, Limit the room for them, and
 * Delta is the step in which Limit grows. The storing tests pass the pool through a MemoryStream,
 * which has to be set back to 0 before loading. Misuse by the caller shows up as a recorded check,
 * while damaged data shows up as the stream's status.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "virko/memstream.h"
#include "virko/MemPool.h"

namespace {

struct LineRec {   // a 12-byte record like the line table's
    int32_t Address;
    uint32_t File;
    uint32_t Line;
};

TEST(MemPool, GrowsByDelta)
{
    MemPool<int> p(16);
    EXPECT_EQ(p.Alloc(1), 0u);
    EXPECT_EQ(p.GetLimit(), 16u);
    // Alloc returns the index of the first new record. Indexes 1 to 15 use up the room of 16, and
    // the last pass needs a 17th record, which adds one Delta.
    for (uint32_t i = 1; i <= 16; i++)
        EXPECT_EQ(p.Alloc(1), i);
    EXPECT_EQ(p.GetLimit(), 32u);

    MemPool<int> q(100);
    q.SetTop(100);
    q.Alloc(1);   // record 101
    EXPECT_EQ(q.GetLimit(), 200u);
    MemPool<int> r(100);
    // One request may need several steps: 250 records are rounded up to 300.
    r.Alloc(250);
    EXPECT_EQ(r.GetLimit(), 300u);

    // Records survive growth.
    MemPool<int> s(2);
    // Growth happens twice here, from 2 to 4 and to 6. The address is taken after Alloc, since
    // growing may move the records.
    for (int i = 0; i < 5; i++)
        *s.At(s.Alloc(1)) = i * 10;
    EXPECT_EQ(*s.At(4), 40);
    EXPECT_EQ(s.IndexOf(s.At(3)), 3u);
}

TEST(MemPool, AdoptedBufferAndRelease)
{
    // The pool takes over the array, so the test does not delete it.
    int* buf = new int[10];
    MemPool<int> p(buf, 10, 4);
    EXPECT_EQ(p.GetTop(), 10u);
    p.Alloc(1);
    // The limit is rounded to a multiple of Delta: 11 records need 12, not 10 + 4 = 14. Releasing
    // the records keeps that room.
    EXPECT_EQ(p.GetLimit(), 12u);
    p.Release(p.GetTop());
    EXPECT_EQ(p.GetTop(), 0u);
    EXPECT_EQ(p.GetLimit(), 12u);

    CheckRecorder rec;
    p.Release(1);
    EXPECT_TRUE(rec.Has("Top >= Count"));
    p.Alloc(2);
    EXPECT_EQ(p.At(2), nullptr);   // Top 2 < Limit 12 still checks
    EXPECT_TRUE(rec.Has("Index < Top"));
    p.Adopt(new int[3], 3);
    EXPECT_EQ(p.GetLimit(), 3u);
}

TEST(MemPool, StoredForm)
{
    MemPool<LineRec> p(4);
    static_assert(sizeof(LineRec) == 12);
    *p.At(p.Alloc(1)) = LineRec{-1, 2, 0x0304};
    MemoryStream m(64);
    p.Store(m);
    // Three 32-bit numbers come first, low byte first: Delta 4, Limit 4, Top 1. The 12 bytes of
    // the one used record follow; the three unused ones are not stored.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.GetBuf()), m.GetSize()),
              Bytes({4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 4, 3, 0, 0}));
    m.Seek(0);
    MemPool<LineRec> back(1);
    back.Load(m);
    EXPECT_EQ(m.GetStatus(), stOk);
    EXPECT_EQ(back.GetLimit(), 4u);
    EXPECT_EQ(back.GetTop(), 1u);
    EXPECT_EQ(back.At(0)->Line, 0x0304u);

    MemPool<char> empty(8);
    MemoryStream e(16);
    empty.Store(e);
    EXPECT_EQ(e.GetSize(), 12u);
    e.Seek(0);
    MemPool<char> eback(8);
    eback.Load(e);
    EXPECT_EQ(eback.GetData(), nullptr);
    EXPECT_EQ(eback.GetDelta(), 8u);
}

TEST(MemPool, StoredRoomBeyondRecordsIsBounded)
{
    std::string data = Bytes({4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F, 1, 0, 0, 0, 7, 0, 0, 0});
    MemoryStream m(64);
    m.Write(data.data(), static_cast<uint32_t>(data.size()));
    m.Seek(0);
    MemPool<int> p(4);
    p.Load(m);
    EXPECT_EQ(m.GetStatus(), stOk);
    EXPECT_EQ(p.GetTop(), 1u);
    EXPECT_EQ(*p.At(0), 7);
    // The data claims room for 0x0FFFFFFF records but holds one. The spare room is cut to 1 MiB,
    // 262144 ints, so the limit is 262145.
    EXPECT_EQ(p.GetLimit(), 1u + (1u << 20) / 4);
}

TEST(MemPool, HostileStoredFormsEndInStreamError)
{
    // A header that contradicts itself gives stLoadError, and a consistent one with too little
    // data stReadError. In the last case 2 records need 8 bytes and only 5 follow. Either way no
    // partly loaded records remain.
    struct Case {
        const char* What;
        std::string Data;
        int Status;
    } cases[] = {
        {"top above limit", Bytes({4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 2}), stLoadError},
        {"zero delta", Bytes({0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4}), stLoadError},
        {"huge top, little data", Bytes({4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3}),
         stReadError},
        {"records cut short", Bytes({4, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4, 5}), stReadError},
    };
    for (auto& c : cases) {
        MemoryStream m(64);
        m.Write(c.Data.data(), static_cast<uint32_t>(c.Data.size()));
        m.Seek(0);
        MemPool<int> p(4);
        p.Load(m);
        EXPECT_EQ(m.GetStatus(), c.Status) << c.What;
        EXPECT_EQ(p.GetTop(), 0u) << c.What;
    }
}

} // namespace
