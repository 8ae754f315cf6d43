/*
 * Runs the build page: it lists the sources reached from the main file, compiles the project and
 * shows files and compiler messages. A scan adds the main source and follows its includes by two
 * methods that call each other. A compile scans again, runs the compiler, and sorts its answer
 * into a listing, an opened result or rows of errors. The source list and the error list share one
 * area, and ErrorListShown tells which is in view. Requests to the rest of the terminal go through
 * optional Host callbacks. The project must be set before an earlier page's state is taken over.
 */
#include "v560term/project/TabFormBuilder.h"

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "v560term/base/pictures.h"
#include "v560term/base/JTextBox.h"
#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/base/format.h"
#include "v560term/base/savefile.h"
#include "v560term/project/FormGrep.h"
#include "v560term/project/ProjectSingle.h"
#include "v560term/project/buildtext.h"
#include "virko/readfile.h"
#include "wlib/WMessageBox.h"
#include "wlib/WProcess.h"
#include "wlib/canvas.h"

namespace {
// Each id is 100 plus the position of its row in Tools, separators counted: Large stands at
// position 3 and is 103. The rows name no id themselves, so an inserted row shifts the ones after
// it.
enum : int { CmdBuild = 100, CmdRefresh = 101, CmdLarge = 103, CmdSmall = 104, CmdList = 105, CmdDetails = 106,
             CmdEdit = 108, CmdGrep = 109, CmdExplorer = 110, CmdCopy = 111 };
enum : int { PopLarge = 10001, PopSmall, PopList, PopDetails, PopName = 10006, PopOrder, PopPath, PopDate, PopEdit };

const WToolSpec Tools[] = {
    {.tooltip = "Build Target", .text = "Build", .picture = ToolBuild},
    {.tooltip = "Refresh List", .text = "Refresh", .picture = ToolRefresh},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "Large Icons", .text = "Large", .flags = WTB_CHECK | WTB_GROUP, .picture = ToolLargeIcons},
    {.tooltip = "Small Icons", .text = "Small", .flags = WTB_CHECK | WTB_GROUP, .picture = ToolSmallIcons},
    {.tooltip = "List", .text = "List", .flags = WTB_CHECK | WTB_GROUP, .picture = ToolList},
    {.tooltip = "Details", .text = "Details", .flags = WTB_CHECK | WTB_GROUP, .picture = ToolDetails},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "Edit Selected File", .text = "Edit", .picture = ToolEdit},
    {.tooltip = "Search Expression in Project", .text = "Grep", .picture = ToolFind},
    {.tooltip = "Windows Explorer", .text = "Explorer", .picture = ToolFolder},
    {.tooltip = "Copy Project Files", .text = "Copy", .picture = ToolCopy},
};

// These places hold only until LayoutPage runs. The error list starts hidden, since it shares its
// area with the source list.
const WControlSpec Controls[] = {
    {TabFormBuilder::IdDropDownBtn, WKind::PushButton, "dropDownBtn", "v", 0, 20, 14, 14, 0, 0, 0, nullptr,
     "Click to show project paths"},
    {TabFormBuilder::IdDropDownBar, WKind::Label, "dropDownBar", "Project Specific Paths (0)", 14, 20, 280, 14,
     WCS_SUNKEN | WCS_NOWRAP},
    {TabFormBuilder::IdStatus, WKind::Label, "label_1", "", 0, 36, 300, 10, WCS_NOWRAP},
    {TabFormBuilder::IdErrorList, WKind::ListView, "lv_1", "", 0, 48, 300, 80, WCS_HIDDEN | WCS_TABSTOP},
    {TabFormBuilder::IdSplitter, WKind::Label, "hsplit_1", "", 0, 130, 300, 3},
    {TabFormBuilder::IdCaption, WKind::Label, "label_jtb", "", 0, 134, 300, 10, WCS_NOWRAP},
    {TabFormBuilder::IdViewer, WKind::RichText, "jtb_1", "", 0, 145, 300, 60, WCS_READONLY | WCS_TABSTOP, 0, 0,
     "9.Courier New"},
};

// The check mark is only a start value; OnPopup sets all four marks from the list's mode.
const WMenuSpec PopupSpec[] = {
    {WMenuRow::Popup, 0, "View"},
    {WMenuRow::Item, PopLarge, "Large Symbols", WMF_CHECKED},
    {WMenuRow::Item, PopSmall, "Small Symbols"},
    {WMenuRow::Item, PopList, "List"},
    {WMenuRow::Item, PopDetails, "Details"},
    {WMenuRow::End},
    {WMenuRow::Popup, 0, "Arrange"},
    {WMenuRow::Item, PopName, "Name"},
    {WMenuRow::Item, PopOrder, "Include Order"},
    {WMenuRow::Item, PopPath, "Path"},
    {WMenuRow::Item, PopDate, "Date"},
    {WMenuRow::End},
    {WMenuRow::Item, PopEdit, "Edit"},
    {WMenuRow::End},
};

WFormSpec PageSpec()
{
    WFormSpec s;
    s.resource = "ID_TabFormBuilder";
    s.name = "TabFormBuilder";
    s.caption = "Build";
    s.w = 300;
    s.h = 210;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING | WFS_HIDDEN;
    s.toolbar = Tools;
    s.controls = Controls;
    return s;
}

constexpr int InitialSplit = 200;

// The four pictures of the file search's result: note pads in blue (project
// folder), yellow (another folder), red (read-only) and a question mark (not found).
WBitmap Picture(int kind, int size)
{
    WBitmap b(size, size, WRGB(255, 255, 255));
    WCanvas c(b);
    // The margin scales the whole drawing: 4 at size 32, 2 at size 16.
    int m = size / 8;
    // The kinds are the FindFile results, 0 to 3. FileNotFound must leave here, because the colour
    // table below has only three entries.
    if (kind == 3) {
        c.SetPen(WPen{WRGB(0, 0, 128), std::max(1, size / 10)});
        c.SetBrush(WBrush{0, true});
        c.Ellipse(size / 4, m, size * 3 / 4, size / 2 + m);
        c.FillRect({size / 2 - size / 16, size / 2, std::max(1, size / 8), size / 4}, WRGB(0, 0, 128));
        c.FillRect({size / 2 - size / 16, size - 2 * m, std::max(1, size / 8), std::max(1, size / 8)}, WRGB(0, 0, 128));
        return b;
    }
    const WColor colours[] = {WRGB(0, 64, 200), WRGB(230, 200, 0), WRGB(210, 0, 0)};
    c.FillRect({m, m, size - 2 * m, size - 2 * m}, colours[kind]);
    // The white sheet leaves a coloured edge of m at the sides and bottom and of 2 * m at the top.
    c.FillRect({2 * m, 3 * m, size - 4 * m, size - 5 * m}, WRGB(255, 255, 255));
    c.SetPen(WPen{WRGB(128, 128, 128), 1});
    // The step is at least 2, so the loop still advances when m is 0. At size 16 the lines lie at
    // y 8 and 10.
    for (int y = 4 * m; y < size - 2 * m; y += std::max(2, m))
    {
        c.MoveTo(3 * m, y);
        c.LineTo(size - 3 * m, y);
    }
    return b;
}

