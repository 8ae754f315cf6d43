#include "v560term/link/commthread.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>
#include <thread>

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/link/MainFormServices.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/signalend.h"
#include "virko/check.h"
#include "virko/ComPort.h"
#include "virko/wholefile.h"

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
bool PasswordFits(const char* pw) { return std::strlen(pw) <= MaxPasswordBytes(3); }
bool MessageFits(const char* msg) { return std::strlen(msg) < 256; }

bool Quitting() { return WApplication::Get() && WApplication::Get()->IsQuitting(); }

// The controller's answer to a request it takes only with its program stopped.
constexpr uint32_t ControllerErrIPRunning = 1;

// A library call that reads (reading) or writes the local file: on the file
// error libcomm leaves the system's reason in errno, which is taken right
// after the call on this thread, before anything else can change it.
template <typename F> uint32_t OnLocalFile(const char* file, bool reading, F call)
{
    // A file the library is to write is looked at first: a FIFO, a socket
    // or a device would hold the command in its open, so it is refused by
    // name before anything is asked of the controller.
    if (!reading)
        if (const int error = CheckOutputTarget(file)) {
            SetCommFileFailure({WString(file), error, false});
            return COMM_FILE_OPEN_ERROR;
        }
    errno = 0;
    const uint32_t r = call();
    const int error = errno;
    if (r == COMM_FILE_OPEN_ERROR) SetCommFileFailure({WString(file), error, reading});
    return r;
}

// A connect whose serial port cannot be opened: libcomm leaves the system's
// reason in errno, kept with the device the port name stands for.
template <typename F> uint32_t OnPort(const char* target, F call)
{
    errno = 0;
    const uint32_t r = call();
    const int error = errno;
    if (r == COMM_CANNOT_OPEN_PORT && error != 0) {
        if (std::strncmp(target, "serial:", 7) == 0) target += 7;
        SetCommFileFailure({WString(::ComPort(target, 9600, 8, 'N', 1, 'M', 'D').DevicePath()), error, false});
    }
    return r;
}
}  // namespace

// ---- the link commands, one row each

// What a command's call sees: the caller's arguments and the interface version.
struct LinkCall {
    void* Arg1;
    void* Arg2;
    void* Arg3;
    uint32_t IFVersion;
};

// Whether the controller program is stopped before the command.
enum class StopFirst : uint8_t {
    Never,
    // The command stands for the program's own end or restart (Start, Send
    // Executable, Boot): the program is stopped first unless this terminal
    // has stopped it already (Start always stops it, to start it anew).
    Always,
    // A controller before interface version 6 carries the command out only
    // with its program stopped: the command goes first as it is, and where
    // the controller refuses it while its program runs, the user is asked
    // whether to stop the program (a program that runs a plant is never
    // stopped for a read unasked).
    BeforeIF6,
    // The command needs the program stopped (the controller's inputs and
    // outputs, its configuration, its operating system): unless this
    // terminal has stopped the program itself and not started it since,
    // the user is asked first, and nothing is sent without a yes.
    Asked,
};

// How the standard sequence shows progress.
enum class LinkProgress : uint8_t {
    None,      // no caption and no bar
    Auto,      // a bar that advances by itself
    Transfer,  // a bar that follows the transfer, up to Limit percent
};

struct LinkCommandRow {
    LinkCommand Cmd;
    const char* Name;
    StopFirst Stop = StopFirst::Never;
    bool Window = false;           // the command needs a progress window (a precondition)
    const char* Caption = nullptr;
    LinkProgress Progress = LinkProgress::None;
    uint8_t Limit = 0;             // Transfer: where the bar stops until the command ends
    uint8_t Timeout = 0;           // reply and send time-out (s) around the call; 0 keeps the current ones
    int FlushFrom = -1;            // from this interface version on: written, then the file system flushed
    // The library call of the standard sequence; null for a command with logic of its own (Execute).
    uint32_t (*Call)(const LinkCall&) = nullptr;
    WString (*MakeCaption)(const LinkCall&) = nullptr;  // a caption made from the arguments
    void (*BeforeFlush)() = nullptr;
};

