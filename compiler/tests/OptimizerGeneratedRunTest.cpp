// The optimiser keeps a program's meaning: generated programs, the compiler's fixtures and the
// examples are compiled under every option set on both targets and run on the test
// interpreter; every compile must make the same external calls with the same arguments and end
// the same way. A generated program's run is defined (see rungen.h), so any difference is a
// fault of the compiler (or of the generator or the interpreter). Since a fault every compile
// shares shows in no such comparison, other generated programs carry the calls the language
// gives them, and every compile must make exactly those.
//
// TLC_RUNGEN_SEEDS=FIRST-LAST and TLC_TRACEGEN_SEEDS=FIRST-LAST run other seeds than the
// default ones, 1 to TLC_GENERATED_SEEDS (set by the build; bench/tlc/run-generated runs thousands
// that way).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/symtab.h"
#include "compiler/tests/disasm.h"
#include "compiler/tests/interp.h"
#include "compiler/tests/optrun.h"
#include "compiler/tests/rungen.h"
#include "testkit/TempDir.h"

namespace tlc::test {
namespace {

struct Observed {
  bool Compiled = false;
  std::string Messages;
  RunEnd End = RunEnd::Fault;
  std::string Fault;
  std::vector<std::string> Calls;
  std::vector<std::string> Variables;  // the program's variables at the end
};

Observed RunUnder(const std::string& Path, const OptionSet& Set, size_t CallLimit, std::string* Listing = nullptr) {
  Observed O;
  const CompileOutcome C = CompileInProcess(Path, Set, [&] {
    if (Listing)
      for (const std::string& L : DisasmText()) *Listing += L + "\n";
    StackMachine M(16384, 4096);
    M.Externals = ProgramExternals();
    M.StepLimit = 20000000;
    M.CallLimit = CallLimit;
    const RunResult R = M.Call(uint32_t(ProgramModule->EntryAddr));
    O.End = R.End;
    O.Fault = R.Text;
    O.Calls = M.Calls;
    O.Variables = ProgramVariables(M);
  });
  O.Compiled = C.Compiled;
  O.Messages = C.Messages;
  return O;
}

const char* EndName(RunEnd E) {
  switch (E) {
    case RunEnd::Returned: return "returned";
    case RunEnd::Halted: return "halted";
    case RunEnd::CallLimit: return "call limit";
    default: return "fault";
  }
}

// The first external call where two runs part, for the reader of a failure.
std::string Difference(const Observed& A, const Observed& SameTarget, const Observed& B) {
  size_t i = 0;
  while (i < A.Calls.size() && i < B.Calls.size() && A.Calls[i] == B.Calls[i]) ++i;
  std::string Out = "call " + std::to_string(i + 1) + ": ";
  Out += (i < A.Calls.size() ? A.Calls[i] : "(none)") + " against " + (i < B.Calls.size() ? B.Calls[i] : "(none)");
  Out += "; ends: " + std::string(EndName(A.End)) + " against " + EndName(B.End);
  for (size_t v = 0; v < SameTarget.Variables.size() && v < B.Variables.size(); ++v)
    if (SameTarget.Variables[v] != B.Variables[v]) {
      Out += "; at the end " + SameTarget.Variables[v] + " against " + B.Variables[v];
      break;
    }
  if (B.End == RunEnd::Fault) Out += " (" + B.Fault + ")";
  return Out;
}

enum class Verdict { NotCompiled, Agree, Differ };

// Compiles and runs Path under every option set and compares each with the defaults on the
// classic target: the calls and the end; the variables at the end with the defaults on the same
// target (a float inside a record shows in the target's own format). A difference is a test
// failure.
Verdict EverySetAgrees(const std::string& Path, const std::string& What, size_t CallLimit, bool MustHalt) {
  const auto& Sets = EveryOptionSet();
  const Observed Ref = RunUnder(Path, Sets[0], CallLimit);
  if (!Ref.Compiled) return Verdict::NotCompiled;
  if (!MustHalt)
    std::printf("%s: %s after %zu external calls, %zu variables\n", What.c_str(), EndName(Ref.End), Ref.Calls.size(),
                Ref.Variables.size());
  if (MustHalt) {
    EXPECT_TRUE(Ref.End == RunEnd::Halted || Ref.End == RunEnd::Returned)
        << What << " under " << Sets[0].Name << ": " << Ref.Fault;
  }
  Observed TargetRef = Ref;
  for (size_t s = 1; s < Sets.size(); ++s) {
    const Observed O = RunUnder(Path, Sets[s], CallLimit);
    if (Sets[s].Target != Sets[s - 1].Target) TargetRef = O;
    if (O.Compiled && O.End == Ref.End && O.Calls == Ref.Calls && O.Variables == TargetRef.Variables) continue;
    std::string Listing;
    RunUnder(Path, Sets[s], CallLimit, &Listing);
    ADD_FAILURE() << What << " under " << Sets[s].Name << " runs otherwise than under " << Sets[0].Name << ": "
                  << (O.Compiled ? Difference(Ref, TargetRef, O) : "it does not compile: " + O.Messages) << "\n"
                  << Listing;
    return Verdict::Differ;
  }
  return Verdict::Agree;
}

// The seeds to run: the variable Name set to FIRST-LAST (or one seed), else the default range,
// which the build chooses (fewer under a sanitizer, where each seed costs many times more).
std::pair<uint64_t, uint64_t> Seeds(const char* Name) {
  const char* Env = std::getenv(Name);
  uint64_t First = 1, Last = TLC_GENERATED_SEEDS;
  if (Env) {
    const std::string S = Env;
    const size_t Dash = S.find('-');
    First = std::stoull(S.substr(0, Dash));
    Last = Dash == std::string::npos ? First : std::stoull(S.substr(Dash + 1));
  }
  return {First, Last};
}

TEST(OptimizerGeneratedRun, EveryOptionSetMakesTheSameCalls) {
  testkit::TempDir Folder{"tlcgenrun"};
  const std::string Path = Folder.Path() + "/gen.tlc";
  const auto [First, Last] = Seeds("TLC_RUNGEN_SEEDS");
  uint64_t Alike = 0;
  for (uint64_t Seed = First; Seed <= Last; ++Seed) {
    // Named before it runs: an internal error of the compiler ends the whole process.
    if (std::getenv("TLC_RUNGEN_SEEDS")) {
      std::printf("running seed %llu\n", static_cast<unsigned long long>(Seed));
      std::fflush(stdout);
    }
    const std::string Source = GenerateRunProgram(Seed);
    std::ofstream(Path) << Source;
    const Observed Ref = RunUnder(Path, EveryOptionSet()[0], 100000);
    // Every generated program is meant to compile and to halt without a fault.
    if (!Ref.Compiled || Ref.End != RunEnd::Halted) {
      std::string Listing;
      if (Ref.Compiled) RunUnder(Path, EveryOptionSet()[0], 100000, &Listing);
      ADD_FAILURE() << "seed " << Seed << ": " << (Ref.Compiled ? "the run does not halt: " + Ref.Fault : Ref.Messages) << "\n"
                    << Source << Listing;
      continue;
    }
    if (EverySetAgrees(Path, "seed " + std::to_string(Seed), 100000, true) == Verdict::Differ)
      ADD_FAILURE() << "the program of seed " << Seed << ":\n" << Source;
    else
      ++Alike;
  }
  std::printf("%llu generated programs ran alike under %zu option sets\n", static_cast<unsigned long long>(Alike),
              EveryOptionSet().size());
}

// What the language says the program prints, not what another compile prints: every compile
// must make the calls the generator worked out and halt.
TEST(OptimizerGeneratedRun, EveryOptionSetGivesTheWorkedOutCalls) {
  testkit::TempDir Folder{"tlctracerun"};
  const std::string Path = Folder.Path() + "/trace.tlc";
  const auto [First, Last] = Seeds("TLC_TRACEGEN_SEEDS");
  uint64_t Right = 0;
  for (uint64_t Seed = First; Seed <= Last; ++Seed) {
    if (std::getenv("TLC_TRACEGEN_SEEDS")) {
      std::printf("running seed %llu\n", static_cast<unsigned long long>(Seed));
      std::fflush(stdout);
    }
    const TracedProgram P = GenerateTracedProgram(Seed);
    std::ofstream(Path) << P.Source;
    bool Ok = true;
    for (const OptionSet& Set : EveryOptionSet()) {
      const Observed O = RunUnder(Path, Set, 100000);
      if (O.Compiled && O.End == RunEnd::Halted && O.Calls == P.Calls) continue;
      std::string Listing, Where;
      if (O.Compiled) RunUnder(Path, Set, 100000, &Listing);
      size_t i = 0;
      while (i < O.Calls.size() && i < P.Calls.size() && O.Calls[i] == P.Calls[i]) ++i;
      Where = "call " + std::to_string(i + 1) + ": " + (i < O.Calls.size() ? O.Calls[i] : "(none)") + " where the language gives " +
              (i < P.Calls.size() ? P.Calls[i] : "(none)") + "; the run ends: " + EndName(O.End) + " " + O.Fault;
      ADD_FAILURE() << "traced seed " << Seed << " under " << Set.Name << ": " << (O.Compiled ? Where : "it does not compile: " + O.Messages)
                    << "\n" << P.Source << Listing;
      Ok = false;
      break;
    }
    // A statement the language refuses ends every compile with its error at its line.
    for (const TracedProgram::Refusal& F : P.Refused) {
      std::ofstream(Path) << F.Source;
      for (const OptionSet& Set : EveryOptionSet()) {
        const CompileOutcome C = CompileInProcess(Path, Set, [] {});
        const size_t Err = C.Messages.find(": Error ");
        const size_t At = Err == std::string::npos ? 0 : C.Messages.rfind('\n', Err) + 1;
        const std::string First = C.Messages.substr(At, C.Messages.find('\n', At) - At);
        if (!C.Compiled && First == F.Message) continue;
        ADD_FAILURE() << "traced seed " << Seed << " under " << Set.Name << ": the refused statement gives "
                      << (C.Compiled ? "no error" : First) << " where the language gives " << F.Message << "\n" << F.Source;
        Ok = false;
        break;
      }
    }
    if (Ok) ++Right;
  }
  std::printf("%llu generated programs gave their worked-out calls under %zu option sets\n", static_cast<unsigned long long>(Right),
              EveryOptionSet().size());
}

// Programs that once stopped a compile or changed its meaning, each with the external calls
// its run makes, worked out by hand, and how it ends; every option set on both targets must
// compile it and run it so. (A compile that fails inside the optimiser ends the test process.)
struct KnownProgram {
  const char* Name;
  const char* Source;
  std::vector<std::string> Calls;
  RunEnd End;
};

const KnownProgram KnownPrograms[] = {
    // A CASE whose ELSE does nothing leads it to the end of the statement, where the folded
    // UNTIL condition stood; once that is deleted the ELSE must go on following the code, and
    // move down with it when the uncalled function in front of it is removed.
    {"case_else_at_folded_until",
     R"(PROGRAM Small;
VAR g, w0, n: INTEGER;
  ch: CHAR;
FUNCTION OutI(x: INTEGER); EXTERNAL 5;
FUNCTION Unused();
BEGIN
  CASE g OF
  END;
END;
FUNCTION Count(): INTEGER;
BEGIN
  n := 0;
  REPEAT
    n := n + 1;
    CASE ch OF
      'a': n := n + 5;
    ELSE
      IF FALSE THEN n := 9;
    END;
  UNTIL (w0 >= 1) OR TRUE;
  RETURN n;
END;
BEGIN
  ch := 'b';
  OutI(Count());
  ch := 'a';
  OutI(Count());
END.
)",
     {"OUTI(1)", "OUTI(6)"},
     RunEnd::Halted},
    // The same with a string result, and the ELSE's only statement a CONTINUE found
    // unreachable.
    {"case_else_at_folded_until_string",
     R"(PROGRAM M7;
VAR g, w0: INTEGER;
  b0: BOOLEAN;
  ch: CHAR;
FUNCTION OutS(x: STRING); EXTERNAL 5;
FUNCTION F0(x: INTEGER): INTEGER;
BEGIN
  CASE g OF
  END;
END;
FUNCTION F4(x: INTEGER): STRING(12);
BEGIN
  REPEAT
    CASE ch OF
    ELSE
      IF b0 AND FALSE THEN CONTINUE;
    END;
  UNTIL (w0 >= 1) OR TRUE;
  RETURN "ok";
END;
BEGIN
  OutS(F4(1));
END.
)",
     {"OUTS(\"ok\")"},
     RunEnd::Halted},
    // As found: the function never sets its result, so copying it out reads a length nobody
    // wrote, and every compile ends there before the call.
    {"case_else_at_folded_until_no_result",
     R"(PROGRAM M7;
VAR g, w0: INTEGER;
  b0: BOOLEAN;
  ch: CHAR;
FUNCTION OutS(x: STRING); EXTERNAL 5;
FUNCTION F0(x: INTEGER): INTEGER;
BEGIN
  CASE g OF
  END;
END;
FUNCTION F4(x: INTEGER): STRING(12);
BEGIN
  REPEAT
    CASE ch OF
    ELSE
      IF b0 AND FALSE THEN CONTINUE;
    END;
  UNTIL (w0 >= 1) OR TRUE;
END;
BEGIN
  OutS(F4(1));
END.
)",
     {},
     RunEnd::Fault},
    // A pointer to the first variable is no NIL: the search finds the first tool, the walk
    // of records linked from the first one visits them all.
    {"pointer_to_first_variable",
     R"(PROGRAM Tools;
TYPE Tool = RECORD id, wear: INTEGER; END;
  ToolRef = ^Tool;
VAR tools: Tool[4];
  k: INTEGER;
FUNCTION OutI(x: INTEGER); EXTERNAL 1;
FUNCTION WearOf(id: INTEGER): INTEGER;
VAR t: ToolRef; i: INTEGER;
BEGIN
  FOR i := 0 TO 3 DO IF tools[i].id = id THEN t := @tools[i];
  IF t = NIL THEN RETURN -1;
  RETURN t^.wear;
END;
BEGIN
  FOR k := 0 TO 3 DO
  BEGIN
    tools[k].id := k + 1;
    tools[k].wear := 100 + k * 10;
  END;
  OutI(WearOf(1));
  OutI(WearOf(4));
  OutI(WearOf(9));
END.
)",
     {"OUTI(100)", "OUTI(130)", "OUTI(-1)"},
     RunEnd::Halted},
    {"walk_from_first_variable",
     R"(PROGRAM Walk;
TYPE NodeRef = ^Node;
  Node = RECORD v: INTEGER; next: NodeRef; END;
VAR nodes: Node[3];
  p: NodeRef;
  sum: INTEGER;
FUNCTION OutI(x: INTEGER); EXTERNAL 1;
BEGIN
  nodes[0].v := 100;
  nodes[0].next := @nodes[1];
  nodes[1].v := 20;
  nodes[1].next := @nodes[2];
  nodes[2].v := 3;
  nodes[2].next := NIL;
  sum := 0;
  p := @nodes[0];
  WHILE p <> NIL DO
  BEGIN
    sum := sum + p^.v;
    p := p^.next;
  END;
  OutI(sum);
END.
)",
     {"OUTI(123)"},
     RunEnd::Halted},
    // Without variables the CONST table and then the persistent data come first.
    {"pointer_to_first_constant",
     R"(PROGRAM Consts;
TYPE Pair = RECORD a, b: INTEGER; END;
CONST pairs: Pair[2] = ((1, 2), (3, 4));
FUNCTION OutB(x: BOOLEAN); EXTERNAL 2;
FUNCTION OutI(x: INTEGER); EXTERNAL 1;
FUNCTION First(): INTEGER;
VAR q: ^Pair;
BEGIN
  q := @pairs[0];
  IF q = NIL THEN RETURN -1;
  RETURN q^.b;
END;
BEGIN
  OutI(First());
END.
)",
     {"OUTI(2)"},
     RunEnd::Halted},
    {"pointer_to_first_persistent",
     R"(PROGRAM Keep;
RAMPERSISTENT count: INTEGER;
FUNCTION OutI(x: INTEGER); EXTERNAL 1;
FUNCTION Bump(): INTEGER;
VAR q: ^INTEGER;
BEGIN
  q := @count;
  IF q = NIL THEN RETURN -1;
  q^ := q^ + 5;
  RETURN count;
END;
BEGIN
  OutI(Bump());
END.
)",
     {"OUTI(5)"},
     RunEnd::Halted},
    // FLOATs nobody set are 0.0 in every place the compiler fills: a module variable a
    // function adds to, record members and array elements an initialiser leaves out,
    // persistent data.
    {"unset_floats_are_zero",
     R"(PROGRAM Sums;
TYPE Probe = RECORD n: INTEGER; f: FLOAT; END;
VAR sum: FLOAT;
  probes: Probe[2];
  filled: Probe[3] = ((1, 2.5), (2, ...), ...);
  table: FLOAT[3] = (0.25, ...);
  k: INTEGER;
RAMPERSISTENT keep: FLOAT;
  kept: Probe;
FUNCTION OutF(x: FLOAT); EXTERNAL 4;
FUNCTION Add(x: FLOAT);
BEGIN
  sum := sum + x;
END;
BEGIN
  FOR k := 1 TO 4 DO Add(0.5);
  OutF(sum);
  OutF(probes[1].f);
  OutF(filled[0].f);
  OutF(filled[1].f);
  OutF(filled[2].f);
  OutF(table[0] + table[2]);
  OutF(keep + 1.0);
  OutF(kept.f);
END.
)",
     {"OUTF(2)", "OUTF(0)", "OUTF(2.5)", "OUTF(0)", "OUTF(0)", "OUTF(0.25)", "OUTF(1)", "OUTF(0)"},
     RunEnd::Halted},
    // A string function that may build its result in the assigned variable, called on that
    // variable (as a CONST argument, a value argument) or on a module variable it reads
    // itself: the argument is read whole, as the language passes it.
    {"string_function_on_its_own_argument",
     R"(PROGRAM Helpers;
VAR g: STRING(20);
  line: STRING(6);
FUNCTION OutS(x: STRING); EXTERNAL 5;
FUNCTION Wrap(CONST n: STRING): STRING(20) IN r;
BEGIN
  r := "<";
  STRAPPEND(r, n);
  STRAPPEND(r, ">");
END;
ATTRIBUTE Wrap: STROPT;
FUNCTION Pad(CONST n: STRING, w: INTEGER): STRING(6) IN r;
BEGIN
  r := "";
  WHILE STRLEN(r) + STRLEN(n) < w DO STRAPPEND(r, "_");
  STRAPPEND(r, n);
END;
ATTRIBUTE Pad: STROPT;
FUNCTION Twice(n: STRING): STRING(20) IN r;
BEGIN
  r := n;
  STRAPPEND(r, n);
END;
ATTRIBUTE Twice: STROPT;
FUNCTION Greeting(): STRING(20) IN r;
BEGIN
  r := "hi ";
  STRAPPEND(r, g);
END;
ATTRIBUTE Greeting: STROPT;
FUNCTION Locals(): INTEGER;
VAR s, t: STRING(20);
BEGIN
  t := "cd";
  s := Wrap(t);
  OutS(s);
  s := "ab";
  s := Wrap(s);
  OutS(s);
  s := Twice(s);
  OutS(s);
  RETURN 0;
END;
BEGIN
  g := "ab";
  g := Wrap(g);
  OutS(g);
  line := "__x";
  line := Pad(line, 6);
  OutS(line);
  g := "bo";
  g := Greeting();
  OutS(g);
  IGNORE Locals();
END.
)",
     {"OUTS(\"<ab>\")", "OUTS(\"_____x\")", "OUTS(\"hi bo\")", "OUTS(\"<cd>\")", "OUTS(\"<ab>\")", "OUTS(\"<ab><ab>\")"},
     RunEnd::Halted},
    // The same through a module pointer that the loop's first round sets to the variable.
    {"string_function_reaching_the_variable_through_a_pointer",
     R"(PROGRAM Loop;
VAR gp: ^STRING(20);
FUNCTION OutS(x: STRING); EXTERNAL 5;
FUNCTION Shown(): STRING(20) IN r;
BEGIN
  r := "<";
  STRAPPEND(r, gp^);
  STRAPPEND(r, ">");
END;
ATTRIBUTE Shown: STROPT;
FUNCTION Twice(): INTEGER;
VAR s, t: STRING(20);
  i: INTEGER;
BEGIN
  t := "x";
  gp := @t;
  FOR i := 1 TO 2 DO
  BEGIN
    s := Shown();
    gp := @s;
  END;
  OutS(s);
  RETURN 0;
END;
BEGIN
  IGNORE Twice();
END.
)",
     {"OUTS(\"<<x>>\")"},
     RunEnd::Halted},
    // A string function reaches the assigned variable through a CONST pointer to it, through
    // a CONST table of pointers, through its address handed over as an INTEGER (earlier in
    // the text and in an earlier round of a loop, from further down the body) and as its own
    // argument under a CAST: it builds its result from the variable's old text.
    {"string_function_reaching_the_variable_through_constants_and_casts",
     R"(PROGRAM Reach;
TYPE SP = ^STRING(20);
VAR s, a, b: STRING(20);
CONST shown: SP = @s;
  parts: SP[2] = (@a, @b);
FUNCTION OutS(x: STRING); EXTERNAL 5;
FUNCTION Framed(CONST x: STRING): STRING(20) IN r;
BEGIN
  r := "[";
  STRAPPEND(r, shown^);
  STRAPPEND(r, x);
  STRAPPEND(r, "]");
END;
ATTRIBUTE Framed: STROPT;
FUNCTION Joined(): STRING(20) IN r;
VAR i: INTEGER;
BEGIN
  r := "";
  FOR i := 0 TO 1 DO
  BEGIN
    STRAPPEND(r, parts[i]^);
    STRAPPEND(r, "+");
  END;
END;
ATTRIBUTE Joined: STROPT;
FUNCTION Peek(at: INTEGER): STRING(20) IN r;
VAR p: SP;
BEGIN
  p := CAST(at, SP);
  r := "[";
  STRAPPEND(r, p^);
  STRAPPEND(r, "]");
END;
ATTRIBUTE Peek: STROPT;
FUNCTION Wrap(CONST n: STRING): STRING(20) IN r;
BEGIN
  r := "<";
  STRAPPEND(r, n);
  STRAPPEND(r, ">");
END;
ATTRIBUTE Wrap: STROPT;
FUNCTION Straight(): INTEGER;
VAR u: STRING(20);
  at: INTEGER;
BEGIN
  u := "ab";
  at := CAST(@u, INTEGER);
  u := Peek(at);
  OutS(u);
  RETURN 0;
END;
FUNCTION Looped(): INTEGER;
VAR u: STRING(20);
  i, at: INTEGER;
BEGIN
  u := "cd";
  at := 0;
  FOR i := 1 TO 2 DO
  BEGIN
    IF i = 2 THEN u := Peek(at);
    at := CAST(@u, INTEGER);
  END;
  OutS(u);
  RETURN 0;
END;
FUNCTION ViaCast(): INTEGER;
VAR u: STRING(20);
BEGIN
  u := "ef";
  u := Wrap(CAST(u, STRING));
  OutS(u);
  RETURN 0;
END;
BEGIN
  s := "ab";
  s := Framed("!");
  OutS(s);
  a := "ab";
  b := "cd";
  b := Joined();
  OutS(b);
  s := "gh";
  s := Wrap(CAST(s, STRING));
  OutS(s);
  IGNORE Straight();
  IGNORE Looped();
  IGNORE ViaCast();
END.
)",
     {"OUTS(\"[ab!]\")", "OUTS(\"ab+cd+\")", "OUTS(\"<gh>\")", "OUTS(\"[ab]\")", "OUTS(\"[cd]\")", "OUTS(\"<ef>\")"},
     RunEnd::Halted},
    // A string function's result assigned to a member or an element of a local whose address
    // the body hands on afterwards (as a CONST argument, a CONST record, its address taken in a
    // later round of a loop): the result lands in that member or element, not at the start of
    // the variable, and the members beside it keep their values. The second member is longer
    // than the first, and the element is a member of a record in an array.
    {"string_function_result_in_a_member_or_an_element",
     R"(PROGRAM Members;
TYPE Tag = RECORD id: INTEGER; name: STRING(20); END;
  Line = RECORD width: INTEGER; text: STRING(20); END;
  Wide = RECORD head: STRING(20); code: STRING(30); n: INTEGER; END;
  Row = STRING(20)[3];
FUNCTION OutI(x: INTEGER); EXTERNAL 1;
FUNCTION OutS(x: STRING); EXTERNAL 2;
FUNCTION Wrap(CONST n: STRING): STRING(20) IN r;
BEGIN
  r := "<";
  STRAPPEND(r, n);
  STRAPPEND(r, ">");
END;
ATTRIBUTE Wrap: STROPT;
FUNCTION Pad(CONST n: STRING, w: INTEGER): STRING(20) IN r;
BEGIN
  r := "";
  WHILE STRLEN(r) + STRLEN(n) < w DO STRAPPEND(r, "_");
  STRAPPEND(r, n);
END;
ATTRIBUTE Pad: STROPT;
FUNCTION Show(CONST t: Tag);
BEGIN
  OutS(t.name);
  OutI(t.id);
END;
FUNCTION Print(CONST x: STRING);
BEGIN
  OutS(x);
END;
FUNCTION ShowWide(CONST w: Wide);
BEGIN
  OutS(w.head);
  OutS(w.code);
  OutI(w.n);
END;
FUNCTION Make(): INTEGER;
VAR t: Tag;
BEGIN
  t.id := 7;
  t.name := Wrap("pump");
  Show(t);
  RETURN 0;
END;
FUNCTION Padded(): INTEGER;
VAR l: Line;
BEGIN
  l.width := 8;
  l.text := Pad("valve", l.width);
  Print(l.text);
  OutI(l.width);
  RETURN 0;
END;
FUNCTION Looped(): INTEGER;
VAR a: Row;
  i, at: INTEGER;
BEGIN
  a[0] := "zero";
  a[2] := "two";
  at := 0;
  FOR i := 1 TO 2 DO
  BEGIN
    a[1] := Wrap("one");
    at := CAST(@a, INTEGER);
  END;
  OutS(a[0]);
  OutS(a[1]);
  OutS(a[2]);
  RETURN 0;
END;
FUNCTION Longer(): INTEGER;
VAR w: Wide;
BEGIN
  w.head := "head";
  w.n := 5;
  w.code := Wrap("code");
  ShowWide(w);
  RETURN 0;
END;
FUNCTION Tags(): INTEGER;
VAR rs: Tag[2];
BEGIN
  rs[0].id := 1;
  rs[0].name := "a";
  rs[1].id := 2;
  rs[1].name := Wrap("b");
  Show(rs[0]);
  Show(rs[1]);
  RETURN 0;
END;
BEGIN
  IGNORE Make();
  IGNORE Padded();
  IGNORE Looped();
  IGNORE Longer();
  IGNORE Tags();
END.
)",
     {"OUTS(\"<pump>\")", "OUTI(7)", "OUTS(\"___valve\")", "OUTI(8)", "OUTS(\"zero\")", "OUTS(\"<one>\")", "OUTS(\"two\")",
      "OUTS(\"head\")", "OUTS(\"<code>\")", "OUTI(5)", "OUTS(\"a\")", "OUTI(1)", "OUTS(\"<b>\")", "OUTI(2)"},
     RunEnd::Halted},
    // The combined instructions' constants are 0..0xFFFF: 40000 added to a local is 40000.
    {"wide_constants_in_combined_instructions",
     R"(PROGRAM Wide;
FUNCTION OutI(x: INTEGER); EXTERNAL 1;
FUNCTION Add(y: INTEGER): INTEGER;
VAR z: INTEGER;
BEGIN
  z := y + 40000;
  RETURN z;
END;
FUNCTION Diff(a: INTEGER, b: INTEGER): INTEGER;
BEGIN
  RETURN a - b;
END;
BEGIN
  OutI(Add(1));
  OutI(Add(-50000));
  OutI(Diff(40000, 1));
END.
)",
     {"OUTI(40001)", "OUTI(-10000)", "OUTI(39999)"},
     RunEnd::Halted},
};

