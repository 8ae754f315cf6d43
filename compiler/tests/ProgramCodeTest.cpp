// Whole TALIX programs compiled in this process: the instructions emitted for expressions,
// statements, declarations and functions are compared with the shapes the code generator must
// produce, the compiled code is run on the test interpreter, and malformed programs must stop
// with their numbered messages. Expected code and results are worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compiler/driver.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/parser.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/signals.h"
#include "compiler/tests/disasm.h"
#include "compiler/tests/interp.h"
#include "virko/crc16.h"
#include "testkit/TempDir.h"

namespace tlc::test {
namespace {

struct Compiled {
  int Code = 0;
  std::string Err;  // standard error of the compilation
  // The first line that reports an error (warnings may come before it).
  std::string FirstErr() const {
    size_t P = Err.find(": Error ");
    if (P == std::string::npos) P = Err.find(": Fatal error");
    if (P == std::string::npos) return Err.substr(0, Err.find('\n'));
    size_t Start = Err.rfind('\n', P);
    Start = Start == std::string::npos ? 0 : Start + 1;
    return Err.substr(Start, Err.find('\n', P) - Start);
  }
};

// The optimisation steps used by these tests: none, unless a test asks for one.
constexpr uint32_t NO_OPT = 0;

class ProgramCode : public ::testing::Test {
 protected:
  void TearDown() override { DoneCompiler(); }

  Compiled Compile(const std::string& Source, uint32_t Opt = NO_OPT, const TargetDesc* Target = &TGT_V560) {
    DoneCompiler();
    std::string Path = Dir + "/p.tlc";
    std::ofstream(Path) << Source;
    ResetSettings();
    InitIncludePath();
    Settings.SourceName = Path;
    Settings.OptimizeSteps = Opt;
    Settings.CurrentTarget = Target;
    SetTargetFloatIEEE(static_cast<int>(Target->IEEEFloats));
    Compiled C;
    ::testing::internal::CaptureStderr();
    try {
      InitCompiler();
      ParseProgram();
      GenSignalStubs();
    } catch (const CompileStop& S) {
      C.Code = S.ExitCode;
    }
    C.Err = ::testing::internal::GetCapturedStderr();
    return C;
  }

  static SymEntry* Sym(const char* Name) {
    SymEntry* E = FindLocal(ProgramModule, AddName(Name));
    EXPECT_NE(E, nullptr) << Name;
    return E;
  }
  static uint32_t VarAddr(const char* Name) { return static_cast<uint32_t>(static_cast<MemDataEntry*>(Sym(Name))->Address); }
  static FuncEntry* Func(const char* Name) { return static_cast<FuncEntry*>(Sym(Name)); }
  // The instructions of a function's code.
  static std::vector<std::string> FuncCode(const char* Name) {
    FuncEntry* F = Func(Name);
    return DisasmText(uint32_t(F->EntryAddr), uint32_t(F->EntryAddr) + F->CodeSize);
  }
  // The program's main code between its ENTER and its HALT.
  static std::vector<std::string> MainBody() {
    uint32_t E = uint32_t(ProgramModule->EntryAddr);
    return DisasmText(E + 2, E + ProgramModule->CodeSize - 1);
  }
  static uint32_t MainEntry() { return uint32_t(ProgramModule->EntryAddr); }

