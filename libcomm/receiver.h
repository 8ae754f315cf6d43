// The receiver: a thread that reads the link whenever bytes arrive (and at
// least every 25 ms), turns the bytes into frames and files them into two
// mailboxes: messages (code 0x20, up to 256 waiting) and replies (up to 16:
// while the link is brought back in step every frame counts, so replies
// that come close together must not replace each other).
//
// A frame in progress ends without being filed when its bytes stop (silence
// for a reply time-out) or fall below the floor pace: every stretch of a
// reply time-out from its header on must bring at least the floor's worth of
// bytes, a quarter of the line's rate over a serial line, 500 bytes a second
// over a network link. A controller sends a frame in one run, so bytes that
// come slower are not its own: a header cut off and fed by the controller's
// messages, or a start byte in noise. The bytes after such an end are read
// as new frames. The rest of a frame a request gave up is skipped by its
// announced length, with the same two ends.
#pragma once

#include "virko/sema.h"
#include "virko/Task.h"

#include <array>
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
    // Forgets the frame in progress and every filed frame (after a new open).
    void Reset();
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
    // of a header), a reply, a message, or the rest of a given-up frame.
    enum class Underway { None, Reply, Message, Skip };
    // Began: when the frame's header was complete (seconds).
    Underway FrameUnderway(double& Began);
    // Gives up the reply frame in progress (its wait has ended), or with
    // Messages any frame in progress: the rest of it, as many bytes as its
    // header announced, is skipped and never read as frames. A skip ends
    // early only as a frame does (see EndStalledFrame).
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
    uint8_t State = 0;
    bool Seen = false;     // bytes taken since the last frame was filed
    double LastByte = 0;   // when the last byte was taken (seconds)
    uint32_t SkipLeft = 0; // state 5: bytes of a given-up frame still to skip
    double PaceMark = 0;   // the frame's pace is checked from here (seconds)
    uint32_t PaceBytes = 0;  // ByteCount at PaceMark
};
