// Throughput of the zlib stream filter against calling zlib directly on the
// same 64 MB input, compressing and inflating. Each figure is the best of
// several runs. Target: the filter reaches at least 90% of direct zlib.
//
// The TLX reader's plug-in reads its input in pieces of 1024 bytes, and
// zlib copies every byte an inflate call produces into its window when the
// call returns: with pieces that small each call yields a few KB, so the
// copy touches all of the output again, whoever calls zlib. The inflate
// target is therefore set against direct zlib fed in the same pieces; the
// figure for direct zlib given the whole input in one call is printed too.
//
// Usage: zlib_bench [megabytes] [runs]
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "virko/memstream.h"
#include "virko/stdoutcheck.h"
#include "virko/zfilter.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Source-like text with some noise: compresses about 4:1, like TLX sections.
Bytes MakeInput(size_t Size)
{
    static const char* Words[] = {"BEGIN\n", "END;\n", "  x := x + 1;\n", "IF a > b THEN\n", "ELSE\n",
                                  "  counter[i] := ", "(* comment *)\n", "PROCEDURE Step;\n", "WHILE TRUE DO\n"};
    std::mt19937 Rng(42);
    Bytes B;
    B.reserve(Size);
    while (B.size() < Size) {
        const char* W = Words[Rng() % 9];
        B.insert(B.end(), W, W + std::strlen(W));
        if (Rng() % 4 == 0) {
            char Num[16];
            int N = std::snprintf(Num, sizeof Num, "%u;\n", unsigned(Rng() % 100000));
            B.insert(B.end(), Num, Num + N);
        }
    }
    B.resize(Size);
    return B;
}

double Seconds(Clock::time_point A, Clock::time_point B)
{
    return std::chrono::duration<double>(B - A).count();
}

size_t DirectDeflate(const Bytes& In, Bytes& Out)
{
    z_stream Z{};
    deflateInit(&Z, Z_DEFAULT_COMPRESSION);
    Z.next_in = const_cast<uint8_t*>(In.data());
    Z.avail_in = uInt(In.size());
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    if (deflate(&Z, Z_SYNC_FLUSH) != Z_OK || Z.avail_in != 0) {
        std::fprintf(stderr, "direct deflate failed\n");
        std::exit(2);
    }
    size_t N = Out.size() - Z.avail_out;
    deflateEnd(&Z);
    return N;
}

// The input in pieces of Piece bytes (0: all of it in one call).
void DirectInflate(const uint8_t* In, size_t InSize, Bytes& Out, size_t Piece)
{
    z_stream Z{};
    inflateInit(&Z);
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    size_t Done = 0;
    int R = Z_OK;
    while (Z.avail_out > 0 && Done < InSize && R == Z_OK) {
        size_t N = Piece == 0 ? InSize - Done : std::min(Piece, InSize - Done);
        Z.next_in = const_cast<uint8_t*>(In + Done);
        Z.avail_in = uInt(N);
        while (Z.avail_in > 0 && Z.avail_out > 0 && R == Z_OK)
            R = inflate(&Z, Z_SYNC_FLUSH);
        Done += N - Z.avail_in;
    }
    if (R < 0 || Z.avail_out != 0) {
        std::fprintf(stderr, "direct inflate failed\n");
        std::exit(2);
    }
    inflateEnd(&Z);
}

// As the compiler's section writer: an 8192-byte plug-in buffer, data
// written in 64 KB pieces.
size_t FilterDeflate(const Bytes& In, MemoryStream& Out)
{
    Out.Seek(0);
    Out.Truncate();
    StreamFilter F(&Out, nullptr, new ZCompressPlugin(-1, 8192));
    for (size_t i = 0; i < In.size(); i += 65536)
        F.Write(In.data() + i, uint32_t(std::min<size_t>(65536, In.size() - i)));
    F.Flush();
    if (F.GetStatus() != stOk) {
        std::fprintf(stderr, "filter deflate failed\n");
        std::exit(2);
    }
    return Out.GetSize();
}

