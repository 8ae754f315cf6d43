// The system information dialogs of the controller interface versions: 3
// (DlgSysInfoB), 6 to 8 (DlgSysInfoC) and 9 to 10 (DlgSysInfoD). Each reads
// the controller's record once with a progress window, then keeps the clock
// (and, in D, the DHCP values) current from a polling thread; "Set Time"
// sets the controller clock to the PC's time.
#pragma once

#include <memory>

#include "v560term/sysdlg/sysinfotext.h"
#include "wlib/thread.h"
#include "wlib/window.h"

class V560SysInfo;
class WUserEventData;

class SysInfoDialog : public WDialog {
public:
    enum Family { FamilyB, FamilyC, FamilyD };
    explicit SysInfoDialog(Family family);
    ~SysInfoDialog() override;
    // Reads the record first: when that fails the dialog is never shown and
    // GetResult gives the link result; else it runs modal to owner. The
    // result is 0 after OK or the close box, else the failed link result.
    bool Create(WWindow* owner) override;

protected:
    void BindEvents() override;

public:
    struct Shared;

private:
    bool OnCreate(WObject*, WEventData*);
    bool OnClose(WObject*, WEventData*);
    bool OnDestroy(WObject*, WEventData*);
    bool OnOKClick(WObject*, WEventData*);
    bool OnSetTimeClick(WObject*, WEventData*);
    bool OnInfoEvent(WObject*, WUserEventData*);
    bool OnLinkError(WObject*, WUserEventData*);
    void ShowFirst(const V560SysInfo& r);
    void ShowInfo(const V560SysInfo& r, bool full);
    void Put(const char* box, const WString& text);
    void StopThread(int ms);

    Family Fam;
    std::unique_ptr<V560SysInfo> First;
    std::shared_ptr<Shared> State;
    WThread InfoThread;
    LeaseExpiry Lease;
};

class DlgSysInfoB : public SysInfoDialog {
public:
    DlgSysInfoB() : SysInfoDialog(FamilyB) {}
};
class DlgSysInfoC : public SysInfoDialog {
public:
    DlgSysInfoC() : SysInfoDialog(FamilyC) {}
};
class DlgSysInfoD : public SysInfoDialog {
public:
    DlgSysInfoD() : SysInfoDialog(FamilyD) {}
};

// The main form's "Get System Info": checks the controller, opens the
// dialog of its interface version and hands the result to the link state.
class FormTerm;
void GetSystemInfo(FormTerm& form);
