// The GUI layer offscreen: fonts and dialog units, event chains, posting across
// threads, boxes through the test hook, text boxes and forms from tables.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../demo/GalleryForm.h"
#include "../demo/GalleryMain.h"
#include "testkit/TempDir.h"
#include "testkit/fork.h"
#include "wlib/canvas.h"
#include "wlib/WMessageBox.h"
#include "wlib/testing.h"
#include "wlib/thread.h"

using namespace wlib::testing;

namespace {
class Gui : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
};
}  // namespace

TEST_F(Gui, FontSpecsMapToInstalledFaces)
{
    struct Case { const char* spec; const char* family; int px; bool bold; } cases[] = {
        {"8.MS Sans Serif", "DejaVu Sans Condensed", 11, false},
        {"8.MS Sans Serif.Bold", "DejaVu Sans Condensed", 11, true},
        {"9.Terminal.Normal.CharSet=255", "DejaVu Sans Mono", 12, false},
        {"11.Arial.Bold", "DejaVu Sans", 15, true},
        {"14.Courier New", "DejaVu Sans Mono", 19, false},
        // A size beyond an int is the default 8, not 9 as cut to 32 bits.
        {"4294967305.Arial", "DejaVu Sans", 11, false},
        {"x.Arial", "DejaVu Sans", 11, false},
    };
    for (auto& c : cases) {
        auto f = wlib::ParseFontSpec(c.spec);
        EXPECT_EQ(f.Family, c.family) << c.spec;
        EXPECT_EQ(f.PixelSize, c.px) << c.spec;
        EXPECT_EQ(f.Bold, c.bold) << c.spec;
    }
}

TEST_F(Gui, DialogUnitsFollowTheDialogManager)
{
    int bx = 0, by = 0;
    wlib::GetBaseUnits("8.MS Sans Serif", bx, by);
    // A missing font would silently change every layout.
    EXPECT_EQ(bx, 6);
    EXPECT_EQ(by, 13);
    // An edit box at 5, 15, 160 x 12 dialog units.
    EXPECT_EQ(wlib::DialogToPixelsX(5, 6), 8);
    EXPECT_EQ(wlib::DialogToPixelsY(15, 13), 24);
    EXPECT_EQ(wlib::DialogToPixelsX(160, 6), 240);
    EXPECT_EQ(wlib::DialogToPixelsY(12, 13), 20);
    EXPECT_EQ(wlib::DialogToPixelsY(10, 13, wlib::WRound::Truncate), 16);
}

TEST_F(Gui, EventChainRunsLastBoundFirstAndStops)
{
    WEventSlot<WEventData> slot;
    std::string order;
    int owner = 0;
    slot.Bind([&](WObject*, WEventData*) { order += "a"; return false; });
    slot.Bind([&](WObject*, WEventData*) { order += "b"; return true; });
    slot.Bind([&](WObject*, WEventData*) { order += "c"; slot.Unbind(&owner); return false; }, &owner);
    EXPECT_TRUE(slot.Fire(nullptr, nullptr));
    EXPECT_EQ(order, "cb");
    order.clear();
    EXPECT_TRUE(slot.Fire(nullptr, nullptr));   // "c" unbound itself safely
    EXPECT_EQ(order, "b");
}

namespace {
struct Counted : WObject {
    static inline std::atomic<int> Alive{0};
    int Value;
    explicit Counted(int v) : Value(v) { ++Alive; }
    ~Counted() override { --Alive; }
};
}  // namespace

TEST_F(Gui, PostsArriveInOrderAndDeadTargetsFreeTheirPayload)
{
    GalleryForm a, b;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    std::vector<std::string> got;
    auto record = [&](const char* who) {
        return [&got, who](WObject*, WUserEventData* d) {
            auto p = d->TakeObject<Counted>();
            got.push_back(std::string(who) + std::to_string(p ? p->Value : static_cast<int>(d->Param)));
            return true;
        };
    };
    a.UserEvent.Bind(record("a"));
    b.UserEvent.Bind(record("b"));
    WWindowHandle ha = a.GetHandle(), hb = b.GetHandle();
    WThread t1, t2;
    WEventSemaphore turn;
    t1.Create([&](void*) -> unsigned long {
        wlib::PostUserEvent(ha, std::make_unique<Counted>(1));
        wlib::PostUserEvent(hb, 2);
        turn.Set();
        return 0;
    });
    t2.Create([&](void*) -> unsigned long {
        turn.Wait();
        wlib::PostUserEvent(ha, 3);
        wlib::PostUserEvent(hb, std::make_unique<Counted>(4));
        return 0;
    });
    t1.Wait();   // waits pump, so posts may already arrive
    t2.Wait();
    wlib::WaitPumping([&] { return got.size() == 4; }, 30000);
    EXPECT_EQ(got, (std::vector<std::string>{"a1", "b2", "a3", "b4"}));

    WWindowHandle dead = b.GetHandle();
    b.Destroy();
    wlib::PostUserEvent(dead, std::make_unique<Counted>(5));
    Pump(20);
    EXPECT_EQ(Counted::Alive, 0);
    EXPECT_EQ(got.size(), 4u);
}

TEST_F(Gui, RunOnGuiThreadBlocksTheWorkerAndRunsInlineOnTheGuiThread)
{
    bool inlineRan = false;
    EXPECT_TRUE(wlib::RunOnGuiThread([&] { inlineRan = true; }));
    EXPECT_TRUE(inlineRan);
    std::atomic<bool> onGui{false}, returned{false};
    WThread t;
    t.Create([&](void*) -> unsigned long {
        wlib::RunOnGuiThread([&] { onGui = wlib::IsGuiThread(); });
        returned = true;
        return 0;
    });
    EXPECT_TRUE(t.Wait(5000));   // the GUI thread's wait keeps serving the call
    EXPECT_TRUE(onGui);
    EXPECT_TRUE(returned);
}

TEST_F(Gui, PumpingCriticalSectionServesPostsWhileWaiting)
{
    WCriticalSection link(WCS_GUI_PUMPS);
    GalleryForm f;
    ASSERT_TRUE(f.Create());
    std::atomic<int> delivered{0};
    f.UserEvent.Bind([&](WObject*, WUserEventData*) { ++delivered; return true; });
    WEventSemaphore held;
    WThread t;
    WWindowHandle h = f.GetHandle();
    t.Create([&](void*) -> unsigned long {
        link.Enter();
        held.Set();
        wlib::PostUserEvent(h, 1);
        // Held until the post is through (a busy machine may take its time),
        // at most 30 s: only a waiting that pumps can deliver it.
        for (int i = 0; i < 3000 && delivered == 0; ++i) WSleep(10);
        link.Exit();
        return 0;
    });
    held.Wait();
    link.Enter();   // blocks for a while; the post is delivered meanwhile
    EXPECT_EQ(delivered, 1);
    link.Exit();
    t.Wait();
}

TEST_F(Gui, MessageBoxStylesGiveTheirDefaultResults)
{
    struct Case { unsigned style; int def; } cases[] = {
        {WMB_OK, WIDOK}, {WMB_OKCANCEL, WIDOK}, {WMB_OKCANCEL | WMB_DEFBUTTON2, WIDCANCEL},
        {WMB_YESNO, WIDYES}, {0x124, WIDNO}, {WMB_YESNOCANCEL | WMB_ICONEXCLAMATION, WIDYES},
    };
    for (auto& c : cases) EXPECT_EQ(wlib::DefaultBoxResult(c.style), c.def) << std::hex << c.style;
}

TEST_F(Gui, BoxesAreAnsweredByTheScriptAlsoFromWorkers)
{
    DialogScript script;
    script.ExpectBox("Question", "Send anyway?").Answer(WIDNO);
    script.ExpectBox("Worker", "line 1\r\nline 2").Answer(WIDYES).Inspect([](const wlib::BoxRequest& r) {
        EXPECT_TRUE(r.FromWorker);
        EXPECT_TRUE(wlib::IsGuiThread());
    });
    EXPECT_EQ(WMessageBox::Message(nullptr, "Sources changed. Send anyway?", "Question", 0x124), WIDNO);
    std::atomic<int> workerResult{0};
    WThread t;
    t.Create([&](void*) -> unsigned long {
        workerResult = WMessageBox::Message(nullptr, "line 1\r\nline 2", "Worker", WMB_YESNO | WMB_ICONQUESTION);
        return 0;
    });
    t.Wait(5000);
    EXPECT_EQ(workerResult, WIDYES);
    ASSERT_EQ(script.Boxes().size(), 2u);
    EXPECT_EQ(script.Boxes()[0].Style, 0x124u);
}

TEST_F(Gui, UnexpectedBoxFailsInsteadOfHanging)
{
    std::vector<WString> failures;
    SetFailureReporter([&](const WString& t) { failures.push_back(t); });
    {
        DialogScript script;
        EXPECT_EQ(WMessageBox::Message(nullptr, "surprise", "Info", WMB_OKCANCEL | WMB_DEFBUTTON2), WIDCANCEL);
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_GE(failures[0].Position("surprise"), 0);
}

namespace {
inline constexpr WControlSpec ID_PswdDlg_Controls[] = {
    {101, WKind::PushButton, "cb_OK", "OK", 53, 39, 54, 14, WCS_DEFAULT},
    {102, WKind::Label, "label_Prompt", "Password:", 5, 5, 37, 10},
    {103, WKind::TextBox, "textb_Password", "", 5, 15, 160, 12, WCS_PASSWORD},
    {104, WKind::PushButton, "cb_Cancel", "Cancel", 112, 39, 53, 15, WCS_CANCEL},
};
inline constexpr WFormSpec ID_PswdDlg = {.resource = "ID_PswdDlg", .name = "PswdDlg", .caption = "Password",
                                         .font = "8.MS Sans Serif", .w = 171, .h = 55,
                                         .style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME,
                                         .controls = ID_PswdDlg_Controls};

class PswdDlg : public WDialog {
public:
    PswdDlg() : WDialog(ID_PswdDlg) {}
    WString Password;
    WCommandButton* cb_OK = nullptr;
    WCommandButton* cb_Cancel = nullptr;
    WTextBox* textb_Password = nullptr;

protected:
    void CreateControls() override
    {
        Attach(cb_OK, 101);
        Attach(textb_Password, 103);
        Attach(cb_Cancel, 104);
    }
    void BindEvents() override
    {
        cb_OK->ClickEvent.Bind([this](WObject*, WEventData*) {
            Password = textb_Password->GetText();
            EndDialog(1);
            return true;
        });
        cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(0); return true; });
        CreateEvent.Bind([this](WObject*, WEventData*) { textb_Password->SetFocus(); return false; });
    }
};
}  // namespace

