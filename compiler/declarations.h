// Declarations of constants and variables and the initialisers that fill the data
// segments at compile time.
#pragma once
#include "compiler/symtab.h"

namespace tlc {

class TypeDesc;
class DataSegment;
class VarEntry;

// CONST name ":" type "=" value ";" {...}; the current token follows CONST.
void ConstDeclaration();
// name {"," name} ":" type ["=" initialiser] ";" {...}; the current token follows the
// declaration word.
void VarDeclaration(Location Loc);
// Appends the zero image of one value of T to the end of Seg and returns its address: zero
// words, except that every FLOAT word holds the target's 0.0.
uint32_t AllocZeroed(DataSegment* Seg, TypeDesc* T);
// Appends the initial image of one value of T to the end of Seg.
void ParseInitialization(TypeDesc* T, DataSegment* Seg, bool AllowEllipsis);
// The null initialisation of a frame variable at Offset: every pointer in it gets NIL. Entry,
// when given, is the variable itself (its initialisation may be removed again when the
// pointer is never read before being written).
void EmitFrameInit(int32_t Offset, TypeDesc* T, VarEntry* Entry);

}  // namespace tlc
