/*
 * Lays out a wizard dialog in code, with a row of five buttons under a page area, and shows one
 * caller-supplied form at a time in that area. The holder fills the spec, the dialog is built from
 * it, CreateControls attaches the buttons and BindEvents routes their clicks. Pages come in hidden
 * through AddPage, and SetActivePage swaps them, asking the program before and telling it after. A
 * button's own event fires first, and for all but Help a true answer replaces the default step.
 */
#include "wlib/WWizardFrame.h"

#include <QWidget>

#include "impl.h"

namespace {
constexpr int ButtonW = 50, ButtonH = 14, Gap = 4, Margin = 4;
}

// Sizes are in dialog units. A page 300 wide gives right = 304 and x = 304 - 250 - 12 = 42, so
// Cancel starts at 254 and ends at 304, level with the page. A page narrower than 258 would push
// Back left of zero.
WWizardSpecHolder::WWizardSpecHolder(const char* name, const char* caption, const char* font, int pageW, int pageH)
{
    int y = Margin + pageH + 2 * Gap;
    int right = Margin + pageW;
    auto button = [&](int id, const char* n, const char* text, int x, unsigned style) {
        WControlSpec s;
        s.id = id;
        s.kind = WKind::PushButton;
        s.name = n;
        s.text = text;
        s.x = x;
        s.y = y;
        s.w = ButtonW;
        s.h = ButtonH;
        s.style = style;
        Rows.push_back(s);
    };
    // Back and Next sit together, then Finish, Help and Cancel, from the left.
    int x = right - 5 * ButtonW - 3 * Gap;
    button(102, "cb_Back", "< Back", x, 0);
    button(103, "cb_Next", "Next >", x + ButtonW, WCS_DEFAULT);
    button(104, "cb_Finish", "Finish", x + 2 * ButtonW + Gap, 0);
    button(105, "cb_Help", "Help", x + 3 * ButtonW + 2 * Gap, 0);
    button(106, "cb_Cancel", "Cancel", x + 4 * ButtonW + 3 * Gap, WCS_CANCEL);
    Spec.resource = name;
    Spec.name = name;
    Spec.caption = caption;
    Spec.font = font;
    Spec.w = 2 * Margin + pageW;
    Spec.h = y + ButtonH + Margin;
    Spec.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    Spec.controls = Rows;
}

// WDialog reads the Spec that the holder fills, so the holder must be constructed first; the class
// declaration decides that order, not this list.
WWizardFrame::WWizardFrame(const char* name, const char* caption, int pageW, int pageH, const char* font)
    : WWizardSpecHolder(name, caption, font, pageW, pageH), WDialog(WWizardSpecHolder::Spec)
{
}

void WWizardFrame::CreateControls()
{
    WDialog::CreateControls();
    // Page indexes from an earlier creation end here; -1 lets the first SetActivePage skip the
    // leave query.
    Pages.clear();
    Active = -1;
    Attach(cb_Back, 102);
    Attach(cb_Next, 103);
    Attach(cb_Finish, 104);
    Attach(cb_Help, 105);
    Attach(cb_Cancel, 106);
}

void WWizardFrame::BindEvents()
{
    cb_Back->ClickEvent.Bind(this, &WWizardFrame::OnBack);
    cb_Next->ClickEvent.Bind(this, &WWizardFrame::OnNext);
    cb_Finish->ClickEvent.Bind(this, &WWizardFrame::OnFinish);
    cb_Help->ClickEvent.Bind(this, &WWizardFrame::OnHelp);
    cb_Cancel->ClickEvent.Bind(this, &WWizardFrame::OnCancel);
    // The frame starts with Back and Next available and Finish not.
    EnableFinish(false);
}

// The widget must exist already, or -1 comes back. Only the pointer is stored.
int WWizardFrame::AddPage(WForm* page)
{
    if (!page || !page->GetImpl()->W) return -1;
    int bx, by;
    GetBaseUnits(bx, by);
    QWidget* w = page->GetImpl()->W;
    w->move(wlib::DialogToPixelsX(Margin, bx), wlib::DialogToPixelsY(Margin, by));
    w->setVisible(false);
    Pages.push_back(page);
    return int(Pages.size()) - 1;
}

WForm* WWizardFrame::GetPage(int i) const
{
    return i >= 0 && size_t(i) < Pages.size() ? Pages[size_t(i)] : nullptr;
}

bool WWizardFrame::SetActivePage(int n)
{
    // Switching turns away a nested call from a handler of either event. Choosing the page already
    // shown still asks and fires, but hides nothing.
    if (n < 0 || size_t(n) >= Pages.size() || Switching) return false;
    Switching = true;
    if (Active >= 0) {
        WWizardEventData q;
        q.Page = Active;
        q.Target = n;
        if (QueryLeaveEvent.Fire(this, &q)) {
            Switching = false;
            return false;
        }
    }
    int old = Active;
    Active = n;
    if (old >= 0 && old != n && Pages[size_t(old)]->GetImpl()->W) Pages[size_t(old)]->GetImpl()->W->setVisible(false);
    if (QWidget* w = Pages[size_t(n)]->GetImpl()->W) w->setVisible(true);
    WWizardEventData a;
    a.Page = n;
    PageActiveEvent.Fire(this, &a);
    Switching = false;
    return true;
}

// Finish and Next exclude each other: the last page turns Finish on and Next off.
void WWizardFrame::EnableFinish(bool on)
{
    cb_Finish->Enable(on);
    cb_Next->Enable(!on);
}

bool WWizardFrame::IsFinishEnabled() const { return cb_Finish && cb_Finish->GetEnabled(); }
bool WWizardFrame::IsNextEnabled() const { return cb_Next && cb_Next->GetEnabled(); }
void WWizardFrame::EnableBack(bool on) { cb_Back->Enable(on); }

bool WWizardFrame::OnBack(WObject*, WEventData*)
{
    WEventData d;
    if (BackEvent.Fire(this, &d)) return true;
    if (Active > 0) SetActivePage(Active - 1);
    return true;
}

bool WWizardFrame::OnNext(WObject*, WEventData*)
{
    WEventData d;
    if (NextEvent.Fire(this, &d)) return true;
    // With no page active, Active is -1 and Next shows page 0.
    if (Active + 1 < GetPageCount()) SetActivePage(Active + 1);
    return true;
}

bool WWizardFrame::OnFinish(WObject*, WEventData*)
{
    WEventData d;
    if (FinishEvent.Fire(this, &d)) return true;
    // Finish ends the dialog with 1 and Cancel with 2, so the caller can tell them apart.
    EndDialog(1);
    return true;
}

bool WWizardFrame::OnHelp(WObject*, WEventData*)
{
    WEventData d;
    HelpEvent.Fire(this, &d);
    return true;
}

bool WWizardFrame::OnCancel(WObject*, WEventData*)
{
    WEventData d;
    if (CancelButtonEvent.Fire(this, &d)) return true;
    EndDialog(2);
    return true;
}
