// The controller file browser's refresh of a folder of 10,000 files: the
// directory and file-system reads over loopback TCP from the simulator, the
// list filled and sorted by name, against `v560cmd --dir usr:` listing the
// same file system from its start to its exit. Best of five each.
//
// Target: the browser within 2x of v560cmd. The exit code is 0 when met.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/Server.h"
#include "testkit/TempDir.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "v560term/link/tests/hostform.h"
#include "v560term/views/V560FSys.h"
#include "virko/stdoutcheck.h"
#include "wlib/testing.h"

extern char** environ;

namespace {
using Clock = std::chrono::steady_clock;
constexpr int Files = 10000;
constexpr int Runs = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// v560cmd from start to exit, its listing thrown away.
double CmdListing(uint16_t port)
{
    std::string addr = "127.0.0.1:" + std::to_string(port);
    const char* argv[] = {V560CMD_PATH, "--network", addr.c_str(), "--dir", "usr:", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    auto t0 = Clock::now();
    if (posix_spawn(&pid, V560CMD_PATH, &fa, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    auto t1 = Clock::now();
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Seconds(t1 - t0) : -1;
}
}  // namespace

int main()
{
    HoldClosedStandardStreams();
    std::signal(SIGPIPE, SIG_IGN);
    wlib::testing::App();
    testkit::TempDir tmp("fsys-bench");
    std::FILE* ini = std::fopen((tmp.Path() + "/v560term.ini").c_str(), "w");
    std::fprintf(ini, "[V560FSYS]\nHostDir=\"%s/\"\n", tmp.Path().c_str());
    std::fclose(ini);
    IniResetForProgramFolder(WString(tmp.Path() + "/"));
    IniSetPath(WString(tmp.Path() + "/v560term.ini"));
    IniInit();

    sim::Controller core;
    core.RemoveFile("usr:/dat/default.rom");
    char name[40];
    // Put in an order unlike the name order, so that the sort has work to do.
    for (int i = 0; i < Files; ++i) {
        std::snprintf(name, sizeof name, "usr:/dat/f%05d.txt", (i * 7919) % Files);
        core.PutFile(name, sim::Bytes(100, 'x'));
    }
    sim::Server server(core);
    uint16_t port = server.StartTcp(0);

    double cmd = -1;
    for (int r = 0; r < Runs; ++r) {
        double t = CmdListing(port);
        if (t >= 0 && (cmd < 0 || t < cmd)) cmd = t;
    }

    LibBasePath = TestLibBase();
    auto* host = new HostForm();
    host->Create(nullptr);
    host->Start(10, WString(tmp.Path().c_str()));
    double browser = -1;
    int rows = 0;
    if (LinkConnect(host, "link:127.0.0.1", port, ShowProgress) == 0) {
        wlib::testing::DialogScript script;
        V560FSys b("usr:");
        script.OnDialog("V560FSys", [&](WDialog& d) {
            for (int r = 0; r < Runs; ++r) {
                auto t0 = Clock::now();
                b.Refresh();
                double t = Seconds(Clock::now() - t0);
                if (browser < 0 || t < browser) browser = t;
            }
            rows = dynamic_cast<WListView*>(d.FindControl("lv_V560Files"))->GetCount();
            dynamic_cast<WCommandButton*>(d.FindControl("cb_OK"))->Click();
        });
        b.Create(host);
        LinkDisConnect(host, 0);
    }
    host->Shutdown();
    delete host;
    server.Stop();

    std::printf("controller folder of %d files (%d rows listed)\n", Files, rows);
    std::printf("v560cmd --dir usr:      %8.1f ms\n", cmd * 1000);
    std::printf("browser refresh         %8.1f ms\n", browser * 1000);
    bool ok = cmd > 0 && browser > 0 && rows == Files && browser <= 2 * cmd;
    std::printf("ratio %.2f (target at most 2): %s\n", cmd > 0 ? browser / cmd : 0.0, ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
