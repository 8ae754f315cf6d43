/*
 * Draws the samples sent by the controller as curves over time, or lists them as rows, and lets
 * the user edit curves, timebase and trigger. AddDataLine hands each line to Model, which holds
 * the rings; the display catches up later, when the paint and list timers tick. Two settings sets,
 * local and remote, are kept side by side: GData points at the active one, and Model is given the
 * same pointer whenever it changes. Layout turns the active set and the rings into page size,
 * ruler width and scroll range, which painting then reads. TakeState moves sets, samples and list
 * rows out of one window, and SetState puts them into another whose controls already exist.
 */
#include "v560term/graphs/FormGraphWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/savefile.h"
#include "v560term/graphs/DlgGraphDef.h"
#include "v560term/graphs/DlgTrigData.h"
#include "v560term/graphs/DlgYtGraphSettings.h"
#include "v560term/graphs/remoteset.h"
#include "virko/wholefile.h"
#include "wlib/clipboard.h"
#include "wlib/colors.h"
#include "wlib/palette.h"

namespace {
// The check boxes and the title boxes each take six ids in a row, so curve i is reached as
// IdCheck1 + i and IdText1 + i: IdCheck1 is 103, IdText1 109 and IdTimeStart 115. A new id must
// not be put inside these runs, and the gaps of 6 have to hold MaxYtGraphs curves, because
// CreateControls attaches that many.
enum : int {
    IdGraph = 101, IdRuler, IdCheck1, IdText1 = IdCheck1 + 6, IdTimeStart = IdText1 + 6, IdList,
    IdGroupTimebase, IdCycleHeader, IdCycle, IdSepHeader, IdPageHeader, IdSep, IdPage,
    IdGroupTrigger, IdTrigChannelHeader, IdTrigChannel, IdTrigStateHeader, IdTrigState,
    IdTrigReset, IdTrigStop, IdTrigStart, IdTrigEdit, IdEditTimebase, IdGroupSettings, IdSLocal, IdSRemote,
};

const char* const CheckTip = "Show / hide graph-data";

// The positions here hold only until the first Layout, which moves every control of the table.
// ShowGraph also walks this table, so a control added here is shown and hidden with the graph
// without further code, but it needs its own place in Layout.
const WControlSpec GraphControls[] = {
    {IdGraph, WKind::Picture, "frame_graph", "", 40, 20, 300, 150},
    {IdRuler, WKind::Picture, "frame_ruler", "", 0, 20, 40, 150},
    {IdCheck1 + 0, WKind::CheckBox, "checkbox_1", "", 5, 2, 10, 10, WCS_TABSTOP, 0, 0, nullptr, CheckTip},
    {IdCheck1 + 1, WKind::CheckBox, "checkbox_2", "", 70, 2, 10, 10, WCS_TABSTOP, 0, 0, nullptr, CheckTip},
    {IdCheck1 + 2, WKind::CheckBox, "checkbox_3", "", 135, 2, 10, 10, WCS_TABSTOP, 0, 0, nullptr, CheckTip},
    {IdCheck1 + 3, WKind::CheckBox, "checkbox_4", "", 200, 2, 10, 10, WCS_TABSTOP, 0, 0, nullptr, CheckTip},
    {IdCheck1 + 4, WKind::CheckBox, "checkbox_5", "", 265, 2, 10, 10, WCS_TABSTOP, 0, 0, nullptr, CheckTip},
    {IdCheck1 + 5, WKind::CheckBox, "checkbox_6", "", 330, 2, 10, 10, WCS_TABSTOP, 0, 0, nullptr, CheckTip},
    {IdText1 + 0, WKind::TextBox, "textb_1", "", 16, 1, 50, 12, WCS_READONLY, 0, 0, nullptr, "Define graph"},
    {IdText1 + 1, WKind::TextBox, "textb_2", "", 81, 1, 50, 12, WCS_READONLY, 0, 0, nullptr, "Define graph"},
    {IdText1 + 2, WKind::TextBox, "textb_3", "", 146, 1, 50, 12, WCS_READONLY, 0, 0, nullptr, "Define graph"},
    {IdText1 + 3, WKind::TextBox, "textb_4", "", 211, 1, 50, 12, WCS_READONLY, 0, 0, nullptr, "Define graph"},
    {IdText1 + 4, WKind::TextBox, "textb_5", "", 276, 1, 50, 12, WCS_READONLY, 0, 0, nullptr, "Define graph"},
    {IdText1 + 5, WKind::TextBox, "textb_6", "", 341, 1, 50, 12, WCS_READONLY, 0, 0, nullptr, "Define graph"},
    {IdTimeStart, WKind::Label, "label_TimeStart", "t - 0.00 s", 330, 236, 60, 8, WCS_RIGHT},
    {IdList, WKind::ListView, "lv_1", "", 0, 0, 400, 250, WCS_HIDDEN},
    {IdGroupTimebase, WKind::GroupBox, "groupb_Timebase", "Timebase", 2, 200, 120, 46},
    {IdCycleHeader, WKind::Label, "label_CycleTimeHeader", "Cycletime", 6, 210, 40, 8},
    {IdCycle, WKind::Label, "label_CycleTime", "", 6, 220, 40, 8},
    {IdSepHeader, WKind::Label, "label_TimeSepHeader", "Time/Sep", 46, 210, 36, 8},
    {IdPageHeader, WKind::Label, "label_TimePageHeader", "Time/Page", 82, 210, 36, 8},
    {IdSep, WKind::Label, "label_TimeSep", "", 46, 220, 36, 8},
    {IdPage, WKind::Label, "label_TimePage", "", 82, 220, 36, 8},
    {IdGroupTrigger, WKind::GroupBox, "groupb_Trigger", "Trigger", 126, 200, 190, 46},
    {IdTrigChannelHeader, WKind::Label, "label_TrigChannelHeader", "Channel", 130, 210, 30, 8},
    {IdTrigChannel, WKind::Label, "label_TrigChannel", "", 162, 210, 80, 8},
    {IdTrigStateHeader, WKind::Label, "label_TrigStateHeader", "State", 130, 220, 30, 8},
    {IdTrigState, WKind::Label, "label_TrigState", "", 162, 220, 80, 8},
    {IdTrigReset, WKind::PushButton, "cb_TrigReset", "Reset", 130, 231, 30, 12, WCS_TABSTOP, 0, 0, nullptr, "Reset trigger"},
    {IdTrigStop, WKind::PushButton, "cb_TrigStop", "Stop", 162, 231, 30, 12, WCS_TABSTOP, 0, 0, nullptr, "Stop recording"},
    {IdTrigStart, WKind::PushButton, "cb_TrigStart", "Start", 194, 231, 30, 12, WCS_TABSTOP, 0, 0, nullptr, "Force trigger"},
    {IdTrigEdit, WKind::PushButton, "cb_TrigEdit", "Edit", 280, 231, 30, 12, WCS_TABSTOP, 0, 0, nullptr, "Edit settings"},
    {IdEditTimebase, WKind::PushButton, "cb_EditTimebase", "Edit", 6, 231, 30, 12, WCS_TABSTOP, 0, 0, nullptr, "Edit settings"},
    {IdGroupSettings, WKind::GroupBox, "groupb_Settings", "Settings", 320, 200, 60, 34},
    {IdSLocal, WKind::OptionButton, "optb_SLocal", "Local", 324, 210, 50, 10, WCS_TABSTOP | WCS_GROUP},
    {IdSRemote, WKind::OptionButton, "optb_SRemote", "Remote", 324, 221, 50, 10},
};

WFormSpec MakeSpec()
{
    WFormSpec s;
    s.resource = "ID_FormGraphWindow";
    s.name = "FormGraphWindow";
    s.caption = "";
    s.w = 400;
    s.h = 250;
    s.style = WFS_CHILD;
    s.controls = GraphControls;
    return s;
}

const char* const SourceFile = "FormGraphWindow";
}  // namespace

