// A seeded simulation of the link: the real frame logic and request sequence
// (linkcore.h, linkrequest.h) on one thread with a virtual clock, against a
// controller model that answers in order (sometimes long after the reply
// time-out), over a line that pieces its bytes in every way, with faults:
// damaged headers and payloads, cut frames, stray bytes, stalls past the
// reply time-out inside a reply, lost and late replies, same-port reopens.
//
// What is checked comes from the model's own record of the line, never from
// what the link believes: which bytes each frame the link took were (a
// reply of which request, a message, a captured frame inside which payload),
// where each fault struck, and how far a count begun by a fault's bytes can
// reach. A request that succeeds with another request's reply fails the
// scenario; one that takes a captured frame, and a captured message
// delivered, fail it unless they are the cases libcomm.h states (a payload
// the link can be out of step in, and for a reply, captured fence replies
// one right after another). Every message sent outside a fault's reach must
// be delivered or counted lost, and once the line works again a request
// must succeed within the bound libcomm.h states.
//
// Families (--family) run one case alone: file replies holding a capture of
// link traffic, and one fault in one of them (-header: a damaged header bit;
// -stall: a stall past R at a captured frame's edge). pairs-: captured fence
// replies each followed by a read reply; twofences-: this link's own traffic
// where every command cost two fences (the reply of the fence in turn, of
// another fence, then a read reply); onetwo-: where some commands cost one
// fence and some two; threefences-: where every command cost three, as
// after a fault now (the fence in turn, then two drawn). Captured messages
// come between. --pieces chooses how the line pieces its bytes; --network
// makes it a network link, whose replies no line speed bounds. --stated P
// bounds the runs misled (a request took a captured reply or another's) by
// the rate P that libcomm.h states: the seeds (N the fewest) run on until
// the runs misled show the true rate to be P or below, or five times P or
// above, which fails the run (see Bound: at P it fails below once in a
// thousand, at 5 P at least 19 times in 20).
//
// Usage: link_model [--seeds N] [--seed S] [--first S] [--family F]
// [--pieces P] [--network] [--stated P] [--verbose] [--all]; the
// environment variable V560_LINKSIM_SEEDS sets N too. A failing seed is
// printed and replays exactly with --seed (add the same --family, --pieces
// and --network).
#include "libcomm/frame.h"
#include "libcomm/libcomm.h"
#include "libcomm/linkcore.h"
#include "libcomm/linkrequest.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using linkcore::LinkCore;

namespace {

// ---- An encoder of its own: the CRC by its bitwise definition.

uint16_t CrcByBits(uint16_t crc, uint8_t b)
{
    crc ^= b;
    for (int k = 0; k < 8; ++k)
        crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    return crc;
}

// The same a byte at a time, from a table the bitwise definition fills (the
// simulation spends much of its time here).
uint16_t Crc(const uint8_t* d, size_t n)
{
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = CrcByBits(0, uint8_t(i));
        return t;
    }();
    uint16_t crc = 0xA5A5;
    for (size_t i = 0; i < n; ++i)
        crc = uint16_t((crc >> 8) ^ table[(crc ^ d[i]) & 0xFF]);
    return crc;
}

void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

Bytes Encode(uint8_t code, const Bytes& payload)
{
    Bytes f{0x02, code};
    size_t n = payload.size();
    if (n % 4 == 0 && n < 262140) {
        f.push_back(uint8_t(n / 4));
        f.push_back(uint8_t(n / 4 >> 8));
    } else {
        f.push_back(0xFF);
        f.push_back(0xFF);
        Put32(f, uint32_t(n));
    }
    f.insert(f.end(), payload.begin(), payload.end());
    uint16_t c = Crc(payload.data(), n);
    f.push_back(uint8_t(c));
    f.push_back(uint8_t(c >> 8));
    return f;
}

constexpr uint32_t MessageCode = 10000;
constexpr uint32_t GraphCode = 11000;
constexpr uint32_t CapturedCode = 30000;  // never sent as a message

// What libcomm.h states: once the line works again and has carried what the
// controller still owed, a command that begins after the one then under way
// succeeds within this, the user's pauses between commands included.
double RecoveryBound(double R) { return 20 * R + 1.0; }

// ---- One scenario's settings, drawn from its seed.

// What a capture of this link's traffic holds between its read replies: one
// fence's reply of any code (Pairs), the replies of two fences, the first in
// turn and the second of another code (TwoFences), of one or two
// (OneOrTwo), or of three as the link sends them after a fault, the first
// in turn and two drawn (ThreeFences).
enum class Capture { Pairs, TwoFences, OneOrTwo, ThreeFences };

// A family of scenarios for one case alone: file replies whose payloads
// hold captured link traffic as this link makes it, written frame by frame
// or in pieces, and one fault in one of them: a damaged header bit or a
// stall past R. Mix: the mixed simulation instead.
struct Family {
    bool Mix = true;
    Capture Kind = Capture::Pairs;
    bool Stall = false;
    // A network link: no line rate bounds when a reply can come.
    bool Network = false;
};

struct Settings {
    double Rate;          // line bytes a second
    int Pieces;           // 0 single bytes, 1 random, 2 frame edges (also inside payloads), 3 polls
    double R;             // reply time-out
    double MsgPeriod;     // 0: none
    double GraphPeriod;   // 0: none
    double LateChance;    // a reply later than the reply time-out
    double FaultChance;   // per produced frame: noise, damage, cut
    double StallChance;   // per reply: the controller stalls inside it past R
    double ReopenChance;  // per request: a same-port reopen before it
    double LostChance;    // a reply the controller never sends
    double PairsChance;   // a capture is of fence and read replies in turn
    int Requests;         // before the quiet tail
    int FaultAt;          // a family's fault: the file reply it hits (from 1)
};

std::string Describe(const Settings& s)
{
    char b[320];
    std::snprintf(b, sizeof b,
                  "rate %.0f B/s, pieces %d, R %.2f s, messages %.3f s, graph %.3f s, late %.2f, faults %.3f, "
                  "stalls %.3f, reopens %.2f, lost %.3f, pairs %.2f, %d requests",
                  s.Rate, s.Pieces, s.R, s.MsgPeriod, s.GraphPeriod, s.LateChance, s.FaultChance, s.StallChance,
                  s.ReopenChance, s.LostChance, s.PairsChance, s.Requests);
    return b;
}

// What the long run counts: the risks libcomm.h states, as they happened.
struct Rates {
    uint64_t Scenarios = 0, Requests = 0, Succeeded = 0, Faults = 0;
    uint64_t MessagesSent = 0, MessagesDelivered = 0, MessagesFaulted = 0, MessagesCounted = 0;
    uint64_t CapturedDelivered = 0;  // captured messages delivered from a payload a fault exposed
    uint64_t FalseDelivered = 0;     // messages a fault made (damage that left a good CRC)
    uint64_t CountRunning = 0;       // a false count still running when the run ended
    uint64_t CaptureTakes = 0;       // captured frames taken (from payloads a fault exposed)
    uint64_t WrongFromCapture = 0;   // a request took a captured reply from a payload a fault exposed
    uint64_t WrongFromDamage = 0;    // a request took a frame a fault made with a good CRC
    uint64_t ScenariosWrong = 0;     // scenarios with a request that took a captured reply
    uint64_t CapturedReplies = 0;    // captured replies taken by requests, the stated risk or not
    uint64_t WrongFromShadow = 0;    // a request took the reply of an entry a captured fence reply settled
    uint64_t ScenariosCapturedReply = 0;
    uint64_t CapturedByRead = 0, CapturedByVersion = 0;  // captured replies taken, by the request's code
    uint64_t ScenariosMisled = 0;  // a request took a captured reply or another request's
    double WorstRecovery = 0;        // in reply time-outs
    uint64_t WorstSeed = 0;
};

class Scenario {
public:
    Scenario(uint64_t Seed, bool Verbose, Family F, int Pieces)
        : Rng(Seed), Verbose(Verbose), Fam(F)
    {
        Draw();
        if (Pieces >= 0)
            S.Pieces = Pieces;
        Core.Watch(&Scenario::Taken, this);
        Core.SeedFenceDraw(Seed);
    }

    // Runs it; an empty string when every check held.
    std::string Run(Rates& Out);

