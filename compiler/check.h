// Consistency checks of the compiler. A failed check is a programming error, never a
// reaction to a source file: it goes through the foundation's check hook, which names the
// condition and ends the process with code 255.
#pragma once
#include "virko/check.h"

// The hook is called only for a failed check: the code generator's hot paths hold many checks.
#define TLC_PRECONDITION(cond, module) \
  ((cond) ? (void)0 : Check(CheckKindText[ckPrecondition], #cond, 1, module, __LINE__))
#define TLC_CHECK(cond, module) ((cond) ? (void)0 : Check(CheckKindText[ckCheckFailed], #cond, 1, module, __LINE__))

namespace tlc {

// A failed check with its kind text ("Precondition violated: ", "Check failed: ",
// "Internal error: "), the condition or message, the module and the line; goes through the
// foundation's hook and does not return.
[[noreturn]] void CheckFailed(const char* Kind, const char* Cond, const char* Module, int Line);

}  // namespace tlc
