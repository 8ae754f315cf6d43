// The TLX writer: the bytes of small executables against values worked out by hand from the
// format, the section codings against independent decoders written here, and the files read
// back through libtlx.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TlcRun.h"
#include "codegen_fixture.h"
#include "compiler/namepool.h"
#include "compiler/OutputFile.h"
#include "compiler/tlxwriter.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "libtlx/libtlx.h"
#include "virko/huffman.h"
#include "virko/memstream.h"

namespace tlc::test {
namespace {

std::vector<uint8_t> ReadAll(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(F), {});
}

uint32_t W(const std::vector<uint8_t>& B, size_t Off) {
  return uint32_t(B.at(Off)) | uint32_t(B.at(Off + 1)) << 8 | uint32_t(B.at(Off + 2)) << 16 |
         uint32_t(B.at(Off + 3)) << 24;
}
uint32_t HW(const std::vector<uint8_t>& B, unsigned Word) { return W(B, Word * 4); }

std::vector<uint8_t> Bytes(const MemoryStream& Cm) {
  auto& M = const_cast<MemoryStream&>(Cm);
  return std::vector<uint8_t>(M.GetBuf(), M.GetBuf() + M.GetSize());
}

// ---- An independent reader of the prefix code of methods 1 and 2 ----
class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& B, size_t From = 0, size_t To = SIZE_MAX)
      : B(B), Pos(From * 8), End(std::min(To, B.size()) * 8) {}
  uint32_t Bits(unsigned N) {
    uint32_t V = 0;
    for (unsigned I = 0; I < N; ++I) {
      if (Pos >= End) throw std::runtime_error("read past the section");
      V |= uint32_t((B[Pos / 8] >> (Pos % 8)) & 1) << I;
      ++Pos;
    }
    return V;
  }
  uint32_t Number() {
    // The prefix bits in the order they were written.
    if (Bits(1) == 0) return Bits(1) == 0 ? Bits(5) : Bits(9);
    uint32_t B2 = Bits(1), B3 = Bits(1);
    if (B2 == 0) return B3 == 0 ? Bits(13) : Bits(17);
    if (B3 == 0) return 0xFFFFFFF0u | Bits(4);
    return Bits(32);
  }
  size_t BitPos() const { return Pos; }

 private:
  const std::vector<uint8_t>& B;
  size_t Pos, End;
};

std::vector<uint32_t> DecodeRuns(const std::vector<uint8_t>& B, size_t From, size_t To, size_t Words) {
  BitReader R(B, From, To);
  std::vector<uint32_t> Out;
  while (Out.size() < Words) {
    uint32_t C = R.Number() + 1;
    if (R.Bits(1)) Out.insert(Out.end(), C, R.Number());
    else
      for (uint32_t I = 0; I < C; ++I) Out.push_back(R.Number());
  }
  return Out;
}

std::vector<uint32_t> DecodeWords(const std::vector<uint8_t>& B, size_t From, size_t To, size_t Words) {
  BitReader R(B, From, To);
  std::vector<uint32_t> Out;
  while (Out.size() < Words) Out.push_back(R.Number());
  return Out;
}

// zlib data ended by a sync flush, inflated with zlib itself until Size bytes are out.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& B, size_t From, size_t Stored, size_t Size) {
  std::vector<uint8_t> Out(Size);
  z_stream Z{};
  EXPECT_EQ(inflateInit(&Z), Z_OK);
  Z.next_in = const_cast<Bytef*>(B.data() + From);
  Z.avail_in = static_cast<uInt>(Stored);
  Z.next_out = Out.data();
  Z.avail_out = static_cast<uInt>(Size);
  int R = inflate(&Z, Z_SYNC_FLUSH);
  EXPECT_TRUE(R == Z_OK || R == Z_STREAM_END) << R;
  EXPECT_EQ(Z.avail_out, 0u);
  EXPECT_EQ(Z.avail_in, 0u) << "bytes left behind the section's data";
  inflateEnd(&Z);
  return Out;
}

std::vector<uint8_t> Encoded(uint32_t V) {
  MemoryStream M;
  EncodeNumber(M, V);
  M.FlushBits();
  return Bytes(M);
}

// ---- The number code and the methods on their own ----

