// What sets one build of the library apart from the others: the executable
// format that the controllers of its interface version run. The library is
// built once per controller interface version from the same objects; only
// tlxbuild.cpp, compiled for each version, differs, and the shared code
// reads its record.
#pragma once

#include <cstdint>

struct TlxBuild {
    int LibVersion;          // TLXGetLibVersion's answer
    uint32_t MaxFileSize;    // a larger file gives TLX_TOO_BIG
    unsigned HeaderWords;    // the header's length in 32-bit words
    // The first header word of each section descriptor the reader uses
    // (file offset, unpacked size, bytes stored, in this order).
    unsigned LineWord, FileWord, SourceWord, StringWord;
    // The format versions read: the first three bytes of header word 1.
    // An empty text ends the list.
    char Versions[2][4];
};

extern const TlxBuild ThisTlxBuild;
