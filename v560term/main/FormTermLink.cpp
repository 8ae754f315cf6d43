// The link and the terminal connection: connecting, cutting, the controller's
// interface version and the two panes of the status bar.
#include <cstring>
#include <vector>

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/base/settings.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/V560SysInfo.h"
#include "v560term/link/watch.h"
#include "v560term/main/FormTerm.h"
#include "v560term/main/FormLaunch.h"
#include "v560term/commterm/TabComm.h"
#include "v560term/dialogs/dialogs.h"
#include "wlib/WMessageBox.h"

namespace {
struct Pane {
    int Width, CaptionLeft, PictureLeft, StateLeft;
};
const Pane Panes[2] = {{260, 2, 30, 50}, {260, 5, 45, 65}};

// Supported controller interface versions.
constexpr uint32_t SupportedLibVersion = 10;
// Reloads one check makes for a controller whose version changes meanwhile.
constexpr int MaxReloads = 2;
// The controller's answer to a request it takes only with its program stopped.
constexpr uint32_t ControllerErrIPRunning = 1;

// Where a link goes, as the user named it: "host:port" or the port's name.
WString LinkPlace(const WString& address, int speed)
{
    if (std::strncmp(address.c_str(), "link:", 5) == 0) return FormatStr("%s:%d", address.Substring(5).c_str(), speed);
    return address;
}

// The interface versions a controller reported, in their order: "6, then 8".
WString VersionsSeen(const std::vector<uint32_t>& seen)
{
    WString out;
    for (size_t i = 0; i < seen.size(); ++i)
        out += FormatStr(i == 0 ? "%lu" : ", then %lu", (unsigned long)seen[i]);
    return out;
}
}  // namespace

int FormTerm::StatusPanesWidth() { return Panes[0].Width + Panes[1].Width; }

void FormTerm::BuildStatusBar()
{
    WStatusBar* sb = GetStatusBar();
    if (!sb) return;
    int h = sb->GetHeight() - 6;
    WLabel* captions[2] = {label_1, label_2};
    WLabel* states[2] = {label_linkStatus, label_CommStatus};
    ConnectStatusBox* pictures[2] = {LinkStatusBox, CommStatusBox};
    int x = 0;
    for (int i = 0; i < 2; ++i) {
        const Pane& p = Panes[i];
        if (captions[i]) sb->AddChild(captions[i], x + p.CaptionLeft, 3, p.PictureLeft - p.CaptionLeft, h);
        if (pictures[i]) sb->AddChild(pictures[i], x + p.PictureLeft, 3, h, h);
        if (states[i]) {
            states[i]->SetText("");
            sb->AddChild(states[i], x + p.StateLeft, 3, p.Width - p.StateLeft - 10, h);
        }
        x += p.Width;
    }
    sb->SetParts({260, 520, -1});
}

bool FormTerm::HandleLinkResult(int code)
{
    if (code == 0) {
        if (!LinkConnected) ShowLinkState(true);
        return true;
    }
    // A reply of the controller, a local file, a stop the user declined, a
    // read left out at the close: the link stays (the close lets it go).
    if ((code >= 7 && code <= 11) || code == LinkDeclined || code == LinkClosing) return false;
    if (LinkConnected) LinkCut();
    return false;
}

// The link follows the result first (a failure of the link itself cuts it),
// so that the box finds the link shown as it is and a notice served in the
// box's loop reads nothing through a link that is gone. The connect's reads
// tell their first failure only: one box a connect.
void FormTerm::TellLinkFailure(WWindow* owner, int code, const WString& text)
{
    HandleLinkResult(code);
    // Once the close has cut a command, what fails after it failed for the
    // cut, which the close's box tells; a read left out at the close is no news.
    if ((CT && CT->CutByTheClose()) || code == LinkClosing) return;
    if (ReadingConnectSets) {
        if (ConnectFailureTold) return;
        ConnectFailureTold = true;
    }
    ShowError(owner ? owner : this, text);
}

