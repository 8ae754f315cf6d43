// The configuration commands.
#include "v560term/main/FormTerm.h"

#include "v560term/base/boxes.h"
#include "v560term/base/settings.h"
#include "v560term/calib/CalibrateInput.h"
#include "v560term/calib/DLGTestIO.h"
#include "v560term/link/commthread.h"
#include "v560term/link/modmgr.h"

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
