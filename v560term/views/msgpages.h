// The "SystemMsg" and "UserMsg" pages: the messages the controller sends on
// its own, each written to its log and shown in a text box that keeps only
// what is on screen plus what arrives. The user page also sends typed lines
// to the controller program and keeps a history of the last 32 of them.
#pragma once

#include <functional>

#include "v560term/commterm/TabComm.h"
#include "v560term/main/tabpage.h"
#include "wlib/bars.h"

// The user page's input history: one per process, so that it survives the
// page being floated or docked (which makes a new page).
CommHistory& TheUserHistory();

class __TabFormSysMsg_Base : public TextPage {
public:
    explicit __TabFormSysMsg_Base(const WFormSpec& spec, int tabId) : TextPage(spec, tabId) {}
    WTextBox* textbox = nullptr;

protected:
    void CreateControls() override;
};

// What both pages share: the trimmed box, the toolbar and the log.
class MsgPage : public __TabFormSysMsg_Base {
public:
    enum : int { ItemSave = 100, ItemClear = 101, ItemEdit = 102, ItemEnable = 104, ItemDisable = 105 };
    ~MsgPage() override;
    // Shows and logs one message; lost: messages dropped before it.
    void AddMessage(const WString& text, uint32_t lost);
    // Shows and logs the line of lost messages alone (none for 0): the count
    // came with a message that no page shows with it.
    void AddLost(uint32_t lost);
    bool SetText(const WString& text);
    bool HasText() const { return TextPage::HasText(); }
    void UpdateToolbar();
    void SetFont(const WString& font) { SetMessageFont(font); }

protected:
    MsgPage(const WFormSpec& spec, int tabId, bool user);
    void BindPageEvents() override;
    virtual void Layout();
    void WriteLog(const WString& text) const;
    bool LogHasData() const;
    // The line of lost messages (for lost > 0), then message's own lines.
    void AddLines(uint32_t lost, const WString& message);
    bool User;
    int LogItems[3];   // the main form's save, clear and edit commands
};

class TabFormSysMsg : public MsgPage {
public:
    TabFormSysMsg();
};

class TabFormUserMsg : public MsgPage {
public:
    TabFormUserMsg();
    void EnableInput(bool on);
    bool IsInputEnabled() const { return textb_Input && textb_Input->GetEnabled(); }
    void FocusInput();
    static void AddToHistory(const WString& line) { TheUserHistory().Add(line.str()); }
    // The input line's keys (virtual key codes); true when consumed.
    bool OnInputKey(int key);
    WTextBox* textb_Input = nullptr;
    // The line typed and not yet sent.
    std::unique_ptr<PageState> HandOver() override;
    void TakeOver(PageState& state) override;
    // How a typed line goes to the controller; by default the main form's
    // SendUserMessage. true: sent.
    static std::function<bool(const WString&)> Sender;

protected:
    void CreateControls() override;
    void BindPageEvents() override;
    void Layout() override;

private:
    bool EnterHandled = false;
};
