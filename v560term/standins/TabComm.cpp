/*
 * Runs a single terminal channel for the whole process over one file descriptor, so a TCP socket
 * and a serial device share the same read and write code. Connecting opens the descriptor and
 * starts a thread that posts what it reads to the main form. Disconnecting raises a stop flag,
 * waits for the thread, then closes the descriptor and frees the state. Conn is null whenever
 * there is no connection, and the public functions test it first.
 */
#include "v560term/standins/TabComm.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/settings.h"
#include "v560term/link/watch.h"
#include "wlib/thread.h"

namespace {
struct Connection {
    int Fd = -1;
    bool Tcp = false;
    // Set by the disconnecting thread and read by the receiver, hence atomic.
    std::atomic<bool> Stop{false};
    WThread Receiver;
};
Connection* Conn = nullptr;

speed_t SpeedOf(unsigned long baud)
{
    switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // default
    default: return B0;
    }
}

// "COM3" is the third serial port; a path names a device itself.
WString DevicePath(const WString& port)
{
    if (!port.IsEmpty() && port[0] == '/') return port;
    // Only COM1 to COM9 are translated: for COM3, '3' - '1' is 2, giving /dev/ttyS2. Other names
    // are returned as they are.
    if (port.size() == 4 && port.str().compare(0, 3, "COM") == 0 && port[3] >= '1' && port[3] <= '9')
        return FormatStr("/dev/ttyS%d", port[3] - '1');
    return port;
}

int OpenTcp(const WString& host, int port, WString& err)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    WString service = FormatStr("%d", port);
    // The range checks come first, so a lookup is made only for a usable host and port; a bad port
    // is reported with the same message.
    if (host.IsEmpty() || port <= 0 || port > 65535 ||
        getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) {
        err = FormatStr("Cannot find host \"%s\"", host.c_str());
        return -1;
    }
    int fd = -1;
    // A host may have several addresses, which are tried in order until one accepts. A failed
    // socket is closed and fd goes back to -1, so a negative fd after the loop means that none
    // did.
    for (addrinfo* a = res; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0) err = FormatStr("Cannot connect to %s:%d\r\n%s", host.c_str(), port, std::strerror(errno));
    return fd;
}

int OpenSerial(const WString& port, unsigned long baud, WString& err)
{
    WString dev = DevicePath(port);
    // O_NOCTTY keeps the serial device from becoming the controlling terminal of the process.
    int fd = open(dev.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        err = FormatStr("Cannot open %s\r\n%s", port.c_str(), std::strerror(errno));
        return -1;
    }
    termios t{};
    // A path that is not a terminal device fails here and is used as it is.
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        speed_t s = SpeedOf(baud);
        // B0 stands for a rate missing from the table; the device then keeps its present speed.
        if (s != B0) {
            cfsetispeed(&t, s);
            cfsetospeed(&t, s);
        }
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

unsigned long ReceiveRoutine(Connection* c)
{
    char buf[1024];
    while (!c->Stop) {
        pollfd p{c->Fd, POLLIN, 0};
        // The 100 ms limit lets the loop look at Stop regularly even when nothing arrives.
        int r = poll(&p, 1, 100);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        ssize_t n = read(c->Fd, buf, sizeof buf);
        if (n > 0) {
            // This is a byte stream: one message may hold part of a line or several lines.
            PostToMainForm(std::make_unique<EvCommMsg>(1, WString(std::string(buf, size_t(n)))));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // The peer went away: the main form cuts the connection.
        PostToMainForm(std::make_unique<EvCommMsg>(0, WString()));
        break;
    }
    return 0;
}

bool WriteAll(const char* data, size_t len)
{
    // write may take only part of the data. If it takes 10 of 25 bytes, the next round sends the
    // remaining 15.
    while (len > 0) {
        ssize_t n = write(Conn->Fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}
}  // namespace

bool TerminalConnect()
{
    // An open connection is kept, so changed settings take effect only after a disconnect.
    if (Conn) return true;
    Settings* s = GlobalSettings;
    if (!s) return false;
    WString err;
    auto c = std::make_unique<Connection>();
    c->Tcp = s->CommUseNet != 0;
    c->Fd = c->Tcp ? OpenTcp(s->CommHost, s->CommTCPPort, err) : OpenSerial(s->GetCommPort(), s->GetCommBaud(), err);
    if (c->Fd < 0) {
        ShowError(err);
        return false;
    }
    Conn = c.release();
    Connection* cp = Conn;
    Conn->Receiver.Create([cp](void*) { return ReceiveRoutine(cp); });
    return true;
}

void TerminalDisconnect()
{
    if (!Conn) return;
    Conn->Stop = true;
    Conn->Receiver.Wait(500);
    // shutdown wakes a receiver still waiting on the socket, and the second wait gives it time to
    // end. It works on sockets only, so a serial port skips it.
    if (Conn->Tcp) shutdown(Conn->Fd, SHUT_RDWR);
    Conn->Receiver.Wait(1000);
    close(Conn->Fd);
    delete Conn;
    Conn = nullptr;
}

bool TerminalIsConnected() { return Conn != nullptr; }

void TerminalSend(const char* text)
{
    if (!Conn) {
        ShowError("No connection");
        return;
    }
    if (!WriteAll(text, std::strlen(text))) ShowError("Comm::Send: Write error");
}

void TerminalSendLine(const char* text, int terminator)
{
    if (!Conn) {
        ShowError("No connection");
        return;
    }
    std::string line = text;
    // The terminator counts only on a serial line, where 13 appends a single "\r".
    if (Conn->Tcp || terminator < 0) line += "\r\n";
    else line += char(terminator);
    if (!WriteAll(line.data(), line.size())) ShowError("Comm::Send: Write error");
}

TabComm::TabComm() : TextPage(MakeTextPageSpec("TabComm", "CommMsg", "rt_Comm"), 5) {}