TEST_F(Gui, DialogFromTableTakesEnterAndEscape)
{
    struct Case { const char* typed; const char* key; int result; const char* password; } cases[] = {
        {" a b ", "Enter", 1, " a b "},
        {"xyz", "Esc", 0, ""},
    };
    for (auto& c : cases) {
        DialogScript script;
        WRect editRect;
        script.OnDialog("PswdDlg", [&](WDialog& d) {
            WWindow* edit = d.FindControl("textb_Password");
            ASSERT_NE(edit, nullptr);
            editRect = edit->GetRectangle();
            EXPECT_TRUE(edit->HasFocus());   // where the create handler put it
            Type(d, c.typed);
            Key(d, c.key);
        });
        PswdDlg dlg;
        ASSERT_TRUE(dlg.Create(nullptr));
        EXPECT_EQ(dlg.GetResult(), c.result) << c.key;
        EXPECT_EQ(dlg.Password, c.password);
        EXPECT_EQ(editRect, (WRect{8, 24, 240, 20}));
        // The same dialog object runs again.
        ASSERT_TRUE(dlg.Create(nullptr));
        EXPECT_EQ(dlg.GetResult(), c.result) << c.key;
    }
}

// A helper that runs a dialog installs its handler for that run only: a
// second run meets its own handler and locals, never the first one's; the
// newest handler of a name answers, also one installed inside another.
TEST_F(Gui, DialogHandlersLastAsLongAsTheirRun)
{
    DialogScript script;
    std::vector<std::string> ran;
    script.OnDialog("PswdDlg", [&](WDialog& d) {
        ran.push_back("script");
        d.EndDialog(7);
    });
    auto run = [&](const std::string& who, int result) {
        const std::string name = who;   // ends with the run, as the handler does
        auto handler = script.Handle("PswdDlg", [&](WDialog& d) {
            ran.push_back(name);
            d.EndDialog(result);
        });
        PswdDlg dlg;
        EXPECT_TRUE(dlg.Create(nullptr));
        return dlg.GetResult();
    };
    EXPECT_EQ(run("first", 1), 1);
    EXPECT_EQ(run("second", 2), 2);
    {
        auto outer = script.Handle("PswdDlg", [&](WDialog& d) {
            ran.push_back("outer");
            {
                auto inner = script.Handle("PswdDlg", [&](WDialog& n) {
                    ran.push_back("inner");
                    n.EndDialog(4);
                });
                PswdDlg nested;
                EXPECT_TRUE(nested.Create(nullptr));
                EXPECT_EQ(nested.GetResult(), 4);
            }
            ran.push_back("outer again");
            d.EndDialog(3);
        });
        PswdDlg dlg;
        EXPECT_TRUE(dlg.Create(nullptr));
        EXPECT_EQ(dlg.GetResult(), 3);
    }
    // The runs are over: the script's own handler answers again.
    PswdDlg dlg;
    EXPECT_TRUE(dlg.Create(nullptr));
    EXPECT_EQ(dlg.GetResult(), 7);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "outer", "inner", "outer again", "script"}));
}

TEST_F(Gui, TextBoxFiltersCharactersButNotPastes)
{
    GalleryForm f;
    ASSERT_TRUE(f.Create());
    auto* box = dynamic_cast<WTextBox*>(f.FindControl("textb_Name"));
    ASSERT_NE(box, nullptr);
    box->SetText("");
    box->SetTextLimit(5);
    box->CharacterPressEvent.Bind([](WObject*, WCharacterPressEventData* d) { return d->Char == '-'; });
    box->SetFocus();
    Type(*box, "1-2-345678");
    EXPECT_EQ(box->GetText(), "12345");
    box->SetText("");
    Paste(*box, "-9");
    EXPECT_EQ(box->GetText(), "-9");
    // Bytes that are not UTF-8 come back unchanged while the text is unedited.
    box->SetTextLimit(0);
    box->SetText("M\xfc" "nchen");
    EXPECT_EQ(box->GetText(), "M\xfc" "nchen");
}

namespace {
inline constexpr WControlSpec ID_Tabs_Controls[] = {
    {101, WKind::Label, "label_Tab", "", 0, 0, 150, 10},
    {102, WKind::Label, "label_Version", "", 0, 12, 150, 10},
};
inline constexpr WFormSpec ID_Tabs = {.resource = "ID_Tabs", .name = "Tabs", .caption = "Tabs", .w = 150,
                                      .h = 24, .controls = ID_Tabs_Controls};
}  // namespace

// A label expands a tab to the next stop of eight average character widths
// (48 pixels in the form's font), as a Win32 static does, and gives the text
// back as it was set. A text that ends just short of a stop gets the stop
// after it, so that the tab never reads as no gap ("VERSION:" ends there).
TEST_F(Gui, LabelsExpandTabsToTheirStops)
{
    WForm f(ID_Tabs);
    ASSERT_TRUE(f.Create());
    auto* fax = dynamic_cast<WLabel*>(f.FindControl("label_Tab"));
    auto* version = dynamic_cast<WLabel*>(f.FindControl("label_Version"));
    ASSERT_TRUE(fax && version);
    fax->SetText("Fax:\t+49\n");
    version->SetText("VERSION:\t7.03");
    EXPECT_EQ(fax->GetText(), "Fax:\t+49\n");
    Pump(20);
    Image img = Grab(f);
    const WColor face = img.Pixel(img.Width() - 1, 0);
    // The columns that hold ink in the rows of a label, in runs with gaps of
    // at least 3 pixels between them.
    auto runs = [&](WWindow* l) {
        WRect r = l->GetRectangle();
        std::vector<std::pair<int, int>> out;
        for (int x = r.x; x < r.x + r.w; ++x) {
            bool ink = false;
            for (int y = r.y; y < r.y + r.h; ++y) ink = ink || img.Pixel(x, y) != face;
            if (!ink) continue;
            if (out.empty() || x - out.back().second > 3) out.push_back({x, x});
            out.back().second = x;
        }
        return out;
    };
    auto t = runs(fax), v = runs(version);
    ASSERT_EQ(t.size(), 2u);   // "Fax:", a gap, "+49"
    EXPECT_NEAR(t[1].first, 48, 2);
    ASSERT_EQ(v.size(), 2u);   // "VERSION:", a gap, "7.03"
    EXPECT_NEAR(v[1].first % 48, 0, 2);
}

// A wrapping label tells the height that shows its whole text at a width:
// a line for each line break, and more as the width takes fewer words a
// line. A label given that height draws every line, the last one included.
TEST_F(Gui, LabelsTellTheHeightTheirWholeTextNeeds)
{
    WForm f(ID_Tabs);
    ASSERT_TRUE(f.Create());
    auto* label = dynamic_cast<WLabel*>(f.FindControl("label_Tab"));
    ASSERT_TRUE(label);
    WBitmap probe(1, 1);
    WCanvas c(probe);
    c.SetFont("8.MS Sans Serif");
    const int line = c.TextHeight(), word = c.TextWidth("Word"), two = c.TextWidth("Word Word");
    const struct {
        const char* Text;
        int Width;
        int Lines;
    } cases[] = {
        {"Word", 200, 1},
        {"Word\nWord\nWord", 200, 3},
        {"Word Word Word Word", 200, 1},
        {"Word Word Word Word", two + 2, 2},
        {"Word Word Word Word", word + 2, 4},
        {"Word Word\n\nWord Word", word + 2, 5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.Text) + " at " + std::to_string(k.Width));
        label->SetText(k.Text);
        EXPECT_EQ(label->HeightForWidth(k.Width), k.Lines * line);
    }
    // The last of four lines is drawn within that height: ink in its band.
    f.Move(0, 0, 300, 200);
    label->SetText("Word Word Word Word");
    label->Move(0, 0, word + 2, label->HeightForWidth(word + 2));
    Pump(20);
    Image img = Grab(f);
    const WColor face = img.Pixel(img.Width() - 1, img.Height() - 1);
    int inkInLast = 0;
    for (int y = 3 * line; y < 4 * line; ++y)
        for (int x = 0; x < word + 2; ++x) inkInLast += img.Pixel(x, y) != face;
    EXPECT_GT(inkInLast, 10);
}

TEST_F(Gui, DisabledTopLevelKeepsItsControlsButRefusesInput)
{
    GalleryForm f;
    ASSERT_TRUE(f.Create());
    auto* box = dynamic_cast<WTextBox*>(f.FindControl("textb_Name"));
    box->SetText("");
    box->SetFocus();
    f.Enable(false);
    Type(*box, "abc");
    EXPECT_EQ(box->GetText(), "");
    EXPECT_FALSE(f.GetEnabled());
    EXPECT_TRUE(box->GetEnabled());
    f.Enable(true);
    Type(*box, "abc");
    EXPECT_EQ(box->GetText(), "abc");
}

TEST_F(Gui, OptionGroupsFollowTheGroupStyle)
{
    GalleryForm f;
    ASSERT_TRUE(f.Create());
    auto* net = dynamic_cast<WOptionButton*>(f.FindControl("optb_Net"));
    auto* english = dynamic_cast<WOptionButton*>(f.FindControl("optb_English"));
    net->SetChecked(true);
    EXPECT_FALSE(f.optb_Serial->GetChecked());
    EXPECT_TRUE(f.optb_German->GetChecked());   // the other group keeps its choice
    english->SetChecked(true);
    EXPECT_FALSE(f.optb_German->GetChecked());
    EXPECT_TRUE(net->GetChecked());
}

TEST_F(Gui, RichTextIndexesAreBytesWithCrLf)
{
    GalleryForm f;
    ASSERT_TRUE(f.Create());
    WRichTextBox* r = f.rtb_Source;
    WString text = "ab\r\n\xc3\xa4\r\nc";
    ASSERT_TRUE(r->SetPlainText(text));
    EXPECT_EQ(r->LineFromChar(8), 2);   // 'c' sits at byte 8 after a two-byte character
    EXPECT_EQ(r->LineFromChar(4), 1);
    r->SetSelection(4, 6);
    int s, e;
    r->GetSelection(s, e);
    EXPECT_EQ(s, 4);
    EXPECT_EQ(e, 6);
    r->SetRangeColor(8, 1, WRGB(255, 0, 0));
    EXPECT_EQ(r->GetColorAt(8), WRGB(255, 0, 0));
    EXPECT_EQ(r->GetColorAt(4), WRGB(0, 0, 0));
    EXPECT_EQ(r->GetColorAt(0), WRGB(0, 0, 0));
}

TEST_F(Gui, GalleryFormIsLaidOutByDialogUnits)
{
    GalleryForm f;
    ASSERT_TRUE(CreateGallery(f));
    Pump(30);
    EXPECT_EQ(f.GetClientRectangle(), (WRect{0, 0, 630, 281}));
    struct Case { const char* name; WRect r; } cases[] = {
        {"textb_Name", {83, 28, 138, 20}},
        {"cb_OK", {258, 250, 75, 23}},
        {"rtb_Source", {8, 143, 413, 98}},
    };
    for (auto& c : cases) EXPECT_EQ(f.FindControl(c.name)->GetRectangle(), c.r) << c.name;
    Image img = Grab(f);
    EXPECT_EQ(img.Width(), 630);
    testkit::TempDir dir("wlib-gui");
    EXPECT_TRUE(img.SavePng(WString(dir / "wlib_gallery.png")));
}

