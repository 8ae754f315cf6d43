/*
 * Turns raw controller values into display strings that depend on the argument alone, except in
 * LeaseExpiry::Update, which compares each lease with the last one shown to decide whether its box
 * needs rewriting.
 */
#include "v560term/sysdlg/sysinfotext.h"

#include <ctime>

#include "v560term/base/format.h"

WString SysInfoTimeText(uint64_t count)
{
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = time_t(count);
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return WString();
    return FormatStr("%s %s %2d %02d:%02d:%02d %d", Days[tm.tm_wday % 7], Months[tm.tm_mon % 12], tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

WString DhcpStateName(uint32_t state)
{
    switch (state) {
    case 0: return "INIT";
    case 1: return "SELECTING";
    case 2: return "REQUESTING";
    case 3: return "BOUND";
    case 4: case 5: return "RENEWING";
    case 6: case 7: return "REBINDING";
    default: return "UNKNOWN";
    }
}

WString KiloText(uint32_t bytes) { return FormatStr("%d K", int(bytes >> 10)); }

WString FunctionsText(uint32_t w)
{
    return FormatStr("%02X-%02X-%02X-%02X", unsigned(w >> 24), unsigned((w >> 16) & 0xFF), unsigned((w >> 8) & 0xFF),
                     unsigned(w & 0xFF));
}

WString MacText(const uint8_t* m)
{
    return FormatStr("%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

bool LeaseExpiry::Update(uint32_t now, uint32_t lease, WString& text)
{
    // Summed in 64 bits: 1800000000 + 3000000000 would wrap in 32 bits to a date in 1986 instead
    // of giving NEVER.
    uint64_t end = uint64_t(now) + lease;
    if (lease == 0xFFFFFFFFu || end > LastShownTime) {
        text = "NEVER";
        return true;
    }
    int64_t moved = int64_t(now) - int64_t(LastDisplayTime);
    // A lease going from 3600 to 3599 while the clock moves one second writes nothing. The first
    // date is written because LastDisplayTime starts at 0.
    bool write = lease > LastLeaseTime || moved > 5 || moved < -5;
    LastLeaseTime = lease;
    if (!write) return false;
    // An end of 1000003600 (02:46:40) becomes 1000003560 and shows as 02:46:00.
    text = SysInfoTimeText(end / 60 * 60);
    return true;
}
