// The simulator's codec, request table and the v560sim program.
#include "libcfg/libcfg.h"
#include "sim/Server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <vector>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include "testkit/TempDir.h"
#include "testkit/childend.h"
#include "testkit/fork.h"

using sim::Bytes;

TEST(SimCodec, EncodeByHand)
{
    EXPECT_EQ(sim::Encode(0xC1, {}), (Bytes{0x02, 0xC1, 0x00, 0x00, 0xA5, 0xA5}));
    // "abc" from A5A5 is E453; three bytes take the long form.
    EXPECT_EQ(sim::Encode(0x98, {'a', 'b', 'c'}),
              (Bytes{0x02, 0x98, 0xFF, 0xFF, 3, 0, 0, 0, 'a', 'b', 'c', 0x53, 0xE4}));
    Bytes words(8, 0);
    Bytes f = sim::Encode(0x89, words);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x02, 0x89, 0x02, 0x00}));
    EXPECT_EQ(sim::Crc(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xAB30);
}

TEST(SimCodec, ParserSkipsGarbageAndReportsBadCrc)
{
    sim::Parser p;
    std::vector<std::pair<int, bool>> frames;
    Bytes in = {0x55, 0x02, 0x41, 0x00, 0x00, 0xA5, 0xA5, 0x02, 0x98, 0xFF, 0xFF, 3, 0, 0, 0,
                'a', 'b', 'c', 0x54, 0xE4};
    for (uint8_t b : in) // one byte at a time, as a slow line delivers them
        p.Feed(&b, 1, [&](sim::Parser::Frame& f) { frames.push_back({f.Code, f.CrcOk}); });
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], std::make_pair(0x41, true));
    EXPECT_EQ(frames[1], std::make_pair(0x98, false));
}

// Large payloads are checked as they arrive: the result must be the same as
// the bitwise definition, whatever the pieces.
TEST(SimCodec, ParserChecksLargePayloadsInPieces)
{
    auto bitwise = [](const Bytes& d) {
        uint16_t crc = 0xA5A5;
        for (uint8_t b : d) {
            crc ^= b;
            for (int i = 0; i < 8; ++i)
                crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        }
        return crc;
    };
    Bytes payload(3u * 1024 * 1024 + 5);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 2654435761u >> 24);
    uint16_t crc = bitwise(payload);
    Bytes good = {0x02, 0x98, 0xFF, 0xFF};
    sim::PutLE(good, uint32_t(payload.size()), 4);
    good.insert(good.end(), payload.begin(), payload.end());
    sim::PutLE(good, crc, 2);
    Bytes bad = good;
    bad[8 + payload.size() / 2] ^= 0x10; // one payload bit spoiled
    Bytes stream = bad;
    stream.insert(stream.end(), good.begin(), good.end());
    const Bytes nop = {0x02, 0x41, 0x00, 0x00, 0xA5, 0xA5};
    stream.insert(stream.end(), nop.begin(), nop.end());

    for (size_t piece : {size_t(1) << 20, size_t(65536), size_t(4093)}) {
        sim::Parser p;
        std::vector<std::pair<int, bool>> frames;
        std::vector<size_t> sizes;
        for (size_t off = 0; off < stream.size(); off += piece)
            p.Feed(stream.data() + off, std::min(piece, stream.size() - off), [&](sim::Parser::Frame& f) {
                frames.push_back({f.Code, f.CrcOk});
                sizes.push_back(f.Payload.size());
                if (f.CrcOk && f.Code == 0x98) {
                    EXPECT_TRUE(f.Payload == payload);
                }
            });
        ASSERT_EQ(frames.size(), 3u) << piece;
        EXPECT_EQ(frames[0], std::make_pair(0x98, false)) << piece;
        EXPECT_EQ(frames[1], std::make_pair(0x98, true)) << piece;
        EXPECT_EQ(frames[2], std::make_pair(0x41, true)) << piece;
        EXPECT_EQ(sizes[1], payload.size());
    }

    // A large file write keeps its name field apart from the file's bytes;
    // the two together are the payload, checked as one.
    Bytes write = {'u', 's', 'r', ':', '/', 'b', 'i', 'g', 0, 0, 0, 0};
    write.insert(write.end(), payload.begin(), payload.end());
    Bytes wframe = {0x02, 0x17, 0xFF, 0xFF};
    sim::PutLE(wframe, uint32_t(write.size()), 4);
    wframe.insert(wframe.end(), write.begin(), write.end());
    sim::PutLE(wframe, bitwise(write), 2);
    for (size_t piece : {size_t(1), size_t(5), size_t(65536)}) {
        sim::Parser p;
        int seen = 0;
        auto onFrame = [&](sim::Parser::Frame& f) {
            ++seen;
            EXPECT_TRUE(f.CrcOk) << piece;
            EXPECT_EQ(f.Lead, Bytes(write.begin(), write.begin() + 12)) << piece;
            EXPECT_TRUE(f.Payload == payload) << piece;
        };
        size_t off = 0;
        for (; off < 64; off += piece)
            p.Feed(wframe.data() + off, std::min(piece, wframe.size() - off), onFrame);
        p.Feed(wframe.data() + off, wframe.size() - off, onFrame);
        EXPECT_EQ(seen, 1) << piece;
    }
    // Without a NUL in its first bytes the payload is taken as it stands.
    Bytes noName(payload.size(), 'x');
    Bytes nframe = {0x02, 0x17, 0xFF, 0xFF};
    sim::PutLE(nframe, uint32_t(noName.size()), 4);
    nframe.insert(nframe.end(), noName.begin(), noName.end());
    sim::PutLE(nframe, bitwise(noName), 2);
    {
        sim::Parser p;
        int seen = 0;
        p.Feed(nframe.data(), nframe.size(), [&](sim::Parser::Frame& f) {
            ++seen;
            EXPECT_TRUE(f.CrcOk);
            EXPECT_TRUE(f.Lead.empty());
            EXPECT_TRUE(f.Payload == noName);
        });
        EXPECT_EQ(seen, 1);
    }

    // A reset in the middle of a large payload forgets it; the next frame is read.
    sim::Parser p;
    int seen = 0;
    p.Feed(good.data(), good.size() / 2, [&](sim::Parser::Frame&) { ++seen; });
    p.Reset();
    p.Feed(nop.data(), nop.size(), [&](sim::Parser::Frame& f) {
        ++seen;
        EXPECT_EQ(f.Code, 0x41);
        EXPECT_TRUE(f.CrcOk);
    });
    EXPECT_EQ(seen, 1);
}

