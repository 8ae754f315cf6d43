/*
 * Lets a test drive a wlib GUI with nobody at the screen: it creates the one application object,
 * answers dialogs from a script, sends keys, mouse events and drops straight to widgets, and reads
 * back open boxes and pixels. DialogScript takes over the global hooks while it lives. The test
 * queues its expectations first and then starts the action; the hooks use them up in order, and
 * the destructor reports those left over. Mismatches go through Fail to the reporter set by the
 * test program.
 */
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QPushButton>
#include <QPixmap>
#include <QTest>
#include <QMimeData>
#include <QAbstractScrollArea>
#include <QDropEvent>
#include <QUrl>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "../gui/impl.h"
#include "wlib/testing.h"

namespace wlib::testing {
namespace {
// While this is empty, a mismatch is only printed to stderr, so a test program has to set a
// reporter for mismatches to count as failures.
std::function<void(const WString&)> Failure;
void Fail(const WString& t)
{
    if (Failure) Failure(t);
    else std::fprintf(stderr, "wlib test script: %s\n", t.c_str());
}
DialogScript* Active = nullptr;
}  // namespace

void SetFailureReporter(std::function<void(const WString&)> fn) { Failure = std::move(fn); }

WApplication& App()
{
    // Static, since Qt's application object needs argc and argv to stay valid as long as it lives.
    static int argc = 1;
    static char name[] = "wlib-test";
    static char* argv[] = {name, nullptr};
    static WApplication* app = nullptr;
    if (!app) {
        // One 1280 x 1024 screen at 96 dpi without frame margins, so that
        // geometry does not depend on the machine.
        const char* qpa = std::getenv("QT_QPA_PLATFORM");
        // Another platform chosen by the user, such as xcb, is kept. The variable must be set
        // before the application object is built, because Qt picks its platform plugin then.
        if (!qpa || std::strcmp(qpa, "offscreen") == 0) {
            std::string p = "offscreen";
            if (std::filesystem::exists(WLIB_OFFSCREEN_CONFIG)) p += std::string(":configfile=") + WLIB_OFFSCREEN_CONFIG;
            setenv("QT_QPA_PLATFORM", p.c_str(), 1);
        }
        // A private runtime folder per test program, as a desktop session has,
        // even inside one: the single-instance locks and sockets of one run
        // must not meet those of another run or of the user's own programs.
        // A program started by a test (a death test's child) shares its
        // parent's folder, which the parent removes.
        const char* inherited = std::getenv("WLIB_TEST_RUNTIME_DIR");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // The marker names the folder a test process made. Equal to XDG_RUNTIME_DIR, it was
        // inherited from a parent test and is shared; unset or different, this process makes its
        // own, so a desktop session's folder is not taken for a test's.
        if (!inherited || !runtime || std::strcmp(inherited, runtime) != 0) {
            const char* tmp = std::getenv("TMPDIR");
            // Static, because the exit handler below captures nothing and still needs the name at
            // the end of the program.
            static std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/wlib-runtime-XXXXXX";
            static pid_t owner = getpid();
            // mkdtemp writes the final name over the X characters in place, so dir holds the real
            // path from here on. If it fails, the environment stays as it was and no removal is
            // registered.
            if (mkdtemp(dir.data())) {
                setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
                setenv("WLIB_TEST_RUNTIME_DIR", dir.c_str(), 1);
                std::atexit([] {
                    if (getpid() != owner) return;   // a forked child leaves it to its parent
                    // With an error code a failed removal is ignored; an exception leaving an exit
                    // handler would terminate the program.
                    std::error_code ec;
                    std::filesystem::remove_all(dir, ec);
                });
            }
        }
        app = new WApplication(argc, argv);   // lives to the end of the program
    }
    return *app;
}

// Answers each popup menu with the next queued id. With 5 and 0 queued, the first menu gives 5 if
// it has such an item, and the second gives 0 without a search. The hook keeps the pointer to the
// queue, so it must be taken out before the queue dies, which ~DialogScript does.
static void InstallPopupHook(DialogScript* self, std::deque<int>* expected)
{
    (void)self;
    SetPopupMenuHook([expected](const WVector<PopupItem>& items) {
        if (expected->empty()) {
            Fail("unexpected popup menu");
            return 0;
        }
        int id = expected->front();
        expected->pop_front();
        if (id == 0) return 0;
        for (auto& i : items)
            if (i.Id == id) {
                // A disabled item is reported, but its id is still returned and the test runs on.
                if (!i.Enabled) Fail("popup item " + i.Text + " is disabled");
                return id;
            }
        Fail(WString::Sprintf("popup menu has no item %d", id));
        return 0;
    });
}

// One registration of a dialog handler. Removed only marks it as ended; the entry itself stays in
// the list until the next Install sweeps it out.
struct DialogScript::HandlerEntry {
    WString Name;
    std::function<void(WDialog&)> Fn;
    bool Removed = false;
};

// The hooks capture this, so the script must stay where it is and outlive the actions whose
// dialogs it answers. The hooks found here are saved before they are replaced, for the destructor
// to put back.
DialogScript::DialogScript()
{
    App();
    Saved = GetHooks();
    Active = this;
    auto& h = GetHooks();
    h.MessageBox = [this](const BoxRequest& r) {
        // Recorded before any matching, so Seen holds unexpected boxes too.
        Seen.push_back(r);
        if (Expected.empty()) {
            Fail("unexpected box \"" + r.Caption + "\": " + r.Text);
            return DefaultBoxResult(r.Style);
        }
        // Copied and popped before Check runs, so that Check may queue further boxes without
        // touching the one in hand.
        Expectation e = Expected.front();
        Expected.pop_front();
        // The caption must match in full, the text only has to contain TextPart. A wrong box still
        // uses up its expectation and gets its answer.
        if (!(r.Caption == e.Caption) || r.Text.Position(e.TextPart) < 0)
            Fail("box \"" + r.Caption + "\": " + r.Text + " -- expected \"" + e.Caption + "\" with " + e.TextPart);
        if (e.Check) e.Check(r);
        // ExpectBox starts with -1, meaning no answer was chosen, and the result then follows from
        // the box's style. Any value from 0 up is returned as it is.
        return e.AnswerValue >= 0 ? e.AnswerValue : DefaultBoxResult(r.Style);
    };
    h.Dialog = [this](WDialog& d) {
        // Held while it runs: the handler may install others, or its own
        // registration may end inside it.
        std::shared_ptr<HandlerEntry> handler;
        // Searched from the newest, so a later handler for the same form hides an earlier one
        // until it ends. Unlike box expectations, handlers are not used up by a dialog.
        for (auto i = DialogHandlers.rbegin(); i != DialogHandlers.rend() && !handler; ++i)
            if (!(*i)->Removed && (*i)->Name == d.GetName()) handler = *i;
        if (handler) {
            handler->Fn(d);
            return;
        }
        Fail("unexpected dialog " + d.GetName());
        // Nobody will operate this dialog, so it is ended here instead of being left to wait for
        // input.
        d.EndDialog(0);
    };
    h.OpenUrl = [this](const WString& url) {
        Urls.push_back(url);
        return UrlResult;
    };
    h.Beep = [this](BeepKind) { ++BeepCount; };
    InstallPopupHook(this, &ExpectedPopups);
    SetFileDialogHook([this](const FileRequest& r, WString& path) {
        if (ExpectedFiles.empty()) {
            Fail("unexpected file dialog \"" + r.Title + "\"");
            return false;
        }
        // Taken off the queue before Check, as with boxes. When cancelled, path is left untouched.
        FileExpectation e = ExpectedFiles.front();
        ExpectedFiles.pop_front();
        if (e.Check) e.Check(r);
        if (e.Cancelled) return false;
        path = e.AnswerPath;
        return true;
    });
}

// The caller fills in the returned entry before the dialog opens. The reference ends when the hook
// pops the entry, so it must not be kept beyond that.
DialogScript::FileExpectation& DialogScript::ExpectFile()
{
    ExpectedFiles.push_back(FileExpectation{});
    return ExpectedFiles.back();
}

// Expectations still queued are failures as well: this is where a box that never came is noticed.
// The script should therefore end only after the action under test has finished.
DialogScript::~DialogScript()
{
    for (auto& e : Expected) Fail("expected box \"" + e.Caption + "\" did not come");
    if (!ExpectedFiles.empty()) Fail("an expected file dialog did not come");
    if (!ExpectedPopups.empty()) Fail("an expected popup menu did not come");
    SetPopupMenuHook(nullptr);
    GetHooks() = Saved;
    SetFileDialogHook(nullptr);
    if (Active == this) Active = nullptr;
}

// Queues one box; boxes must come in the order of these calls. The returned entry can be given an
// answer or a Check until the box takes it.
DialogScript::Expectation& DialogScript::ExpectBox(const WString& caption, const WString& textPart)
{
    Expected.push_back(Expectation{caption, textPart, -1, nullptr});
    return Expected.back();
}

std::shared_ptr<DialogScript::HandlerEntry> DialogScript::Install(const WString& formName,
                                                                  std::function<void(WDialog&)> fn)
{
    // This can run inside a handler that installs another one. If that handler's own entry has
    // ended, it is dropped from the list here, but the shared_ptr held by the dialog hook keeps it
    // alive until it returns.
    std::erase_if(DialogHandlers, [](const auto& e) { return e->Removed; });
    auto e = std::make_shared<HandlerEntry>(HandlerEntry{formName, std::move(fn)});
    DialogHandlers.push_back(e);
    return e;
}

// No Handler is handed out, so nothing marks this entry as removed and it serves until the script
// ends.
void DialogScript::OnDialog(const WString& formName, std::function<void(WDialog&)> fn)
{
    Install(formName, std::move(fn));
}

// The registration lasts as long as the returned Handler. A caller that drops the result ends it
// at once, before a dialog can open.
DialogScript::Handler DialogScript::Handle(const WString& formName, std::function<void(WDialog&)> fn)
{
    Handler h;
    h.Entry = Install(formName, std::move(fn));
    return h;
}

DialogScript::Handler::~Handler()
{
    // Entry is a weak reference: if the script has gone first, lock gives null and there is
    // nothing to mark.
    if (auto e = Entry.lock()) e->Removed = true;
}

DialogScript::Handler& DialogScript::Handler::operator=(Handler&& o) noexcept
{
    if (this != &o) {
        // The registration held so far ends before the other is taken over. The check above keeps
        // a self-assignment from ending its own.
        if (auto e = Entry.lock()) e->Removed = true;
        Entry = std::move(o.Entry);
        o.Entry.reset();
    }
    return *this;
}

// Keys for a top-level window go to its focus child, as from a real keyboard; a control named
// directly gets them itself. Null when the window has no widget, and the callers then do nothing.
static QWidget* Target(WWindow& w)
{
    QWidget* q = w.GetImpl()->W;
    if (!q) return nullptr;
    if (q->isWindow() && q->focusWidget()) return q->focusWidget();
    return q;
}

void Type(WWindow& w, const WString& text)
{
    QWidget* t = Target(w);
    if (t) QTest::keyClicks(t, ToQt(text));
}

void Key(WWindow& w, const WString& name)
{
    QWidget* t = Target(w);
    if (!t) return;
    // These names come before Qt's parser, which reads "Enter" as the keypad key and not as
    // Return.
    static const struct { const char* n; Qt::Key k; } keys[] = {
        {"Enter", Qt::Key_Return}, {"Esc", Qt::Key_Escape}, {"Backspace", Qt::Key_Backspace},
        {"Tab", Qt::Key_Tab}, {"F1", Qt::Key_F1}, {"Delete", Qt::Key_Delete}, {"Left", Qt::Key_Left},
        {"Right", Qt::Key_Right}, {"Up", Qt::Key_Up}, {"Down", Qt::Key_Down}};
    for (auto& k : keys)
        if (name == k.n) {
            QTest::keyClick(t, k.k);
            return;
        }
    // Combinations as "Ctrl+L", "Ctrl+Shift+L", "F6".
    QKeySequence seq = QKeySequence::fromString(ToQt(name));
    // Exactly one combination is accepted: "Ctrl+L" gives the key L with the Control modifier,
    // while "Ctrl+K, Ctrl+L" parses to two and is reported as unknown.
    if (seq.count() == 1 && seq[0].key() != Qt::Key_unknown) {
        QTest::keyClick(t, seq[0].key(), seq[0].keyboardModifiers());
        return;
    }
    Fail("unknown key " + name);
}

void Paste(WTextBox& box, const WString& text)
{
    // Replaces the selection or inserts at the cursor in one step, without using the clipboard. A
    // box whose widget is not a QLineEdit is left unchanged.
    if (auto* e = qobject_cast<QLineEdit*>(box.GetImpl()->W)) e->insert(ToQt(text));
}

void Pump(int ms)
{
    // The test stands for the program's main loop here, so this is no nested wait.
    QElapsedTimer t;
    t.start();
    // The body runs before the time is checked, so Pump(0) still handles the events already
    // waiting. The short sleep keeps the loop from taking a whole processor.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1);
    } while (t.elapsed() < ms);
}

