/*
 * Asks the environment for the addend; numbers outside 0 to 255 give 0x5A.
 */
#include "virko/scramble.h"

#include "virko/env.h"

unsigned ScrambleAddend()
{
    const int Default = 0x5A;
    int v = GetEnvNum("VIRKO_SCRAMBLE", Default);
    return v >= 0 && v <= 255 ? static_cast<unsigned>(v) : static_cast<unsigned>(Default);
}
