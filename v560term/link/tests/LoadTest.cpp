// Loading the controller libraries by interface version, their entry tables,
// the loaded-library list and the fatal ends of a failed load.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "hostform.h"
#include "testutil.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/DLLInfo.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/watch.h"
#include "wlib/WFilePath.h"
#include "wlib/testing.h"

namespace {
// Makes the folder to with links to every file in from but the ones left out.
void LinkFiles(const std::string& from, const std::string& to, const std::vector<std::string>& leaveOut)
{
    std::filesystem::create_directories(to);
    for (const auto& e : std::filesystem::directory_iterator(from)) {
        std::string f = e.path().filename().string();
        if (std::find(leaveOut.begin(), leaveOut.end(), f) == leaveOut.end())
            std::filesystem::create_symlink(e.path(), std::filesystem::path(to) / f);
    }
}

// Library folders made of links to the build's files, in a private folder of
// this test program: "no-tlx", "three" and "no-msg" lack a file each; "switch"
// holds the fakes of interface 3 beside the build's lib10. The child of a
// "threadsafe" death test runs the test body again: it takes the folders its
// parent made, named in the environment, and makes none of its own.
std::string LibFolder(const std::string& name)
{
    static const std::string base = [] {
        if (const char* parent = std::getenv("V560_TEST_LIBFOLDERS")) return std::string(parent);
        const testkit::TempDir& dir = testkit::ProgramDir();
        LinkFiles(V560_TEST_LIBDIR, dir / "no-tlx/lib10", {"libtlx.so"});
        LinkFiles(V560_TEST_LIBDIR, dir / "three/lib3", {});
        LinkFiles(V560_TEST_LIBDIR, dir / "no-msg/lib10", {"TlxErrorMsg.txt"});
        LinkFiles(V560_TEST_LIBDIR, dir / "switch/lib10", {});
        LinkFiles(V560_FAKE_V3, dir / "switch/lib3", {});
        setenv("V560_TEST_LIBFOLDERS", dir.Path().c_str(), 1);
        return dir.Path();
    }();
    return base + "/" + name;
}

// In the dying child: boxes go to stderr, so that the test can read them.
[[noreturn]] void LoadAndDie(const std::string& base, uint32_t version)
{
    wlib::testing::App();
    wlib::GetHooks().MessageBox = [](const wlib::BoxRequest& r) {
        std::fprintf(stderr, "BOX <%s> %s\n", r.Caption.c_str(), r.Text.c_str());
        return WIDOK;
    };
    LibBasePath = base;
    ModMgr::SetIFVersion(version);
    std::fprintf(stderr, "loaded\n");
    std::exit(0);
}
}  // namespace

TEST(Load, AllFiveLibrariesOfTheBuild)
{
    ModMgr::ResetIFVersion();   // nothing loaded, whatever an earlier test left
    wlib::testing::App();
    LibBasePath = TestLibBase();
    ASSERT_TRUE(ModMgr::SetIFVersion(10));
    EXPECT_EQ(ModMgr::GetIFVersion(), 10u);

    auto list = ModMgr::GetModuleList();
    const char* names[] = {"libcomm.so", "libcfg.so", "libtlx.so", "libnetset.so", "libdiscover.so"};
    ASSERT_EQ(list->size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(WFilePath((*list)[i].FileName).GetFileName(), names[i]);
        EXPECT_EQ((*list)[i].Version >> 8, 10u) << names[i];
    }
    // Every entry of the tables is found in the libraries.
    EXPECT_EQ(ModComm::Instance->CountBound(), 53);
    EXPECT_EQ(ModCfg::Instance->CountBound(), 17);
    EXPECT_EQ(ModTlx::Instance->CountBound(), 10);
    EXPECT_EQ(ModNetCfg::Instance->CountBound(), 7);
    EXPECT_EQ(ModDisc::Instance->CountBound(), 2);

    // The same version again changes nothing.
    ModComm* comm = ModComm::Instance;
    EXPECT_TRUE(ModMgr::SetIFVersion(10));
    EXPECT_EQ(ModComm::Instance, comm);

    EXPECT_EQ(GetCommErrMsg(6), "No reply");
    EXPECT_EQ(GetCommErrMsg(14), "Connection refused");
    EXPECT_EQ(GetTLXErrMsg(7), "Probably not an TLX file");
    EXPECT_EQ(GetTLXRunErrMsg(0), "No error");
    EXPECT_EQ(GetTLXRunErrMsg(999), "");
    EXPECT_TRUE(NetCfgSupportsNTP());
    EXPECT_EQ(NetCfgDataSize(), 132);

    // The dialog lists them in loader order.
    wlib::testing::DialogScript script;
    std::vector<std::pair<std::string, std::string>> rows;
    script.OnDialog("DLLInfo", [&](WDialog& d) {
        auto& dlg = static_cast<DLLInfo&>(d);
        for (int r = 0; r < dlg.lv_1->GetCount(); ++r)
            rows.emplace_back(dlg.lv_1->GetItemText(r, 0).str(), dlg.lv_1->GetItemText(r, 1).str());
        dlg.cb_OK->Click();
    });
    DLLInfo dlg;
    dlg.Create(nullptr);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(WFilePath(WString(rows[2].first)).GetFileName(), "libtlx.so");
    EXPECT_EQ(rows[0].second, DLLInfo::FormatVersion((*list)[0].Version).str());
    EXPECT_EQ(DLLInfo::FormatVersion(0x0502), "     5.002");
    EXPECT_EQ(DLLInfo::FormatVersion(0x0A00), "    10.000");

    ModMgr::UnloadAll();
    EXPECT_TRUE(ModMgr::GetModuleList()->empty());
    uint32_t count = 77;
    DiscInfo** found = nullptr;
    EXPECT_EQ(DllDiscRun(&found, &count), 0u);
    EXPECT_EQ(count, 0u);
}

