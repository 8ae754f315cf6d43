// v560sim: a simulated V560 controller for end-to-end runs of the tools.
//
//   v560sim [--tcp 127.0.0.1:PORT] [--udp 127.0.0.1:PORT] [--pty]
//           [--console 127.0.0.1:PORT] [--console-pty] [--console-log FILE] [knobs]
//
// Prints the ports and the pty paths it got ("tcp 127.0.0.1:40123", "udp ...",
// "pty /dev/pts/7", "console 127.0.0.1:P", "console-pty PATH"), then "ready",
// and runs until SIGINT or SIGTERM. It binds to loopback only.
//
// Stopping: SIGINT and SIGTERM are blocked before any thread starts, so every
// thread inherits the block and no handler runs: a stop sent at any moment
// (before "ready", while a server thread is busy, while a message waits for a
// host that does not read) stays pending on the process until the main
// thread, which does nothing else, takes it with sigwait. A handler that set a
// flag for a polling loop had two holes. It ran asynchronously on whichever
// thread the kernel chose; under ThreadSanitizer, whose runtime sets up a
// thread's signal state lazily at its first blocking call, a signal arriving
// during that set-up (the loop's first sleep, right after "ready") was
// recorded in a state then overwritten, and lost. And the loop that read the
// flag also pushed messages, so a host that did not read held it for good.
// Now everything that may wait on a host gives up once the servers stop.
#include "sim/SimConsole.h"
#include "sim/Server.h"
#include "sim/simio.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void Usage()
{
    std::fputs(
        "usage: v560sim [--tcp HOST:PORT] [--udp HOST:PORT] [--pty] [options]\n"
        "  HOST must be 127.0.0.1 (the simulator listens on loopback only); PORT 0 picks a free port\n"
        "  --console HOST:PORT the controller's text console on TCP; --console-pty on a pty\n"
        "  --console-log FILE every line received on the console is appended to FILE\n"
        "  --no-file NAME     the controller starts without this file (\"sys:commdata.ini\")\n"
        "  --version N        interface version (3, 6-10; default 10)\n"
        "  --ng               next-generation controller\n"
        "  --running          the TLX program runs at start\n"
        "  --baud N           serial speed of the pty end (default 38400)\n"
        "  --fault C:KIND[:ARG[:TIMES]]\n"
        "                     fault on replies to request code C (hex): delay, drop, wrong,\n"
        "                     error, badcrc, truncate, trickle, close, short, announce (only a\n"
        "                     header announcing ARG bytes)\n"
        "  --close-after N    close the connection instead of answering the N-th request\n"
        "  --ram-budget N     bytes written before \"File system needs flush\"\n"
        "  --flush-ms N       duration of a flush; --stuck-flush never finishes\n"
        "  --unknown-error N  error code for unknown requests (9 or 8)\n"
        "  --silent-bad-crc   no error reply to a request with a bad checksum\n"
        "  --echo-user        echo string 10000 back as a message\n"
        "  --answers N        discovery answers (1 to 1024), answer i from 127.0.0.1 + i;\n"
        "                     --continuous keeps answering\n"
        "  --disc-forged      one more answer naming 127.0.0.200, sent from 127.0.0.1\n"
        "  --disc-linked      the discovery answers report a connected link\n"
        "  --dhcp LEASE[:STATE]  the controller uses DHCP: lease seconds left (0xFFFFFFFF\n"
        "                     never ends) and client state (default 3, bound)\n"
        "  --tlx-error CODE:ADDR  last TLX run-time error and its address\n"
        "  --runtime-error CODE:ADDR[,ADDR...]  that run-time error with its call stack, announced by message 11\n"
        "  --read-error NAME:CODE  reads of the file NAME answer controller error CODE\n"
        "  --clock SECONDS    the controller clock at the start (seconds since 1970)\n"
        "  --netcfg-size N    a \"sys:network.cfg\" of N zero bytes; --no-netcfg: none\n"
        "  --serial-noise     noise to a host at the wrong speed; --no-pacing\n"
        "  --frame-drop-ms N  a request whose bytes stop for N ms is dropped (default 4000; 0: never)\n"
        "  --no-program-check take any bytes as \"sys:default.tlx\" and \"sys:default.cfg\"\n"
        "  --disc-size N, --disc-wrong-magic, --disc-long-serial\n"
        "                     damaged discovery answers (size 95 or 97, magic, 20-character serial)\n"
        "  --disp-size N, --disp-wrong-header, --disp-silent\n"
        "                     damaged or missing remote-display answers\n"
        "  --reboot-ms N      silence after a reboot (default 500)\n"
        "  --message-every MS push a user message (code 10000, \"tick N\") every MS ms\n"
        "  --burst N          push N messages at once (one write), 1 s after the start and then every 10 s\n"
        "  --burst-every S    ... every S seconds instead (1 to 86400)\n"
        "  --burst-on-link    the first burst 1 s after a host is on the line, not after the start:\n"
        "                     on TCP once it has connected, on the pty once its first request came\n"
        "  --report-full      a line \"waiting for room\" on standard output each time a write to a\n"
        "                     host finds its buffers full and starts to wait\n"
        "  --graph-ms MS      period of the graph messages (default 100, down to 1)\n"
        "  --graph-lines FILE each graph message carries the next line of FILE\n"
        "  --log FILE         one line per request received: code in hex, payload C-escaped\n"
        "  --port NAME:K[:VALUE[:HWERROR]]\n"
        "                     an I/O port: K is A (analog in), a (analog out), D (digital in),\n"
        "                     d (digital out); values are raw words (hex with 0x)\n"
        "                     (AI0, AO0, DI0 and DO0 are there unless --cfg names the ports); a VALUE\n"
        "                     with a point is an analog port's value (2.5)\n"
        "  --cfg FILE         compile this configuration source, store it as \"sys:default.cfg\" and\n"
        "                     serve exactly its ports\n"
        "  --io               one line per I/O request on standard output; control lines on standard\n"
        "                     input: set NAME VALUE, hwerror NAME CODE, disconnect, connect\n"
        "  --put NAME=TEXT    a file of the controller (\"usr:/dat/a.txt=hello\")\n"
        "  --files N:FOLDER   N files of 100 bytes in FOLDER (\"usr:/dat/\")\n"
        "  --request-log FILE every request, one a line as it comes: its code in hex, then the\n"
        "                     file name it starts with, if any (\"17 usr:/dat/a.txt\")\n"
        "  --pty-file FILE    the pty's path into FILE too\n",
        stderr);
}

