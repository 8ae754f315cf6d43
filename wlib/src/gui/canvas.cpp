/*
 * Draws GDI-style graphics with QPainter on bitmaps and widgets, and builds the two controls that
 * show pictures. A canvas keeps its pen, brush, font and current point in wlib's own terms beside
 * a painter, and passes pen, brush and font changes on to the painter at once. Pictures are
 * registered as PNG bytes under a number and later copied out by that number. A picture box paints
 * its picture first and then lends a canvas to its PaintEvent handlers, so they draw on top. Qt
 * callbacks hold a window handle and look the control up at each event.
 */
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>

#include <map>

#include "impl.h"
#include "wlib/canvas.h"

using wlib::ToQColor;
using wlib::ToQt;

struct WBitmap::Impl {
    QImage I;
};

WBitmap::WBitmap(int width, int height, WColor fill) : P(std::make_unique<Impl>())
{
    // Sizes below 1 are raised to 1, because QPainter cannot start on a null image: a request for
    // 0 by 5 gives 1 by 5.
    P->I = QImage(width > 0 ? width : 1, height > 0 ? height : 1, QImage::Format_RGB32);
    P->I.fill(ToQColor(fill));
}
WBitmap::~WBitmap() = default;
WBitmap::WBitmap(WBitmap&&) noexcept = default;
int WBitmap::GetWidth() const { return P->I.width(); }
int WBitmap::GetHeight() const { return P->I.height(); }
// A point outside gives 0, which a caller cannot tell from a pixel whose colour value is 0.
WColor WBitmap::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= P->I.width() || y >= P->I.height()) return 0;
    return wlib::FromQColor(QColor(P->I.pixel(x, y)));
}
bool WBitmap::SavePng(const WString& path) const { return P->I.save(ToQt(path), "PNG"); }

namespace {
std::map<int, QImage>& Resources()
{
    // Built at the first call, so registration works even from static initialisers that run before
    // this file's own.
    static std::map<int, QImage> r;
    return r;
}

// What an unregistered picture looks like: a red cross on grey.
QImage Placeholder()
{
    // Row k gets one red pixel on each diagonal: row 3 sets columns 3 and 12.
    QImage i(16, 16, QImage::Format_RGB32);
    i.fill(QColor(192, 192, 192));
    for (int k = 0; k < 16; ++k) {
        i.setPixel(k, k, qRgb(255, 0, 0));
        i.setPixel(15 - k, k, qRgb(255, 0, 0));
    }
    return i;
}
}  // namespace

void wlib::RegisterResource(int number, const unsigned char* bytes, size_t length)
{
    QImage i;
    // Null or undecodable bytes leave the map as it was, so a picture registered earlier under the
    // number stays. A good one replaces it.
    if (bytes && i.loadFromData(bytes, static_cast<int>(length), "PNG")) Resources()[number] = i;
}

QImage wlib::ImageOf(const WBitmap& b) { return b.P->I; }

bool wlib::HasResource(int number) { return Resources().count(number) != 0; }

WBitmap WBitmap::FromResource(int number)
{
    // The 1 by 1 image only gives the bitmap its Impl and is replaced at once. QImage shares its
    // pixels until one copy is changed, so drawing on the result leaves the registered picture as
    // it was.
    WBitmap b(1, 1);
    auto it = Resources().find(number);
    b.P->I = it != Resources().end() ? it->second : Placeholder();
    return b;
}

// The settings are kept beside the painter because the Set methods must hand back the old value as
// it was given, and the painter holds only the Qt form of it.
struct WCanvas::Impl {
    QPainter Painter;
    WPen Pen;
    WBrush Brush;
    WString Font = "8.MS Sans Serif";
    WColor TextColor = 0;
    QPoint Pos;
    void ApplyPen()
    {
        if (Pen.Null) {
            Painter.setPen(Qt::NoPen);
            return;
        }
        QPen p(ToQColor(Pen.Color));
        // Qt takes width 0 as a special cosmetic pen, so widths below 1 become a plain 1.
        p.setWidth(Pen.Width < 1 ? 1 : Pen.Width);
        // A 1-pixel line covers both its end points, as GDI's does before
        // LineTo leaves out the last one.
        p.setCapStyle(Pen.Width <= 1 ? Qt::SquareCap : Qt::FlatCap);
        p.setJoinStyle(Qt::MiterJoin);
        if (Pen.Dashed) p.setStyle(Qt::DashLine);
        Painter.setPen(p);
    }
    void ApplyBrush() { Painter.setBrush(Brush.Null ? QBrush(Qt::NoBrush) : QBrush(ToQColor(Brush.Color))); }
    // Needs a painter that is already active, since QPainter drops settings made before begin().
    void Begin()
    {
        Painter.setRenderHint(QPainter::Antialiasing, false);
        Painter.setFont(wlib::MakeFont(Font));
        ApplyPen();
        ApplyBrush();
    }
};

