/*
 * Threads, locks and semaphores whose waits keep the GUI alive. On the GUI thread a wait polls its
 * condition and pumps events between tries, mostly through WaitUntil; on other threads it blocks.
 * The pump hook supplied from outside tells which thread is which and does the pumping. Scopes
 * record the nested waits and pumps in Loops, whose innermost entry decides whether mouse and key
 * input is held back.
 */
#include "wlib/thread.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace wlib {
namespace {
PumpHook Hook;
void (*ReportFn)(const char*) = nullptr;
}

void SetPumpHook(const PumpHook& hook) { Hook = hook; }
bool OnPumpingThread()
{
    // Once the program is quitting this turns false even on the GUI thread, and waits sleep or
    // block instead of pumping.
    return Hook.IsGuiThread && Hook.IsGuiThread() && !(Hook.Quitting && Hook.Quitting());
}
namespace {
int WaitDepth = 0;   // GUI thread only
void (*WaitsDone)() = nullptr;
// The nested loops and pumps running on the GUI thread, innermost last.
struct Loop {
    // Null for a loop without a name, such as a pump.
    const char* What;
    WaitInput Input;
};
// Used without a lock, so scopes belong on the GUI thread and must end in the reverse order of
// their creation.
std::vector<Loop> Loops;
void (*InputFreed)() = nullptr;
// Ends the innermost loop; tells when it held input back and input now goes through.
void PopLoop()
{
    const bool held = Loops.back().Input == WaitInput::Held;
    Loops.pop_back();
    // Popping a held loop from inside another held one frees nothing; the hook runs only if the
    // loop now innermost is free or none is left.
    if (held && InputFreed && (Loops.empty() || Loops.back().Input == WaitInput::Free)) InputFreed();
}
}
void SetInputFreedHook(void (*hook)()) { InputFreed = hook; }

void PumpOnce(int ms)
{
    if (!Hook.Pump) return;
    // Pending events run here with mouse and keys held back.
    InputScope held(WaitInput::Held);
    Hook.Pump(ms);
}

WaitScope::WaitScope(const char* what, WaitInput input)
{
    ++WaitDepth;
    Loops.push_back({what, input});
}
WaitScope::~WaitScope()
{
    PopLoop();
    // The loop is popped first, so the waits-done hook sees neither this wait in the list nor in
    // the depth.
    if (--WaitDepth == 0 && WaitsDone) WaitsDone();
}
int GetWaitDepth() { return WaitDepth; }

InputScope::InputScope(WaitInput input, const char* what) { Loops.push_back({what, input}); }
InputScope::~InputScope() { PopLoop(); }

const char* InputHeldBy()
{
    // Only the innermost loop counts: a free loop inside a held one lets input through.
    if (Loops.empty() || Loops.back().Input == WaitInput::Free) return nullptr;
    // A pump names no wait of its own: the wait it serves is the one around it.
    for (auto it = Loops.rbegin(); it != Loops.rend() && it->Input == WaitInput::Held; ++it)
        if (it->What) return it->What;
    return "a pumping wait";
}

std::string DescribeWaits()
{
    std::string out;
    for (const Loop& l : Loops) {
        if (!out.empty()) out += " > ";
        out += l.What ? l.What : "pump";
        out += l.Input == WaitInput::Held ? " held" : " free";
    }
    return out;
}
void SetWaitsDoneHook(void (*hook)()) { WaitsDone = hook; }

void SetReportHandler(void (*fn)(const char*)) { ReportFn = fn; }
void Report(const char* text)
{
    if (ReportFn) ReportFn(text);
    else std::fprintf(stderr, "wlib: %s\n", text);
}

void Fatal(const char* text)
{
    std::fprintf(stderr, "wlib: %s\nABNORMAL TERMINATION\n", text);
    std::fflush(stderr);
    _exit(255);
}

