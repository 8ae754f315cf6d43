/*
 * Puts a picture of a window on the system clipboard and reads back the size and single pixels of
 * the image lying there. Each read fetches the clipboard image anew, so it may have changed
 * between two calls.
 */
#include "wlib/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include "impl.h"

namespace wlib {
bool CopyWindowToClipboard(WWindow& window)
{
    QWidget* w = window.GetImpl() ? window.GetImpl()->W.data() : nullptr;
    if (!w) return false;
    const QImage image = w->grab().toImage();
    if (image.isNull()) return false;
    QClipboard* cb = QGuiApplication::clipboard();
    cb->clear();
    cb->setImage(image);
    return true;
}

bool GetClipboardBitmapSize(int& width, int& height)
{
    const QImage image = QGuiApplication::clipboard()->image();
    // On failure width and height keep their old values.
    if (image.isNull()) return false;
    width = image.width();
    height = image.height();
    return true;
}

WColor GetClipboardPixel(int x, int y)
{
    const QImage image = QGuiApplication::clipboard()->image();
    // A null image is 0 by 0, so every point falls outside.
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) return 0;
    const QColor c = image.pixelColor(x, y);
    return WRGB(c.red(), c.green(), c.blue());
}
}  // namespace wlib
