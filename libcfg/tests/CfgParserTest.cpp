// The configuration language through CfgLoad: every error code at its position, and the table bytes
// of the constructs, read back from the compiled image at offsets worked out from the table layout.
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libcfg/cfgerrors.h"
#include "libcfg/libcfg.h"

#include "CfgTestUtil.h"

namespace {

// The header before it is read at fixed offsets too: the tests take the rule-set flag from byte 8
// and the string pool's offset from byte 20. These constants repeat the compiler's layout by hand
// instead of sharing its definitions, so a change of the table format has to be made here as well.
const uint32_t TableAt = 128;      // the table's offset in the image
// One slot is a 4-byte type word followed by 2048 data bytes, which is 512 data words numbered 0
// to 511.
const uint32_t SlotBytes = 2052;
// The serial entries follow the eighth slot directly: 128 + 8 * 2052 = 16544. The last data word
// of slot 4 sits at 128 + 7 * 2052 + 4 + 4 * 511 = 16540, so a module that wrote one word too many
// there would land in the first serial entry.
const uint32_t SerialAt = TableAt + 8 * SlotBytes;

// Image offset of data word W of the module in Slot (-3..4).
uint32_t DataAt(int Slot, uint32_t W) { return TableAt + uint32_t(Slot + 3) * SlotBytes + 4 + 4 * W; }
// Adding 3 turns the lowest slot, -3, into index 0. Slot -1 has index 2, so its type word is at
// 128 + 2 * 2052 = 4232 and its data starts at 4236. A type word of 0 marks a slot without a
// module.
uint32_t TypeAt(int Slot) { return TableAt + uint32_t(Slot + 3) * SlotBytes; }

// Image is filled only when Code is CFG_OK, and Desc is compared only after a compile error. Tests
// therefore assert Code first; reading Image after a failed compile would index an empty vector.
struct Result {
  int Code;
  CfgErrorDesc Desc;
  std::vector<uint8_t> Image;
};

// Runs one source through the library as a client would: write the file, choose the rule set,
// load, fetch the data. Name matters to the result, because the file name ends up as the last
// string of the image's pool.
Result Compile(const std::string& Source, bool NextGen = false, const std::string& Name = "test.cfg") {
  Result R;
  // The descriptor starts with a fill pattern instead of zeros, so a field that the load leaves
  // untouched cannot pass for a correct 0.
  memset(&R.Desc, 0x55, sizeof R.Desc);
  // The rule set is a setting of the library and not an argument of CfgLoad, so it has to be set
  // before the load. It is put back to 0 further down, so that tests calling CfgLoad directly
  // start from the classic rules.
  CfgNextGen(NextGen ? 1 : 0);
  R.Code = CfgLoad(WriteSource(Name, Source).c_str(), &R.Desc);
  if (R.Code == CFG_OK) {
    void* Data = nullptr;
    uint32_t Size = 0;
    // This has to be EXPECT, since the ASSERT macros return without a value and do not compile in
    // a function that returns a Result.
    EXPECT_EQ(CfgGetData(&Data, &Size), CFG_OK);
    // The bytes are copied, so a test can hold the results of two compiles side by side without
    // depending on the library's own buffer.
    R.Image.assign(static_cast<uint8_t*>(Data), static_cast<uint8_t*>(Data) + Size);
  }
  CfgNextGen(0);
  return R;
}

// The string with index I of the image's pool.
std::string PoolString(const std::vector<uint8_t>& Image, uint32_t I) {
  size_t P = LE32(Image, 20);
  for (; I > 0; I--) P += strlen(reinterpret_cast<const char*>(&Image[P])) + 1;
  return reinterpret_cast<const char*>(&Image[P]);
}

// Builds the smallest port body for an analog module. The text lives in one static string, so the
// returned pointer holds only until the next call; callers copy it into a std::string at once, and
// two calls in one expression would both see the later name.
const char* AI(const char* Name) {
  static std::string S;
  S = std::string("{ NAME \"") + Name + "\" GAIN 1 OFFSET 0 }";
  return S.c_str();
}

// Line and Column count from 1. They name the token at which the compiler notices the fault, which
// may come after the text that caused it: in "SERIAL { BAUD 9600 }" the missing semicolon is
// reported at column 20, the closing brace.
struct ErrorCase {
  const char* Source;
  bool NextGen;
  uint32_t Code, Line, Column;
};

// One fixture per error code (17, 24 and 34 belong to the table but no rule raises them).
const ErrorCase ErrorCases[] = {
    {"@", false, 1, 1, 1},
    {"SERIAL { BAUD 1.; } SER 0;", false, 2, 1, 15},
    {"SERIAL { BAUD $; } SER 0;", false, 3, 1, 15},
    {"MODULE 50 { PORT 0 { NAME \"abc\n\" } } SLOT -1", false, 4, 1, 27},
    {"SERIAL { BAUD 49; } SER 0;", false, 5, 1, 15},
    {"\n  FOO", false, 6, 2, 3},
    {"SERIAL BAUD", false, 7, 1, 8},
    {"SERIAL { BAUD 9600;\n PORT", false, 8, 2, 2},
    {"MODULE X", false, 9, 1, 8},
    {"MODULE 120 { PORT 0 { GAIN \"1\" } } SLOT 0", false, 10, 1, 28},
    {"MODULE 50 { PORT 0 { NAME 5 } } SLOT -1", false, 11, 1, 27},
    {"SERIAL { FLAGS 5; } SER 1;", false, 12, 1, 16},
    {"SERIAL { BAUD 9600 }", false, 13, 1, 20},
    {"SERIAL { }", false, 14, 1, 10},
    {"MODULE 100 { }", false, 15, 1, 14},
    {"MODULE 100 { PORT 0 { } }", false, 16, 1, 23},
    {"SERIAL { BAUD 9600; } SLOT 0;", false, 18, 1, 23},
    {"MODULE 200 { PORT 0 { NAME \"a\" GAIN 1 OFFSET 0 } } SER 0", false, 19, 1, 52},
    {"MODULE 120 { PORT 0 { NAME \"a\"; GAIN 1; GAIN 2 } }", false, 20, 1, 41},
    {"MODULE 99 {", false, 21, 1, 8},
    {"MODULE 120 { PORT 0 { NAME \"a\" REJECT 1 } }", false, 22, 1, 32},
    {"MODULE 200 { PORT 1 { NAME \"a\" GAIN 1 OFFSET 0 }\n PORT 1 {", false, 23, 2, 7},
    {"MODULE 120 { PORT 0 { NAME \"a\" GAIN 1 } }", false, 25, 1, 39},
    {"MODULE 50 { PORT 0 { NAME \"a\" } } SLOT 0", false, 26, 1, 40},
    {"MODULE 60 {", false, 27, 1, 8},
    {"MODULE 200 { PORT 0 { NAME \"a\" GAIN 1 OFFSET 0 } } SLOT 2\n"
     "MODULE 200 { PORT 0 { NAME \"b\" GAIN 1 OFFSET 0 } } SLOT 2",
     false, 28, 2, 57},
    {"SERIAL { BAUD 9600; } SER 1;\nSERIAL { BAUD 9600; } SER 1;", false, 29, 2, 27},
    {"MODULE 400 { ADR 3 { SUBADR 0 { PORT 0 { NAME \"a\" } } }\n ADR 3", false, 30, 2, 6},
    {"MODULE 400 { ADR 3 { SUBADR 1 { PORT 0 { NAME \"a\" } } SUBADR 1", false, 31, 1, 62},
    {"MODULE 400 { PORT 0", false, 32, 1, 14},
    {"MODULE 400 { ADR 0 { PORT 0", false, 33, 1, 22},
    {"MODULE 400 { ADR 0 { SUBADR 0 { NAME", false, 35, 1, 33},
    {"SERIAL { PARITY 'NO'; } SER 0;", false, 36, 1, 17},
    {"SERIAL { FRAME \"8N3\"; } SER 0;", false, 37, 1, 16},
    {"MODULE 510 { PORT 0 { NAME \"c\" MODE \"freq\" } } SLOT 0", false, 38, 1, 37},
    {"MODULE 50 { PORT 0 { NAME \"\" } } SLOT -1", false, 39, 1, 27},
    {"SERIAL { HANDSHAKE \"rtscts\"; } SER 2;", false, 40, 1, 36},
};

// Several sources break off right behind the faulty token. "MODULE 99 {" must fail with 21 at
// column 8, the module number, before the parser reaches the missing rest, so these cases also pin
// how early a rule is checked.
TEST(CfgParser, EveryErrorCodeAtItsPosition) {
  for (const ErrorCase& C : ErrorCases) {
    Result R = Compile(C.Source, C.NextGen);
    // A source that compiles by mistake ends the test here, since its descriptor has nothing to
    // compare. The checks below are EXPECT, so one wrong position does not hide the others.
    ASSERT_EQ(R.Code, CFG_COMPILE_ERROR) << C.Source;
    EXPECT_EQ(R.Desc.Code, C.Code) << C.Source;
    EXPECT_EQ(R.Desc.Line, C.Line) << C.Source;
    EXPECT_EQ(R.Desc.Column, C.Column) << C.Source;
    // For these codes the text is exactly the table entry. Code 0 differs: its text gets the
    // reason appended, as the next test shows.
    EXPECT_STREQ(R.Desc.Text, CfgErrorText(C.Code)) << C.Source;
  }
}

// Failure to open the source is reported as a compile error with code 0, so callers have one error
// path for both. Because 0 is a real code here, the pattern fill is what proves that the field was
// written.
TEST(CfgParser, MissingSourceAndUnreadableSource) {
  CfgErrorDesc D;
  memset(&D, 0x55, sizeof D);
  EXPECT_EQ(CfgLoad(TempPath("missing.cfg").c_str(), &D), CFG_COMPILE_ERROR);
  EXPECT_EQ(D.Code, 0u);
  EXPECT_STREQ(D.Text, "Cannot open input file: No such file or directory");
  // A source that is no regular file (a device, a folder) is refused before anything is read: its
  // text could not be embedded as what was compiled.
  const std::string Folder = TempPath("folder.cfg");
  // mkdir fails on an existing path, so the folder is removed again at the end; rmdir succeeds
  // because nothing was put into it.
  ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0);
  const std::pair<std::string, const char*> Refused[] = {
      {"/dev/null", "Cannot open input file: not a regular file"},
      {Folder, "Cannot open input file: Is a directory"},
  };
  for (const auto& [Name, Text] : Refused) {
    // The fill is repeated for each source, otherwise the zeros left by the previous load would
    // satisfy the checks on Code and Line.
    memset(&D, 0x55, sizeof D);
    EXPECT_EQ(CfgLoad(Name.c_str(), &D), CFG_COMPILE_ERROR) << Name;
    EXPECT_EQ(D.Code, 0u) << Name;
    EXPECT_EQ(D.Line, 0u) << Name;
    EXPECT_STREQ(D.Text, Text) << Name;
  }
  rmdir(Folder.c_str());
}