  testkit::TempDir Folder{"tlc-prog"};
  const std::string Dir = Folder.Path();
};

using Lines = std::vector<std::string>;

// ----- expressions and assignments --------------------------------------------------------------

// Variables at known addresses, after the reserved word 0: X 1, Y 2, F 3, B 4, S 5..8, A 9..11,
// P 12, R 13..14.
const char* const Decls =
    "PROGRAM P;\n"
    "TYPE Rec = RECORD u, v: INTEGER; END;\n"
    "VAR x, y: INTEGER; f: FLOAT; b: BOOLEAN; s: STRING(10); a: INTEGER[3]; p: ^INTEGER; r: Rec;\n"
    "BEGIN\n";

std::string Wrap(const std::string& Stmts) { return std::string(Decls) + Stmts + "\nEND.\n"; }

struct CodeCase {
  const char* Stmt;
  Lines Code;
};

TEST_F(ProgramCode, ExpressionsFoldAndPickOperandForms) {
  const std::string C = "268435456";  // the first CONST address
  const CodeCase Cases[] = {
      {"x := 2 + 3 * 4;", {"EALOAD [1]", "I32STORE #14"}},
      {"x := y * 1;", {"I32LOAD [2]", "I32STORE [1]"}},
      {"x := 1 * y;", {"I32LOAD [2]", "I32STORE [1]"}},
      {"x := y * 0;", {"EALOAD [1]", "I32STORE #0"}},
      {"x := y + x;", {"I32LOAD [2]", "I32ADD [1]", "I32STORE [1]"}},
      {"x := 5 + y;", {"I32LOAD #5", "I32ADD [2]", "I32STORE [1]"}},
      {"x := 5 + (y + 1);", {"I32LOAD [2]", "I32ADD #1", "I32ADD #5", "I32STORE [1]"}},
      {"x := 5 - y;", {"I32LOAD #5", "I32SUB [2]", "I32STORE [1]"}},
      {"x := y - 0;", {"I32LOAD [2]", "I32STORE [1]"}},
      {"x := y / 1;", {"I32LOAD [2]", "I32STORE [1]"}},
      {"x := y % 1;", {"EALOAD [1]", "I32STORE #0"}},
      {"x := y BITAND -1;", {"I32LOAD [2]", "I32STORE [1]"}},
      {"x := y BITOR -1;", {"EALOAD [1]", "I32STORE #-1"}},
      {"x := y BITXOR -1;", {"I32NOT [2]", "I32STORE [1]"}},
      {"x := -y;", {"I32NEG [2]", "I32STORE [1]"}},
      {"x := BITNOT y;", {"I32NOT [2]", "I32STORE [1]"}},
      {"x := y SHR 3;", {"I32LOAD [2]", "I32SHL #-3", "I32STORE [1]"}},
      {"x := y ASR 3;", {"I32LOAD [2]", "I32ASL #-3", "I32STORE [1]"}},
      {"x := y SHL 40;", {"EALOAD [1]", "I32STORE #0"}},
      {"x := y SHL x;", {"I32LOAD [2]", "I32SHL [1]", "I32STORE [1]"}},
      {"x := y SHR (x + 1);", {"I32LOAD [2]", "I32LOAD [1]", "I32ADD #1", "I32SHR", "I32STORE [1]"}},
      {"x := y ** 2;", {"I32LOAD [2]", "I32POW #2", "I32STORE [1]"}},
      // Folding at the edges of the 32-bit range wraps as the target does, with no host overflow.
      {"x := (-2147483647 - 1) / -1;", {"EALOAD [1]", "I32STORE #-2147483648"}},
      {"x := (-2147483647 - 1) % -1;", {"EALOAD [1]", "I32STORE #0"}},
      {"x := -(-2147483647 - 1);", {"EALOAD [1]", "I32STORE #-2147483648"}},
      {"x := 2147483647 + 1;", {"EALOAD [1]", "I32STORE #-2147483648"}},
      {"x := y SHR (-2147483647 - 1);", {"I32LOAD [2]", "I32SHL #32", "I32STORE [1]"}},
      {"x := (x + 1) * (y + 2);",
       {"I32LOAD [1]", "I32ADD #1", "I32LOAD [2]", "I32ADD #2", "I32MUL", "I32STORE [1]"}},
      {"f := f / 2.0;", {"F32LOAD [3]", "F32MUL #0.5", "F32STORE [3]"}},
      {"f := f * 0.0;", {"EALOAD [3]", "F32STORE #0"}},
      {"b := b = TRUE;", {"B32LOAD [4]", "B32STORE [4]"}},
      {"b := b = FALSE;", {"B32LOAD [4]", "B32NOT", "B32STORE [4]"}},
      {"b := b <> FALSE;", {"B32LOAD [4]", "B32STORE [4]"}},
      {"b := x > y;", {"I32LOAD [1]", "I32CMPGT [2]", "B32STORE [4]"}},
      {"b := 3 = y;", {"I32LOAD #3", "I32CMPEQ [2]", "B32STORE [4]"}},
      {"b := 3 = y + 1;", {"I32LOAD [2]", "I32ADD #1", "I32CMPEQ #3", "B32STORE [4]"}},
      {"b := 3 < y;", {"I32LOAD #3", "I32CMPLT [2]", "B32STORE [4]"}},
      {"b := s = \"\";", {"EALOAD [5]", "STRLEN", "I32CMPEQ #0", "B32STORE [4]"}},
      {"b := s <> \"\";", {"EALOAD [5]", "STRLEN", "I32CMPNE #0", "B32STORE [4]"}},
      {"b := b AND FALSE;", {"EALOAD [4]", "B32STORE #FALSE"}},
      {"b := b OR TRUE;", {"EALOAD [4]", "B32STORE #TRUE"}},
      {"b := NOT b;", {"B32LOAD [4]", "B32NOT", "B32STORE [4]"}},
      {"b := (x > 1) AND (y < 2);",
       {"I32LOAD [1]", "I32CMPGT #1", "I32LOAD [2]", "I32CMPLT #2", "B32AND", "B32STORE [4]"}},
      // "+", "-", "/" and "%" drop a constant only on the right.
      {"x := 0 + y;", {"I32LOAD #0", "I32ADD [2]", "I32STORE [1]"}},
      {"x := 1 / y;", {"I32LOAD #1", "I32DIV [2]", "I32STORE [1]"}},
      {"x := 1 % y;", {"I32LOAD #1", "I32MOD [2]", "I32STORE [1]"}},
      {"x := y % 3;", {"I32LOAD [2]", "I32MOD #3", "I32STORE [1]"}},
      {"x := 7 % 3 + 9 / 2 * 2 - 1;", {"EALOAD [1]", "I32STORE #8"}},
      // The bit operators drop or absorb on either side.
      {"x := -1 BITAND y;", {"I32LOAD [2]", "I32STORE [1]"}},
      {"x := 0 BITAND y;", {"EALOAD [1]", "I32STORE #0"}},
      {"x := 0 BITOR y;", {"I32LOAD [2]", "I32STORE [1]"}},
      {"x := -1 BITOR y;", {"EALOAD [1]", "I32STORE #-1"}},
      {"x := 0 BITXOR y;", {"I32LOAD [2]", "I32STORE [1]"}},
      {"x := -1 BITXOR y;", {"I32NOT [2]", "I32STORE [1]"}},
      {"x := y BITXOR 5;", {"I32LOAD [2]", "I32XOR #5", "I32STORE [1]"}},
      {"x := 12 BITAND 10 BITOR 1 BITXOR 3;", {"EALOAD [1]", "I32STORE #10"}},
      // FLOAT: 1.0 and 0.0 of either sign, the same sides as for INTEGER.
      {"f := 1.0 * f;", {"F32LOAD [3]", "F32STORE [3]"}},
      {"f := -0.0 * f;", {"EALOAD [3]", "F32STORE #0"}},
      {"f := f + -0.0;", {"F32LOAD [3]", "F32STORE [3]"}},
      {"f := f - 0.0;", {"F32LOAD [3]", "F32STORE [3]"}},
      {"f := 0.0 + f;", {"F32LOAD #0", "F32ADD [3]", "F32STORE [3]"}},
      {"f := f / 1.0;", {"F32LOAD [3]", "F32STORE [3]"}},
      {"f := 2.0 / f;", {"F32LOAD #2", "F32DIV [3]", "F32STORE [3]"}},
      {"f := 1.5 * 2.0 - 0.5;", {"EALOAD [3]", "F32STORE #2.5"}},
      // Relations: the ordered ones keep their operand order, "=" and "<>" may swap.
      {"b := f >= 1.5;", {"F32LOAD [3]", "F32CMPGE #1.5", "B32STORE [4]"}},
      {"b := 1.5 <= f;", {"F32LOAD #1.5", "F32CMPLE [3]", "B32STORE [4]"}},
      {"b := x <> y;", {"I32LOAD [1]", "I32CMPNE [2]", "B32STORE [4]"}},
      {"b := b <> (x > y);", {"I32LOAD [1]", "I32CMPGT [2]", "B32CMPNE [4]", "B32STORE [4]"}},
      {"b := 2 < 3;", {"EALOAD [4]", "B32STORE #TRUE"}},
      // AND knows only FALSE, OR only TRUE, XOR neither.
      {"b := FALSE AND b;", {"EALOAD [4]", "B32STORE #FALSE"}},
      {"b := b AND TRUE;", {"B32LOAD [4]", "B32AND #TRUE", "B32STORE [4]"}},
      {"b := TRUE OR b;", {"EALOAD [4]", "B32STORE #TRUE"}},
      {"b := b OR FALSE;", {"B32LOAD [4]", "B32OR #FALSE", "B32STORE [4]"}},
      {"b := b XOR TRUE;", {"B32LOAD [4]", "B32XOR #TRUE", "B32STORE [4]"}},
      {"b := TRUE XOR FALSE;", {"EALOAD [4]", "B32STORE #TRUE"}},
      // Indexing: constant indices fold into the address, computed ones are checked and scaled.
      {"x := a[2];", {"I32LOAD [11]", "I32STORE [1]"}},
      {"x := a[y];", {"I32LOAD [2]", "RCHECK #2", "EAADD [9]", "I32LOAD", "I32STORE [1]"}},
      {"x := a[*y];", {"I32LOAD [2]", "EAADD [9]", "I32LOAD", "I32STORE [1]"}},
      {"a[y] := 7;", {"I32LOAD [2]", "RCHECK #2", "EAADD [9]", "I32STORE #7"}},
      {"x := r.v;", {"I32LOAD [14]", "I32STORE [1]"}},
      {"x := p^;", {"A32LOAD [12]", "I32LOAD", "I32STORE [1]"}},
      {"p := @x;", {"EALOAD [12]", "EASTORE #[1]"}},
      {"b := p = @x;", {"A32LOAD [12]", "EALOAD [1]", "A32CMPEQ", "B32STORE [4]"}},
      {"b := @y <> p;", {"EALOAD [2]", "A32LOAD [12]", "A32CMPNE", "B32STORE [4]"}},
      {"p^ := y;", {"A32LOAD [12]", "I32LOAD [2]", "I32STORE"}},
      // Strings: constants are joined at compile time, variables through a frame temporary.
      {"s := \"ab\" + \"cd\";", {"EALOAD [5]", "EALOAD [" + C + "]", "STRCPY #10"}},
      {"s := s + \"x\";",
       {"EALOAD [5]", "EALOAD [FP+1]", "EALOAD [5]", "EALOAD [" + C + "]", "STRADD #11", "STRCPY #10"}},
      {"b := s = \"x\";", {"EALOAD [5]", "EALOAD [" + C + "]", "STRCMPEQ", "B32STORE [4]"}},
  };
  for (const CodeCase& K : Cases) {
    SCOPED_TRACE(K.Stmt);
    Compiled R = Compile(Wrap(K.Stmt));
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(MainBody(), K.Code);
  }
}

TEST_F(ProgramCode, FloatDivisionByAConstantStaysADivisionOnTheNextGeneration) {
  // DATA word 0 is reserved on this target: every variable lies one word further.
  Compiled R = Compile(Wrap("f := f / 2.0;"), NO_OPT, &TGT_NG);
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(MainBody(), (Lines{"F32LOAD [3]", "F32DIV #2", "F32STORE [3]"}));
}

TEST_F(ProgramCode, ConstantsFoldIntoTheDataImage) {
  Compiled R = Compile(
      "PROGRAM P;\n"
      "CONST k: INTEGER = 7 * 6; t: INTEGER[3] = (1, 2, 3);\n"
      "STATIC v: INTEGER[5] = (k, 2, ...); w: FLOAT = 1.0; z: INTEGER = t[1] + 1;\n"
      "BEGIN\nv[0] := t[2];\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  uint32_t V = VarAddr("V");
  const uint32_t Want[5] = {42, 2, 0, 0, 0};
  for (uint32_t I = 0; I < 5; ++I) EXPECT_EQ(DataSeg->Get(V + I), Want[I]) << I;
  // The classic float format of 1.0 (not the single-precision bits).
  EXPECT_EQ(DataSeg->Get(VarAddr("W")), IEEEToClassic(0x3F800000u));
  EXPECT_EQ(DataSeg->Get(VarAddr("Z")), 3u);
  // An element of a structured constant is read at compile time.
  EXPECT_EQ(MainBody(), (Lines{"EALOAD [" + std::to_string(V) + "]", "I32STORE #3"}));
}

// ----- statements --------------------------------------------------------------------------

TEST_F(ProgramCode, StatementShapes) {
  // The main code starts at 3 (after ENTER and ILLEGAL at 0); its first statement at 5.
  const CodeCase Cases[] = {
      {"IF b THEN x := 1 ELSE x := 2;",
       {"B32LOAD [4]", "JMPF 15", "EALOAD [1]", "I32STORE #1", "JMP 19", "EALOAD [1]", "I32STORE #2"}},
      {"IF b THEN x := 1;", {"B32LOAD [4]", "JMPF 13", "EALOAD [1]", "I32STORE #1"}},
      {"IF TRUE THEN x := 1 ELSE x := 2;", {"EALOAD [1]", "I32STORE #1"}},
      {"IF FALSE THEN x := 1 ELSE x := 2;", {"EALOAD [1]", "I32STORE #2"}},
      {"WHILE x > 0 DO x := x - 1;",
       {"I32LOAD [1]", "I32CMPGT #0", "JMPF 19", "I32LOAD [1]", "I32SUB #1", "I32STORE [1]", "JMP 5"}},
      {"WHILE FALSE DO BEGIN x := 1; BREAK; END;", {}},
      {"REPEAT x := x + 1; UNTIL x > 9;",
       {"I32LOAD [1]", "I32ADD #1", "I32STORE [1]", "I32LOAD [1]", "I32CMPGT #9", "JMPF 5"}},
      {"FOR x := 1 TO 10 DO y := y + x;",
       {"EALOAD [1]", "A32DUP", "I32STORE #1", "I32LOAD #10", "I32LOAD #1", "FOR1UP 24", "I32LOAD [2]",
        "I32ADD [1]", "I32STORE [2]", "FOR2UP 16", "DROP #3"}},
      {"FOR x := y DOWNTO 1 STEP 2 DO BREAK;",
       {"EALOAD [1]", "I32LOAD [2]", "I32STORE [1]", "I32LOAD #1", "I32LOAD #2", "FOR1DOWN 21", "JMP 21",
        "FOR2DOWN 17", "DROP #3"}},
      {"HALT;", {"HALT"}},
      {"IGNORE x + 1;", {"I32LOAD [1]", "I32ADD #1", "DROP #1"}},
  };
  for (const CodeCase& K : Cases) {
    SCOPED_TRACE(K.Stmt);
    Compiled R = Compile(Wrap(K.Stmt));
    ASSERT_EQ(R.Code, 0) << R.Err;
    ASSERT_EQ(MainEntry(), 3u);
    EXPECT_EQ(MainBody(), K.Code);
  }
}

TEST_F(ProgramCode, DiscardedStatementsLeaveNothingBehind) {
  // The THEN part of IF FALSE holds a string constant and a pending BREAK; neither may survive:
  // the later use of the same string gets a place of its own, and the loop's exit stays right.
  Compiled R = Compile(Wrap(
      "WHILE TRUE DO BEGIN\n"
      "  IF FALSE THEN BEGIN s := \"gone\"; BREAK; END;\n"
      "  x := 3; BREAK;\n"
      "END;\n"
      "IF TRUE THEN y := 1 ELSE s := \"other\";\n"
      "s := \"gone\";"));
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_NE(R.Err.find("Warning 10"), std::string::npos);
  EXPECT_NE(R.Err.find("Warning 15"), std::string::npos);
  EXPECT_EQ(ConstSeg->GetTop(), 3u);  // "gone" only, once
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(1), 3);
  EXPECT_EQ(M.Int(2), 1);
  EXPECT_EQ(M.String(5), "gone");
}

TEST_F(ProgramCode, CaseTableAndSharedArms) {
  Compiled R = Compile(Wrap(
      "CASE x OF\n"
      "  1, 2: y := 10;\n"
      "  5..3: y := 20;\n"
      "  7: y := 10;\n"
      "ELSE y := 0;\n"
      "END;"));
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_NE(R.Err.find("Warning 9: Low border of range is greater than high border"), std::string::npos);
  // x at 5, CASE at 7, ILLEGALCASE at 9, arms at 10 (1..2), 16 (3..5), 22 (7), ELSE at 28.
  Lines Code = MainBody();
  ASSERT_GE(Code.size(), 3u);
  EXPECT_EQ(Code[0], "I32LOAD [1]");
  EXPECT_EQ(Code[2], "ILLEGALCASE");
  auto Instr = Disassemble(7, 9);
  ASSERT_EQ(Instr.size(), 1u);
  CaseTable T = ReadCaseTable(Instr[0].Arg);
  EXPECT_EQ(T.Default, 28u);
  ASSERT_EQ(T.Entries.size(), 3u);
  EXPECT_EQ(T.Entries[0].Low, 1);
  EXPECT_EQ(T.Entries[0].High, 2);
  EXPECT_EQ(T.Entries[1].Low, 3);
  EXPECT_EQ(T.Entries[1].High, 5);
  EXPECT_EQ(T.Entries[1].Target, 16u);
  EXPECT_EQ(T.Entries[2].Low, 7);
  // The arm of 7 has the same code as the arm of 1, 2: one of them is shared.
  EXPECT_EQ(T.Entries[0].Target, T.Entries[2].Target);
  // Run it for each selector.
  const std::pair<int32_t, int32_t> Runs[] = {{1, 10}, {2, 10}, {3, 20}, {5, 20}, {6, 0}, {7, 10}, {-4, 0}};
  for (auto [Sel, Want] : Runs) {
    StackMachine M;
    M.SetWord(1, uint32_t(Sel));
    ASSERT_TRUE(Halted(M.Call(MainEntry())));
    EXPECT_EQ(M.Int(2), Want) << Sel;
  }
}

TEST_F(ProgramCode, CaseArmsWithPendingJumpsAreNotShared) {
  // CONTINUE and BREAK are the same instruction until their targets are known.
  Compiled R = Compile(
      "PROGRAM P;\nVAR i, m: INTEGER;\nBEGIN\n  m := 0;\n"
      "  FOR i := 1 TO 5 DO BEGIN\n    CASE i OF 1: CONTINUE; 3: BREAK; ELSE ; END;\n    m := m + i;\n  END;\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("M")), 2);
}

TEST_F(ProgramCode, CaseWithoutElseFaultsOnAMissingLabel) {
  Compiled R = Compile(Wrap("CASE x OF 1: y := 1; END;"));
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  M.SetWord(0, 2);
  RunResult Run = M.Call(MainEntry());
  EXPECT_EQ(Run.End, RunEnd::Fault);
  EXPECT_NE(Run.Text.find("no CASE label"), std::string::npos);
}

TEST_F(ProgramCode, CaseCoverageWarnings) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR c: CHAR; x: INTEGER;\nBEGIN\n"
      "CASE c OF #0..#255: x := 1; ELSE x := 2; END;\n"
      "CASE x OF 4..4: x := 1; END;\n"
      "CASE x OF -2147483647 - 1..0, 1..2147483647: x := 1; ELSE x := 2; END;\nEND.\n", NO_OPT);
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_NE(R.Err.find("p.tlc(4): Warning 10: Unreachable code"), std::string::npos);
  EXPECT_NE(R.Err.find("p.tlc(5): Warning 8: Low and high border of range are equal"), std::string::npos);
  // The whole integer range in two touching ranges of one arm: merged into one, and ELSE unreachable.
  EXPECT_NE(R.Err.find("p.tlc(6): Warning 10: Unreachable code"), std::string::npos);
}

// ----- programs that run -----------------------------------------------------------------------

TEST_F(ProgramCode, ProgramsRunOnTheInterpreter) {
  // Both targets: frames that grow up (V560) and down (the next generation, IEEE floats).
  for (const TargetDesc* Target : {&TGT_V560, &TGT_NG}) {
    SCOPED_TRACE(Target->Name);
    Compiled R = Compile(
        "PROGRAM P;\n"
        "TYPE Arr = INTEGER[4];\n"
        "VAR sum, f6, i, n, w, rep: INTEGER; s: STRING(20); same: BOOLEAN; q: FLOAT;\n"
        "  t: Arr;\n"
        "FUNCTION Fact(k: INTEGER): INTEGER;\n"
        "BEGIN\n"
        "  IF k <= 1 THEN RETURN 1 ELSE RETURN k * Fact(k - 1);\n"
        "END;\n"
        "FUNCTION Twice(CONST x: STRING(5)): STRING(10);\n"
        "BEGIN\n"
        "  RETURN x + x;\n"
        "END;\n"
        "FUNCTION Fill(VAR a: Arr, v: INTEGER);\n"
        "VAR j: INTEGER;\n"
        "BEGIN\n"
        "  FOR j := 0 TO 3 DO a[j] := v + j;\n"
        "END;\n"
        "BEGIN\n"
        "  sum := 0;\n"
        "  FOR i := 1 TO 10 DO sum := sum + i;\n"
        "  f6 := Fact(6);\n"
        "  n := 100; w := 0;\n"
        "  WHILE n > 1 DO BEGIN n := n / 2; w := w + 1; END;\n"
        "  rep := 0;\n"
        "  REPEAT rep := rep + 3; IF rep > 10 THEN BREAK; UNTIL FALSE;\n"
        "  s := Twice(\"ab\") + \"!\";\n"
        "  same := s = \"abab!\";\n"
        "  q := 1.5 * 3.0;\n"
        "  Fill(t, 5);\n"
        "END.\n", NO_OPT, Target);
    ASSERT_EQ(R.Code, 0) << R.Err;
    StackMachine M;
    ASSERT_TRUE(Halted(M.Call(MainEntry())));
    EXPECT_EQ(M.Int(VarAddr("SUM")), 55);
    EXPECT_EQ(M.Int(VarAddr("F6")), 720);
    EXPECT_EQ(M.Int(VarAddr("W")), 6);  // 100 50 25 12 6 3 1
    EXPECT_EQ(M.Int(VarAddr("REP")), 12);
    EXPECT_EQ(M.String(VarAddr("S")), "abab!");
    EXPECT_EQ(M.Word(VarAddr("SAME")), 1u);
    EXPECT_FLOAT_EQ(M.Float(VarAddr("Q")), 4.5f);
    for (int J = 0; J < 4; ++J) EXPECT_EQ(M.Int(VarAddr("T") + uint32_t(J)), 5 + J);
  }
}

TEST_F(ProgramCode, ForwardFunctionsAndFunctionPointers) {
  Compiled R = Compile(
      "PROGRAM P;\n"
      "TYPE Fn = FUNCTION(a: INTEGER): INTEGER;\n"
      "VAR r1, r2: INTEGER; g: Fn;\n"
      "FUNCTION Odd(n: INTEGER): BOOLEAN; FORWARD;\n"
      "FUNCTION Even(n: INTEGER): BOOLEAN;\n"
      "BEGIN IF n = 0 THEN RETURN TRUE; RETURN Odd(n - 1); END;\n"
      "FUNCTION Odd(n: INTEGER): BOOLEAN;\n"
      "BEGIN IF n = 0 THEN RETURN FALSE; RETURN Even(n - 1); END;\n"
      "FUNCTION Inc(a: INTEGER): INTEGER;\n"
      "BEGIN RETURN a + 1; END;\n"
      "BEGIN\n"
      "  IF Odd(7) THEN r1 := 1 ELSE r1 := 0;\n"
      "  g := Inc;\n"
      "  r2 := g(41);\n"
      "END.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  // Every CALL of Odd now targets its body, none the placeholder.
  for (const Instr& I : Disassemble()) {
    if (I.Op == OP_CALL_IMM) {
      EXPECT_LT(I.Arg, CodeSeg->GetTop());
    }
  }
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("R1")), 1);
  EXPECT_EQ(M.Int(VarAddr("R2")), 42);
}

