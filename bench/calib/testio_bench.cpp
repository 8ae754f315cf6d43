// The I/O test dialog with 20 analog inputs, 8 of them on view, polling the
// simulated controller through the terminal's link object for a few seconds:
// which ports are read, and how many reads per second against the 100 that
// the 10 ms pause between reads allows. Target: at least half of them, and
// no read of a port out of view.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "hostform.h"
#include "sim/Server.h"
#include "sim/simio.h"
#include "testutil.h"
#include "v560term/base/settings.h"
#include "v560term/calib/DLGTestIO.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "virko/stdoutcheck.h"
#include "wlib/testing.h"

namespace {
struct Gains : GainSource {
    bool GetGainAndOffset(const WString&, double& g, double& o) override
    {
        g = 1;
        o = 0;
        return true;
    }
};
}  // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardStreams();
    double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::signal(SIGPIPE, SIG_IGN);
    wlib::testing::App();
    TempDir tmp;
    IniResetForProgramFolder(WString(tmp.Path() + "/"));
    WriteWholeFile(tmp / "v560term.ini", "");
    IniSetPath(WString(tmp / "v560term.ini"));
    IniInit();
    LibBasePath = TestLibBase();
    sim::Controller core;
    sim::Server srv(core);
    uint16_t port = srv.StartTcp(0);
    IOTestData::NameList ai, none;
    for (int i = 1; i <= 20; ++i) {
        ai.push_back("AI" + std::to_string(i));
        core.AddPort("AI" + std::to_string(i), 'A', sim::ClassicFromDouble(i));
    }
    auto* host = new HostForm();
    host->Create(nullptr);
    host->Start(10, WString(tmp.Path()));
    // The main form stops the program (after the user's yes) before the dialog opens.
    if (port == 0 || LinkConnect(host, "link:127.0.0.1", port, ShowProgress) != 0 || LinkStop(host, ShowProgress) != 0) {
        std::fprintf(stderr, "testio_bench: no link to the simulated controller\n");
        return 2;
    }
    Gains gains;
    IOTestData data;
    data.SetCfgTab(&gains);
    data.SetAnalogInputs(&ai);
    data.SetAnalogOutputs(&none);
    data.SetDigitalInputs(&none);
    data.SetDigitalOutputs(&none);
    std::map<std::string, int> reads;
    double elapsed = 0;
    {
        wlib::testing::DialogScript script;
        DLGTestIO dlg;
        script.OnDialog("DLGTestIO", [&](WDialog&) {
            wlib::testing::Pump(500);   // settle: the first reads
            core.ClearLog();
            auto t0 = std::chrono::steady_clock::now();
            wlib::testing::Pump(int(seconds * 1000));
            auto log = core.Log();
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            for (const auto& r : log)
                if (r.Code == 0x0F)
                    ++reads[std::string(reinterpret_cast<const char*>(r.Payload.data()),
                                        strnlen(reinterpret_cast<const char*>(r.Payload.data()), 16))];
            dlg.EndDialog(0);
        });
        dlg.Create(host, &data);
    }
    int total = 0, outOfView = 0;
    for (auto& [name, n] : reads) {
        total += n;
        if (std::atoi(name.c_str() + 2) > DLGTestIO::MaxVisibleRows) outOfView += n;
        std::printf("  %-5s %d reads\n", name.c_str(), n);
    }
    double rate = total / elapsed;
    std::printf("ports read: %zu (on view: %d of 20)\n", reads.size(), DLGTestIO::MaxVisibleRows);
    std::printf("reads of ports out of view: %d\n", outOfView);
    std::printf("reads per second: %.1f of the 100 the 10 ms pause allows (%.0f%%; target at least 50%%)\n", rate,
                rate);
    host->Shutdown();
    delete host;
    srv.Stop();
    bool ok = outOfView == 0 && reads.size() == size_t(DLGTestIO::MaxVisibleRows) && rate >= 50;
    std::printf("%s\n", ok ? "targets met" : "TARGETS MISSED");
    return ok ? 0 : 1;
}
