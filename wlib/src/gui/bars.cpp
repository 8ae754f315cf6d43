/*
 * Gives the program Win32-style menus, toolbars, status bars, tab controls, list views and file
 * dialogs on top of Qt widgets. The program names items by id or index, and the classes map these
 * to Qt objects and turn Qt's signals into events of their own. Tab controls and list views look
 * themselves up by window handle when a signal arrives, so one that comes after the window is gone
 * is dropped. The Build functions and CreateFromSpec make the widgets from tables and must run
 * before the other calls have an effect. Hooks can answer popup menus and file dialogs in place of
 * the user.
 */
#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QCursor>
#include <QShortcut>
#include <QStandardItemModel>
#include <algorithm>
#include <functional>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QHelpEvent>
#include <QSizeGrip>
#include <QToolTip>
#include <QBitmap>

#include "wlib/canvas.h"

#include <map>

#include "impl.h"
#include "menubar.h"
#include "tabstrip.h"
#include "wlib/bars.h"
#include "wlib/WMessageBox.h"
#include "wlib/thread.h"
#include "wlib/WImageList.h"

#include <QListView>

using wlib::FromQt;
using wlib::ToQt;

// ---- menus -----------------------------------------------------------------------

struct WMenu::Impl {
    // Becomes null when Qt deletes the bar along with its window, so a WMenu that outlives the
    // window can tell.
    QPointer<QMenuBar> Bar;
    std::map<int, QPointer<QAction>> Items;
    std::map<int, int> PopupOf;   // item id -> index of its top-level popup
};

WMenu::WMenu() : P(std::make_unique<Impl>()) {}
WMenu::~WMenu() = default;

// An entry can stay in the map after Qt has deleted its action; the pointer is then null and the
// item counts as absent.
bool WMenu::HasItem(int id) const { return P->Items.count(id) && P->Items.at(id); }

bool WMenu::Enable(int id, bool on)
{
    if (!HasItem(id)) return false;
    P->Items[id]->setEnabled(on);
    return true;
}

bool WMenu::Check(int id, bool on)
{
    if (!HasItem(id)) return false;
    // Qt ignores setChecked on an action that is not checkable, so this comes first. The item
    // stays checkable after it is unchecked.
    P->Items[id]->setCheckable(true);
    P->Items[id]->setChecked(on);
    return true;
}

bool WMenu::SetText(int id, const WString& text)
{
    if (!HasItem(id)) return false;
    P->Items[id]->setText(ToQt(text));
    return true;
}

namespace {
// The caption as the user reads it, for comparing with a path part. The text after a tab goes, a
// single & goes and && becomes &: "&Save && Exit" with a tab and "Ctrl+S" behind it gives "Save &
// Exit".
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
}  // namespace

// The popup at path ("File/Load Recent"), the index of its top-level popup
// and the action that opens it.
static QMenu* FindPopup(QMenuBar* bar, const WString& popupPath, int* top = nullptr, QAction** opener = nullptr)
{
    if (!bar) return nullptr;
    QMenu* menu = nullptr;
    QList<QAction*> actions = bar->actions();
    // Each part is looked up among the popups of the level reached so far, and the first match
    // wins. A path with no parts gives null, not the bar itself.
    for (const QString& part : ToQt(popupPath).split('/', Qt::SkipEmptyParts)) {
        QMenu* next = nullptr;
        for (int i = 0; i < actions.size(); ++i)
            if (actions[i]->menu() && Plain(actions[i]->text()) == part) {
                next = actions[i]->menu();
                // menu is still null on the first level only, so top keeps the index on the bar,
                // while opener moves on to the deepest popup found.
                if (!menu && top) *top = i;
                if (opener) *opener = actions[i];
                break;
            }
        if (!next) return nullptr;
        menu = next;
        actions = menu->actions();
    }
    return menu;
}

int WMenu::GetItemCount(const WString& popupPath) const
{
    QMenu* m = FindPopup(P->Bar, popupPath);
    // Separators and submenus are actions too and are counted; -1 means there is no such popup.
    return m ? static_cast<int>(m->actions().size()) : -1;
}

// Gives the id, 0 for an entry without one, such as a separator or a submenu, and -1 when the
// popup or the position does not exist.
int WMenu::GetItemAt(const WString& popupPath, int pos) const
{
    QMenu* m = FindPopup(P->Bar, popupPath);
    if (!m || pos < 0 || pos >= m->actions().size()) return -1;
    QAction* a = m->actions()[pos];
    for (auto& [id, item] : P->Items)
        if (item == a) return id;
    return 0;
}

bool WMenu::EnableAt(const WString& popupPath, int pos, bool on)
{
    QMenu* m = FindPopup(P->Bar, popupPath);
    if (!m || pos < 0 || pos >= m->actions().size()) return false;
    m->actions()[pos]->setEnabled(on);
    return true;
}

bool WMenu::RemovePopup(const WString& popupPath)
{
    QAction* opener = nullptr;
    QMenu* m = FindPopup(P->Bar, popupPath, nullptr, &opener);
    if (!m || !opener) return false;
    // Its items are gone with it; ids and top-level indexes are counted anew.
    for (auto it = P->Items.begin(); it != P->Items.end();) {
        bool inside = false;
        // An action's parent is its menu and a submenu's parent is the menu around it, so going up
        // the parents also finds items nested several levels down.
        for (QObject* o = it->second ? it->second->parent() : nullptr; o; o = o->parent())
            if (o == m) inside = true;
        // Entries whose action is already gone are dropped too. The renumbering below relies on
        // this, since it follows each item's parent without a test.
        if (inside || !it->second) {
            P->PopupOf.erase(it->first);
            it = P->Items.erase(it);
        } else {
            ++it;
        }
    }
    // The opener is taken off the bar or menu that shows it, not deleted. An accelerator of a
    // removed item stays on the window, but Command no longer finds the id and does nothing.
    for (QObject* o : opener->associatedObjects())
        if (auto* w = qobject_cast<QWidget*>(o)) w->removeAction(opener);
    // With File, Edit and View on the bar, removing Edit moves the items of View from index 2 to
    // 1.
    QList<QAction*> tops = P->Bar->actions();
    for (auto& [id, item] : P->Items)
        for (int i = 0; i < tops.size(); ++i)
            for (QObject* o = item->parent(); o; o = o->parent())
                if (tops[i]->menu() && o == tops[i]->menu()) P->PopupOf[id] = i;
    return true;
}

bool WMenu::InsertItem(const WString& popupPath, int pos, int id, const WString& text)
{
    if (!P->Bar || HasItem(id)) return false;
    int top = -1;
    QMenu* menu = FindPopup(P->Bar, popupPath, &top);
    if (!menu) return false;
    QList<QAction*> actions = menu->actions();
    // A position outside the popup leaves before null, and Qt then appends the item at the end.
    QAction* before = pos >= 0 && pos < actions.size() ? actions[pos] : nullptr;
    // The menu is made the parent so that RemovePopup can find the item by its parents.
    auto* a = new QAction(ToQt(text), menu);
    menu->insertAction(before, a);
    P->Items[id] = a;
    P->PopupOf[id] = top;
    WMenu* owner = this;
    QObject::connect(a, &QAction::triggered, [owner, id, a] {
        if (a->isCheckable()) a->setChecked(!a->isChecked());
        WMenuEventData d;
        d.Id = id;
        owner->ClickEvent.Fire(nullptr, &d);
    });
    return true;
}

bool WMenu::RemoveItem(int id)
{
    if (!HasItem(id)) return false;
    QAction* a = P->Items[id];
    // The maps are cleared at once, so HasItem says no from here on, while the action lives until
    // the event loop runs again: this call may come from the action's own click handler.
    P->Items.erase(id);
    P->PopupOf.erase(id);
    for (QObject* o : a->associatedObjects())
        if (auto* w = qobject_cast<QWidget*>(o)) w->removeAction(a);
    a->deleteLater();
    return true;
}

bool WMenu::IsEnabled(int id) const { return HasItem(id) && P->Items.at(id)->isEnabled(); }
bool WMenu::IsChecked(int id) const { return HasItem(id) && P->Items.at(id)->isChecked(); }

