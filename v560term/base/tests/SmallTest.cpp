// Version table, formatting, the scoped lock, the message boxes and help.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "testutil.h"
#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/base/help.h"
#include "v560term/base/settings.h"
#include "v560term/base/talixvers.h"
#include "wlib/WMessageBox.h"
#include "wlib/testing.h"

using wlib::testing::DialogScript;

// The two tables are not inverses of each other. Interface versions 7 and 8 both map to version 5,
// while version 5 maps to 8, so 7 sent through both functions comes back as 8.
TEST(TalixVersionTable, ConversionsBetweenLanguageAndInterfaceVersions)
{
    struct { uint32_t version, ifVersion; } toIf[] = {{3, 3}, {4, 6}, {5, 8}, {6, 9}, {7, 10}};
    for (auto& c : toIf) EXPECT_EQ(TalixVersionToIFVersion(c.version), c.ifVersion) << c.version;
    struct { uint32_t ifVersion, version; } toTalix[] = {{3, 3}, {6, 4}, {7, 5}, {8, 5}, {9, 6}, {10, 7}};
    for (auto& c : toTalix) EXPECT_EQ(IFVersionToTalixVersion(c.ifVersion), c.version) << c.ifVersion;
}

TEST(TalixVersionTable, CurrentVersionAndItsRow)
{
    // Starts with an empty message list and takes the place of the report routine until the test
    // ends, so the reports below land in a list that can be compared.
    ReportCapture reports;
    EXPECT_EQ(GetTalixVersionName(), "Unknown");   // nothing set yet in this process
    EXPECT_TRUE(SetTalixVersion(7, 1));
    EXPECT_EQ(GetTalixVersionIdx(), 5);
    EXPECT_EQ(GetTalixVersionName(), "7-NG");
    // A refused version does not leave the current one untouched: the index was 5 after (7, 1) and
    // is 4 once the two refused calls are through. The version reads 7 with hw 0 after the first
    // of them.
    EXPECT_FALSE(SetTalixVersion(9, 1));
    EXPECT_EQ(GetTalixVersion(), 7u);
    EXPECT_EQ(GetTalixHw(), 0u);
    EXPECT_FALSE(SetTalixVersion(2, 0));
    EXPECT_EQ(GetTalixVersionIdx(), 4);
    // A refusal is told by the return value alone; up to here nothing has been reported.
    EXPECT_TRUE(reports.Messages().empty());
    // Versions from a settings file or a controller that match no row are
    // reported; the terminal goes on.
    EXPECT_TRUE(SetTalixVersion(3, 1));
    // The pair (3, 1) is accepted although no row matches it. The index is then -1, and the name
    // falls back to the text used before a version was set.
    EXPECT_EQ(GetTalixVersionIdx(), -1);
    EXPECT_EQ(GetTalixVersionName(), "Unknown");
    EXPECT_EQ(IFVersionToTalixVersion(4), 0u);
    EXPECT_EQ(TalixVersionToIFVersion(8), 0u);
    // Capture builds these texts from kind, message, code, file and line. The line in talixvers is
    // part of the text, so moving the reporting lines there means changing the numbers here.
    std::vector<std::string> expected = {"Internal error: Invalid TalixVersion 3 hw: 1 (0, talixvers:87)",
                                         "Internal error: Invalid IFVersion 4 (0, talixvers:121)",
                                         "Internal error: Invalid TalixVersion 8 (0, talixvers:143)"};
    EXPECT_EQ(reports.Messages(), expected);
}

TEST(Formatting, CutAt4095AndDottedAddresses)
{
    std::string big(5000, 'x');
    // The text is cut without an error: of 5000 characters 4095 are kept.
    WString r = FormatStr("%s", big.c_str());
    EXPECT_EQ(r.GetLength(), 4095);
    EXPECT_EQ(FormatStr("%d-%s", 7, "a"), "7-a");
    EXPECT_EQ(IPToDotted(0), "0.0.0.0");
    // The highest byte comes first: C0 is 192, A8 is 168, 0A is 10 and 01 is 1.
    EXPECT_EQ(IPToDotted(0xC0A80A01ul), "192.168.10.1");
    EXPECT_EQ(IPToDotted(0xFFFFFFFFul), "255.255.255.255");
}

