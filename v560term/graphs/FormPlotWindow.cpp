/*
 * Collects x-y sample pairs from text lines into one ring per diagram and paints them with an x
 * and a y scale. AddDataLine fills Buffers and counts lines; a 100 ms timer compares that count
 * with the painted one and invalidates the plot, whose paint handler renders a bitmap from what
 * MakePaint gathers. GData points at one of two owned sets, LocalData or RemoteData, and the
 * request, rows, ring sizes and scales follow it. A user's change of set runs through SetActive,
 * which stops the graph before ApplySettings refits the rings and lays out. CS is held while rings
 * are filled, cleared or replaced.
 */
#include "v560term/graphs/FormPlotWindow.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "v560term/base/boxes.h"
#include "v560term/base/savefile.h"
#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/graphs/DlgGraphDef.h"
#include "v560term/graphs/DlgXYGraphSettings.h"
#include "v560term/graphs/YtSamples.h"
#include "v560term/graphs/remoteset.h"
#include "virko/wholefile.h"
#include "wlib/clipboard.h"
#include "wlib/colors.h"
#include "wlib/WScrollBar.h"

namespace {
// Rows use ids in steps of two: row i has checkbox 105 + 2 * i and text box 106 + 2 * i, so row 3
// has 111 and 112. CreateControls attaches by this step, so the plain numbers in the table below
// must keep it.
enum : int {
    IdPlot = 102, IdXScale, IdYScale, IdCheck1, IdText1, IdGroupSettings = 118, IdSLocal, IdSRemote,
};

// Coordinates are dialog units. Layout replaces the positions of the frames and the used rows, but
// takes the x, width and height of the three settings controls from here on each call.
const WControlSpec PlotControls[] = {
    {IdPlot, WKind::Picture, "frame_plot", "", 60, 25, 300, 120, WCS_ETCHED},
    {IdXScale, WKind::Picture, "frame_xscale", "", 0, 150, 400, 16, WCS_NOTIFY},
    {IdYScale, WKind::Picture, "frame_yscale", "", 0, 20, 50, 130, WCS_NOTIFY},
    {IdCheck1, WKind::CheckBox, "checkbox_1", "", 10, 4, 10, 10, WCS_TABSTOP, 0, 0, nullptr, "Show / hide graph-data"},
    {IdText1, WKind::TextBox, "textb_1", "", 20, 3, 100, 12, WCS_READONLY | WCS_SUNKEN, 0, 0, nullptr, "Define graph"},
    {107, WKind::CheckBox, "checkbox_2", "", 130, 4, 10, 10, WCS_TABSTOP},
    {108, WKind::TextBox, "textb_2", "", 140, 3, 100, 12, WCS_READONLY | WCS_SUNKEN},
    {109, WKind::CheckBox, "checkbox_3", "", 250, 4, 10, 10, WCS_TABSTOP},
    {110, WKind::TextBox, "textb_3", "", 260, 3, 100, 12, WCS_READONLY | WCS_SUNKEN},
    {111, WKind::CheckBox, "checkbox_4", "", 10, 18, 10, 10, WCS_TABSTOP},
    {112, WKind::TextBox, "textb_4", "", 20, 17, 100, 12, WCS_READONLY | WCS_SUNKEN},
    {113, WKind::CheckBox, "checkbox_5", "", 130, 18, 10, 10, WCS_TABSTOP},
    {114, WKind::TextBox, "textb_5", "", 140, 17, 100, 12, WCS_READONLY | WCS_SUNKEN},
    {115, WKind::CheckBox, "checkbox_6", "", 250, 18, 10, 10, WCS_TABSTOP},
    {116, WKind::TextBox, "textb_6", "", 260, 17, 100, 12, WCS_READONLY | WCS_SUNKEN},
    {IdGroupSettings, WKind::GroupBox, "groupb_Settings", "Settings", 10, 160, 65, 35},
    {IdSLocal, WKind::OptionButton, "optb_SLocal", "Local", 20, 170, 38, 10, WCS_TABSTOP | WCS_GROUP},
    {IdSRemote, WKind::OptionButton, "optb_SRemote", "Remote", 20, 180, 39, 11},
};

WFormSpec MakeSpec()
{
    WFormSpec s;
    s.resource = "ID_FormPlotWindow";
    s.name = "FormPlotWindow";
    s.caption = "";
    // The scale sizes are measured with this font too, so another font changes the room left for
    // the plot.
    s.font = "8.MS Sans Serif";
    s.w = 400;
    s.h = 200;
    s.style = WFS_CHILD;
    s.controls = PlotControls;
    return s;
}

const char* const SourceFile = "FormPlotWindow";
// Must equal the y of IdGroupSettings in PlotControls, because Layout derives the shift of all
// three settings controls from it; a difference would displace them by the same amount.
constexpr int SettingsTopDu = 160;   // the settings group's designed top
}  // namespace

