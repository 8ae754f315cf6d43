// The pages of the main window: making them, floating and docking them, their
// placements in the ini file and the layout of the window.
#include <memory>

#include "v560term/base/check.h"
#include "v560term/base/settings.h"
#include "v560term/main/FormTerm.h"
#include "v560term/main/FormLaunch.h"
#include "v560term/project/ProjectHandler.h"

namespace {
// The project's executable target, which the Exec page shows.
WFilePath ExecTarget(ProjectHandler* projects)
{
    WFilePath t;
    if (projects && projects->GetProject()) projects->GetTarget(t, 2, true);
    return t;
}
}  // namespace

// Builds the page for a tab slot, replacing the one already there. It works in a fixed order: take
// the old page's content, destroy it, construct and create the new one, fill it, then dock or
// float it. An id outside 0 to TabIDMax - 1 is ignored.
void FormTerm::CreatePage(int id, bool floating)
{
    if (id < 0 || id >= TabIDMax) return;
    WString saved;
    // The page is made anew; what the user made on the old one goes over to
    // it, and nothing is read from the controller for it.
    std::unique_ptr<PageState> carried;
    std::unique_ptr<FormGraph::State> graph;
    if (TabPage* old = Pages[id]) {
        // Only the three message pages hand their text over as a string; it is put back by SetText
        // once the new page exists. Everything has to be taken before Destroy.
        if (id == TabSysMsg || id == TabUserMsg || id == TabCommMsg)
            if (auto* t = dynamic_cast<TextPage*>(old)) saved = t->GetText();
        carried = old->HandOver();
        if (auto* g = dynamic_cast<FormGraph*>(old)) graph = g->TakeState();
        old->Destroy();
        old->DeleteLater();
        Pages[id] = nullptr;
    }
    Settings* s = GlobalSettings;
    TabPage* page = nullptr;
    switch (id) {
    case TabBuild: {
        auto* b = new TabFormBuilder();
        b->SetUserData(CurrentProject());
        ConnectBuildPage(*b);
        page = b;
        break;
    }
    case TabExec: page = new TabFormTLX2(); page->SetUserData(CurrentProject()); break;
    case TabConfig: page = new TabFormCFG2(); page->SetUserData(s); break;
    case TabSysMsg: page = new TabFormSysMsg(); page->SetUserData(s); break;
    case TabUserMsg: page = new TabFormUserMsg(); page->SetUserData(s); break;
    case TabCommMsg: {
        auto* c = new TabComm();
        if (s) {
            c->LocalEcho = s->CommLocalEcho;
            c->TermChar = int(s->GetCommTermChar());
        }
        page = c;
        break;
    }
    case TabGraph: page = new FormGraph(); break;
    }
    // The slot is filled before Create and before the loading below, so code that looks the page
    // up through Pages finds the new one and not null.
    Pages[id] = page;
    page->Create(nullptr);
    switch (id) {
    case TabBuild: SetBuildProject(true, CurrentProject()); break;
    case TabExec:
        static_cast<TabFormTLX2*>(page)->EnableRetrieve(LinkShownConnected());
        static_cast<TabFormTLX2*>(page)->LoadFile(ExecTarget(Projects));
        break;
    case TabConfig:
        static_cast<TabFormCFG2*>(page)->EnableLinkButtons(LinkShownConnected());
        // Handed over before the source is loaded: the load shows what a
        // check showed of it from its one reading of the file.
        if (carried) page->TakeOver(*carried);
        // Emptied so that the general TakeOver after the switch does not hand the same state over
        // a second time.
        carried.reset();
        LoadCfgTarget();
        break;
    case TabSysMsg:
    case TabUserMsg: static_cast<MsgPage*>(page)->SetText(saved); break;
    case TabCommMsg:
        if (s) static_cast<TabComm*>(page)->SetFont(s->GetMsgFont());
        static_cast<TabComm*>(page)->SetText(saved);
        break;
    case TabGraph:
        if (graph) static_cast<FormGraph*>(page)->SetState(std::move(*graph));
        break;
    default: break;
    }
    // Other pages get their state only now, after the switch has loaded their project, file or
    // text, so the load cannot overwrite it.
    if (carried) page->TakeOver(*carried);
    WRect screen{};
    if (!floating) {
        page->SetParent(this, 0, 0);
    } else {
        WRect r = tabctrl_1->GetRectangle();
        // Half the width difference is taken as the side border. With a window at x 100, 816 wide
        // outside and 800 inside, and a tab control at 0, the page starts at 100 + 8 + 0 + 20 =
        // 128.
        WRect me = GetRectangle(), client = GetClientRectangle();
        // The tab control's rectangle on the screen, moved right and down by 20.
        screen = {me.x + (me.w - client.w) / 2 + r.x + 20, me.y + (me.h - client.h) + r.y - 2 + 20, r.w, r.h};
        // The rectangle computed above serves as the default; it is replaced only if the ini file
        // has a section for this page.
        LoadPlacement(screen, id);
        page->SetNormalRectangle(screen);
        page->SetMinTrackSize(200, 200);
    }
    page->Show(true);
    // Placed again once shown, when its frame is known.
    if (floating) page->SetNormalRectangle(screen);
}

