// Children that tests fork, and the waits for them.
//
// A child forked by one thread of a test program gets every descriptor the
// process has at that moment: also the write end of a pipe that another
// thread has just made for a child of its own. That thread's read of its
// child's report until end of file then lasts as long as the stranger lives,
// and a stranger that waits for something of the test's never ends. So a
// child made here holds no descriptor but the standard three and those it is
// given by name: pipes are made close-on-exec (a program that another helper
// starts drops them at its exec), and a forked child closes every other
// descriptor before it does anything else. No lock is needed for that, and
// none is taken: a child that itself forks through these helpers could not
// take a lock it inherited held.
//
// A child that runs another program does nothing between the fork and the
// exec but async-signal-safe calls (open, dup2, close, chdir, sigaction,
// setrlimit, execve, _exit): another thread of the test may hold a lock of
// the allocator, or of the environment, as the fork happens, and the child
// gets it held for ever. So everything the child hands over is made before
// the fork (Exec below: the argument and environment arrays); the child
// makes no std::string or vector, grows none, and calls no setenv or putenv.
//
// A child that runs test code (no exec) is best forked while the test runs
// no other thread: a thread that holds a lock of the allocator as the fork
// happens leaves it held in the child for ever, and the sanitizers'
// allocator takes no care of that. CuedChild is made before such threads
// start and let go when it is to act.
//
// Every wait here has a bound; past it the child is killed and reaped, and
// the wait says what it waited for, so that a row fails with that text
// instead of holding the run until ctest's time-out.
//
// TESTKIT_STALL_CHILDREN=1 in the environment makes every child forked here
// stall before its work (it never ends by itself): a run with it set shows
// each bound failing its row with its message.
#pragma once
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testkit/childend.h"

namespace testkit {

// A pipe whose ends are both close-on-exec; Read and Write are -1 when it
// could not be made. The ends still open go with it.
struct Pipe {
    int Read = -1, Write = -1;
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            Read = fds[0];
            Write = fds[1];
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    bool Made() const { return Read >= 0; }
    void CloseRead()
    {
        if (Read >= 0) close(Read);
        Read = -1;
    }
    void CloseWrite()
    {
        if (Write >= 0) close(Write);
        Write = -1;
    }
    // Hands the read end over to the caller, who closes it.
    int TakeRead()
    {
        int fd = Read;
        Read = -1;
        return fd;
    }
};

namespace detail {
inline bool StallChildren()
{
    const char* set = std::getenv("TESTKIT_STALL_CHILDREN");
    return set && *set && std::strcmp(set, "0") != 0;
}
}  // namespace detail

// In a child just forked: closes every descriptor from 3 up but those in
// Keep. Only async-signal-safe calls, as the other threads of the parent may
// hold any lock.
inline void KeepOnly(std::initializer_list<int> Keep)
{
    int keep[16];
    size_t n = 0;
    for (int fd : Keep)
        if (fd > 2 && n < std::size(keep)) keep[n++] = fd;
    std::sort(keep, keep + n);
    unsigned from = 3;
    for (size_t i = 0; i < n; ++i) {
        if (unsigned(keep[i]) > from) close_range(from, unsigned(keep[i]) - 1, 0);
        from = unsigned(keep[i]) + 1;
    }
    close_range(from, ~0U, 0);
}

// Forks a child that keeps only descriptors 0 to 2 and Keep, and then runs
// Child, which ends the process (an exec or _exit); a Child that returns
// ends it with 127. A child that execs keeps what it dup2'd onto 0 to 2 (name
// the descriptors it copies from in Keep). -1 when no child could be made.
template <class F>
pid_t Fork(std::initializer_list<int> Keep, F&& Child)
{
    const bool stall = detail::StallChildren();
    const pid_t pid = fork();
    if (pid == 0) {
        KeepOnly(Keep);
        while (stall) pause();
        Child();
        _exit(127);
    }
    return pid;
}

// A program for a forked child to run: its path, and its argument and
// environment arrays made whole here, before the fork, so that the child
// only hands them to execve. Argv is the whole argument vector (its first
// word the program's name as it is to see it); the environment is this
// process's as it is now, with each "NAME=VALUE" of Set put in place of a
// variable of that name or added.
class Exec {
public:
    Exec(std::string Program, std::vector<std::string> Argv, const std::vector<std::string>& Set = {})
        : Path(std::move(Program)), Words(std::move(Argv))
    {
        for (char** at = environ; at && *at; ++at) {
            const std::string entry = *at;
            const std::string name = entry.substr(0, entry.find('='));
            const bool replaced = std::any_of(Set.begin(), Set.end(), [&](const std::string& s) {
                return s.size() > name.size() && s.compare(0, name.size(), name) == 0 && s[name.size()] == '=';
            });
            if (!replaced) Vars.push_back(entry);
        }
        Vars.insert(Vars.end(), Set.begin(), Set.end());
        // The pointers are taken once every string is in place: a vector that
        // grows moves its strings, and a short string its characters with it.
        for (std::string& w : Words) ArgvArray.push_back(w.data());
        ArgvArray.push_back(nullptr);
        for (std::string& v : Vars) EnvpArray.push_back(v.data());
        EnvpArray.push_back(nullptr);
    }
    Exec(const Exec&) = delete;
    Exec& operator=(const Exec&) = delete;

