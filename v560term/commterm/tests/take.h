// Reading what a test's peer end of a line receives.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

// The bytes that arrive until want are there, or ms have passed (generous for
// a busy machine: the wait ends as soon as the bytes are there). A byte too
// many shows in what the next read takes.
inline std::string Take(int fd, size_t want, int ms = 20000)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}