// FRAME sets data bits, parity and stop bits together, so combining it with one of them counts as
// a duplicate (20), reported at the later keyword. Whether an option suits a line is known only
// once the line number is read, so 40 is reported there: in "SERIAL { FLAGS FAST; } SER 0;" at
// column 28, not at FAST. In the last case the semicolon is missing at the end of the input, and
// the position is that of the last character, column 27.
TEST(CfgParser, SerialRules) {
  const ErrorCase Cases[] = {
      {"SERIAL { DATABITS 7; FRAME \"8N1\"; } SER 0;", false, 20, 1, 22},
      {"SERIAL { FRAME \"8N1\"; PARITY 'E'; } SER 0;", false, 20, 1, 23},
      {"SERIAL { FRAME \"8N1\"; STOPBITS 2; } SER 0;", false, 20, 1, 23},
      {"SERIAL { BAUD 9600; BAUD 9600; } SER 0;", false, 20, 1, 21},
      {"SERIAL { FRAME \"8N\"; } SER 0;", false, 37, 1, 16},
      {"SERIAL { FRAME \"9N1\"; } SER 0;", false, 37, 1, 16},
      {"SERIAL { FRAME \"8X1\"; } SER 0;", false, 37, 1, 16},
      {"SERIAL { FRAME 8; } SER 0;", false, 11, 1, 16},
      {"SERIAL { PARITY 'X'; } SER 0;", false, 5, 1, 17},
      {"SERIAL { PARITY \"N\"; } SER 0;", false, 9, 1, 17},
      {"SERIAL { PROTOCOL \"dcf77\"; BAUD 9600; } SER 1;", false, 40, 1, 45},
      {"SERIAL { HANDSHAKE \"RTS/CTS\"; } SER 1;", false, 40, 1, 37},
      {"SERIAL { FLAGS FAST; } SER 0;", false, 40, 1, 28},
      {"SERIAL { FLAGS FAST, SLOW; } SER 1;", false, 6, 1, 22},
      {"SERIAL { PROTOCOL \"bytes\"; } SER 1;", false, 37, 1, 19},
      {"SERIAL { HANDSHAKE \"xon\"; } SER 1;", false, 37, 1, 20},
      {"SERIAL { BUFFER 16385; } SER 1;", false, 5, 1, 17},
      {"SERIAL { TERM 0; } SER 1;", false, 5, 1, 15},
      {"SERIAL { STOPBITS 3; } SER 1;", false, 5, 1, 19},
      {"SERIAL { DATABITS 4; } SER 1;", false, 5, 1, 19},
      {"SERIAL { BAUD 115201; } SER 1;", false, 5, 1, 15},
      {"SERIAL { BAUD 9600; } SER 3;", false, 5, 1, 27},
      {"SERIAL { BAUD 9600; } SER 1", false, 13, 1, 27},
  };
  for (const ErrorCase& C : Cases) {
    Result R = Compile(C.Source, C.NextGen);
    ASSERT_EQ(R.Code, CFG_COMPILE_ERROR) << C.Source;
    EXPECT_EQ(R.Desc.Code, C.Code) << C.Source;
    EXPECT_EQ(R.Desc.Line, C.Line) << C.Source;
    EXPECT_EQ(R.Desc.Column, C.Column) << C.Source;
  }
}

