// LinkConnection over a serial or a TCP transport.
#include "libcomm/LinkConnection.h"

#include "libcomm/CommState.h"
#include "virko/timer.h"

#include <algorithm>
#include <poll.h>

LinkConnection::LinkConnection() = default;

LinkConnection::~LinkConnection()
{
    // Close leaves Held alone, so ReleaseHeld follows it and may block here until HeldUntil has
    // passed.
    Close();
    ReleaseHeld();
}

uint32_t LinkConnection::OpenSerial(const char* Device, uint32_t Baud)
{
    Close();
    ReleaseHeld();
    Delay(250, 0);
    uint32_t rc;
    // A serial port without CTS gives COMM_NO_CONTROLLER and still a carrier, so IsOpen can be
    // true after a non-zero result.
    Carrier = OpenSerialTransport(Device, Baud, RXTimeout, TXTimeout, rc);
    return rc;
}

uint32_t LinkConnection::OpenTCP(const char* Host, uint16_t TcpPort)
{
    Close();
    ReleaseHeld();
    Delay(250, 0);
    uint32_t rc;
    Carrier = OpenTcpTransport(Host, TcpPort, TXTimeout, rc);
    return rc;
}

uint32_t LinkConnection::Close()
{
    Carrier.reset();
    BufCount = BufPos = 0;
    return COMM_OK;
}

void LinkConnection::CloseHeld(double Until)
{
    // There is one Held slot: an earlier line must serve out its silence before the move below
    // replaces it.
    ReleaseHeld();
    Held = std::move(Carrier);
    HeldUntil = Until;
    BufCount = BufPos = 0;
}

void LinkConnection::ReleaseHeld()
{
    if (!Held)
        return;
    // Sleeps in steps of at most 101 ms and reads the clock again after each: 250 ms left gives
    // about 101, 101 and 49. The added 1 keeps a remainder under a millisecond from becoming a
    // zero delay.
    for (double now = ClockSeconds(); now < HeldUntil; now = ClockSeconds())
        Delay(uint32_t(std::min(100.0, (HeldUntil - now) * 1000.0)) + 1, 0);
    Held.reset();
}

uint32_t LinkConnection::Send(const void* Data, uint32_t Length)
{
    if (Length == 0)
        return COMM_OK;
    if (!Carrier)
        return COMM_PORT_CLOSED;
    uint32_t rc = Carrier->Send(static_cast<const uint8_t*>(Data), Length, ProgressSent);
    // Closing destroys Carrier, so this check comes after its last use; rc still reports the
    // send's own result.
    if (Carrier->Broken())
        Close();
    return rc;
}

// One read of what has arrived (up to the buffer's size) into Buf; false
// (and the link closed) on a failure.
bool LinkConnection::Refill()
{
    BufPos = 0;
    BufCount = Carrier->Receive(Buf, sizeof Buf);
    if (!Carrier->Broken())
        return true;
    Close();
    return false;
}

int LinkConnection::ReadByte()
{
    if (!Carrier)
        return -1;
    // Refill also succeeds when nothing has arrived, hence the separate test for an empty buffer.
    if (BufPos >= BufCount && (!Refill() || BufCount == 0))
        return -1;
    return Buf[BufPos++];
}

uint32_t LinkConnection::Available()
{
    if (!Carrier)
        return 0;
    if (BufPos < BufCount)
        return BufCount - BufPos;
    if (!Refill())
        return 0;
    return BufCount;
}

uint32_t LinkConnection::ReadBlock(uint8_t* Dest, uint32_t Max)
{
    // Buffered bytes go out alone, even when fewer than Max: with 10 buffered and Max 100 this
    // returns 10, and the next call reads the transport. Mixing in newer bytes first would break
    // their order.
    if (BufPos < BufCount) {
        uint32_t n = std::min(Max, BufCount - BufPos);
        std::copy(Buf + BufPos, Buf + BufPos + n, Dest);
        BufPos += n;
        return n;
    }
    if (!Carrier || Max == 0)
        return 0;
    // Large payloads go from the transport to their place without passing
    // through Buf.
    uint32_t got = Carrier->Receive(Dest, Max);
    if (Carrier->Broken())
        Close();
    return got;
}

int LinkConnection::WaitHandle() const { return Carrier ? Carrier->WaitHandle() : -1; }

bool LinkConnection::WaitData(int Fd, int Ms)
{
    if (Fd < 0) {
        Delay(unsigned(Ms), 0);
        return false;
    }
    pollfd p{Fd, POLLIN, 0};
    if (::poll(&p, 1, Ms) <= 0)
        return false;
    if (p.revents & POLLIN)
        return true;
    // poll returns at once for an error or hang-up, so without this delay a caller's loop would
    // spin.
    Delay(unsigned(Ms), 0); // nothing to wait for on a broken descriptor
    return false;
}

double LinkConnection::SetRXTimeout(double Seconds)
{
    double old = RXTimeout;
    RXTimeout = Seconds;
    if (Carrier)
        Carrier->SetTimeouts(RXTimeout, TXTimeout);
    return old;
}

double LinkConnection::SetTXTimeout(double Seconds)
{
    double old = TXTimeout;
    TXTimeout = Seconds;
    if (Carrier)
        Carrier->SetTimeouts(RXTimeout, TXTimeout);
    return old;
}

uint32_t LinkConnection::TransferTime(uint32_t Bytes) const
{
    uint32_t baud = Carrier ? Carrier->Baud() : 0;
    // Ten bits a byte and 1000 ms a second give the factor 10000: 960 bytes at 9600 baud take 1000
    // ms. Without a baud rate the answer is a flat 5000.
    return baud ? Bytes * 10000u / baud : 5000;
}

uint32_t LinkConnection::LineTime(uint64_t Bytes) const
{
    uint32_t baud = Carrier ? Carrier->Baud() : 0;
    // Bytes is 64 bits wide, so the product is too; the cap keeps the narrowing cast from wrapping
    // a long time into a short one.
    return baud ? uint32_t(std::min<uint64_t>(Bytes * 10000u / baud, UINT32_MAX)) : 0;
}
