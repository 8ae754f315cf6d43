// The TLX writer and its section compressor.
#include "compiler/tlxwriter.h"

#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "compiler/check.h"
#include "compiler/FilePoolTable.h"
#include "compiler/LineIndexTable.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/OutputFile.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/segments.h"
#include "compiler/signals.h"
#include "virko/filter.h"
#include "virko/huffman.h"
#include "virko/memstream.h"
#include "virko/ParallelDeflate.h"
#include "virko/StringPool.h"
#include "virko/zfilter.h"

namespace tlc {

namespace {

constexpr uint32_t WORD_SIZE = 4;

uint32_t WordAt(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

// Where the console report goes: collected for the driver, or straight to standard output.
std::string* ReportText = nullptr;

void Say(const char* Format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* Format, ...) {
  va_list Ap;
  va_start(Ap, Format);
  if (ReportText) {
    va_list Copy;
    va_copy(Copy, Ap);
    int N = std::vsnprintf(nullptr, 0, Format, Copy);
    va_end(Copy);
    if (N > 0) {
      std::string Buf(static_cast<size_t>(N) + 1, '\0');
      std::vsnprintf(Buf.data(), Buf.size(), Format, Ap);
      Buf.pop_back();
      *ReportText += Buf;
    }
  } else {
    std::vprintf(Format, Ap);
  }
  va_end(Ap);
}

// The executable's file stream. It also keeps the system's reason for its first failure,
// which the stream reports without one for a failed write: the errno of the call that failed,
// still set when the stream records the error.
class ExecutableStream : public FileStream {
 public:
  using FileStream::FileStream;
  void Error(int Code, int Info) override {
    if (Why == 0) Why = Info != 0 ? Info : errno;
    FileStream::Error(Code, Info);
  }
  // A failure to open the file is recorded while the stream is being made, with its reason.
  int Reason() const { return Why != 0 ? Why : GetErrorInfo(); }

 private:
  int Why = 0;
};

// Sections below this size are compressed on the calling thread: a thread costs more.
constexpr uint32_t PARALLEL_MIN_SIZE = 64 * 1024;

// The prefix code of methods 1 and 2 into any bit writer: the prefix first (lowest bits),
// then the value; both in one write where they fit.
template <class Bits>
void PutNumber(Bits& S, uint32_t V) {
  if (V < 32) {
    S.WriteBits(0u | V << 2, 2 + 5);
  } else if (V < 512) {
    S.WriteBits(2u | V << 2, 2 + 9);
  } else if (V < 8192) {
    S.WriteBits(1u | V << 3, 3 + 13);
  } else if (V < 0x20000) {
    S.WriteBits(5u | V << 3, 3 + 17);
  } else if (V >= 0xFFFFFFF0u) {
    S.WriteBits(3u | (V & 0xF) << 3, 3 + 4);
  } else {
    S.WriteBits(7, 3);
    S.WriteBits(V, 32);
  }
}

// The bits of a section gathered a few kilobytes at a time, least significant bit first as
// the stream's bit writer puts them, and handed to the stream in whole blocks: a code
// segment of a quarter of a million words would otherwise be as many calls into the stream.
// Used only on a stream that holds no pending bits, so the bytes are the same.
class BitPacker {
 public:
  explicit BitPacker(Stream& S) : Out(S) {}
  // Count is at most 32. Fewer than 32 bits wait in the accumulator between calls, so that
  // they and the new ones fit in it; 32 of them go out at once.
  void WriteBits(uint32_t Value, uint32_t Count) {
    Acc |= uint64_t(Count < 32 ? Value & ((1u << Count) - 1) : Value) << Used;
    Used += Count;
    if (Used >= 32) {
      if (Fill + 4 > sizeof Buf) Drain();
      for (int I = 0; I < 4; ++I) Buf[Fill++] = uint8_t(Acc >> (8 * I));
      Acc >>= 32;
      Used -= 32;
    }
  }
  // The last bits go through the stream's own writer, which pads them as it always does.
  void Finish() {
    for (; Used >= 8; Used -= 8, Acc >>= 8) {
      if (Fill == sizeof Buf) Drain();
      Buf[Fill++] = uint8_t(Acc);
    }
    Drain();
    if (Used) Out.WriteBits(uint32_t(Acc), Used);
    Out.FlushBits();
  }

 private:
  Stream& Out;
  uint8_t Buf[4096];  // a multiple of 4
  uint32_t Fill = 0;
  uint64_t Acc = 0;
  uint32_t Used = 0;

  void Drain() {
    if (Fill) Out.Write(Buf, Fill);
    Fill = 0;
  }
};

// Method 1: the words cut into runs of equal words and literal blocks of words that each
// differ from their predecessor.
template <class Bits>
void EncodeRunsTo(Bits& S, const uint8_t* Data, uint32_t Size) {
  const uint32_t N = Size / WORD_SIZE;
  auto W = [&](uint32_t I) { return WordAt(Data + I * WORD_SIZE); };
  uint32_t I = 0;
  while (I < N) {
    if (I + 1 < N && W(I) == W(I + 1)) {
      uint32_t C = 2;
      while (I + C < N && W(I + C) == W(I)) ++C;
      PutNumber(S, C - 1);
      S.WriteBits(1, 1);
      PutNumber(S, W(I));
      I += C;
      continue;
    }
    // A literal block ends in front of the first word that starts a run.
    uint32_t C = 1;
    while (I + C < N && !(I + C + 1 < N && W(I + C) == W(I + C + 1))) ++C;
    PutNumber(S, C - 1);
    S.WriteBits(0, 1);
    for (uint32_t K = 0; K < C; ++K) PutNumber(S, W(I + K));
    I += C;
  }
}

// Method 2: every word prefix-coded.
template <class Bits>
void EncodeWordsTo(Bits& S, const uint8_t* Data, uint32_t Size) {
  for (uint32_t I = 0; I < Size; I += WORD_SIZE) PutNumber(S, WordAt(Data + I));
}

// Methods 1 and 2 through the packer, or bit by bit into a stream that has bits pending.
template <class Encoder>
void EncodeBits(Stream& S, const uint8_t* Data, uint32_t Size, Encoder Encode) {
  TLC_PRECONDITION((Size % WORD_SIZE) == 0, "tlxwrite");
  if (S.BitsPending()) {
    Encode(S, Data, Size);
    S.FlushBits();
    return;
  }
  BitPacker P(S);
  Encode(P, Data, Size);
  P.Finish();
}

void EncodeRuns(Stream& S, const uint8_t* Data, uint32_t Size) {
  EncodeBits(S, Data, Size, [](auto& B, const uint8_t* D, uint32_t N) { EncodeRunsTo(B, D, N); });
}

void EncodeWords(Stream& S, const uint8_t* Data, uint32_t Size) {
  EncodeBits(S, Data, Size, [](auto& B, const uint8_t* D, uint32_t N) { EncodeWordsTo(B, D, N); });
}

// Method 3: the bytes Huffman-coded behind the stored counters. False when the section
// cannot be coded this way (a single byte value has an empty code; counters of 2^28 and more
// cannot be stored): the caller then stores it raw.
bool EncodeHuffman(Stream& S, const uint8_t* Data, uint32_t Size) {
  HuffmanTree Tree(256);
  for (uint32_t I = 0; I < Size; ++I) Tree.IncCounter(Data[I]);
  unsigned Used = 0;
  for (unsigned I = 0; I < 256; ++I) {
    if (Tree.GetCounter(I) >= 0x10000000) return false;
    if (Tree.GetCounter(I)) ++Used;
  }
  if (Used < 2) return false;
  Tree.MakeTree();
  Tree.Store(S);
  for (uint32_t I = 0; I < Size; ++I) Tree.Encode(S, Data[I]);
  S.FlushBits();
  if (Settings.Verbosity >= 3) {
    Say("\nHuffman coding of %lu bytes:\n", static_cast<unsigned long>(Size));
    char* Dump = nullptr;
    size_t DumpSize = 0;
    if (std::FILE* M = open_memstream(&Dump, &DumpSize)) {
      Tree.Dump(M);
      std::fclose(M);
      if (Dump) Say("%s", Dump);
      std::free(Dump);
    }
    Say("\n");
  }
  return true;
}

// Method 4: a zlib stream that ends with a sync flush, without final block and trailer.
void EncodeZlib(Stream& S, const uint8_t* Data, uint32_t Size) {
  // A large section is deflated on several threads, to the same bytes. The level is taken
  // as zlib's plug-in takes it.
  int Level = Settings.ZLevel;
  if (Level != Z_DEFAULT_COMPRESSION) Level = Level < 0 ? 0 : Level > 9 ? 9 : Level;
  // The line info of a program of some 20,000 lines is already worth the threads: it is the
  // last thing the compilation waits for.
  virko::ParallelDeflateOptions Options;
  Options.MinSize = PARALLEL_MIN_SIZE;
  if (Size >= Options.MinSize) {
    std::vector<uint8_t> Packed;
    if (virko::ParallelDeflate(Data, Size, Level, Packed, {}, &Options)) {
      S.Write(Packed.data(), static_cast<uint32_t>(Packed.size()));
      return;
    }
  }
  StreamFilter F(&S, nullptr, new ZCompressPlugin(Settings.ZLevel, 8192));
  F.Write(Data, Size);
  F.Flush();
  // A failure of zlib itself is latched in the filter only: the section is unusable.
  if (F.GetStatus() != stOk && S.GetStatus() == stOk) S.Error(stWriteError, F.GetErrorInfo());
}

void PutWord(uint8_t* P, uint32_t V) {
  P[0] = uint8_t(V);
  P[1] = uint8_t(V >> 8);
  P[2] = uint8_t(V >> 16);
  P[3] = uint8_t(V >> 24);
}

uint32_t Magic(const char* Four) { return WordAt(reinterpret_cast<const uint8_t*>(Four)); }

// One section of the file: its bytes, compressed into a buffer of its own so that the
// sections can be compressed at the same time. The file receives them in their order; the
// compressed bytes are the same as when compressed straight into the file, since every
// method starts and ends on a byte boundary.
struct Section {
  std::vector<uint8_t> Own;      // the bytes, when the section made them
  const uint8_t* Data = nullptr;  // the bytes (in Own or elsewhere)
  uint32_t Size = 0;
  unsigned Method = 0;
  uint32_t OffsetWord = 0, StoredWord = 0;
  unsigned FlagShift = 0;
  std::unique_ptr<MemoryStream> Packed = std::make_unique<MemoryStream>(4096);
  uint32_t Stored = 0;            // Compress's answer
  bool Done = false;              // compressed before the file is written

  // A section stored raw goes straight from its bytes into the file. The others get room
  // for half their bytes at once, about what the methods make of code, data and line info:
  // a stream that grew in small steps would copy itself each time, and every new block of
  // the heap is made present as a whole.
  void Pack() {
    if (Done) return;
    Done = true;
    if (Method == 0) {
      Stored = Size;
      return;
    }
    Packed = std::make_unique<MemoryStream>(std::max<uint32_t>(4096, Size / 2));
    Stored = Compress(Data, Size, *Packed, Method);
  }
};

// Whether a section is compressed on a thread of its own: large ones, unless the Huffman
// coder's report (verbosity 3) must come in the sections' order.
bool OnWorker(unsigned Method, uint32_t Size) {
  return Settings.Verbosity < 3 && Method != 0 && Size >= PARALLEL_MIN_SIZE;
}

// A section compressed on a worker ahead of the file, while the rest of the compilation
// goes on; the file takes it from there.
struct EarlySection {
  std::unique_ptr<Section> Sec;
  std::future<void> Done;

  void Start(std::unique_ptr<Section> S) {
    Drop();
    Sec = std::move(S);
    Done = std::async(std::launch::async, [P = Sec.get()] { P->Pack(); });
  }
  // Waits for the worker (rethrowing what it threw) and hands the section over.
  std::unique_ptr<Section> Take() {
    Done.get();
    return std::move(Sec);
  }
  void Drop() {
    if (Done.valid()) Done.wait();
    Done = {};
    Sec.reset();
  }
};

// The line info, from the moment the optimiser has given the code its final addresses, and
// the line index's version it was made from (PrepareLineInfo).
EarlySection EarlyLineInfo;
uint64_t EarlyLineVersion = 0;


// Compresses every section, the large ones on threads of their own. The Huffman coder's
// report (verbosity 3) comes in the sections' order, so then everything stays on this thread.
// Which sections go to the workers is settled before the first one starts: a worker's Pack
// writes its section's fields (Done among them), which this thread reads again only once the
// worker is joined.
void PackSections(std::vector<std::unique_ptr<Section>>& Sections) {
  std::vector<Section*> Ahead, Here;
  // An empty slot is a section packed elsewhere (the early line info and code).
  for (auto& Sec : Sections) {
    if (!Sec || Sec->Done) continue;
    (OnWorker(Sec->Method, Sec->Size) ? Ahead : Here).push_back(Sec.get());
  }
  std::vector<std::future<void>> Workers;
  Workers.reserve(Ahead.size());
  for (Section* P : Ahead) Workers.push_back(std::async(std::launch::async, [P] { P->Pack(); }));
  for (Section* P : Here) P->Pack();
  // A failure inside a worker arrives here, on the compiler's own thread.
  for (auto& W : Workers) W.get();
}

// Writes a compressed section at the current position: its offset, stored size and method
// in the header.
void WriteSection(Stream& S, uint32_t* H, Section& Sec) {
  H[Sec.OffsetWord] = S.GetPos();
  MemoryStream& Packed = *Sec.Packed;
  if (Packed.GetStatus() != stOk) {
    if (S.GetStatus() == stOk) S.Error(Packed.GetStatus(), Packed.GetErrorInfo());
    return;
  }
  if (Sec.Method == 0)
    S.Write(Sec.Data, Sec.Size);
  else if (Packed.GetSize() != 0)
    S.Write(Packed.GetBuf(), Packed.GetSize());
  if (Sec.Size != 0 && Sec.Stored != Sec.Size) H[TLXH_FLAGS] |= (Sec.Method & 7u) << Sec.FlagShift;
  H[Sec.StoredWord] = S.GetPos() - H[Sec.OffsetWord];
}

std::unique_ptr<Section> MakeSection(std::vector<uint8_t> Own, const void* Data, uint32_t Size, unsigned Method,
                                     uint32_t OffsetWord, uint32_t StoredWord, unsigned FlagShift) {
  auto Sec = std::make_unique<Section>();
  Sec->Own = std::move(Own);
  Sec->Data = Data ? static_cast<const uint8_t*>(Data) : Sec->Own.data();
  Sec->Size = (Data || Sec->Own.empty()) ? Size : uint32_t(Sec->Own.size());
  Sec->Method = Method;
  Sec->OffsetWord = OffsetWord;
  Sec->StoredWord = StoredWord;
  Sec->FlagShift = FlagShift;
  return Sec;
}

// A segment as a section of little-endian words, whatever the host. On a little-endian host
// the words are those bytes already: the section reads them in place (the segments do not
// change while the file is written).
std::unique_ptr<Section> SegmentSection(const Segment& Seg, unsigned Method, uint32_t OffsetWord, uint32_t StoredWord,
                                        unsigned FlagShift) {
  const uint32_t Size = Seg.GetTop() * WORD_SIZE;
  if constexpr (std::endian::native == std::endian::little) {
    return MakeSection({}, Seg.Words(), Size, Method, OffsetWord, StoredWord, FlagShift);
  } else {
    std::vector<uint8_t> B(Size);
    for (uint32_t I = 0; I < Seg.GetTop(); ++I) PutWord(&B[size_t(I) * WORD_SIZE], Seg.Words()[I]);
    return MakeSection(std::move(B), nullptr, 0, Method, OffsetWord, StoredWord, FlagShift);
  }
}

// The code section, from the moment the code's words are final (the data addresses in them
// relocated), and the words it was made from (PrepareCodeSection).
EarlySection EarlyCode;
const uint32_t* EarlyCodeWords = nullptr;
uint32_t EarlyCodeTop = 0;

// The line index as the section stores it: address, line and file of every record. On a
// little-endian host the records are those bytes already.
std::vector<uint8_t> LineInfoBytes() {
  std::vector<uint8_t> L(LineIndex.Count() * 12);
  if constexpr (std::endian::native == std::endian::little) {
    if (!L.empty()) std::memcpy(L.data(), LineIndex.Data(), L.size());
    return L;
  }
  for (size_t I = 0; I < LineIndex.Count(); ++I) {
    const LineInfo& R = LineIndex.At(I);
    PutWord(&L[I * 12], R.Address);
    PutWord(&L[I * 12 + 4], R.Line);
    PutWord(&L[I * 12 + 8], R.FileIndex);
  }
  return L;
}

}  // namespace

void EncodeNumber(Stream& S, uint32_t V) { PutNumber(S, V); }

uint32_t Compress(const void* Data, uint32_t Size, Stream& S, unsigned Method) {
  if (Method > 4) CheckFailed(CheckKindText[ckInternalError], "Compress: Unknown compression method selected",
                              "tlxwrite", __LINE__);
  if (Size == 0) return 0;
  const uint8_t* Bytes = static_cast<const uint8_t*>(Data);
  if (Method == 0) {
    S.Write(Bytes, Size);
    return Size;
  }
  uint32_t Start = S.GetPos();
  bool Coded = true;
  switch (Method) {
    case 1: EncodeRuns(S, Bytes, Size); break;
    case 2: EncodeWords(S, Bytes, Size); break;
    case 3: Coded = EncodeHuffman(S, Bytes, Size); break;
    case 4: EncodeZlib(S, Bytes, Size); break;
  }
  if (S.GetStatus() != stOk) return Size;  // the caller finds the latched error
  uint32_t Length = S.GetPos() - Start;
  if (Coded && Length < Size) return Length;
  S.Seek(Start);
  S.Truncate();
  S.Write(Bytes, Size);
  return Size;
}

void PrepareLineInfo() {
  DropPreparedLineInfo();
  const unsigned Method = Settings.CompressMisc ? static_cast<unsigned>(Settings.CurrentTarget->LineInfoMethod) : 0u;
  // Small sections are not worth a thread; the Huffman coder's report must come in the
  // sections' order.
  if (Method == 0 || Method == 3 || LineIndex.Count() * 12 < PARALLEL_MIN_SIZE) return;
  EarlyLineVersion = LineIndex.Version();
  EarlyLineInfo.Start(
      MakeSection(LineInfoBytes(), nullptr, 0, Method, TLXH_LINE_OFFSET, TLXH_LINE_STORED, TLXF_LINE_METHOD));
}

bool LineInfoPrepared() { return EarlyLineInfo.Sec && EarlyLineVersion == LineIndex.Version(); }

void DropPreparedLineInfo() { EarlyLineInfo.Drop(); }

void PrepareCodeSection() {
  DropPreparedCodeSection();
  const unsigned Method = Settings.CompressCode ? static_cast<unsigned>(Settings.CurrentTarget->CodeMethod) : 0u;
  if (!OnWorker(Method, CodeSeg->GetTop() * WORD_SIZE)) return;
  EarlyCodeWords = CodeSeg->Words();
  EarlyCodeTop = CodeSeg->GetTop();
  EarlyCode.Start(SegmentSection(*CodeSeg, Method, TLXH_CODE_OFFSET, TLXH_CODE_STORED, TLXF_CODE_METHOD));
}

void DropPreparedCodeSection() { EarlyCode.Drop(); }

void WriteTLXFile(std::string* Report) { HoldOutput(MakeTLXFile(Report), 2); }

std::unique_ptr<OutputFile> MakeTLXFile(std::string* Report) {
  ReportText = Report;
  struct ResetReport {
    ~ResetReport() { ReportText = nullptr; }
  } ResetAtEnd;
  const std::string Name = Settings.OutputBase + EXT_EXEC;
  auto Out = std::make_unique<OutputFile>(Name);
  if (!Out->Create()) FatalOutput(2, Name, errno);
  auto File = std::make_unique<ExecutableStream>(String(Out->TempName().c_str()), String("w+b"), 4096);
  if (File->GetStatus() != stOk) FatalOutput(2, Name, File->Reason());
  ExecutableStream& S = *File;
  const TargetDesc& T = *Settings.CurrentTarget;
  auto MethodOf = [](bool On, uint32_t Word) { return On ? static_cast<unsigned>(Word) : 0u; };

  uint32_t H[TLX_HEADER_WORDS] = {};
  H[TLXH_MAGIC] = Magic("TLX!");
  H[TLXH_VERSION] = Magic("103b");
  H[TLXH_FLAGS] = T.HeaderFlags;
  if (Settings.RestartOnError) H[TLXH_FLAGS] |= TLXF_RESTART_ON_ERROR;
  H[TLXH_MAIN_STACK] = Settings.MainStackSize;
  H[TLXH_SIG_STACK] = Settings.SigStackSize;
  H[TLXH_HEAP] = Settings.HeapSize;
  H[TLXH_CONST_START] = Relocation.ConstStart;
  H[TLXH_CONST_SIZE] = Relocation.ConstSize;
  H[TLXH_RAMPER_START] = Relocation.RamPerStart;
  H[TLXH_RAMPER_SIZE] = Relocation.RamPerSize;
  H[TLXH_ROMPER_START] = Relocation.RomPerStart;
  H[TLXH_ROMPER_SIZE] = Relocation.RomPerSize;
  H[TLXH_ENTRY] = ProgramModule ? static_cast<uint32_t>(ProgramModule->EntryAddr) : 0;
  H[TLXH_SIGNAL_MASK] = SignalMask();
  for (int I = 0; I < SignalCount; ++I) H[TLXH_SIGNALS + I] = static_cast<uint32_t>(GetSignalEntry(I));

  uint8_t Header[TLX_HEADER_SIZE] = {};
  S.Write(Header, TLX_HEADER_SIZE);

  std::vector<std::unique_ptr<Section>> Sections;
  auto Add = [&](std::vector<uint8_t> Own, const void* Data, uint32_t Size, unsigned Method, uint32_t OffsetWord,
                 uint32_t StoredWord, unsigned FlagShift) {
    Sections.push_back(MakeSection(std::move(Own), Data, Size, Method, OffsetWord, StoredWord, FlagShift));
    return Sections.back().get();
  };
  H[TLXH_DATA_WORDS] = DataSeg->GetTop();
  Sections.push_back(SegmentSection(*DataSeg, MethodOf(Settings.CompressData, T.DataMethod), TLXH_DATA_OFFSET,
                                    TLXH_DATA_STORED, TLXF_DATA_METHOD));
  H[TLXH_CODE_WORDS] = CodeSeg->GetTop();
  // The code section prepared ahead keeps an empty slot, as the early line info does; one
  // made from other words is made anew.
  if (EarlyCode.Sec && (EarlyCodeWords != CodeSeg->Words() || EarlyCodeTop != CodeSeg->GetTop())) EarlyCode.Drop();
  size_t CodeSlot = SIZE_MAX;
  if (EarlyCode.Sec) {
    CodeSlot = Sections.size();
    Sections.emplace_back();
  } else {
    Sections.push_back(SegmentSection(*CodeSeg, MethodOf(Settings.CompressCode, T.CodeMethod), TLXH_CODE_OFFSET,
                                      TLXH_CODE_STORED, TLXF_CODE_METHOD));
  }
  const StringPool& Pool = NamePoolData();
  H[TLXH_POOL_SIZE] = Pool.GetBlockSize();
  Add({}, Pool.GetBlock(), Pool.GetBlockSize(), MethodOf(Settings.CompressMisc, T.StrPoolMethod), TLXH_POOL_OFFSET,
      TLXH_POOL_STORED, TLXF_POOL_METHOD);
  // The early line info keeps an empty slot until the other sections are on their way. One
  // made from records that have changed since is made anew.
  if (EarlyLineInfo.Sec && !LineInfoPrepared()) EarlyLineInfo.Drop();
  size_t LineSlot = SIZE_MAX;
  if (EarlyLineInfo.Sec) {
    H[TLXH_LINE_SIZE] = EarlyLineInfo.Sec->Size;
    LineSlot = Sections.size();
    Sections.emplace_back();
  } else {
    std::vector<uint8_t> L = LineInfoBytes();
    H[TLXH_LINE_SIZE] = uint32_t(L.size());
    Add(std::move(L), nullptr, 0, MethodOf(Settings.CompressMisc, T.LineInfoMethod), TLXH_LINE_OFFSET,
        TLXH_LINE_STORED, TLXF_LINE_METHOD);
  }
  {
    const unsigned Method = MethodOf(Settings.CompressSources, T.SourcesMethod);
    uint32_t RawSize = 0;
    std::unique_ptr<MemoryStream> Deflated;
    // Deflated during the compilation when the sources are packed with zlib.
    if (Settings.PackSources && Method == 4) Deflated = FilePool.TakeDeflatedSources(RawSize);
    else FilePool.StopDeflatingSources();
    if (Deflated) {
      H[TLXH_SRC_SIZE] = RawSize;
      Section* Sec = Add({}, nullptr, RawSize, Method, TLXH_SRC_OFFSET, TLXH_SRC_STORED, TLXF_SRC_METHOD);
      Sec->Stored = Deflated->GetSize();
      Sec->Packed = std::move(Deflated);
      Sec->Done = true;
    } else {
      std::vector<uint8_t> Src;
      FilePool.WriteSources(Src, Settings.PackSources);
      H[TLXH_SRC_SIZE] = uint32_t(Src.size());
      Add(std::move(Src), nullptr, 0, Method, TLXH_SRC_OFFSET, TLXH_SRC_STORED, TLXF_SRC_METHOD);
    }
    if (!Settings.PackSources) H[TLXH_FLAGS] |= TLXF_NO_SOURCES;
  }
  MemoryStream Table(1024);
  FilePool.Store(Table);
  H[TLXH_FILES_SIZE] = Table.GetSize();
  Add({}, Table.GetBuf(), Table.GetSize(), MethodOf(Settings.CompressMisc, T.FileTableMethod), TLXH_FILES_OFFSET,
      TLXH_FILES_STORED, TLXF_FILES_METHOD);

  PackSections(Sections);
  // The sections in front of the early ones go out while those are still being packed.
  for (size_t I = 0; I < Sections.size(); ++I) {
    if (I == CodeSlot) Sections[I] = EarlyCode.Take();
    if (I == LineSlot) Sections[I] = EarlyLineInfo.Take();
    WriteSection(S, H, *Sections[I]);
  }

  const uint32_t FileSize = S.GetPos();
  for (uint32_t I = 0; I < TLX_HEADER_WORDS; ++I) PutWord(&Header[I * 4], H[I]);
  S.Seek(0);
  S.Write(Header, TLX_HEADER_SIZE);
  // A buffer that cannot go out, or a failing close, latches a write error; a file that
  // cannot be written is the message "Cannot open output file" with the file and the reason,
  // and the earlier executable stays.
  S.Close();
  if (S.GetStatus() != stOk) FatalOutput(2, Name, S.Reason());
  File.reset();
  if (!Out->Finish()) FatalOutput(2, Name, errno);
  // The controller runs it, but the TLX library refuses it: the tools that list its sources or
  // find the source line of an error address cannot open it.
  if (FileSize > TLX_LOAD_LIMIT) OutputWarning(WARN_TLX_TOO_BIG, Name.c_str(), FileSize, TLX_LOAD_LIMIT);

  if (Settings.Verbosity >= 2) {
    auto L = [](uint32_t V) { return static_cast<long>(V); };
    Say("TLX file size: %6ld bytes\n\n", L(FileSize));
    Say("Compression info:\n");
    Say("Data segment:  %6ld --> %6ld bytes\n", L(H[TLXH_DATA_WORDS] * 4), L(H[TLXH_DATA_STORED]));
    Say("Code segment:  %6ld --> %6ld bytes\n", L(H[TLXH_CODE_WORDS] * 4), L(H[TLXH_CODE_STORED]));
    Say("Sources:       %6ld --> %6ld bytes\n", L(H[TLXH_SRC_SIZE]), L(H[TLXH_SRC_STORED]));
    Say("Stringpool:    %6ld --> %6ld bytes\n", L(H[TLXH_POOL_SIZE]), L(H[TLXH_POOL_STORED]));
    Say("Lineinfo:      %6ld --> %6ld bytes\n", L(H[TLXH_LINE_SIZE]), L(H[TLXH_LINE_STORED]));
    Say("Filetable:     %6ld --> %6ld bytes\n", L(H[TLXH_FILES_SIZE]), L(H[TLXH_FILES_STORED]));
    Say("\n");
  }
  return Out;
}

}  // namespace tlc
