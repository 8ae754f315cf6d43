// Frame headers, the ready-made empty frames and the controller's error texts.
#include "libcomm/frame.h"

#include "virko/crc16.h"

namespace frame {

// Encodes a payload length in whichever of two header forms can hold it, and looks up constant
// tables: empty frames by their code byte, error texts by number. Callers give BuildHeader room
// for 8 bytes and append payload and CRC at the size it returns; nothing handed out may be freed.
int BuildHeader(uint8_t* Header, uint8_t Code, uint32_t Length)
{
    Header[0] = Start;
    Header[1] = Code;
    // The short form counts 4-byte words: 8 bytes gives 2, but 5 bytes cannot be expressed, and
    // 262140 / 4 = 65535 would read as the LongForm mark.
    if (Length >= ShortLimit || Length % 4 != 0) {
        PutU16(Header + 2, LongForm);
        PutU32(Header + 4, Length);
        return 8;
    }
    PutU16(Header + 2, uint16_t(Length / 4));
    return 4;
}

namespace {

// With no payload the CRC stays at its start value, A5 A5; the last two bytes only pad the slot.
#define EMPTY(c) {Start, c, 0x00, 0x00, 0xA5, 0xA5, 0x00, 0x00}
constexpr uint8_t Empty[19][8] = {
    EMPTY(0x00), EMPTY(0x80), EMPTY(0x01), EMPTY(0x81), EMPTY(0x82), EMPTY(0x83), EMPTY(0x84),
    EMPTY(0x05), EMPTY(0x85), EMPTY(0x86), EMPTY(0x09), EMPTY(0x41), EMPTY(0xC1), EMPTY(0x07),
    EMPTY(0x0B), EMPTY(0x0C), EMPTY(0x0E), EMPTY(0x14), EMPTY(0x15),
};
#undef EMPTY

// Entry 0 is a placeholder, so a code indexes its text directly.
constexpr const char* ErrorTexts[33] = {
    nullptr,
    "Illegal command if IP running", "No space left in FlashRom", "Invalid TLX version",
    "Invalid TLX CPU", "Errors in TLX data", "IP couldn't be stopped", "No TLX program present",
    "Command not supported", "Unknown command", "Command with invalid checksum",
    "No HW configuration loaded", "Command with invalid data", "OS is too big",
    "TLX data doesn't fit in FlashRom", "CFG data doesn't fit in FlashRom", "TLX not enough RAM",
    "Invalid password", "Unable to update password", "General error with config data",
    "Wrong config data version", "TLX file has no sources", "Named port is unknown or invalid",
    "Generic out of memory condition", "Given slot is empty", "Monitor is already active",
    "Serial port is in use", "Invalid file name", "Cannot write to ROM", "File not found",
    "Error reading from ROM", "File system needs flush", "File or device is busy",
};

} // namespace

const uint8_t* EmptyFrame(uint8_t Code)
{
    for (const auto& slot : Empty)
        if (slot[1] == Code)
            return slot;
    return nullptr;
}

const char* ControllerErrorText(uint32_t Code)
{
    return Code >= 1 && Code <= 32 ? ErrorTexts[Code] : nullptr;
}

} // namespace frame
