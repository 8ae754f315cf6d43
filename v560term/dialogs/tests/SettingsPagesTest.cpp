// The editor, manual, calibration, miscellaneous, include and compiler pages:
// what each shows, what OK stores from it, the lists whose stored index has
// no entry, the file and folder dialogs' start, and the compiler check.
#include <fstream>
#include <sys/stat.h>

#include "dlgtest.h"
#include "v560term/dialogs/settingspages.h"
#include "v560term/project/CmdInterface.h"
#include "wlib/WUpDown.h"

using namespace dlgtest;
using namespace wlib::testing;

namespace {
// HOME points to the private folder, so tests can predict where file dialogs start. Home is
// declared after Dir and is therefore destroyed first: the variable is restored before the folder
// object goes. It is a pointer so that the change can wait until StartApp has run.
class Pages : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartApp();
        DlgGlobalSettings::SetStartPage(0);
        Home = std::make_unique<ScopedEnv>("HOME", Dir.Path());
    }
    Settings S;
    TempDir Dir{"v560dlgpages"};
    std::unique_ptr<ScopedEnv> Home;
};

// Runs the dialog with body on one page, then OK (or Cancel).
int OnPage(Settings& s, int page, const std::function<void(SettingsPage&)>& body, bool ok = true)
{
    return RunSettings(s, [&](DlgGlobalSettings& d) {
        body(*Page(d, page));
        // A refused OK would leave the dialog open and its modal loop running, so this variant
        // falls back to Cancel. The tests then see the unchanged settings instead of hanging.
        if (ok) PressOKOrCancel(d);
        else Press(d, "cb_Cancel");
    }, page);
}
}  // namespace

// ---- Editor ------------------------------------------------------------------------------

TEST_F(Pages, EditorBrowseStartsInTheHomeFolderWithoutAStoredEditor)
{
    // An empty path and one whose folder does not exist must lead to the same start, the home
    // folder.
    for (const std::string& stored : {std::string(""), Dir / "gone/editor"}) {
        SCOPED_TRACE(stored);
        S.Editor = WFilePath(stored);
        OnPage(S, DlgGlobalSettings::PageEditor, [&](SettingsPage& p) {
            DialogScript files;
            files.ExpectFile().Cancel().Inspect(
                [&](const wlib::FileRequest& r) { EXPECT_STREQ(r.InitialPath.c_str(), (Dir.Path() + "/").c_str()); });
            Ctl<WCommandButton>(&p, "cb_1")->Click();
        }, false);
    }
}

// Two runs, both left with Cancel. In the first the file dialog is cancelled and nothing changes.
// In the second a file is chosen, and the editor is stored at that moment, so the later Cancel
// cannot take it back.
TEST_F(Pages, EditorBrowseStoresAtOnceAndSurvivesCancel)
{
    S.Editor = WFilePath(Dir / "no-such-editor");
    S.EditFormat = "%FILE";
    // A stored editor that is not there: the dialog starts in the home folder.
    OnPage(S, DlgGlobalSettings::PageEditor, [&](SettingsPage& p) {
        DialogScript files;
        files.ExpectFile().Cancel().Inspect([&](const wlib::FileRequest& r) {
            EXPECT_STREQ(r.InitialPath.c_str(), (Dir.Path() + "/").c_str());
            EXPECT_STREQ(r.Title.c_str(), "Select Editor");
        });
        // The typed text has no influence on where the file dialog starts, and cancelling that
        // dialog leaves it in the box.
        Ctl<WTextBox>(&p, "textb_Editor")->SetText("typed");
        Ctl<WCommandButton>(&p, "cb_1")->Click();
        EXPECT_STREQ(Ctl<WTextBox>(&p, "textb_Editor")->GetText().c_str(), "typed");
    }, false);
    EXPECT_STREQ(S.Editor.c_str(), (Dir / "no-such-editor").c_str());

    std::string chosen = Dir.Write("myedit", "#!/bin/sh\n");
    OnPage(S, DlgGlobalSettings::PageEditor, [&](SettingsPage& p) {
        DialogScript files;
        files.ExpectFile().Answer(chosen);
        // The format in the box at the time of the choice is stored together with the editor. The
        // text set after the click is lost, which shows that storing happens once, at the choice.
        Ctl<WTextBox>(&p, "textb_EditorFormat")->SetText("+%LINE %FILE");
        Ctl<WCommandButton>(&p, "cb_1")->Click();
        Ctl<WTextBox>(&p, "textb_EditorFormat")->SetText("lost with Cancel");
    }, false);
    EXPECT_STREQ(S.Editor.c_str(), chosen.c_str());
    EXPECT_STREQ(S.EditFormat.c_str(), "+%LINE %FILE");
}

