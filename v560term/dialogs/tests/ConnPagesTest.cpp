// The terminal connection and link pages: lists and what OK stores from
// them, the TCP port checks, the host filter, the service-mode port box, and
// the ping with its host check, argument vector and lock.
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "dlgtest.h"
#include "v560term/base/editctrl.h"
#include "v560term/dialogs/connpages.h"
#include "v560term/link/cmdline.h"

using namespace dlgtest;
using namespace wlib::testing;

namespace {
// ServiceMode and the start page lie outside the test object, so they would carry over from one
// test to the next; SetUp resets both. S needs no reset, because googletest builds a new fixture
// for each test.
class ConnPages : public ::testing::Test {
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

// Opens the settings dialog on the given page, runs body on that page, then leaves by OK or Cancel
// and returns the result of RunSettings. A failed ASSERT inside body returns from body alone, so
// the closing button is still pressed and the dialog does not stay open.
int OnPage(Settings& s, int page, const std::function<void(SettingsPage&)>& body, bool ok = true)
{
    return RunSettings(s, [&](DlgGlobalSettings& d) {
        body(*Page(d, page));
        if (ok) PressOKOrCancel(d);
        else Press(d, "cb_Cancel");
    }, page);
}
}  // namespace

// Lists are stored by index. Frame 19 is the last of 20 entries and must come up selected; the
// choices made in the body, baud 5 and frame 12, must reach the settings after OK and set
// CommChanged.
TEST_F(ConnPages, CommListsAndWhatOKStoresFromThem)
{
    S.CommFrame = 19;
    S.CommPort = 8;
    OnPage(S, DlgGlobalSettings::PageComm, [](SettingsPage& p) {
        auto* frame = Ctl<WListBox>(&p, "lb_frame");
        ASSERT_EQ(frame->GetCount(), 20);
        EXPECT_STREQ(frame->GetItemText(1).c_str(), "8N1");
        EXPECT_STREQ(frame->GetItemText(19).c_str(), "8S2");
        EXPECT_EQ(frame->GetSelected(), 19);
        EXPECT_EQ(Ctl<WComboBox>(&p, "combo_port")->GetSelected(), 8);
        auto* baud = Ctl<WComboBox>(&p, "combo_baud");
        ASSERT_EQ(baud->GetCount(), 6);   // no automatic entry
        EXPECT_STREQ(baud->GetItemText(0).c_str(), "4800");
        EXPECT_STREQ(baud->GetItemText(5).c_str(), "115200");
        baud->SetSelected(5);
        frame->SetSelected(12);
    });
    EXPECT_EQ(S.CommBaud, 5);
    EXPECT_EQ(S.CommFrame, 12);
    EXPECT_TRUE(S.CommChanged);
    // Automatic detection (from a hand-edited ini file) has no entry: it stays.
    S.CommBaud = 6;
    // The list has entries 0 to 5, so a stored 6 selects nothing (-1). OK must not write that -1
    // back over the 6.
    OnPage(S, DlgGlobalSettings::PageComm,
           [](SettingsPage& p) { EXPECT_EQ(Ctl<WComboBox>(&p, "combo_baud")->GetSelected(), -1); });
    EXPECT_EQ(S.CommBaud, 6);
}

// 269 is 256 + 13, so the box shows 13. Up at 255 wraps round to 0 instead of stopping or reaching
// 256, and the 0 is stored as text.
TEST_F(ConnPages, CommUpDownsShowTheStoredCodeAndDelay)
{
    S.CommTermChar = "269";   // cut to its low 8 bits
    S.CommSendDelay = "120";
    OnPage(S, DlgGlobalSettings::PageComm, [](SettingsPage& p) {
        EXPECT_STREQ(Ctl<WTextBox>(&p, "textb_1")->GetText().c_str(), "13");
        EXPECT_STREQ(Ctl<WTextBox>(&p, "textb_2")->GetText().c_str(), "120");
        auto* term = Ctl<WTextBox>(&p, "textb_1");
        term->SetText("255");
        // The key is sent to the dialog, not to the box, so the box needs the focus first.
        term->SetFocus();
        Key(*p.GetDialog(), "Up");
        EXPECT_STREQ(term->GetText().c_str(), "0");
    });
    EXPECT_STREQ(S.CommTermChar.c_str(), "0");
}

TEST_F(ConnPages, CommChangedComesFromThePortOrFromABoundControl)
{
    // 54491 and a checked echo box equal the values of a fresh Settings, so the first case writes
    // both controls without changing anything and the flag must stay false. Each other case
    // changes one of the two.
    struct Case { const char* what; int port; bool echo; bool changed; } cases[] = {
        {"nothing", 54491, true, false}, {"port", 2000, true, true}, {"check box", 54491, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Settings for each case, so that a CommChanged set by one case cannot show up in
        // the next.
        Settings s;
        OnPage(s, DlgGlobalSettings::PageComm, [&](SettingsPage& p) {
            p.FindControl("numedit_TCPPort")->SetText(std::to_string(c.port));
            Ctl<WCheckBox>(&p, "checkbox_LocalEcho")->SetChecked(c.echo);
        });
        EXPECT_EQ(s.CommTCPPort, c.port);
        EXPECT_EQ(s.CommLocalEcho, c.echo);
        EXPECT_EQ(s.CommChanged, c.changed);
    }
}

TEST_F(ConnPages, PortBoxesTakeDigitsAndTheRangeOnly)
{
    // The port box of the link page is enabled in service mode only, and the same cases run on
    // both pages.
    ServiceMode = true;
    // 1023 and 65536 lie just outside the range, 1024 is its lowest value. In the last case x, the
    // minus sign and the blank are dropped; the digits 6, 5, 5, 3, 5 fill the box, and the 9 is
    // refused as a sixth digit.
    struct Case { const char* typed; const char* shown; const char* box; } cases[] = {
        {"1023", "1023", "Port:\r\n1023 is out of range\r\nValid range is: 1024 to 65535\r\n"},
        {"65536", "65536", "Port:\r\n65536 is out of range\r\nValid range is: 1024 to 65535\r\n"},
        {"", "", "Port:\r\n\"\" is not a valid number\r\n"},
        {"1024", "1024", nullptr},
        {"6x5-535 9", "65535", nullptr},   // letters, the sign and blanks are swallowed; 5 digits at most
    };
    for (int page : {DlgGlobalSettings::PageComm, DlgGlobalSettings::PageLink}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(page) + " " + c.typed);
            Settings s;
            OnPage(s, page, [&](SettingsPage& p) {
                WWindow* box = p.FindControl(page == DlgGlobalSettings::PageComm ? "numedit_TCPPort" : "numedit_tcpport");
                box->SetText("");
                box->SetFocus();
                Type(*p.GetDialog(), c.typed);
                EXPECT_STREQ(box->GetText().c_str(), c.shown);
                DialogScript boxes;
                if (c.box) boxes.ExpectBox("Invalid Input", c.box);
                // Validate is called directly, with the expected message box scripted just before
                // it. Input it refuses then leaves by Cancel, so only accepted ports are compared
                // with the settings.
                EXPECT_EQ(p.Validate(), c.box == nullptr);
            }, c.box == nullptr);
            if (!c.box) {
                EXPECT_EQ(page == DlgGlobalSettings::PageComm ? s.CommTCPPort : s.LinkTCPPort, atoi(c.shown));
            }
        }
    }
}

