// Threads on POSIX threads.
//
// Running is set by Start before the thread exists and cleared by the thread
// as its very last step (also when it is cancelled), so a Stop right after
// Start waits for the thread and no Task is freed under a live thread.
#include "virko/task.h"

#include "virko/check.h"
#include "virko/timer.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>

struct TaskHandle {
    pthread_t thread{};
    bool joinable = false;  // a thread was started and not yet joined or detached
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

Task::Task(unsigned aStackSize) : StackSize(aStackSize), Handle(new TaskHandle) {}

Task::~Task()
{
    Stop(2000);
    if (Running.load()) {
        // It ignored both the request and the cancellation; it cannot be
        // waited for without hanging the program.
        pthread_detach(Handle->thread);
        Handle->joinable = false;
    }
    Join(Handle);
    delete Handle;
}

void* Task::CreateFunc(void* Arg)
{
    auto* t = static_cast<Task*>(Arg);
    // Cleared last, also when the thread is ended by a cancellation.
    pthread_cleanup_push([](void* p) { static_cast<Task*>(p)->Running.store(0); }, t);
    t->Init();
    t->Run();
    t->Done();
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
    int rc = pthread_create(&Handle->thread, &attr, CreateFunc, this);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        Running.store(0);
    else
        Handle->joinable = true;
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
