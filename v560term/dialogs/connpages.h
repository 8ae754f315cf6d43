// The pages of the global settings dialog for the terminal connection and the
// controller link, and the ping both offer.
#pragma once

#include <string>
#include <vector>

#include "v560term/base/editctrl.h"
#include "v560term/dialogs/DlgGlobalSettings.h"

class WUpDown;

namespace connpages {
// A host ping may be given: a host name (letters, digits, '-' and '.', not
// starting with '-' or '.') or an IPv4 or IPv6 address.
bool IsValidHost(const WString& host);
// The argument vector of the ping of host.
WVector<WString> PingArguments(const WString& host);
// Runs argv (no shell) and collects what it prints on standard output and
// error, keeping the event loop running; false when it could not be started.
bool RunAndCollect(const WVector<WString>& argv, WString& output);
// The Ping button of a page: refuses a bad host with "Invalid Input", else
// locks the dialog, runs the ping, unlocks and shows its output in "Ping".
void Ping(SettingsPage& page, const WString& host);
// Swallows white space typed into a host box.
void NoWhiteSpace(WTextBox* box);
}  // namespace connpages

// Tab "Comm": the terminal connection.
class DlgGlobalSettingsComm : public SettingsPage {
public:
    DlgGlobalSettingsComm();
    ~DlgGlobalSettingsComm() override;
    void SetData(Settings& s) override;
    bool Validate() override;
    void GetData(Settings& s) override;
    bool OnPing(WObject*, WEventData*);

protected:
    void CreateControls() override;
    void BindEvents() override;
    void BindData() override;
    void OnCreatePage() override;

private:
    WComboBox* combo_baud = nullptr;
    WLabel* label_1 = nullptr;
    WComboBox* combo_port = nullptr;
    WLabel* label_Baud = nullptr;
    WListBox* lb_frame = nullptr;
    WCheckBox* checkbox_RTSCTS = nullptr;
    WCheckBox* checkbox_LocalEcho = nullptr;
    WGroupBox* groupb_1 = nullptr;
    WLabel* label_2 = nullptr;
    WGroupBox* groupb_2 = nullptr;
    std::unique_ptr<WUpDown> updown_delay;
    WTextBox* textb_2 = nullptr;
    WLabel* label_3 = nullptr;
    WLabel* label_4 = nullptr;
    std::unique_ptr<WUpDown> updown_term;
    WTextBox* textb_1 = nullptr;
    WOptionButton* optb_RS232 = nullptr;
    WOptionButton* optb_Network = nullptr;
    WTextBox* textb_Host = nullptr;
    WLabel* label_5 = nullptr;
    WLabel* label_6 = nullptr;
    NumEdit* numedit_TCPPort = nullptr;
    WLabel* label_7 = nullptr;
    WGroupBox* frame_1 = nullptr;
    WGroupBox* frame_2 = nullptr;
    WCommandButton* cb_Ping = nullptr;
};

// Tab "Link": the controller link.
class DlgGlobalSettingsLink : public SettingsPage {
public:
    DlgGlobalSettingsLink();
    ~DlgGlobalSettingsLink() override;
    void SetData(Settings& s) override;
    // The TCP port box counts only while it is enabled (service mode);
    // disabled, it is neither checked nor stored.
    bool Validate() override;
    void GetData(Settings& s) override;
    bool OnPing(WObject*, WEventData*);

protected:
    void CreateControls() override;
    void BindEvents() override;
    void BindData() override;
    void OnCreatePage() override;

private:
    WComboBox* combo_baud = nullptr;
    WLabel* label_1 = nullptr;
    WComboBox* combo_port = nullptr;
    WLabel* label_Baud = nullptr;
    WGroupBox* groupb_3 = nullptr;
    WCheckBox* checkbox_DSR = nullptr;
    WOptionButton* optb_network = nullptr;
    WOptionButton* optb_rs232 = nullptr;
    WTextBox* textb_Host = nullptr;
    WLabel* label_2 = nullptr;
    WLabel* label_3 = nullptr;
    NumEdit* numedit_tcpport = nullptr;
    WCommandButton* cb_Ping = nullptr;
};
