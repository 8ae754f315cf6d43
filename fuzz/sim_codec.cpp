// The simulator's frame codec: whatever a client sends is cut into frames or
// skipped. The first byte of an input gives the size of the pieces the bytes
// arrive in (0 counts as 1); the rest is the connection. Every frame with a
// good CRC, encoded again, parses back to the same code and bytes.
#include <cstdlib>

#include "fuzz/harness.h"
#include "sim/simcodec.h"

namespace {

sim::Bytes WireBytes(const sim::Parser::Frame& F)
{
    sim::Bytes B = F.Lead;
    B.insert(B.end(), F.Payload.begin(), F.Payload.end());
    return B;
}

void CheckAgain(const sim::Parser::Frame& F)
{
    const sim::Bytes Payload = WireBytes(F);
    const sim::Bytes Wire = sim::Encode(F.Code, Payload);
    sim::Parser Again;
    int Frames = 0;
    Again.Feed(Wire.data(), Wire.size(), [&](sim::Parser::Frame& G) {
        ++Frames;
        if (!G.CrcOk || G.Code != F.Code || WireBytes(G) != Payload) std::abort();
    });
    if (Frames != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::CatchChecks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0) return 0;
    const size_t Piece = Data[0] == 0 ? 1 : Data[0];
    sim::Parser Parser;
    for (size_t At = 1; At < Size; At += Piece) {
        size_t N = Size - At < Piece ? Size - At : Piece;
        Parser.Feed(Data + At, N, [](sim::Parser::Frame& F) {
            if (F.CrcOk) CheckAgain(F);
        });
    }
    return 0;
}
