// The serial port against a pseudo-terminal pair made by the test.
#include "virko/check.h"
#include "virko/ComPort.h"
#include "virko/timer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <mutex>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The test holds the master end; the port opens the slave by its path.
struct PtyPair {
    int master = -1, slave = -1;
    std::string path;
    PtyPair()
    {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
        termios t;
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
    ~PtyPair()
    {
        CloseMaster();
        if (slave >= 0)
            close(slave);
    }
    void CloseMaster()
    {
        if (master >= 0)
            close(master);
        master = -1;
    }
    // The speed the port set, as the peer sees it on the tty.
    speed_t SlaveSpeed() const
    {
        termios t;
        tcgetattr(slave, &t);
        return cfgetospeed(&t);
    }
    std::vector<uint8_t> ReadMaster(size_t n, double timeout = 2.0)
    {
        std::vector<uint8_t> out;
        double end = ClockSeconds() + timeout;
        while (out.size() < n && ClockSeconds() < end) {
            uint8_t buf[512];
            fcntl(master, F_SETFL, O_NONBLOCK);
            ssize_t r = read(master, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0)
                out.insert(out.end(), buf, buf + r);
            else
                Delay(2, 0);
        }
        return out;
    }
};

ComPort* MakePort(const std::string& path, uint32_t baud)
{
    return new ComPort(path.c_str(), baud, 8, 'N', 1, 'D', 'D');
}

} // namespace

TEST(ComPortName, SingleDigitBecomesCom)
{
    ComPort a("3", 9600, 8, 'N', 1, 'D', 'D');
    EXPECT_STREQ(a.GetName().c_str(), "COM3");
    EXPECT_EQ(a.DevicePath(), "/dev/ttyS2");
    ComPort b("33", 9600, 8, 'N', 1, 'D', 'D');
    EXPECT_STREQ(b.GetName().c_str(), "33");
    EXPECT_EQ(b.IsOpen(), 0);
}

TEST(ComPortOpen, MissingDeviceGivesSystemError)
{
    ComPort p("/dev/does-not-exist-v560", 9600, 8, 'N', 1, 'D', 'D');
    EXPECT_EQ(p.Open(), ENOENT);
    EXPECT_EQ(p.IsOpen(), 0);
}

// The kernel keeps the exclusive flag with the line while anything holds it
// (here the test's own descriptors of both ends): a port must give it back
// whichever way it closes, or every later open by an ordinary user fails.
TEST(ComPortOpen, EveryCloseGivesTheLineBack)
{
    auto exclusive = [](int fd) {
        int on = -1;
        return ioctl(fd, TIOCGEXCL, &on) == 0 ? on : -1;
    };
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    {
        std::unique_ptr<ComPort> port(MakePort(pty.path, 57600));
        ASSERT_EQ(port->Open(), 0);
        EXPECT_EQ(exclusive(pty.slave), 1) << "held for itself while open";
        port->Close();
        EXPECT_EQ(exclusive(pty.slave), 0) << "Close";
        ASSERT_EQ(port->Open(), 0);
    }
    EXPECT_EQ(exclusive(pty.slave), 0) << "destroyed while open";
    // An open that fails after it took the line (a speed the driver has not).
    std::unique_ptr<ComPort> port(MakePort(pty.path, 12345));
    EXPECT_EQ(port->Open(), EINVAL);
    EXPECT_EQ(port->IsOpen(), 0);
    EXPECT_EQ(exclusive(pty.slave), 0) << "failed open";
}

