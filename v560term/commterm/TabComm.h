// The "CommMsg" page: the user's console on the terminal connection. It shows
// what the controller sends, takes typed lines in an input line (local echo,
// a history of 32 lines shared by every page the program makes in turn), and
// carries the buffer and transfer tool bar and the ten function buttons.
#pragma once

#include <string>
#include <vector>

#include "v560term/commterm/fbuttons.h"
#include "v560term/commterm/CommHandler.h"
#include "v560term/main/tabpage.h"
#include "wlib/bars.h"

// The input line's history: at most 32 lines; the oldest is overwritten first.
class CommHistory {
public:
    enum { MaxLines = 32 };
    void Add(const std::string& text);
    // Up (dir -1) or Down (dir +1) with the input line's text: stores a
    // non-empty text in the slot the cursor is on (or adds it) and gives the
    // entry the cursor moves to; false when the history is empty.
    bool Move(int dir, std::string& line);
    const std::vector<std::string>& Lines() const { return History; }
    int Pos() const { return HistoryPos; }
    void Clear() { *this = CommHistory(); }

private:
    std::vector<std::string> History;
    int HistoryPos = 0;
    int HistoryNext = 0;
};

// The history keys of an input line: Escape empties it, Up and Down put the
// history's previous or next entry in it with the caret at the end. True when
// `key` is one of them (it is then handled).
bool HistoryKey(CommHistory& history, WTextBox& input, int key);

// The one history of the program.
CommHistory& TheCommHistory();

class __TabComm_Base : public TextPage {
public:
    __TabComm_Base();
    WTextBox* textbox = nullptr;
    WTextBox* textb_Input = nullptr;
    WCommandButton* cb_F[10] = {};   // F0 to F9
    WOptionButton* optb_FLocal = nullptr;
    WOptionButton* optb_FV560 = nullptr;

protected:
    void CreateControls() override;
};

class TabComm : public __TabComm_Base {
public:
    enum : int { ItemSave = 100, ItemClear = 101, ItemEdit = 102, ItemAscii = 104, ItemSaveSet = 106,
                 ItemLoadSet = 107 };
    enum : int { PopupFloat = 10000, PopupConnect = 10001 };
    TabComm();
    ~TabComm() override;

    bool ShowReceived(const WString& text) { return AppendText(text); }
    // Appends to the terminal text and to the serial log; the box keeps only
    // what is on screen and below.
    bool AppendText(const WString& text);
    bool SetText(const WString& text);
    void SetFont(const WString& font) { SetMessageFont(font); }
    void SetLocalEcho(bool on) { LocalEcho = on; }
    void SetTermChar(int c) { TermChar = c; }
    void UpdateToolbar();
    void SetCommState(bool connected);
    void SetLinkState(bool connected);
    bool GetLinkState() const { return LinkUp; }
    bool GetCommState() const { return CommOpen; }
    // The input line's keys; true when the key was handled.
    bool OnKey(int key, bool shift, bool ctrl, bool alt);
    void FocusInput();
    // The popup's items as they are set when it opens.
    void InitPopup(WPopupMenu& menu);
    void Layout();

    // The function buttons (index k is Fk) and their two sets.
    void ShowSet(int set);
    void LoadLocalSet();
    void SaveLocalSet();
    void RunButton(int k);
    void EditButton(int k);
    void ReadRemoteSet(bool show);
    void SaveSettings();
    void DisableButtons();
    void EnableButtons();
    const fbuttons::Set& GetSet(int set) const { return Sets[set]; }
    int GetCurrentSet() const { return FCurrent; }
    // What the function buttons hold: floating or docking makes a new page,
    // which takes this over instead of reading the ini file and the
    // controller again (a remote set edited and not yet saved included).
    struct ButtonState {
        fbuttons::Set Sets[2];
        int Current = 0;
        bool RemoteValid = false;
    };
    ButtonState GetButtonState() const;
    void SetButtonState(const ButtonState& state);
    // The buttons and the line typed and not yet sent.
    std::unique_ptr<PageState> HandOver() override;
    void TakeOver(PageState& state) override;

    bool LocalEcho = true;
    int TermChar = 13;
    bool ButtonsEnabled = true;
    bool RemoteValid = false;

protected:
    void BindPageEvents() override;

private:
    struct SetsBusy {
        explicit SetsBusy(TabComm& page);
        ~SetsBusy();
        TabComm& Page;
        WWindowHandle Handle;
    };
    int SetsBusyDepth = 0;
    void OnToolClick(int id);
    bool SkipChar = false;
    bool LinkUp = false;
    bool CommOpen = false;
    WPopupMenu Popup;
    fbuttons::Set Sets[2];
    // The buttons' own captions and no scripts: the remote set of a
    // controller that keeps none.
    fbuttons::Set BlankSet;
    int FCurrent = 0;
};
