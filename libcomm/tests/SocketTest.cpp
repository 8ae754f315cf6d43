// The socket wrapper on loopback.
#include "libcomm/socket/Socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Runs the socket wrapper against the real network stack on loopback. The tests go from address
// parsing and error texts to closing, then a whole non-blocking connection with its timeouts and
// refusals, and last the reverse lookup. Tests that need a name resolved first look in the hosts
// file and skip without it.
constexpr uint32_t Loopback = 0x7F000001;

// Returns an empty string when f throws nothing, so comparing with an expected text also fails on
// a missing error. Other exception types pass through.
std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Socket::Error& e) {
        return e.Text;
    }
    return "";
}

// Name lookups are tested only where the hosts file answers them, so that
// no query leaves the machine.
bool HostsKnowLocalhost()
{
    std::ifstream hosts("/etc/hosts");
    std::string line;
    while (std::getline(hosts, line))
        if (line.rfind("127.0.0.1", 0) == 0 && line.find("localhost") != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(Socket, HostAddresses)
{
    // The first octet lands in the most significant byte.
    EXPECT_EQ(Socket::GetHostAddr("1.2.3.4"), 0x01020304u);
    EXPECT_EQ(Socket::GetHostAddr("127.0.0.1"), Loopback);
    if (!HostsKnowLocalhost())
        GTEST_SKIP() << "no localhost line in /etc/hosts";
    EXPECT_EQ(Socket::GetHostAddr("localhost"), Loopback);
}

TEST(Socket, ErrorTexts)
{
    EXPECT_EQ(Socket::ErrorText(10061), "connection refused (10061)");
    EXPECT_EQ(Socket::ErrorText(11001), "host not found (11001)");
    EXPECT_EQ(Socket::ErrorText(12345), "windows socket error (12345)");
}

TEST(Socket, CloseTwice)
{
    Socket s = Socket::Create(SOCK_STREAM, IPPROTO_TCP);
    s.Close(1);
    EXPECT_NO_THROW(s.Close(1));
    // With 0 the same repeated close throws. rfind at position 0 is a prefix test, and an empty
    // result fails it.
    EXPECT_EQ(ErrorOf([&] { s.Close(0); }).rfind("closesocket: ", 0), 0u);
}

TEST(Socket, ConnectWaitSendRecv)
{
    Socket listener = Socket::Create(SOCK_STREAM, IPPROTO_TCP);
    // Port 0 lets the kernel pick a free port, which GetSockName reads back after the bind.
    listener.Bind(Loopback, 0);
    listener.Listen(1);
    uint32_t a;
    uint16_t port;
    listener.GetSockName(a, port);

    Socket c = Socket::Create(SOCK_STREAM, IPPROTO_TCP);
    c.SetNonBlocking();
    c.SetNoDelay(1);
    c.Connect(Loopback, port); // in progress is no error
    EXPECT_EQ(c.Wait(Socket::WaitWrite, 10.0), Socket::WaitWrite); // ends when connected
    // A failed connect also makes a socket writable, so only the pending error tells success from
    // refusal.
    EXPECT_EQ(c.GetError(), 0);
    Socket server = listener.Accept();
    char buf[8];
    EXPECT_EQ(c.Recv(buf, sizeof buf), 0); // nothing there: would block
    EXPECT_EQ(server.Send("abc", 3), 3);
    EXPECT_EQ(c.Wait(Socket::WaitRead, 10.0), Socket::WaitRead);
    EXPECT_EQ(c.Recv(buf, sizeof buf), 3);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Wait(Socket::WaitRead, 0.1), 0);
    // Five milliseconds of slack below the 100 asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(95));
    server.Close(0);
    c.Close(0);

    // Nobody listens any more: refused.
    listener.Close(0);
    Socket r = Socket::Create(SOCK_STREAM, IPPROTO_TCP);
    r.SetNonBlocking();
    r.Connect(Loopback, port);
    EXPECT_NE(r.Wait(Socket::WaitWrite | Socket::WaitError, 10.0), 0);
    EXPECT_EQ(r.GetError(), Socket::ErrConnRefused);
    r.Close(1);
    Socket b = Socket::Create(SOCK_STREAM, IPPROTO_TCP);
    // This socket stays blocking, so Connect itself throws the refusal that r had to fetch with
    // GetError.
    EXPECT_EQ(ErrorOf([&] { b.Connect(Loopback, port); }), "connect: connection refused (10061)");
    b.Close(1);
}

TEST(Socket, ReverseLookupNeverThrows)
{
    if (!HostsKnowLocalhost())
        GTEST_SKIP() << "no localhost line in /etc/hosts";
    EXPECT_NO_THROW(Socket::ReverseLookup(Loopback));
    EXPECT_FALSE(Socket::ReverseLookup(Loopback).empty()); // "localhost" from the hosts file
}
