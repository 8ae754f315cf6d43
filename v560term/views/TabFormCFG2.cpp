#include "v560term/views/TabFormCFG2.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

#include "v560term/base/pictures.h"
#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/savefile.h"
#include "v560term/link/MainFormServices.h"
#include "v560term/link/modmgr.h"
#include "v560term/main/FormTerm.h"
#include "virko/readfile.h"
#include "wlib/bars.h"

namespace {

const WControlSpec TabFormCFG2Controls[] = {
    {102, WKind::Label, "label_1", "", 2, 16, 290, 10},
    {103, WKind::RichText, "jtb_1", "", 2, 30, 290, 120, WCS_READONLY | WCS_TABSTOP, 0, 0, "9.Courier New"},
};

// Buttons 100 to 104; 102 is a separator.
const WToolSpec TabFormCFG2Tools[] = {
    {.tooltip = "Send Config", .text = "Send Config", .picture = ToolToController},
    {.tooltip = "Retrieve Config", .text = "Retrieve Config", .picture = ToolFromController},
    {.flags = WTB_SEPARATOR},
    {.tooltip = "Debug Configuration", .text = "Debug Configuration", .picture = ToolDebug},
    {.tooltip = "Edit Config", .text = "Edit Config", .picture = ToolEdit},
};

WFormSpec TabFormCFG2Spec()
{
    WFormSpec s;
    s.resource = "ID_TabFormCFG2";
    s.name = "TabFormCFG2";
    s.caption = "CFG Analyzer";
    s.font = "8.MS Sans Serif";
    s.w = 300;
    s.h = 160;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING | WFS_HIDDEN;
    s.toolbar = TabFormCFG2Tools;
    s.controls = TabFormCFG2Controls;
    return s;
}

}  // namespace

__TabFormCFG2_Base::__TabFormCFG2_Base() : TabPage(TabFormCFG2Spec(), TabConfig) {}

void __TabFormCFG2_Base::CreateControls()
{
    Attach(label_1, 102);
    Attach(jtb_1, 103);
}

TabFormCFG2::TabFormCFG2() = default;

TabFormCFG2::~TabFormCFG2()
{
    if (GetToolBar()) GetToolBar()->ClickEvent.Unbind(this);
}

void TabFormCFG2::BindPageEvents()
{
    if (GetToolBar())
        GetToolBar()->ClickEvent.Bind([this](WObject*, WToolEventData* d) { OnToolClick(d->Id); return true; }, this);
    jtb_1->LeftButtonDoubleEvent.Bind(
        [this](WObject*, WMouseEventData*) {
            OnToolClick(BtnEdit);
            return false;
        },
        this);
    ResizeEvent.Bind([this](WObject*, WEventData*) { PlaceControls(); return false; }, this);
    EnableLinkButtons(false);
    LoadFile(WFilePath());
    PlaceControls();
}

void TabFormCFG2::PlaceControls()
{
    WRect c = GetClientRectangle();
    int top = GetToolBar() ? GetToolBar()->GetHeight() : 0;
    int w = std::max(c.w - 5, 1);
    label_1->Move(2, top, w, 20);
    int viewTop = top + 20 + 3;
    jtb_1->Move(2, viewTop, w, std::max(c.h - viewTop - 3, 1));
}

void TabFormCFG2::OnToolClick(int id)
{
    switch (id) {
    case BtnSend:
        if (TheFormTerm) TheFormTerm->OnSendConfig();
        break;
    case BtnRetrieve:
        if (TheFormTerm) TheFormTerm->OnRetrieveConfig();
        break;
    case BtnCheck: Check(); break;
    case BtnEdit:
        if (Loaded && MainFormHost) MainFormHost->EditFile(Path.GetPath(), 1, false);
        break;
    default: break;
    }
}

bool TabFormCFG2::ReportCfgError(uint32_t code)
{
    const char* text = nullptr;
    switch (code) {
    case 0: return false;
    case 1: text = "Error parsing input file"; break;
    case 2: text = "Invalid raw configuration data"; break;
    case 3: text = "Config Buffer Overflow"; break;
    case 4: text = "Cannot create/write file"; break;
    case 5: text = "Invalid config data version"; break;
    default: break;
    }
    ShowError(text ? WString(text) : FormatStr("Unknown Error: %d", int(code)));
    return true;
}

bool TabFormCFG2::ShowFile(const WFilePath& path, long line, long column)
{
    switch (jtb_1->LoadFile(path, line, column)) {
    case 0: label_1->SetText(path.GetPath()); return false;
    case 1: ShowError(FormatStr("Could not load file: %s!", path.c_str())); return true;
    case 2: ShowError(FormatStr("File %s is too big!", path.c_str())); return true;
    case 4: ShowError(JTextBox::NotRegularText(path.GetPath())); return true;
    default: ShowError(FormatStr("Error loading \"%s\"", path.c_str())); return true;
    }
}

