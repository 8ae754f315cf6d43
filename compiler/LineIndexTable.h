// The line index: which code address belongs to which source line of which file.
// Records are kept in ascending address order (code is generated from low to high
// addresses); it becomes the TLX line info section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "virko/prefault.h"

namespace tlc {

class CodeCuts;

struct LineInfo {
  uint32_t Address;    // code address
  uint32_t Line;       // source line, counted from 1
  uint32_t FileIndex;  // index into the file pool
};
static_assert(sizeof(LineInfo) == 12);

class LineIndexTable {
 public:
  // Called for each new source line with the current end of the code: a line that produced
  // no code is replaced by the next one at the same address, and consecutive records never
  // repeat a line of the same file.
  void Add(uint32_t Addr, uint32_t Line, uint32_t File);
  // The record of Addr, or of the last address below it. An address below the first
  // record is a consistency failure.
  const LineInfo& Find(uint32_t Addr) const;
  // Adds Delta to every address above Addr.
  void MoveAddr(uint32_t Addr, int32_t Delta);
  // Removes the records with an address in [Addr, Addr + Count).
  void Delete(uint32_t Addr, uint32_t Count);
  // Delete and MoveAddr for several removed ranges at once.
  void Cut(const CodeCuts& Cuts);
  void Clear() {
    ++Changes;
    Records.clear();
  }
  // Hands the records over; the table is empty afterwards.
  std::vector<LineInfo> Take() {
    ++Changes;
    Present.Forget();
    return std::exchange(Records, {});
  }
  // Takes finished records (ascending addresses, no line of a file repeated by its successor)
  // as the table's contents.
  void Give(std::vector<LineInfo> R) {
    ++Changes;
    Records = std::move(R);
  }
  void Reserve(size_t N) { Records.reserve(N); }
  size_t Count() const { return Records.size(); }
  const LineInfo& At(size_t I) const { return Records.at(I); }
  // The records, Count() of them, in order.
  const LineInfo* Data() const { return Records.data(); }
  // Changes with every change of the records: what was made from them is still theirs while
  // it stays the same.
  uint64_t Version() const { return Changes; }

 private:
  std::vector<LineInfo> Records;
  uint64_t Changes = 0;
  // A record for nearly every source line: Add makes the memory present ahead of the records.
  virko::PresentAhead Present{65536};
  void MakeRoom();
};

extern LineIndexTable LineIndex;

void InitLineIndex();
void DoneLineIndex();

}  // namespace tlc
