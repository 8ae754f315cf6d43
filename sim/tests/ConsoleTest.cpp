// The simulated controller console: line ends, echo, log and the commands
// that shape its answers, over TCP and over its pseudo-terminal.
#include "sim/SimConsole.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "testkit/TempDir.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns a connected loopback socket that the caller closes, or -1 when the connection is refused
// or fails.
int ConnectTo(uint16_t Port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// A failed assertion returns from this helper alone; the calling test goes on and is marked as
// failed.
void Put(int Fd, const std::string& Data) { ASSERT_EQ(write(Fd, Data.data(), Data.size()), ssize_t(Data.size())); }

// Reads until Want bytes came, the peer closed, or 10 s passed. Closed is
// set when the peer closed.
std::string Take(int Fd, size_t Want, bool* Closed = nullptr)
{
    std::string got;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    char buf[65536];
    while (got.size() < Want && Clock::now() < deadline) {
        pollfd p{Fd, POLLIN, 0};
        // Short waits let the loop look at the deadline again while the peer is silent.
        if (poll(&p, 1, 100) <= 0)
            continue;
        // Never reads beyond Want, so later bytes stay for the next Take. The tests rely on this
        // when they split one answer over two calls.
        ssize_t n = read(Fd, buf, std::min(sizeof buf, Want - got.size()));
        if (n <= 0) {
            if (Closed)
                *Closed = true;
            break;
        }
        got.append(buf, size_t(n));
    }
    return got;
}

std::string ReadFile(const std::string& Path)
{
    std::ifstream f(Path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Seven digits, a space, these 54 letters and CR LF make a burst line of 64 bytes.
const std::string Letters54 = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzab";

} // namespace

TEST(SimConsole, BurstTextIsCutAtTheCount)
{
    const std::string line0 = "0000000 " + Letters54 + "\r\n";
    const std::string line1 = "0000001 " + Letters54 + "\r\n";
    struct Case {
        size_t N;
        std::string Want;
    } cases[] = {
        {0, ""},
        {5, "00000"},
        {64, line0},
        {70, line0 + "000000"},
        {128, line0 + line1},
        {129, line0 + line1 + "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sim::Console::Burst(c.N), c.Want) << c.N;
    // Line 12345 starts at byte 12345 * 64 with its own number.
    std::string big = sim::Console::Burst(1 << 20);
    ASSERT_EQ(big.size(), size_t(1) << 20);
    EXPECT_EQ(big.substr(12345 * 64, 10), "0012345 ab");
    EXPECT_EQ(big.substr((1 << 20) - 2), "\r\n"); // 16384 whole lines
    EXPECT_EQ(sim::Console::Burst((1 << 20) + 1).substr(1 << 20), "0");
}

// A command counts only in its exact form: "burst" with a bad or extra argument and "Close" with a
// capital are echoed like other text.
TEST(SimConsole, AnswersByLine)
{
    struct Case {
        std::string Line, First;
        bool Close;
    } cases[] = {
        {"hello", "echo: hello\r\n", false},
        {"", "echo: \r\n", false},
        {"burst 3", "000", false},
        {"burst x", "echo: burst x\r\n", false},
        {"burst 3 4", "echo: burst 3 4\r\n", false},
        {"ends", "abc\r", false},
        {"close", "", true},
        {"Close", "echo: Close\r\n", false},
    };
    for (const Case& c : cases) {
        sim::Console::Answer a = sim::Console::AnswerFor(c.Line);
        EXPECT_EQ(a.Data[0], c.First) << c.Line;
        EXPECT_EQ(a.Close, c.Close) << c.Line;
    }
    sim::Console::Answer ends = sim::Console::AnswerFor("ends");
    // The pieces cut a CR LF pair between the first and second write, and the last one holds
    // doubled CR and LF, so a reader meets each awkward line end.
    EXPECT_EQ(ends.Data[1], "\ndef\r\n");
    EXPECT_EQ(ends.Data[2], "x\r\ry\n\nz");
    EXPECT_EQ(ends.GapMs, 50);
}

// Lines end with CR, LF or CR LF, also when the pair is split between two
// writes; each is logged byte-exact and echoed.
TEST(SimConsole, TcpLogsAndEchoesEveryLine)
{
    testkit::TempDir dir;
    sim::Console con;
    con.SetLog(dir / "console.log");
    // Port 0 lets the system choose a free port, which StartTcp returns.
    uint16_t port = con.StartTcp(0);
    ASSERT_NE(port, 0);
    int s = ConnectTo(port);
    ASSERT_GE(s, 0);
    Put(s, "one\r");
    // The leading LF completes the CR of the previous write and must not yield an empty line. The
    // CR after "three\r\n" does end an empty line, so five lines are expected in all.
    Put(s, "\ntwo\nthree\r\n\r\t x\xff\r");
    std::string want = "echo: one\r\necho: two\r\necho: three\r\necho: \r\necho: \t x\xff\r\n";
    EXPECT_EQ(Take(s, want.size()), want);
    // The log is read as soon as the echoes are in, so lines must reach the file no later than
    // their answers.
    EXPECT_EQ(ReadFile(dir / "console.log"), "one\ntwo\nthree\n\n\t x\xff\n");

    // "ends" comes as three writes, the last 100 ms after the first.
    Put(s, "ends\n");
    auto start = Clock::now();
    std::string first = Take(s, 4);
    // The three pieces hold 4, 6 and 7 bytes; the first is taken above and the other 13 here.
    std::string rest = Take(s, 13);
    auto took = Clock::now() - start;
    EXPECT_EQ(first + rest, "abc\r\ndef\r\nx\r\ry\n\nz");
    // The clock starts after the command was sent, so 10 ms of the two 50 ms gaps are allowed for
    // that delay.
    EXPECT_GE(took, std::chrono::milliseconds(90));

    // "close" ends the connection; the console takes the next one.
    Put(s, "close\r\n");
    bool closed = false;
    // An empty result could also mean that the wait ran out, so the flag is checked to prove the
    // close.
    EXPECT_EQ(Take(s, 1, &closed), "");
    EXPECT_TRUE(closed);
    close(s);
    s = ConnectTo(port);
    ASSERT_GE(s, 0);
    Put(s, "again\r");
    EXPECT_EQ(Take(s, 13), "echo: again\r\n");
    close(s);
    con.Stop();
}

TEST(SimConsole, PtyEchoesAndBursts)
{
    sim::Console con;
    std::string path = con.StartPty();
    ASSERT_FALSE(path.empty());
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t;
    tcgetattr(fd, &t);
    // Without raw mode the terminal layer would translate line ends and echo input, and the
    // byte-exact comparisons would fail.
    cfmakeraw(&t);
    cfsetspeed(&t, B9600); // any speed is answered
    tcsetattr(fd, TCSANOW, &t);
    Put(fd, "hi\r");
    EXPECT_EQ(Take(fd, 10), "echo: hi\r\n");
    Put(fd, "burst 100000\r");
    // This is more than Take's 65536-byte buffer, so the answer has to be put together from
    // several reads.
    std::string b = Take(fd, 100000);
    EXPECT_EQ(b, sim::Console::Burst(100000));
    close(fd);
    con.Stop();
}

TEST(SimConsole, ProgramPrintsItsConsoles)
{
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = testkit::Fork({out[1]}, [&] {
        // The copy made by dup2 does not inherit close-on-exec, so standard output survives the
        // exec while the original pipe ends are closed by it.
        dup2(out[1], 1);
        execl(V560SIM_PATH, "v560sim", "--console", "127.0.0.1:0", "--console-pty", static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit skips the exit handlers inherited from the test
        // process.
        _exit(127);
    });
    ASSERT_GE(pid, 0);
    // With the parent's write end closed, a child that dies early shows up as end of file instead
    // of a wait until Take's deadline.
    close(out[1]);
    std::string text;
    // Reading single bytes stops right after "ready\n", and an empty piece ends the loop if the
    // child exits or stays silent for 10 s.
    while (text.find("ready\n") == std::string::npos) {
        std::string piece = Take(out[0], 1);
        if (piece.empty())
            break;
        text += piece;
    }
    std::string end = testkit::StopChild(pid);
    close(out[0]);
    std::istringstream lines(text);
    std::string l1, l2, l3;
    std::getline(lines, l1);
    std::getline(lines, l2);
    std::getline(lines, l3);
    ASSERT_EQ(l1.rfind("console 127.0.0.1:", 0), 0u) << text;
    // The prefix is 18 characters long, so the rest is the port; it must be the one really chosen,
    // not the 0 that was asked for.
    EXPECT_GT(std::stoi(l1.substr(18)), 0);
    EXPECT_EQ(l2.rfind("console-pty /dev/", 0), 0u) << text;
    EXPECT_EQ(l3, "ready");
    EXPECT_EQ(end, "exit 0");
}
