// Programs whose meaning the optimiser once changed: each is compiled in this process for both
// targets with the default steps, with none, and with every step but one, run on the test
// interpreter, and the variables it leaves compared with values worked out by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "compiler/namepool.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/tests/disasm.h"
#include "compiler/tests/interp.h"
#include "compiler/tests/optrun.h"
#include "compiler/types.h"
#include "testkit/TempDir.h"

namespace tlc::test {
namespace {

struct Case {
  const char* Name;
  const char* Source;
  // The program's variables after it halted: name, then an integer's value or a string's text
  // in quotes.
  std::map<std::string, std::string> Expected;
};

const Case Cases[] = {
    // A local pointer starts at NIL. The search writes it only inside a loop and an IF, the
    // CASE only in some arms, so a run may read the start; an OUTPUT reference parameter
    // hands it to a callee that reads it. Only the pointer that is stored before anything
    // else in the body, outside every branch, never shows its start.
    {"pointer_start",
     R"(PROGRAM Wear;
CONFIG VERSION = $62333031;
TYPE Tool = RECORD id, wear: INTEGER; END;
  ToolRef = ^Tool;
VAR tools: Tool[4];
  found, missing, picked, other, sum, marks, i: INTEGER;
FUNCTION WearOf(id: INTEGER): INTEGER;
VAR t: ^Tool; i: INTEGER;
BEGIN
  FOR i := 0 TO 3 DO
    IF tools[i].id = id THEN t := @tools[i];
  IF t = NIL THEN RETURN -1;
  RETURN t^.wear;
END;
FUNCTION Pick(k: INTEGER): INTEGER;
VAR t: ^Tool;
BEGIN
  CASE k OF
    1: t := @tools[1];
    2: t := @tools[2];
  ELSE
    k := 0;
  END;
  IF t = NIL THEN RETURN -5;
  RETURN t^.id;
END;
FUNCTION SumFrom(k: INTEGER): INTEGER;
VAR t: ^Tool; n: INTEGER;
BEGIN
  t := @tools[k];
  n := 0;
  WHILE k < 4 DO
  BEGIN
    n := n + t^.wear;
    k := k + 1;
    IF k < 4 THEN t := @tools[k];
  END;
  RETURN n;
END;
FUNCTION Mark(VAR q: ToolRef);
BEGIN
  IF q = NIL THEN marks := marks + 1;
  q := @tools[0];
END;
ATTRIBUTE Mark.q: OUTPUT;
FUNCTION Fresh(): INTEGER;
VAR t: ToolRef;
BEGIN
  Mark(t);
  RETURN 1;
END;
BEGIN
  marks := 0;
  FOR i := 0 TO 3 DO
  BEGIN
    tools[i].id := 10 + i;
    tools[i].wear := 100 * i;
  END;
  found := WearOf(12);
  missing := WearOf(7);
  picked := Pick(2);
  other := Pick(3);
  sum := SumFrom(1);
  marks := marks + Fresh();
END.
)",
     {{"FOUND", "200"}, {"MISSING", "-1"}, {"PICKED", "12"}, {"OTHER", "-5"}, {"SUM", "600"}, {"MARKS", "2"}}},
    // INLINE functions whose address is used: through a CONST table, as a value, from their
    // own body. Their code must stay, and a call through the address must reach it.
    {"inline_address",
     R"(PROGRAM Tables;
CONFIG VERSION = $62333031;
TYPE P = FUNCTION();
  G = FUNCTION(): INTEGER;
VAR ticks, others, depth, r1, r2, r3: INTEGER;
  h: G;
FUNCTION Tick();
INLINE;
BEGIN
  ticks := ticks + 1;
END;
FUNCTION Other();
BEGIN
  others := others + 10;
END;
CONST actions: P[2] = (Tick, Other);
FUNCTION Down(): INTEGER;
INLINE;
BEGIN
  IF depth = 0 THEN RETURN 0;
  depth := depth - 1;
  RETURN Down() + 2;
END;
FUNCTION After(): INTEGER;
BEGIN
  RETURN 1000;
END;
FUNCTION Seven(): INTEGER;
INLINE;
BEGIN
  RETURN 7;
END;
BEGIN
  actions[0]();
  actions[1]();
  actions[0]();
  depth := 3;
  r1 := Down();
  h := Seven;
  r2 := h() + Seven();
  r3 := After();
END.
)",
     {{"TICKS", "2"}, {"OTHERS", "10"}, {"DEPTH", "0"}, {"R1", "6"}, {"R2", "14"}, {"R3", "1000"}}},
    // INLINE functions with locals, copied several times into one statement: every copy's
    // locals need words of their own, apart from the statement's earlier temporaries (a
    // string result, a function address waiting for its call).
    {"inline_locals",
     R"(PROGRAM Temps;
CONFIG VERSION = $62333031;
TYPE Op = FUNCTION(x: INTEGER): INTEGER;
VAR s: STRING(40);
  count, i, r0, r1: INTEGER;
FUNCTION N(): STRING(10);
INLINE;
VAR u: STRING(10);
BEGIN
  count := count + 1;
  u := "n" + STRING(CHAR(48 + count));
  RETURN u;
END;
FUNCTION Negate(x: INTEGER): INTEGER;
BEGIN
  RETURN -x;
END;
FUNCTION Twice(x: INTEGER): INTEGER;
BEGIN
  RETURN 2 * x;
END;
CONST ops: Op[2] = (Negate, Twice);
FUNCTION Next(): INTEGER;
INLINE;
VAR v: INTEGER;
BEGIN
  v := count * 10;
  count := count + 1;
  RETURN v + 1;
END;
BEGIN
  s := N() + N() + N();
  i := 0;
  r0 := ops[i](Next());
  i := 1;
  r1 := ops[i](Next());
END.
)",
     {{"S", "\"n1n2n3\""}, {"COUNT", "5"}, {"R0", "-31"}, {"R1", "82"}}},
    // A CONST pointer (a parameter, a pointer constant, a CONST table of pointers) cannot be
    // changed, what it points at can: assigned, stepped, handed to a VAR parameter, appended
    // to, given a NEW block, copied into.
    {"const_pointer_targets",
     R"(PROGRAM Targets;
CONFIG VERSION = $62333031;
TYPE Pt = RECORD x, y: INTEGER; next: ^Pt; END;
  PtRef = ^Pt;
VAR a, b: Pt;
  g, ax, ay, bx, by, k: INTEGER;
  s: STRING(12);
CONST pg: ^INTEGER = @g;
  ps: ^STRING(12) = @s;
  refs: PtRef[2] = (@a, @b);
FUNCTION Bump(VAR v: INTEGER);
BEGIN
  v := v + 100;
END;
FUNCTION Twice(VAR r: Pt);
BEGIN
  r.x := r.x * 2;
END;
FUNCTION Clear(CONST p: ^Pt, CONST q: PtRef);
BEGIN
  p^.x := 0;
  INC(p^.y);
  Bump(p^.y);
  NEW(p^.next);
  p^.next^.x := p^.y;
  Twice(q^);
  MEMCOPY(q^.y, p^.y, 1);
END;
BEGIN
  a.x := 5;
  a.y := 6;
  b.x := 1;
  b.y := 2;
  g := 1;
  pg^ := 5;
  INC(pg^, 2);
  s := "ab";
  STRAPPEND(ps^, "cd");
  Clear(refs[0], refs[1]);
  refs[1]^.y := refs[1]^.y + 1;
  ax := a.x;
  ay := a.y;
  bx := b.x;
  by := b.y;
  k := a.next^.x;
END.
)",
     {{"AX", "0"}, {"AY", "107"}, {"BX", "2"}, {"BY", "108"}, {"K", "107"}, {"G", "7"}, {"S", "\"abcd\""}}},
};

