// A form's menu bar. When its window is too narrow for one row of popups, the
// popups wrap into further rows, as a Win32 menu bar does, instead of hiding
// behind an extension button; the client area starts below the last row.
#pragma once

#include <QMenuBar>
#include <QRect>
#include <vector>

namespace wlib {

class WrapMenuBar : public QMenuBar {
public:
    explicit WrapMenuBar(QWidget* parent) : QMenuBar(parent) {}
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // Where the item is shown at the present width.
    QRect ItemRect(QAction* a) const;
    bool Wrapped() const { return Rows(width()) > 1; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Item {
        QAction* A;
        QRect R;
    };
    std::vector<Item> Place(int width) const;
    int Rows(int width) const;
    QSize ItemSize(QAction* a) const;
    int RowHeight() const;
    QAction* At(QPoint p) const;
    void HideExtension();
    QAction* Hover = nullptr;
    QAction* Open = nullptr;
};

}  // namespace wlib