bool WMenu::Command(int id)
{
    if (!HasItem(id)) return false;
    // Items are enabled when their popup opens; a command from an accelerator
    // sees the same states.
    WMenuEventData init;
    init.Popup = P->PopupOf[id];
    InitPopupMenuEvent.Fire(nullptr, &init);
    // The handler just called may have removed the item or greyed it, so both are looked at again
    // before the item is triggered.
    if (!HasItem(id) || !P->Items[id]->isEnabled()) return false;
    P->Items[id]->trigger();
    return true;
}

namespace wlib {
// Builds the menu bar of a form from its table.
QMenuBar* BuildMenu(WMenu& menu, const WMenuSpec* spec, QWidget* window)
{
    auto* bar = new WrapMenuBar(window);
    menu.P->Bar = bar;
    int top = -1;
    std::vector<QMenu*> stack;
    // Only an End row with no popup open stops this loop, so the table needs one End for each
    // Popup and one more at its end.
    for (const WMenuSpec* r = spec; r; ++r) {
        if (r->row == WMenuRow::End) {
            if (stack.empty()) break;
            stack.pop_back();
            continue;
        }
        if (r->row == WMenuRow::Popup) {
            QMenu* m = stack.empty() ? bar->addMenu(ToQt(r->text)) : stack.back()->addMenu(ToQt(r->text));
            if (stack.empty()) {
                ++top;
                WMenu* owner = &menu;
                QPointer<QMenuBar> b(bar);
                // The popup's index is its position when it opens: a removed
                // popup before it moves it up, as in Win32.
                QObject::connect(m, &QMenu::aboutToShow, [owner, b, m] {
                    WMenuEventData d;
                    if (b)
                        for (int i = 0; i < b->actions().size(); ++i)
                            if (b->actions()[i]->menu() == m) d.Popup = i;
                    owner->InitPopupMenuEvent.Fire(nullptr, &d);
                });
            }
            stack.push_back(m);
            continue;
        }
        // An item or separator outside a popup has no menu to go to and is skipped.
        if (stack.empty()) continue;
        if (r->row == WMenuRow::Separator) {
            stack.back()->addSeparator();
            continue;
        }
        QString text = ToQt(r->text);
        QString accel;
        if (int tab = text.indexOf('\t'); tab >= 0) accel = text.mid(tab + 1);
        QAction* a = stack.back()->addAction(text);
        a->setEnabled(!(r->flags & WMF_GRAYED));
        if (r->flags & WMF_CHECKED) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        int id = r->id;
        // When an id occurs twice, Enable, Check and SetText reach the later row only, but a click
        // on either fires with that id.
        menu.P->Items[id] = a;
        menu.P->PopupOf[id] = top;
        WMenu* owner = &menu;
        QObject::connect(a, &QAction::triggered, [owner, id, a] {
            // A menu item's check mark is the program's to set, as in Win32:
            // the toggle Qt gives a checkable action on a click is undone.
            if (a->isCheckable()) a->setChecked(!a->isChecked());
            WMenuEventData d;
            d.Id = id;
            owner->ClickEvent.Fire(nullptr, &d);
        });
        if (!accel.isEmpty()) {
            // The part after the tab is just shown by the menu, so the key needs a shortcut on the
            // window. It goes through Command, which lets the program refresh the item's state and
            // ignores a greyed one.
            auto* sc = new QShortcut(QKeySequence(accel), window);
            QObject::connect(sc, &QShortcut::activated, [owner, id] { owner->Command(id); });
        }
    }
    return bar;
}
}  // namespace wlib

// ---- popup menus ---------------------------------------------------------------------

namespace {
// When set, a popup menu is not shown; the hook gets its items and returns the chosen id.
std::function<int(const WVector<wlib::PopupItem>&)> PopupHook;
}

void wlib::SetPopupMenuHook(std::function<int(const WVector<PopupItem>&)> hook) { PopupHook = std::move(hook); }

struct WPopupMenu::Impl {
    QMenu Menu;
    std::map<int, QAction*> Items;
    // Submenus still open while the constructor reads a table. It is empty afterwards, so a later
    // Append adds to the top level.
    std::vector<QMenu*> Stack;
    QMenu* Current() { return Stack.empty() ? &Menu : Stack.back(); }
};

WPopupMenu::WPopupMenu() : P(std::make_unique<Impl>()) {}

WPopupMenu::WPopupMenu(const WMenuSpec* spec) : WPopupMenu()
{
    for (const WMenuSpec* r = spec; r; ++r) {
        if (r->row == WMenuRow::End) {
            // Here too, the End row found with no submenu open is what ends the table.
            if (P->Stack.empty()) break;
            P->Stack.pop_back();
        } else if (r->row == WMenuRow::Popup) {
            P->Stack.push_back(P->Current()->addMenu(ToQt(r->text)));
        } else if (r->row == WMenuRow::Separator) {
            AppendSeparator();
        } else {
            Append(r->id, r->text, r->flags);
        }
    }
    P->Stack.clear();
}

WPopupMenu::~WPopupMenu() = default;

void WPopupMenu::Clear()
{
    P->Menu.clear();
    // QMenu::clear deletes the actions the menu owns, so the plain pointers to them have to go as
    // well.
    P->Items.clear();
}

void WPopupMenu::Append(int id, const WString& text, unsigned flags)
{
    QAction* a = P->Current()->addAction(ToQt(text));
    a->setEnabled(!(flags & WMF_GRAYED));
    if (flags & WMF_CHECKED) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    // QMenu::exec returns an action, and TrackAt reads the id back from here.
    a->setData(id);
    P->Items[id] = a;
}

void WPopupMenu::AppendSeparator() { P->Current()->addSeparator(); }

bool WPopupMenu::Enable(int id, bool on)
{
    auto it = P->Items.find(id);
    if (it == P->Items.end()) return false;
    it->second->setEnabled(on);
    return true;
}

bool WPopupMenu::Check(int id, bool on)
{
    auto it = P->Items.find(id);
    if (it == P->Items.end()) return false;
    it->second->setCheckable(true);
    it->second->setChecked(on);
    return true;
}

// The init event fires first, so that the program can enable or check items before they are seen.
// The result is the chosen id, or 0 for none, so an item with id 0 cannot be told from a dismissed
// menu.
int WPopupMenu::TrackAt(WWindow* owner, int x, int y)
{
    WMenuEventData init;
    init.Popup = 0;
    InitPopupMenuEvent.Fire(nullptr, &init);
    int chosen = 0;
    if (PopupHook) {
        WVector<wlib::PopupItem> items;
        // The hook gets the items in order of id, not of place, with those of submenus among them
        // and without separators.
        for (auto& [id, a] : P->Items) items.push_back({id, FromQt(a->text()), a->isEnabled(), a->isChecked()});
        chosen = PopupHook(items);
        auto it = P->Items.find(chosen);
        // An unknown or disabled id counts as a dismissed menu, since a user could not have picked
        // it.
        if (it == P->Items.end() || !it->second->isEnabled()) chosen = 0;
    } else {
        QPoint at = QCursor::pos();
        if (owner && owner->GetImpl()->W) {
            // x and y count from a form's client area, or from the widget itself for other
            // windows. Without a created owner the menu opens at the mouse.
            auto* form = dynamic_cast<WForm*>(owner);
            QWidget* base = form && form->GetClientWidget() ? static_cast<QWidget*>(form->GetClientWidget())
                                                            : owner->GetImpl()->W.data();
            at = base->mapToGlobal(QPoint(x, y));
        }
        QAction* a;
        {
            // The scope closes before ClickEvent fires, so the handler does not run as part of
            // this wait.
            wlib::WaitScope modal("WPopupMenu", wlib::WaitInput::Free);
            a = P->Menu.exec(at);
        }
        chosen = a ? a->data().toInt() : 0;
    }
    if (chosen) {
        WMenuEventData d;
        d.Id = chosen;
        ClickEvent.Fire(nullptr, &d);
    }
    return chosen;
}

// ---- status bar -------------------------------------------------------------------------