WCanvas::WCanvas(WBitmap& target) : P(std::make_unique<Impl>())
{
    // The painter keeps a pointer to the target's image, so the target must outlive the canvas.
    P->Painter.begin(&target.P->I);
    P->Begin();
}

// The caller must have begun the painter in impl before handing it over; ownership passes to the
// canvas.
WCanvas::WCanvas(std::unique_ptr<Impl> impl) : P(std::move(impl)) { P->Begin(); }

WCanvas::~WCanvas()
{
    if (P->Painter.isActive()) P->Painter.end();
}

// Gives back the former pen, so that a caller can draw with its own and then restore the old one.
WPen WCanvas::SetPen(const WPen& pen)
{
    WPen old = P->Pen;
    P->Pen = pen;
    P->ApplyPen();
    return old;
}

WBrush WCanvas::SetBrush(const WBrush& brush)
{
    WBrush old = P->Brush;
    P->Brush = brush;
    P->ApplyBrush();
    return old;
}

WString WCanvas::SetFont(const WString& spec)
{
    WString old = P->Font;
    P->Font = spec;
    P->Painter.setFont(wlib::MakeFont(spec));
    return old;
}

void WCanvas::SetTextColor(WColor c) { P->TextColor = c; }

// Replaces an earlier clip rectangle instead of narrowing it.
void WCanvas::SetClipRect(const WRect& r) { P->Painter.setClipRect(QRect(r.x, r.y, r.w, r.h)); }
void WCanvas::ResetClip() { P->Painter.setClipping(false); }

void WCanvas::MoveTo(int x, int y) { P->Pos = QPoint(x, y); }

static int Sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

void WCanvas::LineTo(int x, int y)
{
    QPoint from = P->Pos, to(x, y);
    // The current point moves even when nothing is drawn, so a chain of LineTo calls keeps its
    // place under a null pen.
    P->Pos = to;
    if (from == to || P->Pen.Null) return;
    // The end point is not drawn: stop one step short along the major axis.
    int dx = to.x() - from.x(), dy = to.y() - from.y();
    QPoint last = to;
    // The longer axis is shortened by one pixel and the other follows the slope. From (0,0) to
    // (10,4), x stops at 9 and y is 4 * 9 / 10 = 3.6, rounded to 4, so the line ends at (9,4). The
    // test for dx being 0 only guards the division: equal points have already returned.
    if (std::abs(dx) >= std::abs(dy)) {
        last.setX(to.x() - Sign(dx));
        last.setY(from.y() + (dx ? static_cast<int>(std::lround(double(dy) * (last.x() - from.x()) / dx)) : 0));
    } else {
        last.setY(to.y() - Sign(dy));
        last.setX(from.x() + (dy ? static_cast<int>(std::lround(double(dx) * (last.y() - from.y()) / dy)) : 0));
    }
    // For a step of one pixel, last equals from, and the square cap still marks that single point.
    // Wider pens go to the full end point, where the flat cap stops them.
    if (P->Pen.Width <= 1) P->Painter.drawLine(from, last);
    else P->Painter.drawLine(from, to);
}

void WCanvas::Rectangle(int l, int t, int r, int b)
{
    // Empty or reversed rectangles draw nothing; the corners are not swapped.
    if (r <= l || b <= t) return;
    // Inside l..r-1 and t..b-1: the brush fills it, a 1-pixel pen outlines it.
    if (!P->Brush.Null) P->Painter.fillRect(QRect(l, t, r - l, b - t), ToQColor(P->Brush.Color));
    if (!P->Pen.Null) {
        // The fill is already done, so the brush is taken out to keep drawRect from filling again.
        // ApplyBrush puts it back, because Ellipse relies on the painter's brush.
        P->Painter.setBrush(Qt::NoBrush);
        // With a 1-pixel pen, drawRect covers one pixel more than the given width and height. For
        // 0,0,10,5 it gets 9 by 4 and so marks columns 0 and 9 and rows 0 and 4, the edge of the
        // 10 by 5 fill.
        P->Painter.drawRect(QRect(l, t, r - l - 1, b - t - 1));
        P->ApplyBrush();
    }
}

