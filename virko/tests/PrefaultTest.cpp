// Making memory present ahead of use must never change what the memory holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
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

// The warming thread reads the pages it is given while their owner fills them, and lets go
// of a range before it is unmapped: many mappings, more at once than its queue holds, each
// written while queued, checked, withdrawn and unmapped (an unmapped page it still read would
// end the test with a crash). Pieces of one mapping are withdrawn too, from the middle.
TEST(Prefault, WarmingThreadLeavesContentsAndLetsGoBeforeUnmapping)
{
    ASSERT_TRUE(virko::StartWarming());
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (int Round = 0; Round < 20; ++Round) {
        std::vector<std::pair<uint8_t*, size_t>> Maps;
        for (int K = 0; K < 100; ++K) {
            const size_t Size = (1 + (K * 7 + Round) % 40) * Page + (K % 3) * 100;
            void* M = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(M, MAP_FAILED);
            auto* P = static_cast<uint8_t*>(M);
            virko::WarmAhead(P, Size);
            for (size_t I = 0; I < Size; ++I)
                P[I] = Pattern(I + K);
            Maps.emplace_back(P, Size);
        }
        for (size_t K = 0; K < Maps.size(); ++K) {
            auto [P, Size] = Maps[K];
            for (size_t I = 0; I < Size; ++I)
                ASSERT_EQ(P[I], Pattern(I + K)) << "round " << Round << ", mapping " << K << ", byte " << I;
            if (Size > 4 * Page) {
                // The middle first, then the rest.
                virko::StopWarming(P + Page, 2 * Page);
                munmap(P + Page, 2 * Page);
                virko::StopWarming(P, Page);
                virko::StopWarming(P + 3 * Page, Size - 3 * Page);
                munmap(P, Page);
                munmap(P + 3 * Page, Size - 3 * Page);
            } else {
                virko::StopWarming(P, Size);
                munmap(P, Size);
            }
        }
    }
}

} // namespace
