// The optimiser: instruction list, labels, the peephole steps and the write-back.
#include "compiler/optimizer.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <new>
#include <string>
#include <memory>
#include <type_traits>
#include <vector>

#include "compiler/check.h"
#include "compiler/codemove.h"
#include "compiler/FilePoolTable.h"
#include "compiler/LineIndexTable.h"
#include "compiler/messages.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/signals.h"
#include "compiler/tlxwriter.h"
#include "virko/prefault.h"

namespace tlc {

namespace {

constexpr const char* MOD = "codeopt";
constexpr uint32_t LF_MAIN_ENTRY = 0x10000;  // label flag: the main program's entry
constexpr uint32_t LF_SIGNALS = 0xFFFF;      // bit i: the stub of signal i + 1

struct CodeEntry;
struct CodeLabel;

// The entries and labels of the buffer being worked on (there is one at a time). Entries and
// labels refer to each other by 32-bit numbers into these rather than by pointers: a label
// or an entry is then smaller, and the loader fills fewer new pages.
uintptr_t EntryOrigin = 0;  // where an entry link of 0 would point: one entry below the first
class LabelPool;
LabelPool* LabelBase = nullptr;

// A link to a label: its number + 1, 0 for none; to an entry: its distance in bytes from
// EntryOrigin, 0 for none. A link reads and assigns like a pointer.
class EntryLink {
 public:
  operator CodeEntry*() const;
  explicit operator bool() const { return Id != 0; }
  CodeEntry* operator->() const { return *this; }
  EntryLink& operator=(CodeEntry* E);

 private:
  uint32_t Id = 0;
};
class LabelLink {
 public:
  operator CodeLabel*() const;
  explicit operator bool() const { return Id != 0; }
  CodeLabel* operator->() const { return *this; }
  LabelLink& operator=(CodeLabel* L);

 private:
  friend class TargetList;
  uint32_t Id = 0;
};

// The label lists of CASE tables (see TargetList).
std::vector<std::vector<LabelLink>>* TargetArrays = nullptr;

// The labels an instruction refers to, in one word. Nearly every instruction refers to none
// or one (a jump), so one label is held in the word itself and only CASE tables get a list
// of their own in TargetArrays, named by the word with its top bit set.
class TargetList {
 public:
  LabelLink* begin() { return IsArray() ? Arr() : &One; }
  LabelLink* end() { return begin() + size(); }
  const LabelLink* begin() const { return IsArray() ? Arr() : &One; }
  size_t size() const { return IsArray() ? (*TargetArrays)[One.Id & ~ARRAY].size() : (One.Id ? 1 : 0); }
  bool empty() const { return size() == 0; }
  CodeLabel* operator[](size_t I) const { return begin()[I]; }
  CodeLabel* back() { return begin()[size() - 1]; }
  void push_back(CodeLabel* L) {
    TLC_PRECONDITION(L != nullptr, "codeopt");
    LabelLink N;
    N = L;
    if (!One.Id) {
      One = N;
      return;
    }
    if (!IsArray()) {
      TargetArrays->push_back({One});
      One.Id = ARRAY | static_cast<uint32_t>(TargetArrays->size() - 1);
    }
    (*TargetArrays)[One.Id & ~ARRAY].push_back(N);
  }
  void erase(LabelLink* It) {
    if (!IsArray()) {
      One.Id = 0;
      return;
    }
    auto& A = (*TargetArrays)[One.Id & ~ARRAY];
    A.erase(A.begin() + (It - Arr()));
  }

 private:
  static constexpr uint32_t ARRAY = 0x80000000;
  LabelLink One;  // no list: the one label, or none

  bool IsArray() const { return One.Id & ARRAY; }
  LabelLink* Arr() const { return (*TargetArrays)[One.Id & ~ARRAY].data(); }
};

// One instruction of the buffer. Its line record is found again from its address as loaded
// when the code is stored; that address is the sum of the sizes as loaded of the entries
// before it, so an entry keeps only its own size.
struct CodeEntry {
  uint32_t Arg = 0;
  uint16_t Op = 0;
  bool Dead = false;
  bool Wide = false;  // loaded with an argument word
  LabelLink Label;
  TargetList Targets;  // jump target; for CASE the default, then each table entry
};
static_assert(OPC_COUNT <= 0x10000, "an opcode fits the entry");
static_assert(sizeof(CodeEntry) == 16, "an entry stays small");
static_assert(std::is_trivially_destructible_v<CodeEntry>, "entries are unmapped without a walk");

// The entries that refer to a label, in the order they came to it. Nearly every label has
// one or two: those are held in the list itself, and only a longer list gets memory of its
// own (a label of every jump target would otherwise cost an allocation or two each).
class RefList {
 public:
  RefList() : Inline{} {}
  RefList(const RefList&) = delete;
  RefList& operator=(const RefList&) = delete;
  ~RefList() {
    if (Cap > INLINE) delete[] Heap;
  }
  CodeEntry** begin() { return Cap > INLINE ? Heap : Inline; }
  CodeEntry** end() { return begin() + Size; }
  CodeEntry* const* begin() const { return Cap > INLINE ? Heap : Inline; }
  CodeEntry* const* end() const { return begin() + Size; }
  bool empty() const { return Size == 0; }
  size_t size() const { return Size; }
  CodeEntry* back() const { return begin()[Size - 1]; }
  void push_back(CodeEntry* E) {
    if (Size == Cap) Grow();
    begin()[Size++] = E;
  }
  void erase(CodeEntry** It) {
    std::move(It + 1, end(), It);
    --Size;
  }

 private:
  static constexpr uint32_t INLINE = 2;
  union {
    CodeEntry* Inline[INLINE];
    CodeEntry** Heap;
  };
  uint32_t Size = 0, Cap = INLINE;

  void Grow() {
    const uint32_t N = Cap * 2;
    CodeEntry** H = new CodeEntry*[N];
    std::copy(begin(), end(), H);
    if (Cap > INLINE) delete[] Heap;
    Heap = H;
    Cap = N;
  }
};

struct CodeLabel {
  int32_t Addr = 0;
  uint32_t Flags = 0;
  EntryLink Owner;
  uint32_t Id = 0;     // its place in the label store + 1
  uint32_t Slots = 0;  // its list of data slots in the buffer's SlotLists + 1, 0 for none
  bool Dead = false;
  RefList Refs;
};
static_assert(sizeof(CodeLabel) <= 48, "a label stays small");

// The labels of a buffer: they never move once made, and are found by number in chunks of
// a power of two.
class LabelPool {
 public:
  CodeLabel& operator[](size_t I) const { return Chunks[I >> CHUNK_BITS][I & (CHUNK - 1)]; }
  size_t size() const { return Count; }
  CodeLabel& emplace_back() {
    if ((Count & (CHUNK - 1)) == 0) Chunks.emplace_back(new CodeLabel[CHUNK]);
    return (*this)[Count++];
  }
  void clear() {
    std::vector<std::unique_ptr<CodeLabel[]>>().swap(Chunks);
    Count = 0;
  }