// A whole decimal number from Lo to Hi: a value cut to its type would make
// the simulator serve something else than the test asked for.
bool Number(const char* Text, long long Lo, long long Hi, long long& Value)
{
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(Text, &end, 10);
    if (end == Text || *end || errno == ERANGE || n < Lo || n > Hi)
        return false;
    Value = n;
    return true;
}

bool Port(const char* Arg, uint16_t& Port)
{
    const char* colon = std::strrchr(Arg, ':');
    std::string host = colon ? std::string(Arg, colon) : "127.0.0.1";
    if (host != "127.0.0.1" && host != "localhost") {
        std::fprintf(stderr, "v560sim: %s: only 127.0.0.1 is served\n", Arg);
        return false;
    }
    const char* digits = colon ? colon + 1 : Arg;
    long long n = 0;
    if (!Number(digits, 0, 65535, n)) {
        std::fprintf(stderr, "v560sim: %s: the port is a number from 0 to 65535\n", Arg);
        return false;
    }
    Port = uint16_t(n);
    return true;
}

bool ParseFault(const char* Arg, sim::Controller& Core)
{
    char kind[32] = {};
    unsigned code = 0, arg = 0;
    int times = -1;
    if (std::sscanf(Arg, "%x:%31[a-z]:%u:%d", &code, kind, &arg, &times) < 2)
        return false;
    static const char* names[] = {"none", "delay", "drop", "wrong", "error", "badcrc",
                                  "truncate", "trickle", "close", "short", "announce"};
    for (int i = 0; i < 11; ++i)
        if (std::strcmp(kind, names[i]) == 0) {
            Core.SetFault(uint8_t(code), sim::Fault{sim::Fault::Kind(i), arg, times});
            return true;
        }
    return false;
}

