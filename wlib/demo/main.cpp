// wlib_gallery [--png FILE|DIR] [--main]: shows a gallery form (the control
// table, or with --main the main-window parts), or writes its picture; given
// a folder it writes both forms and one picture per control kind there.
// With --main it is a small program a UI script can drive: Link/Connect asks
// a question and then enables Link/Disconnect, File/Open... takes a file
// dialog's answer, a double click on a file row and the page button report in
// the status bar; the program ends with exit code 0, or 4 while linked.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "GalleryForm.h"
#include "GalleryMain.h"
#include "wlib/WMessageBox.h"
#include "wlib/WImageList.h"
#include "virko/stdoutcheck.h"
#include "wlib/testing.h"

namespace {
void BindMainProgram(WApplication& app, GalleryMain& f)
{
    static bool linkUp = false;
    static int pageClicks = 0;
    WMenu* m = f.GetMenu();
    m->InitPopupMenuEvent.Bind([m](WObject*, WMenuEventData* d) {
        if (d->Popup == 1) {
            m->Enable(1035, !linkUp);
            m->Enable(1036, linkUp);
        }
        return false;
    });
    m->ClickEvent.Bind([&f](WObject*, WMenuEventData* d) {
        switch (d->Id) {
        case 1001: {
            WFileDialog dlg;
            dlg.Title = "Open project";
            dlg.Filters = {{"Projects (*.prj)", "*.prj"}};
            f.GetStatusBar()->SetText(0, dlg.Run(&f) ? "Opened " + dlg.GetPath() : WString("Open cancelled"));
            break;
        }
        case 1002: f.Close(); break;
        case 1003: {
            // A modal dialog from a table: OK takes the typed text, Cancel drops it.
            WDialog d(ID_GalleryPassword);
            d.CreateEvent.Bind([&d](WObject*, WEventData*) {
                static_cast<WCommandButton*>(d.GetControl(101))->ClickEvent.Bind([&d](WObject*, WEventData*) {
                    d.EndDialog(1);
                    return true;
                });
                static_cast<WCommandButton*>(d.GetControl(104))->ClickEvent.Bind([&d](WObject*, WEventData*) {
                    d.EndDialog(0);
                    return true;
                });
                return false;
            });
            WString typed;
            d.OKEvent.Bind([](WObject*, WEventData*) { return true; });
            d.DestroyEvent.Bind([&d, &typed](WObject*, WEventData*) {
                typed = d.GetControl(103)->GetText();
                return false;
            });
            if (d.Create(&f))
                f.GetStatusBar()->SetText(0, d.GetResult() == 1 ? WString::Sprintf("Password of %d characters",
                                                                                  static_cast<int>(typed.GetLength()))
                                                                 : WString("Password cancelled"));
            break;
        }
        case 1035:
            if (WMessageBox::Message(&f, "Connect the link?", "Link", WMB_YESNO | WMB_ICONQUESTION) == WIDYES) {
                linkUp = true;
                f.GetStatusBar()->SetText(1, "Link is Up");
            }
            break;
        case 1036:
            linkUp = false;
            f.GetStatusBar()->SetText(1, "Link is Down");
            break;
        }
        return true;
    });
    // The file list's context menu; "Delete" is never offered.
    f.lv_Files->RightButtonUpEvent.Bind([&f](WObject*, WMouseEventData* d) {
        WPopupMenu menu;
        menu.Append(1, "&Open");
        menu.Append(2, "&Delete", WMF_GRAYED);
        int chosen = menu.TrackAt(f.lv_Files, d->X, d->Y);
        f.GetStatusBar()->SetText(0, chosen == 1 ? "Popup Open" : "Popup none");
        return true;
    });
    f.lv_Files->DoubleClickEvent.Bind([&f](WObject*, WListEventData* d) {
        f.GetStatusBar()->SetText(0, "Open " + f.lv_Files->GetItemText(d->Row, 0));
        return true;
    });
    for (WForm* page : {&f.PageA, &f.PageB}) {
        auto* b = dynamic_cast<WCommandButton*>(page->GetControl(302));
        WWindow* label = page->GetControl(301);
        b->ClickEvent.Bind([label](WObject*, WEventData*) {
            label->SetText(WString::Sprintf("clicked %d", ++pageClicks));
            return true;
        });
    }
    f.CloseEvent.Bind([&app](WObject*, WEventData*) {
        app.Quit(linkUp ? 4 : 0);
        return false;
    });
}
bool IsPngName(const char* p)
{
    size_t n = std::strlen(p);
    return n > 4 && std::strcmp(p + n - 4, ".png") == 0;
}

// Both forms, and the first control of each kind of the table form, as
// PNG files in dir for review.
int WriteGalleryPictures(const std::string& dir)
{
    GalleryForm table;
    GalleryMain mainForm;
    if (!CreateGallery(table) || !mainForm.Create()) return 1;
    wlib::testing::Pump(50);
    bool ok = wlib::testing::Grab(table).SavePng(dir + "/table.png") &&
              wlib::testing::Grab(mainForm).SavePng(dir + "/main.png");
    // The main form's list in its other view modes, with the desktop's file icons.
    WImageList large(32), small(16);
    for (WImageList* l : {&large, &small}) {
        l->AddFileIcon("main.tlc");
        l->AddFileIcon("io.tli");
    }
    mainForm.lv_Files->SetImageList(&large, false);
    mainForm.lv_Files->SetImageList(&small, true);
    for (int r = 0; r < mainForm.lv_Files->GetCount(); ++r) mainForm.lv_Files->SetItemImage(r, r % 2);
    for (int mode : {0, 2, 3, 1}) {
        mainForm.lv_Files->SetViewMode(mode);
        wlib::testing::Pump(20);
        ok = wlib::testing::Grab(*mainForm.lv_Files).SavePng(dir + "/ListView-mode" + std::to_string(mode) + ".png") && ok;
    }
    std::set<std::string> done;
    for (const WControlSpec& c : ID_Gallery_Controls) {
        if (!done.insert(WKindName(c.kind)).second) continue;
        if (WWindow* w = table.GetControl(c.id))
            ok = wlib::testing::Grab(*w).SavePng(dir + "/" + WKindName(c.kind) + ".png") && ok;
    }
    if (!ok) std::fprintf(stderr, "cannot write the pictures to %s\n", dir.c_str());
    return ok ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv)
{
    // No file or socket opened from here on takes the number of a closed standard stream.
    HoldClosedStandardStreams();
    const char* png = nullptr;
    bool main = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) png = argv[i + 1];
        if (std::strcmp(argv[i], "--main") == 0) main = true;
    }
    WApplication app(argc, argv);
    if (png && !IsPngName(png)) return WriteGalleryPictures(png);
    GalleryForm table;
    GalleryMain mainForm;
    WForm& form = main ? static_cast<WForm&>(mainForm) : table;
    if (!(main ? mainForm.Create() : CreateGallery(table))) return 1;
    app.SetMainForm(&form);
    if (png) {
        wlib::testing::Pump(50);
        if (!wlib::testing::Grab(form).SavePng(png)) {
            std::fprintf(stderr, "cannot write %s\n", png);
            return 1;
        }
        return 0;
    }
    if (main) {
        BindMainProgram(app, mainForm);
    } else {
        form.CloseEvent.Bind([&](WObject*, WEventData*) {
            app.Quit(0);
            return false;
        });
    }
    return app.Run();
}