TEST_F(Gui, CloseCanBeRefusedElseTheFormIsDestroyed)
{
    GalleryForm f;
    ASSERT_TRUE(f.Create());
    bool refuse = true;
    int destroyed = 0;
    f.CloseEvent.Bind([&](WObject*, WEventData*) { return refuse; });
    f.DestroyEvent.Bind([&](WObject*, WEventData*) { ++destroyed; return false; });
    f.Close();
    Pump(10);
    EXPECT_TRUE(f.GetVisible());
    EXPECT_EQ(destroyed, 0);
    refuse = false;
    f.Close();
    Pump(10);
    EXPECT_FALSE(f.IsCreated());
    EXPECT_EQ(destroyed, 1);
}

// The worker ends only after the timer has ticked five times: the ticks come
// while the GUI thread waits for it. It gives up after 30 s, so that a wait
// that stalls the timers fails instead of hanging.
TEST_F(Gui, TimersTickWhileTheGuiThreadWaitsForAWorker)
{
    WTimer timer;
    std::atomic<int> ticks{0};
    timer.TimerEvent.Bind([&](WObject*, WEventData*) { ++ticks; return false; });
    ASSERT_TRUE(timer.Start(10));
    WThread t;
    t.Create([&](void*) -> unsigned long {
        for (int i = 0; i < 3000 && ticks < 5; ++i) WSleep(10);
        return 0;
    });
    EXPECT_TRUE(t.Wait(60000));
    timer.Stop();
    EXPECT_GE(ticks, 5);
    EXPECT_FALSE(timer.IsActive());
}

TEST_F(Gui, QuitReleasesWaitingWorkers)
{
    std::atomic<bool> answered{false}, result{true}, ran{false};
    WThread t;
    t.Create([&](void*) -> unsigned long {
        result = wlib::RunOnGuiThread([&] { ran = true; });
        answered = true;
        return 0;
    });
    // The GUI thread is busy and serves nothing while the worker waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(answered);
    WApplication::Get()->Quit(0);
    EXPECT_TRUE(t.Wait(2000));
    EXPECT_TRUE(answered);
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    ResetQuit();
    Pump(10);   // the stale request may run now; nobody waits for it
}

TEST_F(Gui, KeysArriveAsVirtualKeysAndWindowsCharacters)
{
    GalleryForm f;
    ASSERT_TRUE(f.Create());
    WWindow* box = f.FindControl("textb_Name");
    box->SetText("");
    box->SetFocus();
    std::vector<int> vks, chars;
    int helps = 0;
    box->KeyDownEvent.Bind([&](WObject*, WKeyEventData* d) { vks.push_back(d->Key); return false; });
    box->CharacterPressEvent.Bind([&](WObject*, WCharacterPressEventData* d) { chars.push_back(d->Char); return false; });
    box->HelpEvent.Bind([&](WObject*, WEventData*) { ++helps; return true; });
    Type(*box, "a1");
    for (const char* k : {"Backspace", "Left", "Delete", "F1"}) Key(*box, k);
    EXPECT_EQ(vks, (std::vector<int>{'A', '1', 8, 37, 46, 112}));
    EXPECT_EQ(chars, (std::vector<int>{'a', '1', 8}));
    EXPECT_EQ(helps, 1);
    EXPECT_EQ(box->GetText(), "");   // "a1", Backspace, Left, Delete
}

TEST_F(Gui, MenuCommandsSeeThePopupsEnabling)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WMenu* m = f.GetMenu();
    ASSERT_NE(m, nullptr);
    bool linkUp = false;
    std::vector<int> clicked, inits;
    m->InitPopupMenuEvent.Bind([&](WObject*, WMenuEventData* d) {
        inits.push_back(d->Popup);
        if (d->Popup == 1) {
            m->Enable(1035, !linkUp);
            m->Enable(1036, linkUp);
        }
        return false;
    });
    m->ClickEvent.Bind([&](WObject*, WMenuEventData* d) { clicked.push_back(d->Id); return true; });
    EXPECT_FALSE(m->IsEnabled(1036));   // grayed in the table
    EXPECT_TRUE(m->IsChecked(1037));
    EXPECT_TRUE(m->Command(1035));
    linkUp = true;
    EXPECT_FALSE(m->Command(1035));     // disabled by the popup's own enabling
    EXPECT_TRUE(m->Command(1036));
    EXPECT_TRUE(m->Command(1001));
    EXPECT_EQ(clicked, (std::vector<int>{1035, 1036, 1001}));
    EXPECT_EQ(inits, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_FALSE(m->Command(4711));
}

TEST_F(Gui, ToolbarIdsCountSeparatorsAndGroupsAreExclusive)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WToolBar* tb = f.GetToolBar();
    ASSERT_NE(tb, nullptr);
    std::vector<int> clicks;
    tb->ClickEvent.Bind([&](WObject*, WToolEventData* d) { clicks.push_back(d->Id); return true; });
    EXPECT_TRUE(tb->Click(100));
    EXPECT_FALSE(tb->Click(101));   // the separator
    EXPECT_TRUE(tb->Click(102));
    EXPECT_TRUE(tb->IsPushed(102));
    EXPECT_TRUE(tb->Click(103));
    EXPECT_FALSE(tb->IsPushed(102));
    EXPECT_TRUE(tb->IsPushed(103));
    tb->Enable(104, false);
    EXPECT_FALSE(tb->Click(104));
    EXPECT_EQ(clicks, (std::vector<int>{100, 102, 103}));
    EXPECT_GT(tb->GetHeight(), 10);
}

TEST_F(Gui, TabControlShowsPagesAndHonoursAVeto)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WTabControl* tab = f.tab_Pages;
    EXPECT_EQ(tab->GetItemCount(), 2);
    EXPECT_EQ(tab->GetSelected(), 0);
    EXPECT_TRUE(f.PageA.GetVisible());
    EXPECT_FALSE(f.PageB.GetVisible());
    WRect r = tab->GetDisplayRect();
    EXPECT_EQ(f.PageA.GetRectangle(), r);
    bool veto = true;
    std::vector<std::pair<int, int>> selects;
    tab->SelectChangingEvent.Bind([&](WObject*, WTabEventData*) { return veto; });
    tab->SelectEvent.Bind([&](WObject*, WTabEventData* d) { selects.push_back({d->From, d->To}); return false; });
    EXPECT_FALSE(tab->SetSelected(1));
    EXPECT_EQ(tab->GetSelected(), 0);
    EXPECT_TRUE(f.PageA.GetVisible());
    veto = false;
    EXPECT_TRUE(tab->SetSelected(1));
    EXPECT_TRUE(f.PageB.GetVisible());
    EXPECT_FALSE(f.PageA.GetVisible());
    EXPECT_EQ(selects, (std::vector<std::pair<int, int>>{{0, 1}}));
    tab->SetItemText(1, "SystemMsg *");
    EXPECT_EQ(tab->GetItemText(1), "SystemMsg *");
    tab->Detach(1);
    EXPECT_EQ(tab->GetPage(1), nullptr);
    EXPECT_TRUE(f.PageB.IsCreated());   // the control never owns its pages
}

TEST_F(Gui, ListViewRowsSelectionAndClicks)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WListView* lv = f.lv_Files;
    EXPECT_EQ(lv->GetCount(), 2);
    EXPECT_EQ(lv->GetItemText(1, 0), "io.tli");
    EXPECT_EQ(lv->GetItemData(1), 2);
    int row = lv->AddItem({"x.cfg"}, 77);
    lv->SetItemText(row, 1, "5");
    EXPECT_EQ(lv->GetItemText(row, 1), "5");
    lv->SelectItem(0);
    lv->SelectItem(2);
    EXPECT_EQ(lv->GetSelected(), (WVector<int>{0, 2}));
    std::vector<std::pair<int, int>> clicks;
    lv->ClickEvent.Bind([&](WObject*, WListEventData* d) { clicks.push_back({d->Row, d->Column}); return false; });
    lv->ClickCell(1, 2);
    EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{1, 2}}));
    lv->SetColumnWidth(2, 0);
    EXPECT_EQ(lv->GetColumnWidth(2), 0);
    EXPECT_TRUE(lv->DeleteItem(0));
    EXPECT_EQ(lv->GetItemData(0), 2);
    lv->DeleteAll();
    EXPECT_EQ(lv->GetCount(), 0);
    // The client width leaves out the frame, and the scroll bar once rows overflow.
    Pump(10);
    int w = lv->GetRectangle().w, cw = lv->GetClientWidth();
    EXPECT_LT(cw, w);
    EXPECT_GE(cw, w - 4);
    for (int i = 0; i < 20; ++i) lv->AddItem({"row"});
    // The scroll bar comes with the next layout pass, which a loaded machine may delay.
    for (int t = 0; t < 3000 && lv->GetClientWidth() >= cw - 8; t += 10) Pump(10);
    EXPECT_LT(lv->GetClientWidth(), cw - 8);
    // Scrolled: the row at the top, a row beyond the end ignored, and the
    // last rows as far as the list can go.
    EXPECT_EQ(lv->GetTopRow(), 0);
    lv->SetTopRow(5);
    EXPECT_EQ(lv->GetTopRow(), 5);
    lv->SetTopRow(20);
    EXPECT_EQ(lv->GetTopRow(), 5);
    lv->SetTopRow(19);
    EXPECT_GT(lv->GetTopRow(), 5);
    EXPECT_LT(lv->GetTopRow(), 19);
    lv->DeleteAll();
    EXPECT_EQ(lv->GetTopRow(), -1);
}

TEST_F(Gui, StatusBarSitsAtTheBottomOfTheClientArea)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WStatusBar* sb = f.GetStatusBar();
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->GetText(0), "Link: COM1 38400");
    sb->SetText(1, "TALIX 7-NG");
    EXPECT_EQ(sb->GetText(1), "TALIX 7-NG");
    EXPECT_EQ(sb->GetText(5), "");
    EXPECT_GT(sb->GetHeight(), 15);
    // The menu bar lies outside the client area, which keeps the table's size.
    EXPECT_EQ(f.GetClientRectangle(), (WRect{0, 0, 428, 333}));
    Pump(30);
    Image img = Grab(f);
    EXPECT_GT(img.Height(), 333);
    testkit::TempDir dir("wlib-gui");
    EXPECT_TRUE(img.SavePng(WString(dir / "wlib_gallery_main.png")));
}

TEST_F(Gui, FileDialogsAreAnsweredByTheScript)
{
    DialogScript script;
    script.ExpectFile().Answer("/tmp/log.dat").Inspect([](const wlib::FileRequest& r) {
        EXPECT_TRUE(r.Save);
        ASSERT_EQ(r.Filters.size(), 2u);
        EXPECT_EQ(r.Filters[0].Pattern, "*.dat");
    });
    script.ExpectFile().Cancel();
    script.ExpectFile().Answer("/tmp/talix").Inspect([](const wlib::FileRequest& r) { EXPECT_TRUE(r.Folder); });
    WFileDialog save;
    save.DialogMode = WFileDialog::Mode::Save;
    save.Filters = {{"Data File (*.dat)", "*.dat"}, {"All Files (*.*)", "*.*"}};
    EXPECT_TRUE(save.Run());
    EXPECT_EQ(save.GetPath(), "/tmp/log.dat");
    WFileDialog open;
    EXPECT_FALSE(open.Run());
    EXPECT_EQ(open.GetPath(), "");
    WFolderDialog folder;
    EXPECT_TRUE(folder.Run());
    EXPECT_EQ(folder.GetPath(), "/tmp/talix");
}

