// Code moves: deleting, opening room and copying code keep every code address right.
#include <gtest/gtest.h>

#include <vector>

#include <algorithm>
#include <map>
#include <random>
#include <variant>

#include "compiler/FilePoolTable.h"
#include "compiler/namepool.h"
#include "compiler/symtab.h"
#include "compiler/loops.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/tests/codegen_fixture.h"
#include "compiler/tests/disasm.h"

namespace tlc::test {
namespace {

using Lines = std::vector<std::string>;

// Function entry addresses as the symbol table would hold them.
std::vector<int32_t> FuncAddrs;
void MoveFuncs(int32_t Addr, int32_t Delta) {
  for (int32_t& A : FuncAddrs)
    if (A >= 0 && uint32_t(A) < CODE_MAXSIZE && A > Addr) A += Delta;
}

class CodeMoveTest : public CodeGenTest {
 protected:
  void SetUp() override {
    CodeGenTest::SetUp();
    FuncAddrs.clear();
    CodeLinks.MoveFuncAddr = MoveFuncs;
  }
};

// 0 JMP 6 | 2 NOP | 3 JMPF 2 | 5 NOP | 6 CALL 2147483647 | 8 JMP pending | 10 HALT
void SmallProgram() {
  GenOPCAdr(OP_JMP, 6);
  GenOPC(OP_NOP);
  GenOPCAdr(OP_JMPF, 2);
  GenOPC(OP_NOP);
  GenOPCAdr(OP_CALL_IMM, 2147483647);
  GenOPCAdr(OP_JMP, int32_t(PENDING_ADDR));
  GenOPC(OP_HALT);
}

TEST_F(CodeMoveTest, DeleteMovesLaterTargetsDown) {
  SmallProgram();
  DeleteCode(2, 1);
  EXPECT_EQ(DisasmText(), (Lines{"JMP 5", "JMPF 2", "NOP", "CALL 2147483647", "JMP -559038801", "HALT"}));
  EXPECT_TRUE(CodeRefsVerify());
}

TEST_F(CodeMoveTest, JumpIntoDeletedCodeLandsBehindIt) {
  SmallProgram();
  // The jump to 6 points into the removed [5, 8); it is left at 5, where the code that followed
  // the removed words (the pending jump) now begins.
  DeleteCode(5, 3);
  EXPECT_EQ(DisasmText(), (Lines{"JMP 5", "NOP", "JMPF 2", "JMP -559038801", "HALT"}));
  // A jump to the first removed word keeps its address too.
  DeleteCode(2, 1);
  EXPECT_EQ(DisasmText(), (Lines{"JMP 4", "JMPF 2", "JMP -559038801", "HALT"}));
  EXPECT_TRUE(CodeRefsVerify());
}

TEST_F(CodeMoveTest, PlaceholdersNeverMove) {
  SmallProgram();
  CodeAddrLimit = 2147483645;
  InsertCode(0, 4);
  for (uint32_t A = 0; A < 4; ++A) GenOPC(OP_NOP, A);
  DeleteCode(0, 3);
  EXPECT_EQ(CodeSeg->Get(8), 2147483647u);
  EXPECT_EQ(CodeSeg->Get(10), PENDING_ADDR);
  EXPECT_EQ(CodeSeg->Get(2), 7u);  // JMP 6 moved by +4 -3
}

TEST_F(CodeMoveTest, InsertMovesTargetsAboveTheGap) {
  SmallProgram();
  InsertCode(2, 2);
  GenOPCInt(OP_I32LOAD + MODE_IMM, 1, 2);
  // JMPF 2 stays: an insertion at 2 belongs to the code that begins at 2.
  EXPECT_EQ(DisasmText(), (Lines{"JMP 8", "I32LOAD #1", "NOP", "JMPF 2", "NOP", "CALL 2147483647",
                                 "JMP -559038801", "HALT"}));
  InsertCode(CodeSeg->GetTop(), 1);  // appending
  GenOPC(OP_NOP, CodeSeg->GetTop() - 1);
  EXPECT_EQ(CodeSeg->GetTop(), 14u);
  EXPECT_TRUE(CodeRefsVerify());
}

TEST_F(CodeMoveTest, DeleteKeepsSignalsFunctionsLinesAndFiles) {
  SmallProgram();
  SetSignalEntry(0, 10);
  SetSignalEntry(1, 6);
  FuncAddrs = {0, 6, 10, 2147483647};
  LineIndex.Add(0, 1, 0);
  LineIndex.Add(3, 2, 0);
  LineIndex.Add(5, 3, 0);
  LineIndex.Add(10, 4, 0);
  DeleteCode(3, 3);  // JMPF 2 and NOP
  EXPECT_EQ(GetSignalEntry(0), 7);
  EXPECT_EQ(GetSignalEntry(1), 3);
  EXPECT_EQ(GetSignalEntry(2), -1);
  EXPECT_EQ(FuncAddrs, (std::vector<int32_t>{0, 3, 7, 2147483647}));
  // Line 2 lost all its code; line 3 its first word, so it begins where its code goes on.
  ASSERT_EQ(LineIndex.Count(), 3u);
  EXPECT_EQ(LineIndex.At(0).Address, 0u);
  EXPECT_EQ(LineIndex.At(1).Address, 3u);
  EXPECT_EQ(LineIndex.At(1).Line, 3u);
  EXPECT_EQ(LineIndex.At(2).Address, 7u);
  EXPECT_EQ(LineIndex.At(2).Line, 4u);
}

// The symbol table's levels follow the code.
TEST_F(CodeMoveTest, EntryAddressesOfTheSymbolTableFollowTheCode) {
  CodeLinks.MoveFuncAddr = nullptr;
  InitSymbols();
  SmallProgram();
  FuncEntry* F = NewSym(new FuncEntry(0, nullptr, 0));
  FuncEntry* G = NewSym(new FuncEntry(0, nullptr, 0));
  FuncEntry* Forward = NewSym(new FuncEntry(0, nullptr, 0));
  F->EntryAddr = 3;
  G->EntryAddr = 6;
  Forward->EntryAddr = 2147483647;
  InsertCode(3, 2);
  for (uint32_t A : {3u, 4u}) GenOPC(OP_NOP, A);
  EXPECT_EQ(F->EntryAddr, 3);
  EXPECT_EQ(G->EntryAddr, 8);
  DeleteCode(0, 2);
  EXPECT_EQ(F->EntryAddr, 1);
  EXPECT_EQ(G->EntryAddr, 6);
  EXPECT_EQ(Forward->EntryAddr, 2147483647);
  DoneSymbols();
}

TEST_F(CodeMoveTest, DataSlotsFollowTheCode) {
  SmallProgram();
  uint32_t D = DataSeg->Alloc(3);
  *DataSeg->At(D) = 6;
  *DataSeg->At(D + 1) = 3;
  *DataSeg->At(D + 2) = 2147483647;
  for (uint32_t i = 0; i < 3; ++i) DataSeg->AddCodeAdrSlot(D + i);
  InsertCode(2, 2);
  GenOPC(OP_NOP, 2);
  GenOPC(OP_NOP, 3);
  EXPECT_EQ(DataSeg->Get(D), 8u);
  EXPECT_EQ(DataSeg->Get(D + 1), 5u);
  DeleteCode(5, 2);  // removes the JMPF: the slot naming it names the NOP that follows
  EXPECT_EQ(DataSeg->Get(D), 6u);
  EXPECT_EQ(DataSeg->Get(D + 1), 5u);
  EXPECT_EQ(DataSeg->CodeAdrSlots, (std::vector<uint32_t>{D, D + 1, D + 2}));
  EXPECT_EQ(DataSeg->Get(D + 2), 2147483647u);
  ReplaceCodeAdr(2147483647, 5);
  EXPECT_EQ(DataSeg->Get(D + 2), 5u);
  EXPECT_EQ(DisasmText(), (Lines{"JMP 6", "NOP", "NOP", "NOP", "NOP", "CALL 5", "JMP -559038801", "HALT"}));
  EXPECT_TRUE(CodeRefsVerify());
}

// Addresses moving up past one that stays (above the code's limit) change their order among
// the references: lookups by address must still find every one afterwards.
TEST_F(CodeMoveTest, AddressesMovingPastOnesThatStayAreStillFound) {
  SmallProgram();
  const uint32_t Top = CODE_MAXSIZE;
  uint32_t D = DataSeg->Alloc(4);
  const uint32_t Values[4] = {Top - 1, Top, Top + 1, Top + 2};
  for (uint32_t i = 0; i < 4; ++i) {
    *DataSeg->At(D + i) = Values[i];
    DataSeg->AddCodeAdrSlot(D + i);
  }
  InsertCode(2, 3);
  GenOPC(OP_NOP, 2);
  GenOPC(OP_NOP, 3);
  GenOPC(OP_NOP, 4);
  EXPECT_EQ(DataSeg->Get(D), Top + 2);
  EXPECT_EQ(DataSeg->Get(D + 1), Top + 3);
  EXPECT_EQ(DataSeg->Get(D + 2), Top + 1);
  EXPECT_EQ(DataSeg->Get(D + 3), Top + 2);
  EXPECT_TRUE(CodeRefsVerify());
  ReplaceCodeAdr(int32_t(Top + 2), 7);  // the moved slot and the one that stayed
  ReplaceCodeAdr(int32_t(Top + 1), 8);
  EXPECT_EQ(DataSeg->Get(D), 7u);
  EXPECT_EQ(DataSeg->Get(D + 1), Top + 3);
  EXPECT_EQ(DataSeg->Get(D + 2), 8u);
  EXPECT_EQ(DataSeg->Get(D + 3), 7u);
  EXPECT_TRUE(CodeRefsVerify());
}

TEST_F(CodeMoveTest, SlotsWrittenAfterRegistrationFollowTheCode) {
  SmallProgram();
  uint32_t C = ConstSeg->Alloc(2);
  ConstSeg->AddCodeAdrSlot(C);       // registered while still empty
  ConstSeg->PutCodeAdr(C, 6);        // then given its target
  ConstSeg->PutCodeAdr(C + 1, 3);    // a word that is no slot
  InsertCode(0, 1);
  GenOPC(OP_NOP, 0);
  EXPECT_EQ(ConstSeg->Get(C), 7u);
  EXPECT_EQ(ConstSeg->Get(C + 1), 3u);
  EXPECT_TRUE(CodeRefsVerify());
}

TEST_F(CodeMoveTest, CopyFollowsJumpsInsideTheRange) {
  GenOPCInt(OP_ENTER, 0);                 // 0
  GenOPCAdr(OP_I32LOAD + MODE_FP, 1);     // 2  a local: moves into the caller's frame
  GenOPCAdr(OP_JMPF, 13);                 // 4  -> the end of the range
  GenOPCAdr(OP_I32LOAD + MODE_FP, -2);    // 6  a parameter: stays
  GenOPC(OP_NOP);                         // 8
  GenOPCAdr(OP_JMP, 2);                   // 9  -> the start of the range
  GenOPCAdr(OP_CALL_IMM, 0);              // 11 -> outside the range: stays
  GenOPCInt(OP_RET, 0);                   // 13
  CopyCode(2, 11, 10);                    // Delta 13
  EXPECT_EQ(DisasmText(15), (Lines{"I32LOAD [FP+11]", "JMPF 26", "I32LOAD [FP-2]", "NOP", "JMP 15", "CALL 0"}));
  EXPECT_EQ(CodeSeg->GetTop(), 26u);
  EXPECT_TRUE(CodeRefsVerify());
}

TEST_F(CodeMoveTest, CopyToTheEndOfTheRangeJumpsToTheEndOfTheCopy) {
  GenOPC(OP_NOP);                // 0
  GenOPCAdr(OP_JMP, 4);          // 1 -> Start + Count
  GenOPC(OP_NOP);                // 3
  GenOPC(OP_HALT);               // 4
  CopyCode(1, 3, 0);             // copy at 5..7
  EXPECT_EQ(DisasmText(5), (Lines{"JMP 8", "NOP"}));
  EXPECT_EQ(CodeSeg->GetTop(), 8u);
}

TEST_F(CodeMoveTest, CopyOnADownwardStackMovesNegativeOffsets) {
  Start(&TGT_NG);
  GenOPCAdr(OP_I32LOAD + MODE_FP, -1);
  GenOPCAdr(OP_I32LOAD + MODE_FP, 2);
  CopyCode(0, 4, -5);
  EXPECT_EQ(DisasmText(4), (Lines{"I32LOAD [FP-6]", "I32LOAD [FP+2]"}));
}

TEST_F(CodeMoveTest, CopyGivesACaseItsOwnTable) {
  // CASE table: 2 entries, default -> 6, {1..1 -> 4}, {2..5 -> 5}
  uint32_t T = ConstSeg->Alloc(8);
  const uint32_t Table[8] = {2, 6, 1, 1, 4, 2, 5, 5};
  ConstSeg->Put(T, Table, 8);
  for (uint32_t Slot : {T + 1, T + 4, T + 7}) ConstSeg->AddCodeAdrSlot(Slot);
  GenOPC(OP_NOP);                     // 0
  GenOPCAdr(OP_CASE, int32_t(T));     // 1
  GenOPC(OP_ILLEGALCASE);             // 3
  GenOPC(OP_NOP);                     // 4
  GenOPC(OP_NOP);                     // 5
  GenOPC(OP_HALT);                    // 6
  CopyCode(1, 6, 0);                  // Delta 6
  auto Copy = Disassemble(7);
  ASSERT_EQ(Copy[0].Op, OP_CASE);
  uint32_t T2 = Copy[0].Arg;
  EXPECT_NE(T2, T);
  CaseTable Copied = ReadCaseTable(T2);
  EXPECT_EQ(Copied.Default, 12u);
  ASSERT_EQ(Copied.Entries.size(), 2u);
  EXPECT_EQ(Copied.Entries[0].Low, 1);
  EXPECT_EQ(Copied.Entries[0].High, 1);
  EXPECT_EQ(Copied.Entries[0].Target, 10u);
  EXPECT_EQ(Copied.Entries[1].Low, 2);
  EXPECT_EQ(Copied.Entries[1].High, 5);
  EXPECT_EQ(Copied.Entries[1].Target, 11u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ConstSeg->Get(T + i), Table[i]) << i;
  EXPECT_EQ(ConstSeg->CodeAdrSlots, (std::vector<uint32_t>{T + 1, T + 4, T + 7, T2 + 1, T2 + 4, T2 + 7}));
  // The copied table follows later moves like the original.
  InsertCode(0, 1);
  GenOPC(OP_NOP, 0);
  EXPECT_EQ(ConstSeg->Get(T2 + 1), 13u);
  EXPECT_EQ(ConstSeg->Get(T + 4), 5u);
  EXPECT_TRUE(CodeRefsVerify());
}

TEST_F(CodeMoveTest, CopyNotEndingOnAnInstructionIsAFailedCheck) {
  GenOPCAdr(OP_JMP, 0);
  GenOPC(OP_NOP);
  EXPECT_EXIT(CopyCode(0, 1, 0), ::testing::ExitedWithCode(255), "Check failed: Count == 0");
}

TEST_F(CodeMoveTest, ReplaceCodeAdrReachesCodeAndEveryDataSegment) {
  GenOPCAdr(OP_CALL_IMM, 2147483647);
  GenOPCAdr(OP_A32LOAD + MODE_IMM, 2147483647);
  GenOPCAdr(OP_CALL_IMM, 2147483646);
  std::vector<uint32_t> Slots;
  for (DataSegment* S : {DataSeg, ConstSeg, RomPerSeg, RamPerSeg}) {
    uint32_t A = S->Alloc(1);
    *S->At(A) = 2147483647;
    S->AddCodeAdrSlot(A);
    Slots.push_back(A);
  }
  ReplaceCodeAdr(2147483647, 4);
  EXPECT_EQ(DisasmText(), (Lines{"CALL 4", "A32LOAD 4", "CALL 2147483646"}));
  size_t I = 0;
  for (DataSegment* S : {DataSeg, ConstSeg, RomPerSeg, RamPerSeg}) EXPECT_EQ(S->Get(Slots[I++]), 4u);
}

TEST_F(CodeMoveTest, RawWordEditsRebuildTheIndex) {
  SmallProgram();
  const uint32_t Words[2] = {OP_JMP, 10};
  CodeSeg->Put(2, Words, 2);  // NOP JMPF -> JMP 10 (over 2..3), leaving 4 as a lone word: NOP too
  *CodeSeg->At(4) = OP_NOP;
  InsertCode(0, 1);
  GenOPC(OP_NOP, 0);
  EXPECT_EQ(DisasmText(), (Lines{"NOP", "JMP 7", "JMP 11", "NOP", "NOP", "CALL 2147483647", "JMP -559038801",
                                 "HALT"}));
  EXPECT_TRUE(CodeRefsVerify());
  // Emptying and refilling the code (as the optimiser writes it back) starts the index afresh.
  CodeSeg->Free(CodeSeg->GetTop());
  GenOPC(OP_NOP);
  GenOPCAdr(OP_JMP, 3);
  GenOPC(OP_HALT);
  DeleteCode(0, 1);
  EXPECT_EQ(DisasmText(), (Lines{"JMP 2", "HALT"}));
  EXPECT_TRUE(CodeRefsVerify());
}

// ---- Random sequences of moves against a model of the program ----

struct Target {  // what a reference names: an instruction (by id) or a fixed value
  int Id = -1;
  int32_t Fixed = 0;
};

struct MInstr {
  int Id;
  uint32_t Op;
  enum { Plain, Tag, Code, Fixed, Frame, Case } Kind;
  Target To;                            // Code
  int32_t Value = 0;                    // Tag, Fixed, Frame
  uint32_t Table = 0;                   // Case: CONST address of its table
};

struct MSlot {
  int Seg;  // 0 DATA, 1 CONST, 2 ROMPER, 3 RAMPER
  uint32_t Addr;
  Target To;
  bool Tracked = true;
};

class Model {
 public:
  Model(uint32_t Seed, bool Down) : Rng(Seed), StackDown(Down) {}

