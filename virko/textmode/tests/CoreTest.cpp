// Geometry, rings, events, palettes, resource files and message collections.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "virko/memstream.h"
#include "virko/textmode/tests/fixture.h"

using namespace tmode;
using namespace tmode::test;

namespace {

// Compares corners exactly, so two empty rectangles at different places differ. That is why the
// empty intersection further down is tested by the order of its corners instead.
bool Same(const Rect& A, const Rect& B)
{
    return A.A.X == B.A.X && A.A.Y == B.A.Y && A.B.X == B.B.X && A.B.Y == B.B.Y;
}

TEST(Geometry, CenterMoveUnionIntersection)
{
    Rect r(0, 0, 10, 4);
    // Flag value 3 centres on both axes and 1 only horizontally. Here X is (80 - 10) / 2 = 35, and
    // Y is (25 - 4) / 2 = 10 after rounding down; with 1, Y keeps its 0.
    Center(r, Rect(0, 0, 80, 25), 3);
    EXPECT_TRUE(Same(r, Rect(35, 10, 45, 14)));
    Rect h(0, 0, 10, 4);
    Center(h, Rect(0, 0, 80, 25), 1);
    EXPECT_TRUE(Same(h, Rect(35, 0, 45, 4)));
    Rect odd(0, 0, 3, 1);
    Center(odd, Rect(0, 0, 6, 1), 1);   // the extra cell stays on the right
    EXPECT_TRUE(Same(odd, Rect(1, 0, 4, 1)));
    // A rectangle wider than its frame is not clamped: (80 - 90) / 2 gives -5, so it hangs over
    // equally on both sides.
    Rect wide(0, 0, 90, 4);
    Center(wide, Rect(0, 0, 80, 25), 1);
    EXPECT_EQ(wide.A.X, -5);

    // Move stops at 0 without shrinking the rectangle. Left 2 - 5 would be -3, so it becomes 0 and
    // the width of 8 puts the right edge at 8. The next case does the same with the top edge.
    Rect m(2, 2, 10, 5);
    Move(m, -5, 0);
    EXPECT_TRUE(Same(m, Rect(0, 2, 8, 5)));
    Rect up(2, 2, 10, 5);
    Move(up, 3, -7);
    EXPECT_TRUE(Same(up, Rect(5, 0, 13, 3)));

    EXPECT_TRUE(Same(Union(Rect(0, 0, 2, 2), Rect(5, 5, 6, 6)), Rect(0, 0, 6, 6)));
    Rect i = Intersection(Rect(0, 0, 2, 2), Rect(5, 5, 6, 6));
    EXPECT_TRUE(i.A.X >= i.B.X || i.A.Y >= i.B.Y);
    EXPECT_TRUE(Same(Intersection(Rect(0, 0, 5, 5), Rect(3, 2, 9, 9)), Rect(3, 2, 5, 5)));
    EXPECT_TRUE(Contains(Rect(1, 1, 5, 5), Rect(1, 1, 5, 5)));
    EXPECT_FALSE(Contains(Rect(1, 1, 5, 5), Rect(0, 1, 5, 5)));
    EXPECT_EQ(Chars(Rect(1, 1, 5, 4)), 12);
}

TEST(Geometry, PointAndRectAreStoredAsFourAndEightBytes)
{
    MemoryStream s;
    StoreRect(s, Rect(1, -2, 300, 4));
    ASSERT_EQ(s.GetSize(), 8u);
    // Coordinates are 16-bit, low byte first: -2 is FE FF and 300 is 0x012C, stored as 2C 01. The
    // byte comparison pins the file format, which a store and load round trip alone would not.
    const unsigned char expect[8] = {1, 0, 0xFE, 0xFF, 0x2C, 0x01, 4, 0};
    EXPECT_EQ(memcmp(s.GetBuf(), expect, 8), 0);
    s.Seek(0);
    Rect r;
    LoadRect(s, r);
    EXPECT_TRUE(Same(r, Rect(1, -2, 300, 4)));
}

// Returning 0 lets Traverse go on. A callback that never returns anything else makes Traverse
// yield null, while a nonzero result ends the walk at that node.
int CountCalls(_ListNode*, void* Data)
{
    ++*static_cast<int*>(Data);
    return 0;
}

// Compares addresses, not the integers behind them, so Data must be the very pointer the node was
// built with.
int IsThird(_ListNode* N, void* Data)
{
    return N->Contents == Data;
}

TEST(Rings, LoneNodeAndWalks)
{
    int a = 1, b = 2, c = 3;
    _ListNode one(&a);
    EXPECT_EQ(one.Count(), 1u);
    EXPECT_EQ(Walk(&one, 5), &one);
    // Unlinking a lone node must leave it pointing at itself, because the traversal and the
    // insertions below go on using it as a valid ring of one.
    one.Unlink();
    EXPECT_EQ(one.Next, &one);
    int calls = 0;
    EXPECT_EQ(Traverse(&one, true, CountCalls, &calls), nullptr);
    EXPECT_EQ(calls, 1);

    _ListNode n2(&b), n3(&c);
    n2.InsertAfter(&one);
    n3.InsertBefore(&one);   // at the end of the ring
    EXPECT_EQ(one.Count(), 3u);
    EXPECT_EQ(Walk(&one, 1), &n2);
    EXPECT_EQ(Walk(&one, 2), &n3);
    EXPECT_EQ(Distance(&one, &n3), 2u);
    EXPECT_EQ(Traverse(&one, true, IsThird, &c), &n3);
    EXPECT_EQ(Traverse(&n2, false, IsThird, &c), &n3);

    CheckRecorder checks;
    // This node is in a ring of its own, so a walk from one comes back to its start without
    // meeting it. The recorder has to exist before the call to catch the message.
    _ListNode stranger(nullptr);
    Distance(&one, &stranger);
    EXPECT_EQ(checks.Last(), "Check failed: R != this");
}

// Shared by all Recorder objects and never emptied by them, so a test clears it before a broadcast
// whose order it wants to compare.
std::vector<int> Order;
// Constructing a Recorder is enough to receive broadcasts, and destroying it ends that. The
// handlers' lifetimes in a test therefore decide which numbers appear in Order.
class Recorder : public EventHandler {
public:
    explicit Recorder(int N, bool Handles = false) : Id(N), Marks(Handles) {}
    int Id;
    bool Marks;
    void HandleEvent(Event& E) override
    {
        Order.push_back(Id);
        if (Marks)
            E.Handled = 1;
    }
};

class Tracked : public Object {
public:
    explicit Tracked(bool* F) : Flag(F) {}
    ~Tracked() override { *Flag = true; }
    bool* Flag;
};

TEST(Events, EveryHandlerNewestFirstWhateverHandledSays)
{
    Order.clear();
    // h2 sets Handled, yet h1 must still be called after it.
    Recorder h1(1), h2(2, true), h3(3);
    Broadcast(new Event(evIdle));
    EXPECT_EQ(Order, (std::vector<int>{3, 2, 1}));
    Order.clear();
    {
        // mid sits between h3 and h5 in age. Deleting it takes a handler out of the middle of the
        // chain, and the neighbours on both sides must still be reached.
        Recorder* mid = new Recorder(4);
        Recorder h5(5);
        delete mid;
        Broadcast(new Event(evIdle));
        EXPECT_EQ(Order, (std::vector<int>{5, 3, 2, 1}));
    }
    bool gone = false;
    // The flag is already set when Broadcast returns, so the object carried by the event is
    // deleted within the call and must not be used afterwards.
    Broadcast(new Event(evScreenSizeChange, static_cast<Object*>(new Tracked(&gone))));
    EXPECT_TRUE(gone);

    EventFuncHandler none(static_cast<void (*)(Event&)>(nullptr));
    Order.clear();
    Broadcast(new Event(evIdle));   // the empty function handler does nothing
    EXPECT_EQ(Order, (std::vector<int>{3, 2, 1}));

    // The argument's type, not its value, selects the field: unsigned goes to Info, signed to
    // Data, and the other one stays 0. Dropping the u suffix would change what is tested.
    Event a(1, 7u), b(1, static_cast<int32_t>(9));
    EXPECT_EQ(a.Info, 7u);
    EXPECT_EQ(a.Data, 0u);
    EXPECT_EQ(b.Data, 9u);
    EXPECT_EQ(b.Info, 0u);
}

TEST(Palettes, StandardSetAndChecks)
{
    RegisterClasses();
    MemScreen screen(80, 25, 1);
    Scr = &screen;
    CreateStandardPalettes();
    // The attribute is in the high byte and the character in the low byte: 0x17 and 'A' (0x41)
    // give 0x1741.
    EXPECT_EQ(Palettes->GetAttr(0, 3, 'A'), 0x1741);
    EXPECT_EQ(Palettes->GetAttr(6, 1, ' '), 0x0F20);
    EXPECT_EQ(Palettes->GetAttr(2, 12, 'x'), 0x5F78);
    // Switching the screen after the palettes were created changes the result for the same index
    // from 0x17 to 0x07. The choice between colour and monochrome is thus made at each lookup, not
    // at creation.
    screen.Color = 0;
    EXPECT_EQ(Palettes->GetAttr(0, 3, 'A'), 0x0741);
    EXPECT_EQ(Palettes->GetAttr(2, 0, 'A'), 0x7041);
    {
        CheckRecorder checks;
        Palettes->CheckIndex = 1;
        Palettes->GetAttr(0, 13, 'A');
        EXPECT_EQ(checks.Last(), "Precondition violated: AttrIndex < strlen ((char*) P)");
    }
    Palette p;
    // The monochrome string comes first, then the colour one. Add returns the palette number, but
    // each palette takes two entries in the collection, hence the count of 4 below.
    EXPECT_EQ(p.Add("\x07", "\x17"), 0);
    EXPECT_EQ(p.Add("\x70", "\x71"), 1);

    // Stored: the collection form (count, delta, limit, owns), counted byte
    // strings, then CheckIndex.
    MemoryStream s;
    p.CheckIndex = 1;
    p.Store(s);
    // The string counts here include the closing NUL, so one attribute byte has count 2. No class
    // ID leads the data, because Store is called directly and not through the stream's Put.
    const unsigned char expect[] = {4, 0, 0, 0, 5, 0, 0, 0, 10, 0, 0, 0, 1, 0, 2, 0, 7, 0, 2, 0, 0x17, 0,
                                    2, 0, 0x70, 0, 2, 0, 0x71, 0, 1, 0};
    ASSERT_EQ(s.GetSize(), sizeof expect);
    EXPECT_EQ(memcmp(s.GetBuf(), expect, sizeof expect), 0);
    s.Seek(0);
    Palette q(StreamableInit);
    q.Load(s);
    EXPECT_EQ(q.GetCount(), 4);
    EXPECT_EQ(q.CheckIndex, 1);
    EXPECT_EQ(q.GetAttr(1, 0, 'B'), 0x7042);   // still the monochrome screen
    DeleteStandardPalettes();
    // Scr points at a local object, so it is cleared before that object goes out of scope.
    Scr = nullptr;
}

// A small payload whose stored size is easy to work out by hand, which the offset checks in the
// resource tests depend on.
class Blob : public Streamable {
public:
    String Text;
    Blob() = default;
    explicit Blob(const char* T) : Text(T) {}
    void Load(Stream& S) override { Text.Load(S); }
    void Store(Stream& S) const override { Text.Store(S); }
    unsigned short GetClassID() const override { return 0x7E01; }
    static Streamable* Build() { return new Blob; }
};

// Copies the bytes instead of casting the pointer, so Pos needs no alignment. Nothing is checked
// here: the caller must keep Pos + 4 within the stream.
uint32_t U32At(MemoryStream& S, uint32_t Pos)
{
    uint32_t v;
    memcpy(&v, S.GetBuf() + Pos, 4);
    return v;
}

class ResourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterClasses();
        // Static, so that the registration outlives this function and still holds while the tests
        // load Blob objects through Build.
        static StreamableClass blob(Blob::Build, 0x7E01);
    }
};