TEST_F(ProgramCode, FunctionCodeShape) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR x: INTEGER;\n"
      "FUNCTION Sq(n: INTEGER): INTEGER;\nVAR p: ^INTEGER;\nBEGIN\n  RETURN n * n;\nEND;\n"
      "BEGIN\n  x := Sq(3);\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  // Sq at 3: parameter at FP-2, result slot at FP-3, the local pointer at FP+1 gets NIL.
  EXPECT_EQ(FuncCode("SQ"), (Lines{"ENTER #1", "A32NULL [FP+1]", "I32LOAD [FP-2]", "I32MUL [FP-2]", "JMP 13",
                                   "I32STORE [FP-3]", "RET #1"}));
  EXPECT_EQ(MainBody(), (Lines{"SPACE1", "I32LOAD #3", "CALL 3", "I32STORE [1]"}));
}

TEST_F(ProgramCode, InlineFunctionsAreCopiedIntoTheCaller) {
  const char* Src =
      "PROGRAM P;\nVAR x: INTEGER;\n"
      "FUNCTION Seven(): INTEGER;\nINLINE;\nBEGIN\n  RETURN 7;\nEND;\n"
      "BEGIN\n  x := Seven() + 1;\nEND.\n";
  Compiled R = Compile(Src, 0x20);
  ASSERT_EQ(R.Code, 0) << R.Err;
  for (const std::string& I : MainBody()) EXPECT_EQ(I.find("CALL"), std::string::npos) << I;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("X")), 8);
  EXPECT_EQ(M.Stack().size(), 2u);  // no result slot is left behind by the copy
  // Without the optimisation step the function is called.
  R = Compile(Src, NO_OPT);
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(MainBody()[1], "CALL 3");
}