// ---- Manual ------------------------------------------------------------------------------

TEST_F(Pages, ManualListsEnglishThenGermanAndKeepsAnUnknownLanguage)
{
    S.HelpLanguage = 0;
    OnPage(S, DlgGlobalSettings::PageManual, [](SettingsPage& p) {
        auto* c = Ctl<WComboBox>(&p, "combo_Language");
        ASSERT_EQ(c->GetCount(), 2);
        EXPECT_STREQ(c->GetItemText(0).c_str(), "English");
        EXPECT_STREQ(c->GetItemText(1).c_str(), "German");
        EXPECT_EQ(c->GetSelected(), 0);
        c->SetSelected(1);
    });
    EXPECT_EQ(S.HelpLanguage, 1);
    // There is no row 5, so nothing is selected. OK must then leave the stored number alone
    // instead of writing -1 over it.
    S.HelpLanguage = 5;
    OnPage(S, DlgGlobalSettings::PageManual,
           [](SettingsPage& p) { EXPECT_EQ(Ctl<WComboBox>(&p, "combo_Language")->GetSelected(), -1); });
    EXPECT_EQ(S.HelpLanguage, 5);
}

// ---- Listing -----------------------------------------------------------------------------

TEST_F(Pages, ListingOptionsReachTheSettingsOnlyThroughOK)
{
    // The order matters: the body expects all three boxes checked at the start, so the Cancel
    // round comes first and has to leave them so. After the OK round they are all off.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        OnPage(S, DlgGlobalSettings::PageListing, [](SettingsPage& p) {
            for (const char* name : {"checkbox_ALdata", "checkbox_ALsource", "signalAddresses"}) {
                EXPECT_TRUE(Ctl<WCheckBox>(&p, name)->GetChecked());
                Ctl<WCheckBox>(&p, name)->SetChecked(false);
            }
        }, ok);
        EXPECT_EQ(S.ListDumpData, !ok);
        EXPECT_EQ(S.ListInterlistSource, !ok);
        EXPECT_EQ(S.ListDumpSignal, !ok);
    }
}

// ---- Cal ---------------------------------------------------------------------------------

