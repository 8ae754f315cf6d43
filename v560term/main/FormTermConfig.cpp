// The configuration commands.
#include "v560term/main/FormTerm.h"

#include "v560term/base/boxes.h"
#include "v560term/base/settings.h"
#include "v560term/calib/CalibrateInput.h"
#include "v560term/calib/DLGTestIO.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"
#include "virko/wholefile.h"
#include "wlib/bars.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {
// The ports and gains of the controller's configuration, read through the
// configuration library, for the I/O test and the calibration.
struct ControllerPorts : GainSource {
    IOTestData::NameList List[4];
    bool Read(WWindow* owner)
    {
        void* data = nullptr;
        uint32_t size = 0;
        if (LinkGetCfg(owner, data, size, 3) != 0 || DllCfgSetData(data, size) != 0) return false;
        CfgPortList* l[4] = {};
        DllCfgGetAnalogIn(&l[0]), DllCfgGetAnalogOut(&l[1]), DllCfgGetDigitalIn(&l[2]), DllCfgGetDigitalOut(&l[3]);
        for (int k = 0; k < 4; DllCfgFreePortList(l[k]), ++k)
            for (uint32_t i = 0; l[k] && i < l[k]->Count; ++i) List[k].push_back(l[k]->Name[i]);
        return true;
    }
    bool GetGainAndOffset(const WString& port, double& g, double& o) override
    {
        return DllCfgGetGainAndOffset(port.c_str(), &g, &o) == 0;
    }
};

// The number after the keyword (GAIN, OFFSET) in a port's block [from, to) of
// a configuration source becomes text; a block without it gets it added.
void SetPortValue(std::string& src, size_t from, size_t& to, const char* key, const std::string& text)
{
    size_t k = from, n = std::strlen(key);
    auto word = [&](size_t i) { return std::isalnum(static_cast<unsigned char>(src[i])) || src[i] == '_'; };
    while ((k = src.find(key, k)) < to && ((k > 0 && word(k - 1)) || word(k + n))) k += n;
    if (k >= to) {
        src.insert(to, std::string(key) + " " + text + "; ");
        to += n + text.size() + 3;
        return;
    }
    size_t v = src.find_first_not_of(" \t", k + n), e = src.find_first_of(" \t;}\r\n", v);
    src.replace(v, e - v, text);
    to = to + text.size() - (e - v);
}

// The port's block: from its "{" to its "}" around NAME "port".
bool CalibratePort(std::string& src, const WString& port, const WString& gain, const WString& offset)
{
    size_t at = src.find("\"" + std::string(port.c_str()) + "\"");
    size_t from = at == std::string::npos ? at : src.rfind('{', at), to = src.find('}', at);
    if (from == std::string::npos || to == std::string::npos) return false;
    SetPortValue(src, from, to, "GAIN", gain.c_str());
    SetPortValue(src, from, to, "OFFSET", offset.c_str());
    return true;
}

// "Modify Configuration File": the configuration's source with the new gains
// and offsets, written where the user chooses.
void SaveCalibrated(WWindow* owner, IOTestData& io)
{
    WFileDialog dlg;
    dlg.DialogMode = WFileDialog::Mode::Save;
    dlg.Title = "Save Configuration As ..";
    dlg.Filters = {{"Configuration Files (*.cfg)", "*.cfg"}, {"All Files (*.*)", "*.*"}};
    dlg.DefaultExtension = ".cfg";
    if (!dlg.Run(owner)) return;
    std::string path = dlg.GetPath().c_str();
    std::stringstream text;
    if (DllCfgUnpackFile(path.c_str()) != 0 || !(text << std::ifstream(path, std::ios::binary).rdbuf())) {
        ShowError(owner, "Cannot create/write file");
        return;
    }
    std::string src = text.str();
    WString g, o;
    for (int out = 0; out < 2; ++out)
        for (int i = 0; i < (out ? io.GetAnalogOutputCount() : io.GetAnalogInputCount()); ++i)
            if ((out ? io.GetNewOutputGainOffset(i, g, o) : io.GetNewInputGainOffset(i, g, o)) &&
                !CalibratePort(src, out ? io.GetAnalogOutputName(i) : io.GetAnalogInputName(i), g, o))
                return ShowError(owner, "Cannot change port " + (out ? io.GetAnalogOutputName(i) : io.GetAnalogInputName(i)));
    if (WriteWholeFile(path.c_str(), src.data(), src.size()) != 0) ShowError(owner, "Cannot create/write file");
}
}  // namespace

bool FormTerm::OnConfigCommand(int id)
{
    if (id != CmdTestIO && id != CmdCalibrate) return false;
    ControllerPorts cfg;
    if ((id == CmdTestIO && LinkStop(this, 3) != 0) || !cfg.Read(this)) return true;
    IOTestData io;
    io.SetCfgTab(&cfg);
    io.SetAnalogInputs(&cfg.List[0]);
    io.SetAnalogOutputs(&cfg.List[1]);
    if (id == CmdCalibrate) {
        CalibrateInput wizard;
        wizard.Create(this, &io);
        if (io.ModifyConfig) SaveCalibrated(this, io);
        return true;
    }
    io.SetDigitalInputs(&cfg.List[2]);
    io.SetDigitalOutputs(&cfg.List[3]);
    if (GlobalSettings) io.SetFont(GlobalSettings->GetMsgFont());
    if (LinkModuleInitAll(this, 3) != 0) return true;
    DLGTestIO dlg;
    dlg.Create(this, &io);
    if (dlg.GetResult() == 0) LinkModuleInitAll(this, 3);
    return true;
}
