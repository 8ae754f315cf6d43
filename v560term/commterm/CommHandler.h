// The terminal connection: a raw text console to the controller beside the
// command link, over TCP or a serial port. Received bytes are split into
// lines on the receive thread and posted to the main form as EvCommMsg
// (kind 1 text, kind 0 an error notice on which the main form cuts the
// connection). Sending runs on the caller's thread.
//
// One lock serialises connect, send and disconnect, so that a cut on the GUI
// thread and a send on the function-button thread never free the socket or
// the port under each other. The receive thread takes no lock: Disconnect
// stops and joins it before it closes anything.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "libcomm/socket/Socket.h"
#include "v560term/commterm/ComPort.h"

class Settings;
using term::ComPort;

// Splits received chunks into lines: every line end (CR, LF or CR LF, also
// when the pair is split between chunks) becomes one CR LF; the tail of a
// chunk without line end is passed on as it is.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(const std::string&)> post) : Post(std::move(post)) {}
    void Split(const char* data, int length);

private:
    std::function<void(const std::string&)> Post;
    bool LastWasCR = false;
    std::string LineBuf;
};

class CommHandler {
public:
    CommHandler();
    ~CommHandler();
    CommHandler(const CommHandler&) = delete;
    CommHandler& operator=(const CommHandler&) = delete;

    bool Connect();
    bool Disconnect();
    bool Connected() const { return Open; }
    bool UsesTcp() const { return Tcp; }
    bool Send(const char* text);
    bool SendLine(const char* text, int terminator);

    // Where events go (the main form unless a test replaces it).
    std::function<void(int kind, const WString& text)> PostEvent;
    // Cuts the connection after a failed send; runs on the GUI thread. Unset:
    // a kind-0 notice, so that the main form cuts it and shows the state.
    std::function<void()> CutHandler;
    // The settings in use (the global ones unless a test gives its own).
    Settings* UseSettings = nullptr;
    // Connect limit and the delay of the progress window, in seconds.
    double ConnectLimit = 5.0 * 2.0;
    double ProgressAfter = 1.0;

private:
    bool ConnectTcp(Settings& s);
    bool ConnectSerial(Settings& s);
    unsigned long ReceiveThread(void*);
    void ReceiveTcp();
    void ReceiveSerial();
    void PostLine(const std::string& text);
    void FlushPending();
    void PostError(const WString& text);
    // Shows an error box on the GUI thread and waits for it.
    void ErrorBox(const WString& text);
    void DisconnectLocked();

    std::mutex Lock;
    Socket Sock;
    std::shared_ptr<ComPort> Ser;
    std::atomic<bool> StopFlag{false};
    std::atomic<bool> Open{false};
    std::atomic<bool> Tcp{false};
    bool Connecting = false;
    std::thread T;
    LineSplitter Splitter;
    std::string Pending;
};

// The one terminal connection of the program.
CommHandler& TheCommHandler();

bool TerminalConnect();
bool TerminalDisconnect();
bool TerminalIsConnected();
bool TerminalSend(const char* text);
bool TerminalSendLine(const char* text, int terminator);
