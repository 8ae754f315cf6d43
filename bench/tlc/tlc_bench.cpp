// Compile speed and memory of the TALIX compiler against Free Pascal and the Tiny C Compiler.
//
// Generates a TALIX program of about 25,000 and one of about 100,000 lines (the larger
// one fills much of the code segment) with an equivalent Pascal and C program beside each,
// compiles each with tlc, with fpc and (when it is installed) with tcc as a user runs them
// (default options, a complete executable at the end), and prints lines per second and
// peak memory. Targets:
//   - tlc's time grows linearly: four times the lines take at most five times as long;
//   - tlc compiles at least five times as many lines per second as fpc;
//   - with tcc: tlc compiles at least as many lines per second as tcc, in at most 1.5 times
//     tcc's peak memory.
// Times are the best of several runs; peak memory is the largest resident set of the
// compiler and of every process it ran (fpc runs the compiler proper and the linker).
//
// Usage: tlc_bench [options]   (tlc_bench --help lists them)
#include <fcntl.h>
#include <sys/resource.h>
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

#include "compiler/segments.h"
#include "progen.h"
#include "virko/stdoutcheck.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Every statement kind the generator knows; --constructs and --simple narrow the mix.
constexpr uint32_t DefaultMix = tlcbench::CAll;

struct Options {
    std::string Tlc = TLC_PATH;
    std::string Fpc = "fpc";
    std::string Tcc = "tcc";
    std::string Dir;
    bool Keep = false;
    bool GenerateOnly = false;
    unsigned Runs = 5;
    unsigned Small = 25000, Large = 100000;
    uint32_t Mix = DefaultMix;
    uint32_t Seed = 1;
};

void Usage(FILE* F)
{
    std::fprintf(F,
                 "Usage: tlc_bench [options]\n"
                 "  --tlc PATH          the compiler to measure (default: the tlc of this build)\n"
                 "  --fpc PATH          the Free Pascal compiler (default: fpc from PATH)\n"
                 "  --tcc PATH          the Tiny C Compiler (default: tcc from PATH; without\n"
                 "                      it the comparison with C is left out)\n"
                 "  --dir DIR           write the programs and outputs there (default: a new\n"
                 "                      temporary folder, removed at the end unless --keep)\n"
                 "  --keep              keep the temporary folder\n"
                 "  --runs N            time each compilation N times, best counts (default 5)\n"
                 "  --small N           lines of the small program (default 25000)\n"
                 "  --large N           lines of the large program (default 100000)\n"
                 "  --constructs LIST   statement kinds to generate, comma-separated from\n"
                 "                      if,while,repeat,for,case,string,float,builtin;\n"
                 "                      all or none (default: %s)\n"
                 "  --simple            declarations, assignments, arithmetic and calls only\n"
                 "                      (the same as --constructs none)\n"
                 "  --seed N            seed of the generator (default 1)\n"
                 "  --generate-only     write the programs into --dir and stop\n",
                 tlcbench::ConstructNames(DefaultMix).c_str());
}

bool ParseUnsigned(const char* S, unsigned& V)
{
    char* End = nullptr;
    errno = 0;
    unsigned long L = std::strtoul(S, &End, 10);
    if (errno || End == S || *End || L > 100000000ul)
        return false;
    V = unsigned(L);
    return true;
}

// What one run of a compiler took.
struct Measure {
    bool Started = false;  // the program could be run at all
    int ExitCode = -1;     // or -signal
    double Wall = 0;       // seconds
    double Cpu = 0;        // user + system seconds of the compiler and its children
    long PeakKb = 0;       // largest resident set of any of them, kilobytes
};

double Seconds(const timeval& T) { return double(T.tv_sec) + double(T.tv_usec) / 1e6; }

// Runs Argv in Dir with its output going to LogPath. The resource figures that wait4
// gives for the child include every process it ran and waited for in turn.
Measure RunMeasured(const std::vector<std::string>& Argv, const std::string& Dir, const std::string& LogPath)
{
    Measure M;
    std::vector<char*> Args;
    for (const std::string& A : Argv)
        Args.push_back(const_cast<char*>(A.c_str()));
    Args.push_back(nullptr);
    auto Start = Clock::now();
    pid_t Child = fork();
    if (Child < 0)
        return M;
    if (Child == 0) {
        int Log = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (Log < 0 || chdir(Dir.c_str()) != 0)
            _exit(126);
        dup2(Log, 1);
        dup2(Log, 2);
        int Null = open("/dev/null", O_RDONLY);
        if (Null >= 0)
            dup2(Null, 0);
        execvp(Args[0], Args.data());
        _exit(127);
    }
    int Status = 0;
    rusage Usage{};
    if (wait4(Child, &Status, 0, &Usage) != Child)
        return M;
    M.Wall = std::chrono::duration<double>(Clock::now() - Start).count();
    M.Cpu = Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
    M.PeakKb = Usage.ru_maxrss;
    M.ExitCode = WIFEXITED(Status) ? WEXITSTATUS(Status) : -WTERMSIG(Status);
    M.Started = M.ExitCode != 127 && M.ExitCode != 126;
    return M;
}

