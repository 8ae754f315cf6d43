// Built-in functions in whole programs: compiled in the test process, then run on the test
// interpreter of the stack machine, and the variables checked against values worked out by
// hand.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "compiler/namepool.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/tests/TlcRun.h"
#include "compiler/tests/interp.h"

namespace tlc::test {

namespace {

// A private folder for the program source, removed afterwards.
class SourceDir {
 public:
  // Uses one fixed file name, so a folder holds one program at a time. Returns what
  // CompileInProcess needs to open it.
  std::string Write(const std::string& Text) const { return Dir.Write("run.tlc", Text); }

 private:
  testkit::TempDir Dir{"tlc-builtins"};
};

// Run compiles a program and leaves the halted machine in M; the tests then look up a variable's
// address in the compiler's symbol table and read the machine's memory there.
class BuiltinRun : public ::testing::Test {
 protected:
  // The compilation is closed only after the test body, because Addr still needs ProgramModule and
  // its symbols while the results are checked.
  void TearDown() override { FinishInProcess(); }

  // Compiles the program (classic target) and runs its main code to the end.
  void Run(const std::string& Source) {
    ASSERT_EQ(CompileInProcess(Dir.Write(Source), false), 0);
    ASSERT_NE(ProgramModule, nullptr);
    M = std::make_unique<StackMachine>();
    ASSERT_TRUE(Halted(M->Call(static_cast<uint32_t>(ProgramModule->EntryAddr))));
  }

  // Names are passed in capitals ("I" for the program's i), the form in which the symbol table
  // holds them. An unknown name fails the test and gives address 0 instead of following a null
  // pointer. The cast holds for variables only, so don't pass the name of a function or type.
  uint32_t Addr(const char* Name) {
    SymEntry* E = FindLocal(ProgramModule, AddName(Name));
    EXPECT_NE(E, nullptr) << Name;
    return E ? static_cast<uint32_t>(static_cast<MemDataEntry*>(E)->Address) : 0;
  }
  // Index counts words from the variable's start: Int("A", 4) reads a[4], and Int("R", 1) reads
  // the second field of r.
  int32_t Int(const char* Name, uint32_t Index = 0) { return M->Int(Addr(Name) + Index); }