// The quick CRC paths (tables, wide folding) against the definition worked
// one bit at a time: every short length, lengths around the point where
// folding takes over, and a large buffer at every offset within 16 bytes,
// from several register values and continued in two pieces.
TEST(SimCodec, CrcMatchesBitwiseDefinition)
{
    auto bitwise = [](uint16_t crc, const uint8_t* d, size_t n) {
        for (size_t k = 0; k < n; ++k) {
            crc ^= d[k];
            for (int i = 0; i < 8; ++i)
                crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        }
        return crc;
    };
    // The catalogue check value of CRC-16/ARC (register from 0).
    EXPECT_EQ(sim::CrcMore(0, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xBB3D);

    Bytes buf((1u << 20) + 77);
    uint32_t x = 12345;
    for (uint8_t& b : buf) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    const uint16_t starts[] = {0xA5A5, 0x0000, 0xFFFF, 0x1234};
    for (uint16_t start : starts) {
        for (size_t n = 0; n <= 1100; ++n)
            ASSERT_EQ(sim::CrcMore(start, buf.data() + 3, n), bitwise(start, buf.data() + 3, n))
                << "length " << n << " from " << start;
    }
    // All ones and all zeros stress the top and bottom of the folded terms.
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
        Bytes same(5000, fill);
        EXPECT_EQ(sim::CrcMore(0xFFFF, same.data(), same.size()), bitwise(0xFFFF, same.data(), same.size()));
    }
    for (size_t align = 0; align < 16; ++align) {
        size_t n = buf.size() - 16;
        uint16_t want = bitwise(0xA5A5, buf.data() + align, n);
        EXPECT_EQ(sim::Crc(buf.data() + align, n), want) << "offset " << align;
        size_t cut = 4096 * align + align;
        uint16_t first = sim::CrcMore(0xA5A5, buf.data() + align, cut);
        EXPECT_EQ(sim::CrcMore(first, buf.data() + align + cut, n - cut), want) << "cut at " << cut;
    }
}

TEST(SimCore, AnswersAndFaults)
{
    sim::Controller c;
    auto answer = [&](uint8_t code, const Bytes& p, bool crcOk = true) {
        auto out = c.Handle(sim::Parser::Frame{code, p, crcOk});
        return out.empty() ? Bytes{} : out[0].Data;
    };
    EXPECT_EQ(answer(0x41, {}), sim::Encode(0xC1, {}));
    EXPECT_EQ(answer(0x41, {}, false), sim::Encode(0xC0, {10, 0, 0, 0}));  // bad checksum
    EXPECT_EQ(answer(0x07, {}), sim::Encode(0xC0, {9, 0, 0, 0}));         // a reply slot
    EXPECT_EQ(answer(0x09, {}).size(), 4u + 172 + 2);
    c.SetFault(0x41, {sim::Fault::ErrorReply, 17, 1});
    EXPECT_EQ(answer(0x41, {}), sim::Encode(0xC0, {17, 0, 0, 0}));
    EXPECT_EQ(answer(0x41, {}), sim::Encode(0xC1, {}));  // once only
    c.SetRunning(true);
    Bytes write = {'s', 'y', 's', ':', 'd', 'e', 'f', 'a', 'u', 'l', 't', '.', 't', 'l', 'x', 0, 1, 2};
    EXPECT_EQ(answer(0x17, write), sim::Encode(0xC0, {1, 0, 0, 0}));  // stop first
    EXPECT_EQ(c.LogSize(), 7u);
    // Line noise goes out just ahead of the reply, which is untouched.
    const Bytes noise{0xFF, 0x02, 0x20, 0x03, 0x00, 0x7E};
    c.SetFault(0x41, {sim::Fault::Noise, 0, 1, 0, noise});
    auto noisy = c.Handle(sim::Parser::Frame{0x41, {}, true});
    ASSERT_EQ(noisy.size(), 1u);
    EXPECT_EQ(noisy[0].Before, noise);
    EXPECT_EQ(noisy[0].Data, sim::Encode(0xC1, {}));
    EXPECT_TRUE(c.Handle(sim::Parser::Frame{0x41, {}, true})[0].Before.empty());  // once only
}

// The clock is set by the link's thread (SetTime) while the discovery
// responder and the file system read it: a reading is always one of the set
// clocks moved on by real time, never a mix of two.
TEST(SimCore, ClockSetWhileRead)
{
    sim::Controller c;
    c.SetClock(2000000000u);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (uint32_t i = 0; !done; ++i)
            c.SetClock(i % 2 ? 1000000000u : 2000000000u);
    });
    for (int i = 0; i < 20000; ++i) {
        uint32_t t = c.Clock();
        EXPECT_TRUE((t >= 1000000000u && t < 1000000100u) || (t >= 2000000000u && t < 2000000100u)) << t;
    }
    done = true;
    setter.join();
}

