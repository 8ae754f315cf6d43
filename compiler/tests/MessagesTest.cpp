// Where a message points: the source line printed under it is the line it names, with the
// caret in the named column, also when the construct spans lines and the scanner has read
// on; a clash with a name the compiler or the command line declared says where the name
// comes from; a construct nested past the parser's limit is named with that limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TlcRun.h"

namespace tlc::test {
namespace {

std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> L;
  size_t From = 0;
  while (From < Text.size()) {
    size_t End = Text.find('\n', From);
    if (End == std::string::npos) End = Text.size();
    L.push_back(Text.substr(From, End - From));
    From = End + 1;
  }
  return L;
}

struct ShownCase {
  const char* Name;
  std::string Source;       // the program; its lines are counted from 1
  std::string Message;      // the first line of standard error
  unsigned Line;            // the line the message names
  unsigned Col;             // the column of the caret
};

const std::string Head =
    "PROGRAM P;\nCONFIG VERSION = $62333031;\nVAR x: INTEGER; s: STRING(2);\n"
    "FUNCTION Twice(a: INTEGER): INTEGER;\nBEGIN\n  RETURN 2 * a;\nEND;\nBEGIN\n";

// Four lines, the last the body's BEGIN.
const std::string FoldHead =
    "PROGRAM P;\nCONFIG VERSION = $62333031;\nVAR x: INTEGER; c: CHAR; f: FLOAT; b: BOOLEAN;\nBEGIN\n";

TEST(MessagePlace, TheShownLineIsTheNamedLine) {
  const ShownCase Cases[] = {
      // The value does not fit the variable: it is judged once the ";" two lines on is read.
      {"assignment", Head + "  x :=\n    TRUE\n  ;\nEND.\n", "p.tlc(10): Error 30: Incompatible types", 10, 5},
      // The division is folded once the token behind the 0 is read.
      {"division", Head + "  x := 7 /\n    0\n  ;\nEND.\n", "p.tlc(10): Error 53: Division by zero", 10, 5},
      // The string is too long for s.
      {"string", Head + "  s :=\n    \"abc\"\n  ;\nEND.\n", "p.tlc(10): Error 67: String size overflow", 10, 5},
      // The directive's text follows on the next line; the message names the directive.
      {"user error", Head + "#ERROR(\n  \"stop here\");\n  x := 1;\nEND.\n", "p.tlc(9): Error 88: User error: stop here", 9,
       1},
      // An argument on a line of its own, the call ending on the next.
      {"argument", Head + "  x := Twice(\n    \"a\"\n  );\nEND.\n", "p.tlc(10): Error 18: Wrong type", 10, 5},
      // A label repeated, its ":" on the line after it.
      {"case label", Head + "  x := 0;\n  CASE x OF\n    1: x := 2;\n    1\n    : x := 3;\n  END;\nEND.\n",
       "p.tlc(12): Error 62: Duplicate CASE label", 12, 5},
      // A constant folded out of range names its operand, the right one of a binary operator,
      // as the division by zero does, although the token behind it is lines on.
      {"character code", FoldHead + "  c := CHAR(\n    256\n  );\nEND.\n", "p.tlc(6): Error 41: Range error", 6, 5},
      {"power", FoldHead + "  x := 2 **\n    31\n  ;\nEND.\n", "p.tlc(6): Error 41: Range error", 6, 5},
      {"negative exponent", FoldHead + "  x := 2 **\n    -1\n  ;\nEND.\n", "p.tlc(6): Error 41: Range error", 6, 5},
      {"float product", FoldHead + "  f := 1E30 *\n    1E30\n  ;\nEND.\n", "p.tlc(6): Error 41: Range error", 6, 5},
      {"float sum", FoldHead + "  f := 3E38 +\n    3E38\n  ;\nEND.\n", "p.tlc(6): Error 41: Range error", 6, 5},
      {"float to integer", FoldHead + "  x := INTEGER(\n    1E20\n  );\nEND.\n", "p.tlc(6): Error 41: Range error", 6,
       5},
      {"square", FoldHead + "  f := SQR(\n    1E30\n  );\nEND.\n", "p.tlc(6): Error 41: Range error", 6, 5},
      {"cast to boolean", FoldHead + "  b := CAST(\n    2,\n    BOOLEAN);\nEND.\n", "p.tlc(6): Error 41: Range error",
       6, 5},
  };
  TempDir Dir;
  for (const ShownCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Dir.Write("p.tlc", C.Source);
    ProcessResult R = RunTlc({"-S", "-w0", "p"}, Dir.Path());
    EXPECT_EQ(R.ExitCode, 2);
    const std::vector<std::string> Err = Lines(R.Err);
    ASSERT_GE(Err.size(), 3u) << R.Err;
    EXPECT_EQ(Err[0], C.Message);
    EXPECT_EQ(Err[1], Lines(C.Source).at(C.Line - 1));
    EXPECT_EQ(Err[2], std::string(C.Col - 1, ' ') + "^");
  }
}

// An #IF one deeper than the 32 that may be open names its own line, and the scanner has read
// on to the token behind its condition.
TEST(MessagePlace, AnEarlierLineIsReadAgain) {
  std::string Ifs;
  for (int I = 0; I < 33; ++I) Ifs += "#IF TRUE\n";
  for (int I = 0; I < 33; ++I) Ifs += "#ENDIF\n";
  TempDir Dir;
  Dir.Write("deep.tlc", Head + Ifs + "END.\n");
  ProcessResult R = RunTlc({"-S", "deep"}, Dir.Path());
  EXPECT_EQ(R.ExitCode, 2);
  const std::vector<std::string> Err = Lines(R.Err);
  ASSERT_GE(Err.size(), 3u) << R.Err;
  EXPECT_EQ(Err[0], "deep.tlc(41): Error 91: Too many nested #if's");
  EXPECT_EQ(Err[1], "#IF TRUE");
  EXPECT_EQ(Err[2], "^");

}

struct ClashCase {
  const char* Name;
  std::string Source;
  std::vector<std::string> Options;
  std::string Message;  // the first line of standard error
};

// Error 21 keeps its number; for a name that has no line in the source the text says where the
// name comes from instead of naming line 0 as its first use, and a clash among the names the
// command line defines names the command line instead of a line of the source.
TEST(MessagePlace, ClashWithAPredefinedName) {
  const std::string Body = "CONFIG VERSION = $62333031;\nBEGIN\nEND.\n";
  const ClashCase Cases[] = {
      {"built-in", "PROGRAM Log;\n" + Body, {}, "c.tlc(1): Error 21: Duplicate identifier `LOG' - predefined"},
      {"constant", "PROGRAM Pi;\n" + Body, {}, "c.tlc(1): Error 21: Duplicate identifier `PI' - predefined"},
      {"driver's", "PROGRAM CompileTime;\n" + Body, {},
       "c.tlc(1): Error 21: Duplicate identifier `COMPILETIME' - predefined"},
      {"command line", "PROGRAM Limit;\n" + Body, {"--def-int", "LIMIT", "1"},
       "c.tlc(1): Error 21: Duplicate identifier `LIMIT' - defined on the command line"},
      {"constant given", "PROGRAM P;\n" + Body, {"--def-int", "PI", "1"},
       "<command line>: Error 21: Duplicate identifier `PI' - predefined, defined again on the command line"},
      {"built-in given", "PROGRAM P;\n" + Body, {"--def-bool", "Sign", "true"},
       "<command line>: Error 21: Duplicate identifier `SIGN' - predefined, defined again on the command line"},
      {"target given", "PROGRAM P;\n" + Body, {"--def-str", "TGT_V560", "x"},
       "<command line>: Error 21: Duplicate identifier `TGT_V560' - predefined, defined again on the command line"},
      {"given twice", "PROGRAM P;\n" + Body, {"--def-int", "N", "1", "--def-int", "N", "2"},
       "<command line>: Error 21: Duplicate identifier `N' - defined on the command line"},
      // A name declared twice in the source still names its first use.
      {"source", "PROGRAM P;\nCONST a: INTEGER = 1;\n  a: INTEGER = 2;\n" + Body, {},
       "c.tlc(3): Error 21: Duplicate identifier `A' - first use in c.tlc(2)"},
  };
  TempDir Dir;
  for (const ClashCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Dir.Write("c.tlc", C.Source);
    std::vector<std::string> Args = C.Options;
    Args.insert(Args.end(), {"-S", "c"});
    ProcessResult R = RunTlc(Args, Dir.Path());
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_EQ(FirstLine(R.Err), C.Message);
    // Where the command line is at fault no source line or caret follows.
    if (C.Message.rfind("<command line>", 0) == 0) {
      EXPECT_EQ(R.Err, C.Message + "\n");
    }
  }
}

struct NestCase {
  const char* Name;
  std::string Source;
  std::string Message;  // the first line of standard error without the file and line; empty: compiles
};

std::string Repeat(const std::string& S, int N) {
  std::string R;
  for (int I = 0; I < N; ++I) R += S;
  return R;
}

// N copies of S, on lines of 50.
std::string Lines50(const std::string& S, int N) {
  std::string R;
  for (int I = 0; I < N; ++I) R += (I % 50 == 49) ? S + "\n" : S;
  return R;
}

// Each kind of construct nests up to its own limit, whatever the others do; a level is one
// inside another of its kind: n parentheses, n pointer signs or n + 1 unary operators nest n
// levels deep, and the statements of a body from their first. Past the limit the message names
// the kind and its limit.
TEST(MessagePlace, NestingLimitIsNamed) {
  const std::string Start = "PROGRAM P;\nCONFIG VERSION = $62333031;\nVAR x: INTEGER;\n";
  auto Parens = [](int N, const std::string& Inner) { return Lines50("(", N) + Inner + Lines50(")", N); };
  const NestCase Cases[] = {
      {"parentheses at the limit", Start + "CONST c: INTEGER = " + Parens(500, "1") + ";\nBEGIN\nEND.\n", ""},
      {"parentheses past it", Start + "CONST c: INTEGER = " + Parens(501, "1") + ";\nBEGIN\nEND.\n",
       "Error 108: Expression nesting too deep: more than 500 levels"},
      {"parentheses inside IFs", Start + "BEGIN\n" + Repeat("IF x = 0 THEN\n", 30) + "x := " + Parens(501, "1") +
                                     ";\nEND.\n",
       "Error 108: Expression nesting too deep: more than 500 levels"},
      {"blocks around parentheses", Start + "BEGIN\n" + Repeat("BEGIN\n", 500) + "x := " + Parens(200, "1") + ";\n" +
                                        Repeat("END;\n", 500) + "END.\n",
       ""},
      {"blocks at the limit", Start + "BEGIN\n" + Repeat("BEGIN\n", 1000) + Repeat("END;\n", 1000) + "END.\n", ""},
      {"blocks past it", Start + "BEGIN\n" + Repeat("BEGIN\n", 1001) + Repeat("END;\n", 1001) + "END.\n",
       "Error 108: Statement nesting too deep: more than 1000 levels"},
      // 999 IFs and the assignment inside the last.
      {"IFs at the limit", Start + "BEGIN\n" + Repeat("IF x = 0 THEN\n", 999) + "x := 1;\nEND.\n", ""},
      {"IFs past it", Start + "BEGIN\n" + Repeat("IF x = 0 THEN\n", 1000) + "x := 1;\nEND.\n",
       "Error 108: Statement nesting too deep: more than 1000 levels"},
      {"unary operators at the limit", Start + "BEGIN\nx := " + Lines50("- ", 1001) + "1;\nEND.\n", ""},
      {"unary operators past it", Start + "BEGIN\nx := " + Lines50("- ", 1002) + "1;\nEND.\n",
       "Error 108: Unary operator nesting too deep: more than 1000 levels"},
      {"pointer types at the limit", Start + "VAR p: " + Lines50("^", 1000) + "INTEGER;\nBEGIN\nEND.\n", ""},
      {"pointer types past it", Start + "VAR p: " + Lines50("^", 1001) + "INTEGER;\nBEGIN\nEND.\n",
       "Error 108: Type nesting too deep: more than 1000 levels"},
      // Every kind at its limit at once, one inside the other, fits the stack: 999 statements
      // (998 blocks and the IF), in its condition 498 parentheses, CAST's arguments one level
      // deeper and the string length of its type another, inside 1000 pointer signs, and
      // 1001 unary operators.
      {"every kind at its limit", Start + "BEGIN\n" + Repeat("BEGIN\n", 998) + "IF " +
                                      Parens(498, "CAST(x, " + Lines50("^", 1000) + "STRING(" + Lines50("- ", 1001) +
                                                      "0)) = NIL") +
                                      " THEN x := 1;\n" + Repeat("END;\n", 998) + "END.\n",
       ""},
  };
  TempDir Dir;
  for (const NestCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Dir.Write("n.tlc", C.Source);
    ProcessResult R = RunTlc({"-S", "-w0", "n"}, Dir.Path());
    if (C.Message.empty()) {
      EXPECT_EQ(R.ExitCode, 0) << R.Err;
      continue;
    }
    EXPECT_EQ(R.ExitCode, 2);
    const std::string First = FirstLine(R.Err);
    const size_t Colon = First.find("): ");
    ASSERT_NE(Colon, std::string::npos) << R.Err;
    EXPECT_EQ(First.substr(Colon + 3), C.Message);
  }
}

}  // namespace
}  // namespace tlc::test