// An entry has nine words: baud rate, buffer size, flags, terminator, data bits, stop bits,
// parity, handshake and protocol. The sources mix letter case, item order and omitted items, so
// the expected rows also pin the values used for what was left out, such as 10 for the terminator.
TEST(CfgParser, SerialEntries) {
  Result R = Compile(
      "SERIAL { PROTOCOL \"DCF77\"; BAUD 9600; BUFFER 1024; } SER 0;\n"
      "serial { frame \"7e2\"; handshake \"None\"; flags fast, FAST; term $0D; protocol \"Byte\"; } ser 1;\n"
      "SERIAL { BAUD 115200; DATABITS 5; STOPBITS 2; PARITY 'm'; BUFFER 64; } SER 2;\n");
  ASSERT_EQ(R.Code, CFG_OK) << R.Desc.Text << " " << R.Desc.Line << ":" << R.Desc.Column;
  // DCF77 overrides what the source asked for: BAUD 9600 becomes 50 and BUFFER 1024 becomes 0.
  const uint32_t Line0[] = {50, 0, 0, 10, 8, 1, 'N', 'D', 'D'};
  // FAST is given twice and the flags word is still 1, so repeating a flag does no harm. TERM $0D
  // arrives as 13, and with neither BAUD nor BUFFER given the entry holds 38400 and 256.
  const uint32_t Line1[] = {38400, 256, 1, 13, 7, 2, 'E', 'D', 'B'};
  const uint32_t Line2[] = {115200, 64, 0, 10, 5, 2, 'M', 'D', 'S'};
  for (int W = 0; W < 9; W++) {
    // Entries are 9 * 4 = 36 bytes apart and are placed by line number, not by their order in the
    // source.
    EXPECT_EQ(LE32(R.Image, SerialAt + 4 * W), Line0[W]) << W;
    EXPECT_EQ(LE32(R.Image, SerialAt + 36 + 4 * W), Line1[W]) << W;
    EXPECT_EQ(LE32(R.Image, SerialAt + 72 + 4 * W), Line2[W]) << W;
  }
  Result H = Compile("SERIAL { HANDSHAKE \"Rts/Cts\"; } SER 0; SERIAL { HANDSHAKE \"rtscts\"; } SER 0;");
  EXPECT_EQ(H.Desc.Code, 29u);
  H = Compile("SERIAL { HANDSHAKE \"Rts/Cts\"; } SER 0;");
  ASSERT_EQ(H.Code, CFG_OK);
  EXPECT_EQ(LE32(H.Image, SerialAt + 4 * 7), uint32_t('M'));
  EXPECT_EQ(LE32(H.Image, SerialAt + 36), 0u);  // lines without a SER item stay 0
}

