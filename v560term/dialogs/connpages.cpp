/*
 * Implements two settings pages, one for the terminal connection and one for the link, and the
 * ping both offer. On each page most controls are bound to fields of Data together with a change
 * flag, and OnCreatePage fills the lists whose positions are the stored values. The TCP port is
 * kept out of the binder: SetData loads it, Validate reports a bad entry, and GetData stores it,
 * expecting a valid number by then. A ping checks the host text, runs the system's ping as a child
 * process and shows what it printed.
 */
#include "v560term/dialogs/connpages.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/dialogs/settingspages.h"
#include "v560term/link/cmdline.h"
#include "wlib/WMessageBox.h"
#include "wlib/WUpDown.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawnp so that the
// child gets this program's environment.
extern char** environ;

namespace {
WFormSpec PageSpec(const char* resource, const char* name, std::span<const WControlSpec> controls)
{
    WFormSpec s;
    s.resource = resource;
    s.name = name;
    s.caption = "";
    s.w = 277;
    s.h = 179;
    s.style = WFS_CHILD | WFS_HIDDEN;
    s.controls = controls;
    return s;
}

// The lower bound leaves out the well-known ports 0 to 1023; the upper one is the largest 16-bit
// port number.
constexpr long MinTCPPort = 1024, MaxTCPPort = 65535;
// What a ping may print before the rest is dropped.
constexpr size_t MaxOutput = 1 << 20;

// Compares directly, so any int may be passed; std::isspace is undefined for values that are
// neither an unsigned char nor EOF.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The port box's check, with the page's own message box.
bool ValidatePort(SettingsPage& page, NumEdit* box)
{
    long v = 0;
    if (box->GetData(v)) return true;
    // The message belongs to the settings dialog when the page has one; a page without a dialog
    // owns it itself.
    WWindow* owner = page.GetDialog() ? static_cast<WWindow*>(page.GetDialog()) : &page;
    WMessageBox::Message(owner, "Port:\r\n" + box->GetErrMsg(), "Invalid Input", WMB_OK | WMB_ICONERROR);
    return false;
}
}  // namespace

namespace connpages {
bool IsValidHost(const WString& host)
{
    const std::string& h = host.str();
    if (h.empty() || h.size() > 253) return false;
    if (h.find(':') != std::string::npos) {
        in6_addr a;
        return inet_pton(AF_INET6, h.c_str(), &a) == 1;
    }
    // A leading '-' could be read as an option by a program that gets the name as an argument.
    if (h[0] == '-' || h[0] == '.') return false;
    for (char c : h)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return false;
    return h.find("..") == std::string::npos;
}

// Ten requests, so that the run ends by itself. "--" ends the options, and as each entry is a
// separate argument, no shell splits or expands the host.
WVector<WString> PingArguments(const WString& host) { return {"ping", "-c", "10", "--", host}; }

// Runs a program found through PATH and gathers its standard output and error output in one text.
// True means that it was started and has ended, whatever its exit status; on false, output is left
// as it was.
bool RunAndCollect(const WVector<WString>& argv, WString& output)
{
    if (argv.empty()) return false;
    int fds[2];
    // With O_CLOEXEC neither pipe end passes to a started program by itself. The copies made by
    // dup2 for 1 and 2 lose the flag, so the child keeps just those.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // An empty standard input, so a program that tries to read gets end of file and does not wait
    // for keys.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which stay unchanged until the spawn is over. The
    // cast is needed for the parameter type; posix_spawnp does not write to the arguments.
    for (const WString& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end has to go, or the pipe would never report end of file after the child
    // closes its own.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string out;
    bool open = true;
    // Takes what is in the pipe now without blocking: poll with a timeout of 0 tells whether read
    // would return at once. An interrupted read is tried again; end of file or another error
    // closes the matter for later calls.
    auto drain = [&] {
        while (open) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return;
            char buf[4096];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open = false;
                return;
            }
            // Output beyond the limit is still read but dropped, because a full pipe would stall
            // the child. With 1048000 bytes held and 4096 read, the 576 that fit are appended.
            if (out.size() < MaxOutput) out.append(buf, size_t(n) < MaxOutput - out.size() ? size_t(n) : MaxOutput - out.size());
        }
    };
    int status = 0;
    bool ended = false;
    // Done when the program has ended and what it left in the pipe is read;
    // a child it left behind holding the pipe open does not keep us waiting.
    wlib::WaitPumping(
        [&] {
            // Drained in every round, also while the program runs: a child blocked on a full pipe
            // would never end.
            drain();
            // Asked only until the child is reaped; after that the pid is no longer ours and
            // waitpid would fail.
            if (!ended) ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) return false;
            // Picks up what was written between the first drain and the end of the program.
            drain();
            return true;
        },
        -1, WPump::All);
    close(fds[0]);
    output = WString(out);
    return true;
}

