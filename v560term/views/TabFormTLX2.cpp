/*
 * Shows which source files a Talix executable records and leads from a run-time error address to
 * the source line behind it. A file list and a source text view share one area; LoadFile fills the
 * list, while FindErrorLocation and ShowFileByIndex use PrepareSource to put one file into Source,
 * which ShowSourceFile then displays. The library's loaded image is shared state: the list, lookup
 * and unpack methods load it, take its file list and release both again, whereas LoadForSend
 * leaves it loaded until FreeData. BindPageEvents has to run before a file is loaded into the
 * page, because it creates Source and the list's columns.
 */
#include "v560term/views/TabFormTLX2.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "v560term/base/pictures.h"
#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/savefile.h"
#include "v560term/link/modmgr.h"
#include "v560term/main/FormTerm.h"
#include "v560term/project/ProjectHandler.h"
#include "v560term/views/ListTLX.h"
#include "v560term/views/smalldlgs.h"
#include "virko/readfile.h"
#include "virko/wholefile.h"

// Stands in for the main form's temporary folder when there is no main form. While it is empty,
// PrepareSource refuses to unpack a source.
WString TabFormTLX2::TempFolderWithoutForm;

namespace {
// The text view and the file list have the same rectangle because one of them is shown at a time.
// Layout replaces these positions once the page has its size.
const WControlSpec TlxControls[] = {
    {106, WKind::GroupBox, "frame_1", "", 1, 16, 110, 16, WCS_ETCHED},
    {104, WKind::Label, "label_2", "Error Address:", 4, 20, 48, 9},
    {101, WKind::TextBox, "textb_ErrAddr", "", 54, 18, 54, 12, WCS_TABSTOP},
    {102, WKind::Label, "label_1", "", 1, 34, 298, 10},
    {105, WKind::RichText, "jtb_1", "", 1, 46, 298, 110, WCS_READONLY | WCS_TABSTOP, 0, 0, "9.Courier New"},
    {107, WKind::ListView, "FileList", "", 1, 46, 298, 110, WCS_TABSTOP},
};
// The two check buttons act as a pair: ShowListView and ShowFileView push one and release the
// other.
const WToolSpec TlxTools[] = {
    {.tooltip = "Find Address", .text = "Find Address", .picture = ToolFind},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "Retrieve Sources", .text = "Retrieve Sources", .picture = ToolFromController},
    {.tooltip = "Unpack Sources", .text = "Unpack Sources", .picture = ToolUnpack},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "File List", .text = "File List", .flags = WTB_CHECK, .picture = ToolFileList},
    {.tooltip = "Show File", .text = "Show File", .flags = WTB_CHECK, .picture = ToolShowFile},
};

WFormSpec TlxSpec()
{
    WFormSpec s;
    s.resource = "ID_TabFormTLX2";
    s.name = "TabFormTLX2";
    s.caption = "TLX Analyser";
    s.font = "8.MS Sans Serif";
    s.w = 300;
    s.h = 160;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING | WFS_HIDDEN;
    s.toolbar = TlxTools;
    s.controls = TlxControls;
    return s;
}

// The text of the address box read as a signed decimal number: leading
// blanks skipped, digits up to the first other character; no number reads 0.
int ReadAddress(const WString& text)
{
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    // On platforms where long is wider than int the clamp keeps the sign: 3000000000 becomes
    // 2147483647 instead of wrapping to a negative address.
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return int(v);
}

// Takes seconds since 1970 and formats them in UTC, so the text does not depend on the local time
// zone: 86400 gives "1970-01-02 00:00:00". The 19 characters fit the buffer for every 32-bit
// value.
WString FileTimeText(uint32_t t)
{
    time_t tt = time_t(t);
    struct tm tmv {};
    gmtime_r(&tt, &tmv);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    return buf;
}

