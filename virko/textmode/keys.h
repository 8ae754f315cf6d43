// Key codes of the text-mode framework and the decoder that turns the bytes a
// terminal sends into them.  Everything here is a pure function of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tmode {

// The framework's own key codes.
enum : uint16_t {
    kbNoKey = 0,
    vkEsc = 513, vkF1 = 514, vkF10 = 515,
    vkPgUp = 528, vkPgDn = 529, vkCtrlPgUp = 530, vkCtrlPgDn = 531,
    vkUp = 532, vkDown = 533, vkLeft = 534, vkRight = 535,
    vkCtrlUp = 536, vkCtrlDown = 537, vkCtrlLeft = 538, vkCtrlRight = 539,
    vkIns = 540, vkDel = 541, vkHome = 542, vkEnd = 543,
    vkCtrlIns = 544, vkCtrlDel = 545, vkCtrlHome = 546, vkCtrlEnd = 547,
    vkF5 = 560, vkAltF3 = 561, vkF3 = 562, vkCtrlF5 = 563, vkAltX = 564, vkF2 = 565,
    kbEnter = 13, kbAltI = 279, kbAltR = 275, kbAltD = 288, kbAltG = 290, kbAltO = 280,
};

// Modifier bits of a key event.
enum : uint8_t { kmShift = 1, kmCtrl = 2, kmAlt = 4 };

// One key press as a console reports it: a virtual-key code (0 when the key
// has none), the character it produced (0 when none) and the modifiers.
struct KeyEvent {
    uint8_t VK = 0;
    uint8_t Char = 0;
    uint8_t Mods = 0;
};

// Decodes the key press at the start of Buf.  Returns the number of bytes it
// takes; 0 when Buf holds only the start of a sequence and more bytes may
// follow (with Final set, what is there is taken as it stands: a lone ESC is
// the Esc key).  Bytes that make no key are consumed with Ev.VK and Ev.Char 0.
size_t DecodeKey(const uint8_t* Buf, size_t Len, bool Final, KeyEvent& Ev);

// The raw key code of a key event (the four virtual-key tables, or the
// character); 0 for no key.
uint16_t KeyEventCode(const KeyEvent& Ev);

// The framework code of a raw key code (unchanged when it has none), and back.
uint16_t TranslateKey(uint16_t Code);
uint16_t MapToKey(uint16_t Code);

// All framework codes in Bytes (a complete input: Final decoding).
std::vector<uint16_t> DecodeKeyBytes(const uint8_t* Bytes, size_t Len);

// The code page 437 character of a Unicode code point; 0 when it has none.
uint8_t UnicodeToCP437(uint32_t CodePoint);
// The Unicode code point of a code page 437 character.
uint32_t CP437ToUnicode(uint8_t C);

} // namespace tmode
