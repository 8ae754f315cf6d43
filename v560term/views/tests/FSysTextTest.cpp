// The file browser's texts, names and sort state, worked out by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "v560term/views/fsystext.h"

namespace {
struct GmtZone : ::testing::Test {
    void SetUp() override
    {
        setenv("TZ", "GMT0", 1);
        tzset();
    }
};
}  // namespace

TEST(FSysText, SizeTexts)
{
    const struct { uint32_t Bytes; const char* Text; } cases[] = {
        {0, "0.000 KB"},        {1, "0.001 KB"},          {512, "0.500 KB"},        {1023, "0.999 KB"},
        {1024, "1 KB"},         {2047, "1 KB"},           {1048575, "1023 KB"},     {1048576, "1 MB"},
        {3u << 20 | 5, "3 MB"}, {0xFFFFFFFFu, "4095 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FSysSizeText(c.Bytes).str(), c.Text) << c.Bytes;
}

TEST_F(GmtZone, TimeTexts)
{
    // 2024-03-05 14:07:33: 19787 days after 1970-01-01, then 50853 seconds.
    const uint32_t t = 19787u * 86400u + 14 * 3600 + 7 * 60 + 33;
    EXPECT_EQ(FSysV560TimeText(t).str(), "05.03.2024 14:07");
    EXPECT_EQ(FSysHostTimeText(timespec{time_t(t), 999999999}).str(), "05.03.2024 14:07");
    EXPECT_EQ(FSysV560TimeText(0).str(), "01.01.1970 00:00");
    // Controller times are unsigned: the last second is in 2106, not 1969.
    EXPECT_EQ(FSysV560TimeText(0xFFFFFFFFu).str(), "07.02.2106 06:28");
}

TEST(FSysText, HostFolderShortening)
{
    const struct { const char* Folder; const char* Shown; } cases[] = {
        {"/a/b/c/d/e/f/", "/a/.../c/d/e/f/"},     // six parts
        {"/a/b/c/d/e/", "/a/b/c/d/e/"},           // five parts: whole
        {"/home/user/projects/v560/work/x/y/", "/home/.../v560/work/x/y/"},
        {"/", "/"},
        {"//a//b/c/d/e/f/", "/a/.../c/d/e/f/"},   // empty parts do not count
    };
    for (const auto& c : cases) EXPECT_EQ(FSysShortHostDir(c.Folder).str(), c.Shown) << c.Folder;
}

TEST(FSysText, NamesFromTheController)
{
    const struct { const char* Entry; const char* Base; bool Refused; } cases[] = {
        {"/dat/a.txt", "a.txt", false}, {"a.txt", "a.txt", false},  {"/www/..x", "..x", false},
        {"/dat/", "", true},            {"/dat/..", "..", true},    {"/dat/.", ".", true},
        {"..", "..", true},             {"/dat/a\\b", "a\\b", true}, {"/dat/..\\..\\x", "..\\..\\x", true},
    };
    for (const auto& c : cases) {
        WString base = FSysBaseName(c.Entry);
        EXPECT_EQ(base.str(), c.Base) << c.Entry;
        EXPECT_EQ(!FSysRefuseHostName(base).IsEmpty(), c.Refused) << c.Entry;
    }
    EXPECT_EQ(FSysRefuseHostName("").str(), "Filename is empty");
    EXPECT_EQ(FSysRefuseHostName(WString(std::string("a\0b", 3))).IsEmpty(), false);
    // Control characters never reach a host file name; bytes above 127 (Latin-1 letters) do.
    for (const char* name : {"a\x1B[2Jb\nc", "a\tb", "a\x7F", "\r"})
        EXPECT_EQ(FSysRefuseHostName(name).str(), "Filename \"" + std::string(name) + "\" cannot be used on this computer")
            << name;
    EXPECT_TRUE(FSysRefuseHostName("\xE4\xF6\xFC\xDF.txt").IsEmpty());
}

TEST(FSysText, Extensions)
{
    const struct { const char* Name; const char* Ext; } cases[] = {
        {"a.txt", "txt"}, {"a.b.c", "c"}, {"/dat/a", ""}, {"/d.x/a", ""}, {"a.", ""}, {"/dat/.rc", "rc"},
    };
    for (const auto& c : cases) EXPECT_EQ(FSysExtension(c.Name).str(), c.Ext) << c.Name;
}

TEST(FSysText, SettingsClamp)
{
    const struct { long Main, Offset; int Screen, Edge; } cases[] = {
        {100, 50, 1024, 150},
        {100, 5000, 1024, 824},   // beyond the right edge: 200 pixels before it
        {100, -500, 1024, 0},     // beyond the left edge
        {0, 824, 1024, 824},
    };
    for (const auto& c : cases) EXPECT_EQ(FSysClampEdge(c.Main, c.Offset, c.Screen), c.Edge) << c.Offset;
}

TEST(FSysText, ColumnClicksAndArrange)
{
    FSysSortState s;
    auto click = [&s](int key) { return s.Take(key, s.ClickDirection(key), false); };
    // Size twice: ascending, then descending.
    EXPECT_TRUE(click(FSysBySize));
    EXPECT_EQ(s.Key, FSysBySize);
    EXPECT_EQ(s.Direction[FSysBySize], 1);
    EXPECT_TRUE(click(FSysBySize));
    EXPECT_EQ(s.Direction[FSysBySize], -1);
    // Name, then Size again: Size keeps the direction it had last.
    EXPECT_TRUE(click(FSysByName));
    EXPECT_EQ(s.Direction[FSysByName], 1);
    EXPECT_TRUE(click(FSysBySize));
    EXPECT_EQ(s.Direction[FSysBySize], -1);
    // Arrange by the current key with its stored direction changes nothing,
    // unless forced (every fill sorts again).
    EXPECT_FALSE(s.Take(FSysBySize, s.Direction[FSysBySize], false));
    EXPECT_TRUE(s.Take(FSysBySize, s.Direction[FSysBySize], true));

    EXPECT_EQ(FSysHostColumnKey(1), FSysBySize);
    EXPECT_EQ(FSysHostColumnKey(4), -1);
    EXPECT_EQ(FSysV560ColumnKey(1), FSysByLocation);
    EXPECT_EQ(FSysV560ColumnKey(4), FSysByCreated);
    EXPECT_EQ(FSysV560ColumnKey(5), -1);
}

TEST(FSysText, Comparisons)
{
    FSysV560Record ram{"/dat/b.txt", 0xFFFFFFFFu, 5, 1, 1}, rom{"/dat/B.TXT", 1, 1, 5, 0};
    EXPECT_LT(FSysCompareV560(ram, rom, FSysByLocation), 0);   // RAM before ROM
    EXPECT_EQ(FSysCompareV560(ram, ram, FSysByLocation), 0);
    EXPECT_GT(FSysCompareV560(ram, rom, FSysBySize), 0);       // sizes unsigned
    EXPECT_GT(FSysCompareV560(ram, rom, FSysByName), 0);       // 'b' after 'B': letter case counts
    EXPECT_GT(FSysCompareV560(ram, rom, FSysByType), 0);       // "txt" after "TXT"
    EXPECT_GT(FSysCompareV560(ram, rom, FSysByModified), 0);   // the first time
    EXPECT_LT(FSysCompareV560(ram, rom, FSysByCreated), 0);    // the second time

    FSysHostRecord a{"a", false, 10, {100, 5}, {50, 0}}, b{"b", true, 10, {100, 6}, {40, 0}};
    EXPECT_LT(FSysCompareHost(a, b, FSysByModified), 0);       // nanoseconds count
    EXPECT_EQ(FSysCompareHost(a, b, FSysBySize), 0);
    EXPECT_GT(FSysCompareHost(a, b, FSysByCreated), 0);
}
