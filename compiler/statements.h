// The statements of TALIX and the code each produces, compiled inside module and function
// bodies while they are parsed.
#pragma once
#include <cstdint>
#include <vector>

#include "compiler/loops.h"

namespace tlc {

class FuncEntry;
class MemDataEntry;

// Set while the code position about to be generated cannot be reached (after RETURN, HALT,
// BREAK, an IF whose branches all end unreachable, ...).
extern bool Unreachable;

// A string function's result built straight in a local variable of the function being
// compiled, the whole variable or a member or element of it at a fixed offset: sound only
// while nothing the called function may run can reach that variable, which is known at the
// end of the body (see ResolvePlacements).
struct ResultPlacement {
  uint32_t Room;           // the EALOAD that hands the destination's address as the result's room
  uint32_t Drop = UINT32_MAX;  // the DROP of that address after the call
  const MemDataEntry* Var;     // the variable whose address the body may take
  int32_t Dest;            // the frame address the program assigns: the variable's, its member's or element's
  int32_t Temp;            // the frame temporary the result goes through otherwise
  int32_t Len;             // the destination's string length, for the copy
  bool Gone = false;       // its code was removed
};

// The function whose body is being compiled: its entry, the pending RETURN jumps to its exit
// and the results built straight in its locals.
struct FunctionContext {
  FuncEntry* Func = nullptr;
  ForwardResolver Returns;
  std::vector<ResultPlacement> Placements;
};
// The open function body, or nullptr at module level.
extern FunctionContext* CurrentFunc;

// One statement; the current token is its first.
void Statement();
// Statements up to END, each followed by ";"; END stays the current token.
void StatementList();
// Compiles one statement and removes everything it produced again: its code, the words it
// appended to the data segments, its string constants, its line records and pending jumps.
void CompileAndDiscard();
// At the end of a function body: a result built in a local whose address the body takes or
// hands on anywhere goes through its temporary instead, and is copied into the variable.
void ResolvePlacements(FunctionContext& Ctx);
// Follows the placements of the open function body through code moves.
void FollowPlacements();

}  // namespace tlc
