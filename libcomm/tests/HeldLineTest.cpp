// The link over a serial line that keeps its speed, end to end: the
// receiver's read times and each request's own bytes hold a fence that is
// to end a doubt to what the line can have carried since it went out. The
// line is a pseudo-terminal taken for a UART's, its far end a peer that
// gives every byte the line time a UART would.
#include "libcomm/libcomm.h"
#include "libcomm/Transport.h"
#include "sim/simcodec.h"
#include "virko/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>

using sim::Bytes;

namespace {

// A controller at the far end of a serial line that keeps its speed. Each
// byte it writes comes at least a byte time after the one before it, never
// sooner to make up for a late one, and a reply's start byte no sooner
// after the request was seen than the request's bytes and its own take on
// the line. It answers NOP, Version, system and file-system information and
// input reads ("DIA" 1, "DIB" 2).
class PacedPeer {
public:
    explicit PacedPeer(uint32_t Baud) : ByteTime(10.0 / Baud)
    {
        char name[128];
        if (openpty(&Master, &Slave, name, nullptr, nullptr) != 0)
            return;
        // The slave stays open here, so the host's reopen hangs nothing up.
        // No byte crosses before the host has set the line up (raw): this
        // end only answers.
        fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
        Path = name;
        Thread = std::thread([this] { Serve(); });
    }
    ~PacedPeer()
    {
        Stop = true;
        if (Thread.joinable())
            Thread.join();
        for (int fd : {Master, Slave})
            if (fd >= 0)
                close(fd);
    }

    std::string Path;

    // The next request of Code gets no answer.
    void Drop(uint8_t Code)
    {
        std::lock_guard<std::mutex> g(Lock);
        Dropping = Code;
    }
    // The Nth request from now finds, already on its way, a capture of link
    // traffic: a reply of its own code (another content, where the code has
    // one) and an input read's reply of the value 7. Its own answer follows.
    void CaptureAhead(int Nth)
    {
        std::lock_guard<std::mutex> g(Lock);
        CaptureIn = Nth;
    }
    // Waits until every byte queued has gone out; false after Seconds.
    bool Drained(double Seconds)
    {
        for (double end = ClockSeconds() + Seconds; ClockSeconds() < end; Delay(10, 0)) {
            std::lock_guard<std::mutex> g(Lock);
            if (Out.empty())
                return true;
        }
        return false;
    }

private:
    struct Pending {
        uint8_t Byte;
        double NotBefore;
    };

    static Bytes Answer(uint8_t Code, const Bytes& Request, bool Captured)
    {
        switch (Code) {
        case 0x41: return sim::Encode(0xC1, {});
        case 0x0C: return sim::Encode(0x8C, {uint8_t(Captured ? 7 : 10), 0, 0, 0});
        case 0x09: return sim::Encode(0x89, Bytes(COMM_SYSINFO_SIZE, Captured ? 7 : 0));
        case 0x1D: return sim::Encode(0x9D, Bytes(40, Captured ? 7 : 0));
        case 0x11: {
            Bytes p(Request.begin(), Request.begin() + std::min<size_t>(16, Request.size()));
            p.resize(16, 0);
            sim::PutLE(p, 0, 4);  // no hardware error
            sim::PutLE(p, Captured ? 7 : std::strcmp(reinterpret_cast<const char*>(p.data()), "DIB") == 0 ? 2 : 1, 4);
            return sim::Encode(0x91, p);
        }
        default: return sim::Encode(0xC0, {9, 0, 0, 0});
        }
    }

    void Queue(const Bytes& B, double NotBefore)
    {
        for (uint8_t b : B)
            Out.push_back({b, NotBefore});
    }

    void Handle(const sim::Parser::Frame& F, double Seen)
    {
        std::lock_guard<std::mutex> g(Lock);
        if (F.Code == Dropping) {
            Dropping = 0xFF;
            return;
        }
        if (CaptureIn > 0 && --CaptureIn == 0) {
            // Its start byte comes at once: it was on the line before the
            // request could have reached this end.
            Queue(Answer(F.Code, F.Payload, true), 0);
            Queue(Answer(0x11, {}, true), 0);
        }
        // The request's bytes cross the line, then the reply's start byte.
        size_t requestBytes = 4 + F.Payload.size() + 2;
        Queue(Answer(F.Code, F.Payload, false), Seen + double(requestBytes + 1) * ByteTime);
    }

