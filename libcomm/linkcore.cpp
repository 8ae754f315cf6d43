// The link's frame logic and owed list (see linkcore.h).
#include "libcomm/linkcore.h"

#include "libcomm/frame.h"
#include "virko/crc16.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

// The first allocation of a payload buffer.
constexpr uint32_t FirstRoom = 65536;

CommData::CommData(uint8_t aCode, uint32_t aLength)
    : Code(aCode), Length(aLength), Data(nullptr), Capacity(std::min(aLength, FirstRoom))
{
    if (Capacity) {
        Data = static_cast<uint8_t*>(std::malloc(Capacity));
        if (!Data)
            throw std::bad_alloc();
    }
}

CommData::~CommData() { std::free(Data); }

uint32_t CommData::Room(uint32_t Filled)
{
    if (Filled == Capacity && Capacity < Length) {
        // realloc keeps the bytes; for a large block the system moves the
        // pages instead of copying them.
        uint32_t grown = uint32_t(std::min<uint64_t>(Length, uint64_t(Capacity) * 2));
        auto* bigger = static_cast<uint8_t*>(std::realloc(Data, grown));
        if (!bigger)
            throw std::bad_alloc();
        Data = bigger;
        Capacity = grown;
    }
    return Capacity - Filled;
}

uint16_t CommData::CRC() const { return CRC16(frame::CrcStart, Data, Length); }

