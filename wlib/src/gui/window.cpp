/*
 * Gives Qt widgets the behaviour of Win32 windows, controls, forms and dialogs. A W object owns
 * the logic and a QWidget does the drawing; the two are tied by a numeric handle, which event
 * filters, signal handlers and posted calls look up again each time, so that a W object that has
 * gone is simply not found. BuildFromSpec turns a table of control rows into widgets: it registers
 * each object first, then creates its widget, and binds events last. Closes and deletes that
 * arrive while a wait or a handler is running are kept in two shared lists and carried out later
 * by a posted Flush. Widget work belongs to the GUI thread, and many methods check this before
 * they touch one.
 */
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QComboBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <QMenuBar>
#include <QToolBar>
#include <QFontMetrics>
#include <QDropEvent>
#include <QAbstractScrollArea>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QUrl>

#include "impl.h"
#include "wlib/WGrid.h"
#include "wlib/bars.h"
#include "wlib/canvas.h"
#include "wlib/WMessageBox.h"
#include "wlib/thread.h"

namespace wlib {
namespace {

// The local files of a drop whose names match the window's patterns.
std::vector<WString> DroppedFiles(WWindow* w, const QMimeData* m)
{
    std::vector<WString> files;
    // A drag of plain text or of web links ends up with an empty list, which callers treat as
    // nothing to drop.
    if (!m || !m->hasUrls()) return files;
    QStringList patterns = ToQt(w->DropPatterns).split(';', Qt::SkipEmptyParts);
    for (const QUrl& u : m->urls()) {
        if (!u.isLocalFile()) continue;
        QString path = u.toLocalFile();
        QString name = QFileInfo(path).fileName();
        // With no patterns every local file passes. With "*.txt; *.csv" the split gives two
        // patterns, the blank is trimmed, and a name has to match one of them as a whole, in
        // either case.
        bool ok = patterns.isEmpty();
        for (const QString& p : patterns) {
            QRegularExpression re(QRegularExpression::wildcardToRegularExpression(p.trimmed()),
                                  QRegularExpression::CaseInsensitiveOption);
            if (re.match(name).hasMatch()) ok = true;
        }
        if (ok) files.push_back(FromQt(path));
    }
    return files;
}

// Keys, focus loss, help and close of every W widget reach the W object here.
class WindowFilter : public QObject {
public:
    // Keeps the handle and not a pointer, because the widget can outlive its W object: Destroy and
    // the destructor only schedule the widget's deletion. As a child of the widget, the filter is
    // freed with it.
    explicit WindowFilter(WWindowHandle h, QObject* parent) : QObject(parent), H(h) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o != parent()) {
            // A list's mouse and drops arrive at its viewport.
            auto* area = qobject_cast<QAbstractScrollArea*>(parent());
            // The filter also sits on the viewport of a scroll area. Only its mouse and drop
            // events go on; letting through its resize or focus events as well would raise the
            // same W event twice.
            if (!area || o != area->viewport()) return false;
            switch (e->type()) {
            case QEvent::MouseButtonPress: case QEvent::MouseButtonRelease: case QEvent::MouseButtonDblClick:
            case QEvent::DragEnter: case QEvent::DragMove: case QEvent::Drop: break;
            default: return false;
            }
        }
        WWindow* w = WWindow::FromHandle(H);
        // Once the window is unregistered, late events of its widget go straight on to Qt.
        if (!w) return false;
        wlib::HandlerScope running(w);
        switch (e->type()) {
        case QEvent::KeyPress: {
            auto* k = static_cast<QKeyEvent*>(e);
            WKeyEventData kd;
            kd.Key = VirtualKey(k->key());
            kd.Shift = k->modifiers() & Qt::ShiftModifier;
            kd.Ctrl = k->modifiers() & Qt::ControlModifier;
            kd.Alt = k->modifiers() & Qt::AltModifier;
            kd.Repeat = k->isAutoRepeat();
            // One key press is offered in a fixed order: KeyDownEvent, then HelpEvent for key 112
            // if it has a handler, then CharacterPressEvent. A handler that returns true ends the
            // chain and the widget never sees the key. A key without a virtual code skips the
            // first step but may still give a character.
            if (kd.Key && w->KeyDownEvent.Fire(w, &kd)) return true;
            if (kd.Key == 112 && w->HelpEvent.IsBound()) {
                WEventData d;
                w->HelpEvent.Fire(w, &d);
                return true;
            }
            int c = CharacterCode(k->key(), k->modifiers(), k->text());
            if (c) {
                WCharacterPressEventData cd(c);
                if (w->CharacterPressEvent.Fire(w, &cd)) return true;
            }
            return false;
        }
        case QEvent::FocusOut: {
            WEventData d;
            w->LostFocusEvent.Fire(w, &d);
            // The result of the handler is ignored here, as it is for the move, resize, show and
            // activate events: these only report, and Qt must still do its own work for them.
            return false;
        }
        case QEvent::Move: {
            WEventData d;
            w->MoveEvent.Fire(w, &d);
            return false;
        }
        case QEvent::Resize: {
            // Qt delivers the resize to filters before the form lays out its
            // own client area: settle that first, so that every handler sees
            // the client rectangle and bars of the new size.
            if (o == parent()) SettleClientArea(static_cast<QWidget*>(o));
            WEventData d;
            w->ResizeEvent.Fire(w, &d);
            return false;
        }
        case QEvent::Show: {
            WEventData d;
            w->ShowEvent.Fire(w, &d);
            return false;
        }
        case QEvent::WindowActivate: {
            WEventData d;
            w->ActivateEvent.Fire(w, &d);
            return false;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(e);
            WEventSlot<WMouseEventData>* slot = nullptr;
            // A right press or right double click leaves the slot null and goes to Qt. For a left
            // double click Qt sends press, release, double click, release, so handlers see Down,
            // Up, Double, Up.
            if (m->button() == Qt::RightButton && e->type() == QEvent::MouseButtonRelease) slot = &w->RightButtonUpEvent;
            if (m->button() == Qt::LeftButton)
                slot = e->type() == QEvent::MouseButtonPress     ? &w->LeftButtonDownEvent
                       : e->type() == QEvent::MouseButtonRelease ? &w->LeftButtonUpEvent
                                                                 : &w->LeftButtonDoubleEvent;
            // Without a bound handler the widget keeps its normal mouse behaviour.
            if (!slot || !slot->IsBound()) return false;
            WMouseEventData d;
            d.X = static_cast<int>(m->position().x());
            d.Y = static_cast<int>(m->position().y());
            return slot->Fire(w, &d);
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Qt's drag enter and drag move events derive from QDropEvent, so one cast serves
            // both.
            auto* de = static_cast<QDropEvent*>(e);
            // A window that did not ask for files leaves the drag to the widget, whose own drop
            // handling, such as that of a text box, goes on working.
            if (!w->AcceptsDrops) return false;
            if (!DroppedFiles(w, de->mimeData()).empty()) de->acceptProposedAction();
            else de->ignore();
            // Stops the event even when the files were refused, so that the widget does not take
            // the drag in its own way.
            return true;
        }
        case QEvent::Drop: {
            auto* de = static_cast<QDropEvent*>(e);
            if (!w->AcceptsDrops) return false;
            WDropFileEventData d;
            d.Files = DroppedFiles(w, de->mimeData());
            // The list is worked out again at the drop itself, so DropFileEvent always carries at
            // least one matching file.
            if (d.Files.empty()) {
                de->ignore();
                return true;
            }
            d.X = static_cast<int>(de->position().x());
            d.Y = static_cast<int>(de->position().y());
            de->acceptProposedAction();
            w->DropFileEvent.Fire(w, &d);
            return true;
        }
        case QEvent::Close: {
            auto* widget = static_cast<QWidget*>(o);
            // While a wait is running, closing an ordinary top-level window would destroy it under
            // the code that waits. The close is refused and noted, and Flush calls Close again
            // when no wait is left. Dialogs and modal windows are let through, since their own
            // loop may be the wait.
            if (GetWaitDepth() > 0 && widget->isWindow() && !qobject_cast<QDialog*>(widget) &&
                !widget->isModal()) {
                // Must be read before HoldClose, which adds the handle to the list. Three clicks
                // on the close box during one wait thus give one entry and one CloseHeldEvent.
                const bool first = !IsCloseHeld(H);
                HoldClose(H);
                e->ignore();
                if (first) {
                    WEventData d;
                    w->CloseHeldEvent.Fire(w, &d);
                }
                return true;
            }
            WEventData d;
            // A CloseEvent handler that returns true vetoes the close.
            if (w->CloseEvent.Fire(w, &d)) {
                e->ignore();
                return true;
            }
            // A plain top-level form is destroyed once closed, as a Win32
            // window is; dialogs end their modal loop instead.
            if (!qobject_cast<QDialog*>(static_cast<QWidget*>(o)) && static_cast<QWidget*>(o)->isWindow()) {
                // The destruction is posted so that Qt can finish this close event with the widget
                // intact. The copied handle makes the call do nothing if the window has gone by
                // then.
                WWindowHandle h = H;
                PostToGuiThread([h] {
                    if (WWindow* win = WWindow::FromHandle(h)) win->Destroy();
                });
            }
            return false;
        }
        default:
            return false;
        }
    }
    WWindowHandle H;
};
}  // namespace

