// The receiver thread: reads the link and feeds the link's decisions.
#include "libcomm/receiver.h"

#include "libcomm/CommState.h"
#include "libcomm/frame.h"
#include "libcomm/LinkConnection.h"

#include <algorithm>
#include <cstdint>

namespace {
std::atomic<bool> ReceiverHeld{false};
}

void HoldReceiverThread(bool On) { ReceiverHeld = On; }

PollTask::PollTask() : Task(0x8000) { Core.Watch(&PollTask::FrameTaken, this); }

// Under the core's lock (the core calls it while it is fed).
void PollTask::FrameTaken(void* Self, uint64_t Start, uint64_t End)
{
    auto* t = static_cast<PollTask*>(Self);
    if (Start > t->FrameEnd)
        t->LastStray = ClockSeconds();
    t->FrameEnd = std::max(t->FrameEnd, End);
}

double PollTask::BusySince()
{
    std::lock_guard<std::mutex> g(CoreLock);
    double since = std::max(OpenedAt, LastStray);
    if (Core.Position() > FrameEnd)
        since = std::max(since, LastFed);
    return since;
}

uint32_t PollTask::CountLeft()
{
    std::lock_guard<std::mutex> g(CoreLock);
    uint32_t left = 0;
    return Core.CountLeft(left) ? left : 0;
}

PollTask::~PollTask()
{
    // Stop here: Run uses the members, which go before ~Task runs.
    Stop(2000);
    CommData* f;
    while (MsgBox.Get(f, 0))
        delete f;
}

void PollTask::WaitStarted() { Started.Wait(-1); }

void PollTask::Reset(bool Reopened)
{
    // The thread's passes run under the link lock: a pass sees the old
    // connection or the new one whole, never a mix. The lock is taken again
    // when the caller holds it already (it opened the link under it).
    CommState& s = Comm();
    s.LinkLock.Enter();
    LastByte = ClockSeconds();
    SilenceTold = false;
    {
        // The messages nobody took are dropped with the old link: they count
        // as lost, with the losses they would have told, in the next message
        // filed (or a note of its own, GetMessage). A note is no message.
        std::lock_guard<std::mutex> g(CoreLock);
        CommData* f;
        while (MsgBox.Get(f, 0)) {
            LostCount += f->Lost + (f->Code == LossNote ? 0 : 1);
            delete f;
        }
        if (Reopened)
            Core.Reopened();
        else
            Core.NewConnection();
        LostCount += Core.TakeLost();
        FrameEnd = Core.Position();
        OpenedAt = ClockSeconds();
        LastStray = LastFed = 0;
    }
    s.LinkLock.Leave();
    Changed.notify_all();
}

CommData* PollTask::GetMessage()
{
    CommData* f = nullptr;
    if (MsgBox.Get(f, 0))
        return f;
    // The mailbox is empty: a count that no message filed since carries
    // (the full mailbox's drops, or what a connect emptied) comes now as a
    // note of its own, so it reaches the reader however long the controller
    // stays silent, also after the link is closed. Where a message comes
    // first, it carries the count.
    {
        // The link's own losses (a frame whose CRC failed, what a false
        // count held) are gathered with whatever it delivered before them.
        std::lock_guard<std::mutex> g(CoreLock);
        File(Core.TakeMessages());
        FileLoss();
        if (MsgBox.Get(f, 0))
            return f;
    }
    return MsgBox.Get(f, 100) ? f : nullptr;
}

// Files the count of messages dropped since the last one filed as a note of
// its own, when there is one (and the mailbox has room). Under the core's lock.
void PollTask::FileLoss()
{
    if (LostCount == 0)
        return;
    auto* note = new CommData(LossNote, 0);
    note->Lost = LostCount;
    if (MsgBox.Put(note, 0))
        LostCount = 0;
    else
        delete note;
}

// Receive progress follows the payload of the waiting request's reply.
void PollTask::Progress()
{
    CommState& s = Comm();
    if (!s.ReceiveProgress.load())
        return;
    TransferInfo* p = s.Progress.load();
    uint32_t length, received;
    if (!p || !Core.ReplySeen(length, received))
        return;
    if (__atomic_load_n(&p->Active, __ATOMIC_RELAXED) != 1 ||
        __atomic_load_n(&p->Total, __ATOMIC_RELAXED) != length) {
        ProgressStore(p->Active, 1);
        ProgressStore(p->Total, length);
    }
    ProgressStore(p->Done, received);
}

