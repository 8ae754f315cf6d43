// The record of one build of the library (tlxbuild.h); compiled once per
// controller interface version, with V560_IFC set to it.
#include "libtlx/tlxbuild.h"

#include "libtlx/libtlx.h"

#ifndef V560_IFC
#error "V560_IFC names the controller interface version of the build"
#endif

#if V560_IFC == 3
// Controllers of interface 3 run the older executables "100" and "099": a
// header of 46 words whose descriptors lie two words earlier than in "103",
// and at most 0x30000 bytes. The library's version is 1.2.
extern const TlxBuild ThisTlxBuild = {0x0102, TLX_MAX_FILE_SIZE_IFC3, 46, 16, 19, 22, 25, {"100", "099"}};
#else
extern const TlxBuild ThisTlxBuild = {V560_IFC << 8, TLX_MAX_FILE_SIZE, 48, 18, 21, 24, 27, {"103", ""}};
#endif
