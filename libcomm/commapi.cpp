// The C interface: set-up, connection, messages, control and status commands.
#include "libcomm/libcomm.h"

#include "libcomm/engine.h"
#include "libcomm/frame.h"
#include "libcomm/LinkConnection.h"
#include "libcomm/receiver.h"
#include "virko/crc16.h"
#include "virko/libhook.h"
#include "virko/timer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

using engine::Request;
using engine::Wait;

static_assert(sizeof(TransferInfo) == 16, "TransferInfo is four u32 words");
static_assert(COMM_SYSINFO_SIZE == 172 && COMM_FILESYSINFO_SIZE == 40);

namespace {

constexpr size_t TargetStringSize = 256;  // the controller's text field
constexpr size_t PortNameSize = 16;

// The library's check-failure routine: the text goes to the host's callback
// (or, without one, to the routine that was in force before CommInit), then
// the process ends.
struct CommHookTag;
using Hook = LibraryHook<CommHookTag>;

// A name that does not fit its field: no request, and the progress record
// given for this command is finished all the same.
uint32_t NameTooLong()
{
    engine::TransferEnd();
    return COMM_SIZE_ERROR;
}

// 16-byte port-name field; false when the name does not fit.
bool PortField(const char* Port, uint8_t* Field)
{
    std::memset(Field, 0, PortNameSize);
    size_t n = std::strlen(Port);
    if (n >= PortNameSize)
        return false;
    std::memcpy(Field, Port, n);
    return true;
}

// The hardware error word of an I/O reply at Offset; 7 when the reply is too short.
uint32_t HardwareWord(const CommData* Reply, uint32_t Offset, uint32_t Needed)
{
    if (Reply->Length < Needed)
        return COMM_INVALID_REPLY;
    Comm().LastHWError = GetU32(Reply->Data + Offset);
    return Comm().LastHWError ? COMM_HARDWARE_ERROR : COMM_OK;
}

// An I/O request whose reply carries the hardware error word at offset 16.
uint32_t IORequest(uint8_t Code, const uint8_t* Payload, uint32_t Length, uint32_t Needed,
                   uint32_t* Value)
{
    CommData* reply = nullptr;
    uint32_t rc = Request(Code, Payload, Length, engine::SendProgress, Wait::Reply, 0, &reply);
    if (rc != COMM_OK)
        return rc;
    rc = HardwareWord(reply, 16, Needed);
    if (rc == COMM_OK && Value)
        *Value = GetU32(reply->Data + 20);
    delete reply;
    return rc;
}

uint32_t U32Request(uint8_t Code, uint32_t Value)
{
    uint8_t payload[4];
    PutU32(payload, Value);
    return Request(Code, payload, 4, engine::SendProgress, Wait::Reply, 0);
}

constexpr const char* ResultTexts[] = {
    "No error", "No controller", "Port is open", "Port is closed", "Cannot open port",
    "Write error", "No reply", "Invalid reply", "Reply error", "File open error",
    "Hardware error", "Persistent size error", "Size error", "Host not found",
    "Connection refused", "Link out of step: reconnect",
};

} // namespace

