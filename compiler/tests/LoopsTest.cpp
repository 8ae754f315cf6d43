// Pending jumps, loops with BREAK and CONTINUE, and FORWARD placeholders. The loops are built
// in the code shapes of the loop statements and run in the test interpreter.
#include "compiler/loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "compiler/symtab.h"
#include "compiler/types.h"
#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/tests/codegen_fixture.h"
#include "compiler/tests/disasm.h"
#include "compiler/tests/interp.h"

namespace tlc::test {
namespace {

using Lines = std::vector<std::string>;

class LoopTest : public CodeGenTest {
 protected:
  void SetUp() override {
    CodeGenTest::SetUp();
    InitForwardManager();
  }
  void TearDown() override {
    DoneForwardManager();
    CodeGenTest::TearDown();
  }
};

// Small pieces of statement code over DATA words.
void LoadVar(uint32_t A) { GenOPCAdr(OP_I32LOAD + MODE_ABS, int32_t(A)); }
void StoreVar(uint32_t A) { GenOPCAdr(OP_I32STORE + MODE_ABS, int32_t(A)); }
void Inc(uint32_t A) { GenOPCAdr(OP_EALOAD_ABS, int32_t(A)), GenOPCInt(OP_I32INC + MODE_IMM, 1); }
// IF <condition on the stack> THEN Stmt: JMPF over the statement.
template <class F>
void IfThen(F Stmt) {
  const uint32_t J = CodeEnd();
  GenOPCAdr(OP_JMPF, 0);
  Stmt();
  GenOPCAdr(OP_JMPF, int32_t(CodeEnd()), J);
}
void IfEquals(uint32_t Var, int32_t V, void (*Stmt)()) {
  LoadVar(Var), GenOPCInt(OP_I32CMPEQ + MODE_IMM, V);
  IfThen(Stmt);
}
void IfOdd(uint32_t Var, void (*Stmt)()) {
  LoadVar(Var), GenOPC(OP_I32ODD);
  IfThen(Stmt);
}

TEST_F(LoopTest, BreakAndContinueOutsideALoopAreErrors) {
  Outcome O = Attempt([] { LoopBreak(); });
  EXPECT_TRUE(O.Stopped);
  EXPECT_EQ(O.ExitCode, 2);
  EXPECT_TRUE(Reports(O, "Error", 77)) << O.Stderr;
  EXPECT_NE(O.Stderr.find("Unexpected BREAK"), std::string::npos);
  O = Attempt([] { LoopContinue(); });
  EXPECT_EQ(O.ExitCode, 2);
  EXPECT_TRUE(Reports(O, "Error", 76)) << O.Stderr;
  EXPECT_NE(O.Stderr.find("Unexpected CONTINUE"), std::string::npos);
  EXPECT_EQ(CodeEnd(), 0u);
}

// i := 0; s := 0; WHILE i < 10 DO BEGIN INC(i); IF i = 8 THEN BREAK; IF ODD(i) THEN CONTINUE;
// s := s + i END: s = 2 + 4 + 6 = 12, i = 8.
TEST_F(LoopTest, WhileContinueJumpsBackToTheConditionAtOnce) {
  DataSeg->Alloc(2);  // i, s
  const uint32_t Entry = CodeEnd();
  GenOPCInt(OP_ENTER, 0);
  OpenLoop(LK_WHILE);
  const int32_t Start = CurrentLoop()->Start;
  LoadVar(0), GenOPCInt(OP_I32CMPLT + MODE_IMM, 10);
  const uint32_t Exit = CodeEnd();
  GenOPCAdr(OP_JMPF, 0);
  Inc(0);
  IfEquals(0, 8, [] { LoopBreak(); });
  IfOdd(0, [] {
    const size_t Before = PendingJumpCount();
    LoopContinue();
    EXPECT_EQ(PendingJumpCount(), Before);  // no pending record: the target is known
  });
  LoadVar(1), GenOPCAdr(OP_I32ADD + MODE_ABS, 0), StoreVar(1);
  GenOPCAdr(OP_JMP, Start);
  GenOPCAdr(OP_JMPF, int32_t(CodeEnd()), Exit);
  EXPECT_TRUE(LoopHasBreak());
  EXPECT_EQ(CurrentLoop()->FRContinue.GetCount(), 0u);
  CloseLoop();
  EXPECT_EQ(CurrentLoop(), nullptr);
  EXPECT_EQ(PendingJumpCount(), 0u);
  GenOPCInt(OP_RET, 0);
  // The CONTINUE is a JMP to the condition's code.
  int Continues = 0;
  for (const Instr& I : Disassemble())
    if (I.Op == OP_JMP && I.Arg == uint32_t(Start)) ++Continues;
  EXPECT_EQ(Continues, 2);  // CONTINUE and the loop's own jump back
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Entry)));
  EXPECT_EQ(M.Int(0), 8);
  EXPECT_EQ(M.Int(1), 12);
}