bool FormTerm::LinkConnect()
{
    TERM_CHECK(!LinkConnected, __FILE__, __LINE__);
    Settings* s = GlobalSettings;
    if (!s->LinkUseNet && s->IsLinkAutoBaud()) {
        // The rate found makes the connect, which is then checked as every
        // connect is: the libraries and the TALIX version follow the
        // controller, and its sets are read (after its graph output is stopped).
        if (!LinkAutoBaudConnect()) return false;
        return CheckConnectedController();
    }
    if (s->LinkUseNet) {
        label_linkStatus->SetText(FormatStr("%s:%lu", s->LinkHost.c_str(), (unsigned long)s->LinkTCPPort));
        // A network link is made on libraries of interface 6 or later; the
        // check then follows the controller (the reconnect of a reload keeps
        // the libraries of the version the controller has reported).
        if (ModMgr::GetIFVersion() < 6) {
            StopWatchThread();
            ModMgr::SetIFVersion(10);
            StartWatchThread();
        }
    }
    LinkMadeWith = s->GetLinkPortOrBaud();
    if (!ConnectAs(s->GetLinkConnection(), int(LinkMadeWith))) return false;
    return CheckConnectedController();
}

bool FormTerm::ConnectAs(const WString& address, int speed)
{
    LinkAddress = address;
    LinkSpeed = speed;
    int code = ::LinkConnect(this, address, uint32_t(speed), 3);
    if (code != 0) return HandleLinkResult(code);
    // Held, and shown connected once the controller check has passed.
    LinkConnected = true;
    // A close asked meanwhile reads nothing more; it lets the link go.
    if (CloseAsked()) return false;
    if (CheckingController) ShowLinkLabel();
    return true;
}

// The controller check that ends every connect. The event loop runs while it
// waits for the controller: a cut made meanwhile stands, whatever the check
// then found. Until it has decided, the link is not shown connected, and a
// run-time error notice served in its waits is kept: it is handled as usual
// once the check has passed. A change of the libraries within the check
// connects the link again, and the check goes on on that link.
bool FormTerm::CheckConnectedController()
{
    if (CloseAsked()) return false;
    const bool outer = !CheckingController;
    if (outer) NoticeDuringCheck = WString();
    CheckingController = true;
    ShowLinkLabel();
    bool refused = false;
    bool ok = CheckIFVersion(0, 0, &refused);
    if (outer) {
        CheckingController = false;
        ShowLinkLabel();
    }
    WString notice;
    if (outer) std::swap(notice, NoticeDuringCheck);
    if (!ok && !refused && LinkConnected) {
        // Refused without a box of its own: shown cut first, as Link Cut does.
        ShowLinkState(false);
        refused = true;
    }
    if (refused) {
        // Shown cut before its box, the controller stayed connected
        // underneath while the box was open: now it is let go, unless a
        // connect made meanwhile holds the link again.
        if (!LinkConnected) {
            LinkDisConnect(this, 0);
            TellWhatTheLinkLeft();
        }
        return false;
    }
    if (!LinkConnected) return false;
    ShowLinkState(true);
    if (!notice.IsEmpty()) PostToMainForm(std::make_unique<EvControllerMsg>(11, notice, 0));
    ReadControllerSets();
    return LinkConnected;
}

// A controller may carry its own settings sets: they are read as soon as the
// link to it is up, after the graph output the controller may still send
// from an earlier link is stopped. A failure of any of these reads goes
// through the link result (a lost link is cut, and nothing more is read
// through it); the first one alone gets a box. A stop the controller
// refuses only leaves the Graph page's output unknown, as it shows.
void FormTerm::ReadControllerSets()
{
    ReadingConnectSets = true;
    ConnectFailureTold = false;
    StopGraphAtConnect();
    if (LinkConnected)
        if (auto* p = dynamic_cast<TabComm*>(Pages[TabCommMsg])) p->ReadRemoteSet(true);
    if (LinkConnected)
        if (auto* p = dynamic_cast<FormGraph*>(Pages[TabGraph])) p->ReadRemoteSets();
    ReadingConnectSets = false;
}

// A refused stop leaves the output unknown, as the Graph page shows; a
// failure of the link cuts it and is told.
void FormTerm::StopGraphAtConnect()
{
    auto* p = dynamic_cast<FormGraph*>(Pages[TabGraph]);
    if (!p) return;
    const int r = p->StopAtConnect();
    if (r != 0 && (r < 7 || r > 11)) TellLinkFailure(this, r, GetCommErrMsg(r));
}