// GData is a plain pointer into one of the two owned sets and owns nothing itself. Whoever
// replaces LocalData or RemoteData has to point GData and Model at a living set again, as
// TakeState and SetState do.
FormGraphWindow::FormGraphWindow()
    : WForm(MakeSpec()), LocalData(std::make_unique<YtGraphData>()), RemoteData(std::make_unique<YtGraphData>()),
      GData(LocalData.get())
{
    Model.SetData(GData);
}

FormGraphWindow::~FormGraphWindow()
{
    // The timer handlers use the list and the graph frame, so both timers are stopped before any
    // of the members go.
    ListTimer.Stop();
    PaintTimer.Stop();
}

bool FormGraphWindow::Create(WWindow* parent) { return WForm::Create(parent); }

void FormGraphWindow::CreateControls()
{
    Attach(frame_graph, IdGraph);
    Attach(frame_ruler, IdRuler);
    // Curve i has its box and title at the same index in every array, and BindEvents, Layout and
    // MakePaint count on that. Headers and group boxes have no member; they are reached by id
    // through GetControl.
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) {
        Attach(checkbox[i], IdCheck1 + int(i));
        Attach(textb[i], IdText1 + int(i));
    }
    Attach(label_TimeStart, IdTimeStart);
    Attach(lv_1, IdList);
    Attach(label_CycleTime, IdCycle);
    Attach(label_TimeSep, IdSep);
    Attach(label_TimePage, IdPage);
    Attach(label_TrigChannel, IdTrigChannel);
    Attach(label_TrigState, IdTrigState);
    Attach(cb_TrigReset, IdTrigReset);
    Attach(cb_TrigStop, IdTrigStop);
    Attach(cb_TrigStart, IdTrigStart);
    Attach(cb_TrigEdit, IdTrigEdit);
    Attach(cb_EditTimebase, IdEditTimebase);
    Attach(optb_SLocal, IdSLocal);
    Attach(optb_SRemote, IdSRemote);
}

