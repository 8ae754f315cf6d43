// Controller link throughput.
//
// 1. 64 MB written to and read back from the simulator over loopback TCP,
//    against a plain socket copy of the same bytes on the same machine.
// 2. A file written and read over a pseudo-terminal at 115200 baud, against
//    the line rate (ten bits a byte).
#include "libcomm/libcomm.h"
#include "sim/SimServer.h"
#include "virko/timer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Raw loopback: one thread sends the bytes, the other receives them.
double RawLoopbackMBs(const std::vector<uint8_t>& data)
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
    std::vector<uint8_t> back(data.size()); // allocated and touched outside the timing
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
    if (back != data)
        std::printf("raw copy differs!\n");
    return data.size() / t / 1e6;
}

double WriteMBs(const std::vector<uint8_t>& data, const char* target)
{
    double t0 = ClockSeconds();
    uint32_t rc = CommWriteFileData(data.data(), uint32_t(data.size()), target);
    double t = ClockSeconds() - t0;
    if (rc != COMM_OK)
        std::printf("write failed: %u\n", rc);
    return data.size() / t / 1e6;
}

double ReadMBs(const std::vector<uint8_t>& data, const char* source)
{
    void* p;
    uint32_t size;
    double t0 = ClockSeconds();
    uint32_t rc = CommReadFileData(&p, &size, source);
    double t = ClockSeconds() - t0;
    if (rc != COMM_OK || size != data.size() || std::memcmp(p, data.data(), size) != 0)
        std::printf("read failed: %u\n", rc);
    return data.size() / t / 1e6;
}

} // namespace

int main()
{
    CommInit(nullptr);
    std::vector<uint8_t> data(64u << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 2654435761u >> 24);

    {
        sim::Controller core;
        sim::Server server(core);
        uint16_t port = server.StartTcp();
        // The simulator's receive buffers are allocated and touched outside
        // the timing, as the raw copy's buffer is: fresh memory costs the
        // system a cleared page per 4 KB, which is no part of the link.
        for (int i = 0; i < 2; ++i)
            sim::GiveBuffer(sim::Bytes(data.size() + (1u << 20)));
        if (CommConnect("link:127.0.0.1", port) != COMM_OK) {
            std::printf("cannot connect to the simulator\n");
            return 1;
        }
        // Best of three runs each: other work on the machine only slows a run down.
        double raw = 0, w = 0, r = 0;
        for (int run = 0; run < 3; ++run) {
            raw = std::max(raw, RawLoopbackMBs(data));
            w = std::max(w, WriteMBs(data, "usr:/bench"));
            r = std::max(r, ReadMBs(data, "usr:/bench"));
        }
        std::printf("loopback TCP, 64 MB, best of 3\n");
        std::printf("  raw socket copy   %9.1f MB/s\n", raw);
        std::printf("  libcomm write     %9.1f MB/s  (%.1f %% of raw)\n", w, 100 * w / raw);
        std::printf("  libcomm read      %9.1f MB/s  (%.1f %% of raw)\n", r, 100 * r / raw);
        CommDisconnect();
        server.Stop();
    }
    {
        const uint32_t baud = 115200;
        sim::Controller core;
        core.SetBaud(baud);
        sim::Server server(core);
        std::string path = server.StartPty();
        if (CommConnect(path.c_str(), baud) != COMM_OK) {
            std::printf("cannot open the simulator's pty\n");
            return 1;
        }
        // A pty takes the host's bytes at once (it has no line), so a write
        // is measured on a file the kernel's buffer holds: the time is then
        // the simulator reading it at line rate. Larger writes would end
        // with the host's 1.5 s reply budget running out while the kernel
        // still holds the bytes, which a real line never does.
        std::vector<uint8_t> small(data.begin(), data.begin() + 12 * 1024);
        std::vector<uint8_t> file(data.begin(), data.begin() + 48 * 1024);
        double line = baud / 10.0 / 1e6;
        double w = WriteMBs(small, "usr:/small");
        core.PutFile("usr:/serial", file);
        double r = ReadMBs(file, "usr:/serial");
        std::printf("pty at %u baud, write 12 KB, read 48 KB (line rate %.4f MB/s)\n", baud, line);
        std::printf("  libcomm write     %9.4f MB/s  (%.1f %% of line rate)\n", w, 100 * w / line);
        std::printf("  libcomm read      %9.4f MB/s  (%.1f %% of line rate)\n", r, 100 * r / line);
        CommDisconnect();
        server.Stop();
    }
    CommDone();
    return 0;
}
