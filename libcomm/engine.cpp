// The request engine and the library state.
#include "libcomm/engine.h"

#include "libcomm/frame.h"
#include "libcomm/LinkConnection.h"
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
// Frames carry no sequence number: a reply is known only by its code and
// its place in the stream. A controller answers its requests one by one, in
// the order they came, so while every request takes its own reply the next
// frame is the next request's. A request that ends without its reply (none
// came in time, one with another code came, the frame was cut or given up,
// the send broke off) leaves that reply owed: it may still come, at any
// time, and would be taken for a later request's, even one of the same code.
//
// The rule: the engine keeps, oldest first, the reply codes of the requests
// that went out and are not known to be answered (owed). A frame that
// arrives while any is owed settles what it certainly answers, no more:
// - a frame of an owed code answers the first request that owes it, or a
//   later one of that code; either way every request before it has been
//   answered or lost (the controller answers in order), so it settles the
//   first entry of its code and every entry before it;
// - an error reply answers one of them, at the earliest the oldest, and
//   settles only the oldest entry;
// - any other frame settles nothing.
// So the list always holds every request whose reply may still come (and
// perhaps some that were lost or answered), and the link is in step only
// when the list is empty. Time never empties it: a quiet line proves
// nothing, a controller may be busy (a long flash write) and answer its
// whole backlog later.
//
// Before a request while replies are owed the engine drains the frames that
// came and then sends a fence: an empty request that only reads (NOP,
// Version, System info, File system info of "sys:"), whose reply code nobody
// owes. The fence joins the list, so its own reply settles the whole list,
// whatever was lost before it; an error reply settles the list once it is
// the last entry left. A fence not answered stays owed. When every fence
// code is owed no fence can tell anything: the request waits one reply
// time-out for frames that settle the list (a backlog that comes) and
// otherwise fails unsent with COMM_OUT_OF_STEP, which tells the user to
// reconnect. A request that cannot be brought in step never goes out.
// Draining waits for a frame under way (a reply, a message, the rest of a
// given-up frame) or a stream in doubt, so that the fence's reply is not
// swallowed as a payload or dropped, and gives it up after a reply time-out:
// a fence sent into it then stays owed, and a later one settles the list.
//
// What the receiver holds to be a frame (receiver.h), and so what can
// settle the list at all: a frame's bytes are its own to the end its header
// announced, however it ended (given up here, ended by the receiver for
// silence or pace, a failed CRC), and are skipped by that count, never read
// as frames, since a file's bytes may hold whole frames. A header is known
// to be false (cut after it, or a start byte in noise) only by what comes
// in it: two bursts in a row of whole message frames, which a controller
// sends one at a time, never inside another frame. A failed CRC, a header
// that stopped half way, a skip whose bytes stop for a reply time-out, and
// a serial line opened again as it was leave the stream in doubt: nothing
// is read as a frame until the line is quiet for a reply time-out or such
// messages come. A reply whose CRC fails ends its request at once (the
// receiver's stall marker) and stays owed; the fence after it goes out
// once the doubt has ended.
//
// Limits: a new TCP connection owes nothing (the old one's bytes cannot
// come over it), nor does a serial line opened on another port or at
// another speed. A serial line opened again at the same port and speed
// keeps the list and owes one fence, sent even when nothing is owed, and
// settled by its own reply, an error reply, or no frame within a reply
// time-out: the user's reconnect never refuses, and a reply from before it
// is drained ahead of the fence's. Each try of CommTryBaud opens the line
// anew and sends its NOP alone, which takes no data from a reply not its
// own. Where the rules cannot settle the stream the engine refuses rather
// than opening the connection again (the host's pages that asked for
// output would not know): over both transports a request fails unsent until
// a fence is answered or the user reconnects. A controller that lost the
// replies of all four fences for good (it restarted, its line dropped them)
// leaves the link refusing requests until that reconnect, and one that
// answers every fence with an error reply after a reply was lost leaves
// every request failing with 6 until it. The rule assumes the controller
// answers each request at most once and in order, and sends a frame in one
// run at no less than the floor pace; one that answers twice, or with
// another request's code, can still mislead it. What the receiver's rules
// cannot tell apart is listed in libcomm.h (a capture of messages fed at
// their pace, a cut frame whose length takes the frames after it, noise).
//
// Bounds: draining waits for a frame under way or a doubt at most a reply
// time-out (and two receiver passes), then gives it up; a fence is waited for a reply time-out after the last
// frame that came, three at most; the request's own wait is bounded too
// (WaitReplyLong). Libcomm.h states the sum.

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
        if (Codes.empty())
            return;
        if (Code == frame::ErrorReply) {
            Codes.erase(Codes.begin());
            return;
        }
        auto i = std::find(Codes.begin(), Codes.end(), Code);
        if (i != Codes.end())
            Codes.erase(Codes.begin(), i + 1);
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

