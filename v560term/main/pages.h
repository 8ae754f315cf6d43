// The main window's seven pages: their table and the blank that stands in a
// tab for a page floating in a window of its own.
#pragma once

#include "v560term/commterm/TabComm.h"
#include "v560term/graphs/FormGraph.h"
#include "v560term/project/TabFormBuilder.h"
#include "v560term/main/tabpage.h"
#include "v560term/views/TabFormCFG2.h"
#include "v560term/views/TabFormTLX2.h"
#include "v560term/views/msgpages.h"

inline constexpr int TabIDMax = 7;
enum TabID : int { TabBuild = 0, TabExec, TabConfig, TabSysMsg, TabUserMsg, TabCommMsg, TabGraph };

struct TabInfo {
    const char* Caption;
    const char* Section;   // ini section of the floating window's placement
    int HelpTopic;
};
extern const TabInfo TabTable[TabIDMax];

class ProjectSingle;

// Stands in its tab for a page that floats in its own window.
class TabBlank : public WForm {
public:
    TabBlank();
    void SetFloatingPage(WWindow* page) { Page = page; }
    WWindow* GetFloatingPage() const { return Page; }

protected:
    void BindEvents() override;

private:
    WWindow* Page = nullptr;
};
