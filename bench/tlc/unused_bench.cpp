// Time tlc spends on programs full of functions nobody calls, whose code it removes at the
// end of the compilation. The removal must stay linear (or n log n) in the number of
// functions: 4x the functions may cost at most 5x the time.
//
// Run by hand: build/bin/tlc_unused_bench [--tlc PATH] [--functions N] [--runs N]
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "virko/stdoutcheck.h"

namespace {

struct Options {
  std::string Tlc = TLC_PATH;
  unsigned Functions = 4000;  // the small program; the large one has four times as many
  unsigned Runs = 5;
};

// N functions of a few words each, every one with a conditional jump (a code reference that
// moves when code in front of it is removed); only the first is called.
std::string Program(unsigned N) {
  std::string S = "PROGRAM Unused;\nCONFIG VERSION = $62333031;\nVAR g: INTEGER;\n";
  for (unsigned I = 0; I < N; ++I)
    S += "FUNCTION F" + std::to_string(I) + "();\nBEGIN\n  IF g > 0 THEN g := " + std::to_string(I) + ";\nEND;\n";
  S += "BEGIN\n  F0();\nEND.\n";
  return S;
}

// Runs tlc on File in Dir; the wall time in seconds, or a negative value when it failed.
double TimeTlc(const Options& O, const std::string& Dir, const std::string& File) {
  const std::string Log = Dir + "/tlc.log";
  // Made before the fork: after it the child only makes async-signal-safe calls.
  std::vector<char*> Args = {const_cast<char*>(O.Tlc.c_str()), const_cast<char*>("-S"), const_cast<char*>("-w0"),
                             const_cast<char*>(File.c_str()), nullptr};
  const auto Start = std::chrono::steady_clock::now();
  pid_t Child = fork();
  if (Child < 0) return -1;
  if (Child == 0) {
    if (chdir(Dir.c_str()) != 0) _exit(127);
    int Fd = open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Fd >= 0) {
      dup2(Fd, 1);
      dup2(Fd, 2);
      close(Fd);
    }
    execv(Args[0], Args.data());
    _exit(127);
  }
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0)
    if (errno != EINTR) return -1;
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    std::ifstream L(Log);
    std::string Line;
    std::getline(L, Line);
    std::fprintf(stderr, "tlc_unused_bench: %s failed: %s\n", File.c_str(), Line.c_str());
    return -1;
  }
  return Seconds;
}

bool ParseCount(const char* Text, unsigned& V) {
  char* End = nullptr;
  errno = 0;
  unsigned long N = std::strtoul(Text, &End, 10);
  if (errno || !*Text || *End || N == 0 || N > 100000) return false;
  V = unsigned(N);
  return true;
}

void Usage(std::FILE* F) {
  std::fprintf(F,
               "Usage: tlc_unused_bench [options]\n"
               "  --tlc PATH       the compiler to measure (default: the tlc of this build)\n"
               "  --functions N    unused functions of the small program (default 4000; the\n"
               "                   large one has 4N, which must fit the code segment)\n"
               "  --runs N         time each compilation N times, best counts (default 5)\n");
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  Options O;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    const bool HasValue = I + 1 < argc;
    if (A == "--tlc" && HasValue) {
      O.Tlc = argv[++I];
    } else if (A == "--functions" && HasValue) {
      if (!ParseCount(argv[++I], O.Functions)) return Usage(stderr), 2;
    } else if (A == "--runs" && HasValue) {
      if (!ParseCount(argv[++I], O.Runs)) return Usage(stderr), 2;
    } else if (A == "--help" || A == "-h") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  char Template[] = "/tmp/tlc_unused_bench.XXXXXX";
  if (!mkdtemp(Template)) {
    std::perror("tlc_unused_bench: mkdtemp");
    return 2;
  }
  const std::string Dir = Template;
  const unsigned Sizes[2] = {O.Functions, 4 * O.Functions};
  double Best[2] = {0, 0};
  bool Ok = true;
  std::printf("%-10s %10s\n", "functions", "best s");
  for (int K = 0; K < 2 && Ok; ++K) {
    const std::string File = "unused_" + std::to_string(Sizes[K]) + ".tlc";
    std::ofstream(Dir + "/" + File) << Program(Sizes[K]);
    Best[K] = 1e30;
    for (unsigned R = 0; R < O.Runs && Ok; ++R) {
      const double T = TimeTlc(O, Dir, File);
      Ok = T >= 0;
      Best[K] = std::min(Best[K], T);
    }
    if (Ok) std::printf("%-10u %10.3f\n", Sizes[K], Best[K]);
  }
  std::filesystem::remove_all(Dir);
  if (!Ok) return 2;
  const double Ratio = Best[1] / Best[0];
  const bool Met = Ratio <= 5.0;
  std::printf("\n4x the functions take %.2fx the time (target: at most 5x): %s\n", Ratio, Met ? "MET" : "NOT MET");
  return Met ? 0 : 1;
}
