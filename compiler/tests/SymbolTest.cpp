// Symbol scopes, levels, access and the usage checks, and the type descriptors' sizes and
// compatibility grades, on entries made directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/types.h"
#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"

namespace tlc::test {
namespace {

// Builds symbol-table entries and type descriptors by hand, with no source text parsed, and checks
// lookups, usage marks, allocation, code addresses and type compatibility on them. The fixture
// resets the global state that these parts share and opens a module OUTER, so declarations have a
// level to go into. The helpers put entries into whatever level is current, which makes the order
// of opening and closing modules part of each test. Errors that the compiler raises by throwing
// are turned into exit codes that a test can compare. The type tests derive from the same fixture,
// since descriptors too need the name pool and the predefined types.
class SymbolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    InitErrors();
    InitNamePool();
    InitSymbols();
    InitTypes();
    InitSegments();
    // Comes last because it already uses the name pool and the symbol table set up above.
    Outer = Module("OUTER");
  }
  void TearDown() override {
    DoneSegments();
    DoneSymbols();
    DoneTypes();
    DoneNamePool();
  }
  ModuleEntry* Module(const char* Name) {
    auto* M = NewSym(new ModuleEntry(AddName(Name)));
    // Insertion has to precede Open: opening makes M the current level, so a later Insert(Current,
    // M) would put the module into itself. The test on Current lets a first module open with no
    // level around it.
    if (Current) Insert(Current, M);
    M->Open();
    return M;
  }
  // Declares a static variable in the current level, an INTEGER when no type is given. A name
  // already declared there as data raises a compile error, so tests that expect this wrap the call
  // in ErrorOf.
  VarEntry* Var(const char* Name, TypeDesc* T = nullptr) {
    auto* V = NewSym(new VarEntry(AddName(Name), T ? T : IntType, vsStatic));
    Insert(Current, V);
    return V;
  }
  // The exit code of the error that F raises, or -1.
  template <class F>
  int ErrorOf(F Fn) {
    // Only CompileStop is caught; another exception escapes and fails the test. The result is the
    // exit code, not the error number, so the numbers noted beside the checks are not themselves
    // verified. -1 means that Fn returned normally.
    try {
      Fn();
    } catch (const CompileStop& S) {
      return S.ExitCode;
    }
    return -1;
  }
  ModuleEntry* Outer = nullptr;
};

TEST_F(SymbolTest, InnerNamesHideOuterOnes) {
  VarEntry* A = Var("A");
  ModuleEntry* Inner = Module("INNER");
  EXPECT_EQ(Find(AddName("A")), A);
  VarEntry* A2 = Var("A");
  EXPECT_EQ(Find(AddName("A")), A2);
  EXPECT_EQ(A2->Owner, Inner);
  // FindLocal searches the one level it is given, so it still sees the outer A while INNER hides
  // it from Find.
  EXPECT_EQ(FindLocal(Outer, AddName("A")), A);
  Inner->Close();
  // Closing INNER makes OUTER current again, and the hidden entry reappears without being declared
  // anew.
  EXPECT_EQ(Find(AddName("A")), A);
  EXPECT_EQ(Current, Outer);
  EXPECT_EQ(Find(AddName("NOWHERE")), nullptr);
}

TEST_F(SymbolTest, TypesAndDataHaveTablesOfTheirOwn) {
  auto* T = NewSym(new TypeEntry(AddName("A"), IntType));
  // The type A and the variable A share one level without a clash. A second A is refused only by
  // the table that already holds one, as the two ErrorOf checks show for each table.
  InsertType(Current, T);
  VarEntry* V = Var("A");
  EXPECT_EQ(Find(AddName("A")), V);
  EXPECT_EQ(FindType(AddName("A")), T);
  EXPECT_TRUE(IsDefined(AddName("A")));
  EXPECT_EQ(ErrorOf([&] { Var("A"); }), 2);  // Error 21
  EXPECT_EQ(ErrorOf([&] { InsertType(Current, NewSym(new TypeEntry(AddName("A"), CharType))); }), 2);
}

