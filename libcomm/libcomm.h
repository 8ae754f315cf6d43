/* libcomm: the link to a V560 controller and its command protocol.
 *
 * One link per process, over a serial line or TCP. A receiver thread, started
 * by CommInit, reads the link and files whole frames: controller messages
 * into a mailbox of 256 entries (CommGetMsg), replies into a mailbox of 16
 * entries that the commands below wait on. Every command is one request and
 * one reply.
 *
 * Threads: commands (everything from CommConnect to CommDirectory) must not
 * overlap: the caller serialises them, from any thread. CommGetMsg and
 * CommFreeMsg may run on another thread at the same time as a command.
 * CommInit and CommDone must not overlap anything.
 *
 * Results: the COMM_* codes below. After COMM_REPLY_ERROR the controller's
 * own error code is kept for CommGetReplyError; after COMM_HARDWARE_ERROR the
 * hardware error word for CommGetHWError. Every command can give
 * COMM_PORT_CLOSED (no link open), COMM_WRITE_ERROR, COMM_NO_REPLY,
 * COMM_INVALID_REPLY and COMM_REPLY_ERROR; the blocks name the others.
 *
 * Replies in step: frames carry no sequence number, so the library keeps the
 * reply codes of the requests that went out and are not known to be answered.
 * A frame that arrives settles only what it certainly answers (a frame of an
 * owed code: the first request owing that code and every one before it; an
 * error reply: the oldest). While replies are owed, a command first sends a
 * fence, an empty request that only reads (NOP, version, system information,
 * file-system information of "sys:") whose reply code nobody owes; its reply
 * settles everything before it. A command whose fence is not answered fails
 * with COMM_NO_REPLY without being sent; once every fence is owed, and no
 * frame that comes within a reply time-out settles them, it fails with
 * COMM_OUT_OF_STEP without being sent.
 * A quiet line never counts as an answer: a busy controller that answers its
 * backlog later brings the link back in step by itself, one that lost the
 * replies does not, and then the user reconnects. A new connection (TCP, or
 * a serial line on another port or at another speed) starts with nothing
 * owed. A serial line opened again at the same port and speed keeps what is
 * owed and owes one fence before its next request: the fence's reply, an
 * error reply, or no answer within a reply time-out after the last frame
 * that came settles everything, so that reconnect never refuses, and a
 * reply from before it comes ahead of the fence's and never reaches a
 * request after it. Each try of CommTryBaud starts clean and sends its NOP
 * alone: a reply from before that reaches it is a NOP's, which carries no
 * data, or has another code.
 *
 * Integrity before availability: a command may fail with COMM_NO_REPLY or
 * COMM_OUT_OF_STEP, and the user may have to reconnect, but a command never
 * takes bytes that the rules below do not hold to be its own reply.
 * - A frame's bytes are its own. Once a header is whole, every byte up to
 *   the end it announced is the frame's, however the frame ends: its
 *   command gave it up, the receiver ended it (its bytes stopped for a reply
 *   time-out, or came slower than the floor pace: a quarter of the line's
 *   rate over a serial line, 100 bytes a second over a network link), or
 *   its CRC failed. The rest is skipped by that count, never read as frames.
 * - A false header is known by what it holds. A controller sends a frame in
 *   one run and never puts one inside another, and its messages come one at
 *   a time with pauses. Two bursts in a row (what one look at the line
 *   finds), each made of whole frames with good CRCs, messages among them,
 *   end the frame (or its skip) where they began, and those frames are read
 *   as frames, the messages delivered. A
 *   payload at its line's speed arrives in bursts that cut through its
 *   bytes, so a file holding captured frames is read whole.
 * - A stream in doubt. After a CRC failure (its command ends at once with
 *   COMM_NO_REPLY and owes its reply: the length or the bytes were wrong),
 *   a header that stopped before it was whole, a skip whose bytes stop for
 *   a reply time-out (a frame its sender cut, or one that pauses), and on a
 *   serial line opened again at the same port and speed, where the next
 *   frame starts is unknown. Every byte is then dropped until the line has
 *   been quiet for a reply time-out or two bursts of whole messages came
 *   (delivered). The next command waits for that, a reply time-out at most,
 *   and then sends a fence.
 * Where these rules cannot bring the link back in step, the library refuses
 * (COMM_OUT_OF_STEP, or COMM_NO_REPLY while fences go unanswered) until a
 * fence is answered or the user reconnects, over both transports. It never
 * opens a connection by itself, so a host's pages that asked the controller
 * for output need not learn of a new one. The cost: over TCP, where a new
 * connection would settle the stream at once, the user reconnects; and
 * after a frame the receiver ended, a CRC failure or a same-port reconnect
 * the next command may wait a reply time-out longer.
 * What the rules cannot tell apart, the risk left:
 * - A genuine reply that stops for a reply time-out or comes below the
 *   floor pace is lost (COMM_NO_REPLY), its rest skipped or dropped.
 * - A reply whose payload holds whole message frames that arrive in bursts
 *   each ending at a frame's edge (a capture fed at the pace of messages)
 *   is taken for a false header: its command fails and the captured
 *   messages are delivered as messages.
 * - A frame its sender cut, followed within a reply time-out by frames
 *   that its announced length takes: those frames are lost (a message
 *   split between two bursts too), and where the count ends the next bytes
 *   are read as frames; a false frame there fails its CRC but for one in
 *   65536.
 * - Noise on a serial line: a start byte in noise is a false header whose
 *   length takes the bytes after it until silence, messages or its count
 *   end it; damage that leaves a frame with a good CRC (one in 65536) goes
 *   unseen. A controller that answers twice, or with another request's
 *   code, can still mislead the fences.
 *
 * Time bound: once its request is sent, a command returns within its reply
 * time-out (R), or with the long wait (file and directory reads and writes,
 * CommOS) within its budget plus 3 R. A reply that is arriving at that
 * moment is followed to its end, no further frame: it is given up at most
 * 2 R after the last byte that kept the floor pace, and over a serial line
 * once it has taken four times its line time plus R. Bringing the link
 * back in step before the request takes at most 4 R and a tenth of a
 * second more. Whatever the controller sends (frames that keep growing,
 * messages between replies at any rate, bytes that trickle) cannot stretch
 * these; sending is bounded by the send time-out of each block.
 *
 * Memory: a message from CommGetMsg belongs to the caller (CommFreeMsg).
 * Data that CommReadFileData, CommGetCfg and CommDirectory hand out stays the
 * library's, valid until the next of these three calls; do not free it.
 *
 * Exports, failed checks and exceptions follow libapi.h.
 */
