// The link's decisions, kept apart from threads and clocks: which bytes are
// frames, which request a reply belongs to, what is still owed, and when the
// next request must send a fence first. Bytes go in as they arrive, in any
// pieces; messages, the waiting request's outcome and the state the request
// engine asks for come out. The receiver thread feeds it under its lock, the
// engine asks it what to do, and the tests drive the same code with a
// simulated line and a virtual clock.
//
// A header is believed when it can be true now: a message (code 0x20) of at
// most MaxMessage bytes; an error reply (0xC0, 4 to MaxErrorReply bytes)
// while anything is owed; the reply code of an owed request (the one waiting,
// one given up, a fence) with a length that reply can have (ReplyLengths).
// A believed header is trusted to its count: its bytes are the frame's,
// whatever they hold and however they are pieced, and never read as frames.
// A header that cannot be true puts the stream out of step at once.
//
// In step, between frames, bytes other than a start byte are skipped. After a
// believed frame fails its CRC the stream goes on at the count's end on
// probation: the next byte must start a believed header whose frame has a
// good CRC, otherwise the stream is out of step from there.
//
// Out of step, every start byte begins a candidate; a candidate whose header
// is believed and whose frame ends with a good CRC is a frame, the one that
// ends first winning (every other candidate dies with it), so a long false
// header does not hide the short frames behind it. Messages found so are
// delivered; a reply found so goes to no request. It may be a capture inside
// a payload whose header was lost, so what it would settle stays owed, in
// doubt: were those entries dropped, the genuine replies still on their way
// would settle later entries of their codes. The stream is in step again at
// the end of a fence's reply found so when nothing is owed but in doubt; the
// next two fences, each answered in step, settle the doubt, and one more
// each time the step is found again before then (three at most). Each one's
// code is drawn at random from the free ones (PickFence), so that a capture
// cannot hold their replies in turn but by chance, and on a serial line it
// takes no frame that was already on its way when it went out (Sent). Until
// then, a file or listing reply read in step that can answer only entries
// in doubt shows that the step was found at a capture (AgainstTheStep): out
// of step again.
// The candidate that begins where the last frame found ended, or right
// after a silence, holds the frames that complete inside it until it ends;
// if its CRC fails, the messages it held are lost and a frame its count's
// end cuts is none, as in step.
//
// The owed list: oldest first, the reply codes of requests that went out and
// are not known to be answered. A frame read in step settles the first entry
// of its code (an error reply: the oldest) and every entry before it, as the
// controller answers in order. An error reply carries no code of its own: a
// fence that saw one go to an older entry while it waited may have been
// answered by it, and is taken so only once the latest answer the link
// waits for cannot still come (linkrequest.h). An entry in doubt may have
// been answered: a frame whose first entry is in doubt leaves in doubt the
// later entries of its code up to one not in doubt, as it may be theirs. A
// frame found out of
// step may be any entry's of its code: they and all before them are in
// doubt. A believed frame whose CRC fails settles as a good one would: it
// did arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// One received frame.
struct CommData {
    CommData(uint8_t aCode, uint32_t aLength);
    virtual ~CommData();
    CommData(const CommData&) = delete;
    CommData& operator=(const CommData&) = delete;
    uint16_t CRC() const;

    // Makes room for at least one more byte after the first Filled ones and
    // returns how many fit now. The buffer grows with the bytes that arrive
    // (doubling, up to Length), so a header alone commits little memory.
    uint32_t Room(uint32_t Filled);

    uint8_t Code;
    uint32_t Length;
    uint8_t* Data;     // Length bytes once complete (malloc'd), null when 0
    uint32_t Capacity; // bytes allocated at Data
    uint32_t Lost = 0; // messages lost just before this one
};

