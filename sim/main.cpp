// v560sim: a simulated V560 controller for end-to-end runs of the tools.
//
//   v560sim [--tcp 127.0.0.1:PORT] [--udp 127.0.0.1:PORT] [--pty]
//           [--console 127.0.0.1:PORT] [--console-pty] [--console-log FILE] [knobs]
//
// Prints the ports and the pty paths it got ("tcp 127.0.0.1:40123", "udp ...",
// "pty /dev/pts/7", "console 127.0.0.1:P", "console-pty PATH"), then "ready",
// and runs until SIGINT or SIGTERM (exit 0; exit 1 when standard output did not
// take those lines), or until a log it keeps cannot be written (exit 1, the
// file and the reason on standard error). It binds to loopback only.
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
#include "virko/stdoutcheck.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <pthread.h>
#include <fstream>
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
        "  --no-file NAME     the controller starts without this file of its own (\"sys:commdata.ini\")\n"
        "  --version N        interface version: 3 or 6 to 10 (default 10)\n"
        "  --unserved-version N  the controller reports interface version N, one that no host\n"
        "                     serves (0 to 4294967295 but 3 and 6 to 10): a host must refuse it\n"
        "  --ng               next-generation controller\n"
        "  --running          the TLX program runs at start\n"
        "  --baud N           serial speed of the pty end: 1200, 2400, 4800, 9600, 19200, 38400\n"
        "                     (default), 57600, 115200, 230400 or 460800\n"
        "  --fault C:KIND[:ARG[:TIMES]]\n"
        "                     fault on replies to request code C (hex, 00 to FF): delay (ARG ms),\n"
        "                     drop, wrong (reply code ARG, 1 to 255; without ARG: the right code\n"
        "                     with bit 0 flipped), error (controller error ARG, 1 or more), badcrc,\n"
        "                     truncate (ARG bytes of the frame), trickle (ARG bytes a second, 1 or\n"
        "                     more), close (after ARG bytes), short (payload cut to ARG bytes),\n"
        "                     announce (only a header announcing ARG bytes); drop and badcrc take\n"
        "                     no ARG (C:drop::TIMES); TIMES: how many replies, 1 or more (default\n"
        "                     every one)\n"
        "  --close-after N    close the connection instead of answering the N-th request (0: never)\n"
        "  --ram-budget N     bytes written before \"File system needs flush\"\n"
        "  --flush-ms N       duration of a flush; --stuck-flush never finishes\n"
        "  --unknown-error N  error code for unknown requests: 9 (default) or 8\n"
        "  --silent-bad-crc   no error reply to a request with a bad checksum\n"
        "  --echo-user        echo string 10000 back as a message\n"
        "  --answers N        discovery answers (1 to 1024), answer i from 127.0.0.1 + i;\n"
        "                     --continuous keeps answering\n"
        "  --disc-forged      one more answer naming 127.0.0.200, sent from 127.0.0.1\n"
        "  --disc-linked      the discovery answers report a connected link\n"
        "  --dhcp LEASE[:STATE]  the controller uses DHCP: lease seconds left (0xFFFFFFFF\n"
        "                     never ends) and client state (default 3, bound)\n"
        "  --tlx-error CODE:ADDR  last TLX run-time error and its address (-1: none)\n"
        "  --runtime-error CODE:ADDR[,ADDR...]  that run-time error (1 or more) with its call stack\n"
        "                     (up to 16 addresses), announced by message 11\n"
        "  --read-error NAME:CODE  reads of the file NAME (\"sys:...\", \"usr:...\") answer controller\n"
        "                     error CODE (1 or more)\n"
        "  --clock SECONDS    the controller clock at the start (seconds since 1970)\n"
        "  --netcfg-size N    a \"sys:network.cfg\" of N zero bytes (0 to 65536); --no-netcfg: none\n"
        "  --serial-noise     noise to a host at the wrong speed; --no-pacing\n"
        "  --frame-drop-ms N  a request whose bytes stop for N ms is dropped (default 4000; 0: never)\n"
        "  --no-program-check take any bytes as \"sys:default.tlx\" and \"sys:default.cfg\"\n"
        "  --disc-size N, --disc-wrong-magic, --disc-long-serial\n"
        "                     discovery answers of N bytes (0 to 65507; a right one has 96), with a\n"
        "                     wrong magic, with a 20-character serial\n"
        "  --disp-size N, --disp-wrong-header, --disp-silent\n"
        "                     remote-display answers of N bytes (0 to 65507; a right one has 156),\n"
        "                     with a wrong header, or none\n"
        "  --reboot-ms N      silence after a reboot (default 500)\n"
        "  --message-every MS push a user message (code 10000, \"tick N\") every MS ms (0: none)\n"
        "  --burst N          push N messages at once (one write; 0 to 1000000), 1 s after the start\n"
        "                     and then every 10 s\n"
        "  --burst-every S    ... every S seconds instead (1 to 86400)\n"
        "  --burst-on-link    the first burst 1 s after a host is on the line, not after the start:\n"
        "                     on TCP once it has connected, on the pty once its first request came\n"
        "  --report-full      a line \"waiting for room\" on standard output each time a write to a\n"
        "                     host finds its buffers full and starts to wait\n"
        "  --graph-ms MS      period of the graph messages (1 to 3600000; default 100)\n"
        "  --graph-lines FILE each graph message carries the next line of FILE\n"
        "  --log FILE         one line per request received: code in hex, payload C-escaped\n"
        "  --port NAME:K[:VALUE[:HWERROR]]\n"
        "                     an I/O port (NAME up to 16 characters): K is A (analog in), a (analog\n"
        "                     out), D (digital in), d (digital out); values are raw words (hex with 0x)\n"
        "                     (AI0, AO0, DI0 and DO0 are there unless --cfg names the ports); a VALUE\n"
        "                     with a point is an analog port's value (2.5)\n"
        "  --cfg FILE         compile this configuration source, store it as \"sys:default.cfg\" and\n"
        "                     serve exactly its ports\n"
        "  --io               one line per I/O request on standard output; control lines on standard\n"
        "                     input: set NAME VALUE, hwerror NAME CODE, disconnect, connect\n"
        "  --put NAME=TEXT    a file of the controller (\"usr:/dat/a.txt=hello\")\n"
        "  --put-file NAME=PATH  a file of the controller with the bytes of the host file PATH\n"
        "  --files N:FOLDER   N files (0 to 100000) of 100 bytes in FOLDER (\"usr:/dat/\")\n"
        "  --request-log FILE every request, one a line as it comes: its code in hex, then the\n"
        "                     file name it starts with, if any (\"17 usr:/dat/a.txt\")\n"
        "  --pty-file FILE    the pty's path into FILE too\n"
        "A FIFO named as a log or as --pty-file must have its reader before the simulator starts\n"
        "(it is opened once, without waiting); a log whose reader goes away ends the run with 1.\n"
        "A reader that stops reading never holds the simulator: up to 1 MB of lines wait for it,\n"
        "later ones are dropped; at the stop the lines it did not take are told and the run ends with 1.\n"
        "Numbers are decimal; those of --clock, --dhcp, --tlx-error, --runtime-error, --read-error,\n"
        "--ram-budget, --flush-ms, --frame-drop-ms, --reboot-ms and a port's words may be hex with 0x.\n",
        stderr);
}

