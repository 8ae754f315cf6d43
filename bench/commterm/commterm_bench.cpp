// The terminal connection's receive path at full speed: the simulator's
// console sends a 1 MB burst ("burst 1048576") over loopback TCP; the receive
// thread splits it into lines and posts them to the GUI thread, where the
// CommMsg page shows them and writes them to the serial log, as the main form
// does with every received line. Measured until the last byte is in the log,
// against a raw loopback copy of the same bytes into a file in the same run.
//
// Also printed: the longest gap between the ticks of a 10 ms GUI timer during
// the burst (how responsive the window stays).
//
// Targets: the terminal within 5x of the raw copy, the log byte-complete
// (each line end one CR LF). The exit code is 0 when both are met.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/SimConsole.h"
#include "testkit/TempDir.h"
#include "v560term/base/settings.h"
#include "v560term/commterm/TabComm.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/logs.h"
#include "virko/stdoutcheck.h"
#include "wlib/testing.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t BurstSize = 1u << 20;
constexpr int Runs = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int ConnectTo(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

size_t FileSize(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    return f ? size_t(f.tellg()) : 0;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The same burst from the console, read into a file with plain recv/write.
double RawCopy(uint16_t port, const std::string& path)
{
    int s = ConnectTo(port);
    if (s < 0) return -1;
    FILE* f = std::fopen(path.c_str(), "wb");
    auto t0 = Clock::now();
    std::string cmd = "burst " + std::to_string(BurstSize) + "\r\n";
    if (write(s, cmd.data(), cmd.size()) != ssize_t(cmd.size())) return -1;
    size_t got = 0;
    char buf[2048];
    while (got < BurstSize) {
        ssize_t n = read(s, buf, sizeof buf);
        if (n <= 0) break;
        std::fwrite(buf, 1, size_t(n), f);
        std::fflush(f);
        got += size_t(n);
    }
    double t = Seconds(Clock::now() - t0);
    std::fclose(f);
    close(s);
    return got == BurstSize ? t : -1;
}

}  // namespace

int main()
{
    HoldClosedStandardStreams();
    wlib::testing::App();
    testkit::TempDir dir("commbench");
    sim::Console console;
    uint16_t port = console.StartTcp(0);
    if (!port) {
        std::fprintf(stderr, "cannot start the console\n");
        return 1;
    }
    // Best of three runs for each.
    double raw = -1;
    for (int run = 0; run < Runs; ++run) {
        double t = RawCopy(port, dir / "raw.bin");
        if (t > 0 && (raw < 0 || t < raw)) raw = t;
    }

    // The page keeps its input history in the terminal's ini file.
    dir.Write("v560term.ini", "[MISC]\nDefaultTalixVer=7\n");
    IniResetForProgramFolder(WString(dir.Path().c_str()) + "/");
    ResetCommandLineSettings();
    ParseCommandLine(WVector<WString>{"-I", (dir / "v560term.ini").c_str()});
    IniInit();
    LogMgr::Init(dir.Path());
    Settings s;
    s.CommUseNet = 1;
    s.CommHost = "127.0.0.1";
    s.CommTCPPort = port;
    CommHandler& h = TheCommHandler();
    h.UseSettings = &s;
    auto* tab = new TabComm();
    tab->Create(nullptr);
    tab->Show();
    tab->Move(0, 0, 800, 600);
    wlib::testing::Pump(50);
    h.PostEvent = [tab](int kind, const WString& text) {
        if (kind == 1) wlib::PostToGuiThread([tab, text] { tab->ShowReceived(text); });
    };
    if (!h.Connect()) return 1;
    tab->SetCommState(true);

    WTimer timer;
    auto last = Clock::now();
    double maxGap = 0;
    timer.TimerEvent.Bind(
        [&](WObject*, WEventData*) {
            auto now = Clock::now();
            maxGap = std::max(maxGap, Seconds(now - last));
            last = now;
            return false;
        },
        nullptr);
    std::string logPath = LogMgr::GetLogPath(2).str();
    double term = -1;
    bool complete = true;
    size_t logSize = 0;
    for (int run = 0; run < Runs; ++run) {
        LogMgr::ClearSerLog();
        auto t0 = Clock::now();
        timer.Start(10);
        last = Clock::now();
        h.Send(("burst " + std::to_string(BurstSize) + "\r\n").c_str());
        while (FileSize(logPath) < BurstSize && Seconds(Clock::now() - t0) < 60) wlib::testing::Pump(1);
        double t = Seconds(Clock::now() - t0);
        timer.Stop();
        wlib::testing::Pump(20);   // anything beyond the burst would show now
        std::string log = ReadFile(logPath);
        logSize = log.size();
        complete = complete && log == sim::Console::Burst(BurstSize);
        if (term < 0 || t < term) term = t;
    }
    h.Disconnect();

    double ratio = raw > 0 ? term / raw : 0;
    std::printf("1 MB console burst to the serial log (best of %d runs)\n", Runs);
    std::printf("  raw loopback copy:   %8.3f s\n", raw);
    std::printf("  terminal:            %8.3f s  (%.2fx the raw copy, target at most 5x)\n", term, ratio);
    std::printf("  bytes in the log:    %zu of %zu, %s\n", logSize, BurstSize,
                complete ? "byte-complete" : "NOT as sent");
    std::printf("  longest GUI timer gap during the burst: %.0f ms\n", maxGap * 1000);
    bool met = raw > 0 && complete && ratio <= 5.0;
    std::printf("%s\n", met ? "targets met" : "TARGETS NOT MET");
    delete tab;
    LogMgr::Done();
    return met ? 0 : 1;
}
