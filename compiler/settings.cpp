#include "compiler/settings.h"

#include "compiler/predefnames.h"

namespace tlc {

// Both targets reserve DATA word 0: address 0 is NIL on either, so a variable placed there
// would make a pointer to it equal NIL (and CONST and the persistent parts, appended after
// DATA, would start there in a program without variables). The word shifts every DATA, CONST,
// RAMPER and ROMPER address of the classic target by one; the persistent parts keep their own
// layout, only their start in the data section (header words 14 to 17) moves.
const TargetDesc TGT_V560 = {TargetNameV560, 1, 0, 1, 0, 0, 1, 2, 4, 4, 4, 4};
const TargetDesc TGT_NG = {TargetNameNG, 0, 1, 1, 1, 1, 4, 4, 4, 4, 4, 4};

CompilerSettings Settings;

void ResetSettings() { Settings = CompilerSettings(); }

void InitIncludePath() { Settings.IncludeSearchPath.assign(1, "."); }

}  // namespace tlc
