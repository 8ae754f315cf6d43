// The parser: program structure (program, modules, their declarations, functions, INCLUDE, PACK,
// ATTRIBUTE). It reads the token stream once and builds the symbol table as it goes.
#pragma once

namespace tlc {

// The whole compilation of the sources (called once by the driver).
void ParseProgram();

}  // namespace tlc
