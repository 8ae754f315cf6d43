#include "installer/forms.h"

#include "installer/pictures.h"
#include "wlib/WFilePath.h"
#include "wlib/WMessageBox.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// The desktop's colours for selected text and for window text.
constexpr WColor HighlightColor = WRGB(0, 120, 215);
constexpr WColor WindowTextColor = WRGB(0, 0, 0);
constexpr WColor DescriptionBack = WRGB(64, 0, 128);
constexpr const char* DescriptionFont = "12.Verdana";
constexpr int FirstFrameId = 201;

// User events from the button bar to the picture.
enum : int { EvEnglish = 0, EvGerman = 1, EvExit = 2 };

const WControlSpec ButtonBarControls[] = {
    {101, WKind::PictureButton, "pictbttn_exit", "", 68, 0, 32, 20},
    {102, WKind::PictureButton, "pictbttn_german", "", 0, 0, 32, 20},
    {103, WKind::PictureButton, "pictbttn_english", "", 34, 0, 32, 20},
};
const WFormSpec ButtonBarSpec = {"ID_FormButtonBar", "FormButtonBar", "", "8.MS Sans Serif", 100, 20, WFS_CHILD,
                                 0, nullptr, false, {}, ButtonBarControls};

const WFormSpec Form1Spec = {"ID_Form1", "Form1", "Quorvant", "8.MS Sans Serif", 428, 279, WFS_CAPTION | WFS_SYSMENU,
                             0, nullptr, false, {}, {}};

void ShowError(WWindow* owner, const std::string& text)
{
    WMessageBox::Message(owner, text, "Error", WMB_OK | WMB_ICONERROR);
}

void ShowNote(WWindow* owner, const std::string& text)
{
    WMessageBox::Message(owner, text, "Information", WMB_OK | WMB_ICONINFORMATION);
}
}  // namespace

// ---- button bar ------------------------------------------------------------------------

__FormButtonBar_Base::__FormButtonBar_Base() : WForm(ButtonBarSpec) {}

void __FormButtonBar_Base::CreateControls()
{
    Attach(pictbttn_exit, 101);
    Attach(pictbttn_german, 102);
    Attach(pictbttn_english, 103);
}

void FormButtonBar::BindEvents()
{
    CreateEvent.Bind(this, &FormButtonBar::OnCreate);
    ResizeEvent.Bind(this, &FormButtonBar::OnResize);
    pictbttn_german->ClickEvent.Bind(this, &FormButtonBar::GermanClick);
    pictbttn_english->ClickEvent.Bind(this, &FormButtonBar::EnglishClick);
    pictbttn_exit->ClickEvent.Bind(this, &FormButtonBar::ExitClick);
}

bool FormButtonBar::OnCreate(WObject*, WEventData*)
{
    Layout();
    ShowPressed(true);
    return false;
}

bool FormButtonBar::OnResize(WObject*, WEventData*)
{
    Layout();
    return false;
}

void FormButtonBar::Layout()
{
    WRect r = GetClientRectangle();
    int third = r.w / 3;
    pictbttn_german->Move(0, 0, third, r.h);
    pictbttn_english->Move(third, 0, third, r.h);
    pictbttn_exit->Move(2 * third, 0, r.w - 2 * third, r.h);
    ShowPressed(Language == 0);
}

void FormButtonBar::ShowPressed(bool german)
{
    auto face = [](WPictureButton* b, int picture, bool pressed) {
        WRect r = b->GetClientRectangle();
        b->SetBitmap(MakeButtonFace(picture, r.w - 6, r.h - 6, pressed));
    };
    face(pictbttn_german, PictGerman, german);
    face(pictbttn_english, PictEnglish, !german);
    face(pictbttn_exit, PictExit, false);
}

void FormButtonBar::Post(int code)
{
    if (Owner) wlib::PostUserEvent(Owner->GetHandle(), code);
}

bool FormButtonBar::GermanClick(WObject*, WEventData*)
{
    ShowPressed(true);
    if (Language == 1) {
        Language = 0;
        Post(EvGerman);
    }
    return true;
}

