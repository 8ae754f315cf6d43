// Locks, semaphores, threads, timers and delays.
#include "virko/check.h"
#include "virko/sema.h"
#include "virko/Task.h"
#include "virko/timer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records failed checks instead of ending the process.
struct CheckRecorder {
    static inline std::vector<std::string> Seen;
    CheckFailedFunc Saved;
    CheckRecorder() : Saved(CheckFailed)
    {
        Seen.clear();
        CheckFailed = [](const char* kind, const char* msg, int, const char*, int) {
            Seen.push_back(std::string(kind) + msg);
        };
    }
    ~CheckRecorder() { CheckFailed = Saved; }
};

// A task whose Run waits for its stop request, or blocks on something.
class TestTask : public Task {
public:
    enum Mode { PollStop, ReturnAtOnce, BlockOnEvent, BlockOnSemaphore, BlockOnMutex };
    explicit TestTask(Mode m) : Task(0x8000), M(m) {}
    ~TestTask() override { Stop(2000); }
    void Init() override { ++Inits; }
    void Run() override
    {
        switch (M) {
        case PollStop:
            while (!IsStopRequested())
                Delay(5, 0);
            break;
        case ReturnAtOnce:
            break;
        case BlockOnEvent:
            Blocker.Wait(-1);
            break;
        case BlockOnSemaphore:
            Sem.Down(-1);
            break;
        case BlockOnMutex:
            Lock.Down(-1);
            break;
        }
    }
    void Done() override { ++Dones; }

    Mode M;
    std::atomic<int> Inits{0}, Dones{0};
    EventSem Blocker{0};
    Semaphore Sem{0, 1};
    Mutex Lock{0};
};

} // namespace

TEST(Locks, MutexIsRecursiveAndExclusive)
{
    Mutex m;
    ASSERT_EQ(m.Down(0), 1);
    ASSERT_EQ(m.Down(-1), 1); // recursive in the owning thread
    int other = -1;
    std::thread([&] { other = m.Down(50); }).join();
    EXPECT_EQ(other, 0);
    m.Up();
    m.Up();
    std::thread([&] { other = m.Down(0); if (other) m.Up(); }).join();
    EXPECT_EQ(other, 1);
}

// ThreadSanitizer does not model a robust mutex taken over from an owner that
// ended (it reports the new owner's unlock as one of an unlocked mutex).
#if defined(__SANITIZE_THREAD__)
constexpr bool TakeOverIsModelled = false;
#else
constexpr bool TakeOverIsModelled = true;
#endif

TEST(Locks, AbandonedMutexIsAcquired)
{
    if (!TakeOverIsModelled) GTEST_SKIP() << "robust mutexes are not modelled by ThreadSanitizer";
    Mutex m;
    std::thread([&] { EXPECT_EQ(m.Down(0), 1); }).join(); // ends while owning it
    EXPECT_EQ(m.Down(1000), 1);
    m.Up();
}

TEST(Locks, ReleaseByNonOwnerFailsCheck)
{
    CheckRecorder rec;
    Mutex m;
    m.Up();
    ASSERT_EQ(rec.Seen.size(), 1u);
    EXPECT_EQ(rec.Seen[0], "Check failed: ReleaseMutex (Handle->H) != FALSE");
}

TEST(Locks, EventStaysSignalledAndReleasesAllWaiters)
{
    EventSem ev(0);
    EXPECT_EQ(ev.Wait(0), 0);
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { released += ev.Wait(5000); });
    Delay(20, 0);
    ev.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 3);
    EXPECT_EQ(ev.Wait(0), 1); // manual reset
    ev.Reset();
    double t0 = ClockSeconds();
    EXPECT_EQ(ev.Wait(60), 0);
    EXPECT_GE(ClockSeconds() - t0, 0.05);
}

TEST(Locks, SemaphoreCountsAndRefusesBeyondMaximum)
{
    CheckRecorder rec;
    Semaphore s(1, 2);
    s.Up(1);
    EXPECT_TRUE(rec.Seen.empty());
    s.Up(1); // would make 3
    ASSERT_EQ(rec.Seen.size(), 1u);
    EXPECT_EQ(rec.Seen[0], "Check failed: ReleaseSemaphore (Handle->H, Count, 0) != FALSE");
    EXPECT_EQ(s.Down(0), 1);
    EXPECT_EQ(s.Down(0), 1);
    EXPECT_EQ(s.Down(30), 0);
}

TEST(Locks, NamedObjectsAreShared)
{
    EventSem a("virko-test-event", 0), b("virko-test-event", 0);
    a.Set();
    EXPECT_EQ(b.Wait(0), 1);
    Semaphore s1("virko-test-sem", 0, 1), s2("virko-test-sem", 0, 1);
    s1.Up(1);
    EXPECT_EQ(s2.Down(0), 1);
    EventSem other("", 0); // empty name: unnamed
    EXPECT_EQ(other.Wait(0), 0);
}

