// The serial and TCP carriers of the link.
#include "libcomm/Transport.h"

#include "libcomm/CommState.h"
#include "libcomm/libcomm.h"
#include "libcomm/socket/Socket.h"
#include "virko/ComPort.h"
#include "virko/timer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

std::atomic<bool> PseudoTerminalsAsUarts{false};

class SerialTransport : public Transport {
public:
    explicit SerialTransport(std::unique_ptr<ComPort> aPort) : Port(std::move(aPort)) {}

    uint32_t Send(const uint8_t* Data, uint32_t Length, void (*Sent)(uint32_t)) override
    {
        // In pieces of 256 bytes, so progress follows the line, and an abort
        // cuts the frame within a piece's line time: what the driver still
        // holds goes, so the controller sees the frame end where it was cut.
        for (uint32_t done = 0; done < Length;) {
            if (!WaitForRoom()) {
                Port->TXClear();
                return COMM_WRITE_ERROR;
            }
            unsigned chunk = std::min<uint32_t>(Length - done, 256);
            unsigned written = 0;
            Port->TimedWrite(chunk, Data + done, written);
            if (Port->IsOpen())
                Port->SetTXTimeout(SendTimeout);
            if (written < chunk) {
                Port->TXClear();
                return COMM_WRITE_ERROR;
            }
            done += chunk;
            Sent(chunk);
        }
        return COMM_OK;
    }

    // Waits in short steps until the line takes bytes again: a far end may
    // make room only seconds apart (a pseudo-terminal's reader taking 4 KB at
    // a time at a slow speed), and an abort asked meanwhile cuts the frame at
    // once instead of after that. False on an abort. The piece's write then
    // waits only for what is left of the send time-out.
    bool WaitForRoom()
    {
        SendTimeout = Port->GetTXTimeout();
        const double start = ClockSeconds();
        for (;;) {
            if (AbortAsked())
                return false;
            pollfd pf{Port->Descriptor(), POLLOUT, 0};
            if (::poll(&pf, 1, 50) != 0)
                break;
            if (SendTimeout > 0.0 && ClockSeconds() - start >= SendTimeout)
                break;
        }
        if (SendTimeout > 0.0)
            Port->SetTXTimeout(std::max(SendTimeout - (ClockSeconds() - start), 0.001));
        return true;
    }

    uint32_t Receive(uint8_t* Dest, uint32_t Max) override
    {
        // Only what the driver holds, so the read never waits.
        unsigned n = std::min<unsigned>(Max, Port->RXCount());
        unsigned got = 0;
        if (n > 0)
            Port->TimedRead(n, Dest, got);
        return got;
    }

    int WaitHandle() const override { return Port->Descriptor(); }

    void FrameSending(int QuietMs) override { Port->FrameSending(QuietMs); }

    void SetTimeouts(double RX, double TX) override
    {
        Port->SetRXTimeout(RX);
        Port->SetTXTimeout(TX);
    }

    uint32_t Baud() const override { return Port->GetBaudrate(); }

    bool KeepsItsSpeed() const override
    {
        // Pseudo-terminal ends (136-143) and USB modem-class devices (166)
        // carry bytes at whatever speed their peer writes them.
        struct stat st;
        if (fstat(Port->Descriptor(), &st) != 0 || !S_ISCHR(st.st_mode))
            return false;
        unsigned m = major(st.st_rdev);
        if (m >= 136 && m <= 143)
            return PseudoTerminalsAsUarts.load();
        return m != 166;
    }

private:
    std::unique_ptr<ComPort> Port;
    double SendTimeout = 0;   // the port's own, while a piece's write has less
};

class TcpTransport : public Transport {
public:
    TcpTransport(Socket aSock, double aTX) : Sock(aSock), TX(aTX) {}
    ~TcpTransport() override { Sock.Close(1); }

