// A seeded simulation of the link: the real frame logic and request sequence
// (linkcore.h, linkrequest.h) on one thread with a virtual clock, against a
// controller model that answers in order (sometimes long after the reply
// time-out), over a line that pieces its bytes in every way, with faults.
//
// Every reply carries what identifies its request (the request's number in
// its payload), so a request that succeeds with bytes not its own reply's is
// seen at once. Messages carry their sequence number; messages held inside
// file payloads (captured link traffic) carry a code the controller never
// sends as a message.
//
// Usage: link_model [--seeds N] [--seed S] [--first S] [--verbose]; the
// environment variable V560_LINKSIM_SEEDS sets N too. A failing seed is
// printed and replays exactly with --seed.
#include "libcomm/frame.h"
#include "libcomm/libcomm.h"
#include "libcomm/linkcore.h"
#include "libcomm/linkrequest.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

uint16_t Crc(const uint8_t* d, size_t n)
{
    uint16_t crc = 0xA5A5;
    for (size_t i = 0; i < n; ++i) {
        crc ^= d[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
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

// ---- One scenario's settings, drawn from its seed.

struct Settings {
    double Rate;          // line bytes a second
    int Pieces;           // 0 single bytes, 1 random, 2 frame edges (also inside payloads), 3 polls
    double R;             // reply time-out
    double MsgPeriod;     // 0: none
    double GraphPeriod;   // 0: none
    double LateChance;    // a reply later than the reply time-out
    double FaultChance;   // per produced frame: noise, damage, cut
    double ReopenChance;  // per request: a same-port reopen before it
    double LostChance;    // a reply the controller never sends
    int Requests;         // before the quiet tail
};

std::string Describe(const Settings& s)
{
    char b[256];
    std::snprintf(b, sizeof b,
                  "rate %.0f B/s, pieces %d, R %.2f s, messages %.3f s, graph %.3f s, late %.2f, faults %.3f, "
                  "reopens %.2f, lost %.3f, %d requests",
                  s.Rate, s.Pieces, s.R, s.MsgPeriod, s.GraphPeriod, s.LateChance, s.FaultChance,
                  s.ReopenChance, s.LostChance, s.Requests);
    return b;
}

// What the long run counts: the risks libcomm.h states, as they happened.
struct Rates {
    uint64_t Scenarios = 0, Requests = 0, Succeeded = 0, Faults = 0;
    uint64_t MessagesSent = 0, MessagesDelivered = 0, MessagesFaulted = 0, MessagesCounted = 0;
    uint64_t CapturedDelivered = 0;  // captured messages delivered (finding the step inside a payload)
    uint64_t FalseDelivered = 0;     // other messages the controller never sent
    uint64_t CountRunning = 0;       // a false count still running when the run ended
    uint64_t CaptureTakes = 0;       // frames taken inside a payload that holds a capture
    uint64_t WrongAfterCapture = 0;  // a request took bytes not its reply's while a capture taken still misleads
    double WorstRecovery = 0;        // in reply time-outs
    uint64_t WorstSeed = 0;
};

struct Failure {
    std::string What;
};

class Scenario {
public:
    Scenario(uint64_t Seed, bool Verbose) : Rng(Seed), Verbose(Verbose)
    {
        Draw();
        Core.Watch(&Scenario::Taken, this);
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
    // A message the controller sent: its line bytes and sequence number.
    struct SentMessage {
        uint64_t From, To;
        bool Faulted = false;
        bool Delivered = false;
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
    Bytes ReplyPayload(uint8_t Code, uint32_t Id, std::vector<size_t>& Edges);
    Bytes Captured(std::vector<size_t>& Edges, size_t Base);
    // The controller puts a frame on its line at T (in one run), perhaps
    // damaged; Edges are extra piece edges inside it.
    void Transmit(Bytes Frame, std::vector<size_t> Edges, bool MayFault, int64_t MessageSeq = -1);
    void Feed(const Event& e);
    void Silence();
    void TakeMessages();
    void NoteFault(uint64_t From, uint64_t To);
    // The core took a frame: one that begins inside a payload holding a
    // capture is a capture.
    static void Taken(void* Self, uint64_t Start, uint64_t End);

    std::mt19937_64 Rng;
    bool Verbose;
    Settings S{};
    LinkCore Core;
    double T = 0;
    uint64_t Seq = 0;
    std::priority_queue<Event> Events;
    uint32_t NextId = 1;
    uint32_t TailFirstId = UINT32_MAX;  // the first request of the quiet tail
    double BacklogEnd = 0;  // when the line has carried the answers to requests before the tail
    // The controller.
    double Busy = 0;       // answers in order: the next answer not before this
    double LineFree = 0;   // its line carries one byte after another
    uint64_t LineIndex = 0;
    std::map<uint32_t, Bytes> Replies;  // request number -> the reply frame it sent (code and payload)
    uint64_t MessageSeq = 0;
    std::vector<SentMessage> Sent;
    bool Quiet = false;    // the tail: no more faults or late answers
    double LastFault = 0;
    uint64_t Faults = 0;
    // Fault intervals in line bytes; the reach of a false count is added as
    // the core's trusted end while its bytes come.
    std::vector<std::pair<uint64_t, uint64_t>> FaultSpans;
    bool Reaching = false;
    uint64_t ReachHost = 0;   // host stream position the last fault's count reaches
    int64_t HostToLine = 0;   // line index minus host position (changes when bytes are dropped)
    double DropUntil = -1;    // a reopen loses the bytes that arrive until then
    double ReachedAt = 0;     // when the host passed the reach
    uint64_t FedLine = 0;     // line bytes that reached the host (fed or lost)
    double LastFed = 0;       // when the host last took bytes
    bool SilenceTold = false; // the silence since has been told to the core
    // Payloads that hold captured frames, in line bytes: From -> To.
    std::map<uint64_t, uint64_t> CapturePayloads;
    // A captured frame was taken: the owed list may have lost entries whose
    // replies are still coming, and those can answer later requests of their
    // codes (the stated risk), until the controller has answered every
    // request it took and its line has carried the answers.
    bool CaptureMisleads = false;
    uint32_t Unanswered = 0;     // requests the controller has not answered
    uint64_t AnswersEnd = 0;     // line index after its last answer
    uint64_t CaptureTakes = 0;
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
    S.ReopenChance = Chance(0.3) ? Uniform(0, 0.2) : 0;
    S.LostChance = Chance(0.2) ? Uniform(0, 0.05) : 0;
    S.Requests = Int(8, 25);
}

// Frames of every code, as a stored capture of link traffic holds them.
Bytes Scenario::Captured(std::vector<size_t>& Edges, size_t Base)
{
    static const uint8_t codes[] = {0x20, 0xC0, 0xC1, 0x8C, 0x89, 0x9D, 0x8F, 0x91, 0x90, 0x92, 0x93,
                                    0x94, 0x98, 0x9A, 0x80, 0x81, 0x97, 0xA0, 0x41, 0x0C, 0x18};
    Bytes out;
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
        out.insert(out.end(), f.begin(), f.end());
        Edges.push_back(Base + out.size());
    }
    return out;
}

Bytes Scenario::ReplyPayload(uint8_t Code, uint32_t Id, std::vector<size_t>& Edges)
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
        while (p.size() < cap && Chance(0.8)) {
            if (Chance(0.3)) {
                int n = Int(1, 40);
                for (int i = 0; i < n; ++i)
                    p.push_back(uint8_t(Int(0, 255)));
            }
            Bytes c = Captured(Edges, 8 + p.size());
            p.insert(p.end(), c.begin(), c.end());
        }
        break;
    }
    default: break;
    }
    return p;
}

void Scenario::Receive(uint8_t Code, uint32_t Id, bool)
{
    // The request travels to the controller, which answers in order.
    double arrive = T + 0.001;
    double delay = Uniform(0.001, 0.02);
    if (!Quiet && Chance(S.LateChance))
        delay = Uniform(1.2, 4.0) * S.R;
    double at = std::max(arrive, Busy) + delay;
    Busy = at;
    ++Unanswered;
    Event e;
    e.T = at;
    e.K = Answer;
    e.Id = Id;
    e.Code = Code;
    Push(std::move(e));
}

void Scenario::Transmit(Bytes F, std::vector<size_t> Edges, bool MayFault, int64_t MsgSeq)
{
    bool faulted = false;
    if (MayFault && !Quiet && Chance(S.FaultChance)) {
        faulted = true;
        ++Faults;
        LastFault = T;
        int kind = Int(0, 3);
        if (Verbose)
            std::printf("  t=%.3f fault %d in a frame of code %02X, %zu bytes, at line %" PRIu64 "\n", T, kind,
                        F[1], F.size(), LineIndex);
        switch (kind) {
        case 0:  // a damaged header: code or length
            F[size_t(Int(1, 3))] ^= uint8_t(1 << Int(0, 7));
            break;
        case 1:  // a damaged payload byte (or CRC)
            F[size_t(Int(4, int(F.size()) - 1))] ^= uint8_t(1 << Int(0, 7));
            break;
        case 2:  // cut, the controller goes on sending
            F.resize(size_t(Int(1, int(F.size()) - 1)));
            break;
        default: {  // stray bytes inside it
            size_t at = size_t(Int(0, int(F.size())));
            Bytes noise(size_t(Int(1, 4)));
            for (auto& b : noise)
                b = Chance(0.4) ? 0x02 : uint8_t(Int(0, 255));
            F.insert(F.begin() + long(at), noise.begin(), noise.end());
            break;
        }
        }
        Edges.clear();
    }
    uint64_t first = LineIndex;
    LineIndex += F.size();
    if (faulted)
        NoteFault(first, LineIndex);
    if (MsgSeq >= 0)
        Sent.push_back({first, LineIndex, faulted, false});
    double start = std::max(T, LineFree);
    double per = 1.0 / S.Rate;
    LineFree = start + F.size() * per;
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
        for (size_t e : Edges)
            if (e > 0 && e < n)
                cuts.push_back(e);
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
        e.T = start + c * per;
        e.K = Piece;
        e.Data.assign(F.begin() + long(from), F.begin() + long(c));
        e.Line = first + from;
        Push(std::move(e));
        from = c;
    }
}

