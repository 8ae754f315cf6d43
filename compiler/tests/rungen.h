// Test helper: a generator of random TALIX programs whose run is defined, so that every compile
// of one (any optimiser steps, either target) must make the same external calls and end the
// same way. The same seed gives the same program.
//
// What a program holds: INTEGER, BOOLEAN, CHAR, FLOAT and STRING variables, an array, an array
// of records, a pointer into it and one from NEW; every operator (division and shifts with
// operands kept in range); IF chains whose arms end alike, CASE with ranges and shared arms,
// FOR (TO, DOWNTO, STEP), WHILE and REPEAT with BREAK and CONTINUE; functions with value, VAR
// and CONST parameters, open arrays (copied and by reference), string and record results,
// INLINE functions with locals and RETURNs inside loops, recursion (also of an INLINE
// function), function values, a CONST table of functions, and a package (MODULE).
// What keeps the run defined: every variable is written before it is read (a local pointer
// relies on its NIL start, as the language gives it), loops run a bounded number of times
// with control variables nothing else writes, indices and divisors are masked into range, and
// the calls' cost is bounded so that a run stays short. The program reports through EXTERNAL
// functions OutI, OutB, OutC, OutF, OutS, OutA and OutR, and reads InI.
#pragma once
#include <cstdint>
#include <string>

namespace tlc::test {

std::string GenerateRunProgram(uint64_t Seed);

}  // namespace tlc::test