// GData is initialised from LocalData, so the class must declare LocalData before it. The rings
// are made here, from the default set, so that intake and painting find them before the controls
// exist.
FormPlotWindow::FormPlotWindow()
    : WForm(MakeSpec()), LocalData(std::make_unique<XYGraphData>()), RemoteData(std::make_unique<XYGraphData>()),
      GData(LocalData.get())
{
    UpdateBuffers();
}

FormPlotWindow::~FormPlotWindow()
{
    RepaintTimer.Stop();
    // After TakeState LocalData is a fresh default set; saving it would overwrite the user's
    // settings with defaults.
    if (IsCreated() && !HandedOver) LocalData->SaveLocal();
}

bool FormPlotWindow::Create(WWindow* parent) { return WForm::Create(parent); }

void FormPlotWindow::CreateControls()
{
    Attach(frame_plot, IdPlot);
    Attach(frame_xscale, IdXScale);
    Attach(frame_yscale, IdYScale);
    for (int i = 0; i < 6; ++i) {
        Attach(checkbox[i], IdCheck1 + 2 * i);
        Attach(textb[i], IdText1 + 2 * i);
    }
    Attach(groupb_Settings, IdGroupSettings);
    Attach(optb_SLocal, IdSLocal);
    Attach(optb_SRemote, IdSRemote);
}

void FormPlotWindow::BindEvents()
{
    Resize = std::make_unique<WResizeWatch>(*this);
    Resize->ResizeEvent.Bind([this](WObject*, WEventData*) { Layout(); return false; }, this);
    ActivateEvent.Bind([this](WObject*, WEventData*) { Layout(); return false; }, this);
    frame_plot->PaintEvent.Bind([this](WObject*, WPaintEventData* e) {
        const WRect r = frame_plot->GetClientRectangle();
        // The size is held at one pixel or more, since a frame may have an empty client area while
        // the window is very small.
        WBitmap bmp(std::max(r.w, 1), std::max(r.h, 1));
        RenderPlot(bmp);
        e->Canvas->DrawBitmap(bmp, 0, 0);
        return true;
    }, this);
    frame_xscale->PaintEvent.Bind([this](WObject*, WPaintEventData* e) {
        const WRect r = frame_xscale->GetClientRectangle();
        // The bitmap starts in the window's background colour, so what PaintXScale leaves
        // untouched blends with the form.
        WBitmap bmp(std::max(r.w, 1), std::max(r.h, 1), wlib::GetBackgroundColor(*this));
        RenderXScale(bmp);
        e->Canvas->DrawBitmap(bmp, 0, 0);
        return false;
    }, this);
    frame_yscale->PaintEvent.Bind([this](WObject*, WPaintEventData* e) {
        const WRect r = frame_yscale->GetClientRectangle();
        WBitmap bmp(std::max(r.w, 1), std::max(r.h, 1), wlib::GetBackgroundColor(*this));
        RenderYScale(bmp);
        e->Canvas->DrawBitmap(bmp, 0, 0);
        return false;
    }, this);
    for (WPictureBox* f : {frame_xscale, frame_yscale}) {
        f->RightButtonUpEvent.Bind([this, f](WObject*, WMouseEventData*) {
            ShowScalePopup(*f);
            return true;
        }, this);
    }
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        checkbox[i]->ClickEvent.Bind([this, i](WObject*, WEventData*) {
            // The tick is stored in the active set, so it survives a later UpdateRows, which sets
            // the box from Visible again.
            GData->Desc[i]->Visible = checkbox[i]->GetChecked();
            frame_plot->Invalidate();
            return false;
        }, this);
        wlib::OnLeftButtonUp(*textb[i], [this, i] { DefineDiagram(int(i)); });
    }
    RepaintTimer.TimerEvent.Bind([this](WObject*, WEventData*) { RepaintTick(); return false; }, this);
    optb_SLocal->ClickEvent.Bind([this](WObject*, WEventData*) {
        // Forced, so a click on the set already in use also stops the graph and applies the set
        // again.
        SetActive(LocalData.get(), true);
        return false;
    }, this);
    optb_SRemote->ClickEvent.Bind([this](WObject*, WEventData*) {
        SetActive(RemoteData.get(), true);
        return false;
    }, this);
    RepaintTimer.Start(100);

    // Initialisation: the local set from the terminal's ini file, the rows, Local checked.
    LocalData->LoadLocal();
    // Runs after the load because it reads the loaded definitions. ApplySettings below then refits
    // the rings, which the constructor sized from the defaults.
    InitRows();
    optb_SLocal->SetChecked(true);
    optb_SRemote->SetChecked(false);
    ApplySettings(true);
}

