/*
 * Shows source files in a list view and keeps a record behind each row with its full path,
 * insertion number, size, time and whether it existed. AddFile creates the record and stores its
 * address as the row's item data, through which sorting, queries and events find it again. User
 * actions on rows end in FireRow, which passes the record's data to the owner. Changes made by the
 * list itself set Silent, so that the selection changes they cause are not reported. Row numbers
 * change with each sort, while Order keeps the sequence of adding.
 */
#include "v560term/project/FileListView.h"

#include <cstdio>
#include <sys/stat.h>

#include "wlib/WFilePath.h"

namespace {
const WControlSpec Controls[] = {
    {101, WKind::ListView, "lv_Sources", "", 0, 0, 200, 100, WCS_TABSTOP},
};

WFormSpec ListSpec()
{
    WFormSpec s;
    s.resource = "ID_FileListView";
    s.name = "FileListView";
    s.caption = "";
    s.w = 200;
    s.h = 100;
    s.style = WFS_CHILD;
    s.controls = Controls;
    return s;
}

// The last '/' splits folder and name (host paths).
WString NamePart(const WString& path)
{
    // "/src/main.tlc" splits into "main.tlc" here and "/src/" in FolderPart, so folder plus name
    // is again the path. Without a slash the whole text is the name and the folder is empty.
    size_t slash = path.str().rfind('/');
    return slash == std::string::npos ? path : WString(path.str().substr(slash + 1));
}
WString FolderPart(const WString& path)
{
    size_t slash = path.str().rfind('/');
    return slash == std::string::npos ? WString() : WString(path.str().substr(0, slash + 1));
}

template <class T>
int ThreeWay(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }
}  // namespace

FileListView::FileListView() : WForm(ListSpec()) {}

FileListView::~FileListView() = default;

void FileListView::CreateControls() { Attach(lv_Sources, 101); }

void FileListView::BindEvents()
{
    // The column order is fixed: a clicked column's index is used as the sort key, and
    // UpdateItemInfo writes to columns 2 and 4 by number.
    for (const char* title : {"File", "Nr.", "Size", "Path", "Last Change"}) lv_Sources->InsertColumn(title, 60);
    lv_Sources->ChangeEvent.Bind(
        [this](WObject*, WListEventData* d) {
            if (!Silent && d->Row >= 0) FireRow(d->Row, false);
            return false;
        },
        this);
    // In the details view only a click on the name counts.
    auto counts = [this](const WListEventData* d) { return d->Row >= 0 && (GetViewMode() != 1 || d->Column == 0); };
    // The handlers capture counts by value because the local lambda is gone when they run.
    lv_Sources->ClickEvent.Bind(
        [this, counts](WObject*, WListEventData* d) {
            if (counts(d)) FireRow(d->Row, false);
            return false;
        },
        this);
    lv_Sources->DoubleClickEvent.Bind(
        [this, counts](WObject*, WListEventData* d) {
            if (counts(d)) FireRow(d->Row, true);
            return false;
        },
        this);
    lv_Sources->ColumnClickEvent.Bind(
        [this](WObject*, WListEventData* d) {
            Sort(d->Column);
            return false;
        },
        this);
    lv_Sources->DropFileEvent.Bind(
        [this](WObject*, WDropFileEventData* d) {
            DropFileEvent.Fire(this, d);
            return false;
        },
        this);
    ResizeEvent.Bind(
        [this](WObject*, WEventData*) {
            FitColumns();
            return false;
        },
        this);
    FitColumns();
}

void FileListView::FitColumns()
{
    if (!lv_Sources) return;
    WRect c = GetClientRectangle();
    lv_Sources->Move(0, 0, c.w, c.h);
    // The shares add up to nine ninths, and each column gives up 5 pixels. A client width of 450
    // gives 95, 45, 45, 145 and 95, together 425; very narrow windows are held at 0.
    const int ninths[] = {2, 1, 1, 3, 2};
    for (int i = 0; i < 5; ++i) lv_Sources->SetColumnWidth(i, std::max(0, c.w * ninths[i] / 9 - 5));
}

const FileListView::ItemInfo* FileListView::Info(int row) const
{
    // The item data is a bare pointer into a record owned by Infos, so it is valid only while that
    // record is there. A row without data gives null, which callers must check.
    return lv_Sources ? reinterpret_cast<const ItemInfo*>(lv_Sources->GetItemData(row)) : nullptr;
}

