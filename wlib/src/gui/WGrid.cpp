/*
 * A grid of text cells built on QTableWidget, with its own in-place editor in place of Qt's.
 * WGrid's methods reach the widget through Grid() and do nothing or return a default while there
 * is none. Editing runs from StartEdit, which lays a GridEditor over the cell, to
 * GridWidget::EndEdit, which removes it and reports the text through EditEndEvent. The grid does
 * not write that text into the cell; a handler has to do so. Scrolling, resizing and changes in
 * the number of rows are reported through ViewChangeEvent.
 */
#include "wlib/WGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "impl.h"

using wlib::FromQt;
using wlib::ToQt;

namespace {

class GridWidget;

// The in-place edit box: characters go through the grid's filter first.
class GridEditor : public QLineEdit {
public:
    GridEditor(QWidget* parent, WWindowHandle h) : QLineEdit(parent), H(h) {}
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    WWindowHandle H;
};

class GridWidget : public QTableWidget {
public:
    GridWidget(QWidget* parent, WWindowHandle h) : QTableWidget(parent), H(h) {}
    WWindowHandle H;
    // Turns null by itself if Qt deletes the box, for instance along with its parent.
    QPointer<GridEditor> Editor;
    // The cell being edited, kept apart from the current cell, which may change before the edit
    // ends.
    int EditRow = -1, EditColumn = -1;
    bool Editable = false;
    // Mouse presses, releases and double clicks are accepted but not acted on, so they do not
    // travel on to the parent either.
    bool IgnoreClicks = false;

    void FireView()
    {
        // The WGrid is looked up by handle each time; if the lookup finds none, no event is fired.
        if (auto* g = dynamic_cast<WGrid*>(WWindow::FromHandle(H))) {
            WEventData d;
            g->ViewChangeEvent.Fire(g, &d);
        }
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QTableWidget::resizeEvent(e);
        FireView();
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (IgnoreClicks) e->accept();
        else QTableWidget::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (IgnoreClicks) e->accept();
        else QTableWidget::mouseReleaseEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (IgnoreClicks) return e->accept();
        QModelIndex i = indexAt(e->position().toPoint());
        auto* g = dynamic_cast<WGrid*>(WWindow::FromHandle(H));
        if (!g || !i.isValid()) return;
        // Only the row follows the click; the current column stays. With column 0 current, a
        // double click on row 3, column 2 selects (3, 0), while the event reports column 2.
        setCurrentCell(i.row(), currentColumn() >= 0 ? currentColumn() : i.column());
        WGridEventData d;
        d.Row = i.row();
        d.Column = i.column();
        g->DoubleClickEvent.Fire(g, &d);
    }
    void EndEdit(bool cancel)
    {
        if (!Editor) return;
        QPointer<GridEditor> e = Editor;
        // Cleared before the box is hidden: hiding it or moving the focus triggers focusOutEvent,
        // which would otherwise end the same edit a second time.
        Editor = nullptr;
        WGridEventData d;
        d.Row = EditRow;
        d.Column = EditColumn;
        d.Text = FromQt(e->text());
        e->hide();
        // Deleted later, because this often runs inside the box's own key or focus handler.
        e->deleteLater();
        setFocus(Qt::OtherFocusReason);
        // A cancelled edit fires no event, so its text is lost.
        if (cancel) return;
        if (auto* g = dynamic_cast<WGrid*>(WWindow::FromHandle(H))) g->EditEndEvent.Fire(g, &d);
    }
};

void GridEditor::keyPressEvent(QKeyEvent* e)
{
    // The box is a child of the table's viewport, so the table is its grandparent.
    auto* grid = dynamic_cast<GridWidget*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    auto* g = dynamic_cast<WGrid*>(WWindow::FromHandle(H));
    if (grid && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        grid->EndEdit(false);
        return;
    }
    if (grid && e->key() == Qt::Key_Escape) {
        grid->EndEdit(true);
        return;
    }
    int c = wlib::CharacterCode(e->key(), e->modifiers(), e->text());
    // Codes from 32 up, and 8 below, are offered to the filter; a true result from Fire swallows
    // the key. Other keys go straight to the edit box.
    if (g && c >= 32) {
        WCharacterPressEventData cd(c);
        if (g->EditorCharacterEvent.Fire(g, &cd)) return;
    } else if (g && c == 8) {
        WCharacterPressEventData cd(c);
        if (g->EditorCharacterEvent.Fire(g, &cd)) return;
    }
    QLineEdit::keyPressEvent(e);
}

// Leaving the box ends the edit as Enter does.
void GridEditor::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    // A popup such as the box's context menu, or a switch to another window, takes the focus only
    // for a while and leaves the edit open.
    if (e->reason() == Qt::PopupFocusReason || e->reason() == Qt::ActiveWindowFocusReason) return;
    if (auto* grid = dynamic_cast<GridWidget*>(parentWidget() ? parentWidget()->parentWidget() : nullptr))
        if (grid->Editor == this) grid->EndEdit(false);
}

