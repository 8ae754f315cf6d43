// The harness of the UI-script tests: a private sandbox, the simulator on a
// loopback port of its own, the terminal started with a script, and readers
// of the dumps the scripts write.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "testkit/SanitizerEnv.h"
#include "testkit/TempDir.h"
#include "testkit/childend.h"

extern char** environ;



// The log of the steps a script acts in as a user (WLIB_UISCRIPT_ACTLOG: where
// the program was as each acted) goes on to the programs the tests run.
inline void AddActLog(std::vector<std::string>& env)
{
    if (const char* log = std::getenv("WLIB_UISCRIPT_ACTLOG")) env.push_back(std::string("WLIB_UISCRIPT_ACTLOG=") + log);
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string Replace(std::string s, const std::map<std::string, std::string>& vars)
{
    for (auto& [k, v] : vars)
        for (size_t p; (p = s.find(k)) != std::string::npos;) s.replace(p, k.size(), v);
    return s;
}

// One private folder per test, with its own runtime folder (instance lock)
// and temporary folder.
class Sandbox {
public:
    Sandbox() : Dir(Tmp.Path())
    {
        mkdir((Dir + "/run").c_str(), 0700);
        mkdir((Dir + "/tmp").c_str(), 0700);
    }
    testkit::TempDir Tmp{"v560ui"};
    std::string Dir;
    std::string operator/(const std::string& n) const { return Dir + "/" + n; }
};

struct Child {
    pid_t Pid = -1;
    int Out = -1;   // its standard output, when taken
};

inline Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, bool takeOutput,
            const std::string& errFile, const std::string& folder = "")
{
    Child c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int pipefd[2] = {-1, -1};
    if (takeOutput) {
        EXPECT_EQ(pipe(pipefd), 0);
        posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
        posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    }
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    if (!errFile.empty()) posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int rc = posix_spawn(&c.Pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << args[0];
    if (takeOutput) {
        close(pipefd[1]);
        c.Out = pipefd[0];
    }
    return c;
}

// The exit code, or -1000 when the child had to be killed after the limit.
inline int WaitExit(pid_t pid, int seconds)
{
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

// v560sim on a loopback port of its own choice.
class Simulator {
public:
    explicit Simulator(const std::vector<std::string>& knobs)
    {
        std::vector<std::string> args = {V560SIM_PATH, "--tcp", "127.0.0.1:0"};
        args.insert(args.end(), knobs.begin(), knobs.end());
        // The sanitizer options go along, so that a sanitizer build's report
        // of the simulator lands where the terminal's does.
        std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
        testkit::AddSanitizerOptions(env);
        C = Spawn(args, env, true, "");
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{C.Out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = read(C.Out, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        size_t at = out.find("tcp 127.0.0.1:");
        if (at != std::string::npos) Port = std::stoi(out.substr(at + 14));
        at = out.find("udp 127.0.0.1:");
        if (at != std::string::npos) UdpPort = std::stoi(out.substr(at + 14));
        at = out.find("console 127.0.0.1:");
        if (at != std::string::npos) ConsolePort = std::stoi(out.substr(at + 18));
        at = out.find("console-pty ");
        if (at != std::string::npos) ConsolePty = out.substr(at + 12, out.find('\n', at) - at - 12);
    }
    ~Simulator()
    {
        if (C.Pid > 0) {
            std::string end = testkit::StopChild(C.Pid);
            if (end.rfind("did not end", 0) == 0) ADD_FAILURE() << "v560sim " << end;
        }
        if (C.Out >= 0) close(C.Out);
    }
    // The controller killed (SIGKILL) or frozen (SIGSTOP) under the program
    // that talks to it; a frozen one must be let go on (SIGCONT) before the end.
    void Signal(int sig) { kill(C.Pid, sig); }
    int Port = 0;
    int UdpPort = 0;   // with "--udp 127.0.0.1:0" among the knobs
    int ConsolePort = 0;
    std::string ConsolePty;

private:
    Child C;
};

class TermScript : public ::testing::Test {
protected:
    Sandbox Box;

    // The ini file of a network link to the simulator on the default
    // interface-10 libraries.
    void WriteIni(int port, int talixVersion = 7, const std::string& link = "")
    {
        WriteAll(Box / "v560term.ini", "[LINK]\n" + link + "LinkUseNet=1\nLinkHost=\"127.0.0.1\"\nLinkTCPPort=" +
                                           std::to_string(port) + "\n\n[MISC]\nDefaultTalixVer=" +
                                           std::to_string(talixVersion) + "\n");
    }
    std::string Ini() const { return ReadAll(Box / "v560term.ini"); }

    // Starts the terminal with script NAME (empty: none) and its variables.
    // The bound of a waiting step is generous: on a machine that runs several
    // suites at once a window can take many seconds to appear, and a script
    // that passes never waits that long.
    Child Start(const std::string& name, std::map<std::string, std::string> vars, std::vector<std::string> extra = {})
    {
        // Every folder the program may choose (its temporaries, the lock's
        // fallback when the runtime folder is passed over) is the sandbox's,
        // so that runs of the suite side by side never meet.
        std::vector<std::string> env = {"QT_QPA_PLATFORM=" + Platform, "XDG_RUNTIME_DIR=" + (Box / "run"),
                                        "TMP=" + (Box / "tmp"), "TMPDIR=" + (Box / "tmp"), "HOME=" + Box.Dir,
                                        "LC_ALL=C", "WLIB_UISCRIPT_TIMEOUT=45"};
        testkit::AddSanitizerOptions(env);
        AddActLog(env);
        env.insert(env.end(), ExtraEnv.begin(), ExtraEnv.end());
        if (!name.empty()) {
            vars["@DIR@"] = Box.Dir;
            std::string script = Box / (name + ".uis");
            WriteAll(script, Replace(ReadAll(std::string(V560_UI_DIR) + "/" + name + ".uis"), vars));
            env.push_back("WLIB_UISCRIPT=" + script);
        }
        // A wrapper (another user, a mount namespace of its own) runs the terminal.
        std::vector<std::string> args = Wrapper;
        args.insert(args.end(), {Program, "-I", Box / "v560term.ini"});
        args.insert(args.end(), extra.begin(), extra.end());
        // The program runs in the sandbox: its start folder is the default of
        // the last paths.
        return Spawn(args, env, false, Box / "stderr.txt", Box.Dir);
    }
    int Run(const std::string& name, std::map<std::string, std::string> vars = {}, int seconds = 90)
    {
        return WaitExit(Start(name, std::move(vars)).Pid, seconds);
    }
    std::string Log() const { return ReadAll(Box / "stderr.txt"); }
    std::vector<std::string> ExtraEnv;
    std::vector<std::string> Wrapper;   // its first word a full path
    std::string Program = V560TERM_PATH;   // the terminal of another install, when set
    std::string Platform = "offscreen";
};

// The dump's menu lines in their order as {"Popup/Item", enabled}.
inline std::vector<std::pair<std::string, bool>> MenuLines(const std::string& dump)
{
    std::vector<std::pair<std::string, bool>> out;
    std::vector<std::string> stack;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || line.compare(indent, 9, "MenuItem ") != 0) continue;
        size_t depth = indent / 2 - 1;
        size_t q1 = line.find('"'), q2 = line.find('"', q1 + 1);
        std::string text = line.substr(q1 + 1, q2 - q1 - 1);
        if (size_t tab = text.find("\\t"); tab != std::string::npos) text.resize(tab);
        stack.resize(depth);
        stack.push_back(text);
        std::string path;
        for (auto& s : stack) path += (path.empty() ? "" : "/") + s;
        out.emplace_back(path, line.find("disabled", q2) == std::string::npos);
    }
    return out;
}

// The dump's menu lines as "Popup/Item" -> enabled.
inline std::map<std::string, bool> MenuStates(const std::string& dump)
{
    std::map<std::string, bool> out;
    for (auto& [path, enabled] : MenuLines(dump)) out[path] = enabled;
    return out;
}

// The items of a popup in their order, by their texts.
inline std::vector<std::string> PopupItems(const std::string& dump, const std::string& popup)
{
    std::vector<std::string> items;
    for (auto& [path, enabled] : MenuLines(dump))
        if (path.compare(0, popup.size() + 1, popup + "/") == 0) items.push_back(path.substr(popup.size() + 1));
    return items;
}

// The main form's caption in a dump.
inline std::string FormCaption(const std::string& dump)
{
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 15, "Form FormTerm \"") == 0) return line.substr(15, line.find('"', 15) - 15);
    return "(no main form)";
}

