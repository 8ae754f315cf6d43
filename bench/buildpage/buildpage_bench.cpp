// The Build page's cost over the work it wraps, best of several runs each:
// - Build/Make of a project of a main source and 99 include files from the
//   page (rescan, makefile, compile through the bridge, reading the answer)
//   against starting tlc directly on it. Target: at most 1.5x.
// - Find in Project over 100 files of 2,000 lines against reading those files
//   once, line by line as a text reader does. Target: at most 3x. The ratio to
//   reading them in large blocks is printed beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testkit/TempDir.h"
#include "v560term/base/settings.h"
#include "v560term/base/talixvers.h"
#include "v560term/project/CmdInterface.h"
#include "v560term/project/FormGrep.h"
#include "v560term/project/ProjectSingle.h"
#include "v560term/project/TabFormBuilder.h"
#include "virko/stdoutcheck.h"
#include "wlib/testing.h"

// Generates two throwaway projects in a temporary directory and times one TabFormBuilder page on
// them. The page gets the first project for the make timing, then is switched to the second for
// the search. Best produces both sides of each ratio, so page and baseline are measured alike. The
// environment, ini file and compiler settings are put in place before the page is created, and the
// exit code is 0 only when both ratios are within their limits.
extern char** environ;

namespace {
// Counts the main source too, so the loops over include files run from 1 to 99.
constexpr int Files = 100;
constexpr int GrepLines = 2000;
constexpr int Runs = 5;

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Calls f five times and keeps the shortest time, because other load on the machine can only
// lengthen a run. Whatever f does happens on each pass, so it must be repeatable.
template <class F>
double Best(F f)
{
    double best = 1e9;
    for (int i = 0; i < Runs; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, Seconds(Clock::now() - t0));
    }
    return best;
}

void GenerateProject(const std::string& dir)
{
    std::ofstream main(dir + "/main.tlc");
    main << "PROGRAM Bench;\n\nCONFIG\n  VERSION = $62333031;\n\nVAR\n  total: INTEGER;\n\n";
    for (int i = 1; i < Files; ++i) main << "INCLUDE \"inc" << i << ".tli\";\n";
    main << "\nBEGIN\n  total := 0;\n";
    for (int i = 1; i < Files; ++i) main << "  total := total + Inc" << i << ".F0(" << i << ");\n";
    main << "END.\n";
    for (int i = 1; i < Files; ++i) {
        std::ofstream inc(dir + "/inc" + std::to_string(i) + ".tli");
        inc << "{ Generated include file " << i << ". }\n\nMODULE Inc" << i << ";\n\n";
        // Written from F11 down to F0, so that each function calls one already defined above it.
        // F11 calls nothing, F10 calls F11, and the main program's call of F0 reaches all twelve.
        for (int f = 11; f >= 0; --f) {
            inc << "FUNCTION F" << f << "(x: INTEGER): INTEGER;\nVAR\n  i, s: INTEGER;\nBEGIN\n  s := x;\n"
                << "  FOR i := 1 TO 10 DO\n  BEGIN\n    s := s + i * " << f + 1 << ";\n  END;\n";
            if (f < 11) inc << "  s := s + F" << f + 1 << "(s);\n";
            inc << "  RETURN s;\nEND;\n\n";
        }
        inc << "END.\n";
    }
}

// A main source and 99 include files of 2,000 lines each, comments among them.
void GenerateText(const std::string& dir)
{
    for (int i = 0; i < Files; ++i) {
        std::ofstream f(dir + "/" + (i == 0 ? std::string("main.tlc") : "t" + std::to_string(i) + ".tli"));
        // The project's target names only main.tlc; these INCLUDE lines are what tie the other 99
        // files to it.
        if (i == 0)
            for (int k = 1; k < Files; ++k) f << "INCLUDE \"t" << k << ".tli\";\n";
        for (int l = 0; l < GrepLines; ++l)
            f << "  value" << l << " := value" << l << " + " << (l % 17) << "; { note " << l << " }\n";
    }
}

