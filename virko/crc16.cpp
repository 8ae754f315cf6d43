// CRC-16/ARC, little-endian buffer access and the classic float conversion.
#include "virko/crc16.h"

#include <array>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VIRKO_CRC_MULTIPLY 1
#endif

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

uint16_t CrcByTables(uint16_t Start, const uint8_t* p, uint32_t Count)
{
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

// Below this size the tables are as quick as folding, which also needs
// its four first blocks.
constexpr uint32_t FoldFrom = 128;

#ifdef VIRKO_CRC_MULTIPLY

// Large buffers are folded with the processor's carry-less multiply, which
// takes 16 bytes a step instead of one table lookup per byte.
//
// With start value 0 the CRC of a message M is M(x) * x^16 mod P(x), where
// P = x^16 + x^15 + x^2 + 1 and the first bit (bit 0 of the first byte) has
// the highest degree. A start value S is the same as S XORed into the first
// two bytes and a start of 0. Sixteen bytes loaded little-endian give a
// 128-bit block whose bit k is the coefficient of x^(127-k). Such a block A
// followed by D more bytes stands for A * x^(8D); splitting A into its two
// 64-bit halves, A = Ah * x^64 + Al, that is congruent modulo P to
//     Ah * (x^(64+8D) mod P) + Al * (x^(8D) mod P),
// a polynomial of degree below 80, which is XORed into the block D bytes on.
// Folding keeps the remainder modulo P, so the last block (written back as
// bytes) has the CRC of everything before it, and the tables finish it.
//
// The multiply of two reflected 64-bit halves leaves its product one degree
// too low in the reflected 128-bit result, so each constant is taken one
// degree lower: x^(63+8D) and x^(8D-1), reflected into the top of a lane.
constexpr uint64_t FoldConstant(unsigned Degree)
{
    uint32_t r = 1;
    for (unsigned i = 0; i < Degree; ++i) {
        r <<= 1;
        if (r & 0x10000)
            r ^= 0x18005; // P in normal bit order (0xA001 reflected)
    }
    uint64_t c = 0;
    for (int d = 0; d < 16; ++d)
        if (r >> d & 1)
            c |= uint64_t(1) << (63 - d);
    return c;
}

static_assert(FoldConstant(0) == uint64_t(1) << 63);
static_assert(FoldConstant(16) == 0xA001ull << 48); // x^16 = x^15 + x^2 + 1

// Four blocks are in flight, so that the multiplies overlap; each is folded
// over the other three onto the block four on.
constexpr uint32_t Blocks = 4;
constexpr uint32_t Stride = 16 * Blocks;
static_assert(FoldFrom >= Stride);

// The constants that carry a block Bytes bytes on: the one for its first
// eight bytes (the high-degree half, in the lower lane) and the one for the
// last eight.
struct FoldPair {
    uint64_t First, Last;
};
constexpr FoldPair FoldBy(uint32_t Bytes) { return {FoldConstant(8 * Bytes + 63), FoldConstant(8 * Bytes - 1)}; }
constexpr FoldPair ByStride = FoldBy(Stride);
constexpr FoldPair ByBlock = FoldBy(16);

#define VIRKO_TARGET_MULTIPLY __attribute__((target("pclmul")))
#define VIRKO_TARGET_WIDE __attribute__((target("pclmul,avx2,vpclmulqdq")))

VIRKO_TARGET_MULTIPLY inline __m128i Constants(FoldPair k)
{
    return _mm_set_epi64x(static_cast<long long>(k.Last), static_cast<long long>(k.First));
}

VIRKO_TARGET_MULTIPLY inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Block carried on by the distance of Constants, XORed into Next.
VIRKO_TARGET_MULTIPLY inline __m128i Fold(__m128i Block, __m128i Constants, __m128i Next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(Block, Constants, 0x00),
                                       _mm_clmulepi64_si128(Block, Constants, 0x11)),
                         Next);
}

// Folds the four blocks in flight (the Stride bytes before p) into one, then
// the whole blocks left, and finishes the other bytes with the tables.
VIRKO_TARGET_MULTIPLY uint16_t FinishFolding(__m128i a0, __m128i a1, __m128i a2, __m128i a3, const uint8_t* p,
                                             uint32_t Count)
{
    const __m128i byBlock = Constants(ByBlock);
    __m128i x = Fold(Fold(Fold(a0, byBlock, a1), byBlock, a2), byBlock, a3);
    for (; Count >= 16; Count -= 16, p += 16)
        x = Fold(x, byBlock, Load(p));
    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return CrcByTables(CrcByTables(0, last, 16), p, Count);
}