// Programs the compiler must refuse at a line, under every option set: no set may reach code
// generation or end the compiler in another way.
struct Refusal {
  const char* Name;
  const char* Source;
  const char* Message;  // the first line of standard error
};

// A library function and a function type that fits it, on lines 1 to 6.
#define LIBRARY_HEAD \
  "PROGRAM Lib;\nCONFIG VERSION = $62333031;\nFUNCTION LogInt(v: INTEGER); EXTERNAL 400;\n" \
  "TYPE LogFn = FUNCTION(v: INTEGER);\nVAR lf: LogFn; b: BOOLEAN; g: INTEGER;\n" \
  "FUNCTION Apply(f: LogFn, v: INTEGER); BEGIN f(v); END; FUNCTION Own(v: INTEGER); BEGIN g := v; END;\n"
// CONST tables and a function that changes an open array, on lines 1 to 9.
#define TABLE_HEAD \
  "PROGRAM Tables;\nCONFIG VERSION = $62333031;\nTYPE Name = STRING(8);\n" \
  "CONST limits: INTEGER[3] = (10, 20, 30);\n  names: Name[2] = (\"valve\", \"pump\");\n" \
  "  grid: INTEGER[2][3] = ((1, 2, 3), (4, 5, 6));\n" \
  "FUNCTION Scale(VAR a: INTEGER[], f: INTEGER); VAR j: INTEGER; BEGIN FOR j := 0 TO HIGH(a) DO a[j] := a[j] * f; END;\n" \
  "FUNCTION Mark(VAR n: Name[]); BEGIN STRAPPEND(n[0], \"!\"); END;\n" \
  "VAR k: INTEGER;\n"

