// The test interpreter of the stack machine, checked with small code sequences assembled
// through the emission functions; the expected results are worked out by hand.
#include "compiler/tests/interp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/tests/codegen_fixture.h"

namespace tlc::test {
namespace {

using InterpTest = CodeGenTest;

// Emits ENTER #Frame and returns the entry address.
uint32_t Enter(int32_t Frame = 0) {
  const uint32_t Entry = CodeEnd();
  GenOPCInt(OP_ENTER, Frame);
  return Entry;
}
void LoadInt(int32_t V) { GenOPCInt(OP_I32LOAD + MODE_IMM, V); }
void LoadFloat(float V) { GenOPCFloat(OP_F32LOAD + MODE_IMM, V); }
void StoreAbs(uint32_t Op, uint32_t Addr) { GenOPCAdr(Op + MODE_ABS, int32_t(Addr)); }
void Ret(int32_t Params = 0) { GenOPCInt(OP_RET, Params); }

// A binary operation on two constants in one of the four addressing modes; the right operand
// comes from the stack, from DATA word 1, from the frame slot FP+1 or from the argument.
struct BinCase {
  uint32_t Op;
  int32_t A, B;
  int32_t Expected;
};

int32_t RunBinary(uint32_t Op, uint32_t Mode, uint32_t A, uint32_t B, bool Float, RunResult* Out) {
  const uint32_t Entry = Enter(1);
  auto AsFloat = [](uint32_t V) {
    float X;
    std::memcpy(&X, &V, 4);
    return X;
  };
  auto Load = [&](uint32_t V) {
    if (Float)
      GenOPCFloat(OP_F32LOAD + MODE_IMM, AsFloat(V));
    else
      GenOPCInt(OP_I32LOAD + MODE_IMM, int32_t(V));
  };
  // The operands arrive as host values; floats are passed as their host bits.
  Load(B);
  GenOPCAdr(OP_I32STORE + MODE_FP, 1);
  Load(B);
  StoreAbs(OP_I32STORE, 1);
  Load(A);
  switch (Mode) {
    case MODE_STACK: Load(B); GenOPC(Op); break;
    case MODE_ABS: GenOPCAdr(Op + MODE_ABS, 1); break;
    case MODE_FP: GenOPCAdr(Op + MODE_FP, 1); break;
    default:
      if (Float)
        GenOPCFloat(Op + MODE_IMM, AsFloat(B));
      else
        GenOPCInt(Op + MODE_IMM, int32_t(B));
  }
  StoreAbs(OP_I32STORE, 0);
  Ret();
  StackMachine M;
  *Out = M.Call(Entry);
  EXPECT_TRUE(M.Stack().empty());
  return M.Int(0);
}

TEST_F(InterpTest, IntegerOperationsInEveryMode) {
  DataSeg->Alloc(2);
  const BinCase Cases[] = {
      {OP_I32ADD, 40, 2, 42},         {OP_I32SUB, 3, 10, -7},
      {OP_I32MUL, -6, 7, -42},        {OP_I32DIV, -7, 2, -3},
      {OP_I32MOD, -7, 2, -1},         {OP_I32DIV, INT32_MIN, -1, INT32_MIN},
      {OP_I32POW, 3, 4, 81},          {OP_I32POW, -2, 31, INT32_MIN},
      {OP_I32AND, 0x0FF0, 0x3C3C, 0x0C30}, {OP_I32OR, 0x0FF0, 0x3C3C, 0x3FFC},
      {OP_I32XOR, 0x0FF0, 0x3C3C, 0x33CC},
      {OP_I32SHL, 1, 4, 16},          {OP_I32SHL, -16, -2, 0x3FFFFFFC},
      {OP_I32SHL, 1, 32, 0},          {OP_I32SHR, -16, 2, 0x3FFFFFFC},
      {OP_I32SHR, 3, -1, 6},          {OP_I32ASL, -16, -2, -4},
      {OP_I32ASR, -16, 2, -4},        {OP_I32ASR, -16, 40, -1},
      {OP_I32ADD, INT32_MAX, 1, INT32_MIN},
      {OP_I32MIN, -3, 2, -3},         {OP_I32MAX, -3, 2, 2},
      {OP_I32CMPEQ, 5, 5, 1},         {OP_I32CMPNE, 5, 5, 0},
      {OP_I32CMPGT, -1, 1, 0},        {OP_I32CMPLT, -1, 1, 1},
      {OP_I32CMPGE, 4, 4, 1},         {OP_I32CMPLE, 5, 4, 0},
      {OP_C32CMPEQ, 'a', 'b', 0},     {OP_B32CMPNE, 1, 0, 1},
      {OP_B32AND, 1, 0, 0},           {OP_B32OR, 1, 0, 1},
      {OP_B32XOR, 1, 1, 0},           {OP_A32CMPEQ, 7, 7, 1},
  };
  for (const BinCase& C : Cases)
    for (uint32_t Mode : {MODE_STACK, MODE_ABS, MODE_FP, MODE_IMM}) {
      if (Mode == MODE_IMM && (C.Op == OP_A32CMPEQ)) continue;  // its immediate is a code address
      RunResult R;
      const uint32_t Op = C.Op;
      int32_t Got = 0;
      if (Op >= OP_C32CMPEQ && Op < OP_I32CMPEQ && Mode == MODE_IMM) {
        // character and boolean immediates have their own argument kinds
        const uint32_t Entry = Enter();
        LoadInt(C.A);
        if (Op < OP_B32CMPEQ)
          GenOPCChar(Op + MODE_IMM, uint8_t(C.B));
        else
          GenOPCBool(Op + MODE_IMM, C.B != 0);
        StoreAbs(OP_I32STORE, 0);
        Ret();
        StackMachine M;
        R = M.Call(Entry);
        Got = M.Int(0);
      } else if (Op >= OP_B32AND && Op < OP_I32INC && Mode == MODE_IMM) {
        const uint32_t Entry = Enter();
        LoadInt(C.A);
        GenOPCBool(Op + MODE_IMM, C.B != 0);
        StoreAbs(OP_I32STORE, 0);
        Ret();
        StackMachine M;
        R = M.Call(Entry);
        Got = M.Int(0);
      } else {
        Got = RunBinary(Op, Mode, uint32_t(C.A), uint32_t(C.B), false, &R);
      }
      ASSERT_TRUE(Returned(R)) << OPCDesc[Op].Name << " mode " << Mode;
      EXPECT_EQ(Got, C.Expected) << OPCDesc[Op].Name << " " << C.A << ", " << C.B << " mode " << Mode;
    }
}

TEST_F(InterpTest, UnaryIntegerOperations) {
  DataSeg->Alloc(2);
  struct Case {
    uint32_t Op;
    int32_t A, Expected;
  } Cases[] = {
      {OP_I32NEG, 5, -5}, {OP_I32NOT, 0, -1}, {OP_B32NOT, 1, 0}, {OP_I32ABS, -9, 9},
      {OP_I32ODD, -3, 1}, {OP_I32ODD, 4, 0},  {OP_I32SIGN, -9, -1}, {OP_I32SIGN, 0, 0},
      {OP_I32HVS, 0, 1},  {OP_I32HVS, -1, 0}, {OP_CHAR, 65, 65},
  };
  for (const Case& C : Cases) {
    const uint32_t Entry = Enter();
    LoadInt(C.A);
    GenOPC(C.Op);
    StoreAbs(OP_I32STORE, 0);
    if (C.Op == OP_I32NEG || C.Op == OP_I32NOT || C.Op == OP_B32NOT) {  // the [abs] form reads DATA 1
      LoadInt(C.A);
      StoreAbs(OP_I32STORE, 1);
      GenOPCAdr(C.Op + MODE_ABS, 1);
      StoreAbs(OP_I32STORE, 1);
    }
    Ret();
    StackMachine M;
    ASSERT_TRUE(Returned(M.Call(Entry))) << OPCDesc[C.Op].Name;
    EXPECT_EQ(M.Int(0), C.Expected) << OPCDesc[C.Op].Name << " " << C.A;
    if (C.Op == OP_I32NEG || C.Op == OP_I32NOT || C.Op == OP_B32NOT) {
      EXPECT_EQ(M.Int(1), C.Expected);
    }
  }
}

TEST_F(InterpTest, FloatOperationsInTheClassicFormat) {
  DataSeg->Alloc(2);
  struct Case {
    uint32_t Op;
    float A, B, Expected;
  } Cases[] = {
      {OP_F32ADD, 1.5f, 2.25f, 3.75f}, {OP_F32SUB, 1.5f, 2.25f, -0.75f}, {OP_F32MUL, 1.5f, 2.25f, 3.375f},
      {OP_F32DIV, 3.0f, -1.5f, -2.0f}, {OP_F32POW, 2.0f, 10.0f, 1024.0f}, {OP_F32MIN, -1.0f, 0.5f, -1.0f},
      {OP_F32MAX, -1.0f, 0.5f, 0.5f},
  };
  for (const Case& C : Cases)
    for (uint32_t Mode : {MODE_STACK, MODE_ABS, MODE_FP, MODE_IMM}) {
      uint32_t A, B;
      std::memcpy(&A, &C.A, 4);
      std::memcpy(&B, &C.B, 4);
      RunResult R;
      const uint32_t Got = uint32_t(RunBinary(C.Op, Mode, A, B, true, &R));
      ASSERT_TRUE(Returned(R));
      StackMachine M;  // reads the target word back
      EXPECT_EQ(M.FloatOf(Got), C.Expected) << OPCDesc[C.Op].Name << " mode " << Mode;
    }
  // Comparisons give booleans.
  uint32_t A, B;
  float FA = -2.5f, FB = 1.0f;
  std::memcpy(&A, &FA, 4);
  std::memcpy(&B, &FB, 4);
  RunResult R;
  EXPECT_EQ(RunBinary(OP_F32CMPLT, MODE_STACK, A, B, true, &R), 1);
  EXPECT_EQ(RunBinary(OP_F32CMPGE, MODE_IMM, A, B, true, &R), 0);
}

TEST_F(InterpTest, FloatConversionsAndFunctions) {
  DataSeg->Alloc(1);
  struct Case {
    uint32_t Op;
    float A;
    int32_t IntResult;  // for the conversions to INTEGER
    float FloatResult;
  } Cases[] = {
      {OP_INTEGER, 2.5f, 3, 0},      {OP_INTEGER, -2.5f, -3, 0},   {OP_INTEGER, 2.49f, 2, 0},
      {OP_TRUNC, -2.7f, -2, 0},      {OP_TRUNCATE, 2.7f, 2, 0},    {OP_FRACT, 2.75f, 0, 0.75f},
      {OP_FRACTION, -2.75f, 0, -0.75f}, {OP_F32SQRT, 6.25f, 0, 2.5f}, {OP_F32SQR, -3.0f, 0, 9.0f},
      {OP_F32ABS, -3.0f, 0, 3.0f},   {OP_F32SIGN, -0.5f, 0, -1.0f}, {OP_F32HVS, 0.0f, 0, 1.0f},
      {OP_F32NEG, 4.0f, 0, -4.0f},   {OP_F32LN, 1.0f, 0, 0.0f},    {OP_F32LOG10, 100.0f, 0, 2.0f},
  };
  for (const Case& C : Cases) {
    const uint32_t Entry = Enter();
    LoadFloat(C.A);
    GenOPC(C.Op);
    StoreAbs(OP_I32STORE, 0);
    Ret();
    StackMachine M;
    ASSERT_TRUE(Returned(M.Call(Entry))) << OPCDesc[C.Op].Name;
    const bool ToInt = C.Op == OP_INTEGER || C.Op == OP_TRUNC || C.Op == OP_TRUNCATE;
    if (ToInt)
      EXPECT_EQ(M.Int(0), C.IntResult) << OPCDesc[C.Op].Name << " " << C.A;
    else
      EXPECT_EQ(M.Float(0), C.FloatResult) << OPCDesc[C.Op].Name << " " << C.A;
  }
  // FLOAT(3) is 3.0, stored as the classic word of 3.0; 2.0 in the classic format is 0x01000000.
  const uint32_t Entry = Enter();
  LoadInt(3);
  GenOPC(OP_FLOAT);
  StoreAbs(OP_F32STORE, 0);
  Ret();
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Entry)));
  EXPECT_EQ(M.Float(0), 3.0f);
  EXPECT_EQ(M.FloatWord(2.0f), 0x01000000u);
}

