/*
 * Runs a modal viewer for a text file supplied in the caller's listcfgdata record, and builds the
 * path for such a temporary file. OnCreate takes the record from the user data, places the window
 * and loads the text; the menu handler leaves its answer in the same record, so the record must
 * outlive the window.
 */
#include "v560term/views/ListCfg.h"

#include "v560term/base/boxes.h"
#include "v560term/base/format.h"
#include "wlib/bars.h"

namespace {

const WControlSpec ListCfgControls[] = {
    {102, WKind::RichText, "jtb_1", "", 0, 0, 119, 55, WCS_READONLY | WCS_TABSTOP, 0, 0, "9.Courier New"},
};

const WMenuSpec ListCfgMenu[] = {
    {WMenuRow::Popup, 0, "&File"},
    {WMenuRow::Item, ListCfg::CmdSaveAs, "&Save As"},
    {WMenuRow::Item, ListCfg::CmdClose, "&Close"},
    {WMenuRow::End},
    {WMenuRow::End},
};

WFormSpec ListCfgSpec()
{
    WFormSpec s;
    s.resource = "ID_ListCfg";
    s.name = "ListCfg";
    s.caption = "";
    s.font = "8.MS Sans Serif";
    s.w = 119;
    s.h = 55;
    s.style = WFS_CAPTION | WFS_SYSMENU | WFS_SIZING | WFS_MINBOX | WFS_MAXBOX;
    s.menu = ListCfgMenu;
    s.controls = ListCfgControls;
    return s;
}

}  // namespace

__ListCfg_Base::__ListCfg_Base() : WModalForm(ListCfgSpec()) {}

void __ListCfg_Base::CreateControls() { Attach(jtb_1, 102); }

ListCfg::ListCfg() { CreateEvent.Bind(this, &ListCfg::OnCreate); }

void ListCfg::BindEvents()
{
    if (WMenu* m = GetMenu())
        m->ClickEvent.Bind(
            [this](WObject*, WMenuEventData* d) {
                // The request is recorded before Close, as both commands end the window and only
                // this flag tells them apart.
                if (d->Id == CmdSaveAs && Data) Data->SaveAsRequested = true;
                if (d->Id == CmdSaveAs || d->Id == CmdClose) Close();
                return false;
            },
            this);
    ResizeEvent.Bind([this](WObject*, WEventData*) { PlaceView(); return false; }, this);
}

void ListCfg::PlaceView()
{
    WRect c = GetClientRectangle();
    jtb_1->Move(0, 0, c.w, c.h);
}

bool ListCfg::OnCreate(WObject*, WEventData*)
{
    // The cast is unchecked, so the user data must be a listcfgdata or null. With null the window
    // stays empty and Save As records nothing.
    Data = static_cast<listcfgdata*>(GetUserData());
    if (!Data) return false;
    // Cleared so that a record used a second time does not carry over an earlier request.
    Data->SaveAsRequested = false;
    SetNormalRectangle(Data->Rect);
    WFilePath file = Data->File.GetPath();
    SetText(file.GetFileName());
    PlaceView();
    if (jtb_1->LoadFile(file, -1, 0) != 0) {
        ShowError(FormatStr("Error loading \"%s\"", file.GetFileName().c_str()));
        // The window closes as soon as its modal loop runs.
        WWindowHandle h = GetHandle();
        // The posted call looks the window up by its handle rather than capturing this, so it does
        // not depend on a pointer that may be stale by then.
        wlib::PostToGuiThread([h] {
            if (auto* self = dynamic_cast<ListCfg*>(WWindow::FromHandle(h))) self->Close();
        });
    }
    return false;
}

// For example, folder "/tmp" and stored name "C:\cfg\main.cfg" give "/tmp/~main.cfg". An empty
// folder gives the relative name "~main.cfg".
WString CfgTempPath(const WString& folder, const WString& storedName)
{
    const std::string& s = storedName.str();
    size_t cut = s.find_last_of("/\\:");
    std::string last = cut == std::string::npos ? s : s.substr(cut + 1);
    // An embedded null character is refused too, because it would cut the path short once passed
    // on as a C string.
    if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string::npos) return WString();
    std::string dir = folder.str();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return WString(dir + "~" + last);
}