TEST_F(Pages, CalCountIsClampedOnlyAtOK)
{
    // Leading blanks and a sign are accepted and reading stops at the first other character, so "
    // +7" gives 7 and "12abc" gives 12. Text without a number counts as 0 and is raised to 1. A
    // negative number ends at the upper limit, not the lower: "-3" gives 50, while "-0" is still 0
    // and gives 1.
    struct Case { const char* text; int stored; } cases[] = {
        {"10", 10}, {"", 1},   {"abc", 1},   {"0", 1},   {"50", 50}, {"51", 50},
        {"999", 50}, {"-3", 50}, {"12abc", 12}, {"  +7", 7}, {"-0", 1},  {"99999999999999", 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Set anew for each case, so that a result cannot be left over from the one before.
        S.CalAinFilterLength = 10;
        OnPage(S, DlgGlobalSettings::PageCal,
               [&](SettingsPage& p) { Ctl<WTextBox>(&p, "textb_count")->SetText(c.text); });
        EXPECT_EQ(S.CalAinFilterLength, c.stored);
    }
    // A stored value outside the range shows as stored.
    S.CalAinFilterLength = 70;
    OnPage(S, DlgGlobalSettings::PageCal, [](SettingsPage& p) {
        EXPECT_STREQ(Ctl<WTextBox>(&p, "textb_count")->GetText().c_str(), "70");
    }, false);
    // The range is applied when OK stores the box. Showing 70 and cancelling therefore leaves 70
    // in the settings.
    EXPECT_EQ(S.CalAinFilterLength, 70);
}

// Starting at 49, Up gives 50 and then wraps to 1; Down wraps back to 50 and then gives 49. The
// steps build on each other, so their order in the table matters.
TEST_F(Pages, CalUpDownStepsFromTheBoxAndWrapsAtBothEnds)
{
    S.CalAinFilterLength = 49;
    OnPage(S, DlgGlobalSettings::PageCal, [](SettingsPage& p) {
        auto* box = Ctl<WTextBox>(&p, "textb_count");
        // The keys are sent to the dialog and act on the control with the focus, so the box must
        // have it first.
        box->SetFocus();
        Pump(10);
        struct Step { const char* key; const char* text; } steps[] = {
            {"Up", "50"}, {"Up", "1"}, {"Down", "50"}, {"Down", "49"},
        };
        for (const Step& st : steps) {
            Key(*p.GetDialog(), st.key);
            EXPECT_STREQ(box->GetText().c_str(), st.text) << st.key;
        }
        // A typed value outside the range steps on from the last position.
        box->SetText("80");
        Key(*p.GetDialog(), "Up");
        EXPECT_STREQ(box->GetText().c_str(), "50");
    }, false);
    EXPECT_EQ(S.CalAinFilterLength, 49);
}

// ---- Misc --------------------------------------------------------------------------------

TEST_F(Pages, MiscVersionRowFromVersionAndHardware)
{
    // Each case holds the stored version and hardware, the row expected for them, and the pair
    // expected after OK. Version 7 has two rows, told apart by the hardware number: 0 selects row
    // 4 and 1 selects row 5.
    struct Case { int ver, hw; int sel; int storedVer, storedHw; } cases[] = {
        {7, 1, 5, 7, 1},   // "7-NG"
        {7, 0, 4, 7, 0},   // "7", found before "7-NG"
        {3, 0, 0, 3, 0},
        {9, 0, -1, 9, 0},  // no such row: nothing selected, the stored pair stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ver * 10 + c.hw);
        S.DefaultTalixVer = c.ver;
        S.DefaultHW = c.hw;
        // All cases share one settings object, so the flag is cleared to show that this OK did not
        // set it.
        S.MiscChanged = false;
        OnPage(S, DlgGlobalSettings::PageMisc,
               [&](SettingsPage& p) { EXPECT_EQ(Ctl<WComboBox>(&p, "combo_version")->GetSelected(), c.sel); });
        EXPECT_EQ(S.DefaultTalixVer, c.storedVer);
        EXPECT_EQ(S.DefaultHW, c.storedHw);
        EXPECT_FALSE(S.MiscChanged);   // OK alone stores the pair without the flag
    }
}

TEST_F(Pages, MiscVersionChoiceFlagsAtOnceAndCancelKeepsTheVersion)
{
    S.DefaultTalixVer = 6;
    OnPage(S, DlgGlobalSettings::PageMisc, [](SettingsPage& p) {
        auto* c = Ctl<WComboBox>(&p, "combo_version");
        c->SetSelected(1);
        // The test fires the event itself after SetSelected, because the page does its work for a
        // new choice in the handler.
        c->SelectEvent.Fire(c, nullptr);   // as the user's choice
    }, false);
    EXPECT_EQ(S.DefaultTalixVer, 6);
    // The flag is raised by the choice itself and not undone by Cancel. Code that reads it must
    // expect it to be set while the version is still the old one.
    EXPECT_TRUE(S.MiscChanged);
}

TEST_F(Pages, MiscRemoteDisplayFontAndSize)
{
    S.RemoteDisplay = WFilePath("");
    S.MsgFont = 1;
    OnPage(S, DlgGlobalSettings::PageMisc, [&](SettingsPage& p) {
        EXPECT_EQ(Ctl<WComboBox>(&p, "combo_font")->GetSelected(), 1);
        DialogScript files;
        files.ExpectFile().Answer("/usr/bin/remote-view").Inspect([&](const wlib::FileRequest& r) {
            EXPECT_STREQ(r.InitialPath.c_str(), (Dir.Path() + "/").c_str());
            EXPECT_STREQ(r.Title.c_str(), "Select Remote Display");
        });
        Ctl<WCommandButton>(&p, "cb_RemDisplay")->Click();
        auto* size = Ctl<WTextBox>(&p, "textb_1");
        // The box is emptied first, so that its text afterwards consists of the typed keys alone.
        size->SetText("");
        size->SetFocus();
        // Keys other than digits are dropped while typing: of "1x2 " the letter and the blank
        // disappear and "12" remains.
        Type(*p.GetDialog(), "1x2 ");
        EXPECT_STREQ(size->GetText().c_str(), "12");
        Ctl<WComboBox>(&p, "combo_font")->SetSelected(2);
    });
    EXPECT_STREQ(S.RemoteDisplay.c_str(), "/usr/bin/remote-view");
    EXPECT_STREQ(S.MsgFontSize.c_str(), "12");
    EXPECT_EQ(S.MsgFont, 2);
    EXPECT_TRUE(S.MiscChanged);
}

// ---- Include -----------------------------------------------------------------------------

namespace {
// Reads the rows from the list box itself, so the tests compare what is on show, in its order, and
// not the settings behind it.
WVector<WString> Rows(WListBox* lb)
{
    WVector<WString> out;
    for (int i = 0; i < lb->GetCount(); ++i) out.push_back(lb->GetItemText(i));
    return out;
}
}  // namespace

TEST_F(Pages, IncludeListEditing)
{
    // Start: a, b, c; an operation on a selection; the rows and selection after.
    struct Case { const char* op; int sel; WVector<WString> rows; int selAfter; } cases[] = {
        {"delete", -1, {"a/", "b/", "c/"}, -1}, {"delete", 1, {"a/", "c/"}, -1},
        {"up", -1, {"a/", "b/", "c/"}, -1},     {"up", 0, {"a/", "b/", "c/"}, 0},
        {"up", 2, {"a/", "c/", "b/"}, 1},       {"down", -1, {"a/", "b/", "c/"}, -1},
        {"down", 2, {"a/", "b/", "c/"}, 2},     {"down", 0, {"b/", "a/", "c/"}, 1},
        {"all", 1, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.sel));
        // The version shown is remembered from one opening to the next, so it is set here to match
        // the list filled below.
        DlgGlobalSettingsIncludePath::IncludeVersion = 3;
        S.IncludePath[3] = {"a/", "b/", "c/"};
        OnPage(S, DlgGlobalSettings::PageInclude, [&](SettingsPage& p) {
            auto* lb = Ctl<WListBox>(&p, "lb_1");
            EXPECT_EQ(lb->GetSelected(), -1);
            // An index of -1 leaves nothing selected, which is the state the buttons are tested
            // with in those cases.
            lb->SetSelected(c.sel);
            std::string op = c.op;
            const char* button = op == "delete" ? "cb_delete" : op == "up" ? "btn_up" : op == "down" ? "btn_down"
                                                                                                     : "cb_delete_all";
            Ctl<WCommandButton>(&p, button)->Click();
            EXPECT_EQ(Rows(lb), c.rows);
            EXPECT_EQ(lb->GetSelected(), c.selAfter);
        }, false);
        EXPECT_EQ(S.IncludePath[3], (WVector<WString>{"a/", "b/", "c/"}));   // Cancel drops every change
    }
}

