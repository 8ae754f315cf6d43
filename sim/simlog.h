// A log the simulator keeps (--log, --request-log, --console-log) written so
// that its reader never holds the server: a line goes out at once when the
// file takes it (a regular file always does, so such a log is written before
// the request is answered), else it waits in a bounded queue that a thread of
// the log's own writes out as the reader reads. A reader that stops reading
// costs lines, counted, never an answer or the end of the run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class LogSink {
public:
    // Why the log lost lines, as a message's end: "cannot be written: " and
    // the system's reason of a write that failed (the log is given up then),
    // or how many lines were not written at the end.
    // Called once, on a server's thread or the log's own, never with the
    // controller's lock held by the log.
    using Failure = std::function<void(const std::string& Why)>;
    // Lines waiting for a reader beyond this many bytes are dropped.
    static constexpr size_t QueueBytes = 1 << 20;
    // How long Close waits for a reader to take the lines still queued.
    static constexpr int CloseGraceMs = 1000;

    // Takes over Fd, a descriptor from OpenLogFile.
    LogSink(int Fd, Failure OnFailure);
    ~LogSink();  // Close
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    // Appends Line (with its line end); never waits for the reader.
    void Put(const std::string& Line);
    // Writes out what is queued while the reader takes it, for at most
    // CloseGraceMs, then closes the file; lines dropped or left are told to
    // the failure routine. Later lines are ignored.
    void Close();

private:
    void Run();
    // Writes what the file takes now, with Lock held: false after a failure.
    bool Drain();
    void Fail(const std::string& Why);

    int Fd;
    Failure OnFailure;
    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::string> Queue;  // the first line may be partly written (Offset)
    size_t Offset = 0, Queued = 0;
    uint64_t Dropped = 0;
    bool Failed = false, Closing = false;
    std::thread Writer;
};

} // namespace sim
