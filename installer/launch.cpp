#include "installer/launch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

std::vector<std::string> SplitParams(const std::string& params)
{
    std::vector<std::string> args;
    std::string cur;
    bool inArg = false, quoted = false;
    for (char c : params) {
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) args.push_back(cur);
            cur.clear();
            inArg = false;
        } else {
            cur += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(cur);
    return args;
}

namespace {
// The new process after the fork: the standard three descriptors only,
// default signals, then the program. Only async-signal-safe calls from here.
[[noreturn]] void ExecChild(const char* file, char* const* argv, int report)
{
    // The program gets no descriptor of the installer's but the standard three.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &dfl, nullptr);
    execv(file, argv);
    int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
}

// Reads the report pipe: it closes empty when the exec succeeded.
bool ExecSucceeded(int report)
{
    int err = 0;
    ssize_t n;
    while ((n = read(report, &err, sizeof err)) < 0 && errno == EINTR) {}
    close(report);
    return n == 0;
}

void Reap(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// Starts file with argv in a grandchild that belongs to nobody; the pipe
// carries the errno of a failed exec, and closes empty on success.
bool StartDetached(const std::string& file, const std::vector<std::string>& args)
{
    // Everything the children use is made before the fork: after it only
    // async-signal-safe calls may run.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0) {
            int err = errno;
            if (grandchild < 0) (void)!write(fds[1], &err, sizeof err);
            _exit(0);
        }
        ExecChild(file.c_str(), argv.data(), fds[1]);
    }
    close(fds[1]);
    Reap(child);
    return ExecSucceeded(fds[0]);
}

// Starts file with argv as our own child, its standard output and error
// into one anonymous file; on success *watch holds it.
bool StartWatched(const std::string& file, const std::vector<std::string>& args, const std::string& command,
                  std::unique_ptr<StartedCommand>* watch)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Without such a file the end is still watched; only the reason is missing.
    int errorFile = memfd_create("setup-output", MFD_CLOEXEC);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (errorFile >= 0) close(errorFile);
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        if (errorFile >= 0) close(errorFile);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        setsid();
        if (errorFile >= 0) {
            dup2(errorFile, 1);
            dup2(errorFile, 2);
        }
        ExecChild(file.c_str(), argv.data(), fds[1]);
    }
    close(fds[1]);
    if (!ExecSucceeded(fds[0])) {
        Reap(child);
        if (errorFile >= 0) close(errorFile);
        return false;
    }
    *watch = std::make_unique<StartedCommand>(command, child, errorFile);
    return true;
}

// A program name without '/' is looked for in PATH; empty when not found.
std::string FindProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}
}  // namespace

LaunchResult LaunchCommand(const std::string& dir, const std::string& command, const std::string& params,
                           const std::string& opener, std::unique_ptr<StartedCommand>* watch)
{
    if (chdir(dir.c_str()) != 0) return LaunchResult::NoDirectory;
    if (command.empty()) return LaunchResult::NotStarted;
    std::string path = command[0] == '/' ? command : dir + "/" + command;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return LaunchResult::NotStarted;
    bool started;
    if (S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) {
        std::vector<std::string> args = {command};
        for (std::string& p : SplitParams(params)) args.push_back(std::move(p));
        started = watch ? StartWatched(path, args, command, watch) : StartDetached(path, args);
    } else {
        // A document, or a folder: the desktop opens it as it would on a double click.
        std::string program = FindProgram(opener);
        std::vector<std::string> args = {opener, path};
        started = !program.empty() &&
                  (watch ? StartWatched(program, args, opener, watch) : StartDetached(program, args));
    }
    return started ? LaunchResult::Started : LaunchResult::NotStarted;
}

// ---- a started program's end ----------------------------------------------------------

StartedCommand::StartedCommand(std::string command, pid_t pid, int errorFile)
    : Command(std::move(command)), Pid(pid), ErrorFile(errorFile)
{
}

StartedCommand::~StartedCommand()
{
    if (ErrorFile >= 0) close(ErrorFile);
}

bool StartedCommand::Ended()
{
    if (Done) return true;
    int status;
    pid_t r;
    while ((r = waitpid(Pid, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (r == Pid) {
        Done = true;
        Status = status;
    } else if (r < 0) {
        // Not ours to wait for any more (someone else reaped it): its end is unknown, not a failure.
        Done = true;
        Status = 0;
    }
    return Done;
}

void StartedCommand::Wait()
{
    if (Done) return;
    int status;
    pid_t r;
    while ((r = waitpid(Pid, &status, 0)) < 0 && errno == EINTR) {}
    Done = true;
    // Not ours to wait for any more (someone else reaped it): its end is unknown, not a failure.
    Status = r == Pid ? status : 0;
}

bool StartedCommand::WaitFor(int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!Ended()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void StartedCommand::Stop()
{
    if (Ended()) return;
    // The program leads a session of its own: its children, which hold what
    // it holds (a lock on an open descriptor), end with it.
    kill(-Pid, SIGKILL);
    kill(Pid, SIGKILL);
    Wait();
}

void StartedCommand::Signal(int sig)
{
    if (!Ended()) kill(Pid, sig);
}

bool StartedCommand::EndedBySignal(int sig) const { return Done && WIFSIGNALED(Status) && WTERMSIG(Status) == sig; }

std::string StartedCommand::ErrorTail() const
{
    constexpr off_t Limit = 4096;
    constexpr int MaxLines = 12;
    struct stat st;
    if (ErrorFile < 0 || fstat(ErrorFile, &st) != 0 || st.st_size <= 0) return std::string();
    off_t from = st.st_size > Limit ? st.st_size - Limit : 0;
    std::string text(size_t(st.st_size - from), '\0');
    ssize_t n = pread(ErrorFile, text.data(), text.size(), from);
    text.resize(n > 0 ? size_t(n) : 0);
    // A cut start begins at the next whole line; the last lines are the reason.
    if (from > 0) {
        size_t nl = text.find('\n');
        text.erase(0, nl == std::string::npos ? 0 : nl + 1);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    size_t start = text.size();
    for (int lines = 0; lines < MaxLines && start > 0; ++lines) {
        size_t nl = text.rfind('\n', start - 1);
        start = nl == std::string::npos ? 0 : nl;
    }
    if (start > 0) text.erase(0, start + 1);
    text.erase(0, text.find_first_not_of("\r\n"));
    return text;
}

std::string StartedCommand::HowEnded() const
{
    if (!Done) return std::string();
    if (WIFEXITED(Status) && WEXITSTATUS(Status) != 0)
        return Command + " failed with exit code " + std::to_string(WEXITSTATUS(Status));
    if (WIFSIGNALED(Status)) return Command + " was ended by signal " + std::to_string(WTERMSIG(Status));
    return std::string();
}

std::string StartedCommand::FailureText() const
{
    std::string how = HowEnded();
    if (how.empty()) return std::string();
    std::string reason = ErrorTail();
    return how + (reason.empty() ? std::string() : ":\n" + reason);
}

void StartedCommand::CopyErrors(int fd) const
{
    if (ErrorFile < 0) return;
    char buf[8192];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(ErrorFile, buf, sizeof buf, at)) > 0 || (n < 0 && errno == EINTR)) {
        if (n < 0) continue;
        at += n;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(fd, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            done += w;
        }
    }
}
