/*
 * Fills four controls of the gallery form: the source text, the echo box and two option buttons.
 * CreateControls attaches them by id and registers OnCreate, which uses the attached pointers.
 */
#include "gallery_form.h"

void GalleryForm::CreateControls()
{
    Attach(rtb_Source, 117);
    Attach(chkb_Echo, 111);
    Attach(optb_Serial, 112);
    Attach(optb_German, 115);
    CreateEvent.Bind(this, &GalleryForm::OnCreate);
}

bool GalleryForm::OnCreate(WObject*, WEventData*)
{
    WString text = "PROGRAM Demo;\r\nVAR x : INT;\r\nBEGIN\r\n  x := 1 / 0;\r\nEND.\r\n";
    rtb_Source->SetPlainText(text);
    // Mark line 4 the way a run-time error is shown at its source line.
    int start = text.Position("  x :=");
    // Colours 13 characters, the whole statement with its two leading blanks and semicolon.
    rtb_Source->SetRangeColor(start, 13, WRGB(255, 0, 0));
    chkb_Echo->SetChecked(true);
    optb_Serial->SetChecked(true);
    optb_German->SetChecked(true);
    return false;
}

bool CreateGallery(GalleryForm& form) { return form.Create(nullptr); }
