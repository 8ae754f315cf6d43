// graphdemo: the y-t graph window alone on a form, fed from a file of sample
// lines, for UI scripts. No link.
//   graphdemo --ini FILE [--lines FILE] [--every MS]
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "v560term/base/settings.h"
#include "v560term/graphs/FormGraphWindow.h"
#include "wlib/winextra.h"

namespace {
// One hidden label of no size, so the form shows nothing of its own beside the graph window.
const WControlSpec NoControls[] = {{1, WKind::Label, "label_none", "", 0, 0, 0, 0, WCS_HIDDEN}};

WFormSpec DemoSpec()
{
    WFormSpec s;
    s.resource = "ID_GraphDemo";
    s.name = "GraphDemo";
    s.caption = "Graph demo";
    s.w = 420;
    s.h = 290;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING;
    s.controls = NoControls;
    return s;
}

// Returns the exit code for a wrong command line, 2, so callers can return it directly; failures
// at run time give 1.
int Usage()
{
    std::fprintf(stderr, "usage: graphdemo --ini FILE [--lines FILE] [--every MS]\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    std::string ini, linesFile;
    long every = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so an option in last place is an error.
        if (i + 1 >= argc) return Usage();
        if (a == "--ini") ini = argv[++i];
        else if (a == "--lines") linesFile = argv[++i];
        else if (a == "--every") {
            char* end = nullptr;
            every = std::strtol(argv[++i], &end, 10);
            // Text after the number is refused, as in "100x", and an empty value reads as 0 and
            // fails the lower bound. The upper bound is one hour in milliseconds and keeps the
            // cast to int below exact.
            if (*end != '\0' || every < 1 || every > 3600000) return Usage();
        } else {
            return Usage();
        }
    }
    if (ini.empty()) return Usage();
    std::vector<WString> lines;
    if (!linesFile.empty()) {
        std::ifstream f(linesFile, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "graphdemo: cannot read %s\n", linesFile.c_str());
            return 1;
        }
        for (std::string l; std::getline(f, l);) {
            // The file is opened as binary, so the carriage return of a CRLF line is removed here.
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(WString(l));
        }
    }

    WApplication gui(argc, argv);
    // Makes the point the decimal mark before the ini file and the samples are read.
    std::setlocale(LC_NUMERIC, "C");
    IniSetPath(WString(ini));
    if (!IniInit()) return 1;

    WForm demo(DemoSpec());
    if (!demo.Create(nullptr)) return 1;
    gui.SetMainForm(&demo);
    // Declared after its parent form, so it is destroyed before it.
    FormGraphWindow window;
    if (!window.Create(&demo)) return 1;
    auto fit = [&] {
        const WRect r = demo.GetClientRectangle();
        window.Move(0, 0, r.w, r.h);
    };
    WResizeWatch watch(demo);
    watch.ResizeEvent.Bind([&](WObject*, WEventData*) { fit(); return false; });
    // Sizes the window once by hand; later changes come through the resize event.
    fit();
    window.Show();

    WTimer feed;
    size_t next = 0;
    feed.TimerEvent.Bind([&](WObject*, WEventData*) {
        if (lines.empty()) return false;
        window.AddDataLine(lines[next]);
        // Starts again at the first line after the last, so a short file feeds the graph without
        // end.
        next = (next + 1) % lines.size();
        return false;
    });
    feed.Start(int(every));
    demo.CloseEvent.Bind([&](WObject*, WEventData*) {
        // Stops the timer before quitting, so no further line is sent to the window.
        feed.Stop();
        gui.Quit(0);
        return false;
    });
    demo.Show();
    return gui.Run();
}
