/*
 * Shows the controller's system record in a modal dialog and keeps it current from a polling
 * thread. GetSystemInfo picks the dialog by interface version; Create reads the first record
 * before there is a window, and OnCreate displays it and starts Poll. From then on Poll makes the
 * link calls and posts what it gets to window handles, so the controls are touched by the GUI
 * thread alone. The buttons act through Shared: a counter asks for Set Time, a flag asks for the
 * end. A link failure ends both loop and dialog, and its code reaches the main form through
 * GetResult.
 */
#include "v560term/sysdlg/sysinfo.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/V560SysInfo.h"
#include "v560term/main/FormTerm.h"

#include "sysinfo_forms.inc"

// What the dialog and its polling thread share. The thread holds its own
// reference, so it may outlive the dialog (a link command that takes longer
// than the dialog waits) without touching anything that is gone; it reaches
// the dialog only through posted events, which a closed dialog drops.
struct SysInfoDialog::Shared {
    Family Fam = FamilyD;
    uint32_t Version = 0;
    WWindowHandle Dialog = 0;  // receives a failed link result
    WWindowHandle Clock = 0;   // receives records (D) or clock values (B, C)
    // Tested once per pass of Poll, so a link command already running finishes first.
    std::atomic<bool> StopRequested{false};
    std::mutex SetTimeLock;
    std::atomic<uint32_t> SetTimeCount{0};

    void ChangeSetTimeCount(int delta)
    {
        // The lock makes the test for zero and the decrement one step, so the count cannot wrap
        // below 0. Poll reads the count without the lock, hence the atomic. A negative delta takes
        // off one, whatever its size.
        std::lock_guard<std::mutex> g(SetTimeLock);
        if (delta > 0) SetTimeCount += uint32_t(delta);
        else if (delta < 0 && SetTimeCount != 0) --SetTimeCount;
    }
};

namespace {
// The polling loop. Link errors are not shown here: the result goes to the
// dialog, whose GUI thread shows the box and ends.
unsigned long Poll(const std::shared_ptr<SysInfoDialog::Shared>& s)
{
    const bool d = s->Fam == SysInfoDialog::FamilyD;
    // B and C keep one record for the whole run; a Set Time pass posts the
    // clock of the last read, and nothing before the first read.
    std::unique_ptr<V560SysInfo> held = d ? nullptr : std::make_unique<V560SysInfo>(s->Version);
    bool haveRead = false;
    while (!s->StopRequested) {
        int result;
        std::unique_ptr<V560SysInfo> record;
        if (s->SetTimeCount != 0) {
            // Counted down before the command runs, so a click during it leaves a new request;
            // three clicks give three passes.
            s->ChangeSetTimeCount(-1);
            result = LinkSetTime(nullptr, 0);
        } else if (d) {
            record = std::make_unique<V560SysInfo>(s->Version);
            result = LinkSysInfo(nullptr, record.get(), 0);
        } else {
            result = LinkSysInfo(nullptr, held.get(), 0);
            if (result == 0) haveRead = true;
        }
        // The first failure ends the polling; there is no retry, since the dialog closes on this
        // event.
        if (result != 0) {
            wlib::PostUserEvent(s->Dialog, result);
            return 0;
        }
        // In D a Set Time pass has no record and posts nothing; the new clock shows with the next
        // read.
        if (d) {
            if (record) wlib::PostUserEvent(s->Clock, std::move(record));
        } else if (haveRead) {
            wlib::PostUserEvent(s->Clock, int64_t(held->GetTime()));
        }
        // Pending Set Time requests are served without a pause.
        if (s->SetTimeCount == 0) WSleep(d || s->Fam == SysInfoDialog::FamilyC ? 100 : 200);
    }
    return 0;
}

uint32_t PcTime() { return uint32_t(std::time(nullptr)); }

// Null when the main form is of another type, so callers test it.
FormTerm* MainTerm() { return dynamic_cast<FormTerm*>(MainForm); }
}  // namespace

SysInfoDialog::SysInfoDialog(Family family) : WDialog(SysInfoSpec(family)), Fam(family) {}

SysInfoDialog::~SysInfoDialog()
{
    if (State) State->StopRequested = true;
}

