// The reader of compiled packages.
#include "compiler/package.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "compiler/FilePoolTable.h"
#include "compiler/messages.h"
#include "compiler/namepool.h"
#include "virko/filter.h"
#include "virko/zfilter.h"

namespace tlc {

namespace {

// No module text is larger than this; a directory that says otherwise is damaged.
constexpr uint32_t MAX_MODULE_SIZE = 0x4000000;

std::map<std::string, std::unique_ptr<TLPPackage>>& PackageColl() {
  static std::map<std::string, std::unique_ptr<TLPPackage>> Coll;
  return Coll;
}

uint32_t Word(const char* Four) {
  return uint32_t(uint8_t(Four[0])) | uint32_t(uint8_t(Four[1])) << 8 | uint32_t(uint8_t(Four[2])) << 16 |
         uint32_t(uint8_t(Four[3])) << 24;
}

// Registered once before any package is read.
const StreamableClass TLPDirEntryClass(TLPDirEntry::Build, TLPDirEntry::ClassID);

}  // namespace

Streamable* TLPDirEntry::Build() { return new TLPDirEntry(StreamableInit); }

void TLPDirEntry::Load(Stream& S) {
  Name.Load(S);
  S >> Offset >> PackedSize >> Size >> Time >> Extra;
}

void TLPDirEntry::Store(Stream& S) const {
  Name.Store(S);
  S << Offset << PackedSize << Size << Time << Extra;
}

int TLPDirectory::Compare(const char* A, const char* B) const { return std::strcmp(A, B); }

TLPPackage::TLPPackage(const std::string& P) : Path(P) {
  File = std::make_unique<FileStream>(String(Path.c_str()), String("rb"), 4096);
  if (File->GetStatus() != stOk) Fatal(9, Path.c_str());
  uint32_t Magic = 0, Version = 0, DirOffset = 0;
  *File >> Magic >> Version >> DirOffset;
  if (File->GetStatus() != stOk) Fatal(12, Path.c_str());
  if (Magic != Word("TLP!")) Fatal(10, Path.c_str());
  if (Version != Word("100a")) Fatal(11, Path.c_str());
  FileSize = File->GetSize();
  if (DirOffset > FileSize) Fatal(12, Path.c_str());
  File->Seek(DirOffset);
  Directory.Load(*File);
  // The entries were made by the load: they are ours to delete, whatever the stored
  // directory says about its ownership.
  Directory.SetShouldDelete(1);
  if (File->GetStatus() != stOk) Fatal(12, Path.c_str());
  NameIndex = AddName(Path);
  // The package file itself travels in the executable like a file named by PACK.
  FilePool.AddFile(NameIndex, -1);
}

TLPPackage::~TLPPackage() = default;

const TLPDirEntry* TLPPackage::FindModule(const std::string& Name) const {
  int I;
  if (!Directory.Search(Name.c_str(), I)) return nullptr;
  return Directory.At(I);
}

std::unique_ptr<MemoryStream> TLPPackage::OpenModule(const TLPDirEntry& E) {
  // Sizes come from the file: checked before anything is allocated or read.
  if (E.Size > MAX_MODULE_SIZE || E.Offset > FileSize || E.PackedSize > FileSize - E.Offset)
    Fatal(12, Path.c_str());
  File->Seek(E.Offset);
  auto Text = std::make_unique<MemoryStream>(E.Size ? E.Size : 1);
  {
    StreamFilter Inflater(Text.get(), nullptr, new ZDecompressPlugin(4096));
    uint8_t Block[4096];
    for (uint32_t Left = E.PackedSize; Left > 0 && File->GetStatus() == stOk && Inflater.GetStatus() == stOk;) {
      uint32_t N = Left < sizeof Block ? Left : sizeof Block;
      File->Read(Block, N);
      if (File->GetStatus() != stOk) break;
      Inflater.Write(Block, N);
      Left -= N;
      // More text than the directory announced: damaged, and no reason to inflate on.
      if (Text->GetSize() > E.Size) break;
    }
    if (Inflater.GetStatus() == stOk) Inflater.Flush();
    if (Inflater.GetStatus() != stOk || File->GetStatus() != stOk || Text->GetSize() != E.Size)
      Fatal(12, Path.c_str());
  }
  Text->Seek(0);
  return Text;
}

PackageModule ReadPackageModule(const std::string& Module, const std::string& PackagePath) {
  auto& Coll = PackageColl();
  auto It = Coll.find(PackagePath);
  if (It == Coll.end()) It = Coll.emplace(PackagePath, std::make_unique<TLPPackage>(PackagePath)).first;
  TLPPackage& P = *It->second;
  std::string Found = Module;
  const TLPDirEntry* E = P.FindModule(Found);
  if (!E) {
    std::transform(Found.begin(), Found.end(), Found.begin(),
                   [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    E = P.FindModule(Found);
  }
  if (!E) Fatal(13, Module.c_str(), PackagePath.c_str());
  PackageModule M;
  M.Text = P.OpenModule(*E);
  M.NameIndex = AddName(Found);
  M.PackageNameIndex = P.GetNameIndex();
  M.Size = E->Size;
  M.Time = E->Time;
  return M;
}

void InitPackages() { PackageColl().clear(); }
void DonePackages() { PackageColl().clear(); }
size_t OpenPackageCount() { return PackageColl().size(); }

}  // namespace tlc
