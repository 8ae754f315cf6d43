// What the compiler listing (-l) costs on large programs: each generated program is compiled
// with and without the listing, best of several runs each, taking turns, and the time with the
// listing is compared with the time without it. Target: at most 1.5 times at every size.
//
// The programs come from the compile benchmark's generator with larger recipe tables (constant
// data), so that one of 200,000 lines still fits the code segment. Their lines cost the
// listing as much as any others, and compiling them costs less than compiling statements:
// the ratio is, if anything, higher than on a program of statements only.
//
// Usage: tlc_listing_bench [options]   (tlc_listing_bench --help lists them)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "progen.h"
#include "virko/stdoutcheck.h"

namespace {

namespace fs = std::filesystem;

struct Options {
  std::string Tlc = TLC_PATH;
  std::string Dir;
  bool Keep = false;
  unsigned Runs = 7;
  std::vector<unsigned> Sizes = {50000, 200000};
  unsigned Rows = 320;
  uint32_t Seed = 1;
};

void Usage(std::FILE* F) {
  std::fprintf(F,
               "Usage: tlc_listing_bench [options]\n"
               "  --tlc PATH      the compiler to measure (default: the tlc of this build)\n"
               "  --sizes LIST    lines of the programs, comma-separated (default 50000,200000)\n"
               "  --runs N        compile each program N times with and N times without the\n"
               "                  listing, taking turns; the best run of each counts (default 7)\n"
               "  --rows N        rows of each module's recipe table (default 320)\n"
               "  --seed N        seed of the generator (default 1)\n"
               "  --dir DIR       write the programs, listings and logs there (default: a new\n"
               "                  temporary folder, removed at the end unless --keep)\n"
               "  --keep          keep the temporary folder\n");
}

bool ParseUnsigned(const char* S, unsigned& V) {
  char* End = nullptr;
  errno = 0;
  const unsigned long L = std::strtoul(S, &End, 10);
  if (errno || End == S || *End || L == 0 || L > 10000000ul) return false;
  V = unsigned(L);
  return true;
}

bool ParseSizes(const std::string& List, std::vector<unsigned>& Sizes) {
  Sizes.clear();
  std::istringstream In(List);
  std::string Item;
  while (std::getline(In, Item, ',')) {
    unsigned V;
    if (!ParseUnsigned(Item.c_str(), V)) return false;
    Sizes.push_back(V);
  }
  return !Sizes.empty();
}

// Runs tlc with Args in Dir, its output into Log; the wall time in seconds, or a negative
// value when it could not run or failed.
double TimeTlc(const std::string& Tlc, const std::vector<std::string>& Args, const std::string& Dir,
               const std::string& Log) {
  std::vector<char*> Argv{const_cast<char*>(Tlc.c_str())};
  for (const std::string& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Child = fork();
  if (Child < 0) return -1;
  if (Child == 0) {
    const int Fd = open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Fd < 0 || chdir(Dir.c_str()) != 0) _exit(126);
    dup2(Fd, 1);
    dup2(Fd, 2);
    close(Fd);
    execv(Argv[0], Argv.data());
    _exit(127);
  }
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0)
    if (errno != EINTR) return -1;
  const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  return WIFEXITED(Status) && WEXITSTATUS(Status) == 0 ? Seconds : -1;
}

void ShowLog(const std::string& Log) {
  std::ifstream In(Log);
  std::string L;
  for (int N = 0; N < 8 && std::getline(In, L); ++N) std::printf("    | %s\n", L.c_str());
}

