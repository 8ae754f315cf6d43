/*
 * Edits the trigger of the y-t graph: on or off, slope, level, delay, recording time and one of
 * six channels. BindEvents loads the controls from the trigger data and names the channels after
 * the curves they carry. OnOK first tests all input and only then writes, straight into the
 * caller's data, so a refused or cancelled dialog changes nothing there. CreateControls has to run
 * before BindEvents, and BindEvents has to fill Channels before anything walks that array.
 */
#include "v560term/graphs/DlgTrigData.h"

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/graphs/graphdata.h"
#include "wlib/colors.h"

namespace {
enum : int {
    IdEnabled = 101, IdSlope, IdLevel, IdDelay, IdRecTime, IdOK, IdCancel,
    IdLabel1, IdLabel2, IdLabel3, IdLabel4, IdLabel5, IdLabel6, IdLabel7,
    IdChannel0, IdChannel1, IdChannel2, IdChannel3, IdChannel4, IdChannel5,
};

// The channel buttons stand together, with WCS_GROUP on the first alone. Their texts are
// placeholders that BindEvents replaces with the curve titles.
const WControlSpec Controls[] = {
    {IdEnabled, WKind::CheckBox, "checkbox_Enabled", "Enabled", 10, 6, 80, 10, WCS_TABSTOP},
    {IdSlope, WKind::DropDownList, "combo_Slope", "", 50, 114, 80, 40, WCS_TABSTOP},
    {IdLevel, WKind::TextBox, "floatedit_Level", "", 50, 132, 70, 12, WCS_TABSTOP | WCS_RIGHT},
    {IdDelay, WKind::TextBox, "floatedit_Delay", "", 50, 150, 70, 12, WCS_TABSTOP | WCS_RIGHT, 0, 0, nullptr,
     "Delay > 0: Posttrigger,  Delay < 0: Pretrigger"},
    {IdRecTime, WKind::TextBox, "floatedit_RecTime", "", 50, 168, 70, 12, WCS_TABSTOP | WCS_RIGHT, 0, 0, nullptr,
     "Recording time after trigger"},
    {IdOK, WKind::PushButton, "cb_OK", "OK", 14, 188, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    {IdCancel, WKind::PushButton, "cb_Cancel", "Cancel", 78, 188, 50, 14, WCS_CANCEL | WCS_TABSTOP},
    {IdLabel1, WKind::Label, "label_1", "Channel:", 10, 22, 50, 8},
    {IdLabel2, WKind::Label, "label_2", "Slope", 10, 116, 38, 8},
    {IdLabel3, WKind::Label, "label_3", "Level", 10, 134, 38, 8},
    {IdLabel4, WKind::Label, "label_4", "Delay", 10, 152, 38, 8},
    {IdLabel5, WKind::Label, "label_5", "Rec. time", 10, 170, 38, 8},
    {IdLabel6, WKind::Label, "label_6", "s", 124, 152, 10, 8},
    {IdLabel7, WKind::Label, "label_7", "s", 124, 170, 10, 8},
    {IdChannel0, WKind::OptionButton, "optb_Channel0", "Channel 0", 20, 34, 115, 10, WCS_TABSTOP | WCS_GROUP},
    {IdChannel1, WKind::OptionButton, "optb_Channel1", "Channel 1", 20, 47, 115, 10},
    {IdChannel2, WKind::OptionButton, "optb_Channel2", "Channel 2", 20, 60, 115, 10},
    {IdChannel3, WKind::OptionButton, "optb_Channel3", "Channel 3", 20, 73, 115, 10},
    {IdChannel4, WKind::OptionButton, "optb_Channel4", "Channel 4", 20, 86, 115, 10},
    {IdChannel5, WKind::OptionButton, "optb_Channel5", "Channel 5", 20, 99, 115, 10},
};

WFormSpec MakeSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgTrigData";
    s.name = "DlgTrigData";
    s.caption = "Trigger settings";
    s.w = 143;
    s.h = 207;
    s.icon = 100;
    s.controls = Controls;
    return s;
}

const char* const SourceFile = "DlgTrigData";
}  // namespace

DlgTrigData::DlgTrigData(YtGraphData* data) : WDialog(MakeSpec()), Data(data), TrigData(data->Trigger.get()) {}

DlgTrigData::~DlgTrigData() = default;

void DlgTrigData::CreateControls()
{
    Attach(checkbox_Enabled, IdEnabled);
    Attach(combo_Slope, IdSlope);
    Attach(floatedit_Level, IdLevel);
    Attach(floatedit_Delay, IdDelay);
    Attach(floatedit_RecTime, IdRecTime);
    Attach(cb_OK, IdOK);
    Attach(cb_Cancel, IdCancel);
    Attach(optb_Channel0, IdChannel0);
    Attach(optb_Channel1, IdChannel1);
    Attach(optb_Channel2, IdChannel2);
    Attach(optb_Channel3, IdChannel3);
    Attach(optb_Channel4, IdChannel4);
    Attach(optb_Channel5, IdChannel5);
}

