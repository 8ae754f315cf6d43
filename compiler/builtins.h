// The built-in functions of TALIX (CHAR, ABS, SIZEOF, INC, STRCUT, ...).
//
// They live in the predefined level as function entries with negative function numbers
// (-1 to -41) and no code. When the expression parser meets a call of one, it hands the call
// here: each built-in parses its own argument list (its arguments through the expression
// parser), checks them, folds the call into a constant when its arguments are constant, and
// otherwise emits the code of its arguments followed by its instruction.
//
// The expression parser's part of the contract (expression.h): Expression, PushVal, PushAddr
// and EmitOPC as the evaluator defines them. A built-in leaves its descriptor as every operand
// does: a constant, or a value on the stack of its result type (void for the statement-like
// built-ins STRAPPEND, STRTRIM, INC, DEC, NEW, DELETE, MEMCOPY and RCHECK).
#pragma once
#include <cstdint>

namespace tlc {

struct TExprDesc;
class FuncEntry;

// Function numbers of the built-ins.
enum StdFuncId : int32_t {
  BI_CHAR = -1, BI_FLOAT = -2, BI_INTEGER = -3, BI_STRING = -4, BI_ABS = -5, BI_SIGN = -6,
  BI_HVS = -7, BI_SIN = -8, BI_COS = -9, BI_TAN = -10, BI_ASIN = -11, BI_ACOS = -12,
  BI_ATAN = -13, BI_TRUNC = -14, BI_FRACT = -15, BI_FRACTION = -16, BI_TRUNCATE = -17,
  BI_LOG = -18, BI_LN = -19, BI_ORD = -20, BI_SQRT = -21, BI_SQR = -22, BI_ODD = -23,
  BI_MIN = -24, BI_MAX = -25, BI_SIZEOF = -26, BI_LOW = -27, BI_HIGH = -28, BI_DEFINED = -29,
  BI_CAST = -30, BI_STRAT = -31, BI_STRLEN = -32, BI_STRCUT = -33, BI_STRAPPEND = -34,
  BI_STRTRIM = -35, BI_INC = -36, BI_DEC = -37, BI_NEW = -38, BI_DELETE = -39,
  BI_MEMCOPY = -40, BI_RCHECK = -41,
};
constexpr int32_t STDFUNC_COUNT = 41;

// Enters the 41 built-ins into the current level (the predefined level, after its
// constants). DoneStdFuncs does nothing.
void InitStdFuncs();
void DoneStdFuncs();

// True for a function entry that is a built-in.
bool IsStdFunc(const FuncEntry* F);

// The call of built-in Id. The current token is the one after the built-in's name (the "(",
// Error 37 when missing); on return the current token is the one after the closing ")"
// (Error 29 when missing). Desc receives the result. Target is the assignment destination
// the expression parser was given (nullptr when none); STRCUT may place its result there, and
// then sets ResultPlaced in it as a function call does.
void CallStdFunc(TExprDesc& Desc, int32_t Id, TExprDesc* Target);

}  // namespace tlc