 private:
  static constexpr size_t CHUNK_BITS = 10, CHUNK = size_t(1) << CHUNK_BITS;
  std::vector<std::unique_ptr<CodeLabel[]>> Chunks;
  size_t Count = 0;
};

inline EntryLink::operator CodeEntry*() const {
  return Id ? reinterpret_cast<CodeEntry*>(EntryOrigin + Id) : nullptr;
}
inline EntryLink& EntryLink::operator=(CodeEntry* E) {
  Id = E ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(E) - EntryOrigin) : 0;
  return *this;
}
inline LabelLink::operator CodeLabel*() const { return Id ? &(*LabelBase)[Id - 1] : nullptr; }
inline LabelLink& LabelLink::operator=(CodeLabel* L) {
  Id = L ? L->Id : 0;
  return *this;
}

uint32_t Inverted(uint32_t Op) {
  if (Op == OP_JMPF) return OP_JMPT;
  if (Op == OP_JMPT) return OP_JMPF;
  InternalError();
}

bool IsCondJump(const CodeEntry* E) { return E && (E->Op == OP_JMPF || E->Op == OP_JMPT); }
// The instructions that go elsewhere than to the next one: those the jump steps act on.
bool IsJumpKind(uint32_t Op) {
  return Op == OP_JMP || Op == OP_JMPF || Op == OP_JMPT || Op == OP_CASE || Op == OP_ILLEGALCASE;
}
bool Unlabelled(const CodeEntry* E) { return E && !E->Label; }
bool Is(const CodeEntry* E, uint32_t Op) { return E && E->Op == Op; }

// Opcodes named by the steps.
constexpr uint32_t I32ADD_IMM = OP_I32ADD + MODE_IMM, I32SUB_IMM = OP_I32SUB + MODE_IMM;
constexpr uint32_t B32LOAD_IMM = OP_B32LOAD + MODE_IMM, I32LOAD_IMM = OP_I32LOAD + MODE_IMM;
constexpr uint32_t I32LOAD_ABS = OP_I32LOAD + MODE_ABS, I32LOAD_FP = OP_I32LOAD + MODE_FP;
constexpr uint32_t A32LOAD_ABS = OP_A32LOAD + MODE_ABS, A32LOAD_FP = OP_A32LOAD + MODE_FP;
constexpr uint32_t RCHECK_IMM = OP_RCHECK + MODE_IMM, EAADD_IMM = OP_EAADD + MODE_IMM;
constexpr uint32_t I32AND_IMM = OP_I32AND + MODE_IMM;
constexpr uint32_t OP_I32LOAD_IND = 67;

bool FitsU(uint32_t V, uint32_t Max) { return V <= Max; }
bool FitsFrame(uint32_t V) {
  int32_t S = static_cast<int32_t>(V);
  return S >= -0x8000 && S <= 0x7FFF;
}

// The stack load of each type and its indirect form; the stack store and its indirect form.
int IndirectLoadOf(uint32_t Op) {
  switch (Op) {
    case OP_A32LOAD: return 63;
    case OP_B32LOAD: return 64;
    case OP_C32LOAD: return 65;
    case OP_F32LOAD: return 66;
    case OP_I32LOAD: return 67;
    case OP_STRLEN: return 67;  // the length word at offset 0
    default: return -1;
  }
}
int IndirectStoreOf(uint32_t Op) {
  switch (Op) {
    case OP_A32STORE: return 68;
    case OP_B32STORE: return 69;
    case OP_C32STORE: return 70;
    case OP_F32STORE: return 71;
    case OP_I32STORE: return 72;
    default: return -1;
  }
}
// A load with an operand: immediate, [abs] or [FP] form of the five value types.
bool IsValueLoad(uint32_t Op) {
  for (uint32_t Base : {OP_A32LOAD, OP_B32LOAD, OP_C32LOAD, OP_F32LOAD, OP_I32LOAD})
    if (Op >= Base + MODE_ABS && Op <= Base + MODE_IMM) return true;
  return false;
}

// The comparisons that step C turns into memory-operand forms.
struct CmpRow {
  uint32_t Stack, Abs, Fp, MirrorAbs, MirrorFp;
};
constexpr CmpRow CmpTable[] = {
    {162, 163, 164, 163, 164}, {166, 167, 168, 167, 168}, {170, 171, 172, 175, 176},
    {174, 175, 176, 171, 172}, {178, 179, 180, 183, 184}, {182, 183, 184, 179, 180},
};
const CmpRow* CmpRowOf(uint32_t StackOp) {
  for (const CmpRow& R : CmpTable)
    if (R.Stack == StackOp) return &R;
  return nullptr;
}

// The loader's entry array, mapped and made present while the code is still being compiled
// (OptimizerCodeGrew): room for the most instructions the code segment can hold, of which
// the pages for the code so far are made present. The loader takes it over.
struct {
  void* Base = nullptr;
  size_t Bytes = 0;
  size_t Warmed = 0;  // bytes from Base on given to WarmAhead
} EntryRoom;

// The code addresses that get a label, in the order of their values as signed numbers: a bit
// each for those within the code segment's range, a sorted list of any other (a fault's,
// which the loader then reports). A label is found from its address by counting the bits
// below it.
class LabelAddresses {
 public:
  void Add(uint32_t A) {
    if (A < CODE_MAXSIZE) Bits[A >> 6] |= uint64_t(1) << (A & 63);
    else Other.push_back(static_cast<int32_t>(A));
  }
  // After the last Add: the number of distinct addresses.
  size_t Finish() {
    std::sort(Other.begin(), Other.end());
    Other.erase(std::unique(Other.begin(), Other.end()), Other.end());
    Below = size_t(std::lower_bound(Other.begin(), Other.end(), 0) - Other.begin());
    uint32_t N = 0;
    for (size_t W = 0; W < WORDS; ++W) {
      Rank[W] = N;
      N += static_cast<uint32_t>(std::popcount(Bits[W]));
    }
    InRange = N;
    return Other.size() + InRange;
  }
  // Each address once, in order.
  template <class Fn>
  void ForEach(Fn&& F) const {
    for (size_t I = 0; I < Below; ++I) F(Other[I]);
    for (size_t W = 0; W < WORDS; ++W)
      for (uint64_t B = Bits[W]; B; B &= B - 1) F(static_cast<int32_t>(W * 64 + size_t(std::countr_zero(B))));
    for (size_t I = Below; I < Other.size(); ++I) F(Other[I]);
  }
  // The place in that order of an address that was added.
  size_t IndexOf(uint32_t A) const {
    if (A < CODE_MAXSIZE) {
      const uint64_t Lower = Bits[A >> 6] & ((uint64_t(1) << (A & 63)) - 1);
      return Below + Rank[A >> 6] + size_t(std::popcount(Lower));
    }
    const int32_t V = static_cast<int32_t>(A);
    const size_t P = size_t(std::lower_bound(Other.begin(), Other.end(), V) - Other.begin());
    return V < 0 ? P : P + InRange;
  }

