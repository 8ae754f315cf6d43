// The run-time error report, the product information and About boxes, and
// the progress window driven tick by tick.
#include "dlgtest.h"
#include "v560term/dialogs/ProgressForm.h"
#include "v560term/dialogs/RunTimeErrorInfo.h"
#include "v560term/dialogs/about.h"

using namespace dlgtest;
using namespace wlib::testing;

// ---- run-time error report ---------------------------------------------------------------

TEST(RunTimeErrorReport, FilledFromTheControllersStoredAddresses)
{
    const uint32_t ones = 0xFFFFFFFFu;
    struct Case { uint32_t code; std::vector<uint32_t> stored; bool made; std::vector<uint32_t> adr; } cases[] = {
        {0, {257}, false, {}},
        {5, {ones, 300}, false, {}},                 // a first address of all ones: no error
        {5, {257}, true, {256}},
        {5, {257, 300, ones, 400}, true, {256, 299}},   // cut at the first later all-ones entry
        {7, {1, 2, 3}, true, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        RunTimeErrorInfo r;
        EXPECT_EQ(r.SetFromController(c.code, c.stored.data(), int(c.stored.size())), c.made);
        ASSERT_EQ(r.ErrorAdrCount, int(c.adr.size()));
        for (size_t i = 0; i < c.adr.size(); ++i) EXPECT_EQ(r.ErrorAdr[i], c.adr[i]);
        EXPECT_EQ(r.ErrorCode, c.made ? c.code : 0u);
    }
}

TEST(RunTimeErrorReport, TheQuestionAndItsAnswers)
{
    StartApp();
    RunTimeErrorInfo::SetTextSource([](int code) { return code == 5 ? WString("Stack overflow 100%s") : WString(); });
    const uint32_t at257 = 257;
    RunTimeErrorInfo r;
    r.SetFromController(5, &at257, 1);
    EXPECT_STREQ(r.GetQuestionText().c_str(),
                 "Runtime error 5 at address 256:\r\n\"Stack overflow 100%s\"\r\n\r\n"
                 "Press the OK-button for locating the error.");
    struct Case { int answer; bool located; } cases[] = {{WIDOK, true}, {WIDCANCEL, false}};
    for (const Case& c : cases) {
        DialogScript boxes;
        boxes.ExpectBox("Execution Aborted", "Runtime error 5 at address 256:").Answer(c.answer).Inspect(
            [](const wlib::BoxRequest& b) {
                EXPECT_EQ(b.Style & 0xFu, unsigned(WMB_OKCANCEL));
                EXPECT_EQ(b.Style & 0xF0u, unsigned(WMB_ICONERROR));
                EXPECT_NE(b.Style & WMB_SYSTEMMODAL, 0u);
                EXPECT_NE(b.Style & WMB_TOPMOST, 0u);
            });
        EXPECT_EQ(r.AskLocate(), c.located);
    }
    // A code without a text has no quoted line.
    RunTimeErrorInfo other;
    other.SetFromController(9, &at257, 1);
    EXPECT_STREQ(other.GetQuestionText().c_str(),
                 "Runtime error 9 at address 256:\r\n\r\nPress the OK-button for locating the error.");
    // A reported first address of 1 is 0 in the report: no box.
    const uint32_t at1 = 1;
    RunTimeErrorInfo zero;
    zero.SetFromController(5, &at1, 1);
    // Nor for a report whose first address came from an all-ones one.
    RunTimeErrorInfo ones;
    ones.ErrorCode = 5;
    ones.ErrorAdr = std::make_unique<uint32_t[]>(1);
    ones.ErrorAdr[0] = 0xFFFFFFFEu;
    ones.ErrorAdrCount = 1;
    DialogScript none;
    EXPECT_FALSE(zero.AskLocate());
    EXPECT_FALSE(ones.AskLocate());
    EXPECT_TRUE(none.Boxes().empty());
    RunTimeErrorInfo::SetTextSource(nullptr);
}

// ---- product information and About box ----------------------------------------------------

TEST(AboutBox, VersionLineLayoutAndPictures)
{
    StartApp();
    EXPECT_EQ(ProductInfo::VersionText().str().rfind("VERSION:\t7.03\n", 0), 0u);
    DialogScript script;
    bool ran = false;
    script.OnDialog("AboutBox2", [&](WDialog& d) {
        ran = true;
        auto& box = static_cast<AboutBox2&>(d);
        ProductInfo* info = box.GetProductInfo();
        EXPECT_EQ(info->GetRectangle().x, 3);
        EXPECT_EQ(info->GetRectangle().y, 3);
        EXPECT_EQ(info->FindControl("label_Version")->GetText().str().rfind("VERSION:\t7.03\n", 0), 0u);
        WRect f2 = d.FindControl("frame_2")->GetRectangle(), ok = d.FindControl("cb_OK")->GetRectangle();
        EXPECT_EQ(ok.x, f2.x + f2.w / 2 - ok.w / 2);   // centred under the lower frame
        EXPECT_EQ(ok.y, f2.y + f2.h + 3);
        EXPECT_EQ(d.GetClientRectangle().h, ok.y + ok.h + 5);
        EXPECT_EQ(d.GetClientRectangle().w, d.FindControl("frame_1")->GetRectangle().w + 4);
        Pump(20);
        // The key colour of the pictures shows the form: its corner pixel is
        // the background, a drawn pixel is not.
        Image shot = Grab(*info);
        WRect pic = info->FindControl("pictb_V560")->GetRectangle();
        WColor corner = shot.Pixel(pic.x + 1, pic.y + 1), inside = shot.Pixel(pic.x + 30, pic.y + 40);
        EXPECT_NE(corner, about::PictureKey);
        EXPECT_EQ(corner, shot.Pixel(pic.x + pic.w + 2, pic.y + 1));
        EXPECT_NE(inside, corner);
        static_cast<WCommandButton*>(d.FindControl("cb_OK"))->Click();
    });
    AboutBox2 box;
    ASSERT_TRUE(box.Create(nullptr));
    EXPECT_TRUE(ran);
    EXPECT_EQ(box.GetResult(), 1);
}

// ---- progress window ----------------------------------------------------------------------

namespace {
struct Progress {
    explicit Progress(unsigned maxPercent = 90, uint64_t expected = 0) : Form("Sending", maxPercent, expected)
    {
        StartApp();
        Form.SetSleep([this](int ms) { Slept += ms; Steps.push_back(Form.GetPercent()); });
        Form.Create(nullptr);
    }
    ~Progress() { Form.Destroy(); }
    void Ticks(int n)
    {
        for (int i = 0; i < n; ++i) Form.Tick();
    }
    ProgressForm Form;
    int Slept = 0;
    std::vector<int> Steps;
};
}  // namespace

TEST(ProgressWindow, ShownOnlyAfterTheStartDelay)
{
    Progress p;
    p.Ticks(11);
    EXPECT_FALSE(p.Form.IsShown());
    EXPECT_FALSE(p.Form.Stop(0));   // never shown: no run to the end
    EXPECT_TRUE(p.Steps.empty());
    Progress q;
    q.Ticks(11);
    q.Form.Tick();
    EXPECT_TRUE(q.Form.IsShown());
    EXPECT_STREQ(q.Form.GetText().c_str(), "Sending");
    EXPECT_STREQ(q.Form.GetPercentText().c_str(), "Prep");   // no transfer yet
    Progress now;
    now.Form.ShowAtOnce();
    now.Form.Tick();
    EXPECT_TRUE(now.Form.IsShown());
}

TEST(ProgressWindow, PercentFollowsTheRecordThenCreeps)
{
    Progress p;
    TransferInfo t{1, 0, 1000, 500};
    p.Form.SetTransferInfo(&t);
    p.Ticks(12);   // shown at the twelfth tick
    EXPECT_EQ(p.Form.GetPercent(), 45);
    EXPECT_STREQ(p.Form.GetPercentText().c_str(), "  45 %");
    t.Done = 1000;
    p.Form.Tick();   // tick 13
    EXPECT_EQ(p.Form.GetPercent(), 90);
    p.Ticks(7);      // tick 20: one step up every tenth tick
    EXPECT_EQ(p.Form.GetPercent(), 91);
    p.Ticks(100);
    EXPECT_EQ(p.Form.GetPercent(), 99);
    p.Ticks(30);
    EXPECT_EQ(p.Form.GetPercent(), 99);   // 100 only by the run to the end
}

TEST(ProgressWindow, ExpectedTotalSpansRecordsAndLargeTransfers)
{
    Progress p(90, 2000);
    p.Form.ShowAtOnce();
    TransferInfo a{1, 0, 1000, 1000}, b{1, 0, 1000, 0};
    p.Form.SetTransferInfo(&a);
    p.Form.Tick();
    EXPECT_EQ(p.Form.GetPercent(), 45);
    p.Form.SetTransferInfo(&b);
    b.Done = 400;
    p.Form.Tick();
    EXPECT_EQ(p.Form.GetPercent(), 63);
    b.Done = 100;   // Done went back: a new frame, not a jump of 4 GB
    p.Form.Tick();
    EXPECT_EQ(p.Form.GetPercent(), 67);
    b.Done = 500;
    p.Form.Tick();
    EXPECT_EQ(p.Form.GetPercent(), 85);

    // 4 GB at 90 percent does not overflow.
    Progress big;
    big.Form.ShowAtOnce();
    TransferInfo huge{1, 0, 4000000000u, 2000000000u};
    big.Form.SetTransferInfo(&huge);
    big.Form.Tick();
    EXPECT_EQ(big.Form.GetPercent(), 45);
}

TEST(ProgressWindow, RunToTheEndAndNoClose)
{
    Progress p;
    p.Form.ShowAtOnce();
    TransferInfo t{1, 0, 1000, 500};
    p.Form.SetTransferInfo(&t);
    p.Form.Tick();
    ASSERT_EQ(p.Form.GetPercent(), 45);
    p.Form.Close();
    EXPECT_TRUE(p.Form.IsShown());
    p.Form.Finish();
    p.Form.Tick();
    EXPECT_EQ(p.Steps, (std::vector<int>{65, 75, 85, 90, 95, 100}));
    EXPECT_EQ(p.Slept, 300);
    EXPECT_STREQ(p.Form.GetPercentText().c_str(), " 100 %");
}
