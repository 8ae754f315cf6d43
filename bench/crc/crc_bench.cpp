// Throughput of the frame CRC-16 at the frame sizes users move: a 320 KB
// executable and a 4 MB operating-system image, with CRC16's choice and by
// each method the processor has. Beside it, in the same run: the same bytes
// copied through a loopback TCP connection (what the link carries them
// with), copied in memory, and fed through the byte step.
//
// Target: the CRC of 4 MB takes at most a quarter of the time of their
// loopback copy, so that checking a frame no longer costs about as much as
// carrying it. The exit code is 0 when the target is met. The loopback copy
// moves with the load of the machine: run it on a quiet one.
#include "virko/crc16.h"
#include "virko/stdoutcheck.h"
#include "virko/timer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

volatile uint16_t Sink; // keeps the results alive

Bytes Pattern(size_t n)
{
    Bytes d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = uint8_t(i * 2654435761u >> 24);
    return d;
}

// One thread sends the bytes over a loopback connection, the other takes
// them into Back. Returns the seconds of the transfer (the connection is made
// outside the timing), or a negative value when none could be made.
double LoopbackCopySeconds(const Bytes& Data, Bytes& Back)
{
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = l >= 0 && bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(l, 1) == 0 &&
              getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    int c = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
    ok = ok && c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int s = ok ? accept(l, nullptr, nullptr) : -1;
    double t = -1;
    if (s >= 0) {
        double t0 = ClockSeconds();
        std::thread writer([&] {
            for (size_t done = 0; done < Data.size();) {
                ssize_t n = write(c, Data.data() + done, std::min<size_t>(65536, Data.size() - done));
                if (n <= 0)
                    break;
                done += size_t(n);
            }
        });
        for (size_t done = 0; done < Back.size();) {
            ssize_t n = read(s, Back.data() + done, Back.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        t = ClockSeconds() - t0;
        writer.join();
        close(s);
    }
    if (c >= 0)
        close(c);
    if (l >= 0)
        close(l);
    return t;
}

// Best time of Runs calls of Op, each repeated until it has taken about 20 ms.
template <class F>
double BestSeconds(int Runs, F Op)
{
    int reps = 1;
    for (;;) {
        double t0 = ClockSeconds();
        for (int i = 0; i < reps; ++i)
            Op();
        if (ClockSeconds() - t0 >= 0.02 || reps >= (1 << 20))
            break;
        reps *= 2;
    }
    double best = 1e9;
    for (int r = 0; r < Runs; ++r) {
        double t0 = ClockSeconds();
        for (int i = 0; i < reps; ++i)
            Op();
        best = std::min(best, (ClockSeconds() - t0) / reps);
    }
    return best;
}

void Line(const char* what, const char* size, size_t n, double t)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s %s", what, size);
    std::printf("  %-26s %9.3f ms %10.1f MB/s\n", name, t * 1000, n / t / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardStreams();
    int runs = 10;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0 && std::atoi(argv[2]) > 0) {
        runs = std::atoi(argv[2]);
    } else if (argc != 1) {
        std::printf("usage: crc_bench [--runs N]   (best of N, default 10)\n");
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    bool met = true;
    std::printf("CRC-16 from 0xA5A5, best of %d\n", runs);
    for (size_t n : {size_t(320) * 1024, size_t(4) * 1024 * 1024}) {
        const char* size = n < 1024 * 1024 ? "320 KB" : "4 MB";
        Bytes src = Pattern(n), dst(n);
        double loop = 1e9;
        for (int r = 0; r < runs; ++r)
            loop = std::min(loop, LoopbackCopySeconds(src, dst));
        double copy = BestSeconds(runs, [&] {
            std::memcpy(dst.data(), src.data(), n);
            Sink = dst[n / 2];
        });
        double crc = BestSeconds(runs, [&] { Sink = CRC16(0xA5A5, src.data(), uint32_t(n)); });
        struct Named { CrcMethod method; const char* name; };
        const Named methods[] = {{CrcMethod::Tables, "tables"},
                                 {CrcMethod::Multiply, "multiply"},
                                 {CrcMethod::WideMultiply, "wide multiply"}};
        double byMethod[3];
        for (int m = 0; m < 3; ++m)
            byMethod[m] = CrcMethodAvailable(methods[m].method)
                              ? BestSeconds(runs, [&] { Sink = CRC16By(methods[m].method, 0xA5A5, src.data(), uint32_t(n)); })
                              : -1;
        double step = BestSeconds(std::min(runs, 3), [&] {
            uint16_t c = 0xA5A5;
            for (uint8_t b : src)
                CRC16Byte(b, c);
            Sink = c;
        });
        if (loop < 0) {
            std::printf("  no loopback connection\n");
            met = false;
            continue;
        }
        Line("loopback copy", size, n, loop);
        Line("memory copy", size, n, copy);
        Line("CRC16", size, n, crc);
        for (int m = 0; m < 3; ++m) {
            char name[40];
            std::snprintf(name, sizeof name, "  by %s", methods[m].name);
            if (byMethod[m] < 0)
                std::printf("  %-26s not on this processor\n", name);
            else
                Line(name, size, n, byMethod[m]);
        }
        Line("byte steps", size, n, step);
        std::printf("  %-26s %9.1f %% of the loopback copy's time, %.1f x the byte steps' rate\n", "CRC16",
                    100 * crc / loop, step / crc);
        if (n >= 1024 * 1024)
            met = met && crc <= loop / 4;
    }
    std::printf("  target 4 MB CRC in <= 25 %% of the loopback copy's time   %s\n", met ? "met" : "NOT MET");
    return met ? 0 : 1;
}
