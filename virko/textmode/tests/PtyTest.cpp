// vtdemo in a real pseudo-terminal: the bytes it writes are replayed on a
// small terminal model and the screen text is checked; vrescomp's output is
// checked byte by byte.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "testkit/TempDir.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

// Passed to posix_spawn below so that the tools inherit the test's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

namespace {

// A terminal model: enough of xterm for what the framework sends.
class Term {
public:
    int W, H;
    // One entry per cell, row after row: cell (X, Y) stands at Y * W + X. Resize must therefore
    // copy cell by cell, because a new width moves every row after the first.
    std::vector<uint32_t> Alt;   // code points of the alternate screen
    bool InAlt = false, CursorOn = true;
    int CX = 0, CY = 0;
    std::string Main;            // text written to the main screen
    // Bytes of an escape sequence or a UTF-8 character that a read cut in two. They wait here for
    // the next Feed.
    std::string Pending;

    Term(int aW, int aH) : W(aW), H(aH), Alt(static_cast<size_t>(aW * aH), ' ') {}

    // Keeps the cells that the old and the new size share and fills the rest with blanks. The
    // cursor is not moved; if it now lies outside, Put draws nothing until the program places it
    // again.
    void Resize(int aW, int aH)
    {
        std::vector<uint32_t> n(static_cast<size_t>(aW * aH), ' ');
        for (int y = 0; y < std::min(H, aH); y++)
            for (int x = 0; x < std::min(W, aW); x++)
                n[static_cast<size_t>(y * aW + x)] = Alt[static_cast<size_t>(y * W + x)];
        W = aW;
        H = aH;
        Alt = n;
    }
    // There is no range check, so X must lie in 0 to W - 1 and Y in 0 to H - 1 of the present
    // size.
    uint32_t At(int X, int Y) const { return Alt[static_cast<size_t>(Y * W + X)]; }
    // Gives one character for each cell, with '?' for a code point from 0x80 on. A position found
    // in the string is thus also the screen column, which the tests rely on.
    std::string Row(int Y) const
    {
        std::string s;
        for (int x = 0; x < W; x++) {
            uint32_t c = At(x, Y);
            s += c < 0x80 ? static_cast<char>(c) : '?';
        }
        return s;
    }
    // Looks at the alternate screen row by row, so a text that runs on into the next row is not
    // found. Text printed after the program left that screen is in Main instead.
    bool Shows(const std::string& Text) const
    {
        for (int y = 0; y < H; y++)
            if (Row(y).find(Text) != std::string::npos)
                return true;
        return false;
    }

    // Takes whole items from the front of Pending and keeps an incomplete tail. If "\x1b[3;"
    // arrives first, Step returns 0 and the four bytes stay; when "5H" follows, the sequence is
    // complete and the cursor goes to row 2, column 4, counted from 0.
    void Feed(const std::string& Bytes)
    {
        Pending += Bytes;
        size_t i = 0;
        while (i < Pending.size()) {
            size_t n = Step(i);
            if (n == 0)
                break;
            i += n;
        }
        Pending.erase(0, i);
    }

private:
    void Put(uint32_t C)
    {
        // The main screen is kept as running text without positions, so cursor moves have no
        // effect on what Main holds.
        if (!InAlt) {
            Main += C < 0x80 ? static_cast<char>(C) : '?';
            return;
        }
        // At the right edge CX stops at W and further characters are dropped: the model does not
        // wrap. Drawing resumes once a CR or a cursor sequence moves CX back.
        if (CX < W && CY < H)
            Alt[static_cast<size_t>(CY * W + CX)] = C;
        if (CX < W)
            CX++;
    }

    // One item from Pending[I]; the number of bytes taken, 0 when incomplete.
    size_t Step(size_t I)
    {
        const std::string& p = Pending;
        unsigned char c = static_cast<unsigned char>(p[I]);
        if (c == 0x1B) {
            // A lone ESC at the end of the data may be the start of a sequence whose rest comes
            // with the next read.
            if (I + 1 >= p.size())
                return 0;
            // An ESC pair that does not open a CSI sequence is skipped as two bytes.
            if (p[I + 1] != '[')
                return 2;
            size_t j = I + 2;
            // A CSI sequence ends at its first byte from 0x40 to 0x7E; digits, ';' and '?' lie
            // below that range and belong to the parameters.
            while (j < p.size() && !(p[j] >= 0x40 && p[j] <= 0x7E))
                j++;
            if (j >= p.size())
                return 0;
            // For "\x1b[12;5H" at I = 0, j is 6: the parameters are "12;5", the final byte is 'H'
            // and seven bytes are taken.
            Csi(p.substr(I + 2, j - I - 2), p[j]);
            return j - I + 1;
        }
        if (c == '\r') {
            // On the main screen the CR makes the line end and the LF after it adds nothing, so
            // the CR LF that a terminal makes of a newline leaves a single '\n' in Main.
            CX = 0;
            if (!InAlt)
                Main += '\n';
            return 1;
        }
        if (c == '\n') {
            // On the bottom row the cursor stays where it is; the model does not scroll.
            if (InAlt && CY < H - 1)
                CY++;
            return 1;
        }
        if (c < 0x80) {
            Put(c);
            return 1;
        }
        // The lead byte of a UTF-8 character tells its length: below 0xE0 two bytes, below 0xF0
        // three, otherwise four.
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (I + n > p.size())
            return 0;
        // The shifted mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. E2 95 94 gives 2, then 0x95, then 0x2554, the double upper left
        // corner that the tests look for.
        uint32_t cp = c & (0x7F >> n);
        for (size_t k = 1; k < n; k++)
            cp = (cp << 6) | (static_cast<unsigned char>(p[I + k]) & 0x3F);
        Put(cp);
        return n;
    }

