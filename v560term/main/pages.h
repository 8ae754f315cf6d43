// The main window's seven pages: their table, and the pages that later parts
// of the terminal fill (the Build, Exec, Config and message pages).
#pragma once

#include "v560term/commterm/TabComm.h"
#include "v560term/graphs/FormGraph.h"
#include "v560term/project/TabFormBuilder.h"
#include "v560term/standins/tabpage.h"
#include "v560term/views/TabFormCFG2.h"

inline constexpr int TabIDMax = 7;
enum TabID : int { TabBuild = 0, TabExec, TabConfig, TabSysMsg, TabUserMsg, TabCommMsg, TabGraph };

struct TabInfo {
    const char* Caption;
    const char* Section;   // ini section of the floating window's placement
    int HelpTopic;
};
extern const TabInfo TabTable[TabIDMax];

class ProjectSingle;

// The Exec page: a TLX executable with its files and sources.
class TabFormTLX2 : public TextPage {
public:
    TabFormTLX2();
    void LoadFile(const WString& path);
    void EnableRetrieve(bool on) { RetrieveEnabled = on; }
    bool IsRetrieveEnabled() const { return RetrieveEnabled; }
    bool HasExecutable() const { return !Loaded.IsEmpty(); }
    bool HasSources() const { return false; }
    WString Loaded;
    int Loads = 0;

private:
    bool RetrieveEnabled = false;
};

// The controller's system messages, also written to the system log.
class TabFormSysMsg : public TextPage {
public:
    TabFormSysMsg();
    void AddMessage(const WString& text, int lost);
};

// User messages of the controller program.
class TabFormUserMsg : public TextPage {
public:
    TabFormUserMsg();
    void AddMessage(const WString& text);
    void EnableInput(bool on) { InputEnabled = on; }
    bool IsInputEnabled() const { return InputEnabled; }
    void FocusInput() {}

private:
    bool InputEnabled = false;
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
