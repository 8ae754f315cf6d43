#include "compiler/codemove.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <vector>

#include "compiler/Check.h"
#include "compiler/FilePool.h"
#include "compiler/LineIndex.h"
#include "compiler/Settings.h"
#include "compiler/SymTab.h"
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
// slot's data address).
struct Ref {
  uint8_t Kind;
  uint32_t Loc;
};

struct RefIndex {
  bool Valid = true;
  std::vector<Ref> Refs;
  std::vector<uint32_t> FreeIds;
  std::vector<std::pair<uint32_t, uint32_t>> Instrs;  // (position, id), ascending positions
  std::set<std::pair<int32_t, uint32_t>> ByValue;     // (code address held, id)

  void Clear() {
    Refs.clear();
    FreeIds.clear();
    Instrs.clear();
    ByValue.clear();
  }

  uint32_t* Word(uint32_t Id) const {
    const Ref& R = Refs[Id];
    if (R.Kind == 0) return CodeSeg->At(R.Loc + 1);
    return DataSegmentNo(R.Kind - 1)->At(R.Loc);
  }
  int32_t Value(uint32_t Id) const { return int32_t(*Word(Id)); }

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
    ByValue.emplace(Value(Id), Id);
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
    ByValue.erase({Value(Id), Id});
    FreeIds.push_back(Id);
  }

  // Sets the code address held by reference Id (word and index).
  void SetValue(uint32_t Id, int32_t Old, int32_t New) {
    ByValue.erase({Old, Id});
    *Word(Id) = uint32_t(New);
    ByValue.emplace(New, Id);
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
  std::vector<std::pair<int32_t, uint32_t>> ValuesIn(int32_t Lo, int32_t Hi) const {
    std::vector<std::pair<int32_t, uint32_t>> Out;
    for (auto It = ByValue.lower_bound({Lo, 0u}); It != ByValue.end() && It->first <= Hi; ++It) Out.push_back(*It);
    return Out;
  }
};

RefIndex Index;

// A code address that follows the code: one inside the code segment's range (up to its end),
// for an instruction argument also not above the forward manager's limit. Placeholders of
// pending jumps (negative) and of FORWARD functions (above the limit) stay as they are.
// Function and module entry addresses in the code above Addr move by Delta.
void MoveEntries(int32_t Addr, int32_t Delta) {
  if (CodeLinks.MoveFuncAddr)
    CodeLinks.MoveFuncAddr(Addr, Delta);
  else
    MoveFuncAddr(Addr, Delta);
}

bool MovesWithCode(const Ref& R, int32_t Value) {
  if (Value < 0 || uint32_t(Value) > CODE_MAXSIZE) return false;
  return R.Kind != 0 || Value <= CodeAddrLimit;
}

int32_t HighestMoving() { return std::min<int32_t>(CodeAddrLimit, int32_t(CODE_MAXSIZE)); }

}  // namespace

void CodeRefsReset() {
  Index.Clear();
  Index.Valid = true;
}

void CodeRefsInvalidate() {
  Index.Clear();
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
  for (auto It = Index.ByValue.lower_bound({Old, 0u}); It != Index.ByValue.end() && It->first == Old; ++It) {
    const Ref& R = Index.Refs[It->second];
    if (R.Kind != 0 && DataSegmentNo(R.Kind - 1) == Seg && R.Loc == Addr) {
      const uint32_t Id = It->second;
      Index.ByValue.erase(It);
      Index.ByValue.emplace(Index.Value(Id), Id);
      return;
    }
  }
}

bool CodeRefsVerify() {
  if (!Index.Valid) return true;
  auto Snapshot = [](const RefIndex& X) {
    std::vector<std::tuple<int32_t, uint8_t, uint32_t>> V;
    for (auto& [Value, Id] : X.ByValue) {
      if (Value != X.Value(Id)) return std::vector<std::tuple<int32_t, uint8_t, uint32_t>>{{0, 255, 0}};
      V.emplace_back(Value, X.Refs[Id].Kind, X.Refs[Id].Loc);
    }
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
  std::vector<std::pair<int, uint32_t>> Dropped;
  for (auto [Value, Id] : Index.ValuesIn(A, HighestMoving())) {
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

  CodeSeg->Segment::Delete(Addr, Count);
  Index.ShiftPositions(Addr + Count, -N);

  LineIndex.Delete(Addr, Count);
  LineIndex.MoveAddr(Addr, -N);
  FilePool.MoveAddr(End, -N);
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