    // Acts on the few sequences that change what the tests look at. Others, such as colours, fall
    // through without effect, so no test can check them through this model.
    void Csi(const std::string& Params, char Final)
    {
        if (Params == "?1049" && Final == 'h') {
            // Entering the alternate screen clears it, so nothing from an earlier visit can
            // satisfy a later Shows.
            InAlt = true;
            std::fill(Alt.begin(), Alt.end(), ' ');
        } else if (Params == "?1049" && Final == 'l') {
            InAlt = false;
        } else if (Params == "?25") {
            CursorOn = Final == 'h';
        } else if (Final == 'H') {
            // The defaults make a bare "\x1b[H" go to the top left corner. The sequence counts
            // rows and columns from 1, the model from 0.
            int r = 1, col = 1;
            sscanf(Params.c_str(), "%d;%d", &r, &col);
            CY = r - 1;
            CX = col - 1;
        } else if (Final == 'J' && Params == "2") {
            std::fill(Alt.begin(), Alt.end(), ' ');
        }
    }
};

// Runs the demo program on the slave end of a pseudo-terminal while the test holds the master end.
// Nothing is read in the background: Screen and Status change only inside Pump, which Send, Until,
// Settle and Finish call. A test that looks at the screen without one of these sees the state of
// the last read.
class Demo {
public:
    Term Screen;
    // The test keeps Slave open too. That lets it ask for unread input and read the terminal modes
    // after the program has ended, and keeps the terminal from hanging up at that moment.
    int Master = -1, Slave = -1;
    pid_t Pid = -1;
    // The raw wait status, or -1 until the program has been reaped. Status < 0 therefore means
    // that no end has been seen yet.
    int Status = -1;
    struct termios Before;

    // Dir is the program's working folder and Env one extra NAME=value setting; an empty string
    // leaves either out. If openpty fails no program is started, Pid stays -1 and the waits of the
    // test run out.
    Demo(std::vector<std::string> Args, int W = 80, int H = 25, std::string Dir = "", std::string Env = "")
        : Screen(W, H)
    {
        struct winsize ws = {};
        ws.ws_col = static_cast<unsigned short>(W);
        ws.ws_row = static_cast<unsigned short>(H);
        if (openpty(&Master, &Slave, nullptr, nullptr, &ws) != 0)
            return;
        // Must come before the fork, because the program changes these modes and ExpectRestored
        // compares against them.
        tcgetattr(Slave, &Before);
        std::vector<std::string> argv{VTDEMO_PATH}, set{"TERM=xterm"};
        argv.insert(argv.end(), Args.begin(), Args.end());
        if (!Env.empty())
            set.push_back(Env);
        // Made before the fork: the child only sets up its terminal and execs.
        const testkit::Exec command(VTDEMO_PATH, argv, set);
        // The pty's ends are no other child's to hold.
        fcntl(Master, F_SETFD, FD_CLOEXEC);
        fcntl(Slave, F_SETFD, FD_CLOEXEC);
        Pid = testkit::Fork({Slave}, [&] {
            // TIOCSCTTY needs a session leader that has no controlling terminal yet, so setsid
            // comes first. With the pty as controlling terminal the program gets the signal for a
            // size change, and Ctrl+C would raise SIGINT if the program left that mode on.
            setsid();
            ioctl(Slave, TIOCSCTTY, 0);
            // The copies made by dup2 do not carry the close-on-exec flag, so these three survive
            // the exec while the original descriptor is closed by it.
            dup2(Slave, 0);
            dup2(Slave, 1);
            dup2(Slave, 2);
            // _exit ends the child without running the exit handlers and flushing the buffers it
            // copied from the test process.
            if (!Dir.empty() && chdir(Dir.c_str()) != 0)
                _exit(126);
            command.Run();
        });
    }
    ~Demo()
    {
        // Reached with a live program when a failed ASSERT left the test early. The Status check
        // matters: once reaped, the process ID may belong to another process.
        if (Pid > 0 && Status < 0) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        if (Master >= 0)
            close(Master);
        if (Slave >= 0)
            close(Slave);
    }

    void Send(const std::string& Bytes)
    {
        ssize_t n = write(Master, Bytes.data(), Bytes.size());
        (void)n;
        // Keys sent apart are read apart: a lone ESC waits 50 ms for more.
        // The next keys go only once the program has read these (a busy
        // machine may leave them waiting for a while) or has ended, and
        // 150 ms later.
        Until([this] {
            // FIONREAD on the slave end counts the input that the program has not read yet. An
            // error from ioctl also ends the wait, so it cannot use up the full 20 seconds.
            int unread = 0;
            return Status >= 0 || ioctl(Slave, FIONREAD, &unread) != 0 || unread == 0;
        }, 20000);
        // The condition is never true, so this lasts the full 150 ms. Unlike a plain sleep it
        // keeps reading, so the output has reached Screen when Send returns.
        Until([] { return false; }, 150);
    }

