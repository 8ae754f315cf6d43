// ComPort on termios. The descriptor is non-blocking and every wait is a
// poll, so time-outs of any length work and a hung-up peer never blocks.
#include "virko/ComPort.h"

#include "virko/check.h"
#include "virko/tempfiles.h"
#include "virko/timer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

struct ComPortRecord {
    int fd = -1;
    termios settings{};      // what Open set
    uint16_t errors[6] = {}; // rx overflow, tx full, overrun, break, frame, parity
    bool hungUp = false;
    int exclusive = -1;            // the token of the line's exclusive flag, given back on a signal
    serial_icounter_struct seen{}; // the driver's error counts already taken
};

// Precondition with the condition text as the port has always reported it.
#define PRE(cond, text) Check(CheckKindText[ckPrecondition], text, (cond) ? 0 : 1, VIRKO_FILE, __LINE__)

namespace {

enum { ErrRXOver, ErrTXFull, ErrOverrun, ErrBreak, ErrFrame, ErrParity };

uint8_t NoModemStatus = ComPort::MS_CTS | ComPort::MS_DSR;

struct BaudEntry { uint32_t baud; speed_t code; };
constexpr BaudEntry BaudTable[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000},
};

bool BaudCode(uint32_t Baud, speed_t& Code)
{
    for (const auto& e : BaudTable)
        if (e.baud == Baud) {
            Code = e.code;
            return true;
        }
    return false;
}

// A driver call that failed: "ComPort error #%d" with the system's code.
void DriverError(int Code, int Line)
{
    static thread_local char text[64];
    std::snprintf(text, sizeof text, "ComPort error #%d", Code);
    CheckFailed(CheckKindText[ckInternalError], text, 0, VIRKO_FILE, Line);
}

// Modem-line calls fail this way on devices without modem lines (ptys).
bool NoModemLines(int Err) { return Err == ENOTTY || Err == EINVAL; }

int MsUntil(double Deadline)
{
    double left = Deadline - ClockSeconds();
    return left <= 0 ? 0 : int(std::ceil(left * 1000.0));
}

} // namespace

ComPort::ComPort(const String& aName, uint32_t aBaudrate, uint8_t aDataBits, char aParity,
                 uint8_t aStopBits, char aConnection, char aXonXoff)
    : Handle(new ComPortRecord), Name(aName), Baudrate(aBaudrate), DataBits(aDataBits),
      Parity(aParity), StopBits(aStopBits), Connection(aConnection), XonXoff(aXonXoff)
{
    const char* n = aName.c_str();
    if (n[0] >= '0' && n[0] <= '9' && n[1] == 0)
        Name = String("COM%c", n[0]);
}

ComPort::~ComPort()
{
    if (IsOpen())
        Close();
    delete Handle;
}

std::string ComPort::DevicePath() const
{
    std::string name = Name.c_str();
    if (name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
        name.find_first_not_of("0123456789", 3) == std::string::npos) {
        // As the terminal connection's ports: $V560_COMn names the device
        // when set (a pseudo-terminal in place of a serial line).
        if (const char* dev = std::getenv(("V560_" + name).c_str()); dev && *dev)
            return dev;
        int n = std::atoi(name.c_str() + 3);
        return "/dev/ttyS" + std::to_string(n > 0 ? n - 1 : 0);
    }
    return name;
}

void ComPort::SetNoModemStatus(uint8_t Status) { NoModemStatus = Status & 0xF0; }

int ComPort::IsOpen() const { return Handle->fd >= 0 ? 1 : 0; }

int ComPort::Descriptor() const { return Handle->fd; }