TEST(TLXCoding, EncodeNumberBitPatternsWorkedOutByHand) {
  // Prefix first (value bit 0 first), then the payload, least significant bit first.
  struct Case {
    uint32_t V;
    std::vector<uint8_t> Want;
  } Cases[] = {
      {31, {0x7C}},                            // 0,0 + 11111: 7 bits
      {32, {0x82, 0x00}},                      // 0,1 + 9 bits of 32: 11 bits
      {0xFFFFFFFF, {0x7B}},                    // 1,1,0 + 1111: 7 bits
      {0x20000, {0x07, 0x00, 0x10, 0x00, 0x00}},  // 1,1,1 + 32 bits: 35 bits
      {512, {0x01, 0x10}},                     // 1,0,0 + 13 bits of 512
      {8192, {0x05, 0x00, 0x01}},              // 1,0,1 + 17 bits of 8192
      {0xFFFFFFEF, {0x7F, 0xFF, 0xFF, 0xFF, 0x07}},  // -17 is no short negative: 1,1,1 + 32 bits
  };
  for (const Case& C : Cases) EXPECT_EQ(Encoded(C.V), C.Want) << std::hex << C.V;
}

TEST(TLXCoding, NumbersReadBackAtEveryBoundary) {
  const uint32_t Values[] = {0, 1, 31, 32, 511, 512, 8191, 8192, 0x1FFFF, 0x20000, 0xFFFFFFEF,
                             0xFFFFFFF0, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000};
  MemoryStream M;
  for (uint32_t V : Values) EncodeNumber(M, V);
  M.FlushBits();
  std::vector<uint8_t> B = Bytes(M);
  BitReader R(B);
  for (uint32_t V : Values) EXPECT_EQ(R.Number(), V);
}

TEST(TLXCoding, MethodOneRunsAndLiteralsWorkedOutByHand) {
  // 5,5,5,7,8,8: run of three 5s, literal block of one 7, run of two 8s.
  const uint32_t Words[] = {5, 5, 5, 7, 8, 8};
  MemoryStream M;
  EXPECT_EQ(Compress(Words, sizeof Words, M, 1), 6u);
  EXPECT_EQ(Bytes(M), (std::vector<uint8_t>{0x88, 0x14, 0x00, 0x0E, 0x21, 0x08}));
}

TEST(TLXCoding, MethodTwoJoinsBitsAlreadyPendingInTheStream) {
  // 5 is 0,0 + 5 bits; 600 is 1,0,0 + 13 bits. Behind three pending bits (1,0,0) the
  // words go on in the same byte; on a fresh stream they start one.
  const uint32_t Words[] = {5, 600};
  struct Case {
    uint32_t Pending, PendingBits;
    std::vector<uint8_t> Want;
  } Cases[] = {
      {0, 0, {0x94, 0x60, 0x09}},        // 20 | 4801 << 7: 23 bits
      {1, 3, {0xA1, 0x04, 0x4B, 0x00}},  // 1 | 20 << 3 | 4801 << 10: 26 bits
  };
  for (const Case& C : Cases) {
    MemoryStream M;
    if (C.PendingBits) M.WriteBits(C.Pending, C.PendingBits);
    EXPECT_EQ(Compress(Words, sizeof Words, M, 2), C.Want.size());
    EXPECT_EQ(Bytes(M), C.Want) << C.PendingBits;
  }
}

TEST(TLXCoding, MethodOneBlockShapes) {
  // Count-1, kind bit and values, read with the independent reader.
  struct Case {
    std::vector<uint32_t> Words;
    std::vector<std::pair<bool, uint32_t>> Blocks;  // {run?, count}
  } Cases[] = {
      {{9}, {{false, 1}}},
      {{1, 2}, {{false, 2}}},
      {{1, 2, 3, 3}, {{false, 2}, {true, 2}}},
      {{4, 4, 4, 4}, {{true, 4}}},
      {{1, 1, 2, 2, 3}, {{true, 2}, {true, 2}, {false, 1}}},
  };
  for (const Case& C : Cases) {
    MemoryStream M;
    ASSERT_LT(Compress(C.Words.data(), uint32_t(C.Words.size() * 4), M, 1), C.Words.size() * 4);
    std::vector<uint8_t> B = Bytes(M);
    BitReader R(B);
    for (auto [Run, Count] : C.Blocks) {
      EXPECT_EQ(R.Number() + 1, Count);
      EXPECT_EQ(R.Bits(1) == 1, Run);
      for (uint32_t I = 0; I < (Run ? 1 : Count); ++I) R.Number();
    }
    EXPECT_EQ((R.BitPos() + 7) / 8, B.size()) << "nothing but the blocks";
  }
}