namespace linkcore {

// The largest payloads believed. A message is its 32-bit code and a text.
constexpr uint32_t MaxMessage = 4 + 1024;
constexpr uint32_t MaxErrorReply = 64;
// Replies whose payload the host ignores, and the all-modules reply.
constexpr uint32_t MaxSmallReply = 256;
// A file: the most the receiver accepts at all.
constexpr uint32_t MaxFileReply = 256u * 1024 * 1024;
constexpr uint32_t MaxListing = 4u * 1024 * 1024;

// A serial line's bytes are taken to come up to 5% faster than its speed
// setting says: the two ends' clocks may differ, and a receiver that samples
// each bit in its middle garbles bytes from about that much on.
constexpr double SpeedTolerance = 0.95;

// The payload lengths a reply of Code can have; false for a code that
// answers no request.
bool ReplyLengths(uint8_t Code, uint32_t& Min, uint32_t& Max);

class LinkCore {
public:
    enum class Outcome { None, Reply, NoReply, Invalid };

    LinkCore();
    ~LinkCore();
    LinkCore(const LinkCore&) = delete;
    LinkCore& operator=(const LinkCore&) = delete;

    // ---- The line
    // ReadAt: when the bytes were read (seconds, the clock Sent's Earliest
    // counts on); below 0 when unknown, as if read long after every send.
    void Feed(const uint8_t* Bytes, size_t N, double ReadAt = -1);
    // Where the next payload bytes of the frame in step whose bytes are kept
    // (a message, the waiting request's reply) go, and how many of them fit
    // there now; null when no such payload is under way. Bytes read to that
    // place are then fed from it (and no further), without a copy.
    uint8_t* PayloadRoom(uint32_t& Room);
    // A new connection (TCP, another port or speed): nothing owed, in step.
    void NewConnection();
    // The same serial line opened again: what is owed stays owed, and the
    // stream may be inside a frame: out of step.
    void Reopened();
    // No byte came for a reply time-out. A header or a frame in step whose
    // bytes stopped was cut, or never was one: the stream is out of step
    // from its start, and it becomes a candidate like any other, found if
    // its bytes go on to a good CRC, hiding nothing. A header that holds the
    // frames inside it while out of step holds them no longer.
    void Stopped();