// f(a, b) = a * 10 + b with a local, called with (4, 2); the frame offsets are those the
// compiler gives the parameters, the result slot and the first local on each target.
void CallWithParameters(bool StackDown) {
  DataSeg->Alloc(1);
  const int32_t A = StackDown ? 3 : -3, B = StackDown ? 2 : -2, Res = StackDown ? 4 : -4,
                Local = StackDown ? -1 : 1;
  const uint32_t F = Enter(1);
  GenOPCAdr(OP_I32LOAD + MODE_FP, A);
  GenOPCInt(OP_I32MUL + MODE_IMM, 10);
  GenOPCAdr(OP_I32ADD + MODE_FP, B);
  GenOPCAdr(OP_I32STORE + MODE_FP, Local);
  GenOPCAdr(OP_I32LOAD + MODE_FP, Local);
  GenOPCAdr(OP_I32STORE + MODE_FP, Res);
  Ret(2);
  const uint32_t Main = Enter();
  GenOPC(OP_SPACE1);
  LoadInt(4);
  LoadInt(2);
  GenOPCAdr(OP_CALL_IMM, int32_t(F));
  StoreAbs(OP_I32STORE, 0);
  Ret();
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Main)));
  EXPECT_EQ(M.Int(0), 42);
  EXPECT_TRUE(M.Stack().empty());
  // Called from the test with its arguments: the result stays on the stack.
  StackMachine M2;
  ASSERT_TRUE(Returned(M2.Call(F, {7, 3}, true)));
  EXPECT_EQ(M2.Stack(), std::vector<uint32_t>{73});
}