void ResetQuit()
{
    ResetQuitFlag();
    // A quit asked for while no loop of the application ran stays pending in
    // Qt until its main loop has run: every modal loop after it would end at
    // once. A main loop that ends at once clears it.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Where the mouse of a window arrives: a list's viewport, else the widget.
static QWidget* MouseTarget(WWindow& w)
{
    QWidget* q = w.GetImpl()->W;
    // A list view in an icon mode shows its icon view over the details.
    if (q)
        if (auto* icons = q->findChild<QAbstractScrollArea*>("wlib_iconview"); icons && icons->isVisible()) q = icons;
    // A scroll area takes its mouse events on the viewport, so the x and y of the mouse helpers
    // count from the viewport's corner, not from the frame.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(q)) return area->viewport();
    return q;
}

void RightClick(WWindow& w, int x, int y)
{
    if (QWidget* q = MouseTarget(w)) QTest::mouseClick(q, Qt::RightButton, Qt::NoModifier, QPoint(x, y));
}

void DoubleClick(WWindow& w, int x, int y)
{
    QWidget* q = MouseTarget(w);
    if (!q) return;
    QPoint at(x, y);
    QTest::mouseClick(q, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(q, Qt::LeftButton, Qt::NoModifier, at);   // the second press comes as the double click
    QTest::mouseRelease(q, Qt::LeftButton, Qt::NoModifier, at);
}

bool DropFiles(WWindow& w, const WVector<WString>& paths, int x, int y)
{
    QWidget* q = MouseTarget(w);
    if (!q) return false;
    // The events only point to this data. It may live on the stack because sendEvent returns after
    // the widget has handled them.
    QMimeData data;
    QList<QUrl> urls;
    for (const WString& p : paths) urls << QUrl::fromLocalFile(ToQt(p));
    data.setUrls(urls);
    QPoint at(x, y);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(q, &enter);
    // A widget that refuses the drag never sees the drop. False therefore means no widget, a
    // refused drag or a refused drop.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(q, &drop);
    return drop.isAccepted();
}

namespace {
// Describes a window as plain values. Null gives an untouched ModalInfo, so a test can ask about a
// modal window that is not there.
ModalInfo ReadWindow(QWidget* w)
{
    ModalInfo m;
    if (!w) return m;
    m.Open = true;
    m.Caption = FromQt(w->windowTitle());
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        m.Text = FromQt(box->text());
        switch (box->icon()) {
        case QMessageBox::Critical: m.Icon = WMB_ICONERROR; break;
        case QMessageBox::Question: m.Icon = WMB_ICONQUESTION; break;
        case QMessageBox::Warning: m.Icon = WMB_ICONEXCLAMATION; break;
        case QMessageBox::Information: m.Icon = WMB_ICONINFORMATION; break;
        default: break;
        }
        // In the order they are shown.
        QList<QAbstractButton*> buttons = box->buttons();
        // The box's list need not follow the layout, so the screen position decides: buttons at x
        // 300, 120 and 210 are listed as 120, 210, 300.
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
        });
        for (QAbstractButton* b : buttons) m.Buttons.push_back(FromQt(b->text()));
        if (box->defaultButton()) m.DefaultButton = FromQt(box->defaultButton()->text());
    } else {
        // Other dialogs (a file dialog, say): their visible push buttons.
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            // findChildren also reaches hidden parts of a dialog, whose buttons a user could not
            // press.
            if (!b->isVisible()) continue;
            m.Buttons.push_back(FromQt(b->text()));
            if (b->isDefault()) m.DefaultButton = FromQt(b->text());
        }
    }
    return m;
}