// The window must be registered before this call, since the filter keeps a copy of the handle. A
// scroll area needs the filter on its viewport too, because Qt sends mouse and drop events there
// and not to the area itself.
void InstallWindowFilter(QWidget* w, WWindowHandle h)
{
    auto* f = new WindowFilter(h, w);
    w->installEventFilter(f);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) area->viewport()->installEventFilter(f);
}

namespace {
// Windows whose close was refused during a wait, each listed once. Handles are kept, because such
// a window may be destroyed before the wait ends.
std::vector<WWindowHandle> HeldCloses;
// Windows to delete at the next Flush, each listed once. These are plain pointers, so the
// destructor of WWindow has to take itself off the list.
std::vector<WWindow*> PendingDeletes;
// True while a Flush is posted and has not started, so that many requests share one posted call.
bool FlushPosted = false;

void PostFlush();

// Carries out the held closes first and the deletes after them, so a window that is queued for
// deletion by its own close handler can go in the same round.
void Flush()
{
    // Cleared first, so that work added while this function runs can post the next round.
    FlushPosted = false;
    if (GetWaitDepth() > 0) return;   // the end of the outermost wait posts again
    // Works on a moved copy because Close can run handlers that wait again and hold new closes;
    // growing the list inside the loop below would invalidate its iterators. With the list
    // emptied, a held window also counts as not held again.
    auto closes = std::move(HeldCloses);
    HeldCloses.clear();
    for (WWindowHandle h : closes)
        if (WWindow* w = WWindow::FromHandle(h)) w->Close();
    // A window whose handler is still running (one that pumped) waits for
    // the next round.
    std::vector<WWindow*> later;
    // Takes one entry from the back at a time and looks at the list afresh each round, since a
    // destructor may remove other entries or queue new ones.
    while (!PendingDeletes.empty()) {
        WWindow* w = PendingDeletes.back();
        PendingDeletes.pop_back();
        if (w->HandlersRunning > 0) later.push_back(w);
        else delete w;   // its destructor would also take it off the list
    }
    if (!later.empty()) {
        // Windows still busy go back only after the loop has ended; put back inside it, they would
        // be popped again at once and the loop would never finish.
        PendingDeletes.insert(PendingDeletes.end(), later.begin(), later.end());
        PostFlush();
    }
}

void PostFlush()
{
    // Nothing is posted once the application is quitting; DeletePendingWindows deals with what is
    // left in the list.
    if (FlushPosted || (WApplication::Get() && WApplication::Get()->IsQuitting())) return;
    FlushPosted = true;
    PostToGuiThread(Flush);
}
}  // namespace

bool IsCloseHeld(WWindowHandle h) { return std::find(HeldCloses.begin(), HeldCloses.end(), h) != HeldCloses.end(); }

void HoldClose(WWindowHandle h)
{
    for (WWindowHandle x : HeldCloses)
        if (x == h) return;
    HeldCloses.push_back(h);
}

// Called when waiting is over, to bring back the closes and deletes that were held meanwhile.
// Flush checks the wait depth again itself, so a call that comes too early does no harm to a wait
// still running.
void WaitsDone() { PostFlush(); }

// Called by the destructor: a queued window that is deleted directly would otherwise be deleted a
// second time by Flush.
void ForgetPendingDelete(WWindow* w)
{
    PendingDeletes.erase(std::remove(PendingDeletes.begin(), PendingDeletes.end(), w), PendingDeletes.end());
}

// Queueing a window twice must not delete it twice, so a repeated call is ignored. During a wait
// the window is only listed; WaitsDone then posts the Flush.
void QueueDelete(WWindow* w)
{
    for (WWindow* x : PendingDeletes)
        if (x == w) return;
    PendingDeletes.push_back(w);
    if (GetWaitDepth() == 0) PostFlush();
}

// The last clean-up at quit, when PostFlush no longer posts. Closes still held are dropped, since
// closing windows one by one has no point any more.
void DeletePendingWindows()
{
    // A window queued just before the quit (a page docked while the main
    // form closes) would otherwise never be deleted.
    HeldCloses.clear();
    std::vector<WWindow*> running;
    while (!PendingDeletes.empty()) {
        WWindow* w = PendingDeletes.back();
        PendingDeletes.pop_back();
        // A window inside one of its handlers cannot be deleted, because its destructor would call
        // Fatal. It is set aside and goes back on the list after the loop.
        if (w->HandlersRunning > 0) running.push_back(w);
        else delete w;
    }
    PendingDeletes = std::move(running);
}

}  // namespace wlib

using wlib::FromQt;
using wlib::ToQt;

// Used in the message for a mismatched Attach. There is no default case, so a compiler with that
// warning on can point out a new kind that lacks a name; "?" answers for values outside the enum.
const char* WKindName(WKind k)
{
    switch (k) {
    case WKind::Label: return "Label";
    case WKind::PushButton: return "PushButton";
    case WKind::TextBox: return "TextBox";
    case WKind::RichText: return "RichText";
    case WKind::CheckBox: return "CheckBox";
    case WKind::OptionButton: return "OptionButton";
    case WKind::GroupBox: return "GroupBox";
    case WKind::TabControl: return "TabControl";
    case WKind::ListView: return "ListView";
    case WKind::ComboBox: return "ComboBox";
    case WKind::DropDownList: return "DropDownList";
    case WKind::ListBox: return "ListBox";
    case WKind::ProgressBar: return "ProgressBar";
    case WKind::Picture: return "Picture";
    case WKind::PictureButton: return "PictureButton";
    case WKind::Grid: return "Grid";
    }
    return "?";
}

// Qt widgets may be used from the GUI thread only. A call from elsewhere is stopped at once with
// the name of the method, where Qt itself might fail much later and far from the cause.
static void CheckGui(const char* what)
{
    if (!wlib::IsGuiThread()) {
        std::string t = std::string(what) + " called off the GUI thread";
        wlib::Fatal(t.c_str());
    }
}

WWindow::WWindow() : Impl(std::make_unique<WWindowImpl>()) { Impl->Owner = this; }

// Takes the object off every list before it lets go of the widget: first the pending deletes, then
// the handle table, so that events caused by hide() no longer find this object. The widget is
// deleted later because Qt may still be delivering an event to it. Unlike Destroy, this raises no
// DestroyEvent.
WWindow::~WWindow()
{
    // Its handler would go on with a freed object.
    if (HandlersRunning > 0) wlib::Fatal("a window was deleted inside its own handler; use DeleteLater");
    wlib::ForgetPendingDelete(this);
    if (Handle) wlib::UnregisterWindow(Handle);
    Handle = 0;
    if (Impl->W) {
        QWidget* w = Impl->W;
        Impl->W = nullptr;
        w->hide();
        w->deleteLater();
    }
}

// Keeps an existing handle, so calling it twice is harmless. Destroy sets the handle to 0, and the
// next creation then registers the object anew.
void WWindow::Register()
{
    if (!Handle) Handle = wlib::RegisterWindow(this);
}

bool WWindow::IsCreated() const { return Impl->W != nullptr; }

// Ends the widget but keeps the W object, which can be created again. A second call finds no
// widget and returns. DestroyEvent fires first, while text, geometry and handle can still be read.
void WWindow::Destroy()
{
    if (!Impl->W) return;
    CheckGui("Destroy");
    WEventData d;
    DestroyEvent.Fire(this, &d);
    QWidget* w = Impl->W;
    Impl->W = nullptr;
    // Lifts a block that Enable(false) may have set on this widget while the pointer is still
    // good.
    wlib::SetInputBlocked(w, false);
    w->hide();
    w->deleteLater();
    if (Handle) wlib::UnregisterWindow(Handle);
    Handle = 0;
}

