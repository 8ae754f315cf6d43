// A small progress window for a file transfer: a picture moves from a start
// to a destination picture and a bar with a percentage follows the transfer
// record. Shown only when the transfer lasts longer than about a second;
// the user cannot close it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "libcomm/libcomm.h"
#include "wlib/thread.h"
#include "wlib/window.h"

class WPictureBox;

class ProgressForm : public WForm {
public:
    ProgressForm();
    ProgressForm(const WString& caption, unsigned maxPercent, uint64_t expectedTotal);
    ~ProgressForm() override;
    // Builds the window (hidden) and starts its 100 ms timer.
    bool Create(WWindow* parent = nullptr) override;
    void SetTransferInfo(const TransferInfo* info);
    void SetCaption(const WString& caption);
    void ShowAtOnce();
    void Finish();
    // Stops the timer; a visible window runs its bar to 100 and waits ms.
    // True when the window was visible.
    bool Stop(int ms);
    // One timer tick (the timer calls it; tests drive it directly).
    void Tick();
    int GetPercent() const { return Percent; }
    WString GetPercentText() const;
    bool IsShown() const;
    // Tests: replaces the pause between the steps of the run to 100.
    void SetSleep(std::function<void(int ms)> sleep) { Sleep = std::move(sleep); }

protected:
    void CreateControls() override;
    void BindEvents() override;

private:
    void RunToEnd();
    void ShowPercent();
    bool OnCreateForm(WObject*, WEventData*);

    WCriticalSection ProgressCS;
    WString Caption;
    const TransferInfo* Transfer = nullptr;
    uint32_t LastDone = 0;
    uint64_t DoneSum = 0;
    int MovePos[2] = {0, 0}, MoveStart[2] = {0, 0}, MoveEnd[2] = {0, 0}, MoveStep[2] = {0, 0};
    int Percent = 0;
    int Ticks = 0;
    bool ShowNow = false;
    unsigned MaxPercent = 90;
    uint64_t ExpectedTotal = 0;
    bool FinishRequested = false, Finished = false;
    std::function<void(int)> Sleep;
    std::unique_ptr<WTimer> Timer;
    WPictureBox* pictb_1 = nullptr;
    WPictureBox* pictb_2 = nullptr;
    WPictureBox* pictb_move = nullptr;
    WProgressBar* progb_1 = nullptr;
    WLabel* label_percent = nullptr;
};
