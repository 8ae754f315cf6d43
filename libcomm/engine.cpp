// The request engine and the library state.
#include "libcomm/engine.h"

#include "libcomm/frame.h"
#include "libcomm/LinkConnection.h"
#include "libcomm/receiver.h"
#include "virko/crc16.h"
#include "virko/timer.h"

#include <algorithm>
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
// Frames carry no sequence number: a reply is known only by its code and
// its place in the stream. A controller answers its requests one by one, in
// the order they came, so while every request takes its own reply the next
// frame is the next request's. A request that ends without its reply (none
// came in time, one with another code came, the frame was cut or given up,
// the send broke off) leaves that reply owed: it may still come, at any
// time, and would be taken for a later request's, even one of the same code.
//
// So before the next request the link is brought back in step by a fence:
// an empty request whose reply code is owed by no earlier request, nor the
// one the next request expects. Once the fence's reply is in, every owed
// reply has come before it or is lost for good, and the next frame belongs
// to the next request. The frames that arrive meanwhile are dropped; each
// one settles what it can: an owed code settles the first request that
// owes it and every one before (theirs would have come first).

namespace {

class OwedReplies {
public:
    void Add(uint8_t Code)
    {
        std::lock_guard<std::mutex> g(M);
        Codes.push_back(Code);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(M);
        Codes.clear();
    }
    bool Empty()
    {
        std::lock_guard<std::mutex> g(M);
        return Codes.empty();
    }
    bool Has(uint8_t Code)
    {
        std::lock_guard<std::mutex> g(M);
        return std::find(Codes.begin(), Codes.end(), Code) != Codes.end();
    }
    // A frame with Code arrived while replies were owed.
    void Settle(uint8_t Code)
    {
        std::lock_guard<std::mutex> g(M);
        auto i = std::find(Codes.begin(), Codes.end(), Code);
        if (i != Codes.end())
            Codes.erase(Codes.begin(), i + 1);
        // An error reply or an unknown code may answer any of them: it
        // settles none, which only makes the next fence pick another code.
    }

private:
    std::mutex M;  // a new connection clears the list from its own thread
    std::vector<uint8_t> Codes;  // oldest first
};

OwedReplies& Owed()
{
    static OwedReplies* owed = new OwedReplies;  // lives as long as the process
    return *owed;
}

// Requests that only read, answered by a code of their own.
constexpr uint8_t FenceCodes[] = {frame::NOP, frame::Version, frame::SysInfo};

} // namespace

void NewConnection() { Owed().Clear(); }

static int ReplyTimeoutMs();
static uint32_t LinkSend(const void* Data, uint32_t Length);

// Takes the frames that have arrived, and waits for one still coming in,
// until nothing is on its way; each one settles what it answers. Quiet: how
// long the line must also stay silent (ms; 0 takes only what is there).
static void DrainReplies(PollTask* Receiver, int Quiet)
{
    uint32_t length, received;
    double began;
    double end = ClockSeconds() + 10.0 * std::max(ReplyTimeoutMs(), 1000) / 1000.0;
    while (ClockSeconds() < end) {
        bool got;
        if (CommData* f = Receiver->TakeReply(0, got)) {
            Owed().Settle(f->Code);
            delete f;
            continue;
        }
        if (got)
            continue;
        if (Receiver->ReplyUnderway(length, began, received) || Quiet > 0) {
            // A frame in progress ends complete, by silence or given up.
            if (CommData* f = WaitReplyLong(uint32_t(std::max(Quiet, ReplyTimeoutMs())))) {
                Owed().Settle(f->Code);
                delete f;
                continue;
            }
            if (Receiver->ReplyUnderway(length, began, received))
                continue;
        }
        return;
    }
}

