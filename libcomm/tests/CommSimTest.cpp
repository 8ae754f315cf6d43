// libcomm against the simulated controller, over TCP and over a pty.
#include "libcomm/libcomm.h"
#include "libcomm/receiver.h"
#include "sim/Server.h"
#include "virko/check.h"
#include "virko/ComPort.h"
#include "virko/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/socket.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <random>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include "testkit/TempDir.h"

using sim::Bytes;

namespace {

// Reads the input "DIB" (its value 2) until a read succeeds or Until
// passes; every failure on the way must be one a link coming back gives.
// Returns the last result; Tries counts the reads.
uint32_t ReadUntilBack(double Until, int& Tries)
{
    uint32_t rc;
    do {
        ++Tries;
        uint32_t v = 0;
        rc = CommGetDI("DIB", &v);
        if (rc == COMM_OK) {
            EXPECT_EQ(v, 2u) << "read " << Tries;
        } else {
            EXPECT_TRUE(rc == COMM_NO_REPLY || rc == COMM_OUT_OF_STEP) << rc;
        }
    } while (rc != COMM_OK && ClockSeconds() < Until);
    return rc;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes Zeros(size_t n) { return Bytes(n, 0); }

// The next message, waiting generously for a busy machine (ends as soon as
// one is there); null when none came.
CommMessage* NextMessage()
{
    CommMessage* m = nullptr;
    for (double end = ClockSeconds() + 10.0; !m && ClockSeconds() < end;)
        m = CommGetMsg();
    return m;
}
Bytes Name16(const std::string& s)
{
    Bytes b = B(s);
    b.resize(16, 0);
    return b;
}

std::string TempDir() { return testkit::ProgramDir().Path(); }

void WriteLocalFile(const std::string& path, const Bytes& data)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

Bytes ReadLocalFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

enum class Transport { Tcp, Pty };

// A simulated controller with the library connected to it.
class SimLink : public ::testing::TestWithParam<Transport> {
protected:
    static void SetUpTestSuite() { CommInit(nullptr); }

    void SetUp() override
    {
        core = std::make_unique<sim::Controller>();
        server = std::make_unique<sim::Server>(*core);
        CommSetRXTimeout(5.0);
        CommSetTXTimeout(5.0);
        if (GetParam() == Transport::Tcp) {
            port = server->StartTcp();
            ASSERT_NE(port, 0);
            ASSERT_EQ(CommConnect("link:127.0.0.1", port), COMM_OK);
        } else {
            // The simulator's serial end keeps the line's pace, as a UART
            // delivers: the host reads each frame in pieces.
            core->SetBaud(baud);
            path = server->StartPty();
            ASSERT_FALSE(path.empty());
            // A pty's path comes back in use: at the speed an earlier row's
            // line on that path last had, this one would be taken for it
            // opened again and owe what that one owed. Opened at another
            // speed first, it is a new connection.
            ASSERT_EQ(CommConnect(path.c_str(), baud == 9600 ? 19200 : 9600), COMM_OK);
            ASSERT_EQ(CommConnect(path.c_str(), baud), COMM_OK);
        }
        // A controller sends messages only over a connection it holds: the
        // simulator takes the host's connection on its own thread, which a
        // busy machine may run late, and a message pushed before that goes
        // nowhere.
        for (double end = ClockSeconds() + 30.0; !core->HasMessageSink() && ClockSeconds() < end;)
            Delay(10, 0);
        ASSERT_TRUE(core->HasMessageSink());
        // The library lives on from row to row: the messages an earlier row
        // left in the mailbox were dropped by this connect and are counted
        // in Lost of the next message delivered, as are the losses it had
        // not told yet. A message of this controller takes that count, so
        // the row starts with an empty mailbox and nothing owed to it.
        core->PushMessage(StartCode, "start");
        bool started = false;
        for (double end = ClockSeconds() + 30.0; !started && ClockSeconds() < end;) {
            if (CommMessage* m = CommGetMsg()) {
                started = m->Code == StartCode;
                CommFreeMsg(m);
            }
        }
        ASSERT_TRUE(started) << "the controller's first message did not come";
    }
    // A message code no row sends.
    static constexpr uint32_t StartCode = 29999;
    void TearDown() override
    {
        CommDisconnect();
        server->Stop();
    }
    bool Tcp() const { return GetParam() == Transport::Tcp; }

    // The last request the simulator received.
    sim::LoggedRequest Last()
    {
        auto log = core->Log();
        return log.empty() ? sim::LoggedRequest{0xFF, {}, 0, 0, false} : log.back();
    }

    // The serial line's speed: quick enough for a table of rows at the
    // line's pace. A row that needs a slower line opens it again at its own.
    void Reopen(uint32_t Baud)
    {
        baud = Baud;
        core->SetBaud(baud);
        ASSERT_EQ(CommConnect(path.c_str(), baud), COMM_OK);
    }
    // The line time of N bytes at the serial line's speed, in seconds.
    double LineSeconds(double N) const { return N * 10.0 / baud; }

    std::unique_ptr<sim::Controller> core;
    std::unique_ptr<sim::Server> server;
    uint16_t port = 0;
    std::string path;
    uint32_t baud = 115200;
};

std::string TransportName(const ::testing::TestParamInfo<Transport>& i)
{
    return i.param == Transport::Tcp ? "Tcp" : "Pty";
}

} // namespace

// Every request goes out with the exact payload of its command, and the
// empty requests as the six ready-made bytes.
TEST_P(SimLink, RequestsOnTheWire)
{
    server->ClearReceived();
    ASSERT_EQ(CommNOP(), COMM_OK);
    EXPECT_EQ(server->Received(), (Bytes{0x02, 0x41, 0x00, 0x00, 0xA5, 0xA5}));

    std::string local = TempDir() + "/os.bin";
    WriteLocalFile(local, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    // An operating system waits size / 7 ms for its reply: 7000 bytes give 1 s.
    std::string os = TempDir() + "/os7000.bin";
    Bytes image(7000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i * 13);
    WriteLocalFile(os, image);
    const Bytes cfg = sim::Controller::SeedConfiguration(false);
    std::string got = TempDir() + "/got.bin";
    uint8_t sysinfo[COMM_SYSINFO_SIZE], fsinfo[COMM_FILESYSINFO_SIZE];
    uint32_t version = 0, di = 0;
    double ai = 0;
    void* data;
    uint32_t size;

    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        uint8_t code;
        Bytes payload;
    };
    const Case cases[] = {
        {"stop", [] { return CommStop(); }, 0x00, {}},
        {"clear persistent", [] { return CommClearPersistent(); }, 0x05, {}},
        {"set time", [] { return CommSetTime(0x12345678); }, 0x06, {0x78, 0x56, 0x34, 0x12}},
        {"password", [] { return CommTLXPassword("abc"); }, 0x0A, Cat(B("abc"), Zeros(13))},
        {"sysinfo", [&] { return CommSysInfo(sysinfo); }, 0x09, {}},
        {"version", [&] { return CommVersion(&version); }, 0x0C, {}},
        {"string", [] { return CommSendString(10000, "hi"); }, 0x20, {0x10, 0x27, 0, 0, 'h', 'i', 0}},
        {"terminal", [] { return CommTerminal(1); }, 0x15, {1, 0, 0, 0}},
        {"get AI", [&] { return CommGetAI("AI0", &ai); }, 0x0F, Name16("AI0")},
        {"set AO 2.0", [] { return CommSetAO("AO0", 2.0); }, 0x10, Cat(Name16("AO0"), {0, 0, 0, 1})},
        {"get DI", [&] { return CommGetDI("DI0", &di); }, 0x11, Name16("DI0")},
        {"set DO", [] { return CommSetDO("DO0", 7); }, 0x12, Cat(Name16("DO0"), {7, 0, 0, 0})},
        {"module init", [] { return CommModuleInit("AO0"); }, 0x13, Name16("AO0")},
        {"init all", [] { return CommInitAllModules(); }, 0x14, {}},
        {"write data", [] { return CommWriteFileData("0123456789", 10, "sys:x"); }, 0x17,
         Cat(B(std::string("sys:x\0\0\0", 8)), B("0123456789"))},
        {"cfg", [&] { return CommCfg(cfg.data(), uint32_t(cfg.size())); }, 0x17, Cat(B(std::string("sys:default.cfg\0", 16)), cfg)},
        {"write file", [&] { return CommWriteFile(local.c_str(), "usr:/a"); }, 0x17,
         Cat(B(std::string("usr:/a\0\0", 8)), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})},
        {"os", [&] { return CommOS(os.c_str()); }, 0x02, image},
        {"read data", [&] { return CommReadFileData(&data, &size, "sys:x"); }, 0x18, B(std::string("sys:x\0", 6))},
        {"read file", [&] { return CommReadFile(got.c_str(), "usr:/a"); }, 0x18, Cat(B("usr:/a"), Zeros(250))},
        {"get cfg", [&] { return CommGetCfg(&data, &size); }, 0x18, B(std::string("sys:default.cfg\0", 16))},
        {"move", [] { return CommMoveFile("sys:x", "sys:yy"); }, 0x1B, B(std::string("sys:x\0\0\0sys:yy\0", 15))},
        {"delete", [] { return CommDeleteFile("sys:yy"); }, 0x19, B(std::string("sys:yy\0", 7))},
        {"empty directory", [&] { return CommDirectory(&data, &size, "usr:/dat"); }, 0x1A, B(std::string("usr:/dat\0", 9))},
        {"flush", [] { return CommFlush("sys:"); }, 0x1C, {0x73, 0x79, 0x73, 0x3A, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"fs info", [&] { return CommFileSysInfo("sys:", fsinfo); }, 0x1D, B(std::string("sys:\0", 5))},
        {"start flush", [] { return CommStartFlush("usr:"); }, 0x1C, {0x75, 0x73, 0x72, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"directory", [&] { return CommDirectory(&data, &size, "usr:"); }, 0x1A, B(std::string("usr:\0", 5))},
        {"start", [] { return CommStart(); }, 0x01, {}},
    };
    for (const auto& c : cases) {
        size_t before = core->LogSize();
        EXPECT_EQ(c.call(), COMM_OK) << c.what;
        if (std::string(c.what) == "empty directory") { // a listing with count 0 is 00 00
            EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), (Bytes{0, 0}));
        }
        ASSERT_EQ(core->LogSize(), before + 1) << c.what;
        EXPECT_EQ(Last().Code, c.code) << c.what;
        EXPECT_EQ(Last().Payload, c.payload) << c.what;
    }
    EXPECT_EQ(version, 10u);
    EXPECT_EQ(ai, -1.5);
    EXPECT_EQ(di, 1u);
    EXPECT_EQ(core->PortValue("AO0"), 0x01000000u);
    EXPECT_EQ(core->PortValue("DO0"), 7u);
    EXPECT_EQ(core->Password(), "abc");
    EXPECT_STREQ(reinterpret_cast<char*>(sysinfo + 120), "123C456");
    EXPECT_EQ(ReadLocalFile(got), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    EXPECT_EQ(fsinfo[36], 100);
    EXPECT_TRUE(core->IsRunning());
    // usr: holds "/a" (14 bytes, written before the flush, so no longer in RAM).
    const uint8_t* l = static_cast<const uint8_t*>(data);
    ASSERT_EQ(size, 2u + 3 + 14u);
    EXPECT_EQ(l[0] | l[1] << 8, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(l + 2), "/a");
    EXPECT_EQ(sim::GetLE(l + 5, 4), 14u);
}

// The long form goes on the wire for a payload that is no multiple of 4.
TEST_P(SimLink, LongFormOnTheWire)
{
    server->ClearReceived();
    ASSERT_EQ(CommWriteFileData("0123456789", 10, "sys:x"), COMM_OK);
    Bytes expect = {0x02, 0x17, 0xFF, 0xFF, 18, 0, 0, 0};
    Bytes payload = Cat(B(std::string("sys:x\0\0\0", 8)), B("0123456789"));
    expect = Cat(expect, payload);
    uint16_t crc = sim::Crc(payload.data(), payload.size());
    expect.push_back(uint8_t(crc));
    expect.push_back(uint8_t(crc >> 8));
    EXPECT_EQ(server->Received(), expect);
}

TEST_P(SimLink, ErrorPaths)
{
    // A reply that cannot be true leaves the link out of step, and the next
    // request sends a fence first, which may be of the very code a fault is
    // set for next: a NOP that must succeed brings the link in step first.
    auto inStep = [] { EXPECT_EQ(CommNOP(), COMM_OK); };

    // An error reply keeps the controller's code.
    core->SetFault(0x0A, {sim::Fault::ErrorReply, 17, 1});
    EXPECT_EQ(CommTLXPassword("x"), COMM_REPLY_ERROR);
    EXPECT_EQ(CommGetReplyError(), 17u);
    EXPECT_STREQ(CommReplyErrorText(17), "Invalid password");

    // Wrong reply code: C1 with bit 0 flipped is an error reply without its code.
    core->SetFault(0x41, {sim::Fault::WrongCode, 0, 1});
    EXPECT_EQ(CommNOP(), COMM_INVALID_REPLY);
    inStep();

    // A system information of 168 bytes is invalid and leaves the record alone.
    core->SetFault(0x09, {sim::Fault::ShortReply, 168, 1});
    uint8_t info[COMM_SYSINFO_SIZE];
    std::memset(info, 0xEE, sizeof info);
    EXPECT_EQ(CommSysInfo(info), COMM_INVALID_REPLY);
    EXPECT_EQ(info[0], 0xEE);
    inStep();

    // Replies too short for what is read from them are invalid, not read past their end.
    uint32_t shortValue = 0;
    double shortAI = 0;
    core->SetFault(0x0C, {sim::Fault::ShortReply, 2, 1});
    EXPECT_EQ(CommVersion(&shortValue), COMM_INVALID_REPLY);
    inStep();
    core->SetFault(0x0F, {sim::Fault::ShortReply, 20, 1});
    EXPECT_EQ(CommGetAI("AI0", &shortAI), COMM_INVALID_REPLY);
    inStep();
    core->SetFault(0x1D, {sim::Fault::ShortReply, 36, 1});
    uint8_t shortFs[COMM_FILESYSINFO_SIZE];
    EXPECT_EQ(CommFileSysInfo("sys:", shortFs), COMM_INVALID_REPLY);
    inStep();

    // A reply with a bad CRC ends its request with no reply at once, not
    // after the reply time-out of 30 s; silence is no reply.
    CommSetRXTimeout(30.0);
    core->SetFault(0x41, {sim::Fault::BadCrc, 0, 1});
    double t0 = ClockSeconds();
    EXPECT_EQ(CommNOP(), COMM_NO_REPLY);
    EXPECT_LT(ClockSeconds() - t0, 15.0);
    CommSetRXTimeout(0.3);
    core->SetFault(0x41, {sim::Fault::Drop, 0, 1});
    EXPECT_EQ(CommNOP(), COMM_NO_REPLY);
    core->ClearFaults();
    CommSetRXTimeout(10.0);
    EXPECT_EQ(CommNOP(), COMM_OK); // the link recovers

    // Unknown controller errors, hardware errors.
    core->SetFault(0x0C, {sim::Fault::ErrorReply, 99, 1});
    uint32_t v;
    EXPECT_EQ(CommVersion(&v), COMM_REPLY_ERROR);
    EXPECT_EQ(CommReplyErrorText(CommGetReplyError()), nullptr);
    core->AddPort("AI1", 'A', 0, (3u << 21) + (1u << 8) + 5);
    double value = 123;
    EXPECT_EQ(CommGetAI("AI1", &value), COMM_HARDWARE_ERROR);
    uint32_t code, port, slot, module;
    CommGetHWError(&code, &port, &slot, &module);
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(port, 1u);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(module, 3u);
    EXPECT_EQ(CommGetAI("NOSUCH", &value), COMM_REPLY_ERROR);
    EXPECT_EQ(CommGetReplyError(), 22u);
    EXPECT_EQ(CommGetAI("SIXTEEN-CHARS-XX", &value), COMM_SIZE_ERROR);

    // Local files.
    size_t before = core->LogSize();
    EXPECT_EQ(CommOS("/nonexistent/os.bin"), COMM_FILE_OPEN_ERROR);
    EXPECT_EQ(core->LogSize(), before); // nothing sent
    EXPECT_EQ(CommReadFile("/nonexistent/dir/x", "usr:/dat/default.rom"), COMM_FILE_OPEN_ERROR);
    EXPECT_EQ(core->LogSize(), before + 1); // the request was made
    void* data = nullptr;
    EXPECT_EQ(CommReadFileData(&data, &v, "sys:missing"), COMM_REPLY_ERROR);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(CommGetReplyError(), 29u);

    // A closed link.
    CommDisconnect();
    EXPECT_EQ(CommIsOpen(), (uint32_t)COMM_PORT_CLOSED);
    EXPECT_EQ(CommNOP(), (uint32_t)COMM_PORT_CLOSED);
}

// A reply with another code than the request's ends it with 7 as soon as it
// arrives, under either waiting rule, and the link stays in step: the next
// request is answered at once. The reply time-out is 30 s, so a wait that
// went on for the right code would show.
TEST_P(SimLink, ReplyWithAnotherCodeIsInvalidAtOnce)
{
    void* data;
    uint32_t size;
    struct Case {
        const char* what;
        uint8_t request;
        uint32_t code;  // 0: the expected code with bit 0 flipped
        std::function<uint32_t()> call;
    } cases[] = {
        {"stop answered as start", 0x00, 0, [] { return CommStop(); }},
        {"nop answered as version", 0x41, 0x8C, [] { return CommNOP(); }},
        {"directory answered as file", 0x1A, 0x98, [&] { return CommDirectory(&data, &size, "sys:"); }},
        {"write answered as delete", 0x17, 0x99, [] { return CommWriteFileData("abcd", 4, "usr:/w"); }},
    };
    CommSetRXTimeout(30.0);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        core->SetFault(c.request, {sim::Fault::WrongCode, c.code, 1});
        double t0 = ClockSeconds();
        EXPECT_EQ(c.call(), COMM_INVALID_REPLY);
        EXPECT_LT(ClockSeconds() - t0, 15.0);
        t0 = ClockSeconds();
        EXPECT_EQ(CommNOP(), COMM_OK);
        EXPECT_LT(ClockSeconds() - t0, 15.0);
    }
}

