// The network configuration pages offscreen on the build's libraries: the
// enabling rules by record and interface version, the order of the checks
// with the exact box texts, and routes through the packed record.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "v560term/base/editctrl.h"
#include "v560term/base/settings.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/modmgr.h"
#include "v560term/sysdlg/netconf.h"
#include "wlib/testing.h"
#include "testkit/TempDir.h"
#include <memory>

using namespace wlib::testing;

namespace {
// Drives the five network configuration pages offscreen, as children of one host form, through
// SetData, Validate and GetData. A record goes into the pages, the tests read or type the texts of
// single controls, and the record taken back is compared field by field. The settings are made
// once for the whole suite from an ini file in a temporary folder, while the form and the pages
// are new for each test. The interface version is state shared through ModMgr, so it has to be put
// back after a test that changes it.
const WControlSpec NoControls[] = {{900, WKind::Label, "label_host", "", 0, 0, 1, 1}};
WFormSpec HostSpec()
{
    WFormSpec s;
    s.resource = "ID_Host";
    s.name = "Host";
    s.caption = "Host";
    s.w = 250;
    s.h = 160;
    s.controls = NoControls;
    return s;
}

// GoogleTest builds a new object of this class for each test, so texts typed in one test do not
// reach the next. Only the static members, the folder and its path, last for the suite.
class NetPages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        App();
        SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
        Tmp = std::make_unique<testkit::TempDir>("v560netpages");
        Dir = Tmp->Path();
        // The stream is a temporary that ends with this statement, so the text is flushed and the
        // file closed before the settings code is pointed at the folder.
        std::ofstream(Dir + "/v560term.ini") << "[MISC]\nDefaultTalixVer=7\n";
        IniResetForProgramFolder(WString(Dir.c_str()) + "/");
        // The reset has to come before the parse; the other way round it would undo the -I and -l
        // options.
        ResetCommandLineSettings();
        ParseCommandLine(WVector<WString>{"-I", (Dir + "/v560term.ini").c_str(), "-l", V560_TEST_LIBBASE});
        ModMgr::SetIFVersion(10);
    }
    static void TearDownTestSuite()
    {
        Tmp.reset();
    }
    void SetUp() override
    {
        // The host comes first because each page is created as its child. A fatal failure here
        // makes GoogleTest skip the test body, so no test runs on pages that were not created.
        ASSERT_TRUE(Host.Create());
        for (NetConfPage* p : Pages) ASSERT_TRUE(p->Create(&Host));
    }
    void TearDown() override
    {
        // Children go before their parent, the reverse of SetUp.
        for (NetConfPage* p : Pages) p->Destroy();
        Host.Destroy();
        // The enabling test ends on version 9; without this line the next test in the process
        // would start with it.
        ModMgr::AssumeIFVersion(10);
    }
    WWindow* Find(NetConfPage& p, const char* name) { return p.FindControl(name); }
    // The name must be that of a control on this page, since the pointer is used without a check.
    void Type(NetConfPage& p, const char* name, const char* text) { Find(p, name)->SetText(text); }

    static inline std::unique_ptr<testkit::TempDir> Tmp;
    static inline std::string Dir;
    WForm Host{HostSpec()};
    NetConfGeneral General;
    NetConfRouting Routing;
    NetConfSyslog Syslog;
    NetConfHTTP HTTP;
    NetConfNTP NTP;
    NetConfPage* Pages[5] = {&General, &Routing, &Syslog, &HTTP, &NTP};
};
}  // namespace

