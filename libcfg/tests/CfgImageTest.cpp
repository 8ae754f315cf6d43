// The compiled image and the C interface: header, table and pool bytes worked out by hand, the
// load / set-data / unpack round trip, port lists, gain and offset, and refused image data.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libcfg/libcfg.h"

#include "CfgTestUtil.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const uint32_t SourceTime = 1000000000;  // 2001-09-09

// Sets a known access and modification time, which the tests later expect in the image header and
// on the unpacked file. The check is an EXPECT because gtest's ASSERT macros work only in
// functions that return void.
std::string WriteTimedSource(const std::string& Name, const std::string& Text) {
  std::string Path = WriteSource(Name, Text);
  struct timeval Times[2] = {{SourceTime, 0}, {SourceTime, 0}};
  EXPECT_EQ(utimes(Path.c_str(), Times), 0);
  return Path;
}

// Returns a copy, so the bytes stay usable after the next load, set or free. Without an image the
// precondition inside CfgGetData ends the process, which one test below relies on.
Bytes CurrentImage() {
  void* Data = nullptr;
  uint32_t Size = 0;
  EXPECT_EQ(CfgGetData(&Data, &Size), CFG_OK);
  return Bytes(static_cast<uint8_t*>(Data), static_cast<uint8_t*>(Data) + Size);
}

// A failed ASSERT here leaves only this helper; the calling test goes on.
void Load(const std::string& Path, bool NextGen = false) {
  CfgErrorDesc D;
  CfgNextGen(NextGen);
  ASSERT_EQ(CfgLoad(Path.c_str(), &D), CFG_OK) << D.Text << " at " << D.Line << ":" << D.Column;
  CfgNextGen(0);
}

// Takes one of the four list functions, copies the names in the order delivered and gives the list
// back, so the order of the result shows the library's sorting.
std::vector<std::string> Names(int (*Get)(CfgPortList**)) {
  CfgPortList* L = nullptr;
  EXPECT_EQ(Get(&L), CFG_OK);
  std::vector<std::string> Out;
  for (uint32_t I = 0; L && I < L->Count; I++) Out.push_back(L->Name[I]);
  EXPECT_EQ(CfgFreePortList(L), CFG_OK);
  return Out;
}

// Writes the low byte first: 16652 is 0x410C and becomes 0C 41 00 00.
void PutLE(Bytes& B, size_t Offset, uint32_t V) {
  for (int I = 0; I < 4; I++) B[Offset + I] = uint8_t(V >> (8 * I));
}

// An array and not a pointer, so sizeof minus 1 gives its length of 29 bytes.
const char Ser0Source[] = "SERIAL { BAUD 9600; } SER 0;\n";

TEST(CfgImage, SerialOnlyImageByteForByte) {
  std::string Source = Ser0Source;
  Load(WriteTimedSource("ser0.cfg", Source));
  Bytes B = CurrentImage();
  const uint32_t Pool = 1 + 9;  // "" and "ser0.cfg"
  // Header 128 and table 16524 make 16652; with 10 bytes of pool and 29 of source the image has
  // 16691.
  ASSERT_EQ(B.size(), 16652 + Pool + Source.size());

  Bytes Header(128, 0);
  memcpy(&Header[0], "CFG!200a", 8);
  // Word by word: 0 for the classic rule set, table offset and size, pool offset and size, source
  // offset (16652 + 10 = 16662) and size, the pool index of the file name, and the source's time.
  // The index counts strings, not bytes; the rest of the 128 bytes stays zero.
  PutLE(Header, 8, 0);
  PutLE(Header, 12, 128);
  PutLE(Header, 16, 16524);
  PutLE(Header, 20, 16652);
  PutLE(Header, 24, Pool);
  PutLE(Header, 28, 16652 + Pool);
  PutLE(Header, 32, uint32_t(Source.size()));
  PutLE(Header, 36, 1);
  PutLE(Header, 40, SourceTime);
  EXPECT_EQ(Bytes(B.begin(), B.begin() + 128), Header);

  // All slots empty; serial line 0 with its defaults; lines 1 and 2 empty.
  Bytes Table(16524, 0);
  // In the order of CfgSerialWord. Only the 9600 comes from the source; the other eight words are
  // what the parser fills in when a definition is left out.
  const uint32_t Line0[] = {9600, 256, 0, 10, 8, 1, 'N', 'D', 'S'};
  // The serial entries follow the eight slots: 8 * 2052 = 16416, counted from the start of the
  // table.
  for (int W = 0; W < 9; W++) PutLE(Table, 16416 + 4 * W, Line0[W]);
  EXPECT_EQ(Bytes(B.begin() + 128, B.begin() + 16652), Table);
  // Compared by length, since a string comparison would stop at the first NUL.
  EXPECT_EQ(memcmp(&B[16652], "\0ser0.cfg\0", Pool), 0);
  EXPECT_EQ(std::string(B.begin() + 16652 + Pool, B.end()), Source);

  char Name[16];
  // Nine bytes are the smallest buffer that holds the 8 characters and the NUL; one byte less must
  // fail.
  EXPECT_EQ(CfgGetFileName(Name, 9), CFG_OK);
  EXPECT_STREQ(Name, "ser0.cfg");
  // Filled first, so the empty string expected below can only come from the failing call.
  strcpy(Name, "junk");
  EXPECT_EQ(CfgGetFileName(Name, 8), CFG_BUFFER_SIZE);
  EXPECT_STREQ(Name, "");
}

