// What the simulated controller refuses and drops as a controller does: an
// executable or a configuration it cannot run, a request whose bytes stop,
// and the discovery answer it gives at every interface version.
#include "libcfg/libcfg.h"
#include "libtlx/tests/tlx_builder.h"
#include "sim/Server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testkit/TempDir.h"
#include "testkit/fork.h"

using sim::Bytes;

namespace {

constexpr uint8_t Nop[] = {0x02, 0x41, 0x00, 0x00, 0xA5, 0xA5};
constexpr uint8_t NopReply[] = {0x02, 0xC1, 0x00, 0x00, 0xA5, 0xA5};

// A write request: the name, its NUL and zeros to a multiple of 4, the bytes.
Bytes WriteRequest(const std::string& Name, const Bytes& Data)
{
    Bytes p(Name.begin(), Name.end());
    p.push_back(0);
    p.resize((p.size() + 3) / 4 * 4, 0);
    p.insert(p.end(), Data.begin(), Data.end());
    return p;
}

// The controller's answer to one request: -1 for its own reply code, the
// error code of an error reply, -2 for anything else.
long long Answer(sim::Controller& C, uint8_t Code, const Bytes& Payload)
{
    auto out = C.Handle(sim::Parser::Frame{Code, Payload, true});
    if (out.empty() || out[0].Data.size() < 6)
        return -2;
    const Bytes& f = out[0].Data;
    if (f[1] == uint8_t(Code | 0x80))
        return -1;
    if (f[1] == 0xC0 && f.size() == 4 + 4 + 2)
        return sim::GetLE(f.data() + 4, 4);
    return -2;
}

// An executable in the format of the header word by word: one source module,
// its code section CodeBytes long, for the classic processor unless NG.
Bytes Program(size_t CodeBytes = 64, bool NG = false)
{
    using namespace tlxtest;
    const std::string text = "PROGRAM p;\nEND.\n";
    TLXImage t;
    t.Data = {0, 0, 0, 0};
    t.Code.assign(CodeBytes, 0x5A);
    t.Strings = Coded(StringPoolBytes({"p.tlc"}), 0);
    t.Lines = Coded(LineTableBytes({{0, 1, 0}}), 0);
    t.Files = Coded(FileTableBytes({{0, int32_t(CodeBytes), 1700000000, uint32_t(text.size()),
                                     uint32_t(text.size()), 0, 0, 0, 0}}),
                    4);
    t.Sources = Coded(ToBytes(text), 4);
    Bytes b = t.Build();
    if (NG)
        SetWord(b, 2, GetWord(b, 2) & ~1u);  // flag bit 0 clear: built for the next generation
    return b;
}

// The older format that interface-3 controllers run: a header of 46 words,
// version "100", the descriptors of line table, file table, sources and
// string pool at words 16, 19, 22 and 25.
Bytes OlderProgram()
{
    Bytes b(184 + 16, 0);
    std::memcpy(b.data(), "TLX!100 ", 8);
    for (size_t w : {16u, 19u, 22u, 25u})
        tlxtest::SetWord(b, w, 184);
    return b;
}

// A configuration image compiled by the library with the rules of a classic
// or a next-generation controller.
Bytes Configuration(bool NG)
{
    testkit::TempDir dir("simchecks");
    std::string src = dir / "io.cfg";
    FILE* f = std::fopen(src.c_str(), "w");
    if (!f)
        return {};
    std::fputs("MODULE 200 { PORT 0 { NAME \"ao\" GAIN 5 OFFSET 6 } } SLOT 2\n", f);
    std::fclose(f);
    CfgInit(nullptr);
    CfgNextGen(NG ? 1 : 0);
    CfgErrorDesc err{};
    void* image = nullptr;
    uint32_t size = 0;
    bool ok = CfgLoad(src.c_str(), &err) == CFG_OK && CfgGetData(&image, &size) == CFG_OK;
    CfgNextGen(0);
    if (!ok)
        return {};
    const auto* p = static_cast<const uint8_t*>(image);
    return Bytes(p, p + size);
}

} // namespace

