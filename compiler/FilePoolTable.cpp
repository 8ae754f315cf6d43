#include "compiler/FilePoolTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "compiler/messages.h"
#include "compiler/codemove.h"
#include "compiler/namepool.h"
#include "virko/filecoll.h"
#include "virko/filter.h"
#include "virko/memstream.h"
#include "virko/stream.h"
#include "virko/String.h"
#include "virko/zfilter.h"

namespace tlc {

// Opens each file when it joins the pool and reads and deflates the texts one after the
// other on a thread of its own, so that the compiler's thread goes straight on with the
// parse. The file is opened at once: a name that is replaced later still gives the text
// that was there when the file joined. zlib's output does not depend on how its input is
// cut into pieces (compression levels 1 to 9, no flush in between), so the bytes are those
// of one deflate over the gathered texts, which is what the section writer would make of
// them.
class FilePoolTable::SourceDeflater {
 public:
  explicit SourceDeflater(int Level) : Out(std::make_unique<MemoryStream>(65536)) {
    Worker = std::thread([this, Level] { Run(Level); });
  }
  ~SourceDeflater() {
    Finish(true);
    for (int Fd : Pending) ::close(Fd);
  }

  // Queues the text of the file Name. A file that is no longer a regular file, or that
  // cannot be read, spoils the gathering: the caller falls back.
  void Add(const char* Name) {
    if (Broken) return;
    // Not blocking in open: a name that became a named pipe since it was looked at must not
    // wait for a writer. It is not read at all, only regular files are.
    int Fd = ::open(Name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
      Broken = true;
      return;
    }
    struct stat St;
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
      ::close(Fd);
      Broken = true;
      return;
    }
    {
      std::lock_guard<std::mutex> L(Lock);
      Pending.push_back(Fd);
    }
    Ready.notify_one();
  }

  // Waits for the worker; the deflated section, or null when the gathering failed.
  std::unique_ptr<MemoryStream> Take() {
    Finish(false);
    if (Broken || !Ok) return nullptr;
    return std::move(Out);
  }

  // Each gathered text's length and their sum; valid after Take.
  const std::vector<uint32_t>& TextSizes() const { return Sizes; }
  uint32_t TotalSize() const { return Total; }

 private:
  static constexpr uint32_t BLOCK = 65536;

  std::unique_ptr<MemoryStream> Out;
  std::thread Worker;
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<int> Pending;              // opened files not yet read, under Lock
  bool Closing = false, Abort = false;  // under Lock
  bool Broken = false;                  // the compiler's thread only
  // The worker's, read after the join.
  bool Ok = false;
  std::vector<uint32_t> Sizes;
  uint32_t Total = 0;

  void Finish(bool Drop) {
    if (!Worker.joinable()) return;
    {
      std::lock_guard<std::mutex> L(Lock);
      Closing = true;
      Abort = Drop;
    }
    Ready.notify_one();
    Worker.join();
  }

  // Reads the file Fd to its end into the filter; false on a read error or when the
  // texts together outgrow the section's 32-bit size.
  bool ReadInto(int Fd, StreamFilter& F, uint8_t* Buf) {
    uint64_t Got = 0;
    for (;;) {
      ssize_t N = ::read(Fd, Buf, BLOCK);
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) return false;
      if (N == 0) break;
      Got += static_cast<uint64_t>(N);
      if (Got > UINT32_MAX - Total) return false;
      F.Write(Buf, static_cast<uint32_t>(N));
    }
    Sizes.push_back(static_cast<uint32_t>(Got));
    Total += static_cast<uint32_t>(Got);
    return true;
  }

  void Run(int Level) {
    try {
      StreamFilter F(Out.get(), nullptr, new ZCompressPlugin(Level, 8192));
      std::unique_ptr<uint8_t[]> Buf(new uint8_t[BLOCK]);
      bool Good = true;
      for (;;) {
        int Fd;
        {
          std::unique_lock<std::mutex> L(Lock);
          Ready.wait(L, [this] { return !Pending.empty() || Closing; });
          if (Abort) return;
          if (Pending.empty()) break;
          Fd = Pending.front();
          Pending.pop_front();
        }
        // After a failure the later files are only closed: the section is made the
        // ordinary way.
        if (Good) Good = ReadInto(Fd, F, Buf.get());
        ::close(Fd);
      }
      if (!Good) return;
      F.Flush();
      Ok = F.GetStatus() == stOk && Out->GetStatus() == stOk;
    } catch (...) {
      Ok = false;
    }
  }
};

FilePoolTable FilePool;

FilePoolTable::FilePoolTable() = default;
FilePoolTable::~FilePoolTable() = default;

void FilePoolTable::StartDeflatingSources(int Level) {
  StopDeflatingSources();
  // Level 0 stores the texts in blocks whose bounds follow the pieces zlib is given: only
  // the real compression levels give the same bytes however the texts arrive.
  if (Level == 0 || Level < Z_DEFAULT_COMPRESSION) return;
  Deflater = std::make_unique<SourceDeflater>(Level);
  // The files already in the pool (the main source, opened when the scanner starts) are
  // read now, in their order.
  for (const FileEntry& E : Entries)
    if (!(E.Flags & 1)) Deflater->Add(OpenName(tlc::GetName(E.Name)).c_str());
}

void FilePoolTable::StopDeflatingSources() { Deflater.reset(); }

std::unique_ptr<MemoryStream> FilePoolTable::TakeDeflatedSources(uint32_t& RawSize) {
  if (!Deflater) return nullptr;
  std::unique_ptr<SourceDeflater> D = std::move(Deflater);
  std::unique_ptr<MemoryStream> Packed = D->Take();
  const std::vector<uint32_t>& Sizes = D->TextSizes();
  size_t Texts = 0;
  for (const FileEntry& E : Entries)
    if (!(E.Flags & 1)) ++Texts;
  RawSize = D->TotalSize();
  // Nothing to gain, or the section is stored raw: the ordinary way makes it.
  if (!Packed || Texts != Sizes.size() || RawSize == 0 || Packed->GetSize() >= RawSize) return nullptr;
  uint32_t Offset = 0;
  size_t K = 0;
  for (FileEntry& E : Entries) {
    E.Offset = 0;
    if (E.Flags & 1) continue;
    E.Offset = Offset;
    E.Size = E.OrigSize = Sizes[K++];
    Offset += E.Size;
  }
  return Packed;
}

void InitFilePool() { FilePool.Clear(); }
void DoneFilePool() { FilePool.Clear(); }

uint32_t FilePoolTable::AddFile(uint32_t NameIndex, int32_t StartAddr) {
  const char* Name = tlc::GetName(NameIndex);
  FileInfo Info{String(OpenName(Name).c_str())};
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
  if (Deflater) Deflater->Add(OpenName(Name).c_str());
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
    std::FILE* F = std::fopen(OpenName(Name).c_str(), "rb");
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