TEST_F(ProgramCode, InlineCopiesKeepTheirLocalsApart) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR x, y: INTEGER;\n"
      "FUNCTION Sq(): INTEGER;\nINLINE;\nVAR t: INTEGER;\nBEGIN\n  t := x * x;\n  IF t > 10 THEN RETURN t - 1;\n  RETURN t;\nEND;\n"
      "FUNCTION Use(): INTEGER;\nVAR a, b: INTEGER;\nBEGIN\n  a := 1; b := Sq(); RETURN a + b;\nEND;\n"
      "BEGIN\n  x := 3; y := Sq() * 100 + Use();\n  x := 4; y := y * 1000 + Sq();\nEND.\n",
      0x20);
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  // 9 * 100 + (1 + 9) = 910; then 910 * 1000 + 15.
  EXPECT_EQ(M.Int(VarAddr("Y")), 910015);
}

TEST_F(ProgramCode, ReturnFromAForLoopOfAnInlineCopyLeavesTheStackClean) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR x, y: INTEGER;\n"
      "FUNCTION Find(): INTEGER;\nINLINE;\nVAR i, j: INTEGER;\nBEGIN\n"
      "  FOR i := 1 TO 9 DO FOR j := 1 TO 9 DO IF i * j = x THEN RETURN i * 10 + j;\n  RETURN 0;\nEND;\n"
      "BEGIN\n  x := 12; y := Find() + 1000;\nEND.\n",
      0x20);
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("Y")), 1026);
  EXPECT_EQ(M.Stack().size(), 2u + CodeSeg->GetArg(MainEntry()));
}

TEST_F(ProgramCode, AnInlineFunctionCallingItselfIsCalledNotCopied) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR x, y: INTEGER;\n"
      "FUNCTION Down(): INTEGER;\nINLINE;\nBEGIN\n  IF x > 0 THEN BEGIN x := x - 1; RETURN Down() + 1; END;\n  RETURN 0;\nEND;\n"
      "BEGIN\n  x := 4; y := Down();\nEND.\n",
      0x20);
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("Y")), 4);
  EXPECT_EQ(M.Int(VarAddr("X")), 0);
}

TEST_F(ProgramCode, TheWholeProgramFixtureComputesItsResults) {
  std::ifstream In(std::string(TLC_FIXTURES) + "/program_full.tlc");
  std::string Source((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(Source.empty());
  Compiled R = Compile(Source);
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  // 2 * (1 + ... + 10) = 110, down by 7 to 96, up to 100; then Later(3) + 1 + 100 + 3.
  EXPECT_EQ(M.Int(VarAddr("TOTAL")), 107);
  EXPECT_EQ(M.String(VarAddr("TEXT")), "many");
  EXPECT_EQ(M.Int(VarAddr("P")), 100);
  EXPECT_EQ(M.Int(VarAddr("P") + 1), 11);
  EXPECT_EQ(M.Word(VarAddr("OK")), 1u);
  auto* Helpers = static_cast<LexLevelEntry*>(Sym("HELPERS"));
  EXPECT_EQ(M.Int(uint32_t(static_cast<MemDataEntry*>(FindLocal(Helpers, AddName("CALLS")))->Address)), 10);
  ASSERT_TRUE(Returned(M.RaiseSignal(1)));
  EXPECT_EQ(M.Int(VarAddr("COUNTER")), 1);
}

TEST_F(ProgramCode, AStringResultIsPlacedInTheAssignedVariable) {
  const char* Src =
      "PROGRAM P;\nVAR s, t: STRING(10);\n"
      "FUNCTION Greet(CONST n: STRING(4)): STRING(10);\nBEGIN\n  RETURN \"hi \" + n;\nEND;\n"
      "ATTRIBUTE Greet: STROPT;\n"
      "FUNCTION Fill(): INTEGER;\nVAR l: STRING(10);\nBEGIN\n  l := Greet(\"bo\");\n  s := l;\n"
      "  l := Greet(\"al\") + \"!\";\n  t := l;\n  RETURN 0;\nEND;\n"
      "BEGIN\n  IGNORE Fill();\nEND.\n";
  Compiled R = Compile(Src, 0x80);
  ASSERT_EQ(R.Code, 0) << R.Err;
  Lines Code = FuncCode("FILL");
  ASSERT_GE(Code.size(), 5u);
  // The local l (at FP+1) is the result buffer itself; the call's result is then dropped.
  EXPECT_EQ(Code[1], "EALOAD [FP+1]");
  EXPECT_EQ(Code[4], "DROP #1");
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.String(VarAddr("S")), "hi bo");
  EXPECT_EQ(M.String(VarAddr("T")), "hi al!");
  // Return address, frame pointer and the main code's frame of temporaries: nothing more.
  EXPECT_EQ(M.Stack().size(), 2u + CodeSeg->GetArg(MainEntry()));
  // Without the step the result goes through a temporary and is copied.
  R = Compile(Src, NO_OPT);
  ASSERT_EQ(R.Code, 0) << R.Err;
  Code = FuncCode("FILL");
  ASSERT_GE(Code.size(), 3u);
  EXPECT_EQ(Code[1], "EALOAD [FP+1]");
  EXPECT_NE(Code[2], Code[1]);
  EXPECT_EQ(Code[2].rfind("EALOAD [FP+", 0), 0u) << Code[2];
}

TEST_F(ProgramCode, ForLoopOverAComputedDesignator) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR a: INTEGER[4]; n, m: INTEGER;\n"
      "BEGIN\n  n := 1; m := 0;\n  FOR a[n] := n + 1 TO 3 DO m := m + a[n];\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("M")), 2 + 3);
  EXPECT_EQ(M.Stack().size(), 2u);
}

TEST_F(ProgramCode, SignalHandlersRunThroughTheirStubs) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR hits: INTEGER;\n"
      "FUNCTION OnTimer();\nSIGNAL 3;\nBEGIN\n  hits := hits + 1;\nEND;\n"
      "FUNCTION Again();\nSIGNAL 3;\nBEGIN\n  hits := hits + 10;\nEND;\n"
      "BEGIN\n  hits := 0;\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(SignalMask(), 1u << 2);
  StackMachine M;
  M.SetWord(VarAddr("HITS"), 0);
  ASSERT_TRUE(Returned(M.RaiseSignal(3)));
  EXPECT_EQ(M.Int(VarAddr("HITS")), 11);
}