namespace wlib {
// Lays the bar out at its width, as Win32 does at every size: each part from
// its left edge to its right one (the last, the rest, to the bar's end), the
// size grip in the corner. What the program placed in the bar keeps the
// place and size it was given: a bar too narrow cuts it, a wider one shows
// it whole again.
void LayoutStatusBar(QWidget* bar)
{
    if (!bar) return;
    for (QObject* o : bar->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w) continue;
        const QString kind = w->property("wlib_kind").toString();
        if (kind == QLatin1String("SizeGrip")) {
            w->move(bar->width() - w->width(), bar->height() - w->height());
        } else if (kind == QLatin1String("StatusPart")) {
            const int left = w->property("wlib_part_left").toInt(), edge = w->property("wlib_part_right").toInt();
            // On a bar 300 wide and 20 high with the edges 100, 200 and -1, the second part gets x
            // 100 and width 98 and the third x 200 and width 98, both at y 2 and 18 high. The 2
            // pixels left over keep the frames apart.
            const int right = edge < 0 ? bar->width() : edge;
            w->setGeometry(left, 2, std::max(0, right - left - 2), bar->height() - 2);
        }
    }
}
}  // namespace wlib

struct WStatusBar::Impl {
    QPointer<QWidget> Bar;
    std::vector<QPointer<QLabel>> Parts;
    // Right edge of each part in pixels from the bar's left, parallel to Parts; a negative one
    // reaches to the bar's end.
    std::vector<int> Edges;
    // Writes each part's edges onto its label, so that LayoutStatusBar can lay the bar out again
    // at a new width from the widget alone, without this object.
    void Layout()
    {
        if (!Bar) return;
        int left = 0;
        for (size_t i = 0; i < Parts.size(); ++i) {
            if (Parts[i]) {
                Parts[i]->setProperty("wlib_part_left", left);
                Parts[i]->setProperty("wlib_part_right", Edges[i]);
            }
            left = Edges[i] < 0 ? Bar->width() : Edges[i];
        }
        wlib::LayoutStatusBar(Bar);
    }
};

WStatusBar::WStatusBar() : P(std::make_unique<Impl>()) {}
WStatusBar::~WStatusBar() = default;

void WStatusBar::SetParts(std::initializer_list<int> edges)
{
    if (!P->Bar) return;
    // The labels are made anew, so texts set before this call are lost.
    for (auto& l : P->Parts)
        if (l) delete l.data();
    P->Parts.clear();
    P->Edges.assign(edges.begin(), edges.end());
    for (size_t i = 0; i < P->Edges.size(); ++i) {
        auto* l = new QLabel(P->Bar);
        l->setProperty("wlib_kind", QStringLiteral("StatusPart"));
        l->setTextFormat(Qt::PlainText);
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->show();
        P->Parts.push_back(l);
    }
    // The new labels were created after the grip and would cover it, so it is brought back on top.
    for (QObject* o : P->Bar->children())
        if (o->property("wlib_kind").toString() == QLatin1String("SizeGrip")) static_cast<QWidget*>(o)->raise();
    P->Layout();
}

void WStatusBar::SetText(int part, const WString& text)
{
    if (part < 0 || part >= static_cast<int>(P->Parts.size()) || !P->Parts[static_cast<size_t>(part)]) return;
    P->Parts[static_cast<size_t>(part)]->setText(ToQt(text));
}

WString WStatusBar::GetText(int part) const
{
    if (part < 0 || part >= static_cast<int>(P->Parts.size()) || !P->Parts[static_cast<size_t>(part)]) return WString();
    return FromQt(P->Parts[static_cast<size_t>(part)]->text());
}

int WStatusBar::GetHeight() const { return P->Bar ? P->Bar->height() : 0; }

WRect WStatusBar::GetPartRect(int part) const
{
    if (!P->Bar || part < 0 || part >= static_cast<int>(P->Edges.size())) return {};
    // This is the whole part without the gaps of its label: with the edges 100 and -1 on a bar 300
    // by 20, part 1 is at x 100, y 0 and measures 200 by 20.
    int left = part == 0 ? 0 : P->Edges[static_cast<size_t>(part - 1)];
    int e = P->Edges[static_cast<size_t>(part)];
    int right = e < 0 ? P->Bar->width() : e;
    return {left, 0, right - left, P->Bar->height()};
}

bool WStatusBar::AddChild(WWindow* child, int x, int y, int w, int h)
{
    if (!P->Bar || !child || !child->GetImpl()->W) return false;
    QWidget* c = child->GetImpl()->W;
    // Qt hides a widget when it gets a new parent, so its state is read before and put back after.
    bool hidden = c->isHidden();
    c->setParent(P->Bar);
    c->setGeometry(x, y, w, h);
    c->raise();
    c->setVisible(!hidden);
    return true;
}

namespace wlib {
QWidget* BuildStatusBar(WStatusBar& sb, QWidget* client, int height, bool grip)
{
    auto* w = new QWidget(client);
    if (grip) {
        // A sizable window's bar ends in a size grip (kept at the corner by the form).
        auto* g = new QSizeGrip(w);
        g->setProperty("wlib_kind", QStringLiteral("SizeGrip"));
        g->resize(g->sizeHint());
        g->show();
    }
    w->setProperty("wlib_kind", QStringLiteral("StatusBar"));
    w->setGeometry(0, client->height() - height, client->width(), height);
    // SetParts does nothing without a bar, so the pointer is stored first. The bar then starts
    // with a single part across its whole width.
    sb.P->Bar = w;
    sb.SetParts({-1});
    w->show();
    return w;
}
}  // namespace wlib

// ---- toolbar -------------------------------------------------------------------------------

struct WToolBar::Impl {
    QPointer<QToolBar> Bar;
    std::map<int, QPointer<QAction>> Buttons;
    std::map<int, int> Images;   // id -> index in the strip
};

namespace {
// Asks the program for a button's tip just before it shows.
class TipFilter : public QObject {
public:
    // The button is passed as the parent, so the filter goes when the button does.
    TipFilter(WToolBar* owner, int id, QObject* parent) : QObject(parent), Owner(owner), Id(id) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::ToolTip) return false;
        auto* he = static_cast<QHelpEvent*>(e);
        WString t = Owner->GetToolTipText(Id);
        if (t.IsEmpty()) QToolTip::hideText();
        else QToolTip::showText(he->globalPos(), ToQt(t), static_cast<QWidget*>(o));
        // True keeps Qt from showing its own tip as well; an empty text hides the one still on
        // screen.
        return true;
    }
    WToolBar* Owner;
    int Id;
};
}  // namespace

WString WToolBar::GetToolTipText(int id)
{
    auto it = P->Buttons.find(id);
    if (it == P->Buttons.end() || !it->second) return WString();
    WToolEventData d;
    d.Id = id;
    NeedToolTipTextEvent.Fire(nullptr, &d);
    // A text given by the handler wins; otherwise the tip from the button's table row is used.
    return d.Text.IsEmpty() ? FromQt(it->second->toolTip()) : d.Text;
}

bool WToolBar::SetButtonWidth(int id, int width)
{
    auto it = P->Buttons.find(id);
    if (it == P->Buttons.end() || !it->second || !P->Bar) return false;
    // The width belongs to the button widget the bar made for the action, since an action has no
    // size of its own.
    QWidget* b = P->Bar->widgetForAction(it->second);
    if (!b) return false;
    b->setFixedWidth(width);
    return true;
}

int WToolBar::GetButtonWidth(int id) const
{
    auto it = P->Buttons.find(id);
    if (it == P->Buttons.end() || !it->second || !P->Bar) return 0;
    QWidget* b = P->Bar->widgetForAction(it->second);
    return b ? b->width() : 0;
}

bool WToolBar::SetImageStrip(int resource, int width)
{
    if (!P->Bar || width <= 0 || !wlib::HasResource(resource)) return false;
    WBitmap strip = WBitmap::FromResource(resource);
    QImage all = wlib::ImageOf(strip);
    for (auto& [id, index] : P->Images) {
        auto it = P->Buttons.find(id);
        // With width 16, a button with index 2 takes the pixels 32 to 47. A strip narrower than 48
        // has no such picture, and the button keeps what it had.
        if (it == P->Buttons.end() || !it->second || (index + 1) * width > all.width()) continue;
        QImage img = all.copy(index * width, 0, width, all.height()).convertToFormat(QImage::Format_ARGB32);
        QPixmap pm = QPixmap::fromImage(img);
        // Pixels of exactly this light grey become transparent, so the bar shows through around
        // the picture.
        pm.setMask(pm.createMaskFromColor(QColor(192, 192, 192)));
        it->second->setIcon(QIcon(pm));
    }
    P->Bar->setIconSize(QSize(width, all.height()));
    P->Bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return true;
}

