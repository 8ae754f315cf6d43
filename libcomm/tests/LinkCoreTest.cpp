// The link's frame logic and owed list, driven without threads: bytes in,
// messages and the waiting request's outcome out. Each table feeds its
// stream whole, byte by byte and in pieces cut at every frame edge inside
// it, since no rule may depend on how the bytes are pieced.
#include "libcomm/frame.h"
#include "libcomm/linkcore.h"
#include "libcomm/linkrequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using linkcore::LinkCore;
using Outcome = LinkCore::Outcome;

namespace {

// The frame CRC by its bitwise definition.
uint16_t Crc(const Bytes& d)
{
    uint16_t crc = 0xA5A5;
    for (uint8_t b : d) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

Bytes Frame(uint8_t Code, const Bytes& P)
{
    Bytes f{0x02, Code};
    if (P.size() % 4 == 0) {
        f.push_back(uint8_t(P.size() / 4));
        f.push_back(uint8_t(P.size() / 4 >> 8));
    } else {
        for (uint8_t b : {uint8_t(0xFF), uint8_t(0xFF), uint8_t(P.size()), uint8_t(P.size() >> 8), uint8_t(P.size() >> 16),
                          uint8_t(P.size() >> 24)})
            f.push_back(b);
    }
    f.insert(f.end(), P.begin(), P.end());
    uint16_t c = Crc(P);
    f.push_back(uint8_t(c));
    f.push_back(uint8_t(c >> 8));
    return f;
}

Bytes Message(uint32_t Code, const std::string& Text)
{
    Bytes p{uint8_t(Code), uint8_t(Code >> 8), uint8_t(Code >> 16), uint8_t(Code >> 24)};
    p.insert(p.end(), Text.begin(), Text.end());
    p.push_back(0);
    return Frame(0x20, p);
}

Bytes Cat(std::initializer_list<Bytes> Parts)
{
    Bytes all;
    for (const Bytes& b : Parts)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

// An input read's reply whose value is V.
Bytes InputReply(uint8_t V)
{
    Bytes p(24, 0);
    p[20] = V;
    return Frame(0x91, p);
}

// The reply a fence of the request code Fence gets, of its code's length.
Bytes FenceReply(uint8_t Fence)
{
    switch (Fence) {
    case frame::Version: return Frame(0x8C, {1, 0, 0, 0});
    case frame::SysInfo: return Frame(0x89, Bytes(172, 0));
    case frame::FileSysInfo: return Frame(0x9D, Bytes(40, 0));
    default: return Frame(0xC1, {});
    }
}

enum class Pieces { Whole, Bytes, Edges };

// Feeds a stream; Edges cuts it wherever a frame of it (inner ones too)
// begins or ends.
void Feed(LinkCore& C, const Bytes& In, Pieces How, const std::vector<size_t>& Edges = {})
{
    if (How == Pieces::Whole) {
        C.Feed(In.data(), In.size());
    } else if (How == Pieces::Bytes) {
        for (uint8_t b : In)
            C.Feed(&b, 1);
    } else {
        size_t from = 0;
        for (size_t e : Edges) {
            if (e > from && e <= In.size()) {
                C.Feed(In.data() + from, e - from);
                from = e;
            }
        }
        C.Feed(In.data() + from, In.size() - from);
    }
}

// The edges of the frames laid end to end in Parts.
std::vector<size_t> EdgesOf(std::initializer_list<Bytes> Parts)
{
    std::vector<size_t> e;
    size_t at = 0;
    for (const Bytes& b : Parts)
        e.push_back(at += b.size());
    return e;
}

std::vector<std::string> Texts(LinkCore& C, std::vector<uint32_t>* Lost = nullptr)
{
    std::vector<std::string> out;
    for (CommData* m : C.TakeMessages()) {
        out.emplace_back(reinterpret_cast<const char*>(m->Data + 4));
        if (Lost)
            Lost->push_back(m->Lost);
        delete m;
    }
    return out;
}

const Pieces AllPieces[] = {Pieces::Whole, Pieces::Bytes, Pieces::Edges};

// A file read given up, its reply still to come, and the same serial line
// opened again: the stream starts out of step with the file owed.
void GiveUpAFileAndReopen(LinkCore& C)
{
    C.Sent(0x98, false);
    C.EndWait();
    C.Reopened();
}

// The fence PickFence chooses, its own reply read at once in step; the
// fence's code.
uint8_t AnswerAFence(LinkCore& C, Pieces How)
{
    uint8_t f = C.PickFence();
    C.Sent(frame::ReplyTo(f), true);
    Feed(C, FenceReply(f), How, {});
    C.EndWait();
    return f;
}

} // namespace

// A reply given up keeps its count: a file whose payload is a capture of
// link traffic (an input read's reply, a message, a fence's reply) is
// skipped whole, however it is pieced, and the next read takes its own
// reply.
TEST(LinkCore, GivenUpReplyIsSkippedByItsCount)
{
    const Bytes inner1 = InputReply(99), inner2 = Message(30000, "captured"), inner3 = Frame(0xC1, {});
    const Bytes file = Frame(0x98, Cat({inner1, inner2, inner3}));
    const Bytes own = InputReply(7), msg = Message(10000, "live");
    for (bool midway : {false, true})
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(std::to_string(int(how)) + (midway ? " given up midway" : " given up before"));
        LinkCore c;
        c.Sent(0x98, false);
        if (!midway)
            c.EndWait();  // the read gave up before its reply came
        Feed(c, Bytes(file.begin(), file.begin() + 10), how, {10});
        if (midway) {
            uint32_t length = 0, received = 0;
            EXPECT_TRUE(c.ReplyUnderway(length, received));
            EXPECT_EQ(length, file.size() - 10);
            c.EndWait();  // its long wait ended while its reply came
        }
        // The next read is made while the file's bytes still come: a fence
        // first, since a reply is owed.
        ASSERT_TRUE(c.FenceNeeded());
        ASSERT_EQ(c.PickFence(), frame::NOP);
        c.Sent(0xC1, true);
        Bytes rest(file.begin() + 10, file.end());
        std::vector<size_t> edges;
        for (size_t e : {inner1.size(), inner1.size() + inner2.size(), inner1.size() + inner2.size() + inner3.size()})
            edges.push_back(8 + e - 10);  // inside the file's payload
        Feed(c, rest, how, edges);
        EXPECT_FALSE(c.Settled()) << "the captured fence reply settled the fence";
        Feed(c, Cat({msg, Frame(0xC1, {})}), how, EdgesOf({msg}));
        EXPECT_TRUE(c.Settled());
        c.EndWait();
        EXPECT_EQ(Texts(c), std::vector<std::string>{"live"});
        c.Sent(0x91, false);
        Feed(c, own, how, {});
        ASSERT_EQ(c.Result(), Outcome::Reply);
        CommData* r = c.TakeReply();
        EXPECT_EQ(r->Data[20], 7);
        delete r;
        c.EndWait();
        EXPECT_TRUE(c.InStep());
        EXPECT_EQ(c.OwedCount(), 0u);
    }
}

// A reconnect drops what the stream held: messages whole inside a count
// that is trusted (a file reply, waiting or given up), held by the header
// at the edge of the last frame found out of step, or a message whose
// frame had begun. Each is counted in Lost of the next message delivered,
// at the same port and on a new connection alike.
TEST(LinkCore, AReconnectCountsTheMessagesItDrops)
{
    const Bytes m1 = Message(30000, "graph 1"), m2 = Message(30000, "graph 2"), m3 = Message(30000, "graph 3");
    const Bytes after = Message(9, "after");
    // A long-form file header announcing 2001 bytes, then three messages.
    const Bytes fileHeader{0x02, 0x98, 0xFF, 0xFF, 0xD1, 0x07, 0x00, 0x00};
    struct Case {
        const char* what;
        bool givenUp;      // the read gave up before the reopen
        bool outOfStep;    // the step was lost before the header came
        Bytes in;
        uint32_t lost;
    };
    const Case cases[] = {
        {"inside a file reply the read waits for", false, false, Cat({fileHeader, m1, m2, m3}), 3},
        {"inside a file reply given up", true, false, Cat({fileHeader, m1, m2}), 2},
        {"held out of step at a found frame's edge", true, true, Cat({m1, fileHeader, m2, m3}), 2},
        {"a message begun", false, false, Bytes(m1.begin(), m1.begin() + 9), 1},
    };
    for (bool sameLine : {true, false})
    for (const Case& k : cases) {
        for (Pieces how : AllPieces) {
            SCOPED_TRACE(std::string(k.what) + (sameLine ? ", same port " : ", new connection ") + std::to_string(int(how)));
            LinkCore c;
            c.Sent(0x98, false);
            if (k.givenUp)
                c.EndWait();
            if (k.outOfStep)
                c.Reopened();
            Feed(c, k.in, how, EdgesOf({m1, fileHeader, m2}));
            std::vector<uint32_t> lost;
            std::vector<std::string> early = Texts(c, &lost);
            if (sameLine)
                c.Reopened();
            else
                c.NewConnection();
            c.EndWait();
            // At a found frame's edge, the message found before the header
            // was delivered, not dropped.
            EXPECT_EQ(early.size(), k.outOfStep ? 1u : 0u);
            if (!sameLine) {
                Feed(c, after, how, {});
            } else {
                // Out of step: the message is found by its CRC.
                Feed(c, Cat({Bytes{0x55}, after}), how, {1});
            }
            lost.clear();
            ASSERT_EQ(Texts(c, &lost), std::vector<std::string>{"after"});
            EXPECT_EQ(lost[0], k.lost);
        }
    }
}

// Which headers are believed while an input read waits: a row's stream
// comes after the request went out.
TEST(LinkCore, HeadersThatCanBeTrue)
{
    Bytes sysInfo168(168, 0);
    struct Case {
        const char* what;
        Bytes in;
        Outcome outcome;
        bool inStep;
    };
    const Case cases[] = {
        {"its own reply", InputReply(1), Outcome::Reply, true},
        {"an error reply", Frame(0xC0, {22, 0, 0, 0}), Outcome::Reply, true},
        {"an error reply too short", Frame(0xC0, {}), Outcome::Invalid, false},
        {"its code with another size", Frame(0x91, Bytes(20, 0)), Outcome::Invalid, false},
        {"a code nobody owes", Frame(0x8F, Bytes(24, 0)), Outcome::Invalid, false},
        {"a system record of 168 bytes", Frame(0x89, sysInfo168), Outcome::Invalid, false},
        {"a message longer than any", Frame(0x20, Bytes(2048, 'x')), Outcome::Invalid, false},
        {"a message, then its reply", Cat({Message(1, "m"), InputReply(2)}), Outcome::Reply, true},
        {"bytes between frames, then its reply", Cat({{0x55, 0xA5, 0x00}, InputReply(2)}), Outcome::Reply, true},
    };
    for (const Case& k : cases) {
        for (Pieces how : AllPieces) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(int(how)));
            LinkCore c;
            c.Sent(0x91, false);
            Feed(c, k.in, how, {});
            EXPECT_EQ(c.Result(), k.outcome);
            EXPECT_EQ(c.InStep(), k.inStep);
            delete c.TakeReply();
            c.EndWait();
            // Out of step, the next request owes a fence.
            EXPECT_EQ(c.FenceNeeded(), !k.inStep);
        }
    }
}

// A reply whose CRC fails ends its request at once; the messages whole
// inside it are counted, and the stream goes on at its count's end on
// probation: a good frame there keeps it in step, anything else puts it
// out of step, where the frames behind are still found.
TEST(LinkCore, FailedCrcEndsTheRequestAndProbationFollows)
{
    Bytes file = Frame(0x98, Cat({Message(30000, "a"), Message(30000, "b"), Bytes(7, 0x33)}));
    file[8 + 35] ^= 0x40;  // a byte after the two messages damaged
    const Bytes m1 = Message(1, "one"), m2 = Message(1, "two");
    struct Case {
        const char* what;
        Bytes after;
        bool inStep;
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        {"a message right after", Cat({m1, m2}), true, {"one", "two"}},
        {"noise, then messages", Cat({{0x17, 0x02, 0x44}, m1, m2}), false, {"one", "two"}},
        {"half a message, then one", Cat({Bytes(m1.begin() + 3, m1.end()), m2}), false, {"two"}},
    };
    for (const Case& k : cases) {
        for (Pieces how : AllPieces) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(int(how)));
            LinkCore c;
            c.Sent(0x98, false);
            Feed(c, file, how, {20, 40});
            EXPECT_EQ(c.Result(), Outcome::NoReply);
            c.EndWait();
            EXPECT_EQ(c.OwedCount(), 0u) << "it arrived: nothing more is owed for it";
            Feed(c, k.after, how, {});
            std::vector<uint32_t> lost;
            EXPECT_EQ(Texts(c, &lost), k.delivered);
            ASSERT_FALSE(lost.empty());
            EXPECT_EQ(lost[0], 2u) << "the two messages inside the failed frame";
            EXPECT_EQ(c.InStep(), k.inStep);
            EXPECT_TRUE(c.FenceNeeded());
        }
    }
}

// Out of step, a long header that can be true hides nothing: the messages
// behind it are delivered and a fence's reply is found, at any rate of
// messages and without silence. Only its own reply settles the fence; a
// late reply of the same line's old request comes first and settles only
// that request.
TEST(LinkCore, OutOfStepFindsFramesBehindALongFalseHeader)
{
    const Bytes late = InputReply(5), fence = Frame(0x8C, {10, 0, 0, 0});
    const Bytes falseHeader = {0x02, 0x20, 0xFF, 0xFF, 0x00, 0x04, 0x00, 0x00};  // a message of 1024 bytes
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0x91, false);
        c.EndWait();  // given up: its reply comes late
        c.Reopened();  // the same serial line opened again
        EXPECT_FALSE(c.InStep());
        EXPECT_EQ(c.OwedCount(), 1u) << "a same-line reopen keeps what is owed";
        ASSERT_TRUE(c.FenceNeeded());
        uint8_t f = c.PickFence();
        ASSERT_EQ(f, frame::NOP);
        f = c.PickFence();  // taking turns
        ASSERT_EQ(f, frame::Version);
        c.Sent(0x8C, true);
        Bytes in = Cat({Bytes{0x31, 0x32}, falseHeader, Message(1, "a"), late, Message(1, "b")});
        Feed(c, in, how, {2, 10});
        EXPECT_EQ(Texts(c), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(c.OwedCount(), 2u) << "found out of step, the late reply leaves its entry owed in doubt";
        EXPECT_FALSE(c.Settled());
        Feed(c, Cat({Message(1, "c"), fence}), how, {});
        EXPECT_TRUE(c.InStep());
        EXPECT_TRUE(c.OnlyDoubtOwed());
        c.EndWait();
        EXPECT_EQ(Texts(c), std::vector<std::string>{"c"});
        // Two fences, each answered in step, settle what is in doubt.
        uint8_t next = c.PickFence();
        ASSERT_NE(next, frame::Version) << "its reply is owed";
        c.Sent(frame::ReplyTo(next), true);
        Feed(c, FenceReply(next), how, {});
        EXPECT_TRUE(c.OnlyDoubtOwed()) << "one fence answered in step ended the doubt";
        c.EndWait();
        AnswerAFence(c, how);
        EXPECT_TRUE(c.Settled());
    }
}

// Out of step, a reply whose header is seen where the last frame found
// ended keeps its payload for itself: a capture inside it is not read as
// frames, so the fence is settled by its own reply only.
TEST(LinkCore, OutOfStepTrustsTheHeaderAtAFramesEdge)
{
    const Bytes capture = Cat({Frame(0x8C, {1, 0, 0, 0}), Message(30000, "captured"), InputReply(9)});
    const Bytes file = Frame(0x98, capture);
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        GiveUpAFileAndReopen(c);
        ASSERT_EQ(c.PickFence(), frame::NOP);
        ASSERT_EQ(c.PickFence(), frame::Version);
        c.Sent(0x8C, true);
        Bytes in = Cat({Bytes{0x44}, Message(1, "x"), file, Frame(0x8C, {2, 0, 0, 0})});
        Feed(c, in, how, {1, 1 + Message(1, "x").size() + 8 + 10, 1 + Message(1, "x").size() + 8 + 16});
        EXPECT_EQ(Texts(c), std::vector<std::string>{"x"});
        EXPECT_TRUE(c.OnlyDoubtOwed()) << "the fence's reply was found out of step";
        c.EndWait();
        uint8_t next = c.PickFence();
        ASSERT_NE(next, frame::Version) << "its reply is owed";
        c.Sent(frame::ReplyTo(next), true);
        Feed(c, FenceReply(next), how, {});
        c.EndWait();
        AnswerAFence(c, how);
        EXPECT_TRUE(c.Settled());
        // The next read waits for its own reply.
        c.Sent(0x91, false);
        Feed(c, InputReply(3), how, {});
        ASSERT_EQ(c.Result(), Outcome::Reply);
        CommData* r = c.TakeReply();
        EXPECT_EQ(r->Data[20], 3);
        delete r;
    }
}

// Out of step, a reply that holds the frames inside it and fails its CRC,
// its count cut short by stray bytes in its payload, ends there as in step:
// a captured message begun inside it and cut by that end is no frame, and
// the next frame begins at the end.
TEST(LinkCore, AHolderThatFailsItsCrcEndsTheFramesItsEndCuts)
{
    const Bytes captured = Message(30000, "captured");
    const Bytes file = Frame(0x98, Cat({InputReply(9), captured}));
    // Four stray bytes after the long-form header: the count then ends four
    // bytes early, inside the captured message.
    Bytes strayed(file.begin(), file.begin() + 8);
    for (uint8_t b : {uint8_t(0x11), uint8_t(0x22), uint8_t(0x33), uint8_t(0x44)})
        strayed.push_back(b);
    strayed.insert(strayed.end(), file.begin() + 8, file.end());
    const Bytes x = Message(1, "x");
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        GiveUpAFileAndReopen(c);
        ASSERT_EQ(c.PickFence(), frame::NOP);
        c.Sent(0x41, true);
        Bytes in = Cat({Bytes{0x44}, x, strayed, Message(2, "after")});
        Feed(c, in, how, {1, 1 + x.size(), 1 + x.size() + 12 + 30});
        EXPECT_EQ(Texts(c), (std::vector<std::string>{"x", "after"}))
            << "a message cut by the end of a reply that failed its CRC was delivered";
    }
}

// Out of step, a header that holds the frames inside it and then fails its
// CRC was a frame's all the same, as in step: what it held was its payload
// (a capture, or traffic its damaged count took), and the messages whole in
// it are lost, counted in the next one delivered; the stream goes on at its
// count's end, where a reply that begins holds what is inside it in turn. A
// given-up file's reply holding a captured message, one of its bytes
// spoiled, held where the last frame found ended, as the first header of
// the reply owed next, or right after a silence.
TEST(LinkCore, AHolderThatFailsItsCrcLosesWhatItHeld)
{
    Bytes file = Frame(0x98, Cat({Message(30000, "captured"), Bytes(8, 0x33)}));
    file[file.size() - 4] ^= 0x40;  // a byte after the captured message
    const Bytes x = Message(1, "x"), after = Message(2, "after");
    struct Case {
        const char* what;
        Bytes before;
        bool silence;
        std::vector<std::string> delivered;
        Bytes next;  // what comes at its count's end, before "after"
    };
    const Case cases[] = {
        {"where the last frame found ended", Cat({Bytes{0x44}, x}), false, {"x", "after"}, {}},
        {"the first header of the reply owed next", {0x44, 0x45}, false, {"after"}, {}},
        {"right after a silence", {0x44, 0x45}, true, {"after"}, {}},
        {"a file's reply holding a capture at its count's end", Cat({Bytes{0x44}, x}), false, {"x", "after"},
         Frame(0x98, Cat({Message(3, "held"), Bytes(4, 0x33)}))},
    };
    for (const Case& k : cases) {
        for (Pieces how : AllPieces) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(int(how)));
            LinkCore c;
            GiveUpAFileAndReopen(c);
            ASSERT_EQ(c.PickFence(), frame::NOP);
            c.Sent(0xC1, true);
            Feed(c, k.before, how, {1});
            if (k.silence)
                c.Stopped();
            Feed(c, Cat({file, k.next, after}), how, {8, 8 + 24, file.size(), file.size() + k.next.size()});
            std::vector<uint32_t> lost;
            EXPECT_EQ(Texts(c, &lost), k.delivered) << "a message held by a reply that failed its CRC was delivered";
            ASSERT_FALSE(lost.empty());
            EXPECT_EQ(lost.back(), 1u) << "the captured message";
        }
    }
}

// Out of step, a header that may be the genuine start of a reply holds the
// frames that complete inside it, as its payload may be a capture of link
// traffic: besides the header where the last frame found ended, the first
// header of the reply owed next while no frame has been found yet, and one
// that begins right after a silence (the controller sends a frame in one
// run), whether the silence came out of step or cut a header or a count in
// step. A given-up file's reply holding a captured fence reply and message
// comes so: the message is not delivered, and only the fence's own reply
// ends the fence's wait.
TEST(LinkCore, OutOfStepAHeaderThatMayBeAReplysHoldsWhatIsInsideIt)
{
    const Bytes captured = Message(30000, "captured");
    const Bytes file = Frame(0x98, Cat({Frame(0xC1, {}), captured, InputReply(9)}));
    const Bytes cutMessage = Message(1, "cut by a silence");
    struct Case {
        const char* what;
        bool reopened;   // the line opened again while the file was owed
        Bytes before;    // what came before the file's reply
        bool silence;    // then the line went silent for a reply time-out
    };
    const Case cases[] = {
        {"the first header of the reply owed next", true, {0x44, 0x45}, false},
        {"right after a silence out of step", true, {0x44, 0x45}, true},
        {"right after a header a silence cut", false, {0x02, 0x20, 0x05}, true},
        {"right after a count a silence cut", false, Bytes(cutMessage.begin(), cutMessage.begin() + 12), true},
    };
    for (const Case& k : cases) {
        for (Pieces how : AllPieces) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(int(how)));
            LinkCore c;
            c.Sent(0x98, false);
            c.EndWait();  // given up; its reply comes late
            if (k.reopened)
                c.Reopened();
            ASSERT_EQ(c.PickFence(), frame::NOP);
            c.Sent(0xC1, true);
            Feed(c, k.before, how, {});
            if (k.silence)
                c.Stopped();
            ASSERT_FALSE(c.InStep());
            Feed(c, file, how, {8, 8 + 6, 8 + 6 + captured.size()});
            EXPECT_EQ(Texts(c), std::vector<std::string>{}) << "a captured message was delivered";
            EXPECT_FALSE(c.OnlyDoubtOwed()) << "the captured fence reply ended the fence's wait";
            Feed(c, Frame(0xC1, {}), how, {});
            EXPECT_TRUE(c.InStep());
            EXPECT_TRUE(c.OnlyDoubtOwed()) << "the fence's own reply, found out of step";
        }
    }
}

