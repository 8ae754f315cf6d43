// Making memory present ahead of use must never change what the memory holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "virko/prefault.h"

namespace {

uint8_t Pattern(size_t I) { return static_cast<uint8_t>(I * 131 + 7); }

// Ranges of a block: empty, inside one page, across page bounds at unaligned ends, all of it.
struct Range {
    size_t From, Len;
};

TEST(Prefault, KeepsTheContentsOfHeapAndMappedBlocks)
{
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t Size : {size_t(100), 3 * Page + 17, size_t(1) << 20}) {
        std::vector<uint8_t> Block(Size);
        for (size_t I = 0; I < Size; ++I)
            Block[I] = Pattern(I);
        const Range Ranges[] = {{0, 0}, {1, 10}, {Size / 3, Size / 2}, {Size - 1, 1}, {0, Size}};
        for (const Range& R : Ranges) {
            virko::PrefaultWrite(Block.data() + R.From, R.Len);
            for (size_t I = 0; I < Size; ++I)
                ASSERT_EQ(Block[I], Pattern(I)) << "size " << Size << ", range " << R.From << "+" << R.Len << ", byte " << I;
        }
    }
}

TEST(Prefault, FreshPagesReadAsZerosAndStayWritable)
{
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE)), Size = 16 * Page;
    void* M = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(M, MAP_FAILED);
    auto* P = static_cast<uint8_t*>(M);
    P[5 * Page + 3] = 0x5A;
    virko::PrefaultWrite(P + Page + 100, 8 * Page);   // partly the written page, partly fresh ones
    for (size_t I = 0; I < Size; ++I)
        ASSERT_EQ(P[I], I == 5 * Page + 3 ? 0x5A : 0) << I;
    std::memset(P, 0xA5, Size);
    virko::PrefaultWrite(P, Size);
    for (size_t I = 0; I < Size; ++I)
        ASSERT_EQ(P[I], 0xA5) << I;
    munmap(M, Size);
}

} // namespace
