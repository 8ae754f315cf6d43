// The list view's four view modes with their pictures, and the splitter bar.
#include <gtest/gtest.h>

#include "wlib/WImageList.h"
#include "wlib/WSplitter.h"
#include "wlib/canvas.h"
#include "wlib/testing.h"

using namespace wlib::testing;

namespace {
const WControlSpec ModeControls[] = {
    {101, WKind::ListView, "lv_1", "", 0, 0, 200, 120, 0},
    {102, WKind::Label, "hsplit_1", "", 0, 130, 200, 3, 0},
};

class ModesForm : public WForm {
public:
    ModesForm() : WForm(Spec()) {}
    WListView* lv = nullptr;
    WSplitter* split = nullptr;

protected:
    void CreateControls() override
    {
        Attach(lv, 101);
        Attach(split, 102);
    }

private:
    static WFormSpec Spec()
    {
        WFormSpec s;
        s.resource = "ID_ModesForm";
        s.name = "ModesForm";
        s.caption = "Modes";
        s.w = 200;
        s.h = 200;
        s.controls = ModeControls;
        return s;
    }
};

WBitmap Filled(int size, WColor c) { return WBitmap(size, size, c); }

bool IsRed(WColor c) { return (c & 0xff) > 200 && ((c >> 8) & 0xff) < 60 && ((c >> 16) & 0xff) < 60; }

// Whether a red pixel lies in the rectangle of the grabbed list.
bool RedIn(const Image& img, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1 && y < img.Height(); ++y)
        for (int x = x0; x < x1 && x < img.Width(); ++x)
            if (IsRed(img.Pixel(x, y))) return true;
    return false;
}

class ListModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        ASSERT_TRUE(F.Create());
        F.lv->InsertColumn("File", 100);
        F.lv->InsertColumn("Size", 60);
        Large.Add(Filled(32, WRGB(255, 0, 0)));
        Large.Add(Filled(32, WRGB(0, 0, 255)));
        Small.Add(Filled(16, WRGB(255, 0, 0)));
        Small.Add(Filled(16, WRGB(0, 0, 255)));
        F.lv->SetImageList(&Large, false);
        F.lv->SetImageList(&Small, true);
    }
    ModesForm F;
    WImageList Large{32}, Small{16};
};
}  // namespace

TEST_F(ListModes, EachModeShowsTheRowsPictureAtItsSize)
{
    int r = F.lv->AddItem({"main.tlc", "1"}, 5);
    F.lv->SetItemImage(r, 0);
    // Details: the small picture at the row's left end, below the header.
    // Large icons: a 32 x 32 picture centred above the name, from the top.
    struct Case { int mode; bool redAtTopCentre; bool redLeftOfRow; } cases[] = {
        {1, false, true}, {0, true, false}, {2, false, true}, {3, false, true},
    };
    for (auto& c : cases) {
        F.lv->SetViewMode(c.mode);
        EXPECT_EQ(F.lv->GetViewMode(), c.mode);
        Pump(20);
        Image img = Grab(*F.lv);
        // A large picture fills (x 24..56, y 4..34) in a cell 80 wide; the
        // small ones stay within 20 pixels of the left edge.
        EXPECT_EQ(RedIn(img, 34, 12, 46, 26), c.redAtTopCentre) << c.mode;
        EXPECT_EQ(RedIn(img, 0, 0, 22, 60), c.redLeftOfRow) << c.mode;
    }
    // Another number leaves the mode as it is.
    F.lv->SetViewMode(7);
    EXPECT_EQ(F.lv->GetViewMode(), 3);
}