TEST_F(InterpTest, CallsOnAStackThatGrowsUp) { CallWithParameters(false); }
TEST_F(InterpTest, CallsOnAStackThatGrowsDown) {
  Start(&TGT_NG);
  CallWithParameters(true);
}

// External calls and open-array copies on one target. DATA: 0 the result, 1..2 the string
// "ab", 3 an integer 9, 4..6 the array (1, 2, 3). Put(5, "ab", VAR 9, [1,2,3]) returns an
// integer; Copy(a) copies its open array parameter (ARRAYCPY), sets the copy's element 0 to 99
// and returns the copy's element 0 plus the original's element 0 (1): 100, into DATA 3.
void ExternalsAndArrayCopy(bool StackDown) {
  DataSeg->Alloc(7);
  const int32_t Param = StackDown ? 2 : -3, Res = StackDown ? 4 : -4;
  const int32_t AddrSlot = StackDown ? Param + 1 : Param;
  const uint32_t Copy = Enter();
  GenOPCAdr(OP_EALOAD_FP, Param), GenOPCInt(OP_ARRAYCPY, 1);
  GenOPCAdr(OP_A32LOAD + MODE_FP, AddrSlot), GenOPCInt(OP_I32STORE + MODE_IMM, 99);
  GenOPCAdr(OP_A32LOAD + MODE_FP, AddrSlot), GenOPC(OP_I32LOAD + MODE_STACK);
  GenOPCAdr(OP_I32ADD + MODE_ABS, 4);
  GenOPCAdr(OP_I32STORE + MODE_FP, Res);
  Ret(2);
  const uint32_t Main = Enter();
  LoadInt(2), StoreAbs(OP_I32STORE, 1), LoadInt('a' | 'b' << 8), StoreAbs(OP_I32STORE, 2);
  LoadInt(9), StoreAbs(OP_I32STORE, 3);
  for (int32_t i = 0; i < 3; ++i) LoadInt(i + 1), StoreAbs(OP_I32STORE, uint32_t(4 + i));
  GenOPC(OP_SPACE1);
  LoadInt(5), GenOPCAdr(OP_EALOAD_ABS, 1), GenOPCAdr(OP_EALOAD_ABS, 3), GenOPCAdr(OP_EALOAD_ABS, 4), LoadInt(2);
  GenOPCInt(OP_CALLEXT, 6);
  StoreAbs(OP_I32STORE, 0);
  GenOPC(OP_BREAK);
  GenOPC(OP_SPACE1);
  GenOPCAdr(OP_EALOAD_ABS, 4), LoadInt(2);
  GenOPCAdr(OP_CALL_IMM, int32_t(Copy));
  StoreAbs(OP_I32STORE, 3);
  Ret();
  StackMachine M;
  M.Externals[6] = ExternalFn{"Put",
                              {{ExtKind::Int, false, 1}, {ExtKind::String, false, 20}, {ExtKind::Int, true, 1}, {ExtKind::OpenArray, true, 1}},
                              true,
                              {ExtKind::Int, false, 1}};
  ASSERT_TRUE(Returned(M.Call(Main)));
  EXPECT_EQ(M.Calls, std::vector<std::string>{"Put(5, \"ab\", 9, [1,2,3])"});
  EXPECT_EQ(M.Int(0), (37 + 7) % 199 - 99);  // the first call to number 7
  EXPECT_EQ(M.Int(3), 100);
  EXPECT_EQ(M.Int(4), 1);  // the caller's array is untouched
  // A call limit ends the run right after that call.
  StackMachine Limited;
  Limited.Externals = M.Externals;
  Limited.CallLimit = 1;
  const RunResult R = Limited.Call(Main);
  EXPECT_EQ(R.End, RunEnd::CallLimit);
  EXPECT_EQ(Limited.Calls.size(), 1u);
}

