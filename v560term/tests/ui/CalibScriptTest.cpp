// The calibration wizard and the I/O test in the whole terminal against
// v560sim serving a configuration source; the test feeds the simulator's
// standard input and reads the I/O requests it prints. Every script also
// runs under a German locale.
#include <clocale>
#include <locale.h>
#include <mutex>
#include <regex>

#include "UiHarness.h"
#include "testkit/SanitizerEnv.h"

namespace {

// v560sim with --cfg and --io: standard input for control lines, standard
// output read line by line on a thread.
class IOSim {
public:
    // Starts the simulator on a port of its own choosing (--tcp with port 0) and returns once it
    // printed "ready" or ten seconds passed. Port is then the number it printed, or still 0 if it
    // never got ready, so each test asserts Port > 0 before going on.
    explicit IOSim(const std::string& cfg)
    {
        int in[2], out[2];
        // Close-on-exec keeps these pipe ends out of other programs the test starts, such as the
        // terminal. An inherited write end would hold a pipe open and its reader would miss the
        // end of file. The dup2 actions below give the simulator copies as 0 and 1 without that
        // flag.
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> args = {V560SIM_PATH, "--tcp", "127.0.0.1:0", "--cfg", cfg, "--io"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        char path[] = "PATH=/usr/bin:/bin";
        char* envp[] = {path, nullptr};
        EXPECT_EQ(posix_spawn(&Pid, argv[0], &fa, nullptr, argv.data(), envp), 0);
        posix_spawn_file_actions_destroy(&fa);
        // The simulator's ends must be closed here: while this process still held out[1], the
        // reader thread's read would never return 0 and the join in the destructor would hang.
        close(in[0]);
        close(out[1]);
        In = in[1];
        // The descriptor is captured by value because the array out is gone when the constructor
        // returns; the thread owns it and closes it at the end of file.
        Reader = std::thread([this, fd = out[0]] {
            std::string part;
            char buf[4096];
            for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
                part.append(buf, size_t(n));
                // A read may end in the middle of a line or bring several. Only complete lines go
                // to Out, and the rest stays in part: "rea" and then "dy\nio" give the line
                // "ready" and leave "io".
                for (size_t nl; (nl = part.find('\n')) != std::string::npos; part.erase(0, nl + 1)) {
                    std::lock_guard<std::mutex> g(M);
                    Out.push_back(part.substr(0, nl));
                }
            }
            close(fd);
        });
        if (WaitLine("ready", 10)) {
            std::lock_guard<std::mutex> g(M);
            for (auto& l : Out)
                if (l.compare(0, 14, "tcp 127.0.0.1:") == 0) Port = std::stoi(l.substr(14));
        }
    }
    ~IOSim()
    {
        // The order matters: the input is closed, then the child is stopped, which closes its
        // output and lets the reader see the end of file, and only then can the join return. A
        // std::thread destroyed while joinable would end the test program.
        if (In >= 0) close(In);
        if (Pid > 0) {
            std::string end = testkit::StopChild(Pid);
            if (end.rfind("did not end", 0) == 0) ADD_FAILURE() << "v560sim " << end;
        }
        if (Reader.joinable()) Reader.join();
    }
    void Send(const std::string& line)
    {
        std::string l = line + "\n";
        EXPECT_EQ(write(In, l.data(), l.size()), ssize_t(l.size()));
    }
    // Sends a control line and waits for the simulator's "ok".
    bool Control(const std::string& line)
    {
        // Counted before sending, so that the answer to an earlier, equal command is not taken for
        // this one.
        size_t before = Lines().size();
        Send(line);
        // The answer repeats at most the first two words: "set Level 3.0" waits for "ok set
        // Level". With no space in the line, as in "disconnect", the inner find gives npos, npos +
        // 1 wraps to 0, and the whole line is kept.
        return WaitLine("ok " + line.substr(0, line.find(' ', line.find(' ') + 1)), 10, before);
    }
    // Looks for a whole line equal to the given one, from index from on, every 20 ms; at least one
    // look is made even with zero seconds.
    bool WaitLine(const std::string& line, int seconds, size_t from = 0)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        do {
            auto l = Lines();
            for (size_t i = from; i < l.size(); ++i)
                if (l[i] == line) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    std::vector<std::string> Lines()
    {
        // Hands out a copy, so callers can go through the lines without the lock while the reader
        // adds more.
        std::lock_guard<std::mutex> g(M);
        return Out;
    }
    int Count(const std::string& line)
    {
        int n = 0;
        for (auto& l : Lines()) n += l == line;
        return n;
    }
    // What the simulator printed, for the report of a failure.
    std::string Seen()
    {
        std::string all = "simulator:\n";
        for (auto& l : Lines()) all += "  " + l + "\n";
        return all;
    }
    int CountPrefix(const std::string& prefix)
    {
        int n = 0;
        for (auto& l : Lines()) n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    int Port = 0;

private:
    pid_t Pid = -1;
    int In = -1;
    std::thread Reader;
    // Guards Out, which the reader thread fills. Lines are only appended, so an index taken
    // earlier stays valid.
    std::mutex M;
    std::vector<std::string> Out;
};

std::string LocaleDir() { return std::string(V560TERM_PATH).substr(0, std::string(V560TERM_PATH).rfind('/')) + "/../v560term/locale"; }

// The parameter chooses the locale: true is German, false is C.
class CalibScript : public TermScript, public ::testing::WithParamInterface<bool> {
protected:
    std::string Cfg = std::string(V560_UI_DIR) + "/calib-plant.cfg";

    void SetUp() override
    {
        if (!German()) return;
        // The build makes the locale without root where it can.
        setenv("LOCPATH", LocaleDir().c_str(), 1);
        // A trial load with LOCPATH set only for its duration; where it fails, the German runs are
        // skipped instead of failing.
        locale_t de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
        unsetenv("LOCPATH");
        if (!de) GTEST_SKIP() << "the German locale could not be made";
        freelocale(de);
    }
    static bool German() { return GetParam(); }

    // Starts the terminal with the script, in the C or the German locale.
    pid_t StartTerm(const std::string& name)
    {
        std::string script = Box / (name + ".uis");
        mkdir((Box / "config").c_str(), 0700);
        WriteAll(script, Replace(ReadAll(std::string(V560_UI_DIR) + "/" + name + ".uis"), {{"@DIR@", Box.Dir}}));
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (Box / "run"),
                                        "XDG_CONFIG_HOME=" + (Box / "config"), "TMP=" + (Box / "tmp"),
                                        "HOME=" + Box.Dir, "WLIB_UISCRIPT_TIMEOUT=45", "WLIB_UISCRIPT=" + script};
        testkit::AddSanitizerOptions(env);
        AddActLog(env);
        if (German()) {
            env.push_back("LOCPATH=" + LocaleDir());
            env.push_back("LC_ALL=de_DE.UTF-8");
        } else {
            env.push_back("LC_ALL=C");
        }
        return Spawn({V560TERM_PATH, "-I", Box / "v560term.ini"}, env, false, Box / "stderr.txt", Box.Dir).Pid;
    }
    // Waits for a file the script writes; false when the terminal ends first.
    bool WaitForFile(const std::string& path, pid_t pid, int& exitCode)
    {
        // Polls for up to 3000 × 20 ms, about a minute. If the terminal ends first, it is reaped
        // here and exitCode is its code, or -1 after a signal; the pid must not be waited for
        // again. On a timeout exitCode is unchanged and the terminal still runs.
        struct stat st;
        for (int i = 0; i < 3000; ++i) {
            if (stat(path.c_str(), &st) == 0) return true;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

}  // namespace

TEST_P(CalibScript, CalibratesAnInputWhoseSignalChanges)
{
    IOSim sim(Cfg);
    ASSERT_GT(sim.Port, 0);
    ASSERT_TRUE(sim.Control("set Level 3.0"));
    WriteIni(sim.Port);
    pid_t term = StartTerm("calib-input");
    int code = -1;
    ASSERT_TRUE(WaitForFile(Box / "upper.txt", term, code)) << code << Log() << sim.Seen();
    // The signal may change only after upper.txt exists, which the script writes once it is done
    // with the upper point; earlier, the first point would be taken from the wrong value.
    ASSERT_TRUE(sim.Control("set Level 1.0"));
    EXPECT_EQ(WaitExit(term, 90), 0) << Log() << sim.Seen();
    EXPECT_EQ(sim.Count("io ModuleInit Level"), 1);
    EXPECT_GT(sim.Count("io GetAI Level"), 2);
    EXPECT_EQ(sim.Count("io GetAI Valve"), 0);
    // Raw 3 and 1 behind the shown 2 and 1 must scale to 10 and 0:
    // (3 + o') g' = 10, (1 + o') g' = 0 give g' = 5, o' = -1.
    std::string saved = ReadAll(Box / "saved.cfg");
    std::smatch m;
    // The pattern allows no braces inside, so it takes just the innermost block naming "Level" and
    // the checks below cannot match another port's values.
    ASSERT_TRUE(std::regex_search(saved, m, std::regex("\\{[^{}]*\"Level\"[^{}]*\\}"))) << saved;
    std::string level = m.str();
    // The character before GAIN must not be a capital, so a longer keyword ending in GAIN does not
    // match. The literal point also makes a decimal comma fail in the German run.
    EXPECT_TRUE(std::regex_search(level, std::regex("(^|[^A-Z])GAIN\\s+5\\.00000000\\s*;"))) << level;
    EXPECT_TRUE(std::regex_search(level, std::regex("OFFSET\\s+-1\\.00000000\\s*;"))) << level;
    EXPECT_TRUE(std::regex_search(saved, std::regex("\"Valve\";\\s*GAIN 4;\\s*OFFSET 0\\.5;"))) << saved;
    // The saved source compiles: a simulator serves its ports.
    IOSim again(Box / "saved.cfg");
    EXPECT_GT(again.Port, 0);
    EXPECT_TRUE(again.Control("set Level 1.5"));
}

TEST_P(CalibScript, CalibratesAnOutput)
{
    IOSim sim(Cfg);
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(WaitExit(StartTerm("calib-output"), 90), 0) << Log() << sim.Seen();
    // raw = logical / gain - offset: 10 / 4 - 0.5 and 0 / 4 - 0.5
    auto lines = sim.Lines();
    std::vector<std::string> writes;
    for (auto& l : lines)
        if (l.compare(0, 9, "io SetAO ") == 0) writes.push_back(l);
    // Compares the complete list, so order counts and an additional write fails too.
    EXPECT_EQ(writes, (std::vector<std::string>{"io SetAO Valve 2.000000", "io SetAO Valve -0.500000"}));
    EXPECT_EQ(sim.Count("io ModuleInit Valve"), 1);
    EXPECT_EQ(sim.CountPrefix("io GetAI"), 0);
}

TEST_P(CalibScript, TestsInputsAndOutputs)
{
    IOSim sim(Cfg);
    ASSERT_GT(sim.Port, 0);
    ASSERT_TRUE(sim.Control("set Level 3.0"));
    ASSERT_TRUE(sim.Control("set StartButton 1"));
    WriteIni(sim.Port);
    EXPECT_EQ(WaitExit(StartTerm("calib-testio"), 90), 0) << Log() << sim.Seen();
    EXPECT_EQ(sim.Count("io SetDO Lamp 1"), 1);
    EXPECT_EQ(sim.Count("io SetAO Valve 2.625000"), 1);   // 12.5 / 4 - 0.5
    // The modules are initialised before the test and again after OK.
    EXPECT_EQ(sim.Count("io InitAll"), 2);
}

TEST_P(CalibScript, TestDialogClosesWhenTheControllerGoesAway)
{
    IOSim sim(Cfg);
    ASSERT_GT(sim.Port, 0);
    ASSERT_TRUE(sim.Control("set Level 3.0"));
    WriteIni(sim.Port);
    pid_t term = StartTerm("calib-disconnect");
    int code = -1;
    ASSERT_TRUE(WaitForFile(Box / "polling.txt", term, code)) << code << Log() << sim.Seen();
    // Sent only after polling.txt shows that the script got to its polling; the terminal must then
    // still end with code 0.
    ASSERT_TRUE(sim.Control("disconnect"));
    EXPECT_EQ(WaitExit(term, 90), 0) << Log() << sim.Seen();
    // One initialisation, not the two of the test above, as the dialog is not left with OK.
    EXPECT_EQ(sim.Count("io InitAll"), 1);
}

TEST_P(CalibScript, WizardClosesWhenTheControllerGoesAway)
{
    IOSim sim(Cfg);
    ASSERT_GT(sim.Port, 0);
    ASSERT_TRUE(sim.Control("set Level 3.0"));
    WriteIni(sim.Port);
    pid_t term = StartTerm("calib-wizard-disconnect");
    int code = -1;
    ASSERT_TRUE(WaitForFile(Box / "polling.txt", term, code)) << code << Log() << sim.Seen();
    ASSERT_TRUE(sim.Control("disconnect"));
    EXPECT_EQ(WaitExit(term, 90), 0) << Log() << sim.Seen();
}

// The names end in /C and /German instead of an index.
INSTANTIATE_TEST_SUITE_P(Locale, CalibScript, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "German" : "C"; });
