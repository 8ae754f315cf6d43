// Texts of the system information dialogs: clock, DHCP state, sizes, the
// function word, MAC, and the lease expiry from one display to the next.
#include <gtest/gtest.h>

#include "v560term/sysdlg/sysinfotext.h"

TEST(SysInfoText, ClockTexts)
{
    struct Case { uint64_t count; const char* text; } cases[] = {
        {0, "Thu Jan  1 00:00:00 1970"},
        {1000000000, "Sun Sep  9 01:46:40 2001"},
        {0x7FFFFFFF, "Tue Jan 19 03:14:07 2038"},
        {0x80000000, "Tue Jan 19 03:14:08 2038"},   // past 2038 in 32 unsigned bits
        {4102444799u, "Thu Dec 31 23:59:59 2099"},
        {0xFFFFFFFF, "Sun Feb  7 06:28:15 2106"},   // the last controller clock
    };
    for (auto& c : cases) EXPECT_EQ(SysInfoTimeText(c.count), c.text) << c.count;
}

TEST(SysInfoText, FieldTexts)
{
    struct State { uint32_t state; const char* name; } states[] = {
        {0, "INIT"}, {1, "SELECTING"}, {2, "REQUESTING"}, {3, "BOUND"}, {4, "RENEWING"}, {5, "RENEWING"},
        {6, "REBINDING"}, {7, "REBINDING"}, {8, "UNKNOWN"}, {0xFFFFFFFF, "UNKNOWN"},
    };
    for (auto& s : states) EXPECT_EQ(DhcpStateName(s.state), s.name) << s.state;

    struct Kilo { uint32_t bytes; const char* text; } kilos[] = {
        {0, "0 K"}, {1023, "0 K"}, {2048 * 1024 + 1023, "2048 K"}, {0xFFFFFFFF, "4194303 K"},
    };
    for (auto& k : kilos) EXPECT_EQ(KiloText(k.bytes), k.text) << k.bytes;

    EXPECT_EQ(FunctionsText(0x0102A0FF), "01-02-A0-FF");
    EXPECT_EQ(FunctionsText(0x1F), "00-00-00-1F");
    const uint8_t mac[6] = {0x00, 0x50, 0xC2, 0x12, 0xAB, 0x0F};
    EXPECT_EQ(MacText(mac), "00:50:C2:12:AB:0F");
}

// One dialog's displays in a row: each step gives PC time and lease, and
// the text written (null: the box keeps its text).
TEST(SysInfoText, LeaseExpiryFromDisplayToDisplay)
{
    struct Step { uint32_t now, lease; const char* text; } steps[] = {
        {1000000000, 0xFFFFFFFF, "NEVER"},
        {1000000000, 3600, "Sun Sep  9 02:46:00 2001"},   // cut down to the minute
        {1000000001, 3599, nullptr},                      // counts down with the PC clock
        {1000000002, 3598, nullptr},
        {1000000003, 3700, "Sun Sep  9 02:48:00 2001"},   // renewed
        {1000000008, 3695, nullptr},                      // 5 s apart is still in step
        {1000000014, 3689, "Sun Sep  9 02:48:00 2001"},   // the PC clock jumped ahead
        {1000000008, 3695, "Sun Sep  9 02:48:00 2001"},   // and back
        {1000000008, 0xFFFFFFFF, "NEVER"},
        {1000000009, 3694, nullptr},                      // NEVER left the last lease alone
        {2147483392, 86400, "Wed Jan 20 03:09:00 2038"},  // a lease ending after 2038
        {4102444000u, 799, "Thu Dec 31 23:59:00 2099"},
        {4102444000u, 800, "NEVER"},                      // ends after 2099
    };
    LeaseExpiry lease;
    int i = 0;
    for (auto& s : steps) {
        WString text = "unchanged";
        bool written = lease.Update(s.now, s.lease, text);
        SCOPED_TRACE(i++);
        EXPECT_EQ(written, s.text != nullptr);
        if (s.text) {
            EXPECT_EQ(text, s.text);
        }
        lease.LastDisplayTime = s.now;
    }
}
