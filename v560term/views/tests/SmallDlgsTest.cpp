// The password question, the replace question and the version choice, each
// run modally and answered as a user would; and the pictures they show.
#include <set>

#include "v560term/base/pictures.h"
#include "v560term/base/talixvers.h"
#include "v560term/dialogs/about.h"
#include "v560term/main/DlgVersion.h"
#include "v560term/views/DlgReplaceFile.h"
#include "v560term/views/smalldlgs.h"
#include "v560term/views/tests/viewtest.h"

namespace {

using wlib::testing::KeyInActiveModal;
using wlib::testing::Type;

TEST(SmallDialogs, PasswordIsTakenAsTypedOnlyOnOK)
{
    wlib::testing::App();
    struct Row {
        const char* Typed;
        const char* Key;   // null: the OK button
        int Result;
        const char* Password;
    } rows[] = {
        {" a B c ", nullptr, 1, " a B c "},
        {"secret", "Enter", 1, "secret"},
        {"secret", "Esc", 0, ""},
        {"", nullptr, 1, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Typed);
        wlib::testing::DialogScript script;
        script.OnDialog("PswdDlg", [&](WDialog& d) {
            EXPECT_EQ(d.GetText().str(), "Password");
            auto* box = static_cast<WTextBox*>(d.FindControl("textb_Password"));
            box->SetFocus();
            Type(*box, r.Typed);
            EXPECT_EQ(box->GetText().str(), r.Typed);
            if (r.Key) KeyInActiveModal(r.Key);
            else static_cast<WCommandButton*>(d.FindControl("cb_OK"))->Click();
        });
        PswdDlg dlg;
        dlg.Create(nullptr);
        EXPECT_EQ(dlg.GetResult(), r.Result);
        EXPECT_EQ(dlg.GetPassword().str(), r.Password);
    }
}

// With a limit, a longer password is refused at OK with the caller's box and
// the dialog stays for another try; the limit counts bytes, as the
// controller's field does. Without one, any length is taken.
TEST(SmallDialogs, PasswordOverTheLimitIsRefusedAndTheDialogStays)
{
    wlib::testing::App();
    struct Row {
        size_t Limit;
        std::vector<std::string> Tries;   // typed and OK pressed, in turn
        int Refused;                      // boxes shown
        const char* Password;
    } rows[] = {
        {15, {"sixteen-chars-16", "fifteen-chars15"}, 1, "fifteen-chars15"},
        // Fifteen characters, sixteen bytes; then fourteen in fifteen bytes.
        {15, {"fifteen-chars-\xC3\xBC", "thirteen-cha-\xC3\xBC"}, 1, "thirteen-cha-\xC3\xBC"},
        {0, {"a password much longer than sixteen"}, 0, "a password much longer than sixteen"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Tries.front());
        wlib::testing::DialogScript script;
        for (int i = 0; i < r.Refused; ++i) script.ExpectBox("Error", "at most 15 here");
        script.OnDialog("PswdDlg", [&](WDialog& d) {
            auto* box = static_cast<WTextBox*>(d.FindControl("textb_Password"));
            auto* ok = static_cast<WCommandButton*>(d.FindControl("cb_OK"));
            for (size_t i = 0; i < r.Tries.size(); ++i) {
                box->SetText(WString(r.Tries[i]));
                ok->Click();
                // A refused try leaves the dialog up for the next.
                if (i + 1 < r.Tries.size()) {
                    EXPECT_TRUE(d.GetVisible());
                }
            }
        });
        PswdDlg dlg;
        dlg.SetMaxLength(r.Limit, "at most 15 here");
        dlg.Create(nullptr);
        EXPECT_EQ(dlg.GetResult(), 1);
        EXPECT_EQ(dlg.GetPassword().str(), r.Password);
        EXPECT_EQ(int(script.Boxes().size()), r.Refused);
    }
}

TEST(SmallDialogs, ReplaceQuestionDefaultsToCancel)
{
    wlib::testing::App();
    struct Row {
        const char* Action;   // a key, or a button's name
        int Result;
    } rows[] = {{"Enter", 0}, {"Esc", 0}, {"cb_OK", 1}, {"cb_1", 2}, {"cb_Cancel", 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Action);
        wlib::testing::DialogScript script;
        WString shown;
        script.OnDialog("DlgReplace", [&](WDialog& d) {
            shown = d.FindControl("label_1")->GetText();
            if (auto* b = dynamic_cast<WCommandButton*>(d.FindControl(r.Action))) b->Click();
            else KeyInActiveModal(r.Action);
        });
        EXPECT_EQ(AskReplaceFile("main.tlc"), r.Result);
        EXPECT_EQ(shown.str(), "This folder already contains a file named main.tlc");
    }
}

TEST(SmallDialogs, VersionListMarksTheCurrentVersionAndTakesTheDoubleClickedRow)
{
    wlib::testing::App();
    ASSERT_TRUE(SetTalixVersion(7, 1));   // "7-NG"
    WString rows;
    int selected = -1;
    wlib::testing::DialogScript script;
    script.OnDialog("DlgVersion", [&](WDialog& d) {
        auto* lb = static_cast<WListBox*>(d.FindControl("lb_version"));
        for (int i = 0; i < lb->GetCount(); ++i) rows += lb->GetItemText(i) + ";";
        selected = lb->GetSelected();
        lb->SetSelected(4);   // "Version 7"
        WEventData e;
        lb->DoubleClickEvent.Fire(lb, &e);
    });
    DlgVersion dlg;
    dlg.Create(nullptr);
    EXPECT_EQ(rows.str(), "Version 3;Version 4;Version 5;Version 6;Version 7;Version 7-NG;");
    EXPECT_EQ(selected, 5);
    EXPECT_EQ(dlg.GetResult(), 1);
    EXPECT_EQ(dlg.GetVersion(), 7u);
    EXPECT_EQ(dlg.GetHw(), 0u);

    wlib::testing::DialogScript esc;
    esc.OnDialog("DlgVersion", [](WDialog&) { KeyInActiveModal("Esc"); });
    DlgVersion cancelled;
    cancelled.Create(nullptr);
    EXPECT_EQ(cancelled.GetResult(), 0);
    EXPECT_EQ(cancelled.GetVersion(), 0u);
}

}  // namespace

