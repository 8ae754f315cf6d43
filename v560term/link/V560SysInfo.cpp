/*
 * Holds a controller's system information record and gives out its decoded fields. A caller fills
 * the buffer from GetData, passes that same buffer to Parse, and may read fields once Parse has
 * returned true. Each field getter checks this, and those for fields found only in some layouts
 * check the version given to the constructor as well.
 */
#include "v560term/link/V560SysInfo.h"

#include <cstring>

#include "virko/check.h"

// The record itself is decoded by the decoder every program shares; this
// class keeps the terminal's view of it and checks that a caller reads only
// what the layout holds.
#define SI_CHECK(cond) Check(CheckKindText[ckCheckFailed], #cond, (cond) ? 0 : 1, VIRKO_FILE, __LINE__)

namespace {
constexpr uint32_t TLXErrorAdrCount = sysinfo::AddressCount;  // every layout holds 16
}  // namespace

V560SysInfo::V560SysInfo(uint32_t version) : Version(version) {}
V560SysInfo::~V560SysInfo() = default;

// Allocates the buffer on first use and keeps it for the object's life. It starts zeroed, so bytes
// that a short record does not fill read as 0.
uint8_t* V560SysInfo::GetData()
{
    if (!Data) {
        Data = std::make_unique<uint8_t[]>(RawSize);
        std::memset(Data.get(), 0, RawSize);
    }
    return Data.get();
}

bool V560SysInfo::HasLayout(uint32_t v) { return sysinfo::HasLayout(v); }

bool V560SysInfo::Parse(const uint8_t* aSysInfo)
{
    // Only the object's own buffer is accepted, so GetData must have been called before.
    Check(CheckKindText[ckCheckFailed], "(Data != 0) && (aSysInfo == Data)", (Data != 0) && (aSysInfo == Data.get()) ? 0 : 1,
          VIRKO_FILE, __LINE__);
    // A record the decoder refuses returns before DataValid is set, so a first failed Parse leaves
    // the getters' checks failing.
    if (!sysinfo::Decode(Version, aSysInfo, Fields))
        return false;
    OsVersion = WString(Fields.OsVersion.data(), Fields.OsVersion.size());
    DataValid = true;
    return true;
}

uint32_t V560SysInfo::GetFlags() const { SI_CHECK(DataValid); return Fields.Flags; }
uint32_t V560SysInfo::GetRomSize() const { SI_CHECK(DataValid); return Fields.RomSize; }
uint32_t V560SysInfo::GetRamSize() const { SI_CHECK(DataValid); return Fields.RamSize; }
uint32_t V560SysInfo::GetFreeRam() const { SI_CHECK(DataValid); return Fields.FreeRam; }
uint32_t V560SysInfo::GetOsSize() const { SI_CHECK(DataValid); return Fields.OsSize; }
// This and the two TLX size getters below hold for versions up to 3 only.
uint32_t V560SysInfo::GetCfgSize() const { SI_CHECK(DataValid && (Version <= 3)); return Fields.CfgSize; }
uint32_t V560SysInfo::GetTLXSize() const { SI_CHECK(DataValid && (Version <= 3)); return Fields.TLXSize; }
uint32_t V560SysInfo::GetTLXExeSize() const { SI_CHECK(DataValid && (Version <= 3)); return Fields.TLXExeSize; }
uint32_t V560SysInfo::GetLastTLXError() const { SI_CHECK(DataValid); return Fields.LastTLXError; }
uint32_t V560SysInfo::GetTLXErrorAdrCount() const { SI_CHECK(DataValid); return TLXErrorAdrCount; }
uint32_t V560SysInfo::GetTLXErrorAdr(uint32_t Idx) const
{
    // Valid indexes run from 0 to TLXErrorAdrCount - 1; the count itself already fails the check.
    SI_CHECK(DataValid && (Idx < TLXErrorAdrCount));
    return Fields.ErrorAdr[Idx];
}
uint32_t V560SysInfo::GetTime() const { SI_CHECK(DataValid); return Fields.Time; }
WString V560SysInfo::GetOsVersion() const { SI_CHECK(DataValid); return OsVersion; }
// From here the fields need version 6 or later. The pointers returned for the serial number and
// the MAC address lead into this object, so they must not outlive it, and another Parse may change
// what they show.
const char* V560SysInfo::GetSerialNumber() const { SI_CHECK(DataValid && (Version >= 6)); return Fields.SerialNumber; }
uint32_t V560SysInfo::GetFunctions() const { SI_CHECK(DataValid && (Version >= 6)); return Fields.Functions; }
const uint8_t* V560SysInfo::GetMacAddress() const { SI_CHECK(DataValid && (Version >= 6)); return Fields.MacAddress; }
uint32_t V560SysInfo::GetIpAddress() const { SI_CHECK(DataValid && (Version >= 6)); return Fields.IpAddress; }
// The network details from here on need version 9: with version 7, GetIpAddress passes its check
// but GetNetMask does not.
uint32_t V560SysInfo::GetNetMask() const { SI_CHECK(DataValid && (Version >= 9)); return Fields.NetMask; }
uint32_t V560SysInfo::GetDhcpState() const { SI_CHECK(DataValid && (Version >= 9)); return Fields.DhcpState; }
uint32_t V560SysInfo::GetDhcpServer() const { SI_CHECK(DataValid && (Version >= 9)); return Fields.DhcpServer; }
uint32_t V560SysInfo::GetLeaseTime() const { SI_CHECK(DataValid && (Version >= 9)); return Fields.LeaseTime; }