// Moves a page between its tab and a window of its own by creating it anew through CreatePage.
// While a page floats, a TabBlank fills its tab. A negative id stands for the selected tab.
void FormTerm::ToggleFloat(int id)
{
    // Keeps a call that arrives while a toggle is under way from starting another one. Each way
    // out past this point has to clear it and restart the file watch, or later toggles would do
    // nothing.
    static bool Toggling = false;
    if (Toggling) return;
    Toggling = true;
    StopFileWatch();
    if (id < 0) id = tabctrl_1->GetSelected();
    if (id < 0 || id >= TabIDMax) {
        StartFileWatch();
        Toggling = false;
        return;
    }
    const char* caption = TabTable[id].Caption;
    if (Floating[id]) {
        // The placeholder is detached before it is destroyed, so the tab control does not keep a
        // pointer to it.
        if (TabBlank* b = Blanks[id]) {
            tabctrl_1->Detach(id);
            b->Destroy();
            b->DeleteLater();
            Blanks[id] = nullptr;
        }
        // Must come before CreatePage, which destroys the floating window whose rectangle is saved
        // here.
        if (Pages[id]) SavePlacement(Pages[id]->GetNormalRectangle(), id);
        CreatePage(id, false);
        tabctrl_1->SetItemText(id, caption);
        tabctrl_1->Attach(id, Pages[id]);
        tabctrl_1->SetSelected(id);
        Floating[id] = false;
    } else {
        // The tab item is removed and inserted again at the same index, because the index is also
        // the page id used for Pages, Blanks and Floating.
        tabctrl_1->DeleteItem(id);
        CreatePage(id, true);
        Pages[id]->SetFocus();
        auto* b = new TabBlank();
        b->SetFloatingPage(Pages[id]);
        b->Create(this);
        Blanks[id] = b;
        tabctrl_1->InsertItem(id, WString(caption) + " *");
        tabctrl_1->Attach(id, b);
        // The placeholder takes the place of the page in view.
        tabctrl_1->SetSelected(id);
        Floating[id] = true;
    }
    StartFileWatch();
    Toggling = false;
}

// A negative id stands for the main window, so the check tests the upper bound only.
void FormTerm::SavePlacement(const WRect& r, int id)
{
    TERM_CHECK_AS(id < TabIDMax, "ID < TabIDMax", __FILE__, __LINE__);
    auto ini = IniOpen();
    if (!ini) return;
    const char* section = id < 0 ? "MainWindow" : TabTable[id].Section;
    ini->SetInt(section, "X", r.x);
    ini->SetInt(section, "Y", r.y);
    ini->SetInt(section, "W", r.w);
    ini->SetInt(section, "H", r.h);
    ini->Write();
}

// Reads a stored rectangle and fits it to the screen. Without an ini file or a section, r stays as
// the caller set it, so it must hold a usable default on entry.
void FormTerm::LoadPlacement(WRect& r, int id)
{
    TERM_CHECK_AS(id < TabIDMax, "ID < TabIDMax", __FILE__, __LINE__);
    auto ini = IniOpen();
    if (!ini) return;
    const char* section = id < 0 ? "MainWindow" : TabTable[id].Section;
    if (!ini->HasSection(section)) return;
    // Values that are no numbers keep the current ones (GetInt's default).
    long h = ini->GetInt(section, "H", r.h), w = ini->GetInt(section, "W", r.w);
    long y = ini->GetInt(section, "Y", r.y), x = ini->GetInt(section, "X", r.x);
    WRect screen = wlib::GetScreenSize();
    long sw = screen.w, sh = screen.h;
    // On a screen 1920 wide, x 1900 lies beyond 1870 and becomes 0, while x 1800 is kept and a
    // width of 400 is then cut to 120. The position has to be settled before the size is cut
    // against it.
    if (x < 0 || x > sw - 50) x = 0;
    if (y < 0 || y > sh - 100) y = 0;
    if (w <= 0) w = r.w;
    if (h <= 0) h = r.h;
    if (x + w > sw) w = sw - x;
    if (y + h > sh) h = sh - y;
    r = {int(x), int(y), int(w), int(h)};
}

