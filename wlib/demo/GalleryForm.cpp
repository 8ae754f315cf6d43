/*
 * Turns the table-built form into a filled sample. While the form is created, CreateControls ties
 * the typed members to their table ids and registers OnCreate. OnCreate then writes texts, list
 * entries and selections through those members, so the ties have to come first.
 */
#include "GalleryForm.h"

void GalleryForm::CreateControls()
{
    Attach(rtb_Source, 117);
    Attach(chkb_Echo, 111);
    Attach(optb_Serial, 112);
    Attach(optb_German, 115);
    Attach(textb_Lines, 122);
    Attach(cbx_Host, 123);
    Attach(ddl_Baud, 124);
    Attach(lb_Folders, 125);
    Attach(pb_Transfer, 126);
    CreateEvent.Bind(this, &GalleryForm::OnCreate);
}

bool GalleryForm::OnCreate(WObject*, WEventData*)
{
    WString text = "PROGRAM Demo;\r\nVAR x : INT;\r\nBEGIN\r\n  x := 1 / 0;\r\nEND.\r\n";
    rtb_Source->SetPlainText(text);
    // Mark line 4 the way a run-time error is shown at its source line.
    int start = text.Position("  x :=");
    // 13 is the length of "  x := 1 / 0;" without its CR LF, so a changed sample line needs a new
    // count.
    rtb_Source->SetRangeColor(start, 13, WRGB(255, 0, 0));
    chkb_Echo->SetChecked(true);
    optb_Serial->SetChecked(true);
    optb_German->SetChecked(true);
    textb_Lines->SetText("first line\r\nsecond line\r\nthird line");
    cbx_Host->AddItem("v560");
    cbx_Host->AddItem("plc-hall-2");
    cbx_Host->SetText("192.168.10.1");
    for (const char* b : {"4800", "9600", "19200", "38400", "57600", "115200", "Auto"}) ddl_Baud->AddItem(b);
    // Indices start at 0, so 3 selects "38400".
    ddl_Baud->SetSelected(3);
    lb_Folders->AddItem("/opt/v560/talix.6/", 6);
    lb_Folders->AddItem("/home/user/talix/inc/", 7);
    lb_Folders->SetSelected(0);
    pb_Transfer->SetRange(0, 100);
    pb_Transfer->SetPosition(60);
    return false;
}

bool CreateGallery(GalleryForm& form) { return form.Create(nullptr); }
