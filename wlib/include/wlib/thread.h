// Threads, critical sections and semaphores of the W layer (no GUI needed).
// A wait on the GUI thread keeps the GUI event loop running through the pump
// hook that the GUI part installs; mouse and keyboard input wait meanwhile.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "wlib/string.h"

namespace wlib {

// Installed by the GUI part: IsGuiThread answers for the calling thread, Pump
// runs pending non-input events once (waiting at most ms for one).
struct PumpHook {
    bool (*IsGuiThread)() = nullptr;
    void (*Pump)(int ms) = nullptr;
    bool (*Quitting)() = nullptr;
};
void SetPumpHook(const PumpHook& hook);
bool OnPumpingThread();   // true on the GUI thread while a GUI exists
void PumpOnce(int ms);

// Whether a nested loop lets the user's mouse and keys through: a modal
// window's loop does (to that window), a wait of the program's own does not.
enum class WaitInput { Held, Free };

// Nested loops on the GUI thread: pumping waits and modal dialogs count while
// they run. Closes of modeless windows and DeleteLater wait until none runs;
// the GUI part installs the hook that then delivers them. what names the
// wait where a report needs it (a string that lives, such as a literal).
class WaitScope {
public:
    explicit WaitScope(const char* what = nullptr, WaitInput input = WaitInput::Held);
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};
int GetWaitDepth();
void SetWaitsDoneHook(void (*hook)());

// Marks a stretch of event handling on the GUI thread by whether the user's
// input goes through in it, without counting as a nested wait (a pump of
// pending events once, handling them all once).
class InputScope {
public:
    explicit InputScope(WaitInput input, const char* what = nullptr);
    ~InputScope();
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
};

// The wait that holds back the user's mouse and keys now: the innermost
// nested loop running on the GUI thread holds them back, and this names the
// wait it belongs to ("WThread::Wait"). nullptr when input would go through:
// outside any wait, or in a modal window's loop (to that window).
const char* InputHeldBy();
// Called on the GUI thread when a wait that held back input has ended and
// input goes through again (a user's queued input is served next).
void SetInputFreedHook(void (*hook)());
// The nested loops running now, outermost first, each as its name and
// "held" or "free" ("WaitPumping held > WDialog free"); "" outside any.
std::string DescribeWaits();

// Reports of the W layer that are no programming errors (a thread that would
// not stop, ...). Default: one line on stderr.
void SetReportHandler(void (*fn)(const char* text));
void Report(const char* text);

// Programming errors in the use of the layer: prints and ends with exit code 255.
[[noreturn]] void Fatal(const char* text);

}  // namespace wlib

enum : unsigned { WCS_GUI_PUMPS = 1 };

class WCriticalSection {
public:
    explicit WCriticalSection(unsigned flags = 0) : Flags(flags) {}
    WCriticalSection(const WCriticalSection&) = delete;
    WCriticalSection& operator=(const WCriticalSection&) = delete;
    // Recursive. On the GUI thread a section made with WCS_GUI_PUMPS keeps
    // the event loop running while it waits.
    bool Enter();
    bool TryEnter();
    bool Exit();

private:
    std::recursive_mutex M;
    unsigned Flags;
};

class WEventSemaphore {
public:
    explicit WEventSemaphore(bool manualReset = true, bool initial = false)
        : Manual(manualReset), Signalled(initial) {}
    void Set();
    void Reset();
    // ms < 0: no time limit. True when signalled.
    bool Wait(int ms = -1);

private:
    std::mutex M;
    std::condition_variable C;
    bool Manual;
    bool Signalled;
};

class WSemaphore {
public:
    explicit WSemaphore(int initial = 0) : Count(initial) {}
    void Release(int n = 1);
    bool Wait(int ms = -1);

private:
    std::mutex M;
    std::condition_variable C;
    int Count;
};

// A plain sleep; longer than 1000 ms on the GUI thread is a programming error.
void WSleep(int ms);

class WThread;
using WThreadRoutine = std::function<unsigned long(void* arg)>;

class WThread {
public:
    WThread() = default;
    WThread(const WThread&) = delete;
    WThread& operator=(const WThread&) = delete;
    // A thread still running at destruction is waited for (10 s), then detached.
    ~WThread();

    template <class T>
    bool Create(T* obj, unsigned long (T::*routine)(void*), void* arg = nullptr)
    {
        return Create([obj, routine](void* a) { return (obj->*routine)(a); }, arg);
    }
    bool Create(WThreadRoutine routine, void* arg = nullptr);
    bool GetActive() const;
    // ms < 0: no time limit; true when the thread has ended. Pumps on the GUI thread.
    bool Wait(int ms = -1);
    unsigned long GetExitCode() const;

private:
    // Shared with the running thread, so that a detached thread never
    // touches a destroyed WThread.
    struct State {
        std::mutex M;
        std::condition_variable C;
        bool Running = false;
        unsigned long ExitCode = 0;
    };
    std::shared_ptr<State> S = std::make_shared<State>();
    std::thread T;
};