TEST(Load, BasePathRules)
{
    const WString prog = wlib::GetProgramFolder();
    unsetenv("ProgramFiles");
    LibBasePath = "";
    ModMgr::SettleLibBasePath();
    EXPECT_EQ(ModMgr::GetLibBasePath(), prog + "..");
    LibBasePath = "./libs";
    ModMgr::SettleLibBasePath();
    EXPECT_EQ(ModMgr::GetLibBasePath(), prog + "./libs");
    setenv("ProgramFiles", "/opt/pf", 1);
    LibBasePath = "";
    ModMgr::SettleLibBasePath();
    EXPECT_EQ(ModMgr::GetLibBasePath(), "/opt/pf/Quorvant/V560");
    unsetenv("ProgramFiles");
    ResetCommandLineSettings();
}

TEST(Load, OlderAndNewerNetworkRecordLibraries)
{
    struct Case {
        const char* Dir;
        bool Ntp;
        uint32_t NtpServer;
    } cases[] = {{"/fakenet", false, 0}, {"/fakenet2", true, 0x0A000001}};
    for (const Case& c : cases) {
        LibBasePath = WString(V560_FAKE_DIR) + c.Dir;
        ModMgr::SettleLibBasePath();
        WString err;
        ASSERT_TRUE(ModNetCfgCreate(9, err)) << err.c_str();
        EXPECT_EQ(NetCfgSupportsNTP(), c.Ntp);
        uint8_t buffer[132];
        for (int i = 0; i < 132; ++i) buffer[i] = uint8_t(i);
        NetCfgData d;
        std::memset(&d, 0xEE, sizeof d);
        ASSERT_EQ(DllNetCfgUnpack(buffer, &d), 0);
        EXPECT_EQ(d.NTPServer, c.NtpServer) << c.Dir;
        EXPECT_EQ(d.HTTPTasks, 6u) << c.Dir;
        EXPECT_EQ(d.UseDHCP, 0x6B6A6968u) << c.Dir;   // bytes 104-107 unchanged
        ModNetCfgDelete();
    }
    ResetCommandLineSettings();
}

TEST(LoadDeathTest, FailedLoadsEndTheTerminal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying children take this process's runtime folder instead of making
    // their own, which they could not remove.
    wlib::testing::App();
    std::string noTlx = LibFolder("no-tlx");
    EXPECT_EXIT(LoadAndDie(noTlx, 10), ::testing::ExitedWithCode(255), "Cannot load library .*/lib10/libtlx.so");

    EXPECT_EXIT(LoadAndDie(noTlx, 7), ::testing::ExitedWithCode(255), "Cannot find library path lib7");

    // Interface 3 wants libcomm of major version 5.
    std::string three = LibFolder("three");
    EXPECT_EXIT(LoadAndDie(three, 3), ::testing::ExitedWithCode(255),
                "libcomm.so has invalid version: 10. Should be: 5");
    // Interface 2 is served from the folder of 3.
    EXPECT_EXIT(LoadAndDie(three, 2), ::testing::ExitedWithCode(255),
                "libcomm.so has invalid version: 10. Should be: 5");

    std::string noMsg = LibFolder("no-msg");
    EXPECT_EXIT(LoadAndDie(noMsg, 10), ::testing::ExitedWithCode(255),
                "Cannot open message file: \"TlxErrorMsg.txt\"");

    // A libcomm whose Init fails: the fatal box without a text.
    EXPECT_EXIT(LoadAndDie(std::string(V560_FAKE_DIR) + "/fakeinit", 10), ::testing::ExitedWithCode(255),
                "BOX <Fatal Error>");
}

