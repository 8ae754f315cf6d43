// The UI-script driver: runs the steps of WLIB_UISCRIPT from a GUI-thread
// timer, so the program's own handling (modal loops and nested waits
// included) goes on between and during steps. Actions are posted, never run
// inside the timer, so a dialog they open does not stop the script.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <regex>
#include <fcntl.h>
#include <unistd.h>

#include "impl.h"
#include "menubar.h"
#include "tabstrip.h"
#include "wlib/bars.h"
#include "wlib/canvas.h"
#include "wlib/thread.h"

// Lets a key event go through the shortcut map first, as keys from the window
// system do (menu accelerators).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);

namespace wlib {
namespace {

QString Plain(const QString& caption)
{
    QString t = caption.section('\t', 0, 0);
    QString r;
    for (int i = 0; i < t.size(); ++i) {
        if (t[i] == '&') {
            if (i + 1 < t.size() && t[i + 1] == '&') { r += '&'; ++i; }
            continue;
        }
        r += t[i];
    }
    return r;
}

// A caption as the dump shows it: '&' left out, the accelerator after "\t".
QString MenuCaption(const QString& caption)
{
    QString accel = caption.section('\t', 1);
    return accel.isEmpty() ? Plain(caption) : Plain(caption) + '\t' + accel;
}

QString Quote(const QString& s)
{
    QString r;
    QString t = s;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar c : t) {
        if (c == '"') r += QStringLiteral("\\\"");
        else if (c == '\n') r += QStringLiteral("\\n");
        else if (c == '\t') r += QStringLiteral("\\t");
        else if (c == '\r') continue;
        else r += c;
    }
    return '"' + r + '"';
}

struct Step {
    int Line = 0;
    QString Text;   // the line without its comment
    QStringList Args;
    std::vector<bool> Quoted;
};

// Blanks separate arguments; "a quoted argument" may hold blanks and \";
// '#' outside quotes starts a comment. False on an unclosed quote.
bool Split(const QString& line, Step& st)
{
    QString cur;
    bool inQuote = false, have = false, quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        QChar c = line[i];
        if (inQuote) {
            if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                cur += line[++i];
            } else if (c == '"') {
                inQuote = false;
            } else {
                cur += c;
            }
            continue;
        }
        if (c == '#') {
            st.Text = line.left(i).trimmed();
            break;
        }
        if (c == ' ' || c == '\t') {
            if (have) {
                st.Args << cur;
                st.Quoted.push_back(quoted);
            }
            cur.clear();
            have = quoted = false;
            continue;
        }
        if (c == '"') {
            inQuote = have = quoted = true;
            continue;
        }
        cur += c;
        have = true;
    }
    if (have) {
        st.Args << cur;
        st.Quoted.push_back(quoted);
    }
    return !inQuote;
}

bool IsTopWindow(QWidget* w)
{
    if (!w || !w->isWindow()) return false;
    Qt::WindowType t = w->windowType();
    return t == Qt::Window || t == Qt::Dialog || t == Qt::SplashScreen || t == Qt::Tool;
}

const char* KindOf(WWindow* w)
{
    if (dynamic_cast<WForm*>(w)) return "Form";
    if (dynamic_cast<WPictureButton*>(w)) return "PictureButton";
    if (dynamic_cast<WCommandButton*>(w)) return "PushButton";
    if (dynamic_cast<WTextBox*>(w)) return "TextBox";
    if (dynamic_cast<WRichTextBox*>(w)) return "RichText";
    if (dynamic_cast<WLabel*>(w)) return "Label";
    if (dynamic_cast<WCheckBox*>(w)) return "CheckBox";
    if (dynamic_cast<WOptionButton*>(w)) return "OptionButton";
    if (dynamic_cast<WGroupBox*>(w)) return "GroupBox";
    if (dynamic_cast<WTabControl*>(w)) return "TabControl";
    if (dynamic_cast<WListView*>(w)) return "ListView";
    if (auto* c = dynamic_cast<WComboBox*>(w))
        return qobject_cast<QComboBox*>(c->GetImpl()->W) && !qobject_cast<QComboBox*>(c->GetImpl()->W)->isEditable()
                   ? "DropDownList"
                   : "ComboBox";
    if (dynamic_cast<WListBox*>(w)) return "ListBox";
    if (dynamic_cast<WProgressBar*>(w)) return "ProgressBar";
    if (dynamic_cast<WPictureBox*>(w)) return "Picture";
    return "Window";
}

TabStrip* TabBarOf(QWidget* w)
{
    if (!w) return nullptr;
    for (QObject* o : w->children())
        if (auto* t = dynamic_cast<TabStrip*>(o)) return t;
    return nullptr;
}

QAbstractItemView* ItemView(QWidget* w) { return qobject_cast<QAbstractItemView*>(w); }

QStringList Rows(QAbstractItemView* v)
{
    QStringList rows;
    QAbstractItemModel* m = v->model();
    if (!m) return rows;
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
        rows << cells.join('\t');
    }
    return rows;
}

// What expect compares: see the step table.
QString TextOf(QWidget* w)
{
    if (auto* b = qobject_cast<QCheckBox*>(w)) return b->isChecked() ? "checked" : "unchecked";
    if (auto* b = qobject_cast<QRadioButton*>(w)) return b->isChecked() ? "checked" : "unchecked";
    if (TabStrip* t = TabBarOf(w)) return t->currentIndex() >= 0 ? t->tabText(t->currentIndex()) : QString();
    if (QAbstractItemView* v = ItemView(w)) return Rows(v).join('\n');
    if (auto* p = qobject_cast<QProgressBar*>(w)) return QString::number(p->value());
    if (WWindow* win = WindowOfWidget(w)) return ToQt(win->GetText());
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return Plain(b->text());
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
    if (auto* m = qobject_cast<QMessageBox*>(w)) return m->text();
    return w->windowTitle();
}

// The lines of a text box that are wholly in view, one a line (expect-visible).
QString VisibleLinesOf(QPlainTextEdit* e)
{
    QStringList lines;
    const int height = e->viewport()->height();
    QTextCursor c = e->cursorForPosition(QPoint(0, 0));
    for (QTextBlock b = c.block(); b.isValid(); b = b.next()) {
        QTextCursor first(b), last(b);
        last.movePosition(QTextCursor::EndOfBlock);
        QRect top = e->cursorRect(first), bottom = e->cursorRect(last);
        if (top.top() >= height) break;
        if (top.top() >= 0 && bottom.bottom() < height) lines << b.text();
    }
    return lines.join('\n');
}

// The lines of a text box that hold characters in another colour than most
// of its lines (a marked line), one a line (expect-marked).
QString MarkedLinesOf(QPlainTextEdit* e)
{
    // The usual colour is the one of the most lines.
    std::map<QRgb, int> count;
    for (QTextBlock b = e->document()->begin(); b.isValid(); b = b.next()) {
        std::set<QRgb> colours;
        for (auto it = b.begin(); !it.atEnd(); ++it) colours.insert(it.fragment().charFormat().foreground().color().rgb());
        for (QRgb c : colours) ++count[c];
    }
    QRgb usual = 0;
    int most = -1;
    for (auto& [rgb, n] : count)
        if (n > most) {
            most = n;
            usual = rgb;
        }
    QStringList lines;
    for (QTextBlock b = e->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().foreground().color().rgb() != usual) {
                lines << b.text();
                break;
            }
    return lines.join('\n');
}

