// LinkConnection: the one open line to a controller, a serial port or a TCP
// connection (a Transport), never both. It moves bytes and knows nothing of
// frames. Every operation but Send runs under the link lock.
#pragma once

#include "libcomm/Transport.h"

#include <cstdint>
#include <memory>

class LinkConnection {
public:
    LinkConnection();
    virtual ~LinkConnection();

    uint32_t OpenSerial(const char* Device, uint32_t Baud);  // 0, 1 or 4
    uint32_t OpenTCP(const char* Host, uint16_t Port);       // 0, 1, 13 or 14
    uint32_t Close();
    // Closes the link but keeps its line held, silent, until Until
    // (ClockSeconds): a frame was cut on it. The next open, and the end of
    // the library, wait for that first (ReleaseHeld).
    void CloseHeld(double Until);
    void ReleaseHeld();
    uint32_t Send(const void* Data, uint32_t Length);        // 0, 3 or 5

    int ReadByte();          // the next byte, or -1
    uint32_t Available();    // bytes ReadByte can hand out now
    // Up to Max bytes that have arrived, at once (the receiver's fast path
    // for payload bytes): the buffered ones first; with the buffer empty the
    // transport reads straight into Dest. 0 when nothing is there (or a
    // failure closed the link).
    uint32_t ReadBlock(uint8_t* Dest, uint32_t Max);
    // Waits at most Ms milliseconds for bytes to arrive; true when the
    // descriptor became readable. Called without the link lock; it only
    // polls a copy of the descriptor.
    static bool WaitData(int Fd, int Ms);
    // The descriptor WaitData may poll, or -1.
    int WaitHandle() const;

    bool IsOpen() const { return Carrier != nullptr; }
    bool IsTCP() const { return Carrier && Carrier->Baud() == 0; }
    // The serial line's speed; 0 on a network link or with none open.
    uint32_t Baud() const { return Carrier ? Carrier->Baud() : 0; }
    // A frame goes out, or is out (On false): should a signal end the
    // process amid it, the serial line is kept silent for the time a
    // controller needs to drop the cut frame (Quiet seconds).
    void FrameSending(bool On, double Quiet)
    {
        if (Carrier)
            Carrier->FrameSending(On ? int(Quiet * 1000.0) + 1 : 0);
    }
    bool KeepsItsSpeed() const { return Carrier && Carrier->KeepsItsSpeed(); }
    double SetRXTimeout(double Seconds);
    double SetTXTimeout(double Seconds);
    double GetRXTimeout() const { return RXTimeout; }
    double GetTXTimeout() const { return TXTimeout; }
    uint32_t TransferTime(uint32_t Bytes) const;  // milliseconds
    // Milliseconds a serial line takes to carry Bytes (ten bits a byte);
    // 0 on a network link. Unlike TransferTime it does not wrap.
    uint32_t LineTime(uint64_t Bytes) const;

private:
    std::unique_ptr<Transport> Carrier;
    std::unique_ptr<Transport> Held;
    double HeldUntil = 0;
    double RXTimeout = 5.0;
    double TXTimeout = 5.0;
    // One read fills this buffer with whatever has arrived; the receiver's
    // byte-by-byte state machine then takes bytes from it without a system
    // call each.
    static constexpr uint32_t BufSize = 65536;
    uint8_t Buf[BufSize];
    uint32_t BufCount = 0;
    uint32_t BufPos = 0;
    bool Refill();
};
