// The main window offscreen: splash, status bar, pictures, placements,
// floating pages, posted events, settings dialog and the failed-check box.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "v560term/link/logs.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/watch.h"
#include "v560term/main/FormLaunch.h"
#include "v560term/main/FormTerm.h"
#include "v560term/base/pictures.h"
#include "v560term/main/startup.h"
#include "v560term/project/ProjectHandler.h"
#include "v560term/link/ProgressForm2.h"
#include "v560term/dialogs/dialogs.h"
#include "v560term/graphs/FormGraph.h"
#include "v560term/graphs/FormGraphWindow.h"
#include "v560term/sysdlg/syserrmsg.h"
#include "testkit/TempDir.h"
#include "loopbackcontroller.h"
#include "sim/Server.h"
#include "sim/simcore.h"
#include "wlib/testing.h"

namespace {

using wlib::testing::App;
using wlib::testing::DialogScript;
using wlib::testing::Grab;
using wlib::testing::Pump;


std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Failures : ::testing::Environment {
    void SetUp() override
    {
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
};
::testing::Environment* const FailuresEnv = ::testing::AddGlobalTestEnvironment(new Failures);


// A private folder with the ini file; the main form made on the build's
// interface-10 libraries and closed at the end.
class MainWindow : public ::testing::Test {
protected:
    std::unique_ptr<testkit::TempDir> Tmp;
    std::string Dir;
    std::unique_ptr<FormTerm> Form;

    void SetUp() override
    {
        App();
        Tmp = std::make_unique<testkit::TempDir>("v560main");
        Dir = Tmp->Path();
        mkdir((Dir + "/tmp").c_str(), 0700);
        setenv("TMP", (Dir + "/tmp").c_str(), 1);
    }
    void TearDown() override
    {
        Close();
        Tmp.reset();
    }
    std::string Ini() const { return Dir + "/v560term.ini"; }
    void WriteIni(const std::string& extra)
    {
        std::ofstream(Ini()) << "[LINK]\nLinkUseNet=1\nLinkHost=\"127.0.0.1\"\nLinkTCPPort=1\n\n[MISC]\n"
                                "DefaultTalixVer=7\n\n"
                             << extra;
    }
    void Open(const std::string& extra = "", const WVector<WString>& args = {})
    {
        if (!std::ifstream(Ini())) WriteIni(extra);
        ResetCommandLineSettings();
        IniResetForProgramFolder(WString(Dir) + "/");
        ModMgr::ResetIFVersion();
        WVector<WString> words{"-I", Ini(), "-l", V560_TEST_LIBBASE};
        words.insert(words.end(), args.begin(), args.end());
        ParseCommandLine(words);
        Form = std::make_unique<FormTerm>();
        ASSERT_TRUE(Form->Create(nullptr));
    }
    void Close()
    {
        if (!Form) return;
        if (Form->IsCreated()) Form->Close();
        Pump(50);
        Form.reset();
        SetTermCheckRoutine(nullptr);
    }
    TextPage* Text(int id) { return dynamic_cast<TextPage*>(Form->GetPage(id)); }
    // The form with its link set to the simulated controller.
    void OpenOn(const LoopbackController& controller)
    {
        ASSERT_NE(controller.Port, 0);
        std::ofstream(Ini()) << "[LINK]\nLinkUseNet=1\nLinkHost=\"127.0.0.1\"\nLinkTCPPort=" << controller.Port
                             << "\n\n[MISC]\nDefaultTalixVer=7\n";
        Open();
    }
};

// Cuts the link before the simulator goes, also when a step fails: the
// form's close would otherwise send through a link with nobody at its end.
struct CutAtEnd {
    FormTerm* Form;
    ~CutAtEnd()
    {
        if (Form->IsLinkConnected()) Form->RunMenuCommand(CmdLinkCut);
    }
};

// Runs its function when the main form takes it from its queue.
struct Probe : UsrEvent {
    std::function<void()> Fn;
    explicit Probe(std::function<void()> fn) : Fn(std::move(fn)) {}
    void Dispatch(WWindow*) override { Fn(); }
};

// The main menu's popup as it opens: its items enabled as the form says then.
void OpenPopup(FormTerm& form, const char* popup);

TEST_F(MainWindow, StatusBarPanesFollowTheirTable)
{
    Open();
    WStatusBar* sb = Form->GetStatusBar();
    ASSERT_NE(sb, nullptr);
    const int h = sb->GetHeight() - 6;
    auto find = [this](const char* n) { return Form->FindControl(n); };
    struct Row {
        const char* Name;
        WRect Expected;
    };
    // Pane 0 at 0 and pane 1 at 260: caption, picture and state at their lefts, 3 down.
    const Row rows[] = {
        {"label_1", {2, 3, 28, h}},   {"pict_LinkStatus", {30, 3, h, h}}, {"label_linkStatus", {50, 3, 200, h}},
        {"label_2", {265, 3, 40, h}}, {"pict_CommStatus", {305, 3, h, h}},
    };
    for (const Row& r : rows) {
        ASSERT_NE(find(r.Name), nullptr) << r.Name;
        EXPECT_EQ(find(r.Name)->GetRectangle(), r.Expected) << r.Name;
    }
    EXPECT_EQ(find("label_CommStatus")->GetRectangle().x, 325);
    EXPECT_EQ(sb->GetPartRect(1).x, 260);
    EXPECT_EQ(sb->GetPartRect(2).x, 520);
    // Link: the network address; terminal connection: port and baud, grey while closed.
    EXPECT_STREQ(Form->GetLinkStatusLabel()->GetText().c_str(), "127.0.0.1:1");
    EXPECT_STREQ(Form->GetCommStatusLabel()->GetText().c_str(), "COM2 / 9600 baud");
}

TEST(StatusPicture, NumbersByKindAndState)
{
    struct Row {
        int Kind;
        bool Connected;
        int Picture;
    } rows[] = {{0, false, 100}, {0, true, 101}, {1, false, 106}, {1, true, 105}};
    for (auto& r : rows) EXPECT_EQ(ConnectStatusBox::PictureFor(r.Kind, r.Connected), r.Picture);
    BmpTransparent none(7);
    EXPECT_FALSE(none.IsLoaded());
    EXPECT_EQ(none.Draw(nullptr, 0, 0, PictureBackground), 0);
}

TEST_F(MainWindow, StatusPicturesShowTheStateOverTheBarColour)
{
    Open();
    ConnectStatusBox* box = Form->GetLinkStatusBox();
    ASSERT_NE(box, nullptr);
    const WColor red = WRGB(255, 0, 0), yellow = WRGB(255, 255, 0);
    auto probe = [&](bool connected) {
        box->SetConnected(connected);
        Pump(20);
        return Grab(*box);
    };
    auto cut = probe(false);
    ASSERT_GE(cut.Width(), 12);
    EXPECT_EQ(cut.Pixel(2, 2), red);          // on the cross
    EXPECT_EQ(cut.Pixel(7, 7), red);
    EXPECT_NE(cut.Pixel(0, 0), PictureBackground);   // the key colour is not drawn
    const WColor bar = cut.Pixel(0, 0);
    auto up = probe(true);
    EXPECT_EQ(up.Pixel(10, 1), yellow);       // in the flash
    EXPECT_NE(up.Pixel(2, 2), red);
    EXPECT_EQ(up.Pixel(0, 0), bar);
    // The terminal connection's picture is of the same kind and closed.
    auto comm = Grab(*Form->GetCommStatusBox());
    EXPECT_EQ(comm.Pixel(2, 2), red);
}

// Stored placements against a screen of SW x SH: a left edge beyond SW - 50 or
// a top beyond SH - 100 goes to 0; a rectangle past the right or bottom edge
// is cut there; values that are no numbers, and sizes of 0 or less, keep the
// current ones.
TEST_F(MainWindow, PlacementsAreClampedToTheScreen)
{
    Open();
    WRect s = wlib::GetScreenSize();
    const int SW = s.w, SH = s.h;
    struct Row {
        std::string Section;   // the stored keys, "" for none
        WRect Expected;
    };
    const WRect start{11, 22, 333, 244};
    auto keys = [](const std::string& x, const std::string& y, const std::string& w, const std::string& h) {
        return "X = " + x + "\nY = " + y + "\nW = " + w + "\nH = " + h + "\n";
    };
    auto n = [](int v) { return std::to_string(v); };
    const Row rows[] = {
        {"", start},
        {keys("40", "50", "300", "200"), {40, 50, 300, 200}},
        {keys("-5", "50", "300", "200"), {0, 50, 300, 200}},
        {keys(n(SW - 49), "50", "300", "200"), {0, 50, 300, 200}},
        {keys(n(SW - 50), "50", "300", "200"), {SW - 50, 50, 50, 200}},
        {keys("40", "-1", "300", "200"), {40, 0, 300, 200}},
        {keys("40", n(SH - 99), "300", "200"), {40, 0, 300, 200}},
        {keys("40", n(SH - 100), "300", "200"), {40, SH - 100, 300, 100}},
        {keys("100", "50", n(SW), "200"), {100, 50, SW - 100, 200}},
        {keys("100", "50", "300", n(SH)), {100, 50, 300, SH - 50}},
        {keys("abc", "50", "x", "200"), {11, 50, 333, 200}},
        {keys("40", "50", "-5", "0"), {40, 50, 333, 244}},   // no size: the current one
    };
    for (const Row& r : rows) {
        {
            std::ofstream f(Ini());
            f << "[MISC]\nDefaultTalixVer=7\n";
            if (!r.Section.empty()) f << "\n[TabGraph]\n" << r.Section;
        }
        WRect got = start;
        Form->LoadPlacement(got, TabGraph);
        EXPECT_EQ(got, r.Expected) << r.Section;
    }
    Form->SavePlacement({5, 6, 700, 500}, TabGraph);
    EXPECT_NE(ReadAll(Ini()).find("[TabGraph]\nX = 5\nY = 6\nW = 700\nH = 500\n"), std::string::npos) << ReadAll(Ini());
}

TEST_F(MainWindow, StoredPlacementAndLastPathsOffTheirPlaceTakeDefaults)
{
    WriteIni("[MainWindow]\nX = 30\nY = 40\nW = 500\nH = 350\n\n[LASTFILES]\nLastCfgPath=\"/no/such/folder/\"\n"
             "LastOSPath=\"" + Dir + "/\"\n");
    Open();
    WRect r = Form->GetNormalRectangle();
    EXPECT_EQ(r.x, 30);
    EXPECT_EQ(r.y, 40);
    EXPECT_EQ(r.w, 500);
    EXPECT_EQ(r.h, 350);
    EXPECT_STREQ(Form->GetLastOSPath().c_str(), (Dir + "/").c_str());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(Form->GetLastCfgPath().c_str(), (std::string(cwd) + "/").c_str());
}

TEST_F(MainWindow, FloatingPageKeepsItsTextAndDocksThroughThePlaceholder)
{
    Open();
    WTabControl* tabs = Form->GetTabControl();
    ASSERT_EQ(tabs->GetItemCount(), TabIDMax);
    const char* captions[] = {"Build", "Exec", "Config", "SystemMsg", "UserMsg", "CommMsg", "Graph"};
    for (int i = 0; i < TabIDMax; ++i) EXPECT_STREQ(tabs->GetItemText(i).c_str(), captions[i]);
    EXPECT_EQ(tabs->GetSelected(), TabBuild);
    Form->OnControllerMsg(1, "first line", 0);
    tabs->SetSelected(TabSysMsg);
    Form->ToggleFloat(-1);
    ASSERT_TRUE(Form->IsFloating(TabSysMsg));
    EXPECT_STREQ(tabs->GetItemText(TabSysMsg).c_str(), "SystemMsg *");
    auto* blank = dynamic_cast<TabBlank*>(tabs->GetPage(TabSysMsg));
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->GetFloatingPage(), Form->GetPage(TabSysMsg));
    EXPECT_TRUE(Form->GetPage(TabSysMsg)->IsTopLevel());
    EXPECT_NE(Text(TabSysMsg)->GetText().str().find("first line"), std::string::npos);
    // Messages reach the page while it floats.
    Form->OnControllerMsg(2, "second line", 0);
    // "Capture Floating Window" closes the floating window, which docks it.
    auto* capture = dynamic_cast<WCommandButton*>(blank->FindControl("cb_1"));
    ASSERT_NE(capture, nullptr);
    EXPECT_STREQ(capture->GetText().c_str(), "Capture Floating Window");
    capture->Click();
    for (int i = 0; i < 100 && Form->IsFloating(TabSysMsg); ++i) Pump(20);
    ASSERT_FALSE(Form->IsFloating(TabSysMsg));
    EXPECT_STREQ(tabs->GetItemText(TabSysMsg).c_str(), "SystemMsg");
    EXPECT_EQ(tabs->GetPage(TabSysMsg), Form->GetPage(TabSysMsg));
    EXPECT_FALSE(Form->GetPage(TabSysMsg)->IsTopLevel());
    WString text = Text(TabSysMsg)->GetText();
    EXPECT_NE(text.str().find("first line"), std::string::npos);
    EXPECT_NE(text.str().find("second line"), std::string::npos);
    std::string ini = ReadAll(Ini());
    EXPECT_NE(ini.find("[TabSysMsg]\nX = "), std::string::npos) << ini;
}

TEST_F(MainWindow, FloatingWindowTooWideIsCutAtTheScreenEdge)
{
    WRect s = wlib::GetScreenSize();
    WriteIni("[TabComm]\nX = 100\nY = 60\nW = " + std::to_string(s.w) + "\nH = 300\n");
    Open();
    Form->ToggleFloat(TabCommMsg);
    ASSERT_TRUE(Form->IsFloating(TabCommMsg));
    WRect r = Form->GetPage(TabCommMsg)->GetNormalRectangle();
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.x + r.w, s.w);
    Form->ToggleFloat(TabCommMsg);
    EXPECT_FALSE(Form->IsFloating(TabCommMsg));
}