int ComPort::Open()
{
    int fd = ::open(DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    Handle->fd = fd;
    Handle->hungUp = false;
    ioctl(fd, TIOCEXCL); // exclusive use where the device allows it
    Handle->exclusive = KeepExclusiveLine(fd);
    ioctl(fd, TIOCGICOUNT, &Handle->seen); // counts from here on
    tcflush(fd, TCIOFLUSH);

    termios t;
    speed_t speed;
    if (tcgetattr(fd, &t) != 0 || !BaudCode(Baudrate, speed)) {
        int err = errno ? errno : EINVAL;
        if (!BaudCode(Baudrate, speed))
            err = EINVAL;
        Close();
        return err;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~CSIZE;
    switch (DataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    if (StopBits == 1)
        t.c_cflag &= ~CSTOPB;
    else if (StopBits == 2)
        t.c_cflag |= CSTOPB;
    else
        CheckFailed(CheckKindText[ckInternalError], "ComPort::Open: Invalid stopbit setting", 0,
                    VIRKO_FILE, __LINE__);
    switch (Parity) {
    case 'N': t.c_cflag &= ~(PARENB | PARODD | CMSPAR); break;
    case 'O': t.c_cflag = (t.c_cflag & ~CMSPAR) | PARENB | PARODD; break;
    case 'E': t.c_cflag = (t.c_cflag & ~(CMSPAR | PARODD)) | PARENB; break;
    case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 'S': t.c_cflag = (t.c_cflag & ~PARODD) | PARENB | CMSPAR; break;
    default:
        CheckFailed(CheckKindText[ckInternalError], "ComPort::Open: Invalid parity setting", 0,
                    VIRKO_FILE, __LINE__);
    }
    if (XonXoff == 'E')
        t.c_iflag |= IXON | IXOFF;
    else
        t.c_iflag &= ~(IXON | IXOFF);
    if (Connection == 'D')
        t.c_cflag &= ~CRTSCTS;
    else if (Connection == 'M')
        t.c_cflag |= CRTSCTS; // DSR flow control has no termios equivalent
    else
        CheckFailed(CheckKindText[ckInternalError], "ComPort: invalid connection setting", 0,
                    VIRKO_FILE, __LINE__);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        int err = errno;
        Close();
        return err;
    }
    Handle->settings = t;
    // The kernel's queues have a fixed size; the requested sizes stand as they are.
    return 0;
}

void ComPort::Close()
{
    PRE(IsOpen(), "IsOpen ()");
    if (!IsOpen())
        return;
    DTROff();
    RTSOff();
    // The kernel keeps the exclusive flag with the line, not with this
    // descriptor: left set, it refuses every later open by an ordinary user
    // for as long as anything else holds the line (a pty's other end does).
    ioctl(Handle->fd, TIOCNXCL);
    ForgetExclusiveLine(Handle->exclusive);
    Handle->exclusive = -1;
    ::close(Handle->fd);
    Handle->fd = -1;
}

std::string ComPort::OpenFailureText(const std::string& Device, int Err)
{
    std::string text = "`" + Device + "': " + std::strerror(Err);
    switch (Err) {
    case EBUSY:
        return text + " (the line is marked for one program only, and is freed when every program holding it has closed it)";
    case ENOENT:
        return text + " (the device is not there)";
    case EACCES:
    case EPERM: {
        struct stat st;
        if (::stat(Device.c_str(), &st) != 0)
            return text;
        // The port is opened for reading and writing: who has both.
        const mode_t rw = S_IRGRP | S_IWGRP;
        if ((st.st_mode & rw) == rw) {
            const group* g = getgrgid(st.st_gid);
            std::string name = g ? g->gr_name : std::to_string(st.st_gid);
            return text + " (the members of its group `" + name + "' have access)";
        }
        if ((st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR)) {
            const passwd* u = getpwuid(st.st_uid);
            std::string name = u ? u->pw_name : std::to_string(st.st_uid);
            return text + " (only its owner `" + name + "' has access)";
        }
        return text;
    }
    default:
        return text;
    }
}

void ComPort::SetBufSize(uint16_t RXSize, uint16_t TXSize)
{
    PRE(!IsOpen(), "!IsOpen ()");
    RXQueue = RXSize;
    TXQueue = TXSize;
}

void ComPort::SetRXTimeout(double aRXTimeout)
{
    Check(CheckKindText[ckPrecondition], "IsOpen () && aRXTimeout >= 0.0",
          !(IsOpen() && aRXTimeout >= 0.0), VIRKO_FILE, __LINE__);
    RXTimeout = aRXTimeout;
}

void ComPort::SetTXTimeout(double aTXTimeout)
{
    Check(CheckKindText[ckPrecondition], "IsOpen () && aTXTimeout >= 0.0",
          !(IsOpen() && aTXTimeout >= 0.0), VIRKO_FILE, __LINE__);
    TXTimeout = aTXTimeout;
}

namespace {

void ModemLine(int Fd, unsigned long Request, int Bit, int Line)
{
    // A hung-up line (EIO) has no lines to set either.
    if (ioctl(Fd, Request, &Bit) != 0 && !NoModemLines(errno) && errno != EIO)
        DriverError(errno, Line);
}

} // namespace

void ComPort::DTROn() { PRE(IsOpen(), "IsOpen ()"); ModemLine(Handle->fd, TIOCMBIS, TIOCM_DTR, __LINE__); }
void ComPort::DTROff() { PRE(IsOpen(), "IsOpen ()"); ModemLine(Handle->fd, TIOCMBIC, TIOCM_DTR, __LINE__); }
void ComPort::RTSOn() { PRE(IsOpen(), "IsOpen ()"); ModemLine(Handle->fd, TIOCMBIS, TIOCM_RTS, __LINE__); }
void ComPort::RTSOff() { PRE(IsOpen(), "IsOpen ()"); ModemLine(Handle->fd, TIOCMBIC, TIOCM_RTS, __LINE__); }

uint8_t ComPort::ModemStatus()
{
    int bits = 0;
    if (ioctl(Handle->fd, TIOCMGET, &bits) != 0) {
        if (errno == EIO)
            return 0; // hung up: nothing is present
        if (!NoModemLines(errno))
            DriverError(errno, __LINE__);
        return NoModemStatus;
    }
    uint8_t s = 0;
    if (bits & TIOCM_CTS) s |= MS_CTS;
    if (bits & TIOCM_DSR) s |= MS_DSR;
    if (bits & TIOCM_RI) s |= MS_RING;
    if (bits & TIOCM_CD) s |= MS_RLSD;
    return s;
}

unsigned ComPort::RXCount()
{
    TakeErrors();
    int n = 0;
    if (ioctl(Handle->fd, FIONREAD, &n) != 0)
        return 0;
    return unsigned(n);
}

unsigned ComPort::TXCount()
{
    TakeErrors();
    int n = 0;
    if (ioctl(Handle->fd, TIOCOUTQ, &n) != 0)
        return 0;
    return unsigned(n);
}

unsigned ComPort::TXFree()
{
    unsigned pending = TXCount();
    if (TXQueue == 0)
        return pending == 0 ? 1 : 0;
    return pending >= TXQueue ? 0 : TXQueue - pending;
}

void ComPort::RXClear() { tcflush(Handle->fd, TCIFLUSH); }
void ComPort::TXClear() { tcflush(Handle->fd, TCOFLUSH); }

void ComPort::FrameSending(int QuietMs) { LineSending(Handle->exclusive, QuietMs); }

const uint16_t* ComPort::GetErrorCounters() const { return Handle->errors; }

void ComPort::CountError(int Index) { ++Handle->errors[Index]; }

// Takes the driver's pending error report: what its counters gained since
// the last look is added to ours. Devices without counters (ptys) have none.
void ComPort::TakeErrors()
{
    serial_icounter_struct now{};
    if (!IsOpen() || ioctl(Handle->fd, TIOCGICOUNT, &now) != 0)
        return;
    serial_icounter_struct& was = Handle->seen;
    auto add = [&](int index, int gained) {
        if (gained > 0)
            Handle->errors[index] = uint16_t(Handle->errors[index] + gained);
    };
    add(ErrRXOver, now.buf_overrun - was.buf_overrun);
    add(ErrOverrun, now.overrun - was.overrun);
    add(ErrBreak, now.brk - was.brk);
    add(ErrFrame, now.frame - was.frame);
    add(ErrParity, now.parity - was.parity);
    was = now;
}

// One driver read: up to Count bytes within the receive time-out in total
// (no limit when it is 0). Returns the bytes read; stops at once on hang-up.
int ComPort::ReadSome(uint8_t* Buf, unsigned Count)
{
    PRE(IsOpen(), "IsOpen ()");
    if (!IsOpen())
        return 0;
    double deadline = ClockSeconds() + RXTimeout;
    unsigned done = 0;
    bool hangupSignalled = false;
    while (done < Count && !Handle->hungUp) {
        ssize_t n = ::read(Handle->fd, Buf + done, Count - done);
        if (n > 0) {
            done += unsigned(n);
            continue;
        }
        // EIO, or nothing to read although poll reported a hang-up: the
        // other end went away.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || hangupSignalled) {
            Handle->hungUp = true;
            break;
        }
        int wait = RXTimeout > 0.0 ? MsUntil(deadline) : -1;
        if (wait == 0)
            break;
        pollfd p{Handle->fd, POLLIN, 0};
        if (::poll(&p, 1, wait) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
            hangupSignalled = true;
    }
    return int(done);
}

int ComPort::Receive()
{
    for (;;) {
        int c = TimedReceive();
        if (c >= 0 || Handle->hungUp || !IsOpen())
            return c;
    }
}

int ComPort::TimedReceive()
{
    uint8_t b;
    return ReadSome(&b, 1) == 1 ? b : -1;
}

int ComPort::Send(uint8_t Byte)
{
    if (TXFree() == 0) {
        CountError(ErrTXFull);
        return -1;
    }
    ssize_t n = ::write(Handle->fd, &Byte, 1);
    return n == 1 ? Byte : -1;
}

int ComPort::TimedSend(uint8_t Byte)
{
    unsigned written = 0;
    TimedWrite(1, &Byte, written);
    return written == 1 ? Byte : -1;
}

void ComPort::TimedRead(unsigned Count, void* Buf, unsigned& BytesRead)
{
    PRE(Count > 0, "Count > 0");
    BytesRead = 0;
    auto* p = static_cast<uint8_t*>(Buf);
    while (BytesRead < Count) {
        unsigned chunk = std::min(Count - BytesRead, 128u);
        unsigned got = unsigned(ReadSome(p + BytesRead, chunk));
        BytesRead += got;
        if (got < chunk)
            break;
    }
    TakeErrors();
}

void ComPort::TimedWrite(unsigned Count, const void* Buf, unsigned& BytesWritten)
{
    PRE(Count > 0, "Count > 0");
    PRE(IsOpen(), "IsOpen ()");
    BytesWritten = 0;
    if (!IsOpen())
        return;
    const auto* p = static_cast<const uint8_t*>(Buf);
    double deadline = ClockSeconds() + TXTimeout;
    while (BytesWritten < Count) {
        unsigned chunk = std::min(Count - BytesWritten, 128u);
        unsigned done = 0;
        while (done < chunk && !Handle->hungUp) {
            ssize_t n = ::write(Handle->fd, p + BytesWritten + done, chunk - done);
            if (n > 0) {
                done += unsigned(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                Handle->hungUp = true;
                break;
            }
            int wait = TXTimeout > 0.0 ? MsUntil(deadline) : -1;
            if (wait == 0)
                break;
            pollfd pf{Handle->fd, POLLOUT, 0};
            ::poll(&pf, 1, wait);
        }
        BytesWritten += done;
        if (done < chunk) {
            CountError(ErrTXFull);
            TakeErrors();
            return;
        }
    }
    TakeErrors();
}

int ComPort::SendBreak(double Duration)
{
    PRE(IsOpen(), "IsOpen ()");
    int bit = 0;
    if (ioctl(Handle->fd, TIOCSBRK, bit) != 0 && !NoModemLines(errno))
        DriverError(errno, __LINE__);
    Delay(unsigned(Duration * 1000.0), 1);
    int rc = ioctl(Handle->fd, TIOCCBRK, bit);
    return rc == 0 || NoModemLines(errno) ? 1 : 0;
}
