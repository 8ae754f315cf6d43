/*
 * Checks the owning and sorted collections and the ring buffer, first in memory and then in their
 * stored form. Two small String collections with class IDs of their own are registered with the
 * stream system, so that a stream can build them from the ID it reads. The storage tests compare
 * exact bytes, load them back and then feed damaged data, which must end in a stream status and
 * leave objects that can be destroyed. Errors of the caller are caught by a CheckRecorder, which
 * has to exist before the failing call.
 */
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"
#include "virko/app.h"
#include "virko/collection.h"
#include "virko/memstream.h"

namespace {

// The size is passed because the stored bytes contain NULs, at which a plain C string would end.
std::string Contents(MemoryStream& M)
{
    return std::string(reinterpret_cast<const char*>(M.GetBuf()), M.GetSize());
}

// A stored collection of Strings (a test class with its own class ID).
class TestStrings : public Collection<String> {
public:
    enum { ClassID = 60010 };
    // The last argument 1 makes the collection own its items; with 0 it would only refer to them.
    TestStrings(int Limit, int Delta) : Collection<String>(Limit, Delta, 1) {}
    explicit TestStrings(StreamableInitMarker M) : Collection<String>(M) {}
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build() { return new TestStrings(StreamableInit); }
};

// Sorted by the text, optionally with duplicates.
class TestSortedStrings : public SortedCollection<String, String> {
public:
    enum { ClassID = 60011 };
    TestSortedStrings(int Limit, int Delta, bool Dups) : SortedCollection<String, String>(Limit, Delta, 1)
    {
        Duplicates = Dups;
    }
    // Leaves Duplicates to Load, which takes it from the stream.
    explicit TestSortedStrings(StreamableInitMarker M) : SortedCollection<String, String>(M) {}
    // Gives a negative, zero or positive result for before, equal or after; the order of the items
    // and the search both rest on it.
    int Compare(const String* A, const String* B) const override
    {
        return *A < *B ? -1 : (*B < *A ? 1 : 0);
    }
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build() { return new TestSortedStrings(StreamableInit); }
};

// Objects at namespace scope, so both classes are registered before a test runs. Without them a
// stream could not turn the IDs 60010 and 60011 into objects.
StreamableClass TestStringsClass(TestStrings::Build, TestStrings::ClassID);
StreamableClass TestSortedStringsClass(TestSortedStrings::Build, TestSortedStrings::ClassID);

// Plain values owned by the collection.
typedef Collection<int> IntColl;

TEST(Collection, ConstructionLimits)
{
    // Slots is the limit expected after construction. With limit 0 and delta 10 the collection
    // starts with 10 slots, while 0 and 0 is refused, as it could never hold an item.
    struct Case {
        int Limit, Delta;
        bool Ok;
        int Slots;
    } cases[] = {
        {0, 10, true, 10}, {5, 0, true, 5}, {0, 0, false, 0}, {-1, 4, false, 0},
        {4, -1, false, 0}, {MaxCollectionSize, 0, true, MaxCollectionSize}, {MaxCollectionSize + 1, 1, false, 0},
    };
    for (auto& c : cases) {
        CheckRecorder rec;
        IntColl coll(c.Limit, c.Delta, 1);
        EXPECT_EQ(rec.Has("_Collection::_Collection: Overflow error"), !c.Ok) << c.Limit << "," << c.Delta;
        if (c.Ok) {
            EXPECT_EQ(coll.GetLimit(), c.Slots);
        }
    }
}

TEST(Collection, GrowthByDeltaAndOverflow)
{
    IntColl c(10, 10, 1);
    for (int i = 0; i < 10; i++)
        c.Insert(new int(i));
    EXPECT_EQ(c.GetLimit(), 10);
    c.Insert(new int(10));
    EXPECT_EQ(c.GetLimit(), 20);
    EXPECT_EQ(c.GetCount(), 11);
    EXPECT_EQ(*c.At(10), 10);

    // Delta 0 means the collection cannot grow, so the third item is refused and stays the
    // caller's to delete.
    IntColl fixed(2, 0, 1);
    fixed.Insert(new int(1));
    fixed.Insert(new int(2));
    CheckRecorder rec;
    int* extra = new int(3);
    fixed.Insert(extra);
    EXPECT_TRUE(rec.Has("_Collection::AtInsert: Overflow error"));
    EXPECT_EQ(fixed.GetCount(), 2);
    delete extra;
}

TEST(Collection, IndexErrorsLeaveDataUnchanged)
{
    IntColl c(4, 4, 1);
    c.AtInsert(0, new int(1));
    c.AtInsert(1, new int(3));   // at Count: appends
    c.AtInsert(1, new int(2));
    EXPECT_EQ(*c.At(0), 1);
    EXPECT_EQ(*c.At(1), 2);
    EXPECT_EQ(*c.At(2), 3);

    CheckRecorder rec;
    int* stray = new int(9);
    // Index 3 would still be valid here, as it equals the count and appends; 4 would leave a gap.
    c.AtInsert(4, stray);   // Count + 1
    EXPECT_EQ(c.At(3), nullptr);
    EXPECT_EQ(c.At(-1), nullptr);
    c.AtDelete(3);
    c.AtReplace(3, stray);
    // The const reference selects the const form of At, which must report the same error.
    const IntColl& cc = c;
    EXPECT_EQ(cc.At(5), nullptr);
    std::vector<std::string> msgs;
    for (auto& r : rec.Reports)
        msgs.push_back(r.Message);
    EXPECT_EQ(msgs, (std::vector<std::string>{
                        "_Collection::AtInsert: Index out of bounds", "_Collection::At: Index out of bounds",
                        "_Collection::At: Index out of bounds", "_Collection::AtDelete: Index out of bounds",
                        "_Collection::AtReplace: Index out of bounds", "_Collection::At: Index out of bounds"}));
    EXPECT_EQ(c.GetCount(), 3);
    // Both AtInsert and AtReplace refused the item, so it never came to belong to the collection.
    delete stray;
}

TEST(Collection, FreePackDeleteReplace)
{
    IntColl c(4, 4, 1);
    int* a = new int(1);
    int* b = new int(2);
    int* d = new int(3);
    c.Insert(a);
    c.Insert(b);
    c.Insert(d);
    // Free destroys the item but leaves a null in its slot, so the indexes of the others hold
    // until Pack closes the gap and d moves from 2 to 1.
    c.Free(b);
    EXPECT_EQ(c.GetCount(), 3);
    EXPECT_EQ(c.At(1), nullptr);
    int notThere = 0;
    c.Free(&notThere);   // not an item: nothing happens
    EXPECT_EQ(c.GetCount(), 3);
    c.Pack();
    EXPECT_EQ(c.GetCount(), 2);
    EXPECT_EQ(c.At(1), d);
    c.AtReplace(0, new int(7));
    EXPECT_EQ(*c.At(0), 7);
    c.AtDelete(0);
    EXPECT_EQ(c.GetCount(), 1);
    EXPECT_EQ(c.IndexOf(d), 0);
    c.FreeAll();
    EXPECT_EQ(c.GetCount(), 0);

    // Not owning: FreeAll only forgets the items.
    int x = 1, y = 2;
    // The items are local variables, so a collection that deleted them would free memory that
    // never came from new.
    IntColl view(2, 2, 0);
    view.Insert(&x);
    view.Insert(&y);
    view.FreeAll();
    EXPECT_EQ(view.GetCount(), 0);
}

TEST(Collection, TraverseBothWays)
{
    IntColl c(4, 4, 1);
    for (int i = 1; i <= 4; i++)
        c.Insert(new int(i));
    // A result other than 0 stops the walk, and Traverse returns that item. The values seen go
    // through the void pointer.
    auto even = [](int* v, void* seen) -> int {
        static_cast<std::vector<int>*>(seen)->push_back(*v);
        return *v % 2 == 0;
    };
    std::vector<int> seen;
    // The first argument sets the direction. Forward, 1 is passed over and 2 stops the walk;
    // backward, the last item 4 stops it at once.
    EXPECT_EQ(*c.Traverse(1, even, &seen), 2);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    seen.clear();
    EXPECT_EQ(*c.Traverse(0, even, &seen), 4);
    EXPECT_EQ(seen, (std::vector<int>{4}));
    auto none = [](int*, void*) -> int { return 0; };
    EXPECT_EQ(c.Traverse(1, none, nullptr), nullptr);
}

TEST(SortedCollection, SearchAndInsert)
{
    TestSortedStrings s(4, 4, false);
    int index = -1;
    String key("m");
    // When nothing is found, index is still set: to the place where the key would be inserted,
    // here 0 in an empty collection.
    EXPECT_FALSE(s.Search(&key, index));
    EXPECT_EQ(index, 0);

    for (const char* t : {"m", "c", "x", "a"})
        s.Insert(new String(t));
    String* second = new String("c");
    s.Insert(second);   // equal key without duplicates: not inserted, not freed
    EXPECT_EQ(s.GetCount(), 4);
    // Without duplicates an equal key is enough for IndexOf, so it finds the stored "c" although
    // second was never inserted.
    EXPECT_EQ(s.IndexOf(second), 1);   // the position of the equal key
    delete second;
    EXPECT_TRUE(s.Search(&key, index));
    EXPECT_EQ(index, 2);
    String b("b");
    // The items are a, c, m, x, so b belongs at 1, before c.
    EXPECT_FALSE(s.Search(&b, index));
    EXPECT_EQ(index, 1);
    std::string order;
    for (int i = 0; i < s.GetCount(); i++)
        order += s.At(i)->c_str();
    EXPECT_EQ(order, "acmx");
}

TEST(SortedCollection, DuplicatesGoBeforeTheFirstEqual)
{
    TestSortedStrings s(4, 4, true);
    String* c1 = new String("c");
    String* c2 = new String("c");
    String* c3 = new String("c");
    s.Insert(new String("a"));
    s.Insert(c1);
    s.Insert(new String("d"));
    // Each new "c" goes in at index 1: a, c1, d becomes a, c2, c1, d and then a, c3, c2, c1, d.
    s.Insert(c2);
    s.Insert(c3);
    EXPECT_EQ(s.GetCount(), 5);
    EXPECT_EQ(s.At(1), c3);
    EXPECT_EQ(s.At(2), c2);
    EXPECT_EQ(s.At(3), c1);
    EXPECT_EQ(s.IndexOf(c1), 3);
    String other("c");
    // With duplicates allowed the key alone does not settle which item is meant, so IndexOf looks
    // for the object itself among the equal ones.
    EXPECT_EQ(s.IndexOf(&other), -1);   // same key, other object
    String key("c");
    int index;
    EXPECT_TRUE(s.Search(&key, index));
    EXPECT_EQ(index, 1);
}

TEST(CollectionStore, BytesOfThreeStrings)
{
    TestStrings c(3, 5);
    c.Insert(new String("a"));
    c.Insert(new String(""));
    c.Insert(new String("bc"));
    MemoryStream m(64);
    m.Put(&c);
    // After the class ID come count 3, delta 5 and limit 3 in four bytes each and the ownership
    // flag in two, all low byte first. Each string follows with its ID 81, its length, its text
    // and a NUL, which even the empty one has.
    std::string expected = Bytes({0x6A, 0xEA,            // class ID 60010
                                  3, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 1, 0,
                                  81, 0, 1, 0, 'a', 0,
                                  81, 0, 0, 0, 0,
                                  81, 0, 2, 0, 'b', 'c', 0});
    EXPECT_EQ(Contents(m), expected);

    m.Seek(0);
    TestStrings* back = m.GetAs<TestStrings>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(m.GetStatus(), stOk);
    EXPECT_EQ(back->GetCount(), 3);
    EXPECT_EQ(back->GetLimit(), 3);
    EXPECT_EQ(back->GetDelta(), 5);
    EXPECT_EQ(*back->At(2), "bc");
    delete back;
}

TEST(CollectionStore, SortedFormEndsWithDuplicatesFlag)
{
    TestSortedStrings s(2, 2, true);
    s.Insert(new String("b"));
    s.Insert(new String("a"));
    MemoryStream m(64);
    // Store writes the contents without the class ID that Put places in front, so they are read
    // with Load into an object that already exists.
    s.Store(m);
    EXPECT_EQ(Contents(m), Bytes({2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0,
                                  81, 0, 1, 0, 'a', 0, 81, 0, 1, 0, 'b', 0,
                                  1, 0}));
    m.Seek(0);
    TestSortedStrings back(StreamableInit);
    back.Load(m);
    EXPECT_EQ(m.GetStatus(), stOk);
    EXPECT_EQ(back.GetDuplicates(), 1);
    EXPECT_EQ(*back.At(0), "a");
}

TEST(CollectionStore, SortedLoadKeepsStoredDuplicatesOnlyWhenAllowed)
{
    // Builds a stored form with count 3, delta 4, limit 4 and the items b, b, a, which are neither
    // sorted nor distinct. The duplicates flag comes after the items.
    auto stored = [](int dups) {
        return Bytes({3, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 1, 0,
                      81, 0, 1, 0, 'b', 0, 81, 0, 1, 0, 'b', 0, 81, 0, 1, 0, 'a', 0, dups, 0});
    };
    for (int dups : {0, 1}) {
        std::string data = stored(dups);
        MemoryStream m(64);
        m.Write(data.data(), static_cast<uint32_t>(data.size()));
        m.Seek(0);
        TestSortedStrings s(StreamableInit);
        s.Load(m);
        EXPECT_EQ(m.GetStatus(), stOk);
        // With the flag 0 the second b is dropped and two items remain; with 1 all three stay.
        // Neither case is an error of the stream.
        ASSERT_EQ(s.GetCount(), dups ? 3 : 2);
        EXPECT_EQ(*s.At(0), "a");   // an item out of order goes to its place
        EXPECT_EQ(*s.At(1), "b");
    }
}

TEST(CollectionStore, NullItemInSortedFormIsRefused)
{
    // The header announces two items. The second is a null, stored as class ID 0, and has no key
    // to sort by, so loading stops with just "a" in place.
    std::string data = Bytes({2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 81, 0, 1, 0, 'a', 0, 0, 0, 0, 0});
    MemoryStream m(64);
    m.Write(data.data(), static_cast<uint32_t>(data.size()));
    m.Seek(0);
    TestSortedStrings s(StreamableInit);
    s.Load(m);
    EXPECT_EQ(m.GetStatus(), stLoadError);
    EXPECT_EQ(s.GetCount(), 1);

    // An unsorted collection keeps its hole.
    TestStrings plain(2, 2);
    plain.Insert(nullptr);
    MemoryStream p(64);
    plain.Store(p);
    p.Seek(0);
    TestStrings back(StreamableInit);
    back.Load(p);
    EXPECT_EQ(p.GetStatus(), stOk);
    EXPECT_EQ(back.GetCount(), 1);
    EXPECT_EQ(back.At(0), nullptr);
}

// Outside data: every malformed form ends in the stream's error status.
TEST(CollectionStore, HostileDataEndsInStreamError)
{
    // The header fields are count, delta and limit, so the first case claims 5 items in 2 slots.
    // An ID that is not registered gives stGetError, while an object of a known class that does
    // not belong here gives stLoadError. In the last case a length of 65535 is followed by one
    // byte.
    struct Case {
        const char* What;
        std::string Data;
        int Status;
    } cases[] = {
        {"count above limit", Bytes({5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0}), stLoadError},
        {"limit above maximum", Bytes({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x40, 1, 1, 0}), stLoadError},
        {"huge count and limit", Bytes({0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0}), stLoadError},
        {"no slots at all", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), stLoadError},
        {"truncated header", Bytes({1, 0, 0, 0, 1, 0}), stReadError},
        {"items missing", Bytes({3, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 81, 0, 1, 0, 'a', 0}), stReadError},
        {"unknown class ID", Bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 99, 0, 1, 0}), stGetError},
        {"item of another class", Bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                         0x10, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), stLoadError},
        {"string length past the end", Bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 81, 0, 0xFF, 0xFF, 'a'}),
         stReadError},
    };
    for (auto& c : cases) {
        MemoryStream m(64);
        // The two bytes are the ID 60010, so that Get builds a TestStrings and then reads the
        // damaged contents into it.
        std::string data = Bytes({0x6A, 0xEA}) + c.Data;
        m.Write(data.data(), static_cast<uint32_t>(data.size()));
        m.Seek(0);
        Streamable* o = m.Get();
        EXPECT_EQ(m.GetStatus(), c.Status) << c.What;
        delete o;   // a half-read object stays safe to destroy
    }
}