TEST_F(Pages, IncludeSetAddsTheSeparatorAndOKStoresEveryVersion)
{
    // With -1 the page takes the current version, 6, whose list is at index 3.
    DlgGlobalSettingsIncludePath::IncludeVersion = -1;   // first opening: the current version
    S.IncludePath[1] = {"/v4/"};
    S.IncludePath[3] = {"/v6/"};
    OnPage(S, DlgGlobalSettings::PageInclude, [](SettingsPage& p) {
        auto* text = Ctl<WTextBox>(&p, "textb_1");
        auto* set = Ctl<WCommandButton>(&p, "cb_set");
        auto* lb = Ctl<WListBox>(&p, "lb_1");
        EXPECT_EQ(Rows(lb), WVector<WString>{"/v6/"});
        // Set is enabled just while there is text to add, so an empty folder cannot be entered
        // this way.
        EXPECT_FALSE(set->GetEnabled());
        text->SetText("/x");
        EXPECT_TRUE(set->GetEnabled());
        set->Click();
        set->Click();   // no duplicate check
        text->SetText("/y/");
        // "/y/" already ends with a separator and gets no second one, whereas "/x" became "/x/".
        // The new row is selected each time, here row 3, the last.
        set->Click();
        EXPECT_STREQ(text->GetText().c_str(), "/y/");
        EXPECT_EQ(Rows(lb), (WVector<WString>{"/v6/", "/x/", "/x/", "/y/"}));
        EXPECT_EQ(lb->GetSelected(), 3);
        auto* version = Ctl<WComboBox>(&p, "combo_version");
        // The page keeps an edited list for each version until OK. Changing to version 4 must not
        // lose the rows added for version 6, which are checked in the settings after the run.
        version->SetSelected(1);
        version->SelectEvent.Fire(version, nullptr);
        EXPECT_EQ(Rows(lb), WVector<WString>{"/v4/"});
        // Selecting a row copies its folder into the text box, replacing "/y/".
        lb->SetSelected(0);
        EXPECT_STREQ(text->GetText().c_str(), "/v4/");
        Ctl<WCommandButton>(&p, "cb_delete")->Click();
    });
    EXPECT_EQ(S.IncludePath[3], (WVector<WString>{"/v6/", "/x/", "/x/", "/y/"}));
    EXPECT_TRUE(S.IncludePath[1].empty());
    // The version chosen stays for the next opening, also after Cancel.
    EXPECT_EQ(DlgGlobalSettingsIncludePath::IncludeVersion, 1);
}

