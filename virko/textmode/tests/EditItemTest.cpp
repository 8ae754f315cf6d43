// Edit items: layout, the edit loop, key acceptance and validation.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "virko/nls.h"
#include "virko/textmode/edititem.h"
#include "virko/textmode/tests/fixture.h"

using namespace tmode;
using namespace tmode::test;

namespace {

class EditTest : public FrameworkTest {
protected:
    ItemWindow* Win = nullptr;
    std::vector<std::string> Shown;   // the screen rows before each key

    void Put(EditItem* Item)
    {
        Win = new ItemWindow(Rect(0, 0, 40, 5), wfVisible, 0, 0, Item);
        Keys->Before = [this] {
            std::string all;
            for (int y = 0; y < 25; y++)
                all += Screen->Row(y) + "\n";
            Shown.push_back(all);
        };
    }
    bool WasShown(const std::string& Text) const
    {
        for (const auto& s : Shown)
            if (s.find(Text) != std::string::npos)
                return true;
        return false;
    }
    void TearDown() override
    {
        Keys->Before = nullptr;
        delete Win;
        FrameworkTest::TearDown();
    }
    static int Run(EditItem* Item)
    {
        int aborted = -1;
        Item->Edit(aborted);
        return aborted;
    }
};

TEST_F(EditTest, LayoutOfLabelAndField)
{
    EditItem a("Name", 1, 20, 10);
    EXPECT_EQ(a.MinWidth(), 18);
    a.SetPos(3, 0);
    a.SetWidth(25);
    EXPECT_EQ(a.EditX, 3 + 14);
    EXPECT_EQ(a.LeftMarkX, 3 + 13);
    EXPECT_EQ(a.RightMarkX, 3 + 24);
    a.SetWidth(17);
    EXPECT_EQ(a.Width, 25);
    EditItem b("", 2, 20, 10);
    b.SetPos(4, 0);
    b.SetWidth(30);
    EXPECT_EQ(b.Width, b.MinWidth());
    EXPECT_EQ(b.LeftMarkX, 4);
    EXPECT_EQ(b.EditX, 5);
    CheckRecorder checks;
    EditItem c("x", 3, 1, 5);
    EXPECT_EQ(checks.Last(), "Precondition violated: MaxLen >= 2");
}

class Peek : public EditItem {
public:
    using EditItem::EditItem;
    uint16_t SeenFirst = 0, SeenX = 0;
    bool AcceptKey(uint16_t& Key) override
    {
        if (Key == '#') {
            SeenFirst = FirstVisible;
            SeenX = CursorX;
            return false;
        }
        return EditItem::AcceptKey(Key);
    }
};

TEST_F(EditTest, LongTextScrollsToItsEnd)
{
    auto* item = new Peek("", 1, 20, 5);
    Put(item);
    item->SetText("abcdefghijkl");
    Script({'#', vkEsc});
    EXPECT_EQ(Run(item), 1);
    EXPECT_EQ(item->SeenFirst, 8);
    EXPECT_EQ(item->SeenX, item->EditX + 4);   // fifth column of the field
    ASSERT_GE(Shown.size(), 1u);
    const std::string row0 = Shown[0].substr(0, 8);
    EXPECT_EQ(row0, "\x11ijkl   ");   // left mark, the 9th to 12th characters, blank right mark
    EXPECT_EQ(item->EditText, "abcdefghijkl");
}

TEST_F(EditTest, TypingInsertOverwriteAndUndo)
{
    auto* item = new EditItem("", 1, 4, 6);
    Put(item);
    item->SetText("abcd");
    Script({vkLeft, 'x', vkEnd, 'y', kbEnter});   // overwrite inside, nothing at the end of a full field
    EXPECT_EQ(Run(item), 0);
    EXPECT_EQ(item->EditText, "abcx");
    Script({vkIns, vkHome, 'z', kbEnter});   // insert into a full field: nothing
    EXPECT_EQ(Run(item), 0);
    EXPECT_EQ(item->EditText, "abcx");
    Script({'q', 'r', kbEnter});   // the first key replaces the whole text
    EXPECT_EQ(Run(item), 0);
    EXPECT_EQ(item->EditText, "qr");
    Script({vkHome, 'm', 8, vkDel, vkEsc});
    EXPECT_EQ(Run(item), 1);
    EXPECT_EQ(item->EditText, "qr");   // Esc restores exactly
}

TEST_F(EditTest, NumbersAcceptAndValidate)
{
    auto* f = new FloatEditItem("", 1, 4, 2, 0, 100);
    Put(f);
    Script({'-', '1', '.', '2', '.', '3', kbEnter});   // "-" refused with Min 0, a second "." refused
    EXPECT_EQ(Run(f), 0);
    EXPECT_DOUBLE_EQ(f->Value, 1.23);
    f->SetLimits(-5, 100);
    Script({'-', '2', kbEnter});   // "-" as the first key empties the field
    EXPECT_EQ(Run(f), 0);
    EXPECT_DOUBLE_EQ(f->Value, -2);
    Script({'1', '2', '0', kbEnter, vkEsc, vkEsc});   // above Max: the box, then give up
    EXPECT_EQ(Run(f), 1);
    EXPECT_DOUBLE_EQ(f->Value, -2);
    EXPECT_TRUE(WasShown("Above 100.00"));

    char saved = NLSData.DecimalSep;
    NLSData.DecimalSep = ',';
    Script({'3', ',', '1', '4', '1', '5', kbEnter, vkEsc, vkEsc});
    Run(f);
    EXPECT_TRUE(WasShown("Too many decimals"));
    NLSData.DecimalSep = saved;
}

TEST_F(EditTest, LongAndHexItems)
{
    auto* l = new LongEditItem("", 1, 3, -10, 10);
    auto* h = new HexEditItem("", 2, 4, l);
    Put(l);
    Script({'-', '7', vkHome, vkIns, '-', kbEnter});   // "-" only at the start of the text
    EXPECT_EQ(Run(l), 0);
    EXPECT_EQ(l->Value, -7);
    Script({'5', '0', kbEnter, vkEsc, vkEsc});
    EXPECT_EQ(Run(l), 1);
    EXPECT_TRUE(WasShown("Above 10"));
    EXPECT_EQ(l->Value, -7);

    h->SetLimits(0, 255);
    Script({'f', 'g', 'f', kbEnter});
    EXPECT_EQ(Run(h), 0);
    EXPECT_EQ(h->EditText, "FF");
    EXPECT_EQ(h->Value, 255);
    Shown.clear();
    Script({'1', '0', '0', kbEnter, vkEsc, vkEsc});
    EXPECT_EQ(Run(h), 1);
    EXPECT_TRUE(WasShown("Above FF"));
}

TEST_F(EditTest, FileNamesAndDates)
{
    auto* n = new FileNameEditItem("", 1, 30, 20, 0);
    Put(n);
    Script({'\\', ':', ',', '[', ']', 'a', '*', '?', kbEnter});
    EXPECT_EQ(Run(n), 0);
    EXPECT_EQ(n->EditText, "a*?");
    Script({'r', '.', 't', 'x', 't', kbEnter, vkEsc, vkEsc});
    EXPECT_EQ(Run(n), 1);
    EXPECT_TRUE(WasShown("No extension"));
    n->SetFileFlags(7);
    Script({'C', ':', '\\', 'd', ':', '\\', '*', '.', 't', 'x', 't', kbEnter});
    EXPECT_EQ(Run(n), 0);
    EXPECT_EQ(n->EditText, "C:\\d\\*.txt");   // the second colon was refused

    auto* d = new DateEditItem("", 2);
    Win->InsertItem(d);
    d->SetDate(2020, 5, 17);
    std::string good = d->EditText.c_str();
    // Years 1970 to 2099 are taken; a year outside is refused with the
    // parser's message and ends nothing.
    String text = d->EditText;
    String bad = text;
    int y = bad.FindStr("2020");
    ASSERT_GE(y, 0);
    bad.Replace(static_cast<uint32_t>(y), "2150");
    std::vector<uint16_t> keys;
    for (uint32_t i = 0; i < bad.GetLength(); i++)
        keys.push_back(static_cast<uint8_t>(bad[i]));
    keys.push_back(kbEnter);
    keys.push_back(vkEsc);
    keys.push_back(vkEsc);
    Keys->Script.assign(keys.begin(), keys.end());
    Shown.clear();
    EXPECT_EQ(Run(d), 1);
    EXPECT_EQ(d->EditText, good.c_str());
    EXPECT_TRUE(WasShown("Too large") || WasShown("Syntax error"));
    String later = text;
    later.Replace(static_cast<uint32_t>(y), "2099");
    keys.clear();
    for (uint32_t i = 0; i < later.GetLength(); i++)
        keys.push_back(static_cast<uint8_t>(later[i]));
    keys.push_back(kbEnter);
    Keys->Script.assign(keys.begin(), keys.end());
    EXPECT_EQ(Run(d), 0);
    unsigned Y, M, D, W, h, m, sec;
    d->Value.GetDateTime(Y, M, D, W, h, m, sec);
    EXPECT_EQ(Y, 2099u);
    EXPECT_EQ(M, 5u);
    EXPECT_EQ(D, 17u);
}

TEST_F(EditTest, RegisteredKeysAndPasswords)
{
    auto* l = new LongEditItem("", 1, 3, 0, 10);
    auto* p = new PasswordEditItem("Pw", 2, 10, 8, l);
    Put(l);
    TheApp->RegisterKey(vkF5);
    Script({'4', vkF5});
    EXPECT_EQ(Run(l), 0);
    EXPECT_EQ(l->Value, 4);
    EXPECT_EQ(TheApp->GetKey(), vkF5);   // put back for the window that registered it
    Script({'9', '9', vkF5, vkEsc, vkEsc});   // invalid: only the error box
    EXPECT_EQ(Run(l), 1);
    EXPECT_EQ(l->Value, 4);

    Shown.clear();
    Script({'s', 'e', 'c', 'r', 'e', 't', kbEnter});
    EXPECT_EQ(Run(p), 0);
    EXPECT_EQ(p->EditText, "secret");
    EXPECT_FALSE(WasShown("secret"));
    EXPECT_TRUE(WasShown("*****"));
    EXPECT_NE(Screen->Row(1).find("******"), std::string::npos);
}

TEST_F(EditTest, StoredItemsKeepTheirColumns)
{
    RegisterEditItems();
    auto* l = new LongEditItem("Num", 1, 3, -1, 999);
    Put(l);
    l->SetValue(42);
    MemoryStream m;
    m.Put(l);
    // Class 146, the item record, the text "42", the columns, insert mode,
    // MaxLen, then value, limits and digits.
    EXPECT_EQ(m.GetBuf()[0], 146);
    m.Seek(0);
    Streamable* o = m.Get();
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(m.GetStatus(), stOk);
    auto* back = static_cast<LongEditItem*>(o);
    EXPECT_EQ(back->EditText, "42");
    EXPECT_EQ(back->EditX, l->EditX);
    EXPECT_EQ(back->RightMarkX, l->RightMarkX);
    EXPECT_EQ(back->Value, 42);
    EXPECT_EQ(back->Min, -1);
    EXPECT_EQ(back->Max, 999);
    EXPECT_EQ(back->Digits, 3);
    EXPECT_EQ(back->CursorPos, 0);
    EXPECT_EQ(back->Fresh, 0);
    uint32_t tail = m.GetSize();
    EXPECT_EQ(m.GetBuf()[tail - 2], 3);   // Digits last
    delete back;
}

// Puts back the national data a test changes.
struct NlsGuard {
    NLSRecord Saved = NLSData;
    ~NlsGuard() { NLSData = Saved; }
};

std::vector<uint16_t> KeysOf(const std::string& Text, std::initializer_list<uint16_t> Then)
{
    std::vector<uint16_t> k(Text.begin(), Text.end());
    k.insert(k.end(), Then);
    return k;
}

TEST_F(EditTest, TimeTextThatDoesNotFitShowsMarks)
{
    NlsGuard nls;
    NLSData.TimeSep = ':';
    // Under the 12-hour clock every time text ("01:05:09 pm") is 11
    // characters, more than the 8 of the field: the field shows 8 "!" until
    // a time is typed, and again once the typed time is taken as the value.
    struct {
        const char* What;
        uint8_t Clock;
        const char* Shows;        // the text for 13:05:09
        bool TakenUntouched;      // Enter on that text is accepted
        const char* AfterTyping;  // the text once 10:30:00 is taken
    } clocks[] = {
        {"12-hour clock", 0, "!!!!!!!!", false, "!!!!!!!!"},
        {"24-hour clock", 1, "13:05:09", true, "10:30:00"},
    };
    auto* t = new TimeEditItem("", 1);
    Put(t);
    for (const auto& c : clocks) {
        SCOPED_TRACE(c.What);
        NLSData.Time = c.Clock;
        TimeEditItem built("", 2);
        EXPECT_EQ(built.EditText.GetLength(), 8u);
        EXPECT_EQ(built.EditText == "!!!!!!!!", c.Clock == 0);
        t->SetTime(13, 5, 9);
        EXPECT_EQ(t->EditText, c.Shows);
        EXPECT_EQ(Screen->Row(0, t->EditX, t->EditX + 8), c.Shows);

        Shown.clear();
        Keys->Script.assign({kbEnter, vkEsc, vkEsc});   // the error box, if any, and the abort key
        EXPECT_EQ(Run(t), c.TakenUntouched ? 0 : 1);
        EXPECT_EQ(WasShown("Syntax error"), !c.TakenUntouched);
        EXPECT_EQ(t->EditText, c.Shows);
        EXPECT_EQ(t->Value.GetHour(), 13u);
        Keys->Script.clear();

        Shown.clear();
        std::vector<uint16_t> keys = KeysOf("10:30:00", {kbEnter});
        Keys->Script.assign(keys.begin(), keys.end());
        EXPECT_EQ(Run(t), 0);
        ASSERT_GE(Shown.size(), 9u);
        EXPECT_EQ(Shown[8].substr(t->EditX, 8), "10:30:00");   // as typed, before Enter
        unsigned h, m, sec;
        t->Value.GetTime(h, m, sec);
        EXPECT_EQ(h, 10u);
        EXPECT_EQ(m, 30u);
        EXPECT_EQ(sec, 0u);
        EXPECT_EQ(t->EditText, c.AfterTyping);
    }
}

TEST_F(EditTest, ValidatedTimeAndDateTakeTheRestFromTheMoment)
{
    NlsGuard nls;
    NLSData.Time = 1;
    NLSData.TimeSep = ':';
    auto* t = new TimeEditItem("", 1);
    Put(t);
    auto* d = new DateEditItem("", 2);
    Win->InsertItem(d);
    const Time old(2001, 2, 3, 4, 5, 6);
    t->SetValue(old);
    d->SetValue(old);

    // A time keeps the date of the moment it was taken, not its old one.
    std::vector<uint16_t> keys = KeysOf("11:22:33", {kbEnter});
    Keys->Script.assign(keys.begin(), keys.end());
    Time before;
    EXPECT_EQ(Run(t), 0);
    Time after;
    unsigned Y, M, D, h, m, sec;
    t->Value.GetTime(h, m, sec);
    EXPECT_EQ(h, 11u);
    EXPECT_EQ(m, 22u);
    EXPECT_EQ(sec, 33u);
    t->Value.GetDate(Y, M, D);
    unsigned bY, bM, bD, aY, aM, aD;
    before.GetDate(bY, bM, bD);
    after.GetDate(aY, aM, aD);
    EXPECT_TRUE((Y == bY && M == bM && D == bD) || (Y == aY && M == aM && D == aD)) << Y << "-" << M << "-" << D;

    // A date keeps the time of day of the moment it was taken.
    keys = KeysOf(Time(2020, 5, 17, 0, 0, 0).DateStr().c_str(), {kbEnter});
    Keys->Script.assign(keys.begin(), keys.end());
    before = Time();
    EXPECT_EQ(Run(d), 0);
    after = Time();
    d->Value.GetDate(Y, M, D);
    EXPECT_EQ(Y, 2020u);
    EXPECT_EQ(M, 5u);
    EXPECT_EQ(D, 17u);
    unsigned at = d->Value.GetSecondOfDay(), from = before.GetSecondOfDay(), to = after.GetSecondOfDay();
    if (from <= to) {
        EXPECT_TRUE(at >= from && at <= to) << from << " <= " << at << " <= " << to;
    } else {   // midnight passed meanwhile
        EXPECT_TRUE(at >= from || at <= to) << from << " <= " << at << " <= " << to;
    }
}

TEST_F(EditTest, DotStaysADotBesideANationalComma)
{
    NlsGuard nls;
    NLSData.DecimalSep = ',';
    auto* f = new FloatEditItem("", 1, 4, 2, 0, 100);
    Put(f);
    f->SetValue(50);
    struct {
        const char* What;
        std::string Typed;
        const char* Field;   // what the field showed before Enter
        double Value;        // 50 when refused
        const char* Message;
    } cases[] = {
        {"a dot is kept as typed", "3.14", "3.14", 3.14, nullptr},
        {"decimals count after the dot", "3.141", "3.141", 50, "Too many decimals"},
        {"no dot after the comma", "2,5.1", "2,51", 2.51, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        f->SetValue(50);
        Shown.clear();
        std::vector<uint16_t> keys = KeysOf(c.Typed, {kbEnter, vkEsc, vkEsc});
        Keys->Script.assign(keys.begin(), keys.end());
        EXPECT_EQ(Run(f), c.Message ? 1 : 0);
        ASSERT_GT(Shown.size(), c.Typed.size());
        std::string field = c.Field;
        field.resize(f->EditWidth, ' ');
        EXPECT_EQ(Shown[c.Typed.size()].substr(f->EditX, f->EditWidth), field);
        EXPECT_DOUBLE_EQ(f->Value, c.Value);
        if (c.Message) {
            EXPECT_TRUE(WasShown(c.Message));
        }
        Keys->Script.clear();
    }
}

} // namespace