void FormGraphWindow::BindEvents()
{
    // The scroll bars are not in the control table. They are made here first, because the
    // ShowGraph and Layout calls further down use both without a null check.
    vscroll_1 = std::make_unique<WScrollBar>();
    hscroll_1 = std::make_unique<WScrollBar>();
    vscroll_1->CreateOn(this, "vscroll_1", true);
    hscroll_1->CreateOn(this, "hscroll_1", false);
    Popup = std::make_unique<WPopupMenu>();
    Resize = std::make_unique<WResizeWatch>(*this);
    Resize->ResizeEvent.Bind([this](WObject*, WEventData*) { Layout(); return false; }, this);

    // The model reports through these callbacks. They are bound before the first SetTrigState and
    // ActivateSet at the end of this method, so that the trigger label and buttons can follow from
    // the start. An empty text leaves the label as it is.
    Model.OnTrigState = [this](const WString& text) {
        if (!text.IsEmpty() && label_TrigState) label_TrigState->SetText(text);
    };
    Model.OnTrigEnabled = [this](bool on) {
        cb_TrigReset->Enable(on);
        cb_TrigStart->Enable(on);
        cb_TrigStop->Enable(on);
    };
    // Emptied rings change what can be scrolled to, so the layout runs again after the list has
    // lost its rows. A cut, below, only drops the rows and keeps the columns.
    Model.OnCleared = [this] {
        RebuildList();
        Layout();
    };
    Model.OnCut = [this] { lv_1->DeleteAll(); };

    for (WScrollBar* bar : {vscroll_1.get(), hscroll_1.get()}) {
        // Scrolling only asks for a repaint: MakePaint reads the bar's position at paint time and
        // works out the first sample from it, so no position is stored here.
        bar->ScrollEvent.Bind([this](WObject*, WScrollEventData* e) {
            if (e->Kind != WScrollKind::Other) frame_graph->Invalidate();
            return false;
        }, this);
    }
    frame_graph->PaintEvent.Bind([this](WObject*, WPaintEventData* e) {
        const WRect r = frame_graph->GetClientRectangle();
        // The picture is drawn into a bitmap first and put on screen in one step, which avoids
        // flicker. Layout may shrink the frame to height 0, hence the lower limit of 1 for both
        // sides.
        WBitmap bmp(std::max(r.w, 1), std::max(r.h, 1));
        RenderGraph(bmp);
        e->Canvas->DrawBitmap(bmp, 0, 0);
        return false;
    }, this);
    frame_ruler->PaintEvent.Bind([this](WObject*, WPaintEventData* e) {
        const WRect r = frame_ruler->GetClientRectangle();
        WBitmap bmp(std::max(r.w, 1), std::max(r.h, 1));
        RenderRuler(bmp);
        e->Canvas->DrawBitmap(bmp, 0, 0);
        return false;
    }, this);
    for (WPictureBox* f : {frame_graph, frame_ruler}) {
        f->RightButtonUpEvent.Bind([this, f](WObject*, WMouseEventData*) {
            ShowScalePopup(*f);
            return true;
        }, this);
    }
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) {
        checkbox[i]->ClickEvent.Bind([this, i](WObject*, WEventData*) {
            // GData is read at the click, not when the handler is bound, so the tick goes to
            // whichever set is active then. It changes only the set in memory and what is painted;
            // the samples of a hidden curve stay in the ring.
            GData->Desc[i]->Visible = checkbox[i]->GetChecked();
            frame_graph->Invalidate();
            return false;
        }, this);
        wlib::OnLeftButtonUp(*textb[i], [this, i] { DefineGraph(int(i)); });
    }
    ListTimer.TimerEvent.Bind([this](WObject*, WEventData*) { AddListRows(); return false; }, this);
    PaintTimer.TimerEvent.Bind([this](WObject*, WEventData*) { frame_graph->Invalidate(); return false; }, this);
    cb_TrigReset->ClickEvent.Bind([this](WObject*, WEventData*) { ResetTrigger(); return false; }, this);
    cb_TrigStop->ClickEvent.Bind([this](WObject*, WEventData*) {
        Model.SetTrigState(YtSamples::StateManStopped);
        return false;
    }, this);
    cb_TrigStart->ClickEvent.Bind([this](WObject*, WEventData*) {
        Model.SetTrigState(YtSamples::StateManTriggered);
        return false;
    }, this);
    cb_TrigEdit->ClickEvent.Bind([this](WObject*, WEventData*) { EditTrigger(); return false; }, this);
    cb_EditTimebase->ClickEvent.Bind([this](WObject*, WEventData*) { EditTimebase(); return false; }, this);
    // The click has already moved the option mark when this runs. SetActiveSettings may refuse the
    // switch and then puts the mark back.
    optb_SLocal->ClickEvent.Bind([this](WObject*, WEventData*) {
        SetActiveSettings(LocalData.get(), false);
        return false;
    }, this);
    optb_SRemote->ClickEvent.Bind([this](WObject*, WEventData*) {
        SetActiveSettings(RemoteData.get(), false);
        return false;
    }, this);

    // Creation: the local set from the terminal's ini file, the curve row, the
    // list, Stopped, then the local set made active.
    LocalData->LoadLocal();
    // A curve without a definition is never left visible, whatever the ini file says, so its box
    // starts unticked.
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) {
        checkbox[i]->SetToolTip("Show/hide graph");
        YtGraphDesc& d = *GData->Desc[i];
        if (!d.IsDefined()) d.Visible = false;
        checkbox[i]->SetChecked(d.IsDefined() && d.Visible);
    }
    RebuildList();
    Model.SetTrigState(YtSamples::StateStopped);
    // A window being made has asked the controller for nothing: there is no
    // graph output of its own to stop.
    ActivateSet(LocalData.get(), true);
    // This comes last because it shows the one scroll bar that fits the direction and lays out the
    // window with the set that was just made active.
    SetHorizontal(true);
}

// ---- samples ------------------------------------------------------------------------

WString FormGraphWindow::AddDataLine(const WString& line) { return Model.AddDataLine(line); }

void FormGraphWindow::Clear() { Model.Clear(); }

void FormGraphWindow::ResetTrigger() { Model.ResetTrigger(); }

void FormGraphWindow::StopTimers()
{
    ListTimer.Stop();
    PaintTimer.Stop();
}

void FormGraphWindow::StartTimers()
{
    // The graph repaints more often than the list grows, at 100 against 250, so five repaints come
    // for every two list passes. Incoming samples do not trigger a repaint themselves, which keeps
    // the drawing load the same at any sample rate.
    PaintTimer.Start(100);
    ListTimer.Start(250);
}