// The controller takes only an executable of its format and processor, whole,
// and a configuration compiled for its kind, and refuses anything else with
// the error reply that says why, keeping what it had. A program larger than
// the host's reader takes (0x50000 bytes) is still taken.
TEST(SimChecks, ProgramsAndConfigurationsAsTheControllerTakesThem)
{
    const Bytes classicCfg = Configuration(false), ngCfg = Configuration(true);
    ASSERT_GT(classicCfg.size(), 16652u);
    ASSERT_GT(ngCfg.size(), 16652u);
    ASSERT_EQ(classicCfg[8], 0);  // word 2: the rules it was compiled with
    ASSERT_EQ(ngCfg[8], 1);
    const Bytes good = Program();
    Bytes otherVersion = good;
    otherVersion[6] = '4';  // "104b"
    Bytes cfgOtherVersion = classicCfg;
    cfgOtherVersion[6] = '1';  // "201a"
    const std::string source = "PROGRAM p;\nEND.\n";
    const Bytes big = Program(374000);
    ASSERT_GT(big.size(), 0x50000u);
    const struct Row {
        const char* What;
        const char* Name;
        Bytes Data;
        long long Want;  // error reply, -1: taken
        uint32_t Interface = 10;
        bool NG = false;
    } rows[] = {
        {"an empty file as the executable", "sys:default.tlx", {}, 5},
        {"a TALIX source as the executable", "sys:default.tlx", Bytes(source.begin(), source.end()), 5},
        {"an executable cut short", "sys:default.tlx", Bytes(good.begin(), good.end() - 7), 5},
        {"an executable whose header is cut", "sys:default.tlx", Bytes(good.begin(), good.begin() + 100), 5},
        {"an executable of another format version", "sys:default.tlx", otherVersion, 3},
        {"an executable for the next generation on a classic controller", "sys:default.tlx", Program(64, true), 4},
        {"a classic executable on a next-generation controller", "sys:default.tlx", good, 4, 10, true},
        {"the current format at interface 3", "sys:default.tlx", good, 3, 3},
        {"an empty configuration", "sys:default.cfg", {}, 19},
        {"a configuration cut short", "sys:default.cfg", Bytes(classicCfg.begin(), classicCfg.end() - 40), 19},
        {"a configuration of another version", "sys:default.cfg", cfgOtherVersion, 20},
        {"a next-generation configuration on a classic controller", "sys:default.cfg", ngCfg, 20},
        {"a classic configuration on a next-generation controller", "sys:default.cfg", classicCfg, 20, 10, true},
        {"a valid executable", "sys:default.tlx", good, -1},
        {"an executable of 374 KB", "sys:default.tlx", big, -1},
        {"a next-generation executable on its controller", "sys:default.tlx", Program(64, true), -1, 10, true},
        {"the older format at interface 3", "sys:default.tlx", OlderProgram(), -1, 3},
        {"a valid configuration", "sys:default.cfg", classicCfg, -1},
        {"a next-generation configuration on its controller", "sys:default.cfg", ngCfg, -1, 10, true},
        {"the controller's own executable sent back", "sys:default.tlx", sim::Controller::SeedExecutable(false), -1},
        {"the controller's own configuration sent back", "sys:default.cfg",
         sim::Controller::SeedConfiguration(false), -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.What);
        sim::Controller c;
        c.SetInterfaceVersion(r.Interface);
        c.SetNG(r.NG);
        sim::SimFile before;
        ASSERT_TRUE(c.GetFile(r.Name, before));
        EXPECT_EQ(Answer(c, 0x17, WriteRequest(r.Name, r.Data)), r.Want);
        sim::SimFile after;
        ASSERT_TRUE(c.GetFile(r.Name, after));
        EXPECT_EQ(*after.Data, r.Want < 0 ? r.Data : *before.Data);
    }
    // Renamed into the program's place, a file is checked as one sent there.
    sim::Controller c;
    ASSERT_EQ(Answer(c, 0x17, WriteRequest("sys:new.tlx", Bytes(source.begin(), source.end()))), -1);
    Bytes move = WriteRequest("sys:new.tlx", {});
    const std::string to = "sys:default.tlx";
    move.insert(move.end(), to.begin(), to.end());
    move.push_back(0);
    EXPECT_EQ(Answer(c, 0x1B, move), 5);
    ASSERT_EQ(Answer(c, 0x17, WriteRequest("sys:new.tlx", good)), -1);
    EXPECT_EQ(Answer(c, 0x1B, move), -1);
    sim::SimFile moved;
    ASSERT_TRUE(c.GetFile("sys:default.tlx", moved));
    EXPECT_EQ(*moved.Data, good);
    // The check can be switched off where the bytes are all a test is about.
    c.SetProgramCheck(false);
    EXPECT_EQ(Answer(c, 0x17, WriteRequest("sys:default.tlx", {1, 2, 3})), -1);
}