    // ---- The environment of linkrequest.h
    double Now() { return T; }
    double ReplyTimeout() { return S.R; }
    template <class F>
    auto Locked(F f)
    {
        // The most of a reply the waiting request saw, for the long wait's bound.
        uint32_t length, received;
        if (Core.ReplyUnderway(length, received))
            ReplyReceived = std::max(ReplyReceived, received);
        return f(Core);
    }
    uint32_t ReplyReceived = 0;
    template <class P>
    bool WaitFor(double Until, P Pred)
    {
        for (;;) {
            if (Pred(Core))
                return true;
            // The receiver tells the link once a reply time-out has passed
            // without a byte.
            double silence = LastFed + S.R;
            if (!SilenceTold && silence <= Until && (Events.empty() || silence < Events.top().T)) {
                T = std::max(T, silence);
                Silence();
                continue;
            }
            if (Events.empty() || Events.top().T > Until) {
                T = std::max(T, Until);
                return Pred(Core);
            }
            Event e = Events.top();
            Events.pop();
            T = std::max(T, e.T);
            Handle(e);
        }
    }
    uint32_t SendFence(uint8_t Request)
    {
        Receive(Request, NextId++, true);
        return COMM_OK;
    }

private:
    enum Kind { Piece, Answer, MessageTick, GraphTick, NoiseTick };
    struct Event {
        double T;
        uint64_t Seq;
        Kind K;
        Bytes Data;          // Piece: the bytes
        uint64_t Line = 0;   // Piece: line index of the first byte
        uint32_t Id = 0;     // Answer: the request
        uint8_t Code = 0;    // Answer: the request code
        bool operator<(const Event& o) const { return T != o.T ? T > o.T : Seq > o.Seq; }
    };
    // A message the controller sent: its line bytes.
    struct SentMessage {
        uint64_t From, To;
        bool Faulted = false;
        bool Delivered = false;
    };
    // A fault, by line index. Hit: where it struck (a damaged byte, a cut,
    // stray bytes, a stall, a reopen); Frame, End: the bytes of the frame it
    // struck (or its own stray bytes). Any start byte from Frame on may
    // begin a header that takes bytes up to its count: Reach follows those
    // counts through the line's own bytes, as far as they go.
    struct Fault {
        uint64_t Hit, Frame, End;
        bool Inside;            // a stall, a cut or a reopen: the frame it is in loses its header
        uint64_t Reach = 0;     // the farthest count begun in its reach so far
        uint64_t LastCount = 0; // the last start byte in its reach that can begin a false count
        uint64_t Scanned = 0;   // start bytes before this are followed
        bool Open = true;       // its reach may still grow
        double Ended = -1;      // when every count in its reach has ended
        size_t Walk = 0;        // Carried index the end search goes on from
    };
    // A genuine payload that holds captured frames.
    struct CapturePayload {
        uint64_t End, HeaderEnd;
        uint32_t Id;  // the request it answers
    };

    void Draw();
    double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(Rng); }
    bool Chance(double p) { return Uniform(0, 1) < p; }
    int Int(int a, int b) { return std::uniform_int_distribution<int>(a, b)(Rng); }

    void Push(Event e)
    {
        e.Seq = Seq++;
        Events.push(std::move(e));
    }
    void Handle(const Event& e);
    // The controller takes a request (the host's send).
    void Receive(uint8_t Code, uint32_t Id, bool Fence);
    // Caps: the captured frames inside, as (offset, length) in the payload.
    Bytes ReplyPayload(uint8_t Code, uint32_t Id, std::vector<std::pair<size_t, size_t>>& Caps);
    void Captured(Bytes& Out, std::vector<std::pair<size_t, size_t>>& Caps);
    void CapturedPairs(Bytes& Out, std::vector<std::pair<size_t, size_t>>& Caps);
    void CapturedMessage(Bytes& Out, std::vector<std::pair<size_t, size_t>>& Caps);
    void CapturedFrame(uint8_t Code, Bytes& Out, std::vector<std::pair<size_t, size_t>>& Caps);
    // The controller puts a frame on its line at T (in one run unless it
    // stalls), perhaps damaged. Caps: captured frames inside (offset,
    // length in the frame); their edges are piece edges too.
    enum class Role { Message, Reply, Noise };
    void Transmit(Bytes Frame, std::vector<std::pair<size_t, size_t>> Caps, Role As, uint32_t ReplyId = 0);
    void Feed(const Event& e);
    void Silence();
    void TakeMessages();
    void AddFault(uint64_t Hit, uint64_t Frame, uint64_t End, bool Inside);
    // The core took a frame: where it lies on the line tells what it was.
    static void Taken(void* Self, uint64_t Start, uint64_t End);
    // A whole frame with a good CRC at [At, End) of the line: its code and
    // payload.
    bool FrameAt(uint64_t At, uint64_t End, Bytes& CodeAndPayload) const;
    // A header at At that a link could believe for some request sent so
    // far: its frame's end; 0 when none, UINT64_MAX when its bytes are not
    // all on the line yet.
    uint64_t CountAt(uint64_t At) const;
    void Follow(Fault& F);
    // The first frame sent whole that begins at or after At (a captured
    // frame found out of step is followed by more of its payload).
    uint64_t NextFrame(uint64_t At) const;
    // When the counts a fault began can no longer take bytes: the line has
    // carried their reach, or it was silent for a reply time-out.
    // Negative while they can.
    double CountEnd(Fault& F);
    // The link can be out of step where this payload's header is: a fault
    // struck that header, a count begun by a fault takes it, no whole frame
    // came between a fault and it, or it stalled or a reopen fell inside it.
    bool Exposed(uint64_t PayloadStart);
    bool InFault(uint64_t At);
    // The captured frames right before the one at At, one after the other,
    // are replies a fence can have (its own code's or an error reply): the
    // one the step was found at and one for each fence that ends a doubt.
    bool AfterDoubtEndingReplies(uint64_t At) const;
    // The captured reply right before the one at At (past captured messages)
    // is one a request took as the stated risk: the link reads that capture
    // in step, and the next command can take the captured reply that follows.
    bool AfterMisleadingCapture(uint64_t At) const;
    // The captured reply that ends at At, past the captured messages right
    // before it: its start, or UINT64_MAX.
    uint64_t CapturedReplyBefore(uint64_t At) const;
    bool FenceReplyAt(uint64_t At) const;

    std::mt19937_64 Rng;
    bool Verbose;
    Family Fam;
    Settings S{};
    LinkCore Core;
    double T = 0;
    uint64_t Seq = 0;
    std::priority_queue<Event> Events;
    uint32_t NextId = 1;
    uint32_t TailFirstId = UINT32_MAX;  // the first request of the quiet tail
    double BacklogEnd = 0;  // when the line has carried the answers to requests before the tail
    // In the tail, when the controller's line first had nothing queued: the
    // messages it sent meanwhile were queued behind its backlog too, and
    // until they are on the line every answer comes later than R.
    double LineDrained = -1;
    // The controller.
    double Busy = 0;       // answers in order: the next answer not before this
    double LineFree = 0;   // its line carries one byte after another
    uint64_t LineIndex = 0;
    std::map<uint32_t, Bytes> Replies;  // request number -> the reply it sent (code and payload)
    // Reply codes of the requests sent so far, each with the line bytes that
    // had reached the host when it was first asked: a header fed before can
    // not have been believed.
    std::map<uint8_t, uint64_t> AskedCodes;
    int FileReplies = 0;
    uint64_t MessageSeq = 0;
    std::vector<SentMessage> Sent;
    bool Quiet = false;    // the tail: no more faults or late answers
    uint64_t Faults = 0;
    // The model's own record of the line.
    Bytes Line;                                       // every byte the controller sent
    std::vector<std::pair<uint64_t, double>> Carried; // (line index reached, when) per piece
    std::map<uint64_t, uint64_t> Whole;               // frames sent undamaged: start -> end
    std::map<uint64_t, uint32_t> ReplyAt;             // genuine reply frames: start -> request
    std::map<uint64_t, size_t> MessageAt;             // genuine messages: start -> index in Sent
    std::map<uint64_t, uint64_t> CaptureAt;           // captured frames: start -> their payload's frame start
    std::map<uint64_t, uint64_t> CaptureEnds;         // captured frames: end -> start
    std::map<uint64_t, CapturePayload> Payloads;      // frames holding captures: start -> ends
    std::vector<Fault> FaultList;
    std::set<uint64_t> CountEnds;  // where counts begun in faults' reaches end
    std::set<uint32_t> Misled;  // requests that took a captured reply
    std::set<uint32_t> GaveUpArriving;  // long waits that ended before their reply had come whole
    std::set<uint64_t> MisledAt;  // the captured replies they took (line index)
    uint32_t MisledBefore = 0;  // requests before this may meet their replies unexpected
    // Captured fence replies, each right after another, taken: the reply
    // code, and the requests sent before.
    std::vector<std::pair<uint8_t, uint32_t>> Shadows;
    int64_t HostToLine = 0;   // line index minus host position (changes when bytes are dropped)
    double DropUntil = -1;    // a reopen loses the bytes that arrive until then
    uint64_t FedLine = 0;     // line bytes that reached the host (fed or lost)
    double LastFed = 0;       // when the host last took bytes
    bool SilenceTold = false; // the silence since has been told to the core
    // Frames the core took during the request under way, and the messages
    // among them not yet handed out.
    std::vector<std::pair<uint64_t, uint64_t>> TakenFrames;
    std::deque<uint64_t> TakenMessages;
    uint64_t CaptureTakes = 0;
    uint64_t WrongFromCapture = 0, WrongFromDamage = 0;
    uint64_t CapturedReplies = 0;  // captured replies requests took, stated or not
    uint64_t CapturedByRead = 0, CapturedByVersion = 0;
    uint64_t WrongFromShadow = 0;  // the genuine reply of an entry a captured fence reply settled
    // Results.
    uint64_t Delivered = 0, Counted = 0, CapturedSeen = 0, FalseSeen = 0;
    uint64_t LastSeq = 0;
    std::vector<std::string> Problems;
};

