// "V560 File": a folder of this computer (left) beside one file system of the
// controller (right), "sys:" or "usr:" (shown as its folders "/dat/" and
// "/www/"), with transfers both ways, delete, rename, edit and flush. It runs
// modally; its end code is 0 or the code of the link operation that ended it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "v560term/link/filetrans.h"
#include "v560term/views/fsystext.h"
#include "wlib/WImageList.h"
#include "wlib/bars.h"
#include "wlib/window.h"

class V560FSys : public WDialog {
public:
    explicit V560FSys(const WString& fileSystem);
    ~V560FSys() override;

    // Where edited copies of controller files go (the terminal's private
    // temporary folder), whether the closing flush is sent, and the editor
    // that opens a file and returns when it has ended.
    void SetTempFolder(const WString& folder) { TempFolder = folder; }
    void SetFlushOnClose(bool on) { FlushOnClose = on; }
    void SetEditor(std::function<void(const WString&)> editor) { Editor = std::move(editor); }
    // The folder of this computer that a new browser starts in (the working
    // folder at program start) and falls back to; ends with '/'.
    static void SetStartFolder(const WString& folder);

    // Runs the window modally until it ends; false when it could not be made.
    bool Create(WWindow* owner) override;
    int GetEndCode() const { return EndCode; }

    int Refresh();
    void SetHostDir(const WString& folder);
    void SetV560Dir(const WString& folder);
    void LoadSettings();
    void SaveSettings();
    void CloseWithCode(int code);
    void DisableControls() { EnableAll(false); }
    void EnableControls() { EnableAll(true); }

    void SortHost(int key, int direction, bool force);
    void SortV560(int key, int direction, bool force);

    // ---- transfers and file operations
    void CopyToV560();
    void CopyToHost();
    void DeleteSelected();
    void RenameFile(const WString& oldName, const WString& newName);
    void EditV560File(const V560DirEntry& entry);
    void FlushNow();
    void CloseBrowser();

    const WString& GetHostDir() const { return HostDir; }
    const WString& GetV560Dir() const { return V560Dir; }
    bool IsDirty() const { return Dirty; }
    // A part of the status bar: 0 the host side, 2 the controller side.
    WString GetStatusText(int part) const;

protected:
    void BindEvents() override;

private:
    struct HostRow {
        FSysHostRecord Record;
    };
    struct Placed {
        WWindow* Control;
        WRect Start;
        int X, Y, W, H;   // percentages of the window's change
    };

    bool OnCreate(WObject*, WEventData*);
    void Layout();
    void EnableAll(bool on);
    void FillHost();
    void FillV560();
    // The path of a controller entry and of a new controller file.
    WString V560Path(const WString& entryName) const { return FileSystem + entryName; }
    const HostRow* HostRowAt(int row) const;
    const V560DirEntry* EntryAt(int row) const;
    static FSysV560Record RecordOf(const V560DirEntry& e);
    int AskReplace(const WString& name, uint32_t oldSize, const WString& oldTime, uint32_t newSize,
                   const WString& newTime);
    void SetHostFileTimes(const std::vector<std::pair<WString, const V560DirEntry*>>& files);
    void ShowFolderList(bool show);
    void ChooseV560Folder();
    void HostUp();
    void HostBrowse();
    void OnHostPopup(int id);
    void OnV560Popup(int id);
    // The view commands shared by both popups: true when id was one of them.
    static bool SetView(WListView* list, int id);
    // Empties a side's pictures: fresh lists take the place of the old ones.
    static void ResetIcons(WListView* list, std::unique_ptr<WImageList>& small, std::unique_ptr<WImageList>& large);

    WString FileSystem;
    WString V560Dir = "/dat/";
    WString HostDir;
    WString TempFolder;
    bool FlushOnClose = true;
    std::function<void(const WString&)> Editor;
    V560DirEntryList Entries;
    uint32_t ListedBytes = 0;
    uint32_t FsInfo[10] = {};
    WString RenameSource;
    bool Dirty = false;
    bool ControlsEnabled = true;
    int EndCode = 0;
    bool Ending = false;
    // The pictures of the rows, small (16 x 16) and large (32 x 32), of each side.
    std::unique_ptr<WImageList> HostSmallIcons, HostLargeIcons, V560SmallIcons, V560LargeIcons;
    std::vector<HostRow> HostRows;
    std::vector<Placed> Layouts;
    WRect StartClient;
    // The stored outer rectangle, given again once the window is shown: only
    // then is its frame known, and so the outer size of a client size.
    WRect StoredPlace;
    bool PlacePending = false;

    WListView* lv_V560Files = nullptr;
    WListView* lv_HostFiles = nullptr;
    WCommandButton* cb_ToV560 = nullptr;
    WCommandButton* cb_ToHost = nullptr;
    WCommandButton* cb_OK = nullptr;
    WCommandButton* cb_Flush = nullptr;
    WLabel* lv_HostDir = nullptr;
    WLabel* lv_V560Dir = nullptr;
    WListBox* lv_V560DirSel = nullptr;
    WCommandButton* toolb_HostBrowse = nullptr;
    WCommandButton* toolb_HostUp = nullptr;
    WCommandButton* toolb_V560 = nullptr;
    WLabel* Status[3] = {};
    std::unique_ptr<WPopupMenu> HostPopup, V560Popup;
};
