// "Calibrate Analog Port": the wizard over the four pages, from the choice of
// a port to its new gain and offset.
#pragma once

#include <memory>

#include "v560term/calib/IOTestData.h"
#include "v560term/calib/wizardpages.h"
#include "wlib/WWizardFrame.h"

class CalibrateInput : public WWizardFrame {
public:
    CalibrateInput();
    ~CalibrateInput() override;
    // Runs the wizard modally over owner; the results stay in data.
    bool Create(WWindow* owner, IOTestData* data);

    int GetPageIndex() const { return pageIndex; }
    // Tests: the pages.
    TabFormSetBoundaries* GetBoundariesPage() const { return Boundaries.get(); }

    static constexpr const char* GainOffsetErrorText = "Unexpected Error Getting Gain And Offset";
    static constexpr const char* InvalidDataText = "Invalid Calibration Data";

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    bool OnPageActive(WObject*, WWizardEventData*);
    bool OnQueryLeave(WObject*, WWizardEventData*);
    bool OnBackButton(WObject*, WEventData*);
    bool OnNextButton(WObject*, WEventData*);
    bool OnFinishButton(WObject*, WEventData*);
    bool OnCancelButton(WObject*, WEventData*);
    bool OnClose(WObject*, WEventData*);
    bool OnHelpRequest(WObject*, WEventData*);
    bool OnRequest(WObject*, WUserEventData*);
    void TransferFrom(int page);

    IOTestData* data = nullptr;
    std::unique_ptr<TabFormSelectPort> SelectPort;
    std::unique_ptr<TabFormSetPoint> SetPoint;
    std::unique_ptr<TabFormSetBoundaries> Boundaries;
    std::unique_ptr<TabFormNewGainOffset> NewGainOffset;
    int shownPage = 0;
    bool goingBack = false;
    int pageIndex = -1;
    int direction = 0;
    int pageRequest = -1;
};
