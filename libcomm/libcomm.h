/* libcomm: the link to a V560 controller and its command protocol.
 *
 * One link per process, over a serial line or TCP. A receiver thread, started
 * by CommInit, reads the link and hands every byte, as it comes, to the
 * link's frame logic: controller messages go into a mailbox of 256 entries
 * (CommGetMsg), the reply of the request that waits goes to that request.
 * Every command is one request and one reply.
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
 * Frames: which bytes are frames is decided by the protocol's structure
 * alone, never by how the bytes are paced or pieced.
 * - A header is believed when it can be true now: a message (code 0x20) of
 *   at most 1028 bytes; an error reply (4 to 64 bytes) while a reply is
 *   owed; the reply code of an owed request (the one waiting, one given up,
 *   a fence) with a length that reply can have (Version 4 bytes, system
 *   information 172, file-system information 40, input reads 24, output
 *   and module replies 20, the all-modules reply 4 to 256, replies the host
 *   ignores at most 256, a listing at most 4 MB, a file at most 256 MB),
 *   beginning after that request went out. A believed header is trusted to
 *   its count: its bytes are the frame's, whatever they hold (a file may
 *   hold a capture of link traffic), and are never read as frames, also
 *   after its command gave it up. A header that cannot be true puts the
 *   stream out of step; a command waiting then fails with
 *   COMM_INVALID_REPLY (a reply of another code or of a size its request
 *   cannot have).
 * - A believed frame whose CRC fails ends its command at once with
 *   COMM_NO_REPLY; it arrived, so nothing more is owed for it, and the
 *   messages whole inside it are counted lost (CommMessage.Lost). The next
 *   bytes must be a believed header whose frame has a good CRC, otherwise
 *   the stream is out of step from there.
 * - A header or a frame in step whose bytes stop for a reply time-out
 *   (no byte at all, which a line carrying a frame never leaves) was cut,
 *   or never was one: its count is trusted no longer and the stream is out
 *   of step from its start; it stays a candidate below, found if its bytes
 *   go on to a good CRC.
 * - Out of step (a false header, a failed frame's successor, a count whose
 *   bytes stopped, a serial line opened again at the same port and speed):
 *   every start byte may begin a frame. One whose header is believed and
 *   whose CRC is good is a frame; messages found so are delivered, replies
 *   go to no command (a command waiting when the step is lost fails at once
 *   with COMM_NO_REPLY). A reply found so may be a capture inside a payload
 *   whose header was lost, so what it would settle stays owed, in doubt:
 *   the genuine replies still on their way then settle their own entries,
 *   never a later command's. A fence's reply found so brings the stream in
 *   step; two more fences, one after the other, each answered in step, end
 *   the doubt before a command goes (a reconnect at the same port costs
 *   three fences). Each is of a free code drawn at random (from a source
 *   each link seeds unpredictably; of a code the controller refuses only
 *   where every code it answers is owed, as its error reply then settles
 *   the oldest entry and a fence of the answered code tells the rest, while
 *   a fence of that code would only settle the one before it, in turn, for
 *   ever), not the next in turn nor one that the
 *   stream or the commands decide: a capture of this link's traffic holds
 *   its fences one right after another, and the capture's next frame
 *   answers a fence whenever it is of that fence's code, the same each time
 *   the same file is read the same way. On a serial line that keeps its
 *   speed (a UART's; not a pseudo-terminal or a USB modem-class device,
 *   which carry bytes at any speed) each takes no frame whose start byte,
 *   its bytes read at the line's speed, was complete before the fence's own
 *   bytes could reach the controller: such a frame was already on its way
 *   (bytes are taken to come up to 5% faster than the speed set). A line that
 *   shows it carries bytes faster after all (a reply read in step that came
 *   before its request could arrive, or such a fence whose wait ends with no
 *   frame of its code but one that came too early, which then counts as its
 *   reply; not where another header of its code came after that one but was
 *   not taken, as behind a capture's other frames) is held to no speed
 *   until a new connection; showing it costs that fence's wait.
 *   A Bluetooth serial port, a USB gadget port, or a controller whose own
 *   USB port shows as a USB serial adapter carries bytes faster than its
 *   speed setting too, but is neither a pseudo-terminal nor a modem-class
 *   device, so it is held to its speed: on it the hold costs at most one
 *   reply time-out (one fence's wait) per connection.
 *   Until the doubt ends, a
 *   file or listing reply read in step that could answer only entries in
 *   doubt shows that the step was found at a capture (a fence's genuine
 *   reply comes after every reply owed before it): the stream stays out of
 *   step. Only the header that begins where the last frame found ended, or
 *   right after a silence of a reply time-out (or, before one is found,
 *   the first of the reply owed next), keeps the frames inside it for
 *   itself until its count ends or its bytes stop; if its CRC then fails,
 *   the messages whole inside it are counted lost and a frame its count's
 *   end cuts is none, as in step. Any other long header hides nothing.
 *   No silence is needed to find the step again, so messages or graph
 *   output at any rate never keep the link out of step.
 *
 * Replies in step: frames carry no sequence number, so the library keeps,
 * oldest first, the reply codes of the requests that went out and are not
 * known to be answered. A frame of an owed code settles the first entry of
 * that code and every one before it (the controller answers in order); an
 * error reply settles the oldest. Where that entry is in doubt, the later
 * entries of the code up to one not in doubt are left in doubt, as the
 * frame may be theirs. While anything is owed, or the stream was
 * out of step or failed a CRC since, a command first sends a fence: an
 * empty read-only request (NOP, version, system information, file-system
 * information of "sys:") whose reply code nobody owes, taking turns (one
 * that is to end a doubt: any such code, above), or a NOP again when all
 * four are owed. Only a fence's own reply settles it
 * (or an error reply, below), never silence: a reply that comes late comes
 * in order ahead of the fence's. A fence unanswered within its wait fails
 * the command with COMM_NO_REPLY unsent and stays owed; the next command
 * sends another. A controller may answer fences with error replies (one
 * that does not know the request): an error reply read in step settles the
 * oldest entry, and the whole list once it is the last entry. One that
 * answers a fence (the oldest entry) with an error that says the controller
 * does not know the request ("Command not supported", "Unknown command")
 * shows that the controller refuses that code, or a later fence's where
 * that one may have been answered already; any other error (busy, a
 * damaged request) says nothing of the code. After two such refusals of a
 * code with no reply of that code between them, the link sends no fence of
 * it while another code is left, until a reply of that code read in step
 * shows that the controller answers it. A code answered in step on this
 * connection is never given up, whatever error replies its fences meet
 * afterwards (a same-port reconnect keeps what it learnt; a new connection
 * asks every code again). A fence answered by a frame of its own code at a
 * length that reply cannot have was answered, badly: that settles what
 * its reply would, the stream goes out of step there, and the code is
 * given up as a refused one is, unless answered in step on this
 * connection. An
 * error reply carries no request code, so one that goes to an older entry
 * while a fence waits (with only entries in doubt between) is either that
 * entry's late answer, with the fence's own still to come, or the fence's
 * own, an older entry having lost its reply: the bytes cannot tell which.
 * While a fence code other than the waiting one's is not known refused,
 * the link does not guess: it sends a fence of that code, whose own answer
 * comes after every answer owed before it and settles them all (within
 * the four fences a command sends; the next command goes on). Only where
 * the controller is known to refuse every fence code does the fence wait
 * until every answer owed up to it must have come: 4 R from its send and
 * from the last answer before it that settled something (a controller
 * answering in order may start on the fence only then). A late answer
 * settles the entries in turn; if none comes, the fence's answer was that
 * error reply and nothing is owed. Where the command's fences cannot wait
 * so long (5 R from its first fence), the command fails with COMM_NO_REPLY
 * and the fence stays owed. So after a lost reply the link comes back by
 * the second command where the controller answers one fence code, also
 * after a reconnect at the same port. Where it refuses every one, the
 * link judges by the time only once it has met two refusals of every code
 * on this connection: the first lost reply of a connection costs two
 * failed commands more than a later one (back by the third command after
 * it, 4 R later; a later one by the first). A controller that answers one
 * fence code, once that code was answered in step on this connection,
 * hands no command another's reply or error reply, however late its
 * answers come and whatever busy error replies it gives now and then (in
 * the link's virtual-clock rows: answers 4.5 to 7 R late, one in five an
 * error reply saying busy or a damaged request, reads 1.0 to 1.8 s apart,
 * R 0.3 s: none of 4320 reads). One that refuses every code, or one whose
 * answered code met two refusals before its first answer on this
 * connection, hands none while it answers each request within 4 R of its
 * turn: their commands fail with COMM_NO_REPLY, as any answer later than R
 * does. Beyond 4 R such a controller misleads at the rate below; one that
 * gives "Unknown command" for a busy request it knows may be one of them
 * (in those rows with busy replies saying "Unknown command": 1 to 52
 * reads of 60 in 4 of 36 runs).
 * A controller that refuses NOP, version and system information and
 * answers file-system information at a length its reply cannot have is
 * back within eight commands of the first lost reply of a connection and
 * six of a later one where it answers within 0.4 R (the link's rows, 40
 * fence draws each); answered 0.6 or 0.8 R late, 19 and 21 of 160 such
 * faults were not over within eight commands. One that ignores the
 * file-system information request (no answer at all) does not come back
 * after a lost reply: every command on that connection fails with
 * COMM_NO_REPLY (none of 30 in 160 faults), handing none another's
 * answer; a new connection starts anew. Such controllers refuse NOP, so
 * the link check of the tools refuses them; only programs on the library
 * meet them. A command sends at most four fences. A new connection
 * (TCP, or a serial line on another port or at another speed)
 * starts with nothing owed, and each try of CommTryBaud starts clean; a
 * serial line opened again at the same port and speed keeps what is owed
 * and starts out of step.
 * COMM_OUT_OF_STEP is no longer returned.
 *
 * Time bounds: each wait below ends on what the line holds by its end, also
 * what has arrived but the receiver thread, on a busy machine, has not read
 * yet (read then by the waiting command); CommLineQuiet looks at it too.
 * A fence is waited for a reply time-out (R), each frame that
 * settles something giving it R more, and a count that began before it
 * went out the time to be seen stopping, 3 R at most from the first fence
 * of the command; where an error reply may have answered a fence (above),
 * 5 R.
 * Once its request is sent, a command returns within R, or
 * with the long wait (file and directory reads and writes, CommOS) as
 * follows: silence uses up its budget in steps of a second, and a reply
 * that keeps arriving uses up none of it, but only the reply's own bytes
 * count: the controller sends a reply frame in one run, so whole messages
 * arriving inside a count show it false, and a wait that only they keep
 * going uses up the budget as silence does, whatever the output's rate.
 * The wait also ends once the reply's own bytes have fallen behind the
 * line's pace by more than the budget and 3 R: at the latest when the
 * time since the send passes the budget, 3 R and the line time of the
 * reply's own bytes so far (ten bits a byte at the serial line's speed; on
 * a network link, which has no pace of its own, 100 bytes a second). A
 * reply that the line carries as fast as it can is never cut, but a
 * genuine reply that holds captured messages pays for them as for
 * silence: each whole second in which only they arrive uses up a second
 * of the budget, and the pace bound does not count them. So a reply fails
 * with COMM_NO_REPLY once its captured messages have held the line for
 * longer than the budget and 3 R in all: at the serial line's full speed a
 * file read's budget (the line time of 256 KB) covers that much captured
 * traffic; over TCP at the network's speed captures cost nothing, and a
 * reply slower than a second for what one holds pays as above. A false
 * count (below) ends at the budget when messages fill it, at the pace
 * bound when other bytes do, or when its count is filled, or when its
 * bytes stop for R. A frame still arriving when the wait ends is given
 * up and skipped by its count, unless whole messages were found inside
 * it: what showed the count false to the wait ends the link's trust in it
 * too. The stream is then out of step from the count's start, as after a
 * silence, the frames whole inside it are the stream's (of its messages
 * the 256 the library holds are delivered and the rest counted lost: with
 * output every 10 to 100 ms, 49-79% of the messages sent were counted lost
 * over a pseudo-terminal at 38400 baud, 13-22% over TCP at 10 ms) and the
 * next command goes on while the output flows. A
 * fence's wait does the same for a count begun before the fence that only
 * frames, not its own bytes, kept going for the fence's reply time-out.
 * So a genuine reply whose captured messages held the line past its
 * budget fails its command, and the captured messages are then delivered
 * as the controller's, up to the 256 held, the rest counted lost (with
 * what a capture read out of step brings, below); so may those of a reply that comes after its command gave up,
 * where captured messages and replies of the next fence's code are all it
 * brings through that fence's wait. Sending is bounded by the send time-out of
 * each block. Whatever the controller sends stretches these bounds only by
 * what its own bytes take on the line. After the last fault, once the line
 * works again and has carried what the controller still owed (and a false
 * count below has ended), the first command that begins after the one
 * then under way succeeds within 20 R and a second, with the pauses
 * between commands, without any user action (the link's simulation checks
 * this bound in every scenario).
 *
 * What is left (frames are not escaped, so no rule can be certain; the
 * rates are from the link's seeded simulation):
 * - A false count (noise that damages a header's length into one that can
 *   be true, or a controller that cuts a frame and goes on sending) takes
 *   the bytes that follow up to its count, or until they stop for a reply
 *   time-out: at most the time the controller needs to send that many
 *   bytes (1028 for a message, 256 KB for a damaged short header, 256 MB
 *   for a file's long header) while it keeps sending. A command waiting
 *   for it with the long wait returns within the bound above, however
 *   fast the controller's messages fill it, and where messages filled it
 *   the link trusts it no more from then on (above): the next command
 *   costs the fences that find the step again. Where nothing shows it
 *   false (other bytes fill it), commands fail with COMM_NO_REPLY until it
 *   ends, and the messages it takes are lost, counted where they were
 *   whole inside it (also when a reconnect, at the same port or anew,
 *   drops the count, or a message begun, or messages held out of step);
 *   after it the link comes back by itself, within the bound above.
 * - Captured traffic (a file or listing that holds a capture of link
 *   traffic) is read as frames wherever the link is out of step inside it:
 *   a fault took the payload's header (a damaged header bit, stray bytes, a
 *   false count reaching into it, a reopen), or came right before it with
 *   no whole frame between, or the controller stalled inside it for a reply
 *   time-out or cut it. Every captured message in the rest of that payload
 *   is then delivered: in the simulation of files of captured fence replies
 *   each followed by a read reply, with captured messages between, 5.2 a
 *   run after one damaged header bit and 10.3 after one stall (0.12 a
 *   scenario in the mixed simulation below). Captured replies are found
 *   too, but settle nothing for sure, and a file or listing reply read
 *   right after the step was found shows it false (above): in that
 *   simulation no read took a captured reply in 8000 runs (one damaged
 *   header bit or one stall, the file written frame by frame or in pieces
 *   of any size), where before these rules a read took one in 3.6% of the
 *   runs with a damaged header bit and 11.4% with a stall, written frame by
 *   frame. What still misleads: a capture in which, right after the fence's
 *   reply the step was found at (with only messages between), follow
 *   replies of the codes of the fences that end the doubt, one for each in
 *   turn (an error reply answers any code), ends the doubt; a command that
 *   then goes can take the captured reply that follows, the next command
 *   the captured reply after that one, and so on while the link reads that
 *   capture in step; and the replies of those fences and of the entries
 *   before them, when they come, are not expected: a later command of their
 *   code, or any command for an error reply, can take one, and the replies
 *   of the entries that one settled come unexpected in turn. The fences
 *   that end a doubt are two, and one more each time the step is found
 *   again before the doubt ended (three at most), each of a code drawn at
 *   random (above), so a capture ends it only where it holds a reply of
 *   each code drawn, in turn, by chance: this link's own traffic holds three
 *   fences' replies in a row where a fault went before a command (a
 *   same-port reconnect, a reply lost, a damaged frame), traffic of links
 *   that end a doubt with one fence at most two. On a serial line that
 *   keeps its speed a captured reply that follows right after the one the
 *   step was found at is already on its way when a fence goes, unless
 *   messages between held it back for longer than the fence's bytes take.
 *   In the simulation of files that hold such a capture (again and again
 *   the reply of the fence in turn, of a second fence of another code, then
 *   a read reply, captured messages between), one damaged header bit or one
 *   stall of 1.1 to 3 R in one of them, the file written frame by frame: a
 *   command took a captured reply or another's in 0.02% of the runs after
 *   the damaged bit and 0.08% after the stall over a serial line that keeps
 *   its speed, 0.03% and 0.08% over a network link or a line that keeps no
 *   speed; where some commands cost one fence and some two: 0.02% and
 *   0.04%, 0.03% and 0.04%; where every command cost three fences (the
 *   first in turn, then one of another code and one of any code, as this
 *   link after a fault): 0.17% and 0.47%, 0.64% and 1.8%; in pieces of
 *   random size at most 0.03% (8000 runs each). Captured messages
 *   delivered: 12 and 23 a run, 11 and 21 where some cost one fence (frame
 *   by frame). Over TCP and a pseudo-terminal, end to end, files of 30 such
 *   commands written frame by frame at 60 KB a second or at 115200 baud:
 *   no run of 90 each was misled. Where one fence answered in step ended a
 *   doubt, of a free code drawn from where the stream stands and held to
 *   the line's speed, a command took a captured reply or another's in 7.7%
 *   and 16% of the runs of the first family over a serial line, 13% and 29%
 *   over a network link, 3.8% and 9.7%, 7.7% and 17% of the second's, and
 *   9.4% and 18%, 14% and 27% of the third's; end to end 13 to 18 of 30
 *   runs. With two fences but never a third: 1.1% and 1.8%, 3.3% and 7.1%
 *   in the third family; with the fences not held to the line's speed, 0.7%
 *   and 2.0% there over the serial line. Before the second fence was drawn and
 *   held to the line's speed, a command took a captured reply in 22% and 65%
 *   of the first family's runs and 14% and 42% of the second's; before the
 *   rules on captures above (entries in doubt, and a file or listing read in
 *   step that shows the step false), 19% and 52%, 19% and 50%, and 3% and 12%
 *   where captures hold one fence's reply before each read reply (none now).
 *   Without the second of those rules the first two families would now be
 *   misled in 0.25% and 0.7%, 0.3% and 0.55% of the runs over the serial line,
 *   0.45% and 1.4%, 0.55% and 1.3% over a network link. A captured frame that
 *   begins exactly where a false count ends is read in step too. In 50000
 *   scenarios of the mixed simulation (up to one frame in twenty damaged, cut
 *   or joined by noise, up to one reply in twenty stalled, replies late or
 *   lost, reopens, captures of every code or of fence and read replies): no
 *   command took a captured reply, nor the reply of an entry such captured
 *   replies settled, in 1.8 million commands, and 84% of them succeeded
 *   (82% with one fence to end a doubt and a code given up after one
 *   refusal), the others failing with COMM_NO_REPLY.
 * - An error reply taken for a fence's own (above: only where the
 *   controller refuses every fence code, which also fails the NOP check
 *   with which the command tool and the terminal open a link) may instead
 *   be the late answer of an older entry, when the controller answers more
 *   than 4 R after a request's send and after the answer before it: the
 *   fence's own answer then comes after the list was settled and reaches
 *   the next command, which fails with COMM_INVALID_REPLY (a fence's own
 *   code) or takes it as its error reply (COMM_REPLY_ERROR), or a late
 *   answer of a read reaches a later read, and the next ones in a chain.
 *   In the link's virtual-clock rows, such a controller answering every
 *   request 4.5, 5.5 and 7 R late (R 0.3 s), 60 reads a run: back to back
 *   none took another's answer; at a polling loop's pace (reads 1.0, 1.3,
 *   1.8 s apart, or 1.0 to 1.8 s varying) 132 of 720 did, in 5 of 12 runs;
 *   with a header no one can send after every 2nd to 7th answer, back to
 *   back, 22 of 1440, in 4 of 24 runs.
 *   Answers within 4 R: none. Where one fence code is answered: none in any
 *   of these.
 * - A genuine reply that pauses for a reply time-out in the middle is lost
 *   to its command (COMM_NO_REPLY), and whole frames its payload holds
 *   (a capture) are read as frames (above); a controller sends a frame in
 *   one run.
 * - Damage that leaves a frame with a good CRC (one in 65536) goes unseen;
 *   a controller that answers twice, or with another request's code, can
 *   mislead the owed list.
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
#define COMM_OUT_OF_STEP 15           /* not sent: the link out of step (no longer returned) */

