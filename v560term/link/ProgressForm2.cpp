/*
 * Shows the progress of a command whose worker runs on another thread. Worker calls wrap their
 * change in an event, queue it and wake the window, whose Drain runs it on the GUI thread; a few
 * flags are atomics set directly. A 100 ms timer then moves the bars from that state and the
 * transfer's counters. The worker blocks at two points: Started confirms that a phase has been set
 * up, and Done that the standard bar has reached 100. A phase must therefore be started before the
 * calls that check its mode.
 */
#include "v560term/link/ProgressForm2.h"

#include <thread>

#include "v560term/base/format.h"
#include "virko/check.h"

namespace {
const WControlSpec ProgressControls[] = {
    {101, WKind::ProgressBar, "progb_1", "", 40, 35, 130, 10},
    {102, WKind::ProgressBar, "progb_2", "", 40, 50, 130, 10},
    {103, WKind::Label, "label_action1", "Total", 5, 35, 30, 8},
    {104, WKind::Label, "label_action2", "What", 5, 50, 30, 11},
    {105, WKind::Picture, "pictb_1", "", 5, 5, 22, 20, WCS_ICON, ProgressPictureHost},
    {106, WKind::Picture, "pictb_2", "", 170, 5, 21, 20, WCS_ICON, ProgressPictureController},
    {107, WKind::Picture, "pictb_move", "", 45, 5, 22, 20, WCS_ICON, ProgressPictureData},
    {108, WKind::Label, "label_percent1", "0 %", 170, 35, 25, 10, WCS_RIGHT},
    {109, WKind::Label, "label_percent2", "0 %", 170, 50, 25, 10, WCS_RIGHT},
    // The words of a wait, too long for a title bar: in place of the second
    // row, as many lines as they take.
    {110, WKind::Label, "label_wait", "", 5, 50, 190, 10, WCS_HIDDEN},
};

WFormSpec ProgressSpec()
{
    WFormSpec s;
    s.resource = "ID_ProgressForm2";
    s.name = "ProgressForm2";
    s.caption = "";
    s.font = "8.MS Sans Serif";
    s.w = 199;
    s.h = 63;
    s.style = WFS_CAPTION | WFS_POPUP | WFS_DIALOGFRAME | WFS_HIDDEN;
    s.controls = ProgressControls;
    return s;
}

// Reads a transfer counter atomically, since it can change on another thread while the timer tick
// looks at it.
uint32_t Load(uint32_t& field) { return std::atomic_ref<uint32_t>(field).load(); }

// Events the worker posts; each runs against the window on the GUI thread.
class ProgressEvent : public WObject {
public:
    virtual void Run(ProgressForm2& form) = 0;
};

// Carries a lambda through the queue. The lambdas capture their arguments by value because the
// worker may have left the calling method before the GUI thread runs them; a TransferInfo is
// captured as a pointer only and must outlive its use by the ticks.
template <class F>
class FnEvent : public ProgressEvent {
public:
    explicit FnEvent(F f) : Fn(std::move(f)) {}
    void Run(ProgressForm2& form) override { Fn(form); }
    F Fn;
};
template <class F>
std::unique_ptr<WObject> MakeEvent(F f)
{
    return std::make_unique<FnEvent<F>>(std::move(f));
}

#define PF_CHECK(cond) Check(CheckKindText[ckCheckFailed], #cond, (cond) ? 0 : 1, VIRKO_FILE, __LINE__)
}  // namespace

__ProgressForm2_Base::__ProgressForm2_Base() : WForm(ProgressSpec()) {}

void __ProgressForm2_Base::CreateControls()
{
    Attach(progb_1, 101);
    Attach(progb_2, 102);
    Attach(label_action1, 103);
    Attach(label_action2, 104);
    Attach(pictb_1, 105);
    Attach(pictb_2, 106);
    Attach(pictb_move, 107);
    Attach(label_percent1, 108);
    Attach(label_percent2, 109);
    Attach(label_wait, 110);
}

ProgressForm2::ProgressForm2() = default;

