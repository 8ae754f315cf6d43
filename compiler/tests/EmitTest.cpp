// The emission functions and the signal stubs.
#include <gtest/gtest.h>

#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/tests/codegen_fixture.h"
#include "compiler/tests/disasm.h"

namespace tlc::test {
namespace {

using EmitTest = CodeGenTest;
using Lines = std::vector<std::string>;

TEST_F(EmitTest, AppendsAtTheEndAndOverwritesElsewhere) {
  GenOPCInt(OP_I32LOAD + MODE_IMM, 5);
  EXPECT_EQ(CodeSeg->GetTop(), 2u);
  GenOPC(OP_I32ADD);
  GenOPCInt(OP_I32LOAD + MODE_IMM, 7);
  EXPECT_EQ(CodeSeg->GetTop(), 5u);
  // The third argument is the word address to write at; without it the instruction goes to the top
  // of the segment.
  GenOPCInt(OP_I32LOAD + MODE_IMM, 9, 0);  // overwrites two words, same length
  EXPECT_EQ(CodeSeg->GetTop(), 5u);
  EXPECT_EQ(DisasmText(), (Lines{"I32LOAD #9", "I32ADD", "I32LOAD #7"}));
  EXPECT_EQ(CodeSeg->Get(0), 111u);
  EXPECT_EQ(CodeSeg->Get(1), 9u);
}

TEST_F(EmitTest, ArgumentWords) {
  GenOPCBool(OP_B32LOAD + MODE_IMM, true);
  GenOPCChar(OP_C32LOAD + MODE_IMM, 'A');
  GenOPCChar(OP_C32LOAD + MODE_IMM, 200);
  GenOPCFloat(OP_F32LOAD + MODE_IMM, 2.0f);
  GenOPCAdr(OP_I32LOAD + MODE_FP, -2);
  GenOPCAdr(OP_I32LOAD + MODE_ABS, 0x10000004);
  GenOPCAdr(OP_JMP, 0);
  // Each of the seven instructions takes an opcode word and one argument word. The FP offset -2 is
  // stored in two's complement as 0xFFFFFFFE.
  const uint32_t Expected[] = {106, 1, 101, 65, 101, 200, 116, 0x01000000, 110, 0xFFFFFFFE,
                               109, 0x10000004, 78, 0};
  ASSERT_EQ(CodeSeg->GetTop(), std::size(Expected));
  for (uint32_t i = 0; i < std::size(Expected); ++i) EXPECT_EQ(CodeSeg->Get(i), Expected[i]) << i;
  EXPECT_EQ(DisasmText(), (Lines{"B32LOAD #TRUE", "C32LOAD #'A'", "C32LOAD #200", "F32LOAD #2", "I32LOAD [FP-2]",
                                 "I32LOAD [268435460]", "JMP 0"}));
}

TEST_F(EmitTest, FloatsOnAnIEEETarget) {
  // The target decides how a float is encoded, so it must be chosen before emission: 2.0f gives
  // 0x01000000 in ArgumentWords but the IEEE single 0x40000000 here.
  Start(&TGT_NG);
  GenOPCFloat(OP_F32LOAD + MODE_IMM, 2.0f);
  EXPECT_EQ(CodeSeg->Get(1), 0x40000000u);
}

TEST_F(EmitTest, WrongArgumentKindIsAFailedCheck) {
  // The death test runs the call in a child process, so the exit does not end the test run. The
  // expected text is a regular expression, hence the escaped brackets.
  EXPECT_EXIT(GenOPCInt(OP_JMP, 1), ::testing::ExitedWithCode(255),
              "Check failed: \\(OPCDesc \\[Op\\].Info & ARG_MASK\\) == ARG_INT");
  EXPECT_EXIT(GenOPC(OP_JMP), ::testing::ExitedWithCode(255), "== ARG_NONE");
  EXPECT_EXIT(GenOPCAdr(OP_I32LOAD + MODE_IMM, 1), ::testing::ExitedWithCode(255), "ARG_RELADR");
  EXPECT_EXIT(GenOPCFloat(OP_I32LOAD + MODE_IMM, 1), ::testing::ExitedWithCode(255), "== ARG_FLOAT");
}

// Handlers stand in for function entries; their entry addresses come from this table.
int32_t FakeEntries[3] = {100, 200, 300};
// The pointer really addresses an int32_t, so it must only be read back through EntryOf, never
// used as a FuncEntry.
FuncEntry* Fn(int I) { return reinterpret_cast<FuncEntry*>(&FakeEntries[I]); }
int32_t EntryOf(const FuncEntry* F) { return *reinterpret_cast<const int32_t*>(F); }

TEST_F(EmitTest, SignalStubs) {
  // The stubs' CALL operands come through this hook, so it is set before they are generated; Fn(1)
  // then yields CALL 200.
  CodeLinks.FuncEntryAddr = EntryOf;
  GenOPC(OP_HALT);
  // Signal numbers start at 1 but entries and mask bits start at 0, so signal 3 is found at index
  // 2. Its two handlers share one stub and are called in the order they were added.
  AddSignalHandler(3, Fn(0));
  AddSignalHandler(3, Fn(1));
  AddSignalHandler(16, Fn(2));
  GenSignalStubs();
  EXPECT_EQ(GetSignalEntry(2), 1);
  EXPECT_EQ(GetSignalEntry(15), 8);  // HALT, ENTER #0 (two words), 2 CALLs, SRET
  for (int i : {0, 1, 3, 14}) EXPECT_EQ(GetSignalEntry(i), -1);
  EXPECT_EQ(SignalMask(), (1u << 2) | (1u << 15));
  EXPECT_EQ(DisasmText(), (Lines{"HALT", "ENTER #0", "CALL 100", "CALL 200", "SRET", "ENTER #0", "CALL 300", "SRET"}));
  // Only entries above the given address move: the one at 1 stays, while 8 becomes 18.
  MoveSignalEntries(1, 10);
  EXPECT_EQ(GetSignalEntry(2), 1);
  EXPECT_EQ(GetSignalEntry(15), 18);
  DoneSignalHandlers();
  EXPECT_EQ(SignalMask(), 0u);
  EXPECT_EQ(SignalHandlerCount(3), 0);
}

TEST_F(EmitTest, NoHandlersNoStubs) {
  GenSignalStubs();
  EXPECT_EQ(CodeSeg->GetTop(), 0u);
  for (int i = 0; i < SignalCount; ++i) EXPECT_EQ(GetSignalEntry(i), -1);
  EXPECT_EQ(SignalMask(), 0u);
}

TEST_F(EmitTest, SignalNumberOutOfRangeIsAFailedPrecondition) {
  // Both calls sit just outside the valid range of 1 to 16.
  EXPECT_EXIT(AddSignalHandler(0, nullptr), ::testing::ExitedWithCode(255),
              "Precondition violated: SigNo >= 1 && SigNo <= SignalCount");
  EXPECT_EXIT(AddSignalHandler(17, nullptr), ::testing::ExitedWithCode(255), "SigNo <= SignalCount");
}

TEST_F(EmitTest, InstructionLevelSegmentOperations) {
  GenOPC(OP_NOP);
  GenOPCInt(OP_DROP, 3);
  GenOPC(OP_HALT);
  // The one-word insert shifts DROP from address 1 to 2, which is why GetArg is asked for 2, the
  // instruction's address and not that of its argument word.
  CodeSeg->InsertInstr(1, OP_I32ADD);
  EXPECT_EQ(DisasmText(), (Lines{"NOP", "I32ADD", "DROP #3", "HALT"}));
  EXPECT_EQ(CodeSeg->GetArg(2), 3u);
  // Deleting removes the argument word too, so HALT drops from address 4 to 2.
  CodeSeg->DeleteInstr(2);
  EXPECT_EQ(DisasmText(), (Lines{"NOP", "I32ADD", "HALT"}));
  // The gap must be filled with whole instructions before the code is disassembled; SPACE and its
  // argument take exactly the two words opened.
  CodeSeg->OpenGap(1, 2);
  GenOPCInt(OP_SPACE, 4, 1);
  EXPECT_EQ(DisasmText(), (Lines{"NOP", "SPACE #4", "I32ADD", "HALT"}));
  EXPECT_EXIT(CodeSeg->GetArg(0), ::testing::ExitedWithCode(255),
              "Precondition violated: \\(OPCDesc \\[Load \\(IP\\)\\].Info & ARG_MASK\\) != ARG_NONE");
}

}  // namespace
}  // namespace tlc::test
