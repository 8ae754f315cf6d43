// The controller frame: 0x02, code, length (16-bit word count, or 0xFFFF and
// a 32-bit byte count), payload, CRC-16 of the payload from 0xA5A5 (low byte
// first). All numbers little-endian.
#pragma once

#include <cstdint>

namespace frame {

constexpr uint8_t Start = 0x02;
constexpr uint16_t CrcStart = 0xA5A5;
constexpr uint16_t LongForm = 0xFFFF;
// The short form holds at most 65534 words.
constexpr uint32_t ShortLimit = 262140;
// The fewest bytes a frame has: a header without payload and the CRC.
constexpr uint32_t Smallest = 6;
// Payloads above this are refused by the receiver: the length comes from
// the peer and must not decide how much we allocate.
constexpr uint32_t MaxPayload = 256u * 1024 * 1024;

// Request codes; a reply carries the code with bit 7 set.
enum Code : uint8_t {
    Stop = 0x00, Start_ = 0x01, OS = 0x02, ClearPersistent = 0x05, SetTime = 0x06,
    SysInfo = 0x09, TLXPassword = 0x0A, Reboot = 0x0B, Version = 0x0C, GetAI = 0x0F,
    SetAO = 0x10, GetDI = 0x11, SetDO = 0x12, ModuleInit = 0x13, InitAllModules = 0x14,
    Terminal = 0x15, SetBaud = 0x16, WriteFile = 0x17, ReadFile = 0x18, DeleteFile = 0x19,
    Directory = 0x1A, MoveFile = 0x1B, Flush = 0x1C, FileSysInfo = 0x1D, String = 0x20,
    NOP = 0x41,
    Message = 0x20,     // from the controller: an unsolicited message
    ErrorReply = 0xC0,  // payload: the controller's u32 error code
};

constexpr uint8_t ReplyTo(uint8_t Request) { return uint8_t(Request | 0x80); }

// Writes the header for a payload of Length bytes; returns its size (4 or 8).
int BuildHeader(uint8_t* Header, uint8_t Code, uint32_t Length);

// The ready-made empty frames: six bytes each in eight-byte slots.
const uint8_t* EmptyFrame(uint8_t Code);  // null for a code without a slot

// Text of a controller error code (1..32), null for others.
const char* ControllerErrorText(uint32_t Code);

} // namespace frame