  std::mt19937 Rng;
  bool StackDown;
  std::vector<MInstr> Code;
  std::vector<MSlot> Slots;
  std::map<int, std::vector<size_t>> CaseSlots;  // CASE instruction id -> its table's slots
  Target Signals[SignalCount];
  std::vector<Target> Funcs;   // entries checked (Id -1 and Fixed 0: no longer checked)
  std::vector<std::pair<int, uint32_t>> LineRecs;  // (instruction id, line)
  int NextId = 0;
  int NextTag = 1000;
  uint32_t NextLine = 1;

  int R(int N) { return int(Rng() % uint32_t(N)); }

  std::vector<uint32_t> Addrs() const {
    std::vector<uint32_t> A;
    uint32_t P = 0;
    for (auto& I : Code) {
      A.push_back(P);
      P += OpSize(I.Op);
    }
    A.push_back(P);
    return A;
  }
  int IndexOf(int Id) const {
    for (size_t i = 0; i < Code.size(); ++i)
      if (Code[i].Id == Id) return int(i);
    return -1;
  }
  int32_t AddrOf(const Target& T, const std::vector<uint32_t>& A) const {
    if (T.Id < 0) return T.Fixed;
    int I = IndexOf(T.Id);
    EXPECT_GE(I, 0);
    return I < 0 ? -999 : int32_t(A[size_t(I)]);
  }

