#include <gtest/gtest.h>

#include <vector>

#include "v560term/calib/MovingAvg.h"

TEST(MovingAvg, MeansOverTheRing)
{
    struct Row {
        uint32_t n;
        std::vector<double> in, out;
    } rows[] = {
        {3, {1, 2, 3, 4}, {1, 1.5, 2, 3}},
        {3, {4, 4, 10, 1, 1, 1}, {4, 4, 6, 5, 4, 1}},
        {1, {7, -2, 3.5}, {7, -2, 3.5}},
        {10, {2.5}, {2.5}},
        {0, {5, 9}, {5, 9}},   // no ring without a slot: counts as 1
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.n);
        MovingAvg a(r.n);
        for (size_t i = 0; i < r.in.size(); ++i) EXPECT_DOUBLE_EQ(a.Add(r.in[i]), r.out[i]) << i;
    }
    // A new length starts an empty ring.
    MovingAvg a(2);
    a.Add(100);
    a.SetLength(2);
    EXPECT_DOUBLE_EQ(a.Add(1), 1);
}
