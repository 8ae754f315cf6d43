// The configuration commands: send the project's configuration, read the
// controller's back and show it, check the one shown, test the inputs and
// outputs, and calibrate analog ports with the write-back into a copy of the
// configuration source.

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "v560term/base/savefile.h"
#include "v560term/base/settings.h"
#include "v560term/link/commthread.h"
#include "v560term/main/FormTerm.h"
#include "v560term/project/ProjectHandler.h"
#include "v560term/calib/CalibrateInput.h"
#include "v560term/calib/DLGTestIO.h"
#include "v560term/calib/IOTestData.h"
#include "v560term/views/ListCfg.h"
#include "wlib/bars.h"

namespace {

WVector<WFileFilter> CfgFilters()
{
    return {{"Configuration Files (*.cfg)", "*.cfg"}, {"All Files (*.*)", "*.*"}};
}

// The save dialog of the configuration commands; false when cancelled.
bool AskCfgSavePath(WWindow* owner, const WString& initial, WString& chosen)
{
    WFileDialog dlg;
    dlg.DialogMode = WFileDialog::Mode::Save;
    dlg.Title = "Save Configuration As ..";
    dlg.Filters = CfgFilters();
    dlg.DefaultExtension = ".cfg";
    dlg.InitialPath = initial;
    if (!dlg.Run(owner)) return false;
    chosen = dlg.GetPath();
    return true;
}


}  // namespace

TabFormCFG2* FormTerm::GetCfgPage() const { return dynamic_cast<TabFormCFG2*>(Pages[TabConfig]); }

void FormTerm::LoadCfgTarget()
{
    WFilePath target;
    if (Projects) Projects->GetTarget(target, ID_cfg, true);
    if (TabFormCFG2* cfg = GetCfgPage()) cfg->LoadFile(target);
}

bool FormTerm::OnConfigCommand(int id)
{
    switch (id) {
    case CmdSendConfig: OnSendConfig(); return true;
    case CmdRetrieveConfig: OnRetrieveConfig(); return true;
    case CmdCheckConfig: OnCheckConfig(); return true;
    case CmdTestIO: OnTestIO(); return true;
    case CmdCalibrate: OnCalibrate(); return true;
    default: return false;
    }
}

bool FormTerm::AskCfgTarget()
{
    WFileDialog dlg;
    dlg.DialogMode = WFileDialog::Mode::Open;
    dlg.Filters = CfgFilters();
    dlg.InitialPath = LastCfgPath;
    if (!dlg.Run(this) || !Projects) return false;
    return Projects->OpenFile(WFilePath(dlg.GetPath()), ID_cfg);
}

void FormTerm::OnSendConfig()
{
    TabFormCFG2* cfg = GetCfgPage();
    if (!cfg || !Projects || !ControllerIFVersionOK(0, 0)) return;
    WFilePath path;
    Projects->GetTarget(path, ID_cfg, true);
    if (path.IsEmpty()) {
        if (!AskCfgTarget()) return;
        Projects->GetTarget(path, ID_cfg, true);
    }
    void* data = nullptr;
    uint32_t size = 0;
    if (!cfg->LoadForSend(path, data, size)) {
        // The page shows what is wrong with the source.
        tabctrl_1->SetSelected(TabConfig);
        return;
    }
    HandleLinkResult(LinkSendCfg(this, data, size, 3));
    cfg->FreeData();
}

bool FormTerm::GetCfgFromController(void*& data, uint32_t& size)
{
    if (!ControllerIFVersionOK(0, 0)) return false;
    return HandleLinkResult(LinkGetCfg(this, data, size, 3));
}

void FormTerm::OnRetrieveConfig()
{
    if (TempFolder.IsEmpty()) {
        ShowError(this, "Could not find temporary directory");
        return;
    }
    TabFormCFG2* cfg = GetCfgPage();
    void* data = nullptr;
    uint32_t size = 0;
    if (!cfg || !GetCfgFromController(data, size) || !cfg->SetData(data, size)) return;
    WFilePath stored;
    cfg->GetFileName(stored);
    // The image's name is the controller's: only its last part names a file,
    // and only inside the private temporary folder.
    WString temp = CfgTempPath(TempFolder, stored.GetPath());
    if (temp.IsEmpty()) {
        ShowError(this, FormatStr("The configuration names no valid source file: \"%s\"", stored.c_str()));
        return;
    }
    listcfgdata record;
    record.File.Set(WFilePath(temp), true);
    if (!cfg->SaveAs(WFilePath(temp))) return;
    WRect tabs = tabctrl_1->GetRectangle();
    WRect me = GetRectangle(), client = GetClientRectangle();
    // The tab control's rectangle on the screen, moved right and down by 20.
    record.Rect = {me.x + (me.w - client.w) / 2 + tabs.x + 20, me.y + (me.h - client.h) + tabs.y - 2 + 20, tabs.w,
                   tabs.h};
    {
        ListCfg window;
        window.SetUserData(&record);
        window.Create(this);
    }
    if (!record.SaveAsRequested) return;
    WString name = WFilePath(temp).GetFileName().Substring(1);
    WString chosen;
    if (!AskCfgSavePath(this, WFilePath(LastCfgPath).GetDirectory() + name, chosen)) return;
    LastCfgPath = chosen;
    SaveLastPaths();
    if (const int err = CopyWholeFile(temp, chosen)) {
        ShowError(this, FormatStr("Could not copy file\r\n%s: %s", chosen.c_str(), ErrorText(err).c_str()));
        return;
    }
    if (Projects) Projects->OpenFile(WFilePath(chosen), ID_cfg);
}

