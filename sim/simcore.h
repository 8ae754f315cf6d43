// The simulated controller's transport-independent core: it takes request
// frames and answers them as a V560 controller would, keeps the sys: and usr:
// file systems, pushes messages, and records every request for test
// assertions. Knobs inject faults per request code.
#pragma once

#include "sim/simcodec.h"
#include "sim/simlog.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// Opens a log (or a file for the pty's path) once, to write, appended to or
// emptied. The open never waits: a FIFO must have its reader already, else
// the open fails (ENXIO). From then on the descriptor blocks as a file's does.
// -1 with errno on failure.
int OpenLogFile(const std::string& Path, bool Append);
// Why OpenLogFile failed on Path, for the message: the system's reason, or
// for a FIFO that nothing reads, what it needs; a socket is named as one.
std::string LogOpenFailure(int Err, const std::string& Path);


struct LoggedRequest {
    uint8_t Code;
    Bytes Payload;  // the first MB of it
    size_t Size;    // the whole payload's length
    double Time;  // seconds on the monotonic clock
    bool CrcOk;
};

// A fault for the replies to one request code.
struct Fault {
    enum Kind {
        None,
        Delay,       // Arg ms before the reply
        Drop,        // no reply at all (a controller that stops answering)
        WrongCode,   // reply with code Arg (0: the expected code with bit 0 flipped)
        ErrorReply,  // error reply 0xC0 with controller code Arg
        BadCrc,      // the reply's CRC is spoiled
        Truncate,    // only the first Arg bytes of the reply frame, then nothing
        Trickle,     // the reply goes out at Arg bytes per second
        Close,       // send Arg bytes of the reply, then close the connection
        ShortReply,  // the reply payload cut to Arg bytes (a well-formed frame)
        Announce,    // only a reply header announcing Arg payload bytes, then nothing
        Hold,        // the reply waits until ReleaseHeld(), Arg ms at most
        Pause,       // the reply stops for Arg ms after half its bytes, then sends the rest
        ShortLength, // the header announces Arg payload bytes; the whole payload and its CRC follow
        Pieces,      // the reply goes out in writes of Arg bytes each, at Rate bytes a second
                     // (0: back to back; a serial line at its own pace)
        Noise,       // the bytes of NoiseBytes (line noise, a stray 02 among them) come just ahead of the reply
        Frames,      // a reply whose payload is whole frames (a stored capture of link traffic) goes out
                     // with its writes ending at their edges, at Rate bytes a second; Arg: the bit
                     // (byte * 8 + bit) of its header that arrives damaged (0: none); StallMs: the
                     // write after the StallAfter-th of those frames waits that long first
    };
    Kind Type = None;
    uint32_t Arg = 0;
    int Times = -1;  // how many replies it affects; -1 every one
    uint32_t Rate = 0;  // Pause, Pieces, Frames: the reply goes out at this many bytes a second (0: at once)
    Bytes NoiseBytes = {};  // Noise: the bytes
    uint32_t StallAfter = 0, StallMs = 0;  // Frames
};

// What a front end does with one answer.
struct Output {
    Bytes Before;  // a message sent ahead of the reply (an echoed user message)
    Bytes Data;
    uint32_t DelayMs = 0;
    bool Held = false;        // the delay ends early at the controller's ReleaseHeld()
    uint32_t TrickleBps = 0;  // 0: at once (serial ends pace at line rate anyway)
    uint32_t CutAfter = UINT32_MAX; // bytes to send before stopping
    // Bytes of each write (0: the front end's own: a serial line's pieces
    // of its pace, or as much as the link takes). A receiver sees the reply
    // in reads that end at these edges.
    uint32_t PieceBytes = 0;
    uint32_t PauseAfter = UINT32_MAX; // bytes to send before a pause of PauseMs
    uint32_t PauseMs = 0;
    std::vector<uint32_t> Edges;      // writes end at these offsets too (ascending)
    bool CloseAfter = false;  // close the connection after sending
    uint32_t SilenceMs = 0;   // then ignore input for this long (serial reboot)
    uint32_t NewBaud = 0;     // then switch the serial speed
    bool Ready = false;       // Data already holds the whole reply frame
    // A file reply sent straight from the stored bytes: header, Body, CRC.
    std::shared_ptr<const Bytes> Body;
    uint8_t BodyCode = 0;
};

