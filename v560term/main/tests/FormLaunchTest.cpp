// The launch pad beside the main form: what it shows at the start, pinning
// in both directions, the transport picture that switches serial and
// network, the link state, the version dialog and closing as hiding.
#include "mainformfixture.h"

#include "v560term/base/talixvers.h"
#include "v560term/main/DlgVersion.h"
#include "v560term/main/FormLaunch.h"
#include "v560term/base/pictures.h"
#include "wlib/WMessageBox.h"
#include "wlib/WProcess.h"

namespace {

using wlib::testing::DialogScript;
using wlib::testing::Pump;

class LaunchPad : public MainFormFixture {
protected:
    FormLaunch* Pad = nullptr;
    void SetUp() override
    {
        Open();
        Pad = Form->GetLaunchPad();
        ASSERT_NE(Pad, nullptr);
    }
    WString Text(const char* name) { return Pad->FindControl(name)->GetText(); }
    bool Enabled(const char* name) { return Pad->FindControl(name)->GetEnabled(); }
};

TEST_F(LaunchPad, StartsPinnedWithTheStatesOfTheMainForm)
{
    EXPECT_EQ(Pad->GetText(), WString("V560 Launchpad"));
    EXPECT_EQ(Text("label_version"), WString("Version 7"));
    EXPECT_EQ(Text("cb_Link"), WString("Connect Link"));
    EXPECT_EQ(Text("cb_Comm"), WString("Connect Comm"));
    EXPECT_TRUE(Enabled("btn_version"));
    // No remote display in the settings.
    EXPECT_FALSE(Enabled("cb_RemoteDisplay"));
    EXPECT_EQ(Pad->GetLinkPicture(), LinkPictureNetCut);
    EXPECT_TRUE(Pad->IsPinned());
    EXPECT_EQ(Pad->GetPinImage(), 0);
    WRect m = Form->GetRectangle(), p = Pad->GetRectangle();
    EXPECT_EQ(p.x + p.w, m.x);
    EXPECT_EQ(p.y, m.y);
    // The client area ends right under the third target box, which starts
    // where the one above it ends and the first under Discover.
    WRect discover = Pad->FindControl("cb_Discover")->GetRectangle();
    int y = discover.y + discover.h;
    for (int kind = 0; kind < 3; ++kind) {
        WRect b = Pad->GetBox(kind)->GetRectangle();
        EXPECT_EQ(b.y, y) << kind;
        EXPECT_EQ(b.w, Pad->GetClientRectangle().w + 1);
        y += b.h;
    }
    EXPECT_EQ(Pad->GetClientRectangle().h, y);
}

TEST_F(LaunchPad, PinnedWindowsFollowEachOther)
{
    int padMoves = 0;
    Pad->MoveEvent.Bind([&](WObject*, WEventData*) { ++padMoves; return false; }, &padMoves);
    Pad->SetPinned(false);
    EXPECT_EQ(Pad->GetPinImage(), 1);
    WRect m = Form->GetRectangle();
    Form->Move(m.x + 40, m.y + 30, m.w, m.h);
    Pump(20);
    WRect p = Pad->GetRectangle();
    EXPECT_NE(p.x + p.w, m.x + 40);   // not pinned: the pad stays
    padMoves = 0;
    Pad->SetPinned(true);
    Pad->SetPinned(true);
    Pump(20);
    EXPECT_EQ(padMoves, 1);   // pinning twice moves once
    p = Pad->GetRectangle();
    EXPECT_EQ(p.x + p.w, m.x + 40);
    EXPECT_EQ(p.y, m.y + 30);
    // The main form drags the pad, and the pad the main form.
    Form->Move(m.x + 60, m.y + 10, m.w, m.h);
    Pump(20);
    p = Pad->GetRectangle();
    EXPECT_EQ((WRect{p.x + p.w, p.y, 0, 0}), (WRect{m.x + 60, m.y + 10, 0, 0}));
    Pad->Move(p.x + 5, p.y + 7, p.w, p.h);
    Pump(20);
    WRect m2 = Form->GetRectangle();
    EXPECT_EQ((WRect{m2.x, m2.y, m2.w, m2.h}), (WRect{p.x + 5 + p.w, p.y + 7, m.w, m.h}));
    // Released, neither follows.
    Pad->SetPinned(false);
    WRect before = Pad->GetRectangle();
    Form->Move(m.x, m.y, m.w, m.h);
    Pump(20);
    EXPECT_EQ(Pad->GetRectangle(), before);
    Pad->Move(before.x + 9, before.y, before.w, before.h);
    Pump(20);
    EXPECT_EQ(Form->GetRectangle().x, m.x);
}

// The link picture switches serial and network while the link is cut and
// saves the choice; the picture follows.
TEST_F(LaunchPad, TheLinkPictureSwitchesTheTransportAndSavesIt)
{
    auto* picture = dynamic_cast<WPictureButton*>(Pad->FindControl("pictbttn_Link"));
    ASSERT_NE(picture, nullptr);
    picture->Click();
    EXPECT_EQ(GlobalSettings->LinkUseNet, 0);
    EXPECT_NE(ReadAll(Dir / "v560term.ini").find("LinkUseNet = false"), std::string::npos);
    EXPECT_EQ(Pad->GetLinkPicture(), LinkPictureSerialCut);
    picture->Click();
    EXPECT_EQ(GlobalSettings->LinkUseNet, 1);
    EXPECT_NE(ReadAll(Dir / "v560term.ini").find("LinkUseNet = true"), std::string::npos);
    EXPECT_EQ(Pad->GetLinkPicture(), LinkPictureNetCut);
}

TEST_F(LaunchPad, TheLinkStateSetsButtonsAndPictures)
{
    auto* picture = dynamic_cast<WPictureButton*>(Pad->FindControl("pictbttn_Link"));
    Pad->SetLinkConnected(true);
    EXPECT_EQ(Text("cb_Link"), WString("Cut Link"));
    EXPECT_FALSE(Enabled("btn_version"));
    EXPECT_EQ(Pad->GetLinkPicture(), LinkPictureNetUp);
    EXPECT_TRUE(picture->IsPushed());
    Pad->SetLinkConnected(false);
    EXPECT_EQ(Text("cb_Link"), WString("Connect Link"));
    EXPECT_TRUE(Enabled("btn_version"));
    EXPECT_EQ(Pad->GetLinkPicture(), LinkPictureNetCut);
    EXPECT_FALSE(picture->IsPushed());
    Pad->SetCommConnected(true);
    EXPECT_EQ(Text("cb_Comm"), WString("Cut Comm"));
    Pad->SetCommConnected(false);
    EXPECT_EQ(Text("cb_Comm"), WString("Connect Comm"));
}

// The version dialog lists the versions with the current one selected; a
// double click on a row chooses it, Escape changes nothing.
TEST_F(LaunchPad, TheVersionDialogChoosesTheTalixVersion)
{
    auto run = [&](std::function<void(WDialog&)> fn) {
        DialogScript s;
        s.OnDialog("DlgVersion", std::move(fn));
        dynamic_cast<WPictureButton*>(Pad->FindControl("btn_version"))->Click();
    };
    run([](WDialog& d) {
        auto* lb = dynamic_cast<WListBox*>(d.FindControl("lb_version"));
        ASSERT_EQ(lb->GetCount(), 6);
        EXPECT_EQ(lb->GetItemText(0), WString("Version 3"));
        EXPECT_EQ(lb->GetItemText(5), WString("Version 7-NG"));
        EXPECT_EQ(lb->GetItemText(lb->GetSelected()), WString("Version 7"));
        wlib::testing::Key(d, "Esc");
    });
    EXPECT_EQ(GetTalixVersion(), 7u);
    EXPECT_EQ(GetTalixHw(), 0u);
    run([](WDialog& d) {
        auto* lb = dynamic_cast<WListBox*>(d.FindControl("lb_version"));
        lb->SetSelected(5);
        WEventData e;
        lb->DoubleClickEvent.Fire(lb, &e);
    });
    EXPECT_EQ(GetTalixVersion(), 7u);
    EXPECT_EQ(GetTalixHw(), 1u);
    EXPECT_EQ(Text("label_version"), WString("Version 7-NG"));
}

// Closing the launch pad hides it through Options/LaunchPad, whose check
// mark follows; the menu item shows it again.
TEST_F(LaunchPad, ClosingHidesThroughTheMenuItem)
{
    EXPECT_TRUE(Pad->GetVisible());
    Pad->Close();
    Pump(20);
    EXPECT_FALSE(Pad->GetVisible());
    EXPECT_FALSE(Form->GetMenu()->IsChecked(CmdLaunchPad));
    EXPECT_EQ(Form->GetLaunchPad(), Pad);
    EXPECT_TRUE(Form->GetMenu()->Command(CmdLaunchPad));
    EXPECT_TRUE(Pad->GetVisible());
    EXPECT_TRUE(Form->GetMenu()->IsChecked(CmdLaunchPad));
}

// Remote Display is there once the settings name a program, and starts it
// without a host while the link is cut.
TEST_F(LaunchPad, RemoteDisplayFollowsTheSettings)
{
    const std::string program = Dir.Write("display.sh", "#!/bin/sh\n");
    chmod(program.c_str(), 0700);
    std::vector<WVector<WString>> started;
    wlib::SetProcessHook([&](const WVector<WString>& argv) { started.push_back(argv); return true; });
    GlobalSettings->RemoteDisplay = WFilePath(WString(program));
    Pad->UpdateRemoteDisplay();
    ASSERT_TRUE(Enabled("cb_RemoteDisplay"));
    dynamic_cast<WCommandButton*>(Pad->FindControl("cb_RemoteDisplay"))->Click();
    wlib::SetProcessHook(nullptr);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], WVector<WString>{WString(program)});
}

TEST_F(LaunchPad, FloatCurrentFloatsTheSelectedPage)
{
    Form->GetTabControl()->SetSelected(TabSysMsg);
    dynamic_cast<WCommandButton*>(Pad->FindControl("cb_float"))->Click();
    Pump(50);
    EXPECT_TRUE(Form->IsFloating(TabSysMsg));
}

}  // namespace