// ---- intake -----------------------------------------------------------------------------

WString FormPlotWindow::AddDataLine(const WString& line)
{
    // The fields are pairs for the defined diagrams only, in the order of GetGraphRequest. With
    // diagrams 0 and 2 defined, the fields 1, 2, 3, 4 put (1, 2) into ring 0 and (3, 4) into ring
    // 2.
    CS.Enter();
    const WVector<WString> f = SplitSampleLine(line);
    size_t k = 0;
    bool counted = false;
    // Both fields of a pair must be there: with three fields the second round finds 3 > 3 false,
    // and the single last field is dropped.
    for (uint32_t i = 0; i < MaxXYGraphs && f.size() > k + 1; ++i) {
        if (!GData->Desc[i]->IsDefined()) continue;
        // A line counts once however many pairs it brings, and not at all when nothing is stored
        // from it.
        if (!counted) {
            ++LinesReceived;
            counted = true;
        }
        Buffers[i]->Add(f[k], f[k + 1]);
        k += 2;
    }
    CS.Exit();
    return WString();
}

WString FormPlotWindow::GetGraphRequest() const
{
    // Gives x and y items of each defined diagram, such as "A;B;C;D;" for two. AddDataLine assigns
    // fields by the same walk, so order and skipping must stay alike in both.
    WString r;
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        const XYGraphDesc& d = *GData->Desc[i];
        if (d.IsDefined()) r += d.XData + ";" + d.YData + ";";
    }
    return r;
}

void FormPlotWindow::Clear()
{
    LinesReceived = 0;
    LinesPainted = 0;
    ClearBuffers();
    Layout();
}

// Joins all lines since the last tick into one repaint, so the paint rate does not follow the line
// rate. Returns whether a repaint was due.
bool FormPlotWindow::RepaintTick()
{
    if (LinesReceived <= LinesPainted) return false;
    LinesPainted = LinesReceived;
    if (frame_plot) frame_plot->Invalidate();
    return true;
}

// Fits the rings to the active set. A ring that already has the right size is kept with its pairs;
// a changed size gives a new, empty one. CS keeps AddDataLine from writing into a ring while it is
// replaced.
void FormPlotWindow::UpdateBuffers()
{
    CS.Enter();
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        // A set read from a file keeps its size within the dialog's range
        // (graphdata); the bound here keeps any other caller from a huge ring.
        const uint32_t size =
            uint32_t(std::clamp<int32_t>(GData->XYBufSize[i], graphlimits::XYBufMin, graphlimits::XYBufMax));
        if (!Buffers[i] || Buffers[i]->GetSize() != size) Buffers[i] = std::make_unique<XYBuffer>(size, false);
    }
    CS.Exit();
}

void FormPlotWindow::ClearBuffers()
{
    CS.Enter();
    for (auto& b : Buffers) b->Clear();
    CS.Exit();
}

// Takes over the active set after a change. The timer rests while rings are exchanged. A hidden
// window skips the layout here; the resize and activate handlers do it later.
void FormPlotWindow::ApplySettings(bool relayout)
{
    RepaintTimer.Stop();
    UpdateBuffers();
    if (GetVisible() && relayout) Layout();
    RepaintTimer.Start(100);
}

// ---- rows and layout ------------------------------------------------------------------------

