/*
 * Builds the table of option sets the tests compile under and runs one compile inside the test
 * process. The compiler's settings, segments and symbol table are state shared by the whole
 * process, so a compile clears what is left, sets up one option set, lets the callback look at the
 * result and clears again.
 */
#include "compiler/tests/optrun.h"

#include <gtest/gtest.h>

#include "compiler/driver.h"
#include "compiler/messages.h"
#include "compiler/optimizer.h"
#include "compiler/parser.h"
#include "compiler/signals.h"

namespace tlc::test {

const std::vector<OptionSet>& EveryOptionSet() {
  static const std::vector<OptionSet> Sets = [] {
    const std::pair<const char*, uint32_t> Letters[] = {
        {"f", OPT_UNCALLED},  {"j", OPT_JUMPS},      {"d", OPT_DEADCODE}, {"a", OPT_JUMPCHAINS},
        {"t", OPT_TAILMERGE}, {"i", OPT_INLINE},     {"q", OPT_COMBINED}, {"s", OPT_STRINGS},
        {"b", OPT_ZEROCMP},   {"r", OPT_RANGECHECK}, {"p", OPT_NULLINIT}, {"c", OPT_MEMCMP},
        {"m", OPT_ADDMERGE},
    };
    std::vector<OptionSet> Out;
    const std::pair<const char*, const TargetDesc*> Targets[] = {{"", &TGT_V560}, {" --ng", &TGT_NG}};
    for (const auto& [TargetName, Target] : Targets) {
      Out.push_back({std::string("defaults") + TargetName, Target, 0xFFFF});
      Out.push_back({std::string("-O-") + TargetName, Target, 0});
      // Clearing one bit of 0xFFFF leaves the other steps on. With 13 letters each target gets 15
      // sets, 30 in all.
      for (const auto& [Letter, Bit] : Letters)
        Out.push_back({std::string("-O") + Letter + "-" + TargetName, Target, 0xFFFF & ~Bit});
    }
    return Out;
  }();
  return Sets;
}

CompileOutcome CompileInProcess(const std::string& Path, const OptionSet& Set, const std::function<void()>& WithCode) {
  DoneCompiler();
  ResetSettings();
  InitIncludePath();
  Settings.SourceName = Path;
  Settings.CurrentTarget = Set.Target;
  Settings.OptimizeSteps = Set.Steps;
  CompileOutcome O;
  testing::internal::CaptureStderr();
  try {
    InitCompiler();
    ParseProgram();
    GenSignalStubs();
    OptimizeCode();
    O.Compiled = true;
  } catch (const CompileStop&) {
  }
  // The capture ends before WithCode runs, so what the callback writes to stderr stays out of
  // Messages.
  O.Messages = testing::internal::GetCapturedStderr();
  if (O.Compiled) WithCode();
  DoneCompiler();
  return O;
}

}  // namespace tlc::test
