// Controller discovery by UDP broadcast.
#include "libdiscover/libdiscover.h"

#include "libcomm/socket/Socket.h"
#include "virko/check.h"
#include "virko/crc16.h"
#include "virko/timer.h"

#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

static_assert(sizeof(DiscInfo) == 92, "DiscInfo is the 92-byte record");

namespace {

constexpr uint32_t BroadcastAddress = 0xFFFFFFFFu;
constexpr uint16_t ControllerPort = 54490;
constexpr int ReplySize = 96;
// The run ends after half a second of quiet; a peer that never falls quiet
// must not keep the caller waiting for ever.
constexpr double QuietTime = 0.5;
constexpr double LongestRun = 5.0;

DiscInfo** List = nullptr;
uint32_t Capacity = 0;
uint32_t Count = 0;

// Copies up to the NUL or until one byte is left, and ends the field with a NUL.
void CopyText(char* Dest, const uint8_t* Src, size_t Field)
{
    size_t i = 0;
    for (; i + 1 < Field && Src[i]; ++i)
        Dest[i] = char(Src[i]);
    std::memset(Dest + i, 0, Field - i);
}

void Append(const uint8_t* Reply)
{
    if (Count == Capacity) {
        uint32_t capacity = Capacity ? Capacity * 2 : 8;
        auto** p = static_cast<DiscInfo**>(std::malloc(capacity * sizeof(DiscInfo*)));
        CHECK(p != 0);
        if (!p)
            return;
        if (Count)
            std::memcpy(p, List, Count * sizeof(DiscInfo*));
        std::free(List);
        List = p;
        Capacity = capacity;
    }
    auto* d = static_cast<DiscInfo*>(std::calloc(1, sizeof(DiscInfo)));
    d->InfoVersion = GetU32(Reply + 4);
    CopyText(d->SerialNumber, Reply + 8, sizeof d->SerialNumber);
    CopyText(d->OSVersion, Reply + 28, sizeof d->OSVersion);
    std::memcpy(d->MAC, Reply + 56, 6);
    uint32_t* words = &d->IPAddress;
    for (int i = 0; i < 8; ++i)
        words[i] = GetU32(Reply + 64 + 4 * i);
    List[Count++] = d;
}

// Where the request goes: the broadcast address and the controllers' port,
// or the "host:port" in V560_DISCOVERY_TARGET (used by the tests to reach a
// simulated controller on loopback).
void Target(uint32_t& Address, uint16_t& Port)
{
    Address = BroadcastAddress;
    Port = ControllerPort;
    const char* env = std::getenv("V560_DISCOVERY_TARGET");
    if (!env || !*env)
        return;
    std::string t = env;
    size_t colon = t.rfind(':');
    if (colon == std::string::npos)
        return;
    try {
        uint32_t a = Socket::GetHostAddr(t.substr(0, colon));
        long p = std::strtol(t.c_str() + colon + 1, nullptr, 10);
        if (p > 0 && p < 65536) {
            Address = a;
            Port = uint16_t(p);
        }
    } catch (const Socket::Error&) {
    }
}

} // namespace

extern "C" {

uint32_t DiscGetLibVersion(void) { return 0x0A00; }

uint32_t DiscRun(DiscInfo*** OutList, uint32_t* OutCount)
{
    for (uint32_t i = 0; i < Count; ++i)
        std::free(List[i]);
    Count = 0;
    Socket s;
    try {
        uint32_t address;
        uint16_t port;
        Target(address, port);
        s = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
        s.Bind(0, 0);
        s.SetBroadcast(1);
        // Many controllers answer at the same moment; room for about a
        // thousand answers keeps the kernel from dropping them.
        try {
            s.SetRecvBufSize(1 << 20);
        } catch (const Socket::Error&) {
        }
        s.SendTo(address, port, "V560", 4);
        double end = ClockSeconds() + LongestRun;
        while (ClockSeconds() < end && (s.Wait(Socket::WaitRead, QuietTime) & Socket::WaitRead)) {
            uint8_t reply[100];
            uint32_t from = 0;
            int n = s.RecvFrom(reply, sizeof reply, &from);
            // The address an answer names need not be the one it came from:
            // a controller with a stale or misconfigured address is the one
            // a user most needs to find, so it is listed as it reports itself.
            if (n == ReplySize && std::memcmp(reply, "V560", 4) == 0)
                Append(reply);
        }
    } catch (const Socket::Error&) {
        // The run ends with what it has.
    }
    s.Close(1);
    *OutList = List;
    *OutCount = Count;
    return 0;
}

} // extern "C"