// Gives the text as the widget holds it at this moment. A multi-line box is returned with CR LF
// line ends, as a Win32 edit control would give it. Widgets of other types answer with their
// window title, which is how forms and dialogs get here.
static QString ShownText(QWidget* w)
{
    if (auto* l = qobject_cast<QLineEdit*>(w)) return l->text();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText().replace('\n', QStringLiteral("\r\n"));
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return w->windowTitle();
}

static QString LabelText(const QString& s)
{
    // Win32 statics and buttons strip '&' and show "&&" as '&'.
    QString r;
    // "Save && E&xit" becomes "Save & Exit": the pair adds one '&' and skips its second half, the
    // single one is dropped. A lone '&' at the end is dropped too.
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            if (i + 1 < s.size() && s[i + 1] == '&') { r += '&'; ++i; }
            continue;
        }
        r += s[i];
    }
    return r;
}

WString WWindow::GetText() const
{
    if (!Impl->W) return WString();
    QString shown = ShownText(Impl->W);
    // As long as the widget still shows what SetText left there, the original bytes come back,
    // untouched by conversion. A label set to "&Name" shows "Name", yet GetText still returns
    // "&Name". After an edit by the user the shown text is converted instead.
    if (Impl->HasLast && shown == Impl->LastShown) return Impl->LastBytes;
    return FromQt(shown);
}

void WWindow::SetText(const WString& text)
{
    if (!Impl->W) return;
    CheckGui("SetText");
    QWidget* w = Impl->W;
    QString q = ToQt(text);
    if (auto* l = qobject_cast<QLineEdit*>(w)) {
        // A new text shows from its start, as a Win32 edit control shows it;
        // Qt would leave the caret, and the view, at its end.
        l->setText(q);
        l->setCursorPosition(0);
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) p->setPlainText(q.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // In a list that cannot be edited, setting the text means choosing the item with that
        // text. If there is none, findText gives -1 and no item is selected.
        if (c->isEditable()) c->setEditText(q);
        else c->setCurrentIndex(c->findText(q));
    }
    // A button's '&' marks its mnemonic and "&&" shows one '&', in Qt as in Win32.
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(q);
    else if (auto* lb = qobject_cast<QLabel*>(w)) lb->setText(LabelText(q));
    else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(LabelText(q));
    else w->setWindowTitle(q);
    Impl->HasLast = true;
    Impl->LastBytes = text;
    if (qobject_cast<QPlainTextEdit*>(w)) {
        // A multi-line box gives its lines back joined with CR LF.
        std::string joined;
        // "a\nb\r\nc" is stored as "a\r\nb\r\nc": a line feed gets a carriage return unless one
        // stands before it. This keeps the stored bytes in line with what ShownText returns for
        // the same box.
        for (char c : text.str()) {
            if (c == '\n' && (joined.empty() || joined.back() != '\r')) joined += '\r';
            joined += c;
        }
        Impl->LastBytes = WString(joined);
    }
    // Read back from the widget and not taken from q, because the two can differ, as when a label
    // drops its '&'. GetText compares against this value.
    Impl->LastShown = ShownText(w);
}

void WWindow::SetName(const WString& n)
{
    Name = n;
    if (Impl->W) Impl->W->setObjectName(ToQt(n));
}

void WWindow::Show(bool show)
{
    if (!Impl->W) return;
    CheckGui("Show");
    Impl->W->setVisible(show);
}

bool WWindow::GetVisible() const { return Impl->W && Impl->W->isVisible(); }

// The flag is kept even when there is no widget. A top-level window only has its input blocked,
// because setEnabled(false) on it would disable every child and draw it grey; a control is
// disabled in the usual way.
void WWindow::Enable(bool enable)
{
    OwnEnabled = enable;
    if (!Impl->W) return;
    CheckGui("Enable");
    if (Impl->W->isWindow()) wlib::SetInputBlocked(Impl->W, !enable);
    else Impl->W->setEnabled(enable);
}

// Reports the window's own flag and not Qt's view, in which a control also counts as disabled when
// its parent is.
bool WWindow::GetEnabled() const { return OwnEnabled; }

void WWindow::SetFocus()
{
    if (!Impl->W) return;
    CheckGui("SetFocus");
    Impl->W->setFocus(Qt::OtherFocusReason);
    if (Impl->W->window()) Impl->W->window()->setFocusProxy(nullptr);
}

bool WWindow::HasFocus() const
{
    if (!Impl->W) return false;
    // Asks which widget holds the focus within its own window, so the answer can be true while
    // another window is active.
    QWidget* f = Impl->W->window() ? Impl->W->window()->focusWidget() : nullptr;
    return f == Impl->W;
}

void WWindow::Move(int x, int y, int w, int h)
{
    if (!Impl->W) return;
    CheckGui("Move");
    QWidget* q = Impl->W;
    if (q->isWindow()) {
        // A top-level window is placed by its outer rectangle.
        QRect f = q->frameGeometry(), g = q->geometry();
        // Turns the outer size into the client size that setGeometry expects. With a frame of 8
        // pixels at the sides and bottom and 31 on top, Move(100, 100, 400, 300) gives a client of
        // 384 by 261 at (108, 131). A fixed size has to be changed first, because setGeometry
        // stays within the minimum and maximum size.
        int cw = w - (f.width() - g.width()), ch = h - (f.height() - g.height());
        // A window the user cannot size is still sized by its program.
        if (q->minimumSize() == q->maximumSize()) q->setFixedSize(std::max(0, cw), std::max(0, ch));
        q->setGeometry(x + (g.x() - f.x()), y + (g.y() - f.y()), cw, ch);
        return;
    }
    q->setGeometry(x, y, w, h);
}