TEST_F(Pages, IncludeVersionChosenBeforeCancelIsShownNextTime)
{
    DlgGlobalSettingsIncludePath::IncludeVersion = -1;
    S.IncludePath[1] = {"/four/"};
    OnPage(S, DlgGlobalSettings::PageInclude, [](SettingsPage& p) {
        auto* version = Ctl<WComboBox>(&p, "combo_version");
        EXPECT_STREQ(version->GetItemText(version->GetSelected()).c_str(), "6");
        version->SetSelected(1);
        version->SelectEvent.Fire(version, nullptr);
        // The emptied list is dropped by Cancel, but the chosen version is not. The second opening
        // must show "4" again with its stored folder still there.
        Ctl<WCommandButton>(&p, "cb_delete_all")->Click();
    }, false);
    OnPage(S, DlgGlobalSettings::PageInclude, [](SettingsPage& p) {
        auto* version = Ctl<WComboBox>(&p, "combo_version");
        EXPECT_STREQ(version->GetItemText(version->GetSelected()).c_str(), "4");
        EXPECT_EQ(Rows(Ctl<WListBox>(&p, "lb_1")), WVector<WString>{"/four/"});
    }, false);
    EXPECT_EQ(S.IncludePath[1], WVector<WString>{"/four/"});
}