 private:
  static constexpr size_t WORDS = (CODE_MAXSIZE + 63) / 64;
  std::vector<uint64_t> Bits = std::vector<uint64_t>(WORDS);
  std::vector<uint32_t> Rank = std::vector<uint32_t>(WORDS);
  std::vector<int32_t> Other;
  size_t Below = 0;    // addresses of Other below zero
  size_t InRange = 0;  // bits set
};

class CodeBuffer {
 public:
  CodeBuffer() {
    LabelBase = &LabelStore;
    TargetArrays = &CaseTargets;
  }
  ~CodeBuffer() {
    if (Entries) {
      virko::StopWarming(Entries, EntryBytes);
      virko::UnmapLater(Entries, EntryBytes);
    }
    EntryOrigin = 0;
    LabelBase = nullptr;
    TargetArrays = nullptr;
  }
  CodeBuffer(const CodeBuffer&) = delete;
  CodeBuffer& operator=(const CodeBuffer&) = delete;

  void Load();
  void Optimize(uint32_t Steps);
  void Store();

 private:
  CodeEntry* First = nullptr;  // the first entry alive
  // Entries by their place in the array, in code order, as loaded: in JumpAt the jumps of
  // every kind and the instructions that refer to code (only these get targets), in AddAt
  // the additions of a constant. Until the last step that walks them has run no step makes
  // a jump of another instruction or makes an addition, so each list holds every entry of
  // its kind; the jump steps, the merging of additions and the writing back of the targets
  // walk a list instead of the code, passing over what was deleted (and over the kinds they
  // do not act on).
  std::vector<uint32_t> JumpAt, AddAt;
  // The labels live in LabelStore; a deleted one stays there, marked dead, until the buffer
  // goes, so that a step holding a list of them can tell which ones are gone. The labels of
  // code addresses are made while loading and kept in address order in Order; temporary
  // labels get keys counting down from NextTemp, above every code address, and are kept in
  // the order they were made in Temps. So the labels in key order are Order, then Temps
  // from the back.
  LabelPool LabelStore;
  std::vector<std::vector<LabelLink>> CaseTargets;
  // The data addresses of words holding a label's code address. Few labels have any, so the
  // lists are the buffer's, named by the label.
  std::vector<std::vector<uint32_t>> SlotLists;
  std::vector<LineInfo> Lines;  // the line records of the code as loaded
  std::vector<CodeLabel*> Order, Temps;
  bool Loading = true;
  int32_t NextTemp = 0x7FFFFFFF;
  // Labels StepA1 dropped without counting a change (nothing referred to them any more).
  uint64_t Dropped = 0;
  // The entries live in one array, made by the loader for the instructions it counted; a
  // deleted entry stays there, marked dead. Its pages are made present ahead of the loader,
  // which fills them at once: mostly while the code was compiled (EntryRoom), the rest now,
  // by the warming thread when the program has one (virko::WarmAhead), else here in one
  // call, which costs far less than a page fault for each of them.
  CodeEntry* Entries = nullptr;
  size_t EntryCap = 0, EntryUsed = 0;
  size_t EntryBytes = 0;  // mapped

