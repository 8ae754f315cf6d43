/*
 * Edits a controller's network settings: the record is read from a file over the link into Cfg,
 * five tabbed pages show it, and OK packs it and writes it back. A page takes the record with
 * SetData, checks its input with Validate and hands it back with GetData; the dialog validates
 * before it collects, both when a tab is left and on OK. All pages work on the one Cfg, so what
 * one collects reaches the others at their next SetData. The result is 0, a link code, or -1 once
 * a reboot has been started, and NetworkConfig acts on its sign.
 */
#include "v560term/sysdlg/netconf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/editctrl.h"
#include "v560term/base/help.h"
#include "v560term/base/settings.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"
#include "v560term/main/FormTerm.h"
#include "v560term/commterm/TabComm.h"
#include "wlib/WMessageBox.h"

namespace {
const char* const CfgFile = "sys:network.cfg";
constexpr unsigned PageStyle = WFS_CHILD;

WFormSpec PageSpec(const char* resource, const char* name, std::span<const WControlSpec> controls)
{
    WFormSpec s;
    s.resource = resource;
    s.name = name;
    s.w = 240;
    s.h = 140;
    s.style = PageStyle;
    s.controls = controls;
    return s;
}

// The numbers are the ids that CreateControls attaches by, so table and method must change
// together.
const WControlSpec GeneralControls[] = {
    {101, WKind::CheckBox, "checkbox_NetworkEnabled", "Network enabled", 10, 8, 150, 10, WCS_TABSTOP},
    {102, WKind::OptionButton, "optb_DHCP", "Automatically obtain IP address settings using DHCP", 10, 24, 225, 10,
     WCS_GROUP | WCS_TABSTOP},
    {103, WKind::OptionButton, "optb_StaticIP", "Statically set IP addresses", 10, 38, 225, 10},
    {104, WKind::TextBox, "ipedit_ipaddr", "", 80, 64, 80, 12, WCS_TABSTOP},
    {105, WKind::TextBox, "ipedit_netmask", "", 80, 80, 80, 12, WCS_TABSTOP},
    {106, WKind::TextBox, "ipedit_dns", "", 80, 96, 80, 12, WCS_TABSTOP},
    {107, WKind::Label, "label_2", "Netmask:", 20, 82, 55, 8},
    {108, WKind::Label, "label_1", "IP-Address:", 20, 66, 55, 8},
    {109, WKind::Label, "label_3", "DNS-Server:", 20, 98, 55, 8},
    {110, WKind::GroupBox, "groupb_1", "", 10, 52, 220, 64},
};

std::vector<WControlSpec> MakeRoutingControls()
{
    static const char* const rowCaptions[] = {"Route 1:", "Route 2:", "Route 3:", "Route 4:", "Route 5:"};
    static const char* const labels[] = {"label_1", "label_2", "label_3", "label_4", "label_5"};
    static const char* const ip[] = {"ipedit_ip0", "ipedit_ip1", "ipedit_ip2", "ipedit_ip3", "ipedit_ip4"};
    static const char* const nm[] = {"ipedit_nm0", "ipedit_nm1", "ipedit_nm2", "ipedit_nm3", "ipedit_nm4"};
    static const char* const gw[] = {"ipedit_gw0", "ipedit_gw1", "ipedit_gw2", "ipedit_gw3", "ipedit_gw4"};
    std::vector<WControlSpec> c;
    // The labels stand 2 units below the top of their text boxes: route 3 has its label at 54 and
    // its boxes at 52.
    for (int i = 0; i < 5; ++i) c.push_back({101 + i, WKind::Label, labels[i], rowCaptions[i], 5, 22 + 16 * i, 32, 8});
    c.push_back({106, WKind::Label, "label_6", "IP-Address", 40, 8, 60, 8});
    c.push_back({107, WKind::Label, "label_7", "Netmask", 110, 8, 60, 8});
    c.push_back({108, WKind::Label, "label_8", "Gateway", 180, 8, 55, 8});
    for (int i = 0; i < 5; ++i) {
        // Each route takes three consecutive ids from 109 on, so route 3 (i = 2) has 115, 116 and
        // 117. NetConfRouting::CreateControls uses the same formula.
        c.push_back({109 + 3 * i, WKind::TextBox, ip[i], "", 40, 20 + 16 * i, 66, 12, WCS_TABSTOP});
        c.push_back({110 + 3 * i, WKind::TextBox, nm[i], "", 110, 20 + 16 * i, 66, 12, WCS_TABSTOP});
        c.push_back({111 + 3 * i, WKind::TextBox, gw[i], "", 180, 20 + 16 * i, 56, 12, WCS_TABSTOP});
    }
    return c;
}
// Lives as long as the program, because the page's constructor passes a span into it and a span
// does not own its elements.
const std::vector<WControlSpec> RoutingControls = MakeRoutingControls();

const WControlSpec SyslogControls[] = {
    {101, WKind::TextBox, "ipedit_syslog", "", 60, 8, 80, 12, WCS_TABSTOP},
    {102, WKind::TextBox, "numedit_Facility", "", 60, 24, 30, 12, WCS_TABSTOP},
    {103, WKind::TextBox, "textb_id", "", 60, 40, 80, 12, WCS_TABSTOP},
    {104, WKind::TextBox, "numedit_Marks", "", 60, 56, 60, 12, WCS_TABSTOP},
    {105, WKind::Label, "label_1", "Server:", 10, 10, 45, 8},
    {106, WKind::Label, "label_2", "Facility:", 10, 26, 45, 8},
    {107, WKind::Label, "label_3", "Id:", 10, 42, 45, 8},
    {108, WKind::Label, "label_4", "Marks:", 10, 58, 45, 8},
    {109, WKind::Label, "label_DHCPNote", "Note: only valid if not set via DHCP", 10, 78, 200, 8},
};
const WControlSpec HTTPControls[] = {
    {101, WKind::TextBox, "numedit_HTTPTasks", "", 60, 8, 20, 12, WCS_TABSTOP},
    {102, WKind::Label, "label_1", "HTTP Tasks:", 10, 10, 48, 8},
};
const WControlSpec NTPControls[] = {
    {101, WKind::TextBox, "ipedit_ntpserver", "", 60, 8, 80, 12, WCS_TABSTOP},
    {102, WKind::Label, "label_1", "NTP-Server:", 10, 10, 48, 8},
};

const WControlSpec DialogControls[] = {
    {101, WKind::PushButton, "cb_Ok", "OK", 95, 178, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    {102, WKind::PushButton, "cb_Cancel", "Cancel", 150, 178, 50, 14, WCS_TABSTOP},
    {103, WKind::PushButton, "cb_Help", "Help", 205, 178, 50, 14, WCS_TABSTOP},
    {104, WKind::TabControl, "tabctrl", "", 5, 5, 250, 166, WCS_TABSTOP},
};

WFormSpec DialogSpec()
{
    WFormSpec s;
    s.resource = "ID_DlgNetConf";
    s.name = "DlgNetConf";
    s.caption = "Network Configuration";
    s.w = 260;
    s.h = 197;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME;
    s.controls = DialogControls;
    return s;
}

void SetIP(IPEdit* box, uint32_t value) { box->SetData(value, false); }

uint32_t ReadIP(IPEdit* box, const char* text)
{
    unsigned long v = 0;
    bool ok = box->GetData(v);
    // The dialog calls Validate before GetData, so a failed read here is not a typing error. It
    // goes to the check with the text naming the box and the field.
    TERM_CHECK_AS(ok, text, __FILE__, __LINE__);
    return uint32_t(v);
}

long ReadNum(NumEdit* box, const char* text)
{
    long v = 0;
    bool ok = box->GetData(v);
    TERM_CHECK_AS(ok, text, __FILE__, __LINE__);
    return v;
}
}  // namespace

// ---- file ------------------------------------------------------------------------------

NetCfgData DefaultNetCfg()
{
    NetCfgData d{};
    DllNetCfgMakeDefault(&d);
    // Set after the library has filled the record, so that this value replaces the library's own.
    d.HTTPTasks = 4;
    return d;
}

// Returns 0 whenever cfg can be edited, including with defaults for a missing or unusable file.
// Another value is the link's error code; cfg then holds the defaults too.
int ReadNetCfg(WWindow* owner, NetCfgData& cfg)
{
    void* data = nullptr;
    uint32_t size = 0;
    int r = LinkReadFileData(owner, data, size, CfgFile, ShowProgress);
    if (r == 0) {
        // A file of another size is outside data like a record that does not
        // unpack: it gets the same box and the defaults.
        NetCfgData read{};
        // The order of the tests matters: the record is unpacked only from a block that exists and
        // has exactly the expected size. It goes into a local first, so a failed unpack leaves
        // nothing half filled in cfg.
        if (size != uint32_t(NetCfgDataSize()) || !data || DllNetCfgUnpack(data, &read) != 0) {
            ShowError(owner, "Invalid network configuration\r\nUsing defaults\r\n");
            cfg = DefaultNetCfg();
        } else {
            cfg = read;
        }
        return 0;
    }
    cfg = DefaultNetCfg();
    // Only result 8 together with reply error 29 passes silently with the defaults; any other
    // failure is shown and returned.
    if (r == 8 && DllCommGetReplyError() == 29) return 0;   // no such file yet
    ShowError(owner, GetCommErrMsg(r));
    return r;
}

int WriteNetCfg(WWindow* owner, const NetCfgData& cfg)
{
    // The library gives the packed size, which is also the size ReadNetCfg insists on, so a file
    // written here is accepted when read again.
    std::vector<uint8_t> buffer(static_cast<size_t>(NetCfgDataSize()));
    DllNetCfgPack(&cfg, buffer.data());
    int r = LinkWriteFileData(owner, buffer.data(), uint32_t(buffer.size()), CfgFile, ShowProgress | ShowErrors);
    // Flushed only after a complete write. The first failing step gives the result, and 0 means
    // that both went through.
    if (r == 0) r = LinkFlush(owner, "sys:", ShowProgress | ShowErrors);
    return r;
}

// ---- pages -----------------------------------------------------------------------------

bool NetConfPage::CheckIP(IPEdit* box, const char* prefix)
{
    // Only the success of the reading counts here; the value is dropped and read again by GetData.
    unsigned long v = 0;
    if (box->GetData(v)) return true;
    // The message belongs to the page's parent if there is one, else to the page itself.
    WWindow* owner = GetParentWindow() ? GetParentWindow() : this;
    WMessageBox::Message(owner, WString(prefix) + box->GetErrMsg(), "Invalid Input", WMB_OK | WMB_ICONERROR);
    return false;
}

bool NetConfPage::CheckNum(NumEdit* box, const char* prefix)
{
    long v = 0;
    if (box->GetData(v)) return true;
    WWindow* owner = GetParentWindow() ? GetParentWindow() : this;
    WMessageBox::Message(owner, WString(prefix) + box->GetErrMsg(), "Invalid Input", WMB_OK | WMB_ICONERROR);
    return false;
}

NetConfGeneral::NetConfGeneral() : NetConfPage(PageSpec("ID_NetConfGeneral", "NetConfGeneral", GeneralControls)) {}

void NetConfGeneral::CreateControls()
{
    Attach(checkbox_NetworkEnabled, 101);
    Attach(optb_DHCP, 102);
    Attach(optb_StaticIP, 103);
    Attach(ipedit_ipaddr, 104);
    Attach(ipedit_netmask, 105);
    Attach(ipedit_dns, 106);
}

void NetConfGeneral::BindEvents()
{
    // Fifteen characters hold the longest dotted address, four groups of three digits and three
    // dots.
    for (IPEdit* e : {ipedit_ipaddr, ipedit_netmask, ipedit_dns}) e->SetTextLimit(15);
    // One handler serves all three buttons: it reads the state after the click and lets
    // EnableControls derive everything else from it.
    auto click = [this](WObject*, WEventData*) {
        EnableControls(checkbox_NetworkEnabled->GetChecked(), optb_DHCP->GetChecked());
        return false;
    };
    checkbox_NetworkEnabled->ClickEvent.Bind(click, this);
    optb_DHCP->ClickEvent.Bind(click, this);
    optb_StaticIP->ClickEvent.Bind(click, this);
}

// Sets the marks as well as the enabling, so SetData can use it for a fresh record and the click
// handler for a changed one. The two option buttons are written as opposites and cannot both end
// up marked.
void NetConfGeneral::EnableControls(bool enabled, bool dhcp)
{
    checkbox_NetworkEnabled->SetChecked(enabled);
    optb_DHCP->SetChecked(dhcp);
    optb_StaticIP->SetChecked(!dhcp);
    optb_DHCP->Enable(ModMgr::GetIFVersion() >= 9);
    optb_StaticIP->Enable(enabled);
    // The boxes open only for a static setup of an enabled network. Closed boxes keep their
    // contents, which Validate and GetData still read.
    for (IPEdit* e : {ipedit_ipaddr, ipedit_netmask, ipedit_dns}) e->Enable(enabled && !dhcp);
}

void NetConfGeneral::SetData(const NetCfgData& cfg)
{
    SetIP(ipedit_ipaddr, cfg.LanAddr);
    SetIP(ipedit_netmask, cfg.LanNetMask);
    SetIP(ipedit_dns, cfg.DNSServer);
    EnableControls(cfg.Enabled != 0, cfg.UseDHCP != 0);
}

bool NetConfGeneral::Validate()
{
    // Stops at the first bad box, so one message appears at a time.
    return CheckIP(ipedit_ipaddr, "IP-Address:\r\n") && CheckIP(ipedit_netmask, "Netmask:\r\n") &&
           CheckIP(ipedit_dns, "DNS-Server:\r\n");
}

void NetConfGeneral::GetData(NetCfgData& cfg)
{
    cfg.LanAddr = ReadIP(ipedit_ipaddr, "ipedit_ipaddr->GetData (Cfg.LanAddr)");
    cfg.LanNetMask = ReadIP(ipedit_netmask, "ipedit_netmask->GetData (Cfg.LanNetMask)");
    cfg.DNSServer = ReadIP(ipedit_dns, "ipedit_dns->GetData (Cfg.DNSServer)");
    // Stored as exactly 1 or 0; SetData takes any value other than 0 as on.
    cfg.Enabled = checkbox_NetworkEnabled->GetChecked() ? 1 : 0;
    cfg.UseDHCP = optb_DHCP->GetChecked() ? 1 : 0;
}

NetConfRouting::NetConfRouting()
    : NetConfPage(PageSpec("ID_NetConfRouting", "NetConfRouting",
                           std::span<const WControlSpec>(RoutingControls.data(), RoutingControls.size())))
{
}

void NetConfRouting::CreateControls()
{
    // MakeRoutingControls creates five rows, so NC_MAX_ROUTES must not exceed five unless that
    // table grows with it.
    for (int i = 0; i < NC_MAX_ROUTES; ++i) {
        Attach(RouteControls[i].ip, 109 + 3 * i);
        Attach(RouteControls[i].nm, 110 + 3 * i);
        Attach(RouteControls[i].gw, 111 + 3 * i);
        for (IPEdit* e : {RouteControls[i].ip, RouteControls[i].nm, RouteControls[i].gw}) e->SetTextLimit(15);
    }
}

void NetConfRouting::SetData(const NetCfgData& cfg)
{
    // Routes can be edited only with a static setup, the same condition that opens the address
    // boxes of the General page.
    bool on = cfg.Enabled && !cfg.UseDHCP;
    for (int i = 0; i < NC_MAX_ROUTES; ++i) {
        const NetCfgRoute& r = cfg.Route[i];
        // A default route (address and netmask 0 through a gateway) stays visible.
        RouteControls[i].ip->SetData(r.Addr, r.Gateway != 0);
        RouteControls[i].nm->SetData(r.NetMask, r.Gateway != 0);
        RouteControls[i].gw->SetData(r.Gateway, false);
        for (IPEdit* e : {RouteControls[i].ip, RouteControls[i].nm, RouteControls[i].gw}) e->Enable(on);
    }
}

bool NetConfRouting::Validate()
{
    // The rows are checked from the top and the first bad box ends the check, with its message
    // already shown.
    for (auto& row : RouteControls)
        if (!CheckIP(row.ip, "IP-Address:\r\n") || !CheckIP(row.nm, "Netmask:\r\n") || !CheckIP(row.gw, "Gateway:\r\n"))
            return false;
    return true;
}

void NetConfRouting::GetData(NetCfgData& cfg)
{
    for (int i = 0; i < NC_MAX_ROUTES; ++i) {
        cfg.Route[i].Addr = ReadIP(RouteControls[i].ip, "RouteControls [i].ip->GetData (Cfg.Route[i].Addr)");
        cfg.Route[i].NetMask = ReadIP(RouteControls[i].nm, "RouteControls [i].nm->GetData (Cfg.Route[i].NetMask)");
        cfg.Route[i].Gateway = ReadIP(RouteControls[i].gw, "RouteControls [i].gw->GetData (Cfg.Route[i].Gateway)");
    }
}

NetConfSyslog::NetConfSyslog() : NetConfPage(PageSpec("ID_NetConfSyslog", "NetConfSyslog", SyslogControls)) {}

void NetConfSyslog::CreateControls()
{
    Attach(ipedit_syslog, 101);
    Attach(numedit_Facility, 102);
    Attach(textb_id, 103);
    Attach(numedit_Marks, 104);
    Attach(label_DHCPNote, 109);
    ipedit_syslog->SetTextLimit(15);
    // One less than the size, which leaves room for the closing zero; GetData applies the limit
    // again when it copies.
    textb_id->SetTextLimit(NC_SYSLOG_ID_SIZE - 1);
}

void NetConfSyslog::SetData(const NetCfgData& cfg)
{
    SetIP(ipedit_syslog, cfg.SysLogServer);
    numedit_Facility->SetData(long(cfg.SysLogFacility), 1, 23);
    // The length is bounded by the field, so an id that fills it without a zero is read no further
    // than its end.
    textb_id->SetText(WString(cfg.SysLogId, strnlen(cfg.SysLogId, sizeof cfg.SysLogId)));
    numedit_Marks->SetData(long(cfg.SysLogMarks), 0, 99999999);
    // Unlike the routes, these boxes stay open under DHCP; the note below the boxes then appears
    // to qualify them.
    bool on = cfg.Enabled != 0;
    ipedit_syslog->Enable(on);
    numedit_Facility->Enable(on);
    textb_id->Enable(on);
    numedit_Marks->Enable(on);
    label_DHCPNote->Show(cfg.UseDHCP != 0);
}

bool NetConfSyslog::Validate()
{
    return CheckNum(numedit_Facility, "Facility:\r\n") && CheckNum(numedit_Marks, "Marks:\r\n") &&
           CheckIP(ipedit_syslog, "Server:\r\n");
}

void NetConfSyslog::GetData(NetCfgData& cfg)
{
    cfg.SysLogFacility = uint32_t(ReadNum(numedit_Facility, "numedit_Facility->GetData (Data)"));
    cfg.SysLogMarks = uint32_t(ReadNum(numedit_Marks, "numedit_Marks->GetData (Data)"));
    cfg.SysLogServer = ReadIP(ipedit_syslog, "ipedit_syslog->GetData (Cfg.SysLogServer)");
    WString id = textb_id->GetText();
    // Clearing the whole field first removes the tail of a longer former id and supplies the
    // closing zero. If "router" is replaced by "ab", the field holds these two letters and zeros
    // after them.
    std::memset(cfg.SysLogId, 0, sizeof cfg.SysLogId);
    // At most size - 1 bytes are copied, so the last byte keeps the zero from the line above.
    std::memcpy(cfg.SysLogId, id.c_str(), std::min(id.size(), sizeof cfg.SysLogId - 1));
}

NetConfHTTP::NetConfHTTP() : NetConfPage(PageSpec("ID_NetConfHTTP", "NetConfHTTP", HTTPControls)) {}

void NetConfHTTP::CreateControls() { Attach(numedit_HTTPTasks, 101); }

void NetConfHTTP::SetData(const NetCfgData& cfg)
{
    numedit_HTTPTasks->SetData(long(cfg.HTTPTasks), 0, 6);
    // Depends on the network being enabled, not on how the addresses are obtained.
    numedit_HTTPTasks->Enable(cfg.Enabled != 0);
}

bool NetConfHTTP::Validate() { return CheckNum(numedit_HTTPTasks, "HTTPTasks:\r\n"); }

void NetConfHTTP::GetData(NetCfgData& cfg)
{
    cfg.HTTPTasks = uint32_t(ReadNum(numedit_HTTPTasks, "numedit_HTTPTasks->GetData (Data)"));
}

NetConfNTP::NetConfNTP() : NetConfPage(PageSpec("ID_NetConfNTP", "NetConfNTP", NTPControls)) {}

void NetConfNTP::CreateControls()
{
    Attach(ipedit_ntpserver, 101);
    ipedit_ntpserver->SetTextLimit(15);
}

void NetConfNTP::SetData(const NetCfgData& cfg)
{
    // Support for NTP alone decides here, whatever the record says about the network or DHCP;
    // without it the box is neither filled nor opened.
    bool ntp = NetCfgSupportsNTP();
    if (ntp) SetIP(ipedit_ntpserver, cfg.NTPServer);
    ipedit_ntpserver->Enable(ntp);
}

bool NetConfNTP::Validate() { return CheckIP(ipedit_ntpserver, "IP-Address:\r\n"); }

void NetConfNTP::GetData(NetCfgData& cfg)
{
    cfg.NTPServer = ReadIP(ipedit_ntpserver, "ipedit_ntpserver->GetData (Cfg.NTPServer)");
}

// ---- dialog ----------------------------------------------------------------------------

DlgNetConf::DlgNetConf() : WDialog(DialogSpec()) {}

DlgNetConf::~DlgNetConf() = default;

bool DlgNetConf::Create(WWindow* owner)
{
    // Read before any window exists, because OnCreate fills the pages from Cfg.
    int r = ReadNetCfg(owner, Cfg);
    if (r != 0) {
        // No dialog appears in this case. The link code is left as the result, so the caller finds
        // it with GetResult just as after a dialog that ran.
        Result = r;
        return true;
    }
    return WDialog::Create(owner);
}

void DlgNetConf::BindEvents()
{
    // Must be set here, since OnCreate, bound on the next line, already inserts the tabs through
    // it.
    tabctrl = dynamic_cast<WTabControl*>(FindControl("tabctrl"));
    CreateEvent.Bind(this, &DlgNetConf::OnCreate);
    dynamic_cast<WCommandButton*>(FindControl("cb_Ok"))->ClickEvent.Bind([this](WObject*, WEventData*) {
        OnOk();
        return true;
    }, this);
    dynamic_cast<WCommandButton*>(FindControl("cb_Cancel"))->ClickEvent.Bind([this](WObject*, WEventData*) {
        // Cancel gives 0, the same as settings saved without a reboot: in both cases the
        // controller runs on unchanged and no connection has to be cut.
        EndDialog(0);
        return true;
    }, this);
    CancelEvent.Bind([this](WObject*, WEventData*) { EndDialog(0); return true; }, this);
    CloseEvent.Bind([this](WObject*, WEventData*) { EndDialog(0); return true; }, this);
    dynamic_cast<WCommandButton*>(FindControl("cb_Help"))->ClickEvent.Bind([this](WObject*, WEventData*) {
        ShowHelp();
        return true;
    }, this);
    tabctrl->SelectChangingEvent.Bind([this](WObject*, WTabEventData* e) {
        // Leaving a page checks and collects it; then every page shows the
        // record again, so the enabling rules follow the General page.
        NetConfPage* leaving = e->From >= 0 && e->From < 5 ? Page(e->From) : nullptr;
        if (leaving) {
            // True holds the tab change back, so the user stays on the page whose input was just
            // reported.
            if (!leaving->Validate()) return true;
            leaving->GetData(Cfg);
        }
        // Has to follow GetData, or the old record would overwrite what was just typed. The other
        // pages lose nothing, as theirs was collected when they were left.
        for (NetConfPage* p : Pages) p->SetData(Cfg);
        return false;
    }, this);
}

bool DlgNetConf::OnCreate(WObject*, WEventData*)
{
    // The order must match Page(i) and the help topics in ShowHelp, which go by the same index.
    static const char* const Tabs[] = {"General", "Routing", "Syslog", "HTTP", "NTP"};
    for (int i = 0; i < 5; ++i) {
        tabctrl->InsertItem(i, Tabs[i]);
        // Each page is created before the tab control takes it, and all of them before SetData
        // below, which writes to controls that exist only then.
        Page(i)->Create(this);
        tabctrl->Attach(i, Page(i));
    }
    for (NetConfPage* p : Pages) p->SetData(Cfg);
    return false;
}

void DlgNetConf::OnOk()
{
    // Every page is checked before the first one is collected, so bad input on a later page leaves
    // Cfg as it was and the dialog open.
    for (NetConfPage* p : Pages)
        if (!p->Validate()) return;
    for (NetConfPage* p : Pages) p->GetData(Cfg);
    int r = WriteNetCfg(this, Cfg);
    // The write has been asked to show its own errors, so the dialog just ends with the code. The
    // question about rebooting is put only for settings that were really stored.
    if (r != 0) {
        EndDialog(r);
        return;
    }
    int answer = WMessageBox::Message(this, "To activate the new settings\r\nyou must reboot the controller\r\n\r\nReboot now?",
                                      "Network settings have changed", WMB_YESNO | WMB_ICONQUESTION);
    if (answer == WIDYES) {
        r = LinkReboot(this, ShowProgress | ShowErrors);
        // The -1 tells NetworkConfig that the controller is rebooting; a reboot that failed passes
        // on its link code instead.
        EndDialog(r == 0 ? -1 : r);
        return;
    }
    // Answered with no: the settings are stored and wait for the next reboot.
    EndDialog(0);
}

void DlgNetConf::ShowHelp()
{
    static const int Topics[] = {10, 11, 12, 13};
    int tab = tabctrl->GetSelected();
    // The first four tabs have their own topics, so "Routing" (1) shows 11. "NTP" (4) and no
    // selection at all show topic 9.
    ShowContextHelp(tab >= 0 && tab < 4 ? Topics[tab] : 9);
}

void NetworkConfig(FormTerm& form)
{
    DlgNetConf dlg;
    dlg.Create(&form);
    int code = dlg.GetResult();
    // Also covers a record that could not be read, since Create leaves that link code as the
    // result.
    if (code >= 0) {
        form.HandleLinkResult(code);
        return;
    }
    // Reached only with a negative result, that is after a reboot was started. Connections over
    // the network are cut here; one that does not use it is left alone.
    Settings* s = GlobalSettings;
    if (s && s->LinkUseNet && form.IsLinkConnected()) form.LinkCut();
    // Tested apart from the link, because either of the two can use the network without the other.
    if (s && s->CommUseNet && TerminalIsConnected()) form.CommCut();
}
