/*
 * Runs generated bytes through StreamFilter objects over a MemoryStream and compares the outcome
 * with plain zlib. The helpers make repeatable input from a seed, pack it through a compressing
 * filter, and unpack it with zlib alone or through an inflating filter, so a fault in one
 * direction is not hidden by a matching fault in the other. The tests then look at flushing, end
 * of data, damaged or foreign streams, destruction and misuse. A filter is given its stream by
 * pointer, so the MemoryStream is declared first and outlives it.
 */
#include "virko/zfilter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "virko/memstream.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Contents(MemoryStream& M)
{
    const uint8_t* P = static_cast<const uint8_t*>(M.GetBuf());
    return Bytes(P, P + M.GetSize());
}

// Plain zlib inflate of a stream that has no end: inflates until Size bytes
// are out. Returns the bytes and inflate's last result.
Bytes PlainInflate(const Bytes& In, size_t Size, int* Result = nullptr)
{
    z_stream Z{};
    EXPECT_EQ(inflateInit(&Z), Z_OK);
    // The 16 spare bytes let a stream that yields too much show up as a longer result, and leave
    // room to write when Size is 0.
    Bytes Out(Size + 16);
    Z.next_in = const_cast<uint8_t*>(In.data());
    Z.avail_in = uInt(In.size());
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    int R = inflate(&Z, Z_SYNC_FLUSH);
    if (Result)
        *Result = R;
    Out.resize(Out.size() - Z.avail_out);
    inflateEnd(&Z);
    return Out;
}

Bytes Text(size_t Size, unsigned Seed)
{
    // A fixed seed gives the same text in every run. The inner loop checks the size too, so the
    // last word is cut to make exactly Size bytes.
    std::mt19937 Rng(Seed);
    static const char* Words[] = {"BEGIN ", "END;\n", "x := x + 1;\n", "IF ", "THEN ", "counter", "(* note *)\n"};
    Bytes B;
    while (B.size() < Size)
        for (const char* P = Words[Rng() % 7]; *P && B.size() < Size; P++)
            B.push_back(uint8_t(*P));
    return B;
}

Bytes Random(size_t Size, unsigned Seed)
{
    std::mt19937 Rng(Seed);
    Bytes B(Size);
    for (auto& C : B)
        C = uint8_t(Rng());
    return B;
}

Bytes Deflate(const Bytes& In, uint32_t BufSize = 8192)
{
    MemoryStream M(1 << 20);
    {
        // The block ends F before M is read, so the result also holds whatever the destructor
        // still writes.
        StreamFilter F(&M, nullptr, new ZCompressPlugin(-1, BufSize));
        // Several writes, as a writer of sections does.
        size_t Half = In.size() / 2;
        F.Write(In.data(), uint32_t(Half));
        F.Write(In.data() + Half, uint32_t(In.size() - Half));
        F.Flush();
        EXPECT_EQ(F.GetStatus(), stOk);
    }
    return Contents(M);
}

// The reader's way: a filter with an inflating read plug-in on the stream.
Bytes InflateThroughFilter(const Bytes& Packed, size_t Size, int* Status = nullptr)
{
    MemoryStream M(1 << 20);
    if (!Packed.empty())
        M.Write(Packed.data(), uint32_t(Packed.size()));
    M.Seek(0);
    StreamFilter F(&M, new ZDecompressPlugin(1024), nullptr);
    Bytes Out(Size);
    size_t Done = 0;
    // ReadSome may deliver less than asked, so the loop adds up Got, including bytes that arrive
    // together with a status change. With Size 0 it makes no read at all, and the status stays as
    // it was after construction.
    while (Done < Size && F.GetStatus() == stOk) {
        uint32_t Got = 0;
        F.ReadSome(Out.data() + Done, uint32_t(Size - Done), Got);
        Done += Got;
    }
    Out.resize(Done);
    if (Status)
        *Status = F.GetStatus();
    return Out;
}

TEST(ZFilter, SyncFlushedStreamWithoutEnd)
{
    Bytes In = Text(100000, 3);
    MemoryStream M(4096);
    StreamFilter F(&M, nullptr, new ZCompressPlugin(-1, 8192));
    F.Write(In.data(), uint32_t(In.size()));
    F.Flush();
    ASSERT_EQ(F.GetStatus(), stOk);
    Bytes Packed = Contents(M);
    ASSERT_GE(Packed.size(), 6u);
    EXPECT_EQ(Packed[0] & 0x0F, 8) << "zlib header, deflate method";
    // The first two bytes, read as a big-endian number, must be a multiple of 31: 0x78 0x9C is
    // 30876, or 31 * 996.
    EXPECT_EQ(((Packed[0] << 8) | Packed[1]) % 31, 0);
    // The sync-flush marker ends the data: an empty stored block.
    EXPECT_EQ(Bytes(Packed.end() - 4, Packed.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));

    int R = 0;
    EXPECT_TRUE(PlainInflate(Packed, In.size(), &R) == In);
    EXPECT_EQ(R, Z_OK) << "no final block, so no stream end";

    F.Flush();
    EXPECT_EQ(M.GetSize(), Packed.size()) << "a second flush writes nothing";

    // Writing on continues the same zlib stream.
    F.Write(In.data(), 1000);
    F.Flush();
    Bytes Twice = In;
    Twice.insert(Twice.end(), In.begin(), In.begin() + 1000);
    // One inflate run has to decode both parts; a second zlib header in the middle would break it.
    EXPECT_TRUE(PlainInflate(Contents(M), Twice.size()) == Twice);
}

