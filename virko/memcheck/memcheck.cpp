// The memory checker's replacement of the global operator new and delete.
// Built as its own link unit (target virko_memcheck): only the programs that
// link it get the replacement.
#include "virko/memcheck.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <unistd.h>

#include "virko/check.h"
#include "virko/prefault.h"

namespace {

const unsigned char Signature[4] = {0x34, 0x56, 0x78, 0x12};

struct Block {
    uintptr_t Address;
    size_t Size;
};

bool Initialised = false;
// No setting at all: new and delete are malloc and free, with nothing counted. False until
// the settings are read, so that the first call takes the checked path and reads them. Set
// once, by the first new, which comes before any thread of the program is started.
bool Plain = false;
bool Tracking = false;
bool Validate = false;
bool DontFree = false;
int FillByte = -1;   // -1: no fill
FILE* LogFile = nullptr;

Block* Table = nullptr;
uint32_t TableCount = 0;
uint32_t TableCapacity = 0;

// Counted on every call, tracking or not: atomic, so that the untracked path needs no lock.
std::atomic<unsigned long> CallsNew{0};
std::atomic<unsigned long> CallsDelete{0};
unsigned long CheckedNew = 0;
unsigned long CheckedDelete = 0;
std::atomic<unsigned long> NullDeletes{0};
std::atomic<unsigned long> LargestBlock{0};
unsigned long BytesInUse = 0;
unsigned long MaxBytesInUse = 0;

// Needs no allocation, so it exists before the first new.
pthread_mutex_t Lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void DoLock() { pthread_mutex_lock(&Lock); }
void DoUnlock() { pthread_mutex_unlock(&Lock); }

void Dump(FILE* F, const void* P, size_t Size)
{
    const unsigned char* b = static_cast<const unsigned char*>(P);
    int n = Size < 14 ? static_cast<int>(Size) : 14;
    std::fputs("  ", F);
    for (int i = 0; i < n; i++)
        std::fprintf(F, "%02X ", b[i]);
    std::fprintf(F, "%*s ", 42 - 3 * n, "");
    for (int i = 0; i < n; i++)
        std::fputc(b[i] < 32 || b[i] > 126 ? '.' : b[i], F);
}

bool SignatureIntact(const Block& B)
{
    return std::memcmp(reinterpret_cast<const unsigned char*>(B.Address) + B.Size, Signature, 4) == 0;
}

// Binary search by address: found flag and insertion position.
bool Search(uintptr_t Address, uint32_t& Pos)
{
    uint32_t lo = 0, hi = TableCount;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (Table[mid].Address < Address)
            lo = mid + 1;
        else
            hi = mid;
    }
    Pos = lo;
    return lo < TableCount && Table[lo].Address == Address;
}

bool ValidateAll()
{
    // The C library offers no heap check of its own here; the guards are checked.
    for (uint32_t i = 0; i < TableCount; i++)
        if (!SignatureIntact(Table[i]))
            return false;
    return true;
}

bool GrowTable(uint32_t Needed)
{
    if (Needed <= TableCapacity)
        return true;
    uint32_t cap;
    if (TableCapacity == 0 && Needed <= 2000)
        cap = 2000;
    else
        cap = (Needed / 1000) * 1000 + 1000;
    void* p = std::realloc(Table, sizeof(Block) * cap);
    if (p == nullptr)
        return false;
    Table = static_cast<Block*>(p);
    TableCapacity = cap;
    return true;
}

void ExitReport()
{
    const char* name = std::getenv("VIRKO_MEMLOGBLOCKS");
    if (name == nullptr)
        return;
    FILE* f = std::fopen(name, "w+");
    if (f == nullptr)
        return;
    DoLock();
    std::fprintf(f,
                 "Blocks currently in use:               %8lu\n\n"
                 "Calls to operator new:                 %8lu\n"
                 "Calls to operator delete:              %8lu\n"
                 "Checked calls to new:                  %8lu\n"
                 "Checked calls to delete:               %8lu\n"
                 "Calls to delete with a NULL arg:       %8lu\n\n"
                 "Largest block allocated:               %8lu\n"
                 "Maximum memory usage:                  %8lu\n\n",
                 static_cast<unsigned long>(TableCount), CallsNew.load(), CallsDelete.load(), CheckedNew,
                 CheckedDelete, NullDeletes.load(), LargestBlock.load(), MaxBytesInUse);
    std::fputs("Num   Address  Size   Contents\n", f);
    for (int i = 0; i < 79; i++)
        std::fputc('-', f);
    std::fputc('\n', f);
    for (uint32_t i = 0; i < TableCount; i++) {
        std::fprintf(f, "%-5u %08lX %5lu", i, static_cast<unsigned long>(Table[i].Address),
                     static_cast<unsigned long>(Table[i].Size));
        Dump(f, reinterpret_cast<const void*>(Table[i].Address), Table[i].Size);
        std::fputs(SignatureIntact(Table[i]) ? "\n" : " *** Signature overwritten ***\n", f);
    }
    DoUnlock();
    std::fclose(f);
}

