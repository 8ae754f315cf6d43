// 10,000 controller messages arriving on the "SystemMsg" page, shown on
// screen and written to the system log as the main form hands them over.
// The page keeps only what is visible plus what arrives, so a message costs
// the same however long the terminal runs.
//
// Printed: the time of the first 100 and of the last 100 messages (best of
// three runs). Target: the last 100 take no longer than 2x the first 100.
// The exit code is 0 when it is met.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "testkit/TempDir.h"
#include "v560term/link/logs.h"
#include "v560term/views/msgpages.h"
#include "virko/stdoutcheck.h"
#include "wlib/testing.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int Messages = 10000;
constexpr int Window = 100;

// Seconds of the first and the last Window messages of one run.
std::pair<double, double> OneRun()
{
    TabFormSysMsg page;
    page.Create(nullptr);
    page.Move(50, 50, 600, 400);
    page.Show();
    wlib::testing::Pump(50);
    std::vector<double> each(Messages);
    for (int i = 0; i < Messages; ++i) {
        std::string text = "controller message " + std::to_string(i) + ": axis 2 position reached";
        auto t0 = Clock::now();
        page.AddMessage(WString(text), i % 1000 == 999 ? 3 : 0);
        wlib::testing::Pump(0);
        each[size_t(i)] = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    double first = 0, last = 0;
    for (int i = 0; i < Window; ++i) {
        first += each[size_t(i)];
        last += each[size_t(Messages - Window + i)];
    }
    page.Destroy();
    return {first, last};
}
}  // namespace

int main()
{
    HoldClosedStandardStreams();
    wlib::testing::App();
    testkit::TempDir dir("msgbench");
    LogMgr::Init(WString(dir.Path()));
    double first = 1e9, last = 1e9;
    for (int run = 0; run < 3; ++run) {
        auto [f, l] = OneRun();
        first = std::min(first, f);
        last = std::min(last, l);
    }
    LogMgr::Done();
    const bool ok = last <= 2 * first;
    std::printf("SystemMsg, %d messages: first %d %.3f ms, last %d %.3f ms (ratio %.2f, target <= 2): %s\n", Messages,
                Window, first * 1e3, Window, last * 1e3, last / first, ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