TEST(TLXCoding, EveryMethodRoundTripsOrFallsBackToRaw) {
  std::mt19937 Rng(17);
  for (int Round = 0; Round < 60; ++Round) {
    // Word data with runs and small values (as code and data look), sometimes pure noise;
    // the last rounds long enough for the coder's buffer to fill several times.
    size_t N = Round < 55 ? Rng() % 300 + 1 : 3000 + Rng() % 6000;
    std::vector<uint32_t> Words(N);
    for (size_t I = 0; I < N; ++I) {
      switch (Rng() % 4) {
        case 0: Words[I] = I ? Words[I - 1] : 0; break;
        case 1: Words[I] = Rng() % 40; break;
        case 2: Words[I] = Round % 3 == 0 ? Rng() : Rng() % 5000; break;
        default: Words[I] = 0xFFFFFFFF - Rng() % 20; break;
      }
    }
    const uint32_t Size = uint32_t(N * 4);
    for (unsigned Method = 0; Method <= 4; ++Method) {
      MemoryStream M;
      M.Write("pre", 3);  // sections do not start at 0
      uint32_t Stored = Compress(Words.data(), Size, M, Method);
      std::vector<uint8_t> B = Bytes(M);
      ASSERT_EQ(B.size(), 3 + Stored);
      if (Stored == Size) {
        EXPECT_EQ(std::memcmp(B.data() + 3, Words.data(), Size), 0) << "raw fallback, method " << Method;
        continue;
      }
      EXPECT_LT(Stored, Size);
      std::vector<uint32_t> Back;
      if (Method == 1) Back = DecodeRuns(B, 3, B.size(), N);
      else if (Method == 2) Back = DecodeWords(B, 3, B.size(), N);
      else if (Method == 4) {
        std::vector<uint8_t> Raw = Inflate(B, 3, Stored, Size);
        Back.resize(N);
        std::memcpy(Back.data(), Raw.data(), Size);
      } else {
        continue;  // method 3 is read back below through the foundation's decoder
      }
      EXPECT_EQ(Back, Words) << "method " << Method << " round " << Round;
    }
  }
}

TEST(TLXCoding, MethodThreeHuffmanAndItsRawCases) {
  std::string Text;
  for (int I = 0; I < 50; ++I) Text += "PROGRAM demo; VAR i : INTEGER; BEGIN i := i + 1; END.\n";
  MemoryStream M;
  uint32_t Stored = Compress(Text.data(), uint32_t(Text.size()), M, 3);
  ASSERT_LT(Stored, Text.size());
  M.Seek(0);
  HuffmanTree Tree(256);
  Tree.Load(M);
  Tree.MakeTree();
  std::string Back;
  for (size_t I = 0; I < Text.size(); ++I) Back += char(Tree.Decode(M));
  EXPECT_EQ(Back, Text);

  // One byte value has no code of its own: stored raw, not a failed check.
  std::string Same(400, 'x');
  MemoryStream M2;
  EXPECT_EQ(Compress(Same.data(), uint32_t(Same.size()), M2, 3), Same.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(M2.GetBuf()), M2.GetSize()), Same);
}

TEST(TLXCoding, RawFallbackCutsTheCodedBytes) {
  // Noise does not shrink: the section is the raw bytes and nothing of the attempt remains.
  std::mt19937 Rng(3);
  std::vector<uint32_t> Noise(64);
  for (auto& V : Noise) V = Rng();
  for (unsigned Method = 1; Method <= 4; ++Method) {
    MemoryStream M;
    EXPECT_EQ(Compress(Noise.data(), 256, M, Method), 256u) << Method;
    EXPECT_EQ(M.GetSize(), 256u);
    EXPECT_EQ(std::memcmp(M.GetBuf(), Noise.data(), 256), 0);
  }
  MemoryStream Empty;
  EXPECT_EQ(Compress(Noise.data(), 0, Empty, 4), 0u);
  EXPECT_EQ(Empty.GetSize(), 0u);
}

// ---- Whole executables ----

constexpr uint32_t SOURCE_TIME = 1000000000;  // 2001-09-09, set on the fixture files

class TLXFileTest : public CodeGenTest {
 protected:
  void SetUp() override {
    CodeGenTest::SetUp();
    InitNamePool();
    Settings.OutputBase = Dir.Path() + "/prog";
  }
  void TearDown() override {
    DoneNamePool();
    CodeGenTest::TearDown();
  }
  std::string Source(const std::string& Name, const std::string& Text) {
    std::string P = Dir.Write(Name, Text);
    struct utimbuf T{SOURCE_TIME, SOURCE_TIME};
    utime(P.c_str(), &T);
    return P;
  }
  // ENTER #0; I32LOAD #5; HALT at 0 with lines 2 and 3 of one source file.
  void SmallProgram(const std::string& SrcPath) {
    uint32_t F = FilePool.AddFile(AddName(SrcPath), 0);
    LineIndex.Add(0, 2, F);
    GenOPCInt(OP_ENTER, 0);
    LineIndex.Add(CodeEnd(), 3, F);
    GenOPCInt(OP_I32LOAD + MODE_IMM, 5);
    GenOPC(OP_HALT);
    FilePool.SetEndAddr(F, int32_t(CodeEnd()));
    // Two words of data, the first in the place of the reserved word 0.
    const uint32_t Data[] = {0x41424344, 7};
    DataSeg->Alloc(1);
    DataSeg->Put(0, Data, 2);
  }
  std::vector<uint8_t> Write() {
    WriteTLXFile();
    PlaceOutputs();
    return ReadAll(Settings.OutputBase + ".tlx");
  }
  TempDir Dir;
};

