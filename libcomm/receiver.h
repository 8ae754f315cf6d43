// The receiver: a thread that reads the link whenever bytes arrive (and at
// least every 25 ms), turns the bytes into frames and files them into two
// mailboxes: messages (code 0x20, up to 256 waiting) and replies (up to 16:
// while the link is brought back in step every frame counts, so replies
// that come close together must not replace each other).
//
// A frame's bytes are its own: once a header is whole, every byte up to the
// end it announced belongs to that frame, however the frame ends. A frame
// its request gave up, or one the receiver ends because its bytes stop for a
// reply time-out or come slower than the floor pace (a quarter of the
// line's rate over a serial line, 100 bytes a second over a network link),
// has the rest of its bytes skipped by that count, never read as frames: a
// file's bytes may hold whole frames (a stored capture of link traffic).
//
// A false header (a reply cut after its header, a start byte in noise) is
// known by what it holds. A controller sends each frame in one run and never
// puts one inside another, and its messages come one at a time with pauses.
// So two bursts in a row (what one pass finds of the frame), each made of
// whole frames with good CRCs, with messages among them, are not a payload:
// the frame (or its skip) ends where the first began, and those frames are
// read as frames (a fence's reply among the messages too). A
// payload that arrives at its line's speed comes in bursts that cut through
// its bytes, not at the edges of frames inside it.
//
// The stream is in doubt, and every byte is dropped, after a frame whose
// CRC fails (a waiting request gets the stall marker at once: its length
// or its bytes were wrong, so where the next frame starts is unknown),
// after a header that stops before it is whole, once a skip's bytes stop
// for a reply time-out (its frame was cut, or pauses), and on a serial line
// opened again at the same port and speed. It is at a frame's edge again
// after silence for a reply time-out, or after two bursts of whole messages
// (read as frames).
#pragma once

#include "virko/sema.h"
#include "virko/Task.h"

#include <array>
#include <vector>
#include <cstdint>

class LinkConnection;

// A bounded queue between threads: Put and Get wait up to Timeout ms for a
// free or a filled place (0: do not wait).
template <typename T, int N>
class Mailbox {
public:
    int Put(const T& Value, int Timeout)
    {
        if (!Free.Down(Timeout))
            return 0;
        Lock.Enter();
        Ring[Tail] = Value;
        Tail = (Tail + 1) % (N + 1);
        Lock.Leave();
        Used.Up(1);
        return 1;
    }
    int Get(T& Value, int Timeout)
    {
        if (!Used.Down(Timeout))
            return 0;
        Lock.Enter();
        Value = Ring[Head];
        Head = (Head + 1) % (N + 1);
        Lock.Leave();
        Free.Up(1);
        return 1;
    }

private:
    std::array<T, N + 1> Ring{};  // holds at most N values
    int Head = 0, Tail = 0;
    Semaphore Free{N, N};
    Semaphore Used{0, N};
    CriticalSection Lock;
};

// One received frame.
struct CommData {
    CommData(uint8_t aCode, uint32_t aLength);
    virtual ~CommData();
    CommData(const CommData&) = delete;
    CommData& operator=(const CommData&) = delete;
    uint16_t CRC() const;

    // Makes room for at least one more byte after the first Filled ones and
    // returns how many fit now. The buffer grows with the bytes that arrive
    // (doubling, up to Length), so a header alone commits little memory.
    uint32_t Room(uint32_t Filled);

    uint8_t Code;
    uint32_t Length;
    uint8_t* Data;     // Length bytes once complete (malloc'd), null when 0
    uint32_t Capacity; // bytes allocated at Data
    uint32_t Lost = 0; // messages dropped just before this one
};

class PollTask : public Task {
public:
    PollTask();
    ~PollTask() override;