FileListView::ItemInfo* FileListView::Info(int row)
{
    return lv_Sources ? reinterpret_cast<ItemInfo*>(lv_Sources->GetItemData(row)) : nullptr;
}

void FileListView::FireRow(int row, bool dbl)
{
    const ItemInfo* i = Info(row);
    if (!i) return;
    // The form's own text is set before the event, so a handler can already read the path there.
    // The event data lives on the stack and ends with this call.
    SetText(i->Path);
    FLVEventData d;
    d.Path = i->Path;
    d.Order = i->Order;
    d.Exists = i->Exists;
    d.Time = i->Time;
    (dbl ? DoubleClickEvent : ClickEvent).Fire(this, &d);
}

WString FileListView::SizeColumnText(uint32_t size)
{
    char b[32];
    // The division drops the remainder: 1023 bytes show as "0 K" and 2047 as "1 K".
    std::snprintf(b, sizeof b, "%u K", size / 1024);
    return b;
}

WString FileListView::TimeColumnText(time_t time)
{
    // Zero stands for an unknown time and leaves the column empty instead of showing the start of
    // 1970.
    if (time == 0) return "";
    struct tm t {};
    if (!localtime_r(&time, &t)) return "";
    char b[64];
    std::strftime(b, sizeof b, "%d.%m.%Y %H:%M", &t);
    return b;
}

void FileListView::AddFile(const WString& path, int image, time_t time, uint32_t size)
{
    if (!lv_Sources) return;
    auto info = std::make_unique<ItemInfo>();
    struct stat st {};
    info->Path = path;
    // Existence is checked on disk here, while time and size are taken from the caller as given.
    info->Exists = ::stat(path.c_str(), &st) == 0;
    info->Order = OrderCounter++;
    info->Size = size;
    info->Time = time;
    char order[16];
    std::snprintf(order, sizeof order, "%d", info->Order);
    int row = lv_Sources->AddItem({NamePart(path), order, SizeColumnText(size), FolderPart(path), TimeColumnText(time)},
                                  reinterpret_cast<intptr_t>(info.get()));
    lv_Sources->SetItemImage(row, image);
    // Moving the unique_ptr leaves the record at its address, also when Infos grows later, so the
    // pointer stored in the row stays good.
    Infos.push_back(std::move(info));
}

void FileListView::Clear()
{
    // The rows go first because their item data points to the records that Infos.clear() destroys.
    // Numbering then starts at 0 again.
    if (lv_Sources) lv_Sources->DeleteAll();
    Infos.clear();
    OrderCounter = 0;
}

int FileListView::GetCount() const { return lv_Sources ? lv_Sources->GetCount() : 0; }

void FileListView::SetViewMode(int mode)
{
    if (!lv_Sources) return;
    lv_Sources->SetViewMode(mode);
    lv_Sources->Arrange();
}

int FileListView::GetViewMode() const { return lv_Sources ? lv_Sources->GetViewMode() : 1; }

int FileListView::Compare(const ItemInfo& a, const ItemInfo& b, int key) const
{
    // The result is negative, zero or positive for ascending order; Sort applies the direction.
    switch (key) {
    case SortName: return NamePart(a.Path).CompareIgnoreCase(NamePart(b.Path));
    case SortOrder: return ThreeWay(a.Order, b.Order);
    // Sizes and times compared, not subtracted: no difference overflows.
    case SortSize: return ThreeWay(a.Size, b.Size);
    case SortPath: {
        // Existing files come before missing ones; within each group the folder decides, then the
        // name.
        if (a.Exists != b.Exists) return a.Exists ? -1 : 1;
        int c = FolderPart(a.Path).CompareIgnoreCase(FolderPart(b.Path));
        return c ? c : NamePart(a.Path).CompareIgnoreCase(NamePart(b.Path));
    }
    case SortDate: return ThreeWay(a.Time, b.Time);
    default: return 0;
    }
}