// Null until CreateFromSpec has stored the widget, and after Qt has destroyed it, so callers must
// check.
GridWidget* Grid(WWindowImpl* i) { return dynamic_cast<GridWidget*>(i->W.data()); }

// Cells have no item until they are first written. New ones lack the editable flag, which keeps
// Qt's own editor out.
QTableWidgetItem* Item(QTableWidget* t, int row, int column)
{
    QTableWidgetItem* it = t->item(row, column);
    if (!it) {
        it = new QTableWidgetItem();
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        t->setItem(row, column, it);
    }
    return it;
}

}  // namespace

bool WGrid::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* t = new GridWidget(static_cast<QWidget*>(form->GetClientWidget()), Handle);
    // The spec is in dialog units; the form's base units turn them into pixels.
    int bx, by;
    form->GetBaseUnits(bx, by);
    t->setObjectName(QString::fromUtf8(s.name));
    t->setGeometry(wlib::DialogToPixelsX(s.x, bx), wlib::DialogToPixelsY(s.y, by), wlib::DialogToPixelsX(s.w, bx),
                   wlib::DialogToPixelsY(s.h, by));
    if (s.font) t->setFont(wlib::MakeFont(s.font));
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setSelectionBehavior(QAbstractItemView::SelectItems);
    // Scroll bars are shown only on request, through SetVerticalScrollBar, and not by Qt's own
    // judgement.
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Whole rows, as a grid scrolls: the first row shown is never cut.
    t->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    t->horizontalHeader()->hide();
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Taken from the font, so it must come after setFont above: a font 15 pixels high gives rows
    // of 19.
    t->verticalHeader()->setDefaultSectionSize(QFontMetrics(t->font()).height() + 4);
    // Without this Qt would not let a column get narrower than the style's minimum.
    t->horizontalHeader()->setMinimumSectionSize(0);
    t->setColumnCount(1);
    t->setWordWrap(false);
    WWindowHandle h = Handle;
    // Passing t as the context ends the connections along with the widget.
    QObject::connect(t->verticalScrollBar(), &QScrollBar::valueChanged, t, [t](int) { t->FireView(); });
    QObject::connect(t->model(), &QAbstractItemModel::rowsInserted, t, [t] { t->FireView(); });
    QObject::connect(t->model(), &QAbstractItemModel::rowsRemoved, t, [t] { t->FireView(); });
    (void)h;
    if (s.style & WCS_DISABLED) t->setEnabled(false);
    // The other methods find the widget through Impl->W, so they have no effect before this point.
    Impl->W = t;
    wlib::InstallWindowFilter(t, Handle);
    if (s.style & WCS_HIDDEN) t->hide();
    else t->show();
    return true;
}

void WGrid::SetRowCount(int n)
{
    if (auto* t = Grid(Impl.get())) t->setRowCount(n < 0 ? 0 : n);
}
int WGrid::GetRowCount() const
{
    auto* t = Grid(Impl.get());
    return t ? t->rowCount() : 0;
}
void WGrid::SetColumnCount(int n)
{
    // At least one column remains, unlike rows, which may drop to 0.
    if (auto* t = Grid(Impl.get())) t->setColumnCount(n < 1 ? 1 : n);
}
int WGrid::GetColumnCount() const
{
    auto* t = Grid(Impl.get());
    return t ? t->columnCount() : 0;
}
void WGrid::SetRowLabel(int row, const WString& text)
{
    auto* t = Grid(Impl.get());
    if (!t || row < 0 || row >= t->rowCount()) return;
    t->setVerticalHeaderItem(row, new QTableWidgetItem(ToQt(text)));
}
WString WGrid::GetRowLabel(int row) const
{
    auto* t = Grid(Impl.get());
    QTableWidgetItem* it = t ? t->verticalHeaderItem(row) : nullptr;
    return it ? FromQt(it->text()) : WString();
}
void WGrid::SetCellText(int row, int column, const WString& text)
{
    auto* t = Grid(Impl.get());
    if (!t || row < 0 || row >= t->rowCount() || column < 0 || column >= t->columnCount()) return;
    Item(t, row, column)->setText(ToQt(text));
}
WString WGrid::GetCellText(int row, int column) const
{
    auto* t = Grid(Impl.get());
    // A cell never written, or one outside the grid, has no item and reads as empty.
    QTableWidgetItem* it = t ? t->item(row, column) : nullptr;
    return it ? FromQt(it->text()) : WString();
}
void WGrid::SetColumnWidth(int column, int pixels)
{
    if (auto* t = Grid(Impl.get())) t->setColumnWidth(column, pixels < 0 ? 0 : pixels);
}
int WGrid::GetColumnWidth(int column) const
{
    auto* t = Grid(Impl.get());
    return t ? t->columnWidth(column) : 0;
}
int WGrid::GetRowHeight() const
{
    auto* t = Grid(Impl.get());
    if (!t) return 0;
    // The first row stands for all of them; an empty grid answers with the height new rows would
    // get.
    return t->rowCount() > 0 ? t->rowHeight(0) : t->verticalHeader()->defaultSectionSize();
}
int WGrid::GetLabelWidth() const
{
    auto* t = Grid(Impl.get());
    // The size hint is what the labels need, and it is available before the layout has run.
    return t ? t->verticalHeader()->sizeHint().width() : 0;
}
int WGrid::GetCellAreaWidth() const
{
    auto* t = Grid(Impl.get());
    if (!t) return 0;
    // The frame counts on both sides: a width of 300 with a frame of 1 and labels of 40 leaves
    // 258.
    return t->width() - 2 * t->frameWidth() - GetLabelWidth();
}
void WGrid::SetVerticalScrollBar(bool on)
{
    if (auto* t = Grid(Impl.get()))
        t->setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}
