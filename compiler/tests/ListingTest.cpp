// The compiler and assembler listings: header, instruction lines, data rows, signal table,
// interlisted sources, and the text file reader behind the interlisting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TlcRun.h"
#include "libtlx/libtlx.h"
#include "codegen_fixture.h"
#include "compiler/lineaddresses.h"
#include "compiler/listing.h"
#include "compiler/namepool.h"
#include "compiler/OutputFile.h"
#include "compiler/symtab.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"

namespace tlc::test {
namespace {

std::string ReadText(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> R;
  std::stringstream S(Text);
  for (std::string L; std::getline(S, L);) R.push_back(L);
  return R;
}

bool Has(const std::vector<std::string>& L, const std::string& Line) {
  return std::find(L.begin(), L.end(), Line) != L.end();
}

TEST(ListingText, CentreBaseNameTranslate) {
  const std::string Title(40, 't');
  EXPECT_EQ(CentreText(Title, ' ', 80), std::string(20, ' ') + Title + std::string(20, ' '));
  EXPECT_EQ(CentreText("abc", '*', 8), "**abc***");  // the odd one goes to the right
  EXPECT_EQ(CentreText("abcdefghij", ' ', 4), "abcd");
  EXPECT_EQ(CentreText("", '-', 3), "---");
  EXPECT_EQ(FileBaseName("a/b\\c.tlc"), "c.tlc");
  EXPECT_EQ(FileBaseName("c:\\x\\y.tli"), "y.tli");
  EXPECT_EQ(FileBaseName("plain"), "plain");
  EXPECT_EQ(StrTranslate("a/b/c", "/", "\\"), "a\\b\\c");
  EXPECT_EQ(StrTranslate("abcabc", "abc", "x"), "xx");  // b and c have no partner: dropped
}

TEST(ListingText, HeaderHasFiveLinesWithTheCentredTitle) {
  std::vector<std::string> L = Lines(ListingHeader("Compiler Listing, created on X"));
  ASSERT_EQ(L.size(), 5u);
  EXPECT_EQ(L[0], std::string(80, '-'));
  EXPECT_EQ(L[4], std::string(80, '-'));
  EXPECT_EQ(L[3], CentreText("Compiler Listing, created on X", ' ', 80));
  EXPECT_EQ(L[1].rfind("TALIX Compiler Version 7.0.2a", 0), 0u);
}

TEST(ListingText, TextFileLines) {
  TempDir Dir;
  // CRLF and LF lines, a tab, control characters, and Ctrl-Z padding at the end.
  std::string P = Dir.Write("t.txt", "one\r\n\ttwo\x01x\nthree\n\x1a\x1a");
  TextFileStream T(P);
  ASSERT_TRUE(T.Ok());
  EXPECT_EQ(T.LineCount(), 3u) << "no empty line after the last line feed";
  T.GotoLine(1);
  EXPECT_EQ(T.ReadLine(), "        twox");
  EXPECT_EQ(T.ReadLine(), "three");
  T.GotoLine(0);
  EXPECT_EQ(T.ReadLine(), "one");
  EXPECT_EQ(T.ReadLine(), "        twox") << "the CR's line feed was skipped";
  T.GotoLine(7);
  EXPECT_EQ(T.ReadLine(), "");
  T.SetTabSize(4);
  T.SetMode(TextFileStream::MODE_REPLACE_CTRL, '?');
  T.GotoLine(1);
  EXPECT_EQ(T.ReadLine(), "?two?x") << "an unexpanded tab is a control character too";
  T.SetMode(TextFileStream::MODE_EXPAND_TABS | TextFileStream::MODE_KEEP_CTRL);
  T.GotoLine(1);
  EXPECT_EQ(T.ReadLine(), "    two\x01x");
  // A long line keeps 510 characters.
  std::string Long = Dir.Write("long.txt", std::string(700, 'z') + "\nnext\n");
  TextFileStream L(Long);
  EXPECT_EQ(L.ReadLine(), std::string(510, 'z'));
  EXPECT_EQ(L.ReadLine(), "next");
  EXPECT_FALSE(TextFileStream(Dir.Path() + "/none").Ok());
}

class AsmListingTest : public CodeGenTest {
 protected:
  void SetUp() override {
    CodeGenTest::SetUp();
    InitNamePool();
    Settings.OutputBase = Dir.Path() + "/prog";
    Settings.AsmListing = true;
  }
  void TearDown() override {
    ProgramModule = nullptr;
    delete Module;
    DoneNamePool();
    CodeGenTest::TearDown();
  }
  std::vector<std::string> List() {
    WriteAsmListing();
    PlaceOutputs();
    return Lines(ReadText(Settings.OutputBase + ".tla"));
  }
  void SetEntry(int32_t Addr) {
    Module = new ModuleEntry(AddName("PROG"));
    Module->EntryAddr = Addr;
    ProgramModule = Module;
  }
  ModuleEntry* Module = nullptr;
  TempDir Dir;
};

TEST_F(AsmListingTest, InstructionLines) {
  GenOPCInt(OP_ENTER, 0);                 // 0
  GenOPCInt(OP_ENTER, 3);                 // 2: another function
  GenOPCChar(OP_C32LOAD + MODE_IMM, 65);  // 4
  GenOPCChar(OP_C32LOAD + MODE_IMM, 10);  // 6
  GenOPCBool(OP_B32LOAD + MODE_IMM, true);  // 8
  GenOPCInt(OP_I32LOAD + MODE_IMM, 5);    // 10
  GenOPCAdr(OP_I32LOAD + MODE_FP, -2);    // 12
  GenOPCAdr(OP_JMP, 0);                   // 14
  CodeSeg->WriteInstr(CodeEnd(), OP_I32LADD_FP, 0xFFFE0003);  // 16: [FP-2],#3
  CodeSeg->WriteInstr(CodeEnd(), OP_EALOAD2, 0x0001FFFF);     // 18: [FP+1],[FP-1]
  GenOPC(OP_HALT);                        // 20
  GenOPC(OP_RET2);                        // 21
  SetEntry(0);
  std::vector<std::string> L = List();
  ASSERT_GE(L.size(), 6u);
  EXPECT_EQ(L[0], std::string(80, '-'));
  EXPECT_NE(L[3].find("Assembler Listing, created on "), std::string::npos);
  EXPECT_EQ(L[5], "");
  EXPECT_TRUE(Has(L, "->     0 (0000)    0054 00000000  ENTER       #0"));
  EXPECT_TRUE(Has(L, "*      2 (0002)    0054 00000003  ENTER       #3"));
  EXPECT_TRUE(Has(L, "       4 (0004)    0065 00000041  C32LOAD     #'A'"));
  EXPECT_TRUE(Has(L, "       6 (0006)    0065 0000000A  C32LOAD     #10"));
  EXPECT_TRUE(Has(L, "       8 (0008)    006A 00000001  B32LOAD     #TRUE"));
  EXPECT_TRUE(Has(L, "      10 (000A)    006F 00000005  I32LOAD     #5"));
  EXPECT_TRUE(Has(L, "      12 (000C)    006E FFFFFFFE  I32LOAD     [FP-2]"));
  EXPECT_TRUE(Has(L, "      14 (000E)    004E 00000000  JMP         0"));
  EXPECT_TRUE(Has(L, "      16 (0010)    003E FFFE0003  I32LADD     [FP-2],#3"));
  EXPECT_TRUE(Has(L, "      18 (0012)    004B 0001FFFF  EALOAD      [FP+1],[FP-1]"));
  EXPECT_TRUE(Has(L, "      20 (0014)    018A           HALT        "));
  EXPECT_EQ(std::string(DisAss(21)).substr(0, 19), "    0005           ");
  EXPECT_EQ(L.back().substr(0, 16), "      21 (0015) ");
}

TEST_F(AsmListingTest, DataRowsAndSignals) {
  GenOPC(OP_HALT);
  const uint32_t Words[] = {0x41424344, 7, 0x20202020, 0x7A797877, 0x0A313233, 0x00006867};
  DataSeg->Alloc(5);  // six words with the reserved word 0, which the first one overwrites
  DataSeg->Put(0, Words, 6);
  SetSignalEntry(0, 0);
  SetSignalEntry(15, 0);
  Settings.AsmDumpData = Settings.AsmSignals = true;
  std::string Text = ReadText((WriteAsmListing(), PlaceOutputs(), Settings.OutputBase + ".tla"));
  std::string Want =
      "\n\nData segment:\n\n"
      "       0 (0000)    41424344 00000007 20202020 7A797877   DCBA....    wxyz\n"
      "       4 (0004)    0A313233 00006867 " + std::string(18, ' ') + "  321.gh..\n"
      "\n\nSignal handlers:\n\n"
      "       0: 0\n";
  for (int I = 1; I < 15; ++I) Want += "      " + std::string(I < 10 ? " " : "") + std::to_string(I) + ": (none)\n";
  Want += "      15: 0\n";
  ASSERT_NE(Text.find("HALT"), std::string::npos);
  EXPECT_EQ(Text.substr(Text.find("\n\nData segment")), Want);
}

TEST_F(AsmListingTest, InterlistedSourcesAcrossFilesButNotPackageModules) {
  std::string Main = Dir.Write("main.tlc", "PROGRAM p;\nINCLUDE \"inc\";\nBEGIN\n  x := 1;\nEND.\n");
  std::string Inc = Dir.Write("inc.tli", "VAR x : INTEGER;\nCONST c = 2;\n");
  uint32_t F0 = FilePool.AddFile(AddName(Main), 0);
  uint32_t ModName = AddName("mod.tli");
  uint32_t F1 = FilePool.AddPackageModule(ModName, 0, 10, AddName("lib.tlp"), 0);
  uint32_t F2 = FilePool.AddFile(AddName(Inc), 0);
  LineIndex.Add(0, 1, F2);
  LineIndex.Add(0, 2, F2);  // replaces the record at the same address
  GenOPCInt(OP_ENTER, 0);
  LineIndex.Add(CodeEnd(), 5, F1);
  GenOPC(OP_NOP);
  LineIndex.Add(CodeEnd(), 3, F0);
  GenOPCInt(OP_I32LOAD + MODE_IMM, 1);
  LineIndex.Add(CodeEnd(), 5, F0);
  GenOPC(OP_HALT);
  Settings.AsmInterlist = true;
  std::vector<std::string> L = List();
  std::vector<std::string> Body(L.begin() + 6, L.end());
  std::vector<std::string> Want = {
      ";", "; CONST c = 2;", ";",
      "*      0 (0000)    0054 00000000  ENTER       #0",  // no main program: any ENTER
      "       2 (0002)    018C           NOP         ",
      ";", "; BEGIN", ";",
      "       3 (0003)    006F 00000001  I32LOAD     #1",
      ";", "; END.", ";",
      "       5 (0005)    018A           HALT        ",
  };
  EXPECT_EQ(Body, Want);

  // A source that has gone is a fatal error.
  std::filesystem::remove(Inc);
  Outcome O = Attempt([] { WriteAsmListing(); });
  EXPECT_EQ(O.ExitCode, 3);
  EXPECT_TRUE(Reports(O, "Fatal error", 5)) << O.Stderr;
}

TEST_F(AsmListingTest, BadAddressesAreReportedInDebugMode) {
  GenOPCAdr(OP_JMP, 500);
  GenOPCAdr(OP_CALL_IMM, 0);  // calls a JMP, not a function
  GenOPCAdr(OP_I32LOAD + MODE_ABS, 77);
  Settings.Debug = true;
  ::testing::internal::CaptureStderr();
  std::vector<std::string> L = List();
  std::string Err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(Err.find("Debug: Bad CODE address found at $000000: $000001F4\n"), std::string::npos) << Err;
  EXPECT_NE(Err.find("Debug: CALL to non-function found at $00000002\n"), std::string::npos) << Err;
  EXPECT_NE(Err.find("Debug: Bad DATA address found at $000004: $0000004D\n"), std::string::npos) << Err;
  EXPECT_TRUE(Has(L, "       4 (0004)    006D 0000004D  I32LOAD     [77]"));
}

TEST_F(AsmListingTest, BadAddressWithoutDebugIsAnInternalError) {
  GenOPCAdr(OP_JMP, 500);
  EXPECT_EXIT(WriteAsmListing(), ::testing::ExitedWithCode(255), "Bad CODE address found at");
}

// A pointer made from a number (a device's register) names no segment: the program and its
// listing keep the number as it was written, under every option set.
TEST(CompilerListing, PointersMadeFromNumbersKeepTheirAddresses) {
  TempDir Dir;
  Dir.Write("regs.tlc",
            "PROGRAM p;\nCONFIG VERSION = $62333031;\nVAR i: INTEGER; q: ^INTEGER;\n"
            "CONST reg: ^INTEGER = CAST($61A80, ^INTEGER);\n"
            "BEGIN\n  reg^ := 5;\n  i := reg^;\n  q := CAST(400004, ^INTEGER);\n  q^ := i;\nEND.\n");
  for (const char* Opt : {"-O", "-O-"}) {
    SCOPED_TRACE(Opt);
    ProcessResult R = RunTlc({"-S", "-w0", "-a", Opt, "regs.tlc"}, Dir.Path());
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    const std::string L = ReadText(Dir.Path() + "/regs.tla");
    EXPECT_NE(L.find("0182 00061A80  EALOAD      [400000]"), std::string::npos) << L;
    EXPECT_NE(L.find("006D 00061A80  I32LOAD     [400000]"), std::string::npos) << L;
    EXPECT_NE(L.find("0189 00061A84  EASTORE     400004"), std::string::npos) << L;
  }
}

TEST(CompilerListing, HeaderTextAndNoListingOfAFailedRun) {
  TempDir Dir;
  Dir.Write("good.tlc", "PROGRAM p;\nVAR x : INTEGER;\nBEGIN\nEND.\n");
  ProcessResult R = RunTlc({"-l", "good.tlc"}, Dir.Path());
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  std::vector<std::string> L = Lines(ReadText(Dir.Path() + "/good.tll"));
  ASSERT_GT(L.size(), 8u);
  EXPECT_EQ(L[0], std::string(80, '-'));
  EXPECT_NE(L[3].find("Compiler Listing, created on "), std::string::npos);
  // The optimiser is on: a line of the head says so.
  EXPECT_NE(L[5].find("before optimisation"), std::string::npos);
  EXPECT_EQ(L[6], "");
  // Line number, code address at the start of the line, text.
  EXPECT_EQ(L[7].substr(0, 8), "    1   ");
  EXPECT_EQ(L[7].substr(13), "   PROGRAM p;");
  EXPECT_EQ(L[8].substr(0, 8), "    2   ");
  EXPECT_EQ(L[8].substr(13), "   VAR x : INTEGER;");

  // A run that stops at an error writes no listing: there is none afterwards, or the old one
  // stays as it was, and no temporary file is left.
  Dir.Write("bad.tlc", "PROGRAM p;\nVAR x : INTEGER;\nCONST ;\n");
  for (bool Old : {false, true}) {
    if (Old) Dir.Write("bad.tll", "old listing");
    R = RunTlc({"-l", "bad.tlc"}, Dir.Path());
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(R.Err.find("Error"), std::string::npos) << R.Err;
    EXPECT_EQ(std::filesystem::exists(Dir.Path() + "/bad.tll"), Old);
    if (Old) {
      EXPECT_EQ(ReadText(Dir.Path() + "/bad.tll"), "old listing");
    }
    for (auto& E : std::filesystem::directory_iterator(Dir.Path()))
      EXPECT_EQ(E.path().string().find(".tll."), std::string::npos) << "temporary file left: " << E.path();
  }
}

TEST(CompilerListing, UnwritableListingStopsBeforeParsing) {
  // The source has an error: Fatal 8 instead of it shows that the listing is refused before
  // the source is read, and the earlier executable stays as it was.
  const struct {
    const char* Name;
    bool AsRoot;
    void (*Make)(const std::string& Tll);
    const char* Reason;
  } Cases[] = {
      {"folder", true, [](const std::string& Tll) { std::filesystem::create_directory(Tll); }, "Is a directory"},
      {"read-only file", false,
       [](const std::string& Tll) {
         std::ofstream(Tll) << "old listing";
         std::filesystem::permissions(Tll, std::filesystem::perms::owner_read);
       },
       "Permission denied"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    if (!C.AsRoot && geteuid() == 0) continue;  // root may write any file
    TempDir Dir;
    Dir.Write("p.tlc", "PROGRAM p;\nCONST ;\n");
    Dir.Write("p.tlx", "old executable");
    C.Make(Dir.Path() + "/p.tll");
    ProcessResult R = RunTlc({"-l", "p.tlc"}, Dir.Path());
    EXPECT_EQ(R.ExitCode, 3);
    EXPECT_EQ(R.Err, std::string("*** Fatal error #8: Cannot open listing file (p.tll): ") + C.Reason + "\n");
    EXPECT_EQ(R.Out.find("Compiled"), std::string::npos) << R.Out;
    EXPECT_EQ(ReadText(Dir.Path() + "/p.tlx"), "old executable");
  }
}

TEST(CompilerListing, CannotBeCreated) {
  TempDir Dir;
  Dir.Write("p.tlc", "PROGRAM p;\n");
  ProcessResult R = RunTlc({"-l", "missing/p.tlc"}, Dir.Path());
  EXPECT_EQ(R.ExitCode, 3);
  EXPECT_NE(R.Err.find("Fatal error #8: Cannot open listing file"), std::string::npos) << R.Err;
}


// The source lines of a listing, by number: the address column of each (the listing holds one
// file here).
std::map<uint32_t, uint32_t> ListedAddresses(const std::vector<std::string>& L) {
  std::map<uint32_t, uint32_t> R;
  for (const std::string& Line : L) {
    if (Line.rfind("Compiled", 0) == 0) break;
    unsigned No = 0, Addr = 0;
    char Sep[4] = {};
    if (Line.size() >= 16 && std::sscanf(Line.c_str(), "%5u%3c%5u", &No, Sep, &Addr) == 3 &&
        std::string(Sep, 3) == "   ")
      R[No] = Addr;
  }
  return R;
}

// The address where the executable's line table starts each line, read through the TLX
// library: a line's first record is where an address maps to it and the address before maps
// elsewhere.
std::map<uint32_t, uint32_t> LineTableStarts(const std::string& Tlx, unsigned CodeWords) {
  std::map<uint32_t, uint32_t> Starts;
  EXPECT_EQ(TLXInit(nullptr), TLX_OK);
  EXPECT_EQ(TLXLoad(Tlx.c_str()), TLX_OK);
  TLXFileList* Files = nullptr;
  EXPECT_EQ(TLXGetFileList(&Files), TLX_OK);
  uint32_t Previous = 0;
  for (uint32_t A = 0; Files && A < CodeWords; ++A) {
    uint32_t Pos[2];
    if (TLXFindAddr(Files, A, Pos) != TLX_OK) {
      ADD_FAILURE() << "no line for address " << A;
      break;
    }
    if (Pos[1] != Previous) Starts.emplace(Pos[1], A);
    Previous = Pos[1];
  }
  if (Files) TLXFreeFileList(Files);
  TLXFree();
  TLXDone();
  return Starts;
}

unsigned CodeWordsOf(const std::string& Out) {
  unsigned CodeWords = 0;
  const size_t At = Out.find("CODE   Segment:");
  if (At != std::string::npos) std::sscanf(Out.c_str() + At, "CODE   Segment: %u", &CodeWords);
  return CodeWords;
}

// Each source line that has code is listed at the address where the executable's line table
// starts it: read from the executable through the TLX library, each line's first record is
// where an address maps to it and the address before maps elsewhere. The listing writes a line
// once the next one is read, after the code of the first; and folded constants remove code.
TEST(CompilerListing, LinesAreListedWhereTheLineTableStartsThem) {
  TempDir Dir;
  const std::string Source =
      "PROGRAM p;\n"
      "CONFIG VERSION = $62333031;\n"
      "VAR i, total: INTEGER;\n"
      "  names: STRING(8)[3];\n"
      "FUNCTION Unused(a: INTEGER): INTEGER;\n"
      "BEGIN\n"
      "  RETURN a * 2 + 1;\n"
      "END;\n"
      "FUNCTION Twice(a: INTEGER): INTEGER;\n"
      "VAR b: INTEGER;\n"
      "BEGIN\n"
      "  b := a + a;\n"
      "  IF b > 100 THEN\n"
      "    b := 100;\n"
      "  RETURN b;\n"
      "END;\n"
      "BEGIN\n"
      "  total := 3 * 4 + 5;\n"
      "  FOR i := 0 TO 2 DO BEGIN\n"
      "    total := total +\n"
      "      Twice(i);\n"
      "  END;\n"
      "  WHILE total > 10 DO\n"
      "    total := total - 3;\n"
      "  CASE total OF\n"
      "    0..4: names[0] := \"low\";\n"
      "    5: names[1] := \"five\";\n"
      "  ELSE\n"
      "    names[2] := \"high\";\n"
      "  END;\n"
      "END.\n";
  Dir.Write("lines.tlc", Source);
  ProcessResult R = RunTlc({"-S", "-O-", "-l", "-w0", "lines.tlc"}, Dir.Path());
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  unsigned CodeWords = 0;
  const size_t At = R.Out.find("CODE   Segment:");
  ASSERT_NE(At, std::string::npos) << R.Out;
  ASSERT_EQ(std::sscanf(R.Out.c_str() + At, "CODE   Segment: %u", &CodeWords), 1);

  const std::vector<std::string> L = Lines(ReadText(Dir.Path() + "/lines.tll"));
  EXPECT_TRUE(std::find_if(L.begin(), L.end(), [](const std::string& S) {
                return S.find("before optimisation") != std::string::npos;
              }) == L.end());
  const std::map<uint32_t, uint32_t> Listed = ListedAddresses(L);
  EXPECT_EQ(Listed.size(), 31u);

  const std::map<uint32_t, uint32_t> Starts = LineTableStarts(Dir.Path() + "/lines.tlx", CodeWords);
  EXPECT_GE(Starts.size(), 15u);
  for (const auto& [Line, Addr] : Starts) {
    SCOPED_TRACE("line " + std::to_string(Line));
    ASSERT_EQ(Listed.count(Line), 1u);
    EXPECT_EQ(Listed.at(Line), Addr);
  }
}

// A listing of many pieces (it is written a megabyte at a time and its addresses are filled in
// at the end) whose code loses a function of every three when unused code goes at the end:
// every line with code is still listed where the line table starts it, and a line of a removed
// function where the code that followed it begins.
TEST(CompilerListing, LargeListingFollowsTheRemovalOfUnusedCode) {
  TempDir Dir;
  constexpr int Functions = 2400;
  std::string Source = "PROGRAM big;\nCONFIG VERSION = $62333031;\nVAR total: INTEGER;\n";
  for (int F = 0; F < Functions; ++F) {
    const std::string N = std::to_string(F);
    Source += "{ Function " + N + " adds its number to the total when the total is below a limit, }\n"
              "{ so that every function has a conditional jump that moves with the code when code }\n"
              "{ in front of it is removed, as the code of every third function is: nobody calls it. }\n"
              "FUNCTION F" + N + "(a: INTEGER): INTEGER;\nBEGIN\n  IF a < " + N + " THEN\n"
              "    total := total + " + N + ";\n  RETURN total;\nEND;\n";
  }
  Source += "BEGIN\n";
  for (int F = 0; F < Functions; ++F)
    if (F % 3 != 1) Source += "  total := F" + std::to_string(F) + "(total);\n";
  Source += "END.\n";
  Dir.Write("big.tlc", Source);
  // Only the removal of unused code: the executable's code is the listed one.
  ProcessResult R = RunTlc({"-S", "-O-f", "-l", "-w0", "big.tlc"}, Dir.Path());
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const unsigned CodeWords = CodeWordsOf(R.Out);
  ASSERT_GT(CodeWords, 0u) << R.Out;
  const std::string Text = ReadText(Dir.Path() + "/big.tll");
  ASSERT_GT(Text.size(), 1u << 20);
  const std::map<uint32_t, uint32_t> Listed = ListedAddresses(Lines(Text));
  const std::map<uint32_t, uint32_t> Starts = LineTableStarts(Dir.Path() + "/big.tlx", CodeWords);
  // Each kept function's body, the main program's calls.
  EXPECT_GE(Starts.size(), size_t(Functions / 3 * 2 * 3));
  for (const auto& [Line, Addr] : Starts) {
    ASSERT_EQ(Listed.count(Line), 1u) << "line " << Line;
    ASSERT_EQ(Listed.at(Line), Addr) << "line " << Line;
  }
  // The lines of a removed function are listed where the code that followed it now begins,
  // which is where the next function's first line is listed.
  for (int F = 1; F < Functions - 1; F += 3) {
    const uint32_t First = 3 + uint32_t(F) * 9 + 1;  // the removed function's first comment line
    for (uint32_t Line = First; Line < First + 9; ++Line) {
      ASSERT_EQ(Listed.count(Line), 1u) << "line " << Line;
      EXPECT_EQ(Listed.at(Line), Listed.at(First + 9)) << "line " << Line;
    }
  }
}

// The listed lines' addresses under the code's moves, worked out by hand: an insertion moves
// every address above its place; a removal moves those above it down and leaves those inside it
// where the following code now begins; lines added after a move start from the moved code.
TEST(ListedAddresses, FollowTheCodeMoves) {
  struct Move {
    int32_t Addr, Delta;
  };
  struct Case {
    const char* Name;
    std::vector<uint32_t> Lines;
    std::vector<Move> Moves;
    std::vector<uint32_t> Expected;
  };
  const Case Cases[] = {
      {"insertion", {0, 3, 3, 5, 9, 12}, {{3, 4}}, {0, 3, 3, 9, 13, 16}},
      {"insertion below all", {2, 4}, {{0, 1}}, {3, 5}},
      {"insertion above all", {2, 4}, {{4, 7}}, {2, 4}},
      // Words 4 to 9 go: 5, 7 and 9 lay in them.
      {"removal over lines", {0, 3, 5, 7, 9, 12}, {{9, -6}}, {0, 3, 4, 4, 4, 6}},
      // None of the removed words starts a line: 6 and 8 go to 4, where 10 now begins.
      {"removal inside lines", {0, 2, 6, 8, 12}, {{9, -6}}, {0, 2, 4, 4, 6}},
      {"removal between lines", {0, 3, 10}, {{6, -3}}, {0, 3, 7}},
      {"removal from 0", {0, 1, 2, 5}, {{2, -3}}, {0, 0, 0, 2}},
      {"removal at the end", {0, 4, 8}, {{8, -2}}, {0, 4, 7}},
      // Lines a removal put at one address move together from then on.
      {"removal then insertion", {0, 3, 5, 7, 12}, {{9, -6}, {3, 2}, {4, 1}}, {0, 3, 7, 7, 9}},
      {"two removals", {1, 4, 6, 9, 15, 20}, {{6, -3}, {12, -4}}, {1, 4, 4, 6, 9, 13}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    LineAddresses A;
    for (uint32_t L : C.Lines) A.Add(L);
    for (const Move& M : C.Moves) A.Move(M.Addr, M.Delta);
    EXPECT_EQ(A.Take(), C.Expected);
  }

  // Lines added after moves, and nothing moves once the addresses are fixed.
  LineAddresses A;
  A.Add(0);
  A.Add(5);
  A.Move(2, -2);  // 5 -> 3
  A.Add(3);
  A.Add(7);
  A.Move(3, 10);  // 7 -> 17; the lines at 3 stay
  A.Fix();
  A.Move(0, 5);
  EXPECT_EQ(A.Take(), (std::vector<uint32_t>{0, 3, 3, 17}));

  // Many lines, through the tree's levels: a line every 3 words, then a removal of the words
  // 30 to 59 and an insertion of 7 words at 100000.
  LineAddresses Many;
  constexpr uint32_t N = 100000;
  for (uint32_t I = 0; I < N; ++I) Many.Add(3 * I);
  Many.Move(59, -30);
  Many.Move(100000, 7);
  const std::vector<uint32_t> Got = Many.Take();
  ASSERT_EQ(Got.size(), N);
  for (uint32_t I = 0; I < N; ++I) {
    const uint32_t Was = 3 * I;
    uint32_t Want = Was < 30 ? Was : Was <= 59 ? 30 : Was - 30;
    if (Want > 100000) Want += 7;
    ASSERT_EQ(Got[I], Want) << "line " << I;
  }
}

// Compiled with the optimiser, the listing says that its addresses are those before it.
TEST(CompilerListing, OptimisedCodeIsSaidInTheHead) {
  TempDir Dir;
  Dir.Write("o.tlc", "PROGRAM p;\nVAR x : INTEGER;\nBEGIN\n  x := 1;\nEND.\n");
  for (bool Optimised : {true, false}) {
    ProcessResult R = RunTlc(Optimised ? std::vector<std::string>{"-l", "o.tlc"} : std::vector<std::string>{"-l", "-O-", "o.tlc"},
                             Dir.Path());
    ASSERT_EQ(R.ExitCode, 0) << R.Err;
    std::vector<std::string> L = Lines(ReadText(Dir.Path() + "/o.tll"));
    ASSERT_GT(L.size(), 6u);
    EXPECT_EQ(L[5] == "Code addresses are those before optimisation; compile with -O- to list the executable's.",
              Optimised);
  }
}

}  // namespace
}  // namespace tlc::test
