// The folder browser the terminal's pages use: the chosen folder comes back
// with a trailing '/'. One initial folder is shared by every browser: each
// new browser forgets it, and its user sets it after construction.
#pragma once

#include "wlib/WFilePath.h"

class WWindow;

class BBrowseFolder : public WObject {
public:
    BBrowseFolder();
    ~BBrowseFolder() override = default;
    void SetTitle(const WString& text) { Title = text; }
    static void SetInitialFolder(const WString& folder);
    static const WString& GetInitialFolder();
    WFilePath GetFolder() const { return Folder; }
    // True when a folder was chosen; after a cancel the folder is empty.
    bool Browse(WWindow* owner);

private:
    WFilePath Folder;
    WFilePath Root;   // none: the browser starts at the top
    WString Title;
    int Flags = 1;    // folders of the file system only
};
