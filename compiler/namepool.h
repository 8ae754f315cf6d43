// The global pool of names: identifiers and file names are kept once and referred to by
// index, so that symbols, the file pool and the TLX string pool share one set of texts.
#pragma once
#include <cstdint>
#include <string>

class StringPool;

namespace tlc {

void InitNamePool();
void DoneNamePool();
// Index of Name in the pool; an existing text keeps its index.
uint32_t AddName(const std::string& Name);
// The text at Index (Index must come from AddName).
const char* GetName(uint32_t Index);
uint32_t NameCount();
// The pool itself (its block becomes the TLX string pool).
const StringPool& NamePoolData();

// The name to open a file by whose recorded name is the absolute Name: below the working
// folder it is reached from there, so that a working folder deeper than the system's path
// limit, whose absolute names the system refuses, works too. Any other name is Name.
std::string OpenName(const std::string& Name);

}  // namespace tlc