TEST_F(MainWindow, ClosingDocksFloatingPagesAndStoresTheirPlacements)
{
    Open();
    Form->ToggleFloat(TabGraph);
    Form->ToggleFloat(TabUserMsg);
    Close();
    std::string ini = ReadAll(Ini());
    for (const char* s : {"[TabGraph]", "[TabUserMsg]", "[MainWindow]"}) EXPECT_NE(ini.find(s), std::string::npos) << s;
    EXPECT_EQ(ini.find("[TabSysMsg]"), std::string::npos);
}

TEST_F(MainWindow, PostedEventsRunOnTheGuiThreadInPostingOrder)
{
    Open();
    constexpr int N = 40;
    auto worker = [](char tag) {
        for (int i = 0; i < N; ++i)
            PostToMainForm(std::make_unique<EvControllerMsg>(1, WString(std::string(1, tag) + std::to_string(i)), 0));
    };
    std::thread a(worker, 'A'), b(worker, 'B');
    a.join();
    b.join();
    auto lines = [this] {
        std::vector<std::string> out;
        // The page keeps what is on screen; its log keeps every message.
        std::istringstream in(ReadAll(LogMgr::GetLogPath(0).str()));
        for (std::string l; std::getline(in, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            if (!l.empty()) out.push_back(l);
        }
        return out;
    };
    for (int i = 0; i < 200 && lines().size() < 2 * N; ++i) Pump(10);
    auto got = lines();
    ASSERT_EQ(got.size(), size_t(2 * N));
    int nextA = 0, nextB = 0;
    for (auto& l : got) {
        int& next = l[0] == 'A' ? nextA : nextB;
        EXPECT_EQ(l.substr(1), std::to_string(next)) << l;
        ++next;
    }
    EXPECT_EQ(nextA, N);
    EXPECT_EQ(nextB, N);
}

TEST_F(MainWindow, ControllerMessagesByCode)
{
    Open();
    int shows = SysErrMsgShows();
    struct Row {
        int Code;
        const char* Text;
        int Asks, Shows;
        const char* SysMsg;   // what the system page then ends with, or null when unchanged
        const char* UserMsg;
    } rows[] = {
        {11, "0", 0, 0, nullptr, nullptr},          // no run-time error pending
        {11, "17", 1, 0, nullptr, nullptr},         // a run-time error is asked about
        {10001, "1", 1, 0, nullptr, nullptr},       // the switch message is not shown
        {10000, "hello user", 1, 0, nullptr, "hello user\r\n"},
        {3, "plain", 1, 0, "plain\r\n", nullptr},
        {1, "minor", 1, 0, "minor\r\n", nullptr},
        {5, "severe one", 1, 1, "severe one\r\n", nullptr},
        {5, "severe two", 1, 1, "severe two\r\n", nullptr},   // the box is still open
        {0, "severe three", 1, 1, "severe three\r\n", nullptr},
        {10000, "user while open", 1, 1, nullptr, "user while open\r\n"},  // the window keeps working
        {-1, nullptr, 1, 1, nullptr, nullptr},   // the user closes the box
        {0, "severe four", 1, 2, "severe four\r\n", nullptr},
    };
    for (auto& r : rows) {
        if (r.Code < 0) {
            ASSERT_TRUE(wlib::testing::ClickInModelessBox("V560 System Error", "OK"));
            Pump(20);
            EXPECT_FALSE(SysErrMsgActive());
            continue;
        }
        WString sys = Text(TabSysMsg)->GetText(), user = Text(TabUserMsg)->GetText();
        PostToMainForm(std::make_unique<EvControllerMsg>(r.Code, r.Text, 0));
        Pump(50);
        SCOPED_TRACE(r.Code);
        EXPECT_EQ(Form->RunTimeErrorAsks, r.Asks);
        EXPECT_EQ(SysErrMsgShows() - shows, r.Shows);
        std::string nowSys = Text(TabSysMsg)->GetText().str(), nowUser = Text(TabUserMsg)->GetText().str();
        if (r.SysMsg) EXPECT_TRUE(nowSys.size() >= strlen(r.SysMsg) && nowSys.ends_with(r.SysMsg)) << nowSys;
        else EXPECT_EQ(nowSys, sys.str());
        if (r.UserMsg) EXPECT_TRUE(nowUser.ends_with(r.UserMsg)) << nowUser;
        else EXPECT_EQ(nowUser, user.str());
    }
    EXPECT_TRUE(SysErrMsgActive());
    // Received terminal text goes to the CommMsg page.
    PostToMainForm(std::make_unique<EvCommMsg>(1, "from the terminal"));
    Pump(50);
    EXPECT_NE(Text(TabCommMsg)->GetText().str().find("from the terminal"), std::string::npos);
    CloseSysErrMsg();
}

WForm* LinkPage(WDialog& d)
{
    return static_cast<DlgGlobalSettings&>(d).GetPageForm(DlgGlobalSettings::PageLink);
}

TEST_F(MainWindow, GlobalSettingsStartPageCancelAndChangedLink)
{
    Open();
    Settings* s = GlobalSettings;
    {
        DialogScript script;
        int page = -1;
        script.OnDialog("DlgGlobalSettings", [&](WDialog& d) {
            page = static_cast<DlgGlobalSettings&>(d).GetPage();
            LinkPage(d)->FindControl("textb_Host")->SetText("10.1.2.3");
            d.EndDialog(0);
        });
        Form->ShowGlobalSettings(DlgGlobalSettings::PageLink);
        EXPECT_EQ(page, DlgGlobalSettings::PageLink);
    }
    EXPECT_STREQ(s->LinkHost.c_str(), "127.0.0.1");
    EXPECT_EQ(ReadAll(Ini()).find("10.1.2.3"), std::string::npos);
    {
        DialogScript script;
        int page = -1;
        script.OnDialog("DlgGlobalSettings", [&](WDialog& d) {
            page = static_cast<DlgGlobalSettings&>(d).GetPage();
            LinkPage(d)->FindControl("textb_Host")->SetText("10.1.2.3");
            // Outside service mode the port box is off: the old port stays.
            LinkPage(d)->FindControl("numedit_tcpport")->SetText("99999");
            static_cast<WCommandButton*>(d.FindControl("cb_OK"))->Click();
        });
        Form->ShowGlobalSettings(DlgGlobalSettings::PageComm);
        EXPECT_EQ(page, DlgGlobalSettings::PageComm);
    }
    EXPECT_STREQ(s->LinkHost.c_str(), "10.1.2.3");
    EXPECT_EQ(s->LinkTCPPort, 1);
    EXPECT_STREQ(Form->GetLinkStatusLabel()->GetText().c_str(), "10.1.2.3:1");
    EXPECT_NE(ReadAll(Ini()).find("10.1.2.3"), std::string::npos);
}

TEST(Splash, ShownCentredAndEndedByEscape)
{
    App();
    ShowSplash();
    ASSERT_TRUE(IsSplashShown());
    SplashForm* sp = GetSplash();
    EXPECT_STREQ(sp->GetText().c_str(), "Loading V560 ");
    WRect r = sp->GetRectangle(), work = wlib::GetWorkArea();
    EXPECT_LE(std::abs((r.x + r.w / 2) - (work.x + work.w / 2)), 2);
    EXPECT_LE(std::abs((r.y + r.h / 2) - (work.y + work.h / 2)), 2);
    wlib::testing::Key(*sp, "Esc");
    Pump(50);
    EXPECT_FALSE(IsSplashShown());
    EXPECT_EQ(GetSplash(), nullptr);
    // Other keys leave it up; the main form's close after its wait ends it.
    ShowSplash();
    wlib::testing::Key(*GetSplash(), "Backspace");
    Pump(50);
    EXPECT_TRUE(IsSplashShown());
    CloseSplash();
    EXPECT_FALSE(IsSplashShown());
}

TEST(FailedCheck, ShowsItsBoxAndEndsWith255)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again from its start and ends without any
    // clean-up: it takes the parent's folders (the runtime folder through
    // App(), the test's folder through the environment), which the parent
    // removes once the child has ended.
    App();
    std::unique_ptr<testkit::TempDir> own;
    std::string dir;
    if (const char* inherited = std::getenv("V560_DEATH_TEST_DIR")) {
        dir = inherited;
    } else {
        own = std::make_unique<testkit::TempDir>("v560main");
        dir = own->Path();
        setenv("V560_DEATH_TEST_DIR", dir.c_str(), 1);
    }
    EXPECT_EXIT(
        {
            std::ofstream(dir + "/v560term.ini") << "[MISC]\nDefaultTalixVer=7\n";
            App();
            setenv("TMP", dir.c_str(), 1);
            IniResetForProgramFolder(WString(dir) + "/");
            ParseCommandLine(WVector<WString>{"-I", dir + "/v560term.ini", "-l", V560_TEST_LIBBASE});
            auto* form = new FormTerm();
            form->Create(nullptr);
            DialogScript script;
            script.ExpectBox("Internal application ErrorMsg", "ID >= 0 && ID < TabIDMax").Inspect([](const wlib::BoxRequest& b) {
                std::fprintf(stderr, "box: %s\n", b.Text.c_str());
            });
            PostToMainForm(std::make_unique<EvTabClosed>(9));
            Pump(2000);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "box: Check failed: \n\nID >= 0 && ID < TabIDMax File: FormTerm.cpp, Line: [0-9]+");
    if (own) unsetenv("V560_DEATH_TEST_DIR");
}

}  // namespace

