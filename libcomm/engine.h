// The request engine that every command is built from: send a frame, wait
// for the reply by one of two rules, check its code, report progress.
#pragma once

#include "libcomm/CommState.h"
#include "libcomm/linkcore.h"

#include <cstdint>


namespace engine {

uint32_t SendFrame(uint8_t Code, const void* Payload, uint32_t Length);
// The same for a payload in two pieces (a name field and file data), sent
// without first copying them together.
uint32_t SendFrame2(uint8_t Code, const void* Head, uint32_t HeadLength, const void* Tail,
                    uint32_t TailLength);
// An empty request from the ready-made frames, with its whole exchange.
uint32_t SimpleRequest(uint8_t Code);
// 6 no frame, 8 error reply (code kept), 7 other code, else 0.
uint32_t CheckReply(const CommData* Frame, uint8_t Expected);
uint32_t CheckReplyAndFree(CommData* Frame, uint8_t Expected);
void TransferSendOn();
void TransferReceiveOn();
void TransferEnd();
// Reply: within the reply time-out. Long: the long wait with the budget.
// Write: the long wait, its budget counted from when the line has carried
// the request (a serial driver takes the bytes long before they are out).
enum class Wait { Reply, Long, Write };
enum Progress { NoProgress = 0, SendProgress = 1, ReceiveProgress = 2 };

// One whole request with payload: a fence first when one is needed,
// progress on, send, wait, check the reply code. On success with Reply given the
// reply frame is handed over (caller deletes it); progress ends either way.
uint32_t Request(uint8_t Code, const void* Payload, uint32_t Length, int ProgressKind, Wait Rule,
                 uint32_t Budget, CommData** Reply = nullptr);
// Request with a payload in two pieces.
uint32_t Request2(uint8_t Code, const void* Head, uint32_t HeadLength, const void* Tail,
                  uint32_t TailLength, int ProgressKind, Wait Rule, uint32_t Budget);

} // namespace engine
