/*
 * Shows one target of a project, of kind cfg, tlc or tlx, as a panel with a label, a picture
 * button for the file and a toolbar. Kind selects the names, pictures, buttons and commands, while
 * the target path is asked from the project each time it is needed. Toolbar and popup clicks both
 * go through Command, which passes most work to the main window. Create has to succeed before
 * SetKind or the button updates, since these use the toolbar it makes. After a target changes,
 * RefreshTarget brings the picture and buttons into line.
 */
#include "v560term/main/TargetBox.h"

#include "v560term/base/format.h"
#include "v560term/main/FormTerm.h"
#include "v560term/base/pictures.h"
#include "v560term/project/ProjectSingle.h"
#include "wlib/WMessageBox.h"

// Indexed by Kind and used both for display and as the file extension that OnDrop accepts, so the
// strings must stay plain extensions without the dot.
const char* const TargetKindName[3] = {"cfg", "tlc", "tlx"};

namespace {
// These ids tie the rows of the control table to the members attached in CreateControls; both
// sides must use the same one.
enum : int { IdLabel = 101, IdFile = 102 };

const WControlSpec TargetBoxControls[] = {
    {IdLabel, WKind::Label, "label_1", "", 0, 0, 60, 10, 0, 0, 0, "8.MS Sans Serif.Bold"},
    {IdFile, WKind::PictureButton, "pictbttn_File", "", 0, 0, 100, 40, WCS_HIDDEN},
};

WFormSpec TargetBoxSpec()
{
    WFormSpec s;
    s.resource = "ID_TargetBox";
    s.name = "TargetBox";
    s.caption = "Target Box";
    s.font = "8.MS Sans Serif";
    s.w = 105;
    s.h = 50;
    s.style = WFS_CHILD;
    s.controls = TargetBoxControls;
    return s;
}

// Commands 100 to 107: Send, Start, Stop, Compile, Retrieve, Edit, Remove, Open.
const WToolSpec TargetTools[] = {
    {.text = "Send", .picture = ToolToController}, {.text = "Start", .picture = ToolStart},
    {.text = "Stop", .picture = ToolStop},         {.text = "Make", .picture = ToolBuild},
    {.text = "Get", .picture = ToolFromController}, {.text = "Edit", .picture = ToolEdit},
    {.text = "Remove", .picture = ToolRemove},     {.text = "Open", .picture = ToolFolder},
};

// The toolbar sits on a child form of its own, so that Create can place it below the file button
// as one window.
WFormSpec ToolHostSpec()
{
    WFormSpec s;
    s.resource = "ID_TargetBox_toolb_target_data";
    s.name = "toolb_target";
    s.font = "8.MS Sans Serif";
    s.w = 105;
    s.h = 14;
    s.style = WFS_CHILD;
    s.toolbar = TargetTools;
    return s;
}

const WMenuSpec TargetPopup[] = {
    {WMenuRow::Item, TargetBox::ItemOpen, "&Open"},
    {WMenuRow::Item, TargetBox::ItemClose, "&Close", WMF_GRAYED},
    {WMenuRow::Item, TargetBox::ItemEdit, "&Edit", WMF_GRAYED},
    {WMenuRow::Item, TargetBox::ItemSend, "&Send", WMF_GRAYED},
    {WMenuRow::End},
};

// The toolbar buttons each kind does without.
const int HiddenByKind[3][3] = {{103, 101, 102}, {100, 101, 102}, {105, 103, 104}};
// Same order as TargetKindName; a new kind needs an entry in this table, in HiddenByKind and in
// the names.
const int KindPicture[3] = {TargetPictureCfg, TargetPictureTlc, TargetPictureTlx};
constexpr int FrameMargin = 2;
}  // namespace

__TargetBox_Base::__TargetBox_Base() : WForm(TargetBoxSpec()) {}

void __TargetBox_Base::CreateControls()
{
    Attach(label_1, IdLabel);
    Attach(pictbttn_File, IdFile);
}