std::function<timespec()> TabFormCFG2::FileStamp::Clock = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
};

std::function<int(const char*, CfgErrorDesc*)> TabFormCFG2::Compile = [](const char* path, CfgErrorDesc* desc) {
    return int(DllCfgLoad(path, desc));
};

TabFormCFG2::FileStamp TabFormCFG2::FileStamp::Of(const WFilePath& path)
{
    FileStamp f;
    // The clock read before the file: any change after this gets a change
    // time of at least this.
    const timespec now = Clock();
    struct stat st;
    if (path.IsEmpty() || ::stat(path.c_str(), &st) != 0) return f;
    f.Valid = true;
    f.Device = st.st_dev;
    f.Inode = st.st_ino;
    f.Size = st.st_size;
    f.Modified = st.st_mtim;
    f.Changed = st.st_ctim;
    f.Settled = st.st_ctim.tv_sec < now.tv_sec ||
                (st.st_ctim.tv_sec == now.tv_sec && st.st_ctim.tv_nsec < now.tv_nsec);
    return f;
}

bool TabFormCFG2::FileStamp::operator==(const FileStamp& o) const
{
    auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return Valid && o.Valid && Settled && o.Settled && Device == o.Device && Inode == o.Inode && Size == o.Size &&
           same(Modified, o.Modified) && same(Changed, o.Changed);
}

void TabFormCFG2::LoadFile(const WFilePath& path)
{
    ++Loads;
    Path = path;
    Loaded = !path.IsEmpty();
    const std::unique_ptr<CheckShown> checked = std::move(Checked);
    // Taken before the text is read: a change while it is read shows as one.
    Shown = FileStamp::Of(path);
    if (!Loaded) {
        label_1->SetText("No CFG Loaded");
        jtb_1->Clear();
        EnableFileButtons();
        return;
    }
    label_1->SetText(path.GetPath());
    // What a check showed of this source on the page before this one stays,
    // as long as the file is the one checked: decided before the one reading,
    // which marks the error's line. Only a stamp taken after that reading
    // tells whether it read the text checked: a save just before it would put
    // the old result on the new text, which is then shown again as loading
    // shows it, unmarked.
    const bool same = checked && checked->Path.GetPath() == path.GetPath() && checked->Shown == Shown;
    if (!same) {
        ShowFile(path, -1, 0);
    } else if (!ShowFile(path, checked->Line > 0 ? checked->Line : -1, checked->Column)) {
        if (checked->Shown == FileStamp::Of(path)) {
            label_1->SetText(checked->Label);
        } else if (checked->Line > 0) {
            Shown = FileStamp::Of(path);
            ShowFile(path, -1, 0);
        }
    }
    EnableFileButtons();
}

namespace {
struct CfgPageState : PageState {
    TabFormCFG2::CheckShown Check;
    bool ImageLoaded = false;
    cfgtext::LineList Lines;
};
}  // namespace

std::unique_ptr<PageState> TabFormCFG2::HandOver()
{
    auto s = std::make_unique<CfgPageState>();
    s->Check.Path = Path;
    s->Check.Shown = Shown;
    s->Check.Label = label_1->GetText();
    s->Check.Line = jtb_1->GetMarkedLine();
    s->Check.Column = jtb_1->GetMarkedColumn();
    s->ImageLoaded = ImageLoaded;
    s->Lines = std::move(Lines);
    return s;
}

void TabFormCFG2::TakeOver(PageState& state)
{
    auto* s = dynamic_cast<CfgPageState*>(&state);
    if (!s) return;
    // The library's one image outlives the page.
    ImageLoaded = s->ImageLoaded;
    Lines = std::move(s->Lines);
    // What a check showed (its result and the line of its error) goes to the
    // next load, which shows it if that is of the file checked, unchanged.
    if (Loaded || s->Check.Path.IsEmpty()) return;
    Checked = std::make_unique<CheckShown>(s->Check);
}

void TabFormCFG2::Check()
{
    if (!Path.IsEmpty()) CheckFile(Path, false);
}

// The stamp of a file once the clock's tick of its last change is over, for
// at most about a tenth of a second: a file saved within that tick could
// change again in it unseen.
TabFormCFG2::FileStamp TabFormCFG2::SettledStamp(const WFilePath& path)
{
    FileStamp f = FileStamp::Of(path);
    for (int i = 0; i < 100 && f.Valid && !f.Settled; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        f = FileStamp::Of(path);
    }
    return f;
}

