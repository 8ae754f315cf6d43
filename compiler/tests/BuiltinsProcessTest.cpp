// tlc run as a process on programs that call built-in functions wrongly and that use CONFIG,
// #PRAGMA and the predefined constants: the first message with its file and line, and the
// exit code.
#include <gtest/gtest.h>

#include "TlcRun.h"
#include "compiler/settings.h"

namespace tlc::test {
namespace {

// One row of a table: the program text to wrap, how to call tlc, and the ending to expect. Name
// also becomes the source file's name, so an error placed in the source must start with it: the
// row char_range expects "char_range.tlc(5): ...". Errors in the arguments start with "<command
// line>:" instead.
struct ProgramCase {
  const char* Name;
  const char* Body;  // put between the program's head and its end
  // Extra arguments, which Compile puts between -S and the program's name.
  std::vector<std::string> Args;
  // 2 for a program stopped by an error; a program that only draws warnings still ends with 0.
  int Exit;
  // Only the first line is compared, so messages that follow it are not checked.
  std::string ErrFirstLine;  // "" = standard error must be empty
};

// PROGRAM P; CONFIG VERSION ...; VAR ...; BEGIN is lines 1 to 4; the body starts in line 5.
std::string Program(const char* Body) {
  return std::string("PROGRAM P;\nCONFIG VERSION = $62333031;\n"
                     "VAR i: INTEGER; f: FLOAT; s: STRING(10); a: INTEGER[10]; p: ^INTEGER;\n"
                     "BEGIN\n") +
         Body + "\nEND.\n";
}

// Writes the text as Name.tlc but passes the bare Name, so tlc itself has to get from char_range
// to char_range.tlc, starting from the folder handed to RunTlc. For the same reason the expected
// messages carry no folder.
ProcessResult Compile(const TempDir& Dir, const ProgramCase& C, const std::string& Text) {
  Dir.Write(std::string(C.Name) + ".tlc", Text);
  std::vector<std::string> Args = {"-S"};
  Args.insert(Args.end(), C.Args.begin(), C.Args.end());
  Args.push_back(C.Name);
  return RunTlc(Args, Dir.Path());
}

// The table mixes three endings: errors with exit code 2, the TRUNC and FRACT warnings with exit
// code 0, and one program of correct calls that must leave standard error empty.
TEST(BuiltinProcess, WrongCallsStopWithTheirError) {
  const ProgramCase Cases[] = {
      {"char_range", "i := ORD(CHAR(256));", {}, 2, "char_range.tlc(5): Error 41: Range error"},
      {"char_type", "i := ORD(CHAR(f));", {}, 2, "char_type.tlc(5): Error 25: Integer expected"},
      {"no_paren", "i := ABS;", {}, 2, "no_paren.tlc(5): Error 37: \"(\" expected"},
      {"too_many", "i := 0; i := ABS(i, 2);", {}, 2, "too_many.tlc(5): Error 29: \")\" expected"},
      {"too_few", "i := MIN(i);", {}, 2, "too_few.tlc(5): Error 42: Comma expected"},
      {"none", "i := ABS();", {}, 2, "none.tlc(5): Error 75: Error in expression"},
      {"integer_of_int", "i := INTEGER(3);", {}, 2, "integer_of_int.tlc(5): Error 104: Conversion is not possible"},
      {"min_mixed", "i := MIN(3, 5.0);", {}, 2, "min_mixed.tlc(5): Error 30: Incompatible types"},
      {"high_int", "i := HIGH(i);", {}, 2, "high_int.tlc(5): Error 63: Cannot evaluate this expression"},
      {"sizeof_dims", "i := SIZEOF(INTEGER[10]);", {}, 2, "sizeof_dims.tlc(5): Error 57: Unexpected \"[\""},
      {"memcopy_zero", "MEMCOPY(a, a, 0);", {}, 2, "memcopy_zero.tlc(5): Error 41: Range error"},
      {"memcopy_big", "MEMCOPY(a, a, 65537);", {}, 2, "memcopy_big.tlc(5): Error 41: Range error"},
      {"memcopy_var", "MEMCOPY(a, a, i);", {}, 2, "memcopy_var.tlc(5): Error 31: Constant expected"},
      {"rcheck_const", "RCHECK(a, 10);", {}, 2, "rcheck_const.tlc(5): Error 41: Range error"},
      {"append_const", "STRAPPEND(\"ab\", s);", {}, 2, "append_const.tlc(5): Error 28: Lvalue expected"},
      {"append_named", "STRAPPEND(COMPILERVERSION, s);", {}, 2,
       "append_named.tlc(5): Error 27: Variable identifier expected"},
      {"inc_char", "INC(s);", {}, 2, "inc_char.tlc(5): Error 18: Wrong type"},
      {"inc_expr", "INC(i + 1);", {}, 2, "inc_expr.tlc(5): Error 28: Lvalue expected"},
      {"sqrt_domain", "f := SQRT(-1.0);", {}, 2, "sqrt_domain.tlc(5): Error 66: Illegal floting point operation"},
      {"trunc_warns", "i := TRUNC(f);", {}, 0, "trunc_warns.tlc(5): Warning 18: The TRUNC function gives wrong results - please use TRUNCATE"},
      {"fract_warns", "f := FRACT(f);", {}, 0, "fract_warns.tlc(5): Warning 19: The FRACT function gives wrong results - please use FRACTION"},
      {"fine", "i := 1; f := 2.0; s := \"x\"; INC(i); f := SQRT(f) + FLOAT(ORD(CHAR(i)));\nSTRAPPEND(s, STRING('y')); NEW(p); DELETE(p);\ni := SIZEOF(s) + ORD(DEFINED(TGT_V560));",
       {"-w1"}, 0, ""},
  };
  // One folder serves the whole table, so the names in it must differ to keep the sources apart.
  TempDir Dir;
  for (const auto& C : Cases) {
    // Puts the row's name into each failure message of this round; the checks below are shared by
    // all rows and would not tell them apart.
    SCOPED_TRACE(C.Name);
    ProcessResult R = Compile(Dir, C, Program(C.Body));
    // EXPECT rather than ASSERT, so that one wrong row does not hide the results of the rows after
    // it.
    EXPECT_EQ(R.ExitCode, C.Exit) << R.Err;
    EXPECT_EQ(FirstLine(R.Err), C.ErrFirstLine);
    // A program stopped by an error must not also announce success on standard output. Rows that
    // end with 0 are not checked for the word.
    if (C.Exit == 2) {
      EXPECT_EQ(R.Out.find("Compiled"), std::string::npos);
    }
  }
}

// A pointer parameter may point to an open array or to nothing in particular: such targets
// have no size, which is an error of the call, not a failure of the compiler.
TEST(BuiltinProcess, TargetsWithoutASizeAreErrors) {
  // The body goes into a function because the types in question come in as parameters: x points to
  // an open array, y to no particular type. The last row is the counterpart: an element x^[1] has
  // a size even though x^ has none, so it compiles.
  const ProgramCase Cases[] = {
      {"sizeof_open", "RETURN SIZEOF(x^);", {}, 2, "sizeof_open.tlc(5): Error 63: Cannot evaluate this expression"},
      {"high_open", "RETURN HIGH(x^);", {}, 2, "high_open.tlc(5): Error 63: Cannot evaluate this expression"},
      {"new_open", "NEW(x); RETURN 0;", {}, 2, "new_open.tlc(5): Error 18: Wrong type"},
      {"delete_open", "DELETE(x); RETURN 0;", {}, 2, "delete_open.tlc(5): Error 18: Wrong type"},
      {"sizeof_void", "RETURN SIZEOF(y^);", {}, 2, "sizeof_void.tlc(5): Error 63: Cannot evaluate this expression"},
      {"new_void", "NEW(y); RETURN 0;", {}, 2, "new_void.tlc(5): Error 18: Wrong type"},
      {"rcheck_open", "RCHECK(x^, 1); RETURN 0;", {}, 2, "rcheck_open.tlc(5): Error 48: Operation not allowed on this type"},
      {"element_ok", "RETURN SIZEOF(x^[1]) + LOW(x^);", {"-w0"}, 0, ""},
  };
  TempDir Dir;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::string Text = std::string("PROGRAM P;\nCONFIG VERSION = $62333031;\n"
                                   "FUNCTION G(x: ^INTEGER[], y: POINTER): INTEGER;\nBEGIN\n") +
                       C.Body + "\nEND;\nBEGIN\nEND.\n";
    ProcessResult R = Compile(Dir, C, Text);
    EXPECT_EQ(R.ExitCode, C.Exit) << R.Err;
    EXPECT_EQ(FirstLine(R.Err), C.ErrFirstLine);
  }
}

// A program text with the given declarations before BEGIN.
std::string Declared(const char* Decls) { return std::string("PROGRAM P;\n") + Decls + "\nBEGIN\nEND.\n"; }

TEST(BuiltinProcess, ConfigSettingsAndPredefinedConstants) {
  // The limits are tested from both sides: a stack size of 16384 passes and 16385 fails, 512
  // passes for the signal stack and 511 fails for the main stack. HEAPSIZE takes 0 or a larger
  // size, yet 100 is refused. In folded_value the constant is computed: SIZEOF(STRING) is 65
  // words, and 65 * 16 = 1040 lies within the limits.
  const ProgramCase Cases[] = {
      {"stack_low", "CONFIG VERSION = $62333031; STACKSIZE = 511;", {}, 2, "stack_low.tlc(2): Error 41: Range error"},
      {"stack_high", "CONFIG VERSION = $62333031; STACKSIZE = 16385;", {}, 2, "stack_high.tlc(2): Error 41: Range error"},
      {"stack_ok", "CONFIG VERSION = $62333031; STACKSIZE = 16384; SIGSTACKSIZE = 512;", {}, 0, ""},
      {"sigstack_low", "CONFIG VERSION = $62333031; SIGSTACKSIZE = 100;", {}, 2, "sigstack_low.tlc(2): Error 41: Range error"},
      {"heap_zero", "CONFIG VERSION = $62333031; HEAPSIZE = 0;", {}, 0, ""},
      {"heap_max", "CONFIG VERSION = $62333031; HEAPSIZE = 131072;", {}, 0, ""},
      {"heap_small", "CONFIG VERSION = $62333031; HEAPSIZE = 100;", {}, 2, "heap_small.tlc(2): Error 41: Range error"},
      {"heap_big", "CONFIG VERSION = $62333031; HEAPSIZE = 131073;", {}, 2, "heap_big.tlc(2): Error 41: Range error"},
      {"restart", "CONFIG VERSION = $62333031; RESTARTONERROR = TRUE;", {}, 0, ""},
      {"restart_int", "CONFIG VERSION = $62333031; RESTARTONERROR = 1;", {}, 2,
       "restart_int.tlc(2): Error 34: Boolean expression expected"},
      {"stack_bool", "CONFIG VERSION = $62333031; STACKSIZE = TRUE;", {}, 2, "stack_bool.tlc(2): Error 25: Integer expected"},
      {"stack_var", "VAR n: INTEGER;\nCONFIG VERSION = $62333031; STACKSIZE = n;", {}, 2,
       "stack_var.tlc(3): Error 31: Constant expected"},
      {"folded_value", "CONFIG VERSION = $62333031; STACKSIZE = SIZEOF(STRING) * 16;", {}, 0, ""},
      {"version_wrong", "CONFIG VERSION = $62333030;", {}, 2, "version_wrong.tlc(2): Error 86: Version mismatch"},
      {"version_missing", "CONFIG STACKSIZE = 1024;", {}, 0, "version_missing.tlc(4): Warning 17: VERSION directive missing"},
      {"unknown_key", "CONFIG FOO = 1;", {}, 2, "unknown_key.tlc(2): Error 14: Unknown identifier"},
      {"key_not_name", "CONFIG VERSION = $62333031; 5 = 1;", {}, 2, "key_not_name.tlc(2): Error 9: \"BEGIN\" expected"},
      {"no_equals", "CONFIG STACKSIZE 1024;", {}, 2, "no_equals.tlc(2): Error 15: \"=\" expected"},
      {"no_semicolon", "CONFIG STACKSIZE = 1024\nVAR i: INTEGER;", {}, 2, "no_semicolon.tlc(3): Error 8: \";\" expected"},
      {"pragma", "#PRAGMA (VERSION, $62333031);\n#PRAGMA (STACKSIZE, 1024);", {}, 0, ""},
      {"pragma_comma", "#PRAGMA (STACKSIZE = 1024);", {}, 2, "pragma_comma.tlc(2): Error 42: Comma expected"},
      {"pragma_range", "#PRAGMA (SIGSTACKSIZE, 20000);", {}, 2, "pragma_range.tlc(2): Error 41: Range error"},
      // predefined constants and their values
      {"predefined", "CONFIG VERSION = $62333031;\nCONST a: INTEGER = MAXINT; b: INTEGER = MININT; c: BOOLEAN = TRUE AND NOT FALSE;\n"
                     "  d: POINTER = NIL; pp: FLOAT = PI; ee: FLOAT = E;\n#IF a <> 2147483647 OR b <> -2147483648 OR NOT c\n"
                     // the classic float words of the single-precision bits 40490FDB and 402DF854
                     "  OR CAST(pp, INTEGER) <> $01490FDB OR CAST(ee, INTEGER) <> $012DF854\n#ERROR(\"wrong\");\n#ENDIF",
       {"-w0"}, 0, ""},
      {"cmdline_string", "CONFIG VERSION = $62333031;\n#IF SIZEOF(TEXT) <> 2 OR HIGH(TEXT) <> 2 OR STRLEN(TEXT) <> 3\n#ERROR(\"wrong\");\n#ENDIF", {"--def-str", "TEXT", "abc"}, 0, ""},
      {"cmdline_long", "CONFIG VERSION = $62333031;", {"--def-str", "LONG", std::string(256, 'x')}, 2,
       "<command line>: Error 67: String size overflow"},
      {"cmdline_255", "CONFIG VERSION = $62333031;\n#IF STRLEN(LONG) <> 255 OR HIGH(LONG) <> 254\n#ERROR(\"cut\");\n#ENDIF",
       {"--def-str", "LONG", std::string(255, 'x')}, 0, ""},
      {"cmdline_pi", "CONFIG VERSION = $62333031;", {"--def-int", "PI", "3"}, 2,
       "<command line>: Error 21: Duplicate identifier `PI' - predefined, defined again on the command line"},
      {"cmdline_builtin", "CONFIG VERSION = $62333031;", {"--def-bool", "ABS", "true"}, 2,
       "<command line>: Error 21: Duplicate identifier `ABS' - predefined, defined again on the command line"},
  };
  TempDir Dir;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Rows with #IF check values inside the program itself: a wrong constant makes the condition
    // true, #ERROR stops the compilation, and the row's exit code 0 is missed. For "abc", HIGH is
    // 2 (the last index), STRLEN is 3, and SIZEOF is 2 words, one for the length and one for the
    // characters.
    ProcessResult R = Compile(Dir, C, Declared(C.Body));
    EXPECT_EQ(R.ExitCode, C.Exit) << R.Err;
    EXPECT_EQ(FirstLine(R.Err), C.ErrFirstLine);
  }
}

