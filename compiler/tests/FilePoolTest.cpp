// The file pool: entries, code moves, the stored file table and the gathered sources.
#include <gtest/gtest.h>

#include "TlcRun.h"
#include "compiler/FilePoolTable.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "virko/memstream.h"

namespace tlc::test {
namespace {

class FilePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitNamePool();
    InitFilePool();
  }
  void TearDown() override {
    DoneFilePool();
    DoneNamePool();
  }
  TempDir Dir;
};

// Little-endian words as the file table holds them.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> Ws) {
  std::vector<uint8_t> B;
  for (uint32_t W : Ws)
    for (int I = 0; I < 4; ++I) B.push_back(static_cast<uint8_t>(W >> (8 * I)));
  return B;
}

TEST_F(FilePoolTest, StoredFileTableAndSources) {
  std::string A = Dir.Write("a.tlc", "PROGRAM A;\n");
  std::string Pack = Dir.Write("data.txt", "xyz");
  uint32_t NameA = AddName(A), NameP = AddName(Pack), NameM = AddName("mod.tli"), NamePkg = AddName("lib.tlp");
  EXPECT_EQ(FilePool.AddFile(NameA, 0), 0u);
  EXPECT_EQ(FilePool.AddPackageModule(NameM, 1234, 99, NamePkg, 5), 1u);
  EXPECT_EQ(FilePool.AddFile(NameP, -1), 2u);
  FilePool.SetEndAddr(0, 20);
  FilePool.SetEndAddr(1, 8);
  FilePool.MoveAddr(6, 2);  // code moved up by 2 from address 6: 20 -> 22, 8 -> 10; 5 stays
  EXPECT_EQ(FilePool.At(0).Size, 11u);
  uint32_t TimeA = FilePool.At(0).Time, TimeP = FilePool.At(2).Time;
  EXPECT_NE(TimeA, 0u);

  std::vector<uint8_t> Sources;
  FilePool.WriteSources(Sources, true);
  EXPECT_EQ(std::string(Sources.begin(), Sources.end()), "PROGRAM A;\nxyz");

  MemoryStream S;
  FilePool.Store(S);
  std::vector<uint8_t> Expected = Words({0, 22, TimeA, 11, 11, 0, NameA, 0,
                                         5, 10, 1234, 99, 99, 0, NameM, 1, NamePkg,
                                         0xFFFFFFFF, 0xFFFFFFFF, TimeP, 3, 3, 11, NameP, 0});
  ASSERT_EQ(S.GetSize(), Expected.size());
  EXPECT_EQ(std::vector<uint8_t>(S.GetBuf(), S.GetBuf() + S.GetSize()), Expected);

  FilePool.WriteSources(Sources, false);  // --nosources: every offset 0
  EXPECT_TRUE(Sources.empty());
  EXPECT_EQ(FilePool.At(2).Offset, 0u);
}

TEST_F(FilePoolTest, FilesThatCannotBeRead) {
  auto ErrorOf = [](auto Fn) {
    try {
      Fn();
    } catch (const CompileStop& S) {
      return S.ExitCode;
    }
    return -1;
  };
  EXPECT_EQ(ErrorOf([&] { FilePool.AddFile(AddName(Dir.Path() + "/missing.tli"), 0); }), 3);  // Fatal 5
  EXPECT_EQ(ErrorOf([&] { FilePool.AddFile(AddName(Dir.Path()), 0); }), 3);  // a folder
  std::string Gone = Dir.Write("gone.tli", "text");
  FilePool.AddFile(AddName(Gone), 0);
  std::remove(Gone.c_str());
  std::vector<uint8_t> Sources;
  EXPECT_EQ(ErrorOf([&] { FilePool.WriteSources(Sources, true); }), 3);
}

}  // namespace
}  // namespace tlc::test
