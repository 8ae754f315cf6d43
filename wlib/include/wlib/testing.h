// Test kit: answers boxes and dialogs, records beeps and opened addresses,
// drives controls with real input events and grabs windows to images.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "wlib/bars.h"
#include "wlib/WMessageBox.h"
#include "wlib/window.h"

namespace wlib::testing {

// Makes the application once per test program (offscreen in CTest).
WApplication& App();

// Where failures of a script go (a test installs ADD_FAILURE); default stderr.
void SetFailureReporter(std::function<void(const WString&)> fn);

class DialogScript {
public:
    DialogScript();
    ~DialogScript();   // reports expected boxes that never came
    struct Expectation {
        WString Caption, TextPart;
        int AnswerValue = -1;   // -1: the default button
        std::function<void(const BoxRequest&)> Check;
        Expectation& Answer(int result) { AnswerValue = result; return *this; }
        Expectation& Inspect(std::function<void(const BoxRequest&)> fn) { Check = std::move(fn); return *this; }
    };
    Expectation& ExpectBox(const WString& caption, const WString& textPart);
    struct FileExpectation {
        WString AnswerPath;
        bool Cancelled = false;
        std::function<void(const FileRequest&)> Check;
        FileExpectation& Answer(const WString& path) { AnswerPath = path; Cancelled = false; return *this; }
        FileExpectation& Cancel() { Cancelled = true; return *this; }
        FileExpectation& Inspect(std::function<void(const FileRequest&)> fn) { Check = std::move(fn); return *this; }
    };
    FileExpectation& ExpectFile();
    // The next popup menu chooses id (0: closes it without a choice); a
    // disabled or missing item fails the test.
    void ExpectPopup(int id) { ExpectedPopups.push_back(id); }
    // A dialog of that form name runs the newest handler installed for its
    // name that is still in place. OnDialog's handler stays for the life of
    // the script; the one of Handle stays while the returned object lives,
    // so that a helper which runs a dialog installs its handler, with its
    // own locals, for that run only: a later run never meets it.
    struct HandlerEntry;
    class Handler {
    public:
        Handler() = default;
        Handler(Handler&&) noexcept = default;
        Handler& operator=(Handler&& o) noexcept;
        ~Handler();

    private:
        friend class DialogScript;
        std::weak_ptr<HandlerEntry> Entry;
    };
    void OnDialog(const WString& formName, std::function<void(WDialog&)> fn);
    [[nodiscard]] Handler Handle(const WString& formName, std::function<void(WDialog&)> fn);
    const std::vector<BoxRequest>& Boxes() const { return Seen; }
    const std::vector<WString>& OpenedUrls() const { return Urls; }
    int Beeps() const { return BeepCount; }
    void SetOpenUrlResult(bool ok) { UrlResult = ok; }

private:
    std::deque<Expectation> Expected;
    std::deque<FileExpectation> ExpectedFiles;
    std::deque<int> ExpectedPopups;
    std::vector<BoxRequest> Seen;
    std::vector<std::shared_ptr<HandlerEntry>> DialogHandlers;   // oldest first
    std::shared_ptr<HandlerEntry> Install(const WString& formName, std::function<void(WDialog&)> fn);
    std::vector<WString> Urls;
    int BeepCount = 0;
    bool UrlResult = true;
    Hooks Saved;
};

// Input through real key events to the focused widget of a window.
void Type(WWindow& w, const WString& text);
void Key(WWindow& w, const WString& keyName);   // "Enter", "Esc", "Backspace", "F1", "Ctrl+L", ...
void Paste(WTextBox& box, const WString& text);  // inserts as a paste does, past the key filter
void Pump(int ms);
// Drops files on a window at (x, y) of its widget with real drag-and-drop
// events; true when the window took the drop.
bool DropFiles(WWindow& w, const WVector<WString>& paths, int x = 5, int y = 5);
// A right click at (x, y) of the window's widget (a list: of its viewport).
void RightClick(WWindow& w, int x, int y);
// A left double click there: press, release, double click, release.
void DoubleClick(WWindow& w, int x, int y);
// The modal window now open (a real message box when no script runs):
// caption, text, icon style bits, button texts and the default button's text.
struct ModalInfo {
    bool Open = false;
    WString Caption, Text;
    unsigned Icon = 0;
    WVector<WString> Buttons;
    WString DefaultButton;
};
ModalInfo ReadActiveModal();
// The visible modeless message boxes, read as above.
WVector<ModalInfo> ReadModelessBoxes();
// Clicks the button of that text in the modeless box of that caption.
bool ClickInModelessBox(const WString& caption, const WString& button);
// Presses a key ("Enter", "Esc") in the open modal window.
bool KeyInActiveModal(const WString& keyName);
// After a test of Quit: lets the same program go on.
void ResetQuit();

class Image {
public:
    Image();
    ~Image();
    Image(Image&&) noexcept;
    int Width() const;
    int Height() const;
    WColor Pixel(int x, int y) const;
    bool SavePng(const WString& path) const;
    struct Impl;
    std::unique_ptr<Impl> P;
};
Image Grab(WWindow& w);

// A picture file (PNG) as an image; 0 x 0 when it cannot be read.
Image LoadImage(const WString& path);

}  // namespace wlib::testing
