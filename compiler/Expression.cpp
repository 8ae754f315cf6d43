// Constant expressions: literals, constant names, parentheses, the unary operators and
// the comparisons and boolean operators that directives typically use.
#include "compiler/Expression.h"

#include "compiler/Messages.h"
#include "compiler/NamePool.h"
#include "compiler/Scanner.h"
#include "compiler/SymTab.h"
#include "compiler/Types.h"
#include "compiler/Predefined.h"

namespace tlc {

TExprDesc::TExprDesc(TypeDesc* T, uint32_t V) : IsConst(true), Type(T), BaseType(Resolve(T)), Value(V) {}

namespace {

void Factor(TExprDesc& ED);

// A named constant, variable or module member.
void NameFactor(TExprDesc& ED) {
  uint32_t Name = AddName(TokIdent);
  SymEntry* E = Find(Name);
  if (!E) Error(14);
  CheckAccess(E);
  NextToken();
  while (E->IsModule() && Tok == TOK_DOT) {
    NextToken();
    if (Tok != TOK_IDENT) Error(7);
    SymEntry* M = FindLocal(static_cast<LexLevelEntry*>(E), AddName(TokIdent));
    if (!M) Error(14);
    CheckAccess(M);
    E = M;
    NextToken();
  }
  if (E->IsData() && E->IsConst() && dynamic_cast<ConstEntry*>(E)) {
    auto* C = static_cast<ConstEntry*>(E);
    ED = TExprDesc(E->TDesc, C->Value);
    if (auto* S = dynamic_cast<ConstStringEntry*>(E)) ED.Str = S->Text;
    ED.Sym = E;
    E->Flags |= SF_READ;
  } else if (E->IsData()) {
    auto* M = static_cast<MemDataEntry*>(E);
    ED = TExprDesc();
    ED.ConstAddr = true;
    ED.FrameRel = M->Location == vsStack;
    ED.LValue = true;
    ED.Sym = E;
    ED.Type = E->TDesc;
    ED.BaseType = Resolve(E->TDesc);
    ED.Value = static_cast<uint32_t>(M->Address);
  } else {
    NotYetSupported("this kind of operand in an expression");
  }
  if (Tok == TOK_LPAREN || Tok == TOK_LBRACK || Tok == TOK_CARET || Tok == TOK_DOT)
    NotYetSupported("calls, indexing and member access in expressions");
}

void Factor(TExprDesc& ED) {
  NestingGuard Guard;
  switch (Tok) {
    case TOK_INTCONST: ED = TExprDesc(IntType, static_cast<uint32_t>(TokInt)); NextToken(); return;
    case TOK_CHARCONST: ED = TExprDesc(CharType, TokChar); NextToken(); return;
    case TOK_FLOATCONST: ED = TExprDesc(FloatType, TokFloat); NextToken(); return;
    case TOK_STRCONST:
      ED = TExprDesc(GetStringType(static_cast<uint32_t>(TokStr.size())), 0);
      ED.Str = TokStr;
      NextToken();
      return;
    case TOK_IDENT: NameFactor(ED); return;
    case TOK_LPAREN:
      NextToken();
      Expression(ED);
      ExpectRParen();
      return;
    case TOK_NOT:
      NextToken();
      Factor(ED);
      if (!ED.IsConst) NotYetSupported("expressions on variables");
      if (!ED.BaseType->IsBoolean()) Error(47);
      ED.Value = ED.Value ? 0 : 1;
      return;
    case TOK_MINUS:
    case TOK_PLUS: {
      bool Neg = Tok == TOK_MINUS;
      NextToken();
      Factor(ED);
      if (!ED.IsConst) NotYetSupported("expressions on variables");
      if (ED.BaseType->IsInteger()) {
        if (Neg) ED.Value = 0u - ED.Value;
      } else if (ED.BaseType->IsFloat()) {
        if (Neg) ED.Value ^= 0x80000000u;
      } else {
        Error(48);
      }
      ED.Sym = nullptr;
      return;
    }
    default: Error(75);
  }
}

bool IsComparison(uint8_t T) { return T >= TOK_GT && T <= TOK_NE; }

void Comparison(TExprDesc& ED) {
  Factor(ED);
  while (IsComparison(Tok)) {
    uint8_t Op = Tok;
    NextToken();
    TExprDesc R;
    Factor(R);
    if (!ED.IsConst || !R.IsConst) NotYetSupported("expressions on variables");
    if (Compat(ED.Type, R.Type) < 2) Error(30);
    TypeDesc* T = ED.BaseType;
    if (T->IsFloat() || T->IsString() || !(T->IsElementary())) NotYetSupported("this comparison of constants");
    int64_t A = T->IsInteger() ? int64_t(int32_t(ED.Value)) : int64_t(ED.Value);
    int64_t B = T->IsInteger() ? int64_t(int32_t(R.Value)) : int64_t(R.Value);
    bool V = false;
    switch (Op) {
      case TOK_GT: V = A > B; break;
      case TOK_LT: V = A < B; break;
      case TOK_EQ: V = A == B; break;
      case TOK_GE: V = A >= B; break;
      case TOK_LE: V = A <= B; break;
      default: V = A != B; break;
    }
    ED = TExprDesc(BoolType, V ? 1 : 0);
  }
}

}  // namespace

void Expression(TExprDesc& ED, TExprDesc*) {
  Comparison(ED);
  while (Tok == TOK_AND || Tok == TOK_OR || Tok == TOK_XOR) {
    uint8_t Op = Tok;
    NextToken();
    TExprDesc R;
    Comparison(R);
    if (!ED.IsConst || !R.IsConst) NotYetSupported("expressions on variables");
    if (!ED.BaseType->IsBoolean() || !R.BaseType->IsBoolean()) Error(47);
    bool A = ED.Value != 0, B = R.Value != 0;
    bool V = Op == TOK_AND ? (A && B) : Op == TOK_OR ? (A || B) : (A != B);
    ED = TExprDesc(BoolType, V ? 1 : 0);
  }
  if (Tok >= TOK_PLUS && Tok <= TOK_POW) NotYetSupported("arithmetic in expressions");
  if (Tok >= TOK_BITAND && Tok <= TOK_ASR) NotYetSupported("bit operations in expressions");
}

namespace {

bool HookConstBool(bool& V) {
  TExprDesc ED;
  Expression(ED);
  if (!ED.IsConst || !ED.BaseType->IsBoolean()) return false;
  V = ED.Value != 0;
  return true;
}

bool HookConstString(std::string& S) {
  TExprDesc ED;
  Expression(ED);
  if (!ED.IsConst || !ED.BaseType->IsString()) return false;
  S = ED.Str;
  return true;
}

// name {"." name}: a module member or a record member; the current token is the first name.
bool HookIsDefined() {
  uint32_t Name = AddName(TokIdent);
  SymEntry* E = Find(Name);
  if (!E) E = FindType(Name);
  NextToken();
  while (Tok == TOK_DOT) {
    NextToken();
    if (Tok != TOK_IDENT) Error(7);
    uint32_t Member = AddName(TokIdent);
    if (!E) {
      // Not found: the rest of the name is read and the answer stays "not defined".
    } else if (E->IsModule()) {
      auto* M = static_cast<LexLevelEntry*>(E);
      SymEntry* Next = FindLocal(M, Member);
      E = Next ? Next : FindLocalType(M, Member);
    } else if (E->TDesc && !E->IsType() && Resolve(E->TDesc)->IsRecord()) {
      E = static_cast<RecordDesc*>(Resolve(E->TDesc))->FindMember(Member);
    } else {
      Error(58);
    }
    NextToken();
  }
  return E != nullptr;
}

}  // namespace

void InstallDirectiveHooks() {
  Directives.ConstBool = HookConstBool;
  Directives.ConstString = HookConstString;
  Directives.IsDefinedName = HookIsDefined;
  Directives.PragmaSetting = PragmaSetting;
}

}  // namespace tlc