bool AnySetting()
{
    static const char* const Names[] = {"VIRKO_MEMCHECK", "VIRKO_MEMVALIDATE", "VIRKO_MEMDONTFREE",
                                        "VIRKO_MEMFILL",  "VIRKO_MEMLOGFILE",  "VIRKO_MEMLOGBLOCKS"};
    for (const char* N : Names)
        if (std::getenv(N) != nullptr)
            return true;
    return false;
}

void Initialise()
{
    // Tracking stays off until the settings are read.
    Initialised = true;
    Plain = !AnySetting();
    Tracking = false;
    Tracking = std::getenv("VIRKO_MEMCHECK") != nullptr;
    Validate = std::getenv("VIRKO_MEMVALIDATE") != nullptr;
    DontFree = std::getenv("VIRKO_MEMDONTFREE") != nullptr;
    if (const char* fill = std::getenv("VIRKO_MEMFILL")) {
        if (*fill >= '0' && *fill <= '9')
            FillByte = std::atoi(fill) & 0xFF;
        else
            FillByte = 0xCC;
    }
    if (const char* log = std::getenv("VIRKO_MEMLOGFILE"))
        LogFile = std::fopen(log, "w+");
    std::atexit(ExitReport);
}

// The end of the heap made present so far (MemCheckPrefaultHeap); the largest address while
// that is off, so that no block lies beyond it. The C library grows its heap by whole steps;
// the first block that reaches past this end makes the rest of the step present at once.
std::atomic<uintptr_t> HeapReady{UINTPTR_MAX};
pthread_mutex_t HeapLock = PTHREAD_MUTEX_INITIALIZER;
bool HeapWarmed = false;  // the steps go to the warming thread

