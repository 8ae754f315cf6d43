// One running instance per user: a lock file in the user's private runtime
// folder, and a socket beside it through which a later instance asks the
// first one to come to the front.
#pragma once

#include <memory>

#include "wlib/event.h"
#include "wlib/string.h"

class WInstanceLock {
public:
    explicit WInstanceLock(const WString& name);
    ~WInstanceLock();
    WInstanceLock(const WInstanceLock&) = delete;
    WInstanceLock& operator=(const WInstanceLock&) = delete;

    // True when no other instance holds the lock; this one then holds it and
    // listens for raise requests (GUI thread).
    bool Acquire();
    bool IsHeld() const;
    // From a later instance: asks the holder to come to the front.
    bool RaiseFirst();
    // In the holder: another instance asked.
    WEventSlot<WEventData> RaiseEvent;
    // The folder of the lock and the socket: $XDG_RUNTIME_DIR, else
    // /tmp/v560-<uid>, made with mode 0700.
    static WString Folder();

    struct Impl;
    std::unique_ptr<Impl> P;
};
