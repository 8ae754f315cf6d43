// Frame headers and the receiver's frame machine, driven from byte tables.
#include "libcomm/frame.h"
#include "libcomm/receiver.h"
#include "libcomm/libcomm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using Bytes = std::vector<uint8_t>;

TEST(FrameHeader, ShortAndLongForms)
{
    struct Case { uint32_t length; Bytes header; };
    const Case cases[] = {
        {0, {0x02, 0x17, 0x00, 0x00}},
        {5, {0x02, 0x17, 0xFF, 0xFF, 0x05, 0x00, 0x00, 0x00}},
        {8, {0x02, 0x17, 0x02, 0x00}},
        {262136, {0x02, 0x17, 0xFE, 0xFF}},                          // 65534 words
        {262140, {0x02, 0x17, 0xFF, 0xFF, 0xFC, 0xFF, 0x03, 0x00}},  // 65535 words: long
        {300000, {0x02, 0x17, 0xFF, 0xFF, 0xE0, 0x93, 0x04, 0x00}},
    };
    for (const auto& c : cases) {
        uint8_t h[8];
        int n = frame::BuildHeader(h, 0x17, c.length);
        EXPECT_EQ(Bytes(h, h + n), c.header) << c.length;
    }
}

TEST(FrameHeader, ReadyMadeEmptyFrames)
{
    const uint8_t* nop = frame::EmptyFrame(0x41);
    ASSERT_NE(nop, nullptr);
    EXPECT_EQ(Bytes(nop, nop + 6), (Bytes{0x02, 0x41, 0x00, 0x00, 0xA5, 0xA5}));
    for (uint8_t code : {0x00, 0x01, 0x05, 0x09, 0x0B, 0x0C, 0x14})
        EXPECT_NE(frame::EmptyFrame(code), nullptr) << int(code);
    EXPECT_EQ(frame::EmptyFrame(0x17), nullptr);
    EXPECT_STREQ(frame::ControllerErrorText(17), "Invalid password");
    EXPECT_STREQ(frame::ControllerErrorText(32), "File or device is busy");
    EXPECT_EQ(frame::ControllerErrorText(33), nullptr);
    EXPECT_STREQ(CommResultText(14), "Connection refused");
    EXPECT_STREQ(CommResultText(15), "Link out of step: reconnect");
    EXPECT_STREQ(CommResultText(16), "Unknown error");
}

namespace {

// Runs bytes through a receiver that has no thread and returns what it filed.
struct Filed {
    std::vector<Bytes> replies;  // code followed by the payload
    std::vector<Bytes> messages;
};

Filed FeedAll(PollTask& rx, const Bytes& in)
{
    for (uint8_t c : in)
        rx.Feed(c);
    Filed out;
    bool got;
    for (CommData* f = rx.TakeReply(0, got); got; f = rx.TakeReply(0, got)) {
        if (!f) {
            out.replies.push_back({});  // the stall marker: the reply under way ended unfinished
            continue;
        }
        Bytes b{f->Code};
        b.insert(b.end(), f->Data, f->Data + f->Length);
        out.replies.push_back(b);
        delete f;
    }
    while (CommData* m = rx.GetMessage()) {
        Bytes b{m->Code};
        b.insert(b.end(), m->Data, m->Data + m->Length);
        out.messages.push_back(b);
        delete m;
    }
    return out;
}

} // namespace

TEST(FrameMachine, ByteTables)
{
    struct Case {
        const char* what;
        Bytes in;
        std::vector<Bytes> replies;
        std::vector<Bytes> messages;
    };
    const Case cases[] = {
        {"garbage before the start", {0x55, 0xA5, 0x00, 0x02, 0xC1, 0x00, 0x00, 0xA5, 0xA5}, {{0xC1}}, {}},
        {"long-form empty frame", {0x02, 0xC1, 0xFF, 0xFF, 0, 0, 0, 0, 0xA5, 0xA5}, {{0xC1}}, {}},
        // "abc" from A5A5 is E453, sent low byte first.
        {"long form with payload", {0x02, 0x98, 0xFF, 0xFF, 3, 0, 0, 0, 'a', 'b', 'c', 0x53, 0xE4},
         {{0x98, 'a', 'b', 'c'}}, {}},
        // The bad CRC ends its request at once (the stall marker); its length
        // or bytes were wrong, so the frame that seems to follow is not
        // trusted: the stream is in doubt until the line is quiet.
        {"bad CRC then a good frame",
         {0x02, 0x98, 0xFF, 0xFF, 3, 0, 0, 0, 'a', 'b', 'c', 0x54, 0xE4, 0x02, 0xC1, 0, 0, 0xA5, 0xA5},
         {{}}, {}},
        {"bad CRC of a message then a good frame",
         {0x02, 0x20, 0xFF, 0xFF, 3, 0, 0, 0, 'a', 'b', 'c', 0x54, 0xE4, 0x02, 0xC1, 0, 0, 0xA5, 0xA5},
         {}, {}},
        {"message goes to the message box",
         {0x02, 0x20, 0xFF, 0xFF, 3, 0, 0, 0, 'a', 'b', 'c', 0x53, 0xE4}, {}, {{0x20, 'a', 'b', 'c'}}},
        {"huge announced length is dropped, then resync",
         {0x02, 0x98, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xC1, 0, 0, 0xA5, 0xA5}, {{0xC1}}, {}},
    };
    for (const auto& c : cases) {
        PollTask rx;
        Filed f = FeedAll(rx, c.in);
        EXPECT_EQ(f.replies, c.replies) << c.what;
        EXPECT_EQ(f.messages, c.messages) << c.what;
    }
}

