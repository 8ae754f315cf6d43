/* libnetset: the controller's network configuration record and its packed form.
 *
 * A host edits a NetCfgData record; NetCfgPack turns it into the 132-byte "NCfg" record that the
 * controller keeps as "sys:network.cfg", NetCfgUnpack reads such a record back. The library keeps no
 * state apart from the error callback given to NetCfgInit, and never allocates.
 *
 * Threads: any thread, also several at once (only NetCfgInit and NetCfgDone touch shared state, the
 * check routine; call them before and after the rest).
 *
 * Builds: one shared library per controller interface version from 6 on (lib6 ... lib10). The builds
 * of interfaces 6 to 9 (versions 0x0600 to 0x0900) take the older record NetCfgOlderData wherever a
 * NetCfgData is named below: no NTP server, and the packed flags carry no DHCP bit; the word that
 * follows DNSServer is packed at byte 116 instead, 0 at 120 and HTTPTasks at 128. The interface-10
 * build and the static library take NetCfgData.
 *
 * Exports, result codes and failed checks follow libapi.h. Every entry catches C++ exceptions at the
 * interface; none is expected (nothing allocates), and one would give NETCFG_NOT_NCFG. */
#ifndef LIBNETSET_LIBNETSET_H
#define LIBNETSET_LIBNETSET_H

#include <stdint.h>

#include "libapi/libapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define NETCFG_OK 0             /* success */
#define NETCFG_WRONG_VERSION 1  /* an "NCfg" record of another version */
#define NETCFG_NOT_NCFG 2       /* the buffer does not start with "NCfg" */

#define NC_BUFFER_SIZE 132      /* size of the packed record */
#define NC_MAX_ROUTES 5
#define NC_SYSLOG_ID_SIZE 12

typedef struct NetCfgRoute {
  uint32_t Addr;
  uint32_t NetMask;
  uint32_t Gateway;
} NetCfgRoute;

/* The record hosts edit. IPv4 addresses are u32 with the first octet in the most significant byte. */
typedef struct NetCfgData {
  uint32_t Enabled;                      /* network enabled (0/1) */
  uint32_t LanAddr;                      /* controller address */
  uint32_t LanNetMask;                   /* network mask */
  NetCfgRoute Route[NC_MAX_ROUTES];      /* static routes; a route with all three words 0 is unused */
  uint16_t LinkPort;                     /* TCP port of the controller link */
  uint32_t SysLogServer;                 /* syslog server address */
  uint32_t SysLogFacility;               /* syslog facility 1-23 */
  char SysLogId[NC_SYSLOG_ID_SIZE];      /* syslog identifier, NUL-terminated */
  uint32_t SysLogMarks;                  /* syslog mark interval in seconds */
  uint32_t DNSServer;                    /* DNS server address */
  uint32_t UseDHCP;                      /* obtain the address by DHCP (0/1) */
  uint32_t NTPServer;                    /* NTP server address */
  uint32_t HTTPTasks;                    /* number of HTTP server tasks */
} NetCfgData;

/* The record of the builds up to interface 9: NetCfgData without NTPServer. */
typedef struct NetCfgOlderData {
  uint32_t Enabled;
  uint32_t LanAddr;
  uint32_t LanNetMask;
  NetCfgRoute Route[NC_MAX_ROUTES];
  uint16_t LinkPort;
  uint32_t SysLogServer;
  uint32_t SysLogFacility;
  char SysLogId[NC_SYSLOG_ID_SIZE];
  uint32_t SysLogMarks;
  uint32_t DNSServer;
  uint32_t UseDHCP;                      /* packed as the word at byte 116 */
  uint32_t HTTPTasks;
} NetCfgOlderData;

/* The library's version: the controller interface version of the build in the major (bits 8-15),
 * 0x0A00 for interface 10. */
V560_API int NetCfgGetLibVersion(void) V560_NAME(NetCfgGetLibVersion);

/* Stores the callback (may be null) and installs the library's check-failure routine, which passes the
 * text of a failed check to the callback (or to the routine that was installed before) and then ends
 * the process. Results: NETCFG_OK. */
V560_API int NetCfgInit(ErrorCallback Callback) V560_NAME(NetCfgInit);

/* Does nothing (the callback stays stored). Results: NETCFG_OK. */
V560_API int NetCfgDone(void) V560_NAME(NetCfgDone);

/* The size of the packed record: 132 (NC_BUFFER_SIZE). */
V560_API int NetCfgDataSize(void) V560_NAME(NetCfgDataSize);

/* Packs *Data into the 132 bytes at Buffer. Results: NETCFG_OK. */
V560_API int NetCfgPack(const NetCfgData* Data, void* Buffer) V560_NAME(NetCfgPack);

/* Unpacks the 132 bytes at Buffer into *Data. The caller makes sure the buffer holds 132 bytes (a
 * stored record of another size is refused before this call). Results: NETCFG_OK; NETCFG_NOT_NCFG or
 * NETCFG_WRONG_VERSION, which leave *Data untouched. */
V560_API int NetCfgUnpack(const void* Buffer, NetCfgData* Data) V560_NAME(NetCfgUnpack);

/* Fills *Data with the default record. Results: NETCFG_OK. */
V560_API int NetCfgMakeDefault(NetCfgData* Data) V560_NAME(NetCfgMakeDefault);

#ifdef __cplusplus
}
static_assert(sizeof(NetCfgData) == 116, "NetCfgData is 116 bytes");
static_assert(sizeof(NetCfgOlderData) == 112, "NetCfgOlderData is 112 bytes");
#endif

#endif
