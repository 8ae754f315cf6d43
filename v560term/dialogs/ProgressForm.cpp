/*
 * Shows the progress of a transfer in a window that stays hidden at first and that the user cannot
 * close. Creating the form lays out the controls and starts a timer; each tick past the delay
 * moves the picture and turns Done and Total of the attached TransferInfo into Percent.
 * SetTransferInfo and Tick share the record pointer under ProgressCS. With the default limit of 90
 * the bar stays below 100 while data flows; the last stretch comes from RunToEnd, reached through
 * Stop or through Finish and a later tick.
 */
#include "v560term/dialogs/ProgressForm.h"

#include <chrono>
#include <thread>

#include "v560term/base/format.h"
#include "v560term/base/pictures.h"
#include "wlib/bars.h"
#include "wlib/canvas.h"

namespace {
const WControlSpec ProgressControls[] = {
    {101, WKind::Picture, "pictb_1", "", 6, 4, 20, 20, 0, IconHost},
    {102, WKind::Picture, "pictb_2", "", 156, 4, 20, 20, 0, IconDestination},
    {103, WKind::Picture, "pictb_move", "", 30, 4, 20, 20, 0, IconMovingData},
    {104, WKind::ProgressBar, "progb_1", "", 30, 30, 100, 8},
    {105, WKind::Label, "label_percent", "%", 6, 30, 22, 8},
};

WFormSpec ProgressSpec()
{
    WFormSpec s;
    s.resource = "ID_ProgressForm";
    s.name = "ProgressForm";
    s.caption = "";
    s.w = 183;
    s.h = 47;
    s.style = WFS_CAPTION | WFS_HIDDEN;
    s.icon = IconDestination;
    s.statusBar = true;
    s.controls = ProgressControls;
    return s;
}

// The three pictures, drawn here when the program has not registered its own:
// the computer the transfer starts at, the controller it goes to, and the
// sheet that moves between them.
enum class Picture { Start, Destination, Moving };

void DrawPicture(WCanvas& c, Picture which)
{
    c.SetPen({WRGB(40, 40, 40), 1});
    switch (which) {
    case Picture::Start:
        c.SetBrush({WRGB(200, 200, 200)});
        c.Rectangle(2, 2, 28, 20);
        c.SetBrush({WRGB(40, 90, 170)});
        c.Rectangle(5, 5, 25, 17);
        c.SetBrush({WRGB(200, 200, 200)});
        c.Rectangle(10, 22, 20, 26);
        break;
    case Picture::Destination:
        c.SetBrush({WRGB(70, 90, 120)});
        c.Rectangle(3, 2, 27, 28);
        c.SetBrush({WRGB(150, 220, 150)});
        c.Rectangle(7, 6, 23, 13);
        c.SetBrush({WRGB(230, 180, 40)});
        for (int i = 0; i < 3; ++i) c.Rectangle(7 + i * 6, 18, 11 + i * 6, 24);
        break;
    case Picture::Moving:
        c.SetBrush({WRGB(255, 255, 255)});
        c.Rectangle(6, 3, 24, 27);
        for (int y = 8; y < 24; y += 4) {
            c.MoveTo(9, y);
            c.LineTo(21, y);
        }
        break;
    }
}

void ShowPicture(WPictureBox* box, int resource, Picture which)
{
    if (wlib::HasResource(resource)) return;
    box->SetPicture(0);
    box->PaintEvent.Bind(
        [which](WObject*, WPaintEventData* d) {
            if (d->Canvas) DrawPicture(*d->Canvas, which);
            return false;
        },
        box);
}

// Holds the critical section for one scope, so each early return in Tick leaves it again. Copying
// is deleted because a copy would call Exit a second time.
class Section {
public:
    explicit Section(WCriticalSection& cs) : CS(cs) { CS.Enter(); }
    ~Section() { CS.Exit(); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

private:
    WCriticalSection& CS;
};
}  // namespace

ProgressForm::ProgressForm() : ProgressForm("", 90, 0) {}

// maxPercent is the share of the bar the transfer itself may fill. An expectedTotal of 0 measures
// against the record's own Total; any other value measures the sum over several frames or records.
ProgressForm::ProgressForm(const WString& caption, unsigned maxPercent, uint64_t expectedTotal)
    : WForm(ProgressSpec()), Caption(caption), MaxPercent(maxPercent), ExpectedTotal(expectedTotal),
      Sleep([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
{
    CreateEvent.Bind(this, &ProgressForm::OnCreateForm);
    // The user cannot close the window.
    CloseEvent.Bind([](WObject*, WEventData*) { return true; }, this);
}

ProgressForm::~ProgressForm()
{
    // The tick handler captures this, so the timer has to stop before the members go. Timer is
    // null if the create handler never ran.
    if (Timer) Timer->Stop();
}

void ProgressForm::CreateControls()
{
    Attach(pictb_1, 101);
    Attach(pictb_2, 102);
    Attach(pictb_move, 103);
    Attach(progb_1, 104);
    Attach(label_percent, 105);
}

void ProgressForm::BindEvents()
{
    ShowPicture(pictb_1, IconHost, Picture::Start);
    ShowPicture(pictb_2, IconDestination, Picture::Destination);
    ShowPicture(pictb_move, IconMovingData, Picture::Moving);
    // A click on the start picture gives the window the input focus.
    pictb_1->ClickEvent.Bind(
        [this](WObject*, WEventData*) {
            SetFocus();
            return false;
        },
        this);
}

bool ProgressForm::Create(WWindow* parent) { return WForm::Create(parent); }

bool ProgressForm::OnCreateForm(WObject*, WEventData*)
{
    WRect a = pictb_1->GetRectangle(), b = pictb_2->GetRectangle(), m = pictb_move->GetRectangle();
    MoveStart[0] = a.x + a.w;
    MoveStart[1] = a.y;
    MoveEnd[0] = b.x - m.w;
    MoveEnd[1] = b.y;
    MovePos[0] = MoveStart[0];
    MovePos[1] = MoveStart[1];
    // Twelve moves from the start to the end.
    MoveStep[0] = (MoveEnd[0] - MoveStart[0]) / 12;
    // Integer division rounds the step down. With the spec's numbers the way runs from 26 to 136,
    // so a step is 110 / 12 = 9; twelve moves reach 134, and the thirteenth passes 136, which
    // sends the picture back to the start in Tick.
    MoveStep[1] = (MoveEnd[1] - MoveStart[1]) / 12;
    if (WStatusBar* bar = GetStatusBar()) {
        int width = GetClientRectangle().w;
        bar->SetParts({50, width - 30, -1});
        bar->AddChild(label_percent, 2, 4, 46, label_percent->GetRectangle().h);
        WRect part = bar->GetPartRect(1);
        bar->AddChild(progb_1, 50, 2, part.x + part.w - 50, bar->GetHeight() - 2);
    }
    label_percent->SetText("Wait");
    progb_1->SetRange(0, 100);
    progb_1->SetPosition(0);
    pictb_move->Move(MoveStart[0], MoveStart[1], m.w, m.h);
    Timer = std::make_unique<WTimer>();
    Timer->TimerEvent.Bind(
        [this](WObject*, WEventData*) {
            Tick();
            return false;
        },
        this);
    Timer->Start(100, true);
    return false;
}

// Only the pointer is kept, so the record must live until it is replaced or ticking ends; null is
// allowed and counts as no transfer. LastDone restarts for the new record while DoneSum is kept,
// so records set one after another add up towards ExpectedTotal.
void ProgressForm::SetTransferInfo(const TransferInfo* info)
{
    Section lock(ProgressCS);
    Transfer = info;
    LastDone = 0;
}

void ProgressForm::SetCaption(const WString& caption)
{
    Caption = caption;
    SetText(caption);
}

void ProgressForm::ShowAtOnce() { ShowNow = true; }

void ProgressForm::Finish()
{
    FinishRequested = true;
    Finished = false;
}

bool ProgressForm::IsShown() const { return IsCreated() && GetVisible(); }

WString ProgressForm::GetPercentText() const { return label_percent ? label_percent->GetText() : WString(); }

void ProgressForm::ShowPercent()
{
    label_percent->SetText(FormatStr(" %3d %%", Percent));
    progb_1->SetPosition(Percent);
}

// Steps get smaller near the end: from 0 the bar goes 20, 40, 60, 70, 80, 85, 90, 95, 100, nine
// pauses of 50 ms. The clamp is for odd starts, such as 99 + 5. At 100 it returns at once, so a
// repeated call costs nothing.
void ProgressForm::RunToEnd()
{
    while (Percent < 100) {
        Percent += Percent < 60 ? 20 : Percent < 80 ? 10 : 5;
        if (Percent > 100) Percent = 100;
        ShowPercent();
        Sleep(50);
    }
}

bool ProgressForm::Stop(int ms)
{
    // Stopped first, so that no tick changes Percent or shows the window during the final run.
    if (Timer) Timer->Stop();
    bool visible = IsShown();
    if (visible) {
        RunToEnd();
        Sleep(ms);
    }
    return visible;
}

void ProgressForm::Tick()
{
    Section lock(ProgressCS);
    int n = Ticks++;
    // n is the count before this tick: calls 0 to 10 only count, and the twelfth shows the window,
    // unless ShowNow ends the delay early.
    if (n <= 10 && !ShowNow) return;
    if (!IsShown()) {
        SetText(Caption);
        Show(true);
    }
    if (Ticks % 2 == 0) {
        MovePos[0] += MoveStep[0];
        MovePos[1] += MoveStep[1];
        if (MovePos[0] >= MoveEnd[0]) {
            MovePos[0] = MoveStart[0];
            MovePos[1] = MoveStart[1];
        }
        WRect m = pictb_move->GetRectangle();
        pictb_move->Move(MovePos[0], MovePos[1], m.w, m.h);
    }
    if (!Transfer || Transfer->Active == 0) {
        if (Percent == 0) label_percent->SetText("Prep");
        return;
    }
    if (FinishRequested) {
        RunToEnd();
        Finished = true;
        return;
    }
    if (Transfer->Total == 0) return;
    uint64_t p;
    uint32_t done = Transfer->Done;
    if (ExpectedTotal == 0) {
        // Widened to 64 bits before multiplying, as a large 32-bit count times MaxPercent would
        // overflow. 500 of 2000 with a limit of 90 gives 22.
        p = uint64_t(done) * MaxPercent / Transfer->Total;
    } else {
        // Done going back means a new frame in the same record: it counts
        // from zero again.
        DoneSum += done >= LastDone ? done - LastDone : done;
        LastDone = done;
        // Readings of 100, 300 and 50 add 100, 200 and 50, so DoneSum is 350; of 1000 expected,
        // with a limit of 90, that is 31.
        p = DoneSum * MaxPercent / ExpectedTotal;
    }
    // Once Percent has reached the limit, or p exceeds it because more arrived than expected, the
    // bar creeps up by one every tenth tick and stops at 99, so it still shows life without
    // claiming the end.
    if (p <= MaxPercent && Percent < int(MaxPercent)) Percent = int(p);
    else if (Ticks % 10 == 0 && Percent < 99) ++Percent;
    ShowPercent();
}
