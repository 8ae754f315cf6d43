/*
 * Holds new gain and offset texts for analog ports and runs the two dialogs that work on one
 * shared data object. Setting an analog name list also sizes and blanks its table of new values,
 * so lists are set before values. The calibration dialog writes to the tables through the setters,
 * and the getters then report only ports that were written. Name lists are kept as pointers, so
 * the caller's vectors must live as long as they are in use here.
 */
#include "v560term/standins/IOTestData.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Fixed notation with eight decimals, so 0.5 becomes "0.50000000".
WString Fixed8(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.8lf", v);
    return b;
}
}  // namespace

bool IOTestData::SetAnalogInputs(const NameList* names)
{
    AnalogInputs = names;
    // Starts a fresh table even when the same list is set again, which drops all values entered
    // before. A null list counts as 0 names and empties it.
    NewInputs.assign(size_t(Count(names)), {});
    return true;
}

bool IOTestData::SetAnalogOutputs(const NameList* names)
{
    AnalogOutputs = names;
    NewOutputs.assign(size_t(Count(names)), {});
    return true;
}

WString IOTestData::Name(const NameList* l, int i)
{
    // A null list or an index outside it gives an empty name, so callers need no check of their
    // own.
    return l && i >= 0 && i < int(l->size()) ? (*l)[size_t(i)] : WString();
}

bool IOTestData::Get(const std::vector<NewValues>& v, int i, WString& gain, WString& offset)
{
    // On false, gain and offset keep what the caller had in them. The Set flag is what tells a
    // port given the value 0 from one never entered.
    if (i < 0 || i >= int(v.size()) || !v[size_t(i)].Set) return false;
    gain = v[size_t(i)].Gain;
    offset = v[size_t(i)].Offset;
    return true;
}

void IOTestData::Put(std::vector<NewValues>& v, int count, int i, double gain, double offset)
{
    // The count comes from the current name list, so a value for a port that has no name is
    // dropped silently.
    if (i < 0 || i >= count) return;
    // The caller's list may have grown since it was set. With 2 names then and 3 now, the table
    // grows from 2 to 3 entries and keeps the first two.
    if (int(v.size()) < count) v.resize(size_t(count));
    v[size_t(i)] = {true, Fixed8(gain), Fixed8(offset)};
}

bool IOTestData::GetNewInputGainOffset(int i, WString& gain, WString& offset) const
{
    return Get(NewInputs, i, gain, offset);
}

bool IOTestData::GetNewOutputGainOffset(int i, WString& gain, WString& offset) const
{
    return Get(NewOutputs, i, gain, offset);
}

void IOTestData::SetNewInputGainOffset(int i, double gain, double offset)
{
    Put(NewInputs, GetAnalogInputCount(), i, gain, offset);
}

void IOTestData::SetNewOutputGainOffset(int i, double gain, double offset)
{
    Put(NewOutputs, GetAnalogOutputCount(), i, gain, offset);
}

// ---- the I/O test dialog

namespace {
const WControlSpec TestIOControls[] = {
    {101, WKind::ListBox, "lb_Ports", "", 5, 5, 150, 100, WCS_TABSTOP},
    {102, WKind::PushButton, "cb_OK", "OK", 55, 110, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
};
WFormSpec TestIOSpec()
{
    WFormSpec s;
    s.resource = "ID_DLGTestIO";
    s.name = "DLGTestIO";
    s.caption = "Test Input/Output";
    s.w = 160;
    s.h = 130;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    s.controls = TestIOControls;
    return s;
}
}  // namespace

DLGTestIO::DLGTestIO() : WDialog(TestIOSpec()) {}

bool DLGTestIO::Create(WWindow* owner, IOTestData* data)
{
    // Stored before the base class builds the dialog, because BindEvents fills the list from it.
    Data = data;
    return WDialog::Create(owner);
}

void DLGTestIO::CreateControls()
{
    Attach(lb_Ports, 101);
    Attach(cb_OK, 102);
}

void DLGTestIO::BindEvents()
{
    // Without data the list stays empty, but the OK button still gets its handler.
    if (Data) {
        // Rows are text only; the prefix names the kind of port, and no port index is kept with
        // the row.
        for (int i = 0; i < Data->GetAnalogInputCount(); ++i) lb_Ports->AddItem("AI " + Data->GetAnalogInputName(i));
        for (int i = 0; i < Data->GetAnalogOutputCount(); ++i) lb_Ports->AddItem("AO " + Data->GetAnalogOutputName(i));
        for (int i = 0; i < Data->GetDigitalInputCount(); ++i) lb_Ports->AddItem("DI " + Data->GetDigitalInputName(i));
        for (int i = 0; i < Data->GetDigitalOutputCount(); ++i)
            lb_Ports->AddItem("DO " + Data->GetDigitalOutputName(i));
    }
    cb_OK->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(1); return true; }, this);
}

