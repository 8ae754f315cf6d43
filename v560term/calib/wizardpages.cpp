/*
 * Four child forms lead one IOTestData through a calibration: choosing a port, entering set
 * points, taking measurements and showing the new gain and offset. Each form is given the data in
 * Create, and its transfer methods copy between controls and data, so the forms share state
 * through that object and not with one another. The measuring form also runs a thread that reads
 * the selected input; it passes values through a shared block and posted events, and the GUI
 * thread does all the drawing. Requests to the wizard go out as user events posted to Receiver.
 */
#include "v560term/calib/wizardpages.h"

#include "v560term/base/boxes.h"
#include "v560term/base/editctrl.h"
#include "v560term/base/settings.h"

namespace {

constexpr unsigned PageStyle = WFS_CHILD;

// ---- tables ----------------------------------------------------------------------------

constexpr WControlSpec SelectPortControls[] = {
    {101, WKind::GroupBox, "groupb_input", "Input List", 4, 2, 100, 94},
    {102, WKind::ListBox, "lb_input", "", 9, 12, 90, 80, WCS_TABSTOP},
    {103, WKind::GroupBox, "groupb_output", "Output List", 110, 2, 100, 94},
    {104, WKind::ListBox, "lb_output", "", 115, 12, 90, 80, WCS_TABSTOP},
    {105, WKind::OptionButton, "optb_input", "Input", 224, 16, 64, 10, WCS_GROUP | WCS_TABSTOP},
    {106, WKind::OptionButton, "optb_output", "Output", 224, 30, 64, 10},
    {107, WKind::GroupBox, "groupb_1", "Calibrate Port", 216, 2, 78, 46},
};
// The ids in each page's table have to match the numbers in its CreateControls. They start again
// at 101 on each page, so they are unique within a page but not across pages.
constexpr WFormSpec SelectPortSpec = {.resource = "ID_TabFormSelectPort", .name = "TabFormSelectPort",
                                      .caption = "Select Port", .font = "8.MS Sans Serif", .w = 299, .h = 99,
                                      .style = PageStyle, .controls = SelectPortControls};

// Controls 111 to 115, the logical range, are shown for an output and hidden for an input, whose
// calibration does not use logical set points.
constexpr WControlSpec SetPointControls[] = {
    {101, WKind::GroupBox, "groupb_1", "Current Settings", 4, 2, 290, 28},
    {102, WKind::Label, "label_1", "Gain:", 10, 14, 24, 9},
    {103, WKind::Label, "label_2", "Offset:", 150, 14, 28, 9},
    {104, WKind::Label, "label_gain", "", 36, 14, 100, 9},
    {105, WKind::Label, "label_offset", "", 180, 14, 100, 9},
    {106, WKind::GroupBox, "groupb_2", "Physical Signal Range", 4, 34, 140, 60},
    {107, WKind::TextBox, "textb_1", "", 10, 56, 60, 12, WCS_TABSTOP},
    {108, WKind::TextBox, "textb_2", "", 78, 56, 60, 12, WCS_TABSTOP},
    {109, WKind::Label, "label_5", "Upper", 10, 46, 50, 9},
    {110, WKind::Label, "label_6", "Lower", 78, 46, 50, 9},
    {111, WKind::GroupBox, "groupb_logical", "Logical Signal Range", 154, 34, 140, 60},
    {112, WKind::TextBox, "textb_logical_upper", "", 160, 56, 60, 12, WCS_TABSTOP},
    {113, WKind::TextBox, "textb_logical_lower", "", 228, 56, 60, 12, WCS_TABSTOP},
    {114, WKind::Label, "label_logical_upper", "Upper", 160, 46, 50, 9},
    {115, WKind::Label, "label_logical_lower", "Lower", 228, 46, 50, 9},
};
constexpr WFormSpec SetPointSpec = {.resource = "ID_TabFormSetPoint", .name = "TabFormSetPoint",
                                    .caption = "Choose Setpoints", .font = "8.MS Sans Serif", .w = 299, .h = 99,
                                    .style = PageStyle, .controls = SetPointControls};

// Both value boxes start read-only, which fits an input; SetPortKind opens them for an output.
constexpr WControlSpec SetBoundariesControls[] = {
    {101, WKind::GroupBox, "groupb_1", "Current Input Value", 4, 2, 290, 30},
    {102, WKind::GroupBox, "groupb_2", "Input Range", 4, 36, 290, 58},
    {103, WKind::Label, "label_3", "Upper Value:", 10, 50, 50, 9},
    {104, WKind::Label, "label_4", "Lower Value:", 10, 72, 50, 9},
    {105, WKind::PushButton, "cb_upper", "Set Upper", 200, 47, 60, 14, WCS_TABSTOP},
    {106, WKind::PushButton, "cb_lower", "Set Lower", 200, 69, 60, 14, WCS_TABSTOP},
    {107, WKind::Label, "label_current", "", 44, 15, 90, 9},
    {108, WKind::TextBox, "textb_upper", "", 64, 48, 110, 12, WCS_READONLY | WCS_TABSTOP},
    {109, WKind::TextBox, "textb_lower", "", 64, 70, 110, 12, WCS_READONLY | WCS_TABSTOP},
    {110, WKind::Label, "label_1", "Actual:", 10, 15, 32, 9},
    {111, WKind::Label, "label_mean_text", "Mean:", 150, 15, 26, 9},
    {112, WKind::Label, "label_mean", "", 178, 15, 90, 9},
};
constexpr WFormSpec SetBoundariesSpec = {.resource = "ID_TabFormSetBoundaries", .name = "TabFormSetBoundaries",
                                         .caption = "Set Boundaries", .font = "8.MS Sans Serif", .w = 299, .h = 99,
                                         .style = PageStyle, .controls = SetBoundariesControls};

constexpr WControlSpec NewGainOffsetControls[] = {
    {101, WKind::GroupBox, "groupb_2", "New Settings", 4, 2, 290, 64},
    {102, WKind::Label, "label_1", "Gain", 10, 36, 40, 9},
    {103, WKind::Label, "label_2", "Offset", 150, 36, 40, 9},
    {104, WKind::Label, "label_3", "Port", 10, 16, 40, 9},
    {105, WKind::ComboBox, "combo_port", "", 52, 14, 100, 60, WCS_TABSTOP},
    {106, WKind::PushButton, "cb_1", "Calibrate Another Port", 4, 74, 100, 14, WCS_TABSTOP},
    {107, WKind::CheckBox, "checkbox_1", "Modify Configuration File", 150, 76, 140, 10, WCS_TABSTOP},
    {108, WKind::TextBox, "textb_Gain", "", 52, 34, 90, 12, WCS_READONLY | WCS_RIGHT},
    {109, WKind::TextBox, "textb_Offset", "", 192, 34, 90, 12, WCS_READONLY | WCS_RIGHT},
};
constexpr WFormSpec NewGainOffsetSpec = {.resource = "ID_TabFormNewGainOffset", .name = "TabFormNewGainOffset",
                                         .caption = "New Gain And Offset", .font = "8.MS Sans Serif", .w = 299,
                                         .h = 99, .style = PageStyle, .controls = NewGainOffsetControls};

WString Fixed(const char* format, double v) { return CFormat(format, v); }

}  // namespace