// Reloads the page of a target kind (0 configuration, 1 build, 2 executable) if it floats or its
// tab is selected. Otherwise it only marks the kind in Stale, and OnTabSelect does the loading
// when the tab is chosen.
void FormTerm::RefreshTargetView(int kind)
{
    auto shown = [this](int tab) { return Floating[tab] || tabctrl_1->GetSelected() == tab; };
    switch (kind) {
    case 0:
        Stale[0] = !shown(TabConfig);
        if (!Stale[0])
            LoadCfgTarget();
        break;
    case 1:
        Stale[1] = !shown(TabBuild);
        if (!Stale[1]) SetBuildProject(true, CurrentProject());
        break;
    case 2:
        Stale[2] = !shown(TabExec);
        if (!Stale[2])
            if (auto* p = dynamic_cast<TabFormTLX2*>(Pages[TabExec])) p->LoadFile(ExecTarget(Projects));
        break;
    default: break;
    }
}

// Does the load that RefreshTargetView put off. Stale is indexed by target kind and not by tab,
// hence the pairing of each tab with its own number.
bool FormTerm::OnTabSelect(WObject*, WTabEventData* d)
{
    int index = d->To;
    if (index == TabBuild && Stale[1]) {
        SetBuildProject(true, CurrentProject());
        Stale[1] = false;
    } else if (index == TabExec && Stale[2]) {
        if (auto* p = dynamic_cast<TabFormTLX2*>(Pages[TabExec])) p->LoadFile(ExecTarget(Projects));
        Stale[2] = false;
    } else if (index == TabConfig && Stale[0]) {
        LoadCfgTarget();
        Stale[0] = false;
    }
    return false;
}

void FormTerm::ApplyMessageFont()
{
    Settings* s = GlobalSettings;
    if (!s) return;
    WString font = s->GetMsgFont();
    // Empty slots and pages that are no TextPage fail the cast and are skipped; the build,
    // configuration and executable pages are served by their own calls below.
    for (int id : {TabCommMsg, TabExec, TabConfig, TabBuild, TabUserMsg, TabSysMsg})
        if (auto* p = dynamic_cast<TextPage*>(Pages[id])) p->SetMessageFont(font);
    if (TabFormBuilder* b = GetBuildPage()) b->SetMessageFont(font);
    if (auto* c = dynamic_cast<TabFormCFG2*>(Pages[TabConfig])) c->SetFont(font);
    if (auto* p = dynamic_cast<TabFormTLX2*>(Pages[TabExec])) p->SetFont(font);
}

// Docked pages are children of the main window and follow its state. Floating ones have no such
// parent and must be switched one by one, here and in DisableAllWindows.
void FormTerm::EnableAllWindows()
{
    Enable(true);
    if (Launch) Launch->Enable(true);
    for (int id = 0; id < TabIDMax; ++id)
        if (Floating[id] && Pages[id]) Pages[id]->Enable(true);
}

void FormTerm::DisableAllWindows()
{
    Enable(false);
    if (Launch) Launch->Enable(false);
    for (int id = 0; id < TabIDMax; ++id)
        if (Floating[id] && Pages[id]) Pages[id]->Enable(false);
}

// Lays out the client area from the top: a line one pixel high, the tab control from 3 down, the
// status bar below. With a client height of 600 and a status bar of 20, the tab control gets 577.
// Too small a window gives height 0, not a negative one.
void FormTerm::OnResize()
{
    if (!tabctrl_1) return;
    WRect c = GetClientRectangle();
    int sbh = GetStatusBar() ? GetStatusBar()->GetHeight() : 0;
    int h = c.h - sbh;
    if (frame_1) frame_1->Move(0, 0, c.w, 1);
    tabctrl_1->Move(0, 3, c.w, h > 3 ? h - 3 : 0);
    int sel = tabctrl_1->GetSelected();
    if (sel >= 0) {
        WRect d = tabctrl_1->GetDisplayRect();
        // Only the selected page is fitted to the display area, which is read after the tab
        // control has moved.
        if (WWindow* p = tabctrl_1->GetPage(sel)) p->Move(d.x, d.y, d.w, d.h);
    }
}
