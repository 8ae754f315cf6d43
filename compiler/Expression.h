// Expression descriptors and the expression parser.
//
// The descriptor says whether the value parsed so far is a compile-time constant, a
// variable at a known address, or a value or address on the stack, and of which type.
// This version evaluates constant expressions only (what declarations and directives
// need); an expression that would need code stops the compilation as not yet supported.
#pragma once
#include <cstdint>
#include <string>

namespace tlc {

class SymEntry;
class TypeDesc;

struct TExprDesc {
  bool IsConst = false;    // the value is a constant in Value or Str
  bool ConstAddr = false;  // the value lies in memory at address Value
  bool FrameRel = false;   // with ConstAddr: Value is a frame offset
  bool LValue = false;     // designates a memory object whose value is not loaded yet
  SymEntry* Sym = nullptr; // the symbol the value came from
  TypeDesc* Type = nullptr;      // as written
  TypeDesc* BaseType = nullptr;  // Type resolved through named types
  uint32_t Value = 0;      // integer, boolean, character code, float bits, address or offset
  std::string Str;         // text of a string constant
  bool ResultPlaced = false;

  TExprDesc() = default;
  TExprDesc(TypeDesc* T, uint32_t V);  // a constant
};

void Expression(TExprDesc& ED, TExprDesc* Target = nullptr);

// Installs the scanner's directive hooks (#IF, #ERROR, #WARNING, #IFDEF).
void InstallDirectiveHooks();

}  // namespace tlc
