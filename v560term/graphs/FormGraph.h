// The "Graph" page: the y-t graph window and the x-y plot window, one of them
// shown, with the tool bar and the main menu's Graph commands acting on the
// shown one. It switches the controller program's graph messages on and off
// with the graph request (string command 11000), shows whether they are on,
// and hands the graph messages (code 11000) it asked for to both windows.
#pragma once

#include <memory>

#include "v560term/graphs/FormGraphWindow.h"
#include "v560term/graphs/FormPlotWindow.h"
#include "v560term/graphs/LinkGraphHost.h"
#include "v560term/main/tabpage.h"

class FormGraph : public TabPage {
public:
    enum : int {
        ItemCopy = 100, ItemSaveData, ItemClear, ItemYtSettings = 104, ItemXYSettings, ItemViewGraph = 107,
        ItemViewVertical, ItemViewData, ItemViewPlot, ItemSaveSettings = 112, ItemLoadSettings,
        ItemEnable = 115, ItemDisable,
    };
    FormGraph();
    ~FormGraph() override;

    // Called by the main form.
    void SetLinkState(bool connected);
    // The link is up: each window reads its settings set from the controller
    // (interface version 6 or later) and shows it.
    void ReadRemoteSets();
    // The link is up: the controller may still send the graph output asked
    // for over an earlier link. A stop makes it agree with the page, which
    // starts not sending; it goes out before the sets are read.
    int StopAtConnect();
    // The terminal ends: the stop goes out while the link is still up, with
    // no box, since the window has gone and nobody could answer one; a
    // controller that does not answer costs the stop's reply time, nothing
    // more.
    int StopAtClose();
    int SendEnable();
    int SendDisable();
    void AddDataLine(const WString& line);
    // A graph message of the controller: its line is recorded when the page
    // asked for the output (see Wanted), else dropped.
    void OnGraphMessage(const WString& line);
    void CopyToClipboard();
    void Clear();
    void ViewGraph();
    void ViewGraphVertical();
    void ViewGraphData();
    void ViewPlot();
    void SaveData();
    void EditYtSettings();
    void EditXYSettings();
    void SaveSettings();
    void LoadSettings();

    // What the page holds for the user: both windows' sets (edits not yet
    // saved included), which is active and whether the controller's is
    // known, the recordings, the view and whether the controller sends.
    // Floating or docking makes a new page, which takes this over instead of
    // reading the controller's sets again; the page that gave it sends no
    // graph stop at its end.
    struct State {
        FormGraphWindow::State Yt;
        FormPlotWindow::State XY;
        int Display = 0;
        int View = ItemViewGraph;
        bool Sending = false;
        bool Unknown = false;
    };
    std::unique_ptr<State> TakeState();
    void SetState(State&& state);
    // Whether the graph output is on: the last request went out with items
    // in it and no stop has gone out since. The page shows it in its state
    // text, and "Disable Graph" is enabled only then, or while the state is
    // unknown: the controller refused a stop while the page had asked for
    // nothing (at connect, say), so output asked for before may go on.
    bool IsSending() const { return Sending; }
    bool IsOutputUnknown() const { return Unknown && !Sending; }
    WLabel* GetOutputLabel() const { return label_Output; }
    int GetView() const { return View; }

    // The folder of the settings files' transfers when there is no main form.
    void SetTempFolder(const WString& folder);
    bool GetLinkState() const { return LinkUp; }
    int GetDisplay() const { return Display; }
    const WString& GetLastSavePath() const { return LastSavePath; }
    FormGraphWindow* GetGraphWindow() const { return GraphWindow.get(); }
    FormPlotWindow* GetPlotWindow() const { return PlotWindow.get(); }

protected:
    void CreateControls() override;
    void BindPageEvents() override;

private:
    bool IsLinkConnected() const;
    void ShowDisplay(int display);
    int SendStop(int flags);
    void ShowOutputState();
    void UpdateLoadButton(bool connected);
    void LayoutWindows();
    void LoadLastSavePath();
    void SaveLastSavePath();
    std::unique_ptr<LinkGraphHost> MakeHost();

    WLabel* label_Output = nullptr;
    std::unique_ptr<WResizeWatch> Resize;
    std::unique_ptr<LinkGraphHost> GraphHost, PlotHost;
    std::unique_ptr<FormGraphWindow> GraphWindow;
    std::unique_ptr<FormPlotWindow> PlotWindow;
    WString TempFolder;
    WString LastSavePath;
    int Display = 0;
    int View = ItemViewGraph;
    bool LinkUp = false;
    bool Stopped = false;
    bool Sending = false;
    bool Unknown = false;   // a stop was refused while Sending was false
    // Whether samples are taken: from the moment a request with items goes
    // out (its first samples may come before its reply is handled) until a
    // stop goes out or the link is cut. Samples the page did not ask for,
    // such as those of a controller still sending from before a cut, are
    // dropped.
    bool Wanted = false;
};