void Scenario::Draw()
{
    static const double rates[] = {960, 3840, 11520, 2e6};
    S.Rate = rates[Int(0, 3)];
    S.Pieces = Int(0, 3);
    static const double rs[] = {0.3, 0.5, 1.0};
    S.R = rs[Int(0, 2)];
    // The controller's output stays within half the line.
    double msgBytes = 20;
    S.MsgPeriod = Chance(0.7) ? std::max(0.01, 3 * msgBytes / S.Rate) : 0;
    S.GraphPeriod = Chance(0.5) ? std::max(0.1, 6 * 70 / S.Rate) : 0;
    S.LateChance = Chance(0.5) ? Uniform(0, 0.3) : 0;
    S.FaultChance = Chance(0.7) ? Uniform(0, 0.05) : 0;
    S.StallChance = Chance(0.3) ? Uniform(0, 0.05) : 0;
    S.ReopenChance = Chance(0.3) ? Uniform(0, 0.2) : 0;
    S.LostChance = Chance(0.2) ? Uniform(0, 0.05) : 0;
    S.PairsChance = Chance(0.5) ? Uniform(0, 1) : 0;
    S.Requests = Int(8, 25);
    S.FaultAt = 0;
    if (!Fam.Mix) {
        // One fault, nothing else: no noise, late or lost replies, reopens.
        S.Pieces = 2;
        S.GraphPeriod = 0;
        S.LateChance = S.FaultChance = S.StallChance = S.ReopenChance = S.LostChance = 0;
        S.PairsChance = 1;
        S.FaultAt = Int(1, 3);
    }
}

// Frames of every code, as a stored capture of link traffic holds them.
void Scenario::Captured(Bytes& Out, std::vector<std::pair<size_t, size_t>>& Caps)
{
    static const uint8_t codes[] = {0x20, 0xC0, 0xC1, 0x8C, 0x89, 0x9D, 0x8F, 0x91, 0x90, 0x92, 0x93,
                                    0x94, 0x98, 0x9A, 0x80, 0x81, 0x97, 0xA0, 0x41, 0x0C, 0x18};
    int n = Int(1, 12);
    for (int i = 0; i < n; ++i) {
        uint8_t code = codes[Int(0, int(sizeof codes) - 1)];
        Bytes p;
        uint32_t lo = 0, hi = 16;
        if (code == 0x20) {
            Put32(p, CapturedCode);
            std::string t = "C" + std::to_string(Int(0, 99999));
            p.insert(p.end(), t.begin(), t.end());
            p.push_back(0);
        } else if (code == 0xC0) {
            Put32(p, 29);
            Put32(p, uint32_t(Int(1, 1000)));
        } else {
            if (linkcore::ReplyLengths(code, lo, hi))
                hi = std::min<uint32_t>(hi, 64);
            p.resize(size_t(Int(int(lo), int(std::max(lo, hi)))));
            for (auto& b : p)
                b = uint8_t(Int(0, 255));
        }
        Bytes f = Encode(code, p);
        Caps.push_back({Out.size(), f.size()});
        Out.insert(Out.end(), f.begin(), f.end());
    }
}

// A captured message: its code is one the controller never sends.
void Scenario::CapturedMessage(Bytes& Out, std::vector<std::pair<size_t, size_t>>& Caps)
{
    Bytes p;
    Put32(p, CapturedCode);
    std::string t = "C" + std::to_string(Int(0, 99999));
    p.insert(p.end(), t.begin(), t.end());
    p.push_back(0);
    Bytes f = Encode(0x20, p);
    Caps.push_back({Out.size(), f.size()});
    Out.insert(Out.end(), f.begin(), f.end());
}

// A captured reply of Code: a fence's of its own length, a read's of any.
void Scenario::CapturedFrame(uint8_t Code, Bytes& Out, std::vector<std::pair<size_t, size_t>>& Caps)
{
    Bytes p;
    if (Code == frame::ReplyTo(frame::ReadFile)) {
        Put32(p, uint32_t(Int(0, 1 << 30)));
        p.resize(p.size() + size_t(Int(0, 60)), uint8_t(Int(0, 255)));
    } else {
        uint32_t lo, hi;
        linkcore::ReplyLengths(Code, lo, hi);
        p.resize(lo);
        for (auto& b : p)
            b = uint8_t(Int(0, 255));
    }
    Bytes f = Encode(Code, p);
    Caps.push_back({Out.size(), f.size()});
    Out.insert(Out.end(), f.begin(), f.end());
}

// What a capture of this link's own traffic holds: a fence's reply (or two,
// in the family's kind of capture), then the reply of the read it let go,
// again and again, with messages between.
void Scenario::CapturedPairs(Bytes& Out, std::vector<std::pair<size_t, size_t>>& Caps)
{
    static const uint8_t fences[] = {0xC1, 0x8C, 0x89, 0x9D};
    if (!Fam.Mix && Fam.Kind != Capture::Pairs) {
        // A request's first fence takes its turn (NOP, Version, system and
        // file-system information); one sent while what the first settled
        // is in doubt is any other free code, and one sent once that was
        // answered any code. A capture of the link's traffic holds their
        // replies so, one to three before each read reply.
        int n = Int(4, 30);
        int turn = Int(0, 3);
        for (int i = 0; i < n; ++i) {
            int fenceCount = Fam.Kind == Capture::ThreeFences ? 3
                             : Fam.Kind == Capture::TwoFences || Chance(0.5) ? 2
                             : 1;
            int first = turn;
            turn = (turn + 1) % 4;
            for (int k = 0; k < fenceCount; ++k) {
                if (Chance(0.3))
                    CapturedMessage(Out, Caps);
                CapturedFrame(fences[k == 0 ? first : k == 1 ? (first + Int(1, 3)) % 4 : Int(0, 3)], Out, Caps);
            }
            if (Chance(0.3))
                CapturedMessage(Out, Caps);
            CapturedFrame(frame::ReplyTo(frame::ReadFile), Out, Caps);
        }
        return;
    }
    int n = Int(4, 30);
    for (int i = 0; i < n; ++i) {
        if (Chance(0.3))
            CapturedMessage(Out, Caps);
        CapturedFrame(fences[Int(0, 3)], Out, Caps);
        CapturedFrame(frame::ReplyTo(frame::ReadFile), Out, Caps);
    }
}

Bytes Scenario::ReplyPayload(uint8_t Code, uint32_t Id, std::vector<std::pair<size_t, size_t>>& Caps)
{
    Bytes p;
    switch (Code) {
    case frame::NOP: break;
    case frame::Version: Put32(p, Id); break;
    case frame::SysInfo:
    case frame::FileSysInfo:
        Put32(p, Id);
        p.resize(Code == frame::SysInfo ? 172 : 40, uint8_t(Id));
        break;
    case frame::GetAI:
    case frame::GetDI:
    case frame::SetDO:
        p.resize(16, uint8_t(Id * 7));
        Put32(p, 0);
        if (Code != frame::SetDO)
            Put32(p, Id);
        break;
    case frame::ReadFile:
    case frame::Directory: {
        Put32(p, Id);
        // A capture of link traffic, perhaps with other bytes around it;
        // small on a slow line.
        size_t cap = S.Rate < 5000 && Chance(0.7) ? 600 : 4000;
        bool pairs = Chance(S.PairsChance);
        while (p.size() < cap && Chance(pairs ? 0.9 : 0.8)) {
            if (!pairs && Chance(0.3)) {
                int n = Int(1, 40);
                for (int i = 0; i < n; ++i)
                    p.push_back(uint8_t(Int(0, 255)));
            }
            if (pairs)
                CapturedPairs(p, Caps);
            else
                Captured(p, Caps);
        }
        break;
    }
    default: break;
    }
    return p;
}