    // Reads output for Ms milliseconds, or until Done is true.
    template <class F> bool Until(F Done, int Ms = 5000)
    {
        // The steady clock keeps the limit right when the system time is set during a test.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        while (std::chrono::steady_clock::now() < end) {
            if (Done())
                return true;
            Pump(20);
        }
        // One last look: the final Pump may have brought what Done waits for just as the time ran
        // out.
        return Done();
    }
    // Reads until the program has been quiet for 200 ms.
    void Settle()
    {
        // The bound of 50 rounds ends the wait even for a program that keeps drawing.
        for (int i = 0; i < 50 && Pump(200); i++) {
        }
    }
    // Waits up to Ms for output, feeds one read of it to the model and then checks, without
    // waiting, whether the program has ended. The result tells only whether bytes came, so false
    // can mean a quiet program or one that is gone.
    bool Pump(int Ms)
    {
        bool got = false;
        struct pollfd p = {Master, POLLIN, 0};
        if (poll(&p, 1, Ms) > 0) {
            char buf[65536];
            ssize_t n = read(Master, buf, sizeof buf);
            if (n > 0) {
                Screen.Feed(std::string(buf, static_cast<size_t>(n)));
                got = true;
            }
        }
        // Once Status is set the process has been reaped and must not be waited for again.
        if (Status < 0 && Pid > 0) {
            int st;
            if (waitpid(Pid, &st, WNOHANG) == Pid)
                Status = st;
        }
        return got;
    }
    bool Finish()
    {
        bool ok = Until([&] { return Status >= 0; });
        // The program may write its last output between the read and the waitpid of the same Pump.
        // This extra round fetches it, so Main is complete when the tests search it.
        Pump(50);
        return ok;
    }
    // Gives -1 for a program killed by a signal and also for one still running, since a Status of
    // -1 does not count as a normal exit.
    int ExitCode() const { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }

    // The terminal is as it was before: main screen, cursor on, same modes.
    void ExpectRestored()
    {
        EXPECT_FALSE(Screen.InAlt);
        EXPECT_TRUE(Screen.CursorOn);
        struct termios after;
        ASSERT_EQ(tcgetattr(Slave, &after), 0);
        // The local flags hold echo, line mode and signal keys, the input flags the CR to LF
        // translation. A program that left raw mode on would differ here.
        EXPECT_EQ(after.c_lflag, Before.c_lflag);
        EXPECT_EQ(after.c_iflag, Before.c_iflag);
    }
};

// The bytes xterm sends for these keys. The 5 after the semicolon in Ctrl+F5 is the modifier for
// Ctrl.
const std::string Up = "\x1b[A", Right = "\x1b[C", F1 = "\x1bOP", F5 = "\x1b[15~", CtrlF5 = "\x1b[15;5~";
// Alt+X is ESC followed by the letter, so it begins like a lone Esc; the program can tell them
// apart only by what follows in time.
const std::string ShiftTab = "\x1b[Z", AltX = "\x1bx", Enter = "\r", Esc = "\x1b";

TEST(Vtdemo, KeysArriveAsFrameworkCodes)
{
    Demo d({"keys"});
    ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Keys"); }));
    EXPECT_TRUE(d.Screen.InAlt);
    d.Send(Up);
    d.Send("\x05");
    d.Send(ShiftTab);
    // The literal is split because a hex escape takes every hex digit that follows: "\x1b0" would
    // be a single character.
    d.Send("\x1b" "0");
    d.Send(F1);
    d.Send("\x03");   // Ctrl+C is a key, not the end
    d.Send(Esc);
    // Esc was sent last, so once its code 513 is on the screen the keys before it have been
    // handled too.
    ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("key 513"); }));
    EXPECT_TRUE(d.Screen.Shows("key 529"));
    EXPECT_LT(d.Status, 0) << "still running after Ctrl+C";
    d.Send(AltX);
    ASSERT_TRUE(d.Finish());
    EXPECT_EQ(d.ExitCode(), 0);
    // The codes stand in the order sent: Up and Ctrl+E both give 532, then Shift+Tab 271, Alt+0
    // 385, F1 514, Ctrl+C 529 and Esc 513.
    EXPECT_NE(d.Screen.Main.find("keys: 532 532 271 385 514 529 513"), std::string::npos) << d.Screen.Main;
    d.ExpectRestored();
}

TEST(Vtdemo, FramedWindowsSwitchAndMove)
{
    Demo d({"windows"});
    ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Two"); }));
    d.Settle();
    // Window 1 (5,3)-(35,13) inactive: single line, its number two cells
    // left of the corner; window 2 (30,8)-(70,20) active: double line.
    EXPECT_EQ(d.Screen.At(5, 3), 0x250Cu);
    // The right and bottom edges are exclusive. Window 1 from 5 to 35 has its last column at 34
    // and its number at 32; window 2 ends at (69, 19) and has its number at 67.
    EXPECT_EQ(d.Screen.At(34, 3), 0x2510u);
    EXPECT_EQ(d.Screen.At(32, 3), static_cast<uint32_t>('1'));
    EXPECT_EQ(d.Screen.At(30, 8), 0x2554u);
    EXPECT_EQ(d.Screen.At(69, 19), 0x255Du);
    EXPECT_EQ(d.Screen.At(67, 8), static_cast<uint32_t>('2'));
    EXPECT_NE(d.Screen.Row(24).find("Alt+X"), std::string::npos) << d.Screen.Row(24);
    d.Send(F5);
    // F5 makes window 1 the active one, which shows as its corner changing from a single to a
    // double line.
    ASSERT_TRUE(d.Until([&] { return d.Screen.At(5, 3) == 0x2554u; }));
    EXPECT_EQ(d.Screen.At(30, 8), static_cast<uint32_t>(' '));   // window 1, now on top, covers that corner
    // Ctrl+F5 starts moving the window, each Right shifts it by one column and Enter ends the
    // move. Columns 5 to 35 become 7 to 37, while window 2 keeps its place.
    d.Send(CtrlF5);
    d.Send(Right);
    d.Send(Right);
    d.Send(Enter);
    ASSERT_TRUE(d.Until([&] { return d.Screen.At(7, 3) == 0x2554u; }));
    d.Send(AltX);
    ASSERT_TRUE(d.Finish());
    EXPECT_NE(d.Screen.Main.find("window 1 7 3 37 13"), std::string::npos) << d.Screen.Main;
    EXPECT_NE(d.Screen.Main.find("window 2 30 8 70 20"), std::string::npos) << d.Screen.Main;
    d.ExpectRestored();
}

