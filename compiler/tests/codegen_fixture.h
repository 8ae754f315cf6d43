// A fresh code generator state for the code-generation tests: the five segments, the string
// constant pool, empty line index, file pool and signal table, the classic target.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "compiler/FilePoolTable.h"
#include "compiler/LineIndexTable.h"
#include "compiler/messages.h"
#include "compiler/settings.h"
#include "compiler/codemove.h"
#include "compiler/segments.h"
#include "compiler/signals.h"
#include "compiler/target_arith.h"

namespace tlc::test {

class CodeGenTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(&TGT_V560); }
  void TearDown() override {
    DoneStrConstPool();
    DoneSignalHandlers();
    DoneSegments();
    LineIndex.Clear();
    FilePool.Clear();
    ResetSettings();
    CodeAddrLimit = 2147483647;
    CodeLinks = CodeGenLinks();
  }
  // Starts over for the given target.
  void Start(const TargetDesc* Target) {
    ResetSettings();
    Settings.CurrentTarget = Target;
    InitErrors();
    LineIndex.Clear();
    FilePool.Clear();
    DoneSignalHandlers();
    InitSegments();
    InitStrConstPool();
    CodeAddrLimit = 2147483647;
  }
};

// Runs Fn, which must stop the compilation with the given message ("Error 41", "Warning 12");
// returns the text written to standard error.
struct Outcome {
  bool Stopped = false;
  int ExitCode = 0;
  std::string Stderr;
};
inline Outcome Attempt(const std::function<void()>& Fn) {
  Outcome O;
  ::testing::internal::CaptureStderr();
  try {
    Fn();
  } catch (const CompileStop& S) {
    O.Stopped = true;
    O.ExitCode = S.ExitCode;
  }
  O.Stderr = ::testing::internal::GetCapturedStderr();
  return O;
}
// "Error 41" or "Warning 12" as the message functions print them (with or without an open file).
inline bool Reports(const Outcome& O, const std::string& Word, unsigned No) {
  return O.Stderr.find(Word + " " + std::to_string(No) + ":") != std::string::npos ||
         O.Stderr.find(Word + " #" + std::to_string(No) + ":") != std::string::npos;
}

}  // namespace tlc::test
