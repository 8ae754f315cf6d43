// Why the last transfer could not write or read its local file (the result
// "File open error"): the system's error number, 0 when it wrote it or failed
// before, or when the file was there but no regular file. For programs that link the library's code and name the
// reason in their message; not part of the library's C interface.
#pragma once

extern "C" int CommLocalFileError();
