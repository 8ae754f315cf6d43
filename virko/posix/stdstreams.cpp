// Standard streams that a program was started without.
#include "virko/stdoutcheck.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Puts Held at Number (when it is not there already), to be inherited: a
// program started from here without that stream redirected finds it held
// too, not free for the first file it opens.
bool PutAt(int Held, int Number)
{
    if (Held == Number)
        return ::fcntl(Number, F_SETFD, 0) == 0;
    const bool Put = ::dup2(Held, Number) == Number;
    ::close(Held);
    return Put;
}

// A descriptor at Number that fails as the closed one would: a read from
// standard input, a write to standard output or error fails with EBADF.
// /dev/null opened for the other direction only; without it (a bare
// chroot), the end of a pipe that serves the other direction.
bool Hold(int Number)
{
    const int Mode = Number == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    int Held = ::open("/dev/null", Mode | O_CLOEXEC);
    if (Held >= 0)
        return PutAt(Held, Number);
    int Ends[2];
    if (::pipe2(Ends, O_CLOEXEC) != 0)
        return false;
    const int Keep = Number == STDIN_FILENO ? Ends[1] : Ends[0];
    const int Other = Keep == Ends[0] ? Ends[1] : Ends[0];
    // The pipe may have taken a later standard number too: that one is
    // closed again here and held on its own turn.
    ::close(Other);
    return PutAt(Keep, Number);
}

}  // namespace

void HoldClosedStandardStreams()
{
    for (int Number = STDIN_FILENO; Number <= STDERR_FILENO; ++Number) {
        if (::fcntl(Number, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (!Hold(Number)) {
            // Nothing can be opened at all: going on would let the first
            // file or socket opened pass for this stream.
            static const char Text[] = ": a closed standard stream cannot be held: no descriptor can be opened\n";
            const char* Name = program_invocation_short_name;
            (void)!::write(STDERR_FILENO, Name, std::strlen(Name));
            (void)!::write(STDERR_FILENO, Text, sizeof Text - 1);
            ::_exit(127);
        }
    }
}