TEST(ZFilter, RoundTrips)
{
    struct Case {
        const char* Name;
        Bytes Data;
    } Cases[] = {
        {"empty", {}},
        {"one byte", {'A'}},
        {"tiny", {'a', 'b', 'c', 0, 0xFF}},
        {"incompressible", Random(300000, 5)},
        {"large", Text(12 << 20, 9)},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Bytes Packed = Deflate(C.Data);
        // Plain zlib judges the packed bytes first, so a failure here points at compression, and
        // one only in the next check at the reading filter.
        EXPECT_TRUE(PlainInflate(Packed, C.Data.size()) == C.Data);
        int Status = -1;
        EXPECT_TRUE(InflateThroughFilter(Packed, C.Data.size(), &Status) == C.Data);
        EXPECT_EQ(Status, stOk);
    }
}

TEST(ZFilter, ReadsPlainSyncFlushedData)
{
    // Data deflated by zlib directly, read back through the filter.
    Bytes In = Text(50000, 11);
    z_stream Z{};
    ASSERT_EQ(deflateInit(&Z, 9), Z_OK);
    // deflateBound is meant for a stream finished in one go, so the extra bytes leave room for the
    // sync-flush marker.
    Bytes Packed(deflateBound(&Z, In.size()) + 16);
    Z.next_in = In.data();
    Z.avail_in = uInt(In.size());
    Z.next_out = Packed.data();
    Z.avail_out = uInt(Packed.size());
    ASSERT_EQ(deflate(&Z, Z_SYNC_FLUSH), Z_OK);
    Packed.resize(Packed.size() - Z.avail_out);
    deflateEnd(&Z);
    EXPECT_TRUE(InflateThroughFilter(Packed, In.size()) == In);
}

TEST(ZFilter, ReadingPastTheEndGivesShortCountAndEOS)
{
    Bytes In = Text(5000, 2);
    Bytes Packed = Deflate(In);
    int Status = 0;
    Bytes Out = InflateThroughFilter(Packed, In.size() + 100, &Status);
    EXPECT_EQ(Status, stEOS);
    EXPECT_TRUE(Out == In);

    // Truncated data: a short count and EOS, never more bytes than exist.
    Bytes Cut(Packed.begin(), Packed.begin() + Packed.size() / 2);
    Out = InflateThroughFilter(Cut, In.size(), &Status);
    EXPECT_EQ(Status, stEOS);
    EXPECT_LT(Out.size(), In.size());
}

TEST(ZFilter, CorruptDataIsAReadError)
{
    Bytes Packed = Deflate(Text(5000, 4));
    Packed[0] = 0x00;   // not a zlib header
    int Status = 0;
    InflateThroughFilter(Packed, 5000, &Status);
    EXPECT_EQ(Status, stReadError);
}

// A zlib header with the preset-dictionary bit (0x48 0x6A, then the
// dictionary's Adler-32) makes inflate ask for the dictionary on every call;
// both directions must end with an error instead of asking again for ever.
TEST(ZFilter, PresetDictionaryIsAnErrorInBothDirections)
{
    Bytes Body = Deflate(Text(3000, 9));
    struct Case {
        const char* What;
        Bytes Packed;
    } Cases[] = {
        {"header and dictionary id only", {0x48, 0x6A, 0x00, 0x00, 0x00, 0x01}},
        {"followed by data", {0x48, 0x6A, 0x12, 0x34, 0x56, 0x78}},
    };
    // Skips Body's own two header bytes, so real deflate blocks follow the dictionary id. 0x486A
    // is 31 * 598 and thus passes the header check, which leaves the dictionary request as the
    // cause of the error.
    Cases[1].Packed.insert(Cases[1].Packed.end(), Body.begin() + 2, Body.end());
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        int Status = 0;
        Bytes Out = InflateThroughFilter(C.Packed, 3000, &Status);
        EXPECT_EQ(Status, stReadError);
        EXPECT_TRUE(Out.empty());

        MemoryStream M(4096);
        StreamFilter F(&M, nullptr, new ZDecompressPlugin(4096));
        F.Write(C.Packed.data(), uint32_t(C.Packed.size()));
        F.Flush();
        EXPECT_EQ(F.GetStatus(), stWriteError);
        EXPECT_EQ(M.GetSize(), 0u);
    }
}

