// The common ground of the main window's pages: a form that lives either as a
// child of the main window inside its tab control or as a window of its own,
// and that asks the main window to dock it back when that window is closed.
#pragma once

#include <memory>

#include "wlib/window.h"

// The user's work on a page that the page replacing it takes over: floating
// or docking makes a new page, which must show what the old one showed and
// ask the controller nothing for it. Each kind of page keeps its own.
struct PageState {
    virtual ~PageState() = default;
};

class TabPage : public WForm {
public:
    TabPage(const WFormSpec& spec, int tabId) : WForm(spec), TabID(tabId) {}
    int GetTabID() const { return TabID; }
    // The page's object handed over by the main window (project, settings).
    void SetUserData(void* data) { UserData = data; }
    void* GetUserData() const { return UserData; }
    // The control that fills the page, kept at the page's size.
    void SetFillControl(WWindow* control) { Fill = control; }
    // What the page replacing this one takes over (it may move things out of
    // this page, which is destroyed next); null when there is nothing.
    virtual std::unique_ptr<PageState> HandOver() { return nullptr; }
    // Takes over what the replaced page handed over, once the main window
    // has set this page up and before it is shown.
    virtual void TakeOver(PageState&) {}

protected:
    void BindEvents() override;
    // The page's own bindings, run by BindEvents.
    virtual void BindPageEvents() {}

public:
    void Layout();

private:
    int TabID;
    void* UserData = nullptr;
    WWindow* Fill = nullptr;
};

// A page made of one read-only text (the message pages and the stand-ins).
class TextPage : public TabPage {
public:
    TextPage(const WFormSpec& spec, int tabId);
    WString GetText() const;
    void SetText(const WString& text);
    void AppendText(const WString& text);
    bool HasText() const;
    void SetMessageFont(const WString& font);
    WTextBox* GetTextBox() const { return Box; }

protected:
    void CreateControls() override;
    WTextBox* Box = nullptr;
};

// The table of a text page: caption, name and its one text control.
WFormSpec MakeTextPageSpec(const char* name, const char* caption, const char* textName);