void WCanvas::FillRect(const WRect& r, WColor c) { P->Painter.fillRect(QRect(r.x, r.y, r.w, r.h), ToQColor(c)); }

void WCanvas::Ellipse(int l, int t, int r, int b)
{
    if (r <= l || b <= t) return;
    // One less in each direction for the same reason as in Rectangle; here the painter's own pen
    // and brush do both outline and fill.
    P->Painter.drawEllipse(QRect(l, t, r - l - 1, b - t - 1));
}

void WCanvas::DrawText(const WRect& r, const WString& text, unsigned flags)
{
    QRect rect(r.x, r.y, r.w, r.h);
    // Centre wins when both the centre and right flags are set.
    int align = (flags & WDT_CENTER) ? Qt::AlignHCenter : (flags & WDT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    align |= (flags & WDT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop;
    QString t = ToQt(text);
    // Shortened before drawing, since drawText does not add an ellipsis itself.
    if (flags & WDT_END_ELLIPSIS) t = P->Painter.fontMetrics().elidedText(t, Qt::ElideRight, rect.width());
    // Save and restore keep the text colour and the narrower clip from leaking into later drawing.
    P->Painter.save();
    P->Painter.setPen(ToQColor(P->TextColor));
    // Intersecting keeps a clip set by SetClipRect in force; replacing it would let text out of
    // that area.
    if (!(flags & WDT_NOCLIP)) P->Painter.setClipRect(rect, Qt::IntersectClip);
    // Unclipped text may also reach beyond the rectangle itself, as Win32 draws it.
    const int spill = (flags & WDT_NOCLIP) ? int(Qt::TextDontClip) : 0;
    P->Painter.drawText(rect, align | spill | ((flags & WDT_SINGLELINE) ? Qt::TextSingleLine : 0), t);
    P->Painter.restore();
}

int WCanvas::TextWidth(const WString& text) const { return P->Painter.fontMetrics().horizontalAdvance(ToQt(text)); }
int WCanvas::TextHeight() const { return P->Painter.fontMetrics().height(); }

void WCanvas::DrawBitmap(const WBitmap& b, int x, int y) { P->Painter.drawImage(QPoint(x, y), b.P->I); }

void WCanvas::DrawTransparent(const WBitmap& b, int x, int y, WColor key)
{
    // Works on a converted copy, so the source bitmap keeps its key-coloured pixels.
    QImage img = b.P->I.convertToFormat(QImage::Format_ARGB32);
    QRgb k = ToQColor(key).rgb();
    for (int yy = 0; yy < img.height(); ++yy) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(yy));
        // The mask leaves alpha out of the comparison. A matching pixel becomes 0, fully
        // transparent in ARGB32, so what is already on the canvas shows through.
        for (int xx = 0; xx < img.width(); ++xx)
            if ((line[xx] & 0xFFFFFF) == (k & 0xFFFFFF)) line[xx] = 0;
    }
    P->Painter.drawImage(QPoint(x, y), img);
}

// ---- picture box ---------------------------------------------------------------------

namespace {
class PictureWidget : public QWidget {
public:
    // Without tracking, Qt reports moves only while a button is held down.
    PictureWidget(QWidget* parent, WWindowHandle h) : QWidget(parent), H(h) { setMouseTracking(true); }
    void paintEvent(QPaintEvent* e) override
    {
        auto* self = dynamic_cast<WPictureBox*>(WWindow::FromHandle(H));
        if (!self) return;
        auto impl = std::make_unique<WCanvas::Impl>();
        impl->Painter.begin(this);
        // Number 0 means no picture; another number that is not registered shows the red cross.
        if (int res = self->GetPicture()) {
            WBitmap pic = WBitmap::FromResource(res);
            impl->Painter.drawImage(QPoint(0, 0), pic.P->I);
        }
        // The canvas lives on the stack, so handlers may use the Canvas pointer only while Fire
        // runs.
        WCanvas canvas(std::move(impl));
        WPaintEventData d;
        d.Canvas = &canvas;
        QRect r = e->rect();
        d.Area = {r.x(), r.y(), r.width(), r.height()};
        self->PaintEvent.Fire(self, &d);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (auto* self = dynamic_cast<WPictureBox*>(WWindow::FromHandle(H))) {
            WMouseEventData d;
            d.X = e->position().toPoint().x();
            d.Y = e->position().toPoint().y();
            self->MouseMoveEvent.Fire(self, &d);
        }
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // A click counts only if the left button is released inside the box, so dragging off
        // cancels it.
        if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
        if (auto* self = dynamic_cast<WPictureBox*>(WWindow::FromHandle(H))) {
            WEventData d;
            self->ClickEvent.Fire(self, &d);
        }
    }
    WWindowHandle H;
};
}  // namespace

