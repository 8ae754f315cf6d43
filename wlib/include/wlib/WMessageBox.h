// Message boxes with Win32 styles and results.
#pragma once

#include <functional>

#include "wlib/window.h"

enum : unsigned {
    WMB_OK = 0x0, WMB_OKCANCEL = 0x1, WMB_YESNOCANCEL = 0x3, WMB_YESNO = 0x4,
    WMB_ICONERROR = 0x10, WMB_ICONQUESTION = 0x20, WMB_ICONEXCLAMATION = 0x30, WMB_ICONINFORMATION = 0x40,
    WMB_DEFBUTTON2 = 0x100, WMB_SYSTEMMODAL = 0x1000, WMB_TASKMODAL = 0x2000, WMB_TOPMOST = 0x40000,
};
enum : int { WIDOK = 1, WIDCANCEL = 2, WIDYES = 6, WIDNO = 7 };

class WMessageBox {
public:
    // Shows the box and waits for the answer. owner null (or gone): the main
    // form. From a worker thread the box is shown by the GUI thread.
    static int Message(WWindow* owner, const WString& text, const WString& caption, unsigned style);
    // Shows an ownerless box that neither waits nor holds off any window
    // (GUI thread only; test hooks do not answer it). Gives an id for IsOpen
    // and CloseModeless; 0 when there is no GUI (the text goes to stderr).
    static int ShowModeless(const WString& text, const WString& caption, unsigned style);
    // True until the user has closed the box.
    static bool IsOpen(int id);
    // Closes it as the close box would.
    static void CloseModeless(int id);
};

namespace wlib {
// What a box would show, handed to the test hook instead of showing it.
struct BoxRequest {
    WString Caption;
    WString Text;
    unsigned Style = 0;
    WString OwnerName;
    bool FromWorker = false;
};
// The result a box gives when closed with its default button.
int DefaultBoxResult(unsigned style);

// Test hooks: when set they stand in for the desktop.
struct Hooks {
    std::function<int(const BoxRequest&)> MessageBox;
    std::function<void(class ::WDialog&)> Dialog;   // runs inside the modal loop
    std::function<bool(const WString&)> OpenUrl;
    std::function<void(BeepKind)> Beep;
};
Hooks& GetHooks();
}  // namespace wlib
