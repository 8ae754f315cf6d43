// Making memory present ahead of use must never change what the memory holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "testkit/threads.h"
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

// A fresh mapping of Size bytes given to the warming thread and filled with the pattern
// from Seed on while it is queued; null when it cannot be mapped.
uint8_t* WarmedMapping(size_t Size, size_t Seed)
{
    void* M = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (M == MAP_FAILED)
        return nullptr;
    auto* P = static_cast<uint8_t*>(M);
    virko::WarmAhead(P, Size);
    for (size_t I = 0; I < Size; ++I)
        P[I] = Pattern(I + Seed);
    return P;
}

// The warming thread of one row: started with it and ended with it, so that it does not run
// beside the later rows of the program (their death tests fork beside what runs). Ended, it
// is gone from the process's threads.
class RowsWarmingThread {
public:
    RowsWarmingThread() : Started(virko::StartWarming()) {}
    ~RowsWarmingThread()
    {
        virko::EndWarming();
        EXPECT_TRUE(testkit::NoThreadNamed(WarmingThreadName)) << "the warming thread lives on after its row";
    }
    RowsWarmingThread(const RowsWarmingThread&) = delete;
    RowsWarmingThread& operator=(const RowsWarmingThread&) = delete;

    static constexpr const char* WarmingThreadName = "virko-warming";
    const bool Started;
};

