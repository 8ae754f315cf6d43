// libtlx loading a file: the header, the (possibly compressed) sections, the
// string pool, the line and file tables; whatever loads must then answer the
// file list, every unpack and address look-ups without harm.
#include <cstdlib>
#include <string>

#include "fuzz/harness.h"
#include "libtlx/libtlx.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TLXInit(nullptr);
    fuzz::CatchChecks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static const std::string Out = fuzz::WorkDir() + "/unpacked";
    std::string Path = fuzz::WriteInput("fuzz.tlx", Data, Size);
    if (TLXLoad(Path.c_str()) == TLX_OK) {
        const void* Image = nullptr;
        uint32_t ImageSize = 0;
        TLXGetData(&Image, &ImageSize);
        TLXFileList* List = nullptr;
        int R = TLXGetFileList(&List);
        if (R != TLX_OK && R != TLX_STRUCTURE_ERROR) std::abort();
        if (List != nullptr) {
            for (uint32_t I = 0; I < List->Count && I < 64; ++I) {
                R = TLXUnpackFile(List, I, Out.c_str());
                if (R != TLX_OK && R != TLX_NO_SOURCE) std::abort();
            }
            for (uint32_t A : {0u, 1u, 5u, 17u, 0x100u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
                uint32_t Res[2];
                R = TLXFindAddr(List, A, Res);
                if (R != TLX_OK && R != TLX_ADDR_NOT_FOUND) std::abort();
                if (R == TLX_OK && Res[0] >= List->Count) std::abort();
            }
            TLXFreeFileList(List);
        }
    }
    TLXFree();
    return 0;
}
