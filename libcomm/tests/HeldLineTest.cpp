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

// A controller at the far end of a serial line that keeps its speed: a
// UART's transmitter, which puts each byte on the line a byte time after
// the one before it, never sooner. This end keeps the line's own schedule,
// not its thread's: each byte is due a byte time after the one before it
// was due, and every byte due by the time the thread runs goes out in one
// write, as a UART's receive buffer holds the bytes the line brought while
// its reader was away. So a busy machine that runs this thread late never
// slows the line down (a long reply still takes its line time), nor lets a
// byte arrive sooner than the line could bring it. A reply's start byte is
// due no sooner after the request was seen than the request's bytes and
// its own take on the line. It answers NOP, Version, system and
// file-system information and input reads ("DIA" 1, "DIB" 2).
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
    // The Nth request from now finds a capture of link traffic already on
    // its way: a reply of its own code (another content, where the code has
    // one) and an input read's reply of the value 7, on the line right after
    // the last byte this end sent, so before the request could reach it.
    // Its own answer follows.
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
    // The line time of N bytes.
    double LineSeconds(double N) const { return N * ByteTime; }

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
            // Due right after the last byte sent: it was on the line before
            // the request could have reached this end.
            Queue(Answer(F.Code, F.Payload, true), 0);
            Queue(Answer(0x11, {}, true), 0);
        }
        // The request's bytes cross the line, then the reply's start byte.
        size_t requestBytes = 4 + F.Payload.size() + 2;
        Queue(Answer(F.Code, F.Payload, false), Seen + double(requestBytes + 1) * ByteTime);
    }

    // Writes every byte due by now in one write; when the next one is due
    // (1e300: none queued).
    double WriteDue()
    {
        std::lock_guard<std::mutex> g(Lock);
        double now = ClockSeconds(), due = LastDue;
        uint8_t batch[4096];
        size_t n = 0;
        for (; n < Out.size() && n < sizeof batch; ++n) {
            double next = std::max(due + ByteTime, Out[n].NotBefore);
            if (next > now)
                break;
            batch[n] = Out[n].Byte;
            due = next;
        }
        if (n) {
            ssize_t w = write(Master, batch, n);
            if (w <= 0)
                return now + 0.001;  // the host's buffer is full
            for (ssize_t i = 0; i < w; ++i) {
                LastDue = std::max(LastDue + ByteTime, Out.front().NotBefore);
                Out.pop_front();
            }
        }
        return Out.empty() ? 1e300 : std::max(LastDue + ByteTime, Out.front().NotBefore);
    }

    void Serve()
    {
        sim::Parser parser;
        uint8_t buf[4096];
        while (!Stop) {
            double wait = std::clamp(WriteDue() - ClockSeconds(), 0.0, 0.05);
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
    double LastDue = -1e9;  // when the last byte sent was due on the line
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
// would take the captured value. The fence's own reply, coming as soon as
// the line can bring it, must end it, and leave the line held to its speed:
// the rows run in this order on one connection, so that a hold that refused
// the first row's genuine reply as too early (and so learned the line to be
// faster than its speed) lets the second row's capture through.
// No read takes a value not its own, and the link comes back within the
// bound libcomm.h states: 20 R and a second once the line has carried what
// was on its way. Reads may fail on the way (a capture whose frames show
// the step false, a fence of the long system-information reply waiting
// behind one), as a link coming back does.
TEST(LineHeldToItsSpeed, AFenceEndsADoubtOnlyWithAReplyThatCanBeItsOwn)
{
    // A slow line, where a fence's six bytes take 47 ms: the peer keeps the
    // line's schedule, so a capture's start byte is due on the line before
    // the fence's bytes could have crossed it, however late either thread
    // runs, and the host's reader, when it runs late, takes the bytes the
    // line brought meanwhile with it.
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
        CommSetRXTimeout(0.3);
        peer.Drop(0x09);
        uint8_t info[COMM_SYSINFO_SIZE];
        EXPECT_EQ(CommSysInfo(info), COMM_NO_REPLY);
        ASSERT_EQ(CommConnect(peer.Path.c_str(), Baud), COMM_OK);
        // Long enough for any fence's reply (the system information's
        // takes 1.5 s) and the reads at this speed.
        const double R = 2.0;
        CommSetRXTimeout(R);
        if (row.capture)
            peer.CaptureAhead(3);  // the third fence, the last of the doubt
        // What the line may still carry: a capture and the reply behind it.
        const double until = ClockSeconds() + peer.LineSeconds(2 * (COMM_SYSINFO_SIZE + 30)) + 20 * R + 1;
        uint32_t rc, v;
        int reads = 0;
        do {
            ++reads;
            v = 0;
            rc = CommGetDI("DIB", &v);
            if (rc == COMM_OK)
                EXPECT_EQ(v, 2u) << "read " << reads;
            else
                EXPECT_EQ(rc, COMM_NO_REPLY) << "read " << reads;
        } while (rc != COMM_OK && ClockSeconds() < until);
        EXPECT_EQ(rc, COMM_OK) << "not back after " << reads << " reads";
        v = 0;
        EXPECT_EQ(CommGetDI("DIA", &v), COMM_OK);
        EXPECT_EQ(v, 1u);
        ASSERT_TRUE(peer.Drained(5.0));
    }
}
