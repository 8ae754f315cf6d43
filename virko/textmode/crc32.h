// A stream that keeps nothing of what is written but a running CRC-32 of it,
// to tell whether a persistent object was changed.
#pragma once

#include <cstdint>

#include "virko/memstream.h"

namespace tmode {

// The table of the reflected polynomial 0xEDB88320.
extern const uint32_t CRC32Table[256];

// Folds Size bytes at Buf into CRC (no inversion before or after).
uint32_t CRC32(uint32_t CRC, const void* Buf, uint32_t Size);
// Folds one byte into CRC; returns the table entry it used.
uint32_t CRC32Byte(uint8_t B, uint32_t& CRC);

class CRC32Stream : public NullStream {
public:
    uint32_t CRC = 0;
    CRC32Stream() = default;
    void Write(const void* Buf, uint32_t Size) override { CRC = CRC32(CRC, Buf, Size); }
};

// The CRC of everything O's Store writes (no class ID).
uint32_t GetStoreCRC(const Streamable& O);

} // namespace tmode