// i := 0; c := 0; s := 0; REPEAT INC(i); IF ODD(i) THEN CONTINUE; s := s + i UNTIL (INC(c), i >= 6):
// CONTINUE goes to the condition, which therefore runs in every pass: c = 6, s = 12.
TEST_F(LoopTest, RepeatContinueGoesToTheCondition) {
  DataSeg->Alloc(3);  // i, s, c
  const uint32_t Entry = CodeEnd();
  GenOPCInt(OP_ENTER, 0);
  OpenLoop(LK_REPEAT);
  const int32_t Start = CurrentLoop()->Start;
  Inc(0);
  IfOdd(0, [] {
    LoopContinue();
    EXPECT_EQ(CurrentLoop()->FRContinue.GetCount(), 1u);
  });
  LoadVar(1), GenOPCAdr(OP_I32ADD + MODE_ABS, 0), StoreVar(1);
  LoopSetContinue(int32_t(CodeEnd()));
  Inc(2);
  LoadVar(0), GenOPCInt(OP_I32CMPGE + MODE_IMM, 6);
  GenOPCAdr(OP_JMPF, Start);
  EXPECT_FALSE(LoopHasBreak());
  CloseLoop();
  GenOPCInt(OP_RET, 0);
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Entry)));
  EXPECT_EQ(M.Int(0), 6);
  EXPECT_EQ(M.Int(1), 12);
  EXPECT_EQ(M.Int(2), 6);
}

// FOR i := 1 TO 10 DO BEGIN IF i = 7 THEN BREAK; IF ODD(i) THEN CONTINUE; s := s + i END:
// CONTINUE goes to FOR2UP, BREAK to the DROP #3 that also ends the normal exit.
TEST_F(LoopTest, ForBreakLeavesThroughTheDrop) {
  DataSeg->Alloc(2);  // i, s
  const uint32_t Entry = CodeEnd();
  GenOPCInt(OP_ENTER, 0);
  OpenLoop(LK_FOR);
  GenOPCAdr(OP_EALOAD_ABS, 0), GenOPC(OP_A32DUP), GenOPCInt(OP_I32STORE + MODE_IMM, 1);
  GenOPCInt(OP_I32LOAD + MODE_IMM, 10), GenOPC(49);  // end, step 1
  const uint32_t For1 = CodeEnd();
  GenOPCAdr(OP_FOR1UP, 0);
  const uint32_t Body = CodeEnd();
  IfEquals(0, 7, [] { LoopBreak(); });
  IfOdd(0, [] { LoopContinue(); });
  LoadVar(1), GenOPCAdr(OP_I32ADD + MODE_ABS, 0), StoreVar(1);
  const uint32_t For2 = CodeEnd();
  LoopSetContinue(int32_t(For2));
  GenOPCAdr(OP_FOR2UP, int32_t(Body));
  GenOPCAdr(OP_FOR1UP, int32_t(CodeEnd()), For1);
  const uint32_t Drop = CodeEnd();
  CloseLoop();
  GenOPCInt(OP_DROP, 3);
  GenOPCInt(OP_RET, 0);
  std::vector<uint32_t> Jumps;
  for (const Instr& I : Disassemble(Body, For2))
    if (I.Op == OP_JMP) Jumps.push_back(I.Arg);
  EXPECT_EQ(Jumps, (std::vector<uint32_t>{Drop, For2}));
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Entry)));
  EXPECT_EQ(M.Int(1), 12);
  EXPECT_EQ(M.Int(0), 7);
  EXPECT_TRUE(M.Stack().empty());  // the BREAK path dropped the three FOR words
}

