// libnetset: the controller's network configuration record and its packed form.
//
// A host edits a NetCfgData record; NetCfgPack turns it into the 132-byte "NCfg" record that the
// controller keeps as "sys:network.cfg", NetCfgUnpack reads such a record back. The library keeps no
// state apart from the error callback given to NetCfgInit, and never allocates.
//
// Exported names carry a leading underscore ("_NetCfgPack", ...), as the terminal's loader resolves
// them with dlsym; programs that link the library statically use this same header.
#ifndef LIBNETSET_LIBNETSET_H
#define LIBNETSET_LIBNETSET_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NETCFG_API __attribute__((visibility("default")))

// Result codes.
#define NETCFG_OK 0
#define NETCFG_WRONG_VERSION 1  // "NCfg" record of another version
#define NETCFG_NOT_NCFG 2       // the buffer does not start with "NCfg"

#define NC_BUFFER_SIZE 132      // size of the packed record
#define NC_MAX_ROUTES 5
#define NC_SYSLOG_ID_SIZE 12

#ifndef V560_ERROR_CALLBACK_DEFINED
#define V560_ERROR_CALLBACK_DEFINED
// Host routine that receives the complete text of a failed consistency check inside a library.
typedef void (*ErrorCallback)(const char* Text);
#endif

typedef struct NetCfgRoute {
  uint32_t Addr;
  uint32_t NetMask;
  uint32_t Gateway;
} NetCfgRoute;

// The record hosts edit. IPv4 addresses are u32 with the first octet in the most significant byte.
typedef struct NetCfgData {
  uint32_t Enabled;                      // network enabled (0/1)
  uint32_t LanAddr;                      // controller address
  uint32_t LanNetMask;                   // network mask
  NetCfgRoute Route[NC_MAX_ROUTES];      // static routes; a route with all three words 0 is unused
  uint16_t LinkPort;                     // TCP port of the controller link
  uint32_t SysLogServer;                 // syslog server address
  uint32_t SysLogFacility;               // syslog facility 1-23
  char SysLogId[NC_SYSLOG_ID_SIZE];      // syslog identifier, NUL-terminated
  uint32_t SysLogMarks;                  // syslog mark interval in seconds
  uint32_t DNSServer;                    // DNS server address
  uint32_t UseDHCP;                      // obtain the address by DHCP (0/1)
  uint32_t NTPServer;                    // NTP server address
  uint32_t HTTPTasks;                    // number of HTTP server tasks
} NetCfgData;

// 0x0A00: major version 10.
NETCFG_API int NetCfgGetLibVersion(void) __asm__("_NetCfgGetLibVersion");

// Stores the callback (may be null) and installs the library's check-failure routine, which passes the
// text of a failed check to the callback (or to the routine that was installed before) and then ends
// the process. Returns NETCFG_OK.
NETCFG_API int NetCfgInit(ErrorCallback Callback) __asm__("_NetCfgInit");

// Does nothing (the callback stays stored). Returns NETCFG_OK.
NETCFG_API int NetCfgDone(void) __asm__("_NetCfgDone");

// Size of the packed record: 132.
NETCFG_API int NetCfgDataSize(void) __asm__("_NetCfgDataSize");

// Packs *Data into the 132 bytes at Buffer. Returns NETCFG_OK.
NETCFG_API int NetCfgPack(const NetCfgData* Data, void* Buffer) __asm__("_NetCfgPack");

// Unpacks the 132 bytes at Buffer into *Data. NETCFG_NOT_NCFG or NETCFG_WRONG_VERSION leave *Data
// untouched. The caller must make sure the buffer holds 132 bytes (a stored record of another size is
// refused before this call).
NETCFG_API int NetCfgUnpack(const void* Buffer, NetCfgData* Data) __asm__("_NetCfgUnpack");

// Fills *Data with the default record. Returns NETCFG_OK.
NETCFG_API int NetCfgMakeDefault(NetCfgData* Data) __asm__("_NetCfgMakeDefault");

#ifdef __cplusplus
}
static_assert(sizeof(NetCfgData) == 116, "NetCfgData is 116 bytes");
#endif

#endif