// Sets changed when the text was replaced but never clears it, so a caller can collect the outcome
// of several steps in one flag. The channel id is a curve index; a negative one, or one from
// MaxYtGraphs up, means that no trigger channel is chosen.
void FormGraphWindow::UpdateTrigChannelLabel(bool force, bool& changed)
{
    const int32_t ch = GData->Trigger->ChannelId;
    WString text;
    if (ch < 0 || ch >= int32_t(MaxYtGraphs)) {
        text = "Not defined";
        wlib::SetCaptionColor(*label_TrigChannel, wlib::Palette16[1]);
    } else {
        text = GetCurveTitle(ch);
        if (GData->Desc[ch]->IsDefined()) wlib::SetCaptionColor(*label_TrigChannel, wlib::Palette16[7]);
    }
    if (!(text == label_TrigChannel->GetText()) || force) {
        label_TrigChannel->SetText(text);
        changed = true;
    }
}

// Brings the model in line with the active set. With force false the model is asked to apply only
// what differs; ActivateSet passes true when the held samples cannot be kept. The lock keeps the
// rings still during the change, and the timers are started at the end even if they were not
// running before, which is how a new window gets them going.
void FormGraphWindow::ApplySettings(bool force)
{
    Model.CS.Enter();
    StopTimers();
    bool changed = Model.ApplyTimes(force);
    if (GetVisible() && changed) Layout();
    UpdateTrigChannelLabel(force, changed);
    // The call stands in the condition by itself so that it runs every time. Folding it into an
    // expression such as changed || ApplyTrigger would skip the trigger whenever the times had
    // changed.
    if (Model.ApplyTrigger(force)) changed = true;
    if (GetVisible() && changed) Layout();
    StartTimers();
    Model.CS.Exit();
}

// ---- display ------------------------------------------------------------------------

WString FormGraphWindow::GetCurveTitle(int idx) const
{
    const YtGraphDesc& d = *GData->Desc[idx];
    if (!d.IsDefined()) return "Not defined";
    if (d.Title.IsEmpty()) return "No title";
    return d.Title;
}

void FormGraphWindow::GetScale(double& min, double& max, double& step) const
{
    // One curve gives the scale for the ruler, the one picked in the scale popup, even if other
    // curves have other ranges.
    GetCurveScale(*GData->Desc[ScaleChannel], min, max, step);
}

// Turns the bar's position, 0 to ScrollRange, into a sample index, 0 to MaxStart. Both limits come
// from the last UpdateScrollBars. When all held samples fit on the page MaxStart is 0 and the view
// starts at sample 0.
uint32_t FormGraphWindow::FirstVisibleSample() const
{
    const WScrollBar* bar = GetTimeBar();
    if (!bar || MaxStart <= 0) return 0;
    return ::FirstVisibleSample(bar->GetPosition(), ScrollRange, MaxStart);
}

void FormGraphWindow::ShowGraph(bool show)
{
    GraphVisible = show;
    for (const WControlSpec& s : GraphControls) {
        // The list shares the window's area with the graph and is shown exactly when the rest is
        // hidden, so it is left out of this loop and switched below.
        if (s.id == IdList) continue;
        if (WWindow* c = GetControl(s.id)) c->Show(show);
    }
    hscroll_1->Show(show && Horizontal);
    vscroll_1->Show(show && !Horizontal);
    lv_1->Show(!show);
    if (!show) lv_1->SetFocus();
}

// ShowGraph swaps the scroll bars while keeping the choice of graph or list; Layout then places
// ruler, graph and bar for the new direction.
void FormGraphWindow::SetHorizontal(bool horizontal)
{
    Horizontal = horizontal;
    ShowGraph(GraphVisible);
    Layout();
}