TargetBox::TargetBox() : Popup(std::make_unique<WPopupMenu>(TargetPopup)) {}

TargetBox::~TargetBox() = default;

// Builds the toolbar's host form inside the box, binds the toolbar events and computes the layout.
// It returns false as soon as either form cannot be created, and then MainForm is not yet set.
bool TargetBox::Create(WWindow* launchPad)
{
    if (!WForm::Create(launchPad)) return false;
    ToolHostForm = std::make_unique<WForm>(ToolHostSpec());
    if (!ToolHostForm->Create(this)) return false;
    // ToolHostForm owns the form; ToolHost and toolb_target only point into it and are valid as
    // long as it lives.
    ToolHost = ToolHostForm.get();
    toolb_target = ToolHost->GetToolBar();
    toolb_target->ClickEvent.Bind(
        [this](WObject*, WToolEventData* d) {
            Command(d->Id);
            return true;
        },
        this);
    toolb_target->NeedToolTipTextEvent.Bind(
        [this](WObject*, WToolEventData* d) {
            d->Text = ToolTipText(d->Id);
            return true;
        },
        this);
    // The layout: as wide as the launch pad's client area plus one; the
    // label at the top left, the file button over it, the toolbar under it.
    MainForm = TheFormTerm;
    WRect pad = launchPad ? launchPad->GetClientRectangle() : WRect{0, 0, 158, 300};
    WRect outer = launchPad ? launchPad->GetRectangle() : pad;
    const int width = pad.w + 1;
    // A one-pixel bitmap serves only to measure the font's height before anything is drawn.
    WBitmap probe(1, 1);
    WCanvas c(probe);
    c.SetFont("8.MS Sans Serif");
    // With a text height of 13 the label is 13 + 4 = 17 high, the file button 17 + 50 = 67, and
    // the toolbar starts at 68.
    LabelH = c.TextHeight() + 2 * FrameMargin;
    LabelW = width - 2;
    ButtonW = outer.w - 9;
    ButtonH = LabelH + 50;
    const int toolH = toolb_target->GetHeight();
    label_1->Move(0, 0, LabelW, LabelH);
    ToolHost->Move(0, 1 + ButtonH, width, toolH);
    Move(0, 0, width, ButtonH + toolH - 2 + 2 * FrameMargin);
    return true;
}

void TargetBox::BindEvents()
{
    pictbttn_File->ClickEvent.Bind(
        [this](WObject*, WEventData*) {
            // The kind's name is set as the box's text before the event is fired, so a listener
            // can read from the sender which target was clicked.
            SetText(TargetKindName[Kind]);
            WEventData d;
            ClickEvent.Fire(this, &d);
            return true;
        },
        this);
    DropFileEvent.Bind(this, &TargetBox::OnDrop);
    AcceptDroppedFiles("");
    RightButtonUpEvent.Bind(
        [this](WObject*, WMouseEventData* d) {
            OnPopup(d->X, d->Y);
            return true;
        },
        this);
    // Runs each time the popup opens and replaces the grayed states of the table: Open is offered
    // without a target, the other three with one.
    Popup->InitPopupMenuEvent.Bind(
        [this](WObject*, WMenuEventData*) {
            const bool set = !TargetPath().IsEmpty();
            Popup->Enable(ItemOpen, !set);
            for (int id : {ItemClose, ItemEdit, ItemSend}) Popup->Enable(id, set);
            return false;
        },
        this);
    Popup->ClickEvent.Bind(
        [this](WObject*, WMenuEventData* d) {
            switch (d->Id) {
            case ItemOpen: Command(CmdOpen); break;
            case ItemClose: Command(CmdRemove); break;
            case ItemEdit: Command(CmdEdit); break;
            case ItemSend:
                if (Kind != 1) Command(CmdSend);
                break;
            }
            return true;
        },
        this);
}

// The user data is cast without a check, so nothing but a ProjectSingle or null may be stored
// there.
ProjectSingle* TargetBox::Project() const { return static_cast<ProjectSingle*>(GetUserData()); }