// Out of step, a fence's reply found where a later entry is owed does not
// bring the stream in step: what that entry's reply holds is still on its
// way. An old fence given up, a file read given up, and the fence now
// waiting: the old fence's late reply is found, then the file's payload
// arrives without its header, beginning with a captured reply of the
// waiting fence's code. Read in step, that capture would settle all three
// and let a request go while the file's bytes still come; found, it leaves
// everything owed in doubt for another fence to settle.
TEST(LinkCore, AFoundFenceReplyBringsTheStepOnlyAsTheLastEntry)
{
    const Bytes lateNop = Frame(0xC1, {}), capture = Frame(0x8C, {1, 0, 0, 0});
    const Bytes headless = Cat({capture, Message(30000, "captured")});
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0xC1, true);   // a fence that got no answer within its wait
        c.EndWait();
        GiveUpAFileAndReopen(c);
        ASSERT_EQ(c.PickFence(), frame::Version);
        c.Sent(0x8C, true);
        Feed(c, Cat({Bytes{0x44}, lateNop, headless}), how, EdgesOf({Bytes{0x44}, lateNop, capture}));
        EXPECT_FALSE(c.Settled()) << "the captured reply settled the waiting fence";
        EXPECT_EQ(c.OwedCount(), 3u);
        EXPECT_TRUE(c.OnlyDoubtOwed()) << "another fence settles the doubt";
    }
}

// A frame in step whose bytes stop for a reply time-out was cut, or its
// count was false: out of step from its start, it is a candidate like any
// other, found if its bytes go on to a good CRC, and the frames whole in
// its bytes so far are the stream's. A message header announcing 1024
// bytes, then two messages; a message whose controller paused inside it.
// Out of step the same: the header of a given-up file's reply, owed next,
// held the messages after it; the silence shows them the stream's, and they
// are delivered then, not once more bytes come, which may be never. No
// header begun before the silence holds anything after it: not one that
// begins right where a message inside the count ended, nor the given-up
// reply's header with nothing inside it yet.
TEST(LinkCore, ACountASilenceCutIsReadOutOfStep)
{
    const Bytes falseCount{0x02, 0x20, 0xFF, 0xFF, 0x00, 0x04, 0x00, 0x00};
    const Bytes fileCount{0x02, 0x98, 0xFF, 0xFF, 0x00, 0x04, 0x00, 0x00};
    const Bytes a = Message(1, "a"), b = Message(1, "b"), slow = Message(1, "slow");
    // A message header of 1000 bytes right at the end of a message inside the
    // count: it began before the silence too, so it is cut and holds nothing.
    const Bytes atEdge{0x02, 0x20, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0x00};
    const Bytes after = Message(1, "after");
    struct Case {
        const char* what;
        Bytes before, after;  // the silence between
        std::vector<std::string> delivered;
        bool outOfStep = false;  // a file read given up, and the line opened again
    };
    const Case cases[] = {
        {"a false count's messages", Cat({falseCount, a, b}), {}, {"a", "b"}},
        {"a message that goes on after the silence", Bytes(slow.begin(), slow.begin() + 9), Bytes(slow.begin() + 9, slow.end()),
         {"slow"}},
        {"out of step, a file header's messages", Cat({Bytes{0x44}, fileCount, a, b}), {}, {"a", "b"}, true},
        {"a header at a message's end inside it", Cat({falseCount, a, atEdge, b}), after, {"a", "b", "after"}},
        {"out of step, a header at a message's end inside it", Cat({Bytes{0x44}, fileCount, a, atEdge, b}), after,
         {"a", "b", "after"}, true},
        {"out of step, a file header with nothing inside yet", Cat({Bytes{0x44}, fileCount}), after, {"after"}, true},
    };
    for (const Case& k : cases) {
        for (Pieces how : AllPieces) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(int(how)));
            LinkCore c;
            if (k.outOfStep)
                GiveUpAFileAndReopen(c);
            Feed(c, k.before, how, EdgesOf({falseCount, a}));
            EXPECT_EQ(Texts(c), std::vector<std::string>{}) << "inside a count";
            c.Stopped();
            Feed(c, k.after, how, {});
            EXPECT_EQ(Texts(c), k.delivered);
            EXPECT_FALSE(c.InStep());
        }
    }
}

// Where a file reply read in step shows that the step was found at a
// capture, the bytes after it are that capture's: no header among them
// holds the frames inside it, as the first header of the reply owed next
// may while no frame has been found. A captured fence reply found ends the
// first fence's wait; the rest of the given-up file's payload holds captured
// file headers, the first right at the edge; the second fence's own reply
// behind them is found. The same behind a captured file reply read whole
// in step and a captured header at its end.
TEST(LinkCore, AfterAStepFoundAtACaptureNoCapturedHeaderHolds)
{
    const Bytes fileHeader{0x02, 0x98, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0x00};  // 1000 bytes
    const Bytes capturedFile = Frame(0x98, {1, 2, 3, 4});
    struct Case {
        const char* what;
        Bytes first;  // what comes before the second fence's reply
        std::vector<size_t> edges;
    };
    const Case cases[] = {
        {"captured file headers, the first right at the edge", Cat({fileHeader, fileHeader}), {8, 16}},
        // That reply's own start byte begins no frame out of step: were it
        // found whole, the captured header right at its end would hold
        // what is inside it.
        {"a file reply read in step, a captured header at its end", Cat({capturedFile, fileHeader}),
         EdgesOf({capturedFile, fileHeader})},
    };
    for (const Case& k : cases)
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(std::string(k.what) + " " + std::to_string(int(how)));
        LinkCore c;
        GiveUpAFileAndReopen(c);
        ASSERT_EQ(c.PickFence(), frame::NOP);
        c.Sent(0xC1, true);
        Feed(c, Cat({Bytes{0x44}, Frame(0xC1, {})}), how, {1});
        ASSERT_TRUE(c.OnlyDoubtOwed());
        c.EndWait();
        uint8_t f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true);
        Feed(c, Cat({k.first, FenceReply(f)}), how, k.edges);
        EXPECT_TRUE(c.OnlyDoubtOwed()) << "the second fence's reply was not found";
        EXPECT_TRUE(c.Owes(frame::ReplyTo(f))) << "the second fence's reply was read in step";
    }
}

// On probation after a failed CRC, a believed header at the count's end
// whose own frame fails its CRC shows that no frame began there: the
// stream is out of step from there, and the frames whole inside those
// bytes are the stream's, delivered, not lost with a false count. A message
// whose payload was damaged, then a header announcing 64 bytes whose count
// holds two messages.
TEST(LinkCore, OnProbationAFrameThatFailsItsCrcWasNone)
{
    Bytes spoiled = Message(30000, "spoiled");
    spoiled[10] ^= 0x10;
    const Bytes a = Message(1, "a"), b = Message(1, "b");
    Bytes falseFrame = Cat({Bytes{0x02, 0x20, 0x10, 0x00}, a, b, Bytes(32, 0x33)});
    uint16_t crc = Crc(Bytes(falseFrame.begin() + 4, falseFrame.end()));
    falseFrame.push_back(uint8_t(~crc));
    falseFrame.push_back(uint8_t(crc >> 8));
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        Feed(c, Cat({spoiled, falseFrame, Message(1, "after")}), how,
             EdgesOf({spoiled, Bytes(4), a, b, Bytes(32), Bytes(2)}));
        std::vector<uint32_t> lost;
        EXPECT_EQ(Texts(c, &lost), (std::vector<std::string>{"a", "b", "after"}));
        EXPECT_EQ(lost, (std::vector<uint32_t>{1, 0, 0})) << "only the damaged message is lost";
        EXPECT_FALSE(c.InStep());
    }
}

// Frames found together with a fence's reply (held by a header that may be
// a reply's, and released when a silence ends the hold) are taken in order
// as if in step, unless one of them is a file reply that can answer only
// entries in doubt: then the fence's reply was a capture in that file's
// payload too, and the stream stays out of step.
TEST(LinkCore, FramesFoundWithAFencesReplyCanShowItWasACapture)
{
    const Bytes fileHeader{0x02, 0x98, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0x00};  // 1000 bytes
    const Bytes nop = Frame(0xC1, {}), capturedFile = Frame(0x98, {1, 2, 3, 4});
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        GiveUpAFileAndReopen(c);
        ASSERT_EQ(c.PickFence(), frame::NOP);
        c.Sent(0xC1, true);
        Feed(c, Cat({Bytes{0x44}, fileHeader, nop, capturedFile}), how, {1, 9, 9 + nop.size()});
        EXPECT_TRUE(c.Owes(0xC1)) << "held inside the file's count";
        c.Stopped();  // the file's bytes stop
        EXPECT_FALSE(c.InStep()) << "in step after a captured file reply";
        EXPECT_FALSE(c.OnlyDoubtOwed());
    }
}

// Fences: one unanswered stays owed and the next takes another code; when
// every fence's reply is owed a NOP goes again, and the replies that come
// then bring the list to its end.
TEST(LinkCore, FencesThatGoUnanswered)
{
    LinkCore c;
    c.Sent(0x91, false);
    c.EndWait();
    std::vector<uint8_t> sent;
    for (int i = 0; i < 5; ++i) {
        uint8_t f = c.PickFence();
        sent.push_back(f);
        c.Sent(frame::ReplyTo(f), true);
        c.EndWait();  // no answer within its wait
    }
    EXPECT_EQ(sent, (std::vector<uint8_t>{frame::NOP, frame::Version, frame::SysInfo, frame::FileSysInfo, frame::NOP}));
    // Only the last NOP's reply comes (the others were lost): it settles the
    // first NOP and what is before it.
    Feed(c, Frame(0xC1, {}), Pieces::Whole);
    EXPECT_EQ(c.OwedCount(), 4u);
    uint8_t f = c.PickFence();
    EXPECT_EQ(f, frame::NOP);
    c.Sent(0xC1, true);
    Feed(c, Frame(0xC1, {}), Pieces::Whole);
    EXPECT_FALSE(c.Settled());
    c.EndWait();
    f = c.PickFence();
    EXPECT_NE(f, frame::NOP);
    c.Sent(frame::ReplyTo(f), true);
    Bytes reply(f == frame::SysInfo ? 172 : f == frame::FileSysInfo ? 40 : 4, 0);
    Feed(c, Frame(frame::ReplyTo(f), reply), Pieces::Whole);
    EXPECT_TRUE(c.Settled());
}

// Out of step, a reply that settles the last entry owed is no fence's: the
// stream may still be inside a frame, so the next request sends a fence.
TEST(LinkCore, OnlyAFencesReplyEndsTheNeedForOne)
{
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0x91, false);
        c.EndWait();
        c.Reopened();
        Feed(c, Cat({Bytes{0x99}, Message(1, "m"), InputReply(4), Message(1, "n")}), how, {1});
        EXPECT_EQ(Texts(c), (std::vector<std::string>{"m", "n"}));
        EXPECT_EQ(c.OwedCount(), 1u) << "in doubt";
        EXPECT_TRUE(c.FenceNeeded());
        EXPECT_FALSE(c.InStep());
        uint8_t f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true);
        Feed(c, Frame(frame::ReplyTo(f), Bytes(f == frame::SysInfo ? 172 : f == frame::FileSysInfo ? 40 : f == frame::Version ? 4 : 0, 0)), how, {});
        EXPECT_TRUE(c.InStep());
        EXPECT_FALSE(c.Settled()) << "found out of step";
    }
    // In step, an error reply to the fence settles it once it is the last
    // entry.
    LinkCore c;
    c.Sent(0x91, false);
    c.EndWait();
    c.Sent(frame::ReplyTo(c.PickFence()), true);
    Feed(c, InputReply(1), Pieces::Whole);
    EXPECT_FALSE(c.Settled());
    Feed(c, Frame(0xC0, {8, 0, 0, 0}), Pieces::Whole);
    EXPECT_TRUE(c.Settled());
}

// After a failed CRC only a fence's own reply ends the need for a fence: a
// reply read in step that then settles the last entry owed (the waiting
// read's own, an error reply to it, the late reply of a read given up)
// ends what is owed, not the doubt the failed frame left, as no reply but
// a fence's shows that nothing is left on its way.
TEST(LinkCore, OnlyAFencesOwnReplyEndsTheNeedForAFence)
{
    Bytes spoiled = Message(30000, "spoiled");
    spoiled[10] ^= 0x10;  // a payload byte: its CRC fails
    struct Case {
        const char* what;
        bool givenUp;
        Bytes reply;
    };
    const Case cases[] = {
        {"the read's own reply", false, InputReply(4)},
        {"an error reply to the read", false, Frame(0xC0, {22, 0, 0, 0})},
        {"the late reply of a read given up", true, InputReply(4)},
    };
    for (const Case& k : cases) {
        for (Pieces how : AllPieces) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(int(how)));
            LinkCore c;
            ASSERT_TRUE(c.Settled());
            c.Sent(0x91, false);
            if (k.givenUp)
                c.EndWait();
            Feed(c, Cat({spoiled, k.reply}), how, EdgesOf({spoiled}));
            // Right at the failed frame's count's end: in step, and it
            // settles the read.
            EXPECT_TRUE(c.InStep());
            EXPECT_EQ(c.OwedCount(), 0u);
            if (!k.givenUp) {
                EXPECT_EQ(c.Result(), Outcome::Reply);
            }
            delete c.TakeReply();
            c.EndWait();
            EXPECT_TRUE(c.FenceNeeded()) << "a reply other than a fence's ended the need for a fence";
            ASSERT_EQ(c.PickFence(), frame::NOP);
            c.Sent(0xC1, true);
            Feed(c, Frame(0xC1, {}), how, {});
            EXPECT_TRUE(c.Settled()) << "the fence's own reply";
        }
    }
}

// A reply begins after its request went out. On a new connection, which
// owes nothing, a stale reply whose first bytes came before an input read
// was sent (one of the read's code, or an error reply) answers nothing,
// however much of its header had come: the read fails rather than take the
// stale value, and its own reply behind, found out of step, goes to no
// request.
TEST(LinkCore, AReplyThatBeganBeforeItsRequestAnswersNothing)
{
    struct Case {
        const char* what;
        Bytes stale;
        size_t before;  // bytes of the stale reply that came before the send
    };
    const Case cases[] = {
        {"an input read's reply, its start byte before", InputReply(5), 1},
        {"an input read's reply, three header bytes before", InputReply(5), 3},
        {"an error reply, its start byte before", Frame(0xC0, {22, 0, 0, 0}), 1},
    };
    for (const Case& k : cases) {
        for (Pieces how : {Pieces::Whole, Pieces::Bytes}) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(int(how)));
            LinkCore c;
            c.Sent(0x91, false);  // the old connection's read, given up
            c.EndWait();
            c.NewConnection();
            ASSERT_TRUE(c.Settled());
            Feed(c, Bytes(k.stale.begin(), k.stale.begin() + long(k.before)), how);
            c.Sent(0x91, false);
            Feed(c, Cat({Bytes(k.stale.begin() + long(k.before), k.stale.end()), InputReply(7)}), how);
            EXPECT_EQ(c.Result(), Outcome::Invalid) << "the stale reply answered the read";
            CommData* r = c.TakeReply();
            EXPECT_EQ(r, nullptr);
            delete r;
            c.EndWait();
            EXPECT_TRUE(c.FenceNeeded());
        }
    }
}

// A frame found out of step may be a capture inside a payload whose header
// was lost. What it settles stays owed in doubt, so that the genuine reply
// still on its way settles that entry and nothing later: a read of the same
// code must not take it.
TEST(LinkCore, WhatAFoundFrameSettlesStaysOwedInDoubt)
{
    const Bytes late = Frame(0x8C, {7, 7, 7, 7}), own = Frame(0x8C, {9, 9, 9, 9});
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0x8C, false);  // a version read, given up
        c.EndWait();
        c.Reopened();
        ASSERT_EQ(c.PickFence(), frame::NOP);
        c.Sent(0xC1, true);
        // Inside a payload: a captured version reply and NOP reply.
        Bytes captured = Cat({Bytes{0x55}, Frame(0x8C, {1, 1, 1, 1}), Frame(0xC1, {})});
        Feed(c, captured, how, EdgesOf({Bytes{0x55}, Frame(0x8C, {1, 1, 1, 1})}));
        EXPECT_TRUE(c.InStep());
        EXPECT_FALSE(c.Settled()) << "the captured fence reply must not let a request go";
        EXPECT_TRUE(c.Owes(0x8C));
        c.EndWait();
        // The next fence takes no code in doubt.
        uint8_t f = c.PickFence();
        EXPECT_NE(f, frame::Version);
        EXPECT_NE(f, frame::NOP);
        c.Sent(frame::ReplyTo(f), true);
        // The controller's own answers, in order: the read given up, the
        // first fence, this fence.
        Bytes answers = Cat({late, Frame(0xC1, {}), Frame(frame::ReplyTo(f), Bytes(f == frame::SysInfo ? 172 : 40, 0))});
        Feed(c, answers, how, EdgesOf({late, Frame(0xC1, {})}));
        EXPECT_EQ(c.OwedCount(), 0u);
        c.EndWait();
        AnswerAFence(c, how);
        EXPECT_TRUE(c.Settled());
        c.Sent(0x8C, false);
        Feed(c, own, how, {});
        ASSERT_EQ(c.Result(), Outcome::Reply);
        CommData* r = c.TakeReply();
        EXPECT_EQ(r->Data[0], 9) << "the version read took the reply of the one given up";
        delete r;
    }
}

// When every fence's code is owed in doubt, NOPs found and read in step
// still end the doubt within a few fences.
TEST(LinkCore, DoubtEndsWhenEveryFenceCodeIsOwed)
{
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        for (uint8_t code : {frame::Version, frame::SysInfo, frame::FileSysInfo, frame::NOP}) {
            c.Sent(frame::ReplyTo(code), true);
            c.EndWait();
        }
        c.Reopened();
        int fences = 0;
        auto reply = [](uint8_t f) {
            return Frame(frame::ReplyTo(f), Bytes(f == frame::SysInfo ? 172 : f == frame::FileSysInfo ? 40 : f == frame::Version ? 4 : 0, 0));
        };
        // Each fence is answered at once; the first is found out of step.
        while (!c.Settled() && fences < 6) {
            uint8_t f = c.PickFence();
            c.Sent(frame::ReplyTo(f), true);
            ++fences;
            Feed(c, fences == 1 ? Cat({Bytes{0x31}, reply(f)}) : reply(f), how, {1});
            c.EndWait();
        }
        EXPECT_TRUE(c.Settled());
        EXPECT_LE(fences, 4);
    }
}

// Brings C to a doubt: a read given up, the same line opened again, and the
// fence's reply found out of step after Junk bytes.
void FoundAFenceReplyOutOfStep(LinkCore& C, size_t Junk)
{
    C.Sent(0x91, false);
    C.EndWait();
    C.Reopened();
    ASSERT_EQ(C.PickFence(), frame::NOP) << "a request's first fence takes its turn";
    C.Sent(0xC1, true);
    Feed(C, Cat({Bytes(Junk, 0x33), Frame(0xC1, {})}), Pieces::Whole);
    ASSERT_TRUE(C.OnlyDoubtOwed());
    C.EndWait();
}

// No frame begins inside one found out of step: not even at its last byte,
// a start byte as a CRC's high byte can be, which with the bytes after it
// would make a header and a frame of its own.
TEST(LinkCore, NoFrameBeginsAtTheLastByteOfOneFound)
{
    Bytes found;
    std::string text;
    for (int i = 0; found.empty() || found.back() != frame::Start; ++i) {
        text = "m" + std::to_string(i);
        found = Message(1, text);
    }
    const Bytes made = Frame(frame::Message, {1, 0, 0, 0});
    const Bytes after(made.begin() + 1, made.end());  // with found's last byte, a message
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Reopened();
        ASSERT_FALSE(c.InStep());
        Feed(c, Cat({found, after}), how, {found.size()});
        EXPECT_EQ(Texts(c), std::vector<std::string>{text});
    }
}

// Nor does a frame begun inside one found live on past it: out of step, a
// message whose text ends with a start byte and a message header is taken,
// and the bytes after it, which with that header and its CRC make a frame
// whose CRC is good, are no second message.
TEST(LinkCore, AFrameBegunInsideOneFoundEndsWithIt)
{
    const Bytes head{0x02, frame::Message, 2, 0};  // a message of 8 bytes
    const Bytes found = Frame(frame::Message, Cat({Bytes{1, 0, 0, 0, 'a', 0}, head}));
    // The made message's payload: the found one's CRC, then 6 bytes more.
    Bytes payload(found.end() - 2, found.end());
    payload.insert(payload.end(), {0x41, 0x41, 0x41, 0x41, 0x41, 0x41});
    const Bytes made = Frame(frame::Message, payload);
    ASSERT_EQ(made.size(), 14u);
    const Bytes after(made.begin() + 6, made.end());
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Reopened();
        Feed(c, Cat({Bytes{0x33}, found, after}), how, {1, 1 + found.size()});
        EXPECT_EQ(Texts(c), std::vector<std::string>{"a"});
    }
}