/* An unsolicited controller message (made by CommGetMsg, freed by CommFreeMsg). */
typedef struct CommMessage {
    uint32_t Code;         /* message code chosen by the controller program */
    char* Text;            /* NUL-terminated copy of the text, owned by the record */
    uint32_t Lost;         /* messages dropped just before this one: the mailbox full,
                            * emptied at a connect (with the counts those carried),
                            * or lost on the link (see Frames above) */
    uint32_t Reserved[5];  /* zero */
} CommMessage;

/* Code of the library's own message that carries only a count: Text empty,
 * Lost the messages dropped before it. A full mailbox drops what arrives,
 * and the next message filed carries the count (a connect's count so too);
 * where none has been filed by the time a take (CommGetMsg) finds the
 * mailbox empty, that take files and hands out this message instead. So a
 * count reaches the reader once it has taken the messages kept before the
 * drops, also when the controller sends nothing more or the link was closed
 * meanwhile (CommDisconnect). A reader tells its Lost as any other and shows
 * no message for it (a controller program's message of this code, which it
 * should not send, is read the same way: its count told, nothing shown);
 * read as a signed 32-bit number the code is positive. Counts of messages
 * lost on the link itself (Frames above) come the same way, once the link
 * has counted them. */
#define COMM_MSG_LOST_ONLY 0x7FFFFFFFu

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