struct SimFile {
    // Shared, never changed in place: a reply being sent keeps the bytes it
    // started with even when the file is written meanwhile.
    std::shared_ptr<const Bytes> Data = std::make_shared<Bytes>();
    uint32_t MTime = 0, CTime = 0;
    uint16_t Attr = 0;  // bit 0: in RAM (not yet flushed)
};

class Controller {
public:
    Controller();

    // ---- configuration (any thread)
    // The interface version the controller reports. A seed executable still
    // held is exchanged for the one of that interface's format.
    void SetInterfaceVersion(uint32_t V);
    uint32_t GetInterfaceVersion() const { return Version; }
    // The kind of controller. A seed executable or configuration still held
    // is exchanged for the one of that kind.
    void SetNG(bool On);
    bool IsNG() const { return NG; }
    // Whether "sys:default.tlx" and "sys:default.cfg" are checked as a
    // controller checks them when they are written (default on). Off, any
    // bytes are taken: for a test about the transfer, not the file.
    void SetProgramCheck(bool On) { CheckPrograms = On; }
    // The controller error a write of Data as the file Name meets for its
    // contents (0: taken): an executable must be one of the format and the
    // processor of this controller, whole; a configuration one of this kind
    // of controller. Other files are taken as they are.
    uint32_t ContentError(const std::string& Name, const Bytes& Data) const;
    // The executable and the configuration a controller of the kind is
    // delivered with; an executable of interface 3 is of that interface's
    // older format (the configuration's format is the same at every interface).
    static Bytes SeedExecutable(bool NG, uint32_t Interface = 10);
    static Bytes SeedConfiguration(bool NG);
    void SetRunning(bool On) { Running = On; }
    bool IsRunning() const { return Running; }
    void SetFault(uint8_t Code, Fault F);
    // Lets a reply that a Hold fault holds go out now; setting a fault holds again.
    void ReleaseHeld() { Released = true; }
    bool HeldReleased() const { return Released; }
    // Reads of the file Name answer the controller error Error (0: none).
    void SetReadError(const std::string& Name, uint32_t Error);
    void ClearFaults();
    // Closes the connection instead of answering the N-th request from now (1 = the next).
    void CloseAfterRequests(int N) { CloseCountdown = N; }
    void SetRamBudget(uint32_t Bytes) { RamBudget = Bytes; }
    void SetFlushDuration(uint32_t Ms) { FlushMs = Ms; }
    void SetStuckFlush(bool On) { StuckFlush = On; }
    void SetUnknownCodeError(uint32_t Code) { UnknownError = Code; }  // 9 or 8
    void SetSilentOnBadCrc(bool On) { SilentBadCrc = On; }
    void SetEchoUserMessages(bool On) { EchoUser = On; }
    void SetOSLimit(uint32_t Bytes) { OSLimit = Bytes; }
    void SetRebootSilence(uint32_t Ms) { RebootMs = Ms; }
    void SetTLXError(uint32_t Error, const std::vector<uint32_t>& Addresses);
    // The controller uses DHCP (system flag bit 4): seconds of its lease
    // left (0xFFFFFFFF never ends) and the client state (3 bound).
    void SetDhcp(uint32_t Lease, uint32_t State);
    void SetClock(uint32_t Seconds);
    uint32_t Clock() const;
    uint32_t Baud() const { return SerialBaud; }
    void SetBaud(uint32_t B) { SerialBaud = B; }
    // I/O ports: kind 'A' analog in, 'a' analog out, 'D' digital in, 'd' digital out.
    void AddPort(const std::string& Name, char Kind, uint32_t Value, uint32_t HWError = 0);
    uint32_t PortValue(const std::string& Name);
    // Empties the port table (a configuration then brings its own ports).
    void ClearPorts();
    // The kind of a port ('A', 'a', 'D', 'd'), 0 for an unknown name.
    char PortKind(const std::string& Name);
    // A port's value or hardware error word; false for an unknown name.
    bool SetPortValue(const std::string& Name, uint32_t Value);
    bool SetPortHWError(const std::string& Name, uint32_t HWError);
    // Sees every I/O request: its code, the port name (empty for all
    // modules) and the word it writes (0 for reads).
    using IOObserver = std::function<void(uint8_t Code, const std::string& Name, uint32_t Value)>;
    void SetIOObserver(IOObserver O);

