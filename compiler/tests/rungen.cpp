/*
 * Writes random source programs for the compiler's tests from a 64-bit seed, through two classes
 * that share one random number source. Generator writes programs without expected output and keeps
 * a running cost that holds back calls inside loops. Tracer carries out each statement on a model
 * of the variables while it writes it, so it also knows the external calls the program has to
 * make. Both build text by recursive methods whose depth argument falls towards simple leaves.
 * Each draw shifts the ones after it, so adding or removing a draw changes the programs that
 * existing seeds give.
 */
#include "compiler/tests/rungen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <vector>

namespace tlc::test {

namespace {

// State is all the generator holds: equal seeds give equal sequences of draws, and two objects
// never influence each other.
class Rng {
 public:
  explicit Rng(uint64_t Seed) : State(Seed) {}
  // This is SplitMix64. The state steps by an odd constant, so it passes through all 2^64 values
  // before it repeats, and the shifts and multiplications spread each state over the whole word.
  // Seed 0 needs no special treatment.
  uint64_t Next() {
    uint64_t Z = (State += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
  }
  // Gives 0..N-1. N must be at least 1: zero would divide by zero, and a negative N would turn
  // into a huge unsigned divisor.
  int Below(int N) { return int(Next() % uint64_t(N)); }
  // Both ends are included: Range(1, 3) is 1 + Below(3), so 1, 2 or 3.
  int Range(int Lo, int Hi) { return Lo + Below(Hi - Lo + 1); }
  // Chance(30) holds for the draws 0..29 out of 0..99; it uses up one draw whatever the outcome.
  bool Chance(int Percent) { return Below(100) < Percent; }
  // Returns a reference into V, which must not be empty because Below needs a positive count. To
  // give an entry more weight, a list can name it twice.
  template <class T>
  const T& Pick(const std::vector<T>& V) { return V[size_t(Below(int(V.size())))]; }

 private:
  uint64_t State;
};

enum class FnKind {
  Unary,    // (x: INTEGER): INTEGER, may stand in the table of functions
  General,  // (x: INTEGER, VAR v: INTEGER): INTEGER
  Proc,     // (x: INTEGER, VAR v: INTEGER), no result
  Str,      // (x: INTEGER, t: STRING): STRING(12)
  Rec,      // (x: INTEGER): Rec, a record result
};

// A function already written into the program. Cost is what one call was charged while its body
// was generated, including the calls it makes itself, so costs add up along a chain of functions.
struct Fn {
  std::string Name;
  FnKind Kind;
  long Cost;  // instructions' worth of statements a call may run, roughly
};

// What the statement being generated may use.
struct Scope {
  // The flags choose the form of a generated RETURN: StrResult and RecResult are tested before
  // HasResult, and with none of them set the RETURN carries no value.
  bool InFunc = false;
  bool HasResult = false;
  bool StrResult = false;
  bool RecResult = false;
  // Ints, Strs and Bools must each hold a name before anything is generated, since Pick draws from
  // them without a check. Reads may be empty.
  std::vector<std::string> Ints;   // INTEGER variables the code may write
  std::vector<std::string> Reads;  // and further ones it may only read
  std::vector<std::string> Strs;   // STRING variables
  std::vector<std::string> Bools;
  std::string RecVar;              // a local record, or empty
  std::string Counter;             // prefix of the loop control variables ("i", "mi")
  std::string Tally;               // prefix of the WHILE and REPEAT counters
  int Loops = 0;                   // loops open around the statement
  int MaxLoops = 2;
  // Grows by a factor of 8 with each open loop and is put back when the loop is done: inside two
  // loops a statement counts 64 times.
  long Mult = 1;                   // how often the statement runs per call, at most
  long Cost = 0;                   // the body's cost so far
  // A soft limit. It decides whether a generated function, a table call, a function value or Tag
  // may still be used; plain statements and the fixed helpers are added to Cost without being
  // checked against it.
  long Budget = 400;
};

// The main program declares three control variables and three tallies (mi0..mi2, mw0..mw2), so
// deeper nesting would name variables that do not exist. Functions stay below this through
// MaxLoops, as they declare two of each.
constexpr int LOOP_DEPTH = 3;

// Expressions (E for integers, B for booleans, SE for strings) call each other with a smaller
// Depth until they reach a literal or a variable. What they may name comes from the Scope behind
// S. Texts come back in parentheses where an operator joins them, so that they can be put into a
// larger expression without thought for precedence.
class Generator {
 public:
  explicit Generator(uint64_t Seed) : R(Seed), Seed(Seed) {}
  std::string Program();

 private:
  Rng R;
  uint64_t Seed;
  std::vector<Fn> Fns;  // declared so far: a body calls only these (and itself where said)
  // Must point to a live Scope before any expression or statement is generated. Function points it
  // to a local Scope and puts the outer one back before that goes out of scope.
  Scope* S = nullptr;
  // These become true after the functions have been written, because the table, the assignment to
  // fv and the module come later in the source. Function bodies therefore never use them; the main
  // body may.
  bool HaveTable = false, HaveFv = false, HaveModule = false;