WBitmap MarkPicture(bool error)
{
    WBitmap b(16, 16, WRGB(255, 255, 255));
    WCanvas c(b);
    WColor col = error ? WRGB(210, 0, 0) : WRGB(230, 180, 0);
    c.SetPen(WPen{col, 1});
    c.SetBrush(WBrush{col, false});
    c.Ellipse(1, 1, 15, 15);
    // The two white bars form an exclamation mark on the disc.
    c.FillRect({7, 4, 2, 6}, WRGB(255, 255, 255));
    c.FillRect({7, 11, 2, 2}, WRGB(255, 255, 255));
    return b;
}

// Host paths compared after normalising (".", "..", double slashes).
WString Normal(const WString& p) { return WString(std::filesystem::path(p.str()).lexically_normal().string()); }

WString FolderOfPath(const WString& p) { return project::FolderOf(p); }

WString CurrentFolder()
{
    // The error code form does not throw when the working folder is gone; the result is then
    // empty.
    std::error_code ec;
    std::string cwd = std::filesystem::current_path(ec).string();
    return WString(cwd);
}
}  // namespace

TabFormBuilder::TabFormBuilder() : TabPage(PageSpec(), 0) {}

TabFormBuilder::~TabFormBuilder()
{
    // A search window still open ends with the page, at the terminal's end:
    // it keeps the expressions searched as its closing would.
    if (Grep && Grep->IsCreated()) {
        Grep->SaveHistory();
        Grep->Destroy();
    }
}

void TabFormBuilder::CreateControls()
{
    // The ids tie the members to the rows of Controls; BindPageEvents uses these pointers, so this
    // must come first.
    Attach(dropDownBtn, IdDropDownBtn);
    Attach(dropDownBar, IdDropDownBar);
    Attach(label_1, IdStatus);
    Attach(lv_1, IdErrorList);
    Attach(hsplit_1, IdSplitter);
    Attach(label_jtb, IdCaption);
    Attach(jtb_1, IdViewer);
}

void TabFormBuilder::BindPageEvents()
{
    // The lists receive plain pointers to these image lists, so the page has to keep them for as
    // long as the lists use them.
    LargeImages = std::make_unique<WImageList>(32);
    SmallImages = std::make_unique<WImageList>(16);
    // The pictures are added in the order of the FindFile results, so a result serves as picture
    // number too.
    for (int k = 0; k < 4; ++k) {
        LargeImages->Add(Picture(k, 32));
        SmallImages->Add(Picture(k, 16));
    }
    ErrorImages = std::make_unique<WImageList>(16);
    // Picture 0 marks an error and 1 any other message; ParseMessages sets the row pictures by
    // these numbers.
    ErrorImages->Add(MarkPicture(true));
    ErrorImages->Add(MarkPicture(false));

    // The source list is created here and not by the control table, which is why methods that may
    // run earlier test FileList for null.
    FileList = std::make_unique<FileListView>();
    FileList->Create(this);
    FileList->SetImageList(LargeImages.get(), false);
    FileList->SetImageList(SmallImages.get(), true);
    FileList->ClickEvent.Bind([this](WObject*, FLVEventData* d) { OnFileClick(*d); return false; }, this);
    FileList->DoubleClickEvent.Bind(
        [this](WObject*, FLVEventData* d) {
            EditFile(d->Path, 0);
            return false;
        },
        this);
    FileList->GetList()->RightButtonUpEvent.Bind(
        [this](WObject*, WMouseEventData* d) {
            // The click is relative to the list, so its corner is added: a click at 10, 20 in a
            // list at 0, 73 opens the menu at 10, 93 of the page.
            WRect r = FileList->GetRectangle();
            OnPopup(r.x + d->X, r.y + d->Y);
            return false;
        },
        this);
    RightButtonUpEvent.Bind([this](WObject*, WMouseEventData* d) { OnPopup(d->X, d->Y); return false; }, this);

    // A provisional width; LayoutPage shares out the real one.
    for (const char* title : {"File", "Line", "Error", "Description"}) lv_1->InsertColumn(title, 60);
    lv_1->SetImageList(ErrorImages.get(), true);
    lv_1->ClickEvent.Bind([this](WObject*, WListEventData* d) { OnErrorClick(d->Row); return false; }, this);
    lv_1->DoubleClickEvent.Bind([this](WObject*, WListEventData* d) { OnErrorDoubleClick(d->Row); return false; },
                                this);

    if (WToolBar* tb = GetToolBar())
        tb->ClickEvent.Bind([this](WObject*, WToolEventData* d) { OnToolClick(d->Id); return false; }, this);
    dropDownBar->LeftButtonDoubleEvent.Bind([this](WObject*, WMouseEventData*) { RequestPathDropDown(); return false; },
                                            this);
    dropDownBtn->ClickEvent.Bind([this](WObject*, WEventData*) { RequestPathDropDown(); return false; }, this);
    jtb_1->LeftButtonDoubleEvent.Bind(
        [this](WObject*, WMouseEventData*) {
            WString f = ViewedFile();
            if (!f.IsEmpty()) EditFile(f, 0);
            return false;
        },
        this);
    label_jtb->LeftButtonDownEvent.Bind([this](WObject*, WMouseEventData*) { jtb_1->SetFocus(); return false; }, this);
    // A drag moves only what depends on the splitter; its limits and the column widths depend on
    // the page size and stay.
    hsplit_1->DragEvent.Bind([this](WObject*, WEventData*) { PlaceListArea(); return false; }, this);
    ResizeEvent.Bind([this](WObject*, WEventData*) { LayoutPage(); return false; }, this);

    hsplit_1->SetPosition(InitialSplit);
    FileList->Show(true);
    CheckModeButton();
    // Only the object is made here, so that Grep can be used from now on; ShowGrep opens its
    // window.
    Grep = std::make_unique<FormGrep>();
    LayoutPage();
}

