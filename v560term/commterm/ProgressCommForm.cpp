/*
 * Animates the moving picture, shows the progress and records a cancel. Binding the events also
 * works out the picture's path from the places of the other two pictures and starts the timer,
 * whose ticks then drive the movement; the bar and the percentage change only when SetProgress is
 * called. Closing, the button and Escape all just set one flag, which the owner has to poll.
 */
#include "v560term/commterm/ProgressCommForm.h"

#include "v560term/base/format.h"
#include "v560term/link/ProgressForm2.h"

namespace {
const WControlSpec ProgressCommControls[] = {
    {101, WKind::ProgressBar, "progb_1", "", 43, 39, 130, 10},
    {102, WKind::Label, "label_action1", "Total", 9, 39, 30, 8},
    {103, WKind::Picture, "pictb_1", "", 9, 9, 22, 20, WCS_ICON, ProgressPictureHost},
    {104, WKind::Picture, "pictb_2", "", 173, 9, 22, 20, WCS_ICON, ProgressPictureController},
    {105, WKind::Picture, "pictb_move", "", 49, 9, 22, 20, WCS_ICON, ProgressPictureData},
    {106, WKind::Label, "label_percent", "0 %", 173, 39, 26, 10},
    {108, WKind::PushButton, "cb_Cancel", "Cancel", 155, 55, 45, 13, WCS_DEFAULT | WCS_TABSTOP},
};

WFormSpec ProgressCommSpec()
{
    WFormSpec s;
    s.resource = "ID_ProgressCommForm";
    s.name = "ProgressCommForm";
    s.caption = "Connecting: ";
    s.font = "8.MS Sans Serif";
    s.w = 208;
    s.h = 86;
    s.style = WFS_CAPTION | WFS_SYSMENU;
    s.controls = ProgressCommControls;
    return s;
}
}  // namespace

__ProgressCommForm_Base::__ProgressCommForm_Base() : WForm(ProgressCommSpec()) {}

void __ProgressCommForm_Base::CreateControls()
{
    Attach(progb_1, 101);
    Attach(label_action1, 102);
    Attach(pictb_1, 103);
    Attach(pictb_2, 104);
    Attach(pictb_move, 105);
    Attach(label_percent, 106);
    Attach(cb_Cancel, 108);
}

ProgressCommForm::ProgressCommForm(const WString& host, double totalTime) : Host(host), TotalTime(totalTime) {}

// The timer sits in the base class and so outlives this part of the object, while its handler
// holds this object; it is stopped and unbound first.
ProgressCommForm::~ProgressCommForm()
{
    Timer.Stop();
    Timer.TimerEvent.Unbind(this);
}

// A twelfth of the way on each axis, cut towards zero: from x 31 to 151 the step is 10, and a
// distance under 12 gives 0.
ProgressCommForm::Point ProgressCommForm::StepFor(Point start, Point end)
{
    return {int((end.x - start.x) / 12.0), int((end.y - start.y) / 12.0)};
}

void ProgressCommForm::BindEvents()
{
    progb_1->SetRange(0, 100);
    SetText("Connecting: " + Host);
    WRect p1 = pictb_1->GetRectangle(), p2 = pictb_2->GetRectangle(), mv = pictb_move->GetRectangle();
    MoveStart = {p1.x + p1.w, p1.y};
    // Less the moving picture's own width, so that its right edge meets the target's left edge.
    MoveEnd = {p2.x - mv.w, p2.y};
    MovePos = MoveStart;
    MoveStep = StepFor(MoveStart, MoveEnd);
    pictb_move->Move(MovePos.x, MovePos.y, mv.w, mv.h);
    // Closing the window is a cancel; the object stays until its owner deletes it.
    CloseEvent.Bind([this](WObject*, WEventData*) { Cancelled = true; return false; }, this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) { Cancelled = true; return true; }, this);
    cb_Cancel->KeyDownEvent.Bind(
        [this](WObject*, WKeyEventData* k) {
            if (k->Key == 27) Cancelled = true;
            return k->Key == 27;
        },
        this);
    // Escape is handled on this button alone, so the button takes the focus back when it loses it.
    cb_Cancel->LostFocusEvent.Bind([this](WObject*, WEventData*) { cb_Cancel->SetFocus(); return false; }, this);
    Timer.TimerEvent.Bind([this](WObject*, WEventData*) { OnTimer(); return false; }, this);
    Timer.Start(100);
    cb_Cancel->SetFocus();
}

void ProgressCommForm::OnTimer()
{
    if (++Ticks % 2 != 0) return;
    MovePos.x += MoveStep.x;
    MovePos.y += MoveStep.y;
    // With start 31, end 151 and step 10 the picture shows at 141 and then at 31 again: a round
    // takes 12 moves, or 24 ticks.
    if (MovePos.x >= MoveEnd.x) MovePos = MoveStart;
    if (pictb_move) {
        WRect mv = pictb_move->GetRectangle();
        pictb_move->Move(MovePos.x, MovePos.y, mv.w, mv.h);
    }
}

void ProgressCommForm::SetProgress(double elapsed)
{
    // Both times must be in the same unit: 2.5 of 10 gives 25.
    int p = int(elapsed / TotalTime * 100);
    if (progb_1) progb_1->SetPosition(p < 0 ? 0 : p > 100 ? 100 : p);
    if (label_percent) label_percent->SetText(FormatStr(" %3d %%", p));
}