// A closed box can exist until it is deleted, hence the test for visibility as well as for
// modality.
std::vector<QMessageBox*> ModelessBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && !b->isModal() &&
                                                      b->windowModality() == Qt::NonModal)
            boxes.push_back(b);
    return boxes;
}
}  // namespace

// Of use from code that runs inside the modal loop, such as a timer; with no modal window the
// result has Open unset.
ModalInfo ReadActiveModal() { return ReadWindow(QApplication::activeModalWidget()); }

WVector<ModalInfo> ReadModelessBoxes()
{
    WVector<ModalInfo> all;
    for (QMessageBox* b : ModelessBoxes()) all.push_back(ReadWindow(b));
    return all;
}

// Both texts must match in full. If a box has the caption but not the button, the search goes on
// to the next box.
bool ClickInModelessBox(const WString& caption, const WString& button)
{
    for (QMessageBox* b : ModelessBoxes()) {
        if (FromQt(b->windowTitle()) != caption) continue;
        for (QAbstractButton* x : b->buttons())
            if (FromQt(x->text()) == button) {
                // The click may close the box and delete it, so the loops are left right after it.
                QTest::mouseClick(x, Qt::LeftButton);
                return true;
            }
    }
    return false;
}

// Sends Escape for "Esc" and Return for every other name. False only when no modal window is open.
bool KeyInActiveModal(const WString& keyName)
{
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return false;
    Qt::Key k = keyName == "Esc" ? Qt::Key_Escape : Qt::Key_Return;
    QWidget* target = w->focusWidget() ? w->focusWidget() : w;
    QTest::keyClick(target, k);
    return true;
}

