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
#include <vector>

namespace tlc::test {

std::string GenerateRunProgram(uint64_t Seed);

}  // namespace tlc::test

namespace tlc::test {

// A generated program together with the external calls its run makes as the language defines
// them, worked out while the program is written by the generator's own small evaluator of the
// constructs it emits (values, never the compiler's code).
//
// It aims at what a comparison of option sets cannot see, since every compile shares it: module,
// record and persistent variables left unset (INTEGER, FLOAT, BOOLEAN, pointers: zero, 0.0,
// FALSE, NIL), pointers to the first variable and to objects of every kind (variable, record
// member, array element, CONST table, persistent variable, local, heap block), string functions
// whose result may be placed in the assigned variable called on that variable, on another one
// and on one they read themselves (directly, through a pointer, a CONST pointer or a CONST table
// of pointers, through its address handed over as an INTEGER, also by a loop's earlier round
// from further down, and as their argument under a CAST), integer literals over the
// whole range (both halves of 16 bits, beyond them, negative, MININT and MAXINT), and INLINE
// functions (which take no parameters) with locals, copied several times into one statement,
// called through a function variable and through a CONST table, one of them only through its
// address; writes through CONST pointer parameters; string functions' results assigned to
// members of a local record (its string members at a different offset in every program, longer
// ones too), to elements of a local array of strings and to members of elements of a local array
// of records, at a fixed or a computed index, whose variable is handed on (as a CONST record or
// array, a CONST string, a VAR integer, its address as an INTEGER) before the call, after it, in
// a later round of a loop, or never; and, for some seeds, the program once more with a statement
// the language refuses (a library function's value; CONST data, whole or through a member, a
// row, a CAST or a CONST table of pointers, written or handed to a VAR open array; a function's
// result handed to a VAR open array). The run is straight-line with IFs; every statement's
// effect is known when it
// is written.
struct TracedProgram {
  std::string Source;
  std::vector<std::string> Calls;  // as the test interpreter records them: "OUTI(5)", ...
  // The program with one statement the language refuses put in, and the first error line the
  // compile must end with ("trace.tlc(N): Error 95: ...").
  struct Refusal {
    std::string Source, Message;
  };
  std::vector<Refusal> Refused;
};

TracedProgram GenerateTracedProgram(uint64_t Seed);

}  // namespace tlc::test
