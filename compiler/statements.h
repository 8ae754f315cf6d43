// The statements of TALIX and the code each produces, compiled inside module and function
// bodies while they are parsed.
#pragma once
#include <cstdint>

#include "compiler/loops.h"

namespace tlc {

class FuncEntry;

// Set while the code position about to be generated cannot be reached (after RETURN, HALT,
// BREAK, an IF whose branches all end unreachable, ...).
extern bool Unreachable;

// The function whose body is being compiled: its entry and the pending RETURN jumps to its
// exit.
struct FunctionContext {
  FuncEntry* Func = nullptr;
  ForwardResolver Returns;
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

}  // namespace tlc
