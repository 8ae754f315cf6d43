// The launch pad: until its own buttons and target boxes arrive, an empty
// window of its template size that keeps to the left of the main window.
#pragma once

#include "wlib/window.h"

class FormLaunch : public WForm {
public:
    FormLaunch();
    // Places the launch pad against the main window's left edge.
    void Pin(WWindow* mainForm);
    void SetLinkConnected(bool on) { LinkUp = on; }
    void SetCommConnected(bool on) { CommUp = on; }
    bool GetLinkConnected() const { return LinkUp; }
    bool GetCommConnected() const { return CommUp; }
    void UpdateVersion() {}
    void UpdateRemoteDisplay() {}
    void RefreshTarget(int) {}

private:
    bool LinkUp = false;
    bool CommUp = false;
};