namespace {
TEST(Pictures, ProgressPicturesDecodeToWhatWasDrawn)
{
    App();
    RegisterTerminalPictures();
    for (int n : {ProgressPictureHost, ProgressPictureController, ProgressPictureData}) EXPECT_TRUE(wlib::HasResource(n)) << n;
    WBitmap host = WBitmap::FromResource(ProgressPictureHost);
    EXPECT_EQ(host.GetWidth(), 32);
    EXPECT_EQ(host.GetHeight(), 32);
    EXPECT_EQ(host.Pixel(10, 10), WRGB(0x30, 0x60, 0xC0));   // the screen
    EXPECT_EQ(host.Pixel(0, 0), WRGB(0xF0, 0xF0, 0xF0));
    WBitmap data = WBitmap::FromResource(ProgressPictureData);
    EXPECT_EQ(data.Pixel(9, 5), WRGB(0x40, 0x40, 0x40));     // the sheet's edge
    EXPECT_EQ(data.Pixel(12, 9), WRGB(0xF0, 0xC0, 0x00));    // a line on it
}

TEST_F(MainWindow, ServiceSwitchOnlyAddsTheServicePopup)
{
    Open();
    EXPECT_FALSE(Form->GetMenu()->HasItem(CmdSerialMonitor));
    Close();
    ServiceMode = true;
    Form = std::make_unique<FormTerm>();
    ServiceMode = false;
    IniResetForProgramFolder(WString(Dir) + "/");
    ModMgr::ResetIFVersion();
    ASSERT_TRUE(Form->Create(nullptr));
    for (int id : {CmdSysVolume, CmdSerialMonitor, CmdNetMonitor}) EXPECT_TRUE(Form->GetMenu()->HasItem(id)) << id;
    // It guards nothing: with the link cut its items are grey like the others.
    Form->GetMenu()->Command(CmdSerialMonitor);
    EXPECT_FALSE(Form->GetMenu()->IsEnabled(CmdSerialMonitor));
}
}  // namespace

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "v560term/commterm/TabComm.h"

namespace {
TEST_F(MainWindow, LinkStateTextsByConnectionKind)
{
    Open();
    Settings* s = GlobalSettings;
    struct Row {
        int UseNet, Port, Baud;
        const char* Host;
        int TcpPort;
        const char* Expected;
    } rows[] = {
        {0, 0, 6, "", 0, "COM1 / Auto"},
        {0, 2, 3, "", 0, "COM3 / 38400 baud"},
        {0, 8, 0, "", 0, "COM9 / 4800 baud"},
        {1, 0, 3, "192.168.0.7", 4242, "192.168.0.7:4242"},
    };
    for (auto& r : rows) {
        s->LinkUseNet = r.UseNet;
        s->LinkPort = r.Port;
        s->LinkBaud = r.Baud;
        s->LinkHost = r.Host;
        s->LinkTCPPort = r.TcpPort;
        Form->ShowLinkState(false);
        EXPECT_STREQ(Form->GetLinkStatusLabel()->GetText().c_str(), r.Expected);
        EXPECT_FALSE(Form->GetLinkStatusBox()->GetConnected());
    }
}

// A cut once chosen is shown at once: notices queued before it are handled
// while the link closes, and a run-time error among them reads nothing
// through the closing link (no request, no "Port is closed" box).
TEST_F(MainWindow, NoticesQueuedBeforeACutFindTheLinkCut)
{
    LoopbackController peer;
    sim::Controller& core = peer.Core;
    core.SetTLXError(17, {0x1234});
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    wlib::testing::DialogScript script;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "Link Cut" : "Link Cut with user messages on");
        // The cut's waits take the queued events at their first turn; a
        // thread kept from running past the whole wait (a machine far
        // overloaded) leaves them for after it, and the cut is made again.
        bool inside = false;
        for (int attempt = 0; attempt < 5 && !inside; ++attempt) {
            ASSERT_TRUE(Form->LinkConnect());
            if (round == 1) Form->RunMenuCommand(CmdUserSendEnable);
            const int asks = Form->RunTimeErrorAsks;
            bool cutReturned = false, connectedSeen = true, pictureSeen = true;
            auto probe = std::make_unique<Probe>([&] {
                inside = !cutReturned;
                connectedSeen = Form->IsLinkConnected();
                pictureSeen = Form->GetLinkStatusBox()->GetConnected();
            });
            PostToMainForm(std::make_unique<EvControllerMsg>(11, "17", 0));
            PostToMainForm(std::move(probe));
            const size_t before = core.LogSize();
            Form->RunMenuCommand(CmdLinkCut);
            cutReturned = true;
            Pump(50);
            EXPECT_EQ(Form->RunTimeErrorAsks, asks + 1);
            EXPECT_FALSE(Form->IsLinkConnected());
            EXPECT_FALSE(Form->GetLinkStatusBox()->GetConnected());
            if (!inside) continue;
            EXPECT_FALSE(connectedSeen);
            EXPECT_FALSE(pictureSeen);
            // Switching user messages off is all the cut sends.
            EXPECT_EQ(core.LogSize() - before, size_t(round)) << "requests since the cut was chosen";
        }
        EXPECT_TRUE(inside) << "the notices were never handled inside the cut";
    }
    for (auto& b : script.Boxes()) ADD_FAILURE() << "box " << b.Caption.str() << ": " << b.Text.str();
}

// The terminal connection over TCP to a peer of the test: received text
// reaches the CommMsg page, and the peer's close cuts the connection.
TEST_F(MainWindow, TerminalConnectionReceivesAndIsCutWhenThePeerCloses)
{
    int server = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    listen(server, 1);
    int port = ntohs(a.sin_port);
    WriteIni("[COMM]\nCommUseNet=1\nCommHost=\"127.0.0.1\"\nCommTCPPort=" + std::to_string(port) + "\n");
    Open();
    EXPECT_STREQ(Form->GetCommStatusLabel()->GetText().c_str(), ("127.0.0.1:" + std::to_string(port)).c_str());
    Form->GetMenu()->Command(CmdCommConnect);
    int peer = accept(server, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(TerminalIsConnected());
    EXPECT_TRUE(Form->GetCommStatusBox()->GetConnected());
    // Comm Connect is grey now and Comm Cut enabled.
    Form->GetMenu()->Command(CmdCommConnect);
    EXPECT_FALSE(Form->GetMenu()->IsEnabled(CmdCommConnect));
    EXPECT_TRUE(Form->GetMenu()->IsEnabled(CmdCommCut));
    TerminalSendLine("ping", 13);
    char buf[16] = {};
    EXPECT_EQ(recv(peer, buf, sizeof buf, 0), 6);
    EXPECT_STREQ(buf, "ping\r\n");   // over TCP a line ends with CR LF
    ASSERT_EQ(send(peer, "hello term", 10, 0), 10);
    for (int i = 0; i < 100 && Text(TabCommMsg)->GetText().str().find("hello term") == std::string::npos; ++i) Pump(10);
    EXPECT_NE(Text(TabCommMsg)->GetText().str().find("hello term"), std::string::npos);
    close(peer);
    for (int i = 0; i < 200 && TerminalIsConnected(); ++i) Pump(10);
    EXPECT_FALSE(TerminalIsConnected());
    EXPECT_FALSE(Form->GetCommStatusBox()->GetConnected());
    close(server);
}

TEST_F(MainWindow, PointingTheTerminalConnectionAtAHostDoesNotConnect)
{
    Open();
    Form->ConnectCommToHost("10.0.0.9");
    EXPECT_FALSE(TerminalIsConnected());
    EXPECT_EQ(GlobalSettings->CommUseNet, 1);
    EXPECT_STREQ(Form->GetCommStatusLabel()->GetText().c_str(), "10.0.0.9:54491");
    EXPECT_NE(ReadAll(Ini()).find("10.0.0.9"), std::string::npos);
}
}  // namespace

