// Program structure: PROGRAM, MODULE, the declaration part, INCLUDE, PACK, ATTRIBUTE.
#include "compiler/parser.h"

#include <algorithm>

#include "compiler/declarations.h"
#include "compiler/expression.h"
#include "compiler/statements.h"
#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/loops.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/signals.h"
#include "compiler/FilePoolTable.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/predefined.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/types.h"

namespace tlc {

namespace {

// Host file names use "/"; sources written on Windows may use "\".
std::string HostName(std::string Name) {
  std::replace(Name.begin(), Name.end(), '\\', '/');
  return Name;
}

// INCLUDE "file" [FROM "package"] ";" (BIND is the same statement)
void IncludeStatement() {
  NextToken();
  if (Tok != TOK_STRCONST) Error(54);
  std::string Name = HostName(TokStr);
  uint32_t Line = TokLine, Col = TokCol;
  NextToken();
  if (Tok == TOK_FROM) {
    NextToken();
    if (Tok != TOK_STRCONST) Error(55);
    std::string Package = HostName(TokStr);
    NextToken();
    if (Tok != TOK_SEMI) Error(8);
    OpenPackageModule(Name, Package, Line, Col);
    return;
  }
  // The include is opened before the token behind the ";" is read, so that the includer
  // stays open while the include is read: a file that includes itself, directly or through
  // others, then hits the nesting limit instead of being read again and again.
  if (Tok != TOK_SEMI) Error(8);
  OpenIncludeFile(Name, Line, Col);
}

// PACK "file" {"," "file"} ";"
void PackStatement() {
  do {
    NextToken();
    if (Tok != TOK_STRCONST) Error(54);
    FilePool.AddFile(AddName(HostName(TokStr)), -1);
    NextToken();
  } while (Tok == TOK_COMMA);
  ExpectSemicolon();
}

void ApplyAttribute(SymEntry* E, int32_t A) {
  uint32_t Bits = 0;
  if (E->IsFunc()) {
    if (static_cast<FuncEntry*>(E)->FuncNo < 0) Error(69);
    switch (A) {
      case ATTR_NOREF: Bits = SF_F_NOREF; break;
      case ATTR_NORETURN: Bits = SF_NORETURN; break;
      case ATTR_STROPT: Bits = SF_STROPT; break;
      default: Error(68);
    }
  } else if (E->IsData()) {
    bool RefNotConst = E->IsRefParam() && !E->IsConst();
    switch (A) {
      case ATTR_NOCONST: if (!E->IsValParam()) Error(68); Bits = SF_NOCONST; break;
      case ATTR_NOREF: Bits = SF_NOREF; break;
      case ATTR_INPUT: if (!E->IsParam()) Error(68); Bits = SF_INPUT; break;
      case ATTR_OUTPUT: if (!RefNotConst) Error(68); Bits = SF_OUTPUT; break;
      case ATTR_INOUT: if (!RefNotConst) Error(68); Bits = SF_INPUT | SF_OUTPUT; break;
      default: Error(68);
    }
  } else {
    Error(69);
  }
  if (!Settings.IgnoreAttributes) E->Flags |= Bits;
}

// ATTRIBUTE name ":" attribute {["," ] attribute} ";" {name ":" ...}
void AttributeStatement() {
  NextToken();
  if (Tok != TOK_IDENT) Error(7);
  while (Tok == TOK_IDENT) {
    SymEntry* E = Find(AddName(TokIdent));
    if (!E) Error(14);
    NextToken();
    if (E->IsFunc() && Tok == TOK_DOT) {
      NextToken();
      if (Tok != TOK_IDENT) Error(7);
      E = FindLocal(static_cast<LexLevelEntry*>(E), AddName(TokIdent));
      if (!E) Error(14);
      NextToken();
    }
    Expect(TOK_COLON, 11);
    for (;;) {
      if (Tok != TOK_IDENT) Error(7);
      auto A = AttributeTable.Lookup(TokIdent);
      if (!A) Error(14);
      ApplyAttribute(E, *A);
      NextToken();
      if (Tok == TOK_COMMA) {
        NextToken();
        continue;
      }
      if (Tok == TOK_IDENT) continue;
      break;
    }
    ExpectSemicolon();
  }
}

void ParseModule();
void ParseFunction();

// The declaration part of a module, up to BEGIN or END.
void ModuleDeclarations(LexLevelEntry* Module) {
  for (;;) {
    switch (Tok) {
      case TOK_ATTRIBUTE: AttributeStatement(); break;
      case TOK_BIND:
      case TOK_INCLUDE: IncludeStatement(); break;
      case TOK_CONFIG: NextToken(); ConfigSection(); break;
      case TOK_CONST: NextToken(); ConstDeclaration(); break;
      case TOK_FUNCTION: ParseFunction(); break;
      case TOK_MODULE: ParseModule(); NextToken(); break;
      case TOK_PACK: PackStatement(); break;
      case TOK_PRIVATE: Module->PrivateMode = true; NextToken(); break;
      case TOK_PUBLIC: Module->PrivateMode = false; NextToken(); break;
      case TOK_RAMPERSISTENT: NextToken(); VarDeclaration(vsRamPersistent); break;
      case TOK_ROMPERSISTENT: NextToken(); VarDeclaration(vsRomPersistent); break;
      case TOK_STATIC:
      case TOK_VAR: NextToken(); VarDeclaration(vsStatic); break;
      case TOK_TYPE: NextToken(); TypeSection(); break;
      case TOK_BEGIN:
      case TOK_END: return;
      default: Error(9);
    }
  }
}

// BEGIN statements END of a module: its init code (the program's main code).
void ModuleBody(ModuleEntry* M) {
  // The module's code has a frame of its own for the temporaries of its statements.
  FrameDesc Saved = *CurrentFrame;
  *CurrentFrame = FrameDesc();
  M->EntryAddr = static_cast<int32_t>(CodeEnd());
  GenOPCInt(OP_ENTER, 0);
  if (M == ProgramModule) CallModuleInits();
  NextToken();
  Unreachable = false;
  StatementList();
  GenOPCInt(OP_ENTER, CurrentFrame->GetSize(), static_cast<uint32_t>(M->EntryAddr));
  if (M == ProgramModule)
    GenOPC(OP_HALT);
  else
    GenOPCInt(OP_RET, 0);
  M->CodeSize = CodeEnd() - static_cast<uint32_t>(M->EntryAddr);
  *CurrentFrame = Saved;
}

// PROGRAM or MODULE name ";" declarations [BEGIN statements] END "."
void ParseModule() {
  NextToken();
  if (Tok != TOK_IDENT) Error(7);
  auto* M = NewSym(new ModuleEntry(AddName(TokIdent)));
  if (!ProgramModule) ProgramModule = M;
  Insert(Current, M);
  M->Open();
  NextToken();
  ExpectSemicolon();
  ModuleDeclarations(M);
  if (Tok == TOK_BEGIN) {
    ModuleBody(M);
  } else if (M == ProgramModule) {
    Error(9);
  }
  CheckLevel(M);
  M->Close();
  NextToken();
  if (Tok != TOK_DOT) Error(12);
}


// A constant integer from Low to High (Errors 31, 25, 41).
int32_t ConstantNumber(int32_t Low, int32_t High) {
  uint32_t Line = TokLine, Col = TokCol;
  TExprDesc ED;
  uint32_t Start = CodeEnd();
  Expression(ED);
  if (CodeEnd() > Start) DeleteCode(Start, CodeEnd() - Start);
  SetTokenPos(Line, Col);
  if (!ED.IsConst) Error(31);
  if (!ED.BaseType->IsInteger()) Error(25);
  int32_t N = static_cast<int32_t>(ED.Value);
  if (N < Low || N > High) Error(41);
  return N;
}

// Copies of the value parameters that are passed by address (strings, arrays, records) into
// frame variables of the function, so that the callee may change them.
void CopyValueParams(FuncEntry* F) {
  for (DataEntry* P : static_cast<FuncDesc*>(F->TDesc)->Params) {
    if (!P->IsValParam()) continue;
    auto* M = static_cast<MemDataEntry*>(P);
    TypeDesc* T = Resolve(P->TDesc);
    if (T->IsOpenArray()) {
      // The controller copies the elements (highest index + 1 of them) into the frame and
      // points the parameter's address word at the copy.
      GenOPCAdr(OP_EALOAD_FP, M->Address);
      GenOPCInt(OP_ARRAYCPY, static_cast<int32_t>(Resolve(static_cast<OpenArrayDesc*>(T)->EType)->SizeOf()));
      continue;
    }
    if (!T->IsString() && !T->IsStructured()) continue;
    int32_t Var = CurrentFrame->AllocVar(static_cast<int32_t>(T->SizeOf()));
    GenOPCAdr(OP_EALOAD_FP, Var);
    GenOPCAdr(OP_A32LOAD + MODE_FP, M->Address);
    if (T->IsString())
      GenOPCInt(OP_STRCPY, static_cast<int32_t>(static_cast<StringDesc*>(T)->Len));
    else
      GenOPCInt(OP_MEMCPY, static_cast<int32_t>(T->SizeOf()));
    M->Address = Var;
  }
}

// The declaration part of a function body, up to BEGIN.
void FunctionDeclarations() {
  for (;;) {
    switch (Tok) {
      case TOK_ATTRIBUTE: AttributeStatement(); break;
      case TOK_CONST: NextToken(); ConstDeclaration(); break;
      case TOK_RAMPERSISTENT: NextToken(); VarDeclaration(vsRamPersistent); break;
      case TOK_ROMPERSISTENT: NextToken(); VarDeclaration(vsRomPersistent); break;
      case TOK_STATIC: NextToken(); VarDeclaration(vsStatic); break;
      case TOK_VAR: NextToken(); VarDeclaration(vsStack); break;
      case TOK_TYPE: NextToken(); TypeSection(); break;
      case TOK_BEGIN: return;
      default: Error(9);
    }
  }
}

// Closes a function body that a stopped compilation left open, so that its frame and level go
// back to the enclosing ones.
struct OpenBodyGuard {
  FuncEntry* F;
  FunctionContext* Outer;
  bool Closed = false;
  ~OpenBodyGuard() {
    if (Closed) return;
    CurrentFunc = Outer;
    F->CloseBody();
  }
};

// The body of F after its heading: declarations, statements and the code around them.
void FunctionBody(FuncEntry* F) {
  F->OpenBody();
  OpenBodyGuard Guard{F, CurrentFunc};
  if (F->Flags & SF_FORWARD) {
    F->Flags &= ~static_cast<uint32_t>(SF_FORWARD);
    ResolveForwardFunction(F->EntryAddr, static_cast<int32_t>(CodeEnd()));
  }
  F->EntryAddr = static_cast<int32_t>(CodeEnd());
  GenOPCInt(OP_ENTER, 0);
  FunctionContext Ctx;
  Ctx.Func = F;
  FunctionContext* Outer = CurrentFunc;
  CurrentFunc = &Ctx;
  CopyValueParams(F);
  FunctionDeclarations();
  NextToken();
  Unreachable = false;
  StatementList();
  ResolvePlacements(Ctx);
  GenOPCInt(OP_ENTER, CurrentFrame->GetSize(), static_cast<uint32_t>(F->EntryAddr));
  auto* Sig = static_cast<FuncDesc*>(F->TDesc);
  TypeDesc* RT = Sig->Result ? Resolve(Sig->Result) : nullptr;
  ForwardResolver SkipStore;
  if (RT) {
    bool Missing = F->HasNamedRes() ? !(F->NamedResult->Flags & SF_WRITTEN) : !Unreachable;
    if (Missing) {
      if (F->Flags & SF_INLINE) Error(106);
      Warning(11);
      if (RT->IsPointer()) SkipStore.AddPending(OP_JMP);
    }
  }
  Ctx.Returns.Resolve(static_cast<int32_t>(CodeEnd()));
  if (RT && !F->HasNamedRes()) {
    if (IsScalar(RT))
      GenOPCAdr(StoreBase(RT) + MODE_FP, F->ResultOffset);
    else if (RT->IsString())
      GenOPCInt(OP_STRCPY, static_cast<int32_t>(static_cast<StringDesc*>(RT)->Len));
    else
      GenOPCInt(OP_MEMCPY, static_cast<int32_t>(RT->SizeOf()));
  }
  SkipStore.Resolve(static_cast<int32_t>(CodeEnd()));
  if (Settings.OptimizeSteps & 0x400) {
    // Null initialisations that no run can see: the pointer is never used, or every path to a
    // read stores into it first. A write that merely comes first in the text is not enough:
    // a loop or an IF may reach a later read without passing it. Nor is a pointer that is
    // only written unused: an OUTPUT reference parameter hands its start to the callee.
    for (auto It = F->FrameInits.rbegin(); It != F->FrameInits.rend(); ++It) {
      VarEntry* V = *It;
      if (V->InitAddr >= 0 && (V->WrittenFirst || !(V->Flags & (SF_READ | SF_WRITTEN)))) {
        DeleteCode(static_cast<uint32_t>(V->InitAddr), OpSize(OP_A32NULL));
        V->InitAddr = -1;
      }
    }
  }
  GenOPCInt(OP_RET, static_cast<int32_t>(Sig->ParamWords()));
  F->CodeSize = CodeEnd() - static_cast<uint32_t>(F->EntryAddr);
  CurrentFunc = Outer;
  CheckLevel(F);
  Guard.Closed = true;
  F->CloseBody();
  NextToken();
  ExpectSemicolon();
}

// FUNCTION name signature [IN name] ";" (FORWARD | EXTERNAL n | [SIGNAL n ";" | INLINE ";"] body)
void ParseFunction() {
  NextToken();
  if (Tok != TOK_IDENT) Error(7);
  uint32_t Name = AddName(TokIdent);
  uint32_t Line = TokLine;
  NextToken();
  FuncDesc* Sig = ParseSignature();
  FuncEntry* F;
  SymEntry* Old = FindLocal(Current, Name);
  if (!Old) {
    F = NewSym(new FuncEntry(Name, Sig, 0));
    F->Line = Line;
    Insert(Current, F);
    F->AssignParamOffsets();
  } else if (Old->IsFunc() && (Old->Flags & SF_FORWARD) && static_cast<FuncEntry*>(Old)->FuncNo == 0) {
    F = static_cast<FuncEntry*>(Old);
    if (!FuncTypeEqual(static_cast<FuncDesc*>(F->TDesc), Sig, false))
      Error(74, DeclFileName(F).c_str(), F->Line);
  } else {
    Error(21, Old->Name().c_str(), DeclFileName(Old).c_str(), Old->Line);
  }
  if (F->HasResult() && Tok == TOK_IN) {
    NextToken();
    if (Tok != TOK_IDENT) Error(7);
    F->DeclareNamedResult(AddName(TokIdent));
    NextToken();
  }
  ExpectSemicolon();
  if (Tok == TOK_FORWARD) {
    NextToken();
    if (F->HasNamedRes()) Error(107);
    if (!(F->Flags & SF_FORWARD)) {
      F->Flags |= SF_FORWARD;
      F->EntryAddr = FwdManager->NewPlaceholder();
    }
    ExpectSemicolon();
    return;
  }
  if (Tok == TOK_EXTERNAL) {
    NextToken();
    if (F->HasNamedRes()) Error(107);
    if (F->Flags & SF_FORWARD) Error(9);
    F->FuncNo = ConstantNumber(1, 65535);
    ExpectSemicolon();
    return;
  }
  if (Tok == TOK_SIGNAL) {
    NextToken();
    int32_t N = ConstantNumber(1, 16);
    if (F->HasResult()) Error(45);
    if (!static_cast<FuncDesc*>(F->TDesc)->Params.empty()) Error(46);
    F->FuncNo = N;
    F->Kind |= SK_SIGNAL;
    AddSignalHandler(N, F);
    ExpectSemicolon();
  } else if (Tok == TOK_INLINE) {
    NextToken();
    if (F->Flags & SF_FORWARD) Error(105);
    if (F->HasNamedRes()) Error(107);
    if (Settings.OptimizeSteps & 0x20) {
      if (!static_cast<FuncDesc*>(F->TDesc)->Params.empty())
        Warning(21);
      else
        F->Flags |= SF_INLINE;
    }
    ExpectSemicolon();
  }
  FunctionBody(F);
}

}  // namespace

void ParseProgram() {
  NextToken();
  if (Tok != TOK_PROGRAM) Error(6);
  InitForwardManager();
  Unreachable = false;
  CurrentFunc = nullptr;
  // Code address 0 is never a valid entry.
  GenOPCInt(OP_ENTER, 0);
  GenOPC(OP_ILLEGAL);
  ParseModule();
  CheckConditionStack();
  CheckProgram();
  if (!VersionGiven) Warning(17);
  DoneForwardManager();
}

}  // namespace tlc
