// The predefined names: basic types, constants, command-line constants, built-ins.
#include "compiler/predefined.h"

#include <algorithm>
#include <vector>

#include "compiler/builtins.h"
#include "compiler/check.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/predefnames.h"
#include "compiler/symtab.h"
#include "compiler/types.h"

namespace tlc {

namespace {

// Where the predefined level's entries come from, for the texts of Error 21.
enum class Origin { Language, CommandLine, Driver };
Origin Inserting = Origin::Language;           // of the entry being inserted
std::vector<const SymEntry*> CommandLineNames;  // the entries given on the command line

bool FromCommandLine(const SymEntry* E) {
  return std::find(CommandLineNames.begin(), CommandLineNames.end(), E) != CommandLineNames.end();
}

void PredefType(const char* Name, TypeDesc* T) {
  InsertType(InternalModule, NewSym(new TypeEntry(AddName(Name), T)));
}

template <class E>
void PredefConst(const std::string& Name, TypeDesc* T, uint32_t V) {
  auto* C = NewSym(new E(AddName(Name), T));
  C->Value = V;
  C->Flags |= SF_NOREF;  // never reported as unused
  Insert(InternalModule, C);
  if (Inserting == Origin::CommandLine) CommandLineNames.push_back(C);
}

}  // namespace

void InitPredefined() {
  TLC_CHECK(InternalModule == nullptr, "predefined");
  VersionGiven = false;
  InternalModule = NewSym(new ModuleEntry(AddName("")));
  InternalModule->Open();
  TypeDesc* const Basic[] = {IntType, CharType, BoolType, FloatType, StringType, PointerType};
  for (const PredefName& N : LanguageNames()) {
    switch (N.Kind) {
      case PredefKind::Type: PredefType(N.Name, Basic[N.Value]); break;
      case PredefKind::BoolConst: PredefConst<ConstBoolEntry>(N.Name, BoolType, N.Value); break;
      case PredefKind::IntConst: PredefConst<ConstIntEntry>(N.Name, IntType, N.Value); break;
      case PredefKind::PtrConst: PredefConst<ConstPtrEntry>(N.Name, PointerType, N.Value); break;
      case PredefKind::FloatConst: PredefConst<ConstFloatEntry>(N.Name, FloatType, N.Value); break;
    }
  }
  CommandLineNames.clear();
  for (const CmdLineConst& C : CmdLineConsts) {
    Inserting = C.Given ? Origin::CommandLine : Origin::Driver;
    switch (C.Kind) {
      case 0: PredefConst<ConstBoolEntry>(C.Name, BoolType, static_cast<uint32_t>(C.Value)); break;
      case 1: PredefConst<ConstIntEntry>(C.Name, IntType, static_cast<uint32_t>(C.Value)); break;
      case 2: {
        // A text longer than any string type would be cut without a word; it is refused
        // like every other string constant that does not fit.
        if (C.Text.size() > TARGET_MAXSTRLEN) CommandLineError(67);
        auto* S = NewSym(new ConstStringEntry(AddName(C.Name), GetStringType(static_cast<uint32_t>(C.Text.size()))));
        S->Text = C.Text;
        S->Flags |= SF_NOREF;
        Insert(InternalModule, S);
        if (Inserting == Origin::CommandLine) CommandLineNames.push_back(S);
        break;
      }
      default: InternalError();
    }
  }
  Inserting = Origin::Language;
  CmdLineConsts.clear();
  InitStdFuncs();
}

void DonePredefined() {
  CommandLineNames.clear();
  Inserting = Origin::Language;
  DoneStdFuncs();
}

void DuplicateIdentifier(const std::string& Name, const SymEntry* Old) {
  // The source's names are inserted once the predefined level is complete.
  const bool Predefining = InternalModule && Current == InternalModule && !ProgramModule;
  const bool OldGiven = FromCommandLine(Old);
  const bool OldPredefined = !OldGiven && InternalModule && Old->Owner == InternalModule && Old->Line == 0;
  if (Predefining) {
    // A constant of the command line given twice, or one that clashes with a name of the
    // language or the driver (whichever of the two came first).
    if (Inserting == Origin::CommandLine && OldGiven) DuplicateError(DuplicateOf::CommandLine, Name.c_str(), true);
    if (Inserting == Origin::CommandLine || OldGiven)
      DuplicateError(DuplicateOf::PredefinedOnCommandLine, Name.c_str(), true);
  }
  if (OldGiven) DuplicateError(DuplicateOf::CommandLine, Name.c_str());
  if (OldPredefined) DuplicateError(DuplicateOf::Predefined, Name.c_str());
  Error(21, Name.c_str(), DeclFileName(Old).c_str(), Old->Line);
}

}  // namespace tlc
