// Locks and semaphores on POSIX threads.
//
// Mutex is a robust recursive pthread mutex, so a mutex left locked by a
// thread that ended is handed to the next waiter as "abandoned". Events and
// semaphores are a mutex, a monotonic condition variable and a counter; their
// waits are cancellation points with cleanup, so a thread ended by a forced
// stop while waiting leaves them usable. Named objects are shared through a
// process-wide registry.
#include "virko/sema.h"

#include "virko/check.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <pthread.h>
#include <string>

struct SemaHandle {
    enum Kind { KMutex, KEvent, KSemaphore } kind;
    pthread_mutex_t m;
    pthread_cond_t c;
    int count = 0;  // event: signalled flag; semaphore: current count
    int max = 0;
    // Mutex: the owning thread and its depth of Down calls, so that an Up by
    // another thread is refused without touching the lock.
    std::atomic<const void*> owner{nullptr};
    int depth = 0;

    explicit SemaHandle(Kind k) : kind(k)
    {
        pthread_mutexattr_t ma;
        pthread_mutexattr_init(&ma);
        if (k == KMutex) {
            pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_RECURSIVE);
            pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
        }
        pthread_mutex_init(&m, &ma);
        pthread_mutexattr_destroy(&ma);
        pthread_condattr_t ca;
        pthread_condattr_init(&ca);
        pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
        pthread_cond_init(&c, &ca);
        pthread_condattr_destroy(&ca);
    }
    ~SemaHandle()
    {
        pthread_cond_destroy(&c);
        pthread_mutex_destroy(&m);
    }
};

namespace {

std::mutex RegistryLock;
std::map<std::string, std::weak_ptr<SemaHandle>>& Registry()
{
    static std::map<std::string, std::weak_ptr<SemaHandle>> r;
    return r;
}

// Returns the handle of that name, or a new one. Created tells which.
std::shared_ptr<SemaHandle> Acquire(const char* Name, SemaHandle::Kind Kind, bool& Created)
{
    Created = true;
    if (!Name || !*Name)
        return std::make_shared<SemaHandle>(Kind);
    std::lock_guard<std::mutex> g(RegistryLock);
    std::string key = std::to_string(Kind) + ":" + Name;
    auto& slot = Registry()[key];
    if (auto h = slot.lock()) {
        Created = false;
        return h;
    }
    auto h = std::make_shared<SemaHandle>(Kind);
    slot = h;
    return h;
}

timespec Deadline(int TimeoutMs, clockid_t Clock)
{
    timespec ts;
    clock_gettime(Clock, &ts);
    ts.tv_sec += TimeoutMs / 1000;
    ts.tv_nsec += long(TimeoutMs % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

void UnlockCleanup(void* m)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m));
}

// Waits on H's condition until Ready(H) or the time-out; returns Ready(H).
// Runs with H->m locked; a cancellation during the wait unlocks it.
template <typename Pred>
bool WaitFor(SemaHandle* H, int Timeout, Pred Ready)
{
    bool ok = Ready(H);
    if (ok || Timeout == 0)
        return ok;
    timespec until = Deadline(Timeout < 0 ? 0 : Timeout, CLOCK_MONOTONIC);
    pthread_cleanup_push(UnlockCleanup, &H->m);
    while (!(ok = Ready(H))) {
        int rc = Timeout < 0 ? pthread_cond_wait(&H->c, &H->m)
                             : pthread_cond_timedwait(&H->c, &H->m, &until);
        if (rc == ETIMEDOUT) {
            ok = Ready(H);
            break;
        }
    }
    pthread_cleanup_pop(0);
    return ok;
}

} // namespace

// ---- Mutex

Mutex::Mutex(int InitialOwner) { Create(nullptr, InitialOwner); }
Mutex::Mutex(const char* Name, int InitialOwner) { Create(Name, InitialOwner); }
Mutex::~Mutex() = default;

void Mutex::Create(const char* Name, int InitialOwner)
{
    bool created;
    Handle = Acquire(Name, SemaHandle::KMutex, created);
    Check("Check failed: ", "Handle->H != 0", Handle == nullptr, VIRKO_FILE, __LINE__);
    if (created && InitialOwner)
        Down(-1);
}

namespace {
// Identifies the calling thread.
const void* Self()
{
    static thread_local char id;
    return &id;
}
} // namespace