QString CaptionOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return Plain(b->text());
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    return QString();
}

// A control found by name or caption: a widget, or a tab of a tab bar, or a
// toolbar button.
struct Target {
    QPointer<QWidget> W;
    int Tab = -1;
    QPointer<QAction> Action;
    QString Describe() const
    {
        if (Action) return "tool button \"" + Action->text() + "\"";
        if (Tab >= 0) return "tab \"" + static_cast<TabStrip*>(W.data())->tabText(Tab) + "\"";
        QString n = W ? W->objectName() : QString();
        return n.isEmpty() ? QString("\"%1\"").arg(CaptionOf(W)) : n;
    }
};

void Descendants(QWidget* root, std::vector<QWidget*>& out)
{
    for (QObject* o : root->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) {
            out.push_back(w);
            Descendants(w, out);
        }
}

// Searches the window for name, else caption; an error text when none or
// several visible ones match.
bool FindControl(QWidget* win, const QString& name, Target& t, QString& err, bool* several = nullptr)
{
    if (!win) {
        err = "no current window";
        return false;
    }
    std::vector<QWidget*> all;
    Descendants(win, all);
    std::vector<Target> byName, byCaption;
    for (QWidget* w : all) {
        if (w->objectName() == name && WindowOfWidget(w)) byName.push_back({w, -1, nullptr});
        if (!w->isVisible()) continue;
        // A tool bar's button is found through its action (below), not a second time as a widget.
        const bool toolButton = qobject_cast<QToolBar*>(w->parentWidget()) && qobject_cast<QToolButton*>(w);
        if (!toolButton && !CaptionOf(w).isEmpty() && CaptionOf(w) == name) byCaption.push_back({w, -1, nullptr});
        if (auto* bar = dynamic_cast<TabStrip*>(w))
            for (int i = 0; i < bar->count(); ++i)
                if (Plain(bar->tabText(i)) == name) byCaption.push_back({bar, i, nullptr});
        if (auto* tb = qobject_cast<QToolBar*>(w))
            for (QAction* a : tb->actions())
                if (!a->isSeparator() && a->isVisible() && (Plain(a->text()) == name || a->toolTip() == name))
                    byCaption.push_back({tb, -1, a});
    }
    // A name may be found in a hidden control too, as long as it is the only one.
    std::vector<Target> visible;
    for (auto& c : byName)
        if (c.W->isVisible()) visible.push_back(c);
    std::vector<Target>& found = !visible.empty() ? visible : !byName.empty() ? byName : byCaption;
    if (found.empty()) {
        err = "no control \"" + name + "\" in \"" + win->windowTitle() + "\"";
        return false;
    }
    if (found.size() > 1) {
        QStringList names;
        for (auto& f : found) names << f.Describe();
        err = "\"" + name + "\" matches several controls: " + names.join(", ");
        if (several) *several = true;
        return false;
    }
    t = found.front();
    return true;
}

QString Titled(QWidget* win) { return "\"" + win->windowTitle() + "\""; }

// The windows a window belongs to: itself, its owner, its owner's owner...
bool OwnedBy(QWidget* win, QWidget* owner)
{
    for (QWidget* w = win; w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == owner) return true;
    return false;
}

// Whether a user could act in win: it is shown, not disabled, and no modal
// window holds its input back (a modal window's own windows stay free).
bool WindowReachable(QWidget* win, QString& why)
{
    if (!win) {
        why = "no current window";
        return false;
    }
    if (!win->isVisible()) {
        why = Titled(win) + " is not shown";
        return false;
    }
    if (WWindow* w = WindowOfWidget(win); w && !w->GetEnabled()) {
        why = Titled(win) + " is disabled";
        return false;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && !OwnedBy(win, modal)) {
        QWidget* owner = modal->parentWidget() ? modal->parentWidget()->window() : nullptr;
        if (modal->windowModality() == Qt::ApplicationModal || (owner && OwnedBy(owner, win))) {
            why = Titled(win) + " is blocked by " + Titled(modal);
            return false;
        }
    }
    return true;
}

// Whether a user's mouse and keys would reach the program now: not while the
// innermost of its nested loops is a wait of its own that holds them back (a
// link command, a process or thread it waits for). A modal window's loop
// lets them through to that window, even when it was opened inside such a
// wait; whether the window acted in is free then is WindowReachable's part.
bool InputGoesThrough(QString& why)
{
    if (const char* wait = InputHeldBy()) {
        why = QString("the program waits in %1, which holds back input").arg(wait);
        return false;
    }
    return true;
}

// Whether a user could act on a control of the current window: shown (its
// page and parents too) and enabled. The window is checked apart.
bool ControlReachable(const Target& t, const QString& name, QString& why)
{
    if (!t.W) {
        why = name + " is gone";
        return false;
    }
    bool shown = t.W->isVisible(), enabled = t.W->isEnabled();
    if (t.Action) {
        shown = shown && t.Action->isVisible();
        enabled = enabled && t.Action->isEnabled();
        // A bar too narrow for its buttons hides the last ones behind its
        // overflow mark; a user must open that menu before choosing one.
        auto* bar = qobject_cast<QToolBar*>(t.W.data());
        QWidget* button = bar ? bar->widgetForAction(t.Action) : nullptr;
        if (shown && bar && (!button || !button->isVisible())) {
            why = name + " is behind the tool bar's overflow mark";
            return false;
        }
    } else if (t.Tab >= 0) {
        enabled = enabled && static_cast<TabStrip*>(t.W.data())->isTabEnabled(t.Tab);
    }
    if (!shown) why = name + " is hidden";
    else if (!enabled) why = name + " is disabled";
    return shown && enabled;
}

// Whether the focus of a window is in w (a combo box's edit field is its).
bool HasFocusIn(QWidget* w)
{
    QWidget* f = w ? w->window()->focusWidget() : nullptr;
    return f && (f == w || w->isAncestorOf(f));
}

void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button)
{
    QPointF local(at), global(w->mapToGlobal(at));
    Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, local, global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Sees whether a modal window was shown while it lives. A press that opens a
// modal window runs that window's loop inside the press; a real button's
// release then reaches the modal window (or nobody), never the control
// pressed, so sending it there afterwards would act a second time.
class ModalShownWatch : public QObject {
public:
    ModalShownWatch() { qApp->installEventFilter(this); }
    ~ModalShownWatch() override { qApp->removeEventFilter(this); }
    bool Seen = false;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (w->isWindow() && w->isModal()) Seen = true;
        }
        return false;
    }
};

void ClickAt(QWidget* w, QPoint at, bool twice = false)
{
    QPointer<QWidget> p(w);
    {
        ModalShownWatch modal;
        SendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
        if (modal.Seen) return;
    }
    if (p) SendMouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton);
    if (!twice) return;
    if (p) SendMouse(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    if (p) SendMouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton);
}

// Rows of an item view: the row whose first cell or whole text is item.
int FindRow(QAbstractItemView* v, const QString& item)
{
    QStringList rows = Rows(v);
    for (int r = 0; r < rows.size(); ++r)
        if (rows[r] == item || rows[r].section('\t', 0, 0) == item) return r;
    return -1;
}