// A record with an array member, a CONST one, pointers into it and a 2-D type, on lines 10 to
// 18 after TABLE_HEAD.
#define LIMITS_HEAD \
  "TYPE Limits = RECORD n: INTEGER; vals: INTEGER[3]; END;\n  LimRef = ^Limits;\n  IntRef = ^INTEGER;\n  Row = INTEGER[3];\n  Grid = INTEGER[2][3];\n" \
  "CONST plant: Limits = (3, (30, 10, 20));\n  tabs: LimRef[1] = (@plant);\n  pl: LimRef = @plant;\n" \
  "  cells: IntRef[2] = (@k, @plant.vals[1]);\n"
// A record type, on lines 1 to 3.
#define CONST_HEAD "PROGRAM Consts;\nCONFIG VERSION = $62333031;\nTYPE Pair = RECORD a, b: INTEGER; END;\n"
// Two functions, a function type, a constant and a CONST table of it, and where addresses are
// kept, on lines 1 to 8.
#define FUNCTION_HEAD \
  "PROGRAM Calls;\nCONFIG VERSION = $62333031;\nTYPE Fn = FUNCTION(x: INTEGER);\n" \
  "VAR reg: POINTER[2]; regi: INTEGER[2]; f: Fn; g: INTEGER;\n" \
  "FUNCTION OnA(x: INTEGER); BEGIN g := x + 1; END;\nFUNCTION OnB(x: INTEGER); BEGIN g := x + 2; END;\n" \
  "CONST first: Fn = OnA;\n  fns: Fn[2] = (OnA, OnB);\n"

