// The two limits that a compilation can pass without failing: a source line longer than the
// scanner keeps, and an executable larger than the TLX library loads. Both compile, and both
// are said, at the default warning level.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "TlcRun.h"
#include "libtlx/libtlx.h"

namespace tlc::test {
namespace {

constexpr unsigned LINE_LIMIT = 1022;     // characters of a source line that are kept
constexpr long TLX_LIMIT = 0x50000;       // the largest file the TLX library loads

long FileSize(const std::string& Path) {
  struct stat St {};
  return stat(Path.c_str(), &St) == 0 ? static_cast<long>(St.st_size) : -1;
}

// The lines of standard error that report Warning 24.
std::vector<std::string> CutWarnings(const std::string& Err) {
  std::vector<std::string> Found;
  size_t From = 0;
  while (From < Err.size()) {
    size_t End = Err.find('\n', From);
    if (End == std::string::npos) End = Err.size();
    std::string Line = Err.substr(From, End - From);
    if (Line.find(": Warning 24: ") != std::string::npos) Found.push_back(Line);
    From = End + 1;
  }
  return Found;
}

std::string CutText(const std::string& Where) {
  return Where + ": Warning 24: Line longer than 1022 characters: the rest of it is ignored";
}

// A comment line of exactly N characters: cut, it would run on.
std::string CommentLine(size_t N) { return "{" + std::string(N - 2, 'c') + "}"; }
// A statement followed by blanks up to N characters.
std::string Padded(const std::string& Text, size_t N) { return Text + std::string(N - Text.size(), ' '); }

struct CutCase {
  const char* Name;
  const char* Main;     // the main source (file "main.tlc")
  std::string MainText;
  std::string IncText;  // "long.tli", when not empty
  int Exit;
  std::vector<std::string> Warnings;  // the Warning 24 lines, in order
};

TEST(SourceLineLimit, CutLinesAreWarnedAtTheirFileAndLine) {
  const std::string Head = "PROGRAM Cut;\nCONFIG VERSION = $62333031;\nVAR i: INTEGER;\nBEGIN\n";
  const CutCase Cases[] = {
      // The comment's end lies behind the cut: it runs on over lines 6 and 7 to the brace of
      // line 8, and their statements vanish.
      {"comment", "main.tlc",
       Head + "{ " + std::string(1100, 'x') + " } i := 1;\n  i := 2;\n  i := 3;\n{ done }\n  i := i + 1;\nEND.\n", "", 0,
       {CutText("main.tlc(5)")}},
      // The included file's name and its own line.
      {"include", "main.tlc",
       "PROGRAM Cut;\nCONFIG VERSION = $62333031;\nINCLUDE \"long\";\nBEGIN\n  i := c;\nEND.\n",
       "VAR i: INTEGER;\n" + Padded("CONST c: INTEGER = 1;", 1200) + "\n", 0, {CutText("long.tli(2)")}},
      // A line of exactly the limit is whole; one character more is cut.
      {"limit", "main.tlc",
       Head + CommentLine(LINE_LIMIT) + "\n" + Padded("  i := 1;", LINE_LIMIT + 1) + "\nEND.\n", "", 0,
       {CutText("main.tlc(6)")}},
      // A carriage return before the line feed is the line's end, not one of its characters.
      {"crlf", "main.tlc",
       "PROGRAM Cut;\r\nCONFIG VERSION = $62333031;\r\nVAR i: INTEGER;\r\nBEGIN\r\n" + CommentLine(LINE_LIMIT) + "\r\n" +
           Padded("  i := 1;", LINE_LIMIT + 1) + "\r\nEND.\r\n",
       "", 0, {CutText("main.tlc(6)")}},
      // Once per line, however far past the limit it goes (here over more than one read).
      {"very long", "main.tlc", Head + Padded("  i := 1;", 70000) + "\nEND.\n", "", 0, {CutText("main.tlc(5)")}},
      // A whole program on one line loses its end: the warning comes before the error.
      {"one line", "main.tlc",
       "PROGRAM Cut; CONFIG VERSION = $62333031; VAR i: INTEGER; BEGIN " + std::string(2400, ' ') + "i := 1; END.\n", "",
       2, {CutText("main.tlc(1)")}},
  };
  for (const CutCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TempDir Dir;
    Dir.Write(C.Main, C.MainText);
    if (!C.IncText.empty()) Dir.Write("long.tli", C.IncText);
    ProcessResult R = RunTlc({"-S", C.Main}, Dir.Path());
    EXPECT_EQ(R.ExitCode, C.Exit) << R.Err;
    EXPECT_EQ(CutWarnings(R.Err), C.Warnings) << R.Err;
    EXPECT_EQ(R.Err.find(": Fatal"), std::string::npos) << R.Err;
  }
}

TEST(SourceLineLimit, TheCaretStandsWhereTheLineWasCut) {
  TempDir Dir;
  const std::string Long = "{ " + std::string(1100, 'x') + " }";
  Dir.Write("main.tlc", "PROGRAM Cut;\nCONFIG VERSION = $62333031;\nBEGIN\n" + Long + "\nEND.\n");
  ProcessResult R = RunTlc({"-S", "main.tlc"}, Dir.Path());
  const std::string Expected = CutText("main.tlc(4)") + "\n" + Long.substr(0, LINE_LIMIT) + "\n" +
                               std::string(LINE_LIMIT, ' ') + "^\n";
  EXPECT_EQ(R.Err.substr(0, Expected.size()), Expected);
  // The cut comment runs on to the end of the file.
  EXPECT_EQ(R.ExitCode, 2);
}

// A program whose executable is written raw (-c-): the data segment makes its bulk and one
// comment line of Pad characters, packed into the file as it stands, its last bytes.
std::string BigProgram(size_t Pad) {
  return "PROGRAM Big;\nCONFIG VERSION = $62333031;\nVAR\n  table: INTEGER[81600];\nBEGIN\n  table[0] := 1; table[1] := table[0];\n" +
         CommentLine(Pad) + "\nEND.\n";
}

TEST(ExecutableSizeLimit, AnExecutableTheLibraryCannotLoadIsWrittenWithAWarning) {
  TempDir Dir;
  // The size that a padding of 500 gives, so that the rows can hit the limit to the byte.
  Dir.Write("big.tlc", BigProgram(500));
  ProcessResult R = RunTlc({"-S", "-c-", "big"}, Dir.Path());
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const long Base = FileSize(Dir / "big.tlx");
  // Each row's padding stays a line the scanner keeps whole.
  ASSERT_NEAR(Base, TLX_LIMIT, 400) << "the program no longer comes near the limit";
  ASSERT_EQ(TLXInit(nullptr), TLX_OK);

  struct Row { long Size; bool Warned; };
  for (const Row& Row : {Row{TLX_LIMIT, false}, Row{TLX_LIMIT + 1, true}}) {
    SCOPED_TRACE(Row.Size);
    Dir.Write("big.tlc", BigProgram(static_cast<size_t>(500 + Row.Size - Base)));
    R = RunTlc({"-S", "-c-", "big"}, Dir.Path());
    // The executable is written in both cases, and the compilation succeeds.
    EXPECT_EQ(R.ExitCode, 0);
    ASSERT_EQ(FileSize(Dir / "big.tlx"), Row.Size);
    if (Row.Warned) {
      // About the output, so without a source line: at the last token, as the fatal errors
      // of the outputs are.
      EXPECT_EQ(R.Err, "big.tlc(8): Warning 23: TLX file (big.tlx) has 327681 bytes, more than the 327680 bytes that "
                       "the TLX library can load\n");
      EXPECT_EQ(FirstLine(R.Out), "Compiled with 1 warning(s).");
    } else {
      EXPECT_EQ(R.Err, "");
      EXPECT_EQ(FirstLine(R.Out), "Compiled ok.");
    }
    // The warning says what the library does with the file.
    EXPECT_EQ(TLXLoad((Dir / "big.tlx").c_str()), Row.Warned ? 6 : TLX_OK);
    TLXFree();
  }
}

TEST(ExecutableSizeLimit, TheListingCountsTheWarning) {
  TempDir Dir;
  Dir.Write("big.tlc", BigProgram(500));
  ProcessResult R = RunTlc({"-S", "-c-", "-l", "big"}, Dir.Path());
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  const long Size = FileSize(Dir / "big.tlx");
  ASSERT_GT(Size, TLX_LIMIT);
  const std::string Listing = Slurp(Dir / "big.tll");
  const std::string Warning = "*************** warning #23 in line 8 in col 4: TLX file (big.tlx) has " +
                              std::to_string(Size) + " bytes, more than the 327680 bytes that the TLX library can load\n";
  const size_t At = Listing.find(Warning);
  ASSERT_NE(At, std::string::npos) << Listing.substr(0, 2000);
  EXPECT_NE(Listing.find("\n\nCompiled with 1 warning(s).\n", At), std::string::npos);
}

}  // namespace
}  // namespace tlc::test
