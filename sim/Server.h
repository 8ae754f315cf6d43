// The simulator's front ends: a TCP listener for the link, a pseudo-terminal
// for the serial link, and a UDP responder for discovery and the remote
// display. Each runs on a thread of its own; all bind to loopback only.
#pragma once

#include "sim/simcore.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <netinet/in.h>

namespace sim {

// Knobs of the UDP responder.
// Knobs of the UDP responder; set from any thread while it runs.
struct UdpKnobs {
    std::atomic<int> Answers{1};               // simulated controllers answering a discovery (at most 1024)
    std::atomic<bool> Forged{false};           // one more answer naming 127.0.0.200, sent from 127.0.0.1
    std::atomic<bool> Linked{false};           // the answers report a connected link
    std::atomic<int> ReplySize{96};            // 95 or 97 to send a damaged reply
    std::atomic<bool> WrongMagic{false};
    std::atomic<bool> SerialWithoutNul{false}; // a serial number of 20 characters
    std::atomic<bool> Continuous{false};       // keep answering every 100 ms
    std::atomic<bool> DisplaySilent{false};    // no remote-display answer
    std::atomic<int> DisplaySize{156};
    std::atomic<bool> DisplayWrongHeader{false};
};

class Server {
public:
    static constexpr int MaxAnswers = 1024;
    explicit Server(Controller& Core);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Each returns the port or path it got (port 0 picks a free one), or 0/"" on failure.
    uint16_t StartTcp(uint16_t Port = 0);
    uint16_t StartUdp(uint16_t Port = 0);
    std::string StartPty();
    void Stop();

    UdpKnobs& Udp() { return UdpSettings; }
    // Noise bytes (with a stray 02) sent to a serial host at the wrong speed.
    void SetSerialNoise(bool On) { Noise = On; }
    // Serial output paced at the line rate of the configured speed.
    void SetSerialPacing(bool On) { Pacing = On; }
    // A request frame whose bytes stop for this long is dropped, on the
    // serial line and on TCP, as a controller drops it (0: never).
    static constexpr uint32_t DefaultFrameDropMs = 4000;
    void SetFrameDropMs(uint32_t Ms) { FrameDropMs = Ms; }
    // Drops the current TCP connection (the controller goes away).
    void DropConnection();
    // While set, a host that connects is let go at once (the controller is
    // off the network); setting it drops the current connection.
    void SetRefusing(bool On);
    int TcpConnections() const { return Accepted; }
    // Called, on the writing thread, each time a write to a host first finds
    // no room and starts to wait for it: a test learns that the host's
    // buffers are full. Set before any server starts.
    void SetOnWaitForRoom(std::function<void()> Fn) { OnWaitForRoom = std::move(Fn); }
    // Every byte received from the host, as it came (the first 4 MB).
    Bytes Received();
    void ClearReceived();
    // The bytes a serial host sent at another speed than the simulator's,
    // which it does not answer (the first 64 KB at each speed).
    Bytes ReceivedAtSpeed(uint32_t Baud);

private:
    void TcpLoop();
    uint32_t TcpSession(int Fd);  // returns the silence that follows a reboot
    void UdpLoop();
    Bytes DiscoveryAnswer(int Index, uint32_t Address);
    void SendDiscoveryAnswers(const sockaddr_in& Peer);
    void PtyLoop();
    // Gives the line's exclusive mark back once no host has the pty open.
    void LineWatchLoop();
    // Drops the frame the parser holds when no byte of it came since Last.
    void DropStalledFrame(Parser& P, double Last);
    // Waits Ms milliseconds, less when the server stops (or, with Held, when
    // the controller releases its held replies).
    void Pause(double Ms, bool Held = false);
    // A reply's delay: the controller is busy with the request for Ms
    // milliseconds (or, with Held, until it releases its held replies) and
    // goes on with its graph output meanwhile, as a real one does.
    void Busy(int Fd, double Ms, bool Held, bool Serial);
    bool WriteAll(int Fd, const Bytes& Data, const Output& O, bool Serial);
    // A write found no room: says so once per write (Said), then waits a slice.
    void WaitForRoom(int Fd, bool& Said);
    // Writes Len bytes at P whole, waiting for room as the line needs; false
    // when a write fails. Ends early, true, when the server stops.
    bool PutAll(int Fd, const uint8_t* P, size_t Len, bool Serial, bool& Said);
    // Sends an answer: its frame, or its file body streamed without a copy.
    bool Send(int Fd, const Output& O, bool Serial);

    Controller& Core;
    std::atomic<bool> Stopping{false};
    int ListenFd = -1, UdpFd = -1, Master = -1, SlaveFd = -1, LineWatchFd = -1;
    std::atomic<int> ClientFd{-1};
    std::atomic<int> Accepted{0};
    std::mutex WriteLock;
    std::mutex RawLock;
    Bytes Raw;
    std::map<uint32_t, Bytes> RawElsewhere;  // by the host's speed
    void Capture(const uint8_t* Data, size_t Length);
    std::thread TcpThread, UdpThread, PtyThread, LineWatchThread;
    UdpKnobs UdpSettings;
    std::atomic<bool> Noise{false};
    std::atomic<bool> Pacing{true};
    std::atomic<uint32_t> FrameDropMs{DefaultFrameDropMs};
    std::atomic<bool> Refusing{false};
    std::function<void()> OnWaitForRoom;
};

} // namespace sim
