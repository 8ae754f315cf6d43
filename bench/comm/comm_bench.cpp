// Controller link throughput and latency at the sizes users move: a 320 KB
// executable and a 4 MB operating-system image.
//
// 1. Loopback TCP against the simulator: writing and reading back the
//    executable, sending the image (request 0x02) and reading a file of its
//    size, each against a plain socket copy of the same bytes in the same run.
// 2. A pseudo-terminal at 115200 baud, the simulator taking and giving bytes
//    at the line rate: the executable written and read back, against the
//    line rate (ten bits a byte). --long also sends the 4 MB image this way
//    (about six minutes).
// 3. The round trip of an empty request (NOP) on both links.
//
// Targets: at 4 MB at least 50 % of the raw loopback copy; on the pty at
// least 90 % of the line rate; a serial round trip well below the receiver's
// 25 ms polling period. The exit code is 0 when every target is met.
#include "libcomm/libcomm.h"
#include "sim/Server.h"
#include "virko/stdoutcheck.h"
#include "virko/timer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t ExeSize = 320u * 1024;
constexpr size_t OSSize = 4u * 1024 * 1024;
bool AllMet = true;

Bytes Pattern(size_t n)
{
    Bytes d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = uint8_t(i * 2654435761u >> 24);
    return d;
}

