// Helpers of the compiler tests: a private temporary folder, running tlc as a process, and
// compiling a source inside the test process.
#pragma once
#include <string>
#include <vector>
#include "testkit/TempDir.h"

namespace tlc::test {

struct ProcessResult {
  int ExitCode = -1;
  std::string Out;  // standard output
  std::string Err;  // standard error
};

// A folder of its own under the system's temporary folder, removed with the object.
class TempDir : public testkit::TempDir {
 public:
  TempDir() : testkit::TempDir("tlctest") {}
};

// Runs the tlc program with Args in the folder Cwd and collects its output and exit code.
// A Wrapper (a program and its arguments, such as setpriv with another user) runs tlc.
ProcessResult RunTlc(const std::vector<std::string>& Args, const std::string& Cwd,
                     const std::vector<std::string>& Wrapper = {});

// The first line of a text (without its line feed).
std::string FirstLine(const std::string& Text);

// The whole content of the file at Path (empty when it cannot be read).
std::string Slurp(const std::string& Path);

// Compiles SourcePath in this process as the driver would after the command line: every
// module started, the program parsed. Returns the exit code (the compilation stops at the
// latest at the first statement, which is not translated yet). The compiler state stays
// for inspection until FinishInProcess (or the next compile).
int CompileInProcess(const std::string& SourcePath, bool QuietStderr = false);
void FinishInProcess();

}  // namespace tlc::test