namespace {
using C = LinkCommand;
using S = StopFirst;
using P = LinkProgress;

const uint32_t* U32(void* p) { return static_cast<const uint32_t*>(p); }

constexpr LinkCommandRow LinkCommandTable[] = {
    {.Cmd = C::Connect, .Name = "Connect", .Window = true, .Progress = P::Auto, .Timeout = 5,
     .Call = [](const LinkCall& c) {
         uint32_t r = OnPort(Text(c.Arg1), [&] { return DllCommConnect(Text(c.Arg1), *U32(c.Arg2)); });
         if (r == 0 && CT) CT->WaitOutEarlierReply(Text(c.Arg1), *U32(c.Arg2), false);
         return r;
     },
     .MakeCaption = [](const LinkCall& c) {
         const char* addr = Text(c.Arg1);
         return std::strncmp(addr, "link:", 5) == 0 ? WString("Connecting Link: ") + (addr + 5)
                                                    : WString("Connecting Link ...");
     }},
    {.Cmd = C::DisConnect, .Name = "DisConnect", .Caption = "Link cut", .Progress = P::Auto,
     .Call = [](const LinkCall&) {
         uint32_t r = DllCommDisconnect();
         Sleep(200);
         return r;
     }},
    {.Cmd = C::AutoBaud, .Name = "AutoBaud"},
    {.Cmd = C::Open, .Name = "Open"},
    {.Cmd = C::NOP, .Name = "NOP", .Timeout = 1, .Call = [](const LinkCall&) { return DllCommNOP(); }},
    {.Cmd = C::Stop, .Name = "Stop", .Caption = "Stopping TLX", .Progress = P::Auto,
     .Call = [](const LinkCall&) { return DllCommStop(); }},
    {.Cmd = C::Start, .Name = "Start", .Stop = S::Always, .Window = true, .Caption = "Starting TLX",
     .Progress = P::Transfer, .Limit = 80, .Call = [](const LinkCall&) { return DllCommStart(); }},
    {.Cmd = C::SendOS, .Name = "SendOS", .Stop = S::Asked, .Window = true, .Caption = "Sending operating system",
     .Progress = P::Transfer, .Limit = 80,
     .Call = [](const LinkCall& c) {
         uint32_t r = OnLocalFile(Text(c.Arg1), true, [&] { return DllCommOS(Text(c.Arg1)); });
         if (r == 0 && *U32(c.Arg2) != 0) r = DllCommReboot();
         return r;
     }},
    {.Cmd = C::SendProgram3, .Name = "SendProgram3", .Stop = S::Always, .Window = true, .Caption = "Sending TLX",
     .Progress = P::Transfer, .Limit = 80,
     .Call = [](const LinkCall& c) { return DllCommProgramData(c.Arg1, *U32(c.Arg2)); }},
    // A new program makes the old password file meaningless; a controller
    // without one answers with an error that does not matter.
    {.Cmd = C::SendProgram6, .Name = "SendProgram6", .Stop = S::Always, .Window = true, .Caption = "Sending TLX",
     .FlushFrom = 0,
     .Call = [](const LinkCall& c) {
         return OnLocalFile(Text(c.Arg1), true, [&] { return DllCommProgram(Text(c.Arg1)); });
     },
     .BeforeFlush = [] { DllCommDeleteFile("sys:default.pwd"); }},
    {.Cmd = C::SendCfg, .Name = "SendCfg", .Stop = S::Asked, .Window = true, .Caption = "Sending Cfg",
     .Progress = P::Transfer, .Limit = 80, .FlushFrom = 4,
     .Call = [](const LinkCall& c) { return DllCommCfg(c.Arg1, *U32(c.Arg2)); }},
    {.Cmd = C::SetTime, .Name = "SetTime", .Stop = S::BeforeIF6, .Caption = "Setting time", .Progress = P::Transfer,
     .Limit = 90, .Timeout = 2, .Call = [](const LinkCall&) { return DllCommSetTime(uint32_t(std::time(nullptr))); }},
    // From interface 6 on the password is a file.
    {.Cmd = C::SetPassword, .Name = "SetPassword", .Stop = S::BeforeIF6, .Window = true,
     .Caption = "Setting password", .Progress = P::Transfer, .Limit = 80, .FlushFrom = 6,
     .Call = [](const LinkCall& c) {
         const char* pw = Text(c.Arg1);
         if (c.IFVersion >= 6) return DllCommWriteFileData(pw, uint32_t(std::strlen(pw) + 1), "sys:default.pwd");
         return PasswordFits(pw) ? DllCommTLXPassword(pw) : uint32_t(COMM_SIZE_ERROR);
     }},
    {.Cmd = C::GetPassword, .Name = "GetPassword", .Caption = "Getting password", .Progress = P::Transfer,
     .Limit = 90,
     .Call = [](const LinkCall& c) {
         return DllCommReadFileData(static_cast<void**>(c.Arg1), static_cast<uint32_t*>(c.Arg2), "sys:default.pwd");
     }},
    {.Cmd = C::GetCfg, .Name = "GetCfg", .Stop = S::BeforeIF6, .Window = true, .Caption = "Retrieve Config",
     .Progress = P::Transfer, .Limit = 80,
     .Call = [](const LinkCall& c) {
         return DllCommGetCfg(static_cast<void**>(c.Arg1), static_cast<uint32_t*>(c.Arg2));
     }},
    {.Cmd = C::GetProgram, .Name = "GetProgram", .Stop = S::BeforeIF6, .Window = true, .Caption = "Retrieve TLX",
     .Progress = P::Transfer, .Limit = 90,
     .Call = [](const LinkCall& c) {
         return OnLocalFile(Text(c.Arg1), false, [&] { return DllCommGetProgram(Text(c.Arg1)); });
     }},
    {.Cmd = C::SysInfo, .Name = "SysInfo", .Stop = S::BeforeIF6, .Caption = "Reading System Info",
     .Progress = P::Transfer, .Limit = 90, .Timeout = 5,
     .Call = [](const LinkCall& c) { return DllCommSysInfo(static_cast<V560SysInfo*>(c.Arg1)); }},
    {.Cmd = C::Reboot, .Name = "Reboot", .Stop = S::Always, .Window = true, .Caption = "Rebooting controller",
     .Progress = P::Transfer, .Limit = 90, .Call = [](const LinkCall&) { return DllCommReboot(); }},
    // Never stopped first: the controller that answers may not be the one
    // the libraries were loaded for (ExecGetIFVersion).
    {.Cmd = C::GetIFVersion, .Name = "GetIFVersion"},
    {.Cmd = C::ClearPersistent, .Name = "ClearPersistent", .Stop = S::BeforeIF6, .Window = true,
     .Caption = "Deleting persistent data", .Progress = P::Transfer, .Limit = 80, .FlushFrom = 6,
     .Call = [](const LinkCall&) { return DllCommClearPersistent(); }},
    {.Cmd = C::SendPersistent, .Name = "SendPersistent", .Stop = S::BeforeIF6, .Window = true,
     .Caption = "Writing persistent data", .Progress = P::Transfer, .Limit = 80, .FlushFrom = 6,
     .Call = [](const LinkCall& c) {
         return OnLocalFile(Text(c.Arg1), true, [&] { return DllCommPersistent(Text(c.Arg1)); });
     }},
    {.Cmd = C::GetPersistent, .Name = "GetPersistent", .Stop = S::BeforeIF6, .Window = true,
     .Caption = "Reading persistent data", .Progress = P::Transfer, .Limit = 90,
     .Call = [](const LinkCall& c) {
         return OnLocalFile(Text(c.Arg1), false, [&] { return DllCommGetPersistent(Text(c.Arg1)); });
     }},
    {.Cmd = C::SendString, .Name = "SendString", .Progress = P::Transfer, .Limit = 90, .Timeout = 2,
     .Call = [](const LinkCall& c) {
         return MessageFits(Text(c.Arg2)) ? DllCommSendString(*U32(c.Arg1), Text(c.Arg2)) : uint32_t(COMM_SIZE_ERROR);
     },
     .MakeCaption = [](const LinkCall& c) { return WString(*U32(c.Arg1) <= 10000 ? "Send Message" : "Send Command"); }},
    {.Cmd = C::Terminal, .Name = "Terminal", .Window = true, .Caption = "Setting terminal mode",
     .Progress = P::Transfer, .Limit = 80, .Call = [](const LinkCall& c) { return DllCommTerminal(*U32(c.Arg1)); }},
    {.Cmd = C::ModuleInit, .Name = "ModuleInit", .Stop = S::Asked, .Window = true, .Caption = "Init. module",
     .Progress = P::Transfer, .Limit = 80, .Call = [](const LinkCall& c) { return DllCommModuleInit(Text(c.Arg1)); }},
    {.Cmd = C::ModuleInitAll, .Name = "ModuleInitAll", .Stop = S::Asked, .Window = true,
     .Caption = "Init. all modules", .Progress = P::Transfer, .Limit = 80,
     .Call = [](const LinkCall&) { return DllCommInitAllModules(); }},
    {.Cmd = C::GetAI, .Name = "GetAI", .Stop = S::Asked, .Caption = "Reading AI", .Progress = P::Transfer,
     .Limit = 80, .Timeout = 2,
     .Call = [](const LinkCall& c) { return DllCommGetAI(Text(c.Arg1), static_cast<double*>(c.Arg2)); }},
    {.Cmd = C::SetAO, .Name = "SetAO", .Stop = S::Asked, .Caption = "Setting AO", .Progress = P::Transfer,
     .Limit = 80, .Timeout = 2,
     .Call = [](const LinkCall& c) { return DllCommSetAO(Text(c.Arg1), *static_cast<const double*>(c.Arg2)); }},
    {.Cmd = C::GetDI, .Name = "GetDI", .Stop = S::Asked, .Caption = "Reading DI", .Progress = P::Transfer,
     .Limit = 80, .Timeout = 2,
     .Call = [](const LinkCall& c) { return DllCommGetDI(Text(c.Arg1), static_cast<uint32_t*>(c.Arg2)); }},
    {.Cmd = C::SetDO, .Name = "SetDO", .Stop = S::Asked, .Caption = "Setting DO", .Progress = P::Transfer,
     .Limit = 80, .Timeout = 2, .Call = [](const LinkCall& c) { return DllCommSetDO(Text(c.Arg1), *U32(c.Arg2)); }},
    {.Cmd = C::HWError, .Name = "HWError"},
    {.Cmd = C::WriteFileData, .Name = "WriteFileData", .Stop = S::BeforeIF6},
    {.Cmd = C::ReadFileData, .Name = "ReadFileData", .Stop = S::BeforeIF6, .Window = true, .Progress = P::Transfer,
     .Limit = 90,
     .Call = [](const LinkCall& c) {
         return DllCommReadFileData(static_cast<void**>(c.Arg1), static_cast<uint32_t*>(c.Arg2), Text(c.Arg3));
     },
     .MakeCaption = [](const LinkCall& c) { return FormatStr("Reading file data: \"%s\"", Text(c.Arg3)); }},
    {.Cmd = C::WriteFile, .Name = "WriteFile", .Stop = S::BeforeIF6},
    {.Cmd = C::WriteFiles, .Name = "WriteFiles"},
    {.Cmd = C::ReadFile, .Name = "ReadFile", .Stop = S::BeforeIF6},
    {.Cmd = C::ReadFiles, .Name = "ReadFiles"},
    {.Cmd = C::DeleteFile, .Name = "DeleteFile", .Stop = S::BeforeIF6},
    {.Cmd = C::DeleteFiles, .Name = "DeleteFiles"},
    {.Cmd = C::MoveFile, .Name = "MoveFile", .Window = true, .Caption = "Moving File", .Progress = P::Transfer,
     .Limit = 80,
     .Call = [](const LinkCall& c) {
         return NameFits(Text(c.Arg1)) && NameFits(Text(c.Arg2)) ? DllCommMoveFile(Text(c.Arg1), Text(c.Arg2))
                                                                 : uint32_t(COMM_SIZE_ERROR);
     }},
    {.Cmd = C::Directory, .Name = "Directory", .Stop = S::BeforeIF6, .Caption = "Reading V560 directory",
     .Progress = P::Transfer, .Limit = 80, .Timeout = 2,
     .Call = [](const LinkCall& c) {
         return DllCommDirectory(static_cast<void**>(c.Arg1), static_cast<uint32_t*>(c.Arg2), Text(c.Arg3));
     }},
    {.Cmd = C::Flush, .Name = "Flush"},
    {.Cmd = C::FileSysInfo, .Name = "FileSysInfo", .Caption = "Reading filesystem info", .Progress = P::Transfer,
     .Limit = 80, .Timeout = 2,
     .Call = [](const LinkCall& c) {
         return NameFits(Text(c.Arg1)) ? DllCommFileSysInfo(Text(c.Arg1), c.Arg2) : uint32_t(COMM_SIZE_ERROR);
     }},
    {.Cmd = C::None, .Name = "None"},
};

// A row per command, in the order of the enumeration.
constexpr bool RowsInOrder()
{
    for (size_t i = 0; i < std::size(LinkCommandTable); ++i)
        if (size_t(LinkCommandTable[i].Cmd) != i) return false;
    return std::size(LinkCommandTable) == size_t(LinkCommand::None) + 1;
}
static_assert(RowsInOrder(), "one row per link command, in order");

template <size_t... I>
constexpr std::array<const char*, sizeof...(I)> NamesOf(std::index_sequence<I...>)
{
    return {LinkCommandTable[I].Name...};
}
}  // namespace

