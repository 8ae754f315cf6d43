// The simulator's frame codec.
#include "sim/simcodec.h"

#include <algorithm>

namespace sim {

namespace {

// CRC-16/ARC (reflected 0x8005) one bit at a time: the definition.
uint16_t CrcBits(uint16_t Crc, uint8_t Byte)
{
    Crc ^= Byte;
    for (int b = 0; b < 8; ++b)
        Crc = (Crc & 1) ? uint16_t((Crc >> 1) ^ 0xA001) : uint16_t(Crc >> 1);
    return Crc;
}

// For speed on large frames the bitwise step of each byte value is kept in
// a table made from the definition above.
// T[k][v] is the CRC (from 0) of the byte v followed by k zero bytes, made
// from the bitwise definition; eight bytes then fold in with eight lookups.
struct CrcTable {
    uint16_t T[8][256];
    CrcTable()
    {
        for (int v = 0; v < 256; ++v) {
            T[0][v] = CrcBits(0, uint8_t(v));
            for (int k = 1; k < 8; ++k)
                T[k][v] = CrcBits(T[k - 1][v], 0);
        }
    }
};

} // namespace

uint16_t Crc(const uint8_t* Data, size_t Length) { return CrcMore(0xA5A5, Data, Length); }

uint16_t CrcMore(uint16_t Crc, const uint8_t* Data, size_t Length)
{
    static const CrcTable table;
    uint16_t crc = Crc;
    size_t i = 0;
    for (; i + 8 <= Length; i += 8) {
        // The register spans the first two bytes; the other six enter as they are.
        const uint8_t* d = Data + i;
        uint16_t x = uint16_t(crc ^ (d[0] | d[1] << 8));
        crc = uint16_t(table.T[7][x & 0xFF] ^ table.T[6][x >> 8] ^ table.T[5][d[2]] ^ table.T[4][d[3]] ^
                       table.T[3][d[4]] ^ table.T[2][d[5]] ^ table.T[1][d[6]] ^ table.T[0][d[7]]);
    }
    for (; i < Length; ++i)
        crc = CrcBits(crc, Data[i]);
    return crc;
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
