#include "virko/prefault.h"

#include <sys/mman.h>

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

    unsigned Slot(unsigned I) const { return (First + I) % QUEUE_SIZE; }
};

// Made once and never destroyed: the thread waits on it until the process ends, also while
// static objects are destroyed at an ordinary exit.
Warming* State = nullptr;
std::once_flag Once;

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
        W->Work.wait(L, [W] { return W->Count != 0; });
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
    if (W->Count == QUEUE_SIZE)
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
    std::call_once(Once, [] {
        Warming* W = new (std::nothrow) Warming;
        if (!W)
            return;
#if defined(__linux__)
        W->PageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
#endif
        try {
            std::thread(Run, W).detach();
            State = W;
        } catch (...) {
            delete W;
        }
    });
    return State != nullptr;
}

void WarmAhead(void* Begin, size_t Bytes)
{
    Warming* W = State;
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
    Warming* W = State;
    const uintptr_t B = reinterpret_cast<uintptr_t>(Begin);
    if (Bytes != 0 && (!W || !Queue(W, B, B + Bytes, true)))
        munmap(Begin, Bytes);
}

void StopWarming(void* Begin, size_t Bytes)
{
    Warming* W = State;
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