const std::array<const char*, 44> LinkCommandNames = NamesOf(std::make_index_sequence<44>());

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

int CommThread::RunWorker(int flags)
{
    SetCommFileFailure({});
    // The first read on a new link may have to wait for the line's silence
    // (a request an earlier program cut holds the controller): its window
    // is made also where no progress is shown, and shows only for that wait.
    ProgressAsked = (flags & ShowProgress) != 0;
    const bool mayWait = Cmd == LinkCommand::GetIFVersion && FirstOnLink;
    if ((ProgressAsked || mayWait) && !MainFormIsClosing()) {
        PForm = new ProgressForm2();
        PForm->Create(MainForm);
    }
    Stopped = false;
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
    // This command's file failure, kept for its box and its caller even
    // where a command started in the waits below forgets it.
    const CommFileFailure fileFailure = GetCommFileFailure();
    --Workers;
    Current = outer;
    // What the worker posted last (the final bar values) is shown before the window goes.
    if (PForm) PForm->Drain();
    ClosePForm();
    SetCommFileFailure(fileFailure);
    return int(worker.GetExitCode());
}

int CommThread::RunCommand(WWindow* owner, LinkCommand cmd, int flags, void* a1, void* a2, void* a3)
{
    // A command of an outer call on this thread: let it end first.
    if (Current) Current->Wait(-1);
    SetCommFileFailure({});
    ClosePForm();
    Owner = owner;
    // Once the close has cut a command, the controller is asked nothing
    // more: the link is only let go (the library sends nothing either).
    if (Aborting && cmd != LinkCommand::DisConnect) return COMM_WRITE_ERROR;
    Cmd = cmd;
    Arg1 = a1;
    Arg2 = a2;
    Arg3 = a3;
    CutThisCommand = false;
    StopForCommand = false;
    // Once the close is asked nothing more is read: what the terminal reads
    // on its own (a connect's version, system information and settings
    // sets) would only hold the close and the line.
    if (StopAsked && ChangesNothing(cmd)) return LinkClosing;
    // A command that needs the program stopped sends nothing, not even the
    // stop, until the user has said yes; a program this terminal stopped
    // itself is not asked about again. Only the window's thread can ask: a
    // command from another thread (a poll) is not carried out.
    if (LinkCommandTable[int(cmd)].Stop == StopFirst::Asked && !ProgramStopped) {
        const bool yes = !StopAsked && AskStopBefore && wlib::OnPumpingThread() && AskStopBefore(cmd);
        if (!yes || StopAsked) return LinkDeclined;
    }
    int result = RunWorker(flags);
    // A controller before interface 6 carries some commands out only while
    // its program is stopped, and says so: the program is stopped only
    // when the user says yes, else it runs on and the command is not done.
    bool declined = false;
    if (result == COMM_REPLY_ERROR && !StopAsked && !CutThisCommand &&
        LinkCommandTable[int(cmd)].Stop == StopFirst::BeforeIF6 && ModMgr::GetIFVersion() < 6 &&
        DllCommGetReplyError() == ControllerErrIPRunning) {
        if (AskStopFor && AskStopFor(cmd) && !StopAsked) {
            StopForCommand = true;
            result = RunWorker(flags);
            StopForCommand = false;
        } else {
            declined = true;
        }
    }
    if (cmd == LinkCommand::DisConnect) Aborting = false;
    if ((flags & ShowProgress) && Owner) Owner->SetFocus();
    const bool stopped = (Stopped || CutThisCommand) && result != 0;
    Stopped = false;
    CutThisCommand = false;
    if (stopped) {
        CutAtClose = true;
        // Told whatever the flags where the command was to change something
        // on the controller, or is one whose failure the user would see: the
        // caller's own text would name only the failure the cut left (no
        // reply, a send that did not complete). A read the terminal makes on
        // its own (a poll, the connect's reads) changed nothing: its cut is
        // no news to the user who closed.
        if ((flags & ShowErrors) || !ChangesNothing(cmd)) {
            CutState state;
            state.ProgramStopped = ProgramStopped;
            state.LineRate = LineRate;
            // The reply that was coming in when the cut came: the rest follows on the line.
            if (ChangesNothing(cmd) && LinkTransferInfo.Active && LinkTransferInfo.Total > LinkTransferInfo.Done &&
                LinkTransferInfo.Done > 0)
                state.ReplyBytesLeft = LinkTransferInfo.Total - LinkTransferInfo.Done;
            ShowError(Owner, StoppedByTheCloseText(cmd, result, state));
        }
    } else if ((flags & ShowErrors) && result != 0 && !declined) {
        WString text = GetCommErrMsg(result);
        // Told after the window has gone: the box names what ran.
        const char* caption = LinkCommandTable[int(cmd)].Caption;
        if (StopAsked && caption && *caption) text = WString(caption) + ": " + text;
        ShowError(Owner, text);
    }
    return result;
}