WToolBar::WToolBar() : P(std::make_unique<Impl>()) {}
WToolBar::~WToolBar() = default;

bool WToolBar::Enable(int id, bool on)
{
    auto it = P->Buttons.find(id);
    if (it == P->Buttons.end() || !it->second) return false;
    it->second->setEnabled(on);
    return true;
}

bool WToolBar::IsEnabled(int id) const
{
    auto it = P->Buttons.find(id);
    return it != P->Buttons.end() && it->second && it->second->isEnabled();
}

bool WToolBar::SetPushed(int id, bool pushed)
{
    auto it = P->Buttons.find(id);
    if (it == P->Buttons.end() || !it->second) return false;
    it->second->setCheckable(true);
    it->second->setChecked(pushed);
    return true;
}

bool WToolBar::IsPushed(int id) const
{
    auto it = P->Buttons.find(id);
    return it != P->Buttons.end() && it->second && it->second->isChecked();
}

bool WToolBar::Click(int id)
{
    auto it = P->Buttons.find(id);
    if (it == P->Buttons.end() || !it->second || !it->second->isEnabled()) return false;
    // Takes the same way as a click by mouse: a checkable button toggles and ClickEvent fires.
    it->second->trigger();
    return true;
}

bool WToolBar::IsInSight(int id) const
{
    auto it = P->Buttons.find(id);
    if (it == P->Buttons.end() || !it->second || !P->Bar || !P->Bar->isVisible()) return false;
    // The bar hides the buttons it has no room for; its overflow menu shows them.
    QWidget* b = P->Bar->widgetForAction(it->second);
    // The whole button has to lie within the bar; one cut off at the edge does not count.
    return b && b->isVisible() && P->Bar->rect().contains(b->geometry());
}

bool WToolBar::Hide(int id, bool hidden)
{
    auto it = P->Buttons.find(id);
    if (it == P->Buttons.end() || !it->second) return false;
    it->second->setVisible(!hidden);
    return true;
}

int WToolBar::GetHeight() const { return P->Bar ? P->Bar->height() : 0; }

// Moves the left edge while the right one stays at the client's: with a client 400 wide, x = 50
// leaves a bar of 350. The offset is also kept as a property of the bar, and a negative x counts
// as 0.
void WToolBar::SetLeft(int x)
{
    if (!P->Bar) return;
    P->Bar->setProperty("wlib_left", std::max(0, x));
    if (QWidget* client = P->Bar->parentWidget())
        P->Bar->setGeometry(std::max(0, x), 0, std::max(0, client->width() - std::max(0, x)), P->Bar->height());
}

