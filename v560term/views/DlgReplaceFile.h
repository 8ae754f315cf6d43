// "Confirm to replace files": asks, during a transfer of several files in the
// controller file browser, whether a file that exists in the destination is
// replaced. It only asks; the caller acts on the answer.
#pragma once

#include <cstdint>

#include "wlib/window.h"

class DlgReplaceFile : public WDialog {
public:
    // The answers, as the dialog's result.
    enum Answer { Cancel = 0, Yes = 1, YesToAll = 2, No = 3 };

    DlgReplaceFile(const WString& name, uint32_t existingSize, const WString& existingTime, uint32_t newSize,
                   const WString& newTime);

protected:
    void BindEvents() override;

private:
    WString Name, ExistingTime, NewTime;
    uint32_t ExistingSize, NewSize;
};
