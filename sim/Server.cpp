// The simulator's TCP, pseudo-terminal and UDP front ends.
#include "sim/Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

void SleepMs(double Ms)
{
    if (Ms > 0)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(Ms));
}

sockaddr_in Loopback(uint16_t Port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    return a;
}

uint16_t BoundPort(int Fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// One write to the host. A socket write must not raise SIGPIPE when the host
// has gone: that would end the whole simulator (and the test process that
// runs it in-process) instead of this one connection. Nor may it block: a
// host that does not read would hold the writer, and a stop with it, for
// good; the callers wait for room in slices and give up when the server stops
// (the pty's master is non-blocking for the same reason).
ssize_t WriteSome(int Fd, const void* Data, size_t Length, bool Serial)
{
    return Serial ? write(Fd, Data, Length) : send(Fd, Data, Length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Whether the host's bytes wait to be read. Graph output, however dense,
// never keeps the host's requests from the controller: it takes them in
// between two samples, as one whose line its samples fill still does.
bool InputWaiting(int Fd)
{
    pollfd p{Fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

uint32_t SpeedOf(speed_t S)
{
    struct { speed_t s; uint32_t b; } table[] = {
        {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
        {B230400, 230400}, {B460800, 460800}, {B4800, 4800}, {B2400, 2400}, {B1200, 1200}};
    for (auto& e : table)
        if (e.s == S)
            return e.b;
    return 0;
}

} // namespace

Server::Server(Controller& aCore) : Core(aCore) {}

Server::~Server() { Stop(); }

void Server::Stop()
{
    Stopping = true;
    for (std::thread* t : {&TcpThread, &UdpThread, &PtyThread, &LineWatchThread})
        if (t->joinable())
            t->join();
    Core.SetSink(nullptr);
    for (int* fd : {&ListenFd, &UdpFd, &Master, &SlaveFd, &LineWatchFd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

void Server::Pause(double Ms, bool Held)
{
    for (double end = Now() + Ms / 1000.0; !Stopping && !(Held && Core.HeldReleased()) && Now() < end;)
        SleepMs(std::min(10.0, (end - Now()) * 1000.0));
}

void Server::Busy(int Fd, double Ms, bool Held, bool Serial)
{
    for (double end = Now() + Ms / 1000.0; !Stopping && !(Held && Core.HeldReleased()) && Now() < end;) {
        Bytes sample;
        // A line full of samples still lets the delay end.
        while (Now() < end && Core.GraphSampleDue(sample))
            WriteAll(Fd, sample, Output{}, Serial);
        SleepMs(std::min(10.0, (end - Now()) * 1000.0));
    }
}

uint16_t Server::StartTcp(uint16_t Port)
{
    ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(Port);
    if (bind(ListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ListenFd, 4) != 0)
        return 0;
    TcpThread = std::thread(&Server::TcpLoop, this);
    return BoundPort(ListenFd);
}

void Server::TcpLoop()
{
    while (!Stopping) {
        pollfd p{ListenFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (Refusing) {
            close(fd);
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++Accepted;
        uint32_t silence = TcpSession(fd);
        // A controller that rebooted takes a while before it answers again.
        Pause(silence);
    }
}

void Server::Capture(const uint8_t* Data, size_t Length)
{
    std::lock_guard<std::mutex> g(RawLock);
    size_t room = Raw.size() < (4u << 20) ? (4u << 20) - Raw.size() : 0;
    Raw.insert(Raw.end(), Data, Data + std::min(room, Length));
}

Bytes Server::Received()
{
    std::lock_guard<std::mutex> g(RawLock);
    return Raw;
}

void Server::ClearReceived()
{
    std::lock_guard<std::mutex> g(RawLock);
    Raw.clear();
    RawElsewhere.clear();
}

Bytes Server::ReceivedAtSpeed(uint32_t Baud)
{
    std::lock_guard<std::mutex> g(RawLock);
    auto i = RawElsewhere.find(Baud);
    return i == RawElsewhere.end() ? Bytes() : i->second;
}

void Server::DropConnection()
{
    int fd = ClientFd.load();
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void Server::SetRefusing(bool On)
{
    Refusing = On;
    if (On)
        DropConnection();
}

void Server::WaitForRoom(int Fd, bool& Said)
{
    if (!Said && OnWaitForRoom)
        OnWaitForRoom();
    Said = true;
    pollfd p{Fd, POLLOUT, 0};
    poll(&p, 1, 50);
}

// Writes an answer: after its delay, cut where the fault says, trickled or
// (serial) paced at the line rate. Paced bytes go out in pieces, as a UART's
// driver hands them on: each piece is written whole, then the writer sleeps
// until the line has carried it, on a schedule kept over the whole answer so
// that a sleep a busy machine stretches is made up by the next ones.
bool Server::PutAll(int Fd, const uint8_t* P, size_t Len, bool Serial, bool& Said)
{
    // The whole piece, also when the host's buffers take it in parts.
    for (size_t done = 0; done < Len && !Stopping;) {
        ssize_t w = WriteSome(Fd, P + done, Len - done, Serial);
        if (w < 0 && errno == EAGAIN) {
            WaitForRoom(Fd, Said);
            continue;
        }
        if (w <= 0)
            return false;
        done += size_t(w);
    }
    return true;
}

bool Server::WriteAll(int Fd, const Bytes& Data, const Output& O, bool Serial)
{
    // One frame at a time: a pushed message must not land inside a reply.
    std::lock_guard<std::mutex> frameLock(WriteLock);
    size_t total = std::min<size_t>(Data.size(), O.CutAfter);
    double bps = O.TrickleBps ? O.TrickleBps : 0;
    if (Serial && Pacing && !bps)
        bps = Core.Baud() / 10.0;
    // A piece of a paced answer is what the line carries in 10 ms.
    size_t chunk = O.PieceBytes ? O.PieceBytes : bps ? std::max<size_t>(1, size_t(bps / 100)) : 65536;
    double start = Now();
    bool said = false, paused = false;
    size_t edge = 0;
    for (size_t done = 0; done < total && !Stopping;) {
        if (done == O.PauseAfter && O.PauseMs && !paused) {
            paused = true;
            Pause(O.PauseMs);
            start += O.PauseMs / 1000.0;
        }
        size_t n = std::min(chunk, total - done);
        if (done < O.PauseAfter)
            n = std::min<size_t>(n, O.PauseAfter - done);
        while (edge < O.Edges.size() && O.Edges[edge] <= done)
            ++edge;
        if (edge < O.Edges.size())
            n = std::min<size_t>(n, O.Edges[edge] - done);
        if (!PutAll(Fd, Data.data() + done, n, Serial, said))
            return false;
        done += n;
        if (bps)
            Pause((start + done / bps - Now()) * 1000.0);
    }
    return true;
}

bool Server::Send(int Fd, const Output& O, bool Serial)
{
    if (!O.Body)
        return WriteAll(Fd, O.Data, O, Serial);
    const Bytes& body = *O.Body;
    Bytes header{0x02, O.BodyCode};
    uint32_t n = uint32_t(body.size());
    if (n % 4 == 0 && n < 262140) {
        PutLE(header, n / 4, 2);
    } else {
        PutLE(header, 0xFFFF, 2);
        PutLE(header, n, 4);
    }
    if (Serial || O.TrickleBps || O.CutAfter != UINT32_MAX || O.PauseMs || O.PieceBytes) {
        // Paced or cut answers go the ordinary way.
        Bytes frame = header;
        frame.insert(frame.end(), body.begin(), body.end());
        PutLE(frame, Crc(body.data(), body.size()), 2);
        return WriteAll(Fd, frame, O, Serial);
    }
    // Header, then the body in blocks with the CRC worked out as they go.
    constexpr size_t Block = 256u * 1024;
    std::lock_guard<std::mutex> frameLock(WriteLock);
    bool said = false;
    auto put = [&](const uint8_t* p, size_t len) { return PutAll(Fd, p, len, Serial, said); };
    if (!put(header.data(), header.size()))
        return false;
    // The CRC of each block is worked out just before it goes, while its
    // bytes are in the cache anyway.
    uint16_t crc = 0xA5A5;
    bool sent = true;
    for (size_t off = 0; sent && off < body.size(); off += Block) {
        size_t n = std::min<size_t>(Block, body.size() - off);
        crc = CrcMore(crc, body.data() + off, n);
        sent = put(body.data() + off, n);
    }
    if (!sent)
        return false;
    uint8_t trailer[2] = {uint8_t(crc), uint8_t(crc >> 8)};
    return put(trailer, 2);
}

// A controller drops a request whose bytes stop: a host cut off in the
// middle of a frame (its program interrupted, its line pulled) would
// otherwise have every later request taken as the rest of that payload.
// The default lies a second below the host's own reply time-out (5 s), so
// that a host which gives up waiting for the cut request's answer and sends
// its next one is heard, also when the line's pace has kept the cut frame's
// last bytes a moment on their way; a host writes a frame without pauses, so
// no frame that is still coming waits this long for its next byte.
void Server::DropStalledFrame(Parser& P, double Last)
{
    uint32_t ms = FrameDropMs;
    if (ms && P.Partial() && (Now() - Last) * 1000.0 >= ms)
        P.Reset();
}

uint32_t Server::TcpSession(int Fd)
{
    uint32_t silence = 0;
    ClientFd = Fd;
    Core.SetSink([this, Fd](const Bytes& b) { WriteAll(Fd, b, Output{}, false); });
    Core.SetHostOnLine(true);
    Parser parser;
    std::vector<uint8_t> buf(1 << 20);
    bool open = true;
    double lastByte = Now();
    while (open && !Stopping) {
        Bytes sample;
        while (!InputWaiting(Fd) && Core.GraphSampleDue(sample))
            WriteAll(Fd, sample, Output{}, false);
        // Judged before each read too: graph output that fills the line
        // leaves no poll to time out, and the host's next bytes must not
        // join a frame that stalled meanwhile.
        DropStalledFrame(parser, lastByte);
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        ssize_t n = read(Fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        Capture(buf.data(), size_t(n));
        parser.Feed(buf.data(), size_t(n), [&](Parser::Frame& f) {
            if (!open)
                return;
            for (const Output& o : Core.Handle(std::move(f))) {
                if (!o.Before.empty())
                    WriteAll(Fd, o.Before, Output{}, false);
                Busy(Fd, o.DelayMs, o.Held, false);
                if (!Send(Fd, o, false) || o.CloseAfter) {
                    open = false;
                    silence = o.SilenceMs;
                }
            }
        });
        // Counted from when the bytes were taken in: an answer that took
        // long is no stall of the host's.
        lastByte = Now();
    }
    Core.SetSink(nullptr);
    Core.SetHostOnLine(false);
    ClientFd = -1;
    std::lock_guard<std::mutex> g(WriteLock);
    close(Fd);
    return silence;
}

std::string Server::StartPty()
{
    char name[128];
    if (openpty(&Master, &SlaveFd, name, nullptr, nullptr) != 0)
        return "";
    // Raw until the host sets the line up, so nothing is echoed back.
    termios t;
    tcgetattr(SlaveFd, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B38400);
    tcsetattr(SlaveFd, TCSANOW, &t);
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    // Every open and close of the line from here on is a host's (ours of
    // the slave came before): counted, they tell when the last one is gone.
    LineWatchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (LineWatchFd >= 0 && inotify_add_watch(LineWatchFd, name, IN_OPEN | IN_CLOSE) < 0) {
        close(LineWatchFd);
        LineWatchFd = -1;
    }
    PtyThread = std::thread(&Server::PtyLoop, this);
    if (LineWatchFd >= 0)
        LineWatchThread = std::thread(&Server::LineWatchLoop, this);
    return name;
}

// A real serial line loses the exclusive mark (TIOCEXCL) at its last close,
// however its last user ended, killed outright too. A pty keeps it while its
// master is open, and so does our own descriptor of the slave: left so, a
// host ended without clearing the mark would leave the line busy for every
// ordinary user's next program. So the mark is cleared here as soon as the
// hosts' last descriptor of the line is closed, on a thread of its own, so
// that a reply under way or the line's pace never delays it.
void Server::LineWatchLoop()
{
    long users = 0;
    alignas(inotify_event) char buf[4096];
    while (!Stopping) {
        pollfd p{LineWatchFd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        ssize_t n = read(LineWatchFd, buf, sizeof buf);
        for (ssize_t at = 0; n > 0 && at < n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            if (e->mask & IN_OPEN)
                ++users;
            if ((e->mask & IN_CLOSE) && users > 0 && --users == 0)
                ioctl(SlaveFd, TIOCNXCL);
        }
    }
}

// The serial end answers only when the host's speed (seen on the tty through
// our own descriptor of the slave) equals the simulator's speed.
void Server::PtyLoop()
{
    int fd = Master;
    Core.SetSink([this, fd](const Bytes& b) {
        Output o;
        WriteAll(fd, b, o, true);
    });
    Parser parser;
    uint8_t buf[4096];
    double silentUntil = 0;
    double lineFree = 0;  // when the line has carried the input read so far
    double lastByte = Now();
    while (!Stopping) {
        Bytes sample;
        while (!InputWaiting(fd) && Core.GraphSampleDue(sample))
            WriteAll(fd, sample, Output{}, true);
        // Judged before each read too: graph output that fills the line
        // leaves no poll to time out, and the host's next bytes must not
        // join a frame that stalled meanwhile.
        DropStalledFrame(parser, lastByte);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            // No host holds the line (a pty without its slave open).
            DropStalledFrame(parser, lastByte);
            SleepMs(10);
            continue;
        }
        termios t;
        tcgetattr(SlaveFd, &t);
        uint32_t hostSpeed = SpeedOf(cfgetospeed(&t));
        if (hostSpeed != Core.Baud() || Now() < silentUntil) {
            // Bytes sent at another speed reach the controller's receiver as
            // bytes all the same, though none it can read: amid a frame (one
            // a host cut) they keep it from stalling, as a host's next tries
            // at the other speeds do; between frames they start none.
            if (hostSpeed != Core.Baud() && parser.Partial() && Now() >= silentUntil)
                lastByte = Now();
            else
                parser.Reset();
            if (hostSpeed != Core.Baud()) {
                std::lock_guard<std::mutex> g(RawLock);
                Bytes& at = RawElsewhere[hostSpeed];
                at.insert(at.end(), buf, buf + std::min<size_t>(size_t(n), 65536 - std::min<size_t>(at.size(), 65536)));
            }
            if (Noise) {
                const uint8_t noise[] = {0xFF, 0x02, 0x7E, 0x00};
                ssize_t w = write(fd, noise, sizeof noise);
                (void)w;
            }
            continue;
        }
        Capture(buf, size_t(n));
        if (Pacing) {
            // Reading no faster than the line carries the bytes, on a
            // schedule kept over a run of input: a pause that oversleeps on
            // a busy machine is made up by the next ones, so the simulator
            // keeps the line's pace over a long write.
            double now = Now();
            if (now > lineFree + 0.25)
                lineFree = now;  // the line was idle
            lineFree += n * 10.0 / Core.Baud();
            Pause((lineFree - now) * 1000.0);
        }
        parser.Feed(buf, size_t(n), [&](Parser::Frame& f) {
            Core.SetHostOnLine(true);
            for (const Output& o : Core.Handle(std::move(f))) {
                if (!o.Before.empty())
                    WriteAll(fd, o.Before, Output{}, true);
                Busy(fd, o.DelayMs, o.Held, true);
                Send(fd, o, true);
                if (o.SilenceMs)
                    silentUntil = Now() + o.SilenceMs / 1000.0;
                if (o.NewBaud) {
                    tcdrain(fd);
                    Core.SetBaud(o.NewBaud);
                }
            }
        });
        lastByte = Now();
    }
}

// One discovery answer of simulated controller Index, naming Address.
Bytes Server::DiscoveryAnswer(int Index, uint32_t Address)
{
    const UdpKnobs& k = UdpSettings;
    Bytes sys = Core.SysInfoRecord();
    Bytes r;
    r.insert(r.end(), {'V', '5', '6', '0'});
    if (k.WrongMagic)
        r[3] = '1';
    PutLE(r, 1, 4);  // info version
    std::string serial = k.SerialWithoutNul ? "ABCDEFGHIJKLMNOPQRST" : "123C45" + std::to_string(Index);
    for (size_t j = 0; j < 20; ++j)
        r.push_back(j < serial.size() ? uint8_t(serial[j]) : 0);
    // The answer has one layout whatever the interface version: its OS
    // version is the text itself, not the bytes that stand at its place in
    // the system information of the newer interfaces.
    std::string os = Core.OSVersionText();
    for (size_t j = 0; j < 28; ++j)
        r.push_back(j < os.size() ? uint8_t(os[j]) : 0);
    r.insert(r.end(), {0x00, 0x50, 0xC2, 0x12, uint8_t(0x34 + (Index >> 8)), uint8_t(0x56 + Index), 0, 0});
    PutLE(r, Address, 4);
    PutLE(r, 0xFF000000, 4);
    PutLE(r, 0, 4);
    PutLE(r, 4u << 20, 4);
    PutLE(r, 8u << 20, 4);
    PutLE(r, GetLE(sys.data() + 16, 4), 4);
    PutLE(r, Core.Clock(), 4);
    PutLE(r, (Core.IsRunning() ? 1 : 0) | 0x04 | (k.Linked ? 0x08 : 0) | (Core.IsNG() ? 0x10 : 0), 4);
    r.resize(size_t(k.ReplySize), 0);
    return r;
}

// Simulated controller i answers from 127.0.0.1 + i and names that address,
// as a controller on a network would; the first uses the listening socket.
// The forged answer names another address than the one it comes from.
void Server::SendDiscoveryAnswers(const sockaddr_in& Peer)
{
    const UdpKnobs& k = UdpSettings;
    int answers = std::min(std::max(int(k.Answers), 0), MaxAnswers);
    for (int i = 0; i < answers; ++i) {
        uint32_t address = 0x7F000001u + uint32_t(i);
        Bytes r = DiscoveryAnswer(i, address);
        if (i == 0) {
            sendto(UdpFd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&Peer), sizeof Peer);
            continue;
        }
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(address);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0)
            sendto(fd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&Peer), sizeof Peer);
        close(fd);
        // Hosts on a network answer a little apart, not in one burst.
        if (i % 64 == 63)
            usleep(1000);
    }
    if (k.Forged) {
        Bytes r = DiscoveryAnswer(answers, 0x7F0000C8u);
        sendto(UdpFd, r.data(), r.size(), 0, reinterpret_cast<const sockaddr*>(&Peer), sizeof Peer);
    }
}

uint16_t Server::StartUdp(uint16_t Port)
{
    UdpFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(Port);
    if (bind(UdpFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return 0;
    UdpThread = std::thread(&Server::UdpLoop, this);
    return BoundPort(UdpFd);
}

void Server::UdpLoop()
{
    sockaddr_in peer{};
    bool continuous = false;
    while (!Stopping) {
        pollfd p{UdpFd, POLLIN, 0};
        int ready = poll(&p, 1, continuous ? 100 : 50);
        uint8_t req[64];
        ssize_t n = 0;
        if (ready > 0) {
            socklen_t len = sizeof peer;
            n = recvfrom(UdpFd, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&peer), &len);
        } else if (!continuous) {
            continue;
        }
        const UdpKnobs& k = UdpSettings;
        bool discovery = (n == 4 && std::memcmp(req, "V560", 4) == 0) || (n == 0 && continuous);
        if (discovery) {
            continuous = k.Continuous;
            SendDiscoveryAnswers(peer);
        } else if (n == 12 && std::memcmp(req, "Disp", 4) == 0 && !k.DisplaySilent) {
            Bytes r(req, req + 8);
            if (k.DisplayWrongHeader)
                r[0] = 'X';
            r.resize(156, 0);
            const char* texts[3] = {"SIM1", "RUN ", "OK  "};
            const int first[3] = {9, 21, 33};
            for (int t = 0; t < 3; ++t)
                for (int c = 0; c < 4; ++c)
                    r[size_t(first[t] + c) * 4] = uint8_t(texts[t][c]);
            r.resize(size_t(k.DisplaySize), 0);
            sendto(UdpFd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        }
    }
}

} // namespace sim
