// The TALIX language versions and the controller interface versions they run on.
#pragma once

#include <cstdint>

#include "wlib/string.h"

struct TalixVersionRow {
    char Name[8];
    uint32_t Version;
    uint32_t Hw;            // 1: the next-generation hardware variant
    uint32_t IFVersions[5]; // 0 where a slot holds no version
};

inline constexpr int TalixVersionCount = 6;
extern const TalixVersionRow TalixVersions[TalixVersionCount];

bool SetTalixVersion(uint32_t version, uint32_t hw);
uint32_t GetTalixVersion();
uint32_t GetTalixHw();
int GetTalixVersionIdx();
WString GetTalixVersionName();
uint32_t IFVersionToTalixVersion(uint32_t ifVersion);
uint32_t TalixVersionToIFVersion(uint32_t version);