void CommThread::AskStop()
{
    StopAsked = true;
    if (Workers == 0 || Aborting || CutTimer) return;
    // A command that ends within a moment ends as it would have (a module
    // initialisation, a read); one that would hold the close longer is cut
    // then, wherever it is.
    CutTimer = std::make_unique<WTimer>();
    CutTimer->TimerEvent.Bind(
        [this](WObject*, WEventData*) {
            CutTimer->Stop();
            if (Workers == 0 || Aborting) return false;
            CutThisCommand = true;
            Aborting = true;
            if (ModComm::Instance && ModComm::Instance->GetHandle()) ModComm::Instance->CommAbort();
            return false;
        },
        this);
    CutTimer->Start(CutGraceMs, false);
}

bool CommThread::NeedsStopFirst(LinkCommand cmd)
{
    LastCmd = cmd;
    // Before interface 6 the command goes first as it is: a controller that
    // takes it only with its program stopped says so, and the user is asked
    // (RunCommand). A program that runs a plant is not stopped unasked, and
    // one this terminal has stopped is not stopped again: a poll that takes
    // turns over inputs and outputs sends one stop, before its first read.
    switch (LinkCommandTable[int(cmd)].Stop) {
    case StopFirst::Always: return cmd == LinkCommand::Start || !ProgramStopped;
    case StopFirst::Asked: return !ProgramStopped;
    default: return false;
    }
}

