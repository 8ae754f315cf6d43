// ComPort: a serial port on a termios device.
//
// Configured when constructed, opened and closed explicitly. Byte and block
// transfers with and without time-outs, modem lines, queue counts, error
// counters and a timed break.
//
// Time-outs: a timed read ends when all bytes are there, when the receive
// time-out has passed in total, or when the gap between two bytes exceeds it;
// a time-out of 0.0 switches the limit off. A timed write ends when done or
// after the transmit time-out. A peer that hung up (the other end of a
// pseudo-terminal closed) ends reads and writes at once as errors.
//
// Pseudo-terminals have no modem lines: where the device does not support
// them, raising or lowering a line does nothing and the modem status reports
// the fallback set by SetNoModemStatus (CTS and DSR present by default).
#pragma once

#include "virko/object.h"
#include "virko/String.h"

#include <cstdint>
#include <string>

struct ComPortRecord;

// A persistent-object class in form only: a port is never stored.
class ComPort : public Streamable {
public:
    // Modem status bits.
    enum { MS_CTS = 0x10, MS_DSR = 0x20, MS_RING = 0x40, MS_RLSD = 0x80 };

    // A one-character name that is a decimal digit n stands for "COMn", which
    // on this platform is the device /dev/ttyS(n-1). Other names are device paths.
    ComPort(const String& Name, uint32_t Baudrate, uint8_t DataBits, char Parity,
            uint8_t StopBits, char Connection, char XonXoff);
    ~ComPort() override;
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    int IsOpen() const;
    virtual int Open();  // 0, else the system's error code
    virtual void Close();

    void SetBufSize(uint16_t RXSize, uint16_t TXSize);
    void SetRXTimeout(double aRXTimeout);
    void SetTXTimeout(double aTXTimeout);
    double GetRXTimeout() const { return RXTimeout; }
    double GetTXTimeout() const { return TXTimeout; }

    void DTROn();
    void DTROff();
    void RTSOn();
    void RTSOff();
    uint8_t ModemStatus();

    unsigned RXCount();
    unsigned TXCount();
    unsigned TXFree();
    void RXClear();
    void TXClear();
    // A frame goes out (QuietMs > 0: the line must stay silent that long
    // should a signal end the process before it is out), or is out (0).
    void FrameSending(int QuietMs);
    // Receive overflow, transmit queue full, overrun, break, framing, parity.
    const uint16_t* GetErrorCounters() const;

    virtual int Receive();               // waits; -1 only when the peer hung up
    virtual int Send(uint8_t Byte);      // the byte or -1
    virtual int TimedReceive();          // the byte or -1 after the receive time-out
    virtual int TimedSend(uint8_t Byte); // the byte or -1 after the transmit time-out
    virtual void TimedRead(unsigned Count, void* Buf, unsigned& BytesRead);
    virtual void TimedWrite(unsigned Count, const void* Buf, unsigned& BytesWritten);
    int SendBreak(double Duration);

    const String& GetName() const { return Name; }
    uint32_t GetBaudrate() const { return Baudrate; }
    // The device path opened for Name.
    std::string DevicePath() const;
    // The open device's descriptor, for waiting on it with poll; -1 when closed.
    int Descriptor() const;

    // Why Device could not be opened (Err, the system's code), for a message:
    // the device, the system's reason and what it means for a port (busy, not
    // there, or who has access to it).
    static std::string OpenFailureText(const std::string& Device, int Err);

    // Modem status reported where the device has no modem lines.
    static void SetNoModemStatus(uint8_t Status);

private:
    int ReadSome(uint8_t* Buf, unsigned Count);
    void CountError(int Index);
    void TakeErrors();

    ComPortRecord* Handle;
    String Name;
    uint32_t Baudrate;
    uint8_t DataBits;
    char Parity;
    uint8_t StopBits;
    char Connection;
    char XonXoff;
    uint16_t RXQueue = 512;
    uint16_t TXQueue = 512;
    double RXTimeout = 5.0;
    double TXTimeout = 5.0;
};