void HeapGrew(uintptr_t Block)
{
    // Large blocks are mappings of their own, above the heap: nothing to do for them.
    const uintptr_t Break = reinterpret_cast<uintptr_t>(sbrk(0));
    if (Block >= Break)
        return;
    pthread_mutex_lock(&HeapLock);
    const uintptr_t Ready = HeapReady.load(std::memory_order_relaxed);
    if (Break > Ready && HeapWarmed) {
        virko::WarmAhead(reinterpret_cast<void*>(Ready), Break - Ready);
        HeapReady.store(Break, std::memory_order_relaxed);
    } else if (Break > Ready) {
        const bool Known = virko::PrefaultWrite(reinterpret_cast<void*>(Ready), Break - Ready);
        HeapReady.store(Known ? Break : UINTPTR_MAX, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&HeapLock);
}

inline void NoteHeapEnd(void* P, size_t Size)
{
    const uintptr_t B = reinterpret_cast<uintptr_t>(P);
    if (__builtin_expect(B + Size > HeapReady.load(std::memory_order_relaxed), false))
        HeapGrew(B);
}

// Reports with the lock released, so that the failure routine may allocate.
#define Fail(Message) INTERNAL_ERROR(Message)

// The checked path: the first call, and every call when one of the settings is given.
void* NewChecked(size_t Size)
{
    if (!Initialised) {
        Initialise();
        if (Plain)
            return MemCheckNew(Size);
    }
    CallsNew.fetch_add(1, std::memory_order_relaxed);
    unsigned long largest = LargestBlock.load(std::memory_order_relaxed);
    while (Size > largest && !LargestBlock.compare_exchange_weak(largest, Size, std::memory_order_relaxed)) {
    }
    void* p = nullptr;
    if (Tracking) {
        DoLock();
        CheckedNew++;
        if (Validate && !ValidateAll()) {
            Validate = false;
            DoUnlock();
            Fail("MemCheck: Block signature overwritten!");
            return nullptr;
        }
        BytesInUse += Size;
        if (BytesInUse > MaxBytesInUse)
            MaxBytesInUse = BytesInUse;
        p = std::malloc(Size + 4);
        if (p != nullptr) {
            std::memcpy(static_cast<unsigned char*>(p) + Size, Signature, 4);
            uintptr_t a = reinterpret_cast<uintptr_t>(p);
            uint32_t pos;
            if (Search(a, pos)) {
                DoUnlock();
                Fail("MemCheck: Duplicate block!");
                return nullptr;
            }
            if (pos > 0 && Table[pos - 1].Address + Table[pos - 1].Size > a) {
                DoUnlock();
                Fail("MemCheck: Heap corrupt!");
                return nullptr;
            }
            if (!GrowTable(TableCount + 1)) {
                std::free(p);
                p = nullptr;
            } else {
                std::memmove(Table + pos + 1, Table + pos, sizeof(Block) * (TableCount - pos));
                Table[pos].Address = a;
                Table[pos].Size = Size;
                TableCount++;
            }
        }
        DoUnlock();
    } else {
        p = std::malloc(Size ? Size : 1);
    }
    if (p == nullptr) {
        Fail("MemCheck: Out of memory");
        return nullptr;
    }
    if (FillByte >= 0)
        std::memset(p, FillByte, Size);
    if (LogFile) {
        DoLock();
        std::fprintf(LogFile, "A      %08lX %5lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)),
                     static_cast<unsigned long>(Size));
        Dump(LogFile, p, Size);
        std::fputc('\n', LogFile);
        DoUnlock();
    }
    return p;
}

void DeleteChecked(void* P)
{
    if (!Initialised) {
        Fail("MemCheck: Trying to delete a block before the first call to new!");
        return;
    }
    CallsDelete.fetch_add(1, std::memory_order_relaxed);
    if (P == nullptr) {
        NullDeletes.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (Tracking) {
        DoLock();
        CheckedDelete++;
        if (Validate && !ValidateAll()) {
            Validate = false;
            DoUnlock();
            Fail("MemCheck: Block signature overwritten!");
            return;
        }
        uint32_t pos;
        if (!Search(reinterpret_cast<uintptr_t>(P), pos)) {
            DoUnlock();
            Fail("MemCheck: Trying to free a block that is not allocated");
            return;
        }
        Block b = Table[pos];
        if (LogFile) {
            std::fprintf(LogFile, "D      %08lX %5lu", static_cast<unsigned long>(b.Address),
                         static_cast<unsigned long>(b.Size));
            Dump(LogFile, P, b.Size);
            std::fputc('\n', LogFile);
        }
        if (!SignatureIntact(b)) {
            DoUnlock();
            Fail("MemCheck: Block signature overwritten");
            return;
        }
        if (FillByte >= 0)
            std::memset(P, FillByte, b.Size);
        if (!DontFree) {
            BytesInUse -= b.Size;
            std::memmove(Table + pos, Table + pos + 1, sizeof(Block) * (TableCount - pos - 1));
            TableCount--;
            std::free(P);
        }
        DoUnlock();
    } else {
        std::free(P);
    }
}

} // namespace

uint32_t MemCheckTableCapacity()
{
    return TableCapacity;
}

void* MemCheckNew(size_t Size)
{
    if (__builtin_expect(Plain, true)) {
        void* p = std::malloc(Size ? Size : 1);
        if (__builtin_expect(p == nullptr, false))
            Fail("MemCheck: Out of memory");
        else
            NoteHeapEnd(p, Size);
        return p;
    }
    return NewChecked(Size);
}

void MemCheckPrefaultHeap(bool OnOwnThread)
{
    if (!Initialised)
        Initialise();
    if (!Plain)
        return;
    // The heap's top is never handed back: the warming thread reads the steps it was given
    // until it is done with them, and heap that was given back would no longer be there.
    // The thread is started before the lock is taken: starting it allocates.
    const bool Warm = OnOwnThread && mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1 && virko::StartWarming();
    // Steps of a megabyte and more, so that the thread is mostly a step ahead of the blocks
    // and is woken less often; at most that much of the last step is present without need.
    if (Warm)
        mallopt(M_TOP_PAD, 1024 * 1024);
    pthread_mutex_lock(&HeapLock);
    HeapWarmed = HeapWarmed || Warm;
    HeapReady.store(reinterpret_cast<uintptr_t>(sbrk(0)), std::memory_order_relaxed);
    pthread_mutex_unlock(&HeapLock);
}

void MemCheckDelete(void* P)
{
    if (__builtin_expect(Plain, true))
        std::free(P);
    else
        DeleteChecked(P);
}

void* operator new(size_t Size) { return MemCheckNew(Size); }
void* operator new[](size_t Size) { return MemCheckNew(Size); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept { return MemCheckNew(Size); }
void* operator new[](size_t Size, const std::nothrow_t&) noexcept { return MemCheckNew(Size); }
void operator delete(void* P) noexcept { MemCheckDelete(P); }
void operator delete[](void* P) noexcept { MemCheckDelete(P); }
void operator delete(void* P, size_t) noexcept { MemCheckDelete(P); }
void operator delete[](void* P, size_t) noexcept { MemCheckDelete(P); }
void operator delete(void* P, const std::nothrow_t&) noexcept { MemCheckDelete(P); }
void operator delete[](void* P, const std::nothrow_t&) noexcept { MemCheckDelete(P); }
