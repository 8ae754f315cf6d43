// Where tlc's outputs go and how they are put in place: a working folder
// deeper than the system's path limit, and two compilations of one source at
// once. Every run leaves one whole executable, never one added to another.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TlcRun.h"
#include "testkit/DeepFolder.h"

extern char** environ;

namespace tlc::test {
namespace {

const char* const Source =
    "PROGRAM Small;\n"
    "CONFIG VERSION = $62333031;\n"
    "CONST Start: INTEGER = 1;\n"
    "VAR x: INTEGER;\n"
    "BEGIN\n"
    "  x := Start;\n"
    "  x := x + 2;\n"
    "END.\n";
// An older executable of that name, which a run must replace, not add to.
const std::string OldExecutable(17, 'o');

// Rounds of two runs at once. Under ThreadSanitizer every run of tlc starts
// and ends several times slower, and as many rounds as in the plain build
// would outlast the test's time limit; that build gets fewer, while the plain
// build, where the race is looked for, keeps its strength.
#if defined(__SANITIZE_THREAD__)
constexpr int RacingRounds = 60;
#else
constexpr int RacingRounds = 300;
#endif

pid_t StartTlc(const std::string& Cwd, const std::vector<std::string>& Args) {
  posix_spawn_file_actions_t Fa;
  posix_spawn_file_actions_init(&Fa);
  posix_spawn_file_actions_addopen(&Fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&Fa, Cwd.c_str());
  std::vector<std::string> Words{TLC_PATH};
  Words.insert(Words.end(), Args.begin(), Args.end());
  std::vector<char*> Argv;
  for (auto& W : Words) Argv.push_back(W.data());
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  if (posix_spawn(&Pid, TLC_PATH, &Fa, nullptr, Argv.data(), environ) != 0) Pid = -1;
  posix_spawn_file_actions_destroy(&Fa);
  return Pid;
}

int ExitCode(pid_t Pid) {
  int Status = 0;
  if (Pid < 0 || waitpid(Pid, &Status, 0) != Pid) return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 1000 + WTERMSIG(Status);
}

// A run there reads its source and compiles it, and each output is a new file
// whole in place of the older one, never the one added to the other.
TEST(TlcOutputPlace, AWorkingFolderDeeperThanThePathLimit) {
  TempDir Dir;
  testkit::DeepFolder Deep(Dir.Path());
  ASSERT_TRUE(Deep.Write("small.tlc", Source));
  ASSERT_TRUE(Deep.Write("small.tlx", OldExecutable));
  const std::string OldListing = "an older listing\n";
  ASSERT_TRUE(Deep.Write("small.tll", OldListing));
  const int Back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(Back, 0);
  ASSERT_TRUE(Deep.Enter());
  ProcessResult R = RunTlc({"-S", "-l", "small.tlc"}, ".");
  ASSERT_EQ(fchdir(Back), 0);
  close(Back);
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  const std::string Executable = Deep.Read("small.tlx"), Listing = Deep.Read("small.tll");
  EXPECT_EQ(Executable.substr(0, 8), "TLX!103b");
  EXPECT_EQ(Executable.find(OldExecutable), std::string::npos);
  EXPECT_EQ(Listing.find(OldListing), std::string::npos) << Listing;
  EXPECT_NE(Listing.find("Compiler Listing, created on "), std::string::npos) << Listing;
  EXPECT_EQ(Deep.List(), "small.tlc small.tll small.tlx");
}

TEST(TlcOutputPlace, TwoRunsOfOneSourceAtOnceLeaveOneWholeExecutable) {
  TempDir Top;
  // A project far down a tree of folders, as the runs race each other on
  // every name on the way to their outputs.
  std::string Nested = Top.Path();
  for (int Level = 0; Level < 200; ++Level) Nested += "/p";
  std::filesystem::create_directories(Nested);
  struct Folder {
    std::string Name;
    std::string Path() const { return Name; }
    std::string operator/(const std::string& File) const { return Name + "/" + File; }
    void Write(const std::string& File, const std::string& Text) const { std::ofstream(Name + "/" + File) << Text; }
  } Dir{Nested};
  Dir.Write("small.tlc", Source);
  ASSERT_EQ(ExitCode(StartTlc(Dir.Path(), {"-S", "small.tlc"})), 0);
  const std::string Expected = Slurp(Dir / "small.tlx");
  ASSERT_EQ(Expected.substr(0, 8), "TLX!103b");
  // The runs race each other on a loaded machine only now and then: enough
  // rounds that a writer that adds to the file it finds is caught.
  for (int Round = 0; Round < RacingRounds; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    pid_t A = StartTlc(Dir.Path(), {"-S", "small.tlc"});
    pid_t B = StartTlc(Dir.Path(), {"-S", "small.tlc"});
    ASSERT_EQ(ExitCode(A), 0);
    ASSERT_EQ(ExitCode(B), 0);
    const std::string Got = Slurp(Dir / "small.tlx");
    ASSERT_EQ(Got.size(), Expected.size());
    ASSERT_EQ(Got, Expected);
  }
  std::vector<std::string> Left;
  for (const auto& E : std::filesystem::directory_iterator(Dir.Path())) Left.push_back(E.path().filename());
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<std::string>{"small.tlc", "small.tlx"}));
}

}  // namespace
}  // namespace tlc::test