/* The library's version: the controller interface version of the build in
 * the major (bits 8-15) and minor 1, 0x0A01 for interface 10; for interface
 * 3 the major is 5 (0x0501). */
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
 * device opened at Speed baud. An open link is closed first. Once the new
 * one is open, the messages not yet taken (CommGetMsg) are dropped, and
 * counted, with the counts they carried and any still due, in Lost of the
 * next message delivered, or of a COMM_MSG_LOST_ONLY message where the
 * reader finds none first (CommTryBaud and CommSetBaud connect so too). A
 * reader that wants the old link's messages and counts told on that link
 * takes them first: CommDisconnect, then CommGetMsg until it returns null.
 * Results: COMM_OK; COMM_NO_CONTROLLER; COMM_CANNOT_OPEN_PORT;
 * COMM_HOST_NOT_FOUND; COMM_CONNECTION_REFUSED; COMM_PORT_CLOSED before
 * CommInit. After COMM_CANNOT_OPEN_PORT errno holds the system's reason on
 * the calling thread (EACCES, ENOENT, EBUSY ...), as after a file error.
 * The exclusive use that a serial open takes of its line is given back
 * before every close, so that the next open, by any user, finds it free. */
V560_API uint32_t CommConnect(const char* Target, uint32_t Speed) V560_NAME(CommConnect);