namespace wlib {
QToolBar* BuildToolBar(WToolBar& tb, std::span<const WToolSpec> spec, QWidget* client)
{
    auto* bar = new QToolBar(client);
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    tb.P->Bar = bar;
    QActionGroup* group = nullptr;
    WToolBar* owner = &tb;
    QSize icon;
    for (size_t i = 0; i < spec.size(); ++i) {
        const WToolSpec& s = spec[i];
        // Ids follow the row in the table, separators included: a button, a separator and a button
        // get 100 and 102 for the two buttons. Adding a row shifts the ids behind it.
        int id = 100 + static_cast<int>(i);
        if (s.flags & WTB_SEPARATOR) {
            bar->addSeparator();
            group = nullptr;
            continue;
        }
        QAction* a = bar->addAction(ToQt(s.text));
        // An empty tip falls back on the button's text. The tooltip pointer is read here and must
        // not be null.
        a->setToolTip(ToQt(*s.tooltip ? s.tooltip : s.text));
        if (s.picture && wlib::HasResource(s.picture)) {
            QPixmap pm = QPixmap::fromImage(
                wlib::ImageOf(WBitmap::FromResource(s.picture)).convertToFormat(QImage::Format_ARGB32));
            pm.setMask(pm.createMaskFromColor(QColor(192, 192, 192)));
            a->setIcon(QIcon(pm));
            // The first picture sets the icon size of the whole bar.
            if (icon.isEmpty()) icon = pm.size();
        }
        if (s.flags & (WTB_CHECK | WTB_GROUP)) a->setCheckable(true);
        if (s.flags & WTB_GROUP) {
            // Neighbouring group buttons share one exclusive group, where pushing one releases the
            // others. A separator or a plain button ends the group, and the next group button
            // starts a new one.
            if (!group) group = new QActionGroup(bar);
            group->addAction(a);
        } else {
            group = nullptr;
        }
        tb.P->Buttons[id] = a;
        if (s.image >= 0) tb.P->Images[id] = s.image;
        if (QWidget* b = bar->widgetForAction(a)) b->installEventFilter(new TipFilter(owner, id, b));
        QObject::connect(a, &QAction::triggered, [owner, id] {
            WToolEventData d;
            d.Id = id;
            owner->ClickEvent.Fire(nullptr, &d);
        });
    }
    // With pictures the bar shows them alone, as a Win32 toolbar does.
    if (!icon.isEmpty()) {
        bar->setIconSize(icon);
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    bar->setGeometry(0, 0, client->width(), bar->sizeHint().height());
    bar->show();
    return bar;
}
}  // namespace wlib

// ---- tab control ---------------------------------------------------------------------------------

namespace {
// A strip of tab rows over a framed page area; pages are siblings placed over
// the area. The strip takes as many rows as its tabs need at the width.
class TabWidget : public QWidget {
public:
    explicit TabWidget(QWidget* parent) : QWidget(parent), Bar(new wlib::TabStrip(this)), Frame(new QFrame(this))
    {
        Frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
        // The frame is there only to be seen; mouse events pass through it.
        Frame->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The height depends on the width, because a narrower control can need more rows of tabs.
    int BarHeight() const { return Bar->HeightFor(width()); }
    void Place()
    {
        int h = BarHeight();
        Bar->setGeometry(0, 0, width(), h);
        // The frame begins one pixel inside the strip, so that their borders meet: at height 100
        // with a strip of 21 it starts at 20 and is 80 high. It is lowered so that the strip is
        // drawn over it.
        Frame->setGeometry(0, h - 1, width(), std::max(0, height() - h + 1));
        Frame->lower();
    }
    void resizeEvent(QResizeEvent*) override
    {
        Place();
        // Empty until CreateFromSpec has set it, so the resize during creation does not reach
        // ShowPages.
        if (Resized) Resized();
    }
    wlib::TabStrip* Bar;
    QFrame* Frame;
    std::function<void()> Resized;
};
}  // namespace

WTabControl::WTabControl() = default;
WTabControl::~WTabControl() = default;

// Null until the control has been created, which is why the callers test the result.
static TabWidget* Tabs(WWindowImpl* i) { return dynamic_cast<TabWidget*>(i->W.data()); }

bool WTabControl::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* t = new TabWidget(static_cast<QWidget*>(form->GetClientWidget()));
    int bx, by;
    form->GetBaseUnits(bx, by);
    t->setObjectName(QString::fromUtf8(s.name));
    t->setGeometry(wlib::DialogToPixelsX(s.x, bx), wlib::DialogToPixelsY(s.y, by), wlib::DialogToPixelsX(s.w, bx),
                   wlib::DialogToPixelsY(s.h, by));
    Impl->W = t;
    wlib::InstallWindowFilter(t, Handle);
    WWindowHandle h = Handle;
    t->Bar->Changed = [h](int to) {
        auto* self = dynamic_cast<WTabControl*>(WWindow::FromHandle(h));
        // Changing is set while this class moves the tabs itself, so that only a click or
        // SetSelected asks the program and fires events.
        if (!self || self->Changing) return;
        // A click: ask first, and go back when refused.
        int from = self->Selected;
        WTabEventData d;
        d.From = from;
        d.To = to;
        // With no tab selected before, from is -1 and there is nothing to leave, so nobody is
        // asked.
        if (from >= 0 && self->SelectChangingEvent.Fire(self, &d)) {
            // The strip already shows the new tab at this point. Going back would call this
            // function again, and Changing keeps that from counting as another selection.
            self->Changing = true;
            Tabs(self->GetImpl())->Bar->setCurrentIndex(from);
            self->Changing = false;
            return;
        }
        self->Selected = to;
        // The new page is in place before SelectEvent, so its handler can work with a visible
        // page.
        self->ShowPages();
        self->SelectEvent.Fire(self, &d);
    };
    // The page area follows the control's size and its number of rows.
    t->Resized = [h] {
        if (auto* self = dynamic_cast<WTabControl*>(WWindow::FromHandle(h))) self->ShowPages();
    };
    if (s.style & WCS_HIDDEN) t->hide();
    else t->show();
    return true;
}

int WTabControl::InsertItem(int index, const WString& text)
{
    TabWidget* t = Tabs(Impl.get());
    if (!t) return -1;
    // An index out of range appends the tab, and the return value is the place it really got.
    if (index < 0 || index > t->Bar->count()) index = t->Bar->count();
    Changing = true;
    t->Bar->insertTab(index, ToQt(text));
    Pages.insert(Pages.begin() + index, nullptr);
    // A tab put in before the current one can move its index, so the strip is asked for it again.
    Selected = t->Bar->currentIndex();
    Changing = false;
    // One more tab may start a new row, which moves the page area and with it the page.
    t->Place();
    ShowPages();
    return index;
}

void WTabControl::SetItemSize(int w, int h)
{
    TabWidget* t = Tabs(Impl.get());
    if (!t) return;
    t->Bar->setItemSize(QSize(w, h));
    t->Place();
    ShowPages();
}

bool WTabControl::DeleteItem(int index)
{
    TabWidget* t = Tabs(Impl.get());
    if (!t || index < 0 || index >= t->Bar->count()) return false;
    // Hidden before it leaves the list, because ShowPages hides only the pages it still knows.
    if (Pages[static_cast<size_t>(index)]) Pages[static_cast<size_t>(index)]->Show(false);
    Changing = true;
    t->Bar->removeTab(index);
    Pages.erase(Pages.begin() + index);
    Selected = t->Bar->currentIndex();
    Changing = false;
    t->Place();
    ShowPages();
    return true;
}

int WTabControl::GetItemCount() const
{
    TabWidget* t = Tabs(Impl.get());
    return t ? t->Bar->count() : 0;
}

WString WTabControl::GetItemText(int index) const
{
    TabWidget* t = Tabs(Impl.get());
    return t ? FromQt(t->Bar->tabText(index)) : WString();
}

void WTabControl::SetItemText(int index, const WString& text)
{
    TabWidget* t = Tabs(Impl.get());
    if (!t) return;
    t->Bar->setTabText(index, ToQt(text));
    t->Place();
    ShowPages();
}

int WTabControl::GetSelected() const { return Selected; }

bool WTabControl::SetSelected(int index)
{
    TabWidget* t = Tabs(Impl.get());
    if (!t || index < 0 || index >= t->Bar->count()) return false;
    if (index == Selected) return true;
    // This runs the same callback as a click, so a handler may refuse the change; Selected then
    // keeps its old value and the result is false.
    t->Bar->setCurrentIndex(index);
    return Selected == index;
}

void WTabControl::Attach(int index, WWindow* page)
{
    if (index < 0 || index >= static_cast<int>(Pages.size())) return;
    Pages[static_cast<size_t>(index)] = page;
    ShowPages();
}

// Only forgets the page. It is neither hidden nor destroyed, so the caller decides what becomes of
// it.
void WTabControl::Detach(int index)
{
    if (index < 0 || index >= static_cast<int>(Pages.size())) return;
    Pages[static_cast<size_t>(index)] = nullptr;
}

WWindow* WTabControl::GetPage(int index) const
{
    return index >= 0 && index < static_cast<int>(Pages.size()) ? Pages[static_cast<size_t>(index)] : nullptr;
}

WRect WTabControl::GetDisplayRect() const
{
    TabWidget* t = Tabs(Impl.get());
    if (!t) return {};
    QRect g = t->geometry();
    int h = t->BarHeight();
    // In the coordinates of the control's parent, because pages are its siblings. A control at 10,
    // 10 of size 200 by 100 with a strip of 21 gives x 12, y 32, width 196 and height 76.
    return {g.x() + 2, g.y() + h + 1, g.width() - 4, std::max(0, g.height() - h - 3)};
}

int WTabControl::GetRowCount() const
{
    TabWidget* t = Tabs(Impl.get());
    return t ? t->Bar->rowCount() : 0;
}

WRect WTabControl::GetItemRect(int index) const
{
    TabWidget* t = Tabs(Impl.get());
    if (!t) return {};
    // Counted from the control's own corner, unlike GetDisplayRect, which counts from the
    // parent's.
    QRect r = t->Bar->tabRect(index).translated(t->Bar->pos());
    return {r.x(), r.y(), r.width(), r.height()};
}

// Only the selected page is moved to the page area; the others are hidden and get their place once
// selected. A page not created yet is passed over, so it appears at the next call after its
// creation.
void WTabControl::ShowPages()
{
    WRect r = GetDisplayRect();
    for (size_t i = 0; i < Pages.size(); ++i) {
        WWindow* p = Pages[i];
        if (!p || !p->IsCreated()) continue;
        if (static_cast<int>(i) == Selected) {
            p->Move(r.x, r.y, r.w, r.h);
            p->GetImpl()->W->raise();
            p->Show(true);
        } else {
            p->Show(false);
        }
    }
}

// ---- list view ------------------------------------------------------------------------------------

namespace {
struct ListWidget : public QTreeView {
    using QTreeView::QTreeView;
    QStandardItemModel* Model = nullptr;
};
ListWidget* List(WWindowImpl* i) { return dynamic_cast<ListWidget*>(i->W.data()); }
// The caller's value sits on the first cell of the row, so it travels with the row when the list
// is sorted.
const int DataRole = Qt::UserRole + 1;
}  // namespace

WListView::WListView() = default;
WListView::~WListView() = default;

bool WListView::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* v = new ListWidget(static_cast<QWidget*>(form->GetClientWidget()));
    v->Model = new QStandardItemModel(0, 0, v);
    v->setModel(v->Model);
    v->setRootIsDecorated(false);
    v->setUniformRowHeights(true);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    // On a list view this style means that several rows can be selected.
    v->setSelectionMode((s.style & WCS_MULTILINE) ? QAbstractItemView::ExtendedSelection
                                                  : QAbstractItemView::SingleSelection);
    v->header()->setStretchLastSection(false);
    v->header()->setSectionsClickable(true);
    int bx, by;
    form->GetBaseUnits(bx, by);
    v->setObjectName(QString::fromUtf8(s.name));
    v->setGeometry(wlib::DialogToPixelsX(s.x, bx), wlib::DialogToPixelsY(s.y, by), wlib::DialogToPixelsX(s.w, bx),
                   wlib::DialogToPixelsY(s.h, by));
    Impl->W = v;
    wlib::InstallWindowFilter(v, Handle);
    WWindowHandle h = Handle;
    QObject::connect(v, &QTreeView::clicked, [h](const QModelIndex& i) {
        if (auto* self = dynamic_cast<WListView*>(WWindow::FromHandle(h))) {
            WListEventData d;
            d.Row = i.row();
            d.Column = i.column();
            self->ClickEvent.Fire(self, &d);
        }
    });
    QObject::connect(v, &QTreeView::doubleClicked, [h](const QModelIndex& i) {
        if (auto* self = dynamic_cast<WListView*>(WWindow::FromHandle(h))) {
            WListEventData d;
            d.Row = i.row();
            d.Column = i.column();
            self->DoubleClickEvent.Fire(self, &d);
        }
    });
    QObject::connect(v->header(), &QHeaderView::sectionClicked, [h](int col) {
        if (auto* self = dynamic_cast<WListView*>(WWindow::FromHandle(h))) {
            WListEventData d;
            d.Column = col;
            self->ColumnClickEvent.Fire(self, &d);
        }
    });
    if (s.style & WCS_HIDDEN) v->hide();
    else v->show();
    // Has to come after setModel, which gives the view the selection model this connects to.
    wlib::InstallListModes(v, h);
    return true;
}