void Scenario::Receive(uint8_t Code, uint32_t Id, bool)
{
    AskedCodes.emplace(frame::ReplyTo(Code), FedLine);
    // The request travels to the controller, at the line's rate (a frame's
    // fewest bytes: the least the link counts on), which answers in order.
    double arrive = T + std::max(0.001, frame::Smallest / S.Rate);
    double delay = Uniform(0.001, 0.02);
    if (!Quiet && Chance(S.LateChance))
        delay = Uniform(1.2, 4.0) * S.R;
    double at = std::max(arrive, Busy) + delay;
    Busy = at;
    Event e;
    e.T = at;
    e.K = Answer;
    e.Id = Id;
    e.Code = Code;
    Push(std::move(e));
}

void Scenario::AddFault(uint64_t Hit, uint64_t Frame, uint64_t End, bool Inside)
{
    Fault f{Hit, Frame, End, Inside};
    f.Reach = End;
    f.Scanned = Frame;
    FaultList.push_back(f);
}

void Scenario::Transmit(Bytes F, std::vector<std::pair<size_t, size_t>> Caps, Role As, uint32_t ReplyId)
{
    uint64_t first = LineIndex;
    bool faulted = As == Role::Noise;
    uint64_t hit = first;
    double stall = 0;
    size_t stallAt = 0;
    size_t shift = 0;
    bool cut = false;
    bool family = !Fam.Mix && As == Role::Reply && F[1] == frame::ReplyTo(frame::ReadFile) &&
                  !Caps.empty() && ++FileReplies == S.FaultAt;
    if (family && !Fam.Stall) {
        faulted = true;
        size_t at = size_t(Int(1, 3));
        F[at] ^= uint8_t(1 << Int(0, 7));
        hit = first + at;
    } else if (As != Role::Noise && !Quiet && Chance(S.FaultChance)) {
        faulted = true;
        int kind = Int(0, 3);
        if (Verbose)
            std::printf("  t=%.3f fault %d in a frame of code %02X, %zu bytes, at line %" PRIu64 "\n", T, kind,
                        F[1], F.size(), LineIndex);
        switch (kind) {
        case 0: {  // a damaged header: code or length
            size_t at = size_t(Int(1, 3));
            F[at] ^= uint8_t(1 << Int(0, 7));
            hit = first + at;
            break;
        }
        case 1: {  // a damaged payload byte (or CRC)
            size_t at = size_t(Int(4, int(F.size()) - 1));
            F[at] ^= uint8_t(1 << Int(0, 7));
            hit = first + at;
            break;
        }
        case 2: {  // cut, the controller goes on sending
            size_t at = size_t(Int(1, int(F.size()) - 1));
            F.resize(at);
            hit = first + at - 1;
            cut = true;  // its bytes stop inside its count, as in a stall
            break;
        }
        default: {  // stray bytes inside it
            size_t at = size_t(Int(0, int(F.size())));
            Bytes noise(size_t(Int(1, 4)));
            for (auto& b : noise)
                b = Chance(0.4) ? 0x02 : uint8_t(Int(0, 255));
            F.insert(F.begin() + long(at), noise.begin(), noise.end());
            hit = first + at;
            for (auto& c : Caps)
                if (c.first >= at)
                    c.first += noise.size();
            if (at == 0)
                shift = noise.size();  // the frame itself is whole after them
            break;
        }
        }
    } else if (As == Role::Reply && F.size() > 1 &&
               ((family && Fam.Stall) || (!Quiet && Chance(S.StallChance)))) {
        // The controller stops inside the frame for longer than a reply
        // time-out, then goes on; in the family, at a captured frame's edge.
        stallAt = size_t(Int(1, int(F.size()) - 1));
        if (family)
            stallAt = Caps[size_t(Int(0, int(Caps.size()) - 1))].first;
        stall = Uniform(1.1, 3.0) * S.R;
        hit = first + stallAt;
        if (Verbose)
            std::printf("  t=%.3f stall of %.3f s in a frame of code %02X, %zu bytes, at line %" PRIu64 "\n", T,
                        stall, F[1], F.size(), hit);
    }
    // Captured frames still whole where they were put.
    std::vector<std::pair<size_t, size_t>> whole;
    for (auto& c : Caps)
        if (c.first + c.second <= F.size())
            whole.push_back(c);
    Caps.swap(whole);
    LineIndex += F.size();
    Line.insert(Line.end(), F.begin(), F.end());
    if (faulted || stall > 0) {
        ++Faults;
        AddFault(hit, first, LineIndex, stall > 0 || cut);
    }
    if (!faulted && As != Role::Noise)
        Whole[first] = LineIndex;
    if (As == Role::Message)
        MessageAt[first + shift] = Sent.size(), Sent.push_back({first, LineIndex, faulted, false});
    if (As == Role::Reply) {
        ReplyAt[first + shift] = ReplyId;
        if (!Caps.empty()) {
            uint64_t headerEnd = first + ((F.size() > 3 && F[2] == 0xFF && F[3] == 0xFF) ? 8 : 4);
            Payloads[first] = {LineIndex, headerEnd, ReplyId};
            for (auto& c : Caps) {
                CaptureAt[first + c.first] = first;
                CaptureEnds[first + c.first + c.second] = first + c.first;
            }
        }
    }
    if (Quiet && LineDrained < 0 && LineFree <= T)
        LineDrained = T;
    double start = std::max(T, LineFree);
    double per = 1.0 / S.Rate;
    LineFree = start + F.size() * per + stall;
    // Cut points: where the line's pieces end.
    std::vector<size_t> cuts;
    size_t n = F.size();
    switch (S.Pieces) {
    case 0:
        for (size_t i = 1; i <= n; ++i)
            cuts.push_back(i);
        break;
    case 1:
        for (size_t i = 0; i < n;) {
            i = std::min(n, i + size_t(Int(1, 300)));
            cuts.push_back(i);
        }
        break;
    case 2:
        for (auto& c : Caps) {
            if (c.first > 0)
                cuts.push_back(c.first);
            if (c.first + c.second < n)
                cuts.push_back(c.first + c.second);
        }
        cuts.push_back(n);
        break;
    default: {
        // What a receiver polling every 25 ms finds of the line.
        size_t i = 0;
        while (i < n) {
            double done = start + (i + 1) * per;
            double poll = (std::floor(done / 0.025) + 1) * 0.025;
            size_t j = std::min(n, size_t(std::floor((poll - start) / per)));
            j = std::max(j, i + 1);
            cuts.push_back(j);
            i = j;
        }
        break;
    }
    }
    if (stall > 0)
        cuts.push_back(stallAt);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // However a frame's bytes are pieced, a receiver reads what the line
    // carries at least every pass: no piece keeps the host waiting for half
    // a reply time-out in the middle of a frame that is still coming.
    size_t most = std::max<size_t>(1, size_t(S.R / 2 / per));
    std::vector<size_t> within;
    for (size_t c : cuts) {
        size_t prev = within.empty() ? 0 : within.back();
        for (size_t k = prev + most; k < c; k += most)
            within.push_back(k);
        within.push_back(c);
    }
    cuts.swap(within);
    size_t from = 0;
    for (size_t c : cuts) {
        Event e;
        e.T = start + c * per + (stall > 0 && c > stallAt ? stall : 0);
        e.K = Piece;
        e.Data.assign(F.begin() + long(from), F.begin() + long(c));
        e.Line = first + from;
        Carried.push_back({first + c, e.T});
        Push(std::move(e));
        from = c;
    }
}

bool Scenario::FrameAt(uint64_t At, uint64_t End, Bytes& Out) const
{
    if (End > Line.size() || At + 6 > End || Line[At] != 0x02)
        return false;
    const uint8_t* h = Line.data() + At;
    uint32_t len = h[2] | h[3] << 8, hl = 4;
    if (len == 0xFFFF) {
        hl = 8;
        if (At + 8 > End)
            return false;
        len = Get32(h + 4);
    } else {
        len *= 4;
    }
    if (At + hl + len + 2 != End)
        return false;
    uint16_t c = Crc(h + hl, len);
    if (h[hl + len] != uint8_t(c) || h[hl + len + 1] != uint8_t(c >> 8))
        return false;
    Out.assign(1, h[1]);
    Out.insert(Out.end(), h + hl, h + hl + len);
    return true;
}

uint64_t Scenario::CountAt(uint64_t At) const
{
    if (At + 4 > Line.size())
        return UINT64_MAX;
    const uint8_t* h = Line.data() + At;
    uint8_t code = h[1];
    uint64_t len = h[2] | h[3] << 8, hl = 4;
    if (len == 0xFFFF) {
        if (At + 8 > Line.size())
            return UINT64_MAX;
        len = Get32(h + 4);
        hl = 8;
    } else {
        len *= 4;
    }
    uint32_t lo, hi;
    bool reply = code != frame::Message && code != frame::ErrorReply;
    auto asked = AskedCodes.find(code);
    // A reply header whose code nobody has asked yet is judged once its
    // bytes are fed: a request of that code may still go out before.
    if (reply && linkcore::ReplyLengths(code, lo, hi) && asked == AskedCodes.end() && At + hl > FedLine)
        return UINT64_MAX;
    bool can = code == frame::Message     ? len <= linkcore::MaxMessage
               : code == frame::ErrorReply ? len >= 4 && len <= linkcore::MaxErrorReply
                                           : asked != AskedCodes.end() && At + hl > asked->second &&
                                                 linkcore::ReplyLengths(code, lo, hi) && len >= lo && len <= hi;
    return can ? At + hl + len + 2 : 0;
}