TEST_F(TLXFileTest, UncompressedBytesWorkedOutByHand) {
  const std::string Text = "PROGRAM p;\nBEGIN\nEND.\n";
  std::string Src = Source("prog.tlc", Text);
  SmallProgram(Src);
  Settings.CompressCode = Settings.CompressData = Settings.CompressMisc = Settings.CompressSources = false;
  std::vector<uint8_t> B = Write();

  const uint32_t P = uint32_t(Src.size() + 1);  // the string pool: the one name and its NUL
  const uint32_t S = uint32_t(Text.size());
  ASSERT_EQ(B.size(), 192 + 8 + 20 + P + 24 + S + 32);
  EXPECT_EQ(std::string(B.begin(), B.begin() + 8), "TLX!103b");
  const uint32_t Want[48] = {
      0x21584C54, 0x62333031, 1,          // magic, version, flags: V560, all methods 0
      200, 5, 20,                         // code after the 8 data bytes: 5 words
      192, 2, 8,                          // data
      4096, 2048, 0,                      // stacks and heap
      0, 0, 0, 0, 0, 0,                   // CONST, RAMPER, ROMPER all empty
      220 + P, 24, 24,                    // line info: two records
      244 + P + S, 32, 32,                // file table: one entry of 8 words
      244 + P, S, S,                      // sources
      220, P, P,                          // string pool
      0, 0,                               // entry, no signal handlers
  };
  for (unsigned I = 0; I < 32; ++I) EXPECT_EQ(HW(B, I), Want[I]) << "header word " << I;
  for (unsigned I = 32; I < 48; ++I) EXPECT_EQ(HW(B, I), 0xFFFFFFFFu) << "header word " << I;
  // Data, then code: opcode 84 = ENTER #, 111 = I32LOAD #, 394 = HALT.
  const uint32_t Words[] = {0x41424344, 7, 84, 0, 111, 5, 394};
  for (unsigned I = 0; I < 7; ++I) EXPECT_EQ(W(B, 192 + 4 * I), Words[I]) << I;
  EXPECT_EQ(std::string(B.begin() + 220, B.begin() + 220 + P), Src + '\0');
  const uint32_t Lines[] = {0, 2, 0, 2, 3, 0};
  for (unsigned I = 0; I < 6; ++I) EXPECT_EQ(W(B, 220 + P + 4 * I), Lines[I]);
  EXPECT_EQ(std::string(B.begin() + 244 + P, B.begin() + 244 + P + S), Text);
  // StartAddr, EndAddr, Time, Size, OrigSize, Offset, Name, Flags.
  const uint32_t Entry[] = {0, 5, SOURCE_TIME, S, S, 0, 0, 0};
  for (unsigned I = 0; I < 8; ++I) EXPECT_EQ(W(B, 244 + P + S + 4 * I), Entry[I]) << "file entry word " << I;
}

TEST_F(TLXFileTest, DefaultMethodsOfTheClassicTarget) {
  std::string Text;
  for (int I = 0; I < 40; ++I) Text += "  i := i + 1;  { the same line again and again }\n";
  std::string Src = Source("prog.tlc", Text);
  SmallProgram(Src);
  DataSeg->Free(2);
  const uint32_t Data[] = {5, 5, 5, 7, 8, 8};
  DataSeg->Append(Data, 6);
  std::vector<uint8_t> B = Write();
  const uint32_t Flags = HW(B, 2);
  EXPECT_EQ(Flags & 0x3FFF, 1u);
  EXPECT_EQ(Flags >> 29, 1u) << "data: method 1";
  EXPECT_EQ((Flags >> 26) & 7, 2u) << "code: method 2";
  EXPECT_EQ((Flags >> 23) & 7, 4u) << "sources: zlib";
  // Data section: the hand-worked method 1 bytes at offset 192.
  EXPECT_EQ(HW(B, 6), 192u);
  EXPECT_EQ(HW(B, 7), 6u);
  EXPECT_EQ(HW(B, 8), 6u);
  EXPECT_EQ(std::vector<uint8_t>(B.begin() + 192, B.begin() + 198),
            (std::vector<uint8_t>{0x88, 0x14, 0x00, 0x0E, 0x21, 0x08}));
  // Code: method 2 read back by the independent reader; 11+7+11+7+11 bits = 6 bytes.
  EXPECT_EQ(HW(B, 3), 198u);
  EXPECT_EQ(HW(B, 5), 6u);
  EXPECT_EQ(DecodeWords(B, 198, 204, 5), (std::vector<uint32_t>{84, 0, 111, 5, 394}));
  // Sections follow each other without gaps, in the order of the format.
  EXPECT_EQ(HW(B, 27), 204u);
  EXPECT_EQ(HW(B, 18), HW(B, 27) + HW(B, 29));
  EXPECT_EQ(HW(B, 24), HW(B, 18) + HW(B, 20));
  EXPECT_EQ(HW(B, 21), HW(B, 24) + HW(B, 26));
  EXPECT_EQ(B.size(), HW(B, 21) + HW(B, 23));
  std::vector<uint8_t> Sources = Inflate(B, HW(B, 24), HW(B, 26), HW(B, 25));
  EXPECT_EQ(std::string(Sources.begin(), Sources.end()), Text);
  // Each misc section: zlib when it saved bytes, else stored raw with method 0.
  struct Sec {
    unsigned Off, Size, Stored, Shift;
  } Misc[] = {{27, 28, 29, 20}, {18, 19, 20, 17}, {21, 22, 23, 14}};
  for (const Sec& M : Misc) {
    unsigned Method = (Flags >> M.Shift) & 7;
    if (Method == 0) EXPECT_EQ(HW(B, M.Stored), HW(B, M.Size));
    else {
      EXPECT_EQ(Method, 4u);
      Inflate(B, HW(B, M.Off), HW(B, M.Stored), HW(B, M.Size));
    }
  }
}

