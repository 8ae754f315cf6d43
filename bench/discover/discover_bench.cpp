// The discovery dialog against 256 simulated controllers on loopback, each
// answering from an address of its own: the time until all 256 rows are
// in the list (printed beside the half second of quiet that ends every
// broadcast) and the longest the GUI thread went without serving a 10 ms
// timer while the dialog ran.
//
// Targets: all 256 rows; the GUI thread never held for more than 50 ms. The
// exit code is 0 when both are met.
#include "sim/Server.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/modmgr.h"
#include "v560term/sysdlg/dlgdiscover.h"
#include "virko/stdoutcheck.h"
#include "virko/timer.h"
#include "wlib/testing.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

int main()
{
    HoldClosedStandardStreams();
    constexpr int Controllers = 256;
    constexpr double QuietTime = 0.5;
    wlib::testing::App();
    char t[] = "/tmp/v560discbench-XXXXXX";
    std::string dir = mkdtemp(t);
    std::string ini = dir + "/v560term.ini";
    std::ofstream(ini) << "[MISC]\nDefaultTalixVer=7\n";
    IniResetForProgramFolder(WString(dir.c_str()) + "/");
    ResetCommandLineSettings();
    ParseCommandLine(WVector<WString>{"-I", ini.c_str(), "-l", V560_BENCH_LIBBASE});
    IniInit();
    ModMgr::SetIFVersion(10);

    sim::Controller core;
    sim::Server server(core);
    server.Udp().Answers = Controllers;
    uint16_t port = server.StartUdp();
    if (!port) {
        std::fprintf(stderr, "discover_bench: no UDP port\n");
        return 2;
    }
    setenv("V560_DISCOVERY_TARGET", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);

    // The probe: a 10 ms timer on the GUI thread; the longest gap between
    // two of its ticks is the longest the thread was held.
    double last = 0, longest = 0;
    bool probing = false;
    WTimer probe;
    probe.TimerEvent.Bind([&](WObject*, WEventData*) {
        double now = ClockSeconds();
        if (probing && now - last > longest) longest = now - last;
        last = now;
        return false;
    }, nullptr);
    probe.Start(10, true);

    int rows = 0;
    double runTime = 0;
    bool timedOut = false;
    wlib::testing::DialogScript script;
    script.OnDialog("DlgDiscover", [&](WDialog& d) {
        auto* list = dynamic_cast<WListView*>(d.FindControl("lv_Discover"));
        double start = ClockSeconds();
        last = start;
        probing = true;
        timedOut = !wlib::WaitPumping([&] { return list->GetCount() == Controllers; }, 20000);
        runTime = ClockSeconds() - start;
        rows = list->GetCount();
        // The names keep arriving for a while; the probe runs on until the
        // last has come.
        wlib::testing::Pump(2000);
        probing = false;
        d.EndDialog(0);
    });
    {
        DlgDiscover dlg;
        dlg.Create(nullptr);
    }
    server.Stop();
    std::remove(ini.c_str());
    rmdir(dir.c_str());

    bool met = rows == Controllers && !timedOut && longest <= 0.050;
    std::printf("discovery of %d simulated controllers\n", Controllers);
    std::printf("  rows filled:            %d of %d%s\n", rows, Controllers, timedOut ? " (gave up after 20 s)" : "");
    std::printf("  run time:               %.3f s (the broadcast's quiet time alone: %.1f s)\n", runTime, QuietTime);
    std::printf("  longest GUI thread hold: %.1f ms (target at most 50 ms)\n", longest * 1000);
    std::printf("%s\n", met ? "targets met" : "TARGETS NOT MET");
    return met ? 0 : 1;
}
