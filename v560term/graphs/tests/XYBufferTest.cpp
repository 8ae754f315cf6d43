// The sample rings: slot mapping, overwriting, KeepNewest, the change test,
// text slots and the strict number reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "v560term/graphs/xybuffer.h"

namespace {
// Reads through the public index, where 0 is the oldest sample held and GetCount() - 1 the newest,
// wherever the ring has wrapped.
std::vector<std::string> Texts(YBuffer& b)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < b.GetCount(); ++i) {
        WString t;
        b.GetText(i, t);
        out.push_back(t.str());
    }
    return out;
}

std::vector<double> Values(YBuffer& b)
{
    std::vector<double> out;
    for (uint32_t i = 0; i < b.GetCount(); ++i) {
        double v;
        b.GetValue(i, v);
        out.push_back(v);
    }
    return out;
}

// Exposes the indexes that the tables below state.
class Probe : public YBuffer {
public:
    using YBuffer::YBuffer;
    // The slot that the next Add fills; it returns to 0 after the last slot.
    uint32_t Write() const { return WriteIdx; }
    uint32_t Last() const { return LastIdx; }
};

using Strings = std::vector<std::string>;
}  // namespace

TEST(YBufferRing, FillAndOverwrite)
{
    // For five samples in three slots the writes go to 0, 1, 2, 0, 1. So "a" and "b" are
    // overwritten, c, d, e remain, and the next write is slot 2.
    struct Case { uint32_t size; Strings in; Strings held; uint32_t writeIdx; } cases[] = {
        {1, {"a"}, {"a"}, 0},
        {1, {"a", "b", "c"}, {"c"}, 0},
        {3, {"a", "b"}, {"a", "b"}, 2},
        {3, {"a", "b", "c"}, {"a", "b", "c"}, 0},
        {3, {"a", "b", "c", "d", "e"}, {"c", "d", "e"}, 2},
        {3, {"1", "1", "1", "1"}, {"1", "1", "1"}, 1},   // StoreAll keeps equal samples
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Probe b(c.size, true);
        for (const auto& s : c.in) b.Add(WString(s));
        EXPECT_EQ(b.GetCount(), c.held.size());
        EXPECT_EQ(b.GetSize(), c.size);
        EXPECT_EQ(Texts(b), c.held);
        EXPECT_EQ(b.Write(), c.writeIdx);
        WString last;
        b.GetLastText(last);
        EXPECT_EQ(last.str(), c.held.back());
    }
}

TEST(YBufferRing, KeepNewest)
{
    // Each call builds a fresh ring, since KeepNewest changes it. After five adds the slots hold
    // 4, 5, 3 and the write index is 2.
    auto five = [] {
        auto b = std::make_unique<Probe>(3, true);
        for (const char* s : {"1", "2", "3", "4", "5"}) b->Add(WString(s));   // holds 3, 4, 5
        return b;
    };
    {
        auto b = five();
        // The two newest end in slots 0 and 1, so the count drops to 2 while the size stays 3, and
        // the next Add takes slot 2 without overwriting.
        b->KeepNewest(2);
        EXPECT_EQ(Values(*b), (std::vector<double>{4, 5}));
        EXPECT_EQ(b->Write(), 2u);
        EXPECT_EQ(b->Last(), 1u);
        b->Add(WString("6"));   // slot 2 fills the ring
        EXPECT_EQ(Values(*b), (std::vector<double>{4, 5, 6}));
        b->Add(WString("7"));   // overwrites 4
        EXPECT_EQ(Values(*b), (std::vector<double>{5, 6, 7}));
        EXPECT_EQ(b->GetSize(), 3u);
    }
    // A number at or above the count of 3 must change nothing, the write index included.
    for (uint32_t n : {3u, 4u, 100u}) {
        auto b = five();
        b->KeepNewest(n);
        EXPECT_EQ(Values(*b), (std::vector<double>{3, 4, 5}));
        EXPECT_EQ(b->Write(), 2u);
    }
    {
        Probe b(3, false);
        b.Add(WString("5"));
        b.Add(WString("6"));
        // Keeping none also drops the sample that the change test compares with, whereas Clear,
        // tested below, keeps it.
        b.KeepNewest(0);
        EXPECT_EQ(b.GetCount(), 0u);
        b.Add(WString("6"));   // no reference any more: stored although equal
        EXPECT_EQ(Values(b), (std::vector<double>{6}));
    }
}