// Returns the reverse of AcceptDecimalKey: true for a character that the box's present text cannot
// take, false for one it can. An event from anything but a text box gives false.
bool DecimalKeyFilter(WObject* source, WCharacterPressEventData* e)
{
    auto* box = dynamic_cast<WTextBox*>(source);
    if (!box) return false;
    return !AcceptDecimalKey(e->GetCharacter(), box->GetText());
}

// ---- "Select Port" ---------------------------------------------------------------------

__TabFormSelectPort_Base::__TabFormSelectPort_Base() : WForm(SelectPortSpec) {}

void __TabFormSelectPort_Base::CreateControls()
{
    Attach(groupb_input, 101);
    Attach(lb_input, 102);
    Attach(groupb_output, 103);
    Attach(lb_output, 104);
    Attach(optb_input, 105);
    Attach(optb_output, 106);
    Attach(groupb_1, 107);
}

bool TabFormSelectPort::Create(WWindow* parent, IOTestData* data)
{
    // Set before WForm::Create, because OnCreate fills the lists from Data.
    Data = data;
    return WForm::Create(parent);
}

void TabFormSelectPort::BindEvents()
{
    CreateEvent.Bind(this, &TabFormSelectPort::OnCreate);
    optb_input->ClickEvent.Bind(this, &TabFormSelectPort::OnInputClick);
    optb_output->ClickEvent.Bind(this, &TabFormSelectPort::OnOutputClick);
}

