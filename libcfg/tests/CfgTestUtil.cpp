/*
 * Puts test sources into one temporary folder and reads files back as raw bytes for comparison.
 */
#include "CfgTestUtil.h"

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include "testkit/TempDir.h"

namespace {

const std::string& Folder() { return testkit::ProgramDir().Path(); }

}  // namespace

std::string TempPath(const std::string& Name) { return Folder() + "/" + Name; }

std::string WriteSource(const std::string& Name, const std::string& Text) {
  std::string Path = TempPath(Name);
  // Binary mode keeps line ends as given, trunc replaces an earlier file, and Out's destructor
  // flushes before the caller opens the path.
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
  return Path;
}

std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}