TEST(CfgImage, FileNameEqualToAPortNameSharesItsString) {
  Load(WriteTimedSource("n.cfg", "MODULE 50 { PORT 3 { NAME \"n.cfg\" } } SLOT -1"));
  Bytes B = CurrentImage();
  // One byte for the empty string and six for "n.cfg" with its NUL. A second copy for the file
  // name would make it 13.
  EXPECT_EQ(LE32(B, 24), 1u + 6u);
  EXPECT_EQ(LE32(B, 36), 1u);
}

TEST(CfgImage, RecordedNameWithAFolderGivesTheFileName) {
  Load(WriteTimedSource("abc.cfg", Ser0Source));
  Bytes B = CurrentImage();
  // A name recorded with a Windows folder, of the same length as "abc.cfg".
  ASSERT_EQ(memcmp(&B[16652 + 1], "abc.cfg", 8), 0);
  // Both names have 7 characters, so the 8 bytes with the NUL fit exactly and no size or offset in
  // the header has to change.
  memcpy(&B[16652 + 1], "d\\e.cfg", 8);
  ASSERT_EQ(CfgSetData(B.data(), uint32_t(B.size())), CFG_OK);
  char Name[16];
  ASSERT_EQ(CfgGetFileName(Name, sizeof Name), CFG_OK);
  EXPECT_STREQ(Name, "e.cfg");
}

TEST(CfgImage, LoadSetDataUnpackRoundTrip) {
  // The ports stand in the order b, a, c, with slot 1 ahead of slot 0, so the sorted list expected
  // below cannot come from source or slot order. The CR LF in the first line shows that unpacking
  // keeps line ends.
  std::string Source = std::string("# plant\r\n") + Ser0Source +
                       "MODULE 120 { PORT 0 { NAME \"b\" GAIN 1.5 OFFSET -0.25 } PORT 1 { NAME \"a\" GAIN 2 OFFSET 3 } } SLOT 1\n"
                       "MODULE 100 { PORT 1 { NAME \"c\" GAIN -4 OFFSET 0.5 PREGAIN 8 FILTER 100 } } SLOT 0\n";
  Load(WriteTimedSource("round.cfg", Source));
  Bytes Compiled = CurrentImage();
  ASSERT_EQ(CfgFree(), CFG_OK);
  // The second call runs without an image, which must also succeed.
  ASSERT_EQ(CfgFree(), CFG_OK);

  ASSERT_EQ(CfgSetData(Compiled.data(), uint32_t(Compiled.size())), CFG_OK);
  // Adopting must keep each byte, including those the queries do not look at.
  EXPECT_EQ(CurrentImage(), Compiled);
  EXPECT_EQ(Names(CfgGetAnalogIn), (std::vector<std::string>{"a", "b", "c"}));
  double Gain = 0, Offset = 0;
  ASSERT_EQ(CfgGetGainAndOffset("b", &Gain, &Offset), CFG_OK);
  // The gains and offsets used here have exact binary fractions, so they can be compared for
  // equality after the trip through the table's float format.
  EXPECT_EQ(Gain, 1.5);
  EXPECT_EQ(Offset, -0.25);
  ASSERT_EQ(CfgGetGainAndOffset("c", &Gain, &Offset), CFG_OK);
  EXPECT_EQ(Gain, -4.0);
  EXPECT_EQ(Offset, 0.5);

  std::string Target = TempPath("restored.cfg");
  ASSERT_EQ(CfgUnpackFile(Target.c_str()), CFG_OK);
  struct stat St;
  ASSERT_EQ(stat(Target.c_str(), &St), 0);  // before reading, which may touch the access time
  EXPECT_EQ(St.st_mtime, time_t(SourceTime));
  EXPECT_EQ(St.st_atime, time_t(SourceTime));
  Bytes Restored = ReadFileBytes(Target);
  EXPECT_EQ(std::string(Restored.begin(), Restored.end()), Source);

  std::string Bin = TempPath("round.bin");
  ASSERT_EQ(CfgWriteBin(Bin.c_str()), CFG_OK);
  EXPECT_EQ(ReadFileBytes(Bin), Compiled);
}

