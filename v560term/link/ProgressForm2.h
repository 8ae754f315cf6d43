// The progress window of a link command. It lives on the GUI thread; the
// command's worker drives it through posted events, and waits for the
// window to confirm the start of a phase and the end of a standard phase.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "libcomm/libcomm.h"
#include "wlib/canvas.h"
#include "wlib/thread.h"
#include "wlib/window.h"

// The window's three pictures (the host, the controller and the data moving
// between them) are ProgressPictureHost, ProgressPictureController and
// ProgressPictureData of the terminal's picture table.
#include "v560term/base/pictures.h"

enum ProgressMode { pmStandard = 0, pmFileRead = 1, pmFileWrite = 2, pmFileDelete = 3 };

class __ProgressForm2_Base : public WForm {
public:
    __ProgressForm2_Base();
    WProgressBar* progb_1 = nullptr;
    WProgressBar* progb_2 = nullptr;
    WLabel* label_action1 = nullptr;
    WLabel* label_action2 = nullptr;
    WPictureBox* pictb_1 = nullptr;
    WPictureBox* pictb_2 = nullptr;
    WPictureBox* pictb_move = nullptr;
    WLabel* label_percent1 = nullptr;
    WLabel* label_percent2 = nullptr;
    WLabel* label_wait = nullptr;

protected:
    void CreateControls() override;
};

class ProgressForm2 : public __ProgressForm2_Base {
public:
    ProgressForm2();
    ~ProgressForm2() override;

    // ---- worker side (any thread but the GUI thread for the waiting ones)
    void SetAction(const WString& text);
    // A wait with words too long for the caption: they show as the caption
    // and in the window, until the next action or phase.
    void SetWait(const WString& text);
    void ShowNow();
    void StartStandard(bool autoAdvance);
    void StartStandard(TransferInfo* info, unsigned limit);
    void StandardDone();
    void StartFileMode(int mode);
    void StartFileItem(TransferInfo* info);
    void FileItemDone();
    void SetTotal(unsigned percent);
    void StartFlush(double seconds);
    void SetFlushPercent(unsigned percent);
    void FlushDone();

    // ---- GUI side
    void StopTimer();
    // One timer tick (tests call it with the timer stopped).
    void Tick();
    // Ends every wait of a worker on this window (the program is ending).
    void Abandon();
    // Runs what the worker has posted and the window has not yet handled.
    void Drain();
    // State for display and tests.
    unsigned GetPercent1() const { return Percent1; }
    unsigned GetPercent2() const { return Percent2; }
    int GetMode() const { return Mode; }
    int GetTicks() const { return Ticks; }
    // The first phase start has been handled.
    bool HasStarted() const { return PhaseCount > 0; }

    // Runs on the GUI thread: a phase starts (exposed for the posted events).
    void BeginPhase(int mode, TransferInfo* info, unsigned limit, bool autoAdvance);
    void ShowPercent1();
    void ShowPercent2();
    void SetPercent1(unsigned p) { Percent1 = p; Totals.push_back(p); ShowPercent1(); }
    // Every value the worker set on the first bar, in order.
    const WVector<unsigned>& GetTotals() const { return Totals; }
    void SetPercent2(unsigned p) { Percent2 = p; ShowPercent2(); }
    void SetFinishing() { Finishing = true; }
    void BeginFileItem(TransferInfo* info);
    void BeginFlush(double seconds);
    void ShowWait(const WString& text);
    void EndWait();

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    bool OnClose(WObject*, WEventData*);
    bool OnUser(WObject*, WUserEventData* d);
    void Post(std::unique_ptr<WObject> ev);
    void WaitFor(WEventSemaphore& sem);
    unsigned Follow(unsigned current, unsigned limit, WLabel* percentLabel);
    void StandardTick();
    void ReadTick();
    void WriteTick();
    void MoveIcon();
    const char* ItemText() const;

    WTimer Timer;
    WRect FullRect, ShortRect;
    int IconX = 0, IconY = 0, StartX = 0, StartY = 0, EndX = 0, EndY = 0, StepX = 0, StepY = 0, IconW = 0, IconH = 0;
    std::atomic<int> Mode{pmStandard};
    unsigned Percent1 = 0, Percent2 = 0;
    int Ticks = 0;
    TransferInfo* Info = nullptr;
    unsigned Limit = 0;
    bool AutoAdvance = false;
    std::atomic<bool> Finishing{false};
    std::atomic<bool> ItemDone{false};
    std::atomic<bool> Flushing{false};
    std::atomic<bool> FlushIsDone{false};
    int FlushStartTicks = 0;
    double FlushEstimate = 0;
    bool DoneSignalled = false;
    int PhaseCount = 0;
    bool Waiting = false;   // the words of a wait show in place of the second row
    WVector<unsigned> Totals;
    std::mutex QueueLock;
    std::vector<std::unique_ptr<WObject>> Queue;
    std::atomic<bool> Abandoned{false};
    // Per window, so that windows of other commands or programs never
    // release each other's worker.
    WEventSemaphore Started{true, false};
    WEventSemaphore Done{true, false};
};
