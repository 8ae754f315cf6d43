#include "compiler/settings.h"

#include "compiler/predefnames.h"

namespace tlc {

const TargetDesc TGT_V560 = {TargetNameV560, 1, 0, 0, 0, 0, 1, 2, 4, 4, 4, 4};
const TargetDesc TGT_NG = {TargetNameNG, 0, 1, 1, 1, 1, 4, 4, 4, 4, 4, 4};

CompilerSettings Settings;

void ResetSettings() { Settings = CompilerSettings(); }

void InitIncludePath() { Settings.IncludeSearchPath.assign(1, "."); }

}  // namespace tlc