std::string ReadFile(const std::string& Path)
{
    std::ifstream In(Path, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

bool WriteFile(const std::string& Path, const std::string& Text)
{
    std::ofstream Out(Path, std::ios::binary);
    Out << Text;
    return bool(Out.flush());
}

// The first lines of a compiler's output, to show why it failed.
void ShowLog(const std::string& LogPath, unsigned MaxLines)
{
    std::istringstream In(ReadFile(LogPath));
    std::string L;
    for (unsigned N = 0; N < MaxLines && std::getline(In, L); N++)
        std::printf("    | %s\n", L.c_str());
}

// A figure from tlc's memory summary ("CODE   Segment:    942 Words"), or -1.
long SegmentWords(const std::string& Log, const char* Name)
{
    size_t P = Log.find(Name);
    if (P == std::string::npos)
        return -1;
    P = Log.find(':', P);
    if (P == std::string::npos)
        return -1;
    return std::strtol(Log.c_str() + P + 1, nullptr, 10);
}

// tlc's count of warnings from its result line, 0 for "Compiled ok.", or -1.
long Warnings(const std::string& Log)
{
    if (Log.find("Compiled ok.") != std::string::npos)
        return 0;
    size_t P = Log.find("Compiled with ");
    if (P == std::string::npos)
        return -1;
    return std::strtol(Log.c_str() + P + 14, nullptr, 10);
}

struct Result {
    std::string Compiler;
    unsigned Lines = 0;
    bool Ok = false;
    Measure Best;  // the fastest run
    long PeakKb = 0;
    long CodeWords = -1;
    long WarningCount = -1;
    double LinesPerSecond() const { return Best.Wall > 0 ? Lines / Best.Wall : 0; }
};

// Compiles Source in Dir Runs times.
Result Compile(const std::string& Compiler, const std::vector<std::string>& Argv, const std::string& Dir,
               const std::string& Source, unsigned Lines, unsigned Runs)
{
    Result R;
    R.Compiler = Compiler;
    R.Lines = Lines;
    std::string Log = (fs::path(Dir) / (Source + "." + Compiler + ".log")).string();
    for (unsigned N = 0; N < Runs; N++) {
        Measure M = RunMeasured(Argv, Dir, Log);
        if (!M.Started || M.ExitCode != 0) {
            std::printf("  %s %s: ", Compiler.c_str(), Source.c_str());
            if (!M.Started)
                std::printf("could not be run (%s)\n", Argv[0].c_str());
            else
                std::printf("failed with exit code %d; its output begins:\n", M.ExitCode);
            ShowLog(Log, 24);
            return R;
        }
        if (N == 0 || M.Wall < R.Best.Wall)
            R.Best = M;
        R.PeakKb = std::max(R.PeakKb, M.PeakKb);
    }
    R.Ok = true;
    if (Compiler == "tlc") {
        std::string Text = ReadFile(Log);
        R.CodeWords = SegmentWords(Text, "CODE   Segment");
        R.WarningCount = Warnings(Text);
    }
    return R;
}

void PrintRow(const Result& R)
{
    if (!R.Ok) {
        std::printf("%-4s %9u  %-16s\n", R.Compiler.c_str(), R.Lines, "failed");
        return;
    }
    char Code[40] = "";
    if (R.CodeWords >= 0)
        std::snprintf(Code, sizeof Code, "%7ld (%2.0f%%)", R.CodeWords, 100.0 * R.CodeWords / tlc::CODE_MAXSIZE);
    std::printf("%-4s %9u  %-14s %9.3f %9.3f %11.0f %9.1f\n", R.Compiler.c_str(), R.Lines, Code, R.Best.Wall,
                R.Best.Cpu, R.LinesPerSecond(), R.PeakKb / 1024.0);
}

const char* Verdict(bool Met) { return Met ? "MET" : "NOT MET"; }

// The program can be run: a path to an executable file, or a name found on PATH.
bool Runnable(const std::string& Program)
{
    if (Program.find('/') != std::string::npos)
        return access(Program.c_str(), X_OK) == 0;
    const char* Path = std::getenv("PATH");
    std::istringstream Dirs(Path ? Path : "");
    std::string Dir;
    while (std::getline(Dirs, Dir, ':'))
        if (!Dir.empty() && access((Dir + "/" + Program).c_str(), X_OK) == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardStreams();
    Options O;
    for (int I = 1; I < argc; I++) {
        std::string A = argv[I];
        auto Value = [&](const char* What) -> const char* {
            if (I + 1 >= argc) {
                std::fprintf(stderr, "tlc_bench: %s needs %s\n", A.c_str(), What);
                std::exit(2);
            }
            return argv[++I];
        };
        auto Number = [&](unsigned& V) {
            if (!ParseUnsigned(Value("a number"), V) || V == 0) {
                std::fprintf(stderr, "tlc_bench: bad number for %s\n", A.c_str());
                std::exit(2);
            }
        };
        unsigned Seed = 0;
        if (A == "--tlc")
            O.Tlc = Value("a path");
        else if (A == "--fpc")
            O.Fpc = Value("a path");
        else if (A == "--tcc")
            O.Tcc = Value("a path");
        else if (A == "--dir")
            O.Dir = Value("a folder");
        else if (A == "--keep")
            O.Keep = true;
        else if (A == "--runs")
            Number(O.Runs);
        else if (A == "--small")
            Number(O.Small);
        else if (A == "--large")
            Number(O.Large);
        else if (A == "--seed") {
            Number(Seed);
            O.Seed = Seed;
        } else if (A == "--simple")
            O.Mix = 0;
        else if (A == "--constructs") {
            if (!tlcbench::ParseConstructs(Value("a list"), O.Mix)) {
                std::fprintf(stderr, "tlc_bench: unknown construct in %s\n", argv[I]);
                return 2;
            }
        } else if (A == "--generate-only")
            O.GenerateOnly = true;
        else if (A == "--help" || A == "-h") {
            Usage(stdout);
            return 0;
        } else {
            Usage(stderr);
            return 2;
        }
    }

    bool OwnDir = O.Dir.empty();
    if (OwnDir) {
        char Template[] = "/tmp/tlc_bench.XXXXXX";
        if (!mkdtemp(Template)) {
            std::perror("tlc_bench: mkdtemp");
            return 2;
        }
        O.Dir = Template;
    } else {
        std::error_code Ec;
        fs::create_directories(O.Dir, Ec);
    }
    O.Dir = fs::absolute(O.Dir).string();

    std::printf("TALIX compiler benchmark\n");
    std::printf("  constructs: %s; seed %u; best of %u run(s)\n", tlcbench::ConstructNames(O.Mix).c_str(), O.Seed,
                O.Runs);
    bool HaveTcc = Runnable(O.Tcc);
    std::printf("  tlc: %s\n  fpc: %s\n  tcc: %s%s\n  folder: %s\n", O.Tlc.c_str(), O.Fpc.c_str(), O.Tcc.c_str(),
                HaveTcc ? "" : " (not installed: the comparison with C is left out, see bench/README.md)",
                O.Dir.c_str());

    struct Size {
        unsigned Wanted;
        std::string Base;
        tlcbench::GeneratedProgram Program;
    };
    std::vector<Size> Sizes = {{O.Small, "", {}}, {O.Large, "", {}}};
    for (Size& S : Sizes) {
        S.Base = "bench_" + std::to_string(S.Wanted);
        S.Program = tlcbench::GenerateProgram(S.Wanted, O.Mix, O.Seed);
        std::string Dir = O.Dir + "/";
        if (!WriteFile(Dir + S.Base + ".tlc", S.Program.Talix) || !WriteFile(Dir + S.Base + ".pas", S.Program.Pascal) ||
            !WriteFile(Dir + S.Base + ".c", S.Program.C)) {
            std::fprintf(stderr, "tlc_bench: cannot write into %s\n", O.Dir.c_str());
            return 2;
        }
        std::printf("  %s.tlc: %u lines, %u modules, %u functions; %s.pas: %u lines; %s.c: %u lines\n",
                    S.Base.c_str(), S.Program.TalixLines, S.Program.Modules, S.Program.Functions, S.Base.c_str(),
                    S.Program.PascalLines, S.Base.c_str(), S.Program.CLines);
    }
    if (O.GenerateOnly)
        return 0;

    std::vector<Result> Tlc, Fpc, Tcc;
    for (const Size& S : Sizes)
        Tlc.push_back(Compile("tlc", {O.Tlc, S.Base + ".tlc"}, O.Dir, S.Base, S.Program.TalixLines, O.Runs));
    for (const Size& S : Sizes)
        Fpc.push_back(Compile("fpc", {O.Fpc, S.Base + ".pas"}, O.Dir, S.Base, S.Program.PascalLines, O.Runs));
    if (HaveTcc)
        for (const Size& S : Sizes)
            Tcc.push_back(Compile("tcc", {O.Tcc, "-o", S.Base + "_c", S.Base + ".c", "-lm"}, O.Dir, S.Base,
                                  S.Program.CLines, O.Runs));

    std::printf("\n%-4s %9s  %-14s %9s %9s %11s %9s\n", "", "lines", "code words", "wall s", "cpu s", "lines/s",
                "peak MB");
    for (const Result& R : Tlc)
        PrintRow(R);
    for (const Result& R : Fpc)
        PrintRow(R);
    for (const Result& R : Tcc)
        PrintRow(R);
    std::printf("(code words: tlc's code segment and its share of the limit of %u words)\n", tlc::CODE_MAXSIZE);
    for (const Result& R : Tlc)
        if (R.Ok && R.WarningCount > 0)
            std::printf("(tlc reported %ld warning(s) on the %u-line program)\n", R.WarningCount, R.Lines);

    std::printf("\n");
    int Exit = 0;
    if (Tlc[0].Ok && Tlc[1].Ok) {
        double TimeRatio = Tlc[1].Best.Wall / Tlc[0].Best.Wall;
        double LineRatio = double(Tlc[1].Lines) / Tlc[0].Lines;
        // Four times the lines in at most five times the time, scaled to the actual sizes.
        double Allowed = LineRatio * 5.0 / 4.0;
        std::printf("tlc time ratio large/small: %.2f for %.2fx the lines (target: at most %.2f): %s\n", TimeRatio,
                    LineRatio, Allowed, Verdict(TimeRatio <= Allowed));
        if (TimeRatio > Allowed)
            Exit = 1;
    } else {
        std::printf("tlc time ratio: NOT MEASURED (tlc failed)\n");
        Exit = 1;
    }
    bool AllSpeed = true, AnySpeed = false;
    for (size_t N = 0; N < Sizes.size(); N++) {
        if (!Tlc[N].Ok || !Fpc[N].Ok) {
            std::printf("tlc/fpc lines per second at %u lines: NOT MEASURED (a compiler failed)\n", Sizes[N].Wanted);
            AllSpeed = false;
            continue;
        }
        double Ratio = Tlc[N].LinesPerSecond() / Fpc[N].LinesPerSecond();
        std::printf("tlc/fpc lines per second at %u lines: %.2f (target: at least 5): %s\n", Sizes[N].Wanted, Ratio,
                    Verdict(Ratio >= 5.0));
        AnySpeed = true;
        if (Ratio < 5.0)
            AllSpeed = false;
    }
    if (!AnySpeed || !AllSpeed)
        Exit = 1;
    for (size_t N = 0; N < Tcc.size(); N++) {
        if (!Tlc[N].Ok || !Tcc[N].Ok) {
            std::printf("tlc/tcc at %u lines: NOT MEASURED (a compiler failed)\n", Sizes[N].Wanted);
            Exit = 1;
            continue;
        }
        double Speed = Tlc[N].LinesPerSecond() / Tcc[N].LinesPerSecond();
        double Memory = double(Tlc[N].PeakKb) / double(Tcc[N].PeakKb);
        std::printf("tlc/tcc lines per second at %u lines: %.2f (target: at least 1): %s\n", Sizes[N].Wanted, Speed,
                    Verdict(Speed >= 1.0));
        std::printf("tlc/tcc peak memory at %u lines: %.2f (target: at most 1.5): %s\n", Sizes[N].Wanted, Memory,
                    Verdict(Memory <= 1.5));
        if (Speed < 1.0 || Memory > 1.5)
            Exit = 1;
    }
    std::printf("\nOverall: %s\n", Exit == 0 ? "all targets met" : "targets NOT all met");

    if (OwnDir && !O.Keep) {
        std::error_code Ec;
        fs::remove_all(O.Dir, Ec);
    }
    return Exit;
}