// Which boxes can be used, by interface version and the record's network
// and DHCP flags; the libraries of this build keep an NTP server.
TEST_F(NetPages, EnablingByRecordAndInterfaceVersion)
{
    // Read by columns, the DHCP option can be chosen from version 9 on, whatever the record says.
    // The static option, the syslog boxes and the HTTP box follow Enabled; addresses and routes
    // also need DHCP off. The note follows the DHCP flag alone, as the last row shows with the
    // network disabled, and the NTP box can be used in every row.
    struct Row {
        unsigned ifv;
        bool enabled, dhcp;
        bool optDhcp, optStatic, address, route, syslog, note, http, ntp;
    } rows[] = {
        {10, false, false, true, false, false, false, false, false, false, true},
        {10, true, false, true, true, true, true, true, false, true, true},
        {10, true, true, true, true, false, false, true, true, true, true},
        {8, true, true, false, true, false, false, true, true, true, true},    // DHCP shown checked, not choosable
        {8, false, false, false, false, false, false, false, false, false, true},
        {9, false, true, true, false, false, false, false, true, false, true},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.ifv << " " << r.enabled << " " << r.dhcp);
        // Set ahead of SetData, so that the pages are filled under the row's own version.
        ModMgr::AssumeIFVersion(r.ifv);
        // The record starts afresh for each row but the pages do not, so the rows also check that
        // controls change back: the second row enables the addresses that the first one disabled.
        NetCfgData cfg = DefaultNetCfg();
        cfg.Enabled = r.enabled;
        cfg.UseDHCP = r.dhcp;
        for (NetConfPage* p : Pages) p->SetData(cfg);
        EXPECT_EQ(dynamic_cast<WCheckBox*>(Find(General, "checkbox_NetworkEnabled"))->GetChecked(), r.enabled);
        EXPECT_EQ(dynamic_cast<WOptionButton*>(Find(General, "optb_DHCP"))->GetChecked(), r.dhcp);
        EXPECT_TRUE(Find(General, "checkbox_NetworkEnabled")->GetEnabled());
        EXPECT_EQ(Find(General, "optb_DHCP")->GetEnabled(), r.optDhcp);
        EXPECT_EQ(Find(General, "optb_StaticIP")->GetEnabled(), r.optStatic);
        for (const char* n : {"ipedit_ipaddr", "ipedit_netmask", "ipedit_dns"}) EXPECT_EQ(Find(General, n)->GetEnabled(), r.address) << n;
        // One box from each of the three columns, taken from different rows of the page.
        for (const char* n : {"ipedit_ip0", "ipedit_nm2", "ipedit_gw4"}) EXPECT_EQ(Find(Routing, n)->GetEnabled(), r.route) << n;
        for (const char* n : {"ipedit_syslog", "numedit_Facility", "textb_id", "numedit_Marks"})
            EXPECT_EQ(Find(Syslog, n)->GetEnabled(), r.syslog) << n;
        EXPECT_EQ(Find(Syslog, "label_DHCPNote")->GetVisible(), r.note);
        EXPECT_EQ(Find(HTTP, "numedit_HTTPTasks")->GetEnabled(), r.http);
        EXPECT_EQ(Find(NTP, "ipedit_ntpserver")->GetEnabled(), r.ntp);
    }
}

// Each Validate stops at its first bad box with one "Invalid Input" box:
// the box's prefix and its own error text. Disabled boxes are checked too.
TEST_F(NetPages, ChecksInOrderWithOneBoxEach)
{
    NetCfgData cfg = DefaultNetCfg();
    cfg.Enabled = 0;   // every box but NTP disabled: still checked
    cfg.HTTPTasks = 7;
    for (NetConfPage* p : Pages) p->SetData(cfg);
    // The steps build on each other, because a typed text stays in its box. Step 0 leaves a bad
    // netmask; step 1 adds a bad address, which is reported instead because it is checked first;
    // step 2 empties the address and the netmask is reported again. An empty address box passes,
    // an empty number box does not.
    struct Step {
        NetConfPage* page;
        const char* box;
        const char* text;   // typed into the box before the check
        const char* message;   // the box text, or null when the page passes
    } steps[] = {
        {&General, "ipedit_netmask", "255.255.0.0.1", "Netmask:\r\n255.255.0.0.1 is not a valid IP address or netmask\r\n"},
        {&General, "ipedit_ipaddr", "10.0.0.256", "IP-Address:\r\n10.0.0.256 is not a valid IP address or netmask\r\n"},
        {&General, "ipedit_ipaddr", "", "Netmask:\r\n255.255.0.0.1 is not a valid IP address or netmask\r\n"},
        {&General, "ipedit_netmask", "255.255.0.0", nullptr},
        {&Routing, "ipedit_gw2", "1.2.3", "Gateway:\r\n1.2.3 is not a valid IP address or netmask\r\n"},
        {&Routing, "ipedit_nm2", "x", "Netmask:\r\nx is not a valid IP address or netmask\r\n"},
        {&Routing, "ipedit_nm2", "", "Gateway:\r\n1.2.3 is not a valid IP address or netmask\r\n"},
        {&Routing, "ipedit_gw2", "10.0.0.1", nullptr},
        {&Syslog, "numedit_Facility", "", "Facility:\r\n\"\" is not a valid number\r\n"},
        {&Syslog, "numedit_Facility", "24", "Facility:\r\n24 is out of range\r\nValid range is: 1 to 23\r\n"},
        {&Syslog, "ipedit_syslog", "1.1.1", "Facility:\r\n24 is out of range\r\nValid range is: 1 to 23\r\n"},
        {&Syslog, "numedit_Facility", "23", "Server:\r\n1.1.1 is not a valid IP address or netmask\r\n"},
        {&Syslog, "ipedit_syslog", "1.1.1.1", nullptr},
        {&HTTP, "numedit_HTTPTasks", "7", "HTTPTasks:\r\n7 is out of range\r\nValid range is: 0 to 6\r\n"},
        {&HTTP, "numedit_HTTPTasks", "6", nullptr},
        {&NTP, "ipedit_ntpserver", "300.1.1.1", "IP-Address:\r\n300.1.1.1 is not a valid IP address or netmask\r\n"},
        {&NTP, "ipedit_ntpserver", "", nullptr},
    };
    int i = 0;
    for (auto& s : steps) {
        SCOPED_TRACE(i++);
        Type(*s.page, s.box, s.text);
        // A new script for each step, so that its list holds the boxes of this one Validate only.
        DialogScript script;
        if (s.message) script.ExpectBox("Invalid Input", "");
        EXPECT_EQ(s.page->Validate(), s.message == nullptr);
        // Fatal on a mismatch, because the first entry of the list is read just below.
        ASSERT_EQ(script.Boxes().size(), s.message ? 1u : 0u);
        if (s.message) {
            EXPECT_EQ(script.Boxes()[0].Text, s.message);
            EXPECT_EQ(script.Boxes()[0].Style, unsigned(WMB_OK | WMB_ICONERROR));
        }
    }
    // Everything checked: the record takes the boxes.
    for (NetConfPage* p : Pages) p->GetData(cfg);
    EXPECT_EQ(cfg.LanAddr, 0u);
    EXPECT_EQ(cfg.LanNetMask, 0xFFFF0000u);
    EXPECT_EQ(cfg.Route[2].Gateway, 0x0A000001u);
    EXPECT_EQ(cfg.SysLogFacility, 23u);
    EXPECT_EQ(cfg.SysLogServer, 0x01010101u);
    EXPECT_EQ(cfg.HTTPTasks, 6u);
    EXPECT_EQ(cfg.NTPServer, 0u);
}

