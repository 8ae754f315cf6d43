/*
 * Averages in constant time per value: once the ring is full, the slot about to be overwritten
 * leaves the running sum before x enters.
 */
#include "v560term/calib/MovingAvg.h"

MovingAvg::MovingAvg(uint32_t length) { SetLength(length); }

void MovingAvg::SetLength(uint32_t length)
{
    Length = length == 0 ? 1 : length;
    Ring = std::make_unique<double[]>(Length);
    Position = 0;
    Sum = 0;
    Count = 0;
}

double MovingAvg::Add(double x)
{
    if (Count < Length) {
        ++Count;
    } else {
        Sum -= Ring[Position];
    }
    Ring[Position] = x;
    Sum += x;
    if (++Position >= Length) Position = 0;
    return Sum / Count;
}