#ifndef LIBCOMM_LIBCOMM_H
#define LIBCOMM_LIBCOMM_H

#include <stdint.h>

#include "libapi/libapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define COMM_OK 0                     /* success */
#define COMM_NO_CONTROLLER 1          /* no CTS on the serial port; TCP connect failed; baud trial failed */
#define COMM_PORT_OPEN 2              /* CommIsOpen: a link is open */
#define COMM_PORT_CLOSED 3            /* CommIsOpen: no link; a command with no link open */
#define COMM_CANNOT_OPEN_PORT 4       /* the serial device cannot be opened */
#define COMM_WRITE_ERROR 5            /* a send that did not complete */
#define COMM_NO_REPLY 6               /* no reply within the waiting rule */
#define COMM_INVALID_REPLY 7          /* a reply with an unexpected code or size */
#define COMM_REPLY_ERROR 8            /* an error reply; see CommGetReplyError */
#define COMM_FILE_OPEN_ERROR 9        /* a local file cannot be read or written */
#define COMM_HARDWARE_ERROR 10        /* an I/O reply with a hardware error word; see CommGetHWError */
#define COMM_PERSISTENT_SIZE_ERROR 11 /* persistent data of the wrong size */
#define COMM_SIZE_ERROR 12            /* a name or text too long for its field (no request sent) */
#define COMM_HOST_NOT_FOUND 13        /* the host name of a "link:" target is unknown */
#define COMM_CONNECTION_REFUSED 14    /* the host refused the TCP connection */
#define COMM_OUT_OF_STEP 15           /* not sent: owed replies leave the link out of step; reconnect */