// Fills both lists in index order, so a row's position is also the port's index in Data; the
// transfer methods rely on this and adding a sorted list would break it.
bool TabFormSelectPort::OnCreate(WObject*, WEventData*)
{
    lb_input->Clear();
    for (int i = 0; i < Data->GetAnalogInputCount(); ++i) lb_input->AddItem(Data->GetAnalogInputName(i));
    lb_input->SetSelected(Data->InputIndex);
    lb_output->Clear();
    for (int i = 0; i < Data->GetAnalogOutputCount(); ++i) lb_output->AddItem(Data->GetAnalogOutputName(i));
    lb_output->SetSelected(Data->OutputIndex);
    // Just the list of the chosen kind is open; the click handlers swap the two when the choice
    // changes.
    lb_input->Enable(Data->OutputSelected == 0);
    lb_output->Enable(Data->OutputSelected == 1);
    // A kind without ports cannot be chosen, so the calibration cannot be pointed at an empty
    // list.
    optb_input->Enable(Data->GetAnalogInputCount() > 0);
    optb_output->Enable(Data->GetAnalogOutputCount() > 0);
    TransferToControls();
    return false;
}

void TabFormSelectPort::TransferToControls()
{
    // An index outside the list is skipped, so an empty list or a stale index leaves the selection
    // as it was.
    if (Data->InputIndex >= 0 && Data->InputIndex < lb_input->GetCount()) lb_input->SetSelected(Data->InputIndex);
    if (Data->OutputIndex >= 0 && Data->OutputIndex < lb_output->GetCount())
        lb_output->SetSelected(Data->OutputIndex);
    optb_input->SetChecked(Data->OutputSelected == 0);
    optb_output->SetChecked(Data->OutputSelected == 1);
}

void TabFormSelectPort::TransferFromControls()
{
    // Without a selection the old index stays, so a negative value never gets into Data. Both
    // indices are taken over, whichever kind is chosen, so switching kinds does not lose the other
    // choice.
    if (lb_input->GetSelected() >= 0) Data->InputIndex = lb_input->GetSelected();
    if (lb_output->GetSelected() >= 0) Data->OutputIndex = lb_output->GetSelected();
    Data->OutputSelected = optb_output->GetChecked() ? 1 : 0;
}

bool TabFormSelectPort::OnInputClick(WObject*, WEventData*)
{
    // Changes the look alone: Data->OutputSelected keeps its old value until TransferFromControls
    // reads the option buttons.
    lb_input->Enable(true);
    lb_output->Enable(false);
    return false;
}

bool TabFormSelectPort::OnOutputClick(WObject*, WEventData*)
{
    lb_input->Enable(false);
    lb_output->Enable(true);
    return false;
}

// ---- "Choose Setpoints" ----------------------------------------------------------------

__TabFormSetPoint_Base::__TabFormSetPoint_Base() : WForm(SetPointSpec) {}