TEST(Load, InterfaceVersionsTheTerminalCanServe)
{
    LibBasePath = TestLibBase();
    WString why;
    // The build has a library folder for every interface version of the
    // TALIX versions (2 is served from the folder of 3).
    for (uint32_t v : {2u, 3u, 6u, 7u, 8u, 9u, 10u})
        EXPECT_TRUE(ModMgr::CanServe(v, &why)) << v;
    auto refused = [&why](uint32_t v) {
        EXPECT_FALSE(ModMgr::CanServe(v, &why)) << v;
        EXPECT_EQ(why, "The controller uses interface version " + std::to_string(v) +
                           ", which this terminal cannot serve.");
    };
    // No layout for 4 and 5, none beyond 10.
    for (uint32_t v : {4u, 5u, 11u}) refused(v);
    // A base without the folder of 7 (only lib3 and lib10): the reason names
    // the folder that is missing, where the install keeps it.
    LibBasePath = LibFolder("switch");
    EXPECT_FALSE(ModMgr::CanServe(7, &why));
    EXPECT_NE(why.str().find("\"" + LibFolder("switch") + "/lib7\" does not exist"), std::string::npos) << why.str();
    EXPECT_EQ(why.str().find("cannot serve"), std::string::npos) << why.str();
    ResetCommandLineSettings();
}

namespace {
std::string FolderOf(const WString& file) { return WFilePath(file).GetDirectory().str(); }
}  // namespace

TEST(Load, SwitchingFromTenToThree)
{
    ModMgr::ResetIFVersion();   // nothing loaded, whatever an earlier test left
    wlib::testing::App();
    LibBasePath = LibFolder("switch");
    ASSERT_TRUE(ModMgr::SetIFVersion(10));
    ModNetCfg* netset = ModNetCfg::Instance;
    ASSERT_TRUE(ModMgr::SetIFVersion(3));
    EXPECT_EQ(ModMgr::GetIFVersion(), 3u);
    auto list = ModMgr::GetModuleList();
    ASSERT_EQ(list->size(), 5u);
    // libcomm, libcfg and libtlx of interface 3; libnetset and libdiscover stay those of 10.
    const uint32_t versions[] = {0x0500, 0x0200, 0x0100};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(FolderOf((*list)[i].FileName).find("/lib3/"), std::string::npos) << i;
        EXPECT_EQ((*list)[i].Version, versions[i]);
    }
    EXPECT_NE(FolderOf((*list)[3].FileName).find("/lib10/"), std::string::npos);
    EXPECT_NE(FolderOf((*list)[4].FileName).find("/lib10/"), std::string::npos);
    EXPECT_EQ(ModNetCfg::Instance, netset);
    EXPECT_EQ(ModComm::Instance->LibVersion, 3u);
    // The texts of interface 3 come from its own folder.
    EXPECT_NE(MsgCommErr->GetPath().str().find("/lib3/"), std::string::npos);
    // Interface 2 is the same as 3: nothing else is loaded.
    ASSERT_TRUE(ModMgr::SetIFVersion(2));
    EXPECT_EQ(ModComm::Instance->LibVersion, 3u);
    ModMgr::UnloadAll();
    ResetCommandLineSettings();
}

TEST(LoadDeathTest, MissingEntriesAndLibraryFailures)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The dying children take this process's runtime folder instead of making
    // their own, which they could not remove.
    wlib::testing::App();
    // The interface-3 libcomm of the fakes has no NOP: found at the first call.
    // The folder is made here, not in the child, which dies without removing it.
    const std::string switchBase = LibFolder("switch");
    auto callMissing = [&switchBase] {
        wlib::testing::App();
        LibBasePath = switchBase;
        ModMgr::SetIFVersion(3);
        DllCommNOP();
        std::exit(0);
    };
    EXPECT_EXIT(callMissing(), ::testing::ExitedWithCode(255), "FPtr != 0");
    // Calling a library that is not loaded is a programming error, not a crash.
    EXPECT_EXIT(DllCommNOP(), ::testing::ExitedWithCode(255), "ModComm::Instance != 0");
    // A library's own failed check reaches its callback: the box, then the end.
    auto libraryFails = [] {
        wlib::testing::App();
        wlib::GetHooks().MessageBox = [](const wlib::BoxRequest& r) {
            std::fprintf(stderr, "BOX <%s> %s\n", r.Caption.c_str(), r.Text.c_str());
            return WIDOK;
        };
        CommErrorCallback("Check failed: x != 0");
    };
    EXPECT_EXIT(libraryFails(), ::testing::ExitedWithCode(255),
                "BOX <Error in libcomm.so> The following Error occured in the dynamic link library "
                "libcomm.so:\r\nCheck failed: x != 0\r\n\r\nProgram Aborted");
}

TEST(Load, MessagesOfAnOldLibcommCarryNoLostCount)
{
    wlib::testing::App();
    LibBasePath = LibFolder("switch");
    TempDir tmp;
    HostForm host;
    host.Create(nullptr);
    host.Start(3, WString(tmp.Path));
    ASSERT_TRUE(wlib::WaitPumping([&] { return !host.Messages.empty(); }, 30000));
    EXPECT_EQ(host.Messages[0].Code, 9);
    EXPECT_EQ(host.Messages[0].Text, "old library");
    EXPECT_EQ(host.Messages[0].Lost, 0);
    host.Shutdown();
    ResetCommandLineSettings();
}
