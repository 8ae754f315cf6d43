// The settings dialog as a whole: start page, the order of the checks at OK
// and at a tab change, the lock while a page waits, what OK and Cancel store,
// and the help topic of each tab.
#include <sys/stat.h>

#include "dlgtest.h"
#include "v560term/base/editctrl.h"
#include "v560term/base/help.h"
#include "v560term/link/cmdline.h"
#include "wlib/WUpDown.h"

using namespace dlgtest;
using namespace wlib::testing;

namespace {
// Each test gets a new fixture and so a fresh Settings object. ServiceMode and the start page
// outlive a dialog, so SetUp resets both, and TearDown clears ServiceMode again for whatever test
// runs next.
class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartApp();
        ServiceMode = false;
        DlgGlobalSettings::SetStartPage(0);
    }
    void TearDown() override { ServiceMode = false; }
    Settings S;
};

WTabControl* Tabs(DlgGlobalSettings& d) { return Ctl<WTabControl>(&d, "tabctrl_1"); }
}  // namespace

TEST_F(SettingsDialog, StartPageShowsItsTabWithBothPortsFilledIn)
{
    // Starting at -1 keeps a body that never ran from looking like a valid page.
    int page = -1;
    WString commPort, linkPort;
    int r = RunSettings(S, [&](DlgGlobalSettings& d) {
        page = d.GetPage();
        // The boxes of both pages can be read although just the Link tab is showing, so the page
        // forms exist before their tabs are first opened.
        commPort = Page(d, DlgGlobalSettings::PageComm)->FindControl("numedit_TCPPort")->GetText();
        linkPort = Page(d, DlgGlobalSettings::PageLink)->FindControl("numedit_tcpport")->GetText();
        EXPECT_TRUE(Page(d, DlgGlobalSettings::PageLink)->GetVisible());
        EXPECT_FALSE(Page(d, DlgGlobalSettings::PageEditor)->GetVisible());
        Press(d, "cb_Cancel");
    }, DlgGlobalSettings::PageLink);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(page, DlgGlobalSettings::PageLink);
    EXPECT_STREQ(commPort.c_str(), "54491");
    EXPECT_STREQ(linkPort.c_str(), "54490");
}

TEST_F(SettingsDialog, OKRemembersItsTabForTheNextOpeningAndCancelDoesNot)
{
    EXPECT_EQ(RunSettings(S, [](DlgGlobalSettings& d) {
        // SetSelected returns whether the change of tab was let through. A page whose input is
        // refused makes it false, as the Comm port test shows.
        EXPECT_TRUE(Tabs(d)->SetSelected(DlgGlobalSettings::PageMisc));
        Press(d, "cb_OK");
    }), 1);
    EXPECT_EQ(DlgGlobalSettings::GetStartPage(), DlgGlobalSettings::PageMisc);
    int page = -1;
    // No start page is passed here, so RunSettings leaves the remembered one alone and the dialog
    // must open on PageMisc.
    EXPECT_EQ(RunSettings(S, [&](DlgGlobalSettings& d) {
        page = d.GetPage();
        // Moving to another tab before Cancel shows that the tab left open by a cancelled dialog
        // does not replace the remembered one.
        Tabs(d)->SetSelected(DlgGlobalSettings::PageListing);
        Press(d, "cb_Cancel");
    }), 0);
    EXPECT_EQ(page, DlgGlobalSettings::PageMisc);
    EXPECT_EQ(DlgGlobalSettings::GetStartPage(), DlgGlobalSettings::PageMisc);
}

TEST_F(SettingsDialog, AnInvalidCommPortKeepsTheTabAndRefusesOKUntilCancel)
{
    // 1023 lies one below the lowest valid port, so this also pins the lower end of the range.
    const char* text = "Port:\r\n1023 is out of range\r\nValid range is: 1024 to 65535\r\n";
    int r = RunSettings(S, [&](DlgGlobalSettings& d) {
        DialogScript boxes;
        Page(d, DlgGlobalSettings::PageComm)->FindControl("numedit_TCPPort")->SetText("1023");
        // The box is announced before the call that raises it, because it opens and is answered
        // while SetSelected is still running.
        boxes.ExpectBox("Invalid Input", text);
        EXPECT_FALSE(Tabs(d)->SetSelected(DlgGlobalSettings::PageEditor));
        EXPECT_EQ(d.GetPage(), DlgGlobalSettings::PageComm);
        boxes.ExpectBox("Invalid Input", text);
        Press(d, "cb_OK");
        EXPECT_TRUE(d.GetVisible());
        // The lines below index the list, so a wrong count has to stop the body here.
        ASSERT_EQ(boxes.Boxes().size(), 2u);
        EXPECT_STREQ(boxes.Boxes()[0].Text.c_str(), text);
        // The mask keeps just the icon part of the style, so the choice of buttons does not matter
        // to the comparison.
        EXPECT_EQ(boxes.Boxes()[0].Style & 0xF0u, unsigned(WMB_ICONERROR));
        EXPECT_STREQ(boxes.Boxes()[0].OwnerName.c_str(), "DlgGlobalSettings");
        Press(d, "cb_Cancel");
    }, DlgGlobalSettings::PageComm);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(S.CommTCPPort, 54491);
    EXPECT_FALSE(S.CommChanged);
}

