#include "v560term/link/commthread.h"

#include <cstring>
#include <ctime>
#include <thread>

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/link/host.h"
#include "v560term/link/modmgr.h"
#include "virko/check.h"

const char* const LinkCommandNames[44] = {
    "Connect", "DisConnect", "AutoBaud", "Open", "NOP", "Stop", "Start", "SendOS", "SendProgram3",
    "SendProgram6", "SendCfg", "SetTime", "SetPassword", "GetPassword", "GetCfg", "GetProgram", "SysInfo",
    "Reboot", "GetIFVersion", "ClearPersistent", "SendPersistent", "GetPersistent", "SendString", "Terminal",
    "ModuleInit", "ModuleInitAll", "GetAI", "SetAO", "GetDI", "SetDO", "HWError", "WriteFileData",
    "ReadFileData", "WriteFile", "WriteFiles", "ReadFile", "ReadFiles", "DeleteFile", "DeleteFiles", "MoveFile",
    "Directory", "Flush", "FileSysInfo", "None"};

CommThread* CT = nullptr;

namespace {
TransferInfo LinkTransferInfo;

#define CT_CHECK(cond) Check(CheckKindText[ckCheckFailed], #cond, (cond) ? 0 : 1, VIRKO_FILE, __LINE__)

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool OnSys(const char* name) { return std::strncmp(name, "sys:", 4) == 0; }
// A controller name without its device ("sys:", "usr:").
WString NoDevice(const char* name) { return WString(name).Substring(4); }
// The device of a controller name: the flush request names a device, never a file.
WString DeviceOf(const char* name) { return WString(name).Substring(0, 4); }

const char* Text(void* p) { return static_cast<const char*>(p); }

// libcomm's name field holds 255 characters with its NUL; a longer name is a
// failed check there. Names of controller files come from listings, so a
// name that does not fit is refused here with the size error instead.
bool NameFits(const char* name) { return std::strlen(name) < 255; }
// The other text fields of the requests, with their NUL: a password of 16
// bytes (before interface 6) and a message of 256. Texts from the caller
// that do not fit get the size error instead of reaching libcomm's check.
bool PasswordFits(const char* pw) { return std::strlen(pw) < 16; }
bool MessageFits(const char* msg) { return std::strlen(msg) < 256; }

bool Quitting() { return WApplication::Get() && WApplication::Get()->IsQuitting(); }
}  // namespace

CommThread::CommThread() = default;
CommThread::~CommThread()
{
    WaitIdle();
    ClosePForm();
}

void CreateCommThread()
{
    CT_CHECK(CT == 0);
    CT = new CommThread();
}

void DeleteCommThread()
{
    delete CT;
    CT = nullptr;
}

void LinkWaitIdle()
{
    if (CT) CT->WaitIdle();
}

void CommThread::WaitIdle()
{
    while (Workers > 0) {
        if (wlib::OnPumpingThread()) wlib::PumpOnce(5);
        else Sleep(2);
    }
}

// ---- the command protocol (caller's thread, holding CS)

void CommThread::ClosePForm()
{
    if (!PForm) return;
    PForm->StopTimer();
    if (PForm->GetVisible()) Sleep(500);
    if (OnProgressClosing) OnProgressClosing(*PForm);
    ProgressForm2* f = PForm;
    PForm = nullptr;
    f->Destroy();
    delete f;
}

int CommThread::RunCommand(WWindow* owner, LinkCommand cmd, int flags, void* a1, void* a2, void* a3)
{
    // A command of an outer call on this thread: let it end first.
    if (Current) Current->Wait(-1);
    ClosePForm();
    Owner = owner;
    if ((flags & ShowProgress) && !MainFormIsClosing()) {
        PForm = new ProgressForm2();
        PForm->Create(MainForm);
    }
    Cmd = cmd;
    Arg1 = a1;
    Arg2 = a2;
    Arg3 = a3;

    WThread worker;
    WThread* outer = Current;
    Current = &worker;
    ++Workers;
    bool started = worker.Create([this](void*) { return ThreadFunc(); });
    if (!started) {
        --Workers;
        Current = outer;
        Check(CheckKindText[ckCheckFailed], "T.Create (this, (WThreadRoutine) ThreadFunc)", 1, VIRKO_FILE, __LINE__);
        return COMM_NO_CONTROLLER;
    }
    worker.Wait(-1);
    --Workers;
    Current = outer;
    // What the worker posted last (the final bar values) is shown before the window goes.
    if (PForm) PForm->Drain();
    ClosePForm();
    if ((flags & ShowProgress) && Owner) Owner->SetFocus();
    int result = int(worker.GetExitCode());
    if ((flags & ShowErrors) && result != 0) ShowError(Owner, GetCommErrMsg(result));
    return result;
}

