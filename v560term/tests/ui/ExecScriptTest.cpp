// The executable commands, the message pages and the listing window driven
// end to end against v560sim, with an executable compiled by our tlc.
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>

#include "UiHarness.h"

namespace {

const char* const MainSource = "PROGRAM Demo;\nVAR\n  x: INTEGER;\nBEGIN\n  x := 1;\n  x := x + 2;\nEND.\n";

class ExecScript : public TermScript {
protected:
    std::string Project;   // the folder of main.tlc and main.tlx

    // main.tlc compiled with its source packed into main.tlx.
    void Compile()
    {
        Project = Box / "proj/";
        mkdir(Project.c_str(), 0700);
        WriteAll(Project + "main.tlc", MainSource);
        Child c = Spawn({V560TLC_PATH, "-s", "main.tlc"}, {"PATH=/usr/bin:/bin"}, false, Box / "tlc.txt", Project);
        ASSERT_EQ(WaitExit(c.Pid, 60), 0) << ReadAll(Box / "tlc.txt");
        struct stat st {};
        ASSERT_EQ(stat((Project + "main.tlx").c_str(), &st), 0);
    }
    // Sets a file's modification time seconds away from now.
    static void Touch(const std::string& path, int seconds)
    {
        struct timeval t[2];
        gettimeofday(&t[0], nullptr);
        t[0].tv_sec += seconds;
        t[1] = t[0];
        utimes(path.c_str(), t);
    }
    int RunProject(const std::string& name, std::map<std::string, std::string> vars = {})
    {
        return WaitExit(Start(name, std::move(vars), {"-tlc", Project + "main.tlc"}).Pid, 120);
    }
    // The simulator's requests, one a line ("17 sys:default.tlx").
    std::vector<std::string> Requests(const std::string& file)
    {
        std::vector<std::string> out;
        std::istringstream in(ReadAll(file));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    static int Count(const std::vector<std::string>& lines, const std::string& line)
    {
        return int(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(ExecScript, SendStartAndStopAnUpToDateExecutable)
{
    Compile();
    const std::string log = Box / "requests.txt";
    {
        Simulator sim({"--request-log", log});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        ASSERT_EQ(RunProject("exec-send"), 0) << Log();
    }
    auto req = Requests(log);
    EXPECT_EQ(Count(req, "17 sys:default.tlx"), 1);
    EXPECT_EQ(Count(req, "01"), 1);
    // The send stops the program first, then Stop Program.
    EXPECT_GE(Count(req, "00"), 2);
    auto start = std::find(req.begin(), req.end(), "01");
    auto sent = std::find(req.begin(), req.end(), "17 sys:default.tlx");
    EXPECT_LT(sent, start);
}

// The window closed during Send Executable's flush, one that never ends or
// one whose poll gets no reply: the send is stopped at once, and the box at
// the end of the close names it and says what the controller may hold. (Without the stop, the close
// would wait for the flush's limit of ten minutes; without the box, the
// program would end as if the program were stored.)
TEST_F(ExecScript, ACloseDuringTheFlushOfASendTellsWhatDidNotFinish)
{
    Compile();
    const struct {
        const char* What;
        std::vector<std::string> Knobs;
        std::string Box;
    } rows[] = {
        {"a flush that never ends", {"--stuck-flush"},
         "still at work\\. This did not finish:\\s*Send Executable was stopped by the close before it ended\\. The "
         "controller may not have stored all of the executable\\."},
        {"a poll without a reply", {"--fault", "1D:drop"},
         "still at work\\. This did not finish:\\s*Send Executable was stopped by the close before it ended\\."},
    };
    // The program ends by itself after quit, so the script alone would not
    // fail without the box: the log of the steps that acted shows it answered.
    const std::string acted = Box / "acted.txt";
    ExtraEnv.push_back("WLIB_UISCRIPT_ACTLOG=" + acted);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        const std::string log = Box / "requests.txt";
        unlink(log.c_str());
        unlink(acted.c_str());
        {
            std::vector<std::string> knobs = {"--request-log", log};
            knobs.insert(knobs.end(), r.Knobs.begin(), r.Knobs.end());
            Simulator sim(knobs);
            ASSERT_GT(sim.Port, 0);
            WriteIni(sim.Port);
            EXPECT_EQ(RunProject("exec-close-flush", {{"@BOX@", r.Box}}), 0) << Log();
        }
        EXPECT_NE(ReadAll(acted).find("exec-close-flush.uis line 11: box"), std::string::npos)
            << "the box was not answered\n" << ReadAll(acted) << Log();
        auto req = Requests(log);
        EXPECT_EQ(Count(req, "17 sys:default.tlx"), 1);
        EXPECT_GE(Count(req, "1c sys:"), 1);
    }
}

TEST_F(ExecScript, ATouchedSourceAsksAndNoSendsNothing)
{
    Compile();
    Touch(Project + "main.tlc", 100);
    const std::string log = Box / "requests.txt";
    {
        Simulator sim({"--request-log", log});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        ASSERT_EQ(RunProject("exec-stale"), 0) << Log();
    }
    auto req = Requests(log);
    EXPECT_EQ(Count(req, "17 sys:default.tlx"), 0);
    EXPECT_EQ(Count(req, "00"), 0);
}

// A wrong password ends the command before the executable is asked for; the
// right one opens the listing of what was sent.
TEST_F(ExecScript, RetrieveCodeChecksThePasswordFirst)
{
    Compile();
    const std::string log = Box / "requests.txt";
    {
        Simulator sim({"--request-log", log});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        ASSERT_EQ(RunProject("exec-password"), 0) << Log();
    }
    auto req = Requests(log);
    EXPECT_EQ(Count(req, "17 sys:default.pwd"), 1);
    EXPECT_EQ(Count(req, "18 sys:default.pwd"), 2);
    EXPECT_EQ(Count(req, "18 sys:default.tlx"), 1);   // only for the right password
    // The password never reaches the terminal's own files.
    EXPECT_EQ(Ini().find("right-pw-over-16-chars"), std::string::npos);
}

TEST_F(ExecScript, AnUnreadablePasswordFileEndsRetrieveCode)
{
    const std::string log = Box / "requests.txt";
    {
        // Reads of the password file answer "busy" (controller error 32).
        Simulator sim({"--request-log", log, "--read-error", "sys:default.pwd:32"});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        ASSERT_EQ(Run("exec-pwfault"), 0) << Log();
    }
    auto req = Requests(log);
    EXPECT_EQ(Count(req, "18 sys:default.pwd"), 1);
    EXPECT_EQ(Count(req, "18 sys:default.tlx"), 0);
}

// A controller of interface 3 takes a password of at most 15 characters: a
// longer one is refused in the dialog with the link kept, and nothing is
// sent (the requests up to the cut are those of a connect and a cut alone);
// one that fits is set. The retrieve reads the executable without asking for
// a password.
TEST_F(ExecScript, AnInterface3ControllerGetsNoPasswordItCannotTake)
{
    auto run = [&](const std::string& only) {
        const std::string log = Box / ("requests" + only + ".txt");
        Simulator sim({"--version", "3", "--request-log", log});
        EXPECT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        EXPECT_EQ(Run("exec-password3", {{"@ONLY@", only}}, 120), 0) << Log();
        return Requests(log);
    };
    const std::vector<std::string> alone = run("#");
    const std::vector<std::string> req = run("");
    ASSERT_FALSE(alone.empty());
    ASSERT_GE(req.size(), alone.size());
    EXPECT_EQ(std::vector<std::string>(req.begin(), req.begin() + long(alone.size())), alone);
    // The password that fits, taken as it is: the controller, whose program
    // does not run, refuses nothing, and nothing stops it unasked.
    EXPECT_EQ(Count(req, "0a"), 1);
    EXPECT_EQ(Count(req, "00"), 0);
    EXPECT_EQ(Count(req, "18 sys:default.tlx"), 1);
    EXPECT_EQ(Count(req, "18 sys:default.pwd"), 0);
}

// Save Executable As onto a FIFO that nobody reads: a box names the file
// at once, the window goes on, and the FIFO stays what it was.
TEST_F(ExecScript, SaveExecutableAsOntoAFifoIsRefusedByName)
{
    Compile();
    ASSERT_EQ(mkfifo((Box / "fifo.tlx").c_str(), 0600), 0);
    {
        Simulator sim({});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        ASSERT_EQ(RunProject("exec-saveas-fifo"), 0) << Log();
    }
    struct stat st {};
    ASSERT_EQ(lstat((Box / "fifo.tlx").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ExecScript, FindErrorAddressWithoutAndWithAStoredError)
{
    Compile();
    {
        Simulator sim({});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        ASSERT_EQ(RunProject("exec-noerror"), 0) << Log();
    }
    {
        // The controller reports addresses one above the code address.
        Simulator sim({"--runtime-error", "7:5,9"});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        ASSERT_EQ(RunProject("exec-error"), 0) << Log();
    }
}

TEST_F(ExecScript, UserLinesAreEchoedOnThePageAndInTheUserLog)
{
    Simulator sim({"--echo-user"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    ASSERT_EQ(Run("exec-user"), 0) << Log();
    EXPECT_EQ(ReadAll(Box / "user.log"), "hello controller\r\n");
}

// The burst comes in one piece once the link is up, far beyond the mailbox
// and what the terminal takes from it meanwhile (it pauses after every
// twenty messages or so), so its last messages are lost whatever the
// machine's speed; nothing follows it, and their number is told all the same.
TEST_F(ExecScript, ABurstShowsTheLostCount)
{
    Simulator sim({"--burst", "2000", "--burst-on-link", "--burst-every", "86400"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    ASSERT_EQ(Run("exec-burst"), 0) << Log();
}

}  // namespace