uint64_t Scenario::NextFrame(uint64_t At) const
{
    auto w = Whole.lower_bound(At);
    return w != Whole.end() ? w->first : UINT64_MAX;
}

void Scenario::Follow(Fault& F)
{
    while (F.Open) {
        // Out of step, a header anywhere before the next whole frame after
        // its reach may hold what follows.
        uint64_t limit = std::max(F.Reach, NextFrame(F.Reach));
        uint64_t upTo = std::min<uint64_t>(limit, Line.size());
        const void* s = F.Scanned < upTo ? std::memchr(Line.data() + F.Scanned, 0x02, upTo - F.Scanned) : nullptr;
        if (!s) {
            F.Scanned = upTo;
            // Every start byte in its reach followed, and the reach is on
            // the line: it grows no more.
            if (upTo == limit)
                F.Open = false;
            return;
        }
        uint64_t at = uint64_t(static_cast<const uint8_t*>(s) - Line.data());
        uint64_t end = CountAt(at);
        if (end == UINT64_MAX) {
            F.Scanned = at;
            return;  // its header is not all on the line yet
        }
        if (end) {
            CountEnds.insert(end);
            F.Reach = std::max(F.Reach, end);
            // A frame whose bytes end with a good CRC at its count's end
            // takes only its own bytes.
            Bytes whole;
            if (!FrameAt(at, end, whole))
                F.LastCount = std::max(F.LastCount, at);
        }
        F.Scanned = at + 1;
    }
}

double Scenario::CountEnd(Fault& F)
{
    if (F.Ended >= 0)
        return F.Ended;
    Follow(F);
    // A silence ends only the counts begun before it: one whose header
    // comes after a stall goes on.
    auto first = std::upper_bound(Carried.begin(), Carried.end(), std::max(F.Hit, F.LastCount),
                                  [](uint64_t x, const std::pair<uint64_t, double>& p) { return x < p.first; });
    size_t i = std::max(F.Walk, size_t(first - Carried.begin()));
    double prev = i > 0 ? Carried[i - 1].second : 0;
    for (; i < Carried.size() && Carried[i].second <= T; ++i) {
        if (Carried[i].second - prev >= S.R) {
            // Silence: no count goes on (a reach still open may yet
            // find one begun after it).
            double e = prev + S.R;
            if (!F.Open)
                F.Ended = e;
            return e;
        }
        if (!F.Open && Carried[i].first >= F.Reach) {
            F.Ended = Carried[i].second;
            return F.Ended;
        }
        prev = Carried[i].second;
    }
    F.Walk = i;
    if (T - prev >= S.R && (i == Carried.size() || Carried[i].second - prev >= S.R)) {
        double e = prev + S.R;
        if (!F.Open)
            F.Ended = e;
        return e;
    }
    return -1;
}

bool Scenario::Exposed(uint64_t P)
{
    const CapturePayload& c = Payloads.at(P);
    // Its request took a captured reply, or went while captured fence
    // replies misled the link: the link no longer waits for it.
    if (Misled.count(c.Id) || c.Id < MisledBefore)
        return true;
    // Its long wait ended before it had come whole: captured messages whole
    // in it showed its count false to the link, which reads it out of step,
    // or did so to a later fence's wait where it came after its request
    // gave up.
    if (GaveUpArriving.count(c.Id))
        return true;
    for (Fault& f : FaultList) {
        if (f.Inside && P <= f.Hit && f.Hit < c.End)
            return true;
        if (f.Hit >= c.HeaderEnd)
            continue;
        Follow(f);
        if (f.Reach > P)
            return true;  // its bytes or a count they began take the header
        // No whole frame came between it and the payload.
        auto w = Whole.lower_bound(f.Reach);
        if (w == Whole.end() || w->first >= P)
            return true;
    }
    return false;
}

bool Scenario::FenceReplyAt(uint64_t At) const
{
    uint8_t code = Line[At + 1];
    return code == frame::ErrorReply || code == frame::ReplyTo(frame::NOP) || code == frame::ReplyTo(frame::Version) ||
           code == frame::ReplyTo(frame::SysInfo) || code == frame::ReplyTo(frame::FileSysInfo);
}

uint64_t Scenario::CapturedReplyBefore(uint64_t At) const
{
    // Messages settle nothing: the link reads the replies around them as
    // if they were next to each other.
    for (;;) {
        auto p = CaptureEnds.find(At);
        if (p == CaptureEnds.end())
            return UINT64_MAX;
        if (Line[p->second + 1] != frame::Message)
            return p->second;
        At = p->second;
    }
}

bool Scenario::AfterDoubtEndingReplies(uint64_t At) const
{
    for (int n = 0; n < 3; ++n) {
        At = CapturedReplyBefore(At);
        if (At == UINT64_MAX || !FenceReplyAt(At))
            return false;
    }
    return true;
}

bool Scenario::AfterMisleadingCapture(uint64_t At) const
{
    uint64_t p = CapturedReplyBefore(At);
    return p != UINT64_MAX && MisledAt.count(p);
}

bool Scenario::InFault(uint64_t At)
{
    for (Fault& f : FaultList) {
        Follow(f);
        if (f.Frame <= At && At < f.Reach)
            return true;
    }
    return false;
}

void Scenario::Taken(void* Self, uint64_t Start, uint64_t End)
{
    auto* s = static_cast<Scenario*>(Self);
    uint64_t a = uint64_t(int64_t(Start) + s->HostToLine), b = uint64_t(int64_t(End) + s->HostToLine);
    s->TakenFrames.push_back({a, b});
    if (s->CaptureAt.count(a)) {
        ++s->CaptureTakes;
        // A fence's reply right after another's in a capture can settle
        // the next fence: its genuine reply then comes unexpected, and
        // the request that goes next may meet its own reply unexpected too.
        uint64_t p = s->CapturedReplyBefore(a);
        if (s->FenceReplyAt(a) && p != UINT64_MAX && s->FenceReplyAt(p) && s->Exposed(s->CaptureAt[a])) {
            s->MisledBefore = std::max(s->MisledBefore, s->NextId + 1);
            s->Shadows.push_back({s->Line[a + 1], s->NextId});
        }
    }
    if (auto g = s->ReplyAt.find(a); g != s->ReplyAt.end()) {
        // The reply of an entry captured fence replies settled comes
        // unexpected: the link takes it for a later entry of its code and
        // those before, whose own replies then come unexpected in turn.
        bool shadowed = false;
        for (auto& sh : s->Shadows)
            shadowed |= g->second < sh.second;
        if (shadowed) {
            s->MisledBefore = std::max(s->MisledBefore, s->NextId + 1);
            s->Shadows.push_back({s->Line[a + 1], s->NextId});
        }
    }
    if (s->Verbose)
        std::printf("  t=%.3f took line %" PRIu64 "-%" PRIu64 " code %02X%s%s\n", s->T, a, b,
                    a < s->Line.size() ? s->Line[a + 1] : 0, s->CaptureAt.count(a) ? " (captured)" : "",
                    s->Core.InStep() ? " in step" : "");
    Bytes f;
    if (s->FrameAt(a, b, f) && f[0] == frame::Message)
        s->TakenMessages.push_back(a);
}

