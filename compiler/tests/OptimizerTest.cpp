// The optimiser: each step on the code shapes it is made for, the references that must follow
// the renumbering (jumps, CASE tables, data slots, program entry, signal stubs, line index),
// and a differential run of random programs before and after optimisation.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codegen_fixture.h"
#include "compiler/FilePoolTable.h"
#include "compiler/LineIndexTable.h"
#include "compiler/namepool.h"
#include "compiler/optimizer.h"
#include "compiler/symtab.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/tests/disasm.h"
#include "testkit/TempDir.h"

namespace tlc::test {
namespace {

struct I {
  uint32_t Op;
  uint32_t Arg = 0;
};

// Opcodes by name, as the listing shows them.
constexpr uint32_t JMPF = OP_JMPF, JMPT = OP_JMPT, JMP = OP_JMP, NOP = OP_NOP, HALT = OP_HALT;
constexpr uint32_t B32LOAD_IMM = 106, B32LOAD_FP = 105, I32LOAD_IMM = 111, I32LOAD_ABS = 109, I32LOAD_FP = 110;
constexpr uint32_t I32ADD_IMM = 231, I32SUB_IMM = 235, I32CMPEQ_IMM = 165, I32CMPNE_IMM = 169;
constexpr uint32_t I32STORE_ABS = 132, RET_IMM = 85, RCHECK_IMM = 385, I32AND_IMM = 255;

class OptimizerTest : public CodeGenTest {
 protected:
  void SetUp() override {
    CodeGenTest::SetUp();
    InitNamePool();
  }
  void TearDown() override {
    ProgramModule = nullptr;
    delete Module;
    DoneNamePool();
    CodeGenTest::TearDown();
  }
  // Writes the instructions from address 0; returns the address of each.
  std::vector<uint32_t> Code(const std::vector<I>& Is) {
    std::vector<uint32_t> At;
    for (const I& X : Is) {
      At.push_back(CodeEnd());
      CodeSeg->WriteInstr(CodeEnd(), X.Op, X.Arg);
    }
    return At;
  }
  std::vector<std::string> Optimized(uint32_t Steps) {
    Settings.OptimizeSteps = Steps;
    OptimizeCode();
    return DisasmText();
  }
  void SetEntry(int32_t Addr) {
    Module = new ModuleEntry(AddName("PROG"));
    Module->EntryAddr = Addr;
    ProgramModule = Module;
  }
  ModuleEntry* Module = nullptr;
};

using Text = std::vector<std::string>;

TEST_F(OptimizerTest, NoStepsStillLoadsAndStoresTheSameCode) {
  Code({{B32LOAD_FP, uint32_t(-1)}, {JMPF, 6}, {JMP, 7}, {NOP}, {HALT}});
  const Text Before = DisasmText();
  EXPECT_EQ(Optimized(0), Before);
  Settings.Debug = true;
  EXPECT_EQ(Optimized(0), Before);
}

// The loader's entries are made present by the warming thread while the code grows; the
// thread lets go of them before they are unmapped. A large mapping ahead of them keeps the
// thread busy, so that their pieces are still queued when the optimiser is done.
TEST_F(OptimizerTest, EntriesAreLetGoBeforeTheyAreUnmapped) {
  BusyWarmingThread Busy;
  ASSERT_TRUE(Busy.Ready());
  for (int Round = 0; Round < 4; ++Round) {
    std::vector<I> Is;
    for (int K = 0; K < 30000; ++K) Is.push_back(K % 3 ? I{NOP} : I{I32LOAD_IMM, uint32_t(K)});
    Code(Is);
    const Text Before = DisasmText();
    EXPECT_EQ(Optimized(0), Before) << Round;
  }
}

// A code word that is no opcode stops the optimiser, also one whose low 16 bits would be one.
TEST_F(OptimizerTest, WordsThatAreNoOpcodeAreAFailedPrecondition) {
  for (uint32_t Word : {uint32_t(OPC_COUNT), 0x10000u + HALT, 0xFFFFFFFFu}) {
    SCOPED_TRACE(Word);
    EXPECT_EXIT(
        {
          Code({{NOP}});
          CodeSeg->Append(&Word, 1);
          Optimized(0xFFFFFFFF);
        },
        ::testing::ExitedWithCode(255), "Precondition violated: .*OPC_COUNT");
  }
}

TEST_F(OptimizerTest, JumpSteps) {
  struct Case {
    const char* What;
    uint32_t Steps;
    std::vector<I> In;
    Text Want;
  } Cases[] = {
      {"JMPF L1; JMP L2; L1: becomes JMPT L2", OPT_JUMPS,
       {{B32LOAD_FP, uint32_t(-1)}, {JMPF, 6}, {JMP, 7}, {NOP}, {HALT}},
       {"B32LOAD [FP-1]", "JMPT 5", "NOP", "HALT"}},
      {"a constant TRUE before JMPT is a JMP", OPT_JUMPS,
       {{B32LOAD_IMM, 1}, {JMPT, 5}, {NOP}, {HALT}},
       {"JMP 3", "NOP", "HALT"}},
      {"a constant FALSE before JMPT disappears", OPT_JUMPS,
       {{B32LOAD_IMM, 0}, {JMPT, 5}, {NOP}, {HALT}},
       {"NOP", "HALT"}},
      {"B32NOT before JMPF inverts the jump", OPT_JUMPS,
       {{B32LOAD_FP, 2}, {342}, {JMPF, 6}, {NOP}, {HALT}},
       {"B32LOAD [FP+2]", "JMPT 5", "NOP", "HALT"}},
      {"a jump to the next instruction disappears", OPT_JUMPS,
       {{NOP}, {JMP, 3}, {HALT}},
       {"NOP", "HALT"}},
      // The jump steps begin behind the first instruction.
      {"the program's first instruction stays, a jump to the next one too", OPT_JUMPS,
       {{JMP, 2}, {HALT}},
       {"JMP 2", "HALT"}},
      {"jumps after deleted ones, each changed in turn", OPT_JUMPS,
       {{NOP}, {B32LOAD_IMM, 1}, {342}, {JMPF, 6}, {B32LOAD_IMM, 0}, {JMPT, 10}, {NOP}, {HALT}},
       {"NOP", "NOP", "HALT"}},
      {"a constant before a jump to a conditional jump goes straight on", OPT_JUMPS,
       {{B32LOAD_IMM, 1}, {JMP, 6}, {HALT}, {NOP}, {JMPT, 9}, {NOP}, {HALT}},
       {"JMP 7", "HALT", "NOP", "JMPT 7", "NOP", "HALT"}},
      {"jump to a jump goes to the final target", OPT_JUMPCHAINS,
       {{JMP, 3}, {HALT}, {JMP, 5}, {HALT}},
       {"JMP 5", "HALT", "JMP 5", "HALT"}},
      {"many jumps to a jump all go to the final target", OPT_JUMPCHAINS,
       {{JMP, 10}, {JMP, 10}, {JMP, 10}, {JMP, 10}, {JMP, 10}, {JMP, 12}, {HALT}},
       {"JMP 12", "JMP 12", "JMP 12", "JMP 12", "JMP 12", "JMP 12", "HALT"}},
      {"jump to RET #2 is RET #2", OPT_JUMPCHAINS,
       {{JMP, 3}, {HALT}, {RET_IMM, 2}},
       {"RET #2", "HALT", "RET #2"}},
      {"dead code after a JMP up to a labelled instruction", OPT_DEADCODE,
       {{JMP, 5}, {NOP}, {NOP}, {NOP}, {HALT}},
       {"JMP 2", "HALT"}},
      {"a labelled instruction after a JMP stays", OPT_DEADCODE,
       {{B32LOAD_FP, 1}, {JMPT, 7}, {JMP, 8}, {NOP}, {NOP}, {HALT}},
       {"B32LOAD [FP+1]", "JMPT 6", "JMP 7", "NOP", "HALT"}},
      {"a jump to itself ends the repetition", 0xFFFF,
       {{B32LOAD_FP, 1}, {JMPT, 4}, {JMP, 4}, {HALT}},
       {"B32LOAD [FP+1]", "JMPT 3", "JMP 3"}},  // the load became a one-word short form
  };
  for (const Case& C : Cases) {
    Start(&TGT_V560);
    Code(C.In);
    EXPECT_EQ(Optimized(C.Steps), C.Want) << C.What;
  }
  // JMP to RET #2, then the short instruction: opcode 5.
  Start(&TGT_V560);
  Code({{JMP, 3}, {HALT}, {RET_IMM, 2}});
  Optimized(OPT_JUMPCHAINS | OPT_COMBINED);
  std::vector<uint32_t> Ops;
  for (const Instr& X : Disassemble()) Ops.push_back(X.Op);
  EXPECT_EQ(Ops, (std::vector<uint32_t>{5, HALT, 5}));
}

// A jump to an address where no instruction starts stops the optimiser, which names the
// lowest such address as a signed number: one below zero before one past the largest code
// segment, which comes after those inside it.
TEST_F(OptimizerTest, AJumpWhereNoInstructionStartsIsAnInternalError) {
  struct Case {
    std::vector<I> In;
    const char* Want;
  } Cases[] = {
      {{{JMP, 1}, {HALT}}, "\\$000001"},  // the jump's own argument word
      {{{JMP, 0x40000}, {HALT}}, "\\$040000"},
      {{{JMP, 0x50000}, {JMP, 1}, {JMP, 0xFFFFFFF0}, {HALT}}, "\\$FFFFFFF0"},
      {{{JMP, 0x40001}, {JMP, 5}, {HALT}}, "\\$000005"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Want);
    EXPECT_EXIT(
        {
          Code(C.In);
          Optimized(0xFFFF);
        },
        ::testing::ExitedWithCode(255), std::string("Cannot find insn for label at address ") + C.Want);
  }
}

// The internal error names the source line whose code jumps there, so that a user can report
// it and work around it.
TEST_F(OptimizerTest, AJumpWhereNoInstructionStartsNamesTheLineOfTheJump) {
  testkit::TempDir Folder{"tlcopt"};
  const std::string Source = Folder.Path() + "/plant.tlc";
  std::ofstream(Source) << "PROGRAM Plant;\n";
  EXPECT_EXIT(
      {
        // As tlc runs it: every failed check names the source too, this one still once.
        NameSourceInFailedChecks();
        FilePool.AddFile(AddName(Source), 0);
        LineIndex.Add(0, 3, 0);
        LineIndex.Add(1, 12, 0);
        Code({{NOP}, {JMP, 400}, {HALT}});
        Optimized(0xFFFF);
      },
      ::testing::ExitedWithCode(255), "Cannot find insn for label at address \\$000190 \\(compiling plant\\.tlc\\(12\\)\\), file codeopt");
}

TEST_F(OptimizerTest, ValueSteps) {
  struct Case {
    const char* What;
    uint32_t Steps;
    std::vector<I> In;
    Text Want;
  } Cases[] = {
      {"I32ADD #3; I32SUB #3 disappear", OPT_ADDMERGE,
       {{I32LOAD_FP, 1}, {I32ADD_IMM, 3}, {I32SUB_IMM, 3}, {HALT}}, {"I32LOAD [FP+1]", "HALT"}},
      {"additions merge", OPT_ADDMERGE,
       {{I32LOAD_FP, 1}, {I32ADD_IMM, 3}, {I32ADD_IMM, 4}, {I32SUB_IMM, 10}, {HALT}},
       {"I32LOAD [FP+1]", "I32ADD #-3", "HALT"}},
      {"I32CMPEQ #0; JMPF L becomes JMPT L", OPT_ZEROCMP,
       {{I32LOAD_FP, 1}, {I32CMPEQ_IMM, 0}, {JMPF, 7}, {NOP}, {HALT}}, {"I32LOAD [FP+1]", "JMPT 5", "NOP", "HALT"}},
      {"I32CMPNE #0; JMPF L stays JMPF", OPT_ZEROCMP,
       {{I32LOAD_FP, 1}, {I32CMPNE_IMM, 0}, {JMPF, 7}, {NOP}, {HALT}}, {"I32LOAD [FP+1]", "JMPF 5", "NOP", "HALT"}},
      {"range check after a comparison", OPT_RANGECHECK,
       {{I32LOAD_FP, 1}, {170}, {RCHECK_IMM, 1}, {HALT}}, {"I32LOAD [FP+1]", "I32CMPGT", "HALT"}},
      {"range check after a mask within the bound", OPT_RANGECHECK,
       {{I32LOAD_FP, 1}, {I32AND_IMM, 7}, {RCHECK_IMM, 7}, {HALT}}, {"I32LOAD [FP+1]", "I32AND #7", "HALT"}},
      {"a mask above the bound keeps the check", OPT_RANGECHECK,
       {{I32LOAD_FP, 1}, {I32AND_IMM, 8}, {RCHECK_IMM, 7}, {HALT}},
       {"I32LOAD [FP+1]", "I32AND #8", "RCHECK #7", "HALT"}},
      {"a negative mask keeps the check (it bounds nothing)", OPT_RANGECHECK,
       {{I32LOAD_FP, 1}, {I32AND_IMM, uint32_t(-2)}, {RCHECK_IMM, 7}, {HALT}},
       {"I32LOAD [FP+1]", "I32AND #-2", "RCHECK #7", "HALT"}},
      {"a zero comparison and a range check in the same code", OPT_ZEROCMP | OPT_RANGECHECK,
       {{I32LOAD_FP, 1}, {I32AND_IMM, 7}, {RCHECK_IMM, 7}, {I32CMPEQ_IMM, 0}, {JMPF, 11}, {NOP}, {HALT}},
       {"I32LOAD [FP+1]", "I32AND #7", "JMPT 7", "NOP", "HALT"}},
      {"string length of a variable is its length word", OPT_STRINGS,
       {{OP_EALOAD_FP, uint32_t(-5)}, {OP_STRLEN}, {HALT}}, {"I32LOAD [FP-5]", "HALT"}},
      {"I32LOAD [x]; I32CMPGT is I32CMPGT [x]", OPT_MEMCMP,
       {{I32LOAD_FP, 1}, {I32LOAD_ABS, 40}, {170}, {HALT}}, {"I32LOAD [FP+1]", "I32CMPGT [40]", "HALT"}},
      {"the operands change places: > becomes <", OPT_MEMCMP,
       {{I32LOAD_ABS, 40}, {67, 0xFFFE0000}, {170}, {HALT}}, {"I32LOAD $FFFE0000", "I32CMPLT [40]", "HALT"}},
      {"= stays =", OPT_MEMCMP,
       {{I32LOAD_ABS, 40}, {67, 0xFFFE0000}, {162}, {HALT}}, {"I32LOAD $FFFE0000", "I32CMPEQ [40]", "HALT"}},
  };
  for (const Case& C : Cases) {
    Start(&TGT_V560);
    Code(C.In);
    EXPECT_EQ(Optimized(C.Steps), C.Want) << C.What;
  }
}

TEST_F(OptimizerTest, CombinedAndShortInstructions) {
  constexpr uint32_t A32LOAD_FP = 120, A32LOAD_ABS = 119, EAADD_IMM = 391, EAMUL = 392, I32STORE = 131;
  struct Case {
    const char* What;
    std::vector<I> In;
    std::vector<std::pair<uint32_t, uint32_t>> Want;  // opcode, argument
  } Cases[] = {
      {"RCHECK; EAMUL", {{RCHECK_IMM, 9}, {EAMUL, 4}}, {{73, 0x90004}}},
      {"two constants", {{I32LOAD_IMM, 3}, {I32LOAD_IMM, 0xFFFF}}, {{74, 0x3FFFF}}},
      {"a constant too large to combine", {{I32LOAD_IMM, 0x10000}, {I32LOAD_IMM, 2}}, {{111, 0x10000}, {111, 2}}},
      {"two frame addresses", {{OP_EALOAD_FP, uint32_t(-2)}, {OP_EALOAD_FP, 3}}, {{75, 0xFFFE0003}}},
      {"address and offset", {{A32LOAD_ABS, 0x12345}, {EAADD_IMM, 7}}, {{59, 0x12345007}}},
      {"value and small addition", {{I32LOAD_ABS, 100}, {I32ADD_IMM, 4095}}, {{60, 100 << 12 | 4095}}},
      {"frame value and addition", {{I32LOAD_FP, uint32_t(-3)}, {I32ADD_IMM, 5}}, {{62, 0xFFFD0005}}},
      {"load through a pointer", {{A32LOAD_FP, uint32_t(-2)}, {OP_I32LOAD}}, {{67, 0xFFFE0000}}},
      {"string length through a pointer", {{A32LOAD_FP, 2}, {OP_STRLEN}}, {{67, 0x20000}}},
      {"store through a pointer", {{A32LOAD_FP, 2}, {I32LOAD_IMM, 99}, {I32STORE}}, {{111, 99}, {72, 0x20000}}},
      {"load through a pointer with offset", {{A32LOAD_FP, 2}, {EAADD_IMM, 3}, {OP_C32LOAD}}, {{65, 0x20003}}},
      {"store through a pointer with offset",
       {{A32LOAD_FP, 2}, {EAADD_IMM, 3}, {I32LOAD_FP, 1}, {I32STORE}},
       {{38 + 4, 0}, {72, 0x20003}}},
      {"pointer plus offset alone", {{A32LOAD_FP, 2}, {EAADD_IMM, 3}, {NOP}}, {{61, 0x20003}, {NOP, 0}}},
      {"indirect copy through a frame address",
       {{OP_A32LADD_FP, 0x20003}, {67, 0xFFFE0000}, {I32STORE}}, {{67, 0xFFFE0000}, {72, 0x20003}}},
      {"indirect copy, then a short form",
       {{OP_A32LADD_FP, 0x20003}, {67, 0xFFFE0000}, {I32STORE}, {I32LOAD_FP, 1}},
       {{67, 0xFFFE0000}, {72, 0x20003}, {38 + 4, 0}}},
      {"short forms",
       {{OP_ENTER, 2}, {A32LOAD_FP, uint32_t(-4)}, {B32LOAD_FP, 4}, {OP_C32LOAD + 2, uint32_t(-1)},
        {OP_F32LOAD + 2, 1}, {B32LOAD_IMM, 1}, {I32LOAD_IMM, 0}, {130, 0}, {134, 1}, {126, 0},
        {OP_EALOAD_FP, 4}, {RET_IMM, 0}},
       {{2, 0}, {6, 0}, {21, 0}, {25, 0}, {34, 0}, {47, 0}, {48, 0}, {50, 0}, {53, 0}, {54, 0}, {58, 0}, {3, 0}}},
      {"no short form for these",
       {{OP_ENTER, 3}, {A32LOAD_FP, 0}, {A32LOAD_FP, 5}, {B32LOAD_IMM, 2}, {126, 1}},
       {{84, 3}, {120, 0}, {120, 5}, {106, 2}, {126, 1}}},
  };
  for (const Case& C : Cases) {
    Start(&TGT_V560);
    Code(C.In);
    Code({{HALT}});
    Settings.OptimizeSteps = OPT_COMBINED;
    OptimizeCode();
    std::vector<std::pair<uint32_t, uint32_t>> Got;
    for (const Instr& X : Disassemble()) Got.push_back({X.Op, X.Arg});
    auto Want = C.Want;
    Want.push_back({HALT, 0});
    EXPECT_EQ(Got, Want) << C.What;
  }
  // Every short instruction stands for its long form: the fixed texts agree with the table.
  for (uint32_t Op = 0; Op <= 58; ++Op) ASSERT_NE(OPCDesc[Op].FixedText, nullptr) << Op;
}

TEST_F(OptimizerTest, TailMerging) {
  // L: A; B; HALT ... A; B; JMP L'  where L' is the HALT: the copy of A; B before the JMP goes.
  auto At = Code({{B32LOAD_FP, 1}, {JMPF, 0}, {I32LOAD_IMM, 1}, {I32ADD_IMM, 2}, {JMP, 0}, {NOP},
                  {I32LOAD_IMM, 1}, {I32ADD_IMM, 2}, {HALT}});
  CodeSeg->WriteInstr(At[1], JMPF, At[5]);
  CodeSeg->WriteInstr(At[4], JMP, At[8]);
  EXPECT_EQ(Optimized(OPT_TAILMERGE),
            (Text{"B32LOAD [FP+1]", "JMPF 6", "JMP 7", "NOP", "I32LOAD #1", "I32ADD #2", "HALT"}));
  // A jump that is itself jumped to keeps the instruction before it: code reaching the jump
  // directly must not run that instruction's twin.
  Start(&TGT_V560);
  At = Code({{B32LOAD_FP, 1}, {JMPT, 0}, {I32LOAD_IMM, 1}, {I32STORE_ABS, 0}, {JMP, 0}, {I32STORE_ABS, 0}, {HALT}});
  CodeSeg->WriteInstr(At[1], JMPT, At[4]);
  CodeSeg->WriteInstr(At[4], JMP, At[6]);
  const Text Before = DisasmText();
  EXPECT_EQ(Optimized(OPT_TAILMERGE), Before);
}

TEST_F(OptimizerTest, ReferencesFollowTheRenumbering) {
  // A CASE table, a procedure address in DATA, the program entry, a signal stub and the line
  // index all refer to code behind a deleted jump.
  // (The jump step starts at the second instruction.)
  auto At = Code({{NOP}, {JMP, 0}, {NOP}, {I32LOAD_FP, 1}, {OP_CASE, 0}, {NOP}, {NOP}, {OP_ENTER, 0}, {HALT},
                  {OP_ENTER, 0}, {OP_SRET}});
  At.erase(At.begin());
  CodeSeg->WriteInstr(At[0], JMP, At[1]);  // a jump to the next instruction
  uint32_t Table = ConstSeg->Alloc(5);
  const uint32_t Words[] = {1, At[4], 7, 7, At[5]};
  ConstSeg->Put(Table, Words, 5);
  ConstSeg->AddCodeAdrSlot(Table + 1);
  ConstSeg->AddCodeAdrSlot(Table + 4);
  CodeSeg->WriteInstr(At[3], OP_CASE, Table);
  uint32_t ProcVar = DataSeg->Alloc(1);
  DataSeg->PutCodeAdr(ProcVar, int32_t(At[6]));
  DataSeg->AddCodeAdrSlot(ProcVar);
  SetEntry(int32_t(At[2]));
  SetSignalEntry(4, int32_t(At[8]));
  LineIndex.Add(0, 1, 0);
  LineIndex.Add(At[2], 2, 0);
  LineIndex.Add(At[8], 9, 0);
  EXPECT_EQ(Optimized(OPT_JUMPS),
            (Text{"NOP", "NOP", "I32LOAD [FP+1]", "CASE [" + std::to_string(Table) + "]", "NOP", "NOP", "ENTER #0", "HALT",
                  "ENTER #0", "SRET"}));
  EXPECT_EQ(ConstSeg->Get(Table + 1), 6u) << "default branch";
  EXPECT_EQ(ConstSeg->Get(Table + 4), 7u) << "table entry";
  EXPECT_EQ(DataSeg->Get(ProcVar), 8u) << "procedure address in data";
  EXPECT_EQ(ProgramModule->EntryAddr, 2);
  EXPECT_EQ(GetSignalEntry(4), 11);
  ASSERT_EQ(LineIndex.Count(), 3u);
  EXPECT_EQ(LineIndex.At(1).Address, 2u);
  EXPECT_EQ(LineIndex.At(1).Line, 2u);
  EXPECT_EQ(LineIndex.At(2).Address, 11u);
  EXPECT_EQ(LineIndex.At(2).Line, 9u);
}

// Line records through deleted code: a record whose code all goes is dropped, one whose first
// instruction goes starts at the next one that stays, and then a line that repeats the record
// before it (same file) is no new record; the same line number of another file is.
TEST_F(OptimizerTest, LineRecordsFollowDeletedCode) {
  auto At = Code({{NOP}, {JMP, 0}, {NOP}, {NOP}, {NOP}, {NOP}, {HALT}});
  CodeSeg->WriteInstr(At[1], JMP, At[4]);
  const struct {
    uint32_t Instr, Line, File;
  } Records[] = {{0, 1, 0}, {2, 2, 0}, {3, 1, 0}, {5, 1, 1}, {6, 4, 1}};
  for (const auto& R : Records) LineIndex.Add(At[R.Instr], R.Line, R.File);
  EXPECT_EQ(Optimized(OPT_DEADCODE).size(), 5u) << "the two instructions behind the jump go";
  const LineInfo Expected[] = {{0, 1, 0}, {4, 1, 1}, {5, 4, 1}};
  ASSERT_EQ(LineIndex.Count(), std::size(Expected));
  for (size_t K = 0; K < std::size(Expected); ++K) {
    SCOPED_TRACE(K);
    EXPECT_EQ(LineIndex.At(K).Address, Expected[K].Address);
    EXPECT_EQ(LineIndex.At(K).Line, Expected[K].Line);
    EXPECT_EQ(LineIndex.At(K).FileIndex, Expected[K].FileIndex);
  }
}

TEST_F(OptimizerTest, LabelsHeldInDataAreNeverDeleted) {
  // The procedure behind dead code is only reachable through a data word.
  auto At = Code({{HALT}, {JMP, 0}, {NOP}, {OP_ENTER, 0}, {RET_IMM, 0}});
  CodeSeg->WriteInstr(At[1], JMP, At[0]);
  uint32_t ProcVar = DataSeg->Alloc(1);
  DataSeg->PutCodeAdr(ProcVar, int32_t(At[3]));
  DataSeg->AddCodeAdrSlot(ProcVar);
  EXPECT_EQ(Optimized(0xFFFF), (Text{"HALT", "JMP 0", "ENTER #0", "RET #0"}));
  EXPECT_EQ(CodeSeg->Get(3), uint32_t(OP_ENTER0));
  EXPECT_EQ(DataSeg->Get(ProcVar), 3u);
}

// ---- Behaviour: random programs run before and after every step ----

// A small machine for the opcodes the random programs use. An empty stack reads as 0, so that
// any instruction sequence has one defined result.
std::vector<int32_t> Execute(const std::vector<uint32_t>& Code) {
  std::vector<int32_t> Stack, Out;
  auto Pop = [&] {
    int32_t V = Stack.empty() ? 0 : Stack.back();
    if (!Stack.empty()) Stack.pop_back();
    return V;
  };
  size_t Pc = 0;
  for (int Steps = 0; Steps < 100000 && Pc < Code.size(); ++Steps) {
    uint32_t Op = Code[Pc];
    uint32_t Arg = OPCDesc[Op].ArgCount ? Code[Pc + 1] : 0;
    size_t Next = Pc + OpSize(Op);
    switch (Op) {
      case I32LOAD_IMM: case B32LOAD_IMM: Stack.push_back(int32_t(Arg)); break;
      case 46: case 47: Stack.push_back(Op - 46); break;
      case 48: case 49: Stack.push_back(Op - 48); break;
      case I32ADD_IMM: Stack.push_back(Pop() + int32_t(Arg)); break;
      case I32SUB_IMM: Stack.push_back(Pop() - int32_t(Arg)); break;
      case I32CMPEQ_IMM: Stack.push_back(Pop() == int32_t(Arg)); break;
      case I32CMPNE_IMM: Stack.push_back(Pop() != int32_t(Arg)); break;
      case OP_B32NOT: Stack.push_back(Pop() == 0); break;
      case JMPF: if (Pop() == 0) Next = Arg; break;
      case JMPT: if (Pop() != 0) Next = Arg; break;
      case JMP: Next = Arg; break;
      case I32STORE_ABS: Out.push_back(Pop()); break;
      case NOP: break;
      case HALT: Next = Code.size(); break;
      case 74: Stack.push_back(int32_t(Arg >> 16)); Stack.push_back(int32_t(Arg & 0xFFFF)); break;
      default: ADD_FAILURE() << "opcode " << Op; return Out;
    }
    Pc = Next;
  }
  return Out;
}

// Jumps to the next instruction go; a data word that held the second jump's address then
// holds that of the instruction it jumped to, as does a data word that held that address.
TEST_F(OptimizerTest, DataWordsFollowTheLabelsTheirsIsMergedInto) {
  auto At = Code({{HALT}, {JMP, 0}, {JMP, 0}, {OP_ENTER, 0}, {RET_IMM, 0}});
  CodeSeg->WriteInstr(At[1], JMP, At[2]);
  CodeSeg->WriteInstr(At[2], JMP, At[3]);
  const uint32_t Var = DataSeg->Alloc(2);
  for (uint32_t K : {0u, 1u}) {
    DataSeg->PutCodeAdr(Var + K, int32_t(At[2 + K]));
    DataSeg->AddCodeAdrSlot(Var + K);
  }
  EXPECT_EQ(Optimized(OPT_JUMPS), (Text{"HALT", "ENTER #0", "RET #0"}));
  EXPECT_EQ(DataSeg->Get(Var), 1u) << "the second jump's address";
  EXPECT_EQ(DataSeg->Get(Var + 1), 1u) << "the target's address";
}

TEST_F(OptimizerTest, RandomProgramsKeepTheirBehaviour) {
  std::mt19937 Gen(2024);
  auto Rng = [&Gen] { return uint32_t(Gen()); };
  const uint32_t AllSteps[] = {OPT_JUMPS, OPT_DEADCODE, OPT_JUMPCHAINS, OPT_TAILMERGE, OPT_COMBINED,
                               OPT_ZEROCMP, OPT_ADDMERGE, 0xFFFF};
  for (int Round = 0; Round < 300; ++Round) {
    // Instructions with forward jumps only, so every program ends.
    const int N = 8 + int(Rng() % 40);
    std::vector<I> Prog;
    std::vector<int> JumpAt;
    for (int K = 0; K < N; ++K) {
      switch (Rng() % 12) {
        case 0: Prog.push_back({I32LOAD_IMM, Rng() % 3}); break;
        case 1: Prog.push_back({I32ADD_IMM, Rng() % 5}); break;
        case 2: Prog.push_back({I32SUB_IMM, Rng() % 5}); break;
        case 3: Prog.push_back({B32LOAD_IMM, Rng() % 2}); break;
        case 4: Prog.push_back({I32CMPEQ_IMM, 0}); break;
        case 5: Prog.push_back({I32CMPNE_IMM, 0}); break;
        case 6: Prog.push_back({OP_B32NOT}); break;
        case 7: case 8: Prog.push_back({I32STORE_ABS, 0}); break;
        case 9: Prog.push_back({Rng() % 2 ? JMPF : JMPT}); JumpAt.push_back(K); break;
        case 10: Prog.push_back({JMP}); JumpAt.push_back(K); break;
        default: Prog.push_back({Rng() % 3 ? NOP : HALT}); break;
      }
    }
    Prog.push_back({I32STORE_ABS, 0});
    Prog.push_back({HALT});
    for (uint32_t Steps : AllSteps) {
      Start(&TGT_V560);
      auto At = Code(Prog);
      for (int K : JumpAt) {
        int T = K + 1 + int(Rng() % (Prog.size() - K - 1));
        CodeSeg->WriteInstr(At[K], Prog[K].Op, At[T]);
      }
      std::vector<uint32_t> Before(CodeSeg->Words(), CodeSeg->Words() + CodeSeg->GetTop());
      Text BeforeText;
      for (const Instr& X : Disassemble()) BeforeText.push_back(std::to_string(X.Addr) + ":" + X.Text);
      Settings.OptimizeSteps = Steps;
      OptimizeCode();
      std::vector<uint32_t> After(CodeSeg->Words(), CodeSeg->Words() + CodeSeg->GetTop());
      EXPECT_LE(After.size(), Before.size());
      ASSERT_EQ(Execute(After), Execute(Before))
          << "round " << Round << " steps " << std::hex << Steps << "\n"
          << ::testing::PrintToString(BeforeText) << "\n" << [] {
               Text T;
               for (const Instr& X : Disassemble()) T.push_back(std::to_string(X.Addr) + ":" + X.Text);
               return ::testing::PrintToString(T);
             }();
      // Every jump lands on an instruction.
      std::vector<bool> Starts(After.size() + 1, false);
      for (const Instr& X : Disassemble()) Starts[X.Addr] = true;
      for (const Instr& X : Disassemble())
        if (RefKind(X.Op) == REF_CODE) {
          ASSERT_TRUE(X.Arg < After.size() && Starts[X.Arg]) << "round " << Round;
        }
    }
  }
}

}  // namespace
}  // namespace tlc::test
