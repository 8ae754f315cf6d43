#include "compiler/codemove.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "compiler/check.h"
#include "compiler/FilePoolTable.h"
#include "compiler/LineIndexTable.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/signals.h"

namespace tlc {

int32_t CodeAddrLimit = 2147483647;
CodeGenLinks CodeLinks;

namespace {

constexpr const char* MOD = "codegen";

// One place that holds a code address: an instruction argument (Kind 0, Loc = the
// instruction's address) or a slot of a data segment (Kind 1 + the segment's number, Loc = the
// slot's data address). Slot: where the reference stands in its list of the index.
struct Ref {
  uint8_t Kind;
  uint32_t Loc;
  uint32_t Slot = 0;
};

// The references by the code address they hold. Those inside the code's range stand in lists
// of 64 addresses each, in no particular order: a reference is entered and taken out in a few
// steps (most instructions that refer to code are written, forgotten and written again while
// their statement is compiled), and the few searches by value (code inserted or removed, a
// placeholder resolved) read only the lists they reach and sort what they find. Placeholders
// (pending jumps below 0, FORWARD functions above the range) stay in an ordered set.
class RefsByValue {
 public:
  using Entry = std::pair<int32_t, uint32_t>;  // (code address held, id)

  void Clear() {
    for (uint32_t B = 0; B < Used; ++B) Lists[B].clear();
    Used = 0;
    Outside.clear();
  }
  void Release() {
    Lists = {};
    Used = 0;
    Outside.clear();
  }
  void Enter(std::vector<Ref>& Refs, int32_t V, uint32_t Id) {
    if (!InRange(V)) {
      Outside.emplace(V, Id);
      return;
    }
    const uint32_t B = uint32_t(V) >> SHIFT;
    if (Lists.empty()) Lists.resize((CODE_MAXSIZE >> SHIFT) + 1);
    Used = std::max(Used, B + 1);
    std::vector<Entry>& L = Lists[B];
    // A list holds some sixteen references when the code is dense with jumps: room for
    // them at once rather than four growths.
    if (L.capacity() == 0) L.reserve(16);
    Refs[Id].Slot = uint32_t(L.size());
    L.emplace_back(V, Id);
  }
  // Takes (V, Id) out; false when it is not there.
  bool Leave(std::vector<Ref>& Refs, int32_t V, uint32_t Id) {
    if (!InRange(V)) return Outside.erase({V, Id}) != 0;
    const uint32_t B = uint32_t(V) >> SHIFT;
    if (B >= Used) return false;
    std::vector<Entry>& L = Lists[B];
    size_t At = Refs[Id].Slot;
    if (At >= L.size() || L[At] != Entry{V, Id}) {
      At = size_t(std::find(L.begin(), L.end(), Entry{V, Id}) - L.begin());
      if (At == L.size()) return false;
    }
    if (At + 1 != L.size()) {
      L[At] = L.back();
      Refs[L[At].second].Slot = uint32_t(At);
    }
    L.pop_back();
    return true;
  }
  // The entries holding a value in [Lo, Hi], in ascending order.
  std::vector<Entry> In(int32_t Lo, int32_t Hi) const {
    std::vector<Entry> Out;
    if (Lo > Hi) return Out;
    for (auto It = Outside.lower_bound({Lo, 0u}); It != Outside.end() && It->first <= Hi; ++It) Out.push_back(*It);
    const int64_t From = std::max<int64_t>(Lo, 0), To = std::min<int64_t>(Hi, CODE_MAXSIZE);
    if (From <= To) {
      const uint32_t Last = std::min<uint32_t>(uint32_t(To) >> SHIFT, Used ? Used - 1 : 0);
      for (uint32_t B = uint32_t(From) >> SHIFT; B < Used && B <= Last; ++B)
        for (const Entry& E : Lists[B])
          if (E.first >= Lo && E.first <= Hi) Out.push_back(E);
    }
    std::sort(Out.begin(), Out.end());
    return Out;
  }
  // Every entry, in no particular order.
  template <class Fn>
  void ForEach(Fn&& F) const {
    for (uint32_t B = 0; B < Used; ++B)
      for (const Entry& E : Lists[B]) F(E);
    for (const Entry& E : Outside) F(E);
  }

