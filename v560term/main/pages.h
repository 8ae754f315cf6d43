// The main window's seven pages: their table, and the pages that later parts
// of the terminal fill (the Build, Exec, Config and message pages).
#pragma once

#include "v560term/commterm/TabComm.h"
#include "v560term/standins/FormGraph.h"
#include "v560term/standins/tabpage.h"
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

// The Build page: the current project's main source and its include files.
class TabFormBuilder : public TextPage {
public:
    TabFormBuilder();
    void SetProject(ProjectSingle* project);
    void ScanSources() {}
    void CheckViewedFile() {}
    int ProjectSets = 0;   // how often a project was handed over
};

// The Config page: a configuration source.
class TabFormCFG2 : public TextPage {
public:
    TabFormCFG2();
    void LoadFile(const WString& path);
    void EnableLinkButtons(bool on) { LinkButtons = on; }
    bool AreLinkButtonsEnabled() const { return LinkButtons; }
    bool HasConfiguration() const { return !Loaded.IsEmpty(); }
    WString Loaded;
    int Loads = 0;

private:
    bool LinkButtons = false;
};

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
