/*
 * Pins down how String and the free functions around it (WildMatch, MatchChoice, SplitOff,
 * EscapeStr and others) behave, with exact results for ordinary, empty, null and out-of-range
 * input. Results are mostly turned into a std::string by Text and compared whole, while the
 * capacity tests also look at GetLimit. Where a check is meant to fail, a CheckRecorder is created
 * first, so that the call returns and its report can be read; the death test has none and expects
 * the process to end. The stream tests rewind with Seek(0) between writing and loading. The last
 * test changes an environment variable and puts it back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_util.h"
#include "virko/CharSet.h"
#include "virko/memstream.h"
#include "virko/String.h"

namespace {

std::string Text(const String& S)
{
    // Built from the stored length, not up to the first NUL, so a NUL inside the text takes part
    // in the comparison.
    return std::string(S.c_str(), S.GetLength());
}

TEST(StringCapacity, ConstructionRules)
{
    // Limit counts the closing NUL and comes in steps of 16: 15 characters and the NUL fit 16,
    // while 16 characters need 17 bytes and so get 32.
    struct Case {
        String S;
        uint32_t Length, Limit;
    };
    Case cases[] = {
        {String(0), 0, 16},
        {String(""), 0, 16},
        {String(static_cast<const char*>(nullptr)), 0, 16},
        {String("123456789012345"), 15, 16},
        {String("1234567890123456"), 16, 32},
        {String(16), 0, 32},
        {String(31), 0, 32},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.S.GetLength(), c.Length) << c.S.c_str();
        EXPECT_EQ(c.S.GetLimit(), c.Limit) << c.S.c_str();
        EXPECT_EQ(c.S.c_str()[c.Length], '\0');
    }
    // A copy takes over the capacity as well as the text: 40 characters and the NUL round up to
    // 48, and the copy has 48 although the text is empty.
    String big(40);
    String copy(big);
    EXPECT_EQ(copy.GetLimit(), 48u);
}

TEST(StringCapacity, ResizeCutsAndReserveOnlyGrows)
{
    String s("abcdefghijklmnopqrstuvwxyz");   // 26 characters, capacity 32
    EXPECT_EQ(s.GetLimit(), 32u);
    s.Reserve(10);
    EXPECT_EQ(s.GetLimit(), 32u);
    // 40 characters and the NUL need 41 bytes, which round up to 48.
    s.Reserve(40);
    EXPECT_EQ(s.GetLimit(), 48u);
    s.Resize(17);   // capacity 32 still holds the text
    EXPECT_EQ(s.GetLimit(), 32u);
    EXPECT_EQ(Text(s), "abcdefghijklmnopqrstuvwxyz");
    s.Resize(10);   // capacity 16: the text is cut to 15 characters
    EXPECT_EQ(s.GetLimit(), 16u);
    EXPECT_EQ(s.GetLength(), 15u);
    EXPECT_EQ(Text(s), "abcdefghijklmno");
    EXPECT_EQ(std::strlen(s.c_str()), 15u);
}

// Appending piece by piece grows the buffer by half at least each time, so
// a long text costs few reallocations (the steps of 16 bytes cost one per
// 16 characters, which made long texts quadratic to build).
TEST(StringCapacity, AppendingGrowsGeometrically)
{
    for (int piece : {1, 7, 100}) {
        SCOPED_TRACE(piece);
        String s;
        std::string chunk(piece, 'x');
        uint32_t last = s.GetLimit();
        int grows = 0;
        // With at least a doubling per step, 16 bytes pass 1,000,000 after 16 steps (16 * 65536 =
        // 1,048,576), so the bound of 20 leaves a little slack.
        while (s.GetLength() < 1000000) {
            if (piece == 1)
                s += 'x';
            else
                s += chunk.c_str();
            if (s.GetLimit() != last) {
                // The comparison is with the capacity before this append, so a single growth by a
                // fixed step fails here, at the length where it happened.
                ASSERT_GE(s.GetLimit(), 2 * last) << "at length " << s.GetLength();
                last = s.GetLimit();
                ++grows;
            }
        }
        EXPECT_LE(grows, 20);
        EXPECT_EQ(s.GetLimit() % 16, 0u);
        EXPECT_EQ(s.c_str()[s.GetLength()], '\0');
    }
}

TEST(StringAssign, TextsAndNull)
{
    String s("something long enough");
    s = "";
    EXPECT_EQ(s.GetLength(), 0u);
    s = "abc";
    // A null pointer is assigned as an empty text, and c_str() still gives a readable "".
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_STREQ(s.c_str(), "");
    s = "short";
    EXPECT_EQ(s.GetLimit(), 32u);   // the buffer of the long text is kept
    // The text has 41 characters; with the NUL that exceeds the kept 32 bytes and rounds up to 48.
    s = "a text of more than thirty-two characters";
    EXPECT_EQ(s.GetLimit(), 48u);
    String t("x");
    t = s;
    EXPECT_EQ(t.GetLimit(), s.GetLimit());
    t = t;
    EXPECT_EQ(Text(t), Text(s));
    // The source lies in the buffer being overwritten, so the assignment must not free or clobber
    // it before it is copied.
    s = s.c_str() + 2;   // a text inside its own buffer
    EXPECT_EQ(Text(s), "text of more than thirty-two characters");
}

TEST(StringFormat, FormatsAndCutsAt4095)
{
    String s("%d-%s", 42, "x");
    EXPECT_EQ(Text(s), "42-x");
    EXPECT_EQ(s.GetLimit(), 16u);
    // The format asks for 5000 characters; 4095 are kept, which together with the NUL fill exactly
    // 4096 bytes.
    String big("%5000d", 1);
    EXPECT_EQ(big.GetLength(), 4095u);
    EXPECT_EQ(big.GetLimit(), 4096u);
    String plain("100%");   // one argument: copied, not formatted
    EXPECT_EQ(Text(plain), "100%");
}

TEST(StringEdit, PiecesTable)
{
    String a("ab");
    // Writing past the end fills the gap with blanks: positions 2 to 4 here, giving length 6.
    a.SetChar(5, 'x');
    EXPECT_EQ(Text(a), "ab   x");

    String d("abc");
    // A start beyond the end deletes nothing, and a count that runs past the end is clipped to it.
    d.Delete(10, 2);
    EXPECT_EQ(Text(d), "abc");
    d.Delete(1, 100);
    EXPECT_EQ(Text(d), "a");

    EXPECT_EQ(Text(String("abcdef").SubStr(2, 100)), "cdef");
    // A start equal to the length is allowed and gives an empty string of the smallest capacity.
    EXPECT_EQ(String("abcdef").SubStr(6, 1).GetLimit(), 16u);
    EXPECT_EQ(String("abcdef").SubStr(1, 0).GetLength(), 0u);

    String r("abc");
    // Replace overwrites from the position on and lengthens the text if needed; at 7, two past the
    // length of 5, it first pads with two blanks.
    r.Replace(1, "XYZW");
    EXPECT_EQ(Text(r), "aXYZW");
    r.Replace(7, "q");
    EXPECT_EQ(Text(r), "aXYZW  q");
    r.Replace(0, "");
    EXPECT_EQ(Text(r), "aXYZW  q");

    String ins("ace");
    ins.Insert(1, 'b');
    ins.Insert(3, "d");
    // Position 5 is the length at this point, so inserting there appends.
    ins.Insert(5, "fg");
    EXPECT_EQ(Text(ins), "abcdefg");

    String t("abcdef");
    t.Truncate(10);
    EXPECT_EQ(Text(t), "abcdef");
    t.Truncate(2);
    EXPECT_EQ(Text(t), "ab");

    String f("abc");
    f.Fill(0, 5, '-');
    EXPECT_EQ(Text(f), "-----");

    char buf[4];
    // The size includes the NUL, so four bytes take three characters and the result is terminated
    // even when cut.
    String("abcdef").CopyTo(buf, sizeof buf);
    EXPECT_STREQ(buf, "abc");
    String("ab").CopyTo(buf, sizeof buf);
    EXPECT_STREQ(buf, "ab");
}

TEST(StringEdit, SelfAppendAndConcatenation)
{
    String s("ab");
    // The appended text is the string's own buffer, which may move when it grows; the source must
    // stay readable until it is copied.
    s += s;
    EXPECT_EQ(Text(s), "abab");
    s += s.c_str() + 1;
    EXPECT_EQ(Text(s), "ababbab");
    String c = String("x") + 'y' + "z" + String("w");
    EXPECT_EQ(Text(c), "xyzw");
    EXPECT_EQ(Text("<" + String("a") + ">"), "<a>");
    EXPECT_EQ(Text('!' + String("a")), "!a");
    String sixteen = String("12345678") + "90123456";
    EXPECT_EQ(sixteen.GetLimit(), 32u);
    String padded("a");
    // Width 4 right-justifies "xy" as two blanks and the text, width 3 cuts "toolong" to "too",
    // and width 0 means no padding and no cutting.
    padded.AppendPadded("xy", 4, String::jRight);
    padded.AppendPadded(String("toolong"), 3, String::jLeft);
    padded.AppendPadded("z", 0, String::jLeft);
    EXPECT_EQ(Text(padded), "a  xytooz");
}

TEST(StringPad, JustificationAndFitWidth)
{
    // Mode 0 fills on the left, 1 on both sides and 2 on the right. When centring leaves an odd
    // number of fill characters, the extra one goes right: "ab" in 5 gets one before and two
    // after. Longer text keeps its first Width characters.
    struct Case {
        const char* In;
        int Mode;
        uint32_t Width;
        char Fill;
        const char* Out;
    } cases[] = {
        {"ab", 1, 6, '*', "**ab**"}, {"ab", 1, 5, '*', "*ab**"}, {"ab", 0, 5, '.', "...ab"},
        {"ab", 2, 5, '.', "ab..."},  {"abcdef", 0, 3, '.', "abc"}, {"abc", 1, 3, '.', "abc"},
        {"", 1, 3, '-', "---"},
    };
    for (auto& c : cases) {
        String s(c.In);
        s.Pad(c.Mode, c.Width, c.Fill);
        EXPECT_EQ(Text(s), c.Out) << c.In << " mode " << c.Mode;
    }
    // Unlike Pad, FitWidth does not cut a text that is too long: the whole field becomes
    // exclamation marks, in each mode.
    for (int mode = 0; mode < 3; mode++) {
        String s("12345");
        s.FitWidth(3, mode);
        EXPECT_EQ(Text(s), "!!!");
    }
    String seven("7");
    seven.FitWidth(3, 0);
    EXPECT_EQ(Text(seven), "  7");
    String eq("123");
    eq.FitWidth(3, 1);
    EXPECT_EQ(Text(eq), "123");
}

TEST(StringRemove, Modes)
{
    // Mode is a sum of bits: 1 removes at the front, 2 at the end and 4 between the first and last
    // character that stays. So 5 strips the front and the inside but leaves the trailing blanks.
    struct Case {
        int Mode;
        const char* Out;
    } cases[] = {
        {1, "a b  "}, {2, "  a b"}, {3, "a b"}, {4, "  ab  "}, {5, "ab  "}, {7, "ab"},
    };
    for (auto& c : cases) {
        String s("  a b  ");
        s.Remove(" ", c.Mode);
        EXPECT_EQ(Text(s), c.Out) << "mode " << c.Mode;
    }
    String blanks("   ");
    // A text made up only of removable characters has no inside, so mode 4 leaves it alone, while
    // mode 2 alone empties it.
    blanks.Remove(String(" "), 4);
    EXPECT_EQ(Text(blanks), "   ");
    blanks.Remove(" ", 2);
    EXPECT_EQ(Text(blanks), "");
    CharSet digits;
    digits.AddRange('0', '9');
    String num("12ab34cd56");
    num.Remove(digits, 4);
    EXPECT_EQ(Text(num), "12abcd56");
    num.Remove(digits, 3);
    EXPECT_EQ(Text(num), "abcd");
    String multi("-+x+-y-+");
    // The argument is a set of characters, not a sequence: "+-" also removes "-+".
    multi.Remove("+-", 7);
    EXPECT_EQ(Text(multi), "xy");
}

TEST(StringSearch, FindAndMeasure)
{
    String s("abcabcab");
    EXPECT_EQ(s.FindChar('c'), 2);
    EXPECT_EQ(s.FindChar('z'), -1);
    EXPECT_EQ(s.FindLastChar('c'), 5);
    // Searching backwards for NUL finds the terminator at the length; FindChar below refuses the
    // same character.
    EXPECT_EQ(s.FindLastChar('\0'), 8);
    EXPECT_EQ(s.FindStr("ca"), 2);
    EXPECT_EQ(s.FindStr("x"), -1);
    EXPECT_EQ(s.FindLastStr("ab"), 6);
    EXPECT_EQ(String("aaaa").FindLastStr("aa"), 2);   // overlapping occurrences count
    EXPECT_EQ(String("~F~ile @x").LengthWithout("~@"), 6u);

    CheckRecorder rec;
    EXPECT_EQ(s.FindChar('\0'), -1);
    EXPECT_EQ(s.FindStr(""), -1);
    ASSERT_EQ(rec.Reports.size(), 2u);
    EXPECT_EQ(rec.Reports[0].Kind, "Precondition violated: ");
    EXPECT_EQ(rec.Reports[0].Message, "C != '\\0'");
    EXPECT_EQ(rec.Reports[1].Message, "S != 0 && *S != '\\0'");
}

TEST(StringSplitOff, TakesHeadAndChecksDelimiter)
{
    // The split is at the first delimiter, which is dropped from both parts; the argument itself
    // is shortened to the rest.
    String s("key=value=x");
    EXPECT_EQ(Text(SplitOff(s, '=')), "key");
    EXPECT_EQ(Text(s), "value=x");
    CheckRecorder rec;
    // An empty head (position 0) and a missing delimiter both fail the same check, hence two
    // reports.
    String t("=x");
    SplitOff(t, '=');
    String u("none");
    SplitOff(u, '=');
    ASSERT_EQ(rec.Reports.size(), 2u);
    EXPECT_EQ(rec.Reports[0].Message, "DelimPos > 0");
    EXPECT_EQ(rec.Reports[0].Kind, "Check failed: ");
}

TEST(StringIndex, ReadsNulAtLengthAndChecksBeyond)
{
    String s("ab");
    EXPECT_EQ(s[1u], 'b');
    // The index may equal the length, where the terminator is read; 3 is the first index refused
    // for this text.
    EXPECT_EQ(s[2u], '\0');
    s[0u] = 'x';
    EXPECT_EQ(Text(s), "xb");
    CheckRecorder rec;
    (void)static_cast<const String&>(s)[3u];
    ASSERT_EQ(rec.Reports.size(), 1u);
    EXPECT_EQ(rec.Reports[0].Message, "Index <= Length");
}

TEST(WildMatch, Table)
{
    // The pattern must cover the whole source, and case counts. Edge cases fixed here: "a*"
    // accepts "a" but "a**" does not, an unclosed set or a lone trailing backslash matches
    // nothing, and a reversed range such as c-a is empty.
    struct Case {
        const char* Source;
        const char* Pattern;
        int Result;
    } cases[] = {
        {"abc", "a*", 1},      {"abc", "*c", 1},       {"a", "a*", 1},        {"a", "a**", 0},
        {"abc", "a**", 1},     {"b", "[a-c]", 1},      {"b", "[!a-c]", 0},    {"d", "[!a-c]", 1},
        {"", "", 1},           {"x", "", 0},           {"a", "[ab", 0},       {"[", "[ab", 0},
        {"abc", "a?c", 1},     {"ac", "a?c", 0},       {"a*", "a\\*", 1},     {"ab", "a\\*", 0},
        {"a", "a\\", 0},       {"-", "[\\-]", 1},      {"]", "[\\]]", 1},     {"b", "[c-a]", 0},
        {"b", "[a-]", 0},      {"x", "[", 0},          {"x", "[!", 0},        {"ABC", "abc", 0},
        {"abc", "*", 1},       {"", "*", 1},           {"", "a", 0},          {"x.tlc", "*.tl?", 1},
        {"f", "[a-cf]", 1},    {"e", "[a-cf]", 0},     {"aXbXc", "a*b*c", 1}, {"abcd", "a*c", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(WildMatch(c.Source, c.Pattern), c.Result) << c.Source << " ~ " << c.Pattern;
    EXPECT_EQ(WildMatch(static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)), 1);
    EXPECT_EQ(WildMatch(String("abc"), String("a*")), 1);
    // Many stars against a long text that almost matches: answered without
    // trying every split.
    std::string many(60, 'a');
    EXPECT_EQ(WildMatch(many.c_str(), "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"), 0);
    // The same pattern must still succeed once the final b is there, so the quick answer may not
    // lose a real match.
    EXPECT_EQ(WildMatch((many + "b").c_str(), "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"), 1);
}

TEST(MatchChoice, ValuesAndDefaults)
{
    // Each entry is a number, a caret, a wildcard pattern and a closing bar; the number of the
    // matching entry is returned. A text that matches none, even an empty one, gives 1 with this
    // list.
    EXPECT_EQ(MatchChoice(String("YES"), "1^YES|0^NO|"), 1u);
    EXPECT_EQ(MatchChoice(String("NO"), "1^YES|0^NO|"), 0u);
    EXPECT_EQ(MatchChoice(String("maybe"), "1^YES|0^NO|"), 1u);
    EXPECT_EQ(MatchChoice(String(""), "1^YES|0^NO|"), 1u);
    const char* yesNo = "1^YES|0^NO|1^ON|0^OFF|1^1|0^0|";
    EXPECT_EQ(MatchChoice(String("OFF"), yesNo), 0u);
    EXPECT_EQ(MatchChoice(String("0"), yesNo), 0u);
    EXPECT_EQ(MatchChoice(String("OK"), "7^N*|12^O*|"), 12u);
    String list("5^A|6^B|");
    EXPECT_EQ(MatchChoice(String("B"), list), 6u);
    EXPECT_EQ(Text(list), "");   // consumed

    CheckRecorder rec;
    // Without the closing bar the entry cannot be split off, and a value that is not a number
    // fails a check of its own.
    MatchChoice(String("x"), "1^YES");
    EXPECT_TRUE(rec.Has("DelimPos > 0"));
    MatchChoice(String("x"), "one^YES|");
    EXPECT_TRUE(rec.Has("SP.GetU32 (Value) == 0"));
}

TEST(NLSStrICmp, MapsThroughLowerCaseTable)
{
    EXPECT_EQ(NLSStrICmp("Hello", "hELLO"), 0);
    // The result is the difference of the first two mapped characters that differ, so callers may
    // rely on more than its sign; at the end of the shorter text the NUL counts as 0, which leaves
    // 'b' below.
    EXPECT_EQ(NLSStrICmp("abc", "ABD"), 'c' - 'd');
    EXPECT_EQ(NLSStrICmp("ab", "a"), 'b');
    EXPECT_EQ(NLSStrICmp("", ""), 0);
}

TEST(StringEscape, EscapeTable)
{
    // Flag 1 writes octal instead of hex (0x1B becomes \033), 2 writes byte 1 as \c, and 4 uses
    // the letter escapes and a doubled backslash. Without 4 a backslash is still escaped, as \x5C.
    // Bytes from 0x80 up pass through unchanged.
    struct Case {
        std::string In;
        int Flags;
        const char* Out;
    } cases[] = {
        {"\x1b", 0, "\\x1B"},
        {"\x1b", 1, "\\033"},
        {"\x01", 2, "\\c"},
        {"\x01", 0, "\\x01"},
        {"a\tb\\", 4, "a\\tb\\\\"},
        {"a\tb\\", 0, "a\\x09b\\x5C"},
        {"\a\b\t\n\v\f\r", 4, "\\a\\b\\t\\n\\v\\f\\r"},
        {"\x7f\x80\xff", 0, "\\x7F\x80\xff"},
        {"\x7f", 1, "\\177"},
        {"plain", 7, "plain"},
    };
    for (auto& c : cases)
        EXPECT_EQ(Text(EscapeStr(String(c.In.c_str()), c.Flags)), c.Out) << c.In;
}

TEST(StringEscape, UnescapeTable)
{
    // An incomplete \x or a final backslash stays as written, but an unknown escape vanishes with
    // its letter: in "\r\033" both \r and \0 go and "33" remains.
    struct Case {
        const char* In;
        std::string Out;
    } cases[] = {
        {"\\x41\\n", "A\n"},
        {"a\\q", "a"},
        {"\\a\\b\\c\\f\\n\\t\\v\\\\", "\a\b\x01\f\n\t\v\\"},
        {"\\xZ1", "\\xZ1"},
        {"\\x4", "\\x4"},
        {"end\\", "end\\"},
        {"\\r\\033", "33"},
        {"\\X7e", "~"},
    };
    for (auto& c : cases)
        EXPECT_EQ(Text(UnescapeStr(String(c.In))), c.Out) << c.In;
    // An escaped NUL becomes a real character of the text and counts in its length.
    String nul = UnescapeStr(String("a\\x00b"));
    EXPECT_EQ(nul.GetLength(), 3u);
}

TEST(StringScramble, RoundTripChangesText)
{
    String s("secret text");
    s.Scramble();
    EXPECT_NE(Text(s), "secret text");
    EXPECT_EQ(s.GetLength(), 11u);
    s.Unscramble();
    EXPECT_EQ(Text(s), "secret text");
}

TEST(StringStore, BytesAndLoad)
{
    MemoryStream m(64);
    String("ab").Store(m);
    String("").Store(m);
    // Each string is stored as a two-byte length, low byte first, then its characters and a NUL: 2
    // + 2 + 1 bytes for "ab" and 2 + 1 for the empty one.
    ASSERT_EQ(m.GetSize(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.GetBuf()), 8), Bytes({2, 0, 'a', 'b', 0, 0, 0, 0}));
    m.Seek(0);
    String a(StreamableInit), b(StreamableInit);
    a.Load(m);
    b.Load(m);
    EXPECT_EQ(m.GetStatus(), stOk);
    EXPECT_EQ(Text(a), "ab");
    EXPECT_EQ(a.GetLimit(), 16u);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(String("abc").GetClassID(), 81);
}

TEST(StringStore, LoadOfTruncatedDataLeavesEmptyString)
{
    MemoryStream m(64);
    // The length announces five characters but only two follow; the partial text must not show up
    // in the string.
    const unsigned char data[] = {5, 0, 'a', 'b'};
    m.Write(data, sizeof data);
    m.Seek(0);
    String s(StreamableInit);
    s.Load(m);
    EXPECT_EQ(m.GetStatus(), stReadError);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_STREQ(s.c_str(), "");
}

TEST(StringStoreDeathTest, LongerThan65535Fails)
{
    // The number only sets the capacity; Fill is what makes the length 70000, more than the
    // two-byte length field can hold.
    String s(70000);
    s.Fill(0, 70000, 'x');
    MemoryStream m(64);
    // The call runs in a child process, so the exit does not end the test run.
    EXPECT_EXIT(s.Store(m), testing::ExitedWithCode(255), "^Check failed: Length <= 0xFFFF \\(= 1\\), file ");
}

TEST(EmptyString, IsEmpty)
{
    EXPECT_EQ(EmptyString.GetLength(), 0u);
    EXPECT_STREQ(EmptyString.c_str(), "");
}

} // namespace

// The addend comes from VIRKO_SCRAMBLE (0 to 255), 0x5A when unset or
// malformed; the same call scrambles and unscrambles.
TEST(StringScramble, AddendSetting)
{
    const char* saved = getenv("VIRKO_SCRAMBLE");
    // Copied at once, because setenv and unsetenv may invalidate the pointer that getenv returned;
    // afterwards it only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    struct {
        const char* Value;   // null: unset
        unsigned Addend;
    } cases[] = {{nullptr, 0x5A}, {"7", 7}, {"0", 0}, {"255", 255}, {"256", 0x5A}, {"-1", 0x5A}, {"x1", 0x5A}};
    // The cases run in one process, so the setting has to be read anew for each and cannot be
    // cached at first use.
    for (const auto& c : cases) {
        if (c.Value)
            setenv("VIRKO_SCRAMBLE", c.Value, 1);
        else
            unsetenv("VIRKO_SCRAMBLE");
        String s("ab");
        s.Scramble();
        // Each byte is XORed with the addend plus its position, modulo 256. With 7, 'a' ^ 7 is 'f'
        // and 'b' ^ 8 is 'j'; with 255 the second addend wraps to 0 and 'b' stays.
        EXPECT_EQ(Text(s), Bytes({'a' ^ static_cast<int>(c.Addend & 0xFF), 'b' ^ static_cast<int>((c.Addend + 1) & 0xFF)}))
            << (c.Value ? c.Value : "unset");
        s.Scramble();
        EXPECT_EQ(Text(s), "ab");
    }
    // The checks above are EXPECT, which carry on after a failure, so the restore is reached and
    // later tests see the old setting.
    if (saved)
        setenv("VIRKO_SCRAMBLE", keep.c_str(), 1);
    else
        unsetenv("VIRKO_SCRAMBLE");
}
