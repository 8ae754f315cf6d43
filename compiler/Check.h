// Consistency checks of the compiler. A failed check is a programming error, never a
// reaction to a source file: it names the condition and ends the process with code 255.
#pragma once

namespace tlc {

[[noreturn]] void CheckFailed(const char* Kind, const char* Cond, const char* Module, int Line);

}  // namespace tlc

#define TLC_PRECONDITION(cond, module) \
  do { if (!(cond)) ::tlc::CheckFailed("Precondition violated: ", #cond, module, __LINE__); } while (0)
#define TLC_CHECK(cond, module) \
  do { if (!(cond)) ::tlc::CheckFailed("Check failed: ", #cond, module, __LINE__); } while (0)
