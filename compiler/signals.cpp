/*
 * Collects handler functions per signal and generates, for each signal that has handlers, one code
 * stub calling them in registration order. Handlers must be added before GenSignalStubs runs,
 * since a stub holds only the calls listed by then. Signal numbers start at 1, table indexes at 0.
 */
#include "compiler/signals.h"

#include <cstddef>
#include <vector>

#include "compiler/check.h"
#include "compiler/symtab.h"
#include "compiler/codemove.h"
#include "compiler/emit.h"
#include "compiler/opcodes.h"

namespace tlc {

// Code addresses of the stubs; -1 means none, because 0 is a valid code address.
int32_t SignalTable[SignalCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

namespace {
constexpr const char* MOD = "codegen";
// Made on first use; the lists do not own the functions.
std::vector<FuncEntry*>* Handlers[SignalCount];
}  // namespace

void AddSignalHandler(int SigNo, FuncEntry* Func) {
  TLC_PRECONDITION(SigNo >= 1 && SigNo <= SignalCount, MOD);
  auto*& List = Handlers[SigNo - 1];
  if (!List) {
    List = new std::vector<FuncEntry*>();
    List->reserve(10);
  }
  List->push_back(Func);
}

int SignalHandlerCount(int SigNo) {
  TLC_PRECONDITION(SigNo >= 1 && SigNo <= SignalCount, MOD);
  return Handlers[SigNo - 1] ? int(Handlers[SigNo - 1]->size()) : 0;
}

FuncEntry* SignalHandler(int SigNo, int I) {
  // The count is 0 for a list not yet made, so this check also prevents a null dereference.
  TLC_PRECONDITION(I >= 0 && I < SignalHandlerCount(SigNo), MOD);
  return (*Handlers[SigNo - 1])[std::size_t(I)];
}

void GenSignalStubs() {
  for (int S = 0; S < SignalCount; ++S) {
    if (!Handlers[S] || Handlers[S]->empty()) continue;
    // Taken before emitting, so the entry is the address of the stub's OP_ENTER.
    SignalTable[S] = int32_t(CodeEnd());
    GenOPCInt(OP_ENTER, 0);
    for (FuncEntry* F : *Handlers[S])
      GenOPCAdr(OP_CALL_IMM, CodeLinks.FuncEntryAddr ? CodeLinks.FuncEntryAddr(F) : F->EntryAddr);
    GenOPC(OP_SRET);
  }
}

int32_t GetSignalEntry(int Index) {
  TLC_PRECONDITION(Index >= 0 && Index < SignalCount, MOD);
  return SignalTable[Index];
}

void SetSignalEntry(int Index, int32_t Addr) {
  TLC_PRECONDITION(Index >= 0 && Index < SignalCount, MOD);
  SignalTable[Index] = Addr;
}

// An entry exactly at Addr stays: with Addr 100 and Delta 3, 100 remains and 101 becomes 104.
void MoveSignalEntries(int32_t Addr, int32_t Delta) {
  for (int32_t& E : SignalTable)
    if (E != -1 && E > Addr) E += Delta;
}

// Signals 1 and 3 alone give 5.
uint32_t SignalMask() {
  uint32_t Mask = 0;
  for (int S = 0; S < SignalCount; ++S)
    if (SignalTable[S] != -1) Mask |= 1u << S;
  return Mask;
}

void DoneSignalHandlers() {
  for (auto*& List : Handlers) {
    delete List;
    List = nullptr;
  }
  for (int32_t& E : SignalTable) E = -1;
}

}  // namespace tlc