// Gives an empty string if there is no project or it has no target of this kind; the other methods
// take that as "no target".
WString TargetBox::TargetPath() const
{
    WFilePath p;
    if (ProjectSingle* project = Project()) project->GetTarget(p, Kind, true);
    return p.GetPath();
}

// An out-of-range kind becomes 0, which keeps the later table lookups within bounds. The toolbar
// must exist already.
void TargetBox::SetKind(int kind)
{
    Kind = kind < 0 || kind > 2 ? 0 : kind;
    SetToolTip(FormatStr("Drop %s file here", TargetKindName[Kind]));
    for (int id : HiddenByKind[Kind]) toolb_target->Hide(id, true);
    label_1->SetText(TargetKindName[Kind]);
    // Of eight buttons three are hidden by kind and UpdateButtons hides either Remove or Open,
    // which leaves four in view. Each gets a quarter: a ButtonW of 149 gives 37.
    for (int id = CmdSend; id <= CmdOpen; ++id) toolb_target->SetButtonWidth(id, ButtonW / 4);
    UpdateButtons();
}

WString TargetBox::ToolTipText(int cmd) const
{
    const char* kind = TargetKindName[Kind];
    switch (cmd) {
    case CmdSend: return Kind == 2 ? "Send Executable" : "Send Configuration";
    case CmdStart: return "Start Program";
    case CmdStop: return "Stop Program";
    case CmdCompile: return "Compile Sources";
    case CmdRetrieve: return Kind == 0 ? "Retrieve Configuration" : "Retrieve Code";
    case CmdEdit: return FormatStr("Edit %s File", kind);
    case CmdRemove: return FormatStr("Remove %sTarget", kind);
    case CmdOpen: return FormatStr("Open %sTarget", kind);
    default: return WString();
    }
}

// Sets the buttons from two facts, whether a target is set and whether the link is up. With a
// target but no link, Edit and Remove work while Send and Retrieve are disabled.
void TargetBox::UpdateButtons()
{
    const bool set = !TargetPath().IsEmpty();
    toolb_target->Enable(CmdEdit, set);
    toolb_target->Enable(CmdCompile, set);
    toolb_target->Enable(CmdSend, set && LinkUp);
    for (int id : {CmdRetrieve, CmdStart, CmdStop}) toolb_target->Enable(id, LinkUp);
    toolb_target->Enable(CmdRemove, set);
    // Remove and Open take turns in the same place: exactly one of them is visible, depending on
    // the target.
    toolb_target->Hide(CmdRemove, !set);
    toolb_target->Enable(CmdOpen, !set);
    toolb_target->Hide(CmdOpen, set);
}

void TargetBox::SetLinkUp(bool up)
{
    LinkUp = up;
    UpdateButtons();
}

// The state holds until the next UpdateButtons, which sets Compile again from the target alone.
void TargetBox::EnableCompile(bool on) { toolb_target->Enable(CmdCompile, on); }

// Paints the button's picture in memory: the kind's image at the top left, the kind in bold at the
// top right and the file name at the bottom right, shortened with an ellipsis if too long.
WBitmap TargetBox::DrawFace(const WString& target) const
{
    // The face is 7 smaller than the button each way, 142 by 60 for a button of 149 by 67, and at
    // least 1 by 1 so that a bitmap can be made.
    const int w = ButtonW - 7 > 1 ? ButtonW - 7 : 1, h = ButtonH - 7 > 1 ? ButtonH - 7 : 1;
    const WColor back = WRGB(240, 240, 240);
    WBitmap face(w, h, back);
    WCanvas c(face);
    c.DrawTransparent(WBitmap::FromResource(KindPicture[Kind]), 0, 0, WRGB(192, 192, 192));
    c.SetTextColor(WRGB(0, 0, 0));
    c.SetFont("8.MS Sans Serif");
    const int th = c.TextHeight();
    c.DrawText({0, h - th - 2, w - 2, th}, WFilePath(target).GetName() + " ",
               WDT_RIGHT | WDT_SINGLELINE | WDT_END_ELLIPSIS);
    c.SetFont("8.MS Sans Serif.Bold");
    c.DrawText({0, 2, w - 4, th}, TargetKindName[Kind], WDT_RIGHT | WDT_SINGLELINE);
    return face;
}