// A refused value: one line naming the option, its value and what it takes,
// and the start ends as a failure.
[[noreturn]] void Refuse(const std::string& Option, const std::string& Value, const std::string& Takes)
{
    std::fprintf(stderr, "v560sim: %s %s: %s\n", Option.c_str(), Value.c_str(), Takes.c_str());
    std::exit(2);
}

// Set once a log could not be written: the run ends then, as a failure.
std::atomic<bool> LogLost{false};

// A log that cannot be written would lose every line after this one without
// a word, and a test that judges the log would pass on an empty one: the
// file and the reason go to standard error, and the stop that main waits for
// is sent, so that the run ends as a failure. Lines that a reader did not
// take are told the same way when the logs close. Called on a server's
// thread or a log's own.
void LogFailed(const std::string& Option, const std::string& File, const std::string& Why)
{
    std::fprintf(stderr, "v560sim: %s %s: %s\n", Option.c_str(), File.c_str(), Why.c_str());
    LogLost = true;
    kill(getpid(), SIGTERM);
}

// The parts of Text between the separator Sep.
std::vector<std::string> Split(const std::string& Text, char Sep)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = Text.find(Sep, from)) != std::string::npos; from = at + 1)
        parts.push_back(Text.substr(from, at - from));
    parts.push_back(Text.substr(from));
    return parts;
}

