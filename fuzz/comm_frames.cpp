// libcomm's frame receiver: the bytes a controller (or anything else on the
// line) sends, through the frame machine without a thread. The first byte of
// an input chooses how payload bytes arrive (0: one at a time, else blocks of
// that size, as the receiver takes them from the link); the rest is the line.
#include <cstdlib>

#include "fuzz/harness.h"
#include "libcomm/receiver.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::CatchChecks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0) return 0;
    const uint32_t Block = Data[0];
    const uint8_t* P = Data + 1;
    const uint8_t* End = Data + Size;
    PollTask Rx;
    while (P < End) {
        if (Block != 0 && Rx.InPayload()) {
            uint32_t Want = uint32_t(End - P) < Block ? uint32_t(End - P) : Block;
            uint32_t Took = Rx.FeedPayload(P, Want);
            if (Took == 0 || Took > Want) std::abort();
            P += Took;
        } else {
            Rx.Feed(*P++);
        }
        // Replies are taken as they come, as the command side does.
        bool Got = false;
        while (CommData* F = Rx.TakeReply(0, Got)) {
            if (F->Length != 0 && F->Data == nullptr) std::abort();
            (void)F->CRC();   // reads every payload byte
            delete F;
        }
    }
    return 0;
}
