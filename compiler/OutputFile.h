// Output files of the compiler (executable and listings) are written whole: a regular target
// is replaced only when its new content is complete, so that a compilation that fails
// half-way, or a full disk, never leaves a truncated file behind and an older complete file
// stays intact; a device or a FIFO (/dev/stdout, /dev/null) is written in place.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "virko/wholefile.h"

namespace tlc {

class OutputFile {
 public:
  explicit OutputFile(std::string Target) : Target(std::move(Target)) {}
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Prepares the output and an empty file for the caller to write; false (errno set) when
  // either cannot be made.
  bool Create();
  // The file the caller opens by this name and writes completely.
  const std::string& TempName() const { return Temp; }
  const std::string& TargetName() const { return Target; }
  // Puts the finished file in place; false (errno set, nothing left behind) on failure.
  bool Commit();
  // Drops the output (nothing once committed).
  void Discard();

 private:
  std::string Target;
  std::string Temp;
  std::unique_ptr<WholeFileWriter> Out;
  // Temp is a private scratch file whose bytes are copied into a target written in place:
  // the compiler's writers open their file by name and seek in it, which a FIFO cannot do.
  bool Scratch = false;
};

// True when everything written to F reached the file (its buffer flushed without error).
bool FlushedCleanly(std::FILE* F);

}  // namespace tlc