// ---- layout -------------------------------------------------------------------------------------

void TabFormBuilder::LayoutPage()
{
    // A resize can arrive before the source list exists.
    if (!FileList) return;
    WRect c = GetClientRectangle();
    int tb = GetToolBar() ? GetToolBar()->GetHeight() : 0;
    dropDownBtn->Move(0, tb + 1, 21, 21);
    dropDownBar->Move(20, tb + 1, std::max(0, c.w - 22), 22);
    ListTop = tb + 1 + 23;
    label_1->Move(0, ListTop, c.w, LabelHeight);
    int sh = std::max(1, hsplit_1->GetThickness());
    // Room is kept for the status line above and the viewer's caption below. With ListTop 54,
    // label height 18, a page 400 high and a splitter of 3, the limits are 73 and 379. On a very
    // low page the upper limit is raised to the lower one.
    hsplit_1->SetLimits(ListTop + LabelHeight + 1, std::max(ListTop + LabelHeight + 1, c.h - LabelHeight - sh));
    // Sent again after the new limits, since the old position may now lie outside them.
    hsplit_1->SetPosition(hsplit_1->GetPosition());
    PlaceListArea();
    WRect e = lv_1->GetRectangle();
    const int elevenths[] = {2, 1, 2, 6};
    // The shares add up to 11, and each column gives up 6 pixels. A list 550 wide gets 94, 44, 94
    // and 294.
    for (int i = 0; i < 4; ++i) lv_1->SetColumnWidth(i, std::max(0, e.w * elevenths[i] / 11 - 6));
}

void TabFormBuilder::PlaceListArea()
{
    if (!FileList) return;
    WRect c = GetClientRectangle();
    int split = hsplit_1->GetPosition(), sh = std::max(1, hsplit_1->GetThickness());
    int top = ListTop + LabelHeight + 1;
    int h = std::max(0, split - top);
    // Both lists get the same rectangle, as only one is shown at a time; switching between them
    // then needs no new layout.
    FileList->Move(0, top, c.w, h);
    lv_1->Move(0, top, c.w, h);
    hsplit_1->Move(0, split, c.w, sh);
    label_jtb->Move(0, split + sh, c.w, LabelHeight);
    // The viewer takes what is left below the caption: a splitter of 3 at 200 and a caption of 18
    // put its top at 221.
    int vt = split + sh + LabelHeight;
    jtb_1->Move(0, vt, c.w, std::max(0, c.h - vt));
    label_jtb->Invalidate();
    hsplit_1->Invalidate();
}

void TabFormBuilder::SetMessageFont(const WString& font)
{
    jtb_1->SetFont(font);
    label_1->SetFont(font);
    label_jtb->SetFont(font);
    // The height of both text lines follows the font, at least 18: a 12 pixel font gives 19.
    // LayoutPage must follow, as every place below the path bar builds on it.
    LabelHeight = std::max(18, wlib::ParseFontSpec(font).PixelSize + 7);
    LayoutPage();
}

// ---- sources ------------------------------------------------------------------------------------

void TabFormBuilder::SetProject(ProjectSingle* project)
{
    // Stored before the scan, which reads the main target from it. The error rows belong to the
    // former project and are dropped afterwards.
    Project = project;
    SetUserData(project);
    ScanSources();
    ClearErrorList();
    UpdateStatus();
}

void TabFormBuilder::ScanSources()
{
    if (!FileList) return;
    WWaitCursor wait;
    // OnFileClick returns while this is set, so a click event during the rebuild neither loads a
    // file nor opens a dialog.
    Scanning = true;
    SetViewMode(ViewMode);
    label_1->SetText("Scanning Source Files");
    jtb_1->Clear();
    label_jtb->SetText("");
    FileList->Clear();
    // The limit message and the two name lists count for one scan, so they start afresh here.
    RowLimitReported = false;
    NotRegular.clear();
    TooBig.clear();
    WFilePath main;
    // Without a project main stays empty and takes the same way as a project without a main
    // source: no rows, and building disabled.
    if (Project) Project->GetTarget(main, ID_tlc, true);
    if (main.IsEmpty()) {
        jtb_1->Clear();
        label_jtb->SetText("");
        EnableBuild(false);
    } else {
        WVector<WString> chain;
        AddSourceFile(main.GetPath(), chain);
        // The main source was the first one added, so it is row 0 until the list is sorted below.
        FileList->SelectItem(0);
        // ShowFile returns true on failure. It is called quietly, because the caption reports the
        // problem here without a message box.
        if (ShowFile(main.GetPath(), -1, 0, true)) {
            label_jtb->SetText(WString::Sprintf(LastLoad == 4 ? "%s is not a regular file" : "%s not found",
                                                main.GetPath().c_str()));
            EnableBuild(false);
        } else {
            EnableBuild(true);
        }
    }
    UpdatePathBar();
    FileList->Sort(-1);
    label_jtb->Show(true);
    jtb_1->Show(true);
    UpdateStatus();
    if (WToolBar* tb = GetToolBar()) tb->Enable(CmdGrep, FileList->GetCount() > 0);
    Scanning = false;
    // The refused files are told in one box after the scan. Comparing with the text told last
    // keeps a refresh or a compile, which scans again, from repeating the same box. An empty
    // result is remembered too, so a file refused again later is told again.
    WString names;
    for (const WString& n : NotRegular) names += "\r\n" + n;
    if (names != NotRegularTold) {
        NotRegularTold = names;
        if (!names.IsEmpty()) ShowError(this, "Not read, not a regular file:" + names);
    }
    // The same rule for files over the size limit; the shift by 20 turns bytes into MB.
    WString big;
    for (const WString& n : TooBig) big += "\r\n" + n;
    if (big != TooBigTold) {
        TooBigTold = big;
        if (!big.IsEmpty())
            ShowError(this, FormatStr("Not read, larger than %u MB (no source is that large):",
                                      unsigned(buildtext::MaxSourceBytes >> 20)) + big);
    }
}