    void Serve()
    {
        sim::Parser parser;
        double lastWrite = -1e9;
        uint8_t buf[4096];
        while (!Stop) {
            double due = 1e300;
            {
                std::lock_guard<std::mutex> g(Lock);
                if (!Out.empty())
                    due = std::max(lastWrite + ByteTime, Out.front().NotBefore);
            }
            double now = ClockSeconds();
            if (due <= now) {
                uint8_t b;
                {
                    std::lock_guard<std::mutex> g(Lock);
                    b = Out.front().Byte;
                }
                if (write(Master, &b, 1) == 1) {
                    lastWrite = ClockSeconds();
                    std::lock_guard<std::mutex> g(Lock);
                    Out.pop_front();
                } else {
                    Delay(1, 0);  // the host's buffer is full
                }
                continue;
            }
            double wait = std::min(due - now, 0.05);
            timespec ts{0, long(wait * 1e9)};
            pollfd p{Master, POLLIN, 0};
            if (ppoll(&p, 1, &ts, nullptr) <= 0 || !(p.revents & POLLIN))
                continue;
            ssize_t n = read(Master, buf, sizeof buf);
            if (n <= 0)
                continue;
            double seen = ClockSeconds();
            parser.Feed(buf, size_t(n), [&](sim::Parser::Frame& f) { Handle(f, seen); });
        }
    }

    const double ByteTime;
    int Master = -1, Slave = -1;
    std::atomic<bool> Stop{false};
    std::thread Thread;
    std::mutex Lock;
    std::deque<Pending> Out;
    uint8_t Dropping = 0xFF;
    int CaptureIn = 0;
};

// The host takes pseudo-terminals for UARTs' lines while it lives; its link
// is closed when it goes, however the row ends.
struct PseudoTerminalsAsUarts {
    PseudoTerminalsAsUarts() { TreatPseudoTerminalsAsUarts(true); }
    ~PseudoTerminalsAsUarts()
    {
        CommDisconnect();
        TreatPseudoTerminalsAsUarts(false);
        CommSetRXTimeout(5.0);
    }
};

} // namespace

// A reply lost and the same port opened again leave the link in doubt: the
// first fence's reply is found out of step, and the next two fences, each
// answered in step, are to end the doubt. A capture of link traffic already
// on its way when the last of them goes, a reply of its code followed by an
// input read's, must not end it: were it taken, the read after the fence
// would take the captured value or fail. The fence's own reply, coming as
// soon as the line can bring it, must end it, and leave the line held to
// its speed: the rows run in this order on one connection, so that a hold
// that refused the first row's genuine reply as too early (and so learned
// the line to be faster than its speed) lets the second row's capture
// through.
// With the capture the read may fail (the frames it brings show the step
// false, and the fences that takes are more than one request sends); the
// next succeeds.
TEST(LineHeldToItsSpeed, AFenceEndsADoubtOnlyWithAReplyThatCanBeItsOwn)
{
    // A slow line: the host's and the peer's threads, however busy the
    // machine, bring a capture's start byte in well within the 47 ms that a
    // fence's six bytes take at this speed.
    constexpr uint32_t Baud = 1200;
    CommInit(nullptr);
    PacedPeer peer(Baud);
    ASSERT_FALSE(peer.Path.empty());
    PseudoTerminalsAsUarts seam;
    // Opened at another speed first: a pty's path comes back in use, and a
    // line opened at the speed it last had keeps what an earlier one owed.
    ASSERT_EQ(CommConnect(peer.Path.c_str(), 19200), COMM_OK);
    ASSERT_EQ(CommConnect(peer.Path.c_str(), Baud), COMM_OK);
    const struct {
        const char* what;
        bool capture;
    } rows[] = {
        {"the fence's own reply as soon as the line can bring it", false},
        {"a capture of its code already on its way, then its own reply", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The lost reply is a system-information read's: its code stays
        // owed, so no fence is of that long reply.
        CommSetRXTimeout(0.3);
        peer.Drop(0x09);
        uint8_t info[COMM_SYSINFO_SIZE];
        EXPECT_EQ(CommSysInfo(info), COMM_NO_REPLY);
        ASSERT_EQ(CommConnect(peer.Path.c_str(), Baud), COMM_OK);
        // Long enough for any fence's reply and the reads at this speed.
        CommSetRXTimeout(2.0);
        if (row.capture)
            peer.CaptureAhead(3);  // the third fence, the last of the doubt
        uint32_t v = 0;
        uint32_t rc = CommGetDI("DIB", &v);
        if (row.capture && rc == COMM_NO_REPLY)
            rc = CommGetDI("DIB", &v);
        EXPECT_EQ(rc, COMM_OK);
        EXPECT_EQ(v, 2u);
        v = 0;
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_OK);
        EXPECT_EQ(v, 1u);
        ASSERT_TRUE(peer.Drained(5.0));
    }
}