TEST(YBufferRing, ChangeTestWithoutStoreAll)
{
    struct Case { Strings in; std::vector<double> held; } cases[] = {
        {{"1", "1", "2"}, {1, 2}},
        {{"0", "abc"}, {0}},          // both read as 0.0; the text plays no part
        {{"0"}, {0}},                 // the very first sample is always stored
        {{"2", "1", "2"}, {2, 1, 2}}, // only the newest sample is the reference
    };
    for (const auto& c : cases) {
        // Five slots are more than the longest case needs, so a missing sample can only come from
        // the change test and not from overwriting.
        YBuffer b(5, false);
        for (const auto& s : c.in) b.Add(WString(s));
        EXPECT_EQ(Values(b), c.held);
    }
    YBuffer b(5, false);
    b.Add(WString("7"));
    b.Clear();
    EXPECT_EQ(b.GetCount(), 0u);
    b.Add(WString("7"));   // the newest sample before Clear is still the reference
    EXPECT_EQ(b.GetCount(), 0u);
    b.Add(WString("8"));
    EXPECT_EQ(Values(b), (std::vector<double>{8}));
    // 8.0 equals the newest value and is dropped, though it came as a number and not as text. 9.0
    // is stored, and a sample added as a number has an empty text.
    b.Add(8.0);
    b.Add(9.0);
    EXPECT_EQ(Texts(b), (Strings{"8", ""}));
}

TEST(YBufferRing, TextSlotsHoldThirtyOneCharacters)
{
    const std::string t31(31, 'x');
    // The nine digits start at character 32, so a slot that kept one character too many would show
    // the "1".
    const std::string t40 = std::string(31, 'y') + "123456789";
    YBuffer b(2, true);
    b.Add(WString(t31));
    b.Add(WString(t40));
    EXPECT_EQ(Texts(b), (Strings{t31, std::string(31, 'y')}));
}

TEST(YBufferRing, CopiesAreIndependent)
{
    YBuffer a(3, false);
    // Four samples wrap the ring of three, so the copies must take over the indexes as well as the
    // slots to read 2, 3, 4 in order.
    for (const char* s : {"1", "2", "3", "4"}) a.Add(WString(s));
    YBuffer b(a);
    YBuffer c;
    c.Assign(a);
    // Overwrites the 2 in a alone; copies sharing its slots would lose theirs.
    a.Add(WString("5"));
    for (YBuffer* x : {&b, &c}) {
        EXPECT_EQ(Texts(*x), (Strings{"2", "3", "4"}));
        x->Add(WString("4"));   // the reference came along
        EXPECT_EQ(x->GetCount(), 3u);
        EXPECT_EQ(Texts(*x), (Strings{"2", "3", "4"}));
    }
}

