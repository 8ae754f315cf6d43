/*
 * Moves the link and terminal settings between a Settings object and a paged dialog, and supplies
 * the run-time error texts and the two product windows. When the settings dialog is built, the
 * controls are filled from the settings and one page is shown; changing tabs only shows or hides
 * controls. Nothing is written back until OK, which stores the link and terminal groups separately
 * and raises a changed flag for a group that differs. The page last shown is shared by all dialogs
 * of the process.
 */
#include "v560term/standins/dialogs.h"

#include <cstdlib>

#include "v560term/base/format.h"
#include "v560term/base/settings.h"
#include "v560term/link/modmgr.h"
#include "wlib/WMessageBox.h"

// A page index that the next dialog opens on; -1 leaves the choice to LastPage.
int DlgGlobalSettings::StartPage = -1;

namespace {
// Kept outside the dialog object, so a later dialog opens on the page where the former one was
// left.
int LastPage = 0;

// The number ranges carry meaning: IsLinkControl and IsCommControl sort controls to pages by id.
// Link ids run from 110 and must stay below 130, terminal ids run from 130 and must stay below
// 150.
enum : int {
    IdTabs = 101,
    IdLinkUseNet = 110, IdLinkHost, IdLinkTCPPort, IdLinkPort, IdLinkBaud, IdLinkLabelHost, IdLinkLabelPort,
    IdLinkLabelSerial, IdLinkLabelBaud,
    IdCommUseNet = 130, IdCommHost, IdCommTCPPort, IdCommPort, IdCommBaud, IdCommLocalEcho, IdCommTermChar,
    IdCommLabelHost, IdCommLabelPort, IdCommLabelSerial, IdCommLabelBaud, IdCommLabelTerm,
};

// The link and terminal controls lie at the same coordinates, which works because ShowPage never
// shows both groups together.
const WControlSpec SettingsControls[] = {
    {IdTabs, WKind::TabControl, "tabctrl_Pages", "", 4, 4, 252, 140, WCS_TABSTOP},
    {IdLinkUseNet, WKind::CheckBox, "cb_LinkUseNet", "Use Network", 14, 26, 100, 10, WCS_TABSTOP},
    {IdLinkLabelHost, WKind::Label, "label_LinkHost", "Host:", 14, 42, 50, 8},
    {IdLinkHost, WKind::TextBox, "tb_LinkHost", "", 70, 40, 120, 12, WCS_TABSTOP},
    {IdLinkLabelPort, WKind::Label, "label_LinkTCPPort", "TCP Port:", 14, 58, 50, 8},
    {IdLinkTCPPort, WKind::TextBox, "tb_LinkTCPPort", "", 70, 56, 50, 12, WCS_TABSTOP | WCS_NUMBER},
    {IdLinkLabelSerial, WKind::Label, "label_LinkPort", "Port:", 14, 76, 50, 8},
    {IdLinkPort, WKind::DropDownList, "cmb_LinkPort", "", 70, 74, 60, 80, WCS_TABSTOP},
    {IdLinkLabelBaud, WKind::Label, "label_LinkBaud", "Baud:", 14, 94, 50, 8},
    {IdLinkBaud, WKind::DropDownList, "cmb_LinkBaud", "", 70, 92, 60, 80, WCS_TABSTOP},
    {IdCommUseNet, WKind::CheckBox, "cb_CommUseNet", "Use Network", 14, 26, 100, 10, WCS_TABSTOP},
    {IdCommLabelHost, WKind::Label, "label_CommHost", "Host:", 14, 42, 50, 8},
    {IdCommHost, WKind::TextBox, "tb_CommHost", "", 70, 40, 120, 12, WCS_TABSTOP},
    {IdCommLabelPort, WKind::Label, "label_CommTCPPort", "TCP Port:", 14, 58, 50, 8},
    {IdCommTCPPort, WKind::TextBox, "tb_CommTCPPort", "", 70, 56, 50, 12, WCS_TABSTOP | WCS_NUMBER},
    {IdCommLabelSerial, WKind::Label, "label_CommPort", "Port:", 14, 76, 50, 8},
    {IdCommPort, WKind::DropDownList, "cmb_CommPort", "", 70, 74, 60, 80, WCS_TABSTOP},
    {IdCommLabelBaud, WKind::Label, "label_CommBaud", "Baud:", 14, 94, 50, 8},
    {IdCommBaud, WKind::DropDownList, "cmb_CommBaud", "", 70, 92, 60, 80, WCS_TABSTOP},
    {IdCommLocalEcho, WKind::CheckBox, "cb_CommLocalEcho", "Local Echo", 14, 112, 100, 10, WCS_TABSTOP},
    {IdCommLabelTerm, WKind::Label, "label_CommTermChar", "Terminator:", 14, 128, 50, 8},
    {IdCommTermChar, WKind::TextBox, "tb_CommTermChar", "", 70, 126, 30, 12, WCS_TABSTOP},
    {1, WKind::PushButton, "cb_OK", "OK", 140, 150, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    {2, WKind::PushButton, "cb_Cancel", "Cancel", 200, 150, 50, 14, WCS_CANCEL | WCS_TABSTOP},
};

// The position in this list is the page index, "Comm" being 4 and "Link" 5. ShowPage compares that
// index with PageComm and PageLink, so a name added or moved here must keep them in step.
const char* const PageNames[] = {"Editor", "Include", "Compiler", "Listing", "Comm", "Link", "Misc"};

WFormSpec SettingsSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgGlobalSettings";
    s.name = "DlgGlobalSettings";
    s.caption = "Global Settings";
    s.w = 260;
    s.h = 170;
    s.controls = SettingsControls;
    return s;
}

// The last link id, IdLinkLabelBaud, is 118 and falls inside. The tab control (101) and the
// buttons (1 and 2) belong to neither group and so stay visible on every page.
bool IsLinkControl(int id) { return id >= IdLinkUseNet && id < IdCommUseNet; }
bool IsCommControl(int id) { return id >= IdCommUseNet && id < 150; }

// A port number typed by the user; anything else keeps the old value.
int ReadPort(const WString& text, int old)
{
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The whole text has to be a number from 1 to 65535. "8080" is taken, while "80x" stops at the
    // x and "70000" is out of range, so both give back the old port.
    if (text.IsEmpty() || *end != '\0' || v < 1 || v > 65535) return old;
    return int(v);
}
}  // namespace

