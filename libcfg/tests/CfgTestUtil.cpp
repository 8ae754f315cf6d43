#include "CfgTestUtil.h"

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

struct TempFolder {
  std::string Path;
  TempFolder() {
    char Name[] = "/tmp/cfgtest-XXXXXX";
    if (!mkdtemp(Name)) throw std::runtime_error("mkdtemp");
    Path = Name;
  }
  ~TempFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
};

const std::string& Folder() {
  static TempFolder F;
  return F.Path;
}

}  // namespace

std::string TempPath(const std::string& Name) { return Folder() + "/" + Name; }

std::string WriteSource(const std::string& Name, const std::string& Text) {
  std::string Path = TempPath(Name);
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Text;
  return Path;
}

std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}
