// wlib_gallery [--png FILE]: shows the gallery form, or writes its picture.
#include <cstdio>
#include <cstring>

#include "gallery_form.h"
#include "wlib/testing.h"

int main(int argc, char** argv)
{
    const char* png = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--png") == 0) png = argv[i + 1];
    WApplication app(argc, argv);
    GalleryForm form;
    if (!CreateGallery(form)) return 1;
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