void ClickRow(QAbstractItemView* v, int row, bool twice)
{
    // The first cell that shows: a column may be 0 pixels wide.
    QModelIndex i = v->model()->index(row, 0);
    v->scrollTo(i);
    for (int c = 0; c < v->model()->columnCount(); ++c) {
        QModelIndex k = v->model()->index(row, c);
        if (v->visualRect(k).width() > 0) {
            i = k;
            break;
        }
    }
    // A user's click gives the list the focus, as keys typed next expect.
    if (v->focusPolicy() & Qt::ClickFocus) v->setFocus(Qt::MouseFocusReason);
    ClickAt(v->viewport(), v->visualRect(i).center(), twice);
}

// The menu item at path ("File/Open project...") of a menu bar; each popup
// on the way is announced as opening, so its items are enabled as then.
QAction* MenuItem(QMenuBar* bar, const QString& path, QString& err)
{
    QStringList parts = path.split('/', Qt::SkipEmptyParts);
    if (!bar) {
        err = "the current window has no menu";
        return nullptr;
    }
    QList<QAction*> actions = bar->actions();
    QString walked;
    for (int k = 0; k < parts.size(); ++k) {
        QAction* found = nullptr;
        for (QAction* a : actions)
            if (!a->isSeparator() && Plain(a->text()) == parts[k]) found = a;
        // An item whose caption holds "/" ("Test I/O") spans two parts.
        if (!found && k + 1 < parts.size()) {
            parts[k] += "/" + parts[k + 1];
            parts.removeAt(k + 1);
            --k;
            continue;
        }
        walked += (k ? "/" : "") + parts[k];
        if (!found) {
            err = "no menu item \"" + walked + "\"";
            return nullptr;
        }
        if (k + 1 == parts.size()) return found;
        if (!found->menu()) {
            err = "\"" + walked + "\" is no popup";
            return nullptr;
        }
        if (!found->isEnabled()) {
            err = "menu item \"" + walked + "\" is disabled";
            return nullptr;
        }
        emit found->menu()->aboutToShow();
        actions = found->menu()->actions();
    }
    err = "empty menu path";
    return nullptr;
}

QMenuBar* MenuBarOf(QWidget* win)
{
    return win ? win->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

class Runner : public QObject {
public:
    explicit Runner(QString file) : File(std::move(file))
    {
        bool ok = false;
        double s = qEnvironmentVariable("WLIB_UISCRIPT_TIMEOUT").toDouble(&ok);
        WaitMs = ok && s > 0 ? static_cast<int>(s * 1000) : 10000;
        QByteArray log = qgetenv("WLIB_UISCRIPT_ACTLOG");
        if (!log.isEmpty()) ActLog = open(log.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        Tick.setInterval(10);
        QObject::connect(&Tick, &QTimer::timeout, this, [this] { OnTick(); });
    }

    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && !Started && o->isWidgetType() && IsTopWindow(static_cast<QWidget*>(o))) {
            Started = true;
            QTimer::singleShot(0, this, [this] { Begin(); });
        }
        return false;
    }

private:
    QString File;
    QTimer Tick;
    int WaitMs = 10000;
    int ActLog = -1;
    bool Started = false, InTick = false, QuitSeen = false;
    std::vector<Step> Steps;
    size_t Next = 0;
    int LastLine = 0;
    int ActedLine = 0;   // the line of the step that last acted on the program
    QPointer<QWidget> Current;
    // The control the user last typed into (set, key CONTROL) while it keeps
    // the focus: the keys of a plain key step are for it.
    QPointer<QWidget> Typing;
    QString Acting;   // the acting step as its failures name it ("set textb_Input")
    // The step in progress: its poll, deadline and the text of a time-out.
    const Step* Now = nullptr;
    std::function<bool(QString&)> Poll;
    qint64 Deadline = 0;
    int ActionsPending = 0;
    std::deque<std::pair<bool, WString>> FileAnswers;

    [[noreturn]] void Fail(int line, const QString& what)
    {
        std::fprintf(stderr, "uiscript: line %d: %s\n", line, what.toUtf8().constData());
        std::fflush(nullptr);
        _exit(3);
    }

    void Begin()
    {
        QCoreApplication::instance()->removeEventFilter(this);
        QFile f(File);
        if (!f.open(QIODevice::ReadOnly)) Fail(0, "cannot read " + File);
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        for (int i = 0; i < lines.size(); ++i) {
            Step st;
            st.Line = i + 1;
            st.Text = lines[i].trimmed();
            if (!Split(QString(st.Text), st)) Fail(st.Line, "unclosed quote");
            if (!st.Args.isEmpty()) Steps.push_back(st);
        }
        LastLine = static_cast<int>(lines.size());
        while (LastLine > 1 && lines[LastLine - 1].trimmed().isEmpty()) --LastLine;
        // A program that ends on its own before the script has is an error too.
        // It is named by the step that last acted on it: the end may come
        // some time after that step, when the script has gone on to wait
        // (or sleep) in the next one, as far as the machine's speed takes it.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            if (QuitSeen || ExitExpected()) return;
            if (Next < Steps.size() || Poll)
                Fail(ActedLine > 0 ? ActedLine : Now ? Now->Line : LastLine, "the program ended before the script");
            Fail(LastLine, "no quit");
        });
        Tick.start();
    }

    static qint64 Clock() { return QDateTime::currentMSecsSinceEpoch(); }

    // The program may end by itself while wait-exit runs or is the next step.
    bool ExitExpected() const
    {
        if (Now && Now->Args[0] == "wait-exit" && Poll) return true;
        return !Poll && Next < Steps.size() && Steps[Next].Args[0] == "wait-exit";
    }

    // Runs fn from the event loop; the next step waits until it has begun.
    // What fn does is the doing of the step that posted it.
    void Post(std::function<void()> fn)
    {
        ++ActionsPending;
        const int line = Now ? Now->Line : 0;
        QTimer::singleShot(0, this, [this, line, fn = std::move(fn)] {
            --ActionsPending;
            if (line > 0) ActedLine = line;
            fn();
        });
    }

    void WaitFor(std::function<bool(QString&)> poll, int ms) { WaitUntil(std::move(poll), Clock() + ms); }

    void WaitUntil(std::function<bool(QString&)> poll, qint64 deadline)
    {
        Poll = std::move(poll);
        Deadline = deadline;
        Queued = {};
    }

public:
    // A wait of the program's that held back input has ended. A user's input
    // queued meanwhile is served at the next turn of the event loop that takes
    // input, before the program's timers start another wait: the acting step
    // in progress is tried then, not only at the next tick.
    void InputFreed()
    {
        if (!Queued.Act || TryPosted) return;
        TryPosted = true;
        QMetaObject::invokeMethod(this, [this] {
            TryPosted = false;
            if (InTick || ActionsPending > 0 || !Poll || !Queued.Act) return;
            QString why;
            if (!Queued.Ready(why)) return;
            auto q = std::move(Queued);
            Poll = nullptr;
            Queued = {};
            if (Now) ActedLine = Now->Line;
            LogAct(q.Step);
            q.Act();
        }, Qt::QueuedConnection);
    }

