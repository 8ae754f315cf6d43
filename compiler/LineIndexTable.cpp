#include "compiler/LineIndexTable.h"

#include "compiler/check.h"
#include "compiler/codemove.h"

namespace tlc {

LineIndexTable LineIndex;

void InitLineIndex() { LineIndex.Clear(); }
void DoneLineIndex() { LineIndex.Clear(); }

void LineIndexTable::Add(uint32_t Addr, uint32_t Line, uint32_t File) {
  if (!Records.empty()) {
    LineInfo& Last = Records.back();
    if (Last.Address == Addr) {
      Last.Line = Line;
      Last.FileIndex = File;
      return;
    }
    if (Last.Line == Line && Last.FileIndex == File) return;
  }
  Records.push_back({Addr, Line, File});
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

void LineIndexTable::MoveAddr(uint32_t Addr, int32_t Delta) {
  for (LineInfo& R : Records)
    if (R.Address > Addr) R.Address = static_cast<uint32_t>(static_cast<int64_t>(R.Address) + Delta);
}

void LineIndexTable::Cut(const CodeCuts& Cuts) {
  size_t To = 0;
  for (const LineInfo& R : Records) {
    if (Cuts.Removed(int32_t(R.Address))) continue;
    LineInfo& Kept = Records[To++];
    Kept = R;
    Kept.Address = uint32_t(Cuts.Shift(int32_t(R.Address)));
  }
  Records.resize(To);
}

void LineIndexTable::Delete(uint32_t Addr, uint32_t Count) {
  size_t First = 0;
  while (First < Records.size() && Records[First].Address < Addr) ++First;
  size_t Last = First;
  while (Last < Records.size() && Records[Last].Address < static_cast<uint64_t>(Addr) + Count) ++Last;
  Records.erase(Records.begin() + First, Records.begin() + Last);
}

}  // namespace tlc