TEST_F(ProgramCode, ModulesRunTheirInitCodeBeforeTheProgram) {
  Compiled R = Compile(
      "PROGRAM P;\n"
      "MODULE M;\nVAR base: INTEGER;\nFUNCTION Get(): INTEGER;\nBEGIN RETURN base; END;\n"
      "BEGIN\n  base := 40;\nEND.\n"
      "VAR x: INTEGER;\n"
      "BEGIN\n  x := M.Get() + 2;\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("X")), 42);
}

TEST_F(ProgramCode, MissingResults) {
  // RETURN in both branches of the last IF: the end is unreachable, no warning.
  Compiled R = Compile(
      "PROGRAM P;\nVAR x: INTEGER;\n"
      "FUNCTION F(a: INTEGER): INTEGER;\nBEGIN\n  IF a > 0 THEN RETURN 1 ELSE RETURN 2;\nEND;\n"
      "FUNCTION G(a: INTEGER): INTEGER;\nBEGIN\n  IF a > 0 THEN RETURN 1;\nEND;\n"
      "BEGIN\n  x := F(1) + G(1);\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err.find("p.tlc(6): Warning 11"), std::string::npos);
  EXPECT_NE(R.Err.find("p.tlc(10): Warning 11: Function may return without a value"), std::string::npos);
}

// ----- errors ---------------------------------------------------------------------------------

struct ErrorCase {
  std::string Stmt;
  const char* Message;  // the first line of standard error
};

TEST_F(ProgramCode, StatementAndExpressionErrors) {
  // The statement is on line 5 of the wrapped program.
  const ErrorCase Cases[] = {
      {"x := 5 / 0;", "p.tlc(5): Error 53: Division by zero"},
      {"x := y / 0;", "p.tlc(5): Error 53: Division by zero"},
      {"f := f / 0.0;", "p.tlc(5): Error 53: Division by zero"},
      {"x := y % 0;", "p.tlc(5): Error 41: Range error"},
      {"x := 3 % 0;", "p.tlc(5): Error 41: Range error"},
      {"f := f / -0.0;", "p.tlc(5): Error 53: Division by zero"},
      {"f := f % 2.0;", "p.tlc(5): Error 18: Wrong type"},
      {"f := f BITAND f;", "p.tlc(5): Error 18: Wrong type"},
      {"b := b + b;", "p.tlc(5): Error 18: Wrong type"},
      {"s := s - s;", "p.tlc(5): Error 18: Wrong type"},
      {"b := b < b;", "p.tlc(5): Error 48: Operation not allowed on this type"},
      {"b := x OR b;", "p.tlc(5): Error 34: Boolean expression expected"},
      {"x := a[3];", "p.tlc(5): Error 41: Range error"},
      {"BREAK;", "p.tlc(5): Error 77: Unexpected BREAK"},
      {"CONTINUE;", "p.tlc(5): Error 76: Unexpected CONTINUE"},
      {"x := b;", "p.tlc(5): Error 30: Incompatible types"},
      {"b := b AND x;", "p.tlc(5): Error 34: Boolean expression expected"},
      {"IF x THEN y := 1;", "p.tlc(5): Error 34: Boolean expression expected"},
      {"IF b y := 1;", "p.tlc(5): Error 35: \"THEN\" expected"},
      {"WHILE b y := 1;", "p.tlc(5): Error 36: \"DO\" expected"},
      {"x;", "p.tlc(5): Error 32: \":=\" expected"},
      {"IN;", "p.tlc(5): Error 7: Identifier expected"},
      {"BEGIN x := 1 END;", "p.tlc(5): Error 8: \";\" expected"},
      {"CASE x OF 1..3: y := 1; 2: y := 2; END;", "p.tlc(5): Error 62: Duplicate CASE label"},
      {"CASE f OF 1: y := 1; END;", "p.tlc(5): Error 61: Ordinal type expected"},
      {"CASE x OF y: y := 1; END;", "p.tlc(5): Error 31: Constant expected"},
      {"RETURN;", "p.tlc(5): Error 49: Unexpected return statement"},
      {"s := \"this is too long\";", "p.tlc(5): Error 67: String size overflow"},
      {"x := -b;", "p.tlc(5): Error 18: Wrong type"},
      {"b := s > s;", "p.tlc(5): Error 48: Operation not allowed on this type"},
      {"FOR x := 1 TO 3 STEP 0 DO ;", "p.tlc(5): Error 64: A negative or zero STEP count is not allowed"},
      {"FOR f := 1 TO 3 DO ;", "p.tlc(5): Error 25: Integer expected"},
      {"FOR x := 1 UNTIL 3 DO ;", "p.tlc(5): Error 52: \"TO\" expected"},
      {"x := y^;", "p.tlc(5): Error 102: Trying to dereference something that is not a pointer"},
      {"y[1] := 0;", "p.tlc(5): Error 57: Unexpected \"[\""},
      {"y.z := 0;", "p.tlc(5): Error 58: Unexpected \".\""},
      {"r.w := 0;", "p.tlc(5): Error 26: Record member expected"},
      {"x := y(1);", "p.tlc(5): Error 96: Call of non function"},
      {"p := @5;", "p.tlc(5): Error 103: Expression does not have an address"},
      {"x := zz;", "p.tlc(5): Error 14: Unknown identifier"},
      {"x := );", "p.tlc(5): Error 75: Error in expression"},
      {"x := \"ab\" + \"" + std::string(254, 'c') + "\";", "p.tlc(5): Error 67: String size overflow"},
      {"x := PROGRAM;", "p.tlc(5): Error 12: \".\" expected"},
      {"x := PROGRAM.;", "p.tlc(5): Error 7: Identifier expected"},
      {"x := PROGRAM.zz;", "p.tlc(5): Error 14: Unknown identifier"},
      {"x := BITNOT b;", "p.tlc(5): Error 25: Integer expected"},
      {"x := a[1;", "p.tlc(5): Error 20: \"]\" expected"},
      {"x := (y + 1;", "p.tlc(5): Error 29: \")\" expected"},
      {"CASE x 1: y := 1; END;", "p.tlc(5): Error 60: \"OF\" expected"},
      {"CASE x OF 1 y := 1; END;", "p.tlc(5): Error 11: \":\" expected"},
      {"CASE x OF 1: y := 1 END;", "p.tlc(5): Error 8: \";\" expected"},
      {"CASE x OF 1: y := 1; ELSE y := 2; y := 3; END;", "p.tlc(5): Error 10: \"END\" expected"},
      {"CASE x OF 1.5: y := 1; END;", "p.tlc(5): Error 30: Incompatible types"},
      {"REPEAT x := 1 UNTIL b;", "p.tlc(5): Error 8: \";\" expected"},
      {"b := p < p;", "p.tlc(5): Error 48: Operation not allowed on this type"},
      {"x := b ** 2;", "p.tlc(5): Error 30: Incompatible types"},
      {"x := 2 ** -1;", "p.tlc(5): Error 41: Range error"},
  };
  for (const ErrorCase& K : Cases) {
    SCOPED_TRACE(K.Stmt);
    Compiled R = Compile(Wrap(K.Stmt));
    EXPECT_EQ(R.Code, 2);
    EXPECT_EQ(R.FirstErr(), K.Message);
  }
}

TEST_F(ProgramCode, DeclarationAndFunctionErrors) {
  const struct {
    std::string Source;
    const char* Message;
    int Code;
  } Cases[] = {
      {"PROGRAM P;\nFUNCTION F(a: INTEGER); FORWARD;\nFUNCTION F(a: FLOAT);\nBEGIN END;\nBEGIN END.\n",
       "p.tlc(3): Error 74: Redefinition is not identical - see p.tlc(2)", 2},
      {"PROGRAM P;\nFUNCTION F(); FORWARD;\nBEGIN END.\n", "p.tlc(3): Error 73: Undefined forward (\"F\")", 2},
      {"PROGRAM P;\nFUNCTION F(); EXTERNAL 0;\nBEGIN END.\n", "p.tlc(2): Error 41: Range error", 2},
      {"PROGRAM P;\nFUNCTION F(); EXTERNAL 1.5;\nBEGIN END.\n", "p.tlc(2): Error 25: Integer expected", 2},
      {"PROGRAM P;\nVAR v: INTEGER;\nFUNCTION F(); EXTERNAL v;\nBEGIN END.\n", "p.tlc(3): Error 31: Constant expected", 2},
      {"PROGRAM P;\nFUNCTION F(a: INTEGER); SIGNAL 3;\nBEGIN END;\nBEGIN END.\n",
       "p.tlc(2): Error 46: This type of function cannot have parameters", 2},
      {"PROGRAM P;\nFUNCTION F(): INTEGER; SIGNAL 3;\nBEGIN END;\nBEGIN END.\n",
       "p.tlc(2): Error 45: This type of function cannot have a result", 2},
      {"PROGRAM P;\nFUNCTION F(); SIGNAL 17;\nBEGIN END;\nBEGIN END.\n", "p.tlc(2): Error 41: Range error", 2},
      {"PROGRAM P;\nFUNCTION F(); FORWARD;\nFUNCTION F(); INLINE;\nBEGIN END;\nBEGIN END.\n",
       "p.tlc(3): Error 105: FORWARD declaration not allowed for INLINE functions", 2},
      {"PROGRAM P;\nFUNCTION F(): INTEGER IN r; FORWARD;\nBEGIN END.\n",
       "p.tlc(2): Error 107: Function cannot have a named result", 2},
      {"PROGRAM P;\nFUNCTION F(); BEGIN END;\nFUNCTION F(); BEGIN END;\nBEGIN END.\n",
       "p.tlc(3): Error 21: Duplicate identifier `F' - first use in p.tlc(2)", 2},
      {"PROGRAM P;\nFUNCTION F(); VAR a, b: INTEGER = 1; BEGIN END;\nBEGIN END.\n",
       "p.tlc(2): Error 70: Cannot initialize a list of variables", 2},
      {"PROGRAM P;\nFUNCTION F(); VAR a: INTEGER = TRUE; BEGIN END;\nBEGIN END.\n",
       "p.tlc(2): Error 30: Incompatible types", 2},
      {"PROGRAM P;\nFUNCTION F(); VAR s: STRING(2) = \"abc\"; BEGIN END;\nBEGIN END.\n",
       "p.tlc(2): Error 67: String size overflow", 2},
      {"PROGRAM P;\nFUNCTION F(); FUNCTION G(); BEGIN END; BEGIN END;\nBEGIN END.\n",
       "p.tlc(2): Error 9: \"BEGIN\" expected", 2},
      {"PROGRAM P;\nFUNCTION F(): INTEGER;\nBEGIN\n  x := 1;\nEND;\nBEGIN END.\n",
       "p.tlc(4): Error 14: Unknown identifier", 2},
      {"PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(): INTEGER;\nBEGIN\n  RETURN TRUE;\nEND;\nBEGIN x := F(); END.\n",
       "p.tlc(5): Error 18: Wrong type", 2},
      {"PROGRAM P;\nFUNCTION F(): INTEGER;\nBEGIN\n  RETURN 1;\nEND;\nBEGIN\n  F();\nEND.\n",
       "p.tlc(7): Error 97: Cannot ignore expression result", 2},
      {"PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F();\nBEGIN END;\nBEGIN\n  x := F() + 1;\nEND.\n",
       "p.tlc(6): Error 43: Call of function with resulttype void", 2},
      {"PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(VAR a: INTEGER);\nBEGIN a := 1; END;\nBEGIN\n  F(3);\nEND.\n",
       "p.tlc(6): Error 27: Variable identifier expected", 2},
      {"PROGRAM P;\nCONST t: INTEGER[2] = (1, 2);\nBEGIN\n  t[0] := 1;\nEND.\n", "p.tlc(4): Error 28: Lvalue expected", 2},
      {"PROGRAM P;\nCONST k: INTEGER = 1;\nBEGIN\n  FOR k := 1 TO 2 DO ;\nEND.\n",
       "p.tlc(4): Error 27: Variable identifier expected", 2},
      {"PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(VAR a: INTEGER);\nBEGIN a := 1; END;\nBEGIN\n  F(x + 1);\nEND.\n",
       "p.tlc(6): Error 28: Lvalue expected", 2},
      {"PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(VAR a: INTEGER);\nBEGIN a := 1; END;\nBEGIN\n  F(x;\nEND.\n",
       "p.tlc(6): Error 29: \")\" expected", 2},
      {"PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(VAR a: FLOAT);\nBEGIN a := 1.0; END;\nBEGIN\n  F(x);\nEND.\n",
       "p.tlc(6): Error 30: Incompatible types", 2},
      {"PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(a: STRING(2));\nBEGIN x := 1; END;\nBEGIN\n  F(\"abc\");\nEND.\n",
       "p.tlc(6): Error 67: String size overflow", 2},
      {"PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(a: INTEGER, b: INTEGER);\nBEGIN x := a + b; END;\nBEGIN\n  F(1 2);\nEND.\n",
       "p.tlc(6): Error 42: Comma expected", 2},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(K.Source);
    Compiled R = Compile(K.Source);
    EXPECT_EQ(R.Code, K.Code);
    EXPECT_EQ(R.FirstErr(), K.Message) << R.Err;
  }
}

TEST_F(ProgramCode, AnInlineFunctionWithoutItsResultIsAnError) {
  const char* Src = "PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(): INTEGER;\nINLINE;\nBEGIN\n  x := 1;\nEND;\nBEGIN END.\n";
  Compiled R = Compile(Src, 0x20);
  EXPECT_EQ(R.Code, 2);
  EXPECT_EQ(R.FirstErr(), "p.tlc(7): Error 106: Function may return without a value");
  R = Compile(Src, NO_OPT);
  EXPECT_EQ(R.Code, 0);
  EXPECT_NE(R.Err.find("p.tlc(7): Warning 11: Function may return without a value"), std::string::npos);
}

TEST_F(ProgramCode, IgnoreKeepsACallWithAResult) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR x: INTEGER;\n"
      "FUNCTION F(): INTEGER;\nBEGIN\n  x := x + 1; RETURN x;\nEND;\n"
      "BEGIN\n  x := 0; IGNORE F();\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("X")), 1);
}

TEST_F(ProgramCode, IgnoringAStringDropsOnlyItsAddress) {
  // A string value on the stack is one word (its address), whatever the string's size.
  Compiled R = Compile(
      "PROGRAM P;\nVAR x: INTEGER;\n"
      "FUNCTION Name(): STRING(40);\nBEGIN\n  x := x + 1; RETURN \"name\";\nEND;\n"
      "BEGIN\n  x := 0; IGNORE Name();\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  Lines Code = MainBody();
  ASSERT_FALSE(Code.empty());
  EXPECT_EQ(Code.back(), "DROP #1");
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("X")), 1);
  EXPECT_EQ(M.Stack().size(), 2u + CodeSeg->GetArg(MainEntry()));
}

