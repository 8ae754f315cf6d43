// The file pool: entries, code moves, the stored file table and the gathered sources.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "TlcRun.h"
#include "compiler/FilePoolTable.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "virko/memstream.h"
#include "virko/zfilter.h"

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

// A text of many lines that zlib shrinks well, longer than one read block.
std::string LongText() {
  std::string T;
  for (int I = 0; T.size() < 150000; ++I) T += "  Value" + std::to_string(I % 613) + " := Value * 3 + " + std::to_string(I % 7) + ";\n";
  return T;
}

// Inflates a section that ends with a sync flush (no final block) into Size bytes.
std::vector<uint8_t> Inflate(MemoryStream& M, size_t Size) {
  std::vector<uint8_t> Out(Size + 1);
  z_stream Z{};
  EXPECT_EQ(inflateInit(&Z), Z_OK);
  Z.next_in = M.GetBuf();
  Z.avail_in = M.GetSize();
  Z.next_out = Out.data();
  Z.avail_out = static_cast<uInt>(Out.size());
  inflate(&Z, Z_SYNC_FLUSH);
  EXPECT_EQ(Z.avail_in, 0u);
  Out.resize(Out.size() - Z.avail_out);
  inflateEnd(&Z);
  return Out;
}

TEST_F(FilePoolTest, SourcesDeflatedAsTheFilesAreAdded) {
  std::string A = Dir.Write("a.tlc", LongText()), B = Dir.Write("b.tli", "short\n"), E = Dir.Write("e.tli", "");
  // The main source and a package module are in the pool before the start: read from there.
  FilePool.AddFile(AddName(A), 0);
  FilePool.AddPackageModule(AddName("mod.tli"), 1234, 99, AddName("lib.tlp"), 5);
  FilePool.StartDeflatingSources(Z_DEFAULT_COMPRESSION);
  FilePool.AddFile(AddName(B), 7);
  FilePool.AddFile(AddName(E), -1);
  FilePool.AddFile(AddName(A), 9);  // included twice: packed twice
  uint32_t Raw = 0;
  std::unique_ptr<MemoryStream> Deflated = FilePool.TakeDeflatedSources(Raw);
  ASSERT_TRUE(Deflated);
  std::vector<FileEntry> Ahead;
  for (size_t I = 0; I < FilePool.Count(); ++I) Ahead.push_back(FilePool.At(I));

  // The ordinary way, from the same files: the same offsets and sizes, the same text.
  std::vector<uint8_t> Sources;
  FilePool.WriteSources(Sources, true);
  ASSERT_EQ(Raw, Sources.size());
  for (size_t I = 0; I < FilePool.Count(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Ahead[I].Offset, FilePool.At(I).Offset);
    EXPECT_EQ(Ahead[I].Size, FilePool.At(I).Size);
    EXPECT_EQ(Ahead[I].OrigSize, FilePool.At(I).OrigSize);
  }
  EXPECT_EQ(Ahead[4].Offset, Ahead[0].Size + 6);
  EXPECT_EQ(Inflate(*Deflated, Raw), Sources);

  // And the bytes are those of one deflate over the whole text.
  MemoryStream Whole(65536);
  {
    StreamFilter F(&Whole, nullptr, new ZCompressPlugin(Z_DEFAULT_COMPRESSION, 8192));
    F.Write(Sources.data(), static_cast<uint32_t>(Sources.size()));
    F.Flush();
  }
  ASSERT_EQ(Whole.GetSize(), Deflated->GetSize());
  EXPECT_EQ(std::memcmp(Whole.GetBuf(), Deflated->GetBuf(), Whole.GetSize()), 0);
}

// When the texts cannot all be deflated ahead, or it gains nothing, there is no section and
// the entries are untouched: the ordinary way makes it.
TEST_F(FilePoolTest, SourcesNotDeflatedAheadAreLeftToTheOrdinaryWay) {
  std::mt19937 Rng(5);
  std::string NoiseText(100000, ' ');
  for (char& C : NoiseText) C = static_cast<char>(Rng());
  const std::string Text = Dir.Write("t.tlc", LongText()), Noise = Dir.Write("n.tlc", NoiseText);
  struct Case {
    const char* What;
    int Level;
    std::string File;
  };
  const Case Cases[] = {
      {"level 0 stores in blocks that follow the pieces", 0, Text},
      {"a text that does not shrink", 9, Noise},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    FilePool.Clear();
    FilePool.StartDeflatingSources(C.Level);
    FilePool.AddFile(AddName(C.File), 0);
    uint32_t Raw = 0;
    EXPECT_FALSE(FilePool.TakeDeflatedSources(Raw));
    EXPECT_EQ(FilePool.At(0).Offset, 0u);
  }
  // Stopped half-way (a compilation that ended with an error): nothing is left running.
  FilePool.Clear();
  FilePool.StartDeflatingSources(1);
  FilePool.AddFile(AddName(Text), 0);
  FilePool.StopDeflatingSources();
  uint32_t Raw = 0;
  EXPECT_FALSE(FilePool.TakeDeflatedSources(Raw));
}

}  // namespace
}  // namespace tlc::test