void FormPlotWindow::InitRows()
{
    // The form is designed with six rows; those without a diagram behind them are hidden.
    for (int r = int(MaxXYGraphs); r < 6; ++r) {
        checkbox[r]->Show(false);
        textb[r]->Show(false);
    }
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        textb[i]->SetToolTip("Define graph");
        checkbox[i]->SetToolTip("Show/hide graph");
        XYGraphDesc& d = *GData->Desc[i];
        // Changes the set itself, not just the box, so an undefined diagram cannot stay marked as
        // visible.
        if (!d.IsDefined()) d.Visible = false;
        checkbox[i]->SetChecked(d.Visible && d.IsDefined());
    }
}

void FormPlotWindow::UpdateRows()
{
    // Brings titles, colours and ticks in line with the active set. An undefined diagram has its
    // Visible flag cleared and its checkbox disabled, so it can't be switched on.
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        XYGraphDesc& d = *GData->Desc[i];
        wlib::SetCaptionColor(*textb[i], d.Color);
        if (d.IsDefined()) {
            textb[i]->SetText(d.Title.IsEmpty() ? WString("No title") : d.Title);
            checkbox[i]->Enable(true);
            checkbox[i]->SetChecked(d.Visible);
        } else {
            d.Visible = false;
            textb[i]->SetText("Not defined");
            checkbox[i]->SetChecked(false);
            checkbox[i]->Enable(false);
        }
    }
}

void FormPlotWindow::UpdateScaleSizes()
{
    // Both scales belong to the one diagram chosen by ScaleDiagram, so label formats and sizes
    // depend on its ranges alone.
    const XYGraphDesc& d = *GData->Desc[ScaleDiagram];
    const XYRange xr = XRangeOf(d), yr = YRangeOf(d);
    XFormat = XYLabelFormat(xr);
    int charWidth = 6, fontHeight = 13;
    wlib::GetBaseUnits(GetSpec().font, charWidth, fontHeight);
    XScaleHeight = 2 * fontHeight;
    YFormat = XYLabelFormat(yr);
    // Room for the longest limit plus one character and 25 pixels: with 6-pixel characters and an
    // 8-character label, 6 * 9 + 25 = 79.
    YScaleWidth = charWidth * (FormatStr(YFormat.c_str(), XYLargestLimit(yr)).GetLength() + 1) + 25;
}

void FormPlotWindow::Layout()
{
    // Event handlers and Clear may call this before the controls are there.
    if (!IsCreated() || !frame_plot) return;
    const WRect c = GetClientRectangle();
    int X = c.x, Y = c.y, W0 = c.w, H0 = c.h;
    const WRect cb = checkbox[0]->GetRectangle();
    const int hc = cb.h, wc = cb.w;
    // The width less 30 pixels is split into three columns. With W0 = 630 a column is 200 wide and
    // row i starts at 15 + 200 * i, so row 2 at 415.
    const int column = (W0 - 30) / 3;
    const int top = Y + hc / 2;
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        const int x = 15 + int(i) * column;
        checkbox[i]->Move(x, top, wc, hc);
        textb[i]->Move(x + wc, top - 1, std::max(column - wc - 10, 1), hc + 2);
    }
    Invalidate();
    // The row strip, two checkbox heights, is taken off the top; from here on Y and H0 describe
    // the area below it.
    Y += 2 * hc;
    H0 -= 2 * hc;
    UpdateRows();

    // The settings group keeps its left edges and sizes and moves to the bottom.
    int gx = 10, gy = SettingsTopDu;
    DialogToPixels(gx, gy);
    // One shift for all three settings controls, which keeps their distances. With H0 = 500 and a
    // designed top of 300 pixels it is 170, so the group's top lands at 470.
    const int d = (H0 - 30) - gy;
    for (const WControlSpec& s : PlotControls) {
        if (s.id != IdGroupSettings && s.id != IdSLocal && s.id != IdSRemote) continue;
        int x = s.x, y = s.y, w = s.w, h = s.h;
        DialogToPixels(x, y);
        DialogToPixels(w, h);
        GetControl(s.id)->Move(x, y + d, w, h);
    }

    // Must come before the frames are moved, as their positions use XScaleHeight and YScaleWidth.
    UpdateScaleSizes();
    // The lowest 70 pixels of the area are left to the settings group.
    const int H1 = H0 - 70;
    frame_xscale->Move(X, Y + H1 - XScaleHeight + 5, std::max(W0, 1), std::max(XScaleHeight, 1));
    frame_yscale->Move(X, Y, std::max(YScaleWidth, 1), std::max(H1 - XScaleHeight, 1));
    frame_plot->Move(X + YScaleWidth + 15, Y + 25, std::max(W0 - YScaleWidth - 20, 1),
                     std::max(H1 - XScaleHeight - 30, 1));
    frame_xscale->Invalidate();
    frame_yscale->Invalidate();
    frame_plot->Invalidate();
    // Read after the move, because MakePaint hands this size to the scale painters too; an old
    // size would set the scales apart from the curves.
    const WRect pr = frame_plot->GetClientRectangle();
    PlotRect = {0, 0, pr.w, pr.h};
}