TEST_F(TLXFileTest, NoSourcesPackFilesPackageModulesAndSignals) {
  std::string Src = Source("prog.tlc", "PROGRAM p;\n");
  std::string Packed = Source("notes.txt", "notes\n");
  SmallProgram(Src);
  FilePool.AddFile(AddName(Packed), -1);
  uint32_t ModName = AddName("mod.tli");
  uint32_t PkgName = AddName("lib.tlp");
  FilePool.AddPackageModule(ModName, 77, 1234, PkgName, 3);
  SetSignalEntry(2, 5);
  Settings.CompressCode = Settings.CompressData = Settings.CompressMisc = Settings.CompressSources = false;
  Settings.RestartOnError = true;
  Settings.MainStackSize = 100;
  Settings.HeapSize = 9;

  // With sources: the PACK file's text follows the source, the module has none.
  std::vector<uint8_t> B = Write();
  EXPECT_EQ(HW(B, 2), 1u | 4u);
  EXPECT_EQ(HW(B, 9), 100u);
  EXPECT_EQ(HW(B, 11), 9u);
  EXPECT_EQ(HW(B, 31), 1u << 2);
  EXPECT_EQ(HW(B, 34), 5u);
  EXPECT_EQ(HW(B, 33), 0xFFFFFFFFu);
  EXPECT_EQ(HW(B, 25), 11u + 6u);
  EXPECT_EQ(std::string(B.begin() + HW(B, 24), B.begin() + HW(B, 24) + 17), "PROGRAM p;\nnotes\n");
  size_t T = HW(B, 21);
  ASSERT_EQ(HW(B, 22), (8 + 8 + 9) * 4u);
  EXPECT_EQ(W(B, T + 32), 0xFFFFFFFFu) << "PACK file: StartAddr -1";
  EXPECT_EQ(W(B, T + 36), 0xFFFFFFFFu) << "PACK file: EndAddr -1";
  EXPECT_EQ(W(B, T + 32 + 20), 11u) << "PACK file: Offset behind the source";
  const uint32_t Module[] = {3, 3, 77, 1234, 1234, 0, ModName, 1, PkgName};
  for (unsigned I = 0; I < 9; ++I) EXPECT_EQ(W(B, T + 64 + 4 * I), Module[I]) << "module word " << I;

  // Without: flag bit 1, no sources section, every Offset 0, every file still listed.
  Settings.PackSources = false;
  B = Write();
  EXPECT_EQ(HW(B, 2) & 2, 2u);
  EXPECT_EQ(HW(B, 25), 0u);
  EXPECT_EQ(HW(B, 26), 0u);
  EXPECT_EQ(HW(B, 24), HW(B, 21));
  T = HW(B, 21);
  EXPECT_EQ(HW(B, 22), (8 + 8 + 9) * 4u);
  EXPECT_EQ(W(B, T + 32 + 20), 0u);
}

