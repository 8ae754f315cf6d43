// LinkConnection over ComPort or a non-blocking TCP socket.
#include "libcomm/Link.h"

#include "libcomm/CommState.h"
#include "virko/comport.h"
#include "virko/timer.h"

#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

LinkConnection::LinkConnection() = default;

LinkConnection::~LinkConnection() { Close(); }

bool LinkConnection::IsOpen() const { return Port != nullptr || Sock.IsValid(); }

uint32_t LinkConnection::OpenSerial(const char* Device, uint32_t Baud)
{
    Close();
    Delay(250, 0);
    auto port = std::make_unique<ComPort>(Device, Baud, 8, 'N', 1, 'M', 'D');
    port->SetBufSize(2048, 2048);
    if (port->Open() != 0)
        return COMM_CANNOT_OPEN_PORT;
    Port = std::move(port);
    Port->DTROn();
    Port->SetRXTimeout(RXTimeout);
    Port->SetTXTimeout(TXTimeout);
    Delay(50, 0);
    return (Port->ModemStatus() & ComPort::MS_CTS) ? COMM_OK : COMM_NO_CONTROLLER;
}

uint32_t LinkConnection::OpenTCP(const char* Host, uint16_t TcpPort)
{
    Close();
    Delay(250, 0);
    uint32_t address;
    try {
        address = Socket::GetHostAddr(Host);
    } catch (const Socket::Error&) {
        return COMM_HOST_NOT_FOUND;
    }
    try {
        Sock = Socket::Create(SOCK_STREAM, IPPROTO_TCP);
        Sock.SetNonBlocking();
        Sock.SetNoDelay(1);
        Sock.Connect(address, TcpPort);
        int ready = Sock.Wait(Socket::WaitWrite | Socket::WaitError, TXTimeout);
        int err = ready ? Sock.GetError() : 0;
        if ((ready & Socket::WaitWrite) && err == 0) {
            BufCount = BufPos = 0;
            return COMM_OK;
        }
        if (!ready)
            err = Sock.GetError();
        Sock.Close(1);
        return err == Socket::ErrConnRefused ? COMM_CONNECTION_REFUSED : COMM_NO_CONTROLLER;
    } catch (const Socket::Error&) {
        Sock.Close(1);
        return COMM_NO_CONTROLLER;
    }
}

uint32_t LinkConnection::Close()
{
    Port.reset();
    Sock.Close(1);
    BufCount = BufPos = 0;
    return COMM_OK;
}

uint32_t LinkConnection::Send(const void* Data, uint32_t Length)
{
    const auto* p = static_cast<const uint8_t*>(Data);
    if (Length == 0)
        return COMM_OK;
    if (Port) {
        for (uint32_t done = 0; done < Length;) {
            unsigned chunk = std::min<uint32_t>(Length - done, 256);
            unsigned written = 0;
            Port->TimedWrite(chunk, p + done, written);
            if (written < chunk) {
                Port->TXClear();
                return COMM_WRITE_ERROR;
            }
            done += chunk;
            ProgressSent(chunk);
        }
        return COMM_OK;
    }
    if (!Sock.IsValid())
        return COMM_PORT_CLOSED;
    try {
        // Each chunk waits until the socket can take it; the wait is only
        // made when a send finds the socket full, which is the same rule
        // without a system call per chunk. Chunks are large: how the bytes
        // are split between send calls does not show on a TCP stream, and
        // every call costs a trip into the kernel.
        bool full = false;
        for (uint32_t done = 0; done < Length;) {
            if (full && !(Sock.Wait(Socket::WaitWrite, TXTimeout) & Socket::WaitWrite))
                return COMM_WRITE_ERROR;
            int n = Sock.Send(p + done, int(std::min<uint32_t>(Length - done, TcpChunk)));
            if (n <= 0) {
                if (full)
                    return COMM_WRITE_ERROR; // writable, yet nothing was taken
                full = true;
                continue;
            }
            full = false;
            done += uint32_t(n);
            ProgressSent(uint32_t(n));
        }
    } catch (const Socket::Error&) {
        Sock.Close(1);
        return COMM_WRITE_ERROR;
    }
    return COMM_OK;
}

// One read of what has arrived (up to the buffer's size) into Buf; false (and the link closed) on a
// socket error.
bool LinkConnection::Refill()
{
    try {
        BufCount = uint32_t(Sock.Recv(Buf, sizeof Buf));
        BufPos = 0;
        return true;
    } catch (const Socket::Error&) {
        Close();
        return false;
    }
}

int LinkConnection::ReadByte()
{
    if (Port)
        return Port->TimedReceive();
    if (!Sock.IsValid())
        return -1;
    if (BufPos >= BufCount && (!Refill() || BufCount == 0))
        return -1;
    return Buf[BufPos++];
}

uint32_t LinkConnection::Available()
{
    if (Port)
        return Port->RXCount();
    if (!Sock.IsValid())
        return 0;
    if (BufPos < BufCount)
        return BufCount - BufPos;
    if (!Refill())
        return 0;
    return BufCount;
}

uint32_t LinkConnection::ReadBlock(uint8_t* Dest, uint32_t Max)
{
    if (Port) {
        unsigned n = std::min<unsigned>(Max, Port->RXCount());
        unsigned got = 0;
        if (n > 0)
            Port->TimedRead(n, Dest, got);
        return got;
    }
    if (BufPos < BufCount) {
        uint32_t n = std::min(Max, BufCount - BufPos);
        std::copy(Buf + BufPos, Buf + BufPos + n, Dest);
        BufPos += n;
        return n;
    }
    if (!Sock.IsValid() || Max == 0)
        return 0;
    // Large payloads go from the socket to their place without passing
    // through Buf.
    try {
        return uint32_t(Sock.Recv(Dest, int(std::min<uint32_t>(Max, 1u << 30))));
    } catch (const Socket::Error&) {
        Close();
        return 0;
    }
}

int LinkConnection::WaitHandle() const { return Sock.IsValid() ? Sock.GetHandle() : -1; }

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
    Delay(unsigned(Ms), 0); // nothing to wait for on a broken descriptor
    return false;
}

double LinkConnection::SetRXTimeout(double Seconds)
{
    double old = RXTimeout;
    RXTimeout = Seconds;
    if (Port)
        Port->SetRXTimeout(Seconds);
    return old;
}

double LinkConnection::SetTXTimeout(double Seconds)
{
    double old = TXTimeout;
    TXTimeout = Seconds;
    if (Port)
        Port->SetTXTimeout(Seconds);
    return old;
}

uint32_t LinkConnection::TransferTime(uint32_t Bytes) const
{
    if (Port)
        return Bytes * 10000u / Port->GetBaudrate();
    return 5000;
}

uint32_t LinkConnection::LineTime(uint64_t Bytes) const
{
    if (!Port || Port->GetBaudrate() == 0)
        return 0;
    return uint32_t(std::min<uint64_t>(Bytes * 10000u / Port->GetBaudrate(), UINT32_MAX));
}
