// The five segments the compiler generates into, their address tags and limits, the stack
// frame bookkeeping of the code being compiled, and the final data relocation.
//
// Every data segment has its own address range while compiling, so that a data address says
// to which segment it belongs; at the end CONST, RAMPER and ROMPER are appended to DATA and
// every data address in the code becomes a plain DATA index.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "virko/MemPool.h"
#include "virko/prefault.h"

namespace tlc {

constexpr uint32_t SEG_DELTA = 1024;  // growth step of every segment, in words

constexpr uint32_t CODE_BASE = 0, CODE_MAXSIZE = 0x40000;
constexpr uint32_t DATA_BASE = 0, DATA_MAXSIZE = 0x40000;
constexpr uint32_t CONST_BASE = 0x10000000, CONST_MAXSIZE = 0x40000;
constexpr uint32_t RAMPER_BASE = 0x20000000, RAMPER_MAXSIZE = 8190;
constexpr uint32_t ROMPER_BASE = 0x30000000, ROMPER_MAXSIZE = 0x4000;

// A growable array of target words (a memory pool of words). Addresses passed in are
// absolute: Base + index.
class Segment : public MemPool<uint32_t> {
 public:
  Segment(uint32_t Base, uint32_t MaxSize, uint32_t Delta = SEG_DELTA);
  ~Segment() override;

  uint32_t Base;     // address of word 0
  uint32_t MaxSize;  // largest number of words allowed

  uint32_t EndAddr() const { return Base + GetTop(); }  // address of the next new word
  bool Contains(uint32_t Addr) const { return Addr - Base < GetTop(); }

  // Address of the first of Count new words (zero-filled). Error 72 when the segment would
  // grow beyond MaxSize.
  uint32_t Alloc(uint32_t Count) override;
  // Gives back the last Count words.
  virtual void Free(uint32_t Count);
  // The pool's own resizing, limited to MaxSize (Error 72).
  uint32_t SetTop(uint32_t NewTop) override;
  // Takes an array of Count words (from new uint32_t[]) as the segment's contents.
  void Adopt(uint32_t* Words, uint32_t Count) override;
  void Load(Stream& S) override;
  // Alloc and copy; returns the address.
  uint32_t Append(const uint32_t* Src, uint32_t Count);

  uint32_t* At(uint32_t Addr) override;
  const uint32_t* At(uint32_t Addr) const override;
  uint32_t Get(uint32_t Addr) const { return *At(Addr); }
  uint32_t AddrOf(const uint32_t* Word) const { return IndexOf(Word) + Base; }

  // Removes Size words at Addr, moving the rest down.
  virtual void Delete(uint32_t Addr, uint32_t Size);
  // Removes several ranges (address, size; ascending and disjoint) in one pass.
  void DeleteRanges(const std::vector<std::pair<uint32_t, uint32_t>>& Ranges);
  // Sets Count words at Addr to 0.
  virtual void Clear(uint32_t Addr, uint32_t Count);
  // Copies Count words to Addr.
  virtual void Put(uint32_t Addr, const uint32_t* Src, uint32_t Count);
  // Stores a target string (length word, characters four to a word, lowest byte first,
  // zero bytes up to the end) into the Size words reserved at Addr.
  void PutString(uint32_t Addr, const std::string& S, uint32_t Size);
  // The string stored at Addr.
  std::string GetString(uint32_t Addr) const;

  // The words in use (GetTop() of them).
  const uint32_t* Words() const { return GetData(); }

 protected:
  // Checks that Count more words fit (Error 72 beyond MaxSize).
  void CheckRoom(uint32_t Count) const;
  // Grows by Count words without initialising them; returns the index of the first.
  uint32_t AllocRaw(uint32_t Count);
  // The pool's SetTop, with the room growing geometrically; returns the previous Top.
  uint32_t Grow(uint32_t NewTop);

  // A segment that grows large by appending (the code) takes the room of MaxSize words once
  // it outgrows its first step, and has its memory made present a stretch ahead of Top:
  // no copying as it grows, and no page fault on each new page.
  bool ReserveAll = false;
  // The code's room is made present a longer stretch ahead, by the warming thread.
  void MakePresentOnWarmingThread() { Present = virko::PresentAhead(256 * 1024, true); }

 private:
  virko::PresentAhead Present{65536};
  // Before the words are freed or moved: the warming thread lets go of them.
  void LetGoOfWords();
};

// Words a string of Len characters needs: the length word and the characters with room for
// at least one terminating zero byte.
constexpr uint32_t StrMemSize(uint32_t Len) { return (Len + 4) / 4 + 1; }

// The code segment: instruction-level access on top of the words. Writes that go through
// these operations (or the emission functions) keep the index of code references current;
// the word-level operations make it rebuild itself before the next code move. Words must not
// be changed through At() pointers: use Put or the emission functions.
class CodeSegment : public Segment {
 public:
  CodeSegment() : Segment(CODE_BASE, CODE_MAXSIZE) {
    ReserveAll = true;
    MakePresentOnWarmingThread();
  }

  uint32_t Alloc(uint32_t Count) override;
  uint32_t SetTop(uint32_t NewTop) override;
  void Release(uint32_t Count) override;
  void Adopt(uint32_t* Words, uint32_t Count) override;
  void Delete(uint32_t Addr, uint32_t Size) override;
  void Clear(uint32_t Addr, uint32_t Count) override;
  void Put(uint32_t Addr, const uint32_t* Src, uint32_t Count) override;

