// The CommMsg page: input history, Enter with echo and line ends, and the
// enabling of its tool bar and input line.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "testkit/TempDir.h"
#include "v560term/base/IniFile.h"
#include "v560term/base/settings.h"
#include "v560term/commterm/DlgCommFButton.h"
#include "v560term/commterm/TabComm.h"
#include "wlib/testing.h"
#include "take.h"

namespace {

std::string Drain(int fd, int ms)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

std::vector<std::string> Walk(CommHistory& h, const std::string& keys)
{
    std::vector<std::string> out;
    for (char k : keys) {
        std::string line;
        h.Move(k == 'u' ? -1 : 1, line);
        out.push_back(line);
    }
    return out;
}

struct Page : ::testing::Test {
    testkit::TempDir Dir;
    Settings S;
    TabComm* Tab = nullptr;
    int Master = -1, Slave = -1;
    void SetUp() override
    {
        wlib::testing::App();
        // The local button set lives in the program's ini file.
        Dir.Write("v560term.ini", "[CommF3]\nName = \"Hello\"\nCount = 2\nLine_0 = \"#greet\"\nLine_1 = \"!hi there\"\n");
        IniResetForProgramFolder(WString(Dir.Path()) + "/");
        IniSetInProgramDir(true);
        IniInit();
        char name[128];
        ASSERT_EQ(openpty(&Master, &Slave, name, nullptr, nullptr), 0);
        termios t;
        tcgetattr(Slave, &t);
        cfmakeraw(&t);
        tcsetattr(Slave, TCSANOW, &t);
        setenv("V560_COM5", name, 1);
        S.CommUseNet = 0;
        S.CommPort = 4;
        TheCommHandler().UseSettings = &S;
        TheCommHandler().PostEvent = [](int, const WString&) {};
        Tab = new TabComm();
        Tab->Create(nullptr);
        TheCommHistory().Clear();
    }
    void TearDown() override
    {
        TerminalDisconnect();
        TheCommHandler().UseSettings = nullptr;
        delete Tab;
        close(Master);
        close(Slave);
        IniResetForProgramFolder("");
    }
    void Enter(const std::string& text, bool shift = false, bool ctrl = false)
    {
        Tab->textb_Input->SetText(text);
        EXPECT_TRUE(Tab->OnKey(13, shift, ctrl, false));
    }
};

}  // namespace

TEST(CommHistory, KeepsThirtyTwoLinesAndWrapsBothWays)
{
    CommHistory h;
    std::string none;
    EXPECT_FALSE(h.Move(-1, none));
    h.Add("");
    EXPECT_TRUE(h.Lines().empty());
    h.Add("a");
    h.Add("b");
    h.Add("c");
    // Up from one past the newest: c, b, a, then round to c; Down goes on to a.
    EXPECT_EQ(Walk(h, "uuuu"), (std::vector<std::string>{"c", "b", "a", "c"}));
    EXPECT_EQ(Walk(h, "dd"), (std::vector<std::string>{"a", "b"}));

    // An edited recalled line goes back into its own slot.
    std::string line = "B2";
    ASSERT_TRUE(h.Move(-1, line));
    EXPECT_EQ(line, "a");
    EXPECT_EQ(h.Lines(), (std::vector<std::string>{"a", "B2", "c"}));

    CommHistory full;
    for (int i = 1; i <= 33; ++i) full.Add("line" + std::to_string(i));
    ASSERT_EQ(full.Lines().size(), 32u);
    EXPECT_EQ(full.Lines()[0], "line33");   // the first line was overwritten
    EXPECT_EQ(Walk(full, "uu"), (std::vector<std::string>{"line33", "line32"}));
    full.Add("line34");
    EXPECT_EQ(full.Lines()[1], "line34");
    EXPECT_EQ(Walk(full, "u"), (std::vector<std::string>{"line34"}));
}

TEST_F(Page, EnterSendsEchoesAndRemembers)
{
    ASSERT_TRUE(TerminalConnect());
    Tab->Show();
    Tab->Move(0, 0, 800, 600); // room for every line: the box drops what scrolled away
    wlib::testing::Pump(20);
    Tab->Layout();
    Tab->SetCommState(true);
    Tab->SetTermChar(13);
    struct Case {
        std::string Text;
        bool Shift, Ctrl;
        std::string Wire;
    } cases[] = {
        {"hello", false, false, "hello\r"},
        {"ctl", false, true, "ctl\r\n"},          // Ctrl alone: CR LF
        {"shift", true, false, "shift\r"},
        {"both", true, true, "both\r"},
        {"", false, false, "\r"},                   // only the line end; not remembered
    };
    for (const Case& c : cases) {
        Enter(c.Text, c.Shift, c.Ctrl);
        EXPECT_EQ(Take(Master, c.Wire.size()), c.Wire) << c.Text;
        EXPECT_EQ(Tab->textb_Input->GetText().str(), "");
    }
    EXPECT_EQ(Tab->textbox->GetText().str(), "hello\r\nctl\r\nshift\r\nboth\r\n\r\n");
    EXPECT_EQ(TheCommHistory().Lines(), (std::vector<std::string>{"hello", "ctl", "shift", "both"}));

    Tab->SetLocalEcho(false);
    Enter("quiet");
    EXPECT_EQ(Take(Master, 6), "quiet\r");
    EXPECT_EQ(Tab->textbox->GetText().str().find("quiet"), std::string::npos);

    // Typed as a user does.
    Tab->textb_Input->SetFocus();
    wlib::testing::Type(*Tab, "typed");
    wlib::testing::Key(*Tab, "Enter");
    EXPECT_EQ(Take(Master, 6), "typed\r");
    EXPECT_EQ(Drain(Master, 100), "");
    EXPECT_EQ(Tab->textb_Input->GetText().str(), "");

    // Up brings back the line just sent; Esc empties the input line.
    EXPECT_TRUE(Tab->OnKey(38, false, false, false));
    EXPECT_EQ(Tab->textb_Input->GetText().str(), "typed");
    EXPECT_TRUE(Tab->OnKey(27, false, false, false));
    EXPECT_EQ(Tab->textb_Input->GetText().str(), "");
    EXPECT_FALSE(Tab->OnKey('A', false, false, false));
}

