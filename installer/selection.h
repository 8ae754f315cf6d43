// The choices of an installation medium: one selection file per subfolder of
// the installer's folder.
#pragma once

#include <array>
#include <functional>
#include <string>

class WWindow;

// The name of the file that describes a choice.
inline constexpr const char* SelectionFile = "quorvant.sel";

// What one language's section of a selection file says.
struct LanguageRecord {
    std::string Command;       // program or document, relative to the entry's folder or absolute
    std::string Params;        // its parameters
    std::string Selection;     // the text shown for the choice
    std::string Description;   // shown while the pointer is over the choice
    bool Close = false;        // the installer ends after a successful start
};

struct Selection {
    std::string Dir;   // the installer's folder followed by the subfolder's name
    LanguageRecord German;
    LanguageRecord English;
    unsigned char Highlight = 0;   // the pointer is over the choice
    WWindow* Frame = nullptr;      // the control that shows the choice
};

// The main form keeps ten entries and fills at most nine.
inline constexpr int SelectionSlots = 10;
inline constexpr int SelectionsUsed = 9;
using SelectionList = std::array<Selection, SelectionSlots>;

class ProfileFile;

// Fills a record from one section: Command, Params, Selection, Description, Close.
void ReadSelection(LanguageRecord& record, const char* section, const ProfileFile& file);

// True for the Close values that close the installer ("YES", "TRUE", any case).
bool CloseValue(const std::string& value);

// Fills entries from the subfolders of dir (ending with '/'), taken in byte
// order of their names, until nine are accepted; returns their number.
// error receives the texts of the boxes the installer shows.
int ScanSelections(const std::string& dir, SelectionList& entries, const std::function<void(const std::string&)>& error);
