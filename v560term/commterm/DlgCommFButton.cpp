/*
 * Fills the dialog's two boxes from the name and sequence given to the constructor and checks the
 * sequence on Ok before keeping anything. The stored name and sequence change only when that check
 * passes, just before the dialog ends with result 1; Cancel ends it with 0 and leaves them as
 * given. The check and the clean-up split the text into lines in the same way.
 */
#include "v560term/commterm/DlgCommFButton.h"

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"

namespace {
// The ids must match those in CreateControls, which ties each member to its control by number.
const WControlSpec DlgCommFButtonControls[] = {
    {101, WKind::TextBox, "textb_Name", "", 35, 7, 145, 12, WCS_TABSTOP, 0, 32},
    {102, WKind::TextBox, "textb_Cmds", "", 7, 35, 173, 130,
     WCS_MULTILINE | WCS_WANTRETURN | WCS_NOWRAP | WCS_TABSTOP, 0, 1024},
    {103, WKind::PushButton, "cb_Ok", "Ok", 7, 172, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    {104, WKind::PushButton, "cb_Cancel", "Cancel", 130, 172, 50, 14, WCS_CANCEL | WCS_TABSTOP},
    {105, WKind::Label, "label_2", "Name", 7, 9, 25, 8},
    {106, WKind::Label, "label_1", "Sequence:", 7, 24, 60, 8},
};

WFormSpec DlgCommFButtonSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgCommFButton";
    s.name = "DlgCommFButton";
    s.caption = "Define function button";
    s.font = "8.MS Sans Serif";
    s.w = 187;
    s.h = 193;
    s.style = WFS_CAPTION | WFS_SYSMENU;
    s.controls = DlgCommFButtonControls;
    return s;
}

// The lines of a text, split at CR LF (a lone LF also ends a line); a break
// at the very end is followed by one more, empty line.
std::vector<std::string> SplitLines(const std::string& text)
{
    // Starts with one empty line, so there is always a line to add to and an empty text yields one
    // line.
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before LF is dropped; a lone CR stays in its line as text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') {
            lines.emplace_back();
            continue;
        }
        lines.back() += text[i];
    }
    return lines;
}
}  // namespace

__DlgCommFButton_Base::__DlgCommFButton_Base() : WDialog(DlgCommFButtonSpec()) {}

void __DlgCommFButton_Base::CreateControls()
{
    Attach(textb_Name, 101);
    Attach(textb_Cmds, 102);
    Attach(cb_Ok, 103);
    Attach(cb_Cancel, 104);
    Attach(label_2, 105);
    Attach(label_1, 106);
}

DlgCommFButton::DlgCommFButton(const std::string& name, const std::string& sequence)
    : ButtonName(name), Sequence(sequence)
{
}

void DlgCommFButton::BindEvents()
{
    textb_Name->SetTextLimit(32);
    textb_Cmds->SetTextLimit(1024);
    textb_Name->SetText(ButtonName);
    textb_Cmds->SetText(Sequence);
    cb_Ok->ClickEvent.Bind([this](WObject*, WEventData*) { OnOKClick(); return true; }, this);
    cb_Cancel->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(0); return true; }, this);
}

int DlgCommFButton::CheckSyntax(const std::string& text, int& offset)
{
    offset = 0;
    std::vector<std::string> lines = SplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        size_t first = line.find_first_not_of(' ');
        // Leading spaces are skipped and a line of nothing else passes, but a tab counts as an
        // invalid first character.
        if (first != std::string::npos && line[first] != '!' && line[first] != '#') return int(i) + 1;
        // The 2 is the CR LF: with "!a", CR LF, "xx" the second line fails, with offset 4 and
        // result 2.
        offset += int(line.size()) + 2;
    }
    return 0;
}

int DlgCommFButton::CheckSyntax(int& offset) const { return CheckSyntax(textb_Cmds->GetText().str(), offset); }

// A line of spaces only is kept, and the last line gets a CR LF even if it had none.
std::string DlgCommFButton::NonEmptyLines(const std::string& text)
{
    std::string out;
    for (const std::string& line : SplitLines(text))
        if (!line.empty()) out += line + "\r\n";
    return out;
}

void DlgCommFButton::OnOKClick()
{
    int offset = 0;
    int n = CheckSyntax(offset);
    if (n > 0) {
        ShowError(MainForm, FormatStr("Syntax in line: %d", n));
        textb_Cmds->SetSelection(offset, offset);
        textb_Cmds->ScrollCaret();
        textb_Cmds->SetFocus();
        return;
    }
    ButtonName = textb_Name->GetText().str();
    Sequence = NonEmptyLines(textb_Cmds->GetText().str());
    EndDialog(1);
}