  // Opens a gap of Count words at Addr (appends when Addr is the end). The gap's contents are
  // undefined until the caller writes instructions into it.
  void OpenGap(uint32_t Addr, uint32_t Count);
  // Removes the instruction at Addr (1 + its argument count words).
  void DeleteInstr(uint32_t Addr);
  // Inserts an instruction without argument at Addr.
  void InsertInstr(uint32_t Addr, uint32_t Op);
  // The argument of the instruction at Addr, which must have one.
  uint32_t GetArg(uint32_t Addr) const;
  // Writes opcode and argument words at Addr (appends when Addr is the end, else overwrites).
  void WriteInstr(uint32_t Addr, uint32_t Op, uint32_t Arg);
};

// A data segment also lists the addresses of its words that hold code addresses (procedure
// values, CASE tables, pointers to functions), so that those follow the code when it moves.
class DataSegment : public Segment {
 public:
  DataSegment(uint32_t Base, uint32_t MaxSize) : Segment(Base, MaxSize) {}

  std::vector<uint32_t> CodeAdrSlots;  // data addresses of words holding code addresses
  std::vector<uint32_t> DataAdrSlots;  // data addresses of words holding data addresses

  // Registers the word at Addr (which already holds its code address) as a code-address slot.
  void AddCodeAdrSlot(uint32_t Addr);
  // Writes a code address into the word at Addr; when the word is a registered slot it keeps
  // following the code with its new value. Slot words are changed only this way (or by the
  // code moves), never through At().
  void PutCodeAdr(uint32_t Addr, int32_t CodeAddr);
  // Registers the word at Addr as holding a data address (a pointer initialised with "@"), so
  // that the final relocation converts it like the addresses in the code.
  void AddDataAdrSlot(uint32_t Addr);

  // For every code-address slot of Src in [SrcAddr, SrcAddr + Count), Dest gets the slot at
  // the same place relative to DestAddr (an image copied from Src to Dest).
  static void CopyRelocs(DataSegment& Dest, const DataSegment& Src, uint32_t SrcAddr, uint32_t DestAddr,
                         uint32_t Count);
};

extern CodeSegment* CodeSeg;
extern DataSegment* DataSeg;
extern DataSegment* ConstSeg;
extern DataSegment* RamPerSeg;
extern DataSegment* RomPerSeg;

// The data segments in the order the code moves treat them.
constexpr int DATA_SEGMENT_COUNT = 4;
DataSegment* DataSegmentNo(int I);  // 0 DATA, 1 CONST, 2 ROMPER, 3 RAMPER

// The frame layout of the code being compiled, in words. On a target whose stack grows up,
// locals and temporaries lie at positive offsets from the frame pointer and parameters at
// negative ones; on a target whose stack grows down the reverse.
struct FrameDesc {
  int32_t VarSize = 0;    // variables
  int32_t ParamOffs = 0;  // next parameter offset
  int32_t TempSize = 0;   // temporaries in use
  int32_t TempMax = 0;    // temporaries high-water mark

  int32_t AllocVar(int32_t Size);
  int32_t AllocTemp(int32_t Size);
  int32_t GetSize() const;      // always the positive number of words
  int32_t GetTempSize() const;  // likewise
  void InitParams();
  int32_t AllocParam(int32_t Size);
};

// The current frame descriptor (module level until a function body is opened).
extern FrameDesc* CurrentFrame;

// Creates the five segments and the module-level frame; DoneSegments deletes them.
void InitSegments();
void DoneSegments();

// The word at a data address of any of the four data segments (internal error otherwise).
uint32_t* FindDataAdr(uint32_t Address);
bool IsConstAdr(uint32_t Address);
// The segment a data address belongs to, or nullptr.
DataSegment* DataSegmentOf(uint32_t Address);

// Where the final relocation placed CONST, RAMPER and ROMPER inside DATA (the TLX header
// reports them); all zero until RelocateData has run, and for an empty segment.
struct RelocationInfo {
  uint32_t ConstStart = 0, ConstSize = 0;
  uint32_t RamPerStart = 0, RamPerSize = 0;
  uint32_t RomPerStart = 0, RomPerSize = 0;
};
extern RelocationInfo Relocation;

// A data address as a DATA index (after RelocateData); internal error for an address that
// lies in no data segment.
uint32_t RelocateDataAdr(uint32_t Address);
// Appends CONST, RAMPER and ROMPER to DATA and converts every data address in the code and
// in the registered data-address slots to a DATA index.
void RelocateData();

// Reports an impossible state with a formatted text and ends the process (code 255). The
// text ends with the source position the compilation was at: InternalErrorWhere when it is
// set, else the file and line the scanner is reading.
[[noreturn]] void InternalErrorMsg(const char* Module, const char* Format, ...)
    __attribute__((format(printf, 2, 3)));
// The position ("prog.tlc(12)") that work on code already made (the optimiser) names for
// InternalErrorMsg: the line the code at fault came from. Empty: the scanner's position.
extern std::string InternalErrorWhere;
// From here on every failed check, the compiler's own and those of the foundation beneath it
// (its pools and containers), names the source position as InternalErrorMsg does.
void NameSourceInFailedChecks();

}  // namespace tlc
