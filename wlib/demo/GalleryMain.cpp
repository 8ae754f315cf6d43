/*
 * Fills the main-window sample and paints its pictures. CreateControls attaches the tab control
 * and the list, then OnCreate creates both pages, looks up their controls by id, and only
 * afterwards puts the pages into the tabs. DrawScope runs later, from each picture's paint event.
 */
#include "GalleryMain.h"

#include <cmath>

void GalleryMain::CreateControls()
{
    Attach(tab_Pages, 201);
    Attach(lv_Files, 202);
    CreateEvent.Bind(this, &GalleryMain::OnCreate);
}

bool GalleryMain::OnCreate(WObject*, WEventData*)
{
    tab_Pages->InsertItem(0, "Build");
    tab_Pages->InsertItem(1, "System messages");
    PageA.Create(this);
    PageB.Create(this);
    PageA.GetControl(301)->SetText("The build page");
    PageB.GetControl(301)->SetText("The system-message page");
    for (WForm* page : {&PageA, &PageB}) {
        auto* pic = dynamic_cast<WPictureBox*>(page->GetControl(303));
        // pic is captured by value because painting happens after this loop variable is gone; the
        // size is read anew at each paint.
        pic->PaintEvent.Bind([pic](WObject*, WPaintEventData* d) {
            WRect r = pic->GetClientRectangle();
            DrawScope(*d->Canvas, r.w, r.h);
            return true;
        });
    }
    // A file button's face: a mark, the kind in bold and the file name.
    for (WForm* page : {&PageA, &PageB}) {
        // Row 304 has to stay a PictureButton, since the cast result is used at once.
        auto* button = dynamic_cast<WPictureButton*>(page->GetControl(304));
        WRect r = button->GetClientRectangle();
        WBitmap face(r.w - 8, r.h - 8, WRGB(240, 240, 240));
        {
            // The inner block ends the canvas before the finished bitmap is handed to the button.
            WCanvas c(face);
            c.SetBrush({WRGB(0, 128, 0)});
            c.SetPen({WRGB(0, 64, 0)});
            c.Rectangle(2, 2, 14, face.GetHeight() - 2);
            c.SetFont("8.MS Sans Serif.Bold");
            c.DrawText({18, 0, 40, face.GetHeight()}, "TLC", WDT_VCENTER | WDT_SINGLELINE);
            c.SetFont("8.MS Sans Serif");
            // Starting at 52 with a width of W - 54, the box ends 2 pixels short of the right
            // edge.
            c.DrawText({52, 0, face.GetWidth() - 54, face.GetHeight()}, "C:/projects/demo/main.tlc",
                       WDT_RIGHT | WDT_VCENTER | WDT_SINGLELINE | WDT_END_ELLIPSIS);
        }
        button->SetBitmap(face);
    }
    tab_Pages->Attach(0, &PageA);
    tab_Pages->Attach(1, &PageB);
    lv_Files->InsertColumn("File", 120);
    lv_Files->InsertColumn("Size", 60, WAlign::Right);
    lv_Files->InsertColumn("Modified", 120);
    lv_Files->AddItem({"main.tlc", "1234", "2026-12-12 14:00"}, 1);
    lv_Files->AddItem({"io.tli", "88", "2026-12-11 09:30"}, 2);
    GetStatusBar()->SetParts({200, -1});
    GetStatusBar()->SetText(0, "Link: COM1 38400");
    GetStatusBar()->SetText(1, "TALIX 6");
    return false;
}

void DrawScope(WCanvas& c, int w, int h)
{
    c.SetBrush({WRGB(0, 0, 0)});
    c.SetPen({WRGB(128, 128, 128)});
    c.Rectangle(0, 0, w, h);
    for (int i = 1; i < 5; ++i) {
        // Multiplying before dividing spreads the remainder: w = 252 gives 50, 100, 151 and 201.
        c.MoveTo(i * w / 5, 1);
        c.LineTo(i * w / 5, h - 1);
    }
    c.SetPen({WRGB(255, 255, 0), 1, true});
    c.MoveTo(1, h / 3);
    c.LineTo(w - 1, h / 3);
    c.SetPen({WRGB(0, 255, 0)});
    c.MoveTo(1, h / 2);
    // Subtracting makes positive values go up, as y grows downwards. With h = 120 the curve swings
    // 40 around 60, so x = 19 lands near its top at y = 20.
    for (int x = 1; x < w - 1; ++x) c.LineTo(x, h / 2 - static_cast<int>(std::lround((h / 3.0) * std::sin(x / 12.0))));
    c.SetTextColor(WRGB(255, 255, 255));
    c.DrawText({4, 2, w - 8, 14}, "Channel 1: analog input 3 (a long name)", WDT_LEFT | WDT_SINGLELINE | WDT_END_ELLIPSIS);
}
