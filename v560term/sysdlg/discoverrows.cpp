/*
 * Turns a discovery record into the texts of one list row and orders such rows by a chosen column.
 * FromRecord keeps address, netmask and time as numbers beside their texts, so that Compare can
 * order these three by value while the other columns compare as text. ColumnClick and Arrange set
 * the column that later Compare calls use.
 */
#include "v560term/sysdlg/discoverrows.h"

#include <cstring>

#include "v560term/base/format.h"
#include "v560term/sysdlg/sysinfotext.h"

namespace {
WString YesNo(bool on) { return on ? "yes" : "no"; }

// Reading stops at the first zero or at the field's size, so a field filled to its last byte needs
// no terminator.
WString Field(const char* text, size_t size) { return WString(text, strnlen(text, size)); }

int CompareText(const WString& a, const WString& b)
{
    int r = std::strcmp(a.c_str(), b.c_str());   // unsigned bytes, the shorter first
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int CompareNumber(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
}  // namespace

DiscoverRow DiscoverRow::FromRecord(const DiscInfo& d)
{
    DiscoverRow r;
    r.IPAddr = d.IPAddress;
    r.IPText = IPToDotted(d.IPAddress);
    r.HostName = r.IPText;
    r.NetMask = d.Netmask;
    r.NetMaskText = IPToDotted(d.Netmask);
    r.CtrlTime = d.Time;
    r.CtrlTimeText = SysInfoTimeText(d.Time);
    r.Serial = Field(d.SerialNumber, sizeof d.SerialNumber);
    r.NG = YesNo(d.DiscFlags & 0x10);
    r.TLXRunning = YesNo(d.DiscFlags & 0x01);
    r.RemDisplay = YesNo(d.DiscFlags & 0x02);
    // Bit 0x08 counts only together with 0x04: flags 0x0C give "yes", 0x04 gives "no" and 0x08
    // alone gives "unknown".
    r.LinkState = (d.DiscFlags & 0x04) ? YesNo(d.DiscFlags & 0x08) : WString("unknown");
    // The shift divides by 1024 and drops the rest, so 1536 bytes show as 1 K.
    r.RamRom = FormatStr("%d K / %d K", int(d.RamSize >> 10), int(d.RomSize >> 10));
    r.OSVersion = Field(d.OSVersion, sizeof d.OSVersion);
    return r;
}

WVector<WString> DiscoverRow::Columns() const
{
    return {HostName, IPText, NetMaskText, CtrlTimeText, Serial, NG, TLXRunning, RemDisplay, LinkState, RamRom, OSVersion};
}

int DiscoverSort::Compare(const DiscoverRow& a, const DiscoverRow& b) const
{
    int r = 0;
    switch (SortType) {
    case 0: r = CompareText(a.HostName, b.HostName); break;
    case 1: r = CompareNumber(a.IPAddr, b.IPAddr); break;
    case 2: r = CompareNumber(a.NetMask, b.NetMask); break;
    case 3: r = CompareNumber(a.CtrlTime, b.CtrlTime); break;
    case 4: r = CompareText(a.Serial, b.Serial); break;
    case 5: r = CompareText(a.NG, b.NG); break;
    case 6: r = CompareText(a.TLXRunning, b.TLXRunning); break;
    case 7: r = CompareText(a.RemDisplay, b.RemDisplay); break;
    case 8: r = CompareText(a.LinkState, b.LinkState); break;
    case 9: r = CompareText(a.RamRom, b.RamRom); break;
    case 10: r = CompareText(a.OSVersion, b.OSVersion); break;
    default: return 0;   // the callers keep the type in range
    }
    return r * SortDir[SortType];
}

void DiscoverSort::ColumnClick(int column)
{
    if (column < 0 || column >= RSortSize) return;
    // Tested against the old SortType, so this must stay before the assignment below.
    if (column == SortType) SortDir[column] = -SortDir[column];
    SortType = column;
}

void DiscoverSort::Arrange(int column)
{
    if (column >= 0 && column < RSortSize) SortType = column;
}

int ClampEdge(int edge, int screenExtent)
{
    // The zero test comes last and wins on a small extent: 150 gives high -50 and the result 0,
    // while edge 900 on 1024 becomes 824.
    int high = screenExtent - 200;
    if (edge > high) edge = high;
    if (edge < 0) edge = 0;
    return edge;
}