bool SysInfoDialog::Create(WWindow* owner)
{
    uint32_t version = ModMgr::GetIFVersion();
    // B takes version 3 only, C 6 to 8, D 9 and up; GetSystemInfo chooses by the same bounds but
    // stops at 10.
    bool fits = Fam == FamilyB ? version == 3 : Fam == FamilyC ? version >= 6 && version <= 8 : version >= 9;
    TERM_CHECK_AS(fits, Fam == FamilyB ? "ModMgr::GetIFVersion() == 3" : Fam == FamilyC ? "IFVersion >= 6" : "IFVersion >= 9",
                  __FILE__, __LINE__);
    // The first read comes before the window: a failure ends the dialog
    // before it is ever shown.
    First = std::make_unique<V560SysInfo>(version);
    int code = LinkSysInfo(owner, First.get(), 3);
    // True is returned although no window was made: the failure travels in Result. State stays
    // null here, which is why the destructor tests it.
    if (code != 0) {
        First.reset();
        Result = code;
        return true;
    }
    // Must exist before WDialog::Create, because OnCreate fills in the handles.
    State = std::make_shared<Shared>();
    State->Fam = Fam;
    State->Version = version;
    return WDialog::Create(owner);
}

void SysInfoDialog::BindEvents()
{
    CreateEvent.Bind(this, &SysInfoDialog::OnCreate);
    CloseEvent.Bind(this, &SysInfoDialog::OnClose);
    DestroyEvent.Bind(this, &SysInfoDialog::OnDestroy);
    UserEvent.Bind(this, &SysInfoDialog::OnLinkError);
    if (auto* ok = dynamic_cast<WCommandButton*>(FindControl("cb_OK"))) ok->ClickEvent.Bind(this, &SysInfoDialog::OnOKClick);
    if (auto* st = dynamic_cast<WCommandButton*>(FindControl("cb_TMSTime")))
        st->ClickEvent.Bind(this, &SysInfoDialog::OnSetTimeClick);
    // Clock updates arrive at the clock box and link failures at the dialog itself, so the two
    // kinds of user event need no tag to tell them apart.
    if (WWindow* clock = FindControl("textb_TMSTime")) clock->UserEvent.Bind(this, &SysInfoDialog::OnInfoEvent);
}

bool SysInfoDialog::OnCreate(WObject*, WEventData*)
{
    if (FormTerm* f = MainTerm()) f->DisableAllWindows();
    ShowFirst(*First);
    First.reset();
    // Both handles are set before the thread starts, as Poll reads them without a lock.
    State->Dialog = GetHandle();
    State->Clock = FindControl("textb_TMSTime")->GetHandle();
    std::shared_ptr<Shared> s = State;
    bool started = InfoThread.Create([s](void*) { return Poll(s); });
    TERM_CHECK_AS(started, "InfoThread.Create(this, (WThreadRoutine) InfoThreadRoutine)", __FILE__, __LINE__);
    return false;
}

bool SysInfoDialog::OnClose(WObject*, WEventData*)
{
    EndDialog(0);
    return true;
}

bool SysInfoDialog::OnDestroy(WObject*, WEventData*)
{
    // Waits up to 10 s; a thread still busy after that goes on with its own reference to Shared.
    StopThread(10000);
    if (FormTerm* f = MainTerm()) f->EnableAllWindows();
    return false;
}

void SysInfoDialog::StopThread(int ms)
{
    if (!InfoThread.GetActive()) return;
    State->StopRequested = true;
    // The wait can time out, so a caller that needs the thread gone checks GetActive afterwards.
    InfoThread.Wait(ms);
}

bool SysInfoDialog::OnOKClick(WObject*, WEventData*)
{
    // C and D pause 100 ms between passes, so 500 ms is enough unless a link command is running. B
    // ends at once and leaves the wait to OnDestroy.
    if (Fam != FamilyB) {
        StopThread(500);
        // A link command that takes longer keeps the dialog open; a later
        // click ends it once the thread is done.
        if (InfoThread.GetActive()) return true;
    }
    EndDialog(0);
    return true;
}

bool SysInfoDialog::OnSetTimeClick(WObject*, WEventData*)
{
    // Only counts the request; Poll sends the command, so the click does not hold up the GUI
    // thread.
    State->ChangeSetTimeCount(+1);
    return true;
}

bool SysInfoDialog::OnInfoEvent(WObject*, WUserEventData* e)
{
    // D receives a whole record and takes ownership of it; B and C receive just the clock value in
    // Param.
    if (Fam == FamilyD) {
        if (auto r = e->TakeObject<V560SysInfo>()) ShowInfo(*r, false);
    } else {
        Put("textb_TMSTime", SysInfoTimeText(uint32_t(e->Param)));
    }
    return true;
}

bool SysInfoDialog::OnLinkError(WObject*, WUserEventData* e)
{
    int code = int(e->Param);
    ShowError(this, GetCommErrMsg(code));
    EndDialog(code);
    return true;
}

void SysInfoDialog::Put(const char* box, const WString& text)
{
    // A box that the family's form lacks is skipped.
    if (WWindow* w = FindControl(box)) w->SetText(text);
}

