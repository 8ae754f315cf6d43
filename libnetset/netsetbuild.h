// What sets one build of libnetset apart from the others. The library is
// built once per controller interface version from the same objects;
// netsetbuild.cpp, compiled for each version, holds the record.
#pragma once

struct NetsetBuild {
  int LibVersion;     // NetCfgGetLibVersion's answer
  bool OlderRecord;   // the caller's record is the older one without the NTP server (libnetset.h)
};

extern const NetsetBuild ThisNetsetBuild;