TEST(CfgImage, WriteFailuresLeaveNoFileBehind) {
  Load(WriteTimedSource("w.cfg", Ser0Source));
  // The target folder does not exist, so neither file can be created.
  EXPECT_EQ(CfgWriteBin(TempPath("no-dir/x.bin").c_str()), CFG_WRITE_ERROR);
  EXPECT_EQ(CfgUnpackFile(TempPath("no-dir/x.cfg").c_str()), CFG_WRITE_ERROR);
  std::string Old = WriteSource("old.bin", "old contents");
  // Takes away the right to create or rename files in the folder, while old.bin itself keeps its
  // own permissions. The expected error therefore depends on the folder, and the old contents must
  // survive the attempt.
  chmod(TempPath("").c_str(), 0500);
  if (geteuid() != 0) {  // root writes anyway
    EXPECT_EQ(CfgWriteBin(Old.c_str()), CFG_WRITE_ERROR);
    Bytes Kept = ReadFileBytes(Old);
    EXPECT_EQ(std::string(Kept.begin(), Kept.end()), "old contents");
  }
  // Outside the condition, so that later tests can write to the folder again, also when the check
  // was skipped.
  chmod(TempPath("").c_str(), 0700);
}

TEST(CfgImage, PortListsByKind) {
  // Covers each kind of port, with some ports given in descending order. The counter and the PWM
  // port must appear in none of the four lists.
  Load(WriteTimedSource("lists.cfg",
                        "MODULE 50 { PORT 7 { NAME \"di7\" } PORT 8 { NAME \"do8\" } PORT 0 { NAME \"di0\" } } SLOT -1\n"
                        "MODULE 400 { ADR 2 { SUBADR 0 { PORT 1 { NAME \"s0\" } } SUBADR 1 { PORT 1 { NAME \"s1\" } }\n"
                        "                     SUBADR 2 { PORT 7 { NAME \"s2\" } } SUBADR 3 { PORT 0 { NAME \"s3\" } } } } SLOT 0\n"
                        "MODULE 310 { PORT 1 { NAME \"Zo\" GAIN 1 OFFSET 2 } PORT 0 { NAME \"Zi\" GAIN 3 OFFSET 4 } } SLOT 1\n"
                        "MODULE 200 { PORT 0 { NAME \"ao\" GAIN 5 OFFSET 6 } } SLOT 2\n"
                        "MODULE 500 { PORT 1 { NAME \"cnt\" MODE \"frequency\" } } SLOT 3\n"
                        "MODULE 520 { PORT 0 { NAME \"pwm\" } } SLOT 4\n"));
  // Type 50 has its inputs on ports 0 to 7 and its outputs from port 8 on. For type 400 the
  // sub-address decides: 0 and 2 are inputs, 1 and 3 outputs.
  EXPECT_EQ(Names(CfgGetDigitalIn), (std::vector<std::string>{"di0", "di7", "s0", "s2"}));
  EXPECT_EQ(Names(CfgGetDigitalOut), (std::vector<std::string>{"do8", "s1", "s3"}));
  EXPECT_EQ(Names(CfgGetAnalogIn), (std::vector<std::string>{"Zi"}));
  // Bytes are compared, so capitals sort first: 'Z' is 90 and 'a' is 97.
  EXPECT_EQ(Names(CfgGetAnalogOut), (std::vector<std::string>{"Zo", "ao"}));
  double Gain = 0, Offset = 0;
  // This is port 1 of a type 310, whose record starts at data word 6, behind that of the analog
  // input.
  ASSERT_EQ(CfgGetGainAndOffset("Zo", &Gain, &Offset), CFG_OK);
  EXPECT_EQ(Gain, 1.0);
  EXPECT_EQ(Offset, 2.0);
  ASSERT_EQ(CfgGetGainAndOffset("ao", &Gain, &Offset), CFG_OK);
  EXPECT_EQ(Gain, 5.0);
  EXPECT_EQ(Offset, 6.0);
  EXPECT_EQ(CfgFreePortList(nullptr), CFG_OK);
}