bool ParsePort(const char* Arg, sim::Controller& Core)
{
    char name[17] = {}, kind = 0, value[64] = {};
    unsigned long hw = 0;
    int n = std::sscanf(Arg, "%16[^:]:%c:%63[^:]:%li", name, &kind, value, reinterpret_cast<long*>(&hw));
    if (n < 2 || !std::strchr("AaDd", kind))
        return false;
    uint32_t word = 0;
    if (n >= 3 && !sim::PortWord(value, kind, word))
        return false;
    Core.AddPort(name, kind, word, uint32_t(hw));
    return true;
}

// "--read-error NAME:CODE": reads of that controller file fail with CODE.
bool ParseReadError(const char* Arg, sim::Controller& Core)
{
    const char* colon = std::strrchr(Arg, ':');
    if (!colon || colon == Arg)
        return false;
    char* end = nullptr;
    unsigned long code = std::strtoul(colon + 1, &end, 0);
    if (end == colon + 1 || *end || code == 0 || code > 0xFFFFFFFFul)
        return false;
    Core.SetReadError(std::string(Arg, colon), uint32_t(code));
    return true;
}

// Knobs for the terminal's controller dialogs: 1 when A was one and took
// its value, -1 when its value is bad, 0 when A is not one of them.
template <class Need>
int ControllerDialogKnob(const std::string& A, Need&& NeedValue, sim::Controller& Core, sim::Server& Server)
{
    if (A == "--answers") {
        long long n = 0;
        if (!Number(NeedValue(), 1, sim::Server::MaxAnswers, n))
            return -1;
        Server.Udp().Answers = int(n);
    } else if (A == "--disc-forged") {
        Server.Udp().Forged = true;
    } else if (A == "--dhcp") {
        long lease = 0, state = 3;
        char end = 0;
        int n = std::sscanf(NeedValue(), "%li:%li%c", &lease, &state, &end);
        if (n < 1 || n > 2)
            return -1;
        Core.SetDhcp(uint32_t(lease), uint32_t(state));
    } else if (A == "--netcfg-size") {
        char* end = nullptr;
        const char* v = NeedValue();
        long n = std::strtol(v, &end, 10);
        if (end == v || *end || n < 0 || n > 65536)
            return -1;
        Core.PutFile("sys:network.cfg", sim::Bytes(size_t(n), 0));
    } else if (A == "--disc-linked") {
        Server.Udp().Linked = true;
    } else if (A == "--no-netcfg") {
        Core.RemoveFile("sys:network.cfg");
    } else if (A == "--clock") {
        char* end = nullptr;
        const char* v = NeedValue();
        unsigned long long t = std::strtoull(v, &end, 0);
        if (end == v || *end || t > 0xFFFFFFFFull)
            return -1;
        Core.SetClock(uint32_t(t));
    } else if (A == "--tlx-error") {
        long code = 0, addr = 0;
        char end = 0;
        if (std::sscanf(NeedValue(), "%li:%li%c", &code, &addr, &end) != 2)
            return -1;
        Core.SetTLXError(uint32_t(code), {uint32_t(addr)});
    } else {
        return 0;
    }
    return 1;
}

// "--runtime-error CODE:ADDR[,ADDR...]": the controller's program has stopped
// with that run-time error at those call-stack addresses (as the system
// information reports them); once a host has connected the controller
// announces it with message 11. False when the value is bad.
bool RuntimeErrorKnob(const char* Value, sim::Controller& Core, uint32_t& Announce)
{
    char* end = nullptr;
    unsigned long code = std::strtoul(Value, &end, 0);
    if (end == Value || *end != ':' || code == 0 || code > 0xFFFFFFFFul)
        return false;
    std::vector<uint32_t> addrs;
    for (const char* p = end + 1;; p = end + 1) {
        unsigned long a = std::strtoul(p, &end, 0);
        if (end == p || a > 0xFFFFFFFFul || addrs.size() == 16 || (*end != ',' && *end != 0))
            return false;
        addrs.push_back(uint32_t(a));
        if (*end == 0)
            break;
    }
    Core.SetTLXError(uint32_t(code), addrs);
    Announce = uint32_t(code);
    return true;
}

