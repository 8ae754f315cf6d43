// The symbol table: every declared name (module, function, parameter, variable, constant,
// type) is an entry. Lexical levels (the predefined level, the program module, nested
// modules, the function being compiled) form a stack; each level holds two tables, one
// for type names and one for everything else. Entries carry what the code generator
// needs and what the usage warnings need.
//
// Entries live until the end of the compilation (DoneSymbols frees them all).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tlc {

class TypeDesc;
class FuncDesc;
struct FrameDesc;
class LexLevelEntry;
class CodeCuts;

// Storage class of a data entry.
enum Location : uint8_t {
  vsStatic = 0,         // DATA segment
  vsConst = 1,          // CONST segment
  vsRomPersistent = 2,  // ROMPER segment
  vsRamPersistent = 3,  // RAMPER segment
  vsStack = 4,          // frame of the current function
};

// Kind bits.
enum : uint32_t {
  SK_DATA = 0x01,
  SK_CONST = 0x02,
  SK_TYPE = 0x04,
  SK_VAR = 0x08,
  SK_LEVEL = 0x10,
  SK_FUNC = 0x20,
  SK_SIGNAL = 0x40,
  SK_MODULE = 0x80,
  SK_REFPARAM = 0x100,
  SK_VALPARAM = 0x200,
};

// Flag bits; some mean one thing on data entries and another on functions.
enum : uint32_t {
  SF_PRIVATE = 0x0001,
  SF_WRITTEN = 0x0010,  SF_USED = 0x0010,
  SF_READ = 0x0020,     SF_FORWARD = 0x0020,
  SF_FORVAR = 0x0040,
  SF_UNINIT_REPORTED = 0x0080,
  SF_INPUT = 0x0100,    SF_F_NOREF = 0x0100,
  SF_OUTPUT = 0x0200,   SF_NORETURN = 0x0200,
  SF_STROPT = 0x0400,
  SF_CODE_REMOVED = 0x0800,
  SF_NOREF = 0x1000,    SF_INLINE = 0x1000,
  SF_NOCONST = 0x2000,  SF_EXPANDED = 0x2000,
};

class ConstEntry;
class ConstStringEntry;

class SymEntry {
 public:
  SymEntry(uint32_t NameIndex, uint32_t Kind, TypeDesc* T);
  virtual ~SymEntry() = default;

  // The entry as a constant of an elementary type or as a string constant, else nullptr: what
  // dynamic_cast would give, for the price of a virtual call (every constant an expression
  // names is asked).
  virtual ConstEntry* AsConstEntry() { return nullptr; }
  virtual ConstStringEntry* AsConstString() { return nullptr; }

  bool IsData() const { return Kind & SK_DATA; }
  bool IsConst() const { return Kind & SK_CONST; }
  bool IsType() const { return Kind & SK_TYPE; }
  bool IsFunc() const { return Kind & SK_FUNC; }
  bool IsModule() const { return Kind & SK_MODULE; }
  bool IsLevel() const { return Kind & SK_LEVEL; }
  bool IsVar() const { return Kind & SK_VAR; }
  bool IsRefParam() const { return Kind & SK_REFPARAM; }
  bool IsValParam() const { return Kind & SK_VALPARAM; }
  bool IsParam() const { return Kind & (SK_REFPARAM | SK_VALPARAM); }
  std::string Name() const;

  LexLevelEntry* Owner = nullptr;  // the level whose table holds the entry
  uint32_t NameIndex;
  uint32_t Flags = 0;
  uint32_t FileIndex = 0, Line = 0;  // where it was declared
  uint32_t Kind;
  TypeDesc* TDesc;
};

// Base of all entries with a value or storage.
class DataEntry : public SymEntry {
 public:
  using SymEntry::SymEntry;
  // The place of the value: a constant's value word, or the first word of a stored entry's
  // image in its segment.
  virtual uint32_t* GetImage() = 0;
  virtual void MarkWritten();
  virtual void MarkRead();
  // A constant whose initialiser is being read: its name is declared, its value is not known
  // yet, so nothing may read it.
  bool Unfinished = false;
};

// Constants of elementary types: one value word (or a text).
class ConstEntry : public DataEntry {
 public:
  ConstEntry(uint32_t NameIndex, TypeDesc* T) : DataEntry(NameIndex, SK_DATA | SK_CONST, T) {}
  ConstEntry* AsConstEntry() override { return this; }
  uint32_t* GetImage() override { return &Value; }
  void SetValue(uint32_t V) { Value = V; }
  void MarkWritten() override { Flags |= SF_WRITTEN; }
  void MarkRead() override { Flags |= SF_READ; }
  uint32_t Value = 0;
};
class ConstIntEntry : public ConstEntry { public: using ConstEntry::ConstEntry; };
class ConstCharEntry : public ConstEntry { public: using ConstEntry::ConstEntry; };
class ConstBoolEntry : public ConstEntry { public: using ConstEntry::ConstEntry; };
class ConstFloatEntry : public ConstEntry { public: using ConstEntry::ConstEntry; };  // IEEE single bits
class ConstPtrEntry : public ConstEntry { public: using ConstEntry::ConstEntry; };
class ConstStringEntry : public ConstEntry {
 public:
  using ConstEntry::ConstEntry;
  ConstStringEntry* AsConstString() override { return this; }
  std::string Text;
};