TEST_F(Gui, PlacementStaysOnTheScreen)
{
    static constexpr WFormSpec sizing = {.resource = "ID_S", .name = "Sizing", .caption = "s", .w = 100,
                                                .h = 50, .style = WFS_CAPTION | WFS_SIZING};
    WForm f(sizing);
    ASSERT_TRUE(f.Create());
    // The test screen, whatever the machine.
    EXPECT_EQ(wlib::GetScreenSize(), (WRect{0, 0, 1280, 1024}));
    WRect screen = wlib::GetWorkArea();
    f.SetNormalRectangle({20, 30, 300, 200});
    EXPECT_EQ(f.GetNormalRectangle(), (WRect{20, 30, 300, 200}));
    f.SetNormalRectangle({screen.w - 10, -50, 300, 200});
    EXPECT_EQ(f.GetNormalRectangle(), (WRect{screen.w - 300, screen.y, 300, 200}));
    f.SetNormalRectangle({0, 0, screen.w * 2, 100});
    EXPECT_EQ(f.GetNormalRectangle().w, screen.w);
    // Centred in the work area by the outer rectangle; one too big stays at its corner.
    f.SetNormalRectangle({5, 5, 301, 201});
    f.CenterInWorkArea();
    WRect c = f.GetRectangle();
    EXPECT_EQ(c.x, screen.x + (screen.w - 301) / 2);
    EXPECT_EQ(c.y, screen.y + (screen.h - 201) / 2);
    f.Move(0, 0, screen.w + 50, 100);
    f.CenterInWorkArea();
    EXPECT_EQ(f.GetRectangle().x, screen.x);
}

TEST_F(Gui, RunGoesThroughItsChainsUntilQuit)
{
    WApplication& app = App();
    std::string order;
    int owner = 0;
    app.StartEvent.Bind([&](WObject*, WAppEventData*) { order += "s"; return false; }, &owner);
    app.RunEvent.Bind([&](WObject*, WAppEventData*) {
        order += "r";
        wlib::PostToGuiThread([&] { order += "q"; WApplication::Get()->Quit(4); });
        return false;
    }, &owner);
    app.EndEvent.Bind([&](WObject*, WAppEventData* d) { order += "e" + std::to_string(d->ExitCode); return false; }, &owner);
    EXPECT_EQ(app.Run(), 4);
    EXPECT_EQ(order, "srqe4");
    app.StartEvent.Unbind(&owner);
    app.RunEvent.Unbind(&owner);
    app.EndEvent.Unbind(&owner);
    ResetQuit();
}

// A test of Quit lets the same program go on: a quit asked for outside any
// loop must not end the next modal loop at once.
TEST_F(Gui, AModalLoopWaitsForItsAnswerAfterAQuitIsReset)
{
    WApplication::Get()->Quit(0);
    ResetQuit();
    bool open = false;
    wlib::PostToGuiThread([&] {
        open = ReadActiveModal().Open;
        KeyInActiveModal("Enter");
    });
    EXPECT_EQ(WMessageBox::Message(nullptr, "text", "Caption", WMB_OK), WIDOK);
    Pump(10);   // a box that ended at once leaves the call above pending
    EXPECT_TRUE(open);
}

TEST_F(Gui, RealMessageBoxesFollowTheirStyle)
{
    struct Case {
        unsigned style; const char* key; int result; unsigned icon;
        WVector<WString> buttons; const char* def;
    } cases[] = {
        {0x124, "Enter", WIDNO, WMB_ICONQUESTION, {"&Yes", "&No"}, "&No"},
        {WMB_OKCANCEL | WMB_ICONEXCLAMATION, "Esc", WIDCANCEL, WMB_ICONEXCLAMATION, {"OK", "Cancel"}, "OK"},
        {WMB_OK | WMB_ICONERROR, "Enter", WIDOK, WMB_ICONERROR, {"OK"}, "OK"},
        {WMB_YESNOCANCEL | WMB_ICONINFORMATION, "Enter", WIDYES, WMB_ICONINFORMATION, {"&Yes", "&No", "Cancel"}, "&Yes"},
    };
    for (auto& c : cases) {
        ModalInfo seen;
        wlib::PostToGuiThread([&] {
            seen = ReadActiveModal();
            KeyInActiveModal(c.key);
        });
        int r = WMessageBox::Message(nullptr, "first line\r\nsecond line", "Caption", c.style);
        EXPECT_EQ(r, c.result) << std::hex << c.style;
        EXPECT_TRUE(seen.Open);
        EXPECT_EQ(seen.Caption, "Caption");
        EXPECT_EQ(seen.Text, "first line\nsecond line");
        EXPECT_EQ(seen.Icon, c.icon);
        EXPECT_EQ(seen.Buttons, c.buttons) << std::hex << c.style;
        EXPECT_EQ(seen.DefaultButton, c.def);
    }
}

// The modeless box: shown at once, ownerless, the main form keeps taking
// input; open until its OK is clicked, or closed by the program.
TEST_F(Gui, ModelessBoxNeitherWaitsNorHoldsOffWindows)
{
    GalleryForm form;
    ASSERT_TRUE(form.Create());
    int first = WMessageBox::ShowModeless("line 1\r\nline 2", "Notice", WMB_OK | WMB_ICONERROR);
    int second = WMessageBox::ShowModeless("other", "Other", WMB_OK | WMB_ICONINFORMATION);
    Pump(20);
    ASSERT_NE(first, 0);
    EXPECT_TRUE(WMessageBox::IsOpen(first));
    EXPECT_TRUE(WMessageBox::IsOpen(second));
    EXPECT_FALSE(ReadActiveModal().Open);
    auto* text = dynamic_cast<WTextBox*>(form.FindControl("textb_Name"));
    text->SetText("");
    text->SetFocus();
    Type(*text, "abc");
    EXPECT_EQ(text->GetText(), "abc");
    auto boxes = ReadModelessBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    auto notice = boxes[0].Caption == "Notice" ? boxes[0] : boxes[1];
    EXPECT_EQ(notice.Text, "line 1\nline 2");
    EXPECT_EQ(notice.Icon, unsigned(WMB_ICONERROR));
    EXPECT_EQ(notice.Buttons, WVector<WString>{"OK"});

    EXPECT_TRUE(ClickInModelessBox("Notice", "OK"));
    Pump(20);
    EXPECT_FALSE(WMessageBox::IsOpen(first));
    EXPECT_TRUE(WMessageBox::IsOpen(second));
    WMessageBox::CloseModeless(second);
    Pump(20);
    EXPECT_FALSE(WMessageBox::IsOpen(second));
    EXPECT_TRUE(ReadModelessBoxes().empty());
    form.Destroy();
}

namespace {
struct Page : GalleryForm {
    static inline int Deleted = 0;
    ~Page() override { ++Deleted; }
};
}  // namespace

TEST_F(Gui, ClosesAndDeletesWaitForTheOuterWait)
{
    GalleryForm main;
    ASSERT_TRUE(main.Create());
    auto* page = new Page;
    ASSERT_TRUE(page->Create());
    Page::Deleted = 0;
    std::string order;
    main.CloseEvent.Bind([&](WObject*, WEventData*) { order += "close;"; return false; });
    // While a link call waits, posted work asks for a close and a delete; the
    // call ends only once that work has run (30 s at most, so that a wait that
    // serves no posts fails instead of hanging).
    std::atomic<bool> posted{false};
    // The window tells that a close asked for it is held (a program that
    // must not open a box then asks it).
    bool heldBefore = true, heldThen = false;
    wlib::PostToGuiThread([&] {
        order += "posted;";
        heldBefore = main.IsCloseHeld();
        main.Close();
        heldThen = main.IsCloseHeld();
        page->DeleteLater();
        posted = true;
    });
    WThread link;
    link.Create([&](void*) -> unsigned long {
        for (int i = 0; i < 3000 && !posted; ++i) WSleep(10);
        return 0;
    });
    EXPECT_TRUE(link.Wait(60000));
    order += "call returned;";
    EXPECT_FALSE(heldBefore);
    EXPECT_TRUE(heldThen);
    EXPECT_TRUE(main.IsCloseHeld());
    EXPECT_TRUE(main.IsCreated());
    EXPECT_EQ(Page::Deleted, 0);
    // On a busy machine the deferred work may take more than one short pump
    // (of the outer loop: a waiting would defer it again).
    for (int i = 0; i < 150 && (main.IsCreated() || Page::Deleted == 0); ++i) Pump(30);
    EXPECT_EQ(order, "posted;call returned;close;");
    EXPECT_FALSE(main.IsCreated());
    EXPECT_EQ(Page::Deleted, 1);
}

TEST_F(Gui, MultiLineBoxCountsCrLfAsTwoBytes)
{
    GalleryForm f;
    ASSERT_TRUE(f.Create());
    WTextBox* t = f.textb_Lines;
    ASSERT_TRUE(t->IsMultiLine());
    t->SetText("ab\r\n\xc3\xa4\r\nc");
    EXPECT_EQ(t->GetText(), "ab\r\n\xc3\xa4\r\nc");
    EXPECT_EQ(t->GetLineCount(), 3);
    EXPECT_EQ(t->LineFromChar(8), 2);   // 'c'
    t->SetSelection(4, 6);
    EXPECT_EQ(t->GetSelectedText(), "\xc3\xa4");
    t->Append("\r\nnew");
    int s, e;
    t->GetSelection(s, e);
    EXPECT_EQ(s, 9);                    // the caret at the start of the added text
    EXPECT_EQ(t->GetText(), "ab\r\n\xc3\xa4\r\nc\r\nnew");
    t->DeleteRange(0, 4);
    EXPECT_EQ(t->GetText(), "\xc3\xa4\r\nc\r\nnew");
    t->SetText("one\ntwo");
    EXPECT_EQ(t->GetText(), "one\r\ntwo");
}