// Knobs of the graph messages and the request log: 1 when A was one and
// took its value, -1 when its value is bad, 0 when A is not one of them.
template <class Need>
int GraphKnob(const std::string& A, Need&& NeedValue, sim::Controller& Core)
{
    if (A == "--graph-ms") {
        char* end = nullptr;
        const char* v = NeedValue();
        long ms = std::strtol(v, &end, 10);
        if (end == v || *end || ms < 1 || ms > 3600000)
            return -1;
        Core.SetGraphPeriod(uint32_t(ms));
    } else if (A == "--graph-lines") {
        const char* path = NeedValue();
        std::FILE* f = std::fopen(path, "r");
        if (!f) {
            std::fprintf(stderr, "v560sim: cannot read %s\n", path);
            return -1;
        }
        std::vector<std::string> lines;
        std::string line;
        for (int c; (c = std::fgetc(f)) != EOF;) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                lines.push_back(line);
                line.clear();
            } else {
                line += char(c);
            }
        }
        if (!line.empty())
            lines.push_back(line);
        std::fclose(f);
        if (lines.empty()) {
            std::fprintf(stderr, "v560sim: %s holds no line\n", path);
            return -1;
        }
        Core.SetGraphLines(std::move(lines));
    } else if (A == "--log") {
        const char* path = NeedValue();
        if (!Core.SetRequestLogFile(path)) {
            std::fprintf(stderr, "v560sim: cannot write %s\n", path);
            return -1;
        }
    } else {
        return 0;
    }
    return 1;
}

// Knobs for the terminal's file browser: 1 when A was one and took its
// value, -1 when its value is bad, 0 when A is not one of them.
template <class Need>
int FileBrowserKnob(const std::string& A, Need&& NeedValue, sim::Controller& Core, std::string& RequestLog,
                    std::string& PtyFile)
{
    if (A == "--put") {
        // NAME=TEXT: any name, "usr:/dat/.." and names with '\' among them.
        std::string v = NeedValue();
        size_t eq = v.find('=');
        if (eq == std::string::npos || (v.compare(0, 4, "sys:") != 0 && v.compare(0, 4, "usr:") != 0))
            return -1;
        std::string text = v.substr(eq + 1);
        Core.PutFile(v.substr(0, eq), sim::Bytes(text.begin(), text.end()));
    } else if (A == "--files") {
        // N:FOLDER: N files "fNNNNN.txt" of 100 bytes in FOLDER ("usr:/dat/").
        std::string v = NeedValue();
        size_t colon = v.find(':');
        long long n = 0;
        if (colon == std::string::npos || !Number(v.substr(0, colon).c_str(), 0, 100000, n))
            return -1;
        char name[32];
        for (long long i = 0; i < n; ++i) {
            std::snprintf(name, sizeof name, "f%05lld.txt", i);
            Core.PutFile(v.substr(colon + 1) + name, sim::Bytes(100, 'x'));
        }
    } else if (A == "--request-log") {
        RequestLog = NeedValue();
    } else if (A == "--pty-file") {
        PtyFile = NeedValue();
    } else {
        return 0;
    }
    return 1;
}

// The pty's path into FILE as well, for a caller that cannot read our output.
void WritePtyPath(const std::string& File, const std::string& Path)
{
    if (File.empty())
        return;
    if (FILE* f = std::fopen(File.c_str(), "w")) {
        std::fputs(Path.c_str(), f);
        std::fclose(f);
    }
}

// The pushed messages the options ask for, kept up every 10 ms until Stop is
// set. Messages go to whichever host holds the link;
// a host that does not read holds a message up only until the servers stop.
struct Schedule {
    int MessageEvery = 0, Burst = 0, BurstEvery = 10;
    bool BurstOnLink = false;     // the bursts wait for a host on the line
    uint32_t RuntimeError = 0;    // announced once a host is connected
    std::string RequestLog;