// The cut is shown the moment it is chosen. Its waits serve the GUI's queue,
// so a controller notice posted before it is handled inside them: it must
// find the link going, not read through it (nor report the closing port).
void FormTerm::LinkCut()
{
    if (!LinkConnected) return;
    const bool userMsgOn = UserMsgOn;
    UserMsgOn = false;
    ShowLinkState(false);
    // Once the user has asked to close, nothing more is asked of a
    // controller that may be gone: the close does not switch them off either.
    if (userMsgOn && !CloseAsked()) LinkSendString(this, 10001, "0", 3);
    LinkDisConnect(this, 3);
    TellWhatTheLinkLeft();
}

// Once the link is closed, the messages the library still holds and the
// count of those it dropped are told before its end is over: they belong to
// the link that brought them, not to the next one (whose connect would drop
// them and tell them as its own loss), and a quit would never tell them.
void FormTerm::TellWhatTheLinkLeft()
{
    if (WT) WT->Drain(10000);
}

// A serial link whose settings still name its port and rate (a change of
// other link settings, or of none) is made again as it was: at the rate it
// runs at, which Link AutoBaud may have found apart from the settings.
// Otherwise the settings make the new link.
void FormTerm::LinkReconnect()
{
    Settings* s = GlobalSettings;
    const bool asItWas = LinkConnected && !s->LinkUseNet && s->GetLinkConnection() == LinkAddress &&
                         s->GetLinkPortOrBaud() == LinkMadeWith;
    const WString address = LinkAddress;
    const int speed = LinkSpeed;
    if (LinkConnected) LinkCut();
    if (!asItWas) {
        LinkConnect();
        return;
    }
    if (ConnectAs(address, speed)) CheckConnectedController();
}

void FormTerm::ShowLinkState(bool held)
{
    LinkConnected = held;
    const bool connected = LinkShownConnected();
    if (Launch) Launch->SetLinkConnected(connected);
    if (LinkStatusBox) LinkStatusBox->SetConnected(connected);
    if (auto* p = dynamic_cast<TabFormTLX2*>(Pages[TabExec])) p->EnableRetrieve(connected);
    if (auto* p = dynamic_cast<TabFormCFG2*>(Pages[TabConfig])) p->EnableLinkButtons(connected);
    if (auto* p = dynamic_cast<FormGraph*>(Pages[TabGraph])) p->SetLinkState(connected);
    if (auto* p = dynamic_cast<TabFormUserMsg*>(Pages[TabUserMsg])) p->EnableInput(connected);
    if (auto* p = dynamic_cast<TabComm*>(Pages[TabCommMsg])) p->SetLinkState(connected);
    ShowLinkLabel();
}

// The link pane's text: where the link goes, and while the connect's check
// waits for the controller (which may take seconds), that it is checking.
void FormTerm::ShowLinkLabel()
{
    Settings* s = GlobalSettings;
    if (!s || !label_linkStatus) return;
    if (LinkConnected && CheckingController) {
        label_linkStatus->SetText("Checking controller ...");
        return;
    }
    const bool connected = LinkShownConnected();
    if (connected) {
        // The link as it was made: settings loaded or changed since then
        // name the next link, not this one.
        if (std::strncmp(LinkAddress.c_str(), "link:", 5) == 0)
            label_linkStatus->SetText(LinkPlace(LinkAddress, LinkSpeed));
        else
            label_linkStatus->SetText(FormatStr("%s / %d baud", LinkAddress.c_str(), LinkSpeed));
        return;
    }
    WString port = s->GetLinkConnection();
    if (s->LinkUseNet) {
        label_linkStatus->SetText(FormatStr("%s:%lu", s->LinkHost.c_str(), (unsigned long)s->LinkTCPPort));
    } else {
        LinkSpeed = int(s->GetLinkPortOrBaud());
        label_linkStatus->SetText(LinkSpeed != 0 ? FormatStr("%s / %d baud", port.c_str(), LinkSpeed)
                                                 : FormatStr("%s / Auto", port.c_str()));
    }
}