// FOR i := 1 TO 3 DO FOR j := 1 TO 10 DO BEGIN IF j = 2 THEN BREAK; INC(n) END: each BREAK
// leaves only the inner loop, so n = 3 and the outer loop runs to its end.
TEST_F(LoopTest, BreakBelongsToTheInnermostLoop) {
  DataSeg->Alloc(3);  // i, j, n
  const uint32_t Entry = CodeEnd();
  GenOPCInt(OP_ENTER, 0);
  std::vector<uint32_t> For1s;
  std::vector<uint32_t> Bodies;
  auto OpenFor = [&](uint32_t Var) {
    OpenLoop(LK_FOR);
    GenOPCAdr(OP_EALOAD_ABS, int32_t(Var)), GenOPC(OP_A32DUP), GenOPCInt(OP_I32STORE + MODE_IMM, 1);
    GenOPCInt(OP_I32LOAD + MODE_IMM, Var == 0 ? 3 : 10), GenOPC(49);
    For1s.push_back(CodeEnd());
    GenOPCAdr(OP_FOR1UP, 0);
    Bodies.push_back(CodeEnd());
  };
  auto CloseFor = [&] {
    LoopSetContinue(int32_t(CodeEnd()));
    GenOPCAdr(OP_FOR2UP, int32_t(Bodies.back()));
    GenOPCAdr(OP_FOR1UP, int32_t(CodeEnd()), For1s.back());
    CloseLoop();
    GenOPCInt(OP_DROP, 3);
    For1s.pop_back(), Bodies.pop_back();
  };
  OpenFor(0);
  OpenFor(1);
  IfEquals(1, 2, [] { LoopBreak(); });
  Inc(2);
  EXPECT_TRUE(LoopHasBreak());
  CloseFor();
  EXPECT_FALSE(LoopHasBreak());  // the outer loop has none of its own
  CloseFor();
  GenOPCInt(OP_RET, 0);
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Entry)));
  EXPECT_EQ(M.Int(2), 3);
  EXPECT_TRUE(M.Stack().empty());
}

// WHILE FALSE DO BREAK: the loop is discarded, its lists are dropped without patching and the
// body's code is removed again, leaving nothing behind.
TEST_F(LoopTest, DiscardedLoopLeavesNothingBehind) {
  GenOPC(OP_NOP);
  OpenLoop(LK_WHILE);
  LoopDiscard();
  const uint32_t Body = CodeEnd();
  LoopBreak();
  EXPECT_EQ(CodeSeg->GetArg(Body), PENDING_ADDR);
  CloseLoop();
  EXPECT_EQ(CodeSeg->GetArg(Body), PENDING_ADDR);  // not patched
  DeleteCode(Body, CodeEnd() - Body);
  EXPECT_EQ(DisasmText(), (Lines{"NOP"}));
  EXPECT_EQ(PendingJumpCount(), 0u);
}

// Regression: code compiled and then discarded (IF FALSE THEN BREAK inside a loop, IF FALSE THEN
// RETURN in a function) used to leave its pending jumps behind; resolving them later wrote a
// JMP over whatever code had taken the discarded addresses. Both ways of discarding: deleting
// the code, and shrinking the segment with the pending jumps forgotten.
TEST_F(LoopTest, DiscardedCodeTakesItsPendingJumpsAlong) {
  for (bool ByDelete : {true, false}) {
    Start(&TGT_V560);
    InitForwardManager();
    DataSeg->Alloc(1);
    ForwardResolver Returns;  // the function's RETURN jumps
    const uint32_t Entry = CodeEnd();
    GenOPCInt(OP_ENTER, 0);
    OpenLoop(LK_WHILE);
    const int32_t Start = CurrentLoop()->Start;
    LoadVar(0), GenOPCInt(OP_I32CMPLT + MODE_IMM, 3);
    const uint32_t Exit = CodeEnd();
    GenOPCAdr(OP_JMPF, 0);
    const uint32_t Discard = CodeEnd();  // IF FALSE THEN BEGIN BREAK; RETURN END
    LoopBreak();
    Returns.AddPending(OP_JMP);
    if (ByDelete) {
      DeleteCode(Discard, CodeEnd() - Discard);
    } else {
      CodeSeg->Release(CodeEnd() - Discard);
      ForgetPendingJumps(Discard);
    }
    EXPECT_FALSE(LoopHasBreak());
    EXPECT_EQ(Returns.GetCount(), 0u);
    Inc(0);  // takes the discarded addresses
    GenOPCAdr(OP_JMP, Start);
    GenOPCAdr(OP_JMPF, int32_t(CodeEnd()), Exit);
    CloseLoop();
    Returns.Resolve(int32_t(CodeEnd()));
    GenOPCInt(OP_RET, 0);
    EXPECT_EQ(DisasmText(Discard, Discard + 4), (Lines{"EALOAD [0]", "I32INC #1"})) << ByDelete;
    StackMachine M;
    ASSERT_TRUE(Returned(M.Call(Entry))) << ByDelete;
    EXPECT_EQ(M.Int(0), 3) << ByDelete;
    DoneForwardManager();
  }
}