TEST(ZFilter, DecompressWhileWriting)
{
    // The package reader's way: compressed bytes written in, plain bytes out.
    Bytes In = Text(200000, 6);
    Bytes Packed = Deflate(In);
    MemoryStream M(4096);
    {
        StreamFilter F(&M, nullptr, new ZDecompressPlugin(4096));
        // Pieces of 777 bytes end at arbitrary points inside the deflate data, so the inflate
        // state has to carry over from one write to the next.
        for (size_t i = 0; i < Packed.size(); i += 777)
            F.Write(Packed.data() + i, uint32_t(std::min<size_t>(777, Packed.size() - i)));
        F.Flush();
        EXPECT_EQ(F.GetStatus(), stOk);
    }
    EXPECT_TRUE(Contents(M) == In);
}

TEST(ZFilter, ForeignStreamEndKeepsOutputAndRefusesTrailingBytes)
{
    Bytes In = Text(3000, 8);
    uLongf Len = compressBound(uLong(In.size()));
    Bytes Packed(Len);
    // compress2 writes a finished stream, with a final block and checksum, unlike the filter's
    // flushed one. Len goes in as the room available and comes back as the bytes used.
    ASSERT_EQ(compress2(Packed.data(), &Len, In.data(), uLong(In.size()), 6), Z_OK);
    Packed.resize(Len);

    MemoryStream M(4096);
    {
        StreamFilter F(&M, nullptr, new ZDecompressPlugin(4096));
        F.Write(Packed.data(), uint32_t(Packed.size()));
        F.Flush();
        EXPECT_EQ(F.GetStatus(), stOk);
        EXPECT_TRUE(Contents(M) == In) << "inflated output must not be dropped at the stream end";
        F.Write("junk", 4);
        EXPECT_EQ(F.GetStatus(), stWriteError);
    }
}

TEST(ZFilter, DestructorFlushesUnlessInError)
{
    Bytes In = Text(1000, 1);
    MemoryStream M(4096);
    {
        // No Flush is called here: without the destructor's flush the tail of the data would be
        // missing from M.
        StreamFilter F(&M, nullptr, new ZCompressPlugin(6, 8192));
        F.Write(In.data(), uint32_t(In.size()));
    }
    EXPECT_TRUE(PlainInflate(Contents(M), In.size()) == In);

    MemoryStream M2(4096);
    {
        StreamFilter F(&M2, nullptr, new ZCompressPlugin(6, 8192));
        F.Write(In.data(), uint32_t(In.size()));
        F.Error(stWriteError, 0);
    }
    // Zero also requires that the earlier Write sent nothing on to M2, not even the two header
    // bytes.
    EXPECT_EQ(M2.GetSize(), 0u);
}

TEST(ZFilter, CompressWhileReading)
{
    Bytes In = Text(70000, 12);
    MemoryStream Src(4096);
    Src.Write(In.data(), uint32_t(In.size()));
    Src.Seek(0);
    StreamFilter F(&Src, new ZCompressPlugin(-1, 512), nullptr);
    Bytes Packed;
    uint8_t Chunk[333];
    // The packed length is not known beforehand, so the loop runs until the status changes and
    // still keeps the bytes of the last call.
    while (F.GetStatus() == stOk) {
        uint32_t Got = 0;
        F.ReadSome(Chunk, sizeof Chunk, Got);
        Packed.insert(Packed.end(), Chunk, Chunk + Got);
    }
    EXPECT_EQ(F.GetStatus(), stEOS);
    EXPECT_TRUE(PlainInflate(Packed, In.size()) == In);
}

TEST(ZFilter, LevelIsClamped)
{
    // -1 is zlib's default level and passes unchanged; the other values are forced into 0 to 9, so
    // 12 becomes 9 and -5 becomes 0.
    struct { int Given, Used; } Cases[] = {{-1, -1}, {0, 0}, {9, 9}, {12, 9}, {-5, 0}};
    for (auto& C : Cases) {
        ZCompressPlugin P(C.Given, 64);
        EXPECT_EQ(P.GetLevel(), C.Used) << C.Given;
    }
}

TEST(ZFilter, MisuseIsAnInternalError)
{
    MemoryStream M(64);
    // EXPECT_EXIT runs its block in a child process, so the exit with code 255 does not end the
    // test run.
    EXPECT_EXIT(
        {
            StreamFilter F(&M, nullptr, nullptr);
            F.Write("x", 1);
        },
        testing::ExitedWithCode(255), "Filter::Write: No write filter");
    EXPECT_EXIT(
        {
            StreamFilter F(&M, nullptr, nullptr);
            char C;
            F.Read(&C, 1);
        },
        testing::ExitedWithCode(255), "Filter::Read: No read filter");
    // One plug-in serves both sides here: the write comes first and settles its direction, and the
    // read after it is refused.
    EXPECT_EXIT(
        {
            ZDecompressPlugin* P = new ZDecompressPlugin(64);
            StreamFilter F(&M, P, P);
            F.Write("x", 1);
            char C;
            F.Read(&C, 1);
        },
        testing::ExitedWithCode(255), "ZDecompressPlugin::Read: Cannot use filter in both directions");
}

} // namespace
