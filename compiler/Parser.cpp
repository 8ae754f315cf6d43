// Program structure: PROGRAM, MODULE, the declaration part, INCLUDE, PACK, ATTRIBUTE.
#include "compiler/Parser.h"

#include <algorithm>

#include "compiler/Declarations.h"
#include "compiler/FilePool.h"
#include "compiler/Messages.h"
#include "compiler/NamePool.h"
#include "compiler/Predefined.h"
#include "compiler/Scanner.h"
#include "compiler/Settings.h"
#include "compiler/SymTab.h"
#include "compiler/Types.h"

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

// The declaration part of a module, up to BEGIN or END.
void ModuleDeclarations(LexLevelEntry* Module) {
  for (;;) {
    switch (Tok) {
      case TOK_ATTRIBUTE: AttributeStatement(); break;
      case TOK_BIND:
      case TOK_INCLUDE: IncludeStatement(); break;
      case TOK_CONFIG: NextToken(); ConfigSection(); break;
      case TOK_CONST: NextToken(); ConstDeclaration(); break;
      case TOK_FUNCTION: NotYetSupported("FUNCTION declarations");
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
  if (Tok == TOK_BEGIN) NotYetSupported("statements");
  if (M == ProgramModule) Error(9);
  CheckLevel(M);
  M->Close();
  NextToken();
  if (Tok != TOK_DOT) Error(12);
}

}  // namespace

void ParseProgram() {
  NextToken();
  if (Tok != TOK_PROGRAM) Error(6);
  ParseModule();
  CheckConditionStack();
  CheckProgram();
  if (!VersionGiven) Warning(17);
}

}  // namespace tlc
