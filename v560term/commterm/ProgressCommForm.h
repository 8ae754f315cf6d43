// The small window shown while a TCP connect of the terminal connection
// waits: the host in its caption, an envelope moving from the computer to
// the controller, the share of the time limit passed, and "Cancel", which
// only records that the user gave up (the connecting loop reads the flag).
#pragma once

#include "wlib/canvas.h"
#include "wlib/window.h"

class __ProgressCommForm_Base : public WForm {
public:
    __ProgressCommForm_Base();
    WProgressBar* progb_1 = nullptr;
    WLabel* label_action1 = nullptr;
    WPictureBox* pictb_1 = nullptr;
    WPictureBox* pictb_2 = nullptr;
    WPictureBox* pictb_move = nullptr;
    WLabel* label_percent = nullptr;
    WTimer Timer;
    WCommandButton* cb_Cancel = nullptr;

protected:
    void CreateControls() override;
};

class ProgressCommForm : public __ProgressCommForm_Base {
public:
    ProgressCommForm(const WString& host, double totalTime);
    ~ProgressCommForm() override;
    void SetProgress(double elapsed);
    bool IsCancelled() const { return Cancelled; }
    // One animation tick (the timer's; tests call it directly).
    void OnTimer();
    struct Point {
        int x = 0, y = 0;
    };
    Point GetMovePos() const { return MovePos; }
    Point GetMoveStep() const { return MoveStep; }
    // The envelope's start and end and its step for pictures at these places.
    static Point StepFor(Point start, Point end);

protected:
    void BindEvents() override;

private:
    WString Host;
    double TotalTime;
    bool Cancelled = false;
    Point MovePos, MoveStart, MoveEnd, MoveStep;
    int Ticks = 0;
};
