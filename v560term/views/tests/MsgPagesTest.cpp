// The message pages: what the box and the log receive, the trimmed box, and
// the user page's input line with its history ring.
#include "v560term/link/logs.h"
#include "v560term/views/msgpages.h"
#include "v560term/views/tests/viewtest.h"

namespace {

class MsgPages : public ::testing::Test {
protected:
    tlxtest::TempDir Dir;
    void SetUp() override
    {
        wlib::testing::App();
        LogMgr::Init(WString(Dir.Path));
        TheUserHistory().Clear();
    }
    void TearDown() override { LogMgr::Done(); }
};

TEST_F(MsgPages, LostCountComesOnALineOfItsOwnBeforeTheMessage)
{
    TabFormSysMsg sys;
    TabFormUserMsg user;
    ASSERT_TRUE(sys.Create(nullptr));
    ASSERT_TRUE(user.Create(nullptr));
    sys.AddMessage("first", 0);
    sys.AddMessage("second", 3);
    user.AddMessage("hello", 0);
    EXPECT_EQ(sys.GetText().str(), "first\r\nLOST 3 MESSAGE(S)\r\nsecond\r\n");
    EXPECT_EQ(viewtest::ReadAll(LogMgr::GetLogPath(0).str()), "first\r\nLOST 3 MESSAGE(S)\r\nsecond\r\n");
    EXPECT_EQ(viewtest::ReadAll(LogMgr::GetLogPath(1).str()), "hello\r\n");
    WToolBar* tb = sys.GetToolBar();
    EXPECT_TRUE(tb->IsEnabled(MsgPage::ItemClear));
    EXPECT_TRUE(tb->IsEnabled(MsgPage::ItemSave));
    sys.SetText("");
    EXPECT_FALSE(tb->IsEnabled(MsgPage::ItemClear));
    EXPECT_FALSE(tb->IsEnabled(MsgPage::ItemEdit));
    EXPECT_FALSE(sys.HasText());
    sys.Destroy();
    user.Destroy();
}

// Shown on screen, the box keeps about one screen however many messages
// came; the log keeps them all.
TEST_F(MsgPages, BoxKeepsWhatIsVisibleAndTheLogEverything)
{
    TabFormSysMsg sys;
    ASSERT_TRUE(sys.Create(nullptr));
    sys.Move(50, 50, 400, 200);
    sys.Show();
    wlib::testing::Pump(20);
    std::string all;
    for (int i = 0; i < 400; ++i) {
        std::string m = "message " + std::to_string(i);
        sys.AddMessage(WString(m), 0);
        all += m + "\r\n";
    }
    wlib::testing::Pump(20);
    const std::string box = sys.GetText().str();
    EXPECT_LT(sys.textbox->GetLineCount(), 60);
    EXPECT_GE(box.size(), std::string("message 399\r\n").size());
    EXPECT_EQ(box.substr(box.size() - 13), "message 399\r\n");
    EXPECT_EQ(viewtest::ReadAll(LogMgr::GetLogPath(0).str()), all);
    sys.Destroy();
}

// Hidden, the box stays within its limit by dropping its oldest lines.
TEST_F(MsgPages, HiddenBoxStaysWithinItsLimit)
{
    TabFormSysMsg sys;
    ASSERT_TRUE(sys.Create(nullptr));
    for (int i = 0; i < 2000; ++i) sys.AddMessage(WString("line " + std::to_string(i)), 0);
    const std::string box = sys.GetText().str();
    EXPECT_LE(box.size(), 10000u);
    EXPECT_EQ(box.rfind("line ", 0), 0u);   // whole lines only
    EXPECT_EQ(box.substr(box.size() - 11), "line 1999\r\n");
    sys.Destroy();
}

// A burst that comes while a page has never been on screen (the notice box
// sends the user to it only afterwards) is all there once the page is shown:
// nothing of it was ever scrolled out of a view.
TEST_F(MsgPages, BurstBeforeThePageWasEverShownIsAllThereWhenItIs)
{
    for (bool user : {false, true}) {
        SCOPED_TRACE(user ? "UserMsg" : "SystemMsg");
        std::unique_ptr<MsgPage> page;
        if (user) page = std::make_unique<TabFormUserMsg>();
        else page = std::make_unique<TabFormSysMsg>();
        ASSERT_TRUE(page->Create(nullptr));
        page->Move(50, 50, 400, 200);
        std::string all;
        for (int i = 0; i < 6; ++i) {
            std::string m = "burst " + std::to_string(i);
            page->AddMessage(WString(m), 0);
            all += m + "\r\n";
        }
        page->Show();
        wlib::testing::Pump(20);
        EXPECT_EQ(page->GetText().str(), all);
        // Shown, the next message goes on from there.
        page->AddMessage("burst 6", 0);
        const std::string box = page->GetText().str();
        EXPECT_EQ(box.substr(box.size() - 9), "burst 6\r\n");
        page->Destroy();
    }
}

TEST_F(MsgPages, InputLineSendsAndKeepsARingOf32Lines)
{
    TabFormUserMsg page;
    ASSERT_TRUE(page.Create(nullptr));
    page.EnableInput(true);
    std::vector<std::string> sent;
    bool linkUp = true;
    auto keep = TabFormUserMsg::Sender;
    TabFormUserMsg::Sender = [&](const WString& l) {
        if (!linkUp) return false;
        sent.push_back(l.str());
        return true;
    };
    WTextBox* in = page.textb_Input;
    auto key = [&](int vk) { EXPECT_TRUE(page.OnInputKey(vk)); return in->GetText().str(); };
    const int Up = 38, Down = 40, Enter = 13, Esc = 27;
    // Nothing sent yet: Up and Down do nothing and are consumed.
    in->SetText("typed");
    EXPECT_EQ(key(Up), "typed");
    EXPECT_EQ(key(Down), "typed");
    EXPECT_EQ(key(Esc), "");
    for (int i = 1; i <= 33; ++i) {
        in->SetText(WString("line " + std::to_string(i)));
        EXPECT_EQ(key(Enter), "");
    }
    ASSERT_EQ(sent.size(), 33u);
    EXPECT_EQ(sent.back(), "line 33");
    struct Step {
        int Key;
        const char* Edit;   // typed over the line first, or null
        const char* Shown;
    } steps[] = {
        {Up, nullptr, "line 33"},
        {Up, nullptr, "line 32"},
        {Down, nullptr, "line 33"},
        {Down, nullptr, "line 2"},      // the oldest kept line; line 1 was overwritten
        {Up, "line 2 edited", "line 33"},
        {Down, nullptr, "line 2 edited"},   // the edit replaced the recalled entry
    };
    for (const Step& s : steps) {
        if (s.Edit) in->SetText(s.Edit);
        EXPECT_EQ(key(s.Key), s.Shown);
    }
    EXPECT_EQ(TheUserHistory().Lines().size(), 32u);
    // A line that cannot be sent stays and does not enter the history.
    linkUp = false;
    in->SetText("not sent");
    EXPECT_EQ(key(Enter), "not sent");
    EXPECT_EQ(TheUserHistory().Lines().size(), 32u);
    for (const std::string& l : TheUserHistory().Lines()) EXPECT_NE(l, "not sent");
    TabFormUserMsg::Sender = keep;
    page.Destroy();
}

TEST_F(MsgPages, TypedLineBecomesTheNewestEntryBeforeTheRecall)
{
    TabFormUserMsg page;
    ASSERT_TRUE(page.Create(nullptr));
    auto keep = TabFormUserMsg::Sender;
    TabFormUserMsg::Sender = [](const WString&) { return true; };
    WTextBox* in = page.textb_Input;
    for (const char* l : {"a", "b"}) {
        in->SetText(l);
        page.OnInputKey(13);
    }
    in->SetText("typed");
    page.OnInputKey(38);
    EXPECT_EQ(in->GetText().str(), "b");
    EXPECT_EQ(TheUserHistory().Lines(), (std::vector<std::string>{"a", "b", "typed"}));
    TabFormUserMsg::Sender = keep;
    page.Destroy();
}

}  // namespace
