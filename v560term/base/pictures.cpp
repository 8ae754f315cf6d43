/*
 * Draws the terminal's small pictures in code and registers them as PNG resources. Rows ties a
 * picture number and description to a drawing function; RegisterTerminalPictures calls that
 * function, gets a Canvas of RGB bytes, encodes it with EncodePng and registers the result under
 * the number. Rows without a function are listed by TerminalPictureTable but not registered. The
 * drawings are built from a few shapes painted over one another, so the order of the calls decides
 * what stays visible.
 */
#include "v560term/base/pictures.h"

#include <cstdint>
#include <cstdlib>
#include <vector>
#include <zlib.h>

#include "wlib/window.h"

namespace {
void Put32(std::string& out, uint32_t v)
{
    // PNG numbers are stored with the most significant byte first: 32 becomes the bytes 00 00 00
    // 20.
    for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xFF);
}

void Chunk(std::string& out, const char* type, const std::string& data)
{
    // The length counts the data alone, while the checksum below covers the four type letters as
    // well.
    Put32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    Put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// An RGB image stored row by row, three bytes to a pixel, without padding. Colours are 0xRRGGBB.
// In a 32 pixel wide canvas, pixel (2, 1) starts at byte (32 + 2) * 3 = 102.
struct Canvas {
    int W, H;
    std::string Rgb;
    Canvas(int w, int h, uint32_t fill) : W(w), H(h)
    {
        for (int i = 0; i < w * h; ++i) Rgb += {char(fill >> 16), char(fill >> 8), char(fill)};
    }
    void Set(int x, int y, uint32_t c)
    {
        // Pixels outside the picture are dropped, so shapes may overlap the border. Without this
        // test they would write into a neighbouring row or past the buffer.
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        size_t i = size_t(y * W + x) * 3;
        Rgb[i] = char(c >> 16);
        Rgb[i + 1] = char(c >> 8);
        Rgb[i + 2] = char(c);
    }
    void Fill(int x0, int y0, int x1, int y1, uint32_t c)
    {
        // x1 and y1 lie just outside the area: Fill(3, 4, 29, 22) covers 26 by 18 pixels, and
        // equal bounds paint nothing.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, c);
    }
    void Frame(int x0, int y0, int x1, int y1, uint32_t c)
    {
        // The far edges are drawn at x1 - 1 and y1 - 1, so a frame with the same arguments as a
        // Fill lies on its outermost pixels.
        for (int x = x0; x < x1; ++x) Set(x, y0, c), Set(x, y1 - 1, c);
        for (int y = y0; y < y1; ++y) Set(x0, y, c), Set(x1 - 1, y, c);
    }
    // A framed box filled with a colour.
    void Box(int x0, int y0, int x1, int y1, uint32_t fill, uint32_t edge)
    {
        // The frame goes second, or the fill would cover it.
        Fill(x0, y0, x1, y1, fill);
        Frame(x0, y0, x1, y1, edge);
    }
    // A line through both end points.
    void Line(int x0, int y0, int x1, int y1, uint32_t c)
    {
        // Bresenham's method: err tracks the distance from the ideal line, and dy is held negative
        // so that one variable serves both axes. From (0, 0) to (3, 1) it sets (0, 0), (1, 0), (2,
        // 1) and (3, 1).
        int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            Set(x0, y0, c);
            if (x0 == x1 && y0 == y1) break;
            // Both tests must use the error from before this step, hence the copy; a diagonal step
            // passes both.
            int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
    void Polyline(std::initializer_list<std::pair<int, int>> pts, uint32_t c)
    {
        // Points at the previous corner. The first corner has none, so a single point draws
        // nothing.
        const std::pair<int, int>* prev = nullptr;
        for (const auto& p : pts) {
            if (prev) Line(prev->first, prev->second, p.first, p.second, c);
            prev = &p;
        }
    }
    // A ring (or disc when filled) of radius r around (cx, cy), in half pixels.
    void Circle(int cx2, int cy2, int r2, uint32_t c, bool filled)
    {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Doubling the coordinates lets a centre lie between pixels: pixel x has its
                // middle at 2x + 1, so centre 16 is the middle of a 16 pixel canvas and 13 the
                // middle of pixel 6. An unfilled ring keeps the outer 3 half pixels of the radius.
                int dx = 2 * x + 1 - cx2, dy = 2 * y + 1 - cy2, d = dx * dx + dy * dy;
                if (filled ? d <= r2 * r2 : (d <= r2 * r2 && d > (r2 - 3) * (r2 - 3))) Set(x, y, c);
            }
    }
};

// Key is the background of the toolbar, target and pin pictures; Grey is that of the others.
// Shapes that cut a piece away repaint it in Key.
constexpr uint32_t Key = 0xC0C0C0, Grey = 0xF0F0F0, Dark = 0x404040, Blue = 0x3060C0, Green = 0x20A040,
                   Yellow = 0xF0C000, Red = 0xD02020, White = 0xFFFFFF, Mid = 0x808080, Brown = 0xA06030;

// ---- the launch pad, the transfers and the replace questions ----------------------------------

Canvas Host()
{
    // A monitor on its stand.
    Canvas c(32, 32, Grey);
    c.Fill(3, 4, 29, 22, Dark);
    c.Fill(5, 6, 27, 20, Blue);
    c.Fill(13, 22, 19, 26, Dark);
    c.Fill(8, 26, 24, 28, Dark);
    return c;
}

Canvas Controller()
{
    // A module rack with its lights.
    Canvas c(32, 32, Grey);
    c.Fill(6, 3, 26, 29, Dark);
    // Four bays start at rows 6, 11, 16 and 21. The lights are painted afterwards because they lie
    // on the first two.
    for (int y = 6; y < 26; y += 5) c.Fill(9, y, 23, y + 3, 0x909090);
    c.Fill(20, 6, 22, 8, Green);
    c.Fill(20, 11, 22, 13, Green);
    return c;
}

Canvas Data()
{
    // A sheet with lines.
    Canvas c(32, 32, Grey);
    c.Fill(9, 5, 24, 27, White);
    c.Frame(9, 5, 24, 27, Dark);
    for (int y = 9; y < 25; y += 3) c.Fill(11, y, 22, y + 1, Yellow);
    return c;
}

Canvas Warning()
{
    // A yellow triangle with a dark edge and an exclamation mark.
    Canvas c(32, 32, Grey);
    for (int y = 4; y < 28; ++y) {
        // The half width grows by one in two rows, from 1 at row 4 to 12 at row 27. There the dark
        // edges stand in columns 3 and 28, which the bar below joins.
        int half = (y - 4) / 2 + 1;
        c.Fill(16 - half, y, 16 + half, y + 1, Yellow);
        c.Set(16 - half - 1, y, Dark);
        c.Set(16 + half, y, Dark);
    }
    c.Fill(3, 28, 29, 29, Dark);
    c.Fill(15, 10, 17, 21, Dark);
    c.Fill(15, 23, 17, 25, Dark);
    return c;
}

Canvas PinStrip()
{
    // Image 0 pinned (the pin pushed in), image 1 not pinned.
    Canvas c(28, 12, Key);
    // The strip holds two images of 14 x 12 side by side, so the first must stay left of column 14
    // and the second start there or later.
    c.Fill(3, 5, 11, 7, Dark);
    c.Fill(9, 2, 11, 10, Dark);
    c.Fill(16, 2, 18, 10, Dark);
    c.Fill(18, 4, 25, 8, Dark);
    return c;
}

// The three kinds of target, 124 x 56, each with its colour in a block at the
// top left: a configuration (green), a source (blue), an executable (orange).
Canvas TargetKind(uint32_t colour)
{
    Canvas c(124, 56, Key);
    c.Fill(4, 4, 44, 52, White);
    c.Frame(4, 4, 44, 52, Dark);
    c.Fill(8, 8, 40, 24, colour);
    // The text lines start below the colour block and end at row 49, inside the sheet's frame. The
    // right part of the picture stays in the background colour.
    for (int y = 28; y < 50; y += 4) c.Fill(8, y, 40, y + 2, Mid);
    return c;
}

// The transport pictures, 40 x 32: network (a cable with a plug) and serial
// (a connector with pins), grey when cut and green when connected.
Canvas Transport(bool net, bool up)
{
    Canvas c(40, 32, Grey);
    // The state changes just the body colour, so the connected and cut pictures share their
    // outlines and can replace each other without a jump.
    const uint32_t body = up ? Green : 0x909090;
    if (net) {
        c.Fill(4, 14, 24, 18, Dark);
        c.Fill(24, 8, 36, 24, body);
        c.Frame(24, 8, 36, 24, Dark);
    } else {
        c.Fill(6, 8, 34, 24, body);
        c.Frame(6, 8, 34, 24, Dark);
        // Two staggered rows of pins; the lower one is shifted by 2 pixels.
        for (int x = 10; x < 32; x += 5) c.Fill(x, 13, x + 2, 15, Dark), c.Fill(x + 2, 18, x + 4, 20, Dark);
    }
    return c;
}

Canvas Magnifier40()
{
    Canvas c(40, 32, Grey);
    c.Frame(8, 6, 24, 22, Dark);
    c.Fill(22, 20, 30, 28, Dark);
    return c;
}

Canvas Screen40()
{
    Canvas c(40, 32, Grey);
    c.Fill(6, 4, 34, 24, Dark);
    c.Fill(8, 6, 32, 22, Blue);
    c.Fill(16, 24, 24, 28, Dark);
    return c;
}

Canvas VersionArrow()
{
    // A small arrow down: the list of versions.
    Canvas c(8, 8, Grey);
    // The rows are 8, 6, 4 and 2 pixels wide, narrowing by one pixel on both sides down to the
    // tip.
    for (int row = 0; row < 4; ++row) c.Fill(row, 2 + row, 8 - row, 3 + row, Dark);
    return c;
}

// ---- toolbar buttons, 16 x 16 on the key colour ----------------------------------------------

Canvas Tool() { return Canvas(16, 16, Key); }

// A sheet of paper with its corner folded and a few lines.
void Sheet(Canvas& c, int x0, int y0, int x1, int y1, bool lines = true)
{
    c.Box(x0, y0, x1, y1, White, Dark);
    // The fold is a diagonal, and the 3, 2 and 1 pixels beyond it are repainted in Key. They are
    // not see-through, so a sheet laid over another drawing would show a background coloured
    // corner there.
    c.Line(x1 - 4, y0, x1 - 1, y0 + 3, Dark);
    c.Fill(x1 - 3, y0, x1, y0 + 1, Key);
    c.Fill(x1 - 2, y0 + 1, x1, y0 + 2, Key);
    c.Set(x1 - 1, y0 + 2, Key);
    // The ruling starts below the fold and stops short of the bottom frame. Callers turn it off
    // where something else is drawn on the sheet or the sheet is too small.
    if (lines)
        for (int y = y0 + 4; y < y1 - 2; y += 2) c.Fill(x0 + 2, y, x1 - 2, y + 1, Mid);
}

// A controller: a dark module with two green lights.
void Module(Canvas& c, int x0, int y0, int x1, int y1)
{
    c.Box(x0, y0, x1, y1, Dark, 0x202020);
    // The lights sit at fixed distances from the top left corner, so the module needs a height of
    // about 10 or more; the stripes use whatever remains below them.
    c.Fill(x0 + 2, y0 + 2, x0 + 4, y0 + 4, Green);
    c.Fill(x0 + 2, y0 + 6, x0 + 4, y0 + 8, Green);
    for (int y = y0 + 10; y < y1 - 1; y += 2) c.Fill(x0 + 2, y, x1 - 2, y + 1, Mid);
}

// An arrow along a row, pointing right or left, from x0 to x1 (the tip).
void ArrowAcross(Canvas& c, int x0, int x1, int y, uint32_t col)
{
    // The sign of the direction lets one routine draw both ways. The shaft is two rows thick, and
    // the head is made of three columns behind the tip. From 0 to 7 on row 7, columns 6, 5 and 4
    // cover rows 6 to 9, 5 to 10 and 4 to 11.
    const int dir = x1 > x0 ? 1 : -1;
    c.Line(x0, y, x1, y, col);
    c.Line(x0, y + 1, x1 - dir, y + 1, col);
    for (int k = 1; k <= 3; ++k) {
        c.Line(x1 - dir * k, y - k, x1 - dir * k, y + 1 + k, col);
    }
}

void ArrowUpDown(Canvas& c, int x, int y0, int y1, uint32_t col)
{
    // The same arrow turned upright, with y1 as the tip and a shaft two columns wide; its head is
    // four rows deep, growing from 4 to 10 pixels.
    const int dir = y1 > y0 ? 1 : -1;
    c.Line(x, y0, x, y1, col);
    c.Line(x + 1, y0, x + 1, y1 - dir, col);
    for (int k = 1; k <= 4; ++k) c.Line(x - k, y1 - dir * k, x + 1 + k, y1 - dir * k, col);
}

void Folder(Canvas& c, int dx, int dy)
{
    c.Box(1 + dx, 3 + dy, 7 + dx, 6 + dy, Yellow, Brown);
    // The body is drawn over the bottom edge of the tab, so the two join without a doubled line.
    c.Box(1 + dx, 5 + dy, 15 + dx, 14 + dy, Yellow, Brown);
    c.Fill(2 + dx, 6 + dy, 14 + dx, 7 + dy, 0xF8E080);
}

void Sliders(Canvas& c, uint32_t knob)
{
    for (int y : {3, 8, 13}) c.Fill(1, y, 15, y + 1, Dark);
    const int at[3] = {4, 10, 7};
    // Knob i covers rows 1 + 5i to 5 + 5i, which centres it on its track at row 3, 8 or 13. The
    // knobs go over the tracks and hide them.
    for (int i = 0; i < 3; ++i) c.Box(at[i] - 1, 1 + 5 * i, at[i] + 3, 6 + 5 * i, knob, Dark);
}

void Axes(Canvas& c)
{
    c.Line(1, 1, 1, 14, Dark);
    c.Line(1, 14, 14, 14, Dark);
}

// Draws the button picture for one tool number. A number without a case comes back as an empty
// square in the key colour, so a new tool needs a case here as well as a row in Rows.
Canvas MakeTool(int number)
{
    Canvas c = Tool();
    switch (number) {
    case ToolCopy:
        Sheet(c, 1, 1, 10, 12);
        // The second sheet overlaps the first and must follow it to appear in front.
        Sheet(c, 6, 4, 15, 15);
        break;
    case ToolSave:
        c.Box(1, 1, 15, 15, Blue, 0x183060);
        c.Fill(4, 2, 12, 7, White);
        c.Fill(4, 10, 12, 15, 0xD0D0D0);
        c.Fill(9, 11, 11, 14, Dark);
        break;
    case ToolClear:
        Sheet(c, 2, 1, 13, 15, false);
        // The strokes are doubled one pixel apart, since a single diagonal looks thin at this
        // size.
        c.Line(4, 5, 11, 12, Red), c.Line(5, 5, 12, 12, Red);
        c.Line(11, 5, 4, 12, Red), c.Line(12, 5, 5, 12, Red);
        break;
    case ToolEdit:
        // Three parallel diagonals form the shaft, two brown ones edge it, and the four dark
        // pixels at the lower left are the point.
        for (int k = 0; k < 3; ++k) c.Line(4 + k, 12, 12 + k, 4, Yellow);
        c.Line(4, 11, 12, 3, Brown);
        c.Line(6, 13, 14, 5, Brown);
        c.Fill(12, 1, 15, 4, 0xE08080);
        c.Set(2, 14, Dark), c.Set(3, 14, Dark), c.Set(2, 13, Dark), c.Set(3, 13, Dark);
        break;
    case ToolYtSettings: Sliders(c, Blue); break;
    case ToolXySettings: Sliders(c, Green); break;
    case ToolGraphHorizontal:
        Axes(c);
        c.Polyline({{2, 10}, {4, 5}, {7, 11}, {10, 3}, {12, 8}, {14, 6}}, Blue);
        break;
    case ToolGraphVertical:
        c.Line(1, 1, 14, 1, Dark);
        c.Line(1, 1, 1, 14, Dark);
        // These are the points of the horizontal graph with x and y swapped; a change to one curve
        // belongs in the other too.
        c.Polyline({{10, 2}, {5, 4}, {11, 7}, {3, 10}, {8, 12}, {6, 14}}, Blue);
        break;
    case ToolListView:
        c.Box(1, 1, 15, 15, White, Dark);
        c.Fill(2, 2, 14, 4, 0xB0C4E0);
        for (int y = 6; y < 14; y += 2) c.Fill(3, y, 13, y + 1, Mid);
        c.Fill(6, 4, 7, 14, Mid);
        break;
    case ToolXyGraph:
        Axes(c);
        for (auto [x, y] : std::initializer_list<std::pair<int, int>>{{4, 11}, {6, 8}, {8, 9}, {9, 5}, {12, 4}, {11, 7}})
            c.Fill(x, y, x + 2, y + 2, Red);
        break;
    case ToolToController:
        Module(c, 9, 1, 15, 15);
        // The tip ends at column 7, just short of the module at column 9. The case below swaps the
        // two ends to turn the arrow round.
        ArrowAcross(c, 0, 7, 7, Green);
        break;
    case ToolFromController:
        Module(c, 9, 1, 15, 15);
        ArrowAcross(c, 7, 0, 7, Blue);
        break;
    case ToolStart:
        for (int y = 2; y < 14; ++y) {
            // The bar widens from 2 pixels at row 2 to 7 at rows 7 and 8, then narrows again,
            // which gives a triangle pointing right.
            int w = y < 8 ? y - 1 : 14 - y;
            c.Fill(4, y, 4 + w + 1, y + 1, Green);
        }
        break;
    case ToolStop: c.Box(3, 3, 13, 13, Red, 0x801010); break;
    case ToolDebug:
        // A bug: body, head and six legs.
        for (int k = 0; k < 3; ++k) {
            // The legs run right across at rows 6, 9 and 12; the body drawn next covers their
            // middle and leaves the ends showing.
            c.Line(2, 6 + 3 * k, 13, 6 + 3 * k, Dark);
        }
        c.Circle(16, 20, 9, 0xB03020, true);
        c.Circle(16, 7, 5, Dark, true);
        c.Line(8, 6, 8, 14, Dark);
        break;
    case ToolFind:
        // The lens is a white disc with a ring of the same centre and radius over it. The handle
        // follows, so that it overlaps the rim.
        c.Circle(13, 13, 11, White, true);
        c.Circle(13, 13, 11, Dark, false);
        for (int k = 0; k < 2; ++k) c.Line(10 + k, 11, 14 + k, 15, Brown), c.Line(10 + k, 10, 14 + k, 14, Brown);
        break;
    case ToolUnpack:
        Sheet(c, 5, 0, 13, 9);
        // The box hides the sheet's lowest row, which makes the sheet seem to stick out of it.
        c.Box(1, 8, 15, 15, Brown, 0x603010);
        c.Fill(3, 10, 13, 11, 0xD09050);
        break;
    case ToolFileList:
        for (int y = 1; y < 15; y += 5) {
            Sheet(c, 1, y, 6, y + 4, false);
            c.Fill(8, y + 2, 15, y + 3, Dark);
        }
        break;
    case ToolShowFile: Sheet(c, 2, 0, 14, 16); break;
    case ToolStackUp:
        c.Fill(2, 1, 14, 3, Dark);
        // The arrow starts at row 14 and ends at row 4, just under the bar. The case below mirrors
        // this with the bar at the bottom.
        ArrowUpDown(c, 7, 14, 4, Blue);
        break;
    case ToolStackDown:
        c.Fill(2, 13, 14, 15, Dark);
        ArrowUpDown(c, 7, 1, 11, Blue);
        break;
    case ToolBuild:
        // A hammer.
        for (int k = 0; k < 2; ++k) c.Line(3 + k, 14, 10 + k, 7, Brown);
        c.Box(6, 1, 15, 6, Mid, Dark);
        c.Line(8, 5, 12, 9, Dark), c.Line(9, 5, 13, 9, Mid);
        break;
    case ToolRefresh:
        c.Circle(16, 16, 12, Green, false);
        // Clears the upper right part of the finished ring to open a gap. The arrowhead has to
        // come after this, or it would be wiped out too.
        c.Fill(8, 1, 16, 8, Key);
        // Columns of 7, 5, 3 and 1 pixels form a head pointing right.
        for (int k = 0; k < 4; ++k) c.Line(8 + k, 1 + k, 8 + k, 7 - k, Green);
        break;
    case ToolLargeIcons:
        for (int x : {1, 9})
            for (int y : {1, 9}) c.Box(x, y, x + 6, y + 6, Blue, 0x183060);
        break;
    case ToolSmallIcons:
        // Squares of 4 pixels at a pitch of 5 end at column 14, leaving a one pixel margin; the
        // large ones above use 6 pixels at a pitch of 8.
        for (int x : {1, 6, 11})
            for (int y : {1, 6, 11}) c.Box(x, y, x + 4, y + 4, Blue, 0x183060);
        break;
    case ToolList:
        for (int y : {1, 6, 11}) {
            c.Box(1, y, 5, y + 4, Blue, 0x183060);
            c.Fill(6, y + 1, 15, y + 2, Dark);
        }
        break;
    case ToolDetails:
        c.Fill(1, 1, 15, 3, Mid);
        for (int y = 4; y < 15; y += 3) {
            c.Box(1, y, 3, y + 2, Blue, Blue);
            c.Fill(4, y + 1, 9, y + 2, Dark);
            c.Fill(10, y + 1, 15, y + 2, Mid);
        }
        break;
    case ToolFolder: Folder(c, 0, 0); break;
    case ToolFolderUp:
        Folder(c, 0, 0);
        ArrowUpDown(c, 7, 13, 5, Green);
        break;
    case ToolSendAscii:
        Sheet(c, 0, 0, 10, 13, false);
        c.Polyline({{2, 10}, {5, 3}, {8, 10}}, Dark);
        c.Line(3, 8, 7, 8, Dark);
        ArrowAcross(c, 8, 15, 12, Green);
        break;
    case ToolMessagesOn:
    case ToolMessagesOff:
        c.Box(1, 1, 15, 11, White, Dark);
        // The tail starts on the box's bottom edge at row 10, so it is drawn after the box.
        c.Polyline({{4, 10}, {3, 14}, {8, 10}}, Dark);
        for (int y : {4, 7}) c.Fill(3, y, 13, y + 1, Mid);
        // Both states share the bubble and differ in the mark laid over it: a doubled green tick
        // or a doubled red cross.
        if (number == ToolMessagesOn) {
            c.Polyline({{9, 8}, {11, 12}, {15, 3}}, Green);
            c.Polyline({{9, 9}, {11, 13}, {15, 4}}, Green);
        } else {
            for (int k = 0; k < 2; ++k) c.Line(8, 6 + k, 15, 13 + k, Red), c.Line(15, 6 + k, 8, 13 + k, Red);
        }
        break;
    case ToolRemove:
        for (int k = -1; k <= 1; ++k) c.Line(3 + k, 3, 12 + k, 12, Red), c.Line(12 + k, 3, 3 + k, 12, Red);
        break;
    }
    return c;
}

// One picture: its table entry and its drawing function. The last value of the entry is true in
// just those rows that have a function, so the two must be changed together.
struct Row {
    TerminalPicture Pic;
    Canvas (*Make)(int number);   // null: the window draws it
};

// These adapters give drawers with other parameters the one signature that Row::Make holds. The
// choice is a template argument because a plain function pointer cannot carry a colour or a state
// with it.
template <Canvas (*F)()> Canvas Plain(int) { return F(); }
template <uint32_t Colour> Canvas Kind(int) { return TargetKind(Colour); }
template <bool Net, bool Up> Canvas Link(int) { return Transport(Net, Up); }

// The order here is the order of the public table. Several numbers may share one drawing, as the
// three controller rows do.
const Row Rows[] = {
    {{StatusPictureLinkCut, "link cut: a red cross", false}, nullptr},
    {{StatusPictureLinkUp, "link up: a lightning flash", false}, nullptr},
    {{LaunchPinStrip, "the pin, pushed in and not", true}, Plain<PinStrip>},
    {{ProductPicture, "the product", false}, nullptr},
    {{StatusPictureCommUp, "terminal connected: an OK hand", false}, nullptr},
    {{StatusPictureCommCut, "terminal cut: a warning triangle", false}, nullptr},
    {{TargetPictureTlc, "a main source", true}, Kind<0x3060C0>},
    {{TargetPictureCfg, "a configuration", true}, Kind<0x30A050>},
    {{TargetPictureTlx, "an executable", true}, Kind<0xE08020>},
    {{MakerLogoPicture, "the maker's logo", false}, nullptr},
    {{LinkPictureNetCut, "network, cut", true}, Link<true, false>},
    {{LinkPictureSerialCut, "serial, cut", true}, Link<false, false>},
    {{LinkPictureNetUp, "network, connected", true}, Link<true, true>},
    {{LinkPictureSerialUp, "serial, connected", true}, Link<false, true>},
    {{LaunchPictureDiscover, "a magnifier", true}, Plain<Magnifier40>},
    {{LaunchPictureRemote, "a screen", true}, Plain<Screen40>},
    {{ProgressPictureHost, "the host", true}, Plain<Host>},
    {{ProgressPictureController, "the controller", true}, Plain<Controller>},
    {{ProgressPictureData, "the data on its way", true}, Plain<Data>},
    {{LaunchIconVersion, "a small arrow down", true}, Plain<VersionArrow>},
    {{IconController, "the controller", true}, Plain<Controller>},
    {{IconMovingData, "the data on its way", true}, Plain<Data>},
    {{IconHost, "the host", true}, Plain<Host>},
    {{IconWarning, "a warning sign", true}, Plain<Warning>},
    {{IconDestination, "the controller", true}, Plain<Controller>},
    {{ToolCopy, "two sheets", true}, MakeTool},
    {{ToolSave, "a disk", true}, MakeTool},
    {{ToolClear, "a crossed-out sheet", true}, MakeTool},
    {{ToolEdit, "a pencil", true}, MakeTool},
    {{ToolYtSettings, "sliders, blue", true}, MakeTool},
    {{ToolXySettings, "sliders, green", true}, MakeTool},
    {{ToolGraphHorizontal, "a curve along the time", true}, MakeTool},
    {{ToolGraphVertical, "a curve down the time", true}, MakeTool},
    {{ToolListView, "a table", true}, MakeTool},
    {{ToolXyGraph, "points over two axes", true}, MakeTool},
    {{ToolToController, "an arrow into the controller", true}, MakeTool},
    {{ToolFromController, "an arrow out of the controller", true}, MakeTool},
    {{ToolStart, "a green triangle", true}, MakeTool},
    {{ToolStop, "a red square", true}, MakeTool},
    {{ToolDebug, "a bug", true}, MakeTool},
    {{ToolFind, "a magnifier", true}, MakeTool},
    {{ToolUnpack, "a sheet out of a box", true}, MakeTool},
    {{ToolFileList, "a list of files", true}, MakeTool},
    {{ToolShowFile, "a sheet", true}, MakeTool},
    {{ToolStackUp, "an arrow up", true}, MakeTool},
    {{ToolStackDown, "an arrow down", true}, MakeTool},
    {{ToolBuild, "a hammer", true}, MakeTool},
    {{ToolRefresh, "a round arrow", true}, MakeTool},
    {{ToolLargeIcons, "large squares", true}, MakeTool},
    {{ToolSmallIcons, "small squares", true}, MakeTool},
    {{ToolList, "a list", true}, MakeTool},
    {{ToolDetails, "a list with columns", true}, MakeTool},
    {{ToolFolder, "a folder", true}, MakeTool},
    {{ToolSendAscii, "a letter sent", true}, MakeTool},
    {{ToolMessagesOn, "a message, ticked", true}, MakeTool},
    {{ToolMessagesOff, "a message, crossed out", true}, MakeTool},
    {{ToolRemove, "a red cross", true}, MakeTool},
    {{ToolFolderUp, "a folder with an arrow up", true}, MakeTool},
};

std::vector<TerminalPicture> Table()
{
    std::vector<TerminalPicture> t;
    for (const Row& r : Rows) t.push_back(r.Pic);
    return t;
}
}  // namespace

