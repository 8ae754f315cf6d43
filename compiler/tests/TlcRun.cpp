/*
 * Runs the compiler for the tests in two ways: as a separate process whose two output streams are
 * collected through pipes, or by direct calls inside the test program. The separate run reads
 * until both streams end and only then collects the exit status. The direct run first clears away
 * the compilation before it and leaves its own state standing, so a test can look at it until the
 * next run or FinishInProcess.
 */
#include "TlcRun.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "compiler/driver.h"
#include "compiler/messages.h"
#include "compiler/parser.h"
#include "compiler/settings.h"

extern char** environ;

namespace tlc::test {

ProcessResult RunTlc(const std::vector<std::string>& Args, const std::string& Cwd,
                     const std::vector<std::string>& Wrapper) {
  int OutPipe[2], ErrPipe[2];
  if (pipe(OutPipe) || pipe(ErrPipe)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t Fa;
  posix_spawn_file_actions_init(&Fa);
  posix_spawn_file_actions_adddup2(&Fa, OutPipe[1], 1);
  posix_spawn_file_actions_adddup2(&Fa, ErrPipe[1], 2);
  posix_spawn_file_actions_addclose(&Fa, OutPipe[0]);
  posix_spawn_file_actions_addclose(&Fa, ErrPipe[0]);
  posix_spawn_file_actions_addchdir_np(&Fa, Cwd.c_str());
  std::vector<std::string> Words = Wrapper;
  Words.push_back(TLC_PATH);
  Words.insert(Words.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  for (auto& W : Words) Argv.push_back(W.data());
  Argv.push_back(nullptr);
  pid_t Pid;
  // posix_spawn does not search PATH, so the first word, the wrapper's if there is one, has to be
  // a path.
  int Rc = posix_spawn(&Pid, Words[0].c_str(), &Fa, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Fa);
  // While the parent held these write ends open, the reads below would never see the end of the
  // output.
  close(OutPipe[1]);
  close(ErrPipe[1]);
  if (Rc != 0) throw std::runtime_error("cannot start tlc");
  ProcessResult R;
  pollfd Fds[2] = {{OutPipe[0], POLLIN, 0}, {ErrPipe[0], POLLIN, 0}};
  std::string* Dest[2] = {&R.Out, &R.Err};
  int Open = 2;
  // Both pipes are served together, as a child blocked on one full pipe could not finish the
  // other. The 20 seconds apply to each wait, not to the whole run.
  while (Open > 0) {
    if (poll(Fds, 2, 20000) <= 0) break;  // a hung compiler fails the test instead of the run
    for (int I = 0; I < 2; ++I) {
      if (Fds[I].fd < 0 || !(Fds[I].revents & (POLLIN | POLLHUP))) continue;
      char Buf[4096];
      ssize_t N = read(Fds[I].fd, Buf, sizeof Buf);
      if (N > 0) {
        Dest[I]->append(Buf, static_cast<size_t>(N));
      } else {
        close(Fds[I].fd);
        // poll skips a negative descriptor, so the stream still open goes on alone.
        Fds[I].fd = -1;
        --Open;
      }
    }
  }
  if (Open > 0) kill(Pid, SIGKILL);
  for (auto& F : Fds)
    if (F.fd >= 0) close(F.fd);
  int Status = 0;
  waitpid(Pid, &Status, 0);
  // A run killed by SIGKILL (9) gives 1009, which no exit code can equal.
  R.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : 1000 + WTERMSIG(Status);
  return R;
}

std::string FirstLine(const std::string& Text) { return Text.substr(0, Text.find('\n')); }

std::string Slurp(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

int CompileInProcess(const std::string& SourcePath, bool QuietStderr) {
  FinishInProcess();
  ResetSettings();
  InitIncludePath();
  Settings.SourceName = SourcePath;
  int SavedErr = -1;
  if (QuietStderr) {
    // Flushed before each switch, so that buffered text goes where it was meant to.
    std::fflush(stderr);
    SavedErr = dup(2);
    int Null = open("/dev/null", O_WRONLY);
    dup2(Null, 2);
    close(Null);
  }
  int Code = 0;
  try {
    InitCompiler();
    ParseProgram();
  } catch (const CompileStop& S) {
    Code = S.ExitCode;
  }
  if (QuietStderr) {
    std::fflush(stderr);
    dup2(SavedErr, 2);
    close(SavedErr);
  }
  return Code;
}

void FinishInProcess() { DoneCompiler(); }

}  // namespace tlc::test
