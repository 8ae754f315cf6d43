#include "compiler/target_arith.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <vector>

#include "compiler/check.h"
#include "compiler/messages.h"
#include "compiler/settings.h"
#include "compiler/segments.h"

namespace tlc {

namespace {

constexpr unsigned ERR_RANGE = 41;
constexpr unsigned ERR_FLOAT_OP = 66;
constexpr unsigned ERR_STRING_SIZE = 67;
constexpr unsigned WARN_UNDERFLOW = 12;

constexpr double FLOAT_HIGH = 3.4028236683e+38;
constexpr double FLOAT_LOW = -3.4028236691e+38;
constexpr double TINY_NEG = -5.8774717569e-39;
constexpr double TINY_POS = 5.8774717541000006e-39;

// Runs one function of the math library and reacts to its failures the way the compiler's
// math-error handler does: a domain error or a singularity is Error 66, an overflow Error 41,
// an underflow Warning 12 with the result 0.
template <typename F>
double MathCall(F Fn) {
  errno = 0;
  std::feclearexcept(FE_ALL_EXCEPT);
  double R = Fn();
  const int Ex = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW);
  if ((Ex & FE_INVALID) || errno == EDOM || std::isnan(R)) Error(ERR_FLOAT_OP);
  if (Ex & FE_DIVBYZERO) Error(ERR_FLOAT_OP);
  if ((Ex & FE_OVERFLOW) || std::isinf(R)) Error(ERR_RANGE);
  if ((Ex & FE_UNDERFLOW) && std::fabs(R) < DBL_MIN) {
    Warning(WARN_UNDERFLOW);
    return 0.0;
  }
  return R;
}

}  // namespace

namespace {

bool ClassicTarget() { return !Settings.CurrentTarget->IEEEFloats; }

// A classic value below the smallest normal single, rounded from X to the classic format's
// 23 fraction bits and held as described at CheckFloat.
float SmallClassic(double X) {
  const uint32_t Sign = std::signbit(X) ? 0x80000000u : 0;
  const double Scaled = std::nearbyint(std::ldexp(std::fabs(X), 150));  // 2^23 + fraction
  if (Scaled >= 16777216.0) return std::copysign(FLT_MIN, float(X));      // rounds up to 2^-126
  const uint32_t Fraction = Scaled > 8388608.0 ? uint32_t(Scaled - 8388608.0) : 1u;
  return std::bit_cast<float>(Sign | Fraction);
}

}  // namespace

float CheckFloat(double X) {
  if (std::isnan(X) || X > FLOAT_HIGH || X < FLOAT_LOW) Error(ERR_RANGE);
  if (X != 0.0 && X > TINY_NEG && X < TINY_POS) {
    Warning(WARN_UNDERFLOW);
    return 0.0f;
  }
  float F = float(X);
  // The range limits lie a little beyond the largest single: a value between the two rounds to
  // infinity, which the classic target would take as zero.
  if (std::isinf(F)) Error(ERR_RANGE);
  // Below the smallest normal single an IEEE single loses precision; the classic format does
  // not, down to 2^-127.
  if (X != 0.0 && std::fabs(X) < FLT_MIN && ClassicTarget()) return SmallClassic(X);
  return F;
}

double FloatOperand(float F) {
  if (F == 0.0f || std::fabs(F) >= FLT_MIN || !ClassicTarget()) return F;
  const uint32_t Bits = std::bit_cast<uint32_t>(F);
  const double V = std::ldexp(1.0 + double(Bits & 0x7FFFFFu) / 8388608.0, -127);
  return (Bits & 0x80000000u) ? -V : V;
}

// The singularities are also told apart before the call, so that the outcome does not hang on
// the floating-point status alone.
static void CheckDomain(bool Ok) {
  if (!Ok) Error(ERR_FLOAT_OP);
}

// An operand as held, widened to double, for arithmetic (only a small value needs decoding).
static double Operand(double X) { return X != 0.0 && std::fabs(X) < FLT_MIN ? FloatOperand(float(X)) : X; }

float FoldSqr(double X) {
  X = Operand(X);
  return CheckFloat(X * X);
}
float FoldSqrt(double X) {
  X = Operand(X);
  CheckDomain(!(X < 0));
  return CheckFloat(MathCall([=] { return std::sqrt(X); }));
}
float FoldPow(double A, double B) {
  A = Operand(A);
  B = Operand(B);
  CheckDomain(!(A == 0 && B < 0));
  return CheckFloat(MathCall([=] { return std::pow(A, B); }));
}
float FoldLog(double X) {
  X = Operand(X);
  CheckDomain(X > 0);
  return CheckFloat(MathCall([=] { return std::log2(X); }) * 0.30102999566398119523);
}
float FoldLn(double X) {
  X = Operand(X);
  CheckDomain(X > 0);
  return CheckFloat(MathCall([=] { return std::log2(X); }) * 0.69314718055994530943);
}
float FoldSin(double X) {
  X = Operand(X);
  return CheckFloat(MathCall([=] { return std::sin(X); }));
}
float FoldCos(double X) {
  X = Operand(X);
  return CheckFloat(MathCall([=] { return std::cos(X); }));
}
float FoldTan(double X) {
  X = Operand(X);
  return CheckFloat(MathCall([=] { return std::tan(X); }));
}
float FoldAsin(double X) {
  X = Operand(X);
  CheckDomain(X >= -1 && X <= 1);
  return CheckFloat(MathCall([=] { return std::asin(X); }));
}
float FoldAcos(double X) {
  X = Operand(X);
  CheckDomain(X >= -1 && X <= 1);
  return CheckFloat(MathCall([=] { return std::acos(X); }));
}
float FoldAtan(double Y) {
  Y = Operand(Y);
  return CheckFloat(MathCall([=] { return std::atan2(Y, 1.0); }));
}

