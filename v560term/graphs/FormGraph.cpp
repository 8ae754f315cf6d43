#include "v560term/graphs/FormGraph.h"

#include <sys/stat.h>

#include "v560term/base/pictures.h"
#include "v560term/base/check.h"
#include "v560term/base/settings.h"
#include "v560term/graphs/DlgGraphCopy.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"
#include "v560term/main/FormTerm.h"
#include "wlib/bars.h"

namespace {
// The state of the graph output, on a line of its own below the windows: on
// the tool bar's row it would push the bar's last buttons, Enable and Disable
// Graph, into the overflow at the page's usual widths.
const WControlSpec GraphControls[] = {{1, WKind::Label, "label_Output", "Graph output off", 0, 0, 0, 0}};
constexpr int OutputLeft = 4, OutputLine = 18;

// Items 100 to 116; 103, 106, 111 and 114 are separators; the four views are one check group.
const WToolSpec GraphTools[] = {
    {.tooltip = "Copy to clipboard", .text = "Copy to clipboard", .picture = ToolCopy},
    {.tooltip = "Save data to file", .text = "Save data to file", .picture = ToolSave},
    {.tooltip = "Clear Recording", .text = "Clear Recording", .picture = ToolClear},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "y-t settings", .text = "y-t settings", .picture = ToolYtSettings},
    {.tooltip = "x-y settings", .text = "x-y settings", .picture = ToolXySettings},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "y-t horizontal graph", .text = "y-t horizontal graph", .flags = WTB_CHECK | WTB_GROUP, .picture = ToolGraphHorizontal},
    {.tooltip = "y-t vertical graph", .text = "y-t vertical graph", .flags = WTB_CHECK | WTB_GROUP, .picture = ToolGraphVertical},
    {.tooltip = "List view", .text = "List view", .flags = WTB_CHECK | WTB_GROUP, .picture = ToolListView},
    {.tooltip = "y-x graph", .text = "y-x graph", .flags = WTB_CHECK | WTB_GROUP, .picture = ToolXyGraph},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "Save settings", .text = "Save settings", .picture = ToolToController},
    {.tooltip = "Load settings", .text = "Load settings", .picture = ToolFromController},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "Enable Graph", .text = "Enable Graph", .picture = ToolStart},
    {.tooltip = "Disable Graph", .text = "Disable Graph", .picture = ToolStop},
};

WFormSpec GraphSpec()
{
    WFormSpec s;
    s.resource = "ID_FormGraph";
    s.name = "FormGraph";
    s.caption = "Curve Log";
    s.font = "8.MS Sans Serif";
    s.w = 400;
    s.h = 280;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING | WFS_HIDDEN;
    s.toolbar = GraphTools;
    s.controls = GraphControls;
    return s;
}

const char* const SourceFile = "FormGraph";

// The folder part of a path, with its last '/' ("" when it has none).
WString FolderOf(const WString& path)
{
    const std::string p = path.str();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? WString() : WString(p.substr(0, slash + 1));
}