TEST_F(Gui, ComboAndListBoxes)
{
    GalleryForm f;
    ASSERT_TRUE(f.Create());
    EXPECT_EQ(f.cbx_Host->GetText(), "192.168.10.1");
    EXPECT_EQ(f.cbx_Host->GetSelected(), -1);
    EXPECT_EQ(f.cbx_Host->FindPrefix("PLC"), 1);
    EXPECT_EQ(f.cbx_Host->FindPrefix("x"), -1);
    f.cbx_Host->SetSelected(1);
    EXPECT_EQ(f.cbx_Host->GetText(), "plc-hall-2");
    EXPECT_EQ(f.ddl_Baud->GetSelected(), 3);
    EXPECT_EQ(f.ddl_Baud->GetText(), "38400");
    f.ddl_Baud->SetText("Auto");
    EXPECT_EQ(f.ddl_Baud->GetSelected(), 6);
    f.ddl_Baud->SetSelected(-1);
    EXPECT_EQ(f.ddl_Baud->GetSelected(), -1);
    EXPECT_EQ(f.lb_Folders->GetCount(), 2);
    EXPECT_EQ(f.lb_Folders->GetItemData(1), 7);
    int selects = 0;
    f.lb_Folders->SelectEvent.Bind([&](WObject*, WEventData*) { ++selects; return false; });
    f.lb_Folders->SetSelected(1);
    EXPECT_EQ(f.lb_Folders->GetSelected(), 1);
    EXPECT_EQ(selects, 1);
    EXPECT_TRUE(f.lb_Folders->RemoveItem(0));
    EXPECT_EQ(f.lb_Folders->GetItemText(0), "/home/user/talix/inc/");
    EXPECT_EQ(f.pb_Transfer->GetPosition(), 60);
}

TEST_F(Gui, CanvasKeepsTheWin32Edges)
{
    const WColor white = WRGB(255, 255, 255), red = WRGB(255, 0, 0), blue = WRGB(0, 0, 255);
    WBitmap b(40, 30, white);
    {
        WCanvas c(b);
        c.SetPen({red});
        c.SetBrush({blue});
        c.Rectangle(0, 0, 10, 10);
        c.MoveTo(0, 20);
        c.LineTo(5, 20);
        c.SetPen({red, 1, true});
        c.MoveTo(0, 25);
        c.LineTo(40, 25);
    }
    struct Probe { int x, y; WColor c; } probes[] = {
        {0, 0, red}, {9, 0, red}, {9, 9, red}, {10, 0, white}, {0, 10, white}, {10, 10, white},   // outline
        {5, 5, blue}, {8, 8, blue},                                                               // inside
        {0, 20, red}, {4, 20, red}, {5, 20, white},                                               // LineTo end
    };
    for (auto& p : probes) EXPECT_EQ(b.Pixel(p.x, p.y), p.c) << "at " << p.x << "," << p.y;
    int gaps = 0;
    for (int x = 0; x < 39; ++x) gaps += b.Pixel(x, 25) == white;
    EXPECT_GT(gaps, 5);   // dashed
}

TEST_F(Gui, TransparentBitmapsAndElidedText)
{
    const WColor grey = WRGB(192, 192, 192), black = WRGB(0, 0, 0), green = WRGB(0, 255, 0);
    WBitmap face(4, 4, grey);
    {
        WCanvas c(face);
        c.FillRect({1, 1, 2, 2}, black);
    }
    WBitmap target(10, 10, green);
    {
        WCanvas c(target);
        c.DrawTransparent(face, 2, 2, grey);
    }
    EXPECT_EQ(target.Pixel(2, 2), green);   // the key colour shows the background
    EXPECT_EQ(target.Pixel(3, 3), black);
    WBitmap text(60, 20, WRGB(255, 255, 255));
    WCanvas c(text);
    EXPECT_GT(c.TextWidth("a rather long file name.tlc"), 60);
    c.DrawText({0, 0, 60, 20}, "a rather long file name.tlc", WDT_END_ELLIPSIS | WDT_SINGLELINE);
}

TEST_F(Gui, PictureBoxesDrawInTheirPaintEvent)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    Pump(20);
    auto* pic = dynamic_cast<WPictureBox*>(f.PageA.GetControl(303));
    ASSERT_NE(pic, nullptr);
    Image img = Grab(*pic);
    EXPECT_EQ(img.Pixel(img.Width() / 2, img.Height() - 2), WRGB(0, 0, 0));   // the scope's background
    EXPECT_EQ(img.Pixel(0, 0), WRGB(128, 128, 128));                          // its frame
}

TEST_F(Gui, PagesFloatAndDockBack)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WForm& page = f.PageB;
    WRect r = page.GetRectangle();
    f.tab_Pages->Detach(1);
    page.SetParent(nullptr, 300, 200);
    EXPECT_TRUE(page.IsTopLevel());
    EXPECT_FALSE(page.GetVisible());   // shown by the caller
    page.Show(true);
    EXPECT_EQ(page.GetRectangle().x, 300);
    EXPECT_EQ(page.GetRectangle().y, 200);
    EXPECT_EQ(page.GetClientRectangle(), (WRect{0, 0, r.w, r.h}));
    page.GetControl(301)->SetText("floating");
    page.SetParent(&f, r.x, r.y);
    EXPECT_FALSE(page.IsTopLevel());
    f.tab_Pages->Attach(1, &page);
    f.tab_Pages->SetSelected(1);
    EXPECT_TRUE(page.GetVisible());
    EXPECT_EQ(page.GetRectangle(), f.tab_Pages->GetDisplayRect());
    EXPECT_EQ(page.GetControl(301)->GetText(), "floating");
}

TEST_F(Gui, ClipboardTextAndWaitCursor)
{
    wlib::SetClipboardText("line 1\r\nline 2");
    EXPECT_EQ(wlib::GetClipboardText(), "line 1\r\nline 2");
    WWaitCursor wait;
}

TEST_F(Gui, PopupMenusAreChosenThroughTheScript)
{
    static constexpr WMenuSpec menu[] = {
        {WMenuRow::Item, 501, "&Copy"},
        {WMenuRow::Item, 502, "&Delete"},
        {WMenuRow::Separator},
        {WMenuRow::Popup, 0, "&View"},
        {WMenuRow::Item, 503, "&Details", WMF_CHECKED},
        {WMenuRow::End},
        {WMenuRow::End},
    };
    WPopupMenu popup(menu);
    bool readOnly = true;
    popup.InitPopupMenuEvent.Bind([&](WObject*, WMenuEventData*) { popup.Enable(502, !readOnly); return false; });
    std::vector<int> clicks;
    popup.ClickEvent.Bind([&](WObject*, WMenuEventData* d) { clicks.push_back(d->Id); return true; });
    std::vector<WString> failures;
    SetFailureReporter([&](const WString& t) { failures.push_back(t); });
    {
        DialogScript script;
        script.ExpectPopup(503);
        script.ExpectPopup(502);   // disabled by InitPopup
        script.ExpectPopup(0);
        EXPECT_EQ(popup.TrackAt(nullptr, 0, 0), 503);
        EXPECT_EQ(popup.TrackAt(nullptr, 0, 0), 0);
        EXPECT_EQ(popup.TrackAt(nullptr, 0, 0), 0);
    }
    EXPECT_EQ(clicks, (std::vector<int>{503}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_GE(failures[0].Position("disabled"), 0);
}

TEST_F(Gui, ListViewSortKeepsDataAndSelection)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WListView* lv = f.lv_Files;
    lv->DeleteAll();
    const char* names[] = {"b.tli", "a.tlc", "c.cfg", "a.tli"};
    for (int i = 0; i < 4; ++i) lv->AddItem({names[i], std::to_string(i * 10)}, 100 + i);
    lv->SelectItem(1);   // "a.tlc"
    lv->SelectItem(2, true);
    // By the first letter only: equal keys keep their order (stable).
    lv->Sort([&](int a, int b) { return lv->GetItemText(a, 0)[0] < lv->GetItemText(b, 0)[0]; });
    std::vector<std::string> got;
    for (int r = 0; r < lv->GetCount(); ++r) got.push_back(lv->GetItemText(r, 0).str() + "/" + std::to_string(lv->GetItemData(r)));
    EXPECT_EQ(got, (std::vector<std::string>{"a.tlc/101", "a.tli/103", "b.tli/100", "c.cfg/102"}));
    EXPECT_EQ(lv->GetSelected(), (WVector<int>{0, 3}));
    EXPECT_EQ(lv->GetItemText(3, 1), "20");
}

#include "wlib/WInstanceLock.h"

TEST_F(Gui, SecondInstanceFindsTheFirstAndRaisesIt)
{
    WString name = WString::Sprintf("wlib-test-%d", static_cast<int>(getpid()));
    WInstanceLock first(name);
    ASSERT_TRUE(first.Acquire());
    int raised = 0;
    first.RaiseEvent.Bind([&](WObject*, WEventData*) { ++raised; return false; });
    {
        WInstanceLock second(name);
        EXPECT_FALSE(second.Acquire());
        EXPECT_TRUE(second.RaiseFirst());
    }
    wlib::WaitPumping([&] { return raised > 0; }, 30000, WPump::All);
    EXPECT_EQ(raised, 1);
}

// Only a lock that another process holds means another instance. A runtime
// folder that is not private is passed over for the program's own (and the
// notice says which, why and where instead); a lock that cannot be taken at
// all is an error that names the place and the reason.
TEST_F(Gui, ALockThatIsNotAnotherInstancesIsToldAsWhatItIs)
{
    testkit::TempDir dir("wlib-lock");
    const std::string run = dir.Path() + "/run";
    // The program's own folder is made under the user's temporary folder:
    // this row's, so that runs side by side never share it.
    const std::string own = dir.Path() + "/v560-" + std::to_string(getuid());
    const std::string name = "wlib-lock-" + std::to_string(getpid());
    const std::string uid = std::to_string(getuid());
    const struct {
        const char* What;
        mode_t Mode;
        bool OtherOwner;
        bool LockIsAFolder;
        bool Taken;
        std::string Notice, Error;   // parts of them; empty: none at all
    } rows[] = {
        {"private", 0700, false, false, true, "", ""},
        {"open to the group", 0750, false, false, true, "\"" + run + "\" is open to other users (mode 0750, not 0700)", ""},
        {"open to all", 0755, false, false, true, "\"" + run + "\" is open to other users (mode 0755, not 0700)", ""},
        {"another user's", 0700, true, false, true,
         "\"" + run + "\" belongs to another user (uid 65534, this user is uid " + uid + ")", ""},
        {"a folder where the lock goes", 0700, false, true, false, "",
         "\"" + run + "/" + name + ".lock\": Is a directory"},
    };
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string kept = old ? old : "";
    // With a slash at its end, as a user may set it; as it was at the row's end.
    struct KeptTmp {
        const char* Old = std::getenv("TMPDIR");
        std::string Kept = Old ? Old : "";
        ~KeptTmp()
        {
            if (Old) setenv("TMPDIR", Kept.c_str(), 1);
            else unsetenv("TMPDIR");
        }
    } keptTmp;
    setenv("TMPDIR", (dir.Path() + "/").c_str(), 1);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        if (r.OtherOwner && getuid() != 0) {
            ADD_FAILURE() << "needs root to give a folder to another user";
            continue;
        }
        ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
        ASSERT_EQ(chmod(run.c_str(), r.Mode), 0);
        if (r.OtherOwner) {
            ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
        }
        if (r.LockIsAFolder) {
            ASSERT_EQ(mkdir((run + "/" + name + ".lock").c_str(), 0700), 0);
        }
        setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
        {
            WInstanceLock lock(WString(name.c_str()));
            EXPECT_EQ(lock.Acquire(), r.Taken);
            const std::string notice = lock.Notice().str(), error = lock.Error().str();
            if (r.Notice.empty()) {
                EXPECT_EQ(notice, "");
            } else {
                EXPECT_NE(notice.find(r.Notice), std::string::npos) << notice;
                EXPECT_NE(notice.find("\"" + own + "\""), std::string::npos) << notice;
            }
            if (r.Error.empty()) {
                EXPECT_EQ(error, "");
            } else {
                EXPECT_NE(error.find(r.Error), std::string::npos) << error;
            }
            // The folder the lock went to: the runtime folder only when private.
            const bool passed = !r.Notice.empty();
            EXPECT_EQ(WInstanceLock::Folder().str(), passed ? own : run);
            if (r.Taken) {
                EXPECT_EQ(access(((passed ? own : run) + "/" + name + ".lock").c_str(), F_OK), 0);
            }
        }
        if (old) setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(run);
        unlink((own + "/" + name + ".lock").c_str());
    }
}

