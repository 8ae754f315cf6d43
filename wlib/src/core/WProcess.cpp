/*
 * Starts child processes with posix_spawnp and collects their exit codes with waitpid. Reap does
 * the collecting, and IsRunning, Wait and the destructor go through it, so asking whether a
 * program runs also stores its exit code once it has ended. A hook, when set, takes the place of
 * spawning for both ways of starting. A wait on the GUI thread polls and pumps events instead of
 * blocking.
 */
#include "wlib/WProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "wlib/thread.h"

extern char** environ;

namespace wlib {
namespace {
std::function<bool(const WVector<WString>&)> Hook;

// The new process, or -1 with the reason in *error.
pid_t Spawn(const WVector<WString>& argv, const WProcessOptions& o, int* error = nullptr)
{
    if (argv.empty()) {
        if (error) *error = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    for (const WString& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const WString& add : o.Environment) {
            size_t eq = add.str().find('=');
            // The comparison includes the equals sign, so an added "PATH=x" replaces "PATH=..."
            // but leaves "PATHEXT=..." alone.
            if (eq != std::string::npos && entry.compare(0, eq + 1, add.str(), 0, eq + 1) == 0) replaced = true;
        }
        if (!replaced) envStore.push_back(entry);
    }
    for (const WString& add : o.Environment) envStore.push_back(add.str());
    std::vector<char*> env;
    // Pointers are taken only now that envStore is complete; a later push_back could move the
    // strings and leave them dangling.
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!o.WorkingDirectory.IsEmpty()) posix_spawn_file_actions_addchdir_np(&fa, o.WorkingDirectory.c_str());
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0 && error) *error = rc;
    return rc == 0 ? pid : -1;
}
}  // namespace

void SetProcessHook(std::function<bool(const WVector<WString>&)> hook) { Hook = std::move(hook); }
}  // namespace wlib

WProcess::~WProcess()
{
    // A program still running is left to a reaper so that it leaves no zombie.
    if (Pid > 0 && !Reap(false)) {
        // The thread gets a copy of the id because this object is gone by the time the child ends.
        pid_t pid = Pid;
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
}

bool WProcess::Start(const WVector<WString>& argv, const WProcessOptions& options)
{
    // IsRunning also reaps a child that has already ended, so the object can be started again
    // without leaving a zombie.
    if (Pid > 0 && IsRunning()) return false;
    ExitCode = -1;
    StartError = 0;
    if (wlib::Hook) {
        Pid = -1;
        bool ok = wlib::Hook(argv);
        if (ok) ExitCode = 0;
        return ok;
    }
    Pid = wlib::Spawn(argv, options, &StartError);
    return Pid > 0;
}

bool WProcess::Reap(bool block)
{
    // No child, or one already collected: there is nothing to wait for.
    if (Pid <= 0) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(Pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child is still running.
    if (r == 0) return false;
    if (r == Pid) {
        // A child killed by a signal reports 128 plus the signal number, as shells do: signal 9
        // gives 137. If waitpid failed, ExitCode keeps its earlier value.
        if (WIFEXITED(status)) ExitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) ExitCode = 128 + WTERMSIG(status);
    }
    // The system may reuse the id once it is reaped, so it must not be waited for again.
    Pid = -1;
    return true;
}

bool WProcess::IsRunning() { return !Reap(false); }

bool WProcess::Wait(int ms)
{
    if (Pid <= 0) return true;
    // Negative ms means no limit; off the GUI thread that can simply block.
    if (ms < 0 && !wlib::OnPumpingThread()) return Reap(true);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    std::unique_ptr<wlib::WaitScope> scope;
    if (wlib::OnPumpingThread()) scope = std::make_unique<wlib::WaitScope>("WProcess::Wait");
    while (!Reap(false)) {
        if (ms >= 0 && std::chrono::steady_clock::now() >= end) return false;
        if (wlib::OnPumpingThread()) wlib::PumpOnce(5);
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool WProcess::StartDetached(const WVector<WString>& argv, const WProcessOptions& options)
{
    if (wlib::Hook) return wlib::Hook(argv);
    pid_t pid = wlib::Spawn(argv, options);
    if (pid <= 0) return false;
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return true;
}
