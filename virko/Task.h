// Threads: a Task runs Init, Run and Done on a thread of its own.
//
// Run loops poll StopRequest (IsStopRequested) and end when it is set. Stop
// asks first and, when the thread does not end within the time-out, ends it
// by force (a cancellation that takes effect at the thread's next wait or
// sleep). A class derived from Task must stop the thread in its own
// destructor when Run uses its members: ~Task runs after them.
#pragma once

#include <atomic>
#include <cstdint>

struct TaskHandle;

class Task {
public:
    explicit Task(unsigned StackSize);
    virtual ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    virtual void Init() {}
    virtual void Run() = 0;
    virtual void Done() {}

    // Starts the thread; a running task is a failed precondition.
    virtual void Start();
    // 0 when the thread was not running or ended by itself within Timeout ms;
    // otherwise the success of ending it by force (non-zero).
    virtual int Stop(unsigned Timeout);
    // 0 idle, 1 normal, 2 highest, 3 time-critical (best effort on this platform).
    virtual void SetPriority(unsigned Prio);

    int IsRunning() const { return Running.load(); }
    int IsStopRequested() const { return StopRequest.load(); }

protected:
    uint32_t StackSize;
    std::atomic<int> Running{0};
    std::atomic<int> StopRequest{0};

private:
    static void* CreateFunc(void* Arg);
    TaskHandle* Handle;
};