  Target RandomTarget(int Lo, int Hi) {  // an existing instruction in [Lo, Hi), or a placeholder
    if (Hi <= Lo || R(8) == 0) return Target{-1, R(2) ? 2147483647 - R(3) : int32_t(PENDING_ADDR)};
    return Target{Code[size_t(Lo + R(Hi - Lo))].Id, 0};
  }

  MInstr NewInstr() {
    MInstr I{NextId++, OP_NOP, MInstr::Plain, {}, 0, 0};
    switch (R(9)) {
      case 0: I.Op = OP_NOP; break;
      case 1: I.Op = OP_I32ADD; break;
      case 2: I.Op = OP_I32LOAD + MODE_IMM; I.Kind = MInstr::Tag; I.Value = NextTag++; break;
      case 3: I.Op = OP_JMP; I.Kind = MInstr::Code; break;
      case 4: I.Op = OP_JMPF; I.Kind = MInstr::Code; break;
      case 5: I.Op = OP_CALL_IMM; I.Kind = MInstr::Code; break;
      case 6: I.Op = OP_FOR2UP; I.Kind = MInstr::Code; break;
      case 7: I.Op = OP_I32LOAD + MODE_FP; I.Kind = MInstr::Frame; I.Value = R(9) - 4; break;
      default: I.Op = OP_CASE; I.Kind = MInstr::Case; break;
    }
    return I;
  }

