// A dialog-like form with the terminal's edit controls, for the tests.
#pragma once

#include "v560term/base/editctrl.h"
#include "v560term/base/JTextBox.h"

// The ids tie this table to CreateControls below; a changed id must be changed in both places.
inline constexpr WControlSpec ID_EditForm_Controls[] = {
    {101, WKind::Label, "label_Num", "Port (1..65535):", 5, 7, 60, 10},
    {102, WKind::TextBox, "textb_Num", "", 70, 5, 60, 12},
    {103, WKind::Label, "label_Float", "Gain:", 5, 23, 60, 10},
    {104, WKind::TextBox, "textb_Float", "", 70, 21, 60, 12, WCS_RIGHT},
    {105, WKind::Label, "label_IP", "IP address:", 5, 39, 60, 10},
    {106, WKind::TextBox, "textb_IP", "", 70, 37, 60, 12},
    {107, WKind::RichText, "rtb_Source", "", 5, 55, 200, 70, WCS_READONLY},
};
inline constexpr WFormSpec ID_EditForm = {.resource = "ID_EditForm", .name = "EditForm", .caption = "Edit controls",
                                          .w = 210, .h = 130, .controls = ID_EditForm_Controls};

// Gives tests the edit controls as typed members, so they can call them directly instead of
// searching by name.
class EditForm : public WForm {
public:
    EditForm() : WForm(ID_EditForm) {}
    // The four pointers stay null until CreateControls has run, so the form must be created before
    // they are used.
    NumEdit* textb_Num = nullptr;
    FloatEdit* textb_Float = nullptr;
    IPEdit* textb_IP = nullptr;
    JTextBox* rtb_Source = nullptr;

protected:
    // Binds each member to its control by id. The labels 101, 103 and 105 get no member.
    void CreateControls() override
    {
        Attach(textb_Num, 102);
        Attach(textb_Float, 104);
        Attach(textb_IP, 106);
        Attach(rtb_Source, 107);
    }
};