TEST_F(ResourceTest, LayoutOfANewFile)
{
    auto* mem = new MemoryStream(4096);
    {
        ResourceFile f(mem);
        Blob a("alpha"), b("be");
        f.Put(&a, "A");
        f.Put(&b, "B");
        f.Flush();
        // Header: magic, total size, index position; A at 12, B right after.
        EXPECT_EQ(memcmp(mem->GetBuf(), "Zelv", 4), 0);
        uint32_t sizeA = 2 + 2 + 6, sizeB = 2 + 2 + 3;   // class ID, length, text and NUL
        // With 10 bytes for A and 7 for B, the index starts at 12 + 10 + 7 = 29.
        EXPECT_EQ(U32At(*mem, 8), 12 + sizeA + sizeB);
        EXPECT_EQ(U32At(*mem, 4), mem->GetSize());
        const unsigned char objA[] = {0x01, 0x7E, 5, 0, 'a', 'l', 'p', 'h', 'a', 0};
        EXPECT_EQ(memcmp(mem->GetBuf() + 12, objA, sizeof objA), 0);
        const unsigned char objB[] = {0x01, 0x7E, 2, 0, 'b', 'e', 0};
        EXPECT_EQ(memcmp(mem->GetBuf() + 12 + sizeA, objB, sizeof objB), 0);
        // The index: class 33, the collection header, then entries of class 32.
        uint32_t ip = U32At(*mem, 8);
        const unsigned char index[] = {33, 0, 2, 0, 0, 0, 20, 0, 0, 0, 40, 0, 0, 0, 1, 0,
                                       32, 0, 1, 0, 'A', 0, 12, 0, 0, 0, 10, 0, 0, 0};
        EXPECT_EQ(memcmp(mem->GetBuf() + ip, index, sizeof index), 0);

        // Re-reading from the same bytes finds A and not C.
        auto* copy = new MemoryStream(4096);
        copy->Write(mem->GetBuf(), mem->GetSize());
        // A resource file takes the stream's current position as its base. After Write that is the
        // end, so without this Seek the header would not be found.
        copy->Seek(0);
        ResourceFile g(copy);
        EXPECT_EQ(g.Status, 0u);
        EXPECT_EQ(g.GetCount(), 2);
        Streamable* o = g.Get("A");
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(static_cast<Blob*>(o)->Text, "alpha");
        delete o;
        EXPECT_EQ(g.Get("C"), nullptr);
        EXPECT_EQ(g.Status, 0u);
        EXPECT_EQ(g.IndexOf("B"), 1);
        EXPECT_EQ(g.GetName(0), "A");
    }
}

