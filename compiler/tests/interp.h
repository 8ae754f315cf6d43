// Test helper: a small interpreter of the target's stack machine. It runs the code the compiler
// generated (taken from the compiler's segments in this process) so that tests can check what
// the code computes: arithmetic, loops, CASE tables, strings, calls, INLINE copies, signal stubs.
//
// Its semantics follow the instruction names and the code shapes the compiler produces; where
// those leave a detail open the choice is written down below. It never trusts the code: an
// unknown or unsupported instruction, a bad address, a stack overflow or underflow, a run-time
// check that fails or a run that exceeds its step budget ends the run with a Fault and a text
// that says what happened and where.
//
// Memory model (word addresses, as in the compiler):
//   DATA 0.., CONST 0x10000000.., RAMPER 0x20000000.., ROMPER 0x30000000.. (copies of the
//   segments; after the final relocation CONST and the persistent segments are part of DATA),
//   the stack at 0x40000000.., the heap (NEW) at 0x50000000... Writes into CONST fault.
// Frames: a call pushes the return address, ENTER pushes the frame pointer, makes the frame
//   pointer address that word and reserves the frame (filled with UNINIT, so that a read before
//   any write shows). On a target whose stack grows up the return address is at FP-1, the last
//   one-word parameter at FP-2 and the first local at FP+1; on a target whose stack grows down
//   everything mirrors (FP+1, FP+2, FP-1). RET #n returns and drops n parameter words; the
//   caller's result slot stays on the stack. SRET returns from a signal stub like RET #0.
// Values: one word each. Booleans 0/1, characters 0..255, floats in the target's float format
//   (IEEE single or the classic format, chosen by the current target), strings and structured
//   values by address. A string is a length word and the characters four to a word, first
//   character in the lowest byte, followed by at least one zero byte.
// Open details decided here: integer arithmetic wraps at 32 bits; division and remainder
//   truncate towards zero (MININT / -1 wraps to MININT), a zero divisor faults; shifts take a
//   signed count (negative shifts the other way), 32 or more shifts every bit out; I32POW faults
//   on a negative exponent or a result outside 32 bits; a float result that is not finite
//   faults; INTEGER rounds halves away from zero and TRUNC/TRUNCATE truncate, both faulting
//   outside 32 bits; CHAR faults outside 0..255; FOR1 leaves the loop when the control variable
//   is already past the end, FOR2 steps it and loops back while it has not passed the end;
//   STRTRIM cuts a string to at most the given number of characters; DELETE of NIL does
//   nothing and sets the pointer to NIL otherwise; RCHECK faults outside 0..bound and leaves
//   the index on the stack; BREAK (a debugger's stop) does nothing; ARRAYCPY copies the open
//   array's elements onto the stack above the frame (freed by the RET) and points the
//   parameter's address word at the copy.
// Words never written: the frame words ENTER reserves and the blocks NEW returns start unwritten;
//   a read of such a word ends the run with a fault. MEMCPY and ARRAYCPY copy words as they are,
//   written or not (a record copied with a member not set yet is no fault until the member is
//   read). DATA, CONST and the persistent segments count as written (the loader clears them).
// External functions (CALLEXT): each one the program declares is described by ExternalFn
//   (taken from the compiler's symbol table by ProgramExternals). A call pops its parameter
//   words, records "Name(arguments)" in Calls (values, never addresses: a string's text, the
//   words of a structured value, a pointer only as NIL or not), and gives a result that depends
//   only on the function and the number of calls so far: an integer (n * 37 + number) % 199 -
//   99, a boolean n % 3 <> 0, a character 'a' + n % 26, a float the integer divided by 4, a
//   string "x" and n's digits, where n counts the calls from 1. Reference parameters are left
//   as they are. When CallLimit calls have been made the run ends with RunEnd::CallLimit, so
//   that a program that never stops (a controller's main loop) still ends at the same point
//   under every compile.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tlc::test {

enum class RunEnd {
  Returned,  // the called code returned to the interpreter (RET or SRET)
  Halted,    // HALT
  Fault,     // anything else: see Text
  CallLimit, // the external calls reached CallLimit
};

// How the trace shows a parameter or a result of an external function.
enum class ExtKind { Int, Bool, Char, Float, Pointer, String, Words, OpenArray };

struct ExternalParam {
  ExtKind Kind = ExtKind::Int;
  bool Ref = false;    // the argument is the value's address
  uint32_t Words = 1;  // words of the value behind an address (of one element for open arrays)
};

struct ExternalFn {
  std::string Name;
  std::vector<ExternalParam> Params;
  bool HasResult = false;
  ExternalParam Result;  // Words: the maximum length of a string result
};

// The EXTERNAL functions of the program just compiled (the compiler's symbol table), keyed by
// CALLEXT's argument (the function's number minus one).
std::map<uint32_t, ExternalFn> ProgramExternals();

