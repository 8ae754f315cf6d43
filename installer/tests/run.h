// Helpers of the installer's program tests: starting programs with an
// argument vector and a given environment, waiting for them with a limit,
// and reading and copying files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testkit/fork.h"

namespace installer_test {

// A file's bytes, read at once into their room (the trees compared hold the
// programs, tens of megabytes each).
inline std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) return {};
    std::string s(size_t(f.tellg()), '\0');
    f.seekg(0);
    f.read(s.data(), std::streamsize(s.size()));
    s.resize(size_t(f.gcount()));
    return s;
}

inline void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Every entry below root, root's own included, links not followed: its kind,
// mode and owner, a file's size and a hash of its content, or a link's target,
// so that two looks at a tree tell whether anything changed.
inline std::map<std::string, std::string> Snapshot(const std::string& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    auto add = [&](const fs::path& p) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) return;
        std::string v = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
        if (S_ISREG(st.st_mode)) {
            std::string content = ReadAll(p.string());
            v += " " + std::to_string(content.size()) + " " + std::to_string(std::hash<std::string>()(content));
        }
        if (S_ISLNK(st.st_mode)) v += " -> " + fs::read_symlink(p).string();
        tree[p.string().substr(root.size())] = v;
    };
    add(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        add(it->path());
    return tree;
}

// Copies a program file, keeping it executable.
// The copy is put in place by a rename: a program of an earlier round that
// still runs from that name keeps its file, where writing over it in place
// fails with "Text file busy".
inline void CopyProgram(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ec);
    const std::string part = to + ".part";
    std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << from << " -> " << part << ": " << ec.message();
    chmod(part.c_str(), 0755);
    std::filesystem::rename(part, to, ec);
    ASSERT_FALSE(ec) << part << " -> " << to << ": " << ec.message();
}

// The bound of a wait for work that a row only waits for (a medium written,
// a setup run up to its pause, a program to its end): no row judges how fast
// that is, and on a busy machine (every core taken, a disk whose syncs wait
// their turn) it takes minutes where it otherwise takes seconds. Only a
// program that hangs reaches it.
constexpr int WorkSeconds = 600;

// Waits for a file that a detached program writes; false when it never comes.
inline bool WaitForFile(const std::string& path, int seconds = WorkSeconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (Exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits until a file holds text; false when it never comes.
inline bool WaitForText(const std::string& file, const std::string& text, int seconds = WorkSeconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (ReadAll(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The argument or environment vector of a spawn, ended by a null pointer;
// it points into strings, which must outlive it.
inline std::vector<char*> CStrings(const std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Spawn attributes that set INT, TERM and HUP to their defaults and, with
// ownGroup, put the program in a process group of its own.
inline void InitAttributes(posix_spawnattr_t* attr, bool ownGroup)
{
    posix_spawnattr_init(attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(attr, &defaults);
    posix_spawnattr_setpgroup(attr, 0);
    posix_spawnattr_setflags(attr, short(POSIX_SPAWN_SETSIGDEF | (ownGroup ? POSIX_SPAWN_SETPGROUP : 0)));
}

// Starts args[0] (a path) with exactly env, in folder cwd (empty: ours), its
// standard output and error into outFile (empty: ours; with errFile only its
// standard output, its standard error into errFile), with INT, TERM and HUP
// at their defaults; with ownGroup in a process group of its own, as a shell
// starts a command. -1 when it failed.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& outFile = "", const std::string& cwd = "", bool ownGroup = false,
                   const std::string& errFile = "")
{
    posix_spawnattr_t attr;
    InitAttributes(&attr, ownGroup);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    if (!outFile.empty()) {
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (errFile.empty()) posix_spawn_file_actions_adddup2(&fa, 1, 2);
    }
    if (!errFile.empty())
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv = CStrings(args), envp = CStrings(env);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// The exit code; -1000 when the program had to be killed after the limit,
// -2000 - signal when a signal ended it.
inline int WaitExit(pid_t pid, int seconds)
{
    if (pid <= 0) return -3000;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (true) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -2000 - (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

inline int Run(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& outFile,
               const std::string& cwd = "", int seconds = WorkSeconds)
{
    return WaitExit(Spawn(args, env, outFile, cwd), seconds);
}

// Runs args like Run, but no file it writes may grow beyond limit bytes: a
// write past that fails (EFBIG), as on a full disk. What it says comes
// through a pipe, which the limit does not cut. -1 when it cannot be started.
inline int RunWithFileSizeLimit(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                const std::string& outFile, const std::string& cwd, rlim_t limit, int seconds = WorkSeconds)
{
    std::vector<char*> argv = CStrings(args), envp = CStrings(env);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = testkit::Fork({fds[1]}, [&] {
        // Only calls that are safe between fork and exec.
        struct sigaction ign = {};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ign, nullptr);  // else the first write past the limit kills instead of failing
        struct sigaction def = {};
        def.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &def, nullptr);
        rlimit lim{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0 || dup2(fds[1], 1) < 0 || dup2(fds[1], 2) < 0 ||
            (!cwd.empty() && chdir(cwd.c_str()) != 0))
            _exit(127);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    });
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    std::string said;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        said.append(buf, size_t(n));
    }
    close(fds[0]);
    std::ofstream(outFile, std::ios::binary | std::ios::app) << said;
    return WaitExit(pid, 10);
}

inline std::string Replace(std::string s, const std::map<std::string, std::string>& vars)
{
    for (auto& [k, v] : vars)
        for (size_t p; (p = s.find(k)) != std::string::npos;) s.replace(p, k.size(), v);
    return s;
}

}  // namespace installer_test
