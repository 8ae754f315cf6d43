// The validating edit controls: what typing lets through and what GetData
// accepts, with the messages the dialogs show.
#include <gtest/gtest.h>

#include "editform.h"
#include "testutil.h"
#include "wlib/testing.h"

using namespace wlib::testing;

namespace {
// Gives each test a newly created form with the edit controls on it. Any text that reaches the
// failure reporter fails the running test, and a form that cannot be created ends the test before
// its body runs.
class Edits : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        ASSERT_TRUE(F.Create());
    }
    // Replaces the text as typing does: cleared, then key by key.
    static void Retype(WTextBox& box, const char* keys)
    {
        box.SetText("");
        box.SetFocus();
        Type(box, keys);
    }
    EditForm F;
};
}  // namespace

// The range given to SetData drives both typing and checking: the text limit is the length of the
// longest bound, and a minus sign can be typed only when the range reaches below zero.
TEST_F(Edits, NumEditTypingAndChecking)
{
    NumEdit& e = *F.textb_Num;
    e.SetData(54490, 1, 65535);
    EXPECT_EQ(e.GetText(), "54490");
    EXPECT_EQ(e.GetTextLimit(), 5);
    struct Typed { const char* keys; const char* shown; } typed[] = {
        {"-12", "12"}, {"123456", "12345"}, {"1a2.3 4", "1234"}};
    for (auto& t : typed) {
        Retype(e, t.keys);
        EXPECT_EQ(e.GetText(), t.shown) << t.keys;
    }
    // Both bounds count as valid, and a leading blank is accepted where a trailing one is not. The
    // good rows follow failing ones, so their empty message also shows that no earlier error is
    // left over.
    struct Checked { const char* text; bool ok; long value; const char* msg; } checked[] = {
        {"70000", false, 0, "70000 is out of range\r\nValid range is: 1 to 65535\r\n"},
        {"0", false, 0, "0 is out of range\r\nValid range is: 1 to 65535\r\n"},
        {"12a", false, 0, "\"12a\" is not a valid number\r\n"},
        {"12 ", false, 0, "\"12 \" is not a valid number\r\n"},
        {"", false, 0, "\"\" is not a valid number\r\n"},
        {" 12", true, 12, ""},
        {"65535", true, 65535, ""},
    };
    for (auto& c : checked) {
        e.SetText("");
        Paste(e, c.text);   // pasted text passes the key filter
        // Moves the focus away first; otherwise the HasFocus check below would pass even if
        // GetData never took the focus back.
        F.textb_IP->SetFocus();
        long v = -1;
        EXPECT_EQ(e.GetData(v), c.ok) << c.text;
        EXPECT_EQ(e.GetErrMsg(), c.msg) << c.text;
        if (c.ok) EXPECT_EQ(v, c.value);
        else EXPECT_TRUE(e.HasFocus()) << c.text;   // a failed check takes the focus
    }
    // "-10" is the longer bound, hence the limit of 3.
    e.SetData(0, -10, 10);
    Retype(e, "-5");
    EXPECT_EQ(e.GetText(), "-5");
    EXPECT_EQ(e.GetTextLimit(), 3);
}

TEST_F(Edits, FloatEditDisplayForms)
{
    FloatEdit& e = *F.textb_Float;
    // Digits of -1 selects the exponent form, where decimals counts all significant digits: 4
    // gives 1.250E+01, while 0 or less gives eight places after the point. Otherwise the form is
    // fixed: 3 and 2 pad to seven characters, room for a sign, three digits, the point and two
    // decimals. Digits of 0 drops the padding, and decimals of 0 or less then gives six places.
    struct Case { int digits, decimals; double value; const char* shown; } cases[] = {
        {-1, 4, 12.5, "1.250E+01"},
        {-1, 0, 12.5, "1.25000000E+01"},
        {-1, -3, -0.5, "-5.00000000E-01"},
        {3, 2, 1.5, "   1.50"},
        {0, 3, 1.5, "1.500"},
        {0, 0, 1.5, "1.500000"},
        {0, -2, 2.0, "2.000000"},
    };
    for (auto& c : cases) {
        e.SetData(c.value, -1e30, 1e30, c.digits, c.decimals);
        EXPECT_EQ(e.GetText(), c.shown) << c.digits << "/" << c.decimals;
    }
}