DlgGlobalSettings::DlgGlobalSettings() : WDialog(SettingsSpec()) {}

void DlgGlobalSettings::CreateControls() { Attach(Tabs, IdTabs); }

// Gives -1 as long as the tab control is not attached.
int DlgGlobalSettings::GetPage() const { return Tabs ? Tabs->GetSelected() : -1; }

void DlgGlobalSettings::BindEvents()
{
    for (const char* n : PageNames) Tabs->InsertItem(-1, n);
    Tabs->SelectEvent.Bind([this](WObject*, WTabEventData* d) { ShowPage(d->To); return false; }, this);
    // The button is looked up by its name in the control table, so a renamed control would be left
    // without a handler.
    if (auto* ok = dynamic_cast<WCommandButton*>(FindControl("cb_OK")))
        ok->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(Store() ? 1 : 0); return false; }, this);
    if (auto* cancel = dynamic_cast<WCommandButton*>(FindControl("cb_Cancel")))
        cancel->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(0); return false; }, this);
    Fill();
    // A forced start page wins over the remembered one. ShowPage then records it, so it also
    // becomes the remembered page.
    int page = StartPage >= 0 ? StartPage : LastPage;
    Tabs->SetSelected(page);
    // Called directly, so the right controls are visible without relying on SetSelected to raise
    // the select event.
    ShowPage(page);
}

void DlgGlobalSettings::ShowPage(int page)
{
    // A negative index means no page; it hides both groups but does not replace the remembered
    // page.
    if (page >= 0) LastPage = page;
    for (const WControlSpec& s : SettingsControls) {
        WWindow* c = GetControl(s.id);
        if (!c) continue;
        // On a page such as "Editor" neither comparison holds, and both groups are hidden.
        if (IsLinkControl(s.id)) c->Show(page == PageLink);
        else if (IsCommControl(s.id)) c->Show(page == PageComm);
    }
}

