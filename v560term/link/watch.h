// Events posted to the main form, and the thread that takes the
// controller's messages out of libcomm's mailbox and posts them.
#pragma once

#include <atomic>
#include <functional>

#include "wlib/string.h"
#include "wlib/thread.h"

class WWindow;

class UsrEvent : public WObject {
public:
    ~UsrEvent() override = default;
    // Runs the event against the window that received it.
    virtual void Dispatch(WWindow* target);
    virtual const char* GetName() const { return "UserEvent"; }
};

class EvControllerMsg : public UsrEvent {
public:
    EvControllerMsg(int32_t code, const WString& text, int32_t lost) : Code(code), Text(text), Lost(lost) {}
    void Dispatch(WWindow* target) override;
    const char* GetName() const override { return "EvControllerMsg"; }
    int32_t Code;
    WString Text;
    int32_t Lost;
};

class EvCommMsg : public UsrEvent {
public:
    EvCommMsg(int32_t kind, const WString& text) : Kind(kind), Text(text) {}
    void Dispatch(WWindow* target) override;
    const char* GetName() const override { return "EvCommMsg"; }
    int32_t Kind;   // 1 received text, 0 connection lost or state text
    WString Text;
};

class EvTabClosed : public UsrEvent {
public:
    explicit EvTabClosed(int32_t tabId) : TabID(tabId) {}
    void Dispatch(WWindow* target) override;
    const char* GetName() const override { return "EvTabClosed"; }
    int32_t TabID;
};

// Posts an event to the main form; without one the event is dropped.
void PostToMainForm(std::unique_ptr<UsrEvent> ev);
// The main form's user-event handler: runs the posted event, which then goes.
void HandleUserEvent(WWindow* mainForm, std::unique_ptr<UsrEvent> ev);

class WatchThread : public WObject {
public:
    WatchThread() = default;
    ~WatchThread() override;
    bool Start();
    void Stop();
    bool IsRunning() const { return T.GetActive(); }
    // On the GUI thread once the link is closed: waits, serving the GUI's
    // queue, until the thread has taken everything the library still holds
    // (the messages and the count of those it dropped) and the main form has
    // handled it, so what the link brought is told before its end is over.
    // At most TimeoutMs; false when that ran out. With the thread stopped
    // (or no main form) nothing is waited for: the one who stopped it owns
    // what the library holds.
    bool Drain(int TimeoutMs);

    // Tests: the pause after a run of messages (default a plain sleep).
    std::function<void(int ms)> Pause;

private:
    unsigned long Routine(void*);
    std::atomic<bool> StopRequest{false};
    // The last drain asked for, and the last one whose end the thread posted.
    std::atomic<uint64_t> DrainAsked{0};
    uint64_t DrainPosted = 0;   // the thread's own
    WThread T;
};

extern WatchThread* WT;
void CreateWatchThread();
bool StartWatchThread();
void StopWatchThread();
void DeleteWatchThread();
