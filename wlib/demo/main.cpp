// wlib_gallery [--png FILE] [--main]: shows a gallery form (the control table,
// or with --main the main-window parts), or writes its picture.
#include <cstdio>
#include <cstring>

#include "gallery_form.h"
#include "main_form.h"
#include "wlib/testing.h"

int main(int argc, char** argv)
{
    const char* png = nullptr;
    bool main = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) png = argv[i + 1];
        if (std::strcmp(argv[i], "--main") == 0) main = true;
    }
    WApplication app(argc, argv);
    GalleryForm table;
    GalleryMain mainForm;
    WForm& form = main ? static_cast<WForm&>(mainForm) : table;
    if (!(main ? mainForm.Create() : CreateGallery(table))) return 1;
    if (png) {
        wlib::testing::Pump(50);
        if (!wlib::testing::Grab(form).SavePng(png)) {
            std::fprintf(stderr, "cannot write %s\n", png);
            return 1;
        }
        return 0;
    }
    form.CloseEvent.Bind([&](WObject*, WEventData*) { app.Quit(0); return false; });
    return app.Run();
}
