// The compiler place of a TALIX version (talix.N/tlc beside the programs) run
// through links to it, as a site puts one on its PATH or in a project: the
// compiler beside the launcher's own file is found and compiles, whatever
// the link's folder holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TlcRun.h"

namespace tlc::test {
namespace {

namespace fs = std::filesystem;

TEST(CompilerPlace, CompilesWhenRunThroughALink)
{
  // The build tree's place of version 7, beside the built tlc.
  const fs::path Place = fs::path(TLC_PATH).parent_path() / "talix.7" / "tlc";
  ASSERT_TRUE(fs::exists(Place));
  TempDir Dir;
  const fs::path Root = Dir.Path();
  fs::create_directories(Root / "links" / "deeper");
  fs::create_directories(Root / "work");
  // A relative link, an absolute one, a link to a link in another folder.
  fs::create_symlink(fs::relative(Place, Root / "links"), Root / "links" / "relative");
  fs::create_symlink(Place, Root / "links" / "absolute");
  fs::create_symlink("../relative", Root / "links" / "deeper" / "chained");
  {
    std::ofstream F(Root / "work" / "small.tlc");
    F << "PROGRAM Small;\nCONFIG VERSION = $62333031;\nVAR x: INTEGER;\nBEGIN\n  x := 1;\nEND.\n";
  }
  const struct {
    const char* What;
    std::string Run;  // as the shell is given it, from the working folder
  } Cases[] = {
      {"relative link by its full name", (Root / "links" / "relative").string()},
      {"relative link by a relative name", "../links/relative"},
      {"absolute link", (Root / "links" / "absolute").string()},
      {"link to a link", (Root / "links" / "deeper" / "chained").string()},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    fs::remove(Root / "work" / "small.tlx");
    // sh runs the link by the name it is given, which the launcher sees as
    // $0, and drops the tlc that RunTlc adds.
    ProcessResult R = RunTlc({"small.tlc"}, (Root / "work").string(),
                             {"/bin/sh", "-c", "shift; exec '" + C.Run + "' \"$@\"", "sh"});
    EXPECT_EQ(R.ExitCode, 0) << R.Out << R.Err;
    EXPECT_EQ(Slurp((Root / "work" / "small.tlx").string()).substr(0, 4), "TLX!") << R.Out << R.Err;
  }
}

}  // namespace
}  // namespace tlc::test