// Without a target the file button is hidden and the label stays. With one, the button is moved,
// painted and given its tooltip before it is shown, so the previous file never appears on it.
void TargetBox::RefreshTarget()
{
    const WString target = TargetPath();
    if (target.IsEmpty()) {
        pictbttn_File->Show(false);
        FileButtonShown = false;
        UpdateButtons();
        return;
    }
    pictbttn_File->Move(1, 1, GetClientRectangle().w - 2, ButtonH);
    pictbttn_File->SetBitmap(DrawFace(target));
    pictbttn_File->SetToolTip(target);
    UpdateButtons();
    pictbttn_File->Show(true);
    FileButtonShown = true;
    Show(true);
    label_1->Show(true);
}

// Translates a button into a main window command according to Kind. It does nothing while MainForm
// is null, and Send has no command for kind 1.
void TargetBox::Command(int cmd)
{
    if (!MainForm) return;
    switch (cmd) {
    case CmdSend:
        if (Kind == 0) MainForm->RunMenuCommand(CmdSendConfig);
        else if (Kind == 2) MainForm->RunMenuCommand(CmdSendExecutable);
        break;
    case CmdStart: MainForm->RunMenuCommand(CmdStartProgram); break;
    case CmdStop: MainForm->RunMenuCommand(CmdStopProgram); break;
    case CmdCompile: MainForm->RunMenuCommand(CmdMake); break;
    case CmdRetrieve: MainForm->RunMenuCommand(Kind == 0 ? CmdRetrieveConfig : CmdRetrieveCode); break;
    case CmdEdit: MainForm->EditFile(TargetPath(), 1, false); break;
    case CmdRemove:
        if (ProjectSingle* p = Project()) p->ClearTarget(Kind);
        break;
    // Relies on the open commands being numbered in a row in the order of the kinds, starting with
    // CmdOpenCfg.
    case CmdOpen: MainForm->RunMenuCommand(CmdOpenCfg + Kind); break;
    default: break;
    }
}

void TargetBox::OnPopup(int x, int y) { Popup->TrackAt(this, x, y); }

// Takes a single dropped file as the new target after checking count, extension and replacement in
// that order. Every path returns true, and until the user agrees to replace it the present target
// is left alone.
bool TargetBox::OnDrop(WObject*, WDropFileEventData* d)
{
    if (MainForm) MainForm->SetForeground();
    if (d->Files.size() > 1) {
        WMessageBox::Message(this, "Only one target allowed", "Aborted", WMB_OK | WMB_ICONINFORMATION);
        return true;
    }
    if (d->Files.empty()) return true;
    // The file is taken as named: a link is used through its own path, and
    // a name ending in ".lnk" is no shortcut here but a file of that kind.
    const WString file = d->Files[0];
    WString ext = WFilePath(file).GetExtension();
    // The comparison ignores case, so a box of kind cfg accepts "Main.CFG" but refuses "main.tlc".
    if (!(ext.CompareIgnoreCase(WString(".") + TargetKindName[Kind]) == 0)) {
        WMessageBox::Message(this, FormatStr("No valid %s target", TargetKindName[Kind]), "Unable to Use Target",
                             WMB_OK | WMB_ICONEXCLAMATION);
        return true;
    }
    if (!TargetPath().IsEmpty()) {
        if (WMessageBox::Message(this, "Do you want to replace this file?",
                                 FormatStr("Existing %s File", TargetKindName[Kind]),
                                 WMB_YESNO | WMB_ICONQUESTION) != WIDYES)
            return true;
        // The old target is cleared before the new file is opened, so the project does not hold
        // two of one kind.
        if (ProjectSingle* p = Project()) p->ClearTarget(Kind);
    }
    if (MainForm) MainForm->OpenProjectFile(WFilePath(file), Kind);
    return true;
}