TEST(Locks, CriticalSectionIsRecursive)
{
    CriticalSection cs;
    int counter = 0;
    cs.Enter();
    cs.Enter();
    std::thread t([&] { cs.Enter(); ++counter; cs.Leave(); });
    Delay(20, 0);
    EXPECT_EQ(counter, 0);
    cs.Leave();
    cs.Leave();
    t.join();
    EXPECT_EQ(counter, 1);
}

TEST(Threads, StopRightAfterStart)
{
    for (int i = 0; i < 10; ++i) {
        TestTask t(TestTask::PollStop);
        t.Start();
        EXPECT_EQ(t.IsRunning(), 1);
        EXPECT_EQ(t.Stop(2000), 0);
        EXPECT_EQ(t.IsRunning(), 0);
        EXPECT_EQ(t.Inits, 1);
        EXPECT_EQ(t.Dones, 1);
    }
}

TEST(Threads, RunThatReturnsEndsNormallyAndRestarts)
{
    TestTask t(TestTask::ReturnAtOnce);
    t.Start();
    for (int i = 0; i < 200 && t.IsRunning(); ++i)
        Delay(5, 0);
    EXPECT_EQ(t.IsRunning(), 0);
    EXPECT_EQ(t.Stop(100), 0);
    t.Start(); // allowed again once it ended
    EXPECT_EQ(t.Stop(2000), 0);
    EXPECT_EQ(t.Dones, 2);
}

TEST(Threads, StartWhileRunningFailsPrecondition)
{
    CheckRecorder rec;
    TestTask t(TestTask::PollStop);
    t.Start();
    t.Start();
    ASSERT_EQ(rec.Seen.size(), 1u);
    EXPECT_EQ(rec.Seen[0], "Precondition violated: !IsRunning ()");
    EXPECT_EQ(t.Stop(2000), 0);
}

// A thread blocked on a lock ignores the stop request; Stop ends it by force
// and the lock stays usable.
TEST(Threads, ForcedStopOfBlockedThread)
{
    for (auto mode : {TestTask::BlockOnEvent, TestTask::BlockOnSemaphore}) {
        TestTask t(mode);
        t.Start();
        Delay(20, 0);
        EXPECT_EQ(t.IsRunning(), 1);
        EXPECT_NE(t.Stop(150), 0);
        EXPECT_EQ(t.IsRunning(), 0);
        EXPECT_EQ(t.Dones, 0); // Done does not run on a forced end
        t.Blocker.Set();
        EXPECT_EQ(t.Blocker.Wait(0), 1);
        t.Sem.Up(1);
        EXPECT_EQ(t.Sem.Down(0), 1);
    }
    TestTask t(TestTask::PollStop);
    t.Start();
    EXPECT_EQ(t.Stop(0), 0 + 1); // Stop(0) ends a running task at once
    EXPECT_EQ(t.IsRunning(), 0);
}

// The thread waits on a mutex held elsewhere; the stop request is polled by
// nobody, so the owner releases it and the thread then ends by itself.
TEST(Threads, StopOfThreadWaitingOnMutex)
{
    if (!TakeOverIsModelled) GTEST_SKIP() << "robust mutexes are not modelled by ThreadSanitizer";
    TestTask t(TestTask::BlockOnMutex);
    EventSem held(0);
    std::thread releaser([&] {
        t.Lock.Down(-1);
        held.Set();
        Delay(150, 0);
        t.Lock.Up();
    });
    ASSERT_EQ(held.Wait(2000), 1);
    t.Start();
    EXPECT_EQ(t.Stop(2000), 0);
    releaser.join();
    EXPECT_EQ(t.IsRunning(), 0);
    EXPECT_EQ(t.Dones, 1);
    EXPECT_EQ(t.Lock.Down(1000), 1); // abandoned by the ended thread
    t.Lock.Up();
}

namespace {
std::atomic<int> IdleCalls{0};
}

// Half-second periods: a busy machine may hold the test between two calls
// for a while, never for that long.
TEST(Timers, AutoRestartOnlyWithOne)
{
    Timer restarting(0.5, 1);
    EXPECT_EQ(restarting.Expired(), 0);
    Delay(600, 0);
    EXPECT_EQ(restarting.Expired(), 1);
    EXPECT_EQ(restarting.Expired(), 0); // next period counts from the expiry
    Timer sticky(0.5, 2);
    Delay(600, 0);
    EXPECT_EQ(sticky.Expired(), 1);
    EXPECT_EQ(sticky.Expired(), 1);
    EXPECT_EQ(sticky.TimeLeft(), 0.0);
    double elapsed = 0;
    EXPECT_EQ(sticky.Expired(elapsed), 1);
    EXPECT_GE(elapsed, 0.5);
    // Already expired: returns at once, without a delay (each calls the idle routine).
    SetIdleRoutine([] { ++IdleCalls; });
    IdleCalls = 0;
    sticky.Wait(1);
    EXPECT_EQ(IdleCalls, 0);
    SetIdleRoutine(nullptr);
}

