#include "v560term/main/startup.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "v560term/base/boxes.h"
#include "v560term/base/check.h"
#include "v560term/dialogs/dialogs.h"
#include "wlib/WFilePath.h"
#include "wlib/WInstanceLock.h"

namespace {
WFormSpec SplashSpec()
{
    WFormSpec s;
    s.resource = "ID_SplashForm";
    s.name = "SplashForm";
    s.caption = "Loading V560 ";
    s.w = 200;
    s.h = 44;
    s.style = WFS_POPUP | WFS_DIALOGFRAME | WFS_HIDDEN;
    return s;
}

std::unique_ptr<SplashForm> Splash;
std::unique_ptr<WInstanceLock> Lock;
std::vector<WString> Pending;
bool ReportsLive = false;

void ShowReport(const char* kind, const char* message, int, const char*, int)
{
    WString text = WString(kind) + message;
    if (ReportsLive && MainForm) ShowError(text);
    else Pending.push_back(text);
}
}  // namespace

SplashForm::SplashForm() : WForm(SplashSpec()) {}

SplashForm::~SplashForm()
{
    if (Info) {
        Info->Destroy();
        delete Info;
    }
}

void SplashForm::BindEvents()
{
    Info = new ProductInfo();
    Info->Create(this);
    WRect r = Info->GetRectangle();
    Move(0, 0, r.w, r.h);
    WRect work = wlib::GetWorkArea();
    WRect me = GetRectangle();
    int x = work.x + (work.w - me.w) / 2, y = work.y + (work.h - me.h) / 2;
    Move(x < work.x ? work.x : x, y < work.y ? work.y : y, r.w, r.h);
    KeyDownEvent.Bind(
        [this](WObject*, WKeyEventData* k) {
            if (k->Key == 13 || k->Key == 27) {
                Show(false);
                wlib::PostToGuiThread([] { CloseSplash(); });
            }
            return false;
        },
        this);
}

void ShowSplash()
{
    if (Splash) return;
    Splash = std::make_unique<SplashForm>();
    if (!Splash->Create(nullptr)) {
        Splash.reset();
        return;
    }
    Splash->Show(true);
    Splash->BringToTop();
    wlib::ProcessPendingEvents();
}

void CloseSplash()
{
    if (!Splash) return;
    Splash->Destroy();
    Splash.reset();
}

bool IsSplashShown() { return Splash && Splash->GetVisible(); }
SplashForm* GetSplash() { return Splash.get(); }

namespace {
// The lock's name for the install whose program folder this is: the same
// for every start of one install, another for each other install.
WString InstanceLockName(const WString& programFolder)
{
    // FNV-1a over the folder's bytes: a short name whatever the folder's
    // length, as the lock's socket beside it must fit a socket address.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : programFolder.str()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return WString::Sprintf("v560term-%016llx", static_cast<unsigned long long>(h));
}
}  // namespace

InstanceLockResult AcquireInstance(WString* why)
{
    // One instance per install: the terminals of two installs side by side
    // each build with their own compiler and libraries, and one's window
    // must not keep the other from starting.
    if (!Lock) Lock = std::make_unique<WInstanceLock>(InstanceLockName(wlib::GetProgramFolder()));
    if (Lock->IsHeld()) return InstanceLockResult::Taken;
    const bool taken = Lock->Acquire();
    // The user learns that the runtime folder was not used (the instance
    // found through it would not be this one's) once the window is up.
    if (!Lock->Notice().IsEmpty()) {
        std::fprintf(stderr, "v560term: %s\n", Lock->Notice().c_str());
        Pending.push_back(Lock->Notice());
    }
    if (taken) return InstanceLockResult::Taken;
    if (Lock->Error().IsEmpty()) return InstanceLockResult::Another;
    if (why) *why = Lock->Error();
    return InstanceLockResult::Failed;
}

void ReleaseInstance() { Lock.reset(); }

void MarkInstanceClosing()
{
    if (Lock) Lock->MarkClosing();
}

bool InstanceHolderIsClosing() { return Lock && Lock->HolderIsClosing(); }

void CollectReports()
{
    ReportsLive = false;
    SetTermReportRoutine(ShowReport);
}

void ShowPendingReports()
{
    ReportsLive = true;
    std::vector<WString> list;
    list.swap(Pending);
    for (const WString& t : list) ShowError(t);
}