void __TabFormSetPoint_Base::CreateControls()
{
    Attach(groupb_1, 101);
    Attach(label_1, 102);
    Attach(label_2, 103);
    Attach(label_gain, 104);
    Attach(label_offset, 105);
    Attach(groupb_2, 106);
    Attach(textb_1, 107);
    Attach(textb_2, 108);
    Attach(label_5, 109);
    Attach(label_6, 110);
    Attach(groupb_logical, 111);
    Attach(textb_logical_upper, 112);
    Attach(textb_logical_lower, 113);
    Attach(label_logical_upper, 114);
    Attach(label_logical_lower, 115);
}

bool TabFormSetPoint::Create(WWindow* parent, IOTestData* data)
{
    Data = data;
    return WForm::Create(parent);
}

void TabFormSetPoint::BindEvents()
{
    // The filter sees typed characters one by one, so a box can still end up empty or hold a lone
    // minus; the calibration has to turn such texts down itself.
    for (WTextBox* b : {textb_1, textb_2, textb_logical_upper, textb_logical_lower})
        b->CharacterPressEvent.Bind(&DecimalKeyFilter, this);
}

void TabFormSetPoint::TransferToControls()
{
    // The set points travel as texts in both directions, so what the user typed comes back
    // unchanged when the page is shown again.
    textb_1->SetText(Data->PhysicalUpper);
    textb_2->SetText(Data->PhysicalLower);
    textb_logical_upper->SetText(Data->LogicalUpper);
    textb_logical_lower->SetText(Data->LogicalLower);
}

void TabFormSetPoint::TransferFromControls()
{
    Data->PhysicalUpper = textb_1->GetText();
    Data->PhysicalLower = textb_2->GetText();
    Data->LogicalUpper = textb_logical_upper->GetText();
    Data->LogicalLower = textb_logical_lower->GetText();
}

// Takes the gain and offset from the caller but the port kind from Data, so the selection must
// have been transferred before this call.
void TabFormSetPoint::ShowCurrentSettings(double gain, double offset)
{
    bool out = Data->OutputSelected == 1;
    for (WWindow* w : std::initializer_list<WWindow*>{groupb_logical, textb_logical_upper, textb_logical_lower,
                                                      label_logical_upper, label_logical_lower})
        w->Show(out);
    label_gain->SetText(Fixed("%.8f", gain));
    label_offset->SetText(Fixed("%.8f", offset));
}

// ---- "Set Boundaries" ------------------------------------------------------------------

namespace {
uint32_t FilterLength()
{
    // The settings page keeps the length within 1 to 50; an edited ini file
    // gets the same bounds here.
    uint32_t n = GlobalSettings ? uint32_t(GlobalSettings->CalAinFilterLength) : 10u;
    // For example 0 becomes 1 and 80 becomes 50. A negative whole number turns into a very large
    // unsigned one in the conversion above and so ends at 50, not at 1.
    return n < 1 ? 1 : n > 50 ? 50 : n;
}
}  // namespace

__TabFormSetBoundaries_Base::__TabFormSetBoundaries_Base() : WForm(SetBoundariesSpec) {}

void __TabFormSetBoundaries_Base::CreateControls()
{
    Attach(groupb_1, 101);
    Attach(groupb_2, 102);
    Attach(label_3, 103);
    Attach(label_4, 104);
    Attach(cb_upper, 105);
    Attach(cb_lower, 106);
    Attach(label_current, 107);
    Attach(textb_upper, 108);
    Attach(textb_lower, 109);
    Attach(label_1, 110);
    Attach(label_mean_text, 111);
    Attach(label_mean, 112);
}

TabFormSetBoundaries::TabFormSetBoundaries() : average(FilterLength()) {}

// The thread runs a method of this object, so it has to be stopped before the members go away.
TabFormSetBoundaries::~TabFormSetBoundaries() { StopPolling(Wait::Plain); }

bool TabFormSetBoundaries::Create(WWindow* parent, IOTestData* data)
{
    Data = data;
    // No thread runs yet, and while this is 0 OnUser drops value updates.
    polling = 0;
    return WForm::Create(parent);
}