bool FormButtonBar::EnglishClick(WObject*, WEventData*)
{
    ShowPressed(false);
    if (Language == 0) {
        Language = 1;
        Post(EvEnglish);
    }
    return true;
}

bool FormButtonBar::ExitClick(WObject*, WEventData*)
{
    Post(EvExit);
    return true;
}

// ---- main form ---------------------------------------------------------------------------

__Form1_Base::__Form1_Base() : WForm(Form1Spec) {}

void __Form1_Base::CreateControls()
{
    Attach(Background, 101);
    Attach(Description, 102);
}

Form1::Form1() = default;
Form1::~Form1() = default;

namespace {
// How long the installer waits for a medium's recover: a recovery syncs a few
// folders, so two minutes is ample even on a busy disk. V560_RECOVER_WAIT (in
// seconds) sets another bound.
int RecoverWaitSeconds()
{
    const char* set = std::getenv("V560_RECOVER_WAIT");
    if (set && *set) {
        char* end = nullptr;
        long v = std::strtol(set, &end, 10);
        if (*end == '\0' && v > 0 && v <= 86400) return int(v);
    }
    return 120;
}
}  // namespace

namespace {
// The line a medium's setup or recover says when another setup holds the
// prefix, "setup: another setup is installing into PREFIX; this one waits
// until it has ended", and the line recover says once that wait is over and
// it holds the prefix, "setup: the other setup has ended; this one now sets
// right what is left in PREFIX"; one that got the lock at once says "setup:
// this one now sets right what is left in PREFIX" (asked to by --say-holding).
const std::string WaitsStart = "setup: another setup is installing into ",
                  WaitsEnd = "; this one waits until it has ended",
                  HoldsStart = "setup: the other setup has ended; this one now sets right what is left in ",
                  HoldsAtOnceStart = "setup: this one now sets right what is left in ";

// said's lines, without the break at its end.
std::vector<std::string> Lines(const std::string& said)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < said.size()) {
        size_t to = said.find('\n', from);
        if (to == std::string::npos) to = said.size();
        lines.push_back(said.substr(from, to - from));
        from = to + 1;
    }
    return lines;
}

// True when line is start, some text and end (end empty: start and some
// text); *between, when given, gets that text.
bool LineIs(const std::string& line, const std::string& start, const std::string& end, std::string* between = nullptr)
{
    if (line.size() <= start.size() + end.size() || line.compare(0, start.size(), start) != 0 ||
        line.compare(line.size() - end.size(), end.size(), end) != 0)
        return false;
    if (between) *between = line.substr(start.size(), line.size() - start.size() - end.size());
    return true;
}

// The prefix that recover says it waits for; empty while it has said no such line.
std::string WaitedPrefix(const std::string& said)
{
    std::string prefix;
    for (const std::string& line : Lines(said))
        if (LineIs(line, WaitsStart, WaitsEnd, &prefix)) return prefix;
    return std::string();
}

// True when line says that recover holds the prefix, after a wait or at once.
bool IsHoldsLine(const std::string& line)
{
    return LineIs(line, HoldsStart, "") || LineIs(line, HoldsAtOnceStart, "");
}

// True once recover has said that it holds the prefix.
bool HoldsPrefix(const std::string& said)
{
    for (const std::string& line : Lines(said))
        if (IsHoldsLine(line)) return true;
    return false;
}

// What a setup or recover said, for a box once it has ended: without the
// lines that told of a wait for another setup and that recover holds the
// prefix, which are over by then.
std::string Outcome(const std::string& said)
{
    std::string out;
    for (const std::string& line : Lines(said))
        if (!LineIs(line, WaitsStart, WaitsEnd) && !IsHoldsLine(line))
            out += (out.empty() ? "" : "\n") + line;
    return out;
}

// A box's text: what happened, then what the program said, if anything.
std::string WithWords(const std::string& what, const std::string& said)
{
    return said.empty() ? what : what + ":\n" + said;
}