TEST_F(SymbolTest, NamePoolKeepsCase) {
  // Host file names are case-sensitive: two spellings are two names.
  uint32_t A = AddName("dir/Part.tli");
  uint32_t B = AddName("dir/part.tli");
  EXPECT_NE(A, B);
  // The same spelling yields the same number, which is why tests can call AddName again at each
  // lookup instead of keeping the result.
  EXPECT_EQ(AddName("dir/Part.tli"), A);
  EXPECT_STREQ(GetName(B), "dir/part.tli");
}

TEST_F(SymbolTest, TreeKeepsNameOrder) {
  // The names are one letter each and declared out of order, so the joined string below shows the
  // traversal order directly.
  for (const char* N : {"M", "C", "X", "A", "E", "Z", "B"}) Var(N);
  std::vector<SymEntry*> All;
  Outer->Table.Traverse(All);
  std::string Names;
  for (SymEntry* E : All) Names += E->Name();
  EXPECT_EQ(Names, "ABCEMXZ");
}

TEST_F(SymbolTest, ManyNamesInSortedAndReverseOrder) {
  // Names declared in sorted order, in reverse order and interleaved with an inner level:
  // every one is found in its own level, hidden names come back when the inner level
  // closes, a second declaration is refused, and the check order is the byte-wise name order.
  const int N = 5000;
  auto Name = [](const char* Prefix, int I) {
    char B[32];
    // Padding to five digits makes byte-wise order agree with numeric order: V00002 sorts before
    // V00010, whereas V2 would sort after V10. The checks on the first and last names depend on
    // it.
    std::snprintf(B, sizeof B, "%s%05d", Prefix, I);
    return std::string(B);
  };
  std::vector<VarEntry*> Up, Down;
  for (int I = 0; I < N; ++I) Up.push_back(Var(Name("V", I).c_str()));
  for (int I = N - 1; I >= 0; --I) Down.push_back(Var(Name("W", I).c_str()));
  ModuleEntry* Inner = Module("INNER");
  std::vector<VarEntry*> Hiding;
  // Only even numbers are hidden. V00004 is therefore Hiding[2], while V00005 is not in INNER and
  // Find must go on to OUTER for it.
  for (int I = 0; I < N; I += 2) Hiding.push_back(Var(Name("V", I).c_str()));
  for (int I = 0; I < N; ++I) {
    SymEntry* E = Find(AddName(Name("V", I)));
    ASSERT_EQ(E, I % 2 == 0 ? static_cast<SymEntry*>(Hiding[I / 2]) : Up[I]) << I;
    ASSERT_EQ(Find(AddName(Name("W", I))), Down[N - 1 - I]) << I;
    ASSERT_EQ(FindLocal(Outer, AddName(Name("V", I))), Up[I]) << I;
  }
  // V00001 exists in OUTER only, and a local search must not climb to it. The next two checks
  // cover a name that is merely a prefix of others, and a variable's name looked up among the
  // types.
  EXPECT_EQ(FindLocal(Inner, AddName(Name("V", 1))), nullptr);
  EXPECT_EQ(Find(AddName("V")), nullptr);
  EXPECT_EQ(FindType(AddName(Name("V", 0))), nullptr);
  EXPECT_EQ(ErrorOf([&] { Var(Name("V", 2).c_str()); }), 2);  // Error 21 in the inner level
  Inner->Close();
  // The odd step samples both kinds of index: 0 was hidden by INNER, 97 was not.
  for (int I = 0; I < N; I += 97) EXPECT_EQ(Find(AddName(Name("V", I))), Up[I]) << I;
  EXPECT_EQ(ErrorOf([&] { Var(Name("W", 17).c_str()); }), 2);

  std::vector<SymEntry*> All;
  Outer->Table.Traverse(All);
  // 5000 V names, 5000 W names and the module INNER make 10001. The refused second declarations
  // have added nothing, and INNER's own variables are not part of this table.
  ASSERT_EQ(All.size(), size_t(2 * N + 1));  // with INNER
  std::vector<std::string> Names;
  for (SymEntry* E : All) Names.push_back(E->Name());
  EXPECT_TRUE(std::is_sorted(Names.begin(), Names.end()));
  EXPECT_EQ(Names.front(), "INNER");
  EXPECT_EQ(Names[1], Name("V", 0));
  EXPECT_EQ(Names.back(), Name("W", N - 1));
  EXPECT_EQ(All[1], Up[0]);
}

