// The file pool: every file that took part in the compilation (main and include sources,
// modules of compiled packages, files named by PACK). An entry's index is the file index
// used by the line index and the scanner; the pool becomes the TLX file table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MemoryStream;
class Stream;

namespace tlc {

class CodeCuts;

struct FileEntry {
  int32_t StartAddr = 0;  // code address where the file's code starts (-1 for PACK files)
  int32_t EndAddr = 0;    // code address where it ends (set once the file is read)
  uint32_t Time = 0;      // modification time, seconds since 1970
  uint32_t Size = 0;      // size in bytes
  uint32_t OrigSize = 0;
  uint32_t Offset = 0;    // offset of its text in the TLX sources section
  uint32_t Name = 0;      // name pool index
  uint32_t Flags = 0;     // bit 0: a module of a compiled package
  uint32_t Package = 0;   // name pool index of the package (package modules only)
};

class FilePoolTable {
 public:
  // A source or PACK file; Fatal 5 when its directory information cannot be read.
  uint32_t AddFile(uint32_t NameIndex, int32_t StartAddr);
  // A module of a compiled package, with time and unpacked size from the package directory.
  uint32_t AddPackageModule(uint32_t NameIndex, uint32_t Time, uint32_t Size, uint32_t PackageNameIndex,
                            int32_t StartAddr);
  void SetEndAddr(uint32_t Index, int32_t Addr);
  std::string GetName(uint32_t Index) const;
  // Code moved: every start and end address at or above Addr gets Delta added.
  void MoveAddr(int32_t Addr, int32_t Delta);
  // MoveAddr for several removed code ranges at once: addresses at or above a range's end
  // move down by its size.
  void Cut(const CodeCuts& Cuts);
  // Writes every entry in order in the TLX file-table layout (little-endian words; the
  // package word only for package modules), nothing else.
  void Store(Stream& S) const;
  // Gathers the texts of every entry that is not a package module into Buf, one after the
  // other, and sets each entry's Offset (0 for all when Pack is false, Buf then stays
  // empty). A file that cannot be read again is Fatal 5; a file that changed since it was
  // read is packed as it is now, with its size corrected, so that the table matches the
  // bytes.
  void WriteSources(std::vector<uint8_t>& Buf, bool Pack);
  // From here on, the text of every file added is read as it is added (those already in
  // the pool at once) and deflated with the zlib Level on a worker thread while the
  // compilation goes on, fed in the pool's order, so that the sources section is done when
  // the executable is written.
  void StartDeflatingSources(int Level);
  // The deflated sources section, when every text could be read and deflated that way and
  // came out smaller than the texts: sets each entry's Offset and Size as WriteSources
  // does and gives the section's bytes and its size before compression. Null otherwise,
  // and then WriteSources and the ordinary compression give the section. Stops the worker.
  std::unique_ptr<MemoryStream> TakeDeflatedSources(uint32_t& RawSize);
  // Ends the worker and drops what it made (a compilation that stopped).
  void StopDeflatingSources();
  size_t Count() const { return Entries.size(); }
  const FileEntry& At(size_t I) const { return Entries.at(I); }
  void Clear() {
    StopDeflatingSources();
    Entries.clear();
  }

  FilePoolTable();
  ~FilePoolTable();

 private:
  class SourceDeflater;
  std::vector<FileEntry> Entries;
  std::unique_ptr<SourceDeflater> Deflater;
};

extern FilePoolTable FilePool;

void InitFilePool();
void DoneFilePool();

}  // namespace tlc
