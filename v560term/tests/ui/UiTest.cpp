// Runs the terminal program from its start to its exit under UI scripts,
// against a simulated controller started on a private loopback port.
#include "UiHarness.h"

#include <algorithm>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST_F(TermScript, ConnectCheckCutAndQuit)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(Run("connect", {{"@PORT@", std::to_string(sim.Port)}}), 0) << Log();
    // The temporary folder of the run is gone with it.
    struct stat st;
    bool empty = true;
    if (DIR* d = opendir((Box / "tmp").c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) empty = false;
        closedir(d);
    }
    EXPECT_TRUE(empty);
    EXPECT_EQ(stat((Box / "tmp").c_str(), &st), 0);
    std::string ini = Ini();
    EXPECT_NE(ini.find("[MainWindow]"), std::string::npos) << ini;
    for (const char* key : {"X", "Y", "W", "H"}) EXPECT_NE(ini.find(std::string("\n") + key + " ="), std::string::npos) << key;
}

// Which items are enabled when their popup opens, from the menu table's rules:
// {path, enabled while cut, enabled while connected to an interface-10 controller}.
struct MenuRow {
    const char* Path;
    bool Cut, Connected;
};
const MenuRow MenuRows[] = {
    {"Connect/Link Connect", true, false},       {"Connect/Link AutoBaud", false, false},
    {"Connect/Link Cut", false, true},           {"Connect/Comm Connect", true, true},
    {"Connect/Comm Cut", false, false},          {"System/Discover", true, true},
    {"System/Remote Display", false, false},     {"System/Network Configuration", false, true},
    {"System/Set Time", false, true},            {"System/Get System Info", false, true},
    {"System/Send Persistent Data", false, true}, {"System/Retrieve Persistent Data", false, true},
    {"System/Delete Persistent Data", false, true}, {"System/Send Operating System", false, true},
    {"System/Boot the Controller", false, true}, {"V560File/Explore", false, true},
    {"Config/Send Config", false, false},        {"Config/Retrieve Config", false, true},
    {"Config/Check Config", false, false},       {"Config/Test I/O", false, true},
    {"Config/Calibrate Analog Port", false, true}, {"Exec/Start Program", false, true},
    {"Exec/Stop Program", false, true},          {"Exec/Send Executable", false, true},
    {"Exec/Retrieve Code", false, true},         {"Exec/Set Password", false, true},
    {"Exec/Unpack Local TLX", false, false},     {"Exec/Find Address", false, false},
    {"Exec/Find Error Address", false, true},    {"Msg/User/Send Enable", false, true},
    {"Msg/User/Send Disable", false, true},      {"Msg/Comm/ASCII Send", false, false},
    {"Graph/Send Enable", false, true},          {"Graph/Send Disable", false, true},
};


// A cut chosen while the connect's controller check waits for its (late)
// answer (the link not shown connected, Link Cut not offered until the check
// has passed) is held back with the user's input until the connect is over,
// and then leaves the link cut. The connect is over once it has read the
// controller's settings sets, which it does only after a check that found the
// link still up: the simulator sees those reads after the check's request. A
// cut made inside the check's wait would leave them out.
// A second start while the first terminal's close shows its last box: the
// second waits for the first to end and then opens its own window (it does
// not end unseen).
TEST_F(TermScript, ASecondStartWhileTheFirstClosesOpensOnceTheFirstHasEnded)
{
    Simulator sim({"--fault", "06:delay:8000"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    const Child first = Start("close-second-first", {});
    struct stat st {};
    for (int i = 0; i < 600 && stat((Box / "box-up.txt").c_str(), &st) != 0; ++i) usleep(100000);
    ASSERT_EQ(stat((Box / "box-up.txt").c_str(), &st), 0) << "the close's box never came\n" << Log();
    const Child second = Start("close-second-next", {});
    EXPECT_EQ(WaitExit(first.Pid, 60), 0);
    EXPECT_EQ(WaitExit(second.Pid, 60), 0) << Log();
    EXPECT_EQ(stat((Box / "second.txt").c_str(), &st), 0) << "the second start opened no window\n" << Log();
}

TEST_F(TermScript, CutChosenDuringTheControllerCheckIsMadeAfterIt)
{
    const std::string log = Box / "requests.txt";
    {
        Simulator sim({"--fault", "09:delay:1500", "--request-log", log});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        EXPECT_EQ(Run("cut-during-check", {}), 0) << Log();
    }
    const std::string text = ReadAll(log);
    std::vector<std::string> requests;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) requests.push_back(line);
    auto check = std::find(requests.begin(), requests.end(), "09");
    ASSERT_NE(check, requests.end()) << text;
    for (const std::string set : {"sys:commdata.ini", "sys:ytgraph.ini", "sys:xygraph.ini"})
        EXPECT_TRUE(std::any_of(check + 1, requests.end(), [&](const std::string& r) {
            return r.size() > set.size() && r.compare(r.size() - set.size() - 1, std::string::npos, " " + set) == 0;
        })) << set << " is not read after the check:\n" << text;
}

TEST_F(TermScript, MenuEnablingWhileCutAndConnected)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    ASSERT_EQ(Run("menu", {{"@PORT@", std::to_string(sim.Port)}}), 0) << Log();
    auto cut = MenuStates(ReadAll(Box / "menu-cut.txt"));
    auto connected = MenuStates(ReadAll(Box / "menu-connected.txt"));
    for (const MenuRow& r : MenuRows) {
        ASSERT_TRUE(cut.count(r.Path)) << r.Path;
        EXPECT_EQ(cut[r.Path], r.Cut) << r.Path << " while cut";
        EXPECT_EQ(connected[r.Path], r.Connected) << r.Path << " while connected";
    }
    // Without the service switch there is no service popup, and "V560File"
    // follows "System".
    EXPECT_FALSE(cut.count("QUORVANT/Serial Monitor"));
}

