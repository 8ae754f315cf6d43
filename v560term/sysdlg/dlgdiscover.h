// The discovery dialog "Discover": the controllers that answer a discovery
// broadcast, one row each; from it the link (and, by a setting, the terminal
// connection) is pointed at a chosen controller's address. The broadcast and
// the name lookups run on a worker thread: the dialog keeps drawing
// "Running..." and the names fill in as they arrive.
#pragma once

#include <memory>
#include <vector>

#include "v560term/sysdlg/discoverrows.h"
#include "wlib/bars.h"
#include "wlib/thread.h"
#include "wlib/window.h"

class WUserEventData;

class DlgDiscover : public WDialog {
public:
    DlgDiscover();
    ~DlgDiscover() override;
    // Runs the dialog modal to owner; it always ends with 0.
    bool Create(WWindow* owner) override;

    struct Shared;

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    bool OnDestroy(WObject*, WEventData*);
    bool OnResultEvent(WObject*, WUserEventData*);
    void LoadWindowSettings();
    void SaveWindowSettings();
    void StartDiscovery();
    void ShowRunning(bool show);
    void FollowSize();
    void ClearList();
    void ApplySort();
    void FitColumns();
    void ConnectSelected();
    void UpdatePopup();
    int Selected() const;   // row index into Rows of the one selected item, else -1

    WListView* List = nullptr;
    WLabel* Running = nullptr;
    WLabel* Found = nullptr;
    WCommandButton* DiscoverButton = nullptr;
    std::unique_ptr<WPopupMenu> Popup;
    std::vector<DiscoverRow> Rows;
    DiscoverSort Sort;
    int ColWidth[RSortSize] = {100, 50, 0, 0, 50, 0, 0, 0, 0, 0, 100};
    std::shared_ptr<Shared> State;
    WThread Worker;
    unsigned Generation = 0;
    // The client size and the controls' places as made, which a resize
    // moves from: the list grows, the buttons keep their corners.
    WRect MadeClient;
    std::vector<std::pair<WWindow*, WRect>> MadePlaces;
};