bool CommThread::NeedsStopFirst(LinkCommand cmd)
{
    using C = LinkCommand;
    if (LastCmd != C::None && cmd != C::Start && cmd == LastCmd) return false;
    LastCmd = cmd;
    switch (cmd) {
    case C::Start: case C::SendOS: case C::SendProgram3: case C::SendProgram6: case C::SendCfg: case C::Reboot:
    case C::ModuleInit: case C::ModuleInitAll: case C::GetAI: case C::SetAO: case C::GetDI: case C::SetDO:
        return true;
    default: break;
    }
    if (ModMgr::GetIFVersion() >= 6) return false;
    switch (cmd) {
    case C::SetTime: case C::SetPassword: case C::GetCfg: case C::GetProgram: case C::SysInfo: case C::GetIFVersion:
    case C::ClearPersistent: case C::SendPersistent: case C::GetPersistent: case C::WriteFileData:
    case C::ReadFileData: case C::WriteFile: case C::ReadFile: case C::DeleteFile: case C::Directory:
        return true;
    default: return false;
    }
}

unsigned long CommThread::ThreadFunc()
{
    IFVersion = ModMgr::GetIFVersion();
    if (NeedsStopFirst(Cmd)) {
        int r = ExecStop();
        if (r != 0) return unsigned(r);
        if (Cmd == LinkCommand::Reboot) Sleep(1000);
    }
    return unsigned(Execute(Cmd));
}

TransferInfo* CommThread::ArmTransferInfo()
{
    DllCommSetTransferInfo(&LinkTransferInfo);
    return &LinkTransferInfo;
}

void CommThread::SetTimeouts(double rx, double tx)
{
    OldRXTimeout = DllCommSetRXTimeout(rx);
    OldTXTimeout = DllCommSetTXTimeout(tx);
}

void CommThread::RestoreTimeouts()
{
    DllCommSetRXTimeout(OldRXTimeout);
    DllCommSetTXTimeout(OldTXTimeout);
}

// ---- progress helpers (worker)

ProgressForm2& CommThread::NeedPForm()
{
    CT_CHECK(PForm != 0);
    return *PForm;
}
void CommThread::Action(const WString& text) { if (PForm) PForm->SetAction(text); }
void CommThread::StdStart(bool autoAdvance) { if (PForm) PForm->StartStandard(autoAdvance); }
void CommThread::StdStart(unsigned limit)
{
    TransferInfo* info = ArmTransferInfo();
    if (PForm) PForm->StartStandard(info, limit);
}
void CommThread::StdDone() { if (PForm) PForm->StandardDone(); }
void CommThread::FileMode(int mode) { if (PForm) PForm->StartFileMode(mode); }
void CommThread::FileItem()
{
    TransferInfo* info = ArmTransferInfo();
    if (PForm) PForm->StartFileItem(info);
}
void CommThread::ItemDone() { if (PForm) PForm->FileItemDone(); }
void CommThread::Total(unsigned p) { if (PForm) PForm->SetTotal(p); }

int CommThread::Standard(const WString& caption, unsigned limit, const std::function<uint32_t()>& call)
{
    Action(caption);
    StdStart(limit);
    int r = int(call());
    StdDone();
    return r;
}