// Image data comes from a controller or a file: whatever it holds gives a result code, never a
// failed check, and a refused image leaves the current one in place.
TEST(CfgImage, RefusedImageData) {
  // Slot 2 is table entry 5, hence the 5 * 2052 in the cases below. The pool holds three strings,
  // the empty one, "ao" and "good.cfg", with indexes 0 to 2 in 13 bytes.
  Load(WriteTimedSource("good.cfg", "MODULE 200 { PORT 0 { NAME \"ao\" GAIN 5 OFFSET 6 } } SLOT 2\n"));
  const Bytes Good = CurrentImage();
  // Each case starts from a fresh copy of the good image, so it differs in just the one respect it
  // names.
  auto Mutated = [&](auto Change) {
    Bytes B = Good;
    Change(B);
    return B;
  };
  // In "pool too big" the end 16652 + 0xFFFFFFF0 wraps to 16636 in 32 bits and would look small
  // enough, so the size check must not rely on such a sum. "name index" uses 3, the first index
  // behind the pool's strings. "two ports of one name" sets data word 3, the name of port 1, to
  // the index port 0 already uses.
  struct Case {
    const char* What;
    Bytes Data;
    int Result;
  } Cases[] = {
      {"empty", Bytes(), CFG_NOT_IMAGE},
      {"magic only", Bytes{'C', 'F', 'G', '!'}, CFG_NOT_IMAGE},
      {"bad magic", Mutated([](Bytes& B) { B[3] = '?'; }), CFG_NOT_IMAGE},
      {"version 201", Mutated([](Bytes& B) { B[6] = '1'; }), CFG_WRONG_VERSION},
      {"header only", Bytes(Good.begin(), Good.begin() + 128), CFG_NOT_IMAGE},
      {"no pool", Bytes(Good.begin(), Good.begin() + 16652), CFG_NOT_IMAGE},
      {"cut source", Bytes(Good.begin(), Good.end() - 1), CFG_NOT_IMAGE},
      {"table offset", Mutated([](Bytes& B) { PutLE(B, 12, 132); }), CFG_NOT_IMAGE},
      {"pool size 0", Mutated([](Bytes& B) { PutLE(B, 24, 0); }), CFG_NOT_IMAGE},
      {"pool too big", Mutated([](Bytes& B) { PutLE(B, 24, 0xFFFFFFF0); }), CFG_NOT_IMAGE},
      {"source offset", Mutated([](Bytes& B) { PutLE(B, 28, LE32(B, 28) + 1); }), CFG_NOT_IMAGE},
      {"source size", Mutated([](Bytes& B) { PutLE(B, 32, 0xFFFFFFFF); }), CFG_NOT_IMAGE},
      {"name index", Mutated([](Bytes& B) { PutLE(B, 36, 3); }), CFG_NOT_IMAGE},
      {"pool not terminated", Mutated([](Bytes& B) { B[16652 + LE32(B, 24) - 1] = 'x'; }), CFG_NOT_IMAGE},
      {"unknown module type", Mutated([](Bytes& B) { PutLE(B, 128 + 2052, 77); }), CFG_NOT_IMAGE},
      {"two ports of one name", Mutated([](Bytes& B) { PutLE(B, 128 + 5 * 2052 + 4 + 12, 1); }), CFG_NOT_IMAGE},
      {"port name outside the pool", Mutated([](Bytes& B) { PutLE(B, 128 + 5 * 2052 + 4, 99); }), CFG_NOT_IMAGE},
  };
  for (const Case& C : Cases) {
    // data() of an empty vector may be null, which would fail the precondition instead of testing
    // a size of 0.
    EXPECT_EQ(CfgSetData(C.Data.empty() ? static_cast<const void*>("") : C.Data.data(), uint32_t(C.Data.size())), C.Result) << C.What;
    // Checked after each case, since an image adopted by mistake would also replace the one the
    // later cases compare with.
    EXPECT_EQ(CurrentImage(), Good) << C.What;
  }
}

