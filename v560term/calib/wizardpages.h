// The four pages of the calibration wizard. Each page keeps its values in
// the wizard's IOTestData: entering a page shows the bound fields, leaving
// it stores the controls back.
#pragma once

#include <atomic>
#include <memory>

#include "v560term/calib/IOTestData.h"
#include "v560term/calib/MovingAvg.h"
#include "wlib/thread.h"
#include "wlib/window.h"

// ---- "Select Port"

class __TabFormSelectPort_Base : public WForm {
protected:
    // The protected constructor keeps this base from being created on its own; the page derived
    // from it adds the data and the event handlers.
    __TabFormSelectPort_Base();
    void CreateControls() override;
    // The control pointers start null, so code that runs before the controls exist can test them
    // instead of reading an indeterminate value.
    WGroupBox* groupb_input = nullptr;
    WListBox* lb_input = nullptr;
    WGroupBox* groupb_output = nullptr;
    WListBox* lb_output = nullptr;
    WOptionButton* optb_input = nullptr;
    WOptionButton* optb_output = nullptr;
    WGroupBox* groupb_1 = nullptr;
};

class TabFormSelectPort : public __TabFormSelectPort_Base {
public:
    bool Create(WWindow* parent, IOTestData* data);
    void TransferToControls();
    void TransferFromControls();

protected:
    // A virtual call made while a base constructor runs does not reach this version, so the events
    // have to be bound after construction.
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    bool OnInputClick(WObject*, WEventData*);
    bool OnOutputClick(WObject*, WEventData*);
    // A raw pointer that the page's implicit destructor leaves alone: the wizard's data has to
    // outlive the page.
    IOTestData* Data = nullptr;
};

// ---- "Choose Setpoints"

class __TabFormSetPoint_Base : public WForm {
protected:
    __TabFormSetPoint_Base();
    void CreateControls() override;
    WGroupBox* groupb_1 = nullptr;
    WLabel* label_1 = nullptr;
    WLabel* label_2 = nullptr;
    WLabel* label_gain = nullptr;
    WLabel* label_offset = nullptr;
    WGroupBox* groupb_2 = nullptr;
    WTextBox* textb_1 = nullptr;
    WTextBox* textb_2 = nullptr;
    WLabel* label_5 = nullptr;
    WLabel* label_6 = nullptr;
    WGroupBox* groupb_logical = nullptr;
    WTextBox* textb_logical_upper = nullptr;
    WTextBox* textb_logical_lower = nullptr;
    WLabel* label_logical_upper = nullptr;
    WLabel* label_logical_lower = nullptr;
};

class TabFormSetPoint : public __TabFormSetPoint_Base {
public:
    bool Create(WWindow* parent, IOTestData* data);
    void TransferToControls();
    void TransferFromControls();
    // Both arguments are doubles, so a call that swaps gain and offset still compiles.
    void ShowCurrentSettings(double gain, double offset);

protected:
    void BindEvents() override;

private:
    IOTestData* Data = nullptr;
};

// ---- "Set Boundaries"

class __TabFormSetBoundaries_Base : public WForm {
protected:
    __TabFormSetBoundaries_Base();
    void CreateControls() override;
    WGroupBox* groupb_1 = nullptr;
    WGroupBox* groupb_2 = nullptr;
    WLabel* label_3 = nullptr;
    WLabel* label_4 = nullptr;
    WCommandButton* cb_upper = nullptr;
    WCommandButton* cb_lower = nullptr;
    WLabel* label_current = nullptr;
    WTextBox* textb_upper = nullptr;
    WTextBox* textb_lower = nullptr;
    WLabel* label_1 = nullptr;
    WLabel* label_mean_text = nullptr;
    WLabel* label_mean = nullptr;
};

