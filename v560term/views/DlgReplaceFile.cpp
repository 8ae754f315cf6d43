/*
 * Shows a file name with the size and time of its two versions and ends with one of four answers.
 * The constructor only stores the values; BindEvents then writes them into the labels and connects
 * the buttons. Each way out that is bound here goes through EndDialog: a button passes its own
 * answer, while the dialog's cancel and close events both pass Cancel.
 */
#include "v560term/views/DlgReplaceFile.h"

#include "v560term/base/pictures.h"
#include "v560term/base/format.h"

namespace {
// The name strings are the keys BindEvents searches for. A name that no longer matches fails
// silently: the label keeps the text given here, or the button gets no handler.
const WControlSpec Controls[] = {
    {101, WKind::PushButton, "cb_YES", "Yes", 20, 145, 45, 15, WCS_TABSTOP | WCS_DEFAULT},
    {102, WKind::PushButton, "cb_YesToAll", "Yes to all", 70, 145, 45, 15, WCS_TABSTOP},
    {103, WKind::PushButton, "cb_No", "No", 120, 145, 45, 15, WCS_TABSTOP},
    {104, WKind::PushButton, "cb_Cancel", "Cancel", 170, 145, 45, 15, WCS_TABSTOP | WCS_CANCEL},
    {105, WKind::Label, "label_File", "The destiantion folder already contains:  ", 30, 10, 175, 10},
    {106, WKind::Label, "label_1", "Do you want to replace the existing file,", 30, 45, 165, 8},
    {107, WKind::Label, "label_Src", "", 30, 65, 185, 10},
    // Wider than the resource's 55 units: the fonts here run wider, and the
    // question must not be cut.
    {108, WKind::Label, "label_2", "with the following?", 30, 90, 120, 8},
    {109, WKind::Label, "label_Dst", "", 30, 110, 190, 10},
    {110, WKind::Picture, "pictb_1", "", 5, 5, 22, 20, WCS_ICON, IconWarning},
};

WFormSpec ReplaceFileSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgReplaceFile";
    s.name = "DlgReplaceFile";
    s.caption = "Confirm to replace files";
    s.w = 227;
    s.h = 159;
    s.controls = Controls;
    return s;
}

// The cast makes the argument fit %lu, since uint32_t need not be an unsigned long. A size of 1200
// gives "1200 bytes, last change: " and then the time text as passed in.
WString SizeLine(uint32_t size, const WString& time)
{
    return FormatStr("%lu bytes, last change: %s", (unsigned long)size, time.c_str());
}
}  // namespace

DlgReplaceFile::DlgReplaceFile(const WString& name, uint32_t existingSize, const WString& existingTime,
                               uint32_t newSize, const WString& newTime)
    : WDialog(ReplaceFileSpec()), Name(name), ExistingTime(existingTime), NewTime(newTime), ExistingSize(existingSize),
      NewSize(newSize)
{
}

// The texts go in before the dialog is first shown, so the resource's
// wording of the first line never shows.
void DlgReplaceFile::BindEvents()
{
    if (WWindow* w = FindControl("label_File")) w->SetText(FormatStr("File %s already exists", Name.c_str()));
    if (WWindow* w = FindControl("label_Src")) w->SetText(SizeLine(ExistingSize, ExistingTime));
    if (WWindow* w = FindControl("label_Dst")) w->SetText(SizeLine(NewSize, NewTime));
    const struct { const char* Name; int Result; } Buttons[] = {
        {"cb_YES", Yes}, {"cb_YesToAll", YesToAll}, {"cb_No", No}, {"cb_Cancel", Cancel}};
    for (const auto& b : Buttons)
        if (auto* c = dynamic_cast<WCommandButton*>(FindControl(b.Name))) {
            // Copied out of the table because the handler runs long after BindEvents has returned,
            // when the local array b refers to is gone.
            int result = b.Result;
            c->ClickEvent.Bind([this, result](WObject*, WEventData*) {
                EndDialog(result);
                return true;
            }, this);
        }
    CancelEvent.Bind([this](WObject*, WEventData*) {
        EndDialog(Cancel);
        return true;
    }, this);
    CloseEvent.Bind([this](WObject*, WEventData*) {
        EndDialog(Cancel);
        return true;
    }, this);
}