TEST_F(SymbolTest, PrivateEntriesOnlyInsideTheirModule) {
  ModuleEntry* Inner = Module("INNER");
  Inner->PrivateMode = true;
  VarEntry* Secret = Var("SECRET");
  // The mode counts at the moment of declaration: SECRET keeps its private flag after the mode is
  // switched off, and OPEN never gets one.
  Inner->PrivateMode = false;
  VarEntry* Open = Var("OPEN");
  EXPECT_TRUE(Secret->Flags & SF_PRIVATE);
  EXPECT_FALSE(Open->Flags & SF_PRIVATE);
  EXPECT_EQ(ErrorOf([&] { CheckAccess(Secret); }), -1);
  Inner->Close();
  EXPECT_EQ(ErrorOf([&] { CheckAccess(Open); }), -1);
  EXPECT_EQ(ErrorOf([&] { CheckAccess(Secret); }), 2);  // Error 100
  EXPECT_EQ(QualifiedName(Secret), "OUTER.INNER.SECRET");
  // The program module's own name is left out of qualified names, so the OUTER prefix disappears
  // once OUTER is the program module.
  ProgramModule = Outer;
  EXPECT_EQ(QualifiedName(Secret), "INNER.SECRET");
}

TEST_F(SymbolTest, ModuleNestingLimit) {
  // The outer module counts as the predefined level: 14 more may be open, the 15th not.
  for (int I = 0; I < 14; ++I) Module(("M" + std::to_string(I)).c_str());
  EXPECT_EQ(ErrorOf([&] { Module("DEEP"); }), 2);  // Error 98
}

TEST_F(SymbolTest, FunctionsCalledOnlyFromUncalledFunctionsAreUnused) {
  auto MakeFunc = [&](const char* Name) {
    auto* F = NewSym(new FuncEntry(AddName(Name), NewType<FuncDesc>(), 0));
    Insert(Current, F);
    return F;
  };
  FuncEntry* A = MakeFunc("A");
  FuncEntry* B = MakeFunc("B");
  FuncEntry* C = MakeFunc("C");
  A->OpenBody();
  // The call is made inside A's open body and is recorded against A, so B gets its used mark only
  // when A gets one.
  MarkCalled(B);  // A is not used (yet), so B is only remembered
  A->CloseBody();
  EXPECT_FALSE(B->Flags & SF_USED);
  MarkCalled(C);  // module code: used at once
  EXPECT_TRUE(C->Flags & SF_USED);
  // WarningsShown is a running count, so each check compares the difference across one step.
  unsigned Before = WarningsShown();
  CheckProgram();  // Warning 0 for A and for B
  EXPECT_EQ(WarningsShown() - Before, 2u);
  // The remembered call takes effect even after CheckProgram has run: marking A passes the mark on
  // to B.
  MarkCalled(A);  // now A is used, and with it B
  EXPECT_TRUE(A->Flags & SF_USED);
  EXPECT_TRUE(B->Flags & SF_USED);
}

TEST_F(SymbolTest, UsageWarnings) {
  Outer->PrivateMode = true;
  VarEntry* Unused = Var("UNUSED");
  VarEntry* WrittenOnly = Var("WRITTENONLY");
  VarEntry* Used = Var("USED");
  VarEntry* NoRef = Var("NOREF");
  WrittenOnly->MarkWritten();
  Used->MarkWritten();
  Used->MarkRead();
  // NOREF is neither read nor written, yet this flag keeps it out of the report; otherwise the
  // count would be 3.
  NoRef->Flags |= SF_NOREF;
  unsigned Before = WarningsShown();
  CheckLevel(Outer);  // Warning 3 for UNUSED, 5 for WRITTENONLY
  EXPECT_EQ(WarningsShown() - Before, 2u);
  (void)Unused;

  // A read before any write warns once.
  VarEntry* Early = Var("EARLY");
  Before = WarningsShown();
  Early->MarkRead();
  // The first read sets SF_UNINIT_REPORTED, and the second one adds no warning.
  Early->MarkRead();
  EXPECT_EQ(WarningsShown() - Before, 1u);
  EXPECT_TRUE(Early->Flags & SF_UNINIT_REPORTED);

  // Shown warnings are counted only when the level lets them through.
  Settings.WarningLevel = 2;
  Before = WarningsShown();
  CheckLevel(Outer);  // Warning 3 has level 3, Warning 5 level 1
  // Level 2 holds back the warning for UNUSED (level 3) and lets through the one for WRITTENONLY
  // (level 1). At level 0 below, both are held back.
  EXPECT_EQ(WarningsShown() - Before, 1u);
  Settings.WarningLevel = 0;
  Before = WarningsShown();
  CheckLevel(Outer);
  EXPECT_EQ(WarningsShown(), Before);
}

