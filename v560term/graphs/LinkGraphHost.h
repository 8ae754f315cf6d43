// The y-t window's host services carried out through the controller link.
// The graph tab supplies what only it knows (whether the link is up, how to
// cut it, the graph request, the temporary folder).
#pragma once

#include <functional>

#include "v560term/graphs/FormGraphWindow.h"

class LinkGraphHost : public GraphWindowHost {
public:
    explicit LinkGraphHost(WWindow* owner) : Owner(owner) {}

    bool IsLinkConnected() override { return Connected && Connected(); }
    bool SendGraphStop() override { return Stop ? Stop() : SendStop(); }
    void SendGraphRequest() override
    {
        if (Request) Request();
    }
    WString GetTempFolder() override { return TempFolder; }
    void LinkCut() override
    {
        if (Cut) Cut();
    }
    int ReadFile(const WString& hostFile, const WString& controllerFile) override;
    int WriteFile(const WString& hostFile, const WString& controllerFile) override;
    uint32_t GetReplyError() override;
    WString GetErrorText(int code) override;

    // The stop as the link sends it; true when it went out.
    bool SendStop();

    std::function<bool()> Connected;
    // The tab's own stop, when it keeps track of the graph output.
    std::function<bool()> Stop;
    std::function<void()> Cut;
    std::function<void()> Request;
    WString TempFolder;

private:
    WWindow* Owner;
};