/* An unsolicited controller message (made by CommGetMsg, freed by CommFreeMsg). */
typedef struct CommMessage {
    uint32_t Code;         /* message code chosen by the controller program */
    char* Text;            /* NUL-terminated copy of the text, owned by the record */
    uint32_t Lost;         /* messages dropped just before this one (mailbox full) */
    uint32_t Reserved[5];  /* zero */
} CommMessage;

/* Progress of the next command (CommSetTransferInfo). Written by the library
 * from the requesting thread and the receiver thread; read by the caller. */
typedef struct TransferInfo {
    uint32_t Active;    /* 1 once a frame of the command is under way */
    uint32_t Finished;  /* 1 when the command has ended; the library then forgets the record */
    uint32_t Total;     /* bytes of the frame in transfer */
    uint32_t Done;      /* bytes of it transferred so far */
} TransferInfo;

#define COMM_SYSINFO_SIZE 172     /* system-information record (reply to CommSysInfo) */
#define COMM_FILESYSINFO_SIZE 40  /* file-system record: ten u32 words, word 9 the flush percentage */

/* ---- Set-up */

/* The library's version: 0x0A01 (major 10, minor 1). */
V560_API uint32_t CommGetLibVersion(void) V560_NAME(CommGetLibVersion);

/* Stores Callback (may be null), installs the library's check-failure
 * routine and starts the receiver thread (once). Call before anything else.
 * Results: COMM_OK. */
V560_API uint32_t CommInit(ErrorCallback Callback) V560_NAME(CommInit);

/* Stops the receiver thread and closes the link. Results: COMM_OK. */
V560_API uint32_t CommDone(void) V560_NAME(CommDone);

/* ---- Connection */

/* Opens the link. Target "link:HOST" connects by TCP to HOST with Speed as
 * the port; any other target (a leading "serial:" is skipped) is a serial
 * device opened at Speed baud. An open link is closed first.
 * Results: COMM_OK; COMM_NO_CONTROLLER; COMM_CANNOT_OPEN_PORT;
 * COMM_HOST_NOT_FOUND; COMM_CONNECTION_REFUSED; COMM_PORT_CLOSED before
 * CommInit. */
V560_API uint32_t CommConnect(const char* Target, uint32_t Speed) V560_NAME(CommConnect);

/* Closes the link (none open is fine). Results: COMM_OK. */
V560_API uint32_t CommDisconnect(void) V560_NAME(CommDisconnect);

/* Connects as CommConnect and sends a NOP with a 1 s reply time-out; the
 * link stays open. Results: COMM_OK when the NOP is answered, else
 * COMM_NO_CONTROLLER (or the connect result). */
V560_API uint32_t CommTryBaud(const char* Target, uint32_t Speed) V560_NAME(CommTryBaud);

/* Serial only: stops the program, tells the controller the new speed, then
 * reopens at that speed and checks it with CommTryBaud. Results:
 * COMM_NO_CONTROLLER for a "link:" target or when the stop fails; the
 * speed request's result; then those of CommTryBaud. */
V560_API uint32_t CommSetBaud(const char* Target, uint32_t Speed) V560_NAME(CommSetBaud);

/* Results: COMM_PORT_OPEN or COMM_PORT_CLOSED. */
V560_API uint32_t CommIsOpen(void) V560_NAME(CommIsOpen);

/* Set the reply and the send time-out in seconds (5.0 at start); each
 * returns the previous value (0 before CommInit). */