// An entry with storage in a segment or the frame.
class MemDataEntry : public DataEntry {
 public:
  MemDataEntry(uint32_t NameIndex, uint32_t Kind, TypeDesc* T, Location Loc)
      : DataEntry(NameIndex, Kind, T), Location(Loc) {}
  uint32_t* GetImage() override;
  // Takes the type's size at the end of the storage class's segment (copying Src or
  // zero words), or in the current frame for vsStack (where Src is not allowed).
  void Allocate(const uint32_t* Src = nullptr);
  void MarkWritten() override;
  void MarkRead() override;

  int32_t Address = 0;  // data address, or frame offset for vsStack
  tlc::Location Location;
  // Its address was taken ("@", a CAST that keeps it) or handed to code that may keep it:
  // code it does not see may reach it.
  bool AddressTaken = false;
};

class ConstCompEntry : public MemDataEntry {  // a structured constant in CONST
 public:
  ConstCompEntry(uint32_t NameIndex, TypeDesc* T) : MemDataEntry(NameIndex, SK_DATA | SK_CONST, T, vsConst) {}
  void MarkWritten() override { Flags |= SF_WRITTEN; }
  void MarkRead() override { Flags |= SF_READ; }
};
class VarEntry : public MemDataEntry {
 public:
  VarEntry(uint32_t NameIndex, TypeDesc* T, tlc::Location Loc) : MemDataEntry(NameIndex, SK_DATA | SK_VAR, T, Loc) {}
  int32_t InitAddr = -1;  // code address of its frame initialisation, -1 when none
  // Its first use was an assignment of the whole variable in a statement that every run of the
  // function body executes: every path to a read passes that write first.
  bool WrittenFirst = false;
};
class RefParamEntry : public MemDataEntry {
 public:
  RefParamEntry(uint32_t NameIndex, TypeDesc* T) : MemDataEntry(NameIndex, SK_DATA | SK_REFPARAM, T, vsStack) {}
};
class ValParamEntry : public MemDataEntry {
 public:
  ValParamEntry(uint32_t NameIndex, TypeDesc* T)
      : MemDataEntry(NameIndex, SK_DATA | SK_VAR | SK_VALPARAM, T, vsStack) {}
};

class TypeEntry : public SymEntry {
 public:
  TypeEntry(uint32_t NameIndex, TypeDesc* T) : SymEntry(NameIndex, SK_TYPE, T) {}
};

// The entries of one level, keyed by name. A name's pool index stands for its text (the
// pool keeps each text once), so the table hashes the index: inserting and finding cost
// the same however many names a level has and in whatever order they come. Name order
// (byte-wise) is made only when it is asked for.
class SymTab {
 public:
  explicit SymTab(LexLevelEntry* Owner) : Owner(Owner) {}
  SymEntry* Find(uint32_t NameIndex) const;
  // Inserts E; returns the entry of the same name when there is one (E is not inserted).
  SymEntry* Insert(SymEntry* E);
  // Appends the entries to Out in name order.
  void Traverse(std::vector<SymEntry*>& Out) const;

  LexLevelEntry* Owner;

 private:
  struct Slot {
    uint32_t NameIndex;
    SymEntry* Entry;  // nullptr: free
  };
  std::vector<Slot> Slots;  // open addressing, a power of two of them, at most half in use
  uint32_t Used = 0;

  void Grow();
};

// A level's code entry address, read and written like a plain int32_t. The addresses of all
// levels lie side by side in one table: every insertion into the code has to look at all of
// them (MoveFuncAddr), and with thousands of functions reading one small array is much
// cheaper than visiting every level object.
class EntryAddress {
 public:
  explicit EntryAddress(int32_t Value);
  EntryAddress(const EntryAddress&) = delete;
  EntryAddress& operator=(const EntryAddress&) = delete;
  operator int32_t() const { return Table()[Slot]; }
  EntryAddress& operator=(int32_t Value) {
    Table()[Slot] = Value;
    return *this;
  }

 private:
  static int32_t* Table();
  uint32_t Slot;
};

class LexLevelEntry : public SymEntry {
 public:
  LexLevelEntry(uint32_t NameIndex, uint32_t Kind);
  ~LexLevelEntry() override;
  virtual void Open();
  virtual void Close();