// Images above 64 KiB come from large sources; the library must read back what it writes.
TEST(CfgImage, LargeImageIsAdopted) {
  // The 70000 characters stand in a comment, so they enlarge the embedded source but add nothing
  // to the table.
  std::string Source = std::string(Ser0Source) + "#" + std::string(70000, 'x') + "\n";
  Load(WriteTimedSource("large.cfg", Source));
  Bytes B = CurrentImage();
  ASSERT_GT(B.size(), 65536u);
  // With the compiled image gone, the comparison below can only see the adopted one.
  CfgFree();
  ASSERT_EQ(CfgSetData(B.data(), uint32_t(B.size())), CFG_OK);
  EXPECT_EQ(CurrentImage(), B);
  std::string Target = TempPath("large-out.cfg");
  ASSERT_EQ(CfgUnpackFile(Target.c_str()), CFG_OK);
  EXPECT_EQ(ReadFileBytes(Target).size(), Source.size());
}

TEST(CfgImage, FailedCompileLeavesNoImage) {
  // A good image is loaded first, so its absence afterwards is the work of the failed compile.
  Load(WriteTimedSource("ok.cfg", Ser0Source));
  CfgErrorDesc D;
  ASSERT_EQ(CfgLoad(WriteSource("bad.cfg", "SERIAL {").c_str(), &D), CFG_COMPILE_ERROR);
  EXPECT_DEATH(CurrentImage(), "Precondition violated: .*Image != 0");
}

// Hosts ask only for analog ports of the image; anything else is a programming error of the host.
TEST(CfgImageDeathTest, GainOfAnUnknownOrDigitalPortEndsTheProcess) {
  Load(WriteTimedSource("gain.cfg", "MODULE 50 { PORT 0 { NAME \"d\" } } SLOT -1"));
  double Gain, Offset;
  // Each EXPECT_EXIT runs its statement in a child process, so the image is still loaded here for
  // the second check. An unknown name fails in the search, while a digital port is found and fails
  // later, on its module type.
  EXPECT_EXIT(CfgGetGainAndOffset("nope", &Gain, &Offset), ::testing::ExitedWithCode(255),
              "Check failed: FindPortName \\(Name, Slot, Port\\) != FAILURE");
  EXPECT_EXIT(CfgGetGainAndOffset("d", &Gain, &Offset), ::testing::ExitedWithCode(255),
              "Internal error: CfgImage::SelectAnalogIn: Invalid module type!");
}

// Writes to standard error because that is what the death test matches. The CALLBACK brackets tell
// this text from the library's own echo of the condition on the same stream.
void ShowText(const char* Text) { fprintf(stderr, "\nCALLBACK<%s>\n", Text); }

TEST(CfgImageDeathTest, QueryWithoutImageReachesTheCallback) {
  CfgFree();
  EXPECT_EXIT(
      {
        CfgInit(ShowText);
        CfgPortList* L;
        CfgGetAnalogIn(&L);
      },
      ::testing::ExitedWithCode(255), "CALLBACK<Precondition violated: List != 0 && Image != 0 .*, file .*, line [0-9]+>");
}