V560_API double CommSetRXTimeout(double Seconds) V560_NAME(CommSetRXTimeout);
V560_API double CommSetTXTimeout(double Seconds) V560_NAME(CommSetTXTimeout);

/* ---- Messages (any thread, also while a command runs) */

/* The oldest controller message, waiting up to 100 ms for one; null when
 * none came. The caller frees it with CommFreeMsg. */
V560_API CommMessage* CommGetMsg(void) V560_NAME(CommGetMsg);

/* Frees a message and its text. A null Msg is a failed check. */
V560_API void CommFreeMsg(CommMessage* Msg) V560_NAME(CommFreeMsg);

/* ---- Control and status (commands) */

/* No operation, stop the program, start it, clear the persistent data,
 * reboot the controller. Results: the common ones. */
V560_API uint32_t CommNOP(void) V560_NAME(CommNOP);
V560_API uint32_t CommStop(void) V560_NAME(CommStop);
V560_API uint32_t CommStart(void) V560_NAME(CommStart);
V560_API uint32_t CommClearPersistent(void) V560_NAME(CommClearPersistent);
V560_API uint32_t CommReboot(void) V560_NAME(CommReboot);

/* Sets the controller's clock to Time, seconds since 1970-01-01. */
V560_API uint32_t CommSetTime(uint32_t Time) V560_NAME(CommSetTime);

/* Sends the program password: at most 15 characters (a longer one is a
 * failed check). It travels in clear: the controller expects it so. */
V560_API uint32_t CommTLXPassword(const char* Password) V560_NAME(CommTLXPassword);

/* Copies the 172-byte system-information record to Info.
 * Results: the common ones; COMM_INVALID_REPLY for a reply of another size. */
V560_API uint32_t CommSysInfo(void* Info) V560_NAME(CommSysInfo);

/* *Version: the controller's interface version. */
V560_API uint32_t CommVersion(uint32_t* Version) V560_NAME(CommVersion);

/* Sends a text with a code to the controller program: at most 255
 * characters (a longer one is a failed check). */
V560_API uint32_t CommSendString(uint32_t Code, const char* Msg) V560_NAME(CommSendString);

/* Switches the controller's monitor: mode 0 on the serial line, 1 on the network. */
V560_API uint32_t CommTerminal(uint32_t Mode) V560_NAME(CommTerminal);

/* I/O ports, named by at most 15 characters (longer names give
 * COMM_SIZE_ERROR without a request): read an analog input, set an analog
 * output, read a digital input, set a digital output, initialise a module,
 * initialise all modules. Results: the common ones; COMM_SIZE_ERROR;
 * COMM_HARDWARE_ERROR. */
V560_API uint32_t CommGetAI(const char* Port, double* Value) V560_NAME(CommGetAI);
V560_API uint32_t CommSetAO(const char* Port, double Value) V560_NAME(CommSetAO);
V560_API uint32_t CommGetDI(const char* Port, uint32_t* Value) V560_NAME(CommGetDI);
V560_API uint32_t CommSetDO(const char* Port, uint32_t Value) V560_NAME(CommSetDO);
V560_API uint32_t CommModuleInit(const char* Port) V560_NAME(CommModuleInit);
V560_API uint32_t CommInitAllModules(void) V560_NAME(CommInitAllModules);

/* The controller's code of the last error reply. */
V560_API uint32_t CommGetReplyError(void) V560_NAME(CommGetReplyError);

/* The parts of the last hardware error word: bits 0-7 the code, 8-17 the
 * port, 18-20 the slot, 21-30 the module. */
V560_API void CommGetHWError(uint32_t* Code, uint32_t* Port, uint32_t* Slot, uint32_t* Module)
    V560_NAME(CommGetHWError);

/* Zeroes *Info; the next command reports its progress there and sets
 * Finished when it ends. *Info must stay valid until then; a null Info is a
 * failed check. */
