// Test helper: reads the code segment back as instructions, so that tests can compare what
// was emitted with what the code generator must produce (mnemonics, operands, jump targets).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tlc::test {

struct Instr {
  uint32_t Addr;
  uint32_t Op;
  bool HasArg;
  uint32_t Arg;
  std::string Text;  // "MNEMONIC operand", e.g. "I32LOAD #5", "JMP 12", "I32LOAD [FP-2]", "CALL [100]"
};

// The instructions in [From, To) (To 0: the end of the code).
std::vector<Instr> Disassemble(uint32_t From = 0, uint32_t To = 0);
// Only the texts.
std::vector<std::string> DisasmText(uint32_t From = 0, uint32_t To = 0);
// The text of one instruction.
std::string FormatInstr(uint32_t Op, uint32_t Arg);

// A CASE table in the CONST segment: the default branch and the ranges with their branches.
struct CaseEntry {
  int32_t Low, High;
  uint32_t Target;
};
struct CaseTable {
  uint32_t Default = 0;
  std::vector<CaseEntry> Entries;
};
CaseTable ReadCaseTable(uint32_t ConstAddr);

}  // namespace tlc::test