TEST_F(ProgramCode, InlineWarningOnlyWhenInliningIsOn) {
  const char* Src = "PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(a: INTEGER);\nINLINE;\nBEGIN x := a; END;\nBEGIN F(1); END.\n";
  Compiled R = Compile(Src, 0x20);
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_NE(R.Err.find("p.tlc(4): Warning 21: Cannot inline this function"), std::string::npos);
  R = Compile(Src, NO_OPT);
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err.find("Warning 21"), std::string::npos);
}


TEST_F(ProgramCode, LocalVariablesAndTheirInitialisation) {
  Compiled R = Compile(
      "PROGRAM P;\nTYPE Node = RECORD v: INTEGER; next: ^INTEGER; END;\nVAR x: INTEGER;\n"
      "FUNCTION F(a: INTEGER): INTEGER;\n"
      "VAR k: INTEGER = a * 2; q: ^INTEGER; n: Node; s: STRING(4) = \"ab\";\n"
      "STATIC calls: INTEGER = 100;\n"
      "BEGIN\n  calls := calls + 1; q := @k; n.v := q^; RETURN n.v + calls;\nEND;\n"
      "BEGIN\n  x := F(4);\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  // k at FP+1 from any expression; q and n.next get NIL; s at FP+5 from its constant.
  Lines Code = FuncCode("F");
  ASSERT_GE(Code.size(), 8u);
  EXPECT_EQ(Lines(Code.begin(), Code.begin() + 8),
            (Lines{"ENTER #7", "I32LOAD [FP-2]", "I32MUL #2", "I32STORE [FP+1]", "A32NULL [FP+2]", "A32NULL [FP+4]",
                   "EALOAD [FP+5]", "EALOAD [268435456]"}));
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("X")), 8 + 101);
}

TEST_F(ProgramCode, UnreadPointerInitialisationsGoWithStepP) {
  const char* Src =
      "PROGRAM P;\nVAR x: INTEGER;\n"
      "FUNCTION F(): INTEGER;\nVAR p, q: ^INTEGER;\nBEGIN\n  p := @x; q := p; RETURN q^;\nEND;\n"
      "BEGIN\n  x := 5; x := F();\nEND.\n";
  Compiled R = Compile(Src, 0x400);
  ASSERT_EQ(R.Code, 0) << R.Err;
  for (const std::string& I : FuncCode("F")) EXPECT_EQ(I.find("A32NULL"), std::string::npos) << I;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("X")), 5);
  R = Compile(Src, NO_OPT);
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(FuncCode("F")[1], "A32NULL [FP+1]");
  EXPECT_EQ(FuncCode("F")[2], "A32NULL [FP+2]");
}

TEST_F(ProgramCode, NamedResultsAndStructuredValues) {
  Compiled R = Compile(
      "PROGRAM P;\nTYPE Pair = RECORD a, b: INTEGER; END;\nVAR r, c: Pair; t: INTEGER[3]; n: INTEGER;\n"
      "FUNCTION Swap(x: Pair): Pair IN y;\nBEGIN\n  y.a := x.b; y.b := x.a; x.a := 0;\nEND;\n"
      "FUNCTION Count(): INTEGER IN k;\nBEGIN\n  k := 3;\nEND;\n"
      "BEGIN\n  r.a := 1; r.b := 2;\n  c := Swap(r);\n  t[n] := Count();\n  n := Count() + t[0];\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err.find("Warning 11"), std::string::npos);
  StackMachine M;
  M.SetWord(VarAddr("N"), 0);
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  uint32_t C = VarAddr("C"), Rr = VarAddr("R");
  EXPECT_EQ(M.Int(C), 2);
  EXPECT_EQ(M.Int(C + 1), 1);
  EXPECT_EQ(M.Int(Rr), 1);  // the value parameter was a copy
  EXPECT_EQ(M.Int(VarAddr("N")), 6);
}

TEST_F(ProgramCode, LoopsNestAndLeaveThroughTheirOwnExits) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR i, j, n, m: INTEGER; a: INTEGER[3];\n"
      "BEGIN\n"
      "  n := 0;\n"
      "  FOR i := 1 TO 5 DO BEGIN\n"
      "    IF i = 2 THEN CONTINUE;\n"
      "    j := 0;\n"
      "    WHILE TRUE DO BEGIN j := j + 1; IF j > i THEN BREAK; IF j = 1 THEN CONTINUE; n := n + 1; END;\n"
      "    IF i = 4 THEN BREAK;\n"
      "  END;\n"
      "  m := 0; i := 0;\n"
      "  REPEAT i := i + 1; IF i = 3 THEN CONTINUE; m := m + i; UNTIL i >= 5;\n"
      "  FOR a[1] := 3 DOWNTO 1 DO m := m + 100;\n"
      "END.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  // i = 1: 0; i = 3: j 2..3 count 2; i = 4: 3, then BREAK.
  EXPECT_EQ(M.Int(VarAddr("N")), 5);
  EXPECT_EQ(M.Int(VarAddr("M")), 1 + 2 + 4 + 5 + 300);
  // Every FOR keeps its three words until its DROP: at the end only the return address and
  // the saved frame pointer of the main code's frame remain.
  EXPECT_EQ(M.Stack().size(), 2u);
}