WRect WWindow::GetRectangle() const
{
    if (!Impl->W) return {};
    QRect r = Impl->W->isWindow() ? Impl->W->frameGeometry() : Impl->W->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

// The outer rectangle the window has when it is neither minimized nor maximized, in the same form
// that SetNormalRectangle takes. Qt's normalGeometry leaves out the frame, so the current margins
// are added around it.
WRect WWindow::GetNormalRectangle() const
{
    if (!Impl->W) return {};
    QWidget* w = Impl->W;
    if (!w->isWindow()) return GetRectangle();
    // For a window in its normal state the current geometry is taken directly.
    QRect n = (w->isMinimized() || w->isMaximized()) ? w->normalGeometry() : w->geometry();
    // The frame's margins around the client geometry.
    QRect f = w->frameGeometry(), g = w->geometry();
    return {n.x() - (g.x() - f.x()), n.y() - (g.y() - f.y()), n.width() + (f.width() - g.width()),
            n.height() + (f.height() - g.height())};
}

// Places the window by its outer rectangle and pulls it fully into the work area, so a position
// saved on a larger screen still leads to a visible window.
void WWindow::SetNormalRectangle(const WRect& r)
{
    if (!Impl->W) return;
    CheckGui("SetNormalRectangle");
    QWidget* w = Impl->W;
    QRect f = w->frameGeometry(), g = w->geometry();
    int left = g.x() - f.x(), top = g.y() - f.y();
    int extraW = f.width() - g.width(), extraH = f.height() - g.height();
    WRect screen = wlib::GetWorkArea();
    // The size is cut before the position is clamped; otherwise the upper bound could fall below
    // the lower one, which std::clamp does not allow. In a work area of 1920 by 1040 at (0, 0), a
    // 400 by 300 window asked for at (1800, 900) ends at (1520, 740).
    int width = std::min(r.w, screen.w), height = std::min(r.h, screen.h);
    int x = std::clamp(r.x, screen.x, screen.x + screen.w - width);
    int y = std::clamp(r.y, screen.y, screen.y + screen.h - height);
    if (w->minimumSize() == w->maximumSize()) {   // a fixed size stays
        width = f.width();
        height = f.height();
    }
    w->setGeometry(x + left, y + top, width - extraW, height - extraH);
}

bool WWindow::IsMinimized() const { return Impl->W && Impl->W->isMinimized(); }
bool WWindow::IsMaximized() const { return Impl->W && Impl->W->isMaximized(); }

namespace wlib {
// The full size of the primary screen, always with its corner at (0, 0). Without any screen a
// fixed size is returned, so that callers never work with an empty area.
WRect GetScreenSize()
{
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return {0, 0, 1280, 1024};
    return {0, 0, s->geometry().width(), s->geometry().height()};
}

// The part of the primary screen that the desktop leaves to windows. Its corner need not be (0,
// 0), for instance with a task bar at the left or top, so callers must add x and y.
WRect GetWorkArea()
{
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return {0, 0, 1280, 1024};
    QRect a = s->availableGeometry();
    return {a.x(), a.y(), a.width(), a.height()};
}
}  // namespace wlib

WRect WWindow::GetClientRectangle() const
{
    if (!Impl->W) return {};
    // With a menu bar this is the area below it. A tool bar and a status bar lie inside the client
    // widget, so their height is still included.
    QWidget* c = Impl->Client ? Impl->Client.data() : Impl->W.data();
    return {0, 0, c->width(), c->height()};
}

void WWindow::SetToolTip(const WString& tip)
{
    if (Impl->W) Impl->W->setToolTip(ToQt(tip));
}

void WWindow::SetFont(const WString& spec)
{
    if (Impl->W) Impl->W->setFont(wlib::MakeFont(spec));
}

void WWindow::Invalidate()
{
    // Only marks the widget for repainting. Qt paints when control returns to the event loop and
    // merges repeated calls into one.
    if (Impl->W) Impl->W->update();
}

// The way for a window to delete itself from its own handler, where a plain delete would end in
// Fatal.
void WWindow::DeleteLater() { wlib::QueueDelete(this); }

bool WWindow::IsTopLevel() const { return Impl->W && Impl->W->isWindow(); }

void WWindow::SetParent(WWindow* parent, int x, int y)
{
    if (!Impl->W) return;
    CheckGui("SetParent");
    QWidget* w = Impl->W;
    QSize size = w->size();
    // A parent that has no widget counts as none, and the window then becomes top-level. For a
    // form the real parent is its client widget, so the child lies below the menu bar.
    if (parent && parent->Impl->W) {
        auto* form = dynamic_cast<WForm*>(parent);
        QWidget* client = form && form->GetClientWidget() ? static_cast<QWidget*>(form->GetClientWidget())
                                                          : parent->Impl->W.data();
        w->setParent(client, Qt::Widget);
        // A child is disabled with setEnabled and not by a block, so a block left from its time as
        // a top-level window has to go.
        wlib::SetInputBlocked(w, false);
    } else {
        w->setParent(nullptr, Qt::Window);
    }
    // setParent hides the widget and forgets its place. A window is placed by
    // its outer rectangle, a child by its own.
    w->resize(size);
    w->move(x, y);
    ParentWindow = parent;
}

void WWindow::SetMinTrackSize(int w, int h)
{
    if (!Impl->W) return;
    QWidget* q = Impl->W;
    // The sizes given include the frame, while Qt's limits do not. With a frame of 16 by 39 in
    // total, 400 by 300 becomes a limit of 384 by 261. SetMaxTrackSize works the same way.
    QSize extra = q->frameGeometry().size() - q->geometry().size();
    q->setMinimumSize(std::max(0, w - extra.width()), std::max(0, h - extra.height()));
}

void WWindow::SetMaxTrackSize(int w, int h)
{
    if (!Impl->W) return;
    QWidget* q = Impl->W;
    QSize extra = q->frameGeometry().size() - q->geometry().size();
    q->setMaximumSize(std::max(0, w - extra.width()), std::max(0, h - extra.height()));
}

void WWindow::CenterInWorkArea()
{
    if (!Impl->W || !Impl->W->isWindow()) return;
    CheckGui("CenterInWorkArea");
    WRect a = wlib::GetWorkArea();
    QSize f = Impl->W->frameGeometry().size();
    // QWidget::move places a top-level window by its frame, hence the outer size. A window 1200
    // high in an area of 1040 would start at -80 and lose its title bar; the maximum below brings
    // it back to the top edge.
    int x = a.x + (a.w - f.width()) / 2, y = a.y + (a.h - f.height()) / 2;
    // Too big a window keeps its top left corner in the area.
    Impl->W->move(std::max(x, a.x), std::max(y, a.y));
}

void WWindow::BringToTop()
{
    if (Impl->W) Impl->W->raise();
}

void WWindow::SetForeground()
{
    if (!Impl->W) return;
    // Goes to the enclosing top-level window, so it can be called on a control as well.
    Impl->W->window()->raise();
    Impl->W->window()->activateWindow();
}

// Touches no widget itself and so needs no thread check; Close runs later on the GUI thread, and
// only if the handle still names a window.
void WWindow::PostClose()
{
    WWindowHandle h = Handle;
    wlib::PostToGuiThread([h] {
        if (WWindow* w = WWindow::FromHandle(h)) w->Close();
    });
}

// Call this once the widget exists: before that only the patterns and the flag are kept, and Qt is
// not told to deliver drops. The viewport of a scroll area must accept them separately, as drags
// arrive there.
void WWindow::AcceptDroppedFiles(const WString& patterns)
{
    DropPatterns = patterns;
    AcceptsDrops = true;
    if (!Impl->W) return;
    Impl->W->setAcceptDrops(true);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(Impl->W.data())) area->viewport()->setAcceptDrops(true);
}

void WWindow::Close()
{
    if (!Impl->W) return;
    CheckGui("Close");
    // Sends a close event through the filter, so a CloseEvent handler can still veto it and a
    // running wait can hold it.
    Impl->W->close();
}

bool WWindow::IsCloseHeld() const { return Handle != 0 && wlib::IsCloseHeld(Handle); }

// ---- controls -----------------------------------------------------------

static QWidget* ClientOf(WForm* form) { return static_cast<QWidget*>(form->GetClientWidget()); }

// Common part of every control: geometry from dialog units, name, font, state.
static void SetupControl(WWindow* self, WWindowImpl* impl, QWidget* w, WForm* form, const WControlSpec& s)
{
    // Rows are given in dialog units, which depend on the form's font. The same row thus takes
    // more pixels in a form with a larger font.
    int bx, by;
    form->GetBaseUnits(bx, by);
    w->setObjectName(QString::fromUtf8(s.name));
    w->setGeometry(wlib::DialogToPixelsX(s.x, bx), wlib::DialogToPixelsY(s.y, by), wlib::DialogToPixelsX(s.w, bx),
                   wlib::DialogToPixelsY(s.h, by));
    if (s.font) w->setFont(wlib::MakeFont(s.font));
    if (s.tooltip) w->setToolTip(QString::fromUtf8(s.tooltip));
    if (s.style & WCS_DISABLED) w->setEnabled(false);
    // Callers set the text only after this function, since SetText does nothing while there is no
    // widget.
    impl->W = w;
    // Installed before the widget is shown, so that its first show event already reaches the W
    // object.
    wlib::InstallWindowFilter(w, self->GetHandle());
    // The explicit hide is needed: Qt shows a child together with its parent unless the child was
    // hidden by a call of its own.
    if (!(s.style & WCS_HIDDEN)) w->show();
    else w->hide();
}

// A class that does not override this cannot stand in a control table, as BuildFromSpec stops at
// the first false.
bool WWindow::CreateFromSpec(WForm*, const WControlSpec&) { return false; }

bool WLabel::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* l = wlib::NewStaticLabel(ClientOf(form));
    // Without this Qt would guess the format, and a text with tags in it would be shown as rich
    // text.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(!(s.style & WCS_NOWRAP));
    Qt::Alignment a = Qt::AlignTop;
    // Centred wins if both the centre and the right style are set.
    a |= (s.style & WCS_CENTER) ? Qt::AlignHCenter : (s.style & WCS_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    l->setAlignment(a);
    if (s.style & WCS_SUNKEN) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    SetupControl(this, Impl.get(), l, form, s);
    SetText(s.text);
    return true;
}

int WLabel::HeightForWidth(int width) const
{
    auto* l = qobject_cast<QLabel*>(Impl->W.data());
    if (!l) return 0;
    // A wrapped label grows as it gets narrower; one without wrapping has the same height at any
    // width.
    return l->wordWrap() ? l->heightForWidth(std::max(1, width)) : l->sizeHint().height();
}

void WLabel::SetTextColor(WColor c)
{
    if (!Impl->W) return;
    QPalette p = Impl->W->palette();
    p.setColor(QPalette::WindowText, wlib::ToQColor(c));
    Impl->W->setPalette(p);
}

