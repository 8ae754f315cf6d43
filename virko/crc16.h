// CRC-16, little-endian buffer access and the controller's number formats.
//
// Pure functions shared by the controller link (frame CRC, packing of frame
// fields), the configuration code and the compiler's constant handling.
//
// The CRC is CRC-16/ARC: reflected polynomial 0xA001, no final XOR. The
// caller chooses the start value; controller frames start at 0xA5A5.
//
// The classic controller float is one 32-bit word:
//   bits 31..24  exponent e, two's complement (-128..127); e = -128 means zero
//   bit  23      sign s
//   bits 22..0   fraction f
//   value = (1 + f/2^23) * 2^e        for s = 0
//           (-2 + f/2^23) * 2^e       for s = 1
// Both forms carry 23 fraction bits, so normal IEEE singles convert exactly.
#pragma once

#include <cstdint>

// CRC of Count bytes at Data, continuing from Start. Count 0 gives Start.
uint16_t CRC16(uint16_t Start, const void* Data, uint32_t Count);

// One step of CRC16: feeds Byte into Crc, stores and returns the new value.
uint16_t CRC16Byte(uint8_t Byte, uint16_t& Crc);

// The ways CRC16 can work out a CRC: eight bytes a step through tables, or
// folding 16 bytes a step with the carry-less multiply, 128 or 256 bits at a
// time. All give the same results; CRC16 takes the quickest the processor
// has. The tests and the benchmark run each one.
enum class CrcMethod { Tables, Multiply, WideMultiply };
bool CrcMethodAvailable(CrcMethod Method);
// CRC16 by Method; a method the processor lacks falls back to the tables,
// and so do buffers too short to fold.
uint16_t CRC16By(CrcMethod Method, uint16_t Start, const void* Data, uint32_t Count);

// Little-endian stores (return the number of bytes written) and loads.
// The buffer need not be aligned.
int PutU16(void* Buf, uint16_t Value);
int PutU32(void* Buf, uint32_t Value);
uint16_t GetU16(const void* Buf);
uint32_t GetU32(const void* Buf);

// Raw conversions between an IEEE single (as its bit pattern on the way in,
// as a float on the way out) and the classic target word.
uint32_t IEEEToClassic(uint32_t IEEEBits);
float ClassicToIEEE(uint32_t Classic);

// Conversions for the current target. A target whose floats are IEEE single
// precision passes the pattern through; the classic target converts.
uint32_t FloatToTarget(uint32_t IEEEBits);
float TargetToFloat(uint32_t TargetWord);

// The IEEE flag of the current target descriptor (0 at start: the classic
// target). Only the compiler changes it, when it selects its target; the
// libraries and the command-line tool always convert to the classic format.
void SetTargetFloatIEEE(int IEEE);
int GetTargetFloatIEEE();
