// The expression evaluator: recursive descent over the tokens, generating stack-machine code
// as it goes and folding constant operands at compile time.
#include "compiler/expression.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "compiler/builtins.h"
#include "compiler/check.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/predefined.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"
#include "compiler/symtab.h"
#include "compiler/types.h"
#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/statements.h"
#include "compiler/target_arith.h"

namespace tlc {

TExprDesc::TExprDesc(TypeDesc* T, uint32_t V) : IsConst(true), Type(T), BaseType(Resolve(T)), Value(V) {}

TExprDesc TExprDesc::OnStack(TypeDesc* T) {
  TExprDesc ED;
  ED.Type = T;
  ED.BaseType = Resolve(T);
  return ED;
}

void NoteAddressTaken(const TExprDesc& ED) {
  if (ED.IsConst || ED.ThroughPointer || !ED.Sym || !ED.Sym->IsData()) return;
  if (auto* M = dynamic_cast<MemDataEntry*>(ED.Sym)) M->AddressTaken = true;
}

void TExprDesc::InitFromResult(TExprDesc* Res) {
  TLC_PRECONDITION(Res && !Res->IsConst && Res->ConstAddr, "expression");
  *this = TExprDesc();
  FrameRel = Res->FrameRel;
  LValue = Res->LValue;
  Type = Res->Type;
  BaseType = Res->BaseType;
  Value = Res->Value;
  ConstAddr = true;
  Res->ResultPlaced = true;
}

namespace {

float AsFloat(uint32_t Bits) { return std::bit_cast<float>(Bits); }
uint32_t FloatBits(float F) { return std::bit_cast<uint32_t>(F); }

// Room for an instruction at Addr: nothing when appending, else a gap.
void RoomAt(uint32_t Op, uint32_t Addr) {
  if (Addr != CodeEnd()) InsertCode(Addr, OpSize(Op));
}

// The operand's symbol was read.
void MarkSymRead(TExprDesc& ED) {
  if (ED.Sym && ED.Sym->IsData()) static_cast<DataEntry*>(ED.Sym)->MarkRead();
}

// Opcode offset of an elementary type inside the load (5 forms) and store (4 forms) groups.
uint32_t LoadBase(TypeDesc* T) {
  switch (T->Kind) {
    case TK_INTEGER: return OP_I32LOAD;
    case TK_BOOLEAN: return OP_B32LOAD;
    case TK_CHAR: return OP_C32LOAD;
    case TK_FLOAT: return OP_F32LOAD;
    case TK_POINTER: return OP_A32LOAD;
    default: return 0;
  }
}

}  // namespace

bool IsScalar(TypeDesc* T) {
  return T->IsInteger() || T->IsBoolean() || T->IsChar() || T->IsFloat() || T->IsPointer();
}

uint32_t StoreBase(TypeDesc* T) {
  switch (T->Kind) {
    case TK_INTEGER: return OP_I32STORE;
    case TK_BOOLEAN: return OP_B32STORE;
    case TK_CHAR: return OP_C32STORE;
    case TK_FLOAT: return OP_F32STORE;
    case TK_POINTER: return OP_A32STORE;
    default: return 0;
  }
}

void EmitImm(uint32_t Op, TypeDesc* T, uint32_t Value, uint32_t Addr) {
  RoomAt(Op, Addr);
  switch (T->Kind) {
    case TK_INTEGER: GenOPCInt(Op, static_cast<int32_t>(Value), Addr); return;
    case TK_BOOLEAN: GenOPCBool(Op, Value != 0, Addr); return;
    case TK_CHAR: GenOPCChar(Op, static_cast<uint8_t>(Value), Addr); return;
    case TK_FLOAT: GenOPCFloat(Op, AsFloat(Value), Addr); return;
    case TK_POINTER: GenOPCAdr(Op, static_cast<int32_t>(Value), Addr); return;
    default: InternalErrorMsg("expression", "Invalid type in EmitOPC");
  }
}

bool IsConstantObject(const TExprDesc& ED) {
  if (ED.ReadOnlyView) return true;
  if (ED.IsConst && ED.BaseType->IsStructured()) return true;  // it lies in CONST
  if (ED.ConstAddr && !ED.FrameRel && IsConstAdr(ED.Value)) return true;
  return !ED.Dereferenced && ED.Sym && ED.Sym->IsData() && ED.Sym->IsConst();
}

void EmitAdrAt(uint32_t Op, int32_t Arg, uint32_t Addr) {
  RoomAt(Op, Addr);
  GenOPCAdr(Op, Arg, Addr);
}

namespace {
}  // namespace

void PushVal(TExprDesc& ED, uint32_t Addr) {
  TypeDesc* T = ED.BaseType;
  if (ED.IsConst) {
    switch (T->Kind) {
      case TK_INTEGER: EmitImm(OP_I32LOAD + MODE_IMM, T, ED.Value, Addr); break;
      case TK_BOOLEAN: EmitImm(OP_B32LOAD + MODE_IMM, T, ED.Value, Addr); break;
      case TK_CHAR: EmitImm(OP_C32LOAD + MODE_IMM, T, ED.Value, Addr); break;
      case TK_FLOAT: EmitImm(OP_F32LOAD + MODE_IMM, T, ED.Value, Addr); break;
      case TK_POINTER:
        if (IsFuncPtr(T))
          EmitAdrAt(OP_A32LOAD + MODE_IMM, static_cast<int32_t>(ED.Value), Addr);
        else
          EmitAdrAt(OP_EALOAD_ABS, static_cast<int32_t>(ED.Value), Addr);
        break;
      case TK_STRING: EmitAdrAt(OP_EALOAD_ABS, static_cast<int32_t>(PlaceString(ED.Str)), Addr); break;
      case TK_ARRAY:
      case TK_OPENARRAY:
      case TK_RECORD: EmitAdrAt(OP_EALOAD_ABS, static_cast<int32_t>(ED.Value), Addr); break;
      default: InternalErrorMsg("expression", "Illegal type in PushVal");
    }
  } else if (ED.ConstAddr) {
    uint32_t Mode = ED.FrameRel ? MODE_FP : MODE_ABS;
    if (uint32_t B = LoadBase(T))
      EmitAdrAt(B + Mode, static_cast<int32_t>(ED.Value), Addr);
    else
      EmitAdrAt(ED.FrameRel ? OP_EALOAD_FP : OP_EALOAD_ABS, static_cast<int32_t>(ED.Value), Addr);
    MarkSymRead(ED);
  }
  ED.IsConst = ED.ConstAddr = ED.FrameRel = false;
  ED.LValue = false;
}

void PushAddr(TExprDesc& ED, uint32_t Addr) {
  if (ED.IsConst && ED.BaseType->IsString()) {
    EmitAdrAt(OP_EALOAD_ABS, static_cast<int32_t>(PlaceString(ED.Str)), Addr);
  } else if (ED.IsConst && ED.BaseType->IsStructured()) {
    EmitAdrAt(OP_EALOAD_ABS, static_cast<int32_t>(ED.Value), Addr);
  } else if (ED.ConstAddr) {
    EmitAdrAt(ED.FrameRel ? OP_EALOAD_FP : OP_EALOAD_ABS, static_cast<int32_t>(ED.Value), Addr);
  } else if (ED.IsConst) {
    InternalErrorMsg("expression", "PushAddr of a constant");
  }
  ED.IsConst = ED.ConstAddr = ED.FrameRel = ED.LValue = false;
}

void EmitOPC(uint32_t Op, bool Commutative, TExprDesc& Left, TExprDesc& Right, uint32_t Addr) {
  if (Right.IsConst || Right.ConstAddr) {
    PushVal(Left, Addr);
    if (Right.IsConst) {
      EmitImm(Op + MODE_IMM, Right.BaseType, Right.Value, CodeEnd());
    } else {
      GenOPCAdr(Op + (Right.FrameRel ? MODE_FP : MODE_ABS), static_cast<int32_t>(Right.Value));
      MarkSymRead(Right);
    }
  } else if (!Commutative || !(Left.IsConst || Left.ConstAddr)) {
    PushVal(Left, Addr);
    PushVal(Right, CodeEnd());
    GenOPC(Op);
  } else {
    PushVal(Right, CodeEnd());
    if (Left.IsConst) {
      EmitImm(Op + MODE_IMM, Left.BaseType, Left.Value, CodeEnd());
    } else {
      GenOPCAdr(Op + (Left.FrameRel ? MODE_FP : MODE_ABS), static_cast<int32_t>(Left.Value));
      MarkSymRead(Left);
    }
  }
  Left.IsConst = Left.ConstAddr = Left.FrameRel = Left.LValue = false;
  Left.ReadOnlyView = Left.Temporary = false;
  Left.Sym = nullptr;
}

void EmitUnaryOPC(uint32_t Op, TExprDesc& ED) {
  TLC_PRECONDITION(ED.IsConst == 0, "expression");
  if (ED.ConstAddr) {
    GenOPCAdr(Op + (ED.FrameRel ? 2 : 1), static_cast<int32_t>(ED.Value));
    MarkSymRead(ED);
  } else {
    PushVal(ED, CodeEnd());
    GenOPC(Op);
  }
  ED.IsConst = ED.ConstAddr = ED.FrameRel = ED.LValue = false;
  ED.Sym = nullptr;
}

namespace {

bool StackDown() { return Settings.CurrentTarget->StackDown != 0; }
// The element type of a fixed or open array.
TypeDesc* ElemType(TypeDesc* T) {
  return T->IsOpenArray() ? static_cast<OpenArrayDesc*>(T)->EType : static_cast<ArrayBaseDesc*>(T)->EType;
}
// The two frame words of an open-array parameter: its address and its highest index.
int32_t OpenArrayAddrSlot(int32_t Offs) { return StackDown() ? Offs + 1 : Offs; }
int32_t OpenArrayLenSlot(int32_t Offs) { return StackDown() ? Offs : Offs + 1; }

void SetType(TExprDesc& ED, TypeDesc* T) {
  ED.Type = T;
  ED.BaseType = Resolve(T);
}

// ----- designators ------------------------------------------------------------------------

// The state of a designator while its postfix operators are read: the address is either known
// (ED.ConstAddr, constant offsets folded into ED.Value) with possibly a computed index on the
// stack (IndexOnStack), or on the stack with constant offsets still to add (PendOff).
struct DesigState {
  bool IndexOnStack = false;
  uint32_t PendOff = 0;
};

// Brings the designator's address into its final form: a known address, or the address on the
// stack with every offset added.
void FlushAddress(TExprDesc& ED, DesigState& S) {
  if (ED.ConstAddr && S.IndexOnStack) {
    // An element of an object in CONST stays one when its address is computed.
    if (!ED.FrameRel && IsConstAdr(ED.Value)) ED.ReadOnlyView = true;
    GenOPCAdr(ED.FrameRel ? OP_EAADD + MODE_FP : OP_EAADD + MODE_ABS, static_cast<int32_t>(ED.Value));
    ED.ConstAddr = ED.FrameRel = false;
    S.IndexOnStack = false;
  } else if (!ED.ConstAddr && !ED.IsConst && ED.LValue && S.PendOff != 0) {
    GenOPCInt(OP_EAADD + MODE_IMM, static_cast<int32_t>(S.PendOff));
  }
  S.PendOff = 0;
}

void AddOffset(TExprDesc& ED, DesigState& S, uint32_t Off) {
  if (ED.ConstAddr)
    ED.Value += Off;
  else
    S.PendOff += Off;
}

// A structured constant (in CONST) used as a designator base: its address is known.
void ConstToAddress(TExprDesc& ED) {
  if (ED.IsConst && ED.BaseType->IsStructured()) {
    ED.IsConst = false;
    ED.ConstAddr = true;
    ED.LValue = true;
  }
}

// The descriptor is an open-array variable or parameter of the frame as named, so the word
// beside its address slot holds its highest index.
bool IsOpenArrayVar(const TExprDesc& ED) {
  if (!ED.Sym || !ED.Sym->IsData() || !ED.BaseType->IsOpenArray()) return false;
  auto* M = static_cast<MemDataEntry*>(ED.Sym);
  return M->Location == vsStack && Resolve(M->TDesc) == ED.BaseType;
}

void IndexPostfix(TExprDesc& ED, DesigState& S) {
  if (!ED.BaseType->IsArray()) Error(57);
  ConstToAddress(ED);
  NextToken();
  bool Check = true;
  if (Tok == TOK_MUL) {
    Check = false;
    NextToken();
  }
  TypeDesc* A = ED.BaseType;
  bool Open = ED.BaseType->IsOpenArray();
  TypeDesc* EType = ElemType(A);
  uint32_t ESize = Resolve(EType)->SizeOf();
  if (Open && !ED.Sym) Error(48);
  // The highest index of an open array lies beside its address in the frame, so it is known
  // only when the designator is the open-array variable itself, not an open array reached
  // through a pointer (whose symbol is the pointer's).
  if (Open && Check && !IsOpenArrayVar(ED)) Error(48);
  uint32_t Line = TokLine, Col = TokCol;
  TExprDesc Idx;
  uint32_t IdxStart = CodeEnd();
  Expression(Idx);
  if (!Idx.BaseType->IsInteger()) {
    SetTokenPos(Line, Col);
    Error(25);
  }
  if (Idx.IsConst && !Open) {
    int32_t I = static_cast<int32_t>(Idx.Value);
    uint32_t Count = static_cast<ArrayDesc*>(A)->GetECount();
    if (I < 0 || static_cast<uint32_t>(I) >= Count) {
      SetTokenPos(Line, Col);
      Error(41);
    }
    AddOffset(ED, S, static_cast<uint32_t>(I) * ESize);
  } else if (Idx.IsConst && Open && !Check) {
    AddOffset(ED, S, Idx.Value * ESize);
  } else {
    (void)IdxStart;
    PushVal(Idx, CodeEnd());
    if (Check) {
      if (Open)
        GenOPCAdr(OP_RCHECK + MODE_FP, OpenArrayLenSlot(static_cast<MemDataEntry*>(ED.Sym)->Address));
      else
        GenOPCInt(OP_RCHECK + MODE_IMM, static_cast<int32_t>(static_cast<ArrayDesc*>(A)->GetECount()) - 1);
    }
    if (ESize != 1) GenOPCInt(OP_EAMUL, static_cast<int32_t>(ESize));
    if (ED.ConstAddr) {
      if (S.IndexOnStack) GenOPC(OP_I32ADD);
      S.IndexOnStack = true;
    } else {
      GenOPC(OP_EAADD);
    }
  }
  ExpectRBrack();
  SetType(ED, EType);
  ED.LValue = true;
}

void MemberPostfix(TExprDesc& ED, DesigState& S) {
  if (!ED.BaseType->IsRecord()) Error(58);
  ConstToAddress(ED);
  NextToken();
  if (Tok != TOK_IDENT) Error(7);
  VarEntry* M = static_cast<RecordDesc*>(ED.BaseType)->FindMember(AddName(TokIdent));
  if (!M) Error(26);
  NextToken();
  AddOffset(ED, S, static_cast<uint32_t>(M->Address));
  SetType(ED, M->TDesc);
  ED.LValue = true;
}

void DerefPostfix(TExprDesc& ED, DesigState& S) {
  if (!ED.BaseType->IsPointer()) Error(102);
  // A pointer constant is known: NIL points at nothing.
  if (ED.IsConst && ED.Value == 0) Error(ERR_NIL_DEREF);
  FlushAddress(ED, S);
  TypeDesc* Target = static_cast<PtrDesc*>(ED.BaseType)->Target;
  // A pointer read from a known place in CONST (an element of a CONST table of pointers) has a
  // known value: where it points into CONST, the object may not be changed, as through a
  // pointer constant. What any other pointer points at is another object than the
  // designator's so far.
  ED.ReadOnlyView =
      ED.ConstAddr && !ED.FrameRel && ConstSeg->Contains(ED.Value) && IsConstAdr(ConstSeg->Get(ED.Value));
  ED.Temporary = false;
  if (ED.IsConst) {
    ED.IsConst = false;
    ED.ConstAddr = true;
    ED.FrameRel = false;
  } else if (ED.ConstAddr) {
    GenOPCAdr(OP_A32LOAD + (ED.FrameRel ? MODE_FP : MODE_ABS), static_cast<int32_t>(ED.Value));
    MarkSymRead(ED);
    ED.ConstAddr = ED.FrameRel = false;
  } else if (ED.LValue) {
    GenOPC(OP_A32LOAD);
  }
  NextToken();
  SetType(ED, Target);
  ED.LValue = true;
  ED.ThroughPointer = true;
  ED.Dereferenced = true;
}

// The token cannot continue the expression (no operator or postfix follows).
bool EndsValue(uint8_t T) {
  if (T >= TOK_PLUS && T <= TOK_LBRACK) return false;  // arithmetic, "(" and "["
  if (T == TOK_DOT || T == TOK_CARET) return false;
  if (T >= TOK_OR && T <= TOK_NE) return false;  // boolean, bit, shift and relational operators
  return true;
}

bool IsStructuredResult(TypeDesc* R) { return !IsScalar(R); }

// A value for parameter P (by value, or a CONST parameter by address): compatible at Grade at
// least (else error Err), and a string constant no longer than the parameter's string type
// (Error 67); both reported at the argument's start.
void CheckValueArgument(const TExprDesc& A, DataEntry* P, int Grade, int Err, uint32_t Line, uint32_t Col) {
  TypeDesc* PT = Resolve(P->TDesc);
  if (Compat(P->TDesc, A.Type) < Grade) {
    SetTokenPos(Line, Col);
    Error(Err);
  }
  if (A.IsConst && PT->IsString() && A.Str.size() > static_cast<StringDesc*>(PT)->Len) {
    SetTokenPos(Line, Col);
    Error(67);
  }
}

// Whether the function whose arguments are being parsed sees them only while it runs: an
// EXTERNAL library routine keeps no address it is handed.
bool ArgsSeenOnlyInCall = false;

// Makes the flag the call's while it lives (also when an error leaves the parse).
class ArgsScope {
 public:
  explicit ArgsScope(bool OnlyInCall) : Outer(ArgsSeenOnlyInCall) { ArgsSeenOnlyInCall = OnlyInCall; }
  ~ArgsScope() { ArgsSeenOnlyInCall = Outer; }
  ArgsScope(const ArgsScope&) = delete;
  ArgsScope& operator=(const ArgsScope&) = delete;