void TabFormBuilder::AddSourceFile(const WString& name, WVector<WString>& chain)
{
    // Sources that include each other many times over would multiply the
    // rows without end; the list stops at a size no project reaches.
    if (FileList->GetCount() >= MaxSourceRows) {
        // Many branches can meet the limit in one scan, but the user is told once.
        if (!RowLimitReported)
            ShowError(this, WString::Sprintf("Too many included files: the list stops at %d files.", MaxSourceRows));
        RowLimitReported = true;
        return;
    }
    WString path = name;
    // On success path becomes the full path. Otherwise it keeps the name as included, and the file
    // still gets its row, with time and size 0.
    int r = FindProjectFile(path);
    time_t time = 0;
    uint32_t size = 0;
    if (r != FileNotFound) {
        FileInfo info{WFilePath(path)};
        if (info.Missing) {
            ShowError(this, WString::Sprintf("FileInfo Error: %s!", path.c_str()));
        } else {
            size = static_cast<uint32_t>(info.Size);
            time = info.ModifyTime;
        }
    }
    FileList->AddFile(path, r, time, size);
    // A file already being scanned further up the chain is listed again but
    // not scanned again: an include cycle ends here.
    WString key = Normal(path);
    if (r == FileNotFound || std::find(chain.begin(), chain.end(), key) != chain.end()) return;
    // The chain holds only the files on the way down to this one, as each is taken off after its
    // includes. A file included from two places is therefore listed twice: if main includes a and
    // b, and both include c, the rows are main, a, c, b, c.
    chain.push_back(key);
    ScanIncludes(path, chain);
    chain.pop_back();
}

void TabFormBuilder::ScanIncludes(const WString& path, WVector<WString>& chain)
{
    std::string text;
    // A FIFO or a socket among the sources is refused, never waited on.
    if (int why = ReadRegularFile(path.c_str(), text, buildtext::MaxSourceBytes)) {
        // A file can be reached several times in one scan, so its name is looked up before it is
        // added to the report.
        if (why == NotRegularFile && std::find(NotRegular.begin(), NotRegular.end(), path) == NotRegular.end())
            NotRegular.push_back(path);
        if (why == EFBIG && std::find(TooBig.begin(), TooBig.end(), path) == TooBig.end()) TooBig.push_back(path);
        return;
    }
    for (const WString& name : buildtext::ScanIncludeNames(WString(std::move(text))))
        AddSourceFile(buildtext::NormalizeIncludeName(name), chain);
}

int TabFormBuilder::FindProjectFile(WString& path) const
{
    if (!Project) return FileNotFound;
    WFilePath p(path);
    int r = Project->FindFile(p, false);
    // On failure path is left alone, so callers can still show or list the name they passed.
    // Without a project nothing is found.
    if (r != FileNotFound) path = p.GetPath();
    return r;
}

void TabFormBuilder::SetViewMode(int mode)
{
    if (!FileList) return;
    FileList->SetViewMode(mode);
    // Read back from the list, so that ViewMode and the buttons show the mode it really took.
    // UpdateStatus then also brings the source list back in front of the error list.
    ViewMode = FileList->GetViewMode();
    CheckModeButton();
    UpdateStatus();
}

void TabFormBuilder::CheckModeButton()
{
    WToolBar* tb = GetToolBar();
    if (!tb || !FileList) return;
    // Ordered by mode number, not by place in the toolbar: 0 large, 1 details, 2 small, 3 list.
    // OnToolClick and OnPopup use the same numbers.
    const int buttons[] = {CmdLarge, CmdDetails, CmdSmall, CmdList};
    int mode = FileList->GetViewMode();
    for (int m = 0; m < 4; ++m) tb->SetPushed(buttons[m], m == mode);
}

void TabFormBuilder::SortList(int key)
{
    if (FileList) FileList->Sort(key);
}

void TabFormBuilder::UpdateStatus()
{
    if (!FileList) return;
    // More than a new status text: this puts the source list back in view. The error rows stay
    // filled but hidden, so a caller that wants them seen must call ShowErrorList afterwards.
    ErrorListShown = false;
    lv_1->Show(false);
    FileList->Show(true);
    label_1->SetText(buildtext::StatusText(FileList->GetCount(), FileList->GetTotalSize()));
}

void TabFormBuilder::EnableBuild(bool on)
{
    // The button and the host's commands are switched together, so both ways to build agree.
    BuildEnabled = on;
    if (WToolBar* tb = GetToolBar()) tb->Enable(CmdBuild, on);
    if (Host.EnableBuildCommands) Host.EnableBuildCommands(on);
}

bool TabFormBuilder::GetNewestSourceTime(time_t& time) const
{
    // Times 100 and 300 with a third file missing give 300 and false: the newest time is still
    // delivered, but the result tells that it is incomplete. An empty list gives 0 and true.
    time = 0;
    bool all = true;
    for (int r = 0; FileList && r < FileList->GetCount(); ++r) {
        FileInfo info{WFilePath(FileList->GetItemPath(r))};
        if (info.Missing) {
            all = false;
            continue;
        }
        if (info.ModifyTime > time) time = info.ModifyTime;
    }
    return all;
}

void TabFormBuilder::UpdatePathBar()
{
    dropDownBar->SetText(WString::Sprintf("Project Specific Paths (%d)", Project ? Project->GetPathCount() : 0));
}

void TabFormBuilder::RequestPathDropDown()
{
    if (!Project || !Host.PathPanel) return;
    dropDownBtn->SetText("^");
    // The changed flag is read as soon as this returns, so the panel must have finished with the
    // project by then.
    Host.PathPanel(Project);
    dropDownBtn->SetText("v");
    if (Project->GetPathsChanged()) {
        // Reset before the scan, so the next opening of the panel does not scan again for the same
        // change.
        Project->SetPathsChanged(false);
        ScanSources();
    }
}

void TabFormBuilder::OnFileClick(const FLVEventData& d)
{
    if (Scanning) return;
    // A copy, because HandleMissingFile takes a reference it may change.
    WString path = d.Path;
    if (!ShowFile(path, -1, 0, true)) return;
    // The quiet load above left the report to this place: result 4 gets its own message, other
    // failures go to the missing file dialog.
    if (LastLoad == 4) ShowError(this, JTextBox::NotRegularText(path));
    else HandleMissingFile(path);
}

