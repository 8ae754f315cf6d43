// Frame headers and the ready-made frames, driven from byte tables.
#include "libcomm/frame.h"
#include "libcomm/libcomm.h"

#include <gtest/gtest.h>

#include <vector>

using Bytes = std::vector<uint8_t>;

// Checks the header builder and the fixed empty frames byte by byte, then the lookups that turn
// controller errors and result codes into text. A payload length divisible by 4 is sent as a
// 16-bit little-endian word count; other lengths, and counts that don't fit, use FF FF and a
// 32-bit byte count.
TEST(FrameHeader, ShortAndLongForms)
{
    struct Case { uint32_t length; Bytes header; };
    // 262140 / 4 is 65535, or FF FF, which would read as the long-form marker, so the short form
    // ends at 65534 words.
    const Case cases[] = {
        {0, {0x02, 0x17, 0x00, 0x00}},
        {5, {0x02, 0x17, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00}},
        {8, {0x02, 0x17, 0x02, 0x00}},
        {262136, {0x02, 0x17, 0xFE, 0xFF}},                          // 65534 words
        {262140, {0x02, 0x17, 0xFF, 0xFF, 0xFC, 0xFF, 0x03, 0x00}},  // 65535 words: long
        {300000, {0x02, 0x17, 0xFF, 0xFF, 0xE0, 0x93, 0x04, 0x00}},
    };
    for (const auto& c : cases) {
        // Eight bytes hold the long form: start, code, marker and 32-bit length.
        uint8_t h[8];
        int n = frame::BuildHeader(h, 0x17, c.length);
        EXPECT_EQ(Bytes(h, h + n), c.header) << c.length;
    }
}

TEST(FrameHeader, ReadyMadeEmptyFrames)
{
    const uint8_t* nop = frame::EmptyFrame(0x41);
    ASSERT_NE(nop, nullptr);
    // With no payload the CRC keeps its initial value, A5 A5.
    EXPECT_EQ(Bytes(nop, nop + 6), (Bytes{0x02, 0x41, 0x00, 0x00, 0xA5, 0xA5}));
    for (uint8_t code : {0x00, 0x01, 0x05, 0x09, 0x0B, 0x0C, 0x14})
        EXPECT_NE(frame::EmptyFrame(code), nullptr) << int(code);
    EXPECT_EQ(frame::EmptyFrame(0x17), nullptr);
    EXPECT_STREQ(frame::ControllerErrorText(17), "Invalid password");
    EXPECT_STREQ(frame::ControllerErrorText(32), "File or device is busy");
    EXPECT_EQ(frame::ControllerErrorText(33), nullptr);
    EXPECT_STREQ(CommResultText(14), "Connection refused");
    EXPECT_STREQ(CommResultText(15), "Link out of step: reconnect");
    // Unlike ControllerErrorText, which returns null for 33, this lookup falls back to a text.
    EXPECT_STREQ(CommResultText(16), "Unknown error");
}