TEST_F(SymbolTest, AllocationInSegmentsAndFrames) {
  auto* A = NewSym(new VarEntry(AddName("A"), NewType<ArrayDesc>(IntType, 3u), vsStatic));
  auto* R = NewSym(new VarEntry(AddName("R"), IntType, vsRamPersistent));
  auto* S = NewSym(new VarEntry(AddName("S"), GetStringType(4), vsStack));
  A->Allocate();
  R->Allocate();
  S->Allocate();
  EXPECT_EQ(A->Address, 1);  // after the reserved word 0
  // Three words from address 1 occupy 1 to 3, leaving the top at 4.
  EXPECT_EQ(DataSeg->GetTop(), 4u);
  EXPECT_EQ(static_cast<uint32_t>(R->Address), RAMPER_BASE);
  EXPECT_EQ(S->Address, 1);  // first frame variable on the classic target
  // STRING(4) takes three words, and the frame grows by just that.
  EXPECT_EQ(CurrentFrame->GetSize(), 3);
  // A FLOAT without an initialiser is 0.0: on the classic target the word 0x80000000, since
  // its word 0 is 1.0; an INTEGER beside it stays the word 0.
  auto* F = NewSym(new VarEntry(AddName("F"), FloatType, vsRamPersistent));
  auto* I = NewSym(new VarEntry(AddName("I"), IntType, vsStatic));
  F->Allocate();
  I->Allocate();
  EXPECT_EQ(RamPerSeg->Get(static_cast<uint32_t>(F->Address)), 0x80000000u);
  EXPECT_EQ(DataSeg->Get(static_cast<uint32_t>(I->Address)), 0u);
}

TEST_F(SymbolTest, ModuleInitsAndEntryAddresses) {
  ProgramModule = Outer;
  ModuleEntry* A = Module("A");
  // Closed at once, so that A, NOINIT and B are siblings in OUTER and not nested in each other.
  A->Close();
  ModuleEntry* NoInit = Module("NOINIT");
  NoInit->Close();
  ModuleEntry* B = Module("B");
  B->Close();
  A->EntryAddr = 4;
  B->EntryAddr = 12;
  Outer->EntryAddr = 0;
  CallModuleInits();
  std::vector<uint32_t> Code;
  for (uint32_t A = 0; A < CodeEnd(); ++A) Code.push_back(CodeSeg->Get(A));
  // One two-word call per module with an entry address, in declaration order. NOINIT was given no
  // address and gets no call; OUTER, the program module, gets none either although its address is
  // 0.
  EXPECT_EQ(Code, (std::vector<uint32_t>{OP_CALL_IMM, 4, OP_CALL_IMM, 12}));

  NoInit->EntryAddr = 2147483647;  // a placeholder never moves
  // The comparison is strict: A lies exactly at the insertion point 4 and stays, while B goes from
  // 12 to 15.
  MoveFuncAddr(4, 3);
  EXPECT_EQ(Outer->EntryAddr, 0);
  EXPECT_EQ(A->EntryAddr, 4);
  EXPECT_EQ(B->EntryAddr, 15);
  EXPECT_EQ(NoInit->EntryAddr, 2147483647);
}