/* Closes the link (none open is fine). The messages the mailbox holds stay
 * to be taken, with the count of those the full mailbox dropped: CommGetMsg
 * until it returns null hands out everything the closed link brought
 * (the count last, as COMM_MSG_LOST_ONLY, where no message carries it), and
 * nothing more comes. The next connect drops what is left (CommConnect).
 * Results: COMM_OK. */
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

/* Any thread, at any time, also while a command runs: the command under
 * way ends at once, and so does every command after it, until the link is
 * opened again (CommConnect, CommTryBaud) or closed (CommDisconnect). A
 * request whose bytes are going out stops in the middle (what the driver
 * still holds of it is thrown away): the controller drops the cut frame as
 * it drops any cut frame. Such a command, or one that had not sent its
 * request yet, gives COMM_WRITE_ERROR; one whose request had gone out whole
 * and that was waiting for its reply gives COMM_NO_REPLY (the controller
 * may have carried it out). The link stays open for the caller to close.
 * Results: COMM_OK. */
V560_API uint32_t CommAbort(void) V560_NAME(CommAbort);

/* ---- A serial line that an earlier program left busy
 *
 * A controller takes the bytes that follow a request cut amid its frame as
 * the rest of that frame, until the line has been silent for its frame time
 * (4 s); and it sends the whole of a reply it has begun, whether anyone
 * still reads it or not (a program ended amid a read). A frame cut on a
 * serial line (CommAbort, a send that did not complete) keeps the line
 * held and quiet after CommDisconnect until CommFrameQuiet seconds after the
 * cut (at most COMM_CUT_HOLD_MOST), so that the next program is heard from
 * its first request: the call returns at once, and the next connect and
 * CommDone wait for the rest. */

