// The type syntax: type names, pointers, function signatures, records, array dimensions,
// parameter and result types and TYPE sections.
#include <algorithm>

#include "compiler/expression.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/scanner.h"
#include "compiler/symtab.h"
#include "compiler/types.h"

namespace tlc {

namespace {

// A constant INTEGER operand of a type (a dimension or a string length): Error 16 otherwise.
int32_t IntegerConstant() {
  TExprDesc ED;
  Expression(ED);
  if (!ED.IsConst || !ED.BaseType->IsInteger()) Error(16);
  return static_cast<int32_t>(ED.Value);
}

LexLevelEntry* ModuleQualifier(SymEntry* E) {
  if (!E->IsModule()) Error(99);
  CheckAccess(E);
  return static_cast<LexLevelEntry*>(E);
}

// STRING "(" n ")".
TypeDesc* StringLength() {
  NextToken();
  uint32_t Line = TokLine, Col = TokCol;
  int32_t N = IntegerConstant();
  if (N < 0 || N > static_cast<int32_t>(TARGET_MAXSTRLEN)) {
    SetTokenPos(Line, Col);
    Error(41);
  }
  ExpectRParen();
  return GetStringType(static_cast<uint32_t>(N));
}

// "[" n "]" {"[" n "]"} after an element type: T[a][b] is a elements of b elements of T.
TypeDesc* Dimensions(TypeDesc* T) {
  std::vector<uint32_t> Dims;
  while (Tok == TOK_LBRACK) {
    NextToken();
    uint32_t Line = TokLine, Col = TokCol;
    int32_t N = IntegerConstant();
    if (N <= 0) {
      SetTokenPos(Line, Col);
      Error(41);
    }
    ExpectRBrack();
    Dims.push_back(static_cast<uint32_t>(N));
  }
  for (auto It = Dims.rbegin(); It != Dims.rend(); ++It) T = NewType<ArrayDesc>(T, *It);
  return T;
}

// The parameter of a signature: [VAR | CONST] name ":" parameter type.
DataEntry* Parameter() {
  bool IsVar = Tok == TOK_VAR, IsConst = Tok == TOK_CONST;
  if (IsVar || IsConst) NextToken();
  if (Tok != TOK_IDENT) Error(7);
  uint32_t Name = AddName(TokIdent);
  uint32_t Line = TokLine;
  NextToken();
  Expect(TOK_COLON, 11);
  TypeDesc* T = ParseParamType();
  TypeDesc* R = Resolve(T);
  bool ByRef = IsVar || (IsConst && !(R->IsElementary() && !R->IsString()));
  DataEntry* P = ByRef ? static_cast<DataEntry*>(NewSym(new RefParamEntry(Name, T)))
                       : static_cast<DataEntry*>(NewSym(new ValParamEntry(Name, T)));
  P->Line = Line;
  if (IsConst) {
    P->Kind |= SK_CONST;
    P->Flags |= SF_INPUT;
  }
  return P;
}

// Walks the chain of type names from T; true when it reaches Self (a name defined by itself).
bool ChainReaches(TypeDesc* T, const TypeDesc* Self) {
  while (T && T->IsUser()) {
    if (T == Self) return true;
    T = static_cast<UserDesc*>(T)->Base;
  }
  return false;
}

}  // namespace

// Type name: identifier {"." identifier}; STRING may take "(" n ")".
TypeDesc* ParseTypeName(ForwardList* Forwards) {
  if (Tok != TOK_IDENT) Error(13);
  uint32_t Line = TokLine, Col = TokCol;
  uint32_t Name = AddName(TokIdent);
  NextToken();
  SymEntry* E = nullptr;
  if (Tok == TOK_DOT) {
    SymEntry* First = Find(Name);
    if (!First) {
      SetTokenPos(Line, Col);
      Error(14);
    }
    LexLevelEntry* Module = ModuleQualifier(First);
    for (;;) {
      NextToken();  // the "."
      if (Tok != TOK_IDENT) Error(7);
      uint32_t Part = AddName(TokIdent);
      NextToken();
      if (Tok != TOK_DOT) {
        E = FindLocalType(Module, Part);
        if (!E) Error(13);
        CheckAccess(E);
        break;
      }
      SymEntry* Middle = FindLocal(Module, Part);
      if (!Middle) Error(14);
      Module = ModuleQualifier(Middle);
    }
  } else {
    E = FindType(Name);
    if (!E && Forwards) {
      // Used before its declaration in this TYPE section: an incomplete entry that the
      // section completes (or reports at its end).
      auto* T = NewSym(new TypeEntry(Name, NewType<UserDesc>(nullptr)));
      T->Line = Line;
      InsertType(Current, T);
      Forwards->push_back(T);
      E = T;
    }
    if (!E) {
      SetTokenPos(Line, Col);
      Error(13);
    }
    CheckAccess(E);
  }
  if (E->TDesc == StringType && E->Owner == InternalModule && Tok == TOK_LPAREN) return StringLength();
  return E->TDesc;
}

TypeDesc* ParseType(ForwardList* Forwards) {
  NestingGuard Guard(Nesting::Type);
  switch (Tok) {
    case TOK_IDENT: return Dimensions(ParseTypeName(Forwards));
    case TOK_CARET: {
      NextToken();
      TypeDesc* Target = ParseType(Forwards);
      return Dimensions(NewType<PtrDesc>(Target));
    }
    case TOK_FUNCTION: NextToken(); return ParseSignature()->PointerType();
    case TOK_RECORD: return ParseRecord(Forwards);
    default: Error(13);
  }
}

TypeDesc* ParseParamType() {
  NestingGuard Guard(Nesting::Type);
  switch (Tok) {
    case TOK_CARET: NextToken(); return NewType<PtrDesc>(ParseParamType());
    case TOK_FUNCTION: NextToken(); return ParseSignature()->PointerType();
    default: break;
  }
  TypeDesc* T = ParseTypeName(nullptr);
  if (Tok == TOK_LBRACK) {
    NextToken();
    ExpectRBrack();
    T = NewType<OpenArrayDesc>(T);
  }
  return T;
}

TypeDesc* ParseResultType() {
  NestingGuard Guard(Nesting::Type);
  switch (Tok) {
    case TOK_CARET: NextToken(); return NewType<PtrDesc>(ParseResultType());
    case TOK_FUNCTION: NextToken(); return ParseSignature()->PointerType();
    default: return ParseTypeName(nullptr);
  }
}

// "(" [parameter {"," parameter}] ")" [":" result type]
FuncDesc* ParseSignature() {
  auto* F = NewType<FuncDesc>();
  ExpectLParen();
  if (Tok != TOK_RPAREN) {
    F->Params.push_back(Parameter());
    while (Tok == TOK_COMMA) {
      NextToken();
      F->Params.push_back(Parameter());
    }
  }
  ExpectRParen();
  if (Tok == TOK_COLON) {
    NextToken();
    F->SetResult(ParseResultType());
  }
  return F;
}

// RECORD name {"," name} ":" type ";" {...} END
RecordDesc* ParseRecord(ForwardList* Forwards) {
  NextToken();
  auto* R = NewType<RecordDesc>();
  do {
    std::vector<std::pair<uint32_t, uint32_t>> Names;  // name index, line
    for (;;) {
      if (Tok != TOK_IDENT) Error(7);
      Names.emplace_back(AddName(TokIdent), TokLine);
      NextToken();
      if (Tok != TOK_COMMA) break;
      NextToken();
    }
    Expect(TOK_COLON, 11);
    TypeDesc* T = ParseType(Forwards);
    for (auto [Name, Line] : Names) {
      auto* M = NewSym(new VarEntry(Name, T, vsStatic));
      M->Line = Line;
      R->AddMember(M);
    }
    ExpectSemicolon();
  } while (Tok != TOK_END);
  R->Complete = true;
  NextToken();
  return R;
}

// TYPE name "=" type ";" {name "=" type ";"}; the current token follows TYPE.
void TypeSection() {
  if (Tok != TOK_IDENT) Error(7);
  ForwardList Forwards;
  while (Tok == TOK_IDENT) {
    uint32_t Name = AddName(TokIdent);
    SymEntry* Old = FindLocalType(Current, Name);
    UserDesc* U;
    bool WasForward = Old && std::find(Forwards.begin(), Forwards.end(), Old) != Forwards.end() &&
                      static_cast<UserDesc*>(Old->TDesc)->Base == nullptr;
    if (Old && !WasForward) Error(21, TokIdent.c_str(), DeclFileName(Old).c_str(), Old->Line);
    if (WasForward) {
      U = static_cast<UserDesc*>(Old->TDesc);
      Old->FileIndex = CurrentFileIndex();
      Old->Line = TokLine;
    } else {
      U = NewType<UserDesc>(nullptr);
      InsertType(Current, NewSym(new TypeEntry(Name, U)));
    }
    NextToken();
    Expect(TOK_EQ, 15);
    uint32_t Line = TokLine, Col = TokCol;
    TypeDesc* T = ParseType(&Forwards);
    // A name defined through itself (TYPE A = A; or A = B; B = A;) has no size.
    if (ChainReaches(T, U)) {
      SetTokenPos(Line, Col);
      Error(101);
    }
    U->Base = T;
    ExpectSemicolon();
  }
  for (TypeEntry* F : Forwards)
    if (static_cast<UserDesc*>(F->TDesc)->Base == nullptr) Error(73, F->Name().c_str());
}

}  // namespace tlc
