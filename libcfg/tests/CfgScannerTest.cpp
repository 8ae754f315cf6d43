// Tokens and scanner errors of the configuration language, with their positions.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libcfg/cfgerrors.h"
#include "libcfg/CfgScanner.h"

#include "CfgTestUtil.h"

namespace {

// A copy of the scanner's public fields after one Next call, needed because the following call
// reuses them.
struct Tok {
  int Kind;
  uint32_t Line, Column;
  int32_t Int;
  double Float;
  std::string Text;
};

// On failure Tokens still holds what was read before the error, and the remaining fields hold the
// exception's data.
struct Scan {
  std::vector<Tok> Tokens;
  bool Failed = false;
  uint32_t Code = 0, Line = 0, Column = 0;
  std::string Message;
};

// Scans a whole source with a fresh scanner, so no value is left over from an earlier case. Errors
// become data instead of exceptions, including those thrown by Open.
Scan ScanAll(const std::string& Source) {
  Scan R;
  CfgScanner S;
  try {
    S.Open(WriteSource("scan.cfg", Source).c_str());
    do {
      S.Next();
      // The token is stored before the loop tests it, so the end-of-input token is always the last
      // element of a successful scan.
      R.Tokens.push_back({S.Token, S.TokLine, S.TokColumn, S.IntVal, S.FloatVal, S.TextStr()});
    } while (S.Token != TK_EOF);
  } catch (const CfgParseException& E) {
    R.Failed = true;
    R.Code = E.Code, R.Line = E.Line, R.Column = E.Column;
    R.Message = E.Msg.c_str();
  }
  return R;
}

// The language's float rule: digits accumulated into a double, then repeated x10.0 or x0.1.
double Scaled(double X, int Exp) {
  // The expected value repeats the scanner's rounding step by step, because each multiplication by
  // 0.1 may round and a literal such as 2.5e-3 could differ in the last bit. This is what lets the
  // test compare doubles for exact equality.
  for (; Exp > 0; Exp--) X *= 10.0;
  for (; Exp < 0; Exp++) X *= 0.1;
  return X;
}

TEST(CfgScanner, ErrorTableTexts) {
  EXPECT_STREQ(CfgErrorText(0), "Cannot open input file");
  EXPECT_STREQ(CfgErrorText(7), "\"{\" expected");
  EXPECT_STREQ(CfgErrorText(28), "Slot is alreay in use");
  EXPECT_STREQ(CfgErrorText(36), "\"'\" expected");
  EXPECT_STREQ(CfgErrorText(41), "Error accessing temporary files");
  size_t Longest = 0;
  for (uint32_t C = 0; C < ERR_MAX; C++) Longest = std::max(Longest, strlen(CfgErrorText(C)));
  // Pins the length of the longest message, so a longer text added for any code below ERR_MAX is
  // noticed here even if its wording is not checked.
  EXPECT_EQ(Longest, 46u);
}

// Identifiers are folded to upper case and cut to nine characters before the keyword lookup, so
// "stopstateXYZ" is the keyword STOPSTATE and "abcdefghijkl" becomes ABCDEFGHI. Character
// constants are integers in upper case: 'a' gives 65. A lone sign counts as the number 0. The byte
// 0x1A ends the input, so the MODULE after it is never seen.
TEST(CfgScanner, SingleTokens) {
  struct Case {
    const char* Source;
    int Kind;
    int32_t Int;
    const char* Text;
  } Cases[] = {
      {"42", TK_INTEGER, 42, ""},
      {"2147483647", TK_INTEGER, 2147483647, ""},
      {"-2147483648", TK_INTEGER, INT32_MIN, ""},
      {"+7", TK_INTEGER, 7, ""},
      {"-", TK_INTEGER, 0, ""},
      {"+", TK_INTEGER, 0, ""},
      {"$7FFFFFFF", TK_INTEGER, 0x7FFFFFFF, ""},
      {"$ff", TK_INTEGER, 255, ""},
      {"'a'", TK_INTEGER, 65, ""},
      {"'1'", TK_INTEGER, 49, ""},
      {"\"Mixed Case 1\"", TK_STRING, 0, "Mixed Case 1"},
      {"\"\"", TK_STRING, 0, ""},
      {"\"a#b\"", TK_STRING, 0, "a#b"},
      {"fast", TK_IDENT, 0, "FAST"},
      {"abcdefghijkl", TK_IDENT, 0, "ABCDEFGHI"},
      {"X1Y2", TK_IDENT, 0, "X1Y2"},
      {"module", TK_MODULE, 0, ""},
      {"Serial", TK_SERIAL, 0, ""},
      {"stopstateXYZ", TK_STOPSTATE, 0, ""},
      {"handshake", TK_HANDSHAKE, 0, ""},
      {"ser", TK_SER, 0, ""},
      {"{", TK_LBRACE, 0, ""},
      {"}", TK_RBRACE, 0, ""},
      {";", TK_SEMICOLON, 0, ""},
      {",", TK_COMMA, 0, ""},
      {"", TK_EOF, 0, ""},
      {"# only a comment", TK_EOF, 0, ""},
      {"\x1A MODULE", TK_EOF, 0, ""},
  };
  for (const Case& C : Cases) {
    Scan R = ScanAll(C.Source);
    ASSERT_FALSE(R.Failed) << C.Source << ": " << R.Message;
    ASSERT_GE(R.Tokens.size(), 1u);
    EXPECT_EQ(R.Tokens[0].Kind, C.Kind) << C.Source;
    EXPECT_EQ(R.Tokens[0].Int, C.Int) << C.Source;
    EXPECT_EQ(R.Tokens[0].Text, C.Text) << C.Source;
    EXPECT_EQ(R.Tokens.back().Kind, TK_EOF) << C.Source;
    // One token plus the end of input makes two. For an empty source the end of input is the only
    // token and serves as both first and last.
    EXPECT_LE(R.Tokens.size(), 2u) << C.Source;
  }
}

TEST(CfgScanner, EveryKeyword) {
  // The order must match the token constants, which are expected to run without gaps from
  // TK_MODULE; a keyword inserted in the middle shifts all that follow.
  const char* Names[] = {"MODULE", "SERIAL",   "PORT",   "ADR",      "SUBADR",   "NAME",      "GAIN",
                         "OFFSET", "PREGAIN",  "FILTER", "REJECT",   "BASEFREQ", "STOPSTATE", "SLOT",
                         "MODE",   "BAUD",     "BUFFER", "TERM",     "DATABITS", "STOPBITS",  "PARITY",
                         "FLAGS",  "FRAME",    "HANDSHAKE", "PROTOCOL", "SER"};
  for (int I = 0; I < 26; I++) {
    Scan R = ScanAll(Names[I]);
    ASSERT_FALSE(R.Failed);
    EXPECT_EQ(R.Tokens[0].Kind, TK_MODULE + I) << Names[I];
  }
}

// Decimals and exponent are merged into one power of ten: "2.5e-3" is 25 with exponent -1 - 3 =
// -4. The extreme cases have literal results, since Scaled would need two billion steps for them.
// They show that overflow yields a signed infinity and underflow yields 0, not an error.
TEST(CfgScanner, FloatingPointConstants) {
  struct Case {
    const char* Source;
    double Value;
  } Cases[] = {
      {"1.5", Scaled(15.0, -1)},
      {"-.5", Scaled(-5.0, -1)},
      {"-0.5", Scaled(-5.0, -1)},
      {"2.5E3", Scaled(25.0, 2)},
      {"2.5e-3", Scaled(25.0, -4)},
      {"12E-2", Scaled(12.0, -2)},
      {"3E2", Scaled(3.0, 2)},
      {"-1.25", Scaled(-125.0, -2)},
      {"1E+0", 1.0},
      {"1E400", INFINITY},
      {"1E2000000000", INFINITY},
      {"-1E2000000000", -INFINITY},
      {"1E-2000000000", 0.0},
      {"0E2147483647", 0.0},
  };
  for (const Case& C : Cases) {
    Scan R = ScanAll(C.Source);
    ASSERT_FALSE(R.Failed) << C.Source << ": " << R.Message;
    EXPECT_EQ(R.Tokens[0].Kind, TK_FLOAT) << C.Source;
    EXPECT_EQ(R.Tokens[0].Float, C.Value) << C.Source;
    EXPECT_EQ(R.Tokens.size(), 2u) << C.Source;
  }
}

TEST(CfgScanner, TokenPositionsAndAdjacentTokens) {
  // A tab counts as one column, "\r\n" as one line end, and "12AB" splits into a number and an
  // identifier without a space. The end of input reports the column of the last character, 11, not
  // the one after it.
  Scan R = ScanAll("  MODULE 12AB\n\t{ #c\n\n}x;\r\n'z' \"s\",$1F");
  ASSERT_FALSE(R.Failed) << R.Message;
  struct { int Kind; uint32_t Line, Column; } Expected[] = {
      {TK_MODULE, 1, 3}, {TK_INTEGER, 1, 10}, {TK_IDENT, 1, 12}, {TK_LBRACE, 2, 2},  {TK_RBRACE, 4, 1},
      {TK_IDENT, 4, 2},  {TK_SEMICOLON, 4, 3}, {TK_INTEGER, 5, 1}, {TK_STRING, 5, 5}, {TK_COMMA, 5, 8},
      {TK_INTEGER, 5, 9}, {TK_EOF, 5, 11}};
  // Has to stop the test on a mismatch, because the loop uses the token count to index Expected.
  ASSERT_EQ(R.Tokens.size(), sizeof Expected / sizeof Expected[0]);
  for (size_t I = 0; I < R.Tokens.size(); I++) {
    EXPECT_EQ(R.Tokens[I].Kind, Expected[I].Kind) << I;
    EXPECT_EQ(R.Tokens[I].Line, Expected[I].Line) << I;
    EXPECT_EQ(R.Tokens[I].Column, Expected[I].Column) << I;
  }
  EXPECT_EQ(R.Tokens[1].Int, 12);
  EXPECT_EQ(R.Tokens[2].Text, "AB");
  EXPECT_EQ(R.Tokens[7].Int, 'Z');
  EXPECT_EQ(R.Tokens[10].Int, 0x1F);
}

// A malformed number or string is reported where it begins, not where it goes wrong: "-2.5E+;"
// fails at column 1. A leading point is refused, although "-.5" is a valid number because the sign
// has already opened it. Exponents must fit 32 bits themselves, so 1E2147483648 is a range error
// while 1E2000000000 is infinity.
TEST(CfgScanner, ErrorsAtTheTokenStart) {
  struct Case {
    const char* Source;
    uint32_t Code, Line, Column;
  } Cases[] = {
      {".5", ERR_CHAR, 1, 1},
      {"MODULE\n  @", ERR_CHAR, 2, 3},
      {"_x", ERR_CHAR, 1, 1},
      {"\xC4", ERR_CHAR, 1, 1},
      {"a\x00", ERR_CHAR, 1, 2},
      {" 1.", ERR_DIGIT, 1, 2},
      {"1.x", ERR_DIGIT, 1, 1},
      {"1E", ERR_DIGIT, 1, 1},
      {"-2.5E+;", ERR_DIGIT, 1, 1},
      {"$", ERR_HEXDIGIT, 1, 1},
      {"x $G", ERR_HEXDIGIT, 1, 3},
      {"\"abc\ndef\"", ERR_STRING, 1, 1},
      {"\n  \"abc", ERR_STRING, 2, 3},
      {"\"ab\x1A\"", ERR_STRING, 1, 1},
      {"2147483648", ERR_RANGE, 1, 1},
      {"-2147483649", ERR_RANGE, 1, 1},
      {"99999999999", ERR_RANGE, 1, 1},
      {"$80000000", ERR_RANGE, 1, 1},
      {"1E2147483648", ERR_RANGE, 1, 1},
      {"1.5E-2147483649", ERR_RANGE, 1, 1},
      {"'ab'", ERR_QUOTE, 1, 1},
      {"  '", ERR_QUOTE, 1, 3},
  };
  for (const Case& C : Cases) {
    // strlen stops at the zero byte in "a\x00", so the one source that starts with 'a' gets an
    // extra character to carry that byte into the file. A new case starting with 'a' would get its
    // terminator added as well.
    std::string Source(C.Source, C.Source + strlen(C.Source) + (C.Source[0] == 'a' ? 1 : 0));
    Scan R = ScanAll(Source);
    ASSERT_TRUE(R.Failed) << C.Source;
    EXPECT_EQ(R.Code, C.Code) << C.Source;
    EXPECT_EQ(R.Line, C.Line) << C.Source;
    EXPECT_EQ(R.Column, C.Column) << C.Source;
    EXPECT_EQ(R.Message, CfgErrorText(C.Code)) << C.Source;
  }
}

// Open itself throws, before any token is read, and already appends the system's reason to the
// table text. CfgLoad reports the same wording for a missing file.
TEST(CfgScanner, MissingFileIsErrorZero) {
  CfgScanner S;
  try {
    S.Open(TempPath("no-such-file.cfg").c_str());
    FAIL() << "opened a missing file";
  } catch (const CfgParseException& E) {
    EXPECT_EQ(E.Code, 0u);
    EXPECT_STREQ(E.Msg.c_str(), "Cannot open input file: No such file or directory");
  }
}

}  // namespace