  // Emits instruction Code[i] at its address (targets and CASE tables from the current layout).
  void Emit(size_t i, const std::vector<uint32_t>& A) {
    MInstr& I = Code[i];
    uint32_t At = A[i];
    switch (I.Kind) {
      case MInstr::Plain: GenOPC(I.Op, At); break;
      case MInstr::Tag: GenOPCInt(I.Op, I.Value, At); break;
      case MInstr::Frame: GenOPCAdr(I.Op, I.Value, At); break;
      case MInstr::Code:
        if (I.To.Id < 0 && I.To.Fixed == 0) I.To = RandomTarget(0, int(Code.size()));
        GenOPCAdr(I.Op, AddrOf(I.To, A), At);
        break;
      case MInstr::Case: {
        // Its branches lead to the next few instructions, as a CASE statement's arms do.
        int N = 1 + R(3);
        I.Table = ConstSeg->Alloc(uint32_t(2 + 3 * N));
        std::vector<Target> Ts;
        for (int e = 0; e <= N; ++e) {
          int Lo = int(i) + 1, Hi = std::min(int(Code.size()), int(i) + 5);
          Ts.push_back(Hi > Lo ? Target{Code[size_t(Lo + R(Hi - Lo))].Id, 0} : Target{Code[i].Id, 0});
        }
        *ConstSeg->At(I.Table) = uint32_t(N);
        for (int e = 0; e <= N; ++e) {
          uint32_t W = e == 0 ? I.Table + 1 : I.Table + 1 + 3 * uint32_t(e);
          if (e) {
            *ConstSeg->At(W - 2) = uint32_t(e);
            *ConstSeg->At(W - 1) = uint32_t(e);
          }
          *ConstSeg->At(W) = uint32_t(AddrOf(Ts[size_t(e)], A));
          ConstSeg->AddCodeAdrSlot(W);
          CaseSlots[I.Id].push_back(Slots.size());
          Slots.push_back(MSlot{1, W, Ts[size_t(e)]});
        }
        GenOPCAdr(OP_CASE, int32_t(I.Table), At);
        break;
      }
      case MInstr::Fixed: break;
    }
  }