namespace {
// 0 marks the link up; 7 to 11 (the controller answered) leave it; any other
// code cuts a connected link.
TEST_F(MainWindow, LinkResultCodesAndTheLinkState)
{
    Open();
    struct Row {
        int Code;
        bool Result, ConnectedAfter;
    } rows[] = {{0, true, true}, {7, false, true}, {8, false, true}, {11, false, true},
                {1, false, false}, {12, false, false}, {-3, false, false}, {6, false, false}};
    for (auto& r : rows) {
        SCOPED_TRACE(r.Code);
        Form->ShowLinkState(r.Code != 0);
        EXPECT_EQ(Form->HandleLinkResult(r.Code), r.Result);
        EXPECT_EQ(Form->IsLinkConnected(), r.ConnectedAfter);
        EXPECT_EQ(Form->GetLinkStatusBox()->GetConnected(), r.ConnectedAfter);
    }
}
}  // namespace

namespace {
TEST_F(MainWindow, FileWatchRunsFromTheEndOfCreationUntilClose)
{
    Open();
    EXPECT_TRUE(Form->IsFileWatchRunning());
    Form->ToggleFloat(TabBuild);
    EXPECT_TRUE(Form->IsFileWatchRunning());
    Form->ToggleFloat(TabBuild);
    EXPECT_TRUE(Form->IsFileWatchRunning());
    Form->Close();
    Pump(20);
    EXPECT_FALSE(Form->IsFileWatchRunning());
}
}  // namespace

#include "v560term/main/menu.h"

namespace {
void OpenPopup(FormTerm& form, const char* popup)
{
    const auto& popups = MainMenuPopups(false);
    WMenuEventData d;
    for (size_t i = 0; i < popups.size(); ++i)
        if (std::string(popups[i]) == popup) d.Popup = int(i);
    ASSERT_GE(d.Popup, 0) << popup;
    form.GetMenu()->InitPopupMenuEvent.Fire(nullptr, &d);
}

// The popup rules as each popup opens, over the states they read.
TEST_F(MainWindow, PopupEnablingFollowsTheState)
{
    Open();
    WMenu* m = Form->GetMenu();
    struct Row {
        const char* Name;
        bool Connected;
        uint32_t IF;
        std::function<void()> Arrange;
        const char* Popup;
        std::vector<std::pair<int, bool>> Expected;
    };
    Settings* s = GlobalSettings;
    auto* cfg = dynamic_cast<TabFormCFG2*>(Form->GetPage(TabConfig));
    auto* tlx = dynamic_cast<TabFormTLX2*>(Form->GetPage(TabExec));
    const Row rows[] = {
        {"cut: only Discover", false, 10, [] {}, "System",
         {{1045, true}, {1046, false}, {1048, false}, {1050, false}, {1051, false}, {1058, false}}},
        {"cut with a remote display", false, 10, [s] { s->RemoteDisplay = "/usr/bin/rd"; }, "System",
         {{1045, true}, {1046, true}, {1048, false}}},
        {"connected at 5", true, 5, [s] { s->RemoteDisplay = ""; }, "System",
         {{1046, false}, {1048, false}, {1050, true}, {1053, true}, {1058, true}}},
        {"connected at 6", true, 6, [] {}, "System", {{1048, true}}},
        {"file system below 6", true, 5, [] {}, "V&560File", {{1065, false}}},
        {"file system at 6", true, 6, [] {}, "V&560File", {{1065, true}}},
        {"network link: no baud detection", false, 10, [s] { s->LinkUseNet = 1; }, "&Connect",
         {{1035, true}, {1036, false}, {1038, false}, {1041, true}, {1042, false}}},
        {"serial link", true, 10, [s] { s->LinkUseNet = 0; }, "&Connect", {{1035, false}, {1036, true}, {1038, true}}},
        {"no configuration shown", true, 10, [] {}, "Con&fig",
         {{1067, false}, {1068, true}, {1069, false}, {1071, true}, {1073, true}}},
        {"a configuration shown", true, 10, [this, cfg] {
             std::ofstream(Dir + "/a.cfg") << "MODULE 50 { } SLOT -1;\n";
             cfg->LoadFile(WFilePath((Dir + "/a.cfg").c_str()));
         }, "Con&fig",
         {{1067, true}, {1069, true}}},
        {"cut: configuration items grey", false, 10, [] {}, "Con&fig", {{1067, false}, {1068, false}}},
        {"an executable shown", false, 10,
         [tlx] {
             DialogScript unreadable;   // the library reports the missing file
             unreadable.ExpectBox("Error", "");
             tlx->LoadFile("/x/a.tlx");
         },
         "E&xec",
         {{1075, false}, {1082, false}, {1084, true}, {1085, false}}},
        {"connected exec", true, 10, [] {}, "E&xec", {{1075, true}, {1076, true}, {1078, true}, {1080, true}}},
        {"empty message pages", false, 10, [] {}, "&Msg",
         {{1088, false}, {1089, false}, {1090, false}, {1096, false}, {1103, false}}},
        {"a system message", true, 10, [this] { Form->OnControllerMsg(2, "x", 0); }, "&Msg",
         {{1088, true}, {1089, true}, {1090, true}, {1093, false}, {1096, true}, {1097, true}}},
        {"graph sending", true, 10, [] {}, "Gr&aph", {{1112, true}, {1113, true}, {1105, true}}},
        {"graph sending cut", false, 10, [] {}, "Gr&aph", {{1112, false}, {1113, false}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        r.Arrange();
        ModMgr::AssumeIFVersion(r.IF);
        Form->ShowLinkState(r.Connected);
        OpenPopup(*Form, r.Popup);
        for (auto [id, on] : r.Expected) EXPECT_EQ(m->IsEnabled(id), on) << id;
    }
    Form->ShowLinkState(false);
    ModMgr::AssumeIFVersion(10);
}
}  // namespace

#include "v560term/base/help.h"

namespace {
// F1 on the main window opens the help topic of the selected page: 2 to 8 in
// page order.
TEST_F(MainWindow, HelpShowsTheSelectedPagesTopic)
{
    Open();
    mkdir((Dir + "/v560hlpe").c_str(), 0700);
    SetHelpBaseFolder(WString(Dir) + "/");
    DialogScript script;
    for (int id = 0; id < TabIDMax; ++id) {
        Form->GetTabControl()->SetSelected(id);
        wlib::testing::Key(*Form, "F1");
        Pump(20);
        ASSERT_EQ(script.OpenedUrls().size(), size_t(id + 1));
        EXPECT_STREQ(script.OpenedUrls().back().c_str(), GetHelpAddress(WString(Dir) + "/", 0, 2 + id).c_str()) << id;
    }
    SetHelpBaseFolder("");
}
}  // namespace

#include "v560term/base/talixvers.h"

namespace {
// A TALIX version outside the table starts with the highest one (7, hardware
// 0, interface 10) and the settings take it; times are taken as UTC.
TEST_F(MainWindow, StartSettlesTheTalixVersionAndTheTimeZone)
{
    std::ofstream(Ini()) << "[MISC]\nDefaultTalixVer=9\nDefaultHW=1\n";
    Open();
    EXPECT_EQ(GetTalixVersion(), 7u);
    EXPECT_EQ(GetTalixHw(), 0u);
    EXPECT_EQ(GlobalSettings->DefaultTalixVer, 7);
    EXPECT_EQ(GlobalSettings->DefaultHW, 0);
    EXPECT_EQ(ModMgr::GetIFVersion(), 10u);
    ASSERT_NE(std::getenv("TZ"), nullptr);
    EXPECT_STREQ(std::getenv("TZ"), "GMT0");
}
}  // namespace

namespace {
// A target changed while its page is hidden is reloaded once, when its tab is
// selected; a shown or floating page reloads at once.
TEST_F(MainWindow, HiddenTargetViewsReloadOnceWhenSelected)
{
    Open();
    WTabControl* tabs = Form->GetTabControl();
    auto* cfg = dynamic_cast<TabFormCFG2*>(Form->GetPage(TabConfig));
    auto* tlx = dynamic_cast<TabFormTLX2*>(Form->GetPage(TabExec));
    tabs->SetSelected(TabSysMsg);
    int cfgLoads = cfg->Loads, tlxLoads = tlx->Loads;
    Form->RefreshTargetView(0);
    Form->RefreshTargetView(2);
    EXPECT_TRUE(Form->IsStale(0));
    EXPECT_TRUE(Form->IsStale(2));
    EXPECT_EQ(cfg->Loads, cfgLoads);
    tabs->SetSelected(TabConfig);
    EXPECT_EQ(cfg->Loads, cfgLoads + 1);
    EXPECT_FALSE(Form->IsStale(0));
    tabs->SetSelected(TabSysMsg);
    tabs->SetSelected(TabConfig);
    EXPECT_EQ(cfg->Loads, cfgLoads + 1);
    // Shown: at once, and nothing stays stale.
    Form->RefreshTargetView(0);
    EXPECT_EQ(cfg->Loads, cfgLoads + 2);
    EXPECT_FALSE(Form->IsStale(0));
    EXPECT_EQ(tlx->Loads, tlxLoads);
    tabs->SetSelected(TabExec);
    EXPECT_EQ(tlx->Loads, tlxLoads + 1);
}
}  // namespace

namespace {
TEST(RunTimeError, AskLocateOnlyWithAnErrorAndItsAddress)
{
    App();
    RunTimeErrorInfo none;
    DialogScript script;
    EXPECT_FALSE(none.AskLocate());   // no box without an error
    RunTimeErrorInfo info;
    info.ErrorCode = 17;
    info.ErrorAdr = std::make_unique<uint32_t[]>(2);
    info.ErrorAdr[0] = 4660;
    info.ErrorAdr[1] = 99;
    info.ErrorAdrCount = 2;
    RunTimeErrorInfo::SetTextSource([](int code) { return code == 17 ? WString("Division by zero") : WString(); });
    script.ExpectBox("Execution Aborted", "Runtime error 17 at address 4660:\r\n\"Division by zero\"").Answer(WIDOK);
    EXPECT_TRUE(info.AskLocate());
    script.ExpectBox("Execution Aborted", "Runtime error 17").Answer(WIDCANCEL);
    EXPECT_FALSE(info.AskLocate());
    RunTimeErrorInfo::SetTextSource(nullptr);
}
}  // namespace

namespace {
TEST_F(MainWindow, PointingTheLinkAtItsOwnHostChangesNothing)
{
    Open();
    Form->ShowLinkState(true);   // as after a connect over the network to 127.0.0.1
    std::string before = ReadAll(Ini());
    Form->ConnectLinkToHost("127.0.0.1");
    EXPECT_TRUE(Form->IsLinkConnected());
    EXPECT_EQ(ReadAll(Ini()), before);
    Form->ShowLinkState(false);
}
}  // namespace

namespace {
// Two project folders under the test's folder: "one" with all three targets,
// "two" with a main source and an executable; the main form follows the
// project into its folder, so the test's own current folder comes back.
class MainWindowProjects : public MainWindow {
protected:
    std::string One, Two;
    char Start[4096] = {};

    void SetUp() override
    {
        MainWindow::SetUp();
        ASSERT_NE(getcwd(Start, sizeof Start), nullptr);
        One = Dir + "/one/";
        Two = Dir + "/two/";
        mkdir(One.c_str(), 0700);
        mkdir(Two.c_str(), 0700);
        // The executables are of a version the library does not read: the
        // Exec page lists nothing for them, without an error box.
        for (const char* f : {"main.tlc", "main.cfg"}) std::ofstream(One + f) << "x\n";
        std::ofstream(Two + "main.tlc") << "x\n";
        for (const std::string& d : {One, Two}) std::ofstream(d + "main.tlx") << "TLX!200b";
    }
    void TearDown() override
    {
        MainWindow::TearDown();
        EXPECT_EQ(chdir(Start), 0);
    }
    // "one" first, then "two", as the terminal stores them.
    void WriteHistory()
    {
        WriteIni("[ProjectHistory]\nPath_0 = \"" + One + "\"\nTarget_0 = \"main.tlc;main.tlx;main.cfg\"\nPath_1 = \"" +
                 Two + "\"\nTarget_1 = \"main.tlc;main.tlx;\"\n");
    }
    std::string Caption() const { return Form->GetText().str(); }
    std::string Cwd() const
    {
        char b[4096];
        return getcwd(b, sizeof b) ? std::string(b) + "/" : std::string();
    }
    // The ids of File/Load Recent by position (0 for the separator).
    std::vector<int> RecentIds() const
    {
        std::vector<int> ids;
        WMenu* m = Form->GetMenu();
        for (int i = 0; i < m->GetItemCount("File/Load Recent"); ++i) ids.push_back(m->GetItemAt("File/Load Recent", i));
        return ids;
    }
    // The lines of section [ProjectHistory] of the ini file, blank lines left out.
    std::vector<std::string> History() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadAll(Ini()));
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] == '[') inside = line == "[ProjectHistory]";
            else if (inside && !line.empty()) lines.push_back(line);
        }
        return lines;
    }
};

