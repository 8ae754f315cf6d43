// Character sets, the string parser and date and time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "envfixture.h"
#include "test_util.h"
#include "virko/app.h"
#include "virko/CharSet.h"
#include "virko/datetime.h"
#include "virko/memstream.h"
#include "virko/nls.h"
#include "virko/StringParser.h"

namespace {

// Local time is UTC (as in the console programs) and national data built-in.
class GMT : public testing::Test {
protected:
    // tzset makes the C library take up the changed TZ. National data is reset too, as an earlier
    // test may have left NLSData changed.
    void SetUp() override
    {
        Env.Set("TZ", "GMT0");
        tzset();
        ResetNLS();
    }
    // Undoes what a test body may change, the national data and the clock, even when the test
    // stopped early at a failed assertion.
    void TearDown() override
    {
        ResetNLS();
        TimeClock = SavedClock;
        Env.Set("TZ", nullptr);  // restored by the fixture's destructor
    }
    ~GMT() override { tzset(); }
    EnvFixture Env;
    // Read when the fixture is constructed, before a test puts in its own clock.
    void (*SavedClock)(struct timespec*) = TimeClock;
};

// A callback for Traverse that accepts the first member it is given, which ends the walk, so
// Traverse returns that member.
int Always(int, void*) { return 1; }

TEST(CharSet, MembersComplementAndTraverse)
{
    CharSet S("abc");
    EXPECT_EQ(S.Count(), 3u);
    EXPECT_TRUE(S.Contains('b'));
    EXPECT_FALSE(S.Contains('d'));
    // The complement is taken over all 256 character values: 256 - 3 = 253.
    EXPECT_EQ((~S).Count(), 253u);
    // The first argument is the direction: 1 walks up from the lowest member, 0 down from the
    // highest. An empty set gives -1, which no character value can be.
    EXPECT_EQ(S.Traverse(1, Always, nullptr), 'a');
    EXPECT_EQ(S.Traverse(0, Always, nullptr), 'c');
    EXPECT_EQ(CharSet().Traverse(1, Always, nullptr), -1);

    CharSet R;
    R.AddRange('x', 'z');
    R.AddRange(200, 100);  // nothing when From > To
    EXPECT_EQ(R, CharSet("xyz"));
    R.AddRange(250, 255);  // the top value is included without wrapping
    EXPECT_TRUE(R.Contains(static_cast<unsigned char>(255)));
    // Three from x to z and six from 250 to 255; the reversed range added none.
    EXPECT_EQ(R.Count(), 9u);
    EXPECT_EQ((S + CharSet("cd")), CharSet("abcd"));
    EXPECT_EQ((S - CharSet("cd")), CharSet("ab"));
    // The operators return new sets and leave S as it was, so it can be used again on the next
    // line.
    EXPECT_EQ(S + 'z' - 'a', CharSet("bcz"));
    EXPECT_TRUE((S - S).IsEmpty());
    // Much wider than the six characters of isspace in the C locale. NUL is left out, so skipping
    // blanks cannot run over the end of a text.
    EXPECT_EQ(WhiteSpace.Count(), 32u);
    EXPECT_FALSE(WhiteSpace.Contains('\0'));
    EXPECT_TRUE(WhiteSpace.Contains(' '));
}

TEST(CharSet, PersistentFormIsTheBitsAsTheyAre)
{
    CharSet S("A");  // 65: bit 1 of byte 8
    MemoryStream M(64);
    S.Store(M);
    // 256 bits in 32 bytes and nothing else: Store called directly writes no class ID, which Put
    // would add.
    ASSERT_EQ(M.GetSize(), 32u);
    const unsigned char* Bytes = static_cast<const unsigned char*>(M.GetBuf());
    for (int I = 0; I < 32; ++I)
        EXPECT_EQ(Bytes[I], I == 8 ? 2 : 0) << I;
    M.Seek(0);
    CharSet Back(StreamableInit);
    Back.Load(M);
    EXPECT_EQ(Back, S);
}

TEST(CharSet, TextHelpers)
{
    // The count stops at the first character of the set, the "o" at index 4. An empty set stops
    // nothing, so the next line gives the whole length.
    EXPECT_EQ(SpanNotInSet("hello world", " o"), 4u);
    EXPECT_EQ(SpanNotInSet("abc", ""), 3u);
    const char* S = "abcabc";
    EXPECT_EQ(FindText(S, "ca"), S + 2);
    EXPECT_EQ(FindText(S, ""), S);
    EXPECT_EQ(FindText(S, "x"), nullptr);
    EXPECT_EQ(HexDigitValue('7'), 7);
    EXPECT_EQ(HexDigitValue('f'), 15);
    // Letters beyond F go on counting, 10 + 25 for Z. A caller must still compare the value with
    // its base.
    EXPECT_EQ(HexDigitValue('Z'), 35);
    CheckRecorder Rec;
    HexDigitValue('-');
    EXPECT_TRUE(Rec.Has("IsAlNum (C)"));
}

struct IntCase {
    const char* Text;
    uint16_t Flags;
    int Base;
    int Result;
    int32_t Value;
    // Where Pos must stand afterwards: behind the last character used, or back at the start, 0, on
    // failure.
    unsigned EndPos;
};

TEST(StringParser, SignedIntegers)
{
    // A number ends at the first character that does not fit, and that is an error only with
    // pfMustEnd: "0x1F" without pfCHex is 0 and stops at 1. In "019" the leading 0 selects octal,
    // 1 is taken and 9 stops it at 2. A sign rules out a prefix, so "-0x10" is 0 and stops at the
    // x. pfSkip passes the blanks before a number but not those after it: "  42 " ends at 4.
    const IntCase Cases[] = {
        {"0x1F", pfCHex, 10, prOk, 31, 4},
        {"0x1F", 0, 10, prOk, 0, 1},           // stops before the x
        {"0x1F", pfMustEnd, 10, prSyntax, 0, 0},
        {"$ff", pfDollarHex, 10, prOk, 255, 3},
        {"$ff", 0, 10, prSyntax, 0, 0},
        {"017", pfOctal, 10, prOk, 15, 3},
        {"019", pfOctal, 10, prOk, 1, 2},      // 9 is no octal digit
        {"-0x10", pfCHex, 10, prOk, 0, 2},     // no prefix after a sign
        {"ff", 0, 16, prOk, 255, 2},
        {"FF", 0, 16, prOk, 255, 2},
        {"2147483647", 0, 10, prOk, 2147483647, 10},
        {"2147483648", 0, 10, prTooLarge, 0, 0},
        {"-2147483647", 0, 10, prOk, -2147483647, 11},
        {"99999999999999999999", 0, 10, prTooLarge, 0, 0},
        {"  42 ", pfSkip, 10, prOk, 42, 4},
        {"  42", 0, 10, prSyntax, 0, 0},
        {"42 ", pfMustEnd, 10, prSyntax, 0, 0},
        {"-", 0, 10, prSyntax, 0, 0},
        {"", 0, 10, prSyntax, 0, 0},
        {"1010", 0, 2, prOk, 10, 4},
        {"12", 0, 2, prOk, 1, 1},
    };
    for (const auto& C : Cases) {
        String S(C.Text);
        StringParser P(S, C.Flags);
        // A value no case expects, so a result that was never stored would show.
        int32_t Value = -99;
        EXPECT_EQ(P.GetI32(Value, C.Base), C.Result) << C.Text;
        EXPECT_EQ(P.Pos, C.EndPos) << C.Text;
        if (C.Result == prOk) {
            EXPECT_EQ(Value, C.Value) << C.Text;
        }
    }
}

TEST(StringParser, UnsignedIntegers)
{
    String Max("4294967295"), Over("4294967296"), Neg("-1");
    uint32_t V = 0;
    StringParser P1(Max);
    EXPECT_EQ(P1.GetU32(V), prOk);
    EXPECT_EQ(V, 4294967295u);
    StringParser P2(Over);
    // One above the largest 32-bit value is reported, not wrapped to 0, and the position goes back
    // to the start.
    EXPECT_EQ(P2.GetU32(V), prTooLarge);
    EXPECT_EQ(P2.Pos, 0u);
    StringParser P3(Neg);
    // The unsigned form takes no minus sign, so -1 is a syntax error and not 4294967295.
    EXPECT_EQ(P3.GetU32(V), prSyntax);
    CheckRecorder Rec;
    // P1 has used up its text. Going back to 0 leaves the base, 17, as the only thing wrong.
    P1.SetPos(0);
    P1.GetU32(V, 17);
    EXPECT_TRUE(Rec.Has("Base > 1 && Base <= 16"));
}

TEST(StringParser, Floats)
{
    // Digits may be missing on one side of the separator but not on both: ".5" and "3." are
    // numbers, "." is not. "1.2.3" stops before its second dot, at 3. In " 4.5 " the blank at the
    // end is not skipped, so pfMustEnd refuses it.
    struct { const char* Text; uint16_t Flags; int Result; double Value; unsigned EndPos; } Cases[] = {
        {".5", 0, prOk, 0.5, 2},
        {"1.2.3", 0, prOk, 1.2, 3},
        {"-2.25", 0, prOk, -2.25, 5},
        {"+7", 0, prOk, 7.0, 2},
        {"3.", 0, prOk, 3.0, 2},
        {"1e5", 0, prOk, 1.0, 1},     // no exponent
        {"1e5", pfMustEnd, prSyntax, 0, 0},
        {".", 0, prSyntax, 0, 0},
        {"-", 0, prSyntax, 0, 0},
        {"x", 0, prSyntax, 0, 0},
        {" 4.5 ", pfSkip | pfMustEnd, prSyntax, 0, 0},
    };
    for (const auto& C : Cases) {
        String S(C.Text);
        StringParser P(S, C.Flags);
        double V = -99;
        EXPECT_EQ(P.GetFloat(V), C.Result) << C.Text;
        EXPECT_EQ(P.Pos, C.EndPos) << C.Text;
        if (C.Result == prOk) {
            EXPECT_DOUBLE_EQ(V, C.Value) << C.Text;
        }
    }
}

TEST(StringParser, FloatsWithTheNationalSeparator)
{
    NLSData.DecimalSep = ',';
    String S("1,5"), Dot("1.5");
    double V = 0;
    StringParser P(S);
    EXPECT_EQ(P.GetFloat(V), prOk);
    EXPECT_DOUBLE_EQ(V, 1.5);
    StringParser Q(Dot);
    EXPECT_EQ(Q.GetFloat(V), prOk);
    // Parsing stops before the dot, which still counts as success because pfMustEnd is not set.
    EXPECT_DOUBLE_EQ(V, 1.0);  // "." is no separator here
    // pfDotDecimal makes the dot the separator whatever the national data says.
    StringParser R(Dot, pfDotDecimal);
    EXPECT_EQ(R.GetFloat(V), prOk);
    EXPECT_DOUBLE_EQ(V, 1.5);
    // This test has no fixture to clean up after it, so it must put the national data back itself.
    ResetNLS();
}

TEST(StringParser, TokensAndQuotedStrings)
{
    String S("  name = value ");
    StringParser P(S, pfSkip);
    String Token;
    // The token ends at the delimiter, index 7, and does not consume it.
    EXPECT_EQ(P.GetToken(Token, "="), prOk);
    EXPECT_EQ(Token, "name ");  // blanks before the delimiter belong to the token
    EXPECT_EQ(P.Pos, 7u);
    EXPECT_EQ(P.GetToken(Token, "="), prOk);  // at a delimiter: empty
    EXPECT_EQ(Token, "");
    // The caller has to step over the delimiter. Without this the next call would stand at the "="
    // again and return another empty token.
    P.SetPos(8);
    EXPECT_EQ(P.GetToken(Token, "="), prOk);
    EXPECT_EQ(Token, "value ");
    EXPECT_EQ(P.Pos, 15u);
    EXPECT_EQ(P.GetToken(Token, "="), prSyntax);  // at the end
    // A position beyond the text is cut to its length, 15.
    P.SetPos(100);
    EXPECT_EQ(P.Pos, 15u);

    String Left("a=b");
    StringParser M(Left, pfMustEnd);
    // The "=" after the token is left over, which pfMustEnd does not allow, so the position goes
    // back to 0.
    EXPECT_EQ(M.GetToken(Token, "="), prSyntax);
    EXPECT_EQ(M.Pos, 0u);

    String Q(" \"two words\" rest"), Open("\"open");
    StringParser QP(Q, pfSkip);
    String Text;
    EXPECT_EQ(QP.GetString(Text), prOk);
    EXPECT_EQ(Text, "two words");
    // Index 13 is the "r" of rest: the closing quote at 11 and the blank at 12 have been passed.
    // The next call fails because "r" is no quote.
    EXPECT_EQ(QP.Pos, 13u);
    EXPECT_EQ(QP.GetString(Text), prSyntax);
    StringParser OP(Open);
    // Without a closing quote nothing is consumed.
    EXPECT_EQ(OP.GetString(Text), prSyntax);
    EXPECT_EQ(OP.Pos, 0u);
}

// Year, Month and Day are compared only when Result is prOk.
struct DateCase {
    const char* Text;
    int Result;
    unsigned Year, Month, Day;
};

TEST_F(GMT, DatesInMonthDayYearOrder)
{
    // Two-digit years from 70 to 99 become 19xx and those from 0 to 30 become 20xx. A year of 31
    // is used as it stands and so lies before 1970, which gives prTooSmall. Years from 1970 to
    // 2099 are accepted, and a number too long for an integer is prTooLarge, not a syntax error.
    const DateCase Cases[] = {
        {"2/28/05", prOk, 2005, 2, 28},
        {"12/31/99", prOk, 1999, 12, 31},
        {"1/1/70", prOk, 1970, 1, 1},
        {"1/1/30", prOk, 2030, 1, 1},
        {"1/1/2050", prOk, 2050, 1, 1},    // beyond 2038: the clock's range
        {"12/31/2099", prOk, 2099, 12, 31},
        {"1/1/2100", prTooLarge, 0, 0, 0},
        {"13/01/2000", prTooLarge, 0, 0, 0},
        {"0/01/2000", prTooSmall, 0, 0, 0},
        {"1/0/2000", prTooSmall, 0, 0, 0},
        {"1/32/2000", prTooLarge, 0, 0, 0},
        {"1/1/1969", prTooSmall, 0, 0, 0},
        {"1/1/31", prTooSmall, 0, 0, 0},   // 31 to 69 get no century
        {"1/1/69", prTooSmall, 0, 0, 0},
        {"1-1-2000", prSyntax, 0, 0, 0},
        {"1/1", prSyntax, 0, 0, 0},
        {"/1/2000", prSyntax, 0, 0, 0},
        {"1/1/99999999999", prTooLarge, 0, 0, 0},
    };
    for (const auto& C : Cases) {
        String S(C.Text);
        StringParser P(S);
        // A time of day other than midnight, to show that GetDate replaces the date only.
        Time T(2001u, 6u, 15u, 10u, 20u, 30u);
        double Before = T.Seconds;
        EXPECT_EQ(P.GetDate(T), C.Result) << C.Text;
        if (C.Result == prOk) {
            EXPECT_EQ(T.GetYear(), C.Year) << C.Text;
            EXPECT_EQ(T.GetMonth(), C.Month) << C.Text;
            EXPECT_EQ(T.GetDay(), C.Day) << C.Text;
            EXPECT_EQ(T.GetSecondOfDay(), 10u * 3600 + 20 * 60 + 30) << C.Text;  // time kept
            EXPECT_EQ(P.Pos, S.GetLength());
        } else {
            // A failed parse changes nothing, not even when some of the fields were read well.
            EXPECT_EQ(T.Seconds, Before) << C.Text;
            EXPECT_EQ(P.Pos, 0u) << C.Text;
        }
    }
}

TEST_F(GMT, DatesInNationalOrderAndFlags)
{
    // 2 selects year, month, day; 1, further down, selects day, month, year. The fixture resets
    // both settings afterwards.
    NLSData.Date = 2;
    NLSData.DateSep = '-';
    String S(" 2017-03-05 "), Bad("2017/03/05");
    Time T(0u);
    StringParser P(S, pfSkip | pfMustEnd);
    EXPECT_EQ(P.GetDate(T), prSyntax);  // the trailing blank is left over
    StringParser Q(S, pfSkip);
    EXPECT_EQ(Q.GetDate(T), prOk);
    EXPECT_EQ(T.DateStr(), "2017-03-05");
    StringParser R(Bad);
    // With "-" set as the separator, a slash is a syntax error even though the fields are in the
    // right order.
    EXPECT_EQ(R.GetDate(T), prSyntax);
    NLSData.Date = 1;
    NLSData.DateSep = '.';
    String D("05.03.17");
    StringParser DP(D);
    EXPECT_EQ(DP.GetDate(T), prOk);
    EXPECT_EQ(T.GetMonth(), 3u);
    EXPECT_EQ(T.GetDay(), 5u);
}

TEST_F(GMT, TimesOfDay)
{
    // The built-in time separator is a dot, so "10:20" fails. Seconds may be left out and count as
    // 0, but a separator must be followed by digits, as "10." and "10.20." show.
    struct { const char* Text; uint16_t Flags; int Result; unsigned SecondOfDay; } Cases[] = {
        {"10.20", 0, prOk, 10 * 3600 + 20 * 60},
        {"23.59.59", 0, prOk, 86399},
        {"0.0.0", 0, prOk, 0},
        {"24.00", 0, prTooLarge, 0},
        {"10.60", 0, prTooLarge, 0},
        {"10.20.60", 0, prTooLarge, 0},
        {"10:20", 0, prSyntax, 0},
        {"10.", 0, prSyntax, 0},
        {"10.20.", 0, prSyntax, 0},
        {" 10.20 ", pfSkip, prOk, 10 * 3600 + 20 * 60},
        {"10.20 x", pfMustEnd, prSyntax, 0},
    };
    for (const auto& C : Cases) {
        String S(C.Text);
        StringParser P(S, C.Flags);
        Time T(2010u, 5u, 6u, 1u, 2u, 3u);
        double Before = T.Seconds;
        EXPECT_EQ(P.GetTime(T), C.Result) << C.Text;
        // After success and failure alike the parser must have the flags it was given, or a later
        // call on it would behave differently.
        EXPECT_EQ(P.Flags, C.Flags);
        if (C.Result == prOk) {
            EXPECT_EQ(T.GetSecondOfDay(), C.SecondOfDay) << C.Text;
            EXPECT_EQ(T.GetDay(), 6u) << C.Text;  // date kept
        } else {
            EXPECT_EQ(T.Seconds, Before) << C.Text;
            EXPECT_EQ(P.Pos, 0u) << C.Text;
        }
    }
}

TEST_F(GMT, AnyTextLeavesThePositionSoundOnFailure)
{
    // Seeded random texts over the characters the parser reacts to.
    const char Alphabet[] = "0123456789xX$-+./: \"abfzAFZ\t";
    // A fixed seed gives the same 3000 texts in each run, so a failure can be repeated.
    unsigned Seed = 12345;
    // Unsigned arithmetic wraps without harm. The shift drops the low bits, which repeat after
    // short periods in a generator of this kind.
    auto Next = [&Seed] { return (Seed = Seed * 1103515245u + 12345u) >> 16; };
    for (int Round = 0; Round < 3000; ++Round) {
        std::string Text;
        for (unsigned N = Next() % 12; N > 0; --N)
            Text += Alphabet[Next() % (sizeof Alphabet - 1)];
        String S(Text.c_str());
        uint16_t Flags = static_cast<uint16_t>(Next() & 0x3F);
        StringParser P(S, Flags);
        P.SetPos(Next() % 4);
        // Taken from the parser and not from the random number, since SetPos cuts to the length:
        // position 3 in a text of one character becomes 1.
        unsigned Start = P.Pos;
        int32_t I;
        uint32_t U;
        double F;
        String Out;
        Time T(2000u, 1u, 1u, 0u, 0u, 0u);
        // Success may move the position up to the end of the text, and failure must leave it where
        // it was. Going back to Start afterwards gives each parsing function the same text from
        // the same place.
        auto Probe = [&](int R) {
            EXPECT_LE(P.Pos, S.GetLength()) << Text;
            if (R != prOk) {
                EXPECT_EQ(P.Pos, Start) << Text;
            }
            EXPECT_GE(R, prOk);
            EXPECT_LE(R, prMaxError);
            P.SetPos(Start);
        };
        Probe(P.GetI32(I, 10));
        // Bases from 2 to 16, the whole range the parser accepts.
        Probe(P.GetI32(I, 2 + static_cast<int>(Next() % 15)));
        Probe(P.GetU32(U, 10));
        Probe(P.GetFloat(F));
        Probe(P.GetToken(Out, ".:/"));
        Probe(P.GetString(Out));
        Probe(P.GetTime(T));
        Probe(P.GetDate(T));
        EXPECT_EQ(P.Flags, Flags);
    }
}

TEST(StringParser, ResultTexts)
{
    EXPECT_EQ(StringParser::GetMsg(prTooLarge), LoadMsg(500));
    EXPECT_EQ(StringParser::GetMsg(prSyntax), LoadMsg(502));
    CheckRecorder Rec;
    // 4 is above prMaxError, so there is no text for it and the check reports.
    StringParser::GetMsg(4);
    EXPECT_TRUE(Rec.Has("Res > 0 && Res <= prMaxError"));
}

TEST_F(GMT, CalendarFieldsAndCarry)
{
    Time T(2000u, 2u, 29u, 12u, 0u, 0u);
    EXPECT_EQ(T.Seconds, 951825600.0);  // 2000-02-29 12:00:00 UTC
    EXPECT_EQ(T.GetDay(), 29u);
    EXPECT_EQ(T.GetDayOfWeek(), 2u);  // a Tuesday
    // 29 February does not exist in 2001, so the day carries over to 1 March.
    T.SetYear(2001);
    EXPECT_EQ(T.GetMonth(), 3u);
    EXPECT_EQ(T.GetDay(), 1u);
    T.SetDate(2099, 12, 31);
    T.SetSecondOfDay(86399);
    // One second before 2100-01-01 00:00:00 UTC. It does not fit in a signed 32-bit count, but a
    // double holds it exactly.
    EXPECT_EQ(T.Seconds, 4102444799.0);  // the last second the class holds
    T.SetDate(2023, 4, 31);  // a day past the month's end carries
    EXPECT_EQ(T.GetMonth(), 5u);
    EXPECT_EQ(T.GetDay(), 1u);
    unsigned Y, M, D, W, H, Mi, S;
    T.GetDateTime(Y, M, D, W, H, Mi, S);
    // Packs the three fields into one number, year first, so that a single comparison covers the
    // date. SetDate kept the time of day, which is why the seconds are still 86399.
    EXPECT_EQ(Y * 10000 + M * 100 + D, 20230501u);
    EXPECT_EQ(W, 1u);
    EXPECT_EQ(H * 3600 + Mi * 60 + S, 86399u);
    EXPECT_EQ(Time(0u).GetYear(), 1970u);
}

TEST(Calendar, LeapYearsAndMonthLengths)
{
    // 1900 is divisible by 100 but not by 400 and is no leap year; 2000 is divisible by 400 and is
    // one.
    struct { unsigned Month, Year, Days; } Cases[] = {
        {2, 1900, 28}, {2, 2000, 29}, {2, 2004, 29}, {2, 2001, 28}, {1, 2001, 31}, {4, 2001, 30},
        {12, 2100, 31},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(DaysOfMonth(C.Month, C.Year), C.Days) << C.Month << "/" << C.Year;
    EXPECT_EQ(DaysOfYear(1900), 365u);
    EXPECT_EQ(DaysOfYear(2000), 366u);
    CheckRecorder Rec;
    DaysOfMonth(13, 2000);
    EXPECT_TRUE(Rec.Has("(aMonth >= 1) && (aMonth <= 12)"));
}

TEST(Calendar, Names)
{
    // Days count from 0 for Sunday, months from 1 for January.
    EXPECT_EQ(DayName(0), "Sunday");
    EXPECT_EQ(ShortDayName(6), "Sat");
    EXPECT_EQ(MonthName(1), "January");
    EXPECT_EQ(ShortMonthName(12), "Dec");
}

TEST_F(GMT, NationalTexts)
{
    Time March(2017u, 3u, 5u, 12u, 30u, 0u);
    EXPECT_EQ(March.DateStr(), "03/05/2017");
    // The argument of TimeStr chooses whether seconds are written: 1 includes them, 0 leaves them
    // out.
    EXPECT_EQ(March.TimeStr(1), "00.30.00 pm");  // noon shows as 00 pm
    EXPECT_EQ(Time(2017u, 3u, 5u, 0u, 5u, 0u).TimeStr(0), "00.05 am");
    EXPECT_EQ(March.DateAndTimeStr(0), "03/05/2017 00.30 pm");
    NLSData.Date = 1;
    NLSData.DateSep = '.';
    EXPECT_EQ(March.DateStr(), "05.03.2017");
    NLSData.Date = 2;
    NLSData.DateSep = '-';
    EXPECT_EQ(March.DateStr(), "2017-03-05");
    // Selects the 24-hour clock, which has no am or pm: 21 stays 21.
    NLSData.Time = 1;
    NLSData.TimeSep = ':';
    EXPECT_EQ(Time(2017u, 3u, 5u, 9u, 7u, 2u).TimeStr(0), "09:07");
    EXPECT_EQ(Time(2017u, 3u, 5u, 21u, 7u, 2u).TimeStr(1), "21:07:02");
    EXPECT_EQ(March.DateTimeStr("%Y %B %d %H"), "2017 March 05 12");
    {
        // In its own block, so that this recorder is gone before the one below is set up.
        CheckRecorder Rec;
        EXPECT_TRUE(March.DateTimeStr("").IsEmpty());
        EXPECT_TRUE(Rec.Has("Result != 0"));
    }
    // 3 stands for no known format. Both functions report it and return an empty text.
    NLSData.Date = 3;
    NLSData.Time = 3;
    CheckRecorder Rec;
    EXPECT_TRUE(March.DateStr().IsEmpty());
    EXPECT_TRUE(March.TimeStr(1).IsEmpty());
    EXPECT_TRUE(Rec.Has("Unknown value for NLSData.Date"));
    EXPECT_TRUE(Rec.Has("Unknown value for NLSData.Time"));
}

// A clock standing still at 0.6 seconds past the second, to be rounded up.
void At100600(struct timespec* Now)
{
    Now->tv_sec = 36000;  // 1970-01-01 10:00:00
    Now->tv_nsec = 600000000;
}

// The last nanosecond below one half, to be rounded down.
void At100499(struct timespec* Now)
{
    Now->tv_sec = 36000;
    Now->tv_nsec = 499999999;
}

TEST_F(GMT, NowIsRoundedToTheNearestSecond)
{
    TimeClock = At100600;
    EXPECT_EQ(Time().GetSecondOfDay(), 10u * 3600 + 1);
    uint32_t Result = 0;
    // The result is both returned and stored through the pointer. The pointer may be null, as the
    // last line shows.
    EXPECT_EQ(Now(&Result), 36001u);
    EXPECT_EQ(Result, 36001u);
    TimeClock = At100499;
    EXPECT_EQ(Now(nullptr), 36000u);
}

TEST_F(GMT, PreconditionsOnFields)
{
    // The lambdas capture nothing and so convert to plain function pointers, which lets one table
    // hold both the text of a check and the call that must fail it.
    struct Probe { const char* Text; void (*Run)(); };
    const Probe Probes[] = {
        {"Year >= TimeMinYear && Year <= TimeMaxYear", [] { Time(1969u, 1u, 1u, 0u, 0u, 0u); }},
        {"Year >= TimeMinYear && Year <= TimeMaxYear", [] { Time(2100u, 1u, 1u, 0u, 0u, 0u); }},
        {"SecondOfDay <= 23*3600 + 59*60 + 59", [] { Time(0u).SetSecondOfDay(86400); }},
        {"Month > 0 && Month <= 12", [] { Time(0u).SetMonth(0); }},
        {"Hour < 24 && Min < 60 && Sec < 60", [] { Time(0u).SetTime(1, 60, 0); }},
    };
    for (const auto& P : Probes) {
        // A new recorder for each probe, so a report found in it can only come from this call and
        // not from an earlier one with the same text.
        CheckRecorder Rec;
        P.Run();
        EXPECT_TRUE(Rec.Has(P.Text)) << P.Text;
    }
    // Years within the range pass.
    CheckRecorder Rec;
    // The first and the last moment allowed; neither may cause a report.
    Time(2099u, 12u, 31u, 23u, 59u, 59u);
    Time(1970u, 1u, 1u, 0u, 0u, 0u);
    EXPECT_TRUE(Rec.Reports.empty());
}

TEST(TimeStore, PersistentFormIsOneDouble)
{
    Time T(0x12345678u);
    MemoryStream M(64);
    T.Store(M);
    EXPECT_EQ(M.GetSize(), 8u);
    double Stored = 0;
    // Copied, not read through a cast pointer, which would depend on the alignment of the buffer.
    // 0x12345678 is 305419896.
    std::memcpy(&Stored, M.GetBuf(), 8);
    EXPECT_EQ(Stored, 305419896.0);
    M.Seek(0);
    Time Back(StreamableInit);
    Back.Load(M);
    EXPECT_EQ(Back.Seconds, T.Seconds);
    EXPECT_EQ(T.GetClassID(), 192);
    EXPECT_EQ(TimeDiff(1.5).GetClassID(), 193);
}

}  // namespace
