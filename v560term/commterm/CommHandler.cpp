/*
 * Carries the terminal's text over a TCP socket or a serial port. Connect opens the line and
 * starts a receive thread, which normalises line ends, gathers text in Pending and posts it as
 * events of kind 1, with errors as kind 0. Send runs on the caller's thread and holds Lock, so the
 * line cannot be closed under it. Disconnect stops and joins the thread before it closes the line.
 * A receive thread that ends on an error leaves the handler marked open, so Disconnect has to come
 * before the next Connect can open a new line.
 */
#include "v560term/commterm/CommHandler.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/base/settings.h"
#include "v560term/commterm/ProgressCommForm.h"
#include "v560term/link/watch.h"
#include "wlib/window.h"

namespace {
constexpr int ReceiveChunk = 2048;
constexpr int SendChunk = 4096;
constexpr double SendWait = 5.0;
constexpr double SerialTimeout = 2.0;
constexpr double ConnectStep = 0.1;
// A threshold, not a cap, since it is tested after a chunk was added: 65535 pending bytes plus
// 2048 bare line feeds, each stored as CR LF, make an event of 69631 bytes.
constexpr size_t PendingLimit = 64 * 1024;

// Runs fn on the GUI thread and waits for it (inline there).
void OnGui(const std::function<void()>& fn) { wlib::RunOnGuiThread(fn); }
}  // namespace

// Turns CR, LF and CR LF into CR LF. LastWasCR outlives the call, so a pair cut between two chunks
// still ends one line: "ab\r" and then "\ncd" post "ab\r\n" and "cd".
void LineSplitter::Split(const char* data, int length)
{
    for (int i = 0; i < length; ++i) {
        char c = data[i];
        bool complete = false;
        if (c == '\r') {
            complete = true;
            LastWasCR = true;
        } else if (c == '\n') {
            // The line already went out at the CR. Clearing the flag lets a further LF count, so
            // CR LF LF gives two lines.
            if (LastWasCR) {
                LastWasCR = false;
                continue;
            }
            complete = true;
        } else {
            LastWasCR = false;
            LineBuf += c;
        }
        if (complete) {
            Post(LineBuf + "\r\n");
            LineBuf.clear();
        }
    }
    // A piece without a line end is posted at once, so a prompt shows without waiting for more;
    // LineBuf is empty between calls.
    if (!LineBuf.empty()) Post(LineBuf);
    LineBuf.clear();
}

CommHandler::CommHandler() : Splitter([this](const std::string& line) { PostLine(line); })
{
    PostEvent = [](int kind, const WString& text) { PostToMainForm(std::make_unique<EvCommMsg>(kind, text)); };
}

CommHandler::~CommHandler()
{
    StopFlag = true;
    // Destroying a std::thread that is still joinable ends the program, so it is joined here even
    // when nobody called Disconnect.
    if (T.joinable()) T.join();
}

CommHandler& TheCommHandler()
{
    static CommHandler handler;
    return handler;
}

// Pending has no lock because it is filled and flushed on the receive thread alone.
void CommHandler::PostLine(const std::string& text) { Pending += text; }

// Received lines travel to the GUI thread together while more bytes are
// waiting (up to 64 KB an event): a fast stream then does not flood the event
// queue with one event a line, and the text arrives unchanged and in order.
void CommHandler::FlushPending()
{
    if (Pending.empty()) return;
    PostEvent(1, WString(Pending));
    Pending.clear();
}

void CommHandler::PostError(const WString& text) { PostEvent(0, text); }

void CommHandler::ErrorBox(const WString& text)
{
    // Blocks until the GUI thread has run the box, so the caller must not hold Lock: the GUI
    // thread may be waiting for it in Disconnect.
    OnGui([&] { ShowError(text); });
}

bool CommHandler::Connect()
{
    Settings* s = UseSettings ? UseSettings : GlobalSettings;
    if (!s) return false;
    {
        std::lock_guard<std::mutex> g(Lock);
        // A second connect while a TCP connect pumps the window messages.
        if (Open || Connecting) return Open;
        Connecting = true;
    }
    // Runs without Lock, which both functions take themselves to store the opened line; Connecting
    // keeps a second call out meanwhile.
    bool ok = s->CommUseNet ? ConnectTcp(*s) : ConnectSerial(*s);
    std::lock_guard<std::mutex> g(Lock);
    Connecting = false;
    if (!ok) return false;
    TERM_CHECK(!T.joinable(), "v560comm", __LINE__);
    // Cleared before the thread starts, which could otherwise see the flag of the last Disconnect
    // and end at once.
    StopFlag = false;
    Open = true;
    T = std::thread([this] { ReceiveThread(nullptr); });
    return true;
}

