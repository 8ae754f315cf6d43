// Predefined names and the CONFIG statement.
#include "compiler/Predefined.h"

#include "compiler/Builtins.h"
#include "compiler/Check.h"
#include "compiler/Expression.h"
#include "compiler/Keywords.h"
#include "compiler/Messages.h"
#include "compiler/NamePool.h"
#include "compiler/Scanner.h"
#include "compiler/Settings.h"
#include "compiler/SymTab.h"
#include "compiler/Types.h"
#include "compiler/segments.h"

namespace tlc {

bool VersionGiven = false;

namespace {

void PredefType(const char* Name, TypeDesc* T) {
  InsertType(InternalModule, NewSym(new TypeEntry(AddName(Name), T)));
}

template <class E>
void PredefConst(const std::string& Name, TypeDesc* T, uint32_t V) {
  auto* C = NewSym(new E(AddName(Name), T));
  C->Value = V;
  C->Flags |= SF_NOREF;  // never reported as unused
  Insert(InternalModule, C);
}

}  // namespace

// Must run with InternalModule still null. The types come first because the constants refer to
// them, and InitStdFuncs comes last: it inserts into Current, so it relies on the scope opened
// here.
void InitPredefined() {
  TLC_CHECK(InternalModule == nullptr, "predefined");
  VersionGiven = false;
  InternalModule = NewSym(new ModuleEntry(AddName("")));
  InternalModule->Open();
  PredefType("INTEGER", IntType);
  PredefType("CHAR", CharType);
  PredefType("BOOLEAN", BoolType);
  PredefType("FLOAT", FloatType);
  PredefType("STRING", StringType);
  PredefType("POINTER", PointerType);
  PredefConst<ConstBoolEntry>("TRUE", BoolType, 1);
  PredefConst<ConstBoolEntry>("FALSE", BoolType, 0);
  PredefConst<ConstIntEntry>("MAXINT", IntType, 2147483647u);
  // Values are stored as raw 32-bit words: 0x80000000 read as a signed integer is -2147483648, and
  // the FLOAT constants below are the bits of IEEE singles, 0x40490FDB being about 3.1415927.
  PredefConst<ConstIntEntry>("MININT", IntType, 0x80000000u);
  PredefConst<ConstPtrEntry>("NIL", PointerType, 0);
  PredefConst<ConstFloatEntry>("PI", FloatType, 0x40490FDBu);
  PredefConst<ConstFloatEntry>("E", FloatType, 0x402DF854u);
  for (const CmdLineConst& C : CmdLineConsts) {
    switch (C.Kind) {
      case 0: PredefConst<ConstBoolEntry>(C.Name, BoolType, static_cast<uint32_t>(C.Value)); break;
      case 1: PredefConst<ConstIntEntry>(C.Name, IntType, static_cast<uint32_t>(C.Value)); break;
      case 2: {
        // A text longer than any string type would be cut without a word; it is refused
        // like every other string constant that does not fit.
        if (C.Text.size() > TARGET_MAXSTRLEN) Error(67);
        // The type is made to fit the text, so a text of 5 characters gets a string type of length
        // 5.
        auto* S = NewSym(new ConstStringEntry(AddName(C.Name), GetStringType(static_cast<uint32_t>(C.Text.size()))));
        S->Text = C.Text;
        S->Flags |= SF_NOREF;
        Insert(InternalModule, S);
        break;
      }
      default: InternalError();
    }
  }
  // The list is used up here, so a later InitPredefined does not declare the same constants again.
  CmdLineConsts.clear();
  InitStdFuncs();
}

void DonePredefined() { DoneStdFuncs(); }

namespace {

// The value of a setting: a constant of the wanted kind.
uint32_t ConstValue(bool Boolean) {
  TExprDesc ED;
  Expression(ED);
  if (!ED.IsConst) Error(31);
  if (Boolean) {
    if (!ED.BaseType->IsBoolean()) Error(34);
  } else if (!ED.BaseType->IsInteger()) {
    Error(25);
  }
  return ED.Value;
}

// Range errors point at the value.
uint32_t ValLine = 0, ValCol = 0;

// Both bounds are allowed: with 512 to 16384, 512 passes and 511 is refused. The position is set
// back first because reading the expression has already moved the scanner past the value.
void CheckRange(int32_t V, int32_t Lo, int32_t Hi) {
  if (V < Lo || V > Hi) {
    SetTokenPos(ValLine, ValCol);
    Error(41);
  }
}

}  // namespace

void ConfigStatement(uint8_t SepToken, unsigned SepErr) {
  if (Tok != TOK_IDENT) Error(7);
  auto Key = ConfigKeyTable.Lookup(TokIdent);
  if (!Key) Error(14);
  NextToken();
  Expect(SepToken, SepErr);
  ValLine = TokLine;
  ValCol = TokCol;
  // Splits the keys by value type: the boolean one is finished here, the integer ones go on to the
  // shared read below. A new integer key needs a case in both switches, or the second takes it for
  // CFG_VERSION.
  switch (*Key) {
    case CFG_RESTARTONERROR: Settings.RestartOnError = ConstValue(true) != 0; return;
    case CFG_STACKSIZE:
    case CFG_SIGSTACKSIZE:
    case CFG_HEAPSIZE:
    case CFG_VERSION: break;
    default: InternalErrorMsg("config", "ConfigStatement: Unknown token");
  }
  int32_t V = static_cast<int32_t>(ConstValue(false));
  switch (*Key) {
    case CFG_STACKSIZE: CheckRange(V, 512, 16384); Settings.MainStackSize = static_cast<uint32_t>(V); break;
    case CFG_SIGSTACKSIZE: CheckRange(V, 512, 16384); Settings.SigStackSize = static_cast<uint32_t>(V); break;
    case CFG_HEAPSIZE:
      // Zero is accepted outside the range: 0 and 512 pass, 511 is an error.
      if (V != 0) CheckRange(V, 512, 131072);
      Settings.HeapSize = static_cast<uint32_t>(V);
      break;
    default:
      // Noted before the comparison: it records that a version was stated at all, and ParseProgram
      // gives warning 17 when it was not.
      VersionGiven = true;
      if (static_cast<uint32_t>(V) != TLX_VERSION_WORD) {
        SetTokenPos(ValLine, ValCol);
        Error(86);
      }
      break;
  }
}

// Needs at least one setting, since ConfigStatement refuses anything but an identifier; after each
// ";" another identifier continues the section and any other token ends it.
void ConfigSection() {
  do {
    ConfigStatement(TOK_EQ, 15);
    ExpectSemicolon();
  } while (Tok == TOK_IDENT);
}

void PragmaSetting() { ConfigStatement(TOK_COMMA, 42); }

}  // namespace tlc
