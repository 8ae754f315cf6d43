// The code addresses of the compiler listing's lines while the code moves under them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tlc {

// One address for each source line in the order the lines were read: each is the end of the
// code when its line was read, and follows the code's moves (see AddCodeMoveListener) until
// Fix. A move changes all addresses above a point, which lie in one run of lines to the end;
// they are kept as differences between neighbours in a Fenwick tree, so that a move changes
// one or two differences and finds them by a search, whatever the number of lines behind it.
// A removal leaves the lines of the removed code at one address: their differences become 0,
// and a difference that is 0 stays 0, since a move never falls between two lines of the same
// address. So each difference is cleared at most once over the whole compilation.
class LineAddresses {
 public:
  void Clear() {
    Tree.clear();
    Total = 0;
    Fixed = false;
  }
  size_t Count() const { return Tree.size(); }
  // A line read with the code ending at Addr (no address below the last one's): its number.
  uint32_t Add(uint32_t Addr) {
    const size_t I = Tree.size() + 1;  // the tree counts from 1
    // Node I holds the differences of lines I - Low(I) to I - 1: the new one and the sums of the
    // nodes below it, a step or two for most lines.
    int64_t Node = int64_t(Addr) - Total;
    for (size_t J = I - 1; J > I - Low(I); J -= Low(J)) Node += Tree[J - 1];
    Tree.push_back(Node);
    Total = Addr;
    return static_cast<uint32_t>(I - 1);
  }
  // A code move (see AddCodeMoveListener): Delta > 0 words inserted at Addr, or -Delta words
  // removed that end at Addr (inclusive).
  void Move(int32_t Addr, int32_t Delta) {
    if (Fixed || Tree.empty()) return;
    if (Delta > 0) {
      // An address above the insertion point moves up with the code.
      Change(Above(Addr), Delta);
      return;
    }
    // Words Low + 1 to Addr are gone: an address above them moves down, one inside them is
    // left where the code that followed them now begins.
    const int64_t Low = int64_t(Addr) + Delta;
    const size_t First = Above(Low), Behind = Above(Addr);
    if (First == Behind) {
      Change(Behind, Delta);
      return;
    }
    const int64_t BehindWas = Behind < Count() ? At(Behind) : 0;
    for (size_t I = First;;) {
      const int64_t V = At(I);
      const size_t Next = Above(V);
      if (Next >= Behind) break;
      Change(Next, V - At(Next));
      I = Next;
    }
    Change(First, Low + 1 - At(First));
    if (Behind < Count()) Change(Behind, BehindWas + Delta - At(Behind));
  }
  // The addresses stay as they are from here on.
  void Fix() { Fixed = true; }
  // Every address in line order; the tree is used up.
  std::vector<uint32_t> Take() {
    const size_t N = Tree.size();
    for (size_t I = N; I >= 1; --I)
      if (I + Low(I) <= N) Tree[I + Low(I) - 1] -= Tree[I - 1];
    std::vector<uint32_t> R(N);
    int64_t V = 0;
    for (size_t I = 0; I < N; ++I) R[I] = static_cast<uint32_t>(V += Tree[I]);
    Clear();
    return R;
  }

 private:
  static size_t Low(size_t I) { return I & (~I + 1); }
  // The sum of the first N differences: the address of line N - 1.
  int64_t Prefix(size_t N) const {
    int64_t S = 0;
    for (; N > 0; N -= Low(N)) S += Tree[N - 1];
    return S;
  }
  int64_t At(size_t Line) const { return Prefix(Line + 1); }
  // The first line whose address is above V.
  size_t Above(int64_t V) const {
    size_t Pos = 0;
    size_t Step = 1;
    while (Step * 2 <= Tree.size()) Step *= 2;
    for (; Step > 0; Step /= 2)
      if (Pos + Step <= Tree.size() && Tree[Pos + Step - 1] <= V) {
        Pos += Step;
        V -= Tree[Pos - 1];
      }
    return Pos;
  }
  // The addresses from Line on change by Delta.
  void Change(size_t Line, int64_t Delta) {
    if (Line >= Tree.size() || Delta == 0) return;
    for (size_t I = Line + 1; I <= Tree.size(); I += Low(I)) Tree[I - 1] += Delta;
    Total += Delta;
  }
  std::vector<int64_t> Tree;
  int64_t Total = 0;  // the last line's address
  bool Fixed = false;
};

}  // namespace tlc