TEST_F(ListModes, PicturesAndEventsFollowTheRowsInEveryMode)
{
    for (const char* n : {"b.tli", "a.tlc", "c.tli"}) F.lv->AddItem({n}, n[0]);
    F.lv->SetItemImage(0, 1);
    F.lv->SetItemImage(1, 0);
    EXPECT_EQ(F.lv->GetItemImage(2), -1);
    F.lv->Sort([&](int a, int b) { return F.lv->GetItemText(a, 0) < F.lv->GetItemText(b, 0); });
    EXPECT_EQ(F.lv->GetItemText(0, 0), "a.tlc");
    EXPECT_EQ(F.lv->GetItemImage(0), 0);
    EXPECT_EQ(F.lv->GetItemImage(1), 1);
    EXPECT_EQ(F.lv->GetItemImage(2), -1);

    std::vector<int> changes, doubles;
    F.lv->ChangeEvent.Bind([&](WObject*, WListEventData* d) { changes.push_back(d->Row); return false; }, this);
    F.lv->DoubleClickEvent.Bind([&](WObject*, WListEventData* d) { doubles.push_back(d->Row); return false; }, this);
    F.lv->SelectItem(2);
    EXPECT_EQ(changes, std::vector<int>{2});
    // A double click on the first icon of the large-icon view reaches the list's event.
    F.lv->SetViewMode(0);
    Pump(20);
    DoubleClick(*F.lv, 40, 20);
    EXPECT_EQ(doubles, std::vector<int>{0});
    EXPECT_EQ(F.lv->GetSelected(), WVector<int>{0});
    EXPECT_EQ(changes.back(), 0);
    // A right click there reaches the list too (its context menu).
    int rightClicks = 0;
    F.lv->RightButtonUpEvent.Bind([&](WObject*, WMouseEventData*) { ++rightClicks; return false; }, this);
    RightClick(*F.lv, 40, 20);
    EXPECT_EQ(rightClicks, 1);
    // Back in details the selection made in the icon view holds.
    F.lv->SetViewMode(1);
    EXPECT_EQ(F.lv->GetSelected(), WVector<int>{0});
    // A picture index the lists do not have shows none and is kept.
    F.lv->SetItemImage(2, 9);
    EXPECT_EQ(F.lv->GetItemImage(2), 9);
}

TEST_F(ListModes, ImageListsScaleToTheirSizeAndFileIconsHaveIt)
{
    WImageList l(16);
    EXPECT_EQ(l.Add(Filled(40, WRGB(0, 255, 0))), 0);
    EXPECT_EQ(l.GetImage(0).GetWidth(), 16);
    EXPECT_EQ(l.GetImage(0).GetHeight(), 16);
    EXPECT_EQ(l.AddResource(987654), 1);   // unregistered: the placeholder, still one image
    EXPECT_EQ(l.GetImage(1).GetWidth(), 16);
    EXPECT_EQ(l.GetImage(5).GetWidth(), 1);
    EXPECT_EQ(l.AddFileIcon("/etc/hostname"), 2);
    WBitmap icon = wlib::FileIcon("/nowhere/x.tlc", 32);
    EXPECT_EQ(icon.GetWidth(), 32);
    EXPECT_EQ(icon.GetHeight(), 32);
}

TEST_F(ListModes, SplitterKeepsItsLimitsAndReportsOnlyDrags)
{
    int drags = 0;
    F.split->DragEvent.Bind([&](WObject*, WEventData*) { ++drags; return false; }, this);
    F.split->SetLimits(50, 150);
    struct Case { int to; int expected; } cases[] = {{10, 50}, {400, 150}, {120, 120}, {50, 50}};
    for (auto& c : cases) {
        F.split->SetPosition(c.to);
        EXPECT_EQ(F.split->GetPosition(), c.expected) << c.to;
    }
    EXPECT_EQ(drags, 0);
    F.split->DragTo(400);
    EXPECT_EQ(F.split->GetPosition(), 150);
    EXPECT_EQ(drags, 1);
    EXPECT_GT(F.split->GetThickness(), 0);
    // No upper limit when it lies below the lower one.
    F.split->SetLimits(20, -1);
    F.split->SetPosition(900);
    EXPECT_EQ(F.split->GetPosition(), 900);
}
