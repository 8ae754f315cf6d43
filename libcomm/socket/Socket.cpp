// Socket on BSD sockets, with errno values mapped to the error numbering of
// the interface.
#include "libcomm/socket/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <poll.h>

namespace {

std::mutex OptionLock;

struct CodeText { int code; const char* text; };
constexpr CodeText Texts[] = {
    {10022, "invalid parameter"}, {10035, "Resource temporarily unavailable"},
    {10038, "handle is not a socket"}, {10048, "address is already in use"},
    {10049, "address is unavailable"}, {10050, "network is down"},
    {10051, "network is unreachable"}, {10052, "connection dropped - needs reset"},
    {10053, "connection was aborted"}, {10054, "connection reset by peer"},
    {10055, "no buffer space available"}, {10060, "connection timed out"},
    {10061, "connection refused"}, {10064, "host is down"}, {10065, "host is unreachable"},
    {10091, "system not ready"}, {10092, "winsock version not supported"},
    {10093, "winsock dll not initialized"}, {11001, "host not found"},
    {11002, "temporary error - try again"}, {11003, "fatal network error"},
    {11004, "host has no address"},
};

struct ErrnoCode { int err; int code; };
constexpr ErrnoCode ErrnoCodes[] = {
    {EINVAL, 10022}, {EAGAIN, 10035}, {EINPROGRESS, 10035}, {EALREADY, 10035},
    {ENOTSOCK, 10038}, {EBADF, 10038}, {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050}, {ENETUNREACH, 10051}, {ENETRESET, 10052}, {ECONNABORTED, 10053},
    {ECONNRESET, 10054}, {EPIPE, 10054}, {ENOBUFS, 10055}, {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {EHOSTDOWN, 10064}, {EHOSTUNREACH, 10065},
};

int CodeOf(int Err)
{
    for (const auto& e : ErrnoCodes)
        if (e.err == Err)
            return e.code;
    return Err; // unknown: passed on, shown as "windows socket error"
}

int LastCode() { return CodeOf(errno); }

sockaddr_in Addr(uint32_t Address, uint16_t Port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(Address);
    a.sin_port = htons(Port);
    return a;
}

bool WouldBlock(int Err) { return Err == EAGAIN || Err == EWOULDBLOCK || Err == EINPROGRESS; }

// "%u.%u.%u.%u" with four numbers below 256, and nothing else.
bool ParseDotted(const std::string& Name, uint32_t& Address)
{
    // Read at full width: a number beyond 32 bits must not wrap into range.
    unsigned long long v[4];
    int used = 0;
    if (std::sscanf(Name.c_str(), "%llu.%llu.%llu.%llu%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 ||
        size_t(used) != Name.size())
        return false;
    for (unsigned long long x : v)
        if (x > 255)
            return false;
    for (char c : Name)
        if (c != '.' && (c < '0' || c > '9'))
            return false;
    Address = uint32_t(v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]);
    return true;
}

} // namespace

std::string Socket::ErrorText(int Code)
{
    const char* text = "windows socket error";
    for (const auto& t : Texts)
        if (t.code == Code)
            text = t.text;
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s (%d)", text, Code);
    return buf;
}

void Socket::Throw(const char* Call, int Code, int Line)
{
    throw Error{std::string(Call) + ": " + ErrorText(Code), "tinysock", Line, Code};
}

Socket Socket::Create(int Type, int Protocol)
{
    int h = ::socket(AF_INET, Type | SOCK_CLOEXEC, Protocol);
    if (h < 0)
        Throw("socket", LastCode(), __LINE__);
    return Socket(h);
}

void Socket::Bind(uint32_t Address, uint16_t Port)
{
    sockaddr_in a = Addr(Address, Port);
    if (::bind(Handle, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        Throw("bind", LastCode(), __LINE__);
}

void Socket::Connect(uint32_t Address, uint16_t Port)
{
    sockaddr_in a = Addr(Address, Port);
    if (::connect(Handle, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && !WouldBlock(errno))
        Throw("connect", LastCode(), __LINE__);
}

void Socket::Listen(int Backlog)
{
    if (::listen(Handle, Backlog) != 0)
        Throw("listen", LastCode(), __LINE__);
}

Socket Socket::Accept(uint32_t* Address, uint16_t* Port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int h = ::accept4(Handle, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (h < 0)
        Throw("accept", LastCode(), __LINE__);
    if (Address)
        *Address = ntohl(a.sin_addr.s_addr);
    if (Port)
        *Port = ntohs(a.sin_port);
    return Socket(h);
}

int Socket::Send(const void* Buf, int Length)
{
    ssize_t n = ::send(Handle, Buf, size_t(Length), MSG_NOSIGNAL);
    if (n < 0) {
        if (WouldBlock(errno))
            return 0;
        Throw("send", LastCode(), __LINE__);
    }
    return int(n);
}

int Socket::Recv(void* Buf, int Size)
{
    ssize_t n = ::recv(Handle, Buf, size_t(Size), 0);
    if (n < 0) {
        if (WouldBlock(errno))
            return 0;
        Throw("recv", LastCode(), __LINE__);
    }
    return int(n);
}

void Socket::SendTo(uint32_t Address, uint16_t Port, const void* Buf, int Length)
{
    sockaddr_in a = Addr(Address, Port);
    if (::sendto(Handle, Buf, size_t(Length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                 sizeof a) < 0)
        Throw("sendto", LastCode(), __LINE__);
}

int Socket::RecvFrom(void* Buf, int Size, uint32_t* Address, uint16_t* Port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = ::recvfrom(Handle, Buf, size_t(Size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) {
        if (WouldBlock(errno))
            return 0;
        Throw("recvfrom", LastCode(), __LINE__);
    }
    if (Address)
        *Address = ntohl(a.sin_addr.s_addr);
    if (Port)
        *Port = ntohs(a.sin_port);
    return int(n);
}

void Socket::Close(int Quiet)
{
    if (Quiet == 1 && Handle == -1)
        return;
    int rc = Handle == -1 ? -1 : ::close(Handle);
    int err = Handle == -1 ? EBADF : errno;
    Handle = -1;
    if (rc != 0 && Quiet != 1)
        Throw("closesocket", CodeOf(err), __LINE__);
}

void Socket::Shutdown(int How)
{
    int how = How == 0 ? SHUT_RD : How == 1 ? SHUT_WR : SHUT_RDWR;
    if (::shutdown(Handle, how) != 0)
        Throw("shutdown", LastCode(), __LINE__);
}

// Waits with poll rather than select so that descriptors of any number work;
// the time-out has the same resolution (whole microseconds, rounded up to ms).
int Socket::Wait(int Mask, double Seconds)
{
    if (Handle < 0)
        Throw("select", ErrNotSocket, __LINE__);
    pollfd p{Handle, 0, 0};
    if (Mask & WaitRead)
        p.events |= POLLIN;
    if (Mask & WaitWrite)
        p.events |= POLLOUT;
    int ms = -1;
    if (Seconds >= 0) {
        long whole = long(Seconds);
        long usec = long((Seconds - double(whole)) * 1000000.0) % 1000000;
        ms = int(whole * 1000 + (usec + 999) / 1000);
    }
    int r;
    do
        r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        Throw("select", LastCode(), __LINE__);
    int ready = 0;
    if ((Mask & WaitRead) && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        ready |= WaitRead;
    if ((Mask & WaitWrite) && (p.revents & (POLLOUT | POLLERR | POLLHUP)) && !(p.revents & POLLNVAL))
        ready |= WaitWrite;
    if ((Mask & WaitError) && (p.revents & (POLLERR | POLLNVAL)))
        ready |= WaitError;
    return ready;
}

void Socket::SetNonBlocking()
{
    int fl = fcntl(Handle, F_GETFL);
    if (fl < 0 || fcntl(Handle, F_SETFL, fl | O_NONBLOCK) != 0)
        Throw("ioctlsocket (FIONBIO", LastCode(), __LINE__);
}

void Socket::SetBlocking()
{
    int fl = fcntl(Handle, F_GETFL);
    if (fl < 0 || fcntl(Handle, F_SETFL, fl & ~O_NONBLOCK) != 0)
        Throw("ioctlsocket (FIONBIO)", LastCode(), __LINE__);
}

int Socket::GetError()
{
    std::lock_guard<std::mutex> g(OptionLock);
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(Handle, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        Throw("getsockopt", LastCode(), __LINE__);
    return err == 0 ? 0 : CodeOf(err);
}

namespace {
void SetOpt(int Handle, int Level, int Name, int Value, int Line)
{
    if (::setsockopt(Handle, Level, Name, &Value, sizeof Value) != 0)
        throw Socket::Error{"setsockopt: " + Socket::ErrorText(CodeOf(errno)), "tinysock", Line,
                            CodeOf(errno)};
}
int GetOpt(int Handle, int Name, int Line)
{
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(Handle, SOL_SOCKET, Name, &v, &len) != 0)
        throw Socket::Error{"getsockopt: " + Socket::ErrorText(CodeOf(errno)), "tinysock", Line,
                            CodeOf(errno)};
    return v;
}
} // namespace

void Socket::SetNoDelay(int On) { SetOpt(Handle, IPPROTO_TCP, TCP_NODELAY, On ? 1 : 0, __LINE__); }
void Socket::SetBroadcast(int On) { SetOpt(Handle, SOL_SOCKET, SO_BROADCAST, On ? 1 : 0, __LINE__); }
void Socket::SetReuseAddr(int On) { SetOpt(Handle, SOL_SOCKET, SO_REUSEADDR, On ? 1 : 0, __LINE__); }
void Socket::SetSendBufSize(int Size) { SetOpt(Handle, SOL_SOCKET, SO_SNDBUF, Size, __LINE__); }
void Socket::SetRecvBufSize(int Size) { SetOpt(Handle, SOL_SOCKET, SO_RCVBUF, Size, __LINE__); }
int Socket::GetSendBufSize() { return GetOpt(Handle, SO_SNDBUF, __LINE__); }
int Socket::GetRecvBufSize() { return GetOpt(Handle, SO_RCVBUF, __LINE__); }

void Socket::GetSockName(uint32_t& Address, uint16_t& Port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(Handle, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        Throw("getsockname", LastCode(), __LINE__);
    Address = ntohl(a.sin_addr.s_addr);
    Port = ntohs(a.sin_port);
}

void Socket::GetPeerName(uint32_t& Address, uint16_t& Port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getpeername(Handle, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        Throw("getpeername", LastCode(), __LINE__);
    Address = ntohl(a.sin_addr.s_addr);
    Port = ntohs(a.sin_port);
}

uint32_t Socket::GetHostAddr(const std::string& Name)
{
    uint32_t address;
    if (ParseDotted(Name, address))
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(Name.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res) {
        int code = rc == EAI_AGAIN ? ErrTryAgain : rc == EAI_FAIL ? ErrNoRecovery
                 : rc == EAI_NODATA ? ErrNoData : ErrHostNotFound;
        Throw("gethostbyname", code, __LINE__);
    }
    address = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(res);
    return address;
}

std::string Socket::ReverseLookup(uint32_t Address)
{
    sockaddr_in a = Addr(Address, 0);
    char host[NI_MAXHOST];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                      NI_NAMEREQD) != 0)
        return "";
    return host;
}
