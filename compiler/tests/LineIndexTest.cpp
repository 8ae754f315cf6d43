// The line index as a large program fills it: records through several growths of its
// room, handed over and refilled as the optimiser does.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compiler/LineIndexTable.h"
#include "compiler/codemove.h"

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


// Code removed as DeleteCode removes it (Delete, then the addresses above move down) or in
// one go (Cut): a line whose first code goes keeps a record at the first code that remains of
// it, so an address in that code is still found on its own line.
struct Rec {
  uint32_t Address, Line;
  bool operator==(const Rec&) const = default;
};
std::vector<Rec> Records(const LineIndexTable& T) {
  std::vector<Rec> R;
  for (size_t I = 0; I < T.Count(); ++I) R.push_back({T.At(I).Address, T.At(I).Line});
  return R;
}
LineIndexTable Filled(const std::vector<Rec>& R) {
  LineIndexTable T;
  for (const Rec& X : R) T.Add(X.Address, X.Line, 0);
  return T;
}

TEST(LineIndex, RemovedCodeLeavesItsLineAtTheCodeThatRemains) {
  struct Case {
    const char* What;
    std::vector<Rec> Before;
    uint32_t Addr, Count;
    std::vector<Rec> After;
  };
  const Case Cases[] = {
      {"a line without code left goes", {{8, 1}, {10, 2}, {12, 3}, {14, 4}}, 10, 4, {{8, 1}, {10, 4}}},
      {"the line's first code goes, the rest stays", {{8, 1}, {10, 2}, {16, 3}}, 10, 3, {{8, 1}, {10, 2}, {13, 3}}},
      {"of several lines in the range the last goes on",
       {{0, 1}, {2, 2}, {4, 3}, {10, 4}}, 2, 4, {{0, 1}, {2, 3}, {6, 4}}},
      {"at the end of the code, where the line's code follows", {{0, 1}, {4, 2}}, 4, 2, {{0, 1}, {4, 2}}},
      {"code in the middle of a line", {{0, 1}, {4, 2}, {12, 3}}, 6, 2, {{0, 1}, {4, 2}, {10, 3}}},
  };
  for (const Case& C : Cases) {
    LineIndexTable T = Filled(C.Before);
    T.Delete(C.Addr, C.Count);
    T.MoveAddr(C.Addr, -int32_t(C.Count));
    EXPECT_EQ(Records(T), C.After) << C.What;
  }
  // An address of the code that remained of line 2 is found on line 2.
  LineIndexTable T = Filled({{8, 1}, {10, 2}, {16, 3}});
  T.Delete(10, 3);
  T.MoveAddr(10, -3);
  EXPECT_EQ(T.Find(11).Line, 2u);

  // Two ranges at once: [2, 4) takes line 2's first code, [8, 10) all of line 4's beginning.
  LineIndexTable U = Filled({{0, 1}, {2, 2}, {5, 3}, {8, 4}, {12, 5}});
  U.Cut(CodeCuts({{2, 2}, {8, 2}}));
  EXPECT_EQ(Records(U), (std::vector<Rec>{{0, 1}, {2, 2}, {3, 3}, {6, 4}, {8, 5}}));
  // A line all of whose code goes leaves no record where the next line begins.
  LineIndexTable V = Filled({{0, 1}, {2, 2}, {4, 3}});
  V.Cut(CodeCuts({{2, 2}}));
  EXPECT_EQ(Records(V), (std::vector<Rec>{{0, 1}, {2, 3}}));
}

}  // namespace
}  // namespace tlc::test