// The controller's interface version decides the libraries and the TALIX
// version. A controller the terminal cannot serve is refused, and the link
// is then shown cut.
bool FormTerm::ControllerIFVersionOK(unsigned required, unsigned op) { return CheckIFVersion(required, op, nullptr); }

// With refused given (the check of a connect), a controller the check
// refuses (of a version the terminal does not serve, or answering the
// check's reads with an error) is shown cut before the box that says why, as
// Link Cut shows a cut: the box's loop serves the GUI's queue, and a
// controller notice handled there must find the link going, not read through
// it (and refuse the controller in a second box). refused then tells the
// caller to let the link go.
bool FormTerm::CheckIFVersion(unsigned required, unsigned op, bool* refused)
{
    // At a connect a failed read is reported here, once the link shows what
    // became of it, not by the link command.
    const int flags = refused ? 0 : 2;
    // A read of the connect that the close cut or left out changed nothing
    // and failed only for the close: no news to the user who closed.
    auto readFailed = [this, refused](int code) {
        if (!refused || code == LinkClosing || (CT && CT->CutByTheClose())) return HandleLinkResult(code);
        const WString why = GetCommErrMsg(code);
        if (code >= 7 && code <= 11 && LinkConnected) {
            ShowLinkState(false);
            *refused = true;
        } else {
            HandleLinkResult(code);
        }
        ShowError(this, why);
        return false;
    };
    // An older controller answers the version only with its program
    // stopped; -1: the user keeps it running, else the stop's result.
    auto askStop = [this] {
        const WString q = FormatStr("The controller on the link to %s tells its interface version only while its "
                                    "program is stopped (a controller before interface 6).\r\n\r\nStop the "
                                    "program now?",
                                    LinkPlace(LinkAddress, LinkSpeed).c_str());
        if (AskYesNo(this, q, "Connect") != WIDYES) return -1;
        return LinkStop(this, ShowProgress);
    };
    NextGen = false;
    uint32_t version = 0;
    std::vector<uint32_t> seen;
    // A reload connects the link again, to whatever answers there then: the
    // libraries follow the version read on that link until they match it.
    // A controller that reports another version at every connect is refused.
    for (int reloads = 0;; ++reloads) {
        int code = LinkGetIFVersion(this, version, flags & ~ShowErrors);
        if (code == COMM_REPLY_ERROR && DllCommGetReplyError() == ControllerErrIPRunning) {
            // The first read of a link never stops the program, and an older
            // controller answers it only with its program stopped: the
            // program is stopped only when the user says so.
            const int stop = LinkConnected ? askStop() : -1;
            if (stop < 0) {
                if (refused && LinkConnected) {
                    ShowLinkState(false);
                    *refused = true;
                }
                return false;
            }
            code = stop;
            if (code == 0) code = LinkGetIFVersion(this, version, flags & ~ShowErrors);
        }
        if (code != 0) {
            if (!refused) ShowError(this, GetCommErrMsg(code));
            return readFailed(code);
        }
        seen.push_back(version);
        const bool known = version >= 3 && version <= SupportedLibVersion && V560SysInfo::HasLayout(version);
        WString why;
        const bool served = known && ModMgr::CanServe(version, &why);
        const bool changing = served && version != ModMgr::GetIFVersion() && reloads == MaxReloads;
        if (!served || changing) {
            if (refused && LinkConnected) {
                ShowLinkState(false);
                *refused = true;
            }
            // A version the terminal knows but cannot load names what is missing.
            if (changing)
                ShowError(this, FormatStr("The controller on the link to %s reports another interface version at every "
                                          "connect (%s): it is not served.\r\nIf it is restarting, connect again "
                                          "once it has restarted.",
                                          LinkPlace(LinkAddress, LinkSpeed).c_str(), VersionsSeen(seen).c_str()));
            else if (known)
                ShowError(this, why);
            else
                ShowError(this, FormatStr("Version Mismatch!\r\nTerminal Version (%u) does not support the Controller "
                                          "Interface Version (%lu)",
                                          TerminalMajorVersion, (unsigned long)version));
            return false;
        }
        if (version == ModMgr::GetIFVersion()) break;
        SetIFVersion(version);
        if (!LinkConnected) return false;
        // Outside a connect's check the reconnect was checked as a connect.
        if (!CheckingController) return RequiredVersionOK(required, op);
    }
    if (version >= 10) {
        V560SysInfo info(version);
        int code = LinkSysInfo(this, &info, flags);
        if (code != 0) return readFailed(code);
        NextGen = (info.GetFlags() & 0x40) != 0;
        DllCfgNextGen(NextGen ? 1 : 0);
    }
    SetTalixVersionForIF(version, NextGen ? 1 : 0);
    return RequiredVersionOK(required, op);
}

