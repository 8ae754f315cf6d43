// A minimal main form for the tests: it stands in for the terminal's main
// form, receives the posted events and runs the start and close steps that
// concern the controller access layer.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "v560term/link/MainFormServices.h"
#include "wlib/window.h"

struct ReceivedMsg {
    int Code;
    std::string Text;
    int Lost;
};

class HostForm : public WForm, public MainFormServices {
public:
    HostForm();
    ~HostForm() override;

    // Start: load the libraries for ifVersion, make the watch thread, the
    // logs and the link object, start the watch thread.
    void Start(uint32_t ifVersion, const WString& tempFolder);
    // The close steps of the main form; safe to run twice.
    void Shutdown();

    bool IsClosing() const override { return Closing; }
    void OnControllerMsg(int code, const WString& text, int lost) override;
    void OnCommMsg(int kind, const WString& text) override;
    void OnTabClosed(int tabId) override;
    bool EditFile(const WString& path, int line, bool wait) override;

    std::vector<ReceivedMsg> Messages;
    std::vector<std::pair<int, std::string>> CommMessages;
    std::vector<int> ClosedTabs;
    std::vector<std::string> Edited;
    void SetClosing(bool on) { Closing = on; }

protected:
    void BindEvents() override;

private:
    bool Closing = false;
    bool Down = false;
};

// The build's lib10 folder and the base path that leads to it.
WString TestLibBase();
