// The request engine and the library state.
#include "libcomm/engine.h"

#include "libcomm/frame.h"
#include "libcomm/LinkConnection.h"
#include "libcomm/receiver.h"
#include "virko/crc16.h"
#include "virko/timer.h"

#include <algorithm>
#include <utility>
#include <vector>

CommState& Comm()
{
    static CommState* state = new CommState; // lives as long as the process
    return *state;
}

namespace engine {

// After a request without its reply, waits until a reply time-out after
// that for the late reply and drops it; the first one seen puts the link
// back in step (there was one request outstanding).
static void DropLateReply(PollTask* Receiver)
{
    CommState& s = Comm();
    if (s.Unanswered < 0)
        return;
    double until = s.Unanswered;
    s.Unanswered = -1;
    if (CommIsOpen() != COMM_PORT_OPEN)
        return;
    for (;;) {
        int ms = int((until - ClockSeconds()) * 1000.0);
        if (ms <= 0)
            return;
        bool got;
        if (CommData* f = Receiver->TakeReply(ms, got)) {
            delete f;
            return;
        }
    }
}

void ClearReply()
{
    if (PollTask* r = Comm().Receiver) {
        DropLateReply(r);
        r->ClearReply();
    }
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
    LinkConnection* link = Comm().Link;
    return link ? link->Send(Data, Length) : uint32_t(COMM_PORT_CLOSED);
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
    if (uint32_t rc = LinkSend(header, uint32_t(headerLength)))
        return rc;
    // The payload goes out in slices, each CRC'd just after it is handed
    // over, while its bytes are still in the cache.
    uint16_t crc = frame::CrcStart;
    uint32_t rc = COMM_OK;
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
    return LinkSend(trailer, 2);
}

uint32_t SimpleRequest(uint8_t Code)
{
    const uint8_t* f = frame::EmptyFrame(Code);
    ClearReply();
    TransferSendOn();
    StartSendProgress(6);
    uint32_t rc = LinkSend(f, 6);
    if (rc == COMM_OK)
        rc = CheckReplyAndFree(WaitReply(), frame::ReplyTo(Code));
    TransferEnd();
    return rc;
}

static int ReplyTimeoutMs()
{
    LinkConnection* link = Comm().Link;
    return link ? int(link->GetRXTimeout() * 1000.0) : 0;
}

// Marks the link as possibly one reply behind when Frame is null: the
// peer's answer may still come.
static CommData* Unanswered(CommData* Frame)
{
    if (!Frame)
        Comm().Unanswered = ClockSeconds() + ReplyTimeoutMs() / 1000.0;
    return Frame;
}

CommData* WaitReply()
{
    PollTask* r = Comm().Receiver;
    if (!r)
        return nullptr;
    bool got;
    return Unanswered(r->TakeReply(ReplyTimeoutMs(), got));
}

// The slowest a reply may arrive over a network link, in bytes a second: a
// tenth of the slowest serial line a controller speaks (9600 baud). A
// network link says nothing of its speed, and a real one may be slow (a
// modem or radio hop brings a reply at a thousand bytes a second or so), so
// the announced length cannot bound the wait: a peer may announce the
// largest frame and then send a byte a second. Instead every stretch of one
// reply time-out must bring at least this rate's worth of bytes. Silence
// for a reply time-out already ends a frame in the receiver; this rule
// extends that to bytes that only trickle, and a reply that keeps to it is
// one a real link could be carrying.
constexpr double FloorRate = 100.0;

// How fast the reply being received has come since the last mark.
struct ReplyPace {
    double Began = -1;  // when the header of the watched frame was complete
    double Mark = 0;
    uint32_t MarkBytes = 0;
};

// True when the reply being received is too slow to be waited for: over a
// serial line once it has taken its transfer time at the line's rate plus
// the reply time-out from its header on, over a network link once a stretch
// of a reply time-out brought less than the floor rate (see FloorRate). The
// frame is then forgotten and the rest of it skipped.
static bool ReplyTooSlow(PollTask* Receiver, ReplyPace& Pace)
{
    uint32_t length, received;
    double began;
    if (!Receiver->ReplyUnderway(length, began, received))
        return false;
    CommState& s = Comm();
    s.LinkLock.Enter();
    bool tcp = s.Link && s.Link->IsTCP();
    uint32_t line = s.Link && !tcp ? s.Link->LineTime(uint64_t(length) + 2) : 0;
    s.LinkLock.Leave();
    double now = ClockSeconds();
    double window = ReplyTimeoutMs() / 1000.0;
    bool slow;
    if (!tcp) {
        slow = now - began > (double(line) + ReplyTimeoutMs()) / 1000.0;
    } else {
        if (began != Pace.Began)
            Pace = {began, began, 0};
        double span = now - Pace.Mark;
        slow = false;
        if (span >= window) {
            slow = received - Pace.MarkBytes < FloorRate * span;
            Pace.Mark = now;
            Pace.MarkBytes = received;
        }
    }
    if (slow)
        Receiver->AbandonReply();
    return slow;
}

CommData* WaitReplyLong(uint32_t Budget)
{
    PollTask* r = Comm().Receiver;
    if (!r)
        return nullptr;
    if (Budget == 0)
        return Unanswered(nullptr);
    uint32_t last = 0;
    ReplyPace pace;
    for (;;) {
        uint32_t step = std::min<uint32_t>(Budget, 1000);
        // The step's wait goes in quarters, so that a reply too slow to
        // wait for is noticed soon after it is.
        double stepEnd = ClockSeconds() + step / 1000.0;
        bool got = false;
        CommData* f = nullptr;
        for (;;) {
            int ms = std::max(0, int((stepEnd - ClockSeconds()) * 1000.0));
            f = r->TakeReply(std::min(ms, 250), got);
            if (got || ms <= 250)
                break;
            if (ReplyTooSlow(r, pace))
                return nullptr;
        }
        if (f)
            return f;
        // A null entry (the receiver's stall marker) or silence uses up the
        // budget; a reply that keeps arriving does not, as long as it is not
        // too slow to be waited for.
        if (!r->ReplyProgress(last))
            Budget -= step;
        else if (ReplyTooSlow(r, pace))
            return nullptr;
        if (Budget == 0)
            return Unanswered(nullptr);
    }
}

// The wait of a request whose frame (Length payload bytes) began to go out
// at Sent.
static CommData* Await(Wait Rule, uint32_t Budget, double Sent, uint32_t Length)
{
    if (Rule == Wait::Reply)
        return WaitReply();
    if (Rule == Wait::Write) {
        // The send returns once the driver holds the bytes; the line may
        // still need a while for them, and the budget starts after that.
        CommState& s = Comm();
        s.LinkLock.Enter();
        uint32_t line = s.Link ? s.Link->LineTime(uint64_t(Length) + 10) : 0;
        s.LinkLock.Leave();
        double spent = (ClockSeconds() - Sent) * 1000.0;
        if (line > spent)
            Budget = uint32_t(std::min<double>(UINT32_MAX, Budget + (line - spent)));
    }
    return WaitReplyLong(Budget);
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

uint32_t Request2(uint8_t Code, const void* Head, uint32_t HeadLength, const void* Tail,
                  uint32_t TailLength, int ProgressKind, Wait Rule, uint32_t Budget)
{
    ClearReply();
    if (ProgressKind & SendProgress)
        TransferSendOn();
    if (ProgressKind & ReceiveProgress)
        TransferReceiveOn();
    double sent = ClockSeconds();
    uint32_t rc = SendFrame2(Code, Head, HeadLength, Tail, TailLength);
    if (rc == COMM_OK)
        rc = CheckReplyAndFree(Await(Rule, Budget, sent, HeadLength + TailLength), frame::ReplyTo(Code));
    TransferEnd();
    return rc;
}

uint32_t Request(uint8_t Code, const void* Payload, uint32_t Length, int ProgressKind, Wait Rule,
                 uint32_t Budget, CommData** Reply)
{
    ClearReply();
    if (ProgressKind & SendProgress)
        TransferSendOn();
    if (ProgressKind & ReceiveProgress)
        TransferReceiveOn();
    double sent = ClockSeconds();
    uint32_t rc = SendFrame(Code, Payload, Length);
    if (rc == COMM_OK) {
        CommData* f = Await(Rule, Budget, sent, Length);
        rc = CheckReply(f, frame::ReplyTo(Code));
        if (rc == COMM_OK && Reply)
            *Reply = f;
        else
            delete f;
    }
    TransferEnd();
    return rc;
}

} // namespace engine
