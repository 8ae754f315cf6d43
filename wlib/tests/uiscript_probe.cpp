// A small program for UI-script cases the gallery does not have: two buttons
// with one caption, and a button that starts a copy of this program, which
// reports whether it was handed the script.
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        const char* s = std::getenv("WLIB_UISCRIPT");
        std::fprintf(stderr, "child: WLIB_UISCRIPT %s\n", s ? "set" : "unset");
        return 0;
    }
    WApplication app(argc, argv);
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
