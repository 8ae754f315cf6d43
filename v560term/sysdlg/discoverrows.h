// The rows of the discovery dialog and their order, apart from the dialog
// so that they can be checked on their own.
#pragma once

#include <cstdint>

#include "libdiscover/libdiscover.h"
#include "wlib/string.h"

// One answering controller as the list shows it.
struct DiscoverRow {
    uint32_t IPAddr = 0;     // first octet in the most significant byte
    WString HostName;        // reverse lookup of IPAddr, else IPText
    WString IPText;
    uint32_t NetMask = 0;
    WString NetMaskText;
    uint32_t CtrlTime = 0;
    WString CtrlTimeText;
    WString Serial;
    WString NG, TLXRunning, RemDisplay, LinkState;
    WString RamRom;
    WString OSVersion;

    // The texts of the record; the name is the address until a lookup gives one.
    static DiscoverRow FromRecord(const DiscInfo& d);
    // The eleven column texts, in column order.
    WVector<WString> Columns() const;
};

constexpr int RSortSize = 11;

// The sort state: the column sorted by and each column's last direction.
struct DiscoverSort {
    int SortType = 0;
    int SortDir[RSortSize] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

    // -1, 0 or +1 by the current column and its direction.
    int Compare(const DiscoverRow& a, const DiscoverRow& b) const;
    // A header click: the current column reverses, another keeps its last direction.
    void ColumnClick(int column);
    // "Arrange": the column in the direction it last had.
    void Arrange(int column);
};

// The stored left or top edge kept on the screen: 0 .. extent - 200.
int ClampEdge(int edge, int screenExtent);
