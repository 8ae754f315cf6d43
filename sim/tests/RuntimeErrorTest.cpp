// v560sim --runtime-error: the stopped program's error and call stack in the
// system information, announced with message 11 once a host is connected.
#include "sim/simcodec.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testkit/childend.h"
#include "testkit/fork.h"

using sim::Bytes;

namespace {
// Returns the child's pid without waiting for it, so each caller must reap it. With out set, the
// child's stdout goes into a pipe whose read end the caller gets and must close; without it,
// stdout is inherited.
int StartSim(std::vector<const char*> args, int* out = nullptr)
{
    int pipefd[2] = {-1, -1};
    // Both ends close on exec, but the copy dup2 makes at descriptor 1 does not carry that flag,
    // so stdout is the simulator's one write end.
    if (out && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    std::vector<const char*> argv = {"v560sim"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    pid_t pid = testkit::Fork({pipefd[1]}, [&] {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (out) dup2(pipefd[1], 1);
        execv(V560SIM_PATH, const_cast<char* const*>(argv.data()));
        // Reached when execv fails; 127 differs from the "exit 0" and "exit 2" the tests expect.
        _exit(127);
    });
    if (out) {
        // While the parent held this write end, a simulator that died early would never give
        // PortOf an end of file.
        close(pipefd[1]);
        *out = pipefd[0];
    }
    return pid;
}

// The TCP port from the program's first lines.
int PortOf(int fd)
{
    std::string text;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A read can end in the middle of a line, so the port is looked up after "ready" has come, the
    // output has ended or the time is up.
    while (text.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c[256];
        ssize_t n = read(fd, c, sizeof c);
        if (n <= 0) break;
        text.append(c, size_t(n));
    }
    size_t at = text.find("tcp 127.0.0.1:");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 14));
}

// The frames that arrive within ms.
std::vector<sim::Parser::Frame> Frames(int fd, int ms, size_t want)
{
    std::vector<sim::Parser::Frame> out;
    // One parser serves all the reads of a call, so a frame may arrive in pieces. A read holding
    // several frames can return more than want.
    sim::Parser parser;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        uint8_t buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        parser.Feed(buf, size_t(n), [&](sim::Parser::Frame& f) { out.push_back(f); });
    }
    return out;
}
}  // namespace

TEST(SimRuntimeError, BadValuesAreRefused)
{
    // The last value has 17 addresses, one more than the system information has room for. With
    // --help an accepted value ends in exit 0 instead of a running server.
    for (const char* v : {"5", "0:257", "5:", "5:257,", "5:2x", "x:1", "5:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"})
        EXPECT_EQ(testkit::WaitEnd(StartSim({"--runtime-error", v, "--help"}), 20), "exit 2") << v;
    EXPECT_EQ(testkit::WaitEnd(StartSim({"--runtime-error", "5:257,0x300", "--help"}), 20), "exit 0");
}

TEST(SimRuntimeError, AnnouncedToTheHostWithTheCallStackInTheSystemInformation)
{
    int out = -1;
    // Port 0 lets the system pick a free one. The third address equals the filler of unused
    // places, and the 77 after it shows that the list does not end there.
    int pid = StartSim({"--tcp", "127.0.0.1:0", "--runtime-error", "5:257,300,0xFFFFFFFF,77"}, &out);
    int port = PortOf(out);
    ASSERT_GT(port, 0);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Message 11 (little-endian code, then the text "5" with its NUL).
    auto frames = Frames(s, 10000, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Code, 0x20);
    EXPECT_EQ(frames[0].Payload, (Bytes{11, 0, 0, 0, '5', 0}));
    // The system information (request 9) of interface 10: error at byte 20,
    // the 16 addresses after it, unused ones all ones.
    Bytes req = {0x02, 0x09, 0x00, 0x00, 0xA5, 0xA5};
    ASSERT_EQ(write(s, req.data(), req.size()), ssize_t(req.size()));
    frames = Frames(s, 10000, 1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].Code, 0x89);
    ASSERT_GE(frames[0].Payload.size(), 24u + 64u);
    const uint8_t* p = frames[0].Payload.data();
    EXPECT_EQ(sim::GetLE(p + 20, 4), 5u);
    std::vector<uint32_t> adr;
    // Address i stands at byte 24 + 4 * i: 77, the fourth, at 36, and the last ends at 88, the
    // size checked above.
    for (int i = 0; i < 16; ++i) adr.push_back(sim::GetLE(p + 24 + 4 * i, 4));
    std::vector<uint32_t> expected = {257, 300, 0xFFFFFFFFu, 77};
    expected.resize(16, 0xFFFFFFFFu);
    EXPECT_EQ(adr, expected);
    // Once only.
    EXPECT_TRUE(Frames(s, 1500, 1).empty());
    close(s);
    // The pipe's read end stays open until the simulator has ended, because writing to a pipe
    // without a reader raises SIGPIPE.
    EXPECT_EQ(testkit::StopChild(pid), "exit 0");
    close(out);
}
