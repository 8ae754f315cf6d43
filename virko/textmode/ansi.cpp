#include "virko/textmode/ansi.h"

#include <cstring>
#include <vector>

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
// sequence of every attribute, so that a cell costs a compare and a copy.
struct Piece {
    uint8_t Len;
    char Bytes[19];
};

struct Tables {
    Piece Chars[256];
    Piece Attrs[256];
    Tables()
    {
        for (int c = 0; c < 256; c++) {
            std::string s;
            if (c >= 0x20 && c < 0x7F)
                s += static_cast<char>(c);
            else
                AppendCP437(s, static_cast<uint8_t>(c));
            Chars[c].Len = static_cast<uint8_t>(s.size());
            s.copy(Chars[c].Bytes, s.size());
            std::string a;
            AppendAttr(a, static_cast<uint8_t>(c));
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
    size_t rowMax = 16 + static_cast<size_t>(x1 - x0) * (sizeof t.Attrs[0].Bytes + 3);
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
        for (int x = x0; x < x1; x++) {
            uint16_t cell = *row++;
            int a = cell >> 8;
            if (a != attr) {
                const Piece& s = t.Attrs[a];
                memcpy(p, s.Bytes, sizeof s.Bytes);
                p += s.Len;
                attr = a;
            }
            uint8_t ch = static_cast<uint8_t>(cell);
            if (Trans)
                ch = Trans[ch];
            const Piece& c = t.Chars[ch];
            memcpy(p, c.Bytes, 4);
            p += c.Len;
        }
    }
    Out.append(begin, static_cast<size_t>(p - begin));
}

} // namespace tmode
