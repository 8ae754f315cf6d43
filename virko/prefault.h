// Making fresh memory present before it is first written. A page the process touches for the
// first time costs a fault of its own; asking the kernel for a whole range at once
// (MADV_POPULATE_WRITE, Linux 5.14 and later) costs a fraction of that per page. The contents
// do not change: pages already present stay as they are, new ones read as zeros as they would
// anyway. Where the kernel cannot do it, nothing happens and the pages fault in one by one
// when they are used, as before.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace virko {

// The pages that hold [Begin, Begin + Bytes), which must lie in memory the caller owns (a
// block, or the heap), are made present and writable. A page shared with a neighbour's
// memory keeps the neighbour's contents too. False when the system offers no way to do so
// (the caller may stop asking).
inline bool PrefaultWrite(void* Begin, size_t Bytes)
{
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    static const uintptr_t PageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t B = reinterpret_cast<uintptr_t>(Begin);
    if (Bytes == 0 || B + Bytes < B)
        return true;
    const uintptr_t First = B & ~(PageSize - 1);
    const uintptr_t End = (B + Bytes + PageSize - 1) & ~(PageSize - 1);
    // EINVAL: a kernel that does not know the advice; the other failures (no memory) leave
    // the pages to fault in when they are used, which reports the shortage the ordinary way.
    // The callers allocate: errno stays as it was.
    const int Saved = errno;
    const bool Known = madvise(reinterpret_cast<void*>(First), End - First, MADV_POPULATE_WRITE) == 0 || errno != EINVAL;
    errno = Saved;
    return Known;
#else
    (void)Begin;
    (void)Bytes;
    return false;
#endif
}

// Memory made present and mapped on a thread of its own, ahead of its first use. On some
// machines (virtual ones that map guest pages lazily) the first access to a page costs
// several microseconds even after the kernel has provided it; an access from any thread of
// the process pays that once. The thread asks the kernel for the pages and then reads one
// byte of each, and never writes: the owner may fill the memory at the same time.
//
// StartWarming starts the thread (named "virko-warming"), if it is not running; false when it
// cannot be started. Without it, WarmAhead makes the pages present on the calling thread
// (PrefaultWrite) and StopWarming does nothing.
bool StartWarming();
// Ends the thread and waits until it has ended: what is queued to be warmed is dropped, and
// mappings handed to UnmapLater are unmapped here. Afterwards the calls work without the thread
// until StartWarming starts it again. For a program (a test) that is done with the thread
// before it forks or ends; a process that keeps working needs no call.
void EndWarming();
// Queues [Begin, Begin + Bytes), memory the caller owns and keeps mapped until StopWarming.
void WarmAhead(void* Begin, size_t Bytes);
// Before memory given to WarmAhead is unmapped: drops what of it is still queued and waits
// until the thread is no longer in it.
void StopWarming(void* Begin, size_t Bytes);
// Unmaps [Begin, Begin + Bytes), a whole mapping of the caller's (mmap) that nothing uses any
// more, on the warming thread: unmapping memory that threads of the process have touched is
// slow on some machines, and the caller need not wait for it. The caller has called
// StopWarming for it. Without the thread, or with its queue full, it is unmapped here.
void UnmapLater(void* Begin, size_t Bytes);

// Keeps the memory of a growing array present a stretch ahead of its use: as much again as is
// in use, at most MaxStep bytes, so that one system call covers many pages and a small array
// gets little more than it uses. Where the kernel cannot do it, the pages fault in as before.
class PresentAhead {
public:
    // With OnWarmingThread the pages go to the warming thread (WarmAhead): the owner
    // then calls StopWarming for the array before it frees or moves it.
    explicit PresentAhead(size_t MaxStep, bool OnWarmingThread = false) : MaxStep(MaxStep), Warm(OnWarmingThread) {}

    // True when the array at Data, with Used bytes in use, has reached the end of what is
    // present (or has moved).
    bool Due(const void* Data, size_t Used) const { return Data != Array || Used >= Ready; }

    // Makes present the room after the Used bytes of the array at Data, Room bytes in all. In
    // an array that has moved, the bytes in use were copied there and are present already.
    void Reach(void* Data, size_t Used, size_t Room)
    {
        if (Data != Array) {
            Array = Data;
            Ready = Used;
        }
        if (!Supported) {
            Ready = std::max(Ready, Room);
            return;
        }
        const size_t To = std::min(Room, Used + std::clamp<size_t>(Used, 1, MaxStep));
        if (To > Ready) {
            if (Warm)
                WarmAhead(static_cast<char*>(Data) + Ready, To - Ready);
            else
                Supported = PrefaultWrite(static_cast<char*>(Data) + Ready, To - Ready);
            Ready = To;
        }
    }

    void Forget()
    {
        Array = nullptr;
        Ready = 0;
    }

private:
    const void* Array = nullptr;
    size_t Ready = 0;  // bytes of Array present
    size_t MaxStep;
    bool Warm;
    bool Supported = true;
};

}  // namespace virko
