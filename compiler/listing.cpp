// The compiler and assembler listings.
#include "compiler/listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>

#include "compiler/check.h"
#include "compiler/codemove.h"
#include "compiler/FilePoolTable.h"
#include "compiler/LineIndexTable.h"
#include "compiler/lineaddresses.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/OutputFile.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/signals.h"

namespace tlc {

namespace {

constexpr size_t LISTING_WIDTH = 80;

std::unique_ptr<OutputFile> ListingOut;

// The compiler listing goes out through one buffer that is written to the file a large piece
// at a time; the writer counts the bytes, so a line knows its place in the file without
// asking the file for it.
class ListingWriter {
 public:
  static constexpr size_t PIECE = 1 << 20;
  bool Open(const std::string& Name) {
    Fd = ::open(Name.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    Buf.clear();
    Buf.reserve(PIECE);
    Flushed = 0;
    Err = 0;
    return Fd >= 0;
  }
  bool IsOpen() const { return Fd >= 0; }
  void Append(const char* P, size_t N) {
    Buf.append(P, N);
    if (Buf.size() >= PIECE) Flush();
  }
  // Fill appends to the buffer; what it appends goes to the file in one piece.
  template <typename F>
  void Write(F&& Fill) {
    Fill(Buf);
    if (Buf.size() >= PIECE) Flush();
  }
  // The offset of the end of Buf, the buffer handed to a Write.
  uint64_t Offset(const std::string& InWrite) const { return Flushed + InWrite.size(); }
  // The byte at offset At in the buffer, or null when it went to the file.
  char* Buffered(uint64_t At) { return At >= Flushed ? Buf.data() + (At - Flushed) : nullptr; }
  // Rewrites the bytes from From to To, which went to the file: read back a piece at a time,
  // handed to Piece, which fills them in and answers where its work ends, and written back
  // up to there; the next piece begins there.
  template <typename Fill>
  void Rewrite(uint64_t From, uint64_t To, Fill&& Piece) {
    std::string Block;
    while (Err == 0 && From < To) {
      const size_t N = static_cast<size_t>(std::min<uint64_t>(To - From, PIECE));
      Block.resize(N);
      if (!Whole(::pread, Block.data(), N, From)) break;
      const uint64_t Done = Piece(From, Block);
      if (!Whole(::pwrite, Block.data(), static_cast<size_t>(Done - From), From)) break;
      From = Done;
    }
  }
  void Flush() {
    if (Err == 0) Whole(::pwrite, Buf.data(), Buf.size(), Flushed);
    Flushed += Buf.size();
    Buf.clear();
  }
  // Closes the file; 0 or the reason of the first failure.
  int Close() {
    Flush();
    if (Fd >= 0 && ::close(Fd) != 0 && Err == 0) Err = errno ? errno : EIO;
    Fd = -1;
    Buf = std::string();
    return Err;
  }

 private:
  template <typename Call, typename Ptr>
  bool Whole(Call Io, Ptr P, size_t N, uint64_t At) {
    while (N > 0) {
      const ssize_t Done = Io(Fd, P, N, static_cast<off_t>(At));
      if (Done < 0 && errno == EINTR) continue;
      if (Done <= 0) {
        Err = Done < 0 && errno ? errno : EIO;
        return false;
      }
      P += Done;
      N -= static_cast<size_t>(Done);
      At += static_cast<uint64_t>(Done);
    }
    return true;
  }
  int Fd = -1;
  std::string Buf;
  uint64_t Flushed = 0;  // bytes written to the file
  int Err = 0;
};
ListingWriter Listing;

// The code address of each listed source line is where the line table starts the line: the
// end of the code when the line was read, moved with the code until it has its place (code
// is inserted into and removed from what was compiled, unused functions go at the end). So a
// source line is written with a field of blanks that is filled in when the listing ends.
LineAddresses LineAddrs;

constexpr size_t ADDR_FIELD = 8;  // "   %5u", or two blanks and six digits
struct AddrMark {
  uint64_t Offset;  // of the field in the file
  uint32_t Slot;
};
std::vector<AddrMark> AddrMarks;

void FollowCodeMove(int32_t Addr, int32_t Delta) {
  if (Listing.IsOpen()) LineAddrs.Move(Addr, Delta);
}

// V right-aligned in Width columns, or wider when it has more digits, as "%*u" writes it; the
// number of characters. Called twice for every listed line, where printf would cost as much as
// the rest of the listing.
size_t PutUnsigned(char* To, uint32_t V, size_t Width) {
  char Digits[10];
  size_t N = 0;
  do Digits[N++] = static_cast<char>('0' + V % 10);
  while ((V /= 10) != 0);
  const size_t Pad = Width > N ? Width - N : 0;
  std::memset(To, ' ', Pad);
  for (size_t I = 0; I < N; ++I) To[Pad + I] = Digits[N - 1 - I];
  return Pad + N;
}

// "   %5u", or "  %6u" from 100000 on: the address right-aligned in the field (the code has
// at most 262144 words).
void FormatAddr(char* Field, uint32_t A) {
  char Text[16];
  PutUnsigned(Text, A, ADDR_FIELD);
  std::memcpy(Field, Text, ADDR_FIELD);
}

// Fills the address fields in: those that went to the file there, a piece at a time, the
// others in the buffer.
void WriteLineAddrs() {
  const std::vector<uint32_t> Addrs = LineAddrs.Take();
  size_t InFile = 0;  // the marks come in the order of the file
  while (InFile < AddrMarks.size() && !Listing.Buffered(AddrMarks[InFile].Offset)) ++InFile;
  size_t M = 0;
  if (InFile > 0)
    Listing.Rewrite(AddrMarks[0].Offset, AddrMarks[InFile - 1].Offset + ADDR_FIELD,
                    [&](uint64_t From, std::string& Block) {
                      // A piece ends before the first field that it does not hold whole.
                      const uint64_t To = From + Block.size();
                      for (; M < InFile && AddrMarks[M].Offset + ADDR_FIELD <= To; ++M)
                        FormatAddr(Block.data() + (AddrMarks[M].Offset - From), Addrs[AddrMarks[M].Slot]);
                      return M < InFile ? std::min(AddrMarks[M].Offset, To) : To;
                    });
  for (M = InFile; M < AddrMarks.size(); ++M)
    FormatAddr(Listing.Buffered(AddrMarks[M].Offset), Addrs[AddrMarks[M].Slot]);
}

std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* Fmt, ...) {
  char Buf[512];
  va_list Ap;
  va_start(Ap, Fmt);
  std::vsnprintf(Buf, sizeof Buf, Fmt, Ap);
  va_end(Ap);
  return Buf;
}

// A fault of the code found while listing it: reported and skipped in debug mode, else an
// internal error.
void BadCode(const std::string& Text) {
  if (Settings.Debug) {
    std::fprintf(stderr, "Debug: %s\n", Text.c_str());
    std::fflush(stderr);
    return;
  }
  CheckFailed(CheckKindText[ckInternalError], Text.c_str(), "listing", __LINE__);
}

bool IsEnter(uint32_t Op) { return Op == OP_ENTER0 || Op == OP_ENTER1 || Op == OP_ENTER2 || Op == OP_ENTER; }

}  // namespace

bool ListingOpen() { return Listing.IsOpen(); }

uint32_t ListingLineStarts(uint32_t Addr) { return LineAddrs.Add(Addr); }

void ListSourceLine(uint32_t Line, uint32_t Slot, std::string_view Text) {
  if (!Listing.IsOpen()) return;
  // "%5u", the address field, three blanks, the text: one piece, so that the field goes to the
  // file or stays in the buffer whole.
  Listing.Write([&](std::string& Buf) {
    char Number[16];
    Buf.append(Number, PutUnsigned(Number, Line, 5));
    if (Slot < LineAddrs.Count()) AddrMarks.push_back({Listing.Offset(Buf), Slot});
    Buf.append(ADDR_FIELD + 3, ' ');
    Buf.append(Text);
    Buf += '\n';
  });
}

void FixListingAddresses() { LineAddrs.Fix(); }

std::string ListingTime() {
  std::time_t Now = std::time(nullptr);
  char Buf[81];
  std::tm Tm;
  if (!localtime_r(&Now, &Tm) || std::strftime(Buf, sizeof Buf, "%c", &Tm) == 0) return "";
  return Buf;
}

std::string CentreText(const std::string& Text, char Fill, size_t Width) {
  if (Text.size() >= Width) return Text.substr(0, Width);
  size_t Left = (Width - Text.size()) / 2;
  std::string R(Left, Fill);
  R += Text;
  R.append(Width - R.size(), Fill);
  return R;
}

std::string FileBaseName(const std::string& Path) {
  size_t P = Path.find_last_of("/\\");
  return P == std::string::npos ? Path : Path.substr(P + 1);
}

std::string StrTranslate(const std::string& Src, const std::string& From, const std::string& To) {
  std::string R;
  for (char C : Src) {
    size_t P = From.find(C);
    if (P == std::string::npos) R += C;
    else if (P < To.size()) R += To[P];
  }
  return R;
}

std::string ListingHeader(const std::string& Title) {
  std::string Rule(LISTING_WIDTH, '-');
  return Rule + "\n" + "TALIX Compiler Version " + COMPILER_VERSION + "\n" +
         "Made for the V560 controller family by Quorvant\n" + CentreText(Title, ' ', LISTING_WIDTH) + "\n" +
         Rule + "\n";
}

namespace {

// An existing listing is replaced only when it could be opened for writing: a folder of that
// name, or a file we may not write, fails now, before anything is compiled. 0 or the reason.
int MayReplace(const std::string& Name) {
  struct stat St;
  if (::stat(Name.c_str(), &St) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(St.st_mode)) return EISDIR;
  if (S_ISREG(St.st_mode) && ::access(Name.c_str(), W_OK) != 0) return errno;
  return 0;
}

// The listing's file: what was written to it, and its closing, reached the file.
int Closed(std::FILE*& F) {
  int Err = FlushedCleanly(F) ? 0 : (errno ? errno : EIO);
  if (std::fclose(F) != 0 && Err == 0) Err = errno ? errno : EIO;
  F = nullptr;
  return Err;
}

void ListText(const std::string& Text) { Listing.Append(Text.data(), Text.size()); }

}  // namespace

void InitListing() {
  if (!Settings.Listing) return;
  const std::string Name = Settings.OutputBase + EXT_LISTING;
  if (int Err = MayReplace(Name)) FatalOutput(8, Name, Err);
  ListingOut = std::make_unique<OutputFile>(Name);
  if (!ListingOut->Create() || !Listing.Open(ListingOut->TempName())) {
    const int Err = errno;
    ListingOut.reset();
    FatalOutput(8, Name, Err);
  }
  LineAddrs.Clear();
  AddrMarks.clear();
  AddCodeMoveListener(&FollowCodeMove);
  ListText(ListingHeader("Compiler Listing, created on " + ListingTime()));
  // The optimiser rewrites the code after the lines were listed.
  if (Settings.OptimizeSteps != 0)
    ListText("Code addresses are those before optimisation; compile with -O- to list the executable's.\n");
  ListText("\n");
}

void DoneListing(bool Stopped) {
  if (!Listing.IsOpen()) {
    ListingOut.reset();
    return;
  }
  std::unique_ptr<OutputFile> Out = std::move(ListingOut);
  if (!Stopped) WriteLineAddrs();
  int Err = Listing.Close();
  LineAddrs.Clear();
  AddrMarks = std::vector<AddrMark>();
  // A compilation that stopped leaves the old listing as it was.
  if (Stopped) return;
  if (Err == 0 && !Out->Finish()) Err = errno;
  if (Err != 0) FatalOutput(8, Out->TargetName(), Err);
  HoldOutput(std::move(Out), 8);
}

void ListPrintf(const char* Fmt, ...) {
  if (!Listing.IsOpen()) return;
  char Small[512];
  va_list Ap;
  va_start(Ap, Fmt);
  const int N = std::vsnprintf(Small, sizeof Small, Fmt, Ap);
  va_end(Ap);
  if (N < 0) return;
  if (static_cast<size_t>(N) < sizeof Small) {
    Listing.Append(Small, static_cast<size_t>(N));
    return;
  }
  std::string Big(static_cast<size_t>(N) + 1, '\0');
  va_start(Ap, Fmt);
  std::vsnprintf(Big.data(), Big.size(), Fmt, Ap);
  va_end(Ap);
  Listing.Append(Big.data(), static_cast<size_t>(N));
}

std::string DisAss(uint32_t Addr) {
  const uint32_t Op = CodeSeg->Get(Addr);
  TLC_PRECONDITION(Op < OPC_COUNT, "listing");
  const OpcodeDesc& D = OPCDesc[Op];
  if (D.ArgCount == 0) {
    if (D.FixedText) return Format("    %04X           %-12s%s", Op, D.Name, D.FixedText);
    return Format("    %04X           %-12s", Op, D.Name);
  }
  const uint32_t Arg = CodeSeg->Get(Addr + 1);
  const int32_t SArg = static_cast<int32_t>(Arg);
  const int32_t Hi = static_cast<int16_t>(Arg >> 16);
  const int32_t Lo = static_cast<int16_t>(Arg & 0xFFFF);
  switch (ArgKind(Op)) {
    case ARG_CHAR: {
      char Chars[5] = {};
      bool Printable = Arg != 0;
      for (int I = 0; I < 4; ++I) {
        uint8_t B = static_cast<uint8_t>(Arg >> (8 * I));
        if (B == 0) break;
        if (B < 32) Printable = false;
        Chars[I] = static_cast<char>(B);
      }
      if (Printable) return Format("    %04X %08X  %-12s#'%s'", Op, Arg, D.Name, Chars);
      return Format("    %04X %08X  %-12s#%d", Op, Arg, D.Name, SArg);
    }
    case ARG_BOOL: return Format("    %04X %08X  %-12s#%s", Op, Arg, D.Name, Arg ? "TRUE" : "FALSE");
    case ARG_INT: return Format("    %04X %08X  %-12s#%d", Op, Arg, D.Name, SArg);
    case ARG_FLOAT:
      return Format("    %04X %08X  %-12s#%.7E", Op, Arg, D.Name, FloatWordValue(Arg));
    case ARG_ADR: {
      if (RefKind(Op) == REF_CODE) {
        if (!CodeSeg->Contains(Arg)) BadCode(Format("Bad CODE address found at $%06X: $%08X", Addr, Arg));
        else if (Op == OP_CALL_IMM && !IsEnter(CodeSeg->Get(Arg)))
          BadCode(Format("CALL to non-function found at $%08X", Addr));
      } else if (RefKind(Op) == REF_DATA && !DataSeg->Contains(Arg) && Settings.Debug) {
        // A pointer the program made from a number (a device's register) lies outside DATA
        // and is listed as it is; only debug mode names such an address.
        BadCode(Format("Bad DATA address found at $%06X: $%08X", Addr, Arg));
      }
      if (D.Mode == MODE_ABS) return Format("    %04X %08X  %-12s[%d]", Op, Arg, D.Name, SArg);
      return Format("    %04X %08X  %-12s%d", Op, Arg, D.Name, SArg);
    }
    case ARG_RELADR: return Format("    %04X %08X  %-12s[FP%+d]", Op, Arg, D.Name, SArg);
    case ARG_COMBI:
      switch (Op) {
        case OP_A32LADD_ABS:
        case OP_I32LADD_ABS: return Format("    %04X %08X  %-12s[%u],#%u", Op, Arg, D.Name, Arg >> 12, Arg & 0xFFF);
        case OP_A32LADD_FP:
        case OP_I32LADD_FP:
          return Format("    %04X %08X  %-12s[FP%+d],#%u", Op, Arg, D.Name, Hi, Arg & 0xFFFF);
        case OP_RCHECKMUL:
        case OP_I32LOAD2: return Format("    %04X %08X  %-12s#%u,#%u", Op, Arg, D.Name, Arg >> 16, Arg & 0xFFFF);
        case OP_EALOAD2: return Format("    %04X %08X  %-12s[FP%+d],[FP%+d]", Op, Arg, D.Name, Hi, Lo);
        default:
          CheckFailed(CheckKindText[ckInternalError], "DisAss: Unknown opcode with ARG_COMBI", "listing", __LINE__);
      }
    case ARG_INDIRECT:
      return Format("    %04X %08X  %-12s[[FP%+d],%d]", Op, Arg, D.Name, Hi, static_cast<int>(Arg & 0xFFFF));
    default: CheckFailed(CheckKindText[ckInternalError], "DisAss: Unknown ARG value", "listing", __LINE__);
  }
}

void WriteAsmListing() {
  if (!Settings.AsmListing) return;
  auto Out = std::make_unique<OutputFile>(Settings.OutputBase + EXT_ASMLIST);
  std::FILE* F = nullptr;
  if (!Out->Create() || !(F = std::fopen(Out->TempName().c_str(), "w"))) FatalOutput(8, Out->TargetName(), errno);
  struct Closer {
    std::FILE*& F;
    ~Closer() { if (F) std::fclose(F); }
  } CloseF{F};
  std::fputs(ListingHeader(Format("Assembler Listing, created on %s", ListingTime().c_str())).c_str(), F);
  std::fputs("\n", F);

  const uint32_t Entry = ProgramModule ? static_cast<uint32_t>(ProgramModule->EntryAddr) : 0xFFFFFFFFu;
  std::unique_ptr<TextFileStream> Text;
  bool HaveFile = false;
  uint32_t CurFile = 0;
  size_t NextRec = 0;
  const uint32_t End = CodeSeg->EndAddr();
  for (uint32_t A = CodeSeg->Base; A < End;) {
    if (Settings.AsmInterlist && NextRec < LineIndex.Count() && A >= LineIndex.At(NextRec).Address) {
      bool First = true;
      while (NextRec < LineIndex.Count() && A >= LineIndex.At(NextRec).Address) {
        const LineInfo& R = LineIndex.At(NextRec++);
        if (!HaveFile || R.FileIndex != CurFile) {
          HaveFile = true;
          CurFile = R.FileIndex;
          Text.reset();
          if (CurFile < FilePool.Count() && !(FilePool.At(CurFile).Flags & 1)) {
            std::string Name = FilePool.GetName(CurFile);
            Text = std::make_unique<TextFileStream>(OpenName(Name));
            if (!Text->Ok()) Fatal(5, Name.c_str());
          }
        }
        if (!Text) continue;
        if (First) std::fputs(";\n", F);
        First = false;
        Text->GotoLine(R.Line > 0 ? R.Line - 1 : 0);
        std::fprintf(F, "; %s\n", Text->ReadLine().c_str());
      }
      if (Text) std::fputs(";\n", F);
    }
    uint32_t Op = CodeSeg->Get(A);
    const char* Mark = Op == OP_ENTER ? (A == Entry ? "->" : "* ") : "  ";
    // A word that is no opcode cannot be listed: the code is damaged.
    if (Op >= OPC_COUNT) {
      BadCode(Format("Bad opcode found at $%06X: $%08X", A, Op));
      std::fprintf(F, "%s %5lu (%04lX)    %04X\n", Mark, static_cast<unsigned long>(A), static_cast<unsigned long>(A), Op);
      ++A;
      continue;
    }
    if (A + OpSize(Op) > End) {
      BadCode(Format("Bad CODE address found at $%06X: $%08X", A, End));
      break;
    }
    std::fprintf(F, "%s %5lu (%04lX)%s\n", Mark, static_cast<unsigned long>(A), static_cast<unsigned long>(A),
                 DisAss(A).c_str());
    A += OpSize(Op);
  }
  Text.reset();

  if (Settings.AsmDumpData && DataSeg->GetTop() > 0) {
    std::fputs("\n\nData segment:\n\n", F);
    const uint32_t* W = DataSeg->Words();
    for (uint32_t Row = 0; Row < DataSeg->GetTop(); Row += 4) {
      uint32_t N = DataSeg->GetTop() - Row < 4 ? DataSeg->GetTop() - Row : 4;
      std::fprintf(F, "   %5lu (%04lX)    ", static_cast<unsigned long>(Row), static_cast<unsigned long>(Row));
      for (uint32_t I = 0; I < N; ++I) std::fprintf(F, "%08X ", W[Row + I]);
      if (N < 4) std::fprintf(F, "%*s", static_cast<int>(36 - 9 * N), "");
      std::fputs("  ", F);
      for (uint32_t I = 0; I < N; ++I)
        for (int B = 0; B < 4; ++B) {
          unsigned char C = static_cast<unsigned char>(W[Row + I] >> (8 * B));
          std::fputc(C < 32 ? '.' : C, F);
        }
      std::fputc('\n', F);
    }
  }
  if (Settings.AsmSignals) {
    std::fputs("\n\nSignal handlers:\n\n", F);
    for (unsigned I = 0; I < static_cast<unsigned>(SignalCount); ++I) {
      std::fprintf(F, "      %2u: ", I);
      int32_t S = GetSignalEntry(static_cast<int>(I));
      if (S == -1) std::fputs("(none)\n", F);
      else std::fprintf(F, "%lu\n", static_cast<unsigned long>(static_cast<uint32_t>(S)));
    }
  }
  int Err = Closed(F);
  if (Err == 0 && !Out->Finish()) Err = errno;
  if (Err != 0) FatalOutput(8, Out->TargetName(), Err);
  HoldOutput(std::move(Out), 8);
}

// ---- TextFileStream ----

TextFileStream::TextFileStream(const std::string& Name) {
  std::FILE* F = std::fopen(Name.c_str(), "rb");
  if (!F) return;
  uint8_t Block[4096];
  size_t N;
  while ((N = std::fread(Block, 1, sizeof Block, F)) > 0) Text.insert(Text.end(), Block, Block + N);
  Good = !std::ferror(F);
  std::fclose(F);
  // A Ctrl-Z near the end marks the end of the text (old editors padded files with it).
  size_t From = Text.size() > 128 ? Text.size() - 128 : 0;
  for (size_t I = From; I < Text.size(); ++I)
    if (Text[I] == 26) {
      Text.resize(I);
      break;
    }
  Starts.reserve(Text.size() / 50 > 100 ? Text.size() / 50 : 100);
  if (!Text.empty()) Starts.push_back(0);
  for (size_t I = 0; I < Text.size(); ++I)
    if (Text[I] == '\n' && I + 1 < Text.size()) Starts.push_back(static_cast<uint32_t>(I + 1));
}

void TextFileStream::GotoLine(uint32_t N) {
  Pos = N < Starts.size() ? Starts[N] : static_cast<uint32_t>(Text.size());
}

void TextFileStream::SetTabSize(unsigned NewTabSize) {
  TLC_PRECONDITION(NewTabSize > 0 && NewTabSize <= 80, "listing");
  TabSize = NewTabSize;
}

std::string TextFileStream::ReadLine() {
  constexpr size_t MAX_KEPT = 510;
  std::string R;
  auto Keep = [&](char C) {
    if (R.size() < MAX_KEPT) R += C;
  };
  while (Pos < Text.size()) {
    uint8_t C = Text[Pos++];
    if (C == '\n') break;
    if (C == '\r') {
      while (Pos < Text.size() && Text[Pos++] != '\n') {
      }
      break;
    }
    if (C == '\t' && (Mode & MODE_EXPAND_TABS)) {
      do Keep(' ');
      while (R.size() < MAX_KEPT && R.size() % TabSize != 0);
      continue;
    }
    if (C < 32) {
      switch (Mode & MODE_CTRL_MASK) {
        case MODE_KEEP_CTRL: Keep(static_cast<char>(C)); break;
        case MODE_REPLACE_CTRL: Keep(ReplaceChar); break;
        default: break;
      }
      continue;
    }
    Keep(static_cast<char>(C));
  }
  return R;
}

}  // namespace tlc
