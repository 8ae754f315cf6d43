// libcomm: the link to a V560 controller and its command protocol.
//
// One link per process, over a serial line or TCP. A receiver thread reads
// the link every 25 ms and files whole frames: controller messages into a
// mailbox of 256 entries (CommGetMsg), replies into a mailbox of one entry
// that the commands below wait on. Every command is one request and one
// reply; requests must not overlap (callers serialise them), while
// CommGetMsg may run on another thread at the same time.
//
// Results are the COMM_* codes below (0 success). After COMM_REPLY_ERROR the
// controller's own error code is kept for CommGetReplyError.
//
// Exported names carry a leading underscore ("_CommInit", ...), as the
// terminal's loader resolves them with dlsym; programs that link the library
// statically use this same header.
#ifndef LIBCOMM_LIBCOMM_H
#define LIBCOMM_LIBCOMM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COMM_API __attribute__((visibility("default")))

// Result codes.
#define COMM_OK 0
#define COMM_NO_CONTROLLER 1          // no CTS on the serial port; TCP connect failed; baud trial failed
#define COMM_PORT_OPEN 2              // CommIsOpen: a link is open
#define COMM_PORT_CLOSED 3            // CommIsOpen: no link; sending with no link open
#define COMM_CANNOT_OPEN_PORT 4       // the serial device cannot be opened
#define COMM_WRITE_ERROR 5            // a send that did not complete
#define COMM_NO_REPLY 6               // no reply within the waiting rule
#define COMM_INVALID_REPLY 7          // reply with an unexpected code or size
#define COMM_REPLY_ERROR 8            // error reply; see CommGetReplyError
#define COMM_FILE_OPEN_ERROR 9        // a local file cannot be read or written
#define COMM_HARDWARE_ERROR 10        // I/O reply with a hardware error word; see CommGetHWError
#define COMM_PERSISTENT_SIZE_ERROR 11
#define COMM_SIZE_ERROR 12
#define COMM_HOST_NOT_FOUND 13
#define COMM_CONNECTION_REFUSED 14

#ifndef V560_ERROR_CALLBACK_DEFINED
#define V560_ERROR_CALLBACK_DEFINED
// Host routine that receives the complete text of a failed consistency check inside a library.
typedef void (*ErrorCallback)(const char* Text);
#endif

// An unsolicited controller message (made by CommGetMsg, freed by CommFreeMsg).
typedef struct CommMessage {
    uint32_t Code;         // message code chosen by the controller program
    char* Text;            // NUL-terminated copy of the text, owned by the record
    uint32_t Lost;         // messages dropped just before this one (mailbox full)
    uint32_t Reserved[5];  // zero
} CommMessage;

// Progress of the next command (CommSetTransferInfo). Written by the library
// from the requesting thread and the receiver thread; read by the caller.
typedef struct TransferInfo {
    uint32_t Active;    // 1 once a frame of the command is under way
    uint32_t Finished;  // 1 when the command has ended; the library then forgets the record
    uint32_t Total;     // bytes of the frame in transfer
    uint32_t Done;      // bytes of it transferred so far
} TransferInfo;

#define COMM_SYSINFO_SIZE 172     // system-information record (reply to CommSysInfo)
#define COMM_FILESYSINFO_SIZE 40  // file-system record: ten u32 words, word 9 flush percent

// ---- Set-up

// 0x0A01: major version 10, minor 1.
COMM_API uint32_t CommGetLibVersion(void) __asm__("_CommGetLibVersion");
// Stores the callback (may be null), installs the library's check-failure
// routine and starts the receiver thread (once). Returns COMM_OK.
COMM_API uint32_t CommInit(ErrorCallback Callback) __asm__("_CommInit");
// Stops the receiver thread and closes the link. Returns COMM_OK.
COMM_API uint32_t CommDone(void) __asm__("_CommDone");

// ---- Connection

// Target "link:HOST" connects by TCP to HOST with Speed as the port; any
// other target ("serial:" is skipped) is a serial device opened at Speed
// baud. Results 0, 1, 4, 13, 14.
COMM_API uint32_t CommConnect(const char* Target, uint32_t Speed) __asm__("_CommConnect");
COMM_API uint32_t CommDisconnect(void) __asm__("_CommDisconnect");
// Connects and sends a NOP with a 1 s reply time-out: 0 when it is answered,
// else 1 (or the connect result). The link stays open.
COMM_API uint32_t CommTryBaud(const char* Target, uint32_t Speed) __asm__("_CommTryBaud");
// Serial only: stops the program, tells the controller the new speed, then
// reopens at that speed and checks it with CommTryBaud. "link:" targets give 1.
COMM_API uint32_t CommSetBaud(const char* Target, uint32_t Speed) __asm__("_CommSetBaud");
// COMM_PORT_OPEN or COMM_PORT_CLOSED.
COMM_API uint32_t CommIsOpen(void) __asm__("_CommIsOpen");
// Reply and send time-outs in seconds (5.0 at start); return the previous value.
COMM_API double CommSetRXTimeout(double Seconds) __asm__("_CommSetRXTimeout");
COMM_API double CommSetTXTimeout(double Seconds) __asm__("_CommSetTXTimeout");

// ---- Messages