// An empty host is ignored without a message, a malformed one is reported, and only a well-formed
// one reaches the child process. The page may lack a dialog; then there is nothing to lock and the
// page owns the messages.
void Ping(SettingsPage& page, const WString& host)
{
    if (host.IsEmpty()) return;
    DlgGlobalSettings* dlg = page.GetDialog();
    WWindow* owner = dlg ? static_cast<WWindow*>(dlg) : &page;
    if (!IsValidHost(host)) {
        WMessageBox::Message(owner,
                             FormatStr("Name or IP:\r\n\"%s\" is not a valid host name or address\r\n", host.c_str()),
                             "Invalid Input", WMB_OK | WMB_ICONERROR);
        return;
    }
    WString output;
    bool started;
    {
        // Unlocked on every way out of the wait.
        struct Locked {
            DlgGlobalSettings* D;
            explicit Locked(DlgGlobalSettings* d) : D(d) { if (D) D->Lock(); }
            ~Locked() { if (D) D->Unlock(); }
        } locked(dlg);
        started = RunAndCollect(PingArguments(host), output);
    }
    // The scope above has ended, so the dialog is already unlocked when the result appears.
    if (started) WMessageBox::Message(owner, output, "Ping", WMB_OK | WMB_ICONINFORMATION);
}

// Answers true for a typed white-space character and false for others. It sees single key presses
// only; IsValidHost still refuses a space that got into the text another way.
void NoWhiteSpace(WTextBox* box)
{
    box->CharacterPressEvent.Bind([](WObject*, WCharacterPressEventData* d) { return IsSpace(d->GetCharacter()); },
                                  box);
}
}  // namespace connpages

// ---- Comm -------------------------------------------------------------------------------

namespace {
// The ids 111 and 115 are not used, so an id cannot be worked out from the row. CreateControls
// attaches by these same numbers, and both places must change together.
const WControlSpec CommControls[] = {
    {101, WKind::DropDownList, "combo_baud", "", 58, 36, 70, 80, WCS_TABSTOP},
    {102, WKind::Label, "label_1", "Port:", 14, 22, 40, 8},
    {103, WKind::ComboBox, "combo_port", "", 58, 20, 70, 80, WCS_TABSTOP},
    {104, WKind::Label, "label_Baud", "Baudrate:", 14, 38, 40, 8},
    {105, WKind::ListBox, "lb_frame", "", 14, 64, 50, 44, WCS_TABSTOP},
    {106, WKind::CheckBox, "checkbox_RTSCTS", "RTS/CTS", 72, 66, 60, 10, WCS_TABSTOP},
    {107, WKind::CheckBox, "checkbox_LocalEcho", "Local Echo", 72, 80, 60, 10, WCS_TABSTOP},
    {108, WKind::GroupBox, "groupb_1", "Comm Settings", 7, 7, 130, 106},
    {109, WKind::Label, "label_2", "Frame: Databits Parity Stopbits", 14, 54, 118, 8},
    {110, WKind::GroupBox, "groupb_2", "ASCII Transfer", 142, 7, 128, 50},
    {112, WKind::TextBox, "textb_2", "", 205, 36, 45, 12, WCS_TABSTOP | WCS_NUMBER},
    {113, WKind::Label, "label_3", "Delay per line:", 149, 38, 54, 8},
    {114, WKind::Label, "label_4", "Termination:", 149, 22, 54, 8},
    {116, WKind::TextBox, "textb_1", "", 205, 20, 45, 12, WCS_TABSTOP | WCS_NUMBER},
    {117, WKind::OptionButton, "optb_RS232", "RS 232", 149, 70, 60, 10, WCS_TABSTOP | WCS_GROUP},
    {118, WKind::OptionButton, "optb_Network", "Network", 149, 84, 60, 10, WCS_TABSTOP},
    {119, WKind::TextBox, "textb_Host", "", 62, 128, 120, 12, WCS_TABSTOP},
    {120, WKind::Label, "label_5", "Name or IP:", 14, 130, 46, 8},
    {121, WKind::Label, "label_6", "Port:", 14, 148, 46, 8},
    {122, WKind::TextBox, "numedit_TCPPort", "", 62, 146, 40, 12, WCS_TABSTOP},
    {123, WKind::Label, "label_7", "(RS232 only)", 72, 96, 60, 8},
    {124, WKind::GroupBox, "frame_1", "", 142, 60, 128, 53},
    {125, WKind::GroupBox, "frame_2", "", 7, 116, 263, 56},
    {126, WKind::PushButton, "cb_Ping", "Ping", 200, 127, 50, 14, WCS_TABSTOP},
};
}  // namespace