// The terminal on a library folder made of links to the build's libraries.
class SysInfoScript : public TermScript {
protected:
    std::string Libs()
    {
        std::string base = Box / "libs";
        mkdir(base.c_str(), 0700);
        for (const char* v : {"lib10"}) {
            std::string to = base + "/" + v;
            mkdir(to.c_str(), 0700);
            if (DIR* d = opendir(V560_TEST_LIBDIR)) {
                while (dirent* e = readdir(d))
                    if (e->d_name[0] != '.')
                        symlink((std::string(V560_TEST_LIBDIR) + "/" + e->d_name).c_str(), (to + "/" + e->d_name).c_str());
                closedir(d);
            }
        }
        return base;
    }
    // The text of a control in a dump, or "?" when it is not there.
    static std::string DumpText(const std::string& dump, const std::string& name)
    {
        size_t at = dump.find(" " + name + " \"");
        if (at == std::string::npos) return "?";
        size_t q = at + name.size() + 3;
        return dump.substr(q, dump.find('"', q) - q);
    }
};

// v560cmd's standard output for the arguments (run to its end).
inline std::string CmdOutput(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {V560CMD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    testkit::AddSanitizerOptions(env);
    Child c = Spawn(argv, env, true, "");
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(c.Out, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    close(c.Out);
    WaitExit(c.Pid, 30);
    return out;
}
