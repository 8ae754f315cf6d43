// CRC-16/ARC, little-endian buffer access and the classic float conversion.
#include "virko/crc16.h"

#include <array>
#include <atomic>
#include <cstring>

namespace {

// Entry i is the CRC of the single byte i with the reflected polynomial 0xA001.
constexpr std::array<uint16_t, 256> MakeCrcTable()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        t[i] = static_cast<uint16_t>(crc);
    }
    return t;
}

constexpr std::array<uint16_t, 256> CrcTable = MakeCrcTable();
static_assert(CrcTable[1] == 0xC0C1 && CrcTable[2] == 0xC181 && CrcTable[255] == 0x4040);

// Slice k holds the effect of a byte followed by k zero bytes, so eight
// bytes are folded in with eight independent lookups (still one per byte)
// instead of a chain of eight: large frames are checked several times faster.
constexpr std::array<std::array<uint16_t, 256>, 8> MakeSlices()
{
    std::array<std::array<uint16_t, 256>, 8> t{};
    t[0] = MakeCrcTable();
    for (int k = 1; k < 8; ++k)
        for (int i = 0; i < 256; ++i)
            t[k][i] = uint16_t(t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8));
    return t;
}

constexpr std::array<std::array<uint16_t, 256>, 8> Slices = MakeSlices();

std::atomic<int> TargetIEEE{0};

constexpr uint32_t FractionMask = 0x007FFFFFu;
constexpr uint32_t SignBitClassic = 0x00800000u;

} // namespace

uint16_t CRC16(uint16_t Start, const void* Data, uint32_t Count)
{
    const auto* p = static_cast<const uint8_t*>(Data);
    unsigned crc = Start;
    uint32_t i = 0;
    for (; i + 8 <= Count; i += 8) {
        unsigned b0 = (crc ^ p[i]) & 0xFF, b1 = ((crc >> 8) ^ p[i + 1]) & 0xFF;
        crc = Slices[7][b0] ^ Slices[6][b1] ^ Slices[5][p[i + 2]] ^ Slices[4][p[i + 3]] ^
              Slices[3][p[i + 4]] ^ Slices[2][p[i + 5]] ^ Slices[1][p[i + 6]] ^ Slices[0][p[i + 7]];
    }
    for (; i < Count; ++i)
        crc = CrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return static_cast<uint16_t>(crc);
}

uint16_t CRC16Byte(uint8_t Byte, uint16_t& Crc)
{
    Crc = static_cast<uint16_t>(CrcTable[(Crc ^ Byte) & 0xFF] ^ (Crc >> 8));
    return Crc;
}

int PutU16(void* Buf, uint16_t Value)
{
    auto* p = static_cast<uint8_t*>(Buf);
    p[0] = static_cast<uint8_t>(Value);
    p[1] = static_cast<uint8_t>(Value >> 8);
    return 2;
}

int PutU32(void* Buf, uint32_t Value)
{
    auto* p = static_cast<uint8_t*>(Buf);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(Value >> (8 * i));
    return 4;
}

uint16_t GetU16(const void* Buf)
{
    const auto* p = static_cast<const uint8_t*>(Buf);
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t GetU32(const void* Buf)
{
    const auto* p = static_cast<const uint8_t*>(Buf);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Both forms have 23 fraction bits, so the conversion is exact bit shuffling.
// Special values fall out of the arithmetic: +inf and NaN have exponent byte
// 0x80 (the target's zero); -inf is decremented to 0x7F800000.
uint32_t IEEEToClassic(uint32_t IEEEBits)
{
    uint32_t sign = IEEEBits >> 31;
    uint32_t expField = (IEEEBits >> 23) & 0xFF;
    uint32_t frac = IEEEBits & FractionMask;
    if (expField == 0 && frac == 0)
        return 0x80000000u;
    uint32_t e = (expField - 127) & 0xFF;
    if (sign == 0)
        return e << 24 | frac;
    // -1.f * 2^E is (-2 + (2^23 - f)/2^23) * 2^E; for f = 0 that is -2 * 2^(E-1).
    if (frac == 0)
        e = (e - 1) & 0xFF;
    return e << 24 | SignBitClassic | ((0x00800000u - frac) & FractionMask);
}

float ClassicToIEEE(uint32_t Classic)
{
    uint32_t e = Classic >> 24;
    uint32_t bits;
    if (e == 0x80) {
        bits = 0;
    } else {
        uint32_t expField = (e + 127) & 0xFF;
        uint32_t frac = Classic & FractionMask;
        if ((Classic & SignBitClassic) == 0) {
            bits = expField << 23 | frac;
        } else {
            if (frac == 0)
                expField = (expField + 1) & 0xFF;
            bits = 0x80000000u | expField << 23 | ((0x00800000u - frac) & FractionMask);
        }
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t FloatToTarget(uint32_t IEEEBits)
{
    return TargetIEEE.load(std::memory_order_relaxed) ? IEEEBits : IEEEToClassic(IEEEBits);
}

float TargetToFloat(uint32_t TargetWord)
{
    if (!TargetIEEE.load(std::memory_order_relaxed))
        return ClassicToIEEE(TargetWord);
    float f;
    std::memcpy(&f, &TargetWord, sizeof f);
    return f;
}

void SetTargetFloatIEEE(int IEEE)
{
    TargetIEEE.store(IEEE ? 1 : 0, std::memory_order_relaxed);
}

int GetTargetFloatIEEE()
{
    return TargetIEEE.load(std::memory_order_relaxed);
}
