// The simulator's frame codec.
#include "sim/simcodec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sim {

namespace {

// CRC-16/ARC (reflected 0x8005) one bit at a time: the definition.
constexpr uint16_t CrcBits(uint16_t Crc, uint8_t Byte)
{
    Crc ^= Byte;
    for (int b = 0; b < 8; ++b)
        Crc = (Crc & 1) ? uint16_t((Crc >> 1) ^ 0xA001) : uint16_t(Crc >> 1);
    return Crc;
}

// T[k][v] is the CRC (from 0) of the byte v followed by k zero bytes, made
// from the bitwise definition when the program is compiled; eight bytes then
// fold in with eight lookups.
struct CrcTable {
    uint16_t T[8][256];
};

constexpr CrcTable MakeCrcTable()
{
    CrcTable t{};
    for (int v = 0; v < 256; ++v) {
        t.T[0][v] = CrcBits(0, uint8_t(v));
        for (int k = 1; k < 8; ++k)
            t.T[k][v] = CrcBits(t.T[k - 1][v], 0);
    }
    return t;
}

constexpr CrcTable Table = MakeCrcTable();

uint16_t CrcTableLoop(uint16_t Crc, const uint8_t* Data, size_t Length)
{
    const auto& T = Table.T;
    uint16_t crc = Crc;
    size_t i = 0;
    for (; i + 8 <= Length; i += 8) {
        // The register spans the first two bytes; the other six enter as they are.
        uint64_t w;
        std::memcpy(&w, Data + i, 8);
        if constexpr (std::endian::native == std::endian::big)
            w = __builtin_bswap64(w);
        w ^= crc;
        crc = uint16_t(T[7][w & 0xFF] ^ T[6][(w >> 8) & 0xFF] ^ T[5][(w >> 16) & 0xFF] ^
                       T[4][(w >> 24) & 0xFF] ^ T[3][(w >> 32) & 0xFF] ^ T[2][(w >> 40) & 0xFF] ^
                       T[1][(w >> 48) & 0xFF] ^ T[0][w >> 56]);
    }
    for (; i < Length; ++i)
        crc = CrcBits(crc, Data[i]);
    return crc;
}

#if defined(__x86_64__)

// Large buffers are folded 64 bytes at a time with carry-less multiplies.
//
// The bytes are taken as a polynomial, first bit highest, and in this
// reflected order 16 bytes loaded little-endian hold the coefficient of
// x^(127-i) in bit i. For a block A followed by more bytes, only A mod P
// matters, so A may be replaced by anything congruent to it. Folding A over
// F bits onto the block D that lies F bits further on gives
//     A * x^F + D  ==  Ahi * (x^(F+64) mod P) + Alo * (x^F mod P) + D,
// each product of a 64-bit half with a constant below x^16 fitting in 128
// bits. A carry-less multiply of reflected operands yields the reflected
// product one bit short, which the constants make good by using x^(F+63)
// and x^(F-1) in place of x^(F+64) and x^F.

// The reflected form of x^K mod P in the top 16 bits of a 64-bit word.
constexpr uint64_t XPowModP(int K)
{
    uint16_t r = 0x8000; // x^0
    for (int k = 0; k < K; ++k)
        r = (r & 1) ? uint16_t((r >> 1) ^ 0xA001) : uint16_t(r >> 1);
    return uint64_t(r) << 48;
}

struct FoldConstants {
    uint64_t Hi, Lo;
};

constexpr FoldConstants Fold(int F) { return {XPowModP(F + 63), XPowModP(F - 1)}; }

constexpr FoldConstants Fold512 = Fold(512);
constexpr FoldConstants Fold128 = Fold(128);

__attribute__((target("pclmul,sse2"))) inline __m128i FoldOnto(__m128i A, __m128i D, __m128i K)
{
    // K holds the constant for the high half (first bytes) in its low
    // qword and that for the low half in its high qword.
    __m128i hi = _mm_clmulepi64_si128(A, K, 0x00);
    __m128i lo = _mm_clmulepi64_si128(A, K, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), D);
}

__attribute__((target("pclmul,sse2"))) uint16_t CrcFolded(uint16_t Crc, const uint8_t* Data, size_t Length)
{
    auto load = [Data](size_t At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + At)); };
    const __m128i k512 = _mm_set_epi64x(int64_t(Fold512.Lo), int64_t(Fold512.Hi));
    const __m128i k128 = _mm_set_epi64x(int64_t(Fold128.Lo), int64_t(Fold128.Hi));
    // The register's value enters the first two bytes.
    __m128i a0 = _mm_xor_si128(load(0), _mm_cvtsi32_si128(Crc));
    __m128i a1 = load(16), a2 = load(32), a3 = load(48);
    size_t i = 64;
    for (; i + 64 <= Length; i += 64) {
        a0 = FoldOnto(a0, load(i), k512);
        a1 = FoldOnto(a1, load(i + 16), k512);
        a2 = FoldOnto(a2, load(i + 32), k512);
        a3 = FoldOnto(a3, load(i + 48), k512);
    }
    __m128i a = FoldOnto(FoldOnto(FoldOnto(a0, a1, k128), a2, k128), a3, k128);
    for (; i + 16 <= Length; i += 16)
        a = FoldOnto(a, load(i), k128);
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), a);
    return CrcTableLoop(CrcTableLoop(0, rest, 16), Data + i, Length - i);
}