void TabFormSetBoundaries::BindEvents()
{
    UserEvent.Bind(this, &TabFormSetBoundaries::OnUser);
    cb_upper->ClickEvent.Bind(this, &TabFormSetBoundaries::OnUpper);
    cb_lower->ClickEvent.Bind(this, &TabFormSetBoundaries::OnLower);
    textb_upper->CharacterPressEvent.Bind(&DecimalKeyFilter, this);
    textb_lower->CharacterPressEvent.Bind(&DecimalKeyFilter, this);
}

void TabFormSetBoundaries::TransferToControls()
{
    textb_upper->SetText(Data->MeasuredUpper);
    textb_lower->SetText(Data->MeasuredLower);
}

void TabFormSetBoundaries::TransferFromControls()
{
    Data->MeasuredUpper = textb_upper->GetText();
    Data->MeasuredLower = textb_lower->GetText();
}

// Sets the page up for one port kind. An input is read continuously by the thread; an output needs
// no thread, since its value changes when one of the two buttons writes a set point.
void TabFormSetBoundaries::SetPortKind(int out)
{
    output = out;
    S->current = 0;
    label_current->SetText("");
    if (!output) {
        StartPolling();
        groupb_1->SetText("Current Input Value");
        groupb_2->SetText("Input Range");
        label_mean_text->Show(true);
        label_mean->Show(true);
    } else {
        groupb_1->SetText("Current Output Value");
        groupb_2->SetText("Output Range");
        label_mean_text->Show(false);
        label_mean->Show(false);
    }
    // For an input the boxes are filled from the mean by the buttons. For an output the user types
    // in what was measured at the device, so they must be open.
    textb_upper->SetReadOnly(!output);
    textb_lower->SetReadOnly(!output);
}

void TabFormSetBoundaries::StartPolling()
{
    // A thread of an earlier visit has ended before the page was left.
    if (worker && worker->GetActive()) StopPolling(Wait::Pumping);
    // Each thread gets a block of its own, so events and flags left over from an earlier one
    // cannot stop or confuse the new one.
    S = std::make_shared<Shared>();
    // Raised before the thread starts, because the thread copies the number at its beginning and
    // sends it back with its last notice.
    ++generation;
    worker = std::make_unique<WThread>();
    // Set before the thread can post anything, and taken back if it cannot be created.
    polling = 1;
    if (!worker->Create(this, &TabFormSetBoundaries::PollingRoutine)) polling = 0;
}

// The polling thread: it reads the input, hands the value over and asks the
// GUI thread to show it; it touches no window.
unsigned long TabFormSetBoundaries::PollingRoutine(void*)
{
    // Copies taken at the start: the shared pointer keeps this thread's block alive even after
    // StartPolling has put a new one into S, and the number marks the notices as this thread's.
    std::shared_ptr<Shared> s = S;
    IOTestData* data = Data;
    WWindowHandle page = GetHandle();
    int64_t gen = generation;
    // A wait of 0 just tests the event, so a stop requested before the first read is honoured
    // without reading.
    while (!s->stopEvent.Wait(0)) {
        double v = 0;
        int result = 0;
        if (!data->ReadSelectedInput(v, result)) {
            // Stored before readFailed, the flag that OnUser tests before it uses the result.
            s->failResult = result;
            s->readFailed = true;
            break;
        }
        // Stored before the post, so the handler finds this value or a newer one.
        s->current = v;
        wlib::PostUserEvent(page, EvUpdate);
        // Spaces the reads 100 ms apart, yet ends at once when a stop is requested, which a plain
        // sleep would not.
        if (s->stopEvent.Wait(100)) break;
    }
    // Set on both ways out of the loop, after a stop and after a failed read, because StopPolling
    // waits for it.
    s->doneEvent.Set();
    // The low byte carries the kind of notice and the bits above it the generation: generation 3
    // adds 3 * 256 = 768. OnUser takes the two apart again with the mask and the shift.
    wlib::PostUserEvent(page, EvEnded | (gen << 8));
    return 0;
}