// ---- painting -------------------------------------------------------------------------------

XYPaint FormPlotWindow::MakePaint() const
{
    // Gathers what the painters need. Set and rings are passed as plain pointers still owned by
    // the window, so the result is for immediate use and must not be kept across a change of set
    // or rings.
    XYPaint p;
    p.D = GData;
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        p.Buffers[i] = Buffers[i].get();
        // The box counts, not the set's Visible flag; before the controls exist a diagram counts
        // as unchecked.
        p.Checked[i] = checkbox[i] && checkbox[i]->GetChecked();
    }
    p.ScaleDiagram = ScaleDiagram;
    p.Font = GetSpec().font;
    int charWidth = 6;
    wlib::GetBaseUnits(GetSpec().font, charWidth, p.FontHeight);
    p.YScaleWidth = YScaleWidth;
    p.XFormat = XFormat;
    p.YFormat = YFormat;
    p.PlotW = PlotRect.w;
    p.PlotH = PlotRect.h;
    return p;
}

void FormPlotWindow::RenderPlot(WBitmap& target)
{
    WCanvas c(target);
    PaintXYPlot(c, target.GetWidth(), target.GetHeight(), MakePaint());
}

void FormPlotWindow::RenderXScale(WBitmap& target)
{
    WCanvas c(target);
    PaintXScale(c, target.GetWidth(), MakePaint());
}

void FormPlotWindow::RenderYScale(WBitmap& target)
{
    WCanvas c(target);
    PaintYScale(c, target.GetWidth(), MakePaint());
}

// Items are numbered from 1, as ShowScalePopup takes a result of 0 or less as no choice and
// subtracts 1 from the others. Undefined diagrams stay in the list, disabled, so numbers and
// diagrams keep matching.
void FormPlotWindow::BuildScalePopup(WPopupMenu& menu) const
{
    menu.Clear();
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        const XYGraphDesc& d = *GData->Desc[i];
        WString t = d.Title.IsEmpty() ? WString("No title") : d.Title;
        if (!d.IsDefined()) t = "Not defined";
        menu.Append(int(i) + 1, FormatStr("Scale: %s", t.c_str()));
        menu.Enable(int(i) + 1, d.IsDefined());
    }
}

void FormPlotWindow::ShowScalePopup(WWindow& from)
{
    Popup = std::make_unique<WPopupMenu>();
    BuildScalePopup(*Popup);
    // The menu opens at the middle of the clicked scale, not at the mouse position.
    const WRect r = from.GetRectangle();
    const int chosen = Popup->TrackAt(&from, r.w / 2, r.h / 2);
    if (chosen > 0) SetScaleDiagram(chosen - 1);
}

void FormPlotWindow::SetScaleDiagram(int i)
{
    if (i < 0 || i >= int(MaxXYGraphs)) return;
    ScaleDiagram = i;
    // A full layout rather than a repaint, since the labels of another diagram may need a wider y
    // scale and so move the plot.
    Layout();
}

bool FormPlotWindow::CopyToClipboard(bool withScales)
{
    if (withScales) return wlib::CopyWindowToClipboard(*this);
    return wlib::CopyWindowToClipboard(*frame_plot);
}

// ---- definition -----------------------------------------------------------------------------

