// Code moves: deleting code, opening room in it and copying it (INLINE expansion) while
// every code address stays right: jump, call and loop arguments, CASE table entries and
// other code addresses held in data, signal stubs, function entry addresses, line records
// and the file ranges of the file pool.
//
// The code is compiled in one pass and operands are often inserted in front of code that was
// generated later, so these moves happen many times per statement. Instead of walking the
// whole code segment for each move, an index keeps every place that holds a code address,
// ordered by the address it holds, and the instructions that hold one, ordered by position;
// a move near the end of the code then touches only the few references around it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tlc {

class DataSegment;
class FuncEntry;

// Code addresses above this limit are placeholders of FORWARD functions (handed out counting
// down from the largest signed 32-bit value by the forward manager, which lowers the limit)
// and never move with the code.
extern int32_t CodeAddrLimit;

// Links to the tables of other parts of the compiler that hold code addresses.
struct CodeGenLinks {
  // Adds Delta to the entry address of every level whose entry lies in the code and above Addr
  // (default: the symbol table's MoveFuncAddr).
  void (*MoveFuncAddr)(int32_t Addr, int32_t Delta) = nullptr;
  // The code entry address of a function for the signal stubs (default: its EntryAddr).
  int32_t (*FuncEntryAddr)(const FuncEntry* Func) = nullptr;
};
extern CodeGenLinks CodeLinks;

// Words removed from the code in one go, as if by DeleteCode for each range in the order
// given: ranges [Addr, Addr + Count), disjoint, in the addresses from before the removal.
// Answers where an address ends up.
struct CodeRange {
  uint32_t Addr;
  uint32_t Count;
};
class CodeCuts {
 public:
  explicit CodeCuts(const std::vector<CodeRange>& InGivenOrder);
  // The ranges by address.
  const std::vector<CodeRange>& Ranges() const { return List; }
  // The ranges in the given order, each at its address as moved by the ones before it: what
  // DeleteCode is called with when they are removed one by one.
  const std::vector<CodeRange>& OneByOne() const { return Turns; }
  // Words of the ranges that end at or below V.
  int32_t RemovedBelow(int32_t V) const;
  // V lies in a removed range.
  bool Removed(int32_t V) const;
  // The index (by address) of the range holding V; V must lie in one.
  size_t RangeOf(int32_t V) const;
  // Words of the ranges below range K (by address) removed before it in the given order.
  int32_t RemovedBefore(size_t K) const { return Before[K]; }
  // An address that keeps its number unless code below it goes (an entry address, a file's
  // range): moved down by the words removed below it. One inside a removed range (not at its
  // start) belongs to removed code; it gets what the removals one by one would give it.
  int32_t Shift(int32_t V) const;
  // An address that follows the code: as Shift, but one inside a removed range is left where
  // that range began, where the code that followed it now starts.
  int32_t Follow(int32_t V) const;

 private:
  size_t Above(int32_t V) const;  // the first range (by address) that ends above V
  std::vector<CodeRange> List, Turns;
  std::vector<int64_t> Ends;    // Addr + Count of each range
  std::vector<int64_t> Sums;    // Sums[i]: words of the ranges before range i
  std::vector<int32_t> Before;  // RemovedBefore
};

// Holders of code addresses outside the code and the data segments (besides the entry
// addresses) follow every code move through a listener, called after the entry addresses
// have moved, in the order the listeners were added. A move: Delta > 0 is the insertion of
// Delta words at Addr, Delta < 0 the removal of -Delta words ending at Addr (inclusive).
// Ranges removed together reach a listener one by one as DeleteCode announces them.
using CodeMoveListener = void (*)(int32_t Addr, int32_t Delta);
// Adds a listener; one that is there already stays where it is.
void AddCodeMoveListener(CodeMoveListener L);

// Removes Count words at Addr. References to code behind the removed words move down with it;
// a reference into the removed words is left pointing at Addr, where the following code now
// begins; code-address slots in data that pointed into them (not at Addr itself, which still
// names the following code) are no longer tracked.
void DeleteCode(uint32_t Addr, uint32_t Count);
// Removes several disjoint ranges (addresses from before the removal) in one pass over the
// code and its references, with the same result as DeleteCode for each range in the order
// given (at its address as moved by the ranges before it).
void DeleteCodeRanges(std::vector<CodeRange> Ranges);
// Opens a gap of Count words at Addr for the caller to fill with the emission functions.
// References to code above Addr move up.
void InsertCode(uint32_t Addr, uint32_t Count);
// Appends a copy of the instructions in [Start, Start + Count) at the end of the code (an
// INLINE expansion): jumps inside the range (and to its end) follow the copy, CASE tables are
// copied, and frame-relative operands of locals move by FrameOffset into the caller's frame.
void CopyCode(uint32_t Start, uint32_t Count, int32_t FrameOffset);
// Every code-address argument and code-address slot holding Old gets New.
void ReplaceCodeAdr(int32_t Old, int32_t New);

// ---- The reference index (kept by the segments and the emission functions) ----
void CodeRefsReset();       // empty code: an empty, valid index
void CodeRefsInvalidate();  // words were edited without instruction knowledge: rebuild when needed
void CodeRefsRelease();     // as CodeRefsInvalidate, and the index's memory goes back
void CodeRefsShiftPositions(uint32_t From, int32_t Delta);  // instructions at From and above moved
void CodeRefsForget(uint32_t Addr, uint32_t Count);  // instructions overlapping the words go away
void CodeRefsNoteInstr(uint32_t Addr, uint32_t Op);  // an instruction was written at Addr
void CodeRefsNoteSlot(DataSegment* Seg, uint32_t Addr);  // a code-address slot was registered
void CodeRefsSlotChanged(DataSegment* Seg, uint32_t Addr, int32_t Old);  // a slot word got a new value
// For tests: the index agrees with a fresh walk over the code and the slot lists.
bool CodeRefsVerify();

}  // namespace tlc