// A 32-bit word: decimal, or hexadecimal with 0x; no sign, nothing after it.
bool Word(const std::string& Text, uint32_t& Value)
{
    bool hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    const std::string digits = hex ? Text.substr(2) : Text;
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    errno = 0;
    unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || v > 0xFFFFFFFFull)
        return false;
    Value = uint32_t(v);
    return true;
}

// A name of the controller's file systems, "sys:..." or "usr:...", with a
// name after the colon.
bool ControllerName(const std::string& Name)
{
    return Name.size() > 4 && (Name.compare(0, 4, "sys:") == 0 || Name.compare(0, 4, "usr:") == 0);
}

// A whole decimal number from Lo to Hi: a value cut to its type would make
// the simulator serve something else than the test asked for.
bool Number(const char* Text, long long Lo, long long Hi, long long& Value)
{
    // No blank or plus sign in front: only what the help shows.
    if (!(std::isdigit(static_cast<unsigned char>(*Text)) || (*Text == '-' && Lo < 0)))
        return false;
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(Text, &end, 10);
    if (end == Text || *end || errno == ERANGE || n < Lo || n > Hi)
        return false;
    Value = n;
    return true;
}

void Port(const std::string& Opt, const char* Arg, uint16_t& Port)
{
    const char* colon = std::strrchr(Arg, ':');
    std::string host = colon ? std::string(Arg, colon) : "127.0.0.1";
    if (host != "127.0.0.1" && host != "localhost")
        Refuse(Opt, Arg, "only 127.0.0.1 is served");
    const char* digits = colon ? colon + 1 : Arg;
    long long n = 0;
    if (!Number(digits, 0, 65535, n))
        Refuse(Opt, Arg, "the port is a number from 0 to 65535");
    Port = uint16_t(n);
}

