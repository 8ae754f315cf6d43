/*
 * Turns the raw record into Fields, with the interface version choosing the offsets. Decode
 * refuses versions that HasLayout rejects, reads the five leading words common to the layouts,
 * then branches for the rest. It fills a local copy and assigns Out last, so a refusal leaves the
 * caller's data alone. Words are built byte by byte, low byte first, whatever the host's order or
 * alignment.
 */
#include "libcomm/SysInfoRecord.h"

#include <cstring>

namespace sysinfo {
namespace {

uint32_t U32(const uint8_t* P, unsigned Off)
{
    return uint32_t(P[Off]) | uint32_t(P[Off + 1]) << 8 | uint32_t(P[Off + 2]) << 16 | uint32_t(P[Off + 3]) << 24;
}

std::string Text(const uint8_t* P, unsigned Off, unsigned Len)
{
    const char* S = reinterpret_cast<const char*>(P + Off);
    // strnlen stops at Len, so text that fills its field without a NUL is not read past it.
    return std::string(S, strnlen(S, Len));
}

}  // namespace

// Decode handles each accepted version except 3 as one of 6 to 10, so accepting another here needs
// a branch there.
bool HasLayout(uint32_t Version) { return Version == 3 || (Version >= 6 && Version <= 10); }

bool Decode(uint32_t Version, const uint8_t* D, Fields& Out)
{
    if (!HasLayout(Version))
        return false;
    Fields F;
    F.Version = Version;
    F.Flags = U32(D, 0);
    F.RomSize = U32(D, 4);
    F.RamSize = U32(D, 8);
    F.FreeRam = U32(D, 12);
    F.OsSize = U32(D, 16);
    if (Version == 3) {
        // The sizes come first and push the rest back; the version text
        // runs to the end of the record.
        F.HasSizes = true;
        F.CfgSize = U32(D, 20);
        F.TLXSize = U32(D, 24);
        F.TLXExeSize = U32(D, 28);
        F.LastTLXError = U32(D, 32);
        for (unsigned I = 0; I < AddressCount; ++I)
            F.ErrorAdr[I] = U32(D, 36 + 4 * I);
        F.Time = U32(D, 100);
        F.OsVersionField = RecordSize - 104;
        F.OsVersion = Text(D, 104, F.OsVersionField);
    } else {
        // Without the three size words everything up to the text sits 12 bytes earlier than in
        // layout 3: the time moves from 100 to 88.
        F.LastTLXError = U32(D, 20);
        for (unsigned I = 0; I < AddressCount; ++I)
            F.ErrorAdr[I] = U32(D, 24 + 4 * I);
        F.Time = U32(D, 88);
        F.OsVersionField = 28;
        F.OsVersion = Text(D, 92, F.OsVersionField);
        F.HasIdentity = true;
        std::memcpy(F.SerialNumber, D + 120, sizeof F.SerialNumber);
        if (Version <= 8) {
            // MAC address first (two bytes after it unused), then the IP
            // address and the functions.
            std::memcpy(F.MacAddress, D + 140, sizeof F.MacAddress);
            F.IpAddress = U32(D, 148);
            F.Functions = U32(D, 152);
        } else {
            F.Functions = U32(D, 140);
            std::memcpy(F.MacAddress, D + 144, sizeof F.MacAddress);
            F.IpAddress = U32(D, 152);
            F.HasDhcp = true;
            F.NetMask = U32(D, 156);
            F.DhcpState = U32(D, 160);
            F.DhcpServer = U32(D, 164);
            // The last word, bytes 168 to 171, ends exactly at RecordSize.
            F.LeaseTime = U32(D, 168);
        }
    }
    Out = F;
    return true;
}

}  // namespace sysinfo