// The oldest controller message, waiting up to 100 ms; null when none.
COMM_API CommMessage* CommGetMsg(void) __asm__("_CommGetMsg");
COMM_API void CommFreeMsg(CommMessage* Msg) __asm__("_CommFreeMsg");

// ---- Control and status

COMM_API uint32_t CommNOP(void) __asm__("_CommNOP");
COMM_API uint32_t CommStop(void) __asm__("_CommStop");
COMM_API uint32_t CommStart(void) __asm__("_CommStart");
COMM_API uint32_t CommClearPersistent(void) __asm__("_CommClearPersistent");
COMM_API uint32_t CommReboot(void) __asm__("_CommReboot");
// Time: seconds since 1970-01-01.
COMM_API uint32_t CommSetTime(uint32_t Time) __asm__("_CommSetTime");
// At most 15 characters. The password travels in clear: the controller expects it so.
COMM_API uint32_t CommTLXPassword(const char* Password) __asm__("_CommTLXPassword");
// Copies the 172-byte record to Info; a reply of another size is COMM_INVALID_REPLY.
COMM_API uint32_t CommSysInfo(void* Info) __asm__("_CommSysInfo");
COMM_API uint32_t CommVersion(uint32_t* Version) __asm__("_CommVersion");
// Msg: at most 255 characters.
COMM_API uint32_t CommSendString(uint32_t Code, const char* Msg) __asm__("_CommSendString");
// Mode 0: monitor on the serial line; 1: monitor on the network.
COMM_API uint32_t CommTerminal(uint32_t Mode) __asm__("_CommTerminal");
// I/O ports are named by at most 15 characters; longer names give COMM_SIZE_ERROR
// without a request.
COMM_API uint32_t CommGetAI(const char* Port, double* Value) __asm__("_CommGetAI");
COMM_API uint32_t CommSetAO(const char* Port, double Value) __asm__("_CommSetAO");
COMM_API uint32_t CommGetDI(const char* Port, uint32_t* Value) __asm__("_CommGetDI");
COMM_API uint32_t CommSetDO(const char* Port, uint32_t Value) __asm__("_CommSetDO");
COMM_API uint32_t CommModuleInit(const char* Port) __asm__("_CommModuleInit");
COMM_API uint32_t CommInitAllModules(void) __asm__("_CommInitAllModules");
// The controller's code of the last error reply.
COMM_API uint32_t CommGetReplyError(void) __asm__("_CommGetReplyError");
// The parts of the last hardware error word (bits 0-7, 8-17, 18-20, 21-30).
COMM_API void CommGetHWError(uint32_t* Code, uint32_t* Port, uint32_t* Slot, uint32_t* Module)
    __asm__("_CommGetHWError");
// Zeroes *Info; the next command reports its progress there and sets Finished.
COMM_API void CommSetTransferInfo(TransferInfo* Info) __asm__("_CommSetTransferInfo");

// ---- Files ("sys:..." and "usr:..." names)

COMM_API uint32_t CommWriteFileData(const void* Data, uint32_t Size, const char* Target)
    __asm__("_CommWriteFileData");
COMM_API uint32_t CommWriteFile(const char* FileName, const char* Target) __asm__("_CommWriteFile");
COMM_API uint32_t CommOS(const char* FileName) __asm__("_CommOS");
COMM_API uint32_t CommProgram(const char* FileName) __asm__("_CommProgram");
COMM_API uint32_t CommCfg(const void* Data, uint32_t Size) __asm__("_CommCfg");
COMM_API uint32_t CommPersistent(const char* FileName) __asm__("_CommPersistent");
// *Data points into a buffer of the library, valid until the next
// CommReadFileData, CommGetCfg or CommDirectory.
COMM_API uint32_t CommReadFileData(void** Data, uint32_t* Size, const char* Source)
    __asm__("_CommReadFileData");
// Source: at most 255 characters (longer: COMM_SIZE_ERROR without a request).
COMM_API uint32_t CommReadFile(const char* FileName, const char* Source) __asm__("_CommReadFile");
COMM_API uint32_t CommGetProgram(const char* FileName) __asm__("_CommGetProgram");
COMM_API uint32_t CommGetCfg(void** Data, uint32_t* Size) __asm__("_CommGetCfg");
COMM_API uint32_t CommGetPersistent(const char* FileName) __asm__("_CommGetPersistent");
// Names of these five: at most 254 characters.
COMM_API uint32_t CommDeleteFile(const char* Name) __asm__("_CommDeleteFile");
COMM_API uint32_t CommMoveFile(const char* Source, const char* Target) __asm__("_CommMoveFile");
COMM_API uint32_t CommFlush(const char* Device) __asm__("_CommFlush");
COMM_API uint32_t CommStartFlush(const char* Device) __asm__("_CommStartFlush");
COMM_API uint32_t CommFileSysInfo(const char* Device, void* Info) __asm__("_CommFileSysInfo");
// The listing: u16 count; per entry name NUL, u32 size, u32 modified, u32 created, u16 attributes.
COMM_API uint32_t CommDirectory(void** Data, uint32_t* Size, const char* Dir) __asm__("_CommDirectory");

// Text of a result code ("Unknown error" for any other number); for
// COMM_REPLY_ERROR give the controller's code to get its text.
const char* CommResultText(uint32_t Result);
const char* CommReplyErrorText(uint32_t ControllerCode);  // null for unknown codes

#ifdef __cplusplus
}
#endif

#endif