// Tells how a watched program ended: a failure with how it ended and what it
// said, a success with what it said (it says what it installed, where).
void TellEnd(WWindow* owner, const StartedCommand& c)
{
    const std::string said = Outcome(c.Said());
    if (std::string how = c.HowEnded(); !how.empty())
        ShowError(owner, WithWords(how, said));
    else if (!said.empty())
        ShowNote(owner, said);
}

// How long a recover that is asked to stop is given to end, or to say that it
// holds the prefix (it then sets it right first, and is waited for): one
// that waits for another setup's lock ends at once.
constexpr int TermGraceSeconds = 10;

const WControlSpec WaitControls[] = {
    {101, WKind::Label, "label_Reason", "", 7, 7, 226, 66},
    {102, WKind::PushButton, "cb_Stop", "Stop waiting", 173, 80, 60, 14, WCS_TABSTOP | WCS_DEFAULT | WCS_CANCEL},
};
const WFormSpec WaitSpec = {"ID_FormWaitForSetup", "FormWaitForSetup", "Waiting for another setup", "8.MS Sans Serif",
                            240, 101, WFS_CAPTION | WFS_SYSMENU | WFS_SIZING, 0, nullptr, false, {}, WaitControls};
}  // namespace

// ---- the wait for another setup ----------------------------------------------------------

FormWaitForSetup::FormWaitForSetup(StartedCommand& recover, const std::string& prefix,
                                   std::chrono::steady_clock::time_point bound)
    : WDialog(WaitSpec), Recover(recover), Prefix(prefix), Bound(bound)
{
}

void FormWaitForSetup::BindEvents()
{
    CreateEvent.Bind(this, &FormWaitForSetup::OnCreate);
    ResizeEvent.Bind(this, &FormWaitForSetup::OnResize);
    // The close box stops the wait as the button does, and nothing else:
    // the window stays until recover has ended.
    CloseEvent.Bind(
        [this](WObject*, WEventData*) {
            if (Now == State::Waiting) AskToStop(Stop::User);
            return true;
        },
        this);
    if (auto* stop = dynamic_cast<WCommandButton*>(FindControl("cb_Stop")))
        stop->ClickEvent.Bind(
            [this](WObject*, WEventData*) {
                if (Now == State::Waiting) AskToStop(Stop::User);
                return true;
            },
            this);
    Timer.TimerEvent.Bind(
        [this](WObject*, WEventData*) {
            Check();
            return true;
        },
        this);
    Show(State::Waiting);
}

bool FormWaitForSetup::OnCreate(WObject*, WEventData*)
{
    WRect outer = GetRectangle();
    MinWidth = outer.w * 4 / 5;
    MadeHeight = outer.h;
    FitText();
    CenterInWorkArea();
    Layout();
    Timer.Start(100, true);
    return false;
}

bool FormWaitForSetup::OnResize(WObject*, WEventData*)
{
    Layout();
    return false;
}

// The text over the whole width, the button in the lower right corner.
void FormWaitForSetup::Layout()
{
    WWindow* reason = FindControl("label_Reason");
    WWindow* stop = FindControl("cb_Stop");
    if (!reason || !stop) return;
    WRect r = GetClientRectangle();
    int mx = 7, my = 7, bw = 60, bh = 14;
    DialogToPixels(mx, my);
    DialogToPixels(bw, bh);
    stop->Move(r.w - mx - bw, r.h - my - bh, bw, bh);
    reason->Move(mx, my, std::max(0, r.w - 2 * mx), std::max(0, r.h - 3 * my - bh));
}

// Narrower than made, the text takes more lines, and a long prefix takes
// several: the window is never lower than its text needs at its narrowest,
// so that no line is cut (it grows when it is lower).
void FormWaitForSetup::FitText()
{
    auto* reason = dynamic_cast<WLabel*>(FindControl("label_Reason"));
    if (!reason || MinWidth == 0) return;
    int mx = 7, my = 7, bw = 60, bh = 14;
    DialogToPixels(mx, my);
    DialogToPixels(bw, bh);
    const WRect outer = GetRectangle(), client = GetClientRectangle();
    const int frameW = outer.w - client.w, frameH = outer.h - client.h;
    const int need = reason->HeightForWidth(MinWidth - frameW - 2 * mx) + 3 * my + bh + frameH;
    SetMinTrackSize(MinWidth, std::min(std::max(MadeHeight, need), wlib::GetWorkArea().h));
}