bool FormTerm::RequiredVersionOK(unsigned required, unsigned op)
{
    if (required == 0) return true;
    uint32_t v = ModMgr::GetIFVersion();
    bool ok = false;
    switch (op) {
    case 0: ok = v == required; break;
    case 1: ok = v != required; break;
    case 2: ok = v < required; break;
    case 3: ok = v <= required; break;
    case 4: ok = v > required; break;
    case 5: ok = v >= required; break;
    default: TermCheckFailed("Check failed: ", "Invalid operator in ControllerIFVersionOK", 0, __FILE__, __LINE__);
    }
    if (!ok) ShowError(this, FormatStr("Function not supported in Controller Version %lu", (unsigned long)v));
    return ok;
}

// The link made on the old libraries ends on them, as Link Cut ends it,
// while the watch thread still takes what it brought: the reload would throw
// that away untold, and the new link is not the one to tell it. The link is
// then made again as it was: the same port or host at the same speed (a rate
// that Link AutoBaud found need not be the settings' one). Within a
// connect's check that check goes on on the new link; elsewhere the new link
// is checked as every connect is.
void FormTerm::SetIFVersion(uint32_t version)
{
    if (ModMgr::GetIFVersion() == version) return;
    const bool reconnect = LinkConnected;
    const WString address = LinkAddress;
    const int speed = LinkSpeed;
    if (reconnect) LinkCut();
    StopWatchThread();
    ModMgr::SetIFVersion(version);
    const bool again = reconnect && ConnectAs(address, speed);
    StartWatchThread();
    if (again && !CheckingController) CheckConnectedController();
}

void FormTerm::SetTalixVersionForIF(uint32_t version, uint32_t hw)
{
    TERM_CHECK_AS(version > 2 && version <= SupportedLibVersion, "NewIFVersion > 2 && NewIFVersion <= SupportedLibVersion",
                  __FILE__, __LINE__);
    uint32_t talix = IFVersionToTalixVersion(version);
    if (GetTalixVersion() == talix && GetTalixHw() == hw) return;
    SetTalixVersion(talix, hw);
    if (Launch) Launch->UpdateVersion();
    if (Projects) SetBuildProject(true, CurrentProject());
}

WString FormTerm::CommStateText() const
{
    Settings* s = GlobalSettings;
    if (s->CommUseNet) return FormatStr("%s:%lu", s->CommHost.c_str(), (unsigned long)s->CommTCPPort);
    return FormatStr("%s / %d baud", s->GetCommPort().c_str(), int(s->GetCommBaud()));
}

void FormTerm::ShowCommState()
{
    bool connected = TerminalIsConnected();
    if (CommStatusBox) CommStatusBox->SetConnected(connected);
    if (label_CommStatus && GlobalSettings) {
        label_CommStatus->SetText(CommStateText());
        label_CommStatus->SetTextColor(connected ? WRGB(0, 0, 0) : WRGB(128, 128, 128));
    }
    if (Launch) Launch->SetCommConnected(connected);
    if (auto* p = dynamic_cast<TabComm*>(Pages[TabCommMsg])) p->SetCommState(connected);
}

void FormTerm::CommCut()
{
    if (!TerminalIsConnected()) return;
    TerminalDisconnect();
    ShowCommState();
}

void FormTerm::OnCommConnect()
{
    // Local echo and the line terminator as the settings are now: a change
    // made while the connection was closed holds from this connect on.
    if (Settings* s = GlobalSettings; s && !TerminalIsConnected())
        if (auto* c = dynamic_cast<TabComm*>(Pages[TabCommMsg])) {
            c->SetLocalEcho(s->CommLocalEcho);
            c->SetTermChar(int(s->GetCommTermChar()));
        }
    if (!TerminalIsConnected()) TerminalConnect();
    ShowCommState();
}

