// The predefined level of the symbol table: the basic type names, TRUE, FALSE, MAXINT,
// MININT, NIL, PI, E, the constants defined on the command line and the built-in functions.
#pragma once
#include "compiler/config.h"

namespace tlc {

void InitPredefined();
void DonePredefined();

}  // namespace tlc