// Abandon comes first so that a worker blocked in WaitFor is released.
ProgressForm2::~ProgressForm2()
{
    Abandon();
    Timer.Stop();
}

void ProgressForm2::BindEvents()
{
    CreateEvent.Bind(this, &ProgressForm2::OnCreate);
    CloseEvent.Bind(this, &ProgressForm2::OnClose);
    UserEvent.Bind(this, &ProgressForm2::OnUser);
    Timer.TimerEvent.Bind([this](WObject*, WEventData*) { Tick(); return false; }, this);
}

bool ProgressForm2::OnCreate(WObject*, WEventData*)
{
    progb_1->SetRange(0, 100);
    progb_2->SetRange(0, 100);
    FullRect = GetRectangle();
    ShortRect = FullRect;
    int bx = 0, by = 0;
    GetBaseUnits(bx, by);
    // The first row only: the window ends where the second bar begins.
    ShortRect.h -= wlib::DialogToPixelsY(63 - 50, by);
    WRect a = pictb_1->GetRectangle(), b = pictb_2->GetRectangle(), m = pictb_move->GetRectangle();
    IconW = m.w;
    IconH = m.h;
    StartX = a.x + a.w;
    StartY = a.y;
    // The moving picture starts at the right edge of the first picture and ends where it would
    // touch the second, hence the subtraction of its own width.
    EndX = b.x - m.w;
    EndY = b.y;
    // Integer steps: a distance of 100 pixels gives a step of 8, so the end is passed at the 13th
    // move, and with one move every second tick a pass takes about 2.6 seconds.
    StepX = (EndX - StartX) / 12;
    StepY = (EndY - StartY) / 12;
    IconX = StartX;
    IconY = StartY;
    return false;
}

// The user cannot close the window: the command decides when it ends.
bool ProgressForm2::OnClose(WObject*, WEventData*) { return true; }

bool ProgressForm2::OnUser(WObject*, WUserEventData*)
{
    Drain();
    return true;
}

// The worker's requests wait in a queue of the window; each posted event
// only tells the window to work it off, so that the link object can also
// work it off at the end of a command without running anything else.
void ProgressForm2::Post(std::unique_ptr<WObject> ev)
{
    {
        std::lock_guard<std::mutex> l(QueueLock);
        Queue.push_back(std::move(ev));
    }
    // Posted after the lock is released, so the GUI thread can take the queue at once. If Drain
    // has already emptied the queue by then, the event finds nothing to do.
    wlib::PostUserEvent(GetHandle(), 0);
}

// Swaps the queue out under the lock and runs the events without it, in the order posted. An event
// may thus post another without deadlock; the new one waits for the next Drain.
void ProgressForm2::Drain()
{
    std::vector<std::unique_ptr<WObject>> work;
    {
        std::lock_guard<std::mutex> l(QueueLock);
        work.swap(Queue);
    }
    for (auto& ev : work)
        if (auto* p = dynamic_cast<ProgressEvent*>(ev.get())) p->Run(*this);
}

void ProgressForm2::WaitFor(WEventSemaphore& sem)
{
    // No time limit, but a program that is ending no longer runs the window.
    while (!sem.Wait(100)) {
        if (Abandoned || (WApplication::Get() && WApplication::Get()->IsQuitting())) return;
    }
}

void ProgressForm2::Abandon()
{
    // Set before the semaphores: a worker that resets Started for another phase afterwards still
    // sees this flag after at most one 100 ms wait.
    Abandoned = true;
    Started.Set();
    Done.Set();
}

void ProgressForm2::StopTimer() { Timer.Stop(); }

// ---- worker side

void ProgressForm2::SetAction(const WString& text)
{
    Post(MakeEvent([text](ProgressForm2& f) {
        f.EndWait();
        f.SetText(text);
    }));
}

void ProgressForm2::SetWait(const WString& text)
{
    Post(MakeEvent([text](ProgressForm2& f) { f.ShowWait(text); }));
}

void ProgressForm2::ShowNow()
{
    Post(MakeEvent([](ProgressForm2& f) {
        if (!f.GetVisible()) f.Show(true);
    }));
}

