#include "compiler/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tlc {

bool OutputFile::Create() {
  Discard();
  std::vector<char> Name(Target.begin(), Target.end());
  for (char C : std::string(".XXXXXX")) Name.push_back(C);
  Name.push_back('\0');
  int Fd = ::mkstemp(Name.data());
  if (Fd < 0) return false;
  // mkstemp makes the file private; the result is an ordinary output file.
  mode_t Mask = ::umask(0);
  ::umask(Mask);
  ::fchmod(Fd, 0666 & ~Mask);
  ::close(Fd);
  Temp = Name.data();
  return true;
}

bool OutputFile::Commit() {
  if (Temp.empty()) return false;
  if (std::rename(Temp.c_str(), Target.c_str()) != 0) {
    int Saved = errno;
    Discard();
    errno = Saved;
    return false;
  }
  Temp.clear();
  return true;
}

void OutputFile::Discard() {
  if (!Temp.empty()) std::remove(Temp.c_str());
  Temp.clear();
}

bool FlushedCleanly(std::FILE* F) { return F && std::fflush(F) == 0 && !std::ferror(F); }

}  // namespace tlc