// Waits until done() holds or ms elapse, pumping when on the GUI thread.
static bool WaitUntil(const std::function<bool()>& done, int ms, const char* what)
{
    using clock = std::chrono::steady_clock;
    // For a negative ms the end time is a dummy that is never looked at.
    auto end = clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    std::unique_ptr<WaitScope> scope;
    // Registered once for the whole wait, while each PumpOnce adds its own short-lived entry.
    if (OnPumpingThread()) scope = std::make_unique<WaitScope>(what);
    // The condition is tried before the clock, so ms = 0 makes exactly one try and a late success
    // still counts.
    while (!done()) {
        if (ms >= 0 && clock::now() >= end) return false;
        // Asked anew in each round, because quitting may begin while events are pumped.
        if (OnPumpingThread()) PumpOnce(5);
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
}  // namespace wlib

bool WCriticalSection::Enter()
{
    if ((Flags & WCS_GUI_PUMPS) && wlib::OnPumpingThread()) {
        // A free lock is taken at once, without registering a wait or running events.
        if (M.try_lock()) return true;
        // Blocking here could deadlock if the owner needs the GUI thread to go on; pumping lets
        // its requests through.
        wlib::WaitScope scope("WCriticalSection::Enter");
        while (!M.try_lock()) wlib::PumpOnce(2);
        return true;
    }
    M.lock();
    return true;
}

bool WCriticalSection::TryEnter() { return M.try_lock(); }

bool WCriticalSection::Exit()
{
    M.unlock();
    return true;
}

void WEventSemaphore::Set()
{
    std::lock_guard<std::mutex> l(M);
    Signalled = true;
    // A manual event stays set and releases all waiters; an automatic one is used up by a single
    // waiter, so one wake-up is enough.
    if (Manual) C.notify_all();
    else C.notify_one();
}

void WEventSemaphore::Reset()
{
    std::lock_guard<std::mutex> l(M);
    Signalled = false;
}

bool WEventSemaphore::Wait(int ms)
{
    // Tests and consumes the signal in one step. The caller must hold M, or two waiters could take
    // the same automatic signal.
    auto take = [this] {
        if (!Signalled) return false;
        if (!Manual) Signalled = false;
        return true;
    };
    if (wlib::OnPumpingThread()) {
        // The lock is held only during each try, never while pumping, so Set can get in from any
        // thread.
        return wlib::WaitUntil([&] { std::lock_guard<std::mutex> l(M); return take(); }, ms, "WEventSemaphore::Wait");
    }
    std::unique_lock<std::mutex> l(M);
    if (ms < 0) {
        C.wait(l, [&] { return Signalled; });
        return take();
    }
    if (!C.wait_for(l, std::chrono::milliseconds(ms), [&] { return Signalled; })) return false;
    return take();
}

void WSemaphore::Release(int n)
{
    std::lock_guard<std::mutex> l(M);
    Count += n;
    // Several units may have been added, so all waiters wake up and each checks the count again.
    C.notify_all();
}

bool WSemaphore::Wait(int ms)
{
    if (wlib::OnPumpingThread()) {
        // Testing and taking a unit happen under one lock, so two waiters cannot take the same
        // unit.
        return wlib::WaitUntil([&] {
            std::lock_guard<std::mutex> l(M);
            if (Count <= 0) return false;
            --Count;
            return true;
        }, ms, "WSemaphore::Wait");
    }
    std::unique_lock<std::mutex> l(M);
    auto ready = [&] { return Count > 0; };
    if (ms < 0) C.wait(l, ready);
    else if (!C.wait_for(l, std::chrono::milliseconds(ms), ready)) return false;
    --Count;
    return true;
}

void WSleep(int ms)
{
    // WSleep does not pump, so a long sleep would freeze the windows; exactly 1000 ms is still
    // allowed.
    if (ms > 1000 && wlib::OnPumpingThread()) wlib::Fatal("WSleep longer than 1000 ms on the GUI thread");
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

WThread::~WThread()
{
    if (!T.joinable()) return;
    // On the GUI thread this wait pumps, so a thread that needs the GUI to finish can still do so.
    if (!Wait(10000)) {
        wlib::Report("a thread did not end within 10 s and was detached");
        T.detach();
        return;
    }
    T.join();
}

bool WThread::Create(WThreadRoutine routine, void* arg)
{
    {
        std::lock_guard<std::mutex> l(S->M);
        if (S->Running) return false;
    }
    // The previous routine has ended but its std::thread is still joinable, and assigning over a
    // joinable one would terminate the program.
    if (T.joinable()) T.join();
    {
        std::lock_guard<std::mutex> l(S->M);
        // Set before the thread starts, so a Wait right after Create cannot mistake it for
        // finished.
        S->Running = true;
        S->ExitCode = 0;
    }
    try {
        // The thread works through its own copy of the state pointer and not through this object,
        // which may be destroyed after a detach.
        T = std::thread([st = S, routine = std::move(routine), arg] {
            unsigned long code = routine(arg);
            std::lock_guard<std::mutex> l(st->M);
            st->ExitCode = code;
            st->Running = false;
            st->C.notify_all();
        });
    } catch (...) {
        // std::thread throws when no thread can be created; the flag is taken back so that Create
        // can be tried again.
        std::lock_guard<std::mutex> l(S->M);
        S->Running = false;
        return false;
    }
    return true;
}

bool WThread::GetActive() const
{
    std::lock_guard<std::mutex> l(S->M);
    return S->Running;
}

unsigned long WThread::GetExitCode() const
{
    std::lock_guard<std::mutex> l(S->M);
    return S->ExitCode;
}

bool WThread::Wait(int ms)
{
    if (wlib::OnPumpingThread()) return wlib::WaitUntil([this] { return !GetActive(); }, ms, "WThread::Wait");
    std::unique_lock<std::mutex> l(S->M);
    auto done = [this] { return !S->Running; };
    if (ms < 0) S->C.wait(l, done);
    else if (!S->C.wait_for(l, std::chrono::milliseconds(ms), done)) return false;
    return true;
}
