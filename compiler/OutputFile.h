// Output files of the compiler (executable and listings) are written under a temporary name
// in the target's folder and renamed onto the target only when they are complete, so that a
// compilation that fails half-way, or a full disk, never leaves a truncated file behind and
// an older complete file stays intact.
#pragma once
#include <cstdio>
#include <string>

namespace tlc {

class OutputFile {
 public:
  explicit OutputFile(std::string Target) : Target(std::move(Target)) {}
  ~OutputFile() { Discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates an empty temporary file beside the target, readable as an ordinary new file
  // would be; false (errno set) when it cannot be made.
  bool Create();
  // The temporary file's name: the caller opens it by this name and writes it completely.
  const std::string& TempName() const { return Temp; }
  const std::string& TargetName() const { return Target; }
  // Moves the finished temporary file onto the target; false (temporary file removed) on
  // failure.
  bool Commit();
  // Removes the temporary file (nothing once committed).
  void Discard();

 private:
  std::string Target;
  std::string Temp;
};

// True when everything written to F reached the file (its buffer flushed without error).
bool FlushedCleanly(std::FILE* F);

}  // namespace tlc
