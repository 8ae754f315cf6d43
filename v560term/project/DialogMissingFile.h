// "File Not Found": what to do about a file that the include scan cannot
// find — search it and keep its folder for the project or as a standard
// include folder, create it, or leave it.
#pragma once

#include "wlib/WFilePath.h"
#include "wlib/window.h"

class ProjectSingle;

class __DialogMissingFile_Base : public WDialog {
public:
    __DialogMissingFile_Base();
    WCommandButton* cb_projectInclude = nullptr;
    WCommandButton* cb_standardInclude = nullptr;
    WCommandButton* cb_Create = nullptr;
    WCommandButton* cb_Cancel = nullptr;

protected:
    void CreateControls() override;
};

class DialogMissingFile : public __DialogMissingFile_Base {
public:
    // Results of the dialog.
    enum : int { StoreForProject = 0, StoreAsStandard = 1, CreateFile = 2, NothingToDo = -1 };
    DialogMissingFile();
    // Before the run: the missing file. After results 0 and 1: the file found.
    WFilePath Path;

protected:
    void BindEvents() override;

private:
    bool SearchFile();
    bool OnSearch(int result);
};

// What the Build page does about a missing include file: runs the dialog
// for missing (as the include names it, resolved or not) and carries out
// the choice — 0 adds the found file's folder to the project's search paths,
// 1 adds it to the standard include folders of the current TALIX version and
// saves the settings, 2 writes a new include file at missing's place.
// True when something changed and the sources are to be scanned again.
bool HandleMissingFile(ProjectSingle& project, const WFilePath& missing);
