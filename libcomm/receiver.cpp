// The receiver thread and its frame machine.
#include "libcomm/receiver.h"

#include "libcomm/CommState.h"
#include "libcomm/frame.h"
#include "libcomm/LinkConnection.h"
#include "virko/crc16.h"
#include "virko/timer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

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

PollTask::PollTask() : Task(0x8000) {}

void PollTask::DropCurrent()
{
    delete Current;
    Current = nullptr;
}

PollTask::~PollTask()
{
    // Stop here: Run uses the members, which go before ~Task runs.
    Stop(2000);
    DropCurrent();
    CommData* f;
    while (ReplyBox.Get(f, 0))
        delete f;
    while (MsgBox.Get(f, 0))
        delete f;
}

void PollTask::WaitStarted() { Started.Wait(-1); }

void PollTask::Reset(bool Doubtful)
{
    HeaderIndex = 0;
    DataIndex = 0;
    SkipLeft = 0;
    DropCurrent();
    CommData* f;
    while (ReplyBox.Get(f, 0))
        delete f;
    while (MsgBox.Get(f, 0))
        delete f;
    CommState& s = Comm();
    s.StateLock.Enter();
    State = Doubtful ? 6 : 0;
    QuietFrom = 0;
    NewRegion();
    // A stream in doubt is at a frame's edge once the line has been quiet
    // for a reply time-out, counted from the last byte the receiver took
    // before the open (the open empties the line's buffers).
    Seen = false;
    s.StateLock.Leave();
}

void PollTask::ClearReply()
{
    CommState& s = Comm();
    s.LinkLock.Enter();
    CommData* f;
    while (ReplyBox.Get(f, 0))
        delete f;
    s.LinkLock.Leave();
}

CommData* PollTask::GetMessage()
{
    CommData* f = nullptr;
    return MsgBox.Get(f, 100) ? f : nullptr;
}

CommData* PollTask::TakeReply(int Timeout, bool& Got)
{
    CommData* f = nullptr;
    Got = ReplyBox.Get(f, Timeout) != 0;
    return Got ? f : nullptr;
}

bool PollTask::ReplyUnderway(uint32_t& Length, double& Began, uint32_t& Received)
{
    CommState& s = Comm();
    s.StateLock.Enter();
    bool underway = State >= 2 && Current && Current->Code != frame::Message;
    if (underway) {
        Length = Current->Length;
        Began = FrameBegan;
        Received = DataIndex;
    }
    s.StateLock.Leave();
    return underway;
}

PollTask::Underway PollTask::FrameUnderway(double& Began)
{
    CommState& s = Comm();
    s.StateLock.Enter();
    Underway u = Underway::None;
    if (State == 5)
        u = Underway::Skip;
    else if (State == 6)
        u = Underway::Doubt;
    else if (State >= 2 && Current)
        u = Current->Code == frame::Message ? Underway::Message : Underway::Reply;
    Began = FrameBegan;
    s.StateLock.Leave();
    return u;
}

void PollTask::AbandonReply(bool Messages)
{
    CommState& s = Comm();
    s.StateLock.Enter();
    if (State >= 2 && State <= 4 && Current && (Messages || Current->Code != frame::Message)) {
        // The payload still to come and the CRC (two bytes, or the second).
        uint32_t left = State == 2 ? Current->Length - DataIndex + 2 : State == 3 ? 2 : 1;
        DropCurrent();
        HeaderIndex = 0;
        DataIndex = 0;
        SkipLeft = left;
        State = 5;
        QuietFrom = ClockSeconds();
    }
    s.StateLock.Leave();
}

int PollTask::ReplyProgress(uint32_t& Last)
{
    CommState& s = Comm();
    s.StateLock.Enter();
    int moving = State >= 2 && Current && Current->Code != frame::Message && ByteCount != Last;
    if (moving)
        Last = ByteCount;
    s.StateLock.Leave();
    return moving;
}

void PollTask::BeginFrame(uint32_t Length)
{
    DropCurrent();
    NewRegion();
    HeaderIndex = 0;
    DataIndex = 0;
    if (Length > frame::MaxPayload) {
        // A length no controller sends: drop the header and look for the next start.
        State = 0;
        return;
    }
    Current = new CommData(Header[1], Length);
    FrameBegan = ClockSeconds();
    PaceMark = FrameBegan;
    PaceBytes = ByteCount;
    // The CRC is worked out as the bytes arrive rather than all at the end.
    RunningCRC = frame::CrcStart;
    CommState& s = Comm();
    if (Current->Code != frame::Message && s.ReceiveProgress.load()) {
        if (TransferInfo* p = s.Progress.load()) {
            ProgressStore(p->Active, 1);
            ProgressStore(p->Total, Length);
        }
    }
    State = Length ? 2 : 3;
}

