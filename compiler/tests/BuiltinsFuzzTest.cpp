// Robustness of the built-in calls: statements made of random built-in names, argument
// fragments and separators. Every case must end with a result or a message and its exit code,
// never with a failed internal check, a crash or a hang (run it in the sanitizer build too).
#include <gtest/gtest.h>

#include <random>

#include "TlcRun.h"

namespace tlc::test {
namespace {

const char* const Names[] = {
    "CHAR", "FLOAT", "INTEGER", "STRING", "ABS", "SIGN", "HVS", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN",
    "TRUNC", "FRACT", "FRACTION", "TRUNCATE", "LOG", "LN", "ORD", "SQRT", "SQR", "ODD", "MIN", "MAX", "SIZEOF",
    "LOW", "HIGH", "DEFINED", "CAST", "STRAT", "STRLEN", "STRCUT", "STRAPPEND", "STRTRIM", "INC", "DEC", "NEW",
    "DELETE", "MEMCOPY", "RCHECK",
};

const char* const Fragments[] = {
    "(", ")", ",", "[", "]", "^", ".", "+", "-", "*", "i", "f", "s", "a", "p", "r", "oa", "c", "b", "x", "M", "PROGRAM",
    "0", "1", "255", "256", "-1", "65536", "2.5", "-0.0", "1E38", "'A'", "\"ab\"", "\"\"", "TRUE", "NIL", "MAXINT",
    "INTEGER", "STRING", "STRING(3)", "R", "^INTEGER", "INTEGER[]", "FLOAT[]", "@i", "NOT", "*",
};

// Calls that compile, as an INTEGER value and as a statement.
const char* const GoodValues[] = {
    "ABS(i)", "SIZEOF(r)", "HIGH(oa)", "SIZEOF(oa)", "ORD(STRAT(s, 1))", "MIN(i, x)", "STRLEN(s)", "TRUNCATE(f)",
    "INTEGER(SQRT(2.0))", "ORD(ODD(i))", "CAST(p, INTEGER)", "MAX(SIGN(i), HVS(x))", "ORD(CHAR(x + 1))",
};
const char* const GoodStatements[] = {
    "INC(i)", "DEC(f, 0.5)", "STRAPPEND(s, \"z\")", "STRTRIM(s, 2)", "NEW(p)", "DELETE(p)", "MEMCOPY(a, a, 4)",
    "RCHECK(a, i)", "INC(a[i], i)", "INC(p^.x)", "STRAPPEND(p^.y, STRING(c))",
};

TEST(BuiltinFuzz, RandomCallsEndWithAMessage) {
  TempDir Dir;
  const std::string Head =
      "PROGRAM M;\nTYPE R = RECORD x: INTEGER; y: STRING(4); END;\n"
      "VAR i: INTEGER; f: FLOAT; s: STRING(8); a: INTEGER[4]; p: ^R; r: R; c: CHAR; b: BOOLEAN;\n"
      "FUNCTION G(VAR oa: INTEGER[], x: INTEGER): INTEGER;\nBEGIN\n  i := ";
  const std::string Mid = ";\n  RETURN x;\nEND;\nBEGIN\n  i := 0; f := 0.0; s := \"\"; c := 'a'; b := TRUE;\n  ";
  std::mt19937 Rng(5118);
  auto Pick = [&](size_t N) { return std::uniform_int_distribution<size_t>(0, N - 1)(Rng); };
  auto Call = [&] {
    std::string T = Names[Pick(std::size(Names))];
    T += "(";
    size_t N = Pick(7);
    for (size_t K = 0; K < N; ++K) {
      T += Pick(5) == 0 ? std::string(Names[Pick(std::size(Names))]) + "(" : Fragments[Pick(std::size(Fragments))];
      T += " ";
    }
    if (Pick(4)) T += ")";
    return T;
  };
  int Counts[256] = {0};
  for (int Case = 0; Case < 1500; ++Case) {
    std::string Value = Pick(3) ? Call() : GoodValues[Pick(std::size(GoodValues))];
    std::string Statement = Pick(3) ? (Pick(2) ? "i := " : "") + Call() : GoodStatements[Pick(std::size(GoodStatements))];
    std::string Text = Head + Value + Mid + Statement + ";\nEND.\n";
    int Code = CompileInProcess(Dir.Write("fuzz.tlc", Text), true);
    ASSERT_TRUE(Code == 0 || Code == 2 || Code == 3) << "ended with " << Code << ":\n" << Text;
    ++Counts[Code];
  }
  FinishInProcess();
  // Both ends occur: the cases reach the code generation of whole programs.
  EXPECT_GT(Counts[0], 0);
  EXPECT_GT(Counts[2], 0);
}

}  // namespace
}  // namespace tlc::test
