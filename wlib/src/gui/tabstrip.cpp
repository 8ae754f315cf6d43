/*
 * Lays out and draws the tabs and moves the selection by mouse and arrow keys. Changes to the
 * tabs, the selection, the item size or the width end in Relayout, which refills Rects with one
 * rectangle per tab; painting, hit tests and tabRect only read them. Tabs and Rects therefore have
 * equal length once a change is done. Changed runs after Relayout, so a handler already sees the
 * new rectangles.
 */
#include "tabstrip.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTab>
#include <algorithm>

namespace wlib {

namespace {
// Room at the strip's sides. The style draws the selected tab up to its
// row's top and the others a little lower, so rows need no room above.
constexpr int Margin = 2;

// Drops mnemonic marks for measuring. "&&" is parked as character 1 first, so removing single
// marks cannot eat it: "R&&D &Tools" gives "R&D Tools".
QString Plain(QString s)
{
    s.replace("&&", QString(QChar(1)));
    s.remove('&');
    s.replace(QChar(1), "&");
    return s;
}
}  // namespace

TabStrip::TabStrip(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString TabStrip::tabText(int index) const
{
    return index >= 0 && index < count() ? Tabs[static_cast<size_t>(index)] : QString();
}

void TabStrip::setTabText(int index, const QString& text)
{
    if (index < 0 || index >= count()) return;
    Tabs[static_cast<size_t>(index)] = text;
    Relayout();
}

void TabStrip::insertTab(int index, const QString& text)
{
    if (index < 0 || index > count()) index = count();
    Tabs.insert(Tabs.begin() + index, text);
    // The same tab stays selected although its index moves: with Current 1, inserting at 1 makes
    // it 2. Changed does not run for this, only for the first tab.
    if (Current >= index) ++Current;
    bool first = Current < 0;
    if (first) Current = 0;
    Relayout();
    if (first && Changed) Changed(0);
}

void TabStrip::removeTab(int index)
{
    if (index < 0 || index >= count()) return;
    Tabs.erase(Tabs.begin() + index);
    int was = Current;
    // Compared with the count after the erase. Removing the selected last tab of three turns
    // Current from 2 to 1; removing the only tab gives -1, and Changed is not called.
    if (Current > index || Current >= count()) --Current;
    Relayout();
    // The selected tab went: its neighbour is selected now.
    if ((was == index || Current != was) && Changed && Current >= 0) Changed(Current);
}

void TabStrip::setCurrentIndex(int index)
{
    // Reselecting the current tab does nothing, so a Changed handler may set the same index again
    // without a loop.
    if (index < 0 || index >= count() || index == Current) return;
    Current = index;
    Relayout();
    if (Changed) Changed(index);
}

void TabStrip::setItemSize(QSize size)
{
    Item = size;
    Relayout();
}

QRect TabStrip::tabRect(int index) const
{
    return index >= 0 && index < static_cast<int>(Rects.size()) ? Rects[static_cast<size_t>(index)] : QRect();
}

int TabStrip::TabWidth(int index) const
{
    if (Item.width() > 0) return Item.width();
    int space = style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, this);
    return fontMetrics().horizontalAdvance(Plain(Tabs[static_cast<size_t>(index)])) + space;
}

int TabStrip::RowHeight() const
{
    if (Item.height() > 0) return Item.height();
    return fontMetrics().height() + style()->pixelMetric(QStyle::PM_TabBarTabVSpace, nullptr, this);
}

std::vector<std::vector<int>> TabStrip::Rows(int width) const
{
    std::vector<std::vector<int>> rows;
    int avail = std::max(1, width - 2 * Margin), used = 0;
    for (int i = 0; i < count(); ++i) {
        int w = TabWidth(i);
        // With a width of 204, 200 pixels are usable: tabs 80 wide fill a row with two, as a third
        // would need 240. A tab wider than the strip still gets a row to itself.
        if (rows.empty() || (used + w > avail && !rows.back().empty())) {
            rows.emplace_back();
            used = 0;
        }
        rows.back().push_back(i);
        used += w;
    }
    return rows;
}

int TabStrip::RowCountFor(int width) const { return static_cast<int>(Rows(width).size()); }

int TabStrip::HeightFor(int width) const { return std::max(1, RowCountFor(width)) * RowHeight(); }

QSize TabStrip::sizeHint() const
{
    int w = 2 * Margin;
    for (int i = 0; i < count(); ++i) w += TabWidth(i);
    return {w, HeightFor(w)};
}

QSize TabStrip::minimumSizeHint() const { return {0, HeightFor(width())}; }

void TabStrip::Relayout()
{
    Rects.assign(Tabs.size(), QRect());
    auto rows = Rows(width());
    size_t n = rows.size();
    // With no selected tab the last row stands in, which leaves the rows in index order below.
    size_t selRow = n ? n - 1 : 0;
    for (size_t r = 0; r < n; ++r)
        if (std::find(rows[r].begin(), rows[r].end(), Current) != rows[r].end()) selRow = r;
    int rh = RowHeight(), avail = std::max(1, width() - 2 * Margin);
    // With three rows and the selection in row 0, the order from the top is 1, 2, 0.
    for (size_t k = 0; k < n; ++k) {
        // The selected tab's row comes last, next to the pages.
        const std::vector<int>& row = rows[(selRow + 1 + k) % n];
        int sum = 0;
        for (int i : row) sum += TabWidth(i);
        // Several rows are each stretched to the full width.
        int extra = n > 1 ? std::max(0, avail - sum) : 0;
        int x = Margin, y = static_cast<int>(k) * rh;
        for (size_t j = 0; j < row.size(); ++j) {
            // The division's remainder goes to the first tabs, one pixel each: 10 extra pixels
            // over three tabs add 4, 3 and 3.
            int w = TabWidth(row[j]) + extra / static_cast<int>(row.size()) +
                    (static_cast<int>(j) < extra % static_cast<int>(row.size()) ? 1 : 0);
            Rects[static_cast<size_t>(row[j])] = QRect(x, y, w, rh);
            x += w;
        }
    }
    updateGeometry();
    update();
}

void TabStrip::resizeEvent(QResizeEvent*) { Relayout(); }

void TabStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    auto drawTab = [&](int i) {
        QStyleOptionTab opt;
        opt.initFrom(this);
        opt.shape = QTabBar::RoundedNorth;
        opt.rect = Rects[static_cast<size_t>(i)];
        opt.text = Tabs[static_cast<size_t>(i)];
        // initFrom gives each tab the strip's focus state; only the selected one may show it.
        opt.state &= ~QStyle::State_HasFocus;
        if (i == Current) {
            opt.state |= QStyle::State_Selected;
            if (hasFocus()) opt.state |= QStyle::State_HasFocus;
        }
        opt.position = QStyleOptionTab::Middle;
        opt.selectedPosition = QStyleOptionTab::NotAdjacent;
        style()->drawControl(QStyle::CE_TabBarTab, &opt, &p, this);
    };
    for (int i = 0; i < count(); ++i)
        if (i != Current) drawTab(i);
    // Drawn last, so that it lies over its neighbours where the style lets tabs overlap.
    if (Current >= 0 && Current < count()) drawTab(Current);
}

void TabStrip::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    for (int i = 0; i < count(); ++i)
        if (Rects[static_cast<size_t>(i)].contains(e->position().toPoint())) {
            // Selecting can move the rows under the pointer, so the search stops here.
            setCurrentIndex(i);
            return;
        }
}

void TabStrip::keyPressEvent(QKeyEvent* e)
{
    if (count() == 0) return QWidget::keyPressEvent(e);
    if (e->key() == Qt::Key_Left && Current > 0) setCurrentIndex(Current - 1);
    else if (e->key() == Qt::Key_Right && Current + 1 < count()) setCurrentIndex(Current + 1);
    else QWidget::keyPressEvent(e);
}

}  // namespace wlib