TEST_F(SettingsDialog, TheLinkPortIsCheckedOnlyAfterTheCommPortPassed)
{
    ServiceMode = true;
    // In the first case both ports are bad, but the box names the Comm text. In the second, 2000
    // passes and 70000 from the Link page is reported.
    struct Case { const char *comm, *link, *box; } cases[] = {
        {"abc", "70000", "Port:\r\n\"abc\" is not a valid number\r\n"},
        {"2000", "70000", "Port:\r\n70000 is out of range\r\nValid range is: 1024 to 65535\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comm);
        RunSettings(S, [&](DlgGlobalSettings& d) {
            DialogScript boxes;
            Page(d, DlgGlobalSettings::PageComm)->FindControl("numedit_TCPPort")->SetText(c.comm);
            Page(d, DlgGlobalSettings::PageLink)->FindControl("numedit_tcpport")->SetText(c.link);
            boxes.ExpectBox("Invalid Input", c.box);
            Press(d, "cb_OK");
            // One box per OK: the first failed check ends the round, so "abc" hides the equally
            // bad 70000.
            EXPECT_EQ(boxes.Boxes().size(), 1u);
            // OK set the start page before its checks.
            EXPECT_EQ(DlgGlobalSettings::GetStartPage(), DlgGlobalSettings::PageLink);
            Press(d, "cb_Cancel");
        }, DlgGlobalSettings::PageLink);
    }
    EXPECT_EQ(S.LinkTCPPort, 54490);
}

TEST_F(SettingsDialog, WhileLockedNoButtonTabOrCloseWorks)
{
    // The state is noted while the lock holds and checked after the run, since the dialog has to
    // be closed by then in any case.
    bool stillOpen = false;
    int r = RunSettings(S, [&](DlgGlobalSettings& d) {
        d.Lock();
        EXPECT_TRUE(d.IsBusy());
        for (const char* name : {"cb_OK", "cb_Cancel", "cb_Help", "tabctrl_1"})
            EXPECT_FALSE(d.FindControl(name)->GetEnabled()) << name;
        EXPECT_FALSE(Tabs(d)->SetSelected(DlgGlobalSettings::PageCal));
        // Three ways out are tried in turn: the close box, Esc and the OK button. Pumping
        // afterwards gives a delayed close time to take effect before the visibility is read.
        d.Close();
        Key(d, "Esc");
        Press(d, "cb_OK");
        Pump(20);
        stillOpen = d.GetVisible();
        d.Unlock();
        EXPECT_FALSE(d.IsBusy());
        for (const char* name : {"cb_OK", "cb_Cancel", "cb_Help", "tabctrl_1"})
            EXPECT_TRUE(d.FindControl(name)->GetEnabled()) << name;
        EXPECT_TRUE(Tabs(d)->SetSelected(DlgGlobalSettings::PageCal));
        d.Close();   // unlocked, the close box ends the dialog without storing
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(r, 0);
}

// One change on every page; the settings see them only through OK.
namespace {
// Each page is changed while its tab shows it, as a user would.
SettingsPage* Show(DlgGlobalSettings& d, int page)
{
    // Leaving the former tab runs its check, so this also fails when an earlier change on that
    // page was refused.
    EXPECT_TRUE(Tabs(d)->SetSelected(page));
    return Page(d, page);
}

// Makes the edits but does not end the dialog. The caller presses Cancel or OK, so the very same
// changes can be shown once dropped and once stored.
void ChangeEveryPage(DlgGlobalSettings& d)
{
    Ctl<WTextBox>(Show(d, DlgGlobalSettings::PageEditor), "textb_EditorFormat")->SetText("-l %LINE %FILE");
    auto* inc = Show(d, DlgGlobalSettings::PageInclude);
    Ctl<WTextBox>(inc, "textb_1")->SetText("/opt/talix/inc");
    // Typing a folder does not enter it in the list; the Set button does, and it adds the closing
    // separator. "/opt/talix/inc" is therefore stored as "/opt/talix/inc/".
    Ctl<WCommandButton>(inc, "cb_set")->Click();
    Ctl<WTextBox>(Show(d, DlgGlobalSettings::PageCompiler), "textb_Options")->SetText("-O2");
    Ctl<WCheckBox>(Show(d, DlgGlobalSettings::PageListing), "signalAddresses")->SetChecked(false);
    Ctl<WTextBox>(Show(d, DlgGlobalSettings::PageComm), "textb_Host")->SetText("10.0.0.7");
    Ctl<WCheckBox>(Show(d, DlgGlobalSettings::PageLink), "checkbox_DSR")->SetChecked(false);
    Ctl<WTextBox>(Show(d, DlgGlobalSettings::PageCal), "textb_count")->SetText("25");
    Ctl<WCheckBox>(Show(d, DlgGlobalSettings::PageMisc), "checkbox_1")->SetChecked(true);
    Ctl<WComboBox>(Show(d, DlgGlobalSettings::PageManual), "combo_Language")->SetSelected(1);
}
}  // namespace

TEST_F(SettingsDialog, EveryPageStoresOnlyThroughOK)
{
    // A fixed start of 0 makes row 1, chosen on the Manual page, a real change whatever the
    // default language is.
    S.HelpLanguage = 0;
    EXPECT_EQ(RunSettings(S, [](DlgGlobalSettings& d) {
        ChangeEveryPage(d);
        Press(d, "cb_Cancel");
    }), 0);
    // An untouched object supplies the defaults to compare with. Index 3 of the per-version lists
    // belongs to version 6, which StartApp makes current.
    Settings fresh;
    fresh.HelpLanguage = 0;
    EXPECT_STREQ(S.EditFormat.c_str(), fresh.EditFormat.c_str());
    EXPECT_EQ(S.IncludePath[3], fresh.IncludePath[3]);
    EXPECT_STREQ(S.CompilerOptions[3].c_str(), "");
    EXPECT_TRUE(S.ListDumpSignal);
    EXPECT_STREQ(S.CommHost.c_str(), fresh.CommHost.c_str());
    EXPECT_TRUE(S.LinkAutoBoot);
    EXPECT_EQ(S.CalAinFilterLength, 10);
    EXPECT_FALSE(S.SkipStdInc);
    EXPECT_EQ(S.HelpLanguage, 0);
    EXPECT_FALSE(S.CommChanged || S.LinkChanged || S.MiscChanged);

    EXPECT_EQ(RunSettings(S, [](DlgGlobalSettings& d) {
        ChangeEveryPage(d);
        Press(d, "cb_OK");
    }), 1);
    EXPECT_STREQ(S.EditFormat.c_str(), "-l %LINE %FILE");
    // The size is asserted before back() is called, which would be undefined on an empty list.
    ASSERT_EQ(S.IncludePath[3].size(), fresh.IncludePath[3].size() + 1);
    EXPECT_STREQ(S.IncludePath[3].back().c_str(), "/opt/talix/inc/");
    EXPECT_STREQ(S.CompilerOptions[3].c_str(), "-O2");
    EXPECT_FALSE(S.ListDumpSignal);
    EXPECT_STREQ(S.CommHost.c_str(), "10.0.0.7");
    EXPECT_FALSE(S.LinkAutoBoot);
    EXPECT_EQ(S.CalAinFilterLength, 25);
    EXPECT_TRUE(S.SkipStdInc);
    EXPECT_EQ(S.HelpLanguage, 1);
    EXPECT_TRUE(S.CommChanged && S.LinkChanged && S.MiscChanged);
}

TEST_F(SettingsDialog, HelpShowsTheTopicOfTheSelectedTab)
{
    TempDir dir("v560dlghelp");
    SetHelpBaseFolder(dir.Path() + "/");
    mkdir(GetHelpFolder(dir.Path() + "/", 0).c_str(), 0700);
    // Pairs of tab and topic number. The expected address is built with GetHelpAddress itself, so
    // the test pins the choice of topic and not the form of the address.
    struct Case { int tab, topic; } cases[] = {
        {DlgGlobalSettings::PageEditor, 15}, {DlgGlobalSettings::PageComm, 19}, {DlgGlobalSettings::PageCal, 14},
        {DlgGlobalSettings::PageMisc, 24},   {DlgGlobalSettings::PageManual, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        WVector<WString> opened;
        RunSettings(S, [&](DlgGlobalSettings& d) {
            DialogScript urls;
            Press(d, "cb_Help");
            // The list is copied out because the script object ends with the body, while the
            // checks come after the dialog has closed.
            opened = urls.OpenedUrls();
            Press(d, "cb_Cancel");
        }, c.tab);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_STREQ(opened[0].c_str(), GetHelpAddress(dir.Path() + "/", 0, c.topic).c_str());
    }
    // F1 typed in a box of a page asks for the same topic.
    WVector<WString> opened;
    RunSettings(S, [&](DlgGlobalSettings& d) {
        DialogScript urls;
        // With the focus in a box of the page, the key has to find its way from there to the
        // dialog's help, which must choose topic 19 just as the Help button does on this tab.
        Page(d, DlgGlobalSettings::PageComm)->FindControl("textb_Host")->SetFocus();
        Key(d, "F1");
        opened = urls.OpenedUrls();
        Press(d, "cb_Cancel");
    }, DlgGlobalSettings::PageComm);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_STREQ(opened[0].c_str(), GetHelpAddress(dir.Path() + "/", 0, 19).c_str());
    // The base folder was set for the whole program and would otherwise go on naming a temporary
    // folder that ends with this test.
    SetHelpBaseFolder("");
}
