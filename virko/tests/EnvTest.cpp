// Environment settings, string conversion, message splitting and the
// national-language set-up.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "envfixture.h"
#include "test_util.h"
#include "virko/app.h"
#include "virko/Container.h"
#include "virko/env.h"
#include "virko/VirkoException.h"
#include "virko/nls.h"
#include "virko/splitmsg.h"
#include "virko/strcvt.h"

namespace {

// Restores the built-in national data after a test that changes it.
struct NLSGuard {
    // As a destructor this also runs when a test ends early, so changed separators or clock
    // formats in the global NLSData do not reach the next test.
    ~NLSGuard() { ResetNLS(); }
};

TEST(Env, BoolChoices)
{
    EnvFixture Env;
    // Letter case is ignored. Text that is not one of the known words, an empty value and an unset
    // variable (nullptr here) all give the default, so these are tried with both defaults.
    struct { const char* Value; int Default; int Expected; } Cases[] = {
        {"yes", 0, 1}, {"On", 0, 1}, {"1", 0, 1}, {"YES", 0, 1},
        {"no", 1, 0}, {"OFF", 1, 0}, {"0", 1, 0},
        {"maybe", 0, 0}, {"maybe", 1, 1}, {"", 1, 1}, {"", 0, 0}, {nullptr, 1, 1}, {nullptr, 0, 0},
        {"yes ", 0, 0},  // the whole value must match
    };
    for (const auto& C : Cases) {
        Env.Set("VIRKO_TEST_BOOL", C.Value);
        EXPECT_EQ(GetEnvBool("VIRKO_TEST_BOOL", C.Default), C.Expected)
            << (C.Value ? C.Value : "(unset)") << " default " << C.Default;
        EXPECT_EQ(GetEnvBool(String("VIRKO_TEST_BOOL"), C.Default), C.Expected);
    }
}

TEST(Env, Numbers)
{
    EnvFixture Env;
    // The whole value must be a decimal number that fits an int: blanks on either side, trailing
    // letters, a 0x prefix or one more than 2147483647 give the default. 77 is not the value of
    // any case, so a fallback cannot pass for a parsed number.
    struct { const char* Value; int Expected; } Cases[] = {
        {"12", 12}, {"-3", -3}, {"12x", 77}, {"", 77}, {nullptr, 77}, {" 12", 77}, {"12 ", 77},
        {"2147483647", 2147483647}, {"2147483648", 77}, {"0x10", 77},
    };
    for (const auto& C : Cases) {
        Env.Set("VIRKO_TEST_NUM", C.Value);
        EXPECT_EQ(GetEnvNum("VIRKO_TEST_NUM", 77), C.Expected) << (C.Value ? C.Value : "(unset)");
    }
}

TEST(Env, ChoiceMatchesPatternsInOrder)
{
    EnvFixture Env;
    // Each entry is a number, "^", a pattern and "|". Patterns ignore case and must match the
    // whole value: "high" fits H* and gives 5, "ax" fits ?X and gives 7. "axe" fits none, so it
    // gets the number of the first entry, 3, as an unset variable does.
    const char* List = "3^LOW|5^H*|7^?X|";
    struct { const char* Value; int Expected; } Cases[] = {
        {"low", 3}, {"high", 5}, {"ax", 7}, {"axe", 3}, {nullptr, 3},
    };
    for (const auto& C : Cases) {
        Env.Set("VIRKO_TEST_CHOICE", C.Value);
        EXPECT_EQ(GetEnvChoice("VIRKO_TEST_CHOICE", List), C.Expected);
    }
    Env.Set("VIRKO_TEST_CHOICE", "abc");
    EXPECT_EQ(GetEnvVar("VIRKO_TEST_CHOICE"), "abc");
    Env.Set("VIRKO_TEST_CHOICE", nullptr);
    EXPECT_TRUE(GetEnvVar("VIRKO_TEST_CHOICE").IsEmpty());
}

TEST(StrCvt, Integers)
{
    // Negative values are written as a sign and a magnitude in every base, not as two's
    // complement. INT32_MIN is the edge case, because its magnitude 2147483648 does not fit an
    // int32_t.
    struct { int32_t Value; int Base; const char* Text; } Signed[] = {
        {-255, 16, "-FF"}, {0, 10, "0"}, {2147483647, 10, "2147483647"},
        {INT32_MIN, 10, "-2147483648"}, {INT32_MIN, 16, "-80000000"}, {35, 36, "Z"}, {5, 2, "101"},
    };
    for (const auto& C : Signed)
        EXPECT_EQ(I32Str(C.Value, C.Base), C.Text);
    struct { uint32_t Value; int Base; const char* Text; } Unsigned[] = {
        {0, 2, "0"}, {4294967295u, 16, "FFFFFFFF"}, {4294967295u, 2, std::string(32, '1').c_str()},
        {36, 36, "10"},
    };
    EXPECT_EQ(U32Str(0, 2), "0");
    EXPECT_EQ(U32Str(4294967295u, 16), "FFFFFFFF");
    EXPECT_EQ(U32Str(4294967295u, 2), std::string(32, '1').c_str());
    EXPECT_EQ(U32Str(36, 36), "10");
    (void)Unsigned;
}

TEST(StrCvt, BaseOutOfRangeIsAPrecondition)
{
    CheckRecorder Rec;
    // Ten digits and 26 letters make 36 the largest base, so 37 is the first one refused.
    I32Str(1, 37);
    EXPECT_EQ(Rec.Reports.size(), 1u);
}

TEST(StrCvt, FloatsUseTheNationalSeparatorAndOverflowMarks)
{
    NLSGuard Guard;
    // Width counts the places before the separator, sign included; with decimals the room is Width
    // + 1 + Decimals. 12345.6 with 2 and 1 has 4 places but needs 7, so all 4 are filled with "!".
    // -1.5 just fits the same room. With no decimals there is no separator, so 12 in one place
    // gives a single "!".
    struct { double Value; unsigned Width, Decimals; const char* Text; } Cases[] = {
        {3.14159, 3, 2, "3.14"},
        {12345.6, 2, 1, "!!!!"},
        {-1.5, 2, 1, "-1.5"},
        {2.5, 1, 0, "2"},      // rounded by the C library (to even)
        {12.0, 1, 0, "!"},
        {7.25, 10, 2, "7.25"}, // shorter texts are not padded
        {1e300, 5, 0, "!!!!!"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(FloatStr(C.Value, C.Width, C.Decimals), C.Text) << C.Value;
    NLSData.DecimalSep = ',';
    EXPECT_EQ(FloatStr(3.14159, 3, 2), "3,14");
}

TEST(StrCvt, FloatsIgnoreTheProcessLocale)
{
    // The C library writes the locale's decimal point; the national
    // separator must replace it whatever the locale is.
    const char* Old = std::setlocale(LC_NUMERIC, nullptr);
    // The text setlocale returns may be overwritten by the next call, so it is copied before the
    // locale changes.
    std::string Saved = Old ? Old : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "no German locale installed";
    // This must not be an ASSERT: a failure would then return before the locale is put back.
    EXPECT_EQ(FloatStr(3.14159, 3, 2), "3.14");
    std::setlocale(LC_NUMERIC, Saved.c_str());
}

TEST(StrCvt, TimesOfDay)
{
    NLSGuard Guard;
    // The 12-hour clock shows the hour modulo 12, so noon and midnight both read 00 and only the
    // suffix tells them apart: 12 * 3600 + 61 is "00.01.01 pm".
    EXPECT_EQ(TimeStr(0), "00.00.00 am");
    EXPECT_EQ(TimeStr(13 * 3600), "01.00.00 pm");
    EXPECT_EQ(TimeStr(12 * 3600 + 61), "00.01.01 pm");
    EXPECT_EQ(TimeStr(23 * 3600 + 59 * 60 + 59), "11.59.59 pm");
    NLSData.Time = 1;
    NLSData.TimeSep = ':';
    EXPECT_EQ(TimeStr(13 * 3600 + 5), "13:00:05");
    {
        CheckRecorder Rec;
        // 86400 is one second past the last valid time of day, 86399.
        TimeStr(24 * 3600);
        EXPECT_TRUE(Rec.Has("TimeInSec <= 23*3600 + 59*60 + 59"));
    }
    NLSData.Time = 2;
    CheckRecorder Rec;
    // An unknown clock format is reported and gives an empty text, even for a valid time.
    EXPECT_TRUE(TimeStr(0).IsEmpty());
    EXPECT_TRUE(Rec.Has("Unknown value for NLSData.Time"));
}

// The list is a ring, so the walk ends when it comes back to First. The test is at the bottom
// because N equals First at the start too. First must not be null, and the nodes stay with the
// caller, who frees them with FreeMessageLines.
std::vector<std::string> Lines(ListNode<String>* First)
{
    std::vector<std::string> Out;
    ListNode<String>* N = First;
    do {
        Out.emplace_back(N->Item()->c_str());
        N = N->NextNode();
    } while (N != First);
    return Out;
}

TEST(SplitMessage, CentresMarkedLinesInTheWidestVisibleWidth)
{
    // The longest line has 20 visible characters; its "~" marks do not count.
    String Msg("First line\n\1centre\n~Twenty~ visible chars");
    Rect Bounds;
    // The box is 20 wide, as the minimum of 5 is smaller. "centre" has 6 characters, so the 14
    // spare places become 7 on each side and the \1 is dropped. Lines without \1 are not padded.
    ListNode<String>* First = SplitMessage(Msg, Bounds, 5);
    EXPECT_EQ(Lines(First),
              (std::vector<std::string>{"First line", "       centre       ", "~Twenty~ visible chars"}));
    EXPECT_EQ(Bounds.A.X, 0);
    EXPECT_EQ(Bounds.A.Y, 0);
    EXPECT_EQ(Bounds.B.X, 20);
    EXPECT_EQ(Bounds.B.Y, 3);
    // The call uses up the message; a caller who still needs the text must keep a copy.
    EXPECT_TRUE(Msg.IsEmpty());
    FreeMessageLines(First);
}

TEST(SplitMessage, MinimumWidthAndOddCentring)
{
    String Msg("\1ab\nabc");
    Rect Bounds;
    // No line reaches the minimum width of 7, so it sets the box. The 5 spare places around "ab"
    // split into 2 on the left and 3 on the right.
    ListNode<String>* First = SplitMessage(Msg, Bounds, 7);
    EXPECT_EQ(Lines(First), (std::vector<std::string>{"  ab   ", "abc"}));
    EXPECT_EQ(Bounds.B.X, 7);
    EXPECT_EQ(Bounds.B.Y, 2);
    FreeMessageLines(First);
}

TEST(SplitMessage, MarkedLineAsWideAsTheBoxKeepsItsText)
{
    // Two marks make the line longer than its visible width; centring must
    // not cut the text.
    String Msg("\1@Hot@ key\nabcdefgh");
    Rect Bounds;
    ListNode<String>* First = SplitMessage(Msg, Bounds, 0);
    // The line has 9 characters but only 7 visible ones, in a box 8 wide. It comes back without
    // padding and with both marks.
    EXPECT_EQ(Lines(First)[0], "@Hot@ key");
    FreeMessageLines(First);
}

TEST(SplitMessage, EmptyMessageIsAPrecondition)
{
    CheckRecorder Rec;
    String Msg;
    Rect Bounds;
    // There is no list in this case, so there is nothing to walk or free.
    EXPECT_EQ(SplitMessage(Msg, Bounds, 3), nullptr);
    EXPECT_TRUE(Rec.Has("Len > 0"));
}

TEST(SysErrorMsg, TableFormatsAndUnknownCodes)
{
    EXPECT_EQ(GetSysErrorMsg(0), LoadMsg(2301));
    EXPECT_EQ(GetSysErrorMsg(7), LoadMsg(2330));
    // Two different codes may share one text.
    EXPECT_EQ(GetSysErrorMsg(27), GetSysErrorMsg(36));
    EXPECT_EQ(GetSysErrorMsg(39), LoadMsg(2325));
    // Message 2331 is a format that takes the code; message 2300, used for code 2, takes the code
    // and the C library's text for it.
    EXPECT_EQ(GetSysErrorMsg(-4), String(LoadMsg(2331).c_str(), -4));
    EXPECT_EQ(GetSysErrorMsg(2), String(LoadMsg(2300).c_str(), 2, std::strerror(2)));
}

TEST(Exception, CarriesItsMessage)
{
    try {
        throw VirkoException(String("bad %d", 5));
    } catch (const VirkoException& E) {
        EXPECT_EQ(E.Msg, "bad 5");
    }
}

// A national resource for country 49 only, as the application object would
// hand it out.
Streamable* GermanResource(const String& Name, int)
{
    if (!(Name == "NATIONAL.049"))
        return nullptr;
    // 800 bytes are a head of 32 and three tables of 256: upper case from 32, lower case from 288
    // and collation from 544.
    unsigned char Data[800];
    std::memset(Data, 0, sizeof Data);
    Data[0] = 1;     // day-month-year
    Data[1] = 1;     // 24-hour clock
    Data[9] = ',';
    Data[10] = '.';
    Data[11] = ':';
    for (int C = 0; C < 256; ++C) {
        Data[32 + C] = static_cast<unsigned char>(C >= 'a' && C <= 'z' ? C - 32 : C);
        Data[288 + C] = static_cast<unsigned char>(C >= 'A' && C <= 'Z' ? C + 32 : C);
        // 'a' (97) gets weight 158 and 'b' (98) gets 157, so "a" sorts after "b".
        Data[544 + C] = static_cast<unsigned char>(255 - C);  // reversed collation
    }
    auto* R = new Container;
    // Data lives on the stack, so the container needs its own copy to outlive this call.
    R->CopyData(Data, sizeof Data);
    return R;
}

class NLSSetUp : public testing::Test {
protected:
    void SetUp() override
    {
        ResetNLS();
        // The locale variables of whoever runs the tests would otherwise decide the country and
        // language.
        for (const char* V : {"LC_ALL", "LC_CTYPE", "LANG", "VIRKO_COUNTRY", "VIRKO_LANGUAGE"})
            Env.Set(V, nullptr);
        SavedLoader = NLSResourceLoader;
    }
    void TearDown() override
    {
        // The loader is a global pointer; left in place, it would give later tests the German
        // resource.
        NLSResourceLoader = SavedLoader;
        ResetNLS();
    }
    EnvFixture Env;
    Streamable* (*SavedLoader)(const String&, int) = nullptr;
};

TEST_F(NLSSetUp, BuiltInValuesWithoutLocaleOrEnvironment)
{
    InitNLS();
    EXPECT_EQ(NLSCountry(), 1);
    EXPECT_EQ(NLSLanguage(), 2);
    EXPECT_EQ(NLSData.Date, 0);
    EXPECT_EQ(NLSData.Time, 0);
    EXPECT_EQ(NLSData.DecimalSep, '.');
    EXPECT_EQ(NLSData.DateSep, '/');
    EXPECT_EQ(NLSData.TimeSep, '.');
}

TEST_F(NLSSetUp, LocaleThenEnvironment)
{
    // The locale gives country and language first, then each variable replaces its own value only:
    // de_DE with VIRKO_COUNTRY 44 gives country 44 but keeps language 1.
    struct {
        const char* Lang; const char* Country; const char* Language; int ExpCountry, ExpLanguage;
    } Cases[] = {
        {"de_DE.UTF-8", nullptr, nullptr, 49, 1},
        {"fr_CA", nullptr, nullptr, 2, 3},
        {"nl_NL@euro", nullptr, nullptr, 31, 4},
        {"xx_YY.UTF-8", nullptr, nullptr, 1, 2},   // unknown territory: built-in
        {"C", nullptr, nullptr, 1, 2},
        {"de_DE.UTF-8", "44", nullptr, 44, 1},     // the language stays the locale's
        {"de_DE.UTF-8", nullptr, "6", 49, 6},
        {nullptr, "33", "bad", 33, 2},              // an unusable value keeps the default
        {"en_US", "999", "9", 999, 9},              // no table entry needed for the environment
    };
    for (const auto& C : Cases) {
        // Without the reset a case could inherit the country or language of the one before, since
        // unusable values leave the present ones alone.
        ResetNLS();
        Env.Set("LANG", C.Lang);
        Env.Set("VIRKO_COUNTRY", C.Country);
        Env.Set("VIRKO_LANGUAGE", C.Language);
        InitNLS();
        EXPECT_EQ(NLSCountry(), C.ExpCountry) << (C.Lang ? C.Lang : "-");
        EXPECT_EQ(NLSLanguage(), C.ExpLanguage) << (C.Lang ? C.Lang : "-");
        EXPECT_EQ(NLSData.DateSep, '/');  // no national resource without an application
    }
}

TEST_F(NLSSetUp, CountryFromEnvironmentLoadsItsNationalResource)
{
    NLSResourceLoader = GermanResource;
    Env.Set("VIRKO_COUNTRY", "49");
    InitNLS();
    EXPECT_EQ(NLSCountry(), 49);
    EXPECT_EQ(NLSLanguage(), 2);  // from the (absent) locale, not from the country
    EXPECT_EQ(NLSData.Date, 1);
    EXPECT_EQ(NLSData.DateSep, '.');
    // The comma comes from byte 9 of the resource, which shows that the loaded data reaches the
    // number formatting.
    EXPECT_EQ(FloatStr(2.5, 1, 1), "2,5");
    EXPECT_GT(NLSCmp("a", "b"), 0);  // the loaded collation is reversed

    // A country without a resource changes nothing and answers -1.
    EXPECT_EQ(LoadNLS(44), -1);
    EXPECT_EQ(NLSCountry(), 49);
    EXPECT_EQ(LoadNLS(49), 49);
}

TEST(NLS, CountryToLanguageTable)
{
    struct { int Country, Language; } Cases[] = {
        {1, 2}, {49, 1}, {41, 1}, {33, 3}, {2, 3}, {31, 4}, {34, 5}, {39, 6}, {358, 2}, {7, 2}, {0, 2},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(CountryToLanguage(C.Country), C.Language) << C.Country;
    // SetLanguage returns the language it replaces. The second call puts 2 back for the tests that
    // follow, and the first expects to find it set.
    EXPECT_EQ(SetLanguage(5), 2);
    EXPECT_EQ(SetLanguage(2), 5);
}

TEST(NLS, CaseTablesAndCollation)
{
    char Text[] = "Hello, World 1!";
    EXPECT_STREQ(NLSUpCase(Text), "HELLO, WORLD 1!");
    EXPECT_STREQ(NLSLoCase(Text), "hello, world 1!");
    EXPECT_EQ(NLSCmp("abc", "abc"), 0);
    // The result is the difference between the first two bytes that differ, not just a sign. The
    // end of a text counts as 0, so "ab" against "abc" gives 0 - 'c'.
    EXPECT_EQ(NLSCmp("abc", "abd"), 'c' - 'd');
    EXPECT_EQ(NLSCmp("ab", "abc"), -'c');
    // 0xE4 is 228, so the result is 131; as a signed char it would be -28 and sort before "a".
    EXPECT_EQ(NLSCmp("\xE4", "a"), 0xE4 - 'a');  // bytes compare unsigned
    EXPECT_EQ(NLSStrICmp("ABC", "abc"), 0);
}

}  // namespace
