// The simulated controller console.
#include "sim/SimConsole.h"
#include "sim/simcore.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

// Serves a line-based text console over loopback TCP and over a pseudo-terminal, each on a thread
// of its own. Both threads run Serve, which cuts the input into lines, logs each one, asks
// AnswerFor for the reply and hands its pieces to WriteAll. The Stopping flag ends their loops,
// and LogLock guards the log sink they share. Teardown joins the threads before it closes the log,
// so lines handled late still reach the sink.
Console::~Console()
{
    Stop();
    CloseLog();
}

bool Console::SetLog(const std::string& Path, LogFailure OnFailure)
{
    // The file is opened before the lock is taken, so a path that fails leaves the log already in
    // use untouched.
    int fd = OpenLogFile(Path, true);
    if (fd < 0)
        return false;
    auto log = std::make_unique<LogSink>(fd, std::move(OnFailure));
    std::lock_guard<std::mutex> g(LogLock);
    LogFile = std::move(log);
    return true;
}

void Console::CloseLog()
{
    // The sink is moved out under the lock but closed outside it, so a thread in Log does not wait
    // for the close. Lines logged afterwards find no sink and are dropped.
    std::unique_ptr<LogSink> log;
    {
        std::lock_guard<std::mutex> g(LogLock);
        log = std::move(LogFile);
    }
    if (log)
        log->Close();
}