bool WPictureBox::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    // The form's client widget owns the new widget and deletes it; Impl->W is a QPointer and turns
    // null when that happens.
    auto* w = new PictureWidget(static_cast<QWidget*>(form->GetClientWidget()), Handle);
    int bx, by;
    form->GetBaseUnits(bx, by);
    w->setObjectName(QString::fromUtf8(s.name));
    w->setGeometry(wlib::DialogToPixelsX(s.x, bx), wlib::DialogToPixelsY(s.y, by), wlib::DialogToPixelsX(s.w, bx),
                   wlib::DialogToPixelsY(s.h, by));
    Impl->W = w;
    Picture = s.res;
    wlib::InstallWindowFilter(w, Handle);
    if (s.style & WCS_HIDDEN) w->hide();
    else w->show();
    return true;
}

void WPictureBox::SetPicture(int resource)
{
    Picture = resource;
    // Only asks for a repaint; paintEvent reads the new number. Before creation there is no
    // widget, and the number is just stored.
    if (Impl->W) Impl->W->update();
}

bool WPictureButton::CreateFromSpec(WForm* form, const WControlSpec& s)
{
    auto* b = new QPushButton(static_cast<QWidget*>(form->GetClientWidget()));
    b->setAutoDefault(false);
    // A click leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    int bx, by;
    form->GetBaseUnits(bx, by);
    b->setObjectName(QString::fromUtf8(s.name));
    b->setGeometry(wlib::DialogToPixelsX(s.x, bx), wlib::DialogToPixelsY(s.y, by), wlib::DialogToPixelsX(s.w, bx),
                   wlib::DialogToPixelsY(s.h, by));
    if (s.tooltip) b->setToolTip(QString::fromUtf8(s.tooltip));
    if (s.style & WCS_DISABLED) b->setEnabled(false);
    Impl->W = b;
    wlib::InstallWindowFilter(b, Handle);
    WWindowHandle h = Handle;
    // The lambda captures the handle, not this, and finds the button anew at each click.
    // HandlerScope is set up before the handlers run and lasts until Fire returns.
    QObject::connect(b, &QPushButton::clicked, [h] {
        if (auto* w = dynamic_cast<WPictureButton*>(WWindow::FromHandle(h))) {
            WEventData d;
            wlib::HandlerScope running(w);
            w->ClickEvent.Fire(w, &d);
        }
    });
    if (s.style & WCS_HIDDEN) b->hide();
    else b->show();
    return true;
}

void WPictureButton::SetBitmap(const WBitmap& face)
{
    auto* b = qobject_cast<QPushButton*>(Impl->W);
    if (!b) return;
    QPixmap pm = QPixmap::fromImage(face.P->I);
    b->setIcon(QIcon(pm));
    // Without this Qt would shrink a larger bitmap to its default icon size.
    b->setIconSize(pm.size());
}

void WPictureButton::Click()
{
    auto* b = qobject_cast<QPushButton*>(Impl->W);
    // A disabled or hidden button ignores the call, as it would a user's mouse.
    if (b && b->isEnabled() && b->isVisible()) b->click();
}

void WPictureButton::SetPushed(bool pushed)
{
    auto* b = qobject_cast<QPushButton*>(Impl->W);
    if (!b) return;
    // This property marks that the connection exists; without it each call would add another.
    if (!b->property("wlib_pushed_kept").toBool()) {
        // Qt lifts a down button at the next release; a pushed one stays down.
        QObject::connect(b, &QPushButton::released, b, [b] {
            if (b->property("wlib_pushed").toBool()) b->setDown(true);
        });
        b->setProperty("wlib_pushed_kept", true);
    }
    b->setDown(pushed);
    b->setProperty("wlib_pushed", pushed);
}

bool WPictureButton::IsPushed() const
{
    // Reads the stored state rather than isDown(), which is also true while the user holds the
    // mouse on the button.
    auto* b = qobject_cast<QPushButton*>(Impl->W);
    return b && b->property("wlib_pushed").toBool();
}

void wlib::SetImageOf(WBitmap& b, const QImage& image) { b.P->I = image; }
