// Colours of single controls: the text colour of a caption (labels, option
// buttons, check boxes) and the fill colour of a box that shows a colour.
#pragma once

#include "wlib/window.h"

namespace wlib {
void SetCaptionColor(WWindow& window, WColor c);
WColor GetCaptionColor(const WWindow& window);
void SetFillColor(WWindow& window, WColor c);
WColor GetFillColor(const WWindow& window);
}  // namespace wlib