bool TabFormBuilder::HandleMissingFile(WString& path)
{
    // True means that something was done and opening the file is worth another try. Without a
    // dialog the choice is -1, which ends as a refusal.
    int choice = Host.MissingFileDialog ? Host.MissingFileDialog(path) : -1;
    WString folder = FolderOfPath(path);
    switch (choice) {
    // Choice 0 adds the file's folder to the project and choice 1 to the include folders. Both
    // scan again, since a new folder can turn up more files.
    case 0:
        if (Project) Project->AddPath(folder);
        ScanSources();
        return true;
    case 1:
        if (Host.AddIncludeFolder) Host.AddIncludeFolder(folder);
        ScanSources();
        return true;
    // Choice 2 has the host create the file under the path asked for.
    case 2:
        if (Host.CreateIncludeFile) Host.CreateIncludeFile(path);
        return true;
    default: return false;
    }
}

// ---- compile ------------------------------------------------------------------------------------

bool TabFormBuilder::compile(int target)
{
    // Target 0 builds the program, 1 makes the assembler listing, 2 the code listing. False is
    // returned for an invalid target only; a compile that fails still returns true and reports on
    // the page.
    if (target < 0 || target > 2) {
        TermCheckFailed("Check failed: ", "TabFormBuilder::compile: invalid target", 0, __FILE__, __LINE__);
        return false;
    }
    // Brings the list up to date with the disk first. It also resets the caption and the viewer,
    // so the waiting text must come after it.
    ScanSources();
    WWaitCursor wait;
    label_jtb->SetText("Please wait while compiling.");
    jtb_1->Clear();
    // Painted at once, because the compiler call below returns only when its output and exit code
    // are there.
    jtb_1->Repaint();
    UpdateStatus();
    bool runOk = true;
    int exitCode = 0;
    WString output;
    if (Project) {
        if (target == 0) runOk = Project->Make(output, exitCode);
        else if (target == 1) runOk = Project->MakeAsmListing(output, exitCode);
        else runOk = Project->MakeCodeListing(output, exitCode);
    } else {
        // No project is handed on as a call that failed, so it is reported in the same way.
        runOk = false;
    }
    buildtext::CompileOutcome o = buildtext::ClassifyCompile(runOk, exitCode, output);
    auto showOutput = [this, &output] {
        jtb_1->Clear();
        jtb_1->SetPlainText(output);
    };
    // For "main.tlc" in "/p" this gives "/p/main.tla" for target 1 and "/p/main.tll" for target 2.
    // It uses Project without a test, so it may be called only for the outcome of a real run.
    auto listingPath = [this, target] {
        WFilePath folder, name;
        Project->GetProjectFolder(folder);
        Project->GetProjectName(name, false);
        WString dir = folder.GetPath();
        if (!dir.IsEmpty() && dir.str().back() != '/') dir += "/";
        return dir + name.GetPath() + (target == 1 ? ".tla" : ".tll");
    };
    // The program is expected beside the main source under the same name: "/p/main.tlc" gives
    // "/p/main.tlx".
    auto openExecutable = [this] {
        WFilePath tlc;
        Project->GetTarget(tlc, ID_tlc, true);
        tlc.SetExtension(".tlx");
        if (Host.OpenProjectFile) Host.OpenProjectFile(tlc.GetPath(), ID_tlx);
    };
    auto parse = [this, &o, &showOutput, &output] {
        // The classified text replaces the raw output, so showOutput shows just what was parsed.
        output = o.Output;
        if (!ParseMessages(buildtext::SplitMessages(o.Output))) {
            UpdateStatus();
            // The scan clears the viewer and its caption, so the caption and the output must be
            // set after it. When parsing succeeds, none of this runs and the error list stays in
            // view.
            ScanSources();
            label_jtb->SetText("Unexpected Compiler Answer");
            showOutput();
        }
    };
    switch (o.Case) {
    case buildtext::CompileCase::CallFailed:
    case buildtext::CompileCase::Fatal:
    case buildtext::CompileCase::UnknownCode:
        wlib::Beep(wlib::BeepKind::Error);
        label_jtb->SetText(o.Caption);
        showOutput();
        break;
    // A run that succeeded with messages: a listing is shown as it is, while a build lists its
    // messages and then opens the program.
    case buildtext::CompileCase::CompiledWith:
        wlib::Beep(wlib::BeepKind::Default);
        label_1->SetText(o.Status);
        if (target != 0) {
            ShowFile(listingPath(), -1, 0, false);
            UpdateStatus();
        } else {
            parse();
            openExecutable();
        }
        break;
    case buildtext::CompileCase::Failed:
        wlib::Beep(wlib::BeepKind::Error);
        label_1->SetText(o.Status);
        // The status is set before this, because ShowErrorList leaves that line alone; it then
        // stands above the errors.
        parse();
        break;
    case buildtext::CompileCase::Ok:
        label_jtb->SetText(o.Caption);
        if (target == 0) {
            showOutput();
        } else {
            // Shown with messages on, so a listing that cannot be loaded is reported although the
            // compiler ended well.
            WString listing = listingPath();
            ShowFile(listing, -1, 0, false);
        }
        wlib::Beep(wlib::BeepKind::Default);
        UpdateStatus();
        if (target == 0) openExecutable();
        break;
    }
    Invalidate();
    return true;
}

void TabFormBuilder::MakeMakefile()
{
    if (!Project) return;
    WString report;
    int err = 0;
    if (!Project->WriteMakefile(report, &err)) {
        // The viewer keeps what it showed: an older makefile is never shown as
        // the one just made.
        ShowError(this, err ? report + "\r\nError: " + ErrorText(err) : report);
        return;
    }
    ShowFile(Project->GetMakefilePath().GetPath(), -1, 0, false);
}

void TabFormBuilder::ClearErrorList()
{
    lv_1->DeleteAll();
    // Row data are indexes into ErrorItems, so rows and items must be emptied together.
    ErrorItems.clear();
}

void TabFormBuilder::ShowErrorList()
{
    // UpdateStatus is the way back; these two keep the flag in step with what is visible.
    ErrorListShown = true;
    FileList->Show(false);
    lv_1->Show(true);
}

