// Symbol table: entries, levels, lookup and the usage checks.
#include "compiler/symtab.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "compiler/check.h"
#include "compiler/FilePoolTable.h"
#include "compiler/listing.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/predefined.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"
#include "compiler/types.h"
#include "compiler/codemove.h"
#include "compiler/declarations.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"

namespace tlc {

LexLevelEntry* Current = nullptr;
ModuleEntry* InternalModule = nullptr;
ModuleEntry* ProgramModule = nullptr;
std::vector<LexLevelEntry*> LevelList;
std::vector<CmdLineConst> CmdLineConsts;

namespace {
std::vector<std::unique_ptr<SymEntry>> Arena;
unsigned ModuleDepth = 0;
unsigned OpenBodies = 0;
// The entry addresses of the levels, by EntryAddress slot. Those from FirstLevelSlot on belong
// to the levels of LevelList; earlier ones to levels of a former compilation that some holder
// still keeps alive (the table is emptied only when no level is left).
std::vector<int32_t> EntryAddrs;
size_t FirstLevelSlot = 0;
size_t LiveLevels = 0;
}  // namespace

EntryAddress::EntryAddress(int32_t Value) : Slot(static_cast<uint32_t>(EntryAddrs.size())) {
  EntryAddrs.push_back(Value);
}

int32_t* EntryAddress::Table() { return EntryAddrs.data(); }

SymEntry* AdoptSym(SymEntry* E) {
  Arena.emplace_back(E);
  return E;
}

void InitSymbols() {
  Current = nullptr;
  InternalModule = ProgramModule = nullptr;
  LevelList.clear();
  LevelList.reserve(1000);
  Arena.clear();
  if (LiveLevels == 0) EntryAddrs.clear();
  FirstLevelSlot = EntryAddrs.size();
  ModuleDepth = 0;
  OpenBodies = 0;
}

void DoneSymbols() {
  InitSymbols();
  CmdLineConsts.clear();
}

// ----- entries -------------------------------------------------------------------------

SymEntry::SymEntry(uint32_t NameIndex, uint32_t Kind, TypeDesc* T)
    : NameIndex(NameIndex), FileIndex(CurrentFileIndex()), Line(TokLine), Kind(Kind), TDesc(T) {}

std::string SymEntry::Name() const { return GetName(NameIndex); }

void DataEntry::MarkWritten() { Flags |= SF_WRITTEN; }
void DataEntry::MarkRead() { Flags |= SF_READ; }

uint32_t* MemDataEntry::GetImage() {
  TLC_PRECONDITION(Location != vsStack, "symtab");
  return FindDataAdr(static_cast<uint32_t>(Address));
}

namespace {
DataSegment* SegmentOf(Location L) {
  switch (L) {
    case vsStatic: return DataSeg;
    case vsConst: return ConstSeg;
    case vsRomPersistent: return RomPerSeg;
    case vsRamPersistent: return RamPerSeg;
    default: return nullptr;
  }
}
}  // namespace

void MemDataEntry::Allocate(const uint32_t* Src) {
  uint32_t Size = TDesc->SizeOf();
  if (Location == vsStack) {
    TLC_PRECONDITION(Src == nullptr, "symtab");
    Address = CurrentFrame->AllocVar(static_cast<int32_t>(Size));
    return;
  }
  DataSegment* Seg = SegmentOf(Location);
  Address = static_cast<int32_t>(Src ? Seg->Append(Src, Size) : AllocZeroed(Seg, TDesc));
}

void MemDataEntry::MarkWritten() {
  if (Flags & SF_FORVAR) Warning(16);
  Flags |= SF_WRITTEN;
}

void MemDataEntry::MarkRead() {
  bool Quiet = IsConst() || Owner != Current || IsParam() || Location == vsRomPersistent ||
               Location == vsRamPersistent || (Flags & SF_WRITTEN);
  if (!Quiet) {
    Warning(4, Name().c_str());
    Flags |= SF_UNINIT_REPORTED | SF_WRITTEN;
  }
  Flags |= SF_READ;
}

// ----- tables and levels ----------------------------------------------------------------

namespace {
size_t SlotOf(uint32_t NameIndex, size_t Mask) { return (NameIndex * 0x9E3779B1u >> 7) & Mask; }
}  // namespace

SymEntry* SymTab::Find(uint32_t NameIndex) const {
  if (Slots.empty()) return nullptr;
  const size_t Mask = Slots.size() - 1;
  for (size_t I = SlotOf(NameIndex, Mask);; I = (I + 1) & Mask) {
    const Slot& S = Slots[I];
    if (!S.Entry) return nullptr;
    if (S.NameIndex == NameIndex) return S.Entry;
  }
}

SymEntry* SymTab::Insert(SymEntry* New) {
  if (SymEntry* Old = Find(New->NameIndex)) return Old;
  if ((Used + 1) * 2 > Slots.size()) Grow();
  const size_t Mask = Slots.size() - 1;
  size_t I = SlotOf(New->NameIndex, Mask);
  while (Slots[I].Entry) I = (I + 1) & Mask;
  Slots[I] = Slot{New->NameIndex, New};
  ++Used;
  New->Owner = Owner;
  return nullptr;
}

void SymTab::Grow() {
  std::vector<Slot> Old(Slots.empty() ? 8 : Slots.size() * 2, Slot{0, nullptr});
  Old.swap(Slots);
  const size_t Mask = Slots.size() - 1;
  for (const Slot& S : Old) {
    if (!S.Entry) continue;
    size_t I = SlotOf(S.NameIndex, Mask);
    while (Slots[I].Entry) I = (I + 1) & Mask;
    Slots[I] = S;
  }
}

void SymTab::Traverse(std::vector<SymEntry*>& Out) const {
  // The texts are looked up once; the pool does not grow while they are sorted. Names are
  // distinct within a table, so the byte-wise order is total.
  std::vector<std::pair<const char*, SymEntry*>> Named;
  Named.reserve(Used);
  for (const Slot& S : Slots)
    if (S.Entry) Named.emplace_back(GetName(S.NameIndex), S.Entry);
  std::sort(Named.begin(), Named.end(), [](const auto& A, const auto& B) { return std::strcmp(A.first, B.first) < 0; });
  Out.reserve(Out.size() + Named.size());
  for (const auto& N : Named) Out.push_back(N.second);
}

LexLevelEntry::LexLevelEntry(uint32_t NameIndex, uint32_t Kind) : SymEntry(NameIndex, Kind, nullptr) {
  LevelList.push_back(this);
  ++LiveLevels;
}

LexLevelEntry::~LexLevelEntry() { --LiveLevels; }

void LexLevelEntry::Open() {
  TLC_CHECK(Parent == nullptr, "symtab");
  Parent = Current;
  Current = this;
}

void LexLevelEntry::Close() {
  TLC_CHECK(Current == this, "symtab");
  Current = Parent;
  Parent = nullptr;
}

void ModuleEntry::Open() {
  if (ModuleDepth + 1 > MAX_MODULE_DEPTH) Error(98);
  ++ModuleDepth;
  LexLevelEntry::Open();
}

void ModuleEntry::Close() {
  LexLevelEntry::Close();
  --ModuleDepth;
}

FuncEntry::FuncEntry(uint32_t NameIndex, FuncDesc* T, int32_t FuncNo)
    : LexLevelEntry(NameIndex, SK_LEVEL | SK_FUNC), FuncNo(FuncNo) {
  TDesc = T;
}

bool FuncEntry::HasResult() const { return TDesc && static_cast<FuncDesc*>(TDesc)->Result != nullptr; }

void FuncEntry::AssignParamOffsets() {
  auto* Sig = static_cast<FuncDesc*>(TDesc);
  FrameDesc Params;
  Params.InitParams();
  for (auto It = Sig->Params.rbegin(); It != Sig->Params.rend(); ++It) {
    auto* P = static_cast<MemDataEntry*>(*It);
    uint32_t Size = P->IsRefParam() ? P->TDesc->SizeAsRefParam() : P->TDesc->SizeAsValParam();
    P->Address = Params.AllocParam(static_cast<int32_t>(Size));
    Insert(this, P);
  }
  if (Sig->Result) ResultOffset = Params.AllocParam(1);
}

void FuncEntry::DeclareNamedResult(uint32_t NameIndex) {
  if (SymEntry* Old = FindLocal(this, NameIndex))
    Error(21, Old->Name().c_str(), DeclFileName(Old).c_str(), Old->Line);
  TypeDesc* T = static_cast<FuncDesc*>(TDesc)->Result;
  TypeDesc* R = Resolve(T);
  MemDataEntry* E;
  if (R->IsElementary() && !R->IsString()) {
    E = NewSym(new ValParamEntry(NameIndex, T));
    E->Flags |= SF_READ;
  } else {
    E = NewSym(new RefParamEntry(NameIndex, T));
    E->Flags |= SF_OUTPUT;
  }
  E->Address = ResultOffset;
  Insert(this, E);
  NamedResult = E;
}

bool FuncEntry::FuncActive() { return OpenBodies > 0; }

void FuncEntry::OpenBody() {
  Open();
  SavedFrame = CurrentFrame;
  CurrentFrame = new FrameDesc();
  ++OpenBodies;
}

void FuncEntry::CloseBody() {
  FrameSize = static_cast<uint32_t>(CurrentFrame->GetSize());
  delete CurrentFrame;
  CurrentFrame = SavedFrame;
  SavedFrame = nullptr;
  --OpenBodies;
  Close();
}

// ----- command-line constants ------------------------------------------------------------

void DefineBoolConst(const std::string& Name, bool Value) { CmdLineConsts.push_back({Name, 0, Value ? 1 : 0, ""}); }
void DefineIntConst(const std::string& Name, int32_t Value) { CmdLineConsts.push_back({Name, 1, Value, ""}); }
void DefineStrConst(const std::string& Name, const std::string& Text) {
  CmdLineConsts.push_back({Name, 2, -1, Text});
}

// ----- lookup and insertion --------------------------------------------------------------

SymEntry* FindLocal(LexLevelEntry* Level, uint32_t NameIndex) { return Level->Table.Find(NameIndex); }

SymEntry* FindLocalType(LexLevelEntry* Level, uint32_t NameIndex) {
  SymEntry* Sym = Level->TypeTable.Find(NameIndex);
  TLC_CHECK(Sym == nullptr || Sym->IsType(), "symtab");
  return Sym;
}

SymEntry* Find(uint32_t NameIndex) {
  for (LexLevelEntry* L = Current; L; L = L->Parent)
    if (SymEntry* E = FindLocal(L, NameIndex)) return E;
  return nullptr;
}

SymEntry* FindType(uint32_t NameIndex) {
  for (LexLevelEntry* L = Current; L; L = L->Parent)
    if (SymEntry* E = FindLocalType(L, NameIndex)) return E;
  return nullptr;
}

bool IsDefined(uint32_t NameIndex) { return Find(NameIndex) || FindType(NameIndex); }

std::string DeclFileName(const SymEntry* E) {
  if (E->FileIndex >= FilePool.Count()) return std::string();
  const std::string N = FilePool.GetName(E->FileIndex);
  size_t P = N.find_last_of("/\\");
  return P == std::string::npos ? N : N.substr(P + 1);
}

namespace {
void InsertInto(LexLevelEntry* Level, SymTab& Tab, SymEntry* E) {
  if (Level->PrivateMode) E->Flags |= SF_PRIVATE;
  if (SymEntry* Old = Tab.Insert(E)) DuplicateIdentifier(E->Name(), Old);
}
}  // namespace

void Insert(LexLevelEntry* Level, SymEntry* E) { InsertInto(Level, Level->Table, E); }
void InsertType(LexLevelEntry* Level, SymEntry* E) { InsertInto(Level, Level->TypeTable, E); }

void CheckAccess(SymEntry* E) {
  if (!(E->Flags & SF_PRIVATE)) return;
  for (LexLevelEntry* L = Current; L; L = L->Parent)
    if (L == E->Owner) return;
  Error(100);
}

std::string QualifiedName(const SymEntry* E) {
  std::string Name = E->Name();
  for (const LexLevelEntry* L = E->Owner; L && L != ProgramModule && L != InternalModule; L = L->Owner) {
    if (!L->IsModule()) break;
    Name = L->Name() + "." + Name;
  }
  return Name;
}

// ----- reachability and usage checks -------------------------------------------------------

namespace {

void MarkUsed(FuncEntry* F) {
  std::vector<FuncEntry*> Work{F};
  while (!Work.empty()) {
    FuncEntry* G = Work.back();
    Work.pop_back();
    if (G->Flags & SF_USED) continue;
    G->Flags |= SF_USED;
    for (FuncEntry* C : G->Calls) Work.push_back(C);
  }
}

// The function whose body is being compiled, if any.
FuncEntry* CurrentFunction() {
  for (LexLevelEntry* L = Current; L; L = L->Parent)
    if (L->IsFunc()) return static_cast<FuncEntry*>(L);
  return nullptr;
}

void WarnEntry(unsigned No, const SymEntry* E, bool Qualified) {
  Warning(No, (Qualified ? QualifiedName(E) : E->Name()).c_str());
}

void CheckEntry(SymEntry* E, bool Qualified) {
  uint32_t F = E->Flags;
  bool NoRef = F & SF_NOREF;
  if (E->IsValParam()) {
    TypeDesc* T = Resolve(E->TDesc);
    if (T && T->IsString() && !(F & (SF_NOREF | SF_NOCONST | SF_WRITTEN))) WarnEntry(2, E, Qualified);
    if (!NoRef && !(F & SF_READ)) WarnEntry(1, E, Qualified);
  } else if (E->IsRefParam()) {
    TLC_CHECK(FuncEntry::FuncActive(), "symtab");
    if (F & (SF_INPUT | SF_OUTPUT)) {
      if ((F & SF_INPUT) && !(F & SF_READ)) WarnEntry(1, E, Qualified);
      if ((F & SF_OUTPUT) && !(F & SF_WRITTEN)) WarnEntry(7, E, Qualified);
    } else {
      if (!(F & (SF_NOREF | SF_READ | SF_WRITTEN))) WarnEntry(1, E, Qualified);
      if (!(F & (SF_NOREF | SF_WRITTEN))) WarnEntry(7, E, Qualified);
    }
  } else if (E->IsVar()) {
    if (!NoRef && !(F & SF_READ)) WarnEntry((F & SF_WRITTEN) ? 5 : 3, E, Qualified);
  } else if (E->IsData() && E->IsConst()) {
    if (!NoRef && !(F & SF_READ)) WarnEntry(6, E, Qualified);
  }
}

}  // namespace

void MarkCalled(FuncEntry* Func) {
  FuncEntry* Caller = CurrentFunction();
  if (Caller && !(Caller->Kind & SK_SIGNAL)) {
    Caller->Calls.push_back(Func);
    if (Caller->Flags & SF_USED) MarkUsed(Func);
  } else {
    MarkUsed(Func);
  }
}

void ExpandInline(FuncEntry* Func) {
  uint32_t Count = Func->CodeSize - (Func->HasResult() ? 6u : 4u);
  // The copy's locals go into a temporary of their own, so that they share no word with the
  // statement's other temporaries (a result or a call address still waiting on them). On a
  // stack that grows down the function's locals lie at -FrameSize..-1 and the temporary at
  // Temp..Temp+FrameSize-1; on one that grows up at 1..FrameSize and Temp..Temp+FrameSize-1.
  const int32_t Size = static_cast<int32_t>(Func->FrameSize);
  int32_t Temp = CurrentFrame->AllocTemp(Size);
  int32_t Offset = Settings.CurrentTarget->StackDown ? Temp + Size : Temp - 1;
  CopyCode(static_cast<uint32_t>(Func->EntryAddr) + 2, Count, Offset);
  Func->Flags |= SF_EXPANDED;
}

// Both go through the table of entry addresses rather than the level objects (see
// EntryAddress): its slots from FirstLevelSlot on are those of the levels in LevelList.
void MoveFuncAddr(int32_t Addr, int32_t Delta) {
  // The addresses that move are those in [Lo, CodeAddrLimit), Lo the larger of Addr + 1 and 0:
  // one unsigned comparison each, and no branch, so that the loop runs on whole vectors.
  const int64_t Lo = std::max<int64_t>(int64_t(Addr) + 1, 0);
  if (Lo >= CodeAddrLimit) return;
  const uint32_t Base = uint32_t(Lo), Span = uint32_t(CodeAddrLimit - Lo), Step = uint32_t(Delta);
  const auto Move = [=](int32_t& A) {
    const uint32_t V = uint32_t(A);
    A = int32_t(V + (V - Base < Span ? Step : 0u));
  };
  int32_t* P = EntryAddrs.data() + FirstLevelSlot;
  int32_t* const End = EntryAddrs.data() + EntryAddrs.size();
  for (; End - P >= 8; P += 8)
    for (int K = 0; K < 8; ++K) Move(P[K]);
  for (; P != End; ++P) Move(*P);
}

void CutFuncAddr(const CodeCuts& Cuts) {
  for (size_t I = FirstLevelSlot; I < EntryAddrs.size(); ++I)
    if (EntryAddrs[I] >= 0 && EntryAddrs[I] < CodeAddrLimit) EntryAddrs[I] = Cuts.Shift(EntryAddrs[I]);
}

void CallModuleInits() {
  for (LexLevelEntry* L : LevelList)
    if (L->IsModule() && L != ProgramModule && L != InternalModule && L->EntryAddr >= 0)
      GenOPCAdr(OP_CALL_IMM, L->EntryAddr);
}

void CheckLevel(LexLevelEntry* Level, bool Qualified) {
  std::vector<SymEntry*> Entries;
  Level->Table.Traverse(Entries);
  bool OnlyPrivate = Level->IsModule() && !Qualified;
  bool OnlyPublic = Level->IsModule() && Qualified;
  for (SymEntry* E : Entries) {
    if (OnlyPrivate && !(E->Flags & SF_PRIVATE)) continue;
    if (OnlyPublic && (E->Flags & SF_PRIVATE)) continue;
    CheckEntry(E, Qualified);
  }
}

namespace {

// Removes the code of the listed functions. Disjoint bodies (the normal case) go in one pass;
// overlapping ones one by one at their current addresses.
void RemoveFunctionCode(std::vector<FuncEntry*>& Funcs) {
  std::vector<CodeRange> Ranges;
  for (FuncEntry* F : Funcs) Ranges.push_back(CodeRange{static_cast<uint32_t>(F->EntryAddr), F->CodeSize});
  std::vector<CodeRange> Sorted = Ranges;
  std::sort(Sorted.begin(), Sorted.end(), [](const CodeRange& A, const CodeRange& B) { return A.Addr < B.Addr; });
  bool Disjoint = true;
  for (size_t I = 1; I < Sorted.size(); ++I)
    Disjoint = Disjoint && uint64_t(Sorted[I - 1].Addr) + Sorted[I - 1].Count <= Sorted[I].Addr;
  if (Disjoint) {
    DeleteCodeRanges(std::move(Ranges));
  } else {
    for (FuncEntry* F : Funcs) DeleteCode(static_cast<uint32_t>(F->EntryAddr), F->CodeSize);
  }
  Funcs.clear();
}

}  // namespace

void CheckProgram() {
  // Code nobody calls (or whose every use was expanded inline) is removed, all of it in one go
  // at the end: removing it function by function costs time in proportion to all the code
  // behind each. The first message shown lists the current line with the end of the code,
  // so what was found before it is removed first.
  std::vector<FuncEntry*> UnusedCode;
  const unsigned ShownBefore = WarningsShown();
  auto BeforeMessage = [&] {
    if (!UnusedCode.empty() && ListingOpen() && WarningsShown() == ShownBefore) RemoveFunctionCode(UnusedCode);
  };
  for (LexLevelEntry* L : LevelList) {
    if (L->IsFunc()) {
      auto* F = static_cast<FuncEntry*>(L);
      if (F->FuncNo != 0 || (F->Flags & SF_CODE_REMOVED)) continue;
      if (F->Flags & SF_FORWARD) {
        BeforeMessage();
        Error(73, QualifiedName(F).c_str());
      }
      bool NoRef = F->Flags & SF_F_NOREF;
      bool Unused = !(F->Flags & SF_USED);
      // An INLINE function whose address is used is called through that address: its code
      // stays and counts as called, like that of any other function.
      bool Inline = !Unused && (F->Flags & SF_INLINE) && !F->AddressUsed;
      if (Unused || Inline) {
        if (!NoRef && (Unused || !(F->Flags & SF_EXPANDED))) {
          BeforeMessage();
          Warning(0, QualifiedName(F).c_str());
        }
        if ((Settings.OptimizeSteps & 0x1) && F->EntryAddr >= 0 && F->EntryAddr < CodeAddrLimit && F->CodeSize > 0) {
          UnusedCode.push_back(F);
          F->Flags |= SF_CODE_REMOVED;
        }
      }
    } else if (L->IsModule()) {
      if (L != InternalModule) {
        // The check's warnings list the current line too.
        BeforeMessage();
        CheckLevel(L, true);
      }
    } else {
      InternalError();
    }
  }
  RemoveFunctionCode(UnusedCode);
}

}  // namespace tlc