// Places everything from top to bottom: the row of curves, the panel at the bottom edge, then the
// graph in what is left. It also refreshes titles, colours, times and the scroll range, so it has
// to run after any change to the active set or the ring size, not only after a resize. Before the
// window exists it does nothing.
void FormGraphWindow::Layout()
{
    if (!IsCreated() || !frame_graph) return;
    const WRect full = GetClientRectangle();
    WRect r = full;
    lv_1->Move(r.x, r.y, r.w, r.h);
    const int lw = std::max(lv_1->GetClientWidth(), 0);
    // The cycle column takes a tenth and each curve 15 percent, which with six curves adds up to
    // the full width: a list 400 wide gets 40 and six times 60.
    lv_1->SetColumnWidth(0, lw / 10);
    for (int i = 1; i <= int(MaxYtGraphs); ++i) lv_1->SetColumnWidth(i, lw * 15 / 100);

    const int h = 16, cbw = 16;
    // The row keeps a margin of 15 at each side and splits the rest in six. At a width of 630 each
    // curve gets 100: 16 for the box, 74 for the title and a gap of 10, with curve 2 starting at x
    // 215.
    const int c = (r.w - 30) / 6;
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) {
        const int x = 15 + int(i) * c;
        checkbox[i]->Move(x, r.y + 2, cbw, h);
        textb[i]->Move(x + cbw, r.y + 1, std::max(c - cbw - 10, 1), h + 2);
        YtGraphDesc& d = *GData->Desc[i];
        wlib::SetCaptionColor(*textb[i], d.Color);
        Styles.SetColor(int(i), d.Color);
        if (d.IsDefined()) {
            checkbox[i]->Enable(true);
            checkbox[i]->SetChecked(d.Visible);
        } else {
            checkbox[i]->SetChecked(false);
            checkbox[i]->Enable(false);
            // Clearing the flag in the set, and not just the box, keeps the two in step when the
            // set is shown again.
            d.Visible = false;
        }
        textb[i]->SetText(GetCurveTitle(int(i)));
    }
    r.y += 2 * h;
    r.h -= 2 * h;

    // The panel below the graph, anchored above the window's bottom edge:
    // the timebase, trigger and settings groups side by side and the time of
    // the view's edge at the bottom right. Where the width holds them not
    // all in one row, the trigger group takes a second row with the time
    // (or the time a third), so that every control stays whole and in reach.
    const int groupH = 60, gap = 4, timeW = 106, timeH = 16;
    // One row needs 2 + 190 + 4 + 224 + 4 + 90 + 4 + 106 + 4 = 628. At 627 the trigger group moves
    // down and the panel grows from 62 to 126; below 340 the time no longer fits beside the
    // trigger and the panel becomes 144 high.
    const int timebaseW = 190, triggerW = 224, settingsW = 90;
    struct At {
        int x, y;
    } timebase{}, trigger{}, settings{}, time{};
    int panelH = 0;
    if (2 + timebaseW + gap + triggerW + gap + settingsW + gap + timeW + gap <= full.w) {
        panelH = groupH + 2;
        timebase = {2, full.h - panelH};
        trigger = {timebase.x + timebaseW + gap, timebase.y};
        settings = {trigger.x + triggerW + gap, timebase.y};
    } else {
        const bool timeBesideTrigger = 2 + triggerW + gap + timeW + gap <= full.w;
        panelH = 2 * groupH + gap + 2 + (timeBesideTrigger ? 0 : timeH + 2);
        timebase = {2, full.h - panelH};
        settings = {timebase.x + timebaseW + gap, timebase.y};
        trigger = {2, timebase.y + groupH + gap};
    }
    time = {full.w - timeW - gap, full.h - timeH - 2};
    // A window too low for the panel and a graph keeps the panel below the
    // curves' row, cut at the bottom edge rather than laid over that row.
    if (const int down = r.y - timebase.y; down > 0) {
        for (At* a : {&timebase, &trigger, &settings, &time}) a->y += down;
    }
    auto place = [this](int id, At at, int x, int y, int w, int hh) {
        if (WWindow* ctl = GetControl(id)) ctl->Move(at.x + x, at.y + y, w, hh);
    };
    place(IdGroupTimebase, timebase, 0, 0, timebaseW, groupH);
    place(IdCycleHeader, timebase, 6, 14, 58, 14);
    place(IdSepHeader, timebase, 66, 14, 58, 14);
    place(IdPageHeader, timebase, 126, 14, 58, 14);
    place(IdCycle, timebase, 6, 28, 58, 14);
    place(IdSep, timebase, 66, 28, 58, 14);
    place(IdPage, timebase, 126, 28, 58, 14);
    place(IdEditTimebase, timebase, 6, 42, 50, 16);
    place(IdGroupTrigger, trigger, 0, 0, triggerW, groupH);
    place(IdTrigChannelHeader, trigger, 6, 14, 50, 14);
    place(IdTrigChannel, trigger, 58, 14, triggerW - 64, 14);
    place(IdTrigStateHeader, trigger, 6, 28, 50, 14);
    place(IdTrigState, trigger, 58, 28, triggerW - 64, 14);
    place(IdTrigReset, trigger, 6, 42, 50, 16);
    place(IdTrigStop, trigger, 60, 42, 50, 16);
    place(IdTrigStart, trigger, 114, 42, 50, 16);
    place(IdTrigEdit, trigger, 168, 42, 50, 16);
    place(IdGroupSettings, settings, 0, 0, settingsW, groupH);
    place(IdSLocal, settings, 6, 16, 80, 16);
    place(IdSRemote, settings, 6, 34, 80, 16);
    label_TimeStart->Move(time.x, time.y, timeW, timeH);
    label_CycleTime->SetText(WString::Sprintf("%.2fs", Model.CycleTime));
    label_TimeSep->SetText(WString::Sprintf("%.2fs", Model.TimePerSep));
    label_TimePage->SetText(WString::Sprintf("%.2fs", Model.TimePerPage));

    // These figures must be ready before UpdateScrollBars below, since the scroll range depends on
    // how many samples a page holds.
    PageSamples = PageSamplesFor(Model.TimePerPage, Model.CycleTime);
    double min, max, step;
    GetScale(min, max, step);
    // The ruler is made wide enough for the longer end of the scale. The label is built from the
    // absolute value, so a minus sign is not counted in it; the two extra characters leave room
    // for one. A label of 5 characters at width 6 gives 6 * 7 + 25 = 67.
    const WString widest = RulerLabel(std::max(std::fabs(min), std::fabs(max)));
    int charWidth = 6, lineHeight = 13;
    wlib::GetBaseUnits(GetSpec().font, charWidth, lineHeight);   // the average character width of the font
    RulerWidth = charWidth * (widest.GetLength() + 2) + 25;

    // The graph ends above the panel, with its scroll bar; in a window too
    // low for both they shrink to nothing rather than lie over the panel.
    const int room = std::max(timebase.y - 2 - r.y, 0);
    const int bar = 16;
    if (Horizontal) {
        const int barH = std::min(bar, room);
        const int frameH = room - barH;
        frame_ruler->Move(r.x, r.y, RulerWidth, frameH);
        frame_graph->Move(r.x + RulerWidth, r.y, std::max(r.w - RulerWidth, 1), frameH);
        hscroll_1->Move(r.x + RulerWidth, r.y + frameH, std::max(r.w - RulerWidth, 1), barH);
    } else {
        // Upright, the ruler lies across the top and the bar stands at the right. With a room of
        // 200 the ruler takes 50 and the graph 139, leaving 11 free; with a room of 40 the ruler
        // takes it all and the graph gets height 0.
        const int rulerH = std::min(50, room);
        const int frameH = std::max(room - rulerH - 11, 0);
        frame_ruler->Move(r.x, r.y, std::max(r.w - bar, 1), rulerH);
        frame_graph->Move(r.x, r.y + rulerH, std::max(r.w - bar, 1), frameH);
        vscroll_1->Move(r.x + r.w - bar, r.y + rulerH, bar, frameH);
    }
    UpdateScrollBars();
    frame_graph->Invalidate();
    frame_ruler->Invalidate();
}