// Count >= FoldFrom.
VIRKO_TARGET_MULTIPLY uint16_t CrcByMultiply(uint16_t Start, const uint8_t* p, uint32_t Count)
{
    const __m128i byStride = Constants(ByStride);
    __m128i a0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(Start));
    __m128i a1 = Load(p + 16), a2 = Load(p + 32), a3 = Load(p + 48);
    for (p += Stride, Count -= Stride; Count >= Stride; p += Stride, Count -= Stride) {
        a0 = Fold(a0, byStride, Load(p));
        a1 = Fold(a1, byStride, Load(p + 16));
        a2 = Fold(a2, byStride, Load(p + 32));
        a3 = Fold(a3, byStride, Load(p + 48));
    }
    return FinishFolding(a0, a1, a2, a3, p, Count);
}

VIRKO_TARGET_WIDE inline __m256i LoadWide(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

VIRKO_TARGET_WIDE inline __m256i FoldWide(__m256i Blocks, __m256i Constants, __m256i Next)
{
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(Blocks, Constants, 0x00),
                                             _mm256_clmulepi64_epi128(Blocks, Constants, 0x11)),
                            Next);
}

// The same with two blocks to a 256-bit register: twice the bytes a step.
VIRKO_TARGET_WIDE uint16_t CrcByWideMultiply(uint16_t Start, const uint8_t* p, uint32_t Count)
{
    const __m256i byStride = _mm256_broadcastsi128_si256(Constants(ByStride));
    __m256i a01 = _mm256_xor_si256(LoadWide(p), _mm256_zextsi128_si256(_mm_cvtsi32_si128(Start)));
    __m256i a23 = LoadWide(p + 32);
    for (p += Stride, Count -= Stride; Count >= Stride; p += Stride, Count -= Stride) {
        a01 = FoldWide(a01, byStride, LoadWide(p));
        a23 = FoldWide(a23, byStride, LoadWide(p + 32));
    }
    return FinishFolding(_mm256_castsi256_si128(a01), _mm256_extracti128_si256(a01, 1), _mm256_castsi256_si128(a23),
                         _mm256_extracti128_si256(a23, 1), p, Count);
}

struct Processor {
    bool Multiply, Wide;
};

const Processor& ThisProcessor()
{
    static const Processor p = [] {
        __builtin_cpu_init(); // CRC16 may run before the run-time library set it up
        bool multiply = __builtin_cpu_supports("pclmul");
        return Processor{multiply, multiply && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq")};
    }();
    return p;
}

bool ProcessorHas(CrcMethod Method)
{
    switch (Method) {
    case CrcMethod::Tables:
        return true;
    case CrcMethod::Multiply:
        return ThisProcessor().Multiply;
    case CrcMethod::WideMultiply:
        return ThisProcessor().Wide;
    }
    return false;
}

#else

bool ProcessorHas(CrcMethod Method) { return Method == CrcMethod::Tables; }

#endif

CrcMethod QuickestMethod()
{
    static const CrcMethod quickest = ProcessorHas(CrcMethod::WideMultiply) ? CrcMethod::WideMultiply
                                      : ProcessorHas(CrcMethod::Multiply)   ? CrcMethod::Multiply
                                                                             : CrcMethod::Tables;
    return quickest;
}

std::atomic<int> TargetIEEE{0};

constexpr uint32_t FractionMask = 0x007FFFFFu;
constexpr uint32_t SignBitClassic = 0x00800000u;

} // namespace

uint16_t CRC16(uint16_t Start, const void* Data, uint32_t Count)
{
    return CRC16By(Count >= FoldFrom ? QuickestMethod() : CrcMethod::Tables, Start, Data, Count);
}

bool CrcMethodAvailable(CrcMethod Method)
{
    return ProcessorHas(Method);
}

uint16_t CRC16By(CrcMethod Method, uint16_t Start, const void* Data, uint32_t Count)
{
    const auto* p = static_cast<const uint8_t*>(Data);
#ifdef VIRKO_CRC_MULTIPLY
    if (Count >= FoldFrom && Method != CrcMethod::Tables && ProcessorHas(Method))
        return Method == CrcMethod::WideMultiply ? CrcByWideMultiply(Start, p, Count) : CrcByMultiply(Start, p, Count);
#endif
    return CrcByTables(Start, p, Count);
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