DlgGlobalSettingsComm::DlgGlobalSettingsComm()
    : SettingsPage(PageSpec("ID_DlgGlobalSettingsComm", "DlgGlobalSettingsComm", CommControls))
{
}
DlgGlobalSettingsComm::~DlgGlobalSettingsComm() = default;

void DlgGlobalSettingsComm::CreateControls()
{
    Attach(combo_baud, 101);
    Attach(label_1, 102);
    Attach(combo_port, 103);
    Attach(label_Baud, 104);
    Attach(lb_frame, 105);
    Attach(checkbox_RTSCTS, 106);
    Attach(checkbox_LocalEcho, 107);
    Attach(groupb_1, 108);
    Attach(label_2, 109);
    Attach(groupb_2, 110);
    Attach(textb_2, 112);
    Attach(label_3, 113);
    Attach(label_4, 114);
    Attach(textb_1, 116);
    Attach(optb_RS232, 117);
    Attach(optb_Network, 118);
    Attach(textb_Host, 119);
    Attach(label_5, 120);
    Attach(label_6, 121);
    Attach(numedit_TCPPort, 122);
    Attach(label_7, 123);
    Attach(frame_1, 124);
    Attach(frame_2, 125);
    Attach(cb_Ping, 126);
}

void DlgGlobalSettingsComm::BindEvents()
{
    // The up-down controls sit on text boxes, so CreateControls must have attached those first.
    // The range of 0 to 255 lets the termination be any single byte value.
    updown_delay = std::make_unique<WUpDown>();
    updown_delay->CreateOn(this, "updown_delay", textb_2);
    updown_delay->SetRange(0, 999);
    updown_delay->SetWrap(true);
    updown_term = std::make_unique<WUpDown>();
    updown_term->CreateOn(this, "updown_term", textb_1);
    updown_term->SetRange(0, 255);
    updown_term->SetWrap(true);
    settingspages::DigitsOnly(textb_1);
    settingspages::DigitsOnly(textb_2);
    connpages::NoWhiteSpace(textb_Host);
    cb_Ping->ClickEvent.Bind(this, &DlgGlobalSettingsComm::OnPing);
}

// All bindings report to the one flag CommChanged. The list bindings store positions, so the order
// in which OnCreatePage adds the items must match the numbering in Settings. The two option
// buttons share one field, 0 for RS 232 and 1 for network.
void DlgGlobalSettingsComm::BindData()
{
    bool* flag = &Data->CommChanged;
    Binder.BindIndex(combo_baud, Data->CommBaud, flag);
    Binder.BindIndex(combo_port, Data->CommPort, flag);
    Binder.BindIndex(lb_frame, Data->CommFrame, flag);
    Binder.Bind(checkbox_RTSCTS, Data->CommRTSCTS, flag);
    Binder.Bind(checkbox_LocalEcho, Data->CommLocalEcho, flag);
    Binder.Bind(textb_2, Data->CommSendDelay, flag);
    Binder.Bind(textb_1, Data->CommTermChar, flag);
    Binder.Bind(optb_RS232, Data->CommUseNet, 0, flag);
    Binder.Bind(optb_Network, Data->CommUseNet, 1, flag);
    Binder.Bind(textb_Host, Data->CommHost, flag);
}