// A recorded name as a host path: Windows separators become '/'.
WString HostPath(const WString& recorded)
{
    // Only the separators change. A drive prefix stays, so "C:\src\main.x" becomes
    // "C:/src/main.x".
    std::string s = recorded.str();
    for (char& c : s)
        if (c == '\\') c = '/';
    return WString(s);
}

// Does nothing while there is no main form or project handler. Callers pass kind 1 for an unpacked
// source and 2 for an executable.
void OpenAsProject(const WFilePath& file, int kind)
{
    if (TheFormTerm && TheFormTerm->GetProjects()) TheFormTerm->GetProjects()->OpenFile(file, kind);
}
}  // namespace

void InitTlxFileColumns(WListView& list, const char* pathTitle)
{
    // A first column with a width means the columns are already there. FillFileList calls this on
    // every load, so without the test each load would add four more.
    if (list.GetColumnWidth(0) > 0) return;
    list.InsertColumn("Name", 140);
    list.InsertColumn("Date", 120);
    list.InsertColumn("Size", 60, WAlign::Right);
    list.InsertColumn(pathTitle, 300);
}

__TabFormTLX2_Base::__TabFormTLX2_Base() : TabPage(TlxSpec(), 1) {}

// The numbers are the ids in TlxControls; a control renumbered there must be renumbered here too.
void __TabFormTLX2_Base::CreateControls()
{
    Attach(frame_1, 106);
    Attach(label_2, 104);
    Attach(textb_ErrAddr, 101);
    Attach(label_1, 102);
    Attach(jtb_1, 105);
    Attach(FileList, 107);
}

TabFormTLX2::TabFormTLX2() = default;

// The toolbar handler captures this page, so it is unbound before the page goes. Source is owned
// by the page.
TabFormTLX2::~TabFormTLX2()
{
    if (GetToolBar()) GetToolBar()->ClickEvent.Unbind(this);
    delete Source;
}

WString TabFormTLX2::TempFolder()
{
    if (TheFormTerm) return TheFormTerm->GetTempFolder();
    return TempFolderWithoutForm;
}

// Cuts at the last '/', '\' or ':', whatever system recorded the name: "C:\prj\io.x" gives "io.x".
// A name ending in a separator leaves nothing and is refused, as are "." and "..", which would
// name a folder. fileName is set only on success, error only on failure.
bool TabFormTLX2::RecordedFileName(const WString& recorded, WString& fileName, WString& error)
{
    const std::string s = recorded.str();
    size_t cut = s.find_last_of("/\\:");
    std::string leaf = cut == std::string::npos ? s : s.substr(cut + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") {
        error = FormatStr("The executable records the file name \"%s\", which cannot be used as a file name",
                          recorded.c_str());
        return false;
    }
    fileName = WString(leaf);
    return true;
}

// Gives true when there was an error and a box was shown; 0 is the library's success code.
bool TabFormTLX2::ReportTlxError(int code)
{
    if (code == 0) return false;
    ShowError(GetTLXErrMsg(code));
    return true;
}

// Recognises three forms, ignoring case: "io.tlp", "io.tlp(serial)" and a module with its own
// extension, "io.tlp(serial).x".
bool TabFormTLX2::IsPackage(const WString& fileName)
{
    const std::string f = fileName.str();
    size_t dot = f.rfind('.');
    if (dot == std::string::npos) return false;
    if (strcasecmp(f.c_str() + dot, ".tlp") == 0) return true;
    // A module without an extension of its own: "io.tlp(serial)".
    if (strncasecmp(f.c_str() + dot, ".tlp(", 5) == 0 && f.back() == ')') return true;
    // For "io.tlp(serial).x" the base is "io.tlp(serial)" and its last dot is at 2, so the 12
    // characters from there are enough to compare with ".tlp". What follows those four characters
    // does not matter.
    std::string base = f.substr(0, dot);
    size_t cut = base.find_last_of("/\\:");
    // A package extension on a folder must not count: "lib.tlp/a.x" is cut to "a", which has no
    // dot, and gives false.
    if (cut != std::string::npos) base = base.substr(cut + 1);
    size_t dot2 = base.rfind('.');
    return dot2 != std::string::npos && base.size() - dot2 >= 4 && strncasecmp(base.c_str() + dot2, ".tlp", 4) == 0;
}

