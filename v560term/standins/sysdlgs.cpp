#include "v560term/standins/sysdlgs.h"

#include <memory>

#include "v560term/base/boxes.h"

namespace {
const WControlSpec SysErrControls[] = {
    {101, WKind::Label, "label_Text",
     "The controller reports a serious system error.\r\nSee the system messages for details.", 8, 8, 180, 24},
    {1, WKind::PushButton, "cb_OK", "OK", 70, 40, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
};

WFormSpec SysErrSpec()
{
    WFormSpec s;
    s.resource = "ID_SysErrMsg";
    s.name = "SysErrMsg";
    s.caption = "V560 System Error";
    s.w = 196;
    s.h = 62;
    s.controls = SysErrControls;
    return s;
}

class SysErrBox : public WForm {
public:
    SysErrBox() : WForm(SysErrSpec()) {}

protected:
    void BindEvents() override
    {
        if (auto* ok = dynamic_cast<WCommandButton*>(FindControl("cb_OK")))
            ok->ClickEvent.Bind([this](WObject*, WEventData*) { Close(); return false; }, this);
        CloseEvent.Bind([this](WObject*, WEventData*) { Shown = false; Destroy(); return false; }, this);
    }

public:
    bool Shown = false;
};

std::unique_ptr<SysErrBox> TheBox;
int Shows = 0;

WFormSpec DialogSpec(const char* name, const char* caption)
{
    static const WControlSpec Controls[] = {
        {1, WKind::PushButton, "cb_OK", "OK", 60, 40, 50, 14, WCS_DEFAULT | WCS_TABSTOP},
    };
    WFormSpec s;
    s.resource = name;
    s.name = name;
    s.caption = caption;
    s.w = 170;
    s.h = 62;
    s.controls = Controls;
    return s;
}
}  // namespace

void ShowSysErrMsg()
{
    if (SysErrMsgActive()) return;
    TheBox = std::make_unique<SysErrBox>();
    ++Shows;
    TheBox->Shown = TheBox->Create(MainForm);
}

int SysErrMsgShows() { return Shows; }

bool SysErrMsgActive() { return TheBox && TheBox->Shown && TheBox->IsCreated(); }

void CloseSysErrMsg()
{
    if (TheBox && TheBox->IsCreated()) TheBox->Destroy();
    TheBox.reset();
}

OkDialog::OkDialog(const char* name, const char* caption, int okResult)
    : WDialog(DialogSpec(name, caption)), OkResult(okResult)
{
}

void OkDialog::BindEvents()
{
    if (auto* ok = dynamic_cast<WCommandButton*>(FindControl("cb_OK")))
        ok->ClickEvent.Bind([this](WObject*, WEventData*) { EndDialog(OkResult); return false; }, this);
}

DlgDiscover::DlgDiscover() : OkDialog("DlgDiscover", "Discover V560 Controllers") {}
bool DlgDiscover::Create(WWindow* owner) { return OkDialog::Create(owner); }
DlgNetConf::DlgNetConf() : OkDialog("DlgNetConf", "Network Configuration", 0) {}
DlgSysInfoB::DlgSysInfoB() : OkDialog("DlgSysInfoB", "System Information", 0) {}
DlgSysInfoC::DlgSysInfoC() : OkDialog("DlgSysInfoC", "System Information", 0) {}
DlgSysInfoD::DlgSysInfoD() : OkDialog("DlgSysInfoD", "System Information", 0) {}
