/*
 * A frameless tool window that tells its listeners when it loses activation or when Escape is
 * pressed. PanelWidget receives the Qt events, finds the WPopupPanel by handle and fires
 * DeactivateEvent or CancelEvent. The panel does not hide itself; that is left to the listeners.
 */
#include "wlib/WPopupPanel.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

#include "impl.h"

namespace {
class PanelWidget : public QWidget {
public:
    PanelWidget(QWidget* owner, WWindowHandle h)
        : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), H(h)
    {
        setAttribute(Qt::WA_ShowWithoutActivating, false);
    }

protected:
    bool event(QEvent* e) override
    {
        // A deactivation that arrives once the panel is hidden is not reported.
        if (e->type() == QEvent::WindowDeactivate && isVisible()) {
            if (auto* p = dynamic_cast<WPopupPanel*>(WWindow::FromHandle(H))) {
                wlib::HandlerScope running(p);
                WEventData d;
                p->DeactivateEvent.Fire(p, &d);
            }
        }
        return QWidget::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) {
            if (auto* p = dynamic_cast<WPopupPanel*>(WWindow::FromHandle(H))) {
                wlib::HandlerScope running(p);
                WEventData d;
                p->CancelEvent.Fire(p, &d);
                // An Escape that was reported stops here; without a panel behind the handle it
                // goes on to QWidget.
                return;
            }
        }
        QWidget::keyPressEvent(e);
    }

private:
    WWindowHandle H;
};
}  // namespace

WPopupPanel::WPopupPanel(const WFormSpec& spec) : WForm(spec) {}

bool WPopupPanel::MakeTopWidget(WWindow* owner)
{
    // The parent is the owner's top-level window, even if the owner is a control inside it.
    QWidget* pw = owner && owner->GetImpl()->W ? owner->GetImpl()->W->window() : nullptr;
    auto* w = new PanelWidget(pw, Handle);
    w->setAutoFillBackground(true);
    Impl->W = w;
    Impl->Client = w;
    return true;
}
