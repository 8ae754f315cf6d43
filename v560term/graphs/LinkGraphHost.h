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
    bool SendGraphStop() override
    {
        StopResult = Stop ? Stop() : SendStop();
        return StopResult == 0;
    }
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
    void ReadFailed(WWindow* owner, int code, const WString& text) override;
    void StopFailed(WWindow* owner) override;

    // The stop as the link sends it: the link's result, 0 when it went out.
    int SendStop();

    std::function<bool()> Connected;
    // The tab's own stop, when it keeps track of the graph output (the link's result).
    std::function<int()> Stop;
    // Takes a failure (owner of its box, link result, text) when set and it
    // gives true; otherwise the host's default holds.
    std::function<bool(WWindow*, int, const WString&)> Failed;
    std::function<void()> Cut;
    std::function<void()> Request;
    WString TempFolder;

private:
    WWindow* Owner;
    int StopResult = 0;
};