// The fence that is to settle a doubt is any free code, drawn at random: a
// capture of this link's traffic holds its fences one right after another,
// and were the code the next in turn, or decided by the stream and the
// commands, the capture's next frame would answer it each time the same
// file is read the same way. Links that meet the same bytes draw every
// free code.
TEST(LinkCore, AFenceThatSettlesADoubtIsDrawnAtRandom)
{
    std::map<uint8_t, int> picked;
    for (int link = 0; link < 120; ++link) {
        LinkCore c;
        FoundAFenceReplyOutOfStep(c, 5);
        uint8_t f = c.PickFence();
        ASSERT_NE(f, frame::NOP) << "its reply is owed";
        ++picked[f];
    }
    for (uint8_t f : {frame::Version, frame::SysInfo, frame::FileSysInfo})
        EXPECT_GE(picked[f], 15) << "fence " << int(f) << " of 120";
}

// Found at a fence's reply, the step may be a capture's, and a capture of
// this link's traffic may hold a reply of the code drawn for the next fence
// right after: one fence answered in step does not end the doubt, a second
// of a code drawn anew must be. After a reopen, the first drawn fence's
// reply, then a captured read reply, which then cannot be true. The genuine
// answers that follow bring the link in step, and the read after gets its
// own reply.
TEST(LinkCore, ADoubtEndsOnlyAfterTwoFencesAnsweredInStep)
{
    const Bytes capturedRead = Frame(0x98, {7, 7, 7, 7}), ownRead = Frame(0x98, {1, 2, 3, 4});
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        FoundAFenceReplyOutOfStep(c, 1);
        uint8_t f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true);
        Feed(c, FenceReply(f), how, {});
        EXPECT_FALSE(c.Settled()) << "one fence answered in step ended the doubt";
        EXPECT_TRUE(c.OnlyDoubtOwed());
        c.EndWait();
        uint8_t g = c.PickFence();
        c.Sent(frame::ReplyTo(g), true);
        Feed(c, capturedRead, how, {});
        EXPECT_FALSE(c.InStep()) << "a read reply answered no fence";
        EXPECT_FALSE(c.Settled());
        c.EndWait();
        // The controller's own answers: the read given up, the first fence,
        // the two drawn fences.
        Feed(c, Cat({InputReply(5), Frame(0xC1, {}), FenceReply(f), FenceReply(g)}), how, {});
        for (int fences = 0; !c.Settled() && fences < 4; ++fences)
            AnswerAFence(c, how);
        ASSERT_TRUE(c.Settled());
        c.Sent(0x98, false);
        Feed(c, ownRead, how, {});
        ASSERT_EQ(c.Result(), Outcome::Reply);
        CommData* r = c.TakeReply();
        EXPECT_EQ(r->Data[0], 1) << "the read took a captured reply";
        delete r;
    }
}

// On a serial line a reply cannot begin before its request's bytes reached
// the controller. A fence that is to settle a doubt takes no frame whose
// start byte, its piece read at the line's rate, was complete before then:
// a capture's next frame already on its way. Unless the line has shown that
// it carries bytes faster than its rate.
TEST(LinkCore, AFenceThatSettlesADoubtTakesNoFrameAlreadyOnItsWay)
{
    const double bt = 1 / 960.0, t0 = 50;
    const Bytes after = Message(1, "captured, right after");
    struct Case {
        const char* What;
        double StartDone;  // byte times after t0 its start byte was complete at the latest
        bool MessageAfter;
        bool TimeKnown;
        double ByteTime;
        bool LearnedFast;
        bool NewConnection;
        bool Taken;
        double Spacing = 1;  // byte times between the piece's bytes as they came
    };
    const Case cases[] = {
        {"its start complete before the fence's six bytes could arrive", 0, false, true, bt, false, false, false},
        {"its start complete after them", 6, false, true, bt, false, false, true},
        {"read late, with a message behind it in the piece", 0, true, true, bt, false, false, false},
        {"read after them, a message behind it", 6, true, true, bt, false, false, true},
        {"no read time", 0, false, false, bt, false, false, true},
        {"a network link: no rate", 0, false, true, 0, false, false, true},
        {"a line that showed it is faster than its rate", 0, false, true, bt, true, false, true},
        {"shown so, then a new connection", 0, false, true, bt, true, true, false},
        // The controller's clock 4% fast: its reply, begun a byte time after
        // the fence's bytes arrived, and the message behind it come faster
        // than the speed set.
        {"a far end whose clock runs 4% fast", 7, true, true, bt, false, false, true, 0.96},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.What);
        LinkCore c;
        if (k.LearnedFast) {
            // A version read answered before its bytes could have arrived.
            const double t1 = 10;
            c.Sent(0x8C, false, t1 + 6 * bt, bt);
            Bytes v = Frame(0x8C, {4, 3, 2, 1});
            c.Feed(v.data(), v.size(), t1 + double(v.size() - 1) * bt);
            ASSERT_EQ(c.Result(), Outcome::Reply) << "an ordinary request's reply is taken";
            delete c.TakeReply();
            c.EndWait();
            if (k.NewConnection)
                c.NewConnection();
        }
        FoundAFenceReplyOutOfStep(c, 5);
        const uint8_t f = frame::Version;  // free: NOP and the read are owed
        c.Sent(frame::ReplyTo(f), true, t0 + 6 * bt, k.ByteTime);
        Bytes reply = FenceReply(f);
        Bytes piece = k.MessageAfter ? Cat({reply, after}) : reply;
        double readAt = t0 + (k.StartDone + double(piece.size() - 1) * k.Spacing) * bt;
        c.Feed(piece.data(), piece.size(), k.TimeKnown ? readAt : -1);
        EXPECT_EQ(c.OwedCount() == 0, k.Taken);
        EXPECT_EQ(c.Owes(frame::ReplyTo(f)), !k.Taken);
        if (!k.Taken) {
            EXPECT_FALSE(c.InStep()) << "a header that cannot be true";
        }
    }
}

// A line that carries bytes faster than its speed shows it also when the
// fence that is to settle a doubt gets no frame of its code but one that
// came too early: that one was its reply, and from then on the line's speed
// bounds nothing. A capture's early frame is followed within the wait by
// the genuine reply, and then the speed still holds; also where the wait
// ends before the genuine reply could be taken (here its header alone has
// come; on the line, the capture's other frames put the stream out of step
// ahead of it); nor where a frame found out of step then settled it (an
// error reply, a refusal of the fence). Nor does a frame of its code whose
// start byte came before the fence went out: it was on the line already, no
// reply to the fence at all. Taken for its reply, such a frame would end
// the speed's hold for the rest of the connection, and with it what keeps a
// capture's next frame from ending a doubt.
TEST(LinkCore, AFenceWhoseOnlyReplyCameTooEarlyShowsAFastLine)
{
    const double bt = 1 / 960.0;
    for (int genuine : {0, 1, 2, 3, 4}) {
        bool genuineLater = genuine > 0;
        SCOPED_TRACE(genuine == 4   ? "a capture's frame, then an error reply found out of step"
                     : genuine == 3 ? "a frame of its code begun before it went out"
                     : genuine == 2 ? "a capture's frame, then the genuine reply's header as the wait ends"
                     : genuine      ? "a capture's frame, then the genuine reply"
                                    : "its own reply, too early");
        LinkCore c;
        FoundAFenceReplyOutOfStep(c, 5);
        double t = 50;
        Bytes early = FenceReply(frame::Version);
        size_t before = genuine == 3 ? 2 : 0;
        c.Feed(early.data(), before, t);
        c.Sent(0x8C, true, t + 6 * bt, bt);
        c.Feed(early.data() + before, early.size() - before, t + 2 * bt);
        ASSERT_FALSE(c.Settled());
        Bytes own = Cat({Bytes{0x55}, FenceReply(frame::Version)});
        if (genuine == 1)
            c.Feed(own.data(), own.size(), t + 40 * bt);
        if (genuine == 2)
            c.Feed(own.data(), 5, t + 40 * bt);
        if (genuine == 4) {
            Bytes refusal = Frame(0xC0, {9, 0, 0, 0});
            c.Feed(refusal.data(), refusal.size(), t + 40 * bt);
            ASSERT_TRUE(c.OnlyDoubtOwed());
        }
        c.EndWait();
        if (genuine == 2)
            c.Feed(own.data() + 5, own.size() - 5, t + 50 * bt);
        // Another doubt, and its fence's reply as early.
        t = 60;
        uint8_t f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true, t + 6 * bt, bt);
        Bytes found = Cat({Bytes{0x44}, FenceReply(f)});
        c.Feed(found.data(), found.size(), t + double(found.size() + 50) * bt);
        ASSERT_TRUE(c.OnlyDoubtOwed());
        c.EndWait();
        t = 70;
        f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true, t + 6 * bt, bt);
        Bytes reply = FenceReply(f);
        c.Feed(reply.data(), reply.size(), t + 2 * bt);
        EXPECT_EQ(c.Owes(frame::ReplyTo(f)), genuineLater) << "the early reply taken";
    }
}

// A large reply has its CRC worked out and its buffer grown as it arrives:
// the bytes and the CRC's bitwise definition must agree whether it comes in
// blocks or byte by byte, and one spoiled bit ends its request.
TEST(LinkCore, LargeReplyCheckedWhileArriving)
{
    Bytes payload(2u * 1024 * 1024 + 3);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 2654435761u >> 24);
    uint16_t crc = Crc(payload);
    uint32_t n = uint32_t(payload.size());
    Bytes whole = {0x02, 0x98, 0xFF, 0xFF, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    whole.insert(whole.end(), payload.begin(), payload.end());
    whole.push_back(uint8_t(crc));
    whole.push_back(uint8_t(crc >> 8));
    for (bool spoiled : {false, true}) {
        for (size_t block : {size_t(65521), size_t(1)}) {
            SCOPED_TRACE(std::to_string(block) + (spoiled ? " spoiled" : ""));
            Bytes in = whole;
            if (spoiled)
                in[8 + 1000000] ^= 0x01;
            LinkCore c;
            c.Sent(0x98, false);
            for (size_t at = 0; at < in.size(); at += block)
                c.Feed(in.data() + at, std::min(block, in.size() - at));
            if (spoiled) {
                EXPECT_EQ(c.Result(), Outcome::NoReply);
                continue;
            }
            ASSERT_EQ(c.Result(), Outcome::Reply);
            CommData* r = c.TakeReply();
            ASSERT_EQ(r->Length, payload.size());
            EXPECT_TRUE(Bytes(r->Data, r->Data + r->Length) == payload);
            delete r;
        }
    }
}

namespace {
// A virtual clock and a controller that answers each fence at once, the
// first Behind of them after the rest of a frame, so that the answer is
// found out of step.
struct InstantFenceEnv {
    LinkCore Core;
    double T = 0;
    int Fences = 0;
    int Behind = 1;
    double Now() { return T; }
    double ReplyTimeout() { return 30.0; }
    template <class F>
    auto Locked(F f) { return f(Core); }
    template <class P>
    bool WaitFor(double Until, P Pred)
    {
        if (Pred(Core))
            return true;
        T = std::max(T, Until);  // nothing more comes
        return Pred(Core);
    }
    uint32_t SendFence(uint8_t Request)
    {
        // A request that did not stop sending fences to such a controller
        // would send them for ever: the line closes well past the most a
        // request may send, so that the fault fails a row instead of
        // hanging it.
        if (Fences == 10)
            return COMM_PORT_CLOSED;
        ++Fences;
        Bytes reply = Frame(frame::ReplyTo(Request),
                            Bytes(Request == frame::SysInfo ? 172 : Request == frame::FileSysInfo ? 40
                                  : Request == frame::Version ? 4 : 0, 0));
        // The first is found out of step, behind the rest of a frame.
        Feed(Core, Fences <= Behind ? Cat({Bytes{0x33, 0x44}, reply}) : reply, Pieces::Whole);
        return COMM_OK;
    }
};

// A line that carries a stream at a steady rate from the end of a request's
// send, on a virtual clock.
struct PacedLineEnv {
    LinkCore Core;
    Bytes Stream;
    double Rate = 0;      // bytes a second
    double T = 0, Start = 0;
    size_t Fed = 0;
    double Now() { return T; }
    double ReplyTimeout() { return 0.5; }
    template <class F>
    auto Locked(F f) { return f(Core); }
    template <class P>
    bool WaitFor(double Until, P Pred)
    {
        for (;;) {
            size_t due = std::min(Stream.size(), size_t((T - Start) * Rate));
            if (due > Fed) {
                Core.Feed(Stream.data() + Fed, due - Fed);
                Fed = due;
            }
            if (Pred(Core))
                return true;
            if (T >= Until)
                return false;
            T = std::min(Until, T + 0.01);
        }
    }
    uint32_t SendFence(uint8_t) { return COMM_OK; }
};

// A virtual clock and a line that brings each queued piece whole at its
// time, in order; Timed: fed with that time as its read time.
struct QueuedLine {
    LinkCore Core;
    double T = 0;
    bool Timed = false;
    std::deque<std::pair<double, Bytes>> Out;
    double Now() { return T; }
    template <class F>
    auto Locked(F f) { return f(Core); }
    template <class P>
    bool WaitFor(double Until, P Pred)
    {
        for (;;) {
            if (Pred(Core))
                return true;
            if (Out.empty() || Out.front().first > Until) {
                T = std::max(T, Until);
                return Pred(Core);
            }
            T = std::max(T, Out.front().first);
            Core.Feed(Out.front().second.data(), Out.front().second.size(), Timed ? T : -1);
            Out.pop_front();
        }
    }
};

// A controller on a virtual clock that answers every request Late seconds
// after it went out and in order, refusing the fence codes in Refused with
// an error reply. Busy: it takes one request at a time, each for Late, so
// that answers queued behind a slow one come later still.
struct LateControllerEnv : QueuedLine {
    double R = 0.3, Late = 0;
    bool Busy = false;
    std::set<uint8_t> Refused;
    int Drop = 0;  // the next so many answers are lost
    int NoiseEvery = 0;  // a header no one can send after every so many answers
    int Answers = 0;
    std::deque<double> Lates;  // if given, each answer's own delay in R, one at a time
    double LastOut = 0;
    int Fences = 0;
    // Fence codes the controller does not answer at all, and ones it answers
    // with a reply of a length that reply cannot have.
    std::set<uint8_t> Unanswered, Misanswered;
    // One answer in BusyEvery (drawn from BusySeed) is an error reply with
    // the controller error BusyError instead (busy, or the request came
    // damaged).
    int BusyEvery = 0;
    uint32_t BusyError = 32;
    uint64_t BusySeed = 1;
    double ReplyTimeout() { return R; }
    void Answer(const Bytes& Reply)
    {
        double at = Busy ? std::max(T, LastOut) + Late : std::max(T + Late, LastOut);
        if (!Lates.empty()) {
            at = std::max(T, LastOut) + Lates.front() * R;
            Lates.pop_front();
        }
        LastOut = at;
        BusySeed = BusySeed * 6364136223846793005ull + 1442695040888963407ull;
        bool busy = BusyEvery && (BusySeed >> 33) % uint64_t(BusyEvery) == 0;
        if (Drop > 0)
            --Drop;
        else
            Out.emplace_back(at, busy ? Frame(0xC0, {uint8_t(BusyError), 0, 0, 0}) : Reply);
        if (NoiseEvery && ++Answers % NoiseEvery == 0)
            Out.emplace_back(at + 0.01 * R, Bytes{0x02, 0x77, 0x01, 0x00});
    }
    int RefusedFencesSent = 0;
    uint32_t SendFence(uint8_t Request)
    {
        ++Fences;
        RefusedFencesSent += int(Refused.count(Request));
        if (Unanswered.count(Request))
            return COMM_OK;
        size_t length = Request == frame::SysInfo ? 172 : Request == frame::FileSysInfo ? 40 : Request == frame::Version ? 4 : 0;
        Answer(Refused.count(Request) ? Frame(0xC0, {9, 0, 0, 0})
                                      : Frame(frame::ReplyTo(Request), Bytes(Misanswered.count(Request) ? (Request == frame::NOP ? 260 : length + 4) : length, 0)));
        return COMM_OK;
    }
    // An input read answered with Value; its result and the value taken.
    uint32_t Read(uint8_t Value, int& Taken)
    {
        CommData* reply = nullptr;
        uint32_t rc = linkcore::Exchange(*this, 0x91, [&] { Answer(InputReply(Value)); return uint32_t(COMM_OK); },
                                         linkcore::WaitRule{}, &reply);
        Taken = -1;
        if (rc == COMM_OK)
            Taken = reply->Code == 0x91 && reply->Length == 24 ? reply->Data[20] : 1000 + reply->Code;
        delete reply;
        return rc;
    }
};

} // namespace

// A controller that refuses a fence code refuses it every time, but an error
// reply that a lost answer put one entry behind may be another fence's
// refusal: the second refusal in turn gives the code up, and a reply of its
// code read in step takes it back. Given up after one refusal each, a few
// such shifted refusals would lose every code to the fences; a fence reply
// found out of step then leaves no free code to end the doubt, and each NOP
// fence's reply settles the one before (the model's mixed scenarios hold
// that).
TEST(LinkCore, ACodeIsGivenUpAfterTwoRefusalsInTurnAndTakenBackWhenAnswered)
{
    LinkCore c;
    auto fenceRefused = [&] {
        c.Sent(frame::ReplyTo(frame::Version), true);
        Bytes err = Frame(0xC0, {9, 0, 0, 0});
        c.Feed(err.data(), err.size());
        c.EndWait();
        ASSERT_TRUE(c.Settled());
    };
    fenceRefused();
    EXPECT_FALSE(c.Avoided(frame::Version)) << "given up after one refusal";
    fenceRefused();
    EXPECT_TRUE(c.Avoided(frame::Version));
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(c.PickFence(), frame::Version);
    c.Sent(frame::ReplyTo(frame::Version), false);
    Bytes r = FenceReply(frame::Version);
    c.Feed(r.data(), r.size());
    c.EndWait();
    ASSERT_TRUE(c.Settled());
    EXPECT_FALSE(c.Avoided(frame::Version)) << "not taken back once answered";
    bool picked = false;
    for (int i = 0; i < 8; ++i)
        picked |= c.PickFence() == frame::Version;
    EXPECT_TRUE(picked);
}

// Only an error reply that says the controller does not know the request
// ("Command not supported", "Unknown command") refuses a fence's code: one
// that says it is busy, that the request came damaged, or anything else,
// says nothing of the code. And a code the controller answered in step on
// this connection it knows: no error reply its fences meet gives it up (a
// busy reply, or another fence's refusal that a lost answer put one entry
// behind), until a new connection, which may reach another controller.
TEST(LinkCore, OnlyAnUnknownRequestRefusesACodeNotAnsweredOnThisConnection)
{
    auto fence = [](LinkCore& c, uint8_t f, const Bytes& answer) {
        c.Sent(frame::ReplyTo(f), true);
        Feed(c, answer, Pieces::Bytes);
        c.EndWait();
        ASSERT_TRUE(c.Settled());
    };
    auto error = [](uint32_t e) { return Frame(0xC0, {uint8_t(e), uint8_t(e >> 8), 0, 0}); };
    for (uint32_t e : {32u, 10u, 1u, 23u, 265u}) {
        SCOPED_TRACE(e);
        LinkCore c;
        for (int k = 0; k < 4; ++k)
            fence(c, frame::NOP, error(e));
        EXPECT_FALSE(c.Avoided(frame::NOP)) << "given up for error " << e;
    }
    for (uint32_t e : {8u, 9u}) {
        SCOPED_TRACE(e);
        LinkCore c;
        fence(c, frame::NOP, error(e));
        fence(c, frame::NOP, error(e));
        EXPECT_TRUE(c.Avoided(frame::NOP));
    }
    LinkCore c;
    fence(c, frame::FileSysInfo, FenceReply(frame::FileSysInfo));
    for (uint32_t e : {9u, 8u, 9u, 32u, 9u, 9u}) {
        fence(c, frame::FileSysInfo, error(e));
        EXPECT_FALSE(c.Avoided(frame::FileSysInfo)) << "the code answered on this connection given up";
    }
    // Nor does an answer at a length its reply cannot have (noise in a
    // header) give it up.
    c.Sent(frame::ReplyTo(frame::FileSysInfo), true);
    Feed(c, Frame(0x9D, Bytes(44, 0)), Pieces::Whole);
    c.EndWait();
    EXPECT_FALSE(c.Avoided(frame::FileSysInfo)) << "given up for an answer at a length it cannot have";
    for (int k = 0; k < 6 && !c.Settled(); ++k)
        AnswerAFence(c, Pieces::Whole);
    ASSERT_TRUE(c.Settled());
    c.Reopened();  // the same port again: the same controller
    for (int k = 0; k < 6 && !c.Settled(); ++k)
        AnswerAFence(c, Pieces::Whole);
    for (int k = 0; k < 2; ++k)
        fence(c, frame::FileSysInfo, error(9));
    EXPECT_FALSE(c.Avoided(frame::FileSysInfo)) << "given up after a same-port reopen";
    c.NewConnection();
    for (int k = 0; k < 2; ++k)
        fence(c, frame::FileSysInfo, error(9));
    EXPECT_TRUE(c.Avoided(frame::FileSysInfo)) << "a new connection kept what the old one's controller answered";
}

// A controller that refuses one fence code and answers the others: once
// the link has given that code up, the fences that settle a doubt are drawn
// from the codes it answers. A refused code's error reply carries no code:
// it would go to the oldest entry in doubt instead, mark that one's code
// refused too, and leave the doubt wanting more fences, so that a command
// after a reopen could fail for a controller that answers fences well. Two
// fences, each answered in step, end the doubt, whatever the draws.
TEST(LinkCore, AFenceThatSettlesADoubtIsOfACodeTheControllerAnswers)
{
    const Bytes refusal = Frame(0xC0, {9, 0, 0, 0});
    for (uint64_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        LinkCore c;
        c.SeedFenceDraw(seed);
        for (int i = 0; i < 2; ++i) {
            c.Sent(frame::ReplyTo(frame::Version), true);
            c.Feed(refusal.data(), refusal.size());
            c.EndWait();
        }
        ASSERT_TRUE(c.Avoided(frame::Version));
        FoundAFenceReplyOutOfStep(c, 5);
        int fences = 0;
        for (; !c.Settled() && fences < 4; ++fences) {
            uint8_t f = c.PickFence();
            EXPECT_NE(f, frame::Version) << "a refused code drawn";
            c.Sent(frame::ReplyTo(f), true);
            Feed(c, f == frame::Version ? refusal : FenceReply(f), Pieces::Whole);
            c.EndWait();
        }
        EXPECT_TRUE(c.Settled());
        EXPECT_EQ(fences, 2);
        EXPECT_TRUE(c.Avoided(frame::Version));
        EXPECT_FALSE(c.Avoided(frame::NOP) || c.Avoided(frame::SysInfo) || c.Avoided(frame::FileSysInfo));
    }
}

