#include "virko/textmode/ansi.h"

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
    int attr = -1;
    for (int y = R.A.Y; y < R.B.Y; y++) {
        if (y < 0 || y >= ScreenH)
            continue;
        Out += "\x1b[";
        AppendNum(Out, static_cast<unsigned>(y + 1));
        Out += ';';
        AppendNum(Out, static_cast<unsigned>(x0 + 1));
        Out += 'H';
        const uint16_t* row = Cells + static_cast<size_t>(y - R.A.Y) * w;
        for (int x = x0; x < x1; x++) {
            uint16_t cell = row[x - R.A.X];
            int a = cell >> 8;
            if (a != attr) {
                AppendAttr(Out, static_cast<uint8_t>(a));
                attr = a;
            }
            uint8_t ch = static_cast<uint8_t>(cell & 0xFF);
            if (Trans)
                ch = Trans[ch];
            if (ch < 0x80 && ch >= 0x20 && ch != 0x7F)
                Out += static_cast<char>(ch);
            else
                AppendCP437(Out, ch);
        }
    }
}

} // namespace tmode
