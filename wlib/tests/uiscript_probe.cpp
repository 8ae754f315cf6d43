// A small program for UI-script cases the gallery does not have: two buttons
// with one caption, and a button that starts a copy of this program, which
// reports whether it was handed the script; with --ends-later the first of
// the two buttons ends the program a moment after its click. With --reach: text boxes a user
// cannot reach (hidden, disabled), one enabled only after a moment (as an
// input line is once a connection has been checked), one that locks itself
// when it holds "lock", a button that opens a modal box, and buttons a user
// cannot press (disabled, hidden); modeless boxes under a modal box or
// dialog, and a form whose tool bar is too narrow for its buttons. With --hold
// KIND: a button whose handler waits in the wait of that kind, holding back
// the user's input, until the probe's timer has ticked a few times (or, for
// "Hold long", for a minute), and a control for each way a script acts, each
// writing what reached it into a log line; typing "hold" into its text box
// starts a hold right after, as a change that makes a program check
// something; a modeless box that stays up through a hold in which an error
// box comes.
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "wlib/WMessageBox.h"
#include "wlib/WProcess.h"
#include "wlib/bars.h"
#include "wlib/thread.h"
#include "wlib/window.h"

namespace {
inline constexpr WControlSpec ID_Probe_Controls[] = {
    {101, WKind::PushButton, "cb_A", "Go", 5, 5, 50, 14},
    {102, WKind::PushButton, "cb_B", "&Go", 60, 5, 50, 14},
    {103, WKind::PushButton, "cb_Child", "Start child", 5, 25, 105, 14},
};
inline constexpr WFormSpec ID_Probe = {.resource = "ID_Probe", .name = "Probe", .caption = "UI-script probe",
                                       .w = 120, .h = 45, .controls = ID_Probe_Controls};

inline constexpr WControlSpec ID_Reach_Controls[] = {
    {201, WKind::TextBox, "textb_Shown", "", 5, 5, 100, 12},
    {202, WKind::TextBox, "textb_Disabled", "", 5, 20, 100, 12, WCS_DISABLED},
    {203, WKind::TextBox, "textb_Hidden", "", 5, 35, 100, 12, WCS_HIDDEN},
    {204, WKind::TextBox, "textb_Late", "", 5, 50, 100, 12, WCS_DISABLED},
    {205, WKind::Label, "label_Sent", "", 5, 65, 100, 10},
    {206, WKind::PushButton, "cb_Ask", "Ask", 5, 80, 50, 14},
    {207, WKind::PushButton, "cb_Off", "Off", 60, 80, 50, 14, WCS_DISABLED},
    {208, WKind::PushButton, "cb_Gone", "Gone", 60, 80, 50, 14, WCS_HIDDEN},
    {209, WKind::PushButton, "cb_TellAsk", "Tell and ask", 5, 98, 50, 14},
    {210, WKind::PushButton, "cb_Settings", "Settings", 60, 98, 50, 14},
    {211, WKind::PushButton, "cb_Tools", "Tools", 5, 116, 50, 14},
};
inline constexpr WFormSpec ID_Reach = {.resource = "ID_Reach", .name = "Reach", .caption = "UI-script reach probe",
                                       .w = 120, .h = 135, .controls = ID_Reach_Controls};

// A modal dialog over which an error comes in a modeless box, as the
// terminal's system error box comes while its settings are open.
inline constexpr WControlSpec ID_ReachDlg_Controls[] = {
    {401, WKind::Label, "label_Note", "Settings", 5, 5, 100, 10},
};
inline constexpr WFormSpec ID_ReachDlg = {.resource = "ID_ReachDlg", .name = "ReachDlg",
                                          .caption = "UI-script reach settings", .w = 110, .h = 20,
                                          .style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME,
                                          .controls = ID_ReachDlg_Controls};

class ReachDialog : public WDialog {
public:
    ReachDialog() : WDialog(ID_ReachDlg) {}

protected:
    void BindEvents() override
    {
        wlib::PostToGuiThread([] { WMessageBox::ShowModeless("Told", "Probe notice", WMB_OK); });
    }
};

// A tool bar whose last buttons do not fit the form's width: they go behind
// its overflow mark until the form is made wider.
inline constexpr WToolSpec ID_Tools_Bar[] = {
    {"", "First"}, {"", "Second"}, {"", "Third"}, {"", "Fourth"}, {"", "Last"},
};
inline constexpr WControlSpec ID_Tools_Controls[] = {
    {501, WKind::Label, "label_Tool", "", 5, 30, 50, 10},
};
inline constexpr WFormSpec ID_Tools = {.resource = "ID_Tools", .name = "Tools", .caption = "UI-script tool bar probe",
                                       .w = 60, .h = 45, .style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING,
                                       .toolbar = ID_Tools_Bar, .controls = ID_Tools_Controls};

// Return in a text box "sends" its text: the label shows it.
int Reach(WApplication& app)
{
    WForm f(ID_Reach);
    if (!f.Create()) return 1;
    app.SetMainForm(&f);
    for (int id : {201, 204})
        f.GetControl(id)->KeyDownEvent.Bind([&f, id](WObject*, WKeyEventData* d) {
            if (d->Key != 13) return false;
            f.GetControl(205)->SetText("sent: " + f.GetControl(id)->GetText());
            return true;
        });
    // The box locks itself once it holds "lock", as an input line does while
    // its program is busy.
    auto* shown = static_cast<WTextBox*>(f.GetControl(201));
    shown->ChangeEvent.Bind([shown](WObject*, WEventData*) {
        if (shown->GetText() == "lock") shown->Enable(false);
        return true;
    });
    WTimer late;
    late.TimerEvent.Bind([&](WObject*, WEventData*) {
        late.Stop();
        f.GetControl(204)->Enable(true);
        return true;
    });
    late.Start(500);
    static_cast<WCommandButton*>(f.GetControl(206))->ClickEvent.Bind([&](WObject*, WEventData*) {
        WMessageBox::Message(&f, "Go on?", "Probe question", WMB_OK);
        return true;
    });
    static_cast<WCommandButton*>(f.GetControl(209))->ClickEvent.Bind([&](WObject*, WEventData*) {
        WMessageBox::ShowModeless("Told", "Probe notice", WMB_OK);
        WMessageBox::Message(&f, "Go on?", "Probe question", WMB_OK);
        return true;
    });
    static_cast<WCommandButton*>(f.GetControl(210))->ClickEvent.Bind([&](WObject*, WEventData*) {
        ReachDialog d;
        d.Create(&f);
        return true;
    });
    WForm tools(ID_Tools);
    static_cast<WCommandButton*>(f.GetControl(211))->ClickEvent.Bind([&](WObject*, WEventData*) {
        if (tools.IsCreated() || !tools.Create(&f)) return true;
        tools.GetToolBar()->ClickEvent.Bind([&tools](WObject*, WToolEventData* d) {
            static const char* const names[] = {"First", "Second", "Third", "Fourth", "Last"};
            tools.GetControl(501)->SetText(names[d->Id - 100]);
            return true;
        });
        return true;
    });
    f.CloseEvent.Bind([&](WObject*, WEventData*) {
        app.Quit(0);
        return false;
    });
    return app.Run();
}

inline constexpr WMenuSpec ID_Hold_Menu[] = {
    {WMenuRow::Popup, 0, "&Probe"},
    {WMenuRow::Item, 1001, "&Mark\tCtrl+M"},
    {WMenuRow::End},
    {WMenuRow::End},
};
inline constexpr WControlSpec ID_Hold_Controls[] = {
    {301, WKind::PushButton, "cb_Hold", "Hold", 5, 5, 50, 14},
    {302, WKind::PushButton, "cb_HoldLong", "Hold long", 60, 5, 50, 14},
    {303, WKind::PushButton, "cb_Mark", "Mark", 115, 5, 50, 14},
    {304, WKind::TextBox, "textb_Text", "", 5, 25, 100, 12},
    {305, WKind::ListView, "list_Rows", "", 5, 40, 160, 40, WCS_MULTILINE},
    {306, WKind::Label, "label_Log", "", 5, 85, 160, 10},
    {307, WKind::PushButton, "cb_Dialog", "Dialog", 5, 100, 50, 14},
    {308, WKind::PushButton, "cb_HoldAsk", "Hold and ask", 60, 100, 60, 14},
    {309, WKind::PushButton, "cb_HoldTell", "Hold and tell", 125, 100, 60, 14},
    {310, WKind::PushButton, "cb_HoldLongTell", "Hold long and tell", 5, 118, 80, 14},
    {311, WKind::PushButton, "cb_HoldOn", "Hold on", 90, 118, 50, 14},
    {312, WKind::PushButton, "cb_TellHoldAsk", "Tell, hold, ask", 145, 118, 60, 14},
};
inline constexpr WFormSpec ID_Hold = {.resource = "ID_Hold", .name = "Hold", .caption = "UI-script hold probe",
                                      .w = 210, .h = 137, .menu = ID_Hold_Menu, .controls = ID_Hold_Controls};
// A modal dialog with a hold of its own.
inline constexpr WControlSpec ID_HoldDlg_Controls[] = {
    {301, WKind::PushButton, "cb_Hold", "Hold", 5, 5, 50, 14},
    {303, WKind::PushButton, "cb_Mark", "Mark", 60, 5, 50, 14},
    {306, WKind::Label, "label_Log", "", 5, 25, 160, 10},
};
inline constexpr WFormSpec ID_HoldDlg = {.resource = "ID_HoldDlg", .name = "HoldDlg",
                                         .caption = "UI-script hold dialog", .w = 170, .h = 40,
                                         .style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME,
                                         .controls = ID_HoldDlg_Controls};

// A child that sleeps until it is killed, or its parent has gone, or a minute has passed.
int SleepingChild()
{
    pid_t parent = getppid();
    for (int i = 0; i < 600 && getppid() == parent; ++i) usleep(100000);
    return 0;
}

// The waits a program's GUI thread may hold input back in, each ended once
// the probe's timer has ticked Ticks times (as a worker's reply or a
// process's end comes while the GUI thread waits).
class Holder {
public:
    explicit Holder(std::string kind) : Kind(std::move(kind))
    {
        Timer.TimerEvent.Bind([this](WObject*, WEventData*) {
            ++Ticks;
            if (OnTick) OnTick(Ticks);
            if (Ticks >= EndAt) End();
            return true;
        });
    }
    std::function<void(int tick)> OnTick;