namespace {
// The library's text for an executable it cannot load names neither the file
// nor, where the file system has one, the reason: the box names both.
void ReportLoadFailure(const WFilePath& path, int code)
{
    // The library has already given up here, so the file is examined again for the reason. If it
    // exists and can be read by now, the library's own text below is used.
    if (code == TLX_CANNOT_ACCESS) {
        if (!path.Exists()) {
            ShowError(FormatStr("Executable File: \"%s\" does not exist", path.c_str()));
            return;
        }
        if (const WString why = ReadProblem(path.GetPath()); !why.IsEmpty()) {
            ShowError(FormatStr("Executable File: \"%s\" cannot be read\r\nError: %s", path.c_str(), why.c_str()));
            return;
        }
    }
    ShowError(FormatStr("Executable File: \"%s\" cannot be loaded\r\nError: %s", path.c_str(),
                        GetTLXErrMsg(code).c_str()));
}
}  // namespace

// Gives the number of files listed, or 0 when the executable or its file list could not be had.
// The old rows are removed first, so a failed load leaves an empty list.
int TabFormTLX2::FillFileList(const WFilePath& tlxPath, WListView& list, bool& sourcesIncluded)
{
    InitTlxFileColumns(list);
    list.DeleteAll();
    int r = DllTLXLoad(tlxPath.c_str());
    if (r != 0) {
        // A wrong version gives an empty list without an error box.
        if (r != TLX_WRONG_VERSION) ReportLoadFailure(tlxPath, r);
        return 0;
    }
    int count = 0;
    TLXFileList* L = nullptr;
    r = DllTLXGetFileList(&L);
    if (r != 0) {
        ReportTlxError(r);
    } else {
        sourcesIncluded = L->SourcesPresent != 0;
        for (uint32_t i = 0; i < L->Count; ++i) {
            const TLXListEntry* e = L->List[i];
            WString name(e->Name), leaf = name;
            const std::string s = name.str();
            size_t cut = s.find_last_of("/\\:");
            if (cut != std::string::npos) leaf = WString(s.substr(cut + 1));
            // The item data is the file's index in the library's list, which a double click passes
            // to ShowFileByIndex. The last column keeps the full recorded name, as the first shows
            // just its last part.
            list.AddItem({leaf, FileTimeText(e->Time), FormatStr("%lu", (unsigned long)e->Size), name}, intptr_t(i));
        }
        count = int(L->Count);
        // The list is released before the image it was taken from, and both are released before
        // returning.
        DllTLXFreeFileList(L);
    }
    DllTLXFree();
    return count;
}

// Needs a list that has not been freed yet. On true, source names a readable candidate for
// display; on false, message says why, except after a failed unpack, where the library's error has
// already been shown and message stays as it was.
bool TabFormTLX2::PrepareSource(const TLXFileList* L, int i, TempFile& source, WString& message)
{
    // The index may come from an address lookup or from a list row's data, so a negative one or
    // one past the end is refused before List is read.
    if (!L || i < 0 || uint32_t(i) >= L->Count) {
        message = "Could not find ErrorMsg location!";
        return false;
    }
    const WString name(L->List[i]->Name);
    WString fileName;
    if (!RecordedFileName(name, fileName, message)) return false;
    if (IsPackage(fileName)) {
        message = "Cannot show sources of a TALIX package";
        return false;
    }
    if (L->SourcesPresent) {
        WString folder = TempFolder();
        if (folder.IsEmpty()) {
            message = "There is no folder for temporary files";
            return false;
        }
        // The parts are joined as they are, so the temporary folder has to end with its separator:
        // "/tmp/t/" and "io.x" give "/tmp/t/~io.x".
        WString target = folder + "~" + fileName;
        int r = DllTLXUnpackFile(L, uint32_t(i), target.c_str());
        if (r != 0) {
            ReportTlxError(r);
            return false;
        }
        // The flag marks a temporary copy; the user's own file further down is set with false.
        source.Set(target, true);
        return true;
    }
    const WString local = HostPath(name);
    struct stat st {};
    if (stat(local.c_str(), &st) != 0) {
        message = FormatStr("File %s Not Found!", name.c_str());
        return false;
    }
    // A line number from the executable fits only the text it was compiled from. Size and
    // modification time must therefore both match the record exactly; a file saved again one
    // second later counts as changed, even with the same text.
    if (uint64_t(st.st_size) == L->List[i]->Size && int64_t(st.st_mtime) == int64_t(L->List[i]->Time)) {
        source.Set(local, false);
        return true;
    }
    message = "File has changed!";
    return false;
}

