// The medium writer (scripts/medium) as a site runs it: into a folder whose
// top holds names a medium has but not what a medium put there, two runs at
// once, a run stopped while another goes on, and a medium on a file system
// that lets no program run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/mount.h>

#include "installer/tests/run.h"
#include "testkit/SanitizerEnv.h"
#include "testkit/TempDir.h"

using namespace installer_test;
namespace fs = std::filesystem;

namespace {

class MediumWriter : public ::testing::Test {
protected:
    testkit::TempDir Box{"medium-writer"};
    std::string Tmp = Box.MkDir("tmp");  // the runs' $TMPDIR

    std::vector<std::string> Env(const std::string& path = "") const
    {
        std::vector<std::string> env = {"HOME=" + Box.MkDir("home"), "LC_ALL=C", "TMPDIR=" + Tmp,
                                        "V560_BUILD_DIR=" BUILD_DIR,
                                        "PATH=" + (path.empty() ? "" : path + ":") + CMAKE_BIN_DIR ":/usr/bin:/bin"};
        testkit::AddSanitizerOptions(env);
        return env;
    }
    // A folder (named name) of stand-ins for helper programs, each a shell
    // script of the given body, to go first on a run's PATH.
    std::string StandIns(const std::string& name, const std::map<std::string, std::string>& scripts) const
    {
        std::string dir = Box.MkDir(name);
        for (auto& [program, body] : scripts) {
            WriteAll(dir + "/" + program, "#!/bin/sh\n" + body);
            chmod((dir + "/" + program).c_str(), 0755);
        }
        return dir;
    }
    // A run of scripts/medium into dir in a process group of its own, as a
    // shell starts it, its words into out.
    pid_t Start(const std::string& dir, const std::string& out, const std::string& path = "") const
    {
        return Spawn({"/bin/bash", SOURCE_DIR "/scripts/medium", dir}, Env(path), out, "", true);
    }
    int Write(const std::string& dir, const std::string& out, const std::string& path = "") const
    {
        return WaitExit(Start(dir, out, path), WorkSeconds);
    }
    // A stand-in for cmake that notes its start in file at (its pid) and, as
    // long as the file hold exists, waits before it runs the real one.
    std::string HeldCmake(const std::string& name, const std::string& at, const std::string& hold) const
    {
        return StandIns(name, {{"cmake", "echo $$ >> '" + at + "'\nwhile [ -e '" + hold +
                                             "' ]; do sleep 0.05; done\nexec '" CMAKE_COMMAND "' \"$@\"\n"}});
    }
};

// What stands at the top of the folder is checked before anything changes:
// a user's file under one of a medium's names, or a link where a medium has
// a folder or a file, is refused by its name, and nothing changes there or
// where a link leads.
TEST_F(MediumWriter, NamesAtTheTopThatNoMediumWroteAreRefusedBeforeAnythingChanges)
{
    std::string elsewhere = Box.MkDir("elsewhere");
    WriteAll(Box.MkDir("elsewhere/bin") + "/v560term", "the user's own");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> arrange;
        std::string says;  // with @D@ for the folder
    } cases[] = {
        {"a user's file named installer, alone", [](const std::string& d) { WriteAll(d + "/installer", "mine"); },
         "medium: @D@ holds installer, which no medium wrote: a medium has it only beside its folders terminal and "
         "tools; nothing was changed\n"},
        {"a user's file named setup-journal beside a folder terminal",
         [](const std::string& d) {
             fs::create_directory(d + "/terminal");
             WriteAll(d + "/setup-journal", "mine");
         },
         "medium: @D@ holds setup-journal, which no medium wrote: a medium has it only beside its folders terminal and "
         "tools; nothing was changed\n"},
        {"a file named tools", [](const std::string& d) { WriteAll(d + "/tools", "mine"); },
         "medium: @D@ holds tools, a file where a medium has a folder; nothing was changed\n"},
        {"a file named terminal", [](const std::string& d) { WriteAll(d + "/terminal", "mine"); },
         "medium: @D@ holds terminal, a file where a medium has a folder; nothing was changed\n"},
        {"terminal a link to a user's folder",
         [&](const std::string& d) { fs::create_directory_symlink(elsewhere, d + "/terminal"); },
         "medium: @D@ holds terminal, a link where a medium has a folder; nothing was changed\n"},
        {"installer a link beside a medium's folders",
         [&](const std::string& d) {
             fs::create_directory(d + "/terminal");
             fs::create_directory(d + "/tools");
             fs::create_symlink(elsewhere + "/bin/v560term", d + "/installer");
         },
         "medium: @D@ holds installer, a link where a medium has a file; nothing was changed\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string d = Box.MkDir("d" + std::to_string(++n));
        c.arrange(d);
        auto before = Snapshot(d), away = Snapshot(elsewhere);
        std::string out = Box / ("top" + std::to_string(n) + ".txt");
        EXPECT_EQ(Write(d, out), 1);
        EXPECT_EQ(ReadAll(out), Replace(c.says, {{"@D@", d}}));
        EXPECT_EQ(Snapshot(d), before);
        EXPECT_EQ(Snapshot(elsewhere), away);
        EXPECT_TRUE(fs::is_empty(Tmp));
    }
}

// Asked for their usage, the medium writer and the journal reader a medium's
// setups call print it and end with 0, and write nothing: not a medium into
// a folder named "--help".
TEST_F(MediumWriter, HelpPrintsTheUsageAndWritesNothing)
{
    const std::string here = Box.MkDir("here");
    const struct {
        std::vector<std::string> Args;
        std::string First;   // the usage's first line
    } rows[] = {
        {{"/bin/bash", SOURCE_DIR "/scripts/medium", "--help"}, "usage: scripts/medium DIR"},
        {{BUILD_DIR "/bin/setup-journal", "--help"}, "usage: setup-journal read FILE PREFIX MEDIUM PART FILES..."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Args[r.Args.size() - 2]);
        const std::vector<std::string> env = Env();
        const auto before = Snapshot(Box.Path());
        const std::string out = Box / "out.txt", err = Box / "err.txt";
        EXPECT_EQ(WaitExit(Spawn(r.Args, env, out, here, false, err), 60), 0) << ReadAll(out) << ReadAll(err);
        EXPECT_EQ(ReadAll(out).rfind(r.First, 0), 0u) << ReadAll(out);
        EXPECT_EQ(ReadAll(err), "");
        unlink(out.c_str());
        unlink(err.c_str());
        EXPECT_EQ(Snapshot(Box.Path()), before);
        EXPECT_TRUE(fs::is_empty(here));
        EXPECT_TRUE(fs::is_empty(Tmp));
    }
}

// Two runs started together into a folder that does not exist yet: one
// writes, the other says that it waits. Stopping the one that waits, by
// TERM to it alone or by Ctrl-C to its group, leaves the other to write the
// medium and end 0. A run stopped while its helper installs the programs
// stops that helper too, and the next run ends 0 with nothing left behind.
TEST_F(MediumWriter, StoppingARunLeavesTheOtherToEndWell)
{
    // Both runs stop at the making of the folder until both are there, and
    // the one that goes on then waits in its install until the test lets it.
    std::string atMkdir = Box / "at-mkdir", goMkdir = Box / "go-mkdir", atCmake = Box / "at-cmake",
                holdCmake = Box / "hold-cmake";
    struct Case {
        const char* what;
        int sig;
        bool group;
    } cases[] = {{"TERM to the waiting run alone", SIGTERM, false}, {"Ctrl-C to the waiting run's group", SIGINT, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string d = Box / ("new" + std::to_string(++n));
        for (const std::string& f : {atMkdir, goMkdir, atCmake}) std::remove(f.c_str());
        WriteAll(holdCmake, "");
        std::string path =
            StandIns("stand-ins" + std::to_string(n),
                     {{"mkdir", "for a; do :; done\nif [ \"$a\" = '" + d + "' ]; then echo $$ >> '" + atMkdir +
                                    "'; while ! [ -e '" + goMkdir + "' ]; do sleep 0.05; done; fi\nexec /bin/mkdir \"$@\"\n"}}) +
            ":" + HeldCmake("held-cmake" + std::to_string(n), atCmake, holdCmake);
        std::string out[2] = {Box / ("run-a" + std::to_string(n) + ".txt"), Box / ("run-b" + std::to_string(n) + ".txt")};
        pid_t run[2] = {Start(d, out[0], path), Start(d, out[1], path)};
        auto lines = [](const std::string& f) { auto t = ReadAll(f); return std::count(t.begin(), t.end(), '\n'); };
        for (int i = 0; i < 6000 && lines(atMkdir) < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(lines(atMkdir), 2) << ReadAll(out[0]) << ReadAll(out[1]);
        WriteAll(goMkdir, "");
        const std::string waits = "medium: another run is writing a medium to " + d + "; this one waits until it has ended\n";
        int waiting = -1;
        for (int i = 0; i < 30000 && waiting < 0; ++i) {
            for (int k : {0, 1})
                if (ReadAll(out[k]) == waits) waiting = k;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(waiting, 0) << ReadAll(out[0]) << ReadAll(out[1]);
        ASSERT_TRUE(WaitForFile(atCmake)) << ReadAll(out[1 - waiting]);
        kill(c.group ? -run[waiting] : run[waiting], c.sig);
        EXPECT_EQ(WaitExit(run[waiting], 60), -2000 - c.sig);
        std::remove(holdCmake.c_str());
        EXPECT_EQ(WaitExit(run[1 - waiting], WorkSeconds), 0) << ReadAll(out[1 - waiting]);
        EXPECT_EQ(ReadAll(out[1 - waiting]), "medium written to " + d + "\n");
        EXPECT_TRUE(Exists(d + "/installer"));
        EXPECT_TRUE(fs::is_empty(Tmp));
    }

    // A run stopped by TERM to it alone while its helper installs the programs.
    std::string d = Box / "stopped";
    std::remove(atCmake.c_str());
    WriteAll(holdCmake, "");
    std::string out = Box / "stopped.txt";
    pid_t stopped = Start(d, out, HeldCmake("held-cmake-stopped", atCmake, holdCmake));
    ASSERT_TRUE(WaitForFile(atCmake)) << ReadAll(out);
    pid_t helper = std::stoi(ReadAll(atCmake));
    kill(stopped, SIGTERM);
    EXPECT_EQ(WaitExit(stopped, 60), -2000 - SIGTERM);
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = kill(helper, 0) != 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "the stopped run's helper goes on";
    std::remove(holdCmake.c_str());
    EXPECT_EQ(Write(d, out), 0) << ReadAll(out);
    EXPECT_TRUE(fs::is_empty(Tmp));
}

// Two runs into two folders at once, one of them while the other has just
// made its folder for the programs in $TMPDIR: each writes its medium and
// ends 0; neither removes the other's programs as what a stopped run left.
TEST_F(MediumWriter, TwoRunsIntoTwoFoldersAtOnceBothEndWell)
{
    std::string made = Box / "made", go = Box / "go", atCmake = Box / "at-cmake";
    std::string path = StandIns("slow-mktemp", {{"mktemp", "d=$(/usr/bin/mktemp \"$@\") || exit\necho made > '" + made +
                                                               "'\nwhile ! [ -e '" + go +
                                                               "' ]; do sleep 0.05; done\necho \"$d\"\n"}});
    std::string first = Box / "first", second = Box / "second";
    pid_t slow = Start(first, Box / "first.txt", path);
    ASSERT_TRUE(WaitForFile(made)) << ReadAll(Box / "first.txt");
    // The other run sweeps $TMPDIR and goes on to install its programs, or
    // waits until the first one's folder is locked.
    pid_t other = Start(second, Box / "second.txt", HeldCmake("noting-cmake", atCmake, Box / "never"));
    WaitForFile(atCmake, 10);
    WriteAll(go, "");
    EXPECT_EQ(WaitExit(slow, WorkSeconds), 0) << ReadAll(Box / "first.txt");
    EXPECT_EQ(WaitExit(other, WorkSeconds), 0) << ReadAll(Box / "second.txt");
    EXPECT_EQ(ReadAll(Box / "first.txt"), "medium written to " + first + "\n");
    EXPECT_EQ(ReadAll(Box / "second.txt"), "medium written to " + second + "\n");
    EXPECT_TRUE(fs::is_empty(Tmp));
}

// A medium written onto a file system mounted noexec is whole, but nothing
// on it runs there: the writer says so instead of that it is written, and a
// setup run from it by the shell names the file system as the cause.
TEST_F(MediumWriter, AMediumOnAFileSystemThatRunsNoProgramsSaysSo)
{
    std::string stick = Box.MkDir("stick");
    if (mount("tmpfs", stick.c_str(), "tmpfs", MS_NOEXEC, "mode=0755") != 0)
        GTEST_SKIP() << "a file system cannot be mounted here (" << std::strerror(errno) << "): it takes root";
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{stick};
    std::string out = Box / "stick.txt";
    EXPECT_EQ(Write(stick, out), 1);
    EXPECT_EQ(ReadAll(out), "medium: the medium is written to " + stick +
                                ", but its file system does not allow programs to run (it is mounted noexec), so nothing "
                                "on it runs from there: mount it with exec, or copy the medium onto a file system that "
                                "allows programs and run its installer from the copy\n");
    for (const char* f : {"installer", "recover", "setup-journal", "terminal/setup", "terminal/quorvant.sel",
                          "tools/setup", "tools/quorvant.sel", "terminal/bin/v560term", "tools/bin/tlc"})
        EXPECT_TRUE(Exists(stick + "/" + f)) << f;
    EXPECT_TRUE(fs::is_empty(Tmp));

    std::string prefix = Box / "prefix";
    std::string said = Box / "setup.txt";
    EXPECT_EQ(installer_test::Run({"/bin/sh", stick + "/tools/setup"}, {"HOME=" + (Box / "home"), "LC_ALL=C", "PATH=/usr/bin:/bin",
                                                         "V560_PREFIX=" + prefix},
                  said, Box / "home"),
              1);
    EXPECT_EQ(ReadAll(said), "setup: cannot install into " + prefix + ": cannot write " + prefix +
                                 "/.setup-journal.tmp: the medium's file system does not allow programs to run (it is "
                                 "mounted noexec), so its journal reader " + stick +
                                 "/setup-journal cannot run: mount it with exec, or copy the medium onto a file system "
                                 "that allows programs and run its installer from the copy\nsetup: nothing was changed in " +
                                 prefix + "\n");
    EXPECT_FALSE(Exists(prefix));
}

}  // namespace