void Scenario::Handle(const Event& e)
{
    switch (e.K) {
    case Piece:
        Feed(e);
        break;
    case Answer: {
        if (Verbose)
            std::printf("  t=%.3f answer to %u (code %02X) at line %" PRIu64 "\n", T, e.Id, e.Code, LineIndex);
        if (!Quiet && Chance(S.LostChance)) {
            ++Faults;
            break;  // lost for good
        }
        uint8_t code = e.Code;
        std::vector<std::pair<size_t, size_t>> caps;
        Bytes p;
        uint8_t reply = frame::ReplyTo(code);
        if (code != frame::NOP && Chance(Fam.Mix ? 0.05 : 0)) {
            reply = frame::ErrorReply;
            Put32(p, uint32_t(Int(1, 32)));
            Put32(p, e.Id);
        } else {
            p = ReplyPayload(code, e.Id, caps);
        }
        Bytes f = Encode(reply, p);
        for (auto& x : caps)
            x.first += f.size() - p.size() - 2;  // inside the frame: after its header
        Bytes id{reply};
        id.insert(id.end(), p.begin(), p.end());
        Replies[e.Id] = id;
        Transmit(std::move(f), std::move(caps), Role::Reply, e.Id);
        if (e.Id < TailFirstId)
            BacklogEnd = LineFree;
        break;
    }
    case MessageTick:
    case GraphTick: {
        Bytes p;
        std::string text;
        if (e.K == MessageTick) {
            Put32(p, MessageCode);
            text = "M" + std::to_string(MessageSeq);
        } else {
            Put32(p, GraphCode);
            text = "G" + std::to_string(MessageSeq) + ";";
            for (int c = 0; c < 8; ++c)
                text += std::to_string(Int(-999, 999)) + ";";
        }
        p.insert(p.end(), text.begin(), text.end());
        p.push_back(0);
        ++MessageSeq;
        Transmit(Encode(0x20, p), {}, Role::Message);
        Event n;
        n.T = T + (e.K == MessageTick ? S.MsgPeriod : S.GraphPeriod);
        n.K = e.K;
        Push(std::move(n));
        break;
    }
    case NoiseTick: {
        if (!Quiet && S.FaultChance > 0) {
            Bytes noise(size_t(Int(1, 6)));
            for (auto& b : noise)
                b = Chance(0.3) ? 0x02 : uint8_t(Int(0, 255));
            Transmit(std::move(noise), {}, Role::Noise);
        }
        Event n;
        n.T = T + Uniform(0.2, 2.0);
        n.K = NoiseTick;
        Push(std::move(n));
        break;
    }
    }
}

void Scenario::Feed(const Event& e)
{
    FedLine = std::max<uint64_t>(FedLine, e.Line + e.Data.size());
    if (T <= DropUntil) {
        // Lost in the reopen: what it held of frames is damaged.
        AddFault(e.Line, e.Line, e.Line + e.Data.size(), false);
        HostToLine += int64_t(e.Data.size());
        return;
    }
    bool was = Core.InStep();
    LastFed = T;
    SilenceTold = false;
    Core.Feed(e.Data.data(), e.Data.size(), Fam.Network ? -1 : T);
    if (Verbose && was != Core.InStep())
        std::printf("  t=%.3f line %" PRIu64 "+%zu: %s\n", T, e.Line, e.Data.size(),
                    Core.InStep() ? "in step" : "out of step");
    TakeMessages();
}

// A reply time-out without a byte: a count under way is no longer trusted.
void Scenario::Silence()
{
    SilenceTold = true;
    bool was = Core.InStep();
    Core.Stopped();
    if (Verbose && was != Core.InStep())
        std::printf("  t=%.3f silence: out of step\n", T);
    TakeMessages();
}

void Scenario::TakeMessages()
{
    for (CommData* m : Core.TakeMessages()) {
        Counted += m->Lost;
        if (TakenMessages.empty()) {
            Problems.push_back("a message was delivered that the link was never seen to take");
            delete m;
            continue;
        }
        uint64_t at = TakenMessages.front();
        TakenMessages.pop_front();
        uint32_t code = m->Length >= 4 ? Get32(m->Data) : 0;
        std::string text(m->Length > 4 ? reinterpret_cast<const char*>(m->Data + 4) : "",
                         m->Length > 4 ? m->Length - 4 : 0);
        text = text.c_str();
        uint64_t seq = std::strtoull(text.c_str() + 1, nullptr, 10);
        auto g = MessageAt.find(at);
        // A genuine message whose start byte stray bytes replaced is still
        // that message.
        bool genuine = g != MessageAt.end() ||
                       ((code == MessageCode || code == GraphCode) && seq < Sent.size() && Sent[seq].Faulted &&
                        Sent[seq].From <= at && at < Sent[seq].To);
        // A genuine message a fault struck, found with other contents and
        // a good CRC, is damage that the CRC missed (one in 65536).
        if (genuine && g != MessageAt.end() && InFault(at) &&
            ((code != MessageCode && code != GraphCode) || seq != g->second)) {
            genuine = false;
            ++FalseSeen;
            if (Verbose)
                std::printf("  t=%.3f a struck message taken with other contents, at line %" PRIu64 "\n", T, at);
        } else if (genuine) {
            size_t k = g != MessageAt.end() ? g->second : size_t(seq);
            if ((code != MessageCode && code != GraphCode) || seq != k || Sent[k].Delivered ||
                (Delivered && seq < LastSeq))
                Problems.push_back("message " + std::to_string(k) + " delivered wrong, twice or out of order");
            Sent[k].Delivered = true;
            LastSeq = seq;
            ++Delivered;
        } else if (auto c = CaptureAt.find(at); c != CaptureAt.end()) {
            ++CapturedSeen;
            if (!Exposed(c->second))
                Problems.push_back("a captured message at line " + std::to_string(at) +
                                   " was delivered from a payload no fault exposed");
        } else {
            ++FalseSeen;
            if (Verbose)
                std::printf("  t=%.3f a message no one sent, at line %" PRIu64 "\n", T, at);
            if (!InFault(at))
                Problems.push_back("a message the controller did not send was delivered at line " +
                                   std::to_string(at) + ", outside any fault");
        }
        delete m;
    }
}