// Sets source and line for the address and gives true when there is something to show. Library
// errors get their box here, while a source refused by PrepareSource is explained in message,
// which the caller shows.
bool TabFormTLX2::FindErrorLocation(const WFilePath& tlxPath, int address, TempFile& source, int& line,
                                    WString& message)
{
    message = WString();
    if (tlxPath.IsEmpty()) {
        message = "No Filepath given!";
        return false;
    }
    bool ok = false;
    int r = DllTLXLoad(tlxPath.c_str());
    if (r == 0) {
        TLXFileList* L = nullptr;
        r = DllTLXGetFileList(&L);
        if (r == 0) {
            // The lookup fills in the file's index first and the line second.
            uint32_t out[2] = {0, 0};
            // A negative entry is taken as the unsigned address with the same bits: -1 looks up
            // 4294967295.
            r = DllTLXFindAddr(L, uint32_t(address), out);
            if (r != 0) {
                message = "Could not find ErrorMsg location!";
            } else {
                line = int(out[1]);
                ok = PrepareSource(L, int(out[0]), source, message);
            }
            DllTLXFreeFileList(L);
        }
        DllTLXFree();
    }
    ReportTlxError(r);
    return r == 0 && ok;
}

// Only fills source; the caller displays it with ShowSourceFile. Unlike FindErrorLocation it shows
// the refusal message itself.
bool TabFormTLX2::ShowFileByIndex(const WFilePath& tlxPath, int index, TempFile& source)
{
    bool ok = false;
    WString message;
    int r = DllTLXLoad(tlxPath.c_str());
    if (r == 0) {
        TLXFileList* L = nullptr;
        r = DllTLXGetFileList(&L);
        if (r == 0) {
            ok = PrepareSource(L, index, source, message);
            DllTLXFreeFileList(L);
        }
        DllTLXFree();
    }
    ReportTlxError(r);
    if (!ok && !message.IsEmpty()) ShowError(message);
    return ok;
}

// target goes in as the proposed name and comes back as the chosen path. It is left alone when the
// dialog is cancelled or the copy fails.
bool TabFormTLX2::SaveExecutableAs(const WFilePath& source, WFilePath& target)
{
    WString initial = target.GetPath();
    // A bare file name is proposed in the current directory. If that cannot be determined, the
    // bare name is proposed.
    if (target.GetDirectory().IsEmpty()) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) initial = WString(cwd) + "/" + target.GetPath();
    }
    WFileDialog dlg;
    dlg.DialogMode = WFileDialog::Mode::Save;
    dlg.Filters = {{"Talix Executable (*.tlx)", "*.tlx"}, {"All Files (*.*)", "*.*"}};
    dlg.InitialPath = initial;
    if (!dlg.Run(MainForm)) return false;
    // The copy replaces an older file only when it is complete; a failed one
    // is reported and the target stays as it was.
    WholeFileWriter out(dlg.GetPath().str());
    int err = out.Open();
    // Each step runs only if the ones before gave 0, so an incomplete copy is not committed and
    // err keeps the first failure.
    if (err == 0) err = out.WriteFrom(source.c_str());
    if (err == 0) err = out.Commit();
    if (err != 0) {
        out.Discard();
        ShowError(FormatStr("Could not copy file\r\n%s: %s", dlg.GetPath().c_str(), ReadErrorText(err)));
        return false;
    }
    target = dlg.GetPath();
    return true;
}