int CommThread::WriteFlush(const WString& caption, const std::function<uint32_t()>& call,
                           const std::function<void()>& beforeFlush)
{
    Action(caption);
    FileMode(pmFileWrite);
    FileItem();
    int r = int(call());
    ItemDone();
    if (r == 0) {
        Total(50);
        if (beforeFlush) beforeFlush();
        r = FlushFileSystem("sys:");
        if (r == 0) Total(100);
    }
    return r;
}

// Polls the flush of a controller that flushes in the background until it
// reports 100 %; a controller that never gets there ends the wait after
// FlushLimitMs, and so does the end of the program.
int CommThread::PollFlush(const char* device, bool bar2)
{
    int r = int(DllCommStartFlush(device));
    int waited = 0;
    while (r == 0) {
        Sleep(100);
        waited += 100;
        uint32_t rec[COMM_FILESYSINFO_SIZE / 4] = {};
        r = int(DllCommFileSysInfo(device, rec));
        if (r != 0) break;
        if (PForm) {
            if (bar2) PForm->SetFlushPercent(rec[9]);
            else PForm->SetTotal(rec[9]);
        }
        if (rec[9] >= 100) break;
        if (waited >= FlushLimitMs || Quitting()) return COMM_NO_REPLY;
    }
    return r;
}

int CommThread::FlushFileSystem(const char* device)
{
    int r;
    if (IFVersion >= 8) {
        if (PForm) PForm->StartFlush(0);
        r = PollFlush(device, true);
    } else {
        if (PForm) PForm->StartFlush(20);
        r = int(DllCommFlush(device));
    }
    if (PForm) PForm->FlushDone();
    return r;
}

// ---- executors (worker)

int CommThread::ExecStop()
{
    Action("Stopping TLX");
    StdStart(true);
    int r = int(DllCommStop());
    StdDone();
    return r;
}