void FormPlotWindow::DefineDiagram(int i)
{
    if (i < 0 || i >= int(MaxXYGraphs)) return;
    DlgGraphDef dlg(*GData->Desc[i]);
    if (!dlg.Create(this) || dlg.GetResult() == 0) return;
    // AddDataLine reads the definitions under CS to assign its fields, so no line may come in
    // between the old and the new definition.
    CS.Enter();
    RepaintTimer.Stop();
    GData->SetDesc(uint32_t(i), *dlg.GetXYDesc());
    LocalData->SaveLocal();
    Layout();
    // The request lists the defined diagrams' items, so a changed definition needs a new one, or
    // arriving fields would be assigned by a different list.
    if (Host) Host->SendGraphRequest();
    RepaintTimer.Start(100);
    CS.Exit();
}

// ---- settings sets --------------------------------------------------------------------------

bool FormPlotWindow::IsLocalActive() const
{
    TERM_CHECK(GData != 0, SourceFile, __LINE__);
    return GData == LocalData.get();
}

void FormPlotWindow::SetActive(XYGraphData* set, bool force)
{
    // The stop comes first: if it fails, GData and the rings stay as they are. The set in use is
    // left alone unless force is given.
    if ((force || set != GData) && StopGraphForSwitch(this, Host)) {
        GData = set;
        ApplySettings(true);
    }
    // Runs in either case, because a click has already moved the option mark and a refused switch
    // must put it back.
    ShowActiveSet(optb_SLocal, optb_SRemote, IsLocalActive());
}

void FormPlotWindow::SetLinkState(bool connected, uint32_t ifVersion)
{
    // Only an interface version above 5 has its remote set read. A lower one, such as 5, gets the
    // local set.
    if (connected && ifVersion > 5) {
        LoadRemote(true);
        return;
    }
    RemoteValid = false;
    if (connected) {
        SetActive(LocalData.get(), true);
        return;
    }
    // As the y-t window after a cut: the local set takes over only when it
    // can show the held pairs (or there are none); with it active already
    // nothing changes.
    if (IsLocalActive()) {
        ShowActiveSet(optb_SLocal, optb_SRemote, true);
        return;
    }
    // The remote set stays active although the link is gone, since the held pairs could not be
    // shown with the local definitions.
    if (LinesReceived > 0 && !Records(*LocalData)) return;
    SetActive(LocalData.get(), true);
}

// Tells whether a set asks for just what the rings hold: the same defined diagrams, data items and
// ring sizes. Titles and colours don't matter. When true, UpdateBuffers would replace no ring on a
// switch, so the pairs survive.
bool FormPlotWindow::Records(const XYGraphData& set) const
{
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        const XYGraphDesc& a = *GData->Desc[i];
        const XYGraphDesc& b = *set.Desc[i];
        if (a.IsDefined() != b.IsDefined() || !(a.XData == b.XData) || !(a.YData == b.YData)) return false;
        // The same clamp as in UpdateBuffers; without it a set with a size outside the range would
        // never match its own ring.
        const int32_t size = std::clamp<int32_t>(set.XYBufSize[i], graphlimits::XYBufMin, graphlimits::XYBufMax);
        if (!Buffers[i] || Buffers[i]->GetSize() != uint32_t(size)) return false;
    }
    return true;
}

FormPlotWindow::State FormPlotWindow::TakeState()
{
    State s;
    RepaintTimer.Stop();
    CS.Enter();
    // Must be read before the moves below, which leave RemoteData empty.
    s.RemoteActive = GData == RemoteData.get();
    s.Local = std::move(LocalData);
    s.Remote = std::move(RemoteData);
    s.RemoteValid = RemoteValid;
    // New default sets keep GData pointing at a live object for late paint or resize events.
    LocalData = std::make_unique<XYGraphData>();
    RemoteData = std::make_unique<XYGraphData>();
    GData = LocalData.get();
    RemoteValid = false;
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) s.Buffers[i] = std::move(Buffers[i]);
    s.LinesReceived = LinesReceived;
    s.ScaleDiagram = ScaleDiagram;
    LinesReceived = LinesPainted = 0;
    // Keeps the destructor from saving the default set now in LocalData.
    HandedOver = true;
    CS.Exit();
    // The moved rings left null pointers, which ClearBuffers and Export would dereference; this
    // makes new, empty ones.
    UpdateBuffers();
    return s;
}

