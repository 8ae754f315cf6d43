// The mean of the last N values, kept as a running sum over a ring.
#pragma once

#include <cstdint>
#include <memory>

class MovingAvg {
public:
    explicit MovingAvg(uint32_t length);
    // A length of 0 counts as 1 (a ring needs a slot).
    void SetLength(uint32_t length);
    uint32_t GetLength() const { return Length; }
    // Stores x and returns the mean of the stored values.
    double Add(double x);

private:
    uint32_t Length = 0;
    std::unique_ptr<double[]> Ring;
    uint32_t Position = 0;
    double Sum = 0;
    uint32_t Count = 0;
};
