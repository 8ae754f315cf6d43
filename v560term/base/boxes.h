// The terminal's standard message boxes and its check-failure routine.
#pragma once

#include "wlib/string.h"

class WWindow;

// The main form (owner of every box without one) and the floating launch pad,
// null while absent. The main window sets both.
extern WWindow* MainForm;
extern WWindow* LaunchPad;

// Where an error goes instead of its box while no box may be shown (the user
// has asked the main window to close, and nothing may hold the close): the
// main window sets it; it gives true when it has told the text elsewhere.
extern bool (*ErrorBoxDiverter)(const WString& text);

void ShowError(WWindow* owner, const WString& text);
void ShowError(const WString& text);
void ShowWarning(WWindow* owner, const WString& text);
void ShowWarning(const WString& text);
void ShowInfo(WWindow* owner, const WString& text);
void ShowInfo(const WString& text);
// Shows the text with "Propgram aborted" and ends the program with exit code 255.
[[noreturn]] void ShowFatalError(WWindow* owner, const WString& text);
[[noreturn]] void ShowFatalError(const WString& text);

// A question box with Yes and No; the launch pad is held off as for the others.
int AskYesNo(WWindow* owner, const WString& text, const WString& caption);

// The text of the terminal's check-failure box.
WString ComposeCheckText(const char* kind, const char* message, int code, const char* file, int line);
// The check routine the main form installs: the box, then exit code 255.
void TerminalCheckFailed(const char* kind, const char* message, int code, const char* file, int line);
