/*
 * Holds one current language version and hardware variant for the whole program, and maps versions
 * to names, table rows and interface versions. SetTalixVersion stores the pair that the lookups
 * without arguments then search for in TalixVersions; the two conversions work from their argument
 * alone. Before the first set the pair is 0/0, which matches no row, so the index is -1 and the
 * name "Unknown".
 */
#include "v560term/base/talixvers.h"

#include "v560term/base/check.h"
#include "v560term/base/format.h"

const TalixVersionRow TalixVersions[TalixVersionCount] = {
    {"3", 3, 0, {3, 0, 0, 0, 0}},  {"4", 4, 0, {6, 0, 0, 0, 0}},  {"5", 5, 0, {7, 8, 0, 0, 0}},
    {"6", 6, 0, {9, 0, 0, 0, 0}},  {"7", 7, 0, {10, 0, 0, 0, 0}}, {"7-NG", 7, 1, {10, 0, 0, 0, 0}},
};

namespace {
uint32_t CurrentVersion = 0;
uint32_t CurrentHw = 0;
}  // namespace

bool SetTalixVersion(uint32_t version, uint32_t hw)
{
    // The limits come from the first and last row, so the table must stay sorted by Version.
    // Version 2 or 9 selects 7 with hw 0.
    if (version < TalixVersions[0].Version || version > TalixVersions[TalixVersionCount - 1].Version) {
        CurrentVersion = TalixVersions[TalixVersionCount - 1].Version;
        CurrentHw = 0;
        return false;
    }
    CurrentVersion = version;
    CurrentHw = hw;
    return true;
}

uint32_t GetTalixVersion() { return CurrentVersion; }
uint32_t GetTalixHw() { return CurrentHw; }

// The misses below come from settings or a controller's answer, so they are
// reported and the caller goes on with the "none" result.
int GetTalixVersionIdx()
{
    for (int i = 0; i < TalixVersionCount; ++i)
        if (TalixVersions[i].Version == CurrentVersion && TalixVersions[i].Hw == CurrentHw) return i;
    TermReport("Internal error: ", FormatStr("Invalid TalixVersion %u hw: %u", CurrentVersion, CurrentHw).c_str(), 0,
               "talixvers", 87);
    return -1;
}

WString GetTalixVersionName()
{
    for (const auto& r : TalixVersions)
        if (r.Version == CurrentVersion && r.Hw == CurrentHw) return WString(r.Name);
    return "Unknown";
}

uint32_t IFVersionToTalixVersion(uint32_t ifVersion)
{
    // Empty slots are skipped, so an ifVersion of 0 is reported instead of matching the first row.
    // 10 stands in two rows, both giving 7.
    for (const auto& r : TalixVersions)
        for (uint32_t v : r.IFVersions)
            if (v != 0 && v == ifVersion) return r.Version;
    TermReport("Internal error: ", FormatStr("Invalid IFVersion %u", ifVersion).c_str(), 0, "talixvers", 121);
    return 0;
}

uint32_t TalixVersionToIFVersion(uint32_t version)
{
    for (const auto& r : TalixVersions) {
        if (r.Version != version) continue;
        // Searching from the last slot down picks the last one filled: version 5 holds 7 and 8 and
        // gives 8.
        for (int i = 4; i >= 0; --i)
            if (r.IFVersions[i] != 0) return r.IFVersions[i];
        break;
    }
    TermReport("Internal error: ", FormatStr("Invalid TalixVersion %u", version).c_str(), 0, "talixvers", 143);
    return 0;
}
