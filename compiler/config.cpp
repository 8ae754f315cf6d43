// The CONFIG statement and #PRAGMA: the run-time parameters of the controller program
// (stack sizes, heap size, restart behaviour) and the executable format version the program
// was written for.
#include "compiler/config.h"

#include "compiler/expression.h"
#include "compiler/keywords.h"
#include "compiler/messages.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"
#include "compiler/types.h"
#include "compiler/segments.h"

namespace tlc {

bool VersionGiven = false;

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
      if (V != 0) CheckRange(V, 512, 131072);
      Settings.HeapSize = static_cast<uint32_t>(V);
      break;
    default:
      VersionGiven = true;
      if (static_cast<uint32_t>(V) != TLX_VERSION_WORD) {
        SetTokenPos(ValLine, ValCol);
        Error(86);
      }
      break;
  }
}

void ConfigSection() {
  do {
    ConfigStatement(TOK_EQ, 15);
    ExpectSemicolon();
  } while (Tok == TOK_IDENT);
}

void PragmaSetting() { ConfigStatement(TOK_COMMA, 42); }

}  // namespace tlc