    // ---- Requests
    // True when the next request must first get a fence answered: replies
    // are owed, or the stream lost its step since the last fence settled.
    bool FenceNeeded() const { return !Owed.empty() || Dirty; }
    // The request code of the next fence: one whose reply nobody owes,
    // taking turns (one to settle a doubt: any such, drawn at random), of a
    // code the controller answers while one is left; a NOP (or the first
    // code not refused) when every fence's reply is owed.
    uint8_t PickFence();
    // The random source of those draws is seeded unpredictably; a test may
    // seed it.
    void SeedFenceDraw(uint64_t Seed) { FenceDraw = Seed; }
    // The fence codes the controller refuses (error replies read in step
    // that say it does not know the request answered two fences of the
    // code, with no reply of the code between; or a fence of the code was
    // answered at a length its reply cannot have) are sent no more while
    // another code is left, until a reply of the code read in step shows
    // that the controller answers it. A code answered in step on this
    // connection is never given up.
    bool Avoided(uint8_t Request) const;
    // A request (or a fence) is about to go out: its reply is owed and it
    // waits. Call before its bytes leave, so no reply can come first.
    // On a serial line that keeps its speed (ByteTime: seconds a byte at
    // that speed; 0 on any other line) no byte of the reply is complete
    // before Earliest, when the request's bytes can first have reached the
    // controller. A fence that is to settle what is in doubt takes no frame
    // whose start byte, read at the line's speed, must have been complete
    // before then: it was already on its way when the fence went out, and a
    // capture's bytes come so, one frame right after another. Until a reply
    // read in step shows that the line carries bytes faster after all, or
    // such a fence's wait ends (EndWait) with no frame of its code but one
    // too early for it, which then counts as its reply found out of step:
    // from then on the speed bounds nothing until a new connection.
    void Sent(uint8_t ReplyCode, bool Fence, double Earliest = 0, double ByteTime = 0);
    // The last EndWait found so that the line is faster than its speed.
    bool ShownFasterThanItsSpeed() const { return ShownFaster; }
    // Its send put nothing on the line (the link was closed).
    void Unsent();
    // What ended the waiting request so far: its reply frame (TakeReply), a
    // failed CRC of its reply or the stream lost out of step (NoReply), a
    // header no one can send now (Invalid).
    Outcome Result() const { return Waiting ? Out : Outcome::None; }
    CommData* TakeReply();
    // The waiting request ends (done, or given up): its entry stays owed
    // unless its reply settled it, and a frame of it under way goes on
    // being skipped by its count.
    void EndWait();
    // Nothing owed and in step since the last fence: a request may go out.
    bool Settled() const { return !FenceNeeded(); }
    // In step again at a fence's reply found out of step: all that is owed
    // is in doubt, and more fences, each answered in step, settle it; also
    // once some of them are answered.
    bool OnlyDoubtOwed() const;
    // The waiting fence saw an error reply read in step go to an entry
    // before it, with only entries in doubt between: a controller that
    // refuses fences and lost a reply answers each fence one behind, so that
    // error reply may have been the fence's own; or it was the late answer
    // of the entry it went to, and the fence's own is still on its way. The
    // bytes cannot tell which; only the time can: once every reply owed up
    // to the fence must have come (SettleAsAnswered). Only where the
    // controller is known to refuse every fence code: while a code is left
    // that it may answer, a fence of it tells without a guess.
    bool MaybeAnsweredByError() const;
    // The waiting fence is taken as answered, and everything owed with it.
    void SettleAsAnswered();
    // The waiting fence saw an error reply go ahead of it (as above), and
    // a fence code other than its own is not known to be refused: a fence
    // of that code tells without a guess, as its own answer comes after
    // every one owed before it, the one that error reply may have been.
    bool AnotherFenceMayTell() const;
    // Frames that settled something so far (a fence's wait goes on while
    // they come).
    uint64_t Settlements() const { return SettleCount; }
    // The waiting request's reply under way: its length and bytes so far.
    bool ReplyUnderway(uint32_t& Length, uint32_t& Received) const;
    // The same for progress reports: also once the reply is complete.
    bool ReplySeen(uint32_t& Length, uint32_t& Received) const;
    // The waiting reply's payload bytes so far that are surely its own: not
    // inside a whole message found in it, nor inside one that may still be
    // completing. The controller sends a reply in one run, so messages
    // arriving inside a count show it false (or a reply holding a capture);
    // a long wait that only they keep going ends as silence ends it.
    bool ReplyOwnBytes(uint32_t& Own) const;
    // The same for the frame in step, whatever request its count is for;
    // WithFences: not inside a reply of the waiting fence's code found in
    // it either (a count begun before the fence takes its reply).
    bool CountOwnBytes(uint32_t& Own, bool WithFences) const;
    // Bytes still to come of the frame in step whose count is trusted
    // (payload and CRC), whatever request it answers; false when none is
    // under way (between frames, a header not yet whole, out of step).
    bool CountLeft(uint32_t& Left) const
    {
        if (Mode != Mode_::Body)
            return false;
        Left = Length - Got + (2 - CrcGot);
        return true;
    }
    // The frame in step holds whole messages found inside its count.
    bool CountHoldsMessages() const { return Mode == Mode_::Body && InnerMessageBytes > 0; }
    // A wait ended while messages, not the frame's own bytes, kept a count
    // going: it is false, or a reply holding a capture that is lost to its
    // command all the same. Its count is trusted no more: the stream is out
    // of step from its start, as after a silence, and the frames whole
    // inside it are the stream's (its messages delivered), so the output
    // never keeps the link out of use for what is left of the count.
    void CountShownFalse();

    // ---- Messages
    // Delivered messages in order (owned by the caller), with the count of
    // messages lost just before each in Lost.
    std::vector<CommData*> TakeMessages();
    // The count of messages lost since the last one delivered, handed over
    // (and cleared) so that a loss no message follows still reaches the reader.
    uint32_t TakeLost();
    bool HasMessages() const { return !Messages.empty(); }