// A controller that answers one fence code only (it refuses NOP, Version
// and system information): after a reopen the first fence's reply is found
// out of step, and what is owed is in doubt, the answered code's entry
// among it. A fence of that code would only settle the one before it, in
// turn, for ever; one of a refused code goes, and the fence of the answered
// code after its error reply tells. The link is back by the second read
// after each reopen, and no read takes another's answer.
TEST(LinkCore, ADoubtEndsWhereTheControllerAnswersOneFenceCodeOnly)
{
    LateControllerEnv e;
    e.Refused = {frame::NOP, frame::Version, frame::SysInfo};
    e.Late = 0.05 * e.R;
    int taken = 0, value = 0;
    // The link learns the refused codes: a lost answer before each read.
    for (int i = 0; i < 12; ++i) {
        e.Drop = i % 2 == 0;
        e.Read(uint8_t(++value), taken);
    }
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        e.Core.Reopened();
        int firstOk = 0;
        for (int i = 1; i <= 6; ++i) {
            uint32_t rc = e.Read(uint8_t(++value), taken);
            if (rc == COMM_OK) {
                EXPECT_EQ(taken, value);
                if (!firstOk)
                    firstOk = i;
            } else {
                EXPECT_EQ(firstOk, 0) << "read " << i << " failed once the link was back";
            }
        }
        EXPECT_TRUE(firstOk > 0 && firstOk <= 2) << "back at read " << firstOk;
    }
}

// A controller that refused every fence code for a while (busy) and then
// answers one of them again: while every code is given up, the fences still
// take turns among all of them, so that the code answered again is seen
// answered and taken back. From then on the fences go of that code and tell
// without a guess; fences of one code only would stay refused, and every
// fence after a lost answer would be judged by the time, waiting up to 4 R
// and able to take another read's answer.
TEST(LinkCore, FencesTakeTurnsWhileEveryCodeIsRefused)
{
    LateControllerEnv e;
    e.Refused = {frame::NOP, frame::Version, frame::SysInfo, frame::FileSysInfo};
    e.Late = 0.05 * e.R;
    int taken = 0, value = 0, refusedBefore = 0;
    // Each round: a read answered past its reply time-out, then one that
    // goes after a fence.
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        if (round == 12)
            e.Refused = {frame::NOP, frame::SysInfo, frame::FileSysInfo};
        if (round == 18)
            refusedBefore = e.RefusedFencesSent;
        e.Lates = {1.5};
        EXPECT_EQ(e.Read(uint8_t(++value), taken), uint32_t(COMM_NO_REPLY));
        EXPECT_EQ(e.Read(uint8_t(++value), taken), uint32_t(COMM_OK));
        EXPECT_EQ(taken, value);
    }
    EXPECT_EQ(e.RefusedFencesSent, refusedBefore) << "fences of refused codes once one was answered again";
    EXPECT_FALSE(e.Core.Avoided(frame::Version));
}

// A controller that answers the version fence only, and answers a read
// with an error reply past its reply time-out. That error reply goes ahead
// of the next request's fence, and may have been an older fence's refusal;
// but no other code the controller answers is left to tell more than the
// fence's own answer will: the fence waits for it, and sends no other.
TEST(LinkCore, AFenceOfTheOnlyCodeAnsweredWaitsForItsOwnAnswer)
{
    LateControllerEnv e;
    e.Refused = {frame::NOP, frame::SysInfo, frame::FileSysInfo};
    e.Late = 0.05 * e.R;
    int taken = 0, value = 0;
    for (int i = 0; i < 12; ++i) {  // the link learns the refused codes
        e.Lates = {1.5};
        e.Read(uint8_t(++value), taken);
        e.Read(uint8_t(++value), taken);
    }
    ASSERT_TRUE(e.Core.Avoided(frame::NOP) && e.Core.Avoided(frame::SysInfo) && e.Core.Avoided(frame::FileSysInfo));
    ASSERT_TRUE(e.Core.Settled());
    e.Lates = {1.5};
    CommData* reply = nullptr;
    EXPECT_EQ(linkcore::Exchange(e, 0x91, [&] { e.Answer(Frame(0xC0, {7, 0, 0, 0})); return uint32_t(COMM_OK); },
                                 linkcore::WaitRule{}, &reply),
              uint32_t(COMM_NO_REPLY));
    delete reply;
    int fences = e.Fences;
    EXPECT_EQ(e.Read(uint8_t(++value), taken), uint32_t(COMM_OK));
    EXPECT_EQ(taken, value);
    EXPECT_EQ(e.Fences - fences, 1);
}

// Stray bytes amid a late controller's answers, the fence codes refused:
// the link goes out of step and finds the step again between them. While
// every answer comes within 4 R no read takes another's; with one fence
// code answered, none does at 5.5 R either (the last case), as a fence of
// that code tells where an error reply went ahead.
TEST(LinkCore, StrayBytesAmidLateAnswersToRefusedFences)
{
    const std::set<uint8_t> all{frame::NOP, frame::Version, frame::SysInfo, frame::FileSysInfo};
    const std::set<uint8_t> three{frame::NOP, frame::Version, frame::SysInfo};
    struct Case {
        std::set<uint8_t> Refused;
        int Every;
        bool Busy;
        double Late;
    };
    std::vector<Case> cases;
    for (const auto& refused : {all, three})
        for (int every : {2, 3, 5, 7})
            for (bool busy : {false, true})
                for (double late : {0.8})
                    cases.push_back({refused, every, busy, late});
    cases.push_back({three, 7, false, 5.5});
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.Refused.size() << " fence codes refused, stray bytes after every "
                                        << k.Every << " answers, " << k.Late << " R late"
                                        << (k.Busy ? ", one at a time" : ""));
        LateControllerEnv e;
        e.Refused = k.Refused;
        e.Late = k.Late * e.R;
        e.Busy = k.Busy;
        e.NoiseEvery = k.Every;
        int wrong = 0;
        for (int i = 0; i < 60; ++i) {
            int taken = 0;
            uint8_t value = uint8_t(i + 1);
            if (e.Read(value, taken) == COMM_OK && taken != value)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "reads that took another's reply";
    }
}

// An error reply carries no request code: one that comes while a fence
// waits is the fence's own, or an older entry's late answer with the
// fence's still to come: a fence of a code not known refused tells, and
// where every code is refused only the time does. A controller that
// answers every request 1.2 to 7 reply time-outs late, with some or all
// fence codes refused, handing a request one at a time or queueing them,
// reads back to back or at a user's pace: no read takes a reply or an
// error reply not its own (they fail, as the reply never comes within R).
// Past 4 R that holds only because an error reply that went to an older
// entry is taken for the fence's own only while nothing between them is
// surely unanswered.
TEST(LinkCore, FencesAnsweredByErrorReplies)
{
    const std::set<uint8_t> all{frame::NOP, frame::Version, frame::SysInfo, frame::FileSysInfo};
    const std::set<uint8_t> three{frame::NOP, frame::Version, frame::SysInfo};
    for (const auto& refused : {all, three, std::set<uint8_t>{}}) {
        for (bool busy : {false, true}) {
            for (double late : {1.2, 1.5, 2.0, 2.5, 3.0, 3.5, 3.9, 4.5, 5.5, 7.0}) {
              for (double pace : {0.0, 0.1}) {
                SCOPED_TRACE(testing::Message() << refused.size() << " fence codes refused, " << late
                                                << " R late" << (busy ? ", one at a time" : "") << (pace > 0 ? ", at a user's pace" : ""));
                LateControllerEnv e;
                e.Refused = refused;
                e.Late = late * e.R;
                e.Busy = busy;
                int wrong = 0;
                for (int i = 0; i < 60; ++i) {
                    int taken = 0;
                    uint8_t value = uint8_t(i + 1);
                    uint32_t rcx = e.Read(value, taken);
                    if (rcx == COMM_OK && taken != value)
                        ++wrong;
                    e.T += (i % 7) * pace * e.R;  // the user's pace
                }
                EXPECT_EQ(wrong, 0) << "reads that took another's reply";
              }
            }
        }
    }
    {
        // A controller taking one request at a time: a late read B, then a
        // fence's refusal 1.4 R after B's answer, so that the next fence
        // sees it go ahead while it waits, and its own refusal 3.8 R after
        // that one, past 4 R from its send. Taken for answered at 4 R from
        // its send, the fence would let read C go ahead of its own refusal.
        // The link knows first that every fence code is refused: reads
        // answered late, each followed by one whose fence is refused, two
        // refusals of each code.
        SCOPED_TRACE("one at a time, the fence's own refusal past 4 R from its send");
        LateControllerEnv e;
        e.Refused = all;
        int taken = 0;
        for (int k = 0; k < 8; ++k) {
            e.Lates = {1.5, 0.01, 0.01};
            EXPECT_EQ(e.Read(uint8_t(10 + k), taken), uint32_t(COMM_NO_REPLY));
            EXPECT_EQ(e.Read(uint8_t(20 + k), taken), uint32_t(COMM_OK));
            EXPECT_EQ(taken, 20 + k);
        }
        e.Lates = {0.01, 1.5, 1.4, 3.8, 0.01};
        EXPECT_EQ(e.Read(1, taken), uint32_t(COMM_OK));
        EXPECT_EQ(e.Read(2, taken), uint32_t(COMM_NO_REPLY));
        EXPECT_EQ(e.Read(3, taken), uint32_t(COMM_NO_REPLY)) << "its fence's refusal comes past its wait";
        uint32_t rc = e.Read(4, taken);
        EXPECT_EQ(rc, uint32_t(COMM_OK));
        EXPECT_EQ(taken, 4) << "read 4 took another's answer";
    }
    // After a lost reply every answer goes to the entry before its own.
    // The link learns which fence codes are refused from the error replies
    // that answer fences, and once one fence of a code the controller
    // answers goes, its reply settles everything: the third read at the
    // latest is back (one request's fences may reach that code already).
    // Where every code is refused, only the time tells (4 R): the fourth at
    // the latest. No read takes another's answer, and none fails after.
    for (const auto& refused : {all, three}) {
        SCOPED_TRACE(testing::Message() << refused.size() << " fence codes refused after a lost reply");
        LateControllerEnv e;
        e.Refused = refused;
        e.Late = 0.01;
        e.Drop = 1;
        int taken = 0;
        const int back = refused.size() == 4 ? 4 : 3;
        EXPECT_EQ(e.Read(1, taken), uint32_t(COMM_NO_REPLY));
        int firstOk = 0;
        for (int i = 2; i < 8; ++i) {
            int fences = e.Fences;
            uint32_t rc = e.Read(uint8_t(i), taken);
            if (rc == COMM_OK) {
                EXPECT_EQ(taken, i) << "read " << i;
                if (!firstOk)
                    firstOk = i;
                EXPECT_LE(e.Fences - fences, i == firstOk ? linkcore::MostFences : 0) << "fences before read " << i;
            } else {
                EXPECT_EQ(rc, uint32_t(COMM_NO_REPLY));
                EXPECT_EQ(firstOk, 0) << "read " << i << " failed once the link was back";
            }
        }
        EXPECT_TRUE(firstOk > 0 && firstOk <= back) << "back at read " << firstOk;
    }
}

// A fence whose reply is found out of step before its send has even
// returned (a fast controller, a slow thread): the request's sequence must
// see the doubt at once and send its second fence, not wait out the reply
// time-out for a change it already missed, nor for the next two.
TEST(LinkCore, AFenceAnsweredBeforeItsSendReturnsIsNotWaitedFor)
{
    InstantFenceEnv e;
    e.Core.Sent(0x9A, false);
    e.Core.Feed(Bytes{0x02, 0x98, 0x01, 0x00}.data(), 4);  // a header no request can have
    e.Core.EndWait();
    ASSERT_FALSE(e.Core.InStep());
    EXPECT_EQ(linkcore::BringInStep(e), uint32_t(COMM_OK));
    EXPECT_EQ(e.Fences, 3);
    EXPECT_LT(e.T, 1.0) << "waited for a reply that had come";
}

// A controller whose every fence reply is found out of step (behind the
// rest of a frame, perhaps inside a payload) leaves each fence's settling in
// doubt, which two fences answered in step end, and one more each time the
// step is found again before then, three at most: however often the step
// was found again, the next request's four fences can end the doubt. A
// request sends four fences, and no more: it fails, the doubt stands, and
// the next request goes on with fences of its own.
TEST(LinkCore, ARequestSendsAtMostFourFences)
{
    struct Case {
        int behind;  // fence replies found out of step
        uint32_t rc;
        int fences;
        uint32_t next = COMM_OK;  // the next request's result, and its fences
        int nextFences = 0;
    };
    const Case cases[] = {
        {1, COMM_OK, 3},
        {2, COMM_NO_REPLY, 4, COMM_OK, 1},
        {3, COMM_NO_REPLY, 4, COMM_OK, 2},
        {50, COMM_NO_REPLY, 4, COMM_NO_REPLY, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.behind);
        InstantFenceEnv e;
        e.Behind = k.behind;
        e.Core.Sent(0x91, false);
        e.Core.EndWait();  // a read given up
        e.Core.Reopened();
        EXPECT_EQ(linkcore::BringInStep(e), k.rc);
        EXPECT_EQ(e.Fences, k.fences);
        if (k.rc == COMM_OK)
            continue;
        EXPECT_TRUE(e.Core.OnlyDoubtOwed());
        int before = e.Fences;
        EXPECT_EQ(linkcore::BringInStep(e), k.next);
        EXPECT_EQ(e.Fences - before, k.nextFences);
    }
}

namespace {

// A controller that answers every request at once, on a serial line whose
// speed setting it ignores: its bytes come as fast as it writes them. Each
// piece is fed with its read time. The first fence's reply comes after a
// stray byte, so that it is found out of step.
struct FastLineEnv : QueuedLine {
    double R = 0.5;
    const double Bt = 1 / 11520.0;  // 115200 baud
    int Fences = 0;
    FastLineEnv() { Timed = true; }
    double ReplyTimeout() { return R; }
    uint32_t SendFence(uint8_t Request)
    {
        Bytes reply = FenceReply(Request);
        Out.emplace_back(T + 1e-4, ++Fences == 1 ? Cat({Bytes{0x33}, reply}) : reply);
        return COMM_OK;
    }
};

} // namespace

// On a line that ignores its speed setting, the fence that is to settle a
// doubt has its reply come too early and refused; when its wait ends with
// nothing else, that reply was its own: the line is held to no speed, the
// doubt stands as after a fence's reply found out of step, and the next two
// fences settle it. The read then gets its own reply, within a reply
// time-out more and four fences.
TEST(LinkCore, ALineFasterThanItsSpeedCostsOneFenceWait)
{
    FastLineEnv e;
    e.Core.Sent(0x91, false);
    e.Core.EndWait();  // a read given up
    e.Core.Reopened();
    linkcore::WaitRule rule;
    rule.ByteTime = e.Bt;
    rule.KeepsSpeed = true;
    CommData* reply = nullptr;
    uint32_t rc = linkcore::Exchange(e, 0x91, [&] {
        e.Out.emplace_back(e.T + 1e-4, InputReply(42));
        return uint32_t(COMM_OK);
    }, rule, &reply);
    ASSERT_EQ(rc, uint32_t(COMM_OK));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Data[20], 42);
    delete reply;
    EXPECT_EQ(e.Fences, 4);
    EXPECT_LT(e.T, 1.5 * e.R);
    // Held to no speed now: the next doubt costs no wait.
    e.Core.Sent(0x91, false);
    e.Core.EndWait();
    e.Core.Reopened();
    e.Fences = 0;
    double t0 = e.T;
    rc = linkcore::Exchange(e, 0x91, [&] {
        e.Out.emplace_back(e.T + 1e-4, InputReply(43));
        return uint32_t(COMM_OK);
    }, rule, &reply);
    ASSERT_EQ(rc, uint32_t(COMM_OK));
    EXPECT_EQ(reply->Data[20], 43);
    delete reply;
    EXPECT_EQ(e.Fences, 3);
    EXPECT_LT(e.T - t0, 0.1 * e.R);
}

// Every fence code owed, the first fence a NOP again whose reply is found
// out of step: all is in doubt, and the second fence is a NOP again. Its
// reply, read in step, settles the oldest NOP owed, but may be any NOP's
// in doubt or the waiting fence's own: it leaves those in doubt, so the
// request sends its third fence, a code now free, and a fourth, instead of
// waiting for a reply that may have come.
TEST(LinkCore, AReplyWhoseFirstEntryIsInDoubtLeavesLaterOnesInDoubt)
{
    InstantFenceEnv e;
    for (uint8_t code : {frame::Version, frame::SysInfo, frame::FileSysInfo, frame::NOP}) {
        e.Core.Sent(frame::ReplyTo(code), true);
        e.Core.EndWait();
    }
    e.Core.Reopened();
    EXPECT_EQ(linkcore::BringInStep(e), uint32_t(COMM_OK));
    EXPECT_EQ(e.Fences, 4);
    EXPECT_LT(e.T, 1.0) << "waited for a reply that had come";
}

namespace {
// A virtual clock and a controller that answered, before the fence, the
// requests given up before it: their replies come at the times in Ahead
// from the fence's send (R 1 s), the fence's own at FenceAt.
struct RepliesAheadEnv : QueuedLine {
    std::vector<double> Ahead;
    double FenceAt = 0;
    double ReplyTimeout() { return 1.0; }
    uint32_t SendFence(uint8_t Request)
    {
        for (size_t i = 0; i < Ahead.size(); ++i)
            Out.emplace_back(T + Ahead[i], InputReply(uint8_t(i)));
        Out.emplace_back(T + FenceAt, Frame(frame::ReplyTo(Request), Bytes(Request == frame::NOP ? 0 : 4, 0)));
        return COMM_OK;
    }
};
} // namespace

// A fence waits a reply time-out, and a reply time-out more from each reply
// owed ahead of it that settles an entry, as the controller answers in order
// and starts on the fence's only after them; within three in all. Input
// reads given up, their late replies coming one after another before the
// fence's own.
TEST(LinkCore, RepliesOwedAheadOfAFenceStretchItsWait)
{
    struct Case {
        const char* what;
        std::vector<double> ahead;  // in reply time-outs from the fence's send
        double fenceAt;
        uint32_t rc;
    };
    const Case cases[] = {
        {"no reply ahead, the fence's late", {}, 1.2, COMM_NO_REPLY},
        {"one ahead, the fence's within R of it", {0.8}, 1.6, COMM_OK},
        {"two ahead, each within R of the last", {0.8, 1.6}, 2.4, COMM_OK},
        {"replies ahead past three R", {0.9, 1.8, 2.7}, 3.3, COMM_NO_REPLY},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RepliesAheadEnv e;
        e.Ahead = k.ahead;
        e.FenceAt = k.fenceAt;
        for (size_t i = 0; i < k.ahead.size(); ++i) {
            e.Core.Sent(0x91, false);
            e.Core.EndWait();
        }
        e.Core.Sent(0x91, false);  // one more, whose reply was lost: a fence is needed
        e.Core.EndWait();
        EXPECT_EQ(linkcore::BringInStep(e), k.rc);
        EXPECT_EQ(e.Core.Owes(0xC1), k.rc != COMM_OK) << "a fence that got no answer stays owed";
    }
}