    // ---- files ("sys:name", "usr:/dat/name")
    void PutFile(const std::string& Name, Bytes Data, uint16_t Attr = 0);
    bool GetFile(const std::string& Name, SimFile& Out);
    bool HasFile(const std::string& Name);
    // Removes a file (a controller that never had it).
    void RemoveFile(const std::string& Name);
    std::string Password();

    // ---- request log
    std::vector<LoggedRequest> Log();
    size_t LogSize();
    void ClearLog();
    // Waits until at least N requests are logged (up to Ms); true when they are.
    bool WaitLog(size_t N, int Ms);

    // ---- messages: a sink is set by the front end that holds the link
    using Sink = std::function<void(const Bytes&)>;
    void SetSink(Sink S);
    // Code and text; WithNul adds the terminating NUL.
    void PushMessage(uint32_t Code, const std::string& Text, bool WithNul = true);
    // Messages sent with one write, so that the host receives them at once.
    void PushMessages(const std::vector<std::pair<uint32_t, std::string>>& Messages);
    void PushRaw(const Bytes& Raw);
    // True while a host holds the connection that messages go to.
    bool HasMessageSink();
    // Whether a host is on the line: on TCP from its connect until it goes;
    // on the serial line from its first request on, since a pty (like a
    // cable) gives no sign of a host that opens it, and what goes out before
    // the host has set its port up is lost to it.
    void SetHostOnLine(bool On) { HostOn = On; }
    bool HostOnLine() const { return HostOn; }

    // The graph samples (message 11000) that are due: one every 100 ms while
    // the host has switched them on with string 11000 "a;b;...".
    bool GraphSampleDue(Bytes& Frame);
    // The period of the graph messages (default 100 ms, at least 1).
    void SetGraphPeriod(uint32_t Ms);
    // Each graph message carries the next of these lines (after the last the
    // first again) in place of the built-in waveform.
    void SetGraphLines(std::vector<std::string> Lines);
    uint64_t GraphMessagesSent();
    // Stops the graph output as the host's string 11000 "" would (the
    // controller's program stopping it, or a test whose link is busy).
    void StopGraphOutput();
    // Told why a log lost lines (LogSink): a write that failed (the lines
    // after it would be lost too, so that log is given up) or lines its reader
    // did not take; the caller decides what the run is worth. Called on a
    // server's thread, with the controller's lock held, or on the log's own:
    // it must not call the controller.
    using LogFailure = LogSink::Failure;
    // Every request received from now on becomes one line of the file: its
    // code in hex and its payload as C-escaped text. False when it cannot be
    // opened (errno says why; OpenLogFile).
    bool SetRequestLogFile(const std::string& Path, LogFailure OnFailure = {});
    // The same, written before the request is answered, in short: its code in
    // hex, then the controller file name ("sys:...", "usr:...") its payload
    // starts with, if any ("17 usr:/dat/a.txt"). The file is emptied first.
    bool SetRequestNameLogFile(const std::string& Path, LogFailure OnFailure = {});
    // Writes out what the logs still hold, as LogSink::Close does, and closes
    // them; their losses are told then.
    void CloseLogs();