// Three refusals have to be told apart: 5 for a slot number outside the range of the rule set, 26
// for a slot that exists but does not take this module, and 27 for a module that the rule set does
// not have. Slot -2 shows the difference for module 120: classic rules give 5, next generation
// rules give 26. Module 60 in slot -3 gives 27 under classic rules although that slot is out of
// range too, because the module number is checked first.
TEST(CfgParser, SlotRulesOfBothRuleSets) {
  std::string Dig = " { PORT 0 { NAME \"d\" } } SLOT ";
  std::string Ai = std::string(" { PORT 0 ") + AI("a") + " } SLOT ";
  std::string Dig400 = " { ADR 0 { SUBADR 0 { PORT 0 { NAME \"d\" } } } } SLOT ";
  struct Case {
    std::string Source;
    bool NextGen;
    uint32_t Code;  // 0: compiles
  } Cases[] = {
      {"MODULE 50" + Dig + "-1", false, 0},
      {"MODULE 50" + Dig + "0", false, 26},
      {"MODULE 120" + Ai + "-1", false, 26},
      {"MODULE 120" + Ai + "-2", false, 5},
      {"MODULE 120" + Ai + "-2", true, 26},
      {"MODULE 120" + Ai + "5", false, 5},
      {"MODULE 120" + Ai + "4", false, 0},
      {"MODULE 400" + Dig400 + "-1", false, 26},
      {"MODULE 400" + Dig400 + "-2", true, 0},
      {"MODULE 400" + Dig400 + "3", true, 0},
      {"MODULE 60" + Ai + "-3", false, 27},
      {"MODULE 60" + Ai + "-3", true, 0},
      {"MODULE 60" + Ai + "0", true, 26},
      {"MODULE 120" + Ai + "-3", true, 0},
      {"MODULE 120" + Ai + "-4", true, 5},
      {"MODULE 510 { PORT 0 { NAME \"c\" MODE \"frequency\" } } SLOT 1", false, 0},
      {"MODULE 510 { PORT 0 { NAME \"c\" MODE \"frequency\" } } SLOT 1", true, 27},
      {"MODULE 0 {", false, 21},
      {"MODULE -50 {", false, 21},
  };
  for (const Case& C : Cases) {
    Result R = Compile(C.Source, C.NextGen);
    // Success is mapped to 0 so that one column of the table can hold both outcomes.
    EXPECT_EQ(R.Code == CFG_OK ? 0u : R.Desc.Code, C.Code) << C.Source << (C.NextGen ? " (next generation)" : "");
  }
}

