// The installer's forms: the main form with its picture, choices and
// description line, and the bar of language and exit buttons on the picture.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "installer/launch.h"
#include "installer/selection.h"
#include "wlib/canvas.h"
#include "wlib/window.h"

class __FormButtonBar_Base : public WForm {
public:
    __FormButtonBar_Base();
    WPictureButton* pictbttn_exit = nullptr;
    WPictureButton* pictbttn_german = nullptr;
    WPictureButton* pictbttn_english = nullptr;

protected:
    void CreateControls() override;
};

class FormButtonBar : public __FormButtonBar_Base {
public:
    // 0 German, 1 English.
    unsigned char Language = 0;
    // The German button's click, as the form runs it once at its start.
    bool GermanClick(WObject* = nullptr, WEventData* = nullptr);

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    bool OnResize(WObject*, WEventData*);
    bool EnglishClick(WObject*, WEventData*);
    bool ExitClick(WObject*, WEventData*);
    void ShowPressed(bool german);
    void Post(int code);
    void Layout();
};

class __Form1_Base : public WForm {
public:
    __Form1_Base();
    WPictureBox* Background = nullptr;
    WPictureBox* Description = nullptr;

protected:
    void CreateControls() override;
    // The table: the picture, the description line and one frame per choice.
    std::vector<WControlSpec> Table;
    std::vector<std::string> FrameNames;
};

// The window shown while the medium's recover waits for another setup that
// holds the prefix: why nothing is offered yet, the prefix, and a button that
// stops the wait. Once recover holds the prefix (it says so) the window says
// that it sets the prefix right and waits for that to end: no stop is
// offered then, and no bound applies, so that nothing is cut off half-way.
// The window ends by itself when recover ends, or when recover, asked to
// stop, neither ends nor says that it holds the prefix.
class FormWaitForSetup : public WDialog {
public:
    // How the window ended, as its result.
    enum End { RecoverEnded = 1, NotEnding = 2 };
    // Why recover was asked to stop, if it was.
    enum class Stop { None, User, Bound };
    FormWaitForSetup(StartedCommand& recover, const std::string& prefix,
                     std::chrono::steady_clock::time_point bound);
    Stop StoppedBy() const { return Stopped; }

protected:
    void BindEvents() override;

private:
    enum class State { Waiting, Stopping, SettingRight };
    bool OnCreate(WObject*, WEventData*);
    bool OnResize(WObject*, WEventData*);
    void Layout();
    void FitText();
    void Check();
    void Show(State state);
    void AskToStop(Stop why);
    StartedCommand& Recover;
    std::string Prefix;
    std::chrono::steady_clock::time_point Bound;
    std::chrono::steady_clock::time_point StopSent;
    State Now = State::Waiting;
    Stop Stopped = Stop::None;
    int MinWidth = 0, MadeHeight = 0;   // outer sizes, once created
    WTimer Timer;
};

class Form1 : public __Form1_Base {
public:
    using Selection = ::Selection;
    Form1();
    ~Form1() override;
    bool Create(WWindow* parent = nullptr) override;

    SelectionList Selections;
    int Count = 0;
    int HotIndex = -1;
    const char* SelFont = "14.Verdana";
    std::unique_ptr<FormButtonBar> ButtonBar;

protected:
    void BindEvents() override;

private:
    bool OnCreate(WObject*, WEventData*);
    bool OnClose(WObject*, WEventData*);
    bool OnDestroy(WObject*, WEventData*);
    bool OnPicturePaint(WObject*, WPaintEventData* d);
    bool OnPictureMouseMove(WObject*, WMouseEventData* d);
    bool OnPictureClick(WObject*, WEventData*);
    bool OnPictureUser(WObject*, WUserEventData* d);
    bool OnDescriptionPaint(WObject*, WPaintEventData* d);
    bool OnFramePaint(WObject* source, WPaintEventData* d);
    const LanguageRecord& Current(const Selection& s) const;
    void MouseAt(int x, int y);
    void LaunchSelection();
    void CheckRunning();
    void RecoverInterruptedSetup();
    void ShowLanguage();
    int SelFontHeight() const;
    std::string ChoiceFontFor(int width) const;
    // The font the choices are drawn in (set once they are placed).
    std::string ChoiceFont;
    std::unique_ptr<WBitmap> Picture;
    // The started choices that keep the installer open, until they end, with
    // the index of their entry: a choice runs once at a time.
    struct RunningChoice {
        int Index;
        std::unique_ptr<StartedCommand> Command;
    };
    std::vector<RunningChoice> Running;
    std::unique_ptr<WTimer> RunningTimer;
};