  // The 12 passed to Below is the length of Small and has to change with it. A negative literal
  // gets its own parentheses, so that it may follow an operator, as in "x - (-5)".
  std::string Lit() {
    static const int Small[] = {0, 1, 2, 3, 5, 7, 10, 16, 31, 100, 255, 1000};
    const int V = Small[R.Below(12)];
    return R.Chance(20) ? "(-" + std::to_string(V) + ")" : std::to_string(V);
  }
  // Mask must be a power of two minus one. The result then lies in 0..Mask for a negative value as
  // well: -3 BITAND 7 is 5. This keeps every use as an array index, shift count or selector in
  // range, whatever the inner expression computes.
  std::string Index(int Depth, int Mask) { return "(" + E(Depth) + " BITAND " + std::to_string(Mask) + ")"; }
  std::string IntVar(int Depth, bool Write);
  std::string E(int Depth);
  std::string B(int Depth);
  std::string SE(int Depth);
  std::string Call(int Depth, bool& Ok);
  // The 5 stands for the call itself. Inside two loops (Mult 64) a function of cost 10 would add
  // 64 * 15 = 960, which is over a function's budget of 400, so it is not offered there; outside
  // any loop it adds 15.
  bool Affords(const Fn& F) const { return S->Cost + S->Mult * (F.Cost + 5) <= S->Budget; }
  void Charge(const Fn& F) { S->Cost += S->Mult * (F.Cost + 5); }
  std::string Stmt(int Depth, const std::string& Ind);
  std::string Block(int Count, int Depth, const std::string& Ind);
  std::string Loop(int Depth, const std::string& Ind);
  std::string Function(const std::string& Name, FnKind Kind, bool Inline);
};

// Gives text that can be assigned to or passed as a VAR parameter. With Write set, Reads is left
// out: it holds the FOR control variables, and assigning to one inside its loop could keep the
// loop from ending.
std::string Generator::IntVar(int Depth, bool Write) {
  const int K = R.Below(10);
  if (K < 5 || Depth <= 0) {
    if (!Write && !S->Reads.empty() && R.Chance(30)) return R.Pick(S->Reads);
    return R.Pick(S->Ints);
  }
  // Masks 7 and 3 match arr's 8 elements and recs' 4. p may be followed without a test: the main
  // body points it at recs[1] before the first random statement, and the generated assignments
  // move it only to other elements of recs.
  switch (K) {
    case 5: return "arr[" + Index(Depth - 1, 7) + "]";
    case 6: return "recs[" + Index(Depth - 1, 3) + "].a";
    case 7: return "recs[" + Index(Depth - 1, 3) + "].b";
    case 8: return "p^.a";
    default: return S->RecVar.empty() ? "p^.b" : S->RecVar + ".b";
  }
}

// Writes a call that yields an INTEGER and charges for it. Ok stays false, with empty text, when
// no declared function fits the budget; the caller then has to use something else.
std::string Generator::Call(int Depth, bool& Ok) {
  Ok = false;
  // The pointers into Fns stay valid while the call is written, since Fns grows only after a whole
  // function body is finished.
  std::vector<const Fn*> Can;
  for (const Fn& F : Fns)
    if ((F.Kind == FnKind::Unary || F.Kind == FnKind::General) && Affords(F)) Can.push_back(&F);
  const int K = R.Below(10);
  // A flat 60 is charged whichever function the entry holds, because the index is not known here.
  // If the table does not exist yet or the budget is short, K = 0 matches nothing below and ends
  // up at the generated functions.
  if (K == 0 && HaveTable && S->Mult * 60 + S->Cost <= S->Budget) {
    S->Cost += S->Mult * 60;
    Ok = true;
    return "tbl[" + Index(Depth, 3) + "](" + E(Depth) + ")";
  }
  if (K == 1 && HaveFv && S->Mult * 60 + S->Cost <= S->Budget) {
    S->Cost += S->Mult * 60;
    Ok = true;
    return "fv(" + E(Depth) + ")";
  }
  if (K == 2 && HaveModule) {
    S->Cost += S->Mult * 10;
    Ok = true;
    return "Pk.Scaled(" + E(Depth) + ")";
  }
  // Both functions recurse on their argument, so the mask bounds the recursion: with 7 there are
  // at most eight activations, the last one for n = 0.
  if (K == 3) {
    S->Cost += S->Mult * 60;
    Ok = true;
    return R.Chance(50) ? "Depth(" + Index(Depth, 7) + ")" : "Down(" + Index(Depth, 7) + ")";
  }
  if (K == 4) {
    S->Cost += S->Mult * 40;
    Ok = true;
    switch (R.Below(5)) {
      case 0: return "SumA(arr)";
      case 1: return "Copied(arr)";
      case 2: return "Weigh(recs[" + Index(Depth, 3) + "])";
      case 3: return "Total(" + Index(Depth, 7) + ")";
      // Find compares its argument with a member masked by 15, so an argument of 0..15 can match;
      // many do not, which takes the path where its local pointer is still NIL.
      default: return "Find(" + Index(Depth, 15) + ")";
    }
  }
  if (K == 5) {
    S->Cost += S->Mult * 5;
    Ok = true;
    return "InI()";
  }
  if (Can.empty()) return "";
  const Fn& F = *Can[size_t(R.Below(int(Can.size())))];
  // Charged before the arguments are generated, so that calls nested in the arguments are measured
  // against the raised cost.
  Charge(F);
  Ok = true;
  if (F.Kind == FnKind::Unary) return F.Name + "(" + E(Depth) + ")";
  // The second parameter is a VAR parameter and needs a variable the code may write, not an
  // expression.
  return F.Name + "(" + E(Depth) + ", " + IntVar(Depth, true) + ")";
}

// Case labels that stand together give a form more weight, and default takes the remaining number,
// 23. At Depth 0 the result is a literal or a plain variable, which ends the recursion.
std::string Generator::E(int Depth) {
  if (Depth <= 0) return R.Chance(40) ? Lit() : IntVar(0, false);
  const int K = R.Below(24);
  const std::string D = std::to_string(Depth);
  switch (K) {
    case 0: case 1: return Lit();
    case 2: case 3: case 4: return IntVar(Depth, false);
    case 5: return "(" + E(Depth - 1) + " + " + E(Depth - 1) + ")";
    case 6: return "(" + E(Depth - 1) + " - " + E(Depth - 1) + ")";
    case 7: return "(" + E(Depth - 1) + " * " + E(Depth - 1) + ")";
    // The masked value plus 1 makes the divisor 1..16, so a division by zero cannot occur.
    case 8: return "(" + E(Depth - 1) + (R.Chance(50) ? " / " : " % ") + "(" + Index(Depth - 1, 15) + " + 1))";
    case 9: {
      static const char* const Ops[] = {" BITAND ", " BITOR ", " BITXOR "};
      return "(" + E(Depth - 1) + Ops[R.Below(3)] + E(Depth - 1) + ")";
    }
    case 10: {
      static const char* const Ops[] = {" SHL ", " SHR ", " ASL ", " ASR "};
      // Counts stay in 0..31, below the word size, so the result does not hang on what a target
      // does with a count that is negative or 32 and more.
      return "(" + E(Depth - 1) + Ops[R.Below(4)] + Index(Depth - 1, 31) + ")";
    }
    // The base is 0..7 minus 3, so -3..4, and the exponent 0..5. The largest result is 4 ** 5 =
    // 1024, so neither a negative exponent nor a power beyond 32 bits can come up, which the
    // interpreter would report as a fault.
    case 11: return "(" + Index(Depth - 1, 7) + " - 3) ** " + std::to_string(R.Below(6));
    case 12: return R.Chance(50) ? "(-" + E(Depth - 1) + ")" : "(BITNOT " + E(Depth - 1) + ")";
    case 13: {
      const int W = R.Below(4);
      if (W == 0) return "ABS(" + E(Depth - 1) + ")";
      if (W == 1) return "MIN(" + E(Depth - 1) + ", " + E(Depth - 1) + ")";
      if (W == 2) return "MAX(" + E(Depth - 1) + ", " + E(Depth - 1) + ")";
      return "SIGN(" + E(Depth - 1) + ")";
    }
    case 14: return "STRLEN(" + SE(Depth - 1) + ")";
    // The appended "z" leaves at least one character even when the string expression is empty, so
    // position 0 exists.
    case 15: return R.Chance(50) ? "ORD(ch)" : "ORD(STRAT(" + SE(Depth - 1) + " + \"z\", 0))";
    // At most 1023 * 0.25 = 255.75, which truncates to 255. A quarter of such a small integer is
    // exact in binary floating point.
    case 16: return "TRUNC(FLOAT(" + Index(Depth - 1, 1023) + ") * 0.25)";
    case 17: return "INTEGER(fl * 2.0)";
    case 18: case 19: case 20: {
      bool Ok;
      std::string C = Call(Depth - 1, Ok);
      if (Ok) return C;
      return Lit();
    }
    case 21: return "recs[" + Index(Depth - 1, 3) + "].a";
    case 22: return "HIGH(arr)";
    default: return "(" + E(Depth - 1) + " + " + Lit() + ")";
  }
}

// Picks a comparison, a logical connective or a boolean variable. Operands may contain calls that
// change variables or reach external functions, so whether and when an operand is evaluated can
// show in the program's behaviour.
std::string Generator::B(int Depth) {
  if (Depth <= 0) return R.Chance(50) ? R.Pick(S->Bools) : (R.Chance(50) ? "TRUE" : "FALSE");
  static const char* const Cmp[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
  switch (R.Below(13)) {
    case 0: case 1: case 2: return "(" + E(Depth - 1) + Cmp[R.Below(6)] + E(Depth - 1) + ")";
    case 3: return "(" + B(Depth - 1) + " AND " + B(Depth - 1) + ")";
    case 4: return "(" + B(Depth - 1) + " OR " + B(Depth - 1) + ")";
    case 5: return "(" + B(Depth - 1) + " XOR " + B(Depth - 1) + ")";
    case 6: return "(NOT " + B(Depth - 1) + ")";
    case 7: return "ODD(" + E(Depth - 1) + ")";
    case 8: return "(" + SE(Depth - 1) + (R.Chance(50) ? " = " : " <> ") + SE(Depth - 1) + ")";
    // ch starts as 'd' and is later assigned 97 plus 0..15, so 'a'..'p'. 107 is 'k', which puts
    // values on both sides of the comparison.
    case 9: return R.Chance(50) ? "(ch = 'c')" : "(ORD(ch) <= 107)";
    case 10: return "recs[" + Index(Depth - 1, 3) + "].c";
    case 11: {
      const int W = R.Below(3);
      if (W == 0) return R.Chance(50) ? "(p <> NIL)" : "(hp = NIL)";
      return "(fl" + std::string(Cmp[R.Below(6)]) + "FLOAT(" + E(Depth - 1) + " BITAND 255))";
    }
    default: return R.Pick(S->Bools);
  }
}

// The 6 passed to Below is the length of Lits. At Depth 0 the result is one of these literals or a
// string variable.
std::string Generator::SE(int Depth) {
  static const char* const Lits[] = {"\"\"", "\"a\"", "\"ab\"", "\"xyz\"", "\"Hello\"", "\"0123456789\""};
  if (Depth <= 0) return R.Chance(50) ? Lits[R.Below(6)] : R.Pick(S->Strs);
  switch (R.Below(8)) {
    case 0: return Lits[R.Below(6)];
    case 1: case 2: return R.Pick(S->Strs);
    // One side a variable: a constant sum could be longer than its destination, which the
    // compiler refuses.
    case 3: return "(" + R.Pick(S->Strs) + " + " + SE(Depth - 1) + ")";
    case 4: return "STRCUT(" + SE(Depth - 1) + ", " + Index(Depth - 1, 7) + ", " + Index(Depth - 1, 7) + ")";
    // 48 plus 0..63 gives the codes 48..111, '0' to 'o': all printable, and none is a quote.
    case 5: return "STRING(CHAR(48 + " + Index(Depth - 1, 63) + "))";
    case 6: return "STRING(ch)";
    default: {
      std::vector<const Fn*> Can;
      for (const Fn& F : Fns)
        if (F.Kind == FnKind::Str && Affords(F)) Can.push_back(&F);
      if (Can.empty()) return R.Pick(S->Strs);
      const Fn& F = *Can[size_t(R.Below(int(Can.size())))];
      Charge(F);
      return F.Name + "(" + E(Depth - 1) + ", " + SE(Depth - 1) + ")";
    }
  }
}

// Also serves as the body of a loop, so it ends in ";" and closes whatever statement stands in
// front of it.
std::string Generator::Block(int Count, int Depth, const std::string& Ind) {
  std::string Out = Ind + "BEGIN\n";
  for (int i = 0; i < Count; ++i) Out += Stmt(Depth, Ind + "  ");
  return Out + Ind + "END;\n";
}

// A statement, with its ";" and newline.
std::string Generator::Stmt(int Depth, const std::string& Ind) {
  // A statement costs 1 for each time it may run, so the same line costs 8 in one loop and 64 in
  // two. Its calls are charged on top while their text is written.
  S->Cost += S->Mult;
  // Cases 0..11 contain no other statement. Drawing from these at Depth 0 ends the recursion; the
  // cases from 12 on go down by one level for what they contain.
  const int K = Depth <= 0 ? R.Below(12) : R.Below(30);
  switch (K) {
    case 0: case 1: case 2: return Ind + IntVar(2, true) + " := " + E(3) + ";\n";
    case 3: return Ind + "OutI(" + E(3) + ");\n";
    case 4: return Ind + R.Pick(S->Strs) + " := " + SE(2) + ";\n";
    case 5: return Ind + R.Pick(S->Bools) + " := " + B(2) + ";\n";
    case 6: {
      const int W = R.Below(7);
      if (W == 0) return Ind + "OutB(" + B(2) + ");\n";
      if (W == 1) return Ind + "OutS(" + SE(2) + ");\n";
      if (W == 2) return Ind + "OutA(arr);\n";
      if (W == 3) return Ind + "OutR(recs[" + Index(1, 3) + "]);\n";
      if (W == 4) return Ind + "OutC(ch);\n";
      if (W == 5) return Ind + "OutF(fl);\n";
      return Ind + "OutR(p^);\n";
    }
    case 7: return Ind + (R.Chance(50) ? "INC(" : "DEC(") + IntVar(1, true) + ");\n";
    case 8: {
      const int W = R.Below(5);
      // Moves p to another element of recs. It is never set to NIL or to anything else, which the
      // unchecked uses of p^ depend on.
      if (W == 0) return Ind + "p := @recs[" + Index(1, 3) + "];\n";
      if (W == 1) return Ind + "p^.b := " + E(2) + ";\n";
      if (W == 2) return Ind + "recs[" + Index(1, 3) + "] := recs[" + Index(1, 3) + "];\n";
      if (W == 3) return Ind + "ch := CHAR(97 + " + Index(1, 15) + ");\n";
      static const char* const FOps[] = {" + ", " - ", " * "};
      if (R.Chance(50)) return Ind + "fl := FLOAT(" + Index(1, 1023) + ") * 0.5 - fl;\n";
      // Values stay small multiples of 1/8, exact in either float format.
      return Ind + "fl := (FLOAT(" + Index(1, 255) + ") / 8.0)" + FOps[R.Below(3)] + "(FLOAT(" + Index(1, 15) + ") * 0.25);\n";
    }
    // Uses the functions that can stand as a statement: a Proc as it is, a General with its result
    // dropped by IGNORE, and a Rec with its record assigned to a local record or an element of
    // recs.
    case 9: {
      std::vector<const Fn*> Can;
      for (const Fn& F : Fns)
        if ((F.Kind == FnKind::Proc || F.Kind == FnKind::General || F.Kind == FnKind::Rec) && Affords(F))
          Can.push_back(&F);
      if (Can.empty()) return Ind + "OutI(" + E(2) + ");\n";
      const Fn& F = *Can[size_t(R.Below(int(Can.size())))];
      Charge(F);
      if (F.Kind == FnKind::Proc) return Ind + F.Name + "(" + E(2) + ", " + IntVar(1, true) + ");\n";
      if (F.Kind == FnKind::General) return Ind + "IGNORE " + F.Name + "(" + E(2) + ", " + IntVar(1, true) + ");\n";
      const std::string To = !S->RecVar.empty() && R.Chance(50) ? S->RecVar : "recs[" + Index(1, 3) + "]";
      return Ind + To + " := " + F.Name + "(" + E(2) + ");\n";
    }
    case 10: {
      if (!S->InFunc) return Ind + "OutI(" + E(2) + ");\n";
      // A RETURN; inside a loop it leaves the loop from the middle.
      std::string Ret = "RETURN";
      // The value has to fit the function's result type; a Proc gets a bare RETURN. The main body
      // never comes here, since InFunc is false for it.
      if (S->StrResult) Ret += " " + SE(2);
      else if (S->RecResult) Ret += " recs[" + Index(1, 3) + "]";
      else if (S->HasResult) Ret += " " + E(2);
      return Ind + "IF " + B(2) + " THEN " + Ret + ";\n";
    }
    case 11: {
      // BREAK and CONTINUE need a loop around them. Loops counts within the current Scope, so a
      // function body starts at 0 even though its calls may stand in a loop.
      if (S->Loops == 0) return Ind + "OutI(" + E(1) + ");\n";
      return Ind + "IF " + B(2) + " THEN " + (R.Chance(50) ? "BREAK" : "CONTINUE") + ";\n";
    }
    case 12: case 13: case 14: {
      // IF chains; the arms often end in the same statement.
      const std::string Tail = R.Chance(50) ? Ind + "  OutI(" + R.Pick(S->Ints) + ");\n" : "";
      std::string Out = Ind + "IF " + B(2) + " THEN\n";
      const int Arms = R.Range(1, 3);
      for (int a = 0; a < Arms; ++a) {
        if (a) Out += Ind + "ELSE IF " + B(2) + " THEN\n";
        Out += Ind + "BEGIN\n" + Stmt(Depth - 1, Ind + "  ") + Tail + Ind + "END\n";
      }
      if (R.Chance(60)) Out += Ind + "ELSE\n" + Ind + "BEGIN\n" + Stmt(Depth - 1, Ind + "  ") + Tail + Ind + "END\n";
      // The ENDs of the arms carry no semicolon, since an ELSE may follow them; this one closes
      // the chain.
      return Out + Ind + ";\n";
    }
    case 15: case 16: {
      std::string Out;
      // A CASE on a boolean with both values as labels, so it needs no ELSE. The empty indentation
      // lets a statement follow its label on the same line.
      if (R.Chance(15))
        return Ind + "CASE " + B(2) + " OF\n" + Ind + "  TRUE: " + Stmt(Depth - 1, "") + Ind + "  FALSE: " + Stmt(Depth - 1, "") + Ind + "END;\n";
      const bool OnChar = R.Chance(25);
      bool Six = false;
      Out = Ind + "CASE " + (OnChar ? std::string("ch") : Index(2, 7)) + " OF\n";
      // Generated once with four spaces beyond Ind, which substr cuts off again behind a label.
      // With selector 6 present the same text stands under two labels, giving two arms with equal
      // code.
      std::string Shared = Stmt(0, Ind + "    ");
      if (OnChar) {
        Out += Ind + "  'a'..'e': " + Stmt(Depth - 1, "");
        Out += Ind + "  'f', 'h': " + Shared.substr(Ind.size() + 4);
        Out += Ind + "  'k'..'m', 'z': " + Stmt(Depth - 1, "");
      } else {
        Out += Ind + "  0: " + Stmt(Depth - 1, "");
        Out += Ind + "  1, 3: " + Shared.substr(Ind.size() + 4);
        Out += Ind + "  4..5: " + Stmt(Depth - 1, "");
        Six = R.Chance(50);
        if (Six) Out += Ind + "  6: " + Shared.substr(Ind.size() + 4);
      }
      // Without ELSE the selector must meet a label.
      if (!OnChar && R.Chance(30)) {
        Out += Ind + (Six ? "  2, 7: " : "  2, 6..7: ") + Stmt(0, "");
      } else {
        Out += Ind + "ELSE\n" + Ind + "  " + Stmt(Depth - 1, "");
      }
      return Out + Ind + "END;\n";
    }
    case 17: case 18: case 19: case 20: return Loop(Depth, Ind);
    case 23: {
      // HALT appears in the main body only, and rarely. A run that takes it ends there and leaves
      // out the final output of the variables.
      if (!S->InFunc && R.Chance(10)) return Ind + "IF " + B(2) + " THEN HALT;\n";
      // Unlike the helpers used in expressions, Tag is checked against the budget first; when it
      // does not fit, a string is shown in its place.
      if (S->Cost + S->Mult * 10 > S->Budget) return Ind + "OutS(" + SE(1) + ");\n";
      S->Cost += S->Mult * 10;
      return Ind + "Tag(" + std::string(R.Chance(50) ? "s0" : "s1") + ", " + Index(2, 7) + ");\n";
    }
    case 24: return Ind + "pr := pr + " + E(2) + ";\n";
    case 25: case 26: {
      // A local pointer that only some paths set: the others meet its NIL start.
      if (!S->InFunc) return Ind + "OutI(" + E(2) + ");\n";
      // Written for K = 25 only, and often inside an IF or a loop. The reading form below tests
      // for NIL before it follows the pointer, so both paths are defined.
      if (K == 25) return Ind + "lp := @recs[" + Index(1, 3) + "];\n";
      return Ind + "IF lp = NIL THEN OutI(-1) ELSE OutR(lp^);\n";
    }
    case 21: {
      if (!S->RecVar.empty()) return Ind + S->RecVar + " := recs[" + Index(1, 3) + "];\n";
      return Ind + "recs[" + Index(1, 3) + "].c := " + B(2) + ";\n";
    }
    case 22: return Block(R.Range(1, 3), Depth - 1, Ind);
    default: return Ind + IntVar(2, true) + " := " + E(3) + ";\n";
  }
}

// Writes a loop whose number of rounds is bounded by its text. At the nesting limit it writes a
// plain output statement instead, which is what keeps the names of the control variables within
// the declared ones.
std::string Generator::Loop(int Depth, const std::string& Ind) {
  if (S->Loops >= S->MaxLoops || S->Loops >= LOOP_DEPTH) return Ind + "OutI(" + E(2) + ");\n";
  // The number of loops already open picks the variable, so nested loops use different ones (i0
  // outside, i1 inside). Loops one after the other share a variable, which is fine because each
  // sets it at its start.
  const std::string N = std::to_string(S->Loops);
  // The most rounds any form can make: FOR from 0 to 7 and from 7 down to 0 run 8 times, and WHILE
  // and REPEAT stop after at most 7.
  const long Times = 8;
  const long SavedMult = S->Mult;
  S->Mult *= Times;
  ++S->Loops;
  std::string Out;
  const int K = R.Below(4);
  // Generated while Loops and Mult are already raised, so inner loops take the next variable and
  // inner calls are charged for all rounds. The conditions and bounds built below are charged the
  // same way.
  const std::string Body = Block(R.Range(1, 3), Depth - 1, Ind);
  if (K == 0) {
    // Start 0..3 and end 0..7 are drawn apart, so a start beyond the end, and thus a loop without
    // a round, can occur as well.
    Out = Ind + "FOR " + S->Counter + N + " := " + Index(1, 3) + " TO " + Index(1, 7) + " DO\n" + Body;
  } else if (K == 1) {
    Out = Ind + "FOR " + S->Counter + N + " := " + Index(1, 7) + " DOWNTO " + Index(1, 3) + (R.Chance(50) ? " STEP 2" : "") + " DO\n" + Body;
  } else if (K == 2) {
    // The counter steps first, so that CONTINUE cannot skip it.
    const std::string T = S->Tally + N;
    // The tally stands in neither Ints nor Reads, so no generated statement touches it and it
    // alone guarantees the end. The random condition can only end the loop sooner.
    Out = Ind + "BEGIN\n" + Ind + T + " := 0;\n" + Ind + "WHILE (" + T + " < " + std::to_string(R.Range(1, 7)) + ") AND " + B(1) + " DO\n" + Ind +
          "BEGIN\n" + Ind + "  " + T + " := " + T + " + 1;\n" + Body + Ind + "END;\n" + Ind + "END;\n";
  } else {
    const std::string T = S->Tally + N;
    // Joined by OR where WHILE uses AND: the tally must be able to end the loop whatever the
    // random condition says. The body runs at least once.
    Out = Ind + "BEGIN\n" + Ind + T + " := 0;\n" + Ind + "REPEAT\n" + Ind + "  " + T + " := " + T + " + 1;\n" + Body + Ind + "UNTIL (" + T +
          " >= " + std::to_string(R.Range(1, 7)) + ") OR " + B(1) + ";\n" + Ind + "END;\n";
  }
  --S->Loops;
  S->Mult = SavedMult;
  return Out;
}

// Writes one complete function and enters it in Fns. The body is generated against a Scope of its
// own; the last statement is an unconditional RETURN for all kinds with a result, so that no path
// ends without a value.
std::string Generator::Function(const std::string& Name, FnKind Kind, bool Inline) {
  Scope F;
  F.InFunc = true;
  F.Counter = "i";
  F.Tally = "w";
  F.Budget = 400;
  // An INLINE body can be copied to each place that calls it, so it gets one loop level; others
  // get two, which matches the declared i0, i1, w0 and w1.
  F.MaxLoops = Inline ? 1 : 2;
  std::string Head = "FUNCTION " + Name;
  switch (Kind) {
    case FnKind::Unary: Head += "(x: INTEGER): INTEGER;\n"; F.HasResult = true; break;
    case FnKind::General: Head += "(x: INTEGER, VAR v: INTEGER): INTEGER;\n"; F.HasResult = true; break;
    case FnKind::Proc: Head += "(x: INTEGER, VAR v: INTEGER);\n"; break;
    case FnKind::Str: Head += "(x: INTEGER, t: STRING): STRING(12);\n"; F.StrResult = true; break;
    case FnKind::Rec: Head += "(x: INTEGER): Rec;\n"; F.RecResult = true; break;
  }
  if (Inline) Head += "INLINE;\n";
  F.Ints = {"x", "l0", "l1", "g0", "g1", "g2"};
  if (Kind == FnKind::General || Kind == FnKind::Proc) F.Ints.push_back("v");
  // The loop variables may be read but not written. g3 is read only here, while the main body may
  // write it.
  F.Reads = {"g3", "i0", "i1"};
  F.Strs = {"ls", "s0"};
  // A value parameter, so the body may assign to t without an effect on the caller's string.
  if (Kind == FnKind::Str) F.Strs.push_back("t");
  F.Bools = {"lb", "b0"};
  F.RecVar = "lr";
  std::string Vars = "VAR l0, l1, i0, i1, w0, w1: INTEGER;\n  ls: STRING(16);\n  lb: BOOLEAN;\n  lr: Rec;\n  lp: RecRef;\n";
  // Everything generated from here on must see the function's names and budget. The pointer is put
  // back below, before F is destroyed.
  Scope* Outer = S;
  S = &F;
  std::string Body = "BEGIN\n";
  // The locals get a value before anything may read them.
  Body += "  i0 := 0;\n  i1 := 0;\n  l0 := x;\n  l1 := 1;\n  ls := \"s\";\n  lb := TRUE;\n  lr := recs[x BITAND 3];\n";
  const int Count = R.Range(2, 6);
  for (int i = 0; i < Count; ++i) Body += Stmt(3, "  ");
  if (Kind == FnKind::Unary || Kind == FnKind::General) Body += "  RETURN " + E(3) + ";\n";
  if (Kind == FnKind::Str) Body += "  RETURN " + SE(2) + ";\n";
  if (Kind == FnKind::Rec) Body += "  lr.a := " + E(2) + ";\n  RETURN lr;\n";
  Body += "END;\n\n";
  const long Cost = F.Cost;
  S = Outer;
  // Entered only now, after the body is complete, so the body could not call itself. Functions
  // therefore call earlier ones only, and the call chains among them cannot form a cycle.
  Fns.push_back(Fn{Name, Kind, Cost});
  return Head + Vars + Body;
}

// Puts the program together in the order the names need: types and variables, fixed helpers,
// random functions, the table of unary functions, the module, and the main body last.
std::string Generator::Program() {
  std::string Out = "PROGRAM Gen" + std::to_string(Seed % 1000000) + ";\nCONFIG VERSION = $62333031;\n\n";
  Out +=
      "TYPE Rec = RECORD a, b: INTEGER; c: BOOLEAN; d: CHAR; END;\n"
      "  RecRef = ^Rec;\n"
      "  Unary = FUNCTION(x: INTEGER): INTEGER;\n\n"
      "VAR g0, g1, g2, g3: INTEGER;\n"
      "  mi0, mi1, mi2, mw0, mw1, mw2: INTEGER;\n"
      "  arr: INTEGER[8];\n"
      "  recs: Rec[4];\n"
      "  p, hp: RecRef;\n"
      "  s0, s1: STRING(20);\n"
      "  b0, b1: BOOLEAN;\n"
      "  ch: CHAR;\n"
      "  fl: FLOAT;\n"
      "  fv: Unary;\n"
      "RAMPERSISTENT pr: INTEGER;\n\n"
      "FUNCTION OutI(x: INTEGER); EXTERNAL 1;\n"
      "FUNCTION OutB(x: BOOLEAN); EXTERNAL 2;\n"
      "FUNCTION OutC(x: CHAR); EXTERNAL 3;\n"
      "FUNCTION OutF(x: FLOAT); EXTERNAL 4;\n"
      "FUNCTION OutS(x: STRING); EXTERNAL 5;\n"
      "FUNCTION OutA(CONST x: INTEGER[]); EXTERNAL 6;\n"
      "FUNCTION OutR(CONST x: Rec); EXTERNAL 7;\n"
      "FUNCTION InI(): INTEGER; EXTERNAL 8;\n\n"
      // Recursion, out of line and INLINE (whose own call needs its out-of-line code).
      "FUNCTION Depth(n: INTEGER): INTEGER;\nBEGIN\n  IF n <= 0 THEN RETURN g1 BITAND 15;\n  RETURN Depth(n - 1) * 2 + n;\nEND;\n\n"
      "FUNCTION Down(n: INTEGER): INTEGER;\nINLINE;\nBEGIN\n  IF n <= 0 THEN RETURN 0;\n  RETURN Down(n - 1) + 3;\nEND;\n\n"
      // Open arrays: by reference and copied.
      "FUNCTION SumA(CONST a: INTEGER[]): INTEGER;\nVAR k, s: INTEGER;\nBEGIN\n  s := 0;\n  FOR k := 0 TO HIGH(a) DO s := s + a[k];\n  "
      "RETURN s;\nEND;\n\n"
      "FUNCTION Copied(a: INTEGER[]): INTEGER;\nBEGIN\n  a[0] := a[0] + 1;\n  RETURN a[0] - a[HIGH(a)];\nEND;\n\n"
      // A record by reference, read only; a string by reference; a named result.
      "FUNCTION Weigh(CONST r: Rec): INTEGER;\nBEGIN\n  IF r.c THEN RETURN r.a * 2 + ORD(r.d);\n  RETURN r.b - r.a;\nEND;\n\n"
      "FUNCTION Tag(VAR s: STRING(20), n: INTEGER);\nBEGIN\n  s := STRCUT(s, 0, n) + STRING(CHAR(65 + n));\nEND;\n\n"
      "FUNCTION Total(n: INTEGER): INTEGER IN sum;\nVAR k: INTEGER;\nBEGIN\n  sum := 0;\n  FOR k := 0 TO n DO sum := sum + arr[k];\nEND;\n\n"
      // A search that leaves its local pointer at its NIL start when nothing matches.
      "FUNCTION Find(id: INTEGER): INTEGER;\nVAR t: RecRef; k: INTEGER;\nBEGIN\n  FOR k := 0 TO 3 DO\n    IF (recs[k].a BITAND 15) = id THEN t := "
      "@recs[k];\n  IF t = NIL THEN RETURN -1;\n  RETURN t^.b;\nEND;\n\n";
  // The main program's scope. It has no local record (RecVar stays empty), three loop levels and a
  // budget 75 times that of a function, so calls to costly functions fit in here.
  Scope Main;
  Main.Ints = {"g0", "g1", "g2", "g3"};
  Main.Reads = {"mi0", "mi1"};
  Main.Strs = {"s0", "s1"};
  Main.Bools = {"b0", "b1"};
  Main.Counter = "mi";
  Main.Tally = "mw";
  Main.MaxLoops = 3;
  Main.Budget = 30000;
  S = &Main;
  // Functions calling only earlier ones; some INLINE, the unary ones fit the table.
  const int Count = R.Range(3, 8);
  std::vector<std::string> Unaries;
  for (int i = 0; i < Count; ++i) {
    // Unary stands twice, giving it one chance in three, since the table and fv need at least one
    // such function.
    static const FnKind Kinds[] = {FnKind::Unary, FnKind::Unary, FnKind::General, FnKind::Proc, FnKind::Str, FnKind::Rec};
    const FnKind Kind = Kinds[R.Below(6)];
    // Functions with a record result are never made INLINE; the others are in about a third of the
    // cases.
    const bool Inline = Kind != FnKind::Rec && R.Chance(35);
    const std::string Name = "F" + std::to_string(i);
    Out += Function(Name, Kind, Inline);
    if (Kind == FnKind::Unary) Unaries.push_back(Name);
  }
  S = &Main;
  // Without a unary function neither the table nor the assignment to fv is written, and the flags
  // stay false so that no expression names them. The table's four entries may repeat a function.
  if (!Unaries.empty()) {
    std::string Table = "CONST tbl: Unary[4] = (";
    for (int i = 0; i < 4; ++i) Table += (i ? ", " : "") + Unaries[size_t(R.Below(int(Unaries.size())))];
    Out += Table + ");\n\n";
    HaveTable = true;
    HaveFv = true;
  }
  // Scaled adds a running count to its result, so a call that is left out, made twice or moved
  // changes the results of later calls too.
  Out += "MODULE Pk;\nVAR calls: INTEGER;\nFUNCTION Scaled(x: INTEGER): INTEGER;\nBEGIN\n  calls := calls + 1;\n  RETURN x * 3 + calls;\nEND;\n"
         "BEGIN\n  calls := 5;\nEND.\n\n";
  HaveModule = true;
  std::string Body = "BEGIN\n";
  // All variables that random code may read get a value here first. The random functions also read
  // these, and they are first called after this part.
  Body += "  g0 := 1;\n  g1 := 2;\n  g2 := 3;\n  g3 := 4;\n  s0 := \"start\";\n  s1 := \"\";\n  b0 := TRUE;\n  b1 := FALSE;\n  ch := 'd';\n  fl := 1.5;\n";
  Body += "  FOR mi0 := 0 TO 7 DO arr[mi0] := mi0 * " + std::to_string(R.Range(1, 9)) + " - 3;\n";
  Body += "  FOR mi0 := 0 TO 3 DO\n  BEGIN\n    recs[mi0].a := mi0 * 5 + 1;\n    recs[mi0].b := 100 - mi0;\n    recs[mi0].c := ODD(mi0);\n    "
          "recs[mi0].d := CHAR(65 + mi0);\n  END;\n";
  // mi0 served the loops above, and both names stand in Main.Reads. Setting them to 0 gives a
  // known value to code that reads them before any loop has used them.
  Body += "  mi0 := 0;\n  mi1 := 0;\n  p := @recs[1];\n  hp := NIL;\n  pr := 0;\n";
  if (HaveFv) Body += "  fv := " + Unaries[size_t(R.Below(int(Unaries.size())))] + ";\n";
  // A new block's words count as unwritten for the interpreter, so all four members are assigned
  // before OutR reads the whole record.
  Body += "  NEW(hp);\n  hp^.a := " + E(2) + ";\n  hp^.b := 7;\n  hp^.c := TRUE;\n  hp^.d := 'q';\n  OutR(hp^);\n";
  const int Stmts = R.Range(6, 16);
  for (int i = 0; i < Stmts; ++i) Body += Stmt(4, "  ");
  // Shows the variables at the end, so that a wrong value that no random statement printed still
  // appears among the calls.
  Body += "  DELETE(hp);\n  OutI(g0);\n  OutI(g1);\n  OutI(g2);\n  OutI(g3);\n  OutS(s0);\n  OutS(s1);\n  OutB(b0);\n  OutB(b1);\n  OutA(arr);\n";
  Body += "  OutR(recs[0]);\n  OutR(recs[1]);\n  OutR(recs[2]);\n  OutR(recs[3]);\n  OutC(ch);\n  OutF(fl);\n  OutI(pr);\nEND.\n";
  return Out + Body;
}

}  // namespace

std::string GenerateRunProgram(uint64_t Seed) { return Generator(Seed).Program(); }

}  // namespace tlc::test

// ----- programs that carry their expected calls ------------------------------------------

namespace tlc::test {

namespace {

// A value the evaluator knows, with the text that computes it.
struct IntX {
  // Text and V are made together and must agree: V is what Text computes when it is evaluated at
  // this point of the run, with the variables as the model holds them now.
  std::string Text;
  uint32_t V;  // two's complement: the language's INTEGER wraps at 32 bits
};
struct BoolX {
  std::string Text;
  bool V;
};
struct FloatX {
  std::string Text;
  double V;  // multiples of 1/8 well inside 2^20: exact in both float formats
};

// Shows the 32 bits as a signed number: 0xFFFFFFFF becomes "-1".
std::string ShowInt(uint32_t V) { return std::to_string(int32_t(V)); }
std::string ShowFloat(double V) {
  char B[32];
  std::snprintf(B, sizeof B, "%.7g", double(float(V)));
  return B;
}
// Used for source literals and for expected calls alike. Nothing is escaped, which works because
// the strings made here contain no quote.
std::string Quote(const std::string& S) { return "\"" + S + "\""; }

// The members stand in the order of the generated type Rec (a, f, c), as the brace initialisers
// rely on it. The defaults are the values of a record that was never set.
struct RecVal {
  uint32_t A = 0;
  double F = 0;
  bool C = false;
};

// Generates a program and carries it out at the same time. Each method returns source text and
// applies its effect to the maps, so statements have to be generated in the order in which they
// will run. Expressions only read the state. The functions they call change no variable, so the
// order in which the target evaluates the operands makes no difference to the values.
class Tracer {
 public:
  // Combining the seed with a constant gives this class other draws than Generator makes from the
  // same seed.
  explicit Tracer(uint64_t Seed) : R(Seed ^ 0x5DEECE66Dull), Seed(Seed) {}
  TracedProgram Program();

