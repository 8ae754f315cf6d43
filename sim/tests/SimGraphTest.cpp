// The graph messages the simulator sends while the host has switched them on
// (from a file's lines, at a chosen period) and its request log.
#include "sim/simcore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/TempDir.h"

namespace {
// The code goes first in little-endian order, then the text and its NUL: 11000 with "a;b;" gives
// F8 2A 00 00, the four characters and 00, nine bytes in all.
sim::Bytes StringRequest(uint32_t code, const std::string& text)
{
    sim::Bytes p;
    sim::PutLE(p, code, 4);
    for (char ch : text) p.push_back(uint8_t(ch));
    p.push_back(0);
    return p;
}

// The text of a graph message frame: code 0x20, u32 11000, text, NUL.
std::string GraphText(const sim::Bytes& frame)
{
    // Stays empty when the bytes make no whole frame, which then shows in the caller's comparison.
    std::string text;
    sim::Parser p;
    p.Feed(frame.data(), frame.size(), [&](sim::Parser::Frame& f) {
        EXPECT_EQ(f.Code, 0x20);
        EXPECT_TRUE(f.CrcOk);
        const sim::Bytes& b = f.Payload;
        EXPECT_GE(b.size(), 5u);
        EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24, 11000);
        EXPECT_EQ(b.back(), 0);
        text.assign(b.begin() + 4, b.end() - 1);
    });
    return text;
}
}  // namespace

TEST(SimGraph, LinesInTurnOnlyWhileSwitchedOn)
{
    sim::Controller c;
    // Three lines for four samples, so the fourth must be the first line again. The semicolon
    // inside quotes must come through unchanged.
    c.SetGraphLines({"1;2;", "3;4;", "\"q;x\";5;"});
    c.SetGraphPeriod(1);
    sim::Bytes frame;
    EXPECT_FALSE(c.GraphSampleDue(frame));   // not asked for yet
    c.Handle(sim::Parser::Frame{0x20, StringRequest(11000, ""), true});
    // A text that is not empty switches the messages on; the empty one switches them off, as the
    // end of the test checks.
    c.Handle(sim::Parser::Frame{0x20, StringRequest(11000, "a;b;"), true});
    std::vector<std::string> seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.size() < 4 && std::chrono::steady_clock::now() < end) {
        // The controller is polled here without a server, and frame is read only after a true
        // result.
        if (c.GraphSampleDue(frame)) seen.push_back(GraphText(frame));
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1;2;", "3;4;", "\"q;x\";5;", "1;2;"}));
    EXPECT_EQ(c.GraphMessagesSent(), 4u);
    c.Handle(sim::Parser::Frame{0x20, StringRequest(11000, ""), true});
    // Gives another sample time to fall due, so that the false below comes from the switching off.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(c.GraphSampleDue(frame));
}

TEST(SimGraph, RequestLogHasOneEscapedLineARequest)
{
    // Declared before the controller and so destroyed after it: the directory outlasts the log's
    // user.
    testkit::TempDir dir("simlog");
    sim::Controller c;
    const std::string path = dir.Path() + "/requests.log";
    ASSERT_TRUE(c.SetRequestLogFile(path));
    c.Handle(sim::Parser::Frame{0x41, {}, true});
    c.Handle(sim::Parser::Frame{0x20, StringRequest(11000, ""), true});
    c.Handle(sim::Parser::Frame{0x20, StringRequest(11000, "A;\"B\\\";\n"), true});
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();   // written at once: readable before the controller ends
    // An empty payload still leaves the space after the code. 11000 is F8 2A 00 00, logged as
    // \370, a printable * and two \000; the newline in the text becomes \n, which keeps the
    // request on one line.
    EXPECT_EQ(s.str(), "41 \n"
                       "20 \\370*\\000\\000\\000\n"
                       "20 \\370*\\000\\000A;\\\"B\\\\\\\";\\n\\000\n");
    // A directory that does not exist is not created; the call reports failure.
    EXPECT_FALSE(c.SetRequestLogFile(dir.Path() + "/missing/requests.log"));
}
