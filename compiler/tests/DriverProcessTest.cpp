// tlc run as a process: command-line errors, missing files, includes, scanner errors,
// directives and declaration errors, each with the message, file, line and exit code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "TlcRun.h"

namespace tlc::test {
namespace {

// Copies the fixtures into a private folder so that runs never write into the sources.
class TlcProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy(TLC_FIXTURES, Dir.Path(), std::filesystem::copy_options::recursive);
  }
  ProcessResult Run(const std::vector<std::string>& Args) { return RunTlc(Args, Dir.Path()); }
  TempDir Dir;
};

struct CommandCase {
  std::vector<std::string> Args;
  int Exit;
  std::string ErrFirstLine;  // first line of standard error ("" = not checked)
};

TEST_F(TlcProcess, CommandLineErrors) {
  const CommandCase Cases[] = {
      {{"-z", "decls_ok"}, 3, "*** Fatal error #6: Illegal parameter \"-z\", try -h"},
      {{"-O-z", "decls_ok"}, 3, "*** Fatal error #6: Illegal parameter \"-O-z\", try -h"},
      {{"-ax", "decls_ok"}, 3, "*** Fatal error #6: Illegal parameter \"-ax\", try -h"},
      {{"-cq", "decls_ok"}, 3, "*** Fatal error #6: Illegal parameter \"-cq\", try -h"},
      {{"-sx", "decls_ok"}, 3, "*** Fatal error #6: Illegal parameter \"-sx\", try -h"},
      {{"-xb", "decls_ok"}, 3, "*** Fatal error #6: Illegal parameter \"-xb\", try -h"},
      {{"-", "decls_ok"}, 3, "*** Fatal error #6: Illegal parameter \"-\", try -h"},
      {{"decls_ok", "other.tlc"}, 3, "*** Fatal error #6: Illegal parameter \"other.tlc\", try -h"},
      {{"-S", "-v"}, 3, "*** Fatal error #7: Missing filename"},
      {{"--zlevel", "10", "decls_ok"}, 255, "tlc: Argument for option `--zlevel' is invalid"},
      {{"--zlevel", "3x", "decls_ok"}, 255, "tlc: Argument for option `--zlevel' is invalid"},
      {{"--unknown", "decls_ok"}, 255, "tlc: Unknown option: --unknown"},
      {{"decls_ok", "-w"}, 255, "tlc: Option requires an argument: -w"},
      {{"-w5", "decls_ok"}, 255, "tlc: Argument for option `-w' is invalid"},
      {{"decls_ok", "--warnings"}, 255, "tlc: Option requires an argument: --warnings"},
      {{"--def-int", "N"}, 255, "tlc: Option requires an argument: --def-int"},
      {{"--def-int", "N", "12x", "decls_ok"}, 255, "tlc: Invalid integer value: `12x'"},
      {{"--def-bool", "1abc", "true", "decls_ok"}, 255, "tlc: `1abc' is not an identifier"},
      {{"--def-bool", "F", "TRUE", "decls_ok"}, 255, "tlc: Value is not a boolean: `TRUE'"},
      {{"@missing.rsp"}, 255, "tlc: Cannot open \"missing.rsp\": No such file or directory"},
      {{"nosuch"}, 3, "*** Fatal error #3: Cannot open input file (nosuch.tlc): No such file or directory"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Args));
    ProcessResult R = Run(C.Args);
    EXPECT_EQ(R.ExitCode, C.Exit);
    EXPECT_EQ(FirstLine(R.Err), C.ErrFirstLine);
  }
}

TEST_F(TlcProcess, UsageAndVersion) {
  ProcessResult R = Run({});
  EXPECT_EQ(R.ExitCode, 1);
  EXPECT_EQ(FirstLine(R.Err), "Usage: TLC [options] file[.tlc]");
  EXPECT_NE(R.Err.find("\nDefault flags are '-a- -c -I. -O -s -v -wx'\n"), std::string::npos);
  EXPECT_NE(R.Err.find("\n  -O[abcdfijmpqrst]  Enable a single optimization step\n"), std::string::npos);

  Dir.Write("empty.rsp", "   \n\n");
  EXPECT_EQ(Run({"@empty.rsp"}).ExitCode, 1);
  // Asked for, the usage is the answer: on standard output, a success, and
  // nothing behind it is looked at or compiled.
  for (const std::vector<std::string>& Asked :
       {std::vector<std::string>{"-h", "-z"}, {"-?"}, {"decls_ok", "--help"}, {"--help", "decls_ok"}}) {
    SCOPED_TRACE(::testing::PrintToString(Asked));
    R = Run(Asked);
    EXPECT_EQ(R.ExitCode, 0);
    EXPECT_EQ(FirstLine(R.Out), "Usage: TLC [options] file[.tlc]");
    EXPECT_NE(R.Out.find("\n  --help             This text\n"), std::string::npos) << R.Out;
    EXPECT_EQ(R.Err, "");
    EXPECT_NE(access((Dir / "decls_ok.tlx").c_str(), F_OK), 0);
  }

  // -V ends the run where it stands, so a bad option behind it is never looked at.
  R = Run({"-V", "-z"});
  EXPECT_EQ(R.ExitCode, 0);
  EXPECT_EQ(R.Out, "TLC version: 7.0.2a\nSVN version: 53119\n");
  EXPECT_EQ(Run({"--version"}).ExitCode, 0);
}

