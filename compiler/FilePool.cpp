/*
 * Keeps one entry per source file or package module. Entries are only appended, so a returned
 * index stays valid until the pool is cleared. Each begins with an empty address range, which
 * SetEndAddr closes and MoveAddr shifts.
 */
#include "compiler/FilePool.h"

#include <sys/stat.h>

#include "compiler/Messages.h"
#include "compiler/NamePool.h"

namespace tlc {

FilePoolTable FilePool;

void InitFilePool() { FilePool.Clear(); }
void DoneFilePool() { FilePool.Clear(); }

uint32_t FilePoolTable::AddFile(uint32_t NameIndex, int32_t StartAddr) {
  const std::string Name = tlc::GetName(NameIndex);
  struct stat St;
  // stat succeeds for folders and devices too, hence the test of the mode.
  if (::stat(Name.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) Fatal(5, Name.c_str());
  FileEntry E;
  E.StartAddr = E.EndAddr = StartAddr;
  E.Time = static_cast<uint32_t>(St.st_mtime);
  E.Size = E.OrigSize = static_cast<uint32_t>(St.st_size);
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
  // Bit 0 marks a package module; its time and size come from the caller, with no look at the
  // disk.
  E.Flags = 1;
  E.Package = PackageNameIndex;
  Entries.push_back(E);
  return static_cast<uint32_t>(Entries.size() - 1);
}

void FilePoolTable::SetEndAddr(uint32_t Index, int32_t Addr) { Entries.at(Index).EndAddr = Addr; }

std::string FilePoolTable::GetName(uint32_t Index) const { return tlc::GetName(Entries.at(Index).Name); }

void FilePoolTable::MoveAddr(int32_t Addr, int32_t Delta) {
  for (FileEntry& E : Entries) {
    // Each bound is tested separately: with Addr 150 and Delta 10, the range 100 to 200 becomes
    // 100 to 210.
    if (E.StartAddr >= Addr) E.StartAddr += Delta;
    if (E.EndAddr >= Addr) E.EndAddr += Delta;
  }
}

}  // namespace tlc
