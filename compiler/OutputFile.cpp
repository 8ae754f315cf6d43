/*
 * Writes an output under a temporary name and puts it in place only on commit. Create, the
 * caller's writing, Finish and Commit follow in that order; without a created output the last two
 * fail with EBADF. Finished outputs wait in Held until PlaceOutputs commits them or DropOutputs
 * destroys them, which discards their temporary files. Failures travel in errno, so the code is
 * saved before cleanup can overwrite it.
 */
#include "compiler/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "compiler/messages.h"
#include "virko/filepath.h"

namespace tlc {

bool OutputFile::Create() {
  Discard();
  Out = std::make_unique<WholeFileWriter>(Target);
  if (int Err = Out->Open()) {
    Out.reset();
    errno = Err;
    return false;
  }
  Scratch = Out->InPlace();
  // A replaced target uses the writer's own temporary name; an in-place one needs a separate
  // scratch file, which this class must remove itself.
  Temp = Scratch ? std::string(GetTempName().c_str()) : Out->TempName();
  if (Temp.empty()) {
    int Err = errno ? errno : EIO;
    Discard();
    errno = Err;
    return false;
  }
  return true;
}

bool OutputFile::Finish() {
  if (!Out || Temp.empty()) {
    errno = EBADF;
    return false;
  }
  // A target written in place gets its bytes only when it is put in place.
  if (Scratch) return true;
  if (int Err = Out->Sync()) {
    errno = Err;
    return false;
  }
  return true;
}

bool OutputFile::Commit() {
  if (!Out || Temp.empty()) {
    errno = EBADF;
    return false;
  }
  int Err = Scratch ? Out->WriteFrom(Temp.c_str()) : 0;
  if (Err == 0) Err = Out->Commit();
  if (Scratch) RemoveFile(Temp.c_str());
  // With Temp empty, a second Commit gets EBADF and the destructor's Discard finds no file to
  // remove.
  Temp.clear();
  Out.reset();
  if (Err != 0) {
    errno = Err;
    return false;
  }
  return true;
}

void OutputFile::Discard() {
  if (Scratch && !Temp.empty()) RemoveFile(Temp.c_str());
  Temp.clear();
  Out.reset();
  Scratch = false;
}

bool FlushedCleanly(std::FILE* F) { return F && std::fflush(F) == 0 && !std::ferror(F); }

namespace {

struct HeldOutput {
  std::unique_ptr<OutputFile> File;
  unsigned FatalNo;
};

std::vector<HeldOutput> Held;

std::string NameList(const std::vector<std::string>& Names) {
  std::string Text;
  for (const std::string& N : Names) Text += (Text.empty() ? "" : ", ") + N;
  return Text;
}

}  // namespace

void HoldOutput(std::unique_ptr<OutputFile> Out, unsigned FatalNo) { Held.push_back({std::move(Out), FatalNo}); }

void PlaceOutputs() {
  std::vector<HeldOutput> Order;
  for (HeldOutput& H : Held)
    if (H.File->InPlace()) Order.push_back(std::move(H));
  // The first pass left a null File behind for each in-place output, so this one takes the rest:
  // listing, /dev/stdout, executable are placed as /dev/stdout, listing, executable.
  for (HeldOutput& H : Held)
    if (H.File) Order.push_back(std::move(H));
  Held.clear();
  std::vector<std::string> Placed;
  for (size_t I = 0; I < Order.size(); ++I) {
    OutputFile& F = *Order[I].File;
    if (F.Commit()) {
      Placed.push_back(F.TargetName());
      continue;
    }
    const int Err = errno;
    std::vector<std::string> Kept;
    for (size_t K = I; K < Order.size(); ++K) Kept.push_back(Order[K].File->TargetName());
    const std::string Note =
        Placed.empty() ? "" : "Written: " + NameList(Placed) + "; not written, the old files stay: " + NameList(Kept);
    // The outputs after the failed one are dropped as the compilation stops.
    for (size_t K = I + 1; K < Order.size(); ++K) Held.push_back(std::move(Order[K]));
    FatalOutput(Order[I].FatalNo, F.TargetName(), Err, Note);
  }
}

void DropOutputs() { Held.clear(); }

}  // namespace tlc