/* Seconds a serial line must carry nothing from the host before a
 * controller has dropped a frame cut on it: longer than its frame time by
 * what the line's drivers may still hold of the frame. 0 with no serial
 * link open. */
V560_API double CommFrameQuiet(void) V560_NAME(CommFrameQuiet);

/* The most seconds a cut keeps its line held and silent (after
 * CommDisconnect, or as a signal ends the program amid a frame): what a
 * close's 10 s leave once a command had its moment to end by itself and the
 * program its time to end. At the slow speeds, where CommFrameQuiet is
 * longer, the next program's own wait for silence after a first request
 * that got no reply covers the rest. */
#define COMM_CUT_HOLD_MOST 6.5

/* Waits until the link has sent nothing, and received nothing but whole
 * frames (the controller's messages, the replies read), for Quiet seconds
 * since it was opened, at most Limit seconds. Bytes that answer nothing
 * asked (the rest of a reply to an earlier program's request) are read
 * away meanwhile. So a program that opens a line finds in Quiet whether the
 * controller is still sending, and waits it out; one whose first request
 * got no reply waits CommFrameQuiet before it tries again.
 * Results: COMM_OK quiet; COMM_NO_REPLY still busy at Limit;
 * COMM_WRITE_ERROR after CommAbort; COMM_PORT_CLOSED. */
