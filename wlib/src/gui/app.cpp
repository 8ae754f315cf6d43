/*
 * Carries the program's GUI side on Qt: the application object and its event loop, the table from
 * window handles to windows, timers, and the ways other threads reach the GUI thread. Work from
 * other threads travels as posted events to one dispatcher object, which runs a stored function or
 * fires a user event on the window its handle still names. The Quitting flag turns away new posts
 * and releases callers whose call has not begun. A WApplication must exist first, since it creates
 * the dispatcher and records the GUI thread.
 */
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QEventLoop>
#include <QStyleFactory>
#include <QProxyStyle>
#include <QDialogButtonBox>
#include <QUrl>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "impl.h"
#include "wlib/WMessageBox.h"
#include "wlib/thread.h"

#if defined(__SANITIZE_THREAD__)
#define WLIB_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WLIB_TSAN 1
#endif
#endif
#ifdef WLIB_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace wlib {
namespace {

// Qt passes a posted event to the GUI thread under locks of its own, which
// ThreadSanitizer cannot see (Qt comes uninstrumented). These tell it that
// what the posting thread did before posting happens before the handling.
#ifdef WLIB_TSAN
void HandOver(QEvent* e) { __tsan_release(e); }
void TakeOver(QEvent* e) { __tsan_acquire(e); }
#else
void HandOver(QEvent*) {}
void TakeOver(QEvent*) {}
#endif

// Atomic because threads that post or wait read it while the GUI thread sets it.
std::atomic<bool> Quitting{false};
std::thread::id GuiThread;
bool HaveGui = false;

std::mutex RegistryLock;
std::unordered_map<WWindowHandle, WWindow*> Registry;
// Handles count up and are not reused after UnregisterWindow, so an old handle finds nothing
// instead of a newer window. 0 is not issued and serves as the empty target.
WWindowHandle NextHandle = 1;

const QEvent::Type CallType = static_cast<QEvent::Type>(QEvent::User + 17);
const QEvent::Type PostType = static_cast<QEvent::Type>(QEvent::User + 18);

// A blocking call's meeting point; the event sets it when it ran or died.
struct CallState {
    std::mutex M;
    std::condition_variable C;
    // Done says the event is finished with, Ran that its function returned. Done without Ran means
    // the event was dropped undelivered.
    bool Done = false;
    bool Ran = false;
    bool Started = false;     // the GUI thread has begun the call
    bool Abandoned = false;   // the caller gave up; the call must not run
};

class CallEvent : public QEvent {
public:
    CallEvent(std::function<void()> fn, std::shared_ptr<CallState> st)
        : QEvent(CallType), Fn(std::move(fn)), State(std::move(st)) {}
    // Qt deletes a posted event after delivery, and also when its receiver is destroyed first, so
    // waking the caller here covers both ends.
    ~CallEvent() override
    {
        if (!State) return;
        std::lock_guard<std::mutex> l(State->M);
        State->Done = true;
        State->C.notify_all();
    }
    std::function<void()> Fn;
    std::shared_ptr<CallState> State;
};

class PostEvent : public QEvent {
public:
    PostEvent() : QEvent(PostType) {}
    // The window is named by handle, so that one destroyed before delivery is not found and the
    // event ends quietly.
    WWindowHandle Target = 0;
    WUserEventData Data;
};

class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override
    {
        TakeOver(e);
        if (e->type() == CallType) {
            auto* c = static_cast<CallEvent*>(e);
            if (c->State) {
                // Started and Abandoned are settled under the same lock: either the GUI thread
                // claims the call and the caller waits for its end, or the caller gives up first
                // and the function is skipped.
                std::lock_guard<std::mutex> l(c->State->M);
                if (c->State->Abandoned) return true;
                c->State->Started = true;
            }
            // Runs without the lock, so that the waiting caller can go on waking to look at its
            // state.
            if (c->Fn) c->Fn();
            if (c->State) {
                std::lock_guard<std::mutex> l(c->State->M);
                c->State->Ran = true;
            }
            return true;
        }
        if (e->type() == PostType) {
            auto* p = static_cast<PostEvent*>(e);
            WWindow* w = WWindow::FromHandle(p->Target);
            wlib::HandlerScope running(w);
            if (w) w->UserEvent.Fire(w, &p->Data);
            return true;
        }
        return QObject::event(e);
    }
};
Dispatcher* TheDispatcher = nullptr;

// Holds back mouse and keyboard input of disabled top-level windows.
class InputBlocker : public QObject {
public:
    std::set<QWidget*> Blocked;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // This filter sees the events of the whole application, so the common case with nothing
        // blocked leaves at once.
        if (Blocked.empty() || !o->isWidgetType()) return false;
        switch (e->type()) {
        case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress: case QEvent::KeyRelease: case QEvent::Wheel: case QEvent::Shortcut:
        case QEvent::ShortcutOverride: {
            QWidget* top = static_cast<QWidget*>(o)->window();
            // True swallows the event. Painting and timers are not in the list above, so a blocked
            // window keeps drawing.
            return Blocked.count(top) != 0;
        }
        default:
            return false;
        }
    }
};
InputBlocker* Blocker = nullptr;