// ---- the page

void TabFormTLX2::BindPageEvents()
{
    // ShowListView and ShowSourceFile use Source without a null test, so it has to exist before a
    // file is loaded.
    Source = new TempFile();
    InitTlxFileColumns(*FileList);
    ResizeEvent.Bind([this](WObject*, WEventData*) { Layout(); return false; }, this);
    if (WToolBar* tb = GetToolBar())
        tb->ClickEvent.Bind(
            [this](WObject*, WToolEventData* d) {
                switch (d->Id) {
                case ItemFind: FindError(); break;
                case ItemRetrieve:
                    if (TheFormTerm && TheFormTerm->GetMenu()) TheFormTerm->GetMenu()->Command(CmdRetrieveCode);
                    break;
                case ItemUnpack: {
                    WFilePath first;
                    ExtractSources(Path, first);
                    // first stays empty when the dialog was cancelled or the first recorded file
                    // was not unpacked; then no project is opened.
                    if (!first.IsEmpty()) OpenAsProject(first, 1);
                    break;
                }
                case ItemList: Reload(); break;
                case ItemShow: ShowSelectedFile(); break;
                default: return false;
                }
                return true;
            },
            this);
    textb_ErrAddr->ChangeEvent.Bind(
        [this](WObject*, WEventData*) {
            AddressGiven = !textb_ErrAddr->GetText().IsEmpty();
            UpdateToolbar();
            return false;
        },
        this);
    textb_ErrAddr->KeyDownEvent.Bind(
        [this](WObject*, WKeyEventData* k) {
            // Only the low byte is compared with 13, the Enter key, so bits above it do not
            // matter.
            if ((k->Key & 0xFF) != 13) return false;
            FindError();
            return true;
        },
        this);
    FileList->ClickEvent.Bind(
        [this](WObject*, WListEventData* d) {
            // LoadFile leaves Show File disabled; clicking a row that stands for a recorded file
            // enables it.
            if (d->Row >= 0 && FileList->GetItemData(d->Row) >= 0)
                if (WToolBar* tb = GetToolBar()) tb->Enable(ItemShow, true);
            return false;
        },
        this);
    FileList->DoubleClickEvent.Bind(
        [this](WObject*, WListEventData* d) {
            if (d->Row < 0) return false;
            if (ShowFileByIndex(Path, int(FileList->GetItemData(d->Row)), *Source)) ShowSourceFile(-1);
            return true;
        },
        this);
    FileList->AcceptDroppedFiles("*.tlx");
    FileList->DropFileEvent.Bind(
        [this](WObject*, WDropFileEventData* d) {
            OnDrop(d->Files);
            return true;
        },
        this);
    EnableRetrieve(false);
    // An empty path puts the page into its "No TLX loaded" state, with the list and address box
    // disabled.
    LoadFile(WFilePath());
    Layout();
}

namespace {
// Carries the view from one page object to its successor. Source is owned here, so a shown file
// that is not taken over is released with the state.
struct TlxPageState : PageState {
    WFilePath Path;
    WString Address;
    WVector<int> Selected;
    bool ListShown = true;
    WString Label;
    long Line = 0;
    std::unique_ptr<TempFile> Source;
};
}  // namespace

std::unique_ptr<PageState> TabFormTLX2::HandOver()
{
    auto s = std::make_unique<TlxPageState>();
    s->Path = Path;
    s->Address = textb_ErrAddr->GetText();
    s->Selected = FileList->GetSelected();
    s->ListShown = ListShown;
    s->Label = label_1->GetText();
    s->Line = jtb_1->GetMarkedLine();
    // The source shown (a temporary copy when it came out of the
    // executable) goes over with the view.
    if (!ListShown) {
        // Ownership moves to the state, and this page gets an empty TempFile so that its remaining
        // calls and its destructor still have one of their own.
        s->Source.reset(Source);
        Source = new TempFile();
    }
    return s;
}

