#include "compiler/tests/rungen.h"

#include <algorithm>
#include <vector>

namespace tlc::test {

namespace {

class Rng {
 public:
  explicit Rng(uint64_t Seed) : State(Seed) {}
  uint64_t Next() {
    uint64_t Z = (State += 0x9E3779B97F4A7C15ull);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
  }
  int Below(int N) { return int(Next() % uint64_t(N)); }
  int Range(int Lo, int Hi) { return Lo + Below(Hi - Lo + 1); }
  bool Chance(int Percent) { return Below(100) < Percent; }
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

struct Fn {
  std::string Name;
  FnKind Kind;
  long Cost;  // instructions' worth of statements a call may run, roughly
};

// What the statement being generated may use.
struct Scope {
  bool InFunc = false;
  bool HasResult = false;
  bool StrResult = false;
  bool RecResult = false;
  std::vector<std::string> Ints;   // INTEGER variables the code may write
  std::vector<std::string> Reads;  // and further ones it may only read
  std::vector<std::string> Strs;   // STRING variables
  std::vector<std::string> Bools;
  std::string RecVar;              // a local record, or empty
  std::string Counter;             // prefix of the loop control variables ("i", "mi")
  std::string Tally;               // prefix of the WHILE and REPEAT counters
  int Loops = 0;                   // loops open around the statement
  int MaxLoops = 2;
  long Mult = 1;                   // how often the statement runs per call, at most
  long Cost = 0;                   // the body's cost so far
  long Budget = 400;
};

constexpr int LOOP_DEPTH = 3;

class Generator {
 public:
  explicit Generator(uint64_t Seed) : R(Seed), Seed(Seed) {}
  std::string Program();

 private:
  Rng R;
  uint64_t Seed;
  std::vector<Fn> Fns;  // declared so far: a body calls only these (and itself where said)
  Scope* S = nullptr;
  bool HaveTable = false, HaveFv = false, HaveModule = false;