// Without a private runtime folder, a TMPDIR that cannot hold the user's
// folder (gone, a file, another user's and not shared) gives way to /tmp, as
// without TMPDIR; the lock is taken there.
TEST_F(Gui, ATmpdirThatCannotServeGivesWayToTmp)
{
    testkit::TempDir dir("wlib-tmpdir");
    const std::string file = dir.Path() + "/file", other = dir.Path() + "/other";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    // Root gives a folder to another user; an ordinary user finds one in "/".
    std::string notOurs = "/";
    if (getuid() == 0) {
        ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
        notOurs = other;
    }
    struct Kept {
        std::string Name;
        const char* Old = std::getenv(Name.c_str());
        std::string Value = Old ? Old : "";
        ~Kept()
        {
            if (Old) setenv(Name.c_str(), Value.c_str(), 1);
            else unsetenv(Name.c_str());
        }
    } keptTmp{"TMPDIR"}, keptRun{"XDG_RUNTIME_DIR"};
    unsetenv("XDG_RUNTIME_DIR");
    const std::string tmp = "/tmp/v560-" + std::to_string(getuid());
    const std::string name = "wlib-tmpdir-" + std::to_string(getpid());
    const struct {
        const char* What;
        std::string TmpDir;
    } rows[] = {{"gone", dir.Path() + "/gone"}, {"a file", file}, {"another user's", notOurs}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        setenv("TMPDIR", r.TmpDir.c_str(), 1);
        EXPECT_EQ(WInstanceLock::Folder().str(), tmp);
        WInstanceLock lock(WString(name.c_str()));
        EXPECT_TRUE(lock.Acquire()) << lock.Error().str();
        EXPECT_EQ(lock.Error().str(), "");
    }
    unlink((tmp + "/" + name + ".lock").c_str());
}

TEST_F(Gui, PictureButtonsShowTheirFaceUnscaled)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    Pump(20);
    auto* button = dynamic_cast<WPictureButton*>(f.PageA.GetControl(304));
    ASSERT_NE(button, nullptr);
    int clicks = 0;
    button->ClickEvent.Bind([&](WObject*, WEventData*) { ++clicks; return true; });
    button->Click();
    EXPECT_EQ(clicks, 1);
    Image img = Grab(*button);
    // The face is centred: its green mark appears unscaled somewhere left of centre.
    int green = 0;
    for (int x = 0; x < img.Width() / 2; ++x)
        if (img.Pixel(x, img.Height() / 2) == WRGB(0, 128, 0)) ++green;
    EXPECT_GE(green, 9);
    EXPECT_LE(green, 11);
}

namespace {
inline constexpr WControlSpec ID_Pad_Controls[] = {
    {401, WKind::Picture, "pic_Link", "", 0, 0, 10, 10},
    {402, WKind::Picture, "pic_Missing", "", 20, 0, 10, 10, 0, 9999},
};
inline constexpr WFormSpec ID_Pad = {.resource = "ID_Pad", .name = "Pad", .caption = "Pad", .w = 60, .h = 100,
                                     .controls = ID_Pad_Controls};

// A private folder for one test, removed at its end.
struct TempFolder {
    std::string Path;
    TempFolder()
    {
        char t[] = "/tmp/wlib-test-XXXXXX";
        Path = mkdtemp(t) ? t : "";
    }
    ~TempFolder() { std::filesystem::remove_all(Path); }
};
}  // namespace

TEST_F(Gui, AFormFollowsTheMovesOfAnother)
{
    GalleryMain main;
    WForm pad(ID_Pad);
    ASSERT_TRUE(main.Create());
    ASSERT_TRUE(pad.Create(&main));
    int moves = 0, resizes = 0;
    // Pinned to the main form's left edge, as a launch pad is.
    main.MoveEvent.Bind([&](WObject* src, WEventData*) {
        ++moves;
        WRect m = static_cast<WWindow*>(src)->GetRectangle(), p = pad.GetRectangle();
        pad.Move(m.x - p.w, m.y, p.w, p.h);
        return false;
    });
    main.PageA.ResizeEvent.Bind([&](WObject*, WEventData*) { ++resizes; return false; });
    WRect m = main.GetRectangle();
    main.Move(400, 300, m.w, m.h);
    Pump(20);
    EXPECT_GE(moves, 1);
    EXPECT_EQ(resizes, 0);
    EXPECT_EQ(pad.GetRectangle().x, 400 - pad.GetRectangle().w);
    EXPECT_EQ(pad.GetRectangle().y, 300);
    WRect p = main.PageA.GetRectangle();
    main.PageA.Move(p.x, p.y, p.w + 20, p.h);
    Pump(20);
    EXPECT_EQ(resizes, 1);
}

TEST_F(Gui, ListsSeeRightClicksAndDropsInTheirRows)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    std::vector<std::pair<int, int>> rightUps;
    f.lv_Files->RightButtonUpEvent.Bind([&](WObject*, WMouseEventData* d) {
        rightUps.push_back({d->X, d->Y});
        return true;
    });
    RightClick(*f.lv_Files, 30, 25);
    EXPECT_EQ(rightUps, (std::vector<std::pair<int, int>>{{30, 25}}));
    // Left buttons, also on a label: down, up, and the double click.
    std::string seen;
    WWindow* label = f.PageA.GetControl(301);
    label->LeftButtonDownEvent.Bind([&](WObject*, WMouseEventData*) { seen += "down;"; return false; });
    label->LeftButtonUpEvent.Bind([&](WObject*, WMouseEventData*) { seen += "up;"; return false; });
    label->LeftButtonDoubleEvent.Bind([&](WObject*, WMouseEventData* d) {
        seen += WString::Sprintf("double %d,%d;", d->X, d->Y).str();
        return true;
    });
    DoubleClick(*label, 4, 3);
    EXPECT_EQ(seen, "down;up;double 4,3;up;");
    std::vector<WString> dropped;
    f.lv_Files->DropFileEvent.Bind([&](WObject*, WDropFileEventData* d) { dropped = d->Files; return true; });
    f.lv_Files->AcceptDroppedFiles("*.tlc");
    EXPECT_TRUE(DropFiles(*f.lv_Files, {"/tmp/x.tlc"}, 30, 25));
    EXPECT_EQ(dropped, (std::vector<WString>{"/tmp/x.tlc"}));
}

TEST_F(Gui, DroppedFilesMatchTheWindowsPatterns)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    std::vector<std::vector<WString>> got;
    f.DropFileEvent.Bind([&](WObject*, WDropFileEventData* d) { got.push_back(d->Files); return true; });
    // Not yet accepting: the drop is refused.
    EXPECT_FALSE(DropFiles(f, {"/tmp/a.tlx"}));
    f.AcceptDroppedFiles("*.tlx;*.PRJ");
    struct Case { std::vector<WString> files; bool taken; std::vector<WString> arrived; } cases[] = {
        {{"/tmp/a.TLX", "/tmp/b.txt", "/tmp/c.prj"}, true, {"/tmp/a.TLX", "/tmp/c.prj"}},
        {{"/tmp/b.txt"}, false, {}},
        {{"/tmp/dir with blank/x.tlx"}, true, {"/tmp/dir with blank/x.tlx"}},
    };
    for (auto& c : cases) {
        got.clear();
        EXPECT_EQ(DropFiles(f, c.files), c.taken) << c.files[0].c_str();
        if (c.taken) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], c.arrived);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST_F(Gui, StatusBarChildrenShowRegisteredPictures)
{
    TempFolder tmp;
    ASSERT_FALSE(tmp.Path.empty());
    {
        WBitmap red(8, 8, WRGB(255, 0, 0));
        ASSERT_TRUE(red.SavePng(tmp.Path + "/red.png"));
    }
    std::FILE* fp = std::fopen((tmp.Path + "/red.png").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    std::vector<unsigned char> bytes(4096);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), fp));
    std::fclose(fp);
    wlib::RegisterResource(4101, bytes.data(), bytes.size());
    EXPECT_TRUE(wlib::HasResource(4101));
    EXPECT_FALSE(wlib::HasResource(9999));

    GalleryMain f;
    WForm pad(ID_Pad);
    ASSERT_TRUE(f.Create());
    ASSERT_TRUE(pad.Create());
    auto* pic = dynamic_cast<WPictureBox*>(pad.GetControl(401));
    ASSERT_NE(pic, nullptr);
    pic->SetPicture(4101);
    WStatusBar* sb = f.GetStatusBar();
    WRect part = sb->GetPartRect(1);
    EXPECT_EQ(part.x, 200);
    EXPECT_EQ(part.w, f.GetClientRectangle().w - 200);
    ASSERT_TRUE(sb->AddChild(pic, part.x + 4, 3, 8, 8));
    EXPECT_EQ(pic->GetRectangle(), (WRect{204, 3, 8, 8}));
    Pump(20);
    Image img = Grab(f);
    int barTop = img.Height() - sb->GetHeight();
    EXPECT_EQ(img.Pixel(205, barTop + 4), WRGB(255, 0, 0));
    EXPECT_EQ(img.Pixel(211, barTop + 10), WRGB(255, 0, 0));
    EXPECT_NE(img.Pixel(213, barTop + 4), WRGB(255, 0, 0));
    // An unregistered number shows the placeholder's cross, not nothing.
    Image missing = Grab(*pad.GetControl(402));
    EXPECT_EQ(missing.Pixel(0, 0), WRGB(255, 0, 0));
    EXPECT_EQ(missing.Pixel(1, 0), WRGB(192, 192, 192));
}

TEST_F(Gui, MenuItemsComeAndGoAtRunTime)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WMenu* m = f.GetMenu();
    std::vector<int> clicked, inits;
    m->ClickEvent.Bind([&](WObject*, WMenuEventData* d) { clicked.push_back(d->Id); return true; });
    m->InitPopupMenuEvent.Bind([&](WObject*, WMenuEventData* d) { inits.push_back(d->Popup); return false; });
    EXPECT_TRUE(m->InsertItem("File", 2, 2000, "&1 a.prj"));
    EXPECT_TRUE(m->InsertItem("Link", -1, 2001, "&2 b.prj"));
    EXPECT_FALSE(m->InsertItem("File", 0, 2000, "again"));     // the id is taken
    EXPECT_FALSE(m->InsertItem("Nowhere", 0, 2002, "x"));
    EXPECT_TRUE(m->Command(2000));
    EXPECT_TRUE(m->Command(2001));
    EXPECT_TRUE(m->RemoveItem(2000));
    EXPECT_FALSE(m->Command(2000));
    EXPECT_FALSE(m->RemoveItem(2000));
    EXPECT_EQ(clicked, (std::vector<int>{2000, 2001}));
    EXPECT_EQ(inits, (std::vector<int>{0, 1}));
}

