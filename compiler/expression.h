// Expression descriptors and the expression parser.
//
// The descriptor says whether the value parsed so far is a compile-time constant, a
// variable at a known address, or a value or address on the stack, and of which type.
// Code for an operand is emitted late (PushVal), often inserted in front of code that was
// generated later, so that constants and known addresses fold into the instruction that
// uses them (EmitOPC).
#pragma once
#include <cstdint>
#include <string>

namespace tlc {

class SymEntry;
class TypeDesc;
class FuncEntry;

struct TExprDesc {
  bool IsConst = false;    // the value is a constant in Value or Str
  bool ConstAddr = false;  // the value lies in memory at address Value
  bool FrameRel = false;   // with ConstAddr: Value is a frame offset
  bool LValue = false;     // designates a memory object whose value is not loaded yet
  SymEntry* Sym = nullptr; // the symbol the value came from
  TypeDesc* Type = nullptr;      // as written
  TypeDesc* BaseType = nullptr;  // Type resolved through named types
  uint32_t Value = 0;      // integer, boolean, character code, float bits, address or offset
  std::string Str;         // text of a string constant
  bool ResultPlaced = false;
  // With ResultPlaced: a call's result, kept in the variable only if the function body
  // never takes its address (the body's placement list holds it).
  bool PlacementPending = false;
  // The object was reached through a pointer (a dereference, a reference parameter, an open
  // array), so Sym does not name it.
  bool ThroughPointer = false;
  // The object was reached by "^": Sym names the pointer, whose being a constant says nothing
  // of what it points at.
  bool Dereferenced = false;
  // The object may not be changed, though neither its symbol nor a known address says so
  // any longer: a member, element or row of a constant object or CONST parameter whose address
  // is on the stack, a CAST of one, or an object reached through a pointer read from CONST
  // that points into CONST.
  bool ReadOnlyView = false;
  // The object is a function's structured result (or a part or CAST of one): a temporary,
  // whose changes nobody would see.
  bool Temporary = false;

  TExprDesc() = default;
  TExprDesc(TypeDesc* T, uint32_t V);  // a constant
  // A value of type T on the stack.
  static TExprDesc OnStack(TypeDesc* T);
  // This descriptor becomes the destination Res that a call wrote its result into.
  void InitFromResult(TExprDesc* Res);
};

// ED's object (when a symbol names it) has its address taken or handed to code that may keep
// it, so the function body cannot know who reaches it.
void NoteAddressTaken(const TExprDesc& ED);

// A whole expression into ED; Target is an optional destination (an assignment's variable).
void Expression(TExprDesc& ED, TExprDesc* Target = nullptr);
// An expression whose value is pushed; returns its type.
TypeDesc* PushExpression();
// A designator or call (a factor with its postfix operators), value not loaded: the start of
// an assignment or call statement.
void Designator(TExprDesc& ED, TExprDesc* Target = nullptr);

// The object ED designates may not be changed: a constant, one named by a constant or a CONST
// parameter, or one at a known address in the CONST segment. Through a pointer only where the
// object lies counts.
bool IsConstantObject(const TExprDesc& ED);

// Emits at code address Addr (appended at the end, else inserted) the push of ED's value.
void PushVal(TExprDesc& ED, uint32_t Addr);
// The same for ED's address.
void PushAddr(TExprDesc& ED, uint32_t Addr);
// Binary operation Op (the stack form of its family); Left's code starts at Addr.
void EmitOPC(uint32_t Op, bool Commutative, TExprDesc& Left, TExprDesc& Right, uint32_t Addr);
void EmitUnaryOPC(uint32_t Op, TExprDesc& ED);

// Emits Op with a constant argument of type T (integer, boolean, character, float bits or
// address) at Addr (appended or inserted).
void EmitImm(uint32_t Op, TypeDesc* T, uint32_t Value, uint32_t Addr);
// Emits Op with an argument at Addr (appended or inserted).
void EmitAdrAt(uint32_t Op, int32_t Arg, uint32_t Addr);

// INTEGER, BOOLEAN, CHAR, FLOAT or pointer: a one-word value kept in a register-like slot.
bool IsScalar(TypeDesc* T);
// The stack form of the store group of such a type (+1 absolute, +2 frame, +3 immediate).
uint32_t StoreBase(TypeDesc* T);

// Installs the scanner's directive hooks (#IF, #ERROR, #WARNING, #IFDEF).
void InstallDirectiveHooks();

}  // namespace tlc
