/*
 * Holds three constant tables of predefined names and answers whether a given name is among them.
 * The accessors hand out views of the tables themselves, which last as long as the program, so
 * nothing is copied and no set-up call is needed. The name check walks the same tables, so an
 * entry added to one of them is covered by the check at once.
 */
#include "compiler/predefnames.h"

#include "compiler/builtins.h"

namespace tlc {

namespace {

// Value depends on the kind: a type's Value indexes the array of basic types in InitPredefined,
// while a constant's is its raw 32-bit pattern. MININT's 0x80000000 reads as -2147483648 when
// signed, and PI and E are single-precision bits.
constexpr PredefName Language[] = {
    {"INTEGER", PredefKind::Type, uint32_t(BasicType::Integer)},
    {"CHAR", PredefKind::Type, uint32_t(BasicType::Char)},
    {"BOOLEAN", PredefKind::Type, uint32_t(BasicType::Boolean)},
    {"FLOAT", PredefKind::Type, uint32_t(BasicType::Float)},
    {"STRING", PredefKind::Type, uint32_t(BasicType::String)},
    {"POINTER", PredefKind::Type, uint32_t(BasicType::Pointer)},
    {"TRUE", PredefKind::BoolConst, 1},
    {"FALSE", PredefKind::BoolConst, 0},
    {"MAXINT", PredefKind::IntConst, 2147483647u},
    {"MININT", PredefKind::IntConst, 0x80000000u},
    {"NIL", PredefKind::PtrConst, 0},
    {"PI", PredefKind::FloatConst, 0x40490FDBu},
    {"E", PredefKind::FloatConst, 0x402DF854u},
};

// Keep the entry count equal to STDFUNC_COUNT: a surplus entry does not compile, but a lacking one
// leaves a null Name, which SameName cannot take.
constexpr StdFuncName Builtins[STDFUNC_COUNT] = {
    {"CHAR", BI_CHAR},       {"FLOAT", BI_FLOAT},       {"INTEGER", BI_INTEGER},   {"STRING", BI_STRING},
    {"ABS", BI_ABS},         {"SIGN", BI_SIGN},         {"HVS", BI_HVS},           {"SIN", BI_SIN},
    {"COS", BI_COS},         {"TAN", BI_TAN},           {"ASIN", BI_ASIN},         {"ACOS", BI_ACOS},
    {"ATAN", BI_ATAN},       {"TRUNC", BI_TRUNC},       {"FRACT", BI_FRACT},       {"FRACTION", BI_FRACTION},
    {"TRUNCATE", BI_TRUNCATE}, {"LOG", BI_LOG},         {"LN", BI_LN},             {"ORD", BI_ORD},
    {"SQRT", BI_SQRT},       {"SQR", BI_SQR},           {"ODD", BI_ODD},           {"MIN", BI_MIN},
    {"MAX", BI_MAX},         {"SIZEOF", BI_SIZEOF},     {"LOW", BI_LOW},           {"HIGH", BI_HIGH},
    {"DEFINED", BI_DEFINED}, {"CAST", BI_CAST},         {"STRAT", BI_STRAT},       {"STRLEN", BI_STRLEN},
    {"STRCUT", BI_STRCUT},   {"STRAPPEND", BI_STRAPPEND}, {"STRTRIM", BI_STRTRIM}, {"INC", BI_INC},
    {"DEC", BI_DEC},         {"NEW", BI_NEW},           {"DELETE", BI_DELETE},     {"MEMCOPY", BI_MEMCOPY},
    {"RCHECK", BI_RCHECK},
};

constexpr const char* CompilerConstants[] = {TargetNameV560,       TargetNameNG,   CompilerVersionName,
                                             CompilerRevisionName, CompileTimeName};

// Folds only the first argument, so table names must be in upper case: "MaxInt" matches "MAXINT".
bool SameName(std::string_view a, const char* upper) {
  std::string_view b(upper);
  // Equal lengths keep b[I] in range and rule out mere prefixes.
  if (a.size() != b.size()) return false;
  for (size_t I = 0; I < a.size(); ++I) {
    char C = a[I];
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 'a' + 'A');
    if (C != b[I]) return false;
  }
  return true;
}

}  // namespace

std::span<const PredefName> LanguageNames() { return Language; }
std::span<const StdFuncName> BuiltinNames() { return Builtins; }
std::span<const char* const> CompilerConstantNames() { return CompilerConstants; }

// An empty name gives false, as no entry is empty.
bool IsPredefinedName(std::string_view name) {
  for (const PredefName& N : Language)
    if (SameName(name, N.Name)) return true;
  for (const StdFuncName& F : Builtins)
    if (SameName(name, F.Name)) return true;
  for (const char* C : CompilerConstants)
    if (SameName(name, C)) return true;
  return false;
}

}  // namespace tlc
