/*
 * Sets and reads a window's text and background colours through its widget's palette. Each setter
 * changes a copy of the palette and sets it back, so the other entries survive. Without a widget,
 * setters do nothing and getters return 0.
 */
#include "wlib/colors.h"

#include <QPalette>
#include <QWidget>

#include "impl.h"

namespace {
QWidget* WidgetOf(const WWindow& w)
{
    WWindowImpl* impl = w.GetImpl();
    return impl ? impl->W.data() : nullptr;
}

WColor FromQ(const QColor& c) { return WRGB(c.red(), c.green(), c.blue()); }
}  // namespace

namespace wlib {
void SetCaptionColor(WWindow& window, WColor c)
{
    QWidget* q = WidgetOf(window);
    if (!q) return;
    QPalette p = q->palette();
    // Qt labels take their text colour from WindowText, buttons from ButtonText and edit fields
    // from Text.
    p.setColor(QPalette::WindowText, ToQColor(c));
    p.setColor(QPalette::ButtonText, ToQColor(c));
    p.setColor(QPalette::Text, ToQColor(c));
    q->setPalette(p);
}

WColor GetCaptionColor(const WWindow& window)
{
    QWidget* q = WidgetOf(window);
    return q ? FromQ(q->palette().color(QPalette::WindowText)) : 0;
}

void SetFillColor(WWindow& window, WColor c)
{
    QWidget* q = WidgetOf(window);
    if (!q) return;
    QPalette p = q->palette();
    // A disabled box paints with the disabled group; both show the colour.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, ToQColor(c));
        p.setColor(group, QPalette::Window, ToQColor(c));
    }
    // A plain widget does not paint its Window colour unless this is on.
    q->setAutoFillBackground(true);
    q->setPalette(p);
}

WColor GetFillColor(const WWindow& window)
{
    QWidget* q = WidgetOf(window);
    return q ? FromQ(q->palette().color(QPalette::Base)) : 0;
}
}  // namespace wlib
