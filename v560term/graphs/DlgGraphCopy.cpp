/*
 * A small dialog asks whether a diagram is to be copied with or without its scaling and gives the
 * answer as its result. CreateControls ties the members to the control table by id, and BindEvents
 * needs them in place. A click on an option changes just this dialog's choice; confirming also
 * keeps it for the next dialog, for as long as the program runs.
 */
#include "v560term/graphs/DlgGraphCopy.h"

namespace {
enum : int { IdWithScaling = 101, IdOnly, IdGroup, IdOk, IdCancel };

const WControlSpec Controls[] = {
    {IdWithScaling, WKind::OptionButton, "optb_DiagramWithScaling", "Diagram with scaling", 16, 14, 90, 10,
     WCS_TABSTOP | WCS_GROUP},
    {IdOnly, WKind::OptionButton, "optb_DiagramOnly", "Diagram only", 16, 28, 90, 10},
    {IdGroup, WKind::GroupBox, "groupb_1", "", 7, 4, 110, 40},
    {IdOk, WKind::PushButton, "cb_Ok", "OK", 125, 8, 45, 14, WCS_DEFAULT | WCS_TABSTOP},
    {IdCancel, WKind::PushButton, "cb_Cancel", "Cancel", 125, 27, 45, 14, WCS_CANCEL | WCS_TABSTOP},
};

WFormSpec MakeSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgGraphCopy";
    s.name = "DlgGraphCopy";
    s.caption = "Copy to clipboard";
    s.font = "8.MS Sans Serif";
    s.w = 178;
    s.h = 50;
    s.controls = Controls;
    return s;
}

int LastChoice = DlgGraphCopy::WithScaling;
}  // namespace

// Starting from the last choice means that OK without any click repeats the former answer.
DlgGraphCopy::DlgGraphCopy() : WDialog(MakeSpec()), Choice(LastChoice) {}

DlgGraphCopy::~DlgGraphCopy() = default;

int DlgGraphCopy::GetLastChoice() { return LastChoice; }
void DlgGraphCopy::ResetLastChoice() { LastChoice = WithScaling; }

void DlgGraphCopy::CreateControls()
{
    Attach(optb_DiagramWithScaling, IdWithScaling);
    Attach(optb_DiagramOnly, IdOnly);
    Attach(cb_Ok, IdOk);
    Attach(cb_Cancel, IdCancel);
}

void DlgGraphCopy::BindEvents()
{
    optb_DiagramWithScaling->SetChecked(LastChoice == WithScaling);
    // Anything but WithScaling shows as diagram only, so exactly one option is checked.
    optb_DiagramOnly->SetChecked(LastChoice != WithScaling);
    optb_DiagramWithScaling->ClickEvent.Bind([this](WObject*, WEventData*) { Choice = WithScaling; return false; }, this);
    optb_DiagramOnly->ClickEvent.Bind([this](WObject*, WEventData*) { Choice = DiagramOnly; return false; }, this);
    cb_Ok->ClickEvent.Bind([this](WObject*, WEventData*) { Confirm(); return false; }, this);
    OKEvent.Bind([this](WObject*, WEventData*) { Confirm(); return false; }, this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(Cancelled); return false; }, this);
    CancelEvent.Bind([this](WObject*, WEventData*) { EndDialog(Cancelled); return false; }, this);
}

void DlgGraphCopy::Confirm()
{
    // Stored here and not at the click, so a cancelled change is forgotten.
    LastChoice = Choice;
    EndDialog(Choice);
}