TEST_F(ResourceTest, ReplaceInPlaceAppendAndPack)
{
    auto* mem = new MemoryStream(4096);
    ResourceFile f(mem);
    Blob a("alpha"), b("be");
    f.Put(&a, "A");
    f.Put(&b, "B");
    // IndexPos is also the end of the object data, 29 here, and so the place where the next
    // appended object goes.
    uint32_t endB = f.IndexPos;
    // Needs 2 + 2 + 2 = 6 bytes and A's place has 10. The recorded size shrinks to 6, while the
    // offset and the end of the data stay put.
    Blob small("x");
    f.Put(&small, "A");   // fits: overwritten in place
    EXPECT_EQ(f.Index->At(0)->Offset, 12u);
    EXPECT_EQ(f.Index->At(0)->Size, 6u);
    EXPECT_EQ(f.IndexPos, endB);
    // Takes 2 + 2 + 19 = 23 bytes, more than the 6 now recorded for A.
    Blob large("a much longer text");
    f.Put(&large, "A");   // does not fit: appended, leaving a gap at 12
    EXPECT_EQ(f.Index->At(0)->Offset, endB);
    // Afterwards A fills 12 to 34 and B 35 to 41, so IndexPos is 42. The stream is cut there and
    // holds no index until Flush writes one.
    f.Pack();
    // Name order without gaps: A at 12, B after it; truncated at the index.
    EXPECT_EQ(f.Index->At(0)->Offset, 12u);
    EXPECT_EQ(f.Index->At(1)->Offset, 12u + f.Index->At(0)->Size);
    EXPECT_EQ(f.IndexPos, 12u + f.Index->At(0)->Size + f.Index->At(1)->Size);
    EXPECT_EQ(mem->GetSize(), f.IndexPos);
    f.Flush();
    Streamable* o = f.Get("A");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(static_cast<Blob*>(o)->Text, "a much longer text");
    delete o;
    o = f.Get("B");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(static_cast<Blob*>(o)->Text, "be");
    delete o;
}