TEST(Vtdemo, CentredBoxFollowsTheTerminalSize)
{
    Demo d({"box", "3", "Title", "Hello box"});
    // Text 9 wide, 1 line: a box of 13 x 3 centred on 80 x 25.
    ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Hello box"); }));
    d.Settle();
    // The halves are rounded down: (80 - 13) / 2 = 33 and (25 - 3) / 2 = 11. The opposite corner
    // is then at 33 + 12 = 45 and 11 + 2 = 13.
    EXPECT_EQ(d.Screen.At(33, 11), 0x2554u);
    EXPECT_EQ(d.Screen.At(45, 13), 0x255Du);
    EXPECT_NE(d.Screen.Row(11).find("Title"), std::string::npos);
    EXPECT_NE(d.Screen.Row(12).find("Hello box"), std::string::npos);
    // The border and one blank precede the text: 33 + 2 = 35.
    EXPECT_EQ(d.Screen.Row(12).find("Hello box"), 35u);
    const std::string status = d.Screen.Row(24);
    EXPECT_NE(status.find("Enter OK"), std::string::npos) << status;
    EXPECT_NE(status.find("Esc Cancel"), std::string::npos) << status;

    struct winsize ws = {};
    ws.ws_col = 100;
    ws.ws_row = 30;
    // Setting the size on the master end makes the kernel send SIGWINCH to the program in the
    // foreground of this terminal.
    ASSERT_EQ(ioctl(d.Master, TIOCSWINSZ, &ws), 0);
    // The model must grow before the next Pump. At the old size Put would drop everything drawn
    // beyond column 80 or row 25.
    d.Screen.Resize(100, 30);
    // 13 x 3 centred on 100 x 30, the status line on the new bottom row.
    ASSERT_TRUE(d.Until([&] { return d.Screen.At(43, 13) == 0x2554u; }));
    // A wait of its own, since the status line may arrive in a later read than the box at (43,
    // 13).
    ASSERT_TRUE(d.Until([&] { return d.Screen.Row(29).find("Esc Cancel") != std::string::npos; }));
    d.Send(Esc);
    ASSERT_TRUE(d.Finish());
    EXPECT_NE(d.Screen.Main.find("result 2"), std::string::npos) << d.Screen.Main;
    d.ExpectRestored();
}

TEST(Vtdemo, FailedCheckIsShownThenTheTerminalIsRestored)
{
    Demo d({"check"});
    ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Warning"); }));
    d.Settle();
    EXPECT_TRUE(d.Screen.Shows("Check failed: ArgCount < 0"));
    d.Send(Esc);
    ASSERT_TRUE(d.Finish());
    // An exit status of 255 means that the program ended by itself; a death by signal would give
    // -1 here.
    EXPECT_EQ(d.ExitCode(), 255);
    // Being in Main, the message was written after the program left the alternate screen and so
    // remains visible to the user.
    EXPECT_NE(d.Screen.Main.find("ABNORMAL TERMINATION"), std::string::npos) << d.Screen.Main;
    d.ExpectRestored();
}

TEST(Vtdemo, ErrorBoxArgumentsAndClock)
{
    {
        Demo d({"error", "Disk full"});
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Disk full"); }));
        EXPECT_TRUE(d.Screen.Shows("Error"));
        d.Send(Enter);   // an error box answers only Esc
        d.Pump(100);
        // Proof that Enter did not close the box: the program has had time to react and has not
        // ended.
        EXPECT_LT(d.Status, 0);
        d.Send(Esc);
        ASSERT_TRUE(d.Finish());
        EXPECT_EQ(d.ExitCode(), 0);
    }
    {
        // The two files are empty because only their names matter. In the response file "-x" is
        // passed on as it is and the pattern becomes one argument per matching file, all ahead of
        // the "plain" that follows on the command line.
        testkit::TempDir dir;
        dir.Write("one.tlc", "");
        dir.Write("two.tlc", "");
        dir.Write("resp", "-x\n" + dir.Path() + "/*.tlc\n");
        Demo d({"args", "@" + dir.Path() + "/resp", "plain"});
        ASSERT_TRUE(d.Finish());
        EXPECT_NE(d.Screen.Main.find("arg: -x\narg: " + dir.Path() + "/one.tlc\narg: " + dir.Path() +
                                     "/two.tlc\narg: plain"),
                  std::string::npos)
            << d.Screen.Main;
        // The vector made from the response file goes with the program (a
        // leak would end a sanitizer build's program with an error).
        EXPECT_EQ(d.ExitCode(), 0);
    }
    {
        Demo d({"clock"});
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Clock"); }));
        // Until looks again after each Pump of at most 20 ms, so a text that stands for a moment
        // is still caught.
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("seconds 2"); }, 6000));
        struct winsize ws = {};
        ws.ws_col = 90;
        ws.ws_row = 30;
        ASSERT_EQ(ioctl(d.Master, TIOCSWINSZ, &ws), 0);
        d.Screen.Resize(90, 30);
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("size 90 30"); }));
        d.Send(AltX);
        ASSERT_TRUE(d.Finish());
        EXPECT_NE(d.Screen.Main.find("size 90 30"), std::string::npos) << d.Screen.Main;
        EXPECT_NE(d.Screen.Main.find("seconds "), std::string::npos) << d.Screen.Main;
        d.ExpectRestored();
    }
}