 private:
  Rng R;
  uint64_t Seed;
  // The calls expected so far, in run order. Out adds to it as each statement that makes an
  // external call is generated.
  std::vector<std::string> Calls;
  // The state of the run so far.
  std::map<std::string, uint32_t> Ints;    // INTEGER variables and members by their text
  // A lookup with [] creates a missing entry as zero, false or "". That is the value of a module
  // variable never set, so reading an unset variable through these maps gives the right result.
  std::map<std::string, double> Floats;
  std::map<std::string, bool> Bools;
  std::map<std::string, std::string> Strs;
  // Here a missing entry means false, "not NIL", which is wrong for an unset pointer. Pointers
  // therefore have to be entered as true at the start.
  std::map<std::string, bool> Nil;         // pointer variables: NIL or not
  uint32_t Mix1 = 0, Mix2 = 0, Mix3 = 0;   // Mix's literals
  uint32_t Tab[4] = {};                    // CONST tab
  RecVal CTab[2];                          // CONST ctab
  std::string FirstKind;
  // True while Local's body is generated. The methods then keep to locals and constants, because
  // that body is worked out once but may be called at several points, between which the module's
  // variables change.
  bool InLocal = false;

  // Mirrors the generated Mix and MixG in unsigned arithmetic, which wraps without undefined
  // behaviour. With the literals 7, 1 and 100, Mix(3) is (21 + 1) BITXOR 100 = 114.
  uint32_t Mix(uint32_t X) const { return (X * Mix1 + Mix2) ^ Mix3; }
  void Out(const std::string& Call) { Calls.push_back(Call); }