TEST_F(TLXFileTest, ReadsBackThroughLibtlx) {
  std::string Text;
  for (int I = 1; I <= 30; ++I) Text += "line " + std::to_string(I) + " of the main source\n";
  std::string Src = Source("prog.tlc", Text);
  std::string Inc = Source("part.tli", "an include\r\nwith CRLF\r\n\x1a");
  uint32_t F0 = FilePool.AddFile(AddName(Src), 0);
  for (uint32_t L = 1; L <= 10; ++L) {
    LineIndex.Add(CodeEnd(), L, F0);
    GenOPCInt(OP_I32LOAD + MODE_IMM, int32_t(L));
  }
  uint32_t F1 = FilePool.AddFile(AddName(Inc), int32_t(CodeEnd()));
  LineIndex.Add(CodeEnd(), 2, F1);
  GenOPC(OP_HALT);
  FilePool.SetEndAddr(F1, int32_t(CodeEnd()));
  LineIndex.Add(CodeEnd(), 11, F0);
  GenOPC(OP_HALT);
  FilePool.SetEndAddr(F0, int32_t(CodeEnd()));
  uint32_t ModName = AddName("mod.tli");
  FilePool.AddPackageModule(ModName, 77, 1234, AddName("lib.tlp"), 3);

  for (bool Compressed : {false, true}) {
    for (const TargetDesc* Target : {&TGT_V560, &TGT_NG}) {
      SCOPED_TRACE(std::string(Target->Name) + (Compressed ? " compressed" : " raw"));
      Settings.CurrentTarget = Target;
      Settings.CompressCode = Settings.CompressData = Settings.CompressMisc = Settings.CompressSources =
          Compressed;
      WriteTLXFile();
      PlaceOutputs();
      std::string Path = Settings.OutputBase + ".tlx";
      ASSERT_EQ(TLXInit(nullptr), TLX_OK);
      ASSERT_EQ(TLXLoad(Path.c_str()), TLX_OK);
      TLXFileList* L = nullptr;
      ASSERT_EQ(TLXGetFileList(&L), TLX_OK);
      ASSERT_EQ(L->Count, 3u);
      EXPECT_EQ(L->SourcesPresent, 1u);
      EXPECT_STREQ(L->List[0]->Name, Src.c_str());
      EXPECT_STREQ(L->List[1]->Name, Inc.c_str());
      EXPECT_EQ(L->List[1]->Time, SOURCE_TIME);
      EXPECT_EQ(L->List[2]->IsSource, 0u);
      for (uint32_t I = 0; I < 2; ++I) {
        std::string Out = Dir.Path() + "/unpacked" + std::to_string(I);
        ASSERT_EQ(TLXUnpackFile(L, I, Out.c_str()), TLX_OK);
        EXPECT_EQ(ReadAll(Out), ReadAll(I == 0 ? Src : Inc)) << "file " << I;
      }
      // Every instruction maps to the line that produced it.
      uint32_t R[2];
      for (uint32_t L1 = 1; L1 <= 10; ++L1) {
        ASSERT_EQ(TLXFindAddr(L, (L1 - 1) * 2 + 1, R), TLX_OK);
        EXPECT_EQ(R[0], F0);
        EXPECT_EQ(R[1], L1);
      }
      ASSERT_EQ(TLXFindAddr(L, 20, R), TLX_OK);
      EXPECT_EQ(R[0], F1);
      EXPECT_EQ(R[1], 2u);
      ASSERT_EQ(TLXFindAddr(L, 21, R), TLX_OK);
      EXPECT_EQ(R[0], F0);
      EXPECT_EQ(R[1], 11u);
      TLXFreeFileList(L);
      TLXFree();
      TLXDone();
    }
  }
}

TEST_F(TLXFileTest, SameInputGivesTheSameBytes) {
  std::string Src = Source("prog.tlc", "PROGRAM p;\nBEGIN\nEND.\n");
  SmallProgram(Src);
  std::vector<uint8_t> A = Write();
  std::vector<uint8_t> B = Write();
  EXPECT_EQ(A, B);
  Settings.CurrentTarget = &TGT_NG;
  EXPECT_EQ(Write(), Write());
}

