// Throughput of the zlib stream filter against calling zlib directly on the
// same 64 MB input, compressing and inflating. Each figure is the best of
// several runs. Target: the filter reaches at least 90% of direct zlib.
//
// Usage: zlib_bench [megabytes] [runs]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "virko/memstream.h"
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

void DirectInflate(const uint8_t* In, size_t InSize, Bytes& Out)
{
    z_stream Z{};
    inflateInit(&Z);
    Z.next_in = const_cast<uint8_t*>(In);
    Z.avail_in = uInt(InSize);
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    int R = inflate(&Z, Z_SYNC_FLUSH);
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

} // namespace

int main(int argc, char** argv)
{
    size_t MB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    int Runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const size_t Size = MB << 20;
    Bytes In = MakeInput(Size);
    Bytes Packed(compressBound(uLong(Size)) + 1024);
    Bytes Out(Size);
    MemoryStream FilterOut(uint32_t(Packed.size()));

    double DDef = 1e9, FDef = 1e9, DInf = 1e9, FInf = 1e9;
    size_t PackedSize = 0, FilterSize = 0;
    for (int r = 0; r < Runs; r++) {
        auto T0 = Clock::now();
        PackedSize = DirectDeflate(In, Packed);
        auto T1 = Clock::now();
        FilterSize = FilterDeflate(In, FilterOut);
        auto T2 = Clock::now();
        DirectInflate(Packed.data(), PackedSize, Out);
        auto T3 = Clock::now();
        if (Out != In) {
            std::fprintf(stderr, "direct round trip differs\n");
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
    double DefRatio = DDef / FDef, InfRatio = DInf / FInf;
    std::printf("input %zu MB, packed %zu bytes (direct) / %zu bytes (filter), best of %d runs\n", MB, PackedSize,
                FilterSize, Runs);
    std::printf("compress: zlib %8.1f MB/s  filter %8.1f MB/s  ratio %.3f\n", M / DDef, M / FDef, DefRatio);
    std::printf("inflate:  zlib %8.1f MB/s  filter %8.1f MB/s  ratio %.3f\n", M / DInf, M / FInf, InfRatio);
    bool Ok = DefRatio >= 0.9 && InfRatio >= 0.9;
    std::printf("%s (target: filter at >= 90%% of direct zlib)\n", Ok ? "PASS" : "FAIL");
    return Ok ? 0 : 1;
}
