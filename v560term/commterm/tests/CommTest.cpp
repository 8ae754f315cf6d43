// The terminal connection: line splitting, the serial port on a pty, and
// connect, send, receive and cut over loopback TCP and a pty.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "v560term/base/settings.h"
#include "v560term/commterm/ComPort.h"
#include "v560term/commterm/ProgressCommForm.h"
#include "v560term/commterm/CommHandler.h"
#include "wlib/testing.h"
#include "take.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

namespace {

// A box that a script did not expect, or whose text is not the one it
// expected, fails the running test (and is not only printed).
struct ScriptFailuresFailTests : ::testing::Environment {
    void SetUp() override
    {
        wlib::testing::SetFailureReporter([](const WString& t) { ADD_FAILURE() << t.c_str(); });
    }
};
::testing::Environment* const ScriptFailuresEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScriptFailuresFailTests);

using Lines = std::vector<std::string>;

Lines SplitAll(const Lines& chunks)
{
    Lines out;
    LineSplitter s([&](const std::string& l) { out.push_back(l); });
    for (const std::string& c : chunks) s.Split(c.data(), int(c.size()));
    return out;
}

// A loopback listener on a free port.
struct Listener {
    int Fd = -1;
    uint16_t Port = 0;
    explicit Listener(int backlog = 4)
    {
        Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(Fd, backlog);
        getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
        Port = ntohs(a.sin_port);
    }
    ~Listener() { close(Fd); }
    int Accept()
    {
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return -1;
        return accept(Fd, nullptr, nullptr);
    }
};

// Whatever arrives within ms.
std::string Drain(int fd, int ms) { return Take(fd, 1 << 20, ms); }

struct Pty {
    int Master = -1, Slave = -1;
    std::string Path;
    Pty()
    {
        char name[128];
        openpty(&Master, &Slave, name, nullptr, nullptr);
        Path = name;
        termios t;
        tcgetattr(Slave, &t);
        cfmakeraw(&t);
        tcsetattr(Slave, TCSANOW, &t);
    }
    ~Pty()
    {
        close(Master);
        if (Slave >= 0) close(Slave);
    }
};

// A connection with its own settings, recording what it posts.
struct Fixture {
    Settings S;
    CommHandler H;
    std::mutex M;
    std::vector<std::pair<int, std::string>> Events;
    wlib::testing::DialogScript Script;
    Fixture()
    {
        wlib::testing::App();
        H.UseSettings = &S;
        H.PostEvent = [this](int kind, const WString& text) {
            std::lock_guard<std::mutex> g(M);
            Events.push_back({kind, text.str()});
        };
    }
    ~Fixture() { H.Disconnect(); }
    std::vector<std::pair<int, std::string>> WaitEvents(size_t n)
    {
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard<std::mutex> g(M);
                if (Events.size() >= n) return Events;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> g(M);
        return Events;
    }
    void UseTcp(uint16_t port)
    {
        S.CommUseNet = 1;
        S.CommHost = "127.0.0.1";
        S.CommTCPPort = port;
    }
    // COM5 stands for the device at path.
    void UseSerial(const std::string& path)
    {
        setenv("V560_COM5", path.c_str(), 1);
        S.CommUseNet = 0;
        S.CommPort = 4;
    }
};

}  // namespace

