// Constant folding in the target's arithmetic and the string constant pool.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>

#include "compiler/emit.h"
#include "compiler/tests/TlcRun.h"
#include "compiler/tests/codegen_fixture.h"

namespace tlc::test {
namespace {

using ArithTest = CodeGenTest;

uint32_t Bits(float F) {
  uint32_t B;
  std::memcpy(&B, &F, 4);
  return B;
}

// What a fold did: its value, or the message that stopped it.
struct Folded {
  Outcome O;
  float Value = 0;
};
Folded Fold(const std::function<float()>& Fn) {
  Folded F;
  F.O = Attempt([&] { F.Value = Fn(); });
  return F;
}

TEST_F(ArithTest, FloatRangeCheck) {
  struct Case {
    double X;
    int Error;    // 0: none
    bool Warn12;  // underflow warning
    float Value;
  };
  const Case Cases[] = {
      {1.5, 0, false, 1.5f},
      {0.0, 0, false, 0.0f},
      {1e39, 41, false, 0},
      {-1e39, 41, false, 0},
      {1e-40, 0, true, 0.0f},
      {-1e-40, 0, true, 0.0f},
      {double(FLT_MAX), 0, false, FLT_MAX},
      {-double(FLT_MAX), 0, false, -FLT_MAX},
      {double(FLT_MIN), 0, false, FLT_MIN},
      {std::nan(""), 41, false, 0},
      // Regression: above the largest single but below the range limit used to round to
      // infinity, which the classic target stores as zero.
      {3.40282357e38, 41, false, 0},
      {3.40282356e38, 0, false, FLT_MAX},  // still rounds to the largest single
      {3.4028236e38, 41, false, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.X);
    InitErrors();
    Folded F = Fold([&] { return CheckFloat(C.X); });
    EXPECT_EQ(F.O.Stopped, C.Error != 0);
    if (C.Error) {
      EXPECT_TRUE(Reports(F.O, "Error", unsigned(C.Error))) << F.O.Stderr;
      EXPECT_NE(F.O.Stderr.find("Range error"), std::string::npos);
      continue;
    }
    EXPECT_EQ(Reports(F.O, "Warning", 12), C.Warn12) << F.O.Stderr;
    EXPECT_EQ(Bits(F.Value), Bits(C.Value));
  }
}

TEST_F(ArithTest, DenormalsStayOnAnIEEETarget) {
  Start(&TGT_NG);
  Folded F = Fold([] { return CheckFloat(6.0e-39); });
  EXPECT_FALSE(F.O.Stopped);
  EXPECT_FALSE(Reports(F.O, "Warning", 12));
  EXPECT_EQ(F.Value, float(6.0e-39));
}

TEST_F(ArithTest, MathFunctionFolds) {
  struct Case {
    const char* What;
    std::function<float()> Fn;
    int Error;
    float Value;
  };
  const Case Cases[] = {
      {"SQRT(-1.0)", [] { return FoldSqrt(-1.0); }, 66, 0},
      {"SQRT(2.25)", [] { return FoldSqrt(2.25); }, 0, 1.5f},
      {"LN(0.0)", [] { return FoldLn(0.0); }, 66, 0},
      {"LN(-1.0)", [] { return FoldLn(-1.0); }, 66, 0},
      {"LOG(1000.0)", [] { return FoldLog(1000.0); }, 0, 3.0f},
      {"LN(1.0)", [] { return FoldLn(1.0); }, 0, 0.0f},
      {"ASIN(2.0)", [] { return FoldAsin(2.0); }, 66, 0},
      {"ACOS(1.0)", [] { return FoldAcos(1.0); }, 0, 0.0f},
      {"ATAN(1.0)", [] { return FoldAtan(1.0); }, 0, float(0.78539816339744830962)},
      {"SIN(0.0)", [] { return FoldSin(0.0); }, 0, 0.0f},
      {"COS(0.0)", [] { return FoldCos(0.0); }, 0, 1.0f},
      {"SQR(3.0)", [] { return FoldSqr(3.0); }, 0, 9.0f},
      {"SQR(1E20)", [] { return FoldSqr(1e20); }, 41, 0},
      {"10.0 ** 400.0", [] { return FoldPow(10.0, 400.0); }, 41, 0},
      {"0.0 ** -1.0", [] { return FoldPow(0.0, -1.0); }, 66, 0},
      {"-8.0 ** 0.5", [] { return FoldPow(-8.0, 0.5); }, 66, 0},
      {"2.0 ** 10.0", [] { return FoldPow(2.0, 10.0); }, 0, 1024.0f},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    Folded F = Fold(C.Fn);
    EXPECT_EQ(F.O.Stopped, C.Error != 0);
    if (C.Error)
      EXPECT_TRUE(Reports(F.O, "Error", unsigned(C.Error))) << F.O.Stderr;
    else
      EXPECT_FLOAT_EQ(F.Value, C.Value);
  }
  Outcome O = Attempt([] { FoldSqrt(-1.0); });
  EXPECT_NE(O.Stderr.find("Illegal floting point operation"), std::string::npos);
  // A result that underflows warns and folds to zero.
  Folded U = Fold([] { return FoldPow(10.0, -400.0); });
  EXPECT_FALSE(U.O.Stopped);
  EXPECT_TRUE(Reports(U.O, "Warning", 12));
  EXPECT_EQ(U.Value, 0.0f);
}

TEST_F(ArithTest, IntegerConversions) {
  struct Case {
    const char* What;
    std::function<int32_t()> Fn;
    int Error;
    int32_t Value;
  };
  const Case Cases[] = {
      {"INTEGER(2.5)", [] { return FoldRound(2.5); }, 0, 3},
      {"INTEGER(-2.5)", [] { return FoldRound(-2.5); }, 0, -3},
      {"INTEGER(-0.5)", [] { return FoldRound(-0.5); }, 0, -1},
      {"INTEGER(0.49)", [] { return FoldRound(0.49); }, 0, 0},
      {"INTEGER(2147483647.0)", [] { return FoldRound(2147483647.0); }, 41, 0},
      {"INTEGER(2147483646.0)", [] { return FoldRound(2147483646.0); }, 0, 2147483646},
      {"INTEGER(-2147483647.5)", [] { return FoldRound(-2147483647.5); }, 0, INT32_MIN},
      {"INTEGER(-2147483648.0)", [] { return FoldRound(-2147483648.0); }, 41, 0},
      {"2 ** -1", [] { return FoldIntPow(2, -1); }, 41, 0},
      {"2 ** 10", [] { return FoldIntPow(2, 10); }, 0, 1024},
      {"3 ** 0", [] { return FoldIntPow(3, 0); }, 0, 1},
      {"-3 ** 3", [] { return FoldIntPow(-3, 3); }, 0, -27},
      {"2 ** 31", [] { return FoldIntPow(2, 31); }, 41, 0},
      {"TRUNC(2.7)", [] { return FoldTrunc(2.7); }, 0, 2},
      {"TRUNC(-2.7)", [] { return FoldTrunc(-2.7); }, 0, -2},
      {"TRUNC(-2147483648.0)", [] { return FoldTrunc(-2147483648.0); }, 0, INT32_MIN},
      // Regression: 2147483647.0 is 2^31 as a single, which passed a single-precision compare
      // and did not fit into the integer result.
      {"TRUNC(2147483647.0)", [] { return FoldTrunc(2147483647.0); }, 41, 0},
      {"TRUNC(3E9)", [] { return FoldTrunc(3e9); }, 41, 0},
      {"TRUNC(1E39)", [] { return FoldTrunc(1e39); }, 41, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    int32_t V = 0;
    Outcome O = Attempt([&] { V = C.Fn(); });
    EXPECT_EQ(O.Stopped, C.Error != 0);
    if (C.Error)
      EXPECT_TRUE(Reports(O, "Error", unsigned(C.Error))) << O.Stderr;
    else
      EXPECT_EQ(V, C.Value);
  }
  Folded F = Fold([] { return FoldFract(2.75); });
  EXPECT_EQ(F.Value, 0.75f);
  F = Fold([] { return FoldFract(-2.75); });
  EXPECT_EQ(F.Value, -0.75f);
}

// Regression: the 32-bit wrap-around of the target, without the host's undefined behaviour, and
// no crash on the one quotient that does not fit.
TEST_F(ArithTest, IntegerArithmeticWraps) {
  EXPECT_EQ(FoldIntAdd(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(FoldIntSub(INT32_MIN, 1), INT32_MAX);
  EXPECT_EQ(FoldIntMul(65536, 65536), 0);
  EXPECT_EQ(FoldIntMul(-3, 7), -21);
  EXPECT_EQ(FoldIntNeg(INT32_MIN), INT32_MIN);
  EXPECT_EQ(FoldIntDiv(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(FoldIntMod(INT32_MIN, -1), 0);
  EXPECT_EQ(FoldIntDiv(-7, 2), -3);
  EXPECT_EQ(FoldIntMod(-7, 2), -1);
  EXPECT_EQ(FoldIntMod(7, -2), 1);
}

// Regression: a constant shift folds like the shift instruction runs: a count of 32 or more
// shifts every bit out instead of being taken modulo 32 (1 SHL 33 gave 2 while x SHL 33 gives 0).
TEST_F(ArithTest, ShiftFolding) {
  struct Case {
    ShiftOp Op;
    int32_t Value, Count, Result;
  };
  const Case Cases[] = {
      {ShiftOp::SHL, 1, 4, 16},
      {ShiftOp::SHL, 1, 31, INT32_MIN},
      {ShiftOp::SHL, 1, 32, 0},
      {ShiftOp::SHL, 1, 33, 0},
      {ShiftOp::SHL, -16, -2, 0x3FFFFFFC},     // negative count: logical right
      {ShiftOp::SHR, -16, 2, 0x3FFFFFFC},
      {ShiftOp::SHR, 16, -2, 64},               // negative count: left
      {ShiftOp::SHR, -1, 32, 0},
      {ShiftOp::ASL, 3, 2, 12},
      {ShiftOp::ASL, -16, -2, -4},              // negative count: arithmetic right
      {ShiftOp::ASR, -16, 2, -4},
      {ShiftOp::ASR, -16, 40, -1},
      {ShiftOp::ASR, 16, 40, 0},
      {ShiftOp::ASR, 1, -3, 8},
      {ShiftOp::ASL, 1, 64, 0},
      {ShiftOp::SHL, 5, 0, 5},
      {ShiftOp::SHL, 1, INT32_MIN, 0},
      {ShiftOp::SHR, 1, INT32_MIN, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(int(C.Op)) + " " + std::to_string(C.Value) + " " + std::to_string(C.Count));
    EXPECT_EQ(FoldShift(C.Op, C.Value, C.Count), C.Result);
  }
}

TEST_F(ArithTest, StringConstantsArePlacedOnce) {
  uint32_t A = PlaceString("hello");
  uint32_t B = PlaceString("abc");
  uint32_t C = PlaceString("hello");
  uint32_t D = PlaceString("");
  uint32_t E = PlaceString("ab");
  EXPECT_EQ(A, C);
  EXPECT_EQ(A, 0x10000000u);
  EXPECT_EQ(B, A + StrMemSize(5));
  EXPECT_NE(D, B);
  EXPECT_NE(E, B);
  EXPECT_EQ(PlaceString("abc"), B);
  EXPECT_EQ(PlaceString("ab"), E);
  EXPECT_EQ(ReadString(A), "hello");
  EXPECT_EQ(ReadString(D), "");
  EXPECT_EQ(ConstSeg->GetTop(), StrMemSize(5) + StrMemSize(3) + StrMemSize(0) + StrMemSize(2));
  // Bytes above 127 compare as unsigned and are kept.
  uint32_t F = PlaceString(std::string("\xE4x", 2));
  EXPECT_EQ(ReadString(F), std::string("\xE4x", 2));
  EXPECT_EQ(PlaceString(std::string("\xE4x", 2)), F);
}

TEST_F(ArithTest, StringOf256CharactersIsError67) {
  EXPECT_NE(PlaceString(std::string(255, 'x')), 0u);
  Outcome O = Attempt([] { PlaceString(std::string(256, 'x')); });
  EXPECT_TRUE(Reports(O, "Error", 67)) << O.Stderr;
  EXPECT_NE(O.Stderr.find("String size overflow"), std::string::npos);
}

TEST_F(ArithTest, DiscardedConstantsLeaveThePool) {
  PlaceString("keep");
  uint32_t Mark = ConstSeg->EndAddr();
  uint32_t Gone = PlaceString("gone");
  StrConstForgetFrom(Mark);
  ConstSeg->Free(ConstSeg->EndAddr() - Mark);
  uint32_t Other = PlaceString("other");
  EXPECT_EQ(Other, Gone);
  EXPECT_EQ(ReadString(PlaceString("gone")), "gone");
  EXPECT_EQ(StrConstCount(), 3u);
}

// The compiler as a whole: float literals go through the same range check.
TEST(FloatLiterals, RangeOfTheTarget) {
  struct Case {
    const char* Literal;
    const char* Expected;  // in standard error
    int ExitCode;          // 2 for an error; otherwise the compilation goes on to the statements
  };
  const Case Cases[] = {
      {"1E39", "(3): Error 41: Range error", 2},
      {"3.40282357E38", "(3): Error 41: Range error", 2},
      {"1E-40", "(3): Warning 12: Floating point underflow", -1},
      {"3.4028234E38", nullptr, -1},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Literal);
    TempDir Dir;
    Dir.Write("f.tlc", std::string("PROGRAM p;\nCONST\n  a: FLOAT = ") + C.Literal + ";\nBEGIN\nEND.\n");
    ProcessResult R = RunTlc({"-S", "f.tlc"}, Dir.Path());
    if (C.ExitCode >= 0) {
      EXPECT_EQ(R.ExitCode, C.ExitCode) << R.Err;
    }
    if (C.Expected)
      EXPECT_NE(R.Err.find(C.Expected), std::string::npos) << R.Err;
    else
      EXPECT_EQ(R.Err.find("Error 41"), std::string::npos) << R.Err;
  }
}

// Literals between 2^-127 and 2^-126 are classic values of exponent -127, converted from the
// scanned double directly (23 fraction bits, more than an IEEE denormal keeps). The words are
// worked out by hand from the classic format's definition: (1 + f / 2^23) * 2^e, and
// (-2 + f / 2^23) * 2^e with the sign bit.
TEST(FloatLiterals, SmallValuesOnTheClassicTarget) {
  struct Case {
    const char* Expression;
    uint32_t V560Word, NGWord;
  };
  const Case Cases[] = {
      {"1.0E-38", 0x8159C7DD, 0x006CE3EE},
      {"-1.0E-38", 0x81A63823, 0x806CE3EE},
      {"6.0E-39", 0x8102AB1E, 0x0041558F},
      {"1.1754942E-38", 0x817FFFFE, 0x007FFFFF},
      {"5.87748E-39", 0x8100000C, 0x00400006},
      // Folded: the result of an operation is converted from its double as well.
      {"2.0E-38 / 2.0", 0x8159C7DD, 0x006CE3EE},
      // A small value as an operand takes the value its word has (on the other target an
      // IEEE denormal with one bit less).
      {"1.0E-38 * 1.0E20", 0xC41392EF, 0x219392EE},
  };
  for (const char* Target : {"", "--ng"}) {
    for (const Case& C : Cases) {
      SCOPED_TRACE(std::string(C.Expression) + " " + Target);
      TempDir Dir;
      Dir.Write("f.tlc", std::string("PROGRAM p;\nCONFIG VERSION = $62333031;\nVAR v: FLOAT;\nBEGIN\n  v := ") +
                             C.Expression + ";\n  v := v + 1.0;\nEND.\n");
      std::vector<std::string> Args = {"-S", "-a", "-O-", "f.tlc"};
      if (*Target) Args.insert(Args.begin(), Target);
      ProcessResult R = RunTlc(Args, Dir.Path());
      ASSERT_EQ(R.ExitCode, 0) << R.Err;
      EXPECT_EQ(R.Err.find("Warning 12"), std::string::npos) << R.Err;
      // The first float operand in the listing: "    008A 8159C7DD  F32STORE    #...".
      std::ifstream L(Dir.Path() + "/f.tla");
      std::string Line, Word;
      while (Word.empty() && std::getline(L, Line))
        if (Line.find("F32STORE") != std::string::npos && Line.find('#') != std::string::npos)
          Word = Line.substr(Line.find("F32STORE") - 10, 8);
      char Expected[9];
      std::snprintf(Expected, sizeof Expected, "%08X", *Target ? C.NGWord : C.V560Word);
      EXPECT_EQ(Word, Expected) << Line;
    }
  }
}

TEST_F(ArithTest, SmallClassicValuesAsOperands) {
  // 1.0E-38 as the classic target holds it: the word 0x8159C7DD, whose value is
  // (1 + 0x59C7DD / 2^23) * 2^-127.
  const double Small = std::ldexp(1.0 + double(0x59C7DD) / 8388608.0, -127);
  const float Held = CheckFloat(Small);
  EXPECT_EQ(FloatWord(Held), 0x8159C7DDu);
  EXPECT_EQ(FloatOperand(Held), Small);
  EXPECT_EQ(FloatOperand(-Held), -Small);
  EXPECT_EQ(FloatWord(-Held), 0x81A63823u);
  // Read back from a segment word, it is the same held value.
  EXPECT_EQ(Bits(FloatOfWord(0x8159C7DDu)), Bits(Held));
  EXPECT_EQ(FloatWordValue(0x8159C7DDu), Small);
  EXPECT_EQ(FloatWordValue(0x81A63823u), -Small);
  // Folding uses the value: x ** 1.0 gives x back; SQRT(x) is about 1.0E-19, the single
  // 0x1FEC1E4B (exponent -64), classic 0xC06C1E4B; TRUNC and INTEGER give 0.
  EXPECT_EQ(FloatWord(FoldPow(Held, 1.0)), 0x8159C7DDu);
  EXPECT_EQ(FloatWord(FoldSqrt(Held)), 0xC06C1E4Bu);
  EXPECT_EQ(FoldTrunc(Held), 0);
  EXPECT_EQ(FoldRound(-Held), 0);
  // Still below 2^-127 is underflow.
  Folded U = Fold([] { return CheckFloat(5.0e-39); });
  EXPECT_TRUE(Reports(U.O, "Warning", 12));
  EXPECT_EQ(U.Value, 0.0f);
}

TEST_F(ArithTest, FloatWordsFollowTheTarget) {
  // Classic format: 1.0 -> 0x00000000, -1.5 -> 0x00C00000; IEEE as it is.
  EXPECT_EQ(FloatWord(1.0f), 0x00000000u);
  EXPECT_EQ(FloatWord(-1.5f), 0x00C00000u);
  EXPECT_EQ(FloatOfWord(0x00C00000u), -1.5f);
  Start(&TGT_NG);
  EXPECT_EQ(FloatWord(1.0f), 0x3F800000u);
  EXPECT_EQ(FloatOfWord(0x3F800000u), 1.0f);
}

}  // namespace
}  // namespace tlc::test
