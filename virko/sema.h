// Locks and semaphores: mutex, manual-reset event, counting semaphore and
// critical section.
//
// Mutex, EventSem and Semaphore may carry a name; objects created with the
// same non-empty name in one process share one underlying object. An empty
// name means unnamed. Waits take a time-out in milliseconds: negative waits
// without limit, 0 tests and returns at once. A wait that times out returns 0.
#pragma once

#include <memory>

class String;
struct SemaHandle;

// A recursive mutex. A mutex whose owning thread ended while holding it is
// "abandoned"; the next Down acquires it and reports success.
class Mutex {
public:
    explicit Mutex(int InitialOwner = 0);
    Mutex(const String& Name, int InitialOwner);
    Mutex(const char* Name, int InitialOwner);
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    int Down(int Timeout);  // 1 acquired (also when abandoned), 0 time-out
    void Up();

private:
    void Create(const char* Name, int InitialOwner);
    std::shared_ptr<SemaHandle> Handle;
};

// A manual-reset event: stays signalled until Reset and releases every waiter.
class EventSem {
public:
    explicit EventSem(int InitialState = 0);
    EventSem(const String& Name, int InitialState);
    EventSem(const char* Name, int InitialState);
    virtual ~EventSem();
    EventSem(const EventSem&) = delete;
    EventSem& operator=(const EventSem&) = delete;

    void Set();
    void Reset();
    int Wait(int Timeout);  // 1 signalled, 0 time-out

private:
    void Create(const char* Name, int InitialState);
    std::shared_ptr<SemaHandle> Handle;
};

// A counting semaphore with a maximum count.
class Semaphore {
public:
    Semaphore(int InitialCount, int MaxCount);
    Semaphore(const String& Name, int InitialCount, int MaxCount);
    Semaphore(const char* Name, int InitialCount, int MaxCount);
    virtual ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void Up(int Count = 1);  // beyond the maximum is a failed check; nothing is added
    int Down(int Timeout);   // 1 a unit was taken, 0 time-out

private:
    void Create(const char* Name, int InitialCount, int MaxCount);
    std::shared_ptr<SemaHandle> Handle;
};

// A recursive in-process lock without time-out.
class CriticalSection {
public:
    CriticalSection();
    virtual ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter();
    void Leave();

private:
    struct Impl;
    Impl* Section;
};