    // ---- For tests and the engine's comments
    bool InStep() const { return Mode != Mode_::Scan; }
    size_t OwedCount() const { return Owed.size(); }
    bool Owes(uint8_t ReplyCode) const { return FirstOwed(ReplyCode) >= 0; }
    uint64_t Position() const { return Pos; }
    // A header or a frame in step, trusted to its count, began before At.
    bool CountOpenBefore(uint64_t At) const
    {
        return (Mode == Mode_::Header || Mode == Mode_::Body) && HeaderPos < At;
    }
    // Told the stream positions [Start, End) of every frame taken, read in
    // step or found out of step, as it is taken.
    using FrameWatch = void (*)(void* Ctx, uint64_t Start, uint64_t End);
    void Watch(FrameWatch Fn, void* Ctx)
    {
        WatchFn = Fn;
        WatchCtx = Ctx;
    }

    struct Candidate;
    struct Found;

private:
    enum class Mode_ { Edge, Header, Body, Scan };
    struct Entry {
        uint8_t Code;
        bool Fence;
        uint32_t Id;
        uint64_t SentPos;  // stream position when it went out
        uint64_t SentAt;   // stream position its reply may begin at (NotYet: not before a later piece)
        double Earliest = 0;  // no byte of its reply is complete before (0: unbounded)
        mutable bool CameEarly = false;  // a frame of its code came after its send, before Earliest
        mutable bool CameAfter = false;  // and another after Earliest
        bool Doubtful = false;  // a frame found out of step settled it
        bool ErrorWentAhead = false;  // a fence: while it waited, an error reply went to an entry before it
    };
    // A set of candidates over the same bytes.
    struct Scanner {
        std::vector<Candidate*> Live;
        std::vector<Found*> Pending;  // completed while held
        uint32_t PendingOverflow = 0; // messages beyond the pending bound
        ~Scanner();
        void Clear();
    };

    // At: the stream position of the frame's start byte.
    bool Believable(uint8_t Code, uint32_t Length, uint64_t At) const;
    static constexpr uint64_t NotYet = UINT64_MAX;
    // The latest the byte at stream position At can have been complete: the
    // bytes of the piece being fed come no faster than the line's rate.
    double DoneBy(uint64_t At) const;
    void FeedBytes(const uint8_t* P, size_t N);
    int FirstOwed(uint8_t Code) const;
    // Read in step, a reply of Code could answer only entries in doubt. The
    // step was found at a fence's reply found out of step, and every entry
    // owed before that fence is in doubt; a genuine fence's reply comes
    // after every reply owed before it, so such a frame shows that the step
    // was found at a capture.
    bool AgainstTheStep(uint8_t Code) const;
    // The entry a frame of Code starting at At would settle, or -1.
    int Answers(uint8_t Code, uint64_t At) const;
    // Settles what a frame of Code answers; true when it was a fence's own
    // reply or an error reply that left nothing owed. Found: the frame was
    // found out of step, so what it settles stays owed in doubt; true then
    // when it may answer the last entry, a fence.
    // Misanswered: the waiting fence's answer at a length its reply cannot
    // have, which gives its code up.
    bool Settle(uint8_t Code, bool Found = false, bool Misanswered = false);
    // The index of the next start byte in P[At, N) (N if none); the bytes
    // before it are passed.
    size_t SkipToStart(const uint8_t* P, size_t At, size_t N);
    void ByteAtEdge(uint8_t C);
    // The header in step is no frame's: out of step from its start, its
    // bytes after the start byte may begin frames; Anchor becomes NewAnchor.
    void RescanHeader(uint64_t NewAnchor);
    void HeaderByte(uint8_t C);
    void BeginBody();
    size_t BodyBytes(const uint8_t* P, size_t N);
    void EndBody();
    void EnterScan();
    // Out of step after a silence: the next byte may begin a frame that
    // holds what is inside it.
    void AfterSilence();
    // The count in step is trusted no more (Stopped, with Silence, and
    // CountShownFalse).
    void UntrustCount(bool Silence = false);
    // Runs one byte through a scanner. Hold: completions wait in Pending;
    // otherwise the first to complete is taken at once.
    void ScanByte(Scanner& S, uint8_t C, bool Hold, uint64_t At);
    // Takes a frame found by candidates; true when it settled a fence and
    // left nothing owed (the stream is in step at its end).
    bool Accept(Found* F);
    // Takes the completed candidates no live candidate that began before
    // them may still contain, in order; after a silence (Silence), every one.
    void Release(Scanner& S, bool Silence = false);
    uint32_t CountPendingMessages(const Scanner& S) const;
    // The messages a reopen or a new connection drops.
    uint32_t MessagesHeld() const;
    void Deliver(CommData* Msg);
    void SetOutcome(Outcome O);
    void DropFrame();
    // What a fence of a code met, read in step: an error reply with the
    // controller's Error, or a reply of its code.
    void Refused(uint8_t ReplyCode, uint32_t Error);
    void Answered(uint8_t ReplyCode);
    void Unusable(uint8_t ReplyCode);
    // The step was found at a fence's reply found out of step: what is owed
    // is in doubt until fences answered in step end it.
    void DoubtFound();