  // Room for Count entries (all made present when Exact, the instructions counted).
  void MakeEntries(size_t Count, bool Exact) {
    EntryCap = Count ? Count : 1;
    const size_t Need = sizeof(CodeEntry) * EntryCap;
    void* M;
    size_t Ready = 0;
    if (EntryRoom.Base && Need <= EntryRoom.Bytes) {
      M = EntryRoom.Base;
      EntryBytes = EntryRoom.Bytes;
      Ready = EntryRoom.Warmed;
      EntryRoom = {};
    } else {
      M = mmap(nullptr, Need, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (M == MAP_FAILED) throw std::bad_alloc();
      EntryBytes = Need;
    }
    if (Exact && Need > Ready) virko::WarmAhead(static_cast<char*>(M) + Ready, Need - Ready);
    Entries = static_cast<CodeEntry*>(M);
    EntryOrigin = reinterpret_cast<uintptr_t>(M) - sizeof(CodeEntry);
  }
  CodeEntry* NewEntry() {  // the loader made room for them all
    return new (Entries + EntryUsed++) CodeEntry();
  }

  // ---- labels ----
  CodeLabel* NewLabel(int32_t Addr) {
    CodeLabel* L = &LabelStore.emplace_back();
    L->Addr = Addr;
    L->Id = static_cast<uint32_t>(LabelStore.size());
    return L;
  }
  CodeLabel* TempLabel() {
    TLC_PRECONDITION(!Loading, MOD);
    // Every code address is below the keys counting down from the top, so the keys never
    // meet and key order puts the temporary labels behind the others.
    TLC_CHECK(Order.empty() || Order.back()->Addr < NextTemp, MOD);
    CodeLabel* L = NewLabel(NextTemp--);
    Temps.push_back(L);
    return L;
  }
  // Calls Fn for every label alive, in key order.
  template <class Fn>
  void ForEachLabel(Fn&& F) const {
    for (CodeLabel* L : Order)
      if (!L->Dead) F(L);
    for (auto It = Temps.rbegin(); It != Temps.rend(); ++It)
      if (!(*It)->Dead) F(*It);
  }
  std::vector<uint32_t>& SlotsOf(CodeLabel* L) {
    if (!L->Slots) {
      SlotLists.emplace_back();
      L->Slots = static_cast<uint32_t>(SlotLists.size());
    }
    return SlotLists[L->Slots - 1];
  }
  bool HasSlots(const CodeLabel* L) const { return L->Slots && !SlotLists[L->Slots - 1].empty(); }
  void Attach(CodeEntry* E, CodeLabel* L) {
    TLC_PRECONDITION(E->Label == 0, MOD);
    TLC_PRECONDITION(L->Owner == 0, MOD);
    E->Label = L;
    L->Owner = E;
  }
  void Detach(CodeEntry* E) {
    TLC_PRECONDITION(E->Label != 0, MOD);
    E->Label->Owner = nullptr;
    E->Label = nullptr;
  }
  // The label of an entry, made when it has none.
  CodeLabel* LabelOn(CodeEntry* E) {
    if (!E->Label) Attach(E, TempLabel());
    return E->Label;
  }
  void AddRef(CodeEntry* E, CodeLabel* L) {
    E->Targets.push_back(L);
    L->Refs.push_back(E);
  }
  static void EraseOne(RefList& V, CodeEntry* E) {
    auto It = std::find(V.begin(), V.end(), E);
    if (It != V.end()) V.erase(It);
  }
  void RemoveRef(CodeEntry* E, CodeLabel* L) {
    auto It = std::find(E->Targets.begin(), E->Targets.end(), L);
    if (It != E->Targets.end()) E->Targets.erase(It);
    EraseOne(L->Refs, E);
    DeleteIfUnused(L);
  }
  void RemoveAllRefs(CodeEntry* E) {
    while (!E->Targets.empty()) RemoveRef(E, E->Targets.back());
  }
  void Retarget(CodeEntry* E, CodeLabel* Old, CodeLabel* New) {
    if (Old == New) return;
    auto It = std::find(E->Targets.begin(), E->Targets.end(), Old);
    TLC_CHECK(It != E->Targets.end(), MOD);
    *It = New;
    EraseOne(Old->Refs, E);
    New->Refs.push_back(E);
  }
  void Erase(CodeLabel* L) {
    if (L->Owner) Detach(L->Owner);
    TLC_CHECK(!L->Dead, MOD);
    L->Dead = true;
  }
  bool DeleteIfUnused(CodeLabel* L) {
    if (!L->Refs.empty() || HasSlots(L) || L->Flags) return false;
    Erase(L);
    return true;
  }
  // Everything that refers to From refers to Into afterwards; From goes away.
  void Merge(CodeLabel* From, CodeLabel* Into) {
    if (From == Into) return;
    while (!From->Refs.empty()) Retarget(From->Refs.back(), From, Into);
    if (From->Slots) {
      std::vector<uint32_t>& To = SlotsOf(Into);  // may move the lists: From's is found after
      const std::vector<uint32_t>& Moved = SlotLists[From->Slots - 1];
      To.insert(To.end(), Moved.begin(), Moved.end());
    }
    // The entry and stub marks stay with the code they mark.
    Into->Flags |= From->Flags;
    Erase(From);
  }
  // The label of an entry that is about to be deleted goes to the entry after it.
  void MoveLabelOn(CodeEntry* E) {
    if (!E->Label) return;
    CodeLabel* L = E->Label;
    CodeEntry* Next = NextOf(E);
    if (!Next) {
      InternalErrorWhere = SourceAt(LoadedAddrOf(E));
      InternalErrorMsg(MOD, "Cannot move the label at address $%06X", static_cast<unsigned>(LoadedAddrOf(E)));
    }
    Detach(E);
    if (!Next->Label) Attach(Next, L);
    else Merge(L, Next->Label);
  }

  // ---- entries ----
  // The entries alive, in array order, are the code in its order: the loader makes them in
  // code order and the steps only delete. So an entry's neighbours are found in the array
  // rather than kept in links, and an entry takes 16 bytes: the loader fills fewer new
  // pages, and a first write to a page costs far more than reading past the deleted
  // entries. (Nothing follows a neighbour from a deleted entry.)
  CodeEntry* NextOf(const CodeEntry* E) const {
    for (const CodeEntry* End = Entries + EntryUsed; ++E < End;)
      if (!E->Dead) return const_cast<CodeEntry*>(E);
    return nullptr;
  }
  CodeEntry* PrevOf(const CodeEntry* E) const {
    while (E > Entries)
      if (!(--E)->Dead) return const_cast<CodeEntry*>(E);
    return nullptr;
  }
  uint32_t LoadedAddrOf(const CodeEntry* E) const {
    uint32_t A = CodeSeg->Base;
    for (const CodeEntry* X = Entries; X < E; ++X) A += X->Wide ? 2 : 1;
    return A;
  }
  // The source line the code at Addr (as loaded) was made from, as "prog.tlc(12)"; the
  // program's source alone when no line record covers it.
  std::string SourceAt(uint32_t Addr) const {
    auto It = std::upper_bound(Lines.begin(), Lines.end(), Addr,
                               [](uint32_t A, const LineInfo& R) { return A < R.Address; });
    if (It == Lines.begin()) return FileNameOnly(Settings.SourceName);
    --It;
    return FileNameOnly(FilePool.GetName(It->FileIndex)) + "(" + std::to_string(It->Line) + ")";
  }
  // Where the code that leads to label L was made: its first jump or call; a label that only
  // a table or an entry point names has the program's source.
  std::string SourceOf(const CodeLabel* L) const {
    if (L->Refs.empty()) return FileNameOnly(Settings.SourceName);
    return SourceAt(LoadedAddrOf(*L->Refs.begin()));
  }
  static std::string FileNameOnly(const std::string& Path) {
    const size_t Slash = Path.find_last_of("/\\");
    return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  }
  void Append(CodeEntry* E) {
    if (!First) First = E;
  }
  // Removes an entry that carries no label; its references go first.
  void Delete(CodeEntry* E) {
    TLC_PRECONDITION(E->Label == 0, MOD);
    RemoveAllRefs(E);
    if (E == First) First = NextOf(E);
    E->Dead = true;
  }
  // An entry's label moves on, then the entry goes.
  void DeleteMovingLabel(CodeEntry* E) {
    MoveLabelOn(E);
    Delete(E);
  }
  CodeEntry* TargetOf(const CodeEntry* E) const { return E->Targets.empty() ? nullptr : static_cast<CodeEntry*>(E->Targets[0]->Owner); }

  std::vector<CodeLabel*> LabelSnapshot() const {
    std::vector<CodeLabel*> V;
    V.reserve(Order.size() + Temps.size());
    ForEachLabel([&](CodeLabel* L) { V.push_back(L); });
    return V;
  }
  static bool Alive(const CodeLabel* L) { return !L->Dead; }

  // ---- steps ----
  unsigned StepM();
  unsigned StepA1();
  unsigned StepT();
  unsigned StepJ();
  unsigned StepD();
  unsigned StepBR(bool B, bool R);
  unsigned StepA2();
  unsigned StepS();
  unsigned StepQ1();
  unsigned StepC();
  unsigned StepQ23();
};

void CodeBuffer::Load() {
  const uint32_t End = CodeSeg->EndAddr();
  // The line records stay with the buffer; each entry names its own.
  Lines = LineIndex.Take();
  // The code addresses that get a label are gathered first; the labels are then made once,
  // in address order.
  LabelAddresses Addrs;
  const uint32_t* Words = CodeSeg->Words();
  const uint32_t Base = CodeSeg->Base;
  // The room mapped while the code grew holds an entry for every word and one more: then the
  // instructions need not be counted first (its pages were made present for about as many
  // entries as the code has instructions; the rest fault in when written).
  const size_t Words1 = size_t(End - Base) + 1;
  if (EntryRoom.Base && sizeof(CodeEntry) * Words1 <= EntryRoom.Bytes) {
    MakeEntries(Words1, false);
  } else {
    size_t Count = 0;
    for (uint32_t A = Base; A < End; ++Count) {
      if (Words[A - Base] >= OPC_COUNT) {  // the loader stops there
        ++Count;
        break;
      }
      A += OpSize(Words[A - Base]);
    }
    MakeEntries(Count, true);
  }
  for (uint32_t A = CodeSeg->Base; A < End;) {
    CodeEntry* E = NewEntry();
    // The checks of every instruction call the check hook only when they fail.
    if (Words[A - Base] >= OPC_COUNT) TLC_PRECONDITION(Words[A - Base] < OPC_COUNT, MOD);
    E->Op = static_cast<uint16_t>(Words[A - Base]);
    const uint16_t Ref = RefKind(E->Op);
    if (Ref == REF_CODE || Ref == REF_CASETABLE || IsJumpKind(E->Op)) JumpAt.push_back(uint32_t(E - Entries));
    else if (E->Op == I32ADD_IMM || E->Op == I32SUB_IMM) AddAt.push_back(uint32_t(E - Entries));
    const uint32_t Size = OpSize(E->Op);
    E->Wide = Size > 1;
    if (Size > 1) {
      if (A + 1 >= End) TLC_PRECONDITION(A + 1 < End, MOD);
      E->Arg = Words[A + 1 - Base];
    }
    Append(E);
    switch (Ref) {
      case REF_CODE:
        if (Size <= 1) TLC_PRECONDITION(Size > 1, MOD);
        Addrs.Add(E->Arg);
        break;
      case REF_CASETABLE: {
        TLC_PRECONDITION(Size > 1, MOD);
        const uint32_t* T = FindDataAdr(E->Arg);
        const uint32_t Count = T[0];
        Addrs.Add(T[1]);
        for (uint32_t I = 0; I < Count; ++I) Addrs.Add(*FindDataAdr(E->Arg + 2 + 3 * I + 2));
        break;
      }
      default: break;
    }
    A += Size;
  }
  // DATA, CONST, RAMPER, ROMPER in this order.
  static const int SegOrder[DATA_SEGMENT_COUNT] = {0, 1, 3, 2};
  for (int S = 0; S < DATA_SEGMENT_COUNT; ++S)
    if (DataSegment* Seg = DataSegmentNo(SegOrder[S]))
      for (uint32_t Slot : Seg->CodeAdrSlots) Addrs.Add(*FindDataAdr(Slot));
  const bool MainEntry = ProgramModule && ProgramModule->EntryAddr >= 0;
  if (MainEntry) Addrs.Add(static_cast<uint32_t>(ProgramModule->EntryAddr));
  for (int I = 0; I < SignalCount; ++I)
    if (GetSignalEntry(I) != -1) Addrs.Add(static_cast<uint32_t>(GetSignalEntry(I)));
  Order.reserve(Addrs.Finish());
  Addrs.ForEach([this](int32_t A) { Order.push_back(NewLabel(A)); });
  auto LabelAt = [&](uint32_t A) { return Order[Addrs.IndexOf(A)]; };
  // The references in the order the code holds them, as each label's list of them expects.
  for (uint32_t At : JumpAt) {
    CodeEntry* E = Entries + At;
    switch (RefKind(E->Op)) {
      case REF_CODE: AddRef(E, LabelAt(E->Arg)); break;
      case REF_CASETABLE: {
        const uint32_t* T = FindDataAdr(E->Arg);
        const uint32_t Count = T[0];
        AddRef(E, LabelAt(T[1]));
        for (uint32_t I = 0; I < Count; ++I) AddRef(E, LabelAt(*FindDataAdr(E->Arg + 2 + 3 * I + 2)));
        break;
      }
      default: break;
    }
  }
  for (int S = 0; S < DATA_SEGMENT_COUNT; ++S)
    if (DataSegment* Seg = DataSegmentNo(SegOrder[S]))
      for (uint32_t Slot : Seg->CodeAdrSlots) SlotsOf(LabelAt(*FindDataAdr(Slot))).push_back(Slot);
  if (MainEntry) LabelAt(static_cast<uint32_t>(ProgramModule->EntryAddr))->Flags |= LF_MAIN_ENTRY;
  for (int I = 0; I < SignalCount; ++I)
    if (GetSignalEntry(I) != -1) LabelAt(static_cast<uint32_t>(GetSignalEntry(I)))->Flags |= 1u << I;
  // Labels in ascending address order meet the entries in the same order.
  Loading = false;
  CodeEntry* E = First;
  uint32_t EAddr = CodeSeg->Base;  // E's address
  for (CodeLabel* L : Order) {
    const int32_t Addr = L->Addr;
    while (E && static_cast<int64_t>(EAddr) < Addr) {
      EAddr += E->Wide ? 2 : 1;
      E = NextOf(E);
    }
    if (!E || static_cast<int64_t>(EAddr) != Addr) {
      InternalErrorWhere = SourceOf(L);
      InternalErrorMsg(MOD, "Cannot find insn for label at address $%06X", static_cast<unsigned>(Addr));
    }
    Attach(E, L);
  }
}

void CodeBuffer::Store() {
  // One walk renumbers the entries and rewrites the line records in place, as
  // LineIndexTable::Add would make them: an entry belongs to the last record at or below its
  // address as loaded; the new addresses only ascend, so a record is left out only when it
  // repeats the line of the one before. A record is written at or below the one it comes from
  // and every record read later lies above it, so nothing is overwritten before it is read,
  // and no second table is made.
  // The walk goes over the deleted entries too, for their sizes as loaded; each label takes
  // its entry's new address on the way.
  uint32_t A = CodeSeg->Base, Loaded = CodeSeg->Base;
  size_t Rec = 0, Out = 0;  // Rec: the records at or below the entry's address as loaded
  for (CodeEntry *E = Entries, *End = Entries + EntryUsed; E < End; Loaded += E->Wide ? 2 : 1, ++E) {
    if (E->Dead) continue;
    while (Rec < Lines.size() && Lines[Rec].Address <= Loaded) ++Rec;
    if (E->Label) E->Label->Addr = static_cast<int32_t>(A);
    if (Rec) {
      const uint32_t Line = Lines[Rec - 1].Line, File = Lines[Rec - 1].FileIndex;
      if (!Out || Lines[Out - 1].Line != Line || Lines[Out - 1].FileIndex != File) Lines[Out++] = LineInfo{A, Line, File};
    }
    A += OpSize(E->Op);
  }
  Lines.resize(Out);
  LineIndex.Give(std::move(Lines));
  // The line index is final from here on: its section is compressed while the rest is
  // written back.
  PrepareLineInfo();
  const uint32_t Size = A - CodeSeg->Base;
  ForEachLabel([](CodeLabel* L) {
    if (!L->Owner) InternalErrorMsg(MOD, "Label without instruction at address $%06X", static_cast<unsigned>(L->Addr));
  });
  for (uint32_t At : JumpAt) {
    CodeEntry* E = Entries + At;
    if (E->Dead) continue;
    for (size_t K = 0; K < E->Targets.size(); ++K) {
      const uint32_t Target = static_cast<uint32_t>(E->Targets[K]->Addr);
      if (RefKind(E->Op) == REF_CODE) {
        E->Arg = Target;
      } else if (RefKind(E->Op) == REF_CASETABLE) {
        const uint32_t Count = *FindDataAdr(E->Arg);
        TLC_CHECK(K <= Count, MOD);
        uint32_t Word = K == 0 ? E->Arg + 1 : E->Arg + 2 + 3 * uint32_t(K - 1) + 2;
        DataSegment* Seg = DataSegmentOf(Word);
        Seg->PutCodeAdr(Word, static_cast<int32_t>(Target));
      } else {
        InternalErrorMsg(MOD, "Unknown relocation info: %s", OPCDesc[E->Op].Name);
      }
    }
  }
  ForEachLabel([this](CodeLabel* L) {
    if (L->Slots)
      for (uint32_t Slot : SlotLists[L->Slots - 1]) DataSegmentOf(Slot)->PutCodeAdr(Slot, L->Addr);
    if ((L->Flags & LF_MAIN_ENTRY) && ProgramModule) ProgramModule->EntryAddr = L->Addr;
    if (L->Flags & LF_SIGNALS)
      for (int I = 0; I < SignalCount; ++I)
        if (L->Flags & (1u << I)) SetSignalEntry(I, L->Addr);
  });
  Order = {};
  Temps = {};
  LabelStore.clear();  // the entries' label links are not followed any more
  // The code goes back into the segment's own words, kept since Load, when it fits there (the
  // steps remove and combine instructions): words written again cost less than new ones.
  uint32_t* Words = Size <= CodeSeg->GetTop() ? CodeSeg->GetData() : new uint32_t[Size];
  uint32_t W = 0;
  for (CodeEntry* E = First; E; E = NextOf(E)) {
    Words[W++] = E->Op;
    if (OpSize(E->Op) > 1) Words[W++] = E->Arg;
  }
  if (Words == CodeSeg->GetData())
    CodeSeg->Release(CodeSeg->GetTop() - Size);
  else
    CodeSeg->Adopt(Words, Size);
}

// ---- the steps; each returns the number of changes ----

unsigned CodeBuffer::StepM() {
  unsigned N = 0;
  for (size_t I = 0; I < AddAt.size();) {
    CodeEntry* E = Entries + AddAt[I];
    if (E->Dead) {
      ++I;
      continue;
    }
    CodeEntry* Q = NextOf(E);
    if (Q && (Q->Op == I32ADD_IMM || Q->Op == I32SUB_IMM) && Unlabelled(Q)) {
      E->Arg = Q->Op == E->Op ? E->Arg + Q->Arg : E->Arg - Q->Arg;
      Delete(Q);
      ++N;
      if (E->Arg == 0 && !E->Label) {
        Delete(E);
        ++N;
      }
      continue;  // the same entry again, with the next one after it
    }
    ++I;
  }
  return N;
}

unsigned CodeBuffer::StepA1() {
  unsigned N = 0;
  std::vector<CodeEntry*> Refs;
  for (CodeLabel* L : LabelSnapshot()) {
    if (!Alive(L) || !Is(L->Owner, OP_JMP)) continue;
    CodeEntry* J = L->Owner;
    CodeLabel* Target = J->Targets.empty() ? nullptr : J->Targets[0];
    // A jump to itself is a loop of its own: its label stays as it is.
    if (!Target || Target == L) continue;
    Refs.assign(L->Refs.begin(), L->Refs.end());
    for (CodeEntry* R : Refs) {
      if (R == J) continue;
      Retarget(R, L, Target);
      ++N;
    }
    if (DeleteIfUnused(L)) ++Dropped;
  }
  return N;
}

unsigned CodeBuffer::StepT() {
  unsigned N = 0;
  std::vector<CodeEntry*> Jumps;
  for (CodeLabel* L : LabelSnapshot()) {
    if (!Alive(L) || !L->Owner) continue;
    Jumps.clear();
    for (CodeEntry* R : L->Refs)
      if (R->Op == OP_JMP) Jumps.push_back(R);
    for (CodeEntry* J : Jumps) {
      // A jump that is itself a jump target stays: retargeting it would make the code that
      // jumps to it run the twins of the removed instructions as well.
      if (!Alive(L) || J->Dead || J == L->Owner || J->Label) continue;
      if (J->Targets.empty() || J->Targets[0] != L) continue;
      for (;;) {
        CodeEntry* Owner = J->Targets[0]->Owner;
        CodeEntry* X = Owner ? static_cast<CodeEntry*>(PrevOf(Owner)) : nullptr;
        CodeEntry* Y = PrevOf(J);
        // The two sequences must not run into each other or into the jump.
        if (!X || !Y || Y->Op == OP_JMP || X->Op != Y->Op || X == Y || Y == Owner || Y == L->Owner || X == J)
          break;
        if (OpSize(X->Op) > 1 && X->Arg != Y->Arg) break;
        // Y is removed and the jump goes to its twin X instead.
        RemoveAllRefs(Y);
        CodeLabel* OnX = LabelOn(X);
        if (Y->Label) Merge(Y->Label, OnX);
        Delete(Y);
        Retarget(J, J->Targets[0], OnX);
        ++N;
      }
    }
  }
  return N;
}

unsigned CodeBuffer::StepJ() {
  unsigned N = 0;
  // Each jump alive after the first entry, in order; a change that keeps the jump looks at it
  // again, one that deletes it goes on to the next.
  const CodeEntry* After = First;
  for (size_t I = 0; I < JumpAt.size(); ++I) {
    CodeEntry* E = Entries + JumpAt[I];
    if (E->Dead || E <= After) continue;
    for (;;) {
      CodeEntry* P = PrevOf(E);
      CodeEntry* Q = NextOf(E);
      if (IsCondJump(E) && Unlabelled(E)) {
        // 1. JMPF L1; JMP L2; L1: becomes JMPT L2; L1:
        if (Is(Q, OP_JMP) && Unlabelled(Q) && NextOf(Q) && TargetOf(E) == NextOf(Q)) {
          Q->Op = Inverted(E->Op);
          Delete(E);
          ++N;
          break;
        }
        // 2. B32NOT before a conditional jump: the condition is inverted instead.
        if (Is(P, OP_B32NOT)) {
          DeleteMovingLabel(P);
          E->Op = Inverted(E->Op);
          ++N;
          continue;
        }
        // 3. A constant condition.
        if (Is(P, B32LOAD_IMM)) {
          const bool Taken = (E->Op == OP_JMPT) == (P->Arg != 0);
          if (Taken) {
            DeleteMovingLabel(P);
            E->Op = OP_JMP;
            ++N;
            continue;
          }
          if (Q) {
            RemoveAllRefs(E);
            Delete(E);
            DeleteMovingLabel(P);
            N += 2;
            break;
          }
        }
      }
      if (E->Op == OP_JMP) {
        // 4. A jump to the next instruction.
        if (Q && TargetOf(E) == Q) {
          if (E->Label) Merge(E->Label, E->Targets[0]);
          Delete(E);
          ++N;
          break;
        }
        // 5. A constant condition loaded before a jump to a conditional jump.
        CodeEntry* T = TargetOf(E);
        if (Unlabelled(E) && Is(P, B32LOAD_IMM) && IsCondJump(T)) {
          const bool Taken = (T->Op == OP_JMPT) == (P->Arg != 0);
          CodeLabel* Old = E->Targets[0];
          CodeLabel* New = nullptr;
          if (!Taken) {
            if (NextOf(T)) New = LabelOn(NextOf(T));
          } else if (!T->Targets.empty()) {
            New = T->Targets[0];
          }
          if (New) {
            Retarget(E, Old, New);
            DeleteMovingLabel(P);
            DeleteIfUnused(Old);
            ++N;
            continue;
          }
        }
      }
      break;
    }
  }
  return N;
}

unsigned CodeBuffer::StepD() {
  unsigned N = 0;
  for (uint32_t At : JumpAt) {
    CodeEntry* E = Entries + At;
    if (E->Dead || (E->Op != OP_JMP && E->Op != OP_CASE && E->Op != OP_ILLEGALCASE)) continue;
    // The next entry is carried along rather than found again past the ones deleted.
    for (CodeEntry* X = NextOf(E); X && !X->Label;) {
      CodeEntry* After = NextOf(X);
      Delete(X);
      ++N;
      X = After;
    }
  }
  return N;
}

// Steps B and R in one walk. B changes only the entry it stands on and the one after it, so
// an entry it has passed is final for it; R reads only its entry and the one before, and
// neither step touches labels. So R may take each entry as soon as B has passed it, and the
// result is that of B over the whole code followed by R over the whole code.
unsigned CodeBuffer::StepBR(bool B, bool R) {
  unsigned N = 0;
  for (CodeEntry* E = First; E;) {
    CodeEntry* Q = NextOf(E);
    if (B) {
      const bool Eq = E->Op == OP_I32CMPEQ + MODE_IMM || E->Op == OP_A32CMPEQ + MODE_IMM;
      const bool Ne = E->Op == OP_I32CMPNE + MODE_IMM || E->Op == OP_A32CMPNE + MODE_IMM;
      if ((Eq || Ne) && E->Arg == 0 && Unlabelled(E) && IsCondJump(Q) && Unlabelled(Q)) {
        Delete(E);
        if (Eq) Q->Op = Inverted(Q->Op);
        ++N;
        E = Q;
        continue;
      }
    }
    CodeEntry* P = PrevOf(E);
    if (R && E->Op == RCHECK_IMM && Unlabelled(E) && P) {
      const bool AfterCompare = P->Op >= OP_MEMCMPEQ && P->Op <= OP_STRCMPNE && E->Arg == 1;
      // A mask bounds the value only when it is not negative.
      const bool AfterMask = P->Op == I32AND_IMM && static_cast<int32_t>(P->Arg) >= 0 &&
                             static_cast<int32_t>(P->Arg) <= static_cast<int32_t>(E->Arg);
      if (AfterCompare || AfterMask) {
        Delete(E);
        ++N;
      }
    }
    E = Q;
  }
  return N;
}

unsigned CodeBuffer::StepA2() {
  unsigned N = 0;
  for (uint32_t At : JumpAt) {
    CodeEntry* E = Entries + At;
    CodeEntry* T = !E->Dead && E->Op == OP_JMP ? TargetOf(E) : nullptr;
    if (Is(T, OP_RET)) {
      RemoveAllRefs(E);
      E->Op = OP_RET;
      E->Arg = T->Arg;
      ++N;
    }
  }
  return N;
}

unsigned CodeBuffer::StepS() {
  unsigned N = 0;
  for (CodeEntry* E = First; E; E = NextOf(E)) {
    CodeEntry* Q = NextOf(E);
    if ((E->Op == OP_EALOAD_ABS || E->Op == OP_EALOAD_FP) && Is(Q, OP_STRLEN) && Unlabelled(Q)) {
      E->Op = E->Op == OP_EALOAD_ABS ? I32LOAD_ABS : I32LOAD_FP;
      Delete(Q);
      ++N;
    }
  }
  return N;
}

unsigned CodeBuffer::StepQ1() {
  unsigned N = 0;
  for (CodeEntry* P = First; P;) {
    CodeEntry* Q = NextOf(P);
    if (!Unlabelled(Q)) {
      P = NextOf(P);
      continue;
    }
    CodeEntry* Same = P;  // examined again after a change that keeps it
    const uint32_t PA = P->Arg, QA = Q->Arg;
    auto Combine = [&](uint32_t Op, uint32_t Arg) {
      P->Op = Op;
      P->Arg = Arg;
      Delete(Q);
      ++N;
    };
    if (P->Op == RCHECK_IMM && Q->Op == OP_EAMUL && FitsU(PA, 0xFFFF) && FitsU(QA, 0xFFFF)) {
      Combine(OP_RCHECKMUL, PA << 16 | QA);
    } else if (P->Op == I32LOAD_IMM && Q->Op == I32LOAD_IMM && FitsU(PA, 0xFFFF) && FitsU(QA, 0xFFFF)) {
      Combine(OP_I32LOAD2, PA << 16 | QA);
    } else if (P->Op == OP_EALOAD_FP && Q->Op == OP_EALOAD_FP && FitsFrame(PA) && FitsFrame(QA)) {
      Combine(OP_EALOAD2, PA << 16 | (QA & 0xFFFF));
    } else if (P->Op == A32LOAD_ABS && Q->Op == EAADD_IMM && FitsU(PA, 0xFFFFF) && FitsU(QA, 4095)) {
      Combine(OP_A32LADD_ABS, PA << 12 | (QA & 0xFFF));
    } else if (P->Op == I32LOAD_ABS && Q->Op == I32ADD_IMM && FitsU(PA, 0xFFFFF) && FitsU(QA, 4095)) {
      Combine(OP_I32LADD_ABS, PA << 12 | (QA & 0xFFF));
    } else if (P->Op == I32LOAD_FP && Q->Op == I32ADD_IMM && FitsFrame(PA) && FitsU(QA, 0xFFFF)) {
      Combine(OP_I32LADD_FP, PA << 16 | (QA & 0xFFFF));
    } else if (P->Op == A32LOAD_FP && FitsFrame(PA)) {
      CodeEntry* R = NextOf(Q);
      CodeEntry* S = R ? static_cast<CodeEntry*>(NextOf(R)) : nullptr;
      if (IndirectLoadOf(Q->Op) >= 0) {
        Combine(static_cast<uint32_t>(IndirectLoadOf(Q->Op)), PA << 16);
      } else if (IsValueLoad(Q->Op) && Unlabelled(R) && IndirectStoreOf(R->Op) >= 0) {
        R->Op = static_cast<uint32_t>(IndirectStoreOf(R->Op));
        R->Arg = PA << 16;
        DeleteMovingLabel(P);
        ++N;
        P = Q;
        continue;
      } else if (Q->Op == EAADD_IMM && FitsU(QA, 0xFFFF)) {
        const uint32_t Arg = PA << 16 | (QA & 0xFFFF);
        if (Unlabelled(R) && IndirectLoadOf(R->Op) >= 0) {
          P->Op = static_cast<uint32_t>(IndirectLoadOf(R->Op));
          P->Arg = Arg;
          Delete(R);
          Delete(Q);
          ++N;
        } else if (Unlabelled(R) && IsValueLoad(R->Op) && Unlabelled(S) && IndirectStoreOf(S->Op) >= 0) {
          S->Op = static_cast<uint32_t>(IndirectStoreOf(S->Op));
          S->Arg = Arg;
          Delete(Q);
          DeleteMovingLabel(P);
          ++N;
          P = R;
          continue;
        } else {
          Combine(OP_A32LADD_FP, Arg);
        }
      }
    }
    // A combined instruction starts no further pair: the next position is examined.
    P = NextOf(Same);
  }
  return N;
}

unsigned CodeBuffer::StepC() {
  unsigned N = 0;
  for (CodeEntry* R = First && NextOf(First) ? NextOf(NextOf(First)) : nullptr; R;) {
    CodeEntry* Q = PrevOf(R);
    CodeEntry* P = Q ? static_cast<CodeEntry*>(PrevOf(Q)) : nullptr;
    CodeEntry* Next = NextOf(R);
    if (P && Unlabelled(Q) && (P->Op == I32LOAD_ABS || P->Op == I32LOAD_FP)) {
      const bool Abs = P->Op == I32LOAD_ABS;
      if (const CmpRow* Row = CmpRowOf(Q->Op)) {
        P->Op = Abs ? Row->Abs : Row->Fp;
        Delete(Q);
        ++N;
      } else if (Q->Op == OP_I32LOAD_IND && Unlabelled(R)) {
        if (const CmpRow* RowR = CmpRowOf(R->Op)) {
          R->Op = Abs ? RowR->MirrorAbs : RowR->MirrorFp;
          R->Arg = P->Arg;
          P->Op = Q->Op;
          P->Arg = Q->Arg;
          Delete(Q);
          ++N;
        }
      }
    }
    R = Next;
  }
  return N;
}

// The short instruction that stands for an opcode with this argument, or -1.
int ShortForm(uint32_t Op, uint32_t Arg) {
  const int32_t A = static_cast<int32_t>(Arg);
  auto FrameSlot = [&](int Base) {
    if (A >= -4 && A <= -1) return Base + (A + 4);
    if (A >= 1 && A <= 4) return Base + 3 + A;
    return -1;
  };
  switch (Op) {
    case OP_ENTER: return A >= 0 && A <= 2 ? A : -1;
    case OP_RET: return A >= 0 && A <= 2 ? 3 + A : -1;
    case OP_A32LOAD + MODE_FP: return FrameSlot(6);
    case OP_B32LOAD + MODE_FP: return FrameSlot(14);
    case OP_C32LOAD + MODE_FP: return FrameSlot(22);
    case OP_F32LOAD + MODE_FP: return FrameSlot(30);
    case OP_I32LOAD + MODE_FP: return FrameSlot(38);
    case OP_B32LOAD + MODE_IMM: return Arg <= 1 ? 46 + A : -1;
    case OP_I32LOAD + MODE_IMM: return Arg <= 1 ? 48 + A : -1;
    case OP_B32STORE + MODE_IMM: return Arg <= 1 ? 50 + A : -1;
    case OP_I32STORE + MODE_IMM: return Arg <= 1 ? 52 + A : -1;
    case OP_C32STORE + MODE_IMM: return Arg == 0 ? 54 : -1;
    case OP_EALOAD_FP: return A >= 1 && A <= 4 ? 54 + A : -1;
    default: return -1;
  }
}

// The last two steps of the combined instructions in one walk: the first changes only the
// entry it stands on and the ones after it, and the short forms depend on nothing but the
// entry itself, so an entry the first has passed is shortened as the second walk would.
unsigned CodeBuffer::StepQ23() {
  unsigned N = 0;
  for (CodeEntry* E = First; E; E = NextOf(E)) {
    CodeEntry* Ld = NextOf(E);
    CodeEntry* St = Ld ? static_cast<CodeEntry*>(NextOf(Ld)) : nullptr;
    if (E->Op == OP_A32LADD_FP && Unlabelled(Ld) && Ld->Op >= 63 && Ld->Op <= 67 && Unlabelled(St) &&
        IndirectStoreOf(St->Op) >= 0) {
      St->Op = static_cast<uint32_t>(IndirectStoreOf(St->Op));
      St->Arg = E->Arg;
      E->Op = Ld->Op;
      E->Arg = Ld->Arg;
      Delete(Ld);
      ++N;
    }
    int S = ShortForm(E->Op, E->Arg);
    if (S < 0) continue;
    E->Op = static_cast<uint32_t>(S);
    E->Arg = 0;
    ++N;
  }
  return N;
}

void CodeBuffer::Optimize(uint32_t Steps) {
  auto Run = [Steps](uint32_t Bit, CodeBuffer* B, unsigned (CodeBuffer::*Step)()) -> unsigned {
    return (Steps & Bit) ? (B->*Step)() : 0;
  };
  // The steps are repeated until a round changes nothing. Each of them changes the code only
  // where it counts a change (or, the jump chains, drops a label, counted in Dropped), and
  // what it finds depends on nothing but the code: a step that found nothing finds nothing
  // again as long as nothing has changed since, and is not run then (the last round mostly
  // repeats only the steps before the last change).
  struct Repeated {
    uint32_t Bit;
    unsigned (CodeBuffer::*Step)();
    uint64_t QuietAt;  // the count of changes when it last found nothing, or none
  };
  constexpr uint64_t NEVER = UINT64_MAX;
  Repeated Loop[] = {{OPT_ADDMERGE, &CodeBuffer::StepM, NEVER},
                     {OPT_JUMPCHAINS, &CodeBuffer::StepA1, NEVER},
                     {OPT_TAILMERGE, &CodeBuffer::StepT, NEVER},
                     {OPT_JUMPS, &CodeBuffer::StepJ, NEVER},
                     {OPT_DEADCODE, &CodeBuffer::StepD, NEVER}};
  uint64_t Changed = 0;  // changes so far, dropped labels included
  for (;;) {
    unsigned Changes = 0;
    for (Repeated& R : Loop) {
      if (!(Steps & R.Bit) || R.QuietAt == Changed) continue;
      const uint64_t DroppedBefore = Dropped;
      const unsigned N = (this->*R.Step)();
      Changes += N;
      Changed += N + (Dropped - DroppedBefore);
      R.QuietAt = N == 0 && Dropped == DroppedBefore ? Changed : NEVER;
    }
    if (Changes == 0) break;
  }
  if (Steps & (OPT_ZEROCMP | OPT_RANGECHECK)) StepBR(Steps & OPT_ZEROCMP, Steps & OPT_RANGECHECK);
  Run(OPT_JUMPCHAINS, this, &CodeBuffer::StepA2);
  Run(OPT_STRINGS, this, &CodeBuffer::StepS);
  Run(OPT_COMBINED, this, &CodeBuffer::StepQ1);
  Run(OPT_MEMCMP, this, &CodeBuffer::StepC);
  Run(OPT_COMBINED, this, &CodeBuffer::StepQ23);
}

}  // namespace

// Without steps in debug mode the code is not even loaded.
static bool OptimizerLoads() { return Settings.OptimizeSteps != 0 || !Settings.Debug; }

void OptimizerCodeGrew(uint32_t Words) {
  if (!OptimizerLoads()) return;
  if (!EntryRoom.Base) {
    // The loader makes at most one entry a word and one for a word that is no instruction.
    const size_t Bytes = sizeof(CodeEntry) * (size_t(CODE_MAXSIZE) + 1);
    void* M = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (M == MAP_FAILED) return;  // the loader maps its own
    EntryRoom.Base = M;
    EntryRoom.Bytes = Bytes;
  }
  // Some three instructions in four words take an argument word: pages for that many entries
  // are made present, for the code so far and the next 16K words, the loader does the rest.
  const size_t Want = std::min(EntryRoom.Bytes, sizeof(CodeEntry) * ((size_t(Words) + 16384) * 13 / 16));
  if (Want > EntryRoom.Warmed) {
    virko::WarmAhead(static_cast<char*>(EntryRoom.Base) + EntryRoom.Warmed, Want - EntryRoom.Warmed);
    EntryRoom.Warmed = Want;
  }
}

void OptimizeCode() {
  if (!OptimizerLoads()) return;
  // The reference index is made anew when the code is written back.
  CodeRefsRelease();
  CodeBuffer B;
  B.Load();
  B.Optimize(Settings.OptimizeSteps);
  B.Store();
}

}  // namespace tlc
