// The main window as a user resizes it: every page fills its place, docked
// and floating, at every size, and every tab is in sight.
#include "UiHarness.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <tuple>

namespace {

struct Box {
    int X = 0, Y = 0, W = 0, H = 0;
    int Right() const { return X + W; }
    int Bottom() const { return Y + H; }
};

struct DumpLine {
    int Depth = 0;
    std::string Kind, Name, Text, Flags;
    Box R;
};

std::vector<DumpLine> ParseDump(const std::string& dump)
{
    std::vector<DumpLine> out;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) continue;
        DumpLine d;
        d.Depth = int(indent / 2);
        std::istringstream words(line.substr(indent));
        words >> d.Kind >> d.Name;
        size_t q1 = line.find('"'), q2 = q1;
        while (q2 != std::string::npos && (q2 = line.find('"', q2 + 1)) != std::string::npos && line[q2 - 1] == '\\') {}
        if (q1 == std::string::npos || q2 == std::string::npos) continue;
        d.Text = line.substr(q1 + 1, q2 - q1 - 1);
        size_t f1 = line.find('[', q2), f2 = line.find(']', f1);
        if (f1 == std::string::npos || f2 == std::string::npos) continue;
        d.Flags = line.substr(f1 + 1, f2 - f1 - 1);
        if (std::sscanf(line.c_str() + f2 + 1, " %d,%d,%d,%d", &d.R.X, &d.R.Y, &d.R.W, &d.R.H) != 4) continue;
        out.push_back(d);
    }
    return out;
}

// The page as shown in a dump: the window itself when it floats (its
// controls are placed relative to it), else the visible page of the name.
// Its controls follow it, one level deeper.
bool FindPage(const std::vector<DumpLine>& lines, const std::string& page, size_t& at, Box& r)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        const DumpLine& l = lines[i];
        if (l.Kind != "Form" || l.Name != page || l.Flags.find("hidden") != std::string::npos) continue;
        at = i;
        r = l.R;
        if (l.Depth == 0) r.X = r.Y = 0;
        return true;
    }
    return false;
}

const DumpLine* FindControl(const std::vector<DumpLine>& lines, size_t page, const std::string& name)
{
    for (size_t i = page + 1; i < lines.size() && lines[i].Depth > lines[page].Depth; ++i)
        if (lines[i].Name == name) return &lines[i];
    return nullptr;
}

// A control that reaches the page's right or bottom edge within a few pixels
// (never beyond it).
struct Reach {
    const char* Control;
    int RightGap, BottomGap;   // the largest gap allowed; -1: that edge is not the control's
};

// Per page: the controls whose edges the page's layout ties to its own.
struct PageRule {
    const char* Tab;
    const char* Page;
    std::vector<Reach> Controls;
};

const std::vector<PageRule>& Rules()
{
    static const std::vector<PageRule> rules = {
        // The viewer runs to the bottom; the list area and the status line
        // take the full width.
        {"Build", "TabFormBuilder", {{"jtb_1", 0, 0}, {"label_1", 0, -1}, {"dropDownBar", 2, -1}}},
        // List and viewer: page width less 5 from x = 1, 3 pixels above the bottom.
        {"Exec", "TabFormTLX2", {{"FileList", 4, 3}, {"label_1", 4, -1}}},
        {"Config", "TabFormCFG2", {{"jtb_1", 3, 3}}},
        {"SystemMsg", "TabFormSysMsg", {{"textbox", 0, 0}}},
        // The input line ends a pixel above the bottom edge.
        {"UserMsg", "TabFormUserMsg", {{"textbox", 0, -1}, {"textb_Input", 0, 1}}},
        // Ten buttons fill the width less their gaps; the input line takes the bottom.
        {"CommMsg", "TabComm", {{"textbox", 0, -1}, {"cb_F9", 19, -1}, {"textb_Input", 0, 1}}},
        // The graph window takes everything between the toolbar and the
        // state line of 18 pixels, which takes the bottom.
        {"Graph", "FormGraph", {{"FormGraphWindow", 0, 18}, {"label_Output", 0, 0}}},
    };
    return rules;
}

