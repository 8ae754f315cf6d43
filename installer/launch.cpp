#include "installer/launch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
        // The program gets no descriptor of the installer's but the standard three.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &dfl, nullptr);
        execv(file.c_str(), argv.data());
        int err = errno;
        (void)!write(fds[1], &err, sizeof err);
        _exit(127);
    }
    close(fds[1]);
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    int err = 0;
    ssize_t n;
    while ((n = read(fds[0], &err, sizeof err)) < 0 && errno == EINTR) {}
    close(fds[0]);
    return n == 0;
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
                           const std::string& opener)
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
        started = StartDetached(path, args);
    } else {
        // A document, or a folder: the desktop opens it as it would on a double click.
        std::string program = FindProgram(opener);
        started = !program.empty() && StartDetached(program, {opener, path});
    }
    return started ? LaunchResult::Started : LaunchResult::NotStarted;
}
