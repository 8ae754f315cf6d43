// Conversions of integers, floating-point numbers and times of day to text.
#pragma once
#include <cstdint>

#include "virko/String.h"

// Digits 0-9 then A-Z, no leading zeros; Base 2 to 36.
String I32Str(int32_t Value, int Base = 10);
String U32Str(uint32_t Value, int Base = 10);
// "%.*f" with the national decimal separator; a text wider than
// Width + Decimals + 1 (Width when Decimals is 0) becomes that many "!".
String FloatStr(double Value, unsigned Width, unsigned Decimals);
// A time of day in seconds, by the national clock.
String TimeStr(uint32_t TimeInSec);