  std::string Lit() {
    static const int Small[] = {0, 1, 2, 3, 5, 7, 10, 16, 31, 100, 255, 1000};
    const int V = Small[R.Below(12)];
    return R.Chance(20) ? "(-" + std::to_string(V) + ")" : std::to_string(V);
  }
  std::string Index(int Depth, int Mask) { return "(" + E(Depth) + " BITAND " + std::to_string(Mask) + ")"; }
  std::string IntVar(int Depth, bool Write);
  std::string E(int Depth);
  std::string B(int Depth);
  std::string SE(int Depth);
  std::string Call(int Depth, bool& Ok);
  bool Affords(const Fn& F) const { return S->Cost + S->Mult * (F.Cost + 5) <= S->Budget; }
  void Charge(const Fn& F) { S->Cost += S->Mult * (F.Cost + 5); }
  std::string Stmt(int Depth, const std::string& Ind);
  std::string Block(int Count, int Depth, const std::string& Ind);
  std::string Loop(int Depth, const std::string& Ind);
  std::string Function(const std::string& Name, FnKind Kind, bool Inline);
};

std::string Generator::IntVar(int Depth, bool Write) {
  const int K = R.Below(10);
  if (K < 5 || Depth <= 0) {
    if (!Write && !S->Reads.empty() && R.Chance(30)) return R.Pick(S->Reads);
    return R.Pick(S->Ints);
  }
  switch (K) {
    case 5: return "arr[" + Index(Depth - 1, 7) + "]";
    case 6: return "recs[" + Index(Depth - 1, 3) + "].a";
    case 7: return "recs[" + Index(Depth - 1, 3) + "].b";
    case 8: return "p^.a";
    default: return S->RecVar.empty() ? "p^.b" : S->RecVar + ".b";
  }
}

std::string Generator::Call(int Depth, bool& Ok) {
  Ok = false;
  std::vector<const Fn*> Can;
  for (const Fn& F : Fns)
    if ((F.Kind == FnKind::Unary || F.Kind == FnKind::General) && Affords(F)) Can.push_back(&F);
  const int K = R.Below(10);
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
  Charge(F);
  Ok = true;
  if (F.Kind == FnKind::Unary) return F.Name + "(" + E(Depth) + ")";
  return F.Name + "(" + E(Depth) + ", " + IntVar(Depth, true) + ")";
}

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
    case 8: return "(" + E(Depth - 1) + (R.Chance(50) ? " / " : " % ") + "(" + Index(Depth - 1, 15) + " + 1))";
    case 9: {
      static const char* const Ops[] = {" BITAND ", " BITOR ", " BITXOR "};
      return "(" + E(Depth - 1) + Ops[R.Below(3)] + E(Depth - 1) + ")";
    }
    case 10: {
      static const char* const Ops[] = {" SHL ", " SHR ", " ASL ", " ASR "};
      return "(" + E(Depth - 1) + Ops[R.Below(4)] + Index(Depth - 1, 31) + ")";
    }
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
    case 15: return R.Chance(50) ? "ORD(ch)" : "ORD(STRAT(" + SE(Depth - 1) + " + \"z\", 0))";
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

std::string Generator::Block(int Count, int Depth, const std::string& Ind) {
  std::string Out = Ind + "BEGIN\n";
  for (int i = 0; i < Count; ++i) Out += Stmt(Depth, Ind + "  ");
  return Out + Ind + "END;\n";
}

// A statement, with its ";" and newline.
std::string Generator::Stmt(int Depth, const std::string& Ind) {
  S->Cost += S->Mult;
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
      if (W == 0) return Ind + "p := @recs[" + Index(1, 3) + "];\n";
      if (W == 1) return Ind + "p^.b := " + E(2) + ";\n";
      if (W == 2) return Ind + "recs[" + Index(1, 3) + "] := recs[" + Index(1, 3) + "];\n";
      if (W == 3) return Ind + "ch := CHAR(97 + " + Index(1, 15) + ");\n";
      static const char* const FOps[] = {" + ", " - ", " * "};
      if (R.Chance(50)) return Ind + "fl := FLOAT(" + Index(1, 1023) + ") * 0.5 - fl;\n";
      // Values stay small multiples of 1/8, exact in either float format.
      return Ind + "fl := (FLOAT(" + Index(1, 255) + ") / 8.0)" + FOps[R.Below(3)] + "(FLOAT(" + Index(1, 15) + ") * 0.25);\n";
    }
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
      if (S->StrResult) Ret += " " + SE(2);
      else if (S->RecResult) Ret += " recs[" + Index(1, 3) + "]";
      else if (S->HasResult) Ret += " " + E(2);
      return Ind + "IF " + B(2) + " THEN " + Ret + ";\n";
    }
    case 11: {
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
      return Out + Ind + ";\n";
    }
    case 15: case 16: {
      std::string Out;
      if (R.Chance(15))
        return Ind + "CASE " + B(2) + " OF\n" + Ind + "  TRUE: " + Stmt(Depth - 1, "") + Ind + "  FALSE: " + Stmt(Depth - 1, "") + Ind + "END;\n";
      const bool OnChar = R.Chance(25);
      bool Six = false;
      Out = Ind + "CASE " + (OnChar ? std::string("ch") : Index(2, 7)) + " OF\n";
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
      if (!S->InFunc && R.Chance(10)) return Ind + "IF " + B(2) + " THEN HALT;\n";
      if (S->Cost + S->Mult * 10 > S->Budget) return Ind + "OutS(" + SE(1) + ");\n";
      S->Cost += S->Mult * 10;
      return Ind + "Tag(" + std::string(R.Chance(50) ? "s0" : "s1") + ", " + Index(2, 7) + ");\n";
    }
    case 24: return Ind + "pr := pr + " + E(2) + ";\n";
    case 25: case 26: {
      // A local pointer that only some paths set: the others meet its NIL start.
      if (!S->InFunc) return Ind + "OutI(" + E(2) + ");\n";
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

std::string Generator::Loop(int Depth, const std::string& Ind) {
  if (S->Loops >= S->MaxLoops || S->Loops >= LOOP_DEPTH) return Ind + "OutI(" + E(2) + ");\n";
  const std::string N = std::to_string(S->Loops);
  const long Times = 8;
  const long SavedMult = S->Mult;
  S->Mult *= Times;
  ++S->Loops;
  std::string Out;
  const int K = R.Below(4);
  const std::string Body = Block(R.Range(1, 3), Depth - 1, Ind);
  if (K == 0) {
    Out = Ind + "FOR " + S->Counter + N + " := " + Index(1, 3) + " TO " + Index(1, 7) + " DO\n" + Body;
  } else if (K == 1) {
    Out = Ind + "FOR " + S->Counter + N + " := " + Index(1, 7) + " DOWNTO " + Index(1, 3) + (R.Chance(50) ? " STEP 2" : "") + " DO\n" + Body;
  } else if (K == 2) {
    // The counter steps first, so that CONTINUE cannot skip it.
    const std::string T = S->Tally + N;
    Out = Ind + "BEGIN\n" + Ind + T + " := 0;\n" + Ind + "WHILE (" + T + " < " + std::to_string(R.Range(1, 7)) + ") AND " + B(1) + " DO\n" + Ind +
          "BEGIN\n" + Ind + "  " + T + " := " + T + " + 1;\n" + Body + Ind + "END;\n" + Ind + "END;\n";
  } else {
    const std::string T = S->Tally + N;
    Out = Ind + "BEGIN\n" + Ind + T + " := 0;\n" + Ind + "REPEAT\n" + Ind + "  " + T + " := " + T + " + 1;\n" + Body + Ind + "UNTIL (" + T +
          " >= " + std::to_string(R.Range(1, 7)) + ") OR " + B(1) + ";\n" + Ind + "END;\n";
  }
  --S->Loops;
  S->Mult = SavedMult;
  return Out;
}

std::string Generator::Function(const std::string& Name, FnKind Kind, bool Inline) {
  Scope F;
  F.InFunc = true;
  F.Counter = "i";
  F.Tally = "w";
  F.Budget = 400;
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
  F.Reads = {"g3", "i0", "i1"};
  F.Strs = {"ls", "s0"};
  if (Kind == FnKind::Str) F.Strs.push_back("t");
  F.Bools = {"lb", "b0"};
  F.RecVar = "lr";
  std::string Vars = "VAR l0, l1, i0, i1, w0, w1: INTEGER;\n  ls: STRING(16);\n  lb: BOOLEAN;\n  lr: Rec;\n  lp: RecRef;\n";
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
  Fns.push_back(Fn{Name, Kind, Cost});
  return Head + Vars + Body;
}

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
    static const FnKind Kinds[] = {FnKind::Unary, FnKind::Unary, FnKind::General, FnKind::Proc, FnKind::Str, FnKind::Rec};
    const FnKind Kind = Kinds[R.Below(6)];
    const bool Inline = Kind != FnKind::Rec && R.Chance(35);
    const std::string Name = "F" + std::to_string(i);
    Out += Function(Name, Kind, Inline);
    if (Kind == FnKind::Unary) Unaries.push_back(Name);
  }
  S = &Main;
  if (!Unaries.empty()) {
    std::string Table = "CONST tbl: Unary[4] = (";
    for (int i = 0; i < 4; ++i) Table += (i ? ", " : "") + Unaries[size_t(R.Below(int(Unaries.size())))];
    Out += Table + ");\n\n";
    HaveTable = true;
    HaveFv = true;
  }
  Out += "MODULE Pk;\nVAR calls: INTEGER;\nFUNCTION Scaled(x: INTEGER): INTEGER;\nBEGIN\n  calls := calls + 1;\n  RETURN x * 3 + calls;\nEND;\n"
         "BEGIN\n  calls := 5;\nEND.\n\n";
  HaveModule = true;
  std::string Body = "BEGIN\n";
  Body += "  g0 := 1;\n  g1 := 2;\n  g2 := 3;\n  g3 := 4;\n  s0 := \"start\";\n  s1 := \"\";\n  b0 := TRUE;\n  b1 := FALSE;\n  ch := 'd';\n  fl := 1.5;\n";
  Body += "  FOR mi0 := 0 TO 7 DO arr[mi0] := mi0 * " + std::to_string(R.Range(1, 9)) + " - 3;\n";
  Body += "  FOR mi0 := 0 TO 3 DO\n  BEGIN\n    recs[mi0].a := mi0 * 5 + 1;\n    recs[mi0].b := 100 - mi0;\n    recs[mi0].c := ODD(mi0);\n    "
          "recs[mi0].d := CHAR(65 + mi0);\n  END;\n";
  Body += "  mi0 := 0;\n  mi1 := 0;\n  p := @recs[1];\n  hp := NIL;\n  pr := 0;\n";
  if (HaveFv) Body += "  fv := " + Unaries[size_t(R.Below(int(Unaries.size())))] + ";\n";
  Body += "  NEW(hp);\n  hp^.a := " + E(2) + ";\n  hp^.b := 7;\n  hp^.c := TRUE;\n  hp^.d := 'q';\n  OutR(hp^);\n";
  const int Stmts = R.Range(6, 16);
  for (int i = 0; i < Stmts; ++i) Body += Stmt(4, "  ");
  Body += "  DELETE(hp);\n  OutI(g0);\n  OutI(g1);\n  OutI(g2);\n  OutI(g3);\n  OutS(s0);\n  OutS(s1);\n  OutB(b0);\n  OutB(b1);\n  OutA(arr);\n";
  Body += "  OutR(recs[0]);\n  OutR(recs[1]);\n  OutR(recs[2]);\n  OutR(recs[3]);\n  OutC(ch);\n  OutF(fl);\n  OutI(pr);\nEND.\n";
  return Out + Body;
}

}  // namespace

std::string GenerateRunProgram(uint64_t Seed) { return Generator(Seed).Program(); }

}  // namespace tlc::test