 private:
  static constexpr unsigned SHIFT = 6;
  static bool InRange(int32_t V) { return V >= 0 && uint32_t(V) <= CODE_MAXSIZE; }
  std::vector<std::vector<Entry>> Lists;
  uint32_t Used = 0;  // lists that may hold entries
  std::set<Entry> Outside;
};

struct RefIndex {
  bool Valid = true;
  std::vector<Ref> Refs;
  std::vector<uint32_t> FreeIds;
  std::vector<std::pair<uint32_t, uint32_t>> Instrs;  // (position, id), ascending positions
  RefsByValue ByValue;

  void Clear() {
    Refs.clear();
    FreeIds.clear();
    Instrs.clear();
    ByValue.Clear();
  }
  // Clear, with the memory given back.
  void Release() {
    Refs = {};
    FreeIds = {};
    Instrs = {};
    ByValue.Release();
  }

  uint32_t* Word(uint32_t Id) const {
    const Ref& R = Refs[Id];
    if (R.Kind == 0) return CodeSeg->At(R.Loc + 1);
    return DataSegmentNo(R.Kind - 1)->At(R.Loc);
  }
  int32_t Value(uint32_t Id) const { return int32_t(*Word(Id)); }

  void Enter(int32_t V, uint32_t Id) { ByValue.Enter(Refs, V, Id); }
  void Leave(int32_t V, uint32_t Id) { ByValue.Leave(Refs, V, Id); }

  uint32_t NewRef(uint8_t Kind, uint32_t Loc) {
    uint32_t Id;
    if (!FreeIds.empty()) {
      Id = FreeIds.back();
      FreeIds.pop_back();
      Refs[Id] = Ref{Kind, Loc};
    } else {
      Id = uint32_t(Refs.size());
      Refs.push_back(Ref{Kind, Loc});
    }
    Enter(Value(Id), Id);
    return Id;
  }

  void AddInstr(uint32_t Pos) {
    uint32_t Id = NewRef(0, Pos);
    if (Instrs.empty() || Instrs.back().first < Pos) {
      Instrs.emplace_back(Pos, Id);
    } else {
      auto It = std::lower_bound(Instrs.begin(), Instrs.end(), std::make_pair(Pos, 0u));
      Instrs.insert(It, {Pos, Id});
    }
  }

  void Release(uint32_t Id) {
    Leave(Value(Id), Id);
    FreeIds.push_back(Id);
  }

  // Sets the code address held by reference Id, in its word and in the index.
  void SetValue(uint32_t Id, int32_t Old, int32_t New) {
    *Word(Id) = uint32_t(New);
    Leave(Old, Id);
    Enter(New, Id);
  }

  void Rebuild() {
    Clear();
    Valid = true;
    if (!CodeSeg) return;
    const uint32_t Top = CodeSeg->GetTop();
    for (uint32_t IP = 0; IP < Top;) {
      uint32_t Op = CodeSeg->Get(IP);
      TLC_CHECK(Op < OPC_COUNT, MOD);
      if (RefKind(Op) == REF_CODE && OPCDesc[Op].ArgCount && IP + 1 < Top) AddInstr(IP);
      IP += OpSize(Op);
    }
    for (int S = 0; S < DATA_SEGMENT_COUNT; ++S)
      for (uint32_t Slot : DataSegmentNo(S)->CodeAdrSlots) NewRef(uint8_t(S + 1), Slot);
  }

  void EnsureValid() {
    if (!Valid) Rebuild();
  }

  // Range of Instrs with positions in [Lo, Hi).
  std::pair<size_t, size_t> InstrRange(uint32_t Lo, uint32_t Hi) const {
    auto B = std::lower_bound(Instrs.begin(), Instrs.end(), std::make_pair(Lo, 0u));
    auto E = std::lower_bound(B, Instrs.end(), std::make_pair(Hi, 0u));
    return {size_t(B - Instrs.begin()), size_t(E - Instrs.begin())};
  }

  void ForgetInstrs(uint32_t Lo, uint32_t Hi) {
    auto [B, E] = InstrRange(Lo, Hi);
    for (size_t i = B; i < E; ++i) Release(Instrs[i].second);
    Instrs.erase(Instrs.begin() + B, Instrs.begin() + E);
  }

  void ShiftPositions(uint32_t From, int32_t Delta) {
    auto B = std::lower_bound(Instrs.begin(), Instrs.end(), std::make_pair(From, 0u));
    for (auto It = B; It != Instrs.end(); ++It) {
      It->first += uint32_t(Delta);
      Refs[It->second].Loc = It->first;
    }
  }

