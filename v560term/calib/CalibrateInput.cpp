/*
 * Drives the calibration of a port through four pages that share one IOTestData: choose the port,
 * set the points, measure the boundaries, show the new gain and offset. Back and Next record a
 * direction, the leave query takes over the page's input and may hold the user there, and the
 * page-active handler then works out the new index and fills the page. Pages can also send a user
 * event to jump to another page or end the wizard. The boundaries page polls in a thread, which
 * has to be stopped on the ways out of that page.
 */
#include "v560term/calib/CalibrateInput.h"

#include "v560term/base/boxes.h"
#include "v560term/base/help.h"

CalibrateInput::CalibrateInput() : WWizardFrame("CalibrateInput", "Calibrate Analog Port", 299, 99) {}

CalibrateInput::~CalibrateInput()
{
    // The boundaries page stops its thread before the other pages go.
    Boundaries.reset();
}

bool CalibrateInput::Create(WWindow* owner, IOTestData* d)
{
    // Set before the base call, since OnCreate hands data to the pages and needs the page objects
    // made below. The resets let the same object run again from the first page.
    data = d;
    pageIndex = -1;
    pageRequest = -1;
    direction = 0;
    SelectPort = std::make_unique<TabFormSelectPort>();
    SetPoint = std::make_unique<TabFormSetPoint>();
    Boundaries = std::make_unique<TabFormSetBoundaries>();
    NewGainOffset = std::make_unique<TabFormNewGainOffset>();
    return WWizardFrame::Create(owner);
}

void CalibrateInput::BindEvents()
{
    WWizardFrame::BindEvents();
    CreateEvent.Bind(this, &CalibrateInput::OnCreate);
    PageActiveEvent.Bind(this, &CalibrateInput::OnPageActive);
    QueryLeaveEvent.Bind(this, &CalibrateInput::OnQueryLeave);
    BackEvent.Bind(this, &CalibrateInput::OnBackButton);
    NextEvent.Bind(this, &CalibrateInput::OnNextButton);
    FinishEvent.Bind(this, &CalibrateInput::OnFinishButton);
    CancelButtonEvent.Bind(this, &CalibrateInput::OnCancelButton);
    CloseEvent.Bind(this, &CalibrateInput::OnClose);
    HelpEvent.Bind(this, &CalibrateInput::OnHelpRequest);
    UserEvent.Bind(this, &CalibrateInput::OnRequest);
}

bool CalibrateInput::OnCreate(WObject*, WEventData*)
{
    SelectPort->Create(this, data);
    SetPoint->Create(this, data);
    Boundaries->Create(this, data);
    NewGainOffset->Create(this, data);
    // The order fixes the page numbers 0 to 3 that the switches in this class rely on.
    for (WForm* p : std::initializer_list<WForm*>{SelectPort.get(), SetPoint.get(), Boundaries.get(),
                                                  NewGainOffset.get()}) {
        AddPage(p);
        // F1 on a page asks the wizard for help.
        p->HelpEvent.Bind([this](WObject*, WEventData*) { return OnHelpRequest(this, nullptr); }, this);
    }
    EnableFinish(false);
    SetActivePage(0);
    return false;
}

void CalibrateInput::TransferFrom(int page)
{
    switch (page) {
    case 0: SelectPort->TransferFromControls(); break;
    case 1: SetPoint->TransferFromControls(); break;
    case 2: Boundaries->TransferFromControls(); break;
    case 3: NewGainOffset->TransferFromControls(); break;
    }
}