// Replies that come before anyone takes them are kept in order, each one
// counts while the link is brought back in step; once the box is full a new
// one replaces the oldest (a request empties the box before it sends, so a
// full box holds stale replies only).
TEST(FrameMachine, LateDuplicateReplyKeepsNewest)
{
    PollTask rx;
    Filed f = FeedAll(rx, {0x02, 0xC1, 0, 0, 0xA5, 0xA5, 0x02, 0x80, 0, 0, 0xA5, 0xA5});
    EXPECT_EQ(f.replies, (std::vector<Bytes>{{0xC1}, {0x80}}));
    Bytes many;
    for (uint8_t code = 0x81; code <= 0x91; ++code)  // 17 replies
        many.insert(many.end(), {0x02, code, 0, 0, 0xA5, 0xA5});
    f = FeedAll(rx, many);
    ASSERT_EQ(f.replies.size(), 16u);
    EXPECT_EQ(f.replies.front(), Bytes{0x82});
    EXPECT_EQ(f.replies.back(), Bytes{0x91});
}

// Large payloads have their CRC worked out and their buffer grown as they
// arrive: the result must match the CRC's bitwise definition and the bytes
// whether the payload comes byte by byte or in blocks, and a spoiled one is
// dropped.
TEST(FrameMachine, LargePayloadCheckedWhileArriving)
{
    auto bitwise = [](const Bytes& d) {
        uint16_t crc = 0xA5A5;
        for (uint8_t b : d) {
            crc ^= b;
            for (int i = 0; i < 8; ++i)
                crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        }
        return crc;
    };
    Bytes payload(2u * 1024 * 1024 + 3);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 2654435761u >> 24);
    uint16_t crc = bitwise(payload);
    uint32_t n = uint32_t(payload.size());
    const Bytes header = {0x02, 0x98, 0xFF, 0xFF, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    const Bytes trailer = {uint8_t(crc), uint8_t(crc >> 8)};
    const Bytes nop = {0x02, 0xC1, 0, 0, 0xA5, 0xA5};

    {   // in blocks, as the receiver takes them from the link
        PollTask rx;
        FeedAll(rx, header);
        ASSERT_TRUE(rx.InPayload());
        for (size_t off = 0; off < payload.size();) {
            uint32_t want = uint32_t(std::min<size_t>(65521, payload.size() - off));
            off += rx.FeedPayload(payload.data() + off, want);
        }
        Filed f = FeedAll(rx, trailer);
        ASSERT_EQ(f.replies.size(), 1u);
        EXPECT_EQ(f.replies[0].size(), payload.size() + 1);
        EXPECT_TRUE(Bytes(f.replies[0].begin() + 1, f.replies[0].end()) == payload);
    }
    {   // byte by byte with one bit spoiled, then a frame not trusted
        Bytes in = header;
        in.insert(in.end(), payload.begin(), payload.end());
        in[header.size() + 1000000] ^= 0x01;
        in.insert(in.end(), trailer.begin(), trailer.end());
        in.insert(in.end(), nop.begin(), nop.end());
        PollTask rx;
        Filed f = FeedAll(rx, in);
        ASSERT_EQ(f.replies.size(), 1u);
        EXPECT_EQ(f.replies[0], Bytes{});
    }
    {   // a new connection in the middle of a large payload starts clean
        Bytes half = header;
        half.insert(half.end(), payload.begin(), payload.begin() + payload.size() / 2);
        PollTask rx;
        FeedAll(rx, half);
        rx.Reset();
        Filed f = FeedAll(rx, nop);
        ASSERT_EQ(f.replies.size(), 1u);
        EXPECT_EQ(f.replies[0], Bytes{0xC1});
    }
}