void FormPlotWindow::SetState(State&& s)
{
    // An incomplete state is refused before anything is changed, so the window keeps its own sets
    // and rings.
    if (!s.Local || !s.Remote) return;
    for (const auto& b : s.Buffers)
        if (!b) return;
    RepaintTimer.Stop();
    CS.Enter();
    LocalData = std::move(s.Local);
    RemoteData = std::move(s.Remote);
    // The state carries a flag instead of a pointer, and the active set is found again among the
    // sets just taken over.
    GData = s.RemoteActive ? RemoteData.get() : LocalData.get();
    RemoteValid = s.RemoteValid;
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) Buffers[i] = std::move(s.Buffers[i]);
    LinesReceived = s.LinesReceived;
    LinesPainted = 0;   // painted anew
    ScaleDiagram = s.ScaleDiagram;
    CS.Exit();
    // SetActive is avoided here because it would stop the graph. ApplySettings keeps the rings
    // taken over as long as their sizes fit the set.
    ShowActiveSet(optb_SLocal, optb_SRemote, IsLocalActive());
    ApplySettings(true);
}

void FormPlotWindow::LoadRemote(bool activate)
{
    // Cleared first, so that a missing host or a failed read leaves the remote set marked as not
    // valid.
    RemoteValid = false;
    if (!Host) return;
    if (!ReadRemoteSet(this, *Host, "xygraph.ini", "sys:xygraph.ini", [this](const IniFile& ini) { RemoteData->LoadFresh(ini); }))
        return;
    RemoteValid = true;
    // A remote set already in use is applied again even without activate, as its contents have
    // just changed; force is needed because the pointer is the same.
    if (activate || GData == RemoteData.get()) SetActive(RemoteData.get(), true);
}

void FormPlotWindow::SaveRemote()
{
    if (!Host) return;
    // Writes the active set, whichever it is, so with Local chosen the local settings go to the
    // controller.
    if (!WriteRemoteSet(this, *Host, RemoteValid, IsLocalActive(), "xygraph.ini", "sys:xygraph.ini",
                        [this](IniFile& ini) { GData->Save(ini); }))
        return;
    RemoteValid = true;
    // After writing the local set, RemoteData is read back to match the controller's file, without
    // switching to it. Otherwise the remote set itself was written and only needs applying.
    if (IsLocalActive()) LoadRemote(false);
    else SetActive(RemoteData.get(), true);
}

void FormPlotWindow::EditBufferSizes()
{
    DlgXYGraphSettings dlg(GData);
    if (!dlg.Create(nullptr) || dlg.GetResult() != 1) return;
    // Only the local set is kept on this side; changes to the remote one reach the controller
    // through SaveRemote.
    if (IsLocalActive()) LocalData->SaveLocal();
    // No layout, since ring sizes affect neither the rows nor the scales.
    ApplySettings(false);
}

bool FormPlotWindow::Export(const WString& path)
{
    WholeFileWriter out(path.str());
    if (const int err = out.Open()) {
        ShowError(this, FormatStr("Cannot open: %s\r\nError: %s", path.c_str(), ErrorText(err).c_str()));
        return false;
    }
    WWaitCursor wait;
    Layout();
    // Starts at 1, so empty rings still give one row: the index 0 followed by empty columns.
    uint32_t rows = 1;
    for (auto& b : Buffers) rows = std::max(rows, b->GetCount());
    std::string text;
    for (uint32_t j = 0; j < rows; ++j) {
        text += FormatStr("%d,", int(j)).str();
        for (auto& b : Buffers) {
            if (j < b->GetCount()) {
                WString x, y;
                b->GetTexts(j, x, y);
                text += x.str() + "," + y.str() + ",";
            } else {
                // A shorter ring is filled up with empty columns to keep the others in place. With
                // two diagrams of 3 and 1 pairs, row 1 reads "1,x,y,,,".
                text += ",,";
            }
        }
        text += "\r\n";
    }
    int err = out.Write(text.data(), text.size());
    // Commit follows only a write without error; a failure of either step ends in Discard and an
    // error box.
    if (err == 0) err = out.Commit();
    if (err != 0) {
        out.Discard();
        ShowError(this, FormatStr("Cannot write: %s\r\nError: %s", path.c_str(), ErrorText(err).c_str()));
        return false;
    }
    return true;
}