  SourceDir Dir;
  // Filled by Run; there is no machine to read before that.
  std::unique_ptr<StackMachine> M;
};

// Traced by hand: i goes 5, 6, 16, 13; j goes 7, 5, 11 with k = 2. So CHAR(i + 52) is CHAR(65),
// and ODD(j - 1) tests 10.
TEST_F(BuiltinRun, ArithmeticAndConversions) {
  Run(R"(PROGRAM P;
CONFIG VERSION = $62333031;
VAR i, j, k, n, m, h: INTEGER; f, g: FLOAT; c: CHAR; b, o: BOOLEAN; a: INTEGER[5];
BEGIN
  i := 5; INC(i); INC(i, 10); DEC(i, 3);
  j := 7; k := 2; DEC(j, k); INC(j, k * 3);
  f := 2.0; INC(f, 0.5); g := 1.0; DEC(g, f); INC(f, g);
  n := INTEGER(FLOAT(i) / 2.0);
  m := TRUNCATE(-FLOAT(j) / 2.0);
  h := INTEGER(FRACTION(FLOAT(j) / 4.0) * 100.0);
  c := CHAR(i + 52);
  b := ODD(i); o := ODD(j - 1);
  a[0] := MIN(i, j); a[1] := MAX(i, j); a[2] := ABS(-i); a[3] := SIGN(-j);
  a[4] := HIGH(a) + SIZEOF(a) + ORD(c);
  INC(a[k], 100);
END.
)");
  EXPECT_EQ(Int("I"), 13);
  EXPECT_EQ(Int("J"), 11);
  EXPECT_FLOAT_EQ(M->Float(Addr("F")), 1.0f);   // 2.5 + (1.0 - 2.5)
  EXPECT_FLOAT_EQ(M->Float(Addr("G")), -1.5f);
  EXPECT_EQ(Int("N"), 7);    // 6.5 rounds away from zero
  EXPECT_EQ(Int("M"), -5);   // -5.5 truncated
  EXPECT_EQ(Int("H"), 75);   // 2.75 - 2
  EXPECT_EQ(Int("C"), 'A');
  EXPECT_EQ(Int("B"), 1);
  EXPECT_EQ(Int("O"), 0);
  EXPECT_EQ(Int("A", 0), 11);
  EXPECT_EQ(Int("A", 1), 13);
  EXPECT_EQ(Int("A", 2), 113);  // ABS(-13) = 13, then INC(a[2], 100)
  EXPECT_EQ(Int("A", 3), -1);
  EXPECT_EQ(Int("A", 4), 4 + 5 + 65);
}

// Positions count from 0: STRCUT(s, 6, 5) takes "world" out of "hello world", and STRAT(s, 4) is
// the "o" of "hello".
TEST_F(BuiltinRun, Strings) {
  Run(R"(PROGRAM P;
CONFIG VERSION = $62333031;
VAR s, t, u, w: STRING(20); c: CHAR; k, l: INTEGER;
BEGIN
  s := "hello"; STRAPPEND(s, " world");
  t := STRCUT(s, 6, 5);
  c := STRAT(s, 4);
  k := STRLEN(s) + ORD(STRAT(t, 0));
  u := STRING(c); STRAPPEND(u, STRING(c));
  w := s; STRTRIM(w, 5);
  l := STRLEN(STRCUT(s, 2, 3) + t);
END.
)");
  EXPECT_EQ(M->String(Addr("S")), "hello world");
  EXPECT_EQ(M->String(Addr("T")), "world");
  EXPECT_EQ(Int("C"), 'o');
  EXPECT_EQ(Int("K"), 11 + 'w');
  EXPECT_EQ(M->String(Addr("U")), "oo");
  EXPECT_EQ(M->String(Addr("W")), "hello");
  EXPECT_EQ(Int("L"), 3 + 5);
}

// MEMCOPY counts words, so 3 covers the whole record x, y, z. It runs before DELETE, which sets p
// to NIL; r must keep the copied values.
TEST_F(BuiltinRun, PointersCopiesAndOpenArrays) {
  Run(R"(PROGRAM P;
CONFIG VERSION = $62333031;
TYPE R = RECORD x, y: INTEGER; z: FLOAT; END;
VAR p: ^R; r: R; a, b: INTEGER[4]; n, hi, sz, i: INTEGER; d: BOOLEAN;

FUNCTION Sum(VAR v: INTEGER[]): INTEGER;
VAR s, k: INTEGER;
BEGIN
  s := 0; k := 0;
  WHILE k <= HIGH(v) DO BEGIN
    RCHECK(v, k);
    s := s + v[k];
    INC(k);
  END;
  RETURN s * 100 + SIZEOF(v);
END;

BEGIN
  NEW(p); p^.x := 3; p^.y := 4; p^.z := 1.5;
  MEMCOPY(r, p^, 3);
  DELETE(p); d := p = NIL;
  a[0] := 1; a[1] := 2; a[2] := 3; a[3] := 4;
  MEMCOPY(b, a, 4);
  n := Sum(b);
  i := 2; RCHECK(a, i);
END.
)");
  EXPECT_EQ(Int("R", 0), 3);
  EXPECT_EQ(Int("R", 1), 4);
  EXPECT_FLOAT_EQ(M->Float(Addr("R") + 2), 1.5f);
  EXPECT_EQ(Int("D"), 1);
  EXPECT_EQ(Int("B", 3), 4);
  // Sum packs two results into one integer: the sum 1 + 2 + 3 + 4 = 10 times 100, plus the 4 words
  // that SIZEOF gives for the open array.
  EXPECT_EQ(Int("N"), 10 * 100 + 4);
}

// A range check that fails stops the program at run time.
TEST_F(BuiltinRun, RangeCheckFailsAtRunTime) {
  // The index is a variable on purpose: a constant out of range would already stop the compilation
  // with Error 41. Run can't be used here because it demands that the program halts normally.
  std::string Path = Dir.Write(R"(PROGRAM P;
CONFIG VERSION = $62333031;
VAR a: INTEGER[4]; i: INTEGER; b: BOOLEAN;
BEGIN
  i := 4; RCHECK(a, i);
END.
)");
  ASSERT_EQ(CompileInProcess(Path, false), 0);
  StackMachine Machine;
  RunResult R = Machine.Call(static_cast<uint32_t>(ProgramModule->EntryAddr));
  EXPECT_EQ(R.End, RunEnd::Fault);
  EXPECT_NE(R.Text.find("range check: 4 not in 0..3"), std::string::npos) << R.Text;
}

}  // namespace
}  // namespace tlc::test
