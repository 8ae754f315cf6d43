// CRC-16, buffer functions and the classic float conversion.
#include "virko/crc16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

uint32_t Bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Independent reading of a classic word from its definition.
double ClassicValue(uint32_t w)
{
    int e = static_cast<int8_t>(w >> 24);
    if (e == -128)
        return 0.0;
    double f = (w & 0x7FFFFF) / 8388608.0;
    double m = (w & 0x800000) ? -2.0 + f : 1.0 + f;
    return std::ldexp(m, e);
}

// CRC-16/ARC straight from its definition: the reflected polynomial 0x8005
// (0xA001), one bit at a time.
uint16_t CrcOneBitAtATime(uint16_t Crc, const uint8_t* Data, size_t Count)
{
    for (size_t i = 0; i < Count; ++i) {
        Crc ^= Data[i];
        for (int bit = 0; bit < 8; ++bit)
            Crc = (Crc & 1) ? uint16_t((Crc >> 1) ^ 0xA001) : uint16_t(Crc >> 1);
    }
    return Crc;
}

struct NamedMethod { CrcMethod method; const char* name; };
constexpr NamedMethod Methods[] = {
    {CrcMethod::Tables, "tables"},
    {CrcMethod::Multiply, "multiply"},
    {CrcMethod::WideMultiply, "wide multiply"},
};

std::vector<uint8_t> RandomBytes(size_t Count, uint32_t Seed)
{
    std::mt19937 gen(Seed);
    std::vector<uint8_t> d(Count);
    for (auto& b : d)
        b = uint8_t(gen());
    return d;
}

} // namespace

TEST(Crc16, KnownValues)
{
    struct Case { uint16_t start; std::string text; uint16_t crc; };
    const Case cases[] = {
        {0x0000, "123456789", 0xBB3D},
        {0x0000, "abc", 0x9738},
        {0xA5A5, "abc", 0xE453},
        {0xA5A5, "123456789", 0xAB30},
        {0xA5A5, "", 0xA5A5},
        {0x1234, "", 0x1234},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRC16(c.start, c.text.data(), c.text.size()), c.crc) << c.text;
        uint16_t running = c.start;
        for (unsigned char ch : c.text)
            CRC16Byte(ch, running);
        EXPECT_EQ(running, c.crc) << c.text;
    }
}

TEST(Crc16, ByteStepReturnsAndStores)
{
    uint16_t crc = 0;
    EXPECT_EQ(CRC16Byte(1, crc), 0xC0C1);
    EXPECT_EQ(crc, 0xC0C1);
}

// An empty controller frame is 02, code, 00 00, and the CRC of nothing from
// 0xA5A5 sent low byte first.
TEST(Crc16, EmptyFrameTrailer)
{
    uint8_t trailer[2];
    EXPECT_EQ(PutU16(trailer, CRC16(0xA5A5, nullptr, 0)), 2);
    EXPECT_EQ(trailer[0], 0xA5);
    EXPECT_EQ(trailer[1], 0xA5);
}

TEST(Crc16, LittleEndianBuffers)
{
    uint8_t buf[7] = {};
    EXPECT_EQ(PutU16(buf + 1, 0x1234), 2); // unaligned
    EXPECT_EQ(buf[1], 0x34);
    EXPECT_EQ(buf[2], 0x12);
    EXPECT_EQ(PutU32(buf + 3, 0xA1B2C3D4), 4);
    EXPECT_EQ(buf[3], 0xD4);
    EXPECT_EQ(buf[6], 0xA1);
    const uint8_t in[] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(GetU32(in), 0x12345678u);
    EXPECT_EQ(GetU16(in + 1), 0x3456);
}

TEST(TargetFloat, IEEEToClassicTable)
{
    struct Case { uint32_t ieee; uint32_t classic; };
    const Case cases[] = {
        {0x3F800000, 0x00000000}, // 1.0
        {0xBF800000, 0xFF800000}, // -1.0
        {0x40000000, 0x01000000}, // 2.0
        {0x3F000000, 0xFF000000}, // 0.5
        {0xBFC00000, 0x00C00000}, // -1.5
        {0x00000000, 0x80000000}, // +0.0
        {0x80000000, 0x80000000}, // -0.0
        {0x7F800000, 0x80000000}, // +inf becomes the target's zero
        {0x7FC00000, 0x80400000}, // NaNs keep their fraction under exponent
        {0x7F800001, 0x80000001}, // byte 0x80, so the target reads zero
        {0xFF800000, 0x7F800000}, // -inf: the most negative target value
        {0x7F7FFFFF, 0x7F7FFFFF}, // largest float: exponent 127, all fraction bits
        {0x00800000, 0x82000000}, // smallest normal: exponent -126
        {0x00000001, 0x81000001}, // denormals are not normalised: exponent -127
    };
    for (const auto& c : cases)
        EXPECT_EQ(IEEEToClassic(c.ieee), c.classic) << std::hex << c.ieee;
}

TEST(TargetFloat, ClassicToIEEETable)
{
    struct Case { uint32_t classic; uint32_t ieee; };
    const Case cases[] = {
        {0x80000000, 0x00000000},
        {0x80FFFFFF, 0x00000000}, // any word with top byte 0x80 is zero
        {0x80800001, 0x00000000},
        {0xFF800000, 0xBF800000}, // -1.0
        {0x00C00000, 0xBFC00000}, // -1.5
        {0x00000000, 0x3F800000}, // 1.0
        {0x7F800000, 0xFF800000}, // -2^128 is minus infinity
        {0x81000001, 0x00000001}, // exponent -127: read as an IEEE denormal
        {0x7F7FFFFF, 0x7F7FFFFF}, // largest
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bits(ClassicToIEEE(c.classic)), c.ieee) << std::hex << c.classic;
}