// What the terminal says should a signal end it amid a frame of this
// command: how long the line is then kept silent, at the link's rate.
void CommThread::SayOnEndingSignal()
{
    const bool loaded = ModComm::Instance && ModComm::Instance->GetHandle();
    WordsOnEndingSignal(LinkCommandTitle(Cmd), loaded ? DllCommFrameQuiet() : 0, LineRate);
}

unsigned long CommThread::ThreadFunc()
{
    IFVersion = ModMgr::GetIFVersion();
    SayOnEndingSignal();
    const bool opens = Cmd == LinkCommand::Connect || Cmd == LinkCommand::AutoBaud;
    if (NeedsStopFirst(Cmd) || StopForCommand) {
        FirstOnLink = false;
        int r = RunRow(LinkCommandTable[int(LinkCommand::Stop)]);
        if (r != 0) return unsigned(r);
        ProgramStopped = true;
        if (Cmd == LinkCommand::Reboot) Sleep(1000);
    }
    const int r = Execute(Cmd);
    // The rate of a serial link, for what a cut read leaves on the line.
    if (r == 0 && Cmd == LinkCommand::Connect)
        LineRate = std::strncmp(Text(Arg1), "link:", 5) == 0 ? 0 : *static_cast<const uint32_t*>(Arg2);
    else if (r == 0 && Cmd == LinkCommand::AutoBaud)
        LineRate = *static_cast<const uint32_t*>(Arg3);
    if (opens && r == 0) SayOnEndingSignal();
    switch (Cmd) {
    case LinkCommand::Stop:
        if (r == 0) ProgramStopped = true;
        break;
    // A new link, a program started, a controller booted (a new operating
    // system boots it): whether a program runs is not known any more.
    case LinkCommand::Connect:
    case LinkCommand::DisConnect:
    case LinkCommand::AutoBaud:
    case LinkCommand::Start:
    case LinkCommand::Reboot: ProgramStopped = false; break;
    case LinkCommand::SendOS:
        if (r == 0) ProgramStopped = false;
        break;
    default: break;
    }
    FirstOnLink = opens && r == 0;
    return unsigned(r);
}

// How long the line is watched once opened: a controller sends a reply in
// one run, so a reply still coming shows within this; and how long the
// rest of such a reply must be over, followed by nothing but whole frames.
constexpr double FirstLook = 0.3, QuietAgain = 0.5;

void CommThread::WaitOutEarlierReply(const char* target, uint32_t rate, bool anyRate)
{
    if (std::strncmp(target, "link:", 5) == 0 || rate == 0) return;
    if (DllCommLineQuiet(FirstLook, FirstLook) != COMM_NO_REPLY) return;
    // The open may also have come amid one of the controller's own messages
    // (its graph output can fill the line with them): their rest ends at
    // once, and whole messages keep the line quiet. That is no reply, and
    // nothing is said of it.
    if (DllCommLineQuiet(QuietAgain, FirstLook + QuietAgain) == COMM_OK) return;
    const unsigned bound = unsigned(uint64_t(COMM_LONGEST_REPLY) * 10 / rate + 1);
    WaitWords(anyRate ? FormatStr("The controller is still sending the reply to an earlier command: waiting (at "
                                  "most %u s, as long as the longest reply takes at %u baud)",
                                  bound, rate)
                      : FormatStr("The controller is still sending the reply to an earlier command: waiting (at "
                                  "most %u s at %u baud)",
                                  bound, rate));
    DllCommLineQuiet(QuietAgain, bound);
}

