/*
 * Pins down the stored byte format and the error behaviour of memory, file and null streams. A
 * typical check writes values, compares the raw buffer through Contents with a fixed byte list,
 * then seeks back to 0 and reads the values in the order written. Errors latch: the first failure
 * sets a status and an info number, and later transfers do nothing until Reset, so a test resets
 * between error cases. Bits collect in a partial byte that goes out only with later bits or
 * FlushBits, which must come before a comparison. Objects carry a class ID, which Get looks up in
 * the registry to build them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "testkit/TempDir.h"
#include "test_util.h"
#include "virko/app.h"
#include "virko/memstream.h"

namespace {

// Takes GetSize bytes from the start of the buffer, so the current position does not matter and
// zero bytes within the data are kept. Bits not yet flushed are not in it.
std::string Contents(MemoryStream& M)
{
    return std::string(reinterpret_cast<const char*>(M.GetBuf()), M.GetSize());
}

// The caller owns the result. Writing leaves the position at the end, so the seek back to 0 is
// what lets the first read see the data.
MemoryStream* StreamOf(const std::string& Data)
{
    auto* m = new MemoryStream(64);
    m->Write(Data.data(), static_cast<uint32_t>(Data.size()));
    m->Seek(0);
    return m;
}

// A persistent box holding one nested object (written with Put).
class Box : public Streamable {
public:
    enum { ClassID = 60020 };
    // Owned: the destructor deletes it. Load simply assigns it, so Load expects a box whose Inner
    // is still null, as Build leaves it.
    Streamable* Inner = nullptr;
    Box() = default;
    ~Box() override { delete Inner; }
    // Put calls Store of the inner object in turn, so a chain of boxes is written outside in. A
    // null Inner writes the class ID 0, which ends the chain.
    void Store(Stream& S) const override { S.Put(Inner); }
    void Load(Stream& S) override { Inner = S.Get(); }
    unsigned short GetClassID() const override { return ClassID; }
    static Streamable* Build() { return new Box; }
};
// Registers the class while static objects are constructed, before a test runs. Without it Put
// would fail its lookup check and Get would not know ID 60020.
StreamableClass BoxClass(Box::Build, Box::ClassID);

TEST(StreamFormat, ObjectsAndTexts)
{
    MemoryStream m(64);
    m.Put(nullptr);
    String ab("ab");
    m.Put(&ab);
    m.WriteStr(nullptr);
    m.WriteStr("");
    m.WriteStr("hi");
    m << "x";
    // A null object is the ID 0. The String is ID 81, length 2, "ab" and a NUL that the length
    // leaves out. Plain texts do count their NUL: "hi" has length 3 and "" has length 1, which
    // leaves length 0 to mean a null pointer.
    EXPECT_EQ(Contents(m), Bytes({0, 0, 81, 0, 2, 0, 'a', 'b', 0, 0, 0, 1, 0, 0, 3, 0, 'h', 'i', 0, 2, 0, 'x', 0}));

    m.Seek(0);
    EXPECT_EQ(m.Get(), nullptr);
    EXPECT_EQ(m.GetStatus(), stOk);
    String* s = m.GetAs<String>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(*s, "ab");
    delete s;
    EXPECT_EQ(m.ReadStr(), nullptr);
    char* empty = m.ReadStr();
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    // ReadStr without a buffer allocates the text with new[], so each non-null result is the
    // caller's to free with delete[].
    delete[] empty;
    char buf[2];
    m.ReadStr(buf, sizeof buf);   // "hi" does not fit in 2 bytes
    // One character and the NUL fill the two bytes. The shortened text is still delivered, but the
    // loss is reported as stLoadError.
    EXPECT_STREQ(buf, "h");
    EXPECT_EQ(m.GetStatus(), stLoadError);
}

TEST(StreamFormat, IntegersLittleEndianAndFloatsAsDoubles)
{
    MemoryStream m(64);
    m << 'A' << static_cast<signed char>(-1) << static_cast<unsigned char>(200) << static_cast<short>(-2)
      << static_cast<unsigned short>(0x1234) << -3 << 0x89ABCDEFu << 1.5f << -2.0;
    // Nothing but the values is stored, 31 bytes in all. 1.5f is widened to the double
    // 0x3FF8000000000000 and so takes 8 bytes like -2.0; -3 becomes FD FF FF FF.
    EXPECT_EQ(Contents(m), Bytes({'A', 0xFF, 200, 0xFE, 0xFF, 0x34, 0x12, 0xFD, 0xFF, 0xFF, 0xFF,
                                  0xEF, 0xCD, 0xAB, 0x89,
                                  0, 0, 0, 0, 0, 0, 0xF8, 0x3F,
                                  0, 0, 0, 0, 0, 0, 0, 0xC0}));
    m.Seek(0);
    char c = 0;
    signed char sc = 0;
    unsigned char uc = 0;
    short sh = 0;
    unsigned short us = 0;
    int i = 0;
    unsigned u = 0;
    float f = 0;
    double d = 0;
    // No type tags are stored, so the variables must have the same types and order as the values
    // written; one wrong width would shift everything after it.
    m >> c >> sc >> uc >> sh >> us >> i >> u >> f >> d;
    EXPECT_EQ(m.GetStatus(), stOk);
    EXPECT_EQ(c, 'A');
    EXPECT_EQ(sc, -1);
    EXPECT_EQ(uc, 200);
    EXPECT_EQ(sh, -2);
    EXPECT_EQ(us, 0x1234);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(u, 0x89ABCDEFu);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -2.0);
}

TEST(StreamBits, PackedLeastSignificantFirst)
{
    MemoryStream m(64);
    m.WriteBits(5, 3);
    m.WriteBits(1, 1);
    m.FlushBits();
    // 5 fills bits 0 to 2 and the single 1 lands in bit 3: 5 + 8 = 13. The upper four bits are
    // zero padding from FlushBits.
    EXPECT_EQ(Contents(m), Bytes({13}));
    m.Seek(0);
    EXPECT_EQ(m.ReadBits(3), 5u);
    EXPECT_EQ(m.ReadBits(1), 1u);
    // A count of 0 is allowed and gives 0.
    EXPECT_EQ(m.ReadBits(0), 0u);

    MemoryStream nine(64);
    for (int i = 0; i < 9; i++)
        nine.WriteBits(1, 1);
    nine.FlushBits();
    // Eight ones make 255; the ninth starts a new byte at its lowest bit.
    EXPECT_EQ(Contents(nine), Bytes({255, 1}));

    MemoryStream wide(64);
    wide.WriteBits(0xDEADBEEF, 32);
    wide.WriteBits(0x3, 2);
    wide.FlushBits();
    EXPECT_EQ(Contents(wide), Bytes({0xEF, 0xBE, 0xAD, 0xDE, 3}));
    wide.Seek(0);
    EXPECT_EQ(wide.ReadBits(4), 0xFu);
    // The first read took the low F of EF. The next 32 bits are the remaining 28 bits, 0xDEADBEE,
    // with the four low bits of the last byte, 3, above them: 3 << 28 | 0xDEADBEE.
    EXPECT_EQ(wide.ReadBits(32), 0x3DEADBEEu);
}

TEST(StreamBits, FullByteWaitsForMoreBitsAndWideWritesSpanBytes)
{
    MemoryStream m(64);
    m.WriteBits(0xA5, 8);
    EXPECT_EQ(m.GetSize(), 0u);   // a just-filled byte goes out with the next bits
    // A write of no bits must not push out the waiting byte either.
    m.WriteBits(0, 0);
    EXPECT_EQ(m.GetSize(), 0u);
    m.WriteBits(1, 1);
    EXPECT_EQ(Contents(m), Bytes({0xA5}));
    m.FlushBits();
    EXPECT_EQ(Contents(m), Bytes({0xA5, 0x01}));

    // 2 + 9 + 20 + 3 bits: 3 | 0x1FF << 2 | 0xABCDE << 11 | 5 << 31 = 0x2D5E6F7FF; bits above
    // the count are ignored.
    MemoryStream s(64);
    s.WriteBits(0xFF, 2);
    s.WriteBits(0x1FF, 9);
    s.WriteBits(0xFFFABCDE, 20);
    s.WriteBits(5, 3);
    s.FlushBits();
    EXPECT_EQ(Contents(s), Bytes({0xFF, 0xF7, 0xE6, 0xD5, 0x02}));
}

TEST(StreamStatus, ErrorLatchesUntilReset)
{
    std::unique_ptr<MemoryStream> m(StreamOf("abc"));
    char buf[8] = "zzzzzzz";
    // Read gives all or nothing: 5 bytes wanted and 3 present leaves the buffer untouched, and the
    // info holds the size asked for.
    m->Read(buf, 5);
    EXPECT_EQ(m->GetStatus(), stReadError);
    EXPECT_EQ(m->GetErrorInfo(), 5);
    EXPECT_STREQ(buf, "zzzzzzz");
    m->Read(buf, 1);   // latched: nothing read
    EXPECT_STREQ(buf, "zzzzzzz");
    uint32_t size = m->GetSize();
    m->Write("q", 1);
    EXPECT_EQ(m->GetSize(), size);
    EXPECT_EQ(m->Get(), nullptr);
    EXPECT_EQ(m->ReadByte(), -1);
    // Reset clears the status only. The failed reads moved nothing, so the next byte is still the
    // first one.
    m->Reset();
    EXPECT_EQ(m->GetStatus(), stOk);
    EXPECT_EQ(m->ReadByte(), 'a');
    EXPECT_STREQ(StreamStatusName(stEOS), "stEOS");
    EXPECT_STREQ(StreamStatusName(8), "stLoadError");
    EXPECT_STREQ(StreamStatusName(15), "stUnknown");
}

TEST(StreamStatus, ErrorFunctionIsCalled)
{
    // Static because a lambda that captures nothing is needed to convert to a plain function
    // pointer. It is set to 0 separately, as a static keeps its value when the test is repeated in
    // one process.
    static int calls;
    calls = 0;
    MemoryStream m(16);
    auto old = m.SetErrorFunc([](Stream& S) { calls += S.GetStatus(); });
    EXPECT_EQ(old, nullptr);
    m.ReadByte();
    // The function adds up the statuses it sees, so equality with stEOS also shows that it was not
    // called a second time.
    EXPECT_EQ(calls, stEOS);
}

TEST(StreamGet, UnknownClassIDLatchesGetError)
{
    // 99 belongs to no registered class. The length of the unknown object's data cannot be known,
    // so Get gives up and reports the ID as the error info.
    std::unique_ptr<MemoryStream> m(StreamOf(Bytes({99, 0, 1, 2, 3})));
    EXPECT_EQ(m->Get(), nullptr);
    EXPECT_EQ(m->GetStatus(), stGetError);
    EXPECT_EQ(m->GetErrorInfo(), 99);
}

TEST(StreamGet, DeepNestingIsRefused)
{
    std::string data;
    for (int i = 0; i < 200; i++)
        data += Bytes({0x74, 0xEA});   // Box (60020), Box, ...
    // The closing null ID makes the data complete, so the depth of 200 is the only thing left to
    // cause the load error.
    data += Bytes({0, 0});
    std::unique_ptr<MemoryStream> m(StreamOf(data));
    Streamable* o = m->Get();
    EXPECT_EQ(m->GetStatus(), stLoadError);
    // Whatever Get returned, null or the outermost box of a partly loaded chain, is the caller's;
    // deleting it frees the boxes below it.
    delete o;

    Box outer;
    // Two levels are well within the limit, so ordinary nesting still loads. The box on the stack
    // frees this inner one.
    outer.Inner = new Box;
    MemoryStream ok(64);
    ok.Put(&outer);
    ok.Seek(0);
    Box* back = ok.GetAs<Box>();
    ASSERT_NE(back, nullptr);
    EXPECT_NE(dynamic_cast<Box*>(back->Inner), nullptr);
    delete back;
}

TEST(StreamText, ReadLineKeepsBufSizeMinusOneAndConsumesTheLine)
{
    // With room for 4, the first call keeps "abc" and drops "def" with its newline, so the second
    // starts at "xy". There the newline fits and is kept. The last line has none and is still
    // returned; only the call after it gives null and stEOS.
    std::unique_ptr<MemoryStream> m(StreamOf("abcdef\nxy\nz"));
    char buf[4];
    EXPECT_EQ(m->ReadLine(buf, sizeof buf), buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_STREQ(m->ReadLine(buf, sizeof buf), "xy\n");
    EXPECT_STREQ(m->ReadLine(buf, sizeof buf), "z");
    EXPECT_EQ(m->ReadLine(buf, sizeof buf), nullptr);
    EXPECT_EQ(m->GetStatus(), stEOS);
}

TEST(StreamText, StoredTextWithoutNulIsTerminated)
{
    // The length 3 is taken to include a NUL. The last byte is not one, so it is replaced: "abc"
    // comes back as "ab" instead of running past its end.
    std::unique_ptr<MemoryStream> m(StreamOf(Bytes({3, 0, 'a', 'b', 'c'})));
    char* t = m->ReadStr();
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "ab");
    delete[] t;
    // 200 bytes are promised and one is there, so no text is returned at all.
    std::unique_ptr<MemoryStream> cut(StreamOf(Bytes({200, 0, 'a'})));
    EXPECT_EQ(cut->ReadStr(), nullptr);
    EXPECT_EQ(cut->GetStatus(), stReadError);
}

TEST(StreamCopy, CopiesAndReportsSourceError)
{
    std::string big(10000, 'x');
    // A different last byte shows that the copy reaches the very end, far beyond the 64 bytes dst
    // starts with.
    big[9999] = 'y';
    std::unique_ptr<MemoryStream> src(StreamOf(big));
    MemoryStream dst(64);
    dst.CopyFrom(*src, 10000);
    EXPECT_EQ(Contents(dst), big);
    src->ReadByte();   // at the end: stEOS
    dst.CopyFrom(*src, 1);
    EXPECT_EQ(dst.GetStatus(), stCopyError);
    // The target gets stCopyError as its status and the source's own status as its info, which
    // tells a bad source from a failed write.
    EXPECT_EQ(dst.GetErrorInfo(), stEOS);
}

TEST(ClassRegistry, LookupAndDuplicate)
{
    ASSERT_NE(StreamableClass::Lookup(81), nullptr);
    // 272 is the ID of MemoryStream, stored as 0x10, 1 in the tests below.
    EXPECT_NE(ClassBase()->Lookup(272), nullptr);
    EXPECT_NE(ClassBase()->Lookup(82), nullptr);
    EXPECT_EQ(ClassBase()->Lookup(99), nullptr);
    int before = ClassBase()->GetCount();
    // While a recorder lives, failed checks are collected in it and the test runs on. It must
    // therefore exist before the second registration.
    CheckRecorder rec;
    StreamableClass again(Box::Build, Box::ClassID);
    EXPECT_TRUE(rec.Has("StreamableClass::StreamableClass: Duplicate class ID!"));
    EXPECT_EQ(ClassBase()->GetCount(), before);
}

TEST(ClassRegistryDeathTest, PutOfUnregisteredClassFails)
{
    class Unregistered : public Streamable {
        unsigned short GetClassID() const override { return 4321; }
        void Store(Stream&) const override {}
    } u;
    MemoryStream m(16);
    // No recorder is set up here, so the failed check ends the process with code 255. EXPECT_EXIT
    // runs the statement in a child process, which keeps the test program alive.
    EXPECT_EXIT(m.Put(&u), testing::ExitedWithCode(255), "^Check failed: ClassBase->Lookup \\(ID\\) != NULL");
}

// Gives each test its own folder. The fixture has the same name as the testkit class, which is why
// that one is written with its namespace.
class TempDir : public testing::Test {
protected:
    // Must stay above Dir, whose initializer calls Path() on it: members are initialized in the
    // order declared.
    testkit::TempDir Folder{"virko-stream"};
    const std::string Dir = Folder.Path();
};

TEST_F(TempDir, FileStreamWriteReadTruncate)
{
    String name((Dir + "/f.bin").c_str());
    {
        FileStream f(name, 0);   // created with "w+b"
        ASSERT_EQ(f.GetStatus(), stOk);
        String s("hello");
        f.Put(&s);
        f << 7;
        // The String takes 2 bytes of ID, 2 of length, 5 characters and a NUL, the int 4 more: 10
        // + 4 = 14.
        EXPECT_EQ(f.GetSize(), 14u);
        f.Seek(4);
        // Cuts at the current position, which keeps the ID 81 and the length 5 but none of the
        // text. The second block reads just these four bytes.
        f.Truncate();
        EXPECT_EQ(f.GetSize(), 4u);
        f.SeekToEnd();
        EXPECT_EQ(f.GetPos(), 4u);
    }
    {
        FileStream f(name, String("rb"), 16);
        ASSERT_EQ(f.GetStatus(), stOk);
        unsigned char b[4];
        f.Read(b, 4);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), Bytes({81, 0, 5, 0}));
        uint32_t n = 99;
        f.ReadSome(b, 4, n);
        // ReadSome at the end is no failed read: it sets the count to 0, overwriting the 99, and
        // reports stEOS.
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(f.GetStatus(), stEOS);
        f.Reset();
        EXPECT_EQ(f.ReadByte(), -1);   // the end of a file is a read error here
        EXPECT_EQ(f.GetStatus(), stReadError);
        EXPECT_EQ(f.GetErrorInfo(), 0);
        f.Reset();
        f.Seek(1);
        // Only three bytes follow position 1, so the full read of 8 fails and the info gives the
        // size asked for.
        f.Read(b, 8);
        EXPECT_EQ(f.GetStatus(), stReadError);
        EXPECT_EQ(f.GetErrorInfo(), 8);
    }
    FileStream missing(String((Dir + "/no/such").c_str()), String("rb"));
    EXPECT_EQ(missing.GetStatus(), stInitError);
    // When a file cannot be opened, the info is the errno of the attempt.
    EXPECT_EQ(missing.GetErrorInfo(), ENOENT);
    FileStream tmp;
    EXPECT_EQ(tmp.GetStatus(), stOk);
    EXPECT_TRUE(tmp.GetName().IsEmpty());
}

TEST_F(TempDir, FileStreamBitsAcrossItsBufferGiveTheSameBytes)
{
    // The same bit fields through a file with a 16-byte buffer and through memory.
    String name((Dir + "/bits.bin").c_str());
    MemoryStream m(64);
    {
        FileStream f(name, String("w+b"), 16);
        ASSERT_EQ(f.GetStatus(), stOk);
        for (uint32_t i = 0; i < 200; i++) {
            // Counts run from 0 to 32, so empty and full-width fields both occur. They add up to
            // 3169 bits, or 397 bytes, which takes the 16-byte buffer through many refills. Bits
            // above the count are ignored.
            uint32_t count = i % 33, bits = i * 0x9E3779B9u;
            f.WriteBits(bits, count);
            m.WriteBits(bits, count);
        }
        // Must come before Flush: the last partial byte has to be in the buffer before the buffer
        // is written to the file.
        f.FlushBits();
        m.FlushBits();
        f.Flush();
        EXPECT_EQ(f.GetStatus(), stOk);
        EXPECT_EQ(f.GetSize(), m.GetSize());
    }
    FileStream r(name, String("rb"), 16);
    std::string got(m.GetSize(), '\0');
    r.Read(got.data(), static_cast<uint32_t>(got.size()));
    EXPECT_EQ(r.GetStatus(), stOk);
    EXPECT_EQ(got, Contents(m));
}

TEST_F(TempDir, FileStreamShortAndLongWriteErrorsLatch)
{
    String name((Dir + "/ro.bin").c_str());
    {
        // Creates the file, so that opening it with "rb" below succeeds and only the writing can
        // fail.
        FileStream f(name, String("wb"));
        f << 1;
    }
    // Without a buffer and with one of 16 bytes, for sizes that fit in it and one that does not:
    // the error must show at once in each case, not first at a flush.
    for (uint32_t bufSize : {0u, 16u})
    for (uint32_t size : {1u, 8u, 9u, 100u}) {
        SCOPED_TRACE(testing::Message() << "buffer " << bufSize << ", " << size << " bytes");
        FileStream f(name, String("rb"), bufSize);   // no writing on a file opened for reading
        ASSERT_EQ(f.GetStatus(), stOk);
        std::string data(size, 'x');
        f.Write(data.data(), size);
        EXPECT_EQ(f.GetStatus(), stWriteError);
        EXPECT_EQ(f.GetErrorInfo(), 0);
        // Bit writes after the error must leave the first status in place.
        f.WriteBits(0xFFFF, 16);
        f.FlushBits();
        EXPECT_EQ(f.GetStatus(), stWriteError);
    }
    // A full device: an unbuffered stream fails at the first byte.
    FileStream full(String("/dev/full"), String("wb"), 0);
    ASSERT_EQ(full.GetStatus(), stOk);
    full.WriteBits(0x3, 2);
    // 2 + 7 bits make nine, so the full first byte goes out here, and with no buffer the device
    // refuses it at once.
    full.WriteBits(0x3F, 7);
    EXPECT_EQ(full.GetStatus(), stWriteError);
    full.WriteBits(1, 32);
    EXPECT_EQ(full.GetStatus(), stWriteError);
}

TEST(FileStream, BufferedBytesThatCannotBeWrittenAreAWriteError)
{
    // The bytes fit in the buffer, so the device refuses them only when the
    // buffer goes out: at a flush, or at the close.
    for (bool ByClose : {false, true}) {
        SCOPED_TRACE(ByClose ? "close" : "flush");
        FileStream full(String("/dev/full"), String("wb"), 4096);
        ASSERT_EQ(full.GetStatus(), stOk);
        full.Write("0123456789", 10);
        // Ten bytes only fill part of the 4096-byte buffer, so nothing has reached the device yet.
        EXPECT_EQ(full.GetStatus(), stOk);
        if (ByClose)
            full.Close();
        else
            full.Flush();
        EXPECT_EQ(full.GetStatus(), stWriteError);
        EXPECT_EQ(full.GetErrorInfo(), ENOSPC);
    }
    // A close that succeeds keeps the status.
    FileStream null(String("/dev/null"), String("wb"), 4096);
    null.Write("0123456789", 10);
    null.Close();
    EXPECT_EQ(null.GetStatus(), stOk);
}

TEST(MemoryStream, EdgeCases)
{
    MemoryStream m(256);
    EXPECT_EQ(m.GetSize(), 0u);
    EXPECT_EQ(m.GetPos(), 0u);
    EXPECT_EQ(m.ReadByte(), -1);
    EXPECT_EQ(m.GetStatus(), stEOS);
    // A memory stream reports its end as stEOS with info 1, the byte asked for, unlike the file
    // stream above.
    EXPECT_EQ(m.GetErrorInfo(), 1);
    m.Reset();

    m.Write("abc", 3);
    m.Seek(0);
    char buf[4] = {};
    m.Read(buf, 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(m.GetPos(), 2u);
    uint32_t got = 0;
    m.ReadSome(buf, 2, got);
    // ReadSome hands over the one byte left and stays stOk. Read of the same two bytes, below,
    // fails and copies nothing.
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(m.GetStatus(), stOk);
    m.Seek(2);
    std::memset(buf, 0, sizeof buf);
    m.Read(buf, 2);
    EXPECT_EQ(m.GetStatus(), stReadError);
    EXPECT_EQ(m.GetErrorInfo(), 2);
    EXPECT_STREQ(buf, "");
    m.Reset();
    m.Seek(3);
    m.ReadSome(buf, 2, got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(m.GetStatus(), stEOS);
    EXPECT_EQ(m.GetErrorInfo(), 0);

    MemoryStream e(16);
    // Seeking past the end enlarges the contents with zero bytes. The array read into below starts
    // as ones, so the zeros must come from the stream.
    e.Seek(10);
    EXPECT_EQ(e.GetSize(), 10u);
    e.Seek(4);
    e.Truncate();
    EXPECT_EQ(e.GetSize(), 4u);
    e.Seek(0);
    unsigned char zeros[4] = {1, 1, 1, 1};
    e.Read(zeros, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(zeros), 4), std::string(4, '\0'));
}

TEST(MemoryStream, GrowsInWholeDeltas)
{
    MemoryStream m(1024);
    // Fills the first 1024 bytes exactly, so that a single further byte has to grow the buffer by
    // a whole delta.
    m.Seek(1024);
    m.Write("x", 1);
    EXPECT_EQ(m.GetLimit(), 2048u);
    MemoryStream n(1024);
    std::string big(3000, 'q');
    n.Write(big.data(), 3000);
    // One write may need several deltas: 3000 bytes round up to 3 * 1024 = 3072.
    EXPECT_EQ(n.GetLimit(), 3072u);
    n.Seek(1);
    n.Write("ab", 2);   // overwrites in the middle
    EXPECT_EQ(n.GetSize(), 3000u);
    EXPECT_EQ(Contents(n).substr(0, 4), "qabq");
}

TEST(MemoryStream, StoredFormAndStoreSizes)
{
    MemoryStream m(8);
    m.Write("12345", 5);
    MemoryStream out(64);
    out.Put(&m);
    // ID 272 (0x0110), then delta 8, limit 8 and size 5 in four bytes each, then the contents: 2 +
    // 12 + 5 = 19 bytes. The position is not stored, so a loaded stream starts at 0.
    EXPECT_EQ(Contents(out), Bytes({0x10, 1, 8, 0, 0, 0, 8, 0, 0, 0, 5, 0, 0, 0, '1', '2', '3', '4', '5'}));
    EXPECT_EQ(GetStoreSize(&m), 19u);
    EXPECT_EQ(GetStoreSize(nullptr), 2u);
    String abc("abc");
    EXPECT_EQ(GetStoreSize(&abc), 8u);

    out.Seek(0);
    MemoryStream* back = out.GetAs<MemoryStream>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetSize(), 5u);
    EXPECT_EQ(back->GetLimit(), 8u);
    EXPECT_EQ(back->GetPos(), 0u);
    EXPECT_EQ(Contents(*back), "12345");
    delete back;
}

TEST(MemoryStream, StoredRoomBeyondContentsIsBounded)
{
    // 4 GB of room for 2 bytes: loads with the 2 bytes and 1 MB of room.
    std::unique_ptr<MemoryStream> in(
        StreamOf(Bytes({0x10, 1, 8, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'o', 'k'})));
    MemoryStream* m = in->GetAs<MemoryStream>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(in->GetStatus(), stOk);
    EXPECT_EQ(m->GetSize(), 2u);
    // 2 + 1048576. Room asked for beyond that is cut down without an error, since the contents
    // themselves are complete.
    EXPECT_EQ(m->GetLimit(), 2u + (1u << 20));
    EXPECT_EQ(Contents(*m), "ok");
    delete m;
}

TEST(MemoryStream, HostileStoredFormsEndInStreamError)
{
    // Data is what follows the class ID: delta, limit and size in four bytes each, then the
    // contents. In the first case the limit is 4 and the size 5.
    struct Case {
        const char* What;
        std::string Data;
        int Status;
    } cases[] = {
        {"size above limit", Bytes({8, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5}), stLoadError},
        {"zero limit", Bytes({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), stLoadError},
        {"zero delta", Bytes({0, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 1}), stLoadError},
        {"4 GB of contents promised", Bytes({8, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 1, 2}),
         stReadError},
        {"header cut short", Bytes({8, 0, 0, 0, 8}), stReadError},
    };
    for (auto& c : cases) {
        std::unique_ptr<MemoryStream> in(StreamOf(Bytes({0x10, 1}) + c.Data));
        Streamable* o = in->Get();
        EXPECT_EQ(in->GetStatus(), c.Status) << c.What;
        if (o) {
            // What was loaded stays usable and safe to destroy.
            auto* ms = dynamic_cast<MemoryStream*>(o);
            ASSERT_NE(ms, nullptr);
            // The error belongs to the outer stream. The loaded object has its own status and
            // buffer and must still take a write.
            ms->Write("ok", 2);
            delete o;
        }
    }
}

TEST(NullStream, CountsAndRefusesReading)
{
    NullStream n;
    n.Write("abc", 3);
    n << 5;
    // Nothing is kept, only counted: 3 bytes of text and 4 of the int.
    EXPECT_EQ(n.GetPos(), 7u);
    CheckRecorder rec;
    char b;
    n.Read(&b, 1);
    n.GetSize();
    // One report each for Read and GetSize; both return to the caller because the recorder takes
    // the reports.
    EXPECT_EQ(rec.Reports.size(), 2u);
    EXPECT_TRUE(rec.Has("Call to abstract method"));
}

} // namespace