void ProgressForm2::StartStandard(bool autoAdvance)
{
    // Reset before posting. The other way round, a quick GUI thread could set Started first, the
    // reset would erase that answer, and the worker would wait on.
    Started.Reset();
    Post(MakeEvent([autoAdvance](ProgressForm2& f) { f.BeginPhase(pmStandard, nullptr, 0, autoAdvance); }));
    WaitFor(Started);
}

// The limit is the percentage at which a complete transfer leaves the bar; the rest is kept for
// work after it. With 0 the counters are not followed.
void ProgressForm2::StartStandard(TransferInfo* info, unsigned limit)
{
    Started.Reset();
    Post(MakeEvent([info, limit](ProgressForm2& f) { f.BeginPhase(pmStandard, info, limit, false); }));
    WaitFor(Started);
}

// Lets the bar run to 100 before the worker goes on: the posted event sets Finishing, StandardTick
// then advances in large steps and sets Done.
void ProgressForm2::StandardDone()
{
    PF_CHECK(Mode == pmStandard);
    // "Done" was reset when the phase began: a bar that has already reached
    // 100 (a flush reporting its end) may have set it before this call.
    Post(MakeEvent([](ProgressForm2& f) { f.SetFinishing(); }));
    WaitFor(Done);
    Finishing = false;
}

void ProgressForm2::StartFileMode(int aMode)
{
    PF_CHECK(aMode == pmFileRead || aMode == pmFileWrite || aMode == pmFileDelete);
    Started.Reset();
    Post(MakeEvent([aMode](ProgressForm2& f) { f.BeginPhase(aMode, nullptr, 100, false); }));
    WaitFor(Started);
}

void ProgressForm2::StartFileItem(TransferInfo* info)
{
    PF_CHECK(Mode == pmFileRead || Mode == pmFileWrite || Mode == pmFileDelete);
    Post(MakeEvent([info](ProgressForm2& f) { f.BeginFileItem(info); }));
}

// Sets the flag directly rather than through the queue; the next tick takes the second bar to 100
// whatever the counters say.
void ProgressForm2::FileItemDone()
{
    PF_CHECK(Mode == pmFileRead || Mode == pmFileWrite || Mode == pmFileDelete);
    ItemDone = true;
}

void ProgressForm2::SetTotal(unsigned p)
{
    Post(MakeEvent([p](ProgressForm2& f) { f.SetPercent1(p); }));
}

void ProgressForm2::StartFlush(double seconds)
{
    PF_CHECK(Mode == pmFileWrite || Mode == pmFileDelete);
    Post(MakeEvent([seconds](ProgressForm2& f) { f.BeginFlush(seconds); }));
}

void ProgressForm2::SetFlushPercent(unsigned p)
{
    PF_CHECK(Mode == pmFileWrite || Mode == pmFileDelete);
    Post(MakeEvent([p](ProgressForm2& f) { f.SetPercent2(p); }));
}

void ProgressForm2::FlushDone()
{
    PF_CHECK(Mode == pmFileWrite || Mode == pmFileDelete);
    FlushIsDone = true;
    // Keeps FlushIsDone set for about five timer ticks, so that WriteTick can show 100 before the
    // flags are cleared.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Flushing = false;
    FlushIsDone = false;
}

// ---- GUI side

const char* ProgressForm2::ItemText() const
{
    switch (Mode) {
    case pmFileRead: return "Reading";
    case pmFileWrite: return "Writing";
    default: return "Deleting";
    }
}

void ProgressForm2::ShowWait(const WString& text)
{
    SetText(text);
    label_wait->SetText(text);
    // A title bar shows a few words of a window this narrow: the words go
    // into the window too, below the first row, which grows to hold them.
    for (WWindow* w : {static_cast<WWindow*>(progb_2), static_cast<WWindow*>(label_action2),
                       static_cast<WWindow*>(label_percent2)})
        w->Show(false);
    WRect l = label_wait->GetRectangle();
    l.h = label_wait->HeightForWidth(l.w);
    label_wait->Move(l.x, l.y, l.w, l.h);
    label_wait->Show(true);
    int bx = 0, by = 0;
    GetBaseUnits(bx, by);
    const WRect r = GetRectangle(), c = GetClientRectangle();
    // Frame height (window less client area) plus the label's bottom edge plus a margin: a frame
    // of 25, a label at 80 with height 30 and a margin of 8 make 143.
    Move(r.x, r.y, r.w, r.h - c.h + l.y + l.h + wlib::DialogToPixelsY(5, by));
    Waiting = true;
    // A wait takes seconds and may come before any phase has shown the
    // window: it shows at once.
    if (!GetVisible()) Show(true);
}

