/*
 * Lets the user set the buffer size of each x-y diagram. The form has six fixed rows, of which
 * only the first MaxXYGraphs are shown, filled and read. On OK, Check reads every shown row
 * without keeping the values, and Store then reads them again into the caller's XYBufSize.
 */
#include "v560term/graphs/DlgXYGraphSettings.h"

#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "wlib/WMessageBox.h"

namespace {
// The unit labels take 113 to 118, ending just before IdGroup. Row 4, for example, has box 107,
// label 106 and unit 113 + 3 = 116.
enum : int { IdBufSize1 = 101, IdDiag1 = 112, IdUnit1 = 113, IdGroup = 119, IdOK, IdCancel };

// Row n (1 to 6) lies 15 units below row n - 1; the boxes of rows 2 to 6
// take the ids between the first box and the first label.
#define ROW(n, boxId, diagId)                                                                                  \
    {diagId, WKind::Label, "label_Diag" #n, "Diagram " #n, 16, 10 + 15 * (n), 40, 8},                        \
        {boxId, WKind::TextBox, "numedit_BufSize" #n, "", 60, 8 + 15 * (n), 40, 12, WCS_TABSTOP | WCS_RIGHT}, \
        {IdUnit1 + (n) - 1, WKind::Label, "label_Unit" #n, "Data points", 106, 10 + 15 * (n), 50, 8}

const WControlSpec Controls[] = {
    ROW(1, IdBufSize1, IdDiag1), ROW(2, 103, 102), ROW(3, 105, 104), ROW(4, 107, 106), ROW(5, 109, 108),
    ROW(6, 111, 110),
    {IdGroup, WKind::GroupBox, "groupb_1", "Buffers", 7, 6, 161, 110},
    {IdOK, WKind::PushButton, "cb_OK", "OK", 30, 122, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    {IdCancel, WKind::PushButton, "cb_Cancel", "Cancel", 95, 122, 50, 14, WCS_CANCEL | WCS_TABSTOP},
};
#undef ROW

// Box and label ids by row index; they must match the arguments given to ROW above, or a pointer
// is attached to the wrong control.
constexpr int BoxIds[6] = {IdBufSize1, 103, 105, 107, 109, 111};
constexpr int DiagIds[6] = {IdDiag1, 102, 104, 106, 108, 110};

WFormSpec MakeSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgXYGraphSettings";
    s.name = "DlgXYGraphSettings";
    s.caption = "xy graph settings";
    s.font = "8.MS Sans Serif";
    s.w = 175;
    s.h = 143;
    s.controls = Controls;
    return s;
}

const char* const SourceFile = "DlgXYGraphSettings";
}  // namespace

DlgXYGraphSettings::DlgXYGraphSettings(XYGraphData* data) : WDialog(MakeSpec()), GraphData(data) {}

DlgXYGraphSettings::~DlgXYGraphSettings() = default;

void DlgXYGraphSettings::CreateControls()
{
    for (int i = 0; i < 6; ++i) {
        Attach(numedit_BufSize[i], BoxIds[i]);
        Attach(label_Diag[i], DiagIds[i]);
        Attach(label_Unit[i], IdUnit1 + i);
    }
    Attach(cb_OK, IdOK);
    Attach(cb_Cancel, IdCancel);
}

void DlgXYGraphSettings::BindEvents()
{
    // Hides the rows beyond the diagrams in use. MaxXYGraphs must not exceed 6, the size of the
    // control arrays.
    for (int i = int(MaxXYGraphs); i < 6; ++i) {
        label_Diag[i]->Show(false);
        label_Unit[i]->Show(false);
        numedit_BufSize[i]->Show(false);
    }
    for (uint32_t i = 0; i < MaxXYGraphs; ++i)
        numedit_BufSize[i]->SetData(GraphData->XYBufSize[i], graphlimits::XYBufMin, graphlimits::XYBufMax);
    cb_OK->ClickEvent.Bind([this](WObject*, WEventData*) {
        // Check has to pass for all rows before Store writes the first, else an error in row 2
        // would leave row 1 changed.
        if (Check()) {
            Store();
            EndDialog(1);
        }
        return false;
    }, this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) {
        EndDialog(0);
        return false;
    }, this);
}

// Stops at the first bad row and names it counting from 1, so index 0 is reported as "Diagram 1:".
bool DlgXYGraphSettings::Check()
{
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        long v = 0;
        if (!numedit_BufSize[i]->GetData(v)) {
            WMessageBox::Message(nullptr, FormatStr("Diagram %d:\r\n", int(i) + 1) + numedit_BufSize[i]->GetErrMsg(),
                                 "Invalid Input", WMB_OK | WMB_ICONERROR);
            return false;
        }
    }
    return true;
}

// Relies on Check having just succeeded; a read that fails here is a program error, not a user's
// mistake.
void DlgXYGraphSettings::Store()
{
    for (uint32_t i = 0; i < MaxXYGraphs; ++i) {
        long v = 0;
        // The read is part of the checked expression: without its evaluation v would stay 0 and be
        // stored as the size.
        TERM_CHECK_AS(numedit_BufSize[i]->GetData(v), "NumEdits[i]->GetData (Val)", SourceFile, __LINE__);
        GraphData->XYBufSize[i] = int32_t(v);
    }
}