TEST_F(ProgramCode, ReturnInsideDiscardedCodeLeavesNoPendingJump) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR x: INTEGER;\n"
      "FUNCTION F(a: INTEGER): INTEGER;\nBEGIN\n  IF FALSE THEN RETURN 99;\n  WHILE FALSE DO RETURN 98;\n  RETURN a + 1;\nEND;\n"
      "BEGIN\n  x := F(1);\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("X")), 2);
}

TEST_F(ProgramCode, ExternalFunctionsAndForwardPointerConstants) {
  Compiled R = Compile(
      "PROGRAM P;\nTYPE Fn = FUNCTION(): INTEGER;\nVAR x: INTEGER; g: Fn;\n"
      "FUNCTION Ext(a: INTEGER): INTEGER; EXTERNAL 12;\n"
      "FUNCTION Later(): INTEGER; FORWARD;\n"
      "CONST c: Fn = Later;\n"
      "STATIC h: Fn = Later;\n"
      "FUNCTION Later(): INTEGER;\nBEGIN\n  RETURN 5;\nEND;\n"
      "BEGIN\n  x := Ext(3);\n  g := c;\n  x := g() + h();\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  Lines Code = MainBody();
  ASSERT_GE(Code.size(), 6u);
  EXPECT_EQ(Lines(Code.begin(), Code.begin() + 4), (Lines{"SPACE1", "I32LOAD #3", "CALLEXT #11", "I32STORE [1]"}));
  int32_t Entry = Func("LATER")->EntryAddr;
  // g := c stores the constant code address of the body that replaced the placeholder.
  EXPECT_EQ(Code[4], "EALOAD [2]");
  EXPECT_EQ(Code[5], "A32STORE " + std::to_string(Entry));
  EXPECT_EQ(DataSeg->Get(VarAddr("H")), uint32_t(Entry));
}

TEST_F(ProgramCode, ControlVariableChangeIsReported) {
  Compiled R = Compile(Wrap("FOR x := 1 TO 3 DO x := 2;"));
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_NE(R.Err.find("p.tlc(5): Warning 16: Change of FOR control variable"), std::string::npos);
  R = Compile(Wrap("FOR x := 1 TO 3 DO y := 2;\nx := 1;"));
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err.find("Warning 16"), std::string::npos);
}

TEST_F(ProgramCode, UnreachableCodeIsReportedInFunctions) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F();\nBEGIN\n  RETURN;\n  x := 1;\nEND;\nBEGIN\n  F();\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_NE(R.Err.find("p.tlc(6): Warning 10: Unreachable code"), std::string::npos);
}

// ----- open arrays, pointer constants, loop exits -----------------------------------------------

// Whether Part occurs in Code as consecutive instructions.
bool HasRun(const Lines& Code, const Lines& Part) {
  return std::search(Code.begin(), Code.end(), Part.begin(), Part.end()) != Code.end();
}

TEST_F(ProgramCode, AnOpenArrayBehindAPointerHasNoHighestIndexToCheckAgainst) {
  // The highest index lies beside the address word of an open-array parameter only; behind a
  // pointer the frame slot next to the pointer holds something else.
  const std::string Head =
      "PROGRAM P;\nVAR n: INTEGER; t: INTEGER[4];\n"
      "FUNCTION Sum(VAR v: INTEGER[]): INTEGER;\nBEGIN\n  RETURN v[0];\nEND;\n"
      "FUNCTION G(q: ^INTEGER[], i: INTEGER): INTEGER;\nBEGIN\n  ";
  const std::string Tail =
      "\nEND;\nBEGIN\n  t[0] := 5; t[1] := 6; t[2] := 7; t[3] := 8;\n"
      "  n := G(CAST(@t, POINTER), 2);\nEND.\n";
  const ErrorCase Cases[] = {
      {"RETURN q^[i];", "p.tlc(9): Error 48: Operation not allowed on this type"},
      {"RETURN q^[1];", "p.tlc(9): Error 48: Operation not allowed on this type"},
      {"RETURN Sum(q^);", "p.tlc(9): Error 48: Operation not allowed on this type"},
  };
  for (const ErrorCase& K : Cases) {
    SCOPED_TRACE(K.Stmt);
    Compiled R = Compile(Head + K.Stmt + Tail);
    EXPECT_EQ(R.Code, 2);
    EXPECT_EQ(R.FirstErr(), K.Message);
  }
  // Without the check the element is reached through the pointer: q at FP-3, i at FP-2.
  Compiled R = Compile(Head + "RETURN q^[*i];" + Tail);
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(HasRun(FuncCode("G"), {"A32LOAD [FP-3]", "I32LOAD [FP-2]", "EAADD", "I32LOAD"}));
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("N")), 7);
}

TEST_F(ProgramCode, ACastOpenArrayPassesItsOwnHighestIndex) {
  // CAST to an open array leaves the address and the highest index on the stack, which is
  // what an open-array parameter takes. T 1..4, A 5, B 6, C 7, K 8. An open-array parameter
  // passed on gives its address word and its highest index (W at FP-3 and FP-2).
  Compiled R = Compile(
      "PROGRAM P;\nVAR t: INTEGER[4]; a, b, c, k, d: INTEGER;\n"
      "FUNCTION Sum(VAR v: INTEGER[]): INTEGER;\nVAR j, s: INTEGER;\nBEGIN\n"
      "  s := 0;\n  FOR j := 0 TO HIGH(v) DO s := s + v[j];\n  RETURN s;\nEND;\n"
      "FUNCTION Outer(VAR w: INTEGER[]): INTEGER;\nBEGIN\n  RETURN Sum(w) + 100;\nEND;\n"
      "BEGIN\n  t[0] := 1; t[1] := 2; t[2] := 3; t[3] := 4;\n  k := 2;\n"
      "  a := Sum(t);\n  b := Sum(CAST(t, INTEGER[], 3));\n  c := Sum(CAST(t, INTEGER[], k));\n"
      "  d := Outer(CAST(t, INTEGER[], 1));\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  const std::string Call = "CALL " + std::to_string(Func("SUM")->EntryAddr);
  Lines Code = MainBody();
  EXPECT_TRUE(HasRun(Code, {"SPACE1", "EALOAD [1]", "I32LOAD #3", Call, "I32STORE [5]"}));
  EXPECT_TRUE(HasRun(Code, {"SPACE1", "EALOAD [1]", "I32LOAD #2", Call, "I32STORE [6]"}));
  EXPECT_TRUE(HasRun(Code, {"SPACE1", "EALOAD [1]", "I32LOAD [8]", "I32SUB #1", "RCHECK #2147483647", Call,
                            "I32STORE [7]"}));
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("A")), 10);
  EXPECT_EQ(M.Int(VarAddr("B")), 6);
  EXPECT_EQ(M.Int(VarAddr("C")), 3);
  EXPECT_EQ(M.Int(VarAddr("D")), 101);
  EXPECT_TRUE(HasRun(FuncCode("OUTER"), {"SPACE1", "A32LOAD [FP-3]", "I32LOAD [FP-2]", Call}));
}

TEST_F(ProgramCode, PointerConstantsCompareAtCompileTime) {
  // R comes first, so that X does not lie at data address 0, which is NIL's value.
  Compiled R = Compile(
      "PROGRAM P;\nVAR r, x, y, u, v: INTEGER; same, other: BOOLEAN;\n"
      "CONST d: ^INTEGER = @x; e: POINTER = NIL;\n"
      "BEGIN\n"
      "#IF d <> NIL AND e = NIL\n  u := 1;\n#ELSE\n  u := 2;\n#ENDIF\n"
      "#IF d = @y\n  v := 1;\n#ELSE\n  v := 2;\n#ENDIF\n"
      "  same := d = @x;\n  other := d <> @x;\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  for (const std::string& L : MainBody()) EXPECT_EQ(L.find("A32CMP"), std::string::npos) << L;
  StackMachine M;
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.Int(VarAddr("U")), 1);
  EXPECT_EQ(M.Int(VarAddr("V")), 2);
  EXPECT_EQ(M.Word(VarAddr("SAME")), 1u);
  EXPECT_EQ(M.Word(VarAddr("OTHER")), 0u);
}

TEST_F(ProgramCode, RepeatUntilFalseEndsOnlyThroughABreakThatCanRun) {
  // F's END is on line 6: Warning 11 says that its end can be reached.
  struct Case {
    const char* Body;
    bool EndReachable;
  };
  const Case Cases[] = {
      {"REPEAT RETURN 1; BREAK; UNTIL FALSE;", false},
      {"REPEAT IF FALSE THEN BREAK; RETURN 1; UNTIL FALSE;", false},
      {"REPEAT WHILE a > 0 DO BREAK; RETURN 1; UNTIL FALSE;", false},
      {"REPEAT a := a + 1; UNTIL FALSE;", false},
      {"REPEAT IF a > 0 THEN BREAK; RETURN 1; UNTIL FALSE;", true},
      {"REPEAT BREAK; UNTIL FALSE;", true},
      {"REPEAT IF a > 0 THEN BEGIN RETURN 2; BREAK; END; RETURN 1; UNTIL FALSE;", false},
      {"REPEAT IF a > 0 THEN CONTINUE; RETURN 1; UNTIL FALSE;", false},
      // With another condition, the condition is reached from the body's end or a CONTINUE.
      {"REPEAT RETURN 1; UNTIL a > 5;", false},
      {"REPEAT RETURN 1; BREAK; CONTINUE; UNTIL a > 5;", false},
      {"REPEAT IF FALSE THEN CONTINUE; RETURN 1; UNTIL TRUE;", false},
      {"REPEAT IF a > 0 THEN BREAK; RETURN 1; UNTIL a > 5;", true},
      {"REPEAT IF a > 0 THEN CONTINUE; RETURN 1; UNTIL TRUE;", true},
      {"REPEAT a := a + 1; UNTIL a > 5;", true},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(K.Body);
    Compiled R = Compile(std::string("PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(a: INTEGER): INTEGER;\nBEGIN\n  ") +
                         K.Body + "\nEND;\nBEGIN\n  x := F(1);\nEND.\n");
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Err.find("p.tlc(6): Warning 11: Function may return without a value") != std::string::npos,
              K.EndReachable)
        << R.Err;
  }
  // What follows a loop left by its BREAK is reachable.
  Compiled R = Compile(
      "PROGRAM P;\nVAR x: INTEGER;\nFUNCTION F(a: INTEGER): INTEGER;\nBEGIN\n"
      "  REPEAT BREAK; UNTIL a > 5;\n  RETURN 1;\nEND;\nBEGIN\n  x := F(1);\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err.find("Warning 10"), std::string::npos) << R.Err;
}

