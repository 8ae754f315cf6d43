#include "compiler/FilePoolTable.h"

#include <sys/stat.h>

#include "compiler/messages.h"
#include "compiler/codemove.h"
#include "compiler/namepool.h"
#include <cstdio>

#include "virko/filecoll.h"
#include "virko/stream.h"
#include "virko/String.h"

namespace tlc {

FilePoolTable FilePool;

void InitFilePool() { FilePool.Clear(); }
void DoneFilePool() { FilePool.Clear(); }

uint32_t FilePoolTable::AddFile(uint32_t NameIndex, int32_t StartAddr) {
  const char* Name = tlc::GetName(NameIndex);
  FileInfo Info{String(Name)};
  Info.Update();
  // Folders and devices have directory information too, but no text to pack (a device
  // such as /dev/zero would never end).
  if (Info.Error != 0 || (Info.Mode & S_IFMT) != S_IFREG) Fatal(5, Name);
  FileEntry E;
  E.StartAddr = E.EndAddr = StartAddr;
  E.Time = Info.ModTime;
  E.Size = E.OrigSize = Info.Size;
  E.Name = NameIndex;
  Entries.push_back(E);
  return static_cast<uint32_t>(Entries.size() - 1);
}

uint32_t FilePoolTable::AddPackageModule(uint32_t NameIndex, uint32_t Time, uint32_t Size,
                                         uint32_t PackageNameIndex, int32_t StartAddr) {
  FileEntry E;
  E.StartAddr = E.EndAddr = StartAddr;
  E.Time = Time;
  E.Size = E.OrigSize = Size;
  E.Name = NameIndex;
  E.Flags = 1;
  E.Package = PackageNameIndex;
  Entries.push_back(E);
  return static_cast<uint32_t>(Entries.size() - 1);
}

void FilePoolTable::Store(Stream& S) const {
  for (const FileEntry& E : Entries) {
    S << E.StartAddr << E.EndAddr << E.Time << E.Size << E.OrigSize << E.Offset << E.Name << E.Flags;
    if (E.Flags & 1) S << E.Package;
  }
}

void FilePoolTable::WriteSources(std::vector<uint8_t>& Buf, bool Pack) {
  Buf.clear();
  // The sizes seen when the files were added: the texts go in without the buffer growing
  // (and copying) on the way, unless a file grew since.
  if (Pack) {
    size_t Expected = 0;
    for (const FileEntry& E : Entries)
      if (!(E.Flags & 1)) Expected += E.Size;
    Buf.reserve(Expected);
  }
  for (FileEntry& E : Entries) {
    E.Offset = 0;
    if (!Pack || (E.Flags & 1)) continue;
    const char* Name = tlc::GetName(E.Name);
    std::FILE* F = std::fopen(Name, "rb");
    if (!F) Fatal(5, Name);
    E.Offset = static_cast<uint32_t>(Buf.size());
    uint8_t Chunk[4096];
    size_t N;
    while ((N = std::fread(Chunk, 1, sizeof Chunk, F)) > 0) Buf.insert(Buf.end(), Chunk, Chunk + N);
    bool Failed = std::ferror(F);
    std::fclose(F);
    if (Failed) Fatal(5, Name);
    E.Size = E.OrigSize = static_cast<uint32_t>(Buf.size() - E.Offset);
  }
}

void FilePoolTable::SetEndAddr(uint32_t Index, int32_t Addr) { Entries.at(Index).EndAddr = Addr; }

std::string FilePoolTable::GetName(uint32_t Index) const { return tlc::GetName(Entries.at(Index).Name); }

void FilePoolTable::Cut(const CodeCuts& Cuts) {
  for (FileEntry& E : Entries) {
    E.StartAddr = Cuts.Shift(E.StartAddr);
    E.EndAddr = Cuts.Shift(E.EndAddr);
  }
}

void FilePoolTable::MoveAddr(int32_t Addr, int32_t Delta) {
  for (FileEntry& E : Entries) {
    if (E.StartAddr >= Addr) E.StartAddr += Delta;
    if (E.EndAddr >= Addr) E.EndAddr += Delta;
  }
}

}  // namespace tlc