class StackMachine;
// The variables of the program's modules in DATA and the persistent segments, one line each:
// the qualified name and the value as a trace shows it (a pointer only as NIL or not).
std::vector<std::string> ProgramVariables(const StackMachine& M);

struct RunResult {
  RunEnd End = RunEnd::Fault;
  std::string Text;    // the fault, with the code address where it happened and the last
                       // instructions executed before it
  uint32_t IP = 0;     // address of the instruction that faulted or halted
  uint64_t Steps = 0;  // instructions executed
};

// For EXPECT_TRUE / ASSERT_TRUE: the run ended as expected, else the fault's text.
::testing::AssertionResult Returned(const RunResult& R);
::testing::AssertionResult Halted(const RunResult& R);

class StackMachine {
 public:
  static constexpr uint32_t STACK_BASE = 0x40000000;
  static constexpr uint32_t HEAP_BASE = 0x50000000;
  static constexpr uint32_t UNINIT = 0xBAADF00D;  // contents of fresh frame and heap words

  // Takes copies of the code, the data segments and the signal table as they are now; the
  // target (stack direction, float format) is the compiler's current one.
  explicit StackMachine(uint32_t StackWords = 4096, uint32_t HeapWords = 4096);

  uint64_t StepLimit = 1000000;  // a run that executes more instructions faults
  std::map<uint32_t, ExternalFn> Externals;  // what CALLEXT may call
  std::vector<std::string> Calls;            // the external calls made, in order
  size_t CallLimit = 0;                      // 0: no limit

  // Calls the code at Entry as a function: pushes a zero result slot when WithResult, the
  // arguments in order and a return address that ends the run; runs until it returns.
  RunResult Call(uint32_t Entry, const std::vector<uint32_t>& Args = {}, bool WithResult = false);
  // Runs the signal stub of SigNo (1..16) from the signal table.
  RunResult RaiseSignal(int SigNo);

  // The operand stack, bottom first (what the last run left behind).
  std::vector<uint32_t> Stack() const;
  // The word on top of the stack (0 and a test failure when the stack is empty).
  uint32_t Top() const;

  // Memory access for the tests (any address of the model; a bad address is a test failure).
  uint32_t Word(uint32_t Addr) const;
  int32_t Int(uint32_t Addr) const { return int32_t(Word(Addr)); }
  float Float(uint32_t Addr) const;
  std::string String(uint32_t Addr) const;
  void SetWord(uint32_t Addr, uint32_t Value);
  void SetFloat(uint32_t Addr, float Value);
  void SetString(uint32_t Addr, const std::string& S);

  // A value at Addr as the external calls' trace shows it ("(fault ...)" when it cannot be read).
  std::string ShowAt(const ExternalParam& P, uint32_t Addr) const;

  // The target's float word of a host float and back.
  uint32_t FloatWord(float F) const;
  float FloatOf(uint32_t Word) const;

 private:
  struct Region {
    uint32_t Base;
    std::vector<uint32_t> Words;
    bool ReadOnly;
    std::vector<bool> Written;  // empty: every word counts as written
  };
  struct FaultStop {
    std::string Text;
  };
  struct LimitStop {};

  std::vector<uint32_t> Code;
  std::vector<Region> Regions;  // DATA, CONST, RAMPER, ROMPER, stack, heap
  int32_t Signals[16];
  bool StackDown;
  bool IEEE;
  uint32_t SP = 0, FP = 0, IP = 0;
  static constexpr size_t TRACE = 6;
  static constexpr uint32_t NO_TRACE = 0xFFFFFFFF;
  std::array<uint32_t, TRACE> Trace{};  // addresses of the last instructions executed
  size_t TraceNext = 0;
  uint32_t HeapTop = 0;                   // next free heap word (index)
  std::map<uint32_t, uint32_t> HeapUsed;  // live blocks: address -> words

  Region* RegionOf(uint32_t Addr);
  const Region* RegionOf(uint32_t Addr) const;
  [[noreturn]] void Fail(const std::string& Text) const;
  uint32_t Load(uint32_t Addr) const;
  void Store(uint32_t Addr, uint32_t Value);
  // Copies Count words from Src to Dest as they are, written or not.
  void CopyWords(uint32_t Dest, uint32_t Src, uint32_t Count);
  // Reserves Count unwritten words on the stack.
  void Reserve(uint32_t Count);
  bool CallExternal(uint32_t Number);  // true when the calls reached CallLimit
  std::string ShowValue(const ExternalParam& P, uint32_t Word, uint32_t Extra) const;
  void Push(uint32_t V);
  uint32_t Pop();
  uint32_t& TopRef();
  uint32_t Frame(uint32_t Offset) const { return FP + Offset; }
  uint32_t StackBottom() const;  // SP of an empty stack
  std::string ReadStr(uint32_t Addr) const;
  void WriteStr(uint32_t Addr, const std::string& S, uint32_t MaxLen);
  float F(uint32_t Word) const;
  uint32_t W(float Value) const;
  RunResult Run(uint32_t Entry);
  void Step();
};

}  // namespace tlc::test
