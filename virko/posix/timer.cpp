// The monotonic clock, timers and delays.
#include "virko/timer.h"

#include "virko/app.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <pthread.h>

namespace {

// Atomic, so one thread may replace the routine while another is in a delay; SetIdleRoutine turns
// null into AppIdle.
std::atomic<IdleRoutine> Idle{&AppIdle};

void CallIdle()
{
    if (IdleRoutine r = Idle.load())
        r();
}

void SleepMs(unsigned Ms)
{
    timespec ts{time_t(Ms / 1000), long(Ms % 1000) * 1000000L};
    // A signal may end the sleep early; sleep the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

} // namespace

double ClockSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void SetIdleRoutine(IdleRoutine Routine) { Idle.store(Routine ? Routine : &AppIdle); }

unsigned Delay(unsigned Milliseconds, int DoIdle)
{
    if (Milliseconds > 100 && DoIdle) {
        // Slices of at most 100 ms let the idle routine run during a long delay: 250 sleeps 100,
        // 100 and 50, with a call after each. The routine's own time comes on top of the total.
        for (unsigned rest = Milliseconds; rest > 0;) {
            unsigned step = std::min(rest, 100u);
            Delay(step, DoIdle);
            rest -= step;
        }
    } else {
        SleepMs(Milliseconds);
        if (DoIdle)
            CallIdle();
    }
    return Milliseconds;
}

double DelayUntil(double T, int DoIdle)
{
    double start = ClockSeconds();
    if (T <= start)
        return 0.0;
    // T is on the ClockSeconds scale. The cast drops the fraction of a millisecond, so 2.7 ms left
    // asks for a sleep of 2.
    Delay(unsigned((T - start) * 1000.0), DoIdle);
    return ClockSeconds() - start;
}

Timer::Timer(int aAutoRestart) : StartTime(ClockSeconds()), Timeout(0.0), AutoRestart(aAutoRestart == 1) {}

Timer::Timer(double aTimeout, int aAutoRestart)
    : StartTime(ClockSeconds()), Timeout(aTimeout), AutoRestart(aAutoRestart == 1)
{
}

void Timer::Start(double aTimeout)
{
    StartTime = ClockSeconds();
    Timeout = aTimeout;
}

void Timer::Reset() { StartTime = ClockSeconds(); }

double Timer::TimeLeft() const
{
    double left = StartTime + Timeout - ClockSeconds();
    return left > 0.0 ? left : 0.0;
}

int Timer::Expired()
{
    double t;
    return Expired(t);
}

// Time gets the seconds left when the result is 0, but the seconds since the start when it is 1.
int Timer::Expired(double& Time)
{
    double now = ClockSeconds();
    if (now < StartTime + Timeout) {
        Time = StartTime + Timeout - now;
        return 0;
    }
    Time = now - StartTime;
    // Restarts from now, not from the missed deadline: a 2 s timer checked at 3.5 s next expires
    // at 5.5 s.
    if (AutoRestart)
        StartTime = now;
    return 1;
}

double Timer::Wait(int DoIdle)
{
    double left = TimeLeft();
    if (left > 0.0)
        Delay(unsigned(left * 1000.0), DoIdle);
    double now = ClockSeconds();
    double elapsed = now - StartTime;
    if (AutoRestart)
        StartTime = now;
    return elapsed;
}