  void Build(int N) {
    for (int i = 0; i < N; ++i) Code.push_back(NewInstr());
    auto A = Addrs();
    for (size_t i = 0; i < Code.size(); ++i) Emit(i, A);
    for (int s = 0; s < 6; ++s) {  // procedure values and pointers to FORWARD functions in data
      int Seg = R(4);
      DataSegment* S = DataSegmentNo(Seg);
      uint32_t W = S->Alloc(1);
      Target T = RandomTarget(0, int(Code.size()));
      if (T.Fixed == int32_t(PENDING_ADDR)) T.Fixed = 2147483647;
      *S->At(W) = uint32_t(AddrOf(T, A));
      S->AddCodeAdrSlot(W);
      Slots.push_back(MSlot{Seg, W, T});
    }
    for (int s = 0; s < SignalCount; s += 3) {
      Signals[s] = Target{Code[size_t(R(int(Code.size())))].Id, 0};
      SetSignalEntry(s, AddrOf(Signals[s], A));
    }
    for (int s = 0; s < SignalCount; ++s)
      if (Signals[s].Id < 0) Signals[s].Fixed = -1;
    for (int f = 0; f < 5; ++f) {
      Funcs.push_back(Target{Code[size_t(R(int(Code.size())))].Id, 0});
      FuncAddrs.push_back(AddrOf(Funcs.back(), A));
    }
    for (size_t i = 0; i < Code.size(); i += 1 + size_t(R(4))) {
      LineRecs.emplace_back(Code[i].Id, NextLine);
      LineIndex.Add(A[i], NextLine++, 0);
    }
  }

