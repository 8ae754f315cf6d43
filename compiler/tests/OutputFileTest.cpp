// The outputs of one compilation go in place together: held until all are ready, then
// replaced (the one held last last); a failure while they are put in place names what was
// written and what was not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TlcRun.h"
#include "codegen_fixture.h"
#include "compiler/OutputFile.h"

namespace tlc::test {
namespace {

// A finished output of Text for Target, held for PlaceOutputs.
void Hold(const std::string& Target, const std::string& Text, unsigned FatalNo) {
  auto Out = std::make_unique<OutputFile>(Target);
  ASSERT_TRUE(Out->Create()) << Target;
  std::ofstream(Out->TempName(), std::ios::binary) << Text;
  ASSERT_TRUE(Out->Finish());
  HoldOutput(std::move(Out), FatalNo);
}

TEST(HeldOutputs, ReplacedOnlyWhenPlacedAndAFailureNamesWhatWasWritten) {
  TempDir Dir;
  const std::string Tla = Dir.Path() + "/p.tla", Tll = Dir.Path() + "/p.tll", Tlx = Dir.Path() + "/p.tlx";
  for (const std::string& P : {Tla, Tll, Tlx}) Dir.Write(std::filesystem::path(P).filename(), "old");
  Hold(Tla, "new tla", 8);
  Hold(Tll, "new tll", 8);
  Hold(Tlx, "new tlx", 2);
  for (const std::string& P : {Tla, Tll, Tlx}) EXPECT_EQ(Slurp(P), "old") << "nothing replaced before the end";
  DropOutputs();
  for (const std::string& P : {Tla, Tll, Tlx}) EXPECT_EQ(Slurp(P), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 3) << "no temporary file left";

  // The executable's name becomes a folder after its output was made: the listings went in
  // place before it, and the message says so.
  Hold(Tla, "new tla", 8);
  Hold(Tll, "new tll", 8);
  Hold(Tlx, "new tlx", 2);
  std::filesystem::remove(Tlx);
  std::filesystem::create_directory(Tlx);
  Dir.Write("p.tlx/in", "x");
  Outcome O = Attempt([] { PlaceOutputs(); });
  EXPECT_EQ(O.ExitCode, 3);
  EXPECT_EQ(O.Stderr, "*** Fatal error #2: Cannot open output file (" + Tlx + "): Is a directory\n" +
                          "Written: " + Tla + ", " + Tll + "; not written, the old files stay: " + Tlx + "\n");
  EXPECT_EQ(Slurp(Tla), "new tla");
  EXPECT_EQ(Slurp(Tll), "new tll");
  EXPECT_TRUE(std::filesystem::is_directory(Tlx));
  DropOutputs();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 3) << "no temporary file left";

  // All ready and nothing in the way: all replaced.
  std::filesystem::remove_all(Tlx);
  Hold(Tla, "tla 3", 8);
  Hold(Tll, "tll 3", 8);
  Hold(Tlx, "tlx 3", 2);
  PlaceOutputs();
  EXPECT_EQ(Slurp(Tla), "tla 3");
  EXPECT_EQ(Slurp(Tll), "tll 3");
  EXPECT_EQ(Slurp(Tlx), "tlx 3");
}

}  // namespace
}  // namespace tlc::test
