// tlc run as a process over whole programs: a program with every statement and declaration
// form compiles to an executable, and programs with errors in statements and expressions stop
// with their message and exit code 2, writing no executable.
#include <gtest/gtest.h>

#include <filesystem>

#include "TlcRun.h"

namespace tlc::test {
namespace {

// GoogleTest builds a new fixture object for each test, so files written or removed in one test's
// Dir don't show up in another's.
class ProgramProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recursive option brings subdirectories along too; program_full, which no test writes,
    // has to come from this copy.
    std::filesystem::copy(TLC_FIXTURES, Dir.Path(), std::filesystem::copy_options::recursive);
  }
  ProcessResult Run(const std::vector<std::string>& Args) { return RunTlc(Args, Dir.Path()); }
  bool Exists(const std::string& Name) const { return std::filesystem::exists(Dir.Path() + "/" + Name); }
  TempDir Dir;
};

TEST_F(ProgramProcess, AWholeProgramCompilesToAnExecutable) {
  // Both switch settings must give the same clean result; the trace names the one that failed.
  for (const char* Opt : {"-O", "-O-"}) {
    SCOPED_TRACE(Opt);
    ProcessResult R = Run({"-S", Opt, "program_full"});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    EXPECT_EQ(FirstLine(R.Out), "Compiled ok.");
    EXPECT_EQ(R.Err, "");
    // This has to be an ASSERT, because file_size throws when the file is missing.
    ASSERT_TRUE(Exists("program_full.tlx"));
    EXPECT_GT(std::filesystem::file_size(Dir.Path() + "/program_full.tlx"), 0u);
    // Without this removal, the second pass could succeed on the executable left by the first.
    std::filesystem::remove(Dir.Path() + "/program_full.tlx");
  }
}

TEST_F(ProgramProcess, ErrorsInStatementsStopTheCompilation) {
  // Message holds the whole first error line, including the source line: F() in lone_result
  // follows four newlines, hence (5). In div_zero the divisor 2 - 2 must be evaluated during
  // compilation to be reported.
  const struct {
    const char* Name;
    const char* Text;
    const char* Message;
  } Cases[] = {
      {"break_outside", "PROGRAM P;\nBEGIN\n  BREAK;\nEND.\n", "break_outside.tlc(3): Error 77: Unexpected BREAK"},
      {"div_zero", "PROGRAM P;\nVAR x: INTEGER;\nBEGIN\n  x := x / (2 - 2);\nEND.\n",
       "div_zero.tlc(4): Error 53: Division by zero"},
      {"type_error", "PROGRAM P;\nVAR x: INTEGER; s: STRING(4);\nBEGIN\n  x := s;\nEND.\n",
       "type_error.tlc(4): Error 30: Incompatible types"},
      {"not_boolean", "PROGRAM P;\nVAR x: INTEGER;\nBEGIN\n  WHILE x DO x := 0;\nEND.\n",
       "not_boolean.tlc(4): Error 34: Boolean expression expected"},
      {"lone_result", "PROGRAM P;\nFUNCTION F(): INTEGER;\nBEGIN RETURN 1; END;\nBEGIN\n  F();\nEND.\n",
       "lone_result.tlc(5): Error 97: Cannot ignore expression result"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    Dir.Write(std::string(C.Name) + ".tlc", C.Text);
    ProcessResult R = Run({"-S", C.Name});
    EXPECT_EQ(R.ExitCode, 2);
    // Only the first line is compared, so follow-on errors don't matter.
    EXPECT_EQ(FirstLine(R.Err), C.Message);
    EXPECT_EQ(R.Out.find("Compiled"), std::string::npos);
    EXPECT_FALSE(Exists(std::string(C.Name) + ".tlx"));
  }
}

}  // namespace
}  // namespace tlc::test