TEST_F(Edits, FloatEditTypingAndChecking)
{
    FloatEdit& e = *F.textb_Float;
    // Digits of 2 selects the fixed form, so the key filter drops the 'e' but still lets the '+'
    // through.
    e.SetData(0, -100, 100, 2, 2);
    Retype(e, "-1.5e+2x");
    EXPECT_EQ(e.GetText(), "-1.5+2");   // no exponent outside the exponent form
    e.SetData(0, -100, 100, -1, 3);
    Retype(e, "-1.5e+1");
    EXPECT_EQ(e.GetText(), "-1.5e+1");
    // "nan" needs its own refusal, since strtod accepts it and a NaN compares false against both
    // bounds. The range message prints the bounds in the control's own form, here three
    // significant digits.
    struct Checked { const char* text; bool ok; double value; const char* msg; } checked[] = {
        {"12.5", true, 12.5, ""},
        {" 1E1", true, 10, ""},
        {"12.5 ", false, 0, "\"12.5 \" is not a valid number\r\n"},
        {"1..2", false, 0, "\"1..2\" is not a valid number\r\n"},
        {"nan", false, 0, "\"nan\" is not a valid number\r\n"},
        {"", false, 0, "\"\" is not a valid number\r\n"},
        {"2e3", false, 0, "2e3 is out of range\r\nValid range is: -1.00E+02 to 1.00E+02\r\n"},
    };
    for (auto& c : checked) {
        // SetText puts the text in without the key filter, so forms that cannot be typed still
        // reach GetData.
        e.SetText(c.text);
        double v = -1;
        EXPECT_EQ(e.GetData(v), c.ok) << c.text;
        if (c.ok) EXPECT_DOUBLE_EQ(v, c.value);
        else EXPECT_EQ(e.GetErrMsg(), c.msg) << c.text;
    }
}

TEST_F(Edits, IPEditTypingAndChecking)
{
    IPEdit& e = *F.textb_IP;
    e.SetData(0, false);
    EXPECT_EQ(e.GetText(), "");
    unsigned long a = 99;
    EXPECT_TRUE(e.GetData(a));
    EXPECT_EQ(a, 0ul);
    e.SetData(0, true);
    EXPECT_EQ(e.GetText(), "0.0.0.0");
    // The highest byte comes first: C0, A8, 00, 01 are 192, 168, 0, 1.
    e.SetData(0xC0A80001ul, false);
    EXPECT_EQ(e.GetText(), "192.168.0.1");
    Retype(e, "10.0.0.1.5x/");
    EXPECT_EQ(e.GetText(), "10.0.0.15");   // a fourth '.' cannot be typed
    struct Checked { const char* text; bool ok; unsigned long value; } checked[] = {
        {"10.0.0.15", true, 0x0A00000Ful}, {"255.255.255.0", true, 0xFFFFFF00ul}, {"1.2.3.256", false, 0},
        {"1.2.3", false, 0}, {"1.2.3.4 ", false, 0}, {"1.2.3.4x", false, 0}, {"-1.2.3.4", false, 0},
        // Beyond 64 bits, negated into range (1.2.3.4), or beyond 32 bits (4294967297 is 1 when cut).
        {"-18446744073709551615.2.3.4", false, 0}, {"4294967297.2.3.4", false, 0},
    };
    for (auto& c : checked) {
        e.SetText(c.text);
        // 7 is no expected result, so finding it again after a refusal shows that GetData leaves
        // the caller's value alone.
        unsigned long v = 7;
        EXPECT_EQ(e.GetData(v), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(v, c.value) << c.text;
        else {
            EXPECT_EQ(v, 7ul) << c.text;
            EXPECT_EQ(e.GetErrMsg(), WString(c.text) + " is not a valid IP address or netmask\r\n");
        }
    }
    unsigned long v = 5;
    EXPECT_FALSE(e.ValidateIP("300.1.1.1", v));
    EXPECT_EQ(v, 5ul);
}

TEST_F(Edits, AcceptDecimalKeyBeepsOnRefusal)
{
    DialogScript script;
    // Codes 8 and 13 are backspace and return, which must pass for editing to work. The text
    // matters only for the point, refused once one is there; a minus is accepted even after "12".
    struct Case { int c; const char* text; bool ok; } cases[] = {
        {'5', "", true}, {8, "1.2", true}, {13, "", true}, {'-', "12", true}, {'.', "12", true},
        {'.', "1.2", false}, {'e', "", false}, {'+', "", false}, {' ', "", false},
    };
    int refused = 0;
    for (auto& c : cases) {
        EXPECT_EQ(AcceptDecimalKey(c.c, c.text), c.ok) << c.c << " " << c.text;
        if (!c.ok) ++refused;
    }
    // One beep for each refused key, four in this table, and none for an accepted one.
    EXPECT_EQ(script.Beeps(), refused);
}

// Fills every control and draws the form into a PNG. The picture is not compared with anything:
// the test passes once the source file loads and the image can be saved.
TEST_F(Edits, FormWithTheEditControlsIsGrabbed)
{
    F.textb_Num->SetData(54490, 1, 65535);
    F.textb_Float->SetData(12.5, -1e30, 1e30, -1, 4);
    F.textb_IP->SetData(0xC0A80A01ul, false);
    TempDir dir;
    std::string src = dir / "demo.tlc";
    WriteWholeFile(src, "PROGRAM Demo;\nVAR x : INT;\nBEGIN\n  x := 1 / 0;\nEND.\n");
    ASSERT_EQ(F.rtb_Source->LoadFile(WFilePath(src.c_str()), 4, -1), 0);
    Pump(30);
    Image img = Grab(F);
    EXPECT_TRUE(img.SavePng(WString(dir / "v560term_edit_controls.png")));
}