const char* const Title = "Quorvant V560 Controller Terminal";

TEST_F(MainWindowProjects, StartProjectByCommandLineElseTheMostRecent)
{
    struct Row {
        const char* Name;
        WVector<WString> Args;
        bool SecondProject;   // else the first
    };
    const Row rows[] = {
        {"history head", {}, false},
        {"-tlx", {"-tlx", WString(Two + "main.tlx")}, true},
        {"-tlc before -tlx", {"-tlx", WString(One + "main.tlx"), "-tlc", WString(Two + "main.tlc")}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        WriteHistory();
        Open("", r.Args);
        const std::string& folder = r.SecondProject ? Two : One;
        EXPECT_EQ(Caption(), Title + std::string(" - ") + folder);
        EXPECT_EQ(Cwd(), folder);
        // The pages get the absolute targets; "two" has no configuration.
        auto* tlx = dynamic_cast<TabFormTLX2*>(Form->GetPage(TabExec));
        auto* cfg = dynamic_cast<TabFormCFG2*>(Form->GetPage(TabConfig));
        EXPECT_EQ(tlx->GetPath().GetPath().str(), folder + "main.tlx");
        EXPECT_EQ(cfg->GetPath().GetPath().str(), r.SecondProject ? std::string() : One + "main.cfg");
        Close();
    }
}

TEST_F(MainWindowProjects, RecentItemsReopenRemoveInvalidAndTheHistoryIsStored)
{
    WriteHistory();
    Open();
    ASSERT_NE(ProjectSingle::IsNextGen, nullptr);
    EXPECT_FALSE(ProjectSingle::IsNextGen());
    // The recent items come before the separator and Remove Invalid.
    EXPECT_EQ(RecentIds(), (std::vector<int>{2000, 2001, 0, CmdRemoveInvalid}));
    ASSERT_TRUE(Form->GetMenu()->Command(2001));
    EXPECT_EQ(Caption(), Title + std::string(" - ") + Two);
    EXPECT_EQ(Cwd(), Two);
    EXPECT_EQ(RecentIds(), (std::vector<int>{2000, 2001, 0, CmdRemoveInvalid}));
    // "one" loses its files: Remove Invalid drops it; "two" stays open.
    for (const char* f : {"main.tlc", "main.tlx", "main.cfg"}) std::remove((One + f).c_str());
    ASSERT_TRUE(Form->GetMenu()->Command(CmdRemoveInvalid));
    EXPECT_EQ(RecentIds(), (std::vector<int>{2000, 0, CmdRemoveInvalid}));
    EXPECT_EQ(Caption(), Title + std::string(" - ") + Two);
    Close();
    EXPECT_EQ(ProjectSingle::IsNextGen, nullptr);
    EXPECT_EQ(History(), (std::vector<std::string>{"Path_0 = \"" + Two + "\"", "Target_0 = \"main.tlc;main.tlx;\""}));
}

TEST_F(MainWindowProjects, ChangesOfTheOpenProjectReachCaptionAndFolder)
{
    WriteHistory();
    Open();
    ProjectSingle* p = Form->CurrentProject();
    ASSERT_NE(p, nullptr);
    // A change moves the caption and the current folder with the project.
    p->SetSinglePath(WString(Two));
    p->ClearTarget(ID_cfg);
    EXPECT_EQ(Caption(), Title + std::string(" - ") + Two);
    EXPECT_EQ(Cwd(), Two);
    // A project without a folder still gets the separator.
    p->Clear();
    EXPECT_EQ(Caption(), Title + std::string(" - "));
    // Another project object is none of the form's business.
    ProjectSingle other;
    other.SetSinglePath(WString(One));
    other.SetTarget(ID_tlc, WFilePath(WString(One + "main.tlc")), true);
    EXPECT_EQ(Caption(), Title + std::string(" - "));
}

// A checked configuration text floated and docked again: the new page shows
// the check's result, with the error's line marked, from one reading of the
// file.
TEST_F(MainWindowProjects, AMovedConfigPageShowsTheCheckFromOneReading)
{
    struct Row {
        const char* What;
        const char* Source;
        long Marked;
        const char* Label;
    } rows[] = {
        // Line 7 names its port with a number.
        {"an error", "# broken\nMODULE 100 {\n    PORT 0 { NAME \"AI1\"; GAIN 1.0; OFFSET 0.0; PREGAIN 4; FILTER 50; }\n"
                     "} SLOT 0;\n\nMODULE 220 {\n    PORT 0 { NAME 5; GAIN 1; OFFSET 0; }\n} SLOT 2;\n",
         7, "String constant expected"},
        {"correct", "MODULE 220 {\n    PORT 0 { NAME \"PumpSpeed1\"; GAIN 1; OFFSET 0; }\n} SLOT 2;\n", 0,
         "Configuration is correct!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.What);
        std::ofstream(One + "main.cfg", std::ios::binary | std::ios::trunc) << r.Source;
        WriteHistory();
        Open();
        auto page = [this] { return dynamic_cast<TabFormCFG2*>(Form->GetPage(TabConfig)); };
        ASSERT_EQ(page()->GetPath().GetPath().str(), One + "main.cfg");
        DialogScript script;
        Form->OnCheckConfig();
        ASSERT_EQ(page()->GetLabel()->GetText().str(), r.Label);
        int reads = 0;
        JTextBox::Reading = [&](const WFilePath&) { ++reads; };
        for (const char* move : {"floated", "docked"}) {
            SCOPED_TRACE(move);
            reads = 0;
            Form->ToggleFloat(TabConfig);
            Pump(20);
            EXPECT_EQ(reads, 1);
            EXPECT_EQ(page()->GetLabel()->GetText().str(), r.Label);
            EXPECT_EQ(page()->GetView()->GetMarkedLine(), r.Marked);
        }
        JTextBox::Reading = nullptr;
        EXPECT_TRUE(script.Boxes().empty());
        Close();
    }
}
}  // namespace

#include "wlib/WProcess.h"

namespace {
// The editor starts with an argument vector: a file name with blanks and
// shell characters stays one argument; a missing editor or a folder is
// reported and starts nothing.
TEST_F(MainWindow, EditorStartsWithAnArgumentVector)
{
    Open();
    const std::string editor = Dir + "/my editor";
    std::ofstream(editor) << "#!/bin/sh\n";
    std::vector<std::vector<std::string>> started;
    wlib::SetProcessHook([&](const WVector<WString>& argv) {
        std::vector<std::string> a;
        for (const WString& s : argv) a.push_back(s.str());
        started.push_back(a);
        return true;
    });
    const WVector<WString> args{"-n12", "/p/a b;rm -rf x.tlc"};
    Form->RunEditor(WString(editor), args, true);
    Form->RunEditor(WString(editor), args, false);
    {
        DialogScript script;
        script.ExpectBox("Error", "missing not found");
        script.ExpectBox("Error", "tmp is not an editor");
        Form->RunEditor(WString(Dir + "/missing"), args, true);
        Form->RunEditor(WString(Dir + "/tmp"), args, true);
    }
    wlib::SetProcessHook(nullptr);
    const std::vector<std::string> want{editor, "-n12", "/p/a b;rm -rf x.tlc"};
    EXPECT_EQ(started, (std::vector<std::vector<std::string>>{want, want}));
}

// The ASCII transfer's file dialog: the filters follow the extension of the
// file sent last, and the dialog starts in its folder with the first pattern.
TEST_F(MainWindow, AsciiSendOffersTheLastKindFirst)
{
    mkdir((Dir + "/data").c_str(), 0700);
    WriteIni("[LASTFILES]\nLastASCIIPath=\"" + Dir + "/data/values.csv\"\n");
    Open();
    DialogScript script;
    const std::string start = Dir + "/data/*.csv";
    script.ExpectFile().Cancel().Inspect([start](const wlib::FileRequest& f) {
        ASSERT_EQ(f.Filters.size(), 4u);
        EXPECT_EQ(f.Filters[0].Text.str(), "CSV File (*.csv)");
        EXPECT_EQ(f.Filters[0].Pattern.str(), "*.csv");
        EXPECT_EQ(f.InitialPath.str(), start);
        EXPECT_FALSE(f.Save);
    });
    Form->AsciiSendFile(20, 13);
    // Without a terminal connection the command itself stops first.
    DialogScript closed;
    closed.ExpectBox("Error", "Not Connected!");
    Form->OnAsciiSend();
}
}  // namespace

namespace {
// String messages of the controller program: 10000 goes to the UserMsg page
// with its lost count, any other code but 11000 is handed back untouched.
TEST_F(MainWindow, StringMessagesGoToTheirPages)
{
    Open();
    EXPECT_EQ(Form->DispatchStringMessage(10000, "from the program", 2), 0u);
    EXPECT_EQ(Text(TabUserMsg)->GetText().str(), "LOST 2 MESSAGE(S)\r\nfrom the program\r\n");
    EXPECT_EQ(Form->DispatchStringMessage(10002, "other", 0), 10002u);
    EXPECT_EQ(Form->DispatchStringMessage(12345, "other", 0), 12345u);
    EXPECT_EQ(Text(TabUserMsg)->GetText().str(), "LOST 2 MESSAGE(S)\r\nfrom the program\r\n");
    EXPECT_TRUE(Text(TabSysMsg)->GetText().IsEmpty());
}
}  // namespace

namespace {
// Link Cut and Link Connect at once while system messages still wait in the
// library (the watch thread held back, as when it falls behind a burst):
// those the page never showed are told by the LOST line before the first
// message of the new link.
TEST_F(MainWindow, AReconnectTellsTheMessagesItDroppedAsLost)
{
    LoopbackController peer;
    sim::Controller& core = peer.Core;
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    DialogScript script;
    CutAtEnd cut{Form.get()};
    ASSERT_TRUE(Form->LinkConnect());
    auto shows = [this](const std::string& s) { return Text(TabSysMsg)->GetText().str().find(s) != std::string::npos; };
    auto pumpUntil = [&](const std::string& s) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!shows(s) && std::chrono::steady_clock::now() < end) Pump(10);
        return shows(s);
    };
    core.PushMessage(7, "shown");
    ASSERT_TRUE(pumpUntil("shown\r\n"));
    StopWatchThread();
    for (int i = 0; i < 12; ++i) core.PushMessage(7, "old " + std::to_string(i));
    // Answered after them: the library holds all twelve.
    ASSERT_EQ(LinkNOP(Form.get(), 0), 0);
    Form->RunMenuCommand(CmdLinkCut);
    Form->RunMenuCommand(CmdLinkConnect);
    ASSERT_TRUE(Form->IsLinkConnected());
    StartWatchThread();
    core.PushMessage(7, "new");
    ASSERT_TRUE(pumpUntil("new\r\n"));
    EXPECT_EQ(Text(TabSysMsg)->GetText().str(), "shown\r\nLOST 12 MESSAGE(S)\r\nnew\r\n");
    for (auto& b : script.Boxes()) ADD_FAILURE() << "box " << b.Caption.str() << ": " << b.Text.str();
}
}  // namespace

