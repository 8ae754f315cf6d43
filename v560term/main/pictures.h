// The terminal's pictures, registered with wlib by number at the start.
#pragma once

#include <string>

// Registers the progress window's three pictures.
void RegisterTerminalPictures();
// A PNG file of an RGB picture of w x h pixels (rows top down, 3 bytes a pixel).
std::string EncodePng(int w, int h, const std::string& rgb);