  // Every reference of the program names the instruction the model says.
  void Check(const char* After) {
    SCOPED_TRACE(After);
    auto A = Addrs();
    ASSERT_EQ(CodeSeg->GetTop(), A.back());
    for (size_t i = 0; i < Code.size(); ++i) {
      const MInstr& I = Code[i];
      ASSERT_EQ(CodeSeg->Get(A[i]), I.Op) << "instruction " << i;
      uint32_t Arg = OPCDesc[I.Op].ArgCount ? CodeSeg->Get(A[i] + 1) : 0;
      switch (I.Kind) {
        case MInstr::Tag:
        case MInstr::Frame: EXPECT_EQ(int32_t(Arg), I.Value) << "instruction " << i; break;
        case MInstr::Code: EXPECT_EQ(int32_t(Arg), AddrOf(I.To, A)) << "instruction " << i; break;
        case MInstr::Case: EXPECT_EQ(Arg, I.Table); break;
        default: break;
      }
    }
    std::vector<uint32_t> Expected[DATA_SEGMENT_COUNT];
    for (auto& S : Slots) {
      if (!S.Tracked) continue;
      Expected[S.Seg].push_back(S.Addr);
      EXPECT_EQ(int32_t(DataSegmentNo(S.Seg)->Get(S.Addr)), AddrOf(S.To, A)) << "slot " << S.Addr;
    }
    for (int s = 0; s < DATA_SEGMENT_COUNT; ++s) {
      auto Got = DataSegmentNo(s)->CodeAdrSlots;
      std::sort(Got.begin(), Got.end());
      std::sort(Expected[s].begin(), Expected[s].end());
      EXPECT_EQ(Got, Expected[s]) << "slot list " << s;
    }
    for (int s = 0; s < SignalCount; ++s) EXPECT_EQ(GetSignalEntry(s), AddrOf(Signals[s], A)) << "signal " << s;
    for (size_t f = 0; f < Funcs.size(); ++f)
      if (Funcs[f].Id >= 0) {
        EXPECT_EQ(FuncAddrs[f], AddrOf(Funcs[f], A)) << "function " << f;
      }
    ASSERT_EQ(LineIndex.Count(), LineRecs.size());
    for (size_t l = 0; l < LineRecs.size(); ++l) {
      EXPECT_EQ(int32_t(LineIndex.At(l).Address), AddrOf(Target{LineRecs[l].first, 0}, A)) << "line " << l;
      EXPECT_EQ(LineIndex.At(l).Line, LineRecs[l].second);
    }
    EXPECT_TRUE(CodeRefsVerify());
  }

  // Anything that named instruction From now names To.
  void Retarget(int From, int To, bool Slots_ = true) {
    for (auto& I : Code)
      if (I.Kind == MInstr::Code && I.To.Id == From) I.To.Id = To;
    if (Slots_)
      for (auto& S : Slots)
        if (S.To.Id == From) S.To.Id = To;
    for (auto& S : Signals)
      if (S.Id == From) S.Id = To;
    for (auto& F : Funcs)
      if (F.Id == From) F.Id = To;
  }

  void Insert() {
    int K = R(int(Code.size()) + 1);
    int N = 1 + R(3);
    auto Old = Addrs();
    std::vector<MInstr> New;
    uint32_t Words = 0;
    for (int i = 0; i < N; ++i) {
      MInstr I = NewInstr();
      if (I.Kind == MInstr::Case) I = MInstr{I.Id, OP_I32ADD, MInstr::Plain, {}, 0, 0};
      Words += OpSize(I.Op);
      New.push_back(I);
    }
    InsertCode(Old[size_t(K)], Words);
    // What named the instruction at the insertion point now names the first inserted one.
    if (K < int(Code.size())) {
      int At = Code[size_t(K)].Id;
      Retarget(At, New[0].Id);
      for (auto& L : LineRecs)
        if (L.first == At) L.first = New[0].Id;
    }
    Code.insert(Code.begin() + K, New.begin(), New.end());
    auto A = Addrs();
    for (int i = 0; i < N; ++i) Emit(size_t(K + i), A);
  }

  void Delete() {
    if (Code.size() < 4) return;
    int K = R(int(Code.size()) - 1);
    int M = 1 + R(std::min(4, int(Code.size()) - 1 - K));
    auto A = Addrs();
    int After = Code[size_t(K + M)].Id;  // the code that follows the removed words
    std::vector<int> Gone;
    for (int i = K; i < K + M; ++i) Gone.push_back(Code[size_t(i)].Id);
    auto IsGone = [&](int Id) { return std::find(Gone.begin(), Gone.end(), Id) != Gone.end(); };
    DeleteCode(A[size_t(K)], A[size_t(K + M)] - A[size_t(K)]);
    // A slot naming the first removed instruction names the code that follows, as a jump
    // does; one naming an instruction further in is no longer tracked.
    for (auto& S : Slots) {
      if (S.Tracked && S.To.Id == Gone[0]) S.To.Id = After;
      if (S.Tracked && S.To.Id >= 0 && IsGone(S.To.Id)) S.Tracked = false;
    }
    // Function entries inside the removed words (not at its start) belong to removed code.
    for (auto& F : Funcs)
      if (F.Id >= 0 && IsGone(F.Id) && F.Id != Gone[0]) F = Target{-1, 0};
    for (int G : Gone) Retarget(G, After, false);
    // The last line that began in the removed words goes on at the code that follows, unless
    // a line begins there.
    auto LastGone = std::find_if(LineRecs.rbegin(), LineRecs.rend(), [&](auto& L) { return IsGone(L.first); });
    if (LastGone != LineRecs.rend() &&
        std::none_of(LineRecs.begin(), LineRecs.end(), [&](auto& L) { return L.first == After; }))
      LastGone->first = After;
    LineRecs.erase(std::remove_if(LineRecs.begin(), LineRecs.end(), [&](auto& L) { return IsGone(L.first); }),
                   LineRecs.end());
    Code.erase(Code.begin() + K, Code.begin() + K + M);
    for (auto& F : Funcs)
      if (F.Id < 0 && F.Fixed == 0) F.Id = -2;  // stays unchecked
  }