// Of the four pages, the one that holds a thread, and so the one that declares its own destructor.
// The worker and the GUI exchange values through Shared, while the mean, the counters and the
// controls are plain members without any locking.
class TabFormSetBoundaries : public __TabFormSetBoundaries_Base {
public:
    enum class Wait { Pumping, Plain };
    TabFormSetBoundaries();
    ~TabFormSetBoundaries() override;
    bool Create(WWindow* parent, IOTestData* data);
    void TransferToControls();
    void TransferFromControls();
    void SetPortKind(int output);
    // Ends the polling thread. Both modes keep the GUI's events running while
    // they wait (the thread posts until it ends) and give up after 10 s.
    void StopPolling(Wait mode);
    // The window that gets request 13 after a failed read.
    void SetReceiver(WWindow* w) { Receiver = w; }
    // Reads a plain int without synchronisation, so call it on the thread that changes polling.
    bool IsPolling() const { return polling != 0; }
    // Tests: the length of the moving average.
    uint32_t GetAverageLength() const { return average.GetLength(); }

    static constexpr int StopWaitMs = 10000;

protected:
    void BindEvents() override;

private:
    enum : int64_t { EvUpdate = 1, EvEnded = 2 };
    // Each field is an event semaphore or an atomic, so two threads can use it at once. The block
    // sits behind a shared_ptr because StopPolling may give up while the thread still runs:
    // whoever keeps a copy of S keeps the block valid. The atomics are separate, so reading two of
    // them does not give one snapshot.
    struct Shared {
        WEventSemaphore stopEvent{true, false};
        WEventSemaphore doneEvent{true, false};
        std::atomic<double> current{0};
        std::atomic<bool> readFailed{false};
        std::atomic<int> failResult{0};
    };
    void StartPolling();
    unsigned long PollingRoutine(void*);
    bool OnUser(WObject*, WUserEventData*);
    bool OnUpper(WObject*, WEventData*);
    bool OnLower(WObject*, WEventData*);
    void SetBound(WTextBox* box, bool upper);

    IOTestData* Data = nullptr;
    MovingAvg average;
    // Tells whether mean holds a value: its initial 0 could also be a real mean, so the number
    // alone cannot show it.
    bool haveMean = false;
    double mean = 0;
    int output = 0;
    int polling = 0;
    int generation = 0;
    std::shared_ptr<Shared> S = std::make_shared<Shared>();
    // Declared after S and average, so it is destroyed before them: members go in reverse order of
    // declaration. Keep it below the state that the thread works with.
    std::unique_ptr<WThread> worker;
    WWindow* Receiver = nullptr;
};

// ---- "New Gain And Offset"

class __TabFormNewGainOffset_Base : public WForm {
protected:
    __TabFormNewGainOffset_Base();
    void CreateControls() override;
    WGroupBox* groupb_2 = nullptr;
    WLabel* label_1 = nullptr;
    WLabel* label_2 = nullptr;
    WLabel* label_3 = nullptr;
    WComboBox* combo_port = nullptr;
    WCommandButton* cb_1 = nullptr;
    WCheckBox* checkbox_1 = nullptr;
    WTextBox* textb_Gain = nullptr;
    WTextBox* textb_Offset = nullptr;
};

class TabFormNewGainOffset : public __TabFormNewGainOffset_Base {
public:
    bool Create(WWindow* parent, IOTestData* data);
    void TransferToControls();
    void TransferFromControls();
    void ShowResults();
    // Stores the pointer without taking ownership and replaces the previous one; it is null until
    // the first call, and the window has to stay alive while it is set here.
    void SetReceiver(WWindow* w) { Receiver = w; }

protected:
    void BindEvents() override;

private:
    bool OnSelect(WObject*, WEventData*);
    bool OnAnother(WObject*, WEventData*);
    void ShowEntry(int kind, int index);
    IOTestData* Data = nullptr;
    WWindow* Receiver = nullptr;
};

// Key filter of the decimal edits: refused characters are dropped with a beep.
bool DecimalKeyFilter(WObject* source, WCharacterPressEventData* event);
