// The terminal's one file dialog: every place that lets the user pick a file
// on this computer runs one of these in one of three modes and reads the
// chosen path and whether that file exists.
#pragma once

#include "wlib/bars.h"

// One file kind of the dialog's type list: the text shown and its wildcard
// pattern(s), several joined with ';'.
struct FileFilter {
    const char* Text;
    const char* Pattern;
};

// The file kinds the terminal knows; callers take the rows they offer. A list
// handed to the dialog ends with a pair of null texts.
inline constexpr FileFilter FileTypeFilters[] = {
    {"Text File (*.txt)", "*.txt"},
    {"Data File (*.dat)", "*.dat"},
    {"Talix Include File (*.tli)", "*.tli"},
    {"Talix Main File (*.tlc)", "*.tlc"},
    {"Talix Executable (*.tlx)", "*.tlx"},
    {"Talix Configuration (*.cfg)", "*.cfg"},
    {"Talix Persistent Data (*.tld)", "*.tld"},
    {"Talix Operating System (*.bin)", "*.bin"},
    {"Terminal Settings (*.ini)", "*.ini"},
    {"Bitmap (*.bmp)", "*.bmp"},
    {"All Files (*.*)", "*.*"},
};
enum : int {
    FilterText = 0, FilterData, FilterInclude, FilterMain, FilterExecutable, FilterConfig, FilterPersistent,
    FilterOS, FilterSettings, FilterBitmap, FilterAll
};
inline constexpr FileFilter FileFilterEnd = {nullptr, nullptr};

class FLDLG2 : public WFileDialog {
public:
    // filters: ends with the null pair; the first entry is preselected and
    // gives the extension a typed name without one receives. initialPath: the
    // folder to start in and the name to preselect. title: "" keeps the
    // dialog's own.
    FLDLG2(const FileFilter* filters, const WString& initialPath, const WString& title);

    // The file must exist.
    bool Open();
    // Any name; asks before an existing file is overwritten. After a cancel,
    // path is the initial path.
    bool SaveAs();
    // Any name, no overwrite question; the default button reads "Create".
    bool Create();

    bool chosen = false;
    bool exists = false;
    WString path;
    // The first filter's pattern without its first character; empty when
    // that is no usable extension ("*.*" would give ".*").
    WString defaultExtension;

private:
    bool Run(Mode mode);
};
