// The modal dialog "y-t timing settings": the four times of the y-t graph.
#pragma once

#include "v560term/base/editctrl.h"
#include "wlib/window.h"

class YtGraphData;

class DlgYtGraphSettings : public WDialog {
public:
    // The most samples a channel's ring may hold (6 channels of doubles and
    // 32-byte texts stay below 300 MB).
    static constexpr double MaxBufSize = 1000000;

    explicit DlgYtGraphSettings(YtGraphData* data);
    ~DlgYtGraphSettings() override;

    FloatEdit* floatedit_CycleTime = nullptr;
    FloatEdit* floatedit_TimePerSep = nullptr;
    FloatEdit* floatedit_TimePerPage = nullptr;
    FloatEdit* floatedit_TimeTotal = nullptr;
    WCommandButton* cb_OK = nullptr;
    WCommandButton* cb_Cancel = nullptr;

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    bool OnOK();
    YtGraphData* Data;
};
