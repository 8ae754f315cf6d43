// Generator of the compiler benchmark's programs: a TALIX program of a chosen number of
// lines, made of modules with plant-control style functions, and a Pascal and a C program
// that say the same thing construct for construct, for comparison with the Free Pascal
// compiler and with the Tiny C Compiler.
#pragma once
#include <cstdint>
#include <string>

namespace tlcbench {

// The statement kinds the generator may use. Assignments, integer arithmetic and calls
// are always there; each bit adds one kind.
enum Construct : uint32_t {
    CIf = 1u << 0,       // IF ... THEN ... ELSE
    CWhile = 1u << 1,    // WHILE loops
    CRepeat = 1u << 2,   // REPEAT ... UNTIL
    CFor = 1u << 3,      // FOR loops over the module's table
    CCase = 1u << 4,     // CASE with single labels, lists and ranges
    CString = 1u << 5,   // string variables, concatenation, STRLEN, STRCUT, string results
    CFloat = 1u << 6,    // FLOAT variables and arithmetic, FLOAT() and INTEGER()
    CBuiltin = 1u << 7,  // ABS, MIN, MAX, ODD, INC, DEC
    CAll = 0xFF,
};

// Parses a comma-separated list of construct names ("if,while,repeat,for,case,string,
// float,builtin", or "all", or "none"). Returns false on an unknown name.
bool ParseConstructs(const std::string& List, uint32_t& Mask);
// The names of the constructs in Mask, comma-separated.
std::string ConstructNames(uint32_t Mask);

struct GeneratedProgram {
    std::string Talix;        // the .tlc source
    std::string Pascal;       // the .pas source
    std::string C;            // the .c source
    unsigned TalixLines = 0;  // lines of each
    unsigned PascalLines = 0;
    unsigned CLines = 0;
    unsigned Modules = 0;
    unsigned Functions = 0;
};

// A program of about Lines lines (within a few dozen) using the constructs in Mask. Each
// module has a recipe table of TableRows rows (constant data, no code): more rows make a
// program with less code per line. The same arguments give the same program.
GeneratedProgram GenerateProgram(unsigned Lines, uint32_t Mask, uint32_t Seed, unsigned TableRows = 16);

}  // namespace tlcbench
