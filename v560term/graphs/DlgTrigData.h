// The modal dialog "Trigger settings": the trigger of the y-t graph.
#pragma once

#include "v560term/base/editctrl.h"
#include "wlib/window.h"

class YtGraphData;
class TriggerData;

class DlgTrigData : public WDialog {
public:
    // Keeps the pointer without owning it: data and its Trigger must be present and outlive the
    // dialog.
    explicit DlgTrigData(YtGraphData* data);
    ~DlgTrigData() override;

    WCheckBox* checkbox_Enabled = nullptr;
    WComboBox* combo_Slope = nullptr;
    FloatEdit* floatedit_Level = nullptr;
    FloatEdit* floatedit_Delay = nullptr;
    FloatEdit* floatedit_RecTime = nullptr;
    WCommandButton* cb_OK = nullptr;
    WCommandButton* cb_Cancel = nullptr;
    WOptionButton* optb_Channel0 = nullptr;
    WOptionButton* optb_Channel1 = nullptr;
    WOptionButton* optb_Channel2 = nullptr;
    WOptionButton* optb_Channel3 = nullptr;
    WOptionButton* optb_Channel4 = nullptr;
    WOptionButton* optb_Channel5 = nullptr;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    void EnableInputs(bool on);
    bool OnOK();
    // -1 if no channel is checked.
    int SelectedChannel() const;

    // The six buttons above by channel index; null until BindEvents fills it, so EnableInputs and
    // SelectedChannel must not run earlier.
    WOptionButton* Channels[6] = {};
    YtGraphData* Data;
    // Owned by the graph data; OnOK writes to it directly.
    TriggerData* TrigData;
};