// A default route shows 0.0.0.0 in its address and netmask; a route typed
// only in the third row comes back in the first after the packed record.
TEST_F(NetPages, RoutesThroughThePackedRecord)
{
    NetCfgData cfg = DefaultNetCfg();
    cfg.Enabled = 1;
    cfg.Route[0] = {0, 0, 0x0A000001u};
    Routing.SetData(cfg);
    Syslog.SetData(cfg);
    EXPECT_EQ(Find(Routing, "ipedit_ip0")->GetText(), "0.0.0.0");
    EXPECT_EQ(Find(Routing, "ipedit_nm0")->GetText(), "0.0.0.0");
    EXPECT_EQ(Find(Routing, "ipedit_gw0")->GetText(), "10.0.0.1");
    EXPECT_EQ(Find(Routing, "ipedit_ip1")->GetText(), "");

    // Row 0 is emptied so that the route typed into row 2 is the only one left when the record is
    // packed.
    Type(Routing, "ipedit_gw0", "");
    Type(Routing, "ipedit_ip0", "");
    Type(Routing, "ipedit_nm0", "");
    Type(Routing, "ipedit_ip2", "192.168.2.0");
    Type(Routing, "ipedit_nm2", "255.255.255.0");
    Type(Routing, "ipedit_gw2", "192.168.1.1");
    Type(Syslog, "textb_id", "ABCDEFGHIJKLMN");   // more than the 11 characters it takes
    ASSERT_TRUE(Routing.Validate());
    ASSERT_TRUE(Syslog.Validate());
    Routing.GetData(cfg);
    Syslog.GetData(cfg);
    // The packed size comes from the library, and the buffer must have it in full before the pack
    // call writes there.
    std::string packed(size_t(NetCfgDataSize()), '\0');
    DllNetCfgPack(&cfg, packed.data());
    // Starts zeroed, so nothing left over in memory can pass for an unpacked value.
    NetCfgData back{};
    ASSERT_EQ(DllNetCfgUnpack(packed.data(), &back), 0);
    // Showing the unpacked record makes the move visible: the route typed in row 2 now stands in
    // row 0, and the address in row 2 is empty.
    Routing.SetData(back);
    EXPECT_EQ(Find(Routing, "ipedit_ip0")->GetText(), "192.168.2.0");
    EXPECT_EQ(Find(Routing, "ipedit_nm0")->GetText(), "255.255.255.0");
    EXPECT_EQ(Find(Routing, "ipedit_gw0")->GetText(), "192.168.1.1");
    EXPECT_EQ(Find(Routing, "ipedit_ip2")->GetText(), "");
    EXPECT_EQ(std::string(back.SysLogId), "ABCDEFGHIJK");
}