// The first request on a serial line got no reply: a frame an earlier
// program cut on the line may have taken it as its rest, which the
// controller drops once the line has been silent for its frame time. The
// line is left so; true: the request may go once more.
bool CommThread::SilenceBeforeOnceMore(int result)
{
    if (!FirstOnLink || (result != COMM_NO_REPLY && result != COMM_INVALID_REPLY)) return false;
    FirstOnLink = false;
    const double quiet = DllCommFrameQuiet();
    if (quiet <= 0 || StopHere()) return false;
    WaitWords(FormatStr("No reply: waiting until the line has been silent for %.0f s (a request an earlier "
                        "program cut holds the controller until then), then trying once more",
                        std::ceil(quiet)));
    return DllCommLineQuiet(quiet, quiet + 60) == COMM_OK && !StopHere();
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
void CommThread::WaitWords(const WString& text) { if (PForm) PForm->SetWait(text); }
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

bool CommThread::StopHere()
{
    if (!StopAsked) return false;
    Stopped = true;
    return true;
}

// Polls the flush of a controller that flushes in the background until it
// reports 100 %; a controller that never gets there ends the wait after
// FlushLimitMs, and so does the end of the program. A close asked meanwhile
// stops the wait at the next poll: the controller goes on flushing on its
// own, but the program no longer waits for it.
int CommThread::PollFlush(const char* device, bool bar2)
{
    int r = int(DllCommStartFlush(device));
    int waited = 0;
    while (r == 0) {
        Sleep(100);
        waited += 100;
        if (StopHere()) return COMM_NO_REPLY;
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

// The standard sequence of a row: the window it needs, its caption, the
// start of its bar, its time-outs around the call, the end of the bar; or,
// from the row's interface version on, the write followed by the flush.
int CommThread::RunRow(const LinkCommandRow& row)
{
    const LinkCall call{Arg1, Arg2, Arg3, IFVersion};
    if (row.Window) NeedPForm();
    WString caption = row.MakeCaption ? row.MakeCaption(call) : WString(row.Caption ? row.Caption : "");
    if (row.FlushFrom >= 0 && int(IFVersion) >= row.FlushFrom) {
        std::function<void()> before;
        if (row.BeforeFlush) before = row.BeforeFlush;
        return WriteFlush(caption, [&] { return row.Call(call); }, before);
    }
    if (row.Progress != LinkProgress::None) {
        Action(caption);
        if (row.Progress == LinkProgress::Auto) StdStart(true);
        else StdStart(unsigned(row.Limit));
    }
    if (row.Timeout) SetTimeouts(row.Timeout, row.Timeout);
    int r = int(row.Call(call));
    if (row.Timeout) RestoreTimeouts();
    if (row.Progress != LinkProgress::None) StdDone();
    return r;
}

// The commands with logic of their own; every other one runs its table row.
int CommThread::Execute(LinkCommand cmd)
{
    using C = LinkCommand;
    const LinkCommandRow& row = LinkCommandTable[int(cmd)];
    if (row.Call) return RunRow(row);
    switch (cmd) {
    case C::AutoBaud: return ExecAutoBaud();
    case C::GetIFVersion: return ExecGetIFVersion();
    case C::WriteFileData: return ExecWriteFileData();
    case C::WriteFile: return ExecWriteFile();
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
    case C::Flush: return ExecFlush();
    default:
        CheckFailed(CheckKindText[ckInternalError], "Invalid controller command", 0, VIRKO_FILE, __LINE__);
        return COMM_INVALID_REPLY;
    }
}

// Tries the rates in turn until the controller answers; Arg3 gets the rate.
// A scan that no rate answers may have sent its first tries into a frame
// that an earlier program cut on the line (killed amid a send, or ended
// before the controller had dropped the frame): the controller takes what
// follows as the rest of that frame until the line has been silent for its
// frame time. The line is then left silent as long as the slowest rate tried
// needs, the progress window saying so, and the rates are tried once more.
int CommThread::ExecAutoBaud()
{
    NeedPForm().ShowNow();
    StdStart(true);
    // A reply still coming is seen at any speed (as bytes that are no frames
    // at the wrong ones): the line is watched at the first rate.
    if (const uint32_t* first = static_cast<const uint32_t*>(Arg2); *first && !StopHere()) {
        if (OnPort(Text(Arg1), [&] { return DllCommConnect(Text(Arg1), *first); }) == 0)
            WaitOutEarlierReply(Text(Arg1), *first, true);
    }
    int r = ScanRates();
    if (r == COMM_NO_CONTROLLER && !Stopped && SilenceBeforeScanAgain()) r = ScanRates();
    StdDone();
    return r;
}

int CommThread::ScanRates()
{
    int r = 0;
    for (const uint32_t* rate = static_cast<const uint32_t*>(Arg2); *rate; ++rate) {
        Action(FormatStr("Trying %u Baud", *rate));
        Sleep(500);
        // A close asked meanwhile ends the scan: no more lines are opened.
        if (StopHere()) return COMM_NO_CONTROLLER;
        r = int(OnPort(Text(Arg1), [&] { return DllCommTryBaud(Text(Arg1), *rate); }));
        if (r == 0) {
            *static_cast<uint32_t*>(Arg3) = *rate;
            break;
        }
    }
    return r;
}

bool CommThread::SilenceBeforeScanAgain()
{
    const char* target = Text(Arg1);
    const uint32_t* rates = static_cast<const uint32_t*>(Arg2);
    uint32_t slowest = 0, last = 0;
    for (const uint32_t* rate = rates; *rate; ++rate) {
        if (slowest == 0 || *rate < slowest) slowest = *rate;
        last = *rate;
    }
    if (slowest == 0 || StopHere()) return false;
    // The line is watched at the slowest rate: the line time of what the
    // drivers may still hold of a cut frame is the longest there, and so is
    // the silence the library asks for.
    if (last != slowest && OnPort(target, [&] { return DllCommConnect(target, slowest); }) != 0) return false;
    const double quiet = DllCommFrameQuiet();
    if (quiet <= 0) return false;
    WaitWords(FormatStr("No reply at any rate: waiting until the line has been silent for %.0f s, as long as a "
                        "controller at %u baud needs to drop a request an earlier program cut, then trying the "
                        "rates once more",
                        std::ceil(quiet), slowest));
    // Bounded as the first request's wait is: a line that never falls
    // silent is scanned once more all the same.
    DllCommLineQuiet(quiet, quiet + 60);
    return !StopHere();
}

// A quiet first try; only a failure shows the progress window for the second.
// The program is not stopped for it: a controller that refuses the read while
// its program runs is stopped only when the user says so (the caller asks).
int CommThread::ExecGetIFVersion()
{
    uint32_t* v = static_cast<uint32_t*>(Arg1);
    SetTimeouts(2, 2);
    int r = int(DllCommVersion(v));
    RestoreTimeouts();
    if (r != 0 && SilenceBeforeOnceMore(r)) {
        SetTimeouts(2, 2);
        r = int(DllCommVersion(v));
        RestoreTimeouts();
    }
    if (r != 0 && PForm && ProgressAsked) {
        Action("Reading Interface Version");
        StdStart(true);
        SetTimeouts(2, 2);
        r = int(DllCommVersion(v));
        RestoreTimeouts();
        StdDone();
    }
    return r;
}

// Data written to a file on "sys:" is flushed there.
int CommThread::ExecWriteFileData()
{
    NeedPForm();
    const char* target = Text(Arg3);
    Action(FormatStr("Writing file data: \"%s\"", target));
    FileMode(pmFileWrite);
    FileItem();
    int r = int(DllCommWriteFileData(Arg1, *static_cast<uint32_t*>(Arg2), target));
    ItemDone();
    if (r != 0) return r;
    if (OnSys(target)) {
        Total(50);
        r = FlushFileSystem("sys:");
        if (r == 0) Total(100);
    } else {
        Total(100);
    }
    return r;
}

int CommThread::ExecWriteFile()
{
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

// From interface 8 on the flush runs in the background and is polled.
int CommThread::ExecFlush()
{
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

// ---- file transfers (worker)

int CommThread::WriteOneFile(const char* host, const char* target)
{
    Action(FormatStr("Writing: %s", NoDevice(target).c_str()));
    FileItem();
    auto write = [&] { return int(OnLocalFile(host, true, [&] { return DllCommWriteFile(host, target); })); };
    int r = write();
    if (r == COMM_REPLY_ERROR && DllCommGetReplyError() == 31) {
        // "File system needs flush": flush once and try again.
        r = FlushFileSystem(DeviceOf(target).c_str());
        if (r == 0) {
            FileItem();
            r = write();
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
        if (StopHere()) {
            r = COMM_NO_REPLY;
            break;
        }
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
            if (StopHere()) {
                r = COMM_NO_REPLY;
                break;
            }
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
    int r = int(OnLocalFile(host, false, [&] { return DllCommReadFile(host, source); }));
    if (PForm) ItemDone();
    else RestoreTimeouts();
    return r;
}

int CommThread::ReadFileList(FileTransList& list)
{
    int r = 0;
    const unsigned count = unsigned(list.size());
    for (unsigned i = 0; i < count; ++i) {
        if (StopHere()) {
            r = COMM_NO_REPLY;
            break;
        }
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
        if (StopHere()) {
            r = COMM_NO_REPLY;
            break;
        }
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

// ---- what the close tells of a command it cut

namespace {
// What a command does to the controller, for the close's box.
enum class CutKind : uint8_t {
    Link,    // makes or ends the link
    Reads,   // changes nothing on the controller
    Writes,  // sends data the controller stores
    Acts,    // makes the controller do something
};
struct CutRow {
    LinkCommand Cmd;
    const char* Title;
    CutKind Kind;
    const char* What = nullptr;  // Writes: what it sends
};
constexpr CutRow CutTable[] = {
    {C::Connect, "Link Connect", CutKind::Link},
    {C::DisConnect, "Link Cut", CutKind::Link},
    {C::AutoBaud, "Link AutoBaud", CutKind::Link},
    {C::NOP, "Link Check", CutKind::Reads},
    {C::Stop, "Stop Program", CutKind::Acts},
    {C::Start, "Start Program", CutKind::Acts},
    {C::SendOS, "Send Operating System", CutKind::Writes, "the operating system"},
    {C::SendProgram3, "Send Executable", CutKind::Writes, "the executable"},
    {C::SendProgram6, "Send Executable", CutKind::Writes, "the executable"},
    {C::SendCfg, "Send Config", CutKind::Writes, "the configuration"},
    {C::SetTime, "Set Time", CutKind::Acts},
    {C::SetPassword, "Set Password", CutKind::Writes, "the password"},
    {C::GetPassword, "Reading the password", CutKind::Reads},
    {C::GetCfg, "Retrieve Config", CutKind::Reads},
    {C::GetProgram, "Retrieve Code", CutKind::Reads},
    {C::SysInfo, "Get System Info", CutKind::Reads},
    {C::Reboot, "Boot the Controller", CutKind::Acts},
    {C::GetIFVersion, "Reading the interface version", CutKind::Reads},
    {C::ClearPersistent, "Delete Persistent Data", CutKind::Acts},
    {C::SendPersistent, "Send Persistent Data", CutKind::Writes, "the persistent data"},
    {C::GetPersistent, "Retrieve Persistent Data", CutKind::Reads},
    {C::SendString, "Sending a message", CutKind::Acts},
    {C::Terminal, "Setting the terminal mode", CutKind::Acts},
    {C::ModuleInit, "Init. module", CutKind::Acts},
    {C::ModuleInitAll, "Init. all modules", CutKind::Acts},
    {C::GetAI, "Reading an analog input", CutKind::Reads},
    {C::SetAO, "Setting an analog output", CutKind::Acts},
    {C::GetDI, "Reading a digital input", CutKind::Reads},
    {C::SetDO, "Setting a digital output", CutKind::Acts},
    {C::WriteFileData, "Writing a file", CutKind::Writes, "the file"},
    {C::ReadFileData, "Reading a file", CutKind::Reads},
    {C::WriteFile, "Writing a file", CutKind::Writes, "the file"},
    {C::WriteFiles, "Writing files", CutKind::Writes, "the files"},
    {C::ReadFile, "Reading a file", CutKind::Reads},
    {C::ReadFiles, "Reading files", CutKind::Reads},
    {C::DeleteFile, "Deleting a file", CutKind::Acts},
    {C::DeleteFiles, "Deleting files", CutKind::Acts},
    {C::MoveFile, "Renaming a file", CutKind::Acts},
    {C::Directory, "Reading a directory", CutKind::Reads},
    {C::Flush, "Flushing the file system", CutKind::Acts},
    {C::FileSysInfo, "Reading the file system information", CutKind::Reads},
};

const CutRow* FindCut(LinkCommand cmd)
{
    for (const CutRow& r : CutTable)
        if (r.Cmd == cmd) return &r;
    return nullptr;
}
}  // namespace

bool ChangesNothing(LinkCommand cmd)
{
    const CutRow* r = FindCut(cmd);
    return r && r->Kind == CutKind::Reads;
}

const char* LinkCommandTitle(LinkCommand cmd)
{
    const CutRow* r = FindCut(cmd);
    return r ? r->Title : LinkCommandNames[size_t(cmd)];
}

WString StoppedByTheCloseText(LinkCommand cmd, int result, const CutState& state)
{
    const CutRow* r = FindCut(cmd);
    WString text = FormatStr("%s was stopped by the close before it ended.", LinkCommandTitle(cmd));
    switch (r ? r->Kind : CutKind::Acts) {
    case CutKind::Link:
        text += cmd == LinkCommand::DisConnect ? "" : " No link was made.";
        break;
    case CutKind::Reads:
        text += " Nothing on the controller was changed by it.";
        // A serial controller sends its reply to the end whatever the host
        // does; until then the line answers nothing else.
        if (state.ReplyBytesLeft > 0 && state.LineRate > 0) {
            // Ten bits a byte on the line (a start bit, eight data bits, a stop bit).
            const uint64_t seconds = (uint64_t(state.ReplyBytesLeft) * 10 + state.LineRate - 1) / state.LineRate;
            text += FormatStr(" The controller goes on sending the rest of its reply (%u bytes) for about %u s "
                              "at %u baud; until then it answers nothing else on that line.",
                              unsigned(state.ReplyBytesLeft), unsigned(seconds), unsigned(state.LineRate));
        }
        break;
    case CutKind::Writes:
        // A frame cut on its way is dropped by the controller; one that got
        // there whole may be stored, or only in part (a list, a flush).
        text += result == COMM_WRITE_ERROR
                    ? FormatStr(" The controller did not receive %s whole.", r->What)
                    : FormatStr(" The controller may not have stored all of %s.", r->What);
        // The send stopped the program first: it stays stopped.
        text += state.ProgramStopped ? " The program on the controller was stopped and is not running."
                : result == COMM_WRITE_ERROR ? " It keeps what it had before."
                                             : "";
        break;
    case CutKind::Acts: text += " Whether the controller carried it out is not known."; break;
    }
    return text;
}

WString EndedByTheCloseText(const char* title, bool programStopped)
{
    WString text = FormatStr("%s was stopped by the close before it ended.", title);
    if (programStopped) text += " The program on the controller was stopped and is not running.";
    return text;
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
size_t MaxPasswordBytes(uint32_t ifVersion) { return ifVersion >= 6 ? 0 : 15; }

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