TEST_F(Page, ToolbarAndInputFollowTextAndConnection)
{
    WToolBar* tb = Tab->GetToolBar();
    ASSERT_NE(tb, nullptr);
    Tab->SetCommState(false);
    EXPECT_FALSE(Tab->textb_Input->GetEnabled());
    EXPECT_FALSE(Tab->textbox->GetEnabled());
    EXPECT_FALSE(tb->IsEnabled(TabComm::ItemAscii));
    Tab->SetCommState(true);
    EXPECT_TRUE(Tab->textb_Input->GetEnabled());
    EXPECT_TRUE(tb->IsEnabled(TabComm::ItemAscii));

    Tab->ShowReceived("abc\r\n");
    EXPECT_TRUE(tb->IsEnabled(TabComm::ItemClear));
    EXPECT_TRUE(tb->IsEnabled(TabComm::ItemEdit));
    Tab->SetText("");
    for (int id : {TabComm::ItemSave, TabComm::ItemClear, TabComm::ItemEdit})
        EXPECT_FALSE(tb->IsEnabled(id)) << id;

    // Without a link the controller's set can be neither saved nor loaded.
    Tab->SetLinkState(false);
    EXPECT_FALSE(tb->IsEnabled(TabComm::ItemSaveSet));
    EXPECT_FALSE(tb->IsEnabled(TabComm::ItemLoadSet));
}

TEST_F(Page, FunctionButtonsRunTheirScriptAndKeepTheLocalSet)
{
    // Read from the ini file at set-up; the others keep their captions.
    EXPECT_EQ(Tab->cb_F[3]->GetText().str(), "Hello");
    EXPECT_EQ(Tab->cb_F[0]->GetText().str(), "F0");
    EXPECT_EQ(Tab->GetSet(0).Cmds[3], "#greet\r\n!hi there\r\n");

    // Without a connection a click does nothing.
    Tab->RunButton(3);
    EXPECT_TRUE(Tab->ButtonsEnabled);

    ASSERT_TRUE(TerminalConnect());
    Tab->Show();
    Tab->Move(0, 0, 800, 600);
    Tab->SetCommState(true);
    Tab->SetTermChar(13);
    Tab->SetLocalEcho(false);
    Tab->RunButton(3);
    EXPECT_FALSE(Tab->ButtonsEnabled);
    for (int i = 0; i < 3000 && !Tab->ButtonsEnabled; ++i) wlib::testing::Pump(10);
    EXPECT_TRUE(Tab->ButtonsEnabled);
    EXPECT_TRUE(Tab->cb_F[0]->GetEnabled());
    EXPECT_EQ(Take(Master, 9), "hi there\r");
    EXPECT_EQ(Drain(Master, 100), "");
    // The script's echo shows whatever the local echo says.
    EXPECT_EQ(Tab->textbox->GetText().str(), "hi there\r\n");

    // An edit of a local button is saved at once.
    wlib::testing::DialogScript script;
    script.OnDialog("DlgCommFButton", [](WDialog& d) {
        auto& dlg = static_cast<DlgCommFButton&>(d);
        dlg.textb_Name->SetText("Reset");
        dlg.textb_Cmds->SetText("!RESET");
        dlg.cb_Ok->Click();
    });
    Tab->EditButton(7);
    EXPECT_EQ(Tab->cb_F[7]->GetText().str(), "Reset");
    IniFile ini(WString(Dir / "v560term.ini"));
    ASSERT_TRUE(ini.Read());
    EXPECT_EQ(ini.GetString("CommF7", "Name", "").str(), "Reset");
    EXPECT_EQ(ini.GetString("CommF7", "Line_0", "").str(), "!RESET");
    EXPECT_EQ(ini.GetInt("CommF7", "Count", -1), 1);

    // "Remote" before any controller set: the captions, and empty scripts.
    Tab->optb_FV560->ClickEvent.Fire(Tab->optb_FV560, nullptr);
    EXPECT_EQ(Tab->GetCurrentSet(), 1);
    EXPECT_EQ(Tab->cb_F[7]->GetText().str(), "F7");
    Tab->optb_FLocal->ClickEvent.Fire(Tab->optb_FLocal, nullptr);
    EXPECT_EQ(Tab->cb_F[7]->GetText().str(), "Reset");
}