void TabFormTLX2::TakeOver(PageState& state)
{
    auto* s = dynamic_cast<TlxPageState*>(&state);
    // The new page must already have loaded the same executable; rows and source of another one
    // would not fit its list.
    if (!s || !Loaded || s->Path.GetPath() != Path.GetPath()) return;
    textb_ErrAddr->SetText(s->Address);
    // Rows past the end are skipped, as the executable may list fewer files after the reload.
    for (int row : s->Selected)
        if (row < FileList->GetCount()) FileList->SelectItem(row);
    if (WToolBar* tb = GetToolBar(); tb && !s->Selected.empty()) tb->Enable(ItemShow, true);
    if (!s->ListShown && s->Source) {
        delete Source;
        Source = s->Source.release();
        // A marked line of 0 means none and becomes -1. The label is set afterwards because
        // ShowSourceFile overwrites it with the source's path.
        ShowSourceFile(s->Line > 0 ? int(s->Line) : -1);
        label_1->SetText(s->Label);
    }
}

void TabFormTLX2::Layout()
{
    if (!FileList) return;
    WRect c = GetClientRectangle();
    WToolBar* tb = GetToolBar();
    // The address label and box share the toolbar's row, left of the bar,
    // centred on its height, with a frame around them.
    WRect lr = label_2->GetRectangle(), br = textb_ErrAddr->GetRectangle();
    // The row is at least 25 high, the 21 of the box plus a margin, even without a toolbar. With a
    // bar 30 high the box sits at (30 - 21) / 2 = 4.
    int row = std::max(tb ? tb->GetHeight() : 0, 21 + 4);
    label_2->Move(5, (row - lr.h) / 2, lr.w, lr.h);
    int boxX = 5 + lr.w + 4;
    textb_ErrAddr->Move(boxX, (row - 21) / 2, br.w, 21);
    // With a label 60 wide and a box 80 wide, boxX is 69, the frame is 152 wide and the toolbar
    // starts at 155.
    int frameW = boxX + br.w + 4 - 1;
    frame_1->Move(1, 1, frameW, row - 2);
    if (tb) tb->SetLeft(1 + frameW + 2);
    int y = row;
    label_1->Move(1, y, std::max(0, c.w - 5), 18);
    y += 18 + 4;
    // For a client height of 200 and a row of 30, y is 52 here and the views get 145. The lower
    // bound keeps a very small window from giving a negative size.
    int h = std::max(0, c.h - y - 3);
    FileList->Move(1, y, std::max(0, c.w - 5), h);
    jtb_1->Move(1, y, std::max(0, c.w - 5), h);
}

void TabFormTLX2::SetFont(const WString& font)
{
    if (jtb_1) jtb_1->SetFont(font);
}

void TabFormTLX2::EnableRetrieve(bool on)
{
    // The state is kept in the page because UpdateToolbar leaves this button alone.
    RetrieveEnabled = on;
    if (WToolBar* tb = GetToolBar()) tb->Enable(ItemRetrieve, on);
}

void TabFormTLX2::FocusErrorAddress()
{
    if (textb_ErrAddr) textb_ErrAddr->SetFocus();
}

void TabFormTLX2::UpdateToolbar()
{
    WToolBar* tb = GetToolBar();
    if (!tb) return;
    tb->Enable(ItemUnpack, SourcesIncluded);
    tb->Enable(ItemFind, AddressGiven);
    tb->Enable(ItemList, Loaded);
    tb->Enable(ItemShow, Loaded);
}