void FormGraphWindow::UpdateScrollBars()
{
    // The hidden bar is fitted too, with its own position, so it is ready when the direction
    // changes. The range is set before the position because a position is only meaningful inside
    // the new range.
    for (WScrollBar* b : {hscroll_1.get(), vscroll_1.get()}) {
        YtScroll s = ComputeScroll(Model.BufSize, PageSamples, Model.HeldCount, b->GetPosition());
        MaxStart = s.MaxStart;
        ScrollRange = s.ScrollRange;
        b->SetRange(0, s.ScrollRange);
        b->SetSteps(s.Line, s.Page);
        b->SetPosition(s.Position);
        b->Enable(s.Enabled);
    }
}

// Gathers what a paint needs. Model, set and styles go in as pointers, not copies, so the result
// is for immediate use and must not be kept past a change of set.
YtPaint FormGraphWindow::MakePaint() const
{
    YtPaint p;
    p.S = &Model;
    p.D = GData;
    p.Styles = &Styles;
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) p.Checked[i] = checkbox[i] && checkbox[i]->GetChecked();
    p.Start = FirstVisibleSample();
    p.MaxStart = MaxStart;
    p.PageSamples = PageSamples;
    p.ScaleChannel = ScaleChannel;
    return p;
}

void FormGraphWindow::RenderGraph(WBitmap& target)
{
    Model.CS.Enter();
    WString timeText;
    {
        // The lock is held while the samples are drawn, so none can be added halfway through the
        // curves. The label is written after the lock is left, and only when its text differs,
        // which saves a redraw on most ticks of a still picture.
        WCanvas c(target);
        timeText = PaintYtGraph(c, target.GetWidth(), target.GetHeight(), Horizontal, MakePaint());
    }
    Model.CS.Exit();
    if (!(label_TimeStart->GetText() == timeText)) label_TimeStart->SetText(timeText);
}

void FormGraphWindow::RenderRuler(WBitmap& target)
{
    WCanvas c(target);
    // This is the same font Layout measured for RulerWidth; with another one the labels might not
    // fit the ruler.
    c.SetFont(GetSpec().font);
    PaintYtRuler(c, target.GetWidth(), target.GetHeight(), Horizontal, MakePaint(), wlib::GetBackgroundColor(*this));
}

void FormGraphWindow::SetScaleChannel(int channel)
{
    if (channel < 0 || channel >= int(MaxYtGraphs)) return;
    ScaleChannel = channel;
    // Another curve may have longer scale labels, so the ruler width has to be worked out again,
    // not just repainted.
    Layout();
}

void FormGraphWindow::ShowScalePopup(WWindow& from)
{
    // The menu is built anew each time because titles and definitions follow the active set.
    // Entries are numbered from 1, since only a result above 0 counts as a choice: entry 3 selects
    // curve 2.
    Popup = std::make_unique<WPopupMenu>();
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) {
        Popup->Append(int(i) + 1, WString::Sprintf("Scale: %s", GetCurveTitle(int(i)).c_str()));
        Popup->Enable(int(i) + 1, GData->Desc[i]->IsDefined());
    }
    const WRect r = from.GetRectangle();
    const int chosen = Popup->TrackAt(&from, r.w / 2, r.h / 2);
    if (chosen > 0) SetScaleChannel(chosen - 1);
}

bool FormGraphWindow::CopyToClipboard(bool whole)
{
    if (whole) return wlib::CopyWindowToClipboard(*this);
    // Without whole, just the curves are copied, without ruler and panel.
    return wlib::CopyWindowToClipboard(*frame_graph);
}

// ---- data list ---------------------------------------------------------------------

void FormGraphWindow::RebuildList()
{
    if (!lv_1) return;
    // Rows and columns both go, as the column headings carry the curve titles. ListedCount stays
    // untouched, so the timer does not list old samples again; a caller that wants the old rows
    // has to put them back, as SetState does.
    lv_1->DeleteAll();
    wlib::DeleteListColumns(*lv_1);
    const int w = std::max(lv_1->GetClientWidth(), 0);
    lv_1->InsertColumn("       Cycle", w / 10);
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) lv_1->InsertColumn(GetCurveTitle(int(i)), w * 15 / 100);
}

void FormGraphWindow::AddListRows()
{
    // While the trigger is armed and has not fired, nothing is listed; the samples of the wait
    // stay counted as new.
    if (Model.TrigEnabled && !Model.Triggered) return;
    Model.CS.Enter();
    const uint32_t d = Model.SampleCount - Model.ListedCount;
    if (d > 0) {
        const uint32_t rows = uint32_t(lv_1->GetCount());
        const uint32_t bufSize = Model.BufSize;
        // The list never holds more rows than the ring holds samples. With a ring of 100, 98 rows
        // and 5 new samples, 98 + 5 - 100 = 3 rows are dropped from the top. The sum is taken in
        // 64 bits so that it cannot overflow.
        if (uint64_t(rows) + d > bufSize) {
            uint32_t drop = uint32_t(std::min<uint64_t>(rows, uint64_t(rows) + d - bufSize));
            while (drop-- > 0) lv_1->DeleteItem(0);
        }
        const uint32_t n = std::min(Model.SampleCount, bufSize);
        // More new samples than held (the trigger was off after a long wait): list the held ones.
        const uint32_t first = d > n ? 0 : n - d;
        // Index e counts from the oldest held sample. With a ring of 100, 250 samples taken and
        // 245 listed, the new ones are at 95 to 99 and get the numbers 245 to 249.
        for (uint32_t e = first; e < n; ++e) {
            WVector<WString> cells;
            cells.push_back(WString::Sprintf(" %lu", (unsigned long)Model.ListedCount));
            for (uint32_t f = 0; f < MaxYtGraphs; ++f) {
                WString t;
                // A curve that is not defined, or whose ring is shorter, gets an empty cell, so
                // that the later curves stay under their own headings.
                if (GData->Desc[f]->IsDefined() && Model.Buffers[f]->GetCount() > e) Model.Buffers[f]->GetText(e, t);
                cells.push_back(t);
            }
            lv_1->AddItem(cells);
            ++Model.ListedCount;
        }
        // If more samples came than the ring holds, the loop has counted just the held ones. This
        // makes the count level, so the rest are not taken for new at the next tick.
        Model.ListedCount = Model.SampleCount;
    }
    Model.CS.Exit();
}