    std::deque<Entry> Owed;
    uint32_t NextId = 1;
    bool Waiting = false;
    uint32_t WaitingId = 0;
    bool WaitingFence = false;
    Outcome Out = Outcome::None;
    CommData* Reply = nullptr;
    bool Dirty = false;
    bool Probation = false;
    FrameWatch WatchFn = nullptr;
    void* WatchCtx = nullptr;
    Mode_ Mode = Mode_::Edge;
    uint64_t Pos = 0;  // bytes fed since the connection began
    uint64_t SettleCount = 0;
    int NextFence = 0;
    uint8_t RefusedFences = 0;   // a bit for each fence code refused
    uint8_t RefusedOnce = 0;     // ... for each refused once
    uint8_t AnsweredFences = 0;  // ... for each answered in step on this connection
    uint64_t FenceDraw = 0;  // the random source of PickFence's draws
    // Fences still to be answered in step before a doubt ends, and the
    // times the step was found since it began.
    int DoubtFences = 0;
    int DoubtRounds = 0;

    // The frame in step: header, then body.
    uint8_t Header[8] = {};
    uint32_t HeaderLen = 0;
    uint64_t HeaderPos = 0;
    double HeaderDone = 0;  // the latest its start byte can have been complete (DoneBy)
    uint8_t Code = 0;
    uint32_t Length = 0;
    uint32_t Got = 0;       // payload bytes
    uint32_t ErrorCode = 0; // an error reply's controller error
    uint32_t CrcGot = 0;    // CRC bytes
    uint16_t RunningCRC = 0;
    uint16_t RxCRC = 0;
    CommData* Current = nullptr;  // kept bytes: a message or the waiting reply
    bool ForWaiting = false;
    bool Seen = false;  // the waiting request's reply began
    uint32_t SeenLength = 0, SeenGot = 0;
    Scanner Inner;  // candidates inside the frame in step (held)
    uint64_t InnerMessageBytes = 0;  // bytes of whole messages found inside it (their union)
    uint64_t InnerMessageEnd = 0;    // where the last of them ended
    uint64_t InnerOutputBytes = 0;   // the same with the waiting fence's replies
    uint64_t InnerOutputEnd = 0;
    Scanner Outer;  // candidates while out of step
    uint64_t ScanFloor = 0;  // candidates begin from here (after the last frame found)
    uint64_t Anchor = UINT64_MAX;  // out of step: where the last frame found ended
    static constexpr uint64_t NoAnchor = UINT64_MAX - 1;  // a hold ended by silence: none begins anew
    uint64_t FirstExpected = UINT64_MAX;  // out of step, no frame found yet: the first header of the reply owed next

    std::vector<CommData*> Messages;
    uint32_t LostCount = 0;

    // The line's rate as the sends gave it, and the piece being fed.
    double LineByteTime = 0;
    bool FasterThanRate = false;  // a reply came before its request's bytes could reach the controller
    bool ShownFaster = false;     // the last EndWait found it
    double PieceReadAt = -1;
    uint64_t PieceEnd = 0;
};

} // namespace linkcore