bool WCommandButton::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* b = wlib::NewCommandButton(ClientOf(form), s);
    // In a dialog Qt would otherwise make the button that has the focus the default one. Enter is
    // handled by WDialog::HandleEnter, which makes that choice itself.
    b->setAutoDefault(false);
    Default = s.style & WCS_DEFAULT;
    Cancel = s.style & WCS_CANCEL;
    if (Default) b->setDefault(true);
    SetupControl(this, Impl.get(), b, form, s);
    SetText(s.text);
    WWindowHandle h = Handle;
    // Qt emits released before clicked, so a pushed button is down again when ClickEvent fires,
    // and the handler can still lift it with SetPushed(false).
    QObject::connect(b, &QPushButton::released, b, [b] {
        if (b->property("wlib_pushed").toBool()) b->setDown(true);
    });
    // Looks the button up by handle on every click and does nothing if it has been destroyed. The
    // other controls connect their signals in the same way.
    QObject::connect(b, &QPushButton::clicked, [h] {
        if (auto* w = dynamic_cast<WCommandButton*>(WWindow::FromHandle(h))) {
            WEventData d;
            wlib::HandlerScope running(w);
            w->ClickEvent.Fire(w, &d);
        }
    });
    return true;
}

void WCommandButton::SetPushed(bool pushed)
{
    auto* b = qobject_cast<QPushButton*>(Impl->W);
    if (!b) return;
    b->setDown(pushed);
    // Qt lifts a down button at the next release; a pushed one stays down.
    b->setProperty("wlib_pushed", pushed);
}

bool WCommandButton::IsPushed() const
{
    auto* b = qobject_cast<QPushButton*>(Impl->W);
    // Reads the stored property and not isDown, which is also true for a moment while the user
    // holds the mouse button on it.
    return b && b->property("wlib_pushed").toBool();
}

void WCommandButton::Click()
{
    // Acts as the user could: a disabled or invisible button does not react, and a click that does
    // go through raises ClickEvent as a mouse click does.
    if (!Impl->W || !Impl->W->isEnabled() || !Impl->W->isVisible()) return;
    if (auto* b = qobject_cast<QPushButton*>(Impl->W)) b->click();
}

bool WCheckBox::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* b = new QCheckBox(ClientOf(form));
    SetupControl(this, Impl.get(), b, form, s);
    SetText(s.text);
    WWindowHandle h = Handle;
    // Qt emits clicked for the user and for click(), but not for setChecked, so SetChecked raises
    // no ClickEvent. Option buttons behave the same way.
    QObject::connect(b, &QCheckBox::clicked, [h] {
        if (auto* w = dynamic_cast<WCheckBox*>(WWindow::FromHandle(h))) {
            WEventData d;
            wlib::HandlerScope running(w);
            w->ClickEvent.Fire(w, &d);
        }
    });
    return true;
}

bool WCheckBox::GetChecked() const
{
    auto* b = qobject_cast<QCheckBox*>(Impl->W);
    return b && b->isChecked();
}

void WCheckBox::SetChecked(bool c)
{
    if (auto* b = qobject_cast<QCheckBox*>(Impl->W)) b->setChecked(c);
}

bool WOptionButton::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* b = new QRadioButton(ClientOf(form));
    b->setAutoExclusive(false);   // groups follow WCS_GROUP, see WForm
    SetupControl(this, Impl.get(), b, form, s);
    SetText(s.text);
    WWindowHandle h = Handle;
    QObject::connect(b, &QRadioButton::clicked, [h] {
        if (auto* w = dynamic_cast<WOptionButton*>(WWindow::FromHandle(h))) {
            WEventData d;
            wlib::HandlerScope running(w);
            w->ClickEvent.Fire(w, &d);
        }
    });
    return true;
}

bool WOptionButton::GetChecked() const
{
    auto* b = qobject_cast<QRadioButton*>(Impl->W);
    return b && b->isChecked();
}

void WOptionButton::SetChecked(bool c)
{
    // Checking a button clears the others in its group. Passing false to the one that is checked
    // changes nothing, because Qt keeps one choice in an exclusive group; check another button
    // instead.
    if (auto* b = qobject_cast<QRadioButton*>(Impl->W)) b->setChecked(c);
}

bool WGroupBox::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* g = new QGroupBox(ClientOf(form));
    SetupControl(this, Impl.get(), g, form, s);
    SetText(s.text);
    // A group box is its controls' sibling, never their parent: keep it below
    // them and let the mouse through.
    g->lower();
    g->setAttribute(Qt::WA_TransparentForMouseEvents);
    g->setFocusPolicy(Qt::NoFocus);
    return true;
}

// ---- single-line text box ----------------------------------------------

bool WTextBox::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    // The multi-line style picks a different widget, and on this path the password, limit and
    // alignment settings of the row are not used.
    if (s.style & WCS_MULTILINE) {
        auto* p = new QPlainTextEdit(ClientOf(form));
        p->setLineWrapMode(QPlainTextEdit::NoWrap);
        p->setReadOnly(s.style & WCS_READONLY);
        // Tab moves on to the next control instead of putting a tab character into the text.
        p->setTabChangesFocus(true);
        SetupControl(this, Impl.get(), p, form, s);
        SetText(s.text);
        // The signal is connected after SetText, so the initial text raises no ChangeEvent. A
        // later SetText that changes the text does raise one, as typing does.
        WWindowHandle h = Handle;
        QObject::connect(p, &QPlainTextEdit::textChanged, [h] {
            if (auto* w = dynamic_cast<WTextBox*>(WWindow::FromHandle(h))) {
                WEventData d;
                w->ChangeEvent.Fire(w, &d);
            }
        });
        return true;
    }
    auto* e = new QLineEdit(ClientOf(form));
    if (s.style & WCS_PASSWORD) e->setEchoMode(QLineEdit::Password);
    if (s.style & WCS_READONLY) e->setReadOnly(true);
    // Zero or less leaves Qt's own limit in place.
    if (s.limit > 0) e->setMaxLength(s.limit);
    e->setAlignment((s.style & WCS_CENTER) ? Qt::AlignHCenter : (s.style & WCS_RIGHT) ? Qt::AlignRight : Qt::AlignLeft);
    SetupControl(this, Impl.get(), e, form, s);
    SetText(s.text);
    WWindowHandle h = Handle;
    QObject::connect(e, &QLineEdit::textChanged, [h] {
        if (auto* w = dynamic_cast<WTextBox*>(WWindow::FromHandle(h))) {
            WEventData d;
            w->ChangeEvent.Fire(w, &d);
        }
    });
    return true;
}

void WTextBox::SetTextLimit(int n)
{
    // 32767 is the default length of a QLineEdit, so zero or a negative number puts the box back
    // to its initial limit. The setting applies to single-line boxes only.
    if (auto* e = qobject_cast<QLineEdit*>(Impl->W)) e->setMaxLength(n > 0 ? n : 32767);
}

int WTextBox::GetTextLimit() const
{
    auto* e = qobject_cast<QLineEdit*>(Impl->W);
    return e ? e->maxLength() : 0;
}

void WTextBox::SetReadOnly(bool ro)
{
    if (auto* e = qobject_cast<QLineEdit*>(Impl->W)) e->setReadOnly(ro);
}

void WTextBox::SetPassword(bool pw)
{
    if (auto* e = qobject_cast<QLineEdit*>(Impl->W)) e->setEchoMode(pw ? QLineEdit::Password : QLineEdit::Normal);
}

void WTextBox::SetAlignment(WAlign a)
{
    if (auto* e = qobject_cast<QLineEdit*>(Impl->W))
        e->setAlignment(a == WAlign::Center ? Qt::AlignHCenter : a == WAlign::Right ? Qt::AlignRight : Qt::AlignLeft);
}

// Byte offset in the UTF-8 form of s of character index i, and back.
static int ByteOfChar(const QString& s, int i) { return static_cast<int>(s.left(i).toUtf8().size()); }
// Adds up the UTF-8 length of each character until the offset is reached. In "aéb" the characters
// take 1, 2 and 1 bytes, so byte 3 gives index 2; byte 2, in the middle of the second character,
// gives 2 as well. Offsets past the end give the length.
static int CharOfByte(const QString& s, int b)
{
    int bytes = 0;
    for (int i = 0; i < s.size(); ++i) {
        if (bytes >= b) return i;
        bytes += static_cast<int>(QString(s[i]).toUtf8().size());
    }
    return static_cast<int>(s.size());
}

static QPlainTextEdit* MultiLine(WWindowImpl* i) { return qobject_cast<QPlainTextEdit*>(i->W); }

bool WTextBox::IsMultiLine() const { return MultiLine(Impl.get()) != nullptr; }