// MoveFuncAddr moves exactly the addresses above the insertion point that lie in the code's
// range (not negative, below the forward manager's limit), over enough levels to fill whole
// vectors and a rest; each expectation is the plain rule applied to one address.
TEST_F(SymbolTest, EntryAddressesAboveAnInsertionMoveWithinTheCodeRange) {
  // The limit is a global that outlives this test, so it is put back at the end. The checks in
  // between are EXPECTs, which do not leave the function when they fail.
  const int32_t SavedLimit = CodeAddrLimit;
  CodeAddrLimit = 1000;
  // The values crowd around the edges of the rule: the sign change, the insertion points, the
  // limit of 1000 and both ends of the 32-bit range. The minimum is written as a subtraction
  // because 2147483648 does not fit an int.
  const int32_t Addresses[] = {-1, 0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 500, 998, 999, 1000, 1001, 2147483647,
                               -2147483647 - 1, 7, 8, 6};
  std::vector<ModuleEntry*> Levels;
  for (size_t I = 0; I < std::size(Addresses); ++I) {
    Levels.push_back(Module(("L" + std::to_string(I)).c_str()));
    // Closing each level keeps them siblings; 21 nested ones would run into the nesting limit.
    Levels.back()->Close();
  }
  // With {4, 3}, address 4 stays, 5 becomes 8, 999 becomes 1002 and 1000 stays. {999, 7} moves
  // nothing, as no address lies above 999 and below 1000. With {-5, 1}, -1 is above the insertion
  // point but stays because it is negative.
  struct { int32_t Addr, Delta; } Moves[] = {{4, 3}, {-1, 2}, {0, -1}, {10, -5}, {998, 1}, {999, 7}, {-5, 1}};
  for (const auto& M : Moves) {
    SCOPED_TRACE(testing::Message() << "insertion at " << M.Addr << " by " << M.Delta);
    std::vector<int32_t> Expected;
    for (size_t I = 0; I < Levels.size(); ++I) {
      // Set again in every round, since the previous move has changed the addresses.
      Levels[I]->EntryAddr = Addresses[I];
      const int32_t A = Addresses[I];
      Expected.push_back(A >= 0 && A < CodeAddrLimit && A > M.Addr ? A + M.Delta : A);
    }
    Outer->EntryAddr = -1;
    MoveFuncAddr(M.Addr, M.Delta);
    std::vector<int32_t> Got;
    for (ModuleEntry* L : Levels) Got.push_back(L->EntryAddr);
    EXPECT_EQ(Got, Expected);
    EXPECT_EQ(Outer->EntryAddr, -1);
  }
  CodeAddrLimit = SavedLimit;
}

// A level that some holder keeps beyond the end of its compilation keeps its entry address,
// and the next compilation's code moves leave it alone.
TEST_F(SymbolTest, ALevelKeptBeyondItsCompilationKeepsItsEntryAddress) {
  // Made with plain new instead of NewSym, and deleted by the test itself further down, so it can
  // outlast the InitSymbols call that starts the next compilation.
  auto* Kept = new ModuleEntry(AddName("KEPT"));
  Kept->EntryAddr = 40;
  InitSymbols();
  ModuleEntry* Next = NewSym(new ModuleEntry(AddName("NEXT")));
  EXPECT_EQ(Next->EntryAddr, -1);
  Next->EntryAddr = 50;
  // Both addresses lie above 0, so KEPT would become 45 if the move still reached it.
  MoveFuncAddr(0, 5);
  EXPECT_EQ(Kept->EntryAddr, 40);
  EXPECT_EQ(Next->EntryAddr, 55);
  Kept->EntryAddr = 41;
  EXPECT_EQ(Kept->EntryAddr, 41);
  EXPECT_EQ(Next->EntryAddr, 55);
  delete Kept;
  InitSymbols();
  ModuleEntry* Fresh = NewSym(new ModuleEntry(AddName("FRESH")));
  // A new level starts at -1 and does not pick up an address left by KEPT or NEXT.
  EXPECT_EQ(Fresh->EntryAddr, -1);
}

