// The install tree and the installation medium: installed programs run from
// wherever the tree lies, without the build tree.
#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <filesystem>
#include <poll.h>

#include "installer/tests/run.h"
#include "testkit/TempDir.h"
#include "testkit/SanitizerEnv.h"

using namespace installer_test;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> Programs = {"v560term", "tlc", "v560cmd", "installer"};
const std::vector<std::string> Libraries = {"libcomm.so", "libtlx.so", "libcfg.so", "libnetset.so", "libdiscover.so"};
const std::vector<std::string> MessageFiles = {"commerrormsg.txt", "commerrorreplymsg.txt", "TlxErrorMsg.txt",
                                               "RunTimeErrorMsg.txt"};

// The search paths (DT_RPATH, DT_RUNPATH) and needed libraries (DT_NEEDED) of
// an ELF64 file, read from its dynamic section; empty for any other file.
std::vector<std::string> DynamicStrings(const std::string& path, std::vector<std::string>* needed = nullptr)
{
    std::string f = ReadAll(path);
    std::vector<std::string> paths;
    auto in = [&](uint64_t off, uint64_t len) { return off <= f.size() && len <= f.size() - off; };
    if (f.size() < sizeof(Elf64_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0 || f[EI_CLASS] != ELFCLASS64)
        return paths;
    Elf64_Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || !in(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return paths;
    auto section = [&](unsigned i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, f.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
        return sh;
    };
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr dyn = section(i);
        if (dyn.sh_type != SHT_DYNAMIC || dyn.sh_link >= eh.e_shnum || !in(dyn.sh_offset, dyn.sh_size)) continue;
        Elf64_Shdr str = section(dyn.sh_link);
        if (!in(str.sh_offset, str.sh_size)) continue;
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dyn.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn d;
            std::memcpy(&d, f.data() + dyn.sh_offset + at, sizeof d);
            if (d.d_tag == DT_NULL) break;
            if (d.d_tag != DT_RPATH && d.d_tag != DT_RUNPATH && d.d_tag != DT_NEEDED) continue;
            if (d.d_un.d_val >= str.sh_size) continue;
            std::string s(f.data() + str.sh_offset + d.d_un.d_val);
            (d.d_tag == DT_NEEDED ? (needed ? *needed : paths) : paths).push_back(s);
        }
    }
    return paths;
}