// The sources deflated while the files are added, and the line info and the code compressed
// once the code is final, give the very file of the ordinary way: every compression level, texts of several
// read blocks, an empty one, a package module between them, texts that do not shrink.
TEST_F(TLXFileTest, SectionsCompressedAheadGiveTheSameFile) {
  std::mt19937 Rng(11);
  std::string Long, Noise(120000, ' ');
  for (int I = 0; Long.size() < 200000; ++I) Long += "  X" + std::to_string(I % 977) + " := Y * " + std::to_string(Rng() % 50) + ";\n";
  for (char& C : Noise) C = static_cast<char>(Rng());
  struct Case {
    const char* What;
    std::vector<std::string> Texts;
  };
  const Case Cases[] = {
      {"one long text", {Long}},
      {"texts around an empty one", {"PROGRAM P;\n", "", Long, "END.\n"}},
      {"a text that does not shrink", {Noise}},
      {"noise and text", {Noise, Long}},
  };
  for (const Case& C : Cases) {
    for (int Level : {-1, 0, 1, 9}) {
      SCOPED_TRACE(std::string(C.What) + ", level " + std::to_string(Level));
      auto Build = [&](bool Ahead) {
        Start(&TGT_V560);
        Settings.ZLevel = Level;
        Settings.OutputBase = Dir.Path() + "/prog";
        if (Ahead) FilePool.StartDeflatingSources(Level);
        for (size_t I = 0; I < C.Texts.size(); ++I) {
          std::string P = Source("f" + std::to_string(I) + ".tli", C.Texts[I]);
          uint32_t F = FilePool.AddFile(AddName(P), int32_t(CodeEnd()));
          if (I == 0) FilePool.AddPackageModule(AddName("mod.tli"), 77, 1234, AddName("lib.tlp"), int32_t(CodeEnd()));
          // Enough records for a line-info section that is compressed on a worker.
          for (uint32_t L = 1; L <= 6000; ++L) {
            LineIndex.Add(CodeEnd(), L, F);
            GenOPCInt(OP_I32LOAD + MODE_IMM, int32_t(L * 3 % 1000));
          }
          FilePool.SetEndAddr(F, int32_t(CodeEnd()));
        }
        GenOPC(OP_HALT);
        if (Ahead) {
          PrepareLineInfo();
          PrepareCodeSection();
        }
        return Write();
      };
      const std::vector<uint8_t> Ordinary = Build(false), Ahead = Build(true);
      ASSERT_EQ(Ordinary.size(), Ahead.size());
      EXPECT_TRUE(Ordinary == Ahead);
    }
  }
}

// A line-info section prepared ahead of the records' last change is made anew: the file holds
// the records as they are when it is written (here the addresses above 100 moved on by one,
// and one more record).
TEST_F(TLXFileTest, LineInfoPreparedBeforeTheRecordsChangeIsMadeAnew) {
  Start(&TGT_V560);
  Settings.OutputBase = Dir.Path() + "/prog";
  const uint32_t F = FilePool.AddFile(AddName(Source("prog.tlc", "PROGRAM P;\n")), 0);
  for (uint32_t L = 1; L <= 6000; ++L) {
    LineIndex.Add(CodeEnd(), L, F);
    GenOPCInt(OP_I32LOAD + MODE_IMM, int32_t(L));
  }
  PrepareLineInfo();
  EXPECT_TRUE(LineInfoPrepared());
  LineIndex.MoveAddr(100, 1);
  GenOPC(OP_NOP);
  LineIndex.Add(CodeEnd(), 6001, F);
  GenOPC(OP_HALT);
  EXPECT_FALSE(LineInfoPrepared());
  FilePool.SetEndAddr(F, int32_t(CodeEnd()));
  const std::vector<uint8_t> B = Write();
  ASSERT_EQ(HW(B, TLXH_LINE_SIZE), 6001u * 12);
  const std::vector<uint8_t> Raw = Inflate(B, HW(B, TLXH_LINE_OFFSET), HW(B, TLXH_LINE_STORED), HW(B, TLXH_LINE_SIZE));
  for (uint32_t L = 1; L <= 6001; ++L) {
    // Every I32LOAD #n takes two words.
    const uint32_t Addr = 2 * (L - 1) + (2 * (L - 1) > 100 ? 1 : 0);
    ASSERT_EQ(W(Raw, 12 * (L - 1)), Addr) << L;
    ASSERT_EQ(W(Raw, 12 * (L - 1) + 4), L);
    ASSERT_EQ(W(Raw, 12 * (L - 1) + 8), F);
  }
}

// A code section prepared before the code's end changes is made anew: the file holds the
// code as it is when it is written (read back through the independent decoder). (The words
// the worker reads stay where they are: the last instruction is only given back.)
TEST_F(TLXFileTest, CodePreparedBeforeTheCodeChangesIsMadeAnew) {
  Start(&TGT_V560);
  Settings.OutputBase = Dir.Path() + "/prog";
  for (uint32_t L = 0; L < 20000; ++L) GenOPCInt(OP_I32LOAD + MODE_IMM, int32_t(L % 3000));
  PrepareCodeSection();
  CodeSeg->Release(2);
  const std::vector<uint8_t> B = Write();
  EXPECT_TRUE(B == Write());  // the ordinary way, nothing prepared
  const uint32_t Words = CodeSeg->GetTop();
  ASSERT_EQ(HW(B, TLXH_CODE_WORDS), Words);
  ASSERT_EQ((HW(B, TLXH_FLAGS) >> TLXF_CODE_METHOD) & 7, 2u);
  const size_t From = HW(B, TLXH_CODE_OFFSET);
  const std::vector<uint32_t> Back = DecodeWords(B, From, From + HW(B, TLXH_CODE_STORED), Words);
  EXPECT_EQ(Back, std::vector<uint32_t>(CodeSeg->Words(), CodeSeg->Words() + Words));
}