// Messages: code and text with or without the NUL, the lost count of a burst.
TEST_P(SimLink, MessagesAndBurst)
{
    double t0 = ClockSeconds();
    EXPECT_EQ(CommGetMsg(), nullptr);
    EXPECT_GE(ClockSeconds() - t0, 0.09);

    core->PushMessage(11000, "1.5;2.0", true);
    core->PushMessage(11000, "1.5;2.0", false);
    for (int i = 0; i < 2; ++i) {
        CommMessage* m = NextMessage();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Code, 11000u);
        EXPECT_STREQ(m->Text, "1.5;2.0");
        EXPECT_EQ(m->Lost, 0u);
        CommFreeMsg(m);
    }
    // A message arriving between request and reply is filed as a message.
    core->SetEchoUserMessages(true);
    EXPECT_EQ(CommSendString(10000, "echo"), COMM_OK);
    CommMessage* m = NextMessage();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->Text, "echo");
    CommFreeMsg(m);

    // Graph samples flow while string 11000 names channels, and stop on "".
    EXPECT_EQ(CommSendString(11000, "a;b;"), COMM_OK);
    m = NextMessage();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Code, 11000u);
    EXPECT_EQ(std::count(m->Text, m->Text + std::strlen(m->Text), ';'), 2);
    CommFreeMsg(m);
    EXPECT_EQ(CommSendString(11000, ""), COMM_OK);
    Delay(150, 0);
    while ((m = CommGetMsg()))
        CommFreeMsg(m);
    EXPECT_EQ(CommGetMsg(), nullptr);

    if (!Tcp())
        return; // the burst is the same over both; it is quick over TCP
    for (int i = 0; i < 300; ++i)
        core->PushMessage(i, "x");
    // The reply to a request comes behind the burst on the stream: once it
    // is in, every message of the burst has been filed or counted. A take
    // makes room, and the next message filed carries the count: no note.
    EXPECT_EQ(CommNOP(), COMM_OK);
    m = CommGetMsg();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Code, 0u);
    CommFreeMsg(m);
    core->PushMessage(777, "after");
    EXPECT_EQ(CommNOP(), COMM_OK);
    std::vector<uint32_t> codes;
    while (CommMessage* b = CommGetMsg()) {
        codes.push_back(b->Code);
        EXPECT_EQ(b->Lost, b->Code == 777 ? 44u : 0u) << b->Code;
        CommFreeMsg(b);
    }
    ASSERT_EQ(codes.size(), 256u);
    EXPECT_EQ(codes[0], 1u);
    EXPECT_EQ(codes[254], 255u);
    EXPECT_EQ(codes.back(), 777u);
}

// A connect empties the message mailbox: the messages nobody took are
// counted in Lost of the next message delivered, with the counts that they
// carried themselves and those of messages the full mailbox dropped, so
// that every message pushed is either taken or counted. The same at a new
// connection and at a serial port opened again as it was.
TEST_P(SimLink, AConnectCountsTheMessagesItEmpties)
{
    struct Case {
        const char* what;
        int first;   // pushed with nobody taking
        int taken;   // then taken
        int second;  // then pushed
    };
    const Case cases[] = {
        {"a few left", 5, 0, 0},
        {"the mailbox full, 44 dropped", 300, 0, 0},
        {"one left carries the count of two dropped", 258, 3, 1},
    };
    // Every message pushed, once the request behind it is answered, has been
    // filed or counted.
    auto push = [this](int n, uint32_t code) {
        for (int i = 0; i < n; ++i)
            core->PushMessage(code, "m" + std::to_string(i));
        ASSERT_EQ(CommNOP(), COMM_OK);
    };
    const std::vector<bool> samePort = Tcp() ? std::vector<bool>{false} : std::vector<bool>{true, false};
    for (bool same : samePort)
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.what) + (same ? ", the same port" : ", a new connection"));
        push(k.first, 100);
        for (int i = 0; i < k.taken; ++i) {
            CommMessage* m = NextMessage();
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->Lost, 0u);
            CommFreeMsg(m);
        }
        push(k.second, 101);
        if (Tcp())
            ASSERT_EQ(CommConnect("link:127.0.0.1", port), COMM_OK);
        else if (same)
            ASSERT_EQ(CommConnect(path.c_str(), baud), COMM_OK);
        else
            Reopen(baud == 115200 ? 230400 : 115200);
        // Once a request is answered the simulator sends over the new
        // connection (a serial port opened again as it was starts out of
        // step: its fences may take a few requests).
        uint32_t rc = COMM_NO_REPLY;
        for (double end = ClockSeconds() + 30.0; rc != COMM_OK && ClockSeconds() < end;)
            rc = CommNOP();
        ASSERT_EQ(rc, COMM_OK);
        core->PushMessage(9, "after");
        // The count comes with the next message, or first as the library's
        // own note where the reader finds the mailbox empty before it.
        uint32_t lost = 0;
        int notes = 0;
        for (;;) {
            CommMessage* m = NextMessage();
            ASSERT_NE(m, nullptr);
            lost += m->Lost;
            bool note = m->Code == COMM_MSG_LOST_ONLY;
            notes += note;
            EXPECT_TRUE(note || m->Code == 9u) << m->Code;
            CommFreeMsg(m);
            if (!note)
                break;
        }
        EXPECT_LE(notes, 1);
        EXPECT_EQ(lost, uint32_t(k.first + k.second - k.taken));
        EXPECT_EQ(CommGetMsg(), nullptr);
    }
}

// A burst past the mailbox and then silence: the count of the messages the
// full mailbox dropped reaches the reader though no message follows it, as
// the library's own note behind the messages kept: with the link up, after
// the link was closed, and as the whole count of a connect that emptied the
// mailbox unread; and where a reader takes the burst as it comes. Each
// message of the burst is taken or counted, once.
TEST_P(SimLink, ACountThatNoMessageFollowsReachesTheReader)
{
    enum class Then { Stay, Disconnect, Connect, TakenAsItComes };
    const struct {
        const char* what;
        Then then;
    } cases[] = {
        {"the link stays up and silent", Then::Stay},
        {"the link is closed before the reader takes", Then::Disconnect},
        {"a connect drops what nobody took", Then::Connect},
        {"a reader takes the burst as it comes", Then::TakenAsItComes},
    };
    constexpr uint32_t Burst = 300;
    constexpr uint32_t Note = 0xFFFFFFFFu;  // in the order taken: the note
    auto reconnect = [this] {
        ASSERT_EQ(Tcp() ? CommConnect("link:127.0.0.1", port) : CommConnect(path.c_str(), baud), COMM_OK);
        // Once a request is answered the simulator sends over the new
        // connection (a serial port opened again starts out of step).
        uint32_t rc = COMM_NO_REPLY;
        for (double end = ClockSeconds() + 30.0; rc != COMM_OK && ClockSeconds() < end;)
            rc = CommNOP();
        ASSERT_EQ(rc, COMM_OK);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> order;  // codes as taken
        uint64_t lost = 0;
        std::mutex lock;
        auto take = [&](CommMessage* m) {
            std::lock_guard<std::mutex> g(lock);
            if (m->Code == COMM_MSG_LOST_ONLY) {
                EXPECT_STREQ(m->Text, "");
            }
            order.push_back(m->Code == COMM_MSG_LOST_ONLY ? Note : m->Code);
            lost += m->Lost;
            CommFreeMsg(m);
        };
        auto accounted = [&] {
            std::lock_guard<std::mutex> g(lock);
            return uint64_t(std::count_if(order.begin(), order.end(), [](uint32_t c) { return c != Note; })) + lost;
        };
        std::atomic<bool> reading{c.then == Then::TakenAsItComes};
        std::thread reader([&] {
            while (reading)
                if (CommMessage* m = CommGetMsg()) {
                    take(m);
                    Delay(2, 0);  // slower than the burst comes
                }
        });
        std::vector<std::pair<uint32_t, std::string>> burst;
        for (uint32_t i = 0; i < Burst; ++i)
            burst.emplace_back(i, "burst " + std::to_string(i));
        core->PushMessages(burst);
        // Answered behind the burst: each message of it was filed or dropped.
        EXPECT_EQ(CommNOP(), COMM_OK);
        if (c.then == Then::Disconnect)
            CommDisconnect();
        if (c.then == Then::Connect)
            reconnect();
        // The controller sends nothing more: within a bound (generous, for
        // a busy machine) every message was taken or counted.
        for (double end = ClockSeconds() + 10.0; accounted() < Burst && ClockSeconds() < end;)
            if (!reading)
                if (CommMessage* m = CommGetMsg())
                    take(m);
        reading = false;
        reader.join();
        EXPECT_EQ(accounted(), Burst) << order.size() << " taken, " << lost << " counted lost";
        EXPECT_EQ(CommGetMsg(), nullptr) << "counted twice";
        if (c.then != Then::TakenAsItComes) {
            // The messages kept are the first ones, and the note the last.
            std::vector<uint32_t> want;
            for (uint32_t i = 0; c.then != Then::Connect && i < 256; ++i)
                want.push_back(i);
            want.push_back(Note);
            EXPECT_EQ(order, want);
        }
        if (c.then == Then::Disconnect)
            reconnect();
    }
}

// A loss the link itself counts (a message whose CRC failed) reaches the
// reader though the controller sends nothing after it.
TEST_P(SimLink, ALossOnTheLinkThatNoMessageFollowsReachesTheReader)
{
    const struct {
        const char* what;
        Bytes raw;
        uint32_t lost;
    } cases[] = {
        {"a message whose CRC failed", sim::EncodeBadCrc(0x20, {1, 0, 0, 0, 'x', 0, 0, 0}), 1},
        {"a message with a text whose CRC failed", sim::EncodeBadCrc(0x20, {3, 0, 0, 0, 'y', 'z', 0, 0}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        while (CommMessage* m = CommGetMsg())  // nothing left from before
            CommFreeMsg(m);
        core->PushRaw(c.raw);
        uint32_t lost = 0, taken = 0;
        // Within a bound generous for a busy machine.
        for (double end = ClockSeconds() + 10.0; lost < c.lost && ClockSeconds() < end;)
            if (CommMessage* m = CommGetMsg()) {
                lost += m->Lost;
                taken += m->Code == COMM_MSG_LOST_ONLY ? 0 : 1;
                CommFreeMsg(m);
            }
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(taken, 0u);
        // The link is fit for use after it.
        uint32_t rc = COMM_NO_REPLY;
        for (int i = 0; i < 4 && rc != COMM_OK; ++i)
            rc = CommNOP();
        EXPECT_EQ(rc, COMM_OK);
    }
}

// Stray frames from the peer never disturb the next request.
TEST_P(SimLink, OutsideDataIsHarmless)
{
    core->PushRaw({0x55, 0x13, 0x02, 0xC1, 0x00, 0x00, 0xA5, 0xA5}); // garbage and a late reply
    core->PushRaw({0x02, 0x89, 0x00, 0x00, 0xA5, 0xA5});
    core->PushRaw({0x02, 0x98, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF}); // 4 GB announced
    Delay(500, 0); // the receiver takes the stray bytes before the request
    EXPECT_EQ(CommNOP(), COMM_OK);
    // A message too short for its code reads as code 0 with an empty text.
    core->PushRaw(sim::Encode(0x20, {0x07, 0x00}));
    CommMessage* m = NextMessage();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Code, 0u);
    EXPECT_STREQ(m->Text, "");
    CommFreeMsg(m);
    uint32_t v = 0;
    EXPECT_EQ(CommVersion(&v), COMM_OK);
    EXPECT_EQ(v, 10u);
}

// The named shortcuts go to their fixed controller files.
TEST_P(SimLink, NamedFiles)
{
    std::string local = TempDir() + "/named.bin";
    const Bytes program = [] { auto b = sim::Controller::SeedExecutable(false); b[192] = 0x7E; return b; }();
    WriteLocalFile(local, program);
    core->SetRunning(false);
    EXPECT_EQ(CommProgram(local.c_str()), COMM_OK);
    EXPECT_EQ(Last().Payload, Cat(B(std::string("sys:default.tlx\0", 16)), program));
    EXPECT_EQ(CommPersistent(local.c_str()), COMM_OK);
    EXPECT_EQ(Last().Payload, Cat(B(std::string("usr:/dat/default.rom\0\0\0\0", 24)), program));
    std::string back = TempDir() + "/named.back";
    EXPECT_EQ(CommGetProgram(back.c_str()), COMM_OK);
    EXPECT_EQ(Last().Payload, Cat(B("sys:default.tlx"), Zeros(256 - 15)));
    EXPECT_EQ(ReadLocalFile(back), program);
    EXPECT_EQ(CommGetPersistent(back.c_str()), COMM_OK);
    EXPECT_EQ(Last().Payload, Cat(B("usr:/dat/default.rom"), Zeros(256 - 20)));
    // Writing the executable while the program runs is refused by the controller.
    core->SetRunning(true);
    EXPECT_EQ(CommProgram(local.c_str()), COMM_REPLY_ERROR);
    EXPECT_EQ(CommGetReplyError(), 1u);
}

// No request takes a stale reply: a reply that comes after its request gave
// up is dropped, whether the next request expects the same code or another,
// and so is the answer to an operating system sent with a budget of 0.
TEST_P(SimLink, LateReplyIsNotTakenByTheNextRequest)
{
    // A request gives up after 0.3 s on a reply that comes 1.3 s after it;
    // every request that should be answered waits up to 10 s.
    CommSetRXTimeout(0.3);
    uint32_t state = 0;
    core->SetFault(0x11, {sim::Fault::Delay, 1300, 2});
    EXPECT_EQ(CommGetDI("DI0", &state), COMM_NO_REPLY);
    core->AddPort("DI0", 'D', 7); // the late reply still says 1
    CommSetRXTimeout(10.0);
    EXPECT_EQ(CommGetDI("DI0", &state), COMM_OK);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(CommNOP(), COMM_OK);

    CommSetRXTimeout(0.3);
    core->SetFault(0x11, {sim::Fault::Delay, 1300, 1});
    EXPECT_EQ(CommGetDI("DI0", &state), COMM_NO_REPLY);
    CommSetRXTimeout(10.0);
    EXPECT_EQ(CommNOP(), COMM_OK);
    EXPECT_EQ(CommGetDI("DI0", &state), COMM_OK);

    // Six bytes: a budget of 6 / 7 = 0 ms, so the answer comes after the return.
    std::string os = TempDir() + "/tiny.os";
    WriteLocalFile(os, Bytes(6, 0x4F));
    EXPECT_EQ(CommOS(os.c_str()), COMM_NO_REPLY);
    EXPECT_EQ(CommNOP(), COMM_OK);
    EXPECT_EQ(CommOS(os.c_str()), COMM_NO_REPLY);
    EXPECT_EQ(CommGetDI("DI0", &state), COMM_OK);
    EXPECT_EQ(state, 7u);
    EXPECT_EQ(CommNOP(), COMM_OK);
    std::remove(os.c_str());
}

// A wait ends on what the line holds by its end, not on what the receiver
// thread has read by then: a busy machine may leave that thread unscheduled
// past a reply time-out while the reply waits on the line. With the thread
// held off for the whole row, a reply that is there in time still answers
// its request, whatever its wait (a reply time-out; the long wait of a
// write, and of a read whose payload goes to its place); a reply that has
// not come by the end is still missing, and the next request does not take
// it; bytes nobody has read still keep the line from being quiet; and on a
// serial line a try at the controller's speed finds it, one at another
// speed does not.
TEST_P(SimLink, AWaitEndsOnWhatTheLineHoldsNotOnWhatTheReceiverHasRead)
{
    struct Held {
        Held() { HoldReceiverThread(true); }
        ~Held() { HoldReceiverThread(false); }
    } held;
    // Every wait runs to its end here: a time-out short enough for that,
    // long enough for the simulator to answer on a busy machine.
    CommSetRXTimeout(2.0);
    EXPECT_EQ(CommNOP(), COMM_OK);
    uint32_t state = 0;
    EXPECT_EQ(CommGetDI("DI0", &state), COMM_OK);
    EXPECT_EQ(state, 1u);
    const Bytes data = Cat(B("held off"), Bytes(300, 0xA7));
    EXPECT_EQ(CommWriteFileData(data.data(), uint32_t(data.size()), "usr:/held"), COMM_OK);
    sim::SimFile file;
    ASSERT_TRUE(core->GetFile("usr:/held", file));
    EXPECT_EQ(*file.Data, data);
    void* read = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(CommReadFileData(&read, &size, "usr:/held"), COMM_OK);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(read), static_cast<uint8_t*>(read) + size), data);

    // The controller holds the reply back until the request has given up.
    core->SetFault(0x11, {sim::Fault::Hold, 60000, 1});
    EXPECT_EQ(CommGetDI("DI0", &state), COMM_NO_REPLY);
    core->AddPort("DI0", 'D', 7);  // the late reply still says 1
    core->ReleaseHeld();
    EXPECT_EQ(CommGetDI("DI0", &state), COMM_OK);
    EXPECT_EQ(state, 7u);

    // After 2 s of silence, bytes that are no frame: the line is not quiet
    // for 2 s once they have arrived (the bound only waits for them to
    // cross the line).
    Delay(2100, 0);
    core->PushRaw({0x55, 0xAA, 0x55});
    uint32_t quiet = COMM_OK;
    for (double end = ClockSeconds() + 30.0; quiet == COMM_OK && ClockSeconds() < end; Delay(10, 0))
        quiet = CommLineQuiet(2.0, 0);
    EXPECT_EQ(quiet, COMM_NO_REPLY);

    if (!Tcp()) {
        EXPECT_EQ(CommTryBaud(path.c_str(), baud == 9600 ? 19200 : 9600), (uint32_t)COMM_NO_CONTROLLER);
        EXPECT_EQ(CommTryBaud(path.c_str(), baud), COMM_OK);
    }
}