TEST_F(TlcProcess, AcceptedOptionsReachTheSource) {
  // Each command line is valid and the program compiles.
  const std::vector<std::vector<std::string>> Lines = {
      {"decls_ok"},
      {"-l-", "-q", "-S", "-c", "decls_ok.tlc"},
      {"--zlevel", "-1", "decls_ok"},
      {"-O-as", "-a-", "-cd", "-s-", "-w-", "-xa", "-d", "-vv", "decls_ok"},
      {"--def-int", "N", "$1F", "--def-bool", "my_flag", "true", "--def-str", "S", "x y", "decls_ok"},
      {"-I", "a;;b", "-Ic", "--include-dir", "d", "--ng", "--nobanner", "--nosources", "decls_ok"},
  };
  for (const auto& Args : Lines) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    ProcessResult R = Run(Args);
    EXPECT_EQ(R.ExitCode, 0);
    EXPECT_EQ(R.Err.find("Fatal"), std::string::npos);
    EXPECT_EQ(R.Err.find("Error"), std::string::npos);
  }
  // A response file line is one argument; its lines take the place of the "@" word.
  Dir.Write("args.rsp", "  -S  \n--def-str\nGREETING\n  hello   world \n");
  ProcessResult R = Run({"@args.rsp", "decls_ok"});
  EXPECT_EQ(R.ExitCode, 0);
  EXPECT_EQ(FirstLine(R.Out), "Compiled with 4 warning(s).");
  // The banner comes first on standard output.
  R = Run({"decls_ok"});
  EXPECT_EQ(FirstLine(R.Out), "TALIX Compiler Version 7.0.2a");
}

// A response-file line holds an option and its value as one argument: the blanks between them
// do not belong to the value, so the folder is searched under its own name and the warning
// level is read. A folder given wrongly is named when an include is not found.
TEST_F(TlcProcess, ResponseFileOptionValues) {
  std::filesystem::create_directory(Dir.Path() + "/inc");
  Dir.Write("inc/lib.tli", "VAR unused: INTEGER;\n");
  Dir.Write("uses.tlc", "PROGRAM P;\nCONFIG VERSION = $62333031;\nINCLUDE \"lib\";\nBEGIN\nEND.\n");
  for (const char* Lines : {"-I inc\n-w 0\nuses\n", "  -I\tinc  \n-w\t0\n-S\nuses\n", "-I  inc;\n-w0\n-S\nuses\n"}) {
    SCOPED_TRACE(Lines);
    Dir.Write("opts.rsp", Lines);
    ProcessResult R = Run({"-S", "@opts.rsp"});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(FirstLine(R.Out), "Compiled ok.");
  }
  // An include that is not found names the given folders that do not exist.
  Dir.Write("opts.rsp", "-I nowhere\n-I inc/;also/missing\nuses\n");
  std::filesystem::remove(Dir.Path() + "/inc/lib.tli");
  ProcessResult R = Run({"-S", "@opts.rsp"});
  EXPECT_EQ(R.ExitCode, 3);
  EXPECT_EQ(R.Err,
            "uses.tlc(3): Fatal error 4: Cannot open include file (lib.tli): No such file or directory\n"
            "Include folder \"nowhere\" does not exist\n"
            "Include folder \"also/missing\" does not exist\n");
}

struct SourceCase {
  const char* Name;
  const char* Text;          // the source file
  std::vector<std::string> Args;
  int Exit;
  const char* Message;       // first line of standard error
};