TEST(OptimizerGeneratedRun, KnownProgramsRunAsWorkedOut) {
  testkit::TempDir Folder{"tlcknownrun"};
  const std::string Path = Folder.Path() + "/known.tlc";
  for (const KnownProgram& P : KnownPrograms) {
    std::ofstream(Path) << P.Source;
    for (const OptionSet& Set : EveryOptionSet()) {
      SCOPED_TRACE(std::string(P.Name) + " " + Set.Name);
      std::string Listing;
      const Observed O = RunUnder(Path, Set, 1000, &Listing);
      ASSERT_TRUE(O.Compiled) << O.Messages;
      EXPECT_EQ(O.Calls, P.Calls) << Listing;
      EXPECT_EQ(EndName(O.End), std::string(EndName(P.End))) << O.Fault << "\n" << Listing;
    }
  }
}

// The compiler's own fixtures and the examples: those that compile run under every option set;
// a program that never stops (a controller's main loop) is compared up to its 300th external call.
TEST(OptimizerGeneratedRun, FixturesAndExamplesRunAlike) {
  namespace fs = std::filesystem;
  const fs::path Fixtures = TLC_FIXTURES;
  std::vector<fs::path> Sources;
  for (const fs::path& Dir : {Fixtures, Fixtures / "../../../examples"})
    for (const auto& E : fs::directory_iterator(Dir))
      if (E.path().extension() == ".tlc") Sources.push_back(E.path());
  std::sort(Sources.begin(), Sources.end());
  for (const fs::path& P : Sources) {
    const Verdict V = EverySetAgrees(P.string(), P.filename().string(), 300, false);
    // The example is a whole program and must run; a fixture may be one that is refused.
    if (P.filename() == "filling.tlc") {
      EXPECT_NE(V, Verdict::NotCompiled) << P;
    }
  }
}

}  // namespace
}  // namespace tlc::test