int CommThread::Execute(LinkCommand cmd)
{
    using C = LinkCommand;
    switch (cmd) {
    case C::Connect: {
        NeedPForm();
        const char* addr = Text(Arg1);
        WString caption = std::strncmp(addr, "link:", 5) == 0 ? WString("Connecting Link: ") + (addr + 5)
                                                               : WString("Connecting Link ...");
        Action(caption);
        StdStart(true);
        SetTimeouts(5, 5);
        int r = int(DllCommConnect(addr, *static_cast<uint32_t*>(Arg2)));
        RestoreTimeouts();
        StdDone();
        return r;
    }
    case C::DisConnect: {
        Action("Link cut");
        StdStart(true);
        int r = int(DllCommDisconnect());
        Sleep(200);
        StdDone();
        return r;
    }
    case C::AutoBaud: {
        NeedPForm().ShowNow();
        StdStart(true);
        int r = 0;
        for (const uint32_t* rate = static_cast<const uint32_t*>(Arg2); *rate; ++rate) {
            Action(FormatStr("Trying %u Baud", *rate));
            Sleep(500);
            r = int(DllCommTryBaud(Text(Arg1), *rate));
            if (r == 0) {
                *static_cast<uint32_t*>(Arg3) = *rate;
                break;
            }
        }
        StdDone();
        return r;
    }
    case C::NOP: {
        SetTimeouts(1, 1);
        int r = int(DllCommNOP());
        RestoreTimeouts();
        return r;
    }
    case C::Stop: return ExecStop();
    case C::Start:
        NeedPForm();
        return Standard("Starting TLX", 80, [] { return DllCommStart(); });
    case C::SendOS:
        NeedPForm();
        return Standard("Sending operating system", 80, [this] {
            uint32_t r = DllCommOS(Text(Arg1));
            if (r == 0 && *static_cast<uint32_t*>(Arg2) != 0) r = DllCommReboot();
            return r;
        });
    case C::SendProgram3:
        NeedPForm();
        return Standard("Sending TLX", 80, [this] { return DllCommProgramData(Arg1, *static_cast<uint32_t*>(Arg2)); });
    case C::SendProgram6:
        NeedPForm();
        // A new program makes the old password file meaningless; a controller
        // without one answers with an error that does not matter.
        return WriteFlush("Sending TLX", [this] { return DllCommProgram(Text(Arg1)); },
                          [] { DllCommDeleteFile("sys:default.pwd"); });
    case C::SendCfg: {
        NeedPForm();
        auto call = [this] { return DllCommCfg(Arg1, *static_cast<uint32_t*>(Arg2)); };
        if (IFVersion > 3) return WriteFlush("Sending Cfg", call);
        return Standard("Sending Cfg", 80, call);
    }
    case C::SetTime: {
        Action("Setting time");
        StdStart(90u);
        SetTimeouts(2, 2);
        int r = int(DllCommSetTime(uint32_t(std::time(nullptr))));
        RestoreTimeouts();
        StdDone();
        return r;
    }
    case C::SetPassword: {
        NeedPForm();
        const char* pw = Text(Arg1);
        if (IFVersion >= 6)
            return WriteFlush("Setting password", [pw] {
                return DllCommWriteFileData(pw, uint32_t(std::strlen(pw) + 1), "sys:default.pwd");
            });
        return Standard("Setting password", 80,
                        [pw] { return PasswordFits(pw) ? DllCommTLXPassword(pw) : uint32_t(COMM_SIZE_ERROR); });
    }
    case C::GetPassword:
        return Standard("Getting password", 90, [this] {
            return DllCommReadFileData(static_cast<void**>(Arg1), static_cast<uint32_t*>(Arg2), "sys:default.pwd");
        });
    case C::GetCfg:
        NeedPForm();
        return Standard("Retrieve Config", 80,
                        [this] { return DllCommGetCfg(static_cast<void**>(Arg1), static_cast<uint32_t*>(Arg2)); });
    case C::GetProgram:
        NeedPForm();
        return Standard("Retrieve TLX", 90, [this] { return DllCommGetProgram(Text(Arg1)); });
    case C::SysInfo: {
        Action("Reading System Info");
        StdStart(90u);
        SetTimeouts(5, 5);
        int r = int(DllCommSysInfo(static_cast<V560SysInfo*>(Arg1)));
        RestoreTimeouts();
        StdDone();
        return r;
    }
    case C::Reboot:
        NeedPForm();
        return Standard("Rebooting controller", 90, [] { return DllCommReboot(); });
    case C::GetIFVersion: {
        uint32_t* v = static_cast<uint32_t*>(Arg1);
        SetTimeouts(2, 2);
        int r = int(DllCommVersion(v));
        RestoreTimeouts();
        if (r != 0 && PForm) {
            Action("Reading Interface Version");
            StdStart(true);
            SetTimeouts(2, 2);
            r = int(DllCommVersion(v));
            RestoreTimeouts();
            StdDone();
        }
        return r;
    }
    case C::ClearPersistent:
        NeedPForm();
        if (IFVersion >= 6) return WriteFlush("Deleting persistent data", [] { return DllCommClearPersistent(); });
        return Standard("Deleting persistent data", 80, [] { return DllCommClearPersistent(); });
    case C::SendPersistent: {
        NeedPForm();
        auto call = [this] { return DllCommPersistent(Text(Arg1)); };
        if (IFVersion >= 6) return WriteFlush("Writing persistent data", call);
        return Standard("Writing persistent data", 80, call);
    }
    case C::GetPersistent:
        NeedPForm();
        return Standard("Reading persistent data", 90, [this] { return DllCommGetPersistent(Text(Arg1)); });
    case C::SendString: {
        uint32_t code = *static_cast<uint32_t*>(Arg1);
        Action(code <= 10000 ? "Send Message" : "Send Command");
        StdStart(90u);
        SetTimeouts(2, 2);
        int r = MessageFits(Text(Arg2)) ? int(DllCommSendString(code, Text(Arg2))) : COMM_SIZE_ERROR;
        RestoreTimeouts();
        StdDone();
        return r;
    }
    case C::Terminal:
        NeedPForm();
        return Standard("Setting terminal mode", 80,
                        [this] { return DllCommTerminal(*static_cast<uint32_t*>(Arg1)); });
    case C::ModuleInit:
        NeedPForm();
        return Standard("Init. module", 80, [this] { return DllCommModuleInit(Text(Arg1)); });
    case C::ModuleInitAll:
        NeedPForm();
        return Standard("Init. all modules", 80, [] { return DllCommInitAllModules(); });
    case C::GetAI: case C::SetAO: case C::GetDI: case C::SetDO: {
        static const char* const captions[] = {"Reading AI", "Setting AO", "Reading DI", "Setting DO"};
        Action(captions[int(cmd) - int(C::GetAI)]);
        StdStart(80u);
        SetTimeouts(2, 2);
        const char* port = Text(Arg1);
        uint32_t r = 0;
        if (cmd == C::GetAI) r = DllCommGetAI(port, static_cast<double*>(Arg2));
        else if (cmd == C::SetAO) r = DllCommSetAO(port, *static_cast<double*>(Arg2));
        else if (cmd == C::GetDI) r = DllCommGetDI(port, static_cast<uint32_t*>(Arg2));
        else r = DllCommSetDO(port, *static_cast<uint32_t*>(Arg2));
        RestoreTimeouts();
        StdDone();
        return int(r);
    }
    case C::WriteFileData: {
        NeedPForm();
        const char* target = Text(Arg3);
        Action(FormatStr("Writing file data: \"%s\"", target));
        FileMode(pmFileWrite);
        FileItem();
        int r = int(DllCommWriteFileData(Arg1, *static_cast<uint32_t*>(Arg2), target));
        ItemDone();
        if (r == 0) {
            if (OnSys(target)) {
                Total(50);
                r = FlushFileSystem("sys:");
                if (r == 0) Total(100);
            } else {
                Total(100);
            }
        }
        return r;
    }
    case C::ReadFileData: {
        NeedPForm();
        const char* source = Text(Arg3);
        return Standard(FormatStr("Reading file data: \"%s\"", source), 90, [this, source] {
            return DllCommReadFileData(static_cast<void**>(Arg1), static_cast<uint32_t*>(Arg2), source);
        });
    }
    case C::WriteFile: {
        NeedPForm();
        const char* target = Text(Arg2);
        FileMode(pmFileWrite);
        int r = WriteOneFile(Text(Arg1), target);
        if (r != 0) return r;
        ItemDone();
        if (OnSys(target)) {
            Total(50);
            r = FlushFileSystem("sys:");
            if (r != 0) return r;
        }
        Total(100);
        return 0;
    }
    case C::WriteFiles: {
        NeedPForm();
        FileMode(pmFileWrite);
        auto& list = *static_cast<FileTransList*>(Arg1);
        return IFVersion > 6 ? WriteFileList(list) : WriteFilesFlushing(list);
    }
    case C::ReadFile:
        if (PForm) FileMode(pmFileRead);
        return ReadOneFile(Text(Arg1), Text(Arg2));
    case C::ReadFiles:
        NeedPForm();
        FileMode(pmFileRead);
        return ReadFileList(*static_cast<FileTransList*>(Arg1));
    case C::DeleteFile: {
        NeedPForm();
        FileTransList list;
        list.Add(Text(Arg1), WString());
        return DeleteFileList(list);
    }
    case C::DeleteFiles:
        NeedPForm();
        return DeleteFileList(*static_cast<FileTransList*>(Arg1));
    case C::MoveFile:
        NeedPForm();
        return Standard("Moving File", 80, [this] {
            return NameFits(Text(Arg1)) && NameFits(Text(Arg2)) ? DllCommMoveFile(Text(Arg1), Text(Arg2))
                                                                : uint32_t(COMM_SIZE_ERROR);
        });
    case C::Directory: {
        Action("Reading V560 directory");
        StdStart(80u);
        SetTimeouts(2, 2);
        int r = int(DllCommDirectory(static_cast<void**>(Arg1), static_cast<uint32_t*>(Arg2), Text(Arg3)));
        RestoreTimeouts();
        StdDone();
        return r;
    }
    case C::Flush: {
        NeedPForm();
        const char* device = Text(Arg1);
        Action("Flushing file system");
        int r;
        if (!NameFits(device)) {
            StdStart(true);
            r = COMM_SIZE_ERROR;
        } else if (IFVersion > 7) {
            StdStart(false);
            r = PollFlush(device, false);
        } else {
            StdStart(true);
            r = int(DllCommFlush(device));
        }
        StdDone();
        return r;
    }
    case C::FileSysInfo: {
        Action("Reading filesystem info");
        StdStart(80u);
        SetTimeouts(2, 2);
        int r = NameFits(Text(Arg1)) ? int(DllCommFileSysInfo(Text(Arg1), Arg2)) : COMM_SIZE_ERROR;
        RestoreTimeouts();
        StdDone();
        return r;
    }
    default:
        CheckFailed(CheckKindText[ckInternalError], "Invalid controller command", 0, VIRKO_FILE, __LINE__);
        return COMM_INVALID_REPLY;
    }
}