// Every normal value survives the round trip bit for bit, and the classic word
// has the value its definition gives (checked by an independent decoder).
TEST(TargetFloat, NormalValuesRoundTrip)
{
    for (uint32_t sign = 0; sign < 2; ++sign)
        for (uint32_t x = 1; x < 255; ++x)
            for (uint32_t m = 0; m < 0x800000; m += 0x1FFF) {
                for (uint32_t frac : {m, 0x7FFFFFu - m}) {
                    uint32_t ieee = sign << 31 | x << 23 | frac;
                    uint32_t classic = IEEEToClassic(ieee);
                    ASSERT_EQ(Bits(ClassicToIEEE(classic)), ieee) << std::hex << ieee;
                    float f;
                    std::memcpy(&f, &ieee, sizeof f);
                    ASSERT_EQ(ClassicValue(classic), static_cast<double>(f)) << std::hex << ieee;
                }
            }
    EXPECT_EQ(Bits(ClassicToIEEE(IEEEToClassic(0x80000000))), 0u); // -0.0 comes back +0.0
    EXPECT_EQ(Bits(ClassicToIEEE(IEEEToClassic(Bits(-std::numeric_limits<float>::infinity())))),
              Bits(-std::numeric_limits<float>::infinity()));
}

TEST(TargetFloat, CurrentTargetSelectsConversion)
{
    ASSERT_EQ(GetTargetFloatIEEE(), 0); // the classic target is the default
    EXPECT_EQ(FloatToTarget(0x3F800000), 0u);
    EXPECT_EQ(TargetToFloat(0xFF800000), -1.0f);

    SetTargetFloatIEEE(1);
    EXPECT_EQ(FloatToTarget(0x3F800000), 0x3F800000u);
    EXPECT_EQ(Bits(TargetToFloat(0xBF800000)), 0xBF800000u);
    SetTargetFloatIEEE(0);
    EXPECT_EQ(FloatToTarget(0x7F800000), 0x80000000u);
}

// The block-wise CRC agrees with the byte step for every length and offset.
TEST(Crc16, BlockWiseEqualsByteStep)
{
    uint8_t buf[100];
    uint32_t x = 7;
    for (auto& b : buf) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    for (uint32_t start = 0; start < 9; ++start)
        for (uint32_t len = 0; start + len <= sizeof buf; ++len) {
            uint16_t running = 0xA5A5;
            for (uint32_t i = 0; i < len; ++i)
                CRC16Byte(buf[start + i], running);
            ASSERT_EQ(CRC16(0xA5A5, buf + start, len), running) << start << "/" << len;
        }
}

// Every method the processor has agrees with the bit-by-bit definition: for
// every length up to a few strides of the folding (below and above the size
// from which it folds, with every count of whole and partial blocks left),
// at every alignment, from varied start values; and over large buffers at
// every alignment of a 256-bit load. A method this processor lacks is
// reported and falls back to the tables.
TEST(Crc16, EveryMethodMatchesTheDefinition)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(CrcOneBitAtATime(0, check, sizeof check), 0xBB3D); // the reference itself

    const std::vector<uint8_t> small = RandomBytes(400 + 32, 1);
    const std::vector<uint8_t> large = RandomBytes((1u << 18) + 32 + 13, 2);
    std::mt19937 gen(3);
    for (const auto& m : Methods) {
        SCOPED_TRACE(m.name);
        if (!CrcMethodAvailable(m.method))
            std::printf("[   NOTE   ] this processor lacks the %s method\n", m.name);
        for (uint32_t len = 0; len <= 400; ++len)
            for (uint32_t align = 0; align < 32; ++align) {
                auto start = uint16_t(gen());
                ASSERT_EQ(CRC16By(m.method, start, small.data() + align, len),
                          CrcOneBitAtATime(start, small.data() + align, len))
                    << "length " << len << ", alignment " << align << ", start " << start;
            }
        for (uint32_t align = 0; align < 32; ++align) {
            uint32_t len = uint32_t(large.size() - 32) - align % 3; // ends vary too
            auto start = uint16_t(gen());
            ASSERT_EQ(CRC16By(m.method, start, large.data() + align, len),
                      CrcOneBitAtATime(start, large.data() + align, len))
                << "length " << len << ", alignment " << align;
        }
    }
}

// A whole operating-system image in one frame, through CRC16 as the link
// uses it, and the same bytes carried on piece by piece.
TEST(Crc16, LargeFrameAndContinuation)
{
    const std::vector<uint8_t> image = RandomBytes(4u << 20, 4);
    const uint16_t expected = CrcOneBitAtATime(0xA5A5, image.data(), image.size());
    EXPECT_EQ(CRC16(0xA5A5, image.data(), uint32_t(image.size())), expected);
    uint16_t running = 0xA5A5;
    for (uint32_t done = 0, piece = 1; done < image.size(); done += piece, piece = piece * 3 + 1) {
        piece = std::min<uint32_t>(piece, uint32_t(image.size()) - done);
        running = CRC16(running, image.data() + done, piece);
    }
    EXPECT_EQ(running, expected);
}