TEST(Timers, WaitAndTimeLeft)
{
    Timer t(0.5, 0);
    double left = 0;
    EXPECT_EQ(t.Expired(left), 0);
    EXPECT_GT(left, 0.0);
    EXPECT_LE(t.TimeLeft(), 0.5);
    EXPECT_GE(t.Wait(0), 0.499); // whole milliseconds: may end just short
    t.Start(10.0);
    EXPECT_EQ(t.GetTimeout(), 10.0);
    EXPECT_EQ(t.Expired(), 0);
    Timer copy = t;
    EXPECT_EQ(copy.GetTimeout(), 10.0);
}

TEST(Timers, DelayCallsIdleAfterEachStep)
{
    SetIdleRoutine([] { ++IdleCalls; });
    struct Case { unsigned ms; int idle; int calls; };
    for (auto c : {Case{250, 1, 3}, Case{250, 0, 0}, Case{100, 1, 1}, Case{0, 1, 1}}) {
        IdleCalls = 0;
        double t0 = ClockSeconds();
        EXPECT_EQ(Delay(c.ms, c.idle), c.ms);
        EXPECT_GE(ClockSeconds() - t0, c.ms / 1000.0 - 0.001);
        EXPECT_EQ(IdleCalls, c.calls) << c.ms << "/" << c.idle;
    }
    SetIdleRoutine(nullptr);
    EXPECT_EQ(DelayUntil(ClockSeconds() - 1.0, 0), 0.0);
    EXPECT_GE(DelayUntil(ClockSeconds() + 0.03, 0), 0.02);
}

namespace {

// A thread that neither polls its stop request nor can be cancelled: it
// spins until the test lets it go, touching nothing of its Task.
std::atomic<bool> DeafRelease{false};
std::atomic<int> DeafStarted{0}, DeafDones{0};

class DeafTask : public Task {
public:
    DeafTask() : Task(0x8000) {}
    void Run() override
    {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        DeafStarted = 1;
        while (!DeafRelease.load())
            std::this_thread::yield();
    }
    void Done() override { ++DeafDones; }
};

int ThreadCount()
{
    // A first thread of the process may bring a helper thread of the runtime
    // with it (ThreadSanitizer's background thread): start and join one once,
    // so that the count compares only the threads the test makes.
    static const bool Settled = [] {
        pthread_t T;
        if (pthread_create(&T, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0)
            pthread_join(T, nullptr);
        return true;
    }();
    (void)Settled;
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

} // namespace

// The thread outlives Stop and its Task; when it ends later it must touch
// nothing of the destroyed Task. The Task lives in a buffer that is filled
// with a pattern after its destructor: any late write shows, and a late
// call through its table of virtual functions crashes.
TEST(Threads, ThreadThatIgnoresStopEndsHarmlesslyAfterItsTask)
{
    alignas(DeafTask) unsigned char Store[sizeof(DeafTask)];
    int Before = ThreadCount();
    DeafRelease = false;
    DeafStarted = 0;
    DeafDones = 0;
    auto* t = new (Store) DeafTask;
    t->Start();
    for (int i = 0; i < 400 && !DeafStarted; ++i)
        Delay(5, 0);
    ASSERT_EQ(DeafStarted, 1);
    EXPECT_EQ(t->Stop(50), 0);
    EXPECT_EQ(t->IsRunning(), 1) << "neither the request nor the cancellation reached it";
    t->~DeafTask();
    std::memset(Store, 0xA5, sizeof Store);

    DeafRelease = true;
    for (int i = 0; i < 400 && ThreadCount() > Before; ++i)
        Delay(5, 0);
    EXPECT_EQ(ThreadCount(), Before) << "the thread ended";
    EXPECT_EQ(DeafDones, 0);
    for (unsigned char c : Store)
        ASSERT_EQ(c, 0xA5) << "the ended thread wrote into its destroyed Task";
}

namespace {
// Run returns at once; Done waits for an event that never comes.
class StuckInDoneTask : public Task {
public:
    StuckInDoneTask() : Task(0x8000) {}
    ~StuckInDoneTask() override { Stop(2000); }
    void Run() override {}
    void Done() override
    {
        InDone = 1;
        Never.Wait(-1);
    }
    std::atomic<int> InDone{0};
    EventSem Never{0};
};
} // namespace

// A forced Stop ends a Done that waits; the Task can then be destroyed and
// restarted without waiting on anything the cancelled Done held.
TEST(Threads, ForcedStopEndsAWaitingDone)
{
    auto t = std::make_unique<StuckInDoneTask>();
    t->Start();
    for (int i = 0; i < 400 && !t->InDone; ++i)
        Delay(5, 0);
    ASSERT_EQ(t->InDone, 1);
    EXPECT_NE(t->Stop(50), 0);
    EXPECT_EQ(t->IsRunning(), 0);
    t->InDone = 0;
    t->Start();
    for (int i = 0; i < 400 && !t->InDone; ++i)
        Delay(5, 0);
    EXPECT_EQ(t->InDone, 1) << "a second run reaches Done again";
    t.reset();   // ends the second run by force and returns
}
