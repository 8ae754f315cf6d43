// The "Graph" page: the controller program's graph data (code 11000).
#pragma once

#include "v560term/standins/tabpage.h"

class FormGraph : public TextPage {
public:
    FormGraph();
    void SetLinkState(bool connected) { LinkUp = connected; }
    bool GetLinkState() const { return LinkUp; }
    void CopyToClipboard();
    void Clear();
    void ViewGraph() {}
    void ViewGraphData() {}
    void ViewPlot() {}
    // Switch the controller program's sending of graph data on or off.
    void SendEnable();
    void SendDisable();
    // One controller message of code 11000: fields separated by ";".
    void AddDataLine(const WString& text);

private:
    bool LinkUp = false;
};
