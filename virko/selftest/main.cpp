// Self-check program of the foundation library: "virko_selftest all" runs
// every quick check; the other commands show one behaviour for a person or a
// script to look at.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "virko/app.h"
#include "virko/check.h"
#include "virko/memcheck.h"
#include "virko/MemPool.h"
#include "virko/memstream.h"
#include "virko/stdoutcheck.h"
#include "virko/String.h"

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

class IntRing : public CircularBuffer<int, 32> {
};

void CircularBufferCheck()
{
    IntRing r;
    for (int i = 0; i < 40; i++)
        r.Put(i, 1);
    Expect(r.GetCount() == 31 && r.Get() == 0, "circular buffer holds 31 of 32");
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

    MemoryStream bits(16);
    bits.WriteBits(5, 3);
    bits.WriteBits(1, 1);
    bits.FlushBits();
    Expect(bits.GetSize() == 1 && bits.GetBuf()[0] == 13, "bit groups");

    MemoryStream hostile(16);
    const unsigned char badString[] = {81, 0, 0xFF, 0xFF, 'a'};
    hostile.Write(badString, sizeof badString);
    hostile.Seek(0);
    Streamable* o = hostile.Get();
    Expect(hostile.GetStatus() == stReadError, "a stored length past the end is a read error");
    delete o;

    MemPool<int> pool(16);
    for (int i = 0; i < 17; i++)
        pool.Alloc(1);
    Expect(pool.GetLimit() == 32, "pool growth");

    CircularBufferCheck();
    if (failures == 0)
        std::puts("virko self-check: ok");
    return failures == 0 ? 0 : 1;
}

// Blocks kept where the compiler cannot see them, so that no allocation is
// optimised away.
void* volatile Kept[4];

// Memory checker demonstrations (run with the VIRKO_MEM* variables set).
int MemCommand(const char* cmd, int argc, char** argv)
{
    if (std::strcmp(cmd, "mem-leak") == 0) {
        char* p = new char[10];
        std::memcpy(p, "leaked!!!", 10);
        Kept[0] = p;
        Kept[1] = new char[20];
        delete[] static_cast<char*>(Kept[1]);
        return 0;
    }
    bool overrunThenNew = std::strcmp(cmd, "mem-overrun-new") == 0;
    if (overrunThenNew || std::strcmp(cmd, "mem-overrun") == 0) {
        Kept[0] = new char[8];
        static_cast<char*>(Kept[0])[8] = 'x';   // one byte past the block, onto its guard
        if (overrunThenNew)
            Kept[1] = new char[1];   // validation finds it here
        delete[] static_cast<char*>(Kept[0]);
        return 0;
    }
    if (std::strcmp(cmd, "mem-double-free") == 0) {
        Kept[0] = new int(1);
        delete static_cast<int*>(Kept[0]);
        delete static_cast<int*>(Kept[0]);
        return 0;
    }
    if (std::strcmp(cmd, "mem-unknown") == 0) {
        static int notFromNew;
        Kept[1] = new int(0);
        Kept[0] = &notFromNew;
        delete static_cast<int*>(Kept[0]);
        return 0;
    }
    if (std::strcmp(cmd, "mem-fill") == 0) {
        unsigned char* p = new unsigned char[4];
        Kept[0] = p;
        std::printf("%02X %02X %02X %02X\n", p[0], p[1], p[2], p[3]);
        p[0] = 'a';
        delete[] p;   // with VIRKO_MEMDONTFREE the filled block stays listed
        return 0;
    }
    if (std::strcmp(cmd, "mem-null-delete") == 0) {
        Kept[1] = new int(0);
        Kept[0] = nullptr;
        ::operator delete(Kept[0]);   // a delete expression would skip the call for null
        return 0;
    }
    if (std::strcmp(cmd, "mem-prefault") == 0 || std::strcmp(cmd, "mem-prefault-thread") == 0) {
        // Blocks from small to larger than the heap's steps, written, checked and freed while
        // the heap grows in prefaulted steps, made present here or by the warming thread.
        MemCheckPrefaultHeap(std::strcmp(cmd, "mem-prefault-thread") == 0);
        std::vector<std::pair<unsigned char*, size_t>> blocks;
        // Enough for many more heap steps than the warming thread queues at once.
        const size_t count = std::strcmp(cmd, "mem-prefault-thread") == 0 ? 30000 : 3000;
        for (size_t i = 0; i < count; i++) {
            size_t size = i % 100 == 99 ? 300000 : 1 + (i * 37) % 5000;
            auto* p = new unsigned char[size];
            for (size_t j = 0; j < size; j++)
                p[j] = static_cast<unsigned char>(i + j);
            blocks.emplace_back(p, size);
            if (i % 3 == 2) {   // some go again, so that later ones reuse their room
                delete[] blocks[i / 2].first;
                blocks[i / 2].first = nullptr;
            }
        }
        size_t bad = 0;
        for (size_t i = 0; i < blocks.size(); i++) {
            if (!blocks[i].first)
                continue;
            for (size_t j = 0; j < blocks[i].second; j++)
                bad += blocks[i].first[j] != static_cast<unsigned char>(i + j);
            delete[] blocks[i].first;
        }
        std::printf("%zu bad bytes\n", bad);
        return 0;
    }
    if (std::strcmp(cmd, "mem-many") == 0 && argc == 3) {
        int n = std::atoi(argv[2]);
        for (int i = 0; i < n; i++)
            Kept[i % 4] = new char[1];
        std::printf("%u\n", MemCheckTableCapacity());
        return 0;
    }
    return -1;
}

void Usage()
{
    std::fputs("usage: virko_selftest [all | check-fail | internal-error | put-string TEXT | msg NUMBER |\n"
               "                      mem-leak | mem-overrun | mem-overrun-new | mem-double-free | mem-unknown |\n"
               "                      mem-fill | mem-null-delete | mem-prefault | mem-many N]\n",
               stderr);
}

} // namespace

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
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
    if (std::strncmp(cmd, "mem-", 4) == 0) {
        int r = MemCommand(cmd, argc, argv);
        if (r >= 0)
            return r;
    }
    Usage();
    return 1;
}
