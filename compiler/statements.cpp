// Statements: assignments and calls, IF, WHILE, REPEAT, FOR, CASE, RETURN, HALT, IGNORE,
// BREAK and CONTINUE, and the compile-and-discard of statements that can never run.
#include "compiler/statements.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "compiler/expression.h"
#include "compiler/LineIndexTable.h"
#include "compiler/messages.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/types.h"
#include "compiler/check.h"
#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/target_arith.h"

namespace tlc {

bool Unreachable = false;
FunctionContext* CurrentFunc = nullptr;

namespace {

// How many IF, WHILE, REPEAT, FOR and CASE statements enclose the statement being compiled.
// At 0 (inside BEGIN blocks at most) a function body's statement runs on every run that gets
// past the statements before it.
int Branching = 0;

struct BranchGuard {
  BranchGuard() { ++Branching; }
  ~BranchGuard() { --Branching; }
  BranchGuard(const BranchGuard&) = delete;
  BranchGuard& operator=(const BranchGuard&) = delete;
};

void MarkWritten(SymEntry* S) {
  if (S && S->IsData()) static_cast<DataEntry*>(S)->MarkWritten();
}

// A local pointer assigned as a whole before anything read it, by a statement outside every
// branch and loop: whatever later reads it does so after this store, so its null start is
// never seen.
void NoteFirstWrite(SymEntry* Sym, bool WholeFrameVar) {
  if (Branching != 0 || !WholeFrameVar || !Sym || !Sym->IsVar() || Sym->IsParam()) return;
  auto* V = static_cast<VarEntry*>(Sym);
  if (V->Location != vsStack || V->Owner != Current || (V->Flags & (SF_READ | SF_WRITTEN))) return;
  if (!Resolve(V->TDesc)->IsPointer()) return;
  V->WrittenFirst = true;
}

// A boolean condition (Error 34 otherwise).
void Condition(TExprDesc& C) {
  uint32_t Line = TokLine, Col = TokCol;
  Expression(C);
  if (!C.BaseType->IsBoolean()) {
    SetTokenPos(Line, Col);
    Error(34);
  }
}

// designator ":=" expression
void Assignment(TExprDesc& D) {
  Expect(TOK_ASSIGN, 32);
  if (IsConstantObject(D)) Error(28);
  TypeDesc* T = D.BaseType;
  // Taken before the code for the store changes the designator's description.
  const bool WholeFrameVar = D.ConstAddr && D.FrameRel;
  uint32_t Addr = CodeEnd();
  uint32_t Line = TokLine, Col = TokCol;
  TExprDesc V;
  // A string function may build its result in a string variable directly.
  bool MayPlace = (Settings.OptimizeSteps & 0x80) && D.ConstAddr && T->IsString();
  Expression(V, MayPlace ? &D : nullptr);
  if (V.BaseType->IsVoid()) {
    SetTokenPos(Line, Col);
    Error(43);
  }
  // Also when a result was placed in the variable and an operator followed it.
  if (Compat(D.Type, V.Type) < 2) {
    SetTokenPos(Line, Col);
    Error(30);
  }
  if (D.ResultPlaced) {
    // The value is already in the variable; its address is left on the stack.
    if (D.PlacementPending) CurrentFunc->Placements.back().Drop = CodeEnd();
    GenOPCInt(OP_DROP, 1);
    MarkWritten(D.Sym);
    return;
  }
  SymEntry* Sym = D.Sym;
  if (V.IsConst && IsScalar(T)) {
    PushAddr(D, Addr);
    if (T->IsPointer()) {
      if (IsFuncPtr(T) || IsFuncPtr(V.BaseType))
        GenOPCAdr(OP_A32STORE + MODE_IMM, static_cast<int32_t>(V.Value));
      else
        GenOPCAdr(OP_EASTORE, static_cast<int32_t>(V.Value));
    } else {
      EmitImm(StoreBase(T) + MODE_IMM, T, V.Value, CodeEnd());
    }
  } else if (V.IsConst && T->IsString()) {
    if (V.Str.size() > static_cast<StringDesc*>(T)->Len) {
      SetTokenPos(Line, Col);
      Error(67);
    }
    PushAddr(D, Addr);
    PushVal(V, CodeEnd());
    GenOPCInt(OP_STRCPY, static_cast<int32_t>(static_cast<StringDesc*>(T)->Len));
  } else if (D.ConstAddr && IsScalar(T)) {
    PushVal(V, CodeEnd());
    GenOPCAdr(StoreBase(T) + (D.FrameRel ? MODE_FP : MODE_ABS), static_cast<int32_t>(D.Value));
  } else {
    PushAddr(D, Addr);
    PushVal(V, CodeEnd());
    if (IsScalar(T))
      GenOPC(StoreBase(T));
    else if (T->IsString())
      GenOPCInt(OP_STRCPY, static_cast<int32_t>(static_cast<StringDesc*>(T)->Len));
    else
      GenOPCInt(OP_MEMCPY, static_cast<int32_t>(T->SizeOf()));
  }
  NoteFirstWrite(Sym, WholeFrameVar);
  MarkWritten(Sym);
}

// An assignment or a call standing as a statement.
void DesignatorStatement() {
  TExprDesc D;
  Designator(D);
  if (D.LValue) return Assignment(D);
  if (!(D.BaseType && D.BaseType->IsVoid()) || D.IsConst) Error(97);
}

// IF expression THEN statement [ELSE statement]
void IfStatement() {
  NextToken();
  TExprDesc C;
  Condition(C);
  Expect(TOK_THEN, 35);
  bool Before = Unreachable;
  if (C.IsConst) {
    if (C.Value) {
      Warning(15);
      Statement();
      bool ThenU = Unreachable;
      if (Tok == TOK_ELSE) {
        NextToken();
        Warning(10);
        CompileAndDiscard();
      }
      Unreachable = Before || ThenU;
    } else {
      Warning(10);
      CompileAndDiscard();
      Unreachable = Before;
      if (Tok == TOK_ELSE) {
        NextToken();
        Statement();
      }
      Unreachable = Before || Unreachable;
    }
    return;
  }
  PushVal(C, CodeEnd());
  ForwardResolver ToElse;
  ToElse.AddPending(OP_JMPF);
  Statement();
  bool ThenU = Unreachable;
  if (Tok == TOK_ELSE) {
    NextToken();
    ForwardResolver ToEnd;
    if (!ThenU) ToEnd.AddPending(OP_JMP);
    ToElse.Resolve(static_cast<int32_t>(CodeEnd()));
    Unreachable = Before;
    Statement();
    bool ElseU = Unreachable;
    ToEnd.Resolve(static_cast<int32_t>(CodeEnd()));
    Unreachable = Before || (ThenU && ElseU);
  } else {
    ToElse.Resolve(static_cast<int32_t>(CodeEnd()));
    Unreachable = Before;
  }
}

// WHILE expression DO statement
void WhileStatement() {
  NextToken();
  bool Before = Unreachable;
  OpenLoop(LK_WHILE);
  TExprDesc C;
  Condition(C);
  Expect(TOK_DO, 36);
  if (C.IsConst && C.Value) {
    Statement();
    GenOPCAdr(OP_JMP, CurrentLoop()->Start);
    Unreachable = Before || !LoopHasBreak();
  } else if (C.IsConst) {
    Warning(10);
    LoopDiscard();
    CompileAndDiscard();
    Unreachable = Before;
  } else {
    PushVal(C, CodeEnd());
    ForwardResolver ToEnd;
    ToEnd.AddPending(OP_JMPF);
    Statement();
    GenOPCAdr(OP_JMP, CurrentLoop()->Start);
    ToEnd.Resolve(static_cast<int32_t>(CodeEnd()));
    Unreachable = Before;
  }
  CloseLoop();
}

// REPEAT {statement ";"} UNTIL expression
void RepeatStatement() {
  NextToken();
  bool Before = Unreachable;
  OpenLoop(LK_REPEAT);
  while (Tok != TOK_UNTIL) {
    Statement();
    ExpectSemicolon();
  }
  NextToken();
  uint32_t CondAddr = CodeEnd();
  TExprDesc C;
  Condition(C);
  if (C.IsConst && !C.Value) {
    LoopSetContinue(CurrentLoop()->Start);
    GenOPCAdr(OP_JMP, CurrentLoop()->Start);
    // Only a BREAK that can be reached leaves the loop.
    Unreachable = Before || !CurrentLoop()->ReachableBreak;
  } else {
    LoopSetContinue(static_cast<int32_t>(CondAddr));
    if (!C.IsConst) {
      PushVal(C, CodeEnd());
      GenOPCAdr(OP_JMPF, CurrentLoop()->Start);
    }
    // The condition, and after it the end, is reached from the end of the body or by a
    // CONTINUE; a BREAK reaches the end directly.
    const LoopDesc* L = CurrentLoop();
    if (L->ReachableBreak || L->ReachableContinue) Unreachable = Before;
  }
  CloseLoop();
}

// FOR designator ":=" start (TO | DOWNTO) end [STEP step] DO statement
void ForStatement() {
  NextToken();
  bool Before = Unreachable;
  OpenLoop(LK_FOR);
  uint32_t Line = TokLine, Col = TokCol;
  TExprDesc D;
  Designator(D);
  SetTokenPos(Line, Col);
  // A named constant is "not a variable"; anything else without an address (a literal, a call)
  // is simply not assignable.
  if (D.Sym && D.Sym->IsConst() && !D.LValue) Error(27);
  if (!D.LValue) Error(28);
  if (!D.BaseType->IsInteger()) Error(25);
  if (IsConstantObject(D)) Error(27);
  SymEntry* Sym = D.Sym;
  if (Sym && Sym->IsData()) {
    static_cast<DataEntry*>(Sym)->MarkWritten();
    Sym->Flags |= SF_READ;
  }
  bool Plain = D.ConstAddr;
  bool FrameRel = D.FrameRel;
  uint32_t VarAddr = D.Value;
  TypeDesc* VT = D.Type;
  PushAddr(D, CodeEnd());
  // Start value.
  Expect(TOK_ASSIGN, 32);
  uint32_t VStart = CodeEnd();
  Line = TokLine;
  Col = TokCol;
  TExprDesc S;
  Expression(S);
  if (Compat(VT, S.Type) < 2) {
    SetTokenPos(Line, Col);
    Error(30);
  }
  if (S.IsConst) {
    GenOPC(OP_A32DUP);
    GenOPCInt(OP_I32STORE + MODE_IMM, static_cast<int32_t>(S.Value));
  } else {
    PushVal(S, CodeEnd());
    if (Plain) {
      GenOPCAdr(OP_I32STORE + (FrameRel ? MODE_FP : MODE_ABS), static_cast<int32_t>(VarAddr));
    } else {
      InsertCode(VStart, 1);
      GenOPC(OP_A32DUP, VStart);
      GenOPC(OP_I32STORE);
    }
  }
  bool Up = Tok == TOK_TO;
  if (Tok != TOK_TO && Tok != TOK_DOWNTO) Error(52);
  NextToken();
  Line = TokLine;
  Col = TokCol;
  TExprDesc E;
  Expression(E);
  if (Compat(VT, E.Type) < 2) {
    SetTokenPos(Line, Col);
    Error(30);
  }
  PushVal(E, CodeEnd());
  if (Tok == TOK_STEP) {
    NextToken();
    Line = TokLine;
    Col = TokCol;
    TExprDesc St;
    Expression(St);
    if (Compat(VT, St.Type) < 1) {
      SetTokenPos(Line, Col);
      Error(30);
    }
    if (St.IsConst && static_cast<int32_t>(St.Value) <= 0) {
      SetTokenPos(Line, Col);
      Error(64);
    }
    PushVal(St, CodeEnd());
  } else {
    GenOPCInt(OP_I32LOAD + MODE_IMM, 1);
  }
  ForwardResolver ToEnd;
  ToEnd.AddPending(Up ? OP_FOR1UP : OP_FOR1DOWN);
  Expect(TOK_DO, 36);
  bool WasForVar = Sym && (Sym->Flags & SF_FORVAR);
  if (Sym && Sym->IsVar()) Sym->Flags |= SF_FORVAR;
  uint32_t Body = CodeEnd();
  Unreachable = false;
  Statement();
  if (Sym && Sym->IsVar() && !WasForVar) Sym->Flags &= ~SF_FORVAR;
  Unreachable = Before;
  LoopSetContinue(static_cast<int32_t>(CodeEnd()));
  GenOPCAdr(Up ? OP_FOR2UP : OP_FOR2DOWN, static_cast<int32_t>(Body));
  ToEnd.Resolve(static_cast<int32_t>(CodeEnd()));
  CloseLoop();
  GenOPCInt(OP_DROP, 3);
}

// ----- CASE -------------------------------------------------------------------------------

struct CaseInfo {
  int32_t Low, High;
  uint32_t Addr;   // code address of the arm
  uint32_t Size;   // code words of the arm
  uint32_t Flags;  // bit 0: the arm ends unreachable
  size_t Arm;      // which arm (for sharing)
};

int32_t CaseLabel(TExprDesc& Sel) {
  uint32_t Line = TokLine, Col = TokCol;
  TExprDesc L;
  uint32_t Start = CodeEnd();
  Expression(L);
  if (!L.IsConst) {
    SetTokenPos(Line, Col);
    Error(31);
  }
  if (CodeEnd() > Start) DeleteCode(Start, CodeEnd() - Start);
  if (Compat(Sel.Type, L.Type) < 1) {
    SetTokenPos(Line, Col);
    Error(30);
  }
  return static_cast<int32_t>(L.Value);
}

// The labels cover every value of the selector's type.
bool CoversAll(const std::vector<CaseInfo>& Ranges, TypeDesc* T) {
  int64_t Lo, Hi;
  if (T->IsBoolean()) {
    Lo = 0;
    Hi = 1;
  } else if (T->IsChar()) {
    Lo = 0;
    Hi = 255;
  } else {
    Lo = std::numeric_limits<int32_t>::min();
    Hi = std::numeric_limits<int32_t>::max();
  }
  std::vector<std::pair<int64_t, int64_t>> R;
  R.reserve(Ranges.size());
  for (const CaseInfo& C : Ranges) R.emplace_back(C.Low, C.High);
  std::sort(R.begin(), R.end());
  int64_t Next = Lo;
  for (auto& [L, H] : R) {
    if (L > Next) return false;
    Next = std::max(Next, H + 1);
    if (Next > Hi) return true;
  }
  return Next > Hi;
}

// Identical code at the end of two arms: the words of Shorter equal the last words of Longer.
bool SameTail(const CaseInfo& Shorter, const CaseInfo& Longer) {
  if (Shorter.Size == 0 || Shorter.Size > Longer.Size) return false;
  uint32_t Off = Longer.Addr + Longer.Size - Shorter.Size;
  for (uint32_t I = 0; I < Shorter.Size; ++I)
    if (CodeSeg->Get(Shorter.Addr + I) != CodeSeg->Get(Off + I)) return false;
  // The tail must begin on an instruction of the longer arm.
  uint32_t A = Longer.Addr;
  while (A < Off) A += OpSize(CodeSeg->Get(A));
  if (A != Off) return false;
  // Jumps still waiting for their target look alike whatever they will jump to (a BREAK and a
  // RETURN): code holding one is never shared.
  for (uint32_t I = Shorter.Addr; I < Shorter.Addr + Shorter.Size; I += OpSize(CodeSeg->Get(I))) {
    uint32_t Op = CodeSeg->Get(I);
    if (OPCDesc[Op].ArgCount && CodeSeg->Get(I + 1) == PENDING_ADDR) return false;
  }
  return true;
}

void CaseStatement() {
  NextToken();
  bool Before = Unreachable;
  uint32_t Line = TokLine, Col = TokCol;
  TExprDesc Sel;
  Expression(Sel);
  TypeDesc* ST = Sel.BaseType;
  if (!ST->IsInteger() && !ST->IsBoolean() && !ST->IsChar()) {
    SetTokenPos(Line, Col);
    Error(61);
  }
  PushVal(Sel, CodeEnd());
  uint32_t CaseAddr = CodeEnd();
  GenOPCAdr(OP_CASE, static_cast<int32_t>(CONST_BASE));
  uint32_t IllegalAddr = CodeEnd();
  GenOPC(OP_ILLEGALCASE);
  Expect(TOK_OF, 60);
  std::vector<CaseInfo> Ranges;
  ForwardResolver ToEnd;
  bool AllArmsUnreachable = true;
  size_t ArmNo = 0;
  // The labels of one arm, as written and merged; emptied for each arm so that their memory
  // serves them all.
  std::vector<CaseInfo> Arm, Merged;
  while (Tok != TOK_END && Tok != TOK_ELSE) {
    Arm.clear();
    Merged.clear();
    for (;;) {
      uint32_t LLine = TokLine, LCol = TokCol;
      int32_t Lo = CaseLabel(Sel), Hi = Lo;
      if (Tok == TOK_RANGE) {
        NextToken();
        Hi = CaseLabel(Sel);
        if (Hi < Lo) {
          SetTokenPos(LLine, LCol);
          Warning(9);
          std::swap(Lo, Hi);
        } else if (Hi == Lo) {
          SetTokenPos(LLine, LCol);
          Warning(8);
        }
      }
      auto Overlaps = [&](const CaseInfo& C) { return !(Hi < C.Low || C.High < Lo); };
      if (std::any_of(Ranges.begin(), Ranges.end(), Overlaps) || std::any_of(Arm.begin(), Arm.end(), Overlaps)) {
        SetTokenPos(LLine, LCol);
        Error(62);
      }
      Arm.push_back(CaseInfo{Lo, Hi, 0, 0, 0, ArmNo});
      if (Tok != TOK_COMMA) break;
      NextToken();
    }
    Expect(TOK_COLON, 11);
    // Ranges of the arm that touch become one.
    std::sort(Arm.begin(), Arm.end(), [](const CaseInfo& A, const CaseInfo& B) { return A.Low < B.Low; });
    for (const CaseInfo& C : Arm) {
      if (!Merged.empty() && int64_t(Merged.back().High) + 1 == C.Low)
        Merged.back().High = C.High;
      else
        Merged.push_back(C);
    }
    uint32_t ArmAddr = CodeEnd();
    Unreachable = Before;
    Statement();
    bool ArmU = Unreachable;
    AllArmsUnreachable = AllArmsUnreachable && ArmU;
    uint32_t Size = CodeEnd() - ArmAddr;
    for (CaseInfo& C : Merged) {
      C.Addr = ArmAddr;
      C.Size = Size;
      C.Flags = ArmU ? 1 : 0;
      Ranges.push_back(C);
    }
    ToEnd.AddPending(OP_JMP);
    ExpectSemicolon();
    ++ArmNo;
  }
  bool Covers = CoversAll(Ranges, ST);
  uint32_t Default;
  bool DefaultU;
  if (Tok == TOK_ELSE) {
    NextToken();
    if (Covers) Warning(10);
    Default = CodeEnd();
    Unreachable = Before;
    Statement();
    DefaultU = Unreachable;
    ExpectSemicolon();
  } else {
    Default = Covers ? CaseAddr : IllegalAddr;
    DefaultU = true;
  }
  ToEnd.Resolve(static_cast<int32_t>(CodeEnd()));
  Expect(TOK_END, 10);
  // Arms with the same code share it: the larger arms first, a smaller one whose code equals
  // the tail of a larger one (of another arm) jumps into that tail.
  std::vector<CaseInfo*> BySize;
  BySize.reserve(Ranges.size());
  for (CaseInfo& C : Ranges) BySize.push_back(&C);
  std::stable_sort(BySize.begin(), BySize.end(), [](const CaseInfo* A, const CaseInfo* B) { return A->Size > B->Size; });
  for (size_t I = 0; I < BySize.size(); ++I) {
    for (size_t J = 0; J < I; ++J) {
      CaseInfo* L = BySize[J];
      CaseInfo* S = BySize[I];
      if (L->Arm == S->Arm) continue;
      if (SameTail(*S, *L)) {
        S->Addr = L->Addr + L->Size - S->Size;
        break;
      }
    }
  }
  // The table: count, default, then Low, High and address of each range in ascending order.
  std::sort(Ranges.begin(), Ranges.end(), [](const CaseInfo& A, const CaseInfo& B) { return A.Low < B.Low; });
  uint32_t Count = static_cast<uint32_t>(Ranges.size());
  uint32_t Table = ConstSeg->Alloc(2 + 3 * Count);
  uint32_t W = Count;
  ConstSeg->Put(Table, &W, 1);
  ConstSeg->Put(Table + 1, &Default, 1);
  ConstSeg->AddCodeAdrSlot(Table + 1);
  for (uint32_t I = 0; I < Count; ++I) {
    uint32_t E[3] = {static_cast<uint32_t>(Ranges[I].Low), static_cast<uint32_t>(Ranges[I].High), Ranges[I].Addr};
    ConstSeg->Put(Table + 2 + 3 * I, E, 3);
    ConstSeg->AddCodeAdrSlot(Table + 4 + 3 * I);
  }
  GenOPCAdr(OP_CASE, static_cast<int32_t>(Table), CaseAddr);
  Unreachable = Before || (DefaultU && AllArmsUnreachable);
}

// RETURN [expression]
void ReturnStatement() {
  NextToken();
  if (!CurrentFunc) Error(49);
  FuncEntry* F = CurrentFunc->Func;
  // A copied INLINE body has no RET that would reset the stack: the words that open FOR loops
  // keep there (address, end, step) are dropped before leaving.
  if (F->Flags & SF_INLINE)
    for (LoopDesc* L = CurrentLoop(); L; L = L->Next)
      if (L->Kind == LK_FOR) GenOPCInt(OP_DROP, 3);
  if (F->HasResult() && !F->HasNamedRes()) {
    TypeDesc* RT = static_cast<FuncDesc*>(F->TDesc)->Result;
    TypeDesc* R = Resolve(RT);
    if (!IsScalar(R) && !(F->Flags & SF_INLINE)) GenOPCAdr(OP_A32LOAD + MODE_FP, F->ResultOffset);
    uint32_t Line = TokLine, Col = TokCol;
    TExprDesc V;
    Expression(V);
    if (Compat(RT, V.Type) < 2) {
      SetTokenPos(Line, Col);
      Error(18);
    }
    if (V.IsConst && R->IsString() && V.Str.size() > static_cast<StringDesc*>(R)->Len) {
      SetTokenPos(Line, Col);
      Error(67);
    }
    PushVal(V, CodeEnd());
  }
  CurrentFunc->Returns.AddPending(OP_JMP);
  Unreachable = true;
}

// IGNORE expression
void IgnoreStatement() {
  NextToken();
  TExprDesc V;
  Expression(V);
  if (V.BaseType->IsVoid()) return;
  uint32_t N = IsScalar(V.BaseType) ? V.BaseType->SizeOf() : 1;
  PushVal(V, CodeEnd());
  GenOPCInt(OP_DROP, static_cast<int32_t>(N));
}

}  // namespace

void Statement() {
  NestingGuard Guard(Nesting::Statement);
  if (Unreachable && FuncEntry::FuncActive() && Tok != TOK_SEMI && Tok != TOK_BEGIN) Warning(10);
  switch (Tok) {
    case TOK_IDENT:
    case TOK_PROGRAM: DesignatorStatement(); break;
    case TOK_SEMI: break;
    case TOK_BEGIN:
      NextToken();
      StatementList();
      NextToken();
      break;
    case TOK_IF: {
      BranchGuard B;
      IfStatement();
      break;
    }
    case TOK_WHILE: {
      BranchGuard B;
      WhileStatement();
      break;
    }
    case TOK_REPEAT: {
      BranchGuard B;
      RepeatStatement();
      break;
    }
    case TOK_FOR: {
      BranchGuard B;
      ForStatement();
      break;
    }
    case TOK_CASE: {
      BranchGuard B;
      CaseStatement();
      break;
    }
    case TOK_RETURN: ReturnStatement(); break;
    case TOK_HALT:
      NextToken();
      GenOPC(OP_HALT);
      Unreachable = true;
      break;
    case TOK_IGNORE: IgnoreStatement(); break;
    case TOK_BREAK:
      NextToken();
      LoopBreak();
      if (!Unreachable) CurrentLoop()->ReachableBreak = true;
      Unreachable = true;
      break;
    case TOK_CONTINUE:
      NextToken();
      LoopContinue();
      if (!Unreachable) CurrentLoop()->ReachableContinue = true;
      Unreachable = true;
      break;
    default: Error(7);
  }
  CurrentFrame->TempSize = 0;
}

void StatementList() {
  while (Tok != TOK_END) {
    Statement();
    ExpectSemicolon();
  }
}

namespace {

// Placements follow the code as the pending jumps do: an insertion at or below an
// instruction moves it up; removed words take their instructions with them.
void MovePlacements(int32_t Addr, int32_t Delta) {
  if (!CurrentFunc) return;
  auto Move = [&](uint32_t& P, bool& Gone) {
    if (P == UINT32_MAX) return;
    const int64_t A = P;
    if (Delta > 0) {
      if (A >= Addr) P += uint32_t(Delta);
    } else if (A > Addr) {
      P += uint32_t(Delta);
    } else if (A > int64_t(Addr) + Delta) {
      Gone = true;
    }
  };
  for (ResultPlacement& R : CurrentFunc->Placements) {
    Move(R.Room, R.Gone);
    Move(R.Drop, R.Gone);
  }
}

}  // namespace

void FollowPlacements() { AddCodeMoveListener(&MovePlacements); }

void ResolvePlacements(FunctionContext& Ctx) {
  // From the highest address down: the words inserted for one move none of the others left.
  std::vector<ResultPlacement>& L = Ctx.Placements;
  std::sort(L.begin(), L.end(), [](const ResultPlacement& A, const ResultPlacement& B) { return A.Room > B.Room; });
  for (size_t I = 0; I < L.size(); ++I) {
    ResultPlacement R = L[I];
    if (R.Gone || !R.Var->AddressTaken) continue;
    TLC_CHECK(R.Drop != UINT32_MAX && CodeSeg->At(R.Drop)[0] == OP_DROP && CodeSeg->At(R.Room)[0] == OP_EALOAD_FP,
              "statements");
    // As an assignment of a value: the destination's address, the room, the call, the copy.
    // The destination is the member or element the program wrote, not the variable's start.
    GenOPCInt(OP_STRCPY, R.Len, R.Drop);
    GenOPCAdr(OP_EALOAD_FP, R.Temp, R.Room);
    EmitAdrAt(OP_EALOAD_FP, R.Dest, R.Room);
  }
  L.clear();
}

void CompileAndDiscard() {
  uint32_t Code = CodeEnd();
  uint32_t Ends[DATA_SEGMENT_COUNT];
  for (int I = 0; I < DATA_SEGMENT_COUNT; ++I) Ends[I] = DataSegmentNo(I)->EndAddr();
  bool SavedUnreachable = Unreachable;
  // A BREAK in the discarded statement never runs.
  LoopDesc* Loop = CurrentLoop();
  bool SavedReachableBreak = Loop && Loop->ReachableBreak;
  bool SavedReachableContinue = Loop && Loop->ReachableContinue;
  Statement();
  // The code goes, and with it its pending jumps and line records.
  if (CodeEnd() > Code) DeleteCode(Code, CodeEnd() - Code);
  bool SlotsDropped = false;
  for (int I = 0; I < DATA_SEGMENT_COUNT; ++I) {
    DataSegment* S = DataSegmentNo(I);
    uint32_t End = Ends[I];
    if (S->EndAddr() > End) S->Free(S->EndAddr() - End);
    auto Beyond = [&](uint32_t A) { return A >= End; };
    size_t Before = S->CodeAdrSlots.size() + S->DataAdrSlots.size();
    S->CodeAdrSlots.erase(std::remove_if(S->CodeAdrSlots.begin(), S->CodeAdrSlots.end(), Beyond), S->CodeAdrSlots.end());
    S->DataAdrSlots.erase(std::remove_if(S->DataAdrSlots.begin(), S->DataAdrSlots.end(), Beyond), S->DataAdrSlots.end());
    SlotsDropped = SlotsDropped || Before != S->CodeAdrSlots.size() + S->DataAdrSlots.size();
  }
  if (SlotsDropped) CodeRefsInvalidate();
  // String constants placed by the statement lived in the CONST words just removed.
  StrConstForgetFrom(Ends[1]);
  Unreachable = SavedUnreachable;
  if (Loop) {
    Loop->ReachableBreak = SavedReachableBreak;
    Loop->ReachableContinue = SavedReachableContinue;
  }
}

}  // namespace tlc
