/*
 * Edits the four times of the y-t graph: cycle, separator, page and total time. BindEvents shows
 * the present values with their limits, and OnOK tests each box, then the number of samples the
 * times imply, before it writes anything. The new times go directly into the caller's data, so
 * they hold as soon as the dialog ends with code 1.
 */
#include "v560term/graphs/DlgYtGraphSettings.h"

#include <cmath>

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/graphs/graphdata.h"

namespace {
enum : int {
    IdLabelTimePerSep = 101, IdCycleTime, IdTimePerSep, IdTimePerPage, IdTimeTotal, IdLabel1, IdLabelTotalTime,
    IdLabel3, IdLabel4, IdLabel5, IdLabel6, IdLabel7, IdGroup1, IdOK, IdCancel,
};

// Tab order as listed; the rows are Cycletime, Time / Sep, Time / Page, Totaltime.
const WControlSpec Controls[] = {
    {IdLabelTimePerSep, WKind::Label, "label_TimePerSep", "Time / Sep", 14, 36, 50, 8},
    {IdCycleTime, WKind::TextBox, "floatedit_CycleTime", "", 70, 16, 60, 12, WCS_TABSTOP | WCS_RIGHT},
    {IdTimePerSep, WKind::TextBox, "floatedit_TimePerSep", "", 70, 34, 60, 12, WCS_TABSTOP | WCS_RIGHT},
    {IdTimePerPage, WKind::TextBox, "floatedit_TimePerPage", "", 70, 52, 60, 12, WCS_TABSTOP | WCS_RIGHT},
    {IdTimeTotal, WKind::TextBox, "floatedit_TimeTotal", "", 70, 70, 60, 12, WCS_TABSTOP | WCS_RIGHT},
    {IdLabel1, WKind::Label, "label_1", "Time / Page", 14, 54, 50, 8},
    {IdLabelTotalTime, WKind::Label, "label_TotalTime", "Totaltime", 14, 72, 50, 8},
    {IdLabel3, WKind::Label, "label_3", "s", 134, 36, 10, 8},
    {IdLabel4, WKind::Label, "label_4", "s", 134, 54, 10, 8},
    {IdLabel5, WKind::Label, "label_5", "s", 134, 72, 10, 8},
    {IdLabel6, WKind::Label, "label_6", "Cycletime", 14, 18, 50, 8},
    {IdLabel7, WKind::Label, "label_7", "s", 134, 18, 10, 8},
    {IdGroup1, WKind::GroupBox, "groupb_1", "Timing", 6, 4, 149, 80},
    {IdOK, WKind::PushButton, "cb_OK", "OK", 30, 86, 45, 14, WCS_DEFAULT | WCS_TABSTOP},
    {IdCancel, WKind::PushButton, "cb_Cancel", "Cancel", 86, 86, 45, 14, WCS_CANCEL | WCS_TABSTOP},
};

WFormSpec MakeSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgYtGraphSettings";
    s.name = "DlgYtGraphSettings";
    s.caption = "y-t timing settings";
    s.w = 161;
    s.h = 103;
    s.icon = 100;
    s.controls = Controls;
    return s;
}

const char* const SourceFile = "DlgYtGraphSettings";
}  // namespace

// Keeps the pointer without owning it; data must outlive the dialog.
DlgYtGraphSettings::DlgYtGraphSettings(YtGraphData* data) : WDialog(MakeSpec()), Data(data) {}

DlgYtGraphSettings::~DlgYtGraphSettings() = default;

// Only the boxes and buttons are attached. This must come before BindEvents, which uses the
// pointers without a null test.
void DlgYtGraphSettings::CreateControls()
{
    Attach(floatedit_CycleTime, IdCycleTime);
    Attach(floatedit_TimePerSep, IdTimePerSep);
    Attach(floatedit_TimePerPage, IdTimePerPage);
    Attach(floatedit_TimeTotal, IdTimeTotal);
    Attach(cb_OK, IdOK);
    Attach(cb_Cancel, IdCancel);
}

void DlgYtGraphSettings::BindEvents()
{
    using namespace graphlimits;
    // Each box gets its own range; how the times fit together is tested only in OnOK, and there
    // just for total and cycle time.
    floatedit_CycleTime->SetData(Data->CycleTime, CycleMin, CycleMax, 0, 3);
    floatedit_TimePerSep->SetData(Data->TimePerSep, SepMin, SepMax, 0, 3);
    floatedit_TimePerPage->SetData(Data->TimePerPage, PageMin, PageMax, 0, 3);
    floatedit_TimeTotal->SetData(Data->TimeTotal, TotalMin, TotalMax, 0, 3);
    cb_OK->ClickEvent.Bind([this](WObject*, WEventData*) {
        // Ends the dialog only after the values were stored; after an error it stays open for a
        // correction.
        if (OnOK()) EndDialog(1);
        return false;
    }, this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) {
        EndDialog(0);
        return false;
    }, this);
}

// Returns true once all four times are stored. On a failed test it shows one message and returns
// false with the data unchanged, since the writes come after the last test.
bool DlgYtGraphSettings::OnOK()
{
    struct Field { FloatEdit* edit; const char* prefix; } fields[] = {
        {floatedit_CycleTime, "Cycletime:\r\n"},
        {floatedit_TimePerSep, "TimePerSep:\r\n"},
        {floatedit_TimePerPage, "TimePerPage:\r\n"},
        {floatedit_TimeTotal, "Totaltime:\r\n"},
    };
    // Filled in the order of fields, so scratch[0] is the cycle time and scratch[3] the total
    // time; the sample test relies on these places.
    double scratch[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (!fields[i].edit->GetData(scratch[i])) {
            ShowError(this, WString(fields[i].prefix) + fields[i].edit->GetErrMsg());
            return false;
        }
    }
    // Every channel holds TimeTotal / CycleTime samples: refuse more than the rings may hold.
    if (std::ceil(scratch[3] / scratch[0]) > MaxBufSize) {
        // The sample count is rounded up, so a part of a cycle counts as a full sample: 10 s at 3
        // s gives 4. A total of 2000 s at 0.001 s would need 2000000 samples, above the limit of
        // 1000000, and ends here. The focus goes to the total time, the box the message names.
        floatedit_TimeTotal->SetFocus();
        // MaxBufSize is a double, hence %.0f, which prints it as 1000000.
        ShowError(this, WString::Sprintf("Totaltime:\r\nTotaltime / Cycletime gives more than %.0f samples\r\n",
                                         MaxBufSize));
        return false;
    }
    // The boxes are read a second time, now into the data. The read sits inside the checked
    // expression, so the macro must evaluate it for the value to be stored at all.
    TERM_CHECK_AS(floatedit_CycleTime->GetData(Data->CycleTime), "floatedit_CycleTime->GetData (Data->CycleTime)", SourceFile, 35);
    TERM_CHECK_AS(floatedit_TimePerSep->GetData(Data->TimePerSep), "floatedit_TimePerSep->GetData (Data->TimePerSep)", SourceFile, 36);
    TERM_CHECK_AS(floatedit_TimePerPage->GetData(Data->TimePerPage), "floatedit_TimePerPage->GetData (Data->TimePerPage)", SourceFile, 37);
    TERM_CHECK_AS(floatedit_TimeTotal->GetData(Data->TimeTotal), "floatedit_TimeTotal->GetData (Data->TimeTotal)", SourceFile, 38);
    return true;
}
