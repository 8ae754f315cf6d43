#include "compiler/OutputFile.h"

#include <cerrno>
#include <cstdio>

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
  Temp = Scratch ? std::string(GetTempName().c_str()) : Out->TempName();
  if (Temp.empty()) {
    int Err = errno ? errno : EIO;
    Discard();
    errno = Err;
    return false;
  }
  return true;
}

bool OutputFile::Commit() {
  if (!Out || Temp.empty()) return false;
  int Err = Scratch ? Out->WriteFrom(Temp.c_str()) : 0;
  if (Err == 0) Err = Out->Commit();
  if (Scratch) std::remove(Temp.c_str());
  Temp.clear();
  Out.reset();
  if (Err != 0) {
    errno = Err;
    return false;
  }
  return true;
}

void OutputFile::Discard() {
  if (Scratch && !Temp.empty()) std::remove(Temp.c_str());
  Temp.clear();
  Out.reset();
  Scratch = false;
}

bool FlushedCleanly(std::FILE* F) { return F && std::fflush(F) == 0 && !std::ferror(F); }

}  // namespace tlc
