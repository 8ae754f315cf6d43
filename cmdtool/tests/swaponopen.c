/* Preloaded into v560cmd by a test (LD_PRELOAD): the first open of the file
 * named by SWAP_ON_OPEN_PATH that succeeds puts the file SWAP_ON_OPEN_WITH in
 * its place (a rename), as another program's save would right then. The
 * descriptor just opened keeps the old text; every later open by that name
 * finds the new one, so a program that reads a file twice by name reads two
 * different texts. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

static int Swapped;

static void After(const char* Path, int Fd)
{
    const char* Name = getenv("SWAP_ON_OPEN_PATH");
    const char* With = getenv("SWAP_ON_OPEN_WITH");
    if (Fd < 0 || Swapped || !Name || !With || strcmp(Name, Path) != 0)
        return;
    Swapped = 1;
    rename(With, Name);
}

static mode_t ModeOf(int Flags, va_list Args)
{
    return (Flags & O_CREAT) || (Flags & O_TMPFILE) == O_TMPFILE ? va_arg(Args, mode_t) : 0;
}

#define OPEN_SHIM(Name)                                                         \
    int Name(const char* Path, int Flags, ...)                                  \
    {                                                                           \
        static int (*Real)(const char*, int, ...);                              \
        va_list Args;                                                           \
        va_start(Args, Flags);                                                  \
        const mode_t Mode = ModeOf(Flags, Args);                                \
        va_end(Args);                                                           \
        if (!Real)                                                              \
            Real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #Name);     \
        const int Fd = Real(Path, Flags, Mode);                                 \
        After(Path, Fd);                                                        \
        return Fd;                                                              \
    }

#define OPENAT_SHIM(Name)                                                       \
    int Name(int Dir, const char* Path, int Flags, ...)                         \
    {                                                                           \
        static int (*Real)(int, const char*, int, ...);                         \
        va_list Args;                                                           \
        va_start(Args, Flags);                                                  \
        const mode_t Mode = ModeOf(Flags, Args);                                \
        va_end(Args);                                                           \
        if (!Real)                                                              \
            Real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #Name); \
        const int Fd = Real(Dir, Path, Flags, Mode);                            \
        After(Path, Fd);                                                        \
        return Fd;                                                              \
    }

OPEN_SHIM(open)
OPEN_SHIM(open64)
OPENAT_SHIM(openat)
OPENAT_SHIM(openat64)
