// Seeded fuzzing of the configuration compiler and of image adoption: mutated sources must compile
// or give one of the numbered errors, mutated images must be adopted or refused with a result code,
// and every query on an adopted image must work. Run it in the sanitizer build too.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libcfg/cfgerrors.h"
#include "libcfg/libcfg.h"

#include "CfgTestUtil.h"

namespace {

typedef std::vector<uint8_t> Bytes;

std::string ReadText(const std::string& Path) {
  Bytes B = ReadFileBytes(Path);
  return std::string(B.begin(), B.end());
}

// Keywords, punctuation and awkward values of the language. 1E9999 is beyond the range of a
// double, and 2147483648 is one above the largest signed 32-bit integer.
const char* const Pieces[] = {"MODULE", "SERIAL", "PORT", "ADR", "SUBADR", "NAME", "GAIN", "OFFSET", "PREGAIN",
                              "FILTER", "REJECT", "BASEFREQ", "STOPSTATE", "SLOT", "MODE", "BAUD", "SER", "FRAME",
                              "{", "}", ";", ",", "\"", "'", "$", "#", "\n", " ", "-", ".", "E", "0", "7", "400",
                              "520", "-3", "4", "1E9999", "\"x\"", "2147483648", "\x1A", "\xFF"};

// Applies one to four random edits, each to the result of the one before: overwrite a byte, insert
// a piece, erase up to 15 bytes, repeat up to 63 bytes in place, or cut off the rest.
std::string Mutate(std::string S, std::mt19937& Rng) {
  int Steps = 1 + int(Rng() % 4);
  for (int I = 0; I < Steps; I++) {
    // Pos may equal the length, which lets a piece be appended. The cases that need a byte at Pos
    // test for it themselves.
    size_t Pos = S.empty() ? 0 : Rng() % (S.size() + 1);
    switch (Rng() % 5) {
      case 0: if (!S.empty() && Pos < S.size()) S[Pos] = char(Rng()); break;
      case 1: S.insert(Pos, Pieces[Rng() % (sizeof Pieces / sizeof Pieces[0])]); break;
      case 2: S.erase(Pos, Rng() % 16); break;
      case 3: if (Pos < S.size()) S.insert(Pos, S.substr(Pos, Rng() % 64)); break;
      case 4: S = S.substr(0, Pos); break;
    }
  }
  return S;
}

// Every query of the interface on the current image.
void ExerciseImage(const std::string& Scratch) {
  void* Data;
  uint32_t Size;
  ASSERT_EQ(CfgGetData(&Data, &Size), CFG_OK);
  char Name[300];
  int R = CfgGetFileName(Name, sizeof Name);
  // A mutated source or image may still carry a name too long for the buffer, so both results are
  // accepted.
  ASSERT_TRUE(R == CFG_OK || R == CFG_BUFFER_SIZE);
  for (auto Get : {CfgGetAnalogIn, CfgGetAnalogOut, CfgGetDigitalIn, CfgGetDigitalOut}) {
    CfgPortList* L = nullptr;
    ASSERT_EQ(Get(&L), CFG_OK);
    // Asking for the gain of a digital port would end the process, so only names from the analog
    // lists are used.
    if (Get == CfgGetAnalogIn || Get == CfgGetAnalogOut)
      for (uint32_t I = 0; I < L->Count; I++) {
        double Gain, Offset;
        ASSERT_EQ(CfgGetGainAndOffset(L->Name[I], &Gain, &Offset), CFG_OK);
      }
    CfgFreePortList(L);
  }
  ASSERT_EQ(CfgUnpackFile(Scratch.c_str()), CFG_OK);
}

TEST(CfgFuzz, MutatedSourcesCompileOrGiveANumberedError) {
  std::vector<std::string> Seeds = {ReadText(std::string(CFG_EXAMPLES_DIR) + "/plant.cfg"),
                                    ReadText(std::string(CFG_EXAMPLES_DIR) + "/plant-ng.cfg")};
  ASSERT_FALSE(Seeds[0].empty());
  // A fixed seed gives the same cases in each run, so a failure can be repeated.
  std::mt19937 Rng(0x560CF6);
  std::string Path = TempPath("fuzz.cfg");
  std::string Scratch = TempPath("fuzz-out.cfg");
  int Compiled = 0;
  for (int Case = 0; Case < 3000; Case++) {
    // The seed alternates by 2 and the rule set by 3, so six cases cover both sources under both
    // rule sets: case 0 is plant.cfg with next-generation rules, case 1 plant-ng.cfg without.
    std::string Source = Mutate(Seeds[Case % 2], Rng);
    WriteSource("fuzz.cfg", Source);
    CfgNextGen(Case % 3 == 0);
    CfgErrorDesc D;
    int R = CfgLoad(Path.c_str(), &D);
    ASSERT_TRUE(R == CFG_OK || R == CFG_COMPILE_ERROR) << Source;
    if (R == CFG_COMPILE_ERROR) {
      ASSERT_LT(D.Code, 42u);
      // The exact match also rules out an error text with a system reason appended, so the source
      // file must be readable in each round.
      ASSERT_STREQ(D.Text, CfgErrorText(D.Code));
      ASSERT_GE(D.Line, 1u);
      continue;
    }
    Compiled++;
    if (Case % 10 == 0) ExerciseImage(Scratch);
  }
  // The rule set is process-wide and would otherwise carry over into later tests.
  CfgNextGen(0);
  // Without this floor the test would also pass if the mutations broke nearly all sources and no
  // image were ever queried.
  EXPECT_GT(Compiled, 50);
}

TEST(CfgFuzz, MutatedImagesAreAdoptedOrRefused) {
  CfgErrorDesc D;
  ASSERT_EQ(CfgLoad((std::string(CFG_EXAMPLES_DIR) + "/plant.cfg").c_str(), &D), CFG_OK) << D.Text;
  void* Data;
  uint32_t Size;
  ASSERT_EQ(CfgGetData(&Data, &Size), CFG_OK);
  // A copy is needed, since the library's buffer is gone once the first mutated image is adopted.
  const Bytes Good(static_cast<uint8_t*>(Data), static_cast<uint8_t*>(Data) + Size);
  std::mt19937 Rng(0xC0FF1E);
  std::string Scratch = TempPath("fuzz-image.cfg");
  int Adopted = 0;
  for (int Case = 0; Case < 3000; Case++) {
    Bytes B = Good;
    int Changes = 1 + int(Rng() % 8);
    for (int I = 0; I < Changes; I++) {
      uint32_t Where = Rng() % 4;
      // The table starts at byte 128 behind the header, and the pool at 128 + 16524 = 16652.
      size_t Pos = Where == 0 ? Rng() % 44                                  // header words
                   : Where == 1 ? 128 + Rng() % 16524                       // table
                   : Where == 2 ? 16652 + Rng() % (Good.size() - 16652)     // pool and source
                                : Rng() % B.size();
      if (Pos >= B.size()) continue;  // cut short by an earlier change
      // Kind 2 writes a small value into the low half of an aligned word. At an unaligned position
      // it falls through to the truncation, as kind 3 does. Truncation keeps at least one byte, so
      // the modulo by B.size() in a later change never divides by zero.
      uint32_t Kind = Rng() % 4;
      if (Kind == 0) B[Pos] = uint8_t(Rng());
      else if (Kind == 1) B[Pos] = uint8_t(Rng() % 3);       // small values: plausible indexes
      else if (Kind == 2 && Pos % 4 == 0 && Pos + 4 <= B.size()) B[Pos] = uint8_t(Rng() % 40), B[Pos + 1] = 0;
      else B.resize(std::max<size_t>(Pos, 1));
    }
    int R = CfgSetData(B.data(), uint32_t(B.size()));
    ASSERT_TRUE(R == CFG_OK || R == CFG_NOT_IMAGE || R == CFG_WRONG_VERSION);
    if (R != CFG_OK) continue;
    Adopted++;
    ExerciseImage(Scratch);
  }
  // Guards against a loop in which nearly all images are refused and the queries are hardly tried.
  EXPECT_GT(Adopted, 100);
}

}  // namespace
