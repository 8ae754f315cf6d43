// The system commands and the controller file browser driven as a user
// would, the terminal against v560sim on loopback; the simulator's request
// log shows what reached the controller.
#include "UiHarness.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {
class FsysScript : public TermScript {
protected:
    // The simulator's knobs plus its request log.
    std::vector<std::string> Knobs(std::vector<std::string> knobs)
    {
        ::remove((Box / "requests.txt").c_str());
        knobs.insert(knobs.end(), {"--request-log", Box / "requests.txt"});
        return knobs;
    }
    int SimPort = 0;
    std::string SerialPath;   // the terminal talks to the simulator on this pty, at this speed
    speed_t SerialSpeed = B38400;
    void WriteIni(int port, int talixVersion = 7, const std::string& link = "")
    {
        SimPort = port;
        TermScript::WriteIni(port, talixVersion, link);
    }
    // The simulator serves one host at a time (on a pty: one stream) and
    // logs a request before it answers: its answer to a request of ours comes
    // once it has taken all that the terminal sent (the terminal has ended).
    // A minute at most, so that a simulator that never answers fails instead
    // of hanging.
    bool SimulatorCaughtUp()
    {
        int s = -1;
        bool open = false;
        if (!SerialPath.empty()) {
            s = ::open(SerialPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios t{};
            open = s >= 0 && tcgetattr(s, &t) == 0;
            if (open) {
                cfmakeraw(&t);
                cfsetispeed(&t, SerialSpeed);
                cfsetospeed(&t, SerialSpeed);
                open = tcsetattr(s, TCSANOW, &t) == 0;
            }
        } else {
            s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(SimPort));
            open = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        const unsigned char unknown[] = {0x02, 0x7E, 0x00, 0x00, 0xA5, 0xA5};   // answered with an error
        bool answered = open && write(s, unknown, sizeof unknown) == ssize_t(sizeof unknown);
        if (answered) {
            pollfd p{s, POLLIN, 0};
            char c;
            answered = poll(&p, 1, 60000) > 0 && read(s, &c, 1) == 1;
        }
        if (s >= 0) close(s);
        return answered;
    }
    // How many requests of that code (and name, if given) reached the simulator.
    size_t Requests(const std::string& hex, const std::string& name = "")
    {
        EXPECT_TRUE(SimulatorCaughtUp()) << "the simulator did not answer";
        std::istringstream in(ReadAll(Box / "requests.txt"));
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.compare(0, 2, hex) == 0 && (name.empty() ? line.size() == 2 || line[2] == ' ' : line == hex + " " + name);
        return n;
    }
    void Folder(const std::string& name) { mkdir((Box / name).c_str(), 0700); }
    void BrowserIni(int port, const std::string& hostDir, const std::string& link = "")
    {
        WriteIni(port, 7, link);
        WriteAll(Box / "v560term.ini", Ini() + "\n[V560FSYS]\nHostDir=\"" + hostDir + "\"\n");
    }
};

// The dump's line that starts with prefix.
std::string Line(const std::string& dump, const std::string& prefix)
{
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return "";
}

// The geometry x, y, w, h at the end of that line; empty when there is none.
std::vector<int> Geometry(const std::string& dump, const std::string& prefix)
{
    const std::string line = Line(dump, prefix);
    std::vector<int> out;
    std::istringstream in(line.substr(line.rfind(' ') + 1));
    for (std::string n; std::getline(in, n, ',');)
        if (!n.empty()) out.push_back(std::stoi(n));
    return line.empty() ? std::vector<int>{} : out;
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

TEST_F(FsysScript, SetTimeReachesTheController)
{
    Simulator sim(Knobs({"--clock", "1000000000"}));
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(Run("fsys-settime"), 0) << Log();
    EXPECT_EQ(Requests("06"), 1u);
}

// Listing, ">>" of two files of which one exists ("No" keeps it), "<<" of the
// other with the controller's time,
// Delete and Rename; closing after the writes sends one flush, none with "-u".
TEST_F(FsysScript, BrowserTransfersAndClosingFlush)
{
    for (bool noFlush : {false, true}) {
        SCOPED_TRACE(noFlush ? "-u" : "flush");
        Sandbox box;
        Box.Dir.swap(box.Dir);
        mkdir((Box / "run").c_str(), 0700);
        Folder("host");
        Folder("host/a");
        WriteAll(Box / "host/a/h1.txt", "one");
        WriteAll(Box / "host/a/h2.txt", "two!!");
        Simulator sim(Knobs({"--clock", "1000000000", "--no-file", "usr:/dat/default.rom", "--put",
                             "usr:/dat/a.txt=hello", "--put", "usr:/dat/h1.txt=older"}));
        ASSERT_GT(sim.Port, 0);
        BrowserIni(sim.Port, Box / "host/a/");
        std::vector<std::string> extra;
        if (noFlush) extra.push_back("-u");
        EXPECT_EQ(WaitExit(Start("fsys-transfer", {}, extra).Pid, 120), 0) << Log();
        // The same bytes, and the controller's modification time (its clock
        // started in 2001), on the file read back.
        EXPECT_EQ(ReadAll(Box / "host/h2.txt"), "two!!");
        struct stat st{};
        ASSERT_EQ(stat((Box / "host/h2.txt").c_str(), &st), 0);
        EXPECT_GE(st.st_mtime, 1000000000);
        EXPECT_LT(st.st_mtime, 1000000000 + 600);
        EXPECT_EQ(Requests("1c"), noFlush ? 0u : 1u);
        EXPECT_EQ(Requests("17", "usr:/dat/h1.txt"), 0u);   // "No" kept it
        EXPECT_EQ(Requests("17", "usr:/dat/h2.txt"), 1u);
        EXPECT_EQ(Requests("19", "usr:/dat/h1.txt"), 1u);
        EXPECT_EQ(Requests("1b", "usr:/dat/a.txt"), 1u);
        std::string ini = Ini();
        EXPECT_NE(ini.find("HostDir = \"" + (Box / "host/") + "\""), std::string::npos) << ini;
        Box.Dir.swap(box.Dir);
    }
}

TEST_F(FsysScript, BrowserThatOnlyReadSendsNoFlush)
{
    Folder("host");
    Simulator sim(Knobs({"--put", "usr:/dat/a.txt=hello"}));
    ASSERT_GT(sim.Port, 0);
    BrowserIni(sim.Port, Box / "host/");
    EXPECT_EQ(Run("fsys-readonly"), 0) << Log();
    EXPECT_EQ(ReadAll(Box / "host/a.txt"), "hello");
    EXPECT_EQ(Requests("18", "usr:/dat/a.txt"), 1u);
    EXPECT_EQ(Requests("1c"), 0u);
}

TEST_F(FsysScript, ControllerNamesNeverLeaveTheHostFolder)
{
    Folder("host");
    Simulator sim(Knobs({"--no-file", "usr:/dat/default.rom", "--put", "usr:/dat/..=up", "--put",
                         "usr:/dat/..\\up.txt=up", "--put", "usr:/dat/sub/=folder"}));
    ASSERT_GT(sim.Port, 0);
    BrowserIni(sim.Port, Box / "host/");
    std::vector<std::string> before = Entries(Box.Dir);
    EXPECT_EQ(Run("fsys-names"), 0) << Log();
    for (const char* name : {"usr:/dat/..", "usr:/dat/..\\up.txt", "usr:/dat/sub/"}) EXPECT_EQ(Requests("18", name), 0u) << name;
    EXPECT_EQ(Entries(Box / "host"), std::vector<std::string>{});
    std::vector<std::string> after = Entries(Box.Dir);
    after.erase(std::remove(after.begin(), after.end(), "requests.txt"), after.end());
    before.erase(std::remove(before.begin(), before.end(), "requests.txt"), before.end());
    for (const std::string& n : after)
        EXPECT_TRUE(std::find(before.begin(), before.end(), n) != before.end() || n == "fsys-names.uis" ||
                    n == "stderr.txt" || n == "v560term.ini")
            << n;
}

// An operating system sent over the network: the automatic reboot ends
// with the link cut; without it the link stays up.
TEST_F(FsysScript, SendOperatingSystemCutsTheLinkAfterAnAutomaticReboot)
{
    for (bool autoBoot : {true, false}) {
        SCOPED_TRACE(autoBoot ? "auto boot" : "no boot");
        WriteAll(Box / "os.bin", std::string(4000, '\x5a'));
        Simulator sim(Knobs({}));
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port, 7, autoBoot ? "LinkAutoBoot=1\n" : "LinkAutoBoot=0\n");
        EXPECT_EQ(Run("fsys-os", {{"@STATE@", autoBoot ? "Link Connect" : "Link Cut"}}), 0) << Log();
        EXPECT_EQ(Requests("02"), 1u);
        EXPECT_EQ(Requests("0b"), autoBoot ? 1u : 0u);
        EXPECT_NE(Ini().find("LastOSPath = \"" + (Box / "os.bin") + "\""), std::string::npos) << Ini();
    }
}

// Persistent data: retrieved into the chosen file (whose path is kept for
// this run only), sent from one (whose path is stored), deleted; a
// cancelled file dialog sends nothing.
TEST_F(FsysScript, PersistentDataCommands)
{
    WriteAll(Box / "send.tld", "PERSIST");
    const struct {
        const char* Item;
        std::string FileStep;
        const char* Request;   // the request that must come once; "" none
        const char* Stored;    // the last path stored in the ini file; "" none
    } cases[] = {
        {"Retrieve Persistent Data", "file \"" + (Box / "saved.tld") + "\"", "18 usr:/dat/default.rom", ""},
        {"Send Persistent Data", "file \"" + (Box / "send.tld") + "\"", "17 usr:/dat/default.rom", "send.tld"},
        {"Delete Persistent Data", "# no file dialog", "05", ""},
        {"Send Persistent Data", "file cancel", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Item + (" " + c.FileStep));
        Simulator sim(Knobs({}));
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        EXPECT_EQ(Run("fsys-persistent", {{"@ITEM@", c.Item}, {"@FILE@", c.FileStep}}), 0) << Log();
        std::string req = c.Request;
        if (!req.empty()) {
            EXPECT_EQ(Requests(req.substr(0, 2), req.size() > 2 ? req.substr(3) : ""), 1u);
        }
        EXPECT_EQ(Requests("17", "usr:/dat/default.rom") + Requests("18", "usr:/dat/default.rom") + Requests("05"),
                  req.empty() ? 0u : 1u);
        const std::string stored = *c.Stored ? Box / c.Stored : Box / "s";
        EXPECT_EQ(Ini().find("LastPersistentPath = \"" + stored) != std::string::npos, *c.Stored != 0) << Ini();
    }
    // The simulator's persistent data: 64 bytes of 0x33.
    EXPECT_EQ(ReadAll(Box / "saved.tld"), std::string(64, '3'));
}

// Persistent data onto a device (a name that leads to /dev/full, which the
// terminal never writes) and from a folder: the box names the file and the
// reason.
TEST_F(FsysScript, PersistentDataWhoseLocalFileFailsNamesItAndTheReason)
{
    const std::string full = Box / "full.tld", folder = Box / "folder.tld";
    ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const struct {
        const char* Item;
        std::string File;
        const char* Reason;
    } cases[] = {
        {"Retrieve Persistent Data", full, "not a regular file"},
        {"Send Persistent Data", folder, "Is a directory \\(21\\)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Item);
        Simulator sim(Knobs({}));
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        EXPECT_EQ(Run("fsys-persistent-fail", {{"@ITEM@", c.Item}, {"@FILE@", c.File}, {"@REASON@", c.Reason}}), 0)
            << Log();
    }
}

// Link AutoBaud to a controller of interface 3, then to the next one, of
// interface 10, whose program runs: the next one is sent no stop (its request
// log holds none) and its program goes on; the terminal follows it.
TEST_F(FsysScript, AutoBaudToTheNextControllerLeavesItsProgramRunning)
{
    Simulator older({"--pty", "--version", "3", "--pty-file", Box / "older.txt"});
    Simulator next(Knobs({"--pty", "--running", "--pty-file", Box / "pty.txt"}));
    const std::string olderPty = ReadAll(Box / "older.txt"), pty = ReadAll(Box / "pty.txt");
    ASSERT_FALSE(olderPty.empty());
    ASSERT_FALSE(pty.empty());
    WriteAll(Box / "v560term.ini", "[LINK]\nLinkUseNet=0\nLinkPort=\"COM5\"\nLinkBaud=38400\n\n[MISC]\nDefaultTalixVer=7\n");
    ExtraEnv = {"V560_COM5=" + olderPty, "V560_COM6=" + pty};
    SerialPath = pty;
    ASSERT_EQ(Run("link-next"), 0) << Log();
    // Only a stop or a reboot ends the program of the simulator.
    EXPECT_EQ(Requests("00"), 0u) << ReadAll(Box / "requests.txt");
    EXPECT_EQ(Requests("0b"), 0u);
    EXPECT_GT(Requests("0c"), 0u);
}

TEST_F(FsysScript, AutoBaudFindsTheSerialSpeed)
{
    Simulator sim(Knobs({"--pty", "--baud", "19200", "--pty-file", Box / "pty.txt"}));
    ASSERT_GT(sim.Port, 0);
    std::string pty = ReadAll(Box / "pty.txt");
    ASSERT_FALSE(pty.empty());
    WriteAll(Box / "v560term.ini", "[LINK]\nLinkUseNet=0\nLinkPort=\"COM5\"\nLinkBaud=0\n\n[MISC]\nDefaultTalixVer=7\n");
    ExtraEnv = {"V560_COM5=" + pty};
    SerialPath = pty;
    SerialSpeed = B19200;
    EXPECT_EQ(Run("fsys-autobaud", {{"@BAUD@", "19200"}}), 0) << Log();
    EXPECT_EQ(Requests("0b"), 1u);
}

// The window closed amid a command that would hold it for long: 2 s into
// Send Operating System of a 1 MB image at 57600, 9600 or 4800 baud (minutes
// on the line), or into Link AutoBaud on a line where nothing answers (six rates
// tried in turn). The command is cut where it is and the program ends, after
// the box at the end of the close names the command and what the controller
// holds. The cut image never reaches the controller whole. (How long the
// close takes, against its 10 s, is measured by bench/close/run.)
TEST_F(FsysScript, ACloseCutsTheCommandUnderWayAndNamesIt)
{
    const char* const SendOSCut =
        "still at work\\. This did not finish:\\s*Send Operating System was stopped by the close before it ended\\. "
        "The controller did not receive the operating system whole\\. The program on the controller was stopped "
        "and is not running\\.$";
    const struct {
        const char* What;
        const char* Script;
        std::vector<std::string> Knobs;
        const char* Baud;   // the ini file's rate; "0": Auto
        speed_t Speed;
        const char* Box;
        bool Executable = false;   // the controller holds a 200 KB executable
    } rows[] = {
        {"Send Operating System", "close-sendos", {"--baud", "57600"}, "57600", B57600, SendOSCut},
        // At the slow speeds the controller's quiet time after the cut is
        // longer than the close leaves, and the line gives room seconds apart.
        {"Send Operating System at 9600", "close-sendos", {"--baud", "9600"}, "9600", B9600, SendOSCut},
        {"Send Operating System at 4800", "close-sendos", {"--baud", "4800"}, "4800", B4800, SendOSCut},
        // 200 KB at 57600 baud: 35 s of reply, of which the cut leaves about 30.
        {"Retrieve Code", "close-retrieve", {"--baud", "57600", "--no-program-check"}, "57600", B57600,
         "still at work\\. This did not finish:\\s*Retrieve Code was stopped by the close before it ended\\. "
         "Nothing on the controller was changed by it\\. The controller goes on sending the rest of its reply "
         "\\([0-9]+ bytes\\) for about (2[0-9]|3[0-4]) s at 57600 baud; until then it answers nothing else on "
         "that line\\.$",
         true},
        {"Link AutoBaud", "close-autobaud", {"--fault", "41:drop"}, "0", B38400,
         "still at work\\. This did not finish:\\s*Link AutoBaud was stopped by the close before it ended\\. "
         "No link was made\\.$"},
    };
    WriteAll(Box / "os.bin", std::string(1024 * 1024, '\x5a'));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        std::vector<std::string> knobs = {"--pty", "--pty-file", Box / "pty.txt"};
        knobs.insert(knobs.end(), r.Knobs.begin(), r.Knobs.end());
        ::remove((Box / "at-close.txt").c_str());
        auto sim = std::make_unique<Simulator>(Knobs(knobs));
        ASSERT_GT(sim->Port, 0);
        std::string pty = ReadAll(Box / "pty.txt");
        ASSERT_FALSE(pty.empty());
        if (r.Executable) {
            WriteAll(Box / "big.tlx", std::string(200 * 1024, '\x5a'));
            CmdOutput({"--network", "127.0.0.1:" + std::to_string(sim->Port), "--write", Box / "big.tlx",
                       "sys:default.tlx"});
        }
        WriteAll(Box / "v560term.ini", std::string("[LINK]\nLinkUseNet=0\nLinkPort=\"COM5\"\nLinkBaud=") + r.Baud +
                                           "\n\n[MISC]\nDefaultTalixVer=7\n");
        ExtraEnv = {"V560_COM5=" + pty};
        SerialPath = pty;
        SerialSpeed = r.Speed;
        // Without the cut the send holds the close for minutes: a minute
        // at most, then the row fails.
        EXPECT_EQ(Run(r.Script, {{"@BOX@", r.Box}}, 60), 0) << Log();
        struct stat st {};
        ASSERT_EQ(stat((Box / "at-close.txt").c_str(), &st), 0) << "the close was never asked\n" << Log();
        // The controller logs a request once it is whole: the cut image is
        // not (asked once the simulator has ended, as a probe now would only
        // land in the cut frame's count).
        sim.reset();
        EXPECT_EQ(("\n" + ReadAll(Box / "requests.txt")).find("\n02"), std::string::npos) << ReadAll(Box / "requests.txt");
    }
}

// The close asked while Link Connect reads the controller's version (its
// answer comes 1.5 s late): the connect reads nothing after it, neither the
// system information nor the settings sets.
TEST_F(FsysScript, ACloseDuringLinkConnectStopsTheConnectsReads)
{
    {
        Simulator sim(Knobs({"--fault", "0c:delay:1500"}));
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        ASSERT_EQ(Run("close-connect", {}, 60), 0) << Log();
    }
    const std::string log = ReadAll(Box / "requests.txt");
    const size_t version = ("\n" + log).find("\n0c");
    ASSERT_NE(version, std::string::npos) << log;
    const std::string after = "\n" + log.substr(version);
    EXPECT_EQ(after.find("\n09"), std::string::npos) << log;
    EXPECT_EQ(after.find("\n18"), std::string::npos) << log;
}

// A close or TERM that cuts a command on the serial line leaves the
// controller busy: cut amid a request (3 s into Send Operating System), it
// takes what follows as the rest of that frame until the line has been
// silent for its frame time; cut amid its reply (3 s into Retrieve Code of a
// 200 KB executable, 35 s on the line at 57600 baud), it sends the rest all
// the same. An ordinary user's v560cmd started at once works on the line all
// the same, and says where it waited for the controller; so does the
// terminal's Link Connect, in its progress window (its caption and, whole,
// in the window).
TEST_F(FsysScript, TheNextProgramWorksOnALineACutLeftBusy)
{
    const bool root = geteuid() == 0;
    if (root && access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing to run as an ordinary user";
    const struct {
        const char* What;
        const char* Script;
        int Signal;         // 0: the close
        const char* Said;   // what v560cmd says of its wait ("": nothing); null: the terminal connects next
    } rows[] = {
        {"the close amid Send Operating System", "cut-line-send", 0, ""},
        {"TERM amid Send Operating System", "cut-line-send", SIGTERM, ""},
        {"the close amid Retrieve Code", "cut-line-retrieve", 0,
         "v560cmd: the controller is still sending the reply to an earlier command: waiting (at most 183 s at 57600 "
         "baud)\n"},
        {"the close amid Retrieve Code, then Link Connect", "cut-line-retrieve", 0, nullptr},
    };
    WriteAll(Box / "os.bin", std::string(1024 * 1024, '\x5a'));
    WriteAll(Box / "big.tlx", std::string(200 * 1024, '\x5a'));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        ::remove((Box / "at-cut.txt").c_str());
        auto sim = std::make_unique<Simulator>(Knobs({"--pty", "--pty-file", Box / "pty.txt", "--baud", "57600",
                                                      "--put-file", "sys:default.tlx=" + (Box / "big.tlx")}));
        ASSERT_GT(sim->Port, 0);
        const std::string pty = ReadAll(Box / "pty.txt");
        ASSERT_FALSE(pty.empty());
        if (root) {
            ASSERT_EQ(chown(pty.c_str(), 65534, 65534), 0);
        }
        WriteAll(Box / "v560term.ini",
                 "[LINK]\nLinkUseNet=0\nLinkPort=\"COM5\"\nLinkBaud=57600\n\n[MISC]\nDefaultTalixVer=7\n");
        ExtraEnv = {"V560_COM5=" + pty};
        Child term = Start(r.Script, {{"@END@", r.Signal ? "sleep 60000" : "quit\nbox \".\" OK"}});
        ASSERT_GT(term.Pid, 0);
        if (r.Signal) {
            struct stat st {};
            for (int i = 0; i < 6000 && stat((Box / "at-cut.txt").c_str(), &st) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(term.Pid, r.Signal);
            EXPECT_EQ(WaitExit(term.Pid, 60), -2000 - r.Signal) << Log();
        } else {
            EXPECT_EQ(WaitExit(term.Pid, 60), 0) << Log();
        }
        ASSERT_EQ(access((Box / "at-cut.txt").c_str(), F_OK), 0) << "the command was never cut\n" << Log();
        if (!r.Said) {
            EXPECT_EQ(Run("cut-line-connect", {}, 240), 0) << Log();
            // The words lie whole inside the window, over nothing of its
            // second row (a title bar shows only their first few).
            const std::string dump = ReadAll(Box / "waiting.txt");
            const auto form = Geometry(dump, "Form ProgressForm2 "), words = Geometry(dump, "  Label label_wait ");
            ASSERT_EQ(form.size(), 4u) << dump;
            ASSERT_EQ(words.size(), 4u) << dump;
            EXPECT_LE(words[0] + words[2], form[2]) << dump;
            EXPECT_LE(words[1] + words[3], form[3]) << dump;
            for (const char* row : {"  ProgressBar progb_2 ", "  Label label_action2 ", "  Label label_percent2 "})
                EXPECT_NE(Line(dump, row).find("[hidden]"), std::string::npos) << row << "\n" << dump;
            continue;
        }
        // At once, as another user would.
        std::vector<std::string> argv = {V560CMD_PATH, "--serial", pty + ":57600", "--sysinfo"};
        if (root) argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
        testkit::AddSanitizerOptions(env);
        ::remove((Box / "cmd-err.txt").c_str());
        Child cmd = Spawn(argv, env, true, Box / "cmd-err.txt");
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(cmd.Out, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        close(cmd.Out);
        EXPECT_EQ(WaitExit(cmd.Pid, 240), 0) << ReadAll(Box / "cmd-err.txt");
        EXPECT_NE(out.find("Serial number"), std::string::npos) << out;
        EXPECT_EQ(ReadAll(Box / "cmd-err.txt"), r.Said);
    }
}

// A terminal open and not linked; v560cmd killed amid Send OS at 115200 (as
// a job's time-out kills it: it has no time to keep the line silent), then
// at once Link AutoBaud. Its first try, at 115200, goes into the cut frame,
// which the controller takes as that frame's rest, and no other rate
// answers. The scan then waits for the line's silence, as long as a
// controller at the slowest rate tried needs (4 s frame time, 1 s, and the
// line time of the 8 KB the line may hold: 22.1 s at 4800 baud), saying so
// in its progress window, and scans once more: the link is made at 115200.
// No part of the cut image was taken.
TEST_F(FsysScript, AutoBaudAfterAProgramKilledAmidASendWaitsForTheSilenceAndConnects)
{
    auto sim = std::make_unique<Simulator>(Knobs({"--pty", "--pty-file", Box / "pty.txt", "--baud", "115200"}));
    ASSERT_GT(sim->Port, 0);
    const std::string pty = ReadAll(Box / "pty.txt");
    ASSERT_FALSE(pty.empty());
    WriteAll(Box / "os.bin", std::string(1024 * 1024, '\x5a'));
    WriteAll(Box / "v560term.ini",
             "[LINK]\nLinkUseNet=0\nLinkPort=\"COM5\"\nLinkBaud=0\n\n[MISC]\nDefaultTalixVer=7\n");
    ExtraEnv = {"V560_COM5=" + pty};
    // The test's own end of the line, to clear the mark for one program
    // that the killed run leaves on it.
    const int line = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0) << std::strerror(errno);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    testkit::AddSanitizerOptions(env);
    Child cmd = Spawn({V560CMD_PATH, "--verbose", "--serial", pty + ":115200", "--send-os", Box / "os.bin"}, env, true,
                      Box / "cmd-err.txt");
    // The send under way: its line said, and a second of its bytes out.
    std::string out;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         out.find("Sending new operating system") == std::string::npos && std::chrono::steady_clock::now() < end;) {
        pollfd p{cmd.Out, POLLIN, 0};
        char buf[256];
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(cmd.Out, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Child term = Start("autobaud-after-kill", {});
    ASSERT_GT(term.Pid, 0);
    struct stat st {};
    for (int i = 0; i < 6000 && stat((Box / "ready.txt").c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(cmd.Pid, SIGKILL);
    EXPECT_EQ(WaitExit(cmd.Pid, 30), -2000 - SIGKILL) << out << ReadAll(Box / "cmd-err.txt");
    close(cmd.Out);
    ioctl(line, TIOCNXCL);
    close(line);
    ASSERT_NE(out.find("Sending new operating system"), std::string::npos) << out << ReadAll(Box / "cmd-err.txt");
    EXPECT_EQ(WaitExit(term.Pid, 240), 0) << Log();
    sim.reset();
    EXPECT_EQ(("\n" + ReadAll(Box / "requests.txt")).find("\n02"), std::string::npos) << ReadAll(Box / "requests.txt");
}

// The first read on a new serial link gets no reply (the controller drops
// the reply to the first version request, as one that a cut request holds
// would swallow it): the terminal says in a window of its own that it waits
// for the line's silence, though the read shows no progress otherwise, then
// asks once more and connects.
TEST_F(FsysScript, AFirstReadWithoutAReplySaysThatItWaitsForTheLinesSilence)
{
    Simulator sim(Knobs({"--pty", "--pty-file", Box / "pty.txt", "--baud", "57600", "--fault", "0c:drop::1"}));
    ASSERT_GT(sim.Port, 0);
    const std::string pty = ReadAll(Box / "pty.txt");
    ASSERT_FALSE(pty.empty());
    WriteAll(Box / "v560term.ini", "[LINK]\nLinkUseNet=0\nLinkPort=\"COM5\"\nLinkBaud=57600\n\n[MISC]\nDefaultTalixVer=7\n");
    ExtraEnv = {"V560_COM5=" + pty};
    SerialPath = pty;
    SerialSpeed = B57600;
    EXPECT_EQ(Run("link-silence", {}, 120), 0) << Log();
    EXPECT_GE(Requests("0c"), 2u) << ReadAll(Box / "requests.txt");
}

// Get System Info at a controller of interface 3 whose program runs and
// which refuses the read while it does: the terminal asks, under the
// command's name, before it stops the program. No leaves the program running
// (no stop reaches the controller) and opens no window; yes stops it, then
// reads.
TEST_F(FsysScript, AReadStopsARunningProgramOnlyWhenTheUserSaysSo)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "yes" : "no");
        Simulator sim(Knobs({"--version", "3", "--running", "--fault", "09:error:1:1"}));
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        ASSERT_EQ(Run("sysinfo-running",
                      {{"@ANSWER@", yes ? "Yes" : "No"},
                       {"@THEN@", yes ? "wait \"System Info\"\nclick cb_OK\nwait-gone \"System Info\"" : "sleep 500"}},
                      120),
                  0)
            << Log();
        EXPECT_TRUE(SimulatorCaughtUp());
        std::vector<std::string> codes;
        std::istringstream in(ReadAll(Box / "requests.txt"));
        for (std::string line; std::getline(in, line);) codes.push_back(line.substr(0, 2));
        auto first = std::find(codes.begin(), codes.end(), "09");
        ASSERT_NE(first, codes.end()) << ReadAll(Box / "requests.txt");
        EXPECT_EQ(std::find(codes.begin(), first, "00"), first) << "stopped before the user was asked";
        auto stop = std::find(first, codes.end(), "00");
        if (!yes) {
            EXPECT_EQ(stop, codes.end()) << ReadAll(Box / "requests.txt");
            EXPECT_EQ(std::count(codes.begin(), codes.end(), "09"), 1);
        } else {
            ASSERT_NE(stop, codes.end()) << ReadAll(Box / "requests.txt");
            EXPECT_NE(std::find(stop, codes.end(), "09"), codes.end()) << "no read after the stop";
        }
    }
}

// A serial controller that stalls (its answer to the link check comes 8 s
// late, past the 5 s reply time-out): the terminal cuts the link. The user's
// reconnect, at the same port and speed, owes fences, since the controller
// does not see its port opened again: they go out before the connect's
// version request, are answered, and the reconnect goes on without a
// refusal; the terminal shows the controller's own data. The fences are
// what libcomm.h states for a reconnect at the same port: the first is found
// out of step, two more answered in step end the doubt, one more each time
// the step is found again before it ended, and a command sends at most
// four. (How many requests the rest makes is the terminal's business: the
// System Info window reads the controller for as long as it is open.)
TEST_F(FsysScript, SerialReconnectAfterAStalledControllerOwesOneFence)
{
    Simulator sim(Knobs({"--pty", "--pty-file", Box / "pty.txt", "--fault", "41:delay:8000:1"}));
    ASSERT_GT(sim.Port, 0);
    std::string pty = ReadAll(Box / "pty.txt");
    ASSERT_FALSE(pty.empty());
    WriteAll(Box / "v560term.ini", "[LINK]\nLinkUseNet=0\nLinkPort=\"COM5\"\nLinkBaud=38400\n\n[MISC]\nDefaultTalixVer=7\n");
    ExtraEnv = {"V560_COM5=" + pty};
    SerialPath = pty;
    EXPECT_EQ(Run("link-stall", {{"@QUIET@", "20000"}}), 0) << Log();
    ASSERT_TRUE(SimulatorCaughtUp()) << "the simulator did not answer";
    // The requests from the link check's NOP, the first (the first connect
    // owes nothing and sends none), to the graph stop that follows the
    // reconnect's check: the fences, then the connect's version request and
    // the check's system information.
    std::vector<std::string> codes;
    std::istringstream in(ReadAll(Box / "requests.txt"));
    for (std::string line; std::getline(in, line);)
        codes.push_back(line.substr(0, 2));
    auto nop = std::find(codes.begin(), codes.end(), "41");
    ASSERT_NE(nop, codes.end()) << "no link check";
    auto stop = std::find(nop, codes.end(), "20");
    ASSERT_NE(stop, codes.end()) << "the reconnect sent no graph stop";
    std::vector<std::string> reconnect(nop + 1, stop);
    ASSERT_GE(reconnect.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(reconnect.end() - 2, reconnect.end()), (std::vector<std::string>{"0c", "09"}));
    const size_t fences = reconnect.size() - 2;
    for (size_t i = 0; i < fences; ++i)
        EXPECT_TRUE(reconnect[i] == "41" || reconnect[i] == "0c" || reconnect[i] == "09" || reconnect[i] == "1d")
            << "not a fence: " << reconnect[i];
    EXPECT_GE(fences, 3u);
    EXPECT_LE(fences, 4u);
}

// A NOP that times out cuts the link, and the box then says "Down".
TEST_F(FsysScript, LinkCheckReportsTheLinkAfterItsNop)
{
    const struct { std::vector<std::string> Knobs; const char* State; const char* Item; const char* Error; } cases[] = {
        {{}, "Up", "Link Cut", "# no error"},
        {{"--fault", "41:drop"}, "Down", "Link Connect", "box \"^No reply\" OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.State);
        Simulator sim(Knobs(c.Knobs));
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        EXPECT_EQ(Run("fsys-linkcheck", {{"@STATE@", c.State}, {"@ITEM@", c.Item}, {"@ERROR@", c.Error}}), 0) << Log();
        EXPECT_EQ(Requests("41"), 1u);
    }
}

TEST_F(FsysScript, BootOverTheNetworkEndsWithTheLinkCut)
{
    Simulator sim(Knobs({"--log", Box / "payloads.txt"}));
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(Run("fsys-boot"), 0) << Log();
    EXPECT_EQ(Requests("0b"), 1u);
    // String message 10001 (code bytes 11 27 0 0, then the text): the
    // user-message switch-on "1" once, the switch-off "0" never (the graph
    // page's stops, 11000, aside).
    std::string log = ReadAll(Box / "payloads.txt");
    auto count = [&log](const std::string& request) {
        size_t n = 0;
        for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\n20 \\021'\\000\\0001\\000"), 1u) << log;
    EXPECT_EQ(count("\n20 \\021'\\000\\0000\\000"), 0u) << log;
}

TEST_F(FsysScript, ServiceMenuSysVolumeAndMonitor)
{
    Simulator sim(Knobs({}));
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(WaitExit(Start("fsys-service", {}, {"-WESNU"}).Pid, 90), 0) << Log();
    EXPECT_EQ(Requests("1a", "sys:"), 1u);
    EXPECT_EQ(Requests("1c"), 0u);
    EXPECT_EQ(Requests("15"), 1u);
}

// The browser's place and size in the ini file: what a close stores, the next
// open restores, so that they stay the same over any number of opens (a
// stored place, and one the first close made).
TEST_F(FsysScript, BrowserPlaceStaysOverOpens)
{
    // The values of "X", "Y", "W" and "H" in section V560FSYS, in that order.
    auto place = [this] {
        std::string ini = Ini(), out;
        size_t sec = ini.find("[V560FSYS]");
        if (sec == std::string::npos) return std::string("?");
        std::string body = ini.substr(sec, ini.find("\n[", sec + 1) - sec);
        for (const char* key : {"X", "Y", "W", "H"}) {
            const std::string head = std::string("\n") + key + " = ";
            size_t at = body.find(head);
            out += at == std::string::npos ? "?" : body.substr(at + head.size(), body.find('\n', at + 1) - at - head.size());
            out += " ";
        }
        return out;
    };
    Folder("host");
    Simulator sim(Knobs({}));
    ASSERT_GT(sim.Port, 0);
    BrowserIni(sim.Port, Box / "host/");
    WriteAll(Box / "v560term.ini", Ini() + "X = 40\nY = 30\nW = 640\nH = 420\n");
    ASSERT_EQ(Run("fsys-place"), 0) << Log();
    EXPECT_EQ(place(), "40 30 640 420 ");
    BrowserIni(sim.Port, Box / "host/");
    ASSERT_EQ(Run("fsys-place"), 0) << Log();
    const std::string first = place();
    EXPECT_EQ(first.find('?'), std::string::npos) << first;
    ASSERT_EQ(Run("fsys-place"), 0) << Log();
    EXPECT_EQ(place(), first);
}