TEST_F(SymbolTest, UnusedFunctionCodeIsRemovedWithStepF) {
  for (bool StepF : {false, true}) {
    SCOPED_TRACE(StepF);
    // Gives each round empty code and symbol tables. The pair fits between the framework's own
    // SetUp and TearDown, and the setting below must follow it because SetUp resets the settings.
    TearDown();
    SetUp();
    Settings.OptimizeSteps = StepF ? 0x1 : 0;
    GenOPC(OP_ENTER0);  // stands for the module's code
    auto* F = NewSym(new FuncEntry(AddName("F"), NewType<FuncDesc>(), 0));
    Insert(Current, F);
    F->EntryAddr = static_cast<int32_t>(CodeEnd());
    GenOPC(OP_ENTER0);
    GenOPC(OP_RET0);
    F->CodeSize = 2;
    GenOPC(OP_RET0);
    CheckProgram();
    // The code is one word for the module, two for F at addresses 1 and 2, and one more for the
    // module. F is never called, so removing its two words leaves 2 of 4.
    EXPECT_EQ(CodeEnd(), StepF ? 2u : 4u);
    EXPECT_EQ((F->Flags & SF_CODE_REMOVED) != 0, StepF);
  }
}

TEST_F(SymbolTest, ParameterOffsetsPerTarget) {
  // FUNCTION f(a: INTEGER; VAR s: STRING; b: CHAR[]): INTEGER, parameters entered last first.
  for (const TargetDesc* T : {&TGT_V560, &TGT_NG}) {
    SCOPED_TRACE(T->Name);
    Settings.CurrentTarget = T;
    auto* Sig = NewType<FuncDesc>();
    auto* A = NewSym(new ValParamEntry(AddName("A"), IntType));
    auto* S = NewSym(new RefParamEntry(AddName("S"), StringType));
    auto* B = NewSym(new ValParamEntry(AddName("B"), NewType<OpenArrayDesc>(CharType)));
    Sig->Params = {A, S, B};
    Sig->SetResult(IntType);
    auto* F = NewSym(new FuncEntry(AddName(std::string("F") + T->Name), Sig, 0));
    F->AssignParamOffsets();
    bool V560 = T == &TGT_V560;
    // Offsets run away from the frame in opposite directions. On V560, B takes -3 and -2, followed
    // by S at -4, A at -5 and the result at -6; on the other target B takes 2 and 3, then come 4,
    // 5 and 6.
    EXPECT_EQ(B->Address, V560 ? -3 : 2);  // two words: address and count
    EXPECT_EQ(S->Address, V560 ? -4 : 4);
    EXPECT_EQ(A->Address, V560 ? -5 : 5);
    EXPECT_EQ(F->ResultOffset, V560 ? -6 : 6);
    EXPECT_EQ(FindLocal(F, AddName("S")), S);
    EXPECT_EQ(Sig->ParamWords(), 4u);

    // The named result is a second way to reach the result slot, so it has the same offset. It is
    // declared among the parameters, which is why the name A is refused below.
    F->DeclareNamedResult(AddName("R"));
    ASSERT_NE(F->NamedResult, nullptr);
    EXPECT_TRUE(F->NamedResult->IsValParam());
    EXPECT_EQ(static_cast<MemDataEntry*>(F->NamedResult)->Address, F->ResultOffset);
    EXPECT_EQ(ErrorOf([&] { F->DeclareNamedResult(AddName("A")); }), 2);  // Error 21
  }
  Settings.CurrentTarget = &TGT_V560;
}

// ----- type descriptors -------------------------------------------------------------------

class TypeTest : public SymbolTest {
 protected:
  RecordDesc* Record(std::initializer_list<TypeDesc*> Members) {
    auto* R = NewType<RecordDesc>();
    int I = 0;
    for (TypeDesc* T : Members)
      R->AddMember(NewSym(new VarEntry(AddName("F" + std::to_string(I++)), T, vsStatic)));
    // Set only after the last member is in: asking an incomplete record for its size is an error.
    R->Complete = true;
    return R;
  }
};