TEST_F(Pages, IncludeBrowseStartsAtTheTypedFolder)
{
    DlgGlobalSettingsIncludePath::IncludeVersion = 3;
    S.IncludePath[3].clear();
    OnPage(S, DlgGlobalSettings::PageInclude, [](SettingsPage& p) {
        DialogScript files;
        // Choosing a folder adds it to the list at once, without the Set button, and with the
        // separator: "/chosen" is stored as "/chosen/".
        files.ExpectFile().Answer("/chosen").Inspect([](const wlib::FileRequest& r) {
            EXPECT_TRUE(r.Folder);
            EXPECT_STREQ(r.InitialPath.c_str(), "");
            EXPECT_STREQ(r.Title.c_str(), "Choose a folder to add to the list of source folders.");
        });
        Ctl<WCommandButton>(&p, "cb_browse")->Click();
        files.ExpectFile().Cancel().Inspect(
            [](const wlib::FileRequest& r) { EXPECT_STREQ(r.InitialPath.c_str(), "/typed/"); });
        // The typed folder gets its separator before it is handed on as the start. This dialog is
        // cancelled and Set is not pressed, so "/typed" never reaches the list, and OK stores the
        // one chosen folder.
        Ctl<WTextBox>(&p, "textb_1")->SetText("/typed");
        Ctl<WCommandButton>(&p, "cb_browse")->Click();
    });
    EXPECT_EQ(S.IncludePath[3], WVector<WString>{"/chosen/"});
}

// ---- Compiler ----------------------------------------------------------------------------

TEST_F(Pages, CompilerCopiesPerVersionAndWarningLevel)
{
    // Makes the page open on the current version again, whatever an earlier test left behind.
    DlgGlobalSettingsCompiler::CompilerVersion = -1;
    S.WarningLevel = 3;
    OnPage(S, DlgGlobalSettings::PageCompiler, [](SettingsPage& p) {
        auto* version = Ctl<WComboBox>(&p, "combo_version");
        auto* path = Ctl<WTextBox>(&p, "textb_Compiler");
        // Selects a row and then fires the event, which is what makes the page exchange the shown
        // path and options.
        auto choose = [&](int row) {
            version->SetSelected(row);
            version->SelectEvent.Fire(version, nullptr);
        };
        EXPECT_EQ(version->GetSelected(), 3);   // the current version "6"
        choose(2);
        path->SetText("/typed/tlc5");
        Ctl<WTextBox>(&p, "textb_Options")->SetText("-x5");
        // Going to version 6 and back shows that the typed path was put aside under version 5. The
        // box in between must hold version 6's own path, not the typed one.
        choose(3);
        EXPECT_STRNE(path->GetText().c_str(), "/typed/tlc5");
        choose(2);
        EXPECT_STREQ(path->GetText().c_str(), "/typed/tlc5");
        EXPECT_EQ(Ctl<WComboBox>(&p, "combo_1")->GetSelected(), 3);
        Ctl<WComboBox>(&p, "combo_1")->SetSelected(0);
    });
    EXPECT_STREQ(S.Compiler[2].c_str(), "/typed/tlc5");
    EXPECT_STREQ(S.CompilerOptions[2].c_str(), "-x5");
    EXPECT_EQ(S.WarningLevel, 0);
    EXPECT_EQ(DlgGlobalSettingsCompiler::CompilerVersion, 2);
    // The row number is stored as the level, so this covers the step from the lowest row, 0, up to
    // row 3.
    S.WarningLevel = 0;
    OnPage(S, DlgGlobalSettings::PageCompiler,
           [](SettingsPage& p) { Ctl<WComboBox>(&p, "combo_1")->SetSelected(3); });   // "High"
    EXPECT_EQ(S.WarningLevel, 3);
    // A stored level without an entry is kept.
    S.WarningLevel = 7;
    // Level 7 has no row, so nothing is selected and OK must not write -1 over it.
    OnPage(S, DlgGlobalSettings::PageCompiler,
           [](SettingsPage& p) { EXPECT_EQ(Ctl<WComboBox>(&p, "combo_1")->GetSelected(), -1); });
    EXPECT_EQ(S.WarningLevel, 7);
}

