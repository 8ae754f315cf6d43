#include "v560term/commterm/ComPort.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "virko/ComPort.h"
#include "virko/tempfiles.h"

namespace term {

struct ComHandle {
    int Fd = -1;
    termios Settings{};
    ComPort::Counters Count;
    // The driver's totals at the last look; none on a line without them.
    ComPort::LineTotals Seen;
    bool HaveSeen = false;
    int OpenError = 0;  // the system's reason of the last open that failed
    int Exclusive = -1; // the token of the line's exclusive flag, given back on a signal
};

namespace {

#undef PRECONDITION
#define PRECONDITION(cond)                                                                     \
    do {                                                                                       \
        if (!(cond)) TermCheckFailed("Precondition violated: ", #cond, 0, "comport", __LINE__); \
    } while (0)

speed_t SpeedOf(uint32_t baud)
{
    static const struct { uint32_t b; speed_t s; } table[] = {
        {300, B300}, {600, B600}, {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
        {460800, B460800}, {921600, B921600}};
    for (auto& e : table)
        if (e.b == baud) return e.s;
    return B0;
}

int Millis(double seconds) { return int(seconds * 1000); }

}  // namespace

ComPort::ComPort(const WString& name, uint32_t baudrate, uint8_t dataBits, char parity, uint8_t stopBits,
                 char connection, char xonXoff)
    : Name(name), Baudrate(baudrate), DataBits(dataBits), Parity(parity), StopBits(stopBits),
      Connection(connection), XonXoff(xonXoff), H(new ComHandle)
{
    if (Name.size() == 1 && Name[0] >= '0' && Name[0] <= '9') Name = "COM" + Name;
}

ComPort::~ComPort()
{
    if (IsOpen()) Close();
    delete H;
}

bool ComPort::IsOpen() const { return H->Fd != -1; }

WString ComPort::DevicePath(const WString& name)
{
    const std::string& n = name.str();
    if (!n.empty() && n[0] == '/') return name;
    if (n.size() > 3 && n.compare(0, 3, "COM") == 0 &&
        std::all_of(n.begin() + 3, n.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        if (const char* env = std::getenv(("V560_" + n).c_str()); env && *env) return env;
        // At most three digits: a longer number must not wrap onto a real port.
        int num = n.size() <= 6 ? std::atoi(n.c_str() + 3) : 0;
        if (num >= 1 && num <= 256) return FormatStr("/dev/ttyS%d", num - 1);
    }
    return name;
}

bool ComPort::MakeTermios(termios& t, uint32_t baudrate, uint8_t dataBits, char parity, uint8_t stopBits,
                          char connection, char xonXoff)
{
    speed_t speed = SpeedOf(baudrate);
    if (speed == B0 || (dataBits < 5 || dataBits > 8) || (stopBits != 1 && stopBits != 2)) return false;
    if (connection != 'D' && connection != 'M') return false;
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
    t.c_cflag |= CREAD | CLOCAL;
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[dataBits - 5];
    switch (parity) {
    case 'N': break;
    case 'O': t.c_cflag |= PARENB | PARODD; break;
    case 'E': t.c_cflag |= PARENB; break;
    case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 'S': t.c_cflag |= PARENB | CMSPAR; break;
    default: return false;
    }
    if (parity != 'N') t.c_iflag |= INPCK;
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    if (connection == 'M') t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    if (xonXoff == 'E') t.c_iflag |= IXON | IXOFF;
    // Reads and writes wait with poll and their own time-outs.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return true;
}

int ComPort::Open()
{
    WString dev = DevicePath(Name);
    H->OpenError = 0;
    int fd = ::open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        H->OpenError = errno;
        return (errno == EBUSY || errno == EACCES || errno == EPERM) ? int(AccessDenied) : errno;
    }
    // Held by one program at a time (given back by Close).
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        int e = errno;
        ::close(fd);
        H->OpenError = e;
        return e == EBUSY ? int(AccessDenied) : e;
    }
    H->Fd = fd;
    // The flag stays with the line after this program: a signal that ends
    // it gives the line back first.
    H->Exclusive = KeepExclusiveLine(fd);
    termios t{};
    if (tcgetattr(fd, &t) != 0) return errno;
    if (!MakeTermios(t, Baudrate, DataBits, Parity, StopBits, Connection, XonXoff)) return EINVAL;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
    H->Settings = t;
    // Nothing from before this connection is taken for its answer.
    tcflush(fd, TCIOFLUSH);
    // Nor are the line errors of an earlier use of the device counted.
    H->HaveSeen = ReadLineTotals(H->Seen) == 0;
    return 0;
}

void ComPort::Close()
{
    PRECONDITION(IsOpen ());
    DTROff();
    if (Connection == 'D') RTSOff();
    // The exclusive flag stays with the line, not with this descriptor: left
    // set, every later open by an ordinary user fails while anything else
    // holds the line (a pty's other end always does).
    ioctl(H->Fd, TIOCNXCL);
    ForgetExclusiveLine(H->Exclusive);
    H->Exclusive = -1;
    ::close(H->Fd);
    H->Fd = -1;
}

void ComPort::SetBufSize(uint16_t rxSize, uint16_t txSize)
{
    PRECONDITION(!IsOpen ());
    RXQueue = rxSize;
    TXQueue = txSize;
}

// Time-outs are kept here and applied by every timed transfer; on a port that
// is not open the value is stored and the apply step reports the closed port.
int ComPort::SetRXTimeout(double aRXTimeout)
{
    PRECONDITION(aRXTimeout >= 0.0);
    RXTimeout = std::max(aRXTimeout, 0.01);
    return IsOpen() ? 0 : EBADF;
}

int ComPort::SetTXTimeout(double aTXTimeout)
{
    PRECONDITION(aTXTimeout >= 0.0);
    TXTimeout = std::max(aTXTimeout, 0.01);
    return IsOpen() ? 0 : EBADF;
}

namespace {
int ModemLine(int fd, int request, int bit) { return ioctl(fd, request, &bit) == 0 ? 0 : errno; }
}  // namespace

int ComPort::DTROn()
{
    PRECONDITION(IsOpen ());
    return ModemLine(H->Fd, TIOCMBIS, TIOCM_DTR);
}
int ComPort::DTROff()
{
    PRECONDITION(IsOpen ());
    return ModemLine(H->Fd, TIOCMBIC, TIOCM_DTR);
}
int ComPort::RTSOn()
{
    PRECONDITION(IsOpen () && Connection != 'M');
    return ModemLine(H->Fd, TIOCMBIS, TIOCM_RTS);
}
int ComPort::RTSOff()
{
    PRECONDITION(IsOpen () && Connection != 'M');
    return ModemLine(H->Fd, TIOCMBIC, TIOCM_RTS);
}

int ComPort::RXCount(uint32_t& count)
{
    count = 0;
    int n = 0;
    if (ioctl(H->Fd, FIONREAD, &n) != 0) return errno;
    // A line whose other end has gone (a pty without its peer) hangs up.
    pollfd p{H->Fd, POLLIN, 0};
    if (n == 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return EIO;
    UpdateErrors();
    count = uint32_t(n);
    return 0;
}

uint32_t ComPort::TXCount()
{
    int n = 0;
    if (ioctl(H->Fd, TIOCOUTQ, &n) != 0) return uint32_t(errno);
    UpdateErrors();
    return uint32_t(n);
}

uint32_t ComPort::TXFree()
{
    uint32_t used = TXCount();
    if (TXQueue == 0) return used == 0 ? 1 : 0;
    return used >= TXQueue ? 0 : TXQueue - used;
}

int ComPort::RXClear() { return tcflush(H->Fd, TCIFLUSH) == 0 ? 0 : errno; }
int ComPort::TXClear() { return tcflush(H->Fd, TCOFLUSH) == 0 ? 0 : errno; }

uint32_t ComPort::ReadWithin(uint8_t* buf, uint32_t n, int ms)
{
    uint32_t got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got < n) {
        ssize_t r = ::read(H->Fd, buf + got, n - got);
        if (r > 0) {
            got += uint32_t(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) break;
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{H->Fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) {
            if (std::chrono::steady_clock::now() >= end) break;
            continue;
        }
        if ((p.revents & POLLIN) == 0) break;
    }
    return got;
}

uint32_t ComPort::WriteWithin(const uint8_t* buf, uint32_t n, int ms)
{
    uint32_t put = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (put < n) {
        ssize_t r = ::write(H->Fd, buf + put, n - put);
        if (r > 0) {
            put += uint32_t(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR) break;
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        pollfd p{H->Fd, POLLOUT, 0};
        if (poll(&p, 1, left) <= 0) {
            if (std::chrono::steady_clock::now() >= end) break;
            continue;
        }
        if ((p.revents & POLLOUT) == 0) break;
    }
    return put;
}

int ComPort::Receive()
{
    uint8_t b = 0;
    while (IsOpen() && ReadWithin(&b, 1, Millis(RXTimeout)) != 1) {}
    UpdateErrors();
    return b;
}

int ComPort::Send(uint8_t byte)
{
    if (TXFree() == 0) {
        ++H->Count.TXFull;
        return -1;
    }
    if (WriteWithin(&byte, 1, 0) != 1) {
        UpdateErrors();
        return -1;
    }
    return byte;
}

int ComPort::TimedReceive()
{
    uint8_t b = 0;
    bool got = ReadWithin(&b, 1, Millis(RXTimeout)) == 1;
    UpdateErrors();
    return got ? b : -1;
}

int ComPort::TimedSend(uint8_t byte)
{
    bool put = WriteWithin(&byte, 1, Millis(TXTimeout)) == 1;
    UpdateErrors();
    if (!put) {
        ++H->Count.TXFull;
        return -1;
    }
    return byte;
}

void ComPort::TimedRead(void* buf, uint32_t count, uint32_t& done)
{
    PRECONDITION(count > 0);
    done = 0;
    auto* p = static_cast<uint8_t*>(buf);
    while (done < count) {
        uint32_t want = std::min<uint32_t>(128, count - done);
        uint32_t got = ReadWithin(p + done, want, Millis(RXTimeout));
        done += got;
        if (got < want) break;
    }
    UpdateErrors();
}

void ComPort::TimedWrite(const void* buf, uint32_t count, uint32_t& done)
{
    PRECONDITION(count > 0);
    done = 0;
    auto* p = static_cast<const uint8_t*>(buf);
    while (done < count) {
        uint32_t want = std::min<uint32_t>(128, count - done);
        uint32_t put = WriteWithin(p + done, want, Millis(TXTimeout));
        done += put;
        if (put < want) {
            ++H->Count.TXFull;
            UpdateErrors();
            break;
        }
    }
    UpdateErrors();
}

void ComPort::WaitRX(int ms)
{
    pollfd p{H->Fd, POLLIN, 0};
    if (poll(&p, 1, ms) > 0 && (p.revents & POLLIN) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms)); // hung up: no busy loop
}

void ComPort::SendBreak(double seconds)
{
    PRECONDITION(IsOpen ());
    ioctl(H->Fd, TIOCSBRK);
    std::this_thread::sleep_for(std::chrono::milliseconds(Millis(seconds)));
    ioctl(H->Fd, TIOCCBRK);
}

uint32_t ComPort::ModemStatus()
{
    int bits = 0;
    // Lines without modem signals (a pty) count CTS and DSR as present.
    if (ioctl(H->Fd, TIOCMGET, &bits) != 0) return errno == ENOTTY || errno == EINVAL ? 0x30 : uint32_t(errno);
    return (bits & TIOCM_CTS ? 0x10 : 0) | (bits & TIOCM_DSR ? 0x20 : 0) | (bits & TIOCM_RNG ? 0x40 : 0) |
           (bits & TIOCM_CAR ? 0x80 : 0);
}

const ComPort::Counters& ComPort::Errors() const { return H->Count; }

int ComPort::ReadLineTotals(LineTotals& totals)
{
    serial_icounter_struct c{};
    if (ioctl(H->Fd, TIOCGICOUNT, &c) != 0) return errno;
    totals.BufferOverruns = uint32_t(c.buf_overrun);
    totals.Overruns = uint32_t(c.overrun);
    totals.Breaks = uint32_t(c.brk);
    totals.FramingErrors = uint32_t(c.frame);
    totals.ParityErrors = uint32_t(c.parity);
    return 0;
}

// The driver keeps totals, not an error state to read and clear: a total that
// moved since the last look is an error bit that is set, and counts once.
// Where the driver keeps no totals nothing is counted and the counters stay 0.
void ComPort::UpdateErrors()
{
    LineTotals now;
    if (!IsOpen() || ReadLineTotals(now) != 0) return;
    if (H->HaveSeen) {
        Counters& c = H->Count;
        if (now.BufferOverruns != H->Seen.BufferOverruns) ++c.RXOverruns;
        if (now.Overruns != H->Seen.Overruns) ++c.Overruns;
        if (now.Breaks != H->Seen.Breaks) ++c.Breaks;
        if (now.FramingErrors != H->Seen.FramingErrors) ++c.FramingErrors;
        if (now.ParityErrors != H->Seen.ParityErrors) ++c.ParityErrors;
    }
    H->Seen = now;
    H->HaveSeen = true;
}

WString ComPort::OpenFailureText(int code) const
{
    if (H->OpenError == 0) return ErrorText(code);
    return ::ComPort::OpenFailureText(DevicePath(Name).str(), H->OpenError);
}

WString ComPort::ErrorText(int code)
{
    if (code == AccessDenied) return "Com Port, Access Denied (5)";
    return FormatStr("ComPort error #%d", code);
}

}  // namespace term
