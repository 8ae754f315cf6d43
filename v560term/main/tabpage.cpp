#include "v560term/main/tabpage.h"

#include <map>
#include <string>

#include "v560term/link/watch.h"

void TabPage::BindEvents()
{
    ResizeEvent.Bind([this](WObject*, WEventData*) { Layout(); return false; }, this);
    // A floating page's window is closed by its close box: the main window
    // docks the page back (and so replaces this object), so the window
    // itself stays until then.
    CloseEvent.Bind(
        [this](WObject*, WEventData*) {
            if (!IsTopLevel()) return false;
            PostToMainForm(std::make_unique<EvTabClosed>(TabID));
            return true;
        },
        this);
    BindPageEvents();
    Layout();
}

void TabPage::Layout()
{
    if (!Fill) return;
    WRect c = GetClientRectangle();
    Fill->Move(0, 0, c.w, c.h);
}

namespace {
// The tables live as long as the program: a form keeps a view of its rows.
struct TextPageTable {
    WControlSpec Row[1];
    WFormSpec Spec;
};
std::map<std::string, TextPageTable>& Tables()
{
    static std::map<std::string, TextPageTable> t;
    return t;
}
}  // namespace

WFormSpec MakeTextPageSpec(const char* name, const char* caption, const char* textName)
{
    auto& t = Tables()[name];
    t.Row[0] = {101, WKind::TextBox, textName, "", 0, 0, 300, 160, WCS_MULTILINE | WCS_READONLY | WCS_TABSTOP};
    t.Spec.resource = name;
    t.Spec.name = name;
    t.Spec.caption = caption;
    t.Spec.w = 300;
    t.Spec.h = 160;
    t.Spec.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING | WFS_HIDDEN;
    t.Spec.controls = t.Row;
    return t.Spec;
}

TextPage::TextPage(const WFormSpec& spec, int tabId) : TabPage(spec, tabId) {}

void TextPage::CreateControls()
{
    Attach(Box, 101);
    SetFillControl(Box);
}

WString TextPage::GetText() const { return Box ? Box->GetText() : WString(); }
void TextPage::SetText(const WString& text)
{
    if (Box) Box->SetText(text);
}
void TextPage::AppendText(const WString& text)
{
    if (!Box) return;
    Box->Append(text);
    Box->ScrollCaret();
}
bool TextPage::HasText() const { return Box && !Box->GetText().IsEmpty(); }
void TextPage::SetMessageFont(const WString& font)
{
    if (Box) Box->SetFont(font);
}
