/*
 * Shows a controller's analog and digital inputs and outputs in four grids and lets the user set
 * the outputs. A polling thread reads the visible input rows, stores each value in an atomic array
 * and posts the row number to the grid; the GUI thread then writes the cell. Outputs are written
 * directly from the GUI thread when a cell is edited or toggled. A failed read is posted to the
 * dialog, which shows the error and ends with 1. The thread uses members of the dialog, so it has
 * to be stopped before they go.
 */
#include "v560term/calib/DLGTestIO.h"

#include <algorithm>

#include "v560term/base/boxes.h"
#include "v560term/base/editctrl.h"
#include "v560term/base/help.h"
#include "wlib/thread.h"

namespace {
constexpr WControlSpec TestIOControls[] = {
    {101, WKind::Grid, "grid_ao", "", 172, 14, 150, 100, WCS_TABSTOP},
    {102, WKind::Grid, "grid_do", "", 172, 132, 150, 100, WCS_TABSTOP},
    {103, WKind::PushButton, "cb_OK", "OK", 110, 237, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    {104, WKind::PushButton, "cb_Help", "Help", 175, 237, 50, 14, WCS_TABSTOP},
    {105, WKind::Grid, "grid_ai", "", 10, 14, 150, 100, WCS_TABSTOP},
    {106, WKind::Grid, "grid_di", "", 10, 132, 150, 100, WCS_TABSTOP},
    {107, WKind::GroupBox, "groupb_1", "Analog Input", 4, 3, 162, 116},
    {108, WKind::GroupBox, "groupb_2", "Analog Output", 166, 3, 162, 116},
    {109, WKind::GroupBox, "groupb_3", "Digital Output", 166, 121, 162, 114},
    {110, WKind::GroupBox, "groupb_4", "Digital Input", 4, 121, 162, 114},
};
constexpr WFormSpec TestIOSpec = {.resource = "ID_DLGTestIO", .name = "DLGTestIO", .caption = "Test Input/Output",
                                  .font = "8.MS Sans Serif", .w = 335, .h = 255,
                                  .style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME, .controls = TestIOControls};

// Goes to the dialog itself. The notices to the grids carry a row number in the same parameter.
enum : int64_t { EvReadFailed = 1 };

// Six decimals: 1.23456789 is shown as 1.234568, though the number itself is kept and written in
// full.
WString AnalogText(double v) { return CFormat("%f", v); }
// ToggleOutput reads these words back from the cell and tests for the first letter F, so they are
// more than display text.
const char* DigitalText(int state) { return state ? "TRUE" : "FALSE"; }
}  // namespace

__DLGTestIO_Base::__DLGTestIO_Base() : WDialog(TestIOSpec) {}

void __DLGTestIO_Base::CreateControls()
{
    WDialog::CreateControls();
    Attach(grid_ao, 101);
    Attach(grid_do, 102);
    Attach(cb_OK, 103);
    Attach(cb_Help, 104);
    Attach(grid_ai, 105);
    Attach(grid_di, 106);
    Attach(groupb_1, 107);
    Attach(groupb_2, 108);
    Attach(groupb_3, 109);
    Attach(groupb_4, 110);
}

DLGTestIO::DLGTestIO() = default;

DLGTestIO::~DLGTestIO() { StopPolling(); }

bool DLGTestIO::Create(WWindow* parent, IOTestData* d)
{
    // Without data from the caller the dialog works on its own object.
    data = d ? d : &OwnData;
    // A stop request left from an earlier run would end the new thread on its first pass.
    StopRequest = false;
    ReadFailed = false;
    Closing = false;
    return WDialog::Create(parent);
}

void DLGTestIO::BindEvents()
{
    CreateEvent.Bind(this, &DLGTestIO::OnCreate);
    cb_OK->ClickEvent.Bind(this, &DLGTestIO::OnOK);
    cb_Help->ClickEvent.Bind(this, &DLGTestIO::OnHelp);
    HelpEvent.Bind(this, &DLGTestIO::OnHelp);
    CloseEvent.Bind(this, &DLGTestIO::OnCloseQuery);
    DestroyEvent.Bind(this, &DLGTestIO::OnDestroy);
    UserEvent.Bind(this, &DLGTestIO::OnReadFailed);
    grid_ai->UserEvent.Bind(this, &DLGTestIO::OnAnalogInputNotice);
    grid_di->UserEvent.Bind(this, &DLGTestIO::OnDigitalInputNotice);
    grid_ao->EditEndEvent.Bind(this, &DLGTestIO::OnAnalogOutputEdited);
    grid_ao->DoubleClickEvent.Bind(this, &DLGTestIO::OnAODoubleClick);
    grid_do->DoubleClickEvent.Bind(this, &DLGTestIO::OnDODoubleClick);
    grid_ao->KeyDownEvent.Bind(this, &DLGTestIO::OnAOKey);
    grid_do->KeyDownEvent.Bind(this, &DLGTestIO::OnDOKey);
    grid_ai->ViewChangeEvent.Bind(this, &DLGTestIO::OnViewChange);
    grid_di->ViewChangeEvent.Bind(this, &DLGTestIO::OnViewChange);
}

bool DLGTestIO::OnCreate(WObject*, WEventData*)
{
    data->SetLinkOwner(this);
    // On failure nothing below runs: the grids stay unfilled and no thread starts. The close is
    // posted because the dialog is still being created at this point.
    if (!data->LoadAllGainsAndOffsets()) {
        ShowError(this, "Fail Reading Configuration");
        PostClose();
        return false;
    }
    PortGrid[AnalogIn] = grid_ai;
    PortGrid[AnalogOut] = grid_ao;
    PortGrid[DigitalIn] = grid_di;
    PortGrid[DigitalOut] = grid_do;
    PortCount[AnalogIn] = unsigned(data->GetAnalogInputCount());
    PortCount[AnalogOut] = unsigned(data->GetAnalogOutputCount());
    PortCount[DigitalIn] = unsigned(data->GetDigitalInputCount());
    PortCount[DigitalOut] = unsigned(data->GetDigitalOutputCount());

    WString font = data->GetFont();
    // One row is put in so that there is a row height to read even without analog inputs. The real
    // count follows in the loop.
    grid_ai->SetRowCount(1);
    int rowHeight = grid_ai->GetRowHeight();
    for (int k = 0; k < 4; ++k) {
        WGrid* g = PortGrid[k];
        if (!font.IsEmpty()) g->SetFont(font);
        g->SetColumnCount(k == AnalogIn || k == DigitalIn ? 2 : 1);
        WRect r = g->GetRectangle();
        unsigned n = PortCount[k];
        // Room for the visible rows plus 4: with a row height of 17 and 3 ports the grid is 55
        // high. Beyond MaxVisibleRows the height stays the same and the scroll bar comes in.
        int h = rowHeight * int(std::min<unsigned>(n, MaxVisibleRows)) + 4;
        g->Move(r.x, r.y, r.w, h);
        g->SetVerticalScrollBar(n > MaxVisibleRows);
        g->SetRowCount(int(n));
    }
    // The inputs' cell cursor sits in a column of no width, and a click
    // into them does not move it.
    for (WGrid* g : {grid_ai, grid_di}) {
        g->SetIgnoreClicks(true);
        g->SetColumnWidth(1, 0);
        if (g->GetRowCount() > 0) g->SetCurrentCell(0, 1);
    }
    for (unsigned i = 0; i < PortCount[AnalogIn]; ++i) grid_ai->SetRowLabel(int(i), data->GetAnalogInputName(int(i)));
    for (unsigned i = 0; i < PortCount[DigitalIn]; ++i)
        grid_di->SetRowLabel(int(i), data->GetDigitalInputName(int(i)));
    if (PortCount[AnalogOut] > 0) {
        // Holds the last accepted number of each output, which is shown again when an edit gives
        // none. It starts at 0 without asking the controller, so the first display is not a
        // reading.
        AnalogOutputValues = std::make_unique<double[]>(PortCount[AnalogOut]);
        grid_ao->SetEditable(true);
        grid_ao->EditorCharacterEvent.Bind(this, &DLGTestIO::OnOutputEditKey);
        for (unsigned i = 0; i < PortCount[AnalogOut]; ++i) {
            grid_ao->SetRowLabel(int(i), data->GetAnalogOutputName(int(i)));
            AnalogOutputValues[i] = 0;
            grid_ao->SetCellText(int(i), 0, AnalogText(0));
        }
    }
    if (PortCount[AnalogIn] > 0) {
        // Atomic because the polling thread writes the values while the GUI thread reads them.
        AnalogInputValues = std::make_unique<std::atomic<double>[]>(PortCount[AnalogIn]);
        for (unsigned i = 0; i < PortCount[AnalogIn]; ++i) AnalogInputValues[i] = 0;
    }
    for (unsigned i = 0; i < PortCount[DigitalOut]; ++i) {
        grid_do->SetRowLabel(int(i), data->GetDigitalOutputName(int(i)));
        grid_do->SetCellText(int(i), 0, "FALSE");
    }
    if (PortCount[DigitalIn] > 0) {
        DigitalInputStates = std::make_unique<std::atomic<uint8_t>[]>(PortCount[DigitalIn]);
        for (unsigned i = 0; i < PortCount[DigitalIn]; ++i) {
            // State and text must start out the same. The thread posts a digital row only when its
            // state changes, so an input that is off from the start gets no notice and relies on
            // this FALSE.
            DigitalInputStates[i] = 0;
            grid_di->SetCellText(int(i), 0, "FALSE");
        }
    }
    // The value column fills the grid beside the row labels, less the room
    // of a scroll bar; without one it takes that room too.
    for (int k = 0; k < 4; ++k) {
        WGrid* g = PortGrid[k];
        int value = g->GetCellAreaWidth() - ScrollBarRoom;
        if (PortCount[k] <= MaxVisibleRows) value += ScrollBarRoom;
        // A grid narrower than the scroll bar room would give a negative width, so 0 is the
        // lowest.
        g->SetColumnWidth(0, std::max(value, 0));
    }
    // Must come before the thread starts, since the thread takes the rows to read from here.
    Publish();
    // Without inputs there is nothing to poll, and OnOK and StopPolling then find no active
    // thread.
    if (PortCount[AnalogIn] + PortCount[DigitalIn] > 0) PollThread.Create(this, &DLGTestIO::PollInputs);
    return false;
}

void DLGTestIO::Publish()
{
    for (int k : {AnalogIn, DigitalIn}) {
        // The grids are entered in OnCreate, so a view change that comes earlier finds null here.
        if (!PortGrid[k]) continue;
        FirstVisible[k] = unsigned(PortGrid[k]->GetFirstVisibleRow());
        VisibleRows[k] = unsigned(PortGrid[k]->GetVisibleRowCount());
    }
}

bool DLGTestIO::OnViewChange(WObject*, WEventData*)
{
    Publish();
    return false;
}

// The polling thread: one visible input row per pass, 10 ms apart, analog
// rows from the top, then digital rows, and so on. It touches no window: the
// rows to read come from what the GUI thread published, and every value
// goes back as a notice.
unsigned long DLGTestIO::PollInputs(void*)
{
    unsigned i = 0;
    // Starts with digital rows when there are no analog inputs.
    int kind = PortCount[AnalogIn] > 0 ? AnalogIn : DigitalIn;
    WWindowHandle dialog = GetHandle();
    WWindowHandle gridOf[4] = {grid_ai->GetHandle(), 0, grid_di->GetHandle(), 0};
    while (!StopRequest) {
        WSleep(10);
        // A second look after the sleep, so that a stop asked for meanwhile does not start another
        // read.
        if (StopRequest) break;
        unsigned top = FirstVisible[kind];
        // Skips rows scrolled off the top. With top 4 and 6 visible rows, i goes from 0 to 4 and
        // the pass covers rows 4 to 9; at 10 the other kind takes its turn.
        i = std::max(i, top);
        unsigned last = top + VisibleRows[kind] - 1;
        // The view can change between two loads, so the port count is tested as well; it keeps i
        // inside the value arrays. A kind without ports fails this test at once and costs one pass
        // of 10 ms.
        if (i >= PortCount[kind] || i > last) {
            kind = kind == AnalogIn ? DigitalIn : AnalogIn;
            i = 0;
            continue;
        }
        int result = 0;
        bool show = true;
        bool ok;
        if (kind == AnalogIn) {
            double v = 0;
            ok = data->ReadAnalogInput(int(i), v, result);
            // Stored before the notice is posted. The notice carries only the row, so a late one
            // shows the newest value.
            if (ok) AnalogInputValues[i] = v;
        } else {
            uint32_t s = 0;
            ok = data->ReadDigitalInput(int(i), s, result);
            uint8_t state = s ? 1 : 0;
            // Analog rows are posted after each good read, digital rows only when the state
            // differs from the stored one.
            show = ok && state != DigitalInputStates[i];
            if (show) DigitalInputStates[i] = state;
        }
        if (!ok) {
            // The result is stored before the flag, because the GUI thread tests the flag first
            // and then uses the result. The first failed read ends the thread.
            FailResult = result;
            ReadFailed = true;
            wlib::PostUserEvent(dialog, EvReadFailed);
            return 0;
        }
        if (show) wlib::PostUserEvent(gridOf[kind], int64_t(i));
        ++i;
    }
    return 0;
}

bool DLGTestIO::OnAnalogInputNotice(WObject*, WUserEventData* e)
{
    int64_t row = e->Param;
    // A row outside the grid is ignored but still counts as handled.
    if (row >= 0 && row < int64_t(PortCount[AnalogIn]))
        grid_ai->SetCellText(int(row), 0, AnalogText(AnalogInputValues[size_t(row)]));
    return true;
}

bool DLGTestIO::OnDigitalInputNotice(WObject*, WUserEventData* e)
{
    int64_t row = e->Param;
    if (row >= 0 && row < int64_t(PortCount[DigitalIn]))
        grid_di->SetCellText(int(row), 0, DigitalText(DigitalInputStates[size_t(row)] == 1));
    return true;
}

bool DLGTestIO::OnReadFailed(WObject*, WUserEventData* e)
{
    // Closing lets the failure be handled once, even if further events arrive while the error box
    // is open.
    if (e->Param != EvReadFailed || !ReadFailed || Closing) return false;
    Closing = true;
    // The failed read's box is shown here, over the dialog, before it closes;
    // a read the close refused or cut is told by the close's box, which
    // names the I/O test.
    if (!data->LinkEndedByTheClose(FailResult)) ShowError(this, data->LinkErrorText(FailResult));
    // Keeps the result in the shared data, where it outlasts the dialog.
    data->LinkFailure = FailResult;
    EndDialog(1);
    return true;
}

bool DLGTestIO::OnOutputEditKey(WObject*, WCharacterPressEventData* e)
{
    // The key is judged together with the text already in the editor. True is returned for a
    // refused key, so that it goes no further.
    return !AcceptDecimalKey(e->GetCharacter(), grid_ao->GetEditorText());
}

bool DLGTestIO::OnAnalogOutputEdited(WObject*, WGridEventData* e)
{
    int row = e->Row;
    // Also catches row -1, which must not be turned into an array index.
    if (row < 0 || unsigned(row) >= PortCount[AnalogOut]) return true;
    double v = 0;
    // A text without a number writes nothing and shows the value before.
    if (CScanDouble(e->Text, v)) {
        AnalogOutputValues[size_t(row)] = v;
        data->WriteAnalogOutput(row, v);
    }
    // Rewrites the cell in either case: typing 3 shows 3.000000, while a text without a number
    // brings back the old value.
    grid_ao->SetCellText(row, 0, AnalogText(AnalogOutputValues[size_t(row)]));
    return true;
}

bool DLGTestIO::OnAODoubleClick(WObject*, WGridEventData* e)
{
    grid_ao->StartEdit(e->Row, 0);
    return true;
}

bool DLGTestIO::OnAOKey(WObject*, WKeyEventData* k)
{
    if (k->Key == 13) {
        if (grid_ao->GetCurrentRow() >= 0) grid_ao->StartEdit(grid_ao->GetCurrentRow(), 0);
        return true;
    }
    // Key 9 leaves the grid for the digital outputs, or with Ctrl alone for the Help button.
    // Returning true keeps the grid from using the key itself.
    if (k->Key == 9) {
        if (k->Ctrl && !k->Shift && !k->Alt) cb_Help->SetFocus();
        else grid_do->SetFocus();
        return true;
    }
    return false;
}

bool DLGTestIO::OnDODoubleClick(WObject*, WGridEventData* e)
{
    ToggleOutput(e->Row);
    return true;
}

bool DLGTestIO::OnDOKey(WObject*, WKeyEventData* k)
{
    if (k->Key == 13) {
        // Repeats of a held key are swallowed; without this test the output would keep switching
        // while the key is down.
        if (!k->Repeat && grid_do->GetCurrentRow() >= 0) ToggleOutput(grid_do->GetCurrentRow());
        return true;
    }
    if (k->Key == 9) {
        if (k->Ctrl && !k->Shift && !k->Alt) grid_ao->SetFocus();
        else cb_OK->SetFocus();
        return true;
    }
    return false;
}

void DLGTestIO::ToggleOutput(int row)
{
    if (row < 0 || unsigned(row) >= PortCount[DigitalOut]) return;
    WString text = grid_do->GetCellText(row, 0);
    // The cell's text is the only record of the state: FALSE gives 1, TRUE or an empty cell gives
    // 0.
    uint32_t state = !text.IsEmpty() && text[0] == 'F' ? 1 : 0;
    bool ok = data->WriteDigitalOutput(row, state);
    grid_do->SetCellText(row, 0, DigitalText(int(state)));
    // A failed write ends the dialog with 1, as a failed read does.
    if (!ok) EndDialog(1);
}

bool DLGTestIO::OnOK(WObject*, WEventData*)
{
    if (PollThread.GetActive()) {
        // The thread sees the request after its current sleep or read, so the wait is limited to
        // OKWaitMs.
        StopRequest = true;
        PollThread.Wait(OKWaitMs);
    }
    // If the thread is still inside a read the dialog stays open. The request remains set, so OK
    // can be pressed again once the thread has ended.
    if (!PollThread.GetActive()) EndDialog(0);
    return true;
}

bool DLGTestIO::OnHelp(WObject*, WEventData*)
{
    ShowContextHelp(31);
    return true;
}

bool DLGTestIO::OnCloseQuery(WObject*, WEventData*) { return false; }

bool DLGTestIO::OnDestroy(WObject*, WEventData*)
{
    StopPolling();
    return false;
}

// Runs from OnDestroy and again from the destructor; once the thread has ended, the second call
// skips the wait. A thread that outlasts StopWaitMs is reported.
void DLGTestIO::StopPolling()
{
    if (PollThread.GetActive()) {
        StopRequest = true;
        if (!PollThread.Wait(StopWaitMs)) wlib::Report("I/O test: the polling thread did not stop");
    }
    // The same condition under which OnCreate bound the handler, plus a test for a grid that was
    // not attached.
    if (PortCount[AnalogOut] > 0 && grid_ao) grid_ao->EditorCharacterEvent.Unbind(this);
}