bool TabFormCFG2::CheckFile(const WFilePath& path, bool keep)
{
    CfgErrorDesc desc{};
    desc.Text[0] = 0;
    // The library reads the file, the view reads it again: the result shown
    // holds only when no change came in between. A file saved within the
    // clock's tick before the check could change again unseen in that tick,
    // so the check waits the tick out (a few milliseconds) first.
    FileStamp before = SettledStamp(path);
    uint32_t r = uint32_t(Compile(path.c_str(), &desc));
    // The library frees its image before it compiles.
    ImageLoaded = r == 0;
    if (r != 0 && r != 1) {
        ReportCfgError(r);
        return true;
    }
    desc.Text[sizeof desc.Text - 1] = 0;
    // The result belongs to the text checked: shown anew, with the error's
    // line marked or none (an earlier check's error line, or an older text,
    // would stand under it otherwise).
    bool viewed = !ShowFile(path, r == 1 ? long(desc.Line) : -1, r == 1 ? long(desc.Column) : 0);
    const FileStamp after = FileStamp::Of(path);
    // A file that is not there (or cannot be read) before and after is as it was.
    const bool same = before == after || (!before.Valid && !after.Valid);
    if (path.GetPath() == Path.GetPath()) Shown = before;
    if (!same) {
        // Another program saved the file meanwhile: the text on screen is not
        // the one checked, and neither its result nor an image of the text
        // that was may stand for it. The text is shown again, unmarked, as
        // loading shows it (stamped before it is read), so that a move of
        // the page keeps saying so while the file stays as shown.
        const FileStamp now = viewed ? SettledStamp(path) : FileStamp{};
        if (viewed && ShowFile(path, -1, 0)) viewed = false;
        if (path.GetPath() == Path.GetPath()) Shown = viewed ? now : FileStamp{};
        label_1->SetText("The file changed during the check: check it again");
        DllCfgFree();
        ImageLoaded = false;
        return true;
    }
    if (r == 1) {
        label_1->SetText(desc.Text);
        DllCfgFree();
        ImageLoaded = false;
        return true;
    }
    if (viewed) label_1->SetText("Configuration is correct!");
    if (!keep) {
        DllCfgFree();
        ImageLoaded = false;
    }
    return false;
}

bool TabFormCFG2::LoadForSend(const WFilePath& path, void*& data, uint32_t& size)
{
    if (!path.Exists()) {
        ShowError(FormatStr("Configuration File: \"%s\" does not exist", path.c_str()));
        return false;
    }
    // The library's own text names neither the file nor the reason.
    if (const WString why = ReadProblem(path.GetPath()); !why.IsEmpty()) {
        ShowError(FormatStr("Configuration File: \"%s\" cannot be read\r\nError: %s", path.c_str(), why.c_str()));
        return false;
    }
    if (CheckFile(path, true)) return false;
    uint32_t c = uint32_t(DllCfgGetData(&data, &size));
    return !ReportCfgError(c);
}

void TabFormCFG2::FreeData()
{
    DllCfgFree();
    ImageLoaded = false;
}

bool TabFormCFG2::SetData(const void* data, uint32_t size)
{
    uint32_t c = uint32_t(DllCfgSetData(data, size));
    // A refused image leaves the library's image as it was.
    if (c == 0) ImageLoaded = true;
    return !ReportCfgError(c);
}

bool TabFormCFG2::NeedImage()
{
    if (ImageLoaded) return true;
    ShowError("No configuration is loaded");
    return false;
}

bool TabFormCFG2::SaveAs(const WFilePath& target)
{
    if (!NeedImage()) return false;
    return !ReportCfgError(uint32_t(DllCfgUnpackFile(target.c_str())));
}

WFilePath& TabFormCFG2::GetFileName(WFilePath& out)
{
    out = WFilePath();
    if (!NeedImage()) return out;
    char name[1024] = "";
    uint32_t c = uint32_t(DllCfgGetFileName(name, uint32_t(sizeof name)));
    if (!ReportCfgError(c)) {
        name[sizeof name - 1] = 0;
        out = WFilePath(name);
    }
    return out;
}

bool TabFormCFG2::GetPorts(int (*get)(CfgPortList**), std::vector<WString>& names)
{
    names.clear();
    if (!NeedImage()) return false;
    CfgPortList* list = nullptr;
    uint32_t count = 0;
    if (!ReportCfgError(uint32_t(get(&list))) && list) count = list->Count;
    names.reserve(count);
    for (uint32_t i = 0; i < count; ++i) names.emplace_back(list->Name[i] ? list->Name[i] : "");
    if (list) ReportCfgError(uint32_t(DllCfgFreePortList(list)));
    return count > 0;
}