namespace linkcore {

bool ReplyLengths(uint8_t Code, uint32_t& Min, uint32_t& Max)
{
    Min = 0;
    switch (Code) {
    case frame::ReplyTo(frame::Version): Min = Max = 4; return true;
    case frame::ReplyTo(frame::SysInfo): Min = Max = 172; return true;
    case frame::ReplyTo(frame::FileSysInfo): Min = Max = 40; return true;
    case frame::ReplyTo(frame::GetAI):
    case frame::ReplyTo(frame::GetDI): Min = Max = 24; return true;
    case frame::ReplyTo(frame::SetAO):
    case frame::ReplyTo(frame::SetDO):
    case frame::ReplyTo(frame::ModuleInit): Min = Max = 20; return true;
    case frame::ReplyTo(frame::InitAllModules): Min = 4; Max = MaxSmallReply; return true;
    case frame::ReplyTo(frame::ReadFile): Max = MaxFileReply; return true;
    case frame::ReplyTo(frame::Directory): Max = MaxListing; return true;
    case frame::ReplyTo(frame::Stop):
    case frame::ReplyTo(frame::Start_):
    case frame::ReplyTo(frame::OS):
    case frame::ReplyTo(frame::ClearPersistent):
    case frame::ReplyTo(frame::SetTime):
    case frame::ReplyTo(frame::TLXPassword):
    case frame::ReplyTo(frame::Reboot):
    case frame::ReplyTo(frame::Terminal):
    case frame::ReplyTo(frame::SetBaud):
    case frame::ReplyTo(frame::WriteFile):
    case frame::ReplyTo(frame::DeleteFile):
    case frame::ReplyTo(frame::MoveFile):
    case frame::ReplyTo(frame::Flush):
    case frame::ReplyTo(frame::String):
    case frame::ReplyTo(frame::NOP): Max = MaxSmallReply; return true;
    default: return false;
    }
}

// A frame that may begin at a start byte while the stream is out of step, or
// inside a frame in step. Only a message keeps its bytes: a reply found so
// goes to no request.
struct LinkCore::Candidate {
    uint64_t Start = 0;
    uint8_t Header[8] = {frame::Start};
    uint32_t HeaderLen = 1;
    bool Body = false;
    uint8_t Code = 0;
    uint32_t Length = 0;
    uint32_t Got = 0;
    uint32_t CrcGot = 0;
    uint16_t Crc = frame::CrcStart;
    uint16_t Rx = 0;
    std::vector<uint8_t> Bytes;
};

// A candidate that ended with a good CRC: stream positions [Start, End).
struct LinkCore::Found {
    uint64_t Start;
    uint64_t End;
    uint8_t Code;
    CommData* Msg;  // a message's frame, else null
    ~Found() { delete Msg; }
};

// Completed candidates held inside a frame in step: a frame's payload holds
// at most so many that are counted one by one.
constexpr size_t PendingLimit = 256;

// The fences, each answered in step, that end a doubt. A capture of this
// link's traffic holds its fences' replies one right after another, so the
// capture's next frame answers one fence of a random code whenever it is of
// that code; two such in turn it seldom holds. A step found again before
// the doubt ended was found at a capture that went on: one fence more each
// time, within what one request sends.
constexpr int DoubtFencesNeeded = 2;
constexpr int DoubtFencesMost = 3;

LinkCore::Scanner::~Scanner() { Clear(); }

// Deletes the frames or candidates that begin before End.
template <class T>
static void DropBefore(std::vector<T*>& V, uint64_t End)
{
    size_t k = 0;
    for (T* x : V) {
        if (x->Start < End)
            delete x;
        else
            V[k++] = x;
    }
    V.resize(k);
}

// Deletes the candidates that begin after Start.
static void DropInside(std::vector<LinkCore::Candidate*>& V, uint64_t Start)
{
    size_t k = 0;
    for (LinkCore::Candidate* x : V) {
        if (x->Start > Start)
            delete x;
        else
            V[k++] = x;
    }
    V.resize(k);
}

void LinkCore::Scanner::Clear()
{
    for (Candidate* c : Live)
        delete c;
    for (Found* f : Pending)
        delete f;
    Live.clear();
    Pending.clear();
    PendingOverflow = 0;
}

LinkCore::LinkCore()
{
    // Unpredictable, so that no capture holds the codes drawn.
    std::random_device seed;
    FenceDraw = uint64_t(seed()) << 32 ^ seed();
}

LinkCore::~LinkCore()
{
    DropFrame();
    delete Reply;
    for (CommData* m : Messages)
        delete m;
}

void LinkCore::DropFrame()
{
    delete Current;
    Current = nullptr;
}

int LinkCore::FirstOwed(uint8_t C) const
{
    for (size_t i = 0; i < Owed.size(); ++i)
        if (Owed[i].Code == C)
            return int(i);
    return -1;
}

// A reply begins after its request went out: the controller cannot answer
// what it has not received.
int LinkCore::Answers(uint8_t C, uint64_t At) const
{
    int i = C == frame::ErrorReply ? (Owed.empty() ? -1 : 0) : FirstOwed(C);
    if (i < 0 || Owed[size_t(i)].SentAt > At)
        return -1;
    return i;
}

bool LinkCore::Believable(uint8_t C, uint32_t Len, uint64_t At) const
{
    if (C == frame::Message)
        return Len <= MaxMessage;
    uint32_t lo, hi;
    if (Answers(C, At) < 0) {
        // A reply to a fence held to the line's speed that began after the
        // fence went out, but before its bytes could reach the controller:
        // a capture on its way, or a line faster than its speed.
        int i = C == frame::ErrorReply ? -1 : FirstOwed(C);
        if (i >= 0 && Owed[size_t(i)].SentPos <= At && ReplyLengths(C, lo, hi) && Len >= lo && Len <= hi)
            Owed[size_t(i)].CameEarly = true;
        return false;
    }
    if (C == frame::ErrorReply)
        return Len >= 4 && Len <= MaxErrorReply;
    bool fits = ReplyLengths(C, lo, hi) && Len >= lo && Len <= hi;
    if (int i = FirstOwed(C); fits && i >= 0 && Owed[size_t(i)].CameEarly)
        Owed[size_t(i)].CameAfter = true;
    return fits;
}

bool LinkCore::AgainstTheStep(uint8_t C) const
{
    // Only a reply whose payload is the user's data (a file, a listing)
    // can be the one the step was lost in, and hold captured traffic.
    if (C != frame::ReplyTo(frame::ReadFile) && C != frame::ReplyTo(frame::Directory))
        return false;
    // Such a request goes only when nothing is owed, and a frame found puts
    // in doubt every entry before its own: an entry of its code not in
    // doubt went out before every entry in doubt, so before this frame
    // began, and the frame may be its.
    for (const Entry& e : Owed)
        if (e.Code == C && !e.Doubtful)
            return false;
    return true;
}

bool LinkCore::Settle(uint8_t C, bool Found, bool Misanswered)
{
    // The entries a frame read in step may answer: the first of its code,
    // and while those are in doubt (perhaps answered already), the next of
    // its code, up to one not in doubt. A frame found out of step may answer
    // any of its code: a given-up entry's reply may have gone to an earlier
    // one. An error reply answers any entry.
    size_t first = Owed.size(), last = 0;
    for (size_t k = 0; k < Owed.size(); ++k) {
        if (C != frame::ErrorReply && Owed[k].Code != C)
            continue;
        if (first == Owed.size())
            first = k;
        last = k;
        if (!Owed[k].Doubtful && !Found)
            break;
    }
    if (first == Owed.size())
        return false;
    ++SettleCount;
    if (Found) {
        // A frame found out of step may be a capture inside a payload whose
        // header was lost; were its entries dropped, the replies still on
        // their way would settle later entries of their codes, one after
        // another. They stay owed, in doubt: their codes stay believable,
        // no fence takes them, and frames read in step settle them.
        for (size_t k = 0; k <= last; ++k)
            Owed[k].Doubtful = true;
        bool step = Owed[last].Fence && last + 1 == Owed.size();
        if (step)
            DoubtFound();
        return step;
    }
    // An error reply read in step answers the oldest entry: where that is
    // a fence and its error says the controller does not know the request,
    // the controller refuses its code (or, where the fence may have been
    // answered already, a later fence's: a wrong mark costs only a choice of
    // code, never one the controller answered on this connection).
    if (C == frame::ErrorReply && Owed[first].Fence)
        Refused(Owed[first].Code, ErrorCode);
    else if (Misanswered)
        Unusable(C);
    else if (C != frame::ErrorReply)
        Answered(C);
    // Read in step, the frame surely ends what came before its first
    // possible entry and that entry; the rest it may answer is in doubt.
    for (size_t k = first + 1; k <= last; ++k)
        Owed[k].Doubtful = true;
    // An error reply given to an entry ahead of a waiting fence, with only
    // entries that may have been answered between them, may have been the
    // fence's own.
    if (C == frame::ErrorReply && Waiting && WaitingFence && Owed.back().Id == WaitingId && first + 1 < Owed.size()) {
        bool between = true;
        for (size_t k = first + 1; k + 1 < Owed.size(); ++k)
            between = between && Owed[k].Doubtful;
        if (between)
            Owed.back().ErrorWentAhead = true;
    }
    bool fence = Owed[first].Fence;
    Owed.erase(Owed.begin(), Owed.begin() + long(first) + 1);
    // A fence's reply comes after every reply owed before it: nothing is
    // left on its way. After a doubt only once the fences it needs were
    // answered so: a capture's next frame may have answered one.
    bool clean = fence && Owed.empty();
    if (clean && DoubtFences > 1) {
        --DoubtFences;
        clean = false;
    } else if (clean) {
        DoubtFences = DoubtRounds = 0;
        Dirty = false;
    }
    return clean;
}

void LinkCore::SetOutcome(Outcome O)
{
    if (Waiting && Out == Outcome::None)
        Out = O;
}

void LinkCore::Deliver(CommData* Msg)
{
    Msg->Lost = LostCount;
    LostCount = 0;
    Messages.push_back(Msg);
}

std::vector<CommData*> LinkCore::TakeMessages()
{
    std::vector<CommData*> out;
    out.swap(Messages);
    return out;
}

uint32_t LinkCore::TakeLost()
{
    const uint32_t n = LostCount;
    LostCount = 0;
    return n;
}

// ---- The line

size_t LinkCore::SkipToStart(const uint8_t* P, size_t At, size_t N)
{
    const void* s = std::memchr(P + At, frame::Start, N - At);
    size_t to = s ? size_t(static_cast<const uint8_t*>(s) - P) : N;
    Pos += to - At;
    return to;
}

double LinkCore::DoneBy(uint64_t At) const
{
    if (PieceReadAt < 0 || LineByteTime <= 0 || At >= PieceEnd)
        return PieceReadAt < 0 ? 1e300 : PieceReadAt;
    return PieceReadAt - double(PieceEnd - 1 - At) * LineByteTime;
}

void LinkCore::Feed(const uint8_t* P, size_t N, double ReadAt)
{
    PieceReadAt = ReadAt;
    PieceEnd = Pos + N;
    // A reply waiting for the line's rate may begin in this piece at the
    // first byte that can have been complete at its Earliest, or later.
    for (Entry& e : Owed) {
        if (e.SentAt != NotYet || !N)
            continue;
        if (ReadAt < 0 || LineByteTime <= 0) {
            e.SentAt = Pos;
            continue;
        }
        double slack = (ReadAt - e.Earliest) / LineByteTime;
        if (slack >= 0)
            e.SentAt = Pos + (slack >= double(N - 1) ? 0 : N - 1 - uint64_t(slack));
    }
    FeedBytes(P, N);
}

void LinkCore::FeedBytes(const uint8_t* P, size_t N)
{
    size_t at = 0;
    while (at < N) {
        switch (Mode) {
        case Mode_::Body:
            at += BodyBytes(P + at, N - at);
            break;
        case Mode_::Edge:
            // Between frames in step: only a start byte matters.
            if (!Probation && (at = SkipToStart(P, at, N)) == N)
                break;
            ByteAtEdge(P[at++]);
            break;
        case Mode_::Header:
            HeaderByte(P[at++]);
            break;
        case Mode_::Scan:
            if (Outer.Live.empty() && (at = SkipToStart(P, at, N)) == N)
                break;
            {
                uint8_t c = P[at++];
                ScanByte(Outer, c, false, Pos);
                if (Mode == Mode_::Edge && c == frame::Start && Pos >= ScanFloor) {
                    // In step again before this byte: it starts a header.
                    Header[0] = c;
                    HeaderLen = 1;
                    HeaderPos = Pos;
                    HeaderDone = DoneBy(Pos);
                    Mode = Mode_::Header;
                }
                ++Pos;
            }
            break;
        }
    }
}

void LinkCore::ByteAtEdge(uint8_t C)
{
    if (C == frame::Start) {
        Header[0] = C;
        HeaderLen = 1;
        HeaderDone = DoneBy(Pos);
        HeaderPos = Pos++;
        Mode = Mode_::Header;
        return;
    }
    if (Probation) {
        // The frame after a failed CRC must begin right at its count's end.
        EnterScan();
        ScanByte(Outer, C, false, Pos);
    }
    ++Pos;
}

void LinkCore::HeaderByte(uint8_t C)
{
    Header[HeaderLen++] = C;
    ++Pos;
    uint32_t len;
    if (HeaderLen == 4 && GetU16(Header + 2) != frame::LongForm)
        len = 4u * GetU16(Header + 2);
    else if (HeaderLen == 8)
        len = GetU32(Header + 4);
    else
        return;
    Length = len;
    bool believed = Believable(Header[1], len, HeaderPos);
    if (believed && !AgainstTheStep(Header[1])) {
        BeginBody();
        return;
    }
    // No frame can begin so: the stream is out of step from here, and the
    // header's own bytes after its start may begin frames. Where it shows
    // that the step was found at a capture, the bytes that follow are that
    // capture's: no header among them holds the frames inside it.
    if (Waiting && !WaitingFence)
        SetOutcome(Outcome::Invalid);
    // The waiting fence's own code at a length its reply cannot have: the
    // controller answered the fence, badly. It settles what the fence's
    // reply would (an answer comes after every one owed before it), and the
    // code serves no fence from now on: its answers put the stream out of
    // step.
    if (!believed && Waiting && WaitingFence && !Owed.empty() && Owed.back().Id == WaitingId &&
        Owed.back().Code == Header[1] && Owed.back().SentAt <= HeaderPos && !Owed.back().Doubtful)
        Settle(Header[1], false, true);
    RescanHeader(believed ? NoAnchor : UINT64_MAX);
}

void LinkCore::RescanHeader(uint64_t NewAnchor)
{
    uint8_t h[8];
    uint32_t n = HeaderLen;
    std::copy(Header, Header + n, h);
    uint64_t from = HeaderPos + 1;
    EnterScan();
    Anchor = NewAnchor;
    Pos = from;
    FeedBytes(h + 1, n - 1);
}

void LinkCore::BeginBody()
{
    Code = Header[1];
    Got = 0;
    ErrorCode = 0;
    CrcGot = 0;
    RunningCRC = frame::CrcStart;
    RxCRC = 0;
    int i = Code == frame::Message ? -1 : Answers(Code, HeaderPos);
    ForWaiting = Waiting && i >= 0 && Owed[size_t(i)].Id == WaitingId;
    DropFrame();
    if (Code == frame::Message || (ForWaiting && !WaitingFence))
        Current = new CommData(Code, Length);
    // Frames inside this one are looked for too: they are counted as lost
    // when its CRC fails, and on probation they are the stream's.
    Inner.Clear();
    InnerMessageBytes = 0;
    InnerMessageEnd = 0;
    InnerOutputBytes = 0;
    InnerOutputEnd = 0;
    for (uint32_t k = 1; k < HeaderLen; ++k)
        ScanByte(Inner, Header[k], true, HeaderPos + k);
    Mode = Mode_::Body;
}

// Held candidates all inside their payloads take a stretch without a start
// byte as ScanByte would take it byte by byte, in one step: a payload passes
// through few candidates, but byte by byte they were most of a large reply's
// cost. Returns the bytes taken (0: the next byte needs ScanByte).
static size_t BodySpan(std::vector<LinkCore::Candidate*>& Live, const uint8_t* P, size_t N)
{
    size_t n = N;
    for (const LinkCore::Candidate* c : Live) {
        if (!c->Body || c->Got >= c->Length)
            return 0;
        n = std::min<size_t>(n, c->Length - c->Got);
    }
    if (const void* s = std::memchr(P, frame::Start, n))
        n = size_t(static_cast<const uint8_t*>(s) - P);
    for (LinkCore::Candidate* c : Live) {
        c->Crc = CRC16(c->Crc, P, uint32_t(n));
        if (c->Code == frame::Message)
            c->Bytes.insert(c->Bytes.end(), P, P + n);
        c->Got += uint32_t(n);
    }
    return n;
}

size_t LinkCore::BodyBytes(const uint8_t* P, size_t N)
{
    // A header at P, judged as ScanByte judges a candidate's once its bytes
    // are in; true when they are not all in P[0, Avail) yet.
    auto HeaderMayBe = [this](const uint8_t* H, size_t Avail, uint64_t At) {
        uint32_t len;
        if (Avail >= 4 && GetU16(H + 2) != frame::LongForm)
            len = 4u * GetU16(H + 2);
        else if (Avail >= 8)
            len = GetU32(H + 4);
        else
            return true;
        // The length alone rules out most false headers, without a look at
        // what is owed.
        uint32_t lo, hi;
        if (H[1] != frame::Message && H[1] != frame::ErrorReply && !(ReplyLengths(H[1], lo, hi) && len >= lo && len <= hi))
            return false;
        return Believable(H[1], len, At);
    };
    size_t used = 0;
    if (Got < Length) {
        size_t take = std::min<size_t>(N, Length - Got);
        RunningCRC = CRC16(RunningCRC, P, uint32_t(take));
        // An error reply's controller error, its first word.
        for (size_t k = 0; Code == frame::ErrorReply && Got + k < 4 && k < take; ++k)
            ErrorCode |= uint32_t(P[k]) << 8 * (Got + k);
        if (Current && P != Current->Data + Got) {
            for (size_t k = 0; k < take;) {
                uint32_t room = Current->Room(Got + uint32_t(k));
                size_t n = std::min<size_t>(room, take - k);
                std::memcpy(Current->Data + Got + k, P + k, n);
                k += n;
            }
        }
        for (size_t k = 0; k < take;) {
            if (Inner.Live.empty()) {
                const void* s = std::memchr(P + k, frame::Start, take - k);
                if (!s)
                    break;
                k = size_t(static_cast<const uint8_t*>(s) - P);
            } else if (size_t n = BodySpan(Inner.Live, P + k, take - k)) {
                k += n;
                continue;
            }
            // A start byte whose header, here whole, cannot be believed
            // begins a candidate that dies at its header: none is made.
            bool cannot = P[k] == frame::Start && !HeaderMayBe(P + k, take - k, Pos + k);
            if (!cannot || !Inner.Live.empty()) {
                ScanByte(Inner, P[k], true, Pos + k);
                if (cannot) {
                    delete Inner.Live.back();
                    Inner.Live.pop_back();
                }
            }
            ++k;
        }
        Got += uint32_t(take);
        Pos += take;
        used = take;
    }
    while (used < N && CrcGot < 2) {
        uint8_t c = P[used++];
        ScanByte(Inner, c, true, Pos);
        ++Pos;
        RxCRC = uint16_t(RxCRC | (CrcGot ? c << 8 : c));
        ++CrcGot;
    }
    if (CrcGot == 2)
        EndBody();
    return used;
}

uint8_t* LinkCore::PayloadRoom(uint32_t& Room)
{
    Room = 0;
    if (Mode != Mode_::Body || !Current || Got >= Length)
        return nullptr;
    Room = std::min(Current->Room(Got), Length - Got);
    return Current->Data + Got;
}

void LinkCore::EndBody()
{
    bool good = RxCRC == RunningCRC;
    Mode = Mode_::Edge;
    if (!good && Probation) {
        // No frame began at the count's end: out of step from there, and the
        // frames found inside these bytes are the stream's.
        bool forWaiting = ForWaiting;
        Scanner held;
        std::swap(held.Live, Inner.Live);
        std::swap(held.Pending, Inner.Pending);
        std::swap(held.PendingOverflow, Inner.PendingOverflow);
        EnterScan();
        if (forWaiting)
            SetOutcome(Outcome::NoReply);
        std::swap(Outer.Live, held.Live);
        std::swap(Outer.Pending, held.Pending);
        std::swap(Outer.PendingOverflow, held.PendingOverflow);
        Release(Outer);
        return;
    }
    if (WatchFn)
        WatchFn(WatchCtx, HeaderPos, Pos);
    if (Code != frame::Message) {
        // A good reply read in step that began before its request's bytes
        // can have reached the controller: this line is faster than its
        // rate, which then bounds nothing.
        int i = Answers(Code, HeaderPos);
        if (good && i >= 0 && !Owed[size_t(i)].Doubtful && Owed[size_t(i)].Earliest > 0 &&
            HeaderDone < Owed[size_t(i)].Earliest)
            FasterThanRate = true;
        Settle(Code);
    }
    if (good) {
        Probation = false;
        if (Code == frame::Message) {
            Deliver(Current);
            Current = nullptr;
        } else if (ForWaiting) {
            // It began as the waiting request's reply: the entry Answers
            // picked at its header is the one Settle has just settled, as
            // the wait ends before the owed list loses an entry otherwise.
            Seen = true;
            SeenLength = Length;
            SeenGot = Got;
            if (Current) {
                SetOutcome(Outcome::Reply);
                delete Reply;
                Reply = Current;
                Current = nullptr;
            }
        }
    } else {
        // Its count or its bytes were wrong. It arrived, so nothing more is
        // owed for it; the messages it took are lost.
        LostCount += CountPendingMessages(Inner) + (Code == frame::Message ? 1 : 0);
        if (ForWaiting)
            SetOutcome(Outcome::NoReply);
        Probation = true;
        Dirty = true;
    }
    DropFrame();
    ForWaiting = false;
    Inner.Clear();
}

void LinkCore::EnterScan()
{
    Mode = Mode_::Scan;
    Anchor = UINT64_MAX;  // no frame's end known yet
    FirstExpected = UINT64_MAX;
    Dirty = true;
    Probation = false;
    ForWaiting = false;
    DropFrame();
    Inner.Clear();
    Outer.Clear();
    // A reply found out of step goes to no request.
    if (Waiting && !WaitingFence)
        SetOutcome(Outcome::NoReply);
}

void LinkCore::ScanByte(Scanner& S, uint8_t C, bool Hold, uint64_t At)
{
    bool completed = false;
    uint64_t heldFailed = UINT64_MAX;
    size_t keep = 0;
    for (size_t i = 0; i < S.Live.size(); ++i) {
        Candidate* c = S.Live[i];
        bool dead = false, complete = false;
        if (!c->Body) {
            c->Header[c->HeaderLen++] = C;
            bool judged = false;
            if (c->HeaderLen == 4 && GetU16(c->Header + 2) != frame::LongForm) {
                c->Length = 4u * GetU16(c->Header + 2);
                judged = true;
            } else if (c->HeaderLen == 8) {
                c->Length = GetU32(c->Header + 4);
                judged = true;
            }
            if (judged) {
                c->Code = c->Header[1];
                if (!Believable(c->Code, c->Length, c->Start))
                    dead = true;
                else {
                    c->Body = true;
                    if (c->Code == frame::Message)
                        c->Bytes.reserve(c->Length);
                    // Before any frame is found, the first header of the
                    // reply owed next holds what completes inside it.
                    if (!Hold && Anchor == UINT64_MAX && FirstExpected == UINT64_MAX && !Owed.empty() &&
                        c->Code == Owed.front().Code)
                        FirstExpected = c->Start;
                }
            }
        } else if (c->Got < c->Length) {
            CRC16Byte(C, c->Crc);
            if (c->Code == frame::Message)
                c->Bytes.push_back(C);
            ++c->Got;
        } else if (c->CrcGot == 0) {
            c->Rx = C;
            c->CrcGot = 1;
        } else {
            c->Rx = uint16_t(c->Rx | C << 8);
            if (c->Rx == c->Crc)
                complete = true;
            else {
                dead = true;
                if (!Hold && (c->Start == Anchor || c->Start == FirstExpected))
                    heldFailed = c->Start;
            }
        }
        if (complete) {
            if (&S == &Inner && Mode == Mode_::Body) {
                // Frames complete in the order of their ends.
                auto add = [&](uint64_t& Bytes, uint64_t& End) {
                    uint64_t from = std::max(c->Start, End);
                    Bytes += At + 1 > from ? At + 1 - from : 0;
                    End = std::max(End, At + 1);
                };
                // A count that a fence's wait finds open holds the fence's
                // reply too where it is false.
                bool fences = Waiting && WaitingFence && !Owed.empty() && Owed.back().Id == WaitingId &&
                              c->Code == Owed.back().Code;
                if (c->Code == frame::Message || fences)
                    add(InnerOutputBytes, InnerOutputEnd);
                if (c->Code == frame::Message)
                    add(InnerMessageBytes, InnerMessageEnd);
            }
            auto* f = new Found{c->Start, At + 1, c->Code, nullptr};
            if (c->Code == frame::Message) {
                f->Msg = new CommData(frame::Message, c->Length);
                if (c->Length)
                    std::memcpy(f->Msg->Data, c->Bytes.data(), c->Length);
            }
            // The frame that held those waiting is kept whatever their
            // number: taken, it takes them as its payload; the ones past
            // the limit were inside it too, so none of them is lost.
            bool holder = !Hold && (c->Start == Anchor || c->Start == FirstExpected);
            delete c;
            if (holder)
                S.PendingOverflow = 0;
            if (S.Pending.size() < PendingLimit || holder)
                S.Pending.push_back(f);
            else {
                S.PendingOverflow += f->Msg ? 1 : 0;
                delete f;
            }
            completed = true;
            continue;
        }
        if (dead) {
            delete c;
            completed = true;  // a container may have died
            continue;
        }
        S.Live[keep++] = c;
    }
    S.Live.resize(keep);
    if (heldFailed != UINT64_MAX) {
        // The header that held the frames inside it failed its CRC: as in
        // step, what it held was its payload (a capture, or traffic a cut
        // frame's count took), and the messages whole in it are lost. The
        // next frame may begin right at its count's end.
        Scanner held;
        size_t k = 0;
        for (Found* f : S.Pending) {
            if (f->Start > heldFailed)
                held.Pending.push_back(f);
            else
                S.Pending[k++] = f;
        }
        S.Pending.resize(k);
        // A frame begun inside it that its count's end cuts is no frame
        // either: in step, too, the next frame begins at that end.
        DropInside(S.Live, heldFailed);
        LostCount += CountPendingMessages(held);
        Anchor = At + 1;
        FirstExpected = UINT64_MAX;
    }
    if (!Hold && completed && !S.Pending.empty())
        Release(S);
    if (Hold || Mode == Mode_::Scan) {
        if (C == frame::Start && (Hold || At >= ScanFloor)) {
            auto* c = new Candidate;
            c->Start = At;
            S.Live.push_back(c);
        }
    }
}

bool LinkCore::Accept(Found* F)
{
    if (WatchFn)
        WatchFn(WatchCtx, F->Start, F->End);
    if (F->Msg) {
        Deliver(F->Msg);
        F->Msg = nullptr;
        return false;
    }
    return Settle(F->Code, true);
}

void LinkCore::Release(Scanner& S, bool Silence)
{
    // A frame that completed inside the candidate that begins right where
    // the last frame found ended may be that candidate's payload (a stored
    // capture): it waits until the candidate ends. Any other candidate,
    // however long, hides nothing: a frame that completes inside it is
    // taken, and it dies. Frames are taken by their start, none
    // overlapping one taken before. After a silence no candidate holds: each
    // began before it, and a controller sends a frame in one run, so one
    // that begins where a frame taken now ends is cut too.
    // The frames past the limit of those kept waiting are lost, unless a
    // candidate holds them: then they are its payload if it ends well.
    bool holding = false;
    for (const Candidate* c : S.Live)
        holding |= !Silence && (c->Start == Anchor || c->Start == FirstExpected);
    if (!holding) {
        LostCount += S.PendingOverflow;
        S.PendingOverflow = 0;
    }
    for (bool again = true; again && !S.Pending.empty();) {
        again = false;
        uint64_t firstLive = UINT64_MAX;
        for (const Candidate* c : S.Live)
            if (!Silence && (c->Start == Anchor || c->Start == FirstExpected))
                firstLive = std::min(firstLive, c->Start);
        size_t pick = S.Pending.size();
        for (size_t i = 0; i < S.Pending.size(); ++i) {
            const Found* f = S.Pending[i];
            if (f->Start < firstLive && (pick == S.Pending.size() || f->Start < S.Pending[pick]->Start))
                pick = i;
        }
        if (pick == S.Pending.size())
            break;
        Found* f = S.Pending[pick];
        S.Pending.erase(S.Pending.begin() + long(pick));
        uint64_t end = f->End;
        ScanFloor = std::max(ScanFloor, end);
        Anchor = end;
        bool clean = Accept(f);
        delete f;
        // Whatever overlaps the frame taken is no frame.
        DropBefore(S.Pending, end);
        DropBefore(S.Live, end);
        if (clean) {
            // In step at the end of the fence's reply; the frames found
            // after it are taken in order, as in step, unless one shows
            // that the step was found at a capture.
            std::sort(S.Pending.begin(), S.Pending.end(),
                      [](const Found* a, const Found* b) { return a->Start < b->Start; });
            size_t k = 0;
            for (; k < S.Pending.size(); ++k) {
                Found* g = S.Pending[k];
                if (g->Start < end)
                    continue;
                if (!g->Msg && AgainstTheStep(g->Code))
                    break;
                end = g->End;
                Accept(g);
            }
            ScanFloor = std::max(ScanFloor, end);
            if (k == S.Pending.size()) {
                S.Clear();
                // The next frame must begin right after it: a fence's reply
                // found inside another frame's payload is seldom followed
                // by one.
                Mode = Mode_::Edge;
                Probation = true;
                return;
            }
            // Still out of step: the frames from that one on are found ones.
            for (size_t i = 0; i < k; ++i)
                delete S.Pending[i];
            S.Pending.erase(S.Pending.begin(), S.Pending.begin() + long(k));
            DropBefore(S.Pending, end);
            DropBefore(S.Live, end);
        }
        again = true;
    }
}

uint32_t LinkCore::CountPendingMessages(const Scanner& S) const
{
    uint32_t n = S.PendingOverflow;
    uint64_t lastEnd = 0;
    for (const Found* f : S.Pending) {
        if (f->Start >= lastEnd) {
            lastEnd = f->End;
            n += f->Msg ? 1 : 0;
        }
    }
    return n;
}

uint32_t LinkCore::MessagesHeld() const
{
    // A message whose frame has begun in step, and the messages whole inside
    // the frame in step or held by a candidate out of step.
    uint32_t n = Mode == Mode_::Body && Code == frame::Message ? 1 : 0;
    return n + CountPendingMessages(Inner) + CountPendingMessages(Outer);
}

void LinkCore::NewConnection()
{
    // What the old connection held is gone with it: the messages are lost.
    LostCount += MessagesHeld() + uint32_t(Messages.size());
    DropFrame();
    Inner.Clear();
    Outer.Clear();
    Owed.clear();
    Waiting = false;
    Out = Outcome::None;
    delete Reply;
    Reply = nullptr;
    Dirty = false;
    Probation = false;
    ForWaiting = false;
    Mode = Mode_::Edge;
    FasterThanRate = false;
    LineByteTime = 0;
    RefusedFences = RefusedOnce = AnsweredFences = 0;  // perhaps another controller
    DoubtFences = DoubtRounds = 0;
    for (CommData* m : Messages)
        delete m;
    Messages.clear();
}

void LinkCore::Reopened()
{
    // The stream may be inside a frame, whose count is trusted no more: the
    // messages it held are lost, as when its CRC fails.
    LostCount += MessagesHeld();
    EnterScan();
}

void LinkCore::Stopped()
{
    switch (Mode) {
    case Mode_::Header:
        // As a header that cannot be true.
        RescanHeader(NoAnchor);
        AfterSilence();
        break;
    case Mode_::Body:
        UntrustCount(true);
        AfterSilence();
        break;
    case Mode_::Scan:
        FirstExpected = UINT64_MAX;
        Release(Outer, true);
        AfterSilence();
        break;
    case Mode_::Edge:
        break;
    }
}

void LinkCore::UntrustCount(bool Silence)
{
    auto* self = new Candidate;
    self->Start = HeaderPos;
    std::copy(Header, Header + HeaderLen, self->Header);
    self->HeaderLen = HeaderLen;
    self->Body = true;
    self->Code = Code;
    self->Length = Length;
    self->Got = Got;
    self->CrcGot = CrcGot;
    self->Crc = RunningCRC;
    self->Rx = RxCRC;
    if (Code == frame::Message && Current && Got)
        self->Bytes.assign(Current->Data, Current->Data + Got);
    // The frames whole in its bytes so far are the stream's: a false
    // count took them, or they are a cut frame's payload (a capture),
    // which no reply owed since can answer, as a reply begins after its
    // request went out.
    Scanner held;
    std::swap(held.Live, Inner.Live);
    std::swap(held.Pending, Inner.Pending);
    std::swap(held.PendingOverflow, Inner.PendingOverflow);
    EnterScan();
    std::swap(Outer.Live, held.Live);
    std::swap(Outer.Pending, held.Pending);
    std::swap(Outer.PendingOverflow, held.PendingOverflow);
    Outer.Live.insert(Outer.Live.begin(), self);
    Release(Outer, Silence);
}

void LinkCore::CountShownFalse()
{
    if (CountHoldsMessages())
        UntrustCount();
}

void LinkCore::AfterSilence()
{
    // A controller sends a frame in one run: a frame that begins right
    // after a silence is one, and holds the frames inside it (a capture in
    // a late reply) like one that begins where a frame found ended. What
    // completed before the silence has been taken: no candidate holds it.
    if (Mode == Mode_::Scan)
        Anchor = Pos;
}

// ---- Requests

// Requests that only read, each answered by a code of its own.
static constexpr uint8_t Fences[] = {frame::NOP, frame::Version, frame::SysInfo, frame::FileSysInfo};

static int FenceIndex(uint8_t ReplyCode)
{
    for (int i = 0; i < int(sizeof Fences); ++i)
        if (frame::ReplyTo(Fences[i]) == ReplyCode)
            return i;
    return -1;
}

// Every fence code is refused.
constexpr uint8_t AllFences = (1u << sizeof Fences) - 1;

bool LinkCore::MaybeAnsweredByError() const
{
    return Waiting && WaitingFence && !Owed.empty() && Owed.back().Id == WaitingId && Owed.back().ErrorWentAhead &&
           RefusedFences == AllFences;
}

void LinkCore::SettleAsAnswered()
{
    // Every reply owed up to the newest fence came or was lost; the fence's
    // own was the error reply read in step while it waited.
    ++SettleCount;
    Owed.clear();
    if (Mode != Mode_::Scan) {
        Dirty = false;
        DoubtFences = DoubtRounds = 0;
    }
}

void LinkCore::DoubtFound()
{
    DoubtFences = std::min(DoubtFencesNeeded + DoubtRounds++, DoubtFencesMost);
}

bool LinkCore::OnlyDoubtOwed() const
{
    if (Mode == Mode_::Scan)
        return false;
    // A fence answered in step, and the doubt wants more.
    if (Owed.empty())
        return Dirty && DoubtFences > 0;
    for (const Entry& e : Owed)
        if (!e.Doubtful)
            return false;
    return true;
}

// The controller errors that say it does not know the request: "Command not
// supported" and "Unknown command". Any other (busy, the request came
// damaged) says nothing of the code.
static bool Refusal(uint32_t Error) { return Error == 8 || Error == 9; }

void LinkCore::Refused(uint8_t ReplyCode, uint32_t Error)
{
    // A controller that does not know a request refuses it every time; an
    // error reply that a lost answer put one entry behind may be another
    // fence's refusal: the second refusal in turn gives the code up. A code
    // answered in step on this connection the controller knows: it is not
    // given up, whatever error replies go to its fences.
    if (int i = FenceIndex(ReplyCode); i >= 0 && Refusal(Error) && !(AnsweredFences >> i & 1)) {
        uint8_t bit = uint8_t(1u << i);
        if (RefusedOnce & bit)
            RefusedFences = uint8_t(RefusedFences | bit);
        RefusedOnce = uint8_t(RefusedOnce | bit);
    }
}

void LinkCore::Answered(uint8_t ReplyCode)
{
    // The controller answers the code: it stays in use on this connection.
    if (int i = FenceIndex(ReplyCode); i >= 0) {
        uint8_t bit = uint8_t(1u << i);
        // A first refusal needs no clearing: no refusal counts from now on.
        RefusedFences &= uint8_t(~bit);
        AnsweredFences = uint8_t(AnsweredFences | bit);
    }
}

void LinkCore::Unusable(uint8_t ReplyCode)
{
    if (int i = FenceIndex(ReplyCode); i >= 0 && !(AnsweredFences >> i & 1))
        RefusedFences = uint8_t(RefusedFences | 1u << i);
}

bool LinkCore::Avoided(uint8_t Request) const
{
    int i = FenceIndex(frame::ReplyTo(Request));
    return i >= 0 && (RefusedFences >> i & 1) && RefusedFences != AllFences;
}

bool LinkCore::AnotherFenceMayTell() const
{
    if (!Waiting || !WaitingFence || Owed.empty() || Owed.back().Id != WaitingId || !Owed.back().ErrorWentAhead)
        return false;
    for (uint8_t f : Fences)
        if (frame::ReplyTo(f) != Owed.back().Code && !(RefusedFences >> FenceIndex(frame::ReplyTo(f)) & 1))
            return true;
    return false;
}

uint8_t LinkCore::PickFence()
{
    // A code the controller refused is sent while no other is left: its
    // error reply carries no code, and could be taken for another entry's.
    constexpr int n = int(sizeof Fences);
    if (OnlyDoubtOwed()) {
        // This fence is to settle a doubt that a capture of link traffic
        // may have caused, and such a capture holds this link's own fences
        // one after another: were the code the next in turn, or decided by
        // the stream and the commands (the same each time the same file is
        // read the same way), the capture's next frame would answer it
        // whenever it did once. Any free code, drawn at random.
        // Where every code the controller answers is owed (in doubt), a
        // fence of one of its own would only settle the entry before it,
        // in turn, for ever: a refused code's fence goes instead. Its error
        // reply settles the oldest entry, and the fence after it, of a code
        // the controller answers, tells without a guess (AnotherFenceMayTell).
        uint8_t free[n];
        int k = 0;
        for (int pass = 0; pass < 2 && k == 0; ++pass)
            for (uint8_t f : Fences)
                if (FirstOwed(frame::ReplyTo(f)) < 0 && (pass == 1 || !Avoided(f)))
                    free[k++] = f;
        if (k > 0) {
            uint64_t x = FenceDraw += 0x9E3779B97F4A7C15ull;
            x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
            x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
            return free[(x ^ (x >> 31)) % uint64_t(k)];
        }
    }
    for (int k = 0; k < n; ++k) {
        int i = (NextFence + k) % n;
        if (FirstOwed(frame::ReplyTo(Fences[i])) < 0 && !Avoided(Fences[i])) {
            NextFence = (i + 1) % n;
            return Fences[i];
        }
    }
    // Every fence's reply is owed. A NOP again still makes headway: its
    // reply settles the first NOP owed and all before it, so after two more
    // at most a NOP is the oldest entry and a fence of another code is free.
    // A NOP's reply carries nothing, so one that comes late misleads no one.
    // Where the controller refuses NOPs, the first code it answers serves
    // the same way.
    for (uint8_t f : Fences)
        if (!Avoided(f))
            return f;
    return frame::NOP;
}

void LinkCore::Sent(uint8_t ReplyCode, bool Fence, double Earliest, double ByteTime)
{
    Seen = false;
    Entry e{ReplyCode, Fence, NextId, Pos, Pos};
    if (Earliest > 0 && ByteTime > 0) {
        LineByteTime = ByteTime * SpeedTolerance;
        e.Earliest = Earliest;
        // Only a fence goes while nothing but doubt is owed: a request goes
        // once the link is settled, and nothing read since can bring a
        // doubt back without an entry owed.
        if (!FasterThanRate && OnlyDoubtOwed())
            e.SentAt = NotYet;
    }
    Owed.push_back(e);
    Waiting = true;
    WaitingId = NextId++;
    WaitingFence = Fence;
    Out = Outcome::None;
    delete Reply;
    Reply = nullptr;
}

void LinkCore::Unsent()
{
    for (auto i = Owed.begin(); i != Owed.end(); ++i) {
        if (Waiting && i->Id == WaitingId) {
            Owed.erase(i);
            break;
        }
    }
    EndWait();
}

CommData* LinkCore::TakeReply()
{
    CommData* r = Reply;
    Reply = nullptr;
    return r;
}

void LinkCore::EndWait()
{
    // A fence whose wait ends with no frame of its code taken, after one
    // came too early for the line's speed: that one was its reply, as a
    // capture's early frame is followed by the genuine reply within the
    // wait. The line is faster than its speed. Not where a frame of its
    // code did follow, but was not taken (the capture's other frames put
    // the stream out of step): the early one was a capture.
    // (A frame comes early only to a fence held to the line's speed, held
    // only while the line is not known to be faster; during its wait every
    // other entry is in doubt, so a reply read in step that shows the line
    // faster is the fence's own, which settles it.)
    ShownFaster = false;
    for (const Entry& e : Owed)
        if (Waiting && WaitingFence && e.Id == WaitingId && e.CameEarly && !e.CameAfter && !e.Doubtful)
            ShownFaster = FasterThanRate = true;
    if (ShownFaster && Mode == Mode_::Scan && Outer.Live.empty() && Outer.Pending.empty()) {
        // That frame was the fence's reply, found as out of step: what is
        // owed is in doubt, and the stream in step on probation where
        // nothing is under way.
        for (Entry& e : Owed)
            e.Doubtful = true;
        Mode = Mode_::Edge;
        Probation = true;
    }
    Waiting = false;
    Out = Outcome::None;
    delete Reply;
    Reply = nullptr;
    if (Mode == Mode_::Body && ForWaiting) {
        // Given up: the rest of its bytes are skipped by the count.
        ForWaiting = false;
        if (Code != frame::Message)
            DropFrame();
    }
}

bool LinkCore::ReplySeen(uint32_t& Len, uint32_t& Received) const
{
    uint32_t l, r;
    if (ReplyUnderway(l, r)) {
        Len = l;
        Received = r;
        return true;
    }
    if (!Waiting || !Seen)
        return false;
    Len = SeenLength;
    Received = SeenGot;
    return true;
}

bool LinkCore::ReplyUnderway(uint32_t& Len, uint32_t& Received) const
{
    if (Mode != Mode_::Body || !ForWaiting || !Waiting)
        return false;
    Len = Length;
    Received = Got;
    return true;
}

bool LinkCore::ReplyOwnBytes(uint32_t& Own) const
{
    return ForWaiting && Waiting && CountOwnBytes(Own, false);
}

bool LinkCore::CountOwnBytes(uint32_t& Own, bool WithFences) const
{
    if (Mode != Mode_::Body)
        return false;
    // Bytes from the earliest frame inside that may still complete as a
    // message are not counted yet.
    uint64_t begin = HeaderPos + HeaderLen, upTo = Pos;
    for (const Candidate* c : Inner.Live)
        if (c->HeaderLen < 2 || (c->Body ? c->Code : c->Header[1]) == frame::Message)
            upTo = std::min(upTo, c->Start);
    uint64_t span = upTo > begin ? upTo - begin : 0;
    uint64_t inside = WithFences ? InnerOutputBytes : InnerMessageBytes;
    Own = uint32_t(span > inside ? span - inside : 0);
    return true;
}

} // namespace linkcore
