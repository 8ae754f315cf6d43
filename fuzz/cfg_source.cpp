// libcfg on a source: the scanner and the parser of the configuration
// language under both rule sets (classic and next generation); a source that
// compiles gives an image that answers every query.
#include <cstdlib>
#include <string>

#include "fuzz/cfg_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CfgInit(nullptr);
    fuzz::CatchChecks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    std::string Path = fuzz::WriteInput("fuzz.cfg", Data, Size);
    for (int NextGen : {0, 1}) {
        CfgNextGen(NextGen);
        CfgErrorDesc Error;
        int R = CfgLoad(Path.c_str(), &Error);
        if (R == CFG_OK) {
            fuzz::ExerciseImage();
        } else if (R != CFG_COMPILE_ERROR || Error.Text[0] == '\0') {
            std::abort();
        }
        CfgFree();
    }
    return 0;
}
