// The driver of tlc.
#include "compiler/driver.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "compiler/expression.h"
#include "compiler/FilePoolTable.h"
#include "compiler/keywords.h"
#include "compiler/LineIndexTable.h"
#include "compiler/listing.h"
#include "compiler/loops.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/optimizer.h"
#include "compiler/OutputFile.h"
#include "compiler/package.h"
#include "compiler/parser.h"
#include "compiler/predefnames.h"
#include "compiler/predefined.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/tlxwriter.h"
#include "compiler/types.h"
#include "compiler/segments.h"
#include "compiler/signals.h"
#include "compiler/target_arith.h"
#include "virko/check.h"
#include "virko/cmdline.h"
#include "virko/crc16.h"
#include "virko/datetime.h"

namespace tlc {

namespace {

const char* const UsageLines[] = {
    "Usage: TLC [options] file[%s]",
    "Where options are:",
    "  -a[x]              Produce an assembler listing. Modifiers:",
    "                       d:  Dump data segment in addition to code",
    "                       i:  Interlist assembly listing with source",
    "                       s:  Dump signal handler addresses too",
    "  -c[x]              Compress data if possible. Modifiers:",
    "                       c:  Compress the executable code segment",
    "                       d:  Compress the executable data segment",
    "                       m:  Compress misc data",
    "                       s:  Compress the sources",
    "  -d                 Enable debugging",
    "  -h, -?             This text",
    "  -I dir             Add dir to the include file search path",
    "  -l                 Generate a listing",
    "  -O                 Enable code optimizations",
    "  -O[abcdfijmpqrst]  Enable a single optimization step",
    "  -s                 Pack sources into TLX file",
    "  -S                 Suppress the banner",
    "  -v                 Increase the verbosity",
    "  -V                 Print version information and exit",
    "  -wN                Set warning level N, x = max., - = no warnings",
    "",
    "  --debug            Enable debugging",
    "  --def-bool name b  Define a boolean constant",
    "  --def-int name v   Define an integer constant",
    "  --def-str name s   Define a string constant",
    "  --help             This text",
    "  --include-dir dir  Add dir to the include file search path",
    "  --listing          Generate a listing",
    "  --ng               Compile for TALIXOS-NG",
    "  --nobanner         Suppress the banner",
    "  --nosources        Don't pack sources into the executable",
    "  --verbose          Increase the verbosity",
    "  --version          Print version information and exit",
    "  --warnings n       Set warning level N, x = max., - = no warnings",
    "  --zlevel n         Set compression level",
    "",
    "Boolean short options that do not have a long counterpart can be negated",
    "by adding a '-' sign, for example -s- means: no sources in TLX",
    "Default flags are '-a- -c -I. -O -s -v -wx'",
};

// Asked for (-h, -?, --help), the usage is the answer: it goes to standard
// output and the run ends as a success. A command line without a file gets
// it on standard error as the usage error it is.
[[noreturn]] void Usage(bool Asked = false) {
  FILE* To = Asked ? stdout : stderr;
  for (const char* L : UsageLines) {
    std::fprintf(To, L, EXT_SOURCE);
    std::fputc('\n', To);
  }
  std::fflush(To);
  throw CompileStop{Asked ? EXIT_OK : EXIT_USAGE};
}

[[noreturn]] void Version() {
  std::printf("TLC version: %s\nSVN version: %s\n", COMPILER_VERSION, COMPILER_SVNREV);
  std::fflush(stdout);
  throw CompileStop{EXIT_OK};
}

[[noreturn]] void IllegalParameter(const char* Arg) { Fatal(6, Arg); }

[[noreturn]] void InvalidArgument(const char* Opt) { FatalError("Argument for option `%s' is invalid", Opt); }

// -a, -c, -O: a letter sets its item, or clears it when "-" follows ("+" may follow too);
// a leading "+" or nothing at all sets everything, a leading "-" clears everything.
template <class SetAll, class SetOne>
void LetterOptions(const char* Arg, SetAll All, SetOne One) {
  const char* P = Arg + 2;
  if (!*P) All(true);
  for (; *P; ++P) {
    if (*P == '+' || *P == '-') {
      All(*P == '+');
      continue;
    }
    bool On = true;
    char Letter = *P;
    if (P[1] == '+' || P[1] == '-') On = *++P == '+';
    if (!One(Letter, On)) IllegalParameter(Arg);
  }
}

void OptionA(const char* Arg) {
  Settings.AsmListing = true;
  LetterOptions(
      Arg,
      [](bool On) {
        Settings.AsmDumpData = Settings.AsmInterlist = Settings.AsmSignals = On;
        if (!On) Settings.AsmListing = false;
      },
      [](char L, bool On) {
        switch (L) {
          case 'd': Settings.AsmDumpData = On; return true;
          case 'i': Settings.AsmInterlist = On; return true;
          case 's': Settings.AsmSignals = On; return true;
          default: return false;
        }
      });
}

void OptionC(const char* Arg) {
  LetterOptions(
      Arg,
      [](bool On) { Settings.CompressCode = Settings.CompressData = Settings.CompressMisc = Settings.CompressSources = On; },
      [](char L, bool On) {
        switch (L) {
          case 'c': Settings.CompressCode = On; return true;
          case 'd': Settings.CompressData = On; return true;
          case 'm': Settings.CompressMisc = On; return true;
          case 's': Settings.CompressSources = On; return true;
          default: return false;
        }
      });
}

void OptionO(const char* Arg) {
  LetterOptions(
      Arg, [](bool On) { Settings.OptimizeSteps = On ? 0xFFFF : 0; },
      [](char L, bool On) {
        static const struct { char Letter; uint32_t Bit; } Steps[] = {
            {'a', 0x8}, {'b', 0x100}, {'c', 0x800}, {'d', 0x4},    {'f', 0x1},  {'i', 0x20}, {'j', 0x2},
            {'m', 0x1000}, {'p', 0x400}, {'q', 0x40}, {'r', 0x200}, {'s', 0x80}, {'t', 0x10},
        };
        for (const auto& S : Steps)
          if (S.Letter == L) {
            if (On) Settings.OptimizeSteps |= S.Bit; else Settings.OptimizeSteps &= ~S.Bit;
            return true;
          }
        return false;
      });
}

void OptionS(const char* Arg) {
  const char* P = Arg + 2;
  bool On = true;
  if (*P == '+' || *P == '-') On = *P++ == '+';
  if (*P) IllegalParameter(Arg);
  Settings.PackSources = On;
}

void SetWarningLevel(const char* Opt, const char* Value) {
  if (!std::strcmp(Value, "-") || !std::strcmp(Value, "0")) Settings.WarningLevel = 0;
  else if (!std::strcmp(Value, "1")) Settings.WarningLevel = 1;
  else if (!std::strcmp(Value, "2")) Settings.WarningLevel = 2;
  else if (!std::strcmp(Value, "3") || !std::strcmp(Value, "x")) Settings.WarningLevel = 3;
  else InvalidArgument(Opt);
}

// Each non-empty part of a ";" list is added behind the directories given so far, so that
// "-I a;b" searches b, then a, then the earlier ones (the path is searched from its end).
void AddIncludeDirs(const char* List) {
  std::string S(List);
  size_t Start = 0;
  while (Start <= S.size()) {
    size_t End = S.find(';', Start);
    if (End == std::string::npos) End = S.size();
    if (End > Start) Settings.IncludeSearchPath.push_back(S.substr(Start, End - Start));
    Start = End + 1;
  }
}

std::string DefName(const char* Name) {
  auto Alpha = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; };
  if (!Alpha(Name[0])) FatalError("`%s' is not an identifier", Name);
  for (const char* P = Name + 1; *P; ++P)
    if (!Alpha(*P) && !(*P >= '0' && *P <= '9')) FatalError("`%s' is not an identifier", Name);
  std::string Upper;
  for (const char* P = Name; *P && Upper.size() < 63; ++P) Upper.push_back(static_cast<char>(std::toupper(*P)));
  return Upper;
}

// "$" and hexadecimal digits, or a C integer (decimal, 0x hexadecimal, 0 octal, sign).
bool ParseIntValue(const char* Text, int32_t& Value) {
  errno = 0;
  char* End = nullptr;
  long long V;
  if (Text[0] == '$') {
    if (!std::isxdigit(static_cast<unsigned char>(Text[1]))) return false;
    V = std::strtoll(Text + 1, &End, 16);
  } else {
    if (!Text[0] || std::isspace(static_cast<unsigned char>(Text[0]))) return false;
    V = std::strtoll(Text, &End, 0);
  }
  if (errno || !End || *End || V < -2147483648LL || V > 4294967295LL) return false;
  Value = static_cast<int32_t>(static_cast<uint32_t>(V));
  return true;
}

void LongDebug(const char*, const char*, const char*) { Settings.Debug = true; }
void LongDefBool(const char*, const char* Name, const char* Value) {
  std::string N = DefName(Name);
  if (std::strcmp(Value, "true") && std::strcmp(Value, "false")) FatalError("Value is not a boolean: `%s'", Value);
  DefineBoolConst(N, !std::strcmp(Value, "true"));
}
void LongDefInt(const char*, const char* Name, const char* Value) {
  std::string N = DefName(Name);
  int32_t V;
  if (!ParseIntValue(Value, V)) FatalError("Invalid integer value: `%s'", Value);
  DefineIntConst(N, V);
}
void LongDefStr(const char*, const char* Name, const char* Text) { DefineStrConst(DefName(Name), Text); }
void LongHelp(const char*, const char*, const char*) { Usage(true); }
void LongIncludeDir(const char*, const char* Dir, const char*) { AddIncludeDirs(Dir); }
void LongListing(const char*, const char*, const char*) { Settings.Listing = true; }
void LongNG(const char*, const char*, const char*) { Settings.CurrentTarget = &TGT_NG; }
void LongNoBanner(const char*, const char*, const char*) { Settings.NoBanner = true; }
void LongNoSources(const char*, const char*, const char*) { Settings.PackSources = false; }
void LongVerbose(const char*, const char*, const char*) { ++Settings.Verbosity; }
void LongVersion(const char*, const char*, const char*) { Version(); }
void LongWarnings(const char* Opt, const char* Value, const char*) { SetWarningLevel(Opt, Value); }
void LongZLevel(const char* Opt, const char* Value, const char*) {
  char* End = nullptr;
  errno = 0;
  long V = std::strtol(Value, &End, 10);
  if (!Value[0] || std::isspace(static_cast<unsigned char>(Value[0])) || errno || *End || V < -1 || V > 9)
    InvalidArgument(Opt);
  Settings.ZLevel = static_cast<int>(V);
}

const LongOpt LongOptions[] = {
    {"--debug", 0, LongDebug},       {"--def-bool", 2, LongDefBool},     {"--def-int", 2, LongDefInt},
    {"--def-str", 2, LongDefStr},    {"--help", 0, LongHelp},            {"--include-dir", 1, LongIncludeDir},
    {"--listing", 1, LongListing},   {"--ng", 0, LongNG},                {"--nobanner", 0, LongNoBanner},
    {"--nosources", 0, LongNoSources}, {"--verbose", 0, LongVerbose},    {"--version", 0, LongVersion},
    {"--warnings", 1, LongWarnings}, {"--zlevel", 1, LongZLevel},
};
static_assert(std::size(LongOptions) == 14);

void SourceFile(const char* Arg) {
  if (!Settings.SourceName.empty()) IllegalParameter(Arg);
  std::string Name = Arg;
  size_t Sep = Name.rfind('/');
  size_t NameStart = Sep == std::string::npos ? 0 : Sep + 1;
  size_t Dot = Name.rfind('.');
  bool HasExt = Dot != std::string::npos && Dot >= NameStart;
  Settings.OutputBase = HasExt ? Name.substr(0, Dot) : Name;
  if (!HasExt) Name += EXT_SOURCE;
  Settings.SourceName = Name;
}

// The value of a short option. A response-file line holds an option and its value as one
// argument ("-I dir"): the blanks between them are not part of the value.
const char* ShortOptionValue(unsigned& I) {
  const char* V = GetOptArg(I, 2);
  while (*V == ' ' || *V == '\t') ++V;
  return V;
}

void ShortOption(unsigned& I) {
  const char* A = ArgVec[I];
  switch (A[1]) {
    case 'a': OptionA(A); break;
    case 'c': OptionC(A); break;
    case 'd': Settings.Debug = true; break;
    case 'h':
    case '?': Usage(true);
    case 'I': AddIncludeDirs(ShortOptionValue(I)); break;
    case 'l': Settings.Listing = true; break;
    case 'O': OptionO(A); break;
    case 'q': break;
    case 's': OptionS(A); break;
    case 'S': Settings.NoBanner = true; break;
    case 'v': ++Settings.Verbosity; break;
    case 'V': Version();
    case 'w': SetWarningLevel("-w", ShortOptionValue(I)); break;
    case 'x':
      if (A[2] != 'a') IllegalParameter(A);
      Settings.IgnoreAttributes = true;
      break;
    default: IllegalParameter(A);
  }
}

void ProcessArguments() {
  for (unsigned I = 1; I < static_cast<unsigned>(ArgCount); ++I) {
    const char* A = ArgVec[I];
    if (A[0] != '-') SourceFile(A);
    else if (A[1] == '-') HandleLongOption(I, LongOptions, std::size(LongOptions));
    else ShortOption(I);
  }
}

void Banner() {
  std::printf("TALIX Compiler Version %s\n", COMPILER_VERSION);
  std::printf("Made for the V560 controller family by Quorvant\n");
  std::printf("Compiler for Linux hosts, built with the V560 tool set\n\n");
  std::fflush(stdout);
}

void PredefinedByDriver() {
  const size_t Given = CmdLineConsts.size();
  DefineBoolConst(Settings.CurrentTarget->Name, true);
  DefineStrConst(CompilerVersionName, COMPILER_VERSION);
  DefineStrConst(CompilerRevisionName, COMPILER_SVNREV);
  // In UTC: the time zone was set to GMT0 at start.
  DefineStrConst(CompileTimeName, Time().DateTimeStr("%Y-%m-%d %H:%M:%S").c_str());
  // The compiler's own: a clash with one of them is told as a clash with a predefined name.
  for (size_t I = Given; I < CmdLineConsts.size(); ++I) CmdLineConsts[I].Given = false;
}

int Run(int argc, char** argv) {
  setenv("TZ", "GMT0", 1);
  tzset();
  InitIncludePath();
  ExpandCmdLine(argc, argv, "tlc");
  if (ArgCount < 2) Usage();
  ProcessArguments();
  if (Settings.SourceName.empty()) Fatal(7);
  SetTargetFloatIEEE(static_cast<int>(Settings.CurrentTarget->IEEEFloats));
  if (!Settings.NoBanner) Banner();
  PredefinedByDriver();
  InitCompiler();
  const TargetDesc& T = *Settings.CurrentTarget;
  if (Settings.PackSources && Settings.CompressSources && T.SourcesMethod == 4)
    FilePool.StartDeflatingSources(Settings.ZLevel);
  ParseProgram();
  GenSignalStubs();
  FixListingAddresses();
  OptimizeCode();
  // The optimiser starts it once the code has its final addresses; without it, here.
  if (!LineInfoPrepared()) PrepareLineInfo();
  ListCurrentLine();
  const std::string Summary =
      MemorySummary(CodeSeg->GetTop(), DataSeg->GetTop(), ConstSeg->GetTop(), RamPerSeg->GetTop(),
                    RomPerSeg->GetTop(), Settings.MainStackSize, Settings.SigStackSize, Settings.HeapSize);
  RelocateData();
  PrepareCodeSection();
  // Every output is written completely to its temporary file before any of them replaces its
  // target, the executable last: a compilation that fails leaves the old outputs as they
  // were, and a failed write ends the run with a fatal error, never with "Compiled ok.". The
  // size report keeps its place between the result line and the summary. The executable is
  // written before the compiler listing ends, since its size can add a warning that the
  // listing and the result line count; it is still held last.
  WriteAsmListing();
  std::string Report;
  std::unique_ptr<OutputFile> Executable = MakeTLXFile(&Report);
  const std::string Result = ResultLine(WarningsShown());
  ListPrintf("\n\n%s", Result.c_str());
  ListPrintf("\n\n%s", Summary.c_str());
  DoneListing();
  HoldOutput(std::move(Executable), 2);
  PlaceOutputs();
  if (Settings.Verbosity >= 1) std::fputs(Result.c_str(), stdout);
  std::fputs(Report.c_str(), stdout);
  if (Settings.Verbosity >= 1) std::fputs(Summary.c_str(), stdout);
  std::fflush(stdout);
  return EXIT_OK;
}

}  // namespace