TEST_F(Gui, FileDialogsSetTheDefaultExtensionOnlyOnBareNames)
{
    using M = WFileDialog::Mode;
    struct Case { M mode; const char* ext; const char* answer; const char* path; } cases[] = {
        {M::Save, ".cfg", "/d/plant", "/d/plant.cfg"},
        {M::Save, ".cfg", "/d/plant.txt", "/d/plant.txt"},
        {M::Save, ".cfg", "/d.x/plant", "/d.x/plant.cfg"},   // a dot in the folder is no extension
        {M::Save, ".*", "/d/log", "/d/log"},                 // a pattern is never set
        {M::Create, ".tlc", "/d/new", "/d/new.tlc"},
        {M::Open, ".cfg", "/d/plant", "/d/plant"},
    };
    for (auto& c : cases) {
        DialogScript script;
        bool create = false;
        WString okText;
        script.ExpectFile().Answer(c.answer).Inspect([&](const wlib::FileRequest& r) {
            create = r.Create;
            okText = r.OkText;
        });
        WFileDialog d;
        d.DialogMode = c.mode;
        d.DefaultExtension = c.ext;
        d.OkText = c.mode == M::Create ? "Create" : "";
        EXPECT_TRUE(d.Run());
        EXPECT_EQ(d.GetPath(), c.path) << c.answer;
        EXPECT_EQ(create, c.mode == M::Create);
        EXPECT_EQ(okText, c.mode == M::Create ? "Create" : "");
    }
}

namespace {
inline constexpr WToolSpec ID_Bar_Tools[] = {
    {"Open", "Open", 0, 0},
    {"", "", WTB_SEPARATOR},
    {"Link", "Link", 0, 1},
    {"Text only", "Text"},
};
inline constexpr WFormSpec ID_Bar = {.resource = "ID_Bar", .name = "Bar", .caption = "Bar", .w = 200, .h = 40,
                                     .toolbar = ID_Bar_Tools};

// A picture registered from a bitmap, as the program registers its PNGs.
void RegisterBitmap(int number, const WBitmap& b)
{
    TempFolder tmp;
    ASSERT_TRUE(b.SavePng(tmp.Path + "/p.png"));
    std::FILE* fp = std::fopen((tmp.Path + "/p.png").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    std::vector<unsigned char> bytes(65536);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), fp));
    std::fclose(fp);
    wlib::RegisterResource(number, bytes.data(), bytes.size());
}
}  // namespace

TEST_F(Gui, ToolbarTipsWidthsAndImageStrips)
{
    WForm f(ID_Bar);
    ASSERT_TRUE(f.Create());
    WToolBar* tb = f.GetToolBar();
    ASSERT_NE(tb, nullptr);
    // Tips are asked for each time; an empty answer keeps the table's tip.
    int asked = 0;
    tb->NeedToolTipTextEvent.Bind([&](WObject*, WToolEventData* d) {
        ++asked;
        if (d->Id == 102) d->Text = WString::Sprintf("Link at COM%d", asked);
        return true;
    });
    EXPECT_EQ(tb->GetToolTipText(102), "Link at COM1");
    EXPECT_EQ(tb->GetToolTipText(102), "Link at COM2");
    EXPECT_EQ(tb->GetToolTipText(100), "Open");
    EXPECT_EQ(tb->GetToolTipText(101), "");   // a separator has no tip
    EXPECT_TRUE(tb->SetButtonWidth(103, 60));
    EXPECT_EQ(tb->GetButtonWidth(103), 60);
    EXPECT_FALSE(tb->SetButtonWidth(101, 60));

    // A strip of two 16 x 16 images: a blue square on the key colour, and red.
    WBitmap strip(32, 16, WRGB(192, 192, 192));
    {
        WCanvas c(strip);
        c.FillRect({6, 6, 4, 4}, WRGB(0, 0, 255));
        c.FillRect({16, 0, 16, 16}, WRGB(255, 0, 0));
    }
    RegisterBitmap(4102, strip);
    EXPECT_FALSE(tb->SetImageStrip(4999, 16));
    ASSERT_TRUE(tb->SetImageStrip(4102, 16));
    Pump(20);
    Image img = Grab(f);
    int red = 0, blue = 0, key = 0;
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x) {
            WColor p = img.Pixel(x, y);
            red += p == WRGB(255, 0, 0);
            blue += p == WRGB(0, 0, 255);
            key += p == WRGB(192, 192, 192);
        }
    EXPECT_EQ(red, 256);
    EXPECT_EQ(blue, 16);
    EXPECT_EQ(key, 0);   // the key colour shows the background
}

namespace {
// Two buttons with pictures around a separator; the pictures are registered
// before the form is made, as the program registers its own at the start.
inline constexpr WToolSpec ID_PictureBar_Tools[] = {
    {.tooltip = "Send the file", .text = "Send", .picture = 4103},
    {.flags = WTB_SEPARATOR},
    {.text = "Remove", .picture = 4104},
};
inline constexpr WFormSpec ID_PictureBar = {.resource = "ID_PictureBar", .name = "PictureBar", .caption = "Bar",
                                            .w = 200, .h = 40, .toolbar = ID_PictureBar_Tools};
}  // namespace

TEST_F(Gui, ToolbarPicturesReplaceTheTextsWhichStayTheTips)
{
    WBitmap send(16, 16, WRGB(192, 192, 192)), remove(16, 16, WRGB(255, 0, 0));
    {
        WCanvas c(send);
        c.FillRect({4, 4, 8, 8}, WRGB(0, 0, 255));
    }
    RegisterBitmap(4103, send);
    RegisterBitmap(4104, remove);
    WForm f(ID_PictureBar);
    ASSERT_TRUE(f.Create());
    WToolBar* tb = f.GetToolBar();
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(tb->GetToolTipText(100), "Send the file");
    EXPECT_EQ(tb->GetToolTipText(102), "Remove");   // no tip of its own: the text
    // The whole picture shows, not cut to a text-sized button; the key colour
    // shows the bar's background.
    EXPECT_LT(tb->GetButtonWidth(102), 40);
    Pump(20);
    Image img = Grab(f);
    int red = 0, blue = 0, key = 0;
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x) {
            WColor p = img.Pixel(x, y);
            red += p == WRGB(255, 0, 0);
            blue += p == WRGB(0, 0, 255);
            key += p == WRGB(192, 192, 192);
        }
    EXPECT_EQ(red, 256);
    EXPECT_EQ(blue, 64);
    EXPECT_EQ(key, 0);
    // Clicks still reach the program by id.
    int clicked = 0;
    tb->ClickEvent.Bind([&](WObject*, WToolEventData* d) {
        clicked = d->Id;
        return true;
    });
    EXPECT_TRUE(tb->Click(102));
    EXPECT_EQ(clicked, 102);
}

namespace {
inline constexpr WControlSpec ID_Face_Controls[] = {
    {101, WKind::PushButton, "cb_Up", "Up", 2, 2, 16, 14, WCS_BITMAP, 4105},
};
inline constexpr WFormSpec ID_Face = {.resource = "ID_Face", .name = "Face", .caption = "Face", .w = 40, .h = 20,
                                      .controls = ID_Face_Controls};
}  // namespace

// A push button with a registered picture shows the picture alone; its text
// stays its caption for the program and for scripts.
TEST_F(Gui, PushButtonsShowTheirPictureFace)
{
    RegisterBitmap(4105, WBitmap(12, 12, WRGB(0, 0, 255)));
    WForm f(ID_Face);
    ASSERT_TRUE(f.Create());
    WWindow* b = f.FindControl("cb_Up");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetText(), "Up");
    Pump(20);
    Image img = Grab(f);
    int blue = 0, dark = 0;
    WRect r = b->GetRectangle();
    for (int y = r.y + 3; y < r.y + r.h - 3; ++y)
        for (int x = r.x + 3; x < r.x + r.w - 3; ++x) {
            WColor p = img.Pixel(x, y);
            blue += p == WRGB(0, 0, 255);
            dark += (p & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100 && ((p >> 16) & 0xFF) < 100;
        }
    EXPECT_EQ(blue, 144);
    EXPECT_EQ(dark, 0);   // no text drawn over or beside it
}

TEST_F(Gui, TabItemsTakeTheirFixedSize)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WRect tab = f.tab_Pages->GetRectangle();
    f.tab_Pages->SetItemSize(96, 16);
    WRect shown = f.tab_Pages->GetDisplayRect();
    EXPECT_EQ(shown.y, tab.y + 17);
    EXPECT_EQ(f.PageA.GetRectangle(), shown);   // the page follows the new area
}

// Too many tabs for one row wrap into more: every tab stays inside the
// control, the page area moves down by the rows added, and the selected tab's
// row is the one next to the pages.
TEST_F(Gui, TabsWrapIntoRowsWithTheSelectedRowNextToThePages)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WRect tab = f.tab_Pages->GetRectangle();   // 412 pixels wide
    f.tab_Pages->SetItemSize(96, 16);
    for (const char* t : {"Editor", "Include", "Compiler", "Listing", "Comm", "Link", "Cal"})
        f.tab_Pages->InsertItem(-1, t);
    // Nine tabs of 96 pixels, four to a row.
    ASSERT_EQ(f.tab_Pages->GetItemCount(), 9);
    EXPECT_EQ(f.tab_Pages->GetRowCount(), 3);
    WRect shown = f.tab_Pages->GetDisplayRect();
    EXPECT_EQ(shown.y, tab.y + 3 * 16 + 1);
    EXPECT_EQ(f.PageA.GetRectangle(), shown);
    auto rowOf = [&](int i) { return f.tab_Pages->GetItemRect(i).y / 16; };
    for (int i = 0; i < 9; ++i) {
        WRect r = f.tab_Pages->GetItemRect(i);
        EXPECT_GE(r.x, 0) << i;
        EXPECT_LE(r.x + r.w, tab.w) << i;
        EXPECT_EQ(r.h, 16) << i;
    }
    EXPECT_EQ(rowOf(0), 2);   // "Build", selected
    ASSERT_TRUE(f.tab_Pages->SetSelected(8));
    EXPECT_EQ(rowOf(8), 2);
    EXPECT_EQ(rowOf(0), rowOf(1));
    EXPECT_NE(rowOf(0), 2);
    // Wide enough again: one row.
    f.tab_Pages->Move(tab.x, tab.y, 9 * 96 + 8, tab.h);
    EXPECT_EQ(f.tab_Pages->GetRowCount(), 1);
    EXPECT_EQ(f.tab_Pages->GetDisplayRect().y, tab.y + 17);
}

