// The receiver: a thread that reads the link whenever bytes arrive (and at
// least every 25 ms) and feeds them, as they come, to the link's decisions
// (linkcore.h): which bytes are frames is decided there by the protocol's
// structure alone, never by how the bytes are paced or pieced. Messages go
// into a mailbox of 256 entries; the waiting request's outcome stays in the
// core, where the request engine waits for it.
#pragma once

#include "libcomm/linkcore.h"
#include "virko/sema.h"
#include "virko/Task.h"
#include "virko/timer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class LinkConnection;

// The frame code of a note the library files of its own: no message, only a
// count of messages dropped (in Lost) that no message filed after them
// carries. CommGetMsg hands it out as COMM_MSG_LOST_ONLY. Messages are
// filed with their frame code (frame::Message), never this one.
constexpr uint8_t LossNote = 0x00;

// A bounded queue between threads: Put and Get wait up to Timeout ms for a
// free or a filled place (0: do not wait).
template <typename T, int N>
class Mailbox {
public:
    int Put(const T& Value, int Timeout)
    {
        if (!Free.Down(Timeout))
            return 0;
        Lock.Enter();
        Ring[Tail] = Value;
        Tail = (Tail + 1) % (N + 1);
        Lock.Leave();
        Used.Up(1);
        return 1;
    }
    int Get(T& Value, int Timeout)
    {
        if (!Used.Down(Timeout))
            return 0;
        Lock.Enter();
        Value = Ring[Head];
        Head = (Head + 1) % (N + 1);
        Lock.Leave();
        Free.Up(1);
        return 1;
    }

private:
    std::array<T, N + 1> Ring{};  // holds at most N values
    int Head = 0, Tail = 0;
    Semaphore Free{N, N};
    Semaphore Used{0, N};
    CriticalSection Lock;
};

class PollTask : public Task {
public:
    PollTask();
    ~PollTask() override;

    void WaitStarted();
    // After a new open, once, under the link lock (taken here too).
    // Reopened: the line is the one before (a serial line opened again at
    // the same port and speed): what is owed stays owed and the stream may
    // be inside a frame. Otherwise the link starts afresh. Either way the
    // mailbox is emptied, and what it held is counted lost.
    void Reset(bool Reopened);
    // The oldest message, waiting up to 100 ms; null when none came. Where
    // none is there, a count of dropped messages that no message filed
    // since carries comes first, as a note of its own (LossNote).
    CommData* GetMessage();

    // The core, to itself for the length of F (the core's lock; take it
    // after the link lock, never before).
    template <class F>
    auto Locked(F f)
    {
        std::lock_guard<std::mutex> g(CoreLock);
        return f(Core);
    }
    // Waits until Pred(core) holds or Until (seconds, ClockSeconds) passes;
    // Pred's last value. At Until, Pred is judged once more on what the line
    // holds by then (CatchUp), not only on what the thread has read.
    template <class P>
    bool WaitFor(double Until, P Pred);
    // Takes what has arrived on the link and not been read yet, as a pass
    // of the thread does, from the caller's thread. A wait's end is a
    // decision on what the line carried in time: on a busy machine the
    // thread may not have run since a reply arrived, which then counts as
    // there all the same. Takes the link lock (never call it holding the
    // core's lock).
    void CatchUp();

    // Waiters look at their condition again (one that does not depend on
    // the core, such as an abort, may have changed).
    void Wake()
    {
        { std::lock_guard<std::mutex> g(CoreLock); }
        Changed.notify_all();
    }

    // Feeds received bytes (the thread does; tests may too). Takes the
    // core's lock and files the messages that came.
    void Feed(const uint8_t* Bytes, size_t N);

    // The thread body.
    void Run() override;

    // When the line last carried something other than whole frames since
    // the link was opened (seconds, ClockSeconds): bytes between frames or
    // that no frame took (the rest of a reply no request here asked for),
    // bytes still coming that are no frame yet, or the open itself. The
    // controller's messages and the replies read keep the line quiet.
    double BusySince();
    // Bytes still to come of the frame the link is inside (payload and CRC),
    // 0 when it is between frames or cannot tell.
    uint32_t CountLeft();

private:
    uint32_t Pass();
    bool ReadInPlace(LinkConnection* Link, uint32_t& Got);
    void Progress();

    void NoteSilence(LinkConnection* Link, uint32_t Taken);
    void File(const std::vector<CommData*>& Messages);
    void FileLoss();

    EventSem Started{0};
    // When the last byte came (seconds), and whether the silence since has
    // been told to the link's decisions; both under the link lock.
    double LastByte = 0;
    bool SilenceTold = false;
    Mailbox<CommData*, 256> MsgBox;
    // Messages dropped since the last one filed: no room in the mailbox, or
    // emptied from it at a connect. Under the core's lock, which every
    // filing holds (the passes, Reset and the reader's takes).
    // Atomic only so that a take can see without the lock that none is due.
    std::atomic<uint32_t> LostCount{0};
    // Under the core's lock: where the last frame taken ended, when bytes
    // outside frames were last found, when bytes were last fed, and when
    // the link was opened.
    uint64_t FrameEnd = 0;
    double LastStray = 0, LastFed = 0, OpenedAt = 0;
    static void FrameTaken(void* Self, uint64_t Start, uint64_t End);
    std::mutex CoreLock;
    std::condition_variable Changed;
    linkcore::LinkCore Core;
};

// Test seam: while On, the receiver thread reads nothing from the link, as
// one the system does not schedule for a while on a busy machine; what
// arrives waits on the line. Nothing in the tools sets it.
void HoldReceiverThread(bool On);

template <class P>
bool PollTask::WaitFor(double Until, P Pred)
{
    std::unique_lock<std::mutex> g(CoreLock);
    bool caughtUp = false;
    for (;;) {
        if (Pred(Core))
            return true;
        double left = Until - ClockSeconds();
        if (left <= 0) {
            if (caughtUp)
                return false;
            // The link lock comes before the core's.
            g.unlock();
            CatchUp();
            g.lock();
            caughtUp = true;
            continue;
        }
        Changed.wait_for(g, std::chrono::microseconds(int64_t(left * 1e6) + 1));
    }
}
