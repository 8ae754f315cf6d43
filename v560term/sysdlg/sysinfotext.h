// Texts of the system information dialogs, apart from the dialogs so that
// they can be checked on their own.
#pragma once

#include <cstdint>

#include "wlib/string.h"

// "Www Mmm dd hh:mm:ss yyyy" of a count of seconds since 1970-01-01 00:00
// (the terminal runs in GMT0: no zone offset), in 64 bits.
WString SysInfoTimeText(uint64_t count);
// INIT, SELECTING, REQUESTING, BOUND, RENEWING (4, 5), REBINDING (6, 7), else UNKNOWN.
WString DhcpStateName(uint32_t state);
// "%d K" of whole kilobytes.
WString KiloText(uint32_t bytes);
// "%02X-%02X-%02X-%02X", most significant byte first.
WString FunctionsText(uint32_t word);
// "%02X:%02X:%02X:%02X:%02X:%02X" in stored order.
WString MacText(const uint8_t* mac);

// The DHCP lease expiry as the dialog shows it from one display to the next.
struct LeaseExpiry {
    // The latest date the box can show; a lease that ends later never ends
    // within the years the terminal knows.
    static constexpr uint64_t LastShownTime = 4102444799u;  // 2099-12-31 23:59:59
    uint32_t LastLeaseTime = 0;    // lease of the last display that showed a date
    uint32_t LastDisplayTime = 0;  // PC time of the last display

    // Decides the box text for lease seconds left at PC time now: true with
    // text set when the box is to be written, false when it keeps its text.
    // Only a lease of 0xFFFFFFFF (or one ending after 2099) is "NEVER"; a
    // lease counting down with the PC clock keeps the text; a renewed lease
    // or a PC clock that jumped by more than 5 s writes it again, cut down
    // to the whole minute. The caller sets LastDisplayTime after each display.
    bool Update(uint32_t now, uint32_t lease, WString& text);
};
