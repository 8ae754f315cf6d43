// The high-resolution clock, timers and delays.
#pragma once

// Seconds since an arbitrary origin, from a monotonic high-resolution clock.
double ClockSeconds();

// A timer runs from construction; it has no stopped state.
class Timer {
public:
    explicit Timer(int AutoRestart = 0);
    Timer(double Timeout, int AutoRestart);
    virtual ~Timer() = default;
    Timer(const Timer&) = default;
    Timer& operator=(const Timer&) = default;

    void Start(double Timeout);  // restart with a new time-out
    void Reset();                // restart, time-out kept
    double GetTimeout() const { return Timeout; }
    double TimeLeft() const;     // 0 once expired
    // 1 once now >= start + time-out; with auto restart the next period
    // counts from the moment the expiry was seen.
    int Expired();
    // As Expired; Time receives the time left, or when expired the time
    // elapsed since the start.
    int Expired(double& Time);
    // Delays for the time left and returns the seconds elapsed since the start.
    double Wait(int CallIdle);

private:
    double StartTime;
    double Timeout;
    int AutoRestart;
};

// Sleeps Milliseconds and returns it. With CallIdle the wait goes in steps of
// at most 100 ms and the idle routine runs after each step.
unsigned Delay(unsigned Milliseconds, int CallIdle);

// Delays until the clock reads T (seconds); returns the seconds waited.
double DelayUntil(double T, int CallIdle);

// The idle routine that Delay calls: AppIdle, the application object's idle
// operation (nothing where a program has none). Null restores AppIdle.
using IdleRoutine = void (*)();
void SetIdleRoutine(IdleRoutine Routine);
