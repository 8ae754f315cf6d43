// The bytes that show a region of screen cells on an ANSI/xterm terminal.
#pragma once

#include <cstdint>
#include <string>

#include "virko/app.h"

namespace tmode {

// The SGR colour sequence of a console attribute (foreground in the low
// nibble, background in the high nibble; bit 0 blue, 1 green, 2 red,
// 3 intensity), appended to Out.
void AppendAttr(std::string& Out, uint8_t Attr);

// Appends to Out the bytes that draw the cells of R (R.XSize per row; the
// character in the low byte, the attribute in the high byte) on a terminal of
// ScreenW x ScreenH cells: a cursor move per row, colour only where the
// attribute changes, characters of code page 437 as UTF-8.  Parts outside the
// screen are left out.  Trans, when given, replaces every character first.
void EncodeRegion(std::string& Out, const Rect& R, const uint16_t* Cells, int ScreenW, int ScreenH,
                  const uint8_t* Trans = nullptr);

// Appends the UTF-8 form of a code page 437 character.
void AppendCP437(std::string& Out, uint8_t C);

} // namespace tmode