bool HaveClmul()
{
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return have;
}

#endif

// Below this many bytes the table loop is as quick as folding.
constexpr size_t FoldFrom = 256;

} // namespace

uint16_t Crc(const uint8_t* Data, size_t Length) { return CrcMore(0xA5A5, Data, Length); }

uint16_t CrcMore(uint16_t Crc, const uint8_t* Data, size_t Length)
{
#if defined(__x86_64__)
    if (Length >= FoldFrom && HaveClmul())
        return CrcFolded(Crc, Data, Length);
#endif
    return CrcTableLoop(Crc, Data, Length);
}

void PutLE(Bytes& Out, uint32_t Value, int Size)
{
    for (int i = 0; i < Size; ++i)
        Out.push_back(uint8_t(Value >> (8 * i)));
}

uint32_t GetLE(const uint8_t* P, int Size)
{
    uint32_t v = 0;
    for (int i = Size - 1; i >= 0; --i)
        v = v << 8 | P[i];
    return v;
}

Bytes Encode(uint8_t Code, const Bytes& Payload)
{
    Bytes out;
    out.reserve(Payload.size() + 10);
    out.push_back(0x02);
    out.push_back(Code);
    uint32_t n = uint32_t(Payload.size());
    if (n % 4 == 0 && n < 262140) {
        PutLE(out, n / 4, 2);
    } else {
        PutLE(out, 0xFFFF, 2);
        PutLE(out, n, 4);
    }
    out.insert(out.end(), Payload.begin(), Payload.end());
    PutLE(out, Crc(Payload.data(), Payload.size()), 2);
    return out;
}

Bytes EncodeBadCrc(uint8_t Code, const Bytes& Payload)
{
    Bytes out = Encode(Code, Payload);
    out[out.size() - 1] ^= 0x5A;
    return out;
}

namespace {

// A large file write keeps its name field apart from this size on.
constexpr uint32_t LeadFrom = 1u << 20;
// The payload buffer starts at most this large and grows with the bytes.
constexpr size_t FirstRoom = 65536;
// How much the buffer grows at once, against the bytes it will hold.
constexpr size_t GrowBy = 8;

} // namespace

void Parser::Feed(const uint8_t* Data, size_t Length, const std::function<void(Frame&)>& OnFrame)
{
    size_t i = 0;
    while (i < Length) {
        switch (Step) {
        case 0:
            if (Data[i++] == 0x02) {
                Head[0] = 0x02;
                Have = 1;
                Step = 1;
            }
            break;
        case 1:
            Head[Have++] = Data[i++];
            if ((Have == 4 && GetLE(Head + 2, 2) != 0xFFFF) || Have == 8) {
                Need = Have == 4 ? 4 * GetLE(Head + 2, 2) : GetLE(Head + 4, 4);
                if (Need > Max) {
                    Step = 0;
                    break;
                }
                Cur.Code = Head[1];
                Running = 0xA5A5;
                Cur.Lead.clear();
                InLead = Cur.Code == 0x17 && Need >= LeadFrom;
                LeadNul = false;
                // The buffer grows with the bytes that arrive: a header
                // alone commits little memory.
                Cur.Payload = Bytes();
                if (!InLead)
                    Cur.Payload.reserve(std::min<size_t>(Need, FirstRoom));
                Step = Need ? 2 : 3;
                Have = 0;
            }
            break;
        case 2: {
            if (InLead) {
                uint8_t c = Data[i++];
                Cur.Lead.push_back(c);
                LeadNul = LeadNul || c == 0;
                bool named = LeadNul && Cur.Lead.size() % 4 == 0 && Cur.Lead.size() < Need;
                if (!named && Cur.Lead.size() < Need && Cur.Lead.size() < 260)
                    break;
                InLead = false;
                Running = CrcMore(Running, Cur.Lead.data(), Cur.Lead.size());
                Cur.Payload.reserve(FirstRoom);
                if (!named) {
                    // No name field in front: the bytes are an ordinary payload.
                    Cur.Payload.insert(Cur.Payload.end(), Cur.Lead.begin(), Cur.Lead.end());
                    Cur.Lead.clear();
                }
                if (Cur.Lead.size() + Cur.Payload.size() == Need) {
                    Step = 3;
                    Have = 0;
                }
                break;
            }
            size_t n = std::min<size_t>(Length - i, Need - Cur.Lead.size() - Cur.Payload.size());
            if (Cur.Payload.capacity() < Cur.Payload.size() + n) {
                // Room for eight times the bytes so far: a large payload is
                // moved at most a few times as it grows, and the room still
                // follows the bytes that have come.
                size_t room = Need - Cur.Lead.size();
                Cur.Payload.reserve(std::min(room, GrowBy * (Cur.Payload.size() + n)));
            }
            Cur.Payload.insert(Cur.Payload.end(), Data + i, Data + i + n);
            Running = CrcMore(Running, Data + i, n);
            i += n;
            if (Cur.Lead.size() + Cur.Payload.size() == Need) {
                Step = 3;
                Have = 0;
            }
            break;
        }
        case 3:
            Head[Have++] = Data[i++];
            if (Have == 2) {
                Cur.CrcOk = GetLE(Head, 2) == (Need ? Running : 0xA5A5);
                Step = 0;
                Have = 0;
                OnFrame(Cur);
            }
            break;
        }
    }
}

} // namespace sim