void CheckPage(const std::string& file, const std::string& dump, const PageRule& rule)
{
    SCOPED_TRACE(file);
    auto lines = ParseDump(dump);
    size_t at = 0;
    Box page;
    ASSERT_TRUE(FindPage(lines, rule.Page, at, page)) << "no visible page " << rule.Page << "\n" << dump;
    for (const Reach& c : rule.Controls) {
        const DumpLine* l = FindControl(lines, at, c.Control);
        ASSERT_NE(l, nullptr) << c.Control;
        EXPECT_EQ(l->Flags.find("hidden"), std::string::npos) << c.Control;
        int right = page.Right() - l->R.Right(), bottom = page.Bottom() - l->R.Bottom();
        if (c.RightGap >= 0) {
            EXPECT_GE(right, 0) << c.Control << " runs past the right edge";
            EXPECT_LE(right, c.RightGap) << c.Control << " ends " << right << " px left of the right edge";
        }
        if (c.BottomGap >= 0) {
            EXPECT_GE(bottom, 0) << c.Control << " runs past the bottom edge";
            EXPECT_LE(bottom, c.BottomGap) << c.Control << " ends " << bottom << " px above the bottom edge";
        }
    }
}

// Every tab lies inside its tab control, no two overlap, and the selected
// tab's row is the lowest.
void CheckTabs(const std::string& file, const std::string& dump, size_t count)
{
    SCOPED_TRACE(file);
    auto lines = ParseDump(dump);
    const DumpLine* control = nullptr;
    std::vector<DumpLine> tabs;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].Kind == "TabControl" && lines[i].Name == "tabctrl_1") {
            control = &lines[i];
            for (size_t k = i + 1; k < lines.size() && lines[k].Kind == "Tab"; ++k) tabs.push_back(lines[k]);
            break;
        }
    ASSERT_NE(control, nullptr) << dump;
    ASSERT_EQ(tabs.size(), count) << dump;
    int lowest = 0, selectedY = -1;
    for (size_t i = 0; i < tabs.size(); ++i) {
        const Box& t = tabs[i].R;
        EXPECT_GE(t.X, control->R.X) << tabs[i].Text;
        EXPECT_LE(t.Right(), control->R.Right()) << tabs[i].Text << " is cut at the right";
        EXPECT_GE(t.Y, control->R.Y) << tabs[i].Text;
        EXPECT_GT(t.W, 0) << tabs[i].Text;
        lowest = std::max(lowest, t.Y);
        if (tabs[i].Flags.find("checked") != std::string::npos) selectedY = t.Y;
        for (size_t k = 0; k < i; ++k) {
            const Box& o = tabs[k].R;
            bool apart = t.Right() <= o.X || o.Right() <= t.X || t.Bottom() <= o.Y || o.Bottom() <= t.Y;
            EXPECT_TRUE(apart) << tabs[i].Text << " overlaps " << tabs[k].Text;
        }
    }
    EXPECT_EQ(selectedY, lowest) << "the selected tab's row is not next to the pages";
}

// Every page of a tab control holds its controls below the rows of tabs:
// rows that the font makes take no room from the page's own controls, and
// the buttons under the control stay clear of it.
void CheckPagesHoldTheirControls(const std::string& file, const std::string& dump, const std::vector<std::string>& pages)
{
    SCOPED_TRACE(file);
    auto lines = ParseDump(dump);
    auto control = std::find_if(lines.begin(), lines.end(),
                                [](const DumpLine& l) { return l.Kind == "TabControl" && l.Name == "tabctrl_1"; });
    ASSERT_NE(control, lines.end()) << dump;
    for (const std::string& name : pages) {
        auto page = std::find_if(lines.begin(), lines.end(), [&](const DumpLine& l) { return l.Kind == "Form" && l.Name == name; });
        ASSERT_NE(page, lines.end()) << name << "\n" << dump;
        for (auto c = page + 1; c != lines.end() && c->Depth > page->Depth; ++c)
            EXPECT_LE(c->R.Bottom(), page->R.Bottom()) << name << ": " << c->Name << " is cut at the bottom";
    }
    for (const char* button : {"cb_OK", "cb_Cancel", "cb_Help"}) {
        auto b = std::find_if(lines.begin(), lines.end(), [&](const DumpLine& l) { return l.Name == button; });
        ASSERT_NE(b, lines.end()) << button;
        EXPECT_GE(b->R.Y, control->R.Bottom()) << button << " lies over the tab control";
        EXPECT_LE(b->R.Bottom(), lines[0].R.H) << button << " is outside the dialog";
    }
}