    // ---- the answer to one request frame
    // The frame's payload may be taken over (a written file keeps its bytes).
    std::vector<Output> Handle(Parser::Frame F);

    // 172-byte system information in the layout of the interface version.
    Bytes SysInfoRecord();
    // The operating system's version text, as the system information and
    // the discovery answer carry it.
    std::string OSVersionText() const;
    // The directory listing of "sys:", "usr:" or a folder such as "usr:/dat".
    Bytes Listing(const std::string& Dir);

private:
    // Lead: the name field of a large write, kept apart from P (Parser::Frame).
    Bytes Answer(uint8_t Code, Bytes& P, uint32_t& Error, Output& Extra, const Bytes& Lead);
    Bytes WriteFile(Bytes& P, uint32_t& Error, const Bytes& Lead);
    Bytes Flush(const Bytes& P, uint32_t& Error, Output& Extra);
    Bytes FileSysInfo(const Bytes& P);
    Bytes IOReply(uint8_t Code, const Bytes& P, uint32_t& Error);
    void FinishFlushIfDone();
    static bool SplitName(const std::string& Name, std::string& Fs, std::string& Rel);
    // The reply frame of a file read, built straight from the stored bytes.
    bool FileReplyBody(const std::string& Name, std::shared_ptr<const Bytes>& Body);

    // Puts the seed executable and configuration of the controller's kind
    // and interface in place of those of the kind and interface it had
    // (WasNG, WasVersion), where it still holds those.
    void Reseed(bool WasNG, uint32_t WasVersion);

    // The clock with Lock held (set by SetTime from the link's thread).
    uint32_t ClockHeld() const;

    mutable std::mutex Lock;
    std::atomic<uint32_t> Version{10};
    std::atomic<bool> NG{false};
    std::atomic<bool> CheckPrograms{true};
    std::atomic<bool> Running{false};
    std::atomic<bool> Released{false};
    std::atomic<bool> HostOn{false};
    std::atomic<int> CloseCountdown{0};
    std::atomic<uint32_t> RamBudget{256u * 1024 * 1024};
    uint32_t RamUsed = 0;
    std::atomic<uint32_t> FlushMs{200};
    std::atomic<bool> StuckFlush{false};
    double FlushStart = -1.0;
    std::atomic<uint32_t> UnknownError{9};
    std::atomic<bool> SilentBadCrc{false};
    std::atomic<bool> EchoUser{false};
    std::atomic<uint32_t> OSLimit{8u * 1024 * 1024};
    uint32_t OSSize = 1234567;
    std::atomic<uint32_t> RebootMs{500};
    uint32_t LastTLXError = 0;
    bool Dhcp = false;
    uint32_t DhcpLease = 0xFFFFFFFFu, DhcpState = 3;
    uint32_t ErrorAdr[16];
    double ClockBase;
    uint32_t ClockAtBase;
    std::atomic<uint32_t> SerialBaud{38400};
    bool MonitorActive = false;
    bool UserMessages = false;
    int GraphChannels = 0;  // 0: no graph samples
    double GraphNext = 0;
    uint32_t GraphTick = 0;
    double GraphPeriod = 0.1;
    std::vector<std::string> GraphLines;
    size_t GraphLineNext = 0;
    uint64_t GraphSent = 0;
    std::shared_ptr<LogSink> RequestLog, RequestNameLog;
    void LogRequest(const LoggedRequest& R);  // with Lock held
    std::string Pwd;
    std::map<uint8_t, Fault> Faults;
    std::map<std::string, uint32_t> ReadErrors;
    struct Port { char Kind; uint32_t Value; uint32_t HWError; };
    std::map<std::string, Port> Ports;
    IOObserver IOSeen;
    std::map<std::string, SimFile> Fs[2];  // sys, usr
    std::vector<LoggedRequest> Requests;
    std::mutex SinkLock;
    Sink MessageSink;
};

double Now();

} // namespace sim
