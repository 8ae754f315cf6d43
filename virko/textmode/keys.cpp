#include "virko/textmode/keys.h"

namespace tmode {

namespace {

struct VKCode {
    uint8_t VK;
    uint16_t Code;
};

// Keys without a character, by virtual-key code, in four tables.
const VKCode AltTable[] = {
    {0x09, 421}, {0x1B, 257}, {0x20, 258}, {0x21, 409}, {0x22, 417}, {0x23, 415}, {0x24, 407},
    {0x25, 411}, {0x26, 408}, {0x27, 413}, {0x28, 416}, {0x2D, 418}, {0x2E, 419}, {0x30, 385},
    {0x31, 376}, {0x32, 377}, {0x33, 378}, {0x34, 379}, {0x35, 380}, {0x36, 381}, {0x37, 382},
    {0x38, 383}, {0x39, 384}, {0x41, 286}, {0x42, 304}, {0x43, 302}, {0x44, 288}, {0x45, 274},
    {0x46, 289}, {0x47, 290}, {0x48, 291}, {0x49, 279}, {0x4A, 292}, {0x4B, 293}, {0x4C, 294},
    {0x4D, 306}, {0x4E, 305}, {0x4F, 280}, {0x50, 281}, {0x51, 272}, {0x52, 275}, {0x53, 287},
    {0x54, 276}, {0x55, 278}, {0x56, 303}, {0x57, 273}, {0x58, 301}, {0x59, 277}, {0x5A, 300},
    {0x70, 360}, {0x71, 361}, {0x72, 362}, {0x73, 363}, {0x74, 364}, {0x75, 365}, {0x76, 366},
    {0x77, 367}, {0x78, 368}, {0x79, 369}, {0x7A, 395}, {0x7B, 396},
};
const VKCode CtrlTable[] = {
    {0x09, 404}, {0x21, 388}, {0x22, 374}, {0x23, 373}, {0x24, 375}, {0x25, 371}, {0x26, 397},
    {0x27, 372}, {0x28, 401}, {0x2D, 260}, {0x2E, 262}, {0x70, 350}, {0x71, 351}, {0x72, 352},
    {0x73, 353}, {0x74, 354}, {0x75, 355}, {0x76, 356}, {0x77, 357}, {0x78, 358}, {0x79, 359},
    {0x7A, 393}, {0x7B, 394},
};
const VKCode ShiftTable[] = {
    {0x09, 271}, {0x2C, 261}, {0x2D, 263}, {0x6F, 340}, {0x70, 341}, {0x71, 342}, {0x72, 343},
    {0x73, 344}, {0x74, 345}, {0x75, 346}, {0x76, 347}, {0x77, 348}, {0x78, 349}, {0x79, 391},
    {0x7A, 392},
};
const VKCode PlainTable[] = {
    {0x09, 9}, {0x21, 329}, {0x22, 337}, {0x23, 335}, {0x24, 327}, {0x25, 331}, {0x26, 328},
    {0x27, 333}, {0x28, 336}, {0x2D, 338}, {0x2E, 339}, {0x70, 315}, {0x71, 316}, {0x72, 317},
    {0x73, 318}, {0x74, 319}, {0x75, 320}, {0x76, 321}, {0x77, 322}, {0x78, 323}, {0x79, 324},
    {0x7A, 389}, {0x7B, 390},
};

template <size_t N> uint16_t Lookup(const VKCode (&Table)[N], uint8_t VK)
{
    for (const VKCode& e : Table)
        if (e.VK == VK)
            return e.Code;
    return 0;
}

// Raw key code -> framework code; the keys first, the control characters
// after them, so that the reverse lookup finds the key.
const uint16_t Translation[][2] = {
    {27, 513}, {315, 514}, {324, 515}, {329, 528}, {337, 529}, {388, 530}, {374, 531},
    {328, 532}, {336, 533}, {331, 534}, {333, 535}, {397, 536}, {401, 537}, {371, 538},
    {372, 539}, {338, 540}, {339, 541}, {327, 542}, {335, 543}, {260, 544}, {262, 545},
    {375, 546}, {373, 547}, {319, 560}, {362, 561}, {317, 562}, {354, 563}, {301, 564},
    {316, 565},
    {18, 528}, {3, 529}, {5, 532}, {24, 533}, {19, 534}, {4, 535}, {22, 540}, {7, 541},
    {23, 536}, {26, 537}, {1, 538}, {6, 539},
};

const uint16_t CP437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
const uint16_t CP437Low[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Virtual-key code of a character typed with Alt: letters and digits as
// the console names them, a few keys with characters of their own.
uint8_t CharVK(uint8_t C)
{
    if (C >= 'a' && C <= 'z')
        return static_cast<uint8_t>(C - 'a' + 'A');
    if ((C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9'))
        return C;
    switch (C) {
    case ' ': return 0x20;
    case 9: return 0x09;
    case 27: return 0x1B;
    case 13: return 0x0D;
    case 8: case 0x7F: return 0x08;
    default: return 0;
    }
}

// Key of an xterm "~" sequence number.
uint8_t TildeVK(unsigned N)
{
    switch (N) {
    case 1: case 7: return 0x24;   // Home
    case 4: case 8: return 0x23;   // End
    case 2: return 0x2D;           // Insert
    case 3: return 0x2E;           // Delete
    case 5: return 0x21;           // PgUp
    case 6: return 0x22;           // PgDn
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(0x70 + N - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(0x75 + N - 17);
    case 23: return 0x7A;
    case 24: return 0x7B;
    default: return 0;
    }
}

// Key of the final letter of a CSI or SS3 sequence.
uint8_t LetterVK(uint8_t C)
{
    switch (C) {
    case 'A': return 0x26;
    case 'B': return 0x28;
    case 'C': return 0x27;
    case 'D': return 0x25;
    case 'H': return 0x24;
    case 'F': return 0x23;
    case 'P': return 0x70;
    case 'Q': return 0x71;
    case 'R': return 0x72;
    case 'S': return 0x73;
    default: return 0;
    }
}

// Modifiers of an xterm modifier parameter (1 + Shift 1, Alt 2, Ctrl 4).
uint8_t ParamMods(unsigned P)
{
    if (P < 2)
        return 0;
    unsigned m = P - 1;
    uint8_t r = 0;
    if (m & 1) r |= kmShift;
    if (m & 2) r |= kmAlt;
    if (m & 4) r |= kmCtrl;
    return r;
}

// A CSI (ESC [) or SS3 (ESC O) sequence starting at Buf[0] == ESC.
size_t DecodeSequence(const uint8_t* Buf, size_t Len, bool Final, KeyEvent& Ev)
{
    bool ss3 = Buf[1] == 'O';
    unsigned params[4] = {0, 0, 0, 0};
    int np = 0;
    bool any = false;
    for (size_t i = 2; i < Len; i++) {
        uint8_t c = Buf[i];
        if (c >= '0' && c <= '9') {
            if (np < 4 && params[np] < 10000)
                params[np] = params[np] * 10 + (c - '0');
            any = true;
            continue;
        }
        if (c == ';') {
            if (np < 4)
                np++;
            continue;
        }
        if (c >= 0x40 && c <= 0x7E) {
            unsigned count = static_cast<unsigned>(np) + (any || np ? 1 : 0);
            Ev = KeyEvent();
            if (c == '~') {
                Ev.VK = TildeVK(params[0]);
                if (count >= 2)
                    Ev.Mods = ParamMods(params[1]);
            } else if (c == 'Z' && !ss3) {
                Ev.VK = 0x09;
                Ev.Char = 9;
                Ev.Mods = kmShift;
            } else {
                Ev.VK = LetterVK(c);
                if (count >= 2)
                    Ev.Mods = ParamMods(params[1]);
                else if (count == 1 && ss3)
                    Ev.Mods = ParamMods(params[0]);
            }
            return i + 1;
        }
        if (c < 0x20 || c >= 0x7F || (ss3 && i > 5)) {
            // Not a sequence after all: drop the introducer.
            Ev = KeyEvent();
            return i;
        }
    }
    if (!Final)
        return 0;
    Ev = KeyEvent();
    return Len;
}

size_t DecodeUTF8(const uint8_t* Buf, size_t Len, bool Final, KeyEvent& Ev)
{
    uint8_t c = Buf[0];
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    Ev = KeyEvent();
    if (n == 1)
        return 1;   // a stray continuation byte
    if (Len < n) {
        for (size_t i = 1; i < Len; i++)
            if ((Buf[i] & 0xC0) != 0x80)
                return i;
        return Final ? Len : 0;
    }
    uint32_t cp = c & (0x7F >> n);
    for (size_t i = 1; i < n; i++) {
        if ((Buf[i] & 0xC0) != 0x80)
            return i;
        cp = (cp << 6) | (Buf[i] & 0x3F);
    }
    Ev.Char = UnicodeToCP437(cp);
    return n;
}

} // namespace

uint8_t UnicodeToCP437(uint32_t CodePoint)
{
    if (CodePoint >= 0x20 && CodePoint < 0x7F)
        return static_cast<uint8_t>(CodePoint);
    for (int i = 0; i < 128; i++)
        if (CP437High[i] == CodePoint)
            return static_cast<uint8_t>(0x80 + i);
    return 0;
}

uint32_t CP437ToUnicode(uint8_t C)
{
    if (C < 0x20)
        return CP437Low[C];
    if (C == 0x7F)
        return 0x2302;
    if (C < 0x80)
        return C;
    return CP437High[C - 0x80];
}

size_t DecodeKey(const uint8_t* Buf, size_t Len, bool Final, KeyEvent& Ev)
{
    Ev = KeyEvent();
    if (Len == 0)
        return 0;
    uint8_t c = Buf[0];
    if (c == 0x1B) {
        if (Len == 1)
            return Final ? (Ev.VK = 0x1B, Ev.Char = 27, 1) : 0;
        if (Buf[1] == '[' || Buf[1] == 'O') {
            if (Len == 2 && Final) {
                Ev.VK = CharVK(Buf[1]);
                Ev.Char = Buf[1];
                Ev.Mods = kmAlt;
                return 2;
            }
            return DecodeSequence(Buf, Len, Final, Ev);
        }
        if (Buf[1] == 0x1B && Len >= 3 && (Buf[2] == '[' || Buf[2] == 'O')) {
            // ESC before a sequence: the key with Alt.
            size_t n = DecodeSequence(Buf + 1, Len - 1, Final, Ev);
            if (n == 0)
                return 0;
            Ev.Mods |= kmAlt;
            return n + 1;
        }
        if (Buf[1] == 0x1B && Len == 2 && !Final)
            return 0;
        // ESC and a character: that character with (left) Alt.
        KeyEvent inner;
        size_t n = DecodeKey(Buf + 1, Len - 1, Final, inner);
        if (n == 0)
            return 0;
        Ev = inner;
        if (Ev.VK == 0)
            Ev.VK = CharVK(Ev.Char);
        Ev.Mods |= kmAlt;
        return n + 1;
    }
    if (c >= 0x80)
        return DecodeUTF8(Buf, Len, Final, Ev);
    if (c == 0x7F) {
        Ev.VK = 0x08;
        Ev.Char = 8;
        return 1;
    }
    if (c == 0x09) {
        Ev.VK = 0x09;
        Ev.Char = 9;
        return 1;
    }
    if (c < 0x20) {
        Ev.Char = c;
        if (c >= 1 && c <= 26 && c != 8 && c != 13) {
            Ev.VK = static_cast<uint8_t>('A' + c - 1);
            Ev.Mods = kmCtrl;
        } else {
            Ev.VK = CharVK(c);
        }
        return 1;
    }
    Ev.Char = c;
    Ev.VK = CharVK(c);
    if (c >= 'A' && c <= 'Z')
        Ev.Mods = kmShift;
    return 1;
}

uint16_t KeyEventCode(const KeyEvent& Ev)
{
    uint8_t vk = Ev.VK;
    bool special = (vk >= 0x70 && vk <= 0x7B) || (vk >= 0x21 && vk <= 0x28) || vk == 0x09 || vk == 0x2D ||
                   vk == 0x2E;
    if ((Ev.Mods & kmAlt) || special) {
        if (vk > 127)
            return 0;
        if (Ev.Mods & kmAlt)
            return Lookup(AltTable, vk);
        if (Ev.Mods & kmCtrl)
            return Lookup(CtrlTable, vk);
        if (Ev.Mods & kmShift)
            return Lookup(ShiftTable, vk);
        return Lookup(PlainTable, vk);
    }
    return Ev.Char;
}

uint16_t TranslateKey(uint16_t Code)
{
    for (const auto& p : Translation)
        if (p[0] == Code)
            return p[1];
    return Code;
}

uint16_t MapToKey(uint16_t Code)
{
    for (const auto& p : Translation)
        if (p[1] == Code)
            return p[0];
    return Code;
}

std::vector<uint16_t> DecodeKeyBytes(const uint8_t* Bytes, size_t Len)
{
    std::vector<uint16_t> out;
    size_t pos = 0;
    while (pos < Len) {
        KeyEvent ev;
        size_t n = DecodeKey(Bytes + pos, Len - pos, true, ev);
        if (n == 0)
            n = 1;
        pos += n;
        uint16_t code = KeyEventCode(ev);
        if (code != 0)
            out.push_back(TranslateKey(code));
    }
    return out;
}

} // namespace tmode
