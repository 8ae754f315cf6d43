// A small program for UI-script cases the gallery does not have: two buttons
// with one caption, and a button that starts a copy of this program, which
// reports whether it was handed the script. With --reach: text boxes a user
// cannot reach (hidden, disabled), one enabled only after a moment (as an
// input line is once a connection has been checked), one that locks itself
// when it holds "lock", and a button that opens a modal box.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wlib/WMessageBox.h"
#include "wlib/WProcess.h"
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
};
inline constexpr WFormSpec ID_Reach = {.resource = "ID_Reach", .name = "Reach", .caption = "UI-script reach probe",
                                       .w = 120, .h = 100, .controls = ID_Reach_Controls};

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
    f.CloseEvent.Bind([&](WObject*, WEventData*) {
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
    WApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--reach") == 0) return Reach(app);
    WForm f(ID_Probe);
    if (!f.Create()) return 1;
    app.SetMainForm(&f);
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
