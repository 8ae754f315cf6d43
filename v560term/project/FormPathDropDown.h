// The drop-down panel in which the user edits the open project's search
// paths: the project folder first, then the folders its sources are also
// searched in. Changes reach the project only when confirmed (OK, or Yes to
// the question asked when the panel loses the focus).
#pragma once

#include "wlib/WPopupPanel.h"
#include "wlib/bars.h"

class ProjectSingle;

class __FormPathDropDown_Base : public WPopupPanel {
public:
    __FormPathDropDown_Base();
    WLabel* dropDownBar = nullptr;
    WCommandButton* cb_delete = nullptr;
    WCommandButton* cb_delete_all = nullptr;
    WCommandButton* cb_browse = nullptr;
    WCommandButton* cb_set = nullptr;
    WCommandButton* cb_OK = nullptr;
    WTextBox* textb_1 = nullptr;
    WListBox* lb_1 = nullptr;
    WGroupBox* frame_1 = nullptr;
    WCommandButton* cb_cancel = nullptr;

protected:
    void CreateControls() override;
};

class FormPathDropDown : public __FormPathDropDown_Base {
public:
    // Opens the panel for project over the owner's button bar (bar: its
    // screen rectangle; the panel takes its place and width). When the panel
    // closes, the owner receives a user event whose payload TakeClosed
    // recognises. The panel deletes itself once closed (its window too).
    // Null when the panel could not be made.
    static FormPathDropDown* Open(WWindow* owner, ProjectSingle* project, const WRect& bar);
    // In the owner's UserEvent handler: true when d is the closing of a
    // panel (which may be deleted by then); rescan tells whether the project's paths
    // changed (its paths-changed flag is then cleared) and the sources are to
    // be scanned again.
    static bool TakeClosed(WUserEventData* d, bool& rescan);

    FormPathDropDown(ProjectSingle* project, const WRect& bar);
    bool IsChanged() const { return Changed; }
    // True once the panel has closed (OK, Cancel or focus loss).
    bool IsClosed() const { return Closed; }
    // The entries as the list shows them now.
    const WVector<WString>& GetEntries() const { return Entries; }

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    void Refill(int select);
    void OnDelete();
    void OnDeleteAll();
    void OnBrowse();
    void OnAdd();
    void OnFocusLost();
    void OnQuestion();
    void ClosePanel();

    ProjectSingle* Project;
    WRect Bar;
    WWindowHandle OwnerHandle = 0;
    WVector<WString> Entries;
    bool Changed = false;
    bool BrowserOpen = false;
    bool QuestionOpen = false;
    bool Asking = false;
    bool Closed = false;
};