// 80 is below the valid range, yet OK must succeed (result 1) while the box is disabled, leaving
// value and LinkChanged alone. The second run, in service mode, shows that the same box is then
// enabled and stored.
TEST_F(ConnPages, LinkPortBoxOutsideServiceModeIsNeitherCheckedNorStored)
{
    S.LinkTCPPort = 80;   // from an edited ini file
    int r = OnPage(S, DlgGlobalSettings::PageLink, [](SettingsPage& p) {
        WWindow* box = p.FindControl("numedit_tcpport");
        EXPECT_FALSE(box->GetEnabled());
        EXPECT_STREQ(box->GetText().c_str(), "80");
        EXPECT_TRUE(p.Validate());
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(S.LinkTCPPort, 80);
    EXPECT_FALSE(S.LinkChanged);
    ServiceMode = true;
    OnPage(S, DlgGlobalSettings::PageLink, [](SettingsPage& p) {
        EXPECT_TRUE(p.FindControl("numedit_tcpport")->GetEnabled());
        p.FindControl("numedit_tcpport")->SetText("65535");
    });
    EXPECT_EQ(S.LinkTCPPort, 65535);
    EXPECT_TRUE(S.LinkChanged);
}

// Unlike the list of the terminal page, this one has a seventh entry, index 6, for automatic
// detection. It is stored as plain index 6, like any other choice.
TEST_F(ConnPages, LinkBaudListEndsWithAuto)
{
    struct Case { int choose; int stored; } cases[] = {{6, 6}, {5, 5}};
    for (const Case& c : cases) {
        Settings s;
        OnPage(s, DlgGlobalSettings::PageLink, [&](SettingsPage& p) {
            auto* baud = Ctl<WComboBox>(&p, "combo_baud");
            ASSERT_EQ(baud->GetCount(), 7);
            EXPECT_STREQ(baud->GetItemText(6).c_str(), "Auto");
            EXPECT_EQ(baud->GetSelected(), 3);
            baud->SetSelected(c.choose);
            // Both option buttons are set by hand, so the expected LinkUseNet does not rest on one
            // button clearing the other.
            Ctl<WOptionButton>(&p, "optb_network")->SetChecked(true);
            Ctl<WOptionButton>(&p, "optb_rs232")->SetChecked(false);
        });
        EXPECT_EQ(s.LinkBaud, c.stored);
        EXPECT_EQ(s.LinkUseNet, 1);
    }
}

// Controls of both connection kinds stay enabled whichever option is checked. The port box of the
// link page is left out of the lists because it depends on service mode, which is off here.
TEST_F(ConnPages, NoControlDependsOnTheConnectionKind)
{
    struct Case { int page; const char* option; std::vector<const char*> controls; } cases[] = {
        {DlgGlobalSettings::PageComm, "optb_RS232",
         {"combo_baud", "combo_port", "lb_frame", "checkbox_RTSCTS", "textb_Host", "numedit_TCPPort", "cb_Ping"}},
        {DlgGlobalSettings::PageComm, "optb_Network", {"combo_baud", "combo_port", "lb_frame", "textb_Host"}},
        {DlgGlobalSettings::PageLink, "optb_rs232", {"combo_baud", "combo_port", "textb_Host", "cb_Ping"}},
        {DlgGlobalSettings::PageLink, "optb_network", {"combo_baud", "combo_port", "textb_Host", "cb_Ping"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        OnPage(S, c.page, [&](SettingsPage& p) {
            Ctl<WOptionButton>(&p, c.option)->SetChecked(true);
            for (const char* name : c.controls) EXPECT_TRUE(p.FindControl(name)->GetEnabled()) << name;
        }, false);
    }
}

TEST_F(ConnPages, HostBoxesSwallowWhiteSpace)
{
    for (int page : {DlgGlobalSettings::PageComm, DlgGlobalSettings::PageLink}) {
        Settings s;
        OnPage(s, page, [](SettingsPage& p) {
            auto* host = Ctl<WTextBox>(&p, "textb_Host");
            host->SetText("");
            host->SetFocus();
            // Typed as keys, since the filter works on input. The tab must be swallowed too: if it
            // moved the focus, ".lan" would miss the box.
            Type(*p.GetDialog(), " ho st\t.lan ");
            EXPECT_STREQ(host->GetText().c_str(), "host.lan");
        });
        EXPECT_STREQ((page == DlgGlobalSettings::PageComm ? s.CommHost : s.LinkHost).c_str(), "host.lan");
    }
}

// Names, IPv4 and IPv6 forms pass; characters with a meaning to a shell, blanks, a leading dash or
// dot, and doubled dots do not. A leading dash would look like an option to ping, and the "--" in
// the argument vector ends the options before the host as well.
TEST(Ping, HostsThatMayBePinged)
{
    struct Case { const char* host; bool ok; } cases[] = {
        {"controller-7.plant.example", true}, {"10.0.0.1", true}, {"::1", true}, {"fe80::1:2", true},
        {"a;reboot", false}, {"a&b", false}, {"a|b", false}, {"$(id)", false}, {"`id`", false},
        {"-f", false}, {".x", false}, {"a..b", false}, {"a b", false}, {"", false}, {":::", false},
        {"host>file", false},
    };
    for (const Case& c : cases) EXPECT_EQ(connpages::IsValidHost(c.host), c.ok) << c.host;
    EXPECT_EQ(connpages::PingArguments("h1"), (WVector<WString>{"ping", "-c", "10", "--", "h1"}));
}

// A fake ping first on PATH records its arguments and prints a line; a slow
// one lets the test look at the dialog while it runs.
class PingRun : public ConnPages {
protected:
    void SetUp() override
    {
        ConnPages::SetUp();
        mkdir((Dir / "bin").c_str(), 0700);
        Script(Dir / "bin/ping");
        // PATH now holds this one folder, which is why the script sets its own PATH before it
        // calls sleep.
        Path = std::make_unique<ScopedEnv>("PATH", Dir / "bin");
    }
    // A ping that records its arguments and runs until the test has looked
    // at the dialog (the file "seen"; at most 30 s), then answers.
    void Script(const std::string& path)
    {
        // Each argument is appended on a line of its own, so the file keeps growing over several
        // runs. The wait is at most 600 rounds of 0.05 s.
        std::ofstream(path) << "#!/bin/sh\nPATH=/usr/bin:/bin\nfor a in \"$@\"; do echo \"$a\" >> '" << Dir / "args"
                            << "'; done\nn=0\nwhile [ ! -e '" << Dir / "seen" << "' ] && [ $n -lt 600 ]; do sleep 0.05; "
                            << "n=$((n+1)); done\necho '64 bytes from 100% target'\n";
        // A file made by ofstream has no execute permission. The temporary stream is closed at the
        // end of its statement, so the script is complete by now.
        chmod(path.c_str(), 0700);
    }
    // Declared before Path and therefore destroyed after it, so the PATH override ends while the
    // folder still exists.
    TempDir Dir{"v560ping"};
    std::unique_ptr<ScopedEnv> Path;
};

TEST_F(PingRun, PingLocksTheDialogRunsTheArgumentVectorAndShowsTheOutput)
{
    for (int page : {DlgGlobalSettings::PageComm, DlgGlobalSettings::PageLink}) {
        SCOPED_TRACE(page);
        // Arguments of the first page would otherwise stand before those of the second, and a
        // leftover "seen" would let the ping answer before the probe has looked.
        unlink((Dir / "args").c_str());
        unlink((Dir / "seen").c_str());
        std::vector<bool> enabledWhileRunning;
        OnPage(S, page, [&](SettingsPage& p) {
            DlgGlobalSettings* d = p.GetDialog();
            Ctl<WTextBox>(&p, "textb_Host")->SetText("typed.host");
            WTimer probe;
            // Click returns after the ping has ended, so the dialog is examined from a timer that
            // fires meanwhile. Ticks before the lock do nothing.
            probe.TimerEvent.Bind([&](WObject*, WEventData*) {
                if (!d->IsBusy()) return false;
                for (const char* n : {"cb_OK", "cb_Cancel", "cb_Help", "tabctrl_1"})
                    enabledWhileRunning.push_back(d->FindControl(n)->GetEnabled());
                d->Close();
                // Creating this file releases the waiting script. It comes last, so the control
                // states and the close request belong to a running ping.
                std::ofstream(Dir / "seen") << "";
                return false;
            }, &probe);
            probe.Start(50);
            DialogScript boxes;
            // The percent sign must arrive unchanged, which it might not if the output were used
            // as a format string.
            boxes.ExpectBox("Ping", "64 bytes from 100% target\n");
            Ctl<WCommandButton>(&p, "cb_Ping")->Click();
            probe.Stop();
            EXPECT_FALSE(d->IsBusy());
            EXPECT_TRUE(d->GetVisible());   // the close request during the ping was refused
            EXPECT_TRUE(d->FindControl("cb_OK")->GetEnabled());
        }, false);
        // Without this check the loop below would pass on an empty list, that is, if the probe had
        // not met a busy dialog.
        EXPECT_FALSE(enabledWhileRunning.empty());
        for (bool e : enabledWhileRunning) EXPECT_FALSE(e);
        std::ifstream f(Dir / "args");
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The script records "$@", which leaves out the program name, so "ping" itself is not in
        // the file.
        EXPECT_EQ(all, "-c\n10\n--\ntyped.host\n");
    }
}

// An empty host is ignored silently, a malformed one brings exactly one message box. The missing
// argument file proves that the script did not run in either case.
TEST_F(PingRun, BadOrEmptyHostsStartNothing)
{
    struct Case { const char* host; bool box; } cases[] = {{"", false}, {"x;touch y", true}, {"a&&b", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        OnPage(S, DlgGlobalSettings::PageComm, [&](SettingsPage& p) {
            DialogScript boxes;
            if (c.box) boxes.ExpectBox("Invalid Input", "is not a valid host name or address");
            Ctl<WTextBox>(&p, "textb_Host")->SetText(c.host);
            Ctl<WCommandButton>(&p, "cb_Ping")->Click();
            EXPECT_EQ(boxes.Boxes().size(), c.box ? 1u : 0u);
        }, false);
        EXPECT_NE(access((Dir / "args").c_str(), F_OK), 0);
    }
}

TEST_F(PingRun, APingThatCannotStartUnlocksAtOnceWithoutABox)
{
    Path = nullptr;
    // This folder is not created, so the search along PATH finds no ping.
    ScopedEnv none("PATH", Dir / "empty");
    OnPage(S, DlgGlobalSettings::PageLink, [](SettingsPage& p) {
        DialogScript boxes;
        Ctl<WTextBox>(&p, "textb_Host")->SetText("10.0.0.1");
        Ctl<WCommandButton>(&p, "cb_Ping")->Click();
        EXPECT_TRUE(boxes.Boxes().empty());
        EXPECT_FALSE(p.GetDialog()->IsBusy());
        EXPECT_TRUE(p.GetDialog()->FindControl("cb_OK")->GetEnabled());
    }, false);
}

// The background sleep inherits the output pipe, so end of file would come only after 100 s; the
// dialog must finish when ping itself exits. Overwriting the script keeps the execute permission
// given in SetUp.
TEST_F(PingRun, APingThatLeavesAChildHoldingItsOutputStillEnds)
{
    // The child keeps the output pipe open long after ping itself has ended.
    std::ofstream(Dir / "bin/ping") << "#!/bin/sh\nPATH=/usr/bin:/bin\nsleep 100 &\necho $! > '" << Dir / "child"
                                    << "'\necho 'reply'\n";
    OnPage(S, DlgGlobalSettings::PageComm, [](SettingsPage& p) {
        DialogScript boxes;
        boxes.ExpectBox("Ping", "reply");
        Ctl<WTextBox>(&p, "textb_Host")->SetText("10.0.0.1");
        Ctl<WCommandButton>(&p, "cb_Ping")->Click();
    }, false);
    std::ifstream f(Dir / "child");
    int child = 0;
    f >> child;
    // Must stop the test here: kill with process number 0 would signal the test's own process
    // group.
    ASSERT_GT(child, 0);
    kill(child, SIGTERM);
}
