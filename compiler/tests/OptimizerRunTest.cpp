// The optimiser keeps what programs compute: whole TALIX programs are compiled in this process
// without optimisation and with each -O letter on its own and all together, run on the test
// interpreter, and the variables they leave behind compared.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/driver.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/optimizer.h"
#include "compiler/parser.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/types.h"
#include "compiler/segments.h"
#include "compiler/signals.h"
#include "compiler/tests/disasm.h"
#include "compiler/tests/interp.h"
#include "testkit/TempDir.h"

namespace tlc::test {
namespace {

// Each program, and whether all steps together make its code smaller (copies of INLINE
// functions may make it larger).
struct Program {
  const char* Source;
  bool Shrinks;
};

const Program Programs[] = {
    // Arithmetic, loops with BREAK and CONTINUE, arrays, floats, folding.
    {R"(PROGRAM Loops;
CONFIG VERSION = $62333031;
VAR a, b, c, i, sum, down: INTEGER;
  f: FLOAT;
  ok: BOOLEAN;
  t: INTEGER[10];
BEGIN
  a := 7;
  b := 3;
  c := a * b + a / b - a % b;
  sum := 0;
  FOR i := 0 TO 9 DO
    t[i] := i * i;
  FOR i := 9 DOWNTO 0 STEP 2 DO
    sum := sum + t[i];
  i := 0;
  WHILE i < 100 DO
  BEGIN
    i := i + 7;
    IF i % 2 = 0 THEN
      CONTINUE;
    sum := sum + 1;
    IF sum > 1000 THEN
      BREAK;
  END;
  down := i;
  REPEAT
    down := down - 3;
  UNTIL down < 50;
  ok := (a > b) AND NOT (c = 0);
  IF ok THEN
    f := FLOAT(c) * 1.5
  ELSE
    f := 0.0;
  a := a + 3 - 3;
  b := b - 1 + 4;
  IF NOT ok THEN
    c := 0
  ELSE IF c <> 0 THEN
    c := c + 1;
END.
)",
     true},
    // CASE with ranges and shared arms, function results, strings.
    {R"(PROGRAM Cases;
CONFIG VERSION = $62333031;
VAR s, u, w: STRING(40);
  n, k, len: INTEGER;
  ch: CHAR;
  r: INTEGER[8];
FUNCTION Classify(x: INTEGER): INTEGER;
BEGIN
  CASE x OF
    0: RETURN 10;
    1..3: RETURN 20;
    4, 6: RETURN 30;
    7: RETURN 20;
  ELSE
    RETURN -1;
  END;
END;
FUNCTION Pick(c: CHAR): INTEGER;
VAR v: INTEGER;
BEGIN
  v := 0;
  CASE c OF
    'a'..'z': v := 1;
    'A'..'Z': v := 2;
    '0'..'9': v := 3;
  END;
  RETURN v;
END;
BEGIN
  FOR k := 0 TO 7 DO
    r[k] := Classify(k) + Pick(CHAR(ORD('a') + k));
  s := "Hello";
  u := s + ", world";
  len := STRLEN(u);
  ch := STRAT(u, 1);
  STRAPPEND(s, "!");
  n := STRLEN(s) + Pick('Q') + Pick('5');
  w := STRCUT(u, 7, 5);
  IF w = "world" THEN
    n := n + 100;
END.
)",
     true},
    // Records, pointers, reference parameters, the heap, signals.
    {R"(PROGRAM Records;
CONFIG VERSION = $62333031;
TYPE
  Point = RECORD x, y: INTEGER; END;
  PP = ^Point;
VAR pts: Point[4];
  p: PP;
  total, hits, i: INTEGER;
  flag: BOOLEAN;
FUNCTION Sq(v: INTEGER): INTEGER;
BEGIN
  RETURN v * v;
END;
FUNCTION Dist2(CONST a: Point, CONST b: Point): INTEGER;
BEGIN
  RETURN Sq(a.x - b.x) + Sq(a.y - b.y);
END;
FUNCTION Swap(VAR a: INTEGER, VAR b: INTEGER);
VAR t: INTEGER;
BEGIN
  t := a;
  a := b;
  b := t;
END;
FUNCTION OnTick();
SIGNAL 3;
BEGIN
  INC(hits);
  IF hits > 1 THEN
    INC(total, 10);
END;
BEGIN
  FOR i := 0 TO 3 DO
  BEGIN
    pts[i].x := i;
    pts[i].y := 2 * i;
  END;
  total := 0;
  FOR i := 1 TO 3 DO
    total := total + Dist2(pts[0], pts[i]);
  NEW(p);
  p^.x := 5;
  p^.y := total;
  total := total + p^.x + p^.y;
  DELETE(p);
  flag := p = NIL;
  Swap(pts[1].x, pts[2].y);
END.
)",
     true},
    // An INLINE function holding a CASE: every copy gets a CASE table of its own, whose code
    // addresses must follow the copy through the optimiser's moves.
    {R"(PROGRAM Copies;
CONFIG VERSION = $62333031;
VAR k, a, b, sel: INTEGER;
  r: INTEGER[6];
FUNCTION Kind(): INTEGER;
INLINE;
BEGIN
  CASE sel OF
    0: RETURN 5;
    1..2: RETURN 7;
    3: RETURN 5;
  ELSE
    RETURN 9;
  END;
END;
BEGIN
  FOR k := 0 TO 5 DO
  BEGIN
    sel := k;
    r[k] := Kind();
  END;
  sel := 2;
  a := Kind() * 10;
  sel := 7;
  b := Kind() + Kind();
END.
)",
     false},
};