// ---- file transfers (worker)

int CommThread::WriteOneFile(const char* host, const char* target)
{
    Action(FormatStr("Writing: %s", NoDevice(target).c_str()));
    FileItem();
    int r = int(DllCommWriteFile(host, target));
    if (r == COMM_REPLY_ERROR && DllCommGetReplyError() == 31) {
        // "File system needs flush": flush once and try again.
        r = FlushFileSystem(DeviceOf(target).c_str());
        if (r == 0) {
            FileItem();
            r = int(DllCommWriteFile(host, target));
            ItemDone();
            if (r == COMM_REPLY_ERROR && DllCommGetReplyError() == 31) r = COMM_SIZE_ERROR;
        }
    }
    return r;
}

int CommThread::WriteFileList(FileTransList& list)
{
    int r = 0;
    const unsigned count = unsigned(list.size());
    for (unsigned i = 0; i < count; ++i) {
        r = WriteOneFile(list[i]->Source.c_str(), list[i]->Dest.c_str());
        if (r != 0) break;
        Total((i + 1) * 100 / count);
    }
    ItemDone();
    return r;
}

int CommThread::WriteFilesFlushing(FileTransList& list)
{
    if (list.empty()) return 0;
    const unsigned count = unsigned(list.size());
    auto flush = [this](const char* device) {
        if (PForm) PForm->StartFlush(20);
        int r = int(DllCommFlush(device));
        if (PForm) PForm->FlushDone();
        return r;
    };
    Action("Writing files");
    int r = flush(DeviceOf(list[0]->Dest.c_str()).c_str());
    if (r == 0) {
        int64_t total = 0;
        for (unsigned i = 0; i < count; ++i) {
            FileTransEntry& e = *list[i];
            if (total + e.Size >= 0x1FFFF) {
                r = flush(DeviceOf(e.Dest.c_str()).c_str());
                if (r != 0) break;
                total = 0;
            }
            FileItem();
            r = WriteOneFile(e.Source.c_str(), e.Dest.c_str());
            if (r != 0) break;
            total += e.Size;
            Total((i + 1) * 100 / count);
        }
    }
    ItemDone();
    return r;
}

