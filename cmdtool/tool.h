// v560cmd: controller operations for scripts, executed strictly from left to
// right. Shared state of the run and the helpers the command handlers use.
#pragma once

#include <cstdint>
#include <string>

#include "libcomm/SysInfoRecord.h"
#include "libnetset/libnetset.h"

namespace cmd {

// ---- state of the run
extern int Verbosity;     // progress messages while above 0
extern int CsvOutput;     // --csv
extern int ShowProgress;  // --progress
extern int Connected;     // a link opened by --network or --serial
extern uint32_t IfVersion; // the interface version the controller reported at connect
extern uint32_t LineSpeed; // the serial line's speed in baud while connected by one, else 0
extern int KeepLink;      // --dont-disconnect (the link is closed at the end anyway)
extern NetCfgData NetCfg; // the record the --net-xxx options work on

// ---- output
// A progress message: written only at verbosity 1 or more, flushed at once.
void Progress(const char* Format, ...) __attribute__((format(printf, 1, 2)));
// "Ok" or "Failed" and a line end, as a progress message.
void OkFailed(uint32_t Result);
// A text from the controller (a file name, a serial number) as it is printed: every control
// character (codes 0 to 31 and 127) in the visible form "\xHH", so that the peer cannot send
// its own sequences to the user's terminal; every other byte, those above 127 included,
// unchanged.
std::string Shown(const std::string& Text);
// Whether Text holds a control character (codes 0 to 31 and 127).
bool HasControlChar(const std::string& Text);
// Text of a libcomm result; for a controller error reply the controller's
// phrase as "Controller said ...".
const char* CommText(uint32_t Result);
// Ends the run with a failed read into the local file File: Format (with
// "%s" for the text of Result and "%d" for its code) and, when the file
// could not be written (Reason, the system's error number, not 0), the file
// and the reason after it.
[[noreturn]] void ReadFailed(uint32_t Result, const char* Format, const std::string& File, int Reason);
// The same for a failed send from the local file File: when the file could
// not be read, the file and the reason after it; Result "File open error"
// with no Reason is a file that is there but no regular file (a FIFO, a
// device), and is said to be so.
[[noreturn]] void SendFailed(uint32_t Result, const char* Format, const std::string& File, int Reason);
// Text of a controller error code alone.
const char* ControllerText(uint32_t Code);
// Seconds since 1970 as "dd.mm.yyyy hh:mm:ss" (UTC).
const char* DateText(uint32_t Seconds, char* Buf, unsigned Size);
// "a.b.c.d", first octet in the most significant byte.
const char* AddrText(uint32_t Addr, char* Buf, unsigned Size);
// Reads Text as exactly one whole number the way the options' scan formats
// do (leading blanks and one sign allowed; Base 0 also takes "0x" hexadecimal
// and a leading "0" octal) and within [Min, Max]: a value outside is refused,
// never cut to the width of its type.
bool ScanWhole(const char* Text, int Base, long long Min, long long Max, long long& Value);
// Parses "a.b.c.d" (exactly four numbers 0-255, nothing after them); ends
// the run with "Invalid IP number: %s" otherwise.
uint32_t ParseAddr(const char* Text);
// A controller file name the link can carry (at most 254 characters).
bool NameFits(const char* Name);

uint32_t GetU32LE(const uint8_t* P);
uint16_t GetU16LE(const uint8_t* P);

// ---- connection
void OptNetwork(const char* Opt, const char* Arg, const char*);
void OptSerial(const char* Opt, const char* Arg, const char*);
void OptSwitchSpeed(const char* Opt, const char* Arg, const char*);
void OptDisconnect(const char* Opt, const char*, const char*);
// Reads the controller's system information and decodes it in the layout of
// the interface version read at connect; a failure, or a version without a
// known layout, ends the run.
void ReadSysInfo(sysinfo::Fields& Info);
void OptNextGen(const char* Opt, const char*, const char*);
void Disconnect();

// ---- controller commands
void OptClearPers(const char*, const char*, const char*);
void OptGetPers(const char*, const char* File, const char*);
void OptSendPers(const char*, const char* File, const char*);
void OptSendOS(const char*, const char* File, const char*);
void OptSendTlx(const char*, const char* File, const char*);
void OptReadTlx(const char*, const char* File, const char*);
void OptRead(const char*, const char* From, const char* To);
void OptWrite(const char*, const char* From, const char* To);
void OptRename(const char*, const char* From, const char* To);
void OptReboot(const char*, const char*, const char*);
void OptSetTime(const char*, const char*, const char*);
void OptStart(const char*, const char*, const char*);
void OptStop(const char*, const char*, const char*);
void OptMonitor(const char* Opt, const char* Value, const char*);
void OptDir(const char*, const char* FileSys, const char*);
void OptDelete(const char*, const char* Pattern, const char*);
void OptDump(const char* Opt, const char* Folder, const char*);
void OptFlush(const char*, const char* FileSys, const char*);
void OptSysInfo(const char*, const char*, const char*);
void OptDiscover(const char*, const char*, const char*);
void OptFind(const char* Opt, const char* Serial, const char*);
void OptNetAddr(const char*, const char* Ip, const char*);
void OptNetDns(const char*, const char* Ip, const char*);
void OptNetNtp(const char*, const char* Ip, const char*);
void OptNetNetmask(const char*, const char* Mask, const char*);
void OptNetEnable(const char* Opt, const char* Value, const char*);
void OptNetHttpTasks(const char* Opt, const char* Value, const char*);
void OptNetRead(const char*, const char*, const char*);
void OptNetWrite(const char*, const char*, const char*);
void OptNetDump(const char*, const char*, const char*);

// ---- configuration, TLX and remote display
void OptCompileCfg(const char*, const char* In, const char* Out);
void OptSendCfg(const char*, const char* File, const char*);
void OptGetCfg(const char*, const char* File, const char*);
void OptTlxLoad(const char*, const char* File, const char*);
void OptTlxRead(const char*, const char*, const char*);
void OptTlxFileList(const char*, const char*, const char*);
void OptTlxAddr(const char* Opt, const char* Addr, const char*);
void OptTlxErrorStack(const char*, const char*, const char*);
void OptRemDisp(const char*, const char* Host, const char*);

}  // namespace cmd