const Refusal Refusals[] = {
    // A library function's value would be its number taken as a code address.
    {"library_assigned", LIBRARY_HEAD "BEGIN\n  lf := LogInt;\n  lf(3);\nEND.\n",
     "prog.tlc(8): Error 95: Invalid use of function"},
    {"library_argument", LIBRARY_HEAD "BEGIN\n  Apply(LogInt, 5);\nEND.\n",
     "prog.tlc(8): Error 95: Invalid use of function"},
    {"library_compared", LIBRARY_HEAD "BEGIN\n  lf := NIL;\n  b := lf = LogInt;\nEND.\n",
     "prog.tlc(9): Error 95: Invalid use of function"},
    {"library_const_table", LIBRARY_HEAD "CONST tab: LogFn[2] = (Own, LogInt);\nBEGIN\n  tab[1](3);\nEND.\n",
     "prog.tlc(7): Error 95: Invalid use of function"},
    {"library_static", LIBRARY_HEAD "STATIC h: LogFn = LogInt;\nBEGIN\n  h(1);\nEND.\n",
     "prog.tlc(7): Error 95: Invalid use of function"},
    {"library_local",
     LIBRARY_HEAD "FUNCTION Run();\nVAR f: LogFn = LogInt;\nBEGIN\n  f(1);\nEND;\nBEGIN\n  Run();\nEND.\n",
     "prog.tlc(8): Error 95: Invalid use of function"},
    {"library_address", LIBRARY_HEAD "BEGIN\n  lf := @LogInt;\nEND.\n",
     "prog.tlc(8): Error 95: Invalid use of function"},
    {"library_small_number",
     "PROGRAM Lib;\nCONFIG VERSION = $62333031;\nFUNCTION SetOut(v: INTEGER); EXTERNAL 3;\n"
     "TYPE OutFn = FUNCTION(v: INTEGER);\nVAR out: OutFn;\nBEGIN\n  out := SetOut;\n  out(7);\nEND.\n",
     "prog.tlc(7): Error 95: Invalid use of function"},
    // A number or a data address is no code address of the program; only NIL is.
    {"number_as_function", LIBRARY_HEAD "BEGIN\n  lf := CAST(400, LogFn);\n  lf(3);\nEND.\n",
     "prog.tlc(8): Error 104: Conversion is not possible"},
    {"data_as_function", LIBRARY_HEAD "CONST tab: LogFn[1] = (CAST(@g, LogFn));\nBEGIN\n  tab[0](3);\nEND.\n",
     "prog.tlc(7): Error 104: Conversion is not possible"},
    // What a VAR open array is handed may be changed: never a CONST object.
    {"const_table_open", TABLE_HEAD "BEGIN\n  Scale(limits, 10);\nEND.\n",
     "prog.tlc(11): Error 27: Variable identifier expected"},
    {"const_strings_open", TABLE_HEAD "BEGIN\n  Mark(names);\nEND.\n",
     "prog.tlc(11): Error 27: Variable identifier expected"},
    {"const_row_open", TABLE_HEAD "BEGIN\n  Scale(grid[1], 2);\nEND.\n",
     "prog.tlc(11): Error 27: Variable identifier expected"},
    {"const_parameter_open",
     TABLE_HEAD "FUNCTION Pass(CONST a: INTEGER[]);\nBEGIN\n  Scale(a, 2);\nEND;\nBEGIN\n  Pass(limits);\nEND.\n",
     "prog.tlc(12): Error 27: Variable identifier expected"},
    {"const_cast_open", TABLE_HEAD "BEGIN\n  Scale(CAST(limits, INTEGER[], 2), 10);\nEND.\n",
     "prog.tlc(11): Error 27: Variable identifier expected"},
    // Through a pointer constant the compiler sees where the object lies: in CONST.
    {"const_pointed_open",
     TABLE_HEAD "TYPE Row = INTEGER[3];\nCONST steps: Row = (1, 2, 3);\n  pl: ^Row = @steps;\nBEGIN\n  Scale(pl^, 10);\nEND.\n",
     "prog.tlc(14): Error 27: Variable identifier expected"},
    // Through a pointer constant the compiler sees where the object lies: a variable can be
    // changed, an object in CONST cannot.
    {"const_pointed_assigned",
     TABLE_HEAD "CONST pv: ^INTEGER = @k;\n  pe: ^INTEGER = @limits[1];\nBEGIN\n  pv^ := 5;\n  pe^ := 5;\nEND.\n",
     "prog.tlc(14): Error 28: Lvalue expected"},
    {"const_pointed_stepped",
     TABLE_HEAD "CONST pv: ^INTEGER = @k;\n  pe: ^INTEGER = @limits[1];\nBEGIN\n  INC(pv^);\n  INC(pe^);\nEND.\n",
     "prog.tlc(14): Error 27: Variable identifier expected"},
    {"const_pointed_copied",
     TABLE_HEAD "CONST pv: ^INTEGER = @k;\n  pe: ^INTEGER = @limits[1];\nBEGIN\n  MEMCOPY(pv^, limits[0], 1);\n"
     "  MEMCOPY(pe^, k, 1);\nEND.\n",
     "prog.tlc(14): Error 28: Lvalue expected"},
    // A part of a CONST object stays constant however it is reached: a member or a row of a
    // CONST parameter, of an element of a CONST open array, under a CAST, an element of a
    // CONST table at an index known only when the program runs.
    {"const_member_open", TABLE_HEAD LIMITS_HEAD "FUNCTION Lowest(CONST l: Limits);\nBEGIN\n  Scale(l.vals, 2);\nEND;\nBEGIN\nEND.\n",
     "prog.tlc(21): Error 27: Variable identifier expected"},
    {"const_member_cast_open",
     TABLE_HEAD LIMITS_HEAD "FUNCTION Lowest(CONST l: Limits);\nBEGIN\n  Scale(CAST(l.vals, INTEGER[], 2), 2);\nEND;\nBEGIN\nEND.\n",
     "prog.tlc(21): Error 27: Variable identifier expected"},
    {"const_element_member_open",
     TABLE_HEAD LIMITS_HEAD "FUNCTION Lowest(CONST rs: Limits[]);\nBEGIN\n  Scale(rs[1].vals, 2);\nEND;\nBEGIN\nEND.\n",
     "prog.tlc(21): Error 27: Variable identifier expected"},
    {"const_parameter_row_open",
     TABLE_HEAD LIMITS_HEAD "FUNCTION Lowest(CONST m: Grid);\nBEGIN\n  Scale(m[1], 2);\nEND;\nBEGIN\nEND.\n",
     "prog.tlc(21): Error 27: Variable identifier expected"},
    {"const_parameter_row_cast",
     TABLE_HEAD LIMITS_HEAD "FUNCTION Lowest(CONST m: Grid);\nBEGIN\n  Scale(CAST(m[k], Row), 2);\nEND;\nBEGIN\nEND.\n",
     "prog.tlc(21): Error 27: Variable identifier expected"},
    {"const_row_computed_open", TABLE_HEAD "BEGIN\n  k := 1;\n  Scale(grid[k], 2);\nEND.\n",
     "prog.tlc(12): Error 27: Variable identifier expected"},
    // Through a CONST table of pointers the compiler sees where an element points as it does
    // through a pointer constant: into CONST, the object may not be changed.
    {"const_table_pointed_member", TABLE_HEAD LIMITS_HEAD "BEGIN\n  k := 0;\n  tabs[0]^.vals[0] := 1;\nEND.\n",
     "prog.tlc(21): Error 28: Lvalue expected"},
    {"const_table_pointed_stepped", TABLE_HEAD LIMITS_HEAD "BEGIN\n  k := 0;\n  INC(tabs[0]^.n);\nEND.\n",
     "prog.tlc(21): Error 27: Variable identifier expected"},
    {"const_table_pointed_assigned", TABLE_HEAD LIMITS_HEAD "BEGIN\n  cells[0]^ := 4;\n  cells[1]^ := 4;\nEND.\n",
     "prog.tlc(21): Error 28: Lvalue expected"},
    {"const_table_pointed_open", TABLE_HEAD LIMITS_HEAD "BEGIN\n  k := 0;\n  Scale(tabs[0]^.vals, 2);\nEND.\n",
     "prog.tlc(21): Error 27: Variable identifier expected"},
    {"const_table_pointed_copied", TABLE_HEAD LIMITS_HEAD "BEGIN\n  MEMCOPY(cells[0]^, k, 1);\n  MEMCOPY(cells[1]^, k, 1);\nEND.\n",
     "prog.tlc(21): Error 28: Lvalue expected"},
    {"const_pointed_computed_element", TABLE_HEAD LIMITS_HEAD "BEGIN\n  k := 1;\n  pl^.vals[k] := 5;\nEND.\n",
     "prog.tlc(21): Error 28: Lvalue expected"},
    // A function's result is a temporary: what a VAR open array changes in it would be lost.
    {"result_open",
     TABLE_HEAD LIMITS_HEAD "FUNCTION Make(): Row;\nVAR r: Row;\nBEGIN\n  r[0] := 1;\n  RETURN r;\nEND;\nBEGIN\n  Scale(Make(), 2);\nEND.\n",
     "prog.tlc(26): Error 28: Lvalue expected"},
    {"result_inline_open",
     TABLE_HEAD LIMITS_HEAD "FUNCTION Make(): Row;\nINLINE;\nVAR r: Row;\nBEGIN\n  r[0] := 1;\n  RETURN r;\nEND;\nBEGIN\n  Scale(Make(), 2);\nEND.\n",
     "prog.tlc(27): Error 28: Lvalue expected"},
    {"result_member_open",
     TABLE_HEAD LIMITS_HEAD "FUNCTION Make(): Limits;\nBEGIN\n  RETURN plant;\nEND;\nBEGIN\n  Scale(Make().vals, 2);\nEND.\n",
     "prog.tlc(24): Error 28: Lvalue expected"},
    // A constant named in its own initialiser is not known yet, whole or in part.
    {"constant_read_before_whole", CONST_HEAD "CONST limits: INTEGER[2] = (limits[1] - 10, 100);\nBEGIN\nEND.\n",
     "prog.tlc(4): Error 14: Unknown identifier"},
    {"constant_record_before_whole", CONST_HEAD "CONST r: Pair = (1, r.a);\nBEGIN\nEND.\n",
     "prog.tlc(4): Error 14: Unknown identifier"},
    {"constant_strings_before_whole", CONST_HEAD "CONST names: STRING(8)[2] = (\"a\", names[0]);\nBEGIN\nEND.\n",
     "prog.tlc(4): Error 14: Unknown identifier"},
    {"constant_copy_of_itself", CONST_HEAD "CONST r: Pair = r;\nBEGIN\nEND.\n",
     "prog.tlc(4): Error 14: Unknown identifier"},
    // A local constant hides the outer one of its name from its own initialiser on.
    {"constant_own_name", CONST_HEAD "CONST limit: INTEGER = 50;\nFUNCTION F(): INTEGER;\nCONST limit: INTEGER = limit * 2;\n"
     "BEGIN\n  RETURN limit;\nEND;\nBEGIN\nEND.\n",
     "prog.tlc(6): Error 14: Unknown identifier"},
    {"constant_own_text", CONST_HEAD "CONST title: STRING(12) = \"Pump\";\nFUNCTION F(): STRING(12);\n"
     "CONST title: STRING(12) = title + \" (x2)\";\nBEGIN\n  RETURN title;\nEND;\nBEGIN\nEND.\n",
     "prog.tlc(6): Error 14: Unknown identifier"},
    // A function is no pointer or number: the code address kept in one would not move with
    // the code. A function variable may be cast.
    {"function_as_pointer", FUNCTION_HEAD "BEGIN\n  f := OnA;\n  reg[1] := CAST(f, POINTER);\n  reg[0] := CAST(OnA, POINTER);\nEND.\n",
     "prog.tlc(12): Error 104: Conversion is not possible"},
    {"function_as_integer", FUNCTION_HEAD "BEGIN\n  regi[0] := CAST(OnB, INTEGER);\nEND.\n",
     "prog.tlc(10): Error 104: Conversion is not possible"},
    {"function_constant_as_pointer", FUNCTION_HEAD "BEGIN\n  reg[0] := CAST(first, POINTER);\nEND.\n",
     "prog.tlc(10): Error 104: Conversion is not possible"},
    {"function_table_as_pointer", FUNCTION_HEAD "BEGIN\n  reg[0] := CAST(fns[1], POINTER);\nEND.\n",
     "prog.tlc(10): Error 104: Conversion is not possible"},
    {"function_in_constant", FUNCTION_HEAD "CONST regs: INTEGER[2] = (0, CAST(OnA, INTEGER));\nBEGIN\nEND.\n",
     "prog.tlc(9): Error 104: Conversion is not possible"},
    // The CONST pointer itself stays constant, what it points at does not.
    {"const_pointer_itself",
     "PROGRAM Ptr;\nCONFIG VERSION = $62333031;\nTYPE Pt = RECORD x: INTEGER; END;\n"
     "FUNCTION Clear(CONST p: ^Pt);\nBEGIN\n  p^.x := 0;\n  p := NIL;\nEND;\nBEGIN\nEND.\n",
     "prog.tlc(7): Error 28: Lvalue expected"},
    // NIL points at nothing.
    {"nil_dereferenced", "PROGRAM N;\nCONFIG VERSION = $62333031;\nVAR i: INTEGER;\nBEGIN\n  i := NIL^;\nEND.\n",
     "prog.tlc(5): Error 109: Dereference of NIL"},
    {"nil_constant_dereferenced",
     "PROGRAM N;\nCONFIG VERSION = $62333031;\nCONST none: ^INTEGER = NIL;\nVAR i: INTEGER;\nBEGIN\n  i := none^;\nEND.\n",
     "prog.tlc(6): Error 109: Dereference of NIL"},
};
#undef LIBRARY_HEAD
#undef TABLE_HEAD
#undef LIMITS_HEAD
#undef CONST_HEAD
#undef FUNCTION_HEAD