// A ring whose storage a test can look at.
class IntRing : public CircularBuffer<int, 32> {
public:
    // The slot that Get reads next, that is, the oldest item's.
    uint32_t GetOut() const { return Out; }
    int Slot(int i) const { return Items[i]; }
    void PutItem(Stream& S, int V) const override { S << V; }
    int GetItem(Stream& S) override
    {
        int v = 0;
        S >> v;
        return v;
    }
};

TEST(CircularBuffer, HoldsSizeMinusOne)
{
    IntRing r;
    // 31 items fill a ring of 32 slots.
    for (int i = 0; i < 31; i++)
        r.Put(i, 0);
    EXPECT_TRUE(r.IsFull());
    EXPECT_EQ(r.GetCount(), 31u);
    // The second argument 1 drops the item quietly. With 0 the overflow is reported as a failed
    // check, which is why the calls below need the recorder.
    r.Put(99, 1);   // dropped
    EXPECT_EQ(r.GetCount(), 31u);
    {
        CheckRecorder rec;
        r.Put(99, 0);
        r.PutInFront(99, 0);
        EXPECT_TRUE(rec.Has("CircularBuffer::Put: Overflow"));
        EXPECT_TRUE(rec.Has("CircularBuffer::PutInFront: Overflow"));
    }
    // The old items come out complete and in order, so none of the refused ones has overwritten a
    // slot.
    for (int i = 0; i < 31; i++)
        EXPECT_EQ(r.Get(), i);
    EXPECT_TRUE(r.IsEmpty());
    CheckRecorder rec;
    r.Get();
    EXPECT_TRUE(rec.Has("NotEmpty ()"));
}