TEST(LineSplitter, EveryLineEndBecomesOneCrLf)
{
    const std::string x2048(2048, 'x'), x904(904, 'x');
    struct Case {
        const char* Name;
        Lines Chunks, Want;
    } cases[] = {
        {"CR | LF split between chunks", {"abc\r", "\ndef\r\n"}, {"abc\r\n", "def\r\n"}},
        {"CR CR", {"a\r\rb\r"}, {"a\r\n", "\r\n", "b\r\n"}},
        {"LF LF", {"a\n\nb\n"}, {"a\r\n", "\r\n", "b\r\n"}},
        {"fragment without line end", {"hel", "lo\r\n"}, {"hel", "lo\r\n"}},
        {"5000 characters in 2048-byte chunks", {x2048, x2048, x904}, {x2048, x2048, x904}},
        {"LF alone", {"\n"}, {"\r\n"}},
        {"the console's ends", {"abc\r", "\ndef\r\n", "x\r\ry\n\nz"},
         {"abc\r\n", "def\r\n", "x\r\n", "\r\n", "y\r\n", "\r\n", "z"}},
        {"LF CR", {"a\n\rb"}, {"a\r\n", "\r\n", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitAll(c.Chunks), c.Want) << c.Name;
}

TEST(ComPort, NamesAndDevices)
{
    struct Case {
        const char* Name;
        const char* WantName;
    } names[] = {{"3", "COM3"}, {"COM3", "COM3"}, {"12", "12"}, {"/dev/ttyUSB0", "/dev/ttyUSB0"}};
    for (const Case& c : names) EXPECT_EQ(ComPort(c.Name, 9600, 8, 'N', 1, 'D', 'D').Name.str(), c.WantName);

    unsetenv("V560_COM3");
    EXPECT_EQ(ComPort::DevicePath("COM3").str(), "/dev/ttyS2");
    EXPECT_EQ(ComPort::DevicePath("COM1").str(), "/dev/ttyS0");
    EXPECT_EQ(ComPort::DevicePath("COM256").str(), "/dev/ttyS255");
    // Numbers past the port range stay names of their own, whatever an int would make of them.
    for (const char* name : {"COM0", "COM257", "COM4294967297", "COM0000001"})
        EXPECT_EQ(ComPort::DevicePath(name).str(), name);
    setenv("V560_COM3", "/dev/pts/77", 1);
    EXPECT_EQ(ComPort::DevicePath("COM3").str(), "/dev/pts/77");
    unsetenv("V560_COM3");
    EXPECT_EQ(ComPort::DevicePath("/dev/ttyACM1").str(), "/dev/ttyACM1");

    EXPECT_EQ(ComPort::ErrorText(5).str(), "Com Port, Access Denied (5)");
    // The code given, not some later error.
    EXPECT_EQ(ComPort::ErrorText(2).str(), "ComPort error #2");
    EXPECT_EQ(ComPort::ErrorText(13).str(), "ComPort error #13");
}

// The exclusive flag stays with the line while anything holds it (the test's
// own descriptors here): every close gives it back, or the next open by an
// ordinary user fails. A port that is held so is told as busy, with the
// device and what holds, not as an access denied.
TEST(ComPort, EveryCloseGivesTheLineBackAndABusyOneIsToldSo)
{
    auto exclusive = [](int fd) {
        int on = -1;
        return ioctl(fd, TIOCGEXCL, &on) == 0 ? on : -1;
    };
    Pty pty;
    {
        ComPort port(pty.Path, 57600, 8, 'N', 1, 'D', 'D');
        ASSERT_EQ(port.Open(), 0);
        EXPECT_EQ(exclusive(pty.Slave), 1) << "held for itself while open";
        port.Close();
        EXPECT_EQ(exclusive(pty.Slave), 0) << "Close";
        ASSERT_EQ(port.Open(), 0);
    }
    EXPECT_EQ(exclusive(pty.Slave), 0) << "destroyed while open";
    {
        // Opened, then a speed the line cannot take: the caller deletes it.
        ComPort port(pty.Path, 12345, 8, 'N', 1, 'D', 'D');
        EXPECT_EQ(port.Open(), EINVAL);
    }
    EXPECT_EQ(exclusive(pty.Slave), 0) << "failed open";

    // Another program holds the line for itself; an ordinary user opens it
    // (root would be let in).
    ASSERT_EQ(ioctl(pty.Slave, TIOCEXCL), 0);
    ASSERT_EQ(chmod(pty.Path.c_str(), 0666), 0);  // busy, not refused by its mode
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t child = testkit::Fork({report[1]}, [&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        ComPort port(pty.Path, 57600, 8, 'N', 1, 'D', 'D');
        const int r = port.Open();
        const std::string text = port.OpenFailureText(r).str();
        if (write(report[1], text.data(), text.size()) != ssize_t(text.size())) _exit(4);
        _exit(r == ComPort::AccessDenied ? 0 : 1);
    });
    close(report[1]);
    std::string text;
    testkit::ReadToEnd(report[0], text, std::chrono::steady_clock::now() + std::chrono::seconds(30));
    close(report[0]);
    EXPECT_EQ(testkit::WaitEnd(child, 30), "exit 0");
    EXPECT_EQ(text, "`" + pty.Path +
                        "': Device or resource busy (the line is marked for one program only, and is freed when "
                        "every program holding it has closed it)");
    ioctl(pty.Slave, TIOCNXCL);
}

TEST(ComPort, FrameSettings)
{
    struct Case {
        int Bits;
        char Parity;
        int Stop;
        char Conn, Xon;
        tcflag_t Want;      // the frame bits of c_cflag
        bool WantXon;
    } cases[] = {
        {8, 'N', 1, 'D', 'D', CS8, false},
        {7, 'E', 1, 'D', 'D', CS7 | PARENB, false},
        {7, 'O', 2, 'D', 'D', CS7 | PARENB | PARODD | CSTOPB, false},
        {8, 'M', 1, 'M', 'D', CS8 | PARENB | PARODD | CMSPAR | CRTSCTS, false},
        {8, 'S', 1, 'D', 'E', CS8 | PARENB | CMSPAR, true},
    };
    const tcflag_t frame = CSIZE | PARENB | PARODD | CSTOPB | CMSPAR | CRTSCTS;
    for (const Case& c : cases) {
        termios t{};
        ASSERT_TRUE(ComPort::MakeTermios(t, 19200, uint8_t(c.Bits), c.Parity, uint8_t(c.Stop), c.Conn, c.Xon));
        EXPECT_EQ(t.c_cflag & frame, c.Want) << c.Bits << c.Parity << c.Stop << c.Conn;
        EXPECT_EQ((t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.WantXon);
        EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    }
    termios t{};
    EXPECT_FALSE(ComPort::MakeTermios(t, 19200, 8, 'X', 1, 'D', 'D'));
    EXPECT_FALSE(ComPort::MakeTermios(t, 19200, 8, 'N', 3, 'D', 'D'));
    EXPECT_FALSE(ComPort::MakeTermios(t, 19200, 8, 'N', 1, 'Q', 'D'));
    EXPECT_FALSE(ComPort::MakeTermios(t, 12345, 8, 'N', 1, 'D', 'D'));
}

TEST(ComPort, TimeOutsAndBlockTransfersOnAPty)
{
    Pty pty;
    ComPort port(pty.Path.c_str(), 38400, 8, 'N', 1, 'D', 'D');
    // Stored before the open (which applies them), with an error for the closed port.
    EXPECT_NE(port.SetRXTimeout(0.0), 0);
    EXPECT_DOUBLE_EQ(port.RXTimeout, 0.01);
    EXPECT_NE(port.SetTXTimeout(0.004), 0);
    EXPECT_DOUBLE_EQ(port.TXTimeout, 0.01);
    ASSERT_EQ(port.Open(), 0);
    EXPECT_EQ(port.SetRXTimeout(0.2), 0);

    std::string data(300, 'q');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 26);
    ASSERT_EQ(write(pty.Master, data.data(), data.size()), 300);
    uint32_t waiting = 0;
    for (int i = 0; i < 6000 && waiting < 300; ++i) {
        ASSERT_EQ(port.RXCount(waiting), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(waiting, 300u);
    char buf[400] = {};
    uint32_t done = 0;
    port.TimedRead(buf, 300, done);
    EXPECT_EQ(done, 300u);
    EXPECT_EQ(std::string(buf, 300), data);
    // Only 228 come: the read stops there after the time-out.
    ASSERT_EQ(write(pty.Master, data.data(), 228), 228);
    port.TimedRead(buf, 300, done);
    EXPECT_EQ(done, 228u);

    port.TimedWrite("hello", 5, done);
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(Take(pty.Master, 5), "hello");
    port.Close();
    EXPECT_FALSE(port.IsOpen());

    ComPort missing("/nonexistent/tty", 9600, 8, 'N', 1, 'D', 'D');
    EXPECT_EQ(missing.Open(), ENOENT);
    EXPECT_FALSE(missing.IsOpen());
}

// A port on a pty whose driver totals the test sets, or whose read of them
// fails with Fail; Real reads the pty's own.
class TotalsPort : public ComPort {
public:
    using ComPort::ComPort;
    LineTotals Totals;
    int Fail = 0;
    int Real(LineTotals& t) { return ComPort::ReadLineTotals(t); }

protected:
    int ReadLineTotals(LineTotals& t) override
    {
        if (Fail) return Fail;
        t = Totals;
        return 0;
    }
};

std::vector<int> CountersOf(const ComPort& p)
{
    const ComPort::Counters& c = p.Errors();
    return {c.RXOverruns, c.TXFull, c.Overruns, c.Breaks, c.FramingErrors, c.ParityErrors};
}

TEST(ComPort, LineErrorsOfAPtyStayZero)
{
    Pty pty;
    TotalsPort port(pty.Path.c_str(), 9600, 8, 'E', 1, 'D', 'D');
    ASSERT_EQ(port.Open(), 0);
    // A pseudo-terminal keeps no line-error totals: the read fails, and the
    // transfers go on without an error and without counting.
    ComPort::LineTotals t;
    EXPECT_NE(port.Real(t), 0);
    port.Fail = EINVAL;
    ASSERT_EQ(write(pty.Master, "ab", 2), 2);
    uint32_t waiting = 0;
    for (int i = 0; i < 6000 && waiting < 2; ++i) {
        ASSERT_EQ(port.RXCount(waiting), 0);
        if (waiting < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(waiting, 2u);
    EXPECT_EQ(port.TimedReceive(), 'a');
    char buf[4];
    uint32_t done = 0;
    port.TimedRead(buf, 1, done);
    EXPECT_EQ(done, 1u);
    port.TimedWrite("x", 1, done);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(CountersOf(port), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST(ComPort, EachKindOfLineErrorCountsOncePerLook)
{
    Pty pty;
    TotalsPort port(pty.Path.c_str(), 9600, 8, 'E', 1, 'D', 'D');
    // Errors from before the open are not this connection's.
    port.Totals = {4, 4, 4, 4, 4};
    ASSERT_EQ(port.Open(), 0);
    port.SetRXTimeout(0.02);
    EXPECT_EQ(port.TimedReceive(), -1);
    EXPECT_EQ(CountersOf(port), (std::vector<int>{0, 0, 0, 0, 0, 0}));
    // Counters in the order RXOverruns, TXFull, Overruns, Breaks, FramingErrors, ParityErrors.
    struct Case {
        const char* what;
        uint32_t ComPort::LineTotals::*total;
        std::vector<int> want;
    } cases[] = {
        {"buffer overrun", &ComPort::LineTotals::BufferOverruns, {1, 0, 0, 0, 0, 0}},
        {"overrun", &ComPort::LineTotals::Overruns, {1, 0, 1, 0, 0, 0}},
        {"break", &ComPort::LineTotals::Breaks, {1, 0, 1, 1, 0, 0}},
        {"framing", &ComPort::LineTotals::FramingErrors, {1, 0, 1, 1, 1, 0}},
        {"parity", &ComPort::LineTotals::ParityErrors, {1, 0, 1, 1, 1, 1}},
    };
    uint32_t waiting = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Several errors between two looks count as one, as an error bit does.
        port.Totals.*c.total += 3;
        EXPECT_EQ(port.RXCount(waiting), 0);
        EXPECT_EQ(CountersOf(port), c.want);
        EXPECT_EQ(port.RXCount(waiting), 0);
        EXPECT_EQ(CountersOf(port), c.want);
    }
    // While the totals cannot be read nothing is counted; the next look that
    // reads them finds what happened meanwhile.
    port.Fail = EIO;
    port.Totals.Breaks += 1;
    EXPECT_EQ(port.TimedReceive(), -1);
    EXPECT_EQ(CountersOf(port), (std::vector<int>{1, 0, 1, 1, 1, 1}));
    port.Fail = 0;
    EXPECT_EQ(port.TimedReceive(), -1);
    EXPECT_EQ(CountersOf(port), (std::vector<int>{1, 0, 1, 2, 1, 1}));
}

TEST(CommHandler, SendLineOverTcpAlwaysEndsInCrLf)
{
    Listener l;
    Fixture f;
    f.UseTcp(l.Port);
    ASSERT_TRUE(f.H.Connect());
    int peer = l.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(f.H.UsesTcp());
    struct Case {
        const char* Text;
        int Term;
        std::string Want;
    } cases[] = {{"", 13, "\r\n"}, {"ab", 13, "ab\r\n"}, {"ab", 0, "ab\r\n"}, {"ab", -1, "ab\r\n"}};
    for (const Case& c : cases) {
        EXPECT_TRUE(f.H.SendLine(c.Text, c.Term));
        EXPECT_EQ(Take(peer, c.Want.size()), c.Want) << c.Text << " " << c.Term;
    }
    EXPECT_TRUE(f.H.Send("raw"));
    EXPECT_EQ(Take(peer, 3), "raw");
    EXPECT_EQ(Drain(peer, 50), "");
    close(peer);
}

TEST(CommHandler, SendLineOverSerialEndsInTheTerminator)
{
    Pty pty;
    Fixture f;
    f.UseSerial(pty.Path);
    ASSERT_TRUE(f.H.Connect());
    EXPECT_FALSE(f.H.UsesTcp());
    struct Case {
        const char* Text;
        int Term;
        std::string Want;
    } cases[] = {{"", 13, "\r"}, {"ab", 13, "ab\r"}, {"ab", 0, "ab"}, {"", 0, ""}, {"ab", -1, "ab\r\n"},
                 {"ab", 10 + 256, "ab\n"}};
    // A byte too many shows in the next case's line, or at the end.
    for (const Case& c : cases) {
        EXPECT_TRUE(f.H.SendLine(c.Text, c.Term));
        EXPECT_EQ(Take(pty.Master, c.Want.size()), c.Want) << c.Text << " " << c.Term;
    }
    EXPECT_EQ(Drain(pty.Master, 100), "");
    EXPECT_TRUE(f.Script.Boxes().empty());
}

TEST(CommHandler, ReceivesLinesAndNoticesAnOrderlyClose)
{
    Listener l;
    Fixture f;
    f.UseTcp(l.Port);
    ASSERT_TRUE(f.H.Connect());
    int peer = l.Accept();
    ASSERT_GE(peer, 0);
    // The line feed comes in a chunk of its own, once the first is taken.
    ASSERT_EQ(write(peer, "abc\r", 4), 4);
    ASSERT_EQ(f.WaitEvents(1).size(), 1u);
    ASSERT_EQ(write(peer, "\ndef\r\n", 6), 6);
    auto ev = f.WaitEvents(2);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], std::make_pair(1, std::string("abc\r\n")));
    EXPECT_EQ(ev[1], std::make_pair(1, std::string("def\r\n")));
    close(peer);
    ev = f.WaitEvents(3);
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[2], std::make_pair(0, std::string("Comm-Error: connection closed by controller")));
    // The main form answers the notice with a cut.
    f.H.Disconnect();
    EXPECT_FALSE(f.H.Connected());
}

TEST(CommHandler, SerialPeerGoneIsASerialError)
{
    Pty pty;
    Fixture f;
    f.UseSerial(pty.Path);
    close(pty.Slave);
    pty.Slave = -1;
    ASSERT_TRUE(f.H.Connect());
    ASSERT_EQ(write(pty.Master, "one\rtw", 6), 6);
    // The lines of one chunk come in one event.
    auto ev = f.WaitEvents(1);
    ASSERT_GE(ev.size(), 1u);
    EXPECT_EQ(ev[0], std::make_pair(1, std::string("one\r\ntw")));
    close(pty.Master);
    pty.Master = open("/dev/null", O_RDONLY); // for the destructor
    ev = f.WaitEvents(2);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].first, 0);
    EXPECT_EQ(ev[1].second.rfind("Comm: Serial error: ", 0), 0u) << ev[1].second;
}

// The receive thread looks at its stop flag between chunks: a cut while the
// peer streams ends it without force.
TEST(CommHandler, CutWhileDataStreamsEndsTheReceiveThread)
{
    Listener l;
    Fixture f;
    f.UseTcp(l.Port);
    ASSERT_TRUE(f.H.Connect());
    int peer = l.Accept();
    ASSERT_GE(peer, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::string block(65536, 'z');
        block += "\r\n";
        while (!stop) {
            pollfd p{peer, POLLOUT, 0};
            if (poll(&p, 1, 20) > 0 && send(peer, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN)
                break;
        }
    });
    f.WaitEvents(20);
    EXPECT_TRUE(f.H.Disconnect());
    EXPECT_FALSE(f.H.Connected());
    stop = true;
    writer.join();
    close(peer);
}

TEST(CommHandler, FailuresShowTheirBoxes)
{
    {
        Fixture f;
        Listener closed;
        uint16_t port = closed.Port;
        close(closed.Fd);
        closed.Fd = socket(AF_INET, SOCK_STREAM, 0);
        f.UseTcp(port);
        f.Script.ExpectBox("Error", "Comm: cannot connect: Connection refused");
        EXPECT_FALSE(f.H.Connect());
        EXPECT_FALSE(f.H.Connected());
    }
    {
        Fixture f;
        f.UseSerial("/nonexistent/tty");
        f.Script.ExpectBox("Error",
                           "Comm: cannot connect: `/nonexistent/tty': No such file or directory (the device is not there)");
        EXPECT_FALSE(f.H.Connect());
    }
    {
        Fixture f;
        f.S.CommUseNet = 1;
        f.Script.ExpectBox("Error", "No connection");
        EXPECT_FALSE(f.H.SendLine("x", 13));
    }
    {
        // A listener whose queue is full never answers the connect.
        Listener full(0);
        std::vector<int> fill;
        for (int i = 0; i < 4; ++i) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(full.Port);
            connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fill.push_back(s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Fixture f;
        f.UseTcp(full.Port);
        f.H.ConnectLimit = 0.5;
        f.H.ProgressAfter = 10.0;
        f.Script.ExpectBox("Error", "Comm: cannot connect: No controller");
        EXPECT_FALSE(f.H.Connect());
        for (int s : fill) close(s);
    }
}

TEST(ProgressCommForm, PercentAndEnvelopeStep)
{
    wlib::testing::App();
    ProgressCommForm form("10.0.0.1", 10.0);
    ASSERT_TRUE(form.Create(nullptr));
    EXPECT_EQ(form.GetText().str(), "Connecting: 10.0.0.1");
    struct Case {
        double Elapsed;
        int Bar;
        const char* Label;
    } cases[] = {{0.05, 0, "   0 %"}, {1.05, 10, "  10 %"}, {9.95, 99, "  99 %"}, {12.0, 100, " 120 %"}};
    for (const Case& c : cases) {
        form.SetProgress(c.Elapsed);
        EXPECT_EQ(form.progb_1->GetPosition(), c.Bar) << c.Elapsed;
        EXPECT_EQ(form.label_percent->GetText().str(), c.Label) << c.Elapsed;
    }
    EXPECT_EQ(ProgressCommForm::StepFor({10, 5}, {130, 5}).x, 10);
    EXPECT_EQ(ProgressCommForm::StepFor({10, 5}, {21, 5}).x, 0);
    ProgressCommForm::Point start = form.GetMovePos();
    form.OnTimer();
    EXPECT_EQ(form.GetMovePos().x, start.x);   // odd ticks keep it
    form.OnTimer();
    EXPECT_EQ(form.GetMovePos().x, start.x + form.GetMoveStep().x);
    EXPECT_FALSE(form.IsCancelled());
    form.cb_Cancel->ClickEvent.Fire(form.cb_Cancel, nullptr);
    EXPECT_TRUE(form.IsCancelled());
}