// Pending jumps follow code opened up or deleted in front of them (an insertion exactly at a
// pending jump moves it too); loop starts follow code moved below them, but not code inserted
// exactly at the start, which belongs to the loop's condition.
TEST_F(LoopTest, PendingJumpsAndLoopStartsFollowCodeMoves) {
  ForwardResolver R;
  GenOPCInt(OP_I32LOAD + MODE_IMM, 1);  // 0
  R.AddPending(OP_JMPF);                // 2
  GenOPCInt(OP_I32LOAD + MODE_IMM, 2);  // 4
  R.AddPending(OP_JMP);                 // 6
  InsertCode(0, 2);
  GenOPCInt(OP_I32LOAD + MODE_IMM, 9, 0);  // the jumps are now at 4 and 8
  DeleteCode(6, 2);                        // I32LOAD #2 goes, the JMP is at 6
  InsertCode(4, 1);
  GenOPC(OP_NOP, 4);  // the JMPF is at 5, the JMP at 7
  EXPECT_EQ(R.At(0).Addr, 5u);
  EXPECT_EQ(R.At(1).Addr, 7u);
  R.Resolve(int32_t(CodeEnd()));
  EXPECT_EQ(DisasmText(), (Lines{"I32LOAD #9", "I32LOAD #1", "NOP", "JMPF 9", "JMP 9"}));

  OpenLoop(LK_WHILE);  // starts at 9
  GenOPCInt(OP_I32LOAD + MODE_IMM, 2);
  InsertCode(9, 1);
  GenOPC(OP_NOP, 9);  // the condition's own code: the start stays 9
  EXPECT_EQ(CurrentLoop()->Start, 9);
  InsertCode(0, 2);
  GenOPCInt(OP_I32LOAD + MODE_IMM, 7, 0);
  EXPECT_EQ(CurrentLoop()->Start, 11);
  LoopContinue();
  EXPECT_EQ(DisasmText(11), (Lines{"NOP", "I32LOAD #2", "JMP 11"}));
  DeleteCode(0, 2);
  CloseLoop();
  EXPECT_EQ(DisasmText(9), (Lines{"NOP", "I32LOAD #2", "JMP 9"}));
}

// Random code moves around pending jumps of several lists: after every step each record still
// names its own placeholder instruction, and every placeholder instruction in the code has its
// record (none is lost, none points into other code).
TEST_F(LoopTest, PendingJumpsSurviveRandomCodeMoves) {
  std::mt19937 Rng(20261212);
  auto Pick = [&](size_t N) { return size_t(std::uniform_int_distribution<size_t>(0, N - 1)(Rng)); };
  ForwardResolver Lists[3];
  auto Boundaries = [] {
    std::vector<uint32_t> B;
    for (const Instr& I : Disassemble()) B.push_back(I.Addr);
    B.push_back(CodeEnd());
    return B;
  };
  auto Filler = [&](uint32_t Addr, uint32_t Words) {
    for (uint32_t w = 0; w < Words;) {
      if (Words - w >= 2 && Pick(2)) {
        GenOPCInt(OP_I32LOAD + MODE_IMM, int32_t(Pick(100)), Addr + w);
        w += 2;
      } else {
        GenOPC(OP_NOP, Addr + w);
        w += 1;
      }
    }
  };
  for (int Step = 0; Step < 3000; ++Step) {
    const std::vector<uint32_t> B = Boundaries();
    switch (Pick(6)) {
      case 0: Filler(CodeEnd(), 1 + uint32_t(Pick(3))); break;
      case 1:
      case 2: Lists[Pick(3)].AddPending(Pick(2) ? OP_JMP : OP_JMPF); break;
      case 3: {
        const uint32_t At = B[Pick(B.size())], Words = 1 + uint32_t(Pick(3));
        InsertCode(At, Words);
        Filler(At, Words);
        break;
      }
      case 4: {
        if (B.size() < 2) break;
        const size_t First = Pick(B.size() - 1), Last = std::min(B.size() - 1, First + 1 + Pick(3));
        DeleteCode(B[First], B[Last] - B[First]);
        break;
      }
      default:
        if (Pick(4) == 0) Lists[Pick(3)].Resolve(int32_t(CodeEnd()));
    }
    size_t Placeholders = 0;
    for (const Instr& I : Disassemble())
      if (I.HasArg && RefKind(I.Op) == REF_CODE && I.Arg == PENDING_ADDR) ++Placeholders;
    ASSERT_EQ(Placeholders, PendingJumpCount()) << "step " << Step;
    for (const ForwardResolver& L : Lists)
      for (size_t i = 0; i < L.GetCount(); ++i) {
        const FR& R = L.At(i);
        ASSERT_LT(R.Addr, CodeEnd()) << "step " << Step;
        ASSERT_EQ(CodeSeg->Get(R.Addr), R.Op) << "step " << Step;
        ASSERT_EQ(CodeSeg->GetArg(R.Addr), PENDING_ADDR) << "step " << Step;
      }
  }
  for (ForwardResolver& L : Lists) L.Resolve(0);
  EXPECT_EQ(PendingJumpCount(), 0u);
}