std::string ResultLine(unsigned Warnings) {
  if (Warnings == 0) return "Compiled ok.\n\n";
  return "Compiled with " + std::to_string(Warnings) + " warning(s).\n\n";
}

std::string MemorySummary(uint32_t Code, uint32_t Data, uint32_t Const, uint32_t RamPer, uint32_t RomPer,
                          uint32_t MainStack, uint32_t SigStack, uint32_t Heap) {
  char Buf[640];
  std::snprintf(Buf, sizeof Buf,
                "This is how much memory you used:\n"
                "CODE   Segment: %6u Words\n"
                "DATA   Segment: %6u Words\n"
                "CONST  Segment: %6u Words\n"
                "RAMPER Segment: %6u Words\n"
                "ROMPER Segment: %6u Words\n"
                "Main Stack    : %6u Words\n"
                "Signal Stack  : %6u Words\n"
                "Heap Size     : %6u Words\n"
                "----------------------------\n"
                "Total         : %6u Words\n\n",
                Code, Data, Const, RamPer, RomPer, MainStack, SigStack, Heap,
                Code + Data + Const + RamPer + RomPer + MainStack + SigStack + Heap);
  return Buf;
}

void InitCompiler() {
  InitErrors();
  InitNamePool();
  InitListing();
  InitSymbols();
  InitSegments();
  InitLineIndex();
  InitFilePool();
  InitPackages();
  InitScanner();
  InstallDirectiveHooks();
  InitSysCfg();
  InitAttributes();
  InitTypes();
  InitPredefined();
  InitStrConstPool();
}

void DoneCompiler() {
  DoneStrConstPool();
  // The handler lists point into the symbol table: they go first.
  DoneSignalHandlers();
  // Loops and forward constants left open by a stopped compilation.
  DoneForwardManager();
  DonePredefined();
  DoneSymbols();
  DoneTypes();
  DoneAttributes();
  DoneSysCfg();
  DoneScanner();
  DonePackages();
  DoneFilePool();
  DoneLineIndex();
  DoneSegments();
  DoneListing(true);
  DropOutputs();
  DoneNamePool();
}

int TLCMain(int argc, char** argv) {
  NameSourceInFailedChecks();
  try {
    return Run(argc, argv);
  } catch (const CompileStop& S) {
    // The workers that compress sections stop before anything they use goes away.
    FilePool.StopDeflatingSources();
    DropPreparedLineInfo();
    DropPreparedCodeSection();
    // The outputs of a compilation that stopped are dropped: the old ones stay as they were.
    DoneListing(true);
    DropOutputs();
    std::fflush(stdout);
    return S.ExitCode;
  }
}

}  // namespace tlc