void FormTerm::OnCheckConfig()
{
    if (TabFormCFG2* cfg = GetCfgPage()) cfg->Check();
}

void FormTerm::OnTestIO()
{
    TabFormCFG2* cfg = GetCfgPage();
    if (!cfg) return;
    std::vector<WString> analogIn, analogOut, digitalIn, digitalOut;
    void* data = nullptr;
    uint32_t size = 0;
    if (!GetCfgFromController(data, size) || !cfg->SetData(data, size)) return;
    bool any = cfg->GetAnalogInputs(analogIn);
    any = cfg->GetAnalogOutputs(analogOut) || any;
    any = cfg->GetDigitalInputs(digitalIn) || any;
    any = cfg->GetDigitalOutputs(digitalOut) || any;
    if (!any) {
        ShowInfo(this, "No ports defined!");
        return;
    }
    // Its reads and writes need the program stopped: once, after a yes.
    if (!StopProgramFor("Test I/O")) return;
    if (!HandleLinkResult(LinkModuleInitAll(this, 3))) return;
    int result = 0;
    {
        IOTestData io;
        if (GlobalSettings) io.SetFont(GlobalSettings->GetMsgFont());
        io.SetCfgTab(cfg);
        io.SetAnalogInputs(&analogIn);
        io.SetAnalogOutputs(&analogOut);
        io.SetDigitalInputs(&digitalIn);
        io.SetDigitalOutputs(&digitalOut);
        DLGTestIO dlg;
        dlg.Create(this, &io);
        result = dlg.GetResult();
        // A poll that failed on the link leaves the link as every other
        // failed command does. One the close ended is told in the close's
        // box: the command, and that the program it stopped stays stopped.
        if (io.LinkFailure) {
            if (CloseAsked()) ShowError(this, EndedByTheCloseText("Test I/O", CT && CT->ProgramKnownStopped()));
            HandleLinkResult(io.LinkFailure);
            return;
        }
    }
    if (result == 0) HandleLinkResult(LinkModuleInitAll(this, 3));
}

void FormTerm::OnCalibrate()
{
    IOTestData io;
    CalibrateInput wizard;
    TabFormCFG2* cfg = GetCfgPage();
    void* data = nullptr;
    uint32_t size = 0;
    if (!cfg || !GetCfgFromController(data, size) || !cfg->SetData(data, size)) return;
    std::vector<WString> inputs, outputs;
    bool any = cfg->GetAnalogInputs(inputs);
    any = cfg->GetAnalogOutputs(outputs) || any;
    if (!any) {
        ShowInfo(this, "No Analog Ports in Current Configuration");
        return;
    }
    // The wizard's reads and writes need the program stopped: once, after a yes.
    if (!StopProgramFor("Calibrate Analog Port")) return;
    io.SetCfgTab(cfg);
    io.SetAnalogInputs(&inputs);
    io.SetAnalogOutputs(&outputs);
    wizard.Create(this, &io);
    if (io.LinkFailure) {
        HandleLinkResult(io.LinkFailure);
        return;
    }
    if (!io.ModifyConfig) return;
    WFilePath stored;
    cfg->GetFileName(stored);
    WString chosen;
    if (!AskCfgSavePath(this, stored.GetFileName(), chosen)) return;
    if (!cfg->SaveAs(WFilePath(chosen)) || !cfg->ReadCfgText(WFilePath(chosen))) return;
    WString gain, offset;
    for (int i = 0; i < int(inputs.size()); ++i)
        if (io.GetNewInputGainOffset(i, gain, offset) &&
            !cfg->ApplyCalibration(inputs[size_t(i)].c_str(), gain.c_str(), offset.c_str()))
            return;
    for (int i = 0; i < int(outputs.size()); ++i)
        if (io.GetNewOutputGainOffset(i, gain, offset) &&
            !cfg->ApplyCalibration(outputs[size_t(i)].c_str(), gain.c_str(), offset.c_str()))
            return;
    cfg->WriteCfgText(WFilePath(chosen));
}
