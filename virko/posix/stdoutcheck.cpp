// Standard output checked at the end of a console program.
#include "virko/stdoutcheck.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "virko/check.h"

namespace {

int Failure = 1;
bool Watching = false;
bool Checked = false;
int FirstError = 0;    // the reason of the first write that failed

// The C library forgets why a write failed once it has set the stream's error
// flag; this stream's writes keep the reason.
ssize_t WriteOut(void*, const char* Data, size_t Size)
{
    size_t Done = 0;
    while (Done < Size) {
        ssize_t N = ::write(STDOUT_FILENO, Data + Done, Size - Done);
        if (N < 0 && errno == EINTR)
            continue;
        if (N <= 0) {
            if (FirstError == 0)
                FirstError = N < 0 ? errno : EIO;
            return Done > 0 ? ssize_t(Done) : -1;
        }
        Done += size_t(N);
    }
    return ssize_t(Size);
}

void AtExit(int Status, void*)
{
    const int Code = CheckStandardOutput(Status);
    if (Code != Status) {
        std::fflush(stderr);
        _exit(Code);
    }
}

}  // namespace

void WatchStandardOutput(int FailureCode)
{
    Failure = FailureCode;
    if (Watching)
        return;
    Watching = true;
    cookie_io_functions_t Io = {};
    Io.write = WriteOut;
    if (FILE* Out = ::fopencookie(nullptr, "w", Io)) {
        // Buffered as the C library buffers standard output: by line on a
        // terminal, else in blocks.
        std::setvbuf(Out, nullptr, ::isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
        stdout = Out;
    }
    ::on_exit(AtExit, nullptr);
}

int CheckStandardOutput(int Code)
{
    if (Checked)
        return Code;
    Checked = true;
    int Err = 0;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        Err = FirstError != 0 ? FirstError : errno != 0 ? errno : EIO;
    // Some file systems report a failed write only when the file is closed;
    // a copy of the descriptor is closed, so that standard output stays
    // valid for whatever still runs at the end. A descriptor that was never
    // open is no loss when nothing was printed.
    if (Err == 0) {
        int Copy = ::dup(STDOUT_FILENO);
        if (Copy >= 0 && ::close(Copy) != 0 && errno != EINTR)
            Err = errno;
    }
    if (Err == 0)
        return Code;
    const char* Name = ProgName != nullptr && *ProgName != '\0' ? ProgName : program_invocation_short_name;
    std::fprintf(stderr, "%s: standard output could not be written: %s\n", Name, std::strerror(Err));
    std::fflush(stderr);
    return Code != 0 ? Code : Failure;
}
