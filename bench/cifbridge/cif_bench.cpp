// The bridge's cost: a project of 100 include files compiled with tlc once
// through the terminal's bridge client and once started directly, best of
// several runs each. Target: the bridge run takes at most 1.3x the direct one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "testkit/TempDir.h"
#include "v560term/project/CmdInterface.h"
#include "virko/stdoutcheck.h"

// Writes one generated project, then compiles it in alternating rounds, first by spawning tlc and
// then through CmdInterface with the same options. The fastest run of each kind goes into the
// ratio. A compile that fails on either path ends the program at once, so the ratio rests on
// successful runs only. A separate loop over a trivial command shows what a bridge call costs by
// itself.
extern char** environ;

namespace {

constexpr int Includes = 100;
constexpr int FunctionsPerInclude = 12;
constexpr int Runs = 7;

void Generate(const std::string& dir)
{
    std::ofstream main(dir + "/main.tlc");
    main << "PROGRAM Bench;\n\nCONFIG\n  VERSION = $62333031;\n\nVAR\n  total: INTEGER;\n\n";
    for (int i = 0; i < Includes; ++i) main << "INCLUDE \"inc" << i << ".tli\";\n";
    main << "\nBEGIN\n  total := 0;\n";
    for (int i = 0; i < Includes; ++i) main << "  total := total + Inc" << i << ".F0(" << i << ");\n";
    main << "END.\n";
    for (int i = 0; i < Includes; ++i) {
        std::ofstream inc(dir + "/inc" + std::to_string(i) + ".tli");
        inc << "{ Generated include file " << i << ". }\n\nMODULE Inc" << i << ";\n\n";
        // Counts down so that a function is defined before the next one calls it: F11 comes first
        // and calls nothing, F0 comes last and calls F1.
        for (int f = FunctionsPerInclude - 1; f >= 0; --f) {
            // The factor is f + 1, so the bodies differ: F0 adds 1 to 10 times 1, 55 in all, and
            // F1 adds 110.
            inc << "FUNCTION F" << f << "(x: INTEGER): INTEGER;\nVAR\n  i, s: INTEGER;\nBEGIN\n  s := x;\n"
                << "  FOR i := 1 TO 10 DO\n  BEGIN\n    s := s + i * " << f + 1 << ";\n"
                << "    IF s > 100000 THEN\n      s := s - 100000;\n  END;\n";
            if (f + 1 < FunctionsPerInclude) inc << "  s := s + F" << f + 1 << "(s);\n";
            inc << "  RETURN s;\nEND;\n\n";
        }
        inc << "END.\n";
    }
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Direct(const std::vector<std::string>& args, const std::string& dir)
{
    std::vector<char*> argv;
    // Spawning takes writable char pointers, so they point into this copy, which outlives the
    // call.
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    // Released before the result is looked at, so the failure return below needs no cleanup of its
    // own.
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

int main()
{
    HoldClosedStandardStreams();
    testkit::TempDir dir("cif_bench");
    Generate(dir.Path());
    CmdInterface::SetBridgeFolder(V560CIF_FOLDER);
    const std::string tlc = TLC_PATH;
    const std::string source = dir.Path() + "/main.tlc";
    std::vector<double> direct, bridged;
    // Both kinds run in every round, so a slow spell of the machine tends to hit both rather than
    // just one.
    for (int r = 0; r < Runs; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        int code = Direct({tlc, "-S", "-I" + dir.Path() + "/;", source}, dir.Path());
        direct.push_back(Seconds(std::chrono::steady_clock::now() - t0));
        if (code != 0) {
            std::printf("direct compile failed with exit code %d\n", code);
            return 1;
        }
        // Restarted before the CmdInterface is built, so its construction counts as part of the
        // bridge's cost.
        t0 = std::chrono::steady_clock::now();
        // Here the command is one string, not a list, so the paths are quoted to keep a space from
        // splitting them.
        CmdInterface cmd("\"" + WString(tlc) + "\" -S -I\"" + WString(dir.Path()) + "/;\" \"" + WString(source) + "\"",
                         WFilePath(WString(dir.Path())));
        WString out;
        // Starts at -1 so that a call which leaves it unset is not taken for a successful compile.
        int exitCode = -1;
        bool ok = cmd.Run(out, exitCode);
        bridged.push_back(Seconds(std::chrono::steady_clock::now() - t0));
        if (!ok || exitCode != 0) {
            std::printf("compile through the bridge failed (%d): %s\n", exitCode, out.c_str());
            return 1;
        }
    }
    double d = *std::min_element(direct.begin(), direct.end());
    double b = *std::min_element(bridged.begin(), bridged.end());
    std::printf("project of %d include files, best of %d runs\n", Includes, Runs);
    std::printf("  tlc started directly:      %8.1f ms\n", d * 1000);
    std::printf("  tlc through the bridge:    %8.1f ms\n", b * 1000);
    // The fixed cost of one call: a command that does nothing.
    std::vector<double> empty;
    for (int r = 0; r < 20; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        CmdInterface cmd("/bin/true", WFilePath());
        WString out;
        int exitCode = -1;
        cmd.Run(out, exitCode);
        empty.push_back(Seconds(std::chrono::steady_clock::now() - t0));
    }
    std::sort(empty.begin(), empty.end());
    // After sorting, index 10 of 20 is the upper of the two middle values; one slow call hardly
    // moves it, unlike a mean.
    std::printf("  one call of /bin/true:     %8.1f ms (median of 20)\n", empty[10] * 1000);
    std::printf("  ratio bridge / direct:     %8.3f (target at most 1.300): %s\n", b / d, b <= 1.3 * d ? "met" : "NOT MET");
    // A missed target returns 2, apart from the 1 of a failed compile. With 100 ms direct, up to
    // 130 ms through the bridge passes.
    return b <= 1.3 * d ? 0 : 2;
}
