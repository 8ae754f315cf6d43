// tlc: the TALIX compiler.
#include <malloc.h>

#include "compiler/driver.h"
#include "virko/textmode/tmode.h"

int main(int argc, char** argv)
{
    // Large blocks (the optimiser's instruction blocks, the section buffers) come
    // straight from the system and go straight back. glibc would otherwise raise
    // this threshold when the first of them is freed and keep the later ones in
    // the heap, where the memory of one phase is not given back for the next.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // The threads that compress sections allocate too; one heap for all of them, so that
    // none reserves an arena of its own, which would only add to the peak memory.
    mallopt(M_ARENA_MAX, 1);
    // The text-mode framework's persistent classes are registered at start,
    // as in every program that links it.
    tmode::RegisterClasses();
    return tlc::TLCMain(argc, argv);
}
