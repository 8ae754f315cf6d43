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
};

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

}  // namespace
}  // namespace tlc::test
