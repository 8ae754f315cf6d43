// Compiled packages: INCLUDE ... FROM reads modules out of ".tlp" files written here byte by
// byte from the package format, and damaged or hostile packages end with their fatal errors.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TlcRun.h"
#include "compiler/FilePoolTable.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/package.h"

namespace tlc::test {
namespace {

// Builds packages in memory, writes them to a temporary folder and checks what the compiler does
// with them. Deflate compresses the text of each Module, and Package lays the results out behind a
// header and appends the directory that locates them. Flags in Module and arguments of Package
// plant one defect at a time in an otherwise well-formed file. The tests either run tlc as a
// process and look at exit code and messages, or work in this process, where tables set up
// beforehand must be torn down again.
void Put32(std::string& B, uint32_t V) {
  for (int I = 0; I < 4; ++I) B += char(V >> (8 * I));
}
void Put16(std::string& B, uint16_t V) {
  B += char(V);
  B += char(V >> 8);
}

// Compresses Text in a single deflate call, so Out must have room for the whole result; the 128
// spare bytes cover short texts that grow. With SyncFlushOnly the data is flushed to a byte
// boundary, but the stream gets no final block and no checksum, so a reader has all the text
// without ever seeing the end of the stream.
std::string Deflate(const std::string& Text, bool SyncFlushOnly) {
  z_stream Z{};
  deflateInit(&Z, 9);
  std::string Out(Text.size() + 128, '\0');
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.data()));
  Z.avail_in = uInt(Text.size());
  Z.next_out = reinterpret_cast<Bytef*>(Out.data());
  Z.avail_out = uInt(Out.size());
  deflate(&Z, SyncFlushOnly ? Z_SYNC_FLUSH : Z_FINISH);
  Out.resize(Out.size() - Z.avail_out);
  deflateEnd(&Z);
  return Out;
}

struct Module {
  std::string Name, Text;
  uint32_t Time = 1234567;
  bool SyncFlushOnly = false;
  int SizeDelta = 0;       // a directory that lies about the inflated size
  bool Damage = false;     // flips bytes of the compressed data
  bool Dictionary = false; // a zlib header that asks for a preset dictionary (48 6A, then its id)
  uint16_t ClassID = 0xFF13;
};

// A package in the stored form: header, the modules' data, the directory (a stored sorted
// collection: count, delta, limit, should-delete, entries as objects, duplicates flag).
std::string Package(const std::vector<Module>& Mods, const char* Magic = "TLP!", const char* Version = "100a",
                    int DirShift = 0) {
  std::string B = std::string(Magic, 4) + std::string(Version, 4);
  // Placeholder for the directory's offset at bytes 8 to 11, filled in once the data has been
  // written. The first module's data therefore starts at offset 12.
  Put32(B, 0);
  std::vector<std::pair<uint32_t, std::string>> Data;
  for (const Module& M : Mods) {
    std::string Z = Deflate(M.Text, M.SyncFlushOnly);
    // Starts at byte 2 to leave the two-byte zlib header intact, so that the fault lies in the
    // compressed data itself.
    if (M.Damage)
      for (size_t I = 2; I < Z.size(); I += 3) Z[I] = char(~Z[I]);
    // The length 6 is given because the id contains zero bytes, which would otherwise end the
    // string early. The six bytes replace the two of the normal header.
    if (M.Dictionary) Z = std::string("\x48\x6A\x00\x00\x00\x01", 6) + Z.substr(2);
    Data.push_back({uint32_t(B.size()), Z});
    B += Z;
  }
  uint32_t Dir = uint32_t(B.size());
  Put32(B, uint32_t(Mods.size()));
  Put32(B, 10);
  Put32(B, uint32_t(Mods.size()));
  Put16(B, 1);
  for (size_t I = 0; I < Mods.size(); ++I) {
    const Module& M = Mods[I];
    Put16(B, M.ClassID);
    Put16(B, uint16_t(M.Name.size()));
    B += M.Name;
    B += '\0';
    Put32(B, Data[I].first);
    Put32(B, uint32_t(Data[I].second.size()));
    // Only this size is falsified: with SizeDelta -5 a text of 14 bytes is entered as 9, while
    // offset and compressed size stay true.
    Put32(B, uint32_t(M.Text.size() + M.SizeDelta));
    Put32(B, M.Time);
    Put32(B, 0);
  }
  Put16(B, 0);
  // DirShift moves only the pointer in the header; the directory stays where it was written.
  uint32_t D = Dir + DirShift;
  for (int I = 0; I < 4; ++I) B[8 + I] = char(D >> (8 * I));
  return B;
}