// Requests that only read, each answered by a code of its own: the fences.
struct FenceRequest {
    uint8_t Code;
    uint8_t Frame[11];
    uint32_t Size;
};
constexpr FenceRequest Fences[] = {
    {frame::NOP, {0x02, frame::NOP, 0, 0, 0xA5, 0xA5}, 6},
    {frame::Version, {0x02, frame::Version, 0, 0, 0xA5, 0xA5}, 6},
    {frame::SysInfo, {0x02, frame::SysInfo, 0, 0, 0xA5, 0xA5}, 6},
    // File system information of "sys:": the text and its NUL, long form.
    {frame::FileSysInfo, {0x02, frame::FileSysInfo, 0xFF, 0xFF, 5, 0, 0, 0}, 0},
};
constexpr int FenceCount = int(sizeof Fences / sizeof Fences[0]);
int NextFence = 0;  // the fences take turns, so one a controller refuses is not the only one tried

// A serial line opened again at the same port and speed owes one fence
// before its first request, whatever the list holds.
std::atomic<bool> ReopenFence{false};

} // namespace

void NewConnection()
{
    Owed().Clear();
    ReopenFence = false;
}

void ReopenedLine() { ReopenFence = true; }

static int ReplyTimeoutMs();
static uint32_t LinkSend(const void* Data, uint32_t Length);

// Takes the frames that have arrived, each settling what it answers, and
// waits for a frame still under way (a reply, a message, the rest of a
// given-up frame being skipped), until nothing is left or End (seconds) is
// reached; a frame still under way then is given up, its rest skipped. Until
// Settled, it also waits for frames to arrive until End. True when nothing
// is under way.
static bool DrainReplies(PollTask* Receiver, double End, bool UntilSettled)
{
    for (;;) {
        bool got;
        if (CommData* f = Receiver->TakeReply(0, got)) {
            Owed().Settle(f->Code);
            delete f;
            continue;
        }
        if (got)
            continue;  // the stall marker
        double began;
        PollTask::Underway u = Receiver->FrameUnderway(began);
        bool underway = u != PollTask::Underway::None;
        if (!underway && (!UntilSettled || Owed().Empty()))
            return true;
        double left = End - ClockSeconds();
        if (left <= 0) {
            if (underway)
                Receiver->AbandonReply(true);
            return !underway;
        }
        if (CommData* f = Receiver->TakeReply(std::min(int(left * 1000.0) + 1, 50), got)) {
            Owed().Settle(f->Code);
            delete f;
        }
    }
}

// Sends the fence of slot I; the send's result.
static uint32_t SendFence(int I)
{
    const FenceRequest& f = Fences[I];
    if (f.Size)
        return LinkSend(f.Frame, f.Size);
    static const uint8_t sys[5] = {'s', 'y', 's', ':', 0};
    uint8_t whole[8 + 5 + 2];
    std::copy(f.Frame, f.Frame + 8, whole);
    std::copy(sys, sys + 5, whole + 8);
    uint16_t crc = CRC16(frame::CrcStart, sys, 5);
    whole[13] = uint8_t(crc);
    whole[14] = uint8_t(crc >> 8);
    return LinkSend(whole, sizeof whole);
}

// Brings the link back in step before a request. Reopen: the fence a
// serial line opened again owes, settled by its own reply, an error reply,
// or no answer within a reply time-out after the last frame that came.
static uint32_t Fence(PollTask* Receiver, bool Reopen)
{
    double rx = ReplyTimeoutMs() / 1000.0;
    // A stream in doubt since the last byte before the drain is at a
    // frame's edge a reply time-out after that byte; the receiver sees it on
    // its next pass, so the drain leaves it two passes more.
    DrainReplies(Receiver, ClockSeconds() + rx + 0.05, false);
    if (Owed().Empty() && !Reopen)
        return COMM_OK;
    int fence = -1;
    for (int k = 0; k < FenceCount && fence < 0; ++k) {
        int i = (NextFence + k) % FenceCount;
        if (!Owed().Has(frame::ReplyTo(Fences[i].Code)))
            fence = i;
    }
    if (fence < 0 && Reopen)
        fence = NextFence;  // its reply may then be an old one: it settles the list all the same
    if (fence < 0) {
        // Every fence is owed: only frames that come can settle the list.
        DrainReplies(Receiver, ClockSeconds() + rx, true);
        if (Owed().Empty())
            return COMM_OK;
        return COMM_OUT_OF_STEP;
    }
    NextFence = (fence + 1) % FenceCount;
    uint8_t answer = frame::ReplyTo(Fences[fence].Code);
    uint32_t rc = SendFence(fence);
    if (rc != COMM_OK) {
        if (rc != COMM_PORT_CLOSED)
            Owed().Add(answer);
        return rc;
    }
    Owed().Add(answer);
    ReopenFence = false;
    // The replies owed ahead of the fence's may take their time: each frame
    // that comes restarts the wait, up to three reply time-outs in all.
    double end = ClockSeconds() + 3 * rx;
    double quiet = ClockSeconds() + rx;
    for (;;) {
        bool got;
        double now = ClockSeconds();
        double until = std::min(end, quiet);
        if (CommData* f = Receiver->TakeReply(std::max(0, int((until - now) * 1000.0)), got)) {
            if (Reopen && (f->Code == answer || f->Code == frame::ErrorReply))
                Owed().Clear();
            Owed().Settle(f->Code);
            delete f;
            if (Owed().Empty())
                return COMM_OK;
            quiet = ClockSeconds() + rx;
            continue;
        }
        if (ClockSeconds() < until)
            continue;  // the stall marker
        double began;
        if (Receiver->FrameUnderway(began) != PollTask::Underway::None) {
            if (ClockSeconds() < end) {
                quiet = ClockSeconds() + rx;  // a frame that is still coming
                continue;
            }
            Receiver->AbandonReply(true);
        }
        if (Reopen) {
            // No answer: nothing from before the open is on its way.
            Owed().Clear();
            return COMM_OK;
        }
        return COMM_NO_REPLY;
    }
}

