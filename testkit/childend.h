// The end of a program a test started: waited for with a bound, so that a
// program that does not end fails its test at once with a clear text instead
// of holding the run until ctest's time-out. A program past the bound is
// killed (SIGKILL) and reaped, so that it does not outlive the test.
#pragma once
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>

namespace testkit {

// How Pid ended: "exit N" or "signal N (NAME)"; "did not end within S s"
// followed by After (" after SIGTERM") when it had not ended in Seconds.
inline std::string WaitEnd(pid_t Pid, int Seconds, const std::string& After = "")
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(Pid, &status, WNOHANG);
        if (r == Pid)
            break;
        if (r < 0)
            return std::string("cannot wait: ") + std::strerror(errno);
        if (std::chrono::steady_clock::now() > end) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &status, 0);
            return "did not end within " + std::to_string(Seconds) + " s" + After;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return "signal " + std::to_string(WTERMSIG(status)) + " (SIG" + (name ? name : "?") + ")";
    }
    return "status " + std::to_string(status);
}

// Sends Signal to Pid and waits for its end as WaitEnd does: a program that
// stops cleanly gives "exit 0".
inline std::string StopChild(pid_t Pid, int Signal = SIGTERM, int Seconds = 20)
{
    kill(Pid, Signal);
    const char* name = sigabbrev_np(Signal);
    return WaitEnd(Pid, Seconds, std::string(" after SIG") + (name ? name : "?"));
}

}  // namespace testkit
