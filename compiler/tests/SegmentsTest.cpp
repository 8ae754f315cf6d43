// Segments, their address tags and limits, target strings, frames and the final relocation.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "compiler/driver.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/scanner.h"
#include "compiler/tests/codegen_fixture.h"
#include "testkit/TempDir.h"
#include "virko/MemPool.h"

namespace tlc::test {
namespace {

using SegmentTest = CodeGenTest;

TEST_F(SegmentTest, AddressRangesAndLimits) {
  EXPECT_EQ(ConstSeg->Alloc(1), 0x10000000u);
  EXPECT_EQ(RamPerSeg->Alloc(1), 0x20000000u);
  EXPECT_EQ(RomPerSeg->Alloc(1), 0x30000000u);
  EXPECT_EQ(DataSeg->Alloc(2), 1u);  // after the reserved word 0
  EXPECT_TRUE(IsConstAdr(0x10000000));
  EXPECT_TRUE(IsConstAdr(0x1003FFFF));
  EXPECT_FALSE(IsConstAdr(0x10040000));
  EXPECT_FALSE(IsConstAdr(5));
  *FindDataAdr(0x20000000) = 7;
  EXPECT_EQ(RamPerSeg->Get(0x20000000), 7u);
  EXPECT_EQ(FindDataAdr(1), DataSeg->At(1));
}

TEST_F(SegmentTest, RamperHolds8190Words) {
  EXPECT_EQ(RamPerSeg->Alloc(8190), 0x20000000u);
  Outcome O = Attempt([] { RamPerSeg->Alloc(1); });
  EXPECT_TRUE(O.Stopped);
  EXPECT_EQ(O.ExitCode, 2);
  EXPECT_TRUE(Reports(O, "Error", 72)) << O.Stderr;
  EXPECT_NE(O.Stderr.find("Maximum size for segment exceeded"), std::string::npos);
  EXPECT_EQ(RamPerSeg->GetTop(), 8190u);
}

TEST_F(SegmentTest, SegmentLimits) {
  struct Case {
    DataSegment* Seg;
    uint32_t Max;
  };
  // DATA's word 0 is taken from the start.
  for (auto [Seg, Max] : {Case{DataSeg, 0x40000 - 1}, Case{ConstSeg, 0x40000}, Case{RomPerSeg, 0x4000}}) {
    Seg->Alloc(Max);
    EXPECT_TRUE(Attempt([&] { Seg->Alloc(1); }).Stopped);
  }
  CodeSeg->Alloc(0x40000);
  EXPECT_TRUE(Attempt([] { GenOPC(OP_NOP); }).Stopped);
}

// Address 0 is NIL: on both targets a zero word holds it, so that the first variable has
// address 1.
TEST_F(SegmentTest, FirstDataAddressByTarget) {
  for (const TargetDesc* T : {&TGT_V560, &TGT_NG}) {
    Start(T);
    EXPECT_EQ(DataSeg->GetTop(), 1u) << T->Name;
    EXPECT_EQ(DataSeg->Get(0), 0u) << T->Name;
    EXPECT_EQ(DataSeg->Alloc(1), 1u) << T->Name;
  }
}

TEST_F(SegmentTest, TargetStringLayout) {
  // A 4-character string needs the length word, one word of characters and a zero word.
  EXPECT_EQ(StrMemSize(4), 3u);
  EXPECT_EQ(StrMemSize(0), 2u);
  EXPECT_EQ(StrMemSize(3), 2u);
  EXPECT_EQ(StrMemSize(255), 65u);
  uint32_t A = DataSeg->Alloc(4);
  DataSeg->PutString(A, "ABCDE", 4);
  EXPECT_EQ(DataSeg->Get(A), 5u);
  EXPECT_EQ(DataSeg->Get(A + 1), 0x44434241u);
  EXPECT_EQ(DataSeg->Get(A + 2), 0x45u);
  EXPECT_EQ(DataSeg->Get(A + 3), 0u);
  EXPECT_EQ(DataSeg->GetString(A), "ABCDE");
}

TEST_F(SegmentTest, PutStringIntoTooSmallAreaIsAFailedCheck) {
  uint32_t A = DataSeg->Alloc(2);
  EXPECT_EXIT(DataSeg->PutString(A, "ABCD", 2), ::testing::ExitedWithCode(255),
              "Precondition violated: StrMemSize");
}

TEST_F(SegmentTest, WordOperations) {
  uint32_t A = ConstSeg->Alloc(5);
  const uint32_t W[5] = {1, 2, 3, 4, 5};
  ConstSeg->Put(A, W, 5);
  ConstSeg->Delete(A + 1, 2);
  EXPECT_EQ(ConstSeg->GetTop(), 3u);
  EXPECT_EQ(ConstSeg->Get(A + 1), 4u);
  ConstSeg->Clear(A, 2);
  EXPECT_EQ(ConstSeg->Get(A), 0u);
  EXPECT_EQ(ConstSeg->Get(A + 2), 5u);
  ConstSeg->Free(3);
  EXPECT_EQ(ConstSeg->GetTop(), 0u);
  EXPECT_EQ(ConstSeg->Append(W, 2), 0x10000000u);
  // Appending a copy of the segment's own words across a growth step.
  ConstSeg->Alloc(SEG_DELTA - 2);
  uint32_t Copy = ConstSeg->Append(ConstSeg->At(0x10000000), 2);
  EXPECT_EQ(Copy, 0x10000000u + SEG_DELTA);
  EXPECT_EQ(ConstSeg->Get(Copy), 1u);
  EXPECT_EQ(ConstSeg->Get(Copy + 1), 2u);
  // A segment grows in whole steps.
  EXPECT_EQ(ConstSeg->GetLimit(), 2 * SEG_DELTA);
}

TEST_F(SegmentTest, AddressOutsideEverySegmentIsAnInternalError) {
  EXPECT_EXIT(FindDataAdr(0x40000000), ::testing::ExitedWithCode(255),
              "FindDataAdr: Cannot locate given address 0x40000000");
  EXPECT_EXIT(RelocateDataAdr(0x20001FFE), ::testing::ExitedWithCode(255),
              "RelocateDataAdr: Cannot locate given address 0x20001FFE");
}

TEST_F(SegmentTest, FrameOffsetsByTarget) {
  struct Case {
    const TargetDesc* Target;
    int32_t Var2, Var1, Temp3, TempAfterFree, Size, TempSize, Param1, Param2;
  };
  // V560: locals up from +1, parameters down from -2; NG: locals down from -1, parameters up from +2.
  const Case Cases[] = {{&TGT_V560, 1, 3, 4, 4, 6, 3, -2, -4}, {&TGT_NG, -2, -3, -6, -4, 6, 3, 2, 3}};
  for (const Case& C : Cases) {
    Start(C.Target);
    SCOPED_TRACE(C.Target->Name);
    FrameDesc F;
    EXPECT_EQ(F.AllocVar(2), C.Var2);
    EXPECT_EQ(F.AllocVar(1), C.Var1);
    EXPECT_EQ(F.AllocTemp(3), C.Temp3);
    F.TempSize = 0;  // temporaries released at the end of a statement
    EXPECT_EQ(F.AllocTemp(1), C.TempAfterFree);
    EXPECT_EQ(F.GetSize(), C.Size);
    EXPECT_EQ(F.GetTempSize(), C.TempSize);
    F.InitParams();
    EXPECT_EQ(F.AllocParam(1), C.Param1);
    EXPECT_EQ(F.AllocParam(2), C.Param2);
  }
}

TEST_F(SegmentTest, RelocationAppendsConstToData) {
  DataSeg->Alloc(99);  // 100 words with the reserved word 0
  uint32_t C = ConstSeg->Alloc(10);
  *ConstSeg->At(C + 3) = 33;
  GenOPCAdr(OP_I32LOAD + MODE_ABS, int32_t(C + 3));
  GenOPCAdr(OP_I32LOAD + MODE_ABS, 7);
  GenOPCAdr(OP_JMP, 0);
  RelocateData();
  EXPECT_EQ(Relocation.ConstStart, 100u);
  EXPECT_EQ(Relocation.ConstSize, 10u);
  EXPECT_EQ(Relocation.RamPerSize, 0u);
  EXPECT_EQ(Relocation.RomPerStart, 0u);
  EXPECT_EQ(DataSeg->GetTop(), 110u);
  EXPECT_EQ(DataSeg->Get(103), 33u);
  EXPECT_EQ(CodeSeg->Get(1), 103u);  // CONST + 3
  EXPECT_EQ(CodeSeg->Get(3), 7u);    // DATA addresses stay
  EXPECT_EQ(CodeSeg->Get(5), 0u);    // code addresses are no data addresses
}

TEST_F(SegmentTest, RelocationWithoutExtraSegmentsLeavesDataAlone) {
  DataSeg->Alloc(2);  // 3 words with the reserved word 0
  RelocateData();
  EXPECT_EQ(DataSeg->GetTop(), 3u);
  const RelocationInfo& R = Relocation;
  EXPECT_EQ(R.ConstStart + R.ConstSize + R.RamPerStart + R.RamPerSize + R.RomPerStart + R.RomPerSize, 0u);
}

TEST_F(SegmentTest, RelocationOfAllThreeAndCaseTables) {
  DataSeg->Alloc(3);  // 4 words with the reserved word 0
  uint32_t C = ConstSeg->Alloc(2);
  uint32_t Ram = RamPerSeg->Alloc(3);
  uint32_t Rom = RomPerSeg->Alloc(5);
  GenOPCAdr(OP_CASE, int32_t(C));
  GenOPCAdr(OP_I32STORE + MODE_ABS, int32_t(Ram + 2));
  GenOPCAdr(OP_EALOAD_ABS, int32_t(Rom + 4));
  ConstSeg->AddCodeAdrSlot(C + 1);
  RelocateData();
  EXPECT_EQ(Relocation.ConstStart, 4u);
  EXPECT_EQ(Relocation.RamPerStart, 6u);
  EXPECT_EQ(Relocation.RamPerSize, 3u);
  EXPECT_EQ(Relocation.RomPerStart, 9u);
  EXPECT_EQ(Relocation.RomPerSize, 5u);
  EXPECT_EQ(DataSeg->GetTop(), 14u);
  EXPECT_EQ(CodeSeg->Get(1), 4u);
  EXPECT_EQ(CodeSeg->Get(3), 8u);
  EXPECT_EQ(CodeSeg->Get(5), 13u);
  // The CASE table's code-address slot now names its word in DATA.
  ASSERT_EQ(ConstSeg->CodeAdrSlots.size(), 1u);
  EXPECT_EQ(ConstSeg->CodeAdrSlots[0], 5u);
}

TEST_F(SegmentTest, RelocationOverflowingDataIsError72) {
  DataSeg->Alloc(0x40000 - 5);
  ConstSeg->Alloc(6);
  Outcome O = Attempt([] { RelocateData(); });
  EXPECT_TRUE(Reports(O, "Error", 72)) << O.Stderr;
}

// Regression: a pointer initialised with "@" to an object in CONST, RAMPER or ROMPER used to keep
// its segment tag (0x10000000 + n) at run time; registered pointer words are relocated too.
TEST_F(SegmentTest, PointerInitialisersAreRelocated) {
  DataSeg->Alloc(1);  // 2 words with the reserved word 0
  uint32_t C = ConstSeg->Alloc(4);
  uint32_t Rom = RomPerSeg->Alloc(1);
  uint32_t P = DataSeg->Alloc(3);
  *DataSeg->At(P) = C + 2;
  *DataSeg->At(P + 1) = 1;  // a pointer into DATA itself
  DataSeg->AddDataAdrSlot(P);
  DataSeg->AddDataAdrSlot(P + 1);
  uint32_t Odd = DataSeg->Alloc(1);  // a pointer made from a number outside every segment
  *DataSeg->At(Odd) = 0x7FFFFFF0;
  DataSeg->AddDataAdrSlot(Odd);
  uint32_t Q = ConstSeg->Alloc(1);  // a pointer held in CONST, to ROMPER
  *ConstSeg->At(Q) = Rom;
  ConstSeg->AddDataAdrSlot(Q);
  RelocateData();
  EXPECT_EQ(Relocation.ConstStart, 6u);
  EXPECT_EQ(DataSeg->Get(P), 8u);
  EXPECT_EQ(DataSeg->Get(P + 1), 1u);
  EXPECT_EQ(DataSeg->Get(Odd), 0x7FFFFFF0u);
  EXPECT_EQ(Relocation.RomPerStart, 11u);
  EXPECT_EQ(DataSeg->Get(6 + 4), 11u);
}

TEST_F(SegmentTest, CopyRelocsCarriesSlotsOfTheCopiedImage) {
  uint32_t C = ConstSeg->Alloc(6);
  ConstSeg->AddCodeAdrSlot(C + 1);
  ConstSeg->AddCodeAdrSlot(C + 4);
  ConstSeg->AddCodeAdrSlot(C + 5);
  uint32_t D = DataSeg->Alloc(3);
  DataSegment::CopyRelocs(*DataSeg, *ConstSeg, C + 2, D, 3);
  ASSERT_EQ(DataSeg->CodeAdrSlots.size(), 1u);
  EXPECT_EQ(DataSeg->CodeAdrSlots[0], D + 2);
}

TEST_F(SegmentTest, CodeKeepsItsWordsWhileGrowingToItsLimit) {
  auto Word = [](uint32_t I) { return I * 2654435761u; };
  std::vector<uint32_t> Piece(777);
  uint32_t N = 0;
  const uint32_t* Array = nullptr;
  while (N + Piece.size() <= CODE_MAXSIZE) {
    for (uint32_t I = 0; I < Piece.size(); ++I) Piece[I] = Word(N + I);
    EXPECT_EQ(CodeSeg->Append(Piece.data(), uint32_t(Piece.size())), N);
    N += uint32_t(Piece.size());
    // Past its first step the code has all its room: it is not copied again as it grows.
    if (N > 2 * SEG_DELTA && !Array) Array = CodeSeg->Words();
    if (Array) {
      ASSERT_EQ(CodeSeg->Words(), Array) << N;
    }
  }
  for (uint32_t I = 0; I < N; ++I) ASSERT_EQ(CodeSeg->Get(I), Word(I)) << I;
  // An adopted array (the optimiser's result) grows again, keeping its words.
  auto* Adopted = new uint32_t[3000];
  for (uint32_t I = 0; I < 3000; ++I) Adopted[I] = Word(I) ^ 1;
  CodeSeg->Adopt(Adopted, 3000);
  for (uint32_t I = 0; I < 20000; ++I) GenOPC(OP_NOP);
  for (uint32_t I = 0; I < 3000; ++I) ASSERT_EQ(CodeSeg->Get(I), Word(I) ^ 1) << I;
  for (uint32_t I = 3000; I < 23000; ++I) ASSERT_EQ(CodeSeg->Get(I), uint32_t(OP_NOP)) << I;
}

// The code's room is made present by the warming thread while the code grows; the thread has
// to let go of it before the room is freed (adopting the optimiser's result, or the segment
// going), or it would read unmapped memory.
TEST_F(SegmentTest, CodeRoomIsLetGoBeforeItIsFreed) {
  BusyWarmingThread Busy;
  ASSERT_TRUE(Busy.Ready());
  auto Word = [](uint32_t I) { return I * 2246822519u + 7; };
  std::vector<uint32_t> Piece(4096);
  for (int Round = 0; Round < 12; ++Round) {
    auto* C = new CodeSegment();
    uint32_t N = 0;
    while (N + Piece.size() <= CODE_MAXSIZE) {
      for (uint32_t I = 0; I < Piece.size(); ++I) Piece[I] = Word(N + I);
      C->Append(Piece.data(), uint32_t(Piece.size()));
      N += uint32_t(Piece.size());
      if (Round % 3 == 1 && N > CODE_MAXSIZE / 2) break;
    }
    for (uint32_t I = 0; I < N; I += 97) ASSERT_EQ(C->Get(I), Word(I)) << Round << " " << I;
    if (Round % 2 == 0) {
      C->Adopt(new uint32_t[100](), 100);
      for (uint32_t I = 0; I < Piece.size(); ++I) Piece[I] = Word(I);
      C->Append(Piece.data(), 4000);
      ASSERT_EQ(C->Get(100), Word(0));
      ASSERT_EQ(C->Get(4099), Word(3999));
    }
    delete C;
  }
}

// A failed check while a program is compiled names, after its words, the source file and line
// being compiled, the compiler's own checks as much as those of the foundation beneath it (a
// pool's index), so that a user can report the fault and work around it.
TEST(FailedCheck, NamesTheSourceLineBeingCompiled) {
  testkit::TempDir Folder{"tlccheck"};
  const std::string Source = Folder.Path() + "/plant.tlc";
  std::ofstream(Source) << "PROGRAM Plant;\nVAR a: INTEGER;\nBEGIN\n  a := 1;\nEND.\n";
  struct Case {
    const char* What;
    void (*Fail)();
    const char* Want;
  } Cases[] = {
      {"a segment's index", [] { (void)DataSeg->At(DataSeg->GetTop() + 3); },
       "^Check failed: Index < Top \\(compiling plant\\.tlc\\(4\\)\\) \\(= 1\\), file storage, line [0-9]+\nABNORMAL TERMINATION\n$"},
      {"a pool of the foundation", [] {
         MemPool<uint32_t> Pool(8);
         (void)Pool.At(2);
       },
       "^Check failed: Index < Top \\(compiling plant\\.tlc\\(4\\)\\) \\(= 1\\), file MemPool\\.h, line [0-9]+\n"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EXIT(
        {
          NameSourceInFailedChecks();
          ResetSettings();
          Settings.SourceName = Source;
          InitCompiler();
          while (TokLine < 4) NextToken();
          C.Fail();
        },
        ::testing::ExitedWithCode(255), C.Want);
  }
}

}  // namespace
}  // namespace tlc::test