TEST_F(Gui, ACrashedInstanceNeverBlocksTheNextStart)
{
    WString name = WString::Sprintf("wlib-crash-%d", static_cast<int>(getpid()));
    WString lockPath = WInstanceLock::Folder() + "/" + name + ".lock";
    WString sockPath = WInstanceLock::Folder() + "/" + name + ".sock";
    // Another process holds the lock, then dies without any clean-up.
    int ready[2], hold[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    const std::string lockFile = lockPath.str();
    pid_t child = testkit::Fork({ready[1], hold[0]}, [&] {
        int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        char c = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        if (read(hold[0], &c, 1) < 0) _exit(1);
        _exit(0);
    });
    ASSERT_GE(child, 0);
    // Killed at the latest when the row ends, also when it fails early.
    struct Killer {
        pid_t Pid;
        void Now()
        {
            if (Pid > 0) {
                kill(Pid, SIGKILL);
                waitpid(Pid, nullptr, 0);
            }
            Pid = -1;
        }
        ~Killer() { Now(); }
    } killer{child};
    close(ready[1]);
    close(hold[0]);
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    ASSERT_TRUE(poll(&p, 1, 30000) == 1 && read(ready[0], &c, 1) == 1)
        << "the other process did not report its lock within 30 s";
    ASSERT_EQ(c, 'y');
    {
        WInstanceLock second(name);
        EXPECT_FALSE(second.Acquire());
    }
    // Its socket is left behind too, bound by nobody.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sockPath.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(s);
    killer.Now();
    for (int fd : {ready[0], hold[1]}) close(fd);

    WInstanceLock next(name);
    ASSERT_TRUE(next.Acquire());
    int raised = 0;
    next.RaiseEvent.Bind([&](WObject*, WEventData*) { ++raised; return false; });
    WInstanceLock later(name);
    EXPECT_FALSE(later.Acquire());
    EXPECT_TRUE(later.RaiseFirst());
    wlib::WaitPumping([&] { return raised > 0; }, 30000, WPump::All);
    EXPECT_EQ(raised, 1);
}

namespace {
inline constexpr WFormSpec ID_Fixed = {.resource = "ID_Fixed", .name = "Fixed", .caption = "Fixed", .w = 150,
                                       .h = 60, .statusBar = true};
inline constexpr WFormSpec ID_Sizable = {.resource = "ID_Sizable", .name = "Sizable", .caption = "Sizable",
                                         .w = 150, .h = 60, .style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING,
                                         .statusBar = true};
// Pixels that differ between the bottom-right corners (size x size) of two images.
int CornerDifference(const Image& a, const Image& b, int size)
{
    int n = 0;
    for (int y = 1; y <= size; ++y)
        for (int x = 1; x <= size; ++x) n += a.Pixel(a.Width() - x, a.Height() - y) != b.Pixel(b.Width() - x, b.Height() - y);
    return n;
}
}  // namespace

TEST_F(Gui, SizableFormsStatusBarEndsInAGripThatFollowsTheCorner)
{
    WForm fixed(ID_Fixed), sizable(ID_Sizable);
    ASSERT_TRUE(fixed.Create());
    ASSERT_TRUE(sizable.Create());
    Pump(20);
    EXPECT_GT(CornerDifference(Grab(fixed), Grab(sizable), 12), 5);
    WRect r = sizable.GetRectangle();
    sizable.Move(r.x, r.y, r.w + 40, r.h + 20);
    Pump(20);
    Image big = Grab(sizable);
    EXPECT_EQ(big.Width(), sizable.GetClientRectangle().w);
    EXPECT_GT(CornerDifference(Grab(fixed), big, 12), 5);
}

TEST_F(Gui, MenuEntriesByPositionAndRemovedPopups)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    WMenu* m = f.GetMenu();
    // "File": Open, a separator, Password, Exit; positions count the separator.
    EXPECT_EQ(m->GetItemCount("File"), 4);
    EXPECT_EQ(m->GetItemAt("File", 0), 1001);
    EXPECT_EQ(m->GetItemAt("File", 1), 0);
    EXPECT_EQ(m->GetItemAt("File", 3), 1002);
    EXPECT_EQ(m->GetItemAt("File", 4), -1);
    EXPECT_EQ(m->GetItemCount("Nowhere"), -1);
    EXPECT_TRUE(m->EnableAt("Link", 2, false));
    EXPECT_FALSE(m->IsEnabled(1037));
    EXPECT_FALSE(m->EnableAt("Link", 3));
    std::vector<int> inits;
    m->InitPopupMenuEvent.Bind([&](WObject*, WMenuEventData* d) { inits.push_back(d->Popup); return false; });
    // Without "File", "Link" is the first popup and its commands still run.
    EXPECT_TRUE(m->RemovePopup("File"));
    EXPECT_FALSE(m->HasItem(1001));
    EXPECT_FALSE(m->Command(1002));
    EXPECT_TRUE(m->Command(1035));
    EXPECT_EQ(inits, (std::vector<int>{0}));
    EXPECT_EQ(m->GetItemCount("File"), -1);
    EXPECT_FALSE(m->RemovePopup("File"));
}

namespace {
// The build tab's toolbar: 102 and 107 are separators, 103 to 106 one check group.
inline constexpr WToolSpec ID_Build_Tools[] = {
    {"Build Target"}, {"Refresh List"}, {"", "", WTB_SEPARATOR},
    {"Large Icons", "", WTB_GROUP}, {"Small Icons", "", WTB_GROUP}, {"List", "", WTB_GROUP},
    {"Details", "", WTB_GROUP}, {"", "", WTB_SEPARATOR},
    {"Edit Selected File"}, {"Search Expression in Project"},
};
inline constexpr WFormSpec ID_Build = {.resource = "ID_Build", .name = "Build", .caption = "Build", .w = 200,
                                       .h = 60, .toolbar = ID_Build_Tools};
}  // namespace

TEST_F(Gui, BuildTabToolbarNumbersAndItsViewGroup)
{
    WForm f(ID_Build);
    ASSERT_TRUE(f.Create());
    WToolBar* tb = f.GetToolBar();
    struct Row { int id; const char* tip; } rows[] = {
        {100, "Build Target"}, {101, "Refresh List"}, {102, ""}, {103, "Large Icons"}, {104, "Small Icons"},
        {105, "List"}, {106, "Details"}, {107, ""}, {108, "Edit Selected File"},
        {109, "Search Expression in Project"},
    };
    for (auto& r : rows) {
        EXPECT_EQ(tb->GetToolTipText(r.id), r.tip) << r.id;
        EXPECT_EQ(tb->Click(r.id), r.id != 102 && r.id != 107) << r.id;
    }
    // The mode the list reports is shown pushed; one of the group at a time.
    for (int mode : {103, 106, 104, 105}) {
        tb->SetPushed(mode, true);
        for (int id = 103; id <= 106; ++id) EXPECT_EQ(tb->IsPushed(id), id == mode) << mode << " " << id;
    }
    EXPECT_TRUE(tb->Click(108));
    EXPECT_TRUE(tb->IsPushed(105));   // 108 is past the second separator, outside the group
    EXPECT_FALSE(tb->IsPushed(108));
}

TEST_F(Gui, AcceleratorsAskTheirPopupFirst)
{
    GalleryMain f;
    ASSERT_TRUE(f.Create());
    Pump(10);
    WMenu* m = f.GetMenu();
    bool linkUp = false;
    int inits = 0;
    std::vector<int> clicked;
    m->InitPopupMenuEvent.Bind([&](WObject*, WMenuEventData* d) {
        ++inits;
        if (d->Popup == 1) m->Enable(1035, !linkUp);
        return false;
    });
    m->ClickEvent.Bind([&](WObject*, WMenuEventData* d) { clicked.push_back(d->Id); return true; });
    // The table leaves Connect enabled; the popup's own rule decides each time.
    Key(f, "Ctrl+L");
    linkUp = true;
    Key(f, "Ctrl+L");
    linkUp = false;
    Key(f, "Ctrl+L");
    EXPECT_EQ(clicked, (std::vector<int>{1035, 1035}));
    EXPECT_EQ(inits, 3);
}

TEST_F(Gui, WindowsGoOnlyOnceTheirHandlersHaveReturned)
{
    // DeleteLater from a handler that pumps: the delete waits for the handler.
    auto* page = new Page;
    ASSERT_TRUE(page->Create());
    Page::Deleted = 0;
    int afterPump = -1;
    page->UserEvent.Bind([&](WObject*, WUserEventData*) {
        page->DeleteLater();
        wlib::ProcessPendingEvents();
        Pump(20);
        afterPump = Page::Deleted;
        return true;
    });
    wlib::PostUserEvent(page->GetHandle(), 1);
    for (int i = 0; i < 200 && Page::Deleted == 0; ++i) Pump(10);
    EXPECT_EQ(afterPump, 0);
    EXPECT_EQ(Page::Deleted, 1);
    // A plain delete inside its own handler is a check failure, not a use of freed memory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto* p = new Page;
            p->Create();
            p->UserEvent.Bind([p](WObject*, WUserEventData*) { delete p; return true; });
            wlib::PostUserEvent(p->GetHandle(), 1);
            Pump(5000);
        },
        ::testing::ExitedWithCode(255), "deleted inside its own handler");
}

TEST_F(Gui, WindowsWaitingForDeletionGoWithTheApplication)
{
    // A page given to deferred deletion while the program quits (a floating
    // page docked as the main form closes) finds no later round of the event
    // loop: the end of the application deletes it. The application of a test
    // program lives to its end, so a child program ends one of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            WApplication& app = App();
            auto* page = new Page;
            page->Create();
            Page::Deleted = 0;
            wlib::PostToGuiThread([&] {
                app.Quit(0);
                page->DeleteLater();
            });
            app.Run();
            int beforeEnd = Page::Deleted;
            delete &app;
            std::fprintf(stderr, "deleted %d before the end, %d after it\n", beforeEnd, Page::Deleted);
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "deleted 0 before the end, 1 after it");
}

TEST_F(Gui, PushedButtonsStayDownThroughClicks)
{
    GalleryForm f;
    ASSERT_TRUE(CreateGallery(f));
    auto* b = dynamic_cast<WCommandButton*>(f.FindControl("cb_Cancel"));
    ASSERT_NE(b, nullptr);
    int clicks = 0;
    b->ClickEvent.Bind([&](WObject*, WEventData*) { ++clicks; return true; });
    Pump(10);
    WRect r = b->GetClientRectangle();
    WColor up = Grab(*b).Pixel(r.w / 2, 3);
    b->SetPushed(true);
    EXPECT_TRUE(b->IsPushed());
    WColor down = Grab(*b).Pixel(r.w / 2, 3);
    EXPECT_NE(down, up);
    b->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(b->IsPushed());
    EXPECT_EQ(Grab(*b).Pixel(r.w / 2, 3), down);
    b->SetPushed(false);
    EXPECT_FALSE(b->IsPushed());
    EXPECT_EQ(Grab(*b).Pixel(r.w / 2, 3), up);
}
