/*
 * Shows modal and modeless message boxes described by style bits and reports the chosen button as
 * an id. Message picks the way: with neither an application nor a hook the text goes to stderr,
 * otherwise ShowOnGuiThread runs, directly or on behalf of a worker. A hook set there takes the
 * place of the real box. Both kinds of box are built by SetUpBox; the modeless ones are then
 * followed by id in ModelessBoxes.
 */
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>

#include <map>

#include <cstdio>

#include "impl.h"
#include "wlib/WMessageBox.h"
#include "wlib/thread.h"

namespace wlib {
// SetUpBox takes the preselected button from here, and Message returns the same id when it can
// only print the text. WMB_YESNOCANCEL with WMB_DEFBUTTON2 gives WIDNO; a box with OK alone gives
// WIDOK whatever the flag says.
int DefaultBoxResult(unsigned style)
{
    bool second = style & WMB_DEFBUTTON2;
    switch (style & 0xF) {
    case WMB_OKCANCEL: return second ? WIDCANCEL : WIDOK;
    case WMB_YESNOCANCEL: return second ? WIDNO : WIDYES;
    case WMB_YESNO: return second ? WIDNO : WIDYES;
    default: return WIDOK;
    }
}
}  // namespace wlib

namespace {
// Ties Qt's button to the id callers get back and to the label it shows.
struct BoxButton { QMessageBox::StandardButton q; int id; const char* text; };

// Caption, text, icon and the buttons of the style; gives the buttons.
std::vector<BoxButton> SetUpBox(QMessageBox& box, const WString& text, const WString& caption, unsigned style)
{
    box.setWindowTitle(wlib::ToQt(caption));
    // Without this Qt guesses the format, and a text that looks like HTML would be shown as
    // markup.
    box.setTextFormat(Qt::PlainText);
    QString t = wlib::ToQt(text);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box.setText(t);
    // The icon bits form one value, not separate flags, so they are masked and compared whole; the
    // button set in the lowest four bits works the same way.
    switch (style & 0xF0) {
    case WMB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case WMB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case WMB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case WMB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    std::vector<BoxButton> buttons;
    switch (style & 0xF) {
    case WMB_OKCANCEL: buttons = {{QMessageBox::Ok, WIDOK, "OK"}, {QMessageBox::Cancel, WIDCANCEL, "Cancel"}}; break;
    case WMB_YESNOCANCEL:
        buttons = {{QMessageBox::Yes, WIDYES, "&Yes"}, {QMessageBox::No, WIDNO, "&No"}, {QMessageBox::Cancel, WIDCANCEL, "Cancel"}};
        break;
    case WMB_YESNO: buttons = {{QMessageBox::Yes, WIDYES, "&Yes"}, {QMessageBox::No, WIDNO, "&No"}}; break;
    default: buttons = {{QMessageBox::Ok, WIDOK, "OK"}}; break;
    }
    QMessageBox::StandardButtons all;
    for (auto& b : buttons) all |= b.q;
    // The buttons exist only after this call, so labels and the default button must be set below
    // it.
    box.setStandardButtons(all);
    for (auto& b : buttons) box.button(b.q)->setText(QString::fromLatin1(b.text));
    int def = wlib::DefaultBoxResult(style);
    for (auto& b : buttons)
        if (b.id == def) box.setDefaultButton(b.q);
    // With Yes and No alone, Qt itself lets Escape mean No, the only button with that role; a
    // single OK is also found without help.
    if ((style & 0xF) == WMB_OKCANCEL || (style & 0xF) == WMB_YESNOCANCEL) box.setEscapeButton(QMessageBox::Cancel);
    return buttons;
}

// The open modeless boxes by id; an entry goes null when its box is deleted.
std::map<int, QPointer<QMessageBox>> ModelessBoxes;
// Raised before use, so the first id is 1 and 0 is left to mean that no box was opened.
int LastModelessId = 0;
}  // namespace

static int ShowOnGuiThread(WWindow* owner, const WString& text, const WString& caption, unsigned style,
                           bool fromWorker)
{
    WWindow* o = owner && owner->IsCreated() ? owner : nullptr;
    // Without a usable owner the main form stands in, and it too must already be created, or the
    // box gets no parent.
    if (!o && WApplication::Get()) o = WApplication::Get()->GetMainForm();
    if (o && !o->IsCreated()) o = nullptr;
    auto& hooks = wlib::GetHooks();
    if (hooks.MessageBox) {
        wlib::BoxRequest r;
        r.Caption = caption;
        r.Text = text;
        r.Style = style;
        r.OwnerName = o ? o->GetName() : WString();
        r.FromWorker = fromWorker;
        return hooks.MessageBox(r);
    }
    QWidget* parent = o ? o->GetImpl()->W->window() : nullptr;
    QMessageBox box(parent);
    std::vector<BoxButton> buttons = SetUpBox(box, text, caption, style);
    box.setWindowModality(Qt::ApplicationModal);
    int r;
    {
        wlib::WaitScope modal("WMessageBox", wlib::WaitInput::Free);
        r = box.exec();
    }
    // exec() returns Qt's button value, which is translated to the caller's id here.
    for (auto& b : buttons)
        if (b.q == r) return b.id;
    // Reached when the result matches no button of the style. A Yes/No box has no Cancel to
    // report, so it answers WIDNO.
    return (style & 0xF) == WMB_YESNO ? WIDNO : WIDCANCEL;
}

int WMessageBox::ShowModeless(const WString& text, const WString& caption, unsigned style)
{
    if (!WApplication::Get()) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return 0;
    }
    auto* box = new QMessageBox();
    SetUpBox(*box, text, caption, style);
    box->setWindowModality(Qt::NonModal);
    // Nobody has to delete the box: closing it does, and its QPointer in the map then turns null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    // Entries of deleted boxes are dropped on each new box, so the map does not grow with every
    // box ever shown.
    for (auto it = ModelessBoxes.begin(); it != ModelessBoxes.end();)
        it = it->second ? std::next(it) : ModelessBoxes.erase(it);
    ModelessBoxes[++LastModelessId] = box;
    return LastModelessId;
}

bool WMessageBox::IsOpen(int id)
{
    auto it = ModelessBoxes.find(id);
    return it != ModelessBoxes.end() && it->second && it->second->isVisible();
}

void WMessageBox::CloseModeless(int id)
{
    auto it = ModelessBoxes.find(id);
    if (it == ModelessBoxes.end()) return;
    if (it->second) it->second->close();
    // The id is forgotten at once, so IsOpen gives false for it from here on.
    ModelessBoxes.erase(it);
}

int WMessageBox::Message(WWindow* owner, const WString& text, const WString& caption, unsigned style)
{
    if (!WApplication::Get() && !wlib::GetHooks().MessageBox) {
        // No GUI (yet): the text must not get lost.
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return wlib::DefaultBoxResult(style);
    }
    if (wlib::IsGuiThread()) return ShowOnGuiThread(owner, text, caption, style, false);
    // A worker waits for the GUI thread's box, as a Win32 worker waits for its own.
    WWindowHandle h = owner ? owner->GetHandle() : 0;
    int result = WIDCANCEL;
    // The owner crosses threads as a handle and is looked up again on the GUI thread, because the
    // window may be gone by then. If the call could not be run, the answer is WIDCANCEL.
    if (!wlib::RunOnGuiThread([&] { result = ShowOnGuiThread(WWindow::FromHandle(h), text, caption, style, true); }))
        return WIDCANCEL;
    return result;
}
