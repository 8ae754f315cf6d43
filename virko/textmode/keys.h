// Key codes of the text-mode framework and the decoder that turns the bytes a
// terminal sends into them.  Everything here is a pure function of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tmode {

// The framework's own key codes.
inline constexpr uint16_t kbNoKey = 0;
inline constexpr uint16_t vkEsc = 513;
inline constexpr uint16_t vkF1 = 514;
inline constexpr uint16_t vkF10 = 515;
inline constexpr uint16_t vkPgUp = 528;
inline constexpr uint16_t vkPgDn = 529;
inline constexpr uint16_t vkCtrlPgUp = 530;
inline constexpr uint16_t vkCtrlPgDn = 531;
inline constexpr uint16_t vkUp = 532;
inline constexpr uint16_t vkDown = 533;
inline constexpr uint16_t vkLeft = 534;
inline constexpr uint16_t vkRight = 535;
inline constexpr uint16_t vkCtrlUp = 536;
inline constexpr uint16_t vkCtrlDown = 537;
inline constexpr uint16_t vkCtrlLeft = 538;
inline constexpr uint16_t vkCtrlRight = 539;
inline constexpr uint16_t vkIns = 540;
inline constexpr uint16_t vkDel = 541;
inline constexpr uint16_t vkHome = 542;
inline constexpr uint16_t vkEnd = 543;
inline constexpr uint16_t vkCtrlIns = 544;
inline constexpr uint16_t vkCtrlDel = 545;
inline constexpr uint16_t vkCtrlHome = 546;
inline constexpr uint16_t vkCtrlEnd = 547;
inline constexpr uint16_t vkF5 = 560;
inline constexpr uint16_t vkAltF3 = 561;
inline constexpr uint16_t vkF3 = 562;
inline constexpr uint16_t vkCtrlF5 = 563;
inline constexpr uint16_t vkAltX = 564;
inline constexpr uint16_t vkF2 = 565;
inline constexpr uint16_t kbEnter = 13;
inline constexpr uint16_t kbAltI = 279;
inline constexpr uint16_t kbAltR = 275;
inline constexpr uint16_t kbAltD = 288;
inline constexpr uint16_t kbAltG = 290;
inline constexpr uint16_t kbAltO = 280;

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
