#include "compiler/LineIndexTable.h"

#include <algorithm>

#include "compiler/check.h"
#include "compiler/codemove.h"

namespace tlc {

LineIndexTable LineIndex;

void InitLineIndex() { LineIndex.Clear(); }
void DoneLineIndex() { LineIndex.Clear(); }

void LineIndexTable::Add(uint32_t Addr, uint32_t Line, uint32_t File) {
  ++Changes;
  if (!Records.empty()) {
    LineInfo& Last = Records.back();
    if (Last.Address == Addr) {
      Last.Line = Line;
      Last.FileIndex = File;
      return;
    }
    if (Last.Line == Line && Last.FileIndex == File) return;
  }
  if (Present.Due(Records.data(), Records.size() * sizeof(LineInfo))) MakeRoom();
  Records.push_back({Addr, Line, File});
}

void LineIndexTable::MakeRoom() {
  // The room starts at 4096 records and doubles.
  constexpr size_t FIRST_ROOM = 4096;
  if (Records.size() == Records.capacity()) Records.reserve(std::max(FIRST_ROOM, 2 * Records.capacity()));
  Present.Reach(Records.data(), Records.size() * sizeof(LineInfo), Records.capacity() * sizeof(LineInfo));
}

const LineInfo& LineIndexTable::Find(uint32_t Addr) const {
  int32_t Lo = 0, Hi = static_cast<int32_t>(Records.size()) - 1;
  while (Lo <= Hi) {
    int32_t Mid = (Lo + Hi) / 2;
    uint32_t A = Records[Mid].Address;
    if (A == Addr) return Records[Mid];
    if (A < Addr) Lo = Mid + 1; else Hi = Mid - 1;
  }
  TLC_CHECK(Lo > 0 && Lo <= static_cast<int32_t>(Records.size()), "lineindex");
  return Records[Lo - 1];
}

// The records are in ascending address order: the ones a move or a removal touches are found
// by a binary search instead of a walk from the first record.
void LineIndexTable::MoveAddr(uint32_t Addr, int32_t Delta) {
  ++Changes;
  auto Above = std::upper_bound(Records.begin(), Records.end(), Addr,
                                [](uint32_t A, const LineInfo& R) { return A < R.Address; });
  for (auto It = Above; It != Records.end(); ++It)
    It->Address = static_cast<uint32_t>(static_cast<int64_t>(It->Address) + Delta);
}

void LineIndexTable::Cut(const CodeCuts& Cuts) {
  ++Changes;
  size_t To = 0;
  for (const LineInfo& R : Records) {
    // A record in removed code moves to where the code after the removal begins: its line
    // goes on there unless a later record starts at the same place.
    const bool Gone = Cuts.Removed(int32_t(R.Address));
    const uint32_t A = uint32_t(Gone ? Cuts.Follow(int32_t(R.Address)) : Cuts.Shift(int32_t(R.Address)));
    while (To && Records[To - 1].Address == A) --To;
    if (To && Records[To - 1].Line == R.Line && Records[To - 1].FileIndex == R.FileIndex) continue;
    LineInfo& Kept = Records[To++];
    Kept = R;
    Kept.Address = A;
  }
  Records.resize(To);
}

void LineIndexTable::Delete(uint32_t Addr, uint32_t Count) {
  ++Changes;
  const uint64_t End = static_cast<uint64_t>(Addr) + Count;
  auto First = std::lower_bound(Records.begin(), Records.end(), Addr,
                                [](const LineInfo& R, uint32_t A) { return R.Address < A; });
  auto Last = std::lower_bound(First, Records.end(), End,
                               [](const LineInfo& R, uint64_t E) { return R.Address < E; });
  if (First == Last) return;
  // A line whose first code goes keeps a record at the first code that remains of it: the
  // last record in the range moves to its end, unless a record begins there (its line has no
  // code left) or it would repeat the line of the record before it.
  auto Moved = Last - 1;
  const bool NextAtEnd = Last != Records.end() && Last->Address == End;
  const bool Repeats = First != Records.begin() && (First - 1)->Line == Moved->Line &&
                       (First - 1)->FileIndex == Moved->FileIndex;
  if (!NextAtEnd && !Repeats) {
    Moved->Address = static_cast<uint32_t>(End);
    Records.erase(First, Moved);
  } else {
    Records.erase(First, Last);
  }
}

}  // namespace tlc
