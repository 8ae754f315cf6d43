// Input files opened so that nothing the user names can hold the program:
// the open never waits (a FIFO without a writer would wait for one for
// good), and only a regular file is read (a FIFO, a socket or a terminal may
// never end). Once a regular file is open its descriptor blocks again, as a
// file's reads do.
#pragma once
#include <cstddef>
#include <string>

// The error of a name that is there but is no regular file (a FIFO, a
// socket, a device): no system error number says that. Above every errno
// value, so that it passes through code that hands errno values on.
constexpr int NotRegularFile = 0x10000;

// Opens Name for reading (a link to a regular file followed): the descriptor,
// close-on-exec and blocking, or -1 with *Why (when not null) set to the
// system's error number, EISDIR for a folder or NotRegularFile.
int OpenRegularFile(const char* Name, int* Why);

// Reads the regular file Name whole, to its end whatever size the system
// gives (a /proc file says 0 and holds more), into Bytes: 0, or the error as
// OpenRegularFile gives it, or the read's own (EFBIG past Limit bytes). Bytes
// is left empty on a failure.
int ReadRegularFile(const char* Name, std::string& Bytes, size_t Limit = size_t(-1) / 2);

// The text of an error of the two above: the system's, or
// "not a regular file".
const char* ReadErrorText(int Why);