void DlgGlobalSettings::Fill()
{
    auto combo = [this](int id) { return dynamic_cast<WComboBox*>(GetControl(id)); };
    auto check = [this](int id) { return dynamic_cast<WCheckBox*>(GetControl(id)); };
    // Ports are added in index order, so a selected row is the same number as the stored LinkPort
    // or CommPort.
    for (int id : {IdLinkPort, IdCommPort})
        for (int i = 0; i < Settings::MaxPort; ++i) combo(id)->AddItem(Settings::GetPortName(i));
    for (int i = 0; i < Settings::MaxBaud; ++i) {
        unsigned long b = Settings::GetBaud(i);
        combo(IdLinkBaud)->AddItem(b ? FormatStr("%lu", b) : WString("Auto"));
        // A rate of 0 is "Auto", offered for the link only. CommBaud is used as a row number, so
        // rows and rate indexes agree only for rates listed ahead of the 0 entry.
        if (b) combo(IdCommBaud)->AddItem(FormatStr("%lu", b));
    }
    check(IdLinkUseNet)->SetChecked(S->LinkUseNet != 0);
    GetControl(IdLinkHost)->SetText(S->LinkHost);
    GetControl(IdLinkTCPPort)->SetText(FormatStr("%d", S->LinkTCPPort));
    combo(IdLinkPort)->SetSelected(S->LinkPort);
    combo(IdLinkBaud)->SetSelected(S->LinkBaud);
    check(IdCommUseNet)->SetChecked(S->CommUseNet != 0);
    GetControl(IdCommHost)->SetText(S->CommHost);
    GetControl(IdCommTCPPort)->SetText(FormatStr("%d", S->CommTCPPort));
    combo(IdCommPort)->SetSelected(S->CommPort);
    combo(IdCommBaud)->SetSelected(S->CommBaud);
    check(IdCommLocalEcho)->SetChecked(S->CommLocalEcho);
    GetControl(IdCommTermChar)->SetText(S->CommTermChar);
}

// Reads every control into a local value first and then compares whole groups with the settings.
// Unusable input falls back to the old value instead of holding the dialog open, so the result is
// true in every case.
bool DlgGlobalSettings::Store()
{
    auto combo = [this](int id) { return dynamic_cast<WComboBox*>(GetControl(id))->GetSelected(); };
    auto check = [this](int id) { return dynamic_cast<WCheckBox*>(GetControl(id))->GetChecked(); };
    Settings& s = *S;
    int linkUseNet = check(IdLinkUseNet) ? 1 : 0;
    WString linkHost = GetControl(IdLinkHost)->GetText();
    int linkTcp = ReadPort(GetControl(IdLinkTCPPort)->GetText(), s.LinkTCPPort);
    // A negative selection means that no row is chosen, and the stored value is kept.
    int linkPort = combo(IdLinkPort) >= 0 ? combo(IdLinkPort) : s.LinkPort;
    int linkBaud = combo(IdLinkBaud) >= 0 ? combo(IdLinkBaud) : s.LinkBaud;
    // LinkChanged is raised only for a real difference: typing the same port again, or one that
    // ReadPort refuses, leaves it alone. The flag is not cleared here, so an earlier change stays
    // marked.
    if (linkUseNet != s.LinkUseNet || linkHost != s.LinkHost || linkTcp != s.LinkTCPPort || linkPort != s.LinkPort ||
        linkBaud != s.LinkBaud) {
        s.LinkUseNet = linkUseNet;
        s.LinkHost = linkHost;
        s.LinkTCPPort = linkTcp;
        s.LinkPort = linkPort;
        s.LinkBaud = linkBaud;
        s.LinkChanged = true;
    }
    int commUseNet = check(IdCommUseNet) ? 1 : 0;
    WString commHost = GetControl(IdCommHost)->GetText();
    int commTcp = ReadPort(GetControl(IdCommTCPPort)->GetText(), s.CommTCPPort);
    int commPort = combo(IdCommPort) >= 0 ? combo(IdCommPort) : s.CommPort;
    int commBaud = combo(IdCommBaud) >= 0 ? combo(IdCommBaud) : s.CommBaud;
    bool echo = check(IdCommLocalEcho);
    WString term = GetControl(IdCommTermChar)->GetText();
    // The terminal group has a flag of its own. A new echo choice or terminator alone raises
    // CommChanged and leaves LinkChanged untouched.
    if (commUseNet != s.CommUseNet || commHost != s.CommHost || commTcp != s.CommTCPPort || commPort != s.CommPort ||
        commBaud != s.CommBaud || echo != s.CommLocalEcho || term != s.CommTermChar) {
        s.CommUseNet = commUseNet;
        s.CommHost = commHost;
        s.CommTCPPort = commTcp;
        s.CommPort = commPort;
        s.CommBaud = commBaud;
        s.CommLocalEcho = echo;
        s.CommTermChar = term;
        s.CommChanged = true;
    }
    return true;
}

