// The terminal's pictures, registered with wlib by number at the start.
#pragma once

#include <string>

// Registers the progress window's three pictures.
void RegisterTerminalPictures();
// A PNG file of an RGB picture of w x h pixels (rows top down, 3 bytes a pixel).
std::string EncodePng(int w, int h, const std::string& rgb);

// The launch pad's pictures by number: the pin strip, the kind pictures of
// the target boxes, the transport pictures and the decorations.
enum : int {
    LaunchPinStrip = 103, TargetPictureTlc = 109, TargetPictureCfg = 110, TargetPictureTlx = 111,
    LinkPictureNetCut = 113, LinkPictureSerialCut = 114, LinkPictureNetUp = 115, LinkPictureSerialUp = 116,
    LaunchPictureDiscover = 117, LaunchPictureRemote = 118, LaunchIconVersion = 136,
};
void RegisterLaunchPadPictures();
