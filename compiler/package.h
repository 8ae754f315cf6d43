// Compiled packages (".tlp"): libraries of TALIX source modules in one file, each module
// compressed with zlib. The file starts with "TLP!", the version "100a" and the offset of its
// directory, a stored sorted collection of module entries. A program takes a module with
// INCLUDE "module" FROM "package"; the scanner then reads the module's inflated text like an
// include file. The compiler only reads packages.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "virko/collection.h"
#include "virko/memstream.h"
#include "virko/String.h"

namespace tlc {

class TLPDirEntry : public Streamable {
 public:
  static constexpr unsigned short ClassID = 65299;

  TLPDirEntry() = default;
  explicit TLPDirEntry(StreamableInitMarker) {}

  String Name;           // compared byte by byte with the name INCLUDE gives
  uint32_t Offset = 0;   // position of the compressed data in the package file
  uint32_t Size = 0;     // size of the text, inflated
  uint32_t PackedSize = 0;
  uint32_t Time = 0;     // modification time, recorded in the file pool
  uint32_t Extra = 0;    // kept, not used

  // Stream order: Name, Offset, PackedSize, Size, Time, Extra.
  void Load(Stream& S) override;
  void Store(Stream& S) const override;
  unsigned short GetClassID() const override { return ClassID; }
  static Streamable* Build();
};

class TLPDirectory : public SortedCollection<TLPDirEntry, char> {
 public:
  TLPDirectory() : SortedCollection<TLPDirEntry, char>(10, 10, 1) {}
  int Compare(const char* A, const char* B) const override;
  const char* KeyOf(const TLPDirEntry* E) const override { return E->Name.c_str(); }
};

// One open package: its directory and its file, kept open for the compilation.
class TLPPackage {
 public:
  // Opens and checks the package at Path (Fatal 9 to 12).
  explicit TLPPackage(const std::string& Path);
  ~TLPPackage();
  TLPPackage(const TLPPackage&) = delete;
  TLPPackage& operator=(const TLPPackage&) = delete;

  // The entry of that name, or null.
  const TLPDirEntry* FindModule(const std::string& Name) const;
  // The module's inflated text, positioned at 0 (Fatal 12 when its data is damaged).
  std::unique_ptr<MemoryStream> OpenModule(const TLPDirEntry& Entry);

  const std::string& GetPath() const { return Path; }
  uint32_t GetNameIndex() const { return NameIndex; }

 private:
  std::string Path;
  std::unique_ptr<FileStream> File;
  TLPDirectory Directory;
  uint32_t NameIndex = 0;
  uint32_t FileSize = 0;
};

// A module taken from a package, ready to be read as an input file.
struct PackageModule {
  std::unique_ptr<MemoryStream> Text;
  uint32_t NameIndex = 0;         // the module's name as found, in the name pool
  uint32_t PackageNameIndex = 0;  // the package's name in the name pool
  uint32_t Size = 0, Time = 0;    // from the package directory
};

// The package at PackagePath (taken from the cache, or opened and cached) and the module
// Module in it, found by its name or else by its name in lower case (Fatal 13 when neither
// is there).
PackageModule ReadPackageModule(const std::string& Module, const std::string& PackagePath);

// The cache of open packages: each package file is opened and its directory read once per
// compilation.
void InitPackages();
void DonePackages();
size_t OpenPackageCount();

}  // namespace tlc