TEST_F(ResourceTest, BasePositionAndDamagedFiles)
{
    auto* mem = new MemoryStream(4096);
    const char pad[100] = {};
    // Leaves the position at 100, which becomes BasePos. Entry offsets count from that base, while
    // the index position in the header counts from the start of the stream.
    mem->Write(pad, 100);
    {
        ResourceFile f(mem);
        Blob a("alpha");
        f.Put(&a, "A");
        f.Flush();
        EXPECT_EQ(f.BasePos, 100u);
        EXPECT_EQ(f.Index->At(0)->Offset, 12u);
        EXPECT_EQ(U32At(*mem, 108), 112u + 10u);   // an absolute index position
        // Position 100 is the header and not the object, so Get has to find its own way to A at
        // 112.
        mem->Seek(100);
        Streamable* o = f.Get("A");
        ASSERT_NE(o, nullptr);
        delete o;
    }
    struct {
        const char* What;
        // The literals contain NUL bytes, so they are built with an explicit length; otherwise the
        // text would end at the first one.
        std::string Bytes;
        uint32_t Status;
    } damaged[] = {
        {"wrong magic", std::string("Zelx\x10\0\0\0\x0c\0\0\0\0\0\0\0", 16), 2},
        {"cut header", std::string("Zelv\x10", 5), 1},
        {"index position past the end", std::string("Zelv\x10\0\0\0\xff\0\0\0\0\0\0\0", 16), 3},
        {"index position inside the header", std::string("Zelv\x10\0\0\0\x02\0\0\0\0\0\0\0", 16), 3},
        {"a string where the index is", std::string("Zelv\x11\0\0\0\x0c\0\0\0\x51\0\0\0\0", 17), 3},
        {"unknown class where the index is", std::string("Zelv\x10\0\0\0\x0c\0\0\0\x34\x12\0\0", 16), 1},
        {"index with a foreign entry", std::string("Zelv\x20\0\0\0\x0c\0\0\0\x21\0\x01\0\0\0\x14\0\0\0\x28\0\0\0\x01\0\x51\0\x02\0x\0", 33), 1},
    };
    for (const auto& d : damaged) {
        auto* s = new MemoryStream;
        s->Write(d.Bytes.data(), static_cast<uint32_t>(d.Bytes.size()));
        s->Seek(0);
        ResourceFile f(s);
        EXPECT_EQ(f.Status, d.Status) << d.What;
        // Whatever the damage, the file object remains usable and reports an empty index.
        EXPECT_EQ(f.GetCount(), 0) << d.What;
    }
}