// Works out pageIndex before filling the page. A pending request wins, the first showing gives 0,
// and otherwise the last button moves it by one within 0 to 3: from 2, Next gives 3 and Back gives
// 1.
bool CalibrateInput::OnPageActive(WObject*, WWizardEventData* e)
{
    shownPage = e->Page;
    if (pageRequest >= 0) {
        pageIndex = pageRequest;
        pageRequest = -1;
    } else if (pageIndex < 0) {
        pageIndex = 0;
    } else if (direction > 0) {
        pageIndex = std::min(pageIndex + 1, 3);
    } else if (direction < 0) {
        pageIndex = std::max(pageIndex - 1, 0);
    }
    switch (pageIndex) {
    case 0: SelectPort->TransferToControls(); break;
    case 1:
        SetPoint->TransferToControls();
        SetPoint->ShowCurrentSettings(data->Gain, data->Offset);
        break;
    case 2:
        Boundaries->TransferToControls();
        data->InitSelectedModule();
        Boundaries->SetReceiver(this);
        Boundaries->SetPortKind(data->OutputSelected);
        break;
    case 3:
        NewGainOffset->TransferToControls();
        EnableFinish(true);
        NewGainOffset->ShowResults();
        NewGainOffset->SetReceiver(this);
        break;
    }
    return false;
}

// Returning true after an error box keeps the user on the page; false lets the change go on.
bool CalibrateInput::OnQueryLeave(WObject*, WWizardEventData*)
{
    switch (pageIndex) {
    case 0:
        SelectPort->TransferFromControls();
        if (!data->ReadGainAndOffset()) {
            ShowError(this, GainOffsetErrorText);
            return true;
        }
        return false;
    case 1: SetPoint->TransferFromControls(); return false;
    case 2:
        Boundaries->TransferFromControls();
        // Going back needs no valid measurement, so the calibration is computed only on the way
        // forward.
        if (!goingBack) {
            bool ok = data->OutputSelected ? data->ComputeOutputCalibration() : data->ComputeInputCalibration();
            if (!ok) {
                ShowError(this, InvalidDataText);
                EnableFinish(false);
                return true;
            }
        }
        // Reached only when the page may be left. After invalid data the polling goes on, so the
        // user can measure again.
        Boundaries->StopPolling(TabFormSetBoundaries::Wait::Pumping);
        return false;
    }
    return false;
}

bool CalibrateInput::OnBackButton(WObject*, WEventData*)
{
    direction = -1;
    goingBack = true;
    return false;
}

bool CalibrateInput::OnNextButton(WObject*, WEventData*)
{
    shownPage = GetActivePage();
    direction = 1;
    goingBack = false;
    return false;
}

bool CalibrateInput::OnFinishButton(WObject*, WEventData*)
{
    // Finish takes over the current page's input itself rather than relying on the leave query.
    TransferFrom(pageIndex);
    if (pageIndex == 2) Boundaries->StopPolling(TabFormSetBoundaries::Wait::Pumping);
    return false;
}

bool CalibrateInput::OnCancelButton(WObject*, WEventData*)
{
    if (pageIndex == 2) Boundaries->StopPolling(TabFormSetBoundaries::Wait::Pumping);
    return false;
}

// The close box ends the wizard as Cancel does.
bool CalibrateInput::OnClose(WObject*, WEventData*)
{
    Boundaries->StopPolling(TabFormSetBoundaries::Wait::Pumping);
    return false;
}

// Topics 25 and 26 belong to the first two pages, 27 and 28 to the boundaries of an input or an
// output, and 29 to the last page.
bool CalibrateInput::OnHelpRequest(WObject*, WEventData*)
{
    int topic = 29;
    switch (shownPage) {
    case 0: topic = 25; break;
    case 1: topic = 26; break;
    case 2: topic = data->OutputSelected ? 28 : 27; break;
    }
    ShowContextHelp(topic);
    return true;
}

bool CalibrateInput::OnRequest(WObject*, WUserEventData* e)
{
    // Tested before the page range, because 13 is not a page number here and would otherwise be
    // dropped as out of range.
    if (e->Param == 13) {
        Boundaries->StopPolling(TabFormSetBoundaries::Wait::Pumping);
        EndDialog(0);
        return true;
    }
    int n = int(e->Param);
    if (n < 0 || n >= GetPageCount()) return true;
    TransferFrom(shownPage);
    // Set before the change, because OnPageActive takes its index from it. If the change is
    // refused it must be cleared, or the next page shown would be counted as page n.
    pageRequest = n;
    if (!SetActivePage(n)) pageRequest = -1;
    EnableFinish(false);
    return true;
}