// Payload progress: Done follows the payload bytes of a reply.
static void PayloadProgress(const CommData* Frame, uint32_t DataIndex)
{
    CommState& s = Comm();
    if (Frame->Code == frame::Message || !s.ReceiveProgress.load())
        return;
    TransferInfo* p = s.Progress.load();
    if (p && __atomic_load_n(&p->Active, __ATOMIC_RELAXED) == 1)
        ProgressStore(p->Done, DataIndex);
}

void PollTask::Feed(uint8_t C)
{
    switch (State) {
    case 0:
        if (C == frame::Start) {
            Header[0] = C;
            HeaderIndex = 1;
            State = 1;
        }
        break;
    case 1:
        Header[HeaderIndex++] = C;
        if (HeaderIndex == 4 && GetU16(Header + 2) != frame::LongForm)
            BeginFrame(4u * GetU16(Header + 2));
        else if (HeaderIndex == 8)
            BeginFrame(GetU32(Header + 4));
        break;
    case 2:
        Current->Room(DataIndex);
        Current->Data[DataIndex] = C;
        PayloadArrived(1);
        break;
    case 3:
        RxCRC = C;
        State = 4;
        ++ByteCount;
        break;
    case 5:
        ++ByteCount;
        if (--SkipLeft == 0)
            SkipDone();
        break;
    case 6:
        ++ByteCount;  // a stream in doubt: dropped until it is at a frame's edge
        break;
    case 4:
        State = 0;
        ++ByteCount;
        RxCRC = uint16_t(RxCRC + C * 256);
        if (RxCRC == RunningCRC) {
            NewRegion();
            FileFrame();
        } else {
            // Its length or its bytes were wrong: the request it answers
            // ends now, and where the next frame starts is unknown.
            bool reply = Current->Code != frame::Message;
            DropCurrent();
            EnterDoubt();
            if (reply)
                FileReply(nullptr);
        }
        break;
    default:
        INTERNAL_ERROR("ReadChar: Invalid machine state");
    }
}

uint32_t PollTask::FeedPayload(const uint8_t* Src, uint32_t N)
{
    uint32_t n = std::min(N, Current->Room(DataIndex));
    std::copy(Src, Src + n, Current->Data + DataIndex);
    return PayloadArrived(n);
}

// N payload bytes have been placed at Current->Data + DataIndex.
uint32_t PollTask::PayloadArrived(uint32_t N)
{
    RunningCRC = CRC16(RunningCRC, Current->Data + DataIndex, N);
    DataIndex += N;
    ByteCount += N;
    PayloadProgress(Current, DataIndex);
    if (DataIndex == Current->Length)
        State = 3;
    return N;
}

void PollTask::FileFrame()
{
    CommData* f = Current;
    Current = nullptr;
    Seen = false;
    if (f->Code == frame::Message) {
        f->Lost = LostCount;
        if (MsgBox.Put(f, 0)) {
            LostCount = 0;
        } else {
            delete f;
            ++LostCount;
        }
        return;
    }
    FileReply(f);
}

// A reply (or the stall marker, null) that finds the box full replaces the
// oldest entry: every request empties the box before it sends, so a box
// that fills up holds stale replies only.
void PollTask::FileReply(CommData* Frame)
{
    if (ReplyBox.Put(Frame, 0))
        return;
    CommData* old = nullptr;
    if (ReplyBox.Get(old, 0))
        delete old;
    if (!ReplyBox.Put(Frame, 0))
        delete Frame;
}

