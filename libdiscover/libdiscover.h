// libdiscover: finds V560 controllers on the local network.
//
// DiscRun broadcasts "V560" to UDP port 54490 and collects every 96-byte
// answer until the network has been quiet for half a second. The records it
// hands out stay the library's until the next DiscRun.
//
// Exported names carry a leading underscore ("_DiscRun", ...), as the
// terminal's loader resolves them with dlsym; programs that link the library
// statically use this same header.
#ifndef LIBDISCOVER_LIBDISCOVER_H
#define LIBDISCOVER_LIBDISCOVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DISC_API __attribute__((visibility("default")))

// One answering controller (92 bytes: the answer without its magic).
typedef struct DiscInfo {
    uint32_t InfoVersion;
    char SerialNumber[20];  // NUL-terminated, at most 19 characters
    char OSVersion[28];     // NUL-terminated, at most 27 characters
    uint8_t MAC[6];
    uint8_t Unused[2];
    uint32_t IPAddress;     // first octet in the most significant byte
    uint32_t Netmask;
    uint32_t Reserved;      // passed through unread
    uint32_t RomSize;
    uint32_t RamSize;
    uint32_t OSSize;
    uint32_t Time;          // seconds since 1970-01-01
    uint32_t DiscFlags;     // bit 0 running, 1 remote display, 2 link state known, 3 link connected, 4 NG
} DiscInfo;

// 0x0A00: major version 10.
DISC_API uint32_t DiscGetLibVersion(void) __asm__("_DiscGetLibVersion");
// Runs one discovery: *List receives the array of records, *Count their number.
// Returns 0.
DISC_API uint32_t DiscRun(DiscInfo*** List, uint32_t* Count) __asm__("_DiscRun");

#ifdef __cplusplus
}
#endif

#endif
