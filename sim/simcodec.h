// The simulator's own frame codec, written apart from the host library's so
// that a mistake on one side is not mirrored on the other.
//
// Frame: 02, code, u16 word count (or FFFF and a u32 byte count), payload,
// CRC-16/ARC of the payload from A5A5, low byte first.
#pragma once

#include <cstdint>
#include <functional>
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
    void Feed(const uint8_t* Data, size_t Length, const std::function<void(Frame&)>& OnFrame);
    void Reset() { Step = 0; Have = 0; }
    // True while a frame has begun and is not yet whole.
    bool Partial() const { return Step != 0; }

private:
    uint32_t Max;
    int Step = 0;  // 0 start, 1 header, 2 payload, 3 crc
    uint8_t Head[8];
    size_t Have = 0;
    uint32_t Need = 0;
    uint16_t Running = 0;  // CRC of the payload so far
    bool InLead = false;   // collecting the name field of a large file write
    bool LeadNul = false;  // the name's NUL has been seen
    Frame Cur;
};

} // namespace sim