  void Copy() {
    int K = R(int(Code.size()));
    int M = 1 + R(std::min(5, int(Code.size()) - K));
    // A CASE's table is copied with every address moved: only ranges that hold its branches.
    for (int i = K; i < K + M; ++i)
      if (Code[size_t(i)].Kind == MInstr::Case)
        for (size_t S : CaseSlots[Code[size_t(i)].Id]) {
          int T = IndexOf(Slots[S].To.Id);
          if (T < K || T > K + M) return;
        }
    auto A = Addrs();
    int32_t Offset = R(5);
    CopyCode(A[size_t(K)], A[size_t(K + M)] - A[size_t(K)], Offset);
    // The copy; then one instruction that stands for the code after the copy.
    std::map<int, int> IdOf;
    std::vector<MInstr> Copies;
    for (int i = K; i < K + M; ++i) {
      MInstr C = Code[size_t(i)];
      C.Id = NextId++;
      IdOf[Code[size_t(i)].Id] = C.Id;
      Copies.push_back(C);
    }
    MInstr Tail{NextId++, OP_NOP, MInstr::Plain, {}, 0, 0};
    int AfterRange = K + M < int(Code.size()) ? Code[size_t(K + M)].Id : -1;
    if (AfterRange >= 0) IdOf[AfterRange] = Tail.Id;
    size_t First = Code.size();
    for (auto& C : Copies) {
      if (C.Kind == MInstr::Code && C.To.Id >= 0 && IdOf.count(C.To.Id)) C.To.Id = IdOf[C.To.Id];
      // Locals move into the caller's frame: positive offsets on an upward stack, negative ones
      // on a downward stack.
      if (C.Kind == MInstr::Frame && (StackDown ? C.Value < 0 : C.Value > 0)) C.Value += Offset;
      Code.push_back(C);
    }
    for (size_t i = First; i < Code.size(); ++i)
      if (Code[i].Kind == MInstr::Case) Code[i].Table = CodeSeg->Get(Addrs()[i] + 1);
    // The copied CASE tables and their slots.
    for (size_t i = First; i < Code.size(); ++i) {
      if (Code[i].Kind != MInstr::Case) continue;
      int Orig = Code[size_t(K) + (i - First)].Id;
      uint32_t Table = Code[i].Table;
      auto& Src = CaseSlots[Orig];
      for (size_t e = 0; e < Src.size(); ++e) {
        uint32_t W = e == 0 ? Table + 1 : Table + 1 + 3 * uint32_t(e);
        Target T = Slots[Src[e]].To;
        T.Id = IdOf.count(T.Id) ? IdOf[T.Id] : T.Id;
        CaseSlots[Code[i].Id].push_back(Slots.size());
        Slots.push_back(MSlot{1, W, T});
      }
    }
    Code.push_back(Tail);
    GenOPC(OP_NOP);
  }

