#include "compiler/segments.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/check.h"
#include "virko/check.h"
#include "compiler/messages.h"
#include "compiler/settings.h"
#include "compiler/codemove.h"
#include "compiler/opcodes.h"
#include "compiler/optimizer.h"
#include "compiler/scanner.h"

namespace tlc {

CodeSegment* CodeSeg = nullptr;
DataSegment* DataSeg = nullptr;
DataSegment* ConstSeg = nullptr;
DataSegment* RamPerSeg = nullptr;
DataSegment* RomPerSeg = nullptr;
FrameDesc* CurrentFrame = nullptr;
RelocationInfo Relocation;

namespace {
constexpr const char* MOD = "storage";
constexpr uint32_t ERR_SEGMENT_FULL = 72;
}  // namespace

std::string InternalErrorWhere;

namespace {

// The failure routine in place before the compiler's own: it prints the failure and ends the
// process.
CheckFailedFunc PlainCheckFailed = nullptr;

// " (compiling prog.tlc(12))": the source position the compilation was at, so that the user
// can report the fault and work around it; empty when no source is being read.
std::string CompilingNote() {
  if (!InternalErrorWhere.empty()) return " (compiling " + InternalErrorWhere + ")";
  if (InputFileOpen()) return " (compiling " + CurrentFileName() + "(" + std::to_string(TokLine) + "))";
  return std::string();
}

void CheckFailedNamingSource(const char* Kind, const char* Message, int Code, const char* File, int Line) {
  const std::string Text = std::string(Message ? Message : "") + CompilingNote();
  PlainCheckFailed(Kind, Text.c_str(), Code, File, Line);
  std::_Exit(255);  // a failure routine that returns cannot continue here
}

}  // namespace

void NameSourceInFailedChecks() {
  if (::CheckFailed == &CheckFailedNamingSource) return;
  PlainCheckFailed = ::CheckFailed;
  ::CheckFailed = &CheckFailedNamingSource;
}

void InternalErrorMsg(const char* Module, const char* Format, ...) {
  char Buf[512];
  va_list Ap;
  va_start(Ap, Format);
  std::vsnprintf(Buf, sizeof Buf, Format, Ap);
  va_end(Ap);
  // The user sees which line of the program leads the compiler there.
  const std::string Text = Buf + CompilingNote();
  const CheckFailedFunc Report = ::CheckFailed == &CheckFailedNamingSource ? PlainCheckFailed : ::CheckFailed;
  Report(::CheckKindText[ckInternalError], Text.c_str(), 0, Module, 0);
  std::_Exit(255);  // the failure routine does not come back from an internal error
}

// ---- Segment ----

Segment::Segment(uint32_t B, uint32_t Max, uint32_t D) : MemPool<uint32_t>(D), Base(B), MaxSize(Max) {
  TLC_PRECONDITION(D > 0, MOD);
}

void Segment::CheckRoom(uint32_t Count) const {
  if (uint64_t(GetTop()) + Count > MaxSize) Error(ERR_SEGMENT_FULL);
}

uint32_t Segment::AllocRaw(uint32_t Count) {
  CheckRoom(Count);
  return Grow(Top + Count);
}

uint32_t Segment::SetTop(uint32_t NewTop) {
  if (NewTop > MaxSize) Error(ERR_SEGMENT_FULL);
  return Grow(NewTop);
}

Segment::~Segment() { LetGoOfWords(); }

void Segment::LetGoOfWords() {
  if (Data) virko::StopWarming(Data, size_t(GetLimit()) * sizeof(uint32_t));
}

void Segment::Load(Stream& S) {
  LetGoOfWords();
  MemPool<uint32_t>::Load(S);
}

uint32_t Segment::Grow(uint32_t NewTop) {
  // The words move when the room grows.
  if (NewTop > Limit) LetGoOfWords();
  // Growing in single steps of Delta would copy the whole segment every Delta words, which
  // is quadratic in its size: at least double the room (still a multiple of Delta, never
  // far beyond MaxSize).
  if (NewTop > Limit && Limit > 0) {
    uint64_t Room = ReserveAll ? MaxSize : std::min<uint64_t>(uint64_t(Limit) * 2, MaxSize);
    if (Room > NewTop) {
      uint32_t Old = Top;
      MemPool<uint32_t>::SetTop(static_cast<uint32_t>(Room));
      Top = Old;
    }
  }
  const uint32_t Old = MemPool<uint32_t>::SetTop(NewTop);
  if (ReserveAll && Present.Due(Data, size_t(Top) * sizeof(uint32_t))) {
    Present.Reach(Data, size_t(Top) * sizeof(uint32_t), size_t(Limit) * sizeof(uint32_t));
    // The optimiser's memory for this code is made ready as the code grows.
    if (this == CodeSeg) OptimizerCodeGrew(Top);
  }
  return Old;
}

uint32_t Segment::Alloc(uint32_t Count) {
  uint32_t Index = AllocRaw(Count);
  if (Count) std::memset(Data + Index, 0, Count * sizeof(uint32_t));
  return Base + Index;
}

void Segment::Free(uint32_t Count) {
  TLC_PRECONDITION(Top >= Count, MOD);
  Release(Count);
}

void Segment::Adopt(uint32_t* NewWords, uint32_t Count) {
  if (Count > MaxSize) {
    delete[] NewWords;
    Error(ERR_SEGMENT_FULL);
  }
  LetGoOfWords();
  MemPool<uint32_t>::Adopt(NewWords, Count);
}

uint32_t Segment::Append(const uint32_t* Src, uint32_t Count) {
  // Words of this segment itself would move when it grows: copy them first.
  std::vector<uint32_t> Own;
  if (Count && Data && Src >= Data && Src < Data + Top) {
    Own.assign(Src, Src + Count);
    Src = Own.data();
  }
  uint32_t Index = AllocRaw(Count);
  if (Count) std::memcpy(Data + Index, Src, Count * sizeof(uint32_t));
  return Base + Index;
}

uint32_t* Segment::At(uint32_t Addr) {
  uint32_t Index = Addr - Base;
  TLC_CHECK(Index < Top, MOD);
  return Data + Index;
}

const uint32_t* Segment::At(uint32_t Addr) const {
  uint32_t Index = Addr - Base;
  TLC_CHECK(Index < Top, MOD);
  return Data + Index;
}

void Segment::Delete(uint32_t Addr, uint32_t Size) {
  uint32_t A = Addr - Base;
  TLC_PRECONDITION(A <= Top && Size <= Top - A, MOD);
  std::memmove(Data + A, Data + A + Size, (Top - A - Size) * sizeof(uint32_t));
  MemPool<uint32_t>::Release(Size);
}

void Segment::DeleteRanges(const std::vector<std::pair<uint32_t, uint32_t>>& Ranges) {
  uint32_t To = 0, From = 0, Removed = 0;  // word indexes: next free place, next unread word
  for (const auto& [Addr, Size] : Ranges) {
    const uint32_t A = Addr - Base;
    TLC_PRECONDITION(A >= From && A <= Top && Size <= Top - A, MOD);
    if (To != From) std::memmove(Data + To, Data + From, (A - From) * sizeof(uint32_t));
    To += A - From;
    From = A + Size;
    Removed += Size;
  }
  if (To != From) std::memmove(Data + To, Data + From, (Top - From) * sizeof(uint32_t));
  MemPool<uint32_t>::Release(Removed);
}

void Segment::Clear(uint32_t Addr, uint32_t Count) {
  uint32_t A = Addr - Base;
  TLC_PRECONDITION(A <= Top && Count <= Top - A, MOD);
  if (Count) std::memset(Data + A, 0, Count * sizeof(uint32_t));
}

void Segment::Put(uint32_t Addr, const uint32_t* Src, uint32_t Count) {
  uint32_t A = Addr - Base;
  TLC_PRECONDITION(A <= Top && Count <= Top - A, MOD);
  if (Count) std::memmove(Data + A, Src, Count * sizeof(uint32_t));
}

void Segment::PutString(uint32_t Addr, const std::string& S, uint32_t Size) {
  uint32_t A = Addr - Base;
  TLC_PRECONDITION(A <= Top && Size <= Top - A, MOD);
  TLC_PRECONDITION(StrMemSize(uint32_t(S.size())) <= Size, MOD);
  uint32_t* W = Data + A;
  std::memset(W, 0, Size * sizeof(uint32_t));
  W[0] = uint32_t(S.size());
  for (size_t i = 0; i < S.size(); ++i) W[1 + i / 4] |= uint32_t(uint8_t(S[i])) << (8 * (i % 4));
}

std::string Segment::GetString(uint32_t Addr) const {
  uint32_t Len = Get(Addr);
  TLC_CHECK(Len <= 255 && Addr - Base + StrMemSize(Len) <= GetTop(), MOD);
  const uint32_t* W = At(Addr);
  std::string S(Len, '\0');
  for (uint32_t i = 0; i < Len; ++i) S[i] = char((W[1 + i / 4] >> (8 * (i % 4))) & 0xFF);
  return S;
}

// ---- CodeSegment ----
// Word-level edits cannot tell instructions apart, so they make the reference index rebuild
// itself before the next code move.

uint32_t CodeSegment::Alloc(uint32_t Count) {
  uint32_t Addr = Segment::Alloc(Count);
  CodeRefsInvalidate();
  return Addr;
}

uint32_t CodeSegment::SetTop(uint32_t NewTop) {
  uint32_t Old = Segment::SetTop(NewTop);
  CodeRefsInvalidate();
  return Old;
}

void CodeSegment::Release(uint32_t Count) {
  Segment::Release(Count);
  CodeRefsInvalidate();
}

void CodeSegment::Adopt(uint32_t* NewWords, uint32_t Count) {
  Segment::Adopt(NewWords, Count);
  CodeRefsInvalidate();
}

void CodeSegment::Delete(uint32_t Addr, uint32_t Size) {
  Segment::Delete(Addr, Size);
  CodeRefsInvalidate();
}

void CodeSegment::Clear(uint32_t Addr, uint32_t Count) {
  Segment::Clear(Addr, Count);
  CodeRefsInvalidate();
}

void CodeSegment::Put(uint32_t Addr, const uint32_t* Src, uint32_t Count) {
  Segment::Put(Addr, Src, Count);
  CodeRefsInvalidate();
}

void CodeSegment::OpenGap(uint32_t Addr, uint32_t Count) {
  TLC_PRECONDITION(Addr <= GetTop(), MOD);
  const uint32_t OldTop = GetTop();
  AllocRaw(Count);
  std::memmove(Data + Addr + Count, Data + Addr, (OldTop - Addr) * sizeof(uint32_t));
  std::memset(Data + Addr, 0, Count * sizeof(uint32_t));
  CodeRefsShiftPositions(Addr, int32_t(Count));
}

void CodeSegment::DeleteInstr(uint32_t Addr) {
  uint32_t Size = OpSize(Get(Addr));
  TLC_PRECONDITION(Addr + Size <= GetTop(), MOD);
  CodeRefsForget(Addr, Size);
  Segment::Delete(Addr, Size);
  CodeRefsShiftPositions(Addr + Size, -int32_t(Size));
}

void CodeSegment::InsertInstr(uint32_t Addr, uint32_t Op) {
  TLC_PRECONDITION(OPCDesc[Op].ArgCount == 0, MOD);
  OpenGap(Addr, 1);
  Data[Addr] = Op;
}

uint32_t CodeSegment::GetArg(uint32_t Addr) const {
  auto Load = [this](uint32_t A) { return Get(A); };
  const uint32_t IP = Addr;
  TLC_PRECONDITION((OPCDesc [Load (IP)].Info & ARG_MASK) != ARG_NONE, MOD);
  return Get(Addr + 1);
}

void CodeSegment::WriteInstr(uint32_t Addr, uint32_t Op, uint32_t Arg) {
  TLC_PRECONDITION(Op < OPC_COUNT, MOD);
  uint32_t Size = OpSize(Op);
  TLC_PRECONDITION(Addr <= GetTop(), MOD);
  if (Addr + Size > GetTop()) {
    CodeRefsForget(Addr, GetTop() - Addr);
    AllocRaw(Addr + Size - GetTop());
  } else {
    CodeRefsForget(Addr, Size);
  }
  Data[Addr] = Op;
  if (Size > 1) Data[Addr + 1] = Arg;
  CodeRefsNoteInstr(Addr, Op);
}

// ---- DataSegment ----

void DataSegment::AddCodeAdrSlot(uint32_t Addr) {
  TLC_PRECONDITION(Contains(Addr), MOD);
  CodeAdrSlots.push_back(Addr);
  CodeRefsNoteSlot(this, Addr);
}

void DataSegment::PutCodeAdr(uint32_t Addr, int32_t CodeAddr) {
  uint32_t* W = At(Addr);
  const int32_t Old = int32_t(*W);
  *W = uint32_t(CodeAddr);
  CodeRefsSlotChanged(this, Addr, Old);
}

void DataSegment::AddDataAdrSlot(uint32_t Addr) {
  TLC_PRECONDITION(Contains(Addr), MOD);
  DataAdrSlots.push_back(Addr);
}

void DataSegment::CopyRelocs(DataSegment& Dest, const DataSegment& Src, uint32_t SrcAddr, uint32_t DestAddr,
                             uint32_t Count) {
  // Copy first: Dest may be Src, and adding slots must not disturb the walk.
  std::vector<uint32_t> Found;
  for (uint32_t Slot : Src.CodeAdrSlots)
    if (Slot - SrcAddr < Count) Found.push_back(DestAddr + (Slot - SrcAddr));
  for (uint32_t Slot : Found) Dest.AddCodeAdrSlot(Slot);
  std::vector<uint32_t> FoundData;
  for (uint32_t Slot : Src.DataAdrSlots)
    if (Slot - SrcAddr < Count) FoundData.push_back(DestAddr + (Slot - SrcAddr));
  for (uint32_t Slot : FoundData) Dest.AddDataAdrSlot(Slot);
}

DataSegment* DataSegmentNo(int I) {
  switch (I) {
    case 0: return DataSeg;
    case 1: return ConstSeg;
    case 2: return RomPerSeg;
    case 3: return RamPerSeg;
    default: return nullptr;
  }
}

// ---- Segments ----

void InitSegments() {
  DoneSegments();
  CodeSeg = new CodeSegment();
  DataSeg = new DataSegment(DATA_BASE, DATA_MAXSIZE);
  ConstSeg = new DataSegment(CONST_BASE, CONST_MAXSIZE);
  RamPerSeg = new DataSegment(RAMPER_BASE, RAMPER_MAXSIZE);
  RomPerSeg = new DataSegment(ROMPER_BASE, ROMPER_MAXSIZE);
  CurrentFrame = new FrameDesc();
  Relocation = RelocationInfo();
  CodeRefsReset();
  if (Settings.CurrentTarget->ReserveData0) DataSeg->Alloc(1);
}

void DoneSegments() {
  delete CodeSeg;
  delete DataSeg;
  delete ConstSeg;
  delete RamPerSeg;
  delete RomPerSeg;
  delete CurrentFrame;
  CodeSeg = nullptr;
  DataSeg = ConstSeg = RamPerSeg = RomPerSeg = nullptr;
  CurrentFrame = nullptr;
  CodeRefsReset();
}

DataSegment* DataSegmentOf(uint32_t Address) {
  if (Address - ROMPER_BASE < ROMPER_MAXSIZE) return RomPerSeg;
  if (Address - RAMPER_BASE < RAMPER_MAXSIZE) return RamPerSeg;
  if (Address - CONST_BASE < CONST_MAXSIZE) return ConstSeg;
  if (Address - DATA_BASE < DATA_MAXSIZE) return DataSeg;
  return nullptr;
}

uint32_t* FindDataAdr(uint32_t Address) {
  DataSegment* Seg = DataSegmentOf(Address);
  if (!Seg) InternalErrorMsg(MOD, "FindDataAdr: Cannot locate given address 0x%08lX", (unsigned long)Address);
  return Seg->At(Address);
}

bool IsConstAdr(uint32_t Address) { return Address - CONST_BASE < CONST_MAXSIZE; }

uint32_t RelocateDataAdr(uint32_t Address) {
  if (Address - ROMPER_BASE < ROMPER_MAXSIZE) return Address - ROMPER_BASE + Relocation.RomPerStart;
  if (Address - RAMPER_BASE < RAMPER_MAXSIZE) return Address - RAMPER_BASE + Relocation.RamPerStart;
  if (Address - CONST_BASE < CONST_MAXSIZE) return Address - CONST_BASE + Relocation.ConstStart;
  if (Address - DATA_BASE < DATA_MAXSIZE) return Address;
  InternalErrorMsg(MOD, "RelocateDataAdr: Cannot locate given address 0x%08lX", (unsigned long)Address);
}

namespace {

// Appends one tagged segment to DATA; returns its start (0 when it is empty).
uint32_t AppendToData(DataSegment& Seg, uint32_t Tag) {
  uint32_t N = Seg.GetTop();
  if (N == 0) return 0;
  uint32_t Start = DataSeg->Append(Seg.Words(), N);
  for (uint32_t& Slot : Seg.CodeAdrSlots) Slot = Slot + Start - Tag;
  for (uint32_t& Slot : Seg.DataAdrSlots) Slot = Slot + Start - Tag;
  Seg.Base = Start;
  return Start;
}

}  // namespace

void RelocateData() {
  Relocation.ConstSize = ConstSeg->GetTop();
  Relocation.ConstStart = AppendToData(*ConstSeg, CONST_BASE);
  Relocation.RamPerSize = RamPerSeg->GetTop();
  Relocation.RamPerStart = AppendToData(*RamPerSeg, RAMPER_BASE);
  Relocation.RomPerSize = RomPerSeg->GetTop();
  Relocation.RomPerStart = AppendToData(*RomPerSeg, ROMPER_BASE);

  // Pointers initialised with "@" hold tagged data addresses; they become DATA indexes like
  // the addresses in the code (the slot lists already name the words' new places). A value
  // that names no segment (a pointer made from a number) is left as the program wrote it.
  for (int i = 0; i < DATA_SEGMENT_COUNT; ++i) {
    for (uint32_t Slot : DataSegmentNo(i)->DataAdrSlots) {
      uint32_t* W = DataSeg->At(Slot);
      if (DataSegmentOf(*W)) *W = RelocateDataAdr(*W);
    }
  }

  const uint32_t Top = CodeSeg->GetTop();
  for (uint32_t IP = 0; IP < Top;) {
    uint32_t Op = CodeSeg->Get(IP);
    TLC_CHECK(Op < OPC_COUNT, MOD);
    uint16_t Ref = RefKind(Op);
    if (OPCDesc[Op].ArgCount && (Ref == REF_DATA || Ref == REF_CASETABLE)) {
      uint32_t* W = CodeSeg->At(IP + 1);
      // As in the slots above, an address that names no segment is the program's own number.
      if (Ref == REF_CASETABLE || DataSegmentOf(*W)) *W = RelocateDataAdr(*W);
    }
    IP += OpSize(Op);
  }
  // The data segments' slot lists now name DATA indexes; the code-reference index that the
  // code moves use no longer applies.
  CodeRefsInvalidate();
}

// ---- FrameDesc ----

namespace {
bool StackDown() { return Settings.CurrentTarget->StackDown != 0; }
}  // namespace

int32_t FrameDesc::AllocVar(int32_t Size) {
  if (!StackDown()) {
    int32_t Offs = VarSize + 1;
    VarSize += Size;
    return Offs;
  }
  VarSize -= Size;
  return VarSize;
}

int32_t FrameDesc::AllocTemp(int32_t Size) {
  if (!StackDown()) {
    int32_t Offs = VarSize + TempSize + 1;
    TempSize += Size;
    TempMax = std::max(TempMax, TempSize);
    return Offs;
  }
  TempSize -= Size;
  TempMax = std::min(TempMax, TempSize);
  return VarSize + TempSize;
}

int32_t FrameDesc::GetSize() const { return StackDown() ? -(VarSize + TempMax) : VarSize + TempMax; }

int32_t FrameDesc::GetTempSize() const { return StackDown() ? -TempMax : TempMax; }

void FrameDesc::InitParams() { ParamOffs = StackDown() ? 2 : -1; }

int32_t FrameDesc::AllocParam(int32_t Size) {
  if (!StackDown()) {
    ParamOffs -= Size;
    return ParamOffs;
  }
  int32_t Offs = ParamOffs;
  ParamOffs += Size;
  return Offs;
}

}  // namespace tlc