    // Waits in the hold's kind until the timer has ticked ticks times (a minute at most).
    void Hold(int ticks)
    {
        Ticks = 0;
        EndAt = ticks;
        Over = false;
        Event.Reset();
        Timer.Start(50, true);
        const int bound = 60000;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
        auto expired = [until] { return std::chrono::steady_clock::now() >= until; };
        if (Kind == "pump") {
            wlib::WaitPumping([this] { return Over.load(); }, bound);
        } else if (Kind == "thread") {
            WThread t;
            t.Create([this, expired](void*) -> unsigned long {
                while (!Over && !expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 0;
            });
            t.Wait(bound);
        } else if (Kind == "event") {
            Event.Wait(bound);
        } else if (Kind == "semaphore") {
            Semaphore.Wait(bound);
        } else if (Kind == "process") {
            Child.Start({WString("/proc/self/exe"), WString("--sleeping-child")});
            Child.Wait(bound);
        } else if (Kind == "section") {
            WCriticalSection cs(WCS_GUI_PUMPS);
            std::atomic<bool> holding{false};
            std::thread owner([&] {
                cs.Enter();
                holding = true;
                while (!Over && !expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                cs.Exit();
            });
            while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cs.Enter();
            cs.Exit();
            owner.join();
        } else if (Kind == "pumponce") {
            // A program's own loop of pumps, with no wait object around it.
            while (!Over && !expired()) wlib::PumpOnce(5);
        }
        Timer.Stop();
        End();
    }

private:
    void End()
    {
        Over = true;
        Event.Set();
        Semaphore.Release(1);
        if (Child.GetPid() > 0 && Child.IsRunning()) kill(Child.GetPid(), SIGKILL);
    }
    std::string Kind;
    WTimer Timer;
    int Ticks = 0, EndAt = 0;
    std::atomic<bool> Over{false};
    WEventSemaphore Event;
    WSemaphore Semaphore;
    WProcess Child;
};

// What reached the probe, in order, shown in every log label.
std::string LogText;
std::vector<WWindow*> LogLabels;
void Log(const std::string& what)
{
    // Typing over a box's text is one entry, whatever number of changes it makes.
    size_t last = LogText.rfind(' ');
    std::string tail = last == std::string::npos ? LogText : LogText.substr(last + 1);
    if (what.rfind("set:", 0) == 0 && tail.rfind("set:", 0) == 0) LogText.resize(last == std::string::npos ? 0 : last);
    LogText += (LogText.empty() ? "" : " ") + what;
    for (WWindow* l : LogLabels) l->SetText(WString(LogText));
}

class HoldDialog : public WDialog {
public:
    explicit HoldDialog(Holder& holder) : WDialog(ID_HoldDlg), H(holder) {}

protected:
    void BindEvents() override
    {
        LogLabels.push_back(GetControl(306));
        GetControl(306)->SetText(WString(LogText));
        static_cast<WCommandButton*>(GetControl(301))->ClickEvent.Bind([this](WObject*, WEventData*) {
            Log("hold");
            H.Hold(5);
            Log("held");
            return true;
        });
        static_cast<WCommandButton*>(GetControl(303))->ClickEvent.Bind([](WObject*, WEventData*) {
            Log("click");
            return true;
        });
        DestroyEvent.Bind([this](WObject*, WEventData*) {
            std::erase(LogLabels, GetControl(306));
            return false;
        });
    }
    Holder& H;
};

int Hold(WApplication& app, const char* kind)
{
    WForm f(ID_Hold);
    if (!f.Create()) return 1;
    app.SetMainForm(&f);
    Holder holder(kind);
    LogLabels.push_back(f.GetControl(306));
    auto button = [&f](int id) { return static_cast<WCommandButton*>(f.GetControl(id)); };
    button(301)->ClickEvent.Bind([&](WObject*, WEventData*) {
        Log("hold");
        holder.Hold(5);
        Log("held");
        return true;
    });
    button(302)->ClickEvent.Bind([&](WObject*, WEventData*) {
        Log("hold");
        holder.Hold(INT_MAX);
        Log("held");
        return true;
    });
    // A box that comes up inside the wait, as a link command's error does.
    button(308)->ClickEvent.Bind([&](WObject*, WEventData*) {
        Log("hold");
        holder.OnTick = [&](int tick) {
            if (tick != 1) return;
            if (WMessageBox::Message(&f, "Go on?", "Probe question", WMB_OK) == WIDOK) Log("ok");
        };
        holder.Hold(5);
        holder.OnTick = nullptr;
        Log("held");
        return true;
    });
    // A modeless box that comes up inside the wait: it has no loop of its own,
    // and the log tells whether it was still open when the wait ended.
    for (int id : {309, 310})
        button(id)->ClickEvent.Bind([&, id](WObject*, WEventData*) {
            Log("hold");
            int box = 0;
            holder.OnTick = [&](int tick) {
                if (tick == 1) box = WMessageBox::ShowModeless("Told", "Probe notice", WMB_OK);
            };
            holder.Hold(id == 309 ? 5 : INT_MAX);
            holder.OnTick = nullptr;
            Log(WMessageBox::IsOpen(box) ? "held:open" : "held:closed");
            return true;
        });
    // A modeless box that stays up through a hold in which a modal error box
    // comes, as a link command's error comes over the terminal's notice.
    button(312)->ClickEvent.Bind([&](WObject*, WEventData*) {
        Log("hold");
        int box = WMessageBox::ShowModeless("Told", "Probe notice", WMB_OK);
        holder.OnTick = [&](int tick) {
            if (tick != 1) return;
            if (WMessageBox::Message(&f, "Go on?", "Probe question", WMB_OK) == WIDOK) Log("ok");
        };
        holder.Hold(5);
        holder.OnTick = nullptr;
        Log(WMessageBox::IsOpen(box) ? "held:open" : "held:closed");
        return true;
    });
    // Ten holds one after the other, each started by an event the one
    // before posted as it ended: between them the program takes input only
    // for the turn of the event loop that serves what was queued.
    static int rounds = -1;
    static bool closing = false;
    static std::function<void()> round;
    round = [&holder] {
        if (closing) return;   // the program ends: no more waits
        holder.Hold(2);
        if (++rounds < 10) wlib::PostToGuiThread(round);
    };
    button(311)->ClickEvent.Bind([](WObject*, WEventData*) {
        rounds = 0;
        wlib::PostToGuiThread(round);
        return true;
    });
    button(303)->ClickEvent.Bind([](WObject*, WEventData*) {
        Log(rounds < 0 ? std::string("click") : "click@" + std::to_string(rounds));
        return true;
    });
    button(303)->RightButtonUpEvent.Bind([](WObject*, WMouseEventData*) {
        Log("rclick");
        return true;
    });
    button(307)->ClickEvent.Bind([&](WObject*, WEventData*) {
        HoldDialog d(holder);
        d.Create(&f);
        return true;
    });
    auto* text = static_cast<WTextBox*>(f.GetControl(304));
    text->ChangeEvent.Bind([text, &holder](WObject*, WEventData*) {
        Log("set:" + std::string(text->GetText().c_str()));
        // "hold" starts a hold once the typing is over, as a program checks
        // what was typed: keys typed next wait for its end.
        if (text->GetText() == "hold")
            wlib::PostToGuiThread([&holder] {
                Log("hold");
                holder.Hold(5);
                Log("held");
            });
        return true;
    });
    text->KeyDownEvent.Bind([](WObject*, WKeyEventData* d) {
        if (d->Key != 13) return false;
        Log("key");
        return true;
    });
    auto* rows = static_cast<WListView*>(f.GetControl(305));
    rows->InsertColumn("Row", 100);
    rows->AddItem({"a"});
    rows->AddItem({"b"});
    rows->ChangeEvent.Bind([rows](WObject*, WListEventData* d) {
        Log("select:" + std::string(rows->GetItemText(d->Row, 0).c_str()));
        return true;
    });
    rows->DoubleClickEvent.Bind([rows](WObject*, WListEventData* d) {
        Log("dclick:" + std::string(rows->GetItemText(d->Row, 0).c_str()));
        return true;
    });
    rows->RightButtonUpEvent.Bind([rows](WObject*, WMouseEventData* d) {
        WPopupMenu menu;
        menu.Append(1, "&Mark");
        if (menu.TrackAt(rows, d->X, d->Y) == 1) Log("popup");
        return true;
    });
    f.GetMenu()->ClickEvent.Bind([](WObject*, WMenuEventData* d) {
        if (d->Id == 1001) Log("menu");
        return true;
    });
    f.CloseEvent.Bind([&](WObject*, WEventData*) {
        closing = true;
        app.Quit(0);
        return false;
    });
    return app.Run();
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        const char* s = std::getenv("WLIB_UISCRIPT");
        std::fprintf(stderr, "child: WLIB_UISCRIPT %s\n", s ? "set" : "unset");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--sleeping-child") == 0) return SleepingChild();
    WApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--reach") == 0) return Reach(app);
    if (argc > 2 && std::strcmp(argv[1], "--hold") == 0) return Hold(app, argv[2]);
    WForm f(ID_Probe);
    if (!f.Create()) return 1;
    app.SetMainForm(&f);
    // With --ends-later the first "Go" ends the program a moment after the
    // click, as a program does that saves or disconnects first: the script
    // has gone on to its next step by then.
    WTimer later;
    later.TimerEvent.Bind([&](WObject*, WEventData*) {
        app.Quit(0);
        return true;
    });
    if (argc > 1 && std::strcmp(argv[1], "--ends-later") == 0)
        static_cast<WCommandButton*>(f.GetControl(101))->ClickEvent.Bind([&](WObject*, WEventData*) {
            later.Start(300, false);
            return true;
        });
    static_cast<WCommandButton*>(f.GetControl(103))->ClickEvent.Bind([&](WObject*, WEventData*) {
        WProcess child;
        if (child.Start({WString("/proc/self/exe"), WString("--child")})) child.Wait(5000);
        return true;
    });
    f.CloseEvent.Bind([&](WObject*, WEventData*) {
        app.Quit(0);
        return false;
    });
    return app.Run();
}