// "--fault C:KIND[:ARG[:TIMES]]".
void ParseFault(const std::string& Opt, const std::string& V, sim::Controller& Core)
{
    enum Need { NoArg, OptionalArg, Arg };
    static const struct {
        const char* Name;
        sim::Fault::Kind Kind;
        Need Takes;
        uint32_t Lo, Hi;  // the ARG's range
    } kinds[] = {
        {"delay", sim::Fault::Delay, Arg, 0, 0xFFFFFFFFu},
        {"drop", sim::Fault::Drop, NoArg, 0, 0},
        {"wrong", sim::Fault::WrongCode, OptionalArg, 1, 255},
        {"error", sim::Fault::ErrorReply, Arg, 1, 0xFFFFFFFFu},
        {"badcrc", sim::Fault::BadCrc, NoArg, 0, 0},
        {"truncate", sim::Fault::Truncate, Arg, 0, 0xFFFFFFFFu},
        {"trickle", sim::Fault::Trickle, Arg, 1, 0xFFFFFFFFu},
        {"close", sim::Fault::Close, Arg, 0, 0xFFFFFFFFu},
        {"short", sim::Fault::ShortReply, Arg, 0, 0xFFFFFFFFu},
        {"announce", sim::Fault::Announce, Arg, 0, 0xFFFFFFFFu},
    };
    std::vector<std::string> f = Split(V, ':');
    if (f.size() < 2 || f.size() > 4)
        Refuse(Opt, V, "takes C:KIND[:ARG[:TIMES]]");
    if (f[0].empty() || f[0].size() > 2 || f[0].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Refuse(Opt, V, "the request code " + f[0] + " is no hex number from 00 to FF");
    const uint8_t code = uint8_t(std::strtoul(f[0].c_str(), nullptr, 16));
    for (const auto& k : kinds) {
        if (f[1] != k.Name)
            continue;
        const std::string arg = f.size() > 2 ? f[2] : "";
        uint32_t value = 0;
        if (k.Takes == NoArg && !arg.empty())
            Refuse(Opt, V, f[1] + " takes no ARG");
        if (k.Takes == Arg && arg.empty())
            Refuse(Opt, V, f[1] + " needs its ARG");
        if (!arg.empty()) {
            long long n = 0;
            if (!Number(arg.c_str(), k.Lo, k.Hi, n))
                Refuse(Opt, V, "the ARG of " + f[1] + " is a number from " + std::to_string(k.Lo) + " to " +
                                   std::to_string(k.Hi));
            value = uint32_t(n);
        }
        long long times = -1;
        if (f.size() > 3 && !Number(f[3].c_str(), 1, 0x7FFFFFFF, times))
            Refuse(Opt, V, "TIMES is a number from 1 to 2147483647");
        Core.SetFault(code, sim::Fault{k.Kind, value, int(times)});
        return;
    }
    Refuse(Opt, V, "no fault is called " + f[1] +
                       " (delay, drop, wrong, error, badcrc, truncate, trickle, close, short, announce)");
}

// "--port NAME:K[:VALUE[:HWERROR]]".
void ParsePort(const std::string& Opt, const std::string& V, sim::Controller& Core)
{
    std::vector<std::string> f = Split(V, ':');
    if (f.size() < 2 || f.size() > 4)
        Refuse(Opt, V, "takes NAME:K[:VALUE[:HWERROR]]");
    if (f[0].empty() || f[0].size() > 16)
        Refuse(Opt, V, "the port's name has 1 to 16 characters");
    if (f[1].size() != 1 || !std::strchr("AaDd", f[1][0]))
        Refuse(Opt, V, "the kind K is A, a, D or d");
    const char kind = f[1][0];
    uint32_t word = 0, hw = 0;
    if (f.size() > 2 && !sim::PortWord(f[2], kind, word))
        Refuse(Opt, V, "the value " + f[2] + " is no word (nor, at an analog port, a number with a point)");
    if (f.size() > 3 && !Word(f[3], hw))
        Refuse(Opt, V, "the hardware error " + f[3] + " is no 32-bit word");
    Core.AddPort(f[0], kind, word, hw);
}

// "--read-error NAME:CODE": reads of that controller file fail with CODE.
void ParseReadError(const std::string& Opt, const std::string& V, sim::Controller& Core)
{
    size_t colon = V.rfind(':');
    uint32_t code = 0;
    if (colon == std::string::npos || !ControllerName(V.substr(0, colon)))
        Refuse(Opt, V, "takes NAME:CODE with a controller file's NAME (\"sys:...\", \"usr:...\")");
    if (!Word(V.substr(colon + 1), code) || code == 0)
        Refuse(Opt, V, "the controller error CODE is a word from 1 to 4294967295");
    Core.SetReadError(V.substr(0, colon), code);
}

// Knobs for the terminal's controller dialogs: true when A was one and took
// its value (a bad value ends the start), false when A is not one of them.
template <class Need>
bool ControllerDialogKnob(const std::string& A, Need&& NeedValue, sim::Controller& Core, sim::Server& Server)
{
    if (A == "--answers") {
        const char* v = NeedValue();
        long long n = 0;
        if (!Number(v, 1, sim::Server::MaxAnswers, n))
            Refuse(A, v, "is a number from 1 to " + std::to_string(sim::Server::MaxAnswers));
        Server.Udp().Answers = int(n);
    } else if (A == "--disc-forged") {
        Server.Udp().Forged = true;
    } else if (A == "--dhcp") {
        const std::string v = NeedValue();
        std::vector<std::string> f = Split(v, ':');
        uint32_t lease = 0, state = 3;
        if (f.size() > 2 || !Word(f[0], lease) || (f.size() == 2 && !Word(f[1], state)))
            Refuse(A, v, "takes LEASE[:STATE], each a 32-bit word");
        Core.SetDhcp(lease, state);
    } else if (A == "--netcfg-size") {
        const char* v = NeedValue();
        long long n = 0;
        if (!Number(v, 0, 65536, n))
            Refuse(A, v, "is a number from 0 to 65536");
        Core.PutFile("sys:network.cfg", sim::Bytes(size_t(n), 0));
    } else if (A == "--disc-linked") {
        Server.Udp().Linked = true;
    } else if (A == "--no-netcfg") {
        Core.RemoveFile("sys:network.cfg");
    } else if (A == "--clock") {
        const char* v = NeedValue();
        uint32_t t = 0;
        if (!Word(v, t))
            Refuse(A, v, "the seconds since 1970 are a number from 0 to 4294967295");
        Core.SetClock(t);
    } else if (A == "--tlx-error") {
        // The address may be written as the signed value the controller holds ("-1").
        const std::string v = NeedValue();
        std::vector<std::string> f = Split(v, ':');
        uint32_t code = 0, addr = 0;
        long long negative = 0;
        bool addrOk = f.size() == 2 && (Word(f[1], addr) || (f[1][0] == '-' && Number(f[1].c_str(), -0x80000000ll, -1, negative)));
        if (f.size() != 2 || !Word(f[0], code) || !addrOk)
            Refuse(A, v, "takes CODE:ADDR, 32-bit words (ADDR also -2147483648 to -1)");
        Core.SetTLXError(code, {negative ? uint32_t(negative) : addr});
    } else {
        return false;
    }
    return true;
}

// "--runtime-error CODE:ADDR[,ADDR...]": the controller's program has stopped
// with that run-time error at those call-stack addresses (as the system
// information reports them); once a host has connected the controller
// announces it with message 11.
void RuntimeErrorKnob(const std::string& Opt, const std::string& V, sim::Controller& Core, uint32_t& Announce)
{
    size_t colon = V.find(':');
    uint32_t code = 0;
    if (colon == std::string::npos || !Word(V.substr(0, colon), code) || code == 0)
        Refuse(Opt, V, "takes CODE:ADDR[,ADDR...] with a CODE from 1 to 4294967295");
    std::vector<std::string> f = Split(V.substr(colon + 1), ',');
    if (f.size() > 16)
        Refuse(Opt, V, "the call stack has at most 16 addresses");
    std::vector<uint32_t> addrs;
    for (const std::string& a : f) {
        uint32_t w = 0;
        if (!Word(a, w))
            Refuse(Opt, V, "the address " + a + " is no 32-bit word");
        addrs.push_back(w);
    }
    Core.SetTLXError(code, addrs);
    Announce = code;
}

// Knobs of the graph messages and the request log: true when A was one and
// took its value (a bad value ends the start), false when A is not one of them.
template <class Need>
bool GraphKnob(const std::string& A, Need&& NeedValue, sim::Controller& Core)
{
    if (A == "--graph-ms") {
        const char* v = NeedValue();
        long long ms = 0;
        if (!Number(v, 1, 3600000, ms))
            Refuse(A, v, "is a number from 1 to 3600000");
        Core.SetGraphPeriod(uint32_t(ms));
    } else if (A == "--graph-lines") {
        const char* path = NeedValue();
        std::FILE* f = std::fopen(path, "r");
        if (!f)
            Refuse(A, path, std::string("cannot be read: ") + std::strerror(errno));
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
        if (lines.empty())
            Refuse(A, path, "holds no line");
        Core.SetGraphLines(std::move(lines));
    } else if (A == "--log") {
        const char* path = NeedValue();
        const std::string file = path;
        if (!Core.SetRequestLogFile(path, [file](const std::string& Why) { LogFailed("--log", file, Why); }))
            Refuse(A, path, "cannot be written: " + sim::LogOpenFailure(errno, path));
    } else {
        return false;
    }
    return true;
}

// Knobs for the terminal's file browser: true when A was one and took its
// value (a bad value ends the start), false when A is not one of them.
template <class Need>
bool FileBrowserKnob(const std::string& A, Need&& NeedValue, sim::Controller& Core, std::string& RequestLog,
                     std::string& PtyFile)
{
    if (A == "--put") {
        // NAME=TEXT: any name, "usr:/dat/.." and names with '\' among them.
        std::string v = NeedValue();
        size_t eq = v.find('=');
        if (eq == std::string::npos || !ControllerName(v.substr(0, eq)))
            Refuse(A, v, "takes NAME=TEXT with a controller file's NAME (\"sys:...\", \"usr:...\")");
        std::string text = v.substr(eq + 1);
        Core.PutFile(v.substr(0, eq), sim::Bytes(text.begin(), text.end()));
    } else if (A == "--put-file") {
        // NAME=PATH: a file larger than a command line takes (an executable).
        std::string v = NeedValue();
        size_t eq = v.find('=');
        if (eq == std::string::npos || !ControllerName(v.substr(0, eq)))
            Refuse(A, v, "takes NAME=PATH with a controller file's NAME (\"sys:...\", \"usr:...\")");
        std::ifstream in(v.substr(eq + 1), std::ios::binary);
        if (!in)
            Refuse(A, v, "names a host file that cannot be read");
        sim::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Core.PutFile(v.substr(0, eq), std::move(data));
    } else if (A == "--files") {
        // N:FOLDER: N files "fNNNNN.txt" of 100 bytes in FOLDER ("usr:/dat/").
        std::string v = NeedValue();
        size_t colon = v.find(':');
        long long n = 0;
        if (colon == std::string::npos || !Number(v.substr(0, colon).c_str(), 0, 100000, n))
            Refuse(A, v, "takes N:FOLDER with N from 0 to 100000");
        const std::string folder = v.substr(colon + 1);
        if (folder.compare(0, 4, "sys:") != 0 && folder.compare(0, 4, "usr:") != 0)
            Refuse(A, v, "the FOLDER is one of the controller's (\"usr:/dat/\")");
        char name[32];
        for (long long i = 0; i < n; ++i) {
            std::snprintf(name, sizeof name, "f%05lld.txt", i);
            Core.PutFile(folder + name, sim::Bytes(100, 'x'));
        }
    } else if (A == "--request-log") {
        RequestLog = NeedValue();
    } else if (A == "--pty-file") {
        PtyFile = NeedValue();
    } else {
        return false;
    }
    return true;
}

// The pty's path into FILE as well, for a caller that cannot read our output:
// false, with the reason, when it could not be written whole.
bool WritePtyPath(const std::string& File, const std::string& Path, std::string& Why)
{
    if (File.empty())
        return true;
    int fd = sim::OpenLogFile(File, false);
    if (fd < 0) {
        Why = sim::LogOpenFailure(errno, File);
        return false;
    }
    int err = 0;
    for (size_t done = 0; done < Path.size() && err == 0;) {
        ssize_t w = write(fd, Path.data() + done, Path.size() - done);
        if (w > 0)
            done += size_t(w);
        else if (w == 0)
            err = EIO;
        else if (errno != EINTR)
            err = errno;  // EPIPE: the FIFO's reader has gone
    }
    if (close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    if (err != 0)
        Why = std::strerror(err);
    return err == 0;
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
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    // Before anything can start a thread: see the head of this file.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // A log into a FIFO whose reader has gone fails its write with EPIPE,
    // told and ending the run as any failed log write does, instead of the
    // signal ending the simulator without a word.
    signal(SIGPIPE, SIG_IGN);
    sim::Controller core;
    sim::Server server(core);
    sim::Console console;
    bool tcp = false, udp = false, pty = false, con = false, conPty = false, io = false;
    uint16_t conPort = 0;
    Schedule schedule;
    uint16_t tcpPort = 0, udpPort = 0;
    std::string ptyFile, consoleLog;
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
            if (!Number(v, Lo, Hi, n))
                Refuse(a, v, "is a number from " + std::to_string(Lo) + " to " + std::to_string(Hi));
            return n;
        };
        auto word = [&]() {
            const char* v = need();
            uint32_t w = 0;
            if (!Word(v, w))
                Refuse(a, v, "is a number from 0 to 4294967295");
            return w;
        };
        constexpr long long I32 = 0x7FFFFFFFll;
        if (a == "--tcp") { tcp = true; Port(a, need(), tcpPort); }
        else if (a == "--udp") { udp = true; Port(a, need(), udpPort); }
        else if (a == "--pty") pty = true;
        else if (a == "--console") { con = true; Port(a, need(), conPort); }
        else if (a == "--console-pty") conPty = true;
        else if (a == "--console-log") {
            consoleLog = need();
            if (!console.SetLog(consoleLog, [file = consoleLog](const std::string& Why) {
                    LogFailed("--console-log", file, Why);
                }))
                Refuse("--console-log", consoleLog, "cannot be written: " + sim::LogOpenFailure(errno, consoleLog));
        }
        else if (a == "--no-file") {
            const char* v = need();
            if (!ControllerName(v) || !core.HasFile(v))
                Refuse(a, v, "the controller holds no such file");
            core.RemoveFile(v);
        }
        else if (a == "--version") {
            const char* v = need();
            long long n = 0;
            if (!Number(v, 3, 10, n) || n == 4 || n == 5)
                Refuse(a, v, "the interface version is 3 or one from 6 to 10");
            core.SetInterfaceVersion(uint32_t(n));
        }
        else if (a == "--unserved-version") {
            const char* v = need();
            uint32_t n = 0;
            if (!Word(v, n) || n == 3 || (n >= 6 && n <= 10))
                Refuse(a, v, "is a number from 0 to 4294967295 but 3 and 6 to 10 (those are served: --version)");
            core.SetInterfaceVersion(n);
        }
        else if (a == "--ng") core.SetNG(true);
        else if (a == "--running") core.SetRunning(true);
        else if (a == "--baud") {
            const char* v = need();
            long long n = 0;
            static const long long speeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
            if (!Number(v, 1, 460800, n) || std::find(std::begin(speeds), std::end(speeds), n) == std::end(speeds))
                Refuse(a, v, "the serial speed is 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400 or 460800");
            core.SetBaud(uint32_t(n));
        }
        else if (a == "--fault") ParseFault(a, need(), core);
        else if (a == "--close-after") core.CloseAfterRequests(int(number(0, I32)));
        else if (a == "--ram-budget") core.SetRamBudget(word());
        else if (a == "--flush-ms") core.SetFlushDuration(word());
        else if (a == "--stuck-flush") core.SetStuckFlush(true);
        else if (a == "--unknown-error") {
            const char* v = need();
            long long n = 0;
            if (!Number(v, 8, 9, n))
                Refuse(a, v, "the error code is 9 or 8");
            core.SetUnknownCodeError(uint32_t(n));
        }
        else if (a == "--silent-bad-crc") core.SetSilentOnBadCrc(true);
        else if (a == "--echo-user") core.SetEchoUserMessages(true);
        else if (ControllerDialogKnob(a, need, core, server)) {}
        else if (GraphKnob(a, need, core)) {}
        else if (a == "--continuous") server.Udp().Continuous = true;
        else if (a == "--serial-noise") server.SetSerialNoise(true);
        else if (a == "--no-pacing") server.SetSerialPacing(false);
        else if (a == "--frame-drop-ms") server.SetFrameDropMs(word());
        else if (a == "--no-program-check") core.SetProgramCheck(false);
        else if (a == "--disc-size") server.Udp().ReplySize = int(number(0, 65507));
        else if (a == "--disc-wrong-magic") server.Udp().WrongMagic = true;
        else if (a == "--disc-long-serial") server.Udp().SerialWithoutNul = true;
        else if (a == "--disp-size") server.Udp().DisplaySize = int(number(0, 65507));
        else if (a == "--disp-wrong-header") server.Udp().DisplayWrongHeader = true;
        else if (a == "--disp-silent") server.Udp().DisplaySilent = true;
        else if (a == "--reboot-ms") core.SetRebootSilence(word());
        else if (a == "--message-every") schedule.MessageEvery = int(number(0, I32));
        else if (a == "--burst") schedule.Burst = int(number(0, 1000000));
        else if (a == "--burst-every") schedule.BurstEvery = int(number(1, 86400));
        else if (a == "--burst-on-link") schedule.BurstOnLink = true;
        else if (a == "--report-full") server.SetOnWaitForRoom([] { std::printf("waiting for room\n"); std::fflush(stdout); });
        else if (a == "--read-error") ParseReadError(a, need(), core);
        else if (a == "--port") ParsePort(a, need(), core);
        else if (a == "--runtime-error") RuntimeErrorKnob(a, need(), core, schedule.RuntimeError);
        else if (a == "--cfg") { std::string e; if (!sim::ServeConfigSource(need(), core, e)) { std::fprintf(stderr, "v560sim: --cfg %s\n", e.c_str()); return 2; } }
        else if (a == "--io") io = true;
        else if (FileBrowserKnob(a, need, core, schedule.RequestLog, ptyFile)) {}
        else if (a == "--help" || a == "-h") { Usage(); return 0; }
        else { std::fprintf(stderr, "v560sim: %s: no such option (v560sim --help lists them)\n", a.c_str()); return 2; }
    }
    if (!tcp && !udp && !pty && !con && !conPty)
        tcp = true;
    if (!schedule.RequestLog.empty() &&
        !core.SetRequestNameLogFile(schedule.RequestLog, [file = schedule.RequestLog](const std::string& Why) {
            LogFailed("--request-log", file, Why);
        }))
        Refuse("--request-log", schedule.RequestLog, "cannot be written: " + sim::LogOpenFailure(errno, schedule.RequestLog));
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
        if (std::string why; !WritePtyPath(ptyFile, path, why)) {
            // The pty's thread runs already: it ends before the program does.
            server.Stop();
            Refuse("--pty-file", ptyFile, "cannot be written: " + why);
        }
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
    // The reason of a loss, kept: the C library forgets it once the stream's error is set.
    int outError = std::fflush(stdout) != 0 ? errno : 0;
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
    // What the logs' readers have not taken yet gets a short while; what
    // they leave is told, and the run is then a failure.
    core.CloseLogs();
    console.CloseLog();
    if (uint64_t sent = core.GraphMessagesSent())
        std::printf("graph messages sent %llu\n", (unsigned long long)sent);
    // What was printed is what the caller takes the ports from: a line that
    // could not be written (standard output closed, a full disk) is said
    // with its reason and ends the run as a failure, as every program of
    // ours ends then. The simulator still served meanwhile, for a caller
    // that reads the pty's path from --pty-file.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (outError == 0)
            outError = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "v560sim: standard output could not be written: %s\n", std::strerror(outError));
        return 1;
    }
    return LogLost ? 1 : 0;
}
