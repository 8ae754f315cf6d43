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
}
