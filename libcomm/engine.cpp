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
        rc = CheckReplyAndFree(WaitReply(frame::ReplyTo(Code)), frame::ReplyTo(Code));
    TransferEnd();
    return rc;
}

static int ReplyTimeoutMs()
{
    LinkConnection* link = Comm().Link;
    return link ? int(link->GetRXTimeout() * 1000.0) : 0;
}

// A frame that answers a request expecting Expected: that code or an error reply.
static bool Answers(const CommData* Frame, uint8_t Expected)
{
    return Frame->Code == Expected || Frame->Code == frame::ErrorReply;
}

// Marks the link as possibly one reply behind when Frame is null and no
// other reply came meanwhile (a dropped one was the peer's answer).
static CommData* Unanswered(CommData* Frame, bool Dropped)
{
    if (!Frame && !Dropped)
        Comm().Unanswered = ClockSeconds() + ReplyTimeoutMs() / 1000.0;
    return Frame;
}

CommData* WaitReply(uint8_t Expected)
{
    PollTask* r = Comm().Receiver;
    if (!r)
        return nullptr;
    double until = ClockSeconds() + ReplyTimeoutMs() / 1000.0;
    bool dropped = false;
    for (;;) {
        int ms = std::max(0, int((until - ClockSeconds()) * 1000.0));
        bool got;
        CommData* f = r->TakeReply(ms, got);
        if (!f || Answers(f, Expected))
            return Unanswered(f, dropped);
        delete f; // answers no request of ours
        dropped = true;
    }
}

// The longest a reply of Length payload bytes may take from its header on:
// its transfer time plus the reply time-out. A network link counts as fast
// as the fastest serial line, and no less than its transfer time of 5 s.
static double ReplyLimit(uint32_t Length)
{
    CommState& s = Comm();
    s.LinkLock.Enter();
    uint64_t bytes = uint64_t(Length) + 2;
    uint32_t ms = 0;
    if (s.Link)
        ms = s.Link->IsTCP() ? std::max<uint32_t>(s.Link->TransferTime(0), uint32_t(bytes * 10000 / 460800))
                             : s.Link->LineTime(bytes);
    s.LinkLock.Leave();
    return (double(ms) + ReplyTimeoutMs()) / 1000.0;
}

// True when the reply being received has taken longer than its size allows
// (a peer that trickles it); the frame is then forgotten.
static bool ReplyTooSlow(PollTask* Receiver)
{
    uint32_t length;
    double began;
    if (!Receiver->ReplyUnderway(length, began) || ClockSeconds() - began <= ReplyLimit(length))
        return false;
    Receiver->AbandonReply();
    return true;
}

CommData* WaitReplyLong(uint32_t Budget, uint8_t Expected)
{
    PollTask* r = Comm().Receiver;
    if (!r)
        return nullptr;
    if (Budget == 0)
        return Unanswered(nullptr, false);
    uint32_t last = 0;
    bool dropped = false;
    for (;;) {
        uint32_t step = std::min<uint32_t>(Budget, 1000);
        bool got;
        double t0 = ClockSeconds();
        CommData* f = r->TakeReply(int(step), got);
        if (f && Answers(f, Expected))
            return f;
        if (f) {
            // Dropped; the time it took counts (a peer sending such frames
            // cannot hold the wait for ever).
            delete f;
            dropped = true;
            Budget -= std::min(Budget, std::max<uint32_t>(1, uint32_t((ClockSeconds() - t0) * 1000.0)));
        } else if (!r->ReplyProgress(last)) {
            // Silence (or the stall marker) uses up the budget; a reply
            // that keeps arriving does not, within its size's limit.
            Budget -= step;
        } else if (ReplyTooSlow(r)) {
            return nullptr;
        }
        if (Budget == 0)
            return Unanswered(nullptr, dropped);
    }
}

// The wait of a request whose frame (Length payload bytes) began to go out
// at Sent.
static CommData* Await(Wait Rule, uint32_t Budget, double Sent, uint32_t Length, uint8_t Expected)
{
    if (Rule == Wait::Reply)
        return WaitReply(Expected);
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
    return WaitReplyLong(Budget, Expected);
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
        rc = CheckReplyAndFree(Await(Rule, Budget, sent, HeadLength + TailLength, frame::ReplyTo(Code)), frame::ReplyTo(Code));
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
        CommData* f = Await(Rule, Budget, sent, Length, frame::ReplyTo(Code));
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
