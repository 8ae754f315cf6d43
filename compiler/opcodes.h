// The instruction set of the target's stack machine as the compiler knows it.
//
// An instruction is one word holding the opcode number followed by 0 or 1 argument words.
// OPCDesc[Op] tells how the argument is to be read (its kind) and what it addresses, which
// decides how it moves when code moves and how the final data relocation treats it.
#pragma once
#include <cstdint>

namespace tlc {

constexpr unsigned OPC_COUNT = 398;

// Argument kind: bits 4..7 of Info.
constexpr uint16_t ARG_MASK = 0xF0;
constexpr uint16_t ARG_NONE = 0x00;
constexpr uint16_t ARG_CHAR = 0x10;
constexpr uint16_t ARG_BOOL = 0x20;
constexpr uint16_t ARG_INT = 0x30;
constexpr uint16_t ARG_FLOAT = 0x40;
constexpr uint16_t ARG_ADR = 0x80;     // an address
constexpr uint16_t ARG_RELADR = 0x90;  // a frame-relative offset
constexpr uint16_t ARG_COMBI = 0xA0;   // two values packed into one word
constexpr uint16_t ARG_INDIRECT = 0xB0;  // [[FP+d],n]: frame offset high 16 bits, word offset low 16

// What the argument addresses: bits 0..3 of Info.
constexpr uint16_t REF_MASK = 0x0F;
constexpr uint16_t REF_NONE = 0;
constexpr uint16_t REF_CODE = 1;       // a code address
constexpr uint16_t REF_DATA = 2;       // a data address
constexpr uint16_t REF_CASETABLE = 3;  // the CONST address of a CASE table

struct OpcodeDesc {
  uint16_t Mode;      // 0 stack/none, 1 [abs], 2 [FP+n], 3 #n; 59..75 hold their own number
  uint16_t Info;      // argument kind | what it addresses
  uint16_t ArgCount;  // argument words, 0 or 1
  uint16_t Reserved;  // always 0
  const char* Name;       // mnemonic
  const char* FixedText;  // implied operand of the short forms 0..58, else nullptr
};

extern const OpcodeDesc* const OPCDesc;  // OPC_COUNT records, indexed by opcode

// Words an instruction occupies.
inline unsigned OpSize(uint32_t Op) { return 1u + OPCDesc[Op].ArgCount; }
inline uint16_t ArgKind(uint32_t Op) { return OPCDesc[Op].Info & ARG_MASK; }
inline uint16_t RefKind(uint32_t Op) { return OPCDesc[Op].Info & REF_MASK; }

// Opcode numbers that the code generator names directly. A family's stack form is its first
// number; +1 is [abs], +2 is [FP+n], +3 is #n.
enum : uint32_t {
  OP_ENTER0 = 0, OP_ENTER1 = 1, OP_ENTER2 = 2,
  OP_RET0 = 3, OP_RET1 = 4, OP_RET2 = 5,
  OP_A32LADD_ABS = 59, OP_I32LADD_ABS = 60, OP_A32LADD_FP = 61, OP_I32LADD_FP = 62,
  OP_RCHECKMUL = 73, OP_I32LOAD2 = 74, OP_EALOAD2 = 75,
  OP_JMPF = 76, OP_JMPT = 77, OP_JMP = 78,
  OP_CALL = 79, OP_CALL_ABS = 80, OP_CALL_FP = 81, OP_CALL_IMM = 82,
  OP_CALLEXT = 83, OP_ENTER = 84, OP_RET = 85, OP_SRET = 86,
  OP_FOR1UP = 87, OP_FOR1DOWN = 88, OP_FOR2UP = 89, OP_FOR2DOWN = 90,
  OP_CASE = 91, OP_ILLEGALCASE = 92, OP_SPACE = 93, OP_SPACE1 = 94,
  OP_DROP = 95, OP_MEMCPY = 96, OP_ARRAYCPY = 97,
  OP_C32LOAD = 98, OP_C32DUP = 102, OP_B32LOAD = 103, OP_B32DUP = 107,
  OP_I32LOAD = 108, OP_I32DUP = 112, OP_F32LOAD = 113, OP_F32DUP = 117,
  OP_A32LOAD = 118, OP_A32DUP = 122,
  OP_C32STORE = 123, OP_B32STORE = 127, OP_I32STORE = 131, OP_F32STORE = 135, OP_A32STORE = 139,
  OP_A32NULL = 143,
  OP_MEMCMPEQ = 144, OP_MEMCMPNE = 145,
  OP_C32CMPEQ = 146, OP_C32CMPNE = 150, OP_B32CMPEQ = 154, OP_B32CMPNE = 158,
  OP_I32CMPEQ = 162, OP_I32CMPNE = 166, OP_I32CMPGT = 170, OP_I32CMPLT = 174,
  OP_I32CMPGE = 178, OP_I32CMPLE = 182,
  OP_F32CMPEQ = 186, OP_F32CMPNE = 190, OP_F32CMPGT = 194, OP_F32CMPLT = 198,
  OP_F32CMPGE = 202, OP_F32CMPLE = 206, OP_A32CMPEQ = 210, OP_A32CMPNE = 214,
  OP_STRCMPEQ = 218, OP_STRCMPNE = 219,
  OP_STRAT = 220, OP_STRATC = 221, OP_STRLEN = 222, OP_STRCPY = 223, OP_STRADD = 224,
  OP_STRCAT = 225, OP_STRCUT = 226, OP_STRTRIM = 227,
  OP_I32ADD = 228, OP_I32SUB = 232, OP_I32MUL = 236, OP_I32DIV = 240, OP_I32MOD = 244,
  OP_I32POW = 248, OP_I32AND = 252, OP_I32OR = 256, OP_I32XOR = 260,
  OP_I32SHL = 264, OP_I32SHR = 268, OP_I32ASL = 272, OP_I32ASR = 276,
  OP_F32ADD = 280, OP_F32SUB = 284, OP_F32MUL = 288, OP_F32DIV = 292, OP_F32POW = 296,
  OP_I32NEG = 300, OP_I32NOT = 303, OP_F32NEG = 306,
  OP_I32ABS = 309, OP_I32ODD = 310, OP_I32SIGN = 311, OP_I32HVS = 312,
  OP_I32MIN = 313, OP_I32MAX = 317,
  OP_F32ABS = 321, OP_F32SIGN = 322, OP_F32HVS = 323, OP_F32SIN = 324, OP_F32COS = 325,
  OP_F32TAN = 326, OP_F32ASIN = 327, OP_F32ACOS = 328, OP_F32ATAN = 329, OP_F32LOG10 = 330,
  OP_F32LN = 331, OP_F32SQRT = 332, OP_F32SQR = 333,
  OP_F32MIN = 334, OP_F32MAX = 338,
  OP_B32NOT = 342, OP_B32AND = 345, OP_B32OR = 349, OP_B32XOR = 353,
  OP_I32INC = 357, OP_I32DEC = 361, OP_F32INC = 365, OP_F32DEC = 369,
  OP_NEW = 373, OP_DELETE = 374,
  OP_CHAR = 375, OP_FLOAT = 376, OP_INTEGER = 377, OP_TRUNC = 378, OP_TRUNCATE = 379,
  OP_FRACT = 380, OP_FRACTION = 381,
  OP_RCHECK = 382,
  OP_EALOAD_ABS = 386, OP_EALOAD_FP = 387,
  OP_EAADD = 388, OP_EAMUL = 392, OP_EASTORE = 393,
  OP_HALT = 394, OP_BREAK = 395, OP_NOP = 396, OP_ILLEGAL = 397,
};

// Addressing-mode offsets inside a four-mode family.
constexpr uint32_t MODE_STACK = 0, MODE_ABS = 1, MODE_FP = 2, MODE_IMM = 3;

// The placeholder argument of a jump whose target is not known yet.
constexpr uint32_t PENDING_ADDR = 0xDEADBEAF;

}  // namespace tlc
