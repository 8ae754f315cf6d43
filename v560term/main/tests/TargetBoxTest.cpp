// The launch pad's target boxes: the toolbar of each kind with its tips and
// states by target and link, file drops, the file button's face, its click
// and the context menu.
#include "mainformfixture.h"

#include <set>

#include "v560term/main/FormLaunch.h"
#include "v560term/project/ProjectHandler.h"
#include "wlib/WMessageBox.h"

namespace {

using wlib::testing::DialogScript;
using wlib::testing::Pump;

class TargetBoxes : public MainFormFixture {
protected:
    FormLaunch* Pad = nullptr;
    void SetUp() override
    {
        Open();
        Pad = Form->GetLaunchPad();
        ASSERT_NE(Pad, nullptr);
    }
    TargetBox* Box(int kind) { return Pad->GetBox(kind); }
    std::string Target(int kind)
    {
        WFilePath t;
        Form->GetProjects()->GetTarget(t, kind, true);
        return t.GetPath().str();
    }
    std::set<int> Hidden(int kind)
    {
        std::set<int> ids;
        for (int id = 100; id <= 107; ++id)
            if (Box(kind)->toolb_target->IsHidden(id)) ids.insert(id);
        return ids;
    }
    // The buttons shown and enabled.
    std::set<int> Enabled(int kind)
    {
        std::set<int> ids;
        for (int id = 100; id <= 107; ++id)
            if (!Box(kind)->toolb_target->IsHidden(id) && Box(kind)->toolb_target->IsEnabled(id)) ids.insert(id);
        return ids;
    }
};

TEST_F(TargetBoxes, EachKindShowsItsButtonsWithTheirTips)
{
    struct Case {
        int Kind;
        std::set<int> Hidden;
        const char* Tips[8];
    } cases[] = {
        {0, {101, 102, 103, 106},
         {"Send Configuration", "Start Program", "Stop Program", "Compile Sources", "Retrieve Configuration",
          "Edit cfg File", "Remove cfgTarget", "Open cfgTarget"}},
        {1, {100, 101, 102, 106},
         {"Send Configuration", "Start Program", "Stop Program", "Compile Sources", "Retrieve Code",
          "Edit tlc File", "Remove tlcTarget", "Open tlcTarget"}},
        {2, {103, 104, 105, 106},
         {"Send Executable", "Start Program", "Stop Program", "Compile Sources", "Retrieve Code", "Edit tlx File",
          "Remove tlxTarget", "Open tlxTarget"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        EXPECT_EQ(Hidden(c.Kind), c.Hidden);
        for (int id = 100; id <= 107; ++id)
            EXPECT_EQ(Box(c.Kind)->toolb_target->GetToolTipText(id), WString(c.Tips[id - 100])) << id;
        EXPECT_EQ(Box(c.Kind)->label_1->GetText(), WString(TargetKindName[c.Kind]));
        EXPECT_FALSE(Box(c.Kind)->HasFileButton());
        // Four buttons a quarter of the file button wide fill the row.
        EXPECT_EQ(Box(c.Kind)->toolb_target->GetButtonWidth(107), Box(c.Kind)->GetButtonSize().w / 4);
    }
}

// Enabled buttons by target and link; Remove takes Open's place once a
// target is set.
TEST_F(TargetBoxes, ButtonsFollowTheTargetAndTheLink)
{
    const std::string tlx = Dir.Write("p/main.tlx", "x");
    const std::set<int> none;
    EXPECT_EQ(Enabled(2), (std::set<int>{107}));
    EXPECT_EQ(Enabled(1), (std::set<int>{107}));
    Pad->SetLinkConnected(true);
    EXPECT_EQ(Enabled(2), (std::set<int>{101, 102, 107}));
    // Retrieve Code of the tlc box with the link up, even without a source.
    EXPECT_TRUE(Box(1)->toolb_target->IsEnabled(104));
    EXPECT_FALSE(Box(1)->toolb_target->IsEnabled(103));
    Pad->SetLinkConnected(false);
    Form->OpenProjectFile(WString(tlx), ID_tlx);
    Pump(20);
    ASSERT_EQ(Target(ID_tlx), tlx);
    EXPECT_TRUE(Box(2)->HasFileButton());
    EXPECT_EQ(Hidden(2), (std::set<int>{103, 104, 105, 107}));
    // Link down: no Send, Start or Stop even with an executable.
    EXPECT_EQ(Enabled(2), (std::set<int>{106}));
    Pad->SetLinkConnected(true);
    EXPECT_EQ(Enabled(2), (std::set<int>{100, 101, 102, 106}));
    Pad->SetLinkConnected(false);
    // Remove clears the target; the project's report brings Open back.
    Box(2)->toolb_target->Click(106);
    Pump(20);
    EXPECT_EQ(Target(ID_tlx), "");
    EXPECT_EQ(Hidden(2), (std::set<int>{103, 104, 105, 106}));
    EXPECT_FALSE(Box(2)->HasFileButton());
    // Compile follows the Build page as well.
    Pad->EnableCompile(false);
    EXPECT_FALSE(Box(1)->toolb_target->IsEnabled(103));
}

TEST_F(TargetBoxes, DroppedFilesByKindCountAndQuestion)
{
    const std::string a = Dir.Write("p/a.tlx", "x"), upper = Dir.Write("p/B.TLX", "x");
    const std::string lnk = Dir.Write("p/x.tlx.lnk", "x"), src = Dir.Write("p/m.tlc", "x");
    const std::string link = Dir / "p/link.tlx";
    ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
    struct Case {
        int Kind;
        std::vector<std::string> Files;
        const char* Caption;   // the box shown; null: none
        const char* Text;
        int Answer;
        std::string Target;    // the kind's target afterwards
    } cases[] = {
        {2, {a, src}, "Aborted", "Only one target allowed", 0, ""},
        {1, {upper}, "Unable to Use Target", "No valid tlc target", 0, ""},
        // A ".lnk" name is a file of its own kind here, not a shortcut.
        {2, {lnk}, "Unable to Use Target", "No valid tlx target", 0, ""},
        {2, {upper}, nullptr, nullptr, 0, upper},
        {2, {a}, "Existing tlx File", "Do you want to replace this file?", WIDNO, upper},
        // A link is used as the path given.
        {2, {link}, "Existing tlx File", "Do you want to replace this file?", WIDYES, link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Files[0] + " on " + TargetKindName[c.Kind]);
        DialogScript s;
        if (c.Caption) {
            auto& e = s.ExpectBox(c.Caption, c.Text);
            if (c.Answer) e.Answer(c.Answer);
        }
        WVector<WString> files;
        for (const std::string& f : c.Files) files.push_back(WString(f));
        EXPECT_TRUE(wlib::testing::DropFiles(*Box(c.Kind), files));
        Pump(20);
        EXPECT_EQ(Target(c.Kind), c.Target);
    }
}

// The face: the kind's picture at the top left (its colour block), the
// background elsewhere, the file name right-aligned at the bottom.
TEST_F(TargetBoxes, TheFileButtonShowsTheFaceOfItsTarget)
{
    const std::string tlx = Dir.Write("p/plant.tlx", "x");
    Form->OpenProjectFile(WString(tlx), ID_tlx);
    Pump(50);
    TargetBox* box = Box(2);
    ASSERT_TRUE(box->HasFileButton());
    WBitmap face = box->DrawFace(WString(tlx));
    const int w = face.GetWidth(), h = face.GetHeight();
    EXPECT_EQ(w, box->GetButtonSize().w - 7);
    EXPECT_EQ(h, box->GetButtonSize().h - 7);
    EXPECT_EQ(face.Pixel(20, 14), WRGB(0xE0, 0x80, 0x20));   // the tlx picture's orange
    EXPECT_EQ(face.Pixel(w - 2, h / 2), WRGB(240, 240, 240));
    auto dark = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if ((face.Pixel(x, y) & 0xFF) < 0x80 && ((face.Pixel(x, y) >> 16) & 0xFF) < 0x80) return true;
        return false;
    };
    // "plant " at the right of the bottom line; its left half stays clear.
    EXPECT_TRUE(dark(w / 2, w, h - 16, h));
    EXPECT_FALSE(dark(46, w / 2, h - 16, h));
    // The kind name in the top right corner.
    EXPECT_TRUE(dark(w - 30, w, 0, 16));
    // The button shows the face: the orange block appears on screen.
    wlib::testing::Image shot = wlib::testing::Grab(*box->pictbttn_File);
    bool orange = false;
    for (int y = 0; y < shot.Height() && !orange; ++y)
        for (int x = 0; x < shot.Width() && !orange; ++x) orange = shot.Pixel(x, y) == WRGB(0xE0, 0x80, 0x20);
    EXPECT_TRUE(orange);
}

TEST_F(TargetBoxes, AClickShowsTheKindsPageAndThePopupActs)
{
    const std::string cfg = Dir.Write("p/plant.cfg", "x");
    Form->OpenProjectFile(WString(cfg), ID_cfg);
    Pump(20);
    Form->GetTabControl()->SetSelected(TabBuild);
    Box(0)->pictbttn_File->Click();
    EXPECT_EQ(Box(0)->GetText(), WString("cfg"));
    EXPECT_EQ(Form->GetTabControl()->GetSelected(), int(TabConfig));
    DialogScript s;
    s.ExpectPopup(TargetBox::ItemClose);
    wlib::testing::RightClick(*Box(0), 5, 5);
    Pump(20);
    EXPECT_EQ(Target(ID_cfg), "");
}

}  // namespace