V560_API void CommSetTransferInfo(TransferInfo* Info) V560_NAME(CommSetTransferInfo);

/* ---- Files on the controller ("sys:..." and "usr:..." names; commands)
 *
 * Controller names that do not fit the request's 256-byte field with their
 * NUL are failed checks in CommDeleteFile, CommMoveFile, CommFlush,
 * CommStartFlush and CommFileSysInfo (at most 254 characters); the caller
 * refuses longer ones. Reading and writing local files can give
 * COMM_FILE_OPEN_ERROR. */

/* Writes Size bytes at Data to the controller file Target. */
V560_API uint32_t CommWriteFileData(const void* Data, uint32_t Size, const char* Target)
    V560_NAME(CommWriteFileData);

/* Writes the local file FileName to the controller file Target. */
V560_API uint32_t CommWriteFile(const char* FileName, const char* Target) V560_NAME(CommWriteFile);

/* Sends an operating-system image, an executable ("sys:default.tlx"), a
 * configuration image ("sys:default.cfg") or the persistent data
 * ("usr:/dat/default.rom"). */
V560_API uint32_t CommOS(const char* FileName) V560_NAME(CommOS);
V560_API uint32_t CommProgram(const char* FileName) V560_NAME(CommProgram);
V560_API uint32_t CommCfg(const void* Data, uint32_t Size) V560_NAME(CommCfg);
V560_API uint32_t CommPersistent(const char* FileName) V560_NAME(CommPersistent);

/* Reads the controller file Source: *Data points into a buffer of the
 * library, valid until the next CommReadFileData, CommGetCfg or
 * CommDirectory; *Size its length. */
V560_API uint32_t CommReadFileData(void** Data, uint32_t* Size, const char* Source)
    V560_NAME(CommReadFileData);

/* Reads the controller file Source into the local file FileName. Source: at
 * most 255 characters (longer: COMM_SIZE_ERROR without a request). */
V560_API uint32_t CommReadFile(const char* FileName, const char* Source) V560_NAME(CommReadFile);

/* Reads the executable into a local file, the configuration image into the
 * library's buffer (as CommReadFileData), the persistent data into a local
 * file. */
V560_API uint32_t CommGetProgram(const char* FileName) V560_NAME(CommGetProgram);
V560_API uint32_t CommGetCfg(void** Data, uint32_t* Size) V560_NAME(CommGetCfg);
V560_API uint32_t CommGetPersistent(const char* FileName) V560_NAME(CommGetPersistent);

/* Deletes or renames a controller file. */
V560_API uint32_t CommDeleteFile(const char* Name) V560_NAME(CommDeleteFile);
V560_API uint32_t CommMoveFile(const char* Source, const char* Target) V560_NAME(CommMoveFile);

/* Flushes the file system of Device ("sys:") and waits for the end, or only
 * starts the flush (the caller then polls CommFileSysInfo). */
V560_API uint32_t CommFlush(const char* Device) V560_NAME(CommFlush);
V560_API uint32_t CommStartFlush(const char* Device) V560_NAME(CommStartFlush);

/* Copies the 40-byte file-system record of Device to Info. */
V560_API uint32_t CommFileSysInfo(const char* Device, void* Info) V560_NAME(CommFileSysInfo);

/* The listing of the controller folder Dir, in the library's buffer (as
 * CommReadFileData): u16 count; per entry the name and its NUL, u32 size,
 * u32 modified, u32 created, u16 attributes. */
V560_API uint32_t CommDirectory(void** Data, uint32_t* Size, const char* Dir) V560_NAME(CommDirectory);

/* Static linking only: the English text of a result code ("Unknown error"
 * for any other number); for COMM_REPLY_ERROR give the controller's code to
 * CommReplyErrorText (null for an unknown code). The texts are constant. */
const char* CommResultText(uint32_t Result);
const char* CommReplyErrorText(uint32_t ControllerCode);

#ifdef __cplusplus
}
#endif

#endif
