#include "compiler/loops.h"

#include <algorithm>

#include "compiler/check.h"
#include "compiler/messages.h"
#include "compiler/symtab.h"
#include "compiler/types.h"
#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"

namespace tlc {

namespace {

constexpr const char* MOD = "codegen";

// Every live list of pending jumps, so that code moves reach all of them.
std::vector<ForwardResolver*>& Resolvers() {
  static std::vector<ForwardResolver*> R;
  return R;
}

LoopDesc* TOS = nullptr;

// Pending jumps and open loops follow the code movers as one of their listeners.
void FollowCodeMoves() { AddCodeMoveListener(&MovePendingJumps); }

// A loop address for a move: like an entry address it moves when it lies above an insertion
// point (code inserted exactly at the loop's start belongs to its condition); inside deleted
// code it is left where the following code now begins.
void MoveLoopAddr(int32_t& A, int32_t Addr, int32_t Delta) {
  if (A < 0) return;
  if (Delta > 0) {
    if (A > Addr) A += Delta;
  } else if (A > Addr) {
    A += Delta;
  } else if (A > Addr + Delta) {
    A = Addr + Delta + 1;
  }
}

}  // namespace

// ---- Pending jumps ----

namespace {

// Lists of resolvers that went away, kept with their memory: a resolver lives for one
// statement or loop, and there are several per statement.
std::vector<std::vector<FR>>& SpareLists() {
  static std::vector<std::vector<FR>> S;
  return S;
}

}  // namespace

ForwardResolver::ForwardResolver() {
  auto& Spare = SpareLists();
  if (!Spare.empty()) {
    Items.swap(Spare.back());
    Spare.pop_back();
  } else {
    Items.reserve(10);
  }
  Resolvers().push_back(this);
}

ForwardResolver::~ForwardResolver() {
  auto& R = Resolvers();
  R.erase(std::remove(R.begin(), R.end(), this), R.end());
  Items.clear();
  SpareLists().push_back(std::move(Items));
}

void ForwardResolver::AddPending(uint32_t Op) {
  FollowCodeMoves();
  const uint32_t Addr = CodeEnd();
  GenOPCAdr(Op, int32_t(PENDING_ADDR));
  Items.push_back(FR{Op, Addr});
}

void ForwardResolver::Resolve(int32_t Target) {
  for (const FR& R : Items) {
    // The record and its instruction must still agree; anything else would patch other code.
    TLC_CHECK(R.Addr < CodeSeg->GetTop() && CodeSeg->Get(R.Addr) == R.Op && CodeSeg->GetArg(R.Addr) == PENDING_ADDR,
              MOD);
    GenOPCAdr(R.Op, Target, R.Addr);
  }
  Items.clear();
}

void MovePendingJumps(int32_t Addr, int32_t Delta) {
  for (ForwardResolver* R : Resolvers()) {
    auto& V = R->Items;
    if (Delta > 0) {
      for (FR& F : V)
        if (int64_t(F.Addr) >= Addr) F.Addr += uint32_t(Delta);
    } else {
      // The removed words are (Addr + Delta, Addr]; their jumps are gone.
      V.erase(std::remove_if(V.begin(), V.end(),
                             [&](const FR& F) { return int64_t(F.Addr) > Addr + Delta && int64_t(F.Addr) <= Addr; }),
              V.end());
      for (FR& F : V)
        if (int64_t(F.Addr) > Addr) F.Addr += uint32_t(Delta);
    }
  }
  for (LoopDesc* L = TOS; L; L = L->Next) {
    MoveLoopAddr(L->Start, Addr, Delta);
    MoveLoopAddr(L->ContinueAddr, Addr, Delta);
    MoveLoopAddr(L->BreakAddr, Addr, Delta);
  }
}

void ForgetPendingJumps(uint32_t From) {
  for (ForwardResolver* R : Resolvers()) {
    auto& V = R->Items;
    V.erase(std::remove_if(V.begin(), V.end(), [&](const FR& F) { return F.Addr >= From; }), V.end());
  }
}

size_t PendingJumpCount() {
  size_t N = 0;
  for (ForwardResolver* R : Resolvers()) N += R->GetCount();
  return N;
}

// ---- Loops ----

void LoopDesc::Resolve() {
  switch (Kind) {
    case LK_FOR:
    case LK_REPEAT:
      FRContinue.Resolve(ContinueAddr);
      FRBreak.Resolve(BreakAddr);
      break;
    case LK_WHILE: FRBreak.Resolve(BreakAddr); break;
    default: InternalErrorMsg(MOD, "LoopDesc::Resolve: Unknown loop type!");
  }
}

void LoopDesc::CheckEmpty() const {
  TLC_CHECK(FRContinue.GetCount () == 0, MOD);
  TLC_CHECK(FRBreak.GetCount () == 0, MOD);
}

LoopDesc* CurrentLoop() { return TOS; }

void OpenLoop(uint32_t Kind) {
  FollowCodeMoves();
  LoopDesc* L = new LoopDesc();
  L->Next = TOS;
  L->Kind = Kind;
  L->Start = int32_t(CodeEnd());
  TOS = L;
}

void LoopContinue() {
  if (!TOS) Error(76);
  if (TOS->Kind == LK_WHILE)
    GenOPCAdr(OP_JMP, TOS->Start);
  else
    TOS->FRContinue.AddPending(OP_JMP);
}

void LoopBreak() {
  if (!TOS) Error(77);
  TOS->FRBreak.AddPending(OP_JMP);
}

bool LoopHasBreak() {
  TLC_PRECONDITION(TOS != 0, MOD);
  return TOS->FRBreak.GetCount() > 0;
}

void LoopDiscard() {
  TLC_PRECONDITION(TOS != 0, MOD);
  TOS->Discarded = true;
}

void LoopSetContinue(int32_t Addr) {
  TLC_PRECONDITION(TOS != 0, MOD);
  TOS->ContinueAddr = Addr;
}

void CloseLoop() {
  TLC_PRECONDITION(TOS != 0, MOD);
  LoopDesc* L = TOS;
  if (L->Discarded) {
    L->FRContinue.Clear();
    L->FRBreak.Clear();
  } else {
    L->BreakAddr = int32_t(CodeEnd());
    L->Resolve();
  }
  TOS = L->Next;
  L->CheckEmpty();
  delete L;
}

void DoneLoops() {
  while (TOS) {
    LoopDesc* L = TOS;
    TOS = L->Next;
    delete L;
  }
}

// ---- Forward functions ----

ForwardManager* FwdManager = nullptr;

int32_t ForwardManager::Limit() { return CodeAddrLimit; }

int32_t ForwardManager::NewPlaceholder() {
  TLC_CHECK(CodeAddrLimit > int32_t(CODE_MAXSIZE), MOD);
  return CodeAddrLimit--;
}

void ForwardManager::Add(ConstPtrEntry* Const) {
  TypeDesc* T = tlc::Resolve(Const->TDesc);
  TLC_CHECK(T->IsPointer () && IsFuncPtr (T), MOD);
  Consts.push_back(Const);
}

void ForwardManager::Resolve(int32_t Placeholder, int32_t Addr) {
  Consts.erase(std::remove_if(Consts.begin(), Consts.end(),
                              [&](ConstPtrEntry* C) {
                                if (int32_t(C->Value) != Placeholder) return false;
                                C->Value = uint32_t(Addr);
                                return true;
                              }),
               Consts.end());
}

void InitForwardManager() {
  DoneForwardManager();
  FwdManager = new ForwardManager();
  CodeAddrLimit = 2147483647;
  FollowCodeMoves();
}

void DoneForwardManager() {
  delete FwdManager;
  FwdManager = nullptr;
  DoneLoops();
}

void ResolveForwardFunction(int32_t Placeholder, int32_t Addr) {
  ReplaceCodeAdr(Placeholder, Addr);
  if (FwdManager) FwdManager->Resolve(Placeholder, Addr);
}

}  // namespace tlc
