// Constant folding in the target's arithmetic. TALIX floats are single precision: values are
// computed in double precision on the host and then brought back into the range of a target
// float, with a defined reaction to overflow (Error 41), underflow (Warning 12, result 0) and
// domain errors (Error 66). Integers fold with the target's 32-bit wrap-around.
//
// Also the pool that places each distinct string constant once in the CONST segment.
#pragma once
#include <cstdint>
#include <string>

namespace tlc {

// Range check of a value that is to become a target float: out of range (or NaN) is Error 41,
// a nonzero value too small for the target is Warning 12 and 0; else the value rounded to
// single precision.
//
// The classic target's format reaches down to 2^-127, one binary place below the smallest
// normal single. Its values between 2^-127 and 2^-126 are held in the single's bits as the
// classic word's raw conversion gives them back: exponent field 0 and the classic fraction,
// rounded from X directly (the bits of an IEEE denormal, but meaning (1 + M / 2^23) * 2^-127
// with the sign). Writing such a value into a segment, negating it, comparing it and taking
// its absolute value work on these bits unchanged; arithmetic takes its value from
// FloatOperand. The smallest magnitude so held is (1 + 2^-23) * 2^-127: a value that rounds
// to 2^-127 itself gets that one.
float CheckFloat(double X);
// The value of a float constant for arithmetic: F itself, or on the classic target the value
// that the bits of a small classic value (above) stand for.
double FloatOperand(float F);

// The folding functions take their float operands as held (a value from CheckFloat, widened
// to double) and decode them with FloatOperand.

float FoldSqr(double X);
float FoldSqrt(double X);
float FoldPow(double A, double B);
float FoldLog(double X);  // decimal logarithm
float FoldLn(double X);
float FoldSin(double X);
float FoldCos(double X);
float FoldTan(double X);
float FoldAsin(double X);
float FoldAcos(double X);
float FoldAtan(double Y);
// To integer, halves away from zero; Error 41 outside the 32-bit range.
int32_t FoldRound(double X);
// A ** B for integers: Error 41 for a negative B or a result outside the 32-bit range.
int32_t FoldIntPow(int32_t A, int32_t B);
// The single-precision value truncated towards zero; Error 41 outside the 32-bit range.
int32_t FoldTrunc(double X);
float FoldFract(double X);

// Integer operations with the target's 32-bit two's complement wrap-around.
int32_t FoldIntAdd(int32_t A, int32_t B);
int32_t FoldIntSub(int32_t A, int32_t B);
int32_t FoldIntMul(int32_t A, int32_t B);
int32_t FoldIntNeg(int32_t A);
// B must not be 0 (the caller reports that). The quotient truncates towards zero; the one
// quotient that does not fit (MININT / -1) wraps to MININT, and its remainder is 0.
int32_t FoldIntDiv(int32_t A, int32_t B);
int32_t FoldIntMod(int32_t A, int32_t B);

// The four shift operators. The count is signed, a negative count shifting the other way, as
// the shift instructions do at run time; a count of 32 or more in either direction shifts
// every bit out (0, or the sign for an arithmetic right shift).
enum class ShiftOp { SHL, SHR, ASL, ASR };
int32_t FoldShift(ShiftOp Op, int32_t Value, int32_t Count);

// The CONST address of a string constant; equal strings share one place. Error 67 for a string
// longer than 255 characters.
uint32_t PlaceString(const std::string& S);
// The text of the string constant stored at a CONST address.
std::string ReadString(uint32_t Addr);
void InitStrConstPool();
void DoneStrConstPool();
// The pool's size and the removal of the constants placed at or above a CONST address (for
// code that is compiled and then discarded together with the CONST words it placed).
uint32_t StrConstCount();
void StrConstForgetFrom(uint32_t ConstAddr);

}  // namespace tlc