// The remote-display query: "Disp" and 8 zero bytes give 156 bytes whose
// first two words echo the query and whose words 9-12, 21-24 and 33-36 carry
// three 4-character texts in their low bytes.
TEST(SimUdp, RemoteDisplayAnswer)
{
    sim::Controller core;
    sim::Server server(core);
    uint16_t port = server.StartUdp();
    ASSERT_NE(port, 0);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const uint8_t query[12] = {'D', 'i', 's', 'p', 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(sendto(s, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 12);
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1); // ends as soon as the answer is there
    uint8_t reply[200];
    ASSERT_EQ(recv(s, reply, sizeof reply, 0), 156);
    EXPECT_EQ(Bytes(reply, reply + 8), Bytes(query, query + 8));
    std::string texts;
    for (int first : {9, 21, 33})
        for (int w = first; w < first + 4; ++w)
            texts += char(reply[w * 4]);
    EXPECT_EQ(texts, "SIM1RUN OK  ");
    close(s);
}

// A configuration sent by the host brings its I/O ports along: the simulator
// reads it with its own instance of the configuration library.
TEST(SimCore, PortsFromTheConfiguration)
{
    testkit::TempDir dir("simcfg");
    std::string src = dir / "io.cfg";
    FILE* f = std::fopen(src.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("MODULE 200 { PORT 0 { NAME \"ao\" GAIN 5 OFFSET 6 } } SLOT 2\n", f);
    std::fclose(f);
    ASSERT_EQ(CfgInit(nullptr), CFG_OK);
    CfgErrorDesc err{};
    ASSERT_EQ(CfgLoad(src.c_str(), &err), CFG_OK) << err.Text;
    void* image;
    uint32_t size;
    ASSERT_EQ(CfgGetData(&image, &size), CFG_OK);

    sim::Controller c;
    Bytes setAO = {'a', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    auto first = c.Handle(sim::Parser::Frame{0x10, setAO, true});
    EXPECT_EQ(first[0].Data, sim::Encode(0xC0, {22, 0, 0, 0})); // not known yet
    Bytes write = {'s', 'y', 's', ':', 'd', 'e', 'f', 'a', 'u', 'l', 't', '.', 'c', 'f', 'g', 0};
    const auto* p = static_cast<const uint8_t*>(image);
    write.insert(write.end(), p, p + size);
    auto stored = c.Handle(sim::Parser::Frame{0x17, write, true});
    EXPECT_EQ(stored[0].Data, sim::Encode(0x97, {}));
    auto again = c.Handle(sim::Parser::Frame{0x10, setAO, true});
    EXPECT_EQ(again[0].Data[1], 0x90);
    EXPECT_EQ(c.PortValue("ao"), 0x01000000u);
    // The host's own configuration is untouched by the simulator's reading.
    void* still;
    ASSERT_EQ(CfgGetData(&still, &size), CFG_OK);
    EXPECT_EQ(still, image);
}

namespace {

// Milliseconds left until Deadline (a steady-clock time), at least 0.
int MsLeft(std::chrono::steady_clock::time_point Deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// What a host read of a reply: its bytes, and where each read ended and
// when.
struct Reads {
    Bytes Got;
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> Ends;
};

// Reads from Fd until Size bytes have come, the connection ends or 30 s
// have passed.
Reads ReadReply(int Fd, size_t Size)
{
    Reads r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint8_t buf[4096];
    while (r.Got.size() < Size && MsLeft(deadline) > 0) {
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0)
            continue;
        ssize_t n = read(Fd, buf, sizeof buf);
        if (n <= 0)
            break;
        r.Got.insert(r.Got.end(), buf, buf + n);
        r.Ends.push_back({r.Got.size(), std::chrono::steady_clock::now()});
    }
    return r;
}

// Reads lines from the program until one is Last (included) or Seconds have
// passed. The wait is generous for a busy machine and ends as soon as the
// line is there.
std::vector<std::string> ReadUntil(int fd, const std::string& Last, int Seconds)
{
    std::vector<std::string> lines;
    std::string cur;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (MsLeft(deadline) > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0)
            continue;
        char c;
        ssize_t n;
        while ((n = read(fd, &c, 1)) == 1) {
            if (c != '\n') {
                cur += c;
                continue;
            }
            lines.push_back(cur);
            if (cur == Last)
                return lines;
            cur.clear();
        }
        if (n == 0)
            break; // the program's output has ended
    }
    return lines;
}

std::vector<std::string> ReadUntilReady(int fd) { return ReadUntil(fd, "ready", 20); }

// A v560sim program with its standard output on a pipe and its standard
// input on a pipe that stays open (so that a control-input thread waits in its
// read); Lines holds its output up to "ready".
struct Started {
    pid_t Pid = -1;
    int Out = -1, In = -1;
    std::vector<std::string> Lines;

    // Standard error goes into ErrFile when one is named.
    explicit Started(const std::vector<std::string>& Args, const std::string& ErrFile = "")
    {
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
            return;
        std::vector<char*> argv{const_cast<char*>("v560sim")};
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        Pid = testkit::Fork({out[1], in[0]}, [&] {
            dup2(out[1], 1);
            dup2(in[0], 0);
            if (!ErrFile.empty()) {
                int err = open(ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                if (err < 0)
                    _exit(126);
                dup2(err, 2);
            }
            execv(V560SIM_PATH, argv.data());
            _exit(127);
        });
        close(out[1]);
        close(in[0]);
        fcntl(out[0], F_SETFL, O_NONBLOCK); // a program that stops writing cannot hold the read
        Out = out[0];
        In = in[1];
        if (Pid > 0)
            Lines = ReadUntilReady(Out);
    }
    ~Started()
    {
        if (Pid > 0)
            testkit::WaitEnd(Pid, 0); // a test that failed early leaves no program behind
        for (int fd : {Out, In})
            if (fd >= 0)
                close(fd);
    }
    bool Ready() const { return !Lines.empty() && Lines.back() == "ready"; }
    // True when the program writes Line (after "ready") before its output
    // ends; the wait is bounded only so that a program that never does fails
    // instead of holding the run.
    bool Says(const std::string& Line)
    {
        std::vector<std::string> more = ReadUntil(Out, Line, 120);
        return !more.empty() && more.back() == Line;
    }
    // The value of the line that starts with Key ("tcp 127.0.0.1:" gives the port).
    std::string Value(const std::string& Key) const
    {
        for (const std::string& l : Lines)
            if (l.rfind(Key, 0) == 0)
                return l.substr(Key.size());
        return "";
    }
    // Sends the signal and waits, bounded, for the end: "exit 0" when it stopped cleanly.
    std::string Stop(int Signal)
    {
        std::string end = testkit::StopChild(Pid, Signal, 20);
        Pid = -1;
        return end;
    }
};

} // namespace

// A stop sent the moment "ready" is read ends the program normally, whichever
// signal and however many threads it runs. That moment is when the program's
// threads settle into their waits: a stop taken by a signal handler was lost
// there now and then in the ThreadSanitizer build, more often the busier the
// machine, hence the rounds. Each round's wait is bounded, so that a program
// that ignores the stop fails here with the round named instead of holding
// the run.
TEST(SimProgram, StopRightAfterReadyEndsNormally)
{
    struct Case {
        const char* What;
        std::vector<std::string> Args;
        int Signal;
        int Rounds;
    };
    const std::vector<std::string> everything = {"--tcp", "127.0.0.1:0", "--udp", "127.0.0.1:0", "--pty",
                                                 "--console", "127.0.0.1:0", "--console-pty", "--io"};
    const Case cases[] = {
        {"TCP", {"--tcp", "127.0.0.1:0"}, SIGTERM, 20},
        {"TCP", {"--tcp", "127.0.0.1:0"}, SIGINT, 20},
        {"every front end and the control input", everything, SIGTERM, 5},
        {"every front end and the control input", everything, SIGINT, 5},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < c.Rounds; ++round) {
            SCOPED_TRACE(std::string(c.What) + ", " + sigabbrev_np(c.Signal) + ", round " + std::to_string(round));
            Started sim(c.Args);
            ASSERT_TRUE(sim.Ready());
            ASSERT_EQ(sim.Stop(c.Signal), "exit 0");
        }
    }
}

// A stop reaches a simulator whose messages a host does not read: the writer
// waiting for room gives up, the program ends normally. The burst is far
// larger than a socket's or a pty's buffers hold; the stop goes out once the
// simulator says that its writer waits for room.
TEST(SimProgram, StopEndsAWriteTheHostDoesNotRead)
{
    struct Case {
        const char* What;
        std::vector<std::string> Args;
        int Signal;
    };
    const Case cases[] = {
        {"TCP", {"--tcp", "127.0.0.1:0", "--burst", "1000000", "--report-full"}, SIGTERM},
        {"pty", {"--pty", "--no-pacing", "--burst", "100000", "--report-full"}, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        Started sim(c.Args);
        ASSERT_TRUE(sim.Ready());
        int host = -1;
        if (std::string port = sim.Value("tcp 127.0.0.1:"); !port.empty()) {
            host = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(std::stoi(port)));
            ASSERT_EQ(connect(host, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        } else {
            host = open(sim.Value("pty ").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
        ASSERT_GE(host, 0);
        EXPECT_TRUE(sim.Says("waiting for room")) << "the burst did not fill the host's buffer";
        EXPECT_EQ(sim.Stop(c.Signal), "exit 0");
        close(host);
    }
}

// A burst that waits for a host on the line is not lost to a host that opens
// the serial line late: three seconds after the start a host opens the pty,
// throws away what its port held before (as a host's open does), sends a
// NOP, and then receives the NOP's reply and every message of the burst,
// "burst 0" to "burst 1999", in order.
TEST(SimProgram, ABurstOnThePtyWaitsForAHostOnTheLine)
{
    Started sim({"--pty", "--no-pacing", "--burst", "2000", "--burst-on-link", "--burst-every", "86400"});
    ASSERT_TRUE(sim.Ready());
    // The host comes late: what the simulator would send on its own by now
    // must wait for it.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    int host = open(sim.Value("pty ").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(host, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(host, &t), 0);
    cfmakeraw(&t);
    cfsetspeed(&t, B38400);
    ASSERT_EQ(tcsetattr(host, TCSANOW, &t), 0);
    tcflush(host, TCIOFLUSH);
    const uint8_t nop[] = {0x02, 0x41, 0x00, 0x00, 0xA5, 0xA5};
    ASSERT_EQ(write(host, nop, sizeof nop), ssize_t(sizeof nop));
    // Frames as they come: a start byte, the code, the length in words (or
    // 0xFFFF and the length in bytes), the payload, two CRC bytes.
    Bytes in;
    std::vector<std::pair<uint8_t, Bytes>> frames;
    size_t messages = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (messages < 2000 && MsLeft(deadline) > 0) {
        pollfd p{host, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0)
            continue;
        uint8_t buf[4096];
        ssize_t n = read(host, buf, sizeof buf);
        if (n <= 0)
            continue;
        in.insert(in.end(), buf, buf + n);
        for (;;) {
            auto start = std::find(in.begin(), in.end(), uint8_t(0x02));
            in.erase(in.begin(), start);
            if (in.size() < 4)
                break;
            size_t head = 4, length = 4u * (in[2] | in[3] << 8);
            if (in[2] == 0xFF && in[3] == 0xFF) {
                if (in.size() < 8)
                    break;
                head = 8;
                length = sim::GetLE(in.data() + 4, 4);
            }
            if (in.size() < head + length + 2)
                break;
            frames.emplace_back(in[1], Bytes(in.begin() + long(head), in.begin() + long(head + length)));
            messages += in[1] == 0x20;
            in.erase(in.begin(), in.begin() + long(head + length + 2));
        }
    }
    close(host);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].first, 0xC1) << "the NOP was not answered first";
    size_t next = 0;
    for (const auto& [code, payload] : frames) {
        if (code != 0x20)
            continue;
        ASSERT_GE(payload.size(), 4u);
        std::string text(payload.begin() + 4, std::find(payload.begin() + 4, payload.end(), uint8_t(0)));
        ASSERT_EQ(text, "burst " + std::to_string(next)) << "of 2000 messages";
        ++next;
    }
    EXPECT_EQ(next, 2000u);
    EXPECT_EQ(sim.Stop(SIGTERM), "exit 0");
}

TEST(SimProgram, ListensAndAnswers)
{
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = testkit::Fork({out[1]}, [&] {
        dup2(out[1], 1);
        execl(V560SIM_PATH, "v560sim", "--tcp", "127.0.0.1:0", "--udp", "127.0.0.1:0", "--pty",
              static_cast<char*>(nullptr));
        _exit(127);
    });
    ASSERT_GE(pid, 0);
    close(out[1]);
    auto lines = ReadUntilReady(out[0]);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].rfind("udp 127.0.0.1:", 0), 0u);
    EXPECT_EQ(lines[2].rfind("pty /dev/", 0), 0u);
    ASSERT_EQ(lines[0].rfind("tcp 127.0.0.1:", 0), 0u);
    int port = std::stoi(lines[0].substr(14));

    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const uint8_t nop[] = {0x02, 0x41, 0x00, 0x00, 0xA5, 0xA5};
    ASSERT_EQ(write(s, nop, sizeof nop), 6);
    uint8_t reply[6] = {};
    size_t got = 0;
    // Generous for a busy machine; ends as soon as the answer is there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got < 6 && MsLeft(deadline) > 0) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) > 0) {
            ssize_t n = read(s, reply + got, 6 - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
    }
    EXPECT_EQ(Bytes(reply, reply + 6), (Bytes{0x02, 0xC1, 0x00, 0x00, 0xA5, 0xA5}));
    close(s);
    EXPECT_EQ(testkit::StopChild(pid), "exit 0");
    close(out[0]);
}

namespace {

int ConnectTo(uint16_t Port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Closes with a reset, as a host that crashes does.
void Abort(int Fd)
{
    linger l{1, 0};
    setsockopt(Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(Fd);
}

void SendAll(int Fd, const Bytes& Data)
{
    for (size_t done = 0; done < Data.size();) {
        ssize_t n = send(Fd, Data.data() + done, Data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// The first Want bytes that arrive, waiting up to 10 s for them.
Bytes ReceiveSome(int Fd, size_t Want)
{
    Bytes got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint8_t buf[4096];
    while (got.size() < Want && MsLeft(deadline) > 0) {
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, MsLeft(deadline)) <= 0)
            continue;
        ssize_t n = read(Fd, buf, std::min(sizeof buf, Want - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

} // namespace

// A log that cannot be written is no log that shows nothing: the first line
// it cannot take is told on standard error with the option, the file and the
// reason, and the run ends at once as a failure, so that a test that judges
// the log cannot pass on one that lost every line.
TEST(SimProgram, ALogThatCannotBeWrittenEndsTheRun)
{
    testkit::TempDir box("simlogs");
    struct Case {
        std::vector<std::string> Args;
        std::string Line;  // sent to the first port the program names
        std::string Err;
    };
    const Bytes nopFrame = sim::Encode(0x41, {});
    const std::string nop(nopFrame.begin(), nopFrame.end());
    const Case cases[] = {
        {{"--tcp", "127.0.0.1:0", "--request-log", "/dev/full"}, nop,
         "v560sim: --request-log /dev/full: cannot be written: No space left on device\n"},
        {{"--tcp", "127.0.0.1:0", "--log", "/dev/full"}, nop,
         "v560sim: --log /dev/full: cannot be written: No space left on device\n"},
        {{"--console", "127.0.0.1:0", "--console-log", "/dev/full"}, "hello\r\n",
         "v560sim: --console-log /dev/full: cannot be written: No space left on device\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args[2] + " " + c.Args[3]);
        const std::string err = box / ("err-" + std::to_string(n++) + ".txt");
        Started sim(c.Args, err);
        ASSERT_TRUE(sim.Ready());
        const std::string port = sim.Lines[0].substr(sim.Lines[0].rfind(':') + 1);
        int host = ConnectTo(uint16_t(std::stoi(port)));
        ASSERT_GE(host, 0);
        SendAll(host, Bytes(c.Line.begin(), c.Line.end()));
        // It ends on its own; the bound only keeps a program that does not from holding the run.
        EXPECT_EQ(testkit::WaitEnd(sim.Pid, 60), "exit 1");
        sim.Pid = -1;
        close(host);
        std::ifstream in(err);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.Err);
    }
}

// A log into a FIFO whose reader goes away is a log that cannot be written:
// told with the option, the file and the reason, and the run ends with 1, not
// by SIGPIPE without a word, nor held by a log opened anew for each line.
TEST(SimProgram, ALogIntoAFifoWhoseReaderGoesAwayEndsTheRun)
{
    testkit::TempDir box("simfifo");
    const Bytes nopFrame = sim::Encode(0x41, {});
    const std::string nop(nopFrame.begin(), nopFrame.end());
    struct Case {
        std::string Option, Port, Line;
    } cases[] = {
        {"--request-log", "--tcp", nop}, {"--log", "--tcp", nop}, {"--console-log", "--console", "hello\r\n"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Option);
        const std::string fifo = box / ("log-" + std::to_string(n) + ".fifo");
        const std::string err = box / ("err-" + std::to_string(n++) + ".txt");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        Started sim({c.Port, "127.0.0.1:0", c.Option, fifo}, err);
        ASSERT_TRUE(sim.Ready());
        close(reader);  // the reader goes away
        const std::string port = sim.Lines[0].substr(sim.Lines[0].rfind(':') + 1);
        int host = ConnectTo(uint16_t(std::stoi(port)));
        ASSERT_GE(host, 0);
        SendAll(host, Bytes(c.Line.begin(), c.Line.end()));
        // It ends on its own; the bound only keeps a program that does not from holding the run.
        EXPECT_EQ(testkit::WaitEnd(sim.Pid, 60), "exit 1");
        sim.Pid = -1;
        close(host);
        std::ifstream in(err);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  "v560sim: " + c.Option + " " + fifo + ": cannot be written: Broken pipe\n");
    }
}

// A log whose reader stops reading (its FIFO full) never holds the
// simulator: every request is still answered, TERM ends the run, and the
// lines the reader never took are counted on standard error, the run ending
// with 1 as it does for any log that lost lines. The pipe is made small, so
// that a few requests fill it; the long lines of --log also pass the queue's
// bound, so that lines are dropped as well as left.
TEST(SimProgram, ALogWhoseReaderStopsReadingHoldsNothing)
{
    testkit::TempDir box("simfull");
    const Bytes nop = sim::Encode(0x41, {}), longNop = sim::Encode(0x41, Bytes(4000, 'a'));
    const Bytes nopReply = sim::Encode(0xC1, {});
    const std::string line(3000, 'x');
    const std::string sent = line + "\r\n", echo = "echo: " + sent;
    struct Case {
        std::string Option, Port;
        Bytes Request, Reply;
        int Count;
    } cases[] = {
        {"--log", "--tcp", longNop, nopReply, 300},
        {"--request-log", "--tcp", nop, nopReply, 3000},
        {"--console-log", "--console", Bytes(sent.begin(), sent.end()), Bytes(echo.begin(), echo.end()), 300},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Option);
        const std::string fifo = box / ("log-" + std::to_string(n) + ".fifo");
        const std::string err = box / ("err-" + std::to_string(n++) + ".txt");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
        Started sim({c.Port, "127.0.0.1:0", c.Option, fifo}, err);
        ASSERT_TRUE(sim.Ready());
        const std::string port = sim.Lines[0].substr(sim.Lines[0].rfind(':') + 1);
        const int host = ConnectTo(uint16_t(std::stoi(port)));
        ASSERT_GE(host, 0);
        for (int i = 0; i < c.Count; ++i) {
            SendAll(host, c.Request);
            if (ReceiveSome(host, c.Reply.size()) != c.Reply) {
                ADD_FAILURE() << "request " << i << " was not answered";
                break;
            }
        }
        EXPECT_EQ(sim.Stop(SIGTERM), "exit 1");
        close(host);
        close(reader);
        std::ifstream in(err);
        const std::string told(std::istreambuf_iterator<char>(in), {});
        EXPECT_TRUE(std::regex_match(told, std::regex("v560sim: " + c.Option + " " + fifo +
                                                      ": [1-9][0-9]* lines were not written: its reader did not "
                                                      "read them\n")))
            << told;
    }
}

// A FIFO that nothing reads (or writes) yet would hold the start for good:
// each log, and the pty's path file, is opened once without waiting and
// refused, saying what it needs; a configuration source that is no regular
// file is refused before anything waits for a writer.
TEST(SimProgram, AFifoThatNothingReadsIsRefusedAtTheStart)
{
    testkit::TempDir box("simfifo");
    const std::string fifo = box / "nobody.fifo", sock = box / "server.sock";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A socket a server left in the folder: there, but no file to open.
    const int bound = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof at.sun_path);
    std::memcpy(at.sun_path, sock.c_str(), sock.size() + 1);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    const std::string needsReader = ": cannot be written: it is a FIFO that nothing reads (start its reader first)\n";
    const std::string noFile = ": cannot be read: not a regular file\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--tcp", "127.0.0.1:0", "--request-log", fifo}, "v560sim: --request-log " + fifo + needsReader},
        {{"--tcp", "127.0.0.1:0", "--log", fifo}, "v560sim: --log " + fifo + needsReader},
        {{"--console", "127.0.0.1:0", "--console-log", fifo}, "v560sim: --console-log " + fifo + needsReader},
        {{"--pty", "--pty-file", fifo}, "v560sim: --pty-file " + fifo + needsReader},
        {{"--tcp", "127.0.0.1:0", "--cfg", fifo}, "v560sim: --cfg " + fifo + noFile},
        {{"--tcp", "127.0.0.1:0", "--cfg", "/dev/null"}, "v560sim: --cfg /dev/null" + noFile},
        {{"--tcp", "127.0.0.1:0", "--cfg", sock}, "v560sim: --cfg " + sock + noFile},
        {{"--tcp", "127.0.0.1:0", "--log", sock},
         "v560sim: --log " + sock + ": cannot be written: it is a socket, not a file or a FIFO\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::vector<std::string>& args = c.args;
        SCOPED_TRACE(args[args.size() - 2] + " " + args.back());
        const std::string err = box / ("err-" + std::to_string(n++) + ".txt");
        std::vector<char*> argv{const_cast<char*>("v560sim")};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = testkit::Fork({}, [&] {
            int to = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            int none = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(to, 2);
            dup2(none, 1);
            execv(V560SIM_PATH, argv.data());
            _exit(127);
        });
        ASSERT_GT(pid, 0);
        EXPECT_EQ(testkit::WaitEnd(pid, 60), "exit 2");
        std::ifstream in(err);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.err);
    }
    close(bound);
}

// The lines the simulator prints are what its caller takes the ports from:
// printed into a closed standard output or a full device, the loss is said
// with its reason when the run ends, and the run ends as a failure. The
// simulator still serves meanwhile (the pty's path is in --pty-file).
TEST(SimProgram, LinesItCannotPrintEndTheRunAsAFailure)
{
    testkit::TempDir box("simout");
    struct Case {
        const char* Out;  // null: standard output closed
        std::string Reason;
    };
    const Case cases[] = {{nullptr, "Bad file descriptor"}, {"/dev/full", "No space left on device"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Out ? c.Out : "closed");
        const std::string err = box / ("err-" + std::to_string(n) + ".txt");
        const std::string ptyFile = box / ("pty-" + std::to_string(n++) + ".txt");
        pid_t pid = testkit::Fork({}, [&] {
            int to = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(to, 2);
            if (c.Out)
                dup2(open(c.Out, O_WRONLY | O_CLOEXEC), 1);
            else
                close(1);
            execl(V560SIM_PATH, "v560sim", "--pty", "--pty-file", ptyFile.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        });
        ASSERT_GE(pid, 0);
        // The path file is written once the program blocks the stop: a stop from then on ends it in order.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string path;
        while (path.empty() && MsLeft(deadline) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream in(ptyFile);
            std::getline(in, path);
        }
        EXPECT_EQ(path.rfind("/dev/", 0), 0u) << path;
        EXPECT_EQ(testkit::StopChild(pid), "exit 1");
        std::ifstream in(err);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  "v560sim: standard output could not be written: " + c.Reason + "\n");
    }
}

// The simulator survives any client: garbage, headers that announce more than
// comes (up to the largest length it takes), connections cut inside a large
// payload, and hosts that go away while a large reply is going out (a write
// to the closed socket). Afterwards it still answers.
TEST(SimServer, SurvivesAnyClient)
{
    sim::Controller core;
    core.PutFile("usr:/big", Bytes(8u << 20, 0x5A));
    sim::Server server(core);
    uint16_t port = server.StartTcp();
    ASSERT_NE(port, 0);
    uint32_t x = 2463534242u;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    auto header = [](uint8_t code, uint32_t length) {
        Bytes h{0x02, code, 0xFF, 0xFF};
        sim::PutLE(h, length, 4);
        return h;
    };
    enum { Garbage, LyingHeader, CutPayload, GoneBeforeReply, Kinds };
    for (int round = 0; round < 4 * Kinds; ++round) {
        int s = ConnectTo(port);
        ASSERT_GE(s, 0) << round;
        Bytes out;
        switch (round % Kinds) {
        case Garbage:
            out.resize(1 + next() % 8192);
            for (auto& b : out)
                b = next() % 8 ? uint8_t(next()) : 0x02; // many frame starts
            break;
        case LyingHeader:
            out = header(uint8_t(next()), next() % (300u << 20));
            out.resize(out.size() + next() % 1024, 0x33);
            break;
        case CutPayload: {
            uint8_t code = round & 4 ? 0x17 : 0x18; // a file write keeps its name apart
            out = header(code, 4u << 20);
            Bytes name{'u', 's', 'r', ':', '/', 'c', 'u', 't', 0, 0, 0, 0};
            out.insert(out.end(), name.begin(), name.end());
            out.resize(out.size() + (1u << 20) + next() % (2u << 20), 0x44);
            break;
        }
        case GoneBeforeReply: {
            Bytes name{'u', 's', 'r', ':', '/', 'b', 'i', 'g', 0};
            out = sim::Encode(0x18, name);
            break;
        }
        }
        SendAll(s, out);
        if (round % Kinds == GoneBeforeReply) {
            // The host says it is done, then goes away once the reply has
            // begun: the simulator's next writes meet a closed connection.
            shutdown(s, SHUT_WR);
            ReceiveSome(s, 100);
        }
        Abort(s);
    }
    int s = ConnectTo(port);
    ASSERT_GE(s, 0);
    SendAll(s, {0x02, 0x41, 0x00, 0x00, 0xA5, 0xA5});
    EXPECT_EQ(ReceiveSome(s, 6), (Bytes{0x02, 0xC1, 0x00, 0x00, 0xA5, 0xA5}));
    close(s);
}

// A reply sent in pieces reaches the host in reads that end at the pieces'
// edges: over TCP at the rate the fault names, over a serial line at the
// line's own pace. Unpieced, a serial reply still comes in several reads.
// A serial line at 9600 baud carries no more than a byte in ten bit times:
// once its first piece is out, the reply's rest takes at least its line time.
TEST(SimServer, RepliesInPiecesAtTheirPace)
{
    const Bytes file(1096, 'f');  // a reply frame of 4 + 1096 + 2 bytes
    const Bytes frame = sim::Encode(0x98, file);
    const Bytes request = sim::Encode(0x18, {'u', 's', 'r', ':', '/', 'f', 0});
    const struct {
        const char* what;
        bool serial;
        uint32_t piece, rate;  // the fault's; piece 0: no fault
        double bps;            // the pace the reply cannot beat
    } rows[] = {
        {"tcp, pieces of 110 bytes at 11000 bytes a second", false, 110, 11000, 11000},
        {"serial at 9600 baud, its own pieces", true, 0, 0, 960},
        {"serial at 9600 baud, pieces of 110 bytes", true, 110, 0, 960},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sim::Controller core;
        core.PutFile("usr:/f", file);
        core.SetBaud(9600);
        if (row.piece)
            core.SetFault(0x18, {sim::Fault::Pieces, row.piece, -1, row.rate});
        sim::Server server(core);
        int fd = -1;
        if (row.serial) {
            std::string path = server.StartPty();
            ASSERT_FALSE(path.empty());
            fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            termios t;
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            cfsetspeed(&t, B9600);
            tcsetattr(fd, TCSANOW, &t);
        } else {
            uint16_t port = server.StartTcp();
            ASSERT_NE(port, 0);
            fd = ConnectTo(port);
            ASSERT_GE(fd, 0);
        }
        auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
        Reads reads = ReadReply(fd, frame.size());
        close(fd);
        EXPECT_EQ(reads.Got, frame);
        ASSERT_GT(reads.Ends.size(), 1u);
        if (row.piece) {
            for (auto& [end, when] : reads.Ends)
                EXPECT_TRUE(end % row.piece == 0 || end == frame.size()) << "a read ended at " << end;
        }
        // Only the first piece may go at once (the line's own: 10 ms of it).
        size_t firstPiece = row.piece ? row.piece : 10;
        double took = std::chrono::duration<double>(reads.Ends.back().second - asked).count();
        EXPECT_GE(took, 0.95 * double(frame.size() - firstPiece) / row.bps);
    }
}

// A file that holds a stored capture of link traffic goes out as the fault
// says: each read ends at a captured frame's edge, the one header bit named
// arrives damaged, and the controller stalls after the second captured
// frame. A version reply, a message and a read reply of 12 bytes.
TEST(SimServer, ACaptureGoesOutFrameByFrame)
{
    const Bytes version = sim::Encode(0x8C, {7, 0, 0, 0});
    const Bytes message = sim::Encode(0x20, {0x30, 0x75, 0, 0, 'c', 0, 0, 0});
    const Bytes readReply = sim::Encode(0x98, Bytes(12, 'r'));
    Bytes file = version;
    file.insert(file.end(), message.begin(), message.end());
    file.insert(file.end(), readReply.begin(), readReply.end());
    Bytes frame = sim::Encode(0x98, file);  // 42 bytes: the long form
    frame[1] ^= 0x04;  // bit 2 of the code: 0x9C
    const std::vector<size_t> edges{8 + version.size(), 8 + version.size() + message.size(), frame.size()};
    sim::Controller core;
    core.PutFile("usr:/capture", file);
    sim::Fault fault{sim::Fault::Frames, 1 * 8 + 2, 1, 2000};
    fault.StallAfter = 2;
    fault.StallMs = 400;
    core.SetFault(0x18, fault);
    sim::Server server(core);
    uint16_t port = server.StartTcp();
    ASSERT_NE(port, 0);
    int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    const Bytes request = sim::Encode(0x18, {'u', 's', 'r', ':', '/', 'c', 'a', 'p', 't', 'u', 'r', 'e', 0});
    ASSERT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
    Reads reads = ReadReply(fd, frame.size());
    const auto& ends = reads.Ends;
    close(fd);
    EXPECT_EQ(reads.Got, frame);
    for (size_t k = 0; k < ends.size(); ++k) {
        bool atEdge = std::count(edges.begin(), edges.end(), ends[k].first) > 0;
        EXPECT_TRUE(atEdge) << "a read ended at " << ends[k].first;
        if (ends[k].first == edges[1] && k + 1 < ends.size()) {
            EXPECT_GE(std::chrono::duration<double>(ends[k + 1].second - ends[k].second).count(), 0.35)
                << "no stall after the second captured frame";
        }
    }
}

// A controller busy with a request goes on with its graph output: while a
// reply is late by 600 ms, graph messages (one every 100 ms) keep coming
// ahead of it.
TEST(SimServer, GraphOutputGoesOnWhileAReplyIsLate)
{
    sim::Controller core;
    core.SetFault(0x41, {sim::Fault::Delay, 600, 1});
    sim::Server server(core);
    uint16_t port = server.StartTcp();
    ASSERT_NE(port, 0);
    int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    sim::Parser parser;
    std::vector<uint8_t> codes;  // of the frames that came, in order
    // Reads until a frame of code Until comes (up to 10 s), keeping the
    // codes of the frames up to it.
    auto readUntil = [&](uint8_t Until) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        uint8_t buf[4096];
        bool came = false;
        while (MsLeft(deadline) > 0 && !came) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, MsLeft(deadline)) <= 0)
                continue;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            parser.Feed(buf, size_t(n), [&](sim::Parser::Frame& f) {
                if (!came)
                    codes.push_back(f.Code);
                came = came || f.Code == Until;
            });
        }
        return came;
    };
    Bytes on;
    sim::PutLE(on, 11000, 4);
    for (char c : std::string("a;b;"))
        on.push_back(uint8_t(c));
    on.push_back(0);
    SendAll(fd, sim::Encode(0x20, on));
    ASSERT_TRUE(readUntil(0xA0));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(readUntil(0x20));  // the graph output has begun
    codes.clear();
    SendAll(fd, sim::Encode(0x41, {}));
    ASSERT_TRUE(readUntil(0xC1));
    EXPECT_GE(std::count(codes.begin(), codes.end(), uint8_t(0x20)), 3) << "graph messages ahead of the late reply";
    close(fd);
}