// The status bar's line of a dump, and the lines of what it holds.
std::vector<DumpLine> StatusBar(const std::vector<DumpLine>& lines, DumpLine& bar)
{
    std::vector<DumpLine> inside;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].Kind != "StatusBar") continue;
        bar = lines[i];
        for (size_t k = i + 1; k < lines.size() && lines[k].Depth > lines[i].Depth; ++k) inside.push_back(lines[k]);
        break;
    }
    return inside;
}

// The panes of the status bar: the Link pane's part ends at 260, the Comm
// pane's at 520, the rest of the bar is the third part; caption, picture and
// state text of each lie at their lefts, the state text 10 pixels short of
// the pane's end. In a window too narrow for a pane the bar cuts it.
TEST_F(TermScript, TheStatusBarShowsItsPanesWhole)
{
    WriteIni(1);
    // V560_UI_SNAPSHOTS=FOLDER also grabs the window there, for review.
    const char* shots = std::getenv("V560_UI_SNAPSHOTS");
    ASSERT_EQ(Run("statusbar", {{"@SNAP@", shots ? "" : "# "}, {"@SHOTS@", shots ? shots : ""}}, 120), 0) << Log();
    struct At {
        const char* Name;
        int X, W;   // 0: the width is the bar's height less 6
    };
    struct Pane {
        int Left, Right;   // the part
        std::vector<At> Controls;
    };
    const Pane panes[] = {
        {0, 260, {{"label_1", 2, 28}, {"pict_LinkStatus", 30, 0}, {"label_linkStatus", 50, 200}}},
        {260, 520, {{"label_2", 265, 40}, {"pict_CommStatus", 305, 0}, {"label_CommStatus", 325, 185}}},
    };
    for (const char* size : {"default", "smaller", "larger"}) {
        const std::string file = std::string("status-") + size + ".txt";
        SCOPED_TRACE(file);
        DumpLine bar;
        auto inside = StatusBar(ParseDump(ReadAll(Box / file)), bar);
        ASSERT_FALSE(inside.empty()) << ReadAll(Box / file);
        std::vector<DumpLine> parts;
        for (const DumpLine& l : inside)
            if (l.Kind == "StatusPart") parts.push_back(l);
        for (const Pane& p : panes) {
            // Only the smaller window is too narrow for the Comm pane.
            const bool whole = p.Right <= bar.R.W;
            if (std::string(size) != "smaller") {
                EXPECT_TRUE(whole) << "the bar is " << bar.R.W << " wide";
            }
            if (!whole) continue;
            EXPECT_TRUE(std::any_of(parts.begin(), parts.end(),
                                    [&](const DumpLine& b) { return b.R.X == p.Left && b.R.Right() == p.Right - 2; }))
                << "no part from " << p.Left << " to " << p.Right;
            for (const At& want : p.Controls) {
                const std::string name = want.Name;
                auto c = std::find_if(inside.begin(), inside.end(), [&](const DumpLine& l) { return l.Name == name; });
                ASSERT_NE(c, inside.end()) << name;
                EXPECT_EQ(c->R.X, want.X) << name;
                EXPECT_EQ(c->R.W, want.W > 0 ? want.W : bar.R.H - 6) << name;
                EXPECT_LE(c->R.Right(), bar.R.W) << name << " is cut";
            }
        }
        // The rest of the bar is the third part.
        if (bar.R.W > 520) {
            EXPECT_TRUE(std::any_of(parts.begin(), parts.end(),
                                    [&](const DumpLine& b) { return b.R.X == 520 && b.R.Right() == bar.R.W - 2; }))
                << "no part from 520 to the bar's end at " << bar.R.W;
        }
    }
}

