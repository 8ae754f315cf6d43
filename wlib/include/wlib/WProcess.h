// Programs started with an argument vector; no shell ever sees the arguments.
#pragma once

#include <functional>
#include <sys/types.h>

#include "wlib/string.h"

struct WProcessOptions {
    WString WorkingDirectory;        // empty: the caller's
    WVector<WString> Environment;    // "NAME=VALUE" added to (or replacing in) the caller's
};

class WProcess {
public:
    WProcess() = default;
    ~WProcess();
    WProcess(const WProcess&) = delete;
    WProcess& operator=(const WProcess&) = delete;

    // argv[0] is looked up in PATH when it holds no '/'.
    bool Start(const WVector<WString>& argv, const WProcessOptions& options = {});
    // ms < 0: no limit; true when the program has ended. Pumps on the GUI thread.
    bool Wait(int ms = -1);
    bool IsRunning();
    // The exit code, or 128 + signal number for a program ended by a signal.
    int GetExitCode() const { return ExitCode; }
    pid_t GetPid() const { return Pid; }
    // Why the last Start failed: the system's error number (0: no reason, as
    // from the test hook).
    int GetStartError() const { return StartError; }
    // Starts a program nobody waits for; a reaper collects it.
    static bool StartDetached(const WVector<WString>& argv, const WProcessOptions& options = {});

private:
    bool Reap(bool block);
    pid_t Pid = -1;
    int ExitCode = -1;
    int StartError = 0;
};

namespace wlib {
// Test hook: when set, starts are handed to it instead of run; its result is
// the start's result and the process counts as ended with exit code 0.
void SetProcessHook(std::function<bool(const WVector<WString>& argv)> hook);
}