TEST_F(InterpTest, ExternalsAndArrayCopyOnAStackThatGrowsUp) { ExternalsAndArrayCopy(false); }
TEST_F(InterpTest, ExternalsAndArrayCopyOnAStackThatGrowsDown) {
  Start(&TGT_NG);
  ExternalsAndArrayCopy(true);
}

// Frame slots through the short forms, addresses of frame slots with index arithmetic, range
// checks against a frame word, block compares and pointers held in data.
TEST_F(InterpTest, FrameAddressingAndShortForms) {
  DataSeg->Alloc(9);
  const uint32_t Two[2] = {1, 0};
  DataSeg->Put(2, Two, 2);
  // f(a, b, c) = a - b * c through the short loads of the parameter slots, RET #3
  const uint32_t F = Enter();
  GenOPC(38), GenOPC(39), GenOPC(40);  // I32LOAD [FP-4], [FP-3], [FP-2]
  GenOPC(OP_I32MUL), GenOPC(OP_I32SUB);
  GenOPCAdr(OP_I32STORE + MODE_FP, -5);
  Ret(3);
  // g(x) does nothing and returns with the short RET #1
  const uint32_t G = CodeEnd();
  GenOPC(OP_ENTER0);
  GenOPC(OP_RET1);
  const uint32_t Main = Enter(4);
  GenOPCAdr(OP_A32NULL, 4);                                          // FP+4 := NIL
  GenOPC(55), GenOPC(53);                                            // FP+1 := 1
  GenOPC(56), GenOPC(48), GenOPC(OP_I32STORE);                       // FP+2 := 0
  GenOPC(57), GenOPC(51);                                            // FP+3 := TRUE
  LoadInt(2), GenOPCInt(OP_RCHECK + MODE_IMM, 3), GenOPCAdr(OP_EAADD + MODE_FP, 1);  // @FP+1 + 2
  GenOPC(OP_B32LOAD), StoreAbs(OP_B32STORE, 0);                      // DATA 0 := FP+3
  GenOPC(42), GenOPC(20), GenOPC(OP_I32ADD), StoreAbs(OP_I32STORE, 1);  // FP+1 + FP+3
  LoadInt(1), GenOPCAdr(OP_RCHECK + MODE_FP, 1), GenOPCInt(OP_DROP, 1);
  GenOPC(55), GenOPCAdr(OP_EALOAD_ABS, 2), GenOPCInt(OP_MEMCMPEQ, 2), StoreAbs(OP_B32STORE, 4);
  LoadInt(21), GenOPC(OP_I32DUP), GenOPC(OP_I32ADD), StoreAbs(OP_I32STORE, 5);
  GenOPCAdr(OP_EALOAD_ABS, 6), GenOPCAdr(OP_EASTORE, 3);             // DATA 6 := @DATA 3
  GenOPCAdr(OP_A32LOAD + MODE_ABS, 6), GenOPCInt(OP_EAADD + MODE_IMM, -1), GenOPC(OP_I32LOAD);
  StoreAbs(OP_I32STORE, 7);                                          // (DATA 6 - 1)^ = DATA 2
  GenOPC(13), GenOPC(48), GenOPC(OP_A32CMPEQ), StoreAbs(OP_B32STORE, 8);  // FP+4 = NIL
  GenOPCInt(OP_SPACE, 2), GenOPCInt(OP_DROP, 2);
  GenOPC(OP_SPACE1), LoadInt(20), LoadInt(3), LoadInt(4), GenOPCAdr(OP_CALL_IMM, int32_t(F));
  StoreAbs(OP_I32STORE, 3);                                          // DATA 3 := 20 - 3 * 4
  LoadInt(99), GenOPCAdr(OP_CALL_IMM, int32_t(G));
  Ret();
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Main)));
  EXPECT_EQ(M.Int(0), 1);
  EXPECT_EQ(M.Int(1), 2);
  EXPECT_EQ(M.Int(4), 1);
  EXPECT_EQ(M.Int(5), 42);
  EXPECT_EQ(M.Word(6), 3u);
  EXPECT_EQ(M.Int(7), 1);
  EXPECT_EQ(M.Int(8), 1);
  EXPECT_EQ(M.Int(3), 8);
  EXPECT_TRUE(M.Stack().empty());
}

// The combined forms: an indirect slot [[FP+d],n] (frame offset in the high half, word offset
// in the low half) and two immediates in one word. The optimiser combines only constants and
// word offsets of 0..0xFFFF, so a low half of 0x8000 or more is a positive number.
TEST_F(InterpTest, CombinedForms) {
  DataSeg->Alloc(4);
  const uint32_t Words[4] = {0, 0, 5, 6};
  DataSeg->Put(0, Words, 4);
  const uint32_t Entry = Enter(1);
  GenOPCAdr(OP_EALOAD_ABS, 2), GenOPCAdr(OP_A32STORE + MODE_FP, 1);  // FP+1 := @DATA 2
  auto Combined = [](uint32_t Op, int16_t Hi, uint16_t Lo) {
    const uint32_t W[2] = {Op, (uint32_t(uint16_t(Hi)) << 16) | Lo};
    CodeSeg->Append(W, 2);
  };
  Combined(67, 1, 1);         // I32LOAD [[FP+1],1]: DATA 3
  Combined(74, 10, 40000);    // I32LOAD #10,#40000
  GenOPC(OP_I32ADD), GenOPC(OP_I32ADD);
  Combined(72, 1, 0);         // I32STORE [[FP+1],0]: DATA 2
  Combined(62, 1, 0xFFFF);    // I32LADD [FP+1],#65535: the address 2 plus 65535
  StoreAbs(OP_I32STORE, 0);
  Ret();
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Entry)));
  EXPECT_EQ(M.Int(2), 6 + 10 + 40000);
  EXPECT_EQ(M.Int(0), 65537);
}