// Raw loopback: one thread sends the bytes, the other receives them.
double RawLoopbackSeconds(const Bytes& data)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    int c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int s = accept(l, nullptr, nullptr);
    Bytes back(data.size()); // allocated and touched outside the timing
    double t0 = ClockSeconds();
    std::thread writer([&] {
        for (size_t done = 0; done < data.size();) {
            ssize_t n = write(c, data.data() + done, std::min<size_t>(65536, data.size() - done));
            if (n <= 0)
                break;
            done += size_t(n);
        }
    });
    for (size_t done = 0; done < back.size();) {
        ssize_t n = read(s, back.data() + done, back.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    double t = ClockSeconds() - t0;
    writer.join();
    close(c);
    close(s);
    close(l);
    return t;
}

double Timed(uint32_t (*Op)(const Bytes&, const char*), const Bytes& data, const char* name)
{
    double t0 = ClockSeconds();
    uint32_t rc = Op(data, name);
    double t = ClockSeconds() - t0;
    if (rc != COMM_OK) {
        std::printf("  %s failed: %s (%u)\n", name, CommResultText(rc), rc);
        AllMet = false;
    }
    return t;
}

uint32_t Write(const Bytes& data, const char* target)
{
    return CommWriteFileData(data.data(), uint32_t(data.size()), target);
}

uint32_t ReadBack(const Bytes& data, const char* source)
{
    void* p;
    uint32_t size;
    uint32_t rc = CommReadFileData(&p, &size, source);
    if (rc == COMM_OK && (size != data.size() || std::memcmp(p, data.data(), size) != 0))
        return COMM_INVALID_REPLY;
    return rc;
}

std::string ImagePath;

uint32_t SendOS(const Bytes&, const char*) { return CommOS(ImagePath.c_str()); }

// Median round trip of a NOP in milliseconds.
double NopMs()
{
    std::vector<double> t;
    for (int i = 0; i < 21; ++i) {
        double t0 = ClockSeconds();
        if (CommNOP() != COMM_OK)
            return 1e9;
        t.push_back((ClockSeconds() - t0) * 1000.0);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void Verdict(const char* what, bool met)
{
    std::printf("  target %-44s %s\n", what, met ? "met" : "NOT MET");
    AllMet = AllMet && met;
}

void Network(const Bytes& exe, const Bytes& os)
{
    sim::Controller core;
    core.SetProgramCheck(false);  // the executable's bytes are a pattern of its size
    sim::Server server(core);
    uint16_t port = server.StartTcp();
    if (CommConnect("link:127.0.0.1", port) != COMM_OK) {
        std::printf("cannot connect to the simulator\n");
        AllMet = false;
        return;
    }
    core.PutFile("usr:/os", os);
    // Best of ten: other work on the machine only slows a run down.
    double rawExe = 1e9, rawOS = 1e9, wExe = 1e9, rExe = 1e9, wOS = 1e9, rOS = 1e9, w4 = 1e9;
    for (int run = 0; run < 10; ++run) {
        rawExe = std::min(rawExe, RawLoopbackSeconds(exe));
        rawOS = std::min(rawOS, RawLoopbackSeconds(os));
        wExe = std::min(wExe, Timed(Write, exe, "sys:default.tlx"));
        rExe = std::min(rExe, Timed(ReadBack, exe, "sys:default.tlx"));
        wOS = std::min(wOS, Timed(SendOS, os, "OS image"));
        rOS = std::min(rOS, Timed(ReadBack, os, "usr:/os"));
        w4 = std::min(w4, Timed(Write, os, "usr:/os4"));
    }
    auto line = [](const char* what, size_t n, double t, double raw) {
        std::printf("  %-28s %8.2f ms %9.1f MB/s  (%5.1f %% of raw)\n", what, t * 1000, n / t / 1e6, 100 * raw / t);
    };
    std::printf("loopback TCP, best of 10\n");
    std::printf("  %-28s %8.2f ms %9.1f MB/s\n", "raw copy 320 KB", rawExe * 1000, exe.size() / rawExe / 1e6);
    std::printf("  %-28s %8.2f ms %9.1f MB/s\n", "raw copy 4 MB", rawOS * 1000, os.size() / rawOS / 1e6);
    line("write executable 320 KB", exe.size(), wExe, rawExe);
    line("read executable 320 KB", exe.size(), rExe, rawExe);
    line("send OS image 4 MB", os.size(), wOS, rawOS);
    line("read 4 MB", os.size(), rOS, rawOS);
    line("write 4 MB", os.size(), w4, rawOS);
    double nop = NopMs();
    std::printf("  %-28s %8.3f ms\n", "NOP round trip (median)", nop);
    Verdict("4 MB sent at >= 50 % of raw loopback", rawOS / wOS >= 0.5);
    Verdict("4 MB read at >= 50 % of raw loopback", rawOS / rOS >= 0.5);
    CommDisconnect();
    server.Stop();
}

void Serial(const Bytes& exe, const Bytes& os, bool Long)
{
    const uint32_t baud = 115200;
    sim::Controller core;
    core.SetProgramCheck(false);  // the executable's bytes are a pattern of its size
    core.SetBaud(baud);
    sim::Server server(core);
    std::string path = server.StartPty();
    if (CommConnect(path.c_str(), baud) != COMM_OK) {
        std::printf("cannot open the simulator's pty\n");
        AllMet = false;
        return;
    }
    double rate = baud / 10.0; // bytes a second
    double nop = NopMs();
    // Frame bytes: header 8, name field 16, CRC 2 (write); header 8, CRC 2 (read).
    double w = Timed(Write, exe, "sys:default.tlx");
    double r = Timed(ReadBack, exe, "sys:default.tlx");
    std::printf("pty at %u baud (line rate %.1f KB/s)\n", baud, rate / 1000);
    auto line = [&](const char* what, size_t n, double t) {
        std::printf("  %-28s %8.2f s  %9.1f KB/s  (%5.1f %% of line rate)\n", what, t, n / t / 1000,
                    100 * n / t / rate);
        return n / t / rate;
    };
    double wr = line("write executable 320 KB", exe.size(), w);
    double rr = line("read executable 320 KB", exe.size(), r);
    std::printf("  %-28s %8.3f ms  (the line alone: %.3f ms)\n", "NOP round trip (median)", nop,
                12 * 10000.0 / baud);
    Verdict("write at >= 90 % of the line rate", wr >= 0.9);
    Verdict("read at >= 90 % of the line rate", rr >= 0.9);
    Verdict("serial NOP round trip below 25 ms", nop < 25.0);
    if (Long) {
        double o = Timed(SendOS, os, "OS image");
        Verdict("4 MB image at >= 90 % of the line rate", line("send OS image 4 MB", os.size(), o) >= 0.9);
    }
    CommDisconnect();
    server.Stop();
}

} // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardStreams();
    bool Long = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--long") == 0) {
            Long = true;
        } else {
            std::printf("usage: comm_bench [--long]\n"
                        "  --long  also send the 4 MB image over the 115200-baud pty (about six minutes)\n");
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    CommInit(nullptr);
    Bytes exe = Pattern(ExeSize), os = Pattern(OSSize);
    char dir[] = "/tmp/comm_bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    ImagePath = std::string(dir) + "/os.img";
    std::ofstream(ImagePath, std::ios::binary).write(reinterpret_cast<const char*>(os.data()), std::streamsize(os.size()));
    Network(exe, os);
    Serial(exe, os, Long);
    CommDone();
    std::remove(ImagePath.c_str());
    rmdir(dir);
    std::printf("%s\n", AllMet ? "all targets met" : "some targets NOT met");
    return AllMet ? 0 : 1;
}