  // The references holding a value in [Lo, Hi], in ascending order.
  std::vector<std::pair<int32_t, uint32_t>> ValuesIn(int32_t Lo, int32_t Hi) const { return ByValue.In(Lo, Hi); }

};

RefIndex Index;

// A code address that follows the code: one inside the code segment's range (up to its end),
// for an instruction argument also not above the forward manager's limit. Placeholders of
// pending jumps (negative) and of FORWARD functions (above the limit) stay as they are.
std::vector<CodeMoveListener>& Listeners() {
  static std::vector<CodeMoveListener> L;
  return L;
}

// Function and module entry addresses in the code above Addr move by Delta, then every
// listener follows.
void MoveEntries(int32_t Addr, int32_t Delta) {
  if (CodeLinks.MoveFuncAddr)
    CodeLinks.MoveFuncAddr(Addr, Delta);
  else
    MoveFuncAddr(Addr, Delta);
  for (CodeMoveListener L : Listeners()) L(Addr, Delta);
}

// The same for several ranges removed at once: the symbol table's entries in one pass, any
// other holder gets the removals one by one, each as DeleteCode announces it.
void CutEntries(const CodeCuts& Cuts) {
  auto OneByOne = [&](void (*Moved)(int32_t, int32_t)) {
    for (const CodeRange& T : Cuts.OneByOne()) Moved(int32_t(T.Addr + T.Count) - 1, -int32_t(T.Count));
  };
  if (CodeLinks.MoveFuncAddr)
    OneByOne(CodeLinks.MoveFuncAddr);
  else
    CutFuncAddr(Cuts);
  for (CodeMoveListener L : Listeners()) OneByOne(L);
}

bool MovesWithCode(const Ref& R, int32_t Value) {
  if (Value < 0 || uint32_t(Value) > CODE_MAXSIZE) return false;
  return R.Kind != 0 || Value <= CodeAddrLimit;
}

int32_t HighestMoving() { return std::min<int32_t>(CodeAddrLimit, int32_t(CODE_MAXSIZE)); }

// Drops the listed code-address slots (segment number, data address) from their segments'
// lists.
void DropSlots(const std::vector<std::pair<int, uint32_t>>& Dropped) {
  for (int S = 0; S < DATA_SEGMENT_COUNT; ++S) {
    std::vector<uint32_t> Gone;
    for (auto& [Seg, Loc] : Dropped)
      if (Seg == S) Gone.push_back(Loc);
    if (Gone.empty()) continue;
    std::sort(Gone.begin(), Gone.end());
    auto& Slots = DataSegmentNo(S)->CodeAdrSlots;
    Slots.erase(std::remove_if(Slots.begin(), Slots.end(),
                               [&](uint32_t L) { return std::binary_search(Gone.begin(), Gone.end(), L); }),
                Slots.end());
  }
}

}  // namespace

CodeCuts::CodeCuts(const std::vector<CodeRange>& InGivenOrder) {
  std::vector<size_t> ByAddr(InGivenOrder.size());
  for (size_t I = 0; I < ByAddr.size(); ++I) ByAddr[I] = I;
  std::sort(ByAddr.begin(), ByAddr.end(),
            [&](size_t A, size_t B) { return InGivenOrder[A].Addr < InGivenOrder[B].Addr; });
  std::vector<size_t> Rank(ByAddr.size());  // given place -> place by address
  int64_t Sum = 0;
  for (size_t K = 0; K < ByAddr.size(); ++K) {
    const CodeRange& C = InGivenOrder[ByAddr[K]];
    TLC_PRECONDITION(Ends.empty() || int64_t(C.Addr) >= Ends.back(), MOD);
    Rank[ByAddr[K]] = K;
    List.push_back(C);
    Sums.push_back(Sum);
    Ends.push_back(int64_t(C.Addr) + C.Count);
    Sum += C.Count;
  }
  Sums.push_back(Sum);
  // The words removed below each range before its turn, from a Fenwick tree over the ranges
  // by address filled in the given order.
  Before.resize(List.size());
  std::vector<int64_t> Tree(List.size() + 1, 0);
  for (size_t G = 0; G < InGivenOrder.size(); ++G) {
    const size_t K = Rank[G];
    int64_t Below = 0;
    for (size_t I = K; I > 0; I -= I & (~I + 1)) Below += Tree[I];
    Before[K] = int32_t(Below);
    for (size_t I = K + 1; I < Tree.size(); I += I & (~I + 1)) Tree[I] += List[K].Count;
    Turns.push_back(CodeRange{uint32_t(List[K].Addr - Before[K]), List[K].Count});
  }
}

size_t CodeCuts::Above(int32_t V) const {
  return size_t(std::upper_bound(Ends.begin(), Ends.end(), int64_t(V)) - Ends.begin());
}

int32_t CodeCuts::RemovedBelow(int32_t V) const { return int32_t(Sums[Above(V)]); }

bool CodeCuts::Removed(int32_t V) const {
  const size_t K = Above(V);
  return K < List.size() && int64_t(V) >= int64_t(List[K].Addr);
}

size_t CodeCuts::RangeOf(int32_t V) const {
  TLC_PRECONDITION(Removed(V), MOD);
  return Above(V);
}

int32_t CodeCuts::Shift(int32_t V) const {
  const size_t K = Above(V);
  if (K < List.size() && int64_t(V) > int64_t(List[K].Addr)) {
    // Its own removal leaves the number as it is, which then names later code: the moves that
    // follow depend on their order, so they are made one by one.
    for (const CodeRange& T : Turns)
      if (int64_t(V) >= int64_t(T.Addr) + T.Count) V -= int32_t(T.Count);
    return V;
  }
  return int32_t(int64_t(V) - Sums[K]);
}

int32_t CodeCuts::Follow(int32_t V) const {
  const size_t K = Above(V);
  if (K < List.size() && int64_t(V) >= int64_t(List[K].Addr)) return int32_t(int64_t(List[K].Addr) - Sums[K]);
  return int32_t(int64_t(V) - Sums[K]);
}

void AddCodeMoveListener(CodeMoveListener L) {
  TLC_PRECONDITION(L != nullptr, MOD);
  auto& V = Listeners();
  if (std::find(V.begin(), V.end(), L) == V.end()) V.push_back(L);
}

void CodeRefsReset() {
  Index.Clear();
  Index.Valid = true;
}

void CodeRefsInvalidate() {
  Index.Clear();
  Index.Valid = false;
}

void CodeRefsRelease() {
  Index.Release();
  Index.Valid = false;
}

void CodeRefsShiftPositions(uint32_t From, int32_t Delta) {
  if (Index.Valid) Index.ShiftPositions(From, Delta);
}

void CodeRefsForget(uint32_t Addr, uint32_t Count) {
  if (!Index.Valid || Count == 0) return;
  // An instruction starting one word earlier has its argument in the overwritten words.
  Index.ForgetInstrs(Addr > 0 ? Addr - 1 : 0, Addr + Count);
}

void CodeRefsNoteInstr(uint32_t Addr, uint32_t Op) {
  if (Index.Valid && RefKind(Op) == REF_CODE && OPCDesc[Op].ArgCount) Index.AddInstr(Addr);
}

void CodeRefsNoteSlot(DataSegment* Seg, uint32_t Addr) {
  if (!Index.Valid) return;
  for (int S = 0; S < DATA_SEGMENT_COUNT; ++S)
    if (DataSegmentNo(S) == Seg) {
      Index.NewRef(uint8_t(S + 1), Addr);
      return;
    }
}

void CodeRefsSlotChanged(DataSegment* Seg, uint32_t Addr, int32_t Old) {
  if (!Index.Valid) return;
  for (auto [Value, Id] : Index.ValuesIn(Old, Old)) {
    const Ref& R = Index.Refs[Id];
    if (R.Kind != 0 && DataSegmentNo(R.Kind - 1) == Seg && R.Loc == Addr) {
      Index.Leave(Value, Id);
      Index.Enter(Index.Value(Id), Id);
      return;
    }
  }
}

bool CodeRefsVerify() {
  if (!Index.Valid) return true;
  auto Snapshot = [](const RefIndex& X) {
    std::vector<std::tuple<int32_t, uint8_t, uint32_t>> V;
    bool Stale = false;
    X.ByValue.ForEach([&](const RefsByValue::Entry& E) {
      if (E.first != X.Value(E.second)) Stale = true;
      V.emplace_back(E.first, X.Refs[E.second].Kind, X.Refs[E.second].Loc);
    });
    if (Stale) return std::vector<std::tuple<int32_t, uint8_t, uint32_t>>{{0, 255, 0}};
    std::sort(V.begin(), V.end());
    return V;
  };
  RefIndex Fresh;
  Fresh.Rebuild();
  if (Fresh.Instrs.size() != Index.Instrs.size()) return false;
  for (size_t i = 0; i < Fresh.Instrs.size(); ++i)
    if (Fresh.Instrs[i].first != Index.Instrs[i].first) return false;
  return Snapshot(Fresh) == Snapshot(Index);
}

void InsertCode(uint32_t Addr, uint32_t Count) {
  TLC_PRECONDITION(Addr <= CodeSeg->GetTop(), MOD);
  if (Count == 0) return;
  Index.EnsureValid();
  // References to code above Addr move up (before the gap opens, while the words are in place).
  for (auto [Value, Id] : Index.ValuesIn(int32_t(Addr) + 1, HighestMoving()))
    if (MovesWithCode(Index.Refs[Id], Value)) Index.SetValue(Id, Value, Value + int32_t(Count));
  CodeSeg->OpenGap(Addr, Count);

  // The holders of code addresses outside the code: nothing of theirs normally lies above an
  // insertion (it happens inside the statement being compiled), but whatever does still names
  // the same instruction afterwards.
  for (int32_t& E : SignalTable)
    if (E != -1 && E > int32_t(Addr)) E += int32_t(Count);
  MoveEntries(int32_t(Addr), int32_t(Count));
  if (LineIndex.Count() && LineIndex.At(LineIndex.Count() - 1).Address > Addr)
    LineIndex.MoveAddr(Addr, int32_t(Count));
  FilePool.MoveAddr(int32_t(Addr) + 1, int32_t(Count));
}

void DeleteCode(uint32_t Addr, uint32_t Count) {
  TLC_PRECONDITION(Addr <= CodeSeg->GetTop() && Count <= CodeSeg->GetTop() - Addr, MOD);
  if (Count == 0) return;
  Index.EnsureValid();
  const int32_t A = int32_t(Addr), End = int32_t(Addr + Count), N = int32_t(Count);

  // A reference into the removed words is left at Addr, where the code that followed them now
  // begins, rather than pointing into unrelated code.
  for (int32_t& E : SignalTable)
    if (E != -1 && E > A) E = E >= End ? E - N : A;
  MoveEntries(End - 1, -N);

  // Instructions inside the removed words go away with them.
  Index.ForgetInstrs(Addr, Addr + Count);

  // Slots into the removed code are dropped from their lists; later code addresses move down.
  // A slot holding Addr itself names the code that now begins there, as a jump to Addr does:
  // a CASE whose empty ELSE leads to the end of the statement keeps that address when the
  // code behind the statement goes (a condition found constant), and the slot must go on
  // following the code that is moved or removed later.
  std::vector<std::pair<int, uint32_t>> Dropped;
  for (auto [Value, Id] : Index.ValuesIn(A + 1, HighestMoving())) {
    const Ref R = Index.Refs[Id];
    if (!MovesWithCode(R, Value)) continue;
    if (Value >= End) {
      Index.SetValue(Id, Value, Value - N);
    } else if (R.Kind != 0) {
      Dropped.emplace_back(R.Kind - 1, R.Loc);
      Index.Release(Id);
    } else if (Value > A) {
      Index.SetValue(Id, Value, A);
    }
  }
  DropSlots(Dropped);

  CodeSeg->Segment::Delete(Addr, Count);
  Index.ShiftPositions(Addr + Count, -N);

  LineIndex.Delete(Addr, Count);
  LineIndex.MoveAddr(Addr, -N);
  FilePool.MoveAddr(End, -N);
}

void DeleteCodeRanges(std::vector<CodeRange> Given) {
  Given.erase(std::remove_if(Given.begin(), Given.end(), [](const CodeRange& R) { return R.Count == 0; }),
              Given.end());
  for (const CodeRange& R : Given)
    TLC_PRECONDITION(R.Addr <= CodeSeg->GetTop() && R.Count <= CodeSeg->GetTop() - R.Addr, MOD);
  if (Given.empty()) return;
  if (Given.size() == 1) return DeleteCode(Given[0].Addr, Given[0].Count);
  Index.EnsureValid();
  const CodeCuts Cuts(Given);  // checks that the ranges are disjoint
  const std::vector<CodeRange>& Ranges = Cuts.Ranges();

  for (int32_t& E : SignalTable)
    if (E != -1) E = Cuts.Follow(E);
  CutEntries(Cuts);

  // Instructions inside the removed words go away with them; their references are released
  // while the words are still in place.
  std::vector<std::pair<uint32_t, uint32_t>> Kept;
  Kept.reserve(Index.Instrs.size());
  for (const auto& P : Index.Instrs) {
    if (Cuts.Removed(int32_t(P.first)))
      Index.Release(P.second);
    else
      Kept.push_back(P);
  }

  // Slots into removed code are dropped from their lists; every other moving reference follows.
  std::vector<std::pair<int, uint32_t>> Dropped;
  for (auto [Value, Id] : Index.ValuesIn(int32_t(Ranges.front().Addr), HighestMoving())) {
    const Ref R = Index.Refs[Id];
    if (!MovesWithCode(R, Value)) continue;
    // A slot holding the first word of a range follows the code, as in DeleteCode.
    if (R.Kind != 0 && Cuts.Removed(Value) && Value != int32_t(Ranges[Cuts.RangeOf(Value)].Addr)) {
      // No longer tracked once its range goes: it keeps the value it had then.
      Dropped.emplace_back(R.Kind - 1, R.Loc);
      Index.Release(Id);
      *Index.Word(Id) = uint32_t(Value - Cuts.RemovedBefore(Cuts.RangeOf(Value)));
      continue;
    }
    const int32_t New = Cuts.Follow(Value);
    if (New == Value) continue;
    Index.SetValue(Id, Value, New);
  }
  DropSlots(Dropped);

  std::vector<std::pair<uint32_t, uint32_t>> Words;
  for (const CodeRange& R : Ranges) Words.emplace_back(R.Addr, R.Count);
  CodeSeg->Segment::DeleteRanges(Words);
  for (auto& P : Kept) {
    P.first = uint32_t(Cuts.Shift(int32_t(P.first)));
    Index.Refs[P.second].Loc = P.first;
  }
  Index.Instrs.swap(Kept);

  LineIndex.Cut(Cuts);
  FilePool.Cut(Cuts);
}

void CopyCode(uint32_t Start, uint32_t Size, int32_t FrameOffset) {
  TLC_PRECONDITION(Start <= CodeSeg->GetTop() && Size <= CodeSeg->GetTop() - Start, MOD);
  const int32_t Delta = int32_t(CodeSeg->GetTop() - Start);
  const int32_t Lo = int32_t(Start), Hi = int32_t(Start + Size);
  const bool StackDown = Settings.CurrentTarget->StackDown != 0;
  int64_t Count = Size;  // words still to copy
  for (uint32_t IP = Start; Count > 0;) {
    uint32_t Op = CodeSeg->Get(IP);
    TLC_CHECK(Op < OPC_COUNT, MOD);
    uint32_t Arg = OPCDesc[Op].ArgCount ? CodeSeg->Get(IP + 1) : 0;
    if (OPCDesc[Op].ArgCount) {
      const uint16_t Info = OPCDesc[Op].Info;
      int32_t V = int32_t(Arg);
      if ((Info & REF_MASK) == REF_CODE) {
        if (V >= Lo && V <= Hi) Arg = uint32_t(V + Delta);
      } else if ((Info & REF_MASK) == REF_CASETABLE) {
        // The copy gets a table of its own whose addresses lead into the copied code.
        const uint32_t Table = Arg;
        const uint32_t Entries = ConstSeg->Get(Table);
        const uint32_t Size = 2 + 3 * Entries;
        const uint32_t Copy = ConstSeg->Alloc(Size);
        ConstSeg->Put(Copy, ConstSeg->At(Table), Size);
        *ConstSeg->At(Copy + 1) += uint32_t(Delta);
        for (uint32_t e = 0; e < Entries; ++e) *ConstSeg->At(Copy + 4 + 3 * e) += uint32_t(Delta);
        ConstSeg->AddCodeAdrSlot(Copy + 1);
        for (uint32_t e = 0; e < Entries; ++e) ConstSeg->AddCodeAdrSlot(Copy + 4 + 3 * e);
        Arg = Copy;
      } else if ((Info & ARG_MASK) == ARG_RELADR) {
        if (StackDown ? V < 0 : V > 0) Arg = uint32_t(V + FrameOffset);
      }
    }
    CodeSeg->WriteInstr(CodeSeg->GetTop(), Op, Arg);
    IP += OpSize(Op);
    Count -= OpSize(Op);
  }
  TLC_CHECK(Count == 0, MOD);
}

void ReplaceCodeAdr(int32_t Old, int32_t New) {
  if (Old == New) return;
  Index.EnsureValid();
  for (auto [Value, Id] : Index.ValuesIn(Old, Old)) Index.SetValue(Id, Value, New);
}

}  // namespace tlc