// A port that cannot be opened is named with the system's reason and what
// it means for a serial line: who has access, busy, not there.
TEST(ComPortOpen, FailureTextNamesTheDeviceAndWhatItNeeds)
{
    char dir[] = "/tmp/v560-comport-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string shared = std::string(dir) + "/shared", own = std::string(dir) + "/own",
                      nobody = std::string(dir) + "/nobody";
    for (const std::string& f : {shared, own, nobody})
        close(open(f.c_str(), O_WRONLY | O_CREAT, 0600));
    // A group of the system's other than ours, and its name as the system gives it.
    const gid_t gid = getgid() == 0 ? 20 : getgid();
    const group* g = getgrgid(gid);
    const std::string groupName = g ? g->gr_name : std::to_string(gid);
    ASSERT_EQ(chown(shared.c_str(), getuid(), gid), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0660), 0);
    ASSERT_EQ(chmod(own.c_str(), 0600), 0);
    ASSERT_EQ(chmod(nobody.c_str(), 0400), 0);
    const passwd* u = getpwuid(getuid());
    const std::string userName = u ? u->pw_name : std::to_string(getuid());
    struct Case {
        std::string Device;
        int Err;
        std::string Text;
    } cases[] = {
        {shared, EACCES, "`" + shared + "': Permission denied (the members of its group `" + groupName +
                             "' have access)"},
        {own, EACCES, "`" + own + "': Permission denied (only its owner `" + userName + "' has access)"},
        {nobody, EACCES, "`" + nobody + "': Permission denied"},
        {"/dev/ttyUSB9", EBUSY,
         "`/dev/ttyUSB9': Device or resource busy (the line is marked for one program only, and is freed when every "
         "program holding it has closed it)"},
        {"/dev/serial/by-id/usb-gone", ENOENT,
         "`/dev/serial/by-id/usb-gone': No such file or directory (the device is not there)"},
        {"/dev/ttyS0", EIO, "`/dev/ttyS0': Input/output error"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComPort::OpenFailureText(c.Device, c.Err), c.Text);
    for (const std::string& f : {shared, own, nobody})
        unlink(f.c_str());
    rmdir(dir);
}

TEST(ComPortOpen, SetsSpeedsAndTransfersBothWays)
{
    const std::pair<uint32_t, speed_t> speeds[] = {
        {9600, B9600}, {38400, B38400}, {115200, B115200}, {460800, B460800}};
    for (auto [baud, code] : speeds) {
        PtyPair pty;
        ASSERT_FALSE(pty.path.empty());
        std::unique_ptr<ComPort> port(MakePort(pty.path, baud));
        ASSERT_EQ(port->Open(), 0) << baud;
        EXPECT_EQ(pty.SlaveSpeed(), code) << baud;

        std::vector<uint8_t> data(300);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7);
        unsigned written = 0;
        port->TimedWrite(unsigned(data.size()), data.data(), written);
        EXPECT_EQ(written, 300u);
        EXPECT_EQ(pty.ReadMaster(300), data);

        ASSERT_EQ(write(pty.master, "\x02\xFF", 2), 2);
        EXPECT_EQ(port->TimedReceive(), 0x02);
        EXPECT_EQ(port->Receive(), 0xFF);
    }
}

// 200 bytes arrive for a read of 300: chunks of 128 and then 72 of 128. The
// read ends on its time-out, not on more bytes: the rest is written only once
// the read has returned (or, for a read that would wait for it, after a
// minute), and the read holds none of it.
TEST(ComPortTimeouts, ShortReadEndsAfterTimeout)
{
    PtyPair pty;
    std::unique_ptr<ComPort> port(MakePort(pty.path, 19200));
    ASSERT_EQ(port->Open(), 0);
    port->SetRXTimeout(0.2);
    std::vector<uint8_t> in(200, 0x5A);
    ASSERT_EQ(write(pty.master, in.data(), in.size()), 200);
    std::mutex m;
    std::condition_variable cv;
    bool returned = false;
    std::thread rest([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return returned; });
        std::vector<uint8_t> more(100, 0xA5);
        EXPECT_EQ(write(pty.master, more.data(), more.size()), 100);
    });
    std::vector<uint8_t> buf(300);
    unsigned got = 0;
    double t0 = ClockSeconds();
    port->TimedRead(300, buf.data(), got);
    double took = ClockSeconds() - t0;
    {
        std::lock_guard<std::mutex> lock(m);
        returned = true;
    }
    cv.notify_one();
    rest.join();
    EXPECT_EQ(got, 200u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + got), in);
    EXPECT_GE(took, 0.18);
    // The rest is read by the next read.
    got = 0;
    port->TimedRead(100, buf.data(), got);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(buf[0], 0xA5);

    t0 = ClockSeconds();
    EXPECT_EQ(port->TimedReceive(), -1);
    EXPECT_GE(ClockSeconds() - t0, 0.18);
}