// Where a rule is checked decides the column. A missing item shows only when the port closes, so
// 25 is reported at the closing brace. An unknown MODE name is reported at its string, but a known
// mode that the port cannot take is reported at the token after the port's closing brace: column
// 51 for "frequency" on port 0 of module 500. Names must be unique across the whole source, not
// just within a module. GAIN 1E39 is refused here because the scanner accepts even larger
// constants and leaves the range to the parser.
TEST(CfgParser, PortRules) {
  const ErrorCase Cases[] = {
      {"MODULE 100 { PORT 0 { NAME \"a\" GAIN 1 OFFSET 0 PREGAIN 3 FILTER 10 } }", false, 5, 1, 56},
      {"MODULE 100 { PORT 0 { NAME \"a\" GAIN 1 OFFSET 0 PREGAIN 0 FILTER 10 } }", false, 5, 1, 56},
      {"MODULE 100 { PORT 0 { NAME \"a\" GAIN 1 OFFSET 0 PREGAIN 256 FILTER 10 } }", false, 5, 1, 56},
      {"MODULE 100 { PORT 0 { NAME \"a\" GAIN 1 OFFSET 0 PREGAIN 2.0 } }", false, 9, 1, 56},
      {"MODULE 100 { PORT 0 { NAME \"a\" GAIN 1 OFFSET 0 PREGAIN 2 FILTER 9.99 } }", false, 5, 1, 65},
      {"MODULE 100 { PORT 0 { NAME \"a\" GAIN 1 OFFSET 0 PREGAIN 2 FILTER 1000.5 } }", false, 5, 1, 65},
      {"MODULE 100 { PORT 0 { NAME \"a\" GAIN 1 OFFSET 0 FILTER 10 } }", false, 25, 1, 58},
      {"MODULE 120 { PORT 0 { NAME \"a\" GAIN 1 OFFSET 0 PREGAIN 2 } }", false, 22, 1, 48},
      {"MODULE 120 { PORT 4 {", false, 5, 1, 19},
      {"MODULE 120 { PORT 0 { NAME \"a\" GAIN 1E39 OFFSET 0 } }", false, 5, 1, 37},
      {"MODULE 50 { PORT 0 { NAME \"x\" GAIN 1 } }", false, 22, 1, 31},
      {"MODULE 50 { PORT 0 { NAME \"x\" } PORT 1 { NAME \"x\" } }", false, 39, 1, 47},
      {"MODULE 50 { PORT 0 { NAME \"x\" } } SLOT -1\nMODULE 200 { PORT 0 { NAME \"x\"", false, 39, 2, 28},
      {"MODULE 50 { PORT 0 { NAME \"x\" BASEFREQ 5 } }", false, 22, 1, 31},
      {"MODULE 50 { PORT 16 {", false, 5, 1, 18},
      {"MODULE 520 { PORT 0 { STOPSTATE 1 } }", false, 25, 1, 35},
      {"MODULE 520 { PORT 0 { NAME \"p\" STOPSTATE 2 } }", false, 5, 1, 42},
      {"MODULE 520 { PORT 0 { NAME \"p\" MODE \"\" } }", false, 22, 1, 32},
      {"MODULE 520 { BASEFREQ 10000001 }", false, 5, 1, 23},
      {"MODULE 520 { BASEFREQ 1; BASEFREQ 2 }", false, 20, 1, 26},
      {"MODULE 520 { NAME", false, 15, 1, 14},
      {"MODULE 520 { PORT 2", false, 5, 1, 19},
      {"MODULE 500 { PORT 0 { NAME \"c\" MODE \"frequency\" } }", false, 38, 1, 51},
      {"MODULE 500 { PORT 1 { NAME \"c\" MODE \"dutycycle\" };", false, 38, 1, 50},
      {"MODULE 500 { PORT 3 { NAME \"c\" MODE \"incrementalcounter\" } PORT", false, 38, 1, 60},
      {"MODULE 500 { PORT 0 { NAME \"c\" MODE \"incremental\" } }", false, 38, 1, 37},
      {"MODULE 510 { PORT 1 { NAME \"c\" MODE \"IncrementalCounter4x\" } }", false, 38, 1, 62},
      {"MODULE 510 { PORT 0 { NAME \"c\" } }", false, 25, 1, 32},
      {"MODULE 510 { PORT 0 { NAME \"c\" MODE 1 } }", false, 11, 1, 37},
      {"MODULE 400 { ADR 16 {", false, 5, 1, 18},
      {"MODULE 400 { ADR 0 { SUBADR 0 { PORT 8 {", false, 5, 1, 38},
      {"MODULE 400 { ADR 0 { SUBADR 0 { PORT 1 { NAME \"a\" } PORT 1 {", false, 23, 1, 58},
      {"MODULE 400 { ADR 0 { SUBADR 4 {", false, 5, 1, 29},
      {"MODULE 400 { ADR 0 { SUBADR 4 {", true, 5, 1, 29},
  };
  for (const ErrorCase& C : Cases) {
    Result R = Compile(C.Source, C.NextGen);
    ASSERT_EQ(R.Code, CFG_COMPILE_ERROR) << C.Source;
    EXPECT_EQ(R.Desc.Code, C.Code) << C.Source;
    EXPECT_EQ(R.Desc.Line, C.Line) << C.Source;
    EXPECT_EQ(R.Desc.Column, C.Column) << C.Source;
  }
}