// Empties the reply box before a request; when replies are owed, brings the
// link back in step first (a result other than 0 ends the request unsent).
static uint32_t PrepareRequest()
{
    PollTask* r = Comm().Receiver;
    if (!r)
        return COMM_OK;
    if ((!Owed().Empty() || ReopenFence) && CommIsOpen() == COMM_PORT_OPEN) {
        if (uint32_t rc = Fence(r, ReopenFence))
            return rc;
    }
    r->ClearReply();
    return COMM_OK;
}

// Notes what the request's end leaves owed: its reply, unless it took it
// (a frame of its own code, or an error reply, is its own once in step).
// A reply frame still under way is that reply, given up: the bytes its
// header announced are skipped, never read as frames (a file's bytes may
// hold whole frames).
static void RequestEnded(uint32_t Sent, const CommData* Reply, uint8_t Expected)
{
    if (Sent == COMM_PORT_CLOSED)
        return;  // nothing went out (a new connection starts in step anyway)
    if (Sent != COMM_OK || !Reply || (Reply->Code != Expected && Reply->Code != frame::ErrorReply)) {
        Owed().Add(Expected);
        if (PollTask* r = Comm().Receiver)
            r->AbandonReply();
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
    uint8_t expected = frame::ReplyTo(Code);
    uint32_t rc = PrepareRequest();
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

// True (and the frame given up, its rest skipped) when the reply being
// received over a serial line has taken four times its transfer time at the
// line's rate (a quarter of the rate: the floor pace) and a reply time-out
// from its header on. Over a network link, whose rate is unknown, the
// receiver's floor pace is the only rule.
static bool ReplyTooSlow(PollTask* Receiver)
{
    uint32_t length, received;
    double began;
    if (!Receiver->ReplyUnderway(length, began, received))
        return false;
    CommState& s = Comm();
    s.LinkLock.Enter();
    uint32_t line = s.Link && !s.Link->IsTCP() ? s.Link->LineTime(4 * (uint64_t(length) + 2)) : 0;
    bool serial = s.Link && !s.Link->IsTCP();
    s.LinkLock.Leave();
    if (!serial || ClockSeconds() - began <= (double(line) + ReplyTimeoutMs()) / 1000.0)
        return false;
    Receiver->AbandonReply();
    return true;
}

// How many reply time-outs beyond its budget the long wait goes on while a
// reply keeps arriving.
constexpr int ArrivingLimit = 3;

// True (and a frame under way given up) once a long wait has passed End and
// no reply is under way that was already under way when it passed End: the
// wait follows that one reply to its end, which the receiver's floor pace
// (and ReplyTooSlow) bound, but never a further frame.
static bool PastEnd(PollTask* Receiver, double End, double& Followed)
{
    if (ClockSeconds() < End)
        return false;
    uint32_t length, received;
    double began;
    if (Receiver->ReplyUnderway(length, began, received)) {
        if (Followed < 0)
            Followed = began;
        if (began == Followed)
            return false;
    }
    Receiver->AbandonReply();
    return true;
}

CommData* WaitReplyLong(uint32_t Budget)
{
    PollTask* r = Comm().Receiver;
    if (!r)
        return nullptr;
    if (Budget == 0)
        return nullptr;
    double end = ClockSeconds() + (Budget + double(ArrivingLimit) * ReplyTimeoutMs()) / 1000.0;
    double followed = -1;
    uint32_t last = 0;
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
            if (ReplyTooSlow(r) || PastEnd(r, end, followed))
                return nullptr;
        }
        // The receiver's stall marker: the reply under way ended unfinished.
        if (f || got)
            return f;
        // Silence uses up the budget; a reply that keeps arriving does not,
        // as long as it is not too slow to be waited for and its wait has
        // not reached its end.
        if (!r->ReplyProgress(last))
            Budget -= step;
        else if (ReplyTooSlow(r) || PastEnd(r, end, followed))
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
    uint32_t rc = PrepareRequest();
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