TEST_F(TermScript, PagesFillTheirPlaceAndEveryTabIsInSight)
{
    Simulator sim({});
    ASSERT_GT(sim.Port, 0);
    WriteIni(sim.Port);
    WriteAll(Box / "v560term.ini", Ini() + "\n[MainWindow]\nX = 0\nY = 0\nW = 1000\nH = 760\n");
    // A screen that holds the largest size.
    Platform = std::string("offscreen:configfile=") + V560_UI_DIR + "/../../../wlib/tests/offscreen.json";
    // V560_UI_SNAPSHOTS=FOLDER also grabs every page there, for review.
    const char* shots = std::getenv("V560_UI_SNAPSHOTS");
    ASSERT_EQ(Run("layout", {{"@SNAP@", shots ? "" : "# "}, {"@SHOTS@", shots ? shots : ""}}, 300), 0) << Log();
    // The window took each size the script gave it.
    for (auto [file, w, h] : {std::tuple{"docked-1000-Build.txt", 1000, 760}, std::tuple{"docked-1280-Build.txt", 1280, 960},
                              std::tuple{"docked-640-Build.txt", 640, 480}}) {
        auto lines = ParseDump(ReadAll(Box / file));
        ASSERT_FALSE(lines.empty()) << file;
        EXPECT_EQ(lines[0].R.W, w) << file;
        EXPECT_EQ(lines[0].R.H, h) << file;
    }
    for (const PageRule& rule : Rules()) {
        for (const char* size : {"1000", "1280", "640"}) {
            std::string file = std::string("docked-") + size + "-" + rule.Tab + ".txt";
            CheckPage(file, ReadAll(Box / file), rule);
        }
        for (const char* size : {"first", "900", "420"}) {
            std::string file = std::string("floating-") + size + "-" + rule.Tab + ".txt";
            CheckPage(file, ReadAll(Box / file), rule);
        }
    }
    for (const char* file : {"docked-1000-Build.txt", "docked-640-Graph.txt", "docked-min.txt"})
        CheckTabs(file, ReadAll(Box / file), 7);
    CheckTabs("settings.txt", ReadAll(Box / "settings.txt"), 9);
    CheckPagesHoldTheirControls("settings.txt", ReadAll(Box / "settings.txt"),
                                {"DlgGlobalSettingsEditor", "DlgGlobalSettingsIncludePath", "DlgGlobalSettingsCompiler",
                                 "DlgGlobalSettingsListing", "DlgGlobalSettingsComm", "DlgGlobalSettingsLink",
                                 "DlgGlobalSettingsCal", "DlgGlobalSettingsMisc", "DlgGlobalSettingsWWW"});
    // The smallest window is smaller than 640 x 480, and its tabs take more
    // than one row there.
    auto min = ParseDump(ReadAll(Box / "docked-min.txt"));
    ASSERT_FALSE(min.empty());
    EXPECT_LT(min[0].R.W, 640);
    std::set<int> rows;
    for (auto& l : min)
        if (l.Kind == "Tab") rows.insert(l.R.Y);
    EXPECT_GT(rows.size(), 1u);
    // Its menu bar takes as many rows as its popups need, all above the tabs.
    int menuBottom = 0, tabsTop = -1;
    size_t popups = 0;
    for (auto& l : min) {
        if (l.Kind == "MenuItem" && l.Depth == 1) {
            ++popups;
            EXPECT_GE(l.R.X, 0) << l.Text;
            EXPECT_LE(l.R.Right(), min[0].R.W) << l.Text << " is cut at the right";
            EXPECT_GT(l.R.W, 0) << l.Text;
            menuBottom = std::max(menuBottom, l.R.Bottom());
        }
        if (l.Kind == "TabControl" && l.Name == "tabctrl_1") tabsTop = l.R.Y;
    }
    EXPECT_GE(popups, 11u);
    EXPECT_LE(menuBottom, tabsTop);
}

}  // namespace
