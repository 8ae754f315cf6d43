/*
 * Lays out the items of a menu bar in as many rows as its width needs. One routine computes the
 * item rectangles, and height, painting and hit tests all use it, so a click lands on what is
 * drawn. No layout is stored: each call works from the present actions and width. A press records
 * the open menu, mouse moves record the item under the pointer, and painting reads both.
 */
#include "menubar.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QToolButton>
#include <algorithm>

namespace wlib {

// While everything fits in one row, Qt's own menu bar does all; only a
// wrapped bar is drawn and clicked here.

QSize WrapMenuBar::ItemSize(QAction* a) const
{
    QStyleOptionMenuItem opt;
    initStyleOption(&opt, a);
    QSize text = fontMetrics().size(Qt::TextShowMnemonic, a->text());
    return style()->sizeFromContents(QStyle::CT_MenuBarItem, &opt, text, this);
}

int WrapMenuBar::RowHeight() const
{
    int h = 0;
    for (QAction* a : actions())
        if (a->isVisible()) h = std::max(h, ItemSize(a).height());
    // The font height is the floor, so a bar without visible items still has a row.
    return std::max(h, fontMetrics().height());
}

std::vector<WrapMenuBar::Item> WrapMenuBar::Place(int width) const
{
    std::vector<Item> items;
    const int fw = style()->pixelMetric(QStyle::PM_MenuBarPanelWidth, nullptr, this);
    const int hm = style()->pixelMetric(QStyle::PM_MenuBarHMargin, nullptr, this);
    const int vm = style()->pixelMetric(QStyle::PM_MenuBarVMargin, nullptr, this);
    const int gap = style()->pixelMetric(QStyle::PM_MenuBarItemSpacing, nullptr, this);
    const int left = fw + hm, right = width - fw - hm, rh = RowHeight();
    int x = left, y = fw + vm;
    for (QAction* a : actions()) {
        if (!a->isVisible() || a->isSeparator()) continue;
        int w = ItemSize(a).width();
        // The test x > left lets an item wider than the bar stand alone instead of leaving an
        // empty row before it. With left 0, right 100, no gap and widths 40, 50 and 30, the third
        // would end at 120 and so starts the second row.
        if (x > left && x + w > right) {
            x = left;
            y += rh;
        }
        items.push_back({a, QRect(x, y, w, rh)});
        x += w + gap;
    }
    return items;
}

int WrapMenuBar::Rows(int width) const
{
    auto items = Place(width);
    int rows = 0, lastY = -1;
    // Place returns items row by row, so each change of y is a new row. An empty bar counts as
    // one.
    for (auto& i : items)
        if (i.R.y() != lastY) {
            ++rows;
            lastY = i.R.y();
        }
    return std::max(rows, 1);
}

int WrapMenuBar::heightForWidth(int width) const
{
    int one = QMenuBar::sizeHint().height();
    int rows = Rows(width);
    // Qt's own height covers the first row and its margins. If that is 22 and a row is 20, three
    // rows take 62.
    return rows <= 1 ? one : one + (rows - 1) * RowHeight();
}

QRect WrapMenuBar::ItemRect(QAction* a) const
{
    if (!Wrapped()) return actionGeometry(a);
    for (auto& i : Place(width()))
        if (i.A == a) return i.R;
    // Hidden actions and separators have no place in a wrapped bar and get an empty rectangle.
    return {};
}

QAction* WrapMenuBar::At(QPoint p) const
{
    for (auto& i : Place(width()))
        if (i.R.contains(p)) return i.A;
    return nullptr;
}

void WrapMenuBar::HideExtension()
{
    // Finds Qt's overflow button by its object name. A wrapped bar hides it; otherwise its
    // visibility stays as Qt left it.
    for (QToolButton* b : findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->objectName() == QLatin1String("qt_menubar_ext_button")) b->setVisible(!Wrapped() && b->isVisible());
}

void WrapMenuBar::resizeEvent(QResizeEvent* e)
{
    QMenuBar::resizeEvent(e);
    // Comes after the base class, whose own layout may show the button again.
    HideExtension();
}

void WrapMenuBar::paintEvent(QPaintEvent* e)
{
    if (!Wrapped()) return QMenuBar::paintEvent(e);
    HideExtension();
    QPainter p(this);
    QStyleOptionMenuItem area;
    area.initFrom(this);
    area.state = QStyle::State_None;
    area.menuItemType = QStyleOptionMenuItem::EmptyArea;
    area.checkType = QStyleOptionMenuItem::NotCheckable;
    area.rect = rect();
    area.menuRect = rect();
    // The empty background goes first, since the items are drawn over it.
    style()->drawControl(QStyle::CE_MenuBarEmptyArea, &area, &p, this);
    for (auto& i : Place(width())) {
        QStyleOptionMenuItem opt;
        initStyleOption(&opt, i.A);
        opt.rect = i.R;
        // The option starts from Qt's own idea of the current item; clearing these flags lets only
        // Hover and Open decide the highlight.
        opt.state &= ~(QStyle::State_Selected | QStyle::State_Sunken);
        if (i.A == Hover || i.A == Open) opt.state |= QStyle::State_Selected;
        if (i.A == Open) opt.state |= QStyle::State_Sunken;
        style()->drawControl(QStyle::CE_MenuBarItem, &opt, &p, this);
    }
}

void WrapMenuBar::mousePressEvent(QMouseEvent* e)
{
    if (!Wrapped()) return QMenuBar::mousePressEvent(e);
    if (e->button() != Qt::LeftButton) return;
    QAction* a = At(e->position().toPoint());
    if (!a || !a->isEnabled()) return;
    QMenu* m = a->menu();
    if (!m) return;
    QRect r = ItemRect(a);
    Open = a;
    update();
    // popup() returns at once, so Open is cleared when the menu hides. The connection serves once;
    // a lasting one would pile up with every press.
    connect(m, &QMenu::aboutToHide, this, [this] {
        Open = nullptr;
        update();
    }, Qt::SingleShotConnection);
    // bottomLeft() is the last pixel row inside the item, so one more puts the menu just below: an
    // item at y 0 and 20 high opens it at 20.
    m->popup(mapToGlobal(r.bottomLeft() + QPoint(0, 1)));
}

void WrapMenuBar::mouseReleaseEvent(QMouseEvent* e)
{
    if (!Wrapped()) return QMenuBar::mouseReleaseEvent(e);
    // A command on the bar itself runs on release, as a popup opens on press.
    QAction* a = At(e->position().toPoint());
    if (e->button() == Qt::LeftButton && a && !a->menu() && a->isEnabled()) a->trigger();
}

void WrapMenuBar::mouseMoveEvent(QMouseEvent* e)
{
    if (!Wrapped()) return QMenuBar::mouseMoveEvent(e);
    QAction* a = At(e->position().toPoint());
    // Repaints only when the pointer reaches another item, not at every move.
    if (a != Hover) {
        Hover = a;
        update();
    }
}

void WrapMenuBar::leaveEvent(QEvent* e)
{
    if (!Wrapped()) return QMenuBar::leaveEvent(e);
    Hover = nullptr;
    update();
}

}  // namespace wlib