// A controller that answers some or all fence requests with an error reply
// (as one that does not know them would), after an input read's reply was
// lost, with and without the user's reconnect at the same serial port and
// speed: an error reply is the answer to the request it comes in step with,
// so within a few requests a read gets its own value again, each request
// sends at most four fences ahead of it, and every read after that is
// answered with no fence at all.
TEST_P(SimLink, FencesAnsweredByErrorsKeepNoRequestOut)
{
    core->AddPort("DIA", 'D', 1);
    core->AddPort("DIB", 'D', 2);
    const struct {
        const char* what;
        std::vector<uint8_t> refused;
        uint32_t error;
        bool reconnect;
    } rows[] = {
        {"three fence codes refused", {0x41, 0x0C, 0x09}, 9, false},
        {"every fence code refused", {0x41, 0x0C, 0x09, 0x1D}, 8, false},
        {"three fence codes refused, then a reconnect", {0x41, 0x0C, 0x09}, 9, true},
        {"every fence code refused, then a reconnect", {0x41, 0x0C, 0x09, 0x1D}, 8, true},
    };
    auto isFence = [](uint8_t code) { return code == 0x41 || code == 0x0C || code == 0x09 || code == 0x1D; };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts on a fresh connection, which owes nothing.
        if (Tcp())
            ASSERT_EQ(CommConnect("link:127.0.0.1", port), COMM_OK);
        else {
            ASSERT_EQ(CommConnect(path.c_str(), 19200), COMM_OK);
            Reopen(115200);
        }
        CommSetRXTimeout(0.3);
        core->SetFault(0x11, {sim::Fault::Drop, 0, 1});
        uint32_t v = 0;
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_NO_REPLY);
        for (uint8_t code : row.refused)
            core->SetFault(code, {sim::Fault::ErrorReply, row.error, -1});
        if (row.reconnect) {
            // Over TCP a new connection; on the serial line the same port.
            if (Tcp())
                ASSERT_EQ(CommConnect("link:127.0.0.1", port), COMM_OK);
            else
                ASSERT_EQ(CommConnect(path.c_str(), baud), COMM_OK);
            CommSetRXTimeout(0.3);
        }
        size_t logged = core->LogSize();
        int reads = 0, succeeded = 0, firstOk = 0;
        size_t mostFences = 0;
        for (; reads < 12; ++reads) {
            v = 0;
            uint32_t rc = CommGetDI("DIB", &v);
            auto log = core->Log();
            size_t fences = 0;
            for (size_t k = logged; k < log.size(); ++k)
                fences += isFence(log[k].Code) ? 1 : 0;
            logged = log.size();
            mostFences = std::max(mostFences, fences);
            if (rc == COMM_OK) {
                EXPECT_EQ(v, 2u) << "read " << reads;
                if (!succeeded++)
                    firstOk = reads + 1;
            } else {
                EXPECT_EQ(rc, COMM_NO_REPLY) << "read " << reads;
                EXPECT_EQ(succeeded, 0) << "read " << reads << " failed after one succeeded";
            }
        }
        EXPECT_GE(firstOk, 1) << "no read of 12 succeeded";
        // A controller that answers one fence code: by its fence's reply.
        // One that refuses every code: once the link has seen each refused
        // and an error reply taken for the fence's own after 4 R.
        EXPECT_LE(firstOk, row.refused.size() == 4 ? 3 : 2) << "the link came back only at read " << firstOk;
        EXPECT_LE(mostFences, 4u) << "fences ahead of one request";
        core->ClearFaults();
    }
}