  IntX Lit();
  IntX E(int Depth);
  BoolX B(int Depth);
  FloatX FE(int Depth);
  std::string IntVarName();
  std::string Stmt(int Depth, const std::string& Ind);
  std::string StrStmt(const std::string& Ind, const std::string& S, const std::string& T);
  std::string PtrStmt(const std::string& Ind);
  std::string LocalFunction(uint32_t X, std::vector<std::string>& Trace, uint32_t& Result);
  std::string FieldsFunction(std::vector<std::string>& Trace);
  std::string FieldsCall(const std::string& D, const std::string& Written, const std::vector<std::string>& Readable, bool OtherArg,
                         const std::string& Ind);

  // Msg's members in their order, shuffled per program: (name, string length or 0 for INTEGER).
  std::vector<std::pair<std::string, int>> MsgMembers;
};

// Integer literals across the whole range: both halves of 16 bits and beyond, negative too.
IntX Tracer::Lit() {
  static const int64_t Wide[] = {0,      1,      7,      100,     0x7FFF,  0x8000,   40000,     0xFFFF,   0x10000,
                                 0x12345, 1000000, -1,   -2,      -32768,  -32769,   -40000,    -65535,   -65536,
                                 -123456, 0x7FFFFFFF};
  // Draws 0..19 index the 20 entries of Wide; 20 and 21 are the two named limits. Adding an entry
  // means changing all three numbers.
  const int K = R.Below(22);
  if (K == 20) return {"MAXINT", 0x7FFFFFFFu};
  if (K == 21) return {"MININT", 0x80000000u};
  const int64_t V = Wide[K];
  // Goes through int32_t to the two's complement word: -2 becomes 0xFFFFFFFE. Wide holds 64-bit
  // values, so no entry depends on how the host types a literal.
  return {V < 0 ? "(" + std::to_string(V) + ")" : std::to_string(V), uint32_t(int32_t(V))};
}

// Each name returned is both valid source text and a key of Ints, and can be assigned to.
// Constants and the read-only persistent variables are missing from the list for that reason. The
// 13 counts mx twice.
std::string Tracer::IntVarName() {
  static const char* const Names[] = {"v0", "v1", "v2", "v3", "ui", "pn", "recs[0].a", "recs[2].a", "prec.a", "fill[1].a", "fill[2].a", "mx", "mx"};
  if (InLocal) return R.Chance(50) ? "li" : "lj";
  if (FirstKind == "INTEGER" && R.Chance(15)) return "first";
  return Names[R.Below(13)];
}

IntX Tracer::E(int Depth) {
  // Depth 0 draws from the first four cases, which are literals and variables. At greater depth 17
  // and 18 fall to default and give another sum.
  const int K = Depth <= 0 ? R.Below(4) : R.Below(19);
  switch (K) {
    case 0: case 1: return Lit();
    case 2: case 3: {
      // The parameter x can be read but is never a target of an assignment, so it keeps the value
      // of the argument.
      if (InLocal && R.Chance(30)) return {"x", Ints["x"]};
      const std::string N = IntVarName();
      return {N, Ints[N]};
    }
    case 4: {
      const int J = R.Below(4);
      return {"tab[" + std::to_string(J) + "]", Tab[J]};
    }
    case 5: {
      const IntX A = E(Depth - 1), C = E(Depth - 1);
      // The sum of two uint32_t wraps at 32 bits like the language's INTEGER: MAXINT + 1 gives
      // 0x80000000, shown as -2147483648.
      return {"(" + A.Text + " + " + C.Text + ")", A.V + C.V};
    }
    case 6: {
      const IntX A = E(Depth - 1), C = E(Depth - 1);
      return {"(" + A.Text + " - " + C.Text + ")", A.V - C.V};
    }
    case 7: {
      const IntX A = E(Depth - 1), C = E(Depth - 1);
      return {"(" + A.Text + " * " + C.Text + ")", A.V * C.V};
    }
    case 8: {
      const IntX A = E(Depth - 1), C = E(Depth - 1);
      const int W = R.Below(3);
      if (W == 0) return {"(" + A.Text + " BITAND " + C.Text + ")", A.V & C.V};
      if (W == 1) return {"(" + A.Text + " BITOR " + C.Text + ")", A.V | C.V};
      return {"(" + A.Text + " BITXOR " + C.Text + ")", A.V ^ C.V};
    }
    case 9: {
      const IntX A = E(Depth - 1);
      return {"(-" + A.Text + ")", 0u - A.V};
    }
    case 10: {
      // A dividend that is not negative: the quotient and remainder need no rounding rule.
      const IntX A = E(Depth - 1);
      const uint32_t D = uint32_t(R.Range(1, 1000));
      // The mask clears the sign bit, so -1 becomes 2147483647; divided by 1000 that is 2147483,
      // remainder 647. The divisor is at least 1.
      const uint32_t N = A.V & 0x7FFFFFFFu;
      if (R.Chance(50)) return {"((" + A.Text + " BITAND MAXINT) / " + std::to_string(D) + ")", N / D};
      return {"((" + A.Text + " BITAND MAXINT) % " + std::to_string(D) + ")", N % D};
    }
    case 11: {
      // A function with a local, directly, through a function value and through a table.
      const IntX A = E(Depth - 1);
      // All three forms reach the same function: the main body sets fp to Mix once at its start,
      // and entry 0 of ops is Mix. The expected value is therefore the same.
      const int W = R.Below(3);
      if (W == 0) return {"Mix(" + A.Text + ")", Mix(A.V)};
      if (W == 1) return {"fp(" + A.Text + ")", Mix(A.V)};
      return {"ops[0](" + A.Text + ")", Mix(A.V)};
    }
    case 12: {
      // Through the table with a computed index: the function value waits in a temporary
      // while the argument (often an INLINE copy with its locals) is computed.
      const IntX I = E(Depth - 1);
      IntX A = E(Depth - 1);
      if (!InLocal && R.Chance(60)) A = {"MixG()", Mix(Ints["mx"])};
      const bool First = (I.V & 1u) == 0;
      // Bit 0 of the index chooses the function: an even value calls Mix, an odd one Double. -1
      // BITAND 1 is 1, so negative values work as well.
      return {"ops[" + I.Text + " BITAND 1](" + A.Text + ")", First ? Mix(A.V) : A.V * 2u};
    }
    case 15: {
      // An INLINE function called only through its address: a table, a function value.
      if (InLocal) return Lit();
      const uint32_t M = Ints["mx"];
      if (R.Chance(50)) return {"fb7()", M + 7u};
      const IntX I = E(Depth - 1);
      // Entry 0 is Bump (mx + 7) and entry 1 is Doubled (mx * 2). With mx = 100 they give 107 and
      // 200.
      return {"more[" + I.Text + " BITAND 1]()", (I.V & 1u) == 0 ? M + 7u : M * 2u};
    }
    case 16: {
      // An INLINE function with a local, copied into the expression.
      if (InLocal) return Lit();
      return {R.Chance(70) ? "MixG()" : "fg()", Mix(Ints["mx"])};
    }
    case 13: {
      if (InLocal) return Lit();
      const int J = R.Below(2);
      return {"ctab[" + std::to_string(J) + "].a", CTab[J].A};
    }
    case 14: {
      // A literal combined with a variable, as the optimiser meets it most.
      const IntX A = E(0), C = Lit();
      if (R.Chance(50)) return {"(" + A.Text + " + " + C.Text + ")", A.V + C.V};
      return {"(" + A.Text + " - " + C.Text + ")", A.V - C.V};
    }
    default: {
      const IntX A = E(Depth - 1), C = E(Depth - 1);
      return {"(" + A.Text + " + " + C.Text + ")", A.V + C.V};
    }
  }
}

// Both operands are evaluated here even where the target may skip the second one of AND or OR.
// This gives the same value, since the operands have no side effects.
BoolX Tracer::B(int Depth) {
  const int K = Depth <= 0 ? R.Below(3) : R.Below(10);
  switch (K) {
    case 0: return R.Chance(50) ? BoolX{"TRUE", true} : BoolX{"FALSE", false};
    case 1: {
      if (InLocal) return {"lb", Bools["lb"]};
      static const char* const Names[] = {"ub", "pb", "recs[1].c", "prec.c", "fill[0].c", "fill[2].c", "b0"};
      const std::string N = Names[R.Below(7)];
      return {N, Bools[N]};
    }
    case 2: {
      if (InLocal) return {"(lq = NIL)", Nil["lq"]};
      static const char* const Names[] = {"up", "pp", "rp", "ip"};
      const std::string N = Names[R.Below(4)];
      return {"(" + N + " = NIL)", Nil[N]};
    }
    case 3: case 4: case 5: {
      const IntX A = E(Depth - 1), C = E(Depth - 1);
      // The words are compared as signed numbers. Unsigned, MININT (0x80000000) would count as
      // greater than 1.
      const int32_t X = int32_t(A.V), Y = int32_t(C.V);
      switch (R.Below(6)) {
        case 0: return {"(" + A.Text + " = " + C.Text + ")", X == Y};
        case 1: return {"(" + A.Text + " <> " + C.Text + ")", X != Y};
        case 2: return {"(" + A.Text + " < " + C.Text + ")", X < Y};
        case 3: return {"(" + A.Text + " > " + C.Text + ")", X > Y};
        case 4: return {"(" + A.Text + " <= " + C.Text + ")", X <= Y};
        default: return {"(" + A.Text + " >= " + C.Text + ")", X >= Y};
      }
    }
    case 6: {
      const BoolX A = B(Depth - 1), C = B(Depth - 1);
      return R.Chance(50) ? BoolX{"(" + A.Text + " AND " + C.Text + ")", A.V && C.V}
                          : BoolX{"(" + A.Text + " OR " + C.Text + ")", A.V || C.V};
    }
    case 7: {
      const BoolX A = B(Depth - 1);
      return {"(NOT " + A.Text + ")", !A.V};
    }
    case 8: {
      const FloatX A = FE(Depth - 1), C = FE(Depth - 1);
      // An exact comparison of floats is allowed here: the values are small binary fractions that
      // the target's float computes without rounding, so host and target agree on equality too.
      return R.Chance(50) ? BoolX{"(" + A.Text + " < " + C.Text + ")", A.V < C.V} : BoolX{"(" + A.Text + " = " + C.Text + ")", A.V == C.V};
    }
    default: {
      // Pointers to objects of every kind are never NIL, the first variable's too.
      if (InLocal) return {"(@li = NIL)", false};
      static const char* const Objs[] = {"@v0", "@recs[0]", "@recs[0].a", "@prec", "@pn", "@fill[0]", "@ui", "@uf", "@rn", "@rr.f"};
      // first lies at the lowest DATA address, which is 0 in the interpreter's memory model and so
      // the address most easily mistaken for NIL. It is chosen in 40 of 100 cases for that.
      if (R.Chance(40)) return {"(@first = NIL)", false};
      return {"(" + std::string(Objs[R.Below(10)]) + " = NIL)", false};
    }
  }
}

FloatX Tracer::FE(int Depth) {
  const int K = Depth <= 0 ? R.Below(3) : R.Below(7);
  switch (K) {
    case 0: {
      const int N = R.Range(0, 40);
      // Quarters written as decimals: N = 7 gives 7 / 4 = 1 and 3 * 25 = 75, so "1.75"; N = 4
      // gives "1.0".
      return {std::to_string(N / 4) + "." + std::to_string(N % 4 * 25), N / 4.0};
    }
    case 1: case 2: {
      if (InLocal) return {"lf", Floats["lf"]};
      static const char* const Names[] = {"uf", "pf", "fa", "fb", "recs[1].f", "recs[2].f", "prec.f", "fill[0].f", "fill[2].f"};
      // first can be named only when its declared type is FLOAT; as nothing assigns to it, its
      // value stays 0.
      if (FirstKind == "FLOAT" && R.Chance(20)) return {"first", Floats["first"]};
      const std::string N = Names[R.Below(9)];
      return {N, Floats[N]};
    }
    case 3: {
      const FloatX A = FE(Depth - 1), C = FE(Depth - 1);
      return {"(" + A.Text + " + " + C.Text + ")", A.V + C.V};
    }
    case 4: {
      const FloatX A = FE(Depth - 1), C = FE(Depth - 1);
      return {"(" + A.Text + " - " + C.Text + ")", A.V - C.V};
    }
    case 5: {
      const FloatX A = FE(Depth - 1);
      return {"(" + A.Text + " * 0.5)", A.V * 0.5};
    }
    default: {
      const int N = R.Range(0, 50);
      return {"FLOAT(" + std::to_string(N) + ")", double(N)};
    }
  }
}

// A string statement on S, with T another string variable; a placed result must not change
// what the function reads.
std::string Tracer::StrStmt(const std::string& Ind, const std::string& S, const std::string& T) {
  // A reference into the map, so assigning to SV changes the model, while TV is a copy of the old
  // value. S and T may be the same variable. A case that breaks out of the switch leaves SV as it
  // was and shows the string instead.
  std::string& SV = Strs[S];
  const std::string TV = Strs[T];
  static const char* const Lits[] = {"", "a", "ab", "xyz", "Hello", "0123456789"};
  switch (R.Below(14)) {
    case 0: {
      SV = Lits[R.Below(6)];
      return Ind + S + " := " + Quote(SV) + ";\n";
    }
    case 1:
      // The variables are STRING(20) and Wrap adds two characters, so 18 is the longest argument
      // whose result is not cut off. The other limits follow the same sum: 10 for Twice, which
      // doubles its argument.
      if (SV.size() > 18) break;
      SV = "<" + SV + ">";
      return Ind + S + " := Wrap(" + S + ");\n";
    case 2:
      if (TV.size() > 18) break;
      SV = "<" + TV + ">";
      return Ind + S + " := Wrap(" + T + ");\n";
    case 3: {
      const int W = R.Range(0, 20);
      const std::string N = SV;
      // Pad fills on the left up to W characters: "ab" with W = 5 becomes "___ab", and a string
      // already that long stays as it is. Both lengths are at most 20, so the result fits.
      SV = (int(N.size()) < W ? std::string(size_t(W) - N.size(), '_') : "") + N;
      return Ind + S + " := Pad(" + S + ", " + std::to_string(W) + ");\n";
    }
    case 4:
      if (SV.size() > 10) break;
      SV = SV + SV;
      return Ind + S + " := Twice(" + S + ");\n";
    case 5: {
      if (InLocal || Strs["s"].size() > 18) break;
      // Reads the module's s itself.
      SV = "[" + Strs["s"] + "]";
      return Ind + S + " := Tagged();\n";
    }
    case 6: {
      const IntX A = E(1), C = E(1);
      // The masks take the last three bits, so -1 gives "#7". Two calls in one expression each
      // need a place of their own for the result.
      SV = std::string("#") + char('0' + (A.V & 7)) + "#" + char('0' + (C.V & 7));
      return Ind + S + " := Bracket(" + A.Text + ") + Bracket(" + C.Text + ");\n";
    }
    case 8: {
      // Three copies of an INLINE function with a string local in one statement.
      if (InLocal) break;
      SV.clear();
      for (int i = 0; i < 3; ++i) {
        // Follows the calls from left to right: from cnt = 0 the result is "n1n2n3". No other
        // statement changes cnt.
        Ints["cnt"] += 1;
        SV += std::string("n") + char('0' + (Ints["cnt"] & 7));
      }
      return Ind + S + " := Next() + Next() + Next();\n";
    }
    case 7: {
      // Reads the variable through a module pointer.
      if (SV.size() > 18) break;
      SV = "(" + SV + ")";
      // The function reads the same variable its result goes to, though the call does not name it.
      // sp is set right before each call of Shown, so the address of a local that an earlier call
      // left there is not followed.
      return Ind + "sp := @" + S + ";\n" + Ind + S + " := Shown();\n";
    }
    case 9: {
      // Reads the module's s through a CONST pointer, or s and t through a CONST table of
      // pointers.
      if (InLocal) break;
      const std::string SS = Strs["s"], TS = Strs["t"];
      if (R.Chance(50)) {
        // Lits[0..3] has at most three characters. Framed puts the module's s and X between
        // brackets, so together they may take 18.
        const std::string X = Lits[R.Below(4)];
        if (SS.size() + X.size() > 18) break;
        SV = "[" + SS + X + "]";
        return Ind + S + " := Framed(" + Quote(X) + ");\n";
      }
      if (SS.size() + TS.size() > 18) break;
      // Joined adds a "+" after each of the two strings: "ab" and "" give "ab++".
      SV = SS + "+" + TS + "+";
      return Ind + S + " := Joined();\n";
    }
    case 10: {
      // The argument under a CAST; or the address of a variable handed over as an INTEGER.
      const bool Own = R.Chance(50);
      const std::string From = Own ? S : T;
      if ((Own ? SV : TV).size() > 18) break;
      if (R.Chance(50)) {
        SV = "<" + (Own ? SV : TV) + ">";
        return Ind + S + " := Wrap(CAST(" + From + ", STRING));\n";
      }
      SV = "{" + (Own ? SV : TV) + "}";
      return Ind + S + " := Peek(CAST(@" + From + ", INTEGER));\n";
    }
    case 11: {
      // The address of the assigned local taken after the call, which the loop's second round
      // hands to the function.
      if (!InLocal || SV.size() > 18) break;
      // Peek runs only in the second round, when la holds the address from the first, so the
      // braces are added once although the loop body runs twice.
      SV = "{" + SV + "}";
      return Ind + "la := 0;\n" + Ind + "FOR lk := 1 TO 2 DO\n" + Ind + "BEGIN\n" + Ind + "  IF lk = 2 THEN " + S + " := Peek(la);\n" + Ind +
             "  la := CAST(@" + S + ", INTEGER);\n" + Ind + "END;\n";
    }
    default: break;
  }
  Out("OUTS(" + Quote(SV) + ")");
  return Ind + "OutS(" + S + ");\n";
}

// Pointers to objects of every kind: never NIL, and they reach the object.
std::string Tracer::PtrStmt(const std::string& Ind) {
  switch (R.Below(5)) {
    case 0: {
      std::string Obj;
      uint32_t V;
      const int K = R.Below(7);
      // If first is no INTEGER, draw 0 falls through to the last branch and takes one of v0..v3,
      // as draw 5 does.
      if (K == 0 && FirstKind == "INTEGER") Obj = "first";
      else if (K == 6) Obj = "rn";
      else if (K == 1) Obj = "tab[" + std::to_string(R.Below(4)) + "]";
      else if (K == 2) Obj = "pn";
      else if (K == 3) Obj = "recs[" + std::to_string(R.Below(3)) + "].a";
      else if (K == 4) Obj = "fill[" + std::to_string(R.Below(3)) + "].a";
      else Obj = "v" + std::to_string(R.Below(4));
      // The constants are kept in Tab and not in Ints, so the digit in the name picks the value.
      // rn has no entry and is created as 0, the value of the unset read-only variable.
      if (Obj.rfind("tab[", 0) == 0) V = Tab[Obj[4] - '0'];
      else V = Ints[Obj];
      Nil["ip"] = false;
      Out("OUTB(FALSE)");
      Out("OUTI(" + ShowInt(V) + ")");
      return Ind + "ip := @" + Obj + ";\n" + Ind + "OutB(ip = NIL);\n" + Ind + "OutI(ip^);\n";
    }
    case 1: {
      std::string Obj;
      RecVal V;
      const int K = R.Below(5);
      if (K == 0 && FirstKind == "Rec[2]") Obj = "first[0]";
      else if (K == 4) Obj = "rr";
      else if (K == 1) Obj = "ctab[" + std::to_string(R.Below(2)) + "]";
      else if (K == 2) Obj = "prec";
      else Obj = "recs[" + std::to_string(R.Below(3)) + "]";
      // A record is put together from its three members in the maps, found by the designator plus
      // the member's name. For rr and first[0] no entry was ever written, which gives 0, 0.0 and
      // FALSE.
      if (Obj.rfind("ctab[", 0) == 0) V = CTab[Obj[5] - '0'];
      else V = {Ints[Obj + ".a"], Floats[Obj + ".f"], Bools[Obj + ".c"]};
      Nil["rp"] = false;
      Out("OUTB(FALSE)");
      Out("OUTI(" + ShowInt(V.A) + ")");
      Out("OUTF(" + ShowFloat(V.F) + ")");
      Out(V.C ? "OUTB(TRUE)" : "OUTB(FALSE)");
      return Ind + "rp := @" + Obj + ";\n" + Ind + "OutB(rp = NIL);\n" + Ind + "OutI(rp^.a);\n" + Ind + "OutF(rp^.f);\n" + Ind +
             "OutB(rp^.c);\n";
    }
    case 2: {
      // A heap block.
      const IntX A = E(2);
      Out("OUTB(FALSE)");
      Out("OUTI(" + ShowInt(A.V) + ")");
      // DELETE leaves the pointer NIL, so ip counts as NIL again afterwards, although OutB showed
      // FALSE in between.
      Nil["ip"] = true;
      return Ind + "NEW(ip);\n" + Ind + "ip^ := " + A.Text + ";\n" + Ind + "OutB(ip = NIL);\n" + Ind + "OutI(ip^);\n" + Ind +
             "DELETE(ip);\n";
    }
    case 3: {
      // Unset pointers: the module's, the persistent one, a record's member.
      const std::string N = R.Chance(50) ? "up" : "pp";
      Out(Nil[N] ? "OUTB(TRUE)" : "OUTB(FALSE)");
      return Ind + "OutB(" + N + " = NIL);\n";
    }
    default: {
      const std::string N = R.Chance(50) ? "up" : "pp";
      Nil[N] = false;
      // Shows up whichever pointer was set: setting pp must leave up unchanged.
      Out(Nil["up"] ? "OUTB(TRUE)" : "OUTB(FALSE)");
      return Ind + N + " := @recs[1];\n" + Ind + "OutB(up = NIL);\n";
    }
  }
}

std::string Tracer::Stmt(int Depth, const std::string& Ind) {
  // Cases 0..8 have a form that uses locals only; the later ones work on module variables and are
  // left out while Local is generated.
  const int K = R.Below(InLocal ? 9 : 15);
  switch (K) {
    case 0: case 1: {
      const std::string N = IntVarName();
      const IntX A = E(3);
      // Stored after the expression has been worked out, so that "v0 := (v0 + 1)" uses the old
      // value, as the program does.
      Ints[N] = A.V;
      return Ind + N + " := " + A.Text + ";\n";
    }
    case 2: {
      const IntX A = E(3);
      Out("OUTI(" + ShowInt(A.V) + ")");
      return Ind + "OutI(" + A.Text + ");\n";
    }
    case 3: {
      const BoolX A = B(3);
      Out(A.V ? "OUTB(TRUE)" : "OUTB(FALSE)");
      return Ind + "OutB(" + A.Text + ");\n";
    }
    case 4: {
      FloatX A = FE(3);
      // Stored values stay multiples of 1/64 up to 1024, so that every expression over them is
      // exact in either float format.
      if (std::fabs(A.V) > 1024 || A.V * 64 != std::floor(A.V * 64)) A = FE(0);
      if (R.Chance(50)) {
        Out("OUTF(" + ShowFloat(A.V) + ")");
        return Ind + "OutF(" + A.Text + ");\n";
      }
      static const char* const Names[] = {"fa", "fb", "pf", "recs[0].f", "prec.f", "fill[1].f"};
      const std::string N = InLocal ? "lf" : Names[R.Below(6)];
      Floats[N] = A.V;
      return Ind + N + " := " + A.Text + ";\n";
    }
    case 5: case 6:
      if (InLocal) return StrStmt(Ind, R.Chance(50) ? "ls" : "lt", R.Chance(50) ? "ls" : "lt");
      return StrStmt(Ind, R.Chance(50) ? "s" : "t", R.Chance(50) ? "s" : "t");
    case 7: {
      // Draws another statement when no nesting is left; the recursion ends as soon as the draw is
      // not an IF.
      if (Depth <= 0) return Stmt(0, Ind);
      // Only the arm taken changes the state; the other one must not run.
      const BoolX C = B(2);
      const std::string Taken = Stmt(Depth - 1, Ind + "  ");
      const std::string Other = Ind + "  OutS(\"never\");\n";
      if (C.V) return Ind + "IF " + C.Text + " THEN\n" + Ind + "BEGIN\n" + Taken + Ind + "END\n" + Ind + "ELSE\n" + Ind + "BEGIN\n" + Other + Ind + "END;\n";
      return Ind + "IF " + C.Text + " THEN\n" + Ind + "BEGIN\n" + Other + Ind + "END\n" + Ind + "ELSE\n" + Ind + "BEGIN\n" + Taken + Ind + "END;\n";
    }
    case 8: {
      if (InLocal) {
        // A pointer to a local; the local's string then goes through a temporary.
        const IntX A = E(2);
        // The assignment goes through lq, but it is li that changes in the model. The expression
        // may read li and gets the old value, as A was worked out first.
        Ints["li"] = A.V;
        Nil["lq"] = false;
        Out("OUTI(" + ShowInt(A.V) + ")");
        return Ind + "lq := @li;\n" + Ind + "lq^ := " + A.Text + ";\n" + Ind + "OutI(li);\n";
      }
      const BoolX A = B(2);
      static const char* const Names[] = {"ub", "pb", "recs[1].c", "prec.c", "fill[2].c", "b0"};
      const std::string N = Names[R.Below(6)];
      Bools[N] = A.V;
      return Ind + N + " := " + A.Text + ";\n";
    }
    case 9: case 10: return PtrStmt(Ind);
    case 11: {
      // Unset and set data shown as it is.
      static const char* const I[] = {"ui", "pn", "recs[2].a", "fill[2].a"};
      // rf and rr.f are read-only and never set, so they show 0 throughout; the others may have
      // been assigned before.
      static const char* const F[] = {"uf", "pf", "recs[2].f", "fill[2].f", "prec.f", "rf", "rr.f"};
      static const char* const Bo[] = {"ub", "pb", "recs[2].c", "fill[2].c"};
      const int W = R.Below(3);
      if (W == 0) {
        const std::string N = I[R.Below(4)];
        Out("OUTI(" + ShowInt(Ints[N]) + ")");
        return Ind + "OutI(" + N + ");\n";
      }
      if (W == 1) {
        const std::string N = F[R.Below(7)];
        Out("OUTF(" + ShowFloat(Floats[N]) + ")");
        return Ind + "OutF(" + N + ");\n";
      }
      const std::string N = Bo[R.Below(4)];
      Out(Bools[N] ? "OUTB(TRUE)" : "OUTB(FALSE)");
      return Ind + "OutB(" + N + ");\n";
    }
    case 12: return PtrStmt(Ind);
    case 14: {
      // Writes through a CONST pointer parameter: the pointer is constant, what it points at
      // is not.
      if (R.Chance(50)) {
        static const char* const Recs[] = {"recs[0]", "recs[1]", "recs[2]", "prec"};
        const std::string N = Recs[R.Below(4)];
        const IntX A = E(2);
        // SetA writes through the pointer it was given, so the member of the named record changes
        // although the caller only passes an address.
        Ints[N + ".a"] = A.V;
        return Ind + "SetA(@" + N + ", " + A.Text + ");\n";
      }
      const std::string N = "v" + std::to_string(R.Below(4));
      Ints[N] += 1;
      return Ind + "StepAt(@" + N + ");\n";
    }
    default: {
      // A float that only a function adds to.
      Floats["uf"] += 0.5;
      return Ind + "AddHalf();\n";
    }
  }
}

// Builds the declarations first and records their initial values in the maps, then generates Local
// and Fields, then the main body. Mix1..3 and Tab must be drawn before Local's body, whose
// expressions already compute with them.
TracedProgram Tracer::Program() {
  static const char* const Firsts[] = {"INTEGER", "FLOAT", "Rec[2]", "BOOLEAN", "RecRef"};
  FirstKind = Firsts[R.Below(5)];
  Mix1 = Lit().V;
  Mix2 = Lit().V;
  Mix3 = Lit().V;
  // The most negative value has no literal of its own (its magnitude is no INTEGER).
  auto Text = [](uint32_t V) { return V == 0x80000000u ? std::string("MININT") : int32_t(V) < 0 ? "(" + ShowInt(V) + ")" : ShowInt(V); };
  std::string Out = "PROGRAM Tr" + std::to_string(Seed % 1000000) + ";\nCONFIG VERSION = $62333031;\n\n";
  Out +=
      "TYPE Rec = RECORD a: INTEGER; f: FLOAT; c: BOOLEAN; END;\n"
      "  RecRef = ^Rec;\n"
      "  IntRef = ^INTEGER;\n"
      "  Unary = FUNCTION(x: INTEGER): INTEGER;\n"
      "  Thunk = FUNCTION(): INTEGER;\n"
      "  StrRef = ^STRING(20);\n"
      "  Sink = FUNCTION(x: INTEGER);\n";
  // A record of strings and integers whose string members come at a different offset in
  // every program (the first, between the integers, the last; longer than the first too).
  MsgMembers = {{"id", 0}, {"name", 20}, {"n", 0}, {"text", 24}, {"note", 30}};
  // A Fisher-Yates shuffle: position i, from the last down to 1, swaps with one of 0..i. The order
  // has to be settled here, because the type, ShowMsg and the expected calls of Fields all follow
  // it.
  for (size_t i = MsgMembers.size() - 1; i > 0; --i) std::swap(MsgMembers[i], MsgMembers[size_t(R.Below(int(i) + 1))]);
  Out += "  Msg = RECORD";
  for (const auto& [N, Len] : MsgMembers) Out += " " + N + ": " + (Len ? "STRING(" + std::to_string(Len) + ")" : std::string("INTEGER")) + ";";
  Out += " END;\n  Words = STRING(20)[3];\n\n";
  // The first variable lies at the lowest DATA address.
  Out += "VAR first: " + FirstKind + ";\n";
  Nil["first"] = true;
  Out += "  ui: INTEGER;\n  uf: FLOAT;\n  ub: BOOLEAN;\n  up: RecRef;\n  recs: Rec[3];\n";
  // Elements and members the initialiser leaves out are zero.
  RecVal F0{Lit().V, R.Range(0, 20) / 4.0, R.Chance(50)};
  RecVal F1{Lit().V, R.Range(0, 20) / 4.0, R.Chance(50)};
  auto RecText = [&](const RecVal& V) {
    // ShowFloat drops a zero fraction, so 2.0 would come out as "2", an INTEGER literal; ".0" is
    // added when there is no point in the text.
    return "(" + Text(V.A) + ", " + ShowFloat(V.F) + (ShowFloat(V.F).find('.') == std::string::npos ? ".0" : "") + ", " + (V.C ? "TRUE" : "FALSE") + ")";
  };
  if (R.Chance(50)) {
    Out += "  fill: Rec[3] = (" + RecText(F0) + ", " + RecText(F1) + ", ...);\n";
  } else {
    // The second element names only its first member, so the model's F and C are set to zero to
    // match. In both forms the third element is left out and stays all zero.
    Out += "  fill: Rec[3] = (" + RecText(F0) + ", (" + Text(F1.A) + ", ...), ...);\n";
    F1.F = 0;
    F1.C = false;
  }
  const RecVal Fill[3] = {F0, F1, RecVal{}};
  for (int i = 0; i < 3; ++i) {
    const std::string N = "fill[" + std::to_string(i) + "]";
    // Enters the initial values under the same texts that expressions use, for instance
    // "fill[1].a".
    Ints[N + ".a"] = Fill[i].A;
    Floats[N + ".f"] = Fill[i].F;
    Bools[N + ".c"] = Fill[i].C;
  }
  Out += "  v0, v1, v2, v3: INTEGER;\n  fa, fb: FLOAT;\n  b0: BOOLEAN;\n  s, t: STRING(20);\n  ip: IntRef;\n  rp: RecRef;\n  fp: Unary;\n"
         "  sp: ^STRING(20);\n  cnt, mx: INTEGER;\n  fb7, fg: Thunk;\n  fo: Sink;\n";
  Out += "RAMPERSISTENT pn: INTEGER;\n  pf: FLOAT;\n  pb: BOOLEAN;\n  pp: RecRef;\n  prec: Rec;\n";
  // Read only: unset, they are zero, 0.0 and NIL.
  Out += "ROMPERSISTENT rn: INTEGER;\n  rf: FLOAT;\n  rr: Rec;\n\n";
  // Unset pointers are NIL, which a missing entry in Nil would not say.
  for (const char* N : {"up", "pp", "ip", "rp"}) Nil[N] = true;
  for (int i = 0; i < 4; ++i) Tab[i] = Lit().V;
  Out += "CONST tab: INTEGER[4] = (" + Text(Tab[0]) + ", " + Text(Tab[1]) + ", " + Text(Tab[2]) + ", " + Text(Tab[3]) + ");\n";
  for (RecVal& C : CTab) C = {Lit().V, R.Range(0, 20) / 4.0, R.Chance(50)};
  Out += "  ctab: Rec[2] = (" + RecText(CTab[0]) + ", " + RecText(CTab[1]) + ");\n";
  Out += "  seen: StrRef = @s;\n  parts: StrRef[2] = (@s, @t);\n\n";
  Out +=
      "FUNCTION OutI(x: INTEGER); EXTERNAL 1;\n"
      "FUNCTION OutB(x: BOOLEAN); EXTERNAL 2;\n"
      "FUNCTION OutF(x: FLOAT); EXTERNAL 3;\n"
      "FUNCTION OutS(x: STRING); EXTERNAL 4;\n\n";
  // Mix(x) and MixG(), an INLINE copy (which takes no parameters) of it on the module's mx.
  Out += "FUNCTION Mix(x: INTEGER): INTEGER;\nVAR a: INTEGER;\nBEGIN\n  a := x * " + Text(Mix1) + " + " + Text(Mix2) + ";\n  RETURN a BITXOR " +
         Text(Mix3) + ";\nEND;\n\n";
  // Repeats Mix's formula with the same literals on mx, so the model can use one function for
  // both.
  Out += "FUNCTION MixG(): INTEGER;\nINLINE;\nVAR a: INTEGER;\nBEGIN\n  a := mx * " + Text(Mix1) + " + " + Text(Mix2) + ";\n  RETURN a BITXOR " +
         Text(Mix3) + ";\nEND;\n\n";
  Out += "FUNCTION Double(x: INTEGER): INTEGER;\nBEGIN\n  RETURN x * 2;\nEND;\n\n";
  Out += "FUNCTION Bump(): INTEGER;\nINLINE;\nVAR b: INTEGER;\nBEGIN\n  b := mx + 7;\n  RETURN b;\nEND;\n\n";
  Out += "FUNCTION Doubled(): INTEGER;\nBEGIN\n  RETURN mx * 2;\nEND;\n\n";
  Out += "CONST ops: Unary[2] = (Mix, Double);\n  more: Thunk[2] = (Bump, Doubled);\n\n";
  Out += "FUNCTION Next(): STRING(10);\nINLINE;\nVAR u: STRING(10);\nBEGIN\n  cnt := cnt + 1;\n  u := \"n\" + STRING(CHAR(48 + (cnt BITAND 7)));\n"
         "  RETURN u;\nEND;\n\n";
  Out += "FUNCTION Bracket(x: INTEGER): STRING(10);\nVAR u: STRING(10);\nBEGIN\n  u := \"#\" + STRING(CHAR(48 + (x BITAND 7)));\n  RETURN u;\nEND;\n\n";
  // String functions whose result may be built in the assigned variable.
  Out +=
      "FUNCTION Wrap(CONST n: STRING): STRING(20) IN r;\nBEGIN\n  r := \"<\";\n  STRAPPEND(r, n);\n  STRAPPEND(r, \">\");\nEND;\nATTRIBUTE Wrap: STROPT;\n\n"
      "FUNCTION Pad(CONST n: STRING, w: INTEGER): STRING(20) IN r;\nBEGIN\n  r := \"\";\n  WHILE STRLEN(r) + STRLEN(n) < w DO STRAPPEND(r, \"_\");\n"
      "  STRAPPEND(r, n);\nEND;\nATTRIBUTE Pad: STROPT;\n\n"
      "FUNCTION Twice(n: STRING): STRING(20) IN r;\nBEGIN\n  r := n;\n  STRAPPEND(r, n);\nEND;\nATTRIBUTE Twice: STROPT;\n\n"
      "FUNCTION Tagged(): STRING(20) IN r;\nBEGIN\n  r := \"[\";\n  STRAPPEND(r, s);\n  STRAPPEND(r, \"]\");\nEND;\nATTRIBUTE Tagged: STROPT;\n\n"
      "FUNCTION Shown(): STRING(20) IN r;\nBEGIN\n  r := \"(\";\n  STRAPPEND(r, sp^);\n  STRAPPEND(r, \")\");\nEND;\nATTRIBUTE Shown: STROPT;\n\n"
      "FUNCTION Framed(CONST x: STRING): STRING(20) IN r;\nBEGIN\n  r := \"[\";\n  STRAPPEND(r, seen^);\n  STRAPPEND(r, x);\n"
      "  STRAPPEND(r, \"]\");\nEND;\nATTRIBUTE Framed: STROPT;\n\n"
      "FUNCTION Joined(): STRING(20) IN r;\nVAR i: INTEGER;\nBEGIN\n  r := \"\";\n  FOR i := 0 TO 1 DO\n  BEGIN\n"
      "    STRAPPEND(r, parts[i]^);\n    STRAPPEND(r, \"+\");\n  END;\nEND;\nATTRIBUTE Joined: STROPT;\n\n"
      "FUNCTION Peek(at: INTEGER): STRING(20) IN r;\nVAR p: StrRef;\nBEGIN\n  p := CAST(at, StrRef);\n  r := \"{\";\n"
      "  STRAPPEND(r, p^);\n  STRAPPEND(r, \"}\");\nEND;\nATTRIBUTE Peek: STROPT;\n\n"
      "FUNCTION AddHalf();\nBEGIN\n  uf := uf + 0.5;\nEND;\n\n"
      "FUNCTION SetA(CONST p: RecRef, v: INTEGER);\nBEGIN\n  p^.a := v;\nEND;\n\n"
      "FUNCTION StepAt(CONST q: IntRef);\nBEGIN\n  INC(q^);\nEND;\n\n"
      "FUNCTION Apply(f: Sink, v: INTEGER);\nBEGIN\n  f(v);\nEND;\n\n"
      "FUNCTION Total(VAR a: INTEGER[]): INTEGER;\nVAR i, n: INTEGER;\nBEGIN\n  n := 0;\n  FOR i := 0 TO HIGH(a) DO n := n + a[i];\n"
      "  RETURN n;\nEND;\n\n";
  // What a local record or array is handed on to: a CONST record, a CONST array, a CONST string,
  // a VAR integer.
  Out += "FUNCTION ShowMsg(CONST m: Msg);\nBEGIN\n";
  // Prints the members in the shuffled order. The expected calls for ShowMsg go through MsgMembers
  // in the same way and must keep doing so.
  for (const auto& [N, Len] : MsgMembers) Out += std::string("  ") + (Len ? "OutS" : "OutI") + "(m." + N + ");\n";
  Out +=
      "END;\n\n"
      "FUNCTION ShowWords(CONST w: Words);\nBEGIN\n  OutS(w[0]);\n  OutS(w[1]);\n  OutS(w[2]);\nEND;\n\n"
      "FUNCTION Print(CONST x: STRING);\nBEGIN\n  OutS(x);\nEND;\n\n"
      "FUNCTION Raise(VAR x: INTEGER);\nBEGIN\n  x := x + 1;\nEND;\n\n";
  // The function with locals: its body is worked out for the argument the calls pass.
  const uint32_t LocalArg = Lit().V;
  std::vector<std::string> LocalTrace;
  uint32_t LocalResult = 0;
  Out += LocalFunction(LocalArg, LocalTrace, LocalResult);
  std::vector<std::string> FieldsTrace;
  Out += FieldsFunction(FieldsTrace);
  std::string Body = "BEGIN\n  fp := Mix;\n  fb7 := Bump;\n  fg := MixG;\n";
  const int Count = R.Range(15, 40);
  // Fields is called exactly once, at a random place among the statements. Its calls are added at
  // that place, in run order.
  const int FieldsAt = R.Below(Count);
  for (int i = 0; i < Count; ++i) {
    if (i == FieldsAt) {
      Body += "  Fields();\n";
      // The local string Out hides the method of the same name, hence this->.
      for (const std::string& C : FieldsTrace) this->Out(C);
    }
    if (R.Chance(8)) {
      Body += "  OutI(Local(" + Text(LocalArg) + "));\n";
      for (const std::string& C : LocalTrace) this->Out(C);
      // Comes after Local's own calls, because the argument of OutI is computed, and Local run,
      // before OutI is called.
      this->Out("OUTI(" + ShowInt(LocalResult) + ")");
      continue;
    }
    Body += Stmt(2, "  ");
  }
  // The variables that an unset start shows in at the end.
  Body += "  OutI(ui);\n  OutF(uf);\n  OutB(ub);\n  OutB(up = NIL);\n  OutI(pn);\n  OutF(pf);\n  OutB(pb);\n  OutB(pp = NIL);\n";
  this->Out("OUTI(" + ShowInt(Ints["ui"]) + ")");
  this->Out("OUTF(" + ShowFloat(Floats["uf"]) + ")");
  this->Out(Bools["ub"] ? "OUTB(TRUE)" : "OUTB(FALSE)");
  this->Out(Nil["up"] ? "OUTB(TRUE)" : "OUTB(FALSE)");
  this->Out("OUTI(" + ShowInt(Ints["pn"]) + ")");
  this->Out("OUTF(" + ShowFloat(Floats["pf"]) + ")");
  this->Out(Bools["pb"] ? "OUTB(TRUE)" : "OUTB(FALSE)");
  this->Out(Nil["pp"] ? "OUTB(TRUE)" : "OUTB(FALSE)");
  // What is shown depends on the type drawn for first. Only an INTEGER first can have been
  // assigned to; for the other types the unset value is expected.
  if (FirstKind == "INTEGER") {
    Body += "  OutI(first);\n";
    this->Out("OUTI(" + ShowInt(Ints["first"]) + ")");
  } else if (FirstKind == "FLOAT") {
    Body += "  OutF(first);\n";
    this->Out("OUTF(" + ShowFloat(Floats["first"]) + ")");
  } else if (FirstKind == "BOOLEAN") {
    Body += "  OutB(first);\n";
    this->Out("OUTB(FALSE)");
  } else if (FirstKind == "RecRef") {
    Body += "  OutB(first = NIL);\n";
    this->Out("OUTB(TRUE)");
  } else {
    Body += "  OutI(first[1].a);\n  OutF(first[1].f);\n";
    this->Out("OUTI(0)");
    this->Out("OUTF(0)");
  }
  Body += "  OutB(@first = NIL);\n  OutS(s);\n  OutS(t);\nEND.\n";
  this->Out("OUTB(FALSE)");
  this->Out("OUTS(" + Quote(Strs["s"]) + ")");
  this->Out("OUTS(" + Quote(Strs["t"]) + ")");
  TracedProgram P{Out + Body, Calls, {}};
  // Every fourth program also comes with a statement the language refuses: a library
  // function's value (its number is no code address), and CONST data handed to a VAR open
  // array or written, also a part of it reached through a member, a row, a CAST or a CONST
  // table of pointers, and a function's result handed to a VAR open array (the changes would
  // be lost). The declarations the forms need go in front of the program's body, the
  // statement in front of the body's first one; "\x01" marks the line the error names.
  if (Seed % 4 == 0) {
    static const char* const Parts =
        "TYPE Limits = RECORD n: INTEGER; vals: INTEGER[3]; END;\n  LimRef = ^Limits;\n  Grid = INTEGER[2][3];\n"
        "  Row = INTEGER[3];\nCONST plant: Limits = (3, (30, 10, 20));\n  plants: LimRef[1] = (@plant);\n"
        "  cells: IntRef[2] = (@v0, @tab[1]);\n";
    struct Form {
      const char* Decls;
      const char* Stmt;
      const char* Message;
    };
    // Each form has exactly one "\x01", on the line the message is expected for. Two blanks follow
    // it in the text; a hexadecimal digit directly behind it would become part of the escape.
    static const Form Refused[] = {
        {"", "\x01  fo := OutI;\n", "Error 95: Invalid use of function"},
        {"", "\x01  Apply(OutI, 5);\n", "Error 95: Invalid use of function"},
        {"", "\x01  OutB(fo = OutI);\n", "Error 95: Invalid use of function"},
        {"", "\x01  IGNORE Total(tab);\n", "Error 27: Variable identifier expected"},
        {"FUNCTION Lowest(CONST l: Limits): INTEGER;\nBEGIN\n\x01  RETURN Total(l.vals);\nEND;\n", "",
         "Error 27: Variable identifier expected"},
        {"FUNCTION Lowest(CONST l: Limits): INTEGER;\nBEGIN\n\x01  RETURN Total(CAST(l.vals, INTEGER[], 2));\nEND;\n", "",
         "Error 27: Variable identifier expected"},
        {"FUNCTION Lowest(CONST q: Limits[]): INTEGER;\nBEGIN\n\x01  RETURN Total(q[0].vals);\nEND;\n", "",
         "Error 27: Variable identifier expected"},
        {"FUNCTION Lowest(CONST m: Grid): INTEGER;\nBEGIN\n\x01  RETURN Total(m[1]);\nEND;\n", "",
         "Error 27: Variable identifier expected"},
        {"", "  cells[0]^ := 4;\n\x01  plants[0]^.vals[0] := 1;\n", "Error 28: Lvalue expected"},
        {"", "  INC(cells[0]^);\n\x01  INC(plants[0]^.n);\n", "Error 27: Variable identifier expected"},
        {"", "\x01  cells[1]^ := 4;\n", "Error 28: Lvalue expected"},
        {"", "\x01  IGNORE Total(plants[0]^.vals);\n", "Error 27: Variable identifier expected"},
        {"FUNCTION MakeRow(): Row;\nVAR r: Row;\nBEGIN\n  r[1] := 2;\n  RETURN r;\nEND;\n", "\x01  IGNORE Total(MakeRow());\n",
         "Error 28: Lvalue expected"},
    };
    // One form after the other, so that a run of a few dozen such programs has each.
    const Form& C = Refused[(Seed / 4) % std::size(Refused)];
    // The main body is the one BEGIN followed by the assignment to fp, so this finds its start.
    // The 6 below skips "BEGIN" and its newline, which the new text writes itself in front of the
    // refused statement.
    const size_t Body = P.Source.find("BEGIN\n  fp := Mix;\n");
    std::string Source = P.Source.substr(0, Body) + Parts + C.Decls + "\n" + "BEGIN\n" + C.Stmt +
                         P.Source.substr(Body + 6);
    const size_t Mark = Source.find('\x01');
    // The newlines before the mark plus 1 give its line, counted from 1. The mark is no newline,
    // so removing it afterwards leaves the number right.
    const std::string Line = std::to_string(std::count(Source.begin(), Source.begin() + long(Mark), '\n') + 1);
    Source.erase(Mark, 1);
    P.Refused.push_back({Source, "trace.tlc(" + Line + "): " + C.Message});
  }
  return P;
}

// Local(x): locals only, so that its calls and result depend on x alone.
std::string Tracer::LocalFunction(uint32_t X, std::vector<std::string>& Trace, uint32_t& Result) {
  // Worked out on a state of its own, then put back.
  const auto SavedInts = Ints;
  const auto SavedFloats = Floats;
  const auto SavedBools = Bools;
  const auto SavedStrs = Strs;
  const auto SavedNil = Nil;
  const std::vector<std::string> SavedCalls = Calls;
  Calls.clear();
  InLocal = true;
  Ints["x"] = X;
  // These values must agree with the assignments at the start of the generated body below.
  Ints["li"] = 0;
  Ints["lj"] = X;
  Floats["lf"] = 0;
  Bools["lb"] = true;
  Strs["ls"] = "ab";
  Strs["lt"] = "";
  Nil["lq"] = true;
  std::string Body = "  li := 0;\n  lj := x;\n  lf := 0.0;\n  lb := TRUE;\n  ls := \"ab\";\n  lt := \"\";\n";
  const int Count = R.Range(4, 10);
  for (int i = 0; i < Count; ++i) Body += Stmt(2, "  ");
  Body += "  RETURN li + lj;\n";
  // Read from the model after the last statement, before the saved state comes back. The unsigned
  // sum wraps as in "RETURN li + lj".
  Result = Ints["li"] + Ints["lj"];
  Trace = Calls;
  InLocal = false;
  Ints = SavedInts;
  Floats = SavedFloats;
  Bools = SavedBools;
  Strs = SavedStrs;
  Nil = SavedNil;
  Calls = SavedCalls;
  return "FUNCTION Local(x: INTEGER): INTEGER;\nVAR li, lj, lk, la: INTEGER;\n  lf: FLOAT;\n  lb: BOOLEAN;\n  ls, lt: STRING(20);\n  lq: IntRef;\nBEGIN\n" + Body +
         "END;\n\n";
}

// One string function's result assigned to D (written as Written: its index may be a variable),
// with its argument a literal or one of the string designators in Readable (whose variables may
// be handed on), D itself among them unless OtherArg.
std::string Tracer::FieldsCall(const std::string& D, const std::string& Written, const std::vector<std::string>& Readable,
                               bool OtherArg, const std::string& Ind) {
  static const char* const Lits[] = {"", "a", "pump", "valve", "0123456789"};
  // Old is the value of the argument, here the literal without its quotes. Arg and Old have to
  // change together in what follows.
  std::string Arg = Quote(Lits[R.Below(5)]), Old = Arg.substr(1, Arg.size() - 2);
  if (!Readable.empty() && R.Chance(50)) {
    const std::string A = Readable[size_t(R.Below(int(Readable.size())))];
    // With OtherArg the destination is refused as its own argument, and the literal stays. The
    // caller runs such an assignment twice but the model applies it once: Wrap(D) would give "<a>"
    // and then "<<a>>".
    if (!OtherArg || A != D) {
      Arg = A;
      Old = Strs[A];
    }
  }
  std::string& V = Strs[D];
  const int F = R.Below(4);
  // If the length does not fit the function drawn, the code goes on to Wrap. Results have at most
  // 20 characters, and each string member or element holds at least that many.
  if (F == 1 && Old.size() <= 20) {
    const int W = R.Range(0, 20);
    V = (int(Old.size()) < W ? std::string(size_t(W) - Old.size(), '_') : "") + Old;
    return Ind + Written + " := Pad(" + Arg + ", " + std::to_string(W) + ");\n";
  }
  if (F == 2 && Old.size() <= 10) {
    V = Old + Old;
    return Ind + Written + " := Twice(" + Arg + ");\n";
  }
  // Peek takes an address, so the argument must be a variable; a literal is known by its leading
  // quote.
  if (F == 3 && Old.size() <= 18 && Arg[0] != '"') {
    // Reads the argument through its address handed over as an INTEGER.
    V = "{" + Old + "}";
    return Ind + Written + " := Peek(CAST(@" + Arg + ", INTEGER));\n";
  }
  // Wrap adds two characters, so a longer argument is replaced by a short literal to keep the
  // result within 20.
  if (Old.size() > 18) {
    Arg = "\"ab\"";
    Old = "ab";
  }
  V = "<" + Old + ">";
  return Ind + Written + " := Wrap(" + Arg + ");\n";
}

// Fields(): string functions' results assigned to members and elements of local records and
// arrays, at every offset, whose variable the body hands on (as a CONST record or array, a
// CONST string, a VAR integer, its address as an INTEGER) before the calls, after them, in a
// later round of a loop, or never. Its locals only: its calls are the same at every call.
std::string Tracer::FieldsFunction(std::vector<std::string>& Trace) {
  // Only these two maps and Calls are changed here: the locals are integers and strings, so the
  // other maps need no copy.
  const auto SavedInts = Ints;
  const auto SavedStrs = Strs;
  const std::vector<std::string> SavedCalls = Calls;
  Calls.clear();
  // Says when the body hands a variable on. Never means it is neither passed to the program's own
  // functions nor has its address taken, so Readable and HandOn must leave such a variable out.
  enum Mode { Never, Before, After, Looped };
  struct Var {
    std::string Name;
    Mode M;
    std::vector<std::string> Strings, Integers;  // its members and elements
  };
  std::vector<Var> Vars = {{"lm", Mode(R.Below(4)), {}, {}}, {"lw", Mode(R.Below(4)), {}, {}}, {"lg", Mode(R.Below(4)), {}, {}}};
  // Makes the designators from the shuffled members, for instance "lm.text" and "lg[1].id". The
  // same texts are the keys in Strs and Ints.
  for (const auto& [N, Len] : MsgMembers) {
    (Len ? Vars[0].Strings : Vars[0].Integers).push_back("lm." + N);
    for (int j = 0; j < 2; ++j) (Len ? Vars[2].Strings : Vars[2].Integers).push_back("lg[" + std::to_string(j) + "]." + N);
  }
  for (int j = 0; j < 3; ++j) Vars[1].Strings.push_back("lw[" + std::to_string(j) + "]");
  auto Pick = [&](const std::vector<std::string>& L) { return L[size_t(R.Below(int(L.size())))]; };
  auto ShowS = [&](const std::string& D) { Out("OUTS(" + Quote(Strs[D]) + ")"); };
  auto ShowI = [&](const std::string& D) { Out("OUTI(" + ShowInt(Ints[D]) + ")"); };
  // A string function may read only designators of variables that are handed on anyway: an
  // argument hands its variable on.
  std::vector<std::string> Readable;
  for (const Var& V : Vars)
    if (V.M != Never) Readable.insert(Readable.end(), V.Strings.begin(), V.Strings.end());
  // Hands V on, or takes its address.
  auto HandOn = [&](const Var& V, const std::string& Ind) -> std::string {
    const int K = R.Below(4);
    // Only stores the address in at, so nothing is recorded. Peek(at) is generated solely where at
    // has just been set to the destination's address.
    if (K == 0) return Ind + "at := CAST(@" + V.Name + ", INTEGER);\n";
    if (K == 1) {
      const std::string D = Pick(V.Strings);
      ShowS(D);
      return Ind + "Print(" + D + ");\n";
    }
    // lw has strings only. For it this choice falls through to ShowWords below, as the fourth draw
    // does.
    if (K == 2 && !V.Integers.empty()) {
      const std::string D = Pick(V.Integers);
      Ints[D] += 1;
      return Ind + "Raise(" + D + ");\n";
    }
    if (V.Name == "lw") {
      for (const std::string& D : V.Strings) ShowS(D);
      return Ind + "ShowWords(lw);\n";
    }
    const std::string Rec = V.Name == "lm" ? "lm" : "lg[" + std::to_string(R.Below(2)) + "]";
    for (const auto& [N, Len] : MsgMembers) Len ? ShowS(Rec + "." + N) : ShowI(Rec + "." + N);
    return Ind + "ShowMsg(" + Rec + ");\n";
  };
  static const char* const Lits[] = {"", "a", "pump", "valve", "0123456789"};
  std::string Body;
  // Sets each member and element before anything else, because the words of a new frame are
  // unwritten and reading one would end the run.
  for (const Var& V : Vars) {
    for (const std::string& D : V.Strings) {
      Strs[D] = Lits[R.Below(5)];
      Body += "  " + D + " := " + Quote(Strs[D]) + ";\n";
    }
    for (const std::string& D : V.Integers) {
      const IntX A = Lit();
      Ints[D] = A.V;
      Body += "  " + D + " := " + A.Text + ";\n";
    }
  }
  for (const Var& V : Vars)
    if (V.M == Before) Body += HandOn(V, "  ");
  const int Count = R.Range(8, 16);
  for (int i = 0; i < Count; ++i) {
    const Var& V = Vars[size_t(R.Below(3))];
    const int K = R.Below(10);
    if (K <= 4) {
      const std::string D = Pick(V.Strings);
      if (V.M == Looped && R.Chance(60)) {
        // The variable's address is taken after the call, which the second round makes again.
        if (R.Chance(50) && Strs[D].size() <= 18) {
          // Applied once: the first round skips the assignment while at is still 0, and the second
          // reads D through the address taken in the first.
          Strs[D] = "{" + Strs[D] + "}";
          Body += "  at := 0;\n  FOR k := 1 TO 2 DO\n  BEGIN\n    IF k = 2 THEN " + D + " := Peek(at);\n    at := CAST(@" + D +
                  ", INTEGER);\n  END;\n";
        } else {
          // Both rounds assign the same: the argument is never D itself.
          Body += "  FOR k := 1 TO 2 DO\n  BEGIN\n" + FieldsCall(D, D, Readable, true, "    ") + "    at := CAST(@" + V.Name +
                  ", INTEGER);\n  END;\n";
        }
      } else if (V.Name != "lm" && R.Chance(25)) {
        // An element chosen at run time.
        Body += "  ix := " + D.substr(3, 1) + ";\n" + FieldsCall(D, D.substr(0, 3) + "ix" + D.substr(4), Readable, false, "  ");
      } else {
        Body += FieldsCall(D, D, Readable, false, "  ");
      }
    } else if (K == 5) {
      if (R.Chance(70)) {
        const std::string D = Pick(V.Strings);
        ShowS(D);
        Body += "  OutS(" + D + ");\n";
      } else if (!V.Integers.empty()) {
        const std::string D = Pick(V.Integers);
        ShowI(D);
        Body += "  OutI(" + D + ");\n";
      }
    } else if (K == 6 && !V.Integers.empty()) {
      const std::string D = Pick(V.Integers);
      const IntX A = Lit();
      Ints[D] = A.V;
      Body += "  " + D + " := " + A.Text + ";\n";
    } else if (K <= 8 && V.M != Never) {
      Body += HandOn(V, "  ");
    } else {
      const std::string D = Pick(V.Strings);
      Strs[D] = Lits[R.Below(5)];
      Body += "  " + D + " := " + Quote(Strs[D]) + ";\n";
    }
  }
  for (const Var& V : Vars)
    if (V.M == After) Body += HandOn(V, "  ");
  // Everything as it ends, read by the library, which keeps no address.
  for (const Var& V : Vars) {
    for (const std::string& D : V.Strings) {
      ShowS(D);
      Body += "  OutS(" + D + ");\n";
    }
    for (const std::string& D : V.Integers) {
      ShowI(D);
      Body += "  OutI(" + D + ");\n";
    }
  }
  // Taken before Calls is restored. Program adds this trace at the place where the main body calls
  // Fields.
  Trace = Calls;
  Ints = SavedInts;
  Strs = SavedStrs;
  Calls = SavedCalls;
  return "FUNCTION Fields();\nVAR lm: Msg;\n  lw: Words;\n  lg: Msg[2];\n  k, ix, at: INTEGER;\nBEGIN\n" + Body + "END;\n\n";
}

}  // namespace

// Each call uses a fresh Tracer, so nothing carries over from one seed to the next.
TracedProgram GenerateTracedProgram(uint64_t Seed) { return Tracer(Seed).Program(); }

}  // namespace tlc::test
