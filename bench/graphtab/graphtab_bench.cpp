// The Graph page of the running terminal under a 1 kHz stream: v560sim sends
// a graph message every millisecond (8 fields: six y-t channels and one x-y
// pair) into v560term for 10 s. The terminal is driven by a UI script: Link
// Connect, the Graph page, Send Enable, 10 s, Send Disable, then both windows
// export what they hold. Printed: the lines the simulator sent, the lines the
// y-t window took (rows of its export; its ring holds 20 s) and the x-y window
// took (its ring holds the last 10000), and the GUI thread's busy share while
// the stream ran (its CPU time over the wall time between the two requests,
// seen in the simulator's request log).
//
// Targets: every line sent is taken; the GUI thread busy below 50 %. The exit
// code is 0 when both are met. The watch thread of the controller messages
// pauses 100 ms after every 22nd message of a run, which bounds what reaches
// the page to about 220 messages a second (README).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "virko/stdoutcheck.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

size_t CountLines(const std::string& text)
{
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

int Remove(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd, const std::string& dir)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    if (!dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        posix_spawn_file_actions_addopen(&fa, 2, (dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// CPU seconds of a process's main thread (user and system).
double ThreadCpu(pid_t pid)
{
    std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

const char* const Script = R"(wait "Quorvant V560 Controller Terminal"
menu "Connect/Link Connect"
expect pict_LinkStatus "^connected$"
select tabctrl_1 "Graph"
menu "Graph/View Plot"
menu "Graph/Send Enable"
sleep 10000
menu "Graph/Send Disable"
sleep 500
file "@DIR@/xy.dat"
click "Save data to file"
menu "Graph/View Graph"
file "@DIR@/yt.dat"
click "Save data to file"
quit
)";
}  // namespace

int main()
{
    HoldClosedStandardStreams();
    char tmpl[] = "/tmp/graphtab-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl;
    mkdir((dir + "/run").c_str(), 0700);
    mkdir((dir + "/tmp").c_str(), 0700);

    std::string lines;
    for (int i = 0; i < 1000; ++i) {
        for (int f = 0; f < 6; ++f) lines += std::to_string(i * 10 + f) + ";";
        lines += std::to_string(i % 97) + ".5;" + std::to_string(i % 89) + ".25;\n";
    }
    WriteAll(dir + "/lines.txt", lines);

    int out[2];
    if (pipe(out) != 0) return 2;
    pid_t sim = Spawn({V560SIM_PATH, "--tcp", "127.0.0.1:0", "--graph-ms", "1", "--graph-lines", dir + "/lines.txt",
                       "--log", dir + "/requests.log", "--no-file", "sys:xygraph.ini", "--no-file", "sys:ytgraph.ini"},
                      {"PATH=/usr/bin:/bin"}, out[1], "");
    close(out[1]);
    std::string simOut;
    int port = 0;
    for (auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end && simOut.find("ready\n") == std::string::npos;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        simOut.append(buf, size_t(n));
    }
    if (size_t at = simOut.find("tcp 127.0.0.1:"); at != std::string::npos) port = std::stoi(simOut.substr(at + 14));
    if (port == 0) {
        std::fprintf(stderr, "graphtab_bench: v560sim did not start\n");
        return 2;
    }

    std::string ini = "[LINK]\nLinkUseNet=1\nLinkHost=\"127.0.0.1\"\nLinkTCPPort=" + std::to_string(port) +
                      "\n\n[MISC]\nDefaultTalixVer=7\n\n[YTGRAPH]\nCycleTime=1.00000000E-03\nTimeTotal=2.00000000E+01\n";
    for (int c = 0; c < 6; ++c)
        ini += "\n[YTGRAPH_" + std::to_string(c) + "]\nYData=\"c" + std::to_string(c) + "\"\nVisible=true\n";
    ini += "\n[XYGRAPH]\nXYBufSize_0=10000\n\n[XYGRAPH_0]\nXData=\"x\"\nYData=\"y\"\nXMax=100\nYMax=100\nVisible=true\n";
    WriteAll(dir + "/v560term.ini", ini);
    std::string script = Script;
    for (size_t p; (p = script.find("@DIR@")) != std::string::npos;) script.replace(p, 5, dir);
    WriteAll(dir + "/bench.uis", script);

    pid_t term = Spawn({V560TERM_PATH, "-I", dir + "/v560term.ini"},
                       {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + dir + "/run", "TMP=" + dir + "/tmp",
                        "HOME=" + dir, "LC_ALL=C", "WLIB_UISCRIPT=" + dir + "/bench.uis", "WLIB_UISCRIPT_TIMEOUT=60"},
                       -1, dir);

    // The stream runs from the request with the names to the next stop.
    const std::string request = "20 \\370*\\000\\000c0;c1;c2;c3;c4;c5;x;y;\\000";
    const std::string stop = "20 \\370*\\000\\000\\000";
    double cpu0 = -1, cpu1 = -1;
    Clock::time_point t0, t1;
    int status = 0;
    bool ended = false;
    for (auto end = Clock::now() + std::chrono::seconds(120); Clock::now() < end;) {
        if (waitpid(term, &status, WNOHANG) == term) {
            ended = true;
            break;
        }
        const std::string log = ReadAll(dir + "/requests.log");
        const size_t at = log.find(request);
        if (cpu0 < 0 && at != std::string::npos) {
            cpu0 = ThreadCpu(term);
            t0 = Clock::now();
        }
        if (cpu0 >= 0 && cpu1 < 0 && log.find(stop, at) != std::string::npos) {
            cpu1 = ThreadCpu(term);
            t1 = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended) {
        kill(term, SIGKILL);
        waitpid(term, &status, 0);
    }
    kill(sim, SIGTERM);
    std::string tail;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) tail.append(buf, size_t(n));
    close(out[0]);
    waitpid(sim, nullptr, 0);
    unsigned long long sent = 0;
    if (size_t at = tail.find("graph messages sent "); at != std::string::npos) sent = std::stoull(tail.substr(at + 20));

    const size_t yt = CountLines(ReadAll(dir + "/yt.dat")), xy = CountLines(ReadAll(dir + "/xy.dat"));
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    const double busy = cpu0 >= 0 && cpu1 >= 0 && wall > 0 ? (cpu1 - cpu0) / wall : -1;
    std::printf("terminal exit code         %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("lines sent                 %llu\n", sent);
    std::printf("lines taken (y-t export)   %zu\n", yt);
    std::printf("pairs held (x-y export)    %zu (the last %d at most)\n", xy, 10000);
    std::printf("stream                     %.2f s\n", wall);
    std::printf("GUI thread busy            %.1f %% (target below 50 %%)\n", busy * 100);
    const bool ok = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && sent > 0 && yt == sent &&
                    xy == std::min<size_t>(sent, 10000) && busy >= 0 && busy < 0.5;
    std::printf("%s\n", ok ? "targets met" : "targets NOT met");
    if (ok || !std::getenv("GRAPHTAB_BENCH_KEEP")) nftw(dir.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
    else std::printf("files kept in %s\n", dir.c_str());
    return ok ? 0 : 1;
}