// Every path by which a reply could reach another request than its own: a
// reply that comes after its request gave up (to a request of another code
// or of the same code, within a reply time-out of the give-up or after it),
// a reply of another code taken first, a reply cut off in the middle, two
// requests of the same code both answered late, a late error reply, a
// controller busy past every fence that then answers its whole backlog in
// order (with the reply time-out short and at its default), fences answered
// with error replies, a reply cut after its header while the controller
// sends messages (every 100 ms, every 10 ms, or its graph output of eight
// channels: an input read, whose header cannot be true, and file and
// directory reads, whose header can, so that it takes the messages behind it
// as its frame), a false message header fed by messages (every 100 or 10 ms)
// after a lost reply (it would swallow the fences' replies), file replies
// that pause for two reply time-outs, trickle far below the line's rate, or
// whose header announces fewer bytes than they carry, each holding whole
// read replies (a stored capture of link traffic) that must never be read
// as frames, and a slow file reply. Every message
// sent arrives (or is counted lost by a full mailbox). Frames carry no sequence
// number; every reply differs from the one before it: the input reads DIA
// and DIB share their reply code and differ in their value, the file reads
// and the directory in their bytes, and each version request finds the
// controller at a new version. A request either gets its own reply or
// fails (6, 7 only where the row sends a reply of another code or a header
// its reply cannot have, or 15 unsent
// while the link is out of step), always within the bound libcomm.h states,
// and the link is back in step after at most one further failing request.
// Each row runs several rounds with fresh timing; the rows that race, 20. A
// wrong answer fails at once. Getting back in step rests on the simulator
// answering within the reply time-out, which a heavily loaded machine can
// miss now and then: a quarter of a row's rounds may fail that check, a link
// that does not recover fails it in every one.
TEST_P(SimLink, EveryReplyReachesItsOwnRequest)
{
    const Bytes fileA(4, 'A'), fileB(4, 'B');
    core->PutFile("usr:/a", fileA);
    core->PutFile("usr:/b", fileB);
    // 5000 bytes of 'x', then read replies of four bytes each, back to back:
    // whole frames that a link reading the file's bytes as frames would take.
    Bytes fileX(5000, 'x');
    while (fileX.size() < 8000)
        fileX = Cat(fileX, sim::Encode(0x98, B("x!x!")));
    core->PutFile("usr:/x", fileX);
    // A smaller one: 1000 bytes of 'y', then read replies up to 2420 bytes.
    Bytes fileY(1000, 'y');
    while (fileY.size() < 2420)
        fileY = Cat(fileY, sim::Encode(0x98, B("y!y!")));
    core->PutFile("usr:/y", fileY);
    core->AddPort("DIA", 'D', 1);
    core->AddPort("DIB", 'D', 2);
    enum Ask { Nop, Ver, ReadA, ReadB, ReadX, ReadY, DiA, DiB, Missing, Dir };
    using Faults = std::vector<std::pair<uint8_t, sim::Fault>>;
    // A fault on the requests the fences use (NOP, Version, System info,
    // File system info) besides the row's own.
    auto onFences = [](Faults f, sim::Fault each) {
        for (uint8_t code : {0x41, 0x0C, 0x09, 0x1D})
            f.push_back({code, each});
        return f;
    };
    constexpr uint32_t NotSupported = 8;  // the controller's "Command not supported"
    // A message header announcing 30000 bytes, long form.
    const Bytes falseMessage{0x02, 0x20, 0xFF, 0xFF, 0x30, 0x75, 0x00, 0x00};
    struct Row {
        const char* what;
        Faults faults;
        std::vector<Ask> asks;
        int faulted;  // requests that meet a fault (each may fail, and one more after them)
        int rounds;
        double rx = 0.3;        // the reply time-out
        int messageMs = 0;      // a message every so many ms throughout (0: none)
        bool fencesRefused = false;  // NOP and Version are answered with NotSupported
        Bytes noise = {};       // pushed after the first request
        int pause = 0;          // ms between the first request and the next
        bool graph = false;     // the controller's graph output of eight channels (every 100 ms) throughout
    };
    const Row rows[] = {
        {"late NOP, then file reads whose first reply is late too",
         {{0x41, {sim::Fault::Delay, 800, 1}}, {0x18, {sim::Fault::Delay, 150, 1}}},
         {Nop, ReadA, ReadB, ReadB, ReadA}, 2, 20},
        {"late input read, the next one within a reply time-out of the give-up",
         {{0x11, {sim::Fault::Delay, 450, 1}}}, {DiA, DiB, DiA, DiB}, 1, 5},
        {"late input read, its reply after a further reply time-out",
         {{0x11, {sim::Fault::Delay, 750, 1}}}, {DiA, DiB, DiA, DiB}, 1, 10},
        {"two input reads both late", {{0x11, {sim::Fault::Delay, 450, 2}}}, {DiA, DiB, DiB, DiA, DiB}, 2, 5},
        {"late version, then a NOP and versions", {{0x0C, {sim::Fault::Delay, 450, 1}}}, {Ver, Nop, Ver, Ver}, 1, 5},
        {"a reply of another code", {{0x41, {sim::Fault::WrongCode, 0x91, 1}}}, {Nop, DiB, DiA, Nop}, 1, 5},
        {"a reply cut off in the middle", {{0x11, {sim::Fault::Truncate, 6, 1}}}, {DiA, DiB, DiA, DiB}, 1, 5},
        {"an error reply that comes late", {{0x11, {sim::Fault::Delay, 750, 1}}}, {Missing, DiB, DiA}, 1, 10},
        // Input read at 0; the requests at 0.3 to 1.8 s each send a fence
        // that is not answered within a reply time-out, until the backlog
        // comes at 1.9 s: seven requests meet the busy controller.
        {"a controller busy past every fence, then answering its backlog",
         onFences({{0x11, {sim::Fault::Delay, 1900, 1}}}, {sim::Fault::Delay, 20, -1}),
         {DiA, ReadB, DiB, ReadA, DiA, DiB, ReadB, DiA, DiB, ReadA, DiB}, 7, 5},
        {"a controller busy past every fence at the default reply time-out",
         onFences({{0x11, {sim::Fault::Delay, 31700, 1}}}, {sim::Fault::Delay, 40, -1}),
         {DiA, ReadB, DiB, ReadA, DiA, DiB, ReadB, DiA, DiB, ReadA, DiB}, 7, 1, 5.0},
        {"fences answered with error replies",
         onFences({{0x11, {sim::Fault::Delay, 450, 1}}}, {sim::Fault::ErrorReply, NotSupported, -1}),
         {DiA, DiB, DiA, Nop, DiB, Ver, DiA}, 1, 5, 0.3, false, true},
        {"a reply cut after a header of 12000 bytes while messages flow",
         {{0x11, {sim::Fault::Announce, 12000, 1}}}, {DiA, DiB, ReadA, DiA, ReadB, DiB}, 1, 4, 0.3, 100},
        // A header that can be true is its frame's, whatever comes after
        // it: these take the messages that follow (about 2 s of them) as
        // their frame, whose CRC then fails. The request ends within its
        // bound, the messages taken are counted as lost, and the link
        // comes back by itself after the count.
        {"a directory reply cut after a header of 400 bytes while messages flow",
         {{0x1A, {sim::Fault::Announce, 400, 1}}}, {Dir, ReadA, DiA, Dir, ReadB, DiB}, 1, 2, 0.3, 100},
        {"a file read cut after a header of 4000 bytes while a message comes every 10 ms",
         {{0x18, {sim::Fault::Announce, 4000, 1}}}, {ReadA, ReadB, DiA, ReadA, DiB}, 1, 3, 0.3, 10},
        {"a directory read cut after a header of 1400 bytes while eight graph channels flow",
         {{0x1A, {sim::Fault::Announce, 1400, 1}}}, {Dir, ReadA, DiA, Dir, ReadB, DiB}, 1, 2, 0.3, 0, false, {},
         0, true},
        {"a false message header of 30000 bytes fed by messages after a lost reply",
         {{0x11, {sim::Fault::Drop, 0, 1}}}, {DiA, DiB, ReadA, DiA, ReadB, Ver, DiB, Nop, DiA}, 1, 3, 0.3, 100,
         false, falseMessage},
        {"a false message header of 30000 bytes fed by a message every 10 ms after a lost reply",
         {{0x11, {sim::Fault::Drop, 0, 1}}}, {DiA, DiB, ReadA, DiA, ReadB, Ver, DiB, Nop, DiA}, 1, 3, 0.3, 10,
         false, falseMessage},
        // A frame's bytes are its own to its end, however they are paced:
        // these pause or trickle, and their rest holds whole read replies.
        // The next request comes while that rest is still arriving, after
        // some of it, as a user's next read would.
        {"a file reply at 2000 bytes a second paused for two reply time-outs, its rest holding whole read replies",
         {{0x18, {sim::Fault::Pause, 2000, 1, 2000}}}, {ReadY, ReadB, ReadA, DiA, ReadY, ReadB}, 2, 2, 1.0, 0,
         false, {}, 1100},
        {"a file reply trickled at 600 bytes a second, its rest holding whole read replies",
         {{0x18, {sim::Fault::Trickle, 600, 1}}}, {ReadY, ReadB, ReadA, DiA, ReadY, ReadB}, 2, 2, 1.0, 0,
         false, {}, 1000},
        // Its CRC fails at once, and the rest of its payload is never read as
        // frames. The link gets back in step once the rest has passed and the
        // line is quiet for a reply time-out: a time-out a starved simulator
        // keeps while its fence reply comes.
        {"a file reply whose header announces 8 bytes, its payload holding whole read replies",
         {{0x18, {sim::Fault::ShortLength, 8, 1}}}, {ReadY, ReadB, ReadA, DiA, ReadY, ReadB}, 1, 3, 1.0},
        // 4 s for 8000 bytes: within the read's budget on both links, read whole.
        {"a slow file reply holding whole read replies",
         {{0x18, {sim::Fault::Trickle, 2000, 1}}}, {ReadX, ReadB, ReadA, DiA, ReadX, ReadB}, 1, 3, 1.0, false,
         false, {}, 200},
    };
    uint32_t version = 100;  // each version request finds a new one
    struct Joined {  // the taker below ends with the test, however it ends
        std::atomic<bool>& Taking;
        std::thread& Thread;
        ~Joined()
        {
            Taking = false;
            if (Thread.joinable())
                Thread.join();
        }
    };
    // Messages taken while the rows run: every one pushed, and every graph
    // message sent, arrives or is counted as lost by the full mailbox.
    std::atomic<bool> taking{true};
    std::atomic<uint64_t> taken{0};
    std::atomic<uint64_t> afters{0};  // the messages that close a round
    std::vector<int> ticks;  // the numbers of the "tick" messages, as they came
    std::mutex ticksLock;
    std::thread taker([&] {
        while (taking) {
            CommMessage* m = CommGetMsg();
            if (!m)
                continue;
            taken += (m->Code == COMM_MSG_LOST_ONLY ? 0 : 1) + m->Lost;
            if (m->Code == 9)
                ++afters;
            if (m->Code == 10000 && std::strncmp(m->Text, "tick ", 5) == 0) {
                std::lock_guard<std::mutex> g(ticksLock);
                ticks.push_back(std::atoi(m->Text + 5));
            }
            CommFreeMsg(m);
        }
    });
    Joined joined{taking, taker};
    for (const Row& row : rows) {
        // A reply of another code, or a header of the waiting request's code
        // with a length its reply cannot have, may end the request with 7.
        bool wrongCode = false, cutHeader = false;
        for (auto& [code, fault] : row.faults) {
            wrongCode = wrongCode || fault.Type == sim::Fault::WrongCode ||
                        (fault.Type == sim::Fault::Announce && code == 0x11);
            cutHeader = cutHeader || fault.Type == sim::Fault::Announce || fault.Type == sim::Fault::Truncate ||
                        !row.noise.empty();
        }
        int outOfStep = 0;  // rounds with more failures than the row allows
        std::string seen;   // their results, request by request
        for (int round = 0; round < row.rounds; ++round) {
            SCOPED_TRACE(std::string(row.what) + ", round " + std::to_string(round));
            CommSetRXTimeout(row.rx);
            uint64_t graphBefore = core->GraphMessagesSent(), takenBefore = taken;
            if (row.graph) {
                CommSetRXTimeout(10.0);
                ASSERT_EQ(CommSendString(11000, "a;b;c;d;e;f;g;h;"), COMM_OK);
                CommSetRXTimeout(row.rx);
            }
            {
                std::lock_guard<std::mutex> g(ticksLock);
                ticks.clear();
            }
            for (auto& [code, fault] : row.faults)
                core->SetFault(code, fault);
            std::atomic<bool> flowing{row.messageMs > 0};
            std::atomic<int> pushed{0};
            std::thread messages([&] {
                for (int n = 0; flowing; ++n) {
                    core->PushMessage(10000, "tick " + std::to_string(n));
                    pushed = n + 1;
                    Delay(row.messageMs, 0);
                }
            });
            int failures = 0, lastFailure = -1;
            std::string results;
            for (size_t i = 0; i < row.asks.size(); ++i) {
                SCOPED_TRACE("request " + std::to_string(i));
                if (i == 1 && !row.noise.empty())
                    core->PushRaw(row.noise);
                if (i == 1 && row.pause)
                    Delay(row.pause, 0);
                uint32_t rc;
                Ask ask = row.asks[i];
                double began = ClockSeconds();
                bool refused = false;  // the controller's own error reply to the request
                if (ask == Nop) {
                    rc = CommNOP();
                    refused = row.fencesRefused && rc == COMM_REPLY_ERROR && CommGetReplyError() == NotSupported;
                } else if (ask == Ver) {
                    uint32_t v = 0;
                    core->SetInterfaceVersion(++version);
                    rc = CommVersion(&v);
                    if (rc == COMM_OK) {
                        EXPECT_EQ(v, version);
                    }
                    refused = row.fencesRefused && rc == COMM_REPLY_ERROR && CommGetReplyError() == NotSupported;
                } else if (ask == DiA || ask == DiB) {
                    uint32_t v = 0;
                    rc = CommGetDI(ask == DiA ? "DIA" : "DIB", &v);
                    if (rc == COMM_OK) {
                        EXPECT_EQ(v, ask == DiA ? 1u : 2u);
                    }
                } else if (ask == Missing) {
                    // The controller's "Named port is unknown or invalid", or no reply.
                    uint32_t v = 0;
                    rc = CommGetDI("NOSUCH", &v);
                    EXPECT_NE(rc, COMM_OK);
                    refused = rc == COMM_REPLY_ERROR && CommGetReplyError() == 22u;
                } else if (ask == Dir) {
                    void* data = nullptr;
                    uint32_t size = 0;
                    rc = CommDirectory(&data, &size, "usr:");
                    if (rc == COMM_OK) {
                        EXPECT_TRUE(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size) ==
                                    core->Listing("usr:"));
                    }
                } else {
                    void* data = nullptr;
                    uint32_t size = 0;
                    const char* name = ask == ReadA ? "usr:/a" : ask == ReadB ? "usr:/b" : ask == ReadX ? "usr:/x" : "usr:/y";
                    rc = CommReadFileData(&data, &size, name);
                    if (rc == COMM_OK) {
                        EXPECT_TRUE(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size) ==
                                    (ask == ReadA ? fileA : ask == ReadB ? fileB : ask == ReadX ? fileX : fileY))
                            << "the read of " << name << " got " << size << " bytes";
                    }
                }
                // The bound of libcomm.h: four reply time-outs to get in step,
                // then the request's own wait: a reply time-out, or the long
                // wait's budget (a file read's over TCP is 5 s, over the pty
                // the line time of 262144 bytes; a directory's 5 s and that
                // of 32768 bytes) and three more, and a reply still arriving
                // then is followed while it keeps its pace (the slow file
                // reply's 4 s).
                bool reading = ask == ReadA || ask == ReadB || ask == ReadX || ask == ReadY || ask == Dir;
                double budget = !reading ? 0.0 : Tcp() ? 5.0 : LineSeconds(ask == Dir ? 32768 : 262144);
                double bound = budget + (reading ? 9 : 5) * row.rx;
                // The margin is for a starved machine's scheduling; the waits
                // this guards against ran to tens of seconds.
                EXPECT_LE(ClockSeconds() - began, bound + 5.0) << "the bound is " << bound << " s";
                results += " " + std::to_string(rc);
                if (rc != COMM_OK && !refused) {
                    EXPECT_TRUE(rc == COMM_NO_REPLY || (rc == COMM_INVALID_REPLY && wrongCode) ||
                                rc == COMM_OUT_OF_STEP)
                        << rc;
                    ++failures;
                    lastFailure = int(i);
                }
            }
            flowing = false;
            messages.join();
            // The last requests are answered.
            if (failures > row.faulted + 1 || lastFailure > row.faulted) {
                ++outOfStep;
                seen += "\n  round " + std::to_string(round) + ":" + results;
            }
            core->ClearFaults();
            CommSetRXTimeout(5.0);
            // Whatever was late has come (an unanswered fence may take one request).
            uint32_t rc = CommNOP();
            if (rc != COMM_OK)
                rc = CommNOP();
            ASSERT_EQ(rc, COMM_OK);
            if (row.graph) {
                ASSERT_EQ(CommSendString(11000, ""), COMM_OK);
            }
            // Messages a false count took are counted in Lost of a later
            // message: one more comes after the output has stopped. The
            // taker has them all once it has that one.
            uint64_t afterBefore = afters;
            core->PushMessage(9, "after");
            uint64_t sent = uint64_t(pushed) + core->GraphMessagesSent() - graphBefore + 1;
            for (double end = ClockSeconds() + 30.0; afters == afterBefore && ClockSeconds() < end;)
                Delay(20, 0);
            // A message that a false count ends inside cannot be told, and
            // may go uncounted.
            uint64_t got = taken - takenBefore, under = cutHeader ? 1 : 0;
            EXPECT_TRUE(got <= sent && got + under >= sent) << got << " messages taken or counted lost, of " << sent << " sent";
            std::lock_guard<std::mutex> g(ticksLock);
            EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
        }
        EXPECT_LE(outOfStep * 4, row.rounds) << row.what << ": " << outOfStep << " rounds did not get back in step"
                                             << seen;
    }
}

// A header that cannot be true (a reply of a code nobody owes, a message
// longer than any the controller sends: a start byte in noise, the rest of
// a given-up reply) is a false header at once, whatever comes after it: the
// request sent right behind it gets its own reply, with no silence in
// between, and a message after it comes.
TEST_P(SimLink, FalseHeaderEndsAtOnce)
{
    core->AddPort("DIA", 'D', 1);
    const struct {
        const char* what;
        Bytes header;
    } cases[] = {
        {"an input reply of 4000 bytes", {0x02, 0x91, 0xE8, 0x03}},
        {"a long-form version reply of 100000 bytes", {0x02, 0x8C, 0xFF, 0xFF, 0xA0, 0x86, 0x01, 0x00}},
        {"a message of 16 MB", {0x02, 0x20, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommSetRXTimeout(10.0);
        ASSERT_EQ(CommNOP(), COMM_OK);
        CommSetRXTimeout(1.0);
        core->PushRaw(Cat(c.header, Bytes{0x41, 0x42, 0x43}));
        // The header arrives before the request goes out, with far less
        // than a reply time-out of silence after it.
        Delay(200, 0);
        uint32_t v = 0;
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_OK);
        EXPECT_EQ(v, 1u);
        core->PushMessage(7, "after");
        CommMessage* m = NextMessage();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Code, 7u);
        CommFreeMsg(m);
    }
}

namespace {

// Takes every message while it lives, on a thread of its own as a host's
// message loop does: counts each one together with the messages the link
// lost just before it, and keeps the codes that came.
class MessageTaker {
public:
    MessageTaker() : Thread([this] { Run(); }) {}
    ~MessageTaker()
    {
        Taking = false;
        Thread.join();
    }
    uint64_t Counted() const { return Count; }
    bool Came(uint32_t Code) { return Seen(Code) > 0; }
    // How many messages of Code came.
    size_t Seen(uint32_t Code)
    {
        std::lock_guard<std::mutex> g(Lock);
        return size_t(std::count(Codes.begin(), Codes.end(), Code));
    }
    // Waits (generously, for a busy machine) until the N-th message of Code
    // has come: the losses before it have been counted then.
    void WaitFor(uint32_t Code, size_t N, double Seconds = 30.0)
    {
        for (double end = ClockSeconds() + Seconds; Seen(Code) < N && ClockSeconds() < end;)
            Delay(20, 0);
    }
    // Losses are counted in Lost of a later message: one more is sent, and
    // once it has come every loss before it has been counted. On a starved
    // machine the mailbox may still be full and drop that one too, counted
    // in the next: it is sent again until one comes, then a last one, which
    // finds the mailbox drained. Returns how many messages it sent.
    uint64_t CountLossesSoFar(sim::Controller& Core)
    {
        uint64_t pushed = 0;
        size_t seen = Seen(9);
        for (double end = ClockSeconds() + 30.0; Seen(9) == seen && ClockSeconds() < end; ++pushed) {
            Core.PushMessage(9, "after");
            WaitFor(9, seen + 1, 3.0);
        }
        size_t last = Seen(8);
        Core.PushMessage(8, "last");
        WaitFor(8, last + 1);
        return pushed + 1;
    }

private:
    void Run()
    {
        while (Taking) {
            CommMessage* m = CommGetMsg();
            if (!m)
                continue;
            Count += (m->Code == COMM_MSG_LOST_ONLY ? 0 : 1) + m->Lost;
            {
                std::lock_guard<std::mutex> g(Lock);
                Codes.push_back(m->Code);
            }
            CommFreeMsg(m);
        }
    }
    std::atomic<bool> Taking{true};
    std::atomic<uint64_t> Count{0};
    std::mutex Lock;
    std::vector<uint32_t> Codes;  // of every message, as they came
    std::thread Thread;
};

// A whole frame of exactly Size bytes (at least 10): the short form when its
// payload can be a multiple of 4, else the long form. Fill makes the payload.
Bytes FrameOfSize(uint8_t Code, size_t Size, const std::function<Bytes(size_t)>& Fill)
{
    Bytes f = sim::Encode(Code, Fill((Size - 6) % 4 == 0 ? Size - 6 : Size - 10));
    EXPECT_EQ(f.size(), Size);
    return f;
}

// A controller message of exactly Size bytes: its code, then text and NUL.
Bytes MessageOfSize(uint32_t Code, size_t Size)
{
    return FrameOfSize(0x20, Size, [Code](size_t n) {
        Bytes p;
        sim::PutLE(p, Code, 4);
        p.resize(n - 1, 'm');
        p.push_back(0);
        return p;
    });
}

} // namespace