// ---- the calibration wizard

namespace {
const WControlSpec CalibrateControls[] = {
    {101, WKind::ListBox, "lb_Ports", "", 5, 5, 150, 70, WCS_TABSTOP},
    {102, WKind::Label, "label_Gain", "Gain:", 5, 80, 40, 10},
    {103, WKind::TextBox, "textb_Gain", "", 50, 78, 105, 12, WCS_TABSTOP},
    {104, WKind::Label, "label_Offset", "Offset:", 5, 95, 40, 10},
    {105, WKind::TextBox, "textb_Offset", "", 50, 93, 105, 12, WCS_TABSTOP},
    {106, WKind::PushButton, "cb_Set", "Set", 105, 108, 50, 14, WCS_TABSTOP},
    {107, WKind::CheckBox, "cbx_Modify", "Modify Configuration File", 5, 126, 150, 10, WCS_TABSTOP},
    {108, WKind::PushButton, "cb_Finish", "Finish", 50, 142, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    {109, WKind::PushButton, "cb_Cancel", "Cancel", 105, 142, 50, 14, WCS_CANCEL | WCS_TABSTOP},
};
WFormSpec CalibrateSpec()
{
    WFormSpec s;
    s.resource = "ID_CalibrateInput";
    s.name = "CalibrateInput";
    s.caption = "Calibrate Analog Port";
    s.w = 160;
    s.h = 162;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    s.controls = CalibrateControls;
    return s;
}
}  // namespace

CalibrateInput::CalibrateInput() : WDialog(CalibrateSpec()) {}

bool CalibrateInput::Create(WWindow* owner, IOTestData* data)
{
    Data = data;
    return WDialog::Create(owner);
}

void CalibrateInput::CreateControls()
{
    Attach(lb_Ports, 101);
    Attach(textb_Gain, 103);
    Attach(textb_Offset, 105);
    Attach(cb_Set, 106);
    Attach(cbx_Modify, 107);
    Attach(cb_Finish, 108);
    Attach(cb_Cancel, 109);
}

void CalibrateInput::BindEvents()
{
    if (Data) {
        // The item data carries both kind and index in one number: input i is stored as i, output
        // i as -1 - i. Output 0 becomes -1 and output 2 becomes -3, so the sign alone tells them
        // apart.
        for (int i = 0; i < Data->GetAnalogInputCount(); ++i) lb_Ports->AddItem(Data->GetAnalogInputName(i), i);
        for (int i = 0; i < Data->GetAnalogOutputCount(); ++i)
            lb_Ports->AddItem(Data->GetAnalogOutputName(i), -1 - i);
    }
    cb_Set->ClickEvent.Bind([this](WObject*, WEventData*) { StoreValues(); return true; }, this);
    cb_Finish->ClickEvent.Bind(
        [this](WObject*, WEventData*) {
            // Only Finish writes this choice. Values stored with Set are already in the data by
            // then, and Cancel does not take them back.
            if (Data) Data->ModifyConfig = cbx_Modify->GetChecked();
            EndDialog(1);
            return true;
        },
        this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(0); return true; }, this);
}

void CalibrateInput::StoreValues()
{
    int row = lb_Ports->GetSelected();
    // A negative row means that no port is chosen, and there is nothing to store.
    if (!Data || row < 0) return;
    // strtod reads as far as the text is a number, so "1.5x" gives 1.5 and an empty box gives 0.
    double gain = std::strtod(textb_Gain->GetText().c_str(), nullptr);
    double offset = std::strtod(textb_Offset->GetText().c_str(), nullptr);
    intptr_t index = lb_Ports->GetItemData(row);
    // Undoes the coding made in BindEvents: item data -3 is output -1 - (-3) = 2.
    if (index >= 0) Data->SetNewInputGainOffset(int(index), gain, offset);
    else Data->SetNewOutputGainOffset(int(-1 - index), gain, offset);
}