extern "C" {

const char* CommResultText(uint32_t Result)
{
    return Result < sizeof ResultTexts / sizeof ResultTexts[0] ? ResultTexts[Result] : "Unknown error";
}

const char* CommReplyErrorText(uint32_t ControllerCode) { return frame::ControllerErrorText(ControllerCode); }

uint32_t CommInit(ErrorCallback Callback)
{
    CommState& s = Comm();
    // The kind and the condition are not echoed to the standard error
    // stream: the host shows the whole text. A second Init keeps the routine
    // saved by the first (the one in force then is our own).
    Hook::Install(Callback, HookEcho::None);
    if (!s.Link)
        s.Link = new LinkConnection;
    if (!s.Receiver) {
        s.Receiver = new PollTask;
        s.Receiver->Start();
        s.Receiver->WaitStarted();
    }
    return COMM_OK;
}

static void CloseHeldAfterCut();

uint32_t CommDone(void)
{
    CommState& s = Comm();
    // A frame cut on the line: held quiet first, as at CommDisconnect (the
    // link's end waits for it).
    s.LinkLock.Enter();
    if (s.Link)
        CloseHeldAfterCut();
    s.LinkLock.Leave();
    delete s.Receiver;
    s.Receiver = nullptr;
    s.LinkLock.Enter();
    delete s.Link;
    s.Link = nullptr;
    s.LinkLock.Leave();
    std::free(s.ReadBuffer);
    s.ReadBuffer = nullptr;
    return COMM_OK;
}

// Opens Target and starts the link afresh, once, under the link lock, so
// the receiver thread sees either the old connection or the new one whole.
// Fresh: nothing from before is owed, even on the same serial line. The
// messages still in the mailbox go, counted as lost, whichever the line.
static uint32_t Connect(const char* Target, uint32_t Speed, bool Fresh)
{
    CommState& s = Comm();
    if (!s.Link)
        return COMM_PORT_CLOSED;
    s.Aborted = false;
    s.LinkLock.Enter();
    CloseHeldAfterCut();
    s.LastSend = 0;
    s.BaudAtClose = 0;
    uint32_t rc;
    if (std::strncmp(Target, "link:", 5) == 0) {
        rc = s.Link->OpenTCP(Target + 5, uint16_t(Speed));
    } else {
        if (std::strncmp(Target, "serial:", 7) == 0)
            Target += 7;
        rc = s.Link->OpenSerial(Target, Speed);
    }
    const int openError = errno;
    // A new connection owes nothing, nor does a serial line on another port
    // or at another speed (a reply at the old speed cannot be read). A
    // serial controller does not see its port opened again as it was: it
    // may still send what it owed, even the rest of a frame, so the stream
    // starts out of step and a fence goes out before the next request.
    if (rc == COMM_OK) {
        bool tcp = s.Link->IsTCP();
        static std::string lastLine;
        static uint32_t lastSpeed = 0;
        bool reopened = !tcp && lastLine == Target && lastSpeed == Speed;
        if (s.Receiver)
            s.Receiver->Reset(reopened && !Fresh);
        lastLine = tcp ? "" : Target;
        lastSpeed = tcp ? 0 : Speed;
    }
    s.LinkLock.Leave();
    // A port that cannot be opened leaves the system's reason in errno.
    if (rc == COMM_CANNOT_OPEN_PORT)
        errno = openError;
    return rc;
}

uint32_t CommConnect(const char* Target, uint32_t Speed) { return Connect(Target, Speed, false); }

// What the line may still carry of a frame cut at its start: the driver's
// queue and, for a pseudo-terminal, the other end's (4 KB each). A flush at
// the cut empties the first, never the second, nor what the far end's reader
// took in at the line's pace before the cut.
constexpr uint32_t HeldByTheLine = 8192;
// A controller drops a request whose bytes stop for this long.
constexpr double ControllerFrameTime = 4.0;

// Under the link lock.
static double FrameQuiet(const LinkConnection* Link)
{
    if (!Link || !Link->IsOpen() || Link->IsTCP())
        return 0;
    return ControllerFrameTime + 1.0 + Link->LineTime(HeldByTheLine) / 1000.0;
}

// How long a cut keeps its line held and silent: the frame's quiet time,
// within the close's bound. The line's own queue is flushed at the cut; what
// a pseudo-terminal's far end still holds (its 4 KB, and what its reader
// took in) can take longer at the slow speeds, and there the next program's
// wait for silence after a first request that got no reply covers the rest.
static double CutHold(const LinkConnection* Link) { return std::min(FrameQuiet(Link), COMM_CUT_HOLD_MOST); }

// A frame cut on a serial line: the line stays held and quiet until the
// controller has dropped it, so that the next program on the line, ours or
// another's, is heard from its first request. The link closes at once; the
// line is let go once that time has passed, at the latest when the library
// opens a link again or ends (a program that ends meanwhile goes on with its
// own work). Under the link lock.
static void CloseHeldAfterCut()
{
    CommState& s = Comm();
    const double quiet = CutHold(s.Link);
    const double cut = s.CutAt.load();
    s.CutAt = 0;
    if (quiet <= 0 || cut <= 0) {
        s.Link->Close();
        return;
    }
    s.Link->CloseHeld(std::min(cut + quiet, ClockSeconds() + quiet));
}

// The frame the link is inside as it closes, for CommReplyLeft.
static void NoteLeftAtClose()
{
    CommState& s = Comm();
    s.LeftAtClose = 0;
    s.BaudAtClose = 0;
    s.ClosedAt = ClockSeconds();
    if (s.Link && s.Link->IsOpen() && !s.Link->IsTCP() && s.Receiver) {
        s.LeftAtClose = s.Receiver->CountLeft();
        s.BaudAtClose = s.Link->Baud();
    }
}

uint32_t CommDisconnect(void)
{
    CommState& s = Comm();
    s.Aborted = false;
    s.LinkLock.Enter();
    if (s.Link) {
        NoteLeftAtClose();
        CloseHeldAfterCut();
    }
    s.LinkLock.Leave();
    return COMM_OK;
}

double CommFrameQuiet(void)
{
    CommState& s = Comm();
    s.LinkLock.Enter();
    double quiet = FrameQuiet(s.Link);
    s.LinkLock.Leave();
    return quiet;
}

uint32_t CommLineQuiet(double Quiet, double Limit)
{
    CommState& s = Comm();
    const double end = ClockSeconds() + std::max(0.0, Limit);
    bool caughtUp = false;
    for (;;) {
        if (CommIsOpen() != COMM_PORT_OPEN || !s.Receiver)
            return COMM_PORT_CLOSED;
        if (AbortAsked())
            return COMM_WRITE_ERROR;
        const double busy = std::max(s.Receiver->BusySince(), s.LastSend.load());
        const double now = ClockSeconds();
        if (now - busy >= Quiet) {
            // Quiet by what the receiver has read: what has arrived since
            // and is not read yet is looked at before the line counts as quiet.
            if (caughtUp)
                return COMM_OK;
            s.Receiver->CatchUp();
            caughtUp = true;
            continue;
        }
        caughtUp = false;
        if (now >= end)
            return COMM_NO_REPLY;
        double next = std::min(busy + Quiet, end);
        Delay(uint32_t(std::clamp((next - now) * 1000.0, 1.0, 25.0)), 0);
    }
}

uint32_t CommReplyLeft(uint32_t* Bytes, uint32_t* Baud)
{
    CommState& s = Comm();
    uint32_t left = 0, baud = 0;
    s.LinkLock.Enter();
    if (s.Link && s.Link->IsOpen()) {
        if (!s.Link->IsTCP() && s.Receiver) {
            left = s.Receiver->CountLeft();
            baud = s.Link->Baud();
        }
    } else if (s.BaudAtClose) {
        // Closed: the controller went on sending at the line's pace.
        double gone = (ClockSeconds() - s.ClosedAt) * s.BaudAtClose / 10.0;
        baud = s.BaudAtClose;
        left = gone >= s.LeftAtClose ? 0 : uint32_t(s.LeftAtClose - gone);
    }
    s.LinkLock.Leave();
    if (Bytes)
        *Bytes = left;
    if (Baud)
        *Baud = baud;
    return COMM_OK;
}

uint32_t CommTryBaud(const char* Target, uint32_t Speed)
{
    // A try sends its NOP alone: it asks whether a controller answers at
    // this speed, and owes nothing of what went before it. A reply from
    // before that reaches it carries no data (a NOP's), or another code.
    uint32_t rc = Connect(Target, Speed, true);
    if (rc != COMM_OK)
        return rc;
    double old = CommSetRXTimeout(1.0);
    uint32_t nop = CommNOP();
    CommSetRXTimeout(old);
    return nop != COMM_OK ? COMM_NO_CONTROLLER : COMM_OK;
}

uint32_t CommSetBaud(const char* Target, uint32_t Speed)
{
    if (std::strncmp(Target, "link:", 5) == 0)
        return COMM_NO_CONTROLLER;
    if (CommStop() != COMM_OK)
        return COMM_NO_CONTROLLER;
    uint8_t payload[4];
    PutU32(payload, Speed);
    uint32_t rc = Request(frame::SetBaud, payload, 4, engine::NoProgress, Wait::Reply, 0);
    if (rc != COMM_OK)
        return rc;
    Delay(250, 0);
    return CommTryBaud(Target, Speed);
}

uint32_t CommAbort(void)
{
    CommState& s = Comm();
    s.Aborted = true;
    // A command waiting for a reply looks again at once.
    if (PollTask* r = s.Receiver)
        r->Wake();
    return COMM_OK;
}

uint32_t CommIsOpen(void)
{
    CommState& s = Comm();
    s.LinkLock.Enter();
    bool open = s.Link && s.Link->IsOpen();
    s.LinkLock.Leave();
    return open ? COMM_PORT_OPEN : COMM_PORT_CLOSED;
}

double CommSetRXTimeout(double Seconds)
{
    CommState& s = Comm();
    s.LinkLock.Enter();
    double old = s.Link ? s.Link->SetRXTimeout(Seconds) : 0.0;
    s.LinkLock.Leave();
    return old;
}

double CommSetTXTimeout(double Seconds)
{
    CommState& s = Comm();
    s.LinkLock.Enter();
    double old = s.Link ? s.Link->SetTXTimeout(Seconds) : 0.0;
    s.LinkLock.Leave();
    return old;
}

CommMessage* CommGetMsg(void)
{
    PollTask* r = Comm().Receiver;
    CommData* f = r ? r->GetMessage() : nullptr;
    if (!f)
        return nullptr;
    auto* m = static_cast<CommMessage*>(std::calloc(1, sizeof(CommMessage)));
    // A message too short for its code reads as code 0 with an empty text;
    // the library's own note of a loss carries only the count.
    if (f->Code == LossNote) {
        m->Code = COMM_MSG_LOST_ONLY;
        m->Text = static_cast<char*>(std::calloc(1, 1));
    } else if (f->Length >= 4) {
        m->Code = GetU32(f->Data);
        const char* text = reinterpret_cast<const char*>(f->Data + 4);
        size_t n = strnlen(text, f->Length - 4);
        m->Text = static_cast<char*>(std::malloc(n + 1));
        std::memcpy(m->Text, text, n);
        m->Text[n] = 0;
    } else {
        m->Text = static_cast<char*>(std::calloc(1, 1));
    }
    m->Lost = f->Lost;
    delete f;
    return m;
}

void CommFreeMsg(CommMessage* Msg)
{
    CHECK(Msg != NULL);
    if (!Msg)
        return;
    std::free(Msg->Text);
    std::free(Msg);
}

uint32_t CommNOP(void) { return engine::SimpleRequest(frame::NOP); }
uint32_t CommStop(void) { return engine::SimpleRequest(frame::Stop); }
uint32_t CommStart(void) { return engine::SimpleRequest(frame::Start_); }
uint32_t CommClearPersistent(void) { return engine::SimpleRequest(frame::ClearPersistent); }
uint32_t CommReboot(void) { return engine::SimpleRequest(frame::Reboot); }

uint32_t CommSetTime(uint32_t Time) { return U32Request(frame::SetTime, Time); }

uint32_t CommTLXPassword(const char* Password)
{
    uint8_t Buf[16] = {};
    CHECK(strlen (Password) < sizeof (Buf));
    std::strncpy(reinterpret_cast<char*>(Buf), Password, sizeof Buf - 1);
    return Request(frame::TLXPassword, Buf, sizeof Buf, engine::SendProgress, Wait::Reply, 0);
}

uint32_t CommSysInfo(void* Info)
{
    CommData* reply = nullptr;
    uint32_t rc = Request(frame::SysInfo, nullptr, 0, engine::ReceiveProgress, Wait::Reply, 0, &reply);
    if (rc != COMM_OK)
        return rc;
    if (reply->Length != COMM_SYSINFO_SIZE)
        rc = COMM_INVALID_REPLY;
    else
        std::memcpy(Info, reply->Data, COMM_SYSINFO_SIZE);
    delete reply;
    return rc;
}

uint32_t CommVersion(uint32_t* Version)
{
    CommData* reply = nullptr;
    uint32_t rc = Request(frame::Version, nullptr, 0, engine::NoProgress, Wait::Reply, 0, &reply);
    if (rc != COMM_OK)
        return rc;
    if (reply->Length < 4)
        rc = COMM_INVALID_REPLY;
    else
        *Version = GetU32(reply->Data);
    delete reply;
    return rc;
}

uint32_t CommSendString(uint32_t Code, const char* Msg)
{
    size_t n = strlen(Msg);
    Check(CheckKindText[ckCheckFailed], "strlen (Msg) < sizeof (TARGET_STRING)",
          n < TargetStringSize ? 0 : 1, VIRKO_FILE, __LINE__);
    uint8_t payload[4 + TargetStringSize] = {};
    PutU32(payload, Code);
    std::memcpy(payload + 4, Msg, n + 1);
    return Request(frame::String, payload, uint32_t(4 + n + 1), engine::SendProgress, Wait::Reply, 0);
}

uint32_t CommGetAI(const char* Port, double* Value)
{
    uint8_t name[PortNameSize];
    if (!PortField(Port, name))
        return NameTooLong();
    uint32_t word = 0;
    uint32_t rc = IORequest(frame::GetAI, name, sizeof name, 24, &word);
    if (rc == COMM_OK)
        *Value = TargetToFloat(word);
    return rc;
}

uint32_t CommSetAO(const char* Port, double Value)
{
    uint8_t payload[PortNameSize + 4];
    if (!PortField(Port, payload))
        return NameTooLong();
    float f = float(Value);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    PutU32(payload + PortNameSize, FloatToTarget(bits));
    return IORequest(frame::SetAO, payload, sizeof payload, 20, nullptr);
}

uint32_t CommGetDI(const char* Port, uint32_t* Value)
{
    uint8_t name[PortNameSize];
    if (!PortField(Port, name))
        return NameTooLong();
    return IORequest(frame::GetDI, name, sizeof name, 24, Value);
}

uint32_t CommSetDO(const char* Port, uint32_t Value)
{
    uint8_t payload[PortNameSize + 4];
    if (!PortField(Port, payload))
        return NameTooLong();
    PutU32(payload + PortNameSize, Value);
    return IORequest(frame::SetDO, payload, sizeof payload, 20, nullptr);
}

uint32_t CommModuleInit(const char* Port)
{
    uint8_t name[PortNameSize];
    if (!PortField(Port, name))
        return NameTooLong();
    return IORequest(frame::ModuleInit, name, sizeof name, 20, nullptr);
}

uint32_t CommInitAllModules(void)
{
    CommData* reply = nullptr;
    uint32_t rc = Request(frame::InitAllModules, nullptr, 0, engine::SendProgress, Wait::Reply, 0, &reply);
    if (rc != COMM_OK)
        return rc;
    rc = HardwareWord(reply, 0, 4);
    delete reply;
    return rc;
}

uint32_t CommGetReplyError(void) { return Comm().LastReplyError; }

void CommGetHWError(uint32_t* Code, uint32_t* Port, uint32_t* Slot, uint32_t* Module)
{
    uint32_t w = Comm().LastHWError;
    *Code = w & 0xFF;
    *Port = (w >> 8) & 0x3FF;
    *Slot = (w >> 18) & 0x7;
    *Module = (w >> 21) & 0x3FF;
}

void CommSetTransferInfo(TransferInfo* Info)
{
    CHECK(Info != 0);
    if (!Info)
        return;
    ProgressStore(Info->Active, 0);
    ProgressStore(Info->Finished, 0);
    ProgressStore(Info->Total, 0);
    ProgressStore(Info->Done, 0);
    Comm().Progress.store(Info);
}

} // extern "C"