TEST_F(LoopTest, ForwardPlaceholdersStayPutAndAreReplacedByTheBody) {
  InitTypes();
  FuncDesc* Sig = NewType<FuncDesc>();
  TypeDesc* FuncPtr = Sig->PointerType();
  EXPECT_EQ(FwdManager->NewPlaceholder(), 2147483647);
  EXPECT_EQ(FwdManager->NewPlaceholder(), 2147483646);
  EXPECT_EQ(ForwardManager::Limit(), 2147483645);
  EXPECT_EQ(CodeAddrLimit, 2147483645);
  GenOPC(OP_NOP);
  GenOPC(OP_NOP);
  GenOPCAdr(OP_CALL_IMM, 2147483647);  // 2
  GenOPCAdr(OP_CALL_IMM, 2147483646);  // 4
  GenOPCAdr(OP_JMP, 8);                // 6
  GenOPC(OP_HALT);                     // 8
  const uint32_t Slot = ConstSeg->Alloc(1);
  ConstSeg->PutCodeAdr(Slot, 2147483647);
  ConstSeg->AddCodeAdrSlot(Slot);
  ConstPtrEntry First(0, FuncPtr), Second(0, FuncPtr);
  First.Value = 2147483647;
  Second.Value = 2147483646;
  FwdManager->Add(&First);
  FwdManager->Add(&Second);
  DeleteCode(0, 2);
  EXPECT_EQ(DisasmText(), (Lines{"CALL 2147483647", "CALL 2147483646", "JMP 6", "HALT"}));
  EXPECT_EQ(ConstSeg->Get(Slot), 2147483647u);
  // The first function's body begins after the HALT.
  const int32_t Body = int32_t(CodeEnd());
  GenOPCInt(OP_ENTER, 0);
  ResolveForwardFunction(2147483647, Body);
  EXPECT_EQ(DisasmText(0, 4), (Lines{"CALL 7", "CALL 2147483646"}));
  EXPECT_EQ(ConstSeg->Get(Slot), 7u);
  EXPECT_EQ(First.Value, 7u);
  EXPECT_EQ(Second.Value, 2147483646u);
  EXPECT_EQ(FwdManager->GetCount(), 1u);
  // From now on the body's address moves with the code like any other.
  InsertCode(0, 1);
  GenOPC(OP_NOP, 0);
  EXPECT_EQ(DisasmText(1, 3), (Lines{"CALL 8"}));
  EXPECT_EQ(ConstSeg->Get(Slot), 8u);
  DoneTypes();
}

TEST_F(LoopTest, ConsistencyChecks) {
  // A pending jump whose instruction was overwritten behind the list's back is never patched.
  EXPECT_EXIT(
      {
        ForwardResolver R;
        R.AddPending(OP_JMP);
        GenOPCInt(OP_I32LOAD + MODE_IMM, 5, 0);
        R.Resolve(2);
      },
      ::testing::ExitedWithCode(255), "Check failed");
  EXPECT_EXIT(
      {
        OpenLoop(7);
        CloseLoop();
      },
      ::testing::ExitedWithCode(255), "LoopDesc::Resolve: Unknown loop type!");
  EXPECT_EXIT(LoopHasBreak(), ::testing::ExitedWithCode(255), "Precondition violated: TOS != 0");
  EXPECT_EXIT(
      {
        InitTypes();
        ConstPtrEntry P(0, PointerType);
        FwdManager->Add(&P);
      },
      ::testing::ExitedWithCode(255), "Check failed");
}

}  // namespace
}  // namespace tlc::test
