// The simulator's I/O ports for the calibration and I/O test: classic float
// words, a configuration source that brings its ports, control lines and the
// record of every I/O request.
#include "sim/Server.h"
#include "sim/simio.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "testkit/TempDir.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

using sim::Bytes;

// value = (1 + f / 2^23) 2^e, or (-2 + f / 2^23) 2^e with the sign bit;
// exponent byte -128 is zero.
TEST(SimIO, ClassicFloatWordsByHand)
{
    const std::pair<double, uint32_t> rows[] = {
        {-1.5, 0x00C00000u},   // (-2 + 0.5) 2^0
        {2.5, 0x01200000u},    // (1 + 0.25) 2^1
        {12.5, 0x03480000u},   // (1 + 0.5625) 2^3
        {1.0, 0x00000000u},
        {-2.0, 0x00800000u},   // (-2 + 0) 2^0
        {-1.0, 0xFF800000u},   // (-2 + 0) 2^-1
        {0.75, 0xFF400000u},   // (1 + 0.5) 2^-1
        {0.0, 0x80000000u},
    };
    for (auto [v, w] : rows) {
        EXPECT_EQ(sim::ClassicFromDouble(v), w) << v;
        EXPECT_EQ(sim::ClassicToDouble(w), v) << std::hex << w;
    }
    // Values that need rounding come back within a single's precision.
    for (double v : {0.1, -0.3, 1234.5678, -1e-3})
        EXPECT_NEAR(sim::ClassicToDouble(sim::ClassicFromDouble(v)), v, 1e-6 * std::fabs(v));
}

TEST(SimIO, PortValuesAndControlLines)
{
    uint32_t w = 0;
    EXPECT_TRUE(sim::PortWord("2.5", 'A', w));
    EXPECT_EQ(w, 0x01200000u);
    EXPECT_TRUE(sim::PortWord("0x00C00000", 'A', w));   // raw words stay raw
    EXPECT_EQ(w, 0x00C00000u);
    EXPECT_TRUE(sim::PortWord("5", 'a', w));
    EXPECT_EQ(w, 5u);
    EXPECT_FALSE(sim::PortWord("1.5", 'D', w));
    EXPECT_FALSE(sim::PortWord("x", 'A', w));
    EXPECT_FALSE(sim::PortWord("", 'D', w));

    sim::Controller c;
    sim::Server s(c);
    c.AddPort("AI1", 'A', 0);
    c.AddPort("DI1", 'D', 0);
    const std::tuple<const char*, const char*> lines[] = {
        {"set AI1 2.5", "ok set AI1"},
        {"set DI1 1", "ok set DI1"},
        {"hwerror AI1 3", "ok hwerror AI1"},
        {"set AI9 1.0", "error no port AI9"},
        {"set AI1 many", "error bad value many"},
        {"set AI1", "error unknown line: set AI1"},
        {"disconnect", "ok disconnect"},
        {"connect", "ok connect"},
        {"reboot", "error unknown line: reboot"},
    };
    for (auto [line, answer] : lines) EXPECT_EQ(sim::ControlLine(line, c, s), answer) << line;
    EXPECT_EQ(c.PortValue("AI1"), 0x01200000u);
    EXPECT_EQ(c.PortValue("DI1"), 1u);

    // Every I/O request is seen with its port and the word it writes.
    std::vector<std::string> seen;
    c.SetIOObserver([&](uint8_t code, const std::string& name, uint32_t v) {
        seen.push_back(std::to_string(code) + " " + name + " " + std::to_string(v));
    });
    Bytes getAI = {'A', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto r = c.Handle(sim::Parser::Frame{0x0F, getAI, true});
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].Data[1], 0x8F);
    Bytes setDO = {'D', 'O', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    c.Handle(sim::Parser::Frame{0x12, setDO, true});
    c.Handle(sim::Parser::Frame{0x14, {}, true});
    EXPECT_EQ(seen, (std::vector<std::string>{"15 AI1 0", "18 DO1 1", "20  0"}));
}

