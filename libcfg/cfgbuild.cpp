// The version of one build of libcfg (cfgbuild.h); compiled once per
// controller interface version, with V560_IFC set to it.
#include "libcfg/cfgbuild.h"

#ifndef V560_IFC
#error "V560_IFC names the controller interface version of the build"
#endif

// The build for controllers of interface 3 has the major version 2; the
// others have the interface version.
extern const int CfgLibVersion = V560_IFC == 3 ? 0x0200 : V560_IFC << 8;
