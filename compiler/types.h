// Type descriptors: every TALIX type is one descriptor object with its kind bits, its size
// in target words and the rules by which two types are identical or compatible. The
// parser's type syntax (TYPE sections, variable, parameter and result types) is here too.
//
// Descriptors live until the end of the compilation (DoneTypes frees them all); the
// elementary ones and the string types of each length are shared.
#pragma once
#include <cstdint>
#include <vector>

namespace tlc {

class SymEntry;
class DataEntry;
class VarEntry;
class TypeEntry;
class SymTab;

enum TypeKind : uint32_t {
  TK_INTEGER = 0x0001,
  TK_BOOLEAN = 0x0002,
  TK_CHAR = 0x0004,
  TK_FLOAT = 0x0008,
  TK_POINTER = 0x0010,
  TK_STRING = 0x0020,
  TK_ELEMENTARY = 0x003F,
  TK_USER = 0x0100,       // named type (alias)
  TK_FUNCTION = 0x0200,
  TK_ARRAY = 0x0400,
  TK_OPENARRAY = 0x0C00,  // 0x0800 with the array bit
  TK_RECORD = 0x1000,
  TK_VOID = 0x2000,
};

constexpr uint32_t TARGET_MAXSTRLEN = 255;

class TypeDesc {
 public:
  explicit TypeDesc(uint32_t Kind) : Kind(Kind) {}
  virtual ~TypeDesc() = default;
  virtual uint32_t SizeOf() const = 0;         // words a value occupies
  virtual uint32_t SizeAsRefParam() const { return 1; }
  virtual uint32_t SizeAsValParam() const = 0;

  bool IsElementary() const { return (Kind & TK_ELEMENTARY) != 0; }
  bool IsInteger() const { return Kind == TK_INTEGER; }
  bool IsBoolean() const { return Kind == TK_BOOLEAN; }
  bool IsChar() const { return Kind == TK_CHAR; }
  bool IsFloat() const { return Kind == TK_FLOAT; }
  bool IsPointer() const { return Kind == TK_POINTER; }
  bool IsString() const { return Kind == TK_STRING; }
  bool IsUser() const { return Kind == TK_USER; }
  bool IsFunc() const { return Kind == TK_FUNCTION; }
  bool IsArray() const { return (Kind & TK_ARRAY) != 0; }
  bool IsOpenArray() const { return Kind == TK_OPENARRAY; }
  bool IsRecord() const { return Kind == TK_RECORD; }
  bool IsVoid() const { return Kind == TK_VOID; }
  bool IsStructured() const { return IsArray() || IsRecord(); }

  const uint32_t Kind;
};

// INTEGER, BOOLEAN, CHAR, FLOAT: one word.
class ElementaryDesc : public TypeDesc {
 public:
  using TypeDesc::TypeDesc;
  uint32_t SizeOf() const override { return 1; }
  uint32_t SizeAsValParam() const override { return 1; }
};
class IntDesc : public ElementaryDesc { public: IntDesc() : ElementaryDesc(TK_INTEGER) {} };
class BoolDesc : public ElementaryDesc { public: BoolDesc() : ElementaryDesc(TK_BOOLEAN) {} };
class CharDesc : public ElementaryDesc { public: CharDesc() : ElementaryDesc(TK_CHAR) {} };
class FloatDesc : public ElementaryDesc { public: FloatDesc() : ElementaryDesc(TK_FLOAT) {} };

class PtrDesc : public ElementaryDesc {
 public:
  explicit PtrDesc(TypeDesc* Target) : ElementaryDesc(TK_POINTER), Target(Target) {}
  TypeDesc* Target;  // may be an incomplete named type while a TYPE section is parsed
};

class StringDesc : public TypeDesc {
 public:
  explicit StringDesc(uint32_t Len) : TypeDesc(TK_STRING), Len(Len) {}
  // One length word, then the characters four to a word with room for a terminating zero.
  uint32_t SizeOf() const override { return (Len + 4) / 4 + 1; }
  uint32_t SizeAsValParam() const override { return 1; }
  const uint32_t Len;  // maximum length 0..255
};

class VoidDesc : public TypeDesc {
 public:
  VoidDesc() : TypeDesc(TK_VOID) {}
  uint32_t SizeOf() const override;
  uint32_t SizeAsRefParam() const override;
  uint32_t SizeAsValParam() const override;
};

// A type name; its base is missing while the name is only known from a forward use.
class UserDesc : public TypeDesc {
 public:
  explicit UserDesc(TypeDesc* Base) : TypeDesc(TK_USER), Base(Base) {}
  uint32_t SizeOf() const override;
  uint32_t SizeAsValParam() const override;
  TypeDesc* Base;
};

class FuncDesc : public TypeDesc {
 public:
  FuncDesc() : TypeDesc(TK_FUNCTION) {}
  uint32_t SizeOf() const override;
  uint32_t SizeAsValParam() const override;
  void SetResult(TypeDesc* R);
  // Words the parameters take on the stack (the argument of the function's RET).
  uint32_t ParamWords() const;
  // The pointer type to this function type, made once.
  TypeDesc* PointerType();