// ---- dialogs --------------------------------------------------------------------------

void FormGraphWindow::DefineGraph(int idx)
{
    if (idx < 0 || idx >= int(MaxYtGraphs)) return;
    DlgGraphDef dlg(*GData->Desc[idx]);
    if (!dlg.Create(this) || dlg.GetResult() == 0) return;
    // The lock is taken only once the dialog has closed, so recording goes on while the user is
    // typing.
    Model.CS.Enter();
    StopTimers();
    GData->SetDesc(uint32_t(idx), *dlg.GetYtDesc());
    Styles.SetColor(idx, GData->Desc[idx]->Color);
    if (GData->Trigger->ChannelId == idx) label_TrigChannel->SetText(GetCurveTitle(idx));
    Model.NoteCurves();
    LocalData->SaveLocal();
    Layout();
    RebuildList();
    // The controller is asked again because the curves it should send for have changed. Host may
    // be null, and then the change stays local.
    if (Host) Host->SendGraphRequest();
    StartTimers();
    Model.CS.Exit();
}

void FormGraphWindow::EditTimebase()
{
    DlgYtGraphSettings dlg(GData);
    if (!dlg.Create(nullptr) || dlg.GetResult() != 1) return;
    // Only the local set has a file at the terminal. An edit to the remote set stays in memory
    // until SaveSettings sends it, and a new read from the controller replaces it.
    if (IsLocalActive()) LocalData->SaveLocal();
    ApplySettings(false);
}

void FormGraphWindow::EditTrigger()
{
    DlgTrigData dlg(GData);
    if (!dlg.Create(nullptr) || dlg.GetResult() != 1) return;
    if (IsLocalActive()) LocalData->SaveLocal();
    ApplySettings(false);
}

// ---- settings sets -----------------------------------------------------------------------

bool FormGraphWindow::IsLocalActive() const
{
    TERM_CHECK(GData != 0, SourceFile, __LINE__);
    // The active set is told by its address alone; there is no flag beside it that could disagree.
    return GData == LocalData.get();
}

void FormGraphWindow::SetActiveSettings(YtGraphData* set, bool force)
{
    // Choosing the set that is already active does nothing and sends no stop. Force is for a set
    // whose contents were replaced behind the same pointer. The option buttons are refreshed
    // either way, so after a refused switch they show the set that is really active.
    if ((force || set != GData) && StopGraphForSwitch(this, Host)) ActivateSet(set, false);
    ShowActiveSet(optb_SLocal, optb_SRemote, IsLocalActive());
}

void FormGraphWindow::ActivateSet(YtGraphData* set, bool clear)
{
    // A set with other curves, another cycle or ring size, or another
    // trigger cannot show the held samples: applying it empties the rings.
    const bool keep = !clear && Model.Records(*set);
    GData = set;
    Model.SetData(GData);
    ApplySettings(!keep);
    // ApplySettings lays out only when times or trigger changed. Titles and colours may differ
    // even if those are equal, so the layout runs here in any case.
    Layout();
    ShowActiveSet(optb_SLocal, optb_SRemote, IsLocalActive());
}

void FormGraphWindow::SetLinkState(bool connected, uint32_t ifVersion)
{
    // From interface version 6 on the controller's own set is read and made active. With an older
    // one there is none to read, so the local set is applied with force.
    if (connected && ifVersion >= 6) {
        LoadRemoteSettings(true);
        return;
    }
    RemoteValid = false;
    if (connected) {
        SetActiveSettings(LocalData.get(), true);
        return;
    }
    // The samples are the record of what happened before the cut: the local
    // set takes over only when it can show them (or there are none); a cut
    // with the local set active changes nothing.
    if (IsLocalActive()) return;
    // Here the remote set stays active although RemoteValid is false, because the local set could
    // not show the held samples.
    if (Model.SampleCount > 0 && !Model.Records(*LocalData)) return;
    SetActiveSettings(LocalData.get(), false);
}

void FormGraphWindow::LoadRemoteSettings(bool activate)
{
    // The mark is cleared first and set again only after a complete read, so a failed transfer
    // leaves the controller's set as unknown.
    RemoteValid = false;
    if (!Host) return;
    if (!ReadRemoteSet(this, *Host, "ytgraph.ini", "sys:ytgraph.ini", [this](const IniFile& ini) { RemoteData->LoadFresh(ini); }))
        return;
    RemoteValid = true;
    // RemoteData is filled in place, so its address does not change. If it is active already, only
    // force makes the new contents take effect.
    if (activate || GData == RemoteData.get()) SetActiveSettings(RemoteData.get(), true);
}