void SysInfoDialog::ShowFirst(const V560SysInfo& r)
{
    if (Fam == FamilyD) {
        ShowInfo(r, true);
        return;
    }
    Put("textb_RomSize", KiloText(r.GetRomSize()));
    Put("textb_RamSize", KiloText(r.GetRamSize()));
    Put("textb_FreeRam", KiloText(r.GetFreeRam()));
    Put("textb_OSSize", KiloText(r.GetOsSize()));
    Put("textb_OSVersion", r.GetOsVersion());
    if (Fam == FamilyB) {
        Put("textb_IfcVersion", "3");
        Put("textb_TLXExeSize", KiloText(r.GetTLXExeSize()));
        Put("textb_TLXSize", KiloText(r.GetTLXSize()));
        Put("textb_CfgSize", KiloText(r.GetCfgSize()));
    } else {
        Put("textb_IfcVersion", FormatStr("%lu", (unsigned long)r.GetVersion()));
        // The length is capped at 20, so a serial number filling its field needs no terminating
        // zero.
        Put("textb_Serial", WString(r.GetSerialNumber(), strnlen(r.GetSerialNumber(), 20)));
        Put("textb_FuncEnable", FunctionsText(r.GetFunctions()));
        Put("textb_LanIP", IPToDotted(r.GetIpAddress()));
        Put("textb_LanMAC", MacText(r.GetMacAddress()));
    }
    if (r.GetLastTLXError() != 0) {
        Put("textb_TLXError", FormatStr("%d", int(r.GetLastTLXError())));
        Put("textb_TLXErrorAdr", FormatStr("%d", int(r.GetTLXErrorAdr(0))));
    }
}

void SysInfoDialog::ShowInfo(const V560SysInfo& r, bool full)
{
    uint32_t now = PcTime();
    bool lan = r.GetFlags() & 0x08, dhcp = r.GetFlags() & 0x10;
    Put("textb_TMSTime", SysInfoTimeText(r.GetTime()));
    // Under DHCP the address and mask can change, so they are written at every poll; with flags
    // 0x08 alone they are written once, at the first display.
    if ((lan && full) || dhcp) {
        Put("textb_LanIP", IPToDotted(r.GetIpAddress()));
        Put("textb_LanNetMask", IPToDotted(r.GetNetMask()));
    }
    if (lan && full) Put("textb_UseDHCP", dhcp ? "Enabled" : "Disabled");
    if (dhcp) {
        Put("textb_DHCPServer", IPToDotted(r.GetDhcpServer()));
        Put("textb_DHCPState", DhcpStateName(r.GetDhcpState()));
        WString text;
        // False means the text shown still holds, so the box is left alone.
        if (Lease.Update(now, r.GetLeaseTime(), text)) Put("textb_DHCPLeaseExpires", text);
    }
    if (full) {
        Put("textb_Serial", WString(r.GetSerialNumber(), strnlen(r.GetSerialNumber(), 20)));
        Put("textb_FuncEnable", FunctionsText(r.GetFunctions()));
        Put("textb_RomSize", KiloText(r.GetRomSize()));
        Put("textb_RamSize", KiloText(r.GetRamSize()));
        Put("textb_FreeRam", KiloText(r.GetFreeRam()));
        Put("textb_OSSize", KiloText(r.GetOsSize()));
        Put("textb_OSVersion", r.GetOsVersion());
        Put("textb_IfcVersion", FormatStr("%lu", (unsigned long)ModMgr::GetIFVersion()));
        Put("textb_LanMAC", MacText(r.GetMacAddress()));
        if (r.GetLastTLXError() != 0) {
            Put("textb_TLXError", FormatStr("%d", int(r.GetLastTLXError())));
            Put("textb_TLXErrorAdr", FormatStr("%d", int(r.GetTLXErrorAdr(0))));
        }
    }
    // Set after Update has used the old value; set earlier, the clock would seem not to have moved
    // and a jump would go unnoticed.
    Lease.LastDisplayTime = now;
}

void GetSystemInfo(FormTerm& form)
{
    if (!form.ControllerIFVersionOK(0, 0)) return;
    uint32_t v = ModMgr::GetIFVersion();
    std::unique_ptr<SysInfoDialog> dlg;
    // Versions 4, 5 and those above 10 end in the message below.
    if (v == 3) dlg = std::make_unique<DlgSysInfoB>();
    else if (v >= 6 && v <= 8) dlg = std::make_unique<DlgSysInfoC>();
    else if (v >= 9 && v <= 10) dlg = std::make_unique<DlgSysInfoD>();
    else {
        // A controller the link accepts may still have no dialog here.
        ShowError(&form, FormatStr("Function not supported in Controller Version %lu", (unsigned long)v));
        return;
    }
    // Returns once the dialog has ended; success or failure is read from GetResult.
    dlg->Create(&form);
    form.HandleLinkResult(dlg->GetResult());
}
