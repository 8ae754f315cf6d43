// The Build page: the open project's main source and the include files found
// by scanning the sources, the status line with their number and size, the
// compile with its outcome and error list, the source viewer that follows
// changes on disk, copying the project's files, the explorer and find in
// project.
#pragma once

#include <ctime>
#include <functional>
#include <memory>

#include "v560term/project/FileListView.h"
#include "v560term/main/tabpage.h"
#include "wlib/WImageList.h"
#include "wlib/WSplitter.h"
#include "wlib/bars.h"

class FormGrep;
class JTextBox;
class ProjectSingle;

// What the page asks of the main form. Every member may be empty: the page
// then does the nearest thing on its own (see each).
struct BuildPageHost {
    // Starts the editor at the line (not waiting); false when it could not
    // (empty: false).
    std::function<bool(const WString& path, int line)> EditFile;
    // The build commands of the menu and the launch pad's compile button.
    std::function<void(bool on)> EnableBuildCommands;
    // Opens a file as the project's target of its kind (2: the executable,
    // shown on the Exec page; 1: a main source, which becomes the project).
    std::function<void(const WString& path, int kind)> OpenProjectFile;
    // The missing-file dialog: -1 Cancel, 0 the folder goes to the project's
    // paths, 1 to the standard include folders, 2 a new file; path may
    // change (empty: -1).
    std::function<int(WString& path)> MissingFileDialog;
    std::function<void(const WString& folder)> AddIncludeFolder;
    std::function<void(const WString& path)> CreateIncludeFile;
    // The project paths panel; the page rescans afterwards when the
    // project's paths changed (empty: nothing opens).
    std::function<void(ProjectSingle* project)> PathPanel;
    // The replace question for a copy ("This folder already contains a file
    // named %s"): 1 Replace, 2 Replace All, 0 Cancel
    // (empty: a Yes/No box with the same text, Yes replacing, No cancelling).
    std::function<int(const WString& fileName)> AskReplaceFile;
    std::function<bool()> IsSkipStdInc;
};

// One row of the error list.
struct ErrorListItem {
    WString File;
    int Line = 0;
    int Column = -1;
};

class TabFormBuilder : public TabPage {
public:
    static constexpr int MaxSourceRows = 10000;
    enum : int { IdDropDownBar = 103, IdErrorList = 104, IdStatus = 105, IdViewer = 106, IdDropDownBtn = 107,
                 IdCaption = 108, IdSplitter = 109 };
    TabFormBuilder();
    ~TabFormBuilder() override;

    void SetHost(BuildPageHost host) { Host = std::move(host); }
    void SetProject(ProjectSingle* project);
    ProjectSingle* GetProject() const { return Project; }

    // ---- sources
    void ScanSources();
    void SetViewMode(int mode);
    void SortList(int key);
    void UpdateStatus();
    void EnableBuild(bool on);
    bool IsBuildEnabled() const { return BuildEnabled; }
    // time: the newest modification time of the listed files; false when one is missing.
    bool GetNewestSourceTime(time_t& time) const;
    // 0 project folder, 1 another project path or include folder, 2 read-only, 3 not found.
    int FindProjectFile(WString& path) const;
    bool HandleMissingFile(WString& path);
    void UpdatePathBar();
    void RequestPathDropDown();

    // ---- compile
    // target 0 the executable, 1 the assembler listing, 2 the code listing.
    bool compile(int target);
    void MakeMakefile();
    bool ParseMessages(const WVector<WString>& blocks);
    void ClearErrorList();
    void ShowErrorList();
    bool IsErrorListShown() const { return ErrorListShown; }
    const WVector<ErrorListItem>& GetErrorItems() const { return ErrorItems; }
    void OnErrorClick(int row);
    void OnErrorDoubleClick(int row);

    // ---- viewer and tools
    // True when the file could not be shown.
    bool ShowFile(const WString& path, int line, int column, bool quiet);
    void CheckViewedFile();
    void SetMessageFont(const WString& font);
    bool EditFile(const WString& path, int line);
    void EditSelected();
    void EditFromPopup();
    bool CopyFiles(bool projectPathsOnly);
    void CollectFiles(WVector<WString>& files, bool workingFolderOnly, bool projectPathsOnly) const;
    void ShowGrep();
    void OpenExplorer();
    void OnPopup(int x, int y);

    // ---- parts (tests and the main form)
    FileListView* GetFileList() const { return FileList.get(); }
    WListView* GetErrorList() const { return lv_1; }
    JTextBox* GetViewer() const { return jtb_1; }
    WLabel* GetStatusLabel() const { return label_1; }
    WLabel* GetCaptionLabel() const { return label_jtb; }
    WLabel* GetPathBar() const { return dropDownBar; }
    WSplitter* GetSplitter() const { return hsplit_1; }
    FormGrep* GetGrep() const { return Grep.get(); }

    // The view mode, the last make's status and error list, the viewer with
    // its marked line, the splitter and an open "Find in Project" window.
    std::unique_ptr<PageState> HandOver() override;
    void TakeOver(PageState& state) override;

protected:
    void CreateControls() override;
    void BindPageEvents() override;

private:
    void AddSourceFile(const WString& name, WVector<WString>& chain);
    void ScanIncludes(const WString& path, WVector<WString>& chain);
    void LayoutPage();
    void PlaceListArea();
    void OnFileClick(const FLVEventData& d);
    void OnToolClick(int id);
    void CheckModeButton();
    WString ViewedFile() const;

    ProjectSingle* Project = nullptr;
    BuildPageHost Host;
    std::unique_ptr<FileListView> FileList;
    std::unique_ptr<FormGrep> Grep;
    std::unique_ptr<WImageList> LargeImages, SmallImages, ErrorImages;
    WVector<ErrorListItem> ErrorItems;
    bool ErrorListShown = false;
    bool BuildEnabled = false;
    bool Scanning = false;
    bool RowLimitReported = false;
    // Sources of this scan that were not read, being no regular file; told
    // in one box once the scan is done.
    WVector<WString> NotRegular;
    // The names last told: a scan that meets the same ones again (opening a
    // project scans twice, a refresh rescans) says nothing more.
    WString NotRegularTold;
    // Likewise the sources not read for their size (or that never end).
    WVector<WString> TooBig;
    WString TooBigTold;
    int LastLoad = 0;   // the viewer's result for the file ShowFile last showed
    int ViewMode = 1;
    int ListTop = 0;
    int LabelHeight = 18;

    WCommandButton* dropDownBtn = nullptr;
    WLabel* dropDownBar = nullptr;
    WLabel* label_1 = nullptr;
    WListView* lv_1 = nullptr;
    WSplitter* hsplit_1 = nullptr;
    WLabel* label_jtb = nullptr;
    JTextBox* jtb_1 = nullptr;
};
