// The key decoder and the region encoder, as tables.
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "virko/textmode/ansi.h"
#include "virko/textmode/keys.h"

using namespace tmode;

namespace {

// Checks the conversion of terminal input bytes into 16-bit key codes, and of a rectangle of
// screen cells into ANSI escape output. Fixed tables pin down single sequences, clipping and
// colours. Decode turns a whole byte string into its codes, while the test for split input calls
// DecodeKey directly to see how many bytes it takes. For the encoder, PlainRegion builds the
// expected bytes cell by cell, and a seeded random test demands that EncodeRegion gives the same
// bytes for regions that may lie partly or wholly off the screen.
std::vector<uint16_t> Decode(const std::string& S)
{
    return DecodeKeyBytes(reinterpret_cast<const uint8_t*>(S.data()), S.size());
}

// One table row. What is printed when the row fails; an empty Codes means that the bytes must
// yield no key.
struct KeyCase {
    const char* What;
    std::string Bytes;
    std::vector<uint16_t> Codes;
};

TEST(KeyDecoder, TerminalBytesBecomeFrameworkCodes)
{
    // Some literals are split, as in "\x1b" "0", because a hex escape takes every hex digit that
    // follows it and would swallow the 0. Bytes is built from a C string, so a row containing a
    // zero byte would be cut off there. The two UTF-8 rows show the code page step: C3 A4 is
    // U+00E4 and gives 0x84, while the euro sign has no place in code page 437 and gives nothing.
    const KeyCase cases[] = {
        {"Up (CSI)", "\x1b[A", {532}},
        {"Up (SS3)", "\x1bOA", {532}},
        {"Ctrl+E is Up", "\x05", {532}},
        {"Down, Left, Right", "\x1b[B\x1b[D\x1b[C", {533, 534, 535}},
        {"Shift+Tab", "\x1b[Z", {271}},
        {"Tab", "\t", {9}},
        {"Alt+Tab", "\x1b\t", {421}},
        {"left Alt+0", "\x1b" "0", {385}},
        {"left Alt+1 .. 9", "\x1b" "1\x1b" "9", {376, 384}},
        {"Alt+X", "\x1bx", {564}},
        {"Alt+Shift+X", "\x1bX", {564}},
        {"Alt+I, Alt+R", "\x1bi\x1br", {279, 275}},
        {"F1 (SS3)", "\x1bOP", {514}},
        {"F1 (CSI ~)", "\x1b[11~", {514}},
        {"F2, F3, F5, F10", "\x1bOQ\x1bOR\x1b[15~\x1b[21~", {565, 562, 560, 515}},
        {"F11, F12", "\x1b[23~\x1b[24~", {389, 390}},
        {"Ctrl+F5", "\x1b[15;5~", {563}},
        {"Alt+F3", "\x1b[1;3R", {561}},
        {"Shift+F1", "\x1b[1;2P", {341}},
        {"Home, End (CSI letters)", "\x1b[H\x1b[F", {542, 543}},
        {"Home, End (~ forms)", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {542, 543, 542, 543}},
        {"Ins, Del, PgUp, PgDn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {540, 541, 528, 529}},
        {"Ctrl+Up, Ctrl+Left", "\x1b[1;5A\x1b[1;5D", {536, 538}},
        {"Ctrl+PgUp, Ctrl+PgDn", "\x1b[5;5~\x1b[6;5~", {530, 531}},
        {"Ctrl+Home, Ctrl+End", "\x1b[1;5H\x1b[1;5F", {546, 547}},
        {"Ctrl+Ins, Ctrl+Del", "\x1b[2;5~\x1b[3;5~", {544, 545}},
        {"Alt+Up (modifier 3)", "\x1b[1;3A", {408}},
        {"Alt+Up (ESC before the sequence)", "\x1b\x1b[A", {408}},
        {"Shift+Ins", "\x1b[2;2~", {263}},
        {"lone ESC", "\x1b", {513}},
        {"Alt+Esc", "\x1b\x1b", {257}},
        {"Ctrl+C stays a key", "\x03", {529}},
        {"Ctrl+R, Ctrl+X, Ctrl+S, Ctrl+D", "\x12\x18\x13\x04", {528, 533, 534, 535}},
        {"Ctrl+V, Ctrl+G, Ctrl+W, Ctrl+Z, Ctrl+A, Ctrl+F", "\x16\x07\x17\x1a\x01\x06",
         {540, 541, 536, 537, 538, 539}},
        {"Enter", "\r", {13}},
        {"DEL byte is Backspace", "\x7f", {8}},
        {"printable characters", "aZ ~", {'a', 'Z', ' ', '~'}},
        {"UTF-8 in code page 437", "\xc3\xa4\xe2\x94\x80", {0x84, 0xC4}},
        {"UTF-8 without a code page 437 character", "\xe2\x82\xac", {}},
        {"unknown final byte", "\x1b[99~", {}},
    };
    // The whole vector is compared, so a surplus code fails a row just as a missing one does.
    for (const KeyCase& c : cases)
        EXPECT_EQ(Decode(c.Bytes), c.Codes) << c.What;
}

TEST(KeyDecoder, IncompleteSequencesWaitForTheirRest)
{
    // A return of 0 means that nothing was taken and the caller must keep the bytes until more
    // arrive. A lone ESC is such a case here, although the table above expects 513 for it when the
    // input ends there.
    struct {
        std::string Bytes;
        size_t NotFinal;   // bytes taken while more may come
    } cases[] = {
        {"\x1b", 0}, {"\x1b[", 0}, {"\x1b[1;5", 0}, {"\x1bO", 0}, {"\xe2\x94", 0}, {"\x1b[A", 3}, {"a", 1},
    };
    for (const auto& c : cases) {
        KeyEvent ev;
        // The false says that more bytes may follow. Only the count of bytes taken is compared,
        // not the contents of ev.
        EXPECT_EQ(DecodeKey(reinterpret_cast<const uint8_t*>(c.Bytes.data()), c.Bytes.size(), false, ev), c.NotFinal)
            << c.Bytes.size();
    }
}

TEST(KeyDecoder, TranslationAndItsReverse)
{
    // Several inputs may share one code: 328 and 5 both become 532, and 3 and 337 both become 529.
    // Codes without a translation, such as 65 and 271, pass unchanged.
    const std::pair<uint16_t, uint16_t> forward[] = {
        {27, 513}, {315, 514}, {324, 515}, {328, 532}, {5, 532}, {3, 529}, {337, 529}, {301, 564},
        {354, 563}, {316, 565}, {65, 65}, {271, 271},
    };
    for (const auto& p : forward)
        EXPECT_EQ(TranslateKey(p.first), p.second) << p.first;
    // The reverse can return only one of the inputs that share a code: 532 goes back to 328, not
    // to 5, and 529 to 337, not to 3.
    const std::pair<uint16_t, uint16_t> reverse[] = {
        {532, 328}, {529, 337}, {528, 329}, {541, 339}, {539, 372}, {513, 27}, {600, 600},
    };
    for (const auto& p : reverse)
        EXPECT_EQ(MapToKey(p.first), p.second) << p.first;
}

TEST(RegionEncoder, RowsColoursAndCharacters)
{
    // R excludes its right and bottom edges, so Rect(0, 0, 2, 1) holds two cells. Cells run row by
    // row, attribute in the high byte and character in the low byte: 0x1741 is an A in attribute
    // 0x17. Cells has an entry for every cell of R, including those that get clipped away.
    struct Case {
        const char* What;
        Rect R;
        std::vector<uint16_t> Cells;
        std::string Bytes;
    } cases[] = {
        {"one attribute, a frame character", Rect(0, 0, 2, 1), {0x1741, 0x17C4},
         "\x1b[1;1H\x1b[0;37;44mA\xe2\x94\x80"},
        {"colour only on change; red and blue swap", Rect(4, 2, 7, 3), {0x1E61, 0x1E62, 0x4E63},
         "\x1b[3;5H\x1b[0;93;44mab\x1b[0;93;41mc"},
        {"bright background", Rect(0, 0, 1, 1), {0x9F20}, "\x1b[1;1H\x1b[0;97;104m "},
        {"two rows, attribute carried over", Rect(1, 1, 2, 3), {0x0731, 0x0732},
         "\x1b[2;2H\x1b[0;37;40m1\x1b[3;2H2"},
        {"clipped at the right edge", Rect(78, 0, 81, 1), {0x0741, 0x0742, 0x0743},
         "\x1b[1;79H\x1b[0;37;40mAB"},
        {"rows below the screen left out", Rect(0, 24, 1, 26), {0x0758, 0x0759}, "\x1b[25;1H\x1b[0;37;40mX"},
        {"double frame and control glyphs", Rect(0, 0, 3, 1), {0x07C9, 0x0710, 0x0700},
         "\x1b[1;1H\x1b[0;37;40m\xe2\x95\x94\xe2\x96\xba "},
        {"empty region", Rect(3, 3, 3, 5), {}, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EncodeRegion(out, c.R, c.Cells.data(), 80, 25);
        EXPECT_EQ(out, c.Bytes) << c.What;
    }
}

// The encoder written out the plain way, one cell and one piece at a time:
// the fast encoder must give exactly these bytes.
std::string PlainRegion(const Rect& R, const std::vector<uint16_t>& Cells, int W, int H, const uint8_t* Trans)
{
    std::string out;
    // w stays the unclipped width, because it is also the row stride of Cells.
    int w = R.B.X - R.A.X, h = R.B.Y - R.A.Y;
    if (w <= 0 || h <= 0)
        return out;
    // Columns are clipped once here, rows one by one in the loop. A region wholly beside the
    // screen returns before any cursor movement is written.
    int x0 = std::max<int>(R.A.X, 0), x1 = std::min<int>(R.B.X, W);
    if (x0 >= x1)
        return out;
    // Console colour bits: 1 blue, 2 green, 4 red; ANSI: 1 red, 2 green, 4 blue.
    auto ansi = [](int c) { return ((c & 1) ? 4 : 0) + (c & 2) + ((c & 4) ? 1 : 0); };
    // No attribute byte equals -1, so the first visible cell always writes its colour. The value
    // outlives the row, which is why a second row in the same colour writes only its cursor
    // position.
    int attr = -1;
    for (int y = R.A.Y; y < R.B.Y; y++) {
        if (y < 0 || y >= H)
            continue;
        // Terminal positions count from 1: the cell at column 4, row 2 is addressed as 3;5, row
        // first.
        out += "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x0 + 1) + "H";
        for (int x = x0; x < x1; x++) {
            // The index counts from the region's own corner, not from the clipped one. With R.A.X
            // = -2, the first visible cell of the top row is Cells[2].
            uint16_t cell = Cells[static_cast<size_t>((y - R.A.Y) * w + (x - R.A.X))];
            int a = cell >> 8;
            if (a != attr) {
                int fg = a & 15, bg = a >> 4;
                // The leading 0 resets the terminal's attributes before both colours are set. For
                // 0x1E, fg is 14, so 90 + 3 = 93, and bg is 1, so 40 + 4 = 44.
                out += "\x1b[0;" + std::to_string((fg & 8 ? 90 : 30) + ansi(fg & 7)) + ";" +
                       std::to_string((bg & 8 ? 100 : 40) + ansi(bg & 7)) + "m";
                attr = a;
            }
            uint8_t ch = static_cast<uint8_t>(cell);
            // The table replaces the character byte before the code page lookup; the attribute is
            // left alone.
            if (Trans)
                ch = Trans[ch];
            uint32_t u = CP437ToUnicode(ch);
            if (u < 0x80) {
                out += static_cast<char>(u);
            } else if (u < 0x800) {
                out += static_cast<char>(0xC0 | (u >> 6));
                out += static_cast<char>(0x80 | (u & 0x3F));
            } else {
                // Three UTF-8 bytes are enough, as no code page 437 character lies above U+FFFF.
                // For 0xC4, U+2500 splits into E2 94 80.
                out += static_cast<char>(0xE0 | (u >> 12));
                out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (u & 0x3F));
            }
        }
    }
    return out;
}

TEST(RegionEncoder, SameBytesAsThePlainEncodingForRandomRegions)
{
    // The fixed seed repeats the same regions on each run with one standard library; another may
    // map the generator's numbers to ranges differently.
    std::mt19937 rng(560);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    uint8_t trans[256];
    // Reversing the byte values is one to one, so all 256 characters can still occur after
    // translation.
    for (int i = 0; i < 256; i++)
        trans[i] = static_cast<uint8_t>(255 - i);
    for (int round = 0; round < 400; round++) {
        int W = pick(1, 140), H = pick(1, 60);
        // Corners may lie left of, above or beyond the screen, and the sizes start at -1, so
        // clipped, empty and inverted regions all come up.
        short ax = static_cast<short>(pick(-10, W + 2)), ay = static_cast<short>(pick(-5, H + 2));
        Rect r(ax, ay, static_cast<short>(ax + pick(-1, W + 20)), static_cast<short>(ay + pick(-1, H + 5)));
        // Each side is clamped before multiplying; otherwise -1 by -1 would give one cell, and a
        // single negative side a huge size_t.
        size_t n = static_cast<size_t>(std::max(r.B.X - r.A.X, 0) * std::max(r.B.Y - r.A.Y, 0));
        // Runs of one colour and mostly plain text (the common screen), with
        // random bytes and colours mixed in to reach every character and
        // attribute.
        std::vector<uint16_t> cells(n);
        // mix sets the share of arbitrary bytes: 0 gives printable ASCII only, 1 about 30 percent,
        // 3 about 90 percent. With 3, each cell also draws a new colour.
        int mix = pick(0, 3);
        uint16_t attr = static_cast<uint16_t>(pick(0, 255));
        for (size_t i = 0; i < n; i++) {
            if (pick(0, 20) == 0 || mix == 3)
                attr = static_cast<uint16_t>(pick(0, 255));
            int ch = pick(0, 9) < mix * 3 ? pick(0, 255) : pick(0x20, 0x7E);
            cells[i] = static_cast<uint16_t>((attr << 8) | ch);
        }
        // Rounds 4, 9, 14 and so on use the translation table, the others pass null.
        const uint8_t* t = round % 5 == 4 ? trans : nullptr;
        // The text already in out must survive, which proves that EncodeRegion appends and does
        // not overwrite.
        std::string out = "kept";
        EncodeRegion(out, r, cells.data(), W, H, t);
        // ASSERT ends the test at the first differing round, and the message gives the geometry
        // needed to reproduce it.
        ASSERT_EQ(out, "kept" + PlainRegion(r, cells, W, H, t))
            << "round " << round << ": screen " << W << " x " << H << ", region " << r.A.X << "," << r.A.Y << " - "
            << r.B.X << "," << r.B.Y;
    }
}

} // namespace