 private:
  bool Outer;
};

// Argument A is passed by its address.
void NoteAddressPassed(const TExprDesc& A) {
  if (!ArgsSeenOnlyInCall) NoteAddressTaken(A);
}

// An argument for parameter P.
void Argument(DataEntry* P) {
  TypeDesc* PT = Resolve(P->TDesc);
  uint32_t Line = TokLine, Col = TokCol;
  if (PT->IsOpenArray()) {
    TExprDesc A;
    Expression(A);
    // The function changes what a VAR open array hands it, as for any reference parameter.
    if (P->IsRefParam() && !P->IsConst() && IsConstantObject(A)) {
      SetTokenPos(Line, Col);
      Error(27);
    }
    // Nor a function's result, whose changes would go into a temporary and be lost.
    if (P->IsRefParam() && !P->IsConst() && A.Temporary) {
      SetTokenPos(Line, Col);
      Error(28);
    }
    ConstToAddress(A);
    if (!A.BaseType->IsArray()) {
      SetTokenPos(Line, Col);
      Error(30);
    }
    TypeDesc* EA = ElemType(A.BaseType);
    TypeDesc* EP = static_cast<OpenArrayDesc*>(PT)->EType;
    if (Compat(EP, EA) < 3) {
      SetTokenPos(Line, Col);
      Error(30);
    }
    bool ArgOpen = A.BaseType->IsOpenArray();
    bool ArgOpenVar = ArgOpen && IsOpenArrayVar(A);
    // A computed open array (a CAST, not a designator) has left its address and its highest
    // index on the stack.
    bool ArgOpenOnStack = ArgOpen && !A.IsConst && !A.ConstAddr && !A.LValue;
    SymEntry* Sym = A.Sym;
    NoteAddressPassed(A);
    TypeDesc* ABT = A.BaseType;
    if (Sym && Sym->IsData()) {
      auto* D = static_cast<DataEntry*>(Sym);
      if (P->IsRefParam()) {
        if (P->Flags & SF_INPUT) D->MarkRead();
        if (P->Flags & SF_OUTPUT) D->MarkWritten();
        if (!(P->Flags & (SF_INPUT | SF_OUTPUT))) { D->Flags |= SF_READ | SF_WRITTEN; }
      } else {
        D->MarkRead();
      }
    }
    PushAddr(A, CodeEnd());
    if (ArgOpenOnStack) {
      // Both words are there already.
    } else if (ArgOpen) {
      if (!ArgOpenVar) Error(48);
      GenOPCAdr(OP_I32LOAD + MODE_FP, OpenArrayLenSlot(static_cast<MemDataEntry*>(Sym)->Address));
    } else {
      GenOPCInt(OP_I32LOAD + MODE_IMM, static_cast<int32_t>(static_cast<ArrayDesc*>(ABT)->GetECount()) - 1);
    }
    return;
  }
  if (P->IsRefParam() && P->IsConst()) {
    // A CONST parameter passed by address takes any value of its type: a constant is placed
    // in CONST, a computed string or structure is already an address.
    TExprDesc A;
    Expression(A);
    CheckValueArgument(A, P, 2, 30, Line, Col);
    if (A.Sym && A.Sym->IsData()) static_cast<DataEntry*>(A.Sym)->MarkRead();
    NoteAddressPassed(A);
    if (A.IsConst || A.ConstAddr)
      PushAddr(A, CodeEnd());
    else
      PushVal(A, CodeEnd());
    return;
  }
  if (P->IsRefParam()) {
    TExprDesc A;
    Designator(A);
    // The argument must be the designator alone.
    if (Tok != TOK_COMMA && Tok != TOK_RPAREN && !EndsValue(Tok)) {
      SetTokenPos(Line, Col);
      Error(28);
    }
    if (A.IsConst && !A.BaseType->IsStructured()) {
      SetTokenPos(Line, Col);
      Error(27);
    }
    if (A.IsConst || IsConstantObject(A) || !A.LValue || A.Temporary) {
      SetTokenPos(Line, Col);
      Error(A.IsConst || IsConstantObject(A) ? 27 : 28);
    }
    if (Compat(P->TDesc, A.Type) < 3) {
      SetTokenPos(Line, Col);
      Error(30);
    }
    if (A.Sym && A.Sym->IsData()) {
      auto* D = static_cast<DataEntry*>(A.Sym);
      bool In = P->Flags & SF_INPUT, Out = P->Flags & SF_OUTPUT;
      if (!In && !Out) {
        D->Flags |= SF_READ;
        D->MarkWritten();
      } else {
        if (In) D->MarkRead();
        if (Out) D->MarkWritten();
      }
    }
    NoteAddressPassed(A);
    PushAddr(A, CodeEnd());
    return;
  }
  TExprDesc A;
  uint32_t Start = CodeEnd();
  Expression(A);
  CheckValueArgument(A, P, 1, 18, Line, Col);
  if (A.BaseType->IsVoid()) Error(43);
  // A string or structured value is passed by its address.
  if (!A.BaseType->IsElementary() || A.BaseType->IsString()) NoteAddressPassed(A);
  PushVal(A, Start == CodeEnd() ? CodeEnd() : CodeEnd());
}

// A variable of type Dest can receive a function result of type Result in place: the same
// type, or a string with room for the longest result (the function copies at most that many
// characters into it).
bool HoldsResult(TypeDesc* Dest, TypeDesc* Result) {
  if (Compat(Dest, Result) == 3) return true;
  TypeDesc* D = Resolve(Dest);
  TypeDesc* R = Resolve(Result);
  return D->IsString() && R->IsString() && static_cast<StringDesc*>(D)->Len >= static_cast<StringDesc*>(R)->Len;
}

// A result may be built straight in the variable Target names when nothing the called
// function runs can reach that variable while it builds it: a local of the function being
// compiled (no parameter, which is the caller's object or its copy) whose address the body
// never takes nor hands to code that may keep it. Whether it does is known only at the end
// of the body, so the placement is made now and undone then (ResolvePlacements) when the
// address is taken, also further on in the text, which a loop may run first.
const MemDataEntry* PlaceableLocal(const TExprDesc* Target) {
  if (!CurrentFunc || !Target->Sym || !Target->Sym->IsData() || !Target->FrameRel || Target->ThroughPointer)
    return nullptr;
  auto* M = dynamic_cast<const MemDataEntry*>(Target->Sym);
  if (!M || M->Location != vsStack || M->IsParam() || M->AddressTaken) return nullptr;
  return M;
}

void CallPostfix(TExprDesc& ED, DesigState& S, TExprDesc* Target) {
  FlushAddress(ED, S);
  FuncDesc* Sig = nullptr;
  if (ED.BaseType->IsFunc())
    Sig = static_cast<FuncDesc*>(ED.BaseType);
  else if (IsFuncPtr(ED.BaseType))
    Sig = static_cast<FuncDesc*>(Resolve(static_cast<PtrDesc*>(ED.BaseType)->Target));
  else
    Error(96);
  FuncEntry* F = (ED.IsConst && ED.Sym && ED.Sym->IsFunc()) ? static_cast<FuncEntry*>(ED.Sym) : nullptr;
  // An INLINE function is copied only once its body is complete (not from inside itself).
  bool Expand = F && (F->Flags & SF_INLINE) && F->CodeSize > 0 && F->EntryAddr >= 0 && F->EntryAddr < CodeAddrLimit;
  if (!ED.IsConst && !ED.ConstAddr) {
    if (ED.LValue) GenOPC(OP_A32LOAD);
    int32_t T = CurrentFrame->AllocTemp(1);
    GenOPCAdr(OP_A32STORE + MODE_FP, T);
    ED.ConstAddr = ED.FrameRel = true;
    ED.Value = static_cast<uint32_t>(T);
  }
  // Room for the result.
  TypeDesc* RT = Sig->Result ? Resolve(Sig->Result) : nullptr;
  int32_t RoomAddr = -1, RoomTemp = 0;
  if (RT && !Expand) {
    if (IsStructuredResult(RT)) {
      int32_t T = CurrentFrame->AllocTemp(static_cast<int32_t>(RT->SizeOf()));
      RoomAddr = static_cast<int32_t>(CodeEnd());
      RoomTemp = T;
      GenOPCAdr(OP_EALOAD_FP, T);
    } else if (RT->SizeOf() == 1) {
      GenOPC(OP_SPACE1);
    } else {
      GenOPCInt(OP_SPACE, static_cast<int32_t>(RT->SizeOf()));
    }
  }
  // Arguments.
  {
    ArgsScope Scope(F && F->IsExternal());
    NextToken();  // "("
    for (size_t I = 0; I < Sig->Params.size(); ++I) {
      if (I > 0) ExpectComma();
      Argument(Sig->Params[I]);
    }
  }
  // The call.
  if (Expand) {
    ExpandInline(F);
  } else if (F && F->IsExternal()) {
    GenOPCInt(OP_CALLEXT, F->FuncNo - 1);
  } else if (ED.IsConst) {
    // Also a call of an INLINE function from its own body, which is not complete yet.
    if (F) F->AddressUsed = true;
    GenOPCAdr(OP_CALL_IMM, static_cast<int32_t>(ED.Value));
  } else {
    GenOPCAdr(ED.FrameRel ? OP_CALL_FP : OP_CALL_ABS, static_cast<int32_t>(ED.Value));
    MarkSymRead(ED);
  }
  ExpectRParen();
  // With optimisation step s a function that allows it writes its result straight into the
  // assignment's variable when the call is the whole value: the room pushed for it becomes the
  // variable's address. The function builds its result while it may still read its
  // arguments and whatever else it reaches, so the variable must be one no path leads to
  // (PlaceableLocal); otherwise the result goes through the temporary.
  if (RoomAddr >= 0 && Target && F && (F->Flags & SF_STROPT) && (Settings.OptimizeSteps & 0x80) &&
      Target->ConstAddr && !Target->IsConst && HoldsResult(Target->Type, Sig->Result) && EndsValue(Tok)) {
    if (const MemDataEntry* Var = PlaceableLocal(Target)) {
      GenOPCAdr(OP_EALOAD_FP, static_cast<int32_t>(Target->Value), static_cast<uint32_t>(RoomAddr));
      const auto Len = static_cast<int32_t>(static_cast<StringDesc*>(Resolve(Target->Type))->Len);
      FollowPlacements();
      // The destination's whole frame address, member and element offsets included: only a
      // designator of fixed offsets gets here (a computed index leaves its address on the
      // stack), so the copy that may replace the placement needs nothing computed again.
      CurrentFunc->Placements.push_back(
          {static_cast<uint32_t>(RoomAddr), UINT32_MAX, Var, static_cast<int32_t>(Target->Value), RoomTemp, Len});
      ED.InitFromResult(Target);
      Target->PlacementPending = true;
      return;
    }
  }
  ED = TExprDesc::OnStack(Sig->Result ? Sig->Result : VoidType);
  ED.Temporary = RT && IsStructuredResult(RT);
}

// A function symbol: a built-in, or a constant of its function type (its entry address or,
// for an EXTERNAL function, its number).
void FunctionFactor(FuncEntry* F, TExprDesc& ED, TExprDesc* Target) {
  if (F->FuncNo < 0) {
    CallStdFunc(ED, F->FuncNo, Target);
    return;
  }
  ED = TExprDesc(F->TDesc, static_cast<uint32_t>(F->IsExternal() ? F->FuncNo : F->EntryAddr));
  ED.Sym = F;
  MarkCalled(F);
}

void NameFactor(TExprDesc& ED, TExprDesc* Target) {
  const uint32_t NameLine = TokLine, NameCol = TokCol;
  SymEntry* E;
  if (Tok == TOK_PROGRAM) {
    // A directive in front of the program header reads PROGRAM before the module exists.
    if (!ProgramModule) Error(14);
    E = ProgramModule;
  } else {
    E = Find(AddName(TokIdent));
    if (!E) Error(14);
    CheckAccess(E);
  }
  NextToken();
  while (E->IsModule()) {
    if (Tok != TOK_DOT) Error(12);
    NextToken();
    if (Tok != TOK_IDENT) Error(7);
    SymEntry* M = FindLocal(static_cast<LexLevelEntry*>(E), AddName(TokIdent));
    if (!M) Error(14);
    CheckAccess(M);
    E = M;
    NextToken();
  }
  if (E->IsFunc()) return FunctionFactor(static_cast<FuncEntry*>(E), ED, Target);
  // A constant named in its own initialiser has no value yet (an outer one of the same name is
  // hidden by it): it is not known at this point.
  if (E->IsData() && static_cast<DataEntry*>(E)->Unfinished) {
    SetTokenPos(NameLine, NameCol);
    Error(14);
  }
  if (E->IsData() && E->IsConst() && E->AsConstEntry()) {
    auto* C = E->AsConstEntry();
    if (!Resolve(E->TDesc)->IsElementary()) InternalErrorMsg("expression", "Factor: Unknown type");
    ED = TExprDesc(E->TDesc, C->Value);
    if (auto* S = E->AsConstString()) ED.Str = S->Text;
    ED.Sym = E;
    C->MarkRead();
    return;
  }
  if (E->IsData()) {
    auto* M = static_cast<MemDataEntry*>(E);
    ED = TExprDesc();
    ED.Sym = E;
    SetType(ED, E->TDesc);
    ED.LValue = true;
    if (M->IsRefParam() || (M->Location == vsStack && ED.BaseType->IsOpenArray())) {
      int32_t Slot = ED.BaseType->IsOpenArray() ? OpenArrayAddrSlot(M->Address) : M->Address;
      GenOPCAdr(OP_A32LOAD + MODE_FP, Slot);
      ED.ThroughPointer = true;
      return;
    }
    ED.ConstAddr = true;
    ED.FrameRel = M->Location == vsStack;
    ED.Value = static_cast<uint32_t>(M->Address);
    if (M->Location == vsConst) M->Flags |= SF_READ;
    return;
  }
  Fatal(1);
}

// A factor: a name, a literal or a parenthesised expression.
void Factor(TExprDesc& ED, TExprDesc* Target) {
  switch (Tok) {
    case TOK_INTCONST: ED = TExprDesc(IntType, static_cast<uint32_t>(TokInt)); NextToken(); return;
    case TOK_CHARCONST: ED = TExprDesc(CharType, TokChar); NextToken(); return;
    case TOK_FLOATCONST: ED = TExprDesc(FloatType, TokFloat); NextToken(); return;
    case TOK_STRCONST:
      ED = TExprDesc(GetStringType(static_cast<uint32_t>(TokStr.size())), 0);
      ED.Str = TokStr;
      NextToken();
      return;
    case TOK_IDENT:
    case TOK_PROGRAM: NameFactor(ED, Target); return;
    case TOK_LPAREN:
      // No result is placed inside parentheses: an operator may follow them.
      NextToken();
      Expression(ED, nullptr);
      ExpectRParen();
      return;
    default: Error(75);
  }
}

}  // namespace

// designator = factor {"[" ["*"] expression "]" | "." name | "^" | "(" [arguments] ")"}
void Designator(TExprDesc& ED, TExprDesc* Target) {
  const uint32_t Line = TokLine, Col = TokCol;
  Factor(ED, Target);
  DesigState S;
  for (;;) {
    if (Tok == TOK_LBRACK) {
      IndexPostfix(ED, S);
    } else if (Tok == TOK_DOT) {
      MemberPostfix(ED, S);
    } else if (Tok == TOK_CARET) {
      DerefPostfix(ED, S);
    } else if (Tok == TOK_LPAREN) {
      CallPostfix(ED, S, Target);
    } else {
      break;
    }
  }
  FlushAddress(ED, S);
  // A function named without a call is a value of its pointer type.
  if (ED.BaseType && ED.BaseType->IsFunc()) {
    if (ED.Sym && ED.Sym->IsFunc()) {
      auto* F = static_cast<FuncEntry*>(ED.Sym);
      // A library function has no code address in the program, only its number, and a call
      // through a function value jumps to a code address: its value would call other code.
      if (F->IsExternal()) {
        SetTokenPos(Line, Col);
        Error(95);
      }
      F->AddressUsed = true;
    }
    SetType(ED, static_cast<FuncDesc*>(ED.BaseType)->PointerType());
  }
}

namespace {

void LoadIfAddressOnStack(TExprDesc& ED) {
  TypeDesc* T = ED.BaseType;
  if (!ED.IsConst && !ED.ConstAddr && ED.LValue) {
    MarkSymRead(ED);
    // An open array stays what it was: its highest index is found only through its own
    // symbol, while a computed one (a CAST) holds it on the stack beside its address.
    if (T->IsOpenArray()) return;
    if (uint32_t B = LoadBase(T)) {
      GenOPC(B);
      ED.ReadOnlyView = false;
    } else {
      // The object's address stays the value: whether it may be changed is kept beside it.
      ED.ReadOnlyView = IsConstantObject(ED);
    }
    ED.LValue = false;
    ED.Sym = nullptr;
    return;
  }
  // A known address inside CONST is read now.
  if (ED.ConstAddr && !ED.FrameRel && IsConstAdr(ED.Value) && T->IsElementary()) {
    uint32_t A = ED.Value;
    if (ED.Sym) ED.Sym->Flags |= SF_READ;
    if (T->IsString()) {
      std::string S = ConstSeg->GetString(A);
      ED = TExprDesc(ED.Type, 0);
      ED.Str = S;
    } else if (T->IsFloat()) {
      ED = TExprDesc(ED.Type, FloatBits(FloatOfWord(ConstSeg->Get(A))));
    } else {
      ED = TExprDesc(ED.Type, ConstSeg->Get(A));
    }
  }
}

void NotVoid(const TExprDesc& ED) {
  if (ED.BaseType && ED.BaseType->IsVoid()) Error(43);
}

void Unary(TExprDesc& ED, TExprDesc* Target);

// The operand of a unary operator (the operator is the current token); never void.
void UnaryOperand(TExprDesc& ED) {
  NestingGuard Guard(Nesting::Unary);
  NextToken();
  Unary(ED, nullptr);
  NotVoid(ED);
}

// unary = ("+" | "-" | "NOT" | "BITNOT") unary | "@" designator | designator
void Unary(TExprDesc& ED, TExprDesc* Target) {
  switch (Tok) {
    case TOK_PLUS: {
      UnaryOperand(ED);
      if (!ED.BaseType->IsInteger() && !ED.BaseType->IsFloat()) Error(18);
      return;
    }
    case TOK_MINUS: {
      UnaryOperand(ED);
      if (ED.BaseType->IsInteger()) {
        if (ED.IsConst) ED.Value = static_cast<uint32_t>(FoldIntNeg(static_cast<int32_t>(ED.Value)));
        else EmitUnaryOPC(OP_I32NEG, ED);
      } else if (ED.BaseType->IsFloat()) {
        if (ED.IsConst) ED.Value ^= 0x80000000u;
        else EmitUnaryOPC(OP_F32NEG, ED);
      } else {
        Error(18);
      }
      ED.Sym = nullptr;
      return;
    }
    case TOK_NOT: {
      UnaryOperand(ED);
      if (!ED.BaseType->IsBoolean()) Error(18);
      if (ED.IsConst) ED.Value = ED.Value ? 0 : 1;
      else {
        PushVal(ED, CodeEnd());
        GenOPC(OP_B32NOT);
      }
      ED.Sym = nullptr;
      return;
    }
    case TOK_BITNOT: {
      UnaryOperand(ED);
      CheckIntegerType(ED.Type);
      if (ED.IsConst) ED.Value = ~ED.Value;
      else EmitUnaryOPC(OP_I32NOT, ED);
      ED.Sym = nullptr;
      return;
    }
    case TOK_AT: {
      NextToken();
      uint32_t Line = TokLine, Col = TokCol;
      Designator(ED, nullptr);
      if (ED.IsConst || !ED.LValue) {
        SetTokenPos(Line, Col);
        Error(103);
      }
      if (ED.Sym && ED.Sym->IsData()) {
        ED.Sym->Flags |= SF_READ;
        static_cast<DataEntry*>(ED.Sym)->MarkWritten();
      }
      NoteAddressTaken(ED);
      TypeDesc* P = NewType<PtrDesc>(ED.Type);
      if (ED.ConstAddr && !ED.FrameRel) {
        uint32_t A = ED.Value;
        ED = TExprDesc(P, A);
      } else {
        if (ED.ConstAddr) GenOPCAdr(OP_EALOAD_FP, static_cast<int32_t>(ED.Value));
        ED = TExprDesc::OnStack(P);
      }
      return;
    }
    default:
      Designator(ED, Target);
      LoadIfAddressOnStack(ED);
      return;
  }
}

// ----- binary levels -------------------------------------------------------------------------

bool IsZeroFloat(uint32_t Bits) { return (Bits & 0x7FFFFFFFu) == 0; }

// Deletes the code of both operands (from Addr on) and makes ED the constant V of type T.
void DropOperands(TExprDesc& ED, TypeDesc* T, uint32_t V, uint32_t Addr) {
  if (CodeEnd() > Addr) DeleteCode(Addr, CodeEnd() - Addr);
  ED = TExprDesc(T, V);
}

void CheckRightCompat(TExprDesc& L, TExprDesc& R, uint32_t Line, uint32_t Col) {
  NotVoid(L);
  NotVoid(R);
  if (Compat(L.Type, R.Type) < 1) {
    SetTokenPos(Line, Col);
    Error(30);
  }
}

float FoldFloat(uint8_t Op, float A, float B) {
  const double X = FloatOperand(A), Y = FloatOperand(B);
  switch (Op) {
    case TOK_PLUS: return CheckFloat(X + Y);
    case TOK_MINUS: return CheckFloat(X - Y);
    case TOK_MUL: return CheckFloat(X * Y);
    case TOK_DIV: return CheckFloat(X / Y);
    default: return FoldPow(A, B);
  }
}

// The operand kinds an operator row has an instruction for.
enum OperandKind : uint8_t { OK_INT, OK_FLOAT, OK_CHAR, OK_BOOL, OK_PTR, OK_STRING, OK_COUNT, OK_NONE = OK_COUNT };

OperandKind KindOf(const TypeDesc* T) {
  switch (T->Kind) {
    case TK_INTEGER: return OK_INT;
    case TK_FLOAT: return OK_FLOAT;
    case TK_CHAR: return OK_CHAR;
    case TK_BOOLEAN: return OK_BOOL;
    case TK_POINTER: return OK_PTR;
    case TK_STRING: return OK_STRING;
    default: return OK_NONE;
  }
}

// Where a neutral or absorbing constant is recognised: only on the right, or on either side.
enum Sides : uint8_t { SIDE_NONE, SIDE_RIGHT, SIDE_BOTH };

// One binary operator: its instruction per operand kind and the algebra the folding uses. A
// neutral or absorbing constant is given as an integer; for FLOAT operands it stands for the
// float of the same value, and 0 then matches both zeros. BOOLEAN constants match by truth.
struct OperatorRow {
  uint8_t Tok;
  uint32_t Code[OK_COUNT];      // stack form per operand kind; 0: the kind is not allowed
  bool Commutative;             // a known left operand may become the instruction's argument
  Sides NeutralSides;           // x op Neutral is x (Neutral op x is x too with SIDE_BOTH)
  uint32_t Neutral;
  Sides AbsorbSides;            // x op Absorbing is AbsorbResult, whatever x is
  uint32_t Absorbing;
  uint32_t AbsorbResult;
  uint16_t ZeroDivisorError;    // error for a constant zero right operand; 0: none
  uint16_t TypeError;           // error for a left operand of a kind without an instruction
  uint32_t (*Fold)(uint32_t A, uint32_t B);  // two INTEGER or BOOLEAN constants
};

uint32_t IntOf(int32_t V) { return static_cast<uint32_t>(V); }
uint32_t FoldAdd(uint32_t A, uint32_t B) { return IntOf(FoldIntAdd(int32_t(A), int32_t(B))); }
uint32_t FoldSub(uint32_t A, uint32_t B) { return IntOf(FoldIntSub(int32_t(A), int32_t(B))); }
uint32_t FoldMul(uint32_t A, uint32_t B) { return IntOf(FoldIntMul(int32_t(A), int32_t(B))); }
uint32_t FoldDiv(uint32_t A, uint32_t B) { return IntOf(FoldIntDiv(int32_t(A), int32_t(B))); }
uint32_t FoldMod(uint32_t A, uint32_t B) { return IntOf(FoldIntMod(int32_t(A), int32_t(B))); }
uint32_t FoldBitAnd(uint32_t A, uint32_t B) { return A & B; }
uint32_t FoldBitOr(uint32_t A, uint32_t B) { return A | B; }
uint32_t FoldBitXor(uint32_t A, uint32_t B) { return A ^ B; }
uint32_t FoldAnd(uint32_t A, uint32_t B) { return (A && B) ? 1 : 0; }
uint32_t FoldOr(uint32_t A, uint32_t B) { return (A || B) ? 1 : 0; }
uint32_t FoldXor(uint32_t A, uint32_t B) { return ((A != 0) != (B != 0)) ? 1 : 0; }
// Relations fold in FoldRelation.
uint32_t NoFold(uint32_t, uint32_t) { return 0; }

constexpr uint32_t ALL_ONES = 0xFFFFFFFFu;

// Instructions per kind, in the order of OperandKind: INTEGER, FLOAT, CHAR, BOOLEAN, pointer, STRING.
constexpr OperatorRow OperatorRows[] = {
    // token     INTEGER      FLOAT        CHAR         BOOLEAN      pointer      STRING        comm.  neutral side/value  absorbing side/value/result   /0  type fold
    {TOK_MUL,    {OP_I32MUL,   OP_F32MUL,   0,           0,           0,           0},           true,  SIDE_BOTH,  1,        SIDE_BOTH,  0,        0,        0,  18, FoldMul},
    {TOK_DIV,    {OP_I32DIV,   OP_F32DIV,   0,           0,           0,           0},           false, SIDE_RIGHT, 1,        SIDE_NONE,  0,        0,        53, 18, FoldDiv},
    {TOK_MOD,    {OP_I32MOD,   0,           0,           0,           0,           0},           false, SIDE_NONE,  0,        SIDE_RIGHT, 1,        0,        41, 18, FoldMod},
    {TOK_BITAND, {OP_I32AND,   0,           0,           0,           0,           0},           true,  SIDE_BOTH,  ALL_ONES, SIDE_BOTH,  0,        0,        0,  18, FoldBitAnd},
    {TOK_PLUS,   {OP_I32ADD,   OP_F32ADD,   0,           0,           0,           OP_STRADD},   true,  SIDE_RIGHT, 0,        SIDE_NONE,  0,        0,        0,  18, FoldAdd},
    {TOK_MINUS,  {OP_I32SUB,   OP_F32SUB,   0,           0,           0,           0},           false, SIDE_RIGHT, 0,        SIDE_NONE,  0,        0,        0,  18, FoldSub},
    {TOK_BITOR,  {OP_I32OR,    0,           0,           0,           0,           0},           true,  SIDE_BOTH,  0,        SIDE_BOTH,  ALL_ONES, ALL_ONES, 0,  18, FoldBitOr},
    {TOK_BITXOR, {OP_I32XOR,   0,           0,           0,           0,           0},           true,  SIDE_BOTH,  0,        SIDE_NONE,  0,        0,        0,  18, FoldBitXor},
    {TOK_GT,     {OP_I32CMPGT, OP_F32CMPGT, 0,           0,           0,           0},           false, SIDE_NONE,  0,        SIDE_NONE,  0,        0,        0,  48, NoFold},
    {TOK_LT,     {OP_I32CMPLT, OP_F32CMPLT, 0,           0,           0,           0},           false, SIDE_NONE,  0,        SIDE_NONE,  0,        0,        0,  48, NoFold},
    {TOK_GE,     {OP_I32CMPGE, OP_F32CMPGE, 0,           0,           0,           0},           false, SIDE_NONE,  0,        SIDE_NONE,  0,        0,        0,  48, NoFold},
    {TOK_LE,     {OP_I32CMPLE, OP_F32CMPLE, 0,           0,           0,           0},           false, SIDE_NONE,  0,        SIDE_NONE,  0,        0,        0,  48, NoFold},
    {TOK_EQ,     {OP_I32CMPEQ, OP_F32CMPEQ, OP_C32CMPEQ, OP_B32CMPEQ, OP_A32CMPEQ, OP_STRCMPEQ}, true,  SIDE_NONE,  0,        SIDE_NONE,  0,        0,        0,  48, NoFold},
    {TOK_NE,     {OP_I32CMPNE, OP_F32CMPNE, OP_C32CMPNE, OP_B32CMPNE, OP_A32CMPNE, OP_STRCMPNE}, true,  SIDE_NONE,  0,        SIDE_NONE,  0,        0,        0,  48, NoFold},
    {TOK_AND,    {0,           0,           0,           OP_B32AND,   0,           0},           true,  SIDE_NONE,  0,        SIDE_BOTH,  0,        0,        0,  34, FoldAnd},
    {TOK_OR,     {0,           0,           0,           OP_B32OR,    0,           0},           true,  SIDE_NONE,  0,        SIDE_BOTH,  1,        1,        0,  34, FoldOr},
    {TOK_XOR,    {0,           0,           0,           OP_B32XOR,   0,           0},           true,  SIDE_NONE,  0,        SIDE_NONE,  0,        0,        0,  34, FoldXor},
};

// The row of each operator token, by token number.
constexpr auto RowIndex = [] {
  std::array<int8_t, TOKEN_COUNT> Index{};
  Index.fill(-1);
  for (size_t I = 0; I < std::size(OperatorRows); ++I) Index[OperatorRows[I].Tok] = static_cast<int8_t>(I);
  return Index;
}();

const OperatorRow& RowOf(uint8_t Tok) { return OperatorRows[RowIndex[Tok]]; }

// The constant X is the row constant V (see OperatorRow).
bool IsRowConst(const TExprDesc& X, OperandKind K, uint32_t V) {
  if (!X.IsConst) return false;
  if (K == OK_FLOAT) return V == 0 ? IsZeroFloat(X.Value) : X.Value == FloatBits(float(int32_t(V)));
  if (K == OK_BOOL) return (X.Value != 0) == (V != 0);
  return X.Value == V;
}

// The left operand's kind must have an instruction in Row; otherwise the row's type error.
void CheckKind(const OperatorRow& Row, OperandKind K) {
  if (K == OK_NONE || Row.Code[K] == 0) Error(Row.TypeError);
}

// A constant zero right operand of a division stops with the row's error at the operand.
void CheckDivisor(const OperatorRow& Row, const TExprDesc& R, OperandKind K, uint32_t Line, uint32_t Col) {
  if (Row.ZeroDivisorError && IsRowConst(R, K, 0)) {
    SetTokenPos(Line, Col);
    Error(Row.ZeroDivisorError);
  }
}

// Folds L op R where the algebra of Row decides the result without an instruction: both
// operands known, a neutral operand, an absorbing one. L receives the result (of type T when it
// is a new constant); false when an instruction is needed.
bool FoldByRow(const OperatorRow& Row, OperandKind K, TExprDesc& L, TExprDesc& R, TypeDesc* T, uint32_t Addr) {
  if (L.IsConst && R.IsConst) {
    L = K == OK_FLOAT ? TExprDesc(T, FloatBits(FoldFloat(Row.Tok, AsFloat(L.Value), AsFloat(R.Value))))
                      : TExprDesc(T, Row.Fold(L.Value, R.Value));
    return true;
  }
  if (Row.NeutralSides != SIDE_NONE && IsRowConst(R, K, Row.Neutral)) return true;
  if (Row.NeutralSides == SIDE_BOTH && IsRowConst(L, K, Row.Neutral)) {
    L = R;  // its code is already in place
    return true;
  }
  if ((Row.AbsorbSides != SIDE_NONE && IsRowConst(R, K, Row.Absorbing)) ||
      (Row.AbsorbSides == SIDE_BOTH && IsRowConst(L, K, Row.Absorbing))) {
    DropOperands(L, T, Row.AbsorbResult, Addr);
    return true;
  }
  return false;
}

// L op R by Row: folded, or the instruction for kind K with L's code starting at Addr. The
// result has type T.
void ApplyRow(const OperatorRow& Row, OperandKind K, TExprDesc& L, TExprDesc& R, TypeDesc* T, uint32_t Addr) {
  if (FoldByRow(Row, K, L, R, T, Addr)) return;
  EmitOPC(Row.Code[K], Row.Commutative, L, R, Addr);
  SetType(L, T);
}

// An operand with its operator and position, as the binary levels receive it: the left
// operand's code starts at Addr, the operator stood at Line/Col and the right operand starts
// at RLine/RCol.
struct Operation {
  uint8_t Tok;
  uint32_t Addr, Line, Col, RLine, RCol;
};

// power = unary {"**" unary}
void Power(TExprDesc& ED, TExprDesc& R, const Operation& Op) {
  CheckRightCompat(ED, R, Op.Line, Op.Col);
  TypeDesc* T = ED.BaseType;
  if (!T->IsInteger() && !T->IsFloat()) Error(48);
  if (R.BaseType->Kind != T->Kind) Error(18);
  if (R.IsConst) {
    // A range error of the exponent or of the folded value is told at the right operand, as a
    // division by zero is.
    MessagesAt AtOperand(Op.RLine, Op.RCol);
    if (T->IsInteger() && static_cast<int32_t>(R.Value) < 0) Error(41);
    if (ED.IsConst) {
      if (T->IsInteger())
        ED = TExprDesc(ED.Type, static_cast<uint32_t>(FoldIntPow(int32_t(ED.Value), int32_t(R.Value))));
      else
        ED = TExprDesc(ED.Type, FloatBits(FoldPow(AsFloat(ED.Value), AsFloat(R.Value))));
      return;
    }
  }
  TypeDesc* Ty = ED.Type;
  EmitOPC(T->IsInteger() ? OP_I32POW : OP_F32POW, false, ED, R, Op.Addr);
  SetType(ED, Ty);
}

// product = power {("*" | "/" | "%" | "BITAND") power}
void Product(TExprDesc& ED, TExprDesc& R, const Operation& Op) {
  const OperatorRow& Row = RowOf(Op.Tok);
  CheckRightCompat(ED, R, Op.Line, Op.Col);
  OperandKind K = KindOf(ED.BaseType);
  TypeDesc* Ty = ED.Type;
  CheckKind(Row, K);
  CheckDivisor(Row, R, K, Op.RLine, Op.RCol);
  {
    // A folded value out of range is told at the right operand, as a division by zero is.
    MessagesAt AtOperand(Op.RLine, Op.RCol);
    if (FoldByRow(Row, K, ED, R, Ty, Op.Addr)) return;
  }
  if (Row.Tok == TOK_DIV && K == OK_FLOAT && R.IsConst && !Settings.CurrentTarget->KeepFloatDiv) {
    // Multiplying by the reciprocal is faster on the target, where it is exact enough.
    MessagesAt AtOperand(Op.RLine, Op.RCol);
    R.Value = FloatBits(CheckFloat(1.0 / FloatOperand(AsFloat(R.Value))));
    EmitOPC(OP_F32MUL, true, ED, R, Op.Addr);
  } else {
    EmitOPC(Row.Code[K], Row.Commutative, ED, R, Op.Addr);
  }
  SetType(ED, Ty);
}

// String concatenation: L + R into a temporary of the combined length, or a longer constant.
void Concatenate(TExprDesc& L, TExprDesc& R, uint32_t Addr, uint32_t Line, uint32_t Col) {
  if (!R.BaseType->IsString()) Error(18);
  if (L.IsConst && R.IsConst) {
    std::string S = L.Str + R.Str;
    if (S.size() > TARGET_MAXSTRLEN) {
      SetTokenPos(Line, Col);
      Error(67);
    }
    L = TExprDesc(GetStringType(static_cast<uint32_t>(S.size())), 0);
    L.Str = S;
    return;
  }
  TypeDesc* CT = ConcatType(L.BaseType, R.BaseType);
  int32_t Tmp = CurrentFrame->AllocTemp(static_cast<int32_t>(CT->SizeOf()));
  EmitAdrAt(OP_EALOAD_FP, Tmp, Addr);
  PushVal(L, Addr + OpSize(OP_EALOAD_FP));
  PushVal(R, CodeEnd());
  GenOPCInt(OP_STRADD, static_cast<int32_t>(static_cast<StringDesc*>(CT)->Len));
  L = TExprDesc::OnStack(CT);
}

// sum = product {("+" | "-" | "BITOR" | "BITXOR") product}
void Sum(TExprDesc& ED, TExprDesc& R, const Operation& Op) {
  const OperatorRow& Row = RowOf(Op.Tok);
  CheckRightCompat(ED, R, Op.Line, Op.Col);
  OperandKind K = KindOf(ED.BaseType);
  TypeDesc* Ty = ED.Type;
  CheckKind(Row, K);
  if (K == OK_STRING) return Concatenate(ED, R, Op.Addr, Op.Line, Op.Col);
  {
    // A folded value out of range is told at the right operand, as a division by zero is.
    MessagesAt AtOperand(Op.RLine, Op.RCol);
    if (FoldByRow(Row, K, ED, R, Ty, Op.Addr)) return;
  }
  if (Row.Tok == TOK_BITXOR && (IsRowConst(R, K, ALL_ONES) || IsRowConst(ED, K, ALL_ONES))) {
    // x BITXOR -1 is BITNOT x: one instruction without an argument.
    if (R.IsConst) {
      EmitUnaryOPC(OP_I32NOT, ED);
    } else {
      EmitUnaryOPC(OP_I32NOT, R);
      ED = R;
    }
  } else {
    EmitOPC(Row.Code[K], Row.Commutative, ED, R, Op.Addr);
  }
  SetType(ED, Ty);
}

// shift = sum {("SHL" | "SHR" | "ASL" | "ASR") sum}
void Shift(TExprDesc& ED, TExprDesc& R, const Operation& Op) {
  NotVoid(ED);
  NotVoid(R);
  CheckIntegerType(ED.Type);
  CheckIntegerType(R.Type);
  TypeDesc* Ty = ED.Type;
  static const ShiftOp Ops[4] = {ShiftOp::SHL, ShiftOp::SHR, ShiftOp::ASL, ShiftOp::ASR};
  ShiftOp SO = Ops[Op.Tok - TOK_SHL];
  if (ED.IsConst && R.IsConst) {
    ED = TExprDesc(Ty, uint32_t(FoldShift(SO, int32_t(ED.Value), int32_t(R.Value))));
    return;
  }
  if (R.IsConst) {
    int32_t C = int32_t(R.Value);
    if (C == 0) return;
    if ((SO == ShiftOp::SHL || SO == ShiftOp::SHR || SO == ShiftOp::ASL) && C >= 32) {
      DropOperands(ED, Ty, 0, Op.Addr);
      return;
    }
    // The count of the instruction is signed: a right shift is a left shift by -c. A count of
    // MININT has no negation; such a count shifts everything out anyway.
    int32_t N = (SO == ShiftOp::SHR || SO == ShiftOp::ASR) ? (C == INT32_MIN ? 32 : -C) : C;
    bool Logical = SO == ShiftOp::SHL || SO == ShiftOp::SHR;
    PushVal(ED, Op.Addr);
    GenOPCInt(Logical ? OP_I32SHL + MODE_IMM : OP_I32ASL + MODE_IMM, N);
  } else {
    static const uint32_t Codes[4] = {OP_I32SHL, OP_I32SHR, OP_I32ASL, OP_I32ASR};
    EmitOPC(Codes[Op.Tok - TOK_SHL], false, ED, R, Op.Addr);
  }
  SetType(ED, Ty);
}

bool FoldRelation(uint8_t Op, const TExprDesc& L, const TExprDesc& R) {
  TypeDesc* T = L.BaseType;
  int Cmp;
  if (T->IsString()) {
    Cmp = L.Str < R.Str ? -1 : L.Str > R.Str ? 1 : 0;
  } else if (T->IsFloat()) {
    float A = AsFloat(L.Value), B = AsFloat(R.Value);
    Cmp = A < B ? -1 : A > B ? 1 : 0;
  } else if (T->IsInteger()) {
    int32_t A = int32_t(L.Value), B = int32_t(R.Value);
    Cmp = A < B ? -1 : A > B ? 1 : 0;
  } else {
    Cmp = L.Value < R.Value ? -1 : L.Value > R.Value ? 1 : 0;
  }
  switch (Op) {
    case TOK_GT: return Cmp > 0;
    case TOK_LT: return Cmp < 0;
    case TOK_EQ: return Cmp == 0;
    case TOK_GE: return Cmp >= 0;
    case TOK_LE: return Cmp <= 0;
    default: return Cmp != 0;
  }
}

// A relation whose operands need more than the row's instruction: a BOOLEAN compared with a
// constant, a STRING, a data pointer compared with a constant. Leaves the BOOLEAN result in L
// and returns true when it handled the relation.
bool SpecialRelation(const OperatorRow& Row, OperandKind K, TExprDesc& L, TExprDesc& R, uint32_t Addr) {
  if (K == OK_BOOL && (L.IsConst || R.IsConst)) {
    // x = TRUE is x, x = FALSE is NOT x; the reverse for "<>".
    TExprDesc& C = R.IsConst ? R : L;
    TExprDesc& X = R.IsConst ? L : R;
    bool Invert = (C.Value != 0) != (Row.Tok == TOK_EQ);
    TExprDesc Res = X;
    if (Invert) {
      PushVal(Res, CodeEnd());
      GenOPC(OP_B32NOT);
      Res = TExprDesc::OnStack(BoolType);
    }
    L = Res;
    return true;
  }
  if (K == OK_STRING) {
    bool LEmpty = L.IsConst && L.Str.empty(), REmpty = R.IsConst && R.Str.empty();
    if (LEmpty || REmpty) {
      // Against the empty string only the length counts.
      TExprDesc& X = REmpty ? L : R;
      PushVal(X, REmpty ? Addr : CodeEnd());
      GenOPC(OP_STRLEN);
      GenOPCInt(Row.Code[OK_INT] + MODE_IMM, 0);
    } else {
      PushVal(L, Addr);
      PushVal(R, CodeEnd());
      GenOPC(Row.Code[OK_STRING]);
    }
    L = TExprDesc::OnStack(BoolType);
    return true;
  }
  if (K == OK_PTR && !IsFuncPtr(L.BaseType) && (L.IsConst || R.IsConst)) {
    // The immediate operand of a pointer comparison is a code address: a data address is
    // pushed as an address instead, so that it is never mistaken for code.
    PushVal(L, Addr);
    PushVal(R, CodeEnd());
    GenOPC(Row.Code[OK_PTR]);
    L = TExprDesc::OnStack(BoolType);
    return true;
  }
  return false;
}

// relation = shift {(">" | "<" | "=" | ">=" | "<=" | "<>") shift}
void Relation(TExprDesc& ED, TExprDesc& R, const Operation& Op) {
  const OperatorRow& Row = RowOf(Op.Tok);
  CheckRightCompat(ED, R, Op.Line, Op.Col);
  OperandKind K = KindOf(ED.BaseType);
  CheckKind(Row, K);
  if (ED.IsConst && R.IsConst) {
    ED = TExprDesc(BoolType, FoldRelation(Row.Tok, ED, R) ? 1 : 0);
    return;
  }
  if (SpecialRelation(Row, K, ED, R, Op.Addr)) return;
  EmitOPC(Row.Code[K], Row.Commutative, ED, R, Op.Addr);
  SetType(ED, BoolType);
}

// Both operands of a boolean operator are BOOLEAN; Error 34 at the operator otherwise.
void CheckBooleans(const TExprDesc& L, const TExprDesc& R, uint32_t Line, uint32_t Col) {
  NotVoid(L);
  NotVoid(R);
  if (!L.BaseType->IsBoolean() || !R.BaseType->IsBoolean()) {
    SetTokenPos(Line, Col);
    Error(34);
  }
}

// conjunction = relation {"AND" relation}
// expression = conjunction {("OR" | "XOR") conjunction}
void Boolean(TExprDesc& ED, TExprDesc& R, const Operation& Op) {
  CheckBooleans(ED, R, Op.Line, Op.Col);
  ApplyRow(RowOf(Op.Tok), OK_BOOL, ED, R, BoolType, Op.Addr);
}

// The binding levels of the binary operators, tightest first, with the step that applies an
// operator of the level; 0: the token is no binary operator.
using LevelStep = void (*)(TExprDesc& ED, TExprDesc& R, const Operation& Op);
constexpr LevelStep LevelSteps[] = {nullptr, Power, Product, Sum, Shift, Relation, Boolean, Boolean};
constexpr int LOOSEST_LEVEL = 7;
constexpr auto TokenLevel = [] {
  std::array<uint8_t, TOKEN_COUNT> L{};
  L[TOK_POW] = 1;
  for (uint8_t T : {TOK_MUL, TOK_DIV, TOK_MOD, TOK_BITAND}) L[T] = 2;
  for (uint8_t T : {TOK_PLUS, TOK_MINUS, TOK_BITOR, TOK_BITXOR}) L[T] = 3;
  for (int T = TOK_SHL; T <= TOK_ASR; ++T) L[T] = 4;
  for (int T = TOK_GT; T <= TOK_NE; ++T) L[T] = 5;
  L[TOK_AND] = 6;
  L[TOK_OR] = L[TOK_XOR] = 7;
  return L;
}();

// Operands joined by binary operators of level MaxLevel or tighter, left to right: each
// right operand takes the operators that bind tighter than its own. This one loop stands for
// the grammar rules of the levels above, so an operand reaches its factor in one step.
void Operators(TExprDesc& ED, TExprDesc* Target, int MaxLevel) {
  uint32_t Addr = CodeEnd();
  Unary(ED, Target);
  for (;;) {
    int Level = Tok < TOKEN_COUNT ? TokenLevel[Tok] : 0;
    if (Level == 0 || Level > MaxLevel) return;
    Operation Op{Tok, Addr, TokLine, TokCol, 0, 0};
    NextToken();
    Op.RLine = TokLine;
    Op.RCol = TokCol;
    TExprDesc R;
    Operators(R, nullptr, Level - 1);
    LevelSteps[Level](ED, R, Op);
  }
}

}  // namespace

void Expression(TExprDesc& ED, TExprDesc* Target) {
  NestingGuard Guard(Nesting::Expression);
  Operators(ED, Target, LOOSEST_LEVEL);
}

TypeDesc* PushExpression() {
  TExprDesc ED;
  Expression(ED);
  TypeDesc* T = ED.Type;
  PushVal(ED, CodeEnd());
  return T;
}

namespace {

bool HookConstBool(bool& V) {
  TExprDesc ED;
  uint32_t Start = CodeEnd();
  Expression(ED);
  if (CodeEnd() > Start) DeleteCode(Start, CodeEnd() - Start);
  if (!ED.IsConst || !ED.BaseType->IsBoolean()) return false;
  V = ED.Value != 0;
  return true;
}

bool HookConstString(std::string& S) {
  TExprDesc ED;
  uint32_t Start = CodeEnd();
  Expression(ED);
  if (CodeEnd() > Start) DeleteCode(Start, CodeEnd() - Start);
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
}

}  // namespace tlc