  void Replace() {
    auto A = Addrs();
    int32_t Old = 2147483647 - R(3);
    Target To{Code[size_t(R(int(Code.size())))].Id, 0};
    ReplaceCodeAdr(Old, AddrOf(To, A));
    for (auto& I : Code)
      if (I.Kind == MInstr::Code && I.To.Id < 0 && I.To.Fixed == Old) I.To = To;
    for (auto& S : Slots)
      if (S.Tracked && S.To.Id < 0 && S.To.Fixed == Old) S.To = To;
  }
};

TEST_F(CodeMoveTest, RandomMovesKeepEveryReference) {
  for (uint32_t Seed = 1; Seed <= 40; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    Start(Seed % 2 ? &TGT_V560 : &TGT_NG);
    FuncAddrs.clear();
    CodeLinks.MoveFuncAddr = MoveFuncs;
    CodeAddrLimit = 2147483647 - 3;
    Model M(Seed, Seed % 2 == 0);
    M.Build(30 + int(Seed % 20));
    M.Check("build");
    for (int Step = 0; Step < 60 && !::testing::Test::HasFailure(); ++Step) {
      switch (M.R(7)) {
        case 0:
        case 1:
        case 2: M.Insert(); M.Check("insert"); break;
        case 3:
        case 4: M.Delete(); M.Check("delete"); break;
        case 5: M.Copy(); M.Check("copy"); break;
        default: M.Replace(); M.Check("replace"); break;
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// Everything a code move can change, for comparing two ways of making the same removals.
struct MoveState {
  std::vector<uint32_t> Code, Data[DATA_SEGMENT_COUNT], Slots[DATA_SEGMENT_COUNT];
  std::vector<int32_t> Signals, Funcs;
  std::vector<uint32_t> Lines;  // address and line of each record
  std::vector<uint32_t> Pending;
  std::vector<int32_t> Files;   // start and end of each file-pool entry
  bool operator==(const MoveState&) const = default;
};

MoveState Snapshot(const ForwardResolver& R) {
  MoveState S;
  S.Code.assign(CodeSeg->Words(), CodeSeg->Words() + CodeSeg->GetTop());
  for (int Seg = 0; Seg < DATA_SEGMENT_COUNT; ++Seg) {
    DataSegment* D = DataSegmentNo(Seg);
    S.Data[Seg].assign(D->Words(), D->Words() + D->GetTop());
    S.Slots[Seg] = D->CodeAdrSlots;
    std::sort(S.Slots[Seg].begin(), S.Slots[Seg].end());
  }
  for (int s = 0; s < SignalCount; ++s) S.Signals.push_back(GetSignalEntry(s));
  S.Funcs = FuncAddrs;
  for (size_t l = 0; l < LineIndex.Count(); ++l) {
    S.Lines.push_back(LineIndex.At(l).Address);
    S.Lines.push_back(LineIndex.At(l).Line);
  }
  for (size_t i = 0; i < R.GetCount(); ++i) S.Pending.push_back(R.At(i).Addr);
  for (size_t f = 0; f < FilePool.Count(); ++f) {
    S.Files.push_back(FilePool.At(f).StartAddr);
    S.Files.push_back(FilePool.At(f).EndAddr);
  }
  return S;
}

// Removing several ranges in one pass gives exactly what removing them one by one gives, in
// the order given, each at its address as moved by the removals before it: references that
// follow the code, slots dropped into removed code (they keep the value they had when their
// range went), signal entries, entry addresses, line records, file ranges and pending jumps.
TEST_F(CodeMoveTest, RangesRemovedInOnePassAsOneByOne) {
  for (uint32_t Seed = 1; Seed <= 60; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::vector<CodeRange> Ranges;
    MoveState Expected, Got;
    for (int Pass = 0; Pass < 2; ++Pass) {
      Start(Seed % 2 ? &TGT_V560 : &TGT_NG);
      FuncAddrs.clear();
      CodeLinks.MoveFuncAddr = Seed % 3 ? nullptr : MoveFuncs;
      Model M(Seed, Seed % 2 == 0);
      M.Build(30 + int(Seed % 40));
      const std::vector<uint32_t> A = M.Addrs();
      InitNamePool();
      const uint32_t Pkg = AddName("lib.tlp");
      FilePool.AddPackageModule(AddName("one.tli"), 0, 10, Pkg, 0);
      FilePool.SetEndAddr(0, int32_t(A[A.size() / 2]));
      FilePool.AddPackageModule(AddName("two.tli"), 0, 10, Pkg, int32_t(A[A.size() / 3]));
      FilePool.SetEndAddr(1, int32_t(A.back()));
      ForwardResolver R;
      R.AddPending(OP_JMP);
      R.AddPending(OP_JMPF);
      if (Pass == 0) {
        // Disjoint runs of whole instructions (some adjacent), in a shuffled order.
        for (size_t i = M.R(3); i + 1 < A.size(); i += 1 + size_t(M.R(4))) {
          const size_t n = 1 + size_t(M.R(3));
          if (i + n >= A.size()) break;
          Ranges.push_back(CodeRange{A[i], A[i + n] - A[i]});
          i += n - 1 + size_t(M.R(2));
        }
        std::shuffle(Ranges.begin(), Ranges.end(), M.Rng);
        for (size_t k = 0; k < Ranges.size(); ++k) {
          uint32_t At = Ranges[k].Addr;
          for (size_t j = 0; j < k; ++j)
            if (Ranges[j].Addr < Ranges[k].Addr) At -= Ranges[j].Count;
          DeleteCode(At, Ranges[k].Count);
        }
        Expected = Snapshot(R);
      } else {
        DeleteCodeRanges(Ranges);
        Got = Snapshot(R);
      }
      EXPECT_TRUE(CodeRefsVerify());
      R.Clear();
      DoneNamePool();
    }
    ASSERT_GT(Ranges.size(), 3u);
    EXPECT_TRUE(Got == Expected);
    EXPECT_EQ(Got.Code, Expected.Code);
    for (int Seg = 0; Seg < DATA_SEGMENT_COUNT; ++Seg) {
      EXPECT_EQ(Got.Data[Seg], Expected.Data[Seg]) << "segment " << Seg;
      EXPECT_EQ(Got.Slots[Seg], Expected.Slots[Seg]) << "segment " << Seg;
    }
    EXPECT_EQ(Got.Signals, Expected.Signals);
    EXPECT_EQ(Got.Funcs, Expected.Funcs);
    EXPECT_EQ(Got.Lines, Expected.Lines);
    EXPECT_EQ(Got.Pending, Expected.Pending);
    EXPECT_EQ(Got.Files, Expected.Files);
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace tlc::test