// One pass over the link under the link lock; returns the bytes taken.
uint32_t PollTask::Pass()
{
    CommState& s = Comm();
    LinkConnection* link = s.Link;
    if (!link || !link->IsOpen())
        return 0;
    uint32_t taken = 0;
    // A stop request ends the pass too, so a peer that never pauses cannot
    // keep the thread (and the link lock) past CommDone.
    while (!IsStopRequested()) {
        // The state is read under its lock: a request that gives up on a
        // trickling reply drops the frame from its own thread (AbandonReply).
        s.StateLock.Enter();
        if (InPayload()) {
            // Payload bytes go straight into the frame, a block at a time
            // (a bounded one, so the CRC runs over bytes still in cache).
            uint32_t want = std::min<uint32_t>(Current->Room(DataIndex), 1u << 18);
            uint32_t got = link->ReadBlock(Current->Data + DataIndex, want);
            if (got > 0) {
                LastByte = ClockSeconds();
                Seen = true;
                Taken(Current->Data + DataIndex, got);
                PayloadArrived(got);
            }
            s.StateLock.Leave();
            if (got == 0)
                break;
            taken += got;
            continue;
        }
        if (State == 5 || State == 6) {
            uint32_t got = SkipPass(link);
            s.StateLock.Leave();
            if (got == 0)
                break;
            taken += got;
            continue;
        }
        s.StateLock.Leave();
        if (link->Available() == 0)
            break;
        LastByte = ClockSeconds();
        Seen = true;
        int c = link->ReadByte();
        if (c < 0)
            break; // reported but not deliverable: treat as nothing there
        s.StateLock.Enter();
        Feed(uint8_t(c));
        s.StateLock.Leave();
        ++taken;
    }
    s.StateLock.Enter();
    BurstEnded();
    s.StateLock.Leave();
    EndStalledFrame(link);
    return taken;
}

// Skips bytes of a given-up frame, or drops those of a stream in doubt, a
// block at a time; returns how many.
uint32_t PollTask::SkipPass(LinkConnection* Link)
{
    static uint8_t scratch[65536];  // only the receiver thread skips
    uint32_t want = State == 5 ? std::min<uint32_t>(SkipLeft, sizeof scratch) : uint32_t(sizeof scratch);
    uint32_t got = Link->ReadBlock(scratch, want);
    if (got > 0) {
        LastByte = ClockSeconds();
        Seen = true;
        ByteCount += got;
        Taken(scratch, got);
        if (State == 5) {
            SkipLeft -= got;
            if (SkipLeft == 0)
                SkipDone();
        }
    }
    return got;
}

// The most bytes a burst, or a run of bursts, is kept for the test below:
// a run of frames that cut into a payload is a few of the controller's
// messages or replies, never this much.
constexpr size_t BurstCap = 65536;

// The skip of a frame has reached the end its header announced.
void PollTask::SkipDone()
{
    SkipLeft = 0;
    State = 0;
    NewRegion();
}

void PollTask::NewRegion()
{
    Burst.clear();
    RunBytes.clear();
    BurstWhole = true;
    RunBursts = 0;
    RunMessages = false;
}

// The bursts of whole frames taken so far stay: they are frames whether the
// doubt ends at more of them or at silence.
void PollTask::EnterDoubt()
{
    State = 6;
    QuietFrom = ClockSeconds();
    HeaderIndex = 0;
    DataIndex = 0;
    SkipLeft = 0;
}

// N bytes of the frame, skip or doubt in progress taken in this pass.
void PollTask::Taken(const uint8_t* Bytes, uint32_t N)
{
    if (!BurstWhole || Burst.size() + N > BurstCap) {
        BurstWhole = false;
        return;
    }
    Burst.insert(Burst.end(), Bytes, Bytes + N);
}

// True when Bytes are whole frames back to back, each with a good CRC;
// Messages tells whether a message frame is among them.
static bool WholeFrames(const std::vector<uint8_t>& Bytes, bool& Messages)
{
    size_t at = 0, n = Bytes.size();
    Messages = false;
    while (at < n) {
        if (Bytes[at] != frame::Start || n - at < 4)
            return false;
        Messages = Messages || Bytes[at + 1] == frame::Message;
        size_t header = 4;
        uint64_t length = 4u * uint64_t(GetU16(&Bytes[at + 2]));
        if (GetU16(&Bytes[at + 2]) == frame::LongForm) {
            if (n - at < 8)
                return false;
            header = 8;
            length = GetU32(&Bytes[at + 4]);
        }
        if (n - at < header + length + 2)
            return false;
        const uint8_t* payload = &Bytes[at + header];
        if (CRC16(frame::CrcStart, payload, uint32_t(length)) != GetU16(payload + length))
            return false;
        at += header + size_t(length) + 2;
    }
    return n > 0;
}

