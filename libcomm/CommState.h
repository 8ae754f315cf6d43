// The library's one state per process: the link, the receiver, the link's
// lock, the last error codes and the progress record of the current command.
// The link's decisions have a lock of their own in the receiver, always
// taken after LinkLock when both are held.
#pragma once

#include "libcomm/libcomm.h"
#include "virko/check.h"
#include "virko/sema.h"

#include <atomic>
#include <cstdint>

class LinkConnection;
class PollTask;

struct CommState {
    CriticalSection LinkLock;   // the link: receiver passes, connect, close, time-outs
    LinkConnection* Link = nullptr;
    PollTask* Receiver = nullptr;
    uint32_t LastReplyError = 0;
    uint32_t LastHWError = 0;
    std::atomic<TransferInfo*> Progress{nullptr};
    std::atomic<int> SendProgress{0};
    std::atomic<int> ReceiveProgress{0};
    uint8_t* ReadBuffer = nullptr;  // payload of the last file or directory read
    // CommAbort: the command under way, and every one after it, ends at
    // once, until the link is opened again or closed.
    std::atomic<bool> Aborted{false};
    // When the link last handed bytes to the line, and when a frame last
    // stopped amid its bytes (an abort, a send that did not complete):
    // seconds, ClockSeconds; 0 for never on this link.
    std::atomic<double> LastSend{0};
    std::atomic<double> CutAt{0};
    // At the last close: the bytes still to come of the frame the link was
    // inside, the line's speed then, and when (CommReplyLeft).
    uint32_t LeftAtClose = 0, BaudAtClose = 0;
    double ClosedAt = 0;
};

CommState& Comm();

inline bool AbortAsked() { return Comm().Aborted.load(std::memory_order_relaxed); }

// Progress fields are read by the caller's thread while we write them.
inline void ProgressStore(uint32_t& Field, uint32_t Value)
{
    __atomic_store_n(&Field, Value, __ATOMIC_RELAXED);
}
inline void ProgressAdd(uint32_t& Field, uint32_t Value)
{
    __atomic_fetch_add(&Field, Value, __ATOMIC_RELAXED);
}

// Adds bytes sent to the progress record when the command sends with progress.
inline void ProgressSent(uint32_t Bytes)
{
    CommState& s = Comm();
    if (!s.SendProgress.load(std::memory_order_relaxed))
        return;
    if (TransferInfo* p = s.Progress.load())
        ProgressAdd(p->Done, Bytes);
}