// A figure from tlc's memory summary ("CODE   Segment:  62422 Words"), or -1.
long CodeWords(const std::string& Log) {
  std::ifstream In(Log);
  std::string L;
  while (std::getline(In, L))
    if (L.rfind("CODE   Segment:", 0) == 0) return std::strtol(L.c_str() + 15, nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  Options O;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    const bool HasValue = I + 1 < argc;
    unsigned Seed = 0;
    if (A == "--tlc" && HasValue) {
      O.Tlc = argv[++I];
    } else if (A == "--sizes" && HasValue) {
      if (!ParseSizes(argv[++I], O.Sizes)) return Usage(stderr), 2;
    } else if (A == "--runs" && HasValue) {
      if (!ParseUnsigned(argv[++I], O.Runs)) return Usage(stderr), 2;
    } else if (A == "--rows" && HasValue) {
      if (!ParseUnsigned(argv[++I], O.Rows)) return Usage(stderr), 2;
    } else if (A == "--seed" && HasValue) {
      if (!ParseUnsigned(argv[++I], Seed)) return Usage(stderr), 2;
      O.Seed = Seed;
    } else if (A == "--dir" && HasValue) {
      O.Dir = argv[++I];
    } else if (A == "--keep") {
      O.Keep = true;
    } else if (A == "--help" || A == "-h") {
      Usage(stdout);
      return 0;
    } else {
      Usage(stderr);
      return 2;
    }
  }
  const bool OwnDir = O.Dir.empty();
  if (OwnDir) {
    char Template[] = "/tmp/tlc_listing_bench.XXXXXX";
    if (!mkdtemp(Template)) {
      std::perror("tlc_listing_bench: mkdtemp");
      return 2;
    }
    O.Dir = Template;
  } else {
    std::error_code Ec;
    fs::create_directories(O.Dir, Ec);
  }
  O.Dir = fs::absolute(O.Dir).string();

  std::printf("Compiler listing benchmark: tlc with -l against tlc without it\n");
  std::printf("  tlc: %s\n  recipe tables of %u rows; seed %u; best of %u run(s) each\n  folder: %s\n\n",
              O.Tlc.c_str(), O.Rows, O.Seed, O.Runs, O.Dir.c_str());
  std::printf("%9s %12s %10s %10s %8s %9s\n", "lines", "code words", "without s", "with -l s", "ratio", "target");
  bool AllMet = true;
  for (unsigned Wanted : O.Sizes) {
    const tlcbench::GeneratedProgram P = tlcbench::GenerateProgram(Wanted, tlcbench::CAll, O.Seed, O.Rows);
    const std::string Base = "listing_" + std::to_string(Wanted);
    {
      std::ofstream Out(O.Dir + "/" + Base + ".tlc", std::ios::binary);
      Out << P.Talix;
      if (!Out.flush()) {
        std::fprintf(stderr, "tlc_listing_bench: cannot write into %s\n", O.Dir.c_str());
        return 2;
      }
    }
    const std::string Plain = O.Dir + "/" + Base + ".log", Listed = O.Dir + "/" + Base + ".l.log";
    const std::vector<std::string> Without = {"-S", "-w0", "-v", Base + ".tlc"};
    const std::vector<std::string> With = {"-S", "-w0", "-v", "-l", Base + ".tlc"};
    double Best[2] = {1e30, 1e30};
    bool Ok = true;
    for (unsigned R = 0; R < O.Runs && Ok; ++R) {
      const double T0 = TimeTlc(O.Tlc, Without, O.Dir, Plain);
      const double T1 = T0 < 0 ? -1 : TimeTlc(O.Tlc, With, O.Dir, Listed);
      if (T0 < 0 || T1 < 0) {
        std::printf("%9u  tlc failed%s; its output begins:\n", P.TalixLines, T0 < 0 ? "" : " with -l");
        ShowLog(T0 < 0 ? Plain : Listed);
        Ok = false;
        break;
      }
      Best[0] = std::min(Best[0], T0);
      Best[1] = std::min(Best[1], T1);
    }
    if (!Ok) {
      AllMet = false;
      continue;
    }
    const double Ratio = Best[1] / Best[0];
    const bool Met = Ratio <= 1.5;
    AllMet = AllMet && Met;
    std::printf("%9u %12ld %10.3f %10.3f %8.2f %9s\n", P.TalixLines, CodeWords(Plain), Best[0], Best[1], Ratio,
                Met ? "MET" : "NOT MET");
  }
  std::printf("\nTarget: the listing costs at most 1.5 times the compile without it: %s\n",
              AllMet ? "MET" : "NOT MET");
  if (OwnDir && !O.Keep) {
    std::error_code Ec;
    fs::remove_all(O.Dir, Ec);
  }
  return AllMet ? 0 : 1;
}
