// The texts, comparisons and sort state of the controller file browser,
// apart from its window so that they can be checked on their own.
#pragma once

#include <cstdint>
#include <ctime>

#include "wlib/string.h"

// A byte count as the browser shows it: below 1 KB with three decimals of
// KB, below 1 MB in whole KB, else in whole MB (truncated).
WString FSysSizeText(uint32_t bytes);
// A host file time: day.month.year hour:minute of the local time.
WString FSysHostTimeText(const timespec& t);
// A controller time (seconds since 1970) broken down as local time.
WString FSysV560TimeText(uint32_t seconds);
// The host folder as its box shows it: more than five parts keep the first
// and the last four around "...".
WString FSysShortHostDir(const WString& folder);
// The text after the last dot of the last path part; empty without one.
WString FSysExtension(const WString& name);
// The part of a controller entry name after its last '/'.
WString FSysBaseName(const WString& entryName);
// Why a base name from the controller cannot become a host file name (it
// would be empty, leave the host folder, mean another folder or hold a
// control character); empty when it can.
WString FSysRefuseHostName(const WString& baseName);
// A window edge from the ini file: main form edge plus the stored offset,
// at least 0 and at most the screen extent less 200.
int FSysClampEdge(long mainEdge, long offset, int screenExtent);

// Sort keys of the two lists.
enum FSysSortKey { FSysByName, FSysByType, FSysByLocation, FSysBySize, FSysByModified, FSysByCreated, FSysKeyCount };

// The sort key and the direction of every key of one side. Each side has
// one state for the whole run of the terminal: every browser window starts
// where the last one left it.
struct FSysSortState {
    int Key = FSysByName;
    int Direction[FSysKeyCount] = {1, 1, 1, 1, 1, 1};
    // Takes key and direction; false (nothing to do) when both are already
    // so and force is off.
    bool Take(int key, int direction, bool force);
    // The direction a click on a column of that key sorts in: the current
    // key turns round, another key keeps its last direction.
    int ClickDirection(int key) const { return key == Key ? -Direction[key] : Direction[key]; }
};
FSysSortState& FSysHostSort();
FSysSortState& FSysV560Sort();

// The key of a column; -1 for a column beyond the table.
int FSysHostColumnKey(int column);
int FSysV560ColumnKey(int column);

// What the comparisons read of a host row and a controller entry.
struct FSysHostRecord {
    WString Name;
    bool Folder = false;
    uint32_t Size = 0;       // the low 32 bits
    timespec Modified{}, Created{};
};
struct FSysV560Record {
    WString Name;
    // The listing's first time is the modification, its second the creation.
    uint32_t Size = 0, Time1 = 0, Time2 = 0, Attributes = 0;
};
// Negative, 0 or positive as a sorts before, with or after b ascending.
int FSysCompareHost(const FSysHostRecord& a, const FSysHostRecord& b, int key);
int FSysCompareV560(const FSysV560Record& a, const FSysV560Record& b, int key);