  TypeDesc* Result = nullptr;        // none: no result
  std::vector<DataEntry*> Params;    // parameter entries in declaration order (not owned)

 private:
  TypeDesc* PtrType = nullptr;
};

class StructDesc : public TypeDesc {
 public:
  using TypeDesc::TypeDesc;
  uint32_t SizeAsValParam() const override { return 1; }
};

class RecordDesc : public StructDesc {
 public:
  RecordDesc();
  ~RecordDesc() override;
  uint32_t SizeOf() const override;
  // The member's address is the size so far (no padding); Error 21 for a duplicate name.
  void AddMember(VarEntry* Member);
  VarEntry* FindMember(uint32_t NameIndex) const;

  SymTab* Members;                   // owned tree header; the entries live in the symbol arena
  std::vector<VarEntry*> MemberList;
  uint32_t Size = 0;
  bool Complete = false;
};

class OpenArrayDesc : public StructDesc {
 public:
  explicit OpenArrayDesc(TypeDesc* EType) : StructDesc(TK_OPENARRAY), EType(EType) {}
  uint32_t SizeOf() const override;
  uint32_t SizeAsRefParam() const override { return 2; }  // address and element count
  uint32_t SizeAsValParam() const override { return 2; }
  TypeDesc* EType;
};

class ArrayBaseDesc : public StructDesc {
 public:
  ArrayBaseDesc(uint32_t Kind, TypeDesc* EType) : StructDesc(Kind), EType(EType) {}
  TypeDesc* EType;
};

class ArrayDesc : public ArrayBaseDesc {
 public:
  ArrayDesc(TypeDesc* EType, uint32_t ECount) : ArrayBaseDesc(TK_ARRAY, EType), ECount(ECount) {}
  uint32_t SizeOf() const override;
  void SetECount(uint32_t N) { ECount = N; }
  uint32_t GetECount() const { return ECount; }

 private:
  uint32_t ECount;
};

// Shared descriptors, made by InitTypes.
extern TypeDesc* IntType;
extern TypeDesc* CharType;
extern TypeDesc* BoolType;
extern TypeDesc* FloatType;
extern TypeDesc* StringType;   // STRING(255)
extern TypeDesc* VoidType;
extern TypeDesc* PointerType;  // pointer to void

void InitTypes();
void DoneTypes();

// Takes ownership of a new descriptor until DoneTypes.
template <class T, class... A>
T* NewType(A... Args);
TypeDesc* AdoptType(TypeDesc* T);
template <class T, class... A>
T* NewType(A... Args) { return static_cast<T*>(AdoptType(new T(Args...))); }

TypeDesc* GetStringType(uint32_t Len);
TypeDesc* ConcatType(TypeDesc* Left, TypeDesc* Right);
// Follows named types to the first descriptor that is not one; Error 101 when incomplete.
TypeDesc* Resolve(TypeDesc* T);
bool IsFuncPtr(TypeDesc* T);

void CheckFloatType(TypeDesc* T);
void CheckIntegerType(TypeDesc* T);
void CheckBooleanType(TypeDesc* T);
void CheckCharType(TypeDesc* T);

// Compatibility grade: 3 identical, 2 assignable, 1 related through a type name, 0 none.
int Compat(TypeDesc* Left, TypeDesc* Right);
bool Assignable(TypeDesc* A, TypeDesc* B, int Grade);
bool FuncTypeEqual(const FuncDesc* A, const FuncDesc* B, bool CompareNames);

// ----- type syntax ---------------------------------------------------------------------

// Names used before their declaration inside one TYPE section.
using ForwardList = std::vector<TypeEntry*>;

TypeDesc* ParseType(ForwardList* Forwards);
TypeDesc* ParseTypeName(ForwardList* Forwards);
TypeDesc* ParseParamType();
TypeDesc* ParseResultType();
FuncDesc* ParseSignature();
RecordDesc* ParseRecord(ForwardList* Forwards);
// TYPE name "=" type ";" {name "=" type ";"}.
void TypeSection();

}  // namespace tlc
