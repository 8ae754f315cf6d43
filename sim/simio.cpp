/*
 * Converts port values between text, doubles and the classic float word, and ties a Controller to
 * the program's standard streams. ServeConfigSource replaces the controller's ports with those of
 * a compiled source. A detached thread feeds lines from standard input to ControlLine, which sets
 * values or error codes by port name, while an observer formats the I/O requests. Answers and
 * request lines both leave through PrintLine, whose shared lock keeps lines from different threads
 * whole.
 */
#include "sim/simio.h"

#include "sim/simcfg.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace sim {

namespace {
std::mutex& OutLock()
{
    static std::mutex m;
    return m;
}

void PrintLine(const std::string& Line)
{
    std::lock_guard<std::mutex> g(OutLock());
    std::fputs((Line + "\n").c_str(), stdout);
    std::fflush(stdout);
}
} // namespace

// Positive values are stored as (1 + f) * 2^e and negative ones as (-2 + f) * 2^e, so -1.5 has e =
// 0, s = 1, f = 0.5 and becomes 0x00C00000. Exactly -1 has no fraction below 1 at e = 0, so it is
// taken as -2 * 2^-1 and becomes 0xFF800000. NaN and infinities become the zero word.
uint32_t ClassicFromDouble(double V)
{
    if (V == 0 || !std::isfinite(V))
        return 0x80000000u;
    int ex = 0;
    double a = std::frexp(std::fabs(V), &ex); // |V| = a * 2^ex, a in [0.5, 1)
    int e = ex - 1;
    double m = 2 * a;                          // [1, 2)
    uint32_t s = 0;
    double frac;
    if (V > 0) {
        frac = m - 1;                          // value = (1 + f) 2^e
    } else if (m == 1) {
        s = 1;                                 // -2^e = -2 * 2^(e-1)
        frac = 0;
        e -= 1;
    } else {
        s = 1;
        frac = 2 - m;                          // value = (-2 + f) 2^e
    }
    double f = std::round(frac * 8388608.0);
    // A carry moves the exponent away from zero for positive values, since 1 + 1 is 2^1, but down
    // for negative ones, since -2 + 1 is -1, that is -2 * 2^-1.
    if (f >= 8388608.0) {                      // rounded up to the next power of two
        f = 0;
        e += s ? -1 : 1;
    }
    if (e > 127)
        e = 127;
    // Exponent -128 is reserved for zero, so smaller magnitudes collapse to that word.
    if (e < -127)
        return 0x80000000u;
    return (uint32_t(uint8_t(int8_t(e))) << 24) | (s << 23) | uint32_t(f);
}

double ClassicToDouble(uint32_t W)
{
    int e = int8_t(uint8_t(W >> 24));
    // Without this test 0x80000000 would read as 2^-128 instead of zero.
    if (e == -128)
        return 0;
    double f = double(W & 0x7FFFFF) / 8388608.0;
    double m = (W & 0x800000) ? -2 + f : 1 + f;
    return std::ldexp(m, e);
}

bool PortWord(const std::string& Text, char Kind, uint32_t& Word)
{
    if (Text.empty())
        return false;
    char* end = nullptr;
    // For an analog port "2.5" becomes 0x01200000, while "3" has no point and stays the raw word
    // 3.
    if (Kind == 'A' || Kind == 'a') {
        // Raw words stay as they were given: hexadecimal or a whole number.
        if (Text.find('.') != std::string::npos) {
            double v = std::strtod(Text.c_str(), &end);
            if (*end)
                return false;
            Word = ClassicFromDouble(v);
            return true;
        }
    }
    // Base 0 takes "0x10" as 16 and "010" as 8. Trailing characters and values over 32 bits are
    // refused, and Word is then left untouched.
    unsigned long long v = std::strtoull(Text.c_str(), &end, 0);
    if (*end || v > 0xFFFFFFFFull)
        return false;
    Word = uint32_t(v);
    return true;
}

bool ServeConfigSource(const std::string& File, Controller& Core, std::string& Error)
{
    std::vector<uint8_t> image;
    if (!CompileConfig(File, image, Error))
        return false;
    std::vector<std::pair<std::string, char>> ports;
    if (!ConfigPorts(image.data(), image.size(), ports)) {
        Error = File + ": the compiled configuration names no ports that can be read";
        return false;
    }
    // Both steps that can fail are done by now, so an error leaves the controller's files and
    // ports as they were.
    Core.PutFile("sys:default.cfg", Bytes(image.begin(), image.end()));
    Core.ClearPorts();
    // Analog ports start at the converted zero because the raw word 0 means 1.0 in this format.
    for (const auto& [name, kind] : ports)
        Core.AddPort(name, kind, kind == 'A' || kind == 'a' ? ClassicFromDouble(0) : 0);
    return true;
}

void LogIORequests(Controller& Core)
{
    Core.SetIOObserver([](uint8_t Code, const std::string& Name, uint32_t Value) {
        char line[128];
        switch (Code) {
        case 0x0F: std::snprintf(line, sizeof line, "io GetAI %s", Name.c_str()); break;
        case 0x10: std::snprintf(line, sizeof line, "io SetAO %s %.6f", Name.c_str(), ClassicToDouble(Value)); break;
        case 0x11: std::snprintf(line, sizeof line, "io GetDI %s", Name.c_str()); break;
        case 0x12: std::snprintf(line, sizeof line, "io SetDO %s %u", Name.c_str(), Value); break;
        case 0x13: std::snprintf(line, sizeof line, "io ModuleInit %s", Name.c_str()); break;
        default: std::snprintf(line, sizeof line, "io InitAll"); break;
        }
        PrintLine(line);
    });
}

std::string ControlLine(const std::string& Line, Controller& Core, Server& Srv)
{
    std::istringstream in(Line);
    std::string cmd, name, value, more;
    in >> cmd >> name >> value >> more;
    if (cmd == "disconnect" && name.empty()) {
        Srv.SetRefusing(true);
        return "ok disconnect";
    }
    if (cmd == "connect" && name.empty()) {
        Srv.SetRefusing(false);
        return "ok connect";
    }
    if ((cmd == "set" || cmd == "hwerror") && !value.empty() && more.empty()) {
        char kind = Core.PortKind(name);
        if (!kind)
            return "error no port " + name;
        uint32_t word = 0;
        // An error code is parsed as kind 'D', so it stays a whole number even when the port is
        // analog.
        if (!PortWord(value, cmd == "set" ? kind : 'D', word))
            return "error bad value " + value;
        bool ok = cmd == "set" ? Core.SetPortValue(name, word) : Core.SetPortHWError(name, word);
        return ok ? "ok " + cmd + " " + name : "error no port " + name;
    }
    return "error unknown line: " + Line;
}

void StartControlInput(Controller& Core, Server& Srv)
{
    // The thread is detached and keeps references, so Core and Srv must outlive it. Blank lines
    // and those starting with '#' get no answer.
    std::thread([&Core, &Srv] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            PrintLine(ControlLine(line, Core, Srv));
        }
    }).detach();
}

} // namespace sim