void PollTask::Feed(const uint8_t* Bytes, size_t N)
{
    {
        std::lock_guard<std::mutex> g(CoreLock);
        LastFed = ClockSeconds();
        Core.Feed(Bytes, N, LastFed);
        Progress();
        File(Core.TakeMessages());
    }
    Changed.notify_all();
}

// Files messages the link's decisions delivered. Filing never waits: a slow
// reader loses messages, counted: the next message filed carries the count,
// or a note of its own where the reader finds none (GetMessage). Under the core's
// lock, before it is left: a request that sees its reply then finds the
// messages that came before the reply in the mailbox, or counted.
void PollTask::File(const std::vector<CommData*>& Messages)
{
    for (CommData* m : Messages) {
        m->Lost += LostCount;
        if (MsgBox.Put(m, 0)) {
            LostCount = 0;
        } else {
            LostCount = m->Lost + 1;
            delete m;
        }
    }
    // Losses after the last message the link delivered: the next message
    // filed carries them, or a note where the reader finds none.
    LostCount += Core.TakeLost();
}

// Reads what the link holds, a block at a time, under the link lock.
uint32_t PollTask::Pass()
{
    CommState& s = Comm();
    LinkConnection* link = s.Link;
    if (!link || !link->IsOpen())
        return 0;
    uint32_t taken = 0;
    static uint8_t block[65536];  // passes run one at a time, under the link lock
    // A stop request ends the pass too, so a peer that never pauses cannot
    // keep the thread (and the link lock) past CommDone.
    while (!IsStopRequested()) {
        uint32_t got;
        if (!ReadInPlace(link, got)) {
            got = link->ReadBlock(block, sizeof block);
            if (got)
                Feed(block, got);
        }
        if (got == 0)
            break;
        taken += got;
    }
    return taken;
}

// The payload of the reply a request waits for goes from the link straight
// to its place in the reply, a bounded block at a time (its CRC then runs
// over bytes still in the cache). Under the core's lock: a request that
// gives up drops the reply at once. False when no such payload is under way.
bool PollTask::ReadInPlace(LinkConnection* Link, uint32_t& Got)
{
    std::lock_guard<std::mutex> g(CoreLock);
    uint32_t room;
    uint8_t* to = Core.PayloadRoom(room);
    if (!to)
        return false;
    Got = Link->ReadBlock(to, std::min<uint32_t>(room, 1u << 18));
    if (Got == 0)
        return true;
    LastFed = ClockSeconds();
    Core.Feed(to, Got, LastFed);
    Progress();
    // Payload bytes alone end no wait: the waiters are woken by the bytes
    // after them.
    File(Core.TakeMessages());
    return true;
}

// A header or a frame whose bytes stop for a reply time-out was cut, or
// never was one: the link's decisions are told once per silence, under the
// link lock like the passes that note the bytes.
void PollTask::NoteSilence(LinkConnection* Link, uint32_t Taken)
{
    double now = ClockSeconds();
    if (Taken) {
        LastByte = now;
        SilenceTold = false;
        return;
    }
    if (SilenceTold || !Link || !Link->IsOpen() || now - LastByte < Link->GetRXTimeout())
        return;
    SilenceTold = true;
    {
        std::lock_guard<std::mutex> g(CoreLock);
        Core.Stopped();
        File(Core.TakeMessages());
    }
    Changed.notify_all();
}

void PollTask::CatchUp()
{
    CommState& s = Comm();
    s.LinkLock.Enter();
    // Bytes taken here end a silence as the thread's own passes do; a
    // silence is still the thread's to tell.
    if (uint32_t taken = Pass())
        NoteSilence(s.Link, taken);
    s.LinkLock.Leave();
}

void PollTask::Run()
{
    Started.Set();
    CommState& s = Comm();
    bool woken = false;
    while (!IsStopRequested()) {
        if (ReceiverHeld) {
            Delay(25, 0);
            continue;
        }
        s.LinkLock.Enter();
        uint32_t taken = Pass();
        NoteSilence(s.Link, taken);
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
