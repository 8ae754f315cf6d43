// The tab row of WTabControl: tabs that wrap into as many rows as the width
// needs (a multi-line tab control), so that every tab stays in sight. The row
// of the selected tab lies next to the page area; the others keep their
// order around it.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

namespace wlib {

class TabStrip : public QWidget {
public:
    explicit TabStrip(QWidget* parent);
    int count() const { return static_cast<int>(Tabs.size()); }
    QString tabText(int index) const;
    void setTabText(int index, const QString& text);
    void insertTab(int index, const QString& text);
    void removeTab(int index);
    bool isTabEnabled(int) const { return isEnabled(); }
    int currentIndex() const { return Current; }
    // Selects the tab; Changed runs when the selection moves.
    void setCurrentIndex(int index);
    // Every tab gets this size; a width of 0 gives a tab its text's width and
    // a height of 0 the font's.
    void setItemSize(QSize size);
    // The tab's rectangle in the strip, for the strip's present width.
    QRect tabRect(int index) const;
    int rowCount() const { return RowCountFor(width()); }
    // The strip's height at a width: all its rows.
    int HeightFor(int width) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    std::function<void(int)> Changed;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int TabWidth(int index) const;
    int RowHeight() const;
    // Tab indexes per row, in index order; no row is empty.
    std::vector<std::vector<int>> Rows(int width) const;
    int RowCountFor(int width) const;
    void Relayout();
    std::vector<QString> Tabs;
    std::vector<QRect> Rects;
    int Current = -1;
    QSize Item;
};

}  // namespace wlib
