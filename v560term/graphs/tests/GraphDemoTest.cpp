// graphdemo run from start to exit under UI scripts: the curve row, the
// timing and trigger dialogs with their boxes and stored values, and the
// trigger states as the window shows them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "testutil.h"
#include "testkit/SanitizerEnv.h"

extern char** environ;

namespace {
// Runs graphdemo with the script; returns its exit code (-1000 after a kill).
int RunScript(const TempDir& dir, const char* script, const std::string& ini, int everyMs, std::string& log)
{
    const std::string errFile = dir / "stderr.txt";
    // The first entry doubles as the path that posix_spawn starts, so the program must stay in
    // front of its options.
    std::vector<std::string> args = {GRAPHDEMO_PATH, "--ini", ini, "--lines", dir / "lines.txt", "--every",
                                     std::to_string(everyMs)};
    // The child gets this list as its whole environment and inherits nothing from the test's own.
    // Home, temporary and runtime directories all point into the TempDir, so runs don't share
    // files there.
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "WLIB_UISCRIPT=" + std::string(V560_UI_DIR) + "/" + script,
                                    "WLIB_UISCRIPT_TIMEOUT=45", "HOME=" + dir.Path(), "TMPDIR=" + dir.Path(),
                                    "XDG_RUNTIME_DIR=" + dir.Path(), "LC_ALL=C"};
    testkit::AddSanitizerOptions(env);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 2 goes to a file rather than a pipe, so the child can't block on a full pipe
    // while the loop below only polls.
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // These hold bare pointers into the strings of args and env, so neither vector may change from
    // here until the spawn. Both lists need the closing null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // No child exists here, so there is nothing to wait for, and log keeps what the caller had in
    // it.
    if (rc != 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs, and the pid once it has ended and
    // status is filled.
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // The blocking wait collects the killed child, so no zombie remains and its stderr
            // file is final before it is read.
            waitpid(pid, &status, 0);
            log = ReadWholeFile(errFile);
            return -1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    log = ReadWholeFile(errFile);
    // A normal end gives 0 to 255. Death by a signal gives -2000, which can't be mistaken for an
    // exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2000;
}

const char* const Curves = "[YTGRAPH_0]\nTitle = \"Speed\"\nYData = \"v1\"\nVisible = true\n"
                           "[YTGRAPH_1]\nYData = \"v2\"\nVisible = true\n";

// The value of key in section of an ini text ("" when absent).
std::string IniValue(const std::string& text, const std::string& section, const std::string& key)
{
    // The closing bracket is part of the search, so "YTGRAPH" doesn't match the header
    // "[YTGRAPH_0]".
    const size_t s = text.find("[" + section + "]\n");
    if (s == std::string::npos) return "";
    const size_t next = text.find("\n[", s + 1);
    // The search starts at the header itself, because the newline ending the header is also the
    // one before the section's first key.
    const size_t k = text.find("\n" + key + " = ", s);
    // A key found beyond the next header belongs to another section and counts as absent.
    if (k == std::string::npos || (next != std::string::npos && k > next)) return "";
    // The 4 covers the newline and " = ": for "Level" the value starts 9 characters after k.
    const size_t v = k + key.size() + 4;
    return text.substr(v, text.find('\n', v) - v);
}
}  // namespace

TEST(GraphDemo, CurveTitles)
{
    TempDir dir;
    WriteWholeFile(dir / "v560term.ini", Curves);
    WriteWholeFile(dir / "lines.txt", "0.1;0.2\n");
    std::string log;
    EXPECT_EQ(RunScript(dir, "titles.uis", dir / "v560term.ini", 100, log), 0) << log;
}

TEST(GraphDemo, TimingDialogRefusesAndStores)
{
    TempDir dir;
    WriteWholeFile(dir / "v560term.ini", Curves);
    WriteWholeFile(dir / "lines.txt", "0.1;0.2\n");
    std::string log;
    // ASSERT, because after a failed run the ini may still be the one written above, and the value
    // checks would only add noise.
    ASSERT_EQ(RunScript(dir, "timing.uis", dir / "v560term.ini", 100, log), 0) << log;
    const std::string ini = ReadWholeFile(dir / "v560term.ini");
    EXPECT_EQ(IniValue(ini, "YTGRAPH", "CycleTime"), "5.00000000E-02");
    EXPECT_EQ(IniValue(ini, "YTGRAPH", "TimePerPage"), "5.00000000E+00");
    EXPECT_EQ(IniValue(ini, "YTGRAPH", "TimeTotal"), "5.00000000E+01");
}

TEST(GraphDemo, TriggerStates)
{
    TempDir dir;
    WriteWholeFile(dir / "v560term.ini", Curves);
    // A rising crossing of 0.5 on channel 0 every fourth line.
    WriteWholeFile(dir / "lines.txt", "0.1;1\n0.2;1\n0.6;1\n0.7;1\n");
    std::string log;
    ASSERT_EQ(RunScript(dir, "trigger.uis", dir / "v560term.ini", 400, log), 0) << log;
    const std::string ini = ReadWholeFile(dir / "v560term.ini");
    EXPECT_EQ(IniValue(ini, "YTTRIGGER", "Enabled"), "true");
    EXPECT_EQ(IniValue(ini, "YTTRIGGER", "ChannelId"), "0");
    EXPECT_EQ(IniValue(ini, "YTTRIGGER", "Level"), "5.00000000E-01");
    EXPECT_EQ(IniValue(ini, "YTTRIGGER", "RecTime"), "9.00000000E-01");
}