// What the window says in each state; the stop is offered only while recover waits.
void FormWaitForSetup::Show(State state)
{
    Now = state;
    WWindow* reason = FindControl("label_Reason");
    WWindow* stop = FindControl("cb_Stop");
    switch (state) {
    case State::Waiting:
        if (reason)
            reason->SetText("Another setup is installing into:\n" + Prefix +
                            "\n\nThe installer waits until it has ended, then sets right what an interrupted setup "
                            "left there before it offers anything. \"Stop waiting\" opens the installer at once; "
                            "nothing is changed in that folder.");
        if (stop) {
            stop->Show(true);
            stop->Enable(true);
        }
        break;
    case State::Stopping:
        if (reason)
            reason->SetText("Another setup is installing into:\n" + Prefix +
                            "\n\nThe wait for it is being stopped; nothing is changed in that folder.");
        if (stop) stop->Enable(false);
        break;
    case State::SettingRight:
        SetText("Setting right what an interrupted setup left");
        if (reason)
            reason->SetText("The other setup has ended. Now what an interrupted setup left is set right in:\n" +
                            Prefix +
                            "\n\nThe installer waits until that is done, so that the folder is never left half "
                            "set right, and then opens.");
        if (stop) stop->Show(false);
        break;
    }
    FitText();
}

// Asks recover to end its wait (TERM, which it takes at once while it waits).
void FormWaitForSetup::AskToStop(Stop why)
{
    Stopped = why;
    StopSent = std::chrono::steady_clock::now();
    Recover.Signal(SIGTERM);
    Show(State::Stopping);
}

