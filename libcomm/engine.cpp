// The request engine and the library state.
#include "libcomm/engine.h"

#include "libcomm/frame.h"
#include "libcomm/LinkConnection.h"
#include "libcomm/linkrequest.h"
#include "libcomm/receiver.h"
#include "virko/crc16.h"
#include "virko/timer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

CommState& Comm()
{
    static CommState* state = new CommState; // lives as long as the process
    return *state;
}

namespace engine {

// ---- Requests and replies in step
//
// Frames carry no sequence number: a reply is known only by its code and its
// place in the stream. The link's decisions (linkcore.h) keep the owed list
// and judge every header against it; this file runs the sequence of a
// request over them (linkrequest.h): a fence first while anything is owed
// or the stream lost its step, then the send and the wait by its rule. A
// fence is an empty read-only request (NOP, Version, System info, File
// system info of "sys:") whose reply code nobody owes; only its own reply
// settles it (or an error reply, as libcomm.h states), never silence,
// so a reply that comes late comes in order ahead of the fence's and never
// reaches a later request. A fence unanswered in its wait fails the request
// with COMM_NO_REPLY unsent and stays owed; once every fence's reply is owed
// the next fence is a NOP again, whose reply still settles the first NOP
// owed and everything before it. A reply found out of step settles nothing
// for sure: what it would settle stays owed in doubt, and a fence answered
// in step must follow before a request goes. A new connection owes nothing; a serial
// line opened again at the same port and speed keeps what is owed and is
// out of step. What the frame rules leave is listed in libcomm.h.

namespace {

// The real environment of a request's sequence: the clock, the receiver
// thread that feeds the core, the link.
struct RealLink {
    PollTask* Receiver;
    double Now() { return ClockSeconds(); }
    double ReplyTimeout();
    template <class F>
    auto Locked(F f) { return Receiver->Locked(f); }
    // An abort ends every wait at once.
    template <class P>
    bool WaitFor(double Until, P Pred)
    {
        return Receiver->WaitFor(Until, [&](linkcore::LinkCore& c) { return AbortAsked() || Pred(c); });
    }
    bool Aborted() { return AbortAsked(); }
    uint32_t SendFence(uint8_t Request);
};

} // namespace

static int ReplyTimeoutMs();
static uint32_t LinkSend(const void* Data, uint32_t Length);

double RealLink::ReplyTimeout() { return ReplyTimeoutMs() / 1000.0; }

// An empty read-only request; File system info carries "sys:".
uint32_t RealLink::SendFence(uint8_t Request)
{
    if (Request != frame::FileSysInfo)
        return LinkSend(frame::EmptyFrame(Request), 6);
    static const uint8_t sys[5] = {'s', 'y', 's', ':', 0};
    uint8_t whole[8 + 5 + 2];
    int h = frame::BuildHeader(whole, frame::FileSysInfo, 5);
    std::copy(sys, sys + 5, whole + h);
    uint16_t crc = CRC16(frame::CrcStart, sys, 5);
    whole[h + 5] = uint8_t(crc);
    whole[h + 6] = uint8_t(crc >> 8);
    return LinkSend(whole, uint32_t(h + 7));
}

void TransferSendOn()
{
    CommState& s = Comm();
    s.SendProgress.store(s.Progress.load() != nullptr);
}

void TransferReceiveOn()
{
    CommState& s = Comm();
    s.ReceiveProgress.store(s.Progress.load() != nullptr);
}

void TransferEnd()
{
    CommState& s = Comm();
    if (!s.Progress.load())
        return;
    s.LinkLock.Enter();
    s.ReceiveProgress.store(0);
    if (TransferInfo* p = s.Progress.load())
        ProgressStore(p->Finished, 1);
    s.SendProgress.store(0);
    s.Progress.store(nullptr);
    s.LinkLock.Leave();
}

static void StartSendProgress(uint32_t Total)
{
    CommState& s = Comm();
    if (!s.SendProgress.load())
        return;
    if (TransferInfo* p = s.Progress.load()) {
        ProgressStore(p->Active, 1);
        ProgressStore(p->Total, Total);
    }
}

static uint32_t LinkSend(const void* Data, uint32_t Length)
{
    CommState& s = Comm();
    LinkConnection* link = s.Link;
    if (!link)
        return COMM_PORT_CLOSED;
    uint32_t rc = link->Send(Data, Length);
    s.LastSend = ClockSeconds();
    return rc;
}

uint32_t SendFrame(uint8_t Code, const void* Payload, uint32_t Length)
{
    return SendFrame2(Code, Payload, Length, nullptr, 0);
}

// Frames up to this size go out on a TCP link as one send.
constexpr uint32_t SingleSendMax = 65536;

uint32_t SendFrame2(uint8_t Code, const void* Head, uint32_t HeadLength, const void* Tail,
                    uint32_t TailLength)
{
    uint32_t length = HeadLength + TailLength;
    uint8_t header[8];
    int headerLength = frame::BuildHeader(header, Code, length);
    StartSendProgress(uint32_t(headerLength) + length + 2);
    LinkConnection* link = Comm().Link;
    if (link && link->IsTCP() && length <= SingleSendMax) {
        // A TCP stream carries the same bytes whether they go in one send
        // or three; one send puts a small request in one segment.
        std::vector<uint8_t> whole(header, header + headerLength);
        whole.reserve(size_t(headerLength) + length + 2);
        auto* head = static_cast<const uint8_t*>(Head);
        auto* tail = static_cast<const uint8_t*>(Tail);
        whole.insert(whole.end(), head, head + HeadLength);
        whole.insert(whole.end(), tail, tail + TailLength);
        uint16_t crc = CRC16(frame::CrcStart, whole.data() + headerLength, length);
        whole.push_back(uint8_t(crc));
        whole.push_back(uint8_t(crc >> 8));
        return link->Send(whole.data(), uint32_t(whole.size()));
    }
    // Should a signal end the process amid the frame, the line is kept
    // silent until the controller has dropped what it got of it, within the
    // close's bound.
    if (link)
        link->FrameSending(true, std::min(CommFrameQuiet(), COMM_CUT_HOLD_MOST));
    if (uint32_t rc = LinkSend(header, uint32_t(headerLength))) {
        if (link)
            link->FrameSending(false, 0);
        return rc;
    }
    // From here on a failure leaves the frame cut: the controller takes what
    // follows as its rest until the line has been silent for its frame time
    // (kept so at the close, and by a signal's end while the frame is marked).
    struct CutWatch {
        uint32_t& Rc;
        LinkConnection* Link;
        ~CutWatch()
        {
            if (Rc != COMM_OK)
                Comm().CutAt = ClockSeconds();
            else if (Link)
                Link->FrameSending(false, 0);
        }
    };
    // The payload goes out in slices, each CRC'd just after it is handed
    // over, while its bytes are still in the cache.
    uint16_t crc = frame::CrcStart;
    uint32_t rc = COMM_OK;
    CutWatch watch{rc, link};
    for (auto [piece, size] : {std::pair{static_cast<const uint8_t*>(Head), HeadLength},
                               std::pair{static_cast<const uint8_t*>(Tail), TailLength}}) {
        constexpr uint32_t Slice = 1u << 20;
        for (uint32_t done = 0; done < size && rc == COMM_OK;) {
            uint32_t n = std::min(Slice, size - done);
            rc = LinkSend(piece + done, n);
            crc = CRC16(crc, piece + done, n);
            done += n;
        }
    }
    if (rc != COMM_OK)
        return rc;
    uint8_t trailer[2];
    PutU16(trailer, crc);
    rc = LinkSend(trailer, 2);
    return rc;
}

static int ReplyTimeoutMs()
{
    LinkConnection* link = Comm().Link;
    return link ? int(link->GetRXTimeout() * 1000.0) : 0;
}

// The whole exchange of a request: Send puts it on the line, and may still
// move Rule's budget (a write's line time), so Rule is the caller's own.
// Reply (when given) takes the reply frame of a request that succeeded.
template <class SendFn>
static uint32_t Run(uint8_t Code, SendFn Send, const linkcore::WaitRule& Rule, CommData** Reply)
{
    uint8_t expected = frame::ReplyTo(Code);
    PollTask* r = Comm().Receiver;
    if (!r) {
        TransferEnd();
        return COMM_PORT_CLOSED;
    }
    if (CommIsOpen() != COMM_PORT_OPEN) {
        TransferEnd();
        return COMM_PORT_CLOSED;
    }
    if (AbortAsked()) {
        TransferEnd();
        return COMM_WRITE_ERROR;
    }
    RealLink env{r};
    CommData* f = nullptr;
    uint32_t rc = linkcore::Exchange(env, expected, Send, Rule, &f);
    if (rc == COMM_OK) {
        rc = CheckReply(f, expected);
        if (rc == COMM_OK && Reply)
            *Reply = f;
        else
            delete f;
    }
    TransferEnd();
    return rc;
}

// The link's line: seconds a byte takes (0 for a network link), and
// whether it keeps that speed.
static void LineSpeed(linkcore::WaitRule& Rule)
{
    CommState& state = Comm();
    state.LinkLock.Enter();
    Rule.ByteTime = state.Link ? state.Link->LineTime(1000000) / 1e9 : 0;
    Rule.KeepsSpeed = state.Link && state.Link->KeepsItsSpeed();
    state.LinkLock.Leave();
}

uint32_t SimpleRequest(uint8_t Code)
{
    const uint8_t* f = frame::EmptyFrame(Code);
    linkcore::WaitRule rule;
    LineSpeed(rule);
    return Run(Code,
               [&] {
                   TransferSendOn();
                   StartSendProgress(6);
                   return LinkSend(f, 6);
               },
               rule, nullptr);
}

uint32_t CheckReply(const CommData* Frame, uint8_t Expected)
{
    if (!Frame)
        return COMM_NO_REPLY;
    if (Frame->Code == frame::ErrorReply) {
        if (Frame->Length < 4)
            return COMM_INVALID_REPLY;
        Comm().LastReplyError = GetU32(Frame->Data);
        return COMM_REPLY_ERROR;
    }
    return Frame->Code == Expected ? COMM_OK : COMM_INVALID_REPLY;
}

uint32_t CheckReplyAndFree(CommData* Frame, uint8_t Expected)
{
    uint32_t rc = CheckReply(Frame, Expected);
    delete Frame;
    return rc;
}

static uint32_t Exchange(uint8_t Code, const void* Head, uint32_t HeadLength, const void* Tail,
                         uint32_t TailLength, int ProgressKind, Wait Rule, uint32_t Budget,
                         CommData** Reply)
{
    linkcore::WaitRule rule;
    rule.Long = Rule != Wait::Reply;
    rule.Budget = Budget;
    LineSpeed(rule);
    return Run(Code,
               [&] {
                   if (ProgressKind & SendProgress)
                       TransferSendOn();
                   if (ProgressKind & ReceiveProgress)
                       TransferReceiveOn();
                   double sent = ClockSeconds();
                   uint32_t rc = SendFrame2(Code, Head, HeadLength, Tail, TailLength);
                   if (rc == COMM_OK && Rule == Wait::Write) {
                       // The send returns once the driver holds the bytes;
                       // the line may still need a while for them, and the
                       // budget starts after that.
                       CommState& s = Comm();
                       s.LinkLock.Enter();
                       uint32_t line = s.Link ? s.Link->LineTime(uint64_t(HeadLength) + TailLength + 10) : 0;
                       s.LinkLock.Leave();
                       double spent = (ClockSeconds() - sent) * 1000.0;
                       if (line > spent)
                           rule.Budget = uint32_t(std::min<double>(UINT32_MAX, Budget + (line - spent)));
                   }
                   return rc;
               },
               rule, Reply);
}

uint32_t Request2(uint8_t Code, const void* Head, uint32_t HeadLength, const void* Tail,
                  uint32_t TailLength, int ProgressKind, Wait Rule, uint32_t Budget)
{
    return Exchange(Code, Head, HeadLength, Tail, TailLength, ProgressKind, Rule, Budget, nullptr);
}

uint32_t Request(uint8_t Code, const void* Payload, uint32_t Length, int ProgressKind, Wait Rule,
                 uint32_t Budget, CommData** Reply)
{
    return Exchange(Code, Payload, Length, nullptr, 0, ProgressKind, Rule, Budget, Reply);
}

} // namespace engine
