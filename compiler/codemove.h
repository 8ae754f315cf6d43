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
#include <cstdint>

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

// Removes Count words at Addr. References to code behind the removed words move down with it;
// a reference into the removed words is left pointing at Addr, where the following code now
// begins; code-address slots in data that pointed into them are no longer tracked.
void DeleteCode(uint32_t Addr, uint32_t Count);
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
void CodeRefsShiftPositions(uint32_t From, int32_t Delta);  // instructions at From and above moved
void CodeRefsForget(uint32_t Addr, uint32_t Count);  // instructions overlapping the words go away
void CodeRefsNoteInstr(uint32_t Addr, uint32_t Op);  // an instruction was written at Addr
void CodeRefsNoteSlot(DataSegment* Seg, uint32_t Addr);  // a code-address slot was registered
void CodeRefsSlotChanged(DataSegment* Seg, uint32_t Addr, int32_t Old);  // a slot word got a new value
// For tests: the index agrees with a fresh walk over the code and the slot lists.
bool CodeRefsVerify();

}  // namespace tlc
