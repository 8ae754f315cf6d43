// A fresh code generator state for the code-generation tests: the five segments, the string
// constant pool, empty line index, file pool and signal table, the classic target.
#pragma once
#include <gtest/gtest.h>
#include <sys/mman.h>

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
#include "testkit/threads.h"
#include "virko/prefault.h"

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

// The warming thread started and kept busy with a large mapping of its own, so that what a
// test gives it next is still queued a while: memory freed too early is then still in its
// queue and is read after it is gone. The thread ends with the row, so that the later rows of
// the program (death tests among them, which fork) do not run beside it.
class BusyWarmingThread {
 public:
  BusyWarmingThread() {
    Started = virko::StartWarming();
    Ahead = mmap(nullptr, BUSY, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (Ahead != MAP_FAILED) virko::WarmAhead(Ahead, BUSY);
  }
  ~BusyWarmingThread() {
    if (Ahead != MAP_FAILED) {
      virko::StopWarming(Ahead, BUSY);
      munmap(Ahead, BUSY);
    }
    virko::EndWarming();
    EXPECT_TRUE(testkit::NoThreadNamed("virko-warming")) << "the warming thread lives on after its row";
  }
  BusyWarmingThread(const BusyWarmingThread&) = delete;
  BusyWarmingThread& operator=(const BusyWarmingThread&) = delete;
  bool Ready() const { return Started && Ahead != MAP_FAILED; }

 private:
  static constexpr size_t BUSY = size_t(32) << 20;
  bool Started = false;
  void* Ahead = MAP_FAILED;
};

}  // namespace tlc::test
