/*
 * Funnels the terminal's message boxes through one helper that shows them on the GUI thread and
 * can disable the launch pad meanwhile. Errors are first offered to ErrorBoxDiverter, and the
 * fatal variants end the process after their box.
 */
#include "v560term/base/boxes.h"

#include <cstdio>
#include <unistd.h>

#include "v560term/base/format.h"
#include "wlib/WMessageBox.h"

WWindow* MainForm = nullptr;
WWindow* LaunchPad = nullptr;

namespace {
int Box(WWindow* owner, const WString& text, const char* caption, unsigned style, bool holdLaunchPad)
{
    int result = WIDCANCEL;
    auto show = [&] {
        // The pointer is kept because LaunchPad may change while the box is open; a pad that has
        // gone or been replaced must not be enabled.
        WWindow* pad = holdLaunchPad ? LaunchPad : nullptr;
        if (pad) pad->Enable(false);
        result = WMessageBox::Message(owner ? owner : MainForm, text, caption, style);
        if (pad && LaunchPad == pad) pad->Enable(true);
    };
    // The launch pad is a window: only the GUI thread may touch it.
    if (wlib::IsGuiThread()) show();
    else wlib::RunOnGuiThread(show);
    return result;
}
}  // namespace

bool (*ErrorBoxDiverter)(const WString& text) = nullptr;

void ShowError(WWindow* owner, const WString& text)
{
    // The main window's state is the GUI thread's to read.
    bool told = false;
    auto divert = [&] { told = ErrorBoxDiverter && ErrorBoxDiverter(text); };
    if (wlib::IsGuiThread()) divert();
    else wlib::RunOnGuiThread(divert);
    if (told) return;
    Box(owner, text, "Error", WMB_OK | WMB_ICONERROR, true);
}
void ShowError(const WString& text) { ShowError(nullptr, text); }
void ShowWarning(WWindow* owner, const WString& text)
{
    Box(owner, text, "Warning", WMB_OK | WMB_ICONEXCLAMATION, true);
}
void ShowWarning(const WString& text) { ShowWarning(nullptr, text); }
void ShowInfo(WWindow* owner, const WString& text) { Box(owner, text, "Info", WMB_OK | WMB_ICONINFORMATION, true); }
void ShowInfo(const WString& text) { ShowInfo(nullptr, text); }

void ShowFatalError(WWindow* owner, const WString& text)
{
    Box(owner, text + "\r\nPropgram aborted\r\n", "Fatal Error", WMB_OK | WMB_ICONERROR, false);
    // _exit skips the normal stdio shutdown, so buffered output would be lost without this flush.
    std::fflush(nullptr);
    _exit(255);
}
void ShowFatalError(const WString& text) { ShowFatalError(nullptr, text); }

int AskYesNo(WWindow* owner, const WString& text, const WString& caption)
{
    // No is the default button, so a hasty Enter does not agree. The result is the box's button
    // code, not a truth value.
    return Box(owner, text, caption.c_str(), WMB_YESNO | WMB_ICONEXCLAMATION | WMB_DEFBUTTON2, true);
}

WString ComposeCheckText(const char* kind, const char* message, int code, const char* file, int line)
{
    // The source name after its last backslash or slash.
    const char* name = file;
    // Both separators count, so "src\base/x.cpp" gives "x.cpp".
    for (const char* p = file; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    WString t = FormatStr("%s\n\n", kind);
    t += FormatStr("%s ", message);
    if (code != 0) t += FormatStr("(= %d)\n\n", code);
    t += FormatStr("File: %s, Line: %d\n\n", name, line);
    return t;
}

void TerminalCheckFailed(const char* kind, const char* message, int code, const char* file, int line)
{
    Box(MainForm, ComposeCheckText(kind, message, code, file, line), "Internal application ErrorMsg",
        WMB_OK | WMB_ICONERROR, false);
    std::fflush(nullptr);
    _exit(255);
}