// Asked for their usage, both tools print it on standard output and end
// with 0; the demo does not start (it would take the terminal and wait for
// keys).
TEST(Tools, HelpPrintsTheUsageAndSucceeds)
{
    testkit::TempDir dir;
    const struct {
        std::string Prog, Name;
    } rows[] = {{VTDEMO_PATH, "vtdemo"}, {VRESCOMP_PATH, "vrescomp"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        const std::string out = dir.Path() + "/" + r.Name + ".txt";
        // argv needs writable characters, so both strings are local copies that must live until
        // the spawn is done.
        std::string prog = r.Prog, help = "--help";
        char* argv[] = {prog.data(), help.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Standard error is thrown away, so a usage text printed there would leave the file empty
        // and fail the check below.
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid;
        // posix_spawn returns the error number itself, not -1 with errno set.
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_EQ(rc, 0);
        // A bound against a demo that started and waits for keys.
        EXPECT_EQ(testkit::WaitEnd(pid, 20), "exit 0");
        std::ifstream f(out);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(text.rfind("usage: " + r.Name + " ", 0), 0u) << text;
    }
}

// vrescomp's output, byte by byte: the header, the message collection at 12
// (class 19, count, delta, limit, owner flag, bare items, duplicates flag)
// and the index after it.
TEST(Vrescomp, WritesTheResourceLayout)
{
    testkit::TempDir dir;
    // The file itself holds 7 b\x01\\, as the C++ literal doubles each backslash. The comment and
    // the empty line yield no message; the escapes become the byte 1 and one backslash.
    std::string list = dir.Write("m.txt", "# comment\n\n5 a\n7 b\\x01\\\\\n");
    std::string out = dir.Path() + "/out.res";
    // Runs vrescomp and returns its exit status, or -1 if it could not be started or did not end
    // by exiting. Args is a copy because argv points into its strings, which must be writable and
    // stay alive.
    auto run = [&](std::vector<std::string> Args) {
        std::vector<char*> argv;
        std::string prog = VRESCOMP_PATH;
        argv.push_back(prog.data());
        for (auto& a : Args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            return -1;
        const std::string end = testkit::WaitEnd(pid, 60);
        EXPECT_EQ(end.rfind("did not end", 0), std::string::npos) << "vrescomp " << end;
        // The number begins after the five characters of "exit ", so "exit 1" gives 1.
        return end.rfind("exit ", 0) == 0 ? std::stoi(end.substr(5)) : -1;
    };
    ASSERT_EQ(run({out, "PROGRAM.Messages=" + list}), 0);
    std::ifstream f(out, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto b = [](std::initializer_list<int> L) {
        std::string s;
        for (int v : L)
            s += static_cast<char>(v);
        return s;
    };
    // Each message is a 16-bit length, the text, a NUL and its 16-bit number. The 16 bytes ahead
    // of them, items of 6 and 8 bytes and the 2-byte flag make 32.
    std::string object = b({19, 0, 2, 0, 0, 0, 50, 0, 0, 0, 100, 0, 0, 0, 1, 0, 1, 0, 'a', 0, 5, 0, 3, 0, 'b', 1, '\\',
                            0, 7, 0, 0, 0});
    // The entry holds the name's length 16, the name with its NUL, and then the object's position
    // 12 and its size.
    std::string index = b({33, 0, 1, 0, 0, 0, 20, 0, 0, 0, 40, 0, 0, 0, 1, 0, 32, 0, 16, 0}) + "PROGRAM.Messages" +
                        b({0, 12, 0, 0, 0, static_cast<int>(object.size()), 0, 0, 0, 0, 0});
    // With an object of 32 bytes the index starts at 44; its 47 bytes make a total of 91. The
    // expected header writes each of these numbers as one byte and three zeros, so a longer test
    // list must keep the total below 256.
    uint32_t indexPos = 12 + static_cast<uint32_t>(object.size());
    uint32_t total = indexPos + static_cast<uint32_t>(index.size());
    std::string expect = "Zelv" + b({static_cast<int>(total), 0, 0, 0, static_cast<int>(indexPos), 0, 0, 0}) +
                         object + index;
    EXPECT_EQ(bytes, expect);

    // Bad lists: an error, and no output file.
    struct {
        const char* What;
        // A std::string with a given length, because one case has a NUL in the middle and a plain
        // literal would stop there. The number 70000 is refused since a message number has 16
        // bits, at most 65535.
        std::string Text;
    } bad[] = {
        {"no number", "x text\n"},
        {"number too large", "70000 text\n"},
        {"no blank", "12\n"},
        {"twice", "1 a\n1 b\n"},
        {"bad escape", "1 a\\q\n"},
        {"a NUL byte, which would cut the message", std::string("1 a\0b\n", 6)},
    };
    for (const auto& c : bad) {
        std::string in = dir.Write("bad.txt", c.Text);
        std::string res = dir.Path() + "/bad.res";
        EXPECT_EQ(run({res, "PROGRAM.Messages=" + in}), 1) << c.What;
        // The same output name serves all cases, so a file left by one of them would make the
        // later ones fail as well.
        EXPECT_NE(access(res.c_str(), F_OK), 0) << c.What;
    }
    EXPECT_EQ(run({dir.Path() + "/x.res", "PROGRAM.Messages=" + dir.Path() + "/missing.txt"}), 1);
    EXPECT_EQ(run({dir.Path() + "/x.res", "noequals"}), 1);

    // A name given twice would keep only what came last: an error, and no
    // output file.
    std::string other = dir.Write("other.txt", "9 c\n");
    // The third case is a clash without a repeated argument: --password-windows brings its own
    // entry under the name that the list was given.
    struct {
        const char* What;
        std::vector<std::string> Args;
    } twice[] = {
        {"one list name twice", {"PROGRAM.Messages=" + list, "PROGRAM.Messages=" + other}},
        {"the password windows twice", {"--password-windows", "--password-windows"}},
        {"a list under a password window's name", {"PASSWORD.Editorwindow=" + list, "--password-windows"}},
    };
    for (const auto& c : twice) {
        std::string res = dir.Path() + "/twice.res";
        std::vector<std::string> args = {res};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        EXPECT_EQ(run(args), 1) << c.What;
        EXPECT_NE(access(res.c_str(), F_OK), 0) << c.What;
    }
}

} // namespace

namespace {

TEST(Vtdemo, EditItemsRefuseKeysAndHidePasswords)
{
    {
        Demo d({"edit", "password"});
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Password"); }));
        bool leaked = false;
        for (char c : std::string("secret")) {
            d.Send(std::string(1, c));
            // Looked at after each key, since a later key could paint over a leak. The shorter
            // text catches one from the fourth letter on.
            leaked = leaked || d.Screen.Shows("secret") || d.Screen.Shows("secr");
        }
        d.Settle();
        EXPECT_TRUE(d.Screen.Shows("******"));
        EXPECT_FALSE(leaked);
        d.Send(Enter);
        ASSERT_TRUE(d.Finish());
        // The demo prints stars for the value too, so the password is missing from the main screen
        // as well.
        EXPECT_NE(d.Screen.Main.find("value: ******"), std::string::npos) << d.Screen.Main;
        EXPECT_EQ(d.Screen.Main.find("secret"), std::string::npos);
        d.ExpectRestored();
    }
    {
        Demo d({"edit", "long", "0", "100"});
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Number"); }));
        d.Send("-1234567");   // "-" refused with Min 0; six digits fit
        d.Send(Enter);
        // The upper limit is checked on Enter, not while typing: 123456 may stand in the field
        // although it is above 100.
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("The value must not be above 100"); }))
            << d.Screen.Row(11) << "\n" << d.Screen.Row(12) << "\n" << d.Screen.Row(13);
        d.Send(Esc);   // closes the error box
        d.Settle();
        EXPECT_TRUE(d.Screen.Shows("123456"));
        d.Send(Esc);   // leaves the field
        ASSERT_TRUE(d.Finish());
        EXPECT_NE(d.Screen.Main.find("aborted"), std::string::npos) << d.Screen.Main;
    }
    {
        Demo d({"edit", "filename"});
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("File"); }));
        // The backslash, the colon and the comma are refused one by one, while the letters around
        // them are taken.
        d.Send("a\\b:c,d");
        d.Send(Enter);
        ASSERT_TRUE(d.Finish());
        EXPECT_NE(d.Screen.Main.find("value: abcd"), std::string::npos) << d.Screen.Main;
    }
}

