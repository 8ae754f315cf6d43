// Unpacking of TLX sections, methods 0 to 4.
//
// Methods 1 and 2 are this reader's own forms (runs of 32-bit words and
// prefix-coded words); methods 3 and 4 are the Huffman and zlib codings the
// compiler writes. Everything read here comes from a file that may be
// damaged or hostile: every failure is a result code, never a failed check.
#include "libtlx/tlxunpak.h"

#include <cstring>

#include "libtlx/libtlx.h"
#include "virko/huffman.h"
#include "virko/stream.h"
#include "virko/zfilter.h"

namespace {

// A read that stopped short (end of file or an I/O error) or a coding error.
int ReadFailure(Stream& S)
{
    return S.GetStatus() == stOk ? TLX_OK : TLX_CANNOT_ACCESS;
}

void PutLE(uint8_t* P, uint32_t V)
{
    P[0] = uint8_t(V);
    P[1] = uint8_t(V >> 8);
    P[2] = uint8_t(V >> 16);
    P[3] = uint8_t(V >> 24);
}

// Runs of words: a tag byte holds count - 1 in bits 0-6; with bit 7 set one
// word follows and is repeated, else the words follow as they are.
int UncompressRuns(Stream& S, uint8_t* Out, uint32_t Size)
{
    uint32_t Pos = 0;
    while (Pos < Size) {
        uint8_t Tag = 0;
        S >> Tag;
        if (S.GetStatus() != stOk)
            return TLX_CANNOT_ACCESS;
        uint32_t N = (Tag & 0x7Fu) + 1;
        if (4 * N > Size - Pos)
            N = (Size - Pos) / 4;
        if (Tag & 0x80) {
            uint32_t Word = 0;
            S >> Word;
            for (uint32_t i = 0; i < N; i++, Pos += 4)
                PutLE(Out + Pos, Word);
        } else {
            S.Read(Out + Pos, 4 * N);
            Pos += 4 * N;
        }
        if (S.GetStatus() != stOk)
            return TLX_CANNOT_ACCESS;
    }
    return TLX_OK;
}

// Prefix-coded words: a 2-bit code, extended to 3 bits when its bit 0 is set
// and to 4 bits when it is then 7, selects the payload width and whether the
// bits above it are ones.
int UncompressPrefix(Stream& S, uint8_t* Out, uint32_t Size)
{
    for (uint32_t Pos = 0; Pos < Size; Pos += 4) {
        uint32_t C = S.ReadBits(2);
        if (C & 1)
            C |= S.ReadBits(1) << 2;
        if (C == 7)
            C |= S.ReadBits(1) << 3;
        uint32_t V = 0;
        switch (C) {
        case 0: V = S.ReadBits(4); break;
        case 1: V = S.ReadBits(4) | 0xFFFFFFF0u; break;
        case 2: V = S.ReadBits(8); break;
        case 3: V = S.ReadBits(16); break;
        case 5: V = S.ReadBits(8) | 0xFFFFFF00u; break;
        case 7: V = S.ReadBits(16) | 0xFFFF0000u; break;
        case 15: V = S.ReadBits(32); break;
        default: return TLX_STRUCTURE_ERROR;   // cannot happen with the rules above
        }
        if (S.GetStatus() != stOk)
            return TLX_CANNOT_ACCESS;
        PutLE(Out + Pos, V);
    }
    DiscardBits(S);
    return TLX_OK;
}

// Huffman-coded bytes: the coder's counters, then one code per byte.
int UncompressHuffman(Stream& S, uint8_t* Out, uint32_t Size)
{
    HuffmanTree T(StreamableInit);
    T.Load(S);
    if (S.GetStatus() != stOk)
        return TLX_CANNOT_ACCESS;
    // The writer codes bytes with 256 symbols. A larger table cannot name a
    // byte and would only make building the tree expensive.
    if (T.GetCount() > 256)
        return TLX_STRUCTURE_ERROR;
    T.MakeTree();
    if (T.GetTree() == nullptr)
        return TLX_STRUCTURE_ERROR;
    for (uint32_t i = 0; i < Size; i++) {
        Out[i] = uint8_t(T.Decode(S));
        if (S.GetStatus() != stOk)
            return TLX_CANNOT_ACCESS;
    }
    DiscardBits(S);
    return TLX_OK;
}

// zlib data ended by a sync flush: inflated until Size bytes are out.
int UncompressZlib(Stream& S, uint8_t* Out, uint32_t Size)
{
    StreamFilter F(&S, new ZDecompressPlugin(1024), nullptr);
    uint32_t Done = 0;
    while (Done < Size && F.GetStatus() == stOk) {
        uint32_t Got = 0;
        F.ReadSome(Out + Done, Size - Done, Got);
        Done += Got;
    }
    if (Done == Size)
        return TLX_OK;
    // The file ended first, or the data is not a valid zlib stream (or it
    // ended with a final block before the announced size).
    return F.GetStatus() == stEOS && S.GetStatus() != stOk ? TLX_CANNOT_ACCESS : TLX_STRUCTURE_ERROR;
}

} // namespace

int TLXUncompress(Stream& S, uint32_t Size, unsigned Method, std::unique_ptr<uint8_t[]>& Out)
{
    Out.reset();
    if (Size == 0)
        return TLX_OK;
    if (Size > TLX_MAX_SECTION_SIZE || Method > 4)
        return TLX_STRUCTURE_ERROR;
    if ((Method == 1 || Method == 2) && Size % 4 != 0)
        return TLX_STRUCTURE_ERROR;
    std::unique_ptr<uint8_t[]> Buf(new uint8_t[Size]);
    int R;
    switch (Method) {
    case 0:
        S.Read(Buf.get(), Size);
        R = ReadFailure(S);
        break;
    case 1: R = UncompressRuns(S, Buf.get(), Size); break;
    case 2: R = UncompressPrefix(S, Buf.get(), Size); break;
    case 3: R = UncompressHuffman(S, Buf.get(), Size); break;
    default: R = UncompressZlib(S, Buf.get(), Size); break;
    }
    if (R == TLX_OK)
        Out = std::move(Buf);
    return R;
}
