#include "virko/prefault.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace virko {

namespace {

// A few pages at a time, so that StopWarming never waits long for the thread.
constexpr uintptr_t SLICE_PAGES = 16;
// Ranges waiting. The queue never allocates: WarmAhead is called from inside the memory
// allocator (a step of the heap), where an allocation would come back to it. When it is full
// the caller makes the pages present itself.
constexpr unsigned QUEUE_SIZE = 64;

struct Warming {
    std::mutex Lock;
    std::condition_variable Work, SliceDone;
    uintptr_t Begin[QUEUE_SIZE], End[QUEUE_SIZE];  // [begin, end) still to do
    bool Unmap[QUEUE_SIZE];                         // to be unmapped rather than warmed
    unsigned First = 0, Count = 0;                  // a ring
    uintptr_t BusyBegin = 0, BusyEnd = 0;           // the slice being done
    uintptr_t PageSize = 4096;
    bool Running = false;  // false: nothing is queued, the callers do their work themselves
    std::thread Thread;

    unsigned Slot(unsigned I) const { return (First + I) % QUEUE_SIZE; }
};

// Made once and never destroyed: the thread waits on it until the process ends (or
// EndWarming), also while static objects are destroyed at an ordinary exit.
std::atomic<Warming*> State{nullptr};
// Held while the thread is started or ended.
std::mutex StartLock;

// Reads one byte of the page at P, outside the language's memory model: the owner may be
// writing the same memory, and the byte read is not used.
inline void Touch(uintptr_t P)
{
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("movb (%0), %%al" : : "r"(P) : "al", "memory");
#elif defined(__aarch64__)
    asm volatile("ldrb w16, [%0]" : : "r"(P) : "w16", "memory");
#else
    (void)P;  // elsewhere the pages are only made present
#endif
}

void Run(Warming* W)
{
    std::unique_lock<std::mutex> L(W->Lock);
    for (;;) {
        W->Work.wait(L, [W] { return W->Count != 0 || !W->Running; });
        if (!W->Running)
            return;
        const unsigned S = W->First;
        if (W->Unmap[S]) {
            // Whole: nobody waits for it, and nobody warms it any more.
            void* const Begin = reinterpret_cast<void*>(W->Begin[S]);
            const size_t Bytes = W->End[S] - W->Begin[S];
            W->First = (W->First + 1) % QUEUE_SIZE;
            --W->Count;
            L.unlock();
            munmap(Begin, Bytes);
            L.lock();
            continue;
        }
        const uintptr_t Begin = W->Begin[S];
        const uintptr_t End = std::min(W->End[S], Begin + SLICE_PAGES * W->PageSize);
        W->Begin[S] = End;
        if (End >= W->End[S]) {
            W->First = (W->First + 1) % QUEUE_SIZE;
            --W->Count;
        }
        W->BusyBegin = Begin;
        W->BusyEnd = End;
        L.unlock();
        // Only pages the kernel could provide are read: a failure leaves the range alone.
        if (PrefaultWrite(reinterpret_cast<void*>(Begin), End - Begin))
            for (uintptr_t P = Begin; P < End; P += W->PageSize)
                Touch(P);
        L.lock();
        W->BusyBegin = W->BusyEnd = 0;
        W->SliceDone.notify_all();
    }
}

// Queues [B, E) to be warmed or unmapped; false when the ring is full.
bool Queue(Warming* W, uintptr_t B, uintptr_t E, bool Unmap)
{
    std::lock_guard<std::mutex> L(W->Lock);
    if (!W->Running || W->Count == QUEUE_SIZE)
        return false;
    const unsigned S = W->Slot(W->Count++);
    W->Begin[S] = B;
    W->End[S] = E;
    W->Unmap[S] = Unmap;
    W->Work.notify_one();
    return true;
}

}  // namespace

bool StartWarming()
{
    std::lock_guard<std::mutex> G(StartLock);
    Warming* W = State.load();
    if (W && W->Running)
        return true;
    Warming* Made = nullptr;
    if (!W) {
        W = Made = new (std::nothrow) Warming;
        if (!W)
            return false;
#if defined(__linux__)
        W->PageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
#endif
    }
    // Running is written under both locks, so that either is enough to read it.
    auto SetRunning = [W](bool Is) {
        std::lock_guard<std::mutex> L(W->Lock);
        W->Running = Is;
    };
    SetRunning(true);  // before the thread looks
    try {
        W->Thread = std::thread(Run, W);
    } catch (...) {
        SetRunning(false);
        delete Made;
        return false;
    }
#if defined(__linux__)
    // The name it is known by in the process's list of threads (and to a debugger), given
    // before anyone looks.
    pthread_setname_np(W->Thread.native_handle(), "virko-warming");
#endif
    if (Made)
        State.store(Made);
    return true;
}

void EndWarming()
{
    std::lock_guard<std::mutex> G(StartLock);
    Warming* W = State.load();
    if (!W || !W->Running)
        return;
    {
        std::lock_guard<std::mutex> L(W->Lock);
        W->Running = false;
        W->Work.notify_all();
    }
    W->Thread.join();
    // What is still queued: ranges to warm are dropped, mappings handed over go now.
    std::unique_lock<std::mutex> L(W->Lock);
    while (W->Count != 0) {
        const unsigned S = W->First;
        W->First = (W->First + 1) % QUEUE_SIZE;
        --W->Count;
        if (W->Unmap[S] && W->End[S] > W->Begin[S])
            munmap(reinterpret_cast<void*>(W->Begin[S]), W->End[S] - W->Begin[S]);
    }
}

void WarmAhead(void* Begin, size_t Bytes)
{
    Warming* W = State.load();
    if (!W) {
        PrefaultWrite(Begin, Bytes);
        return;
    }
    if (Bytes == 0)
        return;
    const uintptr_t B = reinterpret_cast<uintptr_t>(Begin) & ~(W->PageSize - 1);
    if (!Queue(W, B, reinterpret_cast<uintptr_t>(Begin) + Bytes, false))
        PrefaultWrite(Begin, Bytes);
}

void UnmapLater(void* Begin, size_t Bytes)
{
    Warming* W = State.load();
    const uintptr_t B = reinterpret_cast<uintptr_t>(Begin);
    if (Bytes != 0 && (!W || !Queue(W, B, B + Bytes, true)))
        munmap(Begin, Bytes);
}

void StopWarming(void* Begin, size_t Bytes)
{
    Warming* W = State.load();
    if (!W || Bytes == 0)
        return;
    const uintptr_t B = reinterpret_cast<uintptr_t>(Begin);
    const uintptr_t E = B + Bytes;
    std::unique_lock<std::mutex> L(W->Lock);
    // What of the range is queued goes: a queued range that reaches into it keeps what lies
    // below it, or else what lies above it (a range around it keeps only its lower part; the
    // upper part merely goes unwarmed). Emptied ranges stay in the ring as empty ones.
    for (unsigned I = 0; I < W->Count; ++I) {
        const unsigned S = W->Slot(I);
        if (W->Unmap[S])
            continue;
        uintptr_t& QB = W->Begin[S];
        uintptr_t& QE = W->End[S];
        if (QE <= B || QB >= E)
            continue;
        if (QB < B)
            QE = B;
        else if (QE > E)
            QB = E;
        else
            QB = QE;
    }
    W->SliceDone.wait(L, [&] { return W->BusyEnd <= B || W->BusyBegin >= E; });
}

}  // namespace virko