TEST(Vtdemo, ListBoxScrolls)
{
    Demo d({"list", "20"});
    ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Line 5"); }));
    d.Settle();
    EXPECT_FALSE(d.Screen.Shows("Line 6"));   // a title row and five lines
    for (int i = 0; i < 5; i++)
        d.Send("\x1b[B");   // Down
    d.Settle();
    EXPECT_TRUE(d.Screen.Shows("Line 6"));
    EXPECT_FALSE(d.Screen.Shows("Line 1 "));   // scrolled by one
    d.Send("\x1b[F");   // End
    d.Settle();
    EXPECT_TRUE(d.Screen.Shows("Line 20"));
    EXPECT_FALSE(d.Screen.Shows("Line 15"));
    d.Send(Enter);
    ASSERT_TRUE(d.Finish());
    EXPECT_NE(d.Screen.Main.find("current: 20"), std::string::npos) << d.Screen.Main;
    d.ExpectRestored();
}

} // namespace

namespace {

// The resource file is outside data: a damaged one ends the program with a
// clear message before the screen is touched; one planted in the working
// folder is not read in place of the program's own.
TEST(Vtdemo, ResourceFileSearchAndDamage)
{
    testkit::TempDir dir;
    // The header gives a total size of 16 and an index position of 255, which lies beyond it. The
    // length 12 is needed because the literal contains NUL bytes.
    dir.Write("vtdemo.res", std::string("Zelv\x10\0\0\0\xff\0\0\0", 12));
    {
        // Here the damaged file lies in the working folder and VTDEMOPATH is not set by the test;
        // the run must succeed, which shows that the file was not used.
        Demo d({"args", "x"}, 80, 25, dir.Path());
        ASSERT_TRUE(d.Finish());
        EXPECT_EQ(d.ExitCode(), 0);
        EXPECT_NE(d.Screen.Main.find("arg: x"), std::string::npos) << d.Screen.Main;
    }
    {
        Demo d({"args", "x"}, 80, 25, "", "VTDEMOPATH=" + dir.Path());
        ASSERT_TRUE(d.Finish());
        EXPECT_EQ(d.ExitCode(), 255);
        EXPECT_NE(d.Screen.Main.find("Cannot open resource file"), std::string::npos) << d.Screen.Main;
        // The error must come before the program does its work, so none of its normal output may
        // appear.
        EXPECT_EQ(d.Screen.Main.find("arg: x"), std::string::npos);
        d.ExpectRestored();
    }
    {
        testkit::TempDir other;
        other.Write("vtdemo.res", "");   // empty: no messages in it
        Demo d({"args", "x"}, 80, 25, "", "VTDEMOPATH=" + other.Path());
        ASSERT_TRUE(d.Finish());
        EXPECT_EQ(d.ExitCode(), 255);
        // An empty file gets past opening, unlike the damaged one, and fails later when the
        // messages are looked up; hence the different text.
        EXPECT_NE(d.Screen.Main.find("Missing resource: PROGRAM.Messages"), std::string::npos) << d.Screen.Main;
        d.ExpectRestored();
    }
}

} // namespace