bool WGrid::HasVerticalScrollBar() const
{
    auto* t = Grid(Impl.get());
    // Reports the setting made through SetVerticalScrollBar, not whether the rows overflow the
    // view.
    return t && t->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}
void WGrid::SetEditable(bool on)
{
    if (auto* t = Grid(Impl.get())) t->Editable = on;
}
void WGrid::SetIgnoreClicks(bool on)
{
    if (auto* t = Grid(Impl.get())) t->IgnoreClicks = on;
}
void WGrid::SetCurrentCell(int row, int column)
{
    if (auto* t = Grid(Impl.get())) t->setCurrentCell(row, column);
}
int WGrid::GetCurrentRow() const
{
    auto* t = Grid(Impl.get());
    return t ? t->currentRow() : -1;
}
int WGrid::GetCurrentColumn() const
{
    auto* t = Grid(Impl.get());
    return t ? t->currentColumn() : -1;
}
int WGrid::GetFirstVisibleRow() const
{
    auto* t = Grid(Impl.get());
    if (!t || t->rowCount() == 0) return 0;
    // -1 when no row lies at the top edge.
    int r = t->rowAt(0);
    if (r < 0) return 0;
    // At the end of the rows the view shows the last one whole and may cut
    // the one at the top: that one does not count as shown.
    if (t->rowViewportPosition(r) < 0 && r + 1 < t->rowCount()) ++r;
    return r;
}
void WGrid::SetFirstVisibleRow(int row)
{
    auto* t = Grid(Impl.get());
    if (!t || row < 0 || row >= t->rowCount()) return;
    // Near the end the view cannot scroll far enough, so the row may end up below the top.
    t->scrollTo(t->model()->index(row, 0), QAbstractItemView::PositionAtTop);
}
int WGrid::GetVisibleRowCount() const
{
    auto* t = Grid(Impl.get());
    if (!t) return 0;
    int h = t->viewport()->height(), n = 0;
    for (int r = GetFirstVisibleRow(); r < t->rowCount(); ++r) {
        // Only rows that fit whole count: in a view 100 high, rows of 24 end at 24, 48, 72 and 96,
        // which gives 4; the fifth would end at 120.
        if (t->rowViewportPosition(r) + t->rowHeight(r) > h) break;
        ++n;
    }
    return n;
}
bool WGrid::StartEdit(int row, int column)
{
    auto* t = Grid(Impl.get());
    if (!t || !t->Editable || row < 0 || row >= t->rowCount() || column < 0 || column >= t->columnCount())
        return false;
    // An edit still open is dropped without an event, so a caller that wants its text must call
    // EndEdit(false) first.
    if (t->Editor) t->EndEdit(true);
    t->setCurrentCell(row, column);
    // Scrolling has to come before visualRect below, which measures the cell where it now stands
    // in the viewport.
    t->scrollTo(t->model()->index(row, column));
    // The parent must be the viewport: cell rectangles are relative to it, and the editor finds
    // its grid through it.
    auto* e = new GridEditor(t->viewport(), Handle);
    e->setObjectName("grid_editor");
    e->setFrame(false);
    e->setGeometry(t->visualRect(t->model()->index(row, column)));
    e->setText(ToQt(GetCellText(row, column)));
    e->selectAll();
    // Set before the box gets the focus, so its key and focus handlers find the edit already
    // registered.
    t->Editor = e;
    t->EditRow = row;
    t->EditColumn = column;
    e->show();
    e->setFocus(Qt::OtherFocusReason);
    return true;
}
bool WGrid::IsEditing() const
{
    auto* t = Grid(Impl.get());
    return t && t->Editor;
}
WString WGrid::GetEditorText() const
{
    auto* t = Grid(Impl.get());
    // Empty both when nothing is being edited and when the box is empty; IsEditing tells the two
    // apart.
    return t && t->Editor ? FromQt(t->Editor->text()) : WString();
}
void WGrid::EndEdit(bool cancel)
{
    if (auto* t = Grid(Impl.get())) t->EndEdit(cancel);
}
