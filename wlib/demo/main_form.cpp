/*
 * Fills a main window with two tab pages, a file list and a two-part status bar. CreateControls
 * attaches the tab control and list before OnCreate uses them.
 */
#include "main_form.h"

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
    // Each page is created before its label is looked up and before it goes into a tab.
    PageA.Create(this);
    PageB.Create(this);
    PageA.GetControl(301)->SetText("The build page");
    PageB.GetControl(301)->SetText("The system-message page");
    tab_Pages->Attach(0, &PageA);
    tab_Pages->Attach(1, &PageB);
    lv_Files->InsertColumn("File", 120);
    lv_Files->InsertColumn("Size", 60, WAlign::Right);
    lv_Files->InsertColumn("Modified", 120);
    // Cells follow the order of the inserted columns.
    lv_Files->AddItem({"main.tlc", "1234", "2026-12-12 14:00"}, 1);
    lv_Files->AddItem({"io.tli", "88", "2026-12-11 09:30"}, 2);
    GetStatusBar()->SetParts({200, -1});
    GetStatusBar()->SetText(0, "Link: COM1 38400");
    GetStatusBar()->SetText(1, "TALIX 6");
    return false;
}
