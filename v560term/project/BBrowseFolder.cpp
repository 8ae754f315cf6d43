/*
 * Runs the folder dialog from a start folder held in one static, so construct, SetInitialFolder
 * and Browse must follow in that order.
 */
#include "v560term/project/BBrowseFolder.h"

#include "wlib/bars.h"

namespace {
WString& SharedInitialFolder()
{
    static WString folder;
    return folder;
}
}  // namespace

BBrowseFolder::BBrowseFolder() { SharedInitialFolder() = WString(); }

void BBrowseFolder::SetInitialFolder(const WString& folder) { SharedInitialFolder() = folder; }

const WString& BBrowseFolder::GetInitialFolder() { return SharedInitialFolder(); }

bool BBrowseFolder::Browse(WWindow* owner)
{
    WFolderDialog d;
    d.Title = Title;
    // The browser selects a folder by its name without the trailing '/'
    // (the root stays "/").
    WString start = SharedInitialFolder();
    // "/data/p//" becomes "/data/p"; the length test also keeps an empty start from being indexed.
    while (start.GetLength() > 1 && start[start.GetLength() - 1] == '/')
        start = start.Substring(0, start.GetLength() - 1);
    d.InitialPath = start;
    // Cleared before the dialog runs, so a cancel cannot leave an earlier choice.
    Folder = WFilePath();
    if (!d.Run(owner) || d.GetPath().IsEmpty()) return false;
    WString chosen = d.GetPath();
    // The path is not empty here, so the index is valid.
    if (chosen[chosen.GetLength() - 1] != '/') chosen += "/";
    Folder = WFilePath(chosen);
    return true;
}