TEST(ScopedLock, EarlyReturnLeavesTheSection)
{
    WCriticalSection cs;
    auto op = [&](bool early) {
        SectionLock lock(cs);
        // The same thread enters a second time without blocking. Both locks have to leave on
        // return, or the section stays held once.
        SectionLock again(cs);   // recursive
        if (early) return 1;
        return 2;
    };
    EXPECT_EQ(op(true), 1);
    // Starts as false, so a thread that did not run its body fails the test too.
    std::atomic<bool> free{false};
    WThread t;
    // The try has to come from a second thread. The section is recursive, so this thread would get
    // in even if op had left it held.
    t.Create([&](void*) -> unsigned long { free = cs.TryEnter(); if (free) cs.Exit(); return 0; });
    t.Wait();
    EXPECT_TRUE(free);
}

namespace {
inline constexpr WControlSpec ID_Pad_Controls[] = {
    {101, WKind::TextBox, "textb_Target", "", 5, 5, 80, 12},
};
inline constexpr WFormSpec ID_Pad = {.resource = "ID_Pad", .name = "FormLaunch", .caption = "Launch", .w = 90,
                                     .h = 22, .controls = ID_Pad_Controls};

// Text handed to the failure reporter becomes a non-fatal gtest failure, so a wrong box fails the
// test while the rest of it still runs.
class Boxes : public ::testing::Test {
protected:
    void SetUp() override
    {
        wlib::testing::App();
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
};
}  // namespace

TEST_F(Boxes, CaptionsIconsAndTheLaunchPad)
{
    WForm pad(ID_Pad);
    ASSERT_TRUE(pad.Create());
    WWindow* box = pad.FindControl("textb_Target");
    box->SetFocus();
    struct Case { void (*show)(const WString&); const char* caption; unsigned style; } cases[] = {
        {ShowError, "Error", 0x10}, {ShowWarning, "Warning", 0x30}, {ShowInfo, "Info", 0x40}};
    // Three kinds of box, each with and without a launch pad, make six rounds. The pad must be
    // disabled only in the first three.
    for (bool withPad : {true, false}) {
        LaunchPad = withPad ? &pad : nullptr;
        for (auto& c : cases) {
            DialogScript script;
            script.ExpectBox(c.caption, "text\r\nline 2").Inspect([&](const wlib::BoxRequest& r) {
                EXPECT_EQ(r.Style, c.style);
                if (withPad) {
                    // While the box is open the launch pad takes no input.
                    EXPECT_FALSE(pad.GetEnabled());
                    // Typed while the box is open; the check after the loops expects that none of
                    // these characters arrived.
                    wlib::testing::Type(*box, "x");
                }
            });
            c.show("text\r\nline 2");
            EXPECT_TRUE(pad.GetEnabled());
        }
    }
    // The global must not outlive pad, which is a local of this test.
    LaunchPad = nullptr;
    EXPECT_EQ(box->GetText(), "");
    // The counter-check to the empty text above: the same helper does reach the control once the
    // pad is enabled, so the x was really held off and not lost by the helper.
    wlib::testing::Type(*box, "y");
    EXPECT_EQ(box->GetText(), "y");
}

TEST_F(Boxes, WorkerBoxesAreShownByTheGuiThread)
{
    DialogScript script;
    script.ExpectBox("Error", "from a worker").Inspect([](const wlib::BoxRequest&) { EXPECT_TRUE(wlib::IsGuiThread()); });
    WThread t;
    t.Create([](void*) -> unsigned long { ShowError("from a worker"); return 0; });
    // The GUI thread is busy with this wait while the worker asks for its box, and the box must
    // still run on the GUI thread. A worker that is not done within 5000 ms fails the test.
    EXPECT_TRUE(t.Wait(5000));
}

TEST_F(Boxes, FatalErrorEndsWith255)
{
    // The statement runs in a child process, so its exit does not end the test program. The script
    // is created inside it because the box appears there.
    EXPECT_EXIT(
        {
            DialogScript script;
            script.ExpectBox("Fatal Error", "no library\r\nPropgram aborted\r\n").Inspect([](const wlib::BoxRequest& r) {
                // An expectation that fails in the child would not count in the parent, so the
                // style travels through stderr and is matched there: 0x10 prints as 10.
                std::fprintf(stderr, "style %x\n", r.Style);
            });
            ShowFatalError("no library");
        },
        ::testing::ExitedWithCode(255), "style 10");
}

TEST_F(Boxes, CheckFailureBoxText)
{
    // Code 0 leaves out the "(= n)" part, and the folder is cut from the file name, so
    // c:\src\settings shows as settings. The second case has code -3 and gets its own line for it.
    EXPECT_EQ(ComposeCheckText("Check failed: ", "Ini != 0", 0, "c:\\src\\settings", 429),
              "Check failed: \n\nIni != 0 File: settings, Line: 429\n\n");
    EXPECT_EQ(ComposeCheckText("Internal error: ", "x", -3, "inifile", 1),
              "Internal error: \n\nx (= -3)\n\nFile: inifile, Line: 1\n\n");
    // The routine the main form installs: a failed check shows its box, then ends with 255.
    EXPECT_EXIT(
        {
            DialogScript script;
            script.ExpectBox("Internal application ErrorMsg", "Initialized File: v560ini, Line: 160")
                .Inspect([](const wlib::BoxRequest& r) { std::fprintf(stderr, "box style %x\n", r.Style); });
            SetTermCheckRoutine(TerminalCheckFailed);
            IniExists();   // before IniInit
        },
        ::testing::ExitedWithCode(255), "box style 10");
}

TEST(HelpTopics, PagesAndAnchors)
{
    // Topics outside the known ones, here 0, 33 and -1, fall back to the page of topic 1 with no
    // anchor. Topics 22 and 23 share one anchor.
    struct Case { int topic; const char* page; const char* anchor; } cases[] = {
        {1, "handbuch/minh1", ""}, {0, "handbuch/minh1", ""}, {33, "handbuch/minh1", ""}, {-1, "handbuch/minh1", ""},
        {2, "handbuch/minh3", "Build"}, {14, "handbuch/minh3", "GlobalSettings"},
        {22, "handbuch/minh3", "GlobalSettingsGraph"}, {23, "handbuch/minh3", "GlobalSettingsGraph"},
        {24, "handbuch/minh3", "GlobalSettingsMisc"}, {32, "handbuch/minh3", "Launchpad"},
    };
    for (auto& c : cases) {
        HelpTarget t = GetHelpTarget(c.topic);
        EXPECT_EQ(t.Page, c.page) << c.topic;
        EXPECT_EQ(t.Anchor, c.anchor) << c.topic;
    }
    // The language picks both the folder and the letter at the end of the page name: 0 gives
    // v560hlpe and minh3e, 1 gives v560hlpd and minh3d.
    EXPECT_EQ(GetHelpAddress("/opt/v560/", 0, 2), "file:///opt/v560/v560hlpe/handbuch/minh3e.html#Build");
    EXPECT_EQ(GetHelpAddress("/opt/v560/", 1, 5), "file:///opt/v560/v560hlpd/handbuch/minh3d.html#SystemMsg");
    // The # stays even when the anchor is empty.
    EXPECT_EQ(GetHelpAddress("/opt/v560/", 0, 99), "file:///opt/v560/v560hlpe/handbuch/minh1e.html#");
    // A # in the folder has to become %23, since a plain one would start the anchor and cut the
    // path short.
    EXPECT_EQ(GetHelpAddress("/my dir/#1/", 0, 1), "file:///my%20dir/%231/v560hlpe/handbuch/minh1e.html#");
}

TEST_F(Boxes, HelpOpensThePageOrExplainsWhyNot)
{
    TempDir dir;
    // The slash is needed because the help folder's name is appended directly to the base.
    SetHelpBaseFolder(dir.Path() + "/");
    GlobalSettings = new Settings;
    GlobalSettings->HelpLanguage = 1;
    {
        DialogScript script;
        script.ExpectBox("Error", "Help file " + dir.Path() + "/v560hlpd not found!");
        ShowContextHelp(2);
        EXPECT_TRUE(script.OpenedUrls().empty());
    }
    // Creating the folders is enough for the next block. The page itself does not exist, yet its
    // address is opened, so the check is for the folder and not for the page.
    std::filesystem::create_directories(dir.Path() + "/v560hlpd/handbuch");
    {
        DialogScript script;
        ShowContextHelp(2);
        ASSERT_EQ(script.OpenedUrls().size(), 1u);
        EXPECT_EQ(script.OpenedUrls()[0], "file://" + dir.Path() + "/v560hlpd/handbuch/minh3d.html#Build");
    }
    {
        DialogScript script;
        script.SetOpenUrlResult(false);
        EnvGuard env;
        // The guard puts the old PATH back at the end of this block.
        env.Set("PATH", dir.Path());   // no viewer there
        script.ExpectBox("Error", "No html help installed");
        ShowContextHelp(3);
    }
    // The settings were made by this test, so it deletes them and clears the global before other
    // tests can follow the pointer.
    delete GlobalSettings;
    GlobalSettings = nullptr;
    SetHelpBaseFolder("");
}
