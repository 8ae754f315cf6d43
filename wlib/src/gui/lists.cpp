/*
 * Wraps Qt's combo box, list box and progress bar as W controls. Creation builds the Qt widget,
 * and a shared helper places it and stores it in Impl->W; later methods fetch it from there with a
 * checked cast and fall back to -1, 0, false or empty text when it is gone. Qt signals become wlib
 * events by way of the window handle. The caller's number for an item travels inside the Qt item
 * as a 64-bit integer.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>

#include "impl.h"

using wlib::FromQt;
using wlib::ToQt;

namespace {
// Does the steps the three controls share, with positions converted from dialog units by the
// form's base units. The widget is stored and filtered before it is shown.
void Place(QWidget* w, WForm* form, const WControlSpec& s, WWindowImpl* impl, WWindowHandle h)
{
    int bx, by;
    form->GetBaseUnits(bx, by);
    w->setObjectName(QString::fromUtf8(s.name));
    w->setGeometry(wlib::DialogToPixelsX(s.x, bx), wlib::DialogToPixelsY(s.y, by), wlib::DialogToPixelsX(s.w, bx),
                   wlib::DialogToPixelsY(s.h, by));
    if (s.font) w->setFont(wlib::MakeFont(s.font));
    if (s.tooltip) w->setToolTip(QString::fromUtf8(s.tooltip));
    if (s.style & WCS_DISABLED) w->setEnabled(false);
    impl->W = w;
    wlib::InstallWindowFilter(w, h);
    if (s.style & WCS_HIDDEN) w->hide();
    else w->show();
}
// Used by the list box alone; the combo box leaves its data under Qt::UserRole, the default of
// insertItem and itemData.
const int DataRole = Qt::UserRole + 1;
}  // namespace

// ---- combo box --------------------------------------------------------------------------

static QComboBox* Combo(WWindowImpl* i) { return qobject_cast<QComboBox*>(i->W); }

bool WComboBox::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* c = new QComboBox(static_cast<QWidget*>(form->GetClientWidget()));
    // Only this kind can be typed into; for another kind lineEdit() stays null, hence the checks
    // on it.
    c->setEditable(s.kind == WKind::ComboBox);
    // Otherwise Enter in the edit field would add the typed text to the list.
    c->setInsertPolicy(QComboBox::NoInsert);
    // Win32 gives the height of the drop-down list in the table; the box itself
    // is one line high.
    Place(c, form, s, Impl.get(), Handle);
    // Must follow Place, which sets the height from the table.
    c->resize(c->width(), c->sizeHint().height());
    if (s.limit > 0 && c->lineEdit()) c->lineEdit()->setMaxLength(s.limit);
    WWindowHandle h = Handle;
    // Qt sends activated only for a choice made by the user, so SetSelected raises no SelectEvent.
    QObject::connect(c, QOverload<int>::of(&QComboBox::activated), [h](int) {
        if (auto* w = dynamic_cast<WComboBox*>(WWindow::FromHandle(h))) {
            WEventData d;
            w->SelectEvent.Fire(w, &d);
        }
    });
    QObject::connect(c, &QComboBox::editTextChanged, [h](const QString&) {
        if (auto* w = dynamic_cast<WComboBox*>(WWindow::FromHandle(h))) {
            WEventData d;
            w->ChangeEvent.Fire(w, &d);
        }
    });
    if (s.text && *s.text) SetText(s.text);
    return true;
}

int WComboBox::AddItem(const WString& text, intptr_t data) { return InsertItem(GetCount(), text, data); }

int WComboBox::InsertItem(int index, const WString& text, intptr_t data)
{
    QComboBox* c = Combo(Impl.get());
    if (!c) return -1;
    // A position out of range means the end. The return value is the place really used: 9 in a box
    // of three items gives 3.
    if (index < 0 || index > c->count()) index = c->count();
    // Qt makes the first item of an empty box current and copies its text into the edit field. The
    // typed text is therefore saved before the insertion and put back after it.
    QString edit = c->isEditable() ? c->currentText() : QString();
    c->insertItem(index, ToQt(text), QVariant::fromValue<qlonglong>(data));
    if (c->isEditable() && c->count() == 1) {
        // An editable box keeps its text; adding items selects none.
        c->setCurrentIndex(-1);
        c->setEditText(edit);
    } else if (!c->isEditable() && c->count() == 1) {
        c->setCurrentIndex(-1);
    }
    return index;
}

bool WComboBox::RemoveItem(int index)
{
    QComboBox* c = Combo(Impl.get());
    if (!c || index < 0 || index >= c->count()) return false;
    c->removeItem(index);
    return true;
}

void WComboBox::Clear()
{
    if (QComboBox* c = Combo(Impl.get())) c->clear();
}

int WComboBox::GetCount() const
{
    QComboBox* c = Combo(Impl.get());
    return c ? c->count() : 0;
}

int WComboBox::GetSelected() const
{
    QComboBox* c = Combo(Impl.get());
    if (!c) return -1;
    // Typing over a chosen item can leave Qt's index in place: with "Red" current and the field
    // edited to "Re", the answer is -1, not the index of "Red".
    if (c->isEditable() && c->currentIndex() >= 0 && c->currentText() != c->itemText(c->currentIndex())) return -1;
    return c->currentIndex();
}

void WComboBox::SetSelected(int index)
{
    QComboBox* c = Combo(Impl.get());
    if (!c) return;
    // An index past the end selects nothing, the same as a negative one.
    c->setCurrentIndex(index < 0 || index >= c->count() ? -1 : index);
    if (index < 0 && c->isEditable()) c->setEditText(QString());
}

WString WComboBox::GetItemText(int index) const
{
    QComboBox* c = Combo(Impl.get());
    return c ? FromQt(c->itemText(index)) : WString();
}

intptr_t WComboBox::GetItemData(int index) const
{
    QComboBox* c = Combo(Impl.get());
    // A bad index yields an invalid QVariant, which converts to 0.
    return c ? static_cast<intptr_t>(c->itemData(index).toLongLong()) : 0;
}

int WComboBox::FindPrefix(const WString& prefix) const
{
    QComboBox* c = Combo(Impl.get());
    if (!c) return -1;
    // Cuts each item to the prefix's length and compares without regard to case. The first match
    // from the top wins: "re" finds "Red" at 0 before "Reset" at 1.
    for (int i = 0; i < c->count(); ++i)
        if (FromQt(c->itemText(i)).Substring(0, prefix.GetLength()).CompareIgnoreCase(prefix) == 0) return i;
    return -1;
}

void WComboBox::SetTextLimit(int n)
{
    QComboBox* c = Combo(Impl.get());
    // 32767 is the limit a QLineEdit starts with, so 0 or less takes a set limit away.
    if (c && c->lineEdit()) c->lineEdit()->setMaxLength(n > 0 ? n : 32767);
}

// ---- list box ------------------------------------------------------------------------------

static QListWidget* ListBox(WWindowImpl* i) { return qobject_cast<QListWidget*>(i->W); }

bool WListBox::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* l = new QListWidget(static_cast<QWidget*>(form->GetClientWidget()));
    // Switched on before there are items, so each one added later goes to its sorted place.
    l->setSortingEnabled(s.style & WCS_SORTED);
    Place(l, form, s, Impl.get(), Handle);
    WWindowHandle h = Handle;
    // Unlike the combo box's signal, this one also comes when code moves the current row, so
    // SetSelected can raise SelectEvent.
    QObject::connect(l, &QListWidget::currentRowChanged, [h](int) {
        if (auto* w = dynamic_cast<WListBox*>(WWindow::FromHandle(h))) {
            WEventData d;
            w->SelectEvent.Fire(w, &d);
        }
    });
    QObject::connect(l, &QListWidget::itemDoubleClicked, [h](QListWidgetItem*) {
        if (auto* w = dynamic_cast<WListBox*>(WWindow::FromHandle(h))) {
            WEventData d;
            w->DoubleClickEvent.Fire(w, &d);
        }
    });
    return true;
}

int WListBox::AddItem(const WString& text, intptr_t data)
{
    QListWidget* l = ListBox(Impl.get());
    if (!l) return -1;
    auto* item = new QListWidgetItem(ToQt(text));
    item->setData(DataRole, QVariant::fromValue<qlonglong>(data));
    l->addItem(item);
    // The row is asked for after adding because sorting may move the item: "Apple" added to a
    // sorted list holding "Pear" returns 0, not 1. The list now owns the item.
    return l->row(item);
}

bool WListBox::RemoveItem(int index)
{
    QListWidget* l = ListBox(Impl.get());
    if (!l || index < 0 || index >= l->count()) return false;
    // takeItem hands ownership back, so the item must be deleted here.
    delete l->takeItem(index);
    return true;
}

void WListBox::Clear()
{
    if (QListWidget* l = ListBox(Impl.get())) l->clear();
}

int WListBox::GetCount() const
{
    QListWidget* l = ListBox(Impl.get());
    return l ? l->count() : 0;
}

int WListBox::GetSelected() const
{
    QListWidget* l = ListBox(Impl.get());
    return l ? l->currentRow() : -1;
}

void WListBox::SetSelected(int index)
{
    if (QListWidget* l = ListBox(Impl.get())) l->setCurrentRow(index);
}

WString WListBox::GetItemText(int index) const
{
    QListWidget* l = ListBox(Impl.get());
    QListWidgetItem* i = l ? l->item(index) : nullptr;
    // item() returns null for a row out of range, which ends as empty text.
    return i ? FromQt(i->text()) : WString();
}

intptr_t WListBox::GetItemData(int index) const
{
    QListWidget* l = ListBox(Impl.get());
    QListWidgetItem* i = l ? l->item(index) : nullptr;
    return i ? static_cast<intptr_t>(i->data(DataRole).toLongLong()) : 0;
}

// ---- progress bar --------------------------------------------------------------------------

bool WProgressBar::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* p = new QProgressBar(static_cast<QWidget*>(form->GetClientWidget()));
    p->setTextVisible(false);
    p->setRange(0, 100);
    // A new QProgressBar stands below its minimum; this makes GetPosition start at 0.
    p->setValue(0);
    Place(p, form, s, Impl.get(), Handle);
    return true;
}

void WProgressBar::SetRange(int min, int max)
{
    // Qt resets the bar if its value falls outside the new range.
    if (auto* p = qobject_cast<QProgressBar*>(Impl->W)) p->setRange(min, max);
}

void WProgressBar::SetPosition(int pos)
{
    // Qt ignores a value outside the range, so the range has to be set first: 150 does nothing
    // while the range is 0 to 100.
    if (auto* p = qobject_cast<QProgressBar*>(Impl->W)) p->setValue(pos);
}

int WProgressBar::GetPosition() const
{
    auto* p = qobject_cast<QProgressBar*>(Impl->W);
    return p ? p->value() : 0;
}
