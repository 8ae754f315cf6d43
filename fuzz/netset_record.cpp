// libnetset records: a 132-byte record from a controller is read or refused;
// a record that was read packs again, and that packed form reads back and
// packs to the same bytes.
#include <cstdlib>
#include <cstring>

#include "fuzz/harness.h"
#include "libnetset/libnetset.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NetCfgInit(nullptr);
    fuzz::CatchChecks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    uint8_t Record[NC_BUFFER_SIZE] = {};
    std::memcpy(Record, Data, Size < sizeof Record ? Size : sizeof Record);
    NetCfgData D;
    std::memset(&D, 0xA5, sizeof D);
    int R = NetCfgUnpack(Record, &D);
    if (R == NETCFG_OK) {
        uint8_t Packed[NC_BUFFER_SIZE];
        if (NetCfgPack(&D, Packed) != NETCFG_OK) std::abort();
        NetCfgData Back;
        std::memset(&Back, 0x5A, sizeof Back);
        if (NetCfgUnpack(Packed, &Back) != NETCFG_OK) std::abort();
        uint8_t Again[NC_BUFFER_SIZE];
        if (NetCfgPack(&Back, Again) != NETCFG_OK) std::abort();
        if (std::memcmp(Packed, Again, sizeof Packed) != 0) std::abort();
    } else if (R != NETCFG_WRONG_VERSION && R != NETCFG_NOT_NCFG) {
        std::abort();
    }
    return 0;
}