TEST_F(Pages, CompilerBrowseStartsAtTheCurrentVersionsStoredCompiler)
{
    // Showing one version while another is current separates two roles: the file dialog starts
    // from the compiler of the current version, index 3, but the answer goes to the version shown,
    // index 2.
    DlgGlobalSettingsCompiler::CompilerVersion = 2;   // "5" shown, "6" current
    std::string tlc6 = Dir.Write("tlc6", "");
    // An existing file is itself the start. A missing or empty path leads to the home folder.
    struct Case { std::string stored6, start; } cases[] = {
        {tlc6, tlc6},
        {Dir / "missing", Dir.Path() + "/"},
        {"", Dir.Path() + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored6);
        S.Compiler[3] = WFilePath(c.stored6);
        OnPage(S, DlgGlobalSettings::PageCompiler, [&](SettingsPage& p) {
            DialogScript files;
            files.ExpectFile().Answer("/picked/tlc").Inspect([&](const wlib::FileRequest& r) {
                EXPECT_STREQ(r.InitialPath.c_str(), c.start.c_str());
                EXPECT_STREQ(r.Title.c_str(), "Search Talix Compiler");
            });
            Ctl<WCommandButton>(&p, "cb_2")->Click();
        });
        // After the first case index 2 holds "/picked/tlc". If the start were taken from the
        // version shown, the later cases would notice.
        EXPECT_STREQ(S.Compiler[2].c_str(), "/picked/tlc");
        EXPECT_STREQ(S.Compiler[3].c_str(), c.stored6.c_str());
    }
}

TEST_F(Pages, CheckVersionShowsTheCompilersOutputAsItIs)
{
    CmdInterface::SetBridgeFolder(V560CIF_FOLDER);
    // The shell's printf turns each doubled per cent sign into one, so the script prints "100%
    // done %s %d". Used as a format string, that text would be changed or read arguments that do
    // not exist; the box must show it untouched. The exit code 3 must not suppress the output.
    std::string fake = Dir.Write("fake-tlc", "#!/bin/sh\nprintf '100%% done %%s %%d\\n'\nexit 3\n");
    // The scripts are run as programs, so the owner needs the execute permission.
    chmod(fake.c_str(), 0700);
    std::string silent = Dir.Write("silent-tlc", "#!/bin/sh\nexit 1\n");
    chmod(silent.c_str(), 0700);
    struct Case { std::string compiler, part; bool empty; } cases[] = {
        {TLC_PATH, "TLC version: ", false},
        {fake, "100% done %s %d\n", false},
        {silent, "", true},   // no output: an empty box
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compiler);
        // A stored path that must not be used: the check has to run what stands in the text box,
        // even before OK has stored it.
        S.Compiler[3] = WFilePath("/stored/is/not/run");
        DlgGlobalSettingsCompiler::CompilerVersion = 3;
        OnPage(S, DlgGlobalSettings::PageCompiler, [&](SettingsPage& p) {
            DialogScript boxes;
            boxes.ExpectBox("Compiler Check", c.part).Inspect([&](const wlib::BoxRequest& b) {
                // The expected text need only be a part of the message, as with "TLC version: ",
                // so emptiness is checked on its own.
                EXPECT_EQ(b.Text.IsEmpty(), c.empty);
                EXPECT_EQ(b.Style & 0xF0u, unsigned(WMB_ICONINFORMATION));
                // The owner is the page's form here, whereas the boxes for invalid ports belong to
                // the dialog.
                EXPECT_STREQ(b.OwnerName.c_str(), "DlgGlobalSettingsCompiler");
            });
            Ctl<WTextBox>(&p, "textb_Compiler")->SetText(c.compiler);
            Ctl<WCommandButton>(&p, "cb_1")->Click();
        }, false);
    }
    // The bridge folder is set for the whole program, so it is set back for later tests.
    CmdInterface::SetBridgeFolder("");
}
