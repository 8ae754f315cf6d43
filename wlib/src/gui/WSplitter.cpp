/*
 * A horizontal bar that the user drags up and down within its form. SplitterBar turns mouse events
 * into positions in the parent's coordinates and passes them to the WSplitter found by handle.
 * While the mouse moves it calls SetPosition, which only moves the bar; on release it calls
 * DragTo, which also fires DragEvent. Listeners thus hear of a drag once, at its end.
 */
#include "wlib/WSplitter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QWidget>

#include "impl.h"

namespace {
class SplitterBar : public QWidget {
public:
    SplitterBar(QWidget* parent, WWindowHandle h) : QWidget(parent), Handle(h)
    {
        setCursor(Qt::SizeVerCursor);
        setAttribute(Qt::WA_StyledBackground, true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Button));
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(0, 0, width() - 1, 0);
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() != Qt::LeftButton) return;
        // Where inside the bar it was grabbed, so that the bar does not jump to the pointer.
        Grab = e->position().toPoint().y();
        Dragging = true;
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!Dragging) return;
        // The mouse position is relative to the bar, so the bar's own y is added. A bar at 100,
        // grabbed at 3 with the pointer now at 8, goes to 105.
        if (auto* s = dynamic_cast<WSplitter*>(WWindow::FromHandle(Handle)))
            s->SetPosition(y() + e->position().toPoint().y() - Grab);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (!Dragging || e->button() != Qt::LeftButton) return;
        Dragging = false;
        if (auto* s = dynamic_cast<WSplitter*>(WWindow::FromHandle(Handle)))
            s->DragTo(y() + e->position().toPoint().y() - Grab);
    }

private:
    WWindowHandle Handle;
    int Grab = 0;
    bool Dragging = false;
};
}  // namespace

bool WSplitter::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* bar = new SplitterBar(static_cast<QWidget*>(form->GetClientWidget()), Handle);
    int bx, by;
    form->GetBaseUnits(bx, by);
    bar->setObjectName(QString::fromUtf8(s.name));
    // Height is at least one pixel, or rounding small dialog units could leave nothing to grab.
    bar->setGeometry(wlib::DialogToPixelsX(s.x, bx), wlib::DialogToPixelsY(s.y, by), wlib::DialogToPixelsX(s.w, bx),
                     std::max(1, wlib::DialogToPixelsY(s.h, by)));
    Impl->W = bar;
    wlib::InstallWindowFilter(bar, Handle);
    if (s.style & WCS_HIDDEN) bar->hide();
    else bar->show();
    return true;
}

// Max below Min means no upper limit: with Min 50 and Max 0, 400 stays 400 and 20 becomes 50.
int WSplitter::Clamp(int y) const
{
    if (Max >= Min && y > Max) y = Max;
    if (y < Min) y = Min;
    return y;
}

int WSplitter::GetPosition() const { return Impl->W ? Impl->W->y() : 0; }

int WSplitter::GetThickness() const { return Impl->W ? Impl->W->height() : 0; }

// The bar stays where it is; new limits count from the next SetPosition or DragTo.
void WSplitter::SetLimits(int min, int max)
{
    Min = min;
    Max = max;
}

void WSplitter::SetPosition(int y)
{
    if (QWidget* w = Impl->W) w->move(w->x(), Clamp(y));
}

void WSplitter::DragTo(int y)
{
    if (!Impl->W || !Impl->W->isEnabled()) return;
    SetPosition(y);
    wlib::HandlerScope scope(this);
    WEventData d;
    DragEvent.Fire(this, &d);
}