V560_API uint32_t CommLineQuiet(double Quiet, double Limit) V560_NAME(CommLineQuiet);

/* The bytes the controller still has to send of the frame the serial link
 * is inside (a reply whose command was cut: its payload and CRC), and the
 * line's speed, so that a program can say how long the controller goes on
 * sending (Bytes * 10 / Baud seconds). After CommDisconnect, what was left
 * at the close less what the line has carried since. 0 and 0 on a network
 * link, between frames, or when the link cannot tell. Null pointers are
 * skipped. Results: COMM_OK. */
V560_API uint32_t CommReplyLeft(uint32_t* Bytes, uint32_t* Baud) V560_NAME(CommReplyLeft);

/* The most a reply still coming may hold (a file or a listing): a wait for
 * one to end is bounded by its line time. */
#define COMM_LONGEST_REPLY (1024u * 1024u)

/* Results: COMM_PORT_OPEN or COMM_PORT_CLOSED. */
V560_API uint32_t CommIsOpen(void) V560_NAME(CommIsOpen);

/* Set the reply and the send time-out in seconds (5.0 at start); each
 * returns the previous value (0 before CommInit). */
V560_API double CommSetRXTimeout(double Seconds) V560_NAME(CommSetRXTimeout);
V560_API double CommSetTXTimeout(double Seconds) V560_NAME(CommSetTXTimeout);

