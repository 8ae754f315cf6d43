/*
 * Opens and reads files by name, refusing directories, devices, pipes and sockets. ReadRegularFile
 * gets its descriptor from OpenRegularFile, and both report failure as an errno value or
 * NotRegularFile, which ReadErrorText turns into words.
 */
#include "virko/readfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenRegularFile(const char* Name, int* Why)
{
    int Ignored = 0;
    int& Err = Why ? *Why : Ignored;
    Err = 0;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat can
    // reject it.
    const int Fd = ::open(Name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (Fd < 0) {
        Err = errno;
        // A socket cannot be opened at all, nor a device whose driver is
        // missing: the system's "No such device or address" would send the
        // user looking for a missing file that is there.
        struct stat St;
        if ((Err == ENXIO || Err == ENODEV) && ::stat(Name, &St) == 0 && !S_ISREG(St.st_mode) &&
            !S_ISDIR(St.st_mode))
            Err = NotRegularFile;
        return -1;
    }
    struct stat St;
    if (::fstat(Fd, &St) != 0)
        Err = errno;
    else if (S_ISDIR(St.st_mode))
        Err = EISDIR;
    else if (!S_ISREG(St.st_mode))
        Err = NotRegularFile;
    else {
        // The type is now known to be regular, so the caller gets an ordinary blocking descriptor,
        // which it must close.
        const int Flags = ::fcntl(Fd, F_GETFL);
        if (Flags < 0 || ::fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK) != 0)
            Err = errno;
    }
    if (Err != 0) {
        ::close(Fd);
        return -1;
    }
    return Fd;
}

int ReadRegularFile(const char* Name, std::string& Bytes, size_t Limit)
{
    Bytes.clear();
    int Err = 0;
    const int Fd = OpenRegularFile(Name, &Err);
    if (Fd < 0)
        return Err;
    char Buf[65536];
    for (;;) {
        const ssize_t N = ::read(Fd, Buf, sizeof Buf);
        if (N > 0) {
            // Exactly Limit bytes still pass: with Limit 65536, a file of 65537 bytes ends in
            // EFBIG.
            if (Bytes.size() + size_t(N) > Limit) {
                Err = EFBIG;
                break;
            }
            Bytes.append(Buf, size_t(N));
        } else if (N == 0) {
            break;
        } else if (errno != EINTR) {
            Err = errno;
            break;
        }
    }
    ::close(Fd);
    // A failure part way leaves no partial content; swapping also releases the buffer, which
    // clear() may keep.
    if (Err != 0)
        std::string().swap(Bytes);
    return Err;
}

const char* ReadErrorText(int Why)
{
    return Why == NotRegularFile ? "not a regular file" : std::strerror(Why);
}