// Classic target floats worked out by hand from the format: exponent byte, sign bit 23, fraction.
const uint32_t T_1 = 0x00000000, T_2 = 0x01000000, T_0_5 = 0xFF000000, T_M1_5 = 0x00C00000, T_ZERO = 0x80000000,
               T_50 = 0x05480000, T_10 = 0x03200000, T_1000 = 0x097A0000, T_M2 = 0x00800000;

// Each module sits in its own slot, so data written with the wrong spacing shows up as a wrong
// word. Ports are stored by number at a fixed distance that depends on the module: one word each
// for 50, six for 100, 120 and 310, three for 220. A port's first word is the pool index of its
// name, with 0 for a port that is not configured.
TEST(CfgParser, ModuleDataLayout) {
  Result R = Compile(
      "MODULE 50 { PORT 0 { NAME \"in0\" } PORT 15 { NAME \"out7\"; }; } SLOT -1;\n"
      "MODULE 100 { PORT 1 { NAME \"ai\" GAIN 2 OFFSET -1.5 PREGAIN 128 FILTER 50 } } SLOT 0\n"
      "MODULE 120 { PORT 3 { NAME \"ai3\"; GAIN 0.5; OFFSET 0; }; } SLOT 1\n"
      "MODULE 310 { PORT 0 { NAME \"mi\" GAIN 1 OFFSET 1000 } PORT 1 { NAME \"mo\" GAIN -2 OFFSET 10 } } SLOT 2\n"
      "MODULE 220 { PORT 2 { NAME \"ao2\" OFFSET 0 GAIN 1.0 } } SLOT 3\n"
      "MODULE 520 { PORT 1 { NAME \"pwm1\" STOPSTATE 1 } } SLOT 4\n");
  ASSERT_EQ(R.Code, CFG_OK) << R.Desc.Text << " " << R.Desc.Line << ":" << R.Desc.Column;
  // Pool: empty string, then the names in definition order, then the file name.
  const char* Names[] = {"", "in0", "out7", "ai", "ai3", "mi", "mo", "ao2", "pwm1", "test.cfg"};
  // Index 0 is taken by the empty string, so no real name can get the value that marks an unused
  // port. The module checks below rely on this numbering.
  for (uint32_t I = 0; I < 10; I++) EXPECT_EQ(PoolString(R.Image, I), Names[I]);

  // The table keeps places for slots -3 and -2 under the classic rules as well, which is why the
  // same offsets serve both rule sets.
  EXPECT_EQ(LE32(R.Image, TypeAt(-3)), 0u);
  EXPECT_EQ(LE32(R.Image, TypeAt(-2)), 0u);
  EXPECT_EQ(LE32(R.Image, TypeAt(-1)), 50u);
  EXPECT_EQ(LE32(R.Image, DataAt(-1, 0)), 1u);
  EXPECT_EQ(LE32(R.Image, DataAt(-1, 15)), 2u);
  for (uint32_t W = 1; W < 15; W++) EXPECT_EQ(LE32(R.Image, DataAt(-1, W)), 0u);

  EXPECT_EQ(LE32(R.Image, TypeAt(0)), 100u);
  // Words are name, gain, offset, pregain, filter and a zero. Pregain is stored as a plain
  // integer, while the filter value becomes a target float: 50 = 1.5625 * 2^5 has exponent byte 05
  // and fraction 0x480000, giving 0x05480000. The -1.5 offset has exponent 0, the sign bit
  // 0x800000 and fraction 0x400000, giving 0x00C00000.
  const uint32_t Ai1[] = {3, T_2, T_M1_5, 128, T_50, 0};
  for (uint32_t W = 0; W < 6; W++) {
    EXPECT_EQ(LE32(R.Image, DataAt(0, W)), 0u);
    EXPECT_EQ(LE32(R.Image, DataAt(0, 6 + W)), Ai1[W]) << W;
  }
  EXPECT_EQ(LE32(R.Image, TypeAt(1)), 120u);
  // Port 3 starts at word 3 * 6 = 18. An offset of 0 is stored as 0x80000000, not as an empty
  // word, whereas the unused pregain and filter are plain zeros.
  const uint32_t Ai3[] = {4, T_0_5, T_ZERO, 0, 0, 0};
  for (uint32_t W = 0; W < 6; W++) EXPECT_EQ(LE32(R.Image, DataAt(1, 18 + W)), Ai3[W]) << W;

  EXPECT_EQ(LE32(R.Image, TypeAt(2)), 310u);
  // A gain of 1 is the all-zero word in this format, so the 0 after name 5 is a real gain. Port 1
  // follows at word 6 with the same spacing as in the purely analog modules.
  const uint32_t Mixed[] = {5, T_1, T_1000, 0, 0, 0, 6, T_M2, T_10};
  for (uint32_t W = 0; W < 9; W++) EXPECT_EQ(LE32(R.Image, DataAt(2, W)), Mixed[W]) << W;

  EXPECT_EQ(LE32(R.Image, TypeAt(3)), 220u);
  // Port 2 starts at word 2 * 3 = 6. The source gives OFFSET before GAIN, yet gain still comes
  // first in the image.
  EXPECT_EQ(LE32(R.Image, DataAt(3, 6)), 7u);
  EXPECT_EQ(LE32(R.Image, DataAt(3, 7)), T_1);
  EXPECT_EQ(LE32(R.Image, DataAt(3, 8)), T_ZERO);

  EXPECT_EQ(LE32(R.Image, TypeAt(4)), 520u);
  EXPECT_EQ(LE32(R.Image, DataAt(4, 0)), 10000000u);  // default base frequency
  EXPECT_EQ(LE32(R.Image, DataAt(4, 1)), 0u);
  // Word 0 belongs to the whole module, so port P has its name at word 1 + 2 * P and its stop
  // state right after it. Port 1 therefore uses words 3 and 4.
  EXPECT_EQ(LE32(R.Image, DataAt(4, 3)), 8u);
  EXPECT_EQ(LE32(R.Image, DataAt(4, 4)), 1u);
}

