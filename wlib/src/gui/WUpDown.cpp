/*
 * A pair of arrow buttons that steps the number in a partner text box. Clicks on the arrows and
 * two keys pressed in the box all lead to Step, which reads the box, lets NextPosition work out
 * the new number, writes it with SetPosition and fires ChangeEvent. SetPosition called alone
 * neither checks the range nor fires the event.
 */
#include "wlib/WUpDown.h"

#include <QToolButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>

#include "impl.h"

// Limits may come in either order. Wrapping lands on the opposite end and does not carry the rest
// over: in 0 to 10, 9 plus 3 gives 0 with wrap and 10 without.
int WUpDown::NextPosition(int pos, int delta, int min, int max, bool wrap)
{
    if (min > max) std::swap(min, max);
    // Added as long, which on 64-bit Linux is wider than int, so a position near the int limit
    // does not overflow.
    long next = long(pos) + delta;
    if (next > max) return wrap ? min : max;
    if (next < min) return wrap ? max : min;
    return int(next);
}

bool WUpDown::CreateOn(WForm* form, const WString& name, WTextBox* buddy)
{
    auto* client = form ? static_cast<QWidget*>(form->GetClientWidget()) : nullptr;
    if (!client || !buddy || !buddy->GetImpl()->W) return false;
    Register();
    Name = name;
    ParentWindow = form;
    Buddy = buddy;
    auto* box = new QWidget(client);
    box->setObjectName(wlib::ToQt(name));
    auto* lay = new QVBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    auto* up = new QToolButton(box);
    auto* down = new QToolButton(box);
    up->setArrowType(Qt::UpArrow);
    down->setArrowType(Qt::DownArrow);
    up->setObjectName(wlib::ToQt(name + "_up"));
    down->setObjectName(wlib::ToQt(name + "_down"));
    // An arrow held down keeps sending clicks, and so keeps stepping.
    up->setAutoRepeat(true);
    down->setAutoRepeat(true);
    // Clicking an arrow leaves the keyboard focus where it was, such as in the partner box.
    up->setFocusPolicy(Qt::NoFocus);
    down->setFocusPolicy(Qt::NoFocus);
    for (QToolButton* b : {up, down}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        lay->addWidget(b);
    }
    Impl->W = box;
    wlib::InstallWindowFilter(box, Handle);
    // The arrows take the right end of the partner box, as Win32 places them.
    WRect r = buddy->GetRectangle();
    int bx = 0, by = 0;
    form->GetBaseUnits(bx, by);
    int w = wlib::DialogToPixelsX(10, bx);
    // The arrows take at most half of the partner. With a partner at x 20, 100 wide, and w 15, the
    // box shrinks to 85 and the arrows start at 105.
    if (w > r.w / 2) w = r.w / 2;
    buddy->Move(r.x, r.y, r.w - w, r.h);
    box->setGeometry(r.x + r.w - w, r.y, w, r.h);
    WWindowHandle h = Handle;
    QObject::connect(up, &QToolButton::clicked, [h] {
        if (auto* self = dynamic_cast<WUpDown*>(WWindow::FromHandle(h))) self->Step(+1);
    });
    QObject::connect(down, &QToolButton::clicked, [h] {
        if (auto* self = dynamic_cast<WUpDown*>(WWindow::FromHandle(h))) self->Step(-1);
    });
    buddy->KeyDownEvent.Bind(
        [h](WObject*, WKeyEventData* d) {
            auto* self = dynamic_cast<WUpDown*>(WWindow::FromHandle(h));
            // Other keys, and any key while the control is disabled, return false without a step.
            if (!self || !self->GetEnabled() || (d->Key != 38 && d->Key != 40)) return false;
            self->Step(d->Key == 38 ? +1 : -1);
            return true;
        },
        this);
    box->show();
    return true;
}

void WUpDown::SetRange(int min, int max)
{
    Min = min;
    Max = max;
}

void WUpDown::SetPosition(int pos)
{
    Pos = pos;
    if (Buddy) Buddy->SetText(WString::Sprintf("%d", pos));
}

void WUpDown::Step(int delta)
{
    int from = Pos;
    if (Buddy) {
        // The partner's number counts when it is one; a typed value outside
        // the range is taken back into it.
        std::string t = Buddy->GetText().str();
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it, so an old error would otherwise
        // spoil a good number.
        errno = 0;
        long v = std::strtol(t.c_str(), &end, 10);
        // The whole text must be a number. With range 0 to 10 and Pos 4, a typed 7 steps up to 8,
        // while 12a is passed over and the step goes from 4 to 5.
        if (!t.empty() && end && *end == '\0' && errno == 0) {
            int lo = Min < Max ? Min : Max, hi = Min < Max ? Max : Min;
            if (v >= lo && v <= hi) from = int(v);
        }
    }
    // At the end of the range without Wrap the number stays the same, yet ChangeEvent still fires.
    SetPosition(NextPosition(from, delta, Min, Max, Wrap));
    WEventData d;
    ChangeEvent.Fire(this, &d);
}