TEST_F(TypeTest, Sizes) {
  // The string sizes fit one word plus n + 1 bytes rounded up to whole words: STRING(3) gives 1 +
  // 1 = 2, STRING(4) gives 1 + 2 = 3, STRING(255) gives 1 + 64 = 65. As a parameter, each type
  // listed takes one word whatever its size.
  struct { const char* What; TypeDesc* T; uint32_t Size, Ref, Val; } Cases[] = {
      {"INTEGER", IntType, 1, 1, 1},
      {"FLOAT", FloatType, 1, 1, 1},
      {"POINTER", PointerType, 1, 1, 1},
      {"STRING(0)", GetStringType(0), 2, 1, 1},
      {"STRING(3)", GetStringType(3), 2, 1, 1},
      {"STRING(4)", GetStringType(4), 3, 1, 1},
      {"STRING(255)", GetStringType(255), 65, 1, 1},
      {"INTEGER[3][4]", NewType<ArrayDesc>(NewType<ArrayDesc>(IntType, 4u), 3u), 12, 1, 1},
      {"STRING(10)[2]", NewType<ArrayDesc>(GetStringType(10), 2u), 8, 1, 1},
      {"RECORD INTEGER, STRING(3)", Record({IntType, GetStringType(3)}), 3, 1, 1},
      {"alias of STRING(10)", NewType<UserDesc>(GetStringType(10)), 4, 1, 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(C.T->SizeOf(), C.Size);
    EXPECT_EQ(C.T->SizeAsRefParam(), C.Ref);
    EXPECT_EQ(C.T->SizeAsValParam(), C.Val);
  }
  auto* Open = NewType<OpenArrayDesc>(IntType);
  EXPECT_EQ(Open->SizeAsRefParam(), 2u);
  EXPECT_EQ(Open->SizeAsValParam(), 2u);
  EXPECT_EQ(GetStringType(7), GetStringType(7));  // shared by length
  // The lengths add up, but not beyond 255: 200 + 100 is cut, 2 + 3 gives 5. Comparing pointers
  // works because string types are shared by length.
  EXPECT_EQ(ConcatType(GetStringType(200), GetStringType(100)), GetStringType(255));
  EXPECT_EQ(ConcatType(GetStringType(2), GetStringType(3)), GetStringType(5));
}

TEST_F(TypeTest, IncompleteTypesHaveNoSize) {
  // A null target stands for a type named but not yet defined; the record below is incomplete
  // because Complete is never set.
  auto* Forward = NewType<UserDesc>(nullptr);
  auto* R = NewType<RecordDesc>();
  EXPECT_EQ(ErrorOf([&] { Forward->SizeOf(); }), 2);  // Error 101
  EXPECT_EQ(ErrorOf([&] { R->SizeOf(); }), 2);
  EXPECT_EQ(ErrorOf([&] { Resolve(Forward); }), 2);
}

TEST_F(TypeTest, RecordMembersFollowEachOther) {
  RecordDesc* R = Record({IntType, GetStringType(5), CharType});
  ASSERT_EQ(R->MemberList.size(), 3u);
  EXPECT_EQ(R->MemberList[0]->Address, 0);
  EXPECT_EQ(R->MemberList[1]->Address, 1);
  // STRING(5) takes three words, 1 to 3, so the CHAR follows at 4.
  EXPECT_EQ(R->MemberList[2]->Address, 4);
  EXPECT_EQ(R->FindMember(AddName("F1")), R->MemberList[1]);
}

TEST_F(TypeTest, CompatibilityGrades) {
  RecordDesc* RecA = Record({IntType});
  RecordDesc* RecB = Record({IntType});
  auto* NamedA = NewType<UserDesc>(RecA);       // TYPE A = RECORD ... END
  auto* NamedB = NewType<UserDesc>(NamedA);     // TYPE B = A
  auto* MyInt = NewType<UserDesc>(IntType);     // TYPE MyInt = INTEGER
  auto* PtrInt = NewType<PtrDesc>(IntType);
  auto* PtrInt2 = NewType<PtrDesc>(IntType);
  auto* PtrRecA = NewType<PtrDesc>(RecA);
  auto* PtrRecB = NewType<PtrDesc>(RecB);
  auto* PtrStr5 = NewType<PtrDesc>(GetStringType(5));
  auto* PtrStr6 = NewType<PtrDesc>(GetStringType(6));
  // Grade 3 is the identical descriptor, 2 a match between different descriptors, 1 the same
  // record reached through type names, 0 no match. Records go by identity, not layout. Strings of
  // different lengths match with grade 2, but pointers to them do not match at all.
  struct { const char* What; TypeDesc* L; TypeDesc* R; int Grade; } Cases[] = {
      {"same type", IntType, IntType, 3},
      {"same record", RecA, RecA, 3},
      {"alias of an elementary type", MyInt, IntType, 2},
      {"elementary and its alias", IntType, MyInt, 2},
      {"INTEGER and CHAR", IntType, CharType, 0},
      {"INTEGER and FLOAT", IntType, FloatType, 0},
      {"BOOLEAN and INTEGER", BoolType, IntType, 0},
      {"strings of other lengths", GetStringType(10), GetStringType(5), 2},
      {"string and CHAR", StringType, CharType, 0},
      {"pointer to void and any pointer", PointerType, PtrRecA, 2},
      {"any pointer and pointer to void", PtrRecA, PointerType, 2},
      {"two pointers to INTEGER", PtrInt, PtrInt2, 2},
      {"pointers to different records", PtrRecA, PtrRecB, 0},
      {"pointers to strings of other lengths", PtrStr5, PtrStr6, 0},
      {"two names of one record", NamedB, NamedA, 1},
      {"a name and its record", NamedA, RecA, 1},
      {"records of the same layout", RecA, RecB, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(Compat(C.L, C.R), C.Grade);
  }
}

TEST_F(TypeTest, FunctionTypes) {
  // Builds a signature; Var turns all its parameters into reference parameters, and a null Result
  // leaves the function without one.
  auto Sig = [&](std::initializer_list<std::pair<const char*, TypeDesc*>> Params, TypeDesc* Result, bool Var = false) {
    auto* F = NewType<FuncDesc>();
    for (auto [Name, T] : Params)
      F->Params.push_back(Var ? static_cast<DataEntry*>(NewSym(new RefParamEntry(AddName(Name), T)))
                              : static_cast<DataEntry*>(NewSym(new ValParamEntry(AddName(Name), T))));
    if (Result) F->SetResult(Result);
    return F;
  };
  // F1 is the reference, and each of the others departs from it in one respect: F2 in parameter
  // names, F3 in their number, F4 in the missing result, F5 in passing by reference.
  FuncDesc* F1 = Sig({{"A", IntType}, {"B", NewType<OpenArrayDesc>(CharType)}}, IntType);
  FuncDesc* F2 = Sig({{"X", IntType}, {"Y", NewType<OpenArrayDesc>(CharType)}}, IntType);
  FuncDesc* F3 = Sig({{"A", IntType}}, IntType);
  FuncDesc* F4 = Sig({{"A", IntType}, {"B", NewType<OpenArrayDesc>(CharType)}}, nullptr);
  FuncDesc* F5 = Sig({{"A", IntType}, {"B", NewType<OpenArrayDesc>(CharType)}}, IntType, true);
  EXPECT_TRUE(FuncTypeEqual(F1, F2, false));
  EXPECT_FALSE(FuncTypeEqual(F1, F2, true));  // names differ
  EXPECT_FALSE(FuncTypeEqual(F1, F3, false));
  EXPECT_FALSE(FuncTypeEqual(F1, F4, false));
  EXPECT_FALSE(FuncTypeEqual(F1, F5, false));  // reference parameters
  // Pointer compatibility ignores parameter names, as FuncTypeEqual does when its last argument is
  // false.
  EXPECT_EQ(Compat(F1->PointerType(), F2->PointerType()), 2);
  EXPECT_EQ(Compat(F1->PointerType(), F3->PointerType()), 0);
  // Repeated calls return the same descriptor, so pointer types of one signature can be compared
  // by address.
  EXPECT_EQ(F1->PointerType(), F1->PointerType());
  EXPECT_TRUE(IsFuncPtr(F1->PointerType()));
  EXPECT_EQ(F1->ParamWords(), 3u);  // one INTEGER and an open array of two words
}

}  // namespace
}  // namespace tlc::test
