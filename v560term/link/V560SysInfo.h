// The controller's system information, decoded by the layout of the
// controller interface version it was read for.
#pragma once

#include <cstdint>
#include <memory>

#include "wlib/string.h"

class V560SysInfo : public WObject {
public:
    static constexpr unsigned RawSize = 172;

    explicit V560SysInfo(uint32_t version);
    ~V560SysInfo() override;

    // The raw buffer that the library fills, made at the first call.
    uint8_t* GetData();
    // Decodes the buffer; false (nothing changed) for an interface version
    // that has no layout: such a controller's record cannot be read.
    bool Parse(const uint8_t* data);
    static bool HasLayout(uint32_t version);

    uint32_t GetVersion() const { return Version; }
    bool IsValid() const { return DataValid; }
    uint32_t GetFlags() const;
    uint32_t GetRomSize() const;
    uint32_t GetRamSize() const;
    uint32_t GetFreeRam() const;
    uint32_t GetOsSize() const;
    uint32_t GetCfgSize() const;
    uint32_t GetTLXSize() const;
    uint32_t GetTLXExeSize() const;
    uint32_t GetLastTLXError() const;
    uint32_t GetTLXErrorAdrCount() const;
    uint32_t GetTLXErrorAdr(uint32_t idx) const;
    uint32_t GetTime() const;
    WString GetOsVersion() const;
    const char* GetSerialNumber() const;   // 20 bytes, not NUL-terminated when full
    uint32_t GetFunctions() const;
    const uint8_t* GetMacAddress() const;  // 6 bytes
    uint32_t GetIpAddress() const;
    uint32_t GetNetMask() const;
    uint32_t GetDhcpState() const;
    uint32_t GetDhcpServer() const;
    uint32_t GetLeaseTime() const;

private:
    uint32_t Version;
    std::unique_ptr<uint8_t[]> Data;
    bool DataValid = false;
    uint32_t Flags = 0, RomSize = 0, RamSize = 0, FreeRam = 0, OsSize = 0;
    uint32_t CfgSize = 0, TLXSize = 0, TLXExeSize = 0;
    uint32_t LastTLXError = 0;
    uint32_t TLXErrorAdrCount = 0;
    uint32_t TLXErrorAdr[16] = {};
    uint32_t Time = 0;
    WString OsVersion;
    char SerialNumber[20] = {};
    uint32_t Functions = 0;
    uint8_t MacAddress[6] = {};
    uint32_t IpAddress = 0, NetMask = 0, DhcpState = 0, DhcpServer = 0, LeaseTime = 0;
};