namespace {
// The library counts the messages its full mailbox dropped in the next
// message it files, whatever that one is. Each count is told once: with its
// message where a page shows the message with it (the system and the user
// page), else at once as a line of its own on the system page, in its log too.
TEST_F(MainWindow, EachLostCountIsToldOnceWhateverMessageBringsIt)
{
    Open();
    DialogScript script;
    const struct {
        const char* What;
        int Code;
        const char* Text;
        int Lost;
        const char* Sys;    // what the system page and its log get
        const char* User;   // what the user page and its log get
    } rows[] = {
        {"a system message", 7, "plain", 3, "LOST 3 MESSAGE(S)\r\nplain\r\n", ""},
        {"a user message", 10000, "to the user", 4, "", "LOST 4 MESSAGE(S)\r\nto the user\r\n"},
        {"a graph sample", 11000, "1.5;2.0;", 5, "LOST 5 MESSAGE(S)\r\n", ""},
        {"a graph sample after no loss", 11000, "1.5;2.0;", 0, "", ""},
        {"a notice of no run-time error", 11, "0", 6, "LOST 6 MESSAGE(S)\r\n", ""},
        {"a notice of a run-time error", 11, "17", 7, "LOST 7 MESSAGE(S)\r\n", ""},
        {"the user-message switch", 10001, "1", 8, "LOST 8 MESSAGE(S)\r\n", ""},
        {"a string message for no page", 12345, "other", 9, "LOST 9 MESSAGE(S)\r\n", ""},
        {"a system message after no loss", 7, "plain again", 0, "plain again\r\n", ""},
    };
    std::string sys, user;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        PostToMainForm(std::make_unique<EvControllerMsg>(r.Code, r.Text, r.Lost));
        Pump(50);
        sys += r.Sys;
        user += r.User;
        EXPECT_EQ(Text(TabSysMsg)->GetText().str(), sys);
        EXPECT_EQ(Text(TabUserMsg)->GetText().str(), user);
    }
    EXPECT_EQ(ReadAll(LogMgr::GetLogPath(0).str()), sys);
    EXPECT_EQ(ReadAll(LogMgr::GetLogPath(1).str()), user);
    // The run-time error was asked about with the link cut: nothing to read.
    EXPECT_EQ(Form->RunTimeErrorAsks, 1);
    for (auto& b : script.Boxes()) ADD_FAILURE() << "box " << b.Caption.str() << ": " << b.Text.str();
}