struct Outcome {
  RunResult Run;
  std::string Messages;
  std::map<std::string, std::string> Values;
};

class OptimizerOptionsRun : public ::testing::Test {
 protected:
  Outcome CompileAndRun(const Case& C, const OptionSet& Set, std::string& Listing) {
    const std::string Path = Folder.Path() + "/prog.tlc";
    std::ofstream(Path) << C.Source;
    Outcome O;
    O.Run.Text = "compilation stopped";
    O.Messages = CompileInProcess(Path, Set, [&] {
                   Listing.clear();
                   for (const std::string& L : DisasmText()) Listing += L + "\n";
                   StackMachine M;
                   O.Run = M.Call(uint32_t(ProgramModule->EntryAddr));
                   std::vector<SymEntry*> Entries;
                   ProgramModule->Table.Traverse(Entries);
                   for (SymEntry* E : Entries) {
                     const std::string Name = GetName(E->NameIndex);
                     if (!C.Expected.count(Name) || !E->IsData()) continue;
                     auto* V = static_cast<MemDataEntry*>(E);
                     const uint32_t A = static_cast<uint32_t>(V->Address);
                     O.Values[Name] = Resolve(V->TDesc)->IsString() ? "\"" + M.String(A) + "\"" : std::to_string(M.Int(A));
                   }
                 }).Messages;
    return O;
  }

