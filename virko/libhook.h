// The check-failure routine of a shared library: its Init installs it into
// CheckFailed, and a failed check inside the library then goes to the host's
// callback (one text) or, without one, to the routine that was in force
// before; either way the process ends.
//
// Each library keeps its own state and its own routine: a shared library
// carries its own copy of this code, and where several libraries are linked
// into one program (statically) each still has an instance of its own,
// LibraryHook<Tag> with a tag type of the library's.
#pragma once

#include "virko/check.h"

// The host's routine: one argument, the complete text of the failed check.
using HookCallback = void (*)(const char* Text);

// Where the kind and the condition text go before the callback is called.
enum class HookEcho {
    None,    // nowhere
    Stderr,  // to the standard error stream, "%s%s" without a line end
};

struct HookState {
    HookCallback Callback = nullptr;
    CheckFailedFunc Saved = nullptr;  // the routine in force before the first install
    HookEcho Echo = HookEcho::None;
};

// Stores Callback (null is allowed) and installs Own into CheckFailed. The
// routine in force is saved unless it is Own itself, so a second install
// keeps the routine saved by the first.
void HookInstall(HookState& State, CheckFailedFunc Own, HookCallback Callback, HookEcho Echo);

// The body of a library's routine: formats the five values into one text for
// the callback ("%s%s (= %d), file %s, line %d", or without the code part
// when the code is 0), or hands them to the saved routine; then writes
// "ABNORMAL TERMINATION" and ends the process with exit code 255.
[[noreturn]] void HookReport(const HookState& State, const char* Kind, const char* Message, int Code,
                             const char* File, int Line);

template <class Tag>
class LibraryHook {
public:
    static void Install(HookCallback Callback, HookEcho Echo) { HookInstall(State, &Routine, Callback, Echo); }
    static void ClearCallback() { State.Callback = nullptr; }
    static CheckFailedFunc Saved() { return State.Saved; }
    static bool Installed() { return CheckFailed == &Routine; }

private:
    static void Routine(const char* Kind, const char* Message, int Code, const char* File, int Line)
    {
        HookReport(State, Kind, Message, Code, File, Line);
    }
    static inline HookState State;
};