  LexLevelEntry* Parent = nullptr;  // enclosing open level while this one is open
  SymTab Table{this};
  SymTab TypeTable{this};
  EntryAddress EntryAddr{-1};
  uint32_t CodeSize = 0;
  bool PrivateMode = false;
};

constexpr unsigned MAX_MODULE_DEPTH = 15;

class ModuleEntry : public LexLevelEntry {
 public:
  explicit ModuleEntry(uint32_t NameIndex) : LexLevelEntry(NameIndex, SK_LEVEL | SK_MODULE) {}
  void Open() override;   // Error 98 beyond 15 open module levels
  void Close() override;
};

class FuncEntry : public LexLevelEntry {
 public:
  FuncEntry(uint32_t NameIndex, FuncDesc* T, int32_t FuncNo);
  // Enters the signature's parameters into the function's table, from the last to the
  // first, each at the frame offset of a parameter of its size; a result gets one more
  // word, allocated last (ResultOffset).
  void AssignParamOffsets();
  // The name after IN: Error 21 when the function's table has it already. An elementary
  // result is a value slot, any other a reference (the caller's buffer) marked OUTPUT.
  void DeclareNamedResult(uint32_t NameIndex);
  void OpenBody();
  void CloseBody();
  bool HasResult() const;
  bool HasNamedRes() const { return NamedResult != nullptr; }
  static bool FuncActive();  // a function body is open
  // A library function of the controller (EXTERNAL n): called by its number, it has no code in
  // the program.
  bool IsExternal() const { return FuncNo > 0 && !(Kind & SK_SIGNAL); }

  int32_t ResultOffset = -1;
  int32_t FuncNo;                      // 0 TALIX, 1..65535 EXTERNAL, 1..16 SIGNAL, <0 built-in
  FrameDesc* SavedFrame = nullptr;
  std::vector<FuncEntry*> Calls;
  uint32_t FrameSize = 0;
  DataEntry* NamedResult = nullptr;
  std::vector<VarEntry*> FrameInits;
  // Its entry address is used other than by an inline copy: a call from its own body, a value
  // of a function pointer, a constant table. An INLINE function keeps its code then.
  bool AddressUsed = false;
};

// A constant defined before the parse (command line and driver).
struct CmdLineConst {
  std::string Name;
  int Kind;          // 0 boolean, 1 integer, 2 string
  int32_t Value;     // -1 for a string
  std::string Text;
  bool Given = true;  // given on the command line (not one of the driver's own)
};

extern LexLevelEntry* Current;          // innermost open level
extern ModuleEntry* InternalModule;     // the predefined level
extern ModuleEntry* ProgramModule;      // the first named module
extern std::vector<LexLevelEntry*> LevelList;  // every level in order of creation
extern std::vector<CmdLineConst> CmdLineConsts;

void InitSymbols();
void DoneSymbols();

// Takes ownership of an entry until DoneSymbols.
template <class T>
T* NewSym(T* E) { return static_cast<T*>(AdoptSym(E)); }
SymEntry* AdoptSym(SymEntry* E);

void DefineBoolConst(const std::string& Name, bool Value);
void DefineIntConst(const std::string& Name, int32_t Value);
void DefineStrConst(const std::string& Name, const std::string& Text);

SymEntry* FindLocal(LexLevelEntry* Level, uint32_t NameIndex);
SymEntry* FindLocalType(LexLevelEntry* Level, uint32_t NameIndex);
SymEntry* Find(uint32_t NameIndex);
SymEntry* FindType(uint32_t NameIndex);
bool IsDefined(uint32_t NameIndex);

// Sets the private bit when the level is in PRIVATE mode and inserts; Error 21 for a name
// already there. The entry gets the scanner's current file and line unless it has one.
void Insert(LexLevelEntry* Level, SymEntry* E);
void InsertType(LexLevelEntry* Level, SymEntry* E);

// Error 100 when a private entry is used outside its open owner.
void CheckAccess(SymEntry* E);
std::string QualifiedName(const SymEntry* E);
// File-name part of the file where E was declared (for messages).
std::string DeclFileName(const SymEntry* E);

void MarkCalled(FuncEntry* Func);
// Copies the code of an INLINE function (no parameters) to the end of the code instead of
// a call, its frame variables moved into a temporary of the caller's frame.
void ExpandInline(FuncEntry* Func);
// Adds Delta to the entry address of every level whose code lies above Addr.
void MoveFuncAddr(int32_t Addr, int32_t Delta);
// MoveFuncAddr for several removed code ranges at once.
void CutFuncAddr(const CodeCuts& Cuts);
// A CALL of every module's init code but the program module's, in order of creation.
void CallModuleInits();
void CheckLevel(LexLevelEntry* Level, bool Qualified = false);
void CheckProgram();

}  // namespace tlc