void TabFormTLX2::LoadFile(const WFilePath& path)
{
    ++Loads;
    if (!Path.IsEmpty() && ModMgr::GetIFVersion() != 0) DllTLXFree();
    Path = path;
    Loaded = !path.IsEmpty();
    // Before the controls exist only the path and the loaded flag are recorded.
    if (!FileList) return;
    if (Loaded) {
        int n = FillFileList(Path, *FileList, SourcesIncluded);
        if (n > 0)
            StatusText = FormatStr("%s - %d files %s", Path.c_str(), n,
                                   SourcesIncluded ? "" : "(No sources included!)");
        // Loading returns to the list, since a source still on view would belong to the previous
        // executable.
        ShowListView();
        label_1->SetText(StatusText);
    } else {
        FileList->DeleteAll();
        label_1->SetText("No TLX loaded");
        textb_ErrAddr->SetText("");
    }
    FileList->Enable(Loaded);
    // An address already typed survives the loading of another executable, so the flag is taken
    // from the box again.
    AddressGiven = !textb_ErrAddr->GetText().IsEmpty();
    UpdateToolbar();
    // Has to follow UpdateToolbar, which enables Show File for any loaded executable; here no row
    // has been picked yet.
    if (WToolBar* tb = GetToolBar()) tb->Enable(ItemShow, false);
    textb_ErrAddr->Enable(Loaded);
}

void TabFormTLX2::ShowListView()
{
    jtb_1->Show(false);
    FileList->Show(true);
    ListShown = true;
    // Lets go of the source shown so far; the next one comes from PrepareSource.
    Source->Clear();
    if (WToolBar* tb = GetToolBar()) {
        tb->SetPushed(ItemList, true);
        tb->SetPushed(ItemShow, false);
    }
}

void TabFormTLX2::ShowFileView()
{
    FileList->Show(false);
    jtb_1->Show(true);
    ListShown = false;
    if (WToolBar* tb = GetToolBar()) {
        tb->SetPushed(ItemList, false);
        tb->SetPushed(ItemShow, true);
    }
}

// Callers pass -1 when there is no line to mark. View and label change only when the text was
// loaded, so after a failure the list stays on view if it was showing.
void TabFormTLX2::ShowSourceFile(int line)
{
    const WFilePath p = Source->GetPath();
    int r = jtb_1->LoadFile(p, line, 0);
    switch (r) {
    case 0:
        if (ListShown) ShowFileView();
        label_1->SetText(p.GetPath());
        jtb_1->SetFocus();
        break;
    case 1: ShowError(FormatStr("Could not load file: %s!", p.c_str())); break;
    case 2: ShowError(FormatStr("File %s is too big!", p.c_str())); break;
    default: ShowError(FormatStr("Error loading \"%s\"", p.c_str())); break;
    }
}

void TabFormTLX2::FindError()
{
    int address = ReadAddress(textb_ErrAddr->GetText());
    int line = 0;
    WString message;
    if (FindErrorLocation(Path, address, *Source, line, message)) {
        ShowSourceFile(line);
    } else {
        // Going back to the list keeps the source of an earlier search from being taken for the
        // result of this one.
        ShowListView();
        ShowWarning(message);
    }
}

void TabFormTLX2::ShowSelectedFile()
{
    WVector<int> sel = FileList->GetSelected();
    if (!sel.empty()) {
        // Of several selected rows the first is shown. If its source cannot be had, the page
        // returns to the list through the File List button; with no selection the file held in
        // Source is loaded again.
        if (ShowFileByIndex(Path, sel[0], *Source)) ShowSourceFile(-1);
        else if (WToolBar* tb = GetToolBar()) tb->Click(ItemList);
    } else {
        ShowSourceFile(-1);
    }
}

void TabFormTLX2::OnDrop(const std::vector<WString>& files)
{
    if (files.size() >= 2) {
        ShowError("Only one target allowed!");
        return;
    }
    if (files.empty()) return;
    WFilePath f(files[0]);
    // The ending is compared without regard to case, so "A.TLX" is accepted.
    if (strcasecmp(f.GetExtension().c_str(), ".tlx") != 0) {
        ShowError("Only 'tlx'-targets allowed!");
        return;
    }
    OpenAsProject(f, 2);
}