namespace {

// With its input at end of file, waiting for a key still sleeps between
// looks instead of spinning.
TEST(Vtdemo, InputAtItsEndDoesNotSpin)
{
    // Built before the fork, so that the child does not have to allocate memory between fork and
    // exec.
    std::vector<char*> argv;
    std::string prog = VTDEMO_PATH, keys = "keys";
    argv.push_back(prog.data());
    argv.push_back(keys.data());
    argv.push_back(nullptr);
    pid_t pid = testkit::Fork({}, [&] {
        // Reading /dev/null gives end of file at once, every time, so a loop that does not sleep
        // would use the processor without pause.
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        // A failed exec ends the child with 127. It then was not killed by a signal, and the check
        // below fails instead of measuring nothing.
        _exit(127);
    });
    ASSERT_GE(pid, 0);
    usleep(1000000);
    kill(pid, SIGKILL);
    int status = 0;
    struct rusage use;
    // wait4 reports the processor time of this one child, where the total for all children would
    // include those of earlier tests.
    ASSERT_EQ(wait4(pid, &status, 0, &use), pid);
    // A signal as the cause of death shows that the program was still running after the second.
    // Had it ended by itself, the kill would have left its exit status unchanged.
    ASSERT_TRUE(WIFSIGNALED(status)) << "still waiting for a key";
    // User and system time together, in seconds. A spinning program would use close to the whole
    // second; half of it is the limit.
    double cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpu, 0.5);
}

} // namespace

namespace {

TEST(Vtdemo, MenuBarPullDownsAndValues)
{
    Demo d({"menu"});
    ASSERT_TRUE(d.Until([&] { return d.Screen.Row(0).find("Values") != std::string::npos; }));
    d.Settle();
    EXPECT_EQ(d.Screen.Row(0).find("File"), 2u);
    d.Send(Enter);   // the pull-down opens under its bar entry
    ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Export"); }));
    d.Settle();
    // The bar fills row 0, so the frame of the pull-down begins in row 1.
    EXPECT_EQ(d.Screen.At(1, 1), 0x2554u);
    EXPECT_NE(d.Screen.Row(2).find("Open"), std::string::npos);
    EXPECT_NE(d.Screen.Row(4).find("Export  F3"), std::string::npos) << d.Screen.Row(4);
    d.Send("s");   // hot letter
    d.Send("\x1bOR");   // F3, the accelerator of Export, from the bar
    d.Send("\x1bv");   // Alt+V opens Values
    ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Number"); }));
    d.Settle();
    EXPECT_TRUE(d.Screen.Shows("!!!"));   // 1234 in three digits
    EXPECT_TRUE(d.Screen.Shows("FF"));
    d.Send("n");   // edit the number in place
    d.Send("42");
    d.Send(Enter);
    d.Send("\x1bv");
    d.Send("m");   // the toggle steps to its next choice
    d.Send(Esc);
    ASSERT_TRUE(d.Finish());
    const std::string& out = d.Screen.Main;
    // One line for each choice, in the order of the keys: "s" gives 12, F3 13, "n" 20 and "m" 23.
    EXPECT_NE(out.find("chosen: 12\nchosen: 13\nchosen: 20\nchosen: 23\n"), std::string::npos) << out;
    EXPECT_NE(out.find("number: 42"), std::string::npos) << out;
    EXPECT_NE(out.find("hex: FF"), std::string::npos) << out;
    EXPECT_NE(out.find("mode: 1"), std::string::npos) << out;
    d.ExpectRestored();
}

TEST(Vtdemo, ChoiceAndYesNo)
{
    {
        Demo d({"yesno", "Really?"});
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Really?"); }));
        d.Send("\x1b[B");
        d.Send(Enter);
        ASSERT_TRUE(d.Finish());
        EXPECT_NE(d.Screen.Main.find("result 1"), std::string::npos) << d.Screen.Main;
    }
    {
        Demo d({"choice", "Pick", "red\ngreen\n@blue"});
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("green"); }));
        // The '@' in the list marks the letter after it as hot. The letter alone chooses and ends
        // the box, without Enter, and the third line gives result 3.
        d.Send("b");   // hot letter
        ASSERT_TRUE(d.Finish());
        EXPECT_NE(d.Screen.Main.find("result 3"), std::string::npos) << d.Screen.Main;
    }
}

} // namespace