// Bursts past the library's mailbox while the controller sends graph output
// (one line each 20 ms): the count of what was dropped comes with the next
// message filed, a graph sample, and the system page tells it before any
// line after. Two ways to lose messages: an overflow (the watch thread held
// back, as when it falls behind), and Link Cut with Link Connect at once.
TEST_F(MainWindow, MessagesDroppedAmidGraphOutputAreToldAsLost)
{
    LoopbackController peer;
    sim::Controller& core = peer.Core;
    const std::string yt = "[YTGRAPH_0]\r\nYData=\"A\"\r\n";
    core.PutFile("sys:ytgraph.ini", sim::Bytes(yt.begin(), yt.end()));
    core.SetGraphPeriod(20);
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    DialogScript script;
    CutAtEnd cut{Form.get()};
    // The watch thread takes the mailbox's messages without its breaks.
    WT->Pause = [](int) {};
    ASSERT_TRUE(Form->LinkConnect());
    auto* graph = dynamic_cast<FormGraph*>(Form->GetPage(TabGraph));
    ASSERT_NE(graph, nullptr);
    auto recorded = [graph] { return graph->GetGraphWindow()->GetModel().SampleCount; };
    auto pumpUntil = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) Pump(10);
        return done();
    };
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(0, l.find('\r')));
        return out;
    };
    const std::regex lostLine("LOST ([0-9]+) MESSAGE\\(S\\)");
    auto sendGraphs = [&] {
        Form->RunMenuCommand(CmdGraphSendEnable);
        const uint32_t before = recorded();
        return pumpUntil([&] { return recorded() > before + 2; });
    };
    const struct {
        const char* What;
        std::function<std::vector<std::pair<uint32_t, std::string>>()> Lose;   // what it pushed
    } rows[] = {
        {"an overflow, system and user lines",
         [&] {
             std::vector<std::pair<uint32_t, std::string>> burst;
             for (int i = 0; i < 300; ++i) burst.emplace_back(i % 2 ? 10000 : 7, "burst " + std::to_string(i));
             StopWatchThread();
             core.PushMessages(burst);
             // Answered after them: the library has filed or dropped them all.
             EXPECT_EQ(LinkNOP(Form.get(), 0), 0);
             StartWatchThread();
             return burst;
         }},
        {"a reconnect",
         [&] {
             std::vector<std::pair<uint32_t, std::string>> held;
             for (int i = 0; i < 12; ++i) held.emplace_back(7, "old " + std::to_string(i));
             StopWatchThread();
             core.PushMessages(held);
             EXPECT_EQ(LinkNOP(Form.get(), 0), 0);
             Form->RunMenuCommand(CmdLinkCut);
             Form->RunMenuCommand(CmdLinkConnect);
             EXPECT_TRUE(Form->IsLinkConnected());
             // What the controller sent before it took the connect's stop.
             core.PushMessage(11000, "1.5;");
             StartWatchThread();
             return held;
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        ASSERT_TRUE(sendGraphs());
        const size_t sysBefore = Text(TabSysMsg)->GetText().size(), userBefore = Text(TabUserMsg)->GetText().size();
        const auto pushed = r.Lose();
        auto sysAdded = [&] { return lines(Text(TabSysMsg)->GetText().str().substr(sysBefore)); };
        if (!pumpUntil([&] {
                auto now = sysAdded();
                return !now.empty() && std::regex_match(now.back(), lostLine);
            })) {
            ADD_FAILURE() << "no LOST line";
            continue;
        }
        core.PushMessage(7, "next");
        ASSERT_TRUE(pumpUntil([&] { return !sysAdded().empty() && sysAdded().back() == "next"; }));
        // The lines shown are the first ones pushed, each on its page in
        // order; the count comes once, after them and before the next line,
        // and takes in every one missing.
        std::vector<std::string> sys = sysAdded(), user = lines(Text(TabUserMsg)->GetText().str().substr(userBefore));
        ASSERT_GE(sys.size(), 2u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(sys[sys.size() - 2], m, lostLine)) << sys[sys.size() - 2];
        const size_t told = std::stoul(m[1]);
        const std::string tail = m[0].str() + "\r\nnext\r\n";
        sys.resize(sys.size() - 2);
        const size_t shown = sys.size() + user.size();
        ASSERT_LT(shown, pushed.size());
        std::vector<std::string> wantSys, wantUser;
        for (size_t i = 0; i < shown; ++i) (pushed[i].first == 10000 ? wantUser : wantSys).push_back(pushed[i].second);
        EXPECT_EQ(sys, wantSys);
        EXPECT_EQ(user, wantUser);
        EXPECT_GE(told, pushed.size() - shown);
        EXPECT_TRUE(ReadAll(LogMgr::GetLogPath(0).str()).ends_with(tail));
    }
    for (auto& b : script.Boxes()) ADD_FAILURE() << "box " << b.Caption.str() << ": " << b.Text.str();
}

// A burst of system lines past the library's mailbox, and then the
// controller falls silent: no message comes after the drops to carry their
// count, yet each line is shown or counted in a LOST line, in order, on the
// link that brought it: with the link up (twice in a row), before Link Cut
// is over (and not again at the next connect), and before a quit is over.
// The watch thread is held while the burst arrives, so that the mailbox
// overflows at the burst's tail whatever the scheduling; once it runs again
// it keeps its breaks, as in use.
TEST_F(MainWindow, ALossThatNoMessageFollowsIsToldOnItsLink)
{
    enum class Then { Silence, LinkCut, Quit };
    const struct {
        const char* What;
        Then End;
    } rows[] = {
        {"the link stays up", Then::Silence},
        {"Link Cut at once", Then::LinkCut},
        {"the window closed at once", Then::Quit},
    };
    const std::regex lostLine("LOST ([0-9]+) MESSAGE\\(S\\)");
    const std::regex burstLine("burst ([0-9]+)");
    // The lines the system log gained: each shown or counted once, in order.
    struct Told {
        size_t Accounted = 0, Shown = 0, LostLines = 0;
        bool InOrder = true;
        std::string Last;
    };
    auto tell = [&](const std::string& log) {
        Told t;
        std::istringstream in(log);
        std::smatch m;
        for (std::string l; std::getline(in, l);) {
            l = l.substr(0, l.find('\r'));
            t.Last = l;
            if (std::regex_match(l, m, lostLine)) {
                t.Accounted += std::stoul(m[1]);
                ++t.LostLines;
            } else if (std::regex_match(l, m, burstLine)) {
                t.InOrder = t.InOrder && std::stoul(m[1]) == t.Accounted;
                ++t.Accounted;
                ++t.Shown;
            } else {
                t.InOrder = false;
            }
        }
        return t;
    };
    auto burst = [](sim::Controller& core) {
        std::vector<std::pair<uint32_t, std::string>> lines;
        for (int i = 0; i < 300; ++i) lines.emplace_back(7, "burst " + std::to_string(i));
        core.PushMessages(lines);
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        LoopbackController peer;
        sim::Controller& core = peer.Core;
        ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
        DialogScript script;
        std::optional<CutAtEnd> cut;
        if (r.End != Then::Quit) cut.emplace(CutAtEnd{Form.get()});
        ASSERT_TRUE(Form->LinkConnect());
        // The system log, kept past the window's close (which removes it).
        const std::string log = Dir + "/sys" + std::to_string(&r - rows) + ".log";
        ASSERT_EQ(link(LogMgr::GetLogPath(0).c_str(), log.c_str()), 0);
        for (int round = 0; round < (r.End == Then::Silence ? 2 : 1); ++round) {
            SCOPED_TRACE(round);
            const size_t before = ReadAll(log).size();
            StopWatchThread();
            burst(core);
            // Answered behind the burst: each line of it was filed or dropped,
            // the tail dropped, as nothing was taken meanwhile.
            const int nop = LinkNOP(Form.get(), 0);
            StartWatchThread();
            ASSERT_EQ(nop, 0);
            if (r.End == Then::Silence) {
                // Silence: nothing more is sent, and a bounded wait ends as
                // soon as every line is accounted for.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (tell(ReadAll(log).substr(before)).Accounted < 300 && std::chrono::steady_clock::now() < end)
                    Pump(10);
            } else if (r.End == Then::LinkCut) {
                Form->RunMenuCommand(CmdLinkCut);
            } else {
                Close();
            }
            // What the page and its log had when the wait, the cut or the
            // close was over: every line shown or counted, in order, each
            // count before the line that follows it; the burst's tail was
            // lost and no line follows it, so its count comes last.
            const Told t = tell(ReadAll(log).substr(before));
            EXPECT_EQ(t.Accounted, 300u) << t.Shown << " lines shown";
            EXPECT_TRUE(t.InOrder);
            EXPECT_LT(t.Shown, 300u);
            EXPECT_TRUE(std::regex_match(t.Last, lostLine)) << t.Last;
        }
        if (r.End == Then::LinkCut) {
            // The count was told on the old link: the next one starts clean.
            const size_t before = ReadAll(log).size();
            Form->RunMenuCommand(CmdLinkConnect);
            ASSERT_TRUE(Form->IsLinkConnected());
            core.PushMessage(7, "new");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (ReadAll(log).find("new\r\n", before) == std::string::npos && std::chrono::steady_clock::now() < end)
                Pump(10);
            EXPECT_EQ(ReadAll(log).substr(before), "new\r\n");
        }
        for (auto& b : script.Boxes()) ADD_FAILURE() << "box " << b.Caption.str() << ": " << b.Text.str();
        cut.reset();
        Close();
    }
}

// Link AutoBaud on a serial link that is up replaces that link: what the
// library still holds of the old one (a flood the watch thread had not yet
// taken, whole or beyond the mailbox's 256) is shown, or counted, before
// AutoBaud is over, and the new link starts clean. The flood is held while
// the watch thread rests, so the mailbox holds just what each row says.
TEST_F(MainWindow, LinkAutoBaudTellsWhatTheOldLinkLeftOnIt)
{
    LoopbackController peer;
    sim::Controller& core = peer.Core;
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    const std::string line = peer.Srv.StartPty();
    ASSERT_FALSE(line.empty());
    setenv("V560_COM1", line.c_str(), 1);
    struct UnsetAtEnd {
        ~UnsetAtEnd() { unsetenv("V560_COM1"); }
    } unset;
    core.SetBaud(115200);   // the first rate tried
    // The flood is on the line at once, and the check behind it answered
    // within its second.
    peer.Srv.SetSerialPacing(false);
    GlobalSettings->LinkUseNet = 0;
    GlobalSettings->LinkPort = 0;
    DialogScript script;
    CutAtEnd cut{Form.get()};
    Form->RunMenuCommand(CmdLinkAutoBaud);
    ASSERT_TRUE(Form->IsLinkConnected());
    const std::string log = LogMgr::GetLogPath(0).str();
    auto waitFor = [&](const std::string& text, size_t from) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ReadAll(log).find(text, from) == std::string::npos && std::chrono::steady_clock::now() < end) Pump(10);
        return ReadAll(log).find(text, from) != std::string::npos;
    };
    const struct {
        int Flood;
        const char* Lost;   // the count told after the lines shown, or none
    } rows[] = {
        {250, nullptr},
        {300, "LOST 44 MESSAGE(S)\r\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Flood);
        const size_t before = ReadAll(log).size();
        StopWatchThread();
        std::vector<std::pair<uint32_t, std::string>> flood;
        std::string shown;
        for (int i = 0; i < r.Flood; ++i) {
            flood.emplace_back(7, "burst " + std::to_string(i));
            if (i < 256) shown += "burst " + std::to_string(i) + "\r\n";
        }
        core.PushMessages(flood);
        // Answered behind the flood: each line of it was filed or dropped.
        ASSERT_EQ(LinkNOP(Form.get(), 0), 0);
        StartWatchThread();
        Form->RunMenuCommand(CmdLinkAutoBaud);
        ASSERT_TRUE(Form->IsLinkConnected());
        EXPECT_EQ(Form->GetLinkStatusLabel()->GetText().str(), "COM1 / 115200 baud");
        // Told when AutoBaud was over: every line the old link brought.
        EXPECT_EQ(ReadAll(log).substr(before), shown + (r.Lost ? r.Lost : ""));
        // The new link's first message comes alone.
        const size_t after = ReadAll(log).size();
        core.PushMessage(7, "new");
        ASSERT_TRUE(waitFor("new\r\n", after));
        EXPECT_EQ(ReadAll(log).substr(after), "new\r\n");
    }
    for (auto& b : script.Boxes()) ADD_FAILURE() << "box " << b.Caption.str() << ": " << b.Text.str();
}