// The warming thread reads the pages it is given while their owner fills them, and lets go
// of a range before it is unmapped: many mappings, more at once than its queue holds, each
// written while queued, checked, withdrawn and unmapped (an unmapped page it still read would
// end the test with a crash). Pieces of one mapping are withdrawn too, from the middle.
TEST(Prefault, WarmingThreadLeavesContentsAndLetsGoBeforeUnmapping)
{
    const RowsWarmingThread Warming;
    ASSERT_TRUE(Warming.Started);
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (int Round = 0; Round < 20; ++Round) {
        std::vector<std::pair<uint8_t*, size_t>> Maps;
        for (int K = 0; K < 100; ++K) {
            const size_t Size = (1 + (K * 7 + Round) % 40) * Page + (K % 3) * 100;
            uint8_t* P = WarmedMapping(Size, K);
            ASSERT_NE(P, nullptr);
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

// The mappings of UnmapLater's test are views of a memory file of their own, so that they can
// be told from every other mapping: a range the thread has unmapped may be mapped again at once
// by someone else in the process. The sanitizers' runtimes do so all the time (ThreadSanitizer
// maps its own bookkeeping into the holes that unmapping leaves), so that a test that only
// asked whether the range is still mapped would fail in their builds although the thread had
// done its work.
const char* const MemoryFileName = "v560-unmap-later";

// A fresh view of Fd's first Size bytes, given to the warming thread and filled with the
// pattern from Seed on while it is queued; null when it cannot be mapped.
uint8_t* WarmedView(int Fd, size_t Size, size_t Seed)
{
    void* M = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0);
    if (M == MAP_FAILED)
        return nullptr;
    auto* P = static_cast<uint8_t*>(M);
    virko::WarmAhead(P, Size);
    for (size_t I = 0; I < Size; ++I)
        P[I] = Pattern(I + Seed);
    return P;
}

// Whether any part of [P, P + Size) is still a view of the memory file (the process's table of
// mappings names the file in each of its views).
bool AnyView(const void* P, size_t Size)
{
    const uintptr_t B = reinterpret_cast<uintptr_t>(P), E = B + Size;
    std::ifstream Maps("/proc/self/maps");
    std::string Line;
    while (std::getline(Maps, Line)) {
        if (Line.find(std::string("/memfd:") + MemoryFileName) == std::string::npos)
            continue;
        unsigned long long From = 0, To = 0;
        if (std::sscanf(Line.c_str(), "%llx-%llx", &From, &To) == 2 && From < E && To > B)
            return true;
    }
    return false;
}

// Waits (at most a minute: the thread may be slow to get a processor) until no part of the
// ranges is a view of the memory file any more.
bool AllGone(const std::vector<std::pair<uint8_t*, size_t>>& Ranges)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        bool Any = false;
        for (auto [P, Size] : Ranges)
            Any = Any || AnyView(P, Size);
        if (!Any)
            return true;
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Mappings handed over are unmapped whole, more of them than the thread's ring holds (those
// go at once), and only they: the pages around one stay mapped with their contents.
TEST(Prefault, UnmapLaterUnmapsTheMappingsHandedOverAndNothingElse)
{
    const RowsWarmingThread Warming;
    ASSERT_TRUE(Warming.Started);
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const int Fd = memfd_create(MemoryFileName, MFD_CLOEXEC);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(ftruncate(Fd, off_t(30 * Page)), 0);
    std::vector<std::pair<uint8_t*, size_t>> Gone;
    for (int K = 0; K < 100; ++K) {
        const size_t Size = (1 + K % 20) * Page;
        uint8_t* P = WarmedView(Fd, Size, K);
        ASSERT_NE(P, nullptr);
        virko::StopWarming(P, Size);
        virko::UnmapLater(P, Size);
        Gone.emplace_back(P, Size);
    }
    EXPECT_TRUE(AllGone(Gone));

    for (int Round = 0; Round < 10; ++Round) {
        const size_t Size = 30 * Page;
        uint8_t* P = WarmedView(Fd, Size, Round);
        ASSERT_NE(P, nullptr);
        // The middle third goes; the thirds around it are the owner's still.
        virko::StopWarming(P + 10 * Page, 10 * Page);
        virko::UnmapLater(P + 10 * Page, 10 * Page);
        ASSERT_TRUE(AllGone({{P + 10 * Page, 10 * Page}}));
        ASSERT_TRUE(AnyView(P, Page));
        ASSERT_TRUE(AnyView(P + 29 * Page, Page));
        for (size_t I = 0; I < Size; ++I) {
            if (I == 10 * Page)
                I = 20 * Page;
            ASSERT_EQ(P[I], Pattern(I + Round)) << "round " << Round << ", byte " << I;
        }
        virko::StopWarming(P, Size);
        munmap(P, 10 * Page);
        munmap(P + 20 * Page, 10 * Page);
    }
    close(Fd);
}

// Ending the thread: it is gone from the process when EndWarming returns, a mapping still
// queued to be unmapped is unmapped by then, and the calls go on without the thread (a mapping
// handed over is unmapped at once) until it is started again. A large mapping given to the
// thread first keeps it busy, so that what follows is still queued at the end.
TEST(Prefault, EndedWarmingThreadIsGoneAndLeavesNothingQueued)
{
    const size_t Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t Busy = size_t(64) << 20, Size = 4 * Page;
    const int Fd = memfd_create(MemoryFileName, MFD_CLOEXEC);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(ftruncate(Fd, off_t(Size)), 0);
    for (int Round = 0; Round < 3; ++Round) {
        SCOPED_TRACE("round " + std::to_string(Round));
        const RowsWarmingThread Warming;
        ASSERT_TRUE(Warming.Started);
        EXPECT_EQ(testkit::ThreadsNamed(RowsWarmingThread::WarmingThreadName), 1);
        void* Ahead = mmap(nullptr, Busy, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(Ahead, MAP_FAILED);
        virko::WarmAhead(Ahead, Busy);
        std::vector<std::pair<uint8_t*, size_t>> Queued;
        for (int K = 0; K < 20; ++K) {
            uint8_t* P = WarmedView(Fd, Size, K);
            ASSERT_NE(P, nullptr);
            virko::StopWarming(P, Size);
            virko::UnmapLater(P, Size);
            Queued.emplace_back(P, Size);
        }
        virko::EndWarming();
        EXPECT_TRUE(testkit::NoThreadNamed(RowsWarmingThread::WarmingThreadName));
        for (auto [P, Bytes] : Queued)
            EXPECT_FALSE(AnyView(P, Bytes)) << "a mapping handed over is still mapped after the end";

        uint8_t* P = WarmedView(Fd, Size, 99);
        ASSERT_NE(P, nullptr);
        for (size_t I = 0; I < Size; ++I)
            ASSERT_EQ(P[I], Pattern(I + 99)) << I;
        virko::StopWarming(P, Size);
        virko::UnmapLater(P, Size);
        EXPECT_FALSE(AnyView(P, Size)) << "without the thread a mapping handed over is unmapped at once";
        virko::StopWarming(Ahead, Busy);
        munmap(Ahead, Busy);
    }
    close(Fd);
}

} // namespace