void FormTerm::ConnectLinkToHost(const WString& host)
{
    Settings* s = GlobalSettings;
    if (LinkConnected && s->LinkUseNet && s->LinkHost == host) return;
    s->LinkUseNet = 1;
    s->LinkHost = host;
    SaveSettings();
    LinkReconnect();
}

void FormTerm::ConnectCommToHost(const WString& host)
{
    Settings* s = GlobalSettings;
    if (TerminalIsConnected() && s->CommUseNet && s->CommHost == host) return;
    if (TerminalIsConnected()) TerminalDisconnect();
    s->CommUseNet = 1;
    s->CommHost = host;
    ShowCommState();
    SaveSettings();
}

// Tries the table's rates from the highest down and keeps the first that the
// controller answers. The link found is held, not yet shown connected: the
// caller shows it, or checks the controller first. A link that is up ends
// first as Link Cut ends it: what it brought is told on it, where the first
// try's connect would drop it and count it as the new link's loss.
bool FormTerm::LinkAutoBaudConnect()
{
    uint32_t rates[7];
    int n = 0;
    for (int i = 5; i >= 0; --i) rates[n++] = uint32_t(Settings::GetBaud(i));
    rates[n] = 0;
    if (LinkConnected) LinkCut();
    ShowLinkState(false);
    uint32_t found = 0;
    const WString port = GlobalSettings->GetLinkConnection();
    int code = LinkAutoBaud(this, port, rates, found, 3);
    if (code != 0) return HandleLinkResult(code);
    LinkAddress = port;
    LinkMadeWith = GlobalSettings->GetLinkPortOrBaud();
    LinkSpeed = int(found);
    LinkConnected = true;
    // A close asked during the scan ends the connect here: the close lets
    // the line go, and nothing is read through it.
    return !CloseAsked();
}

bool FormTerm::AskStopForCommand(int cmd)
{
    if (CloseAsked()) return false;
    const WString q = FormatStr("The controller on the link to %s carries out %s only while its program is stopped "
                                "(a controller before interface 6).\r\n\r\nStop the program now?",
                                LinkPlace(LinkAddress, LinkSpeed).c_str(), LinkCommandTitle(LinkCommand(cmd)));
    return AskYesNo(this, q, LinkCommandTitle(LinkCommand(cmd))) == WIDYES;
}

bool FormTerm::AskStopBeforeCommand(const WString& command)
{
    if (CloseAsked()) return false;
    const WString q =
        FormatStr("%s needs the program on the controller stopped (the link to %s).\r\n\r\nThe program on the "
                  "controller will be stopped, and it will not run until it is started again.\r\n\r\nStop the "
                  "program?",
                  command.c_str(), LinkPlace(LinkAddress, LinkSpeed).c_str());
    return AskYesNo(this, q, command) == WIDYES;
}

bool FormTerm::StopProgramFor(const WString& command)
{
    if (CT && CT->ProgramKnownStopped()) return true;
    if (!AskStopBeforeCommand(command)) return false;
    return HandleLinkResult(LinkStop(this, 3));
}

void FormTerm::OnLinkAutoBaud()
{
    if (GlobalSettings->LinkUseNet) return;
    if (!LinkAutoBaudConnect()) return;
    CheckConnectedController();
}

void FormTerm::OnLinkConnect()
{
    if (LinkConnect())
        if (auto* p = dynamic_cast<TabFormUserMsg*>(Pages[TabUserMsg])) p->FocusInput();
}

void FormTerm::OnLinkCheck()
{
    if (!LinkConnected) OnLinkConnect();
    if (!LinkConnected) return;
    HandleLinkResult(LinkNOP(this, 3));
    WWindow* pad = LaunchPad;
    if (pad) pad->Enable(false);
    WMessageBox::Message(this, FormatStr("Link is %s", LinkConnected ? "Up" : "Down"), "Check Link",
                         WMB_OK | WMB_ICONINFORMATION);
    if (pad && LaunchPad == pad) pad->Enable(true);
}