TEST_F(TermScript, FloatingSystemMessagesKeepTheirTextAndPlacement)
{
    Simulator sim({"--burst", "3"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(Run("float", {{"@PORT@", std::to_string(sim.Port)}}), 0) << Log();
    std::string ini = Ini();
    size_t at = ini.find("[TabSysMsg]");
    ASSERT_NE(at, std::string::npos) << ini;
    std::string section = ini.substr(at, ini.find("\n[", at + 1) - at);
    for (const char* key : {"X", "Y", "W", "H"})
        EXPECT_NE(section.find(std::string("\n") + key + " ="), std::string::npos) << section;
}

TEST_F(TermScript, BurstOfSystemErrorsGivesOneNotice)
{
    // One burst, a second after the link is up: the page must hold every
    // line of it, though it was never shown before the burst came.
    Simulator sim({"--burst", "6", "--burst-on-link", "--burst-every", "86400"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(Run("notice"), 0) << Log();
}

TEST_F(TermScript, ControllerOfAnUnservedInterfaceIsRefused)
{
    for (int version : {5, 11}) {
        SCOPED_TRACE(version);
        Simulator sim({"--unserved-version", std::to_string(version)});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        EXPECT_EQ(Run("mismatch", {{"@VERSION@", std::to_string(version)}}, 60), 0) << Log();
    }
}

// A controller of interface 3 over the network: the connect opens the link
// on the interface-10 libraries, the controller's version reloads the
// terminal onto its own and connects once more on them, and System Info then
// shows the interface-3 dialog with the controller's values. A second
// connect after a cut goes the same way.
TEST_F(TermScript, AnOlderControllerIsServedOnItsOwnLibrariesOverTheNetwork)
{
    Simulator sim({"--version", "3", "--clock", "1000000000"});
    ASSERT_GT(sim.Port, 0);
    // The default TALIX version: its libraries are those of interface 9.
    WriteAll(Box / "v560term.ini", "[LINK]\nLinkUseNet=1\nLinkHost=\"127.0.0.1\"\nLinkTCPPort=" +
                                       std::to_string(sim.Port) + "\n");
    ASSERT_EQ(Run("older", {}, 120), 0) << Log();
    for (const char* dump : {"sysinfo-1.txt", "sysinfo-2.txt"}) {
        const std::string d = ReadAll(Box / dump);
        EXPECT_EQ(d.compare(0, 17, "Form DlgSysInfoB "), 0) << d;
        EXPECT_NE(d.find("textb_IfcVersion \"3\""), std::string::npos) << d;
        // Where the interface-3 record keeps the operating system's text.
        EXPECT_NE(d.find("textb_OSVersion \"V560 OS 3.0 (sim)\""), std::string::npos) << d;
        EXPECT_NE(d.find("textb_TMSTime \"Sun Sep  9 01:4"), std::string::npos) << d;
    }
}

// The run-time error notice of a controller that the connect's check
// refuses is served inside the box that says why: it finds the link refused
// and reads nothing through it, so the interface version is read once and
// one box comes; the link is let go once the box is closed.
TEST_F(TermScript, ANoticeOfARefusedControllerFindsTheLinkRefused)
{
    struct Row {
        const char* What;
        std::vector<std::string> Knobs;
        const char* Box;   // the box's text, a pattern
    } rows[] = {
        {"an interface version not served", {"--unserved-version", "11"},
         "^Version Mismatch!\\r?\\nTerminal Version \\(10\\) does not support the Controller Interface Version "
         "\\(11\\)$"},
        {"the version asked for answered with an error", {"--fault", "0c:error:9"}, "^Controller said: Unknown command$"},
        {"the system information answered with an error", {"--fault", "09:error:9"},
         "^Controller said: Unknown command$"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.What);
        const std::string log = Box / ("requests-" + std::to_string(&r - rows) + ".txt");
        {
            std::vector<std::string> knobs = {"--runtime-error", "17:0x1234", "--burst", "1", "--burst-on-link",
                                              "--burst-every", "86400", "--request-log", log};
            knobs.insert(knobs.end(), r.Knobs.begin(), r.Knobs.end());
            Simulator sim(knobs);
            ASSERT_GT(sim.Port, 0);
            WriteIni(sim.Port);
            EXPECT_EQ(Run("refused-notice", {{"@BOX@", r.Box}}, 120), 0) << Log();
        }
        std::istringstream in(ReadAll(log));
        int versionReads = 0;
        for (std::string l; std::getline(in, l);) versionReads += l == "0c";
        EXPECT_EQ(versionReads, 1) << ReadAll(log);
    }
}

TEST_F(TermScript, OneInstanceUnlessMultipleAreAsked)
{
    WriteIni(1);
    Child first = Start("first", {{"@HOLD@", "20000"}});
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (access((Box / "first-up.txt").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(access((Box / "first-up.txt").c_str(), F_OK), 0) << Log();
    // Without "-m": ends at once with 0, before any window (a script would fail
    // with 3 if it ran at all).
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitExit(Start("second", {}).Pid, 20), 0) << Log();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_NE(access((Box / "second-up.txt").c_str(), F_OK), 0);
    // With "-m" a full second instance runs.
    EXPECT_EQ(WaitExit(Start("second", {}, {"-m"}).Pid, 60), 0) << Log();
    EXPECT_EQ(access((Box / "second-up.txt").c_str(), F_OK), 0);
    EXPECT_EQ(WaitExit(first.Pid, 60), 0) << Log();
}

// Two installs side by side, each its own program folder: with A's window
// open, B's start opens B's own window (the user builds with the compiler
// of the install started); a second start of A still ends quietly, as a
// second start of one install does.
TEST_F(TermScript, EachInstallStartsItsOwnWindow)
{
    const std::string term = V560TERM_PATH;
    const std::string built = term.substr(0, term.rfind('/') + 1);
    for (const char* install : {"A", "B"}) {
        ASSERT_EQ(mkdir((Box / install).c_str(), 0700), 0);
        // A hard link: the program folder is where the program was started from.
        ASSERT_EQ(link(term.c_str(), (Box / (std::string(install) + "/v560term")).c_str()), 0);
    }
    WriteIni(1);
    // The libraries are the build's, beside its programs.
    const std::vector<std::string> libs = {"-l", built + ".."};
    Program = Box / "A/v560term";
    Child a = Start("held", {{"@NAME@", "a"}}, libs);
    ASSERT_GT(a.Pid, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (access((Box / "a-up.txt").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end &&
           waitpid(a.Pid, nullptr, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(access((Box / "a-up.txt").c_str(), F_OK), 0) << "A's window did not come up\n" << Log();

    Program = Box / "B/v560term";
    EXPECT_EQ(WaitExit(Start("second", {}, libs).Pid, 90), 0) << Log();
    EXPECT_EQ(access((Box / "second-up.txt").c_str(), F_OK), 0) << "B's window did not come up\n" << Log();

    unlink((Box / "second-up.txt").c_str());
    Program = Box / "A/v560term";
    EXPECT_EQ(WaitExit(Start("second", {}, libs).Pid, 90), 0) << Log();
    EXPECT_NE(access((Box / "second-up.txt").c_str(), F_OK), 0) << "a second window of A came up";

    kill(a.Pid, SIGTERM);
    EXPECT_EQ(WaitExit(a.Pid, 60), -2000 - SIGTERM) << Log();
}

// The names under a folder, with their sizes, for a look at what a run changed.
std::vector<std::string> TreeOf(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st {};
            lstat((dir + "/" + n).c_str(), &st);
            out.push_back(dir + "/" + n + " " + std::to_string(st.st_size));
            if (S_ISDIR(st.st_mode))
                for (const std::string& below : TreeOf(dir + "/" + n)) out.push_back(below);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Asked for its usage, the terminal prints it and ends with 0 before it
// starts: no window, no settings file read or made.
TEST_F(TermScript, HelpPrintsTheUsageAndChangesNothing)
{
    for (const std::vector<std::string>& words : {std::vector<std::string>{"--help"}, {"-I", Box / "v560term.ini", "-m", "-h"}}) {
        SCOPED_TRACE(words.back());
        const std::vector<std::string> before = TreeOf(Box.Dir);
        std::vector<std::string> args = {V560TERM_PATH};
        args.insert(args.end(), words.begin(), words.end());
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + (Box / "run"),
                                        "TMP=" + (Box / "tmp"), "TMPDIR=" + (Box / "tmp"), "HOME=" + Box.Dir,
                                        "LC_ALL=C"};
        testkit::AddSanitizerOptions(env);
        Child c = Spawn(args, env, true, Box / "help-err.txt", Box.Dir);
        // Read for a minute at most: a terminal that starts instead holds its output open.
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (char buf[4096]; std::chrono::steady_clock::now() < end;) {
            pollfd p{c.Out, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(c.Out, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
        close(c.Out);
        EXPECT_EQ(WaitExit(c.Pid, 30), 0) << out << ReadAll(Box / "help-err.txt");
        EXPECT_EQ(out.rfind("Usage: v560term [options]\n", 0), 0u) << out;
        EXPECT_NE(out.find("\n  --help      print this text and end\n"), std::string::npos) << out;
        EXPECT_EQ(ReadAll(Box / "help-err.txt"), "");
        unlink((Box / "help-err.txt").c_str());
        EXPECT_EQ(TreeOf(Box.Dir), before);
    }
}

// Characters of a path that a script's regular expression takes as they are.
std::string RegexOf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
        out += c;
    }
    return out;
}

// A runtime folder that is not private (opened to all; another user's, as su
// leaves it): the terminal is not taken for a second instance; it starts
// with its own private folder under the user's temporary folder (TMPDIR)
// and says which folder it passed over and why.
TEST_F(TermScript, ARuntimeFolderThatIsNotPrivateIsToldAndPassedOver)
{
    WriteIni(1);
    const std::string run = Box / "run";
    const std::string own = Box / ("tmp/v560-" + std::to_string(getuid()));
    const struct {
        const char* What;
        mode_t Mode;
        bool OtherOwner;
        std::string Reason;
    } rows[] = {
        {"open to all", 0755, false, "is open to other users \\(mode 0755, not 0700\\)"},
        {"another user's", 0700, true,
         "belongs to another user \\(uid 65534, this user is uid " + std::to_string(getuid()) + "\\)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        if (r.OtherOwner && getuid() != 0) {
            ADD_FAILURE() << "needs root to give a folder to another user";
            continue;
        }
        ASSERT_EQ(chmod(run.c_str(), r.Mode), 0);
        if (r.OtherOwner) {
            ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
        }
        unlink((Box / "up.txt").c_str());
        const std::string reason = "runtime folder \\(XDG_RUNTIME_DIR\\) \"" + RegexOf(run) + "\" " + r.Reason +
                                   "; the program's lock is kept in \"" + RegexOf(own) + "\" instead";
        std::string quoted;   // as a script's quoted argument writes it
        for (char c : reason) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
        EXPECT_EQ(Run("runtime-shared", {{"@REASON@", quoted}}, 120), 0) << Log();
        EXPECT_EQ(access((Box / "up.txt").c_str(), F_OK), 0) << "the window did not come up\n" << Log();
        if (r.OtherOwner) chown(run.c_str(), getuid(), getgid());
        chmod(run.c_str(), 0700);
    }
}

// The lock cannot be taken at all (its file's place holds a folder): that is
// no second instance either; the box says where and why, and the program
// ends with 1 instead of 0.
TEST_F(TermScript, ALockThatCannotBeTakenIsToldAndEndsWithAFailure)
{
    WriteIni(1);
    // The lock's file as a first start leaves it, replaced by a folder.
    ASSERT_EQ(Run("second"), 0) << Log();
    std::vector<std::string> locks;
    if (DIR* d = opendir((Box / "run").c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".lock") == 0) locks.push_back(n);
        }
        closedir(d);
    }
    ASSERT_EQ(locks.size(), 1u) << "the lock files in the runtime folder";
    const std::string lock = Box / ("run/" + locks[0]);
    ASSERT_EQ(unlink(lock.c_str()), 0);
    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
    const std::string reason = "Cannot take the program's lock ." + RegexOf(lock) + ".: Is a directory";
    EXPECT_EQ(Run("runtime-nolock", {{"@REASON@", reason}}, 120), 1) << Log();
    EXPECT_NE(Log().find(lock), std::string::npos) << Log();
}

TEST_F(TermScript, StateLabelsOpenTheSettingsAtTheirPage)
{
    WriteIni(1);
    EXPECT_EQ(Run("labels", {}, 60), 0) << Log();
}

TEST_F(TermScript, IniReportsShowTheirBoxOnceTheWindowIsUp)
{
    WriteIni(1, 7, "LinkBaud=12345\n");
    EXPECT_EQ(Run("report", {}, 60), 0) << Log();
}

TEST_F(TermScript, MissingLibrariesEndWith255)
{
    // Default TALIX version 6 needs the interface-9 libraries, looked for
    // beside the program and under a library base path that has none.
    WriteIni(1, 6);
    EXPECT_EQ(WaitExit(Start("nolib", {}, {"-l", Box / "nolibs"}).Pid, 60), 255) << Log();
}


TEST_F(TermScript, CommandLineProjectIsRememberedAndReopened)
{
    WriteIni(1);
    const std::string one = Box / "one/", two = Box / "two/";
    mkdir(one.c_str(), 0700);
    mkdir(two.c_str(), 0700);
    for (const char* f : {"main.tlc", "main.cfg", "main.tlx"}) WriteAll(one + f, "x\n");
    WriteAll(one + "main.tlx", "TLX!200b");   // a version the Exec page lists without a box
    WriteAll(two + "main.tlc", "x\n");
    const std::string title = "Quorvant V560 Controller Terminal - ";
    auto history = [this] {
        std::vector<std::string> lines;
        std::istringstream in(Ini());
        bool inside = false;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] == '[') inside = line == "[ProjectHistory]";
            else if (inside && !line.empty()) lines.push_back(line);
        }
        return lines;
    };
    auto run = [this](const std::string& dump, const std::string& folder, const std::vector<std::string>& args) {
        return WaitExit(Start("project", {{"@PROJECT@", folder}, {"@DUMP@", dump}}, args).Pid, 90);
    };
    const std::vector<std::string> onlyOne = {"Path_0 = \"" + one + "\"", "Target_0 = \"main.tlc;main.tlx;main.cfg\""};

    // "-tlc": the project of the main source, stored at the exit.
    ASSERT_EQ(run("first.txt", one, {"-tlc", one + "main.tlc"}), 0) << Log();
    std::string dump = ReadAll(Box / "first.txt");
    EXPECT_EQ(FormCaption(dump), title + one);
    EXPECT_EQ(history(), onlyOne);

    // Without an option the most recent project opens, listed first.
    ASSERT_EQ(run("second.txt", one, {}), 0) << Log();
    dump = ReadAll(Box / "second.txt");
    EXPECT_EQ(FormCaption(dump), title + one);
    EXPECT_EQ(PopupItems(dump, "File/Load Recent"), (std::vector<std::string>{" 1  " + one + "main", "Remove Invalid"}));
    EXPECT_EQ(history(), onlyOne);

    // Another project heads the list; the first follows it.
    ASSERT_EQ(run("third.txt", two, {"-tlc", two + "main.tlc"}), 0) << Log();
    dump = ReadAll(Box / "third.txt");
    EXPECT_EQ(FormCaption(dump), title + two);
    EXPECT_EQ(PopupItems(dump, "File/Load Recent"),
              (std::vector<std::string>{" 1  " + two + "main", " 2  " + one + "main", "Remove Invalid"}));
    EXPECT_EQ(history(), (std::vector<std::string>{"Path_0 = \"" + two + "\"", "Target_0 = \"main.tlc;;\"",
                                                  "Path_1 = \"" + one + "\"",
                                                  "Target_1 = \"main.tlc;main.tlx;main.cfg\""}));
}

TEST_F(TermScript, MissingStartFileIsReportedAndNoProjectOpens)
{
    WriteIni(1);
    const std::string missing = Box / "gone/main.tlc";
    ASSERT_EQ(WaitExit(Start("nostart", {{"@FILE@", missing}}, {"-tlc", missing}).Pid, 90), 0) << Log();
    EXPECT_EQ(FormCaption(ReadAll(Box / "nostart.txt")), "Quorvant V560 Controller Terminal");
    EXPECT_EQ(Ini().find("[ProjectHistory]"), std::string::npos) << Ini();
}

// The terminal connection to the simulator's console, over TCP and over its
// pty (COM5 stands for the pty): a typed line reaches the console's log and
// its echo shows on the page.
TEST_F(TermScript, CommConnectTypeAndCut)
{
    for (bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "pty");
        std::string log = Box / "console.log";
        ::remove(log.c_str());
        Simulator sim({"--console", "127.0.0.1:0", "--console-pty", "--console-log", log});
        ASSERT_GT(sim.ConsolePort, 0);
        ASSERT_FALSE(sim.ConsolePty.empty());
        WriteIni(sim.Port);
        std::string comm = tcp ? "CommUseNet=1\nCommHost=\"127.0.0.1\"\nCommTCPPort=" + std::to_string(sim.ConsolePort)
                               : "CommUseNet=0\nCommPort=\"COM5\"\nCommTermChar=\"13\"";
        WriteAll(Box / "v560term.ini", Ini() + "\n[COMM]\n" + comm + "\n");
        ExtraEnv = {"V560_COM5=" + sim.ConsolePty};
        EXPECT_EQ(Run("comm"), 0) << Log();
        EXPECT_EQ(ReadAll(log), "hello console\nends\n");
    }
}

// Local echo and the line terminator changed in Global Settings while the
// connection is closed hold from the next Comm Connect on (over the pty, where
// the terminator is the setting's).
TEST_F(TermScript, CommSettingsChangedWhileClosedHoldAtTheNextConnect)
{
    std::string log = Box / "console.log";
    Simulator sim({"--console", "127.0.0.1:0", "--console-pty", "--console-log", log});
    ASSERT_FALSE(sim.ConsolePty.empty());
    WriteIni(sim.Port);
    WriteAll(Box / "v560term.ini", Ini() + "\n[COMM]\nCommUseNet=0\nCommPort=\"COM5\"\nCommTermChar=\"13\"\n");
    ExtraEnv = {"V560_COM5=" + sim.ConsolePty};
    EXPECT_EQ(Run("comm-settings"), 0) << Log();
    EXPECT_EQ(ReadAll(log), "abcdef\n");
}

TEST_F(TermScript, CommConnectToARefusedPortShowsItsBox)
{
    int port = 0;
    {
        Simulator sim({"--console", "127.0.0.1:0"});
        port = sim.ConsolePort;
    }
    ASSERT_GT(port, 0);
    WriteIni(1);
    WriteAll(Box / "v560term.ini",
             Ini() + "\n[COMM]\nCommUseNet=1\nCommHost=\"127.0.0.1\"\nCommTCPPort=" + std::to_string(port) + "\n");
    EXPECT_EQ(Run("commfail", {}, 60), 0) << Log();
}

// A 1 MB burst is saved from the serial log byte for byte, each line end one
// CR LF (the typed line and its local echo come first); a cut while a long
// burst streams ends the connection.
TEST_F(TermScript, CommBurstReachesTheSerialLog)
{
    Simulator sim({"--console", "127.0.0.1:0"});
    ASSERT_GT(sim.ConsolePort, 0);
    WriteIni(sim.Port);
    WriteAll(Box / "v560term.ini", Ini() + "\n[COMM]\nCommUseNet=1\nCommHost=\"127.0.0.1\"\nCommTCPPort=" +
                                         std::to_string(sim.ConsolePort) + "\n");
    EXPECT_EQ(Run("burst"), 0) << Log();
    std::string want = "burst 1048576\r\n";
    for (int k = 0; k < 16384; ++k) {
        char num[16];
        std::snprintf(num, sizeof num, "%07d ", k);
        want += num;
        for (int i = 0; i < 54; ++i) want += char('a' + i % 26);
        want += "\r\n";
    }
    std::string got = ReadAll(Box / "serial.log");
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// The function buttons' sets: a controller without "sys:commdata.ini" is
// silent; the local set saved there comes back as the remote set; a button's
// script (a comment, two sends, the delay between them) reaches the console.
TEST_F(TermScript, ControllerButtonSetIsShownWhenTheLinkConnects)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(Run("fconnect"), 0) << Log();
}

TEST_F(TermScript, FunctionButtonSetsAndScript)
{
    std::string log = Box / "console.log";
    Simulator sim({"--console", "127.0.0.1:0", "--console-log", log, "--no-file", "sys:commdata.ini"});
    ASSERT_GT(sim.ConsolePort, 0);
    WriteIni(sim.Port);
    WriteAll(Box / "v560term.ini",
             Ini() + "\n[COMM]\nCommUseNet=1\nCommHost=\"127.0.0.1\"\nCommLocalEcho=0\nCommSendDelay=\"50\"\n"
                     "CommTCPPort=" + std::to_string(sim.ConsolePort) +
                     "\n\n[CommF3]\nName = \"Hello\"\nCount = 3\nLine_0 = \"#greet\"\nLine_1 = \"!hi there\"\n"
                     "Line_2 = \"!second\"\n");
    EXPECT_EQ(Run("fbutton"), 0) << Log();
    EXPECT_EQ(ReadAll(log), "hi there\nsecond\n");
}

// While the controller's set is written and read back, "Save settings" and
// "Load settings" cannot be pressed, so no press is dropped; afterwards
// "Load settings" shows what was saved. The write is answered 0.4 s late.
TEST_F(TermScript, SetCommandsWaitForTheSaveToEnd)
{
    Simulator sim({"--fault", "17:delay:400:1", "--put",
                   "sys:commdata.ini=\r\n[CommF0]\r\nName = \"Theirs\"\r\nCount = 1\r\nLine_0 = \"!status\"\r\n"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    WriteAll(Box / "v560term.ini", Ini() + "\n[CommF0]\nName = \"Mine\"\nCount = 1\nLine_0 = \"!reset\"\n");
    EXPECT_EQ(Run("fbutton-busy"), 0) << Log();
}

// After a controller that keeps three sets, a controller that keeps none
// (one of interface 3, one without the file): the page shows the local set,
// and "Remote" holds nothing of the first controller's. The second
// controller's port is set in the link settings (service mode).
TEST_F(TermScript, AControllerWithoutASetShowsTheLocalSet)
{
    std::string three = "sys:commdata.ini=";
    for (int k = 0; k < 3; ++k)
        three += "\r\n[CommF" + std::to_string(k) + "]\r\nName = \"TEN" + std::to_string(k) +
                 "\"\r\nCount = 1\r\nLine_0 = \"!ten" + std::to_string(k) + "\"\r\n";
    struct Row {
        const char* Why;
        std::vector<std::string> Knobs;
    } rows[] = {
        {"interface 3", {"--version", "3"}},
        {"no sys:commdata.ini", {"--no-file", "sys:commdata.ini"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Why);
        Simulator ten({"--put", three});
        Simulator none(r.Knobs);
        ASSERT_GT(ten.Port, 0);
        ASSERT_GT(none.Port, 0);
        WriteIni(ten.Port);
        WriteAll(Box / "v560term.ini", Ini() + "\n[CommF0]\nName = \"Mine\"\nCount = 1\nLine_0 = \"!reset\"\n");
        EXPECT_EQ(WaitExit(Start("comm-noset", {{"@PORT@", std::to_string(none.Port)}, {"@WHY@", r.Why}}, {"-WESNU"})
                               .Pid,
                           120),
                  0)
            << Log();
    }
}

// Floating and docking the page while the link is up carries its buttons to
// the new page: "Local" chosen stays chosen, a controller button edited and
// not saved stays edited, and "Save settings" still asks before it writes.
// The controller's set is read once, when the link connects.
TEST_F(TermScript, ButtonSetsSurviveFloatingAndDocking)
{
    const std::string requests = Box / "requests.txt";
    std::string back;
    {
        Simulator sim({"--request-log", requests, "--put",
                       "sys:commdata.ini=\r\n[CommF0]\r\nName = \"Theirs\"\r\nCount = 1\r\nLine_0 = \"!status\"\r\n"});
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        WriteAll(Box / "v560term.ini", Ini() + "\n[CommF0]\nName = \"Mine\"\nCount = 1\nLine_0 = \"!reset\"\n");
        EXPECT_EQ(Run("fbutton-float"), 0) << Log();
        CmdOutput({"--network", "127.0.0.1:" + std::to_string(sim.Port), "--read", "sys:commdata.ini",
                   Box / "back.ini"});
        back = ReadAll(Box / "back.ini");
    }
    // What went back is the controller's set as read and edited.
    EXPECT_NE(back.find("Name = \"Theirs\""), std::string::npos) << back;
    EXPECT_NE(back.find("Line_0 = \"!status\""), std::string::npos) << back;
    EXPECT_NE(back.find("Name = \"Edited\""), std::string::npos) << back;
    EXPECT_NE(back.find("Line_0 = \"!edited\""), std::string::npos) << back;
    EXPECT_NE(back.find("[CommF9]"), std::string::npos) << back;
    EXPECT_EQ(back.find("Mine"), std::string::npos) << back;
    // The terminal read the file once (at the connect) and wrote it once; the
    // last read is the check above.
    std::vector<std::string> seen;
    std::istringstream in(ReadAll(requests));
    for (std::string l; std::getline(in, l);)
        if (l.size() > 17 && l.compare(l.size() - 17, 17, " sys:commdata.ini") == 0) seen.push_back(l);
    EXPECT_EQ(seen, (std::vector<std::string>{"18 sys:commdata.ini", "17 sys:commdata.ini", "18 sys:commdata.ini"}))
        << ReadAll(requests);
}

// A loopback listener whose queue is full never completes a connect: the
// terminal's wait shows its progress window, whose Cancel ends it.
TEST_F(TermScript, CommConnectCancelledWhileWaiting)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    std::vector<int> fill;
    for (int i = 0; i < 4; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fill.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteIni(1);
    WriteAll(Box / "v560term.ini", Ini() + "\n[COMM]\nCommUseNet=1\nCommHost=\"127.0.0.1\"\nCommTCPPort=" +
                                         std::to_string(ntohs(a.sin_port)) + "\n");
    EXPECT_EQ(Run("commcancel", {}, 60), 0) << Log();
    for (int s : fill) close(s);
    close(listener);
}

}  // namespace


// The dialog of interface 9 and 10 shows the controller's values in the
// texts the dialog writes; a second run with the LAN and DHCP values of a
// controller that does not use DHCP leaves the DHCP boxes at "-".
TEST_F(SysInfoScript, DialogOfEachInterfaceVersion)
{
    struct Case {
        int version;
        std::vector<std::string> knobs;
        std::vector<std::pair<const char*, const char*>> texts;
    } cases[] = {
        {10, {"--dhcp", "0xFFFFFFFF:5", "--tlx-error", "3:4096"},
         {{"textb_Serial", "123C456"}, {"textb_FuncEnable", "00-00-00-1F"}, {"textb_FreeRam", "6144 K"},
          {"textb_IfcVersion", "10"}, {"textb_LanIP", "127.0.0.1"}, {"textb_LanNetMask", "255.0.0.0"},
          {"textb_LanMAC", "00:50:C2:12:34:56"}, {"textb_UseDHCP", "Enabled"}, {"textb_DHCPServer", "127.0.0.1"},
          {"textb_DHCPState", "RENEWING"}, {"textb_DHCPLeaseExpires", "NEVER"}, {"textb_TLXError", "3"},
          {"textb_TLXErrorAdr", "4096"}}},
        {10, {},
         {{"textb_UseDHCP", "Disabled"}, {"textb_LanIP", "127.0.0.1"}, {"textb_DHCPServer", "-"},
          {"textb_DHCPState", "-"}, {"textb_DHCPLeaseExpires", "-"}, {"textb_TLXError", "-"},
          {"textb_TLXErrorAdr", "-"}, {"textb_OSSize", "1205 K"}, {"textb_RamSize", "8192 K"},
          {"textb_RomSize", "4096 K"}, {"textb_OSVersion", "V560 OS 4.2.1 (sim)"}}},
    };
    std::string libs = Libs();
    for (auto& c : cases) {
        SCOPED_TRACE(c.version);
        std::vector<std::string> knobs = {"--version", std::to_string(c.version), "--clock", "1000000000"};
        knobs.insert(knobs.end(), c.knobs.begin(), c.knobs.end());
        Simulator sim(knobs);
        ASSERT_GT(sim.Port, 0);
        WriteIni(sim.Port);
        ASSERT_EQ(WaitExit(Start("sysinfo", {}, {"-l", libs}).Pid, 90), 0) << Log();
        std::string dump = ReadAll(Box / "sysinfo.txt");
        for (auto& [name, text] : c.texts) EXPECT_EQ(DumpText(dump, name), text) << name << "\n" << dump;
    }
}

TEST_F(SysInfoScript, LinkFailureWhilePollingClosesTheDialog)
{
    Simulator sim({"--close-after", "12"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(Run("sysinfo-cut"), 0) << Log();
}

// Discovery against the simulator's answers on loopback: three controllers
// from 127.0.0.1 to 127.0.0.3 and one answer naming 127.0.0.200 from
// 127.0.0.1, all listed; the link and the terminal connection end up at the
// dotted address of the chosen row, never at the name its reverse lookup
// gives.
TEST_F(TermScript, DiscoverListsControllersAndConnectsByAddress)
{
    Simulator sim({"--udp", "127.0.0.1:0", "--answers", "3", "--disc-forged"});
    ASSERT_GT(sim.Port, 0);
    ASSERT_GT(sim.UdpPort, 0);
    WriteAll(Box / "v560term.ini", "[LINK]\nLinkUseNet=1\nLinkHost=\"127.0.0.9\"\nLinkTCPPort=" +
                                       std::to_string(sim.Port) + "\n\n[MISC]\nDefaultTalixVer=7\n");
    ExtraEnv = {"V560_DISCOVERY_TARGET=127.0.0.1:" + std::to_string(sim.UdpPort)};
    ASSERT_EQ(Run("discover", {{"@PORT@", std::to_string(sim.Port)}}), 0) << Log();
    std::string dump = ReadAll(Box / "discover.txt");
    EXPECT_NE(dump.find("\\t127.0.0.200\\t"), std::string::npos) << dump;
    for (const char* cells : {"\\t127.0.0.1\\t255.0.0.0\\t", "\\t123C450\\tno\\tno\\tno\\tno\\t8192 K / 4096 K\\tV560 OS 4.2.1 (sim)\"",
                              "\\t127.0.0.3\\t"})
        EXPECT_NE(dump.find(cells), std::string::npos) << cells << "\n" << dump;
    std::string ini = Ini();
    EXPECT_NE(ini.find("LinkHost = \"127.0.0.1\""), std::string::npos) << ini;
    EXPECT_NE(ini.find("CommHost = \"127.0.0.1\""), std::string::npos) << ini;
    EXPECT_NE(ini.find("[DISCOVER]"), std::string::npos) << ini;
}


TEST_F(TermScript, NetworkConfigurationWritesTheRecordAndReboots)
{
    Simulator sim({"--reboot-ms", "200", "--no-netcfg"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    ASSERT_EQ(Run("netconf"), 0) << Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));   // the controller's reboot
    std::string dump = CmdOutput({"--network", "127.0.0.1:" + std::to_string(sim.Port), "--net-read", "--net-dump"});
    EXPECT_NE(dump.find("10.1.2.3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("255.255.255.0"), std::string::npos) << dump;
}

TEST_F(TermScript, NetworkConfigurationOfAnotherSizeUsesTheDefaults)
{
    Simulator sim({"--netcfg-size", "100"});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    EXPECT_EQ(Run("netconf-bad"), 0) << Log();
}

TEST_F(TermScript, DiscoverKnowsItsOwnLinkAndRefusesAnother)
{
    Simulator sim({"--udp", "127.0.0.1:0", "--answers", "2", "--disc-linked"});
    ASSERT_GT(sim.Port, 0);
    ASSERT_GT(sim.UdpPort, 0);
    WriteIni(sim.Port);
    ExtraEnv = {"V560_DISCOVERY_TARGET=127.0.0.1:" + std::to_string(sim.UdpPort)};
    ASSERT_EQ(Run("discover-linked", {{"@PORT@", std::to_string(sim.Port)}}), 0) << Log();
    EXPECT_NE(Ini().find("LinkHost = \"127.0.0.1\""), std::string::npos) << Ini();
}

// The loopback address's own name, when its reverse lookup gives one that
// leads back to it ("localhost" on most systems); else "".
static std::string LoopbackName()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
        return "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0)
        return "";
    bool back = false;
    for (addrinfo* i = found; i; i = i->ai_next)
        back = back || reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr.s_addr == a.sin_addr.s_addr;
    freeaddrinfo(found);
    return back ? host : "";
}

// A link set up by the controller's host name is recognised as our own in
// the row that shows that name, and is neither refused nor moved.
TEST_F(TermScript, DiscoverKnowsItsOwnLinkByHostName)
{
    std::string name = LoopbackName();
    if (name.empty()) GTEST_SKIP() << "127.0.0.1 has no name that leads back to it";
    Simulator sim({"--udp", "127.0.0.1:0", "--answers", "1", "--disc-linked"});
    ASSERT_GT(sim.Port, 0);
    ASSERT_GT(sim.UdpPort, 0);
    WriteAll(Box / "v560term.ini", "[LINK]\nLinkUseNet=1\nLinkHost=\"" + name + "\"\nLinkTCPPort=" +
                                       std::to_string(sim.Port) + "\n\n[MISC]\nDefaultTalixVer=7\n");
    ExtraEnv = {"V560_DISCOVERY_TARGET=127.0.0.1:" + std::to_string(sim.UdpPort)};
    ASSERT_EQ(Run("discover-byname", {{"@PORT@", std::to_string(sim.Port)}, {"@NAME@", name}}), 0) << Log();
    EXPECT_NE(Ini().find("LinkHost = \"" + name + "\""), std::string::npos) << Ini();
}
