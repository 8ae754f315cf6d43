// Temporaries of a process that INT, TERM or HUP ends: the files beside
// outputs written whole and the scratch files are removed, the old outputs
// stay as they were, and the process still ends by that signal. Each case
// runs in a child process, which the signal ends.
#include "virko/tempfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tempdir.h"
#include "virko/filepath.h"
#include "virko/wholefile.h"

namespace {

const char OldContent[] = "old content\n";

std::string Slurp(const std::string& Name)
{
    std::ifstream In(Name, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

std::vector<std::string> Names(const std::string& Dir)
{
    std::vector<std::string> R;
    if (DIR* D = opendir(Dir.c_str())) {
        while (dirent* E = readdir(D))
            if (std::strcmp(E->d_name, ".") != 0 && std::strcmp(E->d_name, "..") != 0)
                R.push_back(E->d_name);
        closedir(D);
    }
    std::sort(R.begin(), R.end());
    return R;
}

std::string SignalText(int Sig) { return Sig == SIGINT ? "INT" : Sig == SIGTERM ? "TERM" : "HUP"; }

// How the child ended: the signal as 1000 + number, or the exit code; -1 when
// it had not ended within 20 s (it is killed then).
int EndOf(pid_t Pid)
{
    int Status = 0;
    auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pid_t W = waitpid(Pid, &Status, WNOHANG);
        if (W == Pid)
            break;
        if (W < 0)
            return -2;
        if (std::chrono::steady_clock::now() > Until) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &Status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFSIGNALED(Status) ? 1000 + WTERMSIG(Status) : WEXITSTATUS(Status);
}

enum class Maker { Writer, WriterAfterBytes, ScratchFile, Several, OtherThread };

// Makes the temporaries in Dir (whose "target" holds OldContent) and then
// sends the process Sig; 90-99 when something failed before.
[[noreturn]] void Child(const std::string& Dir, Maker How, int Sig)
{
    setenv("TMPDIR", Dir.c_str(), 1);
    const std::string Target = Dir + "/target";
    WholeFileWriter Out(Target);
    WholeFileWriter Second(Dir + "/second");
    if (How != Maker::ScratchFile && Out.Open() != 0)
        _exit(90);
    if (How == Maker::WriterAfterBytes || How == Maker::Several) {
        std::string Big(1 << 20, 'n');
        if (Out.Write(Big.data(), Big.size()) != 0 || Out.Sync() != 0)
            _exit(91);
    }
    if (How == Maker::ScratchFile || How == Maker::Several) {
        if (GetTempName().IsEmpty() || GetTempName().IsEmpty())
            _exit(92);
    }
    if (How == Maker::Several && Second.Open() != 0)
        _exit(93);
    if (How == Maker::OtherThread) {
        // The signal reaches the process while this thread, which holds the
        // writer, blocks it: another thread takes it.
        sigset_t Set;
        sigemptyset(&Set);
        sigaddset(&Set, Sig);
        std::thread([] { for (;;) pause(); }).detach();
        pthread_sigmask(SIG_BLOCK, &Set, nullptr);
        kill(getpid(), Sig);
        for (;;)
            pause();
    }
    kill(getpid(), Sig);
    _exit(99);  // the signal did not end the process
}

TEST(Tempfiles, ASignalRemovesTheTemporariesAndEndsTheProcess)
{
    struct Case {
        const char* Title;
        Maker How;
    } const Cases[] = {
        {"an opened writer", Maker::Writer},
        {"a writer with a megabyte written and synced", Maker::WriterAfterBytes},
        {"two scratch files", Maker::ScratchFile},
        {"two writers and two scratch files", Maker::Several},
        {"the signal taken by another thread than the writer's", Maker::OtherThread},
    };
    for (const Case& C : Cases) {
        for (int Sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(C.Title) + ", " + SignalText(Sig));
            TempDir Dir;
            const std::string Target = Dir / "target";
            Dir.Write("target", OldContent);
            pid_t Pid = fork();
            ASSERT_GE(Pid, 0);
            if (Pid == 0)
                Child(Dir.Path(), C.How, Sig);
            EXPECT_EQ(EndOf(Pid), 1000 + Sig);
            EXPECT_EQ(Names(Dir.Path()), std::vector<std::string>{"target"});
            EXPECT_EQ(Slurp(Target), OldContent);
        }
    }
}

void OwnHandler(int) { _exit(42); }

// A program that handles INT itself keeps its handler (and its temporaries are
// its own business then); TERM, which it left alone, still removes them.
TEST(Tempfiles, AHandlerTheProgramSetStaysItsOwn)
{
    for (int Sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(SignalText(Sig));
        TempDir Dir;
        Dir.Write("target", OldContent);
        pid_t Pid = fork();
        ASSERT_GE(Pid, 0);
        if (Pid == 0) {
            struct sigaction Act = {};
            Act.sa_handler = OwnHandler;
            sigemptyset(&Act.sa_mask);
            sigaction(SIGINT, &Act, nullptr);
            Child(Dir.Path(), Maker::Writer, Sig);
        }
        const int End = EndOf(Pid);
        std::vector<std::string> Left = Names(Dir.Path());
        if (Sig == SIGINT) {
            EXPECT_EQ(End, 42);
            ASSERT_EQ(Left.size(), 2u);
            EXPECT_EQ(Left[1].rfind("target.", 0), 0u) << Left[1];
        } else {
            EXPECT_EQ(End, 1000 + Sig);
            EXPECT_EQ(Left, std::vector<std::string>{"target"});
        }
        EXPECT_EQ(Slurp(Dir / "target"), OldContent);
    }
}

// Removed and forgotten temporaries are left alone by a later signal: a
// committed output stays, and so does a file that took a scratch file's name.
TEST(Tempfiles, WhatWasPutInPlaceStays)
{
    TempDir Dir;
    Dir.Write("target", OldContent);
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
        setenv("TMPDIR", Dir.Path().c_str(), 1);
        String Scratch = GetTempName();
        if (Scratch.IsEmpty() || RemoveFile(Scratch) != 0)
            _exit(90);
        // Someone else's file under that name now.
        std::ofstream(Scratch.c_str()) << "theirs";
        WholeFileWriter Out(Dir / "target");
        if (Out.Open() != 0 || Out.Write("new", 3) != 0 || Out.Commit() != 0)
            _exit(91);
        WholeFileWriter Open(Dir / "other");
        if (Open.Open() != 0)
            _exit(92);
        kill(getpid(), SIGTERM);
        _exit(99);
    }
    EXPECT_EQ(EndOf(Pid), 1000 + SIGTERM);
    std::vector<std::string> Left = Names(Dir.Path());
    ASSERT_EQ(Left.size(), 2u);
    EXPECT_EQ(Left[0], "target");
    EXPECT_EQ(Left[1].rfind("virko", 0), 0u) << Left[1];
    EXPECT_EQ(Slurp(Dir / "target"), "new");
    EXPECT_EQ(Slurp(Dir / Left[1]), "theirs");
}

// The handler's removals set errno under the code it interrupted: it leaves
// errno as it found it. Run here as a call with the signal blocked, so that
// the signal it raises again waits, and is then dropped instead of ending the
// child; the child ends with the errno it saw after the handler.
TEST(Tempfiles, TheHandlerKeepsErrno)
{
    TempDir Dir;
    pid_t Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
        // A temporary already gone: its removal fails with ENOENT.
        const std::string Gone = Dir / "gone";
        if (KeepTemporary(AT_FDCWD, Gone.c_str()) < 0)
            _exit(90);
        sigset_t Term;
        sigemptyset(&Term);
        sigaddset(&Term, SIGTERM);
        struct sigaction Act = {};
        if (sigprocmask(SIG_BLOCK, &Term, nullptr) != 0 || sigaction(SIGTERM, nullptr, &Act) != 0 ||
            Act.sa_handler == SIG_DFL || Act.sa_handler == SIG_IGN || (Act.sa_flags & SA_SIGINFO))
            _exit(91);
        errno = EDOM;
        Act.sa_handler(SIGTERM);
        const int After = errno;
        signal(SIGTERM, SIG_IGN);
        _exit(After);
    }
    EXPECT_EQ(EndOf(Pid), EDOM);
}

}  // namespace
