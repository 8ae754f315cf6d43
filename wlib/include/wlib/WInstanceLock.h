// One running instance per user and name: a lock file in the user's private
// runtime folder, and a socket beside it through which a later instance asks
// the first one to come to the front.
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
    // listens for raise requests (GUI thread). False with Error() empty:
    // another instance holds it. False with Error() set: the lock could not
    // be taken at all (the folder and the system's reason).
    bool Acquire();
    bool IsHeld() const;
    const WString& Error() const;
    // Set by Acquire when $XDG_RUNTIME_DIR is not private and the lock went
    // to the program's own folder instead: which folder, why, and where.
    const WString& Notice() const;
    // From a later instance: asks the holder to come to the front.
    bool RaiseFirst();
    // In the holder: it is closing (its window gone, its last words maybe
    // still waiting for the user); a later instance learns it from
    // HolderIsClosing until the lock is free.
    void MarkClosing();
    // From a later instance that did not get the lock: the holder has said
    // that it is closing.
    bool HolderIsClosing() const;
    // In the holder: another instance asked.
    WEventSlot<WEventData> RaiseEvent;
    // The folder of the lock and the socket: $XDG_RUNTIME_DIR when it is the
    // user's own and private, else v560-<uid> under $TMPDIR (an absolute
    // name of a folder that is the user's, or shared with the sticky bit, and
    // writable) or /tmp, made with mode 0700.
    // Why $XDG_RUNTIME_DIR was passed over goes to *passedOver (empty when it
    // was not set or was taken).
    static WString Folder(WString* passedOver = nullptr);
    // Empty when the folder is a folder of this user that no other user may
    // enter; otherwise the reason, naming the folder.
    static WString WhyNotPrivate(const WString& dir);

    struct Impl;
    std::unique_ptr<Impl> P;
};