bool TabFormBuilder::ParseMessages(const WVector<WString>& blocks)
{
    ClearErrorList();
    bool ok = true;
    WVector<buildtext::Message> messages = buildtext::ParseMessages(blocks, ok);
    for (const buildtext::Message& m : messages) {
        // The row stores the index its item is about to get, so the size is taken before the push
        // below. Clicks go through this number and not the row, which keeps them right if the list
        // orders its rows differently.
        int row = lv_1->AddItem({m.File, m.LineText, m.Kind, m.Text}, static_cast<intptr_t>(ErrorItems.size()));
        lv_1->SetItemImage(row, m.IsError ? 0 : 1);
        ErrorItems.push_back({m.File, m.Line, m.Column});
    }
    // Rows read up to here stay filled, but the error list is not brought into view.
    if (!ok) return false;
    // An answer without a single message also counts as not understood, and the caller shows the
    // plain output.
    if (lv_1->GetCount() == 0) {
        UpdateStatus();
        return false;
    }
    ShowErrorList();
    // At least one row exists here, so there is a last item. Its position is shown without waiting
    // for a click.
    const ErrorListItem& last = ErrorItems.back();
    WString path = last.File;
    if (FindProjectFile(path) == FileNotFound) {
        jtb_1->Clear();
        jtb_1->SetPlainText("Could not find file in project");
    } else {
        ShowFile(path, last.Line, last.Column, false);
    }
    return true;
}

void TabFormBuilder::OnErrorClick(int row)
{
    if (row < 0 || row >= lv_1->GetCount()) return;
    const ErrorListItem& e = ErrorItems[static_cast<size_t>(lv_1->GetItemData(row))];
    WString path = e.File;
    // A message whose file is not in the project's reach is ignored on a single click; the double
    // click reports it.
    if (FindProjectFile(path) != FileNotFound) ShowFile(path, e.Line, e.Column, false);
}

void TabFormBuilder::OnErrorDoubleClick(int row)
{
    if (row < 0 || row >= lv_1->GetCount()) return;
    const ErrorListItem& e = ErrorItems[static_cast<size_t>(lv_1->GetItemData(row))];
    WString path = e.File;
    if (FindProjectFile(path) == FileNotFound) {
        ShowError(this, "File Not Found");
        return;
    }
    // Opens at the line of the message and not at the viewer's current line.
    if (Host.EditFile) Host.EditFile(path, e.Line);
}

// ---- viewer and tools ---------------------------------------------------------------------------

WString TabFormBuilder::ViewedFile() const { return jtb_1->GetFileName().GetPath(); }

bool TabFormBuilder::ShowFile(const WString& path, int line, int column, bool quiet)
{
    WWaitCursor wait;
    // True means failure. The result is also kept in LastLoad, so that quiet callers can tell a
    // file that is not regular (4) from the rest; 1 stands for a failed load and 2 for a file too
    // big.
    int r = LastLoad = jtb_1->LoadFile(WFilePath(path), line, column);
    if (r == 0) {
        label_jtb->SetText(path);
        return false;
    }
    // A failed load returns to the source list: SetViewMode ends in UpdateStatus, which hides the
    // error list.
    SetViewMode(FileList->GetViewMode());
    if (quiet) return true;
    if (r == 1) ShowError(this, WString::Sprintf("Could not load file: %s!", path.c_str()));
    else if (r == 4) ShowError(this, JTextBox::NotRegularText(path));
    else if (r == 2) ShowError(this, WString::Sprintf("File %s is too big!", path.c_str()));
    else ShowError(this, WString::Sprintf("Error loading \"%s\"", path.c_str()));
    return true;
}

void TabFormBuilder::CheckViewedFile()
{
    WString path = ViewedFile();
    if (path.IsEmpty() || !FileList) return;
    FileInfo info{WFilePath(path)};
    // A file that has gone leaves the viewer with the text it had.
    if (info.Missing) return;
    WString key = Normal(path);
    bool changed = false;
    // No early end, as the same file can have several rows and each needs the new time and size.
    for (int r = 0; r < FileList->GetCount(); ++r)
        if (Normal(FileList->GetItemPath(r)) == key &&
            FileList->UpdateItemInfo(r, info.ModifyTime, static_cast<uint32_t>(info.Size)))
            changed = true;
    // Loaded again only when a row reported a change, so a viewed file outside the list, such as a
    // listing, is not followed.
    if (changed) jtb_1->LoadFile(WFilePath(path), -1, 0);
}

bool TabFormBuilder::EditFile(const WString& path, int line)
{
    if (line == 0) line = jtb_1->GetCurrentLine();
    bool started = Host.EditFile && Host.EditFile(path, line);
    WString p = path;
    // If the file could not be opened, the user is asked once, and after an answer that changed
    // something it is tried a second time.
    if (!started && HandleMissingFile(p) && Host.EditFile) Host.EditFile(p, line);
    return false;
}

void TabFormBuilder::EditSelected()
{
    // The file in the viewer goes first; the first selected row counts only when the viewer holds
    // none.
    WString path = jtb_1->GetVisible() ? ViewedFile() : WString();
    if (path.IsEmpty()) {
        WVector<int> sel = FileList->GetSelectedItems();
        if (!sel.empty()) path = FileList->GetItemPath(sel[0]);
    }
    if (!path.IsEmpty()) EditFile(path, 0);
}

void TabFormBuilder::EditFromPopup()
{
    if (ErrorListShown) {
        WVector<int> sel = lv_1->GetSelected();
        // No selection becomes row -1, which the called method ignores.
        OnErrorDoubleClick(sel.empty() ? -1 : sel[0]);
        return;
    }
    // In the source list every selected file is opened, not just the first.
    for (const WString& p : FileList->GetItemPaths(true)) EditFile(p, 0);
}

void TabFormBuilder::CollectFiles(WVector<WString>& files, bool workingFolderOnly, bool projectPathsOnly) const
{
    files.clear();
    if (!FileList) return;
    WString cwd = CurrentFolder();
    // FolderOf ends with a slash, so the working folder needs one to compare equal. Files in its
    // subfolders do not match.
    if (!cwd.IsEmpty() && cwd.str().back() != '/') cwd += "/";
    for (const WString& p : FileList->GetItemPaths(false)) {
        if (workingFolderOnly) {
            // The working folder test goes first; when both flags are set, the second one has no
            // effect.
            if (!(FolderOfPath(p) == cwd)) continue;
        } else if (projectPathsOnly) {
            // Only the bare name is looked up, and only in the project's own folders, as the
            // second argument leaves out the include folders.
            WFilePath name(WFilePath(p).GetFileName());
            if (!Project || Project->FindFile(name, true) == FileNotFound) continue;
        }
        files.push_back(p);
    }
}

