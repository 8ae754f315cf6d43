// The line index as a large program fills it: records through several growths of its
// room, handed over and refilled as the optimiser does.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compiler/LineIndexTable.h"

namespace tlc::test {
namespace {

TEST(LineIndex, ManyRecordsStayInOrderAndAreFound) {
  constexpr uint32_t N = 200000;  // through several growths of the room
  LineIndexTable T;
  for (uint32_t I = 0; I < N; ++I) {
    T.Add(3 * I, I + 1, I % 7);
    T.Add(3 * I, I + 1, I % 7);      // the same line again: no new record
  }
  ASSERT_EQ(T.Count(), N);
  for (uint32_t I = 0; I < N; I += 997) {
    EXPECT_EQ(T.At(I).Address, 3 * I);
    EXPECT_EQ(T.Find(3 * I + 2).Line, I + 1);
    EXPECT_EQ(T.Find(3 * I).FileIndex, I % 7);
  }
  EXPECT_EQ(T.At(N - 1).Line, N);

  std::vector<LineInfo> Taken = T.Take();
  EXPECT_EQ(T.Count(), 0u);
  ASSERT_EQ(Taken.size(), size_t(N));
  // Refilled with every second record into the exact room reserved for them.
  T.Clear();
  T.Reserve(N / 2);
  for (uint32_t I = 0; I < N; I += 2) T.Add(Taken[I].Address, Taken[I].Line, Taken[I].FileIndex);
  ASSERT_EQ(T.Count(), size_t(N / 2));
  for (uint32_t I = 0; I < N / 2; I += 991) {
    EXPECT_EQ(T.At(I).Address, 6 * I);
    EXPECT_EQ(T.At(I).Line, 2 * I + 1);
  }
  // And once more from empty after the hand-over, past the first room.
  Taken = T.Take();
  for (uint32_t I = 0; I < 70000; ++I) T.Add(I, I + 1, 0);
  EXPECT_EQ(T.Count(), 70000u);
  EXPECT_EQ(T.Find(69999).Line, 70000u);
  EXPECT_EQ(Taken.size(), size_t(N / 2));
}

}  // namespace
}  // namespace tlc::test
