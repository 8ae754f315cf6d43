/*
 * Lets the user pick a colour through Qt's dialog, starting from Color and writing the choice back
 * to it. A test hook, when set, answers in place of the dialog.
 */
#include "wlib/WColorDialog.h"

#include <QColorDialog>

#include "impl.h"

namespace {
WColorDialog::Hook& TheHook()
{
    static WColorDialog::Hook hook;
    return hook;
}
}  // namespace

WColorDialog::Hook WColorDialog::SetTestHook(Hook hook)
{
    Hook old = std::move(TheHook());
    TheHook() = std::move(hook);
    return old;
}

bool WColorDialog::Create()
{
    if (TheHook()) {
        // The hook works on a copy, so a refusal leaves Color untouched.
        WColor c = Color;
        if (!TheHook()(c)) return false;
        Color = c;
        return true;
    }
    QWidget* parent = nullptr;
    if (Owner && Owner->GetImpl()) parent = Owner->GetImpl()->W.data();
    QColor chosen = QColorDialog::getColor(wlib::ToQColor(Color), parent);
    // Qt returns an invalid colour when the dialog is cancelled.
    if (!chosen.isValid()) return false;
    Color = WRGB(chosen.red(), chosen.green(), chosen.blue());
    return true;
}