bool TabFormSetBoundaries::OnUser(WObject*, WUserEventData* d)
{
    if (d->Param == EvUpdate) {
        // An update posted before the stop may still arrive after it and must not enter the mean.
        if (!polling) return true;
        // Reads the latest value, not the one that was current at the time of the post. If the GUI
        // falls behind, several updates can therefore add the same value to the mean.
        double cur = S->current;
        mean = average.Add(cur);
        haveMean = true;
        label_current->SetText(Fixed("%.6f", cur));
        label_mean->SetText(Fixed("%.6f", mean));
        return true;
    }
    if ((d->Param & 0xFF) == EvEnded) {
        if ((d->Param >> 8) != generation) return true;   // a thread of an earlier visit
        polling = 0;
        S->stopEvent.Reset();
        if (S->readFailed) {
            // Cleared first, so that one failed read is reported once.
            S->readFailed = false;
            // The failed read's box comes first, then the wizard closes.
            ShowError(Receiver, Data->LinkErrorText(S->failResult));
            // Left in Data so that the failure can still be seen there after this page is done.
            Data->LinkFailure = S->failResult;
            // Posted rather than called, so this handler can return before Receiver acts on the
            // event.
            if (Receiver) wlib::PostUserEvent(Receiver->GetHandle(), 13);
        }
        return true;
    }
    return false;
}

// Asks the thread to stop and waits in two steps, first for its done event and then for its end.
// Does nothing when no thread is active, so it can be called at any time, also twice.
void TabFormSetBoundaries::StopPolling(Wait)
{
    if (!worker || !worker->GetActive()) return;
    S->stopEvent.Set();
    // On the GUI thread this wait keeps posted events, timers and paints
    // going, so the thread's last posts and a link box it waits for go on.
    if (!S->doneEvent.Wait(StopWaitMs)) {
        // The stop event stays set here, so a thread stuck in a slow read still ends once that
        // read returns.
        wlib::Report("calibration: the polling thread did not stop");
        return;
    }
    // The done event comes shortly before the thread's end, as it still posts its last notice, so
    // the thread itself has to be waited for too.
    worker->Wait(StopWaitMs);
    polling = 0;
    // A read that failed meanwhile is still reported by the thread's last notice.
    if (!S->readFailed) S->stopEvent.Reset();
}

// For an input this copies the running mean into the box. For an output it sends the logical set
// point to the device and leaves the box alone, since the user enters the measured value there.
void TabFormSetBoundaries::SetBound(WTextBox* box, bool upper)
{
    if (!output) {
        // Before the first reading there is no mean, and the box keeps its text. The calibration
        // later reads this text, so it works with the mean rounded to six decimals.
        if (haveMean) box->SetText(Fixed("%.6f", mean));
        return;
    }
    double logical = 0;
    // Data takes the set point from its logical text and hands back the number: text "3" with gain
    // 0.5 and offset -1 gives 3 here and sends 3 / 0.5 + 1 = 7 to the link.
    if (upper) Data->WriteOutputUpper(logical);
    else Data->WriteOutputLower(logical);
    S->current = logical;
    label_current->SetText(Fixed("%.6f", logical));
}

bool TabFormSetBoundaries::OnUpper(WObject*, WEventData*)
{
    SetBound(textb_upper, true);
    return false;
}

bool TabFormSetBoundaries::OnLower(WObject*, WEventData*)
{
    SetBound(textb_lower, false);
    return false;
}

// ---- "New Gain And Offset" -------------------------------------------------------------

__TabFormNewGainOffset_Base::__TabFormNewGainOffset_Base() : WForm(NewGainOffsetSpec) {}

void __TabFormNewGainOffset_Base::CreateControls()
{
    Attach(groupb_2, 101);
    Attach(label_1, 102);
    Attach(label_2, 103);
    Attach(label_3, 104);
    Attach(combo_port, 105);
    Attach(cb_1, 106);
    Attach(checkbox_1, 107);
    Attach(textb_Gain, 108);
    Attach(textb_Offset, 109);
}

