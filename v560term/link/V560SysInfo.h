// The controller's system information, decoded by the layout of the
// controller interface version it was read for.
#pragma once

#include <cstdint>
#include <memory>

#include "libcomm/SysInfoRecord.h"
#include "wlib/string.h"

class V560SysInfo : public WObject {
public:
    static constexpr unsigned RawSize = sysinfo::RecordSize;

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
    sysinfo::Fields Fields;  // the shared decoder's result
    WString OsVersion;
};
