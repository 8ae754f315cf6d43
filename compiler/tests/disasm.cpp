/*
 * Turns the words of the code segment back into instructions, and a CASE table in the constant
 * segment back into ranges. Disassemble steps through the words by each opcode's size and has
 * FormatInstr write the text from the opcode table; DisasmText keeps only those texts. The
 * segments are read as they stand, so call these between code generation and the release of the
 * segments.
 */
#include "compiler/tests/disasm.h"

#include <cstdio>

#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"

namespace tlc::test {

// Op indexes the opcode table unchecked, so it must be below OPC_COUNT; Disassemble sorts out
// larger values first.
std::string FormatInstr(uint32_t Op, uint32_t Arg) {
  const OpcodeDesc& D = OPCDesc[Op];
  std::string S = D.Name;
  char Buf[64] = "";
  const int32_t V = int32_t(Arg);
  switch (D.Info & ARG_MASK) {
    case ARG_NONE:
      if (D.FixedText) std::snprintf(Buf, sizeof Buf, "%s", D.FixedText);
      break;
    case ARG_CHAR:
      if (Arg >= 32 && Arg < 127)
        std::snprintf(Buf, sizeof Buf, "#'%c'", char(Arg));
      else
        std::snprintf(Buf, sizeof Buf, "#%d", V);
      break;
    case ARG_BOOL: std::snprintf(Buf, sizeof Buf, "#%s", Arg ? "TRUE" : "FALSE"); break;
    case ARG_INT: std::snprintf(Buf, sizeof Buf, "#%d", V); break;
    case ARG_FLOAT: std::snprintf(Buf, sizeof Buf, "#%g", double(FloatOfWord(Arg))); break;
    case ARG_ADR:
      if (D.Mode == MODE_ABS)
        std::snprintf(Buf, sizeof Buf, "[%d]", V);
      else if ((D.Info & REF_MASK) == REF_DATA)
        std::snprintf(Buf, sizeof Buf, "#[%d]", V);
      else
        std::snprintf(Buf, sizeof Buf, "%d", V);
      break;
    case ARG_RELADR: std::snprintf(Buf, sizeof Buf, "[FP%+d]", V); break;
    default: std::snprintf(Buf, sizeof Buf, "$%08X", Arg); break;
  }
  if (*Buf) S += std::string(" ") + Buf;
  return S;
}

std::vector<Instr> Disassemble(uint32_t From, uint32_t To) {
  std::vector<Instr> Out;
  const uint32_t End = To ? To : CodeSeg->GetTop();
  for (uint32_t IP = From; IP < End;) {
    uint32_t Op = CodeSeg->Get(IP);
    // A word that is no opcode is listed as "?" with its number, and the walk resumes at the very
    // next word.
    if (Op >= OPC_COUNT) {
      Out.push_back({IP, Op, false, 0, "?" + std::to_string(Op)});
      ++IP;
      continue;
    }
    // When the code ends right after an opcode that wants an operand, HasArg is false and the text
    // shows operand 0.
    bool HasArg = OPCDesc[Op].ArgCount && IP + 1 < CodeSeg->GetTop();
    uint32_t Arg = HasArg ? CodeSeg->Get(IP + 1) : 0;
    Out.push_back({IP, Op, HasArg, Arg, FormatInstr(Op, Arg)});
    IP += OpSize(Op);
  }
  return Out;
}

std::vector<std::string> DisasmText(uint32_t From, uint32_t To) {
  std::vector<std::string> Out;
  for (auto& I : Disassemble(From, To)) Out.push_back(I.Text);
  return Out;
}

CaseTable ReadCaseTable(uint32_t ConstAddr) {
  CaseTable T;
  const uint32_t N = ConstSeg->Get(ConstAddr);
  T.Default = ConstSeg->Get(ConstAddr + 1);
  for (uint32_t e = 0; e < N; ++e) {
    // Two header words, then three words per range: with the table at 100, range 1 lies at 105 to
    // 107.
    const uint32_t W = ConstAddr + 2 + 3 * e;
    T.Entries.push_back({int32_t(ConstSeg->Get(W)), int32_t(ConstSeg->Get(W + 1)), ConstSeg->Get(W + 2)});
  }
  return T;
}

}  // namespace tlc::test
