// LinkConnection: the one open line to a controller, a serial port or a TCP
// connection, never both. It moves bytes and knows nothing of frames. Every
// operation but Send runs under the link lock.
#pragma once

#include "libcomm/socket/tinysock.h"

#include <cstdint>
#include <memory>

class ComPort;

class LinkConnection {
public:
    LinkConnection();
    virtual ~LinkConnection();

    uint32_t OpenSerial(const char* Device, uint32_t Baud);  // 0, 1 or 4
    uint32_t OpenTCP(const char* Host, uint16_t Port);       // 0, 1, 13 or 14
    uint32_t Close();
    uint32_t Send(const void* Data, uint32_t Length);        // 0, 3 or 5

    int ReadByte();          // the next byte, or -1
    uint32_t Available();    // bytes ReadByte can hand out now
    // Up to Max of the bytes available now, copied at once (the receiver's
    // fast path for payload bytes). Never more than Available reported.
    uint32_t ReadBlock(uint8_t* Dest, uint32_t Max);
    // Waits at most Ms milliseconds for bytes to arrive. Called without the
    // link lock; it only polls a copy of the descriptor.
    static void WaitData(int Fd, int Ms);
    // The descriptor WaitData may poll, or -1.
    int WaitHandle() const;

    bool IsOpen() const;
    double SetRXTimeout(double Seconds);
    double SetTXTimeout(double Seconds);
    double GetRXTimeout() const { return RXTimeout; }
    double GetTXTimeout() const { return TXTimeout; }
    uint32_t TransferTime(uint32_t Bytes) const;  // milliseconds

private:
    std::unique_ptr<ComPort> Port;
    Socket Sock;
    double RXTimeout = 5.0;
    double TXTimeout = 5.0;
    uint8_t Buf[2048];
    uint32_t BufCount = 0;
    uint32_t BufPos = 0;
    bool Refill();
};