// On true the library's image stays loaded; the caller finishes with data and then calls FreeData.
// On false a box has been shown.
bool TabFormTLX2::LoadForSend(const WFilePath& path, const void*& data, uint32_t& size)
{
    if (!path.Exists()) {
        ShowError(FormatStr("Executable File: \"%s\" does not exist", path.c_str()));
        return false;
    }
    // The library's own text names neither the file nor the reason.
    if (const WString why = ReadProblem(path.GetPath()); !why.IsEmpty()) {
        ShowError(FormatStr("Executable File: \"%s\" cannot be read\r\nError: %s", path.c_str(), why.c_str()));
        return false;
    }
    int r = DllTLXLoad(path.c_str());
    if (r != 0) {
        ReportLoadFailure(path, r);
        return false;
    }
    r = DllTLXGetData(&data, &size);
    ReportTlxError(r);
    return r == 0;
}

void TabFormTLX2::FreeData() { DllTLXFree(); }

// Unpacks the recorded sources into a folder the user chooses. first is set only when entry 0 was
// unpacked, so callers can tell by it whether there is a file to open.
void TabFormTLX2::ExtractSources(const WFilePath& tlxPath, WFilePath& first)
{
    WFolderDialog dlg;
    dlg.Title = "Choose the destination folder";
    if (!dlg.Run(this)) return;
    WString folder = dlg.GetPath();
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != '/') folder += "/";
    bool ask = true;
    int r = DllTLXLoad(tlxPath.c_str());
    if (r == 0) {
        TLXFileList* L = nullptr;
        r = DllTLXGetFileList(&L);
        if (r == 0) {
            if (!L->SourcesPresent) {
                ShowWarning("Executable does not contain sources!");
            } else {
                for (uint32_t i = 0; i < L->Count; ++i) {
                    WString fileName, error;
                    // A recorded name may come from anywhere (a controller
                    // included): only its last part names the file, and only
                    // inside the chosen folder.
                    if (!RecordedFileName(WString(L->List[i]->Name), fileName, error)) {
                        ShowError(error);
                        break;
                    }
                    WFilePath target(folder + fileName);
                    if (target.Exists() && ask) {
                        int a = AskReplaceFile(fileName);
                        // Answer 0 ends the whole extraction and leaves files already written; 2
                        // replaces this and all later files without asking; other answers replace
                        // just this one.
                        if (a == 0) break;
                        if (a == 2) ask = false;
                    }
                    r = DllTLXUnpackFile(L, i, target.c_str());
                    // An entry without a source is skipped, and its code cleared so that it
                    // neither stops the loop nor gets reported at the end. Other errors stop the
                    // loop and are shown once the library's data is released.
                    if (r == TLX_NO_SOURCE) r = 0;
                    else if (i == 0 && r == 0) first = target;
                    if (r != 0) break;
                }
            }
            DllTLXFreeFileList(L);
        }
        DllTLXFree();
    }
    ReportTlxError(r);
}

void TabFormTLX2::ShowListing(listtlxdata& data)
{
    // Cleared first so that a choice left from an earlier run is not carried out again.
    data.SaveSources = false;
    data.SaveExecutable = false;
    {
        // The inner block destroys the listing dialog before the folder or save dialog opens.
        ListTLX dlg;
        dlg.SetUserData(&data);
        dlg.Create(this);
    }
    if (data.SaveSources) {
        WFilePath first;
        ExtractSources(data.File.GetPath(), first);
        if (!first.IsEmpty()) OpenAsProject(first, 1);
    } else if (data.SaveExecutable) {
        // SaveExePath is the proposed name going in and the path really written coming out, so the
        // project opened is the new copy.
        if (SaveExecutableAs(data.File.GetPath(), data.SaveExePath)) OpenAsProject(data.SaveExePath, 2);
    }
}