int WListView::InsertColumn(const WString& title, int width, WAlign align)
{
    ListWidget* v = List(Impl.get());
    if (!v) return -1;
    int c = v->Model->columnCount();
    v->Model->insertColumn(c);
    auto* hi = new QStandardItem(ToQt(title));
    // AddItem copies the alignment from the header to its cells, so columns should be in place
    // before the rows.
    hi->setTextAlignment(align == WAlign::Right ? Qt::AlignRight : align == WAlign::Center ? Qt::AlignHCenter
                                                                                          : Qt::AlignLeft);
    v->Model->setHorizontalHeaderItem(c, hi);
    v->setColumnWidth(c, width);
    return c;
}

int WListView::GetColumnWidth(int column) const
{
    ListWidget* v = List(Impl.get());
    return v ? v->columnWidth(column) : 0;
}

void WListView::SetColumnWidth(int column, int width)
{
    // Width 0 stays a column of width 0, not a hidden one.
    if (ListWidget* v = List(Impl.get())) v->header()->resizeSection(column, width);
}

int WListView::GetFitWidth(int column) const
{
    ListWidget* v = List(Impl.get());
    if (!v || column < 0 || column >= v->Model->columnCount()) return 0;
    // Measured here: Qt's own hints leave out rows not laid out yet and the
    // header's padding.
    const int margin = v->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, v->header());
    QString title = v->Model->horizontalHeaderItem(column) ? v->Model->horizontalHeaderItem(column)->text() : QString();
    // A title 60 pixels wide with a margin of 4 needs 60 + 16 = 76.
    int w = v->header()->fontMetrics().horizontalAdvance(title) + 4 * margin;
    const QFontMetrics fm(v->font());
    const int pad = 2 * v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 8;
    for (int r = 0; r < v->Model->rowCount(); ++r)
        if (QStandardItem* it = v->Model->item(r, column)) {
            // With 16-pixel icons, a cell text of 80 pixels and a pad of 12 needs 80 + 12 + 20 =
            // 112, and the widest of title and cells wins.
            const int icon = it->icon().isNull() ? 0 : std::max(16, v->iconSize().width()) + 4;
            w = std::max(w, fm.horizontalAdvance(it->text()) + pad + icon);
        }
    return w;
}

int WListView::AddItem(const WVector<WString>& texts, intptr_t data)
{
    ListWidget* v = List(Impl.get());
    if (!v) return -1;
    QList<QStandardItem*> row;
    // The row is as long as the longer of the two: missing texts become empty cells, and extra
    // ones widen the model.
    int cols = std::max<int>(v->Model->columnCount(), static_cast<int>(texts.size()));
    for (int c = 0; c < cols; ++c) {
        auto* item = new QStandardItem(c < static_cast<int>(texts.size()) ? ToQt(texts[static_cast<size_t>(c)]) : QString());
        if (c == 0) item->setData(QVariant::fromValue<qlonglong>(data), DataRole);
        if (QStandardItem* h = v->Model->horizontalHeaderItem(c)) item->setTextAlignment(h->textAlignment());
        row.append(item);
    }
    v->Model->appendRow(row);
    return v->Model->rowCount() - 1;
}

void WListView::SetItemText(int row, int column, const WString& text)
{
    ListWidget* v = List(Impl.get());
    if (!v) return;
    // A cell without an item gets one, but only in a row that exists, so no rows come into being
    // here.
    if (QStandardItem* i = v->Model->item(row, column)) i->setText(ToQt(text));
    else if (row >= 0 && row < v->Model->rowCount()) v->Model->setItem(row, column, new QStandardItem(ToQt(text)));
}

WString WListView::GetItemText(int row, int column) const
{
    ListWidget* v = List(Impl.get());
    QStandardItem* i = v ? v->Model->item(row, column) : nullptr;
    return i ? FromQt(i->text()) : WString();
}

intptr_t WListView::GetItemData(int row) const
{
    ListWidget* v = List(Impl.get());
    QStandardItem* i = v ? v->Model->item(row, 0) : nullptr;
    // A row that does not exist gives 0, which looks the same as a stored 0.
    return i ? static_cast<intptr_t>(i->data(DataRole).toLongLong()) : 0;
}

bool WListView::DeleteItem(int row)
{
    ListWidget* v = List(Impl.get());
    return v && v->Model->removeRow(row);
}

void WListView::DeleteAll()
{
    if (ListWidget* v = List(Impl.get())) v->Model->removeRows(0, v->Model->rowCount());
}

int WListView::GetCount() const
{
    ListWidget* v = List(Impl.get());
    return v ? v->Model->rowCount() : 0;
}

int WListView::GetTopRow() const
{
    ListWidget* v = List(Impl.get());
    // -1 is kept for an empty list. If the corner hits no row, row 0 is reported.
    if (!v || v->Model->rowCount() == 0) return -1;
    const QModelIndex i = v->indexAt(QPoint(1, 1));
    return i.isValid() ? i.row() : 0;
}

void WListView::SetTopRow(int row)
{
    ListWidget* v = List(Impl.get());
    if (!v || row < 0 || row >= v->Model->rowCount()) return;
    v->scrollTo(v->Model->index(row, 0), QAbstractItemView::PositionAtTop);
}

int WListView::GetClientWidth() const
{
    ListWidget* v = List(Impl.get());
    if (!v) return 0;
    // Before the list is first shown its viewport has not been laid out yet and
    // keeps Qt's small default size; the list's own rectangle from its form table
    // is already right, so the client width is taken from that.
    if (!v->testAttribute(Qt::WA_WState_Polished) || !v->isVisible())
        return std::max(0, v->width() - 2 * v->frameWidth());
    return v->viewport()->width();
}

