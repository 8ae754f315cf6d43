// The optimiser: after the whole program and the signal stubs are compiled, the code segment
// is loaded into a list of instructions with explicit labels for every code address that
// something refers to (jumps, CASE tables, code addresses held in data, the program entry,
// the signal stubs), rewritten by peephole steps selected by the -O letters, renumbered, and
// written back with every reference and the line index patched.
#pragma once
#include <cstdint>

namespace tlc {

// Bits of Settings.OptimizeSteps.
enum : uint32_t {
  OPT_UNCALLED = 0x1,     // f: code of functions never called is deleted (symbol table)
  OPT_JUMPS = 0x2,        // j
  OPT_DEADCODE = 0x4,     // d
  OPT_JUMPCHAINS = 0x8,   // a: jump chains and jumps to returns
  OPT_TAILMERGE = 0x10,   // t
  OPT_INLINE = 0x20,      // i: INLINE functions are expanded (parser)
  OPT_COMBINED = 0x40,    // q: combined and short instructions
  OPT_STRINGS = 0x80,     // s
  OPT_ZEROCMP = 0x100,    // b
  OPT_RANGECHECK = 0x200, // r
  OPT_NULLINIT = 0x400,   // p: unread null initialisations of pointers (parser)
  OPT_MEMCMP = 0x800,     // c
  OPT_ADDMERGE = 0x1000,  // m
};

// Runs the selected steps over the whole code segment. Does nothing when no step is selected
// in debug mode; otherwise the code is always loaded and stored again.
void OptimizeCode();

// The code segment has grown to Words words: the memory the optimiser will load that much
// code into is made present ahead, by the warming thread where the program has one
// (virko::WarmAhead), so that the loader finds it ready.
void OptimizerCodeGrew(uint32_t Words);

}  // namespace tlc