// After the final relocation CONST lives inside DATA and the code addresses DATA indexes.
TEST_F(InterpTest, RunsRelocatedCode) {
  const uint32_t S = DataSeg->Alloc(StrMemSize(5));
  const uint32_t Text = PlaceString("abc");
  const uint32_t Entry = Enter();
  GenOPCAdr(OP_EALOAD_ABS, int32_t(S)), GenOPCAdr(OP_EALOAD_ABS, int32_t(Text)), GenOPCInt(OP_STRCPY, 5);
  Ret();
  RelocateData();
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Entry)));
  EXPECT_EQ(M.String(S), "abc");
  EXPECT_EQ(M.String(S + StrMemSize(5)), "abc");  // the constant itself, right behind the variable
}

TEST_F(InterpTest, RecursionThroughCallForms) {
  // fact(n): IF n <= 1 THEN RETURN 1 ELSE RETURN n * fact(n - 1); called through a function
  // pointer in DATA (CALL [abs]), through a frame slot (CALL [FP]) and from the stack (CALL).
  DataSeg->Alloc(2);
  const uint32_t Fact = Enter();
  GenOPCAdr(OP_I32LOAD + MODE_FP, -2);
  GenOPCInt(OP_I32CMPLE + MODE_IMM, 1);
  const uint32_t Jmpf = CodeEnd();
  GenOPCAdr(OP_JMPF, 0);
  GenOPC(49);  // I32LOAD #1
  GenOPCAdr(OP_I32STORE + MODE_FP, -3);
  Ret(1);
  const uint32_t Else = CodeEnd();
  GenOPCAdr(OP_JMPF, int32_t(Else), Jmpf);
  GenOPC(OP_SPACE1);
  GenOPCAdr(OP_I32LOAD + MODE_FP, -2);
  GenOPCInt(OP_I32SUB + MODE_IMM, 1);
  GenOPCAdr(OP_CALL_ABS, 1);
  GenOPCAdr(OP_I32MUL + MODE_FP, -2);
  GenOPCAdr(OP_I32STORE + MODE_FP, -3);
  Ret(1);
  const uint32_t Main = Enter(1);
  GenOPCAdr(OP_A32LOAD + MODE_IMM, int32_t(Fact));
  StoreAbs(OP_A32STORE, 1);
  GenOPCAdr(OP_A32LOAD + MODE_IMM, int32_t(Fact));
  GenOPCAdr(OP_A32STORE + MODE_FP, 1);
  GenOPC(OP_SPACE1);
  LoadInt(6);
  GenOPCAdr(OP_CALL_FP, 1);
  GenOPC(OP_SPACE1);
  LoadInt(3);
  GenOPCAdr(OP_A32LOAD + MODE_IMM, int32_t(Fact));
  GenOPC(OP_CALL);
  GenOPC(OP_I32ADD);
  StoreAbs(OP_I32STORE, 0);
  Ret();
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Main)));
  EXPECT_EQ(M.Int(0), 720 + 6);
}

// FOR i := From TO/DOWNTO To STEP Step DO sum := sum + i, in the shape the FOR statement has:
// the address, end and step on the stack, FOR1 to the exit, the body, FOR2 back, DROP #3.
TEST_F(InterpTest, ForLoops) {
  struct Case {
    bool Down;
    int32_t From, To, Step, Sum, Iterations;
  } Cases[] = {
      {false, 1, 10, 1, 55, 10}, {true, 10, 1, 3, 22, 4}, {false, 5, 4, 1, 0, 0},
      {false, 3, 3, 5, 3, 1},    {true, -2, -2, 1, -2, 1}, {false, INT32_MAX - 1, INT32_MAX, 1, -3, 2},
  };
  DataSeg->Alloc(3);  // i, sum, iterations
  for (const Case& C : Cases) {
    const uint32_t Entry = Enter();
    GenOPCAdr(OP_EALOAD_ABS, 1);
    GenOPC(52);  // I32STORE #0
    GenOPCAdr(OP_EALOAD_ABS, 2);
    GenOPC(52);
    GenOPCAdr(OP_EALOAD_ABS, 0);
    GenOPC(OP_A32DUP);
    GenOPCInt(OP_I32STORE + MODE_IMM, C.From);
    LoadInt(C.To);
    LoadInt(C.Step);
    const uint32_t For1 = CodeEnd();
    GenOPCAdr(C.Down ? OP_FOR1DOWN : OP_FOR1UP, 0);
    const uint32_t Body = CodeEnd();
    GenOPCAdr(OP_I32LOAD + MODE_ABS, 1);
    GenOPCAdr(OP_I32ADD + MODE_ABS, 0);
    StoreAbs(OP_I32STORE, 1);
    GenOPCAdr(OP_EALOAD_ABS, 2);
    GenOPCInt(OP_I32INC + MODE_IMM, 1);
    GenOPCAdr(C.Down ? OP_FOR2DOWN : OP_FOR2UP, int32_t(Body));
    GenOPCAdr(C.Down ? OP_FOR1DOWN : OP_FOR1UP, int32_t(CodeEnd()), For1);
    GenOPCInt(OP_DROP, 3);
    Ret();
    StackMachine M;
    ASSERT_TRUE(Returned(M.Call(Entry))) << C.From << " " << C.To;
    EXPECT_EQ(M.Int(1), C.Sum) << C.From << " " << C.To;
    EXPECT_EQ(M.Int(2), C.Iterations) << C.From << " " << C.To;
    EXPECT_TRUE(M.Stack().empty());
  }
}