void DlgGlobalSettingsComm::OnCreatePage()
{
    // A stored number outside the list becomes -1, no selection, so a damaged or foreign setting
    // does not index past the items.
    auto index = [](int v, int count) { return v >= 0 && v < count ? v : -1; };
    lb_frame->Clear();
    for (int i = 0; i < Settings::MaxFrame; ++i) lb_frame->AddItem(Settings::GetFrameName(i));
    lb_frame->SetSelected(index(Data->CommFrame, Settings::MaxFrame));
    combo_port->Clear();
    for (int i = 0; i < Settings::MaxPort; ++i) combo_port->AddItem(Settings::GetPortName(i));
    combo_port->SetSelected(index(Data->CommPort, Settings::MaxPort));
    // Automatic detection is not offered for the terminal connection.
    combo_baud->Clear();
    for (int i = 0; i < Settings::MaxBaud - 1; ++i) combo_baud->AddItem(FormatStr("%d", int(Settings::GetBaud(i))));
    // The last baud index stands for automatic detection and has no item here, so the bound is one
    // lower than on the link page and that value selects nothing.
    combo_baud->SetSelected(index(Data->CommBaud, Settings::MaxBaud - 1));
    // The mask keeps the position in the control's range: 0x10D becomes 13.
    updown_term->SetPosition(int(Data->GetCommTermChar() & 0xFF));
    updown_delay->SetPosition(int(Data->GetCommSendDelay()));
}

void DlgGlobalSettingsComm::SetData(Settings& s) { numedit_TCPPort->SetData(s.CommTCPPort, MinTCPPort, MaxTCPPort); }

bool DlgGlobalSettingsComm::Validate() { return ValidatePort(*this, numedit_TCPPort); }

void DlgGlobalSettingsComm::GetData(Settings& s)
{
    long port = 0;
    bool ok = numedit_TCPPort->GetData(port);
    TERM_CHECK_AS(ok, "numedit_TCPPort->GetData(Data)", "DlgGlobalSettingsComm", 0);
    // The flag is set only for a port that really differs, so confirming the page unchanged does
    // not mark the connection as changed.
    if (ok && port != s.CommTCPPort) {
        s.CommTCPPort = int(port);
        s.CommChanged = true;
    }
}

bool DlgGlobalSettingsComm::OnPing(WObject*, WEventData*)
{
    // Takes the text as it stands in the box, so a host can be tried before the settings are
    // stored.
    connpages::Ping(*this, textb_Host->GetText());
    return true;
}

// ---- Link -------------------------------------------------------------------------------

namespace {
const WControlSpec LinkControls[] = {
    {101, WKind::DropDownList, "combo_baud", "", 58, 54, 70, 80, WCS_TABSTOP},
    {102, WKind::Label, "label_1", "Port:", 14, 40, 40, 8},
    {103, WKind::DropDownList, "combo_port", "", 58, 38, 70, 80, WCS_TABSTOP},
    {104, WKind::Label, "label_Baud", "Baudrate:", 14, 56, 40, 8},
    {105, WKind::GroupBox, "groupb_3", "Link Settings", 7, 7, 263, 100},
    {106, WKind::CheckBox, "checkbox_DSR", "Boot automatically after the transfer of a new operating system", 14, 116,
     256, 10, WCS_TABSTOP},
    {107, WKind::OptionButton, "optb_network", "Network", 140, 22, 60, 10, WCS_TABSTOP | WCS_GROUP},
    {108, WKind::OptionButton, "optb_rs232", "RS232", 14, 22, 60, 10, WCS_TABSTOP},
    {109, WKind::TextBox, "textb_Host", "", 188, 38, 76, 12, WCS_TABSTOP},
    {110, WKind::Label, "label_2", "Name or IP:", 140, 40, 46, 8},
    {111, WKind::Label, "label_3", "Port:", 140, 56, 46, 8},
    {112, WKind::TextBox, "numedit_tcpport", "", 188, 54, 40, 12, WCS_TABSTOP},
    {113, WKind::PushButton, "cb_Ping", "Ping", 214, 72, 50, 14, WCS_TABSTOP},
};
}  // namespace

