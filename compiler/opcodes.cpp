// The opcode table. Built at compile time from the instruction families so that the
// numbering follows from the order of the families; the static_asserts below pin the
// numbers the code generator relies on.
#include "compiler/opcodes.h"

#include <array>

namespace tlc {
namespace {

// Builds one descriptor record per opcode during compilation and publishes the records through a
// single pointer. Build appends to a Table in a fixed sequence, and the position of an append is
// the opcode number, so inserting, removing or moving one renumbers whatever follows. The finished
// table is checked against OPC_COUNT and against selected OP_ constants, which have to change
// together with the sequence.
constexpr uint16_t ADR_DATA = ARG_ADR | REF_DATA;     // [abs]
constexpr uint16_t ADR_CODE = ARG_ADR | REF_CODE;     // a code address
constexpr uint16_t ADR_CASE = ARG_ADR | REF_CASETABLE;
constexpr uint16_t REL = ARG_RELADR;                  // [FP+n]

// N is both the number of records so far and the opcode number the next Add will give out.
struct Table {
  std::array<OpcodeDesc, OPC_COUNT> T{};
  unsigned N = 0;

  constexpr void Add(uint16_t Mode, uint16_t Info, const char* Name, const char* Fixed = nullptr) {
    // The argument count follows from the kind bits alone: ADR_CODE is 0x81, masked to 0x80, so it
    // takes one word, while ARG_NONE gives 0. OpSize relies on this to step from one instruction
    // to the next.
    uint16_t Args = (Info & ARG_MASK) == ARG_NONE ? 0 : 1;
    T[N] = OpcodeDesc{Mode, Info, Args, 0, Name, Fixed};
    ++N;
  }
  // Kind of the immediate operand, from the type prefix of the mnemonic.
  static constexpr uint16_t ImmKind(const char* Name) {
    switch (Name[0]) {
      // An address immediate counts as a code address, so the optimiser gives its target a label
      // and rewrites the argument when code moves.
      case 'A': return ADR_CODE;
      case 'B': return ARG_BOOL;
      case 'C': return ARG_CHAR;
      case 'F': return ARG_FLOAT;
      default: return ARG_INT;
    }
  }
  // Stack, [abs], [FP+n] and optionally #n forms of one operation.
  constexpr void Family(const char* Name, bool WithImm = true, uint16_t Imm = 0) {
    // The order stack, [abs], [FP+n], #n must match MODE_STACK to MODE_IMM, because callers form
    // opcodes as base + mode. Without the immediate form a family takes three numbers, not four:
    // I32NEG is 300 and I32NOT 303.
    Add(MODE_STACK, ARG_NONE, Name);
    Add(MODE_ABS, ADR_DATA, Name);
    Add(MODE_FP, REL, Name);
    // Zero means that no kind was given. CALL needs the override: its first letter would otherwise
    // make the operand a character instead of a code address.
    if (WithImm) Add(MODE_IMM, Imm ? Imm : ImmKind(Name), Name);
  }
  constexpr void Plain(const char* Name) { Add(MODE_STACK, ARG_NONE, Name); }
  constexpr void Imm(const char* Name, uint16_t Info = ARG_INT) { Add(MODE_IMM, Info, Name); }
};

// Offset 0 has no short form. ShortForm in the optimiser computes positions in this same order:
// [FP-4] is slot 0 and [FP+1] is slot 4.
constexpr const char* FrameSlots[8] = {"[FP-4]", "[FP-3]", "[FP-2]", "[FP-1]",
                                       "[FP+1]", "[FP+2]", "[FP+3]", "[FP+4]"};

constexpr Table Build() {
  Table B;
  // Short forms: no argument word, the operand is implied.
  const char* Small[3] = {"#0", "#1", "#2"};
  for (auto* F : Small) B.Add(MODE_IMM, ARG_NONE, "ENTER", F);
  for (auto* F : Small) B.Add(MODE_IMM, ARG_NONE, "RET", F);
  const char* Loads[5] = {"A32LOAD", "B32LOAD", "C32LOAD", "F32LOAD", "I32LOAD"};
  // Eight numbers per type, starting at 6: A32LOAD takes 6..13 and I32LOAD 38..45. ShortForm holds
  // these bases as literals, so I32LOAD [FP+1] becomes 38 + 3 + 1 = 42.
  for (auto* L : Loads)
    for (auto* F : FrameSlots) B.Add(MODE_FP, ARG_NONE, L, F);
  B.Add(MODE_IMM, ARG_NONE, "B32LOAD", "#FALSE");
  B.Add(MODE_IMM, ARG_NONE, "B32LOAD", "#TRUE");
  B.Add(MODE_IMM, ARG_NONE, "I32LOAD", "#0");
  B.Add(MODE_IMM, ARG_NONE, "I32LOAD", "#1");
  B.Add(MODE_IMM, ARG_NONE, "B32STORE", "#FALSE");
  B.Add(MODE_IMM, ARG_NONE, "B32STORE", "#TRUE");
  B.Add(MODE_IMM, ARG_NONE, "I32STORE", "#0");
  B.Add(MODE_IMM, ARG_NONE, "I32STORE", "#1");
  B.Add(MODE_IMM, ARG_NONE, "C32STORE", "#0");
  // Only the positive offsets, slots 4..7, exist here; they become opcodes 55..58.
  for (int i = 4; i < 8; ++i) B.Add(MODE_FP, ARG_NONE, "EALOAD", FrameSlots[i]);

  // Combined forms, made only by the optimiser; Mode holds the opcode's own number.
  B.Add(59, ARG_COMBI, "A32LADD");
  B.Add(60, ARG_COMBI, "I32LADD");
  B.Add(61, ARG_COMBI, "A32LADD");
  B.Add(62, ARG_COMBI, "I32LADD");
  const char* Indirect[10] = {"A32LOAD", "B32LOAD", "C32LOAD", "F32LOAD", "I32LOAD",
                              "A32STORE", "B32STORE", "C32STORE", "F32STORE", "I32STORE"};
  // Loads get 63..67 and stores 68..72, the numbers IndirectLoadOf and IndirectStoreOf return. The
  // mode passed has to equal the record's own position, so a short form added earlier would
  // require these literals to move too.
  for (unsigned i = 0; i < 10; ++i) B.Add(uint16_t(63 + i), ARG_INDIRECT, Indirect[i]);
  B.Add(73, ARG_COMBI, "RCHECKMUL");
  B.Add(74, ARG_COMBI, "I32LOAD");
  B.Add(75, ARG_COMBI, "EALOAD");

  // Control.
  B.Imm("JMPF", ADR_CODE);
  B.Imm("JMPT", ADR_CODE);
  B.Imm("JMP", ADR_CODE);
  // Only the #n form, 82, carries a code address; the [abs] form refers to data and the [FP+n]
  // form to a frame offset.
  B.Family("CALL", true, ADR_CODE);
  B.Imm("CALLEXT");
  B.Imm("ENTER");
  B.Imm("RET");
  B.Plain("SRET");
  B.Imm("FOR1UP", ADR_CODE);
  B.Imm("FOR1DOWN", ADR_CODE);
  B.Imm("FOR2UP", ADR_CODE);
  B.Imm("FOR2DOWN", ADR_CODE);
  // The argument is the address of the case table, not of code. The optimiser leaves it alone and
  // updates the code addresses stored inside the table.
  B.Add(MODE_ABS, ADR_CASE, "CASE");
  B.Plain("ILLEGALCASE");
  B.Imm("SPACE");
  B.Plain("SPACE1");
  B.Imm("DROP");
  B.Imm("MEMCPY");
  B.Imm("ARRAYCPY");

  // Loads and stores.
  B.Family("C32LOAD"); B.Plain("C32DUP");
  B.Family("B32LOAD"); B.Plain("B32DUP");
  B.Family("I32LOAD"); B.Plain("I32DUP");
  B.Family("F32LOAD"); B.Plain("F32DUP");
  B.Family("A32LOAD"); B.Plain("A32DUP");
  B.Family("C32STORE");
  B.Family("B32STORE");
  B.Family("I32STORE");
  B.Family("F32STORE");
  B.Family("A32STORE");
  B.Add(MODE_FP, REL, "A32NULL");

  // Comparisons.
  B.Imm("MEMCMPEQ");
  B.Imm("MEMCMPNE");
  const char* Cmp[18] = {"C32CMPEQ", "C32CMPNE", "B32CMPEQ", "B32CMPNE", "I32CMPEQ", "I32CMPNE",
                         "I32CMPGT", "I32CMPLT", "I32CMPGE", "I32CMPLE", "F32CMPEQ", "F32CMPNE",
                         "F32CMPGT", "F32CMPLT", "F32CMPGE", "F32CMPLE", "A32CMPEQ", "A32CMPNE"};
  // Each comparison takes four numbers from 146 on, so I32CMPGT, at index 6, is 146 + 24 = 170.
  // The optimiser's CmpTable spells out the I32 numbers, and its range-check step treats
  // everything from MEMCMPEQ to STRCMPNE as a comparison, so this block must stay contiguous.
  for (auto* C : Cmp) B.Family(C);
  B.Plain("STRCMPEQ");
  B.Plain("STRCMPNE");

  // Strings.
  B.Plain("STRAT");
  B.Imm("STRATC");
  B.Plain("STRLEN");
  B.Imm("STRCPY");  // with the destination's maximum length
  B.Imm("STRADD");  // with the concatenated maximum length
  B.Imm("STRCAT");  // with the destination's maximum length
  B.Imm("STRCUT");
  B.Plain("STRTRIM");

  // Arithmetic.
  const char* IntOps[13] = {"I32ADD", "I32SUB", "I32MUL", "I32DIV", "I32MOD", "I32POW", "I32AND",
                            "I32OR", "I32XOR", "I32SHL", "I32SHR", "I32ASL", "I32ASR"};
  for (auto* O : IntOps) B.Family(O);
  const char* FloatOps[5] = {"F32ADD", "F32SUB", "F32MUL", "F32DIV", "F32POW"};
  for (auto* O : FloatOps) B.Family(O);
  B.Family("I32NEG", false);
  B.Family("I32NOT", false);
  B.Family("F32NEG", false);
  B.Plain("I32ABS"); B.Plain("I32ODD"); B.Plain("I32SIGN"); B.Plain("I32HVS");
  B.Family("I32MIN");
  B.Family("I32MAX");
  const char* FloatFuncs[13] = {"F32ABS", "F32SIGN", "F32HVS", "F32SIN", "F32COS", "F32TAN", "F32ASIN",
                                "F32ACOS", "F32ATAN", "F32LOG10", "F32LN", "F32SQRT", "F32SQR"};
  for (auto* F : FloatFuncs) B.Plain(F);
  B.Family("F32MIN");
  B.Family("F32MAX");
  B.Family("B32NOT", false);
  B.Family("B32AND");
  B.Family("B32OR");
  B.Family("B32XOR");
  B.Family("I32INC");
  B.Family("I32DEC");
  B.Family("F32INC");
  B.Family("F32DEC");

  // Others.
  B.Imm("NEW");
  B.Imm("DELETE");
  const char* Conv[7] = {"CHAR", "FLOAT", "INTEGER", "TRUNC", "TRUNCATE", "FRACT", "FRACTION"};
  for (auto* C : Conv) B.Plain(C);
  B.Family("RCHECK", true, ARG_INT);
  // Added singly because there is no stack or immediate form; the usual base + mode arithmetic
  // does not apply to EALOAD.
  B.Add(MODE_ABS, ADR_DATA, "EALOAD");
  B.Add(MODE_FP, REL, "EALOAD");
  B.Family("EAADD", true, ARG_INT);
  B.Imm("EAMUL");
  // The immediate is a data address, so RefKind reports REF_DATA; the default kind would mark it
  // as a plain integer.
  B.Imm("EASTORE", ADR_DATA);
  B.Plain("HALT");
  B.Plain("BREAK");
  B.Plain("NOP");
  B.Plain("ILLEGAL");
  return B;
}

// Being constexpr, this forces Build to run in the compiler, where an append past the end of the
// array is a compile error; the assertion after it catches a table that is too short.
constexpr Table Built = Build();
static_assert(Built.N == OPC_COUNT, "opcode table must hold every opcode");

// The loop stops at the first difference or at the end of A, so the final comparison holds only if
// both strings ended together: CALL does not match CALLEXT. The mode is compared as well because
// several opcodes share a mnemonic.
constexpr bool Named(unsigned Op, const char* Name, uint16_t Mode) {
  const char* A = Built.T[Op].Name;
  for (; *A && *A == *Name; ++A, ++Name) {}
  return *A == *Name && Built.T[Op].Mode == Mode;
}
static_assert(Named(OP_JMPF, "JMPF", 3) && Named(OP_CALL_IMM, "CALL", 3) && Named(OP_ENTER, "ENTER", 3));
static_assert(Named(OP_CASE, "CASE", 1) && Named(OP_A32NULL, "A32NULL", 2));
static_assert(Named(OP_MEMCMPEQ, "MEMCMPEQ", 3) && Named(OP_STRCMPEQ, "STRCMPEQ", 0));
static_assert(Named(OP_I32ADD, "I32ADD", 0) && Named(OP_F32ADD, "F32ADD", 0) && Named(OP_I32NEG, "I32NEG", 0));
static_assert(Named(OP_I32ABS, "I32ABS", 0) && Named(OP_F32ABS, "F32ABS", 0) && Named(OP_B32NOT, "B32NOT", 0));
static_assert(Named(OP_I32INC, "I32INC", 0) && Named(OP_NEW, "NEW", 3) && Named(OP_RCHECK, "RCHECK", 0));
static_assert(Named(OP_EALOAD_ABS, "EALOAD", 1) && Named(OP_EALOAD_FP, "EALOAD", 2));
static_assert(Named(OP_EASTORE, "EASTORE", 3) && Named(OP_ILLEGAL, "ILLEGAL", 0));

}  // namespace

// The pointer stays valid for the whole run because Built has static storage, and it is set by
// constant initialisation, so other static initialisers can already read it.
const OpcodeDesc* const OPCDesc = Built.T.data();

}  // namespace tlc