// Writes an 8-bit RGB PNG held in memory. rgb must hold w * h * 3 bytes, row by row from the top,
// which is how a Canvas stores them.
std::string EncodePng(int w, int h, const std::string& rgb)
{
    std::string raw;
    for (int y = 0; y < h; ++y) {
        // PNG wants a filter byte before each row; 0 means the row is stored unfiltered. A row of
        // 2 pixels thus takes 7 bytes.
        raw += '\0';
        raw.append(rgb, size_t(y * w * 3), size_t(w * 3));
    }
    // compressBound gives the largest size the result can need. compress2 replaces size with the
    // real length, and the string is cut to that below.
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()),
              9);
    z.resize(size);
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    Put32(ihdr, uint32_t(w));
    Put32(ihdr, uint32_t(h));
    // Eight bits per channel, colour type 2 for RGB, then the standard compression and filter
    // methods and no interlacing.
    ihdr += {char(8), char(2), char(0), char(0), char(0)};
    Chunk(out, "IHDR", ihdr);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", "");
    return out;
}

std::span<const TerminalPicture> TerminalPictureTable()
{
    // Built on the first call and kept until the program ends, so the span handed out stays valid.
    static const std::vector<TerminalPicture> table = Table();
    return table;
}

void RegisterTerminalPictures()
{
    // Later calls return at once, so the pictures are drawn and registered a single time.
    static bool done = false;
    if (done) return;
    done = true;
    for (const Row& r : Rows) {
        if (!r.Make) continue;
        // The row's own number is passed on because MakeTool serves many rows and picks its
        // drawing by it; the adapters ignore it.
        Canvas c = r.Make(r.Pic.Number);
        std::string png = EncodePng(c.W, c.H, c.Rgb);
        wlib::RegisterResource(r.Pic.Number, reinterpret_cast<const unsigned char*>(png.data()), png.size());
    }
}
