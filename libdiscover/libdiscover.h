/* libdiscover: finds V560 controllers on the local network.
 *
 * DiscRun broadcasts "V560" to UDP port 54490 and collects every 96-byte
 * answer until the network has been quiet for half a second (or the run's
 * limit is reached), whatever address an answer names. The records it hands
 * out stay the library's until the next DiscRun.
 *
 * Threads: one list per process and no lock; calls must not overlap.
 *
 * Exports follow libapi.h. Socket errors end a run with what it has; other
 * C++ exceptions (a failed allocation) are not caught. */
#ifndef LIBDISCOVER_LIBDISCOVER_H
#define LIBDISCOVER_LIBDISCOVER_H

#include <stdint.h>

#include "libapi/libapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define DISC_OK 0 /* success (a run that found nothing included) */

/* One answering controller (92 bytes: the answer without its magic). */
typedef struct DiscInfo {
    uint32_t InfoVersion;
    char SerialNumber[20];  /* NUL-terminated, at most 19 characters */
    char OSVersion[28];     /* NUL-terminated, at most 27 characters */
    uint8_t MAC[6];
    uint8_t Unused[2];
    uint32_t IPAddress;     /* first octet in the most significant byte */
    uint32_t Netmask;
    uint32_t Reserved;      /* passed through unread */
    uint32_t RomSize;
    uint32_t RamSize;
    uint32_t OSSize;
    uint32_t Time;          /* seconds since 1970-01-01 */
    uint32_t DiscFlags;     /* bit 0 running, 1 remote display, 2 link state known, 3 link connected, 4 NG */
} DiscInfo;

/* The library's version: 0x0A00 (major 10). */
V560_API uint32_t DiscGetLibVersion(void) V560_NAME(DiscGetLibVersion);

/* Runs one discovery, waiting up to the run's limit: *List receives the
 * array of *Count records. The array and the records stay the library's
 * until the next DiscRun; do not free them. Results: DISC_OK. */
V560_API uint32_t DiscRun(DiscInfo*** List, uint32_t* Count) V560_NAME(DiscRun);

#ifdef __cplusplus
}
#endif

#endif
