// The installer's pictures, drawn at run time: the background (103) and the
// faces of the German (100), English (101) and exit (102) buttons.
#pragma once

#include "wlib/canvas.h"

enum : int { PictGerman = 100, PictEnglish = 101, PictExit = 102, PictBackground = 103 };

WBitmap MakeBackground(int w, int h);
// A face of w x h; a pressed face shows the chosen language.
WBitmap MakeButtonFace(int picture, int w, int h, bool pressed);