void Scenario::Taken(void* Self, uint64_t Start, uint64_t)
{
    auto* s = static_cast<Scenario*>(Self);
    uint64_t line = uint64_t(int64_t(Start) + s->HostToLine);
    auto p = s->CapturePayloads.lower_bound(line);
    if (p == s->CapturePayloads.begin())
        return;
    --p;
    if (p->first < line && line < p->second) {
        s->CaptureMisleads = true;
        ++s->CaptureTakes;
    }
}

void Scenario::NoteFault(uint64_t From, uint64_t To)
{
    FaultSpans.push_back({From, To});
    // Its reach is followed at least until its own bytes are in, and a
    // header they began is whole.
    uint64_t host = uint64_t(std::max<int64_t>(0, int64_t(To) - HostToLine)) + 8;
    ReachHost = Reaching ? std::max(ReachHost, host) : host;
    Reaching = true;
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
        --Unanswered;
        if (!Quiet && Chance(S.LostChance)) {
            ++Faults;
            LastFault = T;
            break;  // lost for good
        }
        uint8_t code = e.Code;
        std::vector<size_t> edges;
        Bytes p;
        uint8_t reply = frame::ReplyTo(code);
        if (code != frame::NOP && Chance(0.05)) {
            reply = frame::ErrorReply;
            Put32(p, uint32_t(Int(1, 32)));
            Put32(p, e.Id);
        } else {
            p = ReplyPayload(code, e.Id, edges);
        }
        Bytes f = Encode(reply, p);
        for (auto& x : edges)
            x += f.size() - p.size() - 2;  // inside the frame: after its header
        Bytes id{reply};
        id.insert(id.end(), p.begin(), p.end());
        Replies[e.Id] = id;
        if (!edges.empty())
            CapturePayloads[LineIndex + 4] = LineIndex + f.size() - 2;
        Transmit(std::move(f), std::move(edges), true);
        AnswersEnd = LineIndex;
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
        Transmit(Encode(0x20, p), {}, true, int64_t(MessageSeq - 1));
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
            ++Faults;
            LastFault = T;
            uint64_t at = LineIndex;
            Transmit(std::move(noise), {}, false);
            NoteFault(at, LineIndex);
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
        NoteFault(e.Line, e.Line + e.Data.size());
        HostToLine += int64_t(e.Data.size());
        return;
    }
    bool was = Core.InStep();
    LastFed = T;
    SilenceTold = false;
    Core.Feed(e.Data.data(), e.Data.size());
    if (CaptureMisleads && Unanswered == 0 && FedLine >= AnswersEnd)
        CaptureMisleads = false;
    if (Verbose && was != Core.InStep())
        std::printf("  t=%.3f line %" PRIu64 "+%zu: %s\n", T, e.Line, e.Data.size(),
                    Core.InStep() ? "in step" : "out of step");
    // A count that began in a fault reaches as far as the core trusts it.
    if (Reaching) {
        ReachHost = std::max(ReachHost, Core.TrustedUntil());
        uint64_t line = uint64_t(int64_t(ReachHost) + HostToLine);
        // Every fault whose bytes are still coming shares the reach (a later
        // fault may be made before an earlier one's bytes are in).
        for (size_t i = FaultSpans.size(), n = 0; i-- > 0 && n < 16; ++n)
            if (FaultSpans[i].second >= e.Line)
                FaultSpans[i].second = std::max(FaultSpans[i].second, line + 1);
        if (Core.Position() >= ReachHost) {
            Reaching = false;
            ReachedAt = T;
        }
    }
    TakeMessages();
}