// DHCP and the last TLX error in the record of interface 9 and 10: flag bit
// 4, the client state at byte 160, the lease at byte 168, the error at 20
// and its first address at 24.
TEST(SimCore, NetworkFileCanBeTakenAway)
{
    sim::Controller core;
    EXPECT_TRUE(core.HasFile("sys:network.cfg"));
    core.RemoveFile("sys:network.cfg");
    EXPECT_FALSE(core.HasFile("sys:network.cfg"));
}

TEST(SimCore, DhcpAndTlxErrorInTheRecord)
{
    struct Case { uint32_t lease, state; };
    for (auto c : {Case{0xFFFFFFFFu, 3}, Case{3600, 5}, Case{0, 0}}) {
        sim::Controller core;
        core.SetInterfaceVersion(10);
        Bytes plain = core.SysInfoRecord();
        EXPECT_EQ(sim::GetLE(plain.data(), 4) & 0x10, 0u);
        core.SetDhcp(c.lease, c.state);
        core.SetTLXError(42, {0x1234});
        Bytes r = core.SysInfoRecord();
        ASSERT_EQ(r.size(), 172u);
        EXPECT_EQ(sim::GetLE(r.data(), 4) & 0x10, 0x10u);
        EXPECT_EQ(sim::GetLE(r.data() + 160, 4), c.state);
        EXPECT_EQ(sim::GetLE(r.data() + 168, 4), c.lease);
        EXPECT_EQ(sim::GetLE(r.data() + 20, 4), 42u);
        EXPECT_EQ(sim::GetLE(r.data() + 24, 4), 0x1234u);
    }
}

