// Constant and variable declarations and compile-time initialisers.
#include "compiler/declarations.h"

#include "compiler/check.h"

#include "compiler/expression.h"
#include "compiler/statements.h"
#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/loops.h"
#include "compiler/opcodes.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "compiler/scanner.h"
#include "compiler/settings.h"
#include "compiler/types.h"
#include "compiler/segments.h"
#include "virko/crc16.h"

namespace tlc {

namespace {

// The type holds a pointer somewhere (and needs frame initialisation).
bool HoldsPointer(TypeDesc* T) {
  // The pointer test comes before any look inside the type, and what a pointer points to is not
  // visited, so a record holding a pointer to its own type still ends the recursion.
  T = Resolve(T);
  if (T->IsPointer()) return true;
  if (T->IsRecord()) {
    for (VarEntry* M : static_cast<RecordDesc*>(T)->MemberList)
      if (HoldsPointer(M->TDesc)) return true;
    return false;
  }
  // An open array answers false even when its elements are pointers; only arrays with a known
  // element count are searched.
  if (T->IsArray() && !T->IsOpenArray()) return HoldsPointer(static_cast<ArrayDesc*>(T)->EType);
  return false;
}

// A constant expression compatible with T at grade 2.
void ConstantOf(TypeDesc* T, TExprDesc& ED) {
  // The position is taken before the expression is parsed, since by the time either check fails
  // the scanner has moved past it; both errors then point at the start of the value.
  uint32_t Line = TokLine, Col = TokCol;
  Expression(ED);
  // The type is checked before constness, so a value that is wrong in both ways is reported as a
  // type mismatch.
  if (Compat(T, ED.Type) < 2) {
    SetTokenPos(Line, Col);
    Error(30);
  }
  if (!ED.IsConst) {
    SetTokenPos(Line, Col);
    Error(31);
  }
}

// The segment word of a FLOAT value: IEEE bits, or the classic target format.
uint32_t TargetFloatWord(uint32_t Bits) {
  return Settings.CurrentTarget->IEEEFloats ? Bits : IEEEToClassic(Bits);
}

ConstEntry* NewConstEntry(uint32_t Name, TypeDesc* T) {
  TypeDesc* R = Resolve(T);
  // The resolved type chooses the entry class, but the entry keeps T as declared. Callers pass
  // elementary types only, so the default case is the string.
  switch (R->Kind) {
    case TK_INTEGER: return NewSym(new ConstIntEntry(Name, T));
    case TK_BOOLEAN: return NewSym(new ConstBoolEntry(Name, T));
    case TK_CHAR: return NewSym(new ConstCharEntry(Name, T));
    case TK_FLOAT: return NewSym(new ConstFloatEntry(Name, T));
    case TK_POINTER: return NewSym(new ConstPtrEntry(Name, T));
    default: return NewSym(new ConstStringEntry(Name, T));
  }
}

// Offsets of the FLOAT words inside a value of T, from Base.
void FloatWordsOf(TypeDesc* Type, uint32_t Base, std::vector<uint32_t>& Out) {
  TypeDesc* T = Resolve(Type);
  if (T->IsFloat()) {
    Out.push_back(Base);
  } else if (T->IsRecord()) {
    for (VarEntry* M : static_cast<RecordDesc*>(T)->MemberList)
      FloatWordsOf(M->TDesc, Base + static_cast<uint32_t>(M->Address), Out);
  } else if (T->Kind == TK_ARRAY) {
    auto* A = static_cast<ArrayDesc*>(T);
    // The offsets are worked out once for an element at base 0 and then repeated for each element.
    // With Base 10, three elements of two words and a FLOAT in the second word, One is {1} and Out
    // gets 11, 13 and 15.
    std::vector<uint32_t> One;
    FloatWordsOf(A->EType, 0, One);
    // Without a FLOAT in the element there is nothing to repeat, which spares a walk over every
    // element of a large array.
    if (One.empty()) return;
    const uint32_t Size = A->EType->SizeOf();
    for (uint32_t I = 0; I < A->GetECount(); ++I)
      for (uint32_t W : One) Out.push_back(Base + I * Size + W);
  }
}

// An aggregate "(" value {"," value} [", ..."] ")" of the given element types.
void Aggregate(const std::vector<TypeDesc*>& Elements, DataSegment* Seg, bool AllowEllipsis) {
  NextToken();  // the "("
  size_t Done = 0;
  // Done counts the values parsed. For five elements, "(1, 2, ...)" parses two, meets the ellipsis
  // after the second comma with Done at 2, and leaves elements 2 to 4 to the zero fill. An
  // ellipsis is accepted only after a comma and while elements remain, so it can neither open the
  // list nor follow a complete one.
  for (; Done < Elements.size(); ++Done) {
    if (Done > 0) {
      ExpectComma();
      if (AllowEllipsis && Tok == TOK_ELLIPSIS) {
        NextToken();
        break;
      }
    }
    // A nested aggregate appends its own words here, so the textual order of the values is the
    // layout in the segment. The ellipsis permission passes down to inner aggregates too.
    ParseInitialization(Elements[Done], Seg, AllowEllipsis);
  }
  for (size_t I = Done; I < Elements.size(); ++I) AllocZeroed(Seg, Elements[I]);
  ExpectRParen();
}

// A copy of another structured constant of the identical type.
void CopyOfConstant(TypeDesc* T, DataSegment* Seg) {
  uint32_t Line = TokLine, Col = TokCol;
  TExprDesc ED;
  Expression(ED);
  // Grade 3 is asked here, stricter than the 2 for single values, because the words are copied as
  // they are, without conversion.
  if (Compat(T, ED.Type) < 3) {
    SetTokenPos(Line, Col);
    Error(30);
  }
  // The source must be an address in the constant segment known at compile time: an immediate
  // value has no words to copy, and a frame address exists only at run time.
  if (ED.IsConst || !ED.ConstAddr || ED.FrameRel || !IsConstAdr(ED.Value)) {
    SetTokenPos(Line, Col);
    Error(31);
  }
  uint32_t Size = T->SizeOf();
  // The words go through a buffer because Seg can be ConstSeg itself: appending may move the
  // storage the source pointer refers to.
  std::vector<uint32_t> Words(ConstSeg->At(ED.Value), ConstSeg->At(ED.Value) + Size);
  uint32_t Dest = Seg->Append(Words.data(), Size);
  // Copying the words alone would leave addresses among them untracked at their new place; their
  // relocation entries have to be repeated for Dest.
  DataSegment::CopyRelocs(*Seg, *ConstSeg, ED.Value, Dest, Size);
  ED.Sym->Flags |= SF_READ;
}

}  // namespace

uint32_t AllocZeroed(DataSegment* Seg, TypeDesc* T) {
  const uint32_t Addr = Seg->Alloc(T->SizeOf());
  // The IEEE 0.0 is the all-zero word, so the allocated image needs no further work.
  if (Settings.CurrentTarget->IEEEFloats) return Addr;
  // The classic word 0 reads as 1.0; its 0.0 is a word of its own.
  std::vector<uint32_t> Floats;
  FloatWordsOf(T, Addr, Floats);
  const uint32_t Zero = TargetFloatWord(0);
  for (uint32_t A : Floats) Seg->Put(A, &Zero, 1);
  return Addr;
}

// Nothing is told where to write: each path appends to the end of Seg, so a caller that needs the
// address reads EndAddr before calling.
void ParseInitialization(TypeDesc* Type, DataSegment* Seg, bool AllowEllipsis) {
  TypeDesc* T = Resolve(Type);
  if (T->IsElementary()) {
    uint32_t Line = TokLine, Col = TokCol;
    TExprDesc ED;
    ConstantOf(Type, ED);
    switch (T->Kind) {
      case TK_INTEGER:
      case TK_BOOLEAN:
      case TK_CHAR: Seg->Append(&ED.Value, 1); return;
      case TK_FLOAT: {
        uint32_t W = TargetFloatWord(ED.Value);
        Seg->Append(&W, 1);
        return;
      }
      case TK_POINTER: {
        uint32_t A = Seg->Append(&ED.Value, 1);
        // A function pointer holds a code address, which must follow later insertions and
        // deletions in the code; other pointers hold data addresses and go into the other slot
        // list.
        if (IsFuncPtr(T))
          Seg->AddCodeAdrSlot(A);
        else
          Seg->AddDataAdrSlot(A);  // relocated with the data segments at the end
        return;
      }
      case TK_STRING: {
        // Len counts characters: with Len 10, a text of 10 passes and one of 11 is error 67.
        if (ED.Str.size() > static_cast<StringDesc*>(T)->Len) {
          SetTokenPos(Line, Col);
          Error(67);
        }
        uint32_t Size = T->SizeOf();
        uint32_t A = Seg->Alloc(Size);
        Seg->PutString(A, ED.Str, Size);
        return;
      }
      default: InternalError();
    }
  }
  // A structured value without "(" can only be the name of another constant.
  if (Tok != TOK_LPAREN) return CopyOfConstant(Type, Seg);
  std::vector<TypeDesc*> Elements;
  if (T->IsRecord()) {
    for (VarEntry* M : static_cast<RecordDesc*>(T)->MemberList) Elements.push_back(M->TDesc);
  } else if (T->Kind == TK_ARRAY) {
    auto* A = static_cast<ArrayDesc*>(T);
    // An array becomes a list naming its element type once per element, so Aggregate treats it
    // just like a record's members.
    Elements.assign(A->GetECount(), A->EType);
  } else {
    Fatal(1);
  }
  Aggregate(Elements, Seg, AllowEllipsis);
}

void ConstDeclaration() {
  if (Tok != TOK_IDENT) Error(7);
  while (Tok == TOK_IDENT) {
    uint32_t Name = AddName(TokIdent);
    uint32_t Line = TokLine;
    NextToken();
    Expect(TOK_COLON, 11);
    TypeDesc* T = ParseType(nullptr);
    TypeDesc* R = Resolve(T);
    if (R->IsElementary()) {
      ConstEntry* C = NewConstEntry(Name, T);
      C->Line = Line;
      Insert(Current, C);
      Expect(TOK_EQ, 15);
      TExprDesc ED;
      // The entry is in scope already while its value is still being parsed; the flag marks
      // exactly that stretch.
      C->Unfinished = true;
      ConstantOf(T, ED);
      C->Unfinished = false;
      if (auto* S = C->AsConstString()) {
        S->Text = ED.Str;
      } else {
        C->Value = ED.Value;
        // A pointer to a FORWARD function holds its placeholder until the body is compiled.
        if (R->IsPointer() && IsFuncPtr(R) && static_cast<int32_t>(C->Value) > ForwardManager::Limit() && FwdManager)
          FwdManager->Add(static_cast<ConstPtrEntry*>(C));
      }
    } else {
      auto* C = NewSym(new ConstCompEntry(Name, T));
      C->Line = Line;
      Insert(Current, C);
      Expect(TOK_EQ, 15);
      // Taken before parsing, as the image is appended from here on; afterwards EndAddr would be
      // the address behind it.
      C->Address = static_cast<int32_t>(ConstSeg->EndAddr());
      C->Unfinished = true;
      ParseInitialization(T, ConstSeg, false);
      C->Unfinished = false;
    }
    ExpectSemicolon();
  }
}

namespace {
DataSegment* SegmentFor(Location Loc) {
  switch (Loc) {
    case vsRamPersistent: return RamPerSeg;
    case vsRomPersistent: return RomPerSeg;
    default: return DataSeg;
  }
}
}  // namespace

void EmitFrameInit(int32_t Offset, TypeDesc* Type, VarEntry* Entry) {
  TypeDesc* T = Resolve(Type);
  if (T->IsPointer()) {
    if (Entry) {
      // Read before the instruction is generated, so that it names the instruction itself.
      // Pointers inside records and arrays come here with a null Entry and are not recorded.
      Entry->InitAddr = static_cast<int32_t>(CodeEnd());
      if (CurrentFunc) CurrentFunc->Func->FrameInits.push_back(Entry);
    }
    GenOPCAdr(OP_A32NULL, Offset);
  } else if (T->IsRecord()) {
    for (VarEntry* M : static_cast<RecordDesc*>(T)->MemberList) EmitFrameInit(Offset + M->Address, M->TDesc, nullptr);
  } else if (T->IsArray()) {
    TLC_PRECONDITION(!T->IsOpenArray(), "declarations");
    auto* A = static_cast<ArrayDesc*>(T);
    TypeDesc* E = Resolve(A->EType);
    // Only pointers are initialised: skip element types that hold none.
    if (!HoldsPointer(E)) return;
    int32_t Size = static_cast<int32_t>(E->SizeOf());
    // The loop is unrolled into one instruction per pointer. At Offset 8, three two-word records
    // with a pointer in their second word clear 9, 11 and 13.
    for (uint32_t I = 0; I < A->GetECount(); ++I) EmitFrameInit(Offset + static_cast<int32_t>(I) * Size, A->EType, nullptr);
  }
}

namespace {

// A frame variable with "=" initialiser: any expression, stored when the function runs.
void LocalInitialization(VarEntry* V) {
  V->Allocate();
  TypeDesc* T = Resolve(V->TDesc);
  // Marks where the code of the value will start, for the destination address inserted there
  // later.
  uint32_t Addr = CodeEnd();
  uint32_t Line = TokLine, Col = TokCol;
  TExprDesc ED;
  Expression(ED);
  if (Compat(V->TDesc, ED.Type) < 2) {
    SetTokenPos(Line, Col);
    Error(30);
  }
  if (IsScalar(T)) {
    PushVal(ED, CodeEnd());
    GenOPCAdr(StoreBase(T) + MODE_FP, V->Address);
  } else {
    // Only a constant's length is known here; for other strings the limit travels as the operand
    // of OP_STRCPY.
    if (ED.IsConst && T->IsString() && ED.Str.size() > static_cast<StringDesc*>(T)->Len) {
      SetTokenPos(Line, Col);
      Error(67);
    }
    // The destination address must be loaded before the source, but the value's type is known only
    // after its code was generated, so the load goes in at Addr, in front of that code.
    EmitAdrAt(OP_EALOAD_FP, V->Address, Addr);
    PushVal(ED, CodeEnd());
    if (T->IsString())
      GenOPCInt(OP_STRCPY, static_cast<int32_t>(static_cast<StringDesc*>(T)->Len));
    else
      GenOPCInt(OP_MEMCPY, static_cast<int32_t>(T->SizeOf()));
  }
  V->Flags |= SF_WRITTEN;
}

}  // namespace

void VarDeclaration(Location Loc) {
  // The names of one declaration and their entries are collected on stacks shared by all
  // calls: most declarations name one variable, and a vector of their own would be allocated
  // and freed for each. A declaration reached while parsing this one's type or initial value
  // stacks its names above this one's and takes them off again.
  static std::vector<std::pair<uint32_t, uint32_t>> NameStack;  // name index, line
  static std::vector<VarEntry*> EntryStack;
  if (Tok != TOK_IDENT) Error(7);
  while (Tok == TOK_IDENT) {
    // Indices are kept rather than iterators or references, since a nested declaration can grow
    // the shared vectors and move their storage. The destructor of Restore cuts both stacks back
    // at the end of each turn, also when an exception leaves it.
    const size_t NameBase = NameStack.size();
    struct Unwind {
      size_t Names, Entries;
      ~Unwind() {
        NameStack.resize(Names);
        EntryStack.resize(Entries);
      }
    } Restore{NameBase, EntryStack.size()};
    for (;;) {
      if (Tok != TOK_IDENT) Error(7);
      NameStack.emplace_back(AddName(TokIdent), TokLine);
      NextToken();
      if (Tok == TOK_COMMA) {
        NextToken();
        continue;
      }
      if (Tok != TOK_COLON) Error(11);
      break;
    }
    // The type is parsed once, after all names, and every name up to here shares it.
    const size_t NameEnd = NameStack.size();
    NextToken();
    TypeDesc* T = ParseType(nullptr);
    const size_t EntryBase = EntryStack.size();
    for (size_t I = NameBase; I < NameEnd; ++I) {
      auto [Name, Line] = NameStack[I];
      auto* V = NewSym(new VarEntry(Name, T, Loc));
      V->Line = Line;
      Insert(Current, V);
      EntryStack.push_back(V);
    }
    const size_t EntryEnd = EntryStack.size();
    if (Tok != TOK_EQ) {
      // Without an initialiser each variable gets its own storage, and pointers in the frame start
      // as NIL.
      for (size_t I = EntryBase; I < EntryEnd; ++I) {
        VarEntry* V = EntryStack[I];
        V->Allocate();
        if (Loc == vsStack) EmitFrameInit(V->Address, T, V);
      }
    } else if (Loc == vsStack) {
      if (EntryEnd - EntryBase > 1) Error(70);
      NextToken();
      LocalInitialization(EntryStack[EntryBase]);
    } else {
      if (EntryEnd - EntryBase > 1) Error(70);
      NextToken();
      VarEntry* First = EntryStack[EntryBase];
      DataSegment* Seg = SegmentFor(Loc);
      // Allocate is not called here: the initial image is itself the storage. If the segment ends
      // at 40, an array of four integers gets address 40 and fills words 40 to 43.
      First->Address = static_cast<int32_t>(Seg->EndAddr());
      ParseInitialization(T, Seg, true);
      First->Flags |= SF_WRITTEN;
    }
    ExpectSemicolon();
  }
}

}  // namespace tlc
