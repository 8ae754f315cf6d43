// The "CommMsg" page: the user's console on the terminal connection.
#pragma once

#include "v560term/commterm/v560comm.h"
#include "v560term/standins/tabpage.h"

// Received text goes straight to the page through AppendText. The link and port states are
// separate flags, both false at first: each setter only stores its own and leaves the other alone.
class TabComm : public TextPage {
public:
    TabComm();
    bool LocalEcho = true;
    int TermChar = 13;
    void SetFont(const WString& font) { SetMessageFont(font); }
    void SetLinkState(bool connected) { LinkUp = connected; }
    void SetCommState(bool open) { CommOpen = open; }
    bool GetLinkState() const { return LinkUp; }
    bool GetCommState() const { return CommOpen; }
    void ShowReceived(const WString& text) { AppendText(text); }
    void UpdateToolbar() {}

private:
    bool LinkUp = false;
    bool CommOpen = false;
};
