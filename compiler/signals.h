// Signal handlers: the functions declared for each of the 16 signals and the stubs that
// call them, one stub per signal that has handlers.
#pragma once
#include <cstdint>

namespace tlc {

class FuncEntry;

constexpr int SignalCount = 16;  // signals are numbered 1 to 16

// Code address of each signal's stub (index SigNo - 1), -1 while it has none.
extern int32_t SignalTable[SignalCount];

// Appends Func to the handlers of signal SigNo (1 to 16).
void AddSignalHandler(int SigNo, FuncEntry* Func);
// The number of handlers of a signal and one of them, in the order they were added.
int SignalHandlerCount(int SigNo);
FuncEntry* SignalHandler(int SigNo, int I);
// Emits the stubs at the end of the code (after the program is compiled): for each signal with
// handlers, in signal order, ENTER #0, a CALL # of each handler, SRET.
void GenSignalStubs();

int32_t GetSignalEntry(int Index);  // Index 0..15
void SetSignalEntry(int Index, int32_t Addr);
// Adds Delta to every entry above Addr.
void MoveSignalEntries(int32_t Addr, int32_t Delta);
// Bit i is set when signal i + 1 has a stub.
uint32_t SignalMask();
// Deletes the handler lists and empties the table.
void DoneSignalHandlers();

}  // namespace tlc