// The long wait follows a reply for as long as it keeps the line's pace,
// however long it is, and a wait that only the controller's messages keep
// going ends as silence ends it: at the budget, whatever the output's rate.
// A file reply of 80 000 bytes at the line's pace (11 520 bytes a second,
// 7 s against a budget of 2 s and R 0.5 s) is read whole; a header
// announcing a megabyte followed by messages ends at the budget, whether
// they come at graph output's pace (710 bytes a second), fill the line, or
// come over a network link at 8000 bytes a second; bytes that stop use up
// the budget. A genuine reply that holds captured messages pays for them
// as for silence: read whole while no second passes inside them, cut once
// they have used up the budget. A reply that keeps coming but below the
// line's pace (2000 bytes a second) ends once it has fallen behind it by the
// budget and 3 R, then and no later: at 4.23 s, when 8466 of its bytes have
// come, which the line carries in 0.73 s; a wait that only looked at a
// second's end would hold the caller up to a second longer.
TEST(LinkCore, LongWaitKeepsTheLinesPace)
{
    constexpr double Line = 11520, R = 0.5, Budget = 2.0;
    Bytes file(80000);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = uint8_t(i * 31);
    const Bytes graph = Message(11000, "1;2;3;4;5;6;7;8;-123456789012345678901234567890123456789");
    auto messages = [&](size_t N) {
        Bytes all;
        for (size_t i = 0; i < N; ++i)
            all.insert(all.end(), graph.begin(), graph.end());
        return all;
    };
    const Bytes falseCount = Cat({Bytes{0x02, 0x98, 0xFF, 0xFF, 0x40, 0x42, 0x0F, 0x00}, messages(1000)});
    const Bytes stops = Bytes(falseCount.begin(), falseCount.begin() + 500);
    // Files whose middle holds captured messages: 0.7 s of them at the
    // line's pace, and 4 s.
    auto holding = [&](size_t N) {
        Bytes half(file.begin(), file.begin() + 20000);
        return Frame(0x98, Cat({half, messages(N), half}));
    };
    const Bytes shortCapture = holding(110), longCapture = holding(630);
    struct Case {
        const char* what;
        Bytes stream;
        double rate;
        double byteTime;  // 0: a network link
        uint32_t rc;
        double least, most;  // seconds from the send
    };
    const Case cases[] = {
        {"a reply at the line's pace", Frame(0x98, file), Line, 1 / Line, COMM_OK, 80010 / Line, 80010 / Line + 0.05},
        {"a false count at the output's pace", falseCount, 710, 1 / Line, COMM_NO_REPLY, Budget, Budget + 0.05},
        {"a false count filled at the line's pace", falseCount, Line, 1 / Line, COMM_NO_REPLY, Budget, Budget + 0.05},
        {"a false count over a network link", falseCount, 8000, 0, COMM_NO_REPLY, Budget, Budget + 0.05},
        {"a count whose bytes stop", stops, 710, 1 / Line, COMM_NO_REPLY, Budget, Budget + 3 * R},
        {"a reply holding a short capture", shortCapture, Line, 1 / Line, COMM_OK,
         double(shortCapture.size()) / Line, double(shortCapture.size()) / Line + 0.05},
        {"a reply holding a capture longer than the budget", longCapture, Line, 1 / Line, COMM_NO_REPLY,
         Budget, 20000 / Line + Budget + 1.05},
        {"a reply falling behind the line's pace", Frame(0x98, file), 2000, 1 / Line, COMM_NO_REPLY, 4.2, 4.3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PacedLineEnv e;
        e.Stream = k.stream;
        e.Rate = k.rate;
        linkcore::WaitRule rule;
        rule.Long = true;
        rule.Budget = uint32_t(Budget * 1000);
        rule.ByteTime = k.byteTime;
        CommData* reply = nullptr;
        uint32_t rc = linkcore::Exchange(e, 0x98, [&] { e.Start = e.T; return uint32_t(COMM_OK); }, rule, &reply);
        EXPECT_EQ(rc, k.rc);
        EXPECT_GE(e.T, k.least);
        EXPECT_LE(e.T, k.most);
        if (rc == COMM_OK) {
            ASSERT_NE(reply, nullptr);
            size_t header = k.stream[2] == 0xFF && k.stream[3] == 0xFF ? 8 : 4;
            EXPECT_TRUE(Bytes(reply->Data, reply->Data + reply->Length) == Bytes(k.stream.begin() + long(header), k.stream.end() - 2));
        }
        delete reply;
    }
}

// A file read whose reply falls so far behind the line's pace that its long
// wait ends while the reply still comes: no whole message was inside its
// count, so nothing shows the count false, and the rest of the reply is
// skipped by it. A capture of the link's traffic further on in the file is
// the file's data: its message is not delivered, and the next request
// finds the link in step after the reply.
TEST(LinkCore, AReplyGivenUpByItsLongWaitIsSkippedByItsCount)
{
    const Bytes captured = Message(30000, "captured");
    Bytes payload(600, 0x41);
    payload.insert(payload.begin() + 300, captured.begin(), captured.end());
    const Bytes file = Frame(0x98, payload);
    PacedLineEnv e;
    e.Stream = file;
    e.Rate = 100;  // far below the line's 11520 bytes a second
    linkcore::WaitRule rule;
    rule.Long = true;
    rule.Budget = 500;
    rule.ByteTime = 1 / 11520.0;
    CommData* reply = nullptr;
    uint32_t rc = linkcore::Exchange(e, 0x98, [&] { e.Start = e.T; return uint32_t(COMM_OK); }, rule, &reply);
    EXPECT_EQ(rc, uint32_t(COMM_NO_REPLY));
    EXPECT_EQ(reply, nullptr);
    ASSERT_LT(e.Fed, 300u) << "the wait ended after the capture came";
    e.WaitFor(e.T + 10, [](LinkCore&) { return false; });
    ASSERT_EQ(e.Fed, file.size());
    EXPECT_TRUE(Texts(e.Core).empty()) << "a message in the file's data delivered";
    EXPECT_TRUE(e.Core.InStep());
    EXPECT_EQ(e.Core.OwedCount(), 0u) << "the file's reply settled its entry";
}

// A fence sent while a given-up file's reply, begun before it, still
// arrives slowly: the fence's reply can come only after the file's last
// byte, so at the end of its reply time-out the fence waits on while that
// count is open, until a silence after the count's last byte can have been
// seen (R and a little), within three R. A count that goes on to its end
// with the fence's reply behind it, and one whose bytes stop; and a header
// whose bytes stop, which the silence after its last byte shows cut, as it
// shows a count.
TEST(LinkCore, AFenceWaitsForACountOpenBeforeIt)
{
    Bytes payload(100);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 + 1);
    const Bytes file = Frame(0x98, payload);
    const Bytes rest(file.begin() + 20, file.end());
    struct Case {
        const char* what;
        Bytes stream;  // from the fence's send, at 100 bytes a second (R 0.5 s)
        uint32_t rc;
        double least, most;
        size_t before = 20;  // the file's bytes in before the fence went out
    };
    const Case cases[] = {
        {"a count that goes on to its end", Cat({rest, Frame(0xC1, {})}), COMM_OK, 0.9, 0.95},
        {"a count whose bytes stop", Bytes(rest.begin(), rest.begin() + 40), COMM_NO_REPLY, 1.0, 1.15},
        {"a header whose bytes stop", {}, COMM_NO_REPLY, 1.0, 1.15, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PacedLineEnv e;
        e.Rate = 100;
        e.Stream = k.stream;
        e.Core.Sent(0x98, false);
        e.Core.Feed(file.data(), k.before);
        e.Core.EndWait();  // its long wait gave up while the reply came
        EXPECT_EQ(linkcore::BringInStep(e), k.rc);
        EXPECT_GE(e.T, k.least);
        EXPECT_LE(e.T, k.most);
    }
}

// A request whose send put nothing on the line (the link was closed) owes
// nothing; one whose send failed after it began may have sent part of the
// request, whose reply then stays owed and a fence goes first next time.
TEST(LinkCore, ASendThatFailedOwesWhatItMayHaveSent)
{
    for (uint32_t sendRc : {uint32_t(COMM_PORT_CLOSED), uint32_t(COMM_WRITE_ERROR)}) {
        SCOPED_TRACE(sendRc);
        PacedLineEnv e;
        CommData* reply = nullptr;
        EXPECT_EQ(linkcore::Exchange(e, 0x91, [&] { return sendRc; }, linkcore::WaitRule{}, &reply), sendRc);
        EXPECT_EQ(reply, nullptr);
        EXPECT_EQ(e.Core.FenceNeeded(), sendRc != COMM_PORT_CLOSED);
    }
}

// The same line opened again while a read's reply arrives: the stream may
// be inside any frame, and a reply found out of step goes to no request, so
// the read ends at once rather than wait out its reply time-out.
TEST(LinkCore, AReopenWhileAReplyArrivesEndsTheRead)
{
    const Bytes reply = InputReply(5);
    for (size_t at : {size_t(0), size_t(3), size_t(12)}) {
        SCOPED_TRACE(at);
        LinkCore c;
        c.Sent(0x91, false);
        Feed(c, Bytes(reply.begin(), reply.begin() + long(at)), Pieces::Whole);
        c.Reopened();
        EXPECT_EQ(c.Result(), Outcome::NoReply);
        Feed(c, Bytes(reply.begin() + long(at), reply.end()), Pieces::Whole);
        EXPECT_EQ(c.Result(), Outcome::NoReply);
        EXPECT_EQ(c.TakeReply(), nullptr);
    }
}

// A long wait with no budget (an operating-system image under 7 bytes)
// returns no reply at once, even when the reply came while the request was
// being sent.
TEST(LinkCore, ALongWaitWithoutBudgetReturnsNoReplyAtOnce)
{
    PacedLineEnv e;
    linkcore::WaitRule rule;
    rule.Long = true;
    rule.Budget = 0;
    const Bytes reply = Frame(0x82, {});
    CommData* got = nullptr;
    uint32_t rc = linkcore::Exchange(e, 0x82, [&] { e.Core.Feed(reply.data(), reply.size()); return uint32_t(COMM_OK); },
                                     rule, &got);
    EXPECT_EQ(rc, uint32_t(COMM_NO_REPLY));
    EXPECT_EQ(got, nullptr);
    delete got;
    EXPECT_EQ(e.T, 0.0);
}

namespace {

// A controller on a virtual clock whose graph output never stops: a
// message every Period seconds, each frame carried whole at the line's
// pace (ByteTime seconds a byte; 0: a network link, which carries it at
// once). It answers each request as soon as the frame on the line has
// gone; a file read is answered with a header alone, whose long count the
// output then fills.
struct FlowingOutputEnv {
    LinkCore Core;
    double T = 0, R = 0.5, ByteTime = 0, Period = 0.01;
    double NextMessage = 0, LineFree = 0;
    uint32_t FalseCount = 300000;
    uint64_t Sent = 0;  // messages put on the line
    std::deque<Bytes> Answers;
    std::vector<std::string> Got;
    uint64_t Lost = 0;
    double Now() { return T; }
    double ReplyTimeout() { return R; }
    template <class F>
    auto Locked(F f) { return f(Core); }
    // The line's next frame: an answer waiting, else the next message when
    // it is due; false when none is before Until.
    bool Next(double Until)
    {
        Bytes f;
        double start = std::max(LineFree, T);
        if (!Answers.empty()) {
            f = Answers.front();
            Answers.pop_front();
        } else {
            start = std::max(start, NextMessage);
            if (start > Until)
                return false;
            f = Message(11000, "1;2;3;4;5;6;7;8;-" + std::to_string(Sent++));
            NextMessage += Period;
        }
        LineFree = start + double(f.size()) * ByteTime;
        T = std::max(T, LineFree);
        Core.Feed(f.data(), f.size());
        return true;
    }
    template <class P>
    bool WaitFor(double Until, P Pred)
    {
        while (!Pred(Core) && Next(Until)) {
        }
        T = std::max(T, Until);
        bool done = Pred(Core);
        for (CommData* m : Core.TakeMessages()) {
            Got.emplace_back(reinterpret_cast<const char*>(m->Data + 4));
            Lost += m->Lost;
            delete m;
        }
        return done;
    }
    uint32_t SendFence(uint8_t Request)
    {
        Answers.push_back(FenceReply(Request));
        return COMM_OK;
    }
    uint32_t Request(uint8_t ReplyCode, bool Long)
    {
        linkcore::WaitRule rule;
        rule.Long = Long;
        rule.Budget = Long ? 2000 : 0;
        rule.ByteTime = ByteTime;
        CommData* reply = nullptr;
        uint32_t rc = linkcore::Exchange(*this, ReplyCode, [&] {
            if (ReplyCode == 0x98)
                Answers.push_back(Bytes{0x02, 0x98, 0xFF, 0xFF, uint8_t(FalseCount), uint8_t(FalseCount >> 8),
                                        uint8_t(FalseCount >> 16), uint8_t(FalseCount >> 24)});
            else
                Answers.push_back(InputReply(7));
            return uint32_t(COMM_OK);
        }, rule, &reply);
        if (rc == COMM_OK && !(reply->Code == 0x91 && reply->Data[20] == 7))
            rc = 1000;
        delete reply;
        return rc;
    }
};

} // namespace

// A file read answered with a header alone, whose long count the
// controller's graph output then fills, never stopping (it would take that
// output minutes to fill). Messages, not the reply's own bytes, kept the
// wait going: it ends at the budget, and that shows the count false to the
// link as well: the messages inside it are found and delivered, and the
// next input read gets its own value while the output goes on. The same
// where the count is the reply of a read given up before: the fence's wait
// shows it false. Over a network link, and over a serial line that the
// output fills to its full rate.
TEST(LinkCore, AFalseCountShownByMessagesIsTrustedNoMore)
{
    struct Case {
        const char* what;
        double byteTime, period;
        uint32_t count;
        bool givenUp;  // the count began before the read, its file read given up
    };
    const Case cases[] = {
        {"a network link, 300 KB, output every 10 ms", 0, 0.01, 300000, false},
        {"a network link, 2 MB, output every 100 ms", 0, 0.1, 2000000, false},
        {"a serial line filled by the output", 10 / 38400.0, 0, 300000, false},
        {"a network link, a count given up before", 0, 0.01, 300000, true},
        {"a serial line filled by the output, a count given up before", 10 / 38400.0, 0, 300000, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        FlowingOutputEnv e;
        e.ByteTime = k.byteTime;
        e.Period = k.period;
        e.FalseCount = k.count;
        e.WaitFor(1.0, [](LinkCore&) { return false; });  // the output runs
        double t0 = e.T;
        if (k.givenUp) {
            e.Core.Sent(0x98, false);
            const Bytes header{0x02, 0x98, 0xFF, 0xFF, uint8_t(k.count), uint8_t(k.count >> 8), uint8_t(k.count >> 16), 0};
            e.Core.Feed(header.data(), header.size());
            e.Core.EndWait();
            e.WaitFor(e.T + 1.0, [](LinkCore&) { return false; });
        } else {
            EXPECT_EQ(e.Request(0x98, true), uint32_t(COMM_NO_REPLY));
            EXPECT_LE(e.T - t0, 2.0 + 3 * e.R + 0.1) << "the file read's wait";
            // The messages inside the count are the stream's at once.
            e.WaitFor(e.T, [](LinkCore&) { return false; });
            EXPECT_GE(e.Got.size() + e.Lost + 3, e.Sent) << "when the file read returned";
        }
        EXPECT_EQ(e.Request(0x91, false), uint32_t(COMM_OK)) << "the read after it, " << e.T - t0 << " s on";
        EXPECT_EQ(e.Request(0x91, false), uint32_t(COMM_OK));
        EXPECT_LE(e.T - t0, 10.0);
        // Every message put on the line came or was told lost, but for the
        // last few still on their way.
        e.WaitFor(e.T + 0.5, [](LinkCore&) { return false; });
        EXPECT_GE(e.Got.size() + e.Lost + 3, e.Sent) << e.Got.size() << " came, " << e.Lost << " told lost";
        EXPECT_LE(e.Got.size() + e.Lost, e.Sent);
    }
}

// A controller that refuses the fence codes in a set with error replies and
// answers every request 4.5 to 7 reply time-outs late, reads going out at a
// polling loop's pace (1.0 to 1.8 s apart, R 0.3 s): a read sent between
// the lateness less R and the lateness after the one before meets the
// refusals of the fences between them. Once the link has seen a code
// refused it sends no fence of it while another code is left, so where
// one fence code is answered no read takes a value or an error reply not
// its own, whatever the pace; the reads fail, as every answer comes later
// than R. Where every code is refused the link still has to take an error
// reply for a fence's own once every answer owed up to it must have come
// (4 R), and a later answer misleads: libcomm.h states that rate, and the
// row holds it.
TEST(LinkCore, ReadsAtAPollingPaceTakeNothingNotTheirOwn)
{
    const std::set<uint8_t> all{frame::NOP, frame::Version, frame::SysInfo, frame::FileSysInfo};
    const std::set<uint8_t> three{frame::NOP, frame::Version, frame::SysInfo};
    int allWrong = 0, allReads = 0;
    for (const auto& refused : {three, all}) {
        for (double late : {4.5, 5.5, 7.0}) {
            for (double gap : {1.0, 1.3, 1.8, 0.0}) {
                SCOPED_TRACE(testing::Message() << refused.size() << " fence codes refused, " << late << " R late, reads "
                                                << (gap > 0 ? std::to_string(gap) + " s apart" : "1.0-1.8 s apart"));
                LateControllerEnv e;
                e.Refused = refused;
                e.Late = late * e.R;
                int wrong = 0, learnt = 0;
                for (int i = 0; i < 60; ++i) {
                    double start = e.T;
                    if (i == 10)
                        learnt = e.RefusedFencesSent;
                    int taken = 0;
                    uint8_t value = uint8_t(i + 1);
                    uint32_t rc = e.Read(value, taken);
                    if ((rc == COMM_OK && taken != value) || rc == COMM_REPLY_ERROR || rc == COMM_INVALID_REPLY)
                        ++wrong;
                    double next = start + (gap > 0 ? gap : 1.0 + 0.8 * ((i * 7) % 9) / 8.0);
                    e.T = std::max(e.T, next);
                }
                if (refused.size() == 4) {
                    allWrong += wrong;
                    allReads += 60;
                    continue;
                }
                EXPECT_EQ(wrong, 0) << "reads that took another's answer";
                EXPECT_EQ(e.RefusedFencesSent, learnt) << "fences of refused codes after the first ten reads";
            }
        }
    }
    // The rate libcomm.h states for a controller that refuses every code.
    EXPECT_LE(allWrong, 132) << "of " << allReads << " reads took another's answer, every fence code refused";
}

// A controller that answers the file-system information fence only (it
// refuses NOP, Version and system information with "Unknown command"),
// answers every request 4.5 to 7 reply time-outs late, and is busy now and
// then: about one answer in five is an error reply instead ("File or device
// is busy", "Command with invalid checksum"), two of them in a row to that
// code's fences now and then. The code answered in
// step on this connection stays in use whatever error replies its fences
// meet, so the link never has to judge an error reply a fence's own by the
// time. Reads at a polling loop's pace (1.0 to 1.8 s apart, R 0.3 s) all
// fail, as every answer comes later than R, and none takes a value or an
// error reply not its own.
TEST(LinkCore, BusyRepliesGiveUpNoCodeTheControllerAnswers)
{
    for (uint32_t error : {32u, 10u}) {
        for (double late : {4.5, 5.5, 7.0}) {
            for (double gap : {1.0, 1.3, 1.8, 0.0}) {
                for (uint64_t seed : {1u, 2u, 3u}) {
                    SCOPED_TRACE(testing::Message() << "busy replies with error " << error << ", " << late
                                                    << " R late, reads " << (gap > 0 ? std::to_string(gap) + " s apart" : "1.0-1.8 s apart")
                                                    << ", seed " << seed);
                    LateControllerEnv e;
                    e.Refused = {frame::NOP, frame::Version, frame::SysInfo};
                    e.Late = late * e.R;
                    e.BusyEvery = 5;
                    e.BusyError = error;
                    e.BusySeed = seed;
                    int wrong = 0;
                    for (int i = 0; i < 60; ++i) {
                        double start = e.T;
                        int taken = 0;
                        uint8_t value = uint8_t(i + 1);
                        uint32_t rc = e.Read(value, taken);
                        if ((rc == COMM_OK && taken != value) || rc == COMM_REPLY_ERROR || rc == COMM_INVALID_REPLY)
                            ++wrong;
                        e.T = std::max(e.T, start + (gap > 0 ? gap : 1.0 + 0.8 * ((i * 7) % 9) / 8.0));
                    }
                    EXPECT_EQ(wrong, 0) << "reads that took another's answer";
                    EXPECT_FALSE(e.Core.Avoided(frame::FileSysInfo)) << "the answered code given up";
                }
            }
        }
    }
}

// A controller that refuses NOP, Version and system information and
// answers file-system information with a reply of a length it cannot have:
// after a lost answer the link must not send fences of that code for ever.
// The fence's own code at such a length is its answer, badly: it settles
// what the fence's reply would, and the code is given up. The link is back
// within eight reads of the first lost answer and six of a later one,
// where the controller answers within 0.4 R, whatever the fence draws, and
// no read takes another's answer.
TEST(LinkCore, AFenceCodeAnsweredAtALengthItCannotHaveIsGivenUp)
{
    for (double late : {0.05, 0.2, 0.4}) {
        for (uint64_t seed = 0; seed < 40; ++seed) {
            SCOPED_TRACE(testing::Message() << "answers " << late << " R late, fence draws seeded " << seed);
            LateControllerEnv e;
            e.Core.SeedFenceDraw(seed);
            e.Refused = {frame::NOP, frame::Version, frame::SysInfo};
            e.Misanswered = {frame::FileSysInfo};
            e.Late = late * e.R;
            int value = 0;
            for (int round = 0; round < 4; ++round) {
                SCOPED_TRACE(round);
                int taken = 0;
                e.Drop = 1;
                EXPECT_EQ(e.Read(uint8_t(++value), taken), uint32_t(COMM_NO_REPLY));
                int firstOk = 0;
                for (int i = 1; i <= 10; ++i) {
                    uint32_t rc = e.Read(uint8_t(++value), taken);
                    if (rc == COMM_OK) {
                        EXPECT_EQ(taken, value) << "read " << i;
                        if (!firstOk)
                            firstOk = i;
                    } else {
                        EXPECT_EQ(rc, uint32_t(COMM_NO_REPLY));
                        EXPECT_EQ(firstOk, 0) << "read " << i << " failed once the link was back";
                    }
                }
                EXPECT_TRUE(firstOk > 0 && firstOk <= (round == 0 ? 8 : 6)) << "back at read " << firstOk;
            }
        }
    }
}

// Where an error reply may have answered a fence and the controller is known
// to refuse every fence code, the fence waits until every answer owed up to
// it must have come, 4 R from the last answer before it; but a command's
// fences wait at most 5 R from its first: past that the command fails with
// the fence still owed, and the next command goes on with it. Here a late
// read's answer and an older fence's refusal come 0.5 R and 1.4 R after the
// fence's send, and the fence's own refusal 4 R after that one, past the
// 5 R.
TEST(LinkCore, ACommandsFencesWaitAtMostFiveReplyTimeOuts)
{
    LateControllerEnv e;
    e.Refused = {frame::NOP, frame::Version, frame::SysInfo, frame::FileSysInfo};
    int taken = 0;
    for (int k = 0; k < 8; ++k) {  // the link learns every code refused, twice each
        e.Lates = {1.5, 0.01, 0.01};
        EXPECT_EQ(e.Read(uint8_t(10 + k), taken), uint32_t(COMM_NO_REPLY));
        EXPECT_EQ(e.Read(uint8_t(20 + k), taken), uint32_t(COMM_OK));
    }
    e.Lates = {2.5, 0.9, 4.0, 0.01, 0.01};
    EXPECT_EQ(e.Read(1, taken), uint32_t(COMM_NO_REPLY));
    EXPECT_EQ(e.Read(2, taken), uint32_t(COMM_NO_REPLY)) << "its fence is answered after its wait";
    double start = e.T;
    int fences = e.Fences;
    EXPECT_EQ(e.Read(3, taken), uint32_t(COMM_NO_REPLY));
    EXPECT_EQ(e.Fences - fences, 1);
    EXPECT_NEAR(e.T - start, 5 * e.R, 1e-9) << "the command's fences wait 5 R";
    EXPECT_EQ(e.Core.OwedCount(), 1u) << "its fence stays owed";
    EXPECT_EQ(e.Read(4, taken), uint32_t(COMM_OK));
    EXPECT_EQ(taken, 4);
}

// A reconnect while the old stream held messages (inside a trusted count, or
// held out of step at a found frame's edge) counts them lost once: a second
// reconnect before any byte comes (a speed tried after another, the user
// connecting again) drops nothing more, whatever kind each one is.
TEST(LinkCore, ASecondReconnectCountsNothingTheFirstCounted)
{
    const Bytes m1 = Message(30000, "graph 1"), m2 = Message(30000, "graph 2"), m3 = Message(30000, "graph 3");
    const Bytes after = Message(9, "after");
    const Bytes fileHeader{0x02, 0x98, 0xFF, 0xFF, 0xD1, 0x07, 0x00, 0x00};  // 2001 bytes announced
    struct Case {
        const char* what;
        bool outOfStep;  // the step was lost before the header came
        Bytes in;
        uint32_t lost;
    };
    const Case cases[] = {
        {"inside a file reply the read waits for", false, Cat({fileHeader, m1, m2, m3}), 3},
        {"held out of step at a found frame's edge", true, Cat({m1, fileHeader, m2, m3}), 2},
    };
    for (const Case& k : cases)
    for (bool firstSame : {true, false})
    for (bool secondSame : {true, false}) {
        SCOPED_TRACE(std::string(k.what) + (firstSame ? ", same port" : ", new connection") +
                     (secondSame ? " then same port" : " then new connection"));
        LinkCore c;
        c.Sent(0x98, false);
        if (k.outOfStep) {
            c.EndWait();
            c.Reopened();
        }
        Feed(c, k.in, Pieces::Whole);
        Texts(c);
        for (bool same : {firstSame, secondSame}) {
            if (same)
                c.Reopened();
            else
                c.NewConnection();
        }
        c.EndWait();
        Feed(c, secondSame ? Cat({Bytes{0x55}, after}) : after, Pieces::Whole);
        std::vector<uint32_t> lost;
        ASSERT_EQ(Texts(c, &lost), std::vector<std::string>{"after"});
        EXPECT_EQ(lost[0], k.lost);
    }
}

// The messages a frame took are counted lost one by one when its CRC fails
// or the line is opened again inside it, in step, and when a header that
// held them out of step fails its CRC: every one of many (more than the
// frames it keeps one by one), a message whose payload holds another's
// frame as one, and no other reply found inside.
TEST(LinkCore, TheMessagesAFrameTookAreCountedOneByOne)
{
    Bytes many;
    for (int k = 0; k < 300; ++k)
        many = Cat({many, Message(30000, "g")});
    const Bytes nested = Frame(0x20, Cat({Bytes{1, 0, 0, 0}, Message(2, "inside")}));
    const Bytes after = Message(9, "after");
    struct Case {
        const char* what;
        Bytes payload;
        uint32_t lost;
    };
    const Case cases[] = {
        {"300 messages", many, 300},
        {"a message holding another's frame", Cat({nested, Message(3, "next")}), 2},
        {"an error reply between messages", Cat({Message(3, "a"), Frame(0xC0, {9, 0, 0, 0}), Message(3, "b")}), 2},
    };
    enum class Way { CrcFailed, Reopened, HolderFailed };
    for (const Case& k : cases)
    for (Way way : {Way::CrcFailed, Way::Reopened, Way::HolderFailed}) {
        SCOPED_TRACE(std::string(k.what) + (way == Way::Reopened    ? ", line opened again"
                                            : way == Way::CrcFailed ? ", CRC failed"
                                                                    : ", out of step, the header's CRC failed"));
        LinkCore c;
        Bytes file = Frame(0x98, k.payload);
        if (way == Way::Reopened) {
            c.Sent(0x98, false);
            Feed(c, Bytes(file.begin(), file.end() - 2), Pieces::Whole);
            c.Reopened();
        } else if (way == Way::CrcFailed) {
            c.Sent(0x98, false);
            file.back() ^= 1;  // the payload whole, its CRC wrong
            Feed(c, file, Pieces::Whole);
            EXPECT_EQ(c.Result(), Outcome::NoReply);
        } else {
            // The header of the reply owed next holds what is inside it.
            GiveUpAFileAndReopen(c);
            file.back() ^= 1;
            Feed(c, Cat({Bytes{0x44}, file}), Pieces::Whole);
            EXPECT_EQ(Texts(c), std::vector<std::string>{});
        }
        c.EndWait();
        Feed(c, way != Way::CrcFailed ? Cat({Bytes{0x55}, after}) : after, Pieces::Whole);
        std::vector<uint32_t> lost;
        ASSERT_EQ(Texts(c, &lost), std::vector<std::string>{"after"});
        EXPECT_EQ(lost[0], k.lost);
    }
}

// A new connection (another controller, perhaps) starts from nothing,
// whatever the old one left: lost out of step, on probation, or in a doubt
// that wanted more fences. A request goes at once, past stray bytes before
// its reply; a damaged frame costs one fence, and a fence's reply found out
// of step two more, as on a link just opened.
TEST(LinkCore, ANewConnectionStartsFromNothing)
{
    enum class Old { OutOfStep, InADoubt };
    enum class New { Nothing, DamagedMessage, FoundFenceReply };
    Bytes damaged = Message(1, "damaged");
    damaged[10] ^= 0x10;
    for (Old old : {Old::OutOfStep, Old::InADoubt})
    for (New now : {New::Nothing, New::DamagedMessage, New::FoundFenceReply}) {
        SCOPED_TRACE(std::to_string(int(old)) + " " + std::to_string(int(now)));
        LinkCore c;
        GiveUpAFileAndReopen(c);
        if (old == Old::InADoubt) {
            // The fence's reply found out of step: in step again on
            // probation, two fences to go.
            c.Sent(0xC1, true);
            Feed(c, Frame(0xC1, {}), Pieces::Whole);
            c.EndWait();
            ASSERT_TRUE(c.OnlyDoubtOwed());
        }
        c.NewConnection();
        EXPECT_TRUE(c.InStep());
        if (now == New::DamagedMessage) {
            Feed(c, damaged, Pieces::Whole);
        } else if (now == New::FoundFenceReply) {
            Feed(c, {0x02, 0x77, 0x01, 0x00}, Pieces::Whole);  // a header no one can send
            uint8_t f = c.PickFence();
            c.Sent(frame::ReplyTo(f), true);
            Feed(c, Cat({Bytes{0x33, 0x44}, FenceReply(f)}), Pieces::Whole);
            c.EndWait();
            ASSERT_TRUE(c.OnlyDoubtOwed());
        }
        int fences = 0;
        while (!c.Settled() && fences < 6) {
            AnswerAFence(c, Pieces::Whole);
            ++fences;
        }
        EXPECT_EQ(fences, now == New::Nothing ? 0 : now == New::DamagedMessage ? 1 : 2);
        c.Sent(0x91, false);
        Feed(c, Cat({Bytes{0x55, 0x00}, InputReply(7)}), Pieces::Whole);
        ASSERT_EQ(c.Result(), Outcome::Reply);
        CommData* r = c.TakeReply();
        EXPECT_EQ(r->Data[20], 7);
        delete r;
        c.EndWait();
    }
}

// A fence code the old connection's controller refused is asked again on a
// new connection, which may reach another controller: refused twice before
// it, it is not avoided, nor is a refusal before it the first of two.
TEST(LinkCore, ANewConnectionAsksEveryFenceCodeAgain)
{
    for (int before : {1, 2}) {
        SCOPED_TRACE(before);
        LinkCore c;
        auto refuseANop = [&] {
            c.Sent(0xC1, true);
            Feed(c, Frame(0xC0, {9, 0, 0, 0}), Pieces::Whole);
            c.EndWait();
        };
        for (int k = 0; k < before; ++k)
            refuseANop();
        ASSERT_EQ(c.Avoided(frame::NOP), before == 2);
        c.NewConnection();
        EXPECT_FALSE(c.Avoided(frame::NOP));
        refuseANop();
        EXPECT_FALSE(c.Avoided(frame::NOP)) << "one refusal on the new connection gave the code up";
    }
}

// The line opened again a second time, after frames found out of step and a
// doubt settled: the first header of the reply owed next holds what
// completes inside it as the first time, so that a capture in a given-up
// file's late reply (a file's reply, the fence's, a message) is taken for
// nothing.
TEST(LinkCore, AReopenAfterFramesFoundBeforeHoldsTheFirstHeaderOwed)
{
    const Bytes plainFile = Frame(0x98, Bytes(16, 0x33));
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        GiveUpAFileAndReopen(c);
        c.Sent(0xC1, true);
        Feed(c, Cat({plainFile, Frame(0xC1, {})}), how, EdgesOf({plainFile}));
        c.EndWait();
        ASSERT_TRUE(c.OnlyDoubtOwed());
        for (int k = 0; k < 6 && !c.Settled(); ++k)
            AnswerAFence(c, how);
        ASSERT_TRUE(c.Settled());
        // Again: a file read given up, the line opened again, a fence.
        GiveUpAFileAndReopen(c);
        uint8_t f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true);
        const Bytes captured = Message(30000, "captured");
        // The capture begins with a file's reply of its own: the first
        // header owed still holds, not that one.
        const Bytes capturedFile = Frame(0x98, Bytes(8, 0x33));
        const Bytes file = Frame(0x98, Cat({capturedFile, FenceReply(f), captured}));
        Feed(c, Cat({Bytes{0x44, 0x45}, file}), how, {2, 2 + 8, 2 + 8 + capturedFile.size()});
        EXPECT_EQ(Texts(c), std::vector<std::string>{}) << "a captured message was delivered";
        EXPECT_FALSE(c.OnlyDoubtOwed()) << "the captured fence reply ended the fence's wait";
        Feed(c, FenceReply(f), how, {});
        EXPECT_TRUE(c.InStep());
        EXPECT_TRUE(c.OnlyDoubtOwed()) << "the fence's own reply, found out of step";
    }
}