TEST(SimIO, ConfigurationSourceBringsItsPorts)
{
    testkit::TempDir dir("simio");
    std::string src = dir.Write("io.cfg", "MODULE 310 { PORT 0 { NAME \"Pin\" GAIN 0.25 OFFSET 0 }\n"
                                          "  PORT 1 { NAME \"Pout\" GAIN 10 OFFSET 0.5 } } SLOT 1\n");
    sim::Controller c;
    std::string err;
    ASSERT_TRUE(sim::ServeConfigSource(src, c, err)) << err;
    sim::SimFile f;
    ASSERT_TRUE(c.GetFile("sys:default.cfg", f));
    EXPECT_EQ(std::string(f.Data->begin(), f.Data->begin() + 4), "CFG!");
    EXPECT_EQ(c.PortKind("Pin"), 'A');
    EXPECT_EQ(c.PortKind("Pout"), 'a');
    EXPECT_EQ(c.PortKind("AI0"), 0);   // the built-in ports are gone
    Bytes getAI0 = {'A', 'I', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto r = c.Handle(sim::Parser::Frame{0x0F, getAI0, true});
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].Data, sim::Encode(0xC0, {22, 0, 0, 0}));

    std::string bad = dir.Write("bad.cfg", "MODULE {\n");
    EXPECT_FALSE(sim::ServeConfigSource(bad, c, err));
    EXPECT_NE(err.find("bad.cfg"), std::string::npos);
    EXPECT_EQ(c.PortKind("Pin"), 'A');   // a failed source changes nothing

    // A source that cannot be read is named with the system's reason, not
    // as a line of a file that is not there.
    const std::string missing = dir / "missing.cfg";
    for (const auto& [file, reason] : {std::pair{missing, "No such file or directory"},
                                       std::pair{dir.Path(), "Is a directory"}}) {
        EXPECT_FALSE(sim::ServeConfigSource(file, c, err));
        EXPECT_EQ(err, file + ": cannot be read: " + reason);
    }
    EXPECT_EQ(c.PortKind("Pin"), 'A');
}

namespace {

// Appends to Text what the program writes to Fd until Text holds Want or Ms have passed.
bool ReadUntil(int Fd, std::string& Text, const std::string& Want, int Ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (Text.find(Want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buf[512];
        ssize_t n = read(Fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        Text.append(buf, size_t(n));
    }
    return true;
}

} // namespace

// v560sim --io: the line of an I/O request comes from a server's thread, which may take the
// first request as soon as it listens; the observer that prints it is in place before. Had it
// been installed later, unsynchronised with that thread, the ThreadSanitizer build would end
// the program with its report and exit code 66.
TEST(SimIO, ProgramLogsTheRequestsFromTheFirstOn)
{
    testkit::TempDir dir("simio");
    const std::string errFile = dir / "stderr";
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = testkit::Fork({out[1]}, [&] {
        dup2(out[1], 1);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(err, 2);
        int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(none, 0);
        execl(V560SIM_PATH, "v560sim", "--io", "--tcp", "127.0.0.1:0", "--port", "AI1:A", static_cast<char*>(nullptr));
        _exit(127);
    });
    ASSERT_GE(pid, 0);
    close(out[1]);
    std::string text;
    // Generous for a busy machine; each wait ends as soon as the line is there.
    ASSERT_TRUE(ReadUntil(out[0], text, "ready\n", 20000)) << text;
    const size_t at = text.find("tcp 127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << text;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(std::stoi(text.substr(at + 14))));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const Bytes getAI = sim::Encode(0x0F, {'A', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(write(s, getAI.data(), getAI.size()), ssize_t(getAI.size()));
    EXPECT_TRUE(ReadUntil(out[0], text, "io GetAI AI1\n", 10000)) << text;
    close(s);
    std::string end = testkit::StopChild(pid);
    close(out[0]);
    std::ifstream errIn(errFile);
    std::stringstream err;
    err << errIn.rdbuf();
    EXPECT_EQ(end, "exit 0") << err.str();
    EXPECT_EQ(err.str(), "");
}
