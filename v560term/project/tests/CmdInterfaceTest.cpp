// The bridge client against the real bridge.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <unistd.h>

#include "fixture.h"
#include "testkit/TempDir.h"
#include "v560term/project/CmdInterface.h"
#include "wlib/testing.h"

namespace {

const std::string Probe = CHILDPROBE_PATH;

struct Result {
    bool Ok;
    std::string Output;
    int Code;
};

Result RunCmd(const std::string& command, const std::string& folder = "")
{
    CmdInterface cmd{WString(command), WFilePath(WString(folder))};
    WString out;
    int code = 7;
    bool ok = cmd.Run(out, code);
    return {ok, out.str(), code};
}

std::string Pattern(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

class BridgeClient : public ::testing::Test {
protected:
    void SetUp() override { CmdInterface::SetBridgeFolder(V560CIF_FOLDER); }
    void TearDown() override { CmdInterface::SetBridgeFolder(""); }
    PrivateRuntimeDir Runtime;
};

}  // namespace

TEST_F(BridgeClient, RepliesOfEveryLengthArriveWhole)
{
    // 4094 and 8190 bytes fill whole reads together with the NUL.
    for (size_t n : {size_t(10), size_t(4094), size_t(4095), size_t(8190), size_t(100000)}) {
        Result r = RunCmd(Probe + " --bytes " + std::to_string(n));
        EXPECT_TRUE(r.Ok) << n;
        EXPECT_EQ(r.Output, Pattern(n)) << n;
        EXPECT_EQ(r.Code, 0);
    }
}

TEST_F(BridgeClient, ExitCodesOfTheCommandAndFailuresOfTheBridge)
{
    struct Case {
        std::string command;
        int code;
        std::string output;
    } cases[] = {
        {Probe + " --exit 0", 0, ""},
        {Probe + " --exit 3", 3, ""},
        {Probe + " --exit 255", 255, ""},
        {Probe + " --exit 256", 0, ""},
        {"", -1, "Error: no command"},
        {"no-such-program-v560", -1, "\"no-such-program-v560\": No such file or directory"},
    };
    for (const auto& c : cases) {
        Result r = RunCmd(c.command);
        EXPECT_TRUE(r.Ok) << c.command;
        EXPECT_EQ(r.Code, c.code) << c.command;
        EXPECT_EQ(r.Output, c.output) << c.command;
    }
}

TEST_F(BridgeClient, TheCommandRunsInTheWorkingFolderAndOursStays)
{
    testkit::TempDir dir("v560cmd");
    char before[4096];
    ASSERT_TRUE(getcwd(before, sizeof(before)));
    Result r = RunCmd("/bin/pwd", dir.Path() + "/");
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Output, dir.Path() + "\n");
    r = RunCmd("/bin/pwd");
    EXPECT_EQ(r.Output, std::string(before) + "\n");
    char after[4096];
    ASSERT_TRUE(getcwd(after, sizeof(after)));
    EXPECT_STREQ(before, after);
}

// Without the bridge a run fails at once: it waits for nothing, no try for
// the bridge's socket and no gap between tries. On the GUI thread every such
// wait keeps the event loop running, so a call posted before the run has not
// run when the run returns. A wait that does not pump (a sleep) shows in the
// time a series of runs takes: ten of them end well within two seconds, which
// a single gap of a quarter second between tries in each would overrun.
TEST_F(BridgeClient, WithoutTheBridgeEveryRunFailsAtOnce)
{
    wlib::testing::App();
    testkit::TempDir empty("v560cmd");
    CmdInterface::SetBridgeFolder(WString(empty.Path()));
    bool waited = false;
    wlib::PostToGuiThread([&] { waited = true; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int runs = 0;
    for (; runs < 10 && std::chrono::steady_clock::now() < end; ++runs) {
        Result r = RunCmd(Probe + " --exit 0");
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Output, "Command line interface V560CIF.exe not found!");
        EXPECT_EQ(r.Code, -1);
    }
    EXPECT_EQ(runs, 10) << "runs ended within two seconds";
    EXPECT_FALSE(waited);
    wlib::testing::Pump(20);
    EXPECT_TRUE(waited);   // the posted call runs once the loop runs
}

TEST_F(BridgeClient, ABridgeThatNeverListensIsGivenUp)
{
    // A stand-in that starts but never opens its socket.
    testkit::TempDir fake("v560cmd");
    std::string path = fake / "v560cif";
    ASSERT_EQ(symlink("/bin/sleep", path.c_str()), 0);   // "sleep -useWithV560Only" fails at once
    CmdInterface::SetBridgeFolder(WString(fake.Path()));
    Result r = RunCmd("x");
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Output.substr(0, 20), "Create pipe failed (");
    EXPECT_EQ(r.Code, -1);
}

TEST_F(BridgeClient, RunsOnTheGuiThreadToo)
{
    wlib::testing::App();
    Result r = RunCmd(Probe + " --bytes 5000");
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Output, Pattern(5000));
}
