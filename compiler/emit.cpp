/*
 * Turns an opcode and its argument into one write to the code segment, after checking in OPCDesc
 * that the opcode takes that kind of argument. Floats first pass through FloatWord, which picks
 * the format from Settings.CurrentTarget, so a target must be set before a float is emitted or
 * read back.
 */
#include "compiler/emit.h"

#include <cmath>
#include <cstring>

#include "compiler/check.h"
#include "compiler/settings.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "virko/crc16.h"

namespace tlc {

namespace {
constexpr const char* MOD = "codegen";
}

uint32_t CodeEnd() { return CodeSeg->GetTop(); }

uint32_t FloatWord(float Value) {
  uint32_t Bits;
  // Copying the bytes keeps the bit pattern; a cast would convert the number.
  std::memcpy(&Bits, &Value, 4);
  return Settings.CurrentTarget->IEEEFloats ? Bits : IEEEToClassic(Bits);
}

double FloatWordValue(uint32_t Word) {
  // A classic word with the exponent -127 lies below the smallest normal single; its value
  // is worked out in double.
  if (!Settings.CurrentTarget->IEEEFloats && (Word >> 24) == 0x81) {
    const double Fraction = double(Word & 0x7FFFFFu) / 8388608.0;
    // The sign bit selects a mantissa in [-2, -1) or [1, 2): 0x81000000 gives 2^-127, 0x81800000
    // gives -2^-126.
    return std::ldexp((Word & 0x800000u) ? -2.0 + Fraction : 1.0 + Fraction, -127);
  }
  return FloatOfWord(Word);
}

float FloatOfWord(uint32_t Word) {
  if (!Settings.CurrentTarget->IEEEFloats) return ClassicToIEEE(Word);
  float F;
  std::memcpy(&F, &Word, 4);
  return F;
}

void GenOPC(uint32_t Op, uint32_t Addr) {
  TLC_CHECK((OPCDesc [Op].Info & ARG_MASK) == ARG_NONE, MOD);
  CodeSeg->WriteInstr(Addr, Op, 0);
}

void GenOPCBool(uint32_t Op, bool Value, uint32_t Addr) {
  TLC_CHECK((OPCDesc [Op].Info & ARG_MASK) == ARG_BOOL, MOD);
  CodeSeg->WriteInstr(Addr, Op, Value ? 1 : 0);
}

void GenOPCInt(uint32_t Op, int32_t Value, uint32_t Addr) {
  TLC_CHECK((OPCDesc [Op].Info & ARG_MASK) == ARG_INT, MOD);
  CodeSeg->WriteInstr(Addr, Op, uint32_t(Value));
}

void GenOPCChar(uint32_t Op, uint8_t Value, uint32_t Addr) {
  TLC_CHECK((OPCDesc [Op].Info & ARG_MASK) == ARG_CHAR, MOD);
  CodeSeg->WriteInstr(Addr, Op, Value);
}

void GenOPCFloat(uint32_t Op, float Value, uint32_t Addr) {
  TLC_CHECK((OPCDesc [Op].Info & ARG_MASK) == ARG_FLOAT, MOD);
  CodeSeg->WriteInstr(Addr, Op, FloatWord(Value));
}

void GenOPCAdr(uint32_t Op, int32_t Address, uint32_t Addr) {
  // Absolute and relative address opcodes both pass, and Address is handed on unchanged; a
  // negative frame offset becomes its two's complement word.
  TLC_CHECK((OPCDesc [Op].Info & ARG_MASK) == ARG_ADR || (OPCDesc [Op].Info & ARG_MASK) == ARG_RELADR, MOD);
  CodeSeg->WriteInstr(Addr, Op, uint32_t(Address));
}

void InitCodeGen() {}

}  // namespace tlc
