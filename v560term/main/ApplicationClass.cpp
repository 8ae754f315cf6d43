#include "v560term/main/ApplicationClass.h"

#include <chrono>
#include <thread>

#include <cstdio>
#include <unistd.h>

#include "v560term/base/boxes.h"

#include "v560term/link/cmdline.h"
#include "v560term/main/FormTerm.h"
#include "v560term/main/startup.h"

FormTerm* AppMainForm = nullptr;

namespace {
bool CreateMainForm()
{
    AppMainForm = new FormTerm();
    WApplication::Get()->SetMainForm(AppMainForm);
    if (!AppMainForm->Create(nullptr)) {
        WApplication::Get()->SetMainForm(nullptr);
        delete AppMainForm;
        AppMainForm = nullptr;
    }
    return AppMainForm != nullptr;
}

void DeleteMainForm()
{
    if (!AppMainForm) return;
    WApplication::Get()->SetMainForm(nullptr);
    if (AppMainForm->IsCreated()) AppMainForm->Destroy();
    delete AppMainForm;
    AppMainForm = nullptr;
}
}  // namespace

ApplicationClass::ApplicationClass()
{
    StartEvent.Bind(this, &ApplicationClass::StartMainForm);
    StartEvent.Bind(this, &ApplicationClass::StartSingleInstance);
    RunEvent.Bind(this, &ApplicationClass::RunMessageLoop);
    RunEvent.Bind(this, &ApplicationClass::RunIdle);
    EndEvent.Bind(this, &ApplicationClass::EndDeleteMainForm);
    EndEvent.Bind(this, &ApplicationClass::EndCheckInstance);
}

ApplicationClass::~ApplicationClass() = default;

int ApplicationClass::Run(WApplication& gui)
{
    Gui = &gui;
    WAppEventData d;
    StartEvent.Fire(this, &d);
    if (!d.Abort) RunEvent.Fire(this, &d);
    EndEvent.Fire(this, &d);
    return d.ExitCode;
}

namespace {
// How long a start waits for an instance that is closing: its close ends
// within seconds, its last box when the user answers it.
constexpr int ClosingWaitMs = 20000;
}  // namespace

bool ApplicationClass::StartSingleInstance(WObject*, WAppEventData* d)
{
    AnotherInstance = false;
    ParseCommandLine(Gui->GetArguments());
    // The instance lock dies with its process, so a crashed instance never
    // keeps later starts out. Only a lock another instance holds means one
    // runs; a lock that cannot be taken at all is told, and the program ends
    // with a failure code rather than seem to start and vanish.
    WString why;
    InstanceLockResult lock = AcquireInstance(&why);
    // The instance that holds the lock is closing (its last box may still
    // wait for the user): this start waits for it to end, then starts; past
    // the wait it says why it does not start rather than end unseen.
    if (lock == InstanceLockResult::Another && !MultiInstance && InstanceHolderIsClosing()) {
        for (int waited = 0; lock == InstanceLockResult::Another && waited < ClosingWaitMs; waited += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lock = AcquireInstance(&why);
        }
        if (lock == InstanceLockResult::Another) {
            const WString text = "The terminal of this install is still closing (its last message waits for an "
                                 "answer). Start it again once that window has gone.";
            std::fprintf(stderr, "v560term: %s\n", text.c_str());
            ShowError(text);
            AnotherInstance = true;
            d->Abort = true;
            d->ExitCode = 1;
            return true;
        }
    }
    if (lock == InstanceLockResult::Failed && !MultiInstance) {
        std::fprintf(stderr, "v560term: %s\n", why.c_str());
        ShowError(why + "\r\n\r\nThe terminal does not start.");
        AnotherInstance = true;
        d->Abort = true;
        d->ExitCode = 1;
        return true;
    }
    if (lock != InstanceLockResult::Another || MultiInstance) {
        CollectReports();
        ShowSplash();
    } else {
        AnotherInstance = true;
    }
    d->Abort = AnotherInstance;
    d->ExitCode = 0;
    return AnotherInstance;
}

bool ApplicationClass::StartMainForm(WObject*, WAppEventData* d)
{
    if (!CreateMainForm()) {
        d->Abort = true;
        d->ExitCode = -1;
    }
    return true;
}

bool ApplicationClass::RunIdle(WObject*, WAppEventData*) { return false; }

bool ApplicationClass::RunMessageLoop(WObject*, WAppEventData* d)
{
    // The GUI application's own chains are empty: its Run is the message loop
    // until the quit message, whose code it returns.
    d->ExitCode = Gui->Run();
    return true;
}

bool ApplicationClass::EndCheckInstance(WObject*, WAppEventData*) { return AnotherInstance; }

bool ApplicationClass::EndDeleteMainForm(WObject*, WAppEventData*)
{
    DeleteMainForm();
    CloseSplash();
    return true;
}