    uint32_t Send(const uint8_t* Data, uint32_t Length, void (*Sent)(uint32_t)) override
    {
        try {
            // Each chunk waits until the socket can take it; the wait is
            // only made when a send finds the socket full. Chunks are large:
            // how the bytes are split does not show on a TCP stream, and
            // every call costs a trip into the kernel.
            bool full = false;
            for (uint32_t done = 0; done < Length;) {
                if (AbortAsked())
                    return COMM_WRITE_ERROR;
                if (full && !(Sock.Wait(Socket::WaitWrite, TX) & Socket::WaitWrite))
                    return COMM_WRITE_ERROR;
                int n = Sock.Send(Data + done, int(std::min<uint32_t>(Length - done, Chunk)));
                if (n <= 0) {
                    if (full)
                        return COMM_WRITE_ERROR; // writable, yet nothing was taken
                    full = true;
                    continue;
                }
                full = false;
                done += uint32_t(n);
                Sent(uint32_t(n));
            }
        } catch (const Socket::Error&) {
            Failed = true;
            return COMM_WRITE_ERROR;
        }
        return COMM_OK;
    }

    uint32_t Receive(uint8_t* Dest, uint32_t Max) override
    {
        if (Failed || Max == 0)
            return 0;
        try {
            return uint32_t(Sock.Recv(Dest, int(std::min<uint32_t>(Max, 1u << 30))));
        } catch (const Socket::Error&) {
            Failed = true;
            return 0;
        }
    }

    int WaitHandle() const override { return Sock.GetHandle(); }
    void SetTimeouts(double, double aTX) override { TX = aTX; }
    uint32_t Baud() const override { return 0; }

private:
    static constexpr uint32_t Chunk = 1u << 20;  // bytes per send call
    Socket Sock;
    double TX;
};

} // namespace

void TreatPseudoTerminalsAsUarts(bool On) { PseudoTerminalsAsUarts = On; }

std::unique_ptr<Transport> OpenSerialTransport(const char* Device, uint32_t Baud, double RX, double TX,
                                               uint32_t& Result)
{
    auto port = std::make_unique<ComPort>(Device, Baud, 8, 'N', 1, 'M', 'D');
    port->SetBufSize(2048, 2048);
    if (int err = port->Open(); err != 0) {
        Result = COMM_CANNOT_OPEN_PORT;
        port.reset();
        errno = err; // the reason, for the caller (see libcomm.h)
        return nullptr;
    }
    port->DTROn();
    port->SetRXTimeout(RX);
    port->SetTXTimeout(TX);
    Delay(50, 0);
    Result = (port->ModemStatus() & ComPort::MS_CTS) ? COMM_OK : COMM_NO_CONTROLLER;
    return std::make_unique<SerialTransport>(std::move(port));
}

std::unique_ptr<Transport> OpenTcpTransport(const char* Host, uint16_t Port, double TX, uint32_t& Result)
{
    uint32_t address;
    try {
        address = Socket::GetHostAddr(Host);
    } catch (const Socket::Error&) {
        Result = COMM_HOST_NOT_FOUND;
        return nullptr;
    }
    Socket sock;
    try {
        sock = Socket::Create(SOCK_STREAM, IPPROTO_TCP);
        sock.SetNonBlocking();
        sock.SetNoDelay(1);
        sock.Connect(address, Port);
        int ready = sock.Wait(Socket::WaitWrite | Socket::WaitError, TX);
        int err = ready ? sock.GetError() : 0;
        if ((ready & Socket::WaitWrite) && err == 0) {
            Result = COMM_OK;
            return std::make_unique<TcpTransport>(sock, TX);
        }
        if (!ready)
            err = sock.GetError();
        sock.Close(1);
        Result = err == Socket::ErrConnRefused ? COMM_CONNECTION_REFUSED : COMM_NO_CONTROLLER;
    } catch (const Socket::Error&) {
        sock.Close(1);
        Result = COMM_NO_CONTROLLER;
    }
    return nullptr;
}