bool TabFormNewGainOffset::Create(WWindow* parent, IOTestData* data)
{
    Data = data;
    // The boxes exist only after the form has been created, so the alignment comes afterwards and
    // is skipped on failure.
    if (!WForm::Create(parent)) return false;
    textb_Gain->SetAlignment(WAlign::Right);
    textb_Offset->SetAlignment(WAlign::Right);
    return true;
}

void TabFormNewGainOffset::BindEvents()
{
    combo_port->SelectEvent.Bind(this, &TabFormNewGainOffset::OnSelect);
    cb_1->ClickEvent.Bind(this, &TabFormNewGainOffset::OnAnother);
}

void TabFormNewGainOffset::TransferToControls() { checkbox_1->SetChecked(Data->ModifyConfig); }
// This just stores the wish; the page itself writes no configuration.
void TabFormNewGainOffset::TransferFromControls() { Data->ModifyConfig = checkbox_1->GetChecked(); }

namespace {
// The record of a combo entry: port kind (0 input, 1 output) and index.
intptr_t Record(int kind, int index) { return intptr_t(index) * 2 + kind; }
}  // namespace

// Fetches into local texts first, so for a port without a result the boxes keep what they show.
void TabFormNewGainOffset::ShowEntry(int kind, int index)
{
    WString g, o;
    bool ok = kind == 1 ? Data->GetNewOutputGainOffset(index, g, o) : Data->GetNewInputGainOffset(index, g, o);
    if (!ok) return;
    textb_Gain->SetText(g);
    textb_Offset->SetText(o);
}

// Rebuilds the list from the ports that have a new gain and offset, inputs before outputs, and
// picks the one selected in Data. Call it after the calibration, or the newest result will be
// missing.
void TabFormNewGainOffset::ShowResults()
{
    combo_port->Clear();
    WString g, o;
    for (int i = 0; i < Data->GetAnalogInputCount(); ++i) {
        if (!Data->GetNewInputGainOffset(i, g, o)) continue;
        // Ports without a result are skipped, so an entry's position is not the port's index; the
        // record carries index and kind instead. Input 1 gets 1 * 2 + 0 = 2 and output 1 gets 3.
        int e = combo_port->AddItem(Data->GetAnalogInputName(i), Record(0, i));
        if (Data->OutputSelected == 0 && i == Data->InputIndex) {
            combo_port->SetSelected(e);
            // Fills the boxes directly, so they do not depend on a select event being raised by
            // the line above.
            ShowEntry(0, i);
        }
    }
    for (int i = 0; i < Data->GetAnalogOutputCount(); ++i) {
        if (!Data->GetNewOutputGainOffset(i, g, o)) continue;
        int e = combo_port->AddItem(Data->GetAnalogOutputName(i), Record(1, i));
        if (Data->OutputSelected == 1 && i == Data->OutputIndex) {
            combo_port->SetSelected(e);
            ShowEntry(1, i);
        }
    }
}

bool TabFormNewGainOffset::OnSelect(WObject*, WEventData*)
{
    int e = combo_port->GetSelected();
    // Nothing is selected, for instance while the list is empty, so there is no record to read.
    if (e < 0) return false;
    intptr_t r = combo_port->GetItemData(e);
    // Undoes Record: the lowest bit is the kind and the half is the index, so 3 gives output 1 and
    // 2 gives input 1.
    ShowEntry(int(r & 1), int(r / 2));
    return false;
}

bool TabFormNewGainOffset::OnAnother(WObject*, WEventData*)
{
    // The page changes nothing itself. It posts the request, so the click can finish before
    // Receiver acts on it, and without a Receiver the button has no effect.
    if (Receiver) wlib::PostUserEvent(Receiver->GetHandle(), 0);
    return false;
}
