// The terminal's application object: its start, run and end chains decide
// whether this process runs at all, bring up the main form, run the message
// loop and end with the program's exit code.
#pragma once

#include "wlib/window.h"

class FormTerm;

class ApplicationClass : public WObject {
public:
    ApplicationClass();
    ~ApplicationClass() override;
    // The three chains run over the GUI application; the result is the exit code.
    int Run(WApplication& gui);

    WEventSlot<WAppEventData> StartEvent;
    WEventSlot<WAppEventData> RunEvent;
    WEventSlot<WAppEventData> EndEvent;
    bool AnotherInstance = false;

private:
    bool StartSingleInstance(WObject*, WAppEventData* d);
    bool StartMainForm(WObject*, WAppEventData* d);
    bool RunMessageLoop(WObject*, WAppEventData* d);
    bool RunIdle(WObject*, WAppEventData* d);
    bool EndCheckInstance(WObject*, WAppEventData* d);
    bool EndDeleteMainForm(WObject*, WAppEventData* d);
    WApplication* Gui = nullptr;
};

// The main form of the application module, null when none.
extern FormTerm* AppMainForm;