TEST(ComPortTimeouts, ZeroTimeoutWaitsForAllBytes)
{
    PtyPair pty;
    std::unique_ptr<ComPort> port(MakePort(pty.path, 38400));
    ASSERT_EQ(port->Open(), 0);
    port->SetRXTimeout(0.0);
    std::thread writer([&] {
        Delay(100, 0);
        ASSERT_EQ(write(pty.master, "abc", 3), 3);
        Delay(100, 0);
        ASSERT_EQ(write(pty.master, "def", 3), 3);
    });
    char buf[6];
    unsigned got = 0;
    port->TimedRead(6, buf, got);
    writer.join();
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
}

// The other end of the line going away is an error at once, never a hang:
// with no time-out at all either way, only the hang-up can end the calls. A
// minute without their end counts as the hang.
TEST(ComPortTimeouts, ClosedPeerIsAnErrorWithoutHang)
{
    PtyPair pty;
    std::unique_ptr<ComPort> port(MakePort(pty.path, 9600));
    ASSERT_EQ(port->Open(), 0);
    port->SetRXTimeout(0.0);
    port->SetTXTimeout(0.0);
    close(pty.slave);
    pty.slave = -1;
    pty.CloseMaster();
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    int received = 0, timedReceived = 0;
    unsigned written = 1;
    std::thread calls([&] {
        received = port->Receive();
        timedReceived = port->TimedReceive();
        port->TimedWrite(4, "abcd", written);
        ended.set_value();
    });
    if (end.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "a call on the hung-up line did not end";
        std::abort();
    }
    calls.join();
    EXPECT_EQ(received, -1);
    EXPECT_EQ(timedReceived, -1);
    EXPECT_LT(written, 4u);
    EXPECT_GE(port->GetErrorCounters()[1], 1); // the short write is counted
}

TEST(ComPortLines, PtyHasNoModemLines)
{
    PtyPair pty;
    std::unique_ptr<ComPort> port(MakePort(pty.path, 9600));
    ASSERT_EQ(port->Open(), 0);
    port->DTROn(); // no effect, no error
    EXPECT_EQ(port->ModemStatus(), ComPort::MS_CTS | ComPort::MS_DSR);
    ComPort::SetNoModemStatus(0);
    EXPECT_EQ(port->ModemStatus(), 0);
    ComPort::SetNoModemStatus(ComPort::MS_CTS | ComPort::MS_DSR);
    EXPECT_EQ(port->SendBreak(0.01), 1);
}

TEST(ComPortChecks, PreconditionsAndSettingErrors)
{
    static std::vector<std::string> seen;
    seen.clear();
    CheckFailedFunc saved = CheckFailed;
    CheckFailed = [](const char* k, const char* m, int, const char*, int) { seen.push_back(std::string(k) + m); };
    {
        PtyPair pty;
        ComPort closed(pty.path.c_str(), 9600, 8, 'N', 1, 'D', 'D');
        closed.Close();
        ComPort lower(pty.path.c_str(), 9600, 8, 'n', 1, 'D', 'e'); // lower case: invalid parity, no XON/XOFF
        EXPECT_EQ(lower.Open(), 0);
        lower.SetBufSize(64, 64);
    }
    CheckFailed = saved;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "Precondition violated: IsOpen ()");
    EXPECT_EQ(seen[1], "Internal error: ComPort::Open: Invalid parity setting");
    EXPECT_EQ(seen[2], "Precondition violated: !IsOpen ()");
}
