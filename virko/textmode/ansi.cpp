#include "virko/textmode/ansi.h"

#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "virko/textmode/keys.h"

namespace tmode {

namespace {

// Console colour bits (blue 1, red 4) to ANSI colour numbers (red 1, blue 4).
inline unsigned AnsiColour(unsigned C)
{
    return ((C & 1) << 2) | (C & 2) | ((C & 4) >> 2);
}

void AppendNum(std::string& Out, unsigned N)
{
    char buf[12];
    int i = 0;
    do {
        buf[i++] = static_cast<char>('0' + N % 10);
        N /= 10;
    } while (N);
    while (i)
        Out += buf[--i];
}

} // namespace

void AppendAttr(std::string& Out, uint8_t Attr)
{
    unsigned fg = Attr & 0x0F, bg = Attr >> 4;
    Out += "\x1b[0;";
    AppendNum(Out, (fg & 8 ? 90 : 30) + AnsiColour(fg & 7));
    Out += ';';
    AppendNum(Out, (bg & 8 ? 100 : 40) + AnsiColour(bg & 7));
    Out += 'm';
}

void AppendCP437(std::string& Out, uint8_t C)
{
    uint32_t cp = CP437ToUnicode(C);
    if (cp < 0x80) {
        Out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        Out += static_cast<char>(0xC0 | (cp >> 6));
        Out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        Out += static_cast<char>(0xE0 | (cp >> 12));
        Out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// Precomputed pieces: the UTF-8 bytes of every character and the colour
// sequence of every attribute.  A piece is always stored whole (the output
// buffer has room to spare) and the write position then moves on by its
// length, so a cell costs two table loads and two stores.
struct alignas(16) AttrPiece {
    char Bytes[15]; // the longest sequence, "\x1b[0;97;107m", takes 11
    uint8_t Len;
};

struct Tables {
    uint32_t Chars[256]; // up to three bytes of UTF-8, the length in the top byte
    AttrPiece Attrs[256];
    Tables()
    {
        for (int c = 0; c < 256; c++) {
            std::string s;
            if (c >= 0x20 && c < 0x7F)
                s += static_cast<char>(c);
            else
                AppendCP437(s, static_cast<uint8_t>(c));
            uint32_t v = static_cast<uint32_t>(s.size()) << 24;
            for (size_t i = 0; i < s.size(); i++)
                v |= static_cast<uint32_t>(static_cast<uint8_t>(s[i])) << (8 * i);
            Chars[c] = v;
            std::string a;
            AppendAttr(a, static_cast<uint8_t>(c));
            Attrs[c] = AttrPiece{};
            Attrs[c].Len = static_cast<uint8_t>(a.size());
            a.copy(Attrs[c].Bytes, a.size());
        }
    }
};

const Tables& Pieces()
{
    static const Tables t;
    return t;
}

char* PutNum(char* P, unsigned N)
{
    char buf[12];
    int i = 0;
    do {
        buf[i++] = static_cast<char>('0' + N % 10);
        N /= 10;
    } while (N);
    while (i)
        *P++ = buf[--i];
    return P;
}

// One cell: the colour sequence is always stored but kept only where the
// attribute changes, then the character.
template <bool HasTrans>
inline char* PutCell(char* P, uint16_t Cell, int& Attr, const Tables& T, const uint8_t* Trans)
{
    unsigned a = Cell >> 8;
    const AttrPiece& s = T.Attrs[a];
    memcpy(P, s.Bytes, 16);
    P += a != static_cast<unsigned>(Attr) ? s.Len : 0;
    Attr = static_cast<int>(a);
    uint8_t ch = static_cast<uint8_t>(Cell);
    if constexpr (HasTrans)
        ch = Trans[ch];
    uint32_t c = T.Chars[ch];
    static_assert(std::endian::native == std::endian::little, "the character bytes come first");
    memcpy(P, &c, 4);
    return P + (c >> 24);
}

// The N cells of one row.  Attr is the colour in force (-1: none yet).
template <bool HasTrans>
char* EncodeRow(char* P, const uint16_t* Row, int N, int& AttrInOut, const Tables& T, const uint8_t* Trans)
{
    // A local copy: the stores through P could otherwise change it as far
    // as the compiler knows, and it would be reloaded for every cell.
    int Attr = AttrInOut;
    int i = 0;
#if defined(__SSE2__)
    if constexpr (!HasTrans) {
        if (Attr < 0 && i < N)
            P = PutCell<false>(P, Row[i++], Attr, T, Trans);
        // Most of a screen is plain text in runs of one colour: eight such
        // cells in a row become their eight bytes at once.
        const __m128i hiMask = _mm_set1_epi16(static_cast<short>(0xFF00));
        const __m128i loMask = _mm_set1_epi16(0x00FF);
        // Printable ASCII 0x20..0x7E is one byte of UTF-8 as it is.
        const __m128i below = _mm_set1_epi16(0x1F), above = _mm_set1_epi16(0x7F);
        for (; i + 8 <= N; i += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + i));
            __m128i want = _mm_set1_epi16(static_cast<short>(Attr << 8));
            __m128i lo = _mm_and_si128(v, loMask);
            __m128i good = _mm_and_si128(_mm_cmpeq_epi16(_mm_and_si128(v, hiMask), want),
                                         _mm_and_si128(_mm_cmpgt_epi16(lo, below), _mm_cmplt_epi16(lo, above)));
            if (_mm_movemask_epi8(good) == 0xFFFF) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(P), _mm_packus_epi16(lo, lo));
                P += 8;
            } else {
                for (int k = 0; k < 8; k++)
                    P = PutCell<false>(P, Row[i + k], Attr, T, Trans);
            }
        }
    }
