// Turns a TLX executable of format "103" into the older format "100" that
// the controllers of interface 3 run, written out from the two formats'
// descriptions and independent of the library: the header is 46 words
// instead of 48, its descriptors of the line table, the file table, the
// sources and the string pool lie two words earlier (words 16, 19, 22 and
// 25), and the sections follow it directly.
//
// The converter drops header words 16 and 17 (the ROMPER part of "103",
// which no reader of executables looks at), so words 18 to 47 become 16 to
// 45; every section then starts 8 bytes earlier, and so every file offset
// in the header (code 3, data 6, and the four descriptors) is 8 less.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace tlxtest {

inline uint32_t Word100(const std::vector<uint8_t>& B, size_t Index)
{
    uint32_t V = 0;
    for (int i = 0; i < 4; i++) V |= uint32_t(B[Index * 4 + i]) << (8 * i);
    return V;
}

inline void SetWord100(std::vector<uint8_t>& B, size_t Index, uint32_t V)
{
    for (int i = 0; i < 4; i++) B[Index * 4 + i] = uint8_t(V >> (8 * i));
}

// Version: the three characters of the older format's version ("100" or "099").
inline std::vector<uint8_t> ToFormat100(const std::vector<uint8_t>& In, const char* Version = "100")
{
    if (In.size() < 192 || std::memcmp(In.data(), "TLX!103", 7) != 0)
        throw std::logic_error("not an executable of format 103");
    std::vector<uint8_t> Out(In.begin(), In.begin() + 16 * 4);
    Out.insert(Out.end(), In.begin() + 18 * 4, In.end());
    std::memcpy(Out.data() + 4, Version, 3);
    for (size_t W : {3u, 6u, 16u, 19u, 22u, 25u}) {
        if (Word100(Out, W) < 192)
            throw std::logic_error("a section inside the header");
        SetWord100(Out, W, Word100(Out, W) - 8);
    }
    return Out;
}

} // namespace tlxtest