// The second module covers several variations at once: its own time, a sync-flushed stream, a CR
// LF line end and a last line without a line feed.
const std::vector<Module> GoodModules = {
    {"mod.tli", "CONST X: INTEGER = 41;\n"},
    {"other.tli", "{ from the package }\r\nCONST Y: INTEGER = 42;", 777, true},
};

TEST(Packages, ModulesAreReadOnceFromTheCachedPackage) {
  TempDir Dir;
  Dir.Write("lib/lib.tlp", Package(GoodModules));
  std::string Src = Dir.Write("p.tlc",
                              "PROGRAM p;\n"
                              "INCLUDE \"MOD\" FROM \"lib/lib\";\n"
                              "INCLUDE \"other.tli\" FROM \"lib/lib.tlp\";\n"
                              "CONST Z: INTEGER = 43;\n"
                              "END.\n");
  // The program module ends without BEGIN in the main source, after both modules were read.
  ProcessResult R = RunTlc({"p.tlc"}, Dir.Path());
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_NE(R.Err.find("p.tlc(5): Error 9"), std::string::npos) << R.Err;

  // The second compilation runs in this process so that the file pool and the open packages can be
  // inspected; FinishInProcess comes after the last look at them.
  CompileInProcess(Src, true);
  // "lib/lib" and "lib/lib.tlp" must lead to the same open package.
  EXPECT_EQ(OpenPackageCount(), 1u);
  std::vector<std::string> Names;
  int Packages = 0;
  for (size_t I = 0; I < FilePool.Count(); ++I) {
    const FileEntry& E = FilePool.At(I);
    Names.push_back(FilePool.GetName(uint32_t(I)));
    if (E.StartAddr == -1) ++Packages;
    if (E.Flags & 1) {
      EXPECT_EQ(std::string(GetName(E.Package)).substr(Dir.Path().size()), "/lib/lib.tlp");
      // The sizes are those of the inflated texts: 23 bytes for mod.tli, 44 for other.tli
      // including its CR LF.
      EXPECT_EQ(E.Size, Names.back() == "mod.tli" ? 23u : 44u);
      EXPECT_EQ(E.Time, Names.back() == "mod.tli" ? 1234567u : 777u);
    }
  }
  EXPECT_EQ(Packages, 1) << "the package file is registered once";
  EXPECT_NE(std::find(Names.begin(), Names.end(), "mod.tli"), Names.end()) << "found under its lower-case name";
  EXPECT_NE(std::find(Names.begin(), Names.end(), "other.tli"), Names.end());
  FinishInProcess();
}

TEST(Packages, ErrorsInAModuleNameTheModule) {
  TempDir Dir;
  Dir.Write("lib.tlp", Package({{"bad.tli", "CONST A: INTEGER = 1;\nCONST B: INTEGER = ;"}}));
  Dir.Write("p.tlc", "PROGRAM p;\nINCLUDE \"bad\" FROM \"lib\";\n");
  ProcessResult R = RunTlc({"p.tlc"}, Dir.Path());
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_NE(R.Err.find("bad.tli(2): Error"), std::string::npos) << R.Err;
  EXPECT_NE(R.Err.find("CONST B: INTEGER = ;"), std::string::npos) << "the last line without its line feed" << R.Err;
}

