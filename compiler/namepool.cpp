/*
 * Keeps one process-wide StringPool behind free functions that add a text and find it again by
 * index. InitNamePool replaces the pool, which invalidates earlier indexes and text pointers;
 * access without a pool creates an empty one. OpenName works on paths alone.
 */
#include "compiler/namepool.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "virko/StringPool.h"

namespace tlc {

namespace {
constexpr uint32_t NAME_BLOCK_SIZE = 1024;
std::unique_ptr<StringPool> Pool;

StringPool& ThePool() {
  if (!Pool) Pool = std::make_unique<StringPool>(NAME_BLOCK_SIZE);
  return *Pool;
}
}  // namespace

void InitNamePool() { Pool = std::make_unique<StringPool>(NAME_BLOCK_SIZE); }

void DoneNamePool() { Pool.reset(); }

uint32_t AddName(const std::string& Name) { return (Pool ? *Pool : ThePool()).Add(Name.c_str()); }

const char* GetName(uint32_t I) { return Pool ? Pool->GetString(I) : ThePool().GetString(I); }

uint32_t NameCount() { return ThePool().GetCount(); }

const StringPool& NamePoolData() { return ThePool(); }

std::string OpenName(const std::string& Name) {
  std::unique_ptr<char, void (*)(void*)> Cwd(::getcwd(nullptr, 0), std::free);
  if (!Cwd) return Name;
  std::string Dir = Cwd.get();
  // With the slash, /a/b matches /a/b/x but not /a/bc/x; the root folder already ends in one.
  if (Dir.empty() || Dir.back() != '/') Dir += '/';
  if (Name.size() > Dir.size() && Name.compare(0, Dir.size(), Dir) == 0) return Name.substr(Dir.size());
  return Name;
}

}  // namespace tlc
