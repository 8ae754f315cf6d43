#include "v560term/main/pictures.h"

#include <cstdint>
#include <zlib.h>

#include "v560term/link/ProgressForm2.h"
#include "wlib/window.h"

namespace {
void Put32(std::string& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) out += char((v >> s) & 0xFF);
}

void Chunk(std::string& out, const char* type, const std::string& data)
{
    Put32(out, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    Put32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

struct Canvas {
    int W, H;
    std::string Rgb;
    Canvas(int w, int h, uint32_t fill) : W(w), H(h)
    {
        for (int i = 0; i < w * h; ++i) Rgb += {char(fill >> 16), char(fill >> 8), char(fill)};
    }
    void Set(int x, int y, uint32_t c)
    {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        size_t i = size_t(y * W + x) * 3;
        Rgb[i] = char(c >> 16);
        Rgb[i + 1] = char(c >> 8);
        Rgb[i + 2] = char(c);
    }
    void Fill(int x0, int y0, int x1, int y1, uint32_t c)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) Set(x, y, c);
    }
    void Frame(int x0, int y0, int x1, int y1, uint32_t c)
    {
        for (int x = x0; x < x1; ++x) Set(x, y0, c), Set(x, y1 - 1, c);
        for (int y = y0; y < y1; ++y) Set(x0, y, c), Set(x1 - 1, y, c);
    }
};

constexpr uint32_t Grey = 0xF0F0F0, Dark = 0x404040, Blue = 0x3060C0, Green = 0x20A040, Yellow = 0xF0C000;

void Register(int number, const Canvas& c)
{
    std::string png = EncodePng(c.W, c.H, c.Rgb);
    wlib::RegisterResource(number, reinterpret_cast<const unsigned char*>(png.data()), png.size());
}
}  // namespace

std::string EncodePng(int w, int h, const std::string& rgb)
{
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        raw.append(rgb, size_t(y * w * 3), size_t(w * 3));
    }
    uLongf size = compressBound(uLong(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()),
              9);
    z.resize(size);
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    Put32(ihdr, uint32_t(w));
    Put32(ihdr, uint32_t(h));
    ihdr += {char(8), char(2), char(0), char(0), char(0)};
    Chunk(out, "IHDR", ihdr);
    Chunk(out, "IDAT", z);
    Chunk(out, "IEND", "");
    return out;
}

// Picture numbers of the file browser's form and the replace questions.
enum : int { BrowserPictureController = 100, BrowserPictureHost = 112, ReplacePictureWarning = 115 };

void RegisterTerminalPictures()
{
    // The host: a monitor on its stand.
    Canvas host(32, 32, Grey);
    host.Fill(3, 4, 29, 22, Dark);
    host.Fill(5, 6, 27, 20, Blue);
    host.Fill(13, 22, 19, 26, Dark);
    host.Fill(8, 26, 24, 28, Dark);
    Register(ProgressPictureHost, host);
    // The controller: a module rack with its lights.
    Canvas ctl(32, 32, Grey);
    ctl.Fill(6, 3, 26, 29, Dark);
    for (int y = 6; y < 26; y += 5) ctl.Fill(9, y, 23, y + 3, 0x909090);
    ctl.Fill(20, 6, 22, 8, Green);
    ctl.Fill(20, 11, 22, 13, Green);
    Register(ProgressPictureController, ctl);
    // The data on its way: a sheet with lines.
    Canvas data(32, 32, Grey);
    data.Fill(9, 5, 24, 27, 0xFFFFFF);
    data.Frame(9, 5, 24, 27, Dark);
    for (int y = 9; y < 25; y += 3) data.Fill(11, y, 22, y + 1, Yellow);
    Register(ProgressPictureData, data);
    // The file browser shows the same host and controller over its two
    // lists; the replace questions show a warning sign.
    Register(BrowserPictureController, ctl);
    Register(BrowserPictureHost, host);
    Canvas warn(32, 32, Grey);
    for (int y = 4; y < 28; ++y) {
        int half = (y - 4) / 2 + 1;
        warn.Fill(16 - half, y, 16 + half, y + 1, Yellow);
    }
    warn.Fill(15, 10, 17, 21, Dark);
    warn.Fill(15, 23, 17, 25, Dark);
    Register(ReplacePictureWarning, warn);
}

void RegisterLaunchPadPictures()
{
    // The pin strip: image 0 pinned (the pin pushed in), image 1 not pinned.
    Canvas pin(28, 12, 0xC0C0C0);
    pin.Fill(3, 5, 11, 7, Dark);
    pin.Fill(9, 2, 11, 10, Dark);
    pin.Fill(16, 2, 18, 10, Dark);
    pin.Fill(18, 4, 25, 8, Dark);
    Register(LaunchPinStrip, pin);
    // The three kinds of target, 124 x 56, each with its colour in a block
    // at the top left: a configuration (green), a source (blue), an
    // executable (orange).
    const struct {
        int Number;
        uint32_t Colour;
    } kinds[] = {{TargetPictureCfg, 0x30A050}, {TargetPictureTlc, 0x3060C0}, {TargetPictureTlx, 0xE08020}};
    for (const auto& k : kinds) {
        Canvas c(124, 56, 0xC0C0C0);
        c.Fill(4, 4, 44, 52, 0xFFFFFF);
        c.Frame(4, 4, 44, 52, Dark);
        c.Fill(8, 8, 40, 24, k.Colour);
        for (int y = 28; y < 50; y += 4) c.Fill(8, y, 40, y + 2, 0x808080);
        Register(k.Number, c);
    }
    // The transport pictures, 40 x 32: network (a cable with a plug) and
    // serial (a connector with pins), grey when cut and green when connected.
    const struct {
        int Number;
        bool Net;
        bool Up;
    } transports[] = {{LinkPictureNetCut, true, false},
                      {LinkPictureSerialCut, false, false},
                      {LinkPictureNetUp, true, true},
                      {LinkPictureSerialUp, false, true}};
    for (const auto& t : transports) {
        Canvas c(40, 32, Grey);
        const uint32_t body = t.Up ? Green : 0x909090;
        if (t.Net) {
            c.Fill(4, 14, 24, 18, Dark);
            c.Fill(24, 8, 36, 24, body);
            c.Frame(24, 8, 36, 24, Dark);
        } else {
            c.Fill(6, 8, 34, 24, body);
            c.Frame(6, 8, 34, 24, Dark);
            for (int x = 10; x < 32; x += 5) c.Fill(x, 13, x + 2, 15, Dark), c.Fill(x + 2, 18, x + 4, 20, Dark);
        }
        Register(t.Number, c);
    }
    // Decorations beside Discover (a magnifier) and Remote Display (a screen).
    Canvas discover(40, 32, Grey);
    discover.Frame(8, 6, 24, 22, Dark);
    discover.Fill(22, 20, 30, 28, Dark);
    Register(LaunchPictureDiscover, discover);
    Canvas screen(40, 32, Grey);
    screen.Fill(6, 4, 34, 24, Dark);
    screen.Fill(8, 6, 32, 22, Blue);
    screen.Fill(16, 24, 24, 28, Dark);
    Register(LaunchPictureRemote, screen);
    // The version button's face.
    // The version button's face: a small arrow down (the list of versions).
    Canvas version(8, 8, Grey);
    for (int row = 0; row < 4; ++row) version.Fill(row, 2 + row, 8 - row, 3 + row, Dark);
    Register(LaunchIconVersion, version);
}