// Small programs written for one message each.
const SourceCase SourceCases[] = {
    // scanner
    {"unterminated_string", "PROGRAM P;\nCONST s: STRING = \"abc;\nBEGIN END.\n", {}, 2,
     "unterminated_string.tlc(2): Error 65: Unterminated string"},
    {"unterminated_comment", "PROGRAM P;\n{ one\n{ two\n", {"-w0"}, 2,
     "unterminated_comment.tlc(2): Error 59: End of file reached in comment beginning in line 2"},
    {"brace_in_comment", "PROGRAM P; { a { b }\nEND.\n", {}, 2,
     "brace_in_comment.tlc(1): Warning 14: \"{\" found inside a comment"},
    {"int_wrap", "PROGRAM P;\nCONST i: INTEGER = 2147483649;\n", {}, 2, "int_wrap.tlc(2): Error 5: Integer is too big"},
    {"int_big", "PROGRAM P;\nCONST i: INTEGER = 9999999999;\n", {}, 2, "int_big.tlc(2): Error 5: Integer is too big"},
    {"hex_big", "PROGRAM P;\nCONST i: INTEGER = $100000000;\n", {}, 2, "hex_big.tlc(2): Error 5: Integer is too big"},
    {"hex_none", "PROGRAM P;\nCONST i: INTEGER = $G;\n", {}, 2, "hex_none.tlc(2): Error 4: \"0..F\" expected"},
    {"float_dot", "PROGRAM P;\nCONST f: FLOAT = 1.e5;\n", {}, 2, "float_dot.tlc(2): Error 3: \"0..9\" expected"},
    {"float_exp", "PROGRAM P;\nCONST f: FLOAT = 1E+;\n", {}, 2, "float_exp.tlc(2): Error 3: \"0..9\" expected"},
    {"float_range", "PROGRAM P;\nCONST f: FLOAT = 1E39;\n", {}, 2, "float_range.tlc(2): Error 41: Range error"},
    // Absurd exponents end at once with the result the step-by-step scaling gives.
    {"float_huge_exp", "PROGRAM P;\nCONST f: FLOAT = 1E2000000000;\n", {}, 2, "float_huge_exp.tlc(2): Error 41: Range error"},
    {"float_tiny_exp", "PROGRAM P;\nCONST f: FLOAT = 1E-2000000000;\n#ERROR(\"zero\");\n", {}, 2,
     "float_tiny_exp.tlc(3): Error 88: User error: zero"},
    {"char_code", "PROGRAM P;\nCONST c: CHAR = #256;\n", {}, 2, "char_code.tlc(2): Error 23: Invalid character constant"},
    {"char_quote", "PROGRAM P;\nCONST c: CHAR = 'ab';\n", {}, 2, "char_quote.tlc(2): Error 23: Invalid character constant"},
    {"string_ctrl", "PROGRAM P;\nCONST s: STRING = \"a\tb\";\n", {}, 2,
     "string_ctrl.tlc(2): Error 2: Invalid character with code $09 in string literal"},
    {"bad_char", "PROGRAM P;\nCONST i: INTEGER = 1 ? 2;\n", {}, 2, "bad_char.tlc(2): Error 1: Invalid character with code $3F"},
    {"early_eof", "PROGRAM P;\nCONST i: INTEGER = 1;\n", {}, 2, "early_eof.tlc(2): Error 0: Unexpected end of file"},
    // directives
    {"unknown_directive", "PROGRAM P;\n#INCLUDE \"x\"\n", {}, 2, "unknown_directive.tlc(2): Error 87: Invalid compiler directive"},
    {"else_alone", "PROGRAM P;\n#ELSE\n", {}, 2, "else_alone.tlc(2): Error 92: Unexpected #else"},
    {"endif_alone", "PROGRAM P;\n#endif\n", {}, 2, "endif_alone.tlc(2): Error 92: Unexpected #endif"},
    {"elseif_alone", "PROGRAM P;\n#ElseIf TRUE\n", {}, 2, "elseif_alone.tlc(2): Error 92: Unexpected #elseif"},
    {"else_twice", "PROGRAM P;\n#IF TRUE\n#ELSE\n#ELSE\n#ENDIF\n", {}, 2, "else_twice.tlc(4): Error 93: Duplicate #else"},
    {"ifndef_open", "PROGRAM P;\n#IFNDEF X\nCONST i: INTEGER = 1;\n", {}, 2, "ifndef_open.tlc(3): Error 94: Open #ifdef in line 2"},
    {"else_open", "PROGRAM P;\n#IF FALSE\n#ELSE\n", {}, 2, "else_open.tlc(3): Error 94: Open #else in line 3"},
    {"if_not_bool", "PROGRAM P;\n#IF 1\n#ENDIF\n", {}, 2, "if_not_bool.tlc(3): Error 90: Constant boolean expression expected"},
    // The condition reads PROGRAM before the program module exists.
    {"program_in_condition", "#IF\nPROGRAM p;\n", {}, 2, "program_in_condition.tlc(2): Error 14: Unknown identifier"},
    {"program_member_in_condition", "#IF PROGRAM.x\n#ENDIF\nPROGRAM p;\n", {}, 2,
     "program_member_in_condition.tlc(1): Error 14: Unknown identifier"},
    // A conditional directive as the very last token of the main source is open at its end.
    {"if_at_end", "PROGRAM P;\n#IF TRUE", {}, 2, "if_at_end.tlc(2): Error 94: Open #if in line 2"},
    {"error_not_string", "PROGRAM P;\n#ERROR(1);\n", {}, 2, "error_not_string.tlc(2): Error 89: Constant string expected"},
    {"pragma_range", "PROGRAM P;\n#PRAGMA (HEAPSIZE, 100);\n", {}, 2, "pragma_range.tlc(2): Error 41: Range error"},
    {"deep_if", "PROGRAM P;\n#IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE\n"
                "#IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE\n"
                "#IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE\n"
                "#IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE #IF TRUE\n#IF TRUE\nEND.\n", {}, 2,
     "deep_if.tlc(6): Error 91: Too many nested #if's"},
    // declarations
    {"duplicate", "PROGRAM P;\nVAR x: INTEGER;\nCONST x: INTEGER = 1;\n", {}, 2,
     "duplicate.tlc(3): Error 21: Duplicate identifier `X' - first use in duplicate.tlc(2)"},
    {"duplicate_type", "PROGRAM P;\nTYPE T = INTEGER;\n  T = CHAR;\n", {}, 2,
     "duplicate_type.tlc(3): Error 21: Duplicate identifier `T' - first use in duplicate_type.tlc(2)"},
    {"duplicate_member", "PROGRAM P;\nTYPE R = RECORD a: INTEGER;\n  a: CHAR; END;\n", {}, 2,
     "duplicate_member.tlc(3): Error 21: Duplicate identifier `A' - first use in duplicate_member.tlc(2)"},
    // A program's own name hides a predefined one.
    {"hides_predefined", "PROGRAM P;\nCONST Pi: INTEGER = 3;\n  c: INTEGER = Pi;\n#ERROR(\"hidden\");\n", {}, 2,
     "hides_predefined.tlc(4): Error 88: User error: hidden"},
    {"unknown_type", "PROGRAM P;\nVAR v: Foo;\n", {}, 2, "unknown_type.tlc(2): Error 13: Type identifier expected"},
    {"unknown_const", "PROGRAM P;\nCONST c: INTEGER = y;\n", {}, 2, "unknown_const.tlc(2): Error 14: Unknown identifier"},
    {"not_module", "PROGRAM P;\nCONST c: INTEGER = 1;\nVAR v: c.T;\n", {}, 2, "not_module.tlc(3): Error 99: Module name expected"},
    {"int_from_string", "PROGRAM P;\nCONST c: INTEGER = \"abc\";\n", {}, 2, "int_from_string.tlc(2): Error 30: Incompatible types"},
    {"float_from_int", "PROGRAM P;\nVAR f: FLOAT = 1;\n", {}, 2, "float_from_int.tlc(2): Error 30: Incompatible types"},
    {"string_too_long", "PROGRAM P;\nVAR s: STRING(2) = \"abc\";\n", {}, 2, "string_too_long.tlc(2): Error 67: String size overflow"},
    {"not_constant", "PROGRAM P;\nVAR v: INTEGER;\nCONST c: INTEGER = v;\n", {}, 2, "not_constant.tlc(3): Error 31: Constant expected"},
    {"var_list_init", "PROGRAM P;\nVAR a, b: INTEGER = 1;\n", {}, 2, "var_list_init.tlc(2): Error 70: Cannot initialize a list of variables"},
    {"string_256", "PROGRAM P;\nTYPE S = STRING(256);\n", {}, 2, "string_256.tlc(2): Error 41: Range error"},
    {"string_var_len", "PROGRAM P;\nVAR n: INTEGER;\nTYPE S = STRING(n);\n", {}, 2,
     "string_var_len.tlc(3): Error 16: Integer constant expected"},
    {"dim_zero", "PROGRAM P;\nVAR a: INTEGER[0];\n", {}, 2, "dim_zero.tlc(2): Error 41: Range error"},
    {"undefined_forward", "PROGRAM P;\nTYPE P1 = ^Nowhere;\nVAR x: INTEGER;\n", {}, 2,
     "undefined_forward.tlc(3): Error 73: Undefined forward (\"NOWHERE\")"},
    {"self_type", "PROGRAM P;\nTYPE A = B;\n  B = A;\n", {}, 2, "self_type.tlc(3): Error 101: Data type is incomplete"},
    {"record_names", "PROGRAM P;\nTYPE R = RECORD a: INTEGER; END;\n  S = R;\nCONST r: R = (1);\n  s: S = r;\n", {}, 2,
     "record_names.tlc(5): Error 30: Incompatible types"},
    {"record_too_many", "PROGRAM P;\nTYPE R = RECORD a: INTEGER; END;\nCONST r: R = (1, 2);\n", {}, 2,
     "record_too_many.tlc(3): Error 29: \")\" expected"},
    {"const_ellipsis", "PROGRAM P;\nCONST t: INTEGER[5] = (1, 2, ...);\n", {}, 2,
     "const_ellipsis.tlc(2): Error 75: Error in expression"},
    {"config_key", "PROGRAM P;\nCONFIG FOO = 1;\n", {}, 2, "config_key.tlc(2): Error 14: Unknown identifier"},
    {"config_version", "PROGRAM P;\nCONFIG VERSION = 1;\n", {}, 2, "config_version.tlc(2): Error 86: Version mismatch"},
    {"no_program", "MODULE M;\n", {}, 2, "no_program.tlc(1): Error 6: \"PROGRAM\" expected"},
    {"program_without_body", "PROGRAM P;\nVAR x: INTEGER;\nEND.\n", {}, 2, "program_without_body.tlc(3): Error 9: \"BEGIN\" expected"},
    {"private_member", "PROGRAM P;\nMODULE M; PRIVATE CONST c: INTEGER = 1; END.\nCONST d: INTEGER = M.c;\n", {"-w0"}, 2,
     "private_member.tlc(3): Error 100: Symbol is not accessible"},
    {"cmdline_clash", "PROGRAM P;\n", {"--def-int", "pi", "3"}, 2,
     "<command line>: Error 21: Duplicate identifier `PI' - predefined, defined again on the command line"},
    {"cmdline_const", "PROGRAM P;\nCONST a: INTEGER = N;\n  s: STRING(3) = TEXT;\n#ERROR(TEXT);\n", {"--def-int", "N", "0x1F", "--def-str", "text", "abc"}, 2,
     "cmdline_const.tlc(4): Error 88: User error: abc"},
    {"attribute_bad", "PROGRAM P;\nVAR v: INTEGER;\nATTRIBUTE v: OUTPUT;\n", {}, 2,
     "attribute_bad.tlc(3): Error 68: Attribute not allowed in this context"},
    {"pack_missing", "PROGRAM P;\nPACK \"pack_missing.tlc\", \"nothere.txt\";\n", {}, 3,
     "pack_missing.tlc(2): Fatal error 5: Cannot access file nothere.txt"},
    {"pack_device", "PROGRAM P;\nPACK \"/dev/zero\";\n", {}, 3,
     "pack_device.tlc(2): Fatal error 5: Cannot access file /dev/zero"},
    {"function_without_body", "PROGRAM P;\nFUNCTION f(): INTEGER;\n", {}, 2,
     "function_without_body.tlc(2): Error 0: Unexpected end of file"},
};

