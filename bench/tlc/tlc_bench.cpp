// Compiler speed: generates TALIX programs of about 25k and 100k lines and equivalent Pascal
// programs, compiles each with tlc and with fpc (a full compile to an executable, as a user
// runs it), and prints lines per second and peak memory of each compiler run. The best of
// several runs counts.
//
// Targets: tlc's time grows linearly (4x the lines takes at most 5x the time), and tlc compiles
// at least five times as many lines per second as fpc on the equivalent program.
//
// Usage: tlc_bench [runs] [fpc path]      (fpc is skipped when it cannot be started)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
  std::string Text;
  unsigned Lines = 0;
};

// Constants declared in front of each function.
constexpr unsigned CONSTS = 24;

std::string Name(const char* Prefix, unsigned N) {
  std::string S(Prefix);
  S.append(std::to_string(N));
  return S;
}

void Add(Program& P, const std::string& Line) {
  P.Text += Line;
  P.Text += '\n';
  ++P.Lines;
}

// Functions of loops, conditions, CASE, strings and calls, chained so that every one is used,
// each behind a block of constants. The large program fills about 90% of the code segment.
Program Talix(unsigned Functions) {
  Program P;
  Add(P, "PROGRAM Bench;");
  Add(P, "CONFIG VERSION = $62333031;");
  Add(P, "VAR g0, g1, g2, g3, g4, g5, g6, g7, g8, g9: INTEGER;");
  Add(P, "  name: STRING(40);");
  for (unsigned K = 0; K < Functions; ++K) {
    const std::string F = Name("F", K), G = Name("g", K % 10);
    Add(P, "CONST");
    for (unsigned C = 0; C < CONSTS; ++C)
      Add(P, "  " + Name("C", K) + Name("_", C) + ": INTEGER = " + std::to_string(K * CONSTS + C) + ";");
    Add(P, "FUNCTION " + F + "(a: INTEGER, b: INTEGER): INTEGER;");
    Add(P, "VAR i, s: INTEGER;");
    Add(P, "  t: STRING(20);");
    Add(P, "BEGIN");
    Add(P, "  s := 0;");
    Add(P, "  FOR i := 1 TO a DO");
    Add(P, "  BEGIN");
    Add(P, "    IF i % 3 = 0 THEN");
    Add(P, "      s := s + i * b");
    Add(P, "    ELSE");
    Add(P, "      s := s - b;");
    Add(P, "    CASE i % 4 OF");
    Add(P, "      0: s := s + 1;");
    Add(P, "      1: s := s + 2;");
    Add(P, "      2, 3: s := s - 1;");
    Add(P, "    END;");
    Add(P, "  END;");
    Add(P, "  t := \"value\";");
    Add(P, "  IF STRLEN(t) > 3 THEN");
    Add(P, "    s := s + STRLEN(t);");
    Add(P, "  " + G + " := s;");
    if (K == 0) Add(P, "  RETURN s;");
    else Add(P, "  RETURN s + " + Name("F", K - 1) + "(a, b);");
    Add(P, "END;");
    Add(P, "");
  }
  Add(P, "BEGIN");
  Add(P, "  name := \"bench\";");
  Add(P, "  g0 := " + Name("F", Functions - 1) + "(10, 3);");
  Add(P, "END.");
  return P;
}

Program Pascal(unsigned Functions) {
  Program P;
  Add(P, "program Bench;");
  Add(P, "{$mode objfpc}{$H-}");
  Add(P, "var g0, g1, g2, g3, g4, g5, g6, g7, g8, g9: longint;");
  Add(P, "  name: string[40];");
  for (unsigned K = 0; K < Functions; ++K) {
    const std::string F = Name("F", K), G = Name("g", K % 10);
    Add(P, "const");
    for (unsigned C = 0; C < CONSTS; ++C)
      Add(P, "  " + Name("C", K) + Name("_", C) + " = " + std::to_string(K * CONSTS + C) + ";");
    Add(P, "function " + F + "(a: longint; b: longint): longint;");
    Add(P, "var i, s: longint;");
    Add(P, "  t: string[20];");
    Add(P, "begin");
    Add(P, "  s := 0;");
    Add(P, "  for i := 1 to a do");
    Add(P, "  begin");
    Add(P, "    if i mod 3 = 0 then");
    Add(P, "      s := s + i * b");
    Add(P, "    else");
    Add(P, "      s := s - b;");
    Add(P, "    case i mod 4 of");
    Add(P, "      0: s := s + 1;");
    Add(P, "      1: s := s + 2;");
    Add(P, "      2, 3: s := s - 1;");
    Add(P, "    end;");
    Add(P, "  end;");
    Add(P, "  t := 'value';");
    Add(P, "  if length(t) > 3 then");
    Add(P, "    s := s + length(t);");
    Add(P, "  " + G + " := s;");
    if (K == 0) Add(P, "  result := s;");
    else Add(P, "  result := s + " + Name("F", K - 1) + "(a, b);");
    Add(P, "end;");
    Add(P, "");
  }
  Add(P, "begin");
  Add(P, "  name := 'bench';");
  Add(P, "  g0 := " + Name("F", Functions - 1) + "(10, 3);");
  Add(P, "end.");
  return P;
}

