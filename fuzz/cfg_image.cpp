// libcfg on an image, as read from a controller: adopted or refused with a
// result code; an adopted image answers every query.
#include <cstdlib>

#include "fuzz/cfg_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CfgInit(nullptr);
    fuzz::CatchChecks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    int R = CfgSetData(Data, uint32_t(Size));
    if (R == CFG_OK)
        fuzz::ExerciseImage();
    else if (R != CFG_NOT_IMAGE && R != CFG_WRONG_VERSION)
        std::abort();
    CfgFree();
    return 0;
}