// Brings the link back in step before a request that expects Expected.
static uint32_t Fence(PollTask* Receiver, uint8_t Expected)
{
    DrainReplies(Receiver, 0);
    if (Owed().Empty())
        return COMM_OK;
    auto pick = [&]() -> int {
        for (uint8_t c : FenceCodes)
            if (frame::ReplyTo(c) != Expected && !Owed().Has(frame::ReplyTo(c)))
                return c;
        return -1;
    };
    int fence = pick();
    if (fence < 0) {
        // Every fence code is owed: the controller answered none of the
        // last fences. Once the line has been quiet for a reply time-out
        // those replies are taken as lost; a fence owed only because its
        // reply was lost would otherwise keep its code from use for ever.
        DrainReplies(Receiver, ReplyTimeoutMs());
        fence = pick();
        if (fence < 0) {
            Owed().Clear();
            fence = pick();
        }
    }
    uint8_t answer = frame::ReplyTo(uint8_t(fence));
    uint32_t rc = LinkSend(frame::EmptyFrame(uint8_t(fence)), 6);
    if (rc != COMM_OK) {
        if (rc != COMM_PORT_CLOSED)
            Owed().Add(answer);
        return rc;
    }
    // Owed replies ahead of the fence's may take their time: each one that
    // comes restarts the wait, up to ten reply time-outs in all.
    double end = ClockSeconds() + 10.0 * std::max(ReplyTimeoutMs(), 1000) / 1000.0;
    for (;;) {
        CommData* f = WaitReplyLong(uint32_t(ReplyTimeoutMs()));
        if (f && f->Code == answer) {
            delete f;
            Owed().Clear();
            return COMM_OK;
        }
        if (f) {
            Owed().Settle(f->Code);
            delete f;
        }
        if (!f || ClockSeconds() >= end) {
            Owed().Add(answer);
            return COMM_NO_REPLY;
        }
    }
}

// Empties the reply box before a request; when replies are owed, brings the
// link back in step first (a result other than 0 ends the request unsent).
static uint32_t PrepareRequest(uint8_t Expected)
{
    PollTask* r = Comm().Receiver;
    if (!r)
        return COMM_OK;
    if (!Owed().Empty() && CommIsOpen() == COMM_PORT_OPEN) {
        if (uint32_t rc = Fence(r, Expected))
            return rc;
    }
    r->ClearReply();
    return COMM_OK;
}

// Notes what the request's end leaves owed: its reply, unless it took it
// (a frame of its own code, or an error reply, is its own once in step).
static void RequestEnded(uint32_t Sent, const CommData* Reply, uint8_t Expected)
{
    if (Sent == COMM_PORT_CLOSED)
        return;  // nothing went out (a new connection starts in step anyway)
    if (Sent != COMM_OK || !Reply || (Reply->Code != Expected && Reply->Code != frame::ErrorReply))
        Owed().Add(Expected);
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
    uint8_t expected = frame::ReplyTo(Code);
    uint32_t rc = PrepareRequest(expected);
    if (rc != COMM_OK) {
        TransferEnd();
        return rc;
    }
    TransferSendOn();
    StartSendProgress(6);
    rc = LinkSend(f, 6);
    CommData* reply = nullptr;
    if (rc == COMM_OK) {
        reply = WaitReply();
        RequestEnded(rc, reply, expected);
        rc = CheckReplyAndFree(reply, expected);
    } else {
        RequestEnded(rc, nullptr, expected);
    }
    TransferEnd();
    return rc;
}

static int ReplyTimeoutMs()
{
    LinkConnection* link = Comm().Link;
    return link ? int(link->GetRXTimeout() * 1000.0) : 0;
}

CommData* WaitReply()
{
    PollTask* r = Comm().Receiver;
    if (!r)
        return nullptr;
    bool got;
    return r->TakeReply(ReplyTimeoutMs(), got);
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
        return nullptr;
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
            return nullptr;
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

// The whole exchange of a request with payload; Reply (when given) takes
// the reply frame of a request that succeeded.
static uint32_t Exchange(uint8_t Code, const void* Head, uint32_t HeadLength, const void* Tail,
                         uint32_t TailLength, int ProgressKind, Wait Rule, uint32_t Budget,
                         CommData** Reply)
{
    uint8_t expected = frame::ReplyTo(Code);
    uint32_t rc = PrepareRequest(expected);
    if (rc != COMM_OK) {
        TransferEnd();
        return rc;
    }
    if (ProgressKind & SendProgress)
        TransferSendOn();
    if (ProgressKind & ReceiveProgress)
        TransferReceiveOn();
    double sent = ClockSeconds();
    rc = SendFrame2(Code, Head, HeadLength, Tail, TailLength);
    if (rc == COMM_OK) {
        CommData* f = Await(Rule, Budget, sent, HeadLength + TailLength);
        RequestEnded(rc, f, expected);
        rc = CheckReply(f, expected);
        if (rc == COMM_OK && Reply)
            *Reply = f;
        else
            delete f;
    } else {
        RequestEnded(rc, nullptr, expected);
    }
    TransferEnd();
    return rc;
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