std::string Scenario::Run(Rates& Out)
{
    if (S.MsgPeriod > 0)
        Push({Uniform(0, S.MsgPeriod), 0, MessageTick, {}});
    if (S.GraphPeriod > 0)
        Push({Uniform(0, S.GraphPeriod), 0, GraphTick, {}});
    Push({Uniform(0.1, 1.0), 0, NoiseTick, {}});

    static const uint8_t kinds[] = {frame::NOP,     frame::Version, frame::SysInfo, frame::FileSysInfo,
                                    frame::GetAI,   frame::GetDI,   frame::SetDO,   frame::ReadFile,
                                    frame::Directory};
    struct Call {
        double Start, End;
        bool Ok;
    };
    std::vector<Call> calls;
    double recoveryFrom = 0;
    // When the line works again: the quiet tail has begun, the controller's
    // backlog is on the line, and every count a fault began has ended.
    auto lineWorks = [&](bool& Running) {
        double from = std::max({recoveryFrom, BacklogEnd, LineDrained >= 0 ? LineDrained : T});
        Running = false;
        for (Fault& f : FaultList) {
            double e = CountEnd(f);
            if (e < 0)
                Running = true;
            from = std::max(from, e);
        }
        return from;
    };
    int tail = 0;
    uint64_t requests = 0, succeeded = 0;
    for (int i = 0;; ++i) {
        if (i == S.Requests) {
            // The quiet tail: the line works from here. The controller's
            // backlog and what its line still holds come first.
            Quiet = true;
            TailFirstId = NextId;
            recoveryFrom = std::max({T, Busy, LineFree});
            if (Verbose)
                std::printf("  t=%.3f the quiet tail; the line works from t=%.3f\n", T, recoveryFrom);
        }
        // The tail goes on while a false count from a fault still takes the
        // line's bytes (its stated cost), up to ten minutes.
        if (Quiet && ++tail > 12) {
            bool running;
            double from = lineWorks(running);
            // Done once a request that began after the one under way when
            // the line worked again succeeded, or the bound has passed.
            double since = from;
            bool recovered = false;
            for (auto& c : calls) {
                if (c.Start < from && c.End > from)
                    since = c.End;
                recovered |= c.Ok && c.Start >= since && c.Start >= from;
            }
            if ((!running && (recovered || T > from + RecoveryBound(S.R) + 1)) || T > recoveryFrom + 600)
                break;
        }
        bool pairs = !Fam.Mix;
        if (!Quiet && Chance(S.ReopenChance)) {
            // The user reconnects at the same port and speed: bytes the line
            // brings meanwhile are lost.
            Core.Reopened();
            LastFed = T;
            SilenceTold = false;
            if (Verbose)
                std::printf("  t=%.3f reopened\n", T);
            DropUntil = T + Uniform(0, 0.03);
            // A frame the old open had begun to read is lost with it.
            AddFault(FedLine, FedLine, FedLine + 1, true);
            ++Faults;
        }
        // The tail asks only for small replies, so that it measures how the
        // link comes back rather than how long its own reads take. The
        // family reads files, and asks for small replies between.
        uint8_t code = pairs && !Quiet && Chance(0.6) ? uint8_t(frame::ReadFile)
                                                        : kinds[Int(0, int(sizeof kinds) - (Quiet ? 3 : 1))];
        linkcore::WaitRule rule;
        rule.ByteTime = Fam.Network ? 0 : 1.0 / S.Rate;
        rule.KeepsSpeed = !Fam.Network;
        if (code == frame::ReadFile || code == frame::Directory) {
            rule.Long = true;
            rule.Budget = uint32_t(Int(200, 3000));
        }
        ReplyReceived = 0;
        uint32_t id = 0;
        auto send = [&] {
            id = NextId++;
            Receive(code, id, false);
            return uint32_t(COMM_OK);
        };
        double start = T;
        CommData* reply = nullptr;
        TakenFrames.clear();
        uint32_t rc = linkcore::Exchange(*this, frame::ReplyTo(code), send, rule, &reply);
        double took = T - start;
        if (rule.Long && rc != COMM_OK)
            GaveUpArriving.insert(id);
        ++requests;
        uint64_t capturedBefore = CapturedReplies;
        calls.push_back({start, T, rc == COMM_OK});
        // The bound: the fences' wait, then the request's own.
        double bound = linkcore::FencesLimit * S.R +
                       (rule.Long ? rule.Budget / 1000.0 + linkcore::ArrivingLimit * S.R +
                                        ReplyReceived * (rule.ByteTime > 0 ? rule.ByteTime : linkcore::NetworkByteTime)
                                  : S.R);
        if (took > bound + 1e-9)
            Problems.push_back("request " + std::to_string(id) + " took " + std::to_string(took) +
                               " s, bound " + std::to_string(bound));
        if (rc == COMM_OK) {
            ++succeeded;
            Bytes got{reply->Code};
            got.insert(got.end(), reply->Data, reply->Data + reply->Length);
            auto r = Replies.find(id);
            if (id == 0 || r == Replies.end() || r->second != got) {
                // Which frame on the line it took.
                uint64_t at = UINT64_MAX;
                for (auto& [a, b] : TakenFrames) {
                    Bytes f;
                    if (FrameAt(a, b, f) && f == got)
                        at = a;
                }
                std::string what = "request " + std::to_string(id) + " (code " + std::to_string(code) +
                                   ") succeeded with ";
                auto c = CaptureAt.find(at);
                if (at == UINT64_MAX) {
                    Problems.push_back(what + "bytes of no frame it was seen to take");
                } else if (auto g = ReplyAt.find(at); g != ReplyAt.end() && g->second == id && InFault(at)) {
                    ++WrongFromDamage;  // its own reply, damage that left a good CRC
                } else if (g != ReplyAt.end()) {
                    // The stated risk: a captured fence reply read right
                    // after another settled that fence and the entries
                    // before it, whose own replies then come unexpected.
                    bool shadowed = false;
                    for (auto& sh : Shadows)
                        shadowed |= g->second < sh.second;
                    if (shadowed) {
                        ++WrongFromShadow;
                        Misled.insert(id);
                    }
                    else
                        Problems.push_back(what + "the reply of request " + std::to_string(g->second));
                } else if (c != CaptureAt.end()) {
                    ++CapturedReplies;
                    // The stated risk: captured frames inside a genuine
                    // payload the link found itself out of step in.
                    if (Exposed(c->second) &&
                        (AfterDoubtEndingReplies(at) || AfterMisleadingCapture(at) || CountEnds.count(at))) {
                        ++WrongFromCapture;
                        Misled.insert(id);
                        MisledAt.insert(at);
                        // Its own reply comes unexpected, and the link can be
                        // out of step at the next request's reply.
                        MisledBefore = std::max(MisledBefore, NextId + 1);
                        if (Verbose)
                            std::printf("  t=%.3f request %u took the captured frame at line %" PRIu64 "\n", T, id,
                                        at);
                    }
                    else
                        Problems.push_back(what + "the captured frame at line " + std::to_string(at) +
                                           (Exposed(c->second) ? ", neither after three fences' replies, nor right after a "
                                                                 "captured reply taken, nor at a count's end"
                                                               : " of a payload no fault exposed"));
                } else if (InFault(at)) {
                    ++WrongFromDamage;  // damage that left a good CRC
                } else {
                    Problems.push_back(what + "a frame at line " + std::to_string(at) + " no one sent");
                }
            }
        } else if (rc != COMM_NO_REPLY && rc != COMM_INVALID_REPLY && rc != COMM_OUT_OF_STEP) {
            Problems.push_back("result " + std::to_string(rc));
        }
        if (CapturedReplies > capturedBefore) {
            if (code == frame::ReadFile)
                ++CapturedByRead;
            else if (code == frame::Version)
                ++CapturedByVersion;
        }
        if (Verbose)
            std::printf("  t=%.3f code %02X id %u -> %u (%.3f s), %zu owed%s\n", T, code, id, rc, took, Core.OwedCount(),
                        Core.InStep() ? "" : " out of step");
        delete reply;
        // The user's pause between requests.
        WaitFor(T + Uniform(0, 0.3), [](LinkCore&) { return false; });
    }
    // Let the line finish what it carries.
    WaitFor(std::max(T, LineFree) + 0.1, [](LinkCore&) { return false; });

    // After the last fault, once the line works, a request that begins then
    // succeeds within the bound libcomm.h states; the one under way when it
    // began working may first take its own bound.
    bool running;
    double from = lineWorks(running);
    double since = from;
    for (auto& c : calls)
        if (c.Start < from && c.End > from)
            since = c.End;
    double success = -1;
    for (auto& c : calls)
        if (c.Ok && c.Start >= since) {
            success = c.End;
            break;
        }
    if (running) {
        // A false count from a fault still takes the line's bytes at the
        // end: the stated cost, bounded by the time its bytes take.
        ++Out.CountRunning;
    } else if (success < 0 || success > since + RecoveryBound(S.R)) {
        Problems.push_back(success < 0 ? "no request succeeded after the line worked again"
                                       : "recovery took until " + std::to_string(success) + " s, from " +
                                             std::to_string(since) + " s, bound " +
                                             std::to_string(RecoveryBound(S.R)) + " s");
    }
    if (success >= 0 && !running)
        Out.WorstRecovery = std::max(Out.WorstRecovery, (success - since) / S.R);

    // Messages: every one sent outside a fault was delivered or counted.
    uint64_t faulted = 0, missing = 0;
    for (Fault& f : FaultList)
        Follow(f);
    for (auto& m : Sent) {
        for (Fault& f : FaultList)
            if (m.From < f.Reach && f.Frame < m.To)
                m.Faulted = true;
        // What the line still carried when the run ended is not missing.
        if (m.To > FedLine)
            continue;
        if (m.Faulted)
            ++faulted;
        else if (!m.Delivered) {
            ++missing;
            if (Verbose)
                std::printf("  missing message at line %" PRIu64 "-%" PRIu64 "\n", m.From, m.To);
        }
    }
    if (Verbose)
        for (auto& f : FaultList)
            std::printf("  fault at %" PRIu64 " in %" PRIu64 "-%" PRIu64 ", reach %" PRIu64 "%s\n", f.Hit, f.Frame,
                        f.End, f.Reach, f.Inside ? " (inside)" : "");
    if (missing > Counted)
        Problems.push_back(std::to_string(missing) + " messages sent outside a fault neither delivered nor counted (" +
                           std::to_string(Counted) + " counted)");
    Out.CapturedDelivered += CapturedSeen;
    Out.CaptureTakes += CaptureTakes;
    Out.FalseDelivered += FalseSeen;
    Out.WrongFromCapture += WrongFromCapture;
    Out.WrongFromDamage += WrongFromDamage;
    Out.ScenariosWrong += WrongFromCapture ? 1 : 0;
    Out.CapturedReplies += CapturedReplies;
    Out.WrongFromShadow += WrongFromShadow;
    Out.ScenariosCapturedReply += CapturedReplies ? 1 : 0;
    Out.CapturedByRead += CapturedByRead;
    Out.CapturedByVersion += CapturedByVersion;
    Out.ScenariosMisled += CapturedReplies || WrongFromShadow ? 1 : 0;

    Out.Scenarios++;
    Out.Requests += requests;
    Out.Succeeded += succeeded;
    Out.Faults += Faults;
    Out.MessagesSent += Sent.size();
    Out.MessagesDelivered += Delivered;
    Out.MessagesFaulted += faulted;
    Out.MessagesCounted += Counted;

    std::string all;
    for (auto& p : Problems)
        all += "  " + p + "\n";
    if (!all.empty())
        all = "  " + Describe(S) + "\n" + all;
    return all;
}

// The bound on runs misled, tried seed after seed: a run is misled with a
// chance of the rate libcomm.h states (P) or more. The family fails as soon
// as the runs misled so far are far likelier at five times that rate than
// at it, and passes as soon as they are far likelier at it, once at least
// Min seeds have run (every other check of a scenario runs on them too);
// at Max seeds it fails with K runs misled or more. Max and K are chosen so
// that a family whose true rate is P fails with a chance below 1e-3, and
// one whose rate is five times P fails with a chance of at least 95%.
struct Bound {
    double P = 0;
    double Fail = 6.9;   // log of the odds, five times P against P, that fail
    double Pass = -4.0;  // that pass (both from the seeds so far)
    uint64_t Min = 0, Max = 0, K = 0;

