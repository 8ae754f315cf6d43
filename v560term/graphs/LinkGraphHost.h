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
    bool SendGraphStop() override;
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

    std::function<bool()> Connected;
    std::function<void()> Cut;
    std::function<void()> Request;
    WString TempFolder;

private:
    WWindow* Owner;
};