// A fence that an error reply read in step may have answered, taken as
// answered once every answer owed up to it must have come, while the link
// is in a doubt (a fence's reply was found out of step before): the link is
// settled, a request may go, and the doubt is over. A damaged frame later
// costs one fence, and a fence's reply found out of step two, as after any
// doubt that ended.
TEST(LinkCore, AFenceTakenAsAnsweredEndsTheDoubtItWaitedIn)
{
    const Bytes refusal = Frame(0xC0, {9, 0, 0, 0});
    enum class Later { DamagedMessage, FoundFenceReply };
    for (Later later : {Later::DamagedMessage, Later::FoundFenceReply}) {
        SCOPED_TRACE(int(later));
        LinkCore c;
        // The controller refuses every fence code: each refused twice in turn.
        for (uint8_t f : {frame::NOP, frame::Version, frame::SysInfo, frame::FileSysInfo})
            for (int k = 0; k < 2; ++k) {
                c.Sent(frame::ReplyTo(f), true);
                Feed(c, refusal, Pieces::Whole);
                c.EndWait();
            }
        // A file read given up, the line opened again, a fence's refusal
        // found out of step: in step again, in a doubt.
        GiveUpAFileAndReopen(c);
        c.Sent(0xC1, true);
        Feed(c, Cat({Bytes{0x33}, refusal}), Pieces::Whole);
        c.EndWait();
        ASSERT_TRUE(c.InStep());
        ASSERT_TRUE(c.OnlyDoubtOwed());
        // The next fence sees a refusal read in step go to the file's entry.
        c.Sent(frame::ReplyTo(c.PickFence()), true);
        Feed(c, refusal, Pieces::Whole);
        ASSERT_TRUE(c.MaybeAnsweredByError());
        c.SettleAsAnswered();
        EXPECT_TRUE(c.Settled());
        c.EndWait();
        EXPECT_FALSE(c.OnlyDoubtOwed());
        int fences = 0;
        if (later == Later::DamagedMessage) {
            Bytes damaged = Message(1, "damaged");
            damaged[10] ^= 0x10;
            Feed(c, damaged, Pieces::Whole);
        } else {
            Feed(c, {0x02, 0x77, 0x01, 0x00}, Pieces::Whole);  // a header no one can send
            c.Sent(0xC1, true);
            Feed(c, Cat({Bytes{0x33}, refusal}), Pieces::Whole);
            c.EndWait();
            ASSERT_TRUE(c.OnlyDoubtOwed());
        }
        // The controller answers the fences now.
        while (!c.Settled() && fences < 6) {
            AnswerAFence(c, Pieces::Whole);
            ++fences;
        }
        EXPECT_EQ(fences, later == Later::DamagedMessage ? 1 : 2);
    }
}

// A send that put nothing on the line owes nothing, but what was owed before
// it stays owed: a file read given up, then a read whose send failed on a
// closed line; the file's late reply is still skipped by its count, in step.
TEST(LinkCore, AnUnsentRequestLeavesWhatWasOwedBeforeIt)
{
    LinkCore c;
    c.Sent(0x98, false);
    c.EndWait();
    c.Sent(0x91, false);
    c.Unsent();
    EXPECT_TRUE(c.Owes(0x98));
    EXPECT_FALSE(c.Owes(0x91));
    Feed(c, Frame(0x98, Cat({InputReply(3), Bytes(12, 0x33)})), Pieces::Whole);
    EXPECT_TRUE(c.InStep());
    EXPECT_EQ(c.OwedCount(), 0u);
}

// A request waiting when its connection is replaced (another thread
// connected anew) has no reply to come: nothing the new connection brings
// ends it, neither a reply of its code nobody owes there nor the rest of its
// own reply; it ends by its time as any unanswered request.
TEST(LinkCore, ARequestWaitingWhenTheConnectionIsReplacedTakesNothingFromTheNewOne)
{
    const Bytes reply = InputReply(5);
    LinkCore c;
    c.Sent(0x91, false);
    Feed(c, Bytes(reply.begin(), reply.begin() + 10), Pieces::Whole);
    c.NewConnection();
    Feed(c, Cat({Bytes(reply.begin() + 10, reply.end()), InputReply(6)}), Pieces::Whole);
    EXPECT_EQ(c.Result(), Outcome::None);
    EXPECT_EQ(c.TakeReply(), nullptr);
    c.EndWait();
}

// A fence's wait that showed the line faster than its speed puts the stream
// in step on probation, and tells so once: when a later wait ends out of
// step with nothing under way, that wait found no early reply of its own,
// and the stream stays out of step, its next fence to be answered before a
// request goes.
TEST(LinkCore, ALineShownFasterOnceBringsNoLaterWaitInStep)
{
    const double bt = 1 / 960.0;
    LinkCore c;
    FoundAFenceReplyOutOfStep(c, 5);
    const double t = 50;
    const Bytes early = FenceReply(frame::Version);
    c.Sent(0x8C, true, t + 6 * bt, bt);
    c.Feed(early.data(), early.size(), t + 2 * bt);
    c.EndWait();
    ASSERT_TRUE(c.ShownFasterThanItsSpeed());
    // In step at its end only on probation: a byte that begins no frame
    // there puts it out of step again.
    ASSERT_TRUE(c.InStep());
    Feed(c, {0x33}, Pieces::Whole);
    EXPECT_FALSE(c.InStep());
    for (int k = 0; k < 6 && !c.Settled(); ++k)
        AnswerAFence(c, Pieces::Whole);
    ASSERT_TRUE(c.Settled());
    Feed(c, {0x02, 0x77, 0x01, 0x00}, Pieces::Whole);  // a header no one can send
    c.Sent(frame::ReplyTo(c.PickFence()), true);
    c.EndWait();  // no answer
    EXPECT_FALSE(c.ShownFasterThanItsSpeed());
    EXPECT_FALSE(c.InStep());
    EXPECT_FALSE(c.OnlyDoubtOwed());
}

// A reply whose request ended (given up before it came or while it came, or
// taken) is not the waiting request's: its payload goes to no buffer (it is
// skipped by its count), and no progress is shown for it.
TEST(LinkCore, AReplyWhoseRequestEndedIsNotShownOrKept)
{
    const Bytes file = Frame(0x98, Bytes(400, 0x33));
    for (int when : {0, 1, 2}) {
        SCOPED_TRACE(when == 0 ? "given up before it came" : when == 1 ? "given up while it came" : "taken");
        LinkCore c;
        c.Sent(0x98, false);
        if (when == 0)
            c.EndWait();
        Feed(c, Bytes(file.begin(), file.begin() + 100), Pieces::Whole);
        if (when == 2) {
            Feed(c, Bytes(file.begin() + 100, file.end()), Pieces::Whole);
            ASSERT_EQ(c.Result(), Outcome::Reply);
            delete c.TakeReply();
        }
        if (when != 0)
            c.EndWait();
        uint32_t room = 0, length = 0, received = 0;
        EXPECT_EQ(c.PayloadRoom(room), nullptr);
        EXPECT_FALSE(c.ReplyUnderway(length, received));
        EXPECT_FALSE(c.ReplySeen(length, received));
        if (when != 2) {
            Feed(c, Bytes(file.begin() + 100, file.end()), Pieces::Whole);
            EXPECT_TRUE(c.InStep());
            EXPECT_EQ(c.OwedCount(), 0u);
        }
    }
}

// Progress follows the waiting request's reply only: not a message that
// arrives first, nor the last request's reply before this one's begins; it
// shows the reply while it arrives and once it is whole, until the wait ends.
TEST(LinkCore, ProgressFollowsTheWaitingRequestsReplyOnly)
{
    const Bytes first = Frame(0x98, Bytes(400, 0x33)), second = Frame(0x98, Bytes(200, 0x44));
    const Bytes msg = Message(30000, "graph output");
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        uint32_t length = 0, received = 0, own = 0;
        c.Sent(0x98, false);
        EXPECT_FALSE(c.ReplySeen(length, received));
        Feed(c, Bytes(msg.begin(), msg.begin() + 12), how, {});
        EXPECT_FALSE(c.ReplySeen(length, received)) << "a message shown as the reply";
        EXPECT_FALSE(c.ReplyOwnBytes(own)) << "a message's bytes taken for the reply's";
        Feed(c, Cat({Bytes(msg.begin() + 12, msg.end()), Bytes(first.begin(), first.begin() + 104)}), how,
             {msg.size() - 12});
        ASSERT_TRUE(c.ReplySeen(length, received));
        EXPECT_EQ(length, 400u);
        EXPECT_EQ(received, 100u);
        Feed(c, Bytes(first.begin() + 104, first.end()), how, {});
        ASSERT_EQ(c.Result(), Outcome::Reply);
        ASSERT_TRUE(c.ReplySeen(length, received));
        EXPECT_EQ(received, 400u);
        delete c.TakeReply();
        c.EndWait();
        EXPECT_FALSE(c.ReplySeen(length, received));
        c.Sent(0x98, false);
        EXPECT_FALSE(c.ReplySeen(length, received)) << "the last request's reply shown for this one";
        Feed(c, second, how, {});
        ASSERT_TRUE(c.ReplySeen(length, received));
        EXPECT_EQ(length, 200u);
        EXPECT_EQ(received, 200u);
        c.EndWait();
        Texts(c);
    }
}

// A frame of a held fence's code too early for the line's speed, seen inside
// a count read in step (a late reply's payload): when the fence's wait ends,
// the stream is in step already, and what is owed stays as it is: the fence,
// not in doubt, is still owed its reply.
TEST(LinkCore, AnEarlyFrameInsideACountLeavesTheFenceOwed)
{
    const double bt = 1 / 960.0;
    LinkCore c;
    FoundAFenceReplyOutOfStep(c, 5);
    const double t = 50;
    c.Sent(0x8C, true, t + 6 * bt, bt);
    const Bytes late = Frame(0x91, Cat({FenceReply(frame::Version), Bytes(14, 0)}));
    c.Feed(late.data(), late.size(), t + 2 * bt);
    ASSERT_TRUE(c.InStep());
    c.EndWait();
    EXPECT_TRUE(c.InStep());
    EXPECT_TRUE(c.Owes(0x8C));
    EXPECT_FALSE(c.OnlyDoubtOwed()) << "the fence's reply taken as found";
}

// The reply's own bytes, which keep a long wait going, are its payload but
// for the messages whole inside it, each byte taken out once: two messages
// found overlapping (the last bytes of one begin another, whose payload
// takes the first one's CRC) take out the bytes from the first one's start
// to the second one's end.
TEST(LinkCore, MessagesInsideAReplyAreTakenFromItsOwnBytesOnce)
{
    const Bytes secondHeader{0x02, 0x20, 0x03, 0x00};  // 12 bytes
    const Bytes first = Frame(0x20, Cat({Bytes{1, 0, 0, 0, 'a', 'b', 0}, secondHeader, Bytes{5, 6, 7}}));
    const Bytes second = Frame(0x20, Cat({Bytes{5, 6, 7}, Bytes(first.end() - 2, first.end()), Bytes(7, 0x33)}));
    ASSERT_TRUE(Bytes(second.begin(), second.begin() + 4) == secondHeader);
    const Bytes both = Cat({first, Bytes(second.begin() + 4 + 5, second.end())});
    const Bytes file = Frame(0x98, Cat({Bytes(20, 0x44), both, Bytes(40, 0x55)}));
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0x98, false);
        Feed(c, Bytes(file.begin(), file.end() - 2), how, {28, 28 + first.size(), 28 + both.size()});
        uint32_t own = 0;
        ASSERT_TRUE(c.ReplyOwnBytes(own));
        EXPECT_EQ(own, 60u);
    }
}

// Out of step, the header where the last frame found ended holds what
// completes inside it whatever reply it is, not only the one owed next: two
// reads given up (an input read, then a file read), and the file's reply
// right after a message found holds a capture of a fence's reply and a
// message, which are taken for nothing.
TEST(LinkCore, OutOfStepAnyReplyAtAFramesEdgeHoldsWhatIsInsideIt)
{
    const Bytes x = Message(1, "x");
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0x91, false);
        c.EndWait();
        GiveUpAFileAndReopen(c);
        uint8_t f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true);
        const Bytes file = Frame(0x98, Cat({FenceReply(f), Message(30000, "captured")}));
        Feed(c, Cat({Bytes{0x44}, x, file}), how, {1, 1 + x.size(), 1 + x.size() + 8});
        EXPECT_EQ(Texts(c), std::vector<std::string>{"x"});
        EXPECT_FALSE(c.OnlyDoubtOwed()) << "the captured fence reply ended the fence's wait";
        Feed(c, FenceReply(f), how, {});
        EXPECT_TRUE(c.OnlyDoubtOwed()) << "the fence's own reply, found out of step";
    }
}

