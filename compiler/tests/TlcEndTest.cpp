// How a run of tlc ends when what it prints is lost, or when INT, TERM or HUP
// stops it: the loss is a failure with its reason, and a stopped compilation
// leaves no temporary file and every output whole, ended by that signal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TlcRun.h"

extern char** environ;

namespace tlc::test {
namespace {

const char* const SmallSource =
    "PROGRAM Small;\n"
    "CONFIG VERSION = $62333031;\n"
    "VAR x: INTEGER;\n"
    "BEGIN\n"
    "  x := 1;\n"
    "END.\n";

// Starts tlc in Cwd with its standard output on Out and its standard error in
// the file Err (/dev/null when empty); SIGPIPE ignored when asked, as a shell
// may leave it.
pid_t StartTlc(const std::string& Cwd, const std::vector<std::string>& Args, int Out, const std::string& Err,
               bool IgnorePipe = false) {
  posix_spawn_file_actions_t Fa;
  posix_spawn_file_actions_init(&Fa);
  if (Out >= 0)
    posix_spawn_file_actions_adddup2(&Fa, Out, 1);
  else
    posix_spawn_file_actions_addopen(&Fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Fa, 2, Err.empty() ? "/dev/null" : Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&Fa, Cwd.c_str());
  posix_spawnattr_t Attr;
  posix_spawnattr_init(&Attr);
  // The test program's own dispositions do not reach tlc: the defaults, but
  // SIGPIPE ignored when asked.
  sigset_t Defaults, Ignored;
  sigemptyset(&Defaults);
  for (int Sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&Defaults, Sig);
  if (IgnorePipe) sigdelset(&Defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&Attr, &Defaults);
  sigemptyset(&Ignored);
  posix_spawnattr_setsigmask(&Attr, &Ignored);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> Words{TLC_PATH};
  Words.insert(Words.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  for (auto& W : Words) Argv.push_back(W.data());
  Argv.push_back(nullptr);
  struct sigaction Old = {}, Ign = {};
  Ign.sa_handler = SIG_IGN;
  if (IgnorePipe) sigaction(SIGPIPE, &Ign, &Old);
  pid_t Pid = -1;
  if (posix_spawn(&Pid, TLC_PATH, &Fa, &Attr, Argv.data(), environ) != 0) Pid = -1;
  if (IgnorePipe) sigaction(SIGPIPE, &Old, nullptr);
  posix_spawnattr_destroy(&Attr);
  posix_spawn_file_actions_destroy(&Fa);
  return Pid;
}

// 1000 + the signal that ended the process, else its exit code; -1 when it had
// not ended within 120 s (it is killed then).
int EndOf(pid_t Pid) {
  int Status = 0;
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pid_t W = waitpid(Pid, &Status, WNOHANG);
    if (W == Pid) break;
    if (W < 0) return -2;
    if (std::chrono::steady_clock::now() > Until) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &Status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFSIGNALED(Status) ? 1000 + WTERMSIG(Status) : WEXITSTATUS(Status);
}

std::vector<std::string> Names(const std::string& Dir) {
  std::vector<std::string> R;
  if (DIR* D = opendir(Dir.c_str())) {
    while (dirent* E = readdir(D))
      if (std::strcmp(E->d_name, ".") != 0 && std::strcmp(E->d_name, "..") != 0) R.push_back(E->d_name);
    closedir(D);
  }
  std::sort(R.begin(), R.end());
  return R;
}

// A listing's text without the time it was made at ("created on" and the
// date): two runs' listings agree then.
std::string WithoutTime(std::string Text) {
  const size_t At = Text.find("created on ");
  if (At != std::string::npos) Text.replace(At, std::min<size_t>(35, Text.size() - At), "");
  return Text;
}

bool HasTemporary(const std::string& Dir) {
  for (const std::string& N : Names(Dir))
    if (N.size() > 4 && N.compare(N.size() - 4, 4, ".tmp") == 0) return true;
  return false;
}

// What tlc prints (its version, its banner and result line) is its result:
// when standard output does not take it, the run is a fatal error (3) that
// names the reason.
TEST(TlcEnd, LostStandardOutputIsAFatalErrorWithItsReason) {
  struct Case {
    const char* Title;
    std::vector<std::string> Args;
  } const Cases[] = {
      {"the version", {"-V"}},
      {"a compilation's banner and result", {"-w-", "small.tlc"}},
  };
  for (const Case& C : Cases) {
    for (bool Full : {true, false}) {
      SCOPED_TRACE(std::string(C.Title) + (Full ? " into /dev/full" : " into a pipe nobody reads"));
      TempDir Dir;
      Dir.Write("small.tlc", SmallSource);
      int Out = -1, Fds[2] = {-1, -1};
      if (Full) {
        Out = open("/dev/full", O_WRONLY | O_CLOEXEC);
      } else {
        ASSERT_EQ(pipe2(Fds, O_CLOEXEC), 0);
        close(Fds[0]);
        Out = Fds[1];
      }
      ASSERT_GE(Out, 0);
      pid_t Pid = StartTlc(Dir.Path(), C.Args, Out, Dir / "err", !Full);
      close(Out);
      ASSERT_GT(Pid, 0);
      EXPECT_EQ(EndOf(Pid), 3);
      EXPECT_EQ(Slurp(Dir / "err"), std::string("tlc: standard output could not be written: ") +
                                        (Full ? "No space left on device" : "Broken pipe") + "\n");
    }
  }
}

// A program of some 36 000 lines whose listings are some megabytes, so that
// the compilation and its writes take a while.
std::string LargeProgram() {
  std::string S = "PROGRAM Large;\nCONFIG VERSION = $62333031;\nVAR x: INTEGER;\n";
  for (int I = 0; I < 3000; ++I) {
    const std::string N = std::to_string(I);
    S += "FUNCTION F" + N + "(a: INTEGER): INTEGER;\n"
         "VAR b: INTEGER;\n"
         "BEGIN\n"
         "  { step " + N + " }\n"
         "  b := a * 3 + " + N + ";\n"
         "  IF b > 100 THEN\n"
         "    b := b - x;\n"
         "  x := x + b;\n"
         "  RETURN b + " + N + ";\n"
         "END;\n\n";
  }
  S += "BEGIN\n";
  for (int I = 0; I < 3000; ++I) S += "  x := x + F" + std::to_string(I) + "(" + std::to_string(I) + ");\n";
  return S + "END.\n";
}

// INT, TERM or HUP at any moment of a compilation with both listings: before,
// during or after the writes. No temporary file stays; each output is whole,
// the old one or the new one (a signal between two renames leaves some of
// each); a run that the signal stopped ends by it, and one that had finished
// ended 0 with every output new.
TEST(TlcEnd, ASignalLeavesNoTemporaryAndEveryOutputWhole) {
  TempDir Dir;
  Dir.Write("large.tlc", LargeProgram());
  const std::vector<std::string> Args = {"-S", "-l", "-a", "large.tlc"};
  const std::vector<std::string> Outputs = {"large.tlx", "large.tll", "large.tla"};
  // The outputs of a whole run, to tell a new output from a cut one.
  ASSERT_EQ(EndOf(StartTlc(Dir.Path(), Args, -1, "")), 0);
  std::vector<std::string> New;
  for (const std::string& O : Outputs) New.push_back(WithoutTime(Slurp(Dir / O)));
  ASSERT_GT(New[1].size() + New[2].size(), 4000000u);

  struct When {
    const char* Title;
    int DelayMs;  // -1: as soon as the first temporary file shows
  } const Times[] = {{"at once", 0}, {"after 0.1 s", 100}, {"after 0.25 s", 250}, {"after 0.4 s", 400},
                     {"as the first temporary file shows", -1}};
  for (int Sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const When& T : Times) {
      SCOPED_TRACE(std::string(strsignal(Sig)) + ", " + T.Title);
      for (const std::string& O : Outputs) Dir.Write(O, "old " + O + "\n");
      pid_t Pid = StartTlc(Dir.Path(), Args, -1, "");
      ASSERT_GT(Pid, 0);
      if (T.DelayMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(T.DelayMs));
      } else {
        auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
          siginfo_t Info = {};
          if (HasTemporary(Dir.Path()) || std::chrono::steady_clock::now() > Until ||
              waitid(P_PID, static_cast<id_t>(Pid), &Info, WEXITED | WNOHANG | WNOWAIT) != 0 || Info.si_pid != 0)
            break;
          std::this_thread::yield();
        }
      }
      kill(Pid, Sig);
      const int End = EndOf(Pid);
      EXPECT_EQ(Names(Dir.Path()), std::vector<std::string>({"large.tla", "large.tlc", "large.tll", "large.tlx"}));
      bool AllNew = true;
      for (size_t I = 0; I < Outputs.size(); ++I) {
        const std::string Now = WithoutTime(Slurp(Dir / Outputs[I]));
        EXPECT_TRUE(Now == New[I] || Now == "old " + Outputs[I] + "\n")
            << Outputs[I] << " is neither the old file nor the new one (" << Now.size() << " bytes)";
        AllNew = AllNew && Now == New[I];
      }
      if (End == 0) {
        EXPECT_TRUE(AllNew) << "a run that ended 0 left an old output";
      } else {
        EXPECT_EQ(End, 1000 + Sig);
      }
    }
  }
}

}  // namespace
}  // namespace tlc::test
