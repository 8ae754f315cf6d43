// The expression evaluator: recursive descent over the tokens, generating stack-machine code
// as it goes and folding constant operands at compile time.
#include "compiler/Expression.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "compiler/Builtins.h"
#include "compiler/Check.h"
#include "compiler/Messages.h"
#include "compiler/NamePool.h"
#include "compiler/Predefined.h"
#include "compiler/Scanner.h"
#include "compiler/Settings.h"
#include "compiler/SymTab.h"
#include "compiler/Types.h"
#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"
#include "compiler/segments.h"
#include "compiler/target_arith.h"

namespace tlc {

// Builds a constant. Value holds the raw 32-bit pattern: an integer's two's complement, a float's
// bits, or the address of a structured constant. A string constant keeps its text in Str instead.
TExprDesc::TExprDesc(TypeDesc* T, uint32_t V) : IsConst(true), Type(T), BaseType(Resolve(T)), Value(V) {}

// Describes a value that generated code has already left on the stack. No constant or address flag
// is set, so PushVal emits nothing for it.
TExprDesc TExprDesc::OnStack(TypeDesc* T) {
  TExprDesc ED;
  ED.Type = T;
  ED.BaseType = Resolve(T);
  return ED;
}

// Makes this descriptor name the variable into which a call has already written its result.
// Resetting first drops the symbol and text of the called function, and ResultPlaced on Res tells
// the owner of the target that the value is already there.
void TExprDesc::InitFromResult(TExprDesc* Res) {
  // Res must name a variable at a known address. A constant has no place to write to, and a
  // computed address could not be patched in ahead of the arguments.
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

// Constants travel as raw words, so floats are reinterpreted bit for bit and not converted: 1.0 is
// 0x3F800000.
float AsFloat(uint32_t Bits) { return std::bit_cast<float>(Bits); }
uint32_t FloatBits(float F) { return std::bit_cast<uint32_t>(F); }

// Room for an instruction at Addr: nothing when appending, else a gap.
void RoomAt(uint32_t Op, uint32_t Addr) {
  // Inserting moves the code behind Addr. A caller that passes an Addr before the code end relies
  // on this to put the load of a left operand in front of code already generated for the right
  // one.
  if (Addr != CodeEnd()) InsertCode(Addr, OpSize(Op));
}

// The operand's symbol was read.
void MarkSymRead(TExprDesc& ED) {
  if (ED.Sym && ED.Sym->IsData()) static_cast<DataEntry*>(ED.Sym)->MarkRead();
}

// Opcode offset of an elementary type inside the load (5 forms) and store (4 forms) groups.
uint32_t LoadBase(TypeDesc* T) {
  // Returns the first opcode of the type's load group, to which a MODE_ offset is added. 0 means
  // there is no load instruction, as for strings, arrays and records; callers then work with the
  // address.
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

// Strings are not scalar here, so a function returning one is given a buffer, just like one
// returning a record.
bool IsScalar(TypeDesc* T) {
  return T->IsInteger() || T->IsBoolean() || T->IsChar() || T->IsFloat() || T->IsPointer();
}

// The counterpart of LoadBase for stores, with the same convention that 0 means the type cannot be
// stored by a single instruction.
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

// Emits Op with a literal operand, reading the raw bits of Value as type T demands. For a float,
// 0x3F800000 is emitted as 1.0; for a boolean, any nonzero word becomes TRUE.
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

void EmitAdrAt(uint32_t Op, int32_t Arg, uint32_t Addr) {
  RoomAt(Op, Addr);
  GenOPCAdr(Op, Arg, Addr);
}

namespace {
}  // namespace

// Brings an operand onto the stack whatever its state: a constant is loaded as a literal, a known
// address is loaded from, and a value already on the stack needs no code. Addr is where the load
// goes, which lets a left operand be loaded before the code of the right one. Sym survives the
// call.
void PushVal(TExprDesc& ED, uint32_t Addr) {
  TypeDesc* T = ED.BaseType;
  if (ED.IsConst) {
    switch (T->Kind) {
      case TK_INTEGER: EmitImm(OP_I32LOAD + MODE_IMM, T, ED.Value, Addr); break;
      case TK_BOOLEAN: EmitImm(OP_B32LOAD + MODE_IMM, T, ED.Value, Addr); break;
      case TK_CHAR: EmitImm(OP_C32LOAD + MODE_IMM, T, ED.Value, Addr); break;
      case TK_FLOAT: EmitImm(OP_F32LOAD + MODE_IMM, T, ED.Value, Addr); break;
      case TK_POINTER:
        // A function pointer holds a code address and is loaded as an immediate. Other pointers
        // hold data addresses and go through the address-loading instruction.
        if (IsFuncPtr(T))
          EmitAdrAt(OP_A32LOAD + MODE_IMM, static_cast<int32_t>(ED.Value), Addr);
        else
          EmitAdrAt(OP_EALOAD_ABS, static_cast<int32_t>(ED.Value), Addr);
        break;
      // The text has lived only in the descriptor so far. PlaceString gives it an address, and
      // that address is what stands on the stack for a string.
      case TK_STRING: EmitAdrAt(OP_EALOAD_ABS, static_cast<int32_t>(PlaceString(ED.Str)), Addr); break;
      case TK_ARRAY:
      case TK_OPENARRAY:
      case TK_RECORD: EmitAdrAt(OP_EALOAD_ABS, static_cast<int32_t>(ED.Value), Addr); break;
      default: InternalErrorMsg("expression", "Illegal type in PushVal");
    }
  } else if (ED.ConstAddr) {
    uint32_t Mode = ED.FrameRel ? MODE_FP : MODE_ABS;
    // A type without a load group is represented on the stack by its address, so strings, arrays
    // and records push where they are and not what they contain.
    if (uint32_t B = LoadBase(T))
      EmitAdrAt(B + Mode, static_cast<int32_t>(ED.Value), Addr);
    else
      EmitAdrAt(ED.FrameRel ? OP_EALOAD_FP : OP_EALOAD_ABS, static_cast<int32_t>(ED.Value), Addr);
    MarkSymRead(ED);
  }
  // From here on the descriptor means "on the stack". Leaving a flag set would make a second
  // PushVal load the operand again.
  ED.IsConst = ED.ConstAddr = ED.FrameRel = false;
  ED.LValue = false;
}

// Like PushVal, but leaves the operand's address even for a scalar. If the address is already on
// the stack, no code is emitted. Constant strings and structures have an address to push; a scalar
// constant has none, which is an internal error. The symbol is not marked as read, so callers do
// that themselves.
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

// Generates a binary operation and picks the cheapest operand form. Addr must be the code end from
// before the left operand was read. The result type is left to the caller, because a comparison
// yields a different type from its operands.
void EmitOPC(uint32_t Op, bool Commutative, TExprDesc& Left, TExprDesc& Right, uint32_t Addr) {
  // The right operand has not been loaded and can be encoded in the instruction itself. For x - 5,
  // x is pushed and the subtraction carries 5 as its immediate.
  if (Right.IsConst || Right.ConstAddr) {
    PushVal(Left, Addr);
    if (Right.IsConst) {
      EmitImm(Op + MODE_IMM, Right.BaseType, Right.Value, CodeEnd());
    } else {
      GenOPCAdr(Op + (Right.FrameRel ? MODE_FP : MODE_ABS), static_cast<int32_t>(Right.Value));
      MarkSymRead(Right);
    }
  } else if (!Commutative || !(Left.IsConst || Left.ConstAddr)) {
    // The right operand's code already exists, so a left operand that is still unloaded is
    // inserted at Addr, in front of it. This keeps the stack order left, then right, which a
    // non-commutative operation depends on.
    PushVal(Left, Addr);
    PushVal(Right, CodeEnd());
    GenOPC(Op);
  } else {
    // The operation commutes, so the computed right operand stays on the stack and the left one
    // becomes the instruction's operand. For 2 * f(x), the call is followed by a multiplication
    // with immediate 2, and no code has to be moved.
    PushVal(Right, CodeEnd());
    if (Left.IsConst) {
      EmitImm(Op + MODE_IMM, Left.BaseType, Left.Value, CodeEnd());
    } else {
      GenOPCAdr(Op + (Left.FrameRel ? MODE_FP : MODE_ABS), static_cast<int32_t>(Left.Value));
      MarkSymRead(Left);
    }
  }
  // The result is a computed value and no longer stands for a variable, so the symbol goes as well
  // as the flags.
  Left.IsConst = Left.ConstAddr = Left.FrameRel = Left.LValue = false;
  Left.Sym = nullptr;
}

// Applies Op to a variable at a known address directly, or to a value on the stack. Constants must
// have been folded by the caller, which the precondition enforces.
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
  // T must be a resolved array type. The casts are unchecked, so callers test IsArray first.
  return T->IsOpenArray() ? static_cast<OpenArrayDesc*>(T)->EType : static_cast<ArrayBaseDesc*>(T)->EType;
}
// The two frame words of an open-array parameter: its address and its highest index.
int32_t OpenArrayAddrSlot(int32_t Offs) { return StackDown() ? Offs + 1 : Offs; }
// The address is pushed before the highest index in both stack directions, and these slots follow
// from that. With Offs 4, a stack growing down has the index in 4 and the address in 5; one
// growing up has them the other way round.
int32_t OpenArrayLenSlot(int32_t Offs) { return StackDown() ? Offs : Offs + 1; }

// Type and BaseType have to change together: checks look at the resolved BaseType, while Type
// keeps the declared type for Compat and for the result.
void SetType(TExprDesc& ED, TypeDesc* T) {
  ED.Type = T;
  ED.BaseType = Resolve(T);
}

// ----- designators ------------------------------------------------------------------------

// The state of a designator while its postfix operators are read: the address is either known
// (ED.ConstAddr, constant offsets folded into ED.Value) with possibly a computed index on the
// stack (IndexOnStack), or on the stack with constant offsets still to add (PendOff).
struct DesigState {
  // Set while the scaled index sum is on the stack and the base address is still held in ED.Value.
  // It has meaning only together with ED.ConstAddr.
  bool IndexOnStack = false;
  // Gathers constant offsets so that a chain of members and constant indexes costs one addition at
  // most. It wraps modulo 2^32, as does ED.Value.
  uint32_t PendOff = 0;
};

// Brings the designator's address into its final form: a known address, or the address on the
// stack with every offset added.
void FlushAddress(TExprDesc& ED, DesigState& S) {
  // The known base, with its constant offsets folded in, is added to the index on the stack. For
  // a[i].f with a at absolute address 100 and f at offset 2, ED.Value is 102 and one EAADD with
  // 102 finishes the address. LValue stays set, because the stack now holds an address and not a
  // value.
  if (ED.ConstAddr && S.IndexOnStack) {
    GenOPCAdr(ED.FrameRel ? OP_EAADD + MODE_FP : OP_EAADD + MODE_ABS, static_cast<int32_t>(ED.Value));
    ED.ConstAddr = ED.FrameRel = false;
    S.IndexOnStack = false;
  } else if (!ED.ConstAddr && !ED.IsConst && ED.LValue && S.PendOff != 0) {
    GenOPCInt(OP_EAADD + MODE_IMM, static_cast<int32_t>(S.PendOff));
  }
  // The state is used again after a dereference, so offsets already applied must not be added a
  // second time.
  S.PendOff = 0;
}

// A known address absorbs the offset without any code. Otherwise it waits in PendOff for
// FlushAddress.
void AddOffset(TExprDesc& ED, DesigState& S, uint32_t Off) {
  if (ED.ConstAddr)
    ED.Value += Off;
  else
    S.PendOff += Off;
}

// A structured constant (in CONST) used as a designator base: its address is known.
void ConstToAddress(TExprDesc& ED) {
  // A structured constant already keeps its address in Value, so only the flags change. Sym stays
  // in place, which is how Argument still recognises a constant after it has been indexed. Other
  // constants are left alone.
  if (ED.IsConst && ED.BaseType->IsStructured()) {
    ED.IsConst = false;
    ED.ConstAddr = true;
    ED.LValue = true;
  }
}

// The descriptor is an open-array variable or parameter of the frame as named, so the word
// beside its address slot holds its highest index.
bool IsOpenArrayVar(const TExprDesc& ED) {
  // After p^ the symbol is still that of the pointer p. Comparing the symbol's own type with the
  // current one rules that case out, since the word beside p is no highest index.
  if (!ED.Sym || !ED.Sym->IsData() || !ED.BaseType->IsOpenArray()) return false;
  auto* M = static_cast<MemDataEntry*>(ED.Sym);
  return M->Location == vsStack && Resolve(M->TDesc) == ED.BaseType;
}

// Handles one index in brackets. Constant indexes are folded into the offset, others are computed,
// range-checked and scaled by the element size. An asterisk before the index leaves out the
// run-time check.
void IndexPostfix(TExprDesc& ED, DesigState& S) {
  if (!ED.BaseType->IsArray()) Error(57);
  // This has to come before any AddOffset, which looks at ConstAddr to decide where the offset
  // goes.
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
  // An open array without a symbol has been computed and has its highest index on top of its
  // address on the stack, so an index pushed now would not meet the address.
  if (Open && !ED.Sym) Error(48);
  // The highest index of an open array lies beside its address in the frame, so it is known
  // only when the designator is the open-array variable itself, not an open array reached
  // through a pointer (whose symbol is the pointer's).
  if (Open && Check && !IsOpenArrayVar(ED)) Error(48);
  // Remembers where the index begins, so that an error found after reading it is still reported
  // there.
  uint32_t Line = TokLine, Col = TokCol;
  TExprDesc Idx;
  uint32_t IdxStart = CodeEnd();
  Expression(Idx);
  if (!Idx.BaseType->IsInteger()) {
    SetTokenPos(Line, Col);
    Error(25);
  }
  // The bounds of a fixed array are known, so a constant index is checked here even when the
  // asterisk was given. Index 3 with element size 4 adds 12 to the offset and generates no code.
  if (Idx.IsConst && !Open) {
    int32_t I = static_cast<int32_t>(Idx.Value);
    uint32_t Count = static_cast<ArrayDesc*>(A)->GetECount();
    if (I < 0 || static_cast<uint32_t>(I) >= Count) {
      SetTokenPos(Line, Col);
      Error(41);
    }
    AddOffset(ED, S, static_cast<uint32_t>(I) * ESize);
  } else if (Idx.IsConst && Open && !Check) {
    // Without a check nothing depends on the run-time length, so the constant can be folded. With
    // a check, a constant index of an open array takes the general path below, because its bound
    // is known only at run time.
    AddOffset(ED, S, Idx.Value * ESize);
  } else {
    (void)IdxStart;
    PushVal(Idx, CodeEnd());
    // The check sees the unscaled index, so it must come before the multiplication. Its operand is
    // the highest valid index: 9 for a fixed array of 10 elements, or the frame word beside an
    // open array's address.
    if (Check) {
      if (Open)
        GenOPCAdr(OP_RCHECK + MODE_FP, OpenArrayLenSlot(static_cast<MemDataEntry*>(ED.Sym)->Address));
      else
        GenOPCInt(OP_RCHECK + MODE_IMM, static_cast<int32_t>(static_cast<ArrayDesc*>(A)->GetECount()) - 1);
    }
    // Turns the index into an offset. With element size 1 they are equal and the instruction is
    // saved.
    if (ESize != 1) GenOPCInt(OP_EAMUL, static_cast<int32_t>(ESize));
    // With a known base only the index sum is kept on the stack: in a[i][j] the second index is
    // added to the first, and FlushAddress adds the base once. Otherwise the address lies directly
    // below the index and the two are added now.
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

// Selects a record member. Its Address is an offset within the record, so selection costs no code
// of its own, only an AddOffset.
void MemberPostfix(TExprDesc& ED, DesigState& S) {
  if (!ED.BaseType->IsRecord()) Error(58);
  // Must precede AddOffset, or the member's offset would land in PendOff instead of the constant's
  // known address.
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

// Follows a pointer, after which the designator's address is the pointer's value. The symbol
// remains the pointer's, which IsOpenArrayVar and the usage marks have to reckon with.
void DerefPostfix(TExprDesc& ED, DesigState& S) {
  if (!ED.BaseType->IsPointer()) Error(102);
  // Offsets and indexes gathered so far belong to the place where the pointer is stored. They must
  // be applied before the pointer is loaded.
  FlushAddress(ED, S);
  TypeDesc* Target = static_cast<PtrDesc*>(ED.BaseType)->Target;
  // A constant pointer's value is an absolute address, so the target becomes a known address with
  // no code. If none of the branches applies, the pointer's value is already on the stack and
  // serves as the address as it is.
  if (ED.IsConst) {
    ED.IsConst = false;
    ED.ConstAddr = true;
    ED.FrameRel = false;
  } else if (ED.ConstAddr) {
    GenOPCAdr(OP_A32LOAD + (ED.FrameRel ? MODE_FP : MODE_ABS), static_cast<int32_t>(ED.Value));
    MarkSymRead(ED);
    ED.ConstAddr = ED.FrameRel = false;
  } else if (ED.LValue) {
    // The stack holds the address of the pointer, which this load replaces by the pointer itself.
    GenOPC(OP_A32LOAD);
  }
  NextToken();
  SetType(ED, Target);
  ED.LValue = true;
}

// The token cannot continue the expression (no operator or postfix follows).
bool EndsValue(uint8_t T) {
  // These range tests depend on the numeric order of the token constants. A token added inside a
  // range, or an operator placed outside, changes when a call result may be written in place.
  if (T >= TOK_PLUS && T <= TOK_LBRACK) return false;  // arithmetic, "(" and "["
  if (T == TOK_DOT || T == TOK_CARET) return false;
  if (T >= TOK_OR && T <= TOK_NE) return false;  // boolean, bit, shift and relational operators
  return true;
}

// Such a result is returned through a buffer whose address the caller pushes; scalars come back in
// words reserved on the stack.
bool IsStructuredResult(TypeDesc* R) { return !IsScalar(R); }

// An argument for parameter P.
void Argument(DataEntry* P) {
  // Reads one argument and leaves on the stack what the parameter's frame slots expect: address
  // and highest index for an open array, an address for a reference, otherwise the value. The
  // required Compat grade falls from 3 for open-array elements and plain references to 2 for CONST
  // references and 1 for values.
  TypeDesc* PT = Resolve(P->TDesc);
  uint32_t Line = TokLine, Col = TokCol;
  if (PT->IsOpenArray()) {
    TExprDesc A;
    Expression(A);
    ConstToAddress(A);
    if (!A.BaseType->IsArray()) {
      SetTokenPos(Line, Col);
      Error(30);
    }
    TypeDesc* EA = ElemType(A.BaseType);
    TypeDesc* EP = static_cast<OpenArrayDesc*>(PT)->EType;
    // The callee steps through the array with its own element type's size, so the element types
    // must agree at the strictest grade.
    if (Compat(EP, EA) < 3) {
      SetTokenPos(Line, Col);
      Error(30);
    }
    // These flags must be read before PushAddr, which clears IsConst, ConstAddr and LValue.
    bool ArgOpen = A.BaseType->IsOpenArray();
    bool ArgOpenVar = ArgOpen && IsOpenArrayVar(A);
    // A computed open array (a CAST, not a designator) has left its address and its highest
    // index on the stack.
    bool ArgOpenOnStack = ArgOpen && !A.IsConst && !A.ConstAddr && !A.LValue;
    SymEntry* Sym = A.Sym;
    TypeDesc* ABT = A.BaseType;
    if (Sym && Sym->IsData()) {
      auto* D = static_cast<DataEntry*>(Sym);
      // A reference parameter marked neither as input nor as output may be used both ways, so the
      // variable counts as read and written.
      if (P->IsRefParam()) {
        if (P->Flags & SF_INPUT) D->MarkRead();
        if (P->Flags & SF_OUTPUT) D->MarkWritten();
        if (!(P->Flags & (SF_INPUT | SF_OUTPUT))) { D->Flags |= SF_READ | SF_WRITTEN; }
      } else {
        D->MarkRead();
      }
    }
    // The address goes first and the highest index second, matching OpenArrayAddrSlot and
    // OpenArrayLenSlot in the callee.
    PushAddr(A, CodeEnd());
    if (ArgOpenOnStack) {
      // Both words are there already.
    } else if (ArgOpen) {
      // An open array reached through a pointer has no highest index in this frame, so there is
      // nothing to pass on.
      if (!ArgOpenVar) Error(48);
      GenOPCAdr(OP_I32LOAD + MODE_FP, OpenArrayLenSlot(static_cast<MemDataEntry*>(Sym)->Address));
    } else {
      // The second word is the highest index, not the count: a fixed array of 10 elements passes
      // 9.
      GenOPCInt(OP_I32LOAD + MODE_IMM, static_cast<int32_t>(static_cast<ArrayDesc*>(ABT)->GetECount()) - 1);
    }
    return;
  }
  if (P->IsRefParam() && P->IsConst()) {
    // A CONST parameter passed by address takes any value of its type: a constant is placed
    // in CONST, a computed string or structure is already an address.
    TExprDesc A;
    Expression(A);
    if (Compat(P->TDesc, A.Type) < 2) {
      SetTokenPos(Line, Col);
      Error(30);
    }
    if (A.IsConst && PT->IsString() && A.Str.size() > static_cast<StringDesc*>(PT)->Len) {
      SetTokenPos(Line, Col);
      Error(67);
    }
    if (A.Sym && A.Sym->IsData()) static_cast<DataEntry*>(A.Sym)->MarkRead();
    // For a known address PushVal would load a scalar's contents, so PushAddr is needed there. In
    // the other case the operand is already on the stack, and PushVal merely settles the flags.
    if (A.IsConst || A.ConstAddr)
      PushAddr(A, CodeEnd());
    else
      PushVal(A, CodeEnd());
    return;
  }
  if (P->IsRefParam()) {
    TExprDesc A;
    // Designator is used instead of Expression because Expression would load the value through a
    // computed address, or turn a word in CONST into a constant, and the address would be lost.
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
    // Elements and members of a structured constant have lost IsConst by now but kept its symbol,
    // so the symbol is tested too. That gives error 27 for constants and 28 for anything that is
    // not a variable.
    if (A.IsConst || (A.Sym && A.Sym->IsConst()) || !A.LValue) {
      SetTokenPos(Line, Col);
      Error(A.IsConst || (A.Sym && A.Sym->IsConst()) ? 27 : 28);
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
    PushAddr(A, CodeEnd());
    return;
  }
  TExprDesc A;
  uint32_t Start = CodeEnd();
  Expression(A);
  // Grade 1 is enough by value, because the callee receives a copy or an address of the value and
  // not the caller's variable as such.
  if (Compat(P->TDesc, A.Type) < 1) {
    SetTokenPos(Line, Col);
    Error(18);
  }
  // A constant's length is known here, so one that does not fit the parameter is rejected at
  // compile time.
  if (A.IsConst && PT->IsString() && A.Str.size() > static_cast<StringDesc*>(PT)->Len) {
    SetTokenPos(Line, Col);
    Error(67);
  }
  if (A.BaseType->IsVoid()) Error(43);
  PushVal(A, Start == CodeEnd() ? CodeEnd() : CodeEnd());
}

// A variable of type Dest can receive a function result of type Result in place: the same
// type, or a string with room for the longest result (the function copies at most that many
// characters into it).
bool HoldsResult(TypeDesc* Dest, TypeDesc* Result) {
  // Grade 3 covers identical types. Otherwise capacity decides: a string variable with Len 20 can
  // take a result with Len 10, but not the other way round.
  if (Compat(Dest, Result) == 3) return true;
  TypeDesc* D = Resolve(Dest);
  TypeDesc* R = Resolve(Result);
  return D->IsString() && R->IsString() && static_cast<StringDesc*>(D)->Len >= static_cast<StringDesc*>(R)->Len;
}

// Generates a call in the order the callee's frame needs: room for the result, then the arguments,
// then the call. ED comes in as the function or function pointer and goes out as the result,
// either on the stack or in Target.
void CallPostfix(TExprDesc& ED, DesigState& S, TExprDesc* Target) {
  // The callee's address has to be complete before result room and arguments are pushed on top of
  // it.
  FlushAddress(ED, S);
  FuncDesc* Sig = nullptr;
  if (ED.BaseType->IsFunc())
    Sig = static_cast<FuncDesc*>(ED.BaseType);
  else if (IsFuncPtr(ED.BaseType))
    Sig = static_cast<FuncDesc*>(Resolve(static_cast<PtrDesc*>(ED.BaseType)->Target));
  else
    Error(96);
  // F is set only when the function is named directly. A call through a pointer cannot be expanded
  // inline, use an external number or write its result in place.
  FuncEntry* F = (ED.IsConst && ED.Sym && ED.Sym->IsFunc()) ? static_cast<FuncEntry*>(ED.Sym) : nullptr;
  // An INLINE function is copied only once its body is complete (not from inside itself).
  bool Expand = F && (F->Flags & SF_INLINE) && F->CodeSize > 0 && F->EntryAddr >= 0 && F->EntryAddr < CodeAddrLimit;
  // A computed function pointer would end up buried under the arguments, and the call instructions
  // take it from an address. It is therefore saved in a frame temporary and called from there.
  if (!ED.IsConst && !ED.ConstAddr) {
    // With LValue set the stack holds the address of the pointer, so the pointer itself is fetched
    // first.
    if (ED.LValue) GenOPC(OP_A32LOAD);
    int32_t T = CurrentFrame->AllocTemp(1);
    GenOPCAdr(OP_A32STORE + MODE_FP, T);
    ED.ConstAddr = ED.FrameRel = true;
    ED.Value = static_cast<uint32_t>(T);
  }
  // Room for the result.
  TypeDesc* RT = Sig->Result ? Resolve(Sig->Result) : nullptr;
  // Position of the instruction that pushes the result buffer, or -1 when there is none to
  // redirect.
  int32_t RoomAddr = -1;
  if (RT && !Expand) {
    // The caller supplies a buffer in its own frame and pushes its address. The position is noted
    // so that this one instruction can later be pointed at the target variable.
    if (IsStructuredResult(RT)) {
      int32_t T = CurrentFrame->AllocTemp(static_cast<int32_t>(RT->SizeOf()));
      RoomAddr = static_cast<int32_t>(CodeEnd());
      GenOPCAdr(OP_EALOAD_FP, T);
    } else if (RT->SizeOf() == 1) {
      GenOPC(OP_SPACE1);
    } else {
      GenOPCInt(OP_SPACE, static_cast<int32_t>(RT->SizeOf()));
    }
  }
  // Arguments.
  NextToken();  // "("
  for (size_t I = 0; I < Sig->Params.size(); ++I) {
    if (I > 0) ExpectComma();
    Argument(Sig->Params[I]);
  }
  // The call.
  if (Expand) {
    // An expanded body replaces the call instruction, and no result room was pushed for it above.
    ExpandInline(F);
  } else if (F && F->FuncNo > 0 && !(F->Kind & SK_SIGNAL)) {
    // External functions are numbered from 1 and the instruction counts from 0, so FuncNo 1 is
    // called as 0.
    GenOPCInt(OP_CALLEXT, F->FuncNo - 1);
  } else if (ED.IsConst) {
    GenOPCAdr(OP_CALL_IMM, static_cast<int32_t>(ED.Value));
  } else {
    // The operand is where the pointer is stored, in the frame or at an absolute address; this
    // includes the temporary filled above.
    GenOPCAdr(ED.FrameRel ? OP_CALL_FP : OP_CALL_ABS, static_cast<int32_t>(ED.Value));
    MarkSymRead(ED);
  }
  // Reading the parenthesis here makes Tok the token after the call, which the EndsValue test
  // below examines.
  ExpectRParen();
  // With optimisation step s a function that allows it writes its result straight into the
  // assignment's variable when the call is the whole value: the room pushed for it becomes the
  // variable's address.
  if (RoomAddr >= 0 && Target && F && (F->Flags & SF_STROPT) && (Settings.OptimizeSteps & 0x80) &&
      Target->ConstAddr && !Target->IsConst && HoldsResult(Target->Type, Sig->Result) && EndsValue(Tok)) {
    // Overwrites the earlier address load in place without opening a gap, so the frame and
    // absolute forms must have the same size. RoomAddr is still right because the arguments were
    // generated behind it.
    GenOPCAdr(Target->FrameRel ? OP_EALOAD_FP : OP_EALOAD_ABS, static_cast<int32_t>(Target->Value),
              static_cast<uint32_t>(RoomAddr));
    ED.InitFromResult(Target);
    return;
  }
  // A function without a result yields VoidType, which NotVoid and the argument check reject if
  // the call is used as a value.
  ED = TExprDesc::OnStack(Sig->Result ? Sig->Result : VoidType);
}

// A function symbol: a built-in, or a constant of its function type (its entry address or,
// for an EXTERNAL function, its number).
void FunctionFactor(FuncEntry* F, TExprDesc& ED, TExprDesc* Target) {
  // The sign of FuncNo sorts the functions: negative is a built-in handled by CallStdFunc,
  // positive an external number, and 0 a function with an entry address. A signal uses its entry
  // address even if its number is positive.
  if (F->FuncNo < 0) {
    CallStdFunc(ED, F->FuncNo, Target);
    return;
  }
  ED = TExprDesc(F->TDesc, static_cast<uint32_t>(F->FuncNo > 0 && !(F->Kind & SK_SIGNAL) ? F->FuncNo : F->EntryAddr));
  ED.Sym = F;
  // Naming the function is enough to mark it as called, since its address may be taken without a
  // call following.
  MarkCalled(F);
}

void NameFactor(TExprDesc& ED, TExprDesc* Target) {
  // Resolves a possibly qualified name and describes it by kind: function, compile-time constant
  // or data in memory.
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
  // A module is not a value, so a dot and a member must follow it. The member is searched in that
  // module alone, and nested modules repeat the step.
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
  // The dynamic_cast picks out constants whose value the compiler holds itself. Constants stored
  // in memory, such as arrays, fall through to the data branch and are addressed there.
  if (E->IsData() && E->IsConst() && dynamic_cast<ConstEntry*>(E)) {
    auto* C = static_cast<ConstEntry*>(E);
    if (!Resolve(E->TDesc)->IsElementary()) InternalErrorMsg("expression", "Factor: Unknown type");
    ED = TExprDesc(E->TDesc, C->Value);
    // Folding and length checks work on the text, so it travels with the descriptor.
    if (auto* S = dynamic_cast<ConstStringEntry*>(E)) ED.Str = S->Text;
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
    // The frame slot holds the address of the data and not the data. It is loaded at once, and
    // ConstAddr stays false, so later offsets gather in PendOff.
    if (M->IsRefParam() || (M->Location == vsStack && ED.BaseType->IsOpenArray())) {
      int32_t Slot = ED.BaseType->IsOpenArray() ? OpenArrayAddrSlot(M->Address) : M->Address;
      GenOPCAdr(OP_A32LOAD + MODE_FP, Slot);
      return;
    }
    // No code is needed yet: the address is part of the descriptor, and the instruction that
    // finally uses the operand can carry it.
    ED.ConstAddr = true;
    ED.FrameRel = M->Location == vsStack;
    ED.Value = static_cast<uint32_t>(M->Address);
    // Reading a constant out of CONST may happen at compile time without passing through PushVal,
    // so the mark is set as soon as it is named.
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
      // The literal's type has exactly its own length, so 'abc' gets a string type of length 3.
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

// Reads a factor and its postfix operators, which share one DesigState. The final value is not
// loaded: the result is a constant, a known address or an address or value on the stack, so a
// caller can still use it as a variable.
void Designator(TExprDesc& ED, TExprDesc* Target) {
  NestingGuard Guard;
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
  // Offsets of the last postfixes may still be pending and have to reach the address before the
  // caller sees it.
  FlushAddress(ED, S);
  // A function named without a call is a value of its pointer type.
  if (ED.BaseType && ED.BaseType->IsFunc()) SetType(ED, static_cast<FuncDesc*>(ED.BaseType)->PointerType());
}

namespace {

// Turns a designator into an operand for the operators. A computed address is replaced by the
// value it points to, because a later operand would be pushed on top of it.
void LoadIfAddressOnStack(TExprDesc& ED) {
  TypeDesc* T = ED.BaseType;
  if (!ED.IsConst && !ED.ConstAddr && ED.LValue) {
    MarkSymRead(ED);
    // An open array stays what it was: its highest index is found only through its own
    // symbol, while a computed one (a CAST) holds it on the stack beside its address.
    if (T->IsOpenArray()) return;
    // Strings and structures have no load group. Their address stays on the stack and now stands
    // for the value.
    if (uint32_t B = LoadBase(T)) GenOPC(B);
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

// Signs, NOT and @ apply to the operand that follows and pass no Target down, since the operator
// still has to work on the value. Only a bare designator may place its result.
void Unary(TExprDesc& ED, TExprDesc* Target) {
  NestingGuard Guard;
  switch (Tok) {
    case TOK_PLUS: {
      NextToken();
      Unary(ED, nullptr);
      NotVoid(ED);
      if (!ED.BaseType->IsInteger() && !ED.BaseType->IsFloat()) Error(18);
      return;
    }
    case TOK_MINUS: {
      NextToken();
      Unary(ED, nullptr);
      NotVoid(ED);
      if (ED.BaseType->IsInteger()) {
        // Integer constants go through FoldIntNeg, variables through an instruction.
        if (ED.IsConst) ED.Value = static_cast<uint32_t>(FoldIntNeg(static_cast<int32_t>(ED.Value)));
        else EmitUnaryOPC(OP_I32NEG, ED);
      } else if (ED.BaseType->IsFloat()) {
        // Flipping the sign bit negates a float: 0x3F800000 (1.0) becomes 0xBF800000 (-1.0). Zero
        // becomes negative zero, which is why IsZeroFloat ignores that bit.
        if (ED.IsConst) ED.Value ^= 0x80000000u;
        else EmitUnaryOPC(OP_F32NEG, ED);
      } else {
        Error(18);
      }
      // The result is no longer the variable, so a later mark or constant test must not find its
      // symbol.
      ED.Sym = nullptr;
      return;
    }
    case TOK_NOT: {
      NextToken();
      Unary(ED, nullptr);
      NotVoid(ED);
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
      NextToken();
      Unary(ED, nullptr);
      NotVoid(ED);
      CheckIntegerType(ED.Type);
      if (ED.IsConst) ED.Value = ~ED.Value;
      else EmitUnaryOPC(OP_I32NOT, ED);
      ED.Sym = nullptr;
      return;
    }
    case TOK_AT: {
      NextToken();
      uint32_t Line = TokLine, Col = TokCol;
      // Designator keeps the address, where Unary would have loaded the value behind it.
      Designator(ED, nullptr);
      if (ED.IsConst || !ED.LValue) {
        SetTokenPos(Line, Col);
        Error(103);
      }
      // Once its address is taken, the variable can be read and written through the pointer
      // unseen, so both marks are set.
      if (ED.Sym && ED.Sym->IsData()) {
        ED.Sym->Flags |= SF_READ;
        static_cast<DataEntry*>(ED.Sym)->MarkWritten();
      }
      TypeDesc* P = NewType<PtrDesc>(ED.Type);
      // An absolute address is known now and becomes a pointer constant. A frame address exists
      // only at run time and is computed by an instruction; a computed address is already on the
      // stack.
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
// Compares with the exact bit pattern of 1.0 in single precision.
bool IsOneFloat(uint32_t Bits) { return Bits == 0x3F800000u; }

// Deletes the code of both operands (from Addr on) and makes ED the constant V of type T.
void DropOperands(TExprDesc& ED, TypeDesc* T, uint32_t V, uint32_t Addr) {
  // Addr must be the code end from before the left operand. Both operands' code then disappears,
  // including any calls in it.
  if (CodeEnd() > Addr) DeleteCode(Addr, CodeEnd() - Addr);
  ED = TExprDesc(T, V);
}

// Left becomes Other (the other operand that stays; its code is already in place).
void Keep(TExprDesc& Left, TExprDesc& Other) { Left = Other; }

// Void operands are rejected before the types are compared. A mismatch is reported at the
// operator, whose position is passed in.
void CheckRightCompat(TExprDesc& L, TExprDesc& R, uint32_t Line, uint32_t Col) {
  NotVoid(L);
  NotVoid(R);
  if (Compat(L.Type, R.Type) < 1) {
    SetTokenPos(Line, Col);
    Error(30);
  }
}

float FoldFloat(uint8_t Op, float A, float B) {
  // Works in double precision and lets CheckFloat judge the result on its way back to float.
  const double X = FloatOperand(A), Y = FloatOperand(B);
  switch (Op) {
    case TOK_PLUS: return CheckFloat(X + Y);
    case TOK_MINUS: return CheckFloat(X - Y);
    case TOK_MUL: return CheckFloat(X * Y);
    case TOK_DIV: return CheckFloat(X / Y);
    default: return FoldPow(A, B);
  }
}

// The loop makes the operator left-associative: with constants 2, 3 and 2 it folds 2 to the 3rd to
// 8, then 8 squared to 64. A sign belongs to the operand and binds tighter, so minus 2 squared is
// 4.
void PowerLevel(TExprDesc& ED, TExprDesc* Target) {
  // Marks the start of the left operand's code. EmitOPC inserts a delayed load here, and the other
  // levels also delete from here.
  uint32_t Addr = CodeEnd();
  Unary(ED, Target);
  while (Tok == TOK_POW) {
    uint32_t Line = TokLine, Col = TokCol;
    NextToken();
    TExprDesc R;
    Unary(R, nullptr);
    CheckRightCompat(ED, R, Line, Col);
    TypeDesc* T = ED.BaseType;
    if (!T->IsInteger() && !T->IsFloat()) Error(48);
    if (R.BaseType->Kind != T->Kind) Error(18);
    // An integer power with a negative exponent is rejected when the exponent is constant; a
    // variable one is left to the instruction.
    if (T->IsInteger() && R.IsConst && static_cast<int32_t>(R.Value) < 0) Error(41);
    if (ED.IsConst && R.IsConst) {
      if (T->IsInteger())
        ED = TExprDesc(ED.Type, static_cast<uint32_t>(FoldIntPow(int32_t(ED.Value), int32_t(R.Value))));
      else
        ED = TExprDesc(ED.Type, FloatBits(FoldPow(AsFloat(ED.Value), AsFloat(R.Value))));
      continue;
    }
    TypeDesc* Ty = ED.Type;
    EmitOPC(T->IsInteger() ? OP_I32POW : OP_F32POW, false, ED, R, Addr);
    SetType(ED, Ty);
  }
}

void MulLevel(TExprDesc& ED, TExprDesc* Target) {
  uint32_t Addr = CodeEnd();
  PowerLevel(ED, Target);
  while (Tok == TOK_MUL || Tok == TOK_DIV || Tok == TOK_MOD || Tok == TOK_BITAND) {
    uint8_t Op = Tok;
    uint32_t Line = TokLine, Col = TokCol;
    NextToken();
    // The divisor's own position is kept as well, so a zero divisor is reported there and a type
    // mismatch at the operator.
    uint32_t RLine = TokLine, RCol = TokCol;
    TExprDesc R;
    PowerLevel(R, nullptr);
    CheckRightCompat(ED, R, Line, Col);
    TypeDesc* T = ED.BaseType;
    TypeDesc* Ty = ED.Type;
    bool Int = T->IsInteger(), Flt = T->IsFloat();
    if (Op == TOK_MUL) {
      if (!Int && !Flt) Error(18);
      if (ED.IsConst && R.IsConst) {
        ED = Int ? TExprDesc(Ty, uint32_t(FoldIntMul(int32_t(ED.Value), int32_t(R.Value))))
                 : TExprDesc(Ty, FloatBits(FoldFloat(Op, AsFloat(ED.Value), AsFloat(R.Value))));
        continue;
      }
      auto IsOne = [&](const TExprDesc& X) { return X.IsConst && (Int ? X.Value == 1 : IsOneFloat(X.Value)); };
      auto IsZero = [&](const TExprDesc& X) { return X.IsConst && (Int ? X.Value == 0 : IsZeroFloat(X.Value)); };
      // Multiplying by 1 leaves the other operand as it is. A constant factor has generated no
      // code, so nothing has to be removed.
      if (IsOne(R)) continue;
      if (IsOne(ED)) { Keep(ED, R); continue; }
      if (IsZero(R) || IsZero(ED)) { DropOperands(ED, Ty, 0, Addr); continue; }
      EmitOPC(Int ? OP_I32MUL : OP_F32MUL, true, ED, R, Addr);
    } else if (Op == TOK_DIV) {
      if (!Int && !Flt) Error(18);
      // Tested before folding, so FoldIntDiv and FoldFloat get no zero divisor from here. Negative
      // zero counts as zero.
      if (R.IsConst && (Int ? R.Value == 0 : IsZeroFloat(R.Value))) {
        SetTokenPos(RLine, RCol);
        Error(53);
      }
      if (ED.IsConst && R.IsConst) {
        ED = Int ? TExprDesc(Ty, uint32_t(FoldIntDiv(int32_t(ED.Value), int32_t(R.Value))))
                 : TExprDesc(Ty, FloatBits(FoldFloat(Op, AsFloat(ED.Value), AsFloat(R.Value))));
        continue;
      }
      if (R.IsConst && (Int ? R.Value == 1 : IsOneFloat(R.Value))) continue;
      // Unless the target asks to keep divisions, dividing by a constant becomes multiplying by
      // its reciprocal: x / 4.0 turns into x * 0.25.
      if (Flt && R.IsConst && !Settings.CurrentTarget->KeepFloatDiv) {
        R.Value = FloatBits(CheckFloat(1.0 / FloatOperand(AsFloat(R.Value))));
        EmitOPC(OP_F32MUL, true, ED, R, Addr);
      } else {
        EmitOPC(Int ? OP_I32DIV : OP_F32DIV, false, ED, R, Addr);
      }
    } else if (Op == TOK_MOD) {
      if (!Int) Error(18);
      if (R.IsConst && R.Value == 0) {
        SetTokenPos(RLine, RCol);
        Error(41);
      }
      if (ED.IsConst && R.IsConst) {
        ED = TExprDesc(Ty, uint32_t(FoldIntMod(int32_t(ED.Value), int32_t(R.Value))));
        continue;
      }
      // Any integer modulo 1 is 0, so the left operand need not be computed.
      if (R.IsConst && R.Value == 1) { DropOperands(ED, Ty, 0, Addr); continue; }
      EmitOPC(OP_I32MOD, false, ED, R, Addr);
    } else {
      if (!Int) Error(18);
      if (ED.IsConst && R.IsConst) { ED = TExprDesc(Ty, ED.Value & R.Value); continue; }
      // A mask of all ones changes nothing, on either side, while a mask of zero makes the result
      // 0 without computing the other operand.
      if (R.IsConst && R.Value == 0xFFFFFFFFu) continue;
      if (ED.IsConst && ED.Value == 0xFFFFFFFFu) { Keep(ED, R); continue; }
      if ((R.IsConst && R.Value == 0) || (ED.IsConst && ED.Value == 0)) { DropOperands(ED, Ty, 0, Addr); continue; }
      EmitOPC(OP_I32AND, true, ED, R, Addr);
    }
    SetType(ED, Ty);
  }
}

void AddLevel(TExprDesc& ED, TExprDesc* Target) {
  uint32_t Addr = CodeEnd();
  MulLevel(ED, Target);
  while (Tok == TOK_PLUS || Tok == TOK_MINUS || Tok == TOK_BITOR || Tok == TOK_BITXOR) {
    uint8_t Op = Tok;
    uint32_t Line = TokLine, Col = TokCol;
    NextToken();
    TExprDesc R;
    MulLevel(R, nullptr);
    CheckRightCompat(ED, R, Line, Col);
    TypeDesc* T = ED.BaseType;
    TypeDesc* Ty = ED.Type;
    bool Int = T->IsInteger(), Flt = T->IsFloat();
    auto IsZero = [&](const TExprDesc& X) { return X.IsConst && (Int ? X.Value == 0 : IsZeroFloat(X.Value)); };
    if (Op == TOK_PLUS && T->IsString()) {
      if (!R.BaseType->IsString()) Error(18);
      if (ED.IsConst && R.IsConst) {
        // Two constants are joined at compile time: 'ab' + 'cd' becomes a constant of length 4,
        // provided it stays within TARGET_MAXSTRLEN.
        std::string S = ED.Str + R.Str;
        if (S.size() > TARGET_MAXSTRLEN) {
          SetTokenPos(Line, Col);
          Error(67);
        }
        ED = TExprDesc(GetStringType(static_cast<uint32_t>(S.size())), 0);
        ED.Str = S;
        continue;
      }
      TypeDesc* CT = ConcatType(T, R.BaseType);
      // The joined string needs a place in the frame, large enough for the combined type.
      int32_t Tmp = CurrentFrame->AllocTemp(static_cast<int32_t>(CT->SizeOf()));
      // The stack order is buffer, left, right. The buffer's address is therefore inserted in
      // front of the code of both operands.
      EmitAdrAt(OP_EALOAD_FP, Tmp, Addr);
      // The inserted instruction has moved the start of the left operand by its own size, so a
      // delayed load of it goes right behind.
      PushVal(ED, Addr + OpSize(OP_EALOAD_FP));
      PushVal(R, CodeEnd());
      GenOPCInt(OP_STRADD, static_cast<int32_t>(static_cast<StringDesc*>(CT)->Len));
      ED = TExprDesc::OnStack(CT);
      continue;
    }
    if (Op == TOK_PLUS || Op == TOK_MINUS) {
      if (!Int && !Flt) Error(18);
      if (ED.IsConst && R.IsConst) {
        if (Int)
          ED = TExprDesc(Ty, uint32_t(Op == TOK_PLUS ? FoldIntAdd(int32_t(ED.Value), int32_t(R.Value))
                                                     : FoldIntSub(int32_t(ED.Value), int32_t(R.Value))));
        else
          ED = TExprDesc(Ty, FloatBits(FoldFloat(Op, AsFloat(ED.Value), AsFloat(R.Value))));
        continue;
      }
      // Adding or subtracting a zero on the right changes nothing. A zero on the left is not
      // treated here, since 0 - x is not x.
      if (IsZero(R)) continue;
      if (Op == TOK_PLUS)
        EmitOPC(Int ? OP_I32ADD : OP_F32ADD, true, ED, R, Addr);
      else
        EmitOPC(Int ? OP_I32SUB : OP_F32SUB, false, ED, R, Addr);
    } else if (Op == TOK_BITOR) {
      if (!Int) Error(18);
      if (ED.IsConst && R.IsConst) { ED = TExprDesc(Ty, ED.Value | R.Value); continue; }
      if (R.IsConst && R.Value == 0) continue;
      if (ED.IsConst && ED.Value == 0) { Keep(ED, R); continue; }
      // With all bits set in one operand the result is known, so the other operand's code is
      // dropped.
      if ((R.IsConst && R.Value == 0xFFFFFFFFu) || (ED.IsConst && ED.Value == 0xFFFFFFFFu)) {
        DropOperands(ED, Ty, 0xFFFFFFFFu, Addr);
        continue;
      }
      EmitOPC(OP_I32OR, true, ED, R, Addr);
    } else {
      if (!Int) Error(18);
      if (ED.IsConst && R.IsConst) { ED = TExprDesc(Ty, ED.Value ^ R.Value); continue; }
      if (R.IsConst && R.Value == 0) continue;
      if (ED.IsConst && ED.Value == 0) { Keep(ED, R); continue; }
      // Exclusive OR with all ones inverts each bit, so a single complement replaces the constant
      // and the operation.
      if (R.IsConst && R.Value == 0xFFFFFFFFu) { EmitUnaryOPC(OP_I32NOT, ED); SetType(ED, Ty); continue; }
      if (ED.IsConst && ED.Value == 0xFFFFFFFFu) { EmitUnaryOPC(OP_I32NOT, R); ED = R; SetType(ED, Ty); continue; }
      EmitOPC(OP_I32XOR, true, ED, R, Addr);
    }
    SetType(ED, Ty);
  }
}

// Unlike the other levels, the operands need not be compatible with each other; both just have to
// be integers.
void ShiftLevel(TExprDesc& ED, TExprDesc* Target) {
  uint32_t Addr = CodeEnd();
  AddLevel(ED, Target);
  while (Tok >= TOK_SHL && Tok <= TOK_ASR) {
    uint8_t Op = Tok;
    uint32_t Line = TokLine, Col = TokCol;
    NextToken();
    TExprDesc R;
    AddLevel(R, nullptr);
    NotVoid(ED);
    NotVoid(R);
    (void)Line;
    (void)Col;
    CheckIntegerType(ED.Type);
    CheckIntegerType(R.Type);
    TypeDesc* Ty = ED.Type;
    // Indexed by Op - TOK_SHL, so the entries must stay in the order of the tokens from TOK_SHL to
    // TOK_ASR. Codes below relies on the same order.
    static const ShiftOp Ops[4] = {ShiftOp::SHL, ShiftOp::SHR, ShiftOp::ASL, ShiftOp::ASR};
    ShiftOp SO = Ops[Op - TOK_SHL];
    if (ED.IsConst && R.IsConst) {
      ED = TExprDesc(Ty, uint32_t(FoldShift(SO, int32_t(ED.Value), int32_t(R.Value))));
      continue;
    }
    if (R.IsConst) {
      int32_t C = int32_t(R.Value);
      if (C == 0) continue;
      // A count of 32 or more moves out all 32 bits and gives 0. ASR is left out, because it fills
      // with the sign and a negative value does not become 0.
      if ((SO == ShiftOp::SHL || SO == ShiftOp::SHR || SO == ShiftOp::ASL) && C >= 32) {
        DropOperands(ED, Ty, 0, Addr);
        continue;
      }
      // The count of the instruction is signed: a right shift is a left shift by -c. A count of
      // MININT has no negation; such a count shifts everything out anyway.
      int32_t N = (SO == ShiftOp::SHR || SO == ShiftOp::ASR) ? (C == INT32_MIN ? 32 : -C) : C;
      bool Logical = SO == ShiftOp::SHL || SO == ShiftOp::SHR;
      PushVal(ED, Addr);
      GenOPCInt(Logical ? OP_I32SHL + MODE_IMM : OP_I32ASL + MODE_IMM, N);
    } else {
      // A variable count cannot be negated here, so each direction has its own instruction.
      static const uint32_t Codes[4] = {OP_I32SHL, OP_I32SHR, OP_I32ASL, OP_I32ASR};
      EmitOPC(Codes[Op - TOK_SHL], false, ED, R, Addr);
    }
    SetType(ED, Ty);
  }
}

bool FoldRelation(uint8_t Op, const TExprDesc& L, const TExprDesc& R) {
  TypeDesc* T = L.BaseType;
  // Reduces the comparison to -1, 0 or 1, so that the six operators need one switch for all types.
  int Cmp;
  if (T->IsString()) {
    Cmp = L.Str < R.Str ? -1 : L.Str > R.Str ? 1 : 0;
  } else if (T->IsFloat()) {
    float A = AsFloat(L.Value), B = AsFloat(R.Value);
    // Floats are compared as numbers and not as bits, so zero and negative zero are equal.
    Cmp = A < B ? -1 : A > B ? 1 : 0;
  } else if (T->IsInteger()) {
    int32_t A = int32_t(L.Value), B = int32_t(R.Value);
    Cmp = A < B ? -1 : A > B ? 1 : 0;
  } else {
    // Characters, booleans and pointers are compared as unsigned words.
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

void RelationLevel(TExprDesc& ED, TExprDesc* Target) {
  uint32_t Addr = CodeEnd();
  ShiftLevel(ED, Target);
  while (Tok >= TOK_GT && Tok <= TOK_NE) {
    uint8_t Op = Tok;
    uint32_t Line = TokLine, Col = TokCol;
    NextToken();
    TExprDesc R;
    ShiftLevel(R, nullptr);
    CheckRightCompat(ED, R, Line, Col);
    TypeDesc* T = ED.BaseType;
    bool Eq = Op == TOK_EQ || Op == TOK_NE;
    bool Ordered = T->IsInteger() || T->IsFloat();
    // Only integers and floats have an order here. The other permitted types, strings included,
    // can be tested for equality alone.
    if (!Eq && !Ordered) Error(48);
    if (Eq && !Ordered && !T->IsChar() && !T->IsPointer() && !T->IsBoolean() && !T->IsString()) Error(48);
    if (ED.IsConst && R.IsConst) {
      ED = TExprDesc(BoolType, FoldRelation(Op, ED, R) ? 1 : 0);
      continue;
    }
    if (T->IsBoolean() && (ED.IsConst || R.IsConst)) {
      // x = TRUE is x, x = FALSE is NOT x; the reverse for "<>".
      TExprDesc& C = R.IsConst ? R : ED;
      TExprDesc& X = R.IsConst ? ED : R;
      // For x = FALSE, C is false and the operator is "=", so false != true gives Invert and x is
      // negated. For x = TRUE both sides are true and x is kept.
      bool Invert = (C.Value != 0) != (Op == TOK_EQ);
      TExprDesc Res = X;
      if (Invert) {
        PushVal(Res, CodeEnd());
        GenOPC(OP_B32NOT);
        Res = TExprDesc::OnStack(BoolType);
      }
      ED = Res;
      continue;
    }
    if (T->IsString()) {
      bool LEmpty = ED.IsConst && ED.Str.empty(), REmpty = R.IsConst && R.Str.empty();
      // Comparing with an empty constant needs just the length of the other string, so the
      // constant is not placed at all.
      if (LEmpty || REmpty) {
        TExprDesc& X = REmpty ? ED : R;
        // The left operand may still need its load in front of existing code; the right one is the
        // last thing generated and is loaded at the end.
        if (REmpty) PushVal(X, Addr); else PushVal(X, CodeEnd());
        GenOPC(OP_STRLEN);
        GenOPCInt(Op == TOK_EQ ? OP_I32CMPEQ + MODE_IMM : OP_I32CMPNE + MODE_IMM, 0);
      } else {
        PushVal(ED, Addr);
        PushVal(R, CodeEnd());
        GenOPC(Op == TOK_EQ ? OP_STRCMPEQ : OP_STRCMPNE);
      }
      ED = TExprDesc::OnStack(BoolType);
      continue;
    }
    if (T->IsPointer() && !IsFuncPtr(T) && (ED.IsConst || R.IsConst)) {
      // The immediate operand of a pointer comparison is a code address: a data address is
      // pushed as an address instead, so that it is never mistaken for code.
      PushVal(ED, Addr);
      PushVal(R, CodeEnd());
      GenOPC(Op == TOK_EQ ? OP_A32CMPEQ : OP_A32CMPNE);
      ED = TExprDesc::OnStack(BoolType);
      continue;
    }
    uint32_t Code;
    if (T->IsInteger()) {
      // Indexed by Op - TOK_GT, as is the float table, so both must follow the token order GT, LT,
      // EQ, GE, LE, NE.
      static const uint32_t C[6] = {OP_I32CMPGT, OP_I32CMPLT, OP_I32CMPEQ, OP_I32CMPGE, OP_I32CMPLE, OP_I32CMPNE};
      Code = C[Op - TOK_GT];
    } else if (T->IsFloat()) {
      static const uint32_t C[6] = {OP_F32CMPGT, OP_F32CMPLT, OP_F32CMPEQ, OP_F32CMPGE, OP_F32CMPLE, OP_F32CMPNE};
      Code = C[Op - TOK_GT];
    } else if (T->IsChar()) {
      Code = Op == TOK_EQ ? OP_C32CMPEQ : OP_C32CMPNE;
    } else if (T->IsBoolean()) {
      Code = Op == TOK_EQ ? OP_B32CMPEQ : OP_B32CMPNE;
    } else {
      Code = Op == TOK_EQ ? OP_A32CMPEQ : OP_A32CMPNE;
    }
    // Equality may swap its operands, an ordering may not: 3 = f() becomes a comparison of the
    // result with immediate 3, whereas 3 < f() has 3 loaded before the call.
    EmitOPC(Code, Eq, ED, R, Addr);
    SetType(ED, BoolType);
  }
}

// Both operands are evaluated at run time and combined by one instruction; there is no jump past
// the right one. Code is left out only when a constant FALSE already decides the result.
void AndLevel(TExprDesc& ED, TExprDesc* Target) {
  uint32_t Addr = CodeEnd();
  RelationLevel(ED, Target);
  while (Tok == TOK_AND) {
    uint32_t Line = TokLine, Col = TokCol;
    NextToken();
    TExprDesc R;
    RelationLevel(R, nullptr);
    NotVoid(ED);
    NotVoid(R);
    if (!ED.BaseType->IsBoolean() || !R.BaseType->IsBoolean()) {
      SetTokenPos(Line, Col);
      Error(34);
    }
    if (ED.IsConst && R.IsConst) { ED = TExprDesc(BoolType, (ED.Value && R.Value) ? 1 : 0); continue; }
    if ((ED.IsConst && !ED.Value) || (R.IsConst && !R.Value)) { DropOperands(ED, BoolType, 0, Addr); continue; }
    EmitOPC(OP_B32AND, true, ED, R, Addr);
    SetType(ED, BoolType);
  }
}

}  // namespace

// The lowest precedence level and the entry to the evaluator. Target travels down to the first
// operand only, and CallPostfix uses it only if nothing follows the call. On return ED may still
// be an unloaded constant or address, so the caller finishes with PushVal or PushAddr.
void Expression(TExprDesc& ED, TExprDesc* Target) {
  NestingGuard Guard;
  uint32_t Addr = CodeEnd();
  AndLevel(ED, Target);
  while (Tok == TOK_OR || Tok == TOK_XOR) {
    uint8_t Op = Tok;
    uint32_t Line = TokLine, Col = TokCol;
    NextToken();
    TExprDesc R;
    AndLevel(R, nullptr);
    NotVoid(ED);
    NotVoid(R);
    if (!ED.BaseType->IsBoolean() || !R.BaseType->IsBoolean()) {
      SetTokenPos(Line, Col);
      Error(34);
    }
    bool Or = Op == TOK_OR;
    if (ED.IsConst && R.IsConst) {
      bool A = ED.Value != 0, B = R.Value != 0;
      // For truth values, exclusive OR is the same as being different.
      ED = TExprDesc(BoolType, (Or ? (A || B) : (A != B)) ? 1 : 0);
      continue;
    }
    // A constant TRUE decides an OR but not an XOR, so the shortcut is limited to OR.
    if (Or && ((ED.IsConst && ED.Value) || (R.IsConst && R.Value))) { DropOperands(ED, BoolType, 1, Addr); continue; }
    EmitOPC(Or ? OP_B32OR : OP_B32XOR, true, ED, R, Addr);
    SetType(ED, BoolType);
  }
}

// Evaluates an expression and makes sure its value ends up on the stack. The declared type is
// returned unresolved, so the caller can still apply Compat to it.
TypeDesc* PushExpression() {
  TExprDesc ED;
  Expression(ED);
  TypeDesc* T = ED.Type;
  PushVal(ED, CodeEnd());
  return T;
}

namespace {

// Evaluates a directive's condition with the ordinary evaluator. Code generated on the way is
// deleted, so the program's code is as before. If the result is not a constant boolean, V is left
// untouched and false is returned.
bool HookConstBool(bool& V) {
  TExprDesc ED;
  uint32_t Start = CodeEnd();
  Expression(ED);
  if (CodeEnd() > Start) DeleteCode(Start, CodeEnd() - Start);
  if (!ED.IsConst || !ED.BaseType->IsBoolean()) return false;
  V = ED.Value != 0;
  return true;
}

// Works like HookConstBool, for a constant string.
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
  // Unlike NameFactor, an unknown name is an answer here and not an error. Variables, functions
  // and modules are tried before types.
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
      // Inside a module too, a type is looked up only if no other symbol has the name.
      E = Next ? Next : FindLocalType(M, Member);
    } else if (E->TDesc && !E->IsType() && Resolve(E->TDesc)->IsRecord()) {
      // A missing member gives null, which makes the whole name "not defined".
      E = static_cast<RecordDesc*>(Resolve(E->TDesc))->FindMember(Member);
    } else {
      // The name exists but has no members to select from, so this is a mistake in the directive
      // and not a negative answer.
      Error(58);
    }
    NextToken();
  }
  return E != nullptr;
}

}  // namespace

void InstallDirectiveHooks() {
  // Directive conditions reach the evaluator through these three pointers, so they are parsed by
  // the same Expression as the program and follow its folding rules.
  Directives.ConstBool = HookConstBool;
  Directives.ConstString = HookConstString;
  Directives.IsDefinedName = HookIsDefined;
}

}  // namespace tlc