    // In the child: runs the program; when that fails, ends the child with 127.
    [[noreturn]] void Run() const
    {
        execve(Path.c_str(), ArgvArray.data(), EnvpArray.data());
        _exit(127);
    }
    const char* File() const { return Path.c_str(); }
    char* const* Argv() const { return ArgvArray.data(); }
    char* const* Envp() const { return EnvpArray.data(); }

private:
    std::string Path;
    std::vector<std::string> Words, Vars;
    std::vector<char*> ArgvArray, EnvpArray;
};

// Reads fd until its end of file, at most until Deadline: true when the end
// came (a read error, such as a socket reset by its peer, ends it too); what
// was read is added to Out either way.
inline bool ReadToEnd(int Fd, std::string& Out, std::chrono::steady_clock::time_point Deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{Fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(std::min<long long>(left, 100)));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        char buf[4096];
        const ssize_t n = read(Fd, buf, sizeof buf);
        if (n > 0) Out.append(buf, size_t(n));
        else if (n == 0) return true;
        else if (errno != EINTR && errno != EAGAIN) return true;
    }
}

// A child that runs Body once it is let go (Go), and gives back what Body
// returned (Result). It is forked when it is made: a row that needs such a
// child to act at the same time as threads of its own makes it before it
// starts them. A child forked while another thread of the test allocates
// memory can find the allocator's lock taken for ever (the sanitizers'
// allocator has no fork handler), and hang at its first allocation.
class CuedChild {
public:
    explicit CuedChild(const std::function<std::string()>& Body)
    {
        if (!Cue.Made() || !Report.Made()) {
            Failed = std::string("no pipe for the child: ") + std::strerror(errno);
            return;
        }
        const int go = Cue.Read, out = Report.Write;
        Pid = Fork({go, out}, [&] {
            char c;
            while (read(go, &c, 1) < 0 && errno == EINTR) {}
            std::string said;
            try {
                said = Body();
            } catch (const std::exception& e) {
                said = std::string("the child's work threw: ") + e.what();
            } catch (...) {
                said = "the child's work threw";
            }
            for (size_t at = 0; at < said.size();) {
                const ssize_t n = write(out, said.data() + at, said.size() - at);
                if (n <= 0 && errno != EINTR) _exit(1);
                if (n > 0) at += size_t(n);
            }
            _exit(0);
        });
        if (Pid < 0) Failed = std::string("no child: ") + std::strerror(errno);
        Cue.CloseRead();
        Report.CloseWrite();
    }
    ~CuedChild()
    {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
    }
    CuedChild(const CuedChild&) = delete;
    CuedChild& operator=(const CuedChild&) = delete;

    // Lets the child run its work.
    void Go() { Cue.CloseWrite(); }

    // What Body returned; or, when the child did not end so, a text that says
    // how it ended (or that it did not end within Seconds of this call,
    // naming what was waited for) and what it had reported.
    std::string Result(int Seconds = 60)
    {
        if (!Failed.empty()) return Failed;
        Go();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
        std::string said;
        const pid_t child = Pid;
        Pid = -1;
        if (!ReadToEnd(Report.Read, said, deadline)) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return "the child's report did not end within " + std::to_string(Seconds) + " s (the child was killed)" +
                   (said.empty() ? std::string() : "; it had said: " + said);
        }
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        const std::string end = WaitEnd(child, int(std::max<long long>(left.count(), 1)));
        if (end != "exit 0")
            return "the child's end: " + end + (said.empty() ? std::string() : "; it had said: " + said);
        return said;
    }

private:
    Pipe Cue, Report;
    pid_t Pid = -1;
    std::string Failed;
};

// Runs Body in a child forked now and gives back what it returned, as
// CuedChild's Result does. The child holds only the standard three
// descriptors and its own pipes.
inline std::string InChild(const std::function<std::string()>& Body, int Seconds = 60)
{
    return CuedChild(Body).Result(Seconds);
}

// Kills a child that is still there Seconds after the watchdog was made, so
// that a wait on the child that cannot itself be bounded (a blocking waitpid
// on a traced child, a read that ends with the child) ends then. What was
// waited for is said by Fired's text. The child is named by a pidfd, so a
// child already reaped is never mistaken for a process that got its number.
class Watchdog {
public:
    Watchdog(pid_t Pid, int Seconds, std::string What)
        : Fd(int(syscall(SYS_pidfd_open, Pid, 0))), Bound(Seconds), Waited(std::move(What)),
          Worker([this] {
              std::unique_lock<std::mutex> hold(Lock);
              if (Done.wait_for(hold, std::chrono::seconds(Bound), [this] { return Stopping; })) return;
              Killed = true;
              if (Fd >= 0) syscall(SYS_pidfd_send_signal, Fd, SIGKILL, nullptr, 0);
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(Lock);
            Stopping = true;
        }
        Done.notify_all();
        Worker.join();
        if (Fd >= 0) close(Fd);
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    // Empty while the child was not killed; else what was waited for.
    std::string Fired()
    {
        std::lock_guard<std::mutex> hold(Lock);
        return Killed ? Waited + " did not end within " + std::to_string(Bound) + " s; the child was killed"
                      : std::string();
    }

private:
    int Fd;
    int Bound;
    std::string Waited;
    std::mutex Lock;
    std::condition_variable Done;
    bool Stopping = false, Killed = false;
    std::thread Worker;
};

// The state letter of process Pid (field 3 of /proc/PID/stat: 'R', 'S',
// 'Z', ...); '?' when it cannot be read.
inline char StateOf(pid_t Pid)
{
    std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    const size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Waits until process Pid has ended and is not yet reaped (a zombie), at
// most Seconds: empty when it has, else a text saying what was waited for.
// A child still at work past the bound is left as it is: the caller, which
// reaps it, decides.
inline std::string WaitUntilZombie(pid_t Pid, int Seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    char state;
    while ((state = StateOf(Pid)) != 'Z') {
        if (std::chrono::steady_clock::now() > end)
            return "process " + std::to_string(Pid) + " did not end within " + std::to_string(Seconds) +
                   " s (its state: " + state + ")";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::string();
}

}  // namespace testkit