int CommThread::ReadOneFile(const char* host, const char* source)
{
    if (PForm) {
        Action(FormatStr("Reading: %s", NoDevice(source).c_str()));
        FileItem();
    } else {
        SetTimeouts(5, 5);
    }
    int r = int(DllCommReadFile(host, source));
    if (PForm) ItemDone();
    else RestoreTimeouts();
    return r;
}

int CommThread::ReadFileList(FileTransList& list)
{
    int r = 0;
    const unsigned count = unsigned(list.size());
    for (unsigned i = 0; i < count; ++i) {
        r = ReadOneFile(list[i]->Dest.c_str(), list[i]->Source.c_str());
        if (r != 0) break;
        Total((i + 1) * 100 / count);
    }
    return r;
}

int CommThread::DeleteFileList(FileTransList& list)
{
    FileMode(pmFileDelete);
    if (list.empty()) return 0;
    const unsigned count = unsigned(list.size());
    const bool sys = OnSys(list[0]->Source.c_str());
    int r = 0;
    for (unsigned i = 0; i < count; ++i) {
        const char* name = list[i]->Source.c_str();
        Action(FormatStr("Deleting: %s", NoDevice(name).c_str()));
        FileItem();
        r = NameFits(name) ? int(DllCommDeleteFile(name)) : COMM_SIZE_ERROR;
        if (r != 0) break;
        ItemDone();
        // On sys: one share is kept for the flush that follows.
        Total(sys ? (i + 1) * 100 / (count + 1) : (i + 1) * 100 / count);
    }
    if (sys && r == 0) {
        r = FlushFileSystem("sys:");
        if (r == 0) Total(100);
    }
    return r;
}

