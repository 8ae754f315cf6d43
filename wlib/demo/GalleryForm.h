// The gallery form: every control kind of the layer, laid out by a table.
#pragma once

#include "wlib/window.h"

// Describes the gallery form as data: a control table, a form spec that names it, and a class that
// hands the spec to WForm. Code reaches a control by its table id, so the Attach calls have to
// follow any renumbering. WCS_GROUP opens a new set of option buttons, Serial with Network and
// English with German, which is why Serial and German can both be on. Row order counts as well,
// because the demo's picture writer takes the first row of each kind.
inline constexpr WControlSpec ID_Gallery_Controls[] = {
    // id   kind                  name               text                      x    y    w    h  style
    {101, WKind::GroupBox,     "groupb_Text",     "Text boxes",               5,   5, 150,  78},
    {102, WKind::Label,        "label_Name",      "&Name:",                  12,  19,  40,  10},
    {103, WKind::TextBox,      "textb_Name",      "V560 gallery",            55,  17,  92,  12},
    {104, WKind::Label,        "label_Password",  "Password:",               12,  35,  40,  10},
    {105, WKind::TextBox,      "textb_Password",  "secret",                  55,  33,  92,  12, WCS_PASSWORD},
    {106, WKind::Label,        "label_ReadOnly",  "Read-only:",              12,  51,  40,  10},
    {107, WKind::TextBox,      "textb_ReadOnly",  "cannot edit",             55,  49,  92,  12, WCS_READONLY},
    {108, WKind::Label,        "label_Right",     "Right:",                  12,  67,  40,  10},
    {109, WKind::TextBox,      "textb_Right",     "12.50",                   55,  65,  92,  12, WCS_RIGHT},
    {110, WKind::GroupBox,     "groupb_Choices",  "Choices",                160,   5, 120,  78},
    {111, WKind::CheckBox,     "chkb_Echo",       "Local echo",             167,  17, 100,  10},
    {112, WKind::OptionButton, "optb_Serial",     "Serial",                 167,  31,  50,  10, WCS_GROUP},
    {113, WKind::OptionButton, "optb_Net",        "Network",                220,  31,  55,  10},
    {114, WKind::OptionButton, "optb_English",    "English",                167,  45,  50,  10, WCS_GROUP},
    {115, WKind::OptionButton, "optb_German",     "German",                 220,  45,  55,  10},
    {116, WKind::Label,        "label_Centre",    "Centred label",          167,  62, 106,  10, WCS_CENTER | WCS_SUNKEN},
    {117, WKind::RichText,     "rtb_Source",      "",                         5,  88, 275,  60, WCS_READONLY},
    {118, WKind::PushButton,   "cb_OK",           "OK",                     172, 154,  50,  14, WCS_DEFAULT},
    {119, WKind::PushButton,   "cb_Cancel",       "Cancel",                 230, 154,  50,  14, WCS_CANCEL},
    {120, WKind::PushButton,   "cb_Disabled",     "Disabled",                 5, 154,  50,  14, WCS_DISABLED},
    {121, WKind::GroupBox,     "groupb_Lists",    "Lists",                  290,   5, 125, 163},
    {122, WKind::TextBox,      "textb_Lines",     "",                       297,  17, 111,  40, WCS_MULTILINE},
    {123, WKind::ComboBox,     "cbx_Host",        "",                       297,  62, 111,  60},
    {124, WKind::DropDownList, "ddl_Baud",        "",                       297,  79, 111,  60},
    {125, WKind::ListBox,      "lb_Folders",      "",                       297,  96, 111,  44},
    {126, WKind::ProgressBar,  "pb_Transfer",     "",                       297, 146, 111,  10},
};

// The size leaves a margin of 5 beyond the outermost group box: groupb_Lists ends at 290 + 125 =
// 415 of 420 and at 5 + 163 = 168 of 173. Designated initialisers have to keep the order of
// WFormSpec's members.
inline constexpr WFormSpec ID_Gallery = {
    .resource = "ID_Gallery", .name = "Gallery", .caption = "wlib gallery", .font = "8.MS Sans Serif",
    .w = 420, .h = 173, .style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME, .controls = ID_Gallery_Controls};

// Only controls that OnCreate fills have a member here; the others exist through the table alone
// and are reached with GetControl.
class GalleryForm : public WForm {
public:
    GalleryForm() : WForm(ID_Gallery) {}
    // Null until CreateControls attaches it, as are the pointers below, so none may be used before
    // Create has run.
    WRichTextBox* rtb_Source = nullptr;
    WCheckBox* chkb_Echo = nullptr;
    WOptionButton* optb_Serial = nullptr;
    WOptionButton* optb_German = nullptr;
    WTextBox* textb_Lines = nullptr;
    WComboBox* cbx_Host = nullptr;
    // A DropDownList row is driven through the same class as a ComboBox row.
    WComboBox* ddl_Baud = nullptr;
    WListBox* lb_Folders = nullptr;
    WProgressBar* pb_Transfer = nullptr;

protected:
    void CreateControls() override;
    bool OnCreate(WObject*, WEventData*);
};

// Builds the gallery form hidden-or-shown and fills its sample contents.
bool CreateGallery(GalleryForm& form);