WVector<int> WListView::GetSelected() const
{
    WVector<int> rows;
    ListWidget* v = List(Impl.get());
    if (!v) return rows;
    for (const QModelIndex& i : v->selectionModel()->selectedRows()) rows.push_back(i.row());
    // The selection model lists rows in no promised order, so they are sorted for the caller.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void WListView::SelectItem(int row, bool select)
{
    ListWidget* v = List(Impl.get());
    if (!v) return;
    QModelIndex i = v->Model->index(row, 0);
    auto flags = (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows;
    // The single selection mode limits the user's clicks, not a direct call on the selection
    // model, so the old row is cleared here.
    if (select && v->selectionMode() == QAbstractItemView::SingleSelection)
        flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    v->selectionModel()->select(i, flags);
    // Moves the current row along without touching the selection, so that the arrow keys go on
    // from there.
    if (select) v->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
}

void WListView::ClickCell(int row, int column)
{
    ListWidget* v = List(Impl.get());
    if (!v || !v->isEnabled()) return;
    QModelIndex i = v->Model->index(row, column);
    if (!i.isValid()) return;
    SelectItem(row, true);
    // Sends the view's own signal, so ClickEvent fires as for a mouse click. The row was selected
    // before it, and ChangeEvent therefore comes first.
    emit v->clicked(i);
}

void WListView::Sort(const std::function<bool(int, int)>& less)
{
    ListWidget* v = List(Impl.get());
    if (!v) return;
    int n = v->Model->rowCount();
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    // less gets row numbers as they are before the sort, so the order is worked out while the rows
    // are still in place. Rows that compare equal keep their order.
    std::stable_sort(order.begin(), order.end(), less);
    // Read now, because taking the rows out of the model also ends their selection.
    WVector<int> selected = GetSelected();
    std::vector<QList<QStandardItem*>> rows;
    // Taken from the bottom up, so that the numbers of the rows still to come stay right.
    // Inserting at the front makes rows[i] the old row i again.
    for (int i = n - 1; i >= 0; --i) rows.insert(rows.begin(), v->Model->takeRow(i));
    for (int i : order) v->Model->appendRow(rows[static_cast<size_t>(i)]);
    v->selectionModel()->clearSelection();
    // order[k] is the old number of the row now at k. With the order 2, 0, 1 a selected old row 0
    // is found at k = 1. Selecting it again fires ChangeEvent.
    for (int old : selected)
        for (int k = 0; k < n; ++k)
            if (order[static_cast<size_t>(k)] == old) SelectItem(k, true);
}

// ---- file dialog -------------------------------------------------------------------------------------

namespace {
std::function<bool(const wlib::FileRequest&, WString&)> FileHook;
}

void wlib::SetFileDialogHook(std::function<bool(const FileRequest&, WString&)> hook) { FileHook = std::move(hook); }

namespace {
// A test script answers a dialog in place of the user: true when it did (Answered is then set).
bool AnsweredByHook(const wlib::FileRequest& r, bool& Answered, WString& Path)
{
    Answered = false;
    if (!FileHook) return false;
    WString p;
    Answered = FileHook(r, p);
    // The two results differ: the return value says that a hook took the place of the dialog,
    // Answered that it chose a path. Path is written only in the second case.
    if (Answered) Path = p;
    return true;
}

// The dialog is modal over the owner's window, or the main form's when no owner is given.
QWidget* DialogParent(WWindow* owner)
{
    WWindow* o = owner ? owner : (WApplication::Get() ? WApplication::Get()->GetMainForm() : nullptr);
    // The owner may be a control, so its top-level window is used. Null is allowed and gives a
    // dialog without a parent.
    return o && o->GetImpl()->W ? o->GetImpl()->W->window() : nullptr;
}

// Runs the dialog with the GUI thread's waiting rules; the chosen path, if any.
bool RunModal(QFileDialog& d, WString& Path)
{
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setWindowModality(Qt::ApplicationModal);
    int r;
    {
        wlib::WaitScope modal("WFileDialog", wlib::WaitInput::Free);
        r = d.exec();
    }
    if (r != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
    Path = FromQt(d.selectedFiles().first());
    return true;
}
} // namespace

// A chosen name without an extension gets the default one (never a pattern).
static WString WithDefaultExtension(const WString& path, const WString& ext)
{
    // The extension is added as it stands and so has to bring its own dot: "report" with ".txt"
    // becomes "report.txt", while "report.v2" stays. Only the file name is searched for a dot, not
    // the folders before it.
    if (ext.IsEmpty() || ext.str().find_first_of("*?") != std::string::npos) return path;
    QFileInfo fi(ToQt(path));
    if (!fi.fileName().contains('.')) return path + ext;
    return path;
}

bool WFileDialog::Run(WWindow* owner)
{
    // Cleared first, so that a cancelled dialog does not leave the path of an earlier run.
    Path = WString();
    wlib::FileRequest r;
    r.Save = DialogMode == Mode::Save;
    r.Create = DialogMode == Mode::Create;
    r.OkText = OkText;
    r.Title = Title;
    r.InitialPath = InitialPath;
    r.Filters = Filters;
    bool Answered;
    bool ok;
    if (AnsweredByHook(r, Answered, Path)) {
        ok = Answered;
    } else {
        QFileDialog d(DialogParent(owner), ToQt(Title));
        d.setAcceptMode(DialogMode == Mode::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // Only Open insists on an existing file. Create also takes a new name, though its dialog
        // is of the opening kind.
        d.setFileMode(DialogMode == Mode::Open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        if (DialogMode == Mode::Create && !OkText.IsEmpty()) d.setLabelText(QFileDialog::Accept, ToQt(OkText));
        QStringList filters;
        // Qt wants the patterns in brackets and separated by spaces: "Logs" with "*.txt;*.log"
        // becomes "Logs (*.txt *.log)".
        for (auto& f : Filters) filters << ToQt(f.Text) + " (" + ToQt(f.Pattern).replace(';', ' ') + ")";
        d.setNameFilters(filters);
        if (!InitialPath.IsEmpty()) {
            QFileInfo fi(ToQt(InitialPath));
            // A folder is opened as it is; a file path is preselected in its folder.
            if (fi.isDir()) d.setDirectory(fi.absoluteFilePath());
            else d.selectFile(fi.absoluteFilePath());
        }
        ok = RunModal(d, Path);
    }
    // Done for a hook's answer as well, so a script and a user end up with the same path.
    if (ok && DialogMode != Mode::Open) Path = WithDefaultExtension(Path, DefaultExtension);
    return ok;
}

bool WFolderDialog::Run(WWindow* owner)
{
    Path = WString();
    wlib::FileRequest r;
    r.Folder = true;
    r.Title = Title;
    r.InitialPath = InitialPath;
    bool Answered;
    if (AnsweredByHook(r, Answered, Path)) return Answered;
    QFileDialog d(DialogParent(owner), ToQt(Title));
    d.setFileMode(QFileDialog::Directory);
    d.setOption(QFileDialog::ShowDirsOnly);
    if (!InitialPath.IsEmpty()) d.setDirectory(ToQt(InitialPath));
    return RunModal(d, Path);
}

bool WToolBar::IsHidden(int id) const
{
    auto it = P->Buttons.find(id);
    // Tells what Hide did, whether or not the bar itself is on screen. An unknown id gives false,
    // so false does not mean that the button can be seen.
    return it != P->Buttons.end() && it->second && !it->second->isVisible();
}
// ---- list view: view modes and pictures ---------------------------------------------------------
// The details view is the list's own widget; the three other modes show a
// QListView on the same model and selection, laid over it at its full size.

namespace {
// The picture's index is kept apart from the icon made from it, so that the icon can be built
// again when the image lists change.
const int ImageRole = Qt::UserRole + 2;
const char* const IconViewName = "wlib_iconview";

class IconViewFit : public QObject {
public:
    IconViewFit(QObject* parent, QListView* view) : QObject(parent), View(view) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Resize || e->type() == QEvent::Show)
            if (auto* w = qobject_cast<QWidget*>(o)) View->setGeometry(w->rect());
        // The list still handles the event itself; the overlay only follows its size.
        return false;
    }

private:
    QListView* View;
};

// Finds the overlay by its object name. Null means that the list has not left the details view so
// far.
QListView* IconView(QWidget* details) { return details ? details->findChild<QListView*>(IconViewName) : nullptr; }
}  // namespace

namespace {
// The icon view, made when a list first leaves the details view, so that
// lists that never do carry no second view of their rows.
QListView* MakeIconView(ListWidget* tree, WWindowHandle h)
{
    auto* iv = new QListView(tree);
    iv->setObjectName(IconViewName);
    iv->setModel(tree->Model);
    // With one model and one selection for both views, GetSelected, SelectItem and ChangeEvent
    // work the same in each mode. It must follow setModel, which gives the view a selection model
    // of its own.
    iv->setSelectionModel(tree->selectionModel());
    iv->setSelectionMode(tree->selectionMode());
    iv->setSelectionBehavior(QAbstractItemView::SelectRows);
    iv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    iv->setResizeMode(QListView::Adjust);
    iv->setGeometry(tree->rect());
    iv->hide();
    tree->installEventFilter(new IconViewFit(tree, iv));
    // Mouse and keys in the icon view are the list's own (context menu, drops).
    wlib::InstallWindowFilter(iv, h);
    // The row is reported with column 0, the one column the icon view shows.
    auto fire = [h](const QModelIndex& i, bool dbl) {
        if (auto* self = dynamic_cast<WListView*>(WWindow::FromHandle(h))) {
            WListEventData d;
            d.Row = i.row();
            d.Column = 0;
            (dbl ? self->DoubleClickEvent : self->ClickEvent).Fire(self, &d);
        }
    };
    QObject::connect(iv, &QListView::clicked, [fire](const QModelIndex& i) { fire(i, false); });
    QObject::connect(iv, &QListView::doubleClicked, [fire](const QModelIndex& i) { fire(i, true); });
    return iv;
}
}  // namespace

void wlib::InstallListModes(QWidget* details, WWindowHandle h)
{
    auto* tree = dynamic_cast<ListWidget*>(details);
    if (!tree) return;
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged,
                     [h](const QItemSelection& selected, const QItemSelection&) {
                         auto* self = dynamic_cast<WListView*>(WWindow::FromHandle(h));
                         // A change that only takes rows out of the selection fires nothing.
                         if (!self || selected.isEmpty()) return;
                         // Several rows can be added in one step, each with an index per column.
                         // The topmost is reported: adding rows 5 and 3 gives 3.
                         int row = -1;
                         for (const QModelIndex& i : selected.indexes())
                             if (row < 0 || i.row() < row) row = i.row();
                         WListEventData d;
                         d.Row = row;
                         d.Column = 0;
                         self->ChangeEvent.Fire(self, &d);
                     });
}

void WListView::SetViewMode(int mode)
{
    ListWidget* v = List(Impl.get());
    if (!v || mode < 0 || mode > 3) return;
    QListView* iv = IconView(v);
    // From here on iv can be null only in mode 1, so the code for the other modes uses it without
    // a test.
    if (!iv && mode != 1) iv = MakeIconView(v, Handle);
    ViewMode = mode;
    // Mode 1 is the details view, where hiding the overlay uncovers the list. 0 is large icons, 2
    // small icons and 3 the list in columns.
    if (mode == 1) {
        if (iv) iv->hide();
        v->setIconSize(QSize(16, 16));
        ShowItemImages();
        return;
    }
    if (mode == 0) {
        iv->setViewMode(QListView::IconMode);
        iv->setFlow(QListView::LeftToRight);
        iv->setIconSize(QSize(32, 32));
        iv->setGridSize(QSize(80, 64));
        iv->setWordWrap(true);
    } else {
        iv->setViewMode(QListView::ListMode);
        // Small icons run along the rows, the list down the columns.
        iv->setFlow(mode == 2 ? QListView::LeftToRight : QListView::TopToBottom);
        iv->setIconSize(QSize(16, 16));
        // An invalid size switches the grid off, so that in mode 3 the entries take the room they
        // need.
        iv->setGridSize(mode == 2 ? QSize(120, 20) : QSize());
        iv->setWordWrap(false);
    }
    iv->setWrapping(true);
    iv->setMovement(QListView::Static);
    iv->setFont(v->font());
    // The filter adjusts the overlay only on a resize or show of the list, so its size is set here
    // for this first moment.
    iv->setGeometry(v->rect());
    ShowItemImages();
    iv->show();
    iv->raise();
    iv->doItemsLayout();
}

int WListView::GetViewMode() const { return ViewMode; }

void WListView::Arrange()
{
    // Does nothing for a list that has stayed in the details view.
    if (QListView* iv = IconView(List(Impl.get()))) iv->doItemsLayout();
}

// Only the pointer is stored, so the image list must outlive its use here. Null takes its pictures
// off the rows.
void WListView::SetImageList(WImageList* list, bool small)
{
    (small ? SmallImages : NormalImages) = list;
    ShowItemImages();
}

WImageList* WListView::GetImageList(bool small) const { return small ? SmallImages : NormalImages; }

void WListView::SetItemImage(int row, int image)
{
    ListWidget* v = List(Impl.get());
    QStandardItem* i = v ? v->Model->item(row, 0) : nullptr;
    if (!i) return;
    // Stored even when no image list has this index yet; the picture then appears once
    // SetImageList brings one.
    i->setData(image, ImageRole);
    QIcon icon;
    // Both sizes go into one icon, and Qt picks the one that suits the icon size of the view.
    for (WImageList* l : {NormalImages, SmallImages})
        if (l && image >= 0 && image < l->GetCount()) icon.addPixmap(QPixmap::fromImage(wlib::ImageOf(l->GetImage(image))));
    // An empty value takes the old picture away, where an empty icon would still count as a
    // decoration.
    i->setData(icon.isNull() ? QVariant() : QVariant(icon), Qt::DecorationRole);
}

int WListView::GetItemImage(int row) const
{
    ListWidget* v = List(Impl.get());
    QStandardItem* i = v ? v->Model->item(row, 0) : nullptr;
    if (!i) return -1;
    QVariant d = i->data(ImageRole);
    return d.isValid() ? d.toInt() : -1;
}

void WListView::ShowItemImages()
{
    int n = GetCount();
    for (int r = 0; r < n; ++r)
        if (int image = GetItemImage(r); image >= 0) SetItemImage(r, image);
}

void WListView::SetColumnText(int column, const WString& text)
{
    ListWidget* v = List(Impl.get());
    if (!v) return;
    if (QStandardItem* h = v->Model->horizontalHeaderItem(column)) h->setText(ToQt(text));
}

WString WListView::GetColumnText(int column) const
{
    ListWidget* v = List(Impl.get());
    QStandardItem* h = v ? v->Model->horizontalHeaderItem(column) : nullptr;
    return h ? FromQt(h->text()) : WString();
}

void WStatusBar::Show(bool show)
{
    if (P->Bar) P->Bar->setVisible(show);
}

// Tells what Show asked for, so it can be true while the window around the bar is not on screen.
bool WStatusBar::IsShown() const { return P->Bar && !P->Bar->isHidden(); }
// ---- list view: label editing and hit test ---------------------------------------------------

#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

namespace {
// Asks the list's owner before an edit starts and hands it the edited text.
class LabelDelegate : public QStyledItemDelegate {
public:
    LabelDelegate(WWindowHandle h, QObject* parent) : QStyledItemDelegate(parent), H(h) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        auto* self = dynamic_cast<WListView*>(WWindow::FromHandle(H));
        // Only the first column holds a label; returning null keeps Qt from opening an editor on
        // the others.
        if (!self || i.column() != 0) return nullptr;
        WListLabelEventData d;
        d.Row = i.row();
        d.Column = 0;
        d.Text = FromQt(i.data().toString());
        // A true answer from the program refuses the edit.
        if (self->BeginLabelEditEvent.Fire(self, &d)) return nullptr;
        Opened = true;
        return QStyledItemDelegate::createEditor(parent, o, i);
    }
    // Tells EditLabel whether an editor came up. Mutable because Qt calls createEditor as a const
    // method.
    mutable bool Opened = false;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& i) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line) return;
        // The owner hears of it once the editor has closed, so that it may
        // refill the list.
        QPersistentModelIndex at(i);
        QString text = line->text();
        // Copied so that the delayed call does not depend on this delegate, which may be gone by
        // then.
        WWindowHandle h = H;
        QPointer<QAbstractItemModel> m(model);
        // The model is the timer's context object, so the call is dropped if the model is
        // destroyed first. The index in at follows its row when others come or go, and turns
        // invalid when the row is deleted.
        QTimer::singleShot(0, model, [h, at, text, m] {
            auto* self = dynamic_cast<WListView*>(WWindow::FromHandle(h));
            if (!self || !at.isValid()) return;
            WListLabelEventData d;
            d.Row = at.row();
            d.Column = 0;
            d.Text = FromQt(text);
            // True means that the program has dealt with the text, so it is not written to the
            // cell.
            if (self->EndLabelEditEvent.Fire(self, &d)) return;
            // Tested again, because the handler may have refilled the list or removed the row.
            if (m && at.isValid()) m->setData(at, text);
        });
    }