DlgGlobalSettingsLink::DlgGlobalSettingsLink()
    : SettingsPage(PageSpec("ID_DlgGlobalSettingsLink", "DlgGlobalSettingsLink", LinkControls))
{
}
DlgGlobalSettingsLink::~DlgGlobalSettingsLink() = default;

void DlgGlobalSettingsLink::CreateControls()
{
    Attach(combo_baud, 101);
    Attach(label_1, 102);
    Attach(combo_port, 103);
    Attach(label_Baud, 104);
    Attach(groupb_3, 105);
    Attach(checkbox_DSR, 106);
    Attach(optb_network, 107);
    Attach(optb_rs232, 108);
    Attach(textb_Host, 109);
    Attach(label_2, 110);
    Attach(label_3, 111);
    Attach(numedit_tcpport, 112);
    Attach(cb_Ping, 113);
}

void DlgGlobalSettingsLink::BindEvents()
{
    connpages::NoWhiteSpace(textb_Host);
    cb_Ping->ClickEvent.Bind(this, &DlgGlobalSettingsLink::OnPing);
}

// Works like the terminal page's bindings but reports to LinkChanged, so the two connections are
// marked separately.
void DlgGlobalSettingsLink::BindData()
{
    bool* flag = &Data->LinkChanged;
    Binder.BindIndex(combo_baud, Data->LinkBaud, flag);
    Binder.BindIndex(combo_port, Data->LinkPort, flag);
    Binder.Bind(checkbox_DSR, Data->LinkAutoBoot, flag);
    Binder.Bind(optb_network, Data->LinkUseNet, 1, flag);
    Binder.Bind(optb_rs232, Data->LinkUseNet, 0, flag);
    Binder.Bind(textb_Host, Data->LinkHost, flag);
}

void DlgGlobalSettingsLink::OnCreatePage()
{
    auto index = [](int v, int count) { return v >= 0 && v < count ? v : -1; };
    // Outside service mode the port is shown but cannot be edited; Validate and GetData test the
    // same enabled state.
    numedit_tcpport->Enable(ServiceMode);
    combo_port->Clear();
    for (int i = 0; i < Settings::MaxPort; ++i) combo_port->AddItem(Settings::GetPortName(i));
    combo_port->SetSelected(index(Data->LinkPort, Settings::MaxPort));
    combo_baud->Clear();
    for (int i = 0; i < Settings::MaxBaud - 1; ++i) combo_baud->AddItem(FormatStr("%d", int(Settings::GetBaud(i))));
    // Added last, so that it gets index MaxBaud - 1. If MaxBaud were 8, the rates would take 0 to
    // 6 and "Auto" 7, which is why the selection below allows the full count.
    combo_baud->AddItem("Auto");
    combo_baud->SetSelected(index(Data->LinkBaud, Settings::MaxBaud));
    // Any value other than 0 counts as network, so exactly one of the two buttons is checked.
    optb_network->SetChecked(Data->LinkUseNet != 0);
    optb_rs232->SetChecked(Data->LinkUseNet == 0);
}

void DlgGlobalSettingsLink::SetData(Settings& s) { numedit_tcpport->SetData(s.LinkTCPPort, MinTCPPort, MaxTCPPort); }

bool DlgGlobalSettingsLink::Validate()
{
    // A disabled box is accepted unread: the user could not correct a stored port that is out of
    // range and would be stuck on the page.
    if (!numedit_tcpport->GetEnabled()) return true;
    return ValidatePort(*this, numedit_tcpport);
}

void DlgGlobalSettingsLink::GetData(Settings& s)
{
    // Leaves the stored port and the flag alone when the user had no way to edit them.
    if (!numedit_tcpport->GetEnabled()) return;
    long port = 0;
    bool ok = numedit_tcpport->GetData(port);
    TERM_CHECK_AS(ok, "numedit_tcpport->GetData(Data)", "DlgGlobalSettingsLink", 0);
    if (ok && port != s.LinkTCPPort) {
        s.LinkTCPPort = int(port);
        s.LinkChanged = true;
    }
}

bool DlgGlobalSettingsLink::OnPing(WObject*, WEventData*)
{
    connpages::Ping(*this, textb_Host->GetText());
    return true;
}
