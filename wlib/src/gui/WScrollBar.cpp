/*
 * Wraps a Qt scroll bar as a control of a form and reports its steps as ScrollEvent. Scroll
 * triggers the same Qt actions as the mouse does, so both arrive in the handler connected by
 * CreateOn. SetPosition sets the value directly and fires no ScrollEvent. Range, position and
 * steps are kept only in the Qt bar. The two wlib functions at the end serve other windows: one
 * hooks the left button's release, the other empties a list.
 */
#include "wlib/WScrollBar.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>

#include "impl.h"

namespace {
// Null when there is no widget or it is not a scroll bar. Callers test for that, so setters then
// do nothing and getters return 0.
QScrollBar* BarOf(const WWindow& w)
{
    return w.GetImpl() ? qobject_cast<QScrollBar*>(w.GetImpl()->W.data()) : nullptr;
}

WScrollKind KindOf(int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: return WScrollKind::LineUp;
    case QAbstractSlider::SliderSingleStepAdd: return WScrollKind::LineDown;
    case QAbstractSlider::SliderPageStepSub: return WScrollKind::PageUp;
    case QAbstractSlider::SliderPageStepAdd: return WScrollKind::PageDown;
    case QAbstractSlider::SliderMove: return WScrollKind::Track;
    // Jumps to the minimum or maximum end up here too.
    default: return WScrollKind::Other;
    }
}

// Runs Fn on a left-button release, before the watched widget handles the event itself.
class ReleaseFilter : public QObject {
public:
    ReleaseFilter(QObject* parent, std::function<void()> fn) : QObject(parent), Fn(std::move(fn)) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            Fn();
        // False lets the event travel on, so a button, for instance, still gets its click.
        return false;
    }
    std::function<void()> Fn;
};
}  // namespace

bool WScrollBar::CreateOn(WForm* form, const WString& name, bool vertical)
{
    auto* client = static_cast<QWidget*>(form->GetClientWidget());
    // Checked before anything is registered or stored, so a failed call leaves the object as it
    // was.
    if (!client) return false;
    Register();
    Name = name;
    ParentWindow = form;
    auto* bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, client);
    bar->setObjectName(wlib::ToQt(name));
    Impl->W = bar;
    wlib::InstallWindowFilter(bar, Handle);
    // The handler keeps the handle, not the object, and looks it up at each action; if the object
    // is gone, nothing happens.
    WWindowHandle h = Handle;
    QObject::connect(bar, &QAbstractSlider::actionTriggered, [h, bar](int action) {
        auto* self = dynamic_cast<WScrollBar*>(WWindow::FromHandle(h));
        if (!self) return;
        WScrollEventData d;
        d.Kind = KindOf(action);
        // Qt signals the action when the slider position has moved but the value has not. From 10
        // with a page step of 5, sliderPosition() is 15 while value() is still 10, and GetPosition
        // inside a handler would return the old number.
        d.Position = bar->sliderPosition();
        // The event sees the new position, as the bar takes it.
        bar->setValue(d.Position);
        self->ScrollEvent.Fire(self, &d);
    });
    bar->show();
    return true;
}

void WScrollBar::SetRange(int min, int max)
{
    if (auto* b = BarOf(*this)) b->setRange(min, max);
}
int WScrollBar::GetMin() const { return BarOf(*this) ? BarOf(*this)->minimum() : 0; }
int WScrollBar::GetMax() const { return BarOf(*this) ? BarOf(*this)->maximum() : 0; }
void WScrollBar::SetPosition(int pos)
{
    if (auto* b = BarOf(*this)) b->setValue(pos);
}
int WScrollBar::GetPosition() const { return BarOf(*this) ? BarOf(*this)->value() : 0; }
void WScrollBar::SetSteps(int line, int page)
{
    if (auto* b = BarOf(*this)) {
        b->setSingleStep(line);
        b->setPageStep(page);
    }
}
int WScrollBar::GetLineStep() const { return BarOf(*this) ? BarOf(*this)->singleStep() : 0; }
int WScrollBar::GetPageStep() const { return BarOf(*this) ? BarOf(*this)->pageStep() : 0; }

// Only line and page steps can be triggered; Track and Other are ignored, as is a call on a
// disabled bar.
void WScrollBar::Scroll(WScrollKind kind)
{
    QScrollBar* b = BarOf(*this);
    if (!b || !b->isEnabled()) return;
    switch (kind) {
    case WScrollKind::LineUp: b->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case WScrollKind::LineDown: b->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    case WScrollKind::PageUp: b->triggerAction(QAbstractSlider::SliderPageStepSub); break;
    case WScrollKind::PageDown: b->triggerAction(QAbstractSlider::SliderPageStepAdd); break;
    default: break;
    }
}

namespace wlib {
void OnLeftButtonUp(WWindow& window, std::function<void()> fn)
{
    if (!window.GetImpl() || !window.GetImpl()->W) return;
    QWidget* w = window.GetImpl()->W;
    // The widget is the filter's parent and deletes it. Each call adds one more filter, so calling
    // twice runs both functions.
    w->installEventFilter(new ReleaseFilter(w, std::move(fn)));
}

// Takes out the rows, then the columns together with their headings. A list not backed by a
// QTreeView with a QStandardItemModel is left alone.
void DeleteListColumns(WListView& list)
{
    auto* view = list.GetImpl() ? qobject_cast<QTreeView*>(list.GetImpl()->W.data()) : nullptr;
    auto* model = view ? qobject_cast<QStandardItemModel*>(view->model()) : nullptr;
    if (!model) return;
    model->removeRows(0, model->rowCount());
    model->removeColumns(0, model->columnCount());
}
}  // namespace wlib
