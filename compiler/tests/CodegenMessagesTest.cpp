// tlc run as a process on small programs, one per message of the code-generating parser that
// the other tests leave out: expressions, program structure, declarations and statements. Each
// program gives its first message (file, line, number and text) and the exit code: 2 for an
// error, 0 for a warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TlcRun.h"

namespace tlc::test {
namespace {

// One row of a test's table. The rows are brace-initialized by position, so the order of the
// fields matters, and a new field without a default belongs at the end or every table has to
// change.
struct MessageCase {
  // Serves as file name, as compiler argument and as failure label. First must begin with the same
  // name plus ".tlc", so renaming a case means editing both, and for pack_separator the Source
  // too, because that program names its own file.
  const char* Name;    // the source is Name.tlc
  std::string Source;
  int Exit;
  // Compared as a whole, without a line break at the end. Moving the faulty token to another line
  // of Source therefore changes the number in parentheses here.
  const char* First;   // the first line of standard error
  // Extra switches for tlc. The default lets a row stop after First; pow_negative and
  // sizeof_private fill it with -w0.
  std::vector<std::string> Options = {};
};

// Lines 1 to 7; the statement under test is in line 8.
const char* const Head =
    "PROGRAM P;\n"
    "CONFIG VERSION = $62333031;\n"
    "TYPE R = RECORD a: INTEGER; s: STRING(3); END;\n"
    "VAR i: INTEGER; f: FLOAT; b: BOOLEAN; s: STRING(10); a: INTEGER[10]; fa: FLOAT[10]; r: R; p: ^INTEGER;\n"
    "FUNCTION V(x: INTEGER); BEGIN i := x; END;\n"
    "FUNCTION O(CONST x: INTEGER[]); BEGIN i := x[0]; END;\n"
    "BEGIN\n";

std::string Stmt(const char* Text) { return std::string(Head) + Text + "\nEND.\n"; }

// Writes the program into Dir, compiles it there and compares exit code and first message. Both
// comparisons are EXPECT, not ASSERT, so a wrong exit code still shows the message comparison, and
// the caller's loop goes on to the remaining cases.
void Check(const TempDir& Dir, const MessageCase& C) {
  // All cases of a table fail at the same two source lines below; the trace tells which one it
  // was.
  SCOPED_TRACE(C.Name);
  Dir.Write(std::string(C.Name) + ".tlc", C.Source);
  std::vector<std::string> Args = {"-S"};
  Args.insert(Args.end(), C.Options.begin(), C.Options.end());
  // The name goes in without its extension, yet the expected messages say Name.tlc, so this also
  // relies on tlc adding ".tlc" itself.
  Args.push_back(C.Name);
  ProcessResult R = RunTlc(Args, Dir.Path());
  // Prints the whole error output on failure, since the next check shows no more than its first
  // line.
  EXPECT_EQ(R.ExitCode, C.Exit) << R.Err;
  // Later messages are not compared, so follow-on errors after the first one do not matter to a
  // case.
  EXPECT_EQ(FirstLine(R.Err), C.First);
}

// The declarations that the statement cases share compile, so each case fails only through its
// own statement.
TEST(CodegenMessages, TheHeadOfTheStatementProgramsIsClean) {
  TempDir Dir;
  // Uses both functions and each variable of Head at least once, with the types the failing cases
  // then violate. A declaration added to Head should get a use here as well.
  Dir.Write("clean.tlc", Stmt("V(i); O(a); b := TRUE; f := 1.0; s := \"x\"; a[0] := 1; fa[0] := f; r.a := 1; p := @i;"));
  // Runs tlc directly instead of through Check, which looks at one line of output; here the output
  // has to be completely empty.
  ProcessResult R = RunTlc({"-S", "-w0", "clean"}, Dir.Path());
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
}

TEST(CodegenMessages, Expressions) {
  const MessageCase Cases[] = {
      {"plus_bool", Stmt("i := +b;"), 2, "plus_bool.tlc(8): Error 18: Wrong type"},
      {"not_int", Stmt("b := NOT i;"), 2, "not_int.tlc(8): Error 18: Wrong type"},
      {"addr_func", Stmt("p := @V;"), 2, "addr_func.tlc(8): Error 103: Expression does not have an address"},
      {"member_name", Stmt("i := r.;"), 2, "member_name.tlc(8): Error 7: Identifier expected"},
      {"value_param", Stmt("V(TRUE);"), 2, "value_param.tlc(8): Error 18: Wrong type"},
      {"open_not_array", Stmt("O(i);"), 2, "open_not_array.tlc(8): Error 30: Incompatible types"},
      {"open_elements", Stmt("O(fa);"), 2, "open_elements.tlc(8): Error 30: Incompatible types"},
      {"pow_string", Stmt("s := s ** s;"), 2, "pow_string.tlc(8): Error 48: Operation not allowed on this type"},
      {"mul_bool", Stmt("b := b * b;"), 2, "mul_bool.tlc(8): Error 18: Wrong type"},
      {"eq_record", Stmt("b := r = r;"), 2, "eq_record.tlc(8): Error 48: Operation not allowed on this type"},
      {"or_int", Stmt("b := i OR i;"), 2, "or_int.tlc(8): Error 34: Boolean expression expected"},
      {"xor_int", Stmt("b := i XOR i;"), 2, "xor_int.tlc(8): Error 34: Boolean expression expected"},
      {"open_index_pointer",
       "PROGRAM P;\nCONFIG VERSION = $62333031;\nFUNCTION G(x: ^INTEGER[]): INTEGER;\nBEGIN\n  RETURN x^[1];\nEND;\n"
       "BEGIN\nEND.\n",
       2, "open_index_pointer.tlc(5): Error 48: Operation not allowed on this type"},
      {"pow_negative", Stmt("i := i ** -1;"), 2, "pow_negative.tlc(8): Error 41: Range error", {"-w0"}},
      {"pow_overflow", Stmt("f := 10.0 ** 100.0;"), 2, "pow_overflow.tlc(8): Error 41: Range error"},
  };
  // One directory serves the whole table, so each case needs a Name of its own to keep its source
  // apart from the others.
  TempDir Dir;
  for (const auto& C : Cases) Check(Dir, C);
}

TEST(CodegenMessages, Statements) {
  const MessageCase Cases[] = {
      {"while_int", Stmt("WHILE i DO i := 0;"), 2, "while_int.tlc(8): Error 34: Boolean expression expected"},
      {"until_int", Stmt("REPEAT i := 0; UNTIL i;"), 2, "until_int.tlc(8): Error 34: Boolean expression expected"},
      {"for_call",
       "PROGRAM P;\nCONFIG VERSION = $62333031;\nFUNCTION F(): INTEGER;\nBEGIN\n  RETURN 1;\nEND;\nBEGIN\n"
       "  FOR F() := 1 TO 2 DO ;\nEND.\n",
       2, "for_call.tlc(8): Error 28: Lvalue expected"},
      {"for_literal", Stmt("FOR 1 := 1 TO 2 DO ;"), 2, "for_literal.tlc(8): Error 28: Lvalue expected"},
      {"for_assign", Stmt("FOR i = 1 TO 2 DO ;"), 2, "for_assign.tlc(8): Error 32: \":=\" expected"},
      {"for_start", Stmt("FOR i := b TO 2 DO ;"), 2, "for_start.tlc(8): Error 30: Incompatible types"},
      {"for_end", Stmt("FOR i := 1 TO b DO ;"), 2, "for_end.tlc(8): Error 30: Incompatible types"},
      {"for_step", Stmt("FOR i := 1 TO 2 STEP b DO ;"), 2, "for_step.tlc(8): Error 30: Incompatible types"},
      {"for_step_negative", Stmt("FOR i := 1 TO 2 STEP -1 DO ;"), 2,
       "for_step_negative.tlc(8): Error 64: A negative or zero STEP count is not allowed"},
      {"for_do", Stmt("FOR i := 1 TO 2 i := 0;"), 2, "for_do.tlc(8): Error 36: \"DO\" expected"},
      {"return_long",
       "PROGRAM P;\nCONFIG VERSION = $62333031;\nVAR s: STRING(2);\nFUNCTION F(): STRING(2);\nBEGIN\n"
       "  RETURN \"abc\";\nEND;\nBEGIN\n  s := F();\nEND.\n",
       2, "return_long.tlc(6): Error 67: String size overflow"},
      {"if_true", Stmt("IF TRUE THEN i := 0;"), 0, "if_true.tlc(8): Warning 15: Condition is always true"},
      {"if_false", Stmt("IF FALSE THEN i := 0;"), 0, "if_false.tlc(8): Warning 10: Unreachable code"},
      {"while_false", Stmt("WHILE FALSE DO i := 0;"), 0, "while_false.tlc(8): Warning 10: Unreachable code"},
      {"case_full_else", Stmt("b := TRUE; CASE b OF FALSE: i := 0; TRUE: i := 1; ELSE i := 2; END;"), 0,
       "case_full_else.tlc(8): Warning 10: Unreachable code"},
  };
  TempDir Dir;
  for (const auto& C : Cases) Check(Dir, C);
}

TEST(CodegenMessages, ProgramStructure) {
  const MessageCase Cases[] = {
      {"program_name", "PROGRAM ;\nBEGIN END.\n", 2, "program_name.tlc(1): Error 7: Identifier expected"},
      {"program_semicolon", "PROGRAM P\nBEGIN END.\n", 2, "program_semicolon.tlc(2): Error 8: \";\" expected"},
      {"program_dot", "PROGRAM P;\nBEGIN\nEND;\n", 2, "program_dot.tlc(3): Error 12: \".\" expected"},
      {"include_name", "PROGRAM P;\nINCLUDE x;\n", 2, "include_name.tlc(2): Error 54: Filename expected"},
      {"include_semicolon", "PROGRAM P;\nINCLUDE \"x.tli\" BEGIN END.\n", 2,
       "include_semicolon.tlc(2): Error 8: \";\" expected"},
      {"pack_name", "PROGRAM P;\nPACK x;\n", 2, "pack_name.tlc(2): Error 54: Filename expected"},
      {"pack_separator", "PROGRAM P;\nPACK \"pack_separator.tlc\" \"pack_separator.tlc\";\n", 2,
       "pack_separator.tlc(2): Error 8: \";\" expected"},
      {"attribute_none", "PROGRAM P;\nATTRIBUTE ;\n", 2, "attribute_none.tlc(2): Error 7: Identifier expected"},
      {"attribute_unknown_name", "PROGRAM P;\nATTRIBUTE v: NOREF;\n", 2,
       "attribute_unknown_name.tlc(2): Error 14: Unknown identifier"},
      {"attribute_colon", "PROGRAM P;\nVAR v: INTEGER;\nATTRIBUTE v NOREF;\n", 2,
       "attribute_colon.tlc(3): Error 11: \":\" expected"},
      {"attribute_unknown_word", "PROGRAM P;\nVAR v: INTEGER;\nATTRIBUTE v: FOO;\n", 2,
       "attribute_unknown_word.tlc(3): Error 14: Unknown identifier"},
      {"attribute_parameter_name", "PROGRAM P;\nFUNCTION F(a: INTEGER); FORWARD;\nATTRIBUTE F.: NOREF;\n", 2,
       "attribute_parameter_name.tlc(3): Error 7: Identifier expected"},
      {"attribute_unknown_parameter", "PROGRAM P;\nFUNCTION F(a: INTEGER); FORWARD;\nATTRIBUTE F.b: NOREF;\n", 2,
       "attribute_unknown_parameter.tlc(3): Error 14: Unknown identifier"},
      {"attribute_builtin", "PROGRAM P;\nATTRIBUTE ABS: NOREF;\n", 2,
       "attribute_builtin.tlc(2): Error 69: Cannot set attributes for this type"},
      {"attribute_module", "PROGRAM P;\nMODULE M; END.\nATTRIBUTE M: NOREF;\n", 2,
       "attribute_module.tlc(3): Error 69: Cannot set attributes for this type"},
      {"attribute_semicolon", "PROGRAM P;\nVAR v: INTEGER;\nATTRIBUTE v: NOREF\nBEGIN END.\n", 2,
       "attribute_semicolon.tlc(4): Error 8: \";\" expected"},
      {"sizeof_private",
       "PROGRAM P;\nMODULE M; PRIVATE VAR k: INTEGER; END.\nVAR i: INTEGER;\nBEGIN\n  i := SIZEOF(M.k);\nEND.\n", 2,
       "sizeof_private.tlc(5): Error 100: Symbol is not accessible", {"-w0"}},
      {"function_name", "PROGRAM P;\nFUNCTION ;\n", 2, "function_name.tlc(2): Error 7: Identifier expected"},
      {"function_result_name", "PROGRAM P;\nFUNCTION F(): INTEGER IN ;\n", 2,
       "function_result_name.tlc(2): Error 7: Identifier expected"},
      {"function_semicolon", "PROGRAM P;\nFUNCTION F()\nBEGIN END;\n", 2,
       "function_semicolon.tlc(3): Error 8: \";\" expected"},
      {"function_end_semicolon", "PROGRAM P;\nFUNCTION F(); BEGIN END\nBEGIN END.\n", 2,
       "function_end_semicolon.tlc(3): Error 8: \";\" expected"},
      {"external_named", "PROGRAM P;\nFUNCTION F(): INTEGER IN r; EXTERNAL 1;\n", 2,
       "external_named.tlc(2): Error 107: Function cannot have a named result"},
      {"external_forward", "PROGRAM P;\nFUNCTION F(); FORWARD;\nFUNCTION F(); EXTERNAL 1;\n", 2,
       "external_forward.tlc(3): Error 9: \"BEGIN\" expected"},
      {"inline_named", "PROGRAM P;\nFUNCTION F(): INTEGER IN r; INLINE;\n", 2,
       "inline_named.tlc(2): Error 107: Function cannot have a named result"},
      {"signal_variable", "PROGRAM P;\nVAR v: INTEGER;\nFUNCTION F(); SIGNAL v;\n", 2,
       "signal_variable.tlc(3): Error 31: Constant expected"},
      {"signal_float", "PROGRAM P;\nFUNCTION F(); SIGNAL 1.0;\n", 2, "signal_float.tlc(2): Error 25: Integer expected"},
      {"signal_zero", "PROGRAM P;\nFUNCTION F(); SIGNAL 0;\n", 2, "signal_zero.tlc(2): Error 41: Range error"},
      {"external_big", "PROGRAM P;\nFUNCTION F(); EXTERNAL 65536;\n", 2, "external_big.tlc(2): Error 41: Range error"},
      {"pragma_key", "PROGRAM P;\n#PRAGMA (5, 1);\n", 2, "pragma_key.tlc(2): Error 7: Identifier expected"},
  };
  // No x.tli is ever written here. include_semicolon still expects the missing ";", so the parser
  // has to check the separator before a failure to open the file could be reported.
  TempDir Dir;
  for (const auto& C : Cases) Check(Dir, C);
}

TEST(CodegenMessages, Declarations) {
  // The duplicate cases declare c and a in lower case but expect `C' and `A', so the message shows
  // the name in upper case, along with the line of the first declaration. const_aggregate_short
  // gives two values for three elements: after the 2 a third is still due, so the closing
  // parenthesis is answered with "Comma expected". member_string_long puts four characters into a
  // STRING(3) member, and const_copy_type copies two elements into an array of three.
  const MessageCase Cases[] = {
      {"const_none", "PROGRAM P;\nCONST\nBEGIN END.\n", 2, "const_none.tlc(3): Error 7: Identifier expected"},
      {"const_colon", "PROGRAM P;\nCONST c INTEGER = 1;\n", 2, "const_colon.tlc(2): Error 11: \":\" expected"},
      {"const_twice", "PROGRAM P;\nCONST c: INTEGER = 1;\n  c: INTEGER = 2;\n", 2,
       "const_twice.tlc(3): Error 21: Duplicate identifier `C' - first use in const_twice.tlc(2)"},
      {"const_equals", "PROGRAM P;\nCONST c: INTEGER 1;\n", 2, "const_equals.tlc(2): Error 15: \"=\" expected"},
      {"const_array_equals", "PROGRAM P;\nCONST t: INTEGER[2] (1, 2);\n", 2,
       "const_array_equals.tlc(2): Error 15: \"=\" expected"},
      {"const_semicolon", "PROGRAM P;\nCONST c: INTEGER = 1\nBEGIN END.\n", 2,
       "const_semicolon.tlc(3): Error 8: \";\" expected"},
      {"var_none", "PROGRAM P;\nVAR\nBEGIN END.\n", 2, "var_none.tlc(3): Error 7: Identifier expected"},
      {"var_after_comma", "PROGRAM P;\nVAR a, : INTEGER;\n", 2, "var_after_comma.tlc(2): Error 7: Identifier expected"},
      {"var_colon", "PROGRAM P;\nVAR a b: INTEGER;\n", 2, "var_colon.tlc(2): Error 11: \":\" expected"},
      {"var_twice", "PROGRAM P;\nVAR a: INTEGER;\n  a: FLOAT;\n", 2,
       "var_twice.tlc(3): Error 21: Duplicate identifier `A' - first use in var_twice.tlc(2)"},
      {"var_semicolon", "PROGRAM P;\nVAR a: INTEGER\nBEGIN END.\n", 2, "var_semicolon.tlc(3): Error 8: \";\" expected"},
      {"static_not_constant", "PROGRAM P;\nVAR v: INTEGER;\nSTATIC w: INTEGER = v;\n", 2,
       "static_not_constant.tlc(3): Error 31: Constant expected"},
      {"aggregate_comma", "PROGRAM P;\nSTATIC t: INTEGER[3] = (1 2);\n", 2,
       "aggregate_comma.tlc(2): Error 42: Comma expected"},
      {"const_aggregate_short", "PROGRAM P;\nCONST t: INTEGER[3] = (1, 2);\n", 2,
       "const_aggregate_short.tlc(2): Error 42: Comma expected"},
      {"member_string_long", "PROGRAM P;\nTYPE R = RECORD a: INTEGER; s: STRING(3); END;\nSTATIC r: R = (1, \"abcd\");\n", 2,
       "member_string_long.tlc(3): Error 67: String size overflow"},
      {"const_copy_variable", "PROGRAM P;\nTYPE A = INTEGER[2];\nVAR x: A;\nCONST c: A = x;\n", 2,
       "const_copy_variable.tlc(4): Error 31: Constant expected"},
      {"const_copy_type", "PROGRAM P;\nCONST a: INTEGER[2] = (1, 2);\n  c: INTEGER[3] = a;\n", 2,
       "const_copy_type.tlc(3): Error 30: Incompatible types"},
  };
  TempDir Dir;
  for (const auto& C : Cases) Check(Dir, C);
}

}  // namespace
}  // namespace tlc::test
