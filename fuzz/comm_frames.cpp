// libcomm's frame logic: the bytes a controller (or anything else on the
// line) sends, through the link's decisions without a thread. The first byte
// of an input chooses how the bytes arrive (0: one at a time, else blocks of
// that size, as the receiver takes them from the link) and which replies are
// owed; the rest is the line.
#include <cstdlib>

#include "fuzz/harness.h"
#include "libcomm/linkcore.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::CatchChecks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0) return 0;
    const uint32_t Block = Data[0] ? Data[0] : 1;
    const uint8_t* P = Data + 1;
    const uint8_t* End = Data + Size;
    linkcore::LinkCore Core;
    // A read waits, a version request was given up.
    Core.Sent(0x8C, false);
    Core.EndWait();
    Core.Sent(0x98, false);
    while (P < End) {
        uint32_t Want = uint32_t(End - P) < Block ? uint32_t(End - P) : Block;
        Core.Feed(P, Want);
        P += Want;
        if (Core.Result() != linkcore::LinkCore::Outcome::None) {
            if (CommData* F = Core.TakeReply()) {
                if (F->Length != 0 && F->Data == nullptr) std::abort();
                (void)F->CRC();   // reads every payload byte
                delete F;
            }
            // The next read goes out, with a fence first when one is owed.
            Core.EndWait();
            if (Core.FenceNeeded())
                Core.Sent(uint8_t(Core.PickFence() | 0x80), true);
            else
                Core.Sent(0x98, false);
        }
        for (CommData* M : Core.TakeMessages()) {
            (void)M->CRC();
            delete M;
        }
    }
    return 0;
}
