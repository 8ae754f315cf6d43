// Showing a full 100 x 40 region on a terminal: the cost of encoding it and
// writing it with one write() against a plain write() of the same number of
// bytes.  Target: at most 3 times the plain write to /dev/null.  The same
// pair is also measured on a pseudo-terminal (a reader drains its other end),
// which is what a program's screen really is.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <fcntl.h>
#include <pty.h>
#include <thread>
#include <string>
#include <unistd.h>
#include <vector>

#include "virko/stdoutcheck.h"
#include "virko/textmode/ansi.h"

int main()
{
    HoldClosedStandardStreams();
    const int W = 100, H = 40, Rounds = 20000;
    // A screen as the framework draws it: frames, text and runs of colour.
    std::vector<uint16_t> cells(static_cast<size_t>(W * H));
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint16_t attr = static_cast<uint16_t>(((x / 12 + y / 5) % 4 == 0) ? 0x1F : ((x / 12) % 2 ? 0x70 : 0x17));
            uint8_t ch = (x % 25 == 0 || y % 10 == 0) ? 0xC4 : static_cast<uint8_t>('a' + (x + y) % 26);
            cells[static_cast<size_t>(y * W + x)] = static_cast<uint16_t>((attr << 8) | ch);
        }
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0) {
        perror("/dev/null");
        return 1;
    }
    Rect r(0, 0, W, H);
    std::string out;
    tmode::EncodeRegion(out, r, cells.data(), W, H);
    const size_t bytes = out.size();
    std::string plain(bytes, 'x');

    using clock = std::chrono::steady_clock;
    // Encode-and-write and plain write, N times each in batches that take
    // turns, to Fd: microseconds per round, the best batch of each.  The
    // machine is shared, so a mean would mostly measure whatever else runs;
    // both sides are timed the same way.
    auto measure = [&](int Fd, int N, double& Enc, double& Raw) {
        const int Batches = 20, Per = N / Batches;
        for (int i = 0; i < Per; i++) {
            out.clear();
            tmode::EncodeRegion(out, r, cells.data(), W, H);
            if (write(Fd, out.data(), out.size()) < 0)
                return false;
        }
        Enc = Raw = 1e300;
        for (int b = 0; b < Batches; b++) {
            auto t0 = clock::now();
            for (int i = 0; i < Per; i++) {
                out.clear();
                tmode::EncodeRegion(out, r, cells.data(), W, H);
                if (write(Fd, out.data(), out.size()) < 0)
                    return false;
            }
            auto t1 = clock::now();
            for (int i = 0; i < Per; i++)
                if (write(Fd, plain.data(), plain.size()) < 0)
                    return false;
            auto t2 = clock::now();
            Enc = std::min(Enc, std::chrono::duration<double, std::micro>(t1 - t0).count() / Per);
            Raw = std::min(Raw, std::chrono::duration<double, std::micro>(t2 - t1).count() / Per);
        }
        return true;
    };
    double enc = 0, raw = 0;
    if (!measure(fd, Rounds, enc, raw))
        return 1;
    close(fd);
    // What the target leaves for composing the bytes, beside what merely copying them costs:
    // the encoder has (3 - 1) plain writes for reading every cell and producing every byte.
    std::string copy(bytes, '\0');
    double cpy = 1e300;
    for (int b = 0; b < 20; b++) {
        auto t0 = clock::now();
        for (int i = 0; i < 1000; i++) {
            std::copy(out.begin(), out.end(), copy.begin());
            asm volatile("" : : "r"(copy.data()) : "memory");
        }
        cpy = std::min(cpy, std::chrono::duration<double, std::micro>(clock::now() - t0).count() / 1000);
    }
    double ratio = enc / raw;
    printf("region 100 x 40: %zu bytes\n", bytes);
    printf("/dev/null:  encode and write %.2f us, plain write %.2f us, ratio %.2f (target at most 3): %s\n", enc,
           raw, ratio, ratio <= 3.0 ? "met" : "NOT met");
    printf("budget:     the target leaves %.2f us to compose %zu bytes from %d cells (%.3f ns a cell); "
           "a bare copy of the bytes takes %.2f us\n",
           2 * raw, bytes, W * H, 2 * raw * 1000 / (W * H), cpy);

    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        struct termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            char buf[65536];
            while (!stop)
                if (read(master, buf, sizeof buf) <= 0)
                    break;
        });
        double penc = 0, praw = 0;
        bool ok = measure(slave, Rounds / 10, penc, praw);
        stop = true;
        close(slave);
        reader.join();
        close(master);
        if (ok)
            printf("terminal:   encode and write %.2f us, plain write %.2f us, ratio %.2f\n", penc, praw, penc / praw);
    }
    return ratio <= 3.0 ? 0 : 2;
}
