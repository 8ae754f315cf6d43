// Jumps and calls whose target is not known when they are emitted: the lists of pending
// jumps (ForwardResolver), the loop descriptors that collect the BREAK and CONTINUE jumps of
// the open loops (LoopDesc), and the forward manager that hands out placeholder entry
// addresses to FORWARD functions and keeps the constants that hold such a placeholder.
//
// A pending jump is emitted with the argument PENDING_ADDR and patched in place when its
// target is known. Its record follows the code when code is opened up or deleted in front of
// it, and goes away together with its instruction when the code that holds it is deleted (code
// compiled only to be discarded, such as the THEN part of IF FALSE): a record never outlives
// its instruction, so patching can never overwrite unrelated code. The records follow the code
// moves as a listener of the code movers; code that is removed without DeleteCode (by
// shrinking the segment) must be announced with ForgetPendingJumps.
//
// Use by the statement parser:
//   WHILE:  OpenLoop(LK_WHILE) before the condition; ... CloseLoop() after the jump back.
//   REPEAT: OpenLoop(LK_REPEAT) after REPEAT; LoopSetContinue(address of the condition's code,
//           or the loop's Start for a constant FALSE condition); CloseLoop().
//   FOR:    OpenLoop(LK_FOR); ... LoopSetContinue(address of FOR2UP/FOR2DOWN) just before
//           emitting it; CloseLoop() before the final DROP #3, so BREAK leaves through it.
//   BREAK / CONTINUE statements: LoopBreak() / LoopContinue() (Errors 77 / 76 outside a loop).
//   WHILE FALSE: LoopDiscard() and the body compiled and discarded.
//   RETURN: a ForwardResolver of the function, AddPending(OP_JMP), Resolve(exit address).
//   IF/CASE forward jumps: the same with a resolver of their own (or direct patching).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tlc {

class ConstPtrEntry;

// One pending jump: the opcode and the code address of the instruction.
struct FR {
  uint32_t Op;
  uint32_t Addr;
};

class ForwardResolver {
 public:
  ForwardResolver();
  ~ForwardResolver();
  ForwardResolver(const ForwardResolver&) = delete;
  ForwardResolver& operator=(const ForwardResolver&) = delete;

  // Emits Op at the end of the code with the placeholder argument and records it.
  void AddPending(uint32_t Op);
  // Emits every recorded instruction again in place with the argument Target; then the list
  // is empty.
  void Resolve(int32_t Target);
  // Empties the list without patching anything.
  void Clear() { Items.clear(); }
  size_t GetCount() const { return Items.size(); }
  const FR& At(size_t I) const { return Items.at(I); }

 private:
  friend void MovePendingJumps(int32_t Addr, int32_t Delta);
  friend void ForgetPendingJumps(uint32_t From);
  std::vector<FR> Items;
};

// Moves every pending-jump record and open loop address for a code move: Delta > 0 is an
// insertion of Delta words at Addr, Delta < 0 the deletion of -Delta words ending at Addr
// (inclusive), as the code movers announce it to their listeners.
void MovePendingJumps(int32_t Addr, int32_t Delta);
// Drops every pending jump recorded at or above From (code from there on was removed).
void ForgetPendingJumps(uint32_t From);
// The pending jumps of all lists.
size_t PendingJumpCount();

enum LoopKind : uint32_t { LK_FOR = 0, LK_REPEAT = 1, LK_WHILE = 2 };

struct LoopDesc {
  LoopDesc* Next = nullptr;  // the enclosing loop
  bool Discarded = false;    // compiled only to be removed again
  uint32_t Kind = LK_WHILE;
  int32_t Start = 0;          // end of the code when the loop was opened
  int32_t ContinueAddr = -1;  // target of CONTINUE, -1 until set
  int32_t BreakAddr = -1;     // target of BREAK, -1 until set
  bool ReachableBreak = false;     // a BREAK was compiled where the code can be reached
  bool ReachableContinue = false;  // likewise a CONTINUE
  ForwardResolver FRContinue, FRBreak;

  // Patches the lists by the loop's kind.
  void Resolve();
  // Both lists are empty.
  void CheckEmpty() const;
};

// The innermost open loop, or nullptr.
LoopDesc* CurrentLoop();

void OpenLoop(uint32_t Kind);
// The CONTINUE statement: Error 76 outside a loop; in a WHILE loop a jump back to its start,
// otherwise a pending jump to the continue target.
void LoopContinue();
// The BREAK statement: Error 77 outside a loop; a pending jump to the loop's end.
void LoopBreak();
bool LoopHasBreak();
void LoopDiscard();
void LoopSetContinue(int32_t Addr);
// Resolves the loop's jumps (or drops them for a discarded loop) and closes it.
void CloseLoop();
// Closes every open loop without patching (after a compilation stopped).
void DoneLoops();

class ForwardManager {
 public:
  ForwardManager() { Consts.reserve(100); }
  // The next placeholder entry address (the largest signed 32-bit number first, then counting
  // down); code addresses above the limit never move with the code.
  int32_t NewPlaceholder();
  // Keeps a constant of a function-pointer type whose value is a placeholder.
  void Add(ConstPtrEntry* Const);
  // Every kept constant holding Placeholder gets Addr and is no longer kept.
  void Resolve(int32_t Placeholder, int32_t Addr);
  // The limit (code addresses above it are placeholders).
  static int32_t Limit();
  size_t GetCount() const { return Consts.size(); }

 private:
  std::vector<ConstPtrEntry*> Consts;  // not owned
};

extern ForwardManager* FwdManager;
// One manager per compilation; the limit starts at the largest signed 32-bit number. Both
// also close any loops left open.
void InitForwardManager();
void DoneForwardManager();

// The body of a FORWARD function begins at Addr: every use of its placeholder in the code and
// in the code-address slots of the data segments, and every kept constant, gets Addr.
void ResolveForwardFunction(int32_t Placeholder, int32_t Addr);

}  // namespace tlc