// What a run leaves in the program's variables: one line per variable, its name and its value
// (a string by its text, anything else word by word).
struct Outcome {
  RunEnd End;
  std::string Text;
  std::vector<std::string> Values;
};

class OptimizerRun : public ::testing::Test {
 protected:
  void TearDown() override { DoneCompiler(); }

  // Compiles the program with the given steps as the driver does up to the optimiser, and
  // runs its main program and then signal 3.
  Outcome CompileAndRun(const std::string& Source, uint32_t Steps, std::string& Listing) {
    DoneCompiler();
    const std::string Path = Dir + "/prog.tlc";
    std::ofstream(Path) << Source;
    ResetSettings();
    InitIncludePath();
    Settings.SourceName = Path;
    Settings.OptimizeSteps = Steps;
    Outcome O;
    testing::internal::CaptureStderr();
    try {
      InitCompiler();
      ParseProgram();
      GenSignalStubs();
      OptimizeCode();
    } catch (const CompileStop& S) {
      O.End = RunEnd::Fault;
      O.Text = "compilation stopped: " + testing::internal::GetCapturedStderr();
      return O;
    }
    testing::internal::GetCapturedStderr();
    Listing.clear();
    for (const std::string& L : DisasmText()) Listing += L + "\n";
    StackMachine M;
    RunResult R = M.Call(uint32_t(ProgramModule->EntryAddr));
    O.End = R.End;
    O.Text = R.Text;
    if (GetSignalEntry(2) != -1) {
      M.RaiseSignal(3);
      M.RaiseSignal(3);
    }
    // Only the program's variables: the other data words (string constants, CASE tables and
    // their copies for INLINE code) hold code addresses, which the optimiser legitimately
    // moves. Function pointers are code addresses too, and the words of a string past its
    // end are not part of its value.
    std::vector<SymEntry*> Entries;
    ProgramModule->Table.Traverse(Entries);
    for (SymEntry* E : Entries) {
      if (!E->IsData() || !(E->Kind & SK_VAR)) continue;
      auto* V = static_cast<MemDataEntry*>(E);
      if (V->Location == vsStack || V->Location == vsConst || IsFuncPtr(V->TDesc)) continue;
      TypeDesc* T = Resolve(V->TDesc);
      const uint32_t A = static_cast<uint32_t>(V->Address);
      std::string Value = std::string(GetName(E->NameIndex)) + ":";
      if (T->IsString()) {
        Value += " \"" + M.String(A) + "\"";
      } else {
        for (uint32_t I = 0; I < T->SizeOf(); ++I) Value += " " + std::to_string(M.Word(A + I));
      }
      O.Values.push_back(Value);
    }
    return O;
  }
  testkit::TempDir Folder{"tlcopt"};
  const std::string Dir = Folder.Path();
};

TEST_F(OptimizerRun, EveryStepKeepsWhatProgramsCompute) {
  const std::pair<const char*, uint32_t> Steps[] = {
      {"f", OPT_UNCALLED},   {"j", OPT_JUMPS},     {"d", OPT_DEADCODE}, {"a", OPT_JUMPCHAINS},
      {"t", OPT_TAILMERGE},  {"i", OPT_INLINE},    {"q", OPT_COMBINED}, {"s", OPT_STRINGS},
      {"b", OPT_ZEROCMP},    {"r", OPT_RANGECHECK}, {"p", OPT_NULLINIT}, {"c", OPT_MEMCMP},
      {"m", OPT_ADDMERGE},   {"all", 0xFFFF},
  };
  for (const auto& [Source, Shrinks] : Programs) {
    std::string Plain, Optimised;
    const Outcome Base = CompileAndRun(Source, 0, Plain);
    ASSERT_EQ(Base.End, RunEnd::Halted) << Base.Text << "\n" << Source;
    ASSERT_FALSE(Base.Values.empty());
    bool Shrank = false, Changed = false;
    for (const auto& [Letter, Bit] : Steps) {
      const Outcome O = CompileAndRun(Source, Bit, Optimised);
      ASSERT_EQ(O.End, RunEnd::Halted) << "-O" << Letter << ": " << O.Text << "\n" << Optimised;
      EXPECT_EQ(O.Values, Base.Values) << "-O" << Letter << "\n" << Source << "\nwithout:\n" << Plain
                                       << "\nwith:\n" << Optimised;
      if (Bit == 0xFFFF) {
        Shrank = Optimised.size() < Plain.size();
        Changed = Optimised != Plain;
      }
    }
    if (Shrinks)
      EXPECT_TRUE(Shrank) << "the optimiser does not shrink\n" << Source;
    else
      EXPECT_TRUE(Changed) << "the optimiser changes nothing in\n" << Source;
    // Compiled again, the program gets the same code and computes the same.
    std::string Again;
    const Outcome Repeat = CompileAndRun(Source, 0xFFFF, Again);
    EXPECT_EQ(Again, Optimised) << Source;
    EXPECT_EQ(Repeat.Values, Base.Values) << Source;
  }
}

}  // namespace
}  // namespace tlc::test
