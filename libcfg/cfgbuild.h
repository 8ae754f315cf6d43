// What sets one build of libcfg apart from the others: only the version it
// answers. The library is built once per controller interface version from
// the same objects; cfgbuild.cpp, compiled for each version, holds the value.
#pragma once

extern const int CfgLibVersion;
