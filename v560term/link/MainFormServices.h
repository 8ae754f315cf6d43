// What the controller access layer needs of the terminal's main form. The
// main form implements these services; its window is the base layer's
// MainForm, which owns every box and receives every posted event of this
// layer. Until a main form registers itself here the layer runs without one:
// no posted event is delivered and no editor is started.
#pragma once

#include "wlib/string.h"

class WWindow;

class MainFormServices {
public:
    virtual ~MainFormServices() = default;
    // True once the main form's close handler has started.
    virtual bool IsClosing() const = 0;
    // A controller message (code, text, messages lost before it).
    virtual void OnControllerMsg(int code, const WString& text, int lost) = 0;
    // Kind 0: the terminal connection was lost; kind 1: received text.
    virtual void OnCommMsg(int kind, const WString& text) = 0;
    // A floating tab window with this index was closed.
    virtual void OnTabClosed(int tabId) = 0;
    // Opens a file in the editor chosen in the settings; false when the file
    // is missing and the user wants to search for it.
    virtual bool EditFile(const WString& path, int line, bool wait) = 0;
    // Starts the remote display program for a controller's host (checked
    // there: a plain name or address); an empty host as the main form picks.
    virtual void StartRemoteDisplay(const WString& host) { (void)host; }
};

// The main form's services, set and cleared together with MainForm.
extern MainFormServices* MainFormHost;

// True while the main form is closing (false without a main form).
bool MainFormIsClosing();