TEST_F(TLXFileTest, FailuresLeaveTheOldFileAndNoTemporary) {
  std::string Src = Source("prog.tlc", "PROGRAM p;\n");
  SmallProgram(Src);
  std::vector<uint8_t> Good = Write();
  auto Listing = [&] {
    std::vector<std::string> Names;
    for (auto& E : std::filesystem::directory_iterator(Dir.Path())) Names.push_back(E.path().filename());
    std::sort(Names.begin(), Names.end());
    return Names;
  };
  const auto Before = Listing();

  // A source to be packed has gone: Fatal 5, and the earlier executable stays as it was.
  std::filesystem::remove(Src);
  Outcome O = Attempt([] { WriteTLXFile(); });
  EXPECT_EQ(O.ExitCode, 3);
  EXPECT_TRUE(Reports(O, "Fatal error", 5)) << O.Stderr;
  EXPECT_EQ(ReadAll(Settings.OutputBase + ".tlx"), Good);
  auto After = Listing();
  EXPECT_EQ(After.size(), Before.size() - 1) << "no temporary file left";

  // The output folder does not exist: Fatal 2.
  Settings.OutputBase = Dir.Path() + "/missing/prog";
  O = Attempt([] { WriteTLXFile(); });
  EXPECT_EQ(O.ExitCode, 3);
  EXPECT_TRUE(Reports(O, "Fatal error", 2)) << O.Stderr;
}

TEST_F(TLXFileTest, WriteErrorsAreFatalAndKeepTheOldFile) {
  // A file size limit makes writes fail the way a full disk does.
  std::string Src = Source("prog.tlc", std::string(6000, 'a') + "\n");
  SmallProgram(Src);
  Settings.CompressSources = false;
  std::ofstream(Settings.OutputBase + ".tlx", std::ios::binary).write("old file", 8);
  struct rlimit Saved;
  getrlimit(RLIMIT_FSIZE, &Saved);
  auto OldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit Limited = Saved;
  Limited.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &Limited);
  Outcome O = Attempt([] { WriteTLXFile(); });
  setrlimit(RLIMIT_FSIZE, &Saved);
  std::signal(SIGXFSZ, OldHandler);
  EXPECT_EQ(O.ExitCode, 3);
  EXPECT_TRUE(Reports(O, "Fatal error", 2)) << O.Stderr;
  auto Old = ReadAll(Settings.OutputBase + ".tlx");
  EXPECT_EQ(std::string(Old.begin(), Old.end()), "old file");
  size_t Files = 0;
  for ([[maybe_unused]] auto& E : std::filesystem::directory_iterator(Dir.Path())) ++Files;
  EXPECT_EQ(Files, 2u) << "the source and the old executable, no temporary file";

  // A folder that cannot take the file.
  if (geteuid() != 0) {
    std::string Locked = Dir.Path() + "/locked";
    std::filesystem::create_directory(Locked);
    chmod(Locked.c_str(), 0555);
    Settings.OutputBase = Locked + "/prog";
    O = Attempt([] { WriteTLXFile(); });
    chmod(Locked.c_str(), 0755);
    EXPECT_EQ(O.ExitCode, 3);
    EXPECT_TRUE(Reports(O, "Fatal error", 2)) << O.Stderr;
    EXPECT_FALSE(std::filesystem::exists(Locked + "/prog.tlx"));
  }
}

TEST_F(TLXFileTest, CompressionReport) {
  std::string Src = Source("prog.tlc", "PROGRAM p;\nBEGIN\nEND.\n");
  SmallProgram(Src);
  Settings.Verbosity = 2;
  std::string Report;
  WriteTLXFile(&Report);
  PlaceOutputs();
  std::vector<uint8_t> B = ReadAll(Settings.OutputBase + ".tlx");
  char Want[512];
  std::snprintf(Want, sizeof Want,
                "TLX file size: %6ld bytes\n\nCompression info:\n"
                "Data segment:  %6ld --> %6ld bytes\nCode segment:  %6ld --> %6ld bytes\n"
                "Sources:       %6ld --> %6ld bytes\nStringpool:    %6ld --> %6ld bytes\n"
                "Lineinfo:      %6ld --> %6ld bytes\nFiletable:     %6ld --> %6ld bytes\n\n",
                long(B.size()), 8L, long(HW(B, 8)), 20L, long(HW(B, 5)), long(HW(B, 25)), long(HW(B, 26)),
                long(HW(B, 28)), long(HW(B, 29)), 24L, long(HW(B, 20)), 32L, long(HW(B, 23)));
  EXPECT_EQ(Report, Want);
  Settings.Verbosity = 1;
  Report.clear();
  WriteTLXFile(&Report);
  DropOutputs();
  EXPECT_EQ(Report, "");
}

}  // namespace
}  // namespace tlc::test