TEST_F(InterpTest, WhileLoopWithConditionalJumps) {
  // n := 5; f := 1; WHILE n > 1 DO BEGIN f := f * n; n := n - 1 END; and a JMPT that is taken.
  DataSeg->Alloc(3);
  const uint32_t Entry = Enter();
  LoadInt(5);
  StoreAbs(OP_I32STORE, 0);
  GenOPC(49);
  StoreAbs(OP_I32STORE, 1);
  const uint32_t Cond = CodeEnd();
  GenOPCAdr(OP_I32LOAD + MODE_ABS, 0);
  GenOPCInt(OP_I32CMPGT + MODE_IMM, 1);
  const uint32_t Jmpf = CodeEnd();
  GenOPCAdr(OP_JMPF, 0);
  GenOPCAdr(OP_I32LOAD + MODE_ABS, 1);
  GenOPCAdr(OP_I32MUL + MODE_ABS, 0);
  StoreAbs(OP_I32STORE, 1);
  GenOPCAdr(OP_EALOAD_ABS, 0);
  GenOPCInt(OP_I32DEC + MODE_IMM, 1);
  GenOPCAdr(OP_JMP, int32_t(Cond));
  GenOPCAdr(OP_JMPF, int32_t(CodeEnd()), Jmpf);
  GenOPCBool(OP_B32LOAD + MODE_IMM, true);
  const uint32_t Jmpt = CodeEnd();
  GenOPCAdr(OP_JMPT, 0);
  LoadInt(99);
  StoreAbs(OP_I32STORE, 2);
  GenOPCAdr(OP_JMPT, int32_t(CodeEnd()), Jmpt);
  Ret();
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Entry)));
  EXPECT_EQ(M.Int(1), 120);
  EXPECT_EQ(M.Int(0), 1);
  EXPECT_EQ(M.Int(2), 0);  // skipped
}

// CASE s OF 1..3: r := 10; 5: r := 20; 10..20: r := 30; ELSE r := 40 END, the table in CONST.
TEST_F(InterpTest, CaseTable) {
  DataSeg->Alloc(2);
  auto Build = [](bool WithElse) {
    const uint32_t Entry = Enter();
    GenOPCAdr(OP_I32LOAD + MODE_FP, -2);
    const uint32_t CaseAt = CodeEnd();
    GenOPCAdr(OP_CASE, 0);
    const uint32_t Illegal = CodeEnd();
    GenOPC(OP_ILLEGALCASE);
    std::vector<uint32_t> Arms, Jumps;
    for (int32_t V : {10, 20, 30, 40}) {
      Arms.push_back(CodeEnd());
      LoadInt(V);
      StoreAbs(OP_I32STORE, 0);
      Jumps.push_back(CodeEnd());
      GenOPCAdr(OP_JMP, 0);
    }
    for (uint32_t J : Jumps) GenOPCAdr(OP_JMP, int32_t(CodeEnd()), J);
    Ret(1);
    const uint32_t Table[] = {3, WithElse ? Arms[3] : Illegal, 1, 3, Arms[0], 5, 5, Arms[1], 10, 20, Arms[2]};
    const uint32_t T = ConstSeg->Append(Table, 11);
    GenOPCAdr(OP_CASE, int32_t(T), CaseAt);
    return Entry;
  };
  const uint32_t WithElse = Build(true), WithoutElse = Build(false);
  const std::pair<int32_t, int32_t> Cases[] = {{1, 10}, {2, 10}, {3, 10}, {4, 40}, {5, 20}, {10, 30},
                                              {20, 30}, {21, 40}, {-7, 40}, {0, 40}};
  for (auto [Sel, Expected] : Cases) {
    StackMachine M;
    ASSERT_TRUE(Returned(M.Call(WithElse, {uint32_t(Sel)})));
    EXPECT_EQ(M.Int(0), Expected) << Sel;
  }
  StackMachine M;
  EXPECT_TRUE(Returned(M.Call(WithoutElse, {15})));
  EXPECT_EQ(M.Int(0), 30);
  RunResult R = M.Call(WithoutElse, {4});
  EXPECT_EQ(R.End, RunEnd::Fault);
  EXPECT_NE(R.Text.find("no CASE label"), std::string::npos) << R.Text;
}

TEST_F(InterpTest, Strings) {
  const uint32_t Hello = PlaceString("Hello"), World = PlaceString(" world"), Bang = PlaceString("!"),
                 WorldOnly = PlaceString("world");
  const uint32_t S10 = DataSeg->Alloc(StrMemSize(10)), S3 = DataSeg->Alloc(StrMemSize(3)),
                 T20 = DataSeg->Alloc(StrMemSize(20)), U10 = DataSeg->Alloc(StrMemSize(10)),
                 Ints = DataSeg->Alloc(4);
  auto Addr = [](uint32_t A) { GenOPCAdr(OP_EALOAD_ABS, int32_t(A)); };
  const uint32_t Entry = Enter();
  Addr(S10), Addr(Hello), GenOPCInt(OP_STRCPY, 10);  // s10 := "Hello"
  Addr(S3), Addr(Hello), GenOPCInt(OP_STRCPY, 3);    // s3 := "Hello", cut to 3
  Addr(T20), Addr(S10), Addr(World), GenOPCInt(OP_STRADD, 20);  // t := s10 + " world"
  StoreAbs(OP_A32STORE, Ints);                                 // the result is t's address
  Addr(T20), GenOPC(OP_STRLEN), StoreAbs(OP_I32STORE, Ints + 1);
  Addr(T20), LoadInt(4), GenOPC(OP_STRAT), StoreAbs(OP_C32STORE, Ints + 2);
  Addr(U10), Addr(T20), LoadInt(6), LoadInt(50), GenOPCInt(OP_STRCUT, 10);  // u := "world"
  Addr(WorldOnly), GenOPC(OP_STRCMPEQ), StoreAbs(OP_B32STORE, Ints + 3);
  Addr(S10), Addr(Bang), GenOPCInt(OP_STRCAT, 10);  // s10 := "Hello!"
  Addr(U10), LoadInt(3), GenOPC(OP_STRTRIM);        // u := "wor"
  Ret();
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Entry)));
  EXPECT_EQ(M.String(S10), "Hello!");
  EXPECT_EQ(M.String(S3), "Hel");
  EXPECT_EQ(M.Word(S3), 3u);
  EXPECT_EQ(M.Word(S3 + 1), 0x006C6548u);  // 'H' 'e' 'l' and the terminating zero byte
  EXPECT_EQ(M.String(T20), "Hello world");
  EXPECT_EQ(M.Word(Ints), T20);
  EXPECT_EQ(M.Int(Ints + 1), 11);
  EXPECT_EQ(M.Word(Ints + 2), uint32_t('o'));
  EXPECT_EQ(M.Word(Ints + 3), 1u);
  EXPECT_EQ(M.String(U10), "wor");
  EXPECT_TRUE(M.Stack().empty());
}