// ---- the picture table ------------------------------------------------------------------

namespace {
// How many pixels of a colour a window's picture box shows.
int CountInPicture(WForm& form, const char* picture, WColor colour)
{
    wlib::testing::Pump(20);
    wlib::testing::Image shot = wlib::testing::Grab(form);
    WRect r = form.FindControl(picture)->GetRectangle();
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) n += shot.Pixel(x, y) == colour;
    return n;
}
const WColor WarningYellow = WRGB(240, 192, 0), PlugGreen = WRGB(32, 160, 64);
}  // namespace

TEST(PictureTable, EveryNumberHasOnePicture)
{
    wlib::testing::App();
    std::set<int> seen;
    for (const TerminalPicture& p : TerminalPictureTable()) EXPECT_TRUE(seen.insert(p.Number).second) << p.Number;
    RegisterTerminalPictures();
    for (const TerminalPicture& p : TerminalPictureTable()) EXPECT_EQ(wlib::HasResource(p.Number), p.Registered) << p.What;
}

// The replace questions show the warning sign, not a picture of the launch
// pad that shared its number; the About box shows the maker's logo, not the
// file browser's monitor.
TEST(PictureTable, ReplaceQuestionsWarnAndTheAboutBoxShowsTheLogo)
{
    wlib::testing::App();
    RegisterTerminalPictures();
    int yellow = 0, green = 0;
    wlib::testing::DialogScript script;
    script.OnDialog("DlgReplace", [&](WDialog& d) {
        yellow = CountInPicture(d, "pictb_1", WarningYellow);
        green = CountInPicture(d, "pictb_1", PlugGreen);
        d.EndDialog(0);
    });
    AskReplaceFile("main.tlc");
    EXPECT_GT(yellow, 100);
    EXPECT_EQ(green, 0);
    yellow = green = 0;
    script.OnDialog("DlgReplaceFile", [&](WDialog& d) {
        yellow = CountInPicture(d, "pictb_1", WarningYellow);
        green = CountInPicture(d, "pictb_1", PlugGreen);
        d.EndDialog(0);
    });
    DlgReplaceFile file("a.tlx", 1, "then", 2, "now");
    file.Create(nullptr);
    EXPECT_GT(yellow, 100);
    EXPECT_EQ(green, 0);

    int logo = 0, monitor = 0;
    script.OnDialog("AboutBox2", [&](WDialog& d) {
        ProductInfo& info = *static_cast<AboutBox2&>(d).GetProductInfo();
        logo = CountInPicture(info, "pictb_logo", WRGB(20, 60, 140));      // the logo's blue
        monitor = CountInPicture(info, "pictb_logo", WRGB(48, 96, 192));   // the monitor's screen
        d.EndDialog(1);
    });
    AboutBox2 about;
    ASSERT_TRUE(about.Create(nullptr));
    EXPECT_GT(logo, 100);
    EXPECT_EQ(monitor, 0);
}
