// Test helper: compiles a source file in this process under one option set (target and
// optimiser steps), as tlc would, so that a test can run the code on the test interpreter
// while the compiler's segments and symbol table are still there.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compiler/settings.h"

namespace tlc::test {

struct OptionSet {
  std::string Name;  // as on the command line: "defaults", "-O-", "-Oi-", with " --ng"
  const TargetDesc* Target;
  uint32_t Steps;  // OptimizeSteps
};

// Both targets, each with the default steps, with none, and with every step but one.
const std::vector<OptionSet>& EveryOptionSet();

struct CompileOutcome {
  bool Compiled = false;
  std::string Messages;  // what the compiler wrote to stderr
};

// Compiles Path under Set; when it compiled, calls WithCode before the compiler's state goes.
CompileOutcome CompileInProcess(const std::string& Path, const OptionSet& Set, const std::function<void()>& WithCode);

}  // namespace tlc::test