// The shared library must show its entries only under the underscore names. Its plain names and
// its check routine stay hidden, so they cannot be confused with those of a host.
TEST(CfgImage, SharedLibraryExportsUnderscoreNames) {
  // RTLD_NOW resolves all functions at once, so a missing one fails here and not at a later call.
  void* H = dlopen(CFG_SO, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(H, nullptr) << dlerror();
  const char* Entries[] = {"_CfgGetLibVersion", "_CfgInit",        "_CfgDone",          "_CfgLoad",
                           "_CfgFree",          "_CfgNextGen",     "_CfgWriteBin",      "_CfgSetData",
                           "_CfgGetData",       "_CfgGetFileName", "_CfgUnpackFile",    "_CfgGetAnalogIn",
                           "_CfgGetAnalogOut",  "_CfgGetDigitalIn", "_CfgGetDigitalOut", "_CfgFreePortList",
                           "_CfgGetGainAndOffset"};
  for (const char* Name : Entries) EXPECT_NE(dlsym(H, Name), nullptr) << Name;
  EXPECT_EQ(dlsym(H, "CfgLoad"), nullptr);
  EXPECT_EQ(dlsym(H, "CheckFailed"), nullptr);

  // The library's own image is separate from the one linked into this test.
  auto LoadFn = reinterpret_cast<int (*)(const char*, CfgErrorDesc*)>(dlsym(H, "_CfgLoad"));
  auto GetData = reinterpret_cast<int (*)(void**, uint32_t*)>(dlsym(H, "_CfgGetData"));
  auto FreeFn = reinterpret_cast<int (*)()>(dlsym(H, "_CfgFree"));
  CfgErrorDesc D;
  // The plain 0 here and the 1 further down are CFG_OK and CFG_COMPILE_ERROR.
  ASSERT_EQ(LoadFn(WriteTimedSource("so.cfg", Ser0Source).c_str(), &D), 0);
  void* Data = nullptr;
  uint32_t Size = 0;
  ASSERT_EQ(GetData(&Data, &Size), 0);
  // The pool has one byte for the empty string and seven for "so.cfg" with its NUL; with 29 bytes
  // of source the image has 16689.
  EXPECT_EQ(Size, 16652 + 1 + 7 + sizeof Ser0Source - 1);
  EXPECT_EQ(memcmp(Data, "CFG!200a", 8), 0);
  ASSERT_EQ(LoadFn(WriteSource("so-bad.cfg", "MODULE 33").c_str(), &D), 1);
  EXPECT_EQ(D.Code, 21u);
  EXPECT_EQ(D.Line, 1u);
  // "MODULE " takes seven columns, so the number 33 starts in column 8, and the error points at it
  // rather than at the keyword.
  EXPECT_EQ(D.Column, 8u);
  EXPECT_STREQ(D.Text, "Unknown module type");
  FreeFn();
  // Not unloaded: the foundation's class registry inside the library lives until the process ends.
}

// The example sources use every kind of port: analog in and out, digital, counter and PWM.
TEST(CfgImage, ExampleConfigurationsCompile) {
  Load(std::string(CFG_EXAMPLES_DIR) + "/plant.cfg");
  EXPECT_EQ(Names(CfgGetAnalogIn), (std::vector<std::string>{"Pressure", "TankLevel", "TankTemp"}));
  EXPECT_EQ(Names(CfgGetAnalogOut), (std::vector<std::string>{"PumpSpeed1", "PumpSpeed4", "ValveOut"}));
  EXPECT_EQ(Names(CfgGetDigitalIn), (std::vector<std::string>{"DoorClosed", "StartButton", "StopButton"}));
  EXPECT_EQ(Names(CfgGetDigitalOut), (std::vector<std::string>{"AlarmLamp", "ConveyorOn"}));
  Bytes B = CurrentImage();
  EXPECT_EQ(LE32(B, 128 + 6 * 2052), 500u);  // counters in slot 3
  EXPECT_EQ(LE32(B, 128 + 7 * 2052), 520u);  // PWM in slot 4
  // Data word 0 of a type 520 is the base frequency. The value differs from the default of
  // 10000000, so it must come from the source.
  EXPECT_EQ(LE32(B, 128 + 7 * 2052 + 4), 1000u);
  double Gain, Offset;
  ASSERT_EQ(CfgGetGainAndOffset("TankTemp", &Gain, &Offset), CFG_OK);
  EXPECT_EQ(Gain, 0.125);
  EXPECT_EQ(Offset, -20.0);

  Load(std::string(CFG_EXAMPLES_DIR) + "/plant-ng.cfg", true);
  // Header word 8 records the rule set of the compile: 1 here, 0 in the serial-only image above.
  EXPECT_EQ(LE32(CurrentImage(), 8), 1u);
  EXPECT_EQ(Names(CfgGetDigitalIn), (std::vector<std::string>{"CapPresent", "LevelHigh", "LevelLow", "Start"}));
  EXPECT_EQ(Names(CfgGetDigitalOut), (std::vector<std::string>{"CapPress", "FillValve", "Running"}));
}

}  // namespace
