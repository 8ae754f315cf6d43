// The 16-colour palette of the W layer, by index 1 to 16 (index 0 unused).
#pragma once

#include "wlib/window.h"

namespace wlib {
inline constexpr WColor Palette16[17] = {
    WRGB(0, 0, 0),
    WRGB(255, 0, 0), WRGB(0, 255, 0), WRGB(0, 0, 255), WRGB(128, 0, 0),
    WRGB(0, 128, 0), WRGB(0, 0, 128), WRGB(0, 0, 0), WRGB(255, 255, 255),
    WRGB(128, 128, 128), WRGB(192, 192, 192), WRGB(255, 0, 255), WRGB(128, 0, 128),
    WRGB(255, 255, 0), WRGB(128, 128, 0), WRGB(0, 255, 255), WRGB(0, 128, 128),
};
}  // namespace wlib