// Out of step, a silence ends the hold of a header that held the frames
// inside it: they are taken in order, and none that begins inside one taken
// (a message whose payload holds another's frame is one message). The
// fence's reply among them brings the stream in step at its end.
TEST(LinkCore, FramesASilenceReleasesAreTakenNoneInsideAnother)
{
    const Bytes fileCount{0x02, 0x98, 0xFF, 0xFF, 0x00, 0x04, 0x00, 0x00};  // 1024 bytes announced
    const Bytes nested = Frame(0x20, Cat({Bytes{1, 0, 0, 0}, Message(2, "inside"), Bytes(3, 0x33)}));
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        GiveUpAFileAndReopen(c);
        uint8_t f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true);
        Feed(c, Cat({Bytes{0x44}, fileCount, FenceReply(f), nested}), how,
             {1, 1 + fileCount.size(), 1 + fileCount.size() + FenceReply(f).size()});
        EXPECT_EQ(Texts(c).size(), 0u) << "inside a count";
        c.Stopped();
        EXPECT_EQ(Texts(c).size(), 1u);
        EXPECT_TRUE(c.OnlyDoubtOwed());
    }
}

// Messages delivered but not yet taken when the connection is replaced go
// with it, counted lost in the first message of the new one.
TEST(LinkCore, MessagesNotTakenBeforeANewConnectionAreCountedLost)
{
    LinkCore c;
    Feed(c, Cat({Message(1, "old 1"), Message(1, "old 2")}), Pieces::Whole);
    c.NewConnection();
    Feed(c, Message(2, "new"), Pieces::Whole);
    std::vector<uint32_t> lost;
    ASSERT_EQ(Texts(c, &lost), std::vector<std::string>{"new"});
    EXPECT_EQ(lost[0], 2u);
}

// A reply read in step before its request's bytes could have reached the
// controller shows a line faster than its speed, but not where the entry it
// settles is in doubt: that entry may have been answered already, by a
// capture's frame, and the capture's next frame comes right behind it.
// After a reopen the first fence goes out; the same read brings a capture's
// two fence replies, complete before the fence's bytes could arrive: the
// first, found out of step, brings the step, and the second, read in step,
// settles the fence in doubt. Taken as a sign of a fast line, it would end
// the speed's hold for the connection, and the fence drawn next to settle
// the doubt would take a frame already on its way when it went out. In one
// read, and in two.
TEST(LinkCore, AnEarlyReplyToAnEntryInDoubtShowsNoFastLine)
{
    const double bt = 1 / 960.0;
    const Bytes junk{0x44}, nop = Frame(0xC1, {});
    for (bool twoReads : {false, true}) {
        SCOPED_TRACE(twoReads ? "in two reads" : "in one read");
        LinkCore c;
        GiveUpAFileAndReopen(c);
        ASSERT_EQ(c.PickFence(), frame::NOP);
        double t = 50;
        c.Sent(0xC1, true, t + 6 * bt, bt);
        const Bytes capture = Cat({junk, nop, nop});
        if (twoReads) {
            c.Feed(capture.data(), 7, t + 1 * bt);
            c.Feed(capture.data() + 7, 6, t + 2 * bt);
        } else {
            c.Feed(capture.data(), capture.size(), t + 2 * bt);
        }
        ASSERT_TRUE(c.InStep());
        ASSERT_EQ(c.OwedCount(), 0u) << "the second reply, read in step, settled the fence";
        ASSERT_TRUE(c.OnlyDoubtOwed()) << "one fence more ends the doubt";
        c.EndWait();
        // The next fence, and a frame of its code already on its way.
        t = 60;
        uint8_t f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true, t + 6 * bt, bt);
        const Bytes early = FenceReply(f);
        c.Feed(early.data(), early.size(), t + 2 * bt);
        EXPECT_TRUE(c.Owes(frame::ReplyTo(f))) << "a frame already on its way ended the doubt";
        EXPECT_FALSE(c.Settled());
    }
}

// Whole messages found inside a frame's count show that count false only
// while it is open: once the frame has ended, a wait that ends without its
// reply leaves the stream alone. A file read whose data holds a captured
// message is read whole; the next read's reply is lost, and the fence after
// it, answered in step, settles the link.
TEST(LinkCore, AWaitEndedAfterAFrameThatHeldMessagesKeepsTheStep)
{
    const Bytes file = Frame(0x98, Cat({Bytes(20, 0x41), Message(30000, "captured"), Bytes(20, 0x41)}));
    PacedLineEnv e;
    e.Core.Sent(0x98, false);
    e.Core.Feed(file.data(), file.size());
    ASSERT_EQ(e.Core.Result(), Outcome::Reply);
    delete e.Core.TakeReply();
    e.Core.EndWait();
    CommData* reply = nullptr;
    EXPECT_EQ(linkcore::Exchange(e, 0x91, [] { return uint32_t(COMM_OK); }, linkcore::WaitRule{}, &reply),
              uint32_t(COMM_NO_REPLY));
    EXPECT_EQ(reply, nullptr);
    EXPECT_TRUE(e.Core.InStep()) << "the ended file's count was taken for one open";
    AnswerAFence(e.Core, Pieces::Whole);
    EXPECT_TRUE(e.Core.Settled());
    EXPECT_TRUE(Texts(e.Core).empty()) << "the file's data delivered as a message";
}

// The own bytes a fence's wait weighs belong to the count that was open
// when the fence went out; a count that began after it had none then, and
// that they did not grow says nothing of it. A file read given up before
// its reply began, and a fence: the file's reply, whose data begins with
// captured messages, is still arriving at the line's pace when the fence's
// wait ends, a message whole in it and the next one under way. Its count
// is the file's: the captured messages are its data, the captured fence
// reply further on settles nothing, and once the file has ended the
// fence's own reply read in step settles the link.
TEST(LinkCore, AFenceJudgesOnlyACountOpenWhenItWentOut)
{
    const Bytes m1 = Message(30000, "m1"), m2 = Message(30000, std::string(80, 'x'));
    const Bytes file = Frame(0x98, Cat({m1, m2, Bytes(40, 0x41), Frame(0xC1, {}), Bytes(10, 0x41)}));
    PacedLineEnv e;
    e.Rate = 100;  // R 0.5 s: the wait ends inside the second message
    e.Stream = Cat({file, Frame(0xC1, {})});
    e.Core.Sent(0x98, false);
    e.Core.EndWait();
    linkcore::BringInStep(e);
    ASSERT_LT(e.Fed, 4 + m1.size() + m2.size()) << "the wait ended after the second message";
    EXPECT_TRUE(e.Core.InStep()) << "the file's count was shown false";
    e.WaitFor(e.T + 10, [](LinkCore&) { return false; });
    ASSERT_EQ(e.Fed, e.Stream.size());
    EXPECT_TRUE(Texts(e.Core).empty()) << "the file's data delivered as messages";
    EXPECT_TRUE(e.Core.Settled());
}

// Out of step, a frame that holds the frames inside it (a given-up file's
// reply, owed next, or one right where the last frame found ended) is taken
// whole however many frames its payload holds: a capture of more messages
// than the frames kept one by one reaches nobody, none of it counts as
// lost, and the first message after it comes.
TEST(LinkCore, AHolderOfManyFramesIsTakenWhole)
{
    Bytes many;
    for (int k = 0; k < 300; ++k)
        many = Cat({many, Message(30000, "captured")});
    const Bytes x = Message(1, "x"), after = Message(9, "after");
    struct Case {
        const char* what;
        Bytes before;
        std::vector<std::string> delivered;
    };
    const Case cases[] = {
        {"the first header of the reply owed next", {0x44}, {}},
        {"where the last frame found ended", Cat({Bytes{0x44}, x}), {"x"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LinkCore c;
        GiveUpAFileAndReopen(c);
        Feed(c, Cat({k.before, Frame(0x98, many)}), Pieces::Whole);
        EXPECT_EQ(Texts(c), k.delivered) << "a captured message was delivered";
        Feed(c, after, Pieces::Whole);
        std::vector<uint32_t> lost;
        ASSERT_EQ(Texts(c, &lost), std::vector<std::string>{"after"});
        EXPECT_EQ(lost[0], 0u) << "the capture's messages were counted lost";
    }
}

// On probation, a file reply at the count's end whose CRC fails shows that
// no frame began there, and the messages whole in its bytes are the
// stream's: the ones kept are delivered, and the ones past what the link
// keeps while a frame's count is open are told lost, not dropped unsaid.
TEST(LinkCore, OnProbationAFalseFrameOfManyMessagesTellsThoseItCouldNotKeep)
{
    Bytes spoiled = Message(30000, "spoiled");
    spoiled[10] ^= 0x10;
    Bytes many;
    for (int k = 0; k < 300; ++k)
        many = Cat({many, Message(30000, "g")});
    Bytes file = Frame(0x98, many);
    file.back() ^= 1;
    LinkCore c;
    c.Sent(0x98, false);
    Feed(c, Cat({spoiled, file}), Pieces::Whole);
    EXPECT_EQ(c.Result(), Outcome::NoReply);
    c.EndWait();
    Feed(c, Message(9, "after"), Pieces::Whole);
    std::vector<uint32_t> lost;
    std::vector<std::string> texts = Texts(c, &lost);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "after");
    EXPECT_EQ(texts.size(), 256u + 1u) << "the messages kept, then the one after";
    uint32_t told = 0;
    for (uint32_t n : lost)
        told += n;
    EXPECT_EQ(told, 1u + 44u) << "the damaged message and the 44 not kept";
}

// Each request's reply is believed at every length its code can have and
// at no other: a header that no reply of the waiting request's code can
// carry ends the read as invalid at once, rather than have its count taken
// on trust (hiding the messages inside it, or holding the link for the
// megabytes a false count says). Replies whose lengths are fixed by what
// they carry, the all-modules reply (its error word, up to a small block),
// the small replies whose payload the host ignores (up to a small block),
// a file and a listing (up to the most the link accepts for each). The
// longest are fed as a header alone: believed, the read waits on.
TEST(LinkCore, EachRequestsReplyIsBelievedAtTheLengthsItCanHave)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> codes;       // reply codes that share these lengths
        std::vector<uint32_t> believed;   // payload lengths
        std::vector<uint32_t> refused;
    };
    const uint32_t small = linkcore::MaxSmallReply;
    const Case cases[] = {
        {"version", {0x8C}, {4}, {0, 8}},
        {"system information", {0x89}, {172}, {168, 176}},
        {"file system information", {0x9D}, {40}, {36, 44}},
        {"input reads: name, error word, value", {0x8F, 0x91}, {24}, {20, 28}},
        {"output writes and a module's init: name, error word", {0x90, 0x92, 0x93}, {20}, {16, 24}},
        {"all modules' init", {0x94}, {4, small}, {0, small + 4}},
        {"a file", {0x98}, {0, 8, linkcore::MaxFileReply}, {linkcore::MaxFileReply + 1}},
        {"a listing", {0x9A}, {0, 8, linkcore::MaxListing}, {linkcore::MaxListing + 1}},
        {"replies whose payload the host ignores",
         {0x80, 0x81, 0x82, 0x85, 0x86, 0x8A, 0x8B, 0x95, 0x96, 0x97, 0x99, 0x9B, 0x9C, 0xA0, 0xC1},
         {0, small},
         {small + 4}},
    };
    for (const Case& k : cases) {
        for (uint8_t code : k.codes) {
            for (bool good : {true, false}) {
                for (uint32_t len : good ? k.believed : k.refused) {
                    SCOPED_TRACE(testing::Message() << k.what << ", code " << std::hex << int(code) << std::dec << ", "
                                                    << len << " bytes");
                    LinkCore c;
                    c.Sent(code, false);
                    Bytes in;
                    if (len <= 4096) {
                        in = Frame(code, Bytes(len, 0x11));
                    } else {
                        Bytes h(8);
                        frame::BuildHeader(h.data(), code, len);
                        in = h;
                    }
                    Feed(c, in, Pieces::Whole);
                    Outcome want = !good ? Outcome::Invalid : len <= 4096 ? Outcome::Reply : Outcome::None;
                    EXPECT_EQ(c.Result(), want);
                    delete c.TakeReply();
                    c.EndWait();
                }
            }
        }
    }
}

// With nothing owed, an error reply cannot be true: its header puts the
// stream out of step, and a message behind it that the header's count
// would cover is delivered, not taken with a false count and lost.
TEST(LinkCore, WithNothingOwedAnErrorReplyIsNoFrame)
{
    const Bytes behind = Message(1, "behind");
    const Bytes header{0x02, 0xC0, 0x04, 0x00};  // an error reply of 16 bytes
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        Feed(c, Cat({header, behind}), how, {4});
        EXPECT_EQ(Texts(c), std::vector<std::string>{"behind"});
        EXPECT_FALSE(c.InStep());
    }
}

// Only a reply whose start byte surely came before its request's bytes can
// have reached the controller shows the line faster than its speed, which
// from then on bounds nothing, so that a doubt's fence takes a capture's
// frame already on its way. A version read's reply read with no read time
// tells nothing of when it came; read at the line's speed with its start
// byte complete half a byte time after the earliest (its piece's last byte
// is complete at the read time, each byte before it one byte time earlier)
// it came in time; half a byte time before, it came too early.
TEST(LinkCore, OnlyAReplySurelyBegunTooEarlyShowsAFastLine)
{
    const double bt = 1 / 960.0, lbt = bt * linkcore::SpeedTolerance, t1 = 10, t0 = 50;
    const Bytes v = Frame(0x8C, {4, 3, 2, 1});
    struct Case {
        const char* what;
        bool timeKnown;
        double startDone;  // line byte times after the earliest
        bool fast;
    };
    const Case cases[] = {
        {"no read time", false, 0, false},
        {"its start byte complete half a byte time after the earliest", true, 0.5, false},
        {"half a byte time before", true, -0.5, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        LinkCore c;
        const double earliest = t1 + 6 * bt;
        c.Sent(0x8C, false, earliest, bt);
        double readAt = earliest + (k.startDone + double(v.size() - 1)) * lbt;
        c.Feed(v.data(), v.size(), k.timeKnown ? readAt : -1);
        ASSERT_EQ(c.Result(), Outcome::Reply);
        delete c.TakeReply();
        c.EndWait();
        // A doubt, and its fence's reply whose start byte was complete
        // before the fence's bytes could reach the controller.
        FoundAFenceReplyOutOfStep(c, 5);
        c.Sent(0x8C, true, t0 + 6 * bt, bt);
        Bytes reply = FenceReply(frame::Version);
        c.Feed(reply.data(), reply.size(), t0 + double(reply.size() - 1) * bt);
        EXPECT_EQ(c.Owes(0x8C), !k.fast);
    }
}

// A read that brought nothing says nothing of where a reply begins: a
// doubt's fence held to the line's speed takes its own reply read after
// an empty piece, as after none.
TEST(LinkCore, AnEmptyReadMovesNoHold)
{
    const double bt = 1 / 960.0, t0 = 50;
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "an empty read first" : "no empty read");
        LinkCore c;
        FoundAFenceReplyOutOfStep(c, 5);
        c.Sent(0x8C, true, t0 + 6 * bt, bt);
        const uint8_t none[1] = {0};
        if (empty)
            c.Feed(none, 0, t0 + 100 * bt);
        Bytes reply = FenceReply(frame::Version);
        c.Feed(reply.data(), reply.size(), t0 + double(100 + reply.size()) * bt);
        EXPECT_FALSE(c.Owes(0x8C)) << "its own reply, read long after its earliest, was not taken";
    }
}

// A reply's payload buffer grows with the bytes that come, never beyond its
// length: a false count of 200 MB commits no more than about twice what has
// come, and a reply of 100 000 bytes holds no more than its payload.
TEST(LinkCore, AReplysBufferGrowsWithItsBytesUpToItsLength)
{
    const Bytes some(100000, 0x41);
    {
        LinkCore c;
        c.Sent(0x98, false);
        Bytes h(8);
        frame::BuildHeader(h.data(), 0x98, 200u << 20);
        Feed(c, Cat({h, some}), Pieces::Whole);
        uint32_t room = 0;
        ASSERT_NE(c.PayloadRoom(room), nullptr);
        EXPECT_LE(some.size() + room, 2 * some.size()) << "committed for a count's bytes still to come";
    }
    LinkCore c;
    c.Sent(0x98, false);
    Feed(c, Frame(0x98, some), Pieces::Whole);
    ASSERT_EQ(c.Result(), Outcome::Reply);
    CommData* r = c.TakeReply();
    EXPECT_EQ(r->Capacity, r->Length);
    EXPECT_TRUE(Bytes(r->Data, r->Data + r->Length) == some);
    delete r;
}

// The receiver reads the waiting reply's payload straight to its place, as
// much as PayloadRoom offers each time, and reads what follows the payload
// (its CRC, the next frame) as other bytes: once the payload is in, no
// room is offered, or the CRC would never be read.
TEST(LinkCore, APayloadIsReadInPlaceUpToItsEnd)
{
    Bytes payload(200000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 2654435761u >> 24);
    const Bytes in = Cat({Frame(0x98, payload), Message(1, "after")});
    LinkCore c;
    c.Sent(0x98, false);
    size_t at = 0, inPlace = 0;
    while (at < in.size()) {
        uint32_t room = 0;
        if (uint8_t* to = c.PayloadRoom(room)) {
            ASSERT_GT(room, 0u) << "room offered for nothing";
            size_t n = std::min<size_t>({room, 50000, in.size() - at});
            std::memcpy(to, in.data() + at, n);
            c.Feed(to, n);
            at += n;
            inPlace += n;
        } else {
            size_t n = std::min<size_t>(7, in.size() - at);
            c.Feed(in.data() + at, n);
            at += n;
        }
    }
    EXPECT_GE(inPlace + 7, payload.size()) << "the payload was not read in place";
    ASSERT_EQ(c.Result(), Outcome::Reply);
    CommData* r = c.TakeReply();
    EXPECT_TRUE(Bytes(r->Data, r->Data + r->Length) == payload);
    delete r;
    EXPECT_EQ(Texts(c), std::vector<std::string>{"after"});
}

// A reply whose read was given up is skipped by its count: the link keeps
// none of its bytes, so the receiver is offered no place for them.
TEST(LinkCore, AGivenUpReplyIsGivenNoPlace)
{
    const Bytes file = Frame(0x98, Bytes(4000, 0x41));
    LinkCore c;
    c.Sent(0x98, false);
    c.EndWait();
    Feed(c, Bytes(file.begin(), file.begin() + 100), Pieces::Whole);
    uint32_t room = 0;
    EXPECT_EQ(c.PayloadRoom(room), nullptr);
    EXPECT_EQ(room, 0u);
    Feed(c, Bytes(file.begin() + 100, file.end()), Pieces::Whole);
    EXPECT_EQ(c.OwedCount(), 0u);
    EXPECT_TRUE(c.InStep());
}

// A NOP sent again while an older NOP is owed (as when every fence code is
// owed): the older one's reply, its CRC spoiled, settles the older one and
// does not end this fence's wait, whose own reply then comes.
TEST(LinkCore, AnOlderFencesSpoiledReplyEndsNoLaterFencesWait)
{
    Bytes spoiled = Frame(0xC1, {});
    spoiled[4] ^= 0x01;
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0xC1, true);
        c.EndWait();  // no answer within its wait
        c.Sent(0xC1, true);
        Feed(c, spoiled, how, {});
        EXPECT_EQ(c.Result(), Outcome::None) << "the older NOP's reply ended this one's wait";
        EXPECT_EQ(c.OwedCount(), 1u);
        Feed(c, Frame(0xC1, {}), how, {});
        EXPECT_TRUE(c.Settled());
    }
}

// The messages found inside a count are that count's alone: after a reply
// that held a captured message, the next reply's bytes so far are all its
// own, it holds no messages, and a wait that ends while it comes does not
// show its count false.
TEST(LinkCore, AReplysOwnBytesCountNoMessagesOfTheOneBefore)
{
    const Bytes holding = Frame(0x98, Cat({Bytes(40, 0x41), Message(30000, "captured"), Bytes(40, 0x41)}));
    const Bytes next = Frame(0x98, Bytes(400, 0x42));
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0x98, false);
        Feed(c, holding, how, {8 + 40, 8 + 40 + Message(30000, "captured").size()});
        ASSERT_EQ(c.Result(), Outcome::Reply);
        delete c.TakeReply();
        c.EndWait();
        c.Sent(0x98, false);
        Feed(c, Bytes(next.begin(), next.begin() + 4 + 100), how, {});
        uint32_t own = 0;
        ASSERT_TRUE(c.ReplyOwnBytes(own));
        EXPECT_EQ(own, 100u);
        ASSERT_TRUE(c.CountOwnBytes(own, true));
        EXPECT_EQ(own, 100u);
        EXPECT_FALSE(c.CountHoldsMessages());
        c.CountShownFalse();
        EXPECT_TRUE(c.InStep());
        Feed(c, Bytes(next.begin() + 4 + 100, next.end()), how, {});
        EXPECT_EQ(c.Result(), Outcome::Reply);
        delete c.TakeReply();
    }
}

// A count a silence cut gives up every frame whole in its bytes, wherever
// it began: inside the count's own header (a file reply's count whose low
// bytes are a message's start byte and code), or inside a false header
// found in its payload, whose count would cover the messages after it.
TEST(LinkCore, ACountASilenceCutGivesUpTheFramesBegunAnywhereInIt)
{
    const Bytes a = Message(1, "a"), b = Message(1, "b");
    const Bytes falseCount{0x02, 0x20, 0xFF, 0xFF, 0x00, 0x04, 0x00, 0x00};  // a message of 1024 bytes
    const Bytes falseInner{0x02, 0x20, 0x10, 0x00};                            // one of 64 bytes
    struct Case {
        const char* what;
        bool fileOwed;  // a file read given up: a long count can be true
        Bytes in;
        std::vector<size_t> edges;
    };
    const Case cases[] = {
        // 02 98 02 20: a file reply of 32 776 bytes, a's frame from its third byte.
        {"a message begun inside the count's header", true, Cat({Bytes{0x02, 0x98}, a, b}), {2, 2 + a.size()}},
        {"messages inside a false header in the payload", false, Cat({falseCount, falseInner, a, b}),
         {8, 12, 12 + a.size()}},
    };
    for (const Case& k : cases) {
        for (Pieces how : AllPieces) {
            SCOPED_TRACE(std::string(k.what) + " " + std::to_string(int(how)));
            LinkCore c;
            if (k.fileOwed) {
                c.Sent(0x98, false);
                c.EndWait();
            }
            Feed(c, k.in, how, k.edges);
            ASSERT_TRUE(c.InStep());
            EXPECT_EQ(Texts(c), std::vector<std::string>{}) << "inside a count";
            c.Stopped();
            EXPECT_EQ(Texts(c), (std::vector<std::string>{"a", "b"}));
        }
    }
}

