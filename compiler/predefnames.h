// Every name the compiler enters into its predefined level before it reads a source: the
// basic types, the language's constants, the compiler's own constants and the built-in
// functions. The compiler builds that level from these tables, and the terminal keeps the
// program name of a new project clear of them, so that the two never disagree about which
// names a source cannot declare again.
//
// A small library of its own (no symbol table, no foundation), so that programs other than
// the compiler link only this.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace tlc {

// The basic types, in the order of their entries.
enum class BasicType : uint8_t { Integer, Char, Boolean, Float, String, Pointer };

enum class PredefKind : uint8_t { Type, BoolConst, IntConst, PtrConst, FloatConst };

// One name of the language: a type (Value is its BasicType) or a constant (Value its bits).
struct PredefName {
  const char* Name;
  PredefKind Kind;
  uint32_t Value;
};

// A built-in function and its function number (StdFuncId).
struct StdFuncName {
  const char* Name;
  int32_t Id;
};

// The names of the constants the compiler itself defines for every source: the target's
// name as a boolean (one of the two), its version, revision and the time of the compile.
inline constexpr const char* TargetNameV560 = "TGT_V560";
inline constexpr const char* TargetNameNG = "TGT_NG";
inline constexpr const char* CompilerVersionName = "COMPILERVERSION";
inline constexpr const char* CompilerRevisionName = "COMPILERSVNREV";
inline constexpr const char* CompileTimeName = "COMPILETIME";

// The types and constants of the language, in the order the compiler enters them.
std::span<const PredefName> LanguageNames();
// The built-in functions, in the order the compiler enters them.
std::span<const StdFuncName> BuiltinNames();
// The compiler's own constants, both targets' names included.
std::span<const char* const> CompilerConstantNames();

// True when a source cannot declare name because the compiler predefines it (in any letter
// case, as the language ignores case in names).
bool IsPredefinedName(std::string_view name);

}  // namespace tlc
