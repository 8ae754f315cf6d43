// The network configuration dialog "Network Configuration" and its five
// pages: the controller's "sys:network.cfg" read at opening, edited on the
// pages, written back on OK, with the offer to reboot the controller.
#pragma once

#include "libnetset/libnetset.h"
#include "wlib/bars.h"
#include "wlib/window.h"

class IPEdit;
class NumEdit;

// Reads "sys:network.cfg" into cfg: 0 or a link result; cfg is usable in
// every case (the defaults when nothing usable was read).
int ReadNetCfg(WWindow* owner, NetCfgData& cfg);
// Packs cfg, writes it and flushes "sys:": 0 or a link result.
int WriteNetCfg(WWindow* owner, const NetCfgData& cfg);
// The library's default record with 4 HTTP tasks.
NetCfgData DefaultNetCfg();

// One tab page: shows its share of the record, checks its boxes (one box
// for the first bad entry) and collects them.
class NetConfPage : public WForm {
public:
    explicit NetConfPage(const WFormSpec& spec) : WForm(spec) {}
    virtual void SetData(const NetCfgData& cfg) = 0;
    virtual bool Validate() = 0;
    virtual void GetData(NetCfgData& cfg) = 0;

protected:
    bool CheckIP(IPEdit* box, const char* prefix);
    bool CheckNum(NumEdit* box, const char* prefix);
};

class NetConfGeneral : public NetConfPage {
public:
    NetConfGeneral();
    void SetData(const NetCfgData& cfg) override;
    bool Validate() override;
    void GetData(NetCfgData& cfg) override;
    void EnableControls(bool enabled, bool dhcp);

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    WCheckBox* checkbox_NetworkEnabled = nullptr;
    WOptionButton* optb_DHCP = nullptr;
    WOptionButton* optb_StaticIP = nullptr;
    IPEdit* ipedit_ipaddr = nullptr;
    IPEdit* ipedit_netmask = nullptr;
    IPEdit* ipedit_dns = nullptr;
};

class NetConfRouting : public NetConfPage {
public:
    NetConfRouting();
    void SetData(const NetCfgData& cfg) override;
    bool Validate() override;
    void GetData(NetCfgData& cfg) override;

protected:
    void CreateControls() override;

private:
    struct Row { IPEdit *ip = nullptr, *nm = nullptr, *gw = nullptr; };
    Row RouteControls[NC_MAX_ROUTES];
};

class NetConfSyslog : public NetConfPage {
public:
    NetConfSyslog();
    void SetData(const NetCfgData& cfg) override;
    bool Validate() override;
    void GetData(NetCfgData& cfg) override;

protected:
    void CreateControls() override;

private:
    IPEdit* ipedit_syslog = nullptr;
    NumEdit* numedit_Facility = nullptr;
    WTextBox* textb_id = nullptr;
    NumEdit* numedit_Marks = nullptr;
    WLabel* label_DHCPNote = nullptr;
};

class NetConfHTTP : public NetConfPage {
public:
    NetConfHTTP();
    void SetData(const NetCfgData& cfg) override;
    bool Validate() override;
    void GetData(NetCfgData& cfg) override;

protected:
    void CreateControls() override;

private:
    NumEdit* numedit_HTTPTasks = nullptr;
};

class NetConfNTP : public NetConfPage {
public:
    NetConfNTP();
    void SetData(const NetCfgData& cfg) override;
    bool Validate() override;
    void GetData(NetCfgData& cfg) override;

protected:
    void CreateControls() override;

private:
    IPEdit* ipedit_ntpserver = nullptr;
};

// End code: 0 (Cancel, closed, or written without reboot), -1 (written and
// rebooted), or a positive link result.
class DlgNetConf : public WDialog {
public:
    DlgNetConf();
    ~DlgNetConf() override;
    // Reads the record first: a failed read ends the dialog with the link
    // result before it is shown.
    bool Create(WWindow* owner) override;

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    void OnOk();
    void ShowHelp();
    NetConfPage* Page(int i) const { return Pages[i]; }

    NetCfgData Cfg{};
    NetConfGeneral General;
    NetConfRouting Routing;
    NetConfSyslog Syslog;
    NetConfHTTP HTTP;
    NetConfNTP NTP;
    NetConfPage* Pages[5] = {&General, &Routing, &Syslog, &HTTP, &NTP};
    WTabControl* tabctrl = nullptr;
};

// The main form's "Network Configuration": runs the dialog; after a reboot
// the network link and the network terminal connection are cut, any other
// end code goes to the link-result handling.
class FormTerm;
void NetworkConfig(FormTerm& form);