void Console::Stop()
{
    Stopping = true;
    // The threads use these descriptors, so both are joined before any is closed. The joinable and
    // -1 checks let Stop run again, as the destructor does.
    for (std::thread* t : {&TcpThread, &PtyThread})
        if (t->joinable())
            t->join();
    for (int* fd : {&ListenFd, &Master, &SlaveFd})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

// Each row is 64 bytes: seven digits, a space, 54 letters and CR LF. The rows are numbered so that
// a lost or repeated stretch shows. For N = 100 two rows make 128 bytes, and the resize cuts the
// second after 36.
std::string Console::Burst(size_t N)
{
    std::string out;
    out.reserve(N + 64);
    for (unsigned k = 0; out.size() < N; ++k) {
        char num[16];
        std::snprintf(num, sizeof num, "%07u", k);
        out += num;
        out += ' ';
        for (int i = 0; i < 54; ++i)
            out += char('a' + i % 26);
        out += "\r\n";
    }
    out.resize(N);
    return out;
}

Console::Answer Console::AnswerFor(const std::string& Line)
{
    Answer a;
    if (Line.rfind("burst ", 0) == 0) {
        char* end = nullptr;
        const char* num = Line.c_str() + 6;
        // A number too large for the type comes back as the maximum, so the 64 MB limit turns it
        // away too.
        unsigned long long n = std::strtoull(num, &end, 10);
        // A count beyond 64 MB or with trailing text is an ordinary line.
        if (end != num && *end == '\0' && n <= (64ull << 20)) {
            a.Data[0] = Burst(size_t(n));
            return a;
        }
    }
    if (Line == "ends") {
        // The first CR LF is split between two pieces sent 50 ms apart, so the host meets its
        // halves in separate writes. The last piece mixes doubled CRs and LFs and ends without a
        // line end.
        a.Data[0] = "abc\r";
        a.Data[1] = "\ndef\r\n";
        a.Data[2] = "x\r\ry\n\nz";
        a.GapMs = 50;
        return a;
    }
    if (Line == "close") {
        a.Close = true;
        return a;
    }
    a.Data[0] = "echo: " + Line + "\r\n";
    return a;
}

uint16_t Console::StartTcp(uint16_t Port)
{
    ListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ListenFd < 0)
        return 0;
    int one = 1;
    setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    socklen_t len = sizeof a;
    // getsockname overwrites the address with the bound one, which is how a Port of 0 yields the
    // port really chosen.
    if (bind(ListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(ListenFd, 4) != 0 ||
        getsockname(ListenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(ListenFd);
        ListenFd = -1;
        return 0;
    }
    TcpThread = std::thread(&Console::TcpLoop, this);
    return ntohs(a.sin_port);
}

std::string Console::StartPty()
{
    char name[128];
    if (openpty(&Master, &SlaveFd, name, nullptr, nullptr) != 0)
        return "";
    // Raw, so that nothing is echoed or translated; the speed the host sets
    // is taken as it comes.
    termios t;
    tcgetattr(SlaveFd, &t);
    cfmakeraw(&t);
    tcsetattr(SlaveFd, TCSANOW, &t);
    // WriteAll uses plain write on the pty, so the master must be non-blocking for its 2 s limit
    // and its Stopping check to work.
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    fcntl(Master, F_SETFD, FD_CLOEXEC);
    fcntl(SlaveFd, F_SETFD, FD_CLOEXEC);
    int fd = Master;
    PtyThread = std::thread([this, fd] { Serve(fd, false); });
    return name;
}

void Console::TcpLoop()
{
    while (!Stopping) {
        pollfd p{ListenFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        int fd = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Serve runs on this thread, so one host is served at a time and the next waits in the
        // listen queue.
        Serve(fd, true);
        close(fd);
    }
}

void Console::Log(const std::string& Line)
{
    // Held through Put, so CloseLog cannot take the sink away in the middle of a line.
    std::lock_guard<std::mutex> g(LogLock);
    if (LogFile)
        LogFile->Put(Line);
}

// Writes everything, waiting while the host does not read; false when the
// host has gone or the console stops.
bool Console::WriteAll(int Fd, const std::string& Data, bool Socket)
{
    size_t done = 0;
    // Restarted by every write that moves bytes, so a slow host may take longer than 2 s in total.
    auto lastProgress = std::chrono::steady_clock::now();
    while (done < Data.size()) {
        if (Stopping)
            return false;
        // A host that stops reading for 2 s (a pty whose host has closed it)
        // gets the rest no more; what is queued for it is dropped.
        if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(2)) {
            if (!Socket && SlaveFd >= 0)
                tcflush(SlaveFd, TCIOFLUSH);
            return false;
        }
        ssize_t n = Socket ? send(Fd, Data.data() + done, Data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                           : write(Fd, Data.data() + done, Data.size() - done);
        if (n > 0) {
            done += size_t(n);
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        pollfd p{Fd, POLLOUT, 0};
        poll(&p, 1, 50);
        if (Socket && (p.revents & (POLLERR | POLLHUP)))
            return false;
    }
    return true;
}

void Console::Serve(int Fd, bool Socket)
{
    std::string line;
    // Kept across reads, like the partial line, because a CR and its LF may arrive in different
    // reads.
    bool lastWasCR = false;
    char buf[4096];
    while (!Stopping) {
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = Socket ? recv(Fd, buf, sizeof buf, MSG_DONTWAIT) : read(Fd, buf, sizeof buf);
        if (n == 0 && Socket)
            return;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            if (Socket)
                return;
            // A pty whose host has closed its end reads EIO until it opens again.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            char c = buf[i];
            // CR, LF and CR LF each end one line: "a\r\nb\n" gives "a" at the CR, skips the LF,
            // then gives "b". An empty line is answered too.
            if (c == '\n' && lastWasCR) {
                lastWasCR = false;
                continue;
            }
            lastWasCR = c == '\r';
            if (c != '\r' && c != '\n') {
                line += c;
                continue;
            }
            Log(line);
            Answer a = AnswerFor(line);
            line.clear();
            if (a.Close) {
                if (Socket)
                    return;
                continue; // a pty has nothing to close
            }
            for (int k = 0; k < 3; ++k) {
                if (a.Data[k].empty())
                    continue;
                if (k > 0 && a.GapMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(a.GapMs));
                // A failed write ends a TCP session, while the pty goes on with the next piece or
                // line.
                if (!WriteAll(Fd, a.Data[k], Socket) && Socket)
                    return;
            }
        }
    }
}

} // namespace sim
