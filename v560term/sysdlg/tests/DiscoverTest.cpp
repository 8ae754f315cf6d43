// The discovery dialog's rows: texts from the discovery records, the sort by
// column and direction, and the stored position kept on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "v560term/sysdlg/discoverrows.h"

namespace {
DiscInfo Record(uint32_t ip, uint32_t flags, uint32_t time = 0, const char* serial = "123C456")
{
    DiscInfo d{};
    d.IPAddress = ip;
    d.Netmask = 0xFFFFFF00u;
    d.Time = time;
    d.DiscFlags = flags;
    d.RamSize = 2048u * 1024u;
    d.RomSize = 4096u * 1024u;
    std::memcpy(d.SerialNumber, serial, std::min(std::strlen(serial), sizeof d.SerialNumber - 1));
    std::memcpy(d.OSVersion, "V560 OS 4.2.1", 13);
    return d;
}
}  // namespace

TEST(DiscoverRows, TextsOfARecord)
{
    struct Case { uint32_t flags; const char *ng, *running, *remote, *link; } cases[] = {
        {0x00, "no", "no", "no", "unknown"},
        {0x08, "no", "no", "no", "unknown"},   // bit 3 without bit 2 says nothing
        {0x04, "no", "no", "no", "no"},
        {0x0C, "no", "no", "no", "yes"},
        {0x13, "yes", "yes", "yes", "unknown"},
        {0x1F, "yes", "yes", "yes", "yes"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.flags);
        DiscoverRow r = DiscoverRow::FromRecord(Record(0xC0A8010Au, c.flags, 1000000000));
        EXPECT_EQ(r.NG, c.ng);
        EXPECT_EQ(r.TLXRunning, c.running);
        EXPECT_EQ(r.RemDisplay, c.remote);
        EXPECT_EQ(r.LinkState, c.link);
    }
    DiscoverRow r = DiscoverRow::FromRecord(Record(0xC0A8010Au, 0x05, 1000000000, "ABCDEFGHIJKLMNOPQRS"));
    WVector<WString> expected = {"192.168.1.10", "192.168.1.10", "255.255.255.0", "Sun Sep  9 01:46:40 2001",
                                 "ABCDEFGHIJKLMNOPQRS", "no", "yes", "no", "no", "2048 K / 4096 K", "V560 OS 4.2.1"};
    EXPECT_EQ(r.Columns(), expected);
    EXPECT_EQ(r.HostName, r.IPText);   // until a lookup gives a name
}

// Clicks and "Arrange" items in a row; after each, the names in sorted order.
TEST(DiscoverRows, SortByColumnAndDirection)
{
    std::vector<DiscoverRow> rows;
    struct R { const char* name; uint32_t ip, time; } data[] = {
        {"alpha", 0x0A000003u, 300}, {"Zeta", 0x0A000001u, 100}, {"beta", 0x0A00000Au, 200}, {"Alpha", 0x0A000002u, 400},
    };
    for (auto& d : data) {
        DiscoverRow r = DiscoverRow::FromRecord(Record(d.ip, 0, d.time));
        r.HostName = d.name;
        rows.push_back(r);
    }
    enum Act { Click, Arrange };
    struct Step { Act act; int column; const char* order; } steps[] = {
        {Arrange, 0, "Alpha Zeta alpha beta"},   // opening: "Name" ascending, upper case first
        {Click, 3, "Zeta beta alpha Alpha"},     // "Time" ascending
        {Click, 3, "Alpha alpha beta Zeta"},     // and descending
        {Click, 0, "Alpha Zeta alpha beta"},     // "Name" in the direction it last had
        {Click, 0, "beta alpha Zeta Alpha"},     // reversed
        {Arrange, 3, "Alpha alpha beta Zeta"},   // "Time" keeps its descending order
        {Click, 1, "Zeta Alpha alpha beta"},     // addresses as numbers: .10 last
        {Arrange, 0, "beta alpha Zeta Alpha"},
    };
    DiscoverSort sort;
    for (auto& s : steps) {
        if (s.act == Click) sort.ColumnClick(s.column);
        else sort.Arrange(s.column);
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const DiscoverRow& a, const DiscoverRow& b) { return sort.Compare(a, b) < 0; });
        std::string order;
        for (auto& r : rows) order += (order.empty() ? "" : " ") + r.HostName.str();
        EXPECT_EQ(order, s.order) << (s.act == Click ? "click " : "arrange ") << s.column;
    }
    // A column outside the table changes nothing.
    DiscoverSort before = sort;
    sort.ColumnClick(RSortSize);
    sort.Arrange(-1);
    EXPECT_EQ(sort.SortType, before.SortType);
    EXPECT_TRUE(std::equal(sort.SortDir, sort.SortDir + RSortSize, before.SortDir));
}

TEST(DiscoverRows, StoredEdgeStaysOnTheScreen)
{
    struct Case { int edge, screen, kept; } cases[] = {
        {-50, 1024, 0}, {0, 1024, 0}, {500, 1024, 500}, {824, 1024, 824}, {900, 1024, 824}, {5000, 768, 568},
    };
    for (auto& c : cases) EXPECT_EQ(ClampEdge(c.edge, c.screen), c.kept) << c.edge << " " << c.screen;
}