// A file whose content is a stored capture of link traffic: whole frames of
// every kind (messages, input, version, NOP, error and file read replies),
// the reply's writes ending at the captured frames' edges, as a peer's writes
// or a serial line's pieces may. The captured frames are the file's bytes:
// the read returns the file whole, no captured message is delivered, the
// reads after it each return their own data, and a NOP is answered. Each
// piece holds a captured message; in the second row each holds 20 captured
// replies, more than the replies a link may keep.
TEST_P(SimLink, CapturedTrafficInAFileIsReadWhole)
{
    const Bytes fileA(4, 'A'), fileB(8, 'B');
    core->PutFile("usr:/a", fileA);
    core->PutFile("usr:/b", fileB);
    core->AddPort("DIA", 'D', 1);
    core->AddPort("DIB", 'D', 2);
    constexpr uint32_t Captured = 4242;  // the captured messages' code
    Bytes diReply = Name16("DIA");
    sim::PutLE(diReply, 0, 4);
    sim::PutLE(diReply, 7, 4);  // a value no port has
    // 26 + 30 + 6 + 10 + 10 + 28 = 110 bytes of whole frames.
    const Bytes mixed = Cat(Cat(Cat(MessageOfSize(Captured, 26), sim::Encode(0x91, diReply)),
                                Cat(sim::Encode(0xC1, {}), sim::Encode(0x8C, {99, 0, 0, 0}))),
                            Cat(sim::Encode(0xC0, {29, 0, 0, 0}),
                                FrameOfSize(0x98, 28, [](size_t n) { return Bytes(n, 'c'); })));
    ASSERT_EQ(mixed.size(), 110u);
    const Bytes longMessage = MessageOfSize(Captured, 110);
    struct Row {
        const char* what;
        size_t piece;   // bytes of each write
        Bytes capture;  // a whole number of pieces
    };
    Bytes alternating, replies;
    for (int i = 0; i < 12; ++i)
        alternating = Cat(Cat(alternating, longMessage), mixed);
    for (int i = 0; i < 24; ++i)
        replies = Cat(replies, mixed);
    const Row rows[] = {
        {"a captured frame or two in each piece", 110, alternating},
        {"20 captured replies in each piece", 440, replies},
    };
    CommSetRXTimeout(2.0);
    MessageTaker taker;
    uint32_t version = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The reply's first piece is its header and the file's first bytes.
        size_t header = (row.piece - 4 + row.capture.size()) % 4 == 0 ? 4 : 8;
        const Bytes file = Cat(Bytes(row.piece - header, 'p'), row.capture);
        core->PutFile("usr:/capture", file);
        core->SetFault(0x18, {sim::Fault::Pieces, uint32_t(row.piece), 1, Tcp() ? 20000u : 0u});
        void* data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(CommReadFileData(&data, &size, "usr:/capture"), COMM_OK);
        EXPECT_TRUE(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size) == file)
            << size << " bytes";
        auto read = [&](const char* name, const Bytes& want) {
            SCOPED_TRACE(name);
            ASSERT_EQ(CommReadFileData(&data, &size, name), COMM_OK);
            EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), want);
        };
        auto input = [&](const char* name, uint32_t want) {
            SCOPED_TRACE(name);
            uint32_t v = 0;
            ASSERT_EQ(CommGetDI(name, &v), COMM_OK);
            EXPECT_EQ(v, want);
        };
        read("usr:/a", fileA);
        input("DIB", 2);
        read("usr:/b", fileB);
        core->SetInterfaceVersion(++version);
        uint32_t v = 0;
        EXPECT_EQ(CommVersion(&v), COMM_OK);
        EXPECT_EQ(v, version);
        input("DIA", 1);
        read("usr:/a", fileA);
        EXPECT_EQ(CommNOP(), COMM_OK);
        core->ClearFaults();
    }
    core->PushMessage(7, "after");
    taker.WaitFor(7, 1);
    EXPECT_TRUE(taker.Came(7));
    EXPECT_FALSE(taker.Came(Captured)) << "a captured message was delivered";
}

// A reply header cut off while the controller sends its graph output of
// eight channels: such a header can be true, so the bytes it announces are
// taken as its frame. Where the output fills the count (700 bytes, about a
// second), the read ends as soon as it is filled and fails its CRC. Where it
// does not (a long-form count of one or two megabytes, fed every 100 ms or
// every 10 ms, which over the serial line is more than the line carries),
// only the controller's messages keep the wait going, and it ends at the
// read's budget as silence would end it, which shows the count false: the
// link trusts it no more, and is back while the output goes on. Either way the graph messages its count took are delivered
// or counted as lost (in Lost of a later message), and the link comes back
// by itself: a later request succeeds with no user action. The serial line
// runs at 38400 baud, where each graph message reaches the host in pieces.
TEST_P(SimLink, CutHeaderAmidGraphOutput)
{
    if (!Tcp())
        Reopen(38400);
    const Bytes fileA(4, 'A');
    core->PutFile("usr:/a", fileA);
    core->AddPort("DIA", 'D', 1);
    core->AddPort("DIB", 'D', 2);
    struct Row {
        const char* what;
        uint8_t code;
        uint32_t announced;
        bool filled;  // the output fills the count within the read's wait
        uint32_t period = 100;  // ms between graph messages
        bool tcpOnly = false;
    };
    const Row rows[] = {
        {"a file read", 0x18, 700, true},
        {"a directory read", 0x1A, 700, true},
        {"a file read, long form", 0x18, 701, true},
        {"a directory read, a count the output does not fill", 0x1A, 1000001, false},
        // Over TCP, where the output never fills the line.
        {"a file read, a count of 300 KB fed by output every 10 ms", 0x18, 300000, false, 10, true},
        // Over the serial line more than the line carries.
        {"a directory read, a count fed by output every 10 ms", 0x1A, 2000000, false, 10},
    };
    constexpr double R = 0.5;
    // The graph output carries about 710 bytes a second: at least this many.
    constexpr double GraphRate = 500;
    MessageTaker taker;
    for (const auto& row : rows) {
        if (row.tcpOnly && !Tcp())
            continue;
        SCOPED_TRACE(row.what);
        // Output the serial line cannot carry delays every reply behind it
        // for as long as it flows: it stops before the link must be back.
        bool flows = Tcp() || row.period >= 100;
        CommSetRXTimeout(5.0);
        uint64_t counted = taker.Counted(), graph = core->GraphMessagesSent();
        core->SetGraphPeriod(row.period);
        ASSERT_EQ(CommSendString(11000, "a;b;c;d;e;f;g;h;"), COMM_OK);
        Delay(300, 0);
        CommSetRXTimeout(R);
        core->SetFault(row.code, {sim::Fault::Announce, row.announced, 1});
        void* data = nullptr;
        uint32_t size = 0;
        double t0 = ClockSeconds();
        uint32_t rc = row.code == 0x18 ? CommReadFileData(&data, &size, "usr:/a") : CommDirectory(&data, &size, "usr:");
        double took = ClockSeconds() - t0;
        EXPECT_EQ(rc, COMM_NO_REPLY);
        // The margins are for a starved machine.
        if (row.filled) {
            EXPECT_LE(took, row.announced / GraphRate + R + 1.5);
        } else {
            // Only messages keep the wait going: it ends as silence ends
            // it, at the budget (the line time of 32 KB; over TCP 5 s),
            // whatever the output's rate.
            double budget = Tcp() ? 5.0 : LineSeconds(32768);
            EXPECT_GE(took, budget - 0.2);
            EXPECT_LE(took, budget + 3 * R + 2.0);
            if (!flows) {
                core->StopGraphOutput();
                core->SetGraphPeriod(100);
            }
        }
        // Back by itself, the output still flowing: at the count's end, or
        // where messages kept it going, as soon as the wait showed it false
        // (a few reply time-outs for the fences; the rest is a starved
        // machine's margin).
        uint32_t v = 0;
        int tries = 0;
        double back = ClockSeconds() + (row.filled ? row.announced / GraphRate + 8 * R + 10.0 : 20.0);
        rc = ReadUntilBack(back, tries);
        EXPECT_EQ(rc, COMM_OK) << "no request succeeded in " << ClockSeconds() - t0 << " s, " << tries << " tries";
        if (!row.filled && flows) {
            core->StopGraphOutput();
            core->SetGraphPeriod(100);
        }
        EXPECT_EQ(CommReadFileData(&data, &size, "usr:/a"), COMM_OK);
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_OK);
        EXPECT_EQ(v, 1u);
        CommSetRXTimeout(5.0);
        EXPECT_EQ(CommSendString(11000, ""), COMM_OK);
        EXPECT_EQ(CommNOP(), COMM_OK);
        // Every graph message sent came or was counted as lost, but for the
        // one the count may end inside, which cannot be told.
        uint64_t sent = core->GraphMessagesSent() - graph;
        sent += taker.CountLossesSoFar(*core);
        uint64_t got = taker.Counted() - counted;
        EXPECT_TRUE(got + 1 >= sent && got <= sent) << got << " graph messages taken or counted lost, of " << sent << " sent";
    }
}

// Progress records: the empty requests, a directory read, the sizes of
// strings at the short/long boundary, and the flush pattern.
TEST_P(SimLink, ProgressAndLimits)
{
    TransferInfo info;
    CommSetTransferInfo(&info);
    EXPECT_EQ(CommNOP(), COMM_OK);
    EXPECT_EQ(info.Active, 1u);
    EXPECT_EQ(info.Total, 6u);
    EXPECT_EQ(info.Done, 6u);
    EXPECT_EQ(info.Finished, 1u);
    info.Finished = 0;
    EXPECT_EQ(CommNOP(), COMM_OK); // the record served one command only
    EXPECT_EQ(info.Finished, 0u);

    void* data;
    uint32_t size;
    CommSetTransferInfo(&info);
    EXPECT_EQ(CommDirectory(&data, &size, "sys:"), COMM_OK);
    EXPECT_EQ(info.Active, 1u);
    EXPECT_EQ(info.Total, size);
    EXPECT_EQ(info.Done, size);
    EXPECT_EQ(info.Finished, 1u);

    // 255 characters: 260 bytes, short form of 65 words; 254: 259 bytes, long form.
    server->ClearReceived();
    EXPECT_EQ(CommSendString(5, std::string(255, 'x').c_str()), COMM_OK);
    Bytes wire = server->Received();
    ASSERT_GE(wire.size(), 4u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), (Bytes{0x02, 0x20, 65, 0}));
    EXPECT_EQ(wire.size(), 4u + 260 + 2);
    server->ClearReceived();
    EXPECT_EQ(CommSendString(5, std::string(254, 'x').c_str()), COMM_OK);
    wire = server->Received();
    ASSERT_GE(wire.size(), 8u);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), (Bytes{0x02, 0x20, 0xFF, 0xFF, 0x03, 0x01, 0, 0}));

    // Names that cannot fit the controller's fields are refused before sending.
    size_t before = core->LogSize();
    EXPECT_EQ(CommReadFile((TempDir() + "/x").c_str(), std::string(256, 'n').c_str()), (uint32_t)COMM_SIZE_ERROR);
    CommSetTransferInfo(&info);
    EXPECT_EQ(CommSetDO("NAME-OF-16-CHARS", 1), (uint32_t)COMM_SIZE_ERROR);
    EXPECT_EQ(info.Finished, 1u); // progress ends on every path
    EXPECT_EQ(core->LogSize(), before);

    // Flush with progress: start it, then watch word 9 reach 100.
    core->SetFlushDuration(300);
    EXPECT_EQ(CommStartFlush("usr:"), COMM_OK);
    uint8_t fs[COMM_FILESYSINFO_SIZE];
    uint32_t percent = 0, last = 0;
    for (double end = ClockSeconds() + 10.0; percent < 100 && ClockSeconds() < end;) {
        ASSERT_EQ(CommFileSysInfo("usr:", fs), COMM_OK);
        percent = sim::GetLE(fs + 36, 4);
        EXPECT_GE(percent, last);
        last = percent;
        Delay(20, 0);
    }
    EXPECT_EQ(percent, 100u);
}

// An abort from another thread ends the command under way: one waiting for
// its reply with COMM_NO_REPLY (its request went out whole), one whose
// request is going out with COMM_WRITE_ERROR, the frame cut where it was
// (the controller stores nothing of it). Every command after it fails
// unsent until the link is opened again; then the link comes back, as after
// any lost reply or cut frame.
TEST_P(SimLink, AnAbortEndsTheCommandUnderWayUntilTheLinkIsOpenedAgain)
{
    // Aborts from another thread once Ready holds (an abort can wait).
    auto abortWhen = [](std::function<bool()> Ready) {
        return std::thread([Ready] {
            for (double end = ClockSeconds() + 60.0; !Ready() && ClockSeconds() < end;)
                Delay(5, 0);
            CommAbort();
        });
    };
    auto reopen = [&] {
        if (Tcp())
            ASSERT_EQ(CommConnect("link:127.0.0.1", port), COMM_OK);
        else
            Reopen(baud);
    };
    // Every failure on the way is one a link coming back gives.
    auto comesBack = [] {
        uint32_t rc;
        int tries = 0;
        const double until = ClockSeconds() + 60.0;
        do {
            ++tries;
            rc = CommNOP();
            if (rc != COMM_OK) {
                EXPECT_EQ(rc, (uint32_t)COMM_NO_REPLY) << "try " << tries;
            }
        } while (rc != COMM_OK && ClockSeconds() < until);
        EXPECT_EQ(rc, (uint32_t)COMM_OK) << tries << " tries";
    };

    // The reply held back: the request is out, its wait is cut.
    core->SetFault(0x41, {sim::Fault::Delay, 3000, 1});
    size_t before = core->LogSize();
    std::thread t = abortWhen([&] { return core->LogSize() > before; });
    EXPECT_EQ(CommNOP(), (uint32_t)COMM_NO_REPLY);
    t.join();
    // Still aborted: nothing more goes out.
    before = core->LogSize();
    uint32_t v = 0;
    EXPECT_EQ(CommGetDI("DIB", &v), (uint32_t)COMM_WRITE_ERROR);
    EXPECT_EQ(CommWriteFileData("x", 1, "usr:/after"), (uint32_t)COMM_WRITE_ERROR);
    Delay(200, 0);
    EXPECT_EQ(core->LogSize(), before);
    reopen();
    comesBack();

    if (Tcp())
        return;  // a network link takes a frame far faster than an abort can come
    // A write cut while its bytes go out: 64 KB take 34 s at 19200 baud.
    Reopen(19200);
    comesBack();
    TransferInfo info;
    CommSetTransferInfo(&info);
    t = abortWhen([&] { return __atomic_load_n(&info.Done, __ATOMIC_RELAXED) >= 2048; });
    Bytes file(64 * 1024, 0x5A);
    EXPECT_EQ(CommWriteFileData(file.data(), uint32_t(file.size()), "usr:/cut"), (uint32_t)COMM_WRITE_ERROR);
    t.join();
    EXPECT_LT(info.Done, info.Total);
    sim::SimFile stored;
    EXPECT_FALSE(core->GetFile("usr:/cut", stored));
    reopen();
    comesBack();
    EXPECT_FALSE(core->GetFile("usr:/cut", stored));
    EXPECT_EQ(CommWriteFileData(file.data(), 100, "usr:/whole"), (uint32_t)COMM_OK);
    EXPECT_TRUE(core->GetFile("usr:/whole", stored));
}

INSTANTIATE_TEST_SUITE_P(Link, SimLink, ::testing::Values(Transport::Tcp, Transport::Pty), TransportName);

using TcpLink = SimLink;
using PtyLink = SimLink;

// 64 MB written and read back unchanged, with progress rising to 100 %.
TEST_P(TcpLink, LargeTransferWithProgress)
{
    Bytes big(64u << 20);
    uint32_t x = 12345;
    for (auto& b : big) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    std::string src = TempDir() + "/big.bin", dst = TempDir() + "/big.back";
    WriteLocalFile(src, big);

    for (int direction = 0; direction < 2; ++direction) {
        TransferInfo info;
        CommSetTransferInfo(&info);
        std::atomic<bool> done{false};
        std::atomic<bool> monotonic{true};
        std::thread watcher([&] {
            uint32_t last = 0;
            while (!done) {
                uint32_t d = __atomic_load_n(&info.Done, __ATOMIC_RELAXED);
                if (d < last)
                    monotonic = false;
                last = d;
                std::this_thread::yield();
            }
        });
        uint32_t rc = direction == 0 ? CommWriteFile(src.c_str(), "usr:/big") : CommReadFile(dst.c_str(), "usr:/big");
        done = true;
        watcher.join();
        EXPECT_EQ(rc, COMM_OK);
        EXPECT_TRUE(monotonic);
        EXPECT_EQ(info.Active, 1u);
        EXPECT_EQ(info.Finished, 1u);
        EXPECT_EQ(info.Done, info.Total);
        EXPECT_EQ(info.Total, direction == 0 ? 8 + 12 + big.size() + 2 : big.size()); // "usr:/big" and NUL padded to 12
    }
    EXPECT_TRUE(ReadLocalFile(dst) == big);
    std::remove(src.c_str());
    std::remove(dst.c_str());
}