bool TabFormCFG2::GetAnalogInputs(std::vector<WString>& names)
{
    return GetPorts([](CfgPortList** l) { return int(DllCfgGetAnalogIn(l)); }, names);
}

bool TabFormCFG2::GetAnalogOutputs(std::vector<WString>& names)
{
    return GetPorts([](CfgPortList** l) { return int(DllCfgGetAnalogOut(l)); }, names);
}

bool TabFormCFG2::GetDigitalInputs(std::vector<WString>& names)
{
    return GetPorts([](CfgPortList** l) { return int(DllCfgGetDigitalIn(l)); }, names);
}

bool TabFormCFG2::GetDigitalOutputs(std::vector<WString>& names)
{
    return GetPorts([](CfgPortList** l) { return int(DllCfgGetDigitalOut(l)); }, names);
}

bool TabFormCFG2::IsAnalogPort(const char* port)
{
    for (auto get : {+[](CfgPortList** l) { return int(DllCfgGetAnalogIn(l)); },
                     +[](CfgPortList** l) { return int(DllCfgGetAnalogOut(l)); }}) {
        CfgPortList* list = nullptr;
        if (get(&list) != 0 || !list) continue;
        bool found = false;
        for (uint32_t i = 0; i < list->Count && !found; ++i)
            found = list->Name[i] && std::strcmp(list->Name[i], port) == 0;
        DllCfgFreePortList(list);
        if (found) return true;
    }
    return false;
}

bool TabFormCFG2::GetGainAndOffset(const char* port, double& gain, double& offset)
{
    if (!NeedImage()) return false;
    if (!port || !IsAnalogPort(port)) {
        ShowError(FormatStr("Port \"%s\" is no analog port of the configuration", port ? port : ""));
        return false;
    }
    return !ReportCfgError(uint32_t(DllCfgGetGainAndOffset(port, &gain, &offset)));
}

void TabFormCFG2::SetFont(const WString& font)
{
    jtb_1->SetFont(font);
    jtb_1->Invalidate();
}

void TabFormCFG2::EnableLinkButtons(bool on)
{
    if (WToolBar* tb = GetToolBar()) {
        tb->Enable(BtnRetrieve, on);
        tb->Enable(BtnSend, on);
    }
}

bool TabFormCFG2::AreLinkButtonsEnabled() const
{
    WToolBar* tb = GetToolBar();
    return tb && tb->IsEnabled(BtnSend) && tb->IsEnabled(BtnRetrieve);
}

void TabFormCFG2::EnableFileButtons()
{
    if (WToolBar* tb = GetToolBar()) {
        tb->Enable(BtnEdit, Loaded);
        tb->Enable(BtnCheck, Loaded);
    }
}

// ---- the calibration write-back

namespace {
WString SystemErrorText(int err)
{
    return err == NotRegularFile ? WString(ReadErrorText(err)) : FormatStr("%s (%d)", std::strerror(err), err);
}
}  // namespace

bool TabFormCFG2::ReadCfgText(const WFilePath& path)
{
    int err = cfgtext::ReadLines(path.c_str(), Lines);
    if (err == 0) return true;
    ShowError(SystemErrorText(err));
    return false;
}

bool TabFormCFG2::ApplyCalibration(const char* port, const char* gainText, const char* offsetText)
{
    double oldGain = 0, oldOffset = 0;
    if (!GetGainAndOffset(port, oldGain, oldOffset)) return false;
    using cfgtext::Patch;
    Patch r = cfgtext::ApplyCalibration(Lines, port, oldGain, oldOffset, gainText, offsetText,
                                        cfgtext::CalibrationDate(std::time(nullptr)));
    switch (r) {
    case Patch::Done: return true;
    case Patch::GainWithoutNumber:
        ShowError("Unsupported Cfg-Format\r\nGain and Value have to be in one line\r\n\r\n");
        break;
    case Patch::OffsetWithoutNumber:
        ShowError("Unsupported Cfg-Format\r\nOffset and Value have to be in one line\r\n\r\n");
        break;
    case Patch::PortNotFound:
        ShowError(FormatStr("Port \"%s\" not found in config- file\r\nMaybe invalid Cfg-Format\r\nName and value "
                            "have to be in one line\r\n\r\n",
                            port));
        break;
    case Patch::ValuesNotFound:
        ShowError(FormatStr("Port \"%s\": GAIN or OFFSET not found in config- file\r\n\r\n", port));
        break;
    }
    return false;
}

bool TabFormCFG2::WriteCfgText(const WFilePath& path)
{
    int err = cfgtext::WriteLines(path.c_str(), Lines);
    if (err != 0) {
        ShowError(SystemErrorText(err));
        return false;
    }
    Lines.clear();
    return true;
}
