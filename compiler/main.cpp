// tlc: the TALIX compiler.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "compiler/driver.h"
#include "virko/memcheck.h"
#include "virko/stdoutcheck.h"
#include "virko/textmode/tmode.h"

extern char** environ;

namespace {

// The memory checker reports at exit when one of its variables is set; it needs the
// ordinary end of the program then.
bool MemCheckConfigured() {
  for (char** E = environ; E && *E; ++E)
    if (std::strncmp(*E, "VIRKO_MEM", 9) == 0) return true;
  return false;
}

// The sanitizers' leak check and their exit codes come at the ordinary end as well.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizedBuild = true;
#else
constexpr bool SanitizedBuild = false;
#endif

}  // namespace

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    // Blocks of a megabyte and more (the code segment's room) come straight from the
    // system and go straight back. glibc would otherwise raise this threshold when the
    // first of them is freed and keep the later ones in the heap, where the memory of
    // one phase is not given back for the next. Smaller ones (the section buffers, the
    // optimiser's result, the streams the workers deflate into) come from the heap,
    // whose steps are made present at once (below) and whose freed room the next phase
    // reuses: as their own mappings each of their pages was faulted in anew.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // The threads that compress sections allocate too; one heap for all of them, so that
    // none reserves an arena of its own, which would only add to the peak memory.
    mallopt(M_ARENA_MAX, 1);
    // The heap grows by some hundred kilobytes at a time while the program is parsed, and
    // nearly all of it is written: each step is made present at once, which costs far less
    // than the fault of every page on its first write, and on a thread of its own, so that
    // the compiler's thread finds the pages ready.
    MemCheckPrefaultHeap(true);
    // The result line and the size report are printed: output that does not
    // reach standard output whole is a fatal error.
    WatchStandardOutput(tlc::EXIT_FATAL);
    // The text-mode framework's persistent classes are registered at start,
    // as in every program that links it.
    tmode::RegisterClasses();
    const int Code = CheckStandardOutput(tlc::TLCMain(argc, argv));
    // The outputs are written and closed by now. What the ordinary end would add is the
    // freeing of every object of the compilation one by one, which the system does at once
    // for the whole process. Standard output has gone out and been checked by now.
    if (!SanitizedBuild && !MemCheckConfigured() && std::fflush(nullptr) == 0) _exit(Code);
    return Code;
}
