/*
 * Gives tests a small window that takes the place of the terminal's main form. Start publishes it
 * through two globals, then sets up the library version, logs and the watch and communication
 * threads; Shutdown takes these down again. The callbacks store their arguments in lists that a
 * test can read.
 */
#include "hostform.h"

#include "v560term/base/boxes.h"
#include "v560term/link/cmdline.h"
#include "v560term/link/commthread.h"
#include "v560term/link/logs.h"
#include "v560term/link/modmgr.h"
#include "v560term/link/watch.h"

namespace {
WFormSpec HostSpec()
{
    WFormSpec s;
    s.name = "FormTerm";
    s.caption = "V560 Terminal (test host)";
    s.w = 200;
    s.h = 100;
    s.style = WFS_CAPTION | WFS_SYSMENU;
    return s;
}
}  // namespace

WString TestLibBase() { return WString(V560_TEST_LIBDIR) + "/.."; }

HostForm::HostForm() : WForm(HostSpec()) {}

HostForm::~HostForm() { Shutdown(); }

void HostForm::BindEvents()
{
    UserEvent.Bind(
        [this](WObject*, WUserEventData* d) {
            // Ownership passes from the event data to HandleUserEvent; without a UsrEvent nothing
            // is handled, yet the result is still true.
            if (auto ev = d->TakeObject<UsrEvent>()) HandleUserEvent(this, std::move(ev));
            return true;
        },
        this);
    CloseEvent.Bind([this](WObject*, WEventData*) { Shutdown(); return false; }, this);
}

void HostForm::Start(uint32_t ifVersion, const WString& tempFolder)
{
    MainForm = this;
    MainFormHost = this;
    // As at the start of the terminal: nothing loaded yet, whatever an
    // earlier host of this test process left behind.
    ModMgr::ResetIFVersion();
    ModMgr::SetIFVersion(ifVersion);
    CreateWatchThread();
    LogMgr::Init(tempFolder);
    CreateCommThread();
    StartWatchThread();
}

void HostForm::Shutdown()
{
    // The close event and the destructor both come here, so the second call must do nothing.
    if (Down) return;
    Down = true;
    Closing = true;
    // A host that was never started is shut down too, by its destructor.
    if (WT) StopWatchThread();
    DeleteWatchThread();
    LogMgr::Done();
    ModMgr::UnloadAll();
    DeleteCommThread();
    // A later host may have registered itself meanwhile, and its pointers must stay.
    if (MainFormHost == this) MainFormHost = nullptr;
    if (MainForm == this) MainForm = nullptr;
}

void HostForm::OnControllerMsg(int code, const WString& text, int lost) { Messages.push_back({code, text.str(), lost}); }
void HostForm::OnCommMsg(int kind, const WString& text) { CommMessages.emplace_back(kind, text.str()); }
void HostForm::OnTabClosed(int tabId) { ClosedTabs.push_back(tabId); }
bool HostForm::EditFile(const WString& path, int, bool)
{
    // No editor opens: the path is recorded and success reported.
    Edited.push_back(path.str());
    return true;
}
