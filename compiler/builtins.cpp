// The built-in functions: argument checks, constant folding in the target's arithmetic and
// the instruction each one emits otherwise.
#include "compiler/builtins.h"

#include <cmath>
#include <cstring>
#include <string>

#include "compiler/expression.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/predefnames.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/types.h"
#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/target_arith.h"

namespace tlc {

namespace {

constexpr const char* MOD = "stdfuncs";

// Optimisation step s: a string built by a built-in goes straight into the assignment's
// destination.
constexpr uint32_t OPT_STRING_PLACE = 0x80;

// ----- descriptors ----------------------------------------------------------------------

float BitsToFloat(uint32_t Bits) {
  float F;
  std::memcpy(&F, &Bits, 4);
  return F;
}

uint32_t FloatToBits(float F) {
  uint32_t Bits;
  std::memcpy(&Bits, &F, 4);
  return Bits;
}

TypeDesc* BaseOf(const TExprDesc& ED) { return ED.BaseType ? ED.BaseType : Resolve(ED.Type); }

// The element type of an array or open array (the two descriptors are separate classes).
TypeDesc* ElementType(TypeDesc* T) {
  return T->IsOpenArray() ? static_cast<OpenArrayDesc*>(T)->EType : static_cast<ArrayBaseDesc*>(T)->EType;
}

void SetConst(TExprDesc& D, TypeDesc* T, uint32_t V) { D = TExprDesc(T, V); }
void SetFloatConst(TExprDesc& D, float F) { D = TExprDesc(FloatType, FloatToBits(F)); }
void SetOnStack(TExprDesc& D, TypeDesc* T) { D = TExprDesc::OnStack(T); }
void SetVoid(TExprDesc& D) { D = TExprDesc::OnStack(VoidType); }

DataEntry* DataSym(const TExprDesc& ED) {
  return ED.Sym && ED.Sym->IsData() ? static_cast<DataEntry*>(ED.Sym) : nullptr;
}
void MarkRead(const TExprDesc& ED) {
  if (DataEntry* D = DataSym(ED)) D->MarkRead();
}
void MarkWritten(const TExprDesc& ED) {
  if (DataEntry* D = DataSym(ED)) D->MarkWritten();
}

// ----- arguments ------------------------------------------------------------------------

// Where the argument read last began: a message about its value (out of range, or folded out of
// range) points there, not at the token behind it, which may lie lines later.
struct ArgPos {
  uint32_t Line = 0, Col = 0;
};
ArgPos LastArg;

// One argument.
void Arg(TExprDesc& ED) {
  const ArgPos Start{TokLine, TokCol};
  Expression(ED);
  LastArg = Start;
}

// Messages given while it lives point at the argument read last.
struct AtLastArg : MessagesAt {
  AtLastArg() : MessagesAt(LastArg.Line, LastArg.Col) {}
};

// Pushes the argument's value at the end of the code.
void Push(TExprDesc& ED) { PushVal(ED, CodeEnd()); }

// True when the argument designates a memory object: its address is known or on the stack.
bool Addressable(const TExprDesc& ED) { return !ED.IsConst && (ED.ConstAddr || ED.LValue); }

// An argument that the built-in needs as a memory object. A name is read as a designator,
// whose value the expression parser leaves unloaded (an indexed element or a dereferenced
// pointer keeps its address on the stack); an operator behind it makes it a value without
// an address. Anything else is read as an expression.
void DesignatorArg(TExprDesc& ED) {
  if (Tok == TOK_IDENT || Tok == TOK_PROGRAM) {
    Designator(ED);
    if (Tok != TOK_COMMA && Tok != TOK_RPAREN) {
      if (IsConstantObject(ED)) Error(27);
      Error(28);
    }
  } else {
    Expression(ED);
  }
}

// The frame slot of an open-array parameter's highest index: the caller pushes the address
// first and the highest index second, so the index lies above the address where the stack
// grows up and below it where the stack grows down.
int32_t HighIndexSlot(int32_t ParamOffset) {
  return Settings.CurrentTarget->StackDown ? ParamOffset : ParamOffset + 1;
}

// A designator argument that the built-in changes: not a named constant (Error 27), with an
// address (Error 28).
void CheckWritable(const TExprDesc& ED) {
  if (IsConstantObject(ED)) Error(27);
  if (!Addressable(ED)) Error(28);
}

// Pushes the address of an argument that has one (known, or already on the stack).
void PushAddress(TExprDesc& ED) {
  if (ED.ConstAddr || ED.IsConst) PushAddr(ED, CodeEnd());
  ED.LValue = false;
}

// Parses and checks an argument that must be of one elementary kind.
void FloatArg(TExprDesc& ED) {
  Arg(ED);
  CheckFloatType(ED.Type);
}
void IntArg(TExprDesc& ED) {
  Arg(ED);
  CheckIntegerType(ED.Type);
}

// A constant integer argument must lie in [Lo, Hi] (Error 41 where it begins; At: where the
// argument began, when it was not the one read last).
void CheckConstRange(const TExprDesc& ED, int64_t Lo, int64_t Hi, const ArgPos& At = LastArg) {
  int64_t V = static_cast<int32_t>(ED.Value);
  if (V < Lo || V > Hi) {
    SetTokenPos(At.Line, At.Col);
    Error(41);
  }
}

// ----- conversions ----------------------------------------------------------------------

void DoChar(TExprDesc& D) {
  TExprDesc A;
  IntArg(A);
  if (A.IsConst) {
    CheckConstRange(A, 0, 255);
    SetConst(D, CharType, A.Value);
  } else {
    Push(A);
    GenOPC(OP_CHAR);
    SetOnStack(D, CharType);
  }
}

void DoFloat(TExprDesc& D) {
  TExprDesc A;
  IntArg(A);
  if (A.IsConst) {
    AtLastArg At;
    SetFloatConst(D, CheckFloat(static_cast<double>(static_cast<int32_t>(A.Value))));
  } else {
    Push(A);
    GenOPC(OP_FLOAT);
    SetOnStack(D, FloatType);
  }
}

void DoInteger(TExprDesc& D) {
  TExprDesc A;
  Arg(A);
  if (!BaseOf(A)->IsFloat()) Error(104);
  if (A.IsConst) {
    AtLastArg At;
    SetConst(D, IntType, static_cast<uint32_t>(FoldRound(BitsToFloat(A.Value))));
  } else {
    Push(A);
    GenOPC(OP_INTEGER);
    SetOnStack(D, IntType);
  }
}

// STRING(c): a one-character string.
void DoString(TExprDesc& D) {
  TExprDesc A;
  Arg(A);
  CheckCharType(A.Type);
  TypeDesc* T = GetStringType(1);
  if (A.IsConst) {
    D = TExprDesc(T, 0);
    D.Str = std::string(1, static_cast<char>(A.Value & 0xFF));
    return;
  }
  // A frame temporary of two words: the length word and one word of characters, whose
  // upper bytes stay zero and terminate the string.
  int32_t Temp = CurrentFrame->AllocTemp(static_cast<int32_t>(StrMemSize(1)));
  Push(A);
  GenOPCAdr(OP_C32STORE + MODE_FP, Temp + 1);
  GenOPCInt(OP_I32LOAD + MODE_IMM, 1);
  GenOPCAdr(OP_I32STORE + MODE_FP, Temp);
  D = TExprDesc();
  D.ConstAddr = true;
  D.FrameRel = true;
  D.Value = static_cast<uint32_t>(Temp);
  D.Type = T;
  D.BaseType = T;
}

// ----- arithmetic -----------------------------------------------------------------------

// ABS, SIGN, HVS on INTEGER or FLOAT.
void DoIntOrFloatUnary(TExprDesc& D, int32_t Id) {
  TExprDesc A;
  Arg(A);
  TypeDesc* T = BaseOf(A);
  if (!T->IsInteger() && !T->IsFloat()) Error(18);
  if (A.IsConst) {
    if (T->IsInteger()) {
      int32_t V = static_cast<int32_t>(A.Value);
      uint32_t R;
      switch (Id) {
        case BI_ABS: R = V < 0 ? 0u - A.Value : A.Value; break;
        case BI_SIGN: R = static_cast<uint32_t>(V < 0 ? -1 : V > 0 ? 1 : 0); break;
        default: R = V >= 0 ? 1 : 0; break;
      }
      SetConst(D, A.Type, R);
    } else {
      float V = BitsToFloat(A.Value);
      float R;
      switch (Id) {
        case BI_ABS: R = std::fabs(V); break;
        case BI_SIGN: R = V < 0 ? -1.0f : V > 0 ? 1.0f : 0.0f; break;
        default: R = V >= 0 ? 1.0f : 0.0f; break;
      }
      SetConst(D, A.Type, FloatToBits(R));
    }
    return;
  }
  TypeDesc* ResultType = A.Type;
  Push(A);
  bool I = T->IsInteger();
  switch (Id) {
    case BI_ABS: GenOPC(I ? OP_I32ABS : OP_F32ABS); break;
    case BI_SIGN: GenOPC(I ? OP_I32SIGN : OP_F32SIGN); break;
    default: GenOPC(I ? OP_I32HVS : OP_F32HVS); break;
  }
  SetOnStack(D, ResultType);
}

// The FLOAT -> FLOAT functions.
void DoFloatFunc(TExprDesc& D, int32_t Id) {
  TExprDesc A;
  FloatArg(A);
  if (A.IsConst) {
    AtLastArg At;
    double X = BitsToFloat(A.Value);
    float R;
    switch (Id) {
      case BI_SIN: R = FoldSin(X); break;
      case BI_COS: R = FoldCos(X); break;
      case BI_TAN: R = FoldTan(X); break;
      case BI_ASIN: R = FoldAsin(X); break;
      case BI_ACOS: R = FoldAcos(X); break;
      case BI_ATAN: R = FoldAtan(X); break;
      case BI_LOG: R = FoldLog(X); break;
      case BI_LN: R = FoldLn(X); break;
      case BI_SQRT: R = FoldSqrt(X); break;
      case BI_SQR: R = FoldSqr(X); break;
      default: R = FoldFract(X); break;  // FRACT, FRACTION
    }
    SetFloatConst(D, R);
    return;
  }
  Push(A);
  uint32_t Op;
  switch (Id) {
    case BI_SIN: Op = OP_F32SIN; break;
    case BI_COS: Op = OP_F32COS; break;
    case BI_TAN: Op = OP_F32TAN; break;
    case BI_ASIN: Op = OP_F32ASIN; break;
    case BI_ACOS: Op = OP_F32ACOS; break;
    case BI_ATAN: Op = OP_F32ATAN; break;
    case BI_LOG: Op = OP_F32LOG10; break;
    case BI_LN: Op = OP_F32LN; break;
    case BI_SQRT: Op = OP_F32SQRT; break;
    case BI_SQR: Op = OP_F32SQR; break;
    case BI_FRACT: Op = OP_FRACT; break;
    default: Op = OP_FRACTION; break;
  }
  GenOPC(Op);
  SetOnStack(D, FloatType);
}

// TRUNC and TRUNCATE: FLOAT -> INTEGER.
void DoTrunc(TExprDesc& D, int32_t Id) {
  TExprDesc A;
  FloatArg(A);
  if (A.IsConst) {
    AtLastArg At;
    SetConst(D, IntType, static_cast<uint32_t>(FoldTrunc(BitsToFloat(A.Value))));
  } else {
    Push(A);
    GenOPC(Id == BI_TRUNC ? OP_TRUNC : OP_TRUNCATE);
    SetOnStack(D, IntType);
  }
}

void DoOrd(TExprDesc& D) {
  TExprDesc A;
  Arg(A);
  TypeDesc* T = BaseOf(A);
  if (!T->IsChar() && !T->IsBoolean() && !T->IsInteger()) Error(18);
  if (A.IsConst) {
    SetConst(D, IntType, A.Value);
  } else {
    Push(A);
    SetOnStack(D, IntType);
  }
}

void DoOdd(TExprDesc& D) {
  TExprDesc A;
  IntArg(A);
  if (A.IsConst) {
    SetConst(D, BoolType, A.Value & 1);
  } else {
    Push(A);
    GenOPC(OP_I32ODD);
    SetOnStack(D, BoolType);
  }
}

void DoMinMax(TExprDesc& D, int32_t Id) {
  TExprDesc L, R;
  uint32_t LStart = CodeEnd();  // the first argument's code begins here
  Arg(L);
  TypeDesc* T = BaseOf(L);
  if (!T->IsInteger() && !T->IsFloat()) Error(18);
  ExpectComma();
  Arg(R);
  if (Compat(L.Type, R.Type) < 2) Error(30);
  TypeDesc* ResultType = L.Type;
  bool Min = Id == BI_MIN;
  if (L.IsConst && R.IsConst) {
    bool LeftSmaller = T->IsInteger()
                           ? static_cast<int32_t>(L.Value) < static_cast<int32_t>(R.Value)
                           : BitsToFloat(L.Value) < BitsToFloat(R.Value);
    bool TakeLeft = Min ? LeftSmaller || L.Value == R.Value : !LeftSmaller;
    SetConst(D, ResultType, TakeLeft ? L.Value : R.Value);
    return;
  }
  uint32_t Op = T->IsInteger() ? (Min ? OP_I32MIN : OP_I32MAX) : (Min ? OP_F32MIN : OP_F32MAX);
  EmitOPC(Op, true, L, R, LStart);
  SetOnStack(D, ResultType);
}

// ----- code that is parsed only for its type --------------------------------------------

// Where the code and the CONST segment ended before an argument whose code is not kept.
struct DiscardMark {
  uint32_t Code;
  uint32_t Const;
};
DiscardMark MarkForDiscard() { return {CodeEnd(), ConstSeg->EndAddr()}; }

// Removes the code emitted since M, and the string constants that code placed in CONST, so
// that nothing refers to them and the pool does not hand them out again.
void Discard(const DiscardMark& M) {
  if (CodeEnd() > M.Code) DeleteCode(M.Code, CodeEnd() - M.Code);
  if (ConstSeg->EndAddr() > M.Const) {
    ConstSeg->Free(ConstSeg->EndAddr() - M.Const);
    StrConstForgetFrom(M.Const);
  }
}

// ----- SIZEOF, LOW, HIGH ----------------------------------------------------------------

// What the argument of SIZEOF, LOW or HIGH names: its type, and when it is an open-array
// parameter, the frame slot of the word that holds its highest index.
struct TypeArg {
  TypeDesc* Type = nullptr;
  bool OpenArrayParam = false;
  int32_t HighSlot = 0;
};

// An identifier, looked up as a type first and then as any other name, followed by member
// selections, indexes and dereferences. No code stays behind.
TypeArg ParseTypeArg() {
  if (Tok != TOK_IDENT) Error(7);
  uint32_t Name = AddName(TokIdent);
  TypeArg R;
  SymEntry* E = FindType(Name);
  if (E) {
    CheckAccess(E);
    if (E->TDesc == StringType && E->Owner == InternalModule) {
      // The type syntax reads STRING and its length STRING(n).
      R.Type = ParseTypeName(nullptr);
    } else {
      R.Type = E->TDesc;
      NextToken();
    }
  } else {
    E = Find(Name);
    if (!E) Error(14);
    if (E->IsFunc()) Error(63);
    CheckAccess(E);
    NextToken();
    // Names inside modules.
    while (E->IsModule()) {
      if (Tok != TOK_DOT) Error(63);
      NextToken();
      if (Tok != TOK_IDENT) Error(7);
      uint32_t Member = AddName(TokIdent);
      auto* M = static_cast<LexLevelEntry*>(E);
      SymEntry* Next = FindLocalType(M, Member);
      if (Next) {
        CheckAccess(Next);
        R.Type = Next->TDesc;
        NextToken();
        E = nullptr;
        break;
      }
      Next = FindLocal(M, Member);
      if (!Next) Error(14);
      if (Next->IsFunc()) Error(63);
      CheckAccess(Next);
      E = Next;
      NextToken();
    }
    if (E) {
      R.Type = E->TDesc;
      if (E->IsData() && E->IsParam() && Resolve(E->TDesc)->IsOpenArray()) {
        R.OpenArrayParam = true;
        R.HighSlot = HighIndexSlot(static_cast<MemDataEntry*>(E)->Address);
      }
    }
  }
  for (;;) {
    TypeDesc* T = Resolve(R.Type);
    if (Tok == TOK_DOT) {
      if (!T->IsRecord()) Error(58);
      NextToken();
      if (Tok != TOK_IDENT) Error(7);
      VarEntry* M = static_cast<RecordDesc*>(T)->FindMember(AddName(TokIdent));
      if (!M) Error(26);
      R.Type = M->TDesc;
      NextToken();
    } else if (Tok == TOK_LBRACK) {
      if (!T->IsArray()) Error(57);
      NextToken();
      DiscardMark Mark = MarkForDiscard();
      TExprDesc Index;
      Expression(Index);
      CheckIntegerType(Index.Type);
      Discard(Mark);
      ExpectRBrack();
      R.Type = ElementType(T);
    } else if (Tok == TOK_CARET) {
      if (!T->IsPointer()) Error(102);
      NextToken();
      R.Type = static_cast<PtrDesc*>(T)->Target;
    } else {
      break;
    }
    R.OpenArrayParam = false;
  }
  return R;
}

void DoSizeof(TExprDesc& D) {
  TypeArg A = ParseTypeArg();
  TypeDesc* T = Resolve(A.Type);
  if (A.OpenArrayParam) {
    // (highest index + 1) * element size, at run time.
    uint32_t ESize = Resolve(static_cast<OpenArrayDesc*>(T)->EType)->SizeOf();
    GenOPCAdr(OP_I32LOAD + MODE_FP, A.HighSlot);
    GenOPCInt(OP_I32ADD + MODE_IMM, 1);
    if (ESize != 1) GenOPCInt(OP_EAMUL, static_cast<int32_t>(ESize));
    SetOnStack(D, IntType);
    return;
  }
  // No size without a type, and an open array reached other than as a parameter has no
  // highest index to compute it from.
  if (T->IsVoid() || T->IsFunc() || T->IsOpenArray()) Error(63);
  SetConst(D, IntType, T->SizeOf());
}

void DoLowHigh(TExprDesc& D, int32_t Id) {
  TypeArg A = ParseTypeArg();
  TypeDesc* T = Resolve(A.Type);
  if (!T->IsArray() && !T->IsString()) Error(63);
  if (Id == BI_LOW) {
    SetConst(D, IntType, 0);
    return;
  }
  if (A.OpenArrayParam) {
    D = TExprDesc();
    D.ConstAddr = true;
    D.FrameRel = true;
    D.LValue = true;
    D.Value = static_cast<uint32_t>(A.HighSlot);
    D.Type = IntType;
    D.BaseType = IntType;
    return;
  }
  if (T->IsOpenArray()) Error(63);
  uint32_t High = T->IsString() ? static_cast<StringDesc*>(T)->Len - 1
                                : static_cast<ArrayDesc*>(T)->GetECount() - 1;
  SetConst(D, IntType, High);
}

void DoDefined(TExprDesc& D) {
  if (Tok != TOK_IDENT) Error(7);
  if (!Directives.IsDefinedName) InternalErrorMsg(MOD, "DEFINED without a name lookup");
  bool Found = Directives.IsDefinedName();
  SetConst(D, BoolType, Found ? 1 : 0);
}

// ----- CAST -----------------------------------------------------------------------------

void DoCast(TExprDesc& D) {
  TExprDesc V;
  Arg(V);
  const ArgPos VAt = LastArg;
  ExpectComma();
  TypeDesc* Given = ParseParamType();
  TypeDesc* T = Resolve(Given);
  TypeDesc* VT = BaseOf(V);
  enum { KEEP, PUSH, REJECT } How = REJECT;
  bool IntToBool = false, FloatBits = false, ToOpenArray = false;
  switch (VT->Kind) {
    case TK_INTEGER:
      if (T->IsInteger() || T->IsPointer() || T->IsBoolean()) How = KEEP;
      else if (T->IsFloat()) How = PUSH;
      IntToBool = T->IsBoolean();
      break;
    case TK_BOOLEAN:
      if (T->IsInteger() || T->IsBoolean()) How = KEEP;
      break;
    case TK_CHAR:
      if (T->IsInteger() || T->IsChar()) How = KEEP;
      break;
    case TK_FLOAT:
      if (T->IsInteger() || T->IsFloat()) How = KEEP;
      FloatBits = T->IsInteger();
      break;
    case TK_POINTER:
      if (T->IsInteger() || T->IsPointer()) How = KEEP;
      break;
    case TK_STRING:
      if (T->IsInteger()) How = PUSH;
      else if (T->IsString()) How = KEEP;
      break;
    default:
      if (VT->IsArray() && T->IsArray()) {
        if (Compat(ElementType(VT), ElementType(T)) < 1) Error(104);
        How = KEEP;
        ToOpenArray = T->IsOpenArray();
      }
      break;
  }
  if (How == REJECT) Error(104);
  // A function value is a code address of the program, which the compiler places and moves;
  // a known number or data address is none of them (only NIL is), and a call through it would
  // run whatever lies there.
  if (V.IsConst && IsFuncPtr(T) && !IsFuncPtr(VT) && V.Value != 0) {
    SetTokenPos(VAt.Line, VAt.Col);
    Error(104);
  }
  // Nor is a function a pointer or a number: a known code address kept as either would no
  // longer be one the compiler moves with the code, and a call through it would run what
  // lies there after the moves. A function variable holds an address kept up to date.
  if (V.IsConst && IsFuncPtr(VT) && !IsFuncPtr(T) && ((V.Sym && V.Sym->IsFunc()) || V.Value != 0)) {
    SetTokenPos(VAt.Line, VAt.Col);
    Error(104);
  }
  // A string, array or record is cast by its address, which the value then hands on.
  if (!VT->IsElementary() || VT->IsString()) NoteAddressTaken(V);
  if (ToOpenArray) {
    // The array's address and its highest index as the count says.
    const bool ReadOnly = IsConstantObject(V);
    Push(V);
    ExpectComma();
    TExprDesc C;
    IntArg(C);
    if (C.IsConst) {
      CheckConstRange(C, 1, 2147483647);
      GenOPCInt(OP_I32LOAD + MODE_IMM, static_cast<int32_t>(C.Value) - 1);
    } else {
      Push(C);
      GenOPCInt(OP_I32SUB + MODE_IMM, 1);
      GenOPCInt(OP_RCHECK + MODE_IMM, 2147483647);
    }
    SetOnStack(D, Given);
    D.ReadOnlyView = ReadOnly;
    D.Temporary = V.Temporary;
    return;
  }
  if (V.IsConst && How == KEEP) {
    if (IntToBool) CheckConstRange(V, 0, 1, VAt);
    uint32_t Value = FloatBits ? FloatWord(BitsToFloat(V.Value)) : V.Value;
    std::string Str = V.Str;
    D = TExprDesc(Given, Value);
    D.Str = Str;
    return;
  }
  // An array cast to another array type is the same object.
  const bool ReadOnly = VT->IsArray() && IsConstantObject(V), Temporary = VT->IsArray() && V.Temporary;
  Push(V);
  if (IntToBool) GenOPCInt(OP_RCHECK + MODE_IMM, 1);
  SetOnStack(D, Given);
  D.ReadOnlyView = ReadOnly;
  D.Temporary = Temporary;
}

// ----- strings --------------------------------------------------------------------------

void StringArg(TExprDesc& ED) {
  Arg(ED);
  if (!BaseOf(ED)->IsString()) Error(18);
}

void DoStrAt(TExprDesc& D) {
  TExprDesc S, I;
  StringArg(S);
  MarkRead(S);
  Push(S);
  ExpectComma();
  IntArg(I);
  if (I.IsConst) {
    CheckConstRange(I, 0, 255);
    GenOPCInt(OP_STRATC, static_cast<int32_t>(I.Value));
  } else {
    Push(I);
    GenOPC(OP_STRAT);
  }
  SetOnStack(D, CharType);
}

void DoStrLen(TExprDesc& D) {
  TExprDesc S;
  StringArg(S);
  MarkRead(S);
  if (S.IsConst) {
    SetConst(D, IntType, static_cast<uint32_t>(S.Str.size()));
    return;
  }
  Push(S);
  GenOPC(OP_STRLEN);
  SetOnStack(D, IntType);
}

void DoStrCut(TExprDesc& D, TExprDesc* Target) {
  // The address of the receiving string comes first; which string that is becomes known
  // only behind the ")".
  uint32_t Dest = CodeEnd();
  GenOPCAdr(OP_EALOAD_FP, 0);
  TExprDesc S, From, Len;
  StringArg(S);
  MarkRead(S);
  Push(S);
  ExpectComma();
  IntArg(From);
  if (From.IsConst) CheckConstRange(From, 0, 254);
  Push(From);
  ExpectComma();
  IntArg(Len);
  if (Len.IsConst) CheckConstRange(Len, 0, 255);
  Push(Len);
  ExpectRParen();
  TypeDesc* ResultType = StringType;
  bool Placed = (Settings.OptimizeSteps & OPT_STRING_PLACE) && Target && Tok != TOK_PLUS &&
                Target->ConstAddr && !Target->IsConst && BaseOf(*Target)->IsString();
  if (Placed) {
    GenOPCAdr(Target->FrameRel ? OP_EALOAD_FP : OP_EALOAD_ABS, static_cast<int32_t>(Target->Value), Dest);
    ResultType = Target->Type;
    Target->ResultPlaced = true;
  } else {
    int32_t Temp = CurrentFrame->AllocTemp(static_cast<int32_t>(StringType->SizeOf()));
    GenOPCAdr(OP_EALOAD_FP, Temp, Dest);
  }
  GenOPCInt(OP_STRCUT, static_cast<int32_t>(static_cast<StringDesc*>(Resolve(ResultType))->Len));
  SetOnStack(D, ResultType);
}

void DoStrAppend(TExprDesc& D) {
  TExprDesc S, V;
  DesignatorArg(S);
  CheckWritable(S);
  if (!BaseOf(S)->IsString()) Error(18);
  MarkRead(S);
  MarkWritten(S);
  PushAddress(S);
  ExpectComma();
  Arg(V);
  if (Compat(S.Type, V.Type) < 1) Error(30);
  Push(V);
  GenOPCInt(OP_STRCAT, static_cast<int32_t>(static_cast<StringDesc*>(BaseOf(S))->Len));
  SetVoid(D);
}

void DoStrTrim(TExprDesc& D) {
  TExprDesc S, N;
  DesignatorArg(S);
  CheckWritable(S);
  if (!BaseOf(S)->IsString()) Error(18);
  MarkRead(S);
  MarkWritten(S);
  PushAddress(S);
  ExpectComma();
  IntArg(N);
  if (N.IsConst) CheckConstRange(N, 0, 255);
  Push(N);
  GenOPC(OP_STRTRIM);
  SetVoid(D);
}

// ----- INC, DEC, NEW, DELETE, MEMCOPY, RCHECK -------------------------------------------

void DoIncDec(TExprDesc& D, int32_t Id) {
  TExprDesc X;
  DesignatorArg(X);
  CheckWritable(X);
  TypeDesc* T = BaseOf(X);
  if (!T->IsInteger() && !T->IsFloat()) Error(18);
  MarkRead(X);
  MarkWritten(X);
  PushAddress(X);
  bool Int = T->IsInteger();
  uint32_t Family = Id == BI_INC ? (Int ? OP_I32INC : OP_F32INC) : (Int ? OP_I32DEC : OP_F32DEC);
  if (Tok != TOK_COMMA) {
    if (Int) GenOPCInt(Family + MODE_IMM, 1);
    else GenOPCFloat(Family + MODE_IMM, 1.0f);
  } else {
    NextToken();
    TExprDesc Step;
    Arg(Step);
    if (Compat(X.Type, Step.Type) < 2) Error(30);
    if (Step.IsConst) {
      if (Int) GenOPCInt(Family + MODE_IMM, static_cast<int32_t>(Step.Value));
      else GenOPCFloat(Family + MODE_IMM, BitsToFloat(Step.Value));
    } else if (Step.ConstAddr) {
      MarkRead(Step);
      GenOPCAdr(Family + (Step.FrameRel ? MODE_FP : MODE_ABS), static_cast<int32_t>(Step.Value));
    } else {
      Push(Step);
      GenOPC(Family);
    }
  }
  SetVoid(D);
}

// The pointer argument of NEW and DELETE; returns the size of what it points to.
uint32_t PointerArg(TExprDesc& P) {
  DesignatorArg(P);
  CheckWritable(P);
  TypeDesc* T = BaseOf(P);
  if (!T->IsPointer() || IsFuncPtr(T)) Error(18);
  TypeDesc* Target = Resolve(static_cast<PtrDesc*>(T)->Target);
  // A pointer without a target type (POINTER), or to an open array, has no size to
  // allocate.
  if (Target->IsVoid() || Target->IsFunc() || Target->IsOpenArray()) Error(18);
  return Target->SizeOf();
}

void DoNew(TExprDesc& D) {
  TExprDesc P;
  uint32_t Size = PointerArg(P);
  MarkWritten(P);
  PushAddress(P);
  GenOPCInt(OP_NEW, static_cast<int32_t>(Size));
  SetVoid(D);
}

void DoDelete(TExprDesc& D) {
  TExprDesc P;
  uint32_t Size = PointerArg(P);
  MarkRead(P);
  MarkWritten(P);
  PushAddress(P);
  GenOPCInt(OP_DELETE, static_cast<int32_t>(Size));
  SetVoid(D);
}

void DoMemCopy(TExprDesc& D) {
  TExprDesc Dst, Src, Count;
  DesignatorArg(Dst);
  if (!Addressable(Dst)) Error(28);
  // An object in CONST, at a known address or through a pointer known to point there.
  if (Dst.ConstAddr && !Dst.FrameRel && IsConstAdr(Dst.Value)) Error(28);
  if (Dst.Dereferenced && Dst.ReadOnlyView) Error(28);
  if (IsFuncPtr(BaseOf(Dst))) Error(18);
  if (IsConstantObject(Dst)) Error(27);
  MarkWritten(Dst);
  PushAddress(Dst);
  ExpectComma();
  if (Tok == TOK_IDENT || Tok == TOK_PROGRAM) {
    Designator(Src);
    // An operator behind the name: a computed value, which has no address to copy from.
    if (Tok != TOK_COMMA && Tok != TOK_RPAREN) Error(18);
  } else {
    Arg(Src);
  }
  // A structured value on the stack is its address (a string or record built by a call).
  bool StackAddress = !Src.IsConst && !Src.ConstAddr && (BaseOf(Src)->IsStructured() || BaseOf(Src)->IsString());
  if (!Addressable(Src) && !StackAddress) Error(18);
  if (IsFuncPtr(BaseOf(Src))) Error(18);
  MarkRead(Src);
  PushAddress(Src);
  ExpectComma();
  Arg(Count);
  if (!Count.IsConst) Error(31);
  CheckIntegerType(Count.Type);
  CheckConstRange(Count, 1, 65536);
  GenOPCInt(OP_MEMCPY, static_cast<int32_t>(Count.Value));
  SetVoid(D);
}

void DoRCheck(TExprDesc& D) {
  TExprDesc A, I;
  DiscardMark Mark = MarkForDiscard();
  if (Tok == TOK_IDENT || Tok == TOK_PROGRAM) Designator(A);
  else Expression(A);
  TypeDesc* T = BaseOf(A);
  if (!T->IsArray()) Error(18);
  // Only the index is checked; the array's own code goes away.
  Discard(Mark);
  int32_t HighSlot = 0;
  if (T->IsOpenArray()) {
    // The highest index is known only for the parameter itself (not for an open array
    // reached through a pointer, whose symbol is the pointer's).
    if (!A.Sym || !A.Sym->IsData() || !A.Sym->IsParam() || !Resolve(A.Sym->TDesc)->IsOpenArray()) Error(48);
    MarkRead(A);
    HighSlot = HighIndexSlot(static_cast<MemDataEntry*>(A.Sym)->Address);
  }
  ExpectComma();
  IntArg(I);
  if (T->IsOpenArray()) {
    Push(I);
    GenOPCAdr(OP_RCHECK + MODE_FP, HighSlot);
    GenOPCInt(OP_DROP, 1);
  } else {
    int64_t High = static_cast<int64_t>(static_cast<ArrayDesc*>(T)->GetECount()) - 1;
    if (I.IsConst) {
      CheckConstRange(I, 0, High);
    } else {
      Push(I);
      GenOPCInt(OP_RCHECK + MODE_IMM, static_cast<int32_t>(High));
      GenOPCInt(OP_DROP, 1);
    }
  }
  SetVoid(D);
}

}  // namespace

void InitStdFuncs() {
  for (const StdFuncName& F : BuiltinNames()) {
    auto* E = NewSym(new FuncEntry(AddName(F.Name), NewType<FuncDesc>(), F.Id));
    E->Flags |= SF_USED;
    Insert(Current, E);
  }
}

void DoneStdFuncs() {}

bool IsStdFunc(const FuncEntry* F) { return F->FuncNo < 0; }

void CallStdFunc(TExprDesc& Desc, int32_t Id, TExprDesc* Target) {
  ExpectLParen();
  bool ClosedByHandler = false;
  switch (Id) {
    case BI_CHAR: DoChar(Desc); break;
    case BI_FLOAT: DoFloat(Desc); break;
    case BI_INTEGER: DoInteger(Desc); break;
    case BI_STRING: DoString(Desc); break;
    case BI_ABS:
    case BI_SIGN:
    case BI_HVS: DoIntOrFloatUnary(Desc, Id); break;
    case BI_TRUNC:
      Warning(18);
      DoTrunc(Desc, Id);
      break;
    case BI_TRUNCATE: DoTrunc(Desc, Id); break;
    case BI_FRACT:
      Warning(19);
      DoFloatFunc(Desc, Id);
      break;
    case BI_SIN:
    case BI_COS:
    case BI_TAN:
    case BI_ASIN:
    case BI_ACOS:
    case BI_ATAN:
    case BI_FRACTION:
    case BI_LOG:
    case BI_LN:
    case BI_SQRT:
    case BI_SQR: DoFloatFunc(Desc, Id); break;
    case BI_ORD: DoOrd(Desc); break;
    case BI_ODD: DoOdd(Desc); break;
    case BI_MIN:
    case BI_MAX: DoMinMax(Desc, Id); break;
    case BI_SIZEOF: DoSizeof(Desc); break;
    case BI_LOW:
    case BI_HIGH: DoLowHigh(Desc, Id); break;
    case BI_DEFINED: DoDefined(Desc); break;
    case BI_CAST: DoCast(Desc); break;
    case BI_STRAT: DoStrAt(Desc); break;
    case BI_STRLEN: DoStrLen(Desc); break;
    case BI_STRCUT:
      DoStrCut(Desc, Target);
      ClosedByHandler = true;
      break;
    case BI_STRAPPEND: DoStrAppend(Desc); break;
    case BI_STRTRIM: DoStrTrim(Desc); break;
    case BI_INC:
    case BI_DEC: DoIncDec(Desc, Id); break;
    case BI_NEW: DoNew(Desc); break;
    case BI_DELETE: DoDelete(Desc); break;
    case BI_MEMCOPY: DoMemCopy(Desc); break;
    case BI_RCHECK: DoRCheck(Desc); break;
    default: InternalErrorMsg(MOD, "Internal function without a handler!");
  }
  if (!ClosedByHandler) ExpectRParen();
  if (Desc.Type) Desc.BaseType = Resolve(Desc.Type);
}

}  // namespace tlc