int RunTlc(const std::string& dir, const std::vector<std::string>& args)
{
    // argv needs writable char pointers, so the arguments are copied first. The pointers lead into
    // these strings, which must stay alive and unchanged until the spawn.
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Changes directory in the child only; the benchmark's own working directory stays as it was.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // File actions run in the order added: descriptor 1 already points at /dev/null here, so
    // stderr goes there too.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    waitpid(pid, &status, 0);
    // A compiler ended by a signal has no exit code and gives -1, the same as a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

int main()
{
    HoldClosedStandardStreams();
    // Has to precede App(), since Qt picks its platform plugin when the application object is
    // created.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    testkit::TempDir dir("v560buildbench");
    std::string run = dir / "run";
    // The XDG rules want the runtime directory accessible to its owner alone, hence mode 0700.
    mkdir(run.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    wlib::testing::App();
    IniResetForProgramFolder(WString(dir.Path() + "/"));
    IniSetPath(WString(dir / "v560term.ini"));
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before IniInit runs.
    std::ofstream(dir / "v560term.ini") << "[GREP]\n";
    IniInit();
    SetTalixVersion(6, 0);
    // The settings below are arrays with one slot per language version, so the index is fetched
    // after the version is set, and only that slot is filled.
    int v = GetTalixVersionIdx();
    Settings settings;
    settings.IncludePath[v].clear();
    settings.CompilerOptions[v] = "";
    settings.Compiler[v] = WFilePath(TLC_PATH);
    CmdInterface::SetBridgeFolder(V560CIF_FOLDER);

    // ---- make
    std::string proj = dir / "proj";
    mkdir(proj.c_str(), 0700);
    GenerateProject(proj);
    ProjectSingle p;
    p.SetSettings(&settings);
    p.SetSinglePath(WString(proj + "/"));
    p.SetTarget(ID_tlc, WFilePath("main.tlc"), false);
    TabFormBuilder page;
    page.Create();
    page.SetProject(&p);
    double direct = Best([&] {
        RunTlc(proj, {TLC_PATH, "-l-", "-q", "-S", "-ccdms", "-s", "-w3", "-I" + proj + "/;", proj + "/main.tlc"});
    });
    double fromPage = Best([&] { page.compile(0); });
    std::string caption = page.GetCaptionLabel()->GetText().str();
    // With 0.40 s direct and 0.50 s from the page this is 1.25, within the limit of 1.5.
    double makeRatio = fromPage / direct;
    std::printf("make: %d files, tlc direct %.3f s, from the Build page %.3f s (%s), ratio %.2f (target <= 1.5)\n",
                page.GetFileList()->GetCount(), direct, fromPage, caption.c_str(), makeRatio);

    // ---- find in project
    std::string text = dir / "text";
    mkdir(text.c_str(), 0700);
    GenerateText(text);
    ProjectSingle q;
    q.SetSettings(&settings);
    q.SetSinglePath(WString(text + "/"));
    q.SetTarget(ID_tlc, WFilePath("main.tlc"), false);
    page.SetProject(&q);
    WVector<WString> files;
    page.CollectFiles(files, false, false);
    // Reading the files once as a text reader does, line by line (the unit a
    // search must look at), and, for comparison, in large blocks.
    double reading = Best([&] {
        // Far longer than any generated line, so each fgets call returns exactly one line and the
        // count is a true line count.
        char line[4096];
        size_t lines = 0;
        for (const WString& f : files) {
            FILE* in = std::fopen(f.c_str(), "r");
            if (!in) continue;
            while (std::fgets(line, sizeof line, in)) ++lines;
            std::fclose(in);
        }
        // Shows when the file list was empty or nothing could be opened, which would make the
        // baseline time meaningless.
        if (lines == 0) std::printf("nothing read\n");
    });
    double blocks = Best([&] {
        std::vector<char> buf(1 << 16);
        size_t total = 0;
        for (const WString& f : files) {
            FILE* in = std::fopen(f.c_str(), "rb");
            if (!in) continue;
            for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;) total += n;
            std::fclose(in);
        }
        if (total == 0) std::printf("nothing read\n");
    });
    page.ShowGrep();
    FormGrep* g = page.GetGrep();
    g->SkipComments = true;
    g->IgnoreCase = true;
    // Occurs only in the last generated line of each file, "value1999 := value1999 + 10" (1999 %
    // 17 is 10), so a file has to be searched to its end. The capitals match only because
    // IgnoreCase is on.
    g->combo_1->SetText("VALUE1999");
    double search = Best([&] { g->Search(); });
    double grepRatio = search / reading;
    std::printf("find: %d files of %d lines, reading once line by line %.4f s (in blocks %.4f s), search %.4f s (%s),"
                " ratio %.2f (target <= 3; %.2f to reading in blocks)\n",
                static_cast<int>(files.size()), GrepLines, reading, blocks, search, g->label_2->GetText().c_str(),
                grepRatio, search / blocks);
    g->Destroy();
    IniResetForProgramFolder("");
    CmdInterface::SetBridgeFolder("");
    bool ok = makeRatio <= 1.5 && grepRatio <= 3.0;
    std::printf("%s\n", ok ? "targets met" : "targets NOT met");
    return ok ? 0 : 1;
}
