// The predefined level of the symbol table: the basic type names, TRUE, FALSE, MAXINT,
// MININT, NIL, PI, E, the constants defined on the command line and the built-in functions.
#pragma once
#include <string>

#include "compiler/config.h"

namespace tlc {

struct SymEntry;

void InitPredefined();
void DonePredefined();

// Error 21 for Name, declared before as Old. A clash with a predefined name or one from the
// command line says so, rather than naming line 0 of the source as the first use.
[[noreturn]] void DuplicateIdentifier(const std::string& Name, const SymEntry* Old);

}  // namespace tlc
