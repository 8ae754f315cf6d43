// What sets one build of the library apart from the others: the executable
// format that the controllers of its interface version run. The library is
// built once per controller interface version from the same objects; only
// tlxbuild.cpp, compiled for each version, differs, and the shared code
// reads its record.
#pragma once

#include <cstdint>

#include "libtlx/libtlx.h"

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

// The format of the controllers of interface 4 and later ("103"), with the
// library version of interface Ifc.
constexpr TlxBuild CurrentTlxFormat(int Ifc)
{
    return {Ifc << 8, TLX_MAX_FILE_SIZE, 48, 18, 21, 24, 27, {"103", ""}};
}
// Controllers of interface 3 run the older executables "100" and "099": a
// header of 46 words whose descriptors lie two words earlier than in "103",
// and at most 0x30000 bytes. The library's version is 1.2.
constexpr TlxBuild OlderTlxFormat = {0x0102, TLX_MAX_FILE_SIZE_IFC3, 46, 16, 19, 22, 25, {"100", "099"}};

extern const TlxBuild ThisTlxBuild;
// The formats TLXLoad reads, this build's first, ended by a null: a shared
// build reads its own; the library that v560cmd links, which talks to the
// controllers of every interface, reads the older format as well, told apart
// by the version in the header.
extern const TlxBuild* const TlxFormatsRead[];
