// One serial communication port on termios: its parameters, opening and
// configuring the device, single-byte and block transfers with time-outs,
// the DTR and RTS lines, the break state and the line-error counters.
//
// "COMn" names the device in $V560_COMn when that is set, else /dev/ttyS(n-1);
// a name that starts with "/" is a device path itself. The class lives in
// the namespace term: the foundation library's port of the link (another
// class of the same name, with other results) is linked into the terminal too. Operations that can
// fail return 0 or the system error code (errno); a port held by another
// program gives 5, as the terminal has always reported it.
#pragma once

#include <cstdint>
#include <termios.h>

#include "wlib/string.h"

namespace term {

struct ComHandle;

class ComPort {
public:
    struct Counters {
        uint16_t RXOverruns = 0, TXFull = 0, Overruns = 0, Breaks = 0, FramingErrors = 0, ParityErrors = 0;
    };
    // The running totals of line errors that a serial driver keeps since the
    // device was set up.
    struct LineTotals {
        uint32_t BufferOverruns = 0, Overruns = 0, Breaks = 0, FramingErrors = 0, ParityErrors = 0;
    };
    enum { AccessDenied = 5 };

    ComPort(const WString& name, uint32_t baudrate, uint8_t dataBits, char parity, uint8_t stopBits,
            char connection, char xonXoff);
    virtual ~ComPort();
    ComPort(const ComPort&) = delete;
    ComPort& operator=(const ComPort&) = delete;

    bool IsOpen() const;
    int Open();
    void Close();
    void SetBufSize(uint16_t rxSize, uint16_t txSize);
    int SetRXTimeout(double seconds);
    int SetTXTimeout(double seconds);
    int DTROn();
    int DTROff();
    int RTSOn();
    int RTSOff();
    int RXCount(uint32_t& count);
    uint32_t TXCount();
    uint32_t TXFree();
    int RXClear();
    int TXClear();
    int Receive();
    int Send(uint8_t byte);
    int TimedReceive();
    int TimedSend(uint8_t byte);
    void TimedRead(void* buf, uint32_t count, uint32_t& done);
    void TimedWrite(const void* buf, uint32_t count, uint32_t& done);
    // Waits up to ms for received bytes (the receive loop's idle wait).
    void WaitRX(int ms);
    void SendBreak(double seconds);
    uint32_t ModemStatus();
    const Counters& Errors() const;
    static WString ErrorText(int code);
    // Why the last Open failed (its result code): the device and the
    // system's reason where the device could not be opened, else ErrorText.
    WString OpenFailureText(int code) const;

    // The device that a port name stands for.
    static WString DevicePath(const WString& name);
    // The line settings of Open applied to t: a pure function, so that the
    // frame settings can be checked without a real line. False for a speed,
    // parity, stop-bit count or connection letter that the port cannot take.
    static bool MakeTermios(termios& t, uint32_t baudrate, uint8_t dataBits, char parity, uint8_t stopBits,
                            char connection, char xonXoff);

    WString Name;
    uint32_t Baudrate;
    uint8_t DataBits;
    char Parity;
    uint8_t StopBits;
    char Connection;
    char XonXoff;
    uint16_t RXQueue = 512;
    uint16_t TXQueue = 512;
    double RXTimeout = 0.5;
    double TXTimeout = 0.5;

protected:
    // Reads the driver's line-error totals: 0, or the error code of a device
    // that keeps none (a pseudo-terminal).
    virtual int ReadLineTotals(LineTotals& totals);

private:
    // Counts each kind of line error that occurred since the last look, once,
    // as the error state of a line is read and cleared.
    void UpdateErrors();
    // One read or write of up to n bytes within ms; the bytes moved.
    uint32_t ReadWithin(uint8_t* buf, uint32_t n, int ms);
    uint32_t WriteWithin(const uint8_t* buf, uint32_t n, int ms);
    ComHandle* H;
};

}  // namespace term
