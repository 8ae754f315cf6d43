/*
 * Executes generated code in a simulated memory, so that tests can check what it does and not only
 * how it looks. The constructor copies the code and the segments; Call pushes the arguments and a
 * sentinel return address, and Run repeats Step until the code returns, halts, faults or reaches
 * the limit of external calls. Errors travel as a thrown FaultStop, which Call and Run turn into a
 * result text. External functions are not executed: CallExternal writes each call down as a line
 * of text and makes up a result. ProgramExternals and ProgramVariables read the compiler's symbol
 * table, so they need it still in place.
 */
#include "compiler/tests/interp.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "compiler/settings.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/signals.h"
#include "compiler/namepool.h"
#include "compiler/symtab.h"
#include "compiler/types.h"
#include "compiler/tests/disasm.h"
#include "virko/crc16.h"

namespace tlc::test {

namespace {

// Run looks for this value before each fetch, and the return path of Step exempts it from the
// check that a return stays inside the code.
constexpr uint32_t RETURN_SENTINEL = 0xFFFFFFF0;  // return address that ends a run

std::string Hex(uint32_t V) {
  char B[16];
  std::snprintf(B, sizeof B, "0x%08X", V);
  return B;
}

// The addressing modes of an operation are neighbouring opcodes starting at Base, so Op - Base is
// the mode. The unary operations pass 3.
bool IsFamily(uint32_t Op, uint32_t Base, uint32_t Modes = 4) { return Op >= Base && Op < Base + Modes; }

}  // namespace

::testing::AssertionResult Returned(const RunResult& R) {
  if (R.End == RunEnd::Returned) return ::testing::AssertionSuccess();
  // A halt carries no text of its own, so the address where it happened is reported instead.
  return ::testing::AssertionFailure() << (R.End == RunEnd::Halted ? "halted at " + std::to_string(R.IP) : R.Text);
}

::testing::AssertionResult Halted(const RunResult& R) {
  if (R.End == RunEnd::Halted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << (R.End == RunEnd::Returned ? std::string("returned") : R.Text);
}

// Takes a snapshot: words emitted or changed in the segments afterwards are not seen by this
// machine. The current target must be set and the segments filled before. The stack has to be the
// last region but one and the heap the last, because the other methods find them by that position.
StackMachine::StackMachine(uint32_t StackWords, uint32_t HeapWords) {
  StackDown = Settings.CurrentTarget->StackDown != 0;
  IEEE = Settings.CurrentTarget->IEEEFloats != 0;
  // The code is kept apart from the regions, so loads and stores of the program cannot reach its
  // instructions.
  Code.assign(CodeSeg->Words(), CodeSeg->Words() + CodeSeg->GetTop());
  auto Copy = [&](const Segment* S, bool ReadOnly) {
    // The empty last member means that every word of the segment counts as written; Load and Store
    // then skip the tracking.
    Regions.push_back(Region{S->Base, std::vector<uint32_t>(S->Words(), S->Words() + S->GetTop()), ReadOnly, {}});
  };
  Copy(DataSeg, false);
  // After the final relocation these segments live inside DATA and have no range of their own.
  if (ConstSeg->Base >= CONST_BASE) Copy(ConstSeg, true);
  if (RamPerSeg->Base >= CONST_BASE) Copy(RamPerSeg, false);
  if (RomPerSeg->Base >= CONST_BASE) Copy(RomPerSeg, false);
  // Stack and heap start with each word marked as never written, so a program that reads a
  // variable before setting it faults instead of quietly getting the filler.
  Regions.push_back(Region{STACK_BASE, std::vector<uint32_t>(StackWords, UNINIT), false, std::vector<bool>(StackWords)});
  Regions.push_back(Region{HEAP_BASE, std::vector<uint32_t>(HeapWords, UNINIT), false, std::vector<bool>(HeapWords)});
  for (int i = 0; i < 16; ++i) Signals[i] = GetSignalEntry(i);
  SP = StackBottom();
  FP = SP;
}

// The value of SP for an empty stack. SP points at the top word itself, so this lies just outside
// the region: with 100 words it is STACK_BASE + 100 when the stack grows down and STACK_BASE - 1
// when it grows up.
uint32_t StackMachine::StackBottom() const {
  return StackDown ? STACK_BASE + uint32_t(Regions[Regions.size() - 2].Words.size()) : STACK_BASE - 1;
}

// The subtraction is unsigned, so one comparison checks both ends: with Base 1000, address 999
// gives 0xFFFFFFFF, which is beyond the size of the region.
StackMachine::Region* StackMachine::RegionOf(uint32_t Addr) {
  for (auto& R : Regions)
    if (Addr - R.Base < R.Words.size()) return &R;
  return nullptr;
}

const StackMachine::Region* StackMachine::RegionOf(uint32_t Addr) const {
  for (auto& R : Regions)
    if (Addr - R.Base < R.Words.size()) return &R;
  return nullptr;
}

// Does not return. Callers rely on that and use a pointer or an index right after the check that
// would have failed.
void StackMachine::Fail(const std::string& Text) const { throw FaultStop{Text}; }

uint32_t StackMachine::Load(uint32_t Addr) const {
  const Region* R = RegionOf(Addr);
  if (!R) Fail("read of bad address " + Hex(Addr));
  if (!R->Written.empty() && !R->Written[Addr - R->Base]) Fail("read of the word at " + Hex(Addr) + ", never written");
  return R->Words[Addr - R->Base];
}

void StackMachine::Store(uint32_t Addr, uint32_t Value) {
  Region* R = RegionOf(Addr);
  if (!R) Fail("write to bad address " + Hex(Addr));
  if (R->ReadOnly) Fail("write to constant data at " + Hex(Addr));
  R->Words[Addr - R->Base] = Value;
  if (!R->Written.empty()) R->Written[Addr - R->Base] = true;
}

// Copies the words together with their written marks, so a record with fields not yet set can be
// copied and the fault comes only when such a field is read. That is why the source is not read
// through Load. All words are collected before the first is stored, which makes overlapping ranges
// come out right.
void StackMachine::CopyWords(uint32_t Dest, uint32_t Src, uint32_t Count) {
  std::vector<std::pair<uint32_t, bool>> Tmp;
  for (uint32_t i = 0; i < Count; ++i) {
    const Region* R = RegionOf(Src + i);
    if (!R) Fail("read of bad address " + Hex(Src + i));
    const uint32_t At = Src + i - R->Base;
    Tmp.emplace_back(R->Words[At], R->Written.empty() || R->Written[At]);
  }
  for (uint32_t i = 0; i < Count; ++i) {
    Store(Dest + i, Tmp[i].first);
    Region* R = RegionOf(Dest + i);
    // Store has just marked the word as written; the mark of the source word has to replace that.
    if (!R->Written.empty()) R->Written[Dest + i - R->Base] = Tmp[i].second;
  }
}

// Makes room for local variables. Push supplies the overflow check, but it also marks the word as
// written, so the mark is taken back for each one.
void StackMachine::Reserve(uint32_t Count) {
  auto& S = Regions[Regions.size() - 2];
  for (uint32_t i = 0; i < Count; ++i) {
    Push(UNINIT);
    S.Written[SP - STACK_BASE] = false;
  }
}

void StackMachine::Push(uint32_t V) {
  const uint32_t Size = uint32_t(Regions[Regions.size() - 2].Words.size());
  // SP already rests on the last free word here: the lowest address when growing down, the highest
  // when growing up.
  if (StackDown ? SP == STACK_BASE : SP == STACK_BASE + Size - 1) Fail("stack overflow");
  // Adding uint32_t(-1) wraps around and so subtracts one.
  SP += StackDown ? uint32_t(-1) : 1u;
  Regions[Regions.size() - 2].Words[SP - STACK_BASE] = V;
  Regions[Regions.size() - 2].Written[SP - STACK_BASE] = true;
}

// Only SP moves; the word keeps its value and its mark until a later push covers it.
uint32_t StackMachine::Pop() {
  uint32_t V = TopRef();
  SP += StackDown ? 1u : uint32_t(-1);
  return V;
}

// Ignores the written mark, so dropping reserved words that were never set is no fault. Range
// checks and string operations use the reference to work on the top word without popping it.
uint32_t& StackMachine::TopRef() {
  if (SP == StackBottom()) Fail("stack underflow");
  return Regions[Regions.size() - 2].Words[SP - STACK_BASE];
}

// Lists the words from the bottom to the top for both directions of growth, so a test can compare
// with the same list on each target. Growing down in a stack of 4 words with SP at offset 2, it
// gives the words at offsets 3 and 2.
std::vector<uint32_t> StackMachine::Stack() const {
  std::vector<uint32_t> Out;
  const auto& S = Regions[Regions.size() - 2].Words;
  if (StackDown) {
    for (uint32_t A = uint32_t(S.size()); A-- > SP - STACK_BASE;) Out.push_back(S[A]);
  } else {
    for (uint32_t A = 0; A + STACK_BASE <= SP && SP != StackBottom(); ++A) Out.push_back(S[A]);
  }
  return Out;
}

// An empty stack is reported as a test failure and yields 0, so the test itself runs on.
uint32_t StackMachine::Top() const {
  auto S = Stack();
  EXPECT_FALSE(S.empty()) << "the stack is empty";
  return S.empty() ? 0 : S.back();
}

// Unlike Load, this does not ask whether the word was ever written; a test may see the filler of
// the stack or heap.
uint32_t StackMachine::Word(uint32_t Addr) const {
  const Region* R = RegionOf(Addr);
  EXPECT_NE(R, nullptr) << "no memory at " << Hex(Addr);
  return R ? R->Words[Addr - R->Base] : 0;
}

// Unlike Store, this may also change constant data.
void StackMachine::SetWord(uint32_t Addr, uint32_t Value) {
  Region* R = RegionOf(Addr);
  EXPECT_NE(R, nullptr) << "no memory at " << Hex(Addr);
  if (R) R->Words[Addr - R->Base] = Value;
}

float StackMachine::Float(uint32_t Addr) const { return FloatOf(Word(Addr)); }
void StackMachine::SetFloat(uint32_t Addr, float Value) { SetWord(Addr, FloatWord(Value)); }

// Tests call this outside Run, where nothing else would catch a FaultStop, so the fault becomes a
// test failure here.
std::string StackMachine::String(uint32_t Addr) const {
  try {
    return ReadStr(Addr);
  } catch (const FaultStop& F) {
    ADD_FAILURE() << F.Text;
    return "";
  }
}

void StackMachine::SetString(uint32_t Addr, const std::string& S) {
  try {
    // The limit is the text's own length, so nothing is cut off; a text of more than 255
    // characters is a fault.
    WriteStr(Addr, S, uint32_t(S.size()));
  } catch (const FaultStop& F) {
    ADD_FAILURE() << F.Text;
  }
}

// Gives the word the target would hold for Value: the IEEE bits, or those converted to the classic
// format. FloatOf is the way back.
uint32_t StackMachine::FloatWord(float Value) const {
  uint32_t Bits;
  std::memcpy(&Bits, &Value, 4);
  return IEEE ? Bits : IEEEToClassic(Bits);
}

float StackMachine::FloatOf(uint32_t Word) const {
  if (!IEEE) return ClassicToIEEE(Word);
  float V;
  std::memcpy(&V, &Word, 4);
  return V;
}

float StackMachine::F(uint32_t Word) const { return FloatOf(Word); }

// Float results of the arithmetic instructions pass through here, so an infinity or a NaN stops
// the run at the instruction that produced it.
uint32_t StackMachine::W(float Value) const {
  if (!std::isfinite(Value)) Fail("floating point error");
  return FloatWord(Value);
}

// A string is a length word followed by the characters, four to a word with the first in the
// lowest byte. The character at index 5 is thus in the word at Addr + 2, shifted by 8 bits.
std::string StackMachine::ReadStr(uint32_t Addr) const {
  const uint32_t Len = Load(Addr);
  if (Len > 255) Fail("string at " + Hex(Addr) + " has length " + std::to_string(Len));
  std::string S;
  for (uint32_t i = 0; i < Len; ++i) S += char((Load(Addr + 1 + i / 4) >> (8 * (i % 4))) & 0xFF);
  return S;
}

// Writes at most MaxLen characters, the zero byte after them and the rest of that word; the
// words behind are left alone (the destination may be shorter than the largest string).
void StackMachine::WriteStr(uint32_t Addr, const std::string& Text, uint32_t MaxLen) {
  if (MaxLen > 255) Fail("string length limit " + std::to_string(MaxLen));
  const std::string S = Text.substr(0, MaxLen);
  Store(Addr, uint32_t(S.size()));
  // Adding 4 before dividing leaves room for the zero byte: 3 characters fit in one word, 4 need
  // two, and an empty string still writes one.
  const uint32_t Words = (uint32_t(S.size()) + 4) / 4;
  for (uint32_t w = 0; w < Words; ++w) {
    uint32_t V = 0;
    for (uint32_t b = 0; b < 4; ++b) {
      const uint32_t i = 4 * w + b;
      // Without the cast to uint8_t, a character above 127 could be sign-extended and spoil the
      // other bytes of the word.
      if (i < S.size()) V |= uint32_t(uint8_t(S[i])) << (8 * b);
    }
    Store(Addr + 1 + w, V);
  }
}

// Builds the stack a caller in the program would leave: a slot for the result if wanted, the
// arguments in order, the return address. When the callee drops its parameters on return, the
// result slot is left on top.
RunResult StackMachine::Call(uint32_t Entry, const std::vector<uint32_t>& Args, bool WithResult) {
  try {
    if (WithResult) Push(0);
    for (uint32_t A : Args) Push(A);
    Push(RETURN_SENTINEL);
  } catch (const FaultStop& F) {
    RunResult R;
    R.Text = F.Text;
    return R;
  }
  return Run(Entry);
}

// Signals count from 1 to 16 while the table starts at 0; -1 marks a signal without a stub. The
// stub is entered like a function without arguments.
RunResult StackMachine::RaiseSignal(int SigNo) {
  if (SigNo < 1 || SigNo > 16 || Signals[SigNo - 1] == -1) {
    RunResult R;
    R.Text = "signal " + std::to_string(SigNo) + " has no stub";
    return R;
  }
  return Call(uint32_t(Signals[SigNo - 1]));
}

// Only IP and the trail are reset. Memory, stack, heap and the list of external calls carry over,
// so a test can make several calls on one machine.
RunResult StackMachine::Run(uint32_t Entry) {
  RunResult R;
  IP = Entry;
  Trace.fill(NO_TRACE);
  TraceNext = 0;
  try {
    for (;;) {
      if (IP == RETURN_SENTINEL) {
        R.End = RunEnd::Returned;
        break;
      }
      if (R.Steps == StepLimit) Fail("step limit of " + std::to_string(StepLimit) + " instructions reached");
      ++R.Steps;
      // HALT is handled before Step, so IP still points at it when the run ends; it counts as a
      // step.
      if (IP < Code.size() && Code[IP] == OP_HALT) {
        R.End = RunEnd::Halted;
        break;
      }
      const uint32_t At = IP;
      Step();
      // Noted only after the instruction succeeded. One that faults is therefore not in the trail
      // but named by IP, which Step leaves alone until its end.
      Trace[TraceNext] = At;
      TraceNext = (TraceNext + 1) % TRACE;
    }
  } catch (const LimitStop&) {
    R.End = RunEnd::CallLimit;
  } catch (const FaultStop& F) {
    R.End = RunEnd::Fault;
    R.Text = F.Text + " at code address " + std::to_string(IP);
    // The way there, for the reader of a failed test.
    std::string Way;
    // The trail is a ring and TraceNext is its oldest entry, so starting there lists the
    // instructions in the order they ran. Unused entries are passed over.
    for (size_t i = 0; i < TRACE; ++i) {
      const uint32_t A = Trace[(TraceNext + i) % TRACE];
      if (A == NO_TRACE || A >= Code.size() || Code[A] >= OPC_COUNT) continue;
      const uint32_t Arg = OPCDesc[Code[A]].ArgCount && A + 1 < Code.size() ? Code[A + 1] : 0;
      Way += (Way.empty() ? "" : ", ") + std::to_string(A) + " " + FormatInstr(Code[A], Arg);
    }
    if (!Way.empty()) R.Text += " (after " + Way + ")";
  }
  R.IP = IP;
  return R;
}

// Decodes and executes one instruction. Many branches test a range of opcodes and compute
// operation and mode from the distance to its first member, so the order of the opcodes is part of
// this code: inserting one into a group shifts the meaning of those behind it. IP is set last, so
// that a fault names the instruction that caused it.
void StackMachine::Step() {
  if (IP >= Code.size()) Fail("jump outside the code");
  const uint32_t Op = Code[IP];
  if (Op >= OPC_COUNT) Fail("invalid opcode " + std::to_string(Op));
  const OpcodeDesc& D = OPCDesc[Op];
  if (D.ArgCount && IP + 1 >= Code.size()) Fail("instruction runs past the end of the code");
  const uint32_t Arg = D.ArgCount ? Code[IP + 1] : 0;
  const int32_t SArg = int32_t(Arg);
  uint32_t Next = IP + OpSize(Op);
  const uint32_t Dir = StackDown ? uint32_t(-1) : 1u;  // stack growth per pushed word

  auto Unsupported = [&] { Fail(std::string("unsupported instruction ") + D.Name); };
  auto Jump = [&](uint32_t Target) {
    if (Target >= Code.size()) Fail("jump to " + Hex(Target) + " outside the code");
    Next = Target;
  };
  auto CallTo = [&](uint32_t Target) {
    // Next is already behind the call and its operand, so the callee returns to the following
    // instruction.
    Push(Next);
    Jump(Target);
  };
  // The operand of a family member: [abs], [FP+n] or #n.
  auto Operand = [&](uint32_t Mode) -> uint32_t {
    switch (Mode) {
      case MODE_ABS: return Load(Arg);
      case MODE_FP: return Load(Frame(Arg));
      default: return Arg;
    }
  };
  // Binary family at Base: the left operand on the stack, the right one on the stack (stack
  // form) or in the argument.
  auto Binary = [&](uint32_t Base, auto Fn) {
    const uint32_t Mode = Op - Base;
    // The right operand was pushed last and has to come off first; swapping the two pops would
    // turn A - B into B - A.
    const uint32_t B = Mode == MODE_STACK ? Pop() : Operand(Mode);
    const uint32_t A = Pop();
    Push(Fn(A, B));
  };
  auto Unary = [&](uint32_t Base, auto Fn) {
    const uint32_t Mode = Op - Base;
    const uint32_t A = Mode == MODE_STACK ? Pop() : Operand(Mode);
    Push(Fn(A));
  };
  auto Bool = [](bool B) -> uint32_t { return B ? 1 : 0; };
  auto Shift = [](uint32_t V, int32_t Count, bool Arith) -> uint32_t {
    // A positive count shifts left, a negative one right. C++ does not define shifts by 32 or
    // more, so they are answered directly: 0, or all sign bits for an arithmetic right shift. For
    // example, -16 shifted by -2 arithmetically gives -4.
    if (Count >= 0) return Count >= 32 ? 0 : V << Count;
    // INT32_MIN has no positive counterpart, so it is taken as 32, which shifts everything out
    // just the same.
    const int32_t N = Count == INT32_MIN ? 32 : -Count;
    if (Arith) return N >= 32 ? uint32_t(int32_t(V) < 0 ? -1 : 0) : uint32_t(int32_t(V) >> N);
    return N >= 32 ? 0 : V >> N;
  };
  auto ToInt = [&](double X) -> uint32_t {
    // Written as a negated range test because each comparison with a NaN is false; this way a NaN
    // is refused too.
    if (!(X >= -2147483648.0 && X < 2147483648.0)) Fail("range error");
    return uint32_t(int32_t(X));
  };
  auto RangeCheck = [&](int32_t Bound) {
    // The index stays on the stack for the address calculation that follows. Bound itself is
    // allowed, and the signed comparison catches negative indices.
    const int32_t Index = int32_t(TopRef());
    if (Index < 0 || Index > Bound)
      Fail("range check: " + std::to_string(Index) + " not in 0.." + std::to_string(Bound));
  };

  // Short forms with an implied operand.
  if (Op <= 2) {
    // Opcodes 0 to 2 open a frame with that many words of locals. FP then points at the word
    // holding the caller's FP, which lies next to the return address; the return path undoes
    // exactly this layout.
    Push(FP);
    FP = SP;
    Reserve(Op);
  } else if (Op <= 5) {
    // Opcodes 3 to 5 return and drop 0 to 2 parameter words.
    goto Return;
  } else if (Op <= 45) {
    // Opcodes 6 to 45 repeat the same eight frame offsets in groups. Opcode 17, for example, takes
    // entry (17 - 6) % 8 = 3, which is offset -1.
    static const int32_t Slots[8] = {-4, -3, -2, -1, 1, 2, 3, 4};
    Push(Load(Frame(uint32_t(Slots[(Op - 6) % 8]))));
  } else if (Op <= 49) {
    Push(Op == 46 || Op == 48 ? 0 : 1);
  } else if (Op <= 54) {
    static const uint32_t Values[5] = {0, 1, 0, 1, 0};
    Store(Pop(), Values[Op - 50]);
  } else if (Op <= 58) {
    // Opcodes 55 to 58 push the addresses at frame offsets 1 to 4.
    Push(Frame(Op - 54));
  }
  // Combined forms of the optimiser.
  else if (Op == OP_A32LADD_ABS || Op == OP_I32LADD_ABS) {
    // The upper 20 bits are an address and the lower 12 a number to add: 0x00064005 loads the word
    // at 100 and adds 5.
    Push(Load(Arg >> 12) + (Arg & 0xFFF));
  }
  // The combined forms' halves: a frame offset is signed; a constant, a word offset or a
  // bound is 0..0xFFFF, since only such arguments are combined, and reads zero-extended.
  else if (Op == OP_A32LADD_FP || Op == OP_I32LADD_FP) {
    // Frame offset -2 with the constant 5 arrives as 0xFFFE0005; the detour over int16_t brings
    // the sign back.
    Push(Load(Frame(uint32_t(int32_t(int16_t(Arg >> 16))))) + (Arg & 0xFFFF));
  } else if (Op >= 63 && Op <= 72) {
    // The frame word holds a base address and the low half is an offset from it. Opcodes 63 to 67
    // load from the sum, 68 to 72 store the popped value there.
    const uint32_t Addr = Load(Frame(uint32_t(int32_t(int16_t(Arg >> 16))))) + (Arg & 0xFFFF);
    if (Op <= 67)
      Push(Load(Addr));
    else
      Store(Addr, Pop());
  } else if (Op == OP_RCHECKMUL) {
    // The check must precede the scaling, as the bound is in elements. With 0x00090003, index 4
    // lies within 0..9 and becomes word offset 12.
    RangeCheck(int32_t(Arg >> 16));
    TopRef() *= Arg & 0xFFFF;
  } else if (Op == OP_I32LOAD2) {
    // The high half goes first, so the low half ends on top.
    Push(Arg >> 16);
    Push(Arg & 0xFFFF);
  } else if (Op == OP_EALOAD2) {
    Push(Frame(uint32_t(int32_t(int16_t(Arg >> 16)))));
    Push(Frame(uint32_t(int32_t(int16_t(Arg & 0xFFFF)))));
  }
  // Control.
  else if (Op == OP_JMPF) {
    if (Pop() == 0) Jump(Arg);
  } else if (Op == OP_JMPT) {
    if (Pop() != 0) Jump(Arg);
  } else if (Op == OP_JMP) {
    Jump(Arg);
  } else if (IsFamily(Op, OP_CALL)) {
    const uint32_t Mode = Op - OP_CALL;
    CallTo(Mode == MODE_STACK ? Pop() : Operand(Mode));
  } else if (Op == OP_CALLEXT) {
    if (CallExternal(Arg)) {
      IP = Next;  // the run ends after the call
      throw LimitStop{};
    }
  } else if (Op == OP_ENTER) {
    if (SArg < 0 || uint32_t(SArg) > Regions[Regions.size() - 2].Words.size()) Fail("bad frame size");
    Push(FP);
    FP = SP;
    Reserve(uint32_t(SArg));
  } else if (Op == OP_RET) {
    goto Return;
  } else if (Op == OP_SRET) {
    goto Return;
  } else if (Op >= OP_FOR1UP && Op <= OP_FOR2DOWN) {
    // The stack holds the control variable's address, the end value and the step.
    const auto& S = Regions[Regions.size() - 2];
    // The three words are read in place and not popped, because the next round needs them again;
    // they remain after the last round too. Subtracting Dir steps to the word beneath the top in
    // either direction of growth.
    if (Stack().size() < 3) Fail("stack underflow");
    const uint32_t Step = S.Words[SP - STACK_BASE];
    const int32_t End = int32_t(S.Words[SP - Dir - STACK_BASE]);
    const uint32_t Var = S.Words[SP - 2 * Dir - STACK_BASE];
    const bool Up = Op == OP_FOR1UP || Op == OP_FOR2UP;
    // Counting in 64 bits keeps a loop up to the largest integer from running on: 2147483647 plus
    // 1 is then greater than the end value, although the stored variable wraps.
    int64_t V = int32_t(Load(Var));
    if (Op == OP_FOR1UP || Op == OP_FOR1DOWN) {
      // The FOR1 forms test before the first round and jump when there is nothing to do. The FOR2
      // forms step the variable and jump while it is still within the end value.
      if (Up ? V > End : V < End) Jump(Arg);
    } else {
      V += Up ? int64_t(int32_t(Step)) : -int64_t(int32_t(Step));
      Store(Var, uint32_t(V));
      if (Up ? V <= End : V >= End) Jump(Arg);
    }
  } else if (Op == OP_CASE) {
    const int32_t Sel = int32_t(Pop());
    const uint32_t N = Load(Arg);
    // The default branch stands until a range matches. Both ends of a range belong to it, and the
    // first match wins.
    uint32_t Target = Load(Arg + 1);
    for (uint32_t e = 0; e < N; ++e) {
      const uint32_t Entry = Arg + 2 + 3 * e;
      if (Sel >= int32_t(Load(Entry)) && Sel <= int32_t(Load(Entry + 1))) {
        Target = Load(Entry + 2);
        break;
      }
    }
    Jump(Target);
  } else if (Op == OP_ILLEGALCASE) {
    Fail("no CASE label for the selector");
  } else if (Op == OP_SPACE) {
    if (SArg < 0) Fail("bad SPACE size");
    // These words are pushed as zeros and count as written, unlike the locals made by Reserve.
    for (int32_t i = 0; i < SArg; ++i) Push(0);
  } else if (Op == OP_SPACE1) {
    Push(0);
  } else if (Op == OP_DROP) {
    for (int32_t i = 0; i < SArg; ++i) Pop();
  } else if (Op == OP_MEMCPY) {
    // The declarations in one statement are evaluated from left to right, so the source is popped
    // first and the destination after it. The string instructions below rely on the same order.
    const uint32_t Src = Pop(), Dest = Pop();
    CopyWords(Dest, Src, Arg);
  } else if (Op == OP_ARRAYCPY) {
    // The parameter's two words: the elements' address and the highest index.
    const uint32_t Param = Pop();
    // The parameter's address word was pushed before its index word, so which of them has the
    // lower address depends on the direction of growth.
    const uint32_t AddrWord = StackDown ? Param + 1 : Param, HighWord = StackDown ? Param : Param + 1;
    const int32_t High = int32_t(Load(HighWord));
    // A highest index of -1 is an empty array; nothing is copied then.
    if (High < -1 || uint64_t(High + 1) * Arg > Regions[Regions.size() - 2].Words.size()) Fail("bad open array size");
    const uint32_t Count = uint32_t(High + 1) * Arg;
    Reserve(Count);
    // The copy starts at its lowest address. When the stack grows up and 3 words were reserved
    // with SP now at offset 10, that is offset 8.
    const uint32_t Copy = StackDown ? SP : SP - Count + 1;
    CopyWords(Copy, Load(AddrWord), Count);
    // From here on the function works on its own copy, so its changes do not reach the caller's
    // array.
    Store(AddrWord, Copy);
  }
  // Loads and stores.
  else if (Op >= OP_C32LOAD && Op < OP_C32STORE) {
    // Loads come in groups of five: the four modes and a fifth form that duplicates the top word.
    const uint32_t Rel = (Op - OP_C32LOAD) % 5;
    if (Rel == 4)
      Push(TopRef());
    else
      Push(Rel == MODE_STACK ? Load(Pop()) : Operand(Rel));
  } else if (Op >= OP_C32STORE && Op < OP_A32NULL) {
    const uint32_t Mode = (Op - OP_C32STORE) % 4;
    if (Mode == MODE_IMM) {
      // In the immediate form only the address is on the stack; in the stack form below, the value
      // lies on top of the address.
      Store(Pop(), Arg);
    } else {
      const uint32_t V = Pop();
      Store(Mode == MODE_STACK ? Pop() : Mode == MODE_ABS ? Arg : Frame(Arg), V);
    }
  } else if (Op == OP_A32NULL) {
    Store(Frame(Arg), 0);
  }
  // Comparisons.
  else if (Op == OP_MEMCMPEQ || Op == OP_MEMCMPNE) {
    const uint32_t B = Pop(), A = Pop();
    bool Eq = true;
    // Stops at the first difference, so words behind it are not read and cannot cause a fault.
    for (uint32_t i = 0; i < Arg && Eq; ++i) Eq = Load(A + i) == Load(B + i);
    Push(Bool(Eq == (Op == OP_MEMCMPEQ)));
  } else if (Op >= OP_C32CMPEQ && Op < OP_STRCMPEQ) {
    // Each comparison has four modes, so the quotient picks the operator and Base is the opcode of
    // its first mode. Floats are converted before comparing, which keeps the results independent
    // of the target's float format.
    const uint32_t Which = (Op - OP_C32CMPEQ) / 4, Base = OP_C32CMPEQ + 4 * Which;
    Binary(Base, [&](uint32_t A, uint32_t B) -> uint32_t {
      const int32_t SA = int32_t(A), SB = int32_t(B);
      switch (Which) {
        case 0: case 2: case 4: case 16: return Bool(A == B);
        case 1: case 3: case 5: case 17: return Bool(A != B);
        case 6: return Bool(SA > SB);
        case 7: return Bool(SA < SB);
        case 8: return Bool(SA >= SB);
        case 9: return Bool(SA <= SB);
        case 10: return Bool(F(A) == F(B));
        case 11: return Bool(F(A) != F(B));
        case 12: return Bool(F(A) > F(B));
        case 13: return Bool(F(A) < F(B));
        case 14: return Bool(F(A) >= F(B));
        default: return Bool(F(A) <= F(B));
      }
    });
  } else if (Op == OP_STRCMPEQ || Op == OP_STRCMPNE) {
    const std::string B = ReadStr(Pop()), A = ReadStr(Pop());
    Push(Bool((A == B) == (Op == OP_STRCMPEQ)));
  }
  // Strings.
  else if (Op == OP_STRAT || Op == OP_STRATC) {
    const int32_t Index = Op == OP_STRAT ? int32_t(Pop()) : SArg;
    const std::string S = ReadStr(Pop());
    // Indices start at 0 and must lie below the current length; the zero byte at the end cannot be
    // read this way.
    if (Index < 0 || size_t(Index) >= S.size())
      Fail("string index " + std::to_string(Index) + " beyond the length " + std::to_string(S.size()));
    Push(uint8_t(S[size_t(Index)]));
  } else if (Op == OP_STRLEN) {
    Push(uint32_t(ReadStr(Pop()).size()));
  } else if (Op == OP_STRCPY) {
    // The source is read completely before the destination is written, so the two may overlap.
    const std::string S = ReadStr(Pop());
    WriteStr(Pop(), S, Arg);
  } else if (Op == OP_STRADD) {
    const std::string B = ReadStr(Pop()), A = ReadStr(Pop());
    // The destination address stays on the stack as the value of the expression, whereas STRCAT
    // removes it.
    WriteStr(TopRef(), A + B, Arg);
  } else if (Op == OP_STRCAT) {
    const std::string B = ReadStr(Pop());
    const uint32_t Dest = Pop();
    WriteStr(Dest, ReadStr(Dest) + B, Arg);
  } else if (Op == OP_STRCUT) {
    const int32_t Len = int32_t(Pop()), Start = int32_t(Pop());
    const std::string S = ReadStr(Pop());
    if (Len < 0 || Start < 0) Fail("STRCUT with a negative start or length");
    // A start at or behind the end gives an empty string, and a length reaching past the end takes
    // what is left: "ABCDE" cut at 3 with length 10 gives "DE".
    WriteStr(TopRef(), size_t(Start) < S.size() ? S.substr(size_t(Start), size_t(Len)) : "", Arg);
  } else if (Op == OP_STRTRIM) {
    const int32_t N = int32_t(Pop());
    const uint32_t Dest = Pop();
    if (N < 0 || N > 255) Fail("STRTRIM to " + std::to_string(N) + " characters");
    const std::string S = ReadStr(Dest);
    if (S.size() > size_t(N)) WriteStr(Dest, S, uint32_t(N));
  }
  // Integer arithmetic.
  else if (Op >= OP_I32ADD && Op < OP_F32ADD) {
    const uint32_t Which = (Op - OP_I32ADD) / 4;
    Binary(OP_I32ADD + 4 * Which, [&](uint32_t A, uint32_t B) -> uint32_t {
      const int32_t SA = int32_t(A), SB = int32_t(B);
      switch (Which) {
        // Unsigned arithmetic wraps at 32 bits without a fault and gives the same bits as signed
        // arithmetic would.
        case 0: return A + B;
        case 1: return A - B;
        case 2: return A * B;
        case 3:
        case 4:
          if (SB == 0) Fail("division by zero");
          // This one quotient does not fit in 32 bits and is undefined in C++. It wraps to
          // INT32_MIN, with remainder 0.
          if (SA == INT32_MIN && SB == -1) return Which == 3 ? A : 0;
          return uint32_t(Which == 3 ? SA / SB : SA % SB);
        case 5: {
          if (SB < 0) Fail("negative exponent");
          // The bases 0, 1 and -1 are answered at once, since their powers never leave the range
          // and the loop below would run for the full exponent. With other bases it ends in a
          // range error after 32 rounds at the latest. 0 to the power 0 is 1.
          if (SA == 0 || SA == 1) return SB == 0 ? 1 : A;
          if (SA == -1) return SB % 2 ? A : 1;
          int64_t R = 1;
          for (int32_t i = 0; i < SB; ++i) {
            R *= SA;
            if (R > INT32_MAX || R < INT32_MIN) Fail("range error");
          }
          return uint32_t(int32_t(R));
        }
        case 6: return A & B;
        case 7: return A | B;
        case 8: return A ^ B;
        case 9: return Shift(A, SB, false);
        // The right shifts reuse Shift with the count negated, so a negative count shifts left
        // here.
        case 10: return Shift(A, SB == INT32_MIN ? 32 : -SB, false);
        case 11: return Shift(A, SB, true);
        default: return Shift(A, SB == INT32_MIN ? 32 : -SB, true);
      }
    });
  } else if (Op >= OP_F32ADD && Op < OP_I32NEG) {
    const uint32_t Which = (Op - OP_F32ADD) / 4;
    Binary(OP_F32ADD + 4 * Which, [&](uint32_t A, uint32_t B) -> uint32_t {
      const float FA = F(A), FB = F(B);
      switch (Which) {
        case 0: return W(FA + FB);
        case 1: return W(FA - FB);
        case 2: return W(FA * FB);
        case 3:
          // Tested apart from W, which would report only a general floating point error.
          if (FB == 0.0f) Fail("division by zero");
          return W(FA / FB);
        default: return W(std::pow(FA, FB));
      }
    });
  } else if (IsFamily(Op, OP_I32NEG, 3)) {
    Unary(OP_I32NEG, [](uint32_t A) { return 0u - A; });
  } else if (IsFamily(Op, OP_I32NOT, 3)) {
    Unary(OP_I32NOT, [](uint32_t A) { return ~A; });
  } else if (IsFamily(Op, OP_F32NEG, 3)) {
    Unary(OP_F32NEG, [&](uint32_t A) { return W(-F(A)); });
  } else if (Op == OP_I32ABS) {
    const uint32_t A = Pop();
    Push(int32_t(A) < 0 ? 0u - A : A);
  } else if (Op == OP_I32ODD) {
    Push(Pop() & 1);
  } else if (Op == OP_I32SIGN) {
    const int32_t A = int32_t(Pop());
    Push(uint32_t(A > 0 ? 1 : A < 0 ? -1 : 0));
  } else if (Op == OP_I32HVS) {
    Push(Bool(int32_t(Pop()) >= 0));
  } else if (IsFamily(Op, OP_I32MIN) || IsFamily(Op, OP_I32MAX)) {
    const bool Min = Op < OP_I32MAX;
    Binary(Min ? OP_I32MIN : OP_I32MAX, [&](uint32_t A, uint32_t B) {
      // One comparison serves both: for 3 and 5 it is true, so the minimum takes A, which is 3,
      // and the maximum takes B, which is 5.
      return (int32_t(A) < int32_t(B)) == Min ? A : B;
    });
  } else if (Op >= OP_F32ABS && Op <= OP_F32SQR) {
    const float X = F(Pop());
    float R = 0;
    switch (Op) {
      case OP_F32ABS: R = std::fabs(X); break;
      case OP_F32SIGN: R = X > 0 ? 1.0f : X < 0 ? -1.0f : 0.0f; break;
      case OP_F32HVS: R = X >= 0 ? 1.0f : 0.0f; break;
      case OP_F32SIN: R = std::sin(X); break;
      case OP_F32COS: R = std::cos(X); break;
      case OP_F32TAN: R = std::tan(X); break;
      case OP_F32ASIN: R = std::asin(X); break;
      case OP_F32ACOS: R = std::acos(X); break;
      case OP_F32ATAN: R = std::atan(X); break;
      // The NaN for zero and negative arguments makes W below raise the fault. The square root of
      // a negative number and an arc sine beyond 1 get there by themselves.
      case OP_F32LOG10: R = X > 0 ? std::log10(X) : NAN; break;
      case OP_F32LN: R = X > 0 ? std::log(X) : NAN; break;
      case OP_F32SQRT: R = std::sqrt(X); break;
      default: R = X * X; break;
    }
    Push(W(R));
  } else if (IsFamily(Op, OP_F32MIN) || IsFamily(Op, OP_F32MAX)) {
    const bool Min = Op < OP_F32MAX;
    Binary(Min ? OP_F32MIN : OP_F32MAX, [&](uint32_t A, uint32_t B) { return (F(A) < F(B)) == Min ? A : B; });
  } else if (IsFamily(Op, OP_B32NOT, 3)) {
    Unary(OP_B32NOT, [&](uint32_t A) { return Bool(A == 0); });
  } else if (Op >= OP_B32AND && Op < OP_I32INC) {
    const uint32_t Which = (Op - OP_B32AND) / 4;
    Binary(OP_B32AND + 4 * Which, [&](uint32_t A, uint32_t B) {
      // Any word other than 0 counts as true, but the result is normalised to 0 or 1.
      const bool X = A != 0, Y = B != 0;
      return Bool(Which == 0 ? X && Y : Which == 1 ? X || Y : X != Y);
    });
  } else if (Op >= OP_I32INC && Op < OP_NEW) {
    const uint32_t Which = (Op - OP_I32INC) / 4, Mode = (Op - OP_I32INC) % 4;
    // In the stack form the step lies on top of the variable's address, so it has to be popped
    // first.
    const uint32_t Step = Mode == MODE_STACK ? Pop() : Operand(Mode);
    const uint32_t Addr = Pop();
    const uint32_t V = Load(Addr);
    switch (Which) {
      case 0: Store(Addr, V + Step); break;
      case 1: Store(Addr, V - Step); break;
      case 2: Store(Addr, W(F(V) + F(Step))); break;
      default: Store(Addr, W(F(V) - F(Step))); break;
    }
  }
  // Others.
  else if (Op == OP_NEW) {
    const uint32_t Ptr = Pop();
    auto& Heap = Regions.back().Words;
    // The subtraction cannot go below zero, since HeapTop grows only after this check has passed.
    // DELETE gives no space back, so an address is not handed out twice.
    if (SArg <= 0 || uint32_t(SArg) > Heap.size() - HeapTop) Fail("heap exhausted");
    const uint32_t Block = HEAP_BASE + HeapTop;
    HeapTop += Arg;
    HeapUsed[Block] = Arg;
    Store(Ptr, Block);
  } else if (Op == OP_DELETE) {
    const uint32_t Ptr = Pop();
    const uint32_t Block = Load(Ptr);
    // Deleting a null pointer does nothing. As the pointer is cleared after a DELETE, a second one
    // through the same variable ends here as well.
    if (Block != 0) {
      auto It = HeapUsed.find(Block);
      if (It == HeapUsed.end()) Fail("DELETE of " + Hex(Block) + ", which NEW did not return");
      // The sizes must agree, which shows when NEW and DELETE were generated for different types.
      if (It->second != Arg) Fail("DELETE with a size other than NEW's");
      HeapUsed.erase(It);
      Store(Ptr, 0);
    }
  } else if (Op == OP_CHAR) {
    const int32_t A = int32_t(Pop());
    if (A < 0 || A > 255) Fail("range error");
    Push(uint32_t(A));
  } else if (Op == OP_FLOAT) {
    Push(W(float(int32_t(Pop()))));
  } else if (Op == OP_INTEGER) {
    const double X = F(Pop());
    // Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    Push(ToInt(X >= 0 ? std::floor(X + 0.5) : std::ceil(X - 0.5)));
  } else if (Op == OP_TRUNC || Op == OP_TRUNCATE) {
    Push(ToInt(std::trunc(double(F(Pop())))));
  } else if (Op == OP_FRACT || Op == OP_FRACTION) {
    const float X = F(Pop());
    // The fraction keeps the sign: -1.25 gives -0.25.
    Push(W(X - std::trunc(X)));
  } else if (IsFamily(Op, OP_RCHECK)) {
    const uint32_t Mode = Op - OP_RCHECK;
    // In the stack form the bound lies above the index and is removed, which leaves the index on
    // top for the check.
    RangeCheck(int32_t(Mode == MODE_STACK ? Pop() : Operand(Mode)));
  } else if (Op == OP_EALOAD_ABS) {
    Push(Arg);
  } else if (Op == OP_EALOAD_FP) {
    Push(Frame(Arg));
  } else if (IsFamily(Op, OP_EAADD)) {
    const uint32_t Mode = Op - OP_EAADD;
    const uint32_t V = Pop();
    switch (Mode) {
      // The instruction supplies a base address in the absolute and frame forms, and an offset in
      // the immediate form. The sum wraps, so a negative offset moves back.
      case MODE_STACK: Push(Pop() + V); break;
      case MODE_ABS: Push(Arg + V); break;
      case MODE_FP: Push(Frame(Arg) + V); break;
      default: Push(V + Arg); break;
    }
  } else if (Op == OP_EAMUL) {
    TopRef() *= Arg;
  } else if (Op == OP_EASTORE) {
    Store(Pop(), Arg);
  } else if (Op == OP_NOP || Op == OP_BREAK) {
  } else if (Op == OP_ILLEGAL) {
    Fail("ILLEGAL instruction");
  } else {
    Unsupported();
  }
  IP = Next;
  return;

Return: {
  // RET #n (and its short forms) drops n parameter words; SRET returns from a signal stub.
  const uint32_t Params = Op <= 5 ? Op - 3 : Op == OP_RET ? Arg : 0;
  if (Op == OP_RET && SArg < 0) Fail("bad RET size");
  // TopRef indexes the stack by SP without a range check, so a spoiled FP has to be stopped before
  // it becomes SP.
  if (FP - STACK_BASE >= Regions[Regions.size() - 2].Words.size()) Fail("frame pointer outside the stack");
  // Gives up the locals and whatever else was left above them; then the saved FP, the return
  // address and the parameters come off in the reverse order of the call.
  SP = FP;
  FP = Pop();
  const uint32_t Ret = Pop();
  for (uint32_t i = 0; i < Params; ++i) Pop();
  if (Ret != RETURN_SENTINEL && Ret >= Code.size()) Fail("return to " + Hex(Ret) + " outside the code");
  IP = Ret;
}
}

// Formats one argument. Word is the value itself, or an address for reference parameters, strings,
// records and open arrays. Extra is the highest index and matters only for an open array.
std::string StackMachine::ShowValue(const ExternalParam& P, uint32_t Word, uint32_t Extra) const {
  auto Words = [&](uint32_t Addr, uint32_t Count) {
    std::string Out = "[";
    for (uint32_t i = 0; i < Count; ++i) Out += (i ? "," : "") + std::to_string(int32_t(Load(Addr + i)));
    return Out + "]";
  };
  if (P.Kind == ExtKind::OpenArray) {
    if (int32_t(Extra) < -1 || int32_t(Extra) > 65535) Fail("bad open array size");
    // A highest index of -1 wraps to a count of 0 and prints as "[]".
    return Words(Word, (Extra + 1) * P.Words);
  }
  if (P.Kind == ExtKind::String) {
    std::string Out = "\"";
    for (char C : ReadStr(Word)) {
      if (C == '"' || C == '\\') Out += '\\';
      // Unprintable characters become hexadecimal escapes, so that a recorded call stays on one
      // readable line.
      if (uint8_t(C) < 32 || uint8_t(C) > 126) {
        char B[8];
        std::snprintf(B, sizeof B, "\\x%02X", uint8_t(C));
        Out += B;
      } else {
        Out += C;
      }
    }
    return Out + "\"";
  }
  if (P.Kind == ExtKind::Words) return Words(Word, P.Words);
  const uint32_t V = P.Ref ? Load(Word) : Word;
  switch (P.Kind) {
    case ExtKind::Bool: return V == 0 ? "FALSE" : V == 1 ? "TRUE" : "BOOLEAN " + std::to_string(V);
    case ExtKind::Char: return "#" + std::to_string(V);
    case ExtKind::Float: {
      char B[32];
      std::snprintf(B, sizeof B, "%.7g", double(FloatOf(V)));
      return B;
    }
    // The address is left out on purpose of comparison: the text does not change with the place of
    // the block.
    case ExtKind::Pointer: return V == 0 ? "NIL" : "^";
    default: return std::to_string(int32_t(V));
  }
}

// Formats a variable by its address. Setting Ref makes ShowValue load single-word values from
// there, and a fault becomes part of the text, so one bad variable does not end the whole listing.
std::string StackMachine::ShowAt(const ExternalParam& P, uint32_t Addr) const {
  try {
    ExternalParam ByRef = P;
    ByRef.Ref = true;
    return ShowValue(ByRef, Addr, 0);
  } catch (const FaultStop& F) {
    return "(fault: " + F.Text + ")";
  }
}

// Returns true when the run must end because CallLimit calls were recorded; a limit of 0 means
// none. Number starts at 0, hence the 1 added in the message.
bool StackMachine::CallExternal(uint32_t Number) {
  auto It = Externals.find(Number);
  if (It == Externals.end()) Fail("call of external function " + std::to_string(Number + 1) + ", which is not declared");
  const ExternalFn& X = It->second;
  std::vector<std::pair<uint32_t, uint32_t>> Args(X.Params.size());
  // The last parameter was pushed last, so the arguments are popped from the back.
  for (size_t i = X.Params.size(); i-- > 0;) {
    // An open array: its address and then its highest index.
    if (X.Params[i].Kind == ExtKind::OpenArray) Args[i].second = Pop();
    Args[i].first = Pop();
  }
  std::string Line = X.Name + "(";
  // The arguments are formatted before the result is stored, so the line shows memory as it was at
  // the call.
  for (size_t i = 0; i < Args.size(); ++i) Line += (i ? ", " : "") + ShowValue(X.Params[i], Args[i].first, Args[i].second);
  Line += ")";
  const uint32_t N = uint32_t(Calls.size()) + 1;
  if (X.HasResult) {
    // The result depends only on the count of calls and the function's number, so the same
    // sequence of calls gets the same answers in each run. The first call of function 0 gives 38 -
    // 99 = -61, or -15.25 as a float.
    const int32_t I = int32_t((N * 37 + Number + 1) % 199) - 99;
    switch (X.Result.Kind) {
      case ExtKind::Int: TopRef() = uint32_t(I); break;
      case ExtKind::Bool: TopRef() = N % 3 != 0; break;
      case ExtKind::Char: TopRef() = uint32_t('a' + N % 26); break;
      case ExtKind::Float: TopRef() = W(float(I) / 4.0f); break;
      // The slot under the arguments holds the address of a string buffer here, not the value.
      case ExtKind::String: WriteStr(TopRef(), "x" + std::to_string(N), X.Result.Words); break;
      default: Fail("external function " + X.Name + " has a result of a kind not supported here");
    }
  }
  Calls.push_back(Line);
  return CallLimit && Calls.size() >= CallLimit;
}

namespace {

// Reduces a type to what ShowValue needs. The meaning of Words depends on the kind: the maximum
// length of a string, the size of one element for an open array, the whole size for other
// structured types.
ExternalParam ParamOf(TypeDesc* T, bool Ref) {
  ExternalParam P;
  P.Ref = Ref;
  T = Resolve(T);
  if (T->IsInteger()) P.Kind = ExtKind::Int;
  else if (T->IsBoolean()) P.Kind = ExtKind::Bool;
  else if (T->IsChar()) P.Kind = ExtKind::Char;
  else if (T->IsFloat()) P.Kind = ExtKind::Float;
  else if (T->IsString()) {
    P.Kind = ExtKind::String;
    P.Words = static_cast<StringDesc*>(T)->Len;
  } else if (T->IsOpenArray()) {
    P.Kind = ExtKind::OpenArray;
    P.Words = Resolve(static_cast<OpenArrayDesc*>(T)->EType)->SizeOf();
  } else if (T->IsStructured()) {
    P.Kind = ExtKind::Words;
    P.Words = T->SizeOf();
  } else {
    P.Kind = ExtKind::Pointer;
  }
  return P;
}

void CollectExternals(const SymTab& Table, std::map<uint32_t, ExternalFn>& Out) {
  std::vector<SymEntry*> Entries;
  Table.Traverse(Entries);
  for (SymEntry* E : Entries) {
    if (E->IsModule()) {
      CollectExternals(static_cast<ModuleEntry*>(E)->Table, Out);
      continue;
    }
    if (!E->IsFunc()) continue;
    auto* F = static_cast<FuncEntry*>(E);
    // Signals and functions without a positive number are passed over.
    if (F->FuncNo <= 0 || (F->Kind & SK_SIGNAL)) continue;
    auto* D = static_cast<FuncDesc*>(F->TDesc);
    ExternalFn X;
    X.Name = GetName(F->NameIndex);
    for (DataEntry* P : D->Params) X.Params.push_back(ParamOf(P->TDesc, P->IsRefParam()));
    if (D->Result && !Resolve(D->Result)->IsVoid()) {
      X.HasResult = true;
      X.Result = ParamOf(D->Result, false);
    }
    // The key is the number less one, which is the operand CallExternal looks up.
    Out[uint32_t(F->FuncNo - 1)] = X;
  }
}

// Lists the variables with their module path, such as "Mod.Count = 5", going down into nested
// modules. Parameters and variables on the stack are skipped, since they have no fixed address to
// read.
void CollectVariables(const StackMachine& M, const SymTab& Table, const std::string& Prefix, std::vector<std::string>& Out) {
  std::vector<SymEntry*> Entries;
  Table.Traverse(Entries);
  for (SymEntry* E : Entries) {
    const std::string Name = Prefix + GetName(E->NameIndex);
    if (E->IsModule()) {
      CollectVariables(M, static_cast<ModuleEntry*>(E)->Table, Name + ".", Out);
      continue;
    }
    if (!E->IsVar() || E->IsParam()) continue;
    auto* V = static_cast<VarEntry*>(E);
    if (V->Location == vsStack) continue;
    TypeDesc* T = Resolve(V->TDesc);
    if (T->IsFunc() || (T->IsPointer() && Resolve(static_cast<PtrDesc*>(T)->Target)->IsFunc())) continue;
    Out.push_back(Name + " = " + M.ShowAt(ParamOf(T, true), uint32_t(V->Address)));
  }
}

}  // namespace

// Shows the memory as the machine holds it now, so call it after the run; without a program module
// the list is empty.
std::vector<std::string> ProgramVariables(const StackMachine& M) {
  std::vector<std::string> Out;
  if (ProgramModule) CollectVariables(M, ProgramModule->Table, "", Out);
  return Out;
}

std::map<uint32_t, ExternalFn> ProgramExternals() {
  std::map<uint32_t, ExternalFn> Out;
  if (ProgramModule) CollectExternals(ProgramModule->Table, Out);
  return Out;
}

}  // namespace tlc::test