// A controller of another interface version than the loaded libraries':
// the connect's check reloads them and connects again. Lines that came on
// the first link before its version answer, and that the watch thread had
// not yet taken (it rests after a run of them), are shown before the new
// link's: the reload must not throw them away with the old library.
TEST_F(MainWindow, TheReconnectOfAVersionChangeTellsWhatTheOldLinkLeftOnIt)
{
    LoopbackController peer;
    sim::Controller& core = peer.Core;
    core.SetInterfaceVersion(9);
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    ASSERT_EQ(ModMgr::GetIFVersion(), 10u);
    DialogScript script;
    CutAtEnd cut{Form.get()};
    // The watch thread rests after its first run of lines until the first
    // link is gone (1.5 s at most, so that a stop of the thread still finds
    // it ending).
    std::atomic<bool> firstLinkGone{false};
    WT->Pause = [&](int) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (!firstLinkGone && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // The first version answer waits until the lines are on the line ahead of it.
    core.SetFault(0x0C, sim::Fault{sim::Fault::Hold, 10000, 1});
    const int Flood = 100;
    std::string shown;
    std::vector<std::pair<uint32_t, std::string>> flood;
    for (int i = 0; i < Flood; ++i) {
        flood.emplace_back(7, "old " + std::to_string(i));
        shown += "old " + std::to_string(i) + "\r\n";
    }
    bool pushed = false;
    WTimer watch;
    watch.TimerEvent.Bind(
        [&](WObject*, WEventData*) {
            if (!pushed) {
                for (const sim::LoggedRequest& q : core.Log())
                    if (q.Code == 0x0C) pushed = true;
                if (!pushed) return false;
                core.PushMessages(flood);
                core.ReleaseHeld();
            } else if (!core.HostOnLine()) {
                firstLinkGone = true;
            }
            return false;
        },
        &watch);
    watch.Start(5, true);
    EXPECT_TRUE(Form->LinkConnect());
    watch.Stop();
    firstLinkGone = true;
    ASSERT_TRUE(pushed);
    ASSERT_TRUE(Form->IsLinkConnected());
    EXPECT_EQ(ModMgr::GetIFVersion(), 9u);
    const std::string log = LogMgr::GetLogPath(0).str();
    // Told when the connect was over: every line the first link brought.
    EXPECT_EQ(ReadAll(log), shown);
    // The new link's first line comes alone.
    core.PushMessage(7, "new");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ReadAll(log).size() <= shown.size() && std::chrono::steady_clock::now() < end) Pump(10);
    Pump(50);
    EXPECT_EQ(ReadAll(log), shown + "new\r\n");
    for (auto& b : script.Boxes()) ADD_FAILURE() << "box " << b.Caption.str() << ": " << b.Text.str();
}

// The connect's check decides on the controller before a run-time error
// notice served in its waits (here: while the controller is late with its
// version): the notice reads nothing through the link and shows no box of its
// own, and the link is shown connected only once the check has passed. A
// refused controller gives one box, with the link shown cut, and its version
// is read once; a controller that passes has the notice handled after the
// check, as any other, and the next connect to a good controller works.
// While the check waits, Link Connect is grey and the link's pane says that
// the controller is being checked (not once the check is over); the count of
// messages lost before the notice is told once, kept or not.
TEST_F(MainWindow, TheConnectsCheckDecidesBeforeANoticeServedInItsWaits)
{
    LoopbackController peer;
    sim::Controller& core = peer.Core;
    core.SetTLXError(17, {0x1234});
    ASSERT_NO_FATAL_FAILURE(OpenOn(peer));
    CutAtEnd cut{Form.get()};
    // Link AutoBaud checks the controller it found on a serial line.
    const std::string line = peer.Srv.StartPty();
    ASSERT_FALSE(line.empty());
    setenv("V560_COM1", line.c_str(), 1);
    struct UnsetAtEnd {
        ~UnsetAtEnd() { unsetenv("V560_COM1"); }
    } unset;
    core.SetBaud(115200);   // the first rate tried
    const struct {
        const char* What;
        uint32_t Version;
        bool SysInfoRefused;   // the system information answered with an error
        bool InBurst;          // system messages come before and after the notice
        bool AutoBaud;         // Link AutoBaud on the serial line, else Link Connect
        const char* Box;       // the one box, or null: the check passes
    } rows[] = {
        {"an interface version not served", 11, false, false, false,
         "Version Mismatch!\r\nTerminal Version (10) does not support the Controller Interface Version (11)"},
        {"the system information answered with an error", 10, true, false, false, "Controller said: Unknown command"},
        {"the notice inside a burst", 11, false, true, false, "Version Mismatch!"},
        {"Link AutoBaud, an interface version not served", 11, false, false, true, "Version Mismatch!"},
        {"a controller that passes", 10, false, false, false, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        GlobalSettings->LinkUseNet = !r.AutoBaud;
        GlobalSettings->LinkPort = 0;
        core.ClearFaults();
        core.SetInterfaceVersion(r.Version);
        if (r.SysInfoRefused) core.SetFault(0x09, sim::Fault{sim::Fault::ErrorReply, 9});
        // The version comes once the notice has been served, 1.6 s late at most.
        core.SetFault(0x0C, sim::Fault{sim::Fault::Hold, 1600});
        core.ClearLog();
        const int asks = Form->RunTimeErrorAsks;
        const std::string sysBefore = Text(TabSysMsg)->GetText().str();
        DialogScript script;
        bool cutInBox = false, connectedInBox = false;
        auto linkShown = [this] { return Form->IsLinkConnected() || Form->GetLinkStatusBox()->GetConnected(); };
        if (r.Box)
            script.ExpectBox("Error", r.Box).Inspect([&](const wlib::BoxRequest&) { cutInBox = !linkShown(); });
        else
            script.ExpectBox("Execution Aborted", "Runtime error 17").Answer(WIDCANCEL).Inspect([&](const wlib::BoxRequest&) {
                connectedInBox = Form->GetLinkStatusBox()->GetConnected();
            });
        // What the window shows while the notice is served, and how long
        // the version had then been asked for.
        bool queued = false, boxBefore = true, pictureConnected = true, padConnected = true, cutEnabled = true,
             connectEnabled = true;
        std::string stateDuring;
        double askedAt = 0, late = 99;
        WTimer queue;
        queue.TimerEvent.Bind(
            [&](WObject*, WEventData*) {
                if (queued) return false;
                for (const sim::LoggedRequest& q : core.Log())
                    if (q.Code == 0x0C) {
                        askedAt = q.Time;
                        queued = true;
                        break;
                    }
                if (!queued) return false;
                for (int i = 0; r.InBurst && i < 3; ++i)
                    PostToMainForm(std::make_unique<EvControllerMsg>(7, WString("before " + std::to_string(i)), 0));
                PostToMainForm(std::make_unique<EvControllerMsg>(11, "17", 3));
                for (int i = 0; r.InBurst && i < 3; ++i)
                    PostToMainForm(std::make_unique<EvControllerMsg>(7, WString("after " + std::to_string(i)), 0));
                PostToMainForm(std::make_unique<Probe>([&] {
                    late = sim::Now() - askedAt;
                    boxBefore = !script.Boxes().empty();
                    pictureConnected = Form->GetLinkStatusBox()->GetConnected();
                    padConnected = Form->GetLaunchPad()->GetLinkConnected();
                    OpenPopup(*Form, "&Connect");
                    cutEnabled = Form->GetMenu()->IsEnabled(CmdLinkCut);
                    connectEnabled = Form->GetMenu()->IsEnabled(CmdLinkConnect);
                    stateDuring = Form->GetLinkStatusLabel()->GetText().str();
                    core.ReleaseHeld();
                }));
                return false;
            },
            &queue);
        queue.Start(5, true);
        if (r.AutoBaud) Form->RunMenuCommand(CmdLinkAutoBaud);
        else EXPECT_EQ(Form->LinkConnect(), r.Box == nullptr);
        queue.Stop();
        // A notice kept for after a check that passed is served as any other.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!r.Box && Form->RunTimeErrorAsks == asks && std::chrono::steady_clock::now() < end) Pump(10);
        Pump(50);

        ASSERT_TRUE(queued);
        EXPECT_LT(late, 1.5) << "the notice was not served while the version was awaited";
        EXPECT_FALSE(boxBefore);
        EXPECT_FALSE(pictureConnected);
        EXPECT_FALSE(padConnected);
        EXPECT_FALSE(cutEnabled);
        EXPECT_FALSE(connectEnabled);
        EXPECT_EQ(stateDuring, "Checking controller ...");
        EXPECT_EQ(Form->GetLinkStatusLabel()->GetText().str().find("Checking"), std::string::npos);
        EXPECT_EQ(script.Boxes().size(), 1u);
        std::vector<sim::LoggedRequest> log = core.Log();
        std::vector<uint8_t> codes;
        for (const auto& q : log) codes.push_back(q.Code);
        const auto version = std::find(codes.begin(), codes.end(), 0x0C);
        const auto info = std::find(codes.begin(), codes.end(), 0x09);
        if (r.Box) {
            EXPECT_TRUE(cutInBox);
            EXPECT_FALSE(linkShown());
            EXPECT_EQ(Form->RunTimeErrorAsks, asks);
            EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x0C), 1);
            EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x09), r.SysInfoRefused ? 1 : 0);
        } else {
            EXPECT_TRUE(connectedInBox);
            EXPECT_TRUE(Form->IsLinkConnected());
            EXPECT_TRUE(Form->GetLinkStatusBox()->GetConnected());
            EXPECT_EQ(Form->RunTimeErrorAsks, asks + 1);
            // The check's version and system information, then the notice's
            // own reading of them.
            EXPECT_EQ(std::count(codes.begin(), codes.end(), 0x0C), 2);
            EXPECT_TRUE(version != codes.end() && info != codes.end() && std::find(version + 1, codes.end(), 0x0C) > info);
        }
        // The notice's count, told once: as it came, not again when the
        // notice kept is handled after the check.
        if (r.InBurst) {
            EXPECT_EQ(Text(TabSysMsg)->GetText().str(), sysBefore +
                                                            "before 0\r\nbefore 1\r\nbefore 2\r\nLOST 3 MESSAGE(S)\r\n"
                                                            "after 0\r\nafter 1\r\nafter 2\r\n");
        } else {
            EXPECT_EQ(Text(TabSysMsg)->GetText().str(), sysBefore + "LOST 3 MESSAGE(S)\r\n");
        }
    }
}
}  // namespace