bool CommHandler::ConnectTcp(Settings& s)
{
    WString host = s.CommHost;
    Socket sock;
    std::unique_ptr<ProgressCommForm> progress;
    WString reason;
    try {
        uint32_t address = 0;
        try {
            address = Socket::GetHostAddr(host.str());
        } catch (const Socket::Error& e) {
            reason = "\"" + host + "\" " + WString(e.Text);
            throw;
        }
        sock = Socket::Create(SOCK_STREAM, IPPROTO_TCP);
        sock.SetNonBlocking();
        sock.SetNoDelay(1);
        sock.Connect(address, uint16_t(s.CommTCPPort));
        // Counts waiting steps of 0.1, not clock time, so time spent handling window events is not
        // included.
        double elapsed = 0.0;
        int ready = 0;
        while (elapsed < ConnectLimit) {
            ready = sock.Wait(Socket::WaitWrite | Socket::WaitError, ConnectStep);
            if (ready) break;
            // Off the GUI thread there is no progress window, and so no way to cancel the wait.
            if (!progress && elapsed >= ProgressAfter && wlib::IsGuiThread()) {
                progress = std::make_unique<ProgressCommForm>(host, ConnectLimit);
                progress->Create(nullptr);
            }
            if (progress) {
                if (progress->IsCancelled()) {
                    progress.reset();
                    sock.Close(1);
                    ShowInfo("Connection cancelled");
                    return false;
                }
                progress->SetProgress(elapsed);
                wlib::ProcessPendingEvents();
            }
            elapsed += ConnectStep;
        }
        // A refused connect also reports the socket writable: its pending
        // error tells the two apart.
        int code = ready ? sock.GetError() : 0;
        if (ready && code == 0) {
            progress.reset();
            std::lock_guard<std::mutex> g(Lock);
            Sock = sock;
            Tcp = true;
            return true;
        }
        reason = code == Socket::ErrConnRefused ? "Connection refused" : "No controller";
    } catch (const Socket::Error& e) {
        // A failed lookup has already set a text that names the host; it is kept.
        if (reason.IsEmpty()) reason = e.Text;
    }
    progress.reset();
    sock.Close(1);
    ShowError("Comm: cannot connect: " + reason);
    return false;
}

bool CommHandler::ConnectSerial(Settings& s)
{
    TERM_CHECK(Ser == nullptr, "v560comm", __LINE__);
    // The final 'D' leaves XON/XOFF off: the port turns it on for 'E' alone.
    auto port = std::make_shared<ComPort>(s.GetCommPort(), uint32_t(s.GetCommBaud()), uint8_t(s.GetCommDataBits()),
                                          s.GetCommParity(), uint8_t(s.GetCommStopBits()), s.GetCommHandshake(), 'D');
    // On a port that is not open yet the setters return EBADF but still keep the value, so their
    // results are ignored.
    port->SetTXTimeout(SerialTimeout);
    port->SetRXTimeout(SerialTimeout);
    int r = port->Open();
    if (r != 0) {
        ShowError("Comm: cannot connect: " + port->OpenFailureText(r));
        return false;
    }
    std::lock_guard<std::mutex> g(Lock);
    Ser = port;
    Tcp = false;
    return true;
}

unsigned long CommHandler::ReceiveThread(void*)
{
    if (Tcp) ReceiveTcp();
    else ReceiveSerial();
    return 0;
}

// The stop flag is tested between chunks, and idle waits end after a short
// time-out, so Disconnect can always join the thread.
void CommHandler::ReceiveTcp()
{
    char buf[ReceiveChunk];
    int fd = Sock.GetHandle();
    while (!StopFlag) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        try {
            int n = Sock.Recv(buf, sizeof buf);
            if (n > 0) {
                Splitter.Split(buf, n);
                pollfd more{fd, POLLIN, 0};
                if (Pending.size() >= PendingLimit || poll(&more, 1, 0) <= 0) FlushPending();
                continue;
            }
            FlushPending();
            // Readable but nothing came: the controller closed its end.
            char c;
            // The peek takes nothing from the stream. A result of 0 means an orderly close; with
            // no data yet it gives -1 and the loop goes on.
            if (::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                PostError("Comm-Error: connection closed by controller");
                return;
            }
        } catch (const Socket::Error& e) {
            FlushPending();
            PostError("Comm-Error: " + WString(e.Text));
            return;
        }
    }
    FlushPending();
}

