// Output files of the compiler (executable and listings) are written whole: a regular target
// is replaced only when its new content is complete, so that a compilation that fails
// half-way, or a full disk, never leaves a truncated file behind and an older complete file
// stays intact; a device or a FIFO (/dev/stdout, /dev/null) is written in place.
//
// The outputs of one compilation go in place together: each is written to its temporary file
// and made ready (Finish, then HoldOutput), and only when all of them are ready does
// PlaceOutputs put them in place. A compilation that stops before that leaves every old
// output as it was.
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
  // Makes the complete file ready to be put in place: what was written (and closed by the
  // caller) reaches the disk. False (errno set) on failure; the old target is untouched.
  bool Finish();
  // True when the target is written in place (a device, a FIFO) rather than replaced.
  bool InPlace() const { return Scratch; }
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

// Keeps a finished output until PlaceOutputs; FatalNo is the fatal error that reports a
// failure to put it in place (2 for the executable, 8 for a listing).
void HoldOutput(std::unique_ptr<OutputFile> Out, unsigned FatalNo);
// Puts the held outputs in place: first those written in place (a device has no old content
// to keep), then the others in the order they were held, so that the one held last (the
// executable) is replaced last. A failure is the output's fatal error naming the file and the
// reason; when outputs were replaced before it, a second line names them and the outputs
// that were not.
void PlaceOutputs();
// Drops every held output: their targets stay as they were.
void DropOutputs();

}  // namespace tlc
