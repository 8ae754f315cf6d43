#include "v560term/link/V560SysInfo.h"

#include <cstring>

#include "virko/check.h"

namespace {
uint32_t U32(const uint8_t* p, unsigned off)
{
    return uint32_t(p[off]) | uint32_t(p[off + 1]) << 8 | uint32_t(p[off + 2]) << 16 | uint32_t(p[off + 3]) << 24;
}
WString Text(const uint8_t* p, unsigned off, unsigned len)
{
    const char* s = reinterpret_cast<const char*>(p + off);
    return WString(s, strnlen(s, len));
}
#define SI_CHECK(cond) Check(CheckKindText[ckCheckFailed], #cond, (cond) ? 0 : 1, VIRKO_FILE, __LINE__)
}  // namespace

V560SysInfo::V560SysInfo(uint32_t version) : Version(version) {}
V560SysInfo::~V560SysInfo() = default;

uint8_t* V560SysInfo::GetData()
{
    if (!Data) {
        Data = std::make_unique<uint8_t[]>(RawSize);
        std::memset(Data.get(), 0, RawSize);
    }
    return Data.get();
}

bool V560SysInfo::HasLayout(uint32_t v) { return v == 3 || (v >= 6 && v <= 10); }

bool V560SysInfo::Parse(const uint8_t* aSysInfo)
{
    Check(CheckKindText[ckCheckFailed], "(Data != 0) && (aSysInfo == Data)", (Data != 0) && (aSysInfo == Data.get()) ? 0 : 1,
          VIRKO_FILE, __LINE__);
    if (!HasLayout(Version)) return false;
    const uint8_t* d = aSysInfo;
    Flags = U32(d, 0);
    RomSize = U32(d, 4);
    RamSize = U32(d, 8);
    FreeRam = U32(d, 12);
    OsSize = U32(d, 16);
    TLXErrorAdrCount = 16;
    SI_CHECK(TLXErrorAdrCount <= (sizeof (TLXErrorAdr) / sizeof (TLXErrorAdr[0])));
    if (Version == 3) {
        CfgSize = U32(d, 20);
        TLXSize = U32(d, 24);
        TLXExeSize = U32(d, 28);
        LastTLXError = U32(d, 32);
        for (unsigned i = 0; i < 16; ++i) TLXErrorAdr[i] = U32(d, 36 + 4 * i);
        Time = U32(d, 100);
        OsVersion = Text(d, 104, RawSize - 104);
    } else {
        LastTLXError = U32(d, 20);
        for (unsigned i = 0; i < 16; ++i) TLXErrorAdr[i] = U32(d, 24 + 4 * i);
        Time = U32(d, 88);
        OsVersion = Text(d, 92, 28);
        std::memcpy(SerialNumber, d + 120, 20);
        if (Version <= 8) {
            std::memcpy(MacAddress, d + 140, 6);
            IpAddress = U32(d, 148);
            Functions = U32(d, 152);
        } else {
            Functions = U32(d, 140);
            std::memcpy(MacAddress, d + 144, 6);
            IpAddress = U32(d, 152);
            NetMask = U32(d, 156);
            DhcpState = U32(d, 160);
            DhcpServer = U32(d, 164);
            LeaseTime = U32(d, 168);
        }
    }
    DataValid = true;
    return true;
}

uint32_t V560SysInfo::GetFlags() const { SI_CHECK(DataValid); return Flags; }
uint32_t V560SysInfo::GetRomSize() const { SI_CHECK(DataValid); return RomSize; }
uint32_t V560SysInfo::GetRamSize() const { SI_CHECK(DataValid); return RamSize; }
uint32_t V560SysInfo::GetFreeRam() const { SI_CHECK(DataValid); return FreeRam; }
uint32_t V560SysInfo::GetOsSize() const { SI_CHECK(DataValid); return OsSize; }
uint32_t V560SysInfo::GetCfgSize() const { SI_CHECK(DataValid && (Version <= 3)); return CfgSize; }
uint32_t V560SysInfo::GetTLXSize() const { SI_CHECK(DataValid && (Version <= 3)); return TLXSize; }
uint32_t V560SysInfo::GetTLXExeSize() const { SI_CHECK(DataValid && (Version <= 3)); return TLXExeSize; }
uint32_t V560SysInfo::GetLastTLXError() const { SI_CHECK(DataValid); return LastTLXError; }
uint32_t V560SysInfo::GetTLXErrorAdrCount() const { SI_CHECK(DataValid); return TLXErrorAdrCount; }
uint32_t V560SysInfo::GetTLXErrorAdr(uint32_t Idx) const
{
    SI_CHECK(DataValid && (Idx < TLXErrorAdrCount));
    return TLXErrorAdr[Idx];
}
uint32_t V560SysInfo::GetTime() const { SI_CHECK(DataValid); return Time; }
WString V560SysInfo::GetOsVersion() const { SI_CHECK(DataValid); return OsVersion; }
const char* V560SysInfo::GetSerialNumber() const { SI_CHECK(DataValid && (Version >= 6)); return SerialNumber; }
uint32_t V560SysInfo::GetFunctions() const { SI_CHECK(DataValid && (Version >= 6)); return Functions; }
const uint8_t* V560SysInfo::GetMacAddress() const { SI_CHECK(DataValid && (Version >= 6)); return MacAddress; }
uint32_t V560SysInfo::GetIpAddress() const { SI_CHECK(DataValid && (Version >= 6)); return IpAddress; }
uint32_t V560SysInfo::GetNetMask() const { SI_CHECK(DataValid && (Version >= 9)); return NetMask; }
uint32_t V560SysInfo::GetDhcpState() const { SI_CHECK(DataValid && (Version >= 9)); return DhcpState; }
uint32_t V560SysInfo::GetDhcpServer() const { SI_CHECK(DataValid && (Version >= 9)); return DhcpServer; }
uint32_t V560SysInfo::GetLeaseTime() const { SI_CHECK(DataValid && (Version >= 9)); return LeaseTime; }
