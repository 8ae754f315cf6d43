// The queries every adopted configuration image must answer: port lists,
// gain and offset of every analog port, the file name and the embedded source.
#pragma once
#include <cstdlib>
#include <string>

#include "fuzz/harness.h"
#include "libcfg/libcfg.h"

namespace fuzz {

inline void ExerciseImage()
{
    static const std::string Unpacked = WorkDir() + "/unpacked.cfg";
    void* Data = nullptr;
    uint32_t Size = 0;
    if (CfgGetData(&Data, &Size) != CFG_OK) std::abort();
    char Name[300];
    int R = CfgGetFileName(Name, sizeof Name);
    if (R != CFG_OK && R != CFG_BUFFER_SIZE) std::abort();
    R = CfgUnpackFile(Unpacked.c_str());
    if (R != CFG_OK && R != CFG_WRITE_ERROR) std::abort();
    int (*const Lists[])(CfgPortList**) = {CfgGetAnalogIn, CfgGetAnalogOut, CfgGetDigitalIn, CfgGetDigitalOut};
    for (int I = 0; I < 4; ++I) {
        CfgPortList* List = nullptr;
        if (Lists[I](&List) != CFG_OK || List == nullptr) std::abort();
        if (I < 2) {
            for (uint32_t N = 0; N < List->Count; ++N) {
                double Gain, Offset;
                if (CfgGetGainAndOffset(List->Name[N], &Gain, &Offset) != CFG_OK) std::abort();
            }
        }
        CfgFreePortList(List);
    }
}

}  // namespace fuzz
