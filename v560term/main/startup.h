// What the program's start leaves to the main form: the splash window, the
// single-instance lock and the reports of the terminal base that wait for
// the main form's boxes.
#pragma once

#include "wlib/window.h"

class ProductInfo;

// "Loading V560 " with the product information, centred in the work area.
class SplashForm : public WForm {
public:
    SplashForm();
    ~SplashForm() override;

protected:
    void BindEvents() override;

private:
    ProductInfo* Info = nullptr;
};

// Shows the splash window (GUI thread); closes it (also when the user
// already did). IsSplashShown: it is still up.
void ShowSplash();
void CloseSplash();
bool IsSplashShown();
SplashForm* GetSplash();

// The single-instance lock of this install (named from the program's
// folder): taken at the start, given up when the main form closes.
// AcquireInstance: Taken when this instance holds it, Another when another
// instance of this install does, Failed when it could not be taken (the reason in
// *why). A runtime folder that was passed over is kept as a report.
enum class InstanceLockResult { Taken, Another, Failed };
InstanceLockResult AcquireInstance(WString* why = nullptr);
void ReleaseInstance();
// The holder's close has begun: a later start waits for the lock to be free.
void MarkInstanceClosing();
// A later start that found the lock held: the holder is closing.
bool InstanceHolderIsClosing();

// Reports of bad ini values and the like: kept until the main form shows
// them as error boxes (also those made after it is up).
void CollectReports();
void ShowPendingReports();