bool TabFormBuilder::CopyFiles(bool projectPathsOnly)
{
    if (!Project) return false;
    WFilePath folder;
    Project->GetProjectFolder(folder);
    WFolderDialog dlg;
    dlg.Title = "Choose the destination folder";
    dlg.InitialPath = folder.GetPath();
    // A cancelled dialog returns false before anything has been copied.
    if (!dlg.Run(this)) return false;
    WString dest = dlg.GetPath();
    if (!dest.IsEmpty() && dest.str().back() != '/') dest += "/";
    // Every file lands in the destination itself, so the copy's main source
    // is the main source's name there, however its path was stored.
    WFilePath stored;
    Project->GetTarget(stored, ID_tlc, false);
    // A stored "src/main.tlc" copied to "/b" becomes "/b/main.tlc".
    WString newMain = dest + stored.GetFileName();
    WVector<WString> files;
    CollectFiles(files, false, projectPathsOnly);
    bool ask = true;
    for (const WString& f : files) {
        WString name = WFilePath(f).GetFileName();
        WString target = dest + name;
        if (ask && project::FileExists(target)) {
            // Answer 0 stops the whole copy, 1 replaces this file, and 2 replaces it and asks no
            // more. The plain question used without a host knows only the first two.
            int answer = 1;
            if (Host.AskReplaceFile) {
                answer = Host.AskReplaceFile(name);
            } else {
                answer = AskYesNo(this, WString::Sprintf("This folder already contains a file named %s", name.c_str()),
                                  "Copy Project Files") ==
                                 WIDYES
                             ? 1
                             : 0;
            }
            // Files copied so far stay in the destination, and the project is not switched.
            if (answer == 0) return true;
            if (answer == 2) ask = false;
        }
        // Each copy replaces its target whole or not at all; a listed file that
        // does not exist is simply not copied. Any other failure stops the copy
        // with its reason, and the project stays where it is: a half-copied
        // folder is no project to switch to.
        struct stat st {};
        if (stat(f.c_str(), &st) != 0 && errno == ENOENT) continue;
        if (int err = CopyWholeFile(f, target)) {
            ShowError(this, WString::Sprintf("Cannot copy \"%s\" to \"%s\"\r\nError: %s", f.c_str(), target.c_str(),
                                             ErrorText(err).c_str()));
            return false;
        }
    }
    // Reached only after the whole list has been worked through, so the host opens the copy's main
    // source and not a part of it.
    if (Host.OpenProjectFile) Host.OpenProjectFile(newMain, ID_tlc);
    return true;
}

namespace {
// Carries what the user sees from one page to its successor. Rows and Items belong together, since
// Data is an index into Items. Project is kept only to compare with the new page's project.
struct BuildPageState : PageState {
    ProjectSingle* Project = nullptr;
    int ViewMode = 1;
    WString Status;
    struct Row {
        WString Cells[4];
        int Image = 0;
        intptr_t Data = 0;
    };
    WVector<Row> Rows;
    WVector<ErrorListItem> Items;
    bool ErrorListShown = false;
    WVector<int> Selected;
    // The source list's arrangement and its chosen rows (by row and path).
    int SortKey = FileListView::SortOrder;
    int SortDirection = 1;
    WVector<std::pair<int, WString>> Chosen;
    WString Clicked;   // the path of the row clicked last
    WFilePath Viewed;
    WString ViewText;   // what the viewer shows when it shows no file
    long Line = 0, Column = 0;
    WString Caption;
    int Split = 0;
    std::unique_ptr<FormGrep> Grep;
};
}  // namespace

std::unique_ptr<PageState> TabFormBuilder::HandOver()
{
    auto s = std::make_unique<BuildPageState>();
    s->Project = Project;
    s->ViewMode = ViewMode;
    s->Status = label_1->GetText();
    for (int r = 0; r < lv_1->GetCount(); ++r) {
        BuildPageState::Row row;
        for (int c = 0; c < 4; ++c) row.Cells[c] = lv_1->GetItemText(r, c);
        row.Image = lv_1->GetItemImage(r);
        row.Data = lv_1->GetItemData(r);
        s->Rows.push_back(std::move(row));
    }
    s->Items = ErrorItems;
    s->ErrorListShown = ErrorListShown;
    s->Selected = lv_1->GetSelected();
    s->SortKey = FileList->GetSortKey();
    s->SortDirection = FileList->GetSortDirection();
    // Both are kept because one path can stand in several rows: the row tells which was meant, and
    // the path shows whether it still holds.
    for (int row : FileList->GetSelectedItems()) s->Chosen.push_back({row, FileList->GetItemPath(row)});
    s->Clicked = FileList->GetText();
    s->Viewed = jtb_1->GetFileName();
    // A viewed file is loaded again by its path, so its text is copied only when no file is behind
    // it.
    if (s->Viewed.IsEmpty()) s->ViewText = jtb_1->GetText();
    s->Line = jtb_1->GetMarkedLine();
    s->Column = jtb_1->GetMarkedColumn();
    s->Caption = label_jtb->GetText();
    s->Split = hsplit_1->GetPosition();
    // An open search window goes over to the new page with its matches.
    // It leaves this page's window now: that goes before the new page comes.
    if (Grep && Grep->IsCreated()) {
        s->Grep = std::move(Grep);
        s->Grep->SetOwner(nullptr);
        // A fresh object takes its place, so this page still has a search window to open.
        Grep = std::make_unique<FormGrep>();
    }
    return s;
}