// ---- the link functions

namespace {
class LinkLock {
public:
    LinkLock()
    {
        CT_CHECK(CT != 0);
        CT->CS.Enter();
    }
    ~LinkLock() { CT->CS.Exit(); }
};

int Run(WWindow* owner, LinkCommand cmd, int flags, const void* a1 = nullptr, const void* a2 = nullptr,
        const void* a3 = nullptr)
{
    LinkLock lock;
    return CT->RunCommand(owner, cmd, flags, const_cast<void*>(a1), const_cast<void*>(a2), const_cast<void*>(a3));
}
}  // namespace

int LinkConnect(WWindow* o, const WString& address, uint32_t speed, int f)
{
    return Run(o, LinkCommand::Connect, f, address.c_str(), &speed);
}
int LinkDisConnect(WWindow* o, int f) { return Run(o, LinkCommand::DisConnect, f); }
int LinkAutoBaud(WWindow* o, const WString& port, const uint32_t* rates, uint32_t& found, int f)
{
    return Run(o, LinkCommand::AutoBaud, f, port.c_str(), rates, &found);
}
int LinkNOP(WWindow* o, int f) { return Run(o, LinkCommand::NOP, f); }
int LinkStop(WWindow* o, int f) { return Run(o, LinkCommand::Stop, f); }
int LinkStart(WWindow* o, int f) { return Run(o, LinkCommand::Start, f); }
int LinkSendOS(WWindow* o, const WString& osFile, uint32_t reboot, int f)
{
    return Run(o, LinkCommand::SendOS, f, osFile.c_str(), &reboot);
}
int LinkSendProgram3(WWindow* o, const void* data, uint32_t size, int f)
{
    return Run(o, LinkCommand::SendProgram3, f, data, &size);
}
int LinkSendProgram6(WWindow* o, const WString& tlxPath, int f)
{
    return Run(o, LinkCommand::SendProgram6, f, tlxPath.c_str());
}
int LinkSendCfg(WWindow* o, const void* data, uint32_t size, int f) { return Run(o, LinkCommand::SendCfg, f, data, &size); }
int LinkSetTime(WWindow* o, int f) { return Run(o, LinkCommand::SetTime, f); }
int LinkSetPassword(WWindow* o, const WString& password, int f)
{
    return Run(o, LinkCommand::SetPassword, f, password.c_str());
}
int LinkGetPassword(WWindow* o, WString& password, int f)
{
    LinkLock lock;
    void* data = nullptr;
    uint32_t size = 0;
    int r = CT->RunCommand(o, LinkCommand::GetPassword, f, &data, &size);
    // The file holds the text with its NUL; never read past the block.
    if (r == 0) password = data ? WString(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size))
                                : WString();
    return r;
}
int LinkGetCfg(WWindow* o, void*& data, uint32_t& size, int f) { return Run(o, LinkCommand::GetCfg, f, &data, &size); }
int LinkGetProgram(WWindow* o, const WString& hostFile, const WString& password, int f)
{
    return Run(o, LinkCommand::GetProgram, f, hostFile.c_str(), password.c_str());
}
int LinkSysInfo(WWindow* o, V560SysInfo* info, int f) { return Run(o, LinkCommand::SysInfo, f, info); }
int LinkReboot(WWindow* o, int f) { return Run(o, LinkCommand::Reboot, f); }
int LinkGetIFVersion(WWindow* o, uint32_t& version, int f) { return Run(o, LinkCommand::GetIFVersion, f, &version); }
int LinkClearPersistent(WWindow* o, int f) { return Run(o, LinkCommand::ClearPersistent, f); }
int LinkSendPersistent(WWindow* o, const WString& file, int f) { return Run(o, LinkCommand::SendPersistent, f, file.c_str()); }
int LinkGetPersistent(WWindow* o, const WString& file, int f) { return Run(o, LinkCommand::GetPersistent, f, file.c_str()); }
int LinkSendString(WWindow* o, uint32_t code, const WString& text, int f)
{
    return Run(o, LinkCommand::SendString, f, &code, text.c_str());
}
int LinkTerminal(WWindow* o, uint32_t mode, int f) { return Run(o, LinkCommand::Terminal, f, &mode); }
int LinkModuleInit(WWindow* o, const WString& port, int f) { return Run(o, LinkCommand::ModuleInit, f, port.c_str()); }
int LinkModuleInitAll(WWindow* o, int f) { return Run(o, LinkCommand::ModuleInitAll, f); }
int LinkGetAI(WWindow* o, const WString& port, double& value, int f) { return Run(o, LinkCommand::GetAI, f, port.c_str(), &value); }
int LinkSetAO(WWindow* o, const WString& port, double value, int f) { return Run(o, LinkCommand::SetAO, f, port.c_str(), &value); }
int LinkGetDI(WWindow* o, const WString& port, uint32_t& value, int f) { return Run(o, LinkCommand::GetDI, f, port.c_str(), &value); }
int LinkSetDO(WWindow* o, const WString& port, uint32_t value, int f) { return Run(o, LinkCommand::SetDO, f, port.c_str(), &value); }
int LinkWriteFileData(WWindow* o, const void* data, uint32_t size, const WString& target, int f)
{
    return Run(o, LinkCommand::WriteFileData, f, data, &size, target.c_str());
}
int LinkReadFileData(WWindow* o, void*& data, uint32_t& size, const WString& source, int f)
{
    return Run(o, LinkCommand::ReadFileData, f, &data, &size, source.c_str());
}
int LinkWriteFile(WWindow* o, const WString& hostFile, const WString& target, int f)
{
    return Run(o, LinkCommand::WriteFile, f, hostFile.c_str(), target.c_str());
}
int LinkWriteFiles(WWindow* o, FileTransList* list, int f) { return Run(o, LinkCommand::WriteFiles, f, list); }
int LinkReadFile(WWindow* o, const WString& hostFile, const WString& source, int f)
{
    return Run(o, LinkCommand::ReadFile, f, hostFile.c_str(), source.c_str());
}
int LinkReadFiles(WWindow* o, FileTransList* list, int f) { return Run(o, LinkCommand::ReadFiles, f, list); }
int LinkDeleteFile(WWindow* o, const WString& name, int f) { return Run(o, LinkCommand::DeleteFile, f, name.c_str()); }
int LinkDeleteFiles(WWindow* o, FileTransList* list, int f) { return Run(o, LinkCommand::DeleteFiles, f, list); }
int LinkMoveFile(WWindow* o, const WString& from, const WString& to, int f)
{
    return Run(o, LinkCommand::MoveFile, f, from.c_str(), to.c_str());
}
int LinkDirectory(WWindow* o, const WString& folder, V560DirEntryList* list, int f)
{
    LinkLock lock;
    void* data = nullptr;
    uint32_t size = 0;
    int r = CT->RunCommand(o, LinkCommand::Directory, f, &data, &size, const_cast<char*>(folder.c_str()));
    if (r == 0 && !ParseDirectory(data, size, *list)) {
        r = COMM_INVALID_REPLY;
        if (f & ShowErrors) ShowError(o, GetCommErrMsg(r));
    }
    return r;
}
int LinkFlush(WWindow* o, const WString& device, int f) { return Run(o, LinkCommand::Flush, f, device.c_str()); }
int LinkFileSysInfo(WWindow* o, const WString& device, void* info, int f)
{
    return Run(o, LinkCommand::FileSysInfo, f, device.c_str(), info);
}