namespace {

int32_t RoundHalfAway(double X) {
  if (std::isnan(X)) Error(ERR_RANGE);
  double R;
  if (X >= 0) {
    R = X + 0.5;
    if (R > 2147483647.0) Error(ERR_RANGE);
  } else {
    R = X - 0.5;
    if (R < -2147483648.0) Error(ERR_RANGE);
  }
  return int32_t(std::trunc(R));
}

// Truncation of a value (not an operand as held).
int32_t TruncValue(double X) {
  float F = CheckFloat(X);
  // 2147483647 is no single; compared as a single it would let 2^31 through, which does not
  // fit into the integer result.
  if (double(F) < -2147483648.0 || double(F) > 2147483647.0) Error(ERR_RANGE);
  return int32_t(std::trunc(F));
}

}  // namespace

int32_t FoldRound(double X) { return RoundHalfAway(Operand(X)); }

int32_t FoldIntPow(int32_t A, int32_t B) {
  if (B < 0) Error(ERR_RANGE);
  return RoundHalfAway(std::pow(double(A), double(B)));
}

int32_t FoldTrunc(double X) { return TruncValue(Operand(X)); }

float FoldFract(double X) {
  X = Operand(X);
  return CheckFloat(X - TruncValue(X));
}

int32_t FoldIntAdd(int32_t A, int32_t B) { return int32_t(uint32_t(A) + uint32_t(B)); }
int32_t FoldIntSub(int32_t A, int32_t B) { return int32_t(uint32_t(A) - uint32_t(B)); }
int32_t FoldIntMul(int32_t A, int32_t B) { return int32_t(uint32_t(A) * uint32_t(B)); }
int32_t FoldIntNeg(int32_t A) { return int32_t(0u - uint32_t(A)); }

int32_t FoldIntDiv(int32_t A, int32_t B) {
  TLC_PRECONDITION(B != 0, "arith");
  if (A == INT32_MIN && B == -1) return INT32_MIN;
  return A / B;
}

int32_t FoldIntMod(int32_t A, int32_t B) {
  TLC_PRECONDITION(B != 0, "arith");
  if (B == -1) return 0;
  return A % B;
}

int32_t FoldShift(ShiftOp Op, int32_t Value, int32_t Count) {
  // SHR and ASR are the left shifts with the count negated.
  int64_t C = Count;
  if (Op == ShiftOp::SHR || Op == ShiftOp::ASR) C = -C;
  const bool Arith = Op == ShiftOp::ASL || Op == ShiftOp::ASR;
  const uint32_t U = uint32_t(Value);
  if (C >= 0) return C >= 32 ? 0 : int32_t(U << C);
  C = -C;
  if (Arith) return C >= 32 ? (Value < 0 ? -1 : 0) : int32_t(Value >> C);
  return C >= 32 ? 0 : int32_t(U >> C);
}

// ---- String constants ----

namespace {

// CONST addresses of the placed strings, ordered by their texts (bytes over the shorter
// length, then the shorter first).
std::vector<uint32_t>* StrIndexColl = nullptr;

int CompareText(const std::string& A, const std::string& B) {
  size_t N = std::min(A.size(), B.size());
  for (size_t i = 0; i < N; ++i)
    if (A[i] != B[i]) return uint8_t(A[i]) < uint8_t(B[i]) ? -1 : 1;
  return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

}  // namespace

void InitStrConstPool() {
  DoneStrConstPool();
  StrIndexColl = new std::vector<uint32_t>();
  StrIndexColl->reserve(50);
}

void DoneStrConstPool() {
  delete StrIndexColl;
  StrIndexColl = nullptr;
}

std::string ReadString(uint32_t Addr) { return ConstSeg->GetString(Addr); }

uint32_t PlaceString(const std::string& S) {
  if (S.size() > 255) Error(ERR_STRING_SIZE);
  if (!StrIndexColl) InitStrConstPool();
  auto& Pool = *StrIndexColl;
  size_t Lo = 0, Hi = Pool.size();
  while (Lo < Hi) {
    size_t Mid = (Lo + Hi) / 2;
    int C = CompareText(ReadString(Pool[Mid]), S);
    if (C == 0) return Pool[Mid];
    if (C < 0)
      Lo = Mid + 1;
    else
      Hi = Mid;
  }
  const uint32_t Size = StrMemSize(uint32_t(S.size()));
  const uint32_t Addr = ConstSeg->Alloc(Size);
  ConstSeg->PutString(Addr, S, Size);
  Pool.insert(Pool.begin() + Lo, Addr);
  return Addr;
}

uint32_t StrConstCount() { return StrIndexColl ? uint32_t(StrIndexColl->size()) : 0; }

void StrConstForgetFrom(uint32_t ConstAddr) {
  if (!StrIndexColl) return;
  auto& Pool = *StrIndexColl;
  Pool.erase(std::remove_if(Pool.begin(), Pool.end(), [&](uint32_t A) { return A >= ConstAddr; }), Pool.end());
}

}  // namespace tlc