TEST(YBufferParse, Table)
{
    // Leading blanks and tabs pass, trailing ones don't. Empty text counts as a valid 0. Overflow
    // is refused, but underflow such as 1e-400 is accepted as 0.
    struct Case { const char* text; bool ok; double value; } cases[] = {
        {"1.5", true, 1.5},
        {"   1.5", true, 1.5},
        {"\t-2.25e1", true, -22.5},
        {"+.5", true, 0.5},
        {"3.", true, 3.0},
        {"1E+2", true, 100.0},
        {"", true, 0.0},
        {"1.5 ", false, 0.0},
        {"abc", false, 0.0},
        {"1e", false, 0.0},
        {".", false, 0.0},
        {"-", false, 0.0},
        {"1.2.3", false, 0.0},
        {"1e999", false, 0.0},
        {"-1e999", false, 0.0},
        {"-1.7e308", true, -1.7e308},
        {"inf", false, 0.0},
        {"-inf", false, 0.0},
        {"nan", false, 0.0},
        {"0x10", false, 0.0},
        {"1e-400", true, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from 42 shows that a refused text sets the value to 0.0 instead of leaving it
        // as it was.
        double v = 42;
        EXPECT_EQ(YBuffer::ParseValue(WString(c.text), v), c.ok);
        EXPECT_EQ(v, c.value);
    }
    double v = 42;
    // The explicit length 3 carries the text past the embedded null; a reader stopping there would
    // accept "1". The literal is split because "\012" would be one octal escape.
    EXPECT_FALSE(YBuffer::ParseValue(WString("1\0" "2", 3), v));
    EXPECT_EQ(v, 0.0);
}

TEST(YBufferParse, RejectedTextIsStoredWithItsText)
{
    // StoreAll is needed here: the three refused texts all read as 0.0, so the change test would
    // drop the second and third.
    YBuffer b(4, true);
    for (const char* s : {"abc", "1e999", "-1e999", "2"}) b.Add(WString(s));
    EXPECT_EQ(Texts(b), (Strings{"abc", "1e999", "-1e999", "2"}));
    auto v = Values(b);
    EXPECT_EQ(v, (std::vector<double>{0.0, 0.0, 0.0, 2.0}));
}

TEST(XYBufferRing, PairsAndChangeTest)
{
    // A pair is dropped only when both values equal the newest pair's: (1, 3) repeats the x and
    // (2, 3) repeats the y, yet both are stored.
    XYBuffer b(3, false);
    b.Add(WString("1"), WString("2"));
    b.Add(WString("1"), WString("2"));   // same pair: dropped
    b.Add(WString("1"), WString("3"));
    b.Add(WString("2"), WString("3"));
    ASSERT_EQ(b.GetCount(), 3u);
    struct Row { double x, y; const char* xt; const char* yt; } want[] = {
        {1, 2, "1", "2"}, {1, 3, "1", "3"}, {2, 3, "2", "3"}};
    for (uint32_t i = 0; i < 3; ++i) {
        double x, y;
        WString xt, yt;
        b.GetValues(i, x, y);
        b.GetTexts(i, xt, yt);
        EXPECT_EQ(x, want[i].x);
        EXPECT_EQ(y, want[i].y);
        EXPECT_EQ(xt, want[i].xt);
        EXPECT_EQ(yt, want[i].yt);
    }
    b.Add(WString("5"), WString("6"));   // overwrites the oldest pair
    double x;
    b.GetX(0, x);
    EXPECT_EQ(x, 1.0);
    b.GetY(2, x);
    EXPECT_EQ(x, 6.0);

    // The copy is taken after the ring has wrapped, so index 2 must still lead to the newest pair,
    // 5 and 6.
    XYBuffer c(b);
    WString xt, yt;
    c.GetTexts(2, xt, yt);
    EXPECT_EQ(xt, "5");
    EXPECT_EQ(yt, "6");
}

namespace {
void ReadFromEmpty()
{
    YBuffer b(3, true);
    double v;
    b.GetValue(0, v);
}
// Index 1 lies within the three slots but past the one pair stored, so this shows that the check
// goes by the count and not by the size.
void ReadPastTheNewestPair()
{
    XYBuffer b(3, true);
    b.Add(1.0, 2.0);
    WString x, y;
    b.GetTexts(1, x, y);
}
}  // namespace

// EXPECT_EXIT runs each function in a child process, because the failed check ends the process.
// The child must exit with 255 and its stderr must match the pattern.
TEST(YBufferDeath, GettersCheckTheirIndex)
{
    EXPECT_EXIT(ReadFromEmpty(), ::testing::ExitedWithCode(255),
                "Precondition violated: Count > 0 && Idx < Count.*xybuffer");
    EXPECT_EXIT(ReadPastTheNewestPair(), ::testing::ExitedWithCode(255), "Precondition violated: Count > 0 && Idx < Count");
}
