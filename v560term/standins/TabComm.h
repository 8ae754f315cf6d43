// The terminal connection: a raw text channel to a controller over TCP or a
// serial port, apart from the link, and the "CommMsg" page that shows it.
#pragma once

#include "v560term/standins/tabpage.h"

// Connects as the COMM settings say and starts the receive thread, which
// posts EvCommMsg to the main form (kind 1 received text, kind 0 lost).
// Reports its own failures in an error box; true when connected.
bool TerminalConnect();
// Stops the receive thread and closes the socket or port.
void TerminalDisconnect();
bool TerminalIsConnected();
// Sends the text unchanged; errors are shown in a box.
void TerminalSend(const char* text);
// The text and "\r\n" over TCP; over a serial line the terminator character,
// or "\r\n" when it is negative.
void TerminalSendLine(const char* text, int terminator);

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
