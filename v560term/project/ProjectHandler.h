// The current project and the recent projects of the terminal, stored in the
// ini section "ProjectHistory" and shown in File/Load Recent.
#pragma once

#include "v560term/project/ProjectSingle.h"

class WMenu;
class Settings;

class ProjectHandler : public WObject {
public:
    static constexpr int FirstRecentId = 2000;   // item i of Load Recent has id FirstRecentId + i

    explicit ProjectHandler(Settings* settings, int maximum = 15);
    ~ProjectHandler() override;   // stores the list, takes the items off the menu

    // The Load Recent popup of the main menu, by its path ("File/Load Recent");
    // its items come before what the popup already holds. Their clicks are
    // taken from the menu's click event (OnRecentCommand).
    void SetMenu(WMenu* menu, const WString& popupPath);
    ProjectSingle* GetProject() const { return Current; }
    void GetTarget(WFilePath& path, int kind, bool absolute) const { Current->GetTarget(path, kind, absolute); }
    void ClearTarget(int kind) { Current->ClearTarget(kind); }

    bool OpenFile(const WFilePath& file, int kind);
    bool OpenHistoryEntry(int index);
    bool AddCurrentToHistory(bool refresh);
    void RemoveInvalid();                // File/Load Recent/Remove Invalid
    bool OnRecentCommand(int id);        // true when id was a recent item (then it is opened)

    int GetCount() const { return Count; }
    const ProjectSingle* GetEntry(int index) const;
    // " &1  /p/main": the number as accelerator for the first nine.
    static WString ItemText(int index, const WString& projectName);

private:
    void LoadHistory();
    void SaveHistory();
    int FindInHistory(const WString& base) const;
    bool MoveToHead(int index);
    bool AskKeepProject(const WFilePath& file);
    void SetTargetsForFile(const WString& base, const WString& opened = WString());
    void RefreshMenu();
    ProjectSingle* NewEntry(const ProjectSingle* from) const;

    Settings* Setup;
    ProjectSingle* Current;
    ProjectSingle* Head = nullptr;
    bool Changed = false;
    int Count = 0;
    int Maximum;
    WMenu* Menu = nullptr;
    WString MenuPath;
    int Shown = 0;
};