TEST_F(InterpTest, HeapMemoryAndIncrements) {
  // p at DATA 0: NEW(p) of 3 words, p^[2] := 9, copy the block to DATA 1..3, DELETE(p);
  // DATA 4 incremented by 5 and decremented by DATA 5 (2); DATA 6 a float incremented by 0.5.
  DataSeg->Alloc(7);
  const uint32_t Entry = Enter();
  GenOPCAdr(OP_EALOAD_ABS, 0), GenOPCInt(OP_NEW, 3);
  for (int32_t i = 0; i < 3; ++i) {
    GenOPCAdr(OP_A32LOAD + MODE_ABS, 0), GenOPCInt(OP_EAADD + MODE_IMM, i), GenOPCInt(OP_I32STORE + MODE_IMM, 7 + i);
  }
  GenOPCAdr(OP_EALOAD_ABS, 1), GenOPCAdr(OP_A32LOAD + MODE_ABS, 0), GenOPCInt(OP_MEMCPY, 3);
  GenOPCAdr(OP_EALOAD_ABS, 0), GenOPCInt(OP_DELETE, 3);
  LoadInt(2), StoreAbs(OP_I32STORE, 5);
  GenOPCAdr(OP_EALOAD_ABS, 4), GenOPCInt(OP_I32INC + MODE_IMM, 5);
  GenOPCAdr(OP_EALOAD_ABS, 4), GenOPCAdr(OP_I32DEC + MODE_ABS, 5);
  LoadFloat(1.25f), StoreAbs(OP_F32STORE, 6);
  GenOPCAdr(OP_EALOAD_ABS, 6), GenOPCFloat(OP_F32INC + MODE_IMM, 0.5f);
  // an index 4 checked against 0..4 passes and is scaled by 2
  LoadInt(4), GenOPCInt(OP_RCHECK + MODE_IMM, 4), GenOPCInt(OP_EAMUL, 2), GenOPCInt(OP_DROP, 1);
  Ret();
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Entry)));
  EXPECT_EQ(M.Word(0), 0u);  // DELETE leaves NIL
  EXPECT_EQ(M.Int(1), 7);
  EXPECT_EQ(M.Int(2), 8);
  EXPECT_EQ(M.Int(3), 9);
  EXPECT_EQ(M.Int(4), 3);
  EXPECT_EQ(M.Float(6), 1.75f);
}

TEST_F(InterpTest, SignalStubsCallTheirHandlers) {
  // h1: DATA 0 := DATA 0 + 1; h2: DATA 1 := DATA 0 * 10; both for signal 3, stubs made by the
  // compiler's stub generator.
  DataSeg->Alloc(2);
  static int32_t Entries[2];
  Entries[0] = int32_t(Enter());
  GenOPCAdr(OP_EALOAD_ABS, 0), GenOPCInt(OP_I32INC + MODE_IMM, 1), Ret();
  Entries[1] = int32_t(Enter());
  GenOPCAdr(OP_I32LOAD + MODE_ABS, 0), GenOPCInt(OP_I32MUL + MODE_IMM, 10), StoreAbs(OP_I32STORE, 1), Ret();
  CodeLinks.FuncEntryAddr = [](const FuncEntry* F) { return *reinterpret_cast<const int32_t*>(F); };
  AddSignalHandler(3, reinterpret_cast<FuncEntry*>(&Entries[0]));
  AddSignalHandler(3, reinterpret_cast<FuncEntry*>(&Entries[1]));
  GenSignalStubs();
  StackMachine M;
  ASSERT_TRUE(Returned(M.RaiseSignal(3)));
  ASSERT_TRUE(Returned(M.RaiseSignal(3)));
  EXPECT_EQ(M.Int(0), 2);
  EXPECT_EQ(M.Int(1), 20);
  EXPECT_TRUE(M.Stack().empty());
  RunResult R = M.RaiseSignal(4);
  EXPECT_EQ(R.End, RunEnd::Fault);
  EXPECT_NE(R.Text.find("no stub"), std::string::npos);
}

TEST_F(InterpTest, InlineCopyRunsWithItsOwnJumpsAndFrameSlots) {
  // A range that counts its local FP+1 up to 5 with a loop whose exit jump goes to the range's
  // end; the caller copies it with its locals moved by 2 and keeps its own FP+1.
  DataSeg->Alloc(2);
  const uint32_t Start = CodeEnd();
  GenOPC(48), GenOPCAdr(OP_I32STORE + MODE_FP, 1);
  const uint32_t Loop = CodeEnd();
  GenOPCAdr(OP_I32LOAD + MODE_FP, 1), GenOPCInt(OP_I32CMPGE + MODE_IMM, 5);
  const uint32_t Exit = CodeEnd();
  GenOPCAdr(OP_JMPT, 0);
  GenOPCAdr(OP_I32LOAD + MODE_FP, 1), GenOPCInt(OP_I32ADD + MODE_IMM, 1), GenOPCAdr(OP_I32STORE + MODE_FP, 1);
  GenOPCAdr(OP_JMP, int32_t(Loop));
  const uint32_t Count = CodeEnd() - Start;
  GenOPCAdr(OP_JMPT, int32_t(CodeEnd()), Exit);
  GenOPC(OP_HALT);
  const uint32_t Caller = Enter(3);
  LoadInt(7), GenOPCAdr(OP_I32STORE + MODE_FP, 1);
  CopyCode(Start, Count, 2);
  GenOPCAdr(OP_I32LOAD + MODE_FP, 1), StoreAbs(OP_I32STORE, 0);
  GenOPCAdr(OP_I32LOAD + MODE_FP, 3), StoreAbs(OP_I32STORE, 1);
  Ret();
  StackMachine M;
  ASSERT_TRUE(Returned(M.Call(Caller)));
  EXPECT_EQ(M.Int(0), 7);
  EXPECT_EQ(M.Int(1), 5);
}