  testkit::TempDir Folder{"tlcoptrun"};
};

TEST_F(OptimizerOptionsRun, EveryOptionSetComputesTheSame) {
  for (const Case& C : Cases) {
    for (const OptionSet& Set : EveryOptionSet()) {
      SCOPED_TRACE(std::string(C.Name) + " " + Set.Name);
      std::string Listing;
      const Outcome O = CompileAndRun(C, Set, Listing);
      EXPECT_TRUE(Halted(O.Run)) << O.Messages << Listing;
      if (O.Run.End != RunEnd::Halted) continue;
      EXPECT_EQ(O.Values, C.Expected) << Listing;
      // Every function of these programs is called, directly or through its address.
      EXPECT_EQ(O.Messages.find("is never called"), std::string::npos) << O.Messages;
    }
  }
}

TEST_F(OptimizerOptionsRun, EveryOptionSetRefusesAtTheLine) {
  for (const Refusal& R : Refusals) {
    const std::string Path = Folder.Path() + "/prog.tlc";
    std::ofstream(Path) << R.Source;
    for (const OptionSet& Set : EveryOptionSet()) {
      SCOPED_TRACE(std::string(R.Name) + " " + Set.Name);
      const CompileOutcome O = CompileInProcess(Path, Set, [] {});
      EXPECT_FALSE(O.Compiled);
      // The error's line (warnings may come before it).
      const size_t Err = O.Messages.find(": Error ");
      const size_t At = Err == std::string::npos ? 0 : O.Messages.rfind('\n', Err) + 1;
      const std::string First = O.Messages.substr(At, O.Messages.find('\n', At) - At);
      EXPECT_EQ(First, R.Message) << O.Messages;
    }
  }
}

}  // namespace
}  // namespace tlc::test
