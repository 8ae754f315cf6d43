// "Test Input/Output": the analog and digital ports of the configuration in
// four grids; the visible inputs are polled, outputs are set by editing an
// analog value or toggling a digital one.
#pragma once

#include <atomic>
#include <memory>

#include "v560term/calib/IOTestData.h"
#include "wlib/WGrid.h"
#include "wlib/thread.h"
#include "wlib/window.h"

class __DLGTestIO_Base : public WDialog {
protected:
    __DLGTestIO_Base();
    void CreateControls() override;
    WGrid* grid_ao = nullptr;
    WGrid* grid_do = nullptr;
    WCommandButton* cb_OK = nullptr;
    WCommandButton* cb_Help = nullptr;
    WGrid* grid_ai = nullptr;
    WGrid* grid_di = nullptr;
    WGroupBox* groupb_1 = nullptr;
    WGroupBox* groupb_2 = nullptr;
    WGroupBox* groupb_3 = nullptr;
    WGroupBox* groupb_4 = nullptr;
};

class DLGTestIO : public __DLGTestIO_Base {
public:
    DLGTestIO();
    ~DLGTestIO() override;
    // Runs the dialog modally (none: its own empty data); GetResult is then
    // 0 after OK, 1 after a failed read or digital write.
    bool Create(WWindow* parent, IOTestData* data);
    void ToggleOutput(int row);

    enum Kind { AnalogIn = 0, AnalogOut = 1, DigitalIn = 2, DigitalOut = 3 };
    static constexpr int MaxVisibleRows = 8;
    static constexpr int ScrollBarRoom = 20;   // pixels
    static constexpr int OKWaitMs = 500;
    static constexpr int StopWaitMs = 10000;
    // Tests: whether the polling thread runs.
    bool IsPolling() const { return PollThread.GetActive(); }
    WGrid* GetGrid(int kind) const { return PortGrid[kind]; }

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    bool OnOK(WObject*, WEventData*);
    bool OnHelp(WObject*, WEventData*);
    bool OnCloseQuery(WObject*, WEventData*);
    bool OnDestroy(WObject*, WEventData*);
    bool OnReadFailed(WObject*, WUserEventData*);
    bool OnAnalogInputNotice(WObject*, WUserEventData*);
    bool OnDigitalInputNotice(WObject*, WUserEventData*);
    bool OnAnalogOutputEdited(WObject*, WGridEventData*);
    bool OnOutputEditKey(WObject*, WCharacterPressEventData*);
    bool OnAODoubleClick(WObject*, WGridEventData*);
    bool OnDODoubleClick(WObject*, WGridEventData*);
    bool OnAOKey(WObject*, WKeyEventData*);
    bool OnDOKey(WObject*, WKeyEventData*);
    bool OnViewChange(WObject*, WEventData*);
    unsigned long PollInputs(void*);
    void StopPolling();
    void Publish();

    IOTestData OwnData;
    IOTestData* data = nullptr;
    unsigned PortCount[4] = {};
    WGrid* PortGrid[4] = {};
    std::unique_ptr<double[]> AnalogOutputValues;
    std::unique_ptr<std::atomic<double>[]> AnalogInputValues;
    std::unique_ptr<std::atomic<uint8_t>[]> DigitalInputStates;
    // What the polling thread may know of the input grids, published by the
    // GUI thread whenever their shown rows change.
    std::atomic<unsigned> FirstVisible[4] = {};
    std::atomic<unsigned> VisibleRows[4] = {};
    WThread PollThread;
    std::atomic<bool> StopRequest{false};
    std::atomic<bool> ReadFailed{false};
    std::atomic<int> FailResult{0};
    bool Closing = false;
};