namespace {

// Takes ints so that characters XORed with a number and values above 127 can stand in one list;
// each is cut to one byte.
std::string Bytes(std::initializer_list<int> L)
{
    std::string s;
    for (int v : L)
        s += static_cast<char>(v);
    return s;
}

std::string ReadFile(const std::string& Path)
{
    // A file that cannot be opened reads as an empty string, so the callers notice it through the
    // size or content they expect.
    std::ifstream f(Path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Types Text one key at a time and tells whether Secret ever showed.
bool TypeAndWatch(Demo& D, const std::string& Text, const std::string& Secret)
{
    bool seen = false;
    for (char c : Text) {
        D.Send(std::string(1, c));
        // Send has already read the output of the following 150 ms, so this look sees what the
        // program drew for the key.
        seen = seen || D.Screen.Shows(Secret);
    }
    return seen;
}

TEST(Vtdemo, LoginAgainstAPasswordFile)
{
    testkit::TempDir dir;
    // One user: ID "ann", name "Ann", password "pw1", level 3, scrambled
    // with the addend 9; the level is stored XOR the password's length.
    std::string pw = dir.Write("pw", Bytes({225, 0, 1, 0, 0, 0, 10, 0, 0, 0, 50, 0, 0, 0, 1, 0, 224, 0,
                                            3, 0, 'A' ^ 9, 'n' ^ 10, 'n' ^ 11, 0,
                                            3, 0, 'a' ^ 9, 'n' ^ 10, 'n' ^ 11, 0,
                                            3, 0, 'p' ^ 9, 'w' ^ 10, '1' ^ 11, 0,
                                            0, 0, 0, 0, 0, 0}));
    std::string log = dir.Path() + "/log";
    {
        // The addend must be the 9 with which the file above was scrambled, or the stored ID and
        // password would not match what is typed.
        Demo d({"login", pw, log}, 80, 25, "", "VIRKO_SCRAMBLE=9");
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("User ID"); }));
        d.Send("ann\r");
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Password"); }));
        EXPECT_FALSE(TypeAndWatch(d, "pw1", "pw1"));
        EXPECT_TRUE(d.Screen.Shows("***"));
        d.Send(Enter);
        ASSERT_TRUE(d.Finish());
        EXPECT_NE(d.Screen.Main.find("user: ann Ann 3"), std::string::npos) << d.Screen.Main;
        d.ExpectRestored();
    }
    std::string rec = ReadFile(log);
    // Class 226, name and ID scrambled, level XOR the ID's length, the time,
    // event 0 (login).
    const std::string head = Bytes({226, 0, 3, 0, 'A' ^ 9, 'n' ^ 10, 'n' ^ 11, 0, 3, 0, 'a' ^ 9, 'n' ^ 10, 'n' ^ 11, 0,
                                    0, 0, 0, 0});
    // The head is 2 + 6 + 6 + 4 = 18 bytes, the whole record 30. The eight bytes of the time
    // differ from run to run and are left out of the comparisons.
    ASSERT_EQ(rec.size(), head.size() + 8 + 4);
    EXPECT_EQ(rec.substr(0, head.size()), head);
    EXPECT_EQ(rec.substr(head.size() + 8), Bytes({0, 0, 0, 0}));
    {
        Demo d({"login", pw, log}, 80, 25, "", "VIRKO_SCRAMBLE=9");
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("User ID"); }));
        d.Send("ann\r");
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Password"); }));
        d.Send("nope\r");
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Login refused"); }));
        d.Send(Esc);
        ASSERT_TRUE(d.Finish());
        EXPECT_NE(d.Screen.Main.find("user: none"), std::string::npos) << d.Screen.Main;
    }
    std::string both = ReadFile(log);
    // The refused login is appended to the first record. Its name is empty and takes 3 bytes, a
    // length and a NUL, so it is 27 bytes long and the log 57.
    ASSERT_EQ(both.size(), rec.size() + 2 + 3 + 6 + 4 + 8 + 4);
    EXPECT_EQ(both.substr(rec.size(), 15), Bytes({226, 0, 0, 0, 0, 3, 0, 'a' ^ 9, 'n' ^ 10, 'n' ^ 11, 0, 3, 0, 0, 0}));
    EXPECT_EQ(both.substr(both.size() - 4), Bytes({2, 0, 0, 0}));
}

TEST(Vtdemo, PasswordEditorWritesAFileThatLoginAccepts)
{
    testkit::TempDir dir;
    std::string pw = dir.Path() + "/pw";
    {
        Demo d({"pwedit", pw});
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Users"); }));
        d.Send("\x1b[2~");   // Ins: a new entry
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Level"); }));
        // In the entry window a hot letter chooses the field; the text sent next fills it and its
        // CR ends the input.
        d.Send("u");
        d.Send("bob\r");
        d.Send("n");
        d.Send("Bob\r");
        d.Send("p");
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Login"); }));
        EXPECT_FALSE(TypeAndWatch(d, "s3cr", "s3cr"));
        d.Send(Enter);
        d.Send("l");
        d.Send("7\r");
        d.Settle();
        EXPECT_FALSE(d.Screen.Shows("s3cr"));
        // Eight stars stand for a password of four characters, so the display does not give away
        // its length.
        EXPECT_TRUE(d.Screen.Shows("********"));
        d.Send("\x1b[21~");   // F10: the entry is taken
        ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("bob"); }));
        d.Settle();
        EXPECT_FALSE(d.Screen.Shows("s3cr"));
        d.Send("\x1b[21~");   // F10: the file is written
        ASSERT_TRUE(d.Finish());
        EXPECT_NE(d.Screen.Main.find("changed"), std::string::npos) << d.Screen.Main;
        // The word "unchanged" contains "changed", so the check above alone would accept both
        // results.
        EXPECT_EQ(d.Screen.Main.find("unchanged"), std::string::npos) << d.Screen.Main;
    }
    EXPECT_EQ(ReadFile(pw).find("s3cr"), std::string::npos);   // scrambled in the file
    // Neither this run nor the editor is given a scramble setting by the test, so both work with
    // the same one. The empty log name means that no log is written.
    Demo d({"login", pw, ""});
    ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("User ID"); }));
    d.Send("bob\r");
    ASSERT_TRUE(d.Until([&] { return d.Screen.Shows("Password"); }));
    d.Send("s3cr\r");
    ASSERT_TRUE(d.Finish());
    EXPECT_NE(d.Screen.Main.find("user: bob Bob 7"), std::string::npos) << d.Screen.Main;
}

} // namespace
