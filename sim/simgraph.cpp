// The graph messages (code 11000) while the host has switched them on, and
// the request log of the program's --log option.
#include "sim/simcore.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

void Controller::SetGraphPeriod(uint32_t Ms)
{
    std::lock_guard<std::mutex> g(Lock);
    GraphPeriod = std::max<uint32_t>(Ms, 1) / 1000.0;
}

void Controller::SetGraphLines(std::vector<std::string> Lines)
{
    std::lock_guard<std::mutex> g(Lock);
    GraphLines = std::move(Lines);
    GraphLineNext = 0;
}

void Controller::StopGraphOutput()
{
    std::lock_guard<std::mutex> g(Lock);
    GraphChannels = 0;
}

uint64_t Controller::GraphMessagesSent()
{
    std::lock_guard<std::mutex> g(Lock);
    return GraphSent;
}

bool Controller::GraphSampleDue(Bytes& Frame)
{
    std::lock_guard<std::mutex> g(Lock);
    if (GraphChannels == 0 || Now() < GraphNext)
        return false;
    GraphNext += GraphPeriod;
    ++GraphTick;
    std::string text;
    if (!GraphLines.empty()) {
        text = GraphLines[GraphLineNext];
        GraphLineNext = (GraphLineNext + 1) % GraphLines.size();
    } else {
        for (int c = 0; c < GraphChannels; ++c) {
            char v[32];
            std::snprintf(v, sizeof v, "%.3f;", (c + 1) * std::sin(GraphTick * 0.1 + c));
            text += v;
        }
    }
    Bytes p;
    PutLE(p, 11000, 4);
    p.insert(p.end(), text.begin(), text.end());
    p.push_back(0);
    Frame = Encode(0x20, p);
    ++GraphSent;
    return true;
}

int OpenLogFile(const std::string& Path, bool Append)
{
    int fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (Append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0)
        return -1;
    // Nonblocking only for the open: a reader that is slow is waited for.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

std::string LogOpenFailure(int Err, const std::string& Path)
{
    struct stat st;
    // A socket is never opened as a file: the system's "No such device or
    // address" would send the user looking for a device.
    if (Err == ENXIO && stat(Path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return "it is a socket, not a file or a FIFO";
    if (Err == ENXIO)
        return "it is a FIFO that nothing reads (start its reader first)";
    return std::strerror(Err);
}

bool Controller::SetRequestLogFile(const std::string& Path, LogFailure OnFailure)
{
    const int fd = OpenLogFile(Path, true);
    if (fd < 0)
        return false;
    auto log = std::make_shared<LogSink>(fd, std::move(OnFailure));
    std::lock_guard<std::mutex> g(Lock);
    RequestLog = std::move(log);
    return true;
}

bool Controller::SetRequestNameLogFile(const std::string& Path, LogFailure OnFailure)
{
    const int fd = OpenLogFile(Path, false);
    if (fd < 0)
        return false;
    auto log = std::make_shared<LogSink>(fd, std::move(OnFailure));
    std::lock_guard<std::mutex> g(Lock);
    RequestNameLog = std::move(log);
    return true;
}

void Controller::CloseLogs()
{
    std::shared_ptr<LogSink> logs[2];
    {
        std::lock_guard<std::mutex> g(Lock);
        logs[0] = std::move(RequestLog);
        logs[1] = std::move(RequestNameLog);
    }
    for (auto& log : logs)
        if (log)
            log->Close();
}

// "20 \370*\000\000A;B;\000": printable characters as they are, backslash,
// quote, CR, LF and tab as C writes them, any other byte in three octal digits.
// A payload is logged by its first 4096 bytes, then "...".
void Controller::LogRequest(const LoggedRequest& R)
{
    if (RequestNameLog) {
        std::string name;
        for (size_t i = 0; i < R.Payload.size() && i < 256 && R.Payload[i] >= 0x20 && R.Payload[i] < 0x7F; ++i)
            name += char(R.Payload[i]);
        if (name.compare(0, 4, "sys:") != 0 && name.compare(0, 4, "usr:") != 0)
            name.clear();
        char code[4];
        std::snprintf(code, sizeof code, "%02x", R.Code);
        RequestNameLog->Put(code + (name.empty() ? "" : " " + name));
    }
    if (!RequestLog)
        return;
    std::string line;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x ", R.Code);
    line += buf;
    const size_t shown = std::min<size_t>(R.Payload.size(), 4096);
    for (size_t i = 0; i < shown; ++i) {
        const uint8_t c = R.Payload[i];
        switch (c) {
        case '\\': line += "\\\\"; break;
        case '"': line += "\\\""; break;
        case '\r': line += "\\r"; break;
        case '\n': line += "\\n"; break;
        case '\t': line += "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                line += char(c);
            } else {
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                line += buf;
            }
        }
    }
    if (R.Size > shown)
        line += "...";
    RequestLog->Put(line);
}

} // namespace sim