private:
    // The acting step in progress, as InputFreed tries it.
    struct QueuedStep {
        QString Step;
        std::function<bool(QString&)> Ready;
        std::function<void()> Act;
    } Queued;
    bool TryPosted = false;

    // A step that acts as a user: once ready() finds what it acts on within
    // the user's reach, act() runs posted. Until the deadline ready() is
    // tried again; a time-out names the step and what was missing. Should it
    // have gone out of reach by the time act() would run, the wait goes on.
    void ActWhenReady(const QString& step, std::function<bool(QString&)> ready, std::function<void()> act,
                      qint64 deadline)
    {
        Acting = step;
        WaitUntil([this, step, ready, act, deadline](QString& why) {
            if (!ready(why)) {
                why = step + ": " + why;
                return false;
            }
            Post([this, step, ready, act, deadline] {
                QString again;
                if (ready(again)) {
                    LogAct(step);
                    act();
                } else {
                    ActWhenReady(step, ready, act, deadline);
                }
            });
            return true;
        }, deadline);
        Queued = {step, ready, act};
    }

    // Whether a user could press button b of box now: the box is shown and
    // no modal window holds it (a modeless box under a modal dialog or under
    // another box takes no click), the button is shown and enabled, and the
    // program is in no wait that holds input back.
    static bool BoxButtonReachable(QMessageBox* box, QAbstractButton* b, QString& why)
    {
        Target t{b, -1, nullptr};
        return WindowReachable(box, why) &&
               ControlReachable(t, "button \"" + Plain(b->text()) + "\" of " + Titled(box), why) &&
               InputGoesThrough(why);
    }

    // Presses button of the message box whose text matches re once a user
    // could (BoxButtonReachable). Should the box have gone out of reach by the
    // time the press would run (the program began a wait or opened a modal
    // window), the wait goes on.
    void AnswerBox(const std::regex& re, const QString& button, const QString& step, qint64 deadline)
    {
        WaitUntil([this, re, button, step, deadline](QString& why) {
            QStringList seen;
            QString blocked;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                seen << Quote(box->text());
                if (!std::regex_search(box->text().toStdString(), re)) continue;
                QAbstractButton* b = nullptr;
                for (QAbstractButton* k : box->buttons())
                    if (Plain(k->text()) == button) b = k;
                if (!b) {
                    why = "the box has no button \"" + button + "\"";
                    return false;
                }
                // Another matching box may be within reach where this one is not.
                if (!BoxButtonReachable(box, b, blocked)) continue;
                QPointer<QMessageBox> pb(box);
                QPointer<QAbstractButton> p(b);
                Post([this, pb, p, re, button, step, deadline] {
                    if (!pb || !p) return;
                    QString again;
                    if (!BoxButtonReachable(pb, p, again)) {
                        AnswerBox(re, button, step, deadline);
                        return;
                    }
                    LogAct(step);
                    p->click();
                });
                return true;
            }
            if (!blocked.isEmpty()) why = step + ": " + blocked;
            else why = seen.isEmpty() ? QString("no message box") : "no matching message box; open: " + seen.join(", ");
            return false;
        }, deadline);
    }

    // With WLIB_UISCRIPT_ACTLOG set, a line for every step that acts as a
    // user, written as it acts: where the program then is, its nested loops
    // outermost first and the wait that holds back input ("-" for none).
    void LogAct(const QString& step)
    {
        if (ActLog < 0) return;
        const char* held = InputHeldBy();
        QString modal = QApplication::activeModalWidget() ? Titled(QApplication::activeModalWidget()) : "-";
        QString line = QString("%1 line %2: %3 | loops: %4 | modal: %5 | held: %6\n")
                           .arg(File.section('/', -1))
                           .arg(Now ? Now->Line : LastLine)
                           .arg(step, QString::fromStdString(DescribeWaits()), modal, held ? held : "-");
        QByteArray bytes = line.toUtf8();
        // One write a line, appended: several programs may share the file.
        if (write(ActLog, bytes.constData(), size_t(bytes.size())) < 0) return;
    }

    // The control name in the current window, found and within the user's
    // reach. A name that matches several controls is the script's mistake.
    bool Reach(const QString& name, Target& t, QString& why)
    {
        if (!WindowReachable(Current, why)) return false;
        bool several = false;
        if (!FindControl(Current, name, t, why, &several)) {
            if (several) Refuse(why);
            return false;
        }
        return ControlReachable(t, t.Describe(), why) && InputGoesThrough(why);
    }

    // Ends the acting step with what no wait can bring.
    [[noreturn]] void Refuse(const QString& what) { Fail(Now ? Now->Line : LastLine, Acting + ": " + what); }

    void OnTick()
    {
        if (InTick || ActionsPending > 0) return;
        InTick = true;
        if (Poll) {
            QString why;
            if (Poll(why)) {
                Poll = nullptr;
            } else if (Clock() > Deadline) {
                Fail(Now ? Now->Line : LastLine, why.isEmpty() ? "timed out" : why);
            }
            InTick = false;
            return;
        }
        if (Next < Steps.size()) {
            Now = &Steps[Next++];
            std::fprintf(stderr, "uiscript: %d: %s\n", Now->Line, Now->Text.toUtf8().constData());
            QString err;
            if (!Run(*Now, err)) Fail(Now->Line, err);
            InTick = false;
            return;
        }
        if (!QuitSeen) Fail(LastLine, "no quit");
        // After quit the program ends by itself; one that does not is stuck.
        Now = nullptr;
        WaitFor([](QString& why) { why = "the program did not end after quit"; return false; }, WaitMs);
        InTick = false;
    }

    int Seconds(const Step& st, int index) const
    {
        if (st.Args.size() <= index) return WaitMs;
        bool ok = false;
        double s = st.Args[index].toDouble(&ok);
        return ok && s >= 0 ? static_cast<int>(s * 1000) : WaitMs;
    }

    static QWidget* WindowWithCaption(const QString& caption)
    {
        QWidget* found = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (IsTopWindow(w) && w->isVisible() && w->windowTitle().contains(caption)) {
                // The active or most recent one wins: a dialog over its owner.
                if (!found || w == QApplication::activeModalWidget() || w == QApplication::activeWindow()) found = w;
            }
        return found;
    }

    bool Need(const Step& st, int n, QString& err)
    {
        if (st.Args.size() - 1 >= n) return true;
        err = st.Args[0] + " needs " + QString::number(n) + (n == 1 ? " argument" : " arguments");
        return false;
    }

    // Makes re from the script's pattern, or tells why it is not one.
    static bool Pattern(const QString& text, std::regex& re, QString& err)
    {
        try {
            re = std::regex(text.toStdString(), std::regex::ECMAScript);
            return true;
        } catch (const std::regex_error&) {
            err = "bad regular expression " + text;
            return false;
        }
    }

    bool Run(const Step& st, QString& err)
    {
        const QString& cmd = st.Args[0];
        if (cmd == "wait" || cmd == "window") {
            if (!Need(st, 1, err)) return false;
            QString caption = st.Args[1];
            if (cmd == "window") {
                Current = WindowWithCaption(caption);
                if (!Current) err = "no window \"" + caption + "\"";
                return Current != nullptr;
            }
            WaitFor([this, caption](QString& why) {
                Current = WindowWithCaption(caption);
                why = "no window \"" + caption + "\"";
                return Current != nullptr;
            }, Seconds(st, 2));
            return true;
        }
        if (cmd == "wait-gone") {
            if (!Need(st, 1, err)) return false;
            QString caption = st.Args[1];
            WaitFor([caption](QString& why) {
                why = "window \"" + caption + "\" is still there";
                return WindowWithCaption(caption) == nullptr;
            }, Seconds(st, 2));
            return true;
        }
        if (cmd == "menu") {
            if (!Need(st, 1, err)) return false;
            const QString path = st.Args[1];
            auto item = std::make_shared<QPointer<QAction>>();
            Typing = nullptr;
            ActWhenReady("menu " + path, [this, path, item](QString& why) {
                if (!WindowReachable(Current, why)) return false;
                QAction* a = MenuItem(MenuBarOf(Current), path, why);
                if (!a) return false;
                if (a->menu()) Refuse("\"" + path + "\" is a popup, not an item");
                if (!a->isEnabled()) {
                    why = "menu item \"" + path + "\" is disabled";
                    return false;
                }
                // As for a user, the menu waits while the program waits (a
                // link command): input is held back then.
                if (!InputGoesThrough(why)) return false;
                *item = a;
                return true;
            }, [item] {
                if (*item) (*item)->trigger();
            }, Clock() + WaitMs);
            return true;
        }
        if (cmd == "popup") {
            if (!Need(st, 2, err)) return false;
            const QString name = st.Args[1];
            const QString item = st.Args[2].section('/', -1);
            const int line = st.Line;
            auto t = std::make_shared<Target>();
            Typing = nullptr;
            ActWhenReady("popup " + name, [this, name, t](QString& why) { return Reach(name, *t, why); },
                         [this, t, item, line] {
                auto state = std::make_shared<QString>();   // "" until the popup came; then "ok" or an error
                SetPopupMenuHook([state, item](const WVector<PopupItem>& items) {
                    // Answers one popup; the hook is taken away once this call has returned.
                    if (!state->isEmpty()) return 0;
                    QTimer::singleShot(0, [] { SetPopupMenuHook(nullptr); });
                    for (const PopupItem& i : items)
                        if (Plain(ToQt(i.Text)) == item) {
                            if (!i.Enabled) {
                                *state = "popup item \"" + item + "\" is disabled";
                                return 0;
                            }
                            *state = "ok";
                            return i.Id;
                        }
                    *state = "no popup item \"" + item + "\"";
                    return 0;
                });
                // The next step waits for the popup, also should the click
                // start a wait of the program's own.
                WaitFor([this, state, line](QString& why) {
                    if (state->isEmpty()) {
                        why = "no popup menu opened";
                        return false;
                    }
                    if (*state != "ok") Fail(line, *state);   // a missing or disabled item does not come later
                    return true;
                }, WaitMs);
                // A list takes the mouse in its viewport, as a user's click reaches it.
                QPointer<QWidget> w = t->W;
                if (auto* area = qobject_cast<QAbstractScrollArea*>(w.data())) w = area->viewport();
                QPoint c = w->rect().center();
                SendMouse(w, QEvent::MouseButtonPress, c, Qt::RightButton);
                if (w) SendMouse(w, QEvent::MouseButtonRelease, c, Qt::RightButton);
                if (w) {
                    QContextMenuEvent e(QContextMenuEvent::Mouse, c, w->mapToGlobal(c));
                    QCoreApplication::sendEvent(w, &e);
                }
            }, Clock() + WaitMs);
            return true;
        }
        if (cmd == "click") {
            if (!Need(st, 1, err)) return false;
            const QString name = st.Args[1];
            auto t = std::make_shared<Target>();
            Typing = nullptr;
            ActWhenReady("click " + name, [this, name, t](QString& why) { return Reach(name, *t, why); }, [t] {
                if (t->Action) {
                    t->Action->trigger();
                    return;
                }
                // Check and option buttons take clicks on their mark and text only.
                QPointer<QWidget> w = t->W;
                QPoint at = t->Tab >= 0 ? static_cast<TabStrip*>(w.data())->tabRect(t->Tab).center()
                          : qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)
                              ? QPoint(std::min(6, w->width() / 2), w->height() / 2)
                              : w->rect().center();
                // The pointer comes onto the control before it clicks, as a
                // user's does, so hover handling sees it first.
                SendMouse(w, QEvent::MouseMove, at, Qt::NoButton);
                if (w) ClickAt(w, at);
            }, Clock() + WaitMs);
            return true;
        }
        if (cmd == "rclick") {
            // A right click on a control that acts on it itself (no popup menu).
            if (!Need(st, 1, err)) return false;
            const QString name = st.Args[1];
            auto t = std::make_shared<Target>();
            Typing = nullptr;
            ActWhenReady("rclick " + name, [this, name, t](QString& why) { return Reach(name, *t, why); }, [t] {
                QPointer<QWidget> w = t->W;
                QPoint c = w->rect().center();
                SendMouse(w, QEvent::MouseButtonPress, c, Qt::RightButton);
                if (w) SendMouse(w, QEvent::MouseButtonRelease, c, Qt::RightButton);
            }, Clock() + WaitMs);
            return true;
        }
        if (cmd == "dclick") {
            if (!Need(st, 1, err)) return false;
            const QString name = st.Args[1];
            int row = -1;
            if (st.Args.size() > 2) {
                bool ok = false;
                row = st.Args[2].toInt(&ok);
                if (!ok || row < 0) {
                    err = "no row " + st.Args[2] + " in " + name;
                    return false;
                }
            }
            auto t = std::make_shared<Target>();
            Typing = nullptr;
            // A list's rows may still be coming, as a user would wait for them.
            ActWhenReady("dclick " + name, [this, name, t, row](QString& why) {
                if (!Reach(name, *t, why)) return false;
                if (row < 0) return true;
                QAbstractItemView* v = ItemView(t->W);
                if (!v) Refuse(t->Describe() + " has no rows");
                if (row < v->model()->rowCount()) return true;
                why = "no row " + QString::number(row) + " in " + t->Describe();
                return false;
            }, [t, row] {
                if (auto* v = ItemView(t->W); v && row >= 0) ClickRow(v, row, true);
                else ClickAt(t->W, t->W->rect().center(), true);
            }, Clock() + WaitMs);
            return true;
        }
        if (cmd == "select") {
            if (!Need(st, 2, err)) return false;
            const QString name = st.Args[1], item = st.Args[2];
            auto t = std::make_shared<Target>();
            auto index = std::make_shared<int>(-1);
            Typing = nullptr;
            // A list's items may still be coming, as a user would wait for them.
            ActWhenReady("select " + name, [this, name, item, t, index](QString& why) {
                if (!Reach(name, *t, why)) return false;
                if (TabStrip* bar = TabBarOf(t->W)) {
                    *index = -1;
                    for (int k = 0; k < bar->count(); ++k)
                        if (Plain(bar->tabText(k)) == item) *index = k;
                    why = "no tab \"" + item + "\" in " + t->Describe();
                } else if (auto* c = qobject_cast<QComboBox*>(t->W)) {
                    *index = c->findText(item);
                    why = "no item \"" + item + "\" in " + t->Describe();
                } else if (QAbstractItemView* v = ItemView(t->W)) {
                    *index = FindRow(v, item);
                    why = "no row \"" + item + "\" in " + t->Describe();
                } else {
                    Refuse(t->Describe() + " has no items");
                }
                return *index >= 0;
            }, [t, index] {
                const int i = *index;
                if (TabStrip* bar = TabBarOf(t->W)) {
                    ClickAt(bar, bar->tabRect(i).center());
                } else if (auto* c = qobject_cast<QComboBox*>(t->W)) {
                    c->setCurrentIndex(i);
                    emit c->activated(i);
                } else if (QAbstractItemView* v = ItemView(t->W)) {
                    ClickRow(v, i, false);
                }
            }, Clock() + WaitMs);
            return true;
        }
        if (cmd == "set") {
            // Clicks into a text box, selects its text and types over it.
            if (!Need(st, 2, err)) return false;
            const QString name = st.Args[1], text = st.Args[2];
            auto t = std::make_shared<Target>();
            Typing = nullptr;
            ActWhenReady("set " + name, [this, name, t](QString& why) {
                if (!Reach(name, *t, why)) return false;
                QWidget* w = t->Action || t->Tab >= 0 ? nullptr : t->W.data();
                auto* e = qobject_cast<QLineEdit*>(w);
                auto* pe = qobject_cast<QPlainTextEdit*>(w);
                if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable()) e = c->lineEdit();
                if (!e && !pe) Refuse(t->Describe() + " takes no text");
                if (e ? e->isReadOnly() : pe->isReadOnly()) {
                    why = t->Describe() + " is read-only";
                    return false;
                }
                return true;
            }, [this, t, text] {
                QPointer<QWidget> p = t->W;
                p->setFocus(Qt::OtherFocusReason);
                QLineEdit* e = qobject_cast<QLineEdit*>(p);
                if (auto* c = qobject_cast<QComboBox*>(p)) e = c->lineEdit();
                if (e) {
                    e->selectAll();
                    e->insert(text);
                } else if (auto* pe = qobject_cast<QPlainTextEdit*>(p)) {
                    pe->selectAll();
                    pe->insertPlainText(text);
                }
                Typing = p;
            }, Clock() + WaitMs);
            return true;
        }
        if (cmd == "key") {
            // key [CONTROL] KEYS: a key name ("Return", "Ctrl+O"), or a quoted "text" to type.
            if (!Need(st, 1, err)) return false;
            const bool toControl = st.Args.size() > 2;
            const int at = toControl ? 2 : 1;
            const QString control = toControl ? st.Args[1] : QString();
            const QString keys = st.Args[at];
            QKeySequence seq = QKeySequence::fromString(keys);
            bool named = seq.count() == 1 && seq[0].key() != Qt::Key_unknown && keys.size() > 1;
            bool text = st.Quoted[at] && !named;
            if (!text && !named) {
                err = "unknown key " + keys + " (text to type goes in quotes)";
                return false;
            }
            const QString step = "key " + (toControl ? control : text ? Quote(keys) : keys);
            auto t = std::make_shared<Target>();
            auto target = std::make_shared<QPointer<QWidget>>();
            ActWhenReady(step, [this, toControl, control, t, target](QString& why) {
                if (toControl) {
                    // Keys for a control go where a click into it puts the focus.
                    if (!Reach(control, *t, why)) return false;
                    if (t->Action || t->Tab >= 0 || t->W->focusPolicy() == Qt::NoFocus)
                        Refuse(t->Describe() + " takes no keys");
                    *target = t->W;
                    return true;
                }
                if (!WindowReachable(Current, why)) return false;
                if (Typing && Typing->window() == Current) {
                    // The keys are for the box typed into: they must not go
                    // elsewhere because it was disabled or hidden meanwhile.
                    Target typed{Typing, -1, nullptr};
                    if (!ControlReachable(typed, typed.Describe(), why)) return false;
                    if (!HasFocusIn(Typing)) {
                        why = typed.Describe() + " does not have the focus";
                        return false;
                    }
                    *target = Typing;
                    return InputGoesThrough(why);
                }
                // Else the keys go to the focus of the current window, or the window itself.
                QWidget* f = Current->focusWidget();
                *target = f && f->isVisible() && f->isEnabled() ? f : Current.data();
                return InputGoesThrough(why);
            }, [this, toControl, target, keys, text, seq] {
                QPointer<QWidget> w = *target;
                if (toControl && !HasFocusIn(w)) w->setFocus(Qt::MouseFocusReason);
                QPointer<QWidget> to = HasFocusIn(w) ? w->window()->focusWidget() : w.data();
                if (text) {
                    for (QChar c : keys)
                        if (to) SendKey(to, 0, Qt::NoModifier, QString(c));
                } else {
                    Qt::Key k = seq[0].key();
                    Qt::KeyboardModifiers mods = seq[0].keyboardModifiers();
                    // Alt+F4 is the window manager's close, as on the desktop.
                    if (k == Qt::Key_F4 && mods == Qt::AltModifier) to->window()->close();
                    else SendKey(to, k, mods, KeyText(k, mods));
                }
                // Keys that moved the focus on (Tab) end the typing into the
                // box; a box disabled or hidden meanwhile still has the keys.
                QWidget* typed = toControl ? w.data() : Typing.data();
                QString why;
                Typing = typed && (HasFocusIn(typed) || !ControlReachable(Target{typed, -1, nullptr}, "", why))
                             ? typed
                             : nullptr;
            }, Clock() + WaitMs);
            return true;
        }
        if (cmd == "expect") {
            if (!Need(st, 2, err)) return false;
            QString name = st.Args[1];
            std::regex re;
            if (!Pattern(st.Args[2], re, err)) return false;
            QString word = st.Args[2];
            int line = st.Line;
            WaitFor([this, name, re, word, line](QString& why) {
                Target t;
                if (!FindControl(Current, name, t, why)) return false;
                QString text = t.Tab >= 0 ? static_cast<TabStrip*>(t.W.data())->tabText(t.Tab) : TextOf(t.W);
                // A check or option button has a state, not a text: its word
                // must be given whole, so that "checked" never holds for an
                // unchecked one.
                if (t.Tab < 0 && t.W && !t.Action &&
                    (qobject_cast<QCheckBox*>(t.W) || qobject_cast<QRadioButton*>(t.W))) {
                    if (word != "checked" && word != "unchecked")
                        Fail(line, name + " is a check or option button: expect checked or unchecked, not " + Quote(word));
                    if (text == word) return true;
                    why = name + " is " + Quote(text);
                    return false;
                }
                if (std::regex_search(text.toStdString(), re)) return true;
                why = name + " is " + Quote(text);
                return false;
            }, WaitMs);
            return true;
        }
        if (cmd == "expect-visible" || cmd == "expect-marked") {
            if (!Need(st, 2, err)) return false;
            QString name = st.Args[1];
            std::regex re;
            if (!Pattern(st.Args[2], re, err)) return false;
            const bool visible = cmd == "expect-visible";
            WaitFor([this, name, re, visible](QString& why) {
                Target t;
                if (!FindControl(Current, name, t, why)) return false;
                auto* e = qobject_cast<QPlainTextEdit*>(t.W.data());
                if (!e) {
                    why = name + " is no multi-line text box";
                    return false;
                }
                QString text = visible ? VisibleLinesOf(e) : MarkedLinesOf(e);
                if (std::regex_search(text.toStdString(), re)) return true;
                why = name + (visible ? " shows " : " marks ") + Quote(text);
                return false;
            }, WaitMs);
            return true;
        }
        if (cmd == "expect-enabled" || cmd == "expect-disabled") {
            if (!Need(st, 1, err)) return false;
            bool want = cmd == "expect-enabled";
            QString name = st.Args[1];
            WaitFor([this, name, want](QString& why) {
                bool on;
                if (name.startsWith("menu:")) {
                    QAction* a = MenuItem(MenuBarOf(Current), name.mid(5), why);
                    if (!a) return false;
                    on = a->isEnabled();
                } else {
                    Target t;
                    if (!FindControl(Current, name, t, why)) return false;
                    on = t.Action ? t.Action->isEnabled() : t.W->isEnabled();
                    if (WWindow* w = WindowOfWidget(t.W); w && t.W->isWindow()) on = w->GetEnabled();
                }
                why = name + (on ? " is enabled" : " is disabled");
                return on == want;
            }, WaitMs);
            return true;
        }
        if (cmd == "box") {
            if (!Need(st, 2, err)) return false;
            std::regex re;
            if (!Pattern(st.Args[1], re, err)) return false;
            AnswerBox(re, st.Args[2], "box " + st.Args[1], Clock() + Seconds(st, 3));
            return true;
        }
        if (cmd == "file") {
            if (!Need(st, 1, err)) return false;
            FileAnswers.emplace_back(st.Args[1] != "cancel", FromQt(st.Args[1]));
            SetFileDialogHook([this](const FileRequest&, WString& path) {
                bool ok = false;
                if (!FileAnswers.empty()) {
                    ok = FileAnswers.front().first;
                    path = FileAnswers.front().second;
                    FileAnswers.pop_front();
                }
                if (FileAnswers.empty()) SetFileDialogHook(nullptr);
                return ok;
            });
            return true;
        }
        if (cmd == "dump") {
            if (!Need(st, 1, err)) return false;
            if (!Current) {
                err = "no current window";
                return false;
            }
            QFile f(st.Args[1]);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                err = "cannot write " + st.Args[1];
                return false;
            }
            QString text;
            DumpWindow(Current, text);
            f.write(text.toUtf8());
            return true;
        }
        if (cmd == "snapshot") {
            if (!Need(st, 1, err)) return false;
            if (!Current) {
                err = "no current window";
                return false;
            }
            if (!Current->grab().save(st.Args[1], "PNG")) {
                err = "cannot write " + st.Args[1];
                return false;
            }
            return true;
        }
        if (cmd == "resize") {
            // The current window's outer size, as a user drags it; a window
            // keeps at least its minimum size.
            if (!Need(st, 2, err)) return false;
            bool okW = false, okH = false;
            int w = st.Args[1].toInt(&okW), h = st.Args[2].toInt(&okH);
            if (!okW || !okH || w <= 0 || h <= 0) {
                err = "resize needs a width and a height in pixels";
                return false;
            }
            if (!Current) {
                err = "no current window";
                return false;
            }
            if (!(Current->windowFlags() & Qt::Window) || Current->minimumSize() == Current->maximumSize()) {
                err = "\"" + Current->windowTitle() + "\" cannot be resized";
                return false;
            }
            QPointer<QWidget> win = Current;
            Post([win, w, h] {
                if (!win) return;
                QSize frame = win->frameGeometry().size() - win->geometry().size();
                win->resize(w - frame.width(), h - frame.height());
            });
            return true;
        }
        if (cmd == "sleep") {
            if (!Need(st, 1, err)) return false;
            bool ok = false;
            int ms = st.Args[1].toInt(&ok);
            if (!ok || ms < 0) {
                err = "sleep needs milliseconds";
                return false;
            }
            qint64 until = Clock() + ms;
            WaitFor([until](QString&) { return Clock() >= until; }, ms + 1000);
            return true;
        }
        if (cmd == "wait-exit") {
            // The previous step's action ends the program; its own exit code stands.
            WaitFor([](QString& why) {
                why = "the program did not end";
                return false;
            }, Seconds(st, 1));
            return true;
        }
        if (cmd == "quit") {
            QuitSeen = true;
            WWindow* main = WApplication::Get() ? WApplication::Get()->GetMainForm() : nullptr;
            QPointer<QWidget> w = main && main->GetImpl()->W ? main->GetImpl()->W.data() : Current.data();
            if (!w) {
                err = "no main form to close";
                return false;
            }
            Post([w] {
                if (w) w->close();
            });
            return true;
        }
        err = "unknown step \"" + cmd + "\"";
        return false;
    }

    static QString KeyText(Qt::Key k, Qt::KeyboardModifiers mods)
    {
        if (k == Qt::Key_Return || k == Qt::Key_Enter) return "\r";
        if (k == Qt::Key_Escape) return QString(QChar(27));
        if (k == Qt::Key_Tab) return "\t";
        if (k == Qt::Key_Backspace) return QString(QChar(8));
        if (mods & (Qt::ControlModifier | Qt::AltModifier)) {
            if ((mods & Qt::ControlModifier) && k >= Qt::Key_A && k <= Qt::Key_Z) return QString(QChar(k - Qt::Key_A + 1));
            return QString();
        }
        if (k >= Qt::Key_Space && k <= Qt::Key_AsciiTilde) {
            QChar c(k);
            return (mods & Qt::ShiftModifier) ? QString(c.toUpper()) : QString(c.toLower());
        }
        return QString();
    }

    static void SendKey(QWidget* target, int key, Qt::KeyboardModifiers mods, const QString& text)
    {
        if (key == 0 && !text.isEmpty()) {
            QChar c = text[0];
            key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.unicode();
            if (c.isLetter() && (c.toUpper().unicode() < 'A' || c.toUpper().unicode() > 'Z')) key = Qt::Key_unknown;
            if (c.isUpper()) mods |= Qt::ShiftModifier;
        }
        QPointer<QWidget> p(target);
        // Keys go to the active window, and accelerators only work there.
        if (QApplication::activeWindow() != target->window()) QApplication::setActiveWindow(target->window());
        if (qt_sendShortcutOverrideEvent(target, 0, key, mods, text, false, 1)) return;
        if (!p) return;
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(target, &press);
        if (!p) return;
        QKeyEvent release(QEvent::KeyRelease, key, mods, text);
        QCoreApplication::sendEvent(target, &release);
    }

    // ---- dump ----------------------------------------------------------------------

    static QString Flags(QWidget* w, bool checked)
    {
        QStringList f;
        WWindow* win = WindowOfWidget(w);
        bool enabled = win && w->isWindow() ? win->GetEnabled() : w->isEnabled();
        if (!enabled) f << "disabled";
        if (!w->isVisible()) f << "hidden";
        if (checked) f << "checked";
        if (QApplication::focusWidget() == w) f << "focused";
        if (auto* b = qobject_cast<QPushButton*>(w); b && b->isDefault()) f << "default";
        return "[" + f.join(' ') + "]";
    }

    static QString Geometry(QWidget* w, QWidget* win)
    {
        QPoint p = w->mapTo(win, QPoint(0, 0));
        return QString("%1,%2,%3,%4").arg(p.x()).arg(p.y()).arg(w->width()).arg(w->height());
    }

    static QString Indent(int depth) { return QString(depth * 2, ' '); }

    static QString ActionFlags(QAction* a)
    {
        QStringList f;
        if (!a->isEnabled()) f << "disabled";
        if (!a->isVisible()) f << "hidden";
        if (a->isChecked()) f << "checked";
        return "[" + f.join(' ') + "]";
    }

    static QString Rect(const QRect& r)
    {
        return QString("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }

    static void DumpMenu(QMenu* m, int depth, QString& out)
    {
        // Announced as opening, so the items show the states they would have.
        emit m->aboutToShow();
        for (QAction* a : m->actions()) {
            if (a->isSeparator()) {
                out += Indent(depth) + "Separator - \"\" [] " + Rect(m->actionGeometry(a)) + "\n";
                continue;
            }
            out += Indent(depth) + "MenuItem - " + Quote(MenuCaption(a->text())) + " " + ActionFlags(a) + " " +
                   Rect(m->actionGeometry(a)) + "\n";
            if (a->menu()) DumpMenu(a->menu(), depth + 1, out);
        }
    }

    static void DumpMenuBar(QMenuBar* bar, QWidget* win, int depth, QString& out)
    {
        for (QAction* a : bar->actions()) {
            auto* wrap = dynamic_cast<WrapMenuBar*>(bar);
            QRect r = (wrap ? wrap->ItemRect(a) : bar->actionGeometry(a)).translated(bar->mapTo(win, QPoint(0, 0)));
            out += Indent(depth) + "MenuItem - " + Quote(MenuCaption(a->text())) + " " + ActionFlags(a) + " " + Rect(r) +
                   "\n";
            if (a->menu()) DumpMenu(a->menu(), depth + 1, out);
        }
    }

    static void DumpChildren(QWidget* parent, QWidget* win, int depth, QString& out)
    {
        for (QObject* o : parent->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            if (!c || c->isWindow() || qobject_cast<QMenuBar*>(c)) continue;
            DumpWidget(c, win, depth, out);
        }
    }

    static void DumpWidget(QWidget* w, QWidget* win, int depth, QString& out)
    {
        QString kind = w->property("wlib_kind").toString();
        if (kind == "StatusBar") {
            out += Indent(depth) + "StatusBar - \"\" " + Flags(w, false) + " " + Geometry(w, win) + "\n";
            DumpChildren(w, win, depth + 1, out);
            return;
        }
        if (kind == "SizeGrip") return;
        if (kind == "StatusPart") {
            out += Indent(depth) + "StatusPart - " + Quote(static_cast<QLabel*>(w)->text()) + " " + Flags(w, false) + " " +
                   Geometry(w, win) + "\n";
            return;
        }
        if (auto* tb = qobject_cast<QToolBar*>(w)) {
            out += Indent(depth) + "ToolBar - \"\" " + Flags(w, false) + " " + Geometry(w, win) + "\n";
            for (QAction* a : tb->actions()) {
                QWidget* b = tb->widgetForAction(a);
                QString g = b ? Geometry(b, win) : QString("0,0,0,0");
                if (a->isSeparator()) out += Indent(depth + 1) + "Separator - \"\" [] " + g + "\n";
                else out += Indent(depth + 1) + "ToolButton - " + Quote(a->text()) + " " + ActionFlags(a) + " " + g + "\n";
            }
            return;
        }
        WWindow* win2 = WindowOfWidget(w);
        if (!win2) {
            // A container of the layer (a form's client area): its children count
            // as the form's.
            DumpChildren(w, win, depth, out);
            return;
        }
        bool checked = false;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) checked = b->isCheckable() && b->isChecked();
        QString name = win2->GetName().IsEmpty() ? QString("-") : ToQt(win2->GetName());
        QString text;
        if (dynamic_cast<WListView*>(win2) || dynamic_cast<WListBox*>(win2) || dynamic_cast<WTabControl*>(win2) ||
            dynamic_cast<WProgressBar*>(win2) || dynamic_cast<WPictureBox*>(win2))
            text = QString();
        else
            text = ToQt(win2->GetText());
        // Captions as shown: a mnemonic's '&' left out.
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w))
            text = Plain(text);
        // A dump goes to a file: a password box shows what the user sees.
        if (auto* e = qobject_cast<QLineEdit*>(w); e && e->echoMode() != QLineEdit::Normal)
            text = QString(text.size(), '*');
        out += Indent(depth) + KindOf(win2) + " " + name + " " + Quote(text) + " " + Flags(w, checked) + " " +
               Geometry(w, win) + "\n";
        if (TabStrip* bar = TabBarOf(w); bar && dynamic_cast<WTabControl*>(win2)) {
            for (int i = 0; i < bar->count(); ++i) {
                QStringList f;
                if (!bar->isTabEnabled(i)) f << "disabled";
                if (i == bar->currentIndex()) f << "checked";
                QRect r = bar->tabRect(i).translated(bar->mapTo(win, QPoint(0, 0)));
                out += Indent(depth + 1) + "Tab - " + Quote(bar->tabText(i)) + " [" + f.join(' ') + "] " + Rect(r) + "\n";
            }
            return;
        }
        if (QAbstractItemView* v = ItemView(w)) {
            QStringList rows = Rows(v);
            for (int r = 0; r < rows.size(); ++r)
                out += Indent(depth + 1) + "row " + QString::number(r) + " " + Quote(rows[r]) + "\n";
            return;
        }
        if (dynamic_cast<WForm*>(win2)) DumpChildren(w, win, depth + 1, out);
    }

    static void DumpWindow(QWidget* win, QString& out)
    {
        WWindow* w = WindowOfWidget(win);
        QString kind = w ? KindOf(w) : qobject_cast<QMessageBox*>(win) ? "MessageBox" : "Window";
        QString name = w && !w->GetName().IsEmpty() ? ToQt(w->GetName()) : QString("-");
        QString text = qobject_cast<QMessageBox*>(win) ? static_cast<QMessageBox*>(win)->text() : win->windowTitle();
        out += kind + " " + name + " " + Quote(text) + " " + Flags(win, false) + " " + Rect(win->frameGeometry()) + "\n";
        if (QMenuBar* bar = MenuBarOf(win)) DumpMenuBar(bar, win, 1, out);
        if (w) DumpChildren(win, win, 1, out);
        if (auto* box = qobject_cast<QMessageBox*>(win))
            for (QAbstractButton* b : box->buttons())
                out += Indent(1) + "PushButton - " + Quote(Plain(b->text())) + " " + Flags(b, false) + " " +
                       Geometry(b, win) + "\n";
    }
};

}  // namespace

void StartUiScript(const char* file)
{
    auto* r = new Runner(QString::fromLocal8Bit(file));
    // The script is this program's: programs it starts must not run it too.
    qunsetenv("WLIB_UISCRIPT");
    r->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(r);
    static Runner* running = nullptr;
    running = r;
    SetInputFreedHook([] { running->InputFreed(); });
}

}  // namespace wlib