    void Run(sim::Controller& Core, const std::atomic<bool>& Stop)
    {
        double start = sim::Now(), nextTick = start, nextBurst = start + 1.0, hostSince = 0, linkSince = 0;
        bool waiting = BurstOnLink;
        unsigned tick = 0;
        while (!Stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            double now = sim::Now();
            if (MessageEvery > 0 && now >= nextTick) {
                Core.PushMessage(10000, "tick " + std::to_string(++tick));
                nextTick += MessageEvery / 1000.0;
            }
            if (RuntimeError != 0) {
                // Announced a moment after the host connected, once it listens.
                if (!Core.HostOnLine())
                    hostSince = 0;
                else if (hostSince == 0)
                    hostSince = now;
                else if (now - hostSince >= 1.0) {
                    Core.PushMessage(11, std::to_string(RuntimeError));
                    RuntimeError = 0;
                }
            }
            if (Burst > 0 && waiting) {
                // The bursts start once a host has been on the line for a
                // second; on the pty a burst that went out before would
                // fill the line and be thrown away by the host's open.
                if (!Core.HostOnLine())
                    linkSince = 0;
                else if (linkSince == 0)
                    linkSince = now;
                else if (now - linkSince >= 1.0) {
                    nextBurst = now;
                    waiting = false;
                }
            }
            if (Burst > 0 && !waiting && now >= nextBurst) {
                std::vector<std::pair<uint32_t, std::string>> messages;
                for (int i = 0; i < Burst; ++i)
                    messages.emplace_back(uint32_t(i), "burst " + std::to_string(i));
                Core.PushMessages(messages);
                nextBurst += BurstEvery;
            }
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Before anything can start a thread: see the head of this file.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    sim::Controller core;
    sim::Server server(core);
    sim::Console console;
    bool tcp = false, udp = false, pty = false, con = false, conPty = false, io = false;
    uint16_t conPort = 0;
    Schedule schedule;
    uint16_t tcpPort = 0, udpPort = 0;
    std::string ptyFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        auto need = [&]() {
            if (!next) {
                std::fprintf(stderr, "v560sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            ++i;
            return next;
        };
        // The option's value as a number from Lo to Hi; anything else ends the start.
        auto number = [&](long long Lo, long long Hi) {
            const char* v = need();
            long long n = 0;
            if (!Number(v, Lo, Hi, n)) {
                std::fprintf(stderr, "v560sim: %s: %s is not a number from %lld to %lld\n", a.c_str(), v, Lo, Hi);
                std::exit(2);
            }
            return n;
        };
        constexpr long long U32 = 0xFFFFFFFFll, I32 = 0x7FFFFFFFll;
        if (a == "--tcp") { tcp = true; if (!Port(need(), tcpPort)) return 2; }
        else if (a == "--udp") { udp = true; if (!Port(need(), udpPort)) return 2; }
        else if (a == "--pty") pty = true;
        else if (a == "--console") { con = true; if (!Port(need(), conPort)) return 2; }
        else if (a == "--console-pty") conPty = true;
        else if (a == "--console-log") console.SetLog(need());
        else if (a == "--no-file") core.RemoveFile(need());
        else if (a == "--version") core.SetInterfaceVersion(uint32_t(number(0, U32)));
        else if (a == "--ng") core.SetNG(true);
        else if (a == "--running") core.SetRunning(true);
        else if (a == "--baud") core.SetBaud(uint32_t(number(1, U32)));
        else if (a == "--fault") { if (!ParseFault(need(), core)) { Usage(); return 2; } }
        else if (a == "--close-after") core.CloseAfterRequests(int(number(0, I32)));
        else if (a == "--ram-budget") core.SetRamBudget(uint32_t(number(0, U32)));
        else if (a == "--flush-ms") core.SetFlushDuration(uint32_t(number(0, U32)));
        else if (a == "--stuck-flush") core.SetStuckFlush(true);
        else if (a == "--unknown-error") core.SetUnknownCodeError(uint32_t(number(0, U32)));
        else if (a == "--silent-bad-crc") core.SetSilentOnBadCrc(true);
        else if (a == "--echo-user") core.SetEchoUserMessages(true);
        else if (int r = ControllerDialogKnob(a, need, core, server)) { if (r < 0) { Usage(); return 2; } }
        else if (int r = GraphKnob(a, need, core)) { if (r < 0) { Usage(); return 2; } }
        else if (a == "--continuous") server.Udp().Continuous = true;
        else if (a == "--serial-noise") server.SetSerialNoise(true);
        else if (a == "--no-pacing") server.SetSerialPacing(false);
        else if (a == "--frame-drop-ms") server.SetFrameDropMs(uint32_t(number(0, U32)));
        else if (a == "--no-program-check") core.SetProgramCheck(false);
        else if (a == "--disc-size") server.Udp().ReplySize = int(number(0, 65507));
        else if (a == "--disc-wrong-magic") server.Udp().WrongMagic = true;
        else if (a == "--disc-long-serial") server.Udp().SerialWithoutNul = true;
        else if (a == "--disp-size") server.Udp().DisplaySize = int(number(0, 65507));
        else if (a == "--disp-wrong-header") server.Udp().DisplayWrongHeader = true;
        else if (a == "--disp-silent") server.Udp().DisplaySilent = true;
        else if (a == "--reboot-ms") core.SetRebootSilence(uint32_t(number(0, U32)));
        else if (a == "--message-every") schedule.MessageEvery = int(number(0, I32));
        else if (a == "--burst") schedule.Burst = int(number(0, 1000000));
        else if (a == "--burst-every") schedule.BurstEvery = int(number(1, 86400));
        else if (a == "--burst-on-link") schedule.BurstOnLink = true;
        else if (a == "--report-full") server.SetOnWaitForRoom([] { std::printf("waiting for room\n"); std::fflush(stdout); });
        else if (a == "--read-error") { if (!ParseReadError(need(), core)) { Usage(); return 2; } }
        else if (a == "--port") { if (!ParsePort(need(), core)) { Usage(); return 2; } }
        else if (a == "--runtime-error") { if (!RuntimeErrorKnob(need(), core, schedule.RuntimeError)) { Usage(); return 2; } }
        else if (a == "--cfg") { std::string e; if (!sim::ServeConfigSource(need(), core, e)) { std::fprintf(stderr, "v560sim: %s\n", e.c_str()); return 2; } }
        else if (a == "--io") io = true;
        else if (int k = FileBrowserKnob(a, need, core, schedule.RequestLog, ptyFile)) { if (k < 0) { Usage(); return 2; } }
        else if (a == "--help" || a == "-h") { Usage(); return 0; }
        else { Usage(); return 2; }
    }
    if (!tcp && !udp && !pty && !con && !conPty)
        tcp = true;
    if (!schedule.RequestLog.empty() && !core.SetRequestNameLogFile(schedule.RequestLog)) {
        std::fprintf(stderr, "v560sim: cannot write %s\n", schedule.RequestLog.c_str());
        return 1;
    }
    // The servers' threads call the observer from their first request on: it is in place
    // before any of them starts.
    if (io)
        sim::LogIORequests(core);
    if (tcp) {
        uint16_t p = server.StartTcp(tcpPort);
        if (!p) { std::fprintf(stderr, "v560sim: cannot listen on TCP port %u\n", tcpPort); return 1; }
        std::printf("tcp 127.0.0.1:%u\n", p);
    }
    if (udp) {
        uint16_t p = server.StartUdp(udpPort);
        if (!p) { std::fprintf(stderr, "v560sim: cannot bind UDP port %u\n", udpPort); return 1; }
        std::printf("udp 127.0.0.1:%u\n", p);
    }
    if (pty) {
        std::string path = server.StartPty();
        if (path.empty()) { std::fputs("v560sim: cannot open a pseudo-terminal\n", stderr); return 1; }
        std::printf("pty %s\n", path.c_str());
        WritePtyPath(ptyFile, path);
    }
    if (con) {
        uint16_t p = console.StartTcp(conPort);
        if (!p) { std::fprintf(stderr, "v560sim: cannot listen on console port %u\n", conPort); return 1; }
        std::printf("console 127.0.0.1:%u\n", p);
    }
    if (conPty) {
        std::string path = console.StartPty();
        if (path.empty()) { std::fputs("v560sim: cannot open a pseudo-terminal\n", stderr); return 1; }
        std::printf("console-pty %s\n", path.c_str());
    }
    // A stop sent from here on, "ready" read or not, is pending until the sigwait below.
    std::printf("ready\n");
    std::fflush(stdout);
    if (io)
        sim::StartControlInput(core, server);
    std::atomic<bool> stop{false};
    std::thread scheduler([&] { schedule.Run(core, stop); });
    for (int sig = 0; sigwait(&stops, &sig) != 0;) {
    }
    stop = true;
    // The servers first: a message held up by a host that does not read is
    // given up, so that the schedule sees the stop.
    server.Stop();
    console.Stop();
    scheduler.join();
    if (uint64_t sent = core.GraphMessagesSent())
        std::printf("graph messages sent %llu\n", (unsigned long long)sent);
    return 0;
}
