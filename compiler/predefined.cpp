// The predefined names: basic types, constants, command-line constants, built-ins.
#include "compiler/predefined.h"

#include "compiler/builtins.h"
#include "compiler/check.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/symtab.h"
#include "compiler/types.h"

namespace tlc {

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
        auto* S = NewSym(new ConstStringEntry(AddName(C.Name), GetStringType(static_cast<uint32_t>(C.Text.size()))));
        S->Text = C.Text;
        S->Flags |= SF_NOREF;
        Insert(InternalModule, S);
        break;
      }
      default: InternalError();
    }
  }
  CmdLineConsts.clear();
  InitStdFuncs();
}

void DonePredefined() { DoneStdFuncs(); }

}  // namespace tlc