bool HookIsGui() { return HaveGui && std::this_thread::get_id() == GuiThread; }
// ms decides whether to rest, not how long: a positive value sleeps 1 ms, and the caller gets to
// look at its condition again soon. User input stays queued.
void HookPump(int ms)
{
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
bool HookQuitting() { return Quitting.load(); }

Hooks TheHooks;
}  // namespace

// Fusion with the button order of Windows dialogs (Yes, No, Cancel).
class WinButtonOrderStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override
    {
        if (hint == QStyle::SH_DialogButtonLayout) return QDialogButtonBox::WinLayout;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

Hooks& GetHooks() { return TheHooks; }

bool IsGuiThread() { return HookIsGui(); }

WWindowHandle RegisterWindow(WWindow* w)
{
    std::lock_guard<std::mutex> l(RegistryLock);
    WWindowHandle h = NextHandle++;
    Registry[h] = w;
    return h;
}

// Matches a window's own widget only; a child widget inside it gives null unless it is registered
// itself.
WWindow* WindowOfWidget(const QWidget* w)
{
    if (!w) return nullptr;
    std::lock_guard<std::mutex> l(RegistryLock);
    for (auto& [h, win] : Registry)
        if (win->GetImpl() && win->GetImpl()->W == w) return win;
    return nullptr;
}

void UnregisterWindow(WWindowHandle h)
{
    std::lock_guard<std::mutex> l(RegistryLock);
    Registry.erase(h);
}

void SetInputBlocked(QWidget* top, bool blocked)
{
    if (!Blocker || !top) return;
    if (blocked) Blocker->Blocked.insert(top);
    else Blocker->Blocked.erase(top);
}

void PostUserEvent(WWindowHandle target, int64_t param) { PostUserEvent(target, nullptr, param); }

void PostUserEvent(WWindowHandle target, std::unique_ptr<WObject> payload, int64_t param)
{
    if (!TheDispatcher || Quitting) return;   // the payload is deleted here
    auto* e = new PostEvent;
    e->Target = target;
    e->Data.Param = param;
    e->Data.Object = std::move(payload);
    // Has to come before postEvent: from then on the event belongs to Qt and may already be
    // deleted.
    HandOver(e);
    QCoreApplication::postEvent(TheDispatcher, e);
}

bool RunOnGuiThread(const std::function<void()>& fn)
{
    if (Quitting || !TheDispatcher) return false;
    // On the GUI thread the function runs directly, because waiting here for an event this same
    // thread must deliver would not end.
    if (IsGuiThread()) {
        fn();
        return true;
    }
    auto st = std::make_shared<CallState>();
    auto* e = new CallEvent(fn, st);
    HandOver(e);
    QCoreApplication::postEvent(TheDispatcher, e);
    std::unique_lock<std::mutex> l(st->M);
    while (!st->Done) {
        // The wait is timed because Quit sets its flag without notifying anyone; a call not yet
        // begun is given up about 20 ms later.
        st->C.wait_for(l, std::chrono::milliseconds(20));
        if (Quitting && !st->Done && !st->Started) {
            // The call refers to the caller's data: it must never run later.
            st->Abandoned = true;
            return false;
        }
    }
    return st->Ran;
}

// Does not wait, so nobody learns whether fn ran. The function is moved into the event and must
// not refer to data of a caller that may be gone by then.
void PostToGuiThread(std::function<void()> fn)
{
    if (Quitting || !TheDispatcher) return;
    auto* e = new CallEvent(std::move(fn), nullptr);
    HandOver(e);
    QCoreApplication::postEvent(TheDispatcher, e);
}

// A negative ms waits without limit, and 0 looks at the condition once. The condition is tested
// before the clock, so one that is already true succeeds even with no time left. Off the GUI
// thread it only sleeps and looks again.
bool WaitPumping(const std::function<bool()>& pred, int ms, WPump mode)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    auto flags = mode == WPump::All ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    std::unique_ptr<WaitScope> scope;
    if (IsGuiThread())
        scope = std::make_unique<WaitScope>("WaitPumping", mode == WPump::All ? WaitInput::Free : WaitInput::Held);
    while (!pred()) {
        if (ms >= 0 && std::chrono::steady_clock::now() >= end) return false;
        if (IsGuiThread()) QCoreApplication::processEvents(flags);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ProcessPendingEvents()
{
    if (!IsGuiThread()) return;
    // Mouse and keys pending go through here, also inside a wait that holds them back.
    InputScope free(WaitInput::Free, "ProcessPendingEvents");
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Beep(BeepKind kind)
{
    if (TheHooks.Beep) {
        TheHooks.Beep(kind);
        return;
    }
    QApplication::beep();
}

bool OpenUrl(const WString& url)
{
    if (TheHooks.OpenUrl) return TheHooks.OpenUrl(url);
    return QDesktopServices::openUrl(QUrl(ToQt(url)));
}

void SetClipboardText(const WString& text)
{
    if (QClipboard* c = QGuiApplication::clipboard()) c->setText(ToQt(text));
}

WString GetClipboardText()
{
    QClipboard* c = QGuiApplication::clipboard();
    return c ? FromQt(c->text()) : WString();
}

// Goes through OpenUrl as a file URL, so an OpenUrl hook sees paths too.
bool OpenPath(const WString& path) { return OpenUrl(FromQt(QUrl::fromLocalFile(ToQt(path)).toString())); }

}  // namespace wlib

WWindow* WWindow::FromHandle(WWindowHandle h)
{
    std::lock_guard<std::mutex> l(wlib::RegistryLock);
    auto it = wlib::Registry.find(h);
    return it == wlib::Registry.end() ? nullptr : it->second;
}

struct WApplication::Impl {
    std::unique_ptr<QApplication> App;
    int ExitCode = 0;
};

static WApplication* TheApp = nullptr;

WApplication::WApplication(int& argc, char** argv) : P(std::make_unique<Impl>())
{
    if (TheApp) wlib::Fatal("a second WApplication");
    TheApp = this;
    P->App = std::make_unique<QApplication>(argc, argv);
    // QApplication has by now taken its own options out of argc and argv, so Arguments holds what
    // is left, without the program's name.
    for (int i = 1; i < argc; ++i) Arguments.push_back(argv[i]);
    // Numbers are written and read in the C locale whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(new wlib::WinButtonOrderStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QApplication::setFont(wlib::MakeFont("8.MS Sans Serif"));
    wlib::GuiThread = std::this_thread::get_id();
    wlib::HaveGui = true;
    // Cleared for an application created after an earlier one in the same process has ended.
    wlib::Quitting = false;
    wlib::TheDispatcher = new wlib::Dispatcher;
    wlib::Blocker = new wlib::InputBlocker;
    P->App->installEventFilter(wlib::Blocker);
    wlib::PumpHook hook;
    hook.IsGuiThread = &wlib::HookIsGui;
    hook.Pump = &wlib::HookPump;
    hook.Quitting = &wlib::HookQuitting;
    wlib::SetPumpHook(hook);
    wlib::SetWaitsDoneHook(&wlib::WaitsDone);
    // A UI script drives the program from outside; nothing happens without one.
    if (const char* script = std::getenv("WLIB_UISCRIPT"); script && *script) wlib::StartUiScript(script);
}

// The order counts. Quitting goes first to turn away later posts; deleting the dispatcher drops
// its pending events, whose destructors wake blocked callers; the filter is removed while the
// QApplication it sits on still exists.
WApplication::~WApplication()
{
    wlib::Quitting = true;
    wlib::DeletePendingWindows();
    wlib::SetPumpHook(wlib::PumpHook());
    delete wlib::TheDispatcher;
    wlib::TheDispatcher = nullptr;
    P->App->removeEventFilter(wlib::Blocker);
    delete wlib::Blocker;
    wlib::Blocker = nullptr;
    wlib::HaveGui = false;
    P->App.reset();
    TheApp = nullptr;
}

WApplication* WApplication::Get() { return TheApp; }

int WApplication::Run()
{
    WAppEventData d;
    StartEvent.Fire(nullptr, &d);
    // A StartEvent handler can stop the start by setting Abort. An exit code left at 0 then
    // becomes -1, so that it does not pass for success, and EndEvent is not fired.
    if (d.Abort) return d.ExitCode != 0 ? d.ExitCode : -1;
    RunEvent.Fire(nullptr, &d);
    d.ExitCode = QApplication::exec();
    // The handler gets the loop's exit code in d, and what it leaves there is returned.
    EndEvent.Fire(nullptr, &d);
    P->ExitCode = d.ExitCode;
    return d.ExitCode;
}

void WApplication::Quit(int code)
{
    wlib::Quitting = true;
    QCoreApplication::exit(code);
}

bool WApplication::IsQuitting() const { return wlib::Quitting.load(); }

// Qt keeps override cursors on a stack, so nested objects each undo their own level.
WWaitCursor::WWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WWaitCursor::~WWaitCursor() { QApplication::restoreOverrideCursor(); }

namespace wlib {
void ResetQuitFlag() { Quitting = false; }
}

struct WTimer::Impl {
    QTimer T;
};

WTimer::WTimer() : P(std::make_unique<Impl>())
{
    QObject::connect(&P->T, &QTimer::timeout, [this] {
        WEventData d;
        TimerEvent.Fire(this, &d);
    });
}

WTimer::~WTimer() = default;

// A QTimer has to be started from its own thread, so a call from another one returns false. A
// negative ms counts as 0, which fires as soon as the event loop has handled what is queued.
bool WTimer::Start(int ms, bool repeat)
{
    if (!wlib::IsGuiThread()) return false;
    P->T.setSingleShot(!repeat);
    P->T.start(ms < 0 ? 0 : ms);
    return true;
}

void WTimer::Stop() { P->T.stop(); }
bool WTimer::IsActive() const { return P->T.isActive(); }