void FormWaitForSetup::Check()
{
    if (Recover.Ended()) {
        EndDialog(RecoverEnded);
        return;
    }
    // Holding the prefix, recover takes no signal until it has set it right:
    // also one asked to stop just as the other setup ended is waited for.
    if (Now != State::SettingRight && HoldsPrefix(Recover.Said())) {
        Show(State::SettingRight);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (Now == State::Waiting && now >= Bound)
        AskToStop(Stop::Bound);
    else if (Now == State::Stopping && now >= StopSent + std::chrono::seconds(TermGraceSeconds))
        EndDialog(NotEnding);
}

// ---- main form ---------------------------------------------------------------------------

// A medium's "recover" program completes or undoes an install that was cut
// off (by a power cut or a kill that left the setup no time to clean up), so
// that nothing is offered, and no program started, over a mix of two
// versions. What it did is shown before the form opens. While it waits for
// another setup that holds the prefix, a window says so and lets the user
// stop the wait.
void Form1::RecoverInterruptedSetup()
{
    std::string dir = wlib::GetProgramFolder().str();
    std::string path = dir + "/recover";
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return;
    std::unique_ptr<StartedCommand> run;
    if (LaunchCommand(dir, "recover", "--say-holding", "xdg-open", &run) != LaunchResult::Started || !run) {
        ShowError(nullptr, "Cannot execute recover");
        return;
    }
    // Bounded: a recover that hangs must neither keep the form from opening
    // nor keep the prefix locked once it is given up. A wait for another
    // setup is bounded alike, but what recover does once it holds the prefix
    // is bounded by that work alone, after a wait (the window waits for it)
    // or without one: an undo cut off half-way is worse than a late form.
    const int bound = RecoverWaitSeconds();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(bound);
    FormWaitForSetup::Stop stopped = FormWaitForSetup::Stop::None;
    bool offered = false;  // the wait window, once recover said that it waits
    while (!run->Ended()) {
        if (std::string waitedFor = WaitedPrefix(run->Said()); !offered && !waitedFor.empty()) {
            offered = true;
            FormWaitForSetup wait(*run, waitedFor, end);
            if (!wait.Create(nullptr)) continue;
            stopped = wait.StoppedBy();
            if (wait.GetResult() == FormWaitForSetup::RecoverEnded) break;
            // Asked to stop, it neither ended nor said that it holds the prefix.
            run->Stop();
            run->CopyErrors(STDERR_FILENO);
            ShowError(nullptr, WithWords("recover did not end within " + std::to_string(TermGraceSeconds) +
                                             " seconds of being asked to stop its wait for another setup and was "
                                             "stopped; the next setup sets right what it was doing",
                                         Outcome(run->Said())));
            return;
        }
        if (std::chrono::steady_clock::now() >= end && !HoldsPrefix(run->Said())) {
            run->Stop();
            run->CopyErrors(STDERR_FILENO);
            ShowError(nullptr, WithWords("recover did not end within " + std::to_string(bound) +
                                             " seconds and was stopped; the next setup sets right what it was doing",
                                         run->Said()));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run->CopyErrors(STDERR_FILENO);
    // A wait ended as asked: recover took the TERM before it held the prefix
    // and changed nothing (it says so).
    if (stopped != FormWaitForSetup::Stop::None && run->EndedBySignal(SIGTERM)) {
        if (stopped == FormWaitForSetup::Stop::Bound)
            ShowError(nullptr, WithWords("recover waited " + std::to_string(bound) +
                                             " seconds for another setup to end and was stopped",
                                         Outcome(run->Said())));
        return;
    }
    TellEnd(nullptr, *run);
}

bool Form1::Create(WWindow* parent)
{
    RecoverInterruptedSetup();
    // The choices decide the table: a frame for each accepted entry.
    Count = ScanSelections(wlib::GetProgramFolder().str(), Selections,
                           [](const std::string& text) { ShowError(nullptr, text); });
    Table = {
        {101, WKind::Picture, "Background", "", 0, 0, 427, 255},
        {102, WKind::Picture, "Description", "", 0, 255, 427, 23, WCS_CENTER, 0, 0, DescriptionFont},
    };
    FrameNames.clear();
    for (int i = 0; i < Count; ++i) FrameNames.push_back("frame_" + std::to_string(i + 1));
    for (int i = 0; i < Count; ++i)
        Table.push_back({FirstFrameId + i, WKind::Picture, FrameNames[i].c_str(), "", 0, 0, 0, 0, 0, 0, 0, SelFont});
    Spec.controls = Table;
    return WForm::Create(parent);
}

void Form1::BindEvents()
{
    CreateEvent.Bind(this, &Form1::OnCreate);
    CloseEvent.Bind(this, &Form1::OnClose);
    DestroyEvent.Bind(this, &Form1::OnDestroy);
    Background->PaintEvent.Bind(this, &Form1::OnPicturePaint);
    Background->MouseMoveEvent.Bind(this, &Form1::OnPictureMouseMove);
    Background->ClickEvent.Bind(this, &Form1::OnPictureClick);
    Background->UserEvent.Bind(this, &Form1::OnPictureUser);
    Description->PaintEvent.Bind(this, &Form1::OnDescriptionPaint);
    for (int i = 0; i < Count; ++i) {
        auto* frame = static_cast<WPictureBox*>(GetControl(FirstFrameId + i));
        Selections[i].Frame = frame;
        frame->PaintEvent.Bind(this, &Form1::OnFramePaint);
        // The choices are drawn on the picture: the pointer over them is the
        // pointer over the picture.
        frame->MouseMoveEvent.Bind(
            [this, frame](WObject*, WMouseEventData* d) {
                WRect r = frame->GetRectangle();
                MouseAt(r.x + d->X, r.y + d->Y);
                return true;
            },
            this);
        frame->ClickEvent.Bind(this, &Form1::OnPictureClick);
    }
}

// The font of the choices: SelFont, or, where a choice's text in either
// language is wider than its frame, the largest smaller size of SelFont's
// face at which every one fits, so that no text is cut and all stay alike.
std::string Form1::ChoiceFontFor(int width) const
{
    // A few pixels to spare: a glyph's soft edge never touches the frame's.
    constexpr int Spare = 4, SmallestSize = 6;
    const std::string spec = SelFont;
    const size_t dot = spec.find('.');
    const int size = std::atoi(spec.c_str());
    if (dot == std::string::npos || size <= SmallestSize) return spec;
    const std::string face = spec.substr(dot);
    WBitmap probe(1, 1);
    WCanvas c(probe);
    for (int s = size; s > SmallestSize; --s) {
        std::string font = std::to_string(s) + face;
        c.SetFont(font.c_str());
        bool fits = true;
        for (int i = 0; i < Count && fits; ++i)
            for (const LanguageRecord* r : {&Selections[i].German, &Selections[i].English})
                if (c.TextWidth(r->Selection) > width - Spare) fits = false;
        if (fits) return font;
    }
    return std::to_string(SmallestSize) + face;
}

int Form1::SelFontHeight() const
{
    WBitmap probe(1, 1);
    WCanvas c(probe);
    c.SetFont(SelFont);
    return c.TextHeight();
}

bool Form1::OnCreate(WObject*, WEventData*)
{
    WRect client = GetClientRectangle();
    int w = client.w;
    // The bar on the picture, its right edge 20 pixels from the form's.
    int barX = w / 2 - 30, barY = 25, barW = (w - 20) - (w / 2 - 30), barH = 30;
    ButtonBar = std::make_unique<FormButtonBar>();
    if (!ButtonBar->Create(Background)) return true;
    ButtonBar->Move(barX, barY, barW, barH);
    int h = SelFontHeight();
    int y = barY + 60;
    for (int i = 0; i < Count; ++i) {
        Selections[i].Frame->Move(barX, y, barW, h);
        y += h * 3 / 2;
    }
    ChoiceFont = ChoiceFontFor(barW);
    ButtonBar->GermanClick();
    ShowLanguage();
    WRect desc = Description->GetRectangle();
    Background->Move(0, 0, w, client.h - desc.h);
    // The form's place on the screen, in dialog units of its font.
    int left = 418, top = 106;
    DialogToPixels(left, top);
    WRect outer = GetRectangle();
    Move(left, top, outer.w, outer.h);
    return false;
}

bool Form1::OnClose(WObject*, WEventData*)
{
    // Closing the main form ends the installer with 0.
    if (WApplication* app = WApplication::Get(); app && app->GetMainForm() == this) app->Quit(0);
    return false;
}

bool Form1::OnDestroy(WObject*, WEventData*)
{
    if (ButtonBar && ButtonBar->IsCreated()) ButtonBar->Destroy();
    if (RunningTimer) RunningTimer->Stop();
    // What the setups still running have said so far stays on the installer's own error output.
    for (auto& c : Running) c.Command->CopyErrors(STDERR_FILENO);
    for (int i = 0; i < Count; ++i) Selections[i].Frame = nullptr;
    return false;
}

const LanguageRecord& Form1::Current(const Selection& s) const
{
    return ButtonBar && ButtonBar->Language == 1 ? s.English : s.German;
}

void Form1::ShowLanguage()
{
    for (int i = 0; i < Count; ++i) {
        Selections[i].Frame->SetText(Current(Selections[i]).Selection);
        Selections[i].Frame->Invalidate();
    }
    Background->Invalidate();
}

bool Form1::OnPicturePaint(WObject*, WPaintEventData* d)
{
    // Qt draws the bar, the choices and the description over the picture by
    // itself, so nothing else needs marking here.
    WRect r = Background->GetClientRectangle();
    if (!Picture || Picture->GetWidth() != r.w || Picture->GetHeight() != r.h)
        Picture = std::make_unique<WBitmap>(MakeBackground(r.w, r.h));
    d->Canvas->DrawBitmap(*Picture, 0, 0);
    return true;
}

bool Form1::OnDescriptionPaint(WObject*, WPaintEventData* d)
{
    WRect r = Description->GetClientRectangle();
    d->Canvas->FillRect({0, 0, r.w, r.h}, DescriptionBack);
    d->Canvas->SetFont(DescriptionFont);
    d->Canvas->SetTextColor(HighlightColor);
    d->Canvas->DrawText({0, 0, r.w, r.h}, Description->GetText(), WDT_CENTER | WDT_VCENTER | WDT_SINGLELINE);
    return true;
}

bool Form1::OnFramePaint(WObject* source, WPaintEventData* d)
{
    for (int i = 0; i < Count; ++i) {
        WWindow* frame = Selections[i].Frame;
        if (frame != source) continue;
        WRect r = frame->GetClientRectangle();
        d->Canvas->SetFont(ChoiceFont.empty() ? SelFont : ChoiceFont.c_str());
        d->Canvas->SetTextColor(Selections[i].Highlight ? HighlightColor : WindowTextColor);
        d->Canvas->DrawText({0, 0, r.w, r.h}, Current(Selections[i]).Selection,
                            WDT_RIGHT | WDT_VCENTER | WDT_SINGLELINE);
    }
    return true;
}

bool Form1::OnPictureMouseMove(WObject*, WMouseEventData* d)
{
    MouseAt(d->X, d->Y);
    return true;
}

void Form1::MouseAt(int x, int y)
{
    int hot = -1;
    for (int i = 0; i < Count && hot < 0; ++i) {
        WRect r = Selections[i].Frame->GetRectangle();
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) hot = i;
    }
    if (hot != HotIndex) {
        if (HotIndex >= 0) {
            Selections[HotIndex].Highlight = 0;
            Selections[HotIndex].Frame->Invalidate();
        }
        HotIndex = hot;
        if (HotIndex >= 0) {
            Selections[HotIndex].Highlight = 1;
            Selections[HotIndex].Frame->Invalidate();
        }
    }
    Description->SetText(HotIndex >= 0 ? Current(Selections[HotIndex]).Description : std::string());
    Description->Invalidate();
}

bool Form1::OnPictureClick(WObject*, WEventData*)
{
    LaunchSelection();
    return true;
}

void Form1::LaunchSelection()
{
    if (HotIndex < 0 || HotIndex >= Count) return;
    const LanguageRecord& r = Current(Selections[HotIndex]);
    const std::string& dir = Selections[HotIndex].Dir;
    // A choice runs once at a time: a second start of a setup still running
    // would only queue behind the first one.
    for (RunningChoice& c : Running) {
        if (c.Index == HotIndex && !c.Command->Ended()) {
            ShowNote(this, "\"" + r.Selection + "\" is still running");
            return;
        }
    }
    // A choice that keeps the installer open is waited for, so that a setup
    // that cannot finish is shown with its reason; one that closes the
    // installer runs on its own.
    std::unique_ptr<StartedCommand> started;
    switch (LaunchCommand(dir, r.Command, r.Params, "xdg-open", r.Close ? nullptr : &started)) {
    case LaunchResult::NoDirectory: ShowError(this, "Cannot change directory to " + dir); break;
    case LaunchResult::NotStarted: ShowError(this, "Cannot execute " + r.Command); break;
    case LaunchResult::Started:
        if (r.Close) {
            Close();
        } else if (started) {
            Running.push_back({HotIndex, std::move(started)});
            if (!RunningTimer) {
                RunningTimer = std::make_unique<WTimer>();
                RunningTimer->TimerEvent.Bind([this](WObject*, WEventData*) { CheckRunning(); return true; }, this);
            }
            if (!RunningTimer->IsActive()) RunningTimer->Start(200, true);
        }
        break;
    }
}

void Form1::CheckRunning()
{
    // The ended ones leave the list before any box opens: the timer goes on
    // in the box's own loop and must not find them again.
    std::vector<std::unique_ptr<StartedCommand>> ended;
    for (auto it = Running.begin(); it != Running.end();) {
        if (it->Command->Ended()) {
            ended.push_back(std::move(it->Command));
            it = Running.erase(it);
        } else {
            ++it;
        }
    }
    if (Running.empty()) RunningTimer->Stop();
    for (auto& c : ended) {
        c->CopyErrors(STDERR_FILENO);
        TellEnd(this, *c);
    }
}

bool Form1::OnPictureUser(WObject*, WUserEventData* d)
{
    switch (d->Param) {
    case EvEnglish:
    case EvGerman: ShowLanguage(); return true;
    case EvExit: Close(); return true;
    default: return false;
    }
}