TEST_F(InterpTest, HaltEndsTheRun) {
  const uint32_t Entry = Enter();
  GenOPC(OP_NOP);
  GenOPC(OP_HALT);
  StackMachine M;
  RunResult R = M.Call(Entry);
  EXPECT_TRUE(Halted(R));
  EXPECT_EQ(R.IP, Entry + 3);
}

// Code that is wrong, or that the interpreter does not support, ends the run with a fault
// that says what happened; none of them may crash or hang the test.
TEST_F(InterpTest, FaultsEndTheRunWithATextNeverACrash) {
  ConstSeg->Alloc(1);
  DataSeg->Alloc(1);
  struct Case {
    const char* Name;
    std::function<void()> Emit;
    const char* Text;
  } Cases[] = {
      {"open array size",
       [] {
         DataSeg->Alloc(2);
         LoadInt(-7), StoreAbs(OP_I32STORE, 2);
         GenOPCAdr(OP_EALOAD_ABS, 1), GenOPCInt(OP_ARRAYCPY, 1);
       },
       "bad open array size"},
      {"undeclared external", [] { GenOPCInt(OP_CALLEXT, 4); }, "external function 5, which is not declared"},
      {"word never written", [] { GenOPCAdr(OP_I32LOAD + MODE_FP, 1); }, "never written"},
      {"heap word never written",
       [] {
         GenOPCAdr(OP_EALOAD_ABS, 0), GenOPCInt(OP_NEW, 2);
         GenOPCAdr(OP_A32LOAD + MODE_ABS, 0), GenOPCInt(OP_EAADD + MODE_IMM, 1), GenOPC(OP_I32LOAD + MODE_STACK);
       },
       "never written"},
      {"opcode word", [] { const uint32_t W = 500; CodeSeg->Append(&W, 1); }, "invalid opcode 500"},
      {"endless loop", [] { GenOPCAdr(OP_JMP, int32_t(CodeEnd())); }, "step limit"},
      {"underflow", [] { GenOPCInt(OP_DROP, 3); }, "stack underflow"},
      {"bad address", [] { GenOPCAdr(OP_I32LOAD + MODE_ABS, 0x0FFFFFFF); }, "read of bad address 0x0FFFFFFF"},
      {"const write", [] { LoadInt(1), GenOPCAdr(OP_I32STORE + MODE_ABS, int32_t(CONST_BASE)); }, "constant data"},
      {"division", [] { LoadInt(1), GenOPCInt(OP_I32DIV + MODE_IMM, 0); },
       "division by zero at code address 4 (after 0 ENTER #0, 2 I32LOAD #1)"},
      {"float division", [] { LoadFloat(1), GenOPCFloat(OP_F32DIV + MODE_IMM, 0); }, "division by zero"},
      {"float overflow", [] { LoadFloat(1e20f), GenOPCFloat(OP_F32MUL + MODE_IMM, 1e20f); }, "floating point error"},
      {"sqrt", [] { LoadFloat(-1), GenOPC(OP_F32SQRT); }, "floating point error"},
      {"range check", [] { LoadInt(10), GenOPCInt(OP_RCHECK + MODE_IMM, 9); }, "range check: 10 not in 0..9"},
      {"negative index", [] { LoadInt(-1), GenOPCInt(OP_RCHECK + MODE_IMM, 9); }, "range check"},
      {"INTEGER", [] { LoadFloat(3e9f), GenOPC(OP_INTEGER); }, "range error"},
      {"CHAR", [] { LoadInt(256), GenOPC(OP_CHAR); }, "range error"},
      {"power", [] { LoadInt(2), GenOPCInt(OP_I32POW + MODE_IMM, 31); }, "range error"},
      {"jump out", [] { GenOPCAdr(OP_JMP, 100000); }, "outside the code"},
      {"call placeholder", [] { GenOPCAdr(OP_CALL_IMM, 2147483647); }, "outside the code"},
      {"ILLEGAL", [] { GenOPC(OP_ILLEGAL); }, "ILLEGAL instruction"},
      {"recursion", [] { GenOPCAdr(OP_CALL_IMM, int32_t(CodeEnd() - 2)); }, "stack overflow"},
      {"string", [] { LoadInt(300), StoreAbs(OP_I32STORE, 0), GenOPCAdr(OP_EALOAD_ABS, 0), GenOPC(OP_STRLEN); },
       "has length 300"},
      {"DELETE", [] { LoadInt(5), StoreAbs(OP_I32STORE, 0), GenOPCAdr(OP_EALOAD_ABS, 0), GenOPCInt(OP_DELETE, 1); },
       "which NEW did not return"},
      {"frame",  // a callee overwrites its saved frame pointer; the caller's return finds it
       [] {
         GenOPCAdr(OP_CALL_IMM, int32_t(CodeEnd() + 4)), Ret(), Enter();
         LoadInt(5), GenOPCAdr(OP_I32STORE + MODE_FP, 0);
       },
       "frame pointer outside"},
      {"cut off", [] { const uint32_t W = OP_I32LOAD + MODE_IMM; CodeSeg->Append(&W, 1); }, "runs past the end"},
  };
  for (const Case& C : Cases) {
    Start(&TGT_V560);
    ConstSeg->Alloc(1);
    DataSeg->Alloc(1);
    const uint32_t Entry = Enter();
    C.Emit();
    if (std::string(C.Name) != "cut off") Ret();
    StackMachine M(64, 16);
    M.StepLimit = 10000;
    RunResult R = M.Call(Entry);
    EXPECT_EQ(R.End, RunEnd::Fault) << C.Name;
    EXPECT_NE(R.Text.find(C.Text), std::string::npos) << C.Name << ": " << R.Text;
  }
}

}  // namespace
}  // namespace tlc::test