// The pass has ended: what it took of the frame, skip or doubt in progress
// is one burst. Two bursts in a row, each made of whole frames, with the
// controller's messages among them, are frames that came as frames do, not
// bytes of a payload (receiver.h). A reply among them (a fence's) does not
// break the run, so the messages before it are not lost.
void PollTask::BurstEnded()
{
    if (Burst.empty())
        return;
    bool region = State == 2 || State == 5 || State == 6;
    bool messages = false;
    if (region && BurstWhole && RunBytes.size() + Burst.size() <= BurstCap && WholeFrames(Burst, messages)) {
        RunBytes.insert(RunBytes.end(), Burst.begin(), Burst.end());
        ++RunBursts;
        RunMessages = RunMessages || messages;
    } else {
        RunBytes.clear();
        RunBursts = 0;
        RunMessages = false;
    }
    Burst.clear();
    BurstWhole = true;
    if (RunBursts >= 2 && RunMessages)
        EndAtRun();
}

// The frame, skip or doubt in progress ends where the run of whole frames
// began; a reply's waiting request gets the stall marker, and the run's
// frames are read as frames.
void PollTask::EndAtRun()
{
    bool reply = State >= 2 && State <= 4 && Current && Current->Code != frame::Message;
    DropCurrent();
    State = 0;
    HeaderIndex = 0;
    DataIndex = 0;
    SkipLeft = 0;
    std::vector<uint8_t> run;
    run.swap(RunBytes);
    NewRegion();
    if (reply)
        FileReply(nullptr);
    for (uint8_t c : run)
        Feed(c);
}

// A frame in progress ends when its bytes stop for a reply time-out or come
// slower than the floor pace (see receiver.h): its sender gave up on it, or
// it never was one. Either way the rest of the bytes its header announced
// are skipped, never read as frames; a request waiting for it gets the
// stall marker. A header that stops before it is whole leaves the stream in
// doubt, and a stream in doubt is at a frame's edge again after silence for
// a reply time-out.
void PollTask::EndStalledFrame(LinkConnection* Link)
{
    double timeout = Link->GetRXTimeout();
    double now = ClockSeconds();
    CommState& s = Comm();
    s.StateLock.Enter();
    bool quiet = now - LastByte >= timeout;
    bool stalled = false, reply = false;
    if (State == 1 && Seen && quiet) {
        reply = !(HeaderIndex >= 2 && Header[1] == frame::Message);
        EnterDoubt();
    } else if (State >= 2 && State <= 4 && Current) {
        stalled = quiet;
        if (!stalled && now - PaceMark >= timeout) {
            // Bytes a second: a quarter of the line's rate, or the network floor.
            uint32_t lineMs = Link->LineTime(1000);
            double floor = lineMs ? 1000.0 * 1000.0 / lineMs / 4 : 100.0;
            stalled = ByteCount - PaceBytes < floor * (now - PaceMark);
            PaceMark = now;
            PaceBytes = ByteCount;
        }
        reply = stalled && Current->Code != frame::Message;
    } else if (State == 5 && now - std::max(LastByte, QuietFrom) >= timeout) {
        // A skip whose bytes stop: its frame was cut, or it pauses. What
        // comes after the silence may be either, so the stream is in doubt.
        EnterDoubt();
    } else if (State == 6 && now - std::max(LastByte, QuietFrom) >= timeout) {
        // The whole frames that came in doubt before the silence, messages
        // among them, are frames.
        if (RunMessages) {
            EndAtRun();
        } else {
            State = 0;
            NewRegion();
        }
    }
    if (stalled) {
        // The payload still to come and the CRC (two bytes, or the second).
        SkipLeft = State == 2 ? Current->Length - DataIndex + 2 : State == 3 ? 2 : 1;
        DropCurrent();
        HeaderIndex = 0;
        DataIndex = 0;
        State = 5;
        QuietFrom = now;
    }
    // The state is read under its lock: a command may give up its reply
    // (and so change the state) as soon as the lock is free.
    const bool idle = State == 0;
    s.StateLock.Leave();
    if (reply)
        FileReply(nullptr);
    if (idle && quiet)
        Seen = false;
}

void PollTask::Run()
{
    Started.Set();
    Seen = false;
    CommState& s = Comm();
    bool woken = false;
    while (!IsStopRequested()) {
        s.LinkLock.Enter();
        uint32_t taken = Pass();
        int fd = s.Link ? s.Link->WaitHandle() : -1;
        s.LinkLock.Leave();
        // Between passes wait for the next bytes rather than sleeping the
        // whole period, so a reply is taken as soon as it starts to arrive.
        // A descriptor that reports data yet gives none (the peer closed it)
        // would wake the wait at once for ever: then sleep the period.
        if (fd >= 0 && !(woken && taken == 0))
            woken = LinkConnection::WaitData(fd, 25);
        else {
            Delay(25, 0);
            woken = false;
        }
    }
}
