// Threads on POSIX threads.
//
// Running is set by Start before the thread exists and cleared by the thread
// as its very last step (also when it is cancelled), so a Stop right after
// Start waits for the thread and no Task is freed under a live thread.
//
// A thread may ignore both the stop request and the cancellation (a busy
// loop with no wait in it). Its Task is then destroyed while it runs, so the
// thread reaches its Task only through a record they share: the destructor
// clears the record's owner, and a thread that ends later finds it empty and
// touches nothing that is gone (no Done, no Running).
#include "virko/Task.h"

#include "virko/check.h"
#include "virko/timer.h"

#include <algorithm>
#include <mutex>
#include <pthread.h>
#include <sched.h>

// Shared by a Task and its threads; freed by whichever lets go last.
struct TaskLife {
    std::recursive_mutex lock;  // recursive: Done may destroy its own Task
    Task* owner;                // null once the Task is destroyed
    int users = 1;              // the Task, plus a started thread that has not ended

    explicit TaskLife(Task* t) : owner(t) {}

    // Drops one user; frees the record when it was the last.
    void Release()
    {
        bool last;
        {
            std::lock_guard<std::recursive_mutex> g(lock);
            last = --users == 0;
        }
        if (last)
            delete this;
    }
};

struct TaskHandle {
    pthread_t thread{};
    bool joinable = false;  // a thread was started and not yet joined or detached
    TaskLife* life = nullptr;
};

namespace {

// Stacks below this are too small for the C++ run time (and the sanitizers).
constexpr size_t MinStack = 256 * 1024;

void Join(TaskHandle* H)
{
    if (H->joinable) {
        pthread_join(H->thread, nullptr);
        H->joinable = false;
    }
}

} // namespace

Task::Task(unsigned aStackSize) : StackSize(aStackSize), Handle(new TaskHandle)
{
    Handle->life = new TaskLife(this);
}

Task::~Task()
{
    Stop(2000);
    {
        // From here on a thread that is still running finds no owner.
        std::lock_guard<std::recursive_mutex> g(Handle->life->lock);
        Handle->life->owner = nullptr;
        if (Running.load()) {
            // It ignored both the request and the cancellation; it cannot be
            // waited for without hanging the program.
            pthread_detach(Handle->thread);
            Handle->joinable = false;
        }
    }
    Handle->life->Release();
    Join(Handle);
    delete Handle;
}

void* Task::CreateFunc(void* Arg)
{
    auto* life = static_cast<TaskLife*>(Arg);
    Task* t;
    {
        std::lock_guard<std::recursive_mutex> g(life->lock);
        t = life->owner;
    }
    // Cleared last, also when the thread is ended by a cancellation; the
    // thread's hold on the shared record ends with it.
    pthread_cleanup_push(
        [](void* p) {
            auto* l = static_cast<TaskLife*>(p);
            {
                std::lock_guard<std::recursive_mutex> g(l->lock);
                if (l->owner)
                    l->owner->Running.store(0);
            }
            l->Release();
        },
        life);
    if (t) {
        t->Init();
        t->Run();
        // Done only while the Task exists: the record stays locked so that
        // the destructor waits for it. A cancellation that ends Done at a
        // wait (a forced Stop) unlocks the record on its way out.
        life->lock.lock();
        pthread_cleanup_push([](void* p) { static_cast<TaskLife*>(p)->lock.unlock(); }, life);
        if (life->owner)
            life->owner->Done();
        pthread_cleanup_pop(1);
    }
    pthread_cleanup_pop(1);
    return nullptr;
}

void Task::Start()
{
    Check("Precondition violated: ", "!IsRunning ()", IsRunning() != 0, VIRKO_FILE, __LINE__);
    if (IsRunning())
        return;
    Join(Handle);  // the previous run ended: collect it
    StopRequest.store(0);
    Running.store(1);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::max<size_t>(StackSize, MinStack));
    {
        std::lock_guard<std::recursive_mutex> g(Handle->life->lock);
        Handle->life->users++;
    }
    int rc = pthread_create(&Handle->thread, &attr, CreateFunc, Handle->life);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        Running.store(0);
        Handle->life->Release();
    } else {
        Handle->joinable = true;
    }
    Check("Check failed: ", "_beginthread (CreateFunc, StackSize, this) != (unsigned long)-1",
          rc != 0, VIRKO_FILE, __LINE__);
}

int Task::Stop(unsigned Timeout)
{
    if (!Running.load()) {
        Join(Handle);
        return 0;
    }
    StopRequest.store(1);
    while (Timeout != 0 && Running.load()) {
        unsigned step = std::min(Timeout, 100u);
        Timeout -= step;
        Delay(step, 1);
    }
    if (!Running.load()) {
        Join(Handle);
        return 0;
    }
    // Forced end: the cancellation takes effect at the thread's next wait or
    // sleep; allow it a moment to unwind.
    if (pthread_equal(Handle->thread, pthread_self()))
        return 0;
    pthread_cancel(Handle->thread);
    for (int i = 0; i < 200 && Running.load(); ++i)
        Delay(5, 0);
    if (Running.load())
        return 0;
    Join(Handle);
    return 1;
}

void Task::SetPriority(unsigned Prio)
{
    if (Prio > 3) {
        CheckFailed("Internal error: ", "Task::SetPriority: Invalid priority value", 0, VIRKO_FILE,
                    __LINE__);
        Prio = 1;
    }
    if (!Running.load() || !Handle->joinable)
        return;
    // Raising a priority needs privileges that an ordinary user lacks, so
    // only the idle level is applied; the others keep the normal policy.
    sched_param sp{};
    pthread_setschedparam(Handle->thread, Prio == 0 ? SCHED_IDLE : SCHED_OTHER, &sp);
}
