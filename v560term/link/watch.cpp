#include "v560term/link/watch.h"

#include <chrono>
#include <thread>

#include "v560term/base/boxes.h"
#include "v560term/link/MainFormServices.h"
#include "v560term/link/modmgr.h"
#include "virko/check.h"
#include "wlib/window.h"

#define WT_CHECK(cond) Check(CheckKindText[ckCheckFailed], #cond, (cond) ? 0 : 1, VIRKO_FILE, __LINE__)

MainFormServices* MainFormHost = nullptr;

bool MainFormIsClosing() { return MainFormHost && MainFormHost->IsClosing(); }

namespace {
MainFormServices& Host(WWindow* target)
{
    auto* host = dynamic_cast<MainFormServices*>(target);
    WT_CHECK(host != 0);
    return *host;
}
}  // namespace

namespace {
// A drain's end, posted behind every message taken before it: once the main
// form has handled it, it has handled them. Numbered across the watch
// threads a run makes.
std::atomic<uint64_t> DrainsNumbered{0};
std::atomic<uint64_t> DrainsHandled{0};

class EvDrained : public UsrEvent {
public:
    explicit EvDrained(uint64_t n) : N(n) {}
    void Dispatch(WWindow*) override
    {
        uint64_t seen = DrainsHandled.load();
        while (seen < N && !DrainsHandled.compare_exchange_weak(seen, N)) {
        }
    }
    const char* GetName() const override { return "EvDrained"; }
    uint64_t N;
};
}  // namespace

void UsrEvent::Dispatch(WWindow*)
{
    CheckFailed(CheckKindText[ckInternalError], CheckKindText[ckAbstractMethod], 0, VIRKO_FILE, __LINE__);
}
void EvControllerMsg::Dispatch(WWindow* target) { Host(target).OnControllerMsg(Code, Text, Lost); }
void EvCommMsg::Dispatch(WWindow* target) { Host(target).OnCommMsg(Kind, Text); }
void EvTabClosed::Dispatch(WWindow* target) { Host(target).OnTabClosed(TabID); }

void PostToMainForm(std::unique_ptr<UsrEvent> ev)
{
    WWindow* form = MainForm;
    if (!form) return;
    wlib::PostUserEvent(form->GetHandle(), std::move(ev));
}

void HandleUserEvent(WWindow* mainForm, std::unique_ptr<UsrEvent> ev)
{
    WT_CHECK(ev != 0);
    ev->Dispatch(mainForm);
}

// ---- watch thread

WatchThread* WT = nullptr;

WatchThread::~WatchThread() { Stop(); }

bool WatchThread::Start()
{
    WT_CHECK(!T.GetActive());
    StopRequest = false;
    return T.Create(this, &WatchThread::Routine);
}

void WatchThread::Stop()
{
    if (!T.GetActive()) return;
    StopRequest = true;
    // The library waits at most 100 ms for a message, so the thread sees the
    // request soon. It is never killed: it might hold the mailbox's lock.
    if (T.Wait(500)) return;
    for (int i = 0; i < 20; ++i)
        if (T.Wait(100)) return;
    WT_CHECK(!T.GetActive());
}

unsigned long WatchThread::Routine(void*)
{
    bool loaded = false;
    WString file;
    uint32_t version = 0;
    ModCommInfo(loaded, file, version);
    const bool newLib = ((version >> 8) & 0xFF) >= 6;
    int count = 0;
    while (!StopRequest) {
        // A take that began after a drain was asked and finds nothing: the
        // library has handed out all it held (its count of drops too).
        const uint64_t asked = DrainAsked.load();
        CommMessage* msg = DllCommGetMsg();
        if (!msg) {
            if (asked > DrainPosted) {
                DrainPosted = asked;
                PostToMainForm(std::make_unique<EvDrained>(asked));
            }
            count = 0;
            continue;
        }
        PostToMainForm(std::make_unique<EvControllerMsg>(int32_t(msg->Code), WString(msg->Text ? msg->Text : ""),
                                                         newLib ? int32_t(msg->Lost) : 0));
        DllCommFreeMsg(msg);
        // A pause after a long run lets the GUI thread work off the events.
        if (count > 20) {
            if (Pause) Pause(100);
            else std::this_thread::sleep_for(std::chrono::milliseconds(100));
            count = 0;
        } else {
            ++count;
        }
    }
    return 0;
}

bool WatchThread::Drain(int TimeoutMs)
{
    if (!T.GetActive() || !MainForm) return true;
    const uint64_t n = ++DrainsNumbered;
    DrainAsked = n;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::unique_ptr<wlib::WaitScope> scope;
    if (wlib::OnPumpingThread()) scope = std::make_unique<wlib::WaitScope>("WatchThread::Drain");
    while (DrainsHandled.load() < n) {
        if (std::chrono::steady_clock::now() >= end || !T.GetActive()) return false;
        if (wlib::OnPumpingThread()) wlib::PumpOnce(5);
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void CreateWatchThread()
{
    WT_CHECK(WT == 0);
    WT = new WatchThread();
}

bool StartWatchThread()
{
    WT_CHECK(WT != 0);
    return WT->Start();
}

void StopWatchThread()
{
    WT_CHECK(WT != 0);
    WT->Stop();
}

void DeleteWatchThread()
{
    delete WT;
    WT = nullptr;
}
