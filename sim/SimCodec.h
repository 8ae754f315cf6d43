// The simulator's own frame codec, written apart from the host library's so
// that a mistake on one side is not mirrored on the other.
//
// Frame: 02, code, u16 word count (or FFFF and a u32 byte count), payload,
// CRC-16/ARC of the payload from A5A5, low byte first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

uint16_t Crc(const uint8_t* Data, size_t Length);
// Continues a CRC over more bytes.
uint16_t CrcMore(uint16_t Crc, const uint8_t* Data, size_t Length);
void PutLE(Bytes& Out, uint32_t Value, int Size);
uint32_t GetLE(const uint8_t* P, int Size);

// A frame as it goes on the wire. Short form only for lengths that are a
// multiple of 4 and below 262140 bytes.
Bytes Encode(uint8_t Code, const Bytes& Payload);
// The same with the CRC spoiled.
Bytes EncodeBadCrc(uint8_t Code, const Bytes& Payload);

// Large buffers given back (the bytes of a file that was replaced) are kept
// for the next large payload: fresh memory has to be cleared by the system
// page by page, which costs as much as the transfer itself.
// TakeBuffer returns an empty vector with room for N bytes.
Bytes TakeBuffer(size_t N);
void GiveBuffer(Bytes&& B);

// Works out the CRC of a buffer that is still being filled, on a thread of
// its own, so that a large payload is checked while it arrives instead of
// after it.
class CrcBehind {
public:
    CrcBehind(const uint8_t* Data, uint16_t Start);
    ~CrcBehind();
    CrcBehind(const CrcBehind&) = delete;
    CrcBehind& operator=(const CrcBehind&) = delete;
    // The first N bytes of the buffer are in place.
    void Filled(size_t N);
    // Waits for the CRC of the first N bytes.
    uint16_t Finish(size_t N);

private:
    void Run();
    const uint8_t* Data;
    uint16_t Value;
    std::mutex M;
    std::condition_variable C;
    size_t Avail = 0;
    bool End = false;
    std::thread Worker;
};

// Turns incoming bytes into frames. Bytes before 02 are skipped; a frame with
// a bad CRC is reported with CrcOk false.
class Parser {
public:
    struct Frame {
        uint8_t Code;
        Bytes Payload;
        bool CrcOk;
        // A large file write (code 17) keeps its name field (the name, its
        // NUL and the padding) here and only the file's bytes in Payload,
        // so that the bytes need not be moved to drop the name. The frame's
        // payload on the wire is Lead followed by Payload.
        Bytes Lead = {};
    };
    // Frames longer than this are skipped (their header is dropped).
    explicit Parser(uint32_t MaxPayload = 300u * 1024 * 1024) : Max(MaxPayload) {}
    // The CRC thread still reads the frame in progress: it goes first.
    ~Parser() { Behind.reset(); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    void Feed(const uint8_t* Data, size_t Length, const std::function<void(Frame&)>& OnFrame);
    void Reset() { Step = 0; Have = 0; Behind.reset(); }

private:
    uint32_t Max;
    int Step = 0;  // 0 start, 1 header, 2 payload, 3 crc
    uint8_t Head[8];
    size_t Have = 0;
    uint32_t Need = 0;
    uint16_t Running = 0;  // CRC of the payload so far
    bool InLead = false;   // collecting the name field of a large file write
    bool LeadNul = false;  // the name's NUL has been seen
    std::unique_ptr<CrcBehind> Behind;  // the CRC of a large payload, on its own thread
    Frame Cur;
};

} // namespace sim
