/*
 * Turns Qt's resize and left double-click events into wlib events, and offers small helpers for a
 * window's size, colour, stacking and visibility. A watch installs an event filter on the window's
 * widget; the filter fires the watch's event and then passes the Qt event on, so the widget still
 * handles it. The widget is looked up once, in the constructor, so a window without one at that
 * moment is not watched later.
 */
#include "wlib/winextra.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPalette>

#include "impl.h"

namespace {
class ResizeFilter : public QObject {
public:
    explicit ResizeFilter(WResizeWatch* owner) : Owner(owner) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Resize) {
            // As for the window's own Resize event: its client area first.
            if (o->isWidgetType()) wlib::SettleClientArea(static_cast<QWidget*>(o));
            WEventData d;
            Owner->ResizeEvent.Fire(nullptr, &d);
        }
        return QObject::eventFilter(o, e);
    }
    WResizeWatch* Owner;
};
}  // namespace

struct WResizeWatch::Impl {
    QPointer<QWidget> W;
    std::unique_ptr<ResizeFilter> Filter;
};

WResizeWatch::WResizeWatch(WWindow& window) : P(std::make_unique<Impl>())
{
    P->W = window.GetImpl()->W;
    P->Filter = std::make_unique<ResizeFilter>(this);
    if (P->W) P->W->installEventFilter(P->Filter.get());
}

WResizeWatch::~WResizeWatch()
{
    // The QPointer is null once Qt has destroyed the widget, so a watch may outlive its window.
    if (P->W) P->W->removeEventFilter(P->Filter.get());
}

namespace {
class DoubleClickFilter : public QObject {
public:
    explicit DoubleClickFilter(WDoubleClickWatch* owner) : Owner(owner) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            WEventData d;
            Owner->DoubleClickEvent.Fire(nullptr, &d);
        }
        return QObject::eventFilter(o, e);
    }
    WDoubleClickWatch* Owner;
};
}  // namespace

struct WDoubleClickWatch::Impl {
    QPointer<QWidget> W;
    std::unique_ptr<DoubleClickFilter> Filter;
};

WDoubleClickWatch::WDoubleClickWatch(WWindow& window) : P(std::make_unique<Impl>())
{
    P->W = window.GetImpl()->W;
    P->Filter = std::make_unique<DoubleClickFilter>(this);
    if (P->W) P->W->installEventFilter(P->Filter.get());
}

WDoubleClickWatch::~WDoubleClickWatch()
{
    if (P->W) P->W->removeEventFilter(P->Filter.get());
}

namespace wlib {
void SetMinimumSize(WWindow& window, int w, int h)
{
    // Without a widget the size is dropped, not kept for later.
    if (QWidget* q = window.GetImpl()->W) q->setMinimumSize(w, h);
}

WColor GetBackgroundColor(const WWindow& window)
{
    QWidget* q = window.GetImpl()->W;
    // No widget means no palette to ask, so a fixed light grey stands in.
    if (!q) return WRGB(240, 240, 240);
    return FromQColor(q->palette().color(q->backgroundRole()));
}

void BringToFront(WWindow& window)
{
    if (QWidget* q = window.GetImpl()->W) {
        // raise only changes the stacking; activateWindow asks for the keyboard focus as well.
        q->raise();
        q->activateWindow();
    }
}

void HideAllWindows()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) w->hide();
}
}  // namespace wlib