namespace {

// A host end of the simulator: a TCP connection, or the pty's slave set raw
// at the simulator's speed.
struct HostEnd {
    int Fd = -1;
    ~HostEnd()
    {
        if (Fd >= 0)
            close(Fd);
    }
    bool Put(const uint8_t* P, size_t N)
    {
        for (size_t done = 0; done < N;) {
            ssize_t w = write(Fd, P + done, N - done);
            if (w <= 0)
                return false;
            done += size_t(w);
        }
        return true;
    }
    // Want bytes, or what came of them within Ms.
    Bytes Get(size_t Want, int Ms)
    {
        Bytes got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
        while (got.size() < Want) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                               .count());
            pollfd p{Fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                break;
            uint8_t buf[256];
            ssize_t n = read(Fd, buf, std::min(sizeof buf, Want - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
};

bool OpenTcp(HostEnd& H, uint16_t Port)
{
    H.Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    return connect(H.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool OpenPty(HostEnd& H, const std::string& Path)
{
    H.Fd = open(Path.c_str(), O_RDWR | O_NOCTTY);
    termios t;
    if (H.Fd < 0 || tcgetattr(H.Fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    cfsetspeed(&t, B38400);
    return tcsetattr(H.Fd, TCSANOW, &t) == 0;
}

size_t Count(const std::vector<sim::LoggedRequest>& Log, uint8_t Code)
{
    size_t n = 0;
    for (const auto& r : Log)
        n += r.Code == Code;
    return n;
}

} // namespace

// A request whose bytes stop is dropped once no byte of it has come for the
// drop time, on TCP and on the serial line: the next request is answered,
// not taken as the rest of the cut one's payload. A request whose bytes come
// slowly, but each within the drop time, is still one request.
TEST(SimChecks, ARequestWhoseBytesStopIsDropped)
{
    for (bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial line" : "TCP");
        sim::Controller core;
        sim::Server server(core);
        server.SetFrameDropMs(400);
        HostEnd host;
        if (serial) {
            std::string pty = server.StartPty();
            ASSERT_FALSE(pty.empty());
            ASSERT_TRUE(OpenPty(host, pty));
        } else {
            uint16_t port = server.StartTcp();
            ASSERT_NE(port, 0);
            ASSERT_TRUE(OpenTcp(host, port));
        }
        for (uint8_t b : Nop) {
            ASSERT_TRUE(host.Put(&b, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        EXPECT_EQ(host.Get(6, 10000), Bytes(NopReply, NopReply + 6)) << "a slow request was not answered";
        // A write of 1000 bytes cut after its name and 100 of them.
        Bytes cut = {0x02, 0x17, 0xFF, 0xFF};
        sim::PutLE(cut, 12 + 1000, 4);
        const std::string name = "usr:/cut";
        cut.insert(cut.end(), name.begin(), name.end());
        cut.resize(cut.size() + 4 + 100, 0x44);
        ASSERT_TRUE(host.Put(cut.data(), cut.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_TRUE(host.Put(Nop, sizeof Nop));
        EXPECT_EQ(host.Get(6, 10000), Bytes(NopReply, NopReply + 6)) << "the request after a cut one was not answered";
        auto log = core.Log();
        EXPECT_EQ(Count(log, 0x41), 2u);
        EXPECT_EQ(Count(log, 0x17), 0u);
        EXPECT_FALSE(core.HasFile("usr:/cut"));
    }
}

namespace {

// v560cmd run with Args, its output thrown away; the pid.
pid_t StartCmd(const std::vector<std::string>& Args)
{
    std::vector<std::string> argv{V560CMD_PATH};
    argv.insert(argv.end(), Args.begin(), Args.end());
    const testkit::Exec command(V560CMD_PATH, argv);
    return testkit::Fork({}, [&] {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        command.Run();
    });
}

// How the run ended ("exit N", "signal N"), waiting up to Seconds.
std::string EndOf(pid_t Pid, int Seconds)
{
    int status = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (waitpid(Pid, &status, WNOHANG) != Pid) {
        if (std::chrono::steady_clock::now() > end) {
            kill(Pid, SIGKILL);
            waitpid(Pid, &status, 0);
            return "did not end within " + std::to_string(Seconds) + " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                             : "signal " + std::to_string(WTERMSIG(status));
}

} // namespace

// A user's send over the serial line cut by Ctrl-C: a moment later the next
// command at the same speed works, with the controller's own drop time.
TEST(SimChecks, ACommandAfterACutSerialSendWorks)
{
    sim::Controller core;
    core.SetBaud(115200);
    sim::Server server(core);
    std::string pty = server.StartPty();
    ASSERT_FALSE(pty.empty());
    testkit::TempDir dir("simcut");
    const std::string file = dir / "big.bin";
    tlxtest::WriteFile(file, Bytes(65537, 0x5A));
    const std::string line = pty + ":115200";

    pid_t send = StartCmd({"--serial", line, "--write", file, "usr:/big.bin"});
    ASSERT_GT(send, 0);
    // Cut a second and a half into the write, which takes some six seconds
    // at this speed.
    const uint8_t head[] = {0x02, 0x17, 0xFF, 0xFF};
    auto writeAt = [&] {
        Bytes got = server.Received();
        auto at = std::search(got.begin(), got.end(), head, head + 4);
        return at == got.end() ? std::string::npos : size_t(at - got.begin());
    };
    for (int i = 0; i < 2000 && writeAt() == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(writeAt(), std::string::npos) << "the write did not begin within 20 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(send, SIGINT);
    std::string end = EndOf(send, 30);
    ASSERT_EQ(end.find("did not end"), std::string::npos) << end;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_LT(server.Received().size() - writeAt(), 8 + 16 + 65537u) << "the write was not cut";
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(EndOf(StartCmd({"--serial", line, "--dir", "usr:"}), 60), "exit 0");
    EXPECT_FALSE(core.HasFile("usr:/big.bin"));
}

// An empty file sent as the executable is refused, and the controller keeps
// the program it had.
TEST(SimChecks, AnEmptyExecutableSentIsRefused)
{
    sim::Controller core;
    sim::Server server(core);
    uint16_t port = server.StartTcp();
    ASSERT_NE(port, 0);
    testkit::TempDir dir("simempty");
    const std::string file = dir / "empty.tlx";
    tlxtest::WriteFile(file, {});
    EXPECT_EQ(EndOf(StartCmd({"--network", "127.0.0.1:" + std::to_string(port), "--send-tlx", file}), 60), "exit 255");
    sim::SimFile held;
    ASSERT_TRUE(core.GetFile("sys:default.tlx", held));
    EXPECT_EQ(*held.Data, sim::Controller::SeedExecutable(false));
}

namespace {

// A section as a header's descriptor at word At gives it: the unpacked size
// (word At + 1) of bytes from the file offset (word At); the seeds store
// every section raw. Empty when it does not lie in the file.
Bytes SectionAt(const Bytes& X, size_t At)
{
    uint64_t from = tlxtest::GetWord(X, At), size = tlxtest::GetWord(X, At + 1);
    if (from + size > X.size())
        return {};
    return Bytes(X.begin() + long(from), X.begin() + long(from + size));
}

} // namespace

// A controller of interface 3 holds an executable of that interface's format,
// set to the interface before or after its kind: version "100", a header of
// 46 words whose descriptors (file offset, unpacked size) of line table, file
// table, sources and string pool stand at words 16, 19, 22 and 25, two words
// before the current format's (18, 21, 24, 27), the data right after the
// header, no more than 0x30000 bytes. Its sections hold what those of the
// current format's seed hold, and a reader finds its files and addresses
// there: each file-table entry names a string of the pool and a stretch of
// the sources, each line record an entry. It takes that executable back and
// refuses the current format as another version; back at interface 10 it
// holds the current format's again.
TEST(SimChecks, AnInterface3ControllerHoldsAnExecutableOfItsFormat)
{
    for (bool ng : {false, true})
        for (bool versionFirst : {true, false}) {
            SCOPED_TRACE(std::string(ng ? "next generation" : "classic") + (versionFirst ? ", version first" : ""));
            sim::Controller c;
            if (versionFirst)
                c.SetInterfaceVersion(3);
            c.SetNG(ng);
            c.SetInterfaceVersion(3);
            const Bytes current = sim::Controller::SeedExecutable(ng);
            sim::SimFile held;
            ASSERT_TRUE(c.GetFile("sys:default.tlx", held));
            const Bytes older = *held.Data;
            ASSERT_GE(older.size(), 184u);
            EXPECT_EQ(std::string(older.begin(), older.begin() + 7), "TLX!100");
            EXPECT_LE(older.size(), 0x30000u);
            EXPECT_EQ(tlxtest::GetWord(older, 2), tlxtest::GetWord(current, 2));
            EXPECT_EQ(tlxtest::GetWord(older, 6), 184u);
            const size_t olderAt[] = {16, 19, 22, 25}, currentAt[] = {18, 21, 24, 27};
            for (size_t i = 0; i < 4; ++i) {
                EXPECT_GE(tlxtest::GetWord(older, olderAt[i]), 184u);
                Bytes s = SectionAt(older, olderAt[i]);
                EXPECT_FALSE(s.empty()) << "the section at word " << olderAt[i];
                EXPECT_EQ(s, SectionAt(current, currentAt[i])) << "the section at word " << olderAt[i];
            }
            const Bytes lines = SectionAt(older, 16), files = SectionAt(older, 19), sources = SectionAt(older, 22),
                        pool = SectionAt(older, 25);
            std::vector<std::string> strings;
            for (auto p = pool.begin(); p != pool.end();) {
                auto nul = std::find(p, pool.end(), uint8_t(0));
                strings.emplace_back(p, nul);
                p = nul == pool.end() ? nul : nul + 1;
            }
            // File-table entries of 8 words (9 for a package module).
            size_t entries = 0;
            for (size_t at = 0; at + 32 <= files.size(); ++entries) {
                const uint32_t size = tlxtest::GetWord(files, at / 4 + 3), offset = tlxtest::GetWord(files, at / 4 + 5),
                               name = tlxtest::GetWord(files, at / 4 + 6), flags = tlxtest::GetWord(files, at / 4 + 7);
                ASSERT_LT(name, strings.size());
                EXPECT_FALSE(strings[name].empty());
                if (!(flags & 1)) {
                    EXPECT_LE(uint64_t(offset) + size, sources.size()) << strings[name];
                }
                at += flags & 1 ? 36 : 32;
            }
            EXPECT_GE(entries, 1u);
            ASSERT_EQ(lines.size() % 12, 0u);
            EXPECT_GE(lines.size(), 12u);
            for (size_t r = 0; r < lines.size() / 12; ++r)
                EXPECT_LT(tlxtest::GetWord(lines, r * 3 + 2), entries);
            EXPECT_EQ(Answer(c, 0x17, WriteRequest("sys:default.tlx", older)), -1);
            EXPECT_EQ(Answer(c, 0x17, WriteRequest("sys:default.tlx", current)), 3);
            c.SetInterfaceVersion(10);
            ASSERT_TRUE(c.GetFile("sys:default.tlx", held));
            EXPECT_EQ(*held.Data, current);
        }
}

// The discovery answer has one layout at every interface version: its OS
// version is the text the system information carries (at interface 3 at byte
// 104, later at 92), and its flags tell a next-generation controller.
TEST(SimChecks, DiscoveryAnswerAtEveryInterfaceVersion)
{
    const struct {
        uint32_t Interface;
        bool NG;
    } rows[] = {{3, false}, {6, false}, {8, false}, {9, false}, {10, false}, {10, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE("interface " + std::to_string(r.Interface) + (r.NG ? " NG" : ""));
        sim::Controller core;
        core.SetInterfaceVersion(r.Interface);
        core.SetNG(r.NG);
        sim::Server server(core);
        uint16_t port = server.StartUdp();
        ASSERT_NE(port, 0);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ASSERT_EQ(sendto(s, "V560", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 4);
        pollfd p{s, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        uint8_t reply[200];
        ASSERT_EQ(recv(s, reply, sizeof reply, 0), 96);
        close(s);
        const Bytes info = core.SysInfoRecord();
        ASSERT_EQ(info.size(), 172u);
        const size_t at = r.Interface == 3 ? 104 : 92;
        const std::string os(reinterpret_cast<const char*>(info.data()) + at, strnlen(reinterpret_cast<const char*>(info.data()) + at, 28));
        ASSERT_FALSE(os.empty());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply) + 28, strnlen(reinterpret_cast<const char*>(reply) + 28, 28)), os);
        EXPECT_EQ((sim::GetLE(reply + 92, 4) & 0x10) != 0, r.NG);
    }
}