void ProgressForm2::EndWait()
{
    if (!Waiting) return;
    Waiting = false;
    label_wait->Show(false);
    for (WWindow* w : {static_cast<WWindow*>(progb_2), static_cast<WWindow*>(label_action2),
                       static_cast<WWindow*>(label_percent2)})
        w->Show(true);
    // Keeps the position, as the user may have moved the window, and restores only the size that
    // suits the mode.
    const WRect r = GetRectangle(), to = Mode == pmStandard ? ShortRect : FullRect;
    Move(r.x, r.y, to.w, to.h);
}

// Resets everything left by the previous phase. EndWait runs first because it sizes the window by
// the old mode; the size for the new mode is set below.
void ProgressForm2::BeginPhase(int mode, TransferInfo* info, unsigned limit, bool autoAdvance)
{
    EndWait();
    Mode = mode;
    Info = info;
    Limit = limit;
    AutoAdvance = autoAdvance;
    Percent1 = Percent2 = 0;
    Ticks = 0;
    Finishing = ItemDone = Flushing = FlushIsDone = false;
    DoneSignalled = false;
    // Clears the end signal of the previous phase, which would otherwise let StandardDone return
    // at once.
    Done.Reset();
    WRect r = GetRectangle();
    if (mode == pmStandard) {
        Move(r.x, r.y, ShortRect.w, ShortRect.h);
    } else {
        Move(r.x, r.y, FullRect.w, FullRect.h);
        label_action2->SetText(ItemText());
    }
    ShowPercent1();
    ShowPercent2();
    Timer.Start(100);
    ++PhaseCount;
    // Comes last: the worker goes on from here and may check Mode straight away.
    Started.Set();
}

void ProgressForm2::BeginFileItem(TransferInfo* info)
{
    label_action2->SetText(ItemText());
    ItemDone = false;
    Info = info;
    Limit = 100;
    Percent2 = 0;
    ShowPercent2();
}

void ProgressForm2::BeginFlush(double seconds)
{
    label_action2->SetText("Flushing");
    // The flush is measured by time, not by transfer counters, so the finished transfer is no
    // longer looked at.
    Info = nullptr;
    FlushEstimate = seconds;
    FlushStartTicks = Ticks;
    Flushing = true;
    FlushIsDone = false;
    Percent2 = 0;
    ShowPercent2();
}

void ProgressForm2::ShowPercent1()
{
    // The bar is capped at 100, while the label shows the number as it was set.
    progb_1->SetPosition(int(Percent1 > 100 ? 100 : Percent1));
    label_percent1->SetText(FormatStr(" %3d %%", int(Percent1)));
}

void ProgressForm2::ShowPercent2()
{
    progb_2->SetPosition(int(Percent2 > 100 ? 100 : Percent2));
    label_percent2->SetText(FormatStr(" %3d %%", int(Percent2)));
}

void ProgressForm2::MoveIcon()
{
    IconX += StepX;
    IconY += StepY;
    if (IconX >= EndX) {
        IconX = StartX;
        IconY = StartY;
    }
    pictb_move->Move(IconX, IconY, IconW, IconH);
}

void ProgressForm2::Tick()
{
    pictb_1->SetFocus();
    ++Ticks;
    // Ticks restart with each phase, so a hidden window appears on the 11th tick, after about 1.1
    // seconds, and shorter phases do not flash it up.
    if (!GetVisible() && Ticks > 10) Show(true);
    if (Ticks % 2 == 0) MoveIcon();
    switch (Mode) {
    case pmStandard: StandardTick(); break;
    case pmFileRead: ReadTick(); break;
    case pmFileWrite:
    case pmFileDelete: WriteTick(); break;
    default: INTERNAL_ERROR("Invalid progress mode!");
    }
}