// A connection dropped in the middle of a reply, and a controller that stops
// answering, end the command with its error within the budget.
TEST_P(TcpLink, DroppedConnectionAndSilence)
{
    core->PutFile("usr:/mid", Bytes(1u << 20, 0x42));
    core->SetFault(0x18, {sim::Fault::Close, 100000, 1});
    void* data;
    uint32_t size;
    double t0 = ClockSeconds();
    EXPECT_EQ(CommReadFileData(&data, &size, "usr:/mid"), COMM_NO_REPLY);
    double took = ClockSeconds() - t0;
    EXPECT_GE(took, 4.5); // the 5 s budget of a read on a network link
    EXPECT_LT(took, 15.0);
    // The controller is gone: sending fails or nothing answers.
    CommSetRXTimeout(0.5);
    uint32_t rc = CommNOP();
    EXPECT_TRUE(rc == COMM_WRITE_ERROR || rc == COMM_NO_REPLY) << rc;

    ASSERT_EQ(CommConnect("link:127.0.0.1", port), COMM_OK);
    core->SetFault(0x09, {sim::Fault::Drop, 0, -1});
    uint8_t info[COMM_SYSINFO_SIZE];
    t0 = ClockSeconds();
    EXPECT_EQ(CommSysInfo(info), COMM_NO_REPLY);
    EXPECT_LT(ClockSeconds() - t0, 4.0); // 0.5 s, far below the default 5 s

    // A write whose connection is dropped while the bytes go out.
    core->ClearFaults();
    core->CloseAfterRequests(1);
    Bytes big(4u << 20, 1);
    t0 = ClockSeconds();
    rc = CommWriteFileData(big.data(), uint32_t(big.size()), "usr:/w");
    EXPECT_TRUE(rc == COMM_WRITE_ERROR || rc == COMM_NO_REPLY) << rc;
    EXPECT_LT(ClockSeconds() - t0, 15.0);
}

// A reply that trickles in slowly over a network link (a serial converter,
// a radio hop, a congested tunnel) is read whole for as long as it keeps
// arriving, whatever the budget: 8000 bytes at 1400 bytes a second with a
// reply time-out of 5 s, and 1500 bytes at 150 bytes a second with 1 s,
// which take longer than the read's 5 s budget and 3 R.
TEST_P(TcpLink, LongWaitFollowsAReplyThatKeepsArriving)
{
    const struct {
        uint32_t length, rate;
        double rx;
    } rows[] = {{8000, 1400, 5.0}, {1500, 150, 1.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        Bytes file(row.length);
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = uint8_t(i * 13);
        core->PutFile("usr:/slow", file);
        core->SetFault(0x18, {sim::Fault::Trickle, row.rate, 1});
        CommSetRXTimeout(row.rx);
        void* data;
        uint32_t size = 0;
        EXPECT_EQ(CommReadFileData(&data, &size, "usr:/slow"), COMM_OK);
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), file);
        uint32_t v = 0;
        EXPECT_EQ(CommVersion(&v), COMM_OK);
    }
}

// A reply cut off in the middle ends its request with no reply; a new
// connection starts clean.
TEST_P(TcpLink, CutOffReply)
{
    CommSetRXTimeout(0.3);
    core->SetFault(0x09, {sim::Fault::Truncate, 50, 1});
    uint8_t info[COMM_SYSINFO_SIZE];
    double t0 = ClockSeconds();
    EXPECT_EQ(CommSysInfo(info), COMM_NO_REPLY);
    EXPECT_LT(ClockSeconds() - t0, 3.0); // 0.3 s, far below the default 5 s
    ASSERT_EQ(CommConnect("link:127.0.0.1", port), COMM_OK);
    CommSetRXTimeout(30.0);  // a request that must succeed waits as long as a starved machine needs
    EXPECT_EQ(CommSysInfo(info), COMM_OK);
}

TEST_P(TcpLink, ConnectResults)
{
    CommDisconnect();
    EXPECT_EQ(CommIsOpen(), (uint32_t)COMM_PORT_CLOSED);
    EXPECT_EQ(CommSetBaud("link:127.0.0.1", 115200), (uint32_t)COMM_NO_CONTROLLER);
    // A port nobody listens on refuses.
    server->Stop();
    EXPECT_EQ(CommConnect("link:127.0.0.1", port), (uint32_t)COMM_CONNECTION_REFUSED);
    EXPECT_EQ(CommIsOpen(), (uint32_t)COMM_PORT_CLOSED);
    // A target in capitals is a serial device name, which does not exist here.
    EXPECT_EQ(CommConnect("LINK:127.0.0.1", port), (uint32_t)COMM_CANNOT_OPEN_PORT);
}

TEST_P(TcpLink, RebootClosesTheConnection)
{
    EXPECT_EQ(CommReboot(), COMM_OK);
    EXPECT_FALSE(core->IsRunning());
    Delay(100, 0);
    ASSERT_EQ(CommConnect("link:127.0.0.1", port), COMM_OK);
    EXPECT_EQ(CommNOP(), COMM_OK);
    EXPECT_EQ(server->TcpConnections(), 2);
}

// A file that holds a capture of this link's own traffic, written frame by
// frame at 60 KB a second: per command the reply of the fence in turn, the
// reply of a second fence of another code (in the second content, half of
// the commands cost one fence only), then a read reply, with captured
// messages between. One fault in its reply: a damaged bit of its header's
// code, or a stall of 2 R after a captured frame. The link is then out of
// step inside the capture and finds captured fence replies there; a doubt
// that one fence answered in step ended let most runs take a captured reply.
// The damaged read fails, or returns the file's own bytes: a receiver that a
// busy machine does not run for the whole stall sees no silence in it and
// reads the reply whole, which is no fault. Of the 14 reads and version
// reads that follow, none may take a reply not its own: at most 3 of the 30
// runs may be misled (libcomm.h states well under 1% for such files).
TEST_P(TcpLink, ACaptureOfItsOwnTrafficSeldomMisleadsTheLink)
{
    const Bytes fileA(4, 'A');
    core->PutFile("usr:/a", fileA);
    const double R = 0.1;
    std::mt19937 rng(7);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    static const uint8_t fences[] = {0xC1, 0x8C, 0x89, 0x9D};
    // The capture of 30 commands, each costing two fences (Fences 2) or one
    // or two (1); Frames: how many frames it holds.
    auto capture = [&](int Fences, size_t& Frames) {
        Bytes out;
        Frames = 0;
        auto put = [&](const Bytes& f) {
            out.insert(out.end(), f.begin(), f.end());
            ++Frames;
        };
        auto maybeMessage = [&] {
            if (pick(10) < 3)
                put(MessageOfSize(30000, 20));
        };
        int turn = pick(4);
        for (int command = 0; command < 30; ++command) {
            int first = turn;
            turn = (turn + 1) % 4;
            int count = Fences == 2 || pick(2) ? 2 : 1;
            for (int k = 0; k < count; ++k) {
                maybeMessage();
                uint8_t code = fences[k == 0 ? first : (first + 1 + pick(3)) % 4];
                put(sim::Encode(code, Bytes(code == 0x8C ? 4 : code == 0x89 ? 172 : code == 0x9D ? 40 : 0, 99)));
            }
            maybeMessage();
            put(sim::Encode(0x98, Bytes(8, uint8_t('c'))));
        }
        return out;
    };
    struct Row {
        const char* what;
        int fences;
        bool stall;
    };
    const Row rows[] = {
        {"two fences a command, a damaged header bit", 2, false},
        {"one or two fences a command, a damaged header bit", 1, false},
        {"two fences a command, a stall of 2 R", 2, true},
    };
    int misled = 0;
    for (const Row& row : rows) {
        for (int run = 0; run < 10; ++run) {
            SCOPED_TRACE(testing::Message() << row.what << ", run " << run);
            CommSetRXTimeout(R);
            size_t frames = 0;
            const Bytes content = capture(row.fences, frames);
            core->PutFile("usr:/capture", content);
            // A bit of the header's code (its second byte): a header no
            // request can have.
            sim::Fault fault{sim::Fault::Frames, row.stall ? 0u : uint32_t(8 + pick(8)), 1, 60000};
            if (row.stall) {
                fault.StallAfter = uint32_t(1 + pick(int(frames / 2)));
                fault.StallMs = uint32_t(2000 * R);
            }
            core->SetFault(0x18, fault);
            void* data;
            uint32_t size;
            if (CommReadFileData(&data, &size, "usr:/capture") == COMM_OK) {
                EXPECT_TRUE(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size) == content)
                    << "the damaged read returned " << size << " bytes not the file's";
            }
            bool wrong = false;
            for (int i = 0; i < 14; ++i) {
                if (i % 2) {
                    uint32_t v = 0;
                    if (CommVersion(&v) == COMM_OK && v != 10u)
                        wrong = true;
                } else if (CommReadFileData(&data, &size, "usr:/a") == COMM_OK &&
                           Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size) != fileA) {
                    wrong = true;
                }
            }
            misled += wrong ? 1 : 0;
            // The link is back before the next run.
            CommSetRXTimeout(30.0);
            EXPECT_EQ(CommNOP(), COMM_OK);
        }
    }
    EXPECT_LE(misled, 3) << "runs of 30 misled";
}

INSTANTIATE_TEST_SUITE_P(Link, TcpLink, ::testing::Values(Transport::Tcp), TransportName);

// Switching the serial speed: stop, tell the controller, reopen at the new
// speed and check it with a NOP.
TEST_P(PtyLink, SetBaudAndTryBaud)
{
    core->ClearLog();
    EXPECT_EQ(CommSetBaud(path.c_str(), 230400), COMM_OK);
    auto log = core->Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Code, 0x00);
    EXPECT_EQ(log[1].Code, 0x16);
    EXPECT_EQ(log[1].Payload, (Bytes{0x00, 0x84, 0x03, 0x00}));
    EXPECT_EQ(log[2].Code, 0x41);
    EXPECT_EQ(core->Baud(), 230400u);

    // At a speed the controller does not use, nothing answers; the port stays open.
    EXPECT_EQ(CommTryBaud(path.c_str(), 9600), (uint32_t)COMM_NO_CONTROLLER);
    EXPECT_EQ(CommIsOpen(), (uint32_t)COMM_PORT_OPEN);
    EXPECT_EQ(CommTryBaud(("serial:" + path).c_str(), 230400), COMM_OK);
}

// After a reboot the serial controller is silent for a while. The reply
// time-out leaves a loaded machine room to answer the reboot, and the silence
// outlasts the first NOP's whole wait.
TEST_P(PtyLink, RebootGoesSilent)
{
    core->SetRebootSilence(2500);
    CommSetRXTimeout(1.0);
    EXPECT_EQ(CommReboot(), COMM_OK);
    EXPECT_EQ(CommNOP(), COMM_NO_REPLY);
    Delay(2500, 0);
    EXPECT_EQ(CommNOP(), COMM_OK);
}

TEST_P(PtyLink, NoCtsMeansNoController)
{
    ComPort::SetNoModemStatus(0);
    EXPECT_EQ(CommConnect(path.c_str(), baud), (uint32_t)COMM_NO_CONTROLLER);
    EXPECT_EQ(CommIsOpen(), (uint32_t)COMM_PORT_OPEN);
    ComPort::SetNoModemStatus(ComPort::MS_CTS | ComPort::MS_DSR);
    errno = 0;
    EXPECT_EQ(CommConnect("/dev/no-such-tty", 38400), (uint32_t)COMM_CANNOT_OPEN_PORT);
    EXPECT_EQ(errno, ENOENT) << "the system's reason, for the caller's message";
}

// The line's exclusive flag, which the kernel keeps while anything holds the
// line (the simulator's end does), is given back at every close: each try of
// a detection, a disconnect, a cut. Left set, every later open by an ordinary
// user fails as busy.
TEST_P(PtyLink, EveryCloseGivesTheLineBack)
{
    EXPECT_EQ(CommDisconnect(), COMM_OK);
    const int line = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    auto exclusive = [&] {
        int on = -1;
        return ioctl(line, TIOCGEXCL, &on) == 0 ? on : -1;
    };
    for (uint32_t rate : {9600u, 19200u}) {
        if (rate == baud)
            continue;
        EXPECT_EQ(CommTryBaud(path.c_str(), rate), (uint32_t)COMM_NO_CONTROLLER);
        EXPECT_EQ(exclusive(), 1) << "held while open";
        EXPECT_EQ(CommConnect("/dev/no-such-tty", rate), (uint32_t)COMM_CANNOT_OPEN_PORT);
        EXPECT_EQ(exclusive(), 0) << "the try at " << rate << " closed by the next connect";
    }
    EXPECT_EQ(CommTryBaud(path.c_str(), baud), COMM_OK);
    EXPECT_EQ(CommDisconnect(), COMM_OK);
    EXPECT_EQ(exclusive(), 0) << "disconnect";
    close(line);
}

// A reply that trickles far below the line's rate is still its command's
// reply: the receiver never ends a frame by the pace of its bytes. One at a
// tenth of the line's rate or less is read whole while it keeps within the
// read's budget (23 s at 115200 baud), and the link goes on.
TEST_P(PtyLink, TricklingReplyIsReadWithinItsBudget)
{
    core->AddPort("DIA", 'D', 1);
    // The line carries 11520 bytes a second; trickled, these take 3 s and 2 s.
    for (auto [rate, length] : {std::pair{300u, 900u}, std::pair{1200u, 2400u}}) {
        SCOPED_TRACE(rate);
        Bytes file(length);
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = uint8_t(i * 7);
        core->PutFile("usr:/slow", file);
        core->SetFault(0x18, {sim::Fault::Trickle, rate, 1});
        CommSetRXTimeout(0.5);
        void* data;
        uint32_t size = 0;
        EXPECT_EQ(CommReadFileData(&data, &size, "usr:/slow"), COMM_OK);
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), file);
        uint32_t v = 0;
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_OK);
        EXPECT_EQ(v, 1u);
    }
}

// Automatic baud detection: each try at a speed opens the port afresh and
// sends one NOP, nothing else, also when the tries before it or a request
// before the detection left replies owed, and when the first try is at the
// line's own port and speed. The controller at 115200 baud sees only that
// NOP, and the link is in step after it.
TEST_P(PtyLink, AutobaudSendsOnlyItsNop)
{
    const Bytes nop{0x02, 0x41, 0x00, 0x00, 0xA5, 0xA5};
    const uint32_t slowFirst[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};
    const uint32_t ownFirst[] = {115200, 9600, 19200, 38400, 57600, 230400, 460800};
    core->AddPort("DIA", 'D', 1);
    const struct {
        const char* what;
        bool owing;
        const uint32_t* speeds;
    } cases[] = {
        {"nothing owed before", false, slowFirst},
        {"a reply owed before", true, slowFirst},
        {"a reply owed, the first try at the line's own speed", true, ownFirst},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool owing = c.owing;
        const uint32_t* speeds = c.speeds;
        CommSetRXTimeout(0.3);
        if (owing) {
            core->SetFault(0x11, {sim::Fault::Drop, 0, 1});
            uint32_t v;
            EXPECT_EQ(CommGetDI("DIA", &v), COMM_NO_REPLY);
        }
        core->ClearLog();
        server->ClearReceived();
        uint32_t found = 0;
        for (int i = 0; i < 7; ++i)
            if (CommTryBaud(path.c_str(), speeds[i]) == COMM_OK) {
                found = speeds[i];
                break;
            }
        EXPECT_EQ(found, baud);
        if (speeds[0] != baud) {
            EXPECT_EQ(server->ReceivedAtSpeed(9600), nop);
            EXPECT_EQ(server->ReceivedAtSpeed(19200), nop);
        }
        auto log = core->Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].Code, 0x41);
        uint32_t v = 0;
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_OK);
        EXPECT_EQ(v, 1u);
        EXPECT_EQ(core->LogSize(), 2u);
    }
}