// A reply time-out without a byte: a count under way is no longer
// trusted, so a fault's reach ends here.
void Scenario::Silence()
{
    SilenceTold = true;
    bool was = Core.InStep();
    Core.Stopped();
    if (Verbose && was != Core.InStep())
        std::printf("  t=%.3f silence: out of step\n", T);
    if (Reaching) {
        Reaching = false;
        ReachedAt = T;
    }
    TakeMessages();
}

void Scenario::TakeMessages()
{
    for (CommData* m : Core.TakeMessages()) {
        Counted += m->Lost;
        uint32_t code = m->Length >= 4 ? Get32(m->Data) : 0;
        std::string text(m->Length > 4 ? reinterpret_cast<const char*>(m->Data + 4) : "",
                         m->Length > 4 ? m->Length - 4 : 0);
        text = text.c_str();
        bool ok = false;
        if ((code == MessageCode && text.size() > 1 && text[0] == 'M') ||
            (code == GraphCode && text.size() > 1 && text[0] == 'G')) {
            uint64_t seq = std::strtoull(text.c_str() + 1, nullptr, 10);
            if (seq < Sent.size() && !Sent[seq].Delivered && (Delivered == 0 || seq >= LastSeq)) {
                Sent[seq].Delivered = true;
                LastSeq = seq;
                ++Delivered;
                ok = true;
            }
        }
        if (!ok) {
            if (code == CapturedCode)
                ++CapturedSeen;
            else
                ++FalseSeen;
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
    double worstCall = 0;
    double firstTailSuccess = -1;
    double recoveryFrom = 0;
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
        double window = linkcore::FenceLimit * S.R + 3.0 + linkcore::ArrivingLimit * S.R +
                        (2 + linkcore::FenceLimit) * S.R + 1.0;
        if (Quiet && ++tail > 12 &&
            ((!Reaching && T > std::max({recoveryFrom, ReachedAt, BacklogEnd}) + window + 1) || T > recoveryFrom + 600))
            break;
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
            NoteFault(FedLine, FedLine + 1);
            ++Faults;
            LastFault = T;
        }
        // The tail asks only for small replies, so that it measures how the
        // link comes back rather than how long its own reads take.
        uint8_t code = kinds[Int(0, int(sizeof kinds) - (Quiet ? 3 : 1))];
        linkcore::WaitRule rule;
        if (code == frame::ReadFile || code == frame::Directory) {
            rule.Long = true;
            rule.Budget = uint32_t(Int(200, 3000));
            rule.ByteTime = 1.0 / S.Rate;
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
        uint32_t rc = linkcore::Exchange(*this, frame::ReplyTo(code), send, rule, &reply);
        double took = T - start;
        ++requests;
        // The bound: a fence's wait, then the request's own.
        double bound = linkcore::FenceLimit * S.R +
                       (rule.Long ? rule.Budget / 1000.0 + linkcore::ArrivingLimit * S.R +
                                        ReplyReceived * rule.ByteTime
                                  : S.R);
        worstCall = std::max(worstCall, took / bound);
        if (took > bound + 1e-9)
            Problems.push_back("request " + std::to_string(id) + " took " + std::to_string(took) +
                               " s, bound " + std::to_string(bound));
        if (rc == COMM_OK) {
            ++succeeded;
            Bytes got{reply->Code};
            got.insert(got.end(), reply->Data, reply->Data + reply->Length);
            auto r = Replies.find(id);
            if (id == 0 || r == Replies.end() || r->second != got) {
                if (CaptureMisleads) {
                    // The stated risk: the step was found again inside a
                    // payload whose header a fault took, at captured frames.
                    ++Out.WrongAfterCapture;
                } else {
                    std::string whose = "bytes no reply carried (a captured frame?)";
                    for (auto& [k, v] : Replies)
                        if (v == got)
                            whose = "the reply of request " + std::to_string(k);
                    Problems.push_back("request " + std::to_string(id) + " (code " + std::to_string(code) +
                                       ") succeeded with data not its own reply's: " + whose);
                }
            }
            if (Quiet && firstTailSuccess < 0)
                firstTailSuccess = T;
        } else if (rc != COMM_NO_REPLY && rc != COMM_INVALID_REPLY && rc != COMM_OUT_OF_STEP) {
            Problems.push_back("result " + std::to_string(rc));
        }
        if (Verbose)
            std::printf("  t=%.3f code %02X id %u -> %u (%.3f s)%s\n", T, code, id, rc, took,
                        Core.InStep() ? "" : " out of step");
        delete reply;
        // The user's pause between requests.
        WaitFor(T + Uniform(0, 0.3), [](LinkCore&) { return false; });
    }
    // Let the line finish what it carries.
    WaitFor(std::max(T, LineFree) + 0.1, [](LinkCore&) { return false; });

    // After the last fault a request succeeds within the stated time: the
    // request under way may take its bound, then a fence and the request.
    // The line works once it has carried what the controller still owed.
    double from = std::max({recoveryFrom, ReachedAt, BacklogEnd});
    double maxBound = linkcore::FenceLimit * S.R + 3.0 + linkcore::ArrivingLimit * S.R;
    double allowed = from + maxBound + (2 + linkcore::FenceLimit) * S.R + 1.0;
    if (Reaching) {
        // A false count from a fault still takes the line's bytes at the
        // end: the stated cost, bounded by the time its bytes take.
        ++Out.CountRunning;
    } else if (firstTailSuccess < 0 || firstTailSuccess > allowed) {
            Problems.push_back(firstTailSuccess < 0 ? "no request succeeded after the last fault"
                                                    : "recovery took until " + std::to_string(firstTailSuccess) +
                                                          " s, allowed " + std::to_string(allowed));
    }
    if (firstTailSuccess >= 0)
        Out.WorstRecovery = std::max(Out.WorstRecovery, (firstTailSuccess - from) / S.R);

    // Messages: every one sent outside a fault was delivered or counted.
    uint64_t faulted = 0, missing = 0;
    for (auto& m : Sent) {
        for (auto& f : FaultSpans)
            if (m.From < f.second && f.first < m.To)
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
        for (auto& f : FaultSpans)
            std::printf("  fault span %" PRIu64 "-%" PRIu64 "\n", f.first, f.second);
    if (missing > Counted)
        Problems.push_back(std::to_string(missing) + " messages sent outside a fault neither delivered nor counted (" +
                           std::to_string(Counted) + " counted)");
    // A message the controller never sent: only inside a payload the step
    // was found again in (captured), and counted.
    Out.CapturedDelivered += CapturedSeen;
    Out.CaptureTakes += CaptureTakes;
    Out.FalseDelivered += FalseSeen;
    if (Faults == 0 && (CapturedSeen || FalseSeen))
        Problems.push_back("a message the controller did not send was delivered without a fault");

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

} // namespace

int main(int argc, char** argv)
{
    uint64_t seeds = 3000, first = 1;
    bool one = false, verbose = false, all = false;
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
        } else if (a == "--verbose") {
            verbose = true;
        } else if (a == "--all") {
            all = true;
        } else {
            std::fprintf(stderr, "usage: %s [--seeds N] [--first S] [--seed S] [--verbose] [--all]\n", argv[0]);
            return 2;
        }
    }
    Rates r;
    uint64_t failed = 0;
    for (uint64_t s = first; s < first + seeds; ++s) {
        Scenario sc(s, verbose || one);
        double worst = r.WorstRecovery;
        std::string problems = sc.Run(r);
        if (r.WorstRecovery > worst)
            r.WorstSeed = s;
        if (!problems.empty()) {
            ++failed;
            if (failed <= 10 || all)
                std::printf("seed %" PRIu64 " failed (replay: --seed %" PRIu64 "):\n%s", s, s, problems.c_str());
        }
    }
    std::printf("%" PRIu64 " scenarios, %" PRIu64 " failed\n", r.Scenarios, failed);
    std::printf("requests %" PRIu64 ", succeeded %" PRIu64 "; faults %" PRIu64 "\n", r.Requests, r.Succeeded,
                r.Faults);
    std::printf("messages sent %" PRIu64 ", delivered %" PRIu64 ", in a fault %" PRIu64 ", counted lost %" PRIu64
                "\n",
                r.MessagesSent, r.MessagesDelivered, r.MessagesFaulted, r.MessagesCounted);
    auto per = [&](uint64_t n) { return r.Scenarios ? double(n) / r.Scenarios : 0.0; };
    std::printf("stated risks: captured messages delivered %" PRIu64 " (%.5f a scenario), other false messages %" PRIu64
                " (%.5f); a false count still running at the end %" PRIu64 " (%.5f)\n",
                r.CapturedDelivered, per(r.CapturedDelivered), r.FalseDelivered, per(r.FalseDelivered),
                r.CountRunning, per(r.CountRunning));
    std::printf("frames taken inside a payload that holds a capture: %" PRIu64 " (%.5f a scenario)\n",
                r.CaptureTakes, per(r.CaptureTakes));
    std::printf("stated risk: a request took bytes not its reply's after a captured frame was taken: %" PRIu64
                " (%.5f a scenario, %.7f a request)\n",
                r.WrongAfterCapture, per(r.WrongAfterCapture),
                r.Requests ? double(r.WrongAfterCapture) / r.Requests : 0.0);
    std::printf("worst recovery after the last fault: %.1f reply time-outs (seed %" PRIu64 ")\n", r.WorstRecovery,
                r.WorstSeed);
    return failed ? 1 : 0;
}