// Name indexes run on across modules in source order, from 1 for "inc" to 10 for "b1", so the
// expected values here depend on every port defined before them.
TEST(CfgParser, CountersPwmAndTheDigitalBus) {
  Result R = Compile(
      "MODULE 500 { PORT 0 { NAME \"inc\" MODE \"IncrementalCounter\" } PORT 1 { NAME \"f1\" MODE \"Frequency\" }\n"
      "             PORT 2 { NAME \"inc4\" MODE \"incrementalcounter4x\" } PORT 3 { NAME \"f3\" MODE \"frequency\" } } SLOT 0\n"
      "MODULE 510 { PORT 0 { NAME \"imp\" MODE \"impulsecounter\" } PORT 1 { NAME \"e\" MODE \"\" } } SLOT 1\n"
      "MODULE 520 { BASEFREQ 0; PORT 0 { NAME \"p0\" } } SLOT 2\n"
      "MODULE 400 { ADR 15 { SUBADR 3 { PORT 7 { NAME \"last\" } } SUBADR 0 { PORT 0 { NAME \"b0\" }; }; };\n"
      "             ADR 1 { SUBADR 2 { PORT 5 { NAME \"b1\" } } } } SLOT 3\n");
  ASSERT_EQ(R.Code, CFG_OK) << R.Desc.Text << " " << R.Desc.Line << ":" << R.Desc.Column;
  // Pairs of name index and mode number, one pair per port: frequency is 1, the incremental
  // counter 4 and its 4x form 5. Mode names are matched without regard to case.
  const uint32_t Counters[] = {1, 4, 2, 1, 3, 5, 4, 1};
  for (uint32_t W = 0; W < 8; W++) EXPECT_EQ(LE32(R.Image, DataAt(0, W)), Counters[W]) << W;
  // An empty MODE string is accepted and stored as 0, which is different from leaving MODE out;
  // the port rules refuse that for this module.
  const uint32_t Counters510[] = {5, 3, 6, 0};
  for (uint32_t W = 0; W < 4; W++) EXPECT_EQ(LE32(R.Image, DataAt(1, W)), Counters510[W]) << W;
  // An explicit BASEFREQ 0 stays 0. The 10000000 seen in the previous test is filled in only when
  // the item is absent.
  EXPECT_EQ(LE32(R.Image, DataAt(2, 0)), 0u);
  EXPECT_EQ(LE32(R.Image, DataAt(2, 1)), 7u);
  EXPECT_EQ(LE32(R.Image, DataAt(2, 2)), 0u);
  EXPECT_EQ(LE32(R.Image, TypeAt(3)), 400u);
  // A port's word is 32 * ADR + 8 * SUBADR + PORT, so the highest combination is 480 + 24 + 7 =
  // 511. The value is the name index, and because ADR 15 comes first in the source, its names get
  // the lower indexes.
  EXPECT_EQ(LE32(R.Image, DataAt(3, 32 * 15 + 8 * 3 + 7)), 8u);  // the module data's last word
  EXPECT_EQ(LE32(R.Image, DataAt(3, 32 * 15)), 9u);
  EXPECT_EQ(LE32(R.Image, DataAt(3, 32 + 16 + 5)), 10u);
  // Slot 4's type word comes directly after word 511 of slot 3, so it is the first thing an
  // overrun would change.
  EXPECT_EQ(LE32(R.Image, TypeAt(4)), 0u);  // nothing spilled into the next slot
}