// Adds text at the end of a multi-line box and puts the caret at the start of what was added, so
// that the user can read on from there. It works through its own cursor and leaves the text before
// it alone. A single-line box is not changed.
void WTextBox::Append(const WString& text)
{
    QPlainTextEdit* p = MultiLine(Impl.get());
    if (!p) return;
    QTextCursor c(p->document());
    c.movePosition(QTextCursor::End);
    int start = c.position();
    c.insertText(ToQt(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    c.setPosition(start);
    p->setTextCursor(c);
}

int WTextBox::GetLineCount() const
{
    QPlainTextEdit* p = MultiLine(Impl.get());
    // Lines are not wrapped here, so one block of the Qt document is exactly one line. A
    // single-line box always counts as one line.
    return p ? p->document()->blockCount() : 1;
}

int WTextBox::LineFromChar(int index) const
{
    QPlainTextEdit* p = MultiLine(Impl.get());
    if (!p) return 0;
    // A negative index asks for the line of the caret. Other indexes are byte offsets into
    // GetText, where a line break takes two bytes but only one position in the Qt document, hence
    // the conversion.
    if (index < 0) return p->textCursor().blockNumber();
    QTextBlock b = p->document()->findBlock(wlib::BytesToQtPos(GetText().str(), index));
    // An offset beyond the text gives the last line.
    return b.isValid() ? b.blockNumber() : p->document()->blockCount() - 1;
}

WString WTextBox::GetSelectedText() const
{
    int a, b;
    GetSelection(a, b);
    // GetSelection counts in bytes of this same text, so the offsets can be used directly for
    // Substring; with nothing selected the result is empty.
    return GetText().Substring(a, b - a);
}

// The offsets are bytes, with end not included. A multi-line box has just that range removed
// through a cursor; a single-line box is rebuilt from the two remaining parts, and SetText then
// puts its caret at the start.
void WTextBox::DeleteRange(int start, int end)
{
    if (QPlainTextEdit* p = MultiLine(Impl.get())) {
        std::string t = GetText().str();
        QTextCursor c(p->document());
        c.setPosition(wlib::BytesToQtPos(t, start));
        c.setPosition(wlib::BytesToQtPos(t, end), QTextCursor::KeepAnchor);
        c.removeSelectedText();
        return;
    }
    WString t = GetText();
    SetText(t.Substring(0, start) + t.Substring(end));
}

void WTextBox::ScrollCaret()
{
    if (QPlainTextEdit* p = MultiLine(Impl.get())) p->ensureCursorVisible();
}

int WTextBox::GetFirstVisibleCharIndex() const
{
    QPlainTextEdit* p = MultiLine(Impl.get());
    if (!p) return 0;
    // Returns the start of the line at the top left corner of the view, so scrolling sideways does
    // not change the result.
    return wlib::QtPosToBytes(GetText().str(), p->cursorForPosition(QPoint(0, 0)).block().position());
}

// Offsets are bytes of the UTF-8 text, and a negative end means the end of the text:
// SetSelection(0, -1) selects everything.
void WTextBox::SetSelection(int start, int end)
{
    if (QPlainTextEdit* p = MultiLine(Impl.get())) {
        std::string t = GetText().str();
        // characterCount includes the final block end, so "abc" counts 4 and the last valid cursor
        // position is 3. Qt refuses a position beyond that, hence the two std::min calls.
        int max = p->document()->characterCount() - 1;
        QTextCursor c(p->document());
        c.setPosition(std::min(wlib::BytesToQtPos(t, start), max));
        c.setPosition(std::min(wlib::BytesToQtPos(t, end < 0 ? static_cast<int>(t.size()) : end), max),
                      QTextCursor::KeepAnchor);
        p->setTextCursor(c);
        return;
    }
    auto* e = qobject_cast<QLineEdit*>(Impl->W);
    if (!e) return;
    QString t = e->text();
    int a = CharOfByte(t, start), b = end < 0 ? static_cast<int>(t.size()) : CharOfByte(t, end);
    e->setSelection(a, b - a);
}

// Gives byte offsets in the form SetSelection takes. If nothing is selected, both are the position
// of the caret; without a widget both are 0.
void WTextBox::GetSelection(int& start, int& end) const
{
    start = end = 0;
    if (QPlainTextEdit* p = MultiLine(Impl.get())) {
        std::string t = GetText().str();
        QTextCursor c = p->textCursor();
        start = wlib::QtPosToBytes(t, c.selectionStart());
        end = wlib::QtPosToBytes(t, c.selectionEnd());
        return;
    }
    auto* e = qobject_cast<QLineEdit*>(Impl->W);
    if (!e) return;
    QString t = e->text();
    // For an empty selection QLineEdit reports -1 as its start, so the caret has to be asked for
    // separately.
    if (e->hasSelectedText()) {
        start = ByteOfChar(t, e->selectionStart());
        end = ByteOfChar(t, e->selectionEnd());
    } else {
        start = end = ByteOfChar(t, e->cursorPosition());
    }
}

// ---- forms ---------------------------------------------------------------

WForm::WForm(const WFormSpec& spec) : Spec(spec) {}

WForm::~WForm()
{
    // Controls go first; their widgets are children of the form's widget.
    Controls.clear();
    Attached.clear();
}

void* WForm::GetClientWidget() const { return Impl->Client.data(); }

WWindow* WForm::GetControl(int id) const
{
    // A control joins this list only when its widget has been created, so while a form is being
    // built only the earlier rows can be found.
    for (auto& c : Controls)
        if (c->GetId() == id) return c.get();
    return nullptr;
}

WWindow* WForm::FindControl(const WString& name) const
{
    for (auto& c : Controls)
        if (c->GetName() == name) return c.get();
    return nullptr;
}

// Lets a form supply its own object for a row of its table, and takes ownership of it.
// BuildFromSpec empties this map at its start and reads it right after CreateControls, so
// CreateControls is the place to call it. A second object for the same id replaces the first.
void WForm::AttachObject(std::unique_ptr<WWindow> obj, int id, WKind kind)
{
    const WControlSpec* row = nullptr;
    for (auto& s : Spec.controls)
        if (s.id == id) row = &s;
    if (!row) wlib::Fatal((std::string("Attach: no control ") + std::to_string(id) + " in " + Spec.name).c_str());
    // One class serves both combo kinds, so an object attached as ComboBox is accepted for a
    // DropDownList row. The reverse is refused, as is any other mismatch.
    bool comboKinds = (row->kind == WKind::DropDownList && kind == WKind::ComboBox);
    if (row->kind != kind && !comboKinds)
        wlib::Fatal((std::string("Attach: control ") + row->name + " is a " + WKindName(row->kind)).c_str());
    Attached[id] = std::move(obj);
}

void WForm::DialogToPixels(int& x, int& y, wlib::WRound r) const
{
    // Converts in place with the base units of this form's font. BuildFromSpec sets these units,
    // so the result has meaning only after it has run.
    x = wlib::DialogToPixelsX(x, BaseX, r);
    y = wlib::DialogToPixelsY(y, BaseY, r);
}

namespace wlib {
QMenuBar* BuildMenu(WMenu& menu, const WMenuSpec* spec, QWidget* window);
QWidget* BuildStatusBar(WStatusBar& sb, QWidget* client, int height, bool grip);
void LayoutStatusBar(QWidget* bar);
QToolBar* BuildToolBar(WToolBar& tb, std::span<const WToolSpec> spec, QWidget* client);
}  // namespace wlib

namespace {
// The widget of a form. Close asks the W object first (filter). With a menu
// bar the controls live in a client widget below it, as in Win32.
// A top-level window's menu bar and the client below it (forms, and dialogs
// with a menu, toolbar or status bar).
struct WindowChrome {
    virtual ~WindowChrome() = default;
    // A QPointer becomes null when Qt deletes its widget, so the layout passes over a bar that has
    // gone.
    QPointer<QWidget> MenuBar, Client, StatusBar, ToolBar;
    // Puts the menu bar across the top and gives the client the rest. If the menu needs two rows
    // of 22 pixels in a narrow window, the client starts at 44 and is 44 lower than the window.
    // Without a menu it fills the whole window.
    void LayoutChrome(QWidget* self)
    {
        int top = 0;
        if (MenuBar) {
            // A narrow window's menu bar takes more rows.
            top = MenuBar->hasHeightForWidth() ? MenuBar->heightForWidth(self->width()) : MenuBar->sizeHint().height();
            MenuBar->setGeometry(0, 0, self->width(), top);
        }
        if (Client && Client.data() != self) Client->setGeometry(0, top, self->width(), self->height() - top);
    }
};

class FormWidget : public QWidget, public WindowChrome {
public:
    using QWidget::QWidget;
    void resizeEvent(QResizeEvent*) override { LayoutChrome(this); }
};

// Holds the controls together with the tool bar at its top and the status bar at its bottom. The
// bars lie in the same coordinates as the controls, which are not moved down for them, so the
// control table has to leave room.
class ClientWidget : public QWidget {
public:
    using QWidget::QWidget;
    QPointer<QWidget> StatusBar, ToolBar;
    void resizeEvent(QResizeEvent*) override { LayoutBars(); }
    void LayoutBars()
    {
        if (ToolBar) {
            int left = ToolBar->property("wlib_left").toInt();
            // The bars keep their own height and only follow the width. A tool bar without the
            // property starts at 0, and the maximum avoids a negative width in a very narrow
            // window.
            ToolBar->setGeometry(left, 0, std::max(0, width() - left), ToolBar->height());
        }
        if (StatusBar) {
            StatusBar->setGeometry(0, height() - StatusBar->height(), width(), StatusBar->height());
            wlib::LayoutStatusBar(StatusBar);
        }
    }
};

}  // namespace

namespace wlib {
// Runs the layout that Qt would do in the widget's own resize event, only earlier. Doing it twice
// gives the same geometry. For a plain control neither cast succeeds and nothing happens.
void SettleClientArea(QWidget* w)
{
    QWidget* client = w;
    if (auto* chrome = dynamic_cast<WindowChrome*>(w)) {
        chrome->LayoutChrome(w);
        if (chrome->Client) client = chrome->Client;
    }
    // A hidden client gets its own resize event only when shown: place its
    // bars now.
    if (auto* c = dynamic_cast<ClientWidget*>(client)) c->LayoutBars();
}
}  // namespace wlib

namespace {
// Sends the keys and the closing of a QDialog to its WDialog. Left to itself, QDialog would press
// its own default button on Enter and call reject on Escape, past the events of the W object.
class DialogWidget : public QDialog, public WindowChrome {
public:
    DialogWidget(QWidget* parent, WWindowHandle h) : QDialog(parent), H(h) {}
    void resizeEvent(QResizeEvent* e) override
    {
        LayoutChrome(this);
        QDialog::resizeEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        auto* d = dynamic_cast<WDialog*>(WWindow::FromHandle(H));
        // Enter on the number pad carries the keypad modifier and has to count as plain Enter.
        // Combinations such as Ctrl+Enter go to Qt.
        if (d && (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier)) {
            if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) { d->HandleEnter(); return; }
            if (e->key() == Qt::Key_Escape) { d->HandleEscape(); return; }
        }
        QDialog::keyPressEvent(e);
    }
    // EndDialog ends through done() and not through reject(), so this is not entered a second
    // time.
    void reject() override
    {
        // The close box: Close (vetoable by the filter) has run; end with 0.
        if (auto* d = dynamic_cast<WDialog*>(WWindow::FromHandle(H))) d->EndDialog(0);
        else QDialog::reject();
    }
    WWindowHandle H;
};
}  // namespace

// Creates the bare widget and must set both W and Client, on which BuildFromSpec relies; WDialog
// has its own version. A child form goes into the client widget of its parent form, so that it
// does not cover the menu bar.
bool WForm::MakeTopWidget(WWindow* parent)
{
    QWidget* pw = parent && parent->GetImpl()->W ? parent->GetImpl()->W.data() : nullptr;
    QWidget* w;
    if (Spec.style & WFS_CHILD) {
        QWidget* client = parent ? static_cast<QWidget*>(dynamic_cast<WForm*>(parent)
                                                             ? dynamic_cast<WForm*>(parent)->GetClientWidget()
                                                             : pw)
                                 : nullptr;
        w = new FormWidget(client);
    } else {
        w = new FormWidget(pw, Qt::Window);
    }
    Impl->W = w;
    // The form is its own client until BuildFromSpec finds that it needs a separate one.
    Impl->Client = w;
    return true;
}

// Builds the widget tree without showing it; Create and WDialog::Create do that. Returns false if
// the form already has a widget, so a form cannot be built twice at once.
bool WForm::BuildFromSpec(WWindow* parent)
{
    CheckGui("WForm::Create");
    if (Impl->W) return false;
    // A form may be created again after it was destroyed (a dialog run twice).
    Controls.clear();
    Attached.clear();
    Menu.reset();
    StatusBar.reset();
    ToolBar.reset();
    Owner = parent;
    // Must come before MakeTopWidget, because the dialog widget copies the handle when it is
    // constructed.
    Register();
    Name = Spec.name;
    wlib::GetBaseUnits(Spec.font, BaseX, BaseY);
    if (!MakeTopWidget(parent)) return false;
    QWidget* w = Impl->W;
    w->setObjectName(QString::fromUtf8(Spec.name));
    w->setFont(wlib::MakeFont(Spec.font));
    w->setWindowTitle(ToQt(Spec.caption));
    // Records the caption as SetText would, so that GetText returns its original bytes.
    Impl->HasLast = true;
    Impl->LastBytes = Spec.caption;
    Impl->LastShown = w->windowTitle();
    // The size in the table is that of the client area. The menu's height is added to the window
    // later: a client of 300 under a menu of 22 gives a height of 322.
    int cw = wlib::DialogToPixelsX(Spec.w, BaseX), ch = wlib::DialogToPixelsY(Spec.h, BaseY);
    int menuHeight = 0;
    auto* fw = dynamic_cast<WindowChrome*>(w);
    if (fw && Spec.menu && !(Spec.style & WFS_CHILD)) {
        Menu = std::make_unique<WMenu>();
        QMenuBar* mb = wlib::BuildMenu(*Menu, Spec.menu, w);
        menuHeight = mb->sizeHint().height();
        fw->MenuBar = mb;
    }
    // Only a window with a menu, tool bar or status bar gets a separate client. In the others the
    // controls sit directly on the form's widget.
    if (fw && (menuHeight || Spec.statusBar || !Spec.toolbar.empty())) {
        auto* client = new ClientWidget(w);
        client->setGeometry(0, menuHeight, cw, ch);
        fw->Client = client;
        Impl->Client = client;
        if (!Spec.toolbar.empty()) {
            ToolBar = std::make_unique<WToolBar>();
            client->ToolBar = wlib::BuildToolBar(*ToolBar, Spec.toolbar, client);
        }
        if (Spec.statusBar) {
            StatusBar = std::make_unique<WStatusBar>();
            client->StatusBar = wlib::BuildStatusBar(*StatusBar, client, QFontMetrics(w->font()).height() + 7,
                                                     (Spec.style & WFS_SIZING) != 0);
        }
        client->show();
    }
    // A fixed size makes minimum and maximum equal. Move and SetNormalRectangle recognise a window
    // that cannot be sized by exactly this.
    if (Spec.style & (WFS_SIZING | WFS_CHILD)) w->resize(cw, ch + menuHeight);
    else w->setFixedSize(cw, ch + menuHeight);
    wlib::InstallWindowFilter(w, Handle);

    CreateControls();
    // Table order is creation order and the default tab order.
    QButtonGroup* group = nullptr;
    QWidget* prevFocus = nullptr;
    for (const WControlSpec& s : Spec.controls) {
        // FindControl returns the first match by name, so a second control with the same name
        // could never be reached.
        for (auto& c : Controls)
            if (c->GetName() == s.name) wlib::Fatal((std::string("duplicate control name ") + s.name).c_str());
        std::unique_ptr<WWindow> obj;
        // An object attached for this row takes the place of the standard class, and its ownership
        // passes from the map to the list of controls.
        auto it = Attached.find(s.id);
        if (it != Attached.end()) {
            obj = std::move(it->second);
            Attached.erase(it);
        } else {
            switch (s.kind) {
            case WKind::Label: obj = std::make_unique<WLabel>(); break;
            case WKind::PushButton: obj = std::make_unique<WCommandButton>(); break;
            case WKind::TextBox: obj = std::make_unique<WTextBox>(); break;
            case WKind::RichText: obj = std::make_unique<WRichTextBox>(); break;
            case WKind::CheckBox: obj = std::make_unique<WCheckBox>(); break;
            case WKind::OptionButton: obj = std::make_unique<WOptionButton>(); break;
            case WKind::GroupBox: obj = std::make_unique<WGroupBox>(); break;
            case WKind::TabControl: obj = std::make_unique<WTabControl>(); break;
            case WKind::ListView: obj = std::make_unique<WListView>(); break;
            case WKind::ComboBox: case WKind::DropDownList: obj = std::make_unique<WComboBox>(); break;
            case WKind::ListBox: obj = std::make_unique<WListBox>(); break;
            case WKind::ProgressBar: obj = std::make_unique<WProgressBar>(); break;
            case WKind::Picture: obj = std::make_unique<WPictureBox>(); break;
            case WKind::PictureButton: obj = std::make_unique<WPictureButton>(); break;
            case WKind::Grid: obj = std::make_unique<WGrid>(); break;
            }
        }
        // Id, name, parent and handle are set before the widget is made, because SetupControl
        // hands the handle to the event filter and the signal handlers copy it.
        obj->Id = s.id;
        obj->Name = s.name;
        obj->ParentWindow = this;
        obj->Register();
        if (!obj->CreateFromSpec(this, s)) return false;
        QWidget* cw2 = obj->GetImpl()->W;
        // A row with WCS_GROUP begins a new set. For option A with the flag, option B, a label
        // with the flag and option C, A and B exclude each other, the label ends their group, and
        // C opens a new one.
        if (s.kind == WKind::OptionButton) {
            if (!group || (s.style & WCS_GROUP)) {
                group = new QButtonGroup(w);
                group->setExclusive(true);
            }
            group->addButton(static_cast<QAbstractButton*>(cw2));
        } else if (s.style & WCS_GROUP) {
            group = nullptr;
        }
        // Labels and group boxes are left out of the chain, so Tab goes from one usable control to
        // the next in table order.
        if (s.kind != WKind::Label && s.kind != WKind::GroupBox) {
            if (prevFocus) QWidget::setTabOrder(prevFocus, cw2);
            prevFocus = cw2;
        }
        Controls.push_back(std::move(obj));
    }
    // Group boxes stay below every sibling created after them.
    for (auto& c : Controls)
        if (c->GetImpl()->W && qobject_cast<QGroupBox*>(c->GetImpl()->W)) c->GetImpl()->W->lower();

    // Comes after the loop, when every control can be looked up. CreateEvent follows it, so a
    // handler bound here receives it.
    BindEvents();
    WEventData d;
    CreateEvent.Fire(this, &d);
    // Initial focus: where a create handler put it, else the first control
    // that takes it; applied again once the window is shown.
    InitialFocus = w->focusWidget();
    if (!InitialFocus) {
        for (auto& c : Controls) {
            QWidget* cw2 = c->GetImpl()->W;
            // Tests isHidden and not isVisible: the window has not been shown yet, so isVisible
            // would be false for every control.
            if (cw2 && cw2->isEnabled() && !cw2->isHidden() && cw2->focusPolicy() != Qt::NoFocus) {
                InitialFocus = cw2;
                break;
            }
        }
    }
    return true;
}

void WForm::ApplyInitialFocus()
{
    QWidget* f = static_cast<QWidget*>(InitialFocus);
    // The stored pointer is used only if it is still the widget of one of the controls. A widget
    // destroyed since then is not found, and the focus stays where it is.
    for (auto& c : Controls)
        if (c->GetImpl()->W == f) {
            f->setFocus(Qt::OtherFocusReason);
            return;
        }
}

bool WForm::Create(WWindow* parent)
{
    if (!BuildFromSpec(parent)) return false;
    // A hidden form is neither activated nor given its focus here. A child form is shown but never
    // activated, as that belongs to its top-level window.
    if (!(Spec.style & WFS_HIDDEN)) {
        Impl->W->show();
        if (Impl->W->isWindow()) Impl->W->activateWindow();
        ApplyInitialFocus();
    }
    return true;
}

// The owner is recorded in any case, but only an existing top-level window is attached to it. An
// owner without a widget leaves the window on its own.
void WForm::SetOwner(WWindow* owner)
{
    CheckGui("SetOwner");
    QWidget* w = Impl->W;
    Owner = owner;
    if (!w || !w->isWindow()) return;
    QWidget* pw = owner && owner->GetImpl()->W ? owner->GetImpl()->W.data() : nullptr;
    // setParent hides the window and may forget its place.
    const bool shown = w->isVisible();
    const QRect g = w->geometry();
    // Passing the current flags keeps this a window of its own; setParent with the owner alone
    // would turn it into a child inside the owner.
    w->setParent(pw, w->windowFlags());
    w->setGeometry(g);
    if (shown) w->show();
}

void WForm::CenterOnOwner()
{
    if (!Impl->W || !Impl->W->isWindow()) return;
    QRect area;
    // Uses the owner's whole window, even if the owner is a control inside it. An owner at (100,
    // 100) of 800 by 600 puts a 300 by 200 window at (350, 300). The result is not limited to the
    // screen, as it is in CenterInWorkArea.
    if (Owner && Owner->GetImpl()->W) area = Owner->GetImpl()->W->window()->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
    QSize sz = Impl->W->frameGeometry().size();
    Impl->W->move(area.x() + (area.width() - sz.width()) / 2, area.y() + (area.height() - sz.height()) / 2);
}

void WForm::SetTabOrder(std::initializer_list<WWindow*> order)
{
    QWidget* prev = nullptr;
    for (WWindow* w : order) {
        QWidget* q = w ? w->GetImpl()->W.data() : nullptr;
        // Null entries and controls without a widget are left out, and the ones around them are
        // linked to each other.
        if (!q) continue;
        if (prev) QWidget::setTabOrder(prev, q);
        prev = q;
    }
}

// ---- dialogs -------------------------------------------------------------

bool WDialog::MakeTopWidget(WWindow* owner)
{
    // Without an owner the main form is used, if there is one. The parent is always the top-level
    // window, even if a control was given as owner.
    WWindow* o = owner ? owner : (WApplication::Get() ? WApplication::Get()->GetMainForm() : nullptr);
    QWidget* pw = o && o->GetImpl()->W ? o->GetImpl()->W->window() : nullptr;
    auto* d = new DialogWidget(pw, Handle);
    d->setModal(true);
    // Blocks every other window of the application, not just the owner.
    d->setWindowModality(Qt::ApplicationModal);
    Impl->W = d;
    Impl->Client = d;
    return true;
}

// Builds the dialog, runs it and returns only when it has ended; the outcome is then in Result.
// False means it was never shown.
bool WDialog::Create(WWindow* owner)
{
    Result = 0;
    if (!BuildFromSpec(owner)) return false;
    auto* d = static_cast<QDialog*>(Impl->W.data());
    WWindowHandle h = Handle;
    // Runs once the loop of exec() below has started and the dialog is on the screen; focus set
    // earlier could be lost when the window is shown. Having d as context drops the call if the
    // widget goes first. The hook comes last, so it sees the dialog ready for input.
    QTimer::singleShot(0, d, [h] {
        auto* self = dynamic_cast<WDialog*>(WWindow::FromHandle(h));
        if (!self) return;
        self->GetImpl()->W->activateWindow();
        self->ApplyInitialFocus();
        if (wlib::GetHooks().Dialog) wlib::GetHooks().Dialog(*self);
    });
    {
        // The inner block ends the wait before Destroy is called, so DestroyEvent handlers do not
        // run inside it.
        wlib::WaitScope modal("WDialog", wlib::WaitInput::Free);
        d->exec();
    }
    // Removes the widget only: Result stays readable, and the same object can be created again.
    Destroy();
    return true;
}

void WDialog::EndDialog(int result)
{
    // Stored before done(), which ends the modal loop that Create is waiting in. With no widget
    // only the value is kept.
    Result = result;
    if (auto* d = qobject_cast<QDialog*>(Impl->W)) d->done(result);
}

// The button with the focus comes first, then the first default button, and only if there is
// neither does OKEvent fire. A default button that is disabled still ends the search: its Click
// does nothing, and OKEvent is not raised in its place.
void WDialog::HandleEnter()
{
    QWidget* f = Impl->W ? Impl->W->focusWidget() : nullptr;
    for (auto& c : Controls)
        if (auto* b = dynamic_cast<WCommandButton*>(c.get()); b && b->GetImpl()->W == f) { b->Click(); return; }
    for (auto& c : Controls)
        if (auto* b = dynamic_cast<WCommandButton*>(c.get()); b && b->IsDefault()) { b->Click(); return; }
    WEventData d;
    OKEvent.Fire(this, &d);
}

// Presses the first cancel button if the dialog has one. Otherwise a CancelEvent handler that
// returns true keeps the dialog open, and without such an answer it ends with 0, the same result
// as the close box gives.
void WDialog::HandleEscape()
{
    for (auto& c : Controls)
        if (auto* b = dynamic_cast<WCommandButton*>(c.get()); b && b->IsCancel()) { b->Click(); return; }
    WEventData d;
    if (CancelEvent.Fire(this, &d)) return;
    EndDialog(0);
}
