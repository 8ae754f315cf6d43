// Type descriptors: sizes, shared descriptors and the compatibility rules.
#include "compiler/types.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "compiler/check.h"
#include "compiler/messages.h"
#include "compiler/symtab.h"

namespace tlc {

// Owns the descriptors made through NewType, works out their sizes in words and grades how closely
// two types agree. InitTypes must run before the shared pointers below are used; DoneTypes
// destroys the adopted descriptors and nulls those pointers. Sizes are found recursively, from
// arrays, records and names down to one-word types. Compat, Assignable and FuncTypeEqual call one
// another to compare pointer targets and signatures, and many of their tests compare descriptor
// addresses, so a second descriptor for the same type can change the answer.
TypeDesc* IntType = nullptr;
TypeDesc* CharType = nullptr;
TypeDesc* BoolType = nullptr;
TypeDesc* FloatType = nullptr;
TypeDesc* StringType = nullptr;
TypeDesc* VoidType = nullptr;
TypeDesc* PointerType = nullptr;

namespace {
std::vector<std::unique_ptr<TypeDesc>> Arena;
// Borrowed pointers into Arena, indexed by maximum length. Whatever clears Arena must null these
// too, or GetStringType would hand out a destroyed descriptor.
TypeDesc* StringTypes[TARGET_MAXSTRLEN + 1];

// A size asked of a type that has none is a programming error.
[[noreturn]] void SizeInternalError(const char* Text) {
  ::CheckFailed(CheckKindText[ckInternalError], Text, 0, "types", __LINE__);
  std::_Exit(255);  // a check hook that returns cannot continue here
}
}  // namespace

// T must come from new and be adopted only once, since Arena deletes it.
TypeDesc* AdoptType(TypeDesc* T) {
  Arena.emplace_back(T);
  return T;
}

void InitTypes() {
  Arena.clear();
  for (auto& S : StringTypes) S = nullptr;
  IntType = NewType<IntDesc>();
  CharType = NewType<CharDesc>();
  BoolType = NewType<BoolDesc>();
  FloatType = NewType<FloatDesc>();
  VoidType = NewType<VoidDesc>();
  // Has to follow the VoidType line, because the new descriptor stores that pointer's value at
  // this moment.
  PointerType = NewType<PtrDesc>(VoidType);
  StringType = GetStringType(TARGET_MAXSTRLEN);
}

void DoneTypes() {
  Arena.clear();
  for (auto& S : StringTypes) S = nullptr;
  IntType = CharType = BoolType = FloatType = StringType = VoidType = PointerType = nullptr;
}

// ----- sizes ---------------------------------------------------------------------------

uint32_t VoidDesc::SizeOf() const { SizeInternalError("VoidDesc::SizeOf: Cannot determine size of type void"); }
uint32_t VoidDesc::SizeAsRefParam() const {
  SizeInternalError("VoidDesc::SizeAsRefParam: Cannot determine size of type void");
}
uint32_t VoidDesc::SizeAsValParam() const {
  SizeInternalError("VoidDesc::SizeAsValParam: Cannot determine size of type void");
}

uint32_t UserDesc::SizeOf() const {
  if (!Base) Error(101);
  return Base->SizeOf();
}

uint32_t UserDesc::SizeAsValParam() const {
  if (!Base) Error(101);
  return Base->SizeAsValParam();
}

uint32_t FuncDesc::SizeOf() const { Fatal(1); }
uint32_t FuncDesc::SizeAsValParam() const { Fatal(1); }

void FuncDesc::SetResult(TypeDesc* R) {
  TLC_PRECONDITION(Result == nullptr, "types");
  Result = R;
}

// By value, an INTEGER and a STRING take 1 word each and an open array 2, so those three
// parameters give 4.
uint32_t FuncDesc::ParamWords() const {
  uint32_t N = 0;
  for (const DataEntry* P : Params)
    N += P->IsRefParam() ? P->TDesc->SizeAsRefParam() : P->TDesc->SizeAsValParam();
  return N;
}

// Caching keeps a single address per function type, so repeated calls yield types that Compat
// grades 3.
TypeDesc* FuncDesc::PointerType() {
  if (!PtrType) PtrType = NewType<PtrDesc>(this);
  return PtrType;
}

RecordDesc::RecordDesc() : StructDesc(TK_RECORD), Members(new SymTab(nullptr)) {}
RecordDesc::~RecordDesc() { delete Members; }

uint32_t RecordDesc::SizeOf() const {
  // This also stops a record from containing itself by value: AddMember asks for the member's size
  // while Complete is still false. A pointer to the record is fine, being one word.
  if (!Complete) Error(101);
  return Size;
}

void RecordDesc::AddMember(VarEntry* M) {
  TLC_PRECONDITION(!Complete, "types");
  // Taken before Size grows: members INTEGER, STRING(10) and CHAR occupy 1, 4 and 1 words, so they
  // get addresses 0, 1 and 5 and Size ends at 6.
  M->Address = static_cast<int32_t>(Size);
  Size += M->TDesc->SizeOf();
  if (SymEntry* Old = Members->Insert(M))
    Error(21, M->Name().c_str(), DeclFileName(Old).c_str(), Old->Line);
  MemberList.push_back(M);
}

VarEntry* RecordDesc::FindMember(uint32_t NameIndex) const {
  return static_cast<VarEntry*>(Members->Find(NameIndex));
}

uint32_t OpenArrayDesc::SizeOf() const {
  SizeInternalError("OpenArrayDesc::SizeOf: Cannot determine size of open array");
}

uint32_t ArrayDesc::SizeOf() const {
  TLC_CHECK(EType != nullptr && ECount != 0, "types");
  uint32_t ElementSize = EType->SizeOf();
  TLC_CHECK(ElementSize != 0, "types");
  return ElementSize * ECount;
}

// ----- shared and derived types ----------------------------------------------------------

TypeDesc* GetStringType(uint32_t Len) {
  TLC_PRECONDITION(Len <= TARGET_MAXSTRLEN, "types");
  if (!StringTypes[Len]) StringTypes[Len] = NewType<StringDesc>(Len);
  return StringTypes[Len];
}

TypeDesc* ConcatType(TypeDesc* Left, TypeDesc* Right) {
  TLC_PRECONDITION(Left->IsString() && Right->IsString(), "types");
  uint32_t Len = static_cast<StringDesc*>(Left)->Len + static_cast<StringDesc*>(Right)->Len;
  // Lengths 200 and 100 add up to 300 and give STRING(255).
  return GetStringType(Len > TARGET_MAXSTRLEN ? TARGET_MAXSTRLEN : Len);
}

// Null passes through as null, which IsFuncPtr tests for; the Check functions below dereference
// the result and need a real type.
TypeDesc* Resolve(TypeDesc* T) {
  while (T && T->IsUser()) {
    TypeDesc* B = static_cast<UserDesc*>(T)->Base;
    if (!B) Error(101);
    T = B;
  }
  return T;
}

bool IsFuncPtr(TypeDesc* T) {
  T = Resolve(T);
  return T && T->IsPointer() && Resolve(static_cast<PtrDesc*>(T)->Target)->IsFunc();
}

void CheckFloatType(TypeDesc* T) { if (!Resolve(T)->IsFloat()) Error(38); }
void CheckIntegerType(TypeDesc* T) { if (!Resolve(T)->IsInteger()) Error(25); }
void CheckBooleanType(TypeDesc* T) { if (!Resolve(T)->IsBoolean()) Error(47); }
void CheckCharType(TypeDesc* T) { if (!Resolve(T)->IsChar()) Error(39); }

// ----- compatibility -------------------------------------------------------------------

namespace {

// The base of a named type without resolving further (none while incomplete).
TypeDesc* BaseOf(TypeDesc* T) { return static_cast<UserDesc*>(T)->Base; }

// Step 3 of Compat: Left's chain of names against Right.
bool RelatedByName(TypeDesc* Left, TypeDesc* Right) {
  // Only names are unwrapped, one step at a time. With A = INTEGER and B = A, B relates to A; with
  // A and B both declared as INTEGER, neither chain reaches the other name and the grade is 0.
  for (TypeDesc* T = Left; T && T->IsUser();) {
    TypeDesc* B = BaseOf(T);
    if (!B) return false;
    if (B == Right || Assignable(B, Right, 1)) return true;
    T = B;
  }
  return false;
}

}  // namespace

int Compat(TypeDesc* Left, TypeDesc* Right) {
  // VOID against itself falls through every step and ends at 0, so two void operands never count
  // as compatible.
  if (Left == Right && !Left->IsVoid()) return 3;
  if (Left->IsElementary()) {
    // Resolving makes INTEGER and a name for it grade 2, not 3. An incomplete name raises Error
    // 101 here, whereas RelatedByName just answers false.
    TypeDesc* R = Resolve(Right);
    if (R == Left || Assignable(R, Left, 2)) return 2;
  }
  if (Right->IsElementary()) {
    TypeDesc* L = Resolve(Left);
    if (L == Right || Assignable(L, Right, 2)) return 2;
  }
  if (RelatedByName(Left, Right) || RelatedByName(Right, Left)) return 1;
  return 0;
}

bool Assignable(TypeDesc* A, TypeDesc* B, int Grade) {
  // Strings of any two lengths pass up to grade 2. Named types fail here unless the caller has
  // resolved them.
  if (!A->IsPointer() || !B->IsPointer()) return A->IsString() && B->IsString() && Grade < 3;
  TypeDesc* TA = static_cast<PtrDesc*>(A)->Target;
  TypeDesc* TB = static_cast<PtrDesc*>(B)->Target;
  if (TA->IsFunc() && TB->IsFunc())
    return FuncTypeEqual(static_cast<FuncDesc*>(TA), static_cast<FuncDesc*>(TB), false);
  // Behind a pointer the string lengths must be equal, unlike for the strings themselves.
  if (TA->IsString() && TB->IsString()) return TA == TB;
  // Must precede the Compat call, which grades VOID 0 and would reject untyped pointers.
  if (TA->IsVoid() || TB->IsVoid()) return Grade < 3;
  return Compat(TA, TB) >= Grade;
}

namespace {

bool PointerTargetsMatch(TypeDesc* A, TypeDesc* B) {
  TypeDesc* TA = static_cast<PtrDesc*>(A)->Target;
  TypeDesc* TB = static_cast<PtrDesc*>(B)->Target;
  // The address test is needed for two pointers to VOID, since Compat gives 0 there. VOID against
  // INTEGER does not match, so this is stricter than Assignable.
  return TA == TB || Compat(TA, TB) >= 2;
}

}  // namespace

bool FuncTypeEqual(const FuncDesc* A, const FuncDesc* B, bool CompareNames) {
  TLC_CHECK(A != nullptr && B != nullptr, "types");
  if (A->Params.size() != B->Params.size()) return false;
  for (size_t I = 0; I < A->Params.size(); ++I) {
    const DataEntry* PA = A->Params[I];
    const DataEntry* PB = B->Params[I];
    if (CompareNames && PA->NameIndex != PB->NameIndex) return false;
    TypeDesc* TA = PA->TDesc;
    TypeDesc* TB = PB->TDesc;
    if (TA->IsPointer() && TB->IsPointer()) {
      if (!PointerTargetsMatch(TA, TB)) return false;
    } else {
      // Open arrays are compared by element type, peeled in pairs; if one side has more open
      // dimensions, the address test below fails.
      while (TA->IsOpenArray() && TB->IsOpenArray()) {
        TA = static_cast<OpenArrayDesc*>(TA)->EType;
        TB = static_cast<OpenArrayDesc*>(TB)->EType;
      }
      if (TA != TB) return false;
    }
    // Passing mode is part of the signature: a constant or reference parameter does not match a
    // plain one of the same type.
    if ((PA->Kind & (SK_CONST | SK_REFPARAM)) != (PB->Kind & (SK_CONST | SK_REFPARAM))) return false;
  }
  if (!A->Result && !B->Result) return true;
  if (!A->Result || !B->Result) return false;
  if (A->Result->IsPointer() && B->Result->IsPointer()) return PointerTargetsMatch(A->Result, B->Result);
  return A->Result == B->Result;
}

}  // namespace tlc