// Switches everything the trigger consists of, but not the "Enabled" box itself, so the user can
// always turn the trigger back on.
void DlgTrigData::EnableInputs(bool on)
{
    combo_Slope->Enable(on);
    floatedit_Level->Enable(on);
    floatedit_Delay->Enable(on);
    floatedit_RecTime->Enable(on);
    for (WOptionButton* b : Channels) b->Enable(on);
}

void DlgTrigData::BindEvents()
{
    WOptionButton* const all[6] = {optb_Channel0, optb_Channel1, optb_Channel2,
                                   optb_Channel3, optb_Channel4, optb_Channel5};
    // Has to precede EnableInputs below, which uses each entry of Channels without a null test.
    for (int i = 0; i < 6; ++i) Channels[i] = all[i];

    // The order counts: Slope is stored as the index in this list, 0 for rising and 1 for falling.
    combo_Slope->AddItem("Rising edge");
    combo_Slope->AddItem("Falling edge");
    EnableInputs(TrigData->Enabled);
    checkbox_Enabled->SetChecked(TrigData->Enabled);
    // A stored slope outside 0 and 1, such as 2, is shown as -1, no selection, instead of an index
    // the list lacks.
    combo_Slope->SetSelected(TrigData->Slope >= 0 && TrigData->Slope < 2 ? TrigData->Slope : -1);
    floatedit_Level->SetData(TrigData->Level, graphlimits::LevelMin, graphlimits::LevelMax, -1, 5);
    floatedit_Delay->SetData(TrigData->Delay, graphlimits::DelayMin, graphlimits::DelayMax, -1, 3);
    // The recording time may not exceed the graph's total time, so this upper limit follows the
    // timing settings rather than a constant.
    floatedit_RecTime->SetData(TrigData->RecTime, 0.0, Data->TimeTotal, -1, 3);
    for (int i = 0; i < 6; ++i) {
        const YtGraphDesc& d = *Data->Desc[i];
        // An undefined curve is named as such even if it has a title; "No title" is for defined
        // curves without one.
        WString caption = !d.IsDefined() ? WString("Not defined") : d.Title.IsEmpty() ? WString("No title") : d.Title;
        Channels[i]->SetText(caption);
        wlib::SetCaptionColor(*Channels[i], d.Color);
        // A ChannelId outside 0 to 5, such as the -1 that OnOK stores for no choice, leaves all
        // six unchecked.
        Channels[i]->SetChecked(TrigData->ChannelId == i);
    }

    checkbox_Enabled->ClickEvent.Bind([this](WObject*, WEventData*) {
        EnableInputs(checkbox_Enabled->GetChecked());
        return false;
    }, this);
    cb_OK->ClickEvent.Bind([this](WObject*, WEventData*) {
        if (OnOK()) EndDialog(1);
        return false;
    }, this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) {
        EndDialog(0);
        return false;
    }, this);
}

// Returns the index of the first checked button, or -1 if none is; the caller must test for -1
// before using it on Desc.
int DlgTrigData::SelectedChannel() const
{
    for (int i = 0; i < 6; ++i)
        if (Channels[i]->GetChecked()) return i;
    return -1;
}

// Works in two passes, so that bad input in a later box cannot leave the trigger half changed.
// Returns false, with the dialog still open, after an error message.
bool DlgTrigData::OnOK()
{
    struct Field { FloatEdit* edit; const char* prefix; } fields[] = {
        {floatedit_Level, "Level:\r\n"},
        {floatedit_Delay, "Delay:\r\n"},
        {floatedit_RecTime, "RecTime:\r\n"},
    };
    // All three numbers are tested even with the trigger off, because they are stored in either
    // case.
    for (const Field& f : fields) {
        double scratch;
        if (!f.edit->GetData(scratch)) {
            ShowError(this, WString(f.prefix) + f.edit->GetErrMsg());
            return false;
        }
    }
    const int channel = SelectedChannel();
    // No channel is fine while the trigger is off; -1 is then stored.
    if (checkbox_Enabled->GetChecked() && channel < 0) {
        ShowError(this, "Trigger enabled but no channel selected\r\n");
        return false;
    }
    // Only a warning: the choice is still stored and the dialog ends.
    if (channel >= 0 && !Data->Desc[channel]->IsDefined()) ShowWarning(this, "Selected trigger channel ist not defined");

    TrigData->Enabled = checkbox_Enabled->GetChecked();
    TrigData->Slope = combo_Slope->GetSelected();
    // The store itself happens inside the checked expression, so the macro must always evaluate
    // it. The same boxes were read successfully above.
    TERM_CHECK_AS(floatedit_Level->GetData(TrigData->Level), "floatedit_Level->GetData (TrigData->Level)", SourceFile, 88);
    TERM_CHECK_AS(floatedit_Delay->GetData(TrigData->Delay), "floatedit_Delay->GetData (TrigData->Delay)", SourceFile, 89);
    TERM_CHECK_AS(floatedit_RecTime->GetData(TrigData->RecTime), "floatedit_RecTime->GetData (TrigData->RecTime)",
                  SourceFile, 90);
    TrigData->ChannelId = channel;
    return true;
}
