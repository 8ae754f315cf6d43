// The controller's system-information record (172 bytes, the reply to the
// system-information request), decoded in the layout of the interface
// version that the controller reports: controllers of different interface
// versions arrange the record differently, and a field read at another
// layout's offset is wrong data that looks right. Every program that shows
// the record (the terminal, v560cmd) decodes it here. Plain C++: no GUI and
// no foundation library, so that each program can link it as it is.
#pragma once

#include <cstdint>
#include <string>

namespace sysinfo {

inline constexpr unsigned RecordSize = 172;
// An error-address word with all bits set: no entry (and, as the first
// entry, no error stored).
inline constexpr uint32_t NoAddress = 0xFFFFFFFFu;
inline constexpr unsigned AddressCount = 16;

// What one layout holds. A field that the layout lacks keeps its zero and
// is marked absent by the flags below; a printer must not show it as known.
struct Fields {
    uint32_t Version = 0;  // the interface version decoded for

    // Every layout.
    uint32_t Flags = 0, RomSize = 0, RamSize = 0, FreeRam = 0, OsSize = 0;
    uint32_t LastTLXError = 0;
    uint32_t ErrorAdr[AddressCount] = {};
    uint32_t Time = 0;
    std::string OsVersion;        // up to its first NUL, within its field
    unsigned OsVersionField = 0;  // size of the text's field in bytes

    // Layout 3 only: sizes of the configuration, the TLX with its sources
    // and the executable.
    bool HasSizes = false;
    uint32_t CfgSize = 0, TLXSize = 0, TLXExeSize = 0;

    // Layouts 6 to 10: serial number, functions, MAC and IP address.
    bool HasIdentity = false;
    char SerialNumber[20] = {};  // its 20 bytes; not NUL-terminated when full
    uint32_t Functions = 0;
    uint8_t MacAddress[6] = {};
    uint32_t IpAddress = 0;  // first octet in the most significant byte

    // Layouts 9 and 10: netmask and the DHCP client.
    bool HasDhcp = false;
    uint32_t NetMask = 0, DhcpState = 0, DhcpServer = 0, LeaseTime = 0;

    // Whether the controller holds a run-time error of its program.
    bool ErrorPending() const { return ErrorAdr[0] != NoAddress; }
};

// Whether records of interface Version have a known layout (3, 6 to 10).
bool HasLayout(uint32_t Version);

// Decodes the RecordSize bytes at Raw in the layout of interface Version
// into Out; false, and Out unchanged, for a version without a layout.
bool Decode(uint32_t Version, const uint8_t* Raw, Fields& Out);

}  // namespace sysinfo
