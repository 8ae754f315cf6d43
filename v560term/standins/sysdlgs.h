// The network configuration dialog.
#pragma once

#include "wlib/window.h"

// A dialog with one OK button that ends it with okResult.
class OkDialog : public WDialog {
public:
    OkDialog(const char* name, const char* caption, int okResult = 1);

protected:
    void BindEvents() override;

private:
    int OkResult;
};

// Results: a link result code (0 or more; OK gives 0), negative when the
// controller's network settings were changed.
class DlgNetConf : public OkDialog {
public:
    DlgNetConf();
};
