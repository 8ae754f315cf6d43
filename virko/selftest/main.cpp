// Self-check program of the foundation library: "virko_selftest all" runs
// every quick check; the other commands show one behaviour for a person or a
// script to look at.
#include <cstdio>
#include <cstring>
#include <string>

#include "virko/app.h"
#include "virko/check.h"
#include "virko/memstream.h"
#include "virko/string.h"

namespace {

int failures = 0;

void Expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "virko_selftest: FAILED: %s\n", what);
        failures++;
    }
}

std::string Written(const Streamable* O)
{
    MemoryStream m(64);
    m.Put(O);
    return std::string(reinterpret_cast<const char*>(m.GetBuf()), m.GetSize());
}

int RunAll()
{
    String ab("ab");
    Expect(Written(&ab) == std::string("\x51\x00\x02\x00" "ab\x00", 7), "stored form of String 'ab'");
    String pad("ab");
    pad.Pad(String::jCenter, 6, '*');
    Expect(std::strcmp(pad.c_str(), "**ab**") == 0, "Pad");
    Expect(WildMatch("abc", "a*") == 1 && WildMatch("a", "a**") == 0, "WildMatch");
    Expect(MatchChoice(String("NO"), "1^YES|0^NO|") == 0, "MatchChoice");
    Expect(LoadMsg(800) == "Sunday" && LoadMsg(837) == "Dec", "built-in messages");
    Expect(GetStoreSize(&ab) == 7, "GetStoreSize");
    if (failures == 0)
        std::puts("virko self-check: ok");
    return failures == 0 ? 0 : 1;
}

void Usage()
{
    std::fputs("usage: virko_selftest [all | check-fail | internal-error | put-string TEXT | msg NUMBER]\n", stderr);
}

} // namespace

int main(int argc, char** argv)
{
    const char* cmd = argc < 2 ? "all" : argv[1];
    if (std::strcmp(cmd, "all") == 0)
        return RunAll();
    if (std::strcmp(cmd, "check-fail") == 0) {
        int Index = 3, Top = 3;
        CHECK(Index < Top);
        return 0;
    }
    if (std::strcmp(cmd, "internal-error") == 0) {
        INTERNAL_ERROR("selftest: deliberate internal error");
        return 0;
    }
    if (std::strcmp(cmd, "put-string") == 0 && argc == 3) {
        String s(argv[2]);
        std::string bytes = Written(&s);
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return 0;
    }
    if (std::strcmp(cmd, "msg") == 0 && argc == 3) {
        std::puts(LoadMsg(static_cast<unsigned short>(std::atoi(argv[2]))).c_str());
        return 0;
    }
    Usage();
    return 1;
}
