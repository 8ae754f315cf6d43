// The controller's text console: a raw line-oriented channel beside the
// command link, offered on a loopback TCP port and on a pseudo-terminal of
// its own. Every line the host sends (ended by CR, LF or CR LF) is logged and
// echoed; a few lines are commands that shape the answer for tests.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/simlog.h"

namespace sim {

class Console {
public:
    Console() = default;
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Told why the log lost lines (LogSink): a line that could not be
    // appended (the log is given up then) or lines its reader did not take.
    using LogFailure = LogSink::Failure;
    // Every received line is appended to this file, followed by LF. The file
    // is opened here, once (OpenLogFile: a FIFO needs its reader already);
    // false with errno when it cannot be.
    bool SetLog(const std::string& Path, LogFailure OnFailure = {});
    // Closes the log as LogSink::Close does.
    void CloseLog();
    // Each returns the port or path it got (port 0 picks a free one), or 0/"".
    uint16_t StartTcp(uint16_t Port = 0);
    std::string StartPty();
    void Stop();

    // The bytes that answer one line: an echo, or what a command asks for.
    // A "close" line answers nothing and sets Close.
    struct Answer {
        std::string Data[3];   // written one after the other,
        int GapMs = 0;         // this far apart
        bool Close = false;
    };
    static Answer AnswerFor(const std::string& Line);
    // The first N bytes of the burst text.
    static std::string Burst(size_t N);

private:
    // Serves one connection until it closes, the host goes or Stop.
    void Serve(int Fd, bool Socket);
    void TcpLoop();
    void Log(const std::string& Line);
    bool WriteAll(int Fd, const std::string& Data, bool Socket);

    std::atomic<bool> Stopping{false};
    int ListenFd = -1, Master = -1, SlaveFd = -1;
    std::thread TcpThread, PtyThread;
    std::unique_ptr<LogSink> LogFile;
    std::mutex LogLock;
};

} // namespace sim