    double Odds(uint64_t N, uint64_t Misled) const
    {
        return double(Misled) * std::log(5.0) + double(N - Misled) * (std::log1p(-5 * P) - std::log1p(-P));
    }
    // After N seeds with Misled of them misled: 1 fails, -1 passes, 0 goes on.
    int Decide(uint64_t N, uint64_t Misled) const
    {
        double odds = Odds(N, Misled);
        if (odds >= Fail || (N >= Max && Misled >= K))
            return 1;
        if ((odds <= Pass && N >= Min) || N >= Max)
            return -1;
        return 0;
    }
    // The chance that the family fails where each run is misled with chance
    // Q: the binomial chances of the runs misled, seed after seed, over the
    // paths not yet decided.
    double FailChance(double Q) const
    {
        std::vector<double> open{1.0}, next;
        double fail = 0;
        for (uint64_t n = 1; n <= Max && !open.empty(); ++n) {
            next.assign(open.size() + 1, 0.0);
            for (size_t k = 0; k < open.size(); ++k) {
                next[k] += open[k] * (1 - Q);
                next[k + 1] += open[k] * Q;
            }
            for (size_t k = 0; k < next.size(); ++k) {
                int d = Decide(n, k);
                if (d > 0)
                    fail += next[k];
                if (d)
                    next[k] = 0;
            }
            while (!next.empty() && next.back() == 0)
                next.pop_back();
            open.swap(next);
        }
        return fail;
    }
    // Max and K for the stated rate; false when P cannot be bounded so.
    bool Choose(double Stated, uint64_t MinSeeds)
    {
        P = Stated;
        if (!(P > 0 && P < 0.1))
            return false;
        Min = MinSeeds;
        Max = std::max<uint64_t>(Min, uint64_t(std::ceil(4 / P)));
        for (int tries = 0; tries < 40; ++tries, Max += Max / 10) {
            for (K = 1; K < Max && FailChance(P) >= 1e-3; ++K) {
            }
            if (FailChance(P) < 1e-3 && FailChance(5 * P) >= 0.95)
                return true;
        }
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    uint64_t seeds = 5000, first = 1;
    bool one = false, verbose = false, all = false;
    double stated = -1;  // the fraction of runs misled that libcomm.h states
    Family fam;
    int pieces = -1;
    if (const char* e = std::getenv("V560_LINKSIM_SEEDS"))
        seeds = std::strtoull(e, nullptr, 10);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seeds" && i + 1 < argc)
            seeds = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--first" && i + 1 < argc)
            first = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--seed" && i + 1 < argc) {
            first = std::strtoull(argv[++i], nullptr, 10);
            seeds = 1;
            one = true;
        } else if (a == "--family" && i + 1 < argc) {
            std::string f = argv[++i];
            size_t dash = f.find('-');
            std::string kind = f.substr(0, dash), fault = dash == std::string::npos ? "" : f.substr(dash + 1);
            fam.Mix = f == "mix";
            fam.Stall = fault == "stall";
            fam.Kind = kind == "twofences"     ? Capture::TwoFences
                       : kind == "onetwo"      ? Capture::OneOrTwo
                       : kind == "threefences" ? Capture::ThreeFences
                                               : Capture::Pairs;
            if (!fam.Mix && ((kind != "pairs" && kind != "twofences" && kind != "onetwo" && kind != "threefences") ||
                             (fault != "header" && fault != "stall")))
                seeds = 0, argc = 0;
        } else if (a == "--pieces" && i + 1 < argc) {
            pieces = std::atoi(argv[++i]);
        } else if (a == "--network") {
            fam.Network = true;
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--stated" && i + 1 < argc) {
            stated = std::atof(argv[++i]);
        } else if (a == "--all") {
            all = true;
        } else {
            argc = 0;
        }
    }
    if (argc == 0) {
        std::fprintf(stderr,
                     "usage: %s [--seeds N] [--first S] [--seed S]"
                     " [--family mix|K-header|K-stall, K pairs, twofences, onetwo or threefences]"
                     " [--pieces 0-3] [--network] [--stated P] [--verbose] [--all]\n",
                     argv[0]);
        return 2;
    }
    Bound bound;
    if (stated >= 0) {
        // The seeds asked for are the fewest; the bound runs on from there
        // until it decides.
        if (!bound.Choose(stated, seeds)) {
            std::fprintf(stderr, "%s: no bound for a stated rate of %g\n", argv[0], stated);
            return 2;
        }
        seeds = bound.Max;
        std::printf("bound: stated rate %.4f, at least %" PRIu64 " and at most %" PRIu64
                    " seeds, %" PRIu64 " runs misled fail at the last; fails at the stated rate with chance %.2g, "
                    "at five times it with chance %.3f\n",
                    stated, bound.Min, bound.Max, bound.K, bound.FailChance(stated), bound.FailChance(5 * stated));
    }
    int decided = 0;
    Rates r;
    uint64_t failed = 0;
    for (uint64_t s = first; s < first + seeds && !decided; ++s) {
        Scenario sc(s, verbose || one, fam, pieces);
        double worst = r.WorstRecovery;
        uint64_t wrong = r.WrongFromCapture;
        std::string problems = sc.Run(r);
        if (r.WorstRecovery > worst)
            r.WorstSeed = s;
        if (all && r.WrongFromCapture > wrong)
            std::printf("seed %" PRIu64 ": a request took a captured reply\n", s);
        if (!problems.empty()) {
            ++failed;
            if (failed <= 10 || all)
                std::printf("seed %" PRIu64 " failed (replay: --seed %" PRIu64 "):\n%s", s, s, problems.c_str());
        }
        if (stated >= 0)
            decided = bound.Decide(r.Scenarios, r.ScenariosMisled);
    }
    std::printf("%" PRIu64 " scenarios, %" PRIu64 " failed\n", r.Scenarios, failed);
    std::printf("requests %" PRIu64 ", succeeded %" PRIu64 "; faults %" PRIu64 "\n", r.Requests, r.Succeeded,
                r.Faults);
    std::printf("messages sent %" PRIu64 ", delivered %" PRIu64 ", in a fault %" PRIu64 ", counted lost %" PRIu64
                "\n",
                r.MessagesSent, r.MessagesDelivered, r.MessagesFaulted, r.MessagesCounted);
    auto per = [&](uint64_t n) { return r.Scenarios ? double(n) / r.Scenarios : 0.0; };
    std::printf("stated risks: captured messages delivered %" PRIu64 " (%.5f a scenario), messages made by damage %" PRIu64
                " (%.5f); a false count still running at the end %" PRIu64 " (%.5f)\n",
                r.CapturedDelivered, per(r.CapturedDelivered), r.FalseDelivered, per(r.FalseDelivered),
                r.CountRunning, per(r.CountRunning));
    std::printf("captured frames taken: %" PRIu64 " (%.5f a scenario)\n", r.CaptureTakes, per(r.CaptureTakes));
    std::printf("stated risk: a request took a captured reply %" PRIu64 " times (%.7f a request), in %" PRIu64
                " scenarios (%.5f); a frame made by damage %" PRIu64 "\n",
                r.WrongFromCapture, r.Requests ? double(r.WrongFromCapture) / r.Requests : 0.0, r.ScenariosWrong,
                per(r.ScenariosWrong), r.WrongFromDamage);
    std::printf("stated risk: a request took the reply of an entry a captured fence reply settled: %" PRIu64 "\n",
                r.WrongFromShadow);
    std::printf("captured replies taken by requests in all: %" PRIu64 ", in %" PRIu64 " scenarios (%.5f)\n",
                r.CapturedReplies, r.ScenariosCapturedReply, per(r.ScenariosCapturedReply));
    std::printf("wrong replies: %" PRIu64 " (%.3f a scenario; captured: %" PRIu64 " by reads, %" PRIu64
                " by versions, %" PRIu64 " by other commands; another request's %" PRIu64 "), in %" PRIu64
                " scenarios (%.5f)\n",
                r.CapturedReplies + r.WrongFromShadow, per(r.CapturedReplies + r.WrongFromShadow), r.CapturedByRead,
                r.CapturedByVersion, r.CapturedReplies - r.CapturedByRead - r.CapturedByVersion, r.WrongFromShadow,
                r.ScenariosMisled, per(r.ScenariosMisled));
    std::printf("worst recovery once the line worked again: %.1f reply time-outs (seed %" PRIu64 ")\n",
                r.WorstRecovery, r.WorstSeed);
    if (stated >= 0) {
        std::printf("runs misled: %" PRIu64 " of %" PRIu64 " (log odds, five times the stated %.4f against it: %.2f)\n",
                    r.ScenariosMisled, r.Scenarios, stated, bound.Odds(r.Scenarios, r.ScenariosMisled));
        if (decided > 0) {
            // The link does worse than libcomm.h says.
            std::printf("more runs misled than the stated rate explains\n");
            return 1;
        }
    }
    return failed ? 1 : 0;
}