int Mutex::Down(int Timeout)
{
    int rc;
    if (Timeout < 0) {
        rc = pthread_mutex_lock(&Handle->m);
    } else if (Timeout == 0) {
        rc = pthread_mutex_trylock(&Handle->m);
    } else {
        timespec until = Deadline(Timeout, CLOCK_REALTIME);
        rc = pthread_mutex_timedlock(&Handle->m, &until);
    }
    switch (rc) {
    case 0:
        if (Handle->owner.load() == Self()) {
            ++Handle->depth;
        } else {
            Handle->owner.store(Self());
            Handle->depth = 1;
        }
        return 1;
    case EOWNERDEAD:  // the owner ended while holding it: ours now
        pthread_mutex_consistent(&Handle->m);
        Handle->owner.store(Self());
        Handle->depth = 1;
        return 1;
    case EBUSY:
    case ETIMEDOUT:
        return 0;
    default:
        CheckFailed("Internal error: ", "Mutex::Down: WAIT_FAILED or bad return code", 0, VIRKO_FILE,
                    __LINE__);
        return 0;
    }
}

void Mutex::Up()
{
    bool owned = Handle->owner.load() == Self() && Handle->depth > 0;
    int rc = -1;
    if (owned) {
        if (--Handle->depth == 0)
            Handle->owner.store(nullptr);
        rc = pthread_mutex_unlock(&Handle->m);
    }
    Check("Check failed: ", "ReleaseMutex (Handle->H) != FALSE", rc != 0, VIRKO_FILE, __LINE__);
}

// ---- EventSem

EventSem::EventSem(int InitialState) { Create(nullptr, InitialState); }
EventSem::EventSem(const char* Name, int InitialState) { Create(Name, InitialState); }
EventSem::~EventSem() = default;

void EventSem::Create(const char* Name, int InitialState)
{
    bool created;
    Handle = Acquire(Name, SemaHandle::KEvent, created);
    Check("Check failed: ", "Handle->H != 0", Handle == nullptr, VIRKO_FILE, __LINE__);
    if (created)
        Handle->count = InitialState ? 1 : 0;
}

void EventSem::Set()
{
    pthread_mutex_lock(&Handle->m);
    Handle->count = 1;
    pthread_cond_broadcast(&Handle->c);
    pthread_mutex_unlock(&Handle->m);
}

void EventSem::Reset()
{
    pthread_mutex_lock(&Handle->m);
    Handle->count = 0;
    pthread_mutex_unlock(&Handle->m);
}

int EventSem::Wait(int Timeout)
{
    pthread_mutex_lock(&Handle->m);
    bool ok = WaitFor(Handle.get(), Timeout, [](SemaHandle* h) { return h->count != 0; });
    pthread_mutex_unlock(&Handle->m);
    return ok ? 1 : 0;
}

// ---- Semaphore

Semaphore::Semaphore(int InitialCount, int MaxCount) { Create(nullptr, InitialCount, MaxCount); }
Semaphore::Semaphore(const char* Name, int InitialCount, int MaxCount)
{
    Create(Name, InitialCount, MaxCount);
}
Semaphore::~Semaphore() = default;

void Semaphore::Create(const char* Name, int InitialCount, int MaxCount)
{
    bool created;
    Handle = Acquire(Name, SemaHandle::KSemaphore, created);
    bool bad = Handle == nullptr || MaxCount <= 0 || InitialCount < 0 || InitialCount > MaxCount;
    Check("Check failed: ", "Handle->H != 0", bad, VIRKO_FILE, __LINE__);
    if (created && !bad) {
        Handle->count = InitialCount;
        Handle->max = MaxCount;
    }
}

void Semaphore::Up(int Count)
{
    pthread_mutex_lock(&Handle->m);
    bool ok = Count > 0 && Handle->count <= Handle->max - Count;
    if (ok) {
        Handle->count += Count;
        pthread_cond_broadcast(&Handle->c);
    }
    pthread_mutex_unlock(&Handle->m);
    Check("Check failed: ", "ReleaseSemaphore (Handle->H, Count, 0) != FALSE", !ok, VIRKO_FILE,
          __LINE__);
}

int Semaphore::Down(int Timeout)
{
    pthread_mutex_lock(&Handle->m);
    bool ok = WaitFor(Handle.get(), Timeout, [](SemaHandle* h) { return h->count > 0; });
    if (ok)
        --Handle->count;
    pthread_mutex_unlock(&Handle->m);
    return ok ? 1 : 0;
}

// ---- CriticalSection

struct CriticalSection::Impl {
    std::recursive_mutex m;
};

CriticalSection::CriticalSection() : Section(new Impl) {}
CriticalSection::~CriticalSection() { delete Section; }
void CriticalSection::Enter() { Section->m.lock(); }
void CriticalSection::Leave() { Section->m.unlock(); }