// The user's reconnect at the same serial port and speed keeps what is
// owed: a controller does not see its port opened again and may still send
// what it owed. Whether one reply was owed, every fence was answered with an
// error reply after a lost reply, or an input
// reply is late by more than the reply time-out and arrives around the
// reconnect, the next request goes out after three fences and gets its own
// reply, never the late one: the stream may be inside a frame, so the first
// fence's reply is found out of step and could be a capture; the second's
// and the third's, read in step, settle what is owed. Where the controller lost every fence's reply
// too (each request failing with 6, the link never refusing), only a fence's
// own reply settles what is owed: a few requests after the reconnect may
// fail, and then one gets its own reply.
TEST_P(PtyLink, ReconnectFencesInStepFirst)
{
    core->AddPort("DIA", 'D', 1);
    core->AddPort("DIB", 'D', 2);
    enum Before { OneOwed, Refusing, FencesRefused, LateBy900, LateBy1100 };
    for (Before before : {OneOwed, Refusing, FencesRefused, LateBy900, LateBy1100}) {
        SCOPED_TRACE(before == OneOwed ? "one reply owed" : before == Refusing ? "after a refusal"
                     : before == FencesRefused ? "fences refused" : before == LateBy900 ? "late by 0.9 s" : "late by 1.1 s");
        bool late = before == LateBy900 || before == LateBy1100;
        CommSetRXTimeout(late ? 0.5 : 0.3);
        uint32_t v = 0;
        if (late)
            core->SetFault(0x11, {sim::Fault::Delay, before == LateBy900 ? 900u : 1100u, 1});
        else
            core->SetFault(0x11, {sim::Fault::Drop, 0, 1});
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_NO_REPLY);
        if (before == Refusing) {
            core->SetFault(0x11, {sim::Fault::Drop, 0, -1});
            for (uint8_t code : {0x41, 0x0C, 0x09, 0x1D})
                core->SetFault(code, {sim::Fault::Drop, 0, -1});
            // Every fence owed: the next sends a NOP again.
            for (int fence = 0; fence < 5; ++fence)
                EXPECT_EQ(CommGetDI("DIA", &v), COMM_NO_REPLY);
        } else if (before == FencesRefused) {
            for (uint8_t code : {0x41, 0x0C, 0x09, 0x1D})
                core->SetFault(code, {sim::Fault::ErrorReply, 8, -1});
            // The link comes back with the fences still refused.
            for (int i = 0; i < 3; ++i) {
                v = 0;
                uint32_t rc = CommGetDI("DIA", &v);
                if (rc == COMM_OK) {
                    EXPECT_EQ(v, 1u);
                } else {
                    EXPECT_EQ(rc, COMM_NO_REPLY);
                }
            }
        }
        if (!late)
            core->ClearFaults();
        ASSERT_EQ(CommConnect(path.c_str(), baud), COMM_OK);
        if (before == Refusing) {
            uint32_t rc;
            int tries = 0;
            do {
                ++tries;
                v = 0;
                rc = CommGetDI("DIB", &v);
                if (rc == COMM_OK) {
                    EXPECT_EQ(v, 2u);
                } else {
                    EXPECT_EQ(rc, COMM_NO_REPLY);
                }
            } while (rc != COMM_OK && tries < 8);
            EXPECT_EQ(rc, COMM_OK) << tries << " tries";
            continue;
        }
        size_t before_ = core->LogSize();
        CommSetRXTimeout(3.0);
        v = 0;
        EXPECT_EQ(CommGetDI("DIB", &v), COMM_OK);
        EXPECT_EQ(v, 2u);
        core->ClearFaults();
        auto log = core->Log();
        ASSERT_EQ(log.size(), before_ + 4);
        for (size_t k : {before_, before_ + 1, before_ + 2}) {
            bool fence = false;
            for (uint8_t code : {0x41, 0x0C, 0x09, 0x1D})
                fence = fence || log[k].Code == code;
            EXPECT_TRUE(fence) << "three fences first";
        }
        EXPECT_EQ(log.back().Code, 0x11);
    }
}

// A serial line whose controller keeps sending, at 9600 baud, where every
// frame reaches the host in pieces and the line is never quiet for a reply
// time-out: graph output of eight channels every 100 ms, or a message every
// 100 ms. After the user opens the same port again on a healthy line, after
// a reply whose CRC fails, after a reply cut off, and after line noise whose
// stray start byte opens a message header just ahead of a reply (its count
// takes the reply's first bytes), a request succeeds
// within a few reply time-outs with its own data, and so do the ones after
// it, with no user action. Where the port stays open, every message sent
// came or was counted as lost.
TEST_P(PtyLink, LinkComesBackWhileOutputFlows)
{
    Reopen(9600);
    const Bytes fileA(4, 'A');
    core->PutFile("usr:/a", fileA);
    core->AddPort("DIA", 'D', 1);
    core->AddPort("DIB", 'D', 2);
    enum Event { SamePort, BadCrc, CutReply, Noise };
    const struct {
        const char* what;
        bool graph;     // else a message every 100 ms
        Event event;
    } rows[] = {
        {"graph output, the same port opened again", true, SamePort},
        {"messages, the same port opened again", false, SamePort},
        {"graph output, a reply whose CRC fails", true, BadCrc},
        {"messages, a reply whose CRC fails", false, BadCrc},
        {"graph output, a reply cut off", true, CutReply},
        {"messages, a reply cut off", false, CutReply},
        {"graph output, noise ahead of a reply", true, Noise},
        {"messages, noise ahead of a reply", false, Noise},
    };
    // A stray start byte, then a message code and a length of three words.
    const Bytes noise{0xFF, 0x02, 0x20, 0x03, 0x00, 0x7E};
    constexpr double R = 1.0;
    MessageTaker taker;
    uint32_t version = 100;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts on a fresh line: a port opened at another speed
        // owes nothing.
        ASSERT_EQ(CommConnect(path.c_str(), 19200), COMM_OK);
        Reopen(9600);
        CommSetRXTimeout(5.0);
        uint64_t counted = taker.Counted(), graph = core->GraphMessagesSent();
        if (row.graph) {
            ASSERT_EQ(CommSendString(11000, "a;b;c;d;e;f;g;h;"), COMM_OK);
        }
        std::atomic<bool> flowing{!row.graph};
        std::atomic<int> pushed{0};
        std::thread messages([&] {
            for (int n = 0; flowing; ++n) {
                core->PushMessage(10000, "tick " + std::to_string(n));
                pushed = n + 1;
                Delay(100, 0);
            }
        });
        Delay(500, 0);
        CommSetRXTimeout(R);
        uint32_t v = 0;
        uint32_t rc;
        double t0 = ClockSeconds();
        if (row.event == SamePort) {
            EXPECT_EQ(CommConnect(path.c_str(), baud), COMM_OK);
        } else if (row.event == Noise) {
            core->SetFault(0x11, {sim::Fault::Noise, 0, 1, 0, noise});
            rc = CommGetDI("DIA", &v);
            if (rc == COMM_OK) {
                EXPECT_EQ(v, 1u);
            } else {
                EXPECT_EQ(rc, COMM_NO_REPLY);
            }
        } else {
            core->SetFault(0x11, row.event == BadCrc ? sim::Fault{sim::Fault::BadCrc, 0, 1}
                                                     : sim::Fault{sim::Fault::Truncate, 6, 1});
            EXPECT_EQ(CommGetDI("DIA", &v), COMM_NO_REPLY);
        }
        int tries = 0;
        rc = ReadUntilBack(t0 + 8 * R + 10.0, tries);
        EXPECT_EQ(rc, COMM_OK) << "no request succeeded in " << ClockSeconds() - t0 << " s, " << tries << " tries";
        // A few reply time-outs; the margin is for a starved machine.
        EXPECT_LE(ClockSeconds() - t0, 6 * R + 5.0) << tries << " tries";
        void* data = nullptr;
        uint32_t size = 0;
        EXPECT_EQ(CommReadFileData(&data, &size, "usr:/a"), COMM_OK);
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), fileA);
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_OK);
        EXPECT_EQ(v, 1u);
        core->SetInterfaceVersion(++version);
        EXPECT_EQ(CommVersion(&v), COMM_OK);
        EXPECT_EQ(v, version);
        flowing = false;
        messages.join();
        CommSetRXTimeout(5.0);
        if (row.graph) {
            EXPECT_EQ(CommSendString(11000, ""), COMM_OK);
        }
        EXPECT_EQ(CommNOP(), COMM_OK);
        core->ClearFaults();
        if (row.event != SamePort) {
            // Bytes in a port's buffers when it closes are gone uncounted, as
            // on a real line; with the port open, every message is accounted
            // for. Where a false count ends inside a message, that message
            // cannot be told and may go uncounted; a false message header in
            // noise may count itself as a lost message.
            uint64_t sent = uint64_t(pushed) + core->GraphMessagesSent() - graph;
            sent += taker.CountLossesSoFar(*core);
            uint64_t under = row.event == BadCrc ? 0 : 1, over = row.event == Noise ? 1 : 0;
            uint64_t got = taker.Counted() - counted;
            EXPECT_TRUE(got + under >= sent && got <= sent + over)
                << got << " messages taken or counted lost, of " << sent << " sent";
        }
    }
}

// The user opens the same serial port again while the controller is still
// busy with an input read whose request gave up: its reply comes after the
// reopen, ahead of the answers to what is sent then. The reads after the
// reopen get their own value or fail, never the late reply's, and one
// succeeds soon after the late reply has come. Once the link is back, a
// read late again is never taken by the reads after it: the controller is
// silent for longer than a fence's wait, and only the fence's own reply
// lets a request go.
TEST_P(PtyLink, ReopenWhileAReplyIsLate)
{
    core->AddPort("DIA", 'D', 1);
    core->AddPort("DIB", 'D', 2);
    const struct {
        double rx;
        uint32_t lateMs;
    } rows[] = {{0.5, 1500}, {0.5, 1700}, {1.0, 2600}};
    for (const auto& row : rows) {
        SCOPED_TRACE("late by " + std::to_string(row.lateMs) + " ms, reply time-out " + std::to_string(row.rx) + " s");
        CommSetRXTimeout(row.rx);
        core->SetFault(0x11, {sim::Fault::Delay, row.lateMs, 1});
        uint32_t v = 0;
        double t0 = ClockSeconds();
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_NO_REPLY);
        ASSERT_EQ(CommConnect(path.c_str(), baud), COMM_OK);
        int tries = 0;
        uint32_t rc = ReadUntilBack(t0 + row.lateMs / 1000.0 + 6 * row.rx + 10.0, tries);
        EXPECT_EQ(rc, COMM_OK) << tries << " tries";
        EXPECT_LE(ClockSeconds() - t0, row.lateMs / 1000.0 + 4 * row.rx + 5.0) << tries << " tries";
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_OK);
        EXPECT_EQ(v, 1u);
        // Late again, in step, by two and a half reply time-outs: the reply
        // comes while the read after a fence settled by silence would wait.
        uint32_t again = uint32_t(2500 * row.rx);
        core->SetFault(0x11, {sim::Fault::Delay, again, 1});
        t0 = ClockSeconds();
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_NO_REPLY);
        tries = 0;
        rc = ReadUntilBack(t0 + again / 1000.0 + 6 * row.rx + 10.0, tries);
        EXPECT_EQ(rc, COMM_OK) << tries << " tries";
        EXPECT_LE(ClockSeconds() - t0, again / 1000.0 + 4 * row.rx + 5.0) << tries << " tries";
        core->ClearFaults();
    }
}

// The user opens the same serial port again while a cut long-form header's
// count takes the controller's graph output, and the link comes back: every
// graph message sent meanwhile is taken or counted as lost (in Lost of a
// later message). Only what the port's buffers held at the reopen, and a
// message cut by it, may go uncounted, as on a real line (5 at most). How
// many messages the count still holds at the reopen is up to the timing (the
// graph output inside it may have shown it false already), and this row
// passes with a reopen that drops them uncounted: that a reopen counts them
// as lost is held by LinkCore.AReconnectCountsTheMessagesItDrops.
TEST_P(PtyLink, AReconnectInsideACountCountsTheMessagesItTook)
{
    core->AddPort("DIB", 'D', 2);
    MessageTaker taker;
    CommSetRXTimeout(5.0);
    uint64_t counted = taker.Counted(), graph = core->GraphMessagesSent();
    ASSERT_EQ(CommSendString(11000, "a;b;c;d;e;f;g;h;"), COMM_OK);
    Delay(300, 0);
    CommSetRXTimeout(0.5);
    core->SetFault(0x1A, {sim::Fault::Announce, 1000001, 1});
    void* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(CommDirectory(&data, &size, "usr:"), COMM_NO_REPLY);
    // The count runs on, far from filled.
    ASSERT_EQ(CommConnect(path.c_str(), baud), COMM_OK);
    CommSetRXTimeout(0.5);
    int tries = 0;
    EXPECT_EQ(ReadUntilBack(ClockSeconds() + 15.0, tries), COMM_OK) << tries << " tries";
    CommSetRXTimeout(5.0);
    EXPECT_EQ(CommSendString(11000, ""), COMM_OK);
    uint64_t sent = core->GraphMessagesSent() - graph;
    sent += taker.CountLossesSoFar(*core);
    uint64_t got = taker.Counted() - counted;
    EXPECT_TRUE(got + 5 >= sent && got <= sent) << got << " graph messages taken or counted lost, of " << sent << " sent";
}

// Writes 64 KB to "usr:/cut" and cuts the write once 4 KB of it went out:
// more than a pseudo-terminal takes at once, so the frame is still going
// out when it is cut.
static void WriteCutAmidItsFrame()
{
    TransferInfo info;
    CommSetTransferInfo(&info);
    std::thread cut([&] {
        for (double end = ClockSeconds() + 60.0;
             __atomic_load_n(&info.Done, __ATOMIC_RELAXED) < 4096 && ClockSeconds() < end;)
            Delay(5, 0);
        CommAbort();
    });
    Bytes file(64 * 1024, 0x5A);
    EXPECT_EQ(CommWriteFileData(file.data(), uint32_t(file.size()), "usr:/cut"), COMM_WRITE_ERROR);
    cut.join();
}

// A line an earlier command left busy. Cut amid its reply, a read leaves the
// controller sending the rest: CommReplyLeft tells how much of it and at
// which speed, and the line opened again is busy (CommLineQuiet) until the
// rest has come, while the controller's own output alone leaves it quiet.
// Cut amid its request, a write leaves the controller taking what follows as
// the rest of that frame: CommDisconnect holds the line silent until the
// controller has dropped it, so the first request after it is heard.
TEST_P(PtyLink, ALineACutLeftBusyIsToldAndWaitedOut)
{
    Reopen(57600);
    // Graph output flowing: whole frames, a quiet line.
    ASSERT_EQ(CommSendString(11000, "a;b;"), COMM_OK);
    EXPECT_EQ(CommLineQuiet(0.5, 30.0), COMM_OK);
    ASSERT_EQ(CommSendString(11000, ""), COMM_OK);

    // 64 KB take 11 s at 57600 baud: the read is cut 1 s into its reply.
    core->PutFile("usr:/big", Bytes(64 * 1024, 0x5A));
    std::thread cut([] {
        Delay(1500, 0);
        CommAbort();
    });
    void* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(CommReadFileData(&data, &size, "usr:/big"), COMM_NO_REPLY);
    cut.join();
    uint32_t left = 0, speed = 0;
    EXPECT_EQ(CommReplyLeft(&left, &speed), COMM_OK);
    EXPECT_EQ(speed, 57600u);
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, 64u * 1024 + 2);
    ASSERT_EQ(CommDisconnect(), COMM_OK);
    uint32_t after = 0;
    CommReplyLeft(&after, &speed);
    EXPECT_LE(after, left);
    ASSERT_EQ(CommConnect(path.c_str(), 57600), COMM_OK);
    EXPECT_EQ(CommLineQuiet(0.3, 0.3), COMM_NO_REPLY) << "the rest of the reply is not seen";
    EXPECT_EQ(CommLineQuiet(0.5, 60.0), COMM_OK);
    EXPECT_EQ(CommNOP(), COMM_OK);

    // A write cut amid its frame.
    WriteCutAmidItsFrame();
    EXPECT_GT(CommFrameQuiet(), 4.0);
    ASSERT_EQ(CommDisconnect(), COMM_OK);
    ASSERT_EQ(CommConnect(path.c_str(), 57600), COMM_OK);
    CommSetRXTimeout(1.0);
    EXPECT_EQ(CommNOP(), COMM_OK) << "the first request went into the cut frame";
    CommSetRXTimeout(5.0);
    sim::SimFile stored;
    EXPECT_FALSE(core->GetFile("usr:/cut", stored));
}