// On probation, a frame that fails its CRC was none, and a frame whose
// start byte is among its CRC bytes is the stream's like those inside its
// payload: a message begun at the false frame's last byte is delivered.
TEST(LinkCore, OnProbationAFrameBegunInTheFalseFramesCrcIsFound)
{
    Bytes spoiled = Message(30000, "spoiled");
    spoiled[10] ^= 0x10;
    const Bytes a = Message(1, "a"), m = Message(1, "m");
    Bytes falseFrame = Cat({Bytes{0x02, 0x20, 0x04, 0x00}, a});  // a message of 16 bytes
    uint16_t crc = Crc(Bytes(falseFrame.begin() + 4, falseFrame.end()));
    falseFrame.push_back(uint8_t(~crc));  // fails
    falseFrame.push_back(m[0]);           // its CRC's high byte, m's start byte
    const Bytes rest(m.begin() + 1, m.end());
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        Feed(c, Cat({spoiled, falseFrame, rest}), how, EdgesOf({spoiled, Bytes(4), a, Bytes(1), Bytes(1)}));
        EXPECT_EQ(Texts(c), (std::vector<std::string>{"a", "m"}));
        EXPECT_FALSE(c.InStep());
    }
}

// Frames found together with a fence's reply and taken in order after it
// end every candidate they overlap, as any frame taken does: a file header
// right at the fence reply's end, whose count a message taken after the
// reply lies in, is no frame, and holds neither the captured file reply
// that keeps the stream out of step nor the next fence's reply, which is
// found and brings the step.
TEST(LinkCore, AFrameTakenAfterAFencesReplyEndsTheHeadersItOverlaps)
{
    const Bytes fileHeader{0x02, 0x98, 0xFF, 0xFF, 0xE8, 0x03, 0x00, 0x00};  // 1000 bytes
    const Bytes nop = Frame(0xC1, {}), m = Message(1, "m"), capturedFile = Frame(0x98, {1, 2, 3, 4});
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        GiveUpAFileAndReopen(c);
        ASSERT_EQ(c.PickFence(), frame::NOP);
        c.Sent(0xC1, true);
        Feed(c, Cat({Bytes{0x44}, fileHeader, nop, fileHeader, m, capturedFile}), how,
             EdgesOf({Bytes{0x44}, fileHeader, nop, fileHeader, m}));
        c.Stopped();  // the first file header's bytes stop
        EXPECT_EQ(Texts(c), std::vector<std::string>{"m"});
        ASSERT_FALSE(c.InStep()) << "in step after a captured file reply";
        c.EndWait();
        uint8_t f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true);
        Feed(c, FenceReply(f), how, {});
        EXPECT_TRUE(c.OnlyDoubtOwed()) << "the next fence's reply was held";
    }
}

// A header no one can send does not end a fence's wait: the fence waits for
// its reply out of step. Its outcome stays open, so that where its genuine
// reply then fails its CRC (here after a capture's reply of its code was
// found, bringing the step on probation) the fence fails at once, as any
// request whose reply is spoiled.
TEST(LinkCore, AFenceAfterAHeaderNoOneCanSendFailsWithItsSpoiledReply)
{
    Bytes spoiled = Frame(0xC1, {});
    spoiled[4] ^= 0x01;
    const Bytes noOne{0x02, 0x77, 0x00, 0x00};
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0xC1, true);
        Feed(c, noOne, how, {});
        EXPECT_EQ(c.Result(), Outcome::None);
        EXPECT_FALSE(c.InStep());
        Feed(c, Cat({Frame(0xC1, {}), spoiled}), how, {6});
        EXPECT_EQ(c.Result(), Outcome::NoReply);
    }
}

namespace {

// A virtual clock and a controller whose answers to a request's fences
// follow a script, one step a fence: the replies owed ahead of it that it
// sends first (input reads given up, at those times from the fence's send),
// and the fence's own reply at its time, behind a header no one sends where
// it is to be found out of step. Fences past the script are answered in
// step, Then late. R 1 s; each piece is fed with its read time.
struct ScriptedFencesEnv : QueuedLine {
    struct Step {
        std::vector<double> ahead;
        double at;
        bool found = false;
    };
    std::vector<Step> Script;
    double Then = 0.1;
    int Fences = 0;
    ScriptedFencesEnv() { Timed = true; }
    double ReplyTimeout() { return 1.0; }
    uint32_t SendFence(uint8_t Request)
    {
        Step s = size_t(Fences) < Script.size() ? Script[size_t(Fences)] : Step{{}, Then};
        ++Fences;
        for (size_t i = 0; i < s.ahead.size(); ++i)
            Out.emplace_back(T + s.ahead[i], InputReply(uint8_t(i)));
        Bytes reply = FenceReply(Request);
        Out.emplace_back(T + s.at, s.found ? Cat({Bytes{0x02, 0x77, 0x01, 0x00}, reply}) : reply);
        return COMM_OK;
    }
};

} // namespace

// However late a request's fences find the step, and whatever its line
// shows of its speed, they end within three reply time-outs of the first
// fence's send and four fences: the command's caller is owed an answer in
// a bounded time, and a fence sent with no time left to wait for it would
// only be owed by the next request. Two input reads given up, whose late
// replies stretch the first fence's wait, its own reply found out of step
// at 2.4 R: the fence that is to settle that doubt waits until 3 R only,
// whether its reply comes 0.7 R later or came too early for the line's
// speed (which shows the line faster, at 3 R, when no wait is left for a
// fence more). Found at 1.6 R, the fence after the one that showed the line
// faster (at 2.6 R) waits until 3 R, not a whole R from its send. And four
// fences where the step is found again and the fourth shows the line
// faster: none more.
TEST(LinkCore, ARequestsFencesEndWithinThreeReplyTimeOutsAndFourFences)
{
    using Step = ScriptedFencesEnv::Step;
    const double Bt = 1 / 11520.0, Early = 1e-4;
    struct Case {
        const char* what;
        std::vector<Step> script;
        double then;     // when fences past the script are answered, from their send
        double byteTime; // the speed the line is held to (115 200 baud), or 0
        double end;      // in R from the first fence's send
        int fences;
    };
    const Case cases[] = {
        {"the step found at 2.4 R, the next fence answered 0.7 R late",
         {{{0.8, 1.6}, 2.4, true}}, 0.7, 0, 3.0, 2},
        {"the step found at 2.4 R, the next fence's reply too early",
         {{{0.8, 1.6}, 2.4, true}, {{}, Early}}, 0.7, Bt, 3.0, 2},
        {"the step found at 1.6 R, the next fence's reply too early, the third answered 0.7 R late",
         {{{0.8}, 1.6, true}, {{}, Early}}, 0.7, Bt, 3.0, 3},
        {"the step found twice, the fourth fence's reply too early",
         {{{}, 0.1, true}, {{}, 0.1}, {{}, 0.1, true}, {{}, Early}}, 0.1, Bt, 1.3, 4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScriptedFencesEnv e;
        e.Script = k.script;
        e.Then = k.then;
        for (size_t i = 0; i < k.script[0].ahead.size(); ++i) {
            e.Core.Sent(0x91, false);
            e.Core.EndWait();
        }
        e.Core.Sent(0x91, false);  // one more, whose reply was lost: a fence is needed
        e.Core.EndWait();
        EXPECT_EQ(linkcore::BringInStep(e, k.byteTime), uint32_t(COMM_NO_REPLY));
        EXPECT_NEAR(e.T, k.end, 1e-9);
        EXPECT_EQ(e.Fences, k.fences);
    }
}

namespace {

// A controller that answers each fence while it is being sent, before the
// send returns; the first with an error reply (busy).
struct AnswersAtOnceEnv : QueuedLine {
    int Fences = 0;
    double ReplyTimeout() { return 0.5; }
    uint32_t SendFence(uint8_t Request)
    {
        Feed(Core, Fences++ == 0 ? Frame(0xC0, {9, 0, 0, 0}) : FenceReply(Request), Pieces::Whole);
        return COMM_OK;
    }
};

} // namespace

// A read whose reply was lost, then a fence that the controller refuses
// before its send has even returned: read in step, the error reply settles
// the read and may have been the fence's own. A fence of another code
// tells at once; the request must see that change, which came during the
// send, and not wait out the reply time-out first.
TEST(LinkCore, AFenceRefusedBeforeItsSendReturnsIsNotWaitedFor)
{
    AnswersAtOnceEnv e;
    e.Core.Sent(0x91, false);
    e.Core.EndWait();
    EXPECT_EQ(linkcore::BringInStep(e), uint32_t(COMM_OK));
    EXPECT_EQ(e.Fences, 2);
    EXPECT_LT(e.T, e.ReplyTimeout()) << "waited for a change that had come";
}

namespace {

// A line on a virtual clock whose queued pieces come whole at their times,
// and a receiver that tells the link a silence once no byte came for R,
// Lag later (it looks between reads). The first fence's reply comes after
// the bytes in First, at FirstAt from its send; the others 0.05 s after
// theirs.
struct SilenceToldEnv : QueuedLine {
    double R = 0.5, Lag = 0.05, LastByte = 0;
    bool Told = true;
    int Fences = 0;
    Bytes First;
    double FirstAt = 0;
    double ReplyTimeout() { return R; }
    template <class P>
    bool WaitFor(double Until, P Pred)
    {
        for (;;) {
            if (Pred(Core))
                return true;
            double silence = Told ? Until + 1 : LastByte + R + Lag;
            double next = Out.empty() ? Until + 1 : Out.front().first;
            if (silence <= Until && silence <= next) {
                T = std::max(T, silence);
                Core.Stopped();
                Told = true;
                continue;
            }
            if (next > Until) {
                T = std::max(T, Until);
                return Pred(Core);
            }
            T = std::max(T, next);
            Core.Feed(Out.front().second.data(), Out.front().second.size());
            Out.pop_front();
            LastByte = T;
            Told = false;
        }
    }
    uint32_t SendFence(uint8_t Request)
    {
        bool first = Fences++ == 0;
        Out.emplace_back(T + (first ? FirstAt : 0.05), Cat({first ? First : Bytes{}, FenceReply(Request)}));
        return COMM_OK;
    }
};

} // namespace

// A file read given up while its reply came, whose header's count is false
// (longer than the frame the controller sent): the fence's reply comes
// inside that count, whose bytes then stop just before the fence's reply
// time-out ends. The fence waits on while the count is open, until the
// silence after its last byte can have been told, which the receiver, which
// looks between reads, does a little after R: the count is then trusted no
// more, the fence's reply is found inside it, and the fences that settle
// that doubt bring the link in step. Ended at R after the last byte, the
// wait would give up just before the silence is told.
TEST(LinkCore, AFenceWaitsUntilTheSilenceEndingACountCanHaveBeenTold)
{
    Bytes payload(60);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7 + 1);
    const Bytes file = Frame(0x98, payload);
    Bytes header = Bytes(file.begin(), file.begin() + 4);
    header[2] = 100;  // 400 bytes announced
    SilenceToldEnv e;
    e.Core.Sent(0x98, false);
    Feed(e.Core, Cat({header, Bytes(file.begin() + 4, file.begin() + 24)}), Pieces::Whole);
    e.Core.EndWait();  // its long wait gave up while the reply came
    // The rest of the frame, then the fence's reply, the last at 0.48 s.
    for (int i = 0; i < 4; ++i)
        e.Out.emplace_back(0.1 * (i + 1), Bytes(file.begin() + 24 + 10 * i, file.begin() + 34 + 10 * i));
    e.First = Bytes(file.begin() + 64, file.end());
    e.FirstAt = 0.48;
    EXPECT_EQ(linkcore::BringInStep(e), uint32_t(COMM_OK));
}

// A fence whose send put nothing on the line (the link was closed) owes
// nothing, as a request's does: left owed, it would keep the link wanting a
// fence for a reply that can never come. One whose send failed after it
// began may have reached the controller: its reply stays owed.
TEST(LinkCore, AFenceWhoseSendFailedOwesWhatItMayHaveSent)
{
    struct FailingFenceEnv : PacedLineEnv {
        uint32_t Rc = COMM_OK;
        uint8_t Code = 0;
        uint32_t SendFence(uint8_t Request)
        {
            Code = Request;
            return Rc;
        }
    };
    for (uint32_t sendRc : {uint32_t(COMM_PORT_CLOSED), uint32_t(COMM_WRITE_ERROR)}) {
        SCOPED_TRACE(sendRc);
        FailingFenceEnv e;
        e.Rc = sendRc;
        e.Core.Sent(0x91, false);
        e.Core.EndWait();  // a read given up: a fence goes first
        EXPECT_EQ(linkcore::BringInStep(e), sendRc);
        EXPECT_EQ(e.Core.Owes(frame::ReplyTo(e.Code)), sendRc != COMM_PORT_CLOSED);
        EXPECT_EQ(e.Core.OwedCount(), sendRc == COMM_PORT_CLOSED ? 1u : 2u);
    }
}

// A frame too early for the line's speed shows it faster only to the fence
// it came early for, when that fence's own wait ends. A fence held to the
// speed whose send failed partway (so it stays owed, its wait over), then
// the next fence, and a frame of the first one's code before the first
// could have reached the controller: the next fence's wait ends with no
// answer, and the line is not shown faster, nor the stream in step at that
// frame.
TEST(LinkCore, AnEarlyFrameForAnEndedFenceShowsNothingToTheNext)
{
    const double bt = 1 / 960.0;
    LinkCore c;
    FoundAFenceReplyOutOfStep(c, 5);
    const double t = 50;
    uint8_t first = c.PickFence();
    c.Sent(frame::ReplyTo(first), true, t + 6 * bt, bt);
    c.EndWait();  // its send failed partway
    uint8_t next = c.PickFence();
    ASSERT_NE(next, first);
    c.Sent(frame::ReplyTo(next), true, t + 6 * bt, bt);
    const Bytes early = FenceReply(first);
    c.Feed(early.data(), early.size(), t + 2 * bt);
    ASSERT_FALSE(c.InStep()) << "the early frame was taken";
    c.EndWait();
    EXPECT_FALSE(c.ShownFasterThanItsSpeed());
    EXPECT_FALSE(c.InStep());
    EXPECT_TRUE(c.Owes(frame::ReplyTo(first)));
}

// Frames taken out of step never overlap. A file read given up, its reply's
// header trusted in step, and a fence; the count, shown false, holds the
// fence's reply, right at whose end a message begins that holds a message
// and a file reply: the fence's reply brings the step, the message inside
// is taken in turn, and the file reply (a capture, as the file is owed in
// doubt) keeps the stream out of step. The message around them began
// before the end of one taken: when it ends it is no frame.
TEST(LinkCore, AFrameOverlappingOneTakenAfterAFoundStepIsNone)
{
    const Bytes inner = Message(2, "inner"), capture = Frame(0x98, Bytes(16, 0x41));
    const Bytes payload = Cat({Bytes{3, 0, 0, 0, 'o', 0}, inner, capture, Bytes(6, 0x41)});
    const Bytes outer = Frame(0x20, payload);
    const size_t head = outer.size() - payload.size() - 2;
    const Bytes count{0x02, 0x98, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00};  // 64 KB announced
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0x98, false);
        c.EndWait();
        Feed(c, count, how, {});
        ASSERT_TRUE(c.InStep());
        uint8_t f = c.PickFence();
        c.Sent(frame::ReplyTo(f), true);
        const Bytes fence = FenceReply(f);
        const size_t cut = head + 6 + inner.size() + capture.size() + 3;  // the outer message under way
        Feed(c, Cat({fence, Bytes(outer.begin(), outer.begin() + long(cut))}), how,
             {fence.size(), fence.size() + head + 6, fence.size() + head + 6 + inner.size(),
              fence.size() + head + 6 + inner.size() + capture.size()});
        ASSERT_TRUE(c.CountHoldsMessages());
        c.CountShownFalse();
        EXPECT_EQ(Texts(c), std::vector<std::string>{"inner"});
        Feed(c, Bytes(outer.begin() + long(cut), outer.end()), how, {});
        EXPECT_TRUE(Texts(c).empty()) << "the message around the one taken was taken too";
        EXPECT_FALSE(c.InStep());
    }
}

// Inside a count that a fence's wait finds open, only messages and a reply
// of the fence's own code can be traffic a false count took; a frame of
// another code there is the count's data (a capture its file holds), and
// a count whose own bytes grew so is not shown false. A file read given up
// once its reply's header came, and a fence: the file's data, a captured
// message, a captured file reply and a longer captured message, is still
// arriving when the fence's wait ends. The file is read whole, its
// captured messages reach no one, and the fence's own reply after it,
// read in step, settles the link.
TEST(LinkCore, AFrameOfAnotherCodeInACountIsItsOwnToAFence)
{
    const Bytes m1 = Message(30000, "m1"), m2 = Message(30000, std::string(80, 'x'));
    const Bytes payload = Cat({m1, Frame(0x98, Bytes(16, 0x41)), m2, Bytes(20, 0x41)});
    const Bytes file = Frame(0x98, payload);
    const size_t head = file.size() - payload.size() - 2;
    PacedLineEnv e;
    e.Rate = 100;  // R 0.5 s: the wait ends inside the second message
    e.Core.Sent(0x98, false);
    e.Core.Feed(file.data(), head);
    e.Core.EndWait();
    e.Stream = Cat({Bytes(file.begin() + long(head), file.end()), Frame(0xC1, {})});
    linkcore::BringInStep(e);
    e.WaitFor(e.T + 10, [](LinkCore&) { return false; });
    ASSERT_EQ(e.Fed, e.Stream.size());
    EXPECT_TRUE(Texts(e.Core).empty()) << "the file's data delivered as messages";
    EXPECT_TRUE(e.Core.Settled());
}

// The own bytes a fence's wait weighs take out each byte of the frames
// found in its count once, those found before it went out too: a frame of
// the code of an entry before the fence, found inside a false count, and a
// message beginning in its last bytes whose end alone comes during the
// fence's wait. Only that message kept the count going while the fence
// waited: it is shown false, whether that frame came while a file read
// waited for the count's end, or after a fence whose send failed partway.
TEST(LinkCore, AFenceWeighsOnlyTheOwnBytesThatCameWhileItWaited)
{
    const Bytes m = Message(30000, "mmm");  // 8 payload bytes, a short header
    const Bytes count{0x02, 0x98, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00};  // 64 KB announced
    for (bool fence : {false, true}) {
        SCOPED_TRACE(fence ? "a fence's frame after its send failed" : "a file read's frame while it waited");
        const uint8_t code = fence ? 0x9D : 0x98;
        Bytes body = Cat({Bytes(fence ? 36 : 20, 0x41), Bytes(m.begin(), m.begin() + 4)});
        const Bytes found = Frame(code, body);
        // The message's payload begins with the found frame's CRC.
        Bytes mp = Cat({Bytes(found.end() - 2, found.end()), Bytes{'m', 'm', 'm', 0, 0, 0}});
        const Bytes msg = Frame(0x20, mp);
        ASSERT_EQ(msg.size(), 14u);
        LateControllerEnv e;
        e.Drop = 1;  // the fence's answer is lost
        if (fence) {
            e.Core.Sent(0x98, false);  // a file read given up, its count come
            e.Core.EndWait();
            Feed(e.Core, Cat({count, Bytes(40, 0x41)}), Pieces::Whole);
            e.Core.Sent(frame::ReplyTo(frame::FileSysInfo), true);
            e.Core.EndWait();
        } else {
            e.Core.Sent(0x98, false);
            Feed(e.Core, Cat({count, Bytes(40, 0x41)}), Pieces::Whole);
        }
        Feed(e.Core, found, Pieces::Whole);
        if (!fence)
            e.Core.EndWait();
        ASSERT_TRUE(e.Core.InStep());
        ASSERT_FALSE(e.Core.CountHoldsMessages());
        e.Out.emplace_back(0.1, Bytes(msg.begin() + 6, msg.end()));
        EXPECT_EQ(linkcore::BringInStep(e), uint32_t(COMM_NO_REPLY));
        EXPECT_FALSE(e.Core.InStep()) << "the count that only a message kept going is trusted still";
    }
}

// In step, the frames inside a message's text are its text: a header there
// of the reply owed next holds nothing, and its failed CRC makes nothing
// lost. A file read waits; a message's text carries a captured file reply
// (its CRC spoiled) around a captured message. The user gets the message
// and the one after it, with no loss told.
TEST(LinkCore, InStepAReplyHeaderInsideAMessageHoldsNothing)
{
    Bytes capturedFile = Frame(0x98, Cat({Message(5, "in"), Bytes(3, 0x33)}));
    capturedFile.back() ^= 1;
    Bytes text = Cat({Bytes{1, 0, 0, 0}, Bytes{'o', 'u', 't', 'e', 'r', 0}, capturedFile});
    const Bytes outer = Frame(0x20, text), after = Message(9, "after");
    for (Pieces how : AllPieces) {
        SCOPED_TRACE(int(how));
        LinkCore c;
        c.Sent(0x98, false);
        Feed(c, Cat({outer, after}), how, EdgesOf({outer}));
        std::vector<uint32_t> lost;
        EXPECT_EQ(Texts(c, &lost), (std::vector<std::string>{"outer", "after"}));
        EXPECT_EQ(lost, (std::vector<uint32_t>{0, 0})) << "a loss told for a message's own text";
        EXPECT_TRUE(c.InStep());
        EXPECT_EQ(c.Result(), Outcome::None) << "the file read's reply is still to come";
    }
}
