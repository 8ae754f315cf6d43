// A wizard frame: pages shown one at a time above the buttons Back, Next,
// Finish, Help and Cancel. Next and Finish are never available together.
#pragma once

#include <vector>

#include "wlib/window.h"

class WWizardEventData : public WEventData {
public:
    int Page = -1;        // the page that became active, or that is to be left
    int Target = -1;      // QueryLeave: the page asked for
};

// The frame's table: the caption and the size of its page area, in dialog
// units; the buttons come below it.
struct WWizardSpecHolder {
    std::vector<WControlSpec> Rows;
    WFormSpec Spec;
    WWizardSpecHolder(const char* name, const char* caption, const char* font, int pageW, int pageH);
};

class WWizardFrame : private WWizardSpecHolder, public WDialog {
public:
    WWizardFrame(const char* name, const char* caption, int pageW, int pageH, const char* font = "8.MS Sans Serif");

    // A child form created with this frame as its parent; it is placed at the
    // top left of the page area and shown while it is the active page.
    int AddPage(WForm* page);
    int GetPageCount() const { return int(Pages.size()); }
    WForm* GetPage(int i) const;
    int GetActivePage() const { return Active; }
    // Leaves the active page (QueryLeaveEvent may refuse: false) and makes
    // page n active (PageActiveEvent).
    bool SetActivePage(int n);
    // Finish available makes Next unavailable, and the other way round.
    void EnableFinish(bool on);
    bool IsFinishEnabled() const;
    bool IsNextEnabled() const;
    void EnableBack(bool on);

    // Button handlers run first; true keeps the frame from its own action
    // (Back and Next: the neighbouring page; Finish: end 1; Cancel: end 2).
    WEventSlot<WEventData> BackEvent, NextEvent, FinishEvent, CancelButtonEvent;
    WEventSlot<WWizardEventData> PageActiveEvent;
    WEventSlot<WWizardEventData> QueryLeaveEvent;   // true refuses

protected:
    void CreateControls() override;
    void BindEvents() override;
    WCommandButton *cb_Back = nullptr, *cb_Next = nullptr, *cb_Finish = nullptr, *cb_Help = nullptr,
                   *cb_Cancel = nullptr;

private:
    bool OnBack(WObject*, WEventData*);
    bool OnNext(WObject*, WEventData*);
    bool OnFinish(WObject*, WEventData*);
    bool OnHelp(WObject*, WEventData*);
    bool OnCancel(WObject*, WEventData*);
    std::vector<WForm*> Pages;
    int Active = -1;
    bool Switching = false;
};