// Module type 400 numbers 16 x 4 x 8 ports in its 2048 data bytes; a sub-address above 3 would have
// written over the next address (or past the slot) and is refused under both rule sets.
TEST(CfgParser, DigitalBusSubAddressesStayInsideTheModule) {
  for (bool NextGen : {false, true}) {
    // With sub-address 7 the word number would be 480 + 56 + 7 = 543, which is 32 past the last
    // one. Slot 4 is the worst place for it, as no further slot follows.
    Result R = Compile("MODULE 400 { ADR 15 { SUBADR 7 { PORT 7 { NAME \"x\" } } } } SLOT 4", NextGen);
    ASSERT_EQ(R.Code, CFG_COMPILE_ERROR);
    EXPECT_EQ(R.Desc.Code, 5u);
    EXPECT_EQ(R.Desc.Column, 30u);
  }
}

// Header word 8 records the rule set the image was built with. The second compile also shows that
// the flag does not carry over from the first one.
TEST(CfgParser, NextGenerationFlagInTheHeader) {
  Result R = Compile("MODULE 60 { PORT 1 " + std::string(AI("n")) + " } SLOT -3", true);
  ASSERT_EQ(R.Code, CFG_OK) << R.Desc.Text;
  EXPECT_EQ(LE32(R.Image, 8), 1u);
  EXPECT_EQ(LE32(R.Image, TypeAt(-3)), 60u);
  EXPECT_EQ(LE32(R.Image, DataAt(-3, 6)), 1u);
  Result C = Compile("SERIAL { BAUD 300; } SER 2;");
  ASSERT_EQ(C.Code, CFG_OK);
  EXPECT_EQ(LE32(C.Image, 8), 0u);
}

}  // namespace