#endif
    for (; i < N; i++)
        P = PutCell<HasTrans>(P, Row[i], Attr, T, Trans);
    AttrInOut = Attr;
    return P;
}

} // namespace

void EncodeRegion(std::string& Out, const Rect& R, const uint16_t* Cells, int ScreenW, int ScreenH,
                  const uint8_t* Trans)
{
    int w = R.B.X - R.A.X, h = R.B.Y - R.A.Y;
    if (w <= 0 || h <= 0)
        return;
    int x0 = R.A.X < 0 ? 0 : R.A.X;
    int x1 = R.B.X > ScreenW ? ScreenW : R.B.X;
    if (x0 >= x1)
        return;
    const Tables& t = Pieces();
    // Worst case per row: the cursor move, and per cell a colour change and
    // a three-byte character.
    size_t rowMax = 16 + static_cast<size_t>(x1 - x0) * (sizeof t.Attrs[0] + 4);
    // Composed in a buffer kept per thread (grown, never cleared), then
    // appended in one piece.
    static thread_local std::vector<char> scratch;
    size_t need = rowMax * static_cast<size_t>(h);
    if (scratch.size() < need)
        scratch.resize(need);
    char* const begin = scratch.data();
    char* p = begin;
    int attr = -1;
    for (int y = R.A.Y; y < R.B.Y; y++) {
        if (y < 0 || y >= ScreenH)
            continue;
        *p++ = '\x1b';
        *p++ = '[';
        p = PutNum(p, static_cast<unsigned>(y + 1));
        *p++ = ';';
        p = PutNum(p, static_cast<unsigned>(x0 + 1));
        *p++ = 'H';
        const uint16_t* row = Cells + static_cast<size_t>(y - R.A.Y) * w + (x0 - R.A.X);
        p = Trans ? EncodeRow<true>(p, row, x1 - x0, attr, t, Trans) : EncodeRow<false>(p, row, x1 - x0, attr, t, Trans);
    }
    Out.append(begin, static_cast<size_t>(p - begin));
}

} // namespace tmode