void TabFormBuilder::TakeOver(PageState& state)
{
    // A state made by another kind of page is ignored.
    auto* s = dynamic_cast<BuildPageState*>(&state);
    if (!s) return;
    // The search window, the splitter and the view mode are taken over even when the project
    // differs.
    if (s->Grep) {
        Grep = std::move(s->Grep);
        Grep->SetPage(this);
    }
    hsplit_1->SetPosition(s->Split);
    LayoutPage();
    // Must come before the error list and status are restored, because it switches to the source
    // list and writes the status line.
    SetViewMode(s->ViewMode);
    // The rest belongs to the project it was made for.
    if (s->Project != Project) return;
    // The sources as the user arranged them, the chosen ones chosen: the
    // same files in the same order, as the list was scanned anew.
    FileList->SetSortOrder(s->SortKey, s->SortDirection);
    WVector<int> rows;
    for (const auto& [row, path] : s->Chosen) {
        // The old row is used if it still holds the same path, otherwise the first row with that
        // path. A file no longer listed drops out of the selection.
        int at = row < FileList->GetCount() && FileList->GetItemPath(row) == path ? row : -1;
        for (int r = 0; at < 0 && r < FileList->GetCount(); ++r)
            if (FileList->GetItemPath(r) == path) at = r;
        if (at >= 0) rows.push_back(at);
    }
    FileList->SetSelectedItems(rows);
    FileList->SetText(s->Clicked);
    ClearErrorList();
    for (const BuildPageState::Row& r : s->Rows) {
        int row = lv_1->AddItem({r.Cells[0], r.Cells[1], r.Cells[2], r.Cells[3]}, r.Data);
        lv_1->SetItemImage(row, r.Image);
    }
    // Copied unchanged, as the row data restored above index into it.
    ErrorItems = s->Items;
    if (s->ErrorListShown) ShowErrorList();
    for (int row : s->Selected)
        if (row < lv_1->GetCount()) lv_1->SelectItem(row);
    // Set after everything that rewrites this line through UpdateStatus.
    label_1->SetText(s->Status);
    if (!s->Viewed.IsEmpty()) {
        // A stored line of 0 or less means nothing was marked and is passed as -1. When the file
        // cannot be loaded, the old caption is not restored.
        if (jtb_1->LoadFile(s->Viewed, s->Line > 0 ? s->Line : -1, s->Column) != 0) return;
    } else {
        jtb_1->Clear();
        jtb_1->SetPlainText(s->ViewText);
    }
    label_jtb->SetText(s->Caption);
}

void TabFormBuilder::ShowGrep()
{
    if (!Grep) return;
    // When Open reports false, the search window gets the focus instead.
    if (!Grep->Open(this)) Grep->SetFocus();
}

namespace {
// The desktop's program that opens a folder in its file manager.
const char* const FolderOpener = "xdg-open";
// How long the opener is given to refuse the folder. One that still runs then
// shows it (some run the file manager until it is closed) and is left running.
constexpr int OpenerRefusalMs = 2000;

// What the opener's exit code says.
WString OpenerFailure(int code)
{
    const char* meaning = code == 1   ? "its arguments were refused"
                          : code == 2 ? "the folder does not exist"
                          : code == 3 ? "no program to open folders was found"
                          : code == 4 ? "the program that opens folders failed"
                                      : nullptr;
    // A code above 128 is 128 plus a signal number, as shells report it: 137 means signal 9.
    if (code > 128) return FormatStr("%s was ended by signal %d", FolderOpener, code - 128);
    if (meaning) return FormatStr("%s ended with exit code %d: %s", FolderOpener, code, meaning);
    return FormatStr("%s ended with exit code %d", FolderOpener, code);
}

// Opens folder with the desktop's opener; false with the reason when it
// cannot be started or refuses the folder.
bool OpenFolder(const WString& folder, WString& reason)
{
    WProcess opener;
    if (!opener.Start({WString(FolderOpener), folder})) {
        // The system may give no error code; the reason then names only the program.
        const int err = opener.GetStartError();
        reason = err ? FormatStr("%s could not be started: %s", FolderOpener, ErrorText(err).c_str())
                     : FormatStr("%s could not be started", FolderOpener);
        return false;
    }
    WWaitCursor wait;
    // Still running after 2 seconds counts as success. The exit code is read only when the wait
    // ended in time, and then only 0 is accepted.
    if (!opener.Wait(OpenerRefusalMs) || opener.GetExitCode() == 0) return true;
    reason = OpenerFailure(opener.GetExitCode());
    return false;
}
}  // namespace

void TabFormBuilder::OpenExplorer()
{
    // Read here and not through CurrentFolder, which drops the error code that the message needs.
    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    WString reason;
    if (ec)
        reason = ErrorText(ec.value());
    else if (OpenFolder(WString(cwd), reason))
        return;
    ShowError(this, FormatStr("The folder could not be opened: \"%s\"\r\nError: %s", cwd.c_str(), reason.c_str()));
}

void TabFormBuilder::OnToolClick(int id)
{
    switch (id) {
    case CmdBuild: compile(0); break;
    case CmdRefresh: ScanSources(); break;
    case CmdLarge: SetViewMode(0); break;
    case CmdSmall: SetViewMode(2); break;
    case CmdList: SetViewMode(3); break;
    case CmdDetails: SetViewMode(1); break;
    case CmdEdit: EditSelected(); break;
    case CmdGrep: ShowGrep(); break;
    case CmdExplorer: OpenExplorer(); break;
    // True limits the copy to files found in the project's own folders. Without the host's
    // callback every listed file is copied.
    case CmdCopy: CopyFiles(Host.IsSkipStdInc && Host.IsSkipStdInc()); break;
    default: break;
    }
}

void TabFormBuilder::OnPopup(int x, int y)
{
    WPopupMenu menu(PopupSpec);
    // Ordered by mode number, like the buttons in CheckModeButton.
    const int items[] = {PopLarge, PopDetails, PopSmall, PopList};
    int mode = FileList->GetViewMode();
    for (int m = 0; m < 4; ++m) menu.Check(items[m], m == mode);
    // Edit follows the selection of the list in view, the same one EditFromPopup will use.
    bool edit = ErrorListShown ? !lv_1->GetSelected().empty() : FileList->GetSelectedCount() > 0;
    menu.Enable(PopEdit, edit);
    switch (menu.TrackAt(this, x, y)) {
    case PopLarge: SetViewMode(0); break;
    case PopSmall: SetViewMode(2); break;
    case PopList: SetViewMode(3); break;
    case PopDetails: SetViewMode(1); break;
    // The numbers are the list's sort keys: 0 name, 1 include order, 3 path, 4 date.
    case PopName: SortList(0); break;
    case PopOrder: SortList(1); break;
    case PopPath: SortList(3); break;
    case PopDate: SortList(4); break;
    case PopEdit: EditFromPopup(); break;
    default: break;
    }
}
