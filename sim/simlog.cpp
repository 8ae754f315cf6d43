/*
 * Writes log lines to a nonblocking descriptor through one queue, which keeps them in order. Put
 * writes at once when nothing is waiting, and the Writer thread sends the remainder as the
 * descriptor gets room. Lock guards the queue, its counters and the state flags. Close first ends
 * the thread, then drains what is left itself, and a failed write gives the log up for good.
 */
#include "sim/simlog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace sim {

LogSink::LogSink(int Fd_, Failure OnFailure_) : Fd(Fd_), OnFailure(std::move(OnFailure_))
{
    // Every write tries what the file takes now and leaves the rest queued.
    const int flags = fcntl(Fd, F_GETFL);
    if (flags >= 0)
        fcntl(Fd, F_SETFL, flags | O_NONBLOCK);
    Writer = std::thread([this] { Run(); });
}

LogSink::~LogSink() { Close(); }

// Runs with Lock held, so OnFailure must not call back into this sink.
void LogSink::Fail(const std::string& Why)
{
    Failed = true;
    Queue.clear();
    Queued = Offset = 0;
    if (OnFailure)
        OnFailure(Why);
}

bool LogSink::Drain()
{
    while (!Queue.empty()) {
        const std::string& line = Queue.front();
        const ssize_t w = write(Fd, line.data() + Offset, line.size() - Offset);
        if (w > 0) {
            // If 4 bytes of a 10-byte line go out, Offset is 4 and the next write resumes there.
            // Queued drops by the full 10 when the line is complete.
            Offset += size_t(w);
            if (Offset == line.size()) {
                Queued -= line.size();
                Queue.pop_front();
                Offset = 0;
            }
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;  // the reader has not made room yet
        } else {
            // A FIFO whose reader has gone: EPIPE (SIGPIPE is ignored).
            Fail(std::string("cannot be written: ") + std::strerror(w == 0 ? EIO : errno));
            return false;
        }
    }
    return true;
}

void LogSink::Put(const std::string& Line)
{
    std::unique_lock<std::mutex> g(Lock);
    if (Failed || Closing || Fd < 0)
        return;
    const std::string rec = Line + "\n";
    if (Queued + rec.size() > QueueBytes) {
        ++Dropped;
        return;
    }
    const bool idle = Queue.empty();
    Queue.push_back(rec);
    Queued += rec.size();
    // With lines already waiting, the thread is on them, and writing here would gain nothing. It
    // needs waking just when this first attempt leaves something behind.
    if (idle && Drain() && !Queue.empty())
        Wake.notify_one();
}

void LogSink::Run()
{
    std::unique_lock<std::mutex> g(Lock);
    for (;;) {
        Wake.wait(g, [this] { return Closing || Failed || !Queue.empty(); });
        if (Closing || Failed)
            return;
        // Wait for room without the lock, so that Put never waits.
        const int fd = Fd;
        g.unlock();
        pollfd p{fd, POLLOUT, 0};
        // Close's notification cannot interrupt poll, so the timeout bounds how long the join
        // waits.
        poll(&p, 1, 100);
        g.lock();
        if (!Closing && !Failed)
            Drain();
    }
}

void LogSink::Close()
{
    {
        std::lock_guard<std::mutex> g(Lock);
        if (Fd < 0)
            return;
        Closing = true;
    }
    Wake.notify_one();
    // Joined before the descriptor is closed, since Run polls its copy of it without the lock.
    if (Writer.joinable())
        Writer.join();
    std::unique_lock<std::mutex> g(Lock);
    // What a reader still takes within the grace goes out; the rest is told.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CloseGraceMs);
    while (!Failed && !Queue.empty() && Drain() && !Queue.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{Fd, POLLOUT, 0};
        poll(&p, 1, int(left.count()));
    }
    // A line that went out in part still counts as lost.
    const uint64_t lost = Dropped + Queue.size();
    close(Fd);
    // From here on Put returns early and a second Close, such as the destructor's, does nothing.
    Fd = -1;
    if (!Failed && lost > 0) {
        Failed = true;
        if (OnFailure)
            OnFailure(std::to_string(lost) + (lost == 1 ? " line was" : " lines were") +
                      " not written: its reader did not read them");
    }
}

} // namespace sim
