// The libraries' shared check-failure routine.
#include "virko/libhook.h"

#include <cstdio>
#include <unistd.h>

void HookInstall(HookState& State, CheckFailedFunc Own, HookCallback Callback, HookEcho Echo)
{
    State.Callback = Callback;
    State.Echo = Echo;
    // A second install finds its own routine in force: the routine saved by
    // the first stays, or a failed check would come back here for ever.
    if (CheckFailed != Own)
        State.Saved = CheckFailed;
    CheckFailed = Own;
}

void HookReport(const HookState& State, const char* Kind, const char* Message, int Code, const char* File,
                int Line)
{
    if (State.Callback) {
        if (State.Echo == HookEcho::Stderr)
            std::fprintf(stderr, "%s%s", Kind, Message);
        // Static: the routine may run on a thread with little stack left.
        static char text[2048];
        if (Code != 0)
            std::snprintf(text, sizeof text, "%s%s (= %d), file %s, line %d", Kind, Message, Code, File, Line);
        else
            std::snprintf(text, sizeof text, "%s%s, file %s, line %d", Kind, Message, File, Line);
        State.Callback(text);
    } else if (State.Saved) {
        State.Saved(Kind, Message, Code, File, Line);
    }
    std::fputs("ABNORMAL TERMINATION\n", stderr);
    std::fflush(stderr);
    _exit(255);
}