// The share of a followed transfer, up to limit; past it the bar creeps.
unsigned ProgressForm2::Follow(unsigned current, unsigned limit, WLabel* percentLabel)
{
    if (!Info || !Load(Info->Active)) {
        if (current == 0) percentLabel->SetText("Prep");
        return current;
    }
    uint32_t total = Load(Info->Total);
    if (total == 0) return current;
    // Widened to 64 bits before multiplying: 60,000,000 done with limit 80 gives 4,800,000,000,
    // beyond 32 bits. With a total of 120,000,000 the result is 40.
    unsigned b = unsigned(uint64_t(Load(Info->Done)) * limit / total);
    if (current < limit) return b;
    // Reached once the bar stands at the limit: one percent a second, stopping at 99, since 100 is
    // left to the end of the phase.
    if (Ticks % 10 == 0 && current < 99) return current + 1;
    return current;
}

void ProgressForm2::StandardTick()
{
    if (Percent1 >= 100) {
        // Done is set one tick after the bar reached 100, so the full bar is seen, and only once
        // per phase.
        if (!DoneSignalled) {
            DoneSignalled = true;
            Done.Set();
        }
        return;
    }
    if (Finishing) {
        if (GetVisible()) {
            // Reaches the end in a few ticks from anywhere: 0 goes to 80, 90, 100, and 45 to 85,
            // 95, 100. A hidden window skips this and jumps to 100.
            if (Percent1 <= 19) Percent1 += 80;
            else if (Percent1 <= 59) Percent1 += 40;
            else if (Percent1 <= 79) Percent1 += 20;
            else Percent1 += 10;
            if (Percent1 > 100) Percent1 = 100;
        } else {
            Percent1 = 100;
        }
        ShowPercent1();
        return;
    }
    if (Limit != 0) {
        if (!Info || !Load(Info->Active)) {
            if (Percent1 == 0) label_percent1->SetText("Prep");
            return;
        }
        if (Load(Info->Total) == 0) return;
        Percent1 = Follow(Percent1, Limit, label_percent1);
    } else if (AutoAdvance) {
        // Without counters the bar gains one percent every ten ticks, about a second, and holds at
        // 99 until StandardDone.
        if (Ticks % 10 == 0 && Percent1 < 99) ++Percent1;
    }
    ShowPercent1();
}

void ProgressForm2::ReadTick()
{
    // A finished item stays at 100 until BeginFileItem sets the percentage back to 0.
    if (Percent2 >= 100) return;
    if (ItemDone) {
        Percent2 = 100;
    } else {
        if (!Info || !Load(Info->Active)) {
            if (Percent2 == 0) label_percent2->SetText("Prep");
            return;
        }
        Percent2 = Follow(Percent2, 100, label_percent2);
    }
    ShowPercent2();
}

void ProgressForm2::WriteTick()
{
    if (Percent2 > 99) return;
    // Tested before ItemDone, which is still set from the item just written and would otherwise
    // send the bar to 100 at once.
    if (Flushing) {
        // Without an estimate the ticks leave the value alone, and SetFlushPercent moves the bar.
        if (FlushEstimate > 0) {
            if (FlushIsDone) {
                Percent2 = 100;
            } else {
                // Whole seconds against the estimate; past it the bar waits
                // at 99 until the flush has ended.
                double e = double((Ticks - FlushStartTicks) / 10 * 100) / FlushEstimate;
                // Example: 37 ticks count as 3 whole seconds; against an estimate of 8 seconds
                // that is 300 / 8 = 37.5, shown as 37.
                Percent2 = e <= 99 ? unsigned(e) : 99;
            }
        }
    } else if (ItemDone) {
        Percent2 = 100;
    } else {
        if (!Info || !Load(Info->Active)) {
            if (Percent2 == 0) label_percent2->SetText("Prep");
            return;
        }
        Percent2 = Follow(Percent2, 100, label_percent2);
    }
    ShowPercent2();
}