// Every value outside what the help gives an option is refused: the start
// ends as a failure (exit 2) with a line that names the option and the value,
// never as if the value were right (a fault code cut to 8 bits, a delay of
// nothing, a serial speed no host can set). Values inside are taken (the
// --help after them ends the run once they are read). The programs run side
// by side: a program that wrongly starts is ended by its row's bound.
TEST(SimProgram, KnobValues)
{
    testkit::TempDir box("simknobs");
    const std::string missing = box / "missing/file.txt";
    struct Case { std::vector<std::string> args; int code; };
    const Case cases[] = {
        {{"--answers", "0"}, 2},    {{"--answers", "1025"}, 2}, {{"--dhcp", "x"}, 2},
        {{"--dhcp", "60:3:9"}, 2},  {{"--tlx-error", "5"}, 2},  {{"--tlx-error", "5:6x"}, 2},
        {{"--clock", "4294967296"}, 2}, {{"--clock", "12x"}, 2}, {{"--netcfg-size", "-1"}, 2},
        // Numbers outside their type are refused, not cut to it.
        {{"--tcp", "127.0.0.1:4294967297"}, 2}, {{"--console", "65536"}, 2}, {{"--udp", "127.0.0.1:"}, 2},
        {{"--version", "4294967296"}, 2}, {{"--version", "7x"}, 2}, {{"--baud", "0"}, 2},
        {{"--burst", "-1"}, 2}, {{"--disc-size", "-1"}, 2}, {{"--message-every", "2147483648"}, 2},
        {{"--files", "4294967297:usr:/dat/"}, 2}, {{"--answers", "4294967297"}, 2},
        {{"--tlx-error", "5:4294967296"}, 2}, {{"--dhcp", "60x"}, 2}, {{"--runtime-error", "-5:1"}, 2},
        // Values the help rules out.
        {{"--fault", "117:drop"}, 2}, {{"--fault", "17:delay:abc"}, 2}, {{"--fault", "17:delay"}, 2},
        {{"--fault", "17:explode:1"}, 2}, {{"--fault", "41:drop:5"}, 2}, {{"--fault", "17:wrong:256"}, 2},
        {{"--fault", "17:error:0"}, 2}, {{"--fault", "17:delay:10:0"}, 2}, {{"--fault", "17:delay:10:1:2"}, 2},
        {{"--fault", "x7:drop"}, 2}, {{"--baud", "56000"}, 2}, {{"--version", "5"}, 2}, {{"--version", "4"}, 2},
        {{"--version", "11"}, 2}, {{"--version", "2"}, 2}, {{"--unserved-version", "10"}, 2},
        {{"--unknown-error", "7"}, 2}, {{"--no-file", "sys:none.ini"}, 2}, {{"--no-file", "commdata.ini"}, 2},
        {{"--runtime-error", "5:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"}, 2},
        {{"--read-error", "default.pwd:32"}, 2}, {{"--port", "AI1:X"}, 2}, {{"--port", "AI1:A:1.5x"}, 2},
        {{"--port", "DI1:D:0:zz"}, 2}, {{"--port", "ABCDEFGHIJKLMNOPQ:D"}, 2}, {{"--put", "notes.txt=x"}, 2},
        {{"--put", "usr:=x"}, 2}, {{"--files", "3:/tmp/"}, 2}, {{"--graph-ms", "0"}, 2}, {{"--clock", " 5"}, 2},
        {{"--console-log", missing}, 2}, {{"--pty", "--pty-file", missing}, 2}, {{"--request-log", missing}, 2},
        {{"--frobnicate"}, 2},
        // Values the help gives.
        {{"--tcp", "127.0.0.1:65535", "--unserved-version", "4294967295", "--baud", "115200", "--burst", "0",
          "--help"}, 0},
        {{"--answers", "1024", "--disc-forged", "--dhcp", "0xFFFFFFFF", "--tlx-error", "3:-1", "--clock", "1000000000",
          "--netcfg-size", "100", "--help"}, 0},
        {{"--fault", "17:delay:400:1", "--fault", "18:short:3000:1", "--fault", "41:drop", "--fault", "0c:error:9",
          "--fault", "41:drop::2", "--fault", "9:wrong", "--fault", "9:wrong:193", "--fault", "FF:announce:0",
          "--help"}, 0},
        {{"--baud", "1200", "--baud", "460800", "--version", "3", "--version", "6", "--version", "10",
          "--unserved-version", "5", "--unserved-version", "11", "--unknown-error", "8", "--help"}, 0},
        {{"--no-file", "sys:commdata.ini", "--dhcp", "0xFFFFFFFF:5", "--runtime-error", "17:0x1234",
          "--runtime-error", "5:1,2,3", "--read-error", "sys:default.pwd:32", "--port", "AI1:A", "--port",
          "AI2:A:2.5", "--port", "DI1:D:0x1:0x20", "--put", "usr:/dat/..=up", "--files", "3:usr:/dat/", "--help"},
         0},
    };
    struct Run {
        const Case* c;
        pid_t pid;
        std::string err;
    };
    std::vector<Run> runs;
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"v560sim"};
        for (const std::string& a : c.args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        const std::string err = box / ("err-" + std::to_string(runs.size()) + ".txt");
        pid_t pid = testkit::Fork({}, [&] {
            int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            int to = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(null, 1);
            dup2(to, 2);
            execv(V560SIM_PATH, const_cast<char* const*>(argv.data()));
            _exit(127);
        });
        ASSERT_GE(pid, 0);
        runs.push_back({&c, pid, err});
    }
    for (const Run& r : runs) {
        const std::vector<std::string>& args = r.c->args;
        std::string shown;
        for (const std::string& a : args)
            shown += " " + a;
        SCOPED_TRACE("v560sim" + shown);
        EXPECT_EQ(testkit::WaitEnd(r.pid, 20), "exit " + std::to_string(r.c->code));
        if (r.c->code == 0)
            continue;
        // The option and its value, as they were given, on one line.
        std::ifstream in(r.err);
        const std::string given = args.size() > 1 ? args[args.size() - 2] + " " + args.back() : args[0];
        bool named = false;
        std::string all;
        for (std::string line; std::getline(in, line);) {
            named = named || line.find(given) != std::string::npos;
            all += line + "\n";
        }
        EXPECT_TRUE(named) << all;
    }
}
