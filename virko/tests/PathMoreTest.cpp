// Display paths, file-name characters, the pointer stack and parser error texts.
#include <gtest/gtest.h>

#include "virko/memstream.h"
#include "virko/pathmore.h"
#include "virko/stack.h"
#include "virko/StringParser.h"
#include "virko/tests/test_util.h"

namespace {

TEST(ShortenPath, CutsBetweenTheFirstAndTheNearestFittingSeparator)
{
    // Max counts the whole result and may be met exactly: "/.../doc/file.txt" is 17 characters, so
    // it fits 20 and 17, while 13 leaves room only for the 13 of "/.../file.txt". In the last row
    // "a/.../ccc/d" would take 11 of the 9 allowed, so the cut moves on to "/d".
    struct {
        const char* Path;
        unsigned Max;
        const char* Expect;
    } cases[] = {
        {"/usr/share/doc/file.txt", 30, "/usr/share/doc/file.txt"},   // fits already
        {"no_separator_at_all.txt", 5, "no_separator_at_all.txt"},
        {"/usr/share/doc/file.txt", 20, "/.../doc/file.txt"},         // nearest later separator that fits
        {"/usr/share/doc/file.txt", 17, "/.../doc/file.txt"},
        {"/usr/share/doc/file.txt", 13, "/.../file.txt"},
        {"/usr/share/doc/file.txt", 8, "/usr/share/doc/file.txt"},    // nothing fits: unchanged
        {"a/bb/ccc/d", 9, "a/.../d"},
    };
    for (const auto& c : cases) {
        String p(c.Path);
        EXPECT_EQ(ShortenPath(p, c.Max), c.Expect) << c.Path << " " << c.Max;
        EXPECT_EQ(p, c.Path) << "the argument is left as it was";
    }
}

TEST(IsFileNameChar, RefusesControlsBlanksAndReservedCharacters)
{
    // Code 32, the blank, is refused along with the controls below it.
    for (int c = 0; c <= 32; c++)
        EXPECT_EQ(IsFileNameChar(c), 0) << c;
    for (char c : std::string("<>|+=:;,\"/\\[]"))
        EXPECT_EQ(IsFileNameChar(static_cast<unsigned char>(c)), 0) << c;
    for (char c : std::string("aZ09._-~!#$%&'(){}@^`"))
        EXPECT_EQ(IsFileNameChar(static_cast<unsigned char>(c)), 1) << c;
    // A code above ASCII is accepted; it is passed as a positive int, as the casts above do for
    // char.
    EXPECT_EQ(IsFileNameChar(0x84), 1);
}

// Supplies the item reading and writing that Stack needs for Store and Load.
class StrStack : public Stack<String> {
public:
    using Stack<String>::Stack;
    void PutItem(Stream& S, String* Item) const override { Item->Store(S); }
    String* GetItem(Stream& S) override
    {
        // Load gets a new String for each item, which whoever pops it must delete.
        auto* s = new String;
        s->Load(S);
        return s;
    }
};

TEST(Stack, PushPopSwapAndLimits)
{
    String a("a"), b("b"), c("c");
    Stack<String> s(2);
    s.Push(&a);
    s.Push(&b);
    EXPECT_EQ(s.Top(), &b);
    s.Swap();
    EXPECT_EQ(s.Pop(), &a);
    EXPECT_EQ(s.Pop(), &b);
    // From here on the calls break the stack's rules on purpose; the recorder notes the failed
    // check and the test runs on.
    CheckRecorder checks;
    s.Pop();
    EXPECT_TRUE(checks.Has("SP >= 1"));
    // The failed Pop left the count at 0, so this is the only item, one too few for Swap.
    s.Push(&a);
    s.Swap();
    EXPECT_TRUE(checks.Has("SP >= 2"));
    s.Push(&b);
    s.Push(&c);
    EXPECT_TRUE(checks.Has("SP < Limit"));
    // The refused third Push changed nothing: a and b still fill the limit of 2.
    EXPECT_EQ(s.Count(), 2);
}

TEST(Stack, StoredFromTheTopDown)
{
    String a("a"), b("b");
    StrStack s(5);
    s.Push(&a);
    s.Push(&b);
    MemoryStream m;
    s.Store(m);
    // Count 2 and limit 5, low byte first, then four bytes for each item, with the top one, b,
    // leading.
    const unsigned char expect[] = {2, 0, 5, 0, 1, 0, 'b', 0, 1, 0, 'a', 0};
    ASSERT_EQ(m.GetSize(), sizeof expect);
    EXPECT_EQ(memcmp(m.GetBuf(), expect, sizeof expect), 0);
    m.Seek(0);
    // Built smaller than the two items to come, so loading works only if the stored limit of 5
    // replaces this one.
    StrStack back(1);
    back.Load(m);
    ASSERT_EQ(back.Count(), 2);
    String* top = back.Pop();
    String* bottom = back.Pop();
    EXPECT_EQ(*top, "b");
    EXPECT_EQ(*bottom, "a");
    delete top;
    delete bottom;

    // A stored count above the stored limit is malformed data.
    MemoryStream bad;
    // Count 3 over limit 2, with no items behind them; Load must set the stream's error and leave
    // the stack empty.
    const unsigned char wrong[] = {3, 0, 2, 0};
    bad.Write(wrong, sizeof wrong);
    bad.Seek(0);
    StrStack none(1);
    none.Load(bad);
    EXPECT_EQ(bad.GetStatus(), stLoadError);
    EXPECT_EQ(none.Count(), 0);

    // Without StrStack's overrides, storing the one item ends in the base class's check.
    Stack<String> plain(2);
    plain.Push(&a);
    MemoryStream m2;
    CheckRecorder checks;
    plain.Store(m2);
    EXPECT_TRUE(checks.Has("Call to abstract method"));
}

TEST(StringParser, ErrorTextsAreMessages500To502)
{
    EXPECT_EQ(StringParser::GetErrorText(prTooLarge), "Value too large");   // message 500
    EXPECT_EQ(StringParser::GetErrorText(prTooSmall), "Value too small");   // message 501
    EXPECT_EQ(StringParser::GetErrorText(prSyntax), "Syntax error");      // message 502
    CheckRecorder checks;
    // Codes start at 1, so 0 lies just below the valid range.
    StringParser::GetErrorText(0);
    EXPECT_TRUE(checks.Has("Res > 0 && Res <= prMaxError"));
}

} // namespace