struct Image::Impl {
    QImage I;
};
Image::Image() : P(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, since unique_ptr cannot delete an incomplete type.
Image::~Image() = default;
// The source is left without its Impl, so its size and pixels must not be read afterwards.
Image::Image(Image&&) noexcept = default;
int Image::Width() const { return P->I.width(); }
int Image::Height() const { return P->I.height(); }
WColor Image::Pixel(int x, int y) const
{
    // QImage::pixel needs a position inside the image: with a width of 10, x may be 0 to 9.
    // Anything else gives 0, as does every position of an empty image.
    if (x < 0 || y < 0 || x >= P->I.width() || y >= P->I.height()) return 0;
    return FromQColor(QColor(P->I.pixel(x, y)));
}
bool Image::SavePng(const WString& path) const { return P->I.save(ToQt(path), "PNG"); }

Image Grab(WWindow& w)
{
    Image img;
    // grab paints the widget into a pixmap, so the window need not be visible. Without a widget
    // the image stays 0 x 0.
    if (QWidget* q = w.GetImpl()->W) img.P->I = q->grab().toImage();
    return img;
}

// A picture file (PNG) as an image; an empty image (0 x 0) when it cannot be read.
Image LoadImage(const WString& path)
{
    Image img;
    if (!img.P->I.load(QString::fromStdString(path.str())))
        img.P->I = QImage();
    return img;
}

}  // namespace wlib::testing

// fontconfig keeps its caches to the end of the program; that is no leak of ours.
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer finds this function by its exact C name and leaves out leaks whose call stack
// matches the pattern. In a build without it nothing calls the function.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