TEST_F(ProgramCode, StringResultsArePlacedWhereTheyFitAndNothingFollows) {
  const std::string Head =
      "PROGRAM P;\nVAR s, t, u: STRING(10); x: INTEGER;\n"
      "FUNCTION Greet(CONST n: STRING(4)): STRING(10);\nBEGIN\n  RETURN \"hi \" + n;\nEND;\n"
      "ATTRIBUTE Greet: STROPT;\n";
  Compiled R = Compile(Head + "FUNCTION OutS(x: STRING); EXTERNAL 5;\n" +
                  "FUNCTION F(): INTEGER;\nVAR v: STRING(20); w: STRING(5); l: STRING(10);\nBEGIN\n"
                  "  u := \"abcdef\"; x := 7;\n"
                  "  v := Greet(\"al\");\n"
                  "  w := Greet(\"bob\");\n"
                  "  t := (STRCUT(u, 1, 2)) + \"x\";\n"
                  "  l := (Greet(\"bo\")) + \"!\";\n"
                  "  s := v; u := w; OutS(l);\n  RETURN 0;\nEND;\n"
                  "BEGIN\n  IGNORE F();\nEND.\n",
              0x80);
  ASSERT_EQ(R.Code, 0) << R.Err;
  const std::string Call = "CALL " + std::to_string(Func("GREET")->EntryAddr);
  Lines Code = FuncCode("F");
  // The calls of Greet in order, each with the instruction after it.
  Lines After;
  for (size_t I = 0; I + 1 < Code.size(); ++I)
    if (Code[I] == Call) After.push_back(Code[I + 1]);
  // A longer variable takes the result itself; the call leaves only its address to drop. A
  // shorter one gets it through a temporary, copied with its own maximum length; so does one
  // followed by an operator (inside parentheses).
  ASSERT_EQ(After.size(), 3u);
  EXPECT_EQ(After[0], "DROP #1");
  EXPECT_EQ(After[1], "STRCPY #5");
  EXPECT_NE(After[2], "DROP #1");
  StackMachine M;
  M.Externals = ProgramExternals();
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.String(VarAddr("S")), "hi al");
  EXPECT_EQ(M.String(VarAddr("U")), "hi bo");
  EXPECT_EQ(M.Int(VarAddr("X")), 7);
  // In parentheses the STRCUT result goes to a temporary, since "+" follows the parentheses.
  EXPECT_EQ(M.String(VarAddr("T")), "bcx");
  // A placed STRCUT result compared is no string to assign.
  R = Compile(Head + "BEGIN\n  s := STRCUT(u, 1, 2) = \"ab\";\nEND.\n", 0x80);
  EXPECT_EQ(R.Code, 2);
  EXPECT_EQ(R.FirstErr(), "p.tlc(9): Error 30: Incompatible types");
}

// A result is built in the assigned variable only where nothing the function runs can reach
// that variable: a local of the calling function (no parameter) whose address the body never
// takes and never hands to code that may keep it, before or after the call in the text (a
// loop may run the later part first). A module variable always takes it through a temporary:
// a constant pointer, a table of them or an address kept as a number may lead to it. What
// follows each call tells: the placed result's address is dropped, a temporary is copied.
TEST_F(ProgramCode, StringResultsArePlacedOnlyWhereNoPathLeadsToTheVariable) {
  Compiled R = Compile(
      "PROGRAM P;\nVAR g, h: STRING(20); ps: ^STRING(20);\n"
      "FUNCTION OutS(x: STRING); EXTERNAL 5;\n"
      "FUNCTION Wrap(CONST n: STRING): STRING(20) IN r;\nBEGIN\n  r := \"<\";\n  STRAPPEND(r, n);\n"
      "  STRAPPEND(r, \">\");\nEND;\nATTRIBUTE Wrap: STROPT;\n"
      "FUNCTION Keep(VAR x: STRING(20)): INTEGER;\nBEGIN\n  x := \"e\";\n  RETURN 0;\nEND;\n"
      "FUNCTION L(q: STRING(20)): INTEGER;\nATTRIBUTE q: NOCONST;\n"
      "VAR s, t, u, v, w, x, y: STRING(20);\n  i: INTEGER;\nBEGIN\n"
      "  s := Wrap(\"a\");\n"            // placed: nothing leads to s
      "  OutS(s);\n"                     // a library routine sees its argument only while it runs
      "  t := Wrap(\"b\");\n"            // t is handed to Wrap below
      "  u := Wrap(t);\n"                // placed
      "  v := Wrap(\"c\");\n"            // its address is taken further down
      "  FOR i := 1 TO 2 DO\n  BEGIN\n"
      "    w := Wrap(\"d\");\n"          // placed
      "    ps := @v;\n  END;\n"
      "  x := \"g\";\n"
      "  x := Wrap(CAST(x, STRING));\n"  // a CAST hands on its address
      "  y := Wrap(\"e\");\n"            // handed to a VAR parameter below
      "  i := Keep(y);\n"
      "  q := Wrap(\"f\");\n"            // a parameter
      "  g := s; STRAPPEND(g, u); STRAPPEND(g, w); STRAPPEND(g, x);\n"
      "  h := v; STRAPPEND(h, t); STRAPPEND(h, y); STRAPPEND(h, q);\n"
      "  RETURN 0;\nEND;\n"
      "BEGIN\n"
      "  g := Wrap(\"x\");\n"            // module data
      "  IGNORE L(\"z\");\n"
      "END.\n",
      0x80);
  ASSERT_EQ(R.Code, 0) << R.Err;
  const std::string Call = "CALL " + std::to_string(Func("WRAP")->EntryAddr);
  auto AfterCalls = [&](const Lines& Code) {
    Lines After;
    for (size_t I = 0; I + 1 < Code.size(); ++I)
      if (Code[I] == Call) After.push_back(Code[I + 1]);
    return After;
  };
  EXPECT_EQ(AfterCalls(FuncCode("L")), (Lines{"DROP #1", "STRCPY #20", "DROP #1", "STRCPY #20", "DROP #1", "STRCPY #20",
                                             "STRCPY #20", "STRCPY #20"}));
  EXPECT_EQ(AfterCalls(MainBody()), (Lines{"STRCPY #20"}));
  // The copies made at the end of the body give the values the language gives.
  StackMachine M;
  M.Externals = ProgramExternals();
  ASSERT_TRUE(Halted(M.Call(MainEntry())));
  EXPECT_EQ(M.String(VarAddr("G")), "<a><<b>><d><g>");
  EXPECT_EQ(M.String(VarAddr("H")), "<c><b>e<f>");
  // Without the step every result goes through a temporary.
  R = Compile(
      "PROGRAM P;\n"
      "FUNCTION Wrap(CONST n: STRING): STRING(20) IN r;\nBEGIN\n  r := n;\nEND;\nATTRIBUTE Wrap: STROPT;\n"
      "FUNCTION L(): INTEGER;\nVAR h: STRING(20);\nBEGIN\n  h := Wrap(\"x\");\n  RETURN 0;\nEND;\n"
      "BEGIN\n  IGNORE L();\nEND.\n",
      NO_OPT);
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(AfterCalls(FuncCode("L")), (Lines{"STRCPY #20"}));
}

TEST_F(ProgramCode, OpenArrayValueParametersAreCopiedWithArrayCpy) {
  // Right after ENTER, in parameter order, each open-array value parameter (not a VAR one) is
  // copied with ARRAYCPY: its two words (A at FP-7, C at FP-3) and the element size.
  Compiled R = Compile(
      "PROGRAM P;\nTYPE Pair = RECORD u, v: INTEGER; END;\n"
      "FUNCTION G(a: INTEGER[], VAR b: INTEGER[], c: Pair[]): INTEGER;\nBEGIN\n  RETURN HIGH(a) + HIGH(b) + HIGH(c);\nEND;\n"
      "BEGIN\nEND.\n");
  ASSERT_EQ(R.Code, 0) << R.Err;
  Lines Code = FuncCode("G");
  ASSERT_GE(Code.size(), 5u);
  EXPECT_EQ(Lines(Code.begin() + 1, Code.begin() + 5), (Lines{"EALOAD [FP-7]", "ARRAYCPY #1", "EALOAD [FP-3]", "ARRAYCPY #2"}));
  EXPECT_EQ(std::count_if(Code.begin(), Code.end(), [](const std::string& L) { return L.rfind("ARRAYCPY", 0) == 0; }), 2);
}

}  // namespace
}  // namespace tlc::test