private:
    WWindowHandle H;
};

LabelDelegate* Labels(ListWidget* v, WWindowHandle h)
{
    // A new view has Qt's own delegate, so the cast fails the first time and the label delegate is
    // put in; later calls find it again.
    auto* d = dynamic_cast<LabelDelegate*>(v->itemDelegate());
    if (!d) {
        d = new LabelDelegate(h, v);
        v->setItemDelegate(d);
    }
    return d;
}
}  // namespace

void WListView::SetLabelEdit(bool on)
{
    ListWidget* v = List(Impl.get());
    if (!v) return;
    Labels(v, Handle);
    // This governs only the user's edit key. EditLabel can open an editor either way, as
    // QAbstractItemView::edit does not go by these triggers.
    v->setEditTriggers(on ? QAbstractItemView::EditKeyPressed : QAbstractItemView::NoEditTriggers);
}

bool WListView::EditLabel(int row)
{
    ListWidget* v = List(Impl.get());
    if (!v || row < 0 || row >= v->Model->rowCount()) return false;
    LabelDelegate* d = Labels(v, Handle);
    QModelIndex i = v->Model->index(row, 0);
    v->setCurrentIndex(i);
    v->scrollTo(i);
    // edit() calls createEditor before it returns, so clearing the flag here and reading it
    // afterwards shows whether this call opened an editor or was refused.
    d->Opened = false;
    v->edit(i);
    return d->Opened;
}

int WListView::HitTest(int x, int y) const
{
    ListWidget* v = List(Impl.get());
    if (!v) return -1;
    // x and y count from the area of the rows, below the header. A point past the last row gives
    // -1.
    QModelIndex i = v->indexAt(QPoint(x, y));
    return i.isValid() ? i.row() : -1;
}
