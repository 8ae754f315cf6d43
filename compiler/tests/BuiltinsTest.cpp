// The built-in functions in the test process: a few declarations, then one expression that
// calls a built-in, parsed through the expression parser into the built-ins' entry point.
// Checked: the folded constant, or the instructions emitted (through the disassembler), and
// the messages of wrong arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TlcRun.h"
#include "compiler/builtins.h"
#include "compiler/declarations.h"
#include "compiler/driver.h"
#include "compiler/expression.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/types.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/target_arith.h"
#include "compiler/tests/codegen_fixture.h"
#include "compiler/tests/disasm.h"

namespace tlc::test {
namespace {

// The declarations every case sees. DATA addresses (after the reserved word 0, on either
// target): i 1, j 2, f 3, g 4, c 5, b 6, s 7..10 (STRING(10) takes 4 words), a 11..20, p 21,
// pr 22, q 23, r 24..26, t 27..32 (STRING(20) takes 6 words), fp 33, mm 34..39.
const char* const Decls =
    "TYPE R = RECORD x: INTEGER; y: FLOAT; z: CHAR; END;\n"
    "VAR i, j: INTEGER; f, g: FLOAT; c: CHAR; b: BOOLEAN; s: STRING(10); a: INTEGER[10];\n"
    "    p: ^INTEGER; pr: ^R; q: POINTER; r: R; t: STRING(20); fp: FUNCTION (x: INTEGER);\n"
    "    mm: INTEGER[2][3];\n"
    "CONST k: STRING(5) = \"abc\"; n: INTEGER = 7;\n";

// Reads the bits of a folded float constant as a host float; 0x40000000 gives 2.0. The bytes are
// copied because reading an integer through a float pointer is undefined in C++.
float AsFloat(uint32_t B) {
  float F;
  std::memcpy(&F, &B, 4);
  return F;
}

// Open starts a fresh compilation of Decls and one expression, Eval parses that expression, and
// Code lists the instructions it emitted. Each Open closes the compilation before it, so a result
// has to be checked before the next Eval or Open.
class BuiltinTest : public ::testing::Test {
 protected:
  // Closes the last compilation of the test; the ones before it were closed by the Open that
  // followed them.
  void TearDown() override { DoneCompiler(); }

  // Starts the compiler on the declarations followed by BEGIN, Expr and " ;", declares an
  // open-array parameter "oa" of STRING(3) elements at frame offset -3 (its highest index at
  // -2), and leaves the scanner on the first token of Expr.
  void Open(const std::string& Expr, const TargetDesc* Target = &TGT_V560) {
    // Tables of cases call Open in a loop, so the previous compilation is ended first. In a test's
    // first call there is none.
    DoneCompiler();
    // Must come before the target and the source name are set, or it would wipe them. It also
    // undoes what a test has changed, such as OptimizeSteps.
    ResetSettings();
    InitIncludePath();
    Settings.CurrentTarget = Target;
    // The text has no PROGRAM line and no END: only its declarations and one expression are
    // parsed, and parsing stops at the ";".
    Settings.SourceName = Dir.Write("b.tlc", std::string(Decls) + "BEGIN " + Expr + " ;\n");
    // Runs after the settings are complete, since the compiler starts from them.
    InitCompiler();
    // Reads the first token, which the loop below tests before it reads any other.
    NextToken();
    // Stands in for the PROGRAM line. The name M is what lets cases such as SIZEOF(M.s) and
    // DEFINED(M.r) qualify a variable.
    auto* M = NewSym(new ModuleEntry(AddName("M")));
    ProgramModule = M;
    Insert(Current, M);
    // The module is entered in the surrounding scope first and opened after that, so the
    // declarations that follow land in its own table, where the flag loop below finds them.
    M->Open();
    // Takes the sections in whatever order Decls has them and stops at the first token that starts
    // none of the three.
    for (;;) {
      if (Tok == TOK_VAR) {
        NextToken();
        VarDeclaration(vsStatic);
      } else if (Tok == TOK_CONST) {
        NextToken();
        ConstDeclaration();
      } else if (Tok == TOK_TYPE) {
        NextToken();
        TypeSection();
      } else {
        break;
      }
    }
    // If a declaration was not read to its end, the expression would be parsed from the wrong
    // place.
    ASSERT_EQ(Tok, TOK_BEGIN);
    // The variables count as set, so that reading them raises no warning.
    std::vector<SymEntry*> Entries;
    M->Table.Traverse(Entries);
    for (SymEntry* E : Entries) E->Flags |= SF_WRITTEN;
    // Steps over BEGIN onto the first token of the expression.
    NextToken();
    // Inserted after the loop that marks the variables, so it needs its own SF_WRITTEN. The
    // STRING(3) elements take 2 words each, which is the factor in the expected SIZEOF(oa).
    auto* OA = NewSym(new ValParamEntry(AddName("OA"), NewType<OpenArrayDesc>(GetStringType(3))));
    OA->Address = -3;
    OA->Flags |= SF_WRITTEN;
    Insert(Current, OA);
    // Everything emitted from here on belongs to the expression; a case that folds must leave
    // CodeEnd at this place.
    Start = CodeEnd();
  }

