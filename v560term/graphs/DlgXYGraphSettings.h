// The modal dialog "xy graph settings": the ring size of each x-y diagram, in
// data points. It edits the set's XYBufSize in place, and only when every row
// passed its check.
#pragma once

#include "v560term/base/editctrl.h"
#include "v560term/graphs/graphdata.h"
#include "wlib/window.h"

class DlgXYGraphSettings : public WDialog {
public:
    explicit DlgXYGraphSettings(XYGraphData* data);
    ~DlgXYGraphSettings() override;

    NumEdit* numedit_BufSize[6] = {};
    WLabel* label_Diag[6] = {};
    WLabel* label_Unit[6] = {};
    WCommandButton* cb_OK = nullptr;
    WCommandButton* cb_Cancel = nullptr;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    bool Check();
    void Store();
    XYGraphData* GraphData;
};