struct Measure {
  bool Ok = false;
  double Seconds = 0;
  long PeakKB = 0;
};

// Runs the command in Dir with its output discarded; wall time and peak resident memory.
Measure RunOnce(const std::vector<std::string>& Args, const std::string& Dir) {
  Measure M;
  posix_spawn_file_actions_t Fa;
  posix_spawn_file_actions_init(&Fa);
  posix_spawn_file_actions_addopen(&Fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&Fa, Dir.c_str());
  std::vector<char*> Argv;
  std::vector<std::string> Copy = Args;
  for (auto& A : Copy) Argv.push_back(A.data());
  Argv.push_back(nullptr);
  pid_t Pid;
  const auto Start = Clock::now();
  int Rc = posix_spawnp(&Pid, Argv[0], &Fa, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Fa);
  if (Rc != 0) return M;
  int Status = 0;
  struct rusage Usage {};
  if (wait4(Pid, &Status, 0, &Usage) != Pid) return M;
  M.Seconds = std::chrono::duration<double>(Clock::now() - Start).count();
  M.PeakKB = Usage.ru_maxrss;
  M.Ok = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  return M;
}

Measure Best(const std::vector<std::string>& Args, const std::string& Dir, int Runs) {
  Measure B;
  for (int I = 0; I < Runs; ++I) {
    Measure M = RunOnce(Args, Dir);
    if (!M.Ok) return M;
    if (!B.Ok || M.Seconds < B.Seconds) B = M;
  }
  return B;
}

void Report(const char* Who, unsigned Lines, const Measure& M) {
  if (!M.Ok) {
    std::printf("  %-4s %7u lines: failed\n", Who, Lines);
    return;
  }
  std::printf("  %-4s %7u lines: %8.3f s  %10.0f lines/s  peak %7ld KB\n", Who, Lines, M.Seconds,
              Lines / M.Seconds, M.PeakKB);
}

}  // namespace

int main(int argc, char** argv) {
  const int Runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string Fpc = argc > 2 ? argv[2] : "fpc";
  std::string Tmpl = (std::filesystem::temp_directory_path() / "tlcbench.XXXXXX").string();
  if (!mkdtemp(Tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string Dir = Tmpl;
  struct Size {
    const char* Name;
    unsigned Functions;
  } Sizes[] = {{"25k", 510}, {"100k", 2040}};
  double TlcRate[2] = {0, 0}, TlcTime[2] = {0, 0};
  unsigned Lines[2] = {0, 0};
  int Failed = 0;
  for (int S = 0; S < 2; ++S) {
    Program T = Talix(Sizes[S].Functions);
    Program P = Pascal(Sizes[S].Functions);
    std::ofstream(Dir + "/bench.tlc") << T.Text;
    std::ofstream(Dir + "/bench.pas") << P.Text;
    std::printf("%s program:\n", Sizes[S].Name);
    Measure Mt = Best({TLC_PATH, "-S", "-w0", "bench.tlc"}, Dir, Runs);
    Report("tlc", T.Lines, Mt);
    Measure Mf = Best({Fpc, "-O1", "-v0", "bench.pas"}, Dir, Runs);
    Report("fpc", P.Lines, Mf);
    Lines[S] = T.Lines;
    if (!Mt.Ok) {
      ++Failed;
      continue;
    }
    TlcTime[S] = Mt.Seconds;
    TlcRate[S] = T.Lines / Mt.Seconds;
    if (Mf.Ok)
      std::printf("  tlc compiles %.1f times as many lines per second as fpc (target: at least 5)\n",
                  TlcRate[S] / (P.Lines / Mf.Seconds));
  }
  if (TlcTime[0] > 0 && TlcTime[1] > 0)
    std::printf("growth: %.2fx the lines took %.2fx the time (target: at most 1.25 times the line ratio)\n",
                double(Lines[1]) / Lines[0], TlcTime[1] / TlcTime[0]);
  std::filesystem::remove_all(Dir);
  return Failed ? 1 : 0;
}