TEST(Packages, DamagedAndHostilePackagesAreFatalErrors) {
  Module Good{"mod.tli", "CONST X = 41;\n"};
  Module Damaged = Good;
  Damaged.Text = std::string(2000, 'x') + "CONST X = 41;\n";
  Damaged.Damage = true;
  Module Longer = Good, Shorter = Good, Alien = Good, Dictionary = Good;
  Dictionary.Dictionary = true;
  Longer.SizeDelta = 5;
  Shorter.SizeDelta = -5;
  Alien.ClassID = 240;  // a registered class of another kind
  Module Unknown = Good;
  Unknown.ClassID = 12345;
  std::string Truncated = Package({Good});
  // The directory ends with a 2-byte flag, preceded by the entry's 4-byte zero word, so cutting 7
  // bytes also takes the last byte of the entry's time.
  Truncated.resize(Truncated.size() - 7);
  struct Case {
    const char* What;
    std::string Bytes;
    int Fatal;
  } Cases[] = {
      {"not a package", "PK\x03\x04 something else entirely", 10},
      {"wrong version", Package({Good}, "TLP!", "100b"), 11},
      {"header cut short", "TLP!100a\x01", 12},
      {"directory beyond the end", Package({Good}, "TLP!", "100a", 100000), 12},
      {"directory cut short", Truncated, 12},
      {"damaged data", Package({Damaged}), 12},
      {"preset dictionary", Package({Dictionary}), 12},
      {"text longer than told", Package({Shorter}), 12},
      {"text shorter than told", Package({Longer}), 12},
      {"entry of another class", Package({Alien}), 12},
      {"entry of an unknown class", Package({Unknown}), 12},
      {"module not there", Package({{"other.tli", "CONST X = 1;\n"}}), 13},
  };
  for (const Case& C : Cases) {
    TempDir Dir;
    Dir.Write("lib.tlp", C.Bytes);
    Dir.Write("p.tlc", "PROGRAM p;\nINCLUDE \"mod\" FROM \"lib\";\n");
    ProcessResult R = RunTlc({"p.tlc"}, Dir.Path());
    EXPECT_EQ(R.ExitCode, 3) << C.What << "\n" << R.Err;
    EXPECT_NE(R.Err.find("p.tlc(2): Fatal error " + std::to_string(C.Fatal) + ":"), std::string::npos)
        << C.What << "\n" << R.Err;
  }
  TempDir Dir;
  Dir.Write("p.tlc", "PROGRAM p;\nINCLUDE \"mod\" FROM \"nowhere\";\n");
  ProcessResult R = RunTlc({"p.tlc"}, Dir.Path());
  EXPECT_EQ(R.ExitCode, 3);
  EXPECT_NE(R.Err.find("Fatal error 9: Cannot open package \"nowhere.tlp\""), std::string::npos) << R.Err;
  // A missing package name is an ordinary error, hence exit code 2 where the package failures
  // above give 3.
  Dir.Write("q.tlc", "PROGRAM p;\nINCLUDE \"mod\" FROM ;\n");
  R = RunTlc({"q.tlc"}, Dir.Path());
  EXPECT_EQ(R.ExitCode, 2);
  EXPECT_NE(R.Err.find("Error 55:"), std::string::npos) << R.Err;
}

TEST(Packages, MutatedPackagesNeverCrash) {
  // Seeded byte flips, truncations and length changes of a real package: every one is read
  // or refused with a fatal error of the package reader, never a crash or a failed check.
  const std::string Good = Package({{"mod.tli", std::string(300, 'x') + "CONST X: INTEGER = 41;\n"},
                                    {"other.tli", "CONST Y: INTEGER = 42;\n", 5, true}});
  TempDir Dir;
  // The fixed seed makes a failing round repeatable.
  std::mt19937 Rng(99);
  InitNamePool();
  InitFilePool();
  int Read = 0, Refused = 0;
  testing::internal::CaptureStderr();  // the fatal errors' messages
  for (int Round = 0; Round < 1500; ++Round) {
    std::string B = Good;
    switch (Rng() % 3) {
      case 0:
        for (int K = 1 + int(Rng() % 4); K > 0; --K) B[Rng() % B.size()] = char(Rng());
        break;
      // The new length is always below the old one and may be 0, which gives an empty file.
      case 1: B.resize(Rng() % B.size()); break;
      default: {
        // A directory word or count set to an extreme value.
        size_t At = Rng() % (B.size() - 4);
        // The four bytes may land at any offset, aligned or not, so header and compressed data are
        // hit as well as the directory. At stays below size - 4, which keeps the write inside the
        // string.
        uint32_t V = (Rng() % 2) ? 0xFFFFFFFFu : 0x7FFFFFFFu;
        std::memcpy(&B[At], &V, 4);
      }
    }
    std::string Path = Dir.Write("p" + std::to_string(Round) + ".tlp", B);
    // Packages are set up and closed anew in each round, also after a refusal, so none stays open
    // for the next; the name and file pools serve all rounds.
    InitPackages();
    try {
      PackageModule M = ReadPackageModule("mod.tli", Path);
      EXPECT_EQ(M.Text->GetSize(), M.Size);
      ++Read;
    } catch (const CompileStop& S) {
      EXPECT_EQ(S.ExitCode, 3);
      ++Refused;
    }
    DonePackages();
  }
  testing::internal::GetCapturedStderr();
  DoneFilePool();
  DoneNamePool();
  // Both outcomes must occur, or the mutations would exercise only one side of the reader. A
  // module can stay readable when, say, only the other module's data was hit.
  EXPECT_GT(Refused, 0);
  EXPECT_GT(Read, 0);
}

}  // namespace
}  // namespace tlc::test