TEST(Messages, LookupAndStoredFormWithoutClassIDs)
{
    RegisterClasses();
    MsgCollection c;
    // Inserted out of order on purpose: the stored bytes and At(0) below show that the collection
    // sorts by number.
    c.Insert(new Msg("two hundred", 200));
    c.Insert(new Msg("five", 5));
    c.Insert(new Msg("no error", 2301));
    EXPECT_EQ(c.GetMsg(200), "two hundred");
    {
        CheckRecorder checks;
        c.GetMsg(201);
        EXPECT_EQ(checks.Last(), "Internal error: GetMsg: Message #201 not found");
    }
    MemoryStream s;
    s.Put(&c);
    // Class 19, count 3, delta 50, limit 100, owns 1, then bare items (text,
    // number) in number order, then the duplicates flag.
    const unsigned char head[] = {19, 0, 3, 0, 0, 0, 50, 0, 0, 0, 100, 0, 0, 0, 1, 0, 4, 0, 'f', 'i', 'v', 'e', 0, 5, 0};
    EXPECT_EQ(memcmp(s.GetBuf(), head, sizeof head), 0);
    // 0xFD, 0x08 is 0x08FD = 2301, the number of the last item; the two zero bytes are the flag.
    const unsigned char tail[] = {0xFD, 0x08, 0, 0};
    EXPECT_EQ(memcmp(s.GetBuf() + s.GetSize() - 4, tail, 4), 0);
    s.Seek(0);
    Streamable* o = s.Get();
    ASSERT_NE(o, nullptr);
    // The cast is unchecked and relies on class 19, compared above, being what Get rebuilds.
    auto* back = static_cast<MsgCollection*>(o);
    ASSERT_EQ(back->GetCount(), 3);
    EXPECT_EQ(back->At(0)->Num, 5);
    EXPECT_EQ(back->At(2)->Num, 2301);
    EXPECT_EQ(back->GetMsg(2301), "no error");
    delete o;
}

} // namespace