// The settings reach the compiler's settings (from which the executable's header is written);
// a later setting of a key replaces an earlier one, and #PRAGMA sets what CONFIG sets.
TEST(BuiltinProcess, ConfigValuesAreKept) {
  // Two compilations in one process: the second must not inherit what the first has set.
  TempDir Dir;
  // STACKSIZE is given twice, 1024 and then 2000, to show that the last value counts.
  ASSERT_EQ(CompileInProcess(Dir.Write("c.tlc", Declared("CONFIG VERSION = $62333031; STACKSIZE = 1024; HEAPSIZE = 600;\n"
                                                          "  RESTARTONERROR = TRUE; SIGSTACKSIZE = 700; STACKSIZE = 2000;"))),
            0);
  EXPECT_EQ(Settings.MainStackSize, 2000u);
  EXPECT_EQ(Settings.SigStackSize, 700u);
  EXPECT_EQ(Settings.HeapSize, 600u);
  EXPECT_TRUE(Settings.RestartOnError);
  // This program names neither SIGSTACKSIZE nor HEAPSIZE, so the 700 and 600 of the first one must
  // give way to the defaults.
  ASSERT_EQ(CompileInProcess(Dir.Write("d.tlc", Declared("#PRAGMA (VERSION, $62333031);\n#PRAGMA (STACKSIZE, 1024);\n"
                                                          "#PRAGMA (RESTARTONERROR, FALSE);"))),
            0);
  EXPECT_EQ(Settings.MainStackSize, 1024u);
  // The default, not the 700 set before; likewise the heap goes back to 0.
  EXPECT_EQ(Settings.SigStackSize, 2048u);
  EXPECT_EQ(Settings.HeapSize, 0u);
  EXPECT_FALSE(Settings.RestartOnError);
  FinishInProcess();
}

}  // namespace
}  // namespace tlc::test
