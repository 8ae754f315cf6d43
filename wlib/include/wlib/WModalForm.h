// A top-level form that runs modally and may have a menu, which dialogs do
// not: RunModal shows it over its owner, keeps the other windows from input
// and returns once the form has been closed (its close box, or Close).
#pragma once

#include "wlib/window.h"

class WModalForm : public WForm {
public:
    explicit WModalForm(const WFormSpec& spec) : WForm(spec) {}
    // Creates the form and runs it until it is closed; false when it could
    // not be created.
    bool RunModal(WWindow* owner);

protected:
    bool MakeTopWidget(WWindow* parent) override;
};
