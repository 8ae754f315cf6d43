// The record of one build of libnetset (netsetbuild.h); compiled once per
// controller interface version, with V560_IFC set to it.
#include "libnetset/netsetbuild.h"

#ifndef V560_IFC
#error "V560_IFC names the controller interface version of the build"
#endif

// Builds up to interface 9 (versions up to 0x900) take the older record;
// the terminal converts its record for them.
extern const NetsetBuild ThisNetsetBuild = {V560_IFC << 8, V560_IFC <= 9};