bool DlgGlobalSettings::Create(WWindow* owner, Settings* settings)
{
    // Set before the base class builds the dialog, since Fill reads the settings without a check;
    // a null pointer therefore ends the call here.
    S = settings;
    if (!S) return false;
    return WDialog::Create(owner);
}

bool RunTimeErrorInfo::AskLocate() const
{
    // Without an error or an address there is nothing to locate, so no box is shown. The false
    // result is the same as when the user cancels.
    if (ErrorNumber == 0 || AddressCount < 1 || !Addresses) return false;
    // Only the first address is shown and offered, however many were reported.
    WString text = FormatStr("Runtime error %d at address %d:\r\n", int(ErrorNumber), int(Addresses[0]));
    text += Message;
    text += "\r\n\r\nPress OK to locate the error.";
    return WMessageBox::Message(nullptr, text, "Execution Aborted",
                                WMB_OKCANCEL | WMB_ICONERROR | WMB_SYSTEMMODAL) == WIDOK;
}

void RunTimeErrorInfo::GetErrorText(WString& out) const
{
    // Number 0 means no error and gives an empty text without a lookup; out is overwritten either
    // way.
    out = ErrorNumber == 0 ? WString() : GetTLXRunErrMsg(int(ErrorNumber));
}

namespace {
const WControlSpec AboutControls[] = {
    {101, WKind::Label, "label_Product", "Quorvant V560 Controller Terminal", 10, 10, 160, 10},
    {102, WKind::Label, "label_Credits", "V560 tool set", 10, 24, 160, 10},
    {1, WKind::PushButton, "cb_OK", "OK", 65, 44, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
};
const WControlSpec ProductControls[] = {
    {101, WKind::Label, "label_Product", "Quorvant V560 Controller Terminal", 10, 10, 180, 10, WCS_CENTER},
    {102, WKind::Label, "label_Version", "Version 10.0", 10, 24, 180, 10, WCS_CENTER},
};
WFormSpec AboutSpec()
{
    WFormSpec s;
    s.resource = "ID_AboutBox2";
    s.name = "AboutBox2";
    s.caption = "About";
    s.w = 180;
    s.h = 64;
    s.controls = AboutControls;
    return s;
}
WFormSpec ProductSpec()
{
    WFormSpec s;
    s.resource = "ID_ProductInfo";
    s.name = "ProductInfo";
    s.caption = "";
    s.w = 200;
    s.h = 44;
    // A child window to be placed inside another one, so it has no caption text and no button.
    s.style = WFS_CHILD;
    s.controls = ProductControls;
    return s;
}
}  // namespace

AboutBox2::AboutBox2() : WDialog(AboutSpec()) {}

void AboutBox2::BindEvents()
{
    // The cast gives null if the name or the kind of control in the table no longer matches, and
    // then no handler is bound.
    if (auto* ok = dynamic_cast<WCommandButton*>(FindControl("cb_OK")))
        ok->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(1); return false; }, this);
}

ProductInfo::ProductInfo() : WForm(ProductSpec()) {}
