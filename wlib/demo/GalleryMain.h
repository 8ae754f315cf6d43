// The second gallery form: menu, toolbar, status bar, tab control with pages
// and a list view, as a main window has them.
#pragma once

#include "wlib/bars.h"
#include "wlib/canvas.h"

// Holds the tables for the main-window sample, its tab page and the password dialog, and the class
// that builds the window from them. The menu is a tree written flat: Popup opens a level, End
// closes it, and the last End closes the bar itself. The demo's main handles clicks by item id but
// recognises the Link menu by its position, 1, so a popup inserted before it breaks the enabling
// of Connect and Disconnect.
inline constexpr WMenuSpec ID_GalleryMenu[] = {
    {WMenuRow::Popup, 0, "&File"},
    {WMenuRow::Item, 1001, "&Open...\tCtrl+O"},
    {WMenuRow::Separator},
    {WMenuRow::Item, 1003, "&Password..."},
    {WMenuRow::Item, 1002, "E&xit"},
    {WMenuRow::End},
    {WMenuRow::Popup, 0, "&Link"},
    {WMenuRow::Item, 1035, "&Connect\tCtrl+L"},
    {WMenuRow::Item, 1036, "&Disconnect", WMF_GRAYED},
    {WMenuRow::Item, 1037, "&Auto boot", WMF_CHECKED},
    {WMenuRow::End},
    {WMenuRow::End},
};

inline constexpr WToolSpec ID_GalleryTools[] = {
    {"Open a project", "Open"},
    {"", "", WTB_SEPARATOR},
    {"Serial link", "Serial", WTB_GROUP},
    {"Network link", "Network", WTB_GROUP},
    {"Local echo", "Echo", WTB_CHECK},
};

// The list ends at 135 + 50 = 185 of the form's 205, and the tabs start at 20, which leaves a
// strip free at the bottom and at the top.
inline constexpr WControlSpec ID_GalleryMain_Controls[] = {
    {201, WKind::TabControl, "tab_Pages", "", 5, 20, 275, 110},
    {202, WKind::ListView, "lv_Files", "", 5, 135, 275, 50, WCS_MULTILINE},
};

inline constexpr WFormSpec ID_GalleryMain = {
    .resource = "ID_GalleryMain", .name = "GalleryMain", .caption = "wlib gallery: main window",
    .font = "8.MS Sans Serif", .w = 285, .h = 205, .style = WFS_CAPTION | WFS_SYSMENU | WFS_MINBOX,
    .menu = ID_GalleryMenu, .statusBar = true, .toolbar = ID_GalleryTools, .controls = ID_GalleryMain_Controls};

// Both pages are built from this table, so ids 301 to 304 exist twice and have to be looked up
// through the page. The zeros and nullptr in the last row only fill the members before "main.tlc".
inline constexpr WControlSpec ID_GalleryPage_Controls[] = {
    {301, WKind::Label, "label_Page", "", 5, 5, 150, 10},
    {302, WKind::PushButton, "cb_Page", "Page button", 5, 20, 60, 14},
    {303, WKind::Picture, "pic_Scope", "", 100, 5, 150, 70},
    {304, WKind::PictureButton, "pb_File", "", 5, 40, 90, 24, 0, 0, 0, nullptr, "main.tlc"},
};
inline constexpr WFormSpec ID_GalleryPage = {.resource = "ID_GalleryPage", .name = "GalleryPage", .caption = "",
                                             .w = 150, .h = 40, .style = WFS_CHILD,
                                             .controls = ID_GalleryPage_Controls};

// The demo's main binds 101 to result 1 and 104 to result 0, and reads the text of 103 while the
// dialog is being destroyed, so these ids have to match there.
inline constexpr WControlSpec ID_GalleryPassword_Controls[] = {
    {101, WKind::PushButton, "cb_OK", "OK", 53, 39, 54, 14, WCS_DEFAULT},
    {102, WKind::Label, "label_Prompt", "Password:", 5, 5, 37, 10},
    {103, WKind::TextBox, "textb_Password", "", 5, 15, 160, 12, WCS_PASSWORD},
    {104, WKind::PushButton, "cb_Cancel", "Cancel", 112, 39, 53, 15, WCS_CANCEL},
};
inline constexpr WFormSpec ID_GalleryPassword = {
    .resource = "ID_GalleryPassword", .name = "GalleryPassword", .caption = "Password", .w = 171, .h = 55,
    .style = WFS_CAPTION | WFS_SYSMENU | WFS_DIALOGFRAME, .controls = ID_GalleryPassword_Controls};

class GalleryMain : public WForm {
public:
    GalleryMain() : WForm(ID_GalleryMain), PageA(ID_GalleryPage), PageB(ID_GalleryPage) {}
    WTabControl* tab_Pages = nullptr;
    WListView* lv_Files = nullptr;
    // OnCreate passes the addresses of these members to the tab control, so the form has to stay
    // where it was constructed.
    WForm PageA, PageB;

protected:
    void CreateControls() override;
    bool OnCreate(WObject*, WEventData*);
};

// Draws a small y-t scope picture: grid, a dashed trigger line, a curve, a label.
void DrawScope(WCanvas& c, int width, int height);