void FormGraphWindow::SaveSettings()
{
    if (!Host) return;
    if (!WriteRemoteSet(this, *Host, RemoteValid, IsLocalActive(), "graphdata.ini", "sys:ytgraph.ini",
                        [this](IniFile& ini) { GData->Save(ini); }))
        return;
    RemoteValid = true;
    // With the local set active, the controller's file has just been overwritten, so it is read
    // back to bring RemoteData up to date without switching to it. With the remote set active,
    // RemoteData is what was sent and is simply applied again.
    if (IsLocalActive()) LoadRemoteSettings(false);
    else SetActiveSettings(RemoteData.get(), true);
}

FormGraphWindow::State FormGraphWindow::TakeState()
{
    State s;
    StopTimers();
    // This must be noted before the sets are moved out, as LocalData and RemoteData are null
    // afterwards.
    s.RemoteActive = GData == RemoteData.get();
    s.Local = std::move(LocalData);
    s.Remote = std::move(RemoteData);
    s.RemoteValid = RemoteValid;
    // The old sets now belong to the state. Fresh ones take their place so that GData and Model
    // never point into something the new window may destroy, and this window can still be painted
    // until it goes.
    LocalData = std::make_unique<YtGraphData>();
    RemoteData = std::make_unique<YtGraphData>();
    GData = LocalData.get();
    RemoteValid = false;
    s.Samples = std::make_unique<YtSamples>();
    s.Samples->TakeOver(Model);
    Model.SetData(GData);
    s.Horizontal = Horizontal;
    s.GraphVisible = GraphVisible;
    s.ScaleChannel = ScaleChannel;
    s.HPosition = hscroll_1 ? hscroll_1->GetPosition() : 0;
    s.VPosition = vscroll_1 ? vscroll_1->GetPosition() : 0;
    if (lv_1) {
        s.TopRow = lv_1->GetTopRow();
        const int rows = lv_1->GetCount();
        s.Rows.reserve(size_t(rows));
        for (int r = 0; r < rows; ++r) {
            WVector<WString> cells;
            // Each row has one cell more than there are curves, for the cycle number in front. The
            // rows are copied as text because samples already listed are not listed again.
            for (int c = 0; c <= int(MaxYtGraphs); ++c) cells.push_back(lv_1->GetItemText(r, c));
            s.Rows.push_back(std::move(cells));
        }
    }
    return s;
}

// Counterpart of TakeState, for a window whose BindEvents has run. A state that lacks a set or the
// samples is ignored whole, leaving the window as it was. The timers stand still until the end, so
// no tick sees a half-filled window.
void FormGraphWindow::SetState(State&& s)
{
    if (!s.Local || !s.Remote || !s.Samples) return;
    StopTimers();
    LocalData = std::move(s.Local);
    RemoteData = std::move(s.Remote);
    GData = s.RemoteActive ? RemoteData.get() : LocalData.get();
    RemoteValid = s.RemoteValid;
    Model.SetData(GData);
    Model.TakeOver(*s.Samples);
    ScaleChannel = s.ScaleChannel;
    for (uint32_t i = 0; i < MaxYtGraphs; ++i) Styles.SetColor(int(i), GData->Desc[i]->Color);
    bool changed = false;
    UpdateTrigChannelLabel(true, changed);
    // Label and buttons are set from the model's fields directly, so they match the samples taken
    // over and not the state this window was created with.
    label_TrigState->SetText(Model.TrigStateText);
    for (WCommandButton* b : {cb_TrigReset, cb_TrigStart, cb_TrigStop}) b->Enable(Model.TrigEnabled);
    ShowActiveSet(optb_SLocal, optb_SRemote, IsLocalActive());
    RebuildList();
    for (const auto& row : s.Rows) lv_1->AddItem(row);
    Horizontal = s.Horizontal;
    ShowGraph(s.GraphVisible);
    // The bars take their positions over a range wide enough for them; the
    // layout then fits the range to the rings and keeps a position inside it.
    hscroll_1->SetRange(0, std::max(s.HPosition, 1));
    hscroll_1->SetPosition(s.HPosition);
    vscroll_1->SetRange(0, std::max(s.VPosition, 1));
    vscroll_1->SetPosition(s.VPosition);
    Layout();
    // The top row is set after the layout has given the list its final size.
    if (s.TopRow > 0) lv_1->SetTopRow(s.TopRow);
    StartTimers();
}

bool FormGraphWindow::ExportData(const WString& path)
{
    WholeFileWriter out(path.str());
    if (const int err = out.Open()) {
        ShowError(this, WString::Sprintf("Cannot open: %s", path.c_str()) + "\r\nError: " + ErrorText(err));
        return false;
    }
    WWaitCursor wait;
    Layout();
    std::string text;
    Model.CS.Enter();
    // Each line holds the index in the ring, counted from 0, and one field per curve, each closed
    // by a comma. A curve without a sample there leaves its field empty, so with values in curves
    // 0 and 2 only, the columns still line up. The index is not the cycle number shown in the
    // list.
    for (uint32_t r = 0; r < Model.HeldCount; ++r) {
        text += std::to_string(r) + ",";
        for (uint32_t ch = 0; ch < MaxYtGraphs; ++ch) {
            if (Model.Buffers[ch]->GetCount() > r) {
                WString t;
                Model.Buffers[ch]->GetText(r, t);
                text += t.str();
            }
            text += ",";
        }
        text += "\r\n";
    }
    Model.CS.Exit();
    // The text was built in memory under the lock and is written after leaving it, so a slow disk
    // does not hold up recording. Commit runs only after a full write; an error in either step
    // ends in Discard and a message.
    int err = out.Write(text.data(), text.size());
    if (err == 0) err = out.Commit();
    if (err != 0) {
        out.Discard();
        ShowError(this, WString::Sprintf("Cannot write: %s", path.c_str()) + "\r\nError: " + ErrorText(err));
        return false;
    }
    return true;
}
