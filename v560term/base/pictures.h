// Every picture of the terminal, one number a picture. The windows name their
// pictures by these numbers; the program registers them with wlib at its
// start (RegisterTerminalPictures), and a picture drawn by its window in code
// keeps its number here all the same, so that no registered picture can take
// it.
#pragma once

#include <span>
#include <string>

enum : int {
    // Bitmaps, by the numbers their windows give them.
    StatusPictureLinkCut = 100, StatusPictureLinkUp = 101,   // status bar (drawn by the status box)
    LaunchPinStrip = 103,
    ProductPicture = 104,                                     // product information (drawn by the form)
    StatusPictureCommUp = 105, StatusPictureCommCut = 106,   // status bar (drawn by the status box)
    TargetPictureTlc = 109, TargetPictureCfg = 110, TargetPictureTlx = 111,
    MakerLogoPicture = 112,                                   // product information (drawn by the form)
    LinkPictureNetCut = 113, LinkPictureSerialCut = 114, LinkPictureNetUp = 115, LinkPictureSerialUp = 116,
    LaunchPictureDiscover = 117, LaunchPictureRemote = 118,
    ProgressPictureHost = 120, ProgressPictureController = 121, ProgressPictureData = 122,
    LaunchIconVersion = 136,
    // Icons. Icons and bitmaps were numbered apart, so an icon takes 200 plus
    // its number here: the controller, the sheet on its way, the host, the
    // warning sign of the replace questions and the transfer's destination.
    IconController = 200, IconMovingData = 211, IconHost = 212, IconWarning = 215, IconDestination = 223,
    // Toolbar buttons, 16 x 16.
    ToolCopy = 300, ToolSave, ToolClear, ToolEdit, ToolYtSettings, ToolXySettings, ToolGraphHorizontal,
    ToolGraphVertical, ToolListView, ToolXyGraph, ToolToController, ToolFromController, ToolStart, ToolStop,
    ToolDebug, ToolFind, ToolUnpack, ToolFileList, ToolShowFile, ToolStackUp, ToolStackDown, ToolBuild,
    ToolRefresh, ToolLargeIcons, ToolSmallIcons, ToolList, ToolDetails, ToolFolder, ToolSendAscii,
    ToolMessagesOn, ToolMessagesOff, ToolRemove, ToolFolderUp,
};

// One row of the table: a number, what it shows, and whether the program
// registers it (false: its window draws it in code).
struct TerminalPicture {
    int Number;
    const char* What;
    bool Registered;
};
std::span<const TerminalPicture> TerminalPictureTable();

// Registers every picture of the table that the program registers; once.
void RegisterTerminalPictures();
// A PNG file of an RGB picture of w x h pixels (rows top down, 3 bytes a pixel).
std::string EncodePng(int w, int h, const std::string& rgb);
