// The record of one build of the library (tlxbuild.h); compiled once per
// controller interface version, with V560_IFC set to it.
#include "libtlx/tlxbuild.h"

#include "libtlx/libtlx.h"

#ifndef V560_IFC
#error "V560_IFC names the controller interface version of the build"
#endif

#if V560_IFC == 3
extern const TlxBuild ThisTlxBuild = OlderTlxFormat;
#else
extern const TlxBuild ThisTlxBuild = CurrentTlxFormat(V560_IFC);
#endif

#ifdef TLX_EVERY_FORMAT
static const TlxBuild Older = OlderTlxFormat;
extern const TlxBuild* const TlxFormatsRead[] = {&ThisTlxBuild, &Older, nullptr};
#else
extern const TlxBuild* const TlxFormatsRead[] = {&ThisTlxBuild, nullptr};
#endif