// At the slow speeds the controller's quiet time after a cut is long: the
// line time of what a pseudo-terminal's far end may still hold makes it 73 s
// at 1200 baud. The cut's own hold stays within the close's bound, so the
// next open waits no longer for it; the whole quiet time remains what a
// program waits for after a first request that got no reply.
TEST_P(PtyLink, ACutAtASlowSpeedHoldsTheLineWithinTheClosesBound)
{
    Reopen(1200);
    WriteCutAmidItsFrame();
    EXPECT_GT(CommFrameQuiet(), 60.0);
    const double cutEnded = ClockSeconds();
    ASSERT_EQ(CommDisconnect(), COMM_OK);
    ASSERT_EQ(CommConnect(path.c_str(), 1200), COMM_OK);
    // Well above the bound, for a loaded machine; well below the quiet time.
    EXPECT_LT(ClockSeconds() - cutEnded, 40.0) << "the next open waited for the whole quiet time";
}

INSTANTIATE_TEST_SUITE_P(Link, PtyLink, ::testing::Values(Transport::Pty), TransportName);

// A large file over a serial line at 115200 baud, the simulator taking and
// giving the bytes at the line rate: the pseudo-terminal takes the whole
// write at once, and the reply still has to wait for the line to carry it.
TEST(SerialLine, LargeFileAtLineRate)
{
    CommInit(nullptr);
    sim::Controller core;
    core.SetBaud(115200);
    sim::Server server(core);
    std::string path = server.StartPty();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(CommConnect(path.c_str(), 115200), COMM_OK);
    CommSetRXTimeout(5.0);
    Bytes file(256u * 1024);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i * 2654435761u >> 24);
    EXPECT_EQ(CommWriteFileData(file.data(), uint32_t(file.size()), "usr:/line"), COMM_OK);
    sim::SimFile stored;
    ASSERT_TRUE(core.GetFile("usr:/line", stored));
    EXPECT_TRUE(*stored.Data == file);
    void* data;
    uint32_t size;
    ASSERT_EQ(CommReadFileData(&data, &size, "usr:/line"), COMM_OK);
    EXPECT_TRUE(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size) == file);
    CommDisconnect();
    server.Stop();
}

// A file longer than its read's budget (the line time of 256 KB, 5.7 s at
// 460800 baud) is read whole at the line's pace: 512 KB take 11.4 s, more
// than the budget and 3 R.
TEST(SerialLine, FileLongerThanItsBudgetIsReadWhole)
{
    CommInit(nullptr);
    sim::Controller core;
    core.SetBaud(460800);
    sim::Server server(core);
    std::string path = server.StartPty();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(CommConnect(path.c_str(), 460800), COMM_OK);
    CommSetRXTimeout(0.5);
    Bytes file(512u * 1024);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i * 2654435761u >> 24);
    core.PutFile("usr:/long", file);
    void* data;
    uint32_t size = 0;
    ASSERT_EQ(CommReadFileData(&data, &size, "usr:/long"), COMM_OK);
    EXPECT_TRUE(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size) == file) << size << " bytes";
    uint32_t v = 0;
    EXPECT_EQ(CommVersion(&v), COMM_OK);
    CommDisconnect();
    server.Stop();
}

namespace {

// Bytes the allocator has handed out, in KB, over every arena. The process's
// virtual size is no measure here: a thread's first allocation may reserve a
// whole new arena of address space without committing any of it.
long AllocatedKB()
{
    struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) / 1024);
}

} // namespace

// A header that announces a huge reply commits no memory for it: the buffer
// grows with the bytes that arrive.
TEST(ReplyMemory, GrowsWithArrivingBytes)
{
    CommInit(nullptr);
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    std::atomic<bool> done{false};
    // Both helper threads make their allocations before the measure is taken.
    Bytes reply{0x02, 0x9A, 0xFF, 0xFF};
    sim::PutLE(reply, 240u << 20, 4);
    reply.resize(reply.size() + 1000, 'x');
    std::thread peer([&] {
        int c = accept(l, nullptr, nullptr);
        uint8_t req[64];
        (void)read(c, req, sizeof req);
        (void)send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        while (!done)
            Delay(10, 0);
        close(c);
    });
    ASSERT_EQ(CommConnect("link:127.0.0.1", ntohs(a.sin_port)), COMM_OK);
    CommSetRXTimeout(0.3);
    std::atomic<long> peak{0};
    std::atomic<int> samples{0};
    std::thread watch([&] {
        while (!done) {
            peak = std::max(peak.load(), AllocatedKB());
            ++samples;
            Delay(5, 0);
        }
    });
    while (samples < 2)
        Delay(5, 0);
    long before = peak;
    void* data;
    uint32_t size;
    // More than any listing: no reply, or a header its reply cannot have.
    uint32_t rc = CommDirectory(&data, &size, "usr:");
    EXPECT_TRUE(rc == COMM_NO_REPLY || rc == COMM_INVALID_REPLY) << rc;
    done = true;
    watch.join();
    peer.join();
    close(l);
    CommDisconnect();
    EXPECT_LT(peak - before, 100L * 1024) << "KB"; // far below the 240 MB announced
}

// Over a network link a reply that only trickles has an end: a header that
// announces 200 MB followed by a byte a second (a peer in the test) ends a
// directory and a file read with no reply within two reply time-outs, and
// the link is back in step after at most one more failing request. A slow but real reply, 8000 bytes at 1400 bytes a
// second, still arrives whole under the same short time-out.
TEST(TricklingPeer, GivenUpWhileASlowRealReplyArrives)
{
    CommInit(nullptr);
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    const Bytes body(8000, 'a');
    std::thread peer([&] {
        int c = accept(l, nullptr, nullptr);
        auto put = [&](const Bytes& b) { (void)send(c, b.data(), b.size(), MSG_NOSIGNAL); };
        // Waits up to Ms for the next request; its code, or -1 when none came.
        auto request = [&](int Ms) {
            pollfd p{c, POLLIN, 0};
            uint8_t buf[4096];
            if (poll(&p, 1, Ms) <= 0)
                return -1;
            ssize_t n = read(c, buf, sizeof buf);
            return n >= 2 ? int(buf[1]) : -1;
        };
        int trickles = 0;
        for (int code; (code = request(30000)) >= 0;) {
            if (code == 0x41) {
                put({0x02, 0xC1, 0x00, 0x00, 0xA5, 0xA5});
            } else if (code == 0x0C || code == 0x09 || code == 0x1D) {
                // The requests that only ask (the link uses them, in turn,
                // to get back in step after a reply it gave up) are answered
                // at once.
                put(sim::Encode(uint8_t(code | 0x80), code == 0x0C   ? Bytes{10, 0, 0, 0}
                                                      : code == 0x09 ? Bytes(COMM_SYSINFO_SIZE, 0)
                                                                     : Bytes(COMM_FILESYSINFO_SIZE, 0)));
            } else if (trickles < 2) {
                // 200 MB announced, then a byte a second until the next
                // request comes (or, when the host holds on, 15 s are over).
                ++trickles;
                Bytes head{0x02, uint8_t(code | 0x80), 0xFF, 0xFF};
                sim::PutLE(head, 200u << 20, 4);
                put(head);
                pollfd p{c, POLLIN, 0};
                double end = ClockSeconds() + 15.0;
                while (poll(&p, 1, 1000) == 0 && ClockSeconds() < end)
                    put({'x'});
                if (ClockSeconds() >= end)
                    break;
            } else {
                // The slow real one: 140 bytes every tenth of a second.
                Bytes f = sim::Encode(uint8_t(code | 0x80), body);
                for (size_t at = 0; at < f.size(); at += 140) {
                    put(Bytes(f.begin() + long(at), f.begin() + long(std::min(f.size(), at + 140))));
                    Delay(100, 0);
                }
            }
        }
        close(c);
    });
    EXPECT_EQ(CommConnect("link:127.0.0.1", ntohs(a.sin_port)), COMM_OK);
    CommSetRXTimeout(1.5);
    void* data = nullptr;
    uint32_t size = 0;
    for (bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "directory" : "file");
        double t0 = ClockSeconds();
        uint32_t rc = directory ? CommDirectory(&data, &size, "usr:") : CommReadFileData(&data, &size, "usr:a.txt");
        // 200 MB are more than any listing: a header its reply cannot have.
        EXPECT_TRUE(rc == COMM_NO_REPLY || (directory && rc == COMM_INVALID_REPLY)) << rc;
        // Within the bound (the 5 s budget and 3 R); one followed to its end
        // would hold on until the peer gives up (15 s). The margin is for a
        // starved machine.
        EXPECT_LT(ClockSeconds() - t0, 5.0 + 3 * 1.5 + 0.1 + 3.0);
        // The header's 200 MB take what comes next until its bytes stop, the
        // first fence's reply too: one request may fail, the next is
        // answered.
        uint32_t rc2 = CommNOP();
        if (rc2 != COMM_OK)
            rc2 = CommNOP();
        EXPECT_EQ(rc2, COMM_OK);
    }
    if (CommReadFileData(&data, &size, "usr:a.txt") == COMM_OK)
        EXPECT_EQ(Bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), body);
    else
        ADD_FAILURE() << "the slow reply did not arrive";
    CommDisconnect();
    peer.join();
    close(l);
}

// Failed checks reach the host's callback and end the process.
TEST(CommChecks, TooLongTextEndsThroughCallback)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CommInit([](const char* text) { std::fprintf(stderr, "callback: %s\n", text); });
            CommSendString(1, std::string(256, 'a').c_str());
        },
        ::testing::ExitedWithCode(255), "callback: Check failed: strlen \\(Msg\\) < sizeof \\(TARGET_STRING\\)");
}

// A second Init keeps the routine saved by the first, so a failed check
// without a callback still reaches the program's own routine.
TEST(CommChecks, SecondInitKeepsSavedRoutine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            CheckFailed = [](const char* k, const char* m, int, const char*, int) {
                std::fprintf(stderr, "host routine: %s%s\n", k, m);
            };
            CommInit(nullptr);
            CommInit(nullptr);
            CommFreeMsg(nullptr);
        },
        ::testing::ExitedWithCode(255), "host routine: Check failed: Msg != NULL");
}

// The shared library exports the C interface under underscored names only.
TEST(CommLibrary, ExportedNames)
{
    void* h = dlopen(COMM_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto version = reinterpret_cast<uint32_t (*)()>(dlsym(h, "_CommGetLibVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 0x0A01u);
    for (const char* name : {"_CommInit", "_CommConnect", "_CommReadFile", "_CommDirectory", "_CommGetMsg"})
        EXPECT_NE(dlsym(h, name), nullptr) << name;
    EXPECT_EQ(dlsym(h, "CommInit"), nullptr);
    EXPECT_EQ(dlsym(h, "CRC16"), nullptr); // the foundation library stays inside
    // Not closed: the library's process-lifetime objects stay reachable.
}

namespace {

// A peer that gives up a directory reply in the middle and goes on sending
// bytes of it: the reply's payload is start bytes (0x02) trickled far below
// any sensible rate until the next request arrives; then either a few more
// of them, the frame never finished, or the whole rest of the frame with its
// CRC; then that request and every later one is answered at once. Serves a
// TCP connection or a pty's master.
class StartByteTrickler {
public:
    StartByteTrickler(Transport T, uint32_t Announced, bool Finish) : Announced(Announced), Finish(Finish)
    {
        if (T == Transport::Tcp) {
            Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            if (bind(Listen, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(Listen, 4) != 0 ||
                getsockname(Listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
                return;
            Target = "link:127.0.0.1";
            Port = ntohs(a.sin_port);
        } else {
            char name[128];
            int slave;
            if (openpty(&Master, &slave, name, nullptr, nullptr) != 0)
                return;
            termios t;
            tcgetattr(slave, &t);
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
            close(slave);
            Target = name;
            Port = 38400;
        }
        Thread = std::thread([this] { Serve(); });
    }
    ~StartByteTrickler()
    {
        Stop = true;
        if (Thread.joinable())
            Thread.join();
        if (Listen >= 0)
            close(Listen);
        if (Master >= 0)
            close(Master);
    }
    std::string Target;
    uint32_t Port = 0;
    std::atomic<int> Requests{0};

private:
    void Serve()
    {
        while (!Stop) {
            int fd = Master;
            if (Listen >= 0) {
                pollfd p{Listen, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                fd = accept4(Listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
            }
            Session(fd);
            if (Listen >= 0)
                close(fd);
        }
    }
    void Put(int Fd, const Bytes& b)
    {
        for (size_t done = 0; done < b.size();) {
            ssize_t w = write(Fd, b.data() + done, b.size() - done);
            if (w <= 0)
                return;
            done += size_t(w);
        }
    }
    void Session(int Fd)
    {
        sim::Parser parser;
        bool trickling = false;
        uint32_t sent = 0;
        uint8_t buf[4096];
        while (!Stop) {
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                if (trickling && sent < Announced) {
                    Put(Fd, {0x02}); // 20 bytes a second
                    ++sent;
                }
                continue;
            }
            ssize_t n = read(Fd, buf, sizeof buf);
            if (n <= 0)
                return;
            parser.Feed(buf, size_t(n), [&](sim::Parser::Frame& f) {
                ++Requests;
                if (f.Code == 0x1A && !GaveUp) {
                    GaveUp = true;
                    trickling = true;
                    Bytes head{0x02, 0x9A, 0xFF, 0xFF};
                    sim::PutLE(head, Announced, 4);
                    Put(Fd, head);
                    return;
                }
                if (trickling && Finish) {
                    Bytes rest(Announced - sent, 0x02);
                    Bytes whole(Announced, 0x02);
                    sim::PutLE(rest, sim::Crc(whole.data(), whole.size()), 2);
                    Put(Fd, rest);
                } else if (trickling) {
                    Put(Fd, Bytes(5, 0x02));
                }
                trickling = false;
                Bytes payload;
                if (f.Code == 0x0C)
                    payload = {10, 0, 0, 0};
                else if (f.Code == 0x09)
                    payload = Bytes(COMM_SYSINFO_SIZE, 0);
                else if (f.Code == 0x1D)
                    payload = Bytes(40, 0);
                Put(Fd, sim::Encode(uint8_t(f.Code | 0x80), payload));
            });
        }
    }
    uint32_t Announced;
    bool Finish;
    int Listen = -1, Master = -1;
    std::atomic<bool> Stop{false};
    bool GaveUp = false;
    std::thread Thread;
};

class GivenUpReply : public ::testing::TestWithParam<std::tuple<Transport, bool>> {};

} // namespace

// A reply given up in the middle whose rest is start bytes: each of them
// could open a frame whose length field swallows the answers that follow.
// Silence ends such a frame, so the link answers again within two further
// requests without a new connection, and every later request at once;
// also when the peer finishes the frame it was trickling.
TEST_P(GivenUpReply, RestOfStartBytesLeavesTheLinkInStep)
{
    CommInit(nullptr);
    auto [transport, finish] = GetParam();
    // Over TCP the announced 200 MB trickle below the floor rate; over a
    // serial line the 2000 announced take longer than the line needs. A
    // frame to be finished is kept small.
    StartByteTrickler peer(transport, transport == Transport::Tcp && !finish ? 200u << 20 : 2000u, finish);
    ASSERT_FALSE(peer.Target.empty());
    ASSERT_EQ(CommConnect(peer.Target.c_str(), peer.Port), COMM_OK);
    CommSetRXTimeout(0.3);
    void* data;
    uint32_t size;
    // 200 MB are more than any listing: a header its reply cannot have.
    uint32_t given = CommDirectory(&data, &size, "usr:");
    EXPECT_TRUE(given == COMM_NO_REPLY || given == COMM_INVALID_REPLY) << given;
    uint32_t first = CommNOP();
    EXPECT_TRUE(first == COMM_OK || first == COMM_NO_REPLY) << first;
    EXPECT_EQ(CommNOP(), COMM_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(CommNOP(), COMM_OK);
        uint32_t v = 0;
        EXPECT_EQ(CommVersion(&v), COMM_OK);
        EXPECT_EQ(v, 10u);
    }
    CommDisconnect();
    CommSetRXTimeout(5.0);
}

INSTANTIATE_TEST_SUITE_P(Link, GivenUpReply,
                         ::testing::Combine(::testing::Values(Transport::Tcp, Transport::Pty), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Transport, bool>>& i) {
                             return std::string(std::get<0>(i.param) == Transport::Tcp ? "Tcp" : "Pty") +
                                    (std::get<1>(i.param) ? "Finished" : "Abandoned");
                         });