TEST_F(TlcProcess, SourceMessages) {
  for (const auto& C : SourceCases) {
    SCOPED_TRACE(C.Name);
    Dir.Write(std::string(C.Name) + ".tlc", C.Text);
    std::vector<std::string> Args = {"-S"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    Args.push_back(C.Name);
    ProcessResult R = Run(Args);
    EXPECT_EQ(R.ExitCode, C.Exit);
    EXPECT_EQ(FirstLine(R.Err), C.Message);
  }
}

TEST_F(TlcProcess, OnlyRegularFilesAreRead) {
  // A named pipe would block the open and a device never ends; a folder has no text.
  ASSERT_EQ(mkfifo((Dir.Path() + "/pipe.tli").c_str(), 0600), 0);
  Dir.Write("fifo.tlc", "PROGRAM P;\nINCLUDE \"pipe\";\n");
  Dir.Write("folder.tlc", "PROGRAM P;\nINCLUDE \"/tmp/.\";\n");
  Dir.Write("packpipe.tlc", "PROGRAM P;\nPACK \"pipe.tli\";\n");
  std::filesystem::create_directory(Dir.Path() + "/dir.tlc");
  const struct { const char* File; const char* Message; } Cases[] = {
      {"fifo", "fifo.tlc(2): Fatal error 4: Cannot open include file (pipe.tli): Not a regular file"},
      {"folder", "folder.tlc(2): Fatal error 4: Cannot open include file (/tmp/.): Is a directory"},
      {"packpipe", "packpipe.tlc(2): Fatal error 5: Cannot access file pipe.tli"},
      {"dir", "*** Fatal error #3: Cannot open input file (dir.tlc): Is a directory"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    ProcessResult R = Run({"-S", C.File});
    EXPECT_EQ(R.ExitCode, 3);
    EXPECT_EQ(FirstLine(R.Err), C.Message);
  }
}

// A source that fails to read stops the run with the file and the system's reason, and the
// outputs of an earlier run stay as they were: taken for its end, an unreadable main source
// was reported as ending too early, and an unreadable include was compiled as an empty one.
// The compiler's own memory at address 0, which no program maps, is a file that opens and
// fails to read with an I/O error.
TEST_F(TlcProcess, ASourceThatFailsToReadStopsTheRunAndKeepsTheOldOutputs) {
  std::filesystem::create_symlink("/proc/self/mem", Dir.Path() + "/unreadable.tlc");
  std::filesystem::create_symlink("/proc/self/mem", Dir.Path() + "/unreadable.tli");
  Dir.Write("includer.tlc", "PROGRAM P;\nINCLUDE \"unreadable\";\nBEGIN\nEND.\n");
  const struct { const char* File; const char* Message; } Cases[] = {
      {"unreadable", "unreadable.tlc(1): Fatal error 14: Cannot read from module \"unreadable.tlc\" (Input/output error)"},
      {"includer", "unreadable.tli(1): Fatal error 14: Cannot read from module \"unreadable.tli\" (Input/output error)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    const std::string Base = Dir.Path() + "/" + C.File;
    Dir.Write(std::string(C.File) + ".tlx", "old executable");
    Dir.Write(std::string(C.File) + ".tll", "old listing");
    ProcessResult R = Run({"-l", C.File});
    EXPECT_EQ(R.ExitCode, 3);
    EXPECT_EQ(FirstLine(R.Err), C.Message);
    EXPECT_EQ(Slurp(Base + ".tlx"), "old executable");
    EXPECT_EQ(Slurp(Base + ".tll"), "old listing");
  }
}

TEST_F(TlcProcess, MessageShowsLineAndCaret) {
  Dir.Write("caret.tlc", "PROGRAM P;\nCONST c: INTEGER = 'x';\n");
  ProcessResult R = Run({"-S", "caret"});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_EQ(R.Err,
            "caret.tlc(2): Error 30: Incompatible types\n"
            "CONST c: INTEGER = 'x';\n"
            "                   ^\n");
}

TEST_F(TlcProcess, WarningLevelsFilterWarnings) {
  // Warning 14 has level 3, the user warning 20 level 1.
  Dir.Write("warn.tlc", "PROGRAM P; { { }\n#WARNING(\"user\");\nEND.\n");
  const struct { const char* Level; bool W14, W20; } Cases[] = {
      {"-w-", false, false}, {"-w0", false, false}, {"-w1", false, true},
      {"-w2", false, true},  {"-w3", true, true},   {"-wx", true, true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Level);
    ProcessResult R = Run({"-S", C.Level, "warn"});
    EXPECT_EQ(R.ExitCode, 2);  // Error 9 at END: a program needs a body
    EXPECT_EQ(R.Err.find("Warning 14:") != std::string::npos, C.W14);
    EXPECT_EQ(R.Err.find("warn.tlc(2): Warning 20: User warning: user") != std::string::npos, C.W20);
  }
}

// A run that succeeded leaves without freeing its objects one by one. What it wrote is all
// there: standard output through a pipe up to the memory summary, the executable of the size
// it reported, the listing up to its summary. With a variable of the memory checker set it
// ends the ordinary way, which writes the checker's report.
TEST_F(TlcProcess, EverythingWrittenIsThereAtTheEnd) {
  auto ReadFile = [](const std::string& Path) {
    std::ifstream F(Path, std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
  };
  auto EndsWithSummary = [](const std::string& Text) {
    const size_t Total = Text.rfind("\nTotal         : ");
    return Total != std::string::npos && Text.compare(Text.size() - 8, 8, " Words\n\n") == 0 &&
           Text.find('\n', Total + 1) == Text.size() - 2;
  };
  for (bool MemCheck : {false, true}) {
    SCOPED_TRACE(MemCheck ? "memory checker's report asked for" : "no memory checker");
    const std::string Report = Dir.Path() + "/blocks.txt";
    std::filesystem::remove(Report);
    std::filesystem::remove(Dir.Path() + "/program_full.tlx");
    if (MemCheck) setenv("VIRKO_MEMLOGBLOCKS", Report.c_str(), 1);
    ProcessResult R = Run({"-v", "-v", "-l", "program_full"});
    if (MemCheck) unsetenv("VIRKO_MEMLOGBLOCKS");
    EXPECT_EQ(R.ExitCode, 0);
    EXPECT_TRUE(EndsWithSummary(R.Out)) << R.Out;
    EXPECT_TRUE(EndsWithSummary(ReadFile(Dir.Path() + "/program_full.tll")));
    const size_t SizeAt = R.Out.find("TLX file size: ");
    ASSERT_NE(SizeAt, std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(Dir.Path() + "/program_full.tlx"),
              std::stoul(R.Out.substr(SizeAt + 15)));
    EXPECT_EQ(std::filesystem::exists(Report), MemCheck);
    if (MemCheck) {
      EXPECT_NE(ReadFile(Report).find("Calls to operator new:"), std::string::npos);
    }
  }
}

TEST_F(TlcProcess, IncludeFiles) {
  const struct { const char* File; std::vector<std::string> Args; int Exit; const char* Message; } Cases[] = {
      {"include_missing", {}, 3,
       "include_missing.tlc(2): Fatal error 4: Cannot open include file (nothere.tli): No such file or directory"},
      // A cycle of includes ends at the nesting limit instead of reading forever.
      {"include_cycle", {}, 2, "cycle_a.tli(1): Error 56: Maximum include nesting exceeded"},
      // An include that ends inside #IF; the includer's #ENDIF does not count for it.
      {"include_open_if", {}, 2, "open_if.tli(3): Error 94: Open #if in line 2"},
      // sub/part.tli includes "deeper": the one beside it, not the one in the main folder.
      {"include_relative", {}, 2, "include_relative.tlc(4): Error 88: User error: included"},
      {"conditions", {}, 2, "conditions.tlc(17): Error 88: User error: branch taken"},
      {"conditions", {"--ng"}, 2, "conditions.tlc(11): Error 30: Incompatible types"},
      {"directives", {"-w0"}, 2, "directives.tlc(9): Error 88: User error: done"},
      {"directives", {}, 2, "directives.tlc(7): Warning 20: User warning: check me"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    std::vector<std::string> Args = {"-S"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    Args.push_back(C.File);
    ProcessResult R = Run(Args);
    EXPECT_EQ(R.ExitCode, C.Exit);
    EXPECT_EQ(FirstLine(R.Err), C.Message);
  }
}

TEST_F(TlcProcess, IncludeSearchOrderOfOption) {
  // -I a;b searches b before a; the includer's own folder comes before both.
  Dir.Write("a/x.tli", "#ERROR(\"from a\");\n");
  Dir.Write("b/x.tli", "#ERROR(\"from b\");\n");
  Dir.Write("main/order.tlc", "PROGRAM P;\nINCLUDE \"x\";\n");
  ProcessResult R = RunTlc({"-S", "-I", "a;b", "main/order"}, Dir.Path());
  EXPECT_EQ(FirstLine(R.Err), "x.tli(1): Error 88: User error: from b");
  R = RunTlc({"-S", "-I", "b;a", "main/order"}, Dir.Path());
  EXPECT_EQ(FirstLine(R.Err), "x.tli(1): Error 88: User error: from a");
  Dir.Write("main/x.tli", "#ERROR(\"from main\");\n");
  R = RunTlc({"-S", "-I", "a;b", "main/order"}, Dir.Path());
  EXPECT_EQ(FirstLine(R.Err), "x.tli(1): Error 88: User error: from main");
  // Names written with "\" in the source are host paths with "/".
  Dir.Write("main/sub/y.tli", "#ERROR(\"from sub\");\n");
  Dir.Write("main/back.tlc", "PROGRAM P;\nINCLUDE \"sub\\\\y\";\n");
  R = RunTlc({"-S", "main/back"}, Dir.Path());
  EXPECT_EQ(FirstLine(R.Err), "y.tli(1): Error 88: User error: from sub");
}

TEST_F(TlcProcess, ConditionalAsLastTokenOfAnInclude) {
  // Reading the directive's condition takes the token behind it from the includer; the
  // directive is still charged to the include, whatever the includer holds next.
  const struct { const char* Directive; const char* Name; } Directives[] = {
      {"#IF TRUE", "#if"}, {"#IF FALSE", "#if"}, {"#IFDEF A", "#ifdef"}, {"#IFNDEF A", "#ifdef"},
      {"#IFDEF Nothing.x", "#ifdef"}};
  const char* const Rests[] = {"#ENDIF\nBEGIN END.\n", "BEGIN END.\n", "#ELSE\n#ENDIF\nBEGIN END.\n", ""};
  for (const auto& D : Directives) {
    for (const char* Rest : Rests) {
      SCOPED_TRACE(std::string(D.Directive) + " / " + Rest);
      Dir.Write("inc.tli", std::string("CONST a: INTEGER = 1;\n{ two }\n{ three }\n") + D.Directive + "\n");
      Dir.Write("endinc.tlc", std::string("PROGRAM P;\nINCLUDE \"inc\";\n") + Rest);
      ProcessResult R = Run({"-S", "endinc"});
      EXPECT_EQ(R.ExitCode, 2);
      EXPECT_EQ(FirstLine(R.Err), std::string("inc.tli(4): Error 94: Open ") + D.Name + " in line 4");
    }
  }
}

TEST_F(TlcProcess, RelocationErrorShowsNoResultLine) {
  // DATA and CONST fit one by one but not together: Error 72 comes when the data is
  // relocated, after a warning; the result line, which counts that warning, is not shown.
  std::string Src = "PROGRAM P;\nCONFIG VERSION = $62333031;\nVAR a: INTEGER[200000];\nCONST c: INTEGER[100000] = (\n";
  for (int Row = 0; Row < 1000; ++Row) {
    for (int I = 0; I < 100; ++I) Src += I ? ",0" : "0";
    Src += Row < 999 ? ",\n" : ");\n";
  }
  Src += "BEGIN\n  a[0] := c[1];\nEND.\n";
  Dir.Write("reloc.tlc", Src);
  ProcessResult R = Run({"-S", "reloc"});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_NE(R.Err.find("Warning 5:"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("reloc.tlc(1007): Error 72: Maximum size for segment exceeded"), std::string::npos) << R.Err;
  EXPECT_EQ(R.Out, "");
}

TEST_F(TlcProcess, IncludeNestedNineDeep) {
  for (int I = 1; I <= 8; ++I)
    Dir.Write("n" + std::to_string(I) + ".tli", "INCLUDE \"n" + std::to_string(I + 1) + "\";\nCONST c" +
                                                std::to_string(I) + ": INTEGER = 1;\n");
  Dir.Write("n9.tli", "CONST c9: INTEGER = 1;\n");
  Dir.Write("nest.tlc", "PROGRAM P;\nINCLUDE \"n1\";\n");
  ProcessResult R = Run({"-S", "nest"});
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_EQ(FirstLine(R.Err), "n7.tli(1): Error 56: Maximum include nesting exceeded");
}

}  // namespace
}  // namespace tlc::test

namespace tlc::test {
namespace {

TEST_F(TlcProcess, DeepNestingStopsWithAMessage) {
  // Far deeper than any program needs; the compiler stops cleanly instead of running out
  // of stack.
  std::string Parens, Pointers;  // lines of 100 signs
  for (int I = 0; I < 200000; ++I) {
    Parens += (I % 100 == 99) ? "(\n" : "(";
    Pointers += (I % 100 == 99) ? "^\n" : "^";
  }
  Dir.Write("parens.tlc", "PROGRAM P;\nCONST c: INTEGER = " + Parens + "1;\n");
  Dir.Write("pointers.tlc", "PROGRAM P;\nVAR p: " + Pointers + "INTEGER;\n");
  const struct {
    const char* Name;
    const char* Message;
  } Cases[] = {
      {"parens", "Error 108: Expression nesting too deep: more than 500 levels"},
      {"pointers", "Error 108: Type nesting too deep: more than 1000 levels"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ProcessResult R = Run({"-S", C.Name});
    EXPECT_EQ(R.ExitCode, 2);
    EXPECT_NE(FirstLine(R.Err).find(C.Message), std::string::npos) << R.Err;
  }
}

}  // namespace
}  // namespace tlc::test