void FileListView::Sort(int key)
{
    if (!lv_Sources) return;
    if (key != -1) {
        // In the details view a first click on Size sorts ascending and a second gives -1,
        // descending. In the other views, or for a new key, the direction is 1 again. SortKey must
        // still hold the old key here, so it is set afterwards.
        SortDirection = (GetViewMode() == 1 && key == SortKey) ? -SortDirection : 1;
        SortKey = key;
    }
    if (SortKey < SortName || SortKey > SortDate) return;
    int k = SortKey, dir = SortDirection;
    Silent = true;
    lv_Sources->Sort([this, k, dir](int a, int b) {
        const ItemInfo* ia = Info(a);
        const ItemInfo* ib = Info(b);
        if (!ia || !ib) return false;
        // The strict "less than" makes equal rows compare false both ways, in either direction, as
        // a sort predicate must.
        return Compare(*ia, *ib, k) * dir < 0;
    });
    Silent = false;
}

void FileListView::SetSortOrder(int key, int direction)
{
    if (key < SortName || key > SortDate) return;
    // Key and direction are set directly because Sort(key) would choose its own direction;
    // Sort(-1) uses what is stored.
    SortKey = key;
    SortDirection = direction < 0 ? -1 : 1;
    Sort(-1);
}

void FileListView::SetSelectedItems(const WVector<int>& rows)
{
    if (!lv_Sources) return;
    Silent = true;
    // GetSelectedItems returns its own vector, so deselecting rows does not disturb the loop.
    for (int r : GetSelectedItems()) lv_Sources->SelectItem(r, false);
    // Rows outside the list are passed over, so a selection remembered from a longer list can be
    // given back.
    for (int r : rows)
        if (r >= 0 && r < GetCount()) lv_Sources->SelectItem(r, true);
    Silent = false;
}

void FileListView::SetImageList(WImageList* list, bool small)
{
    if (lv_Sources) lv_Sources->SetImageList(list, small);
}

WImageList* FileListView::GetImageList(bool small) const
{
    return lv_Sources ? lv_Sources->GetImageList(small) : nullptr;
}

void FileListView::SelectItem(int row)
{
    // Silent stays false here, so unlike SetSelectedItems a selection change made this way can
    // reach the owner.
    if (lv_Sources) lv_Sources->SelectItem(row, true);
}

WVector<int> FileListView::GetSelectedItems() const { return lv_Sources ? lv_Sources->GetSelected() : WVector<int>(); }

int FileListView::GetSelectedCount() const { return static_cast<int>(GetSelectedItems().size()); }

WVector<WString> FileListView::GetItemPaths(bool selectedOnly) const
{
    WVector<WString> out;
    if (selectedOnly) {
        for (int r : GetSelectedItems()) out.push_back(GetItemPath(r));
    } else {
        for (int r = 0; r < GetCount(); ++r) out.push_back(GetItemPath(r));
    }
    return out;
}

WString FileListView::GetItem(int row, bool fullPath) const
{
    WString p = GetItemPath(row);
    return fullPath ? p : NamePart(p);
}

WString FileListView::GetItemPath(int row) const
{
    const ItemInfo* i = Info(row);
    return i ? i->Path : WString();
}

int FileListView::GetItemImage(int row) const { return lv_Sources ? lv_Sources->GetItemImage(row) : -1; }

int64_t FileListView::GetTotalSize() const
{
    // The sum is 64 bits wide because two files of 3 GB already exceed the 32 bits of a single
    // size. An empty list gives 0, and one missing file makes the whole total -1.
    int64_t total = 0;
    for (int r = 0; r < GetCount(); ++r) {
        const ItemInfo* i = Info(r);
        if (!i || !i->Exists) return -1;
        total += i->Size;
    }
    return total;
}

bool FileListView::UpdateItemInfo(int row, time_t time, uint32_t size)
{
    ItemInfo* i = Info(row);
    if (!i) return false;
    bool changed = false;
    if (time != i->Time) {
        i->Time = time;
        lv_Sources->SetItemText(row, 4, TimeColumnText(time));
        changed = true;
    }
    // The bytes are compared, not the shown text: a change from 1000 to 1020 still returns true
    // though both read "0 K".
    if (size != i->Size) {
        i->Size = size;
        lv_Sources->SetItemText(row, 2, SizeColumnText(size));
        changed = true;
    }
    return changed;
}

void FileListView::SetColumnText(int column, const WString& text)
{
    if (lv_Sources) lv_Sources->SetColumnText(column, text);
}

void FileListView::AcceptDroppedFiles(const WString& pattern)
{
    if (lv_Sources) lv_Sources->AcceptDroppedFiles(pattern);
}
