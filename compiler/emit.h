// The emission functions every code-generating part calls. Each writes one instruction at
// code address Addr: appended when Addr is the current end of the code segment, otherwise
// overwriting the words at Addr. Each checks that the opcode takes the argument kind given.
#pragma once
#include <cstdint>

namespace tlc {

// The current end of the code segment.
uint32_t CodeEnd();

void GenOPC(uint32_t Op, uint32_t Addr);
void GenOPCBool(uint32_t Op, bool Value, uint32_t Addr);
void GenOPCInt(uint32_t Op, int32_t Value, uint32_t Addr);
void GenOPCChar(uint32_t Op, uint8_t Value, uint32_t Addr);
// Value is converted into the target's float word (IEEE single or the classic format).
void GenOPCFloat(uint32_t Op, float Value, uint32_t Addr);
// A code or data address, or a frame offset.
void GenOPCAdr(uint32_t Op, int32_t Address, uint32_t Addr);

// The same, appended at the end of the code.
inline void GenOPC(uint32_t Op) { GenOPC(Op, CodeEnd()); }
inline void GenOPCBool(uint32_t Op, bool Value) { GenOPCBool(Op, Value, CodeEnd()); }
inline void GenOPCInt(uint32_t Op, int32_t Value) { GenOPCInt(Op, Value, CodeEnd()); }
inline void GenOPCChar(uint32_t Op, uint8_t Value) { GenOPCChar(Op, Value, CodeEnd()); }
inline void GenOPCFloat(uint32_t Op, float Value) { GenOPCFloat(Op, Value, CodeEnd()); }
inline void GenOPCAdr(uint32_t Op, int32_t Address) { GenOPCAdr(Op, Address, CodeEnd()); }

// The target's float word of a host single (IEEE bits on an IEEE target, else classic format).
uint32_t FloatWord(float Value);
// The host single of a target float word (FloatWord's inverse: a small classic value comes
// back as the bits CheckFloat holds it in).
float FloatOfWord(uint32_t Word);
// The numeric value of a target float word, for display.
double FloatWordValue(uint32_t Word);

// Module start of code generation (nothing to prepare).
void InitCodeGen();

}  // namespace tlc
