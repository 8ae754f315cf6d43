// The terminal that INT, TERM or HUP ends: it ends by that signal, as before,
// its private temporary folder (the logs in it) goes with it, and the serial
// lines it holds are given back.
#include "UiHarness.h"

#include <sys/ioctl.h>
#include <termios.h>

#include "testkit/fork.h"

namespace {

// The names in a folder, "." and ".." left out.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// True once the temporary folder holds the folder of the logs with a log in it.
bool LogsMade(const std::string& tmp)
{
    for (const std::string& own : Entries(tmp))
        for (const std::string& logs : Entries(tmp + "/" + own))
            if (!Entries(tmp + "/" + own + "/" + logs).empty()) return true;
    return false;
}

TEST_F(TermScript, ASignalTakesTheTemporaryFolderAlong)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        WriteIni(1);
        Child c = Start("", {});
        ASSERT_GT(c.Pid, 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!LogsMade(Box / "tmp") && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(LogsMade(Box / "tmp")) << "no logs after 60 s";
        kill(c.Pid, sig);
        EXPECT_EQ(WaitExit(c.Pid, 60), -2000 - sig) << Log();
        EXPECT_EQ(Entries(Box / "tmp"), std::vector<std::string>{});
    }
}

// The link's line (the simulator's pty, opened inside the controller
// library) and the Comm page's line (the simulator's console pty), both held
// for the terminal's own use, are given back when a signal ends it: an
// ordinary user, whom the kernel does not let past a line held so (root it
// does), then opens them, while the simulator still holds their other ends.
TEST_F(TermScript, ASignalGivesTheSerialLinesBack)
{
    const bool root = geteuid() == 0;
    if (root && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "root is let past a line held for exclusive use, and setpriv is missing";
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        unlink((Box / "held.txt").c_str());
        Simulator sim({"--pty", "--pty-file", Box / "pty.txt", "--console-pty"});
        const std::string link = ReadAll(Box / "pty.txt"), comm = sim.ConsolePty;
        ASSERT_FALSE(link.empty());
        ASSERT_FALSE(comm.empty());
        // The test's own look at the lines, taken before the terminal holds
        // them: the flag is the line's, whoever set it.
        struct Look {
            std::string Path;
            int Fd;
            int Exclusive() const
            {
                int on = -1;
                return ioctl(Fd, TIOCGEXCL, &on) == 0 ? on : -1;
            }
        } looks[] = {{link, open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)},
                     {comm, open(comm.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)}};
        for (const Look& l : looks) ASSERT_GE(l.Fd, 0) << l.Path << ": " << std::strerror(errno);
        WriteAll(Box / "v560term.ini", "[LINK]\nLinkUseNet=0\nLinkPort=\"COM5\"\nLinkBaud=38400\n\n[COMM]\n"
                                       "CommUseNet=0\nCommPort=\"COM6\"\nCommTermChar=\"13\"\n\n[MISC]\n"
                                       "DefaultTalixVer=7\n");
        ExtraEnv = {"V560_COM5=" + link, "V560_COM6=" + comm};
        Child c = Start("serial-held", {});
        ASSERT_GT(c.Pid, 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (access((Box / "held.txt").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end &&
               waitpid(c.Pid, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (access((Box / "held.txt").c_str(), F_OK) != 0) {
            kill(c.Pid, SIGKILL);
            WaitExit(c.Pid, 60);
            for (const Look& l : looks) close(l.Fd);
            FAIL() << "the lines were not connected\n" << Log();
        }
        for (const Look& l : looks) EXPECT_EQ(l.Exclusive(), 1) << l.Path << ": the terminal does not hold it";
        kill(c.Pid, sig);
        EXPECT_EQ(WaitExit(c.Pid, 60), -2000 - sig) << Log();
        for (const Look& l : looks) EXPECT_EQ(l.Exclusive(), 0) << l.Path << ": left held";

        // The ordinary user's v560cmd on the link's line finds the controller.
        if (root) {
            for (const Look& l : looks) ASSERT_EQ(chown(l.Path.c_str(), 65534, 65534), 0);
        }
        std::vector<std::string> args = {V560CMD_PATH, "--serial", link + ":38400", "--sysinfo"};
        if (root) args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
        testkit::AddSanitizerOptions(env);
        unlink((Box / "cmd-err.txt").c_str());
        Child cmd = Spawn(args, env, true, Box / "cmd-err.txt");
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(cmd.Out, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
        close(cmd.Out);
        EXPECT_EQ(WaitExit(cmd.Pid, 60), 0) << out << ReadAll(Box / "cmd-err.txt");
        EXPECT_EQ(ReadAll(Box / "cmd-err.txt"), "");
        // The Comm page's line opens for the same user.
        pid_t child = testkit::Fork({}, [&] {
            if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(200);
            const int fd = open(comm.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            _exit(fd >= 0 ? 0 : errno);
        });
        ASSERT_GT(child, 0);
        EXPECT_EQ(testkit::WaitEnd(child, 30), "exit 0") << "(an exit code is the open's errno; " << EBUSY
                                                          << " is EBUSY)";
        for (const Look& l : looks) close(l.Fd);
    }
}

// INT, TERM or HUP 2 s into Send Operating System on the serial line: the
// terminal says on standard error why it waits before it ends and how long
// (the line is kept silent until the controller has dropped the frame cut
// on it, at most 6.5 s), then ends by that signal. The controller's quiet
// time is its 4 s frame time, 1 s, and the line time of the 8 KB the line
// may still hold: 6.4 s at 57600 baud, said as 7 s; 13.5 s at 9600, longer
// than the terminal waits, said as 14 s.
TEST_F(TermScript, ASignalAmidASendSaysWhyTheTerminalWaitsAndHowLong)
{
    const std::string Said = "v560term: ended by a signal amid Send Operating System: the controller did not receive "
                             "the request under way whole and does not take it; the line is kept silent for ";
    const struct {
        int Signal;
        const char* Baud;
        std::string Words;
    } rows[] = {
        {SIGTERM, "57600", Said + "7 s first, so that the controller drops the part it got\n"},
        {SIGINT, "57600", Said + "7 s first, so that the controller drops the part it got\n"},
        {SIGHUP, "9600", Said + "7 s first; at 9600 baud the controller may need 14 s to drop the part it got, and "
                                "the next program on the line waits for the rest\n"},
    };
    WriteAll(Box / "os.bin", std::string(1024 * 1024, '\x5a'));
    for (const auto& r : rows) {
        SCOPED_TRACE(strsignal(r.Signal));
        ::remove((Box / "at-cut.txt").c_str());
        ::remove((Box / "stderr.txt").c_str());
        Simulator sim({"--pty", "--pty-file", Box / "pty.txt", "--baud", r.Baud});
        const std::string pty = ReadAll(Box / "pty.txt");
        ASSERT_FALSE(pty.empty());
        WriteAll(Box / "v560term.ini", std::string("[LINK]\nLinkUseNet=0\nLinkPort=\"COM5\"\nLinkBaud=") + r.Baud +
                                           "\n\n[MISC]\nDefaultTalixVer=7\n");
        ExtraEnv = {"V560_COM5=" + pty};
        Child c = Start("cut-line-send", {{"@END@", "sleep 60000"}});
        ASSERT_GT(c.Pid, 0);
        struct stat st {};
        for (int i = 0; i < 9000 && stat((Box / "at-cut.txt").c_str(), &st) != 0 &&
                        waitpid(c.Pid, nullptr, WNOHANG) == 0;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(c.Pid, r.Signal);
        EXPECT_EQ(WaitExit(c.Pid, 60), -2000 - r.Signal) << Log();
        ASSERT_EQ(access((Box / "at-cut.txt").c_str(), F_OK), 0) << "the send was never under way\n" << Log();
        // Said once, on a line of its own.
        const std::string log = Log();
        const size_t at = log.find(r.Words);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_TRUE(at == 0 || at == std::string::npos || log[at - 1] == '\n') << log;
        EXPECT_EQ(log.find("v560term: ended by a signal", at + 1), std::string::npos) << log;
    }
}

}  // namespace