// v560sim on a loopback port of its own choice.
class Simulator {
public:
    explicit Simulator(const std::string& log)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        std::vector<std::string> args = {V560SIM_PATH, "--tcp", "127.0.0.1:0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        if (posix_spawn(&Pid, argv[0], &fa, nullptr, argv.data(), envp) != 0) Pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        Out = fds[0];
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Pid > 0 && out.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{Out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = read(Out, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        size_t at = out.find("tcp 127.0.0.1:");
        if (at != std::string::npos) Port = std::stoi(out.substr(at + 14));
    }
    ~Simulator()
    {
        if (Pid > 0) {
            kill(Pid, SIGTERM);
            WaitExit(Pid, 10);
        }
        if (Out >= 0) close(Out);
    }
    int Port = 0;

private:
    pid_t Pid = -1;
    int Out = -1;
};

class InstallTree : public ::testing::Test {
protected:
    testkit::TempDir Box{"installer-tree"};

    void SetUp() override
    {
        // The runtime folder holds the single-instance lock: private, as the programs demand.
        chmod(Box.MkDir("run").c_str(), 0700);
        Box.MkDir("home");
        Box.MkDir("work");
    }
    // The environment of a user's program: nothing of the build tree in it.
    std::vector<std::string> Env(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (Box / "run"),
                                        "HOME=" + (Box / "home"), "LC_ALL=C", "PATH=/usr/bin:/bin",
                                        "WLIB_UISCRIPT_TIMEOUT=45"};
        testkit::AddSanitizerOptions(env);
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
    std::string Log() const { return ReadAll(Box / "log.txt"); }

    // The installed terminal starts offscreen on the interface-10 libraries
    // of its tree, and ends with 0; with the tree's lib10 gone it cannot.
    void TerminalRuns(const std::string& prefix)
    {
        WriteAll(Box / "v560term.ini", "[MISC]\nDefaultTalixVer=7\n");
        WriteAll(Box / "up.uis", "wait \"Quorvant V560 Controller Terminal\"\nquit\n");
        std::vector<std::string> args = {prefix + "/bin/v560term", "-I", Box / "v560term.ini"};
        EXPECT_EQ(installer_test::Run(args, Env({"WLIB_UISCRIPT=" + (Box / "up.uis")}), Box / "up.txt", Box / "work"), 0)
            << ReadAll(Box / "up.txt");
        // It came up and was closed by the script (not stopped early as a second instance).
        EXPECT_NE(ReadAll(Box / "up.txt").find("uiscript: 2: quit"), std::string::npos) << ReadAll(Box / "up.txt");

        fs::rename(prefix + "/lib10", prefix + "/lib10.away");
        WriteAll(Box / "nolib.uis", "box \"lib10\" OK\nsleep 10000\n");
        EXPECT_EQ(installer_test::Run(args, Env({"WLIB_UISCRIPT=" + (Box / "nolib.uis")}), Box / "log.txt", Box / "work"), 255)
            << Log();
        fs::rename(prefix + "/lib10.away", prefix + "/lib10");
    }

    void CompilerRuns(const std::string& prefix)
    {
        for (auto& e : fs::directory_iterator(EXAMPLES_DIR))
            fs::copy_file(e.path(), Box / ("work/" + e.path().filename().string()));
        EXPECT_EQ(installer_test::Run({prefix + "/bin/tlc", "filling.tlc"}, Env(), Box / "log.txt", Box / "work"), 0) << Log();
        EXPECT_EQ(ReadAll(Box / "work/filling.tlx").substr(0, 4), "TLX!");
    }

    void CommandToolRuns(const std::string& prefix)
    {
        Simulator sim(Box / "sim.txt");
        ASSERT_GT(sim.Port, 0) << ReadAll(Box / "sim.txt");
        std::string out = Box / "sysinfo.txt";
        EXPECT_EQ(installer_test::Run({prefix + "/bin/v560cmd", "--network", "127.0.0.1:" + std::to_string(sim.Port), "--sysinfo"},
                      Env(), out, Box / "work"),
                  0)
            << ReadAll(out);
        EXPECT_NE(ReadAll(out).find("\nOS version:        V560 OS 4.2.1 (sim)\n"), std::string::npos) << ReadAll(out);
    }
};

TEST_F(InstallTree, InstalledProgramsRunFromAMovedTree)
{
    std::string installed = Box / "installed";
    ASSERT_EQ(installer_test::Run({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", installed}, Env(), Box / "log.txt"), 0)
        << Log();
    for (const std::string& p : Programs) EXPECT_TRUE(Exists(installed + "/bin/" + p)) << p;
    for (const std::string& l : Libraries) EXPECT_TRUE(Exists(installed + "/lib10/" + l)) << l;
    for (const std::string& m : MessageFiles) EXPECT_TRUE(Exists(installed + "/lib10/" + m)) << m;

    // Search paths are relative to the file; nothing names the build tree.
    for (auto& e : fs::recursive_directory_iterator(installed)) {
        if (!e.is_regular_file()) continue;
        std::vector<std::string> needed;
        std::vector<std::string> paths = DynamicStrings(e.path().string(), &needed);
        for (const std::string& p : paths) {
            EXPECT_EQ(p.find("$ORIGIN"), 0u) << e.path() << ": " << p;
            EXPECT_EQ(p.find(BUILD_DIR), std::string::npos) << e.path() << ": " << p;
        }
        for (const std::string& n : needed) EXPECT_EQ(n.find('/'), std::string::npos) << e.path() << ": " << n;
    }

    // The tree works where it is moved to, run from an unrelated folder with an
    // environment that knows nothing of the build.
    std::string moved = Box / "moved";
    fs::rename(installed, moved);
    CompilerRuns(moved);
    CommandToolRuns(moved);
    TerminalRuns(moved);
}

TEST_F(InstallTree, AMediumInstallsTheTerminalThroughTheInstaller)
{
    std::string medium = Box / "medium";
    ASSERT_EQ(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", medium},
                  Env({"V560_BUILD_DIR=" BUILD_DIR, "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin"}), Box / "log.txt"),
              0)
        << Log();
    ASSERT_TRUE(Exists(medium + "/installer"));
    EXPECT_NE(ReadAll(medium + "/terminal/quorvant.sel").find("[English]"), std::string::npos);

    std::string prefix = Box / "prefix";
    WriteAll(Box / "setup.uis", R"(wait Quorvant
expect frame_1 "^V560-Terminal installieren$"
click pictbttn_english
expect frame_1 "^Install the V560 terminal$"
expect frame_2 "^Install the compiler and the command-line tool$"
click frame_1
expect Description "^The terminal with its libraries and the compiler bridge$"
click frame_2
quit
)");
    EXPECT_EQ(installer_test::Run({medium + "/installer"},
                  Env({"WLIB_UISCRIPT=" + (Box / "setup.uis"), "V560_PREFIX=" + prefix}), Box / "log.txt",
                  Box / "work"),
              0)
        << Log();
    // Each setup places its last program once everything before it is in place.
    ASSERT_TRUE(WaitForFile(prefix + "/bin/v560term", 60)) << Log();
    ASSERT_TRUE(WaitForFile(prefix + "/bin/v560cmd", 60)) << Log();
    for (const std::string& l : Libraries) EXPECT_TRUE(Exists(prefix + "/lib10/" + l)) << l;
    for (const std::string& m : MessageFiles) EXPECT_TRUE(Exists(prefix + "/lib10/" + m)) << m;
    EXPECT_NE(Log().find("installed into " + prefix + "\n"), std::string::npos) << Log();
    TerminalRuns(prefix);
    CompilerRuns(prefix);
}

TEST_F(InstallTree, ASetupFailsLoudly)
{
    std::string medium = Box / "medium";
    ASSERT_EQ(installer_test::Run({"/bin/bash", SOURCE_DIR "/scripts/medium", medium},
                  Env({"V560_BUILD_DIR=" BUILD_DIR, "PATH=" CMAKE_BIN_DIR ":/usr/bin:/bin"}), Box / "log.txt"),
              0)
        << Log();
    // A prefix that cannot be made: the setup says so and ends with non-zero.
    WriteAll(Box / "file", "");
    EXPECT_NE(installer_test::Run({medium + "/tools/setup"}, Env({"V560_PREFIX=" + (Box / "file/sub")}), Box / "log.txt",
                  medium + "/tools"),
              0);
    EXPECT_FALSE(Exists(Box / "file/sub"));
    // Without a prefix the default is under HOME.
    EXPECT_EQ(installer_test::Run({medium + "/tools/setup"}, Env(), Box / "log.txt", medium + "/tools"), 0) << Log();
    EXPECT_TRUE(Exists(Box / "home/.local/v560/bin/tlc"));
    EXPECT_TRUE(Exists(Box / "home/.local/v560/bin/v560cmd"));
}

}  // namespace