/* ---- Messages (any thread, also while a command runs) */

/* The oldest controller message, waiting up to 100 ms for one; null when
 * none came. The caller frees it with CommFreeMsg. A count of messages that
 * the full mailbox dropped, or that the link lost, comes in Lost of the next message, or of a
 * COMM_MSG_LOST_ONLY message of the library's own where the mailbox holds
 * none: once the controller is silent (or the link closed), taking until a
 * call returns null hands out every message that came, or its count. */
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

/* Switches the controller's monitor: mode 0 on the serial line, 1 on the
 * network. The interface-3 build exports "_CommTerminal" without the
 * argument: uint32_t (void), the serial line's monitor (mode 0). */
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
 * COMM_FILE_OPEN_ERROR; errno then holds the system's reason on the calling
 * thread (0 for a local file that is there but no regular file), so that a
 * program that loads the library can name it: it reads errno right after the
 * call, before anything else can change it. */

/* Writes Size bytes at Data to the controller file Target. */
V560_API uint32_t CommWriteFileData(const void* Data, uint32_t Size, const char* Target)
    V560_NAME(CommWriteFileData);

/* Writes the local file FileName to the controller file Target. */
V560_API uint32_t CommWriteFile(const char* FileName, const char* Target) V560_NAME(CommWriteFile);

/* Sends an operating-system image, an executable ("sys:default.tlx"), a
 * configuration image ("sys:default.cfg") or the persistent data
 * ("usr:/dat/default.rom"). The interface-3 build exports "_CommProgram"
 * with the executable's bytes instead of its file:
 * uint32_t (const void* Data, uint32_t Size), sent as CommWriteFileData to
 * "sys:default.tlx". */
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