    void WaitStarted();
    // Forgets the frame in progress and every filed frame (after a new
    // open). Doubtful: the line is the one before (a serial line opened again
    // at the same port and speed), so bytes of a frame sent before may still
    // come: the stream starts in doubt.
    void Reset(bool Doubtful = false);
    // Empties the reply mailbox (before every request).
    void ClearReply();
    CommData* GetMessage();                  // waits up to 100 ms
    // Takes a reply, waiting up to Timeout ms; null on time-out or for the
    // stall marker. Got tells whether an entry was taken at all.
    CommData* TakeReply(int Timeout, bool& Got);
    // 1 when a reply frame is being received and its byte count moved since Last.
    int ReplyProgress(uint32_t& Last);
    // True while a reply frame is being received: its announced payload
    // length, when its header was complete (seconds) and the payload bytes
    // received so far.
    bool ReplyUnderway(uint32_t& Length, double& Began, uint32_t& Received);
    // What the frame machine is in the middle of: nothing (or only the start
    // of a header), a reply, a message, the rest of a given-up frame, or a
    // stream in doubt.
    enum class Underway { None, Reply, Message, Skip, Doubt };
    // Began: when the frame's header was complete (seconds).
    Underway FrameUnderway(double& Began);
    // Gives up the reply frame in progress (its wait has ended), or with
    // Messages any frame in progress: the rest of it, as many bytes as its
    // header announced, is skipped and never read as frames. A skip ends
    // early only at messages, or in doubt (see EndStalledFrame).
    void AbandonReply(bool Messages = false);

    // Feeds received bytes through the frame machine (also used by tests
    // without a thread). Call with the state lock held.
    void Feed(uint8_t C);
    // Copies payload bytes of the frame in progress from Src (up to N);
    // returns how many it took. Call with the state lock held, in state 2.
    uint32_t FeedPayload(const uint8_t* Src, uint32_t N);
    bool InPayload() const { return State == 2; }

    // The thread body.
    void Run() override;

private:
    void BeginFrame(uint32_t Length);
    void FileFrame();
    void FileReply(CommData* Frame);
    uint32_t PayloadArrived(uint32_t N);
    uint32_t Pass();
    void EndStalledFrame(LinkConnection* Link);
    uint32_t SkipPass(LinkConnection* Link);
    // The bursts of the frame (or skip, or doubt) in progress: Burst holds
    // what this pass took of it, RunBytes the bursts before it that were whole
    // frames, in a row.
    void NewRegion();
    void Taken(const uint8_t* Bytes, uint32_t N);
    void BurstEnded();
    void EndAtRun();
    void EnterDoubt();
    void SkipDone();

    EventSem Started{0};
    Mailbox<CommData*, 16> ReplyBox;
    Mailbox<CommData*, 256> MsgBox;
    uint32_t LostCount = 0;
    CommData* Current = nullptr;
    uint16_t RxCRC = 0;
    uint16_t RunningCRC = 0;  // CRC of the payload bytes received so far
    void DropCurrent();
    uint32_t DataIndex = 0;
    uint32_t ByteCount = 0;
    double FrameBegan = 0;
    uint32_t HeaderIndex = 0;
    uint8_t Header[8] = {};
    uint8_t State = 0;  // 0 start, 1 header, 2 payload, 3/4 CRC, 5 skip, 6 doubt
    bool Seen = false;     // bytes taken since the last frame was filed
    double LastByte = 0;   // when the last byte was taken (seconds)
    uint32_t SkipLeft = 0; // state 5: bytes of a given-up frame still to skip
    double PaceMark = 0;   // the frame's pace is checked from here (seconds)
    uint32_t PaceBytes = 0;  // ByteCount at PaceMark
    std::vector<uint8_t> Burst, RunBytes;
    bool BurstWhole = true;  // Burst holds every byte of it (not cut at its cap)
    int RunBursts = 0;
    bool RunMessages = false;  // a message frame is among them
    double QuietFrom = 0;      // a skip's or a doubt's silence counts from here too (seconds)
};