void CommHandler::ReceiveSerial()
{
    std::shared_ptr<ComPort> port = Ser;
    char buf[ReceiveChunk];
    while (!StopFlag) {
        uint32_t waiting = 0;
        int r = port->RXCount(waiting);
        if (r != 0) {
            FlushPending();
            PostError(FormatStr("Comm: Serial error: %d", r));
            return;
        }
        while (waiting > 0 && !StopFlag) {
            // Asks only for bytes already reported as waiting, so the read need not run into its
            // time-out: 5000 bytes are read as 2048, 2048 and 904.
            uint32_t want = std::min<uint32_t>(waiting, ReceiveChunk), done = 0;
            port->TimedRead(buf, want, done);
            if (done < want) {
                FlushPending();
                PostError("Comm: Unexpected serial read error");
                break;
            }
            Splitter.Split(buf, int(done));
            waiting -= done;
            if (Pending.size() >= PendingLimit) FlushPending();
        }
        FlushPending();
        port->WaitRX(100);
    }
}

bool CommHandler::Send(const char* text)
{
    std::unique_lock<std::mutex> g(Lock);
    if (!Open) {
        g.unlock();
        ErrorBox("No connection");
        return false;
    }
    WString error;
    bool cut = false;
    size_t length = std::strlen(text);
    if (Tcp) {
        size_t done = 0;
        while (done < length) {
            try {
                // The 5 s limit starts anew for each piece of up to 4096 bytes. A time-out reports
                // an error but does not cut the line, unlike a write error, and earlier pieces may
                // already be sent.
                if ((Sock.Wait(Socket::WaitWrite, SendWait) & Socket::WaitWrite) == 0) {
                    error = "Comm::Send: Timeout";
                    break;
                }
                int n = Sock.Send(text + done, int(std::min<size_t>(length - done, SendChunk)));
                if (n == 0) {
                    error = "Comm::Send: Write error";
                    cut = true;
                    break;
                }
                done += size_t(n);
            } catch (const Socket::Error& e) {
                error = "Comm::Send Error: " + WString(e.Text);
                cut = true;
                break;
            }
        }
    } else if (length > 0) {
        uint32_t done = 0;
        // The port applies its 2 s limit to blocks of 128 bytes: 300 bytes go as 128, 128 and 44,
        // which may take up to 6 s in all.
        Ser->TimedWrite(text, uint32_t(length), done);
        if (done < length) error = "Comm::Send: Error: Serial timeout";
    }
    // Released before the GUI thread is involved, as a cut handler that disconnects needs Lock.
    g.unlock();
    // The cut comes first, on the GUI thread as every cut does.
    if (cut) OnGui([this] {
        if (CutHandler) CutHandler();
        else PostError("");
    });
    if (error.IsEmpty()) return true;
    ErrorBox(error);
    return false;
}

bool CommHandler::SendLine(const char* text, int terminator)
{
    std::string line = text;
    if (Tcp || terminator < 0) line += "\r\n";
    else if ((terminator & 0xFF) != 0) line += char(terminator & 0xFF);
    return Send(line.c_str());
}

bool CommHandler::Disconnect()
{
    std::lock_guard<std::mutex> g(Lock);
    DisconnectLocked();
    return true;
}

void CommHandler::DisconnectLocked()
{
    if (T.joinable()) {
        StopFlag = true;
        // Joined while Lock is held, which works because the receive loops neither take Lock nor
        // wait for the GUI thread: they post their errors instead of showing a box. Closing comes
        // after the join, as the loops use the descriptor until they end.
        T.join();
    }
    Open = false;
    if (Ser) {
        if (Ser->IsOpen()) Ser->Close();
        Ser.reset();
    }
    if (Sock.IsValid()) {
        Sock.Close(1);
        Sock = Socket();
    }
}

bool TerminalConnect() { return TheCommHandler().Connect(); }
bool TerminalDisconnect() { return TheCommHandler().Disconnect(); }
bool TerminalIsConnected() { return TheCommHandler().Connected(); }
bool TerminalSend(const char* text) { return TheCommHandler().Send(text); }
bool TerminalSendLine(const char* text, int terminator) { return TheCommHandler().SendLine(text, terminator); }
