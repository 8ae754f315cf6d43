// Socket: a thin value class over one BSD socket handle.
//
// Every failing call throws Socket::Error with the call's name, a readable
// text of the error code, the code, the source file and the line. Error codes
// are given in the numbering the controller tools have always shown
// (10061 connection refused, 11001 host not found, ...), so texts and
// comparisons stay the same on every platform.
//
// Addresses and ports are in host byte order; an address is a 32-bit number
// whose most significant byte is the first octet. Copying a Socket copies the
// handle; only Close closes it.
#pragma once

#include <cstdint>
#include <string>

class Socket {
public:
    struct Error {
        std::string Text;  // "<call>: <error text> (<code>)"
        const char* File;
        int Line;
        int Code;
        const char* what() const { return Text.c_str(); }
    };

    enum { WaitRead = 1, WaitWrite = 2, WaitError = 4 };
    // Error codes of this interface.
    enum {
        ErrInvalid = 10022, ErrWouldBlock = 10035, ErrNotSocket = 10038, ErrAddrInUse = 10048,
        ErrAddrNotAvail = 10049, ErrNetDown = 10050, ErrNetUnreach = 10051, ErrNetReset = 10052,
        ErrConnAborted = 10053, ErrConnReset = 10054, ErrNoBufs = 10055, ErrTimedOut = 10060,
        ErrConnRefused = 10061, ErrHostDown = 10064, ErrHostUnreach = 10065,
        ErrHostNotFound = 11001, ErrTryAgain = 11002, ErrNoRecovery = 11003, ErrNoData = 11004,
    };

    Socket() = default;
    explicit Socket(int aHandle) : Handle(aHandle) {}

    static Socket Create(int Type, int Protocol);
    void Bind(uint32_t Address, uint16_t Port);
    void Connect(uint32_t Address, uint16_t Port);
    void Listen(int Backlog);
    Socket Accept(uint32_t* Address = nullptr, uint16_t* Port = nullptr);
    int Send(const void* Buf, int Length);
    int Recv(void* Buf, int Size);
    void SendTo(uint32_t Address, uint16_t Port, const void* Buf, int Length);
    // One datagram; 0 when none is waiting. The sender's address when asked.
    int RecvFrom(void* Buf, int Size, uint32_t* Address = nullptr, uint16_t* Port = nullptr);
    void Close(int Quiet);
    void Shutdown(int How);
    int Wait(int Mask, double Seconds);
    void SetNonBlocking();
    void SetBlocking();
    int GetError();
    void SetNoDelay(int On);
    void SetBroadcast(int On);
    void SetReuseAddr(int On);
    int GetSendBufSize();
    int GetRecvBufSize();
    void SetSendBufSize(int Size);
    void SetRecvBufSize(int Size);
    void GetSockName(uint32_t& Address, uint16_t& Port);
    void GetPeerName(uint32_t& Address, uint16_t& Port);

    static uint32_t GetHostAddr(const std::string& Name);
    // The host name the reverse resolver gives for the address; "" when none.
    static std::string ReverseLookup(uint32_t Address);
    // The text of an error code: "<text> (<code>)".
    static std::string ErrorText(int Code);

    int GetHandle() const { return Handle; }
    bool IsValid() const { return Handle != -1; }

private:
    [[noreturn]] static void Throw(const char* Call, int Code, int Line);
    int Handle = -1;
};
