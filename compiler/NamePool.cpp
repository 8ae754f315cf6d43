/*
 * Gives each distinct string a number, counted from 0 in order of first use, so equal names have
 * equal numbers until the pool is reset.
 */
#include "compiler/NamePool.h"

#include <unordered_map>
#include <vector>

#include "compiler/Check.h"

namespace tlc {

namespace {
std::vector<std::string> Names;
std::unordered_map<std::string, uint32_t> Index;
}  // namespace

void InitNamePool() {
  Names.clear();
  Index.clear();
}

void DoneNamePool() { InitNamePool(); }

uint32_t AddName(const std::string& Name) {
  auto It = Index.find(Name);
  if (It != Index.end()) return It->second;
  uint32_t I = static_cast<uint32_t>(Names.size());
  Names.push_back(Name);
  Index.emplace(Name, I);
  return I;
}

// The reference points into Names: a later AddName can grow the vector and invalidate it.
const std::string& GetName(uint32_t I) {
  TLC_PRECONDITION(I < Names.size(), "namepool");
  return Names[I];
}

uint32_t NameCount() { return static_cast<uint32_t>(Names.size()); }

}  // namespace tlc
