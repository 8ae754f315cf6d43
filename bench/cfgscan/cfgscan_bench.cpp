// Time the configuration scanner takes for one long string.
//
// Writes a source whose only token is a string of N bytes, for N of 256 KiB,
// 1 MiB and 4 MiB, and scans it (best of several runs). The string is built
// one byte at a time, so the time shows how the text buffer grows. Target:
// four times the input takes at most five times as long (linear growth).
//
// Usage: cfgscan_bench [--runs N]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "libcfg/CfgScanner.h"
#include "virko/stdoutcheck.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds for scanning the file once; -1 when the token is not the string.
double ScanOnce(const std::string& Path, size_t Expected)
{
    CfgScanner S;
    auto T0 = Clock::now();
    S.Open(Path.c_str());
    S.Next();
    double Secs = std::chrono::duration<double>(Clock::now() - T0).count();
    bool Ok = S.Token == TK_STRING && S.Text.GetLength() == Expected;
    S.Close();
    return Ok ? Secs : -1;
}

bool WriteSource(const std::string& Path, size_t Size)
{
    FILE* F = std::fopen(Path.c_str(), "wb");
    if (!F)
        return false;
    std::string Body(Size, 'x');
    for (size_t i = 0; i < Size; i += 61)
        Body[i] = char('a' + i % 26);
    bool Ok = std::fputc('"', F) != EOF && std::fwrite(Body.data(), 1, Size, F) == Size &&
              std::fputs("\";\n", F) != EOF;
    return std::fclose(F) == 0 && Ok;
}

} // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardStreams();
    int Runs = 3;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            Runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::printf("Usage: cfgscan_bench [--runs N]\n");
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 1;
        }
    }
    char Dir[] = "/tmp/cfgscan_bench.XXXXXX";
    if (!mkdtemp(Dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    const size_t Sizes[] = {256 * 1024, 1024 * 1024, 4 * 1024 * 1024};
    double Best[3];
    bool Failed = false;
    for (int k = 0; k < 3; k++) {
        std::string Path = std::string(Dir) + "/s" + std::to_string(k) + ".cfg";
        if (!WriteSource(Path, Sizes[k])) {
            std::printf("cannot write %s\n", Path.c_str());
            Failed = true;
            break;
        }
        Best[k] = 1e30;
        for (int r = 0; r < Runs; r++) {
            double T = ScanOnce(Path, Sizes[k]);
            if (T < 0) {
                std::printf("%zu bytes: the scanner did not return the string\n", Sizes[k]);
                Failed = true;
            }
            Best[k] = std::min(Best[k], T);
        }
        unlink(Path.c_str());
        std::printf("%8zu KiB string: %9.4f s  (%.1f MB/s)\n", Sizes[k] / 1024, Best[k],
                    Sizes[k] / 1e6 / std::max(Best[k], 1e-9));
    }
    rmdir(Dir);
    if (Failed)
        return 1;
    bool Met = true;
    for (int k = 1; k < 3; k++) {
        double Ratio = Best[k] / std::max(Best[k - 1], 1e-9);
        bool Ok = Ratio <= 5.0;
        Met = Met && Ok;
        std::printf("4x input (%zu -> %zu KiB): %.2fx time  %s\n", Sizes[k - 1] / 1024, Sizes[k] / 1024, Ratio,
                    Ok ? "ok (target <= 5x)" : "MISSED (target <= 5x)");
    }
    return Met ? 0 : 1;
}