// As the TLX reader: a 1024-byte plug-in buffer, the whole size asked for.
void FilterInflate(MemoryStream& In, Bytes& Out)
{
    In.Seek(0);
    StreamFilter F(&In, new ZDecompressPlugin(1024), nullptr);
    F.Read(Out.data(), uint32_t(Out.size()));
    if (F.GetStatus() != stOk) {
        std::fprintf(stderr, "filter inflate failed\n");
        std::exit(2);
    }
}

void Usage(FILE* F)
{
    std::fprintf(F,
                 "Usage: zlib_bench [megabytes] [runs]\n"
                 "  megabytes  size of the input, 1 to 1024 (default 64)\n"
                 "  runs       runs per figure, the best one counts, 1 to 100 (default 3)\n");
}

// A whole number in [Low, High], or false.
bool Number(const char* Text, unsigned long Low, unsigned long High, unsigned long& Value)
{
    char* End = nullptr;
    errno = 0;
    Value = std::strtoul(Text, &End, 10);
    return *Text >= '0' && *Text <= '9' && *End == '\0' && errno == 0 && Value >= Low && Value <= High;
}

} // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardStreams();
    unsigned long MB = 64, Runs = 3;
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc > 3 || (argc > 1 && !Number(argv[1], 1, 1024, MB)) || (argc > 2 && !Number(argv[2], 1, 100, Runs))) {
        Usage(stderr);
        return 1;
    }
    const size_t Size = size_t(MB) << 20;
    Bytes In = MakeInput(Size);
    Bytes Packed(compressBound(uLong(Size)) + 1024);
    Bytes Out(Size);
    MemoryStream FilterOut(uint32_t(Packed.size()));

    double DDef = 1e9, FDef = 1e9, DInf = 1e9, DInfPieces = 1e9, FInf = 1e9;
    size_t PackedSize = 0, FilterSize = 0;
    for (unsigned long r = 0; r < Runs; r++) {
        auto T0 = Clock::now();
        PackedSize = DirectDeflate(In, Packed);
        auto T1 = Clock::now();
        FilterSize = FilterDeflate(In, FilterOut);
        auto T2 = Clock::now();
        DirectInflate(Packed.data(), PackedSize, Out, 0);
        auto T3 = Clock::now();
        if (Out != In) {
            std::fprintf(stderr, "direct round trip differs\n");
            return 2;
        }
        std::fill(Out.begin(), Out.end(), 0);
        auto P0 = Clock::now();
        DirectInflate(Packed.data(), PackedSize, Out, 1024);
        DInfPieces = std::min(DInfPieces, Seconds(P0, Clock::now()));
        if (Out != In) {
            std::fprintf(stderr, "direct round trip in pieces differs\n");
            return 2;
        }
        std::fill(Out.begin(), Out.end(), 0);
        auto T4 = Clock::now();
        FilterInflate(FilterOut, Out);
        auto T5 = Clock::now();
        if (Out != In) {
            std::fprintf(stderr, "filter round trip differs\n");
            return 2;
        }
        DDef = std::min(DDef, Seconds(T0, T1));
        FDef = std::min(FDef, Seconds(T1, T2));
        DInf = std::min(DInf, Seconds(T2, T3));
        FInf = std::min(FInf, Seconds(T4, T5));
    }

    double M = double(Size) / (1 << 20);
    double DefRatio = DDef / FDef, InfRatio = DInfPieces / FInf;
    std::printf("input %lu MB, packed %zu bytes (direct) / %zu bytes (filter), best of %lu runs\n", MB, PackedSize,
                FilterSize, Runs);
    std::printf("compress: zlib %8.1f MB/s  filter %8.1f MB/s  ratio %.3f\n", M / DDef, M / FDef, DefRatio);
    std::printf("inflate:  zlib %8.1f MB/s  filter %8.1f MB/s  ratio %.3f  (zlib fed 1024-byte pieces, as the filter)\n",
                M / DInfPieces, M / FInf, InfRatio);
    std::printf("          zlib %8.1f MB/s in one call: filter at %.3f of it\n", M / DInf, DInf / FInf);
    bool Ok = DefRatio >= 0.9 && InfRatio >= 0.9;
    std::printf("%s (target: filter at >= 90%% of direct zlib)\n", Ok ? "PASS" : "FAIL");
    return Ok ? 0 : 1;
}