bool IsFolder(const WString& path)
{
    struct stat st;
    return !path.IsEmpty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

FormGraph::FormGraph() : TabPage(GraphSpec(), 6) {}

FormGraph::~FormGraph()
{
    // The windows are the tab's children: they go before the tab's own controls.
    GraphWindow.reset();
    PlotWindow.reset();
}

void FormGraph::CreateControls() { Attach(label_Output, 1); }

std::unique_ptr<LinkGraphHost> FormGraph::MakeHost()
{
    auto h = std::make_unique<LinkGraphHost>(this);
    h->Connected = [this] { return IsLinkConnected(); };
    h->Cut = [this] {
        if (TheFormTerm) TheFormTerm->LinkCut();
        else SetLinkState(false);
    };
    h->Request = [this] { SendEnable(); };
    h->Stop = [this] { return SendStop(0); };
    // With the main form there, a failure goes through its link result.
    h->Failed = [](WWindow* owner, int code, const WString& text) {
        if (!TheFormTerm) return false;
        TheFormTerm->TellLinkFailure(owner, code, text);
        return true;
    };
    h->TempFolder = TheFormTerm ? TheFormTerm->GetTempFolder() : TempFolder;
    return h;
}

void FormGraph::SetTempFolder(const WString& folder)
{
    TempFolder = folder;
    for (LinkGraphHost* h : {GraphHost.get(), PlotHost.get()})
        if (h) h->TempFolder = folder;
}

void FormGraph::BindPageEvents()
{
    if (WToolBar* tb = GetToolBar()) {
        tb->ClickEvent.Bind([this](WObject*, WToolEventData* e) {
            switch (e->Id) {
            case ItemCopy: CopyToClipboard(); break;
            case ItemSaveData: SaveData(); break;
            case ItemClear: Clear(); break;
            case ItemYtSettings: EditYtSettings(); break;
            case ItemXYSettings: EditXYSettings(); break;
            case ItemViewGraph: ViewGraph(); break;
            case ItemViewVertical: ViewGraphVertical(); break;
            case ItemViewData: ViewGraphData(); break;
            case ItemViewPlot: ViewPlot(); break;
            case ItemSaveSettings: SaveSettings(); break;
            case ItemLoadSettings: LoadSettings(); break;
            case ItemEnable: SendEnable(); break;
            case ItemDisable: SendDisable(); break;
            default: break;
            }
            return false;
        }, this);
    }
    Resize = std::make_unique<WResizeWatch>(*this);
    Resize->ResizeEvent.Bind([this](WObject*, WEventData*) { LayoutWindows(); return false; }, this);
    ShowEvent.Bind([this](WObject*, WEventData*) { LayoutWindows(); return false; }, this);
    DestroyEvent.Bind([this](WObject*, WEventData*) {
        if (!Stopped) {
            Stopped = true;
            SendDisable();
        }
        return false;
    }, this);

    LoadLastSavePath();
    GraphHost = MakeHost();
    PlotHost = MakeHost();
    GraphWindow = std::make_unique<FormGraphWindow>();
    GraphWindow->SetHost(GraphHost.get());
    GraphWindow->Create(this);
    PlotWindow = std::make_unique<FormPlotWindow>();
    PlotWindow->SetHost(PlotHost.get());
    PlotWindow->Create(this);
    if (WToolBar* tb = GetToolBar()) tb->SetPushed(ItemViewGraph, true);
    ShowDisplay(0);
    // The controller's sets are read when the link connects (and on "Load
    // settings"), not here: a page made while the link is up (floating or
    // docking makes one) takes over the state of the page it replaces.
    SetLinkState(TheFormTerm ? TheFormTerm->IsLinkConnected() : LinkUp);
    LayoutWindows();
}

bool FormGraph::IsLinkConnected() const { return TheFormTerm ? TheFormTerm->IsLinkConnected() : LinkUp; }

void FormGraph::LayoutWindows()
{
    if (!GraphWindow || !PlotWindow) return;
    const WRect c = GetClientRectangle();
    WToolBar* tb = GetToolBar();
    const int top = tb ? tb->GetHeight() : 0;
    const int line = label_Output ? OutputLine : 0;
    const int h = std::max(c.h - top - line, 1);
    if (label_Output) label_Output->Move(OutputLeft, top + h, std::max(c.w - OutputLeft, 1), line);
    GraphWindow->Move(0, top, std::max(c.w, 1), h);
    PlotWindow->Move(0, top, std::max(c.w, 1), h);
    GraphWindow->Layout();
    PlotWindow->Layout();
}

// ---- the graph request ------------------------------------------------------------------------

int FormGraph::SendEnable()
{
    if (!IsLinkConnected()) return 0;
    SendStop(ShowErrors);
    PlotWindow->Clear();
    const WString request = GraphWindow->GetGraphRequest() + PlotWindow->GetGraphRequest();
    Wanted = !request.IsEmpty();
    const int r = LinkSendString(this, 11000, request, ShowProgress | ShowErrors);
    // An empty request is a stop as well.
    if (r == 0) {
        Sending = !request.IsEmpty();
        Unknown = false;
    } else {
        Wanted = Sending;
    }
    ShowOutputState();
    PlotWindow->Clear();
    return r;
}

int FormGraph::SendDisable()
{
    if (!IsLinkConnected()) return 0;
    return SendStop(ShowErrors);
}

int FormGraph::SendStop(int flags)
{
    Wanted = false;
    const int r = LinkSendString(this, 11000, "", flags);
    if (r == 0) {
        Sending = Unknown = false;
    } else {
        Wanted = Sending;
        // A refused stop says nothing of what the controller sends: one
        // still sending from before this link may go on.
        if (!Sending && IsLinkConnected()) Unknown = true;
    }
    ShowOutputState();
    return r;
}

void FormGraph::ShowOutputState()
{
    // A recording that no longer grows must not pass for a live one: after
    // a cut or a reconnect the output is off until the user's Send Enable.
    // A stop that failed leaves it shown on, or unknown when it was off, and
    // Disable at hand.
    const bool unknown = LinkUp && Unknown && !Sending;
    if (WToolBar* tb = GetToolBar()) tb->Enable(ItemDisable, LinkUp && (Sending || unknown));
    if (!label_Output) return;
    label_Output->SetText(Sending ? "Graph output on" : unknown ? "Graph output unknown" : "Graph output off");
    label_Output->SetTextColor(Sending ? WRGB(0, 128, 0) : unknown ? WRGB(160, 96, 0) : WRGB(192, 0, 0));
}

int FormGraph::StopAtConnect()
{
    if (!IsLinkConnected()) return 0;
    return SendStop(0);
}

int FormGraph::StopAtClose()
{
    if (!IsLinkConnected()) return 0;
    return SendStop(0);
}

void FormGraph::AddDataLine(const WString& line)
{
    if (!GraphWindow || !PlotWindow) return;
    PlotWindow->AddDataLine(GraphWindow->AddDataLine(line));
}

void FormGraph::OnGraphMessage(const WString& line)
{
    if (Wanted) AddDataLine(line);
}

// ---- views and commands -----------------------------------------------------------------------

void FormGraph::ShowDisplay(int display)
{
    TERM_CHECK_AS(display == 0 || display == 1, "Invalid graph display", SourceFile, __LINE__);
    Display = display;
    GraphWindow->Show(display == 0);
    PlotWindow->Show(display == 1);
    if (WToolBar* tb = GetToolBar()) {
        tb->Enable(ItemYtSettings, display == 0);
        tb->Enable(ItemViewData, display == 0);
        tb->Enable(ItemXYSettings, display == 1);
    }
    if (display == 1) PlotWindow->Layout();
    else GraphWindow->Layout();
    UpdateLoadButton(IsLinkConnected());
}

void FormGraph::UpdateLoadButton(bool connected)
{
    const bool valid = Display == 0 ? GraphWindow->IsRemoteValid() : PlotWindow->IsRemoteValid();
    if (WToolBar* tb = GetToolBar()) tb->Enable(ItemLoadSettings, connected && valid);
}

void FormGraph::SetLinkState(bool connected)
{
    LinkUp = connected;
    // The controller sends nothing over a cut link; a new link starts silent.
    if (!connected) Sending = Wanted = Unknown = false;
    if (!GraphWindow || !PlotWindow) return;
    const uint32_t version = ModMgr::GetIFVersion();
    // A cut link makes both windows show their local sets; the controller's
    // sets are read once the link is up (ReadRemoteSets).
    if (!connected) {
        PlotWindow->SetLinkState(false, version);
        GraphWindow->SetLinkState(false, version);
    }
    if (WToolBar* tb = GetToolBar()) {
        tb->Enable(ItemEnable, connected);
        tb->Enable(ItemSaveSettings, connected && version >= 6);
    }
    ShowOutputState();
    UpdateLoadButton(connected);
}

void FormGraph::ReadRemoteSets()
{
    if (!GraphWindow || !PlotWindow || !IsLinkConnected()) return;
    const uint32_t version = ModMgr::GetIFVersion();
    PlotWindow->SetLinkState(true, version);
    // A failed read cuts the link (and so shows the local sets): the other
    // window then has nothing to read.
    if (IsLinkConnected()) GraphWindow->SetLinkState(true, version);
    UpdateLoadButton(IsLinkConnected());
}

void FormGraph::ViewGraph()
{
    ShowDisplay(0);
    GraphWindow->ShowGraph(true);
    GraphWindow->SetHorizontal(true);
    View = ItemViewGraph;
    if (WToolBar* tb = GetToolBar()) tb->SetPushed(ItemViewGraph, true);
}

void FormGraph::ViewGraphVertical()
{
    ShowDisplay(0);
    GraphWindow->ShowGraph(true);
    GraphWindow->SetHorizontal(false);
    View = ItemViewVertical;
    if (WToolBar* tb = GetToolBar()) tb->SetPushed(ItemViewVertical, true);
}

void FormGraph::ViewGraphData()
{
    ShowDisplay(0);
    GraphWindow->ShowGraph(false);
    View = ItemViewData;
    if (WToolBar* tb = GetToolBar()) tb->SetPushed(ItemViewData, true);
}

void FormGraph::ViewPlot()
{
    ShowDisplay(1);
    View = ItemViewPlot;
    if (WToolBar* tb = GetToolBar()) tb->SetPushed(ItemViewPlot, true);
}

void FormGraph::CopyToClipboard()
{
    DlgGraphCopy dlg;
    if (!dlg.Create(nullptr)) return;
    const int choice = dlg.GetResult();
    if (choice == DlgGraphCopy::Cancelled) return;
    const bool withScales = choice == DlgGraphCopy::WithScaling;
    if (Display == 0) GraphWindow->CopyToClipboard(withScales);
    else PlotWindow->CopyToClipboard(withScales);
}

void FormGraph::SaveData()
{
    WFileDialog dlg;
    dlg.DialogMode = WFileDialog::Mode::Save;
    dlg.Filters.push_back({"Data File (*.dat)", "*.dat"});
    dlg.Filters.push_back({"All Files (*.*)", "*.*"});
    dlg.InitialPath = FolderOf(LastSavePath) + "*.dat";
    dlg.DefaultExtension = ".dat";
    if (!dlg.Run(this)) return;
    LastSavePath = dlg.GetPath();
    SaveLastSavePath();
    if (TheFormTerm) TheFormTerm->Invalidate();
    if (Display == 0) GraphWindow->ExportData(LastSavePath);
    else PlotWindow->Export(LastSavePath);
}

void FormGraph::Clear()
{
    if (Display == 0) GraphWindow->Clear();
    else PlotWindow->Clear();
}

void FormGraph::EditYtSettings() { GraphWindow->EditTimebase(); }

void FormGraph::EditXYSettings() { PlotWindow->EditBufferSizes(); }

void FormGraph::SaveSettings()
{
    if (Display != 0) PlotWindow->SaveRemote();
    else GraphWindow->SaveSettings();
    UpdateLoadButton(IsLinkConnected());
}

void FormGraph::LoadSettings()
{
    if (Display != 0) PlotWindow->LoadRemote(true);
    else GraphWindow->LoadRemoteSettings(true);
    UpdateLoadButton(IsLinkConnected());
}

// ---- carried over to a page made anew -------------------------------------------------------------

std::unique_ptr<FormGraph::State> FormGraph::TakeState()
{
    auto s = std::make_unique<State>();
    s->Yt = GraphWindow->TakeState();
    s->XY = PlotWindow->TakeState();
    s->Display = Display;
    s->View = View;
    s->Sending = Sending;
    s->Unknown = Unknown;
    // The output goes on for the page that takes over: no stop at this one's end.
    Stopped = true;
    return s;
}

void FormGraph::SetState(State&& s)
{
    GraphWindow->SetState(std::move(s.Yt));
    PlotWindow->SetState(std::move(s.XY));
    Sending = Wanted = s.Sending && IsLinkConnected();
    Unknown = s.Unknown && IsLinkConnected();
    ShowOutputState();
    View = s.View;
    ShowDisplay(s.Display == 1 ? 1 : 0);
    if (WToolBar* tb = GetToolBar()) tb->SetPushed(View, true);
    LayoutWindows();
}

// ---- the last export's path ----------------------------------------------------------------------

void FormGraph::LoadLastSavePath()
{
    const WString def = GetStartFolderPath();
    LastSavePath = def;
    if (auto ini = IniOpen()) LastSavePath = ini->GetString("GRAPH", "LastSavePath", def);
    if (!IsFolder(FolderOf(LastSavePath))) LastSavePath = def;
}

void FormGraph::SaveLastSavePath()
{
    auto ini = IniOpen();
    if (!ini) return;
    ini->SetString("GRAPH", "LastSavePath", LastSavePath);
    ini->Write();
}