  // Parses the expression; the whole text must be used up to the ";".
  TExprDesc Eval(const std::string& Expr, TExprDesc* Target = nullptr, const TargetDesc* T = &TGT_V560) {
    // Target describes the destination of an assignment for built-ins that can write into it
    // directly; null means there is none.
    Open(Expr, T);
    TExprDesc ED;
    Expression(ED, Target);
    EXPECT_EQ(Tok, TOK_SEMI) << Expr;
    return ED;
  }

  // Runs the expression and returns the compilation's outcome.
  Outcome Fails(const std::string& Expr) {
    // Open runs inside Attempt as well, so that the whole compilation, with its messages and its
    // stop, ends up in the Outcome. The token after the expression is not checked, as the parser
    // is not expected to return.
    return Attempt([&] {
      Open(Expr);
      TExprDesc ED;
      Expression(ED);
    });
  }

  std::vector<std::string> Code() { return DisasmText(Start); }

  TempDir Dir;
  uint32_t Start = 0;
};

// ----- constant folding -------------------------------------------------------------------

struct IntFold {
  // One constant case. Value is signed, so negative results can be written as they are; characters
  // and booleans are compared by their number.
  const char* Expr;
  int32_t Value;
  uint32_t Kind;  // kind of the result type
};

// Sizes are in words: a string has one word for its length and one for every four characters
// begun, so STRING(10) takes 1 + 3 = 4 and STRING, with its 255 characters, 1 + 64 = 65.
// ABS(MININT) stays MININT because the negation wraps. SIZEOF(a[i]) is constant although i is not,
// since only the element's type matters.
TEST_F(BuiltinTest, IntegerCharAndBooleanResultsFold) {
  const IntFold Cases[] = {
      {"CHAR(65)", 65, TK_CHAR},          {"CHAR(0)", 0, TK_CHAR},            {"CHAR(255)", 255, TK_CHAR},
      {"INTEGER(2.5)", 3, TK_INTEGER},    {"INTEGER(-2.5)", -3, TK_INTEGER},  {"INTEGER(-0.5)", -1, TK_INTEGER},
      {"INTEGER(1.4)", 1, TK_INTEGER},    {"ABS(-5)", 5, TK_INTEGER},         {"ABS(MININT)", INT32_MIN, TK_INTEGER},
      {"SIGN(-7)", -1, TK_INTEGER},       {"SIGN(0)", 0, TK_INTEGER},         {"SIGN(9)", 1, TK_INTEGER},
      {"HVS(0)", 1, TK_INTEGER},          {"HVS(-1)", 0, TK_INTEGER},         {"TRUNCATE(2.7)", 2, TK_INTEGER},
      {"TRUNCATE(-2.7)", -2, TK_INTEGER}, {"ORD('A')", 65, TK_INTEGER},       {"ORD(TRUE)", 1, TK_INTEGER},
      {"ORD(n)", 7, TK_INTEGER},          {"ODD(3)", 1, TK_BOOLEAN},          {"ODD(-4)", 0, TK_BOOLEAN},
      {"MIN(3, 5)", 3, TK_INTEGER},       {"MAX(3, 5)", 5, TK_INTEGER},       {"MIN(-1, 1)", -1, TK_INTEGER},
      {"MAX(MININT, -2)", -2, TK_INTEGER}, {"SIZEOF(a)", 10, TK_INTEGER},     {"SIZEOF(a[2])", 1, TK_INTEGER},
      {"SIZEOF(INTEGER)", 1, TK_INTEGER}, {"SIZEOF(STRING(10))", 4, TK_INTEGER}, {"SIZEOF(STRING)", 65, TK_INTEGER},
      {"SIZEOF(s)", 4, TK_INTEGER},       {"SIZEOF(R)", 3, TK_INTEGER},       {"SIZEOF(r.y)", 1, TK_INTEGER},
      {"SIZEOF(pr^)", 3, TK_INTEGER},     {"SIZEOF(oa[1])", 2, TK_INTEGER},     {"SIZEOF(a[i])", 1, TK_INTEGER},    {"SIZEOF(M.s)", 4, TK_INTEGER},
      {"LOW(a)", 0, TK_INTEGER},          {"HIGH(a)", 9, TK_INTEGER},         {"HIGH(s)", 9, TK_INTEGER},
      {"LOW(STRING(3))", 0, TK_INTEGER},  {"DEFINED(i)", 1, TK_BOOLEAN},      {"DEFINED(nothing)", 0, TK_BOOLEAN},
      {"DEFINED(M.r)", 1, TK_BOOLEAN},    {"STRLEN(\"abcd\")", 4, TK_INTEGER}, {"STRLEN(k)", 3, TK_INTEGER},
      {"CAST('A', INTEGER)", 65, TK_INTEGER}, {"CAST(1, BOOLEAN)", 1, TK_BOOLEAN}, {"CAST(TRUE, INTEGER)", 1, TK_INTEGER},
      {"CAST(2.0, INTEGER)", 0x01000000, TK_INTEGER},  // the classic float word of 2.0
  };
  for (const IntFold& C : Cases) {
    TExprDesc ED = Eval(C.Expr);
    EXPECT_TRUE(ED.IsConst) << C.Expr;
    EXPECT_EQ(static_cast<int32_t>(ED.Value), C.Value) << C.Expr;
    // Stops here because the next check follows the pointer.
    ASSERT_NE(ED.BaseType, nullptr) << C.Expr;
    EXPECT_EQ(ED.BaseType->Kind, C.Kind) << C.Expr;
    // Even where an argument had to be parsed as a variable or an index, nothing of it may stay in
    // the code segment.
    EXPECT_EQ(CodeEnd(), Start) << C.Expr << " left code behind";
  }
}

// CAST keeps the bits, so the result depends on the target: 2.0 gives the IEEE word 0x40000000 on
// TGT_NG but 0x01000000 in the classic table above. The second Eval is back on the classic target,
// the default.
TEST_F(BuiltinTest, FloatToIntegerCastTakesTheTargetsFloatWord) {
  TExprDesc ED = Eval("CAST(2.0, INTEGER)", nullptr, &TGT_NG);
  EXPECT_EQ(ED.Value, 0x40000000u);
  ED = Eval("CAST(-1.0, INTEGER)");
  EXPECT_EQ(ED.Value, 0xFF800000u);
}

// One float case; Value is compared after AsFloat has turned the constant's bits back into a
// number.
struct FloatFold {
  const char* Expr;
  float Value;
};

// Float arguments give float results, also for SIGN and HVS, which give integers for integers.
// FRACTION keeps the sign of its argument: -2.25 gives -0.25.
TEST_F(BuiltinTest, FloatResultsFold) {
  const FloatFold Cases[] = {
      {"FLOAT(3)", 3.0f},       {"FLOAT(-7)", -7.0f},       {"ABS(-2.5)", 2.5f},       {"SIGN(-0.5)", -1.0f},
      {"SIGN(0.0)", 0.0f},      {"SIGN(3.0)", 1.0f},        {"HVS(0.0)", 1.0f},        {"HVS(-1.0)", 0.0f},
      {"SQR(3.0)", 9.0f},       {"SQRT(2.25)", 1.5f},       {"LOG(100.0)", 2.0f},      {"LN(1.0)", 0.0f},
      {"SIN(0.0)", 0.0f},       {"COS(0.0)", 1.0f},         {"TAN(0.0)", 0.0f},        {"ASIN(1.0)", 1.5707964f},
      {"ACOS(1.0)", 0.0f},      {"ATAN(1.0)", 0.78539819f}, {"FRACTION(2.5)", 0.5f},   {"FRACTION(-2.25)", -0.25f},
      {"MIN(2.0, -1.0)", -1.0f}, {"MAX(2.0, -1.0)", 2.0f},  {"CAST(1.5, FLOAT)", 1.5f},
  };
  for (const FloatFold& C : Cases) {
    TExprDesc ED = Eval(C.Expr);
    EXPECT_TRUE(ED.IsConst) << C.Expr;
    ASSERT_NE(ED.BaseType, nullptr) << C.Expr;
    EXPECT_TRUE(ED.BaseType->IsFloat()) << C.Expr;
    // Compares with a small tolerance, as results such as ASIN(1.0) are rounded values.
    EXPECT_FLOAT_EQ(AsFloat(ED.Value), C.Value) << C.Expr;
    EXPECT_EQ(CodeEnd(), Start) << C.Expr;
  }
}

// The type's length and the text are separate things: STRING('x') gets a type of length 1, while
// the CAST keeps the text "abc" and takes the length 8 it was told.
TEST_F(BuiltinTest, StringResultsFold) {
  TExprDesc ED = Eval("STRING('x')");
  EXPECT_TRUE(ED.IsConst);
  EXPECT_EQ(ED.Str, "x");
  ASSERT_TRUE(ED.BaseType->IsString());
  EXPECT_EQ(static_cast<StringDesc*>(ED.BaseType)->Len, 1u);
  ED = Eval("CAST(\"abc\", STRING(8))");
  EXPECT_TRUE(ED.IsConst);
  EXPECT_EQ(ED.Str, "abc");
  EXPECT_EQ(static_cast<StringDesc*>(ED.BaseType)->Len, 8u);
}

// ----- emitted code -----------------------------------------------------------------------

struct CodeCase {
  // One case with its expected listing. In the instructions, [n] is an address, # marks a constant
  // operand, and [FP+n] is a place in the frame; the DATA addresses are those listed above Decls.
  const char* Expr;
  std::vector<std::string> Code;
  uint32_t Kind;  // kind of the result type (TK_VOID for the statement-like ones)
};

// A simple second operand goes into the instruction, as in I32MAX [2]; a computed one is left on
// the stack, as with MAX(ABS(i), ABS(j)). Numbers worth knowing: CAST(a, INTEGER[], 5) pushes the
// highest index 4, STRCAT carries the destination's length, and STRADD #15 is 10 + 5 for s + k.
// The address 268435456 is that of the first string placed; declaring k places none, so k gets it
// too when it is used.
TEST_F(BuiltinTest, ValueBuiltinsEmitTheirInstruction) {
  const CodeCase Cases[] = {
      {"CHAR(i)", {"I32LOAD [1]", "CHAR"}, TK_CHAR},
      {"FLOAT(i)", {"I32LOAD [1]", "FLOAT"}, TK_FLOAT},
      {"INTEGER(f)", {"F32LOAD [3]", "INTEGER"}, TK_INTEGER},
      {"ABS(i)", {"I32LOAD [1]", "I32ABS"}, TK_INTEGER},
      {"ABS(f)", {"F32LOAD [3]", "F32ABS"}, TK_FLOAT},
      {"SIGN(i)", {"I32LOAD [1]", "I32SIGN"}, TK_INTEGER},
      {"SIGN(f)", {"F32LOAD [3]", "F32SIGN"}, TK_FLOAT},
      {"HVS(i)", {"I32LOAD [1]", "I32HVS"}, TK_INTEGER},
      {"HVS(f)", {"F32LOAD [3]", "F32HVS"}, TK_FLOAT},
      {"SIN(f)", {"F32LOAD [3]", "F32SIN"}, TK_FLOAT},
      {"COS(f)", {"F32LOAD [3]", "F32COS"}, TK_FLOAT},
      {"TAN(f)", {"F32LOAD [3]", "F32TAN"}, TK_FLOAT},
      {"ASIN(f)", {"F32LOAD [3]", "F32ASIN"}, TK_FLOAT},
      {"ACOS(f)", {"F32LOAD [3]", "F32ACOS"}, TK_FLOAT},
      {"ATAN(f)", {"F32LOAD [3]", "F32ATAN"}, TK_FLOAT},
      {"TRUNCATE(f)", {"F32LOAD [3]", "TRUNCATE"}, TK_INTEGER},
      {"FRACTION(f)", {"F32LOAD [3]", "FRACTION"}, TK_FLOAT},
      {"LOG(f)", {"F32LOAD [3]", "F32LOG10"}, TK_FLOAT},
      {"LN(f)", {"F32LOAD [3]", "F32LN"}, TK_FLOAT},
      {"SQRT(f)", {"F32LOAD [3]", "F32SQRT"}, TK_FLOAT},
      {"SQR(f)", {"F32LOAD [3]", "F32SQR"}, TK_FLOAT},
      {"ORD(c)", {"C32LOAD [5]"}, TK_INTEGER},
      {"ORD(b)", {"B32LOAD [6]"}, TK_INTEGER},
      {"ODD(i)", {"I32LOAD [1]", "I32ODD"}, TK_BOOLEAN},
      {"MIN(i, 5)", {"I32LOAD [1]", "I32MIN #5"}, TK_INTEGER},
      {"MIN(5, i)", {"I32LOAD #5", "I32MIN [1]"}, TK_INTEGER},
      {"MAX(i, j)", {"I32LOAD [1]", "I32MAX [2]"}, TK_INTEGER},
      {"MIN(f, g)", {"F32LOAD [3]", "F32MIN [4]"}, TK_FLOAT},
      {"MAX(f, 0.5)", {"F32LOAD [3]", "F32MAX #0.5"}, TK_FLOAT},
      {"MAX(ABS(i), ABS(j))", {"I32LOAD [1]", "I32ABS", "I32LOAD [2]", "I32ABS", "I32MAX"}, TK_INTEGER},
      {"STRAT(s, 2)", {"EALOAD [7]", "STRATC #2"}, TK_CHAR},
      {"STRAT(s, i)", {"EALOAD [7]", "I32LOAD [1]", "STRAT"}, TK_CHAR},
      {"STRLEN(s)", {"EALOAD [7]", "STRLEN"}, TK_INTEGER},
      {"SIZEOF(oa)", {"I32LOAD [FP-2]", "I32ADD #1", "EAMUL #2"}, TK_INTEGER},
      {"CAST(i, BOOLEAN)", {"I32LOAD [1]", "RCHECK #1"}, TK_BOOLEAN},
      {"CAST(i, FLOAT)", {"I32LOAD [1]"}, TK_FLOAT},
      {"CAST(3, FLOAT)", {"I32LOAD #3"}, TK_FLOAT},
      {"CAST(f, INTEGER)", {"F32LOAD [3]"}, TK_INTEGER},
      {"CAST(s, INTEGER)", {"EALOAD [7]"}, TK_INTEGER},
      {"CAST(p, INTEGER)", {"A32LOAD [21]"}, TK_INTEGER},
      {"CAST(i, ^INTEGER)", {"I32LOAD [1]"}, TK_POINTER},
      {"CAST(a, INTEGER[], 5)", {"EALOAD [11]", "I32LOAD #4"}, TK_OPENARRAY},
      {"CAST(a, INTEGER[], i)", {"EALOAD [11]", "I32LOAD [1]", "I32SUB #1", "RCHECK #2147483647"}, TK_OPENARRAY},
      {"STRAPPEND(s, \"xy\")", {"EALOAD [7]", "EALOAD [268435456]", "STRCAT #10"}, TK_VOID},
      {"STRAPPEND(t, s)", {"EALOAD [27]", "EALOAD [7]", "STRCAT #20"}, TK_VOID},
      {"STRTRIM(s, 3)", {"EALOAD [7]", "I32LOAD #3", "STRTRIM"}, TK_VOID},
      {"STRTRIM(s, i)", {"EALOAD [7]", "I32LOAD [1]", "STRTRIM"}, TK_VOID},
      {"INC(i)", {"EALOAD [1]", "I32INC #1"}, TK_VOID},
      {"INC(i, 5)", {"EALOAD [1]", "I32INC #5"}, TK_VOID},
      {"INC(i, j)", {"EALOAD [1]", "I32INC [2]"}, TK_VOID},
      {"INC(i, ABS(j))", {"EALOAD [1]", "I32LOAD [2]", "I32ABS", "I32INC"}, TK_VOID},
      {"INC(f)", {"EALOAD [3]", "F32INC #1"}, TK_VOID},
      {"INC(f, 0.5)", {"EALOAD [3]", "F32INC #0.5"}, TK_VOID},
      {"DEC(i)", {"EALOAD [1]", "I32DEC #1"}, TK_VOID},
      {"DEC(i, j)", {"EALOAD [1]", "I32DEC [2]"}, TK_VOID},
      {"DEC(f, g)", {"EALOAD [3]", "F32DEC [4]"}, TK_VOID},
      {"DEC(f, SQR(g))", {"EALOAD [3]", "F32LOAD [4]", "F32SQR", "F32DEC"}, TK_VOID},
      {"INC(p^)", {"A32LOAD [21]", "I32INC #1"}, TK_VOID},
      {"NEW(p)", {"EALOAD [21]", "NEW #1"}, TK_VOID},
      {"NEW(pr)", {"EALOAD [22]", "NEW #3"}, TK_VOID},
      {"DELETE(pr)", {"EALOAD [22]", "DELETE #3"}, TK_VOID},
      {"MEMCOPY(a, r, 3)", {"EALOAD [11]", "EALOAD [24]", "MEMCPY #3"}, TK_VOID},
      {"MEMCOPY(i, j, 1)", {"EALOAD [1]", "EALOAD [2]", "MEMCPY #1"}, TK_VOID},
      {"MEMCOPY(a, a, 65536)", {"EALOAD [11]", "EALOAD [11]", "MEMCPY #65536"}, TK_VOID},
      {"MEMCOPY(a[i], pr^, 3)", {"I32LOAD [1]", "RCHECK #9", "EAADD [11]", "A32LOAD [22]", "MEMCPY #3"}, TK_VOID},
      {"MEMCOPY(t, STRING(c), 2)", {"EALOAD [27]", "C32LOAD [5]", "C32STORE [FP+2]", "I32LOAD #1", "I32STORE [FP+1]",
                                    "EALOAD [FP+1]", "MEMCPY #2"}, TK_VOID},
      {"MEMCOPY(t, (s + k), 2)", {"EALOAD [27]", "EALOAD [FP+1]", "EALOAD [7]", "EALOAD [268435456]", "STRADD #15",
                                  "MEMCPY #2"}, TK_VOID},
      {"RCHECK(a, 9)", {}, TK_VOID},
      {"RCHECK(a, i)", {"I32LOAD [1]", "RCHECK #9", "DROP #1"}, TK_VOID},
      {"RCHECK(oa, i)", {"I32LOAD [1]", "RCHECK [FP-2]", "DROP #1"}, TK_VOID},
  };
  for (const CodeCase& C : Cases) {
    TExprDesc ED = Eval(C.Expr);
    // Holds even for RCHECK(a, 9), which emits nothing because 9 is the highest index of a.
    EXPECT_FALSE(ED.IsConst) << C.Expr;
    // The whole listing is compared, so an extra or reordered instruction fails as well.
    EXPECT_EQ(Code(), C.Code) << C.Expr;
    ASSERT_NE(ED.BaseType, nullptr) << C.Expr;
    EXPECT_EQ(ED.BaseType->Kind, C.Kind) << C.Expr;
  }
}

// An element reached through a computed address: the built-ins that change their argument
// take the address, not the loaded value.
TEST_F(BuiltinTest, ChangedElementIsReachedThroughItsAddress) {
  for (const char* Expr : {"INC(a[i])", "DEC(a[i], 2)", "INC(pr^.y, 1.5)", "NEW(p)"}) {
    Eval(Expr);
    std::vector<Instr> Code = Disassemble(Start);
    // Without this check an empty listing would pass the loop below unnoticed.
    ASSERT_FALSE(Code.empty()) << Expr;
    for (const Instr& I : Code)
      EXPECT_FALSE(I.Op == OP_I32LOAD || I.Op == OP_F32LOAD || I.Op == OP_A32LOAD) << Expr << ": " << I.Text;
  }
  Eval("INC(pr^.y, 1.5)");
  // The constant step goes into the increment itself, so no separate load of 1.5 comes before it.
  EXPECT_EQ(DisasmText(Start).back(), "F32INC #1.5");
}

TEST_F(BuiltinTest, StringOfACharacterVariableFillsAFrameTemporary) {
  // The character is stored before the length. Both words are needed because even a STRING(1) has
  // a length word of its own.
  TExprDesc ED = Eval("STRING(c)");
  // Classic target: the stack grows up, the module frame has no variables, so the two words
  // of the temporary are at FP+1 (length) and FP+2 (characters).
  EXPECT_EQ(Code(), (std::vector<std::string>{"C32LOAD [5]", "C32STORE [FP+2]", "I32LOAD #1", "I32STORE [FP+1]"}));
  // The result is an address known at compile time and relative to the frame: Value holds the
  // offset, and no instruction was needed to compute it.
  EXPECT_TRUE(ED.ConstAddr);
  EXPECT_TRUE(ED.FrameRel);
  EXPECT_EQ(static_cast<int32_t>(ED.Value), 1);
  ASSERT_TRUE(ED.BaseType->IsString());
  EXPECT_EQ(static_cast<StringDesc*>(ED.BaseType)->Len, 1u);
}

// On the next-generation target the stack grows down: temporaries lie below the frame pointer, and an open-array parameter's highest index lies
// below its address (the address was pushed first).
TEST_F(BuiltinTest, DownwardStackTargetPlacesTemporariesAndIndexWordsBelow) {
  // The two words move below the frame pointer, but the length keeps the lower address: FP-2
  // against FP-1.
  Eval("STRING(c)", nullptr, &TGT_NG);
  EXPECT_EQ(Code(), (std::vector<std::string>{"C32LOAD [5]", "C32STORE [FP-1]", "I32LOAD #1", "I32STORE [FP-2]"}));
  Eval("SIZEOF(oa)", nullptr, &TGT_NG);
  EXPECT_EQ(Code(), (std::vector<std::string>{"I32LOAD [FP-3]", "I32ADD #1", "EAMUL #2"}));
  // Even a constant index needs a check at run time here, because the bound of an open array is
  // known only then.
  Eval("RCHECK(oa, 1)", nullptr, &TGT_NG);
  EXPECT_EQ(Code(), (std::vector<std::string>{"I32LOAD #1", "RCHECK [FP-3]", "DROP #1"}));
  // DATA addresses are the same on either target, so f is still at 3.
  Eval("INC(f, 2.5)", nullptr, &TGT_NG);
  EXPECT_EQ(Code(), (std::vector<std::string>{"EALOAD [3]", "F32INC #2.5"}));
}

TEST_F(BuiltinTest, HighOfAnOpenArrayIsItsHighIndexWord) {
  // HIGH emits nothing: it describes the parameter's index word, and the value is loaded only
  // where it is used. Hence the result is an address, not a constant, in contrast to LOW, which is
  // 0 for an open array as well.
  TExprDesc ED = Eval("HIGH(oa)");
  EXPECT_TRUE(ED.ConstAddr);
  EXPECT_TRUE(ED.FrameRel);
  EXPECT_EQ(static_cast<int32_t>(ED.Value), -2);
  EXPECT_TRUE(ED.BaseType->IsInteger());
  EXPECT_TRUE(Code().empty());
  ED = Eval("LOW(oa)");
  EXPECT_TRUE(ED.IsConst);
  EXPECT_EQ(ED.Value, 0u);
}

TEST_F(BuiltinTest, StrCutGoesIntoATemporaryOrTheDestination) {
  // No destination: a STRING(255) temporary of the module frame at FP+1.
  Eval("STRCUT(s, 1, 2)");
  // The temporary has length 255, as there is no destination whose length could limit the result.
  EXPECT_EQ(Code(), (std::vector<std::string>{"EALOAD [FP+1]", "EALOAD [7]", "I32LOAD #1", "I32LOAD #2", "STRCUT #255"}));

  // The destination t (STRING(20) at 27) receives the result directly.
  auto TargetT = [] {
    // Builds a descriptor of the variable t by hand. It is made anew for each run because
    // Expression marks it through ResultPlaced. The address 27 and the length 20 have to follow
    // Decls.
    TExprDesc T;
    T.ConstAddr = true;
    T.LValue = true;
    T.Value = 27;
    T.Type = T.BaseType = GetStringType(20);
    return T;
  };
  Open("STRCUT(s, i, j)");
  TExprDesc T = TargetT();
  TExprDesc ED;
  Expression(ED, &T);
  EXPECT_EQ(Code(), (std::vector<std::string>{"EALOAD [27]", "EALOAD [7]", "I32LOAD [1]", "I32LOAD [2]", "STRCUT #20"}));
  // Tells the caller that t already holds the result, so that no copy has to follow.
  EXPECT_TRUE(T.ResultPlaced);
  // The result has the type of the destination, not that of the 255-character temporary.
  EXPECT_EQ(static_cast<StringDesc*>(ED.BaseType)->Len, 20u);

  // Not when a "+" follows: the temporary again.
  Open("STRCUT(s, 0, 2) + s");
  T = TargetT();
  Expression(ED, &T);
  // The cut text is only an operand of the "+", not the value that t is to receive.
  EXPECT_FALSE(T.ResultPlaced);
  std::vector<std::string> Code = DisasmText(Start);
  // Searched for anywhere in the listing, since the concatenation adds instructions after it.
  EXPECT_NE(std::find(Code.begin(), Code.end(), "STRCUT #255"), Code.end());

  // Nor without the optimisation step.
  Open("STRCUT(s, 0, 2)");
  T = TargetT();
  // Has to come after Open, which resets the settings. Only the one bit is cleared, so the other
  // steps stay as they were.
  Settings.OptimizeSteps &= ~0x80u;
  Expression(ED, &T);
  EXPECT_FALSE(T.ResultPlaced);
  EXPECT_EQ(DisasmText(Start).back(), "STRCUT #255");
}

// An index parsed only for its type leaves neither code nor string constants behind; a string
// placed afterwards takes the first CONST words.
TEST_F(BuiltinTest, DiscardedIndexLeavesNoStringConstants) {
  // Parsing the index places "abc", but SIZEOF needs only the element's type and discards the
  // index with its code and its string. "xy" must then be the only string and start at CONST_BASE.
  TExprDesc ED = Eval("SIZEOF(a[STRLEN(s + \"abc\")]) + STRLEN(s + \"xy\")");
  EXPECT_EQ(StrConstCount(), 1u);
  EXPECT_EQ(ReadString(CONST_BASE), "xy");
  // "xy" takes 2 words: its length, and one word for its characters.
  EXPECT_EQ(ConstSeg->GetTop(), 2u);
  // RCHECK drops its first argument's code; a constant index in range emits nothing.
  Eval("RCHECK(mm[STRLEN(s + \"abc\")], 2)");
  // mm[...] is a row of 3 integers, so the constant 2 is its highest index and needs no check at
  // run time; code and string of the row's index are dropped.
  EXPECT_EQ(ConstSeg->GetTop(), 0u);
  EXPECT_EQ(StrConstCount(), 0u);
  EXPECT_EQ(CodeEnd(), Start);
}

TEST_F(BuiltinTest, TruncAndFractWarnEvenOnVariables) {
  // The warning must come for a variable and for a folded constant, and must stay away for
  // TRUNCATE and FRACTION.
  for (const char* Expr : {"TRUNC(f)", "TRUNC(2.5)", "FRACT(f)", "FRACT(2.5)", "TRUNCATE(f)", "FRACTION(f)"}) {
    ::testing::internal::CaptureStderr();
    TExprDesc ED = Eval(Expr);
    std::string Err = ::testing::internal::GetCapturedStderr();
    // The "(" belongs to the search: without it TRUNCATE would count as TRUNC, and FRACTION as
    // FRACT.
    bool Trunc = std::string(Expr).rfind("TRUNC(", 0) == 0, Fract = std::string(Expr).rfind("FRACT(", 0) == 0;
    // Compares two truth values, so a missing warning and a needless one both fail.
    EXPECT_EQ(Err.find("Warning 18: The TRUNC function gives wrong results - please use TRUNCATE") != std::string::npos,
              Trunc)
        << Expr;
    EXPECT_EQ(Err.find("Warning 19: The FRACT function gives wrong results - please use FRACTION") != std::string::npos,
              Fract)
        << Expr;
  }
  // Besides the warning, a constant still folds: 2.5 is cut to 2.
  TExprDesc ED = Eval("TRUNC(2.5)");
  EXPECT_TRUE(ED.IsConst);
  EXPECT_EQ(ED.Value, 2u);
  // On a variable TRUNC keeps an instruction of its own; it is not replaced by TRUNCATE.
  Eval("TRUNC(f)");
  EXPECT_EQ(Code(), (std::vector<std::string>{"F32LOAD [3]", "TRUNC"}));
  Eval("FRACT(f)");
  EXPECT_EQ(Code(), (std::vector<std::string>{"F32LOAD [3]", "FRACT"}));
}

// ----- wrong arguments --------------------------------------------------------------------

struct ErrorCase {
  // One wrong expression and the number of the error it must give; the message text is not
  // compared here.
  const char* Expr;
  unsigned Error;
};

// Some numbers need a second look. INTEGER(2147483647.0) fails because the nearest single is
// 2147483648, one above MAXINT. SQR(1.0E30) would be 1E60, far beyond a single's range. STRAPPEND
// tells a named constant (27) from a literal (28).
TEST_F(BuiltinTest, WrongArgumentsAreErrors) {
  const ErrorCase Cases[] = {
      // argument lists
      {"ABS", 37}, {"CHAR()", 75}, {"CHAR(1, 2)", 29}, {"MIN(1)", 42}, {"STRAT(s 1)", 42}, {"INC(i, 1, 2)", 29},
      {"STRCUT(s, 1)", 42}, {"MEMCOPY(a, r)", 42},
      // kinds of the arguments
      {"CHAR(256)", 41}, {"CHAR(-1)", 41}, {"CHAR(c)", 25}, {"FLOAT(f)", 25}, {"INTEGER(3)", 104},
      {"INTEGER(i)", 104}, {"STRING(65)", 39}, {"ABS(c)", 18}, {"SIGN(TRUE)", 18}, {"SIN(1)", 38},
      {"SQRT(i)", 38}, {"ORD(f)", 18}, {"ORD(s)", 18}, {"ODD(f)", 25}, {"TRUNC(i)", 38},
      {"MIN(3, 5.0)", 30}, {"MIN(c, c)", 18}, {"MAX(i, f)", 30},
      // folding outside the range of the result
      {"INTEGER(2147483647.0)", 41}, {"SQRT(-1.0)", 66}, {"LN(0.0)", 66}, {"TRUNCATE(3.0E9)", 41},
      {"ASIN(2.0)", 66}, {"LOG(-1.0)", 66}, {"SQR(1.0E30)", 41}, {"TRUNC(-3.0E9)", 41},
      // SIZEOF, LOW, HIGH
      {"SIZEOF(INTEGER[10])", 57}, {"HIGH(i)", 63}, {"LOW(f)", 63}, {"SIZEOF(nothing)", 14}, {"SIZEOF(ABS)", 63},
      {"SIZEOF(M)", 63}, {"SIZEOF(1)", 7}, {"SIZEOF(i.x)", 58}, {"SIZEOF(r.w)", 26}, {"SIZEOF(i^)", 102},
      {"SIZEOF(a[f])", 25}, {"SIZEOF(a[1)", 20}, {"SIZEOF(STRING(256))", 41}, {"DEFINED(1)", 7},
      // CAST
      {"CAST(i, CHAR)", 104}, {"CAST(b, FLOAT)", 104}, {"CAST(c, BOOLEAN)", 104}, {"CAST(f, BOOLEAN)", 104},
      {"CAST(r, INTEGER)", 104}, {"CAST(s, CHAR)", 104}, {"CAST(p, FLOAT)", 104}, {"CAST(2, BOOLEAN)", 41},
      {"CAST(a, FLOAT[], 2)", 104}, {"CAST(a, INTEGER[])", 42}, {"CAST(a, INTEGER[], 0)", 41},
      {"CAST(a, INTEGER[], f)", 25}, {"CAST(i)", 42},
      // strings
      {"STRAT(i, 0)", 18}, {"STRAT(s, 256)", 41}, {"STRAT(s, -1)", 41}, {"STRAT(s, c)", 25}, {"STRLEN(c)", 18},
      {"STRCUT(i, 0, 1)", 18}, {"STRCUT(s, 255, 1)", 41}, {"STRCUT(s, 0, 256)", 41}, {"STRCUT(s, f, 1)", 25},
      {"STRAPPEND(k, \"x\")", 27}, {"STRAPPEND(\"abc\", \"x\")", 28}, {"STRAPPEND(i, \"x\")", 18},
      {"STRAPPEND(s, 1)", 30}, {"STRTRIM(k, 1)", 27}, {"STRTRIM(s, 256)", 41}, {"STRTRIM(i, 1)", 18},
      // INC, DEC, NEW, DELETE
      {"INC(c)", 18}, {"INC(5)", 28}, {"INC(n)", 27}, {"INC(MAXINT)", 27}, {"INC(i + 1)", 28}, {"DEC(s)", 18},
      {"INC(i, 1.5)", 30}, {"DEC(f, c)", 30}, {"NEW(i)", 18}, {"NEW(fp)", 18}, {"NEW(q)", 18}, {"NEW(NIL)", 27},
      {"DELETE(i)", 18}, {"DELETE(5)", 28},
      // MEMCOPY
      {"MEMCOPY(a, r, 0)", 41}, {"MEMCOPY(a, r, 65537)", 41}, {"MEMCOPY(a, r, i)", 31}, {"MEMCOPY(a, r, 1.0)", 25},
      {"MEMCOPY(a, \"abc\", 1)", 18}, {"MEMCOPY(a, 5, 1)", 18}, {"MEMCOPY(5, a, 1)", 28}, {"MEMCOPY(fp, a, 1)", 18},
      {"MEMCOPY(a, fp, 1)", 18}, {"MEMCOPY(n, a, 1)", 28}, {"MEMCOPY(a, i + 1, 1)", 18},
      {"MEMCOPY(a, k, 1)", 18},
      // RCHECK
      {"RCHECK(a, 10)", 41}, {"RCHECK(a, -1)", 41}, {"RCHECK(i, 0)", 18}, {"RCHECK(s, 0)", 18}, {"RCHECK(a, f)", 25},
  };
  for (const ErrorCase& C : Cases) {
    Outcome O = Fails(C.Expr);
    // Stopped, exit code and error number are checked separately, so a compilation that ends for
    // another reason does not pass.
    EXPECT_TRUE(O.Stopped) << C.Expr;
    EXPECT_EQ(O.ExitCode, 2) << C.Expr << "\n" << O.Stderr;
    EXPECT_TRUE(Reports(O, "Error", C.Error)) << C.Expr << " gave\n" << O.Stderr;
  }
}

TEST_F(BuiltinTest, BuiltinNamesArePredefinedFunctions) {
  // The expression does not matter; Open is called only to have a running compiler with its
  // predefined names.
  Open("0");
  // The order is part of the test: the place in this list decides the expected FuncNo, so a new
  // built-in has to be added where the compiler numbers it.
  const char* Names[] = {"CHAR", "FLOAT", "INTEGER", "STRING", "ABS", "SIGN", "HVS", "SIN", "COS", "TAN", "ASIN",
                         "ACOS", "ATAN", "TRUNC", "FRACT", "FRACTION", "TRUNCATE", "LOG", "LN", "ORD", "SQRT",
                         "SQR", "ODD", "MIN", "MAX", "SIZEOF", "LOW", "HIGH", "DEFINED", "CAST", "STRAT", "STRLEN",
                         "STRCUT", "STRAPPEND", "STRTRIM", "INC", "DEC", "NEW", "DELETE", "MEMCOPY", "RCHECK"};
  // Makes the test fail when a built-in is added to the compiler but not to this list.
  ASSERT_EQ(std::size(Names), static_cast<size_t>(STDFUNC_COUNT));
  for (size_t I = 0; I < std::size(Names); ++I) {
    SymEntry* E = FindLocal(InternalModule, AddName(Names[I]));
    ASSERT_NE(E, nullptr) << Names[I];
    ASSERT_TRUE(E->IsFunc()) << Names[I];
    // Built-ins have negative numbers counted down from -1: CHAR is -1, FLOAT is -2, and RCHECK,
    // the last of the 41, is -41.
    EXPECT_EQ(static_cast<FuncEntry*>(E)->FuncNo, -static_cast<int32_t>(I) - 1) << Names[I];
  }
  // The type names stay types beside the functions of the same name.
  for (const char* T : {"CHAR", "FLOAT", "INTEGER", "STRING"}) EXPECT_NE(FindLocalType(InternalModule, AddName(T)), nullptr);
}

}  // namespace
}  // namespace tlc::test