TEST(CircularBuffer, PutInFrontAtZeroUsesLastSlot)
{
    IntRing r;
    r.Put(1, 0);
    // The oldest item is in slot 0, so the place before it wraps round to slot 31.
    r.PutInFront(7, 0);
    EXPECT_EQ(r.GetOut(), 31u);
    EXPECT_EQ(r.Slot(31), 7);
    EXPECT_EQ(*r.Peek(), 7);
    EXPECT_EQ(r.Get(), 7);
    EXPECT_EQ(r.Get(), 1);
}

TEST(CircularBuffer, StoreFromOldestAndLoad)
{
    IntRing r;
    r.Put(2, 0);
    r.PutInFront(1, 0);
    MemoryStream m(64);
    r.Store(m);
    // A count in two bytes comes first, then the items from the oldest on. The 1 leads although it
    // lies in slot 31 and the 2 in slot 0.
    EXPECT_EQ(Contents(m), Bytes({2, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
    m.Seek(0);
    IntRing back;
    back.Load(m);
    EXPECT_EQ(back.GetCount(), 2u);
    EXPECT_EQ(back.Get(), 1);

    MemoryStream bad(64);
    bad << static_cast<unsigned short>(40);   // more than the ring holds
    bad.Seek(0);
    // The ring still holds the 2 from before; the refused load must leave it empty, not with its
    // old contents.
    back.Load(bad);
    EXPECT_EQ(bad.GetStatus(), stLoadError);
    EXPECT_TRUE(back.IsEmpty());
}

} // namespace

namespace {

// Stored objects with bytes changed, cut or added must read as an object or
// as a stream error, never as a crash (run under the sanitizers too).
TEST(CollectionStore, MutatedStoredObjectsAreReadOrRefused)
{
    TestSortedStrings sorted(4, 4, true);
    for (const char* t : {"delta", "alpha", "alpha", "charlie"})
        sorted.Insert(new String(t));
    TestStrings plain(2, 3);
    plain.Insert(new String("one"));
    // A Msg is also a String, so the stored collection mixes two classes, each named by its own
    // ID.
    plain.Insert(new Msg("two", 2));
    MemoryStream inner(8);
    inner.Write("payload", 7);
    MemoryStream original(64);
    original.Put(&sorted);
    original.Put(&plain);
    original.Put(&inner);
    std::string base = Contents(original);

    // A fixed seed gives the same changes in each run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so they are shifted out.
        return seed >> 8;
    };
    int objects = 0, errors = 0;
    for (int round = 0; round < 3000; round++) {
        std::string data = base;
        switch (round % 3) {
        case 0:
            // Overwrites one to three bytes, the length staying the same.
            for (int k = 1 + int(next() % 3); k > 0; k--)
                data[next() % data.size()] = static_cast<char>(next());
            break;
        case 1:
            // The new length is at most one less than the old, so something is cut each time,
            // possibly everything.
            data.resize(next() % data.size());
            break;
        default:
            // Inserts one to four equal bytes, which shifts all that follows away from where the
            // reader expects it.
            data.insert(next() % data.size(), std::string(1 + next() % 4, static_cast<char>(next())));
            break;
        }
        MemoryStream m(64);
        m.Write(data.data(), static_cast<uint32_t>(data.size()));
        m.Seek(0);
        for (int i = 0; i < 3; i++) {
            Streamable* o = m.Get();
            if (o != nullptr) {
                objects++;
                NullStream n;
                // After an error the object may be only partly filled, so it is not written, just
                // destroyed.
                if (m.GetStatus() == stOk)
                    n.Put(o);   // a loaded object can be written again
                delete o;
            }
            // After an error the position need not be at the start of an object, so the rest of
            // this round's data is left unread.
            if (m.GetStatus() != stOk) {
                errors++;
                break;
            }
        }
    }
    // Both outcomes must have occurred, or the loop would have tested only one of the two paths.
    EXPECT_GT(objects, 0);
    EXPECT_GT(errors, 0);
}

} // namespace
