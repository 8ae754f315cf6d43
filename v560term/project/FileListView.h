// A list of source files: name, include-order number, size, folder and last
// change, one picture per row, five sort orders, and click, double-click and
// file-drop events towards its owner.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

#include "wlib/bars.h"
#include "wlib/window.h"

class WImageList;

// What a Click or DoubleClick of the list tells its owner.
class FLVEventData : public WEventData {
public:
    WString Path;
    int Order = 0;
    bool Exists = false;
    time_t Time = 0;
};

class FileListView : public WForm {
public:
    // Sort keys (the column indexes).
    enum : int { SortName = 0, SortOrder = 1, SortSize = 2, SortPath = 3, SortDate = 4 };

    FileListView();
    ~FileListView() override;

    void AddFile(const WString& path, int image, time_t time, uint32_t size);
    void Clear();
    int GetCount() const;
    // 0 large icons, 1 details, 2 small icons, 3 list.
    void SetViewMode(int mode);
    int GetViewMode() const;
    // key -1 sorts again by the current key and direction. The same key
    // again in the details view reverses the direction; anything else sorts
    // ascending.
    void Sort(int key);
    // Sorts by the key in the direction (1 ascending, -1 descending), as a
    // list arranged so before.
    void SetSortOrder(int key, int direction);
    int GetSortKey() const { return SortKey; }
    int GetSortDirection() const { return SortDirection; }
    void SetImageList(WImageList* list, bool small);
    WImageList* GetImageList(bool small) const;
    void SelectItem(int row);
    WVector<int> GetSelectedItems() const;
    // Chooses exactly these rows, as they were chosen before: no row tells
    // the owner (which would show the file or ask about a missing one).
    void SetSelectedItems(const WVector<int>& rows);
    int GetSelectedCount() const;
    WVector<WString> GetItemPaths(bool selectedOnly) const;
    // fullPath false: only the file name with its extension.
    WString GetItem(int row, bool fullPath) const;
    WString GetItemPath(int row) const;
    int GetItemImage(int row) const;
    // The sum of the rows' sizes, or -1 when a listed file did not exist.
    int64_t GetTotalSize() const;
    // True when the row's time or size changed (and its texts were renewed).
    bool UpdateItemInfo(int row, time_t time, uint32_t size);
    void SetColumnText(int column, const WString& text);
    // Files matching the pattern ("*.tlx") may be dropped on the list; DropFileEvent tells the owner.
    void AcceptDroppedFiles(const WString& pattern);
    // The list view itself (tests and the owner's layout).
    WListView* GetList() const { return lv_Sources; }

    WEventSlot<FLVEventData> ClickEvent;
    WEventSlot<FLVEventData> DoubleClickEvent;

    // The texts of a row's Size and Last Change columns.
    static WString SizeColumnText(uint32_t size);
    static WString TimeColumnText(time_t time);

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    struct ItemInfo {
        WString Path;
        int Order = 0;
        bool Exists = false;
        uint32_t Size = 0;
        time_t Time = 0;
    };
    const ItemInfo* Info(int row) const;
    ItemInfo* Info(int row);
    void FireRow(int row, bool dbl);
    void FitColumns();
    int Compare(const ItemInfo& a, const ItemInfo& b, int key) const;

    WListView* lv_Sources = nullptr;
    WVector<std::unique_ptr<ItemInfo>> Infos;
    int SortKey = SortOrder;
    int SortDirection = 1;
    int OrderCounter = 0;
    bool Silent = false;   // sorting or choosing rows itself: no row is told
};
