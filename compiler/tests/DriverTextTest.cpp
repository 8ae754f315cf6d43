// The driver's own texts: the result line and the memory summary.
#include <gtest/gtest.h>

#include "compiler/driver.h"

namespace tlc::test {
namespace {

// A count of zero selects the "ok" wording; 1 and 12 share one "warning(s)" form, and both
// wordings end with a blank line.
TEST(DriverText, ResultLine) {
  EXPECT_EQ(ResultLine(0), "Compiled ok.\n\n");
  EXPECT_EQ(ResultLine(1), "Compiled with 1 warning(s).\n\n");
  EXPECT_EQ(ResultLine(12), "Compiled with 12 warning(s).\n\n");
}

TEST(DriverText, MemorySummary) {
  // Numbers are right-aligned to six places, so seven-digit values push their line wider instead
  // of being cut. The total sums all eight arguments: 120 + 34 + 5 + 0 + 1000000 + 4096 + 2048 + 0
  // = 1006303.
  EXPECT_EQ(MemorySummary(120, 34, 5, 0, 1000000, 4096, 2048, 0),
            "This is how much memory you used:\n"
            "CODE   Segment:    120 Words\n"
            "DATA   Segment:     34 Words\n"
            "CONST  Segment:      5 Words\n"
            "RAMPER Segment:      0 Words\n"
            "ROMPER Segment: 1000000 Words\n"
            "Main Stack    :   4096 Words\n"
            "Signal Stack  :   2048 Words\n"
            "Heap Size     :      0 Words\n"
            "----------------------------\n"
            "Total         : 1006303 Words\n\n");
}

}  // namespace
}  // namespace tlc::test
